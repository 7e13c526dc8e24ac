// Fuzzes an index file built from the input (held as a memory file): the
// open, the header check, the verify and the repair, and, when the check
// passes, a read of every page through the cache must end in an answer or
// an engine error, never a crash, a hang or an unbounded allocation.
//
// The input is packed so that its bytes reach what the check reads: the
// 512-byte header (the version and the signature set right unless the first
// byte's low bit asks otherwise), definition slots 0 to 3 and 31, then the
// pages. The table's fields are fixed, with one of each kind a key may name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/engine_version.h"
#include "engine/core/index_file.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/table_file_fuzzing.h"
#include "engine/lib/data_types.h"

using namespace kormel;

namespace {

constexpr int32_t kPageSize = 1024;

TDataFile& FieldsFile() {
  static testing::TTableContextStub table;
  static TDataFile* file = [] {
    auto* f = new TDataFile(testing::FuzzEngine().Files(), &table);
    f->UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", kPageSize, 512, 0);
    std::vector<TFieldDefinition> fields = {
        testing::MakeField(1, "Name", dtString, 8), testing::MakeField(2, "Qty", dtInteger, 0),
        testing::MakeField(3, "Notes", dtBlob, 0, stMemo),
        testing::MakeField(4, "Amount", dtBCD, 20), testing::MakeField(5, "Code", dtString, 400)};
    uint16_t offset = kRecordHeaderSize;
    for (auto& field : fields) {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.DataSize + 1);
    }
    f->SetupFieldDefinitions(fields);
    return f;
  }();
  return *file;
}

class TFuzzIndexFile : public TIndexFile {
 public:
  TFuzzIndexFile(TFileRegistry& Registry, TTableContext* Table)
      : TIndexFile(Registry, Table, &FieldsFile()) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kPackedSlots = 5;
  constexpr size_t kPacked = kIndexHeaderSize + kPackedSlots * kIndexDefinitionSize;
  if (size < 1 || size > (1u << 20)) return 0;
  const bool keepSignature = (data[0] & 1) == 0;
  std::vector<uint8_t> packed(std::max(size, kPacked), 0);
  std::memcpy(packed.data(), data, size);

  std::vector<uint8_t> file(static_cast<size_t>(kIndexFileHeaderSize), 0);
  std::memcpy(file.data(), packed.data(), kIndexHeaderSize);
  if (keepSignature) {
    file[8] = kTableFormatVersion;
    testing::FuzzEngine().SignatureDigest().ToBytes(file.data() + 9);
    file[33] = static_cast<uint8_t>(file[33] % 4);
  }
  for (size_t i = 0; i < kPackedSlots; ++i) {
    const size_t slot = i < 4 ? i : static_cast<size_t>(kTextIndexPos);
    std::memcpy(file.data() + kIndexHeaderSize + slot * kIndexDefinitionSize,
                packed.data() + kIndexHeaderSize + i * kIndexDefinitionSize, kIndexDefinitionSize);
  }
  file.insert(file.end(), packed.begin() + kPacked, packed.end());

  testing::TTableContextStub table;
  testing::FuzzTableFile<TFuzzIndexFile>(
      table, "/fuzz/table.idx", file.data(), file.size(), false, [](TFuzzIndexFile&) {},
      [](TFuzzIndexFile& index) {
        for (int32_t pos = 0; pos < kIndexSlotCount; ++pos) {
          if (pos > index.IndexCount() && pos != kTextIndexPos) continue;
          for (int32_t n : {index.GetRootPageNumber(pos), index.GetDataRootPageNumber(pos)}) {
            if (n == 0) continue;
            TBuffer* buffer = nullptr;
            try {
              if (!index.GetBuffer(nullptr, pos, n, false, 0, buffer)) continue;
            } catch (const EKORMELEngineError&) {
              continue;
            }
            auto* page = static_cast<TPage*>(buffer);
            try {
              for (int32_t k = 1; k <= page->NumberOfKeys() && k <= 64; ++k) {
                page->GetKey(k);
                page->GetRecordNumber(k);
                page->GetLowerKeyCount(k);
              }
              page->TotalLowerKeyCount();
            } catch (const EKORMELEngineError&) {
            }
            index.PutBuffer(buffer);
          }
        }
      });
  return 0;
}
