#include "engine/core/written_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kormel {
namespace {

// A model file: what was written where, and which bytes a copy still
// answers for (a write kept marks its bytes, any other write or a cut
// unmarks what it touches). CopyOut must answer exactly the file's bytes
// where every byte asked for is known, and nothing else.
TEST(WrittenBytesTest, CopiesAnswerOnlyForBytesNoOtherWriteTouched) {
  constexpr size_t kFile = 4096;
  constexpr size_t kBudget = 600;
  std::mt19937 random(20261214);
  for (int round = 0; round < 40; ++round) {
    TWrittenBytes written(kBudget);
    std::vector<uint8_t> file(kFile, 0);
    for (int step = 0; step < 200; ++step) {
      const int64_t at = static_cast<int64_t>(random() % kFile);
      const size_t count = 1 + random() % std::min<size_t>(700, kFile - static_cast<size_t>(at));
      std::vector<uint8_t> bytes(count);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      const uint32_t kind = random() % 10;
      if (kind < 6) {  // a write that is kept, as a flush's; Keep drops
        // what it overlaps itself
        if (kind < 3) written.Drop(at, static_cast<int64_t>(count));
        std::copy(bytes.begin(), bytes.end(), file.begin() + at);
        written.Keep(at, bytes.data(), count);
      } else if (kind < 9) {  // any other write
        written.Drop(at, static_cast<int64_t>(count));
        std::copy(bytes.begin(), bytes.end(), file.begin() + at);
      } else {  // a cut; the model's bytes past it read as zeros again
        written.Drop(at, 0);
        std::fill(file.begin() + at, file.end(), 0);
      }
      EXPECT_LE(written.KeptBytes(), kBudget);
      // Ask for a few ranges; a True answer must be the file's bytes.
      for (int probe = 0; probe < 4; ++probe) {
        const int64_t from = static_cast<int64_t>(random() % kFile);
        const size_t length = 1 + random() % std::min<size_t>(800, kFile - static_cast<size_t>(from));
        std::vector<uint8_t> out(length, 0xEE);
        if (written.CopyOut(from, out.data(), length)) {
          ASSERT_TRUE(std::equal(out.begin(), out.end(), file.begin() + from))
              << "round " << round << " step " << step;
        } else {
          ASSERT_EQ(out, std::vector<uint8_t>(length, 0xEE)) << "a miss wrote into the output";
        }
        // The bytes one copy holds, seen in place, are the file's too.
        if (const uint8_t* kept = written.Find(from, length)) {
          ASSERT_TRUE(std::equal(kept, kept + length, file.begin() + from))
              << "round " << round << " step " << step;
        }
      }
    }
  }
}

// What a copy answers: its own bytes and runs of adjacent copies, never a
// range with a byte no copy holds; a write past the budget is not kept.
TEST(WrittenBytesTest, RangesAnsweredAndRefused) {
  TWrittenBytes written(100);
  const std::vector<uint8_t> a(40, 1), b(30, 2);
  written.Keep(10, a.data(), a.size());  // [10, 50)
  written.Keep(50, b.data(), b.size());  // [50, 80)
  struct TCase {
    int64_t At;
    size_t Count;
    bool Answered;
  };
  const TCase cases[] = {
      {10, 40, true}, {20, 10, true}, {45, 20, true}, {10, 70, true},
      {9, 2, false},  {79, 2, false}, {0, 5, false},  {80, 1, false},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> out(c.Count);
    EXPECT_EQ(written.CopyOut(c.At, out.data(), c.Count), c.Answered) << c.At << "+" << c.Count;
  }
  written.Drop(49, 2);  // takes both copies it touches
  std::vector<uint8_t> out(10);
  EXPECT_FALSE(written.CopyOut(10, out.data(), 10));
  EXPECT_FALSE(written.CopyOut(60, out.data(), 10));
  const std::vector<uint8_t> large(101, 3);
  written.Keep(200, large.data(), large.size());
  EXPECT_EQ(written.KeptBytes(), 0u);
}

// A copy that would pass the budget evicts the oldest copies, only as many
// as it needs; a copy kept again at the same place replaces the old one.
TEST(WrittenBytesTest, TheOldestCopiesMakeRoomForANewOne) {
  TWrittenBytes written(100);
  const std::vector<uint8_t> a(40, 1), b(30, 2), c(20, 3), d(40, 4);
  written.Keep(0, a.data(), a.size());    // oldest
  written.Keep(100, b.data(), b.size());
  written.Keep(200, c.data(), c.size());  // 90 bytes kept
  written.Keep(100, d.data(), d.size());  // replaces b: 100 bytes kept
  EXPECT_EQ(written.KeptBytes(), 100u);
  std::vector<uint8_t> out(40);
  ASSERT_TRUE(written.CopyOut(100, out.data(), 40));
  EXPECT_EQ(out, d);
  written.Keep(300, c.data(), c.size());  // evicts a only
  EXPECT_EQ(written.KeptBytes(), 80u);
  EXPECT_FALSE(written.CopyOut(0, out.data(), 1));
  EXPECT_TRUE(written.CopyOut(100, out.data(), 40));
  EXPECT_TRUE(written.CopyOut(200, out.data(), 20));
  written.Keep(400, a.data(), a.size());  // evicts c at 200 only
  EXPECT_EQ(written.KeptBytes(), 100u);
  EXPECT_FALSE(written.CopyOut(200, out.data(), 1));
  EXPECT_TRUE(written.CopyOut(100, out.data(), 40));
  EXPECT_TRUE(written.CopyOut(300, out.data(), 20));
  EXPECT_TRUE(written.CopyOut(400, out.data(), 40));
}

// However small the copies, no more than kMostCopies are kept: the oldest
// go first.
TEST(WrittenBytesTest, TheOldestCopiesGoPastTheMostCopiesKept) {
  TWrittenBytes written(1 << 20);
  const std::vector<uint8_t> record(8, 5);
  const int64_t kept = static_cast<int64_t>(TWrittenBytes::kMostCopies);
  for (int64_t n = 0; n < kept + 3; ++n) written.Keep(n * 16, record.data(), record.size());
  EXPECT_EQ(written.KeptBytes(), TWrittenBytes::kMostCopies * record.size());
  std::vector<uint8_t> out(8);
  for (int64_t n = 0; n < kept + 3; ++n)
    EXPECT_EQ(written.CopyOut(n * 16, out.data(), out.size()), n >= 3) << n;
}

}  // namespace
}  // namespace kormel
