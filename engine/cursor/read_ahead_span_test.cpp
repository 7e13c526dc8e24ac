#include "engine/cursor/read_ahead_span.h"

#include <gtest/gtest.h>

#include <random>

namespace kormel {
namespace {

// The count record by record: each record of the view found one at a time.
int32_t CountOneByOne(const TRecordsBitmap& View, uint32_t At, int32_t MaxRecords,
                      bool Backward) {
  const int32_t bridge = MaxRecords / 4;
  int32_t count = 1;
  uint32_t at = At;
  while (count < MaxRecords) {
    uint32_t next = at;
    const bool found = Backward ? View.GetPreviousBitsSet(next, 1) : View.GetNextBitsSet(next, 1);
    if (!found) break;
    const int32_t step = static_cast<int32_t>(next > at ? next - at : at - next);
    if (step - 1 > bridge) break;
    count += step;
    at = next;
  }
  return count;
}

TEST(ReadAheadSpan, CountsAsRecordByRecordOverViewsOfEveryShape) {
  std::mt19937 rng(20261214);
  // Chance in 1,000 that a record is in the view, and the length of the
  // runs it comes in: whole tables, dense and sparse filters, long gaps.
  const struct {
    uint32_t PerMille;
    uint32_t Run;
  } shapes[] = {{1000, 1}, {950, 1}, {500, 1}, {500, 40}, {100, 1}, {20, 300}, {3, 1}, {0, 1}};
  for (const auto& shape : shapes) {
    for (int table = 0; table < 4; ++table) {
      TRecordsBitmap view;
      const uint32_t size = 1 + rng() % 9000;
      view.SetNumOfBits(size);
      for (uint32_t r = 1; r <= size; r += shape.Run)
        if (rng() % 1000 < shape.PerMille)
          for (uint32_t k = r; k < r + shape.Run && k <= size; ++k) view.SetBit(k);
      for (int ask = 0; ask < 40; ++ask) {
        const uint32_t at = rng() % (size + 2);
        const int32_t most = static_cast<int32_t>(rng() % 5000);
        for (const bool backward : {false, true})
          ASSERT_EQ(RecordsAheadInView(view, at, most, backward),
                    CountOneByOne(view, at, most, backward))
              << "size " << size << " at " << at << " most " << most << " backward " << backward
              << " per mille " << shape.PerMille << " run " << shape.Run;
      }
    }
  }
}

}  // namespace
}  // namespace kormel
