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
class TDataTable;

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
  //
  // A kept statement hands in the same tree at every execution, only its
  // values bound anew: what the tree's shape says (which index, which
  // column each value goes to) is worked out once per tree, table and
  // index set, and each execution only lays out and checks the values.
  // The tree's nodes must stay as they are while it is handed in again
  // (a statement's WHERE, made once by its preparation, does).
  //
  // With stay (a statement that runs again, reading nothing else of the
  // view, which has no range or filter) the view moves to the key's index
  // and stays there: later searches switch nothing and leave the cursor on
  // the row found. RestoreIndex puts it back before anything reads the view.
  std::optional<bool> Read(const TExpToken* where, const TExpObject* source, TDataCursor& cursor,
                           uint8_t* row, bool stay = false);
  // The cursor's view on the index it had before Read moved it (nothing
  // when it did not), left before its first record.
  void RestoreIndex(TDataCursor& cursor);

  // One equality of the condition: a stored column and the value node it
  // must equal.
  struct TKeyValue {
    uint16_t Field;
    const TExpToken* Value;
  };

 private:
  // Works out the shape of where (the members below) for source and cursor.
  void LearnShape(const TExpToken* where, const TExpObject* source, TDataCursor& cursor);

  // What the shape was worked out for; where_ null: nothing yet.
  const TExpToken* where_ = nullptr;
  const TExpObject* source_ = nullptr;
  const TDataTable* table_ = nullptr;
  uint8_t index_count_ = 0;
  // The unique index the values name a row of, and the values, one per
  // key field; no index: the tree is no such condition.
  std::optional<uint8_t> index_;
  std::vector<TKeyValue> values_;
  // The key's values laid out as a record of the cursor's table.
  std::vector<uint8_t> record_;
  // The view's index before Read moved it to the key's; none while the
  // view stands where its statement left it.
  std::optional<uint8_t> home_index_;
};

}  // namespace kormel
