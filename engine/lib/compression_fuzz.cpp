// Fuzzes inflating: any input must give either the exact stream contents
// within the caller's bound or a decompression error, never a crash or a
// buffer beyond the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/lib/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kBound = 1 << 20;
  std::vector<uint8_t> out;
  try {
    kormel::DecompressBuffer(data, static_cast<uint32_t>(size), out, kBound);
    if (out.size() > kBound) std::abort();
    // What inflated must deflate and inflate back to itself.
    std::vector<uint8_t> packed, again;
    kormel::CompressBuffer(out.data(), static_cast<uint32_t>(out.size()), 1, packed);
    kormel::DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), again);
    if (again != out) std::abort();
  } catch (const classlib::Exception&) {
    if (!out.empty()) std::abort();
  }
  return 0;
}
