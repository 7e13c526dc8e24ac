// One index of a small table, driven through the B-tree alone: a data file
// held in memory for its header and fields, an index file in a temporary
// folder, the index in slot 1, its key comparison and the tree over it.
//
// Keys are built from records as the cursor builds them: a Name String
// field (descending when the configuration says so), for wide keys seven
// String fields that repeat the name and a Word, and a Qty Integer; a
// non-unique index appends the record ID, which is also the record number.
// Wide keys come to the largest key the page allows (4,106 bytes of fields,
// 4,110 with the record-ID suffix, on the largest page).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/core/key_image.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/index_fixture.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/testing/index_tree_host.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

constexpr int32_t kSmallestPage = 1024;
constexpr int32_t kLargestPage = 16384;
constexpr uint32_t kEnglishLocale = 0x0409;

struct TTreeConfig {
  uint8_t Compression = kcNone;
  bool Unique = true;
  bool Descending = false;
  int32_t PageSize = kSmallestPage;
  // A case-insensitive index under an ICU locale; else locale 0.
  bool Locale = false;
  bool Wide = false;
  // The key is the Qty Integer field alone.
  bool QtyOnly = false;

  std::string Name() const {
    return "c" + std::to_string(Compression) + (Unique ? "_unique" : "_dup") +
           (Descending ? "_desc" : "") + "_p" + std::to_string(PageSize) +
           (Locale ? "_icu" : "") + (Wide ? "_wide" : "");
  }
};

// Every compression form, unique or not, descending or not, the smallest
// and the largest page, locale 0 and a case-insensitive ICU locale. Small
// pages take narrow keys (trees of three levels and more, pages of dozens
// of entries); the largest page takes the largest keys (internal pages of
// two or three entries).
inline std::vector<TTreeConfig> AllTreeConfigs() {
  std::vector<TTreeConfig> all;
  for (uint8_t compression = kcNone; compression <= kcBoth; ++compression)
    for (bool unique : {true, false})
      for (bool descending : {false, true})
        for (int32_t page : {kSmallestPage, kLargestPage})
          for (bool locale : {false, true})
            all.push_back({compression, unique, descending, page, locale, page == kLargestPage});
  return all;
}

class TTreeFixture {
 public:
  static constexpr int32_t kIndexPos = 1;

  explicit TTreeFixture(const TTreeConfig& Config) : config(Config) {
    data.UpdateHeader(Config.Locale ? kEnglishLocale : 0, 1, 0, false, TMD5Digest{}, "",
                      Config.PageSize, 512, 0);
    const bool largest_wide = Config.Wide && Config.PageSize == kLargestPage;
    const uint16_t name_length = !Config.Wide ? 20 : largest_wide ? 512 : 300;
    if (!Config.QtyOnly) fields.push_back(MakeField(1, "Name", dtString, name_length));
    if (largest_wide)
      for (uint16_t i = 0; i < 7; ++i)
        fields.push_back(MakeField(static_cast<uint16_t>(10 + i),
                                   ("Pad" + std::to_string(i)).c_str(), dtString, 510));
    fields.push_back(MakeField(2, "Qty", dtInteger, 0));
    if (largest_wide) fields.push_back(MakeField(3, "Flags", dtWord, 0));
    uint16_t offset = kRecordHeaderSize;
    for (auto& f : fields) {
      f.Offset = offset;
      offset = static_cast<uint16_t>(offset + f.DataSize + 1);
    }
    record_length = offset;
    data.SetupFieldDefinitions(fields);

    definition.IndexName = "ByName";
    definition.KeyUnique = Config.Unique;
    definition.KeyCompressionType = Config.Compression;
    definition.KeyCaseInsensitive = Config.Locale;
    definition.KeyDescending = Config.Descending;
    definition.KeyDescendingFields[0] = Config.Descending ? 1 : 0;  // the first field
    uint32_t size = Config.Unique ? 0 : 4;
    for (const auto& f : fields) {
      definition.KeyFields[definition.KeyFieldCount++] = f.FieldNum;
      size += KeyFieldPartSize(f);
    }
    definition.KeySize = static_cast<uint16_t>(size);

    index = NewIndexFile();
    CreateIndexFileWith(*index, {definition});
    host = std::make_unique<TIndexTreeHost>(*index, kIndexPos);
    BindCompare();
    tree = std::make_unique<TBTree>(*host, compare);
    NewCurrentPage();
  }

  // The private leaf copy a cursor stands on.
  void NewCurrentPage() {
    current = std::make_unique<TPage>(index.get());
    current->Initialize(kIndexPos);
    place.Page = current.get();
  }

  std::unique_ptr<TIndexFile> NewIndexFile() {
    auto file = std::make_unique<TIndexFile>(engine.Files(), &table, &data);
    file->FileName = path;
    return file;
  }

  void BindCompare() {
    TKeyLayout layout;
    ASSERT_TRUE(BuildKeyLayout(index->GetIndexDefinition(kIndexPos), data.FieldDefinitions(),
                               record_length, config.Locale ? kEnglishLocale : 0, layout));
    layout_ = layout;
    compare.Setup(layout_);
  }

  // Writes everything, opens the file anew and checks its header and
  // definitions as an open does.
  void Reopen() {
    WriteAndCloseIndexFile(*index);
    index = NewIndexFile();
    index->OpenFile();
    index->CheckHeader();
    index->InitializeBuffers();
    host->SetFile(*index);
    NewCurrentPage();
  }

  // The key image of a record with these values.
  std::vector<uint8_t> Key(const std::string& name, int32_t qty, int32_t recordID) const {
    std::vector<uint8_t> record(record_length, 0);
    PutLE32(record.data() + kRecordIDOffset, recordID);
    for (const auto& f : fields) {
      uint8_t* at = record.data() + f.Offset;
      at[0] = 1;
      if (f.DataType == dtString) {
        const std::string text = name.substr(0, f.DataSize - 1u);
        std::memcpy(at + 1, text.data(), text.size());
      } else if (f.DataType == dtInteger) {
        PutLE32(at + 1, qty);
      }
    }
    std::vector<uint8_t> key(kMaxKeySize, 0);
    BuildRecordKey(layout_, record.data(), key.data());
    key.resize(layout_.KeySize);
    return key;
  }

  std::vector<uint8_t> KeyOf(const TPage& page, int32_t pos) const {
    return std::vector<uint8_t>(page.GetKey(pos), page.GetKey(pos) + layout_.KeySize);
  }

  TTreeConfig config;
  TDataEngine engine;
  TTempFolder folder;
  TTableContextStub table;
  TDataFile data{engine.Files(), &table};
  std::string path = folder.File("orders.idx");
  std::vector<TFieldDefinition> fields;
  uint16_t record_length = 0;
  TIndexDefinition definition;
  std::unique_ptr<TIndexFile> index;
  std::unique_ptr<TIndexTreeHost> host;
  TKeyCompare compare;
  std::unique_ptr<TBTree> tree;
  std::unique_ptr<TPage> current;
  TTreePlace place;

 private:
  TKeyLayout layout_;
};

}  // namespace kormel::testing
