#include "engine/cursor/read_ahead_span.h"

#include <algorithm>
#include <bit>

namespace kormel {

namespace {

// The set records of View from First on without a gap, at most Most: a word
// of them at a time.
uint32_t SetRunLength(const TRecordsBitmap& View, uint32_t First, uint32_t Most) {
  if (First == 0) return 0;
  const uint32_t* words = View.Bitmap();
  uint32_t bit = First - 1;
  uint32_t run = 0;
  // Bits past NumOfBits are clear: a run ends inside the set's words.
  while (run < Most && bit < View.NumOfBits()) {
    const uint32_t shift = bit & 31;
    const uint32_t left = 32 - shift;
    const auto ones = std::min<uint32_t>(std::countr_one(words[bit >> 5] >> shift), left);
    run += ones;
    bit += ones;
    if (ones < left) break;
  }
  return std::min(run, Most);
}

}  // namespace

int32_t RecordsAheadInView(const TRecordsBitmap& View, uint32_t At, int32_t MaxRecords,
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
    if (Backward || count >= MaxRecords) continue;
    // The records right after it each count one: taken a word at a time.
    const uint32_t run = SetRunLength(View, next + 1, static_cast<uint32_t>(MaxRecords - count));
    count += static_cast<int32_t>(run);
    at += run;
  }
  return count;
}

}  // namespace kormel
