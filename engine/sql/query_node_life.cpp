// A statement node's making and freeing, and the extra tables it makes for
// LASTAUTOINC and IDENT_CURRENT: what a node owns is freed here, in the
// order its parts need, so the files of those parts never call back into
// the code that frees them.
#include <algorithm>

#include "engine/expr/expression_tree.h"
#include "engine/sql/bound_insert.h"
#include "engine/sql/data_query.h"
#include "engine/sql/in_sub_set.h"
#include "engine/sql/kept_where_filter.h"

namespace kormel {

TDataQuery::TDataQuery(TQueryStatement* Owner) : FQueryStatement(Owner) {}

namespace {

template <class T>
void EmptyFromLast(std::vector<T>& list) {
  while (!list.empty()) list.pop_back();
}

}  // namespace

TDataQuery::~TDataQuery() {
  FDdlClauses.TransactionTables.reset();
  // A join drops its filter from its target's cursor: every join goes
  // before any source table does.
  for (auto& table : FClauses.SourceTables) table->FJoins.clear();
  EmptyFromLast(FClauses.SourceTables);
  EmptyFromLast(FExtraTables);
  EmptyFromLast(FClauses.JoinExpressions);
  FreeResultTable();
  // Hidden aggregate columns not yet moved into the result fields are the
  // node's own.
  for (TResultField* hidden : FClauses.HiddenResultFields) {
    const bool listed = std::any_of(FClauses.ResultFields.begin(), FClauses.ResultFields.end(),
                                    [&](const auto& field) { return field.get() == hidden; });
    if (!listed) delete hidden;
  }
  FClauses.HiddenResultFields.clear();
  EmptyFromLast(FClauses.ResultFields);
  EmptyFromLast(FUpdateClauses.Fields);
  EmptyFromLast(FUpdateClauses.Values);
  EmptyFromLast(FDdlClauses.CreateFields);
  EmptyFromLast(FDdlClauses.CreateIndexes);
  FDdlClauses.CreateTextIndex.reset();
  EmptyFromLast(FTableDefinitions.FieldDefinitions);
  FTableDefinitions.FieldCount = 0;
  for (auto& index : FTableDefinitions.IndexDefinitions) index.reset();
  EmptyFromLast(FClauses.OrderByFields);
  EmptyFromLast(FClauses.GroupByFields);
  FreeExpression(FWhereExpressionTokens);
  FreeExpression(FHavingExpressionTokens);
  FreeExpression(FScanExpressionTokens);
  FRun.Reset();
  EmptyFromLast(FSubQueries);
  EmptyFromLast(FMergeQueries);
}

TExpSourceTableClient* TDataQuery::AddExtraTable(const std::string& tableName) {
  FExtraTables.push_back(std::make_unique<TSourceTable>(this));
  FExtraTables.back()->SetTableName(tableName);
  return FExtraTables.back().get();
}

}  // namespace kormel
