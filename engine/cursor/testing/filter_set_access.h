// A cursor's filter lists for tests that fill them by hand, such as a
// key list in a chosen order for the key search; nothing else reaches them
// but the cursor's own filter steps.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace kormel::testing {

class TFilterSetAccess {
 public:
  static TFilterSet::TKeyList& Keys(TDataCursor& Cursor) { return Cursor.FilterSet().Keys(); }
};

}  // namespace kormel::testing
