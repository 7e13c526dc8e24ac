// The producer of GROUP BY rows: each row that passes is folded into the
// row of its group, then the aggregates are finished, running sums added
// up and HAVING applied over the stored groups.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/index_definition.h"
#include "engine/lib/byte_equality.h"
#include "engine/sql/data_query.h"
#include "engine/sql/select_producer_steps.h"
#include "engine/sql/select_rows.h"

namespace kormel {

namespace {

// Without BLOBs the groups are folded in memory, in the order they are
// met, and stored once complete: the rows (and their record IDs, in
// that order) are those of folding each row into its stored group row
// by ExactFind and ModifyRecord, without a rewrite per source row.
// Groups are told apart by their "GroupBy" key, as ExactFind does.
// Rows of one group tend to come together (read in an order the
// grouping follows): the last group's key is tried first.
// A row whose grouping columns hold the last group's very bytes is of
// that group without building its key (rows of one group whose bytes
// differ, as texts of another case, meet through the key).
void FoldGroupsInMemory(TDataQuery& query, TProducerProgress& progress, uint8_t* row) {
  TDataCursor& result = *query.FResultTable;
  std::vector<std::pair<size_t, size_t>> columns;  // offset, length
  const TIndexDefinition& grouping = result.GetIndexDefinition(1);
  for (uint8_t k = 0; k < grouping.KeyFieldCount; ++k) {
    const uint16_t number = grouping.KeyFields[k];
    if (number == 0 || number > result.FieldCount()) {
      columns.clear();
      break;
    }
    const TFieldDefinition& column = *result.GetFieldDefinition(number);
    columns.emplace_back(column.Offset, size_t{column.DataSize} + 1u);
  }
  auto sameColumns = [&](const uint8_t* a, const uint8_t* b) {
    for (const auto& [offset, length] : columns)
      if (!SameShortBytes(a + offset, b + offset, length)) return false;
    return !columns.empty();
  };
  std::unordered_map<std::string, size_t> known;
  std::vector<std::vector<uint8_t>> groups;
  TKeyBuffer key{};
  std::string last;
  size_t lastGroup = 0;
  TRowLoop loop(query, progress);
  int32_t counted = 0;
  while (loop.Next(row, counted)) {
    ++counted;
    if (!groups.empty() && sameColumns(row, groups[lastGroup].data())) {
      query.MergeGroupRow(row, groups[lastGroup].data());
      loop.Advance();
      continue;
    }
    result.GetKeyValues(row, key.data());
    const auto* bytes = reinterpret_cast<const char*>(key.data());
    const size_t size = result.KeySize();
    if (groups.empty() || last.size() != size || std::memcmp(last.data(), bytes, size) != 0) {
      last.assign(bytes, size);
      const auto [at, added] = known.try_emplace(last, groups.size());
      if (added) {
        groups.emplace_back(row, row + result.RecordSize());
        lastGroup = at->second;
        loop.Advance();
        continue;
      }
      lastGroup = at->second;
    }
    query.MergeGroupRow(row, groups[lastGroup].data());
    loop.Advance();
  }
  TViewRefresh view(result);
  for (std::vector<uint8_t>& stored : groups) view.Append(stored.data());
  view.Now();
}

}  // namespace

bool TDataQuery::ProduceGroupedRows() {
  TDataCursor& result = *FResultTable;
  TRowBuffers buffers(result);
  TProducerProgress progress(*this);
  uint8_t* row = buffers.row.data();
  uint8_t* group = buffers.other.data();
  if (result.IndexPos() != 1) result.SetIndexPosition(1);
  if (result.BlobFieldCount() == 0) {
    FoldGroupsInMemory(*this, progress, row);
  } else {
    TRowLoop loop(*this, progress);
    int32_t counted = 0;
    while (loop.Next(row, counted)) {
      ++counted;
      if (result.ExactFind(row, nullptr)) {
        result.GetCurrentRecord(group, /*LockIt=*/true);
        MergeGroupRow(row, group);
        result.ModifyRecord(group,
                            {.UnlockIt = true, .RefreshFilter = true, .SkipKeyChecks = true});
        result.FreeAllBlobs(true);
      } else {
        AppendRow(result, row);
      }
      loop.Advance();
    }
  }
  if (progress.Aborted()) return false;
  const bool aggregateExpressions =
      std::any_of(Clauses().ResultFields.begin(), Clauses().ResultFields.end(),
                  [](const auto& f) { return f->FIsAggregateExpression; });
  if (aggregateExpressions || FShape.HasRunSums || FShape.HasAvgs || FShape.HasStdDevs ||
      FShape.HavingResult) {
    if (FShape.HasRunSums) {
      std::vector<uint8_t> running(result.RecordSize(), 0);
      result.SetIndexPosition(0);
      result.SetToBegin();
      bool first = true;
      while (result.GetNextRecord(group) == 0) {
        result.GetCurrentRecord(group, /*LockIt=*/true);
        if (first)
          CopyRunningSums(group, running.data());
        else
          AddRunningSums(running.data(), group);
        first = false;
        result.ModifyRecord(group,
                            {.UnlockIt = true, .RefreshFilter = true, .SkipKeyChecks = true});
      }
    }
    if (aggregateExpressions || FShape.HasAvgs || FShape.HasStdDevs || FShape.HavingResult) {
      const bool finish = aggregateExpressions || FShape.HasAvgs || FShape.HasStdDevs;
      RewriteResultRows(
          result, group,
          [&](uint8_t* row) {
            if (finish) {
              FinishAggregates(row);
              EvaluateAggregateExpressions(row);
            }
            return EvaluateHaving(row);
          },
          [&](uint8_t* row) {
            if (!finish) return false;
            FinishAggregates(row);
            EvaluateAggregateExpressions(row);
            return true;
          });
    }
  }
  if (FMergeQueries.empty()) TrimToTop(result, FTopRows, group);
  progress.Finish();
  return true;
}


}  // namespace kormel
