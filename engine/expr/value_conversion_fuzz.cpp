// Fuzzes the conversion of values between types: any pair of type codes,
// sizes, decimals and buffer contents converts or answers false, never
// raises, and never touches a byte outside the buffer the contract asks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/expr/value_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Type codes 0 .. 19 cover every type and a few codes without one.
  const uint8_t sourceType = data[0] % 20, targetType = data[1] % 20;
  const uint16_t sourceSize = data[2], targetSize = data[3];
  const uint8_t sourceDecimals = data[4] % 40, targetDecimals = data[5] % 40;
  // The larger of the two sizes, the largest fixed form (a BCD record) and
  // room for a produced text.
  size_t capacity = 256;
  if (sourceSize > capacity) capacity = sourceSize;
  if (targetSize > capacity) capacity = targetSize;
  std::vector<uint8_t> buffer(capacity, 0);
  std::memcpy(buffer.data(), data + 6, size - 6 < capacity ? size - 6 : capacity);
  kormel::ConvertValue(sourceType, sourceSize, sourceDecimals, targetType, targetSize,
                       targetDecimals, buffer.data());
  return 0;
}
