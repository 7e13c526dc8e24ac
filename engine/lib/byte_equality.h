// Equality of short byte runs (key fields, grouping columns: a few bytes
// each) compared in place, eight bytes at a time with the last eight (or
// four) overlapping, instead of a memcmp call per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace kormel
