// A SELECT of one table whose WHERE names at most one row by the whole key
// of a unique index (an AND of equalities, one per key field, each between
// the column and a value) reads that row by one search of the index: no
// filter, no bitmap of the table's records and no walk of a view. The
// answer is the filter's: a unique key holds each value once, so the
// record found is the one record the equalities keep.
//
// Only what compares alike either way is read so: integer-like key columns
// (SmallInt, Word, Integer, LargeInt, Date, Time) and non-NULL values of a
// type that holds them exactly (an integer within the column's bounds, a
// Date or a Time for a column of its own type). Texts (locale, case and
// prefix rules), floats, NULLs and anything else go the filter's way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/expr/exp_token.h"

namespace kormel {

class TDataCursor;

class TPointKeyRead {
 public:
  TPointKeyRead() = default;
  TPointKeyRead(const TPointKeyRead&) = delete;
  TPointKeyRead& operator=(const TPointKeyRead&) = delete;

  // When where, a condition over the stored columns of source (its column
  // nodes' DataSource), names one row by a unique key of cursor's table
  // as above: whether the row exists, copied into row (the cursor's record
  // size) when it does. None when where is not such a condition. The
  // caller holds the table's read lock, which vouches for the index and
  // the record read. Errors of the cursor pass on.
  std::optional<bool> Read(const TExpToken* where, const TExpObject* source, TDataCursor& cursor,
                           uint8_t* row);

 private:
  // The key's values laid out as a record of the cursor's table.
  std::vector<uint8_t> record_;
};

}  // namespace kormel
