// Internal to SELECT execution: the values of an uncorrelated IN / NOT IN
// sub-select's result held in a hash set for one execution, so that each
// outer row costs one probe instead of re-binding an equality filter on the
// result and counting its view.
//
// The answer must be the filter's: the outer value is converted to the
// result column's type by the very conversion the filter binds
// (EvaluateIntoConstant), and each value is keyed so that equal keys mean
// exactly what the filter's equality means:
//   - the integer types, Date, Time: the value's bytes;
//   - Float: the number, -0 as 0; NaN equals nothing, so a NaN row is left
//     out and a NaN outer value is left to the filter;
//   - String: the text as the filter's record read gives it, keyed under the
//     result's locale so that equal keys are texts the locale's
//     case-sensitive comparison calls equal (LocaleEqualityKey). A comparison
//     marked case-insensitive (which an index without regard to case may
//     serve) is left to the filter.
// A NULL outer value finds a NULL row, as the filter's NULL = NULL does. An
// outer row whose value the conversion leaves in another type, out of range
// or unterminated, is not answered here: the caller takes the filter for it.
//
// The set lives within the memory budget of temporary files; a result that
// would not fit is not held, and every row takes the filter as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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
  size_t ValueCount() const {
    return values_.size() + texts_.size() + (has_null_ ? 1u : 0u);
  }

 private:
  enum class TKind : uint8_t { kBytes, kFloat, kText };

  TInSubSet() = default;
  // The column's value bytes as a key: equal bytes, equal keys.
  static uint64_t Key(const uint8_t* value, int32_t size);
  // A Float's key; false for NaN, which equals nothing.
  static bool FloatKey(const uint8_t* value, uint64_t& key);
  // Adds one non-NULL value of a result record; false when it cannot be
  // keyed (the set then serves nothing).
  bool AddValue(const uint8_t* value, int32_t fieldSize);
  void ResetConstant();

  bool serves_ = false;
  TKind kind_ = TKind::kBytes;
  uint8_t type_ = 0;
  int32_t size_ = 0;
  uint32_t locale_ = 0;
  const TExpToken* column_ = nullptr;
  size_t rows_ = 0;
  bool has_null_ = false;
  std::unordered_set<uint64_t> values_;
  std::unordered_set<std::string> texts_;
  std::string key_;     // the outer text's key, its room kept between rows
  TExpToken constant_;  // the outer value, converted as the filter's
};

}  // namespace kormel
