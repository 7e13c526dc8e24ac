// The state of one execution of a statement node: what the last execution
// of a SELECT, INSERT, UPDATE or DELETE found, built and answered.
//
// Every such execution starts with Reset, which drops what the previous
// one built (its WHERE cost bookkeeping and the conditions it moved to run
// row by row) and nothing else: the parsed statement and the plan
// preparation decided (statement_plan.h) stay as they are, so a prepared
// statement executed again answers as one freshly prepared would. What the
// last execution answered (rows affected, time, whether a result is open)
// stays readable until the next one sets it. The rest has a narrower
// life, stated where it is declared: the IN test's filter and set go with
// the source filters at the same start (ClearSubSelect), the join-order
// search and a production's fill steps clear their own at their start and
// end, INSERT VALUES' record is only memory kept for the next one, and the
// join order outlives every execution (below).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/expr/condition_program.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/join_order.h"

namespace kormel {

class TAppendedKeys;
class TInSubSet;
class TSourceTable;
struct TFieldDefinition;
enum TResultCalculation : uint8_t;

class TStatementRun {
 public:
  TStatementRun();
  // Frees the row-by-row conditions.
  ~TStatementRun();
  TStatementRun(const TStatementRun&) = delete;
  TStatementRun& operator=(const TStatementRun&) = delete;

  // What every execution starts with: the cost bookkeeping, the served
  // conditions and the row-by-row conditions of the previous one go.
  void Reset();

  // ---- What the execution answered ----
  // A SELECT ran and its result is open (from its first execution on).
  bool IsOpen() const { return is_open_; }
  void SetOpen() { is_open_ = true; }
  // An UPDATE or DELETE has applied its WHERE before (from its second
  // execution on).
  bool ChangedRowsBefore() const { return changed_rows_before_; }
  void SetChangedRows() { changed_rows_before_ = true; }
  // Seconds the last execution took.
  double ExecutionTime() const { return execution_time_; }
  void SetExecutionTime(double Seconds) { execution_time_ = Seconds; }
  // Rows affected (a SELECT: rows in the result).
  int32_t RowsAffected() const { return rows_affected_; }
  void SetRowsAffected(int32_t Rows) { rows_affected_ = Rows; }

  // ---- WHERE filters of this execution ----
  // The summed cost of the filters installed so far; a filter dearer than
  // them may be dropped again. WhereCostSet: one has been installed.
  bool WhereCostSet() const { return where_cost_set_; }
  int64_t TotalWhereCost() const { return total_where_cost_; }
  void AddWhereCost(int64_t Cost) {
    total_where_cost_ += Cost;
    where_cost_set_ = true;
  }
  // The conditions the optimized pass found an index for: the other pass
  // leaves them without preparing them again.
  const std::vector<const TExpToken*>& ServedWhereConditions() const { return served_; }
  void AddServedWhereCondition(const TExpToken* Condition) { served_.push_back(Condition); }
  void ClearServedWhereConditions() { served_.clear(); }
  // Set while a SELECT of one table applies its WHERE and reads the rows
  // next: its filters' views are built at once.
  bool BuildWhereViews() const { return build_where_views_; }
  void SetBuildWhereViews(bool Value) { build_where_views_ = Value; }

  // ---- The result's keys ----
  // The result's own rows went in without keys: the run of UNION ALL
  // partners merged first puts them in with its own, in one build.
  bool KeysAfterMerge() const { return keys_after_merge_; }
  void SetKeysAfterMerge(bool Value) { keys_after_merge_ = Value; }
  // The own rows' keys, where they were made as the rows went in
  // (TDeferredResultKeys::TakeGathered), for that build; null otherwise.
  void KeepOwnKeys(std::unique_ptr<TAppendedKeys> Keys);
  std::unique_ptr<TAppendedKeys> TakeOwnKeys();

  // ---- Conditions moved to run row by row in this execution ----
  // The AND of the WHERE conditions no filter serves (owned; null when
  // none). The tree is appended to through TempScanTree.
  TExpToken* TempScanExpressionTokens() const { return temp_scan_; }
  TExpToken*& TempScanTree() { return temp_scan_; }
  bool HasTempScanExpressions() const { return has_temp_scan_; }
  void SetHasTempScanExpressions() { has_temp_scan_ = true; }
  // Whether some operands of the statement's scan condition moved to their
  // tables' row checks; the joined rows are then checked against ScanLeft
  // only (owned; null when nothing is left). SplitScan marks the split and
  // answers the tree, empty, for the operands left to be appended to.
  bool ScanSplit() const { return scan_split_; }
  TExpToken* ScanLeft() const { return scan_left_; }
  TExpToken*& SplitScan();

  // ---- The row-by-row conditions compiled for this execution ----
  // A condition tree and its program, compiled at the first row with the
  // parameters this execution bound; an empty program leaves the tree to
  // the evaluator. Reset drops both, so a program never outlives the tree,
  // the constants or the source rows it was compiled against.
  class TCompiledCondition {
   public:
    // The program for tree, compiled on first use; null where it does not
    // compile.
    TConditionProgram* For(TExpToken* tree, intptr_t clientData,
                           TNumericProgram::pPlaceColumn placeColumn, uint32_t localeID) {
      if (tree != tree_) {
        tree_ = tree;
        program_.Compile(tree, clientData, placeColumn, localeID);
      }
      return program_.Empty() ? nullptr : &program_;
    }
    // A program serves the tree compiled last.
    bool Compiled() const { return !program_.Empty(); }
    void Clear() {
      tree_ = nullptr;
      program_.Clear();
    }

   private:
    TExpToken* tree_ = nullptr;
    TConditionProgram program_;
  };
  TCompiledCondition& CompiledScanCondition() { return compiled_scan_; }
  TCompiledCondition& CompiledTempScanCondition() { return compiled_temp_scan_; }

  // ---- The IN test on this node's result (an IN sub-select) ----
  // Both are built at the first outer row the test meets in an execution
  // and dropped with the source filters at the start of the next one
  // (ClearSubSelect): the result they read is made anew each time.
  // The filter on the result cursor (a TFilter); null until built.
  void* SubSelectFilter() const { return sub_select_filter_; }
  void SetSubSelectFilter(void* Handle) { sub_select_filter_ = Handle; }
  // The result's values as a set (in_sub_set.h); null until built.
  TInSubSet* InSubSet() const { return in_sub_set_.get(); }
  void SetInSubSet(std::unique_ptr<TInSubSet> Set);
  void ClearSubSelect();

  // ---- The join order ----
  // The order the source tables are joined in. It follows the FROM list
  // as parsed, preparation settles it, and an execution's join ordering
  // may choose another driver: Reset leaves it, so the order an execution
  // chose is the one the next execution starts from.
  const TJoinOrder& JoinOrder() const { return join_order_; }
  TJoinOrder& JoinOrder() { return join_order_; }

  // ---- The join-order search of this execution ----
  // The tables tried as the driver so far; the search never tries one
  // twice.
  bool DriverTried(const TSourceTable* Table) const;
  void AddTriedDriver(TSourceTable* Table) { tried_drivers_.push_back(Table); }
  void ClearTriedDrivers() { tried_drivers_.clear(); }

  // ---- INSERT VALUES' record ----
  // The record the last execution built, kept so the next one reuses its
  // memory; an execution takes it out while it runs (a trigger executing
  // the statement anew then builds its own) and puts it back at the end.
  std::vector<uint8_t> TakeInsertRecord() { return std::move(insert_record_); }
  void KeepInsertRecord(std::vector<uint8_t>&& Record) { insert_record_ = std::move(Record); }

  // ---- How the current production fills its rows (select_aggregates.cpp) ----
  // Built when the rows start and cleared when they end (ClearFillPlan):
  // the steps point into the cursors and result definitions of this
  // production only, and are empty outside one.
  // Per result column: its source record and the stored and result
  // definitions, when the value is copied as it is.
  struct TFillStep {
    const TSourceTable* Table = nullptr;
    const TFieldDefinition* Source = nullptr;
    const TFieldDefinition* Column = nullptr;
  };
  std::vector<TFillStep>& FillPlan() { return fill_plan_; }
  // Steps First .. First + Count - 1 of the fill plan (two at least), whose
  // columns lie side by side both in one source record and in the result
  // row: copied as one block of Bytes where none of them is NULL.
  struct TFillRun {
    size_t First = 0;
    size_t Count = 0;
    size_t Bytes = 0;
    // From the block's start (the same in the source record and the row):
    // each column's flag byte, and each String column's value and size.
    std::vector<uint32_t> Flags;
    std::vector<std::pair<uint32_t, uint32_t>> Texts;
  };
  std::vector<TFillRun>& FillRuns() { return fill_runs_; }
  // Per result column: its row expression compiled, or an empty program.
  std::vector<TNumericProgram>& RowPrograms() { return row_programs_; }
  // The aggregate columns a group's fold takes, with their calculations,
  // while MergePlanned.
  struct TMergeStep {
    const TFieldDefinition* Column = nullptr;
    TResultCalculation Calculation{};
  };
  std::vector<TMergeStep>& MergePlan() { return merge_plan_; }
  bool MergePlanned() const { return merge_planned_; }
  void SetMergePlanned(bool Value) { merge_planned_ = Value; }
  void ClearFillPlan() {
    fill_plan_.clear();
    fill_runs_.clear();
    row_programs_.clear();
    merge_plan_.clear();
    merge_planned_ = false;
  }

 private:
  bool is_open_ = false;
  bool changed_rows_before_ = false;
  double execution_time_ = 0;
  int32_t rows_affected_ = 0;
  bool where_cost_set_ = false;
  int64_t total_where_cost_ = 0;
  std::vector<const TExpToken*> served_;
  bool build_where_views_ = false;
  bool keys_after_merge_ = false;
  std::unique_ptr<TAppendedKeys> own_keys_;
  TExpToken* temp_scan_ = nullptr;
  bool has_temp_scan_ = false;
  TExpToken* scan_left_ = nullptr;
  bool scan_split_ = false;
  TCompiledCondition compiled_scan_;
  TCompiledCondition compiled_temp_scan_;
  void* sub_select_filter_ = nullptr;
  std::unique_ptr<TInSubSet> in_sub_set_;
  TJoinOrder join_order_;
  std::vector<TSourceTable*> tried_drivers_;
  std::vector<uint8_t> insert_record_;
  std::vector<TFillStep> fill_plan_;
  std::vector<TFillRun> fill_runs_;
  std::vector<TNumericProgram> row_programs_;
  std::vector<TMergeStep> merge_plan_;
  bool merge_planned_ = false;
};

}  // namespace kormel
