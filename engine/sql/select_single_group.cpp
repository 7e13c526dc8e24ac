// The producer of a grouped SELECT without GROUP BY: one row folding every
// row that passes, read straight from an index or the record count where
// the one column is MIN, MAX or COUNT(*) of the master table.
#include <cstdint>
#include <cstring>

#include "engine/lib/cleanup_guard.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/select_producer_steps.h"
#include "engine/sql/select_rows.h"

namespace kormel {

// Builds the one result row in a scratch accumulator and appends it once at the end. A plan marked
// as a simple function result fills the accumulator from the master cursor's record count or from
// one end of an index. Otherwise the row loop supplies result rows that are folded together. Both
// paths share the stored flag, which tells the common tail whether anything reached the
// accumulator.
bool TDataQuery::ProduceSingleGroupedRow() {
  TDataCursor& result = *FResultTable;
  TRowBuffers buffers(result);
  uint8_t* accumulator = buffers.other.data();
  result.InitRecord(accumulator);
  TProducerProgress progress(*this);
  bool stored = false;
  if (Plan().SimpleFunctionResult()) {
    TSourceTable& master = *MasterSourceTable();
    TDataCursor& cursor = *master.FDataCursor;
    const TResultField& field = *Clauses().ResultFields.front();
    const TFieldDefinition& column = *result.GetFieldDefinition(field.FResultNum);
    if (field.FCalculationType == rcCount) {
      uint8_t value[4];
      PutLE32(value, static_cast<uint32_t>(cursor.RecordCount()));
      SetColumnValue(column, accumulator, value);
      stored = true;
    } else {
      const uint8_t previous = cursor.IndexPos();
      // The guard puts the cursor's previous index back on leaving this branch, including when a
      // read throws.
      TScopeGuard restore([&] { cursor.SetIndexPosition(previous); });
      cursor.SetIndexPosition(Plan().SimpleFunctionIndexPos());
      const bool descending = cursor.GetIndexDefinition(Plan().SimpleFunctionIndexPos())
                                  .KeyDescendingFields[0] != 0;
      // MIN on an ascending key walks forward from the first record; on a descending key the
      // smallest value lies last, so it walks backward. MAX is the mirror image.
      const bool forward = (field.FCalculationType == rcMin) != descending;
      TExpToken* input = field.FExpressionTokens->GetArgument(0);
      for (bool more = forward ? master.FirstRecord() : master.LastRecord(); more;
           more = forward ? master.NextRecord() : master.PriorRecord()) {
        ReadSourceField(reinterpret_cast<intptr_t>(this), nullptr, input);
        // Aggregates ignore NULL, so the walk goes on to the first value that is not. If every
        // value is NULL, stored stays false.
        if (input->IsNull) continue;
        FillResultRow(accumulator);
        stored = true;
        break;
      }
    }
  } else {
    TRowLoop loop(*this, progress);
    int32_t counted = 0;
    uint8_t* row = buffers.row.data();
    while (loop.Next(row, counted)) {
      // The first row is copied whole, so MergeGroupRow only ever folds into a real row.
      if (!stored)
        std::memcpy(accumulator, row, result.RecordSize());
      else
        MergeGroupRow(row, accumulator);
      stored = true;
      ++counted;
      loop.Advance();
    }
  }
  if (progress.Aborted()) return false;
  // Without any input there is still one row: COUNT columns get 0, the others stay as InitRecord
  // leaves them.
  if (!stored) {
    result.InitRecord(accumulator);
    for (const auto& f : Clauses().ResultFields)
      if (f->FCalculationType == rcCount) {
        const uint8_t zero[4] = {};
        SetColumnValue(*result.GetFieldDefinition(f->FResultNum), accumulator, zero);
      }
  }
  if (FShape.HasAvgs || FShape.HasStdDevs) FinishAggregates(accumulator);
  EvaluateAggregateExpressions(accumulator);
  AppendRow(result, accumulator);
  progress.Finish();
  return true;
}

}  // namespace kormel
