// Equality of short byte runs (key fields, grouping columns: a few bytes
// each) compared in place, eight bytes at a time with the last eight (or
// four) overlapping, instead of a memcmp call per run; and of whole record
// images under a byte mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace kormel {

inline bool SameShortBytes(const uint8_t* a, const uint8_t* b, size_t size) {
  const auto word = [](const uint8_t* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (size >= 8) {
    for (size_t at = 0; at + 8 < size; at += 8)
      if (word(a + at, uint64_t{}) != word(b + at, uint64_t{})) return false;
    return word(a + size - 8, uint64_t{}) == word(b + size - 8, uint64_t{});
  }
  if (size >= 4)
    return word(a, uint32_t{}) == word(b, uint32_t{}) &&
           word(a + size - 4, uint32_t{}) == word(b + size - 4, uint32_t{});
  for (size_t at = 0; at < size; ++at)
    if (a[at] != b[at]) return false;
  return true;
}

// The bytes of A that differ from B (or from B or C), each under the mask,
// ORed together: zero when they agree wherever the mask is set. 16 bytes a
// step without a branch per run of bytes: a record is a few dozen steps at
// most.
template <bool ThreeRecords>
inline bool AgreeUnderMask(const uint8_t* A, const uint8_t* B, const uint8_t* C,
                           const uint8_t* Mask, size_t Size) {
  __m128i differ = _mm_setzero_si128();
  size_t at = 0;
  for (; at + 16 <= Size; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + at));
    __m128i d = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + at)));
    if constexpr (ThreeRecords)
      d = _mm_or_si128(d,
                       _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(C + at))));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Mask + at));
    differ = _mm_or_si128(differ, _mm_and_si128(d, m));
  }
  // Records come in whole 8-byte words: a last half step, then any bytes.
  uint64_t rest = 0;
  if (at + 8 <= Size) {
    uint64_t a, b, m;
    std::memcpy(&a, A + at, sizeof a);
    std::memcpy(&b, B + at, sizeof b);
    std::memcpy(&m, Mask + at, sizeof m);
    uint64_t d = a ^ b;
    if constexpr (ThreeRecords) {
      uint64_t c;
      std::memcpy(&c, C + at, sizeof c);
      d |= a ^ c;
    }
    rest = d & m;
    at += 8;
  }
  for (; at < Size; ++at) {
    uint8_t d = A[at] ^ B[at];
    if constexpr (ThreeRecords) d |= A[at] ^ C[at];
    rest |= static_cast<uint64_t>(d & Mask[at]);
  }
  return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace kormel
