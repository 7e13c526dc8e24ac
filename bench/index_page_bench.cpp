// Index page decoding and encoding in each stored form, and building a
// record's key: the work the B-tree does per page read, page write and key.
// A 4,096-byte page of a non-unique index on String(16) and Integer (key
// 27 bytes) filled with sorted keys that share prefixes, as customer
// numbers do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "engine/core/field_sizes.h"
#include "engine/core/index_format.h"
#include "engine/core/key_image.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

// Times three operations on one synthetic table: decoding a page, encoding it and building a key
// from a record. The table supplies layout and records, the page constructor turns those records
// into sorted entries and a stored image, and the benchmarks replay one direction or the other on
// them. Setup stays outside the timed loops, and a setup step that reports failure aborts the
// program.
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPageBuffer = kPageSize - kPageHeaderSize;

struct TBenchTable {
  std::vector<TFieldDefinition> fields;
  uint32_t length = 0;
  TKeyLayout layout;

  TBenchTable() {
    TFieldDefinition name;
    name.FieldNum = 1;
    name.DataType = dtString;
    name.Length = 16;
    SetFieldDataSize(name);
    TFieldDefinition qty;
    qty.FieldNum = 2;
    qty.DataType = dtInteger;
    SetFieldDataSize(qty);
    name.Offset = kRecordHeaderSize;
    // The extra byte leaves room for the flag byte stored with each value.
    qty.Offset = static_cast<uint16_t>(name.Offset + name.DataSize + 1);
    fields = {name, qty};
    length = RoundUpTo8(qty.Offset + qty.DataSize + 1u);
    TIndexDefinition d;
    d.KeyFieldCount = 2;
    d.KeyFields[0] = 1;
    d.KeyFields[1] = 2;
    d.KeySize = 27;
    if (!BuildKeyLayout(d, fields, length, 0, layout)) std::abort();
  }

  // Builds record n so that keys ascend with n: three records share a text and differ in the
  // integer. For example, n = 7 gives CUST00000002 and 1, and n = 9 gives CUST00000003 and 0. Zero
  // padding makes text order match numeric order.
  std::vector<uint8_t> Record(int32_t n) const {
    std::vector<uint8_t> r(length, 0);
    char text[32];
    std::snprintf(text, sizeof text, "CUST%08d", n / 3);
    StoreStringValue(r.data(), fields[0], text);
    uint8_t v[4];
    PutLE32(v, n % 3);
    StoreRawValue(r.data(), fields[1], v);
    SetRecordID(r.data(), n);
    return r;
  }
};

// A page holding as many sorted keys as its stored form allows.
struct TBenchPage {
  TPageFormat format;
  TPageHeader header;
  std::vector<uint8_t> entries;
  std::vector<uint8_t> stored;

  // Appends entries until the next one would overflow the page buffer, then encodes them all. The
  // entry that does not fit is dropped before it is counted, so the header's key count matches the
  // entries.
  TBenchPage(const TBenchTable& table, uint8_t compression, uint8_t pageType) {
    format = TPageFormat{table.layout.KeySize, false, compression, false};
    header.PageType = pageType;
    const uint32_t size = format.EntrySize();
    uint32_t total = 0;
    for (int32_t n = 1;; ++n) {
      std::vector<uint8_t> e(size, 0);
      BuildRecordKey(table.layout, table.Record(n).data(), e.data());
      PutLE32(e.data() + format.NumberOffset(), n);
      // Taken anew on each pass, since the insert below may move the vector's storage. The first
      // entry has no predecessor and passes null.
      const uint8_t* previous = entries.empty() ? nullptr : entries.data() + entries.size() - size;
      uint8_t d = 0, t = 0;
      // The counts must come first, because the stored size of an entry depends on them.
      CalcEntryCounts(format, previous, e.data(), d, t);
      e[format.LeadingOffset()] = d;
      e[format.TrailingOffset()] = t;
      const uint32_t entry_stored = StoredEntrySize(format, pageType, d, t);
      if (total + entry_stored > kPageBuffer) break;
      total += entry_stored;
      entries.insert(entries.end(), e.begin(), e.end());
      ++header.NumberOfKeys;
    }
    stored.assign(kPageBuffer, 0);
    const int32_t written = EncodePageEntries(format, header, entries.data(), stored.data(), kPageBuffer);
    if (written < 0) std::abort();
    // The size is known only after encoding, and decoding later receives this header.
    if (IsCompressedLeaf(format, pageType)) header.CompressedSize = static_cast<uint16_t>(written);
  }
};

// Built on the first call and shared by all benchmarks here.
const TBenchTable& Table() {
  static const TBenchTable table;
  return table;
}

void BM_DecodePage(benchmark::State& state) {
  TBenchPage page(Table(), static_cast<uint8_t>(state.range(0)),
                  static_cast<uint8_t>(state.range(1)));
  std::vector<uint8_t> out(page.entries.size());
  for (auto _ : state) {
    if (!DecodePageEntries(page.format, page.header, page.stored.data(), kPageBuffer, out.data()))
      state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
  }
  // Counting keys rather than pages makes the reported rate comparable between forms that fit
  // different numbers of keys.
  state.SetItemsProcessed(state.iterations() * page.header.NumberOfKeys);
  state.counters["keys/page"] = page.header.NumberOfKeys;
}

void BM_EncodePage(benchmark::State& state) {
  TBenchPage page(Table(), static_cast<uint8_t>(state.range(0)),
                  static_cast<uint8_t>(state.range(1)));
  std::vector<uint8_t> out(kPageBuffer);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EncodePageEntries(page.format, page.header, page.entries.data(), out.data(), kPageBuffer));
  }
  state.SetItemsProcessed(state.iterations() * page.header.NumberOfKeys);
}

// Args: compression, page type (2 leaf, 1 internal).
#define PAGE_FORMS ->Args({0, 2})->Args({1, 2})->Args({2, 2})->Args({3, 2})->Args({0, 1})
// Each Args pair becomes a separate run, read back through state.range(0) and state.range(1).
BENCHMARK(BM_DecodePage) PAGE_FORMS;
BENCHMARK(BM_EncodePage) PAGE_FORMS;

void BM_BuildRecordKey(benchmark::State& state) {
  const TBenchTable& table = Table();
  // Made once before timing: text CUST00004115 and integer 0, as 12345 = 3 * 4115.
  const auto record = table.Record(12345);
  TKeyBuffer key;
  for (auto _ : state) {
    BuildRecordKey(table.layout, record.data(), key.data());
    benchmark::DoNotOptimize(key.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildRecordKey);

}  // namespace
}  // namespace kormel
