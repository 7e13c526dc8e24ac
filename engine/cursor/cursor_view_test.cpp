// The range bounds of a cursor's view: whatever keys were set before, a
// bound holds its key and zeros after it, and a cleared range is all zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor_view.h"

namespace kormel {
namespace {

bool HoldsOnly(const TKeyBuffer& buffer, const std::string& key) {
  for (size_t n = 0; n < buffer.size(); ++n)
    if (buffer[n] != (n < key.size() ? static_cast<uint8_t>(key[n]) : 0)) return false;
  return true;
}

TEST(CursorViewTest, BoundsHoldTheirKeyAndZerosAfterItWhateverCameBefore) {
  const std::string whole(TKeyBuffer().size(), '\x7f');
  // Each step sets both bounds (empty: clears the range) in turn.
  const std::vector<std::string> steps = {"abcdefgh", "xy", "", "klmnop", whole, "q", "",
                                          "rs"};
  TCursorView view;
  TCursorView untouched;
  EXPECT_TRUE(HoldsOnly(view.BeginBuffer(), ""));
  EXPECT_TRUE(HoldsOnly(view.EndBuffer(), ""));
  for (const std::string& key : steps) {
    SCOPED_TRACE(key.size());
    if (key.empty()) {
      view.SetRangeInEffect(true);
      view.ClearRange();
      EXPECT_FALSE(view.RangeInEffect());
    } else {
      view.SetBeginKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
      view.SetEndKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    }
    EXPECT_TRUE(HoldsOnly(view.BeginBuffer(), key));
    EXPECT_TRUE(HoldsOnly(view.EndBuffer(), key));
    // A view that never had a range reads zeros whatever the others hold.
    untouched.ClearRange();
    EXPECT_TRUE(HoldsOnly(untouched.BeginBuffer(), ""));
    EXPECT_TRUE(HoldsOnly(untouched.EndBuffer(), ""));
  }
}

}  // namespace
}  // namespace kormel
