// The plan sections a SELECT's execution writes itself: how the result set
// is generated (live or canned, grouping, ordering, merging), the scan
// expression and the join's cost setting.
#include "engine/expr/expression_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

namespace {

// Longest index name a plan line shows.
constexpr size_t kMaxPlanIndexName = 110;

}  // namespace

// Chooses the wording from the plan's OrderByIndexPos: kPhysicalOrder means no index, 0 means the
// primary index, and any other value is looked up as a secondary index. With no master table or no
// open cursor the line is still produced, just with empty names. WriteResultSetGeneration uses it
// for live results and for canned ones ordered by an existing index.
std::string TDataQuery::OrderIndexPlanLine() const {
  TSourceTable* master = MasterSourceTable();
  TDataCursor* cursor = master != nullptr ? master->FDataCursor.get() : nullptr;
  const std::string table = cursor != nullptr ? cursor->TableName() : std::string();
  if (Plan().OrderByIndexPos() == kPhysicalOrder)
    return "Result set will be in physical record order for the table " + table;
  if (Plan().OrderByIndexPos() == 0)
    return "Result set will be ordered by the primary index for the table " + table;
  std::string index =
      cursor != nullptr ? cursor->GetIndexDefinition(Plan().OrderByIndexPos()).IndexName
                        : std::string();
  // The name is held in a local string so it can be cut here. A 130-character name keeps its first
  // 110 characters, while one of exactly 110 is left whole.
  if (index.size() > kMaxPlanIndexName) index.resize(kMaxPlanIndexName);
  return "Result set will be ordered by the secondary index " + index + " for the table " + table;
}

// Adds its lines in a fixed sequence: live or canned, kind of rows, ordering, then merging. A live
// result returns early, so the sections below apply to canned results alone. When rows are grouped
// or ordered by a temporary index, FResultTable and its index definitions must already exist,
// because the column names are read from them.
void TDataQuery::WriteResultSetGeneration() {
  if (!GeneratePlan()) return;
  AddPlanLine("Result Set Generation");
  AddPlanLine("---------------------");
  AddPlanLine("");
  if (Plan().InPlaceResult()) {
    AddPlanLine("Result set will be live");
    AddPlanLine("");
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine("");
    AddPlanLine(OrderIndexPlanLine());
    AddPlanLine("");
    return;
  }
  AddPlanLine("Result set will be canned");
  AddPlanLine("");
  // Leaves out the single-row case, which has no grouping columns to list. The flag is used again
  // below to decide whether the grouping index also explains the row order.
  const bool grouped = FShape.GroupedResult && !Plan().SingleRowResult();
  if (FShape.GroupedResult && Plan().SingleRowResult()) {
    AddPlanLine("Result set will consist of one grouped row");
    AddPlanLine("");
  } else if (grouped) {
    AddPlanLine("Result set will consist of one or more grouped rows");
    AddPlanLine("");
    AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    AddPlanLine("");
    // Index 1 of the result table holds the grouping columns, whereas index 0 is read further down
    // for ORDER BY. The loop stops at KeyFieldCount or at the end of KeyFields, whichever comes
    // first, so it can't read past the array.
    const TIndexDefinition& grouping = FResultTable->GetIndexDefinition(1);
    for (uint8_t n = 0; n < grouping.KeyFieldCount && n < grouping.KeyFields.size(); ++n)
      AddPlanLine(FResultTable->GetFieldDefinition(grouping.KeyFields[n])->FieldName);
    AddPlanLine("");
    if (FShape.HavingResult) {
      AddPlanLine("The expression:");
      AddPlanLine("");
      AddPlanLine(ExpressionToText(FHavingExpressionTokens));
      AddPlanLine("");
      AddPlanLine(
          "will be applied to each grouped row in the result set after the result set is "
          "generated");
      AddPlanLine("");
    }
  } else if (FShape.DistinctResult) {
    // Reached only for ungrouped results, since both grouped cases are tested earlier in the
    // chain.
    AddPlanLine("Result set will consist of one or more distinct rows");
    AddPlanLine("");
    AddPlanLine(
        "Duplicate result set rows will be removed using a temporary index on all of the "
        "result set columns");
    AddPlanLine("");
  } else {
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine("");
  }
  // At most one ordering is reported. An existing index wins over a temporary ORDER BY index, and
  // the grouping index is named only when neither applies.
  if (Plan().OrderByExistingIndex()) {
    AddPlanLine(OrderIndexPlanLine());
    AddPlanLine("");
  } else if (FShape.OrderedResult) {
    AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                (FShape.OrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") +
                " temporary index:");
    AddPlanLine("");
    const TIndexDefinition& order = FResultTable->GetIndexDefinition(0);
    for (uint8_t n = 0; n < order.KeyFieldCount && n < order.KeyFields.size(); ++n) {
      const uint16_t field = order.KeyFields[n];
      // Record ID and record hash keys are not listed as columns. With keys {3, kRecordIDFieldNum}
      // and descending flags {1, 0}, the plan shows one line: the name of field 3 followed by
      // DESC. Skipping keeps n in step with both arrays.
      if (field == kRecordIDFieldNum || field == kRecordHashFieldNum) continue;
      AddPlanLine(FResultTable->GetFieldDefinition(field)->FieldName +
                  (order.KeyDescendingFields[n] != 0 ? " DESC" : " ASC"));
    }
    AddPlanLine("");
  } else if (grouped) {
    AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    AddPlanLine("");
  }
  // Independent of the ordering chain above, so this can follow any canned result.
  if (!FMergeQueries.empty()) {
    AddPlanLine(
        "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
        "operations, and any distinct merging will use a temporary index");
    AddPlanLine("");
  }
}

// Writes nothing, not even the heading, unless a plan was requested and the plan has scan
// expressions. The condition text is rebuilt from the stored tokens, as is done for HAVING.
void TDataQuery::WriteScanExpressionSection() {
  if (!GeneratePlan() || !Plan().HasScanExpressions()) return;
  AddPlanLine("Scan Expression Execution");
  AddPlanLine("-------------------------");
  AddPlanLine("");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpressionToText(FScanExpressionTokens));
  AddPlanLine("");
  AddPlanLine(
      "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the "
      "result set is generated");
  AddPlanLine("");
}

// Reports the join's cost setting without changing it, and is skipped for queries with no join.
// Each branch pairs the current state with the way to switch to the opposite one.
void TDataQuery::WriteJoinExecutionSection() {
  if (!GeneratePlan() || !FShape.JoinedResult) return;
  AddPlanLine("Join Execution");
  AddPlanLine("--------------");
  AddPlanLine("");
  if (FShape.JoinOptimizeCosts) {
    AddPlanLine("Costs ARE being taken into account when executing this join");
    AddPlanLine(
        "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
        "optimizer to stop considering costs when optimizing this join");
  } else {
    AddPlanLine("Costs ARE NOT being taken into account when executing this join");
    AddPlanLine(
        "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
        "optimizer to consider costs when optimizing this join");
  }
  AddPlanLine("");
}

}  // namespace kormel
