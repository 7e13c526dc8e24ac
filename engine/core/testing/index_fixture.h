// An index file over a small table for tests: an engine, a temporary
// folder, a data file held in memory for its header and fields, and a new
// index file with 1,024-byte pages.
//
// Fields: 1 Name String(8) (key part 10), 2 Code String(6) (part 8),
// 3 Qty Integer (part 5), 4 Notes Memo BLOB, 5 Amount BCD (part 9).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_file.h"
#include "engine/core/field_sizes.h"
#include "engine/core/index_file.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/data_types.h"

namespace kormel::testing {

inline TIndexDefinition MakeIndex(const std::string& name, std::initializer_list<uint16_t> fields,
                                  uint16_t keySize, bool unique = true, uint8_t compression = 0) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeySize = keySize;
  d.KeyUnique = unique;
  d.KeyCompressionType = compression;
  size_t i = 0;
  for (uint16_t f : fields) d.KeyFields[i++] = f;
  d.KeyFieldCount = static_cast<uint8_t>(i);
  return d;
}

inline TIndexDefinition MakeTextIndex() { return MakeTextIndexDefinition(); }

// Makes the file new with the automatic primary index, the empty full-text
// slot and the given secondary indexes, writes it and leaves it open.
inline void CreateIndexFileWith(TIndexFile& index,
                                const std::vector<TIndexDefinition>& secondaries = {}) {
  index.CreateFile();
  index.SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
  index.SetIndexDefinition(kTextIndexPos, MakeTextIndex());
  for (const TIndexDefinition& d : secondaries) index.AddSecondaryIndex(d);
  index.WriteHeader(true);
  index.WriteIndexDefinitions(true);
  index.InitializeBuffers();
}

// Writes the pages, the header and the definitions, then closes.
inline void WriteAndCloseIndexFile(TIndexFile& index) {
  index.FlushBuffers(false);
  index.WriteHeader(false);
  index.WriteIndexDefinitions(false);
  index.CloseFile();
}

class IndexFileFixture : public ::testing::Test {
 public:
  TDataEngine engine;
  TTempFolder folder;
  TTableContextStub table;
  TDataFile data{engine.Files(), &table};
  std::string path = folder.File("orders.idx");
  std::unique_ptr<TIndexFile> index;

  explicit IndexFileFixture(int32_t pageSize = 1024) {
    data.UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", pageSize, 512, 0);
    std::vector<TFieldDefinition> fields = {Field(1, "Name", dtString, 8),
                                            Field(2, "Code", dtString, 6),
                                            Field(3, "Qty", dtInteger, 0),
                                            Field(4, "Notes", dtBlob, 0, stMemo),
                                            Field(5, "Amount", dtBCD, 20)};
    uint16_t offset = kRecordHeaderSize;
    for (auto& f : fields) {
      f.Offset = offset;
      offset = static_cast<uint16_t>(offset + f.DataSize + 1);
    }
    data.SetupFieldDefinitions(fields);
  }

  static TFieldDefinition Field(uint16_t num, const char* name, uint8_t type, uint16_t length,
                                uint8_t subType = 0) {
    return MakeField(num, name, type, length, subType);
  }

  std::unique_ptr<TIndexFile> NewIndexFile() {
    auto file = std::make_unique<TIndexFile>(engine.Files(), &table, &data);
    file->FileName = path;
    return file;
  }

  // A new file holding the automatic primary index and the empty full-text
  // slot, written and left open.
  void CreateIndexFile() {
    index = NewIndexFile();
    CreateIndexFileWith(*index);
  }

  void Reopen() {
    WriteAndCloseIndexFile(*index);
    index = NewIndexFile();
    index->OpenFile();
  }

  // A new page for the index at pos, appended to the file.
  TPage* AppendPage(int32_t pos, uint8_t pageType) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(index->GetBuffer(nullptr, pos, index->IOBlocksUsed() + 1, false, 0, buffer));
    auto* page = static_cast<TPage*>(buffer);
    page->SetPageType(pageType);
    return page;
  }
};

}  // namespace kormel::testing
