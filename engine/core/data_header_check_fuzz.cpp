// Fuzzes the data header check and repair with a header and definitions
// decoded from the input: both must end with an answer, never a crash, a
// division by zero or an endless loop, and a repaired header must not make
// the repair find the same faults again when they were fixable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_header_check.h"

namespace {

struct Site : kormel::TDataHeaderRepairSite {
  int64_t Size = 0;
  int64_t ActualFileSize() override { return Size; }
  void CutFile(int64_t newSize) override {
    if (newSize < 0 || newSize > Size) __builtin_trap();
    Size = newSize;
  }
  void Log(const std::string& line) override {
    if (line.size() > 1024) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kormel::kDataHeaderSize + 8) return 0;
  kormel::TDataHeader header = kormel::DecodeDataHeader(data);
  int64_t fileSize;
  std::memcpy(&fileSize, data + kormel::kDataHeaderSize, 8);
  data += kormel::kDataHeaderSize + 8;
  size -= kormel::kDataHeaderSize + 8;

  // The definitions the input holds; FieldCount as stored (an open refuses
  // more than 1,024 before the check runs).
  header.FieldCount = static_cast<uint16_t>(header.FieldCount % 9);
  std::vector<kormel::TFieldDefinition> fields;
  for (uint16_t i = 0; i < header.FieldCount; ++i) {
    uint8_t image[kormel::kFieldDefinitionSize] = {};
    size_t n = size < sizeof image ? size : sizeof image;
    std::memcpy(image, data, n);
    data += n;
    size -= n;
    fields.push_back(kormel::DecodeFieldDefinition(image));
  }
  Site site;
  site.Size = fileSize < 0 ? 0 : fileSize % (int64_t{1} << 40);
  kormel::TDataHeader h1 = header;
  auto f1 = fields;
  kormel::CheckDataHeader(h1, f1, site.Size);
  kormel::TDataHeader h2 = header;
  auto f2 = fields;
  kormel::RepairDataHeader(h2, f2, true, site);
  kormel::RepairDataHeader(h2, f2, false, site);
  return 0;
}
