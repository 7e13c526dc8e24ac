// WHERE execution and join ordering: each one-table condition of the WHERE
// becomes a filter on its table before any join, or a per-row condition
// when no index serves it and filtering would cost more than it saves; the
// smallest filtered table may then drive the nested loop when the joins
// stay as well served as in the declared order.
#include <algorithm>
#include <optional>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/cursor/record_condition.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/filter_preparation.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/data_query.h"
#include "engine/sql/kept_where_filter.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/source_filters.h"

namespace kormel {
namespace {

const char kTextSearchNote[] =
    "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for "
    "any I/O costs";
const char kNotNote[] =
    "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due "
    "to the need for an additional record scan to remove deleted records";

std::string TableText(const TSourceTable& table) {
  return table.FTableName + " table (" + table.FAliasName + ")";
}

}  // namespace

void TDataQuery::DropSourceFilters() {
  for (auto& table : JoinOrder().Tables()) {
    for (auto& join : table->FJoins) join->DropJoinFilter();
    FreeExpression(table->FWhereRowTokens);
    table->FWhereRowTokens = nullptr;
  }
  for (auto& table : JoinOrder().Tables())
    if (table->FDataCursor != nullptr && table->FDataCursor->IsOpen())
      DropSourceFiltersForNextRun(*table->FDataCursor);
}

// ---- WHERE ----

void TDataQuery::WriteWhereHeader() {
  if (!GeneratePlan()) return;
  AddPlanLine("WHERE Clause Execution");
  AddPlanLine(std::string(22, '-'));
  AddPlanLine("");
  if (ExpressionContainsTextSearch(FWhereExpressionTokens)) {
    AddPlanLine(kTextSearchNote);
    AddPlanLine("");
  }
  if (ExpressionContainsNot(FWhereExpressionTokens)) {
    AddPlanLine(kNotNote);
    AddPlanLine("");
  }
}

namespace {

// In the other pass of a canned result, a condition the optimized pass
// found an index for went in with that pass (the same copy of it, graded
// on the same indexes, finds it again).
bool ServedByOptimizedPass(const TDataQuery& query, const TExpToken* condition,
                           bool OptimizedPass) {
  return !OptimizedPass && !query.Plan().InPlaceResult() && !query.Plan().LiveResult() &&
         std::find(query.Run().ServedWhereConditions().begin(),
                   query.Run().ServedWhereConditions().end(),
                   condition) != query.Run().ServedWhereConditions().end();
}

}  // namespace

const std::vector<TDataQuery::TWhereCondition>& TDataQuery::WhereSplit() {
  // A live result's columns are mapped to its field list while its WHERE
  // is applied, and naming the tables binds them again: split each time.
  // An UPDATE's or DELETE's WHERE reads its tables' stored columns as a
  // canned SELECT's does.
  const bool keep = FQueryType != qtInsert && !Plan().InPlaceResult() && !Plan().LiveResult();
  if (keep && where_split_root_ == FWhereExpressionTokens && FWhereExpressionTokens != nullptr)
    return where_split_;
  where_split_root_ = nullptr;
  where_split_.clear();
  TPendingNodes<TExpToken*> work;
  work.Push(FWhereExpressionTokens);
  while (!work.Empty()) {
    TExpToken* node = work.Pop();
    bool many = false;
    std::string names = GetReferencedAliases(node, many);
    if (many && (node->TokenType == etUNARY || node->TokenType == etBINARY)) {
      if (node->RightExpToken != nullptr) work.Push(node->RightExpToken.get());
      if (node->LeftExpToken != nullptr) work.Push(node->LeftExpToken.get());
      continue;
    }
    if (many) {
      where_split_.clear();
      ExecuteError("Internal error: table filter error");
    }
    where_split_.push_back({node, std::move(names)});
  }
  if (keep) where_split_root_ = FWhereExpressionTokens;
  return where_split_;
}

void TDataQuery::DropKeptWhereCopy() {
  if (kept_where_ == nullptr) return;
  // Each execution drops the last one's filters first; a filter still
  // holding the copy (an execution that failed before that) frees it.
  for (auto& table : JoinOrder().Tables())
    if (table->FDataCursor != nullptr && kept_where_->HandOverToFilter(*table->FDataCursor)) break;
  kept_where_.reset();
}

TKeptWhereFilter* TDataQuery::BoundKeptWhereCopy(const TExpToken* Condition, TDataCursor& cursor) {
  // What this execution's verification found holds for this tree only, and
  // only until this check.
  const uint64_t typed_as =
      std::exchange(where_typed_tree_, nullptr) == Condition ? where_typed_as_ : 0;
  where_typed_as_ = 0;
  if (kept_where_ == nullptr) return nullptr;
  if (!kept_where_->Serves(Condition, cursor, FLocaleID, typed_as) ||
      kept_where_->HandOverToFilter(cursor)) {
    DropKeptWhereCopy();
    return nullptr;
  }
  bool bound = false;
  TScopeGuard drop([&] {
    if (!bound) DropKeptWhereCopy();
  });
  bound = kept_where_->Bind(reinterpret_cast<intptr_t>(this), &ReadSourceField,
                            static_cast<uint32_t>(FLocaleID));
  return bound ? kept_where_.get() : nullptr;
}

TKeptWhereFilter* TDataQuery::KeepWhereCopy(const TExpToken* Condition, TExpToken* copy,
                                            TDataCursor& cursor) {
  DropKeptWhereCopy();
  kept_where_ = TKeptWhereFilter::Keep(Condition, copy, cursor, FLocaleID);
  return kept_where_.get();
}

void TDataQuery::ApplyWhereConditions(bool OptimizedPass) {
  if (OptimizedPass) FRun.ClearServedWhereConditions();
  if (FWhereExpressionTokens == nullptr) return;
  // Served whole: the optimized pass found it of one table as this pass
  // would.
  for (const TWhereCondition& condition : WhereSplit())
    if (!ServedByOptimizedPass(*this, condition.Node, OptimizedPass))
      ApplyWhereCondition(condition.Node, OptimizedPass, &condition.Aliases);
  if (!OptimizedPass) FRun.ClearServedWhereConditions();
}

// One one-table condition of the WHERE on its way in: a filter on its
// table before any join, or a check on each candidate row. Lives on the
// stack of one ApplyWhereCondition call; its prepared copy goes to a
// filter, to a row-by-row tree, or is freed, by the time Apply returns.
class TDataQuery::TWhereConditionStep {
 public:
  TWhereConditionStep(TDataQuery& query, TExpToken* condition, TSourceTable& table,
                      bool optimizedPass);
  void Apply();

 private:
  // A kept SELECT, UPDATE or DELETE of one table whose rows are read right
  // after: the copy its condition was filtered by last time, bound to this
  // execution's values, stands for a new one (no plan asks for its counts
  // and costs). Kept from the second execution on: most statements run
  // once. A live result filters in its one pass, a canned one and a
  // change's target in the optimized pass.
  static bool Keepable(TDataQuery& query, bool optimizedPass, bool live);
  // A set-operation partner answered on its one table's cursor, whose rows
  // the merge reads next, once, in physical order: a condition no index
  // serves is checked on each row as the merge reads it, rather than by a
  // filter that read every row first. Without a plan (whose text describes
  // the filter).
  static bool CheckedOnMerge(const TDataQuery& query, bool live);
  // Whether the statement executed before: a SELECT's result is open, an
  // UPDATE or DELETE has applied its WHERE before.
  static bool RanBefore(const TDataQuery& query);
  void ApplyCanned();
  void ApplyJoined(TOptimizeLevel level, bool rowsOnly);
  void WriteHead() const;
  void WriteLine(const std::string& text) const;
  std::string RowByRowText(TOptimizeLevel level) const;
  void ToTempScan(const std::string& text);
  void RowByRow(TOptimizeLevel level);
  // Whether a condition no index answers, of an UPDATE or DELETE of one
  // table, filters its table's stored records (see ApplyCanned).
  bool FiltersStoredRecords(bool rowsOnly) const;
  void OuterTarget();
  // Installs the filter; with dropWhenCostly, a filter dearer than those
  // installed so far is dropped again (answering false).
  bool Filter(bool dropWhenCostly);

  TDataQuery& query_;
  TExpToken* const condition_;
  TSourceTable& table_;
  TDataCursor& cursor_;
  const bool optimized_pass_;
  const bool live_;
  const bool keepable_;
  TKeptWhereFilter* kept_;
  const bool reused_;
  TExpToken* copy_;
  // The level SourceFilterLevel graded copy_ at, once it has: a filter
  // without costs takes it rather than grading the same tree again.
  std::optional<TOptimizeLevel> graded_;
};

TDataQuery::TWhereConditionStep::TWhereConditionStep(TDataQuery& query, TExpToken* condition,
                                                     TSourceTable& table, bool optimizedPass)
    : query_(query),
      condition_(condition),
      table_(table),
      cursor_(*table.FDataCursor),
      optimized_pass_(optimizedPass),
      live_(query.Plan().InPlaceResult() || query.Plan().LiveResult()),
      keepable_(Keepable(query, optimizedPass, live_)),
      kept_(keepable_ ? query.BoundKeptWhereCopy(condition, cursor_) : nullptr),
      reused_(kept_ != nullptr),
      copy_(reused_ ? kept_->Tree()
                    : PrepareFilterExpression(condition, reinterpret_cast<intptr_t>(&query),
                                              &TDataQuery::ReadSourceField,
                                              static_cast<uint32_t>(query.FLocaleID),
                                              /*caseInsensitive=*/false,
                                              /*noPartialCompare=*/true)) {}

bool TDataQuery::TWhereConditionStep::RanBefore(const TDataQuery& query) {
  if (query.FQueryType == qtSelect) return query.Run().IsOpen();
  if (query.FQueryType == qtUpdate || query.FQueryType == qtDelete)
    return query.Run().ChangedRowsBefore();
  return false;
}

bool TDataQuery::TWhereConditionStep::Keepable(TDataQuery& query, bool optimizedPass, bool live) {
  return (live || (optimizedPass && !query.Plan().SimpleFunctionResult())) &&
         RanBefore(query) && !query.Shape().JoinedResult &&
         query.JoinOrder().Tables().size() == 1 && query.FParentQuery == nullptr &&
         query.Shape().SubSelectType == stNone && query.Shape().MergeType == mtNone && !query.GeneratePlan() &&
         query.Run().BuildWhereViews();
}

bool TDataQuery::TWhereConditionStep::CheckedOnMerge(const TDataQuery& query, bool live) {
  return live && TDataQuery::FPartnerRowsCheckedOnMerge && query.Shape().MergeType != mtNone &&
         query.FParentQuery != nullptr && query.Shape().SubSelectType == stNone &&
         query.Plan().InPlaceResult() && query.Clauses().SourceTables.size() == 1 &&
         query.FExtraTables.empty() && !query.GeneratePlan();
}

void TDataQuery::TWhereConditionStep::WriteHead() const {
  if (!query_.GeneratePlan()) return;
  query_.AddPlanLine("The expression:");
  query_.AddPlanLine("");
  query_.AddPlanLine(ExpressionToText(condition_));
  query_.AddPlanLine("");
}

void TDataQuery::TWhereConditionStep::WriteLine(const std::string& text) const {
  if (!query_.GeneratePlan()) return;
  query_.AddPlanLine(text);
  query_.AddPlanLine("");
}

std::string TDataQuery::TWhereConditionStep::RowByRowText(TOptimizeLevel level) const {
  return "is " + OptimizeLevelText(level) + " and will be applied to each candidate row in the " +
         TableText(table_) + " as the result set is generated";
}

void TDataQuery::TWhereConditionStep::ToTempScan(const std::string& text) {
  query_.AppendCondition(query_.FRun.TempScanTree(), copy_);
  query_.FRun.SetHasTempScanExpressions();
  WriteHead();
  WriteLine(text);
}

void TDataQuery::TWhereConditionStep::RowByRow(TOptimizeLevel level) {
  ToTempScan(RowByRowText(level));
}

void TDataQuery::TWhereConditionStep::OuterTarget() {
  ToTempScan(
      "will be applied to each candidate row in the result set as the result set is "
      "generated due to the " +
      TableText(table_) + " being the target of an OUTER join");
}

bool TDataQuery::TWhereConditionStep::Filter(bool dropWhenCostly) {
  TSourceFilterFacts facts;
  // The costs are seen in the plan and weighed against a join's other
  // filters; a SELECT of one table that reads its rows next counts them
  // only where they order the filter.
  const bool costs =
      !reused_ &&
      (query_.GeneratePlan() || query_.Shape().JoinedResult || !query_.Run().BuildWhereViews() ||
       SourceFilterCostsDecide(cursor_, copy_, query_.FLocaleID, graded_.has_value()));
  // Graded without costs, the copy's filter is the same whatever its
  // values: it is kept for the next execution.
  if (keepable_ && !costs && graded_.has_value() && kept_ == nullptr)
    kept_ = query_.KeepWhereCopy(condition_, copy_, cursor_);
  TFilter* handle =
      costs || !graded_.has_value()
          ? AddSourceFilter(cursor_, copy_, /*UseExisting=*/false, costs, query_.FLocaleID, facts)
          : AddGradedSourceFilter(cursor_, copy_, reused_ ? kept_->FilterLevel() : *graded_,
                                  query_.FLocaleID, facts, /*owned=*/kept_ == nullptr);
  if (kept_ != nullptr) kept_->SetLevels(*graded_, handle->OptimizeLevel);
  if (dropWhenCostly && query_.Run().WhereCostSet() && facts.Cost > query_.Run().TotalWhereCost()) {
    DropSourceFilter(cursor_, handle);
    return false;
  }
  query_.FRun.AddWhereCost(facts.Cost);
  if (query_.GeneratePlan()) {
    WriteHead();
    WriteLine(std::string(facts.Rewritten ? "has been rewritten and is " : "is ") +
              OptimizeLevelText(facts.Level) + ", covers " + std::to_string(facts.Count) +
              " rows or index keys, costs " + std::to_string(facts.Cost) +
              " bytes, and will be applied " + "to the " + TableText(table_) + " before any joins");
  }
  ActivateSourceFilter(cursor_, handle, /*readNext=*/query_.Run().BuildWhereViews());
  return true;
}

void TDataQuery::TWhereConditionStep::Apply() {
  if (live_) {
    if (CheckedOnMerge(query_, live_) &&
        !SourceFilterLocaleDiffers(cursor_, copy_, query_.FLocaleID)) {
      graded_ = SourceFilterLevel(cursor_, copy_, query_.FLocaleID);
      if (*graded_ == olNone) {
        RowByRow(olNone);
        return;
      }
      Filter(/*dropWhenCostly=*/false);
      return;
    }
    // Graded first when it may be kept: the filter then takes that level,
    // as it would have found it.
    if (reused_)
      graded_ = kept_->GradedLevel();
    else if (keepable_)
      graded_ = SourceFilterLevel(cursor_, copy_, query_.FLocaleID);
    Filter(/*dropWhenCostly=*/false);
    return;
  }
  if (query_.Plan().SimpleFunctionResult()) {
    // Installed once, in the optimized pass; the other pass would add the
    // same filter a second time.
    if (optimized_pass_)
      Filter(/*dropWhenCostly=*/false);
    else
      FreeExpression(copy_);
    return;
  }
  ApplyCanned();
}

void TDataQuery::TWhereConditionStep::ApplyCanned() {
  // A filter would compare texts in the table's locale: such a condition
  // is checked row by row, under the statement's.
  const bool rowsOnly = !reused_ && SourceFilterLocaleDiffers(cursor_, copy_, query_.FLocaleID);
  const TOptimizeLevel level = reused_    ? kept_->GradedLevel()
                               : rowsOnly ? olNone
                                          : SourceFilterLevel(cursor_, copy_, query_.FLocaleID);
  if (!rowsOnly) graded_ = level;
  if (optimized_pass_ && level != olNone) query_.FRun.AddServedWhereCondition(condition_);
  if ((level != olNone) != optimized_pass_) {
    FreeExpression(copy_);
    return;
  }
  const bool outer =
      query_.Shape().JoinedResult && query_.InnerChainHasJoinOfType(jtLeftOuter, &table_);
  if (optimized_pass_) {
    if (outer)
      OuterTarget();
    else
      Filter(/*dropWhenCostly=*/false);
    return;
  }
  if (!query_.Shape().JoinedResult) {
    if (FiltersStoredRecords(rowsOnly))
      Filter(/*dropWhenCostly=*/false);
    else
      RowByRow(level);
    return;
  }
  if (outer) {
    OuterTarget();
    return;
  }
  ApplyJoined(level, rowsOnly);
}

bool TDataQuery::TWhereConditionStep::FiltersStoredRecords(bool rowsOnly) const {
  // Row by row, the walk of an UPDATE or DELETE steps onto every record of
  // its table, copies it into the row and tests it there; as a filter the
  // condition is tested on each record's stored bytes in the cache, and
  // the walk steps onto the records it keeps only. Taken where the two
  // cannot be told apart: the filter answers as the row's test would (the
  // table's locale is the statement's, the condition compiles over the
  // stored columns), no other filter narrows the rows first (the row's
  // test then reads those alone), no trigger can change a row between the
  // filter and the walk's meeting it, and nothing counts the rows the walk
  // meets (no plan text, no progress callback). And only where the cache
  // holds the table whole: past the cache the filter's pass and the walk
  // would each read the records the walk changes, where one pass reads
  // them once.
  if (rowsOnly || reused_ || query_.GeneratePlan() || !query_.Run().BuildWhereViews() ||
      !cursor_.CacheHoldsTable() ||
      (query_.FQueryType != qtUpdate && query_.FQueryType != qtDelete) ||
      query_.FQueryStatement->AbortProgress().Callback != nullptr || !cursor_.Filters().empty() ||
      (!cursor_.SuppressTriggers() && GetDataEngine()->HasTriggerCallback()))
    return false;
  TRecordCondition compiled;
  return compiled.Compile(cursor_, copy_, static_cast<uint32_t>(cursor_.FilterLocaleID()));
}

void TDataQuery::TWhereConditionStep::ApplyJoined(TOptimizeLevel level, bool rowsOnly) {
  // Re-prepared: a dropped filter took the first copy with it.
  TExpToken* keep = CopyExpression(copy_);
  if (rowsOnly) FreeExpression(copy_);
  if (!rowsOnly && Filter(/*dropWhenCostly=*/true)) {
    FreeExpression(keep);
  } else if (query_.FQueryType == qtSelect) {
    // Checked as the table's rows are read, as the plan says, rather than
    // on every joined row they would enter.
    query_.AppendCondition(table_.FWhereRowTokens, keep);
    WriteHead();
    WriteLine(RowByRowText(level));
  } else {
    copy_ = keep;
    RowByRow(level);
  }
}

void TDataQuery::ApplyWhereCondition(TExpToken* Condition, bool OptimizedPass,
                                     const std::string* Aliases) {
  // The other pass of a canned result: a filter of COUNT(*), MIN or MAX
  // went in with the optimized pass, and so did every condition that pass
  // found an index for.
  if (ServedByOptimizedPass(*this, Condition, OptimizedPass) ||
      (!OptimizedPass && !Plan().InPlaceResult() && !Plan().LiveResult() &&
       Plan().SimpleFunctionResult()))
    return;
  std::string own;
  if (Aliases == nullptr) {
    bool many = false;
    own = GetReferencedAliases(Condition, many);
    Aliases = &own;
  }
  const std::string& name = *Aliases;
  TSourceTable* table = FindSourceTableByAlias(name);
  if (table == nullptr)
    ExecuteError("Internal error: table correlation name " + name +
                 " referenced in WHERE clause is " + "not defined in the FROM clause");
  TWhereConditionStep(*this, Condition, *table, OptimizedPass).Apply();
}

// ---- Scan conditions of one table ----

namespace {

// The one source table of query whose columns condition reads; null when
// it reads none, several, or a column of no table of the query. The column
// node of an IN sub-select reads the sub-select's result, not a table.
TSourceTable* OnlyTableOf(const TDataQuery& query, const TExpToken* condition) {
  TSourceTable* only = nullptr;
  TPendingNodes<const TExpToken*> work;
  work.Push(condition);
  while (!work.Empty()) {
    const TExpToken* n = work.Pop();
    if (n->TokenType == etFIELD) {
      auto* table = dynamic_cast<TSourceTable*>(n->DataSource);
      const auto* sub = dynamic_cast<const TDataQuery*>(n->SourceObject);
      const bool subSelectColumn = table == nullptr && sub != nullptr &&
                                   sub->FParentQuery == &query &&
                                   sub->Shape().SubSelectType == stSubSelect;
      if (subSelectColumn) continue;
      if (table == nullptr || table->FDataQuery != &query) return nullptr;
      if (only != nullptr && only != table) return nullptr;
      only = table;
    }
    if (n->LeftExpToken != nullptr) work.Push(n->LeftExpToken.get());
    if (n->RightExpToken != nullptr) work.Push(n->RightExpToken.get());
    for (const TExpToken* argument : n->Arguments())
      if (argument != nullptr) work.Push(argument);
  }
  return only;
}

}  // namespace

void TDataQuery::MoveOneTableScanConditions() {
  if (FQueryType != qtSelect || JoinOrder().Tables().size() < 2 ||
      FScanExpressionTokens == nullptr || GeneratePlan())
    return;
  // The AND operands in written order.
  std::vector<const TExpToken*> operands;
  TPendingNodes<const TExpToken*> work;
  work.Push(FScanExpressionTokens);
  while (!work.Empty()) {
    const TExpToken* n = work.Pop();
    if (n->TokenType == etBINARY && n->TokenOperator == eoAND && n->LeftExpToken != nullptr &&
        n->RightExpToken != nullptr) {
      work.Push(n->RightExpToken.get());
      work.Push(n->LeftExpToken.get());
      continue;
    }
    operands.push_back(n);
  }
  std::vector<std::pair<const TExpToken*, TSourceTable*>> moved;
  for (const TExpToken* operand : operands) {
    TSourceTable* table = OnlyTableOf(*this, operand);
    // A row an outer join reads as NULL must still meet the condition on
    // the joined row, where the WHERE drops it.
    if (table != nullptr && !InnerChainHasJoinOfType(jtLeftOuter, table))
      moved.emplace_back(operand, table);
  }
  if (moved.empty()) return;
  // Every copy is owned by the tree it is appended to, failure or not.
  TExpToken*& left = FRun.SplitScan();
  for (const TExpToken* operand : operands) {
    auto it = std::find_if(moved.begin(), moved.end(),
                           [&](const auto& m) { return m.first == operand; });
    if (it != moved.end())
      AppendCondition(it->second->FWhereRowTokens, CopyExpression(operand));
    else
      AppendCondition(left, CopyExpression(operand));
  }
}

// ---- Join ordering ----

TOptimizeLevel TDataQuery::EvaluateJoinOptimizeLevels() {
  TOptimizeLevel result = olFull;
  const intptr_t client = reinterpret_cast<intptr_t>(this);
  for (auto& table : JoinOrder().Tables()) {
    for (auto& join : table->FJoins) {
      if (join->FJoinTokens == nullptr) continue;
      TExpToken* copy =
          join->BuildNextJoinFilter(join->FJoinTokens, client, &ReadSourceField, FLocaleID);
      TScopeGuard free_copy([&] { FreeExpression(copy); });
      TDataCursor& target = *join->FTargetTable->FDataCursor;
      join->FJoinOptimizeLevel = SourceFilterLocaleDiffers(target, join->FJoinTokens, FLocaleID)
                                     ? olNone
                                     : SourceFilterLevel(target, copy, FLocaleID);
      result = TDataCursor::EvaluateAndOptimizeLevels(result, join->FJoinOptimizeLevel);
    }
  }
  return result;
}

bool TDataQuery::JoinConditionsInOrder() {
  for (auto& table : JoinOrder().Tables())
    for (auto& join : table->FJoins)
      if (!RefersOnlyToEarlierTables(join->FJoinTokens, join->FTargetTable)) return false;
  return true;
}

bool TDataQuery::CanChooseSmallerDriver(TSourceTable*& Candidate) {
  Candidate = nullptr;
  if (FShape.NoJoinOptimizations) return false;
  for (auto& table : JoinOrder().Tables())
    if (table->FJoinScanTokens != nullptr) return false;
  TSourceTable* first = MasterSourceTable();
  int32_t smallest = 0;
  for (auto& t : JoinOrder().Tables()) {
    TSourceTable* table = t;
    TSourceTable* parent = FindJoinParent(jtInner, table);
    if (parent == nullptr || InnerChainHasJoinOfType(jtLeftOuter, parent)) continue;
    if (FRun.DriverTried(table)) continue;
    if (FQueryType != qtSelect && (table == first || FindJoinRoot(table) == first)) continue;
    const int32_t count = table->FDataCursor->RecordCount();
    if (Candidate == nullptr || count < smallest) {
      Candidate = table;
      smallest = count;
    }
  }
  return Candidate != nullptr && smallest < first->FDataCursor->RecordCount();
}

void TDataQuery::ChooseSmallerDriver(TSourceTable* Candidate) {
  RerootJoinTree(Candidate, jtInner);
  RenumberJoinOrders();
}

void TDataQuery::RestoreDriver(TSourceTable* Driver) {
  RerootJoinTree(Driver, jtInner);
  RenumberJoinOrders();
}

void TDataQuery::OptimizeJoinOrder() {
  const TOptimizeLevel declared = EvaluateJoinOptimizeLevels();
  const bool plan = GeneratePlan();
  if (plan) {
    AddPlanLine("Join Ordering");
    AddPlanLine(std::string(13, '-'));
    AddPlanLine("");
    AddPlanLine(DescribeJoins());
    AddPlanLine("");
    if (!FShape.NoJoinOptimizations) {
      AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      AddPlanLine("");
      AddPlanLine(
          "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer "
          "to leave the joins in their declared order");
      AddPlanLine("");
    }
  }
  FRun.ClearTriedDrivers();
  bool attempted = false;
  bool accepted = false;
  const size_t tries = JoinOrder().Tables().size();
  for (size_t n = 0; n < tries && !accepted; ++n) {
    TSourceTable* candidate = nullptr;
    if (!CanChooseSmallerDriver(candidate)) break;
    attempted = true;
    TSourceTable* driver = MasterSourceTable();
    ChooseSmallerDriver(candidate);
    FRun.AddTriedDriver(candidate);
    const TOptimizeLevel level = EvaluateJoinOptimizeLevels();
    const bool notWorse = declared == olFull      ? level == olFull
                          : declared == olPartial ? level != olNone
                                                  : true;
    if (notWorse && JoinConditionsInOrder())
      accepted = true;
    else
      RestoreDriver(driver);
  }
  if (!plan) return;
  if (accepted) {
    AddPlanLine("Optimized Join Ordering");
    AddPlanLine(std::string(23, '-'));
    AddPlanLine("");
    AddPlanLine(DescribeJoins());
  } else if (!attempted && FShape.NoJoinOptimizations) {
    AddPlanLine(
        "The joins have not been attempted to be optimized due to the inclusion of the "
        "NOJOINOPTIMIZE clause");
  } else {
    AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
  }
  AddPlanLine("");
}

std::string TDataQuery::DescribeJoins() const {
  const TSourceTable* driver = MasterSourceTable();
  std::string text = "The driver table is the " + TableText(*driver);
  for (const auto& table : JoinOrder().Tables()) {
    for (const auto& join : table->FJoins) {
      text += "\r\n\r\n";
      const TExpToken* scan = join->FTargetTable->FJoinScanTokens;
      if (join->FJoinType != jtNone && join->FJoinTokens == nullptr && scan == nullptr) continue;
      text += "The " + TableText(*table) + " is joined to the " + join->FTargetTable->FTableName + " table (" + join->FTargetTable->FAliasName;
      if (join->FJoinType == jtNone) {
        text += ") with a CARTESIAN JOIN";
        continue;
      }
      text += ") with the " + JoinTypeText(join->FJoinType) + " expression:\r\n\r\n";
      if (join->FJoinTokens != nullptr) {
        text += ExpressionToText(join->FJoinTokens);
        if (scan != nullptr) text += " AND " + ExpressionToText(scan);
      } else {
        text += ExpressionToText(scan);
      }
    }
  }
  return text;
}

}  // namespace kormel
