// Join conditions: the join object, the reduction of its condition to what
// the target's indexes can serve, the filter copy whose outer values are
// bound constants, and the filter's life across outer rows.
#include <algorithm>
#include <cstring>

#include "engine/expr/expression_tree.h"
#include "engine/expr/filter_preparation.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/plan_texts.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_hash.h"
#include "engine/sql/source_filters.h"

namespace kormel {
namespace {

bool IsComparison(const TExpToken* node) {
  return node->TokenType == etBINARY && node->TokenOperator >= eoEQ &&
         node->TokenOperator <= eoLE;
}

bool IsAndOr(const TExpToken* node) {
  return node->TokenType == etBINARY &&
         (node->TokenOperator == eoAND || node->TokenOperator == eoOR);
}

// The source table of the first column of a tree, or null.
TSourceTable* FirstFieldTable(TExpToken* tree) {
  TExpToken* field = FindFirstFieldToken(tree);
  return field != nullptr ? dynamic_cast<TSourceTable*>(field->DataSource) : nullptr;
}

// Deletes a node whose operands have left it for other owners: its links
// are let go of, not freed.
void DeleteNodeOnly(TExpToken* node) {
  (void)node->LeftExpToken.release();
  (void)node->RightExpToken.release();
  for (std::unique_ptr<TExpToken>& argument : node->ArgumentExpTokens) (void)argument.release();
  delete node;
}

}  // namespace

TJoin::TJoin(TSourceTable* Owner, TJoinType JoinType, TExpToken* NextJoinToken,
             TSourceTable* TargetTable)
    : FSourceTable(Owner),
      FJoinType(JoinType),
      FTargetTable(TargetTable),
      FJoinTokens(NextJoinToken) {}

TJoin::~TJoin() {
  DropJoinFilter();
  // Its compiled programs were made of the condition's tree.
  FKeptHash.reset();
  FreeExpression(FJoinTokens);
}

void TJoin::DropJoinFilter() {
  if (FJoinFilterHandle != nullptr && FTargetTable->FDataCursor != nullptr)
    DropSourceFilter(*FTargetTable->FDataCursor, FJoinFilterHandle);
  FJoinFilterHandle = nullptr;
  if (FTargetTable != nullptr) FTargetTable->FJoinRowTokens = nullptr;
  FBoundSides.clear();
  FBoundValues.clear();
  FScanTokensGenerated = false;
  if (FTargetTable != nullptr && FTargetTable->FJoinHash == FJoinHash.get())
    FTargetTable->FJoinHash = nullptr;
  // The next execution may find the rows unchanged (TJoinHash::HoldsRowsOf).
  if (FJoinHash != nullptr) FKeptHash = std::move(FJoinHash);
  FHashCandidate.reset();
  FJoinHashDecided = false;
  FFilterPlanWritten = false;
  FProbes = 0;
  FHashAfterProbes = 0;
}

void TJoin::AddJoinTokens(TJoinType JoinType, TExpToken* NextJoinToken) {
  if (NextJoinToken == nullptr) return;
  FJoinType = JoinType;
  FSourceTable->FDataQuery->AppendCondition(FJoinTokens, NextJoinToken);
}

bool TJoin::DependsUpon(const TSourceTable* ParentTable) const {
  std::vector<TExpToken*> work;
  if (FJoinTokens != nullptr) work.push_back(FJoinTokens);
  while (!work.empty()) {
    TExpToken* node = work.back();
    work.pop_back();
    if (IsComparison(node)) {
      if (FirstFieldTable(node->LeftExpToken.get()) == ParentTable ||
          FirstFieldTable(node->RightExpToken.get()) == ParentTable)
        return true;
    } else if (IsAndOr(node) || (node->TokenType == etUNARY && node->TokenOperator == eoNOT)) {
      if (node->LeftExpToken != nullptr) work.push_back(node->LeftExpToken.get());
      if (node->RightExpToken != nullptr) work.push_back(node->RightExpToken.get());
    }
  }
  for (const auto& join : FTargetTable->FJoins)
    if (join->DependsUpon(ParentTable)) return true;
  return false;
}

// ---- Reduction ----

void TJoin::MoveToWhere(TExpToken* node) {
  TDataQuery& query = *FSourceTable->FDataQuery;
  node->UpperExpToken = nullptr;
  query.AppendCondition(query.FWhereExpressionTokens, node);
  query.FShape.HasWhereExpression = true;
}

void TJoin::MoveToScan(TExpToken* node) {
  node->UpperExpToken = nullptr;
  FTargetTable->AddJoinScanTokens(node);
}

TOptimizeLevel TJoin::FilterCopyLevel(TExpToken* node) {
  TDataQuery& query = *FSourceTable->FDataQuery;
  if (SourceFilterLocaleDiffers(*FTargetTable->FDataCursor, node, query.FLocaleID))
    return olNone;
  TExpToken* copy = BuildNextJoinFilter(node, reinterpret_cast<intptr_t>(&query),
                                        &TDataQuery::ReadSourceField, query.FLocaleID);
  TScopeGuard free_copy([&] { FreeExpression(copy); });
  return SourceFilterLevel(*FTargetTable->FDataCursor, copy, query.FLocaleID);
}

// Answers true when the node left the condition. A single-table condition
// of an INNER join belongs to the WHERE; one of a LEFT OUTER join may only
// leave for the target's scan condition, and only when it is the whole
// condition and no index serves it.
bool TJoin::ReduceNode(TExpToken* node, bool underOr) {
  TDataQuery& query = *FSourceTable->FDataQuery;
  bool many = false;
  const std::string names = query.GetReferencedAliases(node, many);
  const bool pair = names.find(';') != std::string::npos;
  const bool isNot = node->TokenType == etUNARY && node->TokenOperator == eoNOT;
  const bool isOr = node->TokenType == etBINARY && node->TokenOperator == eoOR;
  const bool isAnd = node->TokenType == etBINARY && node->TokenOperator == eoAND;
  const bool isPredicate = node->TokenType == etEXTBINARY || node->TokenType == etFUNC;
  const bool topLevel = node == FJoinTokens;

  auto singleTable = [&](bool needsTopLevel) {
    if (FJoinType == jtInner) {
      if (underOr) return false;
      MoveToWhere(node);
      return true;
    }
    if (FJoinType == jtLeftOuter) {
      if (underOr || (needsTopLevel && !topLevel)) return false;
      if (FilterCopyLevel(node) != olNone) return false;
      MoveToScan(node);
      return true;
    }
    return false;
  };

  if ((isNot || IsComparison(node) || isPredicate || isOr) && many) {
    MoveToScan(node);
    return true;
  }
  if (IsComparison(node)) {
    const bool leftField = ExpressionContainsField(node->LeftExpToken.get());
    const bool rightField = ExpressionContainsField(node->RightExpToken.get());
    if (leftField && rightField) return false;
    if (!leftField && !rightField) return false;
    if (!leftField) MirrorComparison(node);
    return singleTable(/*needsTopLevel=*/true);
  }
  if (isPredicate) return singleTable(/*needsTopLevel=*/true);
  if (isNot && !pair) {
    if (FJoinType == jtNone) {
      // An operand that left belongs to its new place.
      if (node->LeftExpToken != nullptr && ReduceNode(node->LeftExpToken.get(), underOr))
        (void)node->LeftExpToken.release();
      return false;
    }
    return singleTable(/*needsTopLevel=*/true);
  }
  if (isAnd || isOr) {
    const bool joinInside = query.ContainsJoinComparison(node->LeftExpToken.get()) ||
                            query.ContainsJoinComparison(node->RightExpToken.get());
    if (!joinInside && FJoinType != jtNone) return singleTable(/*needsTopLevel=*/false);
    const bool childUnderOr = underOr || isOr;
    const bool leftGone = ReduceNode(node->LeftExpToken.get(), childUnderOr);
    const bool rightGone = ReduceNode(node->RightExpToken.get(), childUnderOr);
    // An operand that left belongs to its new place.
    if (leftGone) (void)node->LeftExpToken.release();
    if (rightGone) (void)node->RightExpToken.release();
    if (leftGone && rightGone) {
      DeleteNodeOnly(node);
      return true;
    }
    if (leftGone || rightGone) {
      // The remaining operand takes the node's place.
      TExpToken* rest = (leftGone ? node->RightExpToken : node->LeftExpToken).release();
      TExpToken* parent = node->UpperExpToken;
      if (parent == nullptr || node == FJoinTokens) {
        FJoinTokens = rest;
      } else if (parent->LeftExpToken.get() == node) {
        (void)parent->LeftExpToken.release();
        parent->LeftExpToken.reset(rest);
      } else if (parent->RightExpToken.get() == node) {
        (void)parent->RightExpToken.release();
        parent->RightExpToken.reset(rest);
      }
      rest->UpperExpToken = parent;
      DeleteNodeOnly(node);
    }
    return false;
  }
  return false;
}

void TJoin::ReduceJoinExpression() {
  if (FJoinTokens == nullptr) return;
  FJoinTokens->UpperExpToken = nullptr;
  if (ReduceNode(FJoinTokens, /*underOr=*/false)) FJoinTokens = nullptr;
}

// ---- The filter copy ----

TExpToken* TJoin::BoundConstant(TExpToken* side, TExpToken* reference, intptr_t ClientData,
                                pEvaluateFieldCallback FieldCallback, int32_t LocaleID,
                                bool rebound) {
  TExpToken* constant = EvaluateToConstant(*reference, side, nullptr, ClientData, FieldCallback,
                                           static_cast<uint32_t>(LocaleID));
  if (rebound) {
    constant->ParamExpToken = side;
    FBoundSides.push_back(side);
  }
  return constant;
}

TExpToken* TJoin::BuildNextJoinFilter(TExpToken* NextToken, intptr_t ClientData,
                                      pEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  if (NextToken == nullptr) return nullptr;
  auto copyNode = [](const TExpToken* node) {
    auto* copy = new TExpToken;
    copy->Copy(*node);
    copy->UpperExpToken = nullptr;
    return copy;
  };
  // A copy of node whose operands Fill builds: a constant that cannot be
  // folded, or a sub-condition that cannot be prepared, raises, and the
  // copy goes with what it holds so far.
  auto copyWith = [&](const TExpToken* node, auto&& Fill) {
    TExpToken* copy = copyNode(node);
    TScopeGuard drop([&] { FreeExpression(copy); });
    Fill(*copy);
    drop.Dismiss();
    return copy;
  };
  auto recurse = [&](TExpToken* node) {
    return BuildNextJoinFilter(node, ClientData, FieldCallback, LocaleID);
  };
  auto bindBoth = [&](TExpToken* node) {
    return copyWith(node, [&](TExpToken& copy) {
      copy.LeftExpToken.reset(BoundConstant(node->LeftExpToken.get(), node->LeftExpToken.get(),
                                            ClientData, FieldCallback, LocaleID));
      copy.RightExpToken.reset(BoundConstant(node->RightExpToken.get(), node->RightExpToken.get(),
                                             ClientData, FieldCallback, LocaleID));
    });
  };

  if (NextToken->TokenType == etUNARY && NextToken->LeftExpToken != nullptr &&
      ExpressionContainsField(NextToken->LeftExpToken.get())) {
    return copyWith(NextToken, [&](TExpToken& copy) {
      copy.LeftExpToken.reset(recurse(NextToken->LeftExpToken.get()));
    });
  }
  if (NextToken->TokenType == etBINARY && !IsComparison(NextToken)) {
    return copyWith(NextToken, [&](TExpToken& copy) {
      copy.LeftExpToken.reset(recurse(NextToken->LeftExpToken.get()));
      copy.RightExpToken.reset(recurse(NextToken->RightExpToken.get()));
    });
  }
  if (IsComparison(NextToken)) {
    TExpToken* left = NextToken->LeftExpToken.get();
    TExpToken* right = NextToken->RightExpToken.get();
    TSourceTable* leftTable = FirstFieldTable(left);
    TSourceTable* rightTable = FirstFieldTable(right);
    if (leftTable != nullptr && rightTable != nullptr && leftTable != rightTable) {
      if (rightTable != FTargetTable && leftTable != FTargetTable) return bindBoth(NextToken);
      // The target's side goes left, the outer side becomes a constant
      // bound to it.
      TExpToken* targetSide = rightTable == FTargetTable ? right : left;
      TExpToken* outerSide = rightTable == FTargetTable ? left : right;
      return copyWith(NextToken, [&](TExpToken& copy) {
        if (rightTable == FTargetTable) MirrorComparisonOperator(&copy);
        copy.LeftExpToken.reset(CopyExpression(targetSide));
        copy.RightExpToken.reset(
            BoundConstant(outerSide, targetSide, ClientData, FieldCallback, LocaleID));
        const bool sameCase = IsCaseFunctionOfField(left) && IsCaseFunctionOfField(right) &&
                              left->TokenOperator == right->TokenOperator;
        if (sameCase) copy.CaseInsensitive = true;
      });
    }
    if (leftTable != nullptr && rightTable != nullptr) {
      if (leftTable != FTargetTable) return bindBoth(NextToken);
    } else if (leftTable != nullptr || rightTable != nullptr) {
      if (leftTable == nullptr) MirrorComparison(NextToken);
      if (FirstFieldTable(NextToken->LeftExpToken.get()) != FTargetTable)
        return bindBoth(NextToken);
    }
  }
  if (NextToken->TokenType == etEXTBINARY && NextToken->GetArgument(0) != nullptr) {
    TSourceTable* first = FirstFieldTable(NextToken->GetArgument(0));
    if (first != nullptr && first != FTargetTable) {
      return copyWith(NextToken, [&](TExpToken& copy) {
        for (int32_t i = 0; i < NextToken->ArgumentCount(); ++i) {
          TExpToken* argument = NextToken->GetArgument(i);
          if (argument == nullptr) continue;
          copy.SetArgument(i, BoundConstant(argument, argument, ClientData, FieldCallback,
                                            LocaleID, ExpressionContainsField(argument)));
        }
      });
    }
  }
  return PrepareFilterExpression(NextToken, ClientData, FieldCallback,
                                 static_cast<uint32_t>(LocaleID), /*caseInsensitive=*/false,
                                 /*noPartialCompare=*/true);
}

// ---- Execution ----

void TJoin::BuildJoinFilter() {
  TDataQuery& query = *FSourceTable->FDataQuery;
  TDataCursor& cursor = *FTargetTable->FDataCursor;
  const intptr_t client = reinterpret_cast<intptr_t>(&query);
  if (FJoinFilterHandle != nullptr) {
    // The same outer values bind the same constants: the filter's view
    // stands (the cursor keeps it up to date through changes).
    if (!NoteBoundValues()) return;
    // The target is read from its first row next (InitializeJoin).
    ResetSourceFilterToBegin(cursor, FJoinFilterHandle, client, &TDataQuery::ReadSourceField,
                             query.FLocaleID);
    FTargetTable->FAtBeginOfView = true;
    return;
  }
  if (SourceFilterLocaleDiffers(cursor, FJoinTokens, query.FLocaleID)) {
    // No filter: the target is read whole for each outer row and every row
    // checked against the condition as it is read.
    FTargetTable->FJoinRowTokens = FJoinTokens;
    FTargetTable->FAtBeginOfView = false;
    if (!FFilterPlanWritten) WriteJoinFilterPlan(TSourceFilterFacts{});
    FFilterPlanWritten = true;
    return;
  }
  FBoundSides.clear();
  FBoundValues.clear();
  TExpToken* copy =
      BuildNextJoinFilter(FJoinTokens, client, &TDataQuery::ReadSourceField, query.FLocaleID);
  TSourceFilterFacts facts;
  FJoinFilterHandle = AddSourceFilter(cursor, copy, /*UseExisting=*/true,
                                      query.Shape().JoinOptimizeCosts, query.FLocaleID, facts);
  if (!FFilterPlanWritten) WriteJoinFilterPlan(facts);
  FFilterPlanWritten = true;
  ActivateSourceFilter(cursor, FJoinFilterHandle);
  NoteBoundValues();
}

void TJoin::WriteJoinFilterPlan(const TSourceFilterFacts& facts) {
  TDataQuery& query = *FSourceTable->FDataQuery;
  if (!query.GeneratePlan()) return;
  if (ExpressionContainsTextSearch(FJoinTokens)) {
    query.AddPlanLine(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) "
        "for any I/O costs");
    query.AddPlanLine("");
  }
  if (ExpressionContainsNot(FJoinTokens)) {
    query.AddPlanLine(
        "NOTE: Using a NOT operator will force an optimized condition to be "
        "partially-optimized due to the need for an additional record scan to remove deleted "
        "records");
    query.AddPlanLine("");
  }
  query.AddPlanLine("The expression:");
  query.AddPlanLine("");
  query.AddPlanLine(ExpressionToText(FJoinTokens));
  query.AddPlanLine("");
  std::string line = facts.Rewritten ? "has been rewritten and is " : "is ";
  line += OptimizeLevelText(facts.Level);
  if (query.Shape().JoinOptimizeCosts)
    line += " and is estimated to cost " + std::to_string(facts.Cost) +
            " bytes per candidate row";
  query.AddPlanLine(line);
  query.AddPlanLine("");
}

bool TJoin::ServeByHash() {
  if (FJoinHash != nullptr) {
    FTargetTable->FJoinHash = FJoinHash.get();
    FJoinHash->Probe();
    return true;
  }
  if (FJoinHashDecided) return false;
  TDataQuery& query = *FSourceTable->FDataQuery;
  TDataCursor& cursor = *FTargetTable->FDataCursor;
  if (FHashCandidate == nullptr) {
    // At the first outer row, before the target's join filter narrows it.
    FHashCandidate = TJoinHash::Plan(*this);
    if (FHashCandidate == nullptr) {
      FJoinHashDecided = true;
      return false;
    }
    // An index answers each outer row without reading the target whole,
    // but re-binding its filter costs a walk of the target's view bitmap
    // and its keys per outer row: the hash takes over once the outer rows
    // met make one read of the target the smaller cost.
    FTargetViewRows = cursor.RecordCount();
    FHashAfterProbes = FilterCopyLevel(FJoinTokens) == olNone
                           ? 0
                           : std::max<int64_t>(kHashAfterIndexedProbes,
                                               cursor.RecordCount() / kIndexedProbesPerRowRead);
  }
  if (++FProbes <= FHashAfterProbes) return false;
  FJoinHashDecided = true;
  if (FHashAfterProbes > 0 && !HashPaysForOuterRowsLeft()) {
    FHashCandidate.reset();
    return false;
  }
  std::unique_ptr<TJoinHash> hash = std::move(FHashCandidate);
  // The hash reads the target's own view, without the join's filter.
  const bool filtered = FJoinFilterHandle != nullptr;
  if (filtered) {
    DropSourceFilter(cursor, FJoinFilterHandle);
    FJoinFilterHandle = nullptr;
    FBoundSides.clear();
    FBoundValues.clear();
  }
  if (!BuildOrTakeKept(hash)) {
    // Over the budget: the filter per outer row stays (put back when it
    // was in place, without its plan lines again).
    if (filtered) FFilterPlanWritten = true;
    return false;
  }
  FJoinHash = std::move(hash);
  if (query.GeneratePlan()) {
    if (!filtered) {
      // The filter's own facts, as the plan would show them without the
      // hash.
      TSourceFilterFacts facts;
      if (!SourceFilterLocaleDiffers(cursor, FJoinTokens, query.FLocaleID)) {
        const intptr_t client = reinterpret_cast<intptr_t>(&query);
        TExpToken* copy = BuildNextJoinFilter(FJoinTokens, client, &TDataQuery::ReadSourceField,
                                              query.FLocaleID);
        FBoundSides.clear();
        TFilter* probe = AddSourceFilter(cursor, copy, /*UseExisting=*/true,
                                         query.Shape().JoinOptimizeCosts, query.FLocaleID, facts);
        DropSourceFilter(cursor, probe);
      }
      WriteJoinFilterPlan(facts);
    }
    std::string line = filtered ? "After " + std::to_string(FHashAfterProbes) +
                                      " outer rows the expression above"
                                : "and";
    line += " will be matched through a temporary hash of the " +
            std::to_string(FJoinHash->RowCount()) + " candidate rows in the " +
            FTargetTable->FTableName + " table (" + FTargetTable->FAliasName +
            "), built once on " + std::to_string(FJoinHash->KeyCount()) +
            " distinct values of its equality conditions";
    query.AddPlanLine(line);
    query.AddPlanLine("");
  }
  FTargetTable->FJoinHash = FJoinHash.get();
  FJoinHash->Probe();
  return true;
}

void TJoin::ServeByRowCopies() {
  if (!FJoinHashDecided) {
    FJoinHashDecided = true;
    std::unique_ptr<TJoinHash> copies = TJoinHash::PlanRowCopies(*this);
    // Over the budget the target is read and checked per outer row as
    // before.
    if (copies != nullptr && BuildOrTakeKept(copies)) FJoinHash = std::move(copies);
  }
  if (FJoinHash == nullptr) return;
  FTargetTable->FJoinHash = FJoinHash.get();
  FJoinHash->Probe();
}

bool TJoin::BuildOrTakeKept(std::unique_ptr<TJoinHash>& hash) {
  std::unique_ptr<TJoinHash> kept = std::move(FKeptHash);
  if (kept != nullptr && kept->HoldsRowsOf(*hash)) {
    hash = std::move(kept);
    return true;
  }
  kept.reset();  // before the build, not beside it
  return hash->Build();
}

bool TJoin::HashPaysForOuterRowsLeft() const {
  // Only the driving table's view tells how many outer rows are to come;
  // below it every owner row repeats per row above.
  if (FSourceTable->FJoinOrder != 1) return true;
  TDataCursor& owner = *FSourceTable->FDataCursor;
  const int64_t outerRows =
      owner.FiltersInEffect() ? owner.FilterRecordCount() : owner.TotalRecordCount();
  const int64_t left = std::max<int64_t>(outerRows - FProbes + 1, 0);
  // The target's view is narrowed by the join's filter now: the view as
  // it stood before that filter is what the hash would read.
  return left * kRowReadsPerIndexedProbe >= FTargetViewRows;
}

bool TJoin::NoteBoundValues() {
  TDataQuery& query = *FSourceTable->FDataQuery;
  FBoundValues.resize(FBoundSides.size());
  bool changed = FBoundSides.empty();
  for (size_t n = 0; n < FBoundSides.size(); ++n) {
    TExpToken& side = *FBoundSides[n];
    EvaluateExpression(&side, nullptr, reinterpret_cast<intptr_t>(&query),
                       &TDataQuery::ReadSourceField, static_cast<uint32_t>(query.FLocaleID));
    // The value as the constant takes it: null flag, type and bytes.
    const size_t size = side.IsNull ? 0 : static_cast<size_t>(std::max(side.DataSize(), 0));
    std::vector<uint8_t>& last = FBoundValues[n];
    const bool same = last.size() == size + 2 && last[0] == side.IsNull &&
                      last[1] == side.DataType &&
                      (size == 0 || std::memcmp(last.data() + 2, side.Value(), size) == 0);
    if (same) continue;
    changed = true;
    last.resize(size + 2);
    last[0] = side.IsNull;
    last[1] = side.DataType;
    if (size > 0) std::memcpy(last.data() + 2, side.Value(), size);
  }
  return changed;
}

void TSourceTable::AddJoinScanTokens(TExpToken* NextJoinToken) {
  FDataQuery->AppendCondition(FJoinScanTokens, NextJoinToken);
}

}  // namespace kormel
