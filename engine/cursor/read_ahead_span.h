// How far a read-ahead of a pass in physical order reaches: the records of
// the pass's view that follow the one read, gaps of records outside the view
// read along where they are short.
#pragma once

#include <cstdint>

#include "engine/lib/records_bitmap.h"

namespace kormel {

// The records one read for record At serves, At itself counted: from At on
// in the pass's direction, each record of View counts with the records
// between it and the one before (a gap of at most MaxRecords / 4 records
// not in View is read over); the count stops at the first longer gap, at
// View's end, or once it has reached MaxRecords (it may pass it by the last
// gap counted). At least 1.
//
// A read of a cached table may be asked for at every other record of a
// pass: the time a count takes grows with the words of View it looks at,
// not with the records it counts.
int32_t RecordsAheadInView(const TRecordsBitmap& View, uint32_t At, int32_t MaxRecords,
                           bool Backward);

}  // namespace kormel
