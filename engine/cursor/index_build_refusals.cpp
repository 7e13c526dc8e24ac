// The refusals of sorted builds of all the indexes of a table, told as the
// record-by-record appends would have met them.

#include <cstdlib>

#include "engine/core/data_table.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

TFirstRefusal BuildIndexesFromRecords(TDataCursor& Cursor, const TIndexBuildPass& Pass) {
  const uint8_t previous = Cursor.IndexPos();
  TScopeGuard back([&] { Cursor.SelectIndexPosition(previous); });
  TFirstRefusal first;
  bool unique = false;
  for (int32_t pos = 0; pos <= Cursor.IndexCount(); ++pos) {
    Cursor.SelectIndexPosition(static_cast<uint8_t>(pos));
    KeepFirstRefusal(Cursor, static_cast<uint8_t>(pos), BuildIndexFromRecords(Cursor, Pass), first,
                     unique);
  }
  return first;
}

void KeepFirstRefusal(TDataCursor& Cursor, uint8_t Pos, const std::vector<TRefusedKey>& Refused,
                      TFirstRefusal& First, bool& FirstUnique) {
  if (Refused.empty()) return;
  // The append checks the unique indexes first, in their order, then
  // makes the keys of all in their order: of the refusals of one record
  // it raises the first unique index's, else the first index's.
  const TRefusedKey& lost = Refused.front();
  const bool is_unique = Cursor.KeyUnique();
  if (First.RecordNumber == 0 || lost.RecordNumber < First.RecordNumber ||
      (lost.RecordNumber == First.RecordNumber && is_unique && !FirstUnique)) {
    First.RecordNumber = lost.RecordNumber;
    First.Index = Pos;
    First.Key = lost;
    FirstUnique = is_unique;
  }
}

void RaiseRefusal(TDataCursor& Cursor, const TFirstRefusal& Refusal) {
  if (Refusal.Key.Code != KORMEL_KEYVIOL)
    throw EKORMELEngineError(Refusal.Key.Code, Refusal.Key.Message);
  // Raised as the append raises it, with its index selected.
  const uint8_t previous = Cursor.IndexPos();
  TScopeGuard back([&] { Cursor.SelectIndexPosition(previous); });
  Cursor.SelectIndexPosition(Refusal.Index);
  TCursorInternals::RaiseKeyViolation(Cursor);
  std::abort();  // the violation always raises
}

}  // namespace kormel
