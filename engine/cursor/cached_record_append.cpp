#include "engine/cursor/cached_record_append.h"

#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

bool TCachedRecordAppend::Usable(TDataCursor& Target) {
  return Target.IsOpen() && Target.Exclusive() && Target.Temporary() && !Target.ReadOnly() &&
         !Target.InTransaction() && !TCursorInternals::CachedUpdates(Target) &&
         Target.DeferIndexKeys() && Target.SuppressTriggers() && Target.BlobFieldCount() == 0 &&
         !TCursorInternals::HasTextFields(Target) && !Target.HasAutoIncFields() &&
         Target.DataTable() != nullptr;
}

TCachedRecordAppend::TCachedRecordAppend(TDataCursor& Target) : target_(Target) {
  // Settles a view left pending, as the append's table lock does.
  Target.WriteLockTable();
}

const uint8_t* TCachedRecordAppend::Append(uint8_t* Record, bool SetRecordHash) {
  TDataCursor& cursor = target_;
  const int32_t number = cursor.NextFreeRecordNumber();
  if (number != cursor.PhysicalRecordsUsed() + 1) {
    // A free slot: its chain and image are the append's to keep.
    Finish();
    cursor.AppendRecord(Record,
                        {.SetRecordHash = SetRecordHash, .SkipKeyChecks = true, .SkipAutoInc = true});
    return nullptr;
  }
  // The steps of the cursor's append for such a record, in its order.
  uint8_t* scratch = cursor.CurrentRecord()->Buffer();
  const auto size = static_cast<size_t>(cursor.RecordSize());
  std::memmove(scratch, Record, size);
  TCursorInternals::PutRecordNo(0, scratch);
  if (TCursorInternals::HasValidityChecks(cursor))
    TCursorInternals::CheckRecordValidity(cursor, scratch);
  cursor.SetRecordID(scratch, false);
  if (SetRecordHash) TDataCursor::PutRecordHash(cursor.CalcRecordHash(scratch), scratch);
  TRecord* slot = nullptr;
  while (!TCursorInternals::TakeFreeRecord(cursor, slot)) {
  }
  // Nothing below fails: the record goes in whole.
  cursor.DataTable()->IncRecordCount();
  cursor.SetRecordID(scratch, true);
  slot->CopyBuffer(scratch);
  cursor.ReturnRecord(slot);
  // Each append stamps the headers: the stamps count the appends.
  cursor.DataTable()->UpdateHeaderStamps({.Data = true, .Index = true});
  stamped_ = true;
  cursor.CurrentRecord()->SetOriginalNumber(number);
  TCursorInternals::SetCurRecordNumber(cursor, number);
  TCursorInternals::PutRecordNo(number, Record);
  // The slot took scratch's bytes whole.
  return scratch;
}

void TCachedRecordAppend::Finish() {
  if (!stamped_) return;
  stamped_ = false;
  target_.FlushBuffers({});
}

}  // namespace kormel
