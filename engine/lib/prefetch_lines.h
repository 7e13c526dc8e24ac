// Hints that ask the processor for memory about to be read.

#pragma once

#include <cstddef>
#include <cstdint>

namespace kormel {

// Asks for every cache line that holds one of Bytes bytes at At. Only a
// hint: nothing is read, so At may be any address.
inline void PrefetchLines(const void* At, size_t Bytes) {
  if (Bytes == 0) return;
  const uintptr_t first = reinterpret_cast<uintptr_t>(At) & ~uintptr_t{63};
  const uintptr_t last = reinterpret_cast<uintptr_t>(At) + Bytes - 1;
  for (uintptr_t line = first; line <= last; line += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace kormel
