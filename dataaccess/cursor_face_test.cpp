// The table cursor as this layer sees it: the operations a component calls
// are in reach, the cursor's own steps and the parts it keeps mutable for
// them are not. Checked at compile time (an access the class refuses makes
// the requirement false); the test case only reports it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_import_export.h"

namespace kormel {
namespace {

// A component's calls: open, walk and read, flush with named options.
template <class Cursor>
concept ComponentFace = requires(Cursor& c, uint8_t* record) {
  c.OpenCursor();
  c.SetToBegin();
  c.GetNextRecord(record);
  c.FlushBuffers(TFlushOptions{.ForceFlush = true});
  c.IsEOF();
  c.RecordCount();
};

// Cursor steps a component has no business with, one of each kind.
template <class Cursor>
concept ReachesPageSteps = requires(Cursor& c, TPage* page) {
  c.FetchPage(1, page);
};
template <class Cursor>
concept ReachesKeySteps = requires(Cursor& c, const uint8_t* key) {
  c.DeleteIndexKey(key);
};
template <class Cursor>
concept ReachesRecordSlots = requires(Cursor& c, TRecord* record) {
  c.TakeFreeRecord(record);
};
template <class Cursor>
concept ReachesPositionSetters = requires(Cursor& c) {
  c.SetSequenceNumber(1);
};
// The parts the cursor's steps share mutable.
template <class Cursor>
concept ReachesTextParams = requires(Cursor& c) {
  c.TextParams();
};
template <class Cursor>
concept ReachesCacheCopy = requires(Cursor& c) {
  c.CacheCopy();
};
template <class Cursor>
concept ReachesFilterBitmaps = requires(Cursor& c) {
  c.FilterBitmaps();
};

TEST(CursorFace, AComponentReachesItsOperationsAndNoneOfTheCursorsOwnSteps) {
  static_assert(ComponentFace<TDataCursor>);
  static_assert(!ReachesPageSteps<TDataCursor>);
  static_assert(!ReachesKeySteps<TDataCursor>);
  static_assert(!ReachesRecordSlots<TDataCursor>);
  static_assert(!ReachesPositionSetters<TDataCursor>);
  static_assert(!ReachesTextParams<TDataCursor>);
  static_assert(!ReachesCacheCopy<TDataCursor>);
  static_assert(!ReachesFilterBitmaps<TDataCursor>);
  SUCCEED();
}

// A text transfer names its format instead of passing it piece by piece.
template <class Format>
concept ImportsWithFormat = requires(TDataCursor& c, const Format& f, uint16_t& n,
                                     std::vector<TFieldDefinition*>& l) {
  ImportTable(c, "in.txt", f, n, l, uint16_t{1});
  ExportTable(c, "out.txt", f, n, l, uint16_t{1});
};

TEST(CursorFace, TextTransfersTakeTheirFormatAsOneValue) {
  static_assert(ImportsWithFormat<TTextTransferFormat>);
  SUCCEED();
}

}  // namespace
}  // namespace kormel
