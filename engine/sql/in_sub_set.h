// Internal to SELECT execution: the values of an uncorrelated IN / NOT IN
// sub-select's result held in a hash set for one execution, so that each
// outer row costs one probe instead of re-binding an equality filter on the
// result and counting its view.
//
// The answer must be the filter's: the outer value is converted to the
// result column's type by the very conversion the filter binds
// (EvaluateIntoConstant), and the set is used only for column types whose
// equality is the equality of the value's bytes (the integer types, Date,
// Time). A NULL outer value finds a NULL row, as the filter's NULL = NULL
// does. An outer row whose value the conversion leaves in another type or
// out of range is not answered here: the caller takes the filter for it.
//
// The set lives within the memory budget of temporary files; a result that
// would not fit is not held, and every row takes the filter as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "engine/expr/exp_token.h"

namespace kormel {

class TDataQuery;

class TInSubSet {
 public:
  // Reads the sub-query's result (its view as it stands, before the IN
  // filter narrows it) when inNode's column type suits and the values fit
  // the budget; otherwise the set serves no row (Serves() is false).
  static std::unique_ptr<TInSubSet> Build(TDataQuery& subQuery, TExpToken* inNode);

  bool Serves() const { return serves_; }
  // For the current outer row: 1 when the result holds its value, 0 when
  // not, -1 when the filter must answer (see above).
  int Holds(TDataQuery& subQuery, TExpToken* inNode);

  size_t RowCount() const { return rows_; }
  size_t ValueCount() const { return values_.size() + (has_null_ ? 1u : 0u); }

 private:
  TInSubSet() = default;
  // The column's value bytes as a key: equal bytes, equal keys.
  static uint64_t Key(const uint8_t* value, int32_t size);
  void ResetConstant();

  bool serves_ = false;
  uint8_t type_ = 0;
  int32_t size_ = 0;
  const TExpToken* column_ = nullptr;
  size_t rows_ = 0;
  bool has_null_ = false;
  std::unordered_set<uint64_t> values_;
  TExpToken constant_;  // the outer value, converted as the filter's
};

}  // namespace kormel
