#include "engine/core/index_line_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kormel {
namespace {

// Memory a cache's index let go comes back to the next index all zero (an
// empty slot is a zero number), aligned for its lines; the pool keeps no
// more than its bounds, and nothing below its least size.
TEST(IndexLinePool, MemoryTakenAgainIsZeroedAndThePoolStaysBounded) {
  constexpr size_t kBlocks = TIndexLinePool::kKeptPerSize + 2;
  const size_t sizes[] = {size_t{4} << 10, TIndexLinePool::kLeastKept, size_t{256} << 10,
                          size_t{2} << 20, TIndexLinePool::kKeptBytes};
  for (const size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    for (int round = 0; round < 2; ++round) {
      std::vector<void*> taken;
      for (size_t n = 0; n < kBlocks; ++n) {
        void* memory = TIndexLinePool::Take(bytes);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(memory) % TIndexLinePool::kAlignment, 0u);
        const auto* bytes_of = static_cast<const uint8_t*>(memory);
        EXPECT_TRUE(std::all_of(bytes_of, bytes_of + bytes, [](uint8_t b) { return b == 0; }));
        std::memset(memory, 0xA5, bytes);
        taken.push_back(memory);
      }
      const size_t before = TIndexLinePool::KeptBytes();
      for (void* memory : taken) TIndexLinePool::Give(memory, bytes);
      const size_t kept = TIndexLinePool::KeptBytes() - before;
      EXPECT_LE(TIndexLinePool::KeptBytes(), TIndexLinePool::kKeptBytes);
      EXPECT_LE(kept, TIndexLinePool::kKeptPerSize * bytes);
      if (bytes < TIndexLinePool::kLeastKept) {
        EXPECT_EQ(kept, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace kormel
