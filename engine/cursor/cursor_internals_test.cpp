// The cursor's own steps read with the same access in every translation
// unit: even in this library's own tests the class refuses them, and only
// TCursorInternals reaches them. Checked at compile time (an access the
// class refuses makes the requirement false); the test case only reports it.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {
namespace {

// One step of each kind, called on the cursor itself.
template <class Cursor>
concept ReachesOwnSteps = requires(Cursor& c, TPage* page, const uint8_t* key) {
  c.FetchPage(1, page);
  c.DeleteIndexKey(key);
  c.SetSequenceNumber(1);
};
template <class Cursor>
concept ReachesTextParams = requires(Cursor& c) { c.TextParams(); };
template <class Cursor>
concept ReachesCacheCopy = requires(Cursor& c) { c.CacheCopy(); };
template <class Cursor>
concept ReachesFilterBitmaps = requires(Cursor& c) { c.FilterBitmaps(); };

// The same steps through the accessor.
template <class Internals>
concept ForwardsOwnSteps = requires(TDataCursor& c, const TDataCursor& k, TPage* page,
                                    const uint8_t* key) {
  Internals::FetchPage(c, 1, page);
  Internals::DeleteIndexKey(c, key);
  Internals::TextParams(c);
  Internals::CacheCopy(c);
  Internals::CacheCopy(k);
  Internals::FilterBitmaps(c);
};

TEST(CursorInternals, TheCursorRefusesItsOwnStepsHereAsEverywhereAndTheAccessorReachesThem) {
  static_assert(!ReachesOwnSteps<TDataCursor>);
  static_assert(!ReachesTextParams<TDataCursor>);
  static_assert(!ReachesCacheCopy<TDataCursor>);
  static_assert(!ReachesFilterBitmaps<TDataCursor>);
  static_assert(ForwardsOwnSteps<TCursorInternals>);
  SUCCEED();
}

}  // namespace
}  // namespace kormel
