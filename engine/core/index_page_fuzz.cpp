// Feeds arbitrary page images to the index page object, as the block cache
// hands it a page read from an index file. The first four bytes choose the
// index's key parameters and the page size; the rest is the page.
//
// A page must be refused with an engine error or read whole. A page that was
// read must answer its accessors within its entries, keep its compressed
// size right across a removal, write again within the page, and read back to
// the same keys, numbers and counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/core/index_page.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/core/testing/table_file_fuzzing.h"

using namespace kormel;

namespace {

// An index file in memory whose slot 1 takes each input's key parameters.
struct TPageFile {
  testing::TTableContextStub table;
  TDataFile data;
  TIndexFile index;

  explicit TPageFile(int32_t pageSize)
      : data(testing::FuzzEngine().Files(), &table),
        index(testing::FuzzEngine().Files(), &table, &data) {
    data.UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", pageSize, 512, 0);
    index.InMemory = true;
    index.FileName = "/fuzz/page" + std::to_string(pageSize) + ".idx";
    index.CreateFile();
  }
};

TPageFile& PageFile(uint8_t choice) {
  static const int32_t sizes[] = {1024, 1032, 4096, 16384};
  static std::unique_ptr<TPageFile> files[4];
  auto& file = files[choice % 4];
  if (!file) file = std::make_unique<TPageFile>(sizes[choice % 4]);
  return *file;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TEntry {
  std::vector<uint8_t> key;
  int32_t number;
  int32_t count;
};

std::vector<TEntry> Entries(const TPage& page) {
  std::vector<TEntry> entries;
  for (int32_t k = 1; k <= page.NumberOfKeys(); ++k) {
    const uint8_t* key = page.GetKey(k);
    entries.push_back({std::vector<uint8_t>(key, key + page.KeySize()), page.GetRecordNumber(k),
                       page.GetLowerKeyCount(k)});
  }
  return entries;
}

bool SameEntries(const std::vector<TEntry>& a, const std::vector<TEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].number != b[i].number || a[i].count != b[i].count)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 + kPageHeaderSize) return 0;
  TPageFile& file = PageFile(data[3]);
  TIndexDefinition definition;
  definition.IndexName = "Fuzz";
  definition.KeySize = static_cast<uint16_t>((data[0] | (data[1] << 8)) % (kMaxKeySize + 1));
  definition.KeyUnique = (data[2] & 1) != 0;
  definition.KeyCompressionType = static_cast<uint8_t>((data[2] >> 1) & 3);
  definition.NoKeyStatistics = (data[2] & 8) != 0;
  file.index.SetIndexDefinition(1, definition);

  const size_t block = static_cast<size_t>(file.index.IOBlockSize());
  std::vector<uint8_t> image(block, 0);
  std::memcpy(image.data(), data + 4, std::min(size - 4, block));

  TPage page(&file.index);
  page.Initialize(1);
  try {
    page.Read(image.data());
  } catch (const EKORMELEngineError&) {
    Check(page.NumberOfKeys() == 0 && page.Size() == 0);
    return 0;
  }

  std::vector<uint8_t> again(block, 0xEE);
  if (page.PageType() == ptRaw) {
    page.Write(again.data());
    Check(std::memcmp(again.data() + kPageHeaderSize, image.data() + kPageHeaderSize,
                      block - kPageHeaderSize) == 0);
    Check(page.TotalLowerKeyCount() == 0);
    return 0;
  }

  const std::vector<TEntry> entries = Entries(page);
  Check(page.TotalLowerKeyCount() == page.GetPageKeyCount(page.NumberOfKeys() + 1));
  Check(!page.PageDataOverflowed());

  page.Write(again.data());
  TPage back(&file.index);
  back.Initialize(1);
  back.Read(again.data());
  Check(SameEntries(entries, Entries(back)));

  // A removal keeps the tracked compressed size equal to a recount.
  if (back.NumberOfKeys() > 0) {
    int32_t k = 1 + back.NumberOfKeys() / 2;
    back.DeleteKey(k);
    const uint32_t tracked = back.CompressedSize();
    back.CalcCompressedSize();
    Check(tracked == back.CompressedSize());
  }
  return 0;
}
