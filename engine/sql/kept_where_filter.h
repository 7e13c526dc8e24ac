// The filter copy of a kept SELECT's WHERE condition (or an UPDATE's or
// DELETE's of one target), kept from one execution to the next so that a
// statement executed again and again (a point select, a key range, a row
// changed by its key, with parameters) binds the copy's constants to its
// new values instead of copying, folding and grading the condition anew
// each time.
//
// Only a condition whose copy is the same tree whatever the values are is
// kept: columns, constants and parameters under unary and binary operators
// (comparisons, AND, OR, NOT, arithmetic), no text anywhere (a text value
// may turn a comparison into a prefix match, and is graded by its length),
// no function, predicate or sub-select. Each constant of the copy stands
// for the part of the condition it was folded from, and binding evaluates
// that part again into the constant, typed as at the copy, exactly as the
// copy's preparation did. The grading of such a copy depends on its shape,
// its constants' types and the table's indexes only: its level is kept
// with it, for the cursor and the table it was graded on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/tree_types.h"
#include "engine/lib/plan_texts.h"

namespace kormel {

class TDataCursor;
class TDataTable;

class TKeptWhereFilter {
 public:
  // Takes copy, the filter copy PrepareFilterExpression made of condition
  // for cursor, when it can be kept (else answers null and leaves copy to
  // the caller).
  static std::unique_ptr<TKeptWhereFilter> Keep(const TExpToken* condition, TExpToken* copy,
                                                const TDataCursor& cursor, int32_t LocaleID);
  // Frees the copy: no filter may hold it any more.
  ~TKeptWhereFilter();
  TKeptWhereFilter(const TKeptWhereFilter&) = delete;
  TKeptWhereFilter& operator=(const TKeptWhereFilter&) = delete;

  // The level the copy was graded at, and the one its filter took (after
  // the filter rewrote it, when it did); set once its filter is made.
  void SetLevels(TOptimizeLevel Graded, TOptimizeLevel Filter) {
    graded_level_ = Graded;
    filter_level_ = Filter;
  }
  TOptimizeLevel GradedLevel() const { return graded_level_; }
  TOptimizeLevel FilterLevel() const { return filter_level_; }
  TExpToken* Tree() const { return tree_; }
  // Whether a filter of cursor holds the copy; if one does, it is handed
  // that filter to free, and this holder lets it go.
  bool HandOverToFilter(TDataCursor& cursor);

  // Whether the copy still stands for condition on cursor: the same
  // condition, typed as it was, on the same cursor, table and indexes.
  // typedAs, when not 0, is the generation of a verification the caller
  // found condition typed as in this execution (TVerifiedCondition): once
  // the copy served under it, the condition's types need no walk again
  // while that generation lasts.
  bool Serves(const TExpToken* condition, const TDataCursor& cursor, int32_t LocaleID,
              uint64_t typedAs);
  // Binds every constant of the copy from the statement's current values
  // (the evaluation's errors pass on). False when a value's type would
  // make another copy (the copy must then be dropped, half bound).
  bool Bind(intptr_t ClientData, pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);

 private:
  // A constant of the copy and the part of the condition it stands for,
  // with the type it was given.
  struct TBound {
    TExpToken* Constant;
    TExpToken* Part;
    uint8_t DataType;
    uint8_t SubType;
    int32_t DataSize;
    uint8_t DataDecimals;
  };
  TKeptWhereFilter() = default;
  TExpToken* tree_ = nullptr;  // owned
  std::vector<TBound> bound_;
  const TExpToken* condition_ = nullptr;
  // The condition's shape and types when the copy was made.
  TTreeTypes types_;
  const TDataCursor* cursor_ = nullptr;
  const TDataTable* table_ = nullptr;
  uint8_t index_count_ = 0;
  int32_t locale_id_ = 0;
  TOptimizeLevel graded_level_ = olNone;
  TOptimizeLevel filter_level_ = olNone;
  // The verification generation the copy last served under (0: none).
  uint64_t served_typed_as_ = 0;
};

}  // namespace kormel
