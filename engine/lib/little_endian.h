// Little-endian loads and stores for the table file images. Every integer in
// a stored header, definition, record or block goes through these, so the
// formats never depend on the host's byte order or on struct packing.
#pragma once

#include <cstdint>
#include <cstring>

namespace kormel {

inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32U(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetLE32(const uint8_t* p) { return static_cast<int32_t>(GetLE32U(p)); }
inline uint64_t GetLE64U(const uint8_t* p) {
  return static_cast<uint64_t>(GetLE32U(p)) | (static_cast<uint64_t>(GetLE32U(p + 4)) << 32);
}
inline int64_t GetLE64(const uint8_t* p) { return static_cast<int64_t>(GetLE64U(p)); }
inline double GetLEDouble(const uint8_t* p) {
  uint64_t bits = GetLE64U(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutLE32(uint8_t* p, int32_t v) { PutLE32(p, static_cast<uint32_t>(v)); }
inline void PutLE64(uint8_t* p, uint64_t v) {
  PutLE32(p, static_cast<uint32_t>(v));
  PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutLE64(uint8_t* p, int64_t v) { PutLE64(p, static_cast<uint64_t>(v)); }
inline void PutLEDouble(uint8_t* p, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLE64(p, bits);
}

}  // namespace kormel
