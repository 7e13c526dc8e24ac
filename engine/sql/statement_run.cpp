/*
 * Drops what one execution built before the next starts: raw condition trees are freed by hand,
 * keys and the IN set through their smart pointers.
 */
#include "engine/sql/statement_run.h"

#include <algorithm>

#include "engine/cursor/bulk_index_build.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/in_sub_set.h"

namespace kormel {

// Defined here because the header only forward-declares the types its unique_ptr members own.
TStatementRun::TStatementRun() = default;

TStatementRun::~TStatementRun() {
  FreeExpression(temp_scan_);
  FreeExpression(scan_left_);
}

TExpToken*& TStatementRun::SplitScan() {
  FreeExpression(scan_left_);
  scan_split_ = true;
  return scan_left_;
}

void TStatementRun::SetInSubSet(std::unique_ptr<TInSubSet> Set) { in_sub_set_ = std::move(Set); }

// The filter handle is only forgotten, not freed; the set is destroyed.
void TStatementRun::ClearSubSelect() {
  sub_select_filter_ = nullptr;
  in_sub_set_.reset();
}

bool TStatementRun::DriverTried(const TSourceTable* Table) const {
  return std::find(tried_drivers_.begin(), tried_drivers_.end(), Table) != tried_drivers_.end();
}

void TStatementRun::KeepOwnKeys(std::unique_ptr<TAppendedKeys> Keys) { own_keys_ = std::move(Keys); }

std::unique_ptr<TAppendedKeys> TStatementRun::TakeOwnKeys() { return std::move(own_keys_); }

void TStatementRun::Reset() {
  keys_after_merge_ = false;
  own_keys_.reset();
  where_cost_set_ = false;
  total_where_cost_ = 0;
  served_.clear();
  has_temp_scan_ = false;
  // Programs are cached by tree address: uncleared, a new tree allocated where a freed one stood
  // would run the old program.
  compiled_scan_.Clear();
  compiled_temp_scan_.Clear();
  FreeExpression(temp_scan_);
  FreeExpression(scan_left_);
  scan_split_ = false;
}

}  // namespace kormel
