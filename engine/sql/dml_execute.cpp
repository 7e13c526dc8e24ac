// Execution of INSERT, UPDATE and DELETE: the execute walk's steps, the
// values written into target records, and the walks over the joined rows
// that modify or delete target rows.
//
// An INSERT's target view is read by none of its steps, so an append does
// not refresh it: in physical order a refresh is a pass over every record,
// once per row.
//
// Invariants of UPDATE and DELETE: the WHERE runs in both passes (filters
// on the indexes first, then what remains row by row), so only matching
// rows are touched; source tables move in physical order and their filters
// are not refreshed after a post, so a modified row keeps its place and is
// not met again through a changed key. Every exit gives back the edit's
// record lock, the own transaction and the target's change detection.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/dml_commit.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

// A value is copied for conversion into this many bytes: a String value
// reaches a non-BLOB column with at most 512 characters.
constexpr size_t kValueCopySize = 513;
// A String conversion target needs at least this many bytes.
constexpr size_t kMinConversionBuffer = 256;

// Gives back every BLOB of Record that the statement opened for a target
// column.
void FreeTargetBlobs(TDataCursor& cursor, uint8_t* record,
                     const std::vector<std::unique_ptr<TUpdateField>>& columns) {
  for (const auto& column : columns)
    if (column->FDataType == dtBlob &&
        cursor.ValidBlobHandle(column->FFieldNum, record, /*UsePhysicalFields=*/false))
      cursor.FreeBlob(column->FFieldNum, record, /*UsePhysicalFields=*/false,
                      /*SystemBlob=*/false);
}

}  // namespace

// ---- The execute walk's steps ----

bool TDataQuery::ExecuteDataChange() {
  ClearPreviousExecution();
  if (FQueryStatement->ParametersCount() != 0) {
    if (FQueryType != qtDelete) VerifyUpdateValues(/*AllowUnknownTypes=*/true);
    if (FQueryType != qtInsert) {
      VerifyWhereExpression(/*AllowUnknownTypes=*/true);
      VerifyScanExpression(/*AllowUnknownTypes=*/true);
      if (FJoinedResult) VerifyAllJoins(/*AllowUnknownTypes=*/true);
    }
  }
  if (FQueryType == qtInsert && FSubQueries.empty()) {
    ExecuteInsertValues();
    return true;
  }
  DescribeTablesInvolved();
  RefreshExtraTables();
  switch (FQueryType) {
    case qtUpdate:
      return ExecuteUpdate();
    case qtDelete:
      return ExecuteDelete();
    default:
      return ExecuteInsertSelect();
  }
}

// ---- Values ----

void TDataQuery::WriteTargetValue(TDataCursor& Cursor, uint8_t* Record, const TUpdateField& Field,
                                  TUpdateValue& Value, bool Update) {
  const TExpToken& value = *Value.FExpressionTokens;
  const uint16_t number = Field.FFieldNum;
  const bool blob = Field.FDataType == dtBlob;
  if (value.IsNull && !(blob && Update)) {
    Cursor.PutField(number, Record, nullptr, /*WriteToExpressions=*/false, /*BlobEmpty=*/false);
    return;
  }
  if (blob) {
    // Emptied first when updating: an empty BLOB reads as NULL.
    int32_t size = 0;
    Cursor.OpenBlob(number, Record, kBlobOpenForWriting, /*UsePhysicalFields=*/false,
                    /*SystemBlob=*/false, size);
    if (Update) Cursor.TruncateBlob(number, Record, 0, /*UsePhysicalFields=*/false);
    if (value.IsNull) return;
    int32_t bytes = value.DataSize();
    if (value.DataType == dtString)
      bytes = static_cast<int32_t>(
          strnlen(reinterpret_cast<const char*>(value.Value()), static_cast<size_t>(bytes)));
    else if (value.DataType == dtBlob && value.SubType == stMemo)
      bytes = std::max(0, bytes - 1);
    if (bytes > 0)
      Cursor.PutBlob(number, Record, 0, value.Value(), bytes, /*UsePhysicalFields=*/false);
    return;
  }
  // A value of the column's own type that holds every byte the column
  // reads goes in as it is: the work area would only repeat it.
  const size_t valueSize = static_cast<size_t>(std::max(0, value.DataSize()));
  if (value.DataType == Field.FDataType && Field.FDataSize <= std::min(valueSize, kValueCopySize)) {
    Cursor.PutField(number, Record, value.Value(), /*WriteToExpressions=*/false,
                    /*BlobEmpty=*/false);
    return;
  }
  // Most columns convert on the stack; a wider one takes the heap.
  const size_t size = std::max({kValueCopySize, kMinConversionBuffer,
                                static_cast<size_t>(Field.FDataSize) + 1});
  // Only the size bytes are the work area (a wider one is allocated to
  // exactly that): those past the value are cleared, the rest never read.
  std::array<uint8_t, 1024> local;
  std::vector<uint8_t> wide(size > local.size() ? size : 0, 0);
  uint8_t* work = size > local.size() ? wide.data() : local.data();
  const size_t copied = std::min(kValueCopySize, valueSize);
  std::memcpy(work, value.Value(), copied);
  std::memset(work + copied, 0, size - copied);
  if (value.DataType == dtString) work[kValueCopySize - 1] = 0;
  if (value.DataType != Field.FDataType &&
      !ConvertValue(value.DataType, static_cast<uint16_t>(copied), value.DataDecimals,
                    Field.FDataType, Field.FDataSize, Field.FDataDecimals, work))
    ExecuteError("Internal error: type mismatch between column " + Field.FFieldName +
                 " and constant value " + Value.FExpressionLiteral +
                 (Update ? " in UPDATE statement" : " in INSERT statement"));
  Cursor.PutField(number, Record, work, /*WriteToExpressions=*/false, /*BlobEmpty=*/false);
}

// ---- INSERT ... VALUES ----

void TDataQuery::ExecuteInsertValues() {
  FRowsAffected = 0;
  TDataCursor& cursor = *TargetSourceTable()->FDataCursor;
  // The record of the last execution serves again; taken out while this
  // one runs, so that a trigger executing the statement anew builds its own.
  std::vector<uint8_t> record = std::move(FInsertRecord);
  record.resize(static_cast<size_t>(cursor.RecordSize));
  TScopeGuard keepRecord([&] { FInsertRecord = std::move(record); });
  cursor.InitRecord(record.data());
  TScopeGuard freeBlobs([&] { FreeTargetBlobs(cursor, record.data(), FUpdateFields); });
  for (size_t n = 0; n < FUpdateFields.size(); ++n) {
    EvaluateConstantExpression(FUpdateValues[n]->FExpressionTokens);
    WriteTargetValue(cursor, record.data(), *FUpdateFields[n], *FUpdateValues[n],
                     /*Update=*/false);
  }
  cursor.AppendRecord(record.data(), /*RefreshFilter=*/false, /*SetRecordHash=*/true,
                      /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false, /*CopyRecordNo=*/false);
  freeBlobs.Release();
  FRowsAffected = 1;
}

// ---- INSERT ... SELECT ----

bool TDataQuery::ExecuteInsertSelect() {
  TDataQuery& select = *FSubQueries.front();
  TSourceTable& target = *TargetSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  TDataCursor& result = *select.FResultTable;
  TDmlProgress progress(*this, result.RecordCount());
  TDmlCommits commits(*this, target);
  TScopeGuard rollback([&] { commits.Rollback(); });
  std::vector<uint8_t> row(static_cast<size_t>(result.RecordSize), 0);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize), 0);
  int32_t read = 0;
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    if (!progress.Report(++read)) {
      rollback.Release();
      return false;
    }
    if (TDataCursor::GetRecordStatus(row.data()) != 0) continue;
    cursor.InitRecord(record.data());
    TScopeGuard freeBlobs([&] { FreeTargetBlobs(cursor, record.data(), FUpdateFields); });
    for (size_t n = 0; n < FUpdateFields.size(); ++n) {
      EvaluateOnResultRow(&select, row.data(), FUpdateValues[n]->FExpressionTokens);
      WriteTargetValue(cursor, record.data(), *FUpdateFields[n], *FUpdateValues[n],
                       /*Update=*/false);
    }
    cursor.AppendRecord(record.data(), /*RefreshFilter=*/false, /*SetRecordHash=*/true,
                        /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false, /*CopyRecordNo=*/false);
    freeBlobs.Release();
    commits.RowChanged();
  }
  commits.Finish();
  rollback.Dismiss();
  progress.Finish();
  return true;
}

// ---- UPDATE and DELETE ----

void TDataQuery::ApplyDataChangeConditions() {
  if (FWhereExpressionTokens != nullptr) {
    WriteWhereHeader();
    ApplyWhereConditions(/*OptimizedPass=*/true);
  }
  if (FJoinedResult) OptimizeJoinOrder();
  if (FWhereExpressionTokens != nullptr) ApplyWhereConditions(/*OptimizedPass=*/false);
  WriteScanExpressionSection();
}

namespace {

// Counts the distinct target records the walk meets, for progress.
class TTargetRecordsMet {
 public:
  int32_t Meet(const TSourceTable& target) {
    const int32_t number = TDataCursor::GetRecordNo(target.FCurRecordBuffer.data());
    if (number != last_) {
      last_ = number;
      ++count_;
    }
    return count_;
  }

 private:
  int32_t last_ = 0;
  int32_t count_ = 0;
};

}  // namespace

bool TDataQuery::ExecuteUpdate() { return ChangeTargetRows(/*Delete=*/false); }
bool TDataQuery::ExecuteDelete() { return ChangeTargetRows(/*Delete=*/true); }

void TDataQuery::ModifyTargetRow(TSourceTable& Target, std::vector<uint8_t>& Edit) {
  TDataCursor& cursor = *Target.FDataCursor;
  std::memcpy(Edit.data(), Target.FCurRecordBuffer.data(), Edit.size());
  cursor.CheckError(cursor.GetCurrentRecord(Edit.data(), /*LockIt=*/true), "");
  TScopeGuard cancel([&] { cursor.CancelRecord(); });
  TScopeGuard freeBlobs([&] { FreeTargetBlobs(cursor, Edit.data(), FUpdateFields); });
  for (size_t n = 0; n < FUpdateFields.size(); ++n) {
    EvaluateOnSourceRow(FUpdateValues[n]->FExpressionTokens);
    WriteTargetValue(cursor, Edit.data(), *FUpdateFields[n], *FUpdateValues[n], /*Update=*/true);
  }
  cursor.ModifyRecord(Edit.data(), /*UnlockIt=*/true, /*RefreshFilter=*/false,
                      /*SkipKeyChecks=*/false);
  cancel.Dismiss();
  freeBlobs.Release();
  // The joined rows still to come with this target row compare against
  // what was written.
  cursor.GetCurrentRecord(Target.FCurRecordBuffer.data(), /*LockIt=*/false);
}

bool TDataQuery::ChangeTargetRows(bool Delete) {
  TSourceTable& target = *TargetSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  ApplyDataChangeConditions();
  TDmlProgress progress(*this, cursor.RecordCount());
  TDmlCommits commits(*this, target);
  // The own transaction keeps every other writer out of the target until
  // its commits, which take the lock bytes of the changed rows first, in
  // runs. Code of the caller's that runs between (the progress callback,
  // triggers, the error callback) sees every changed row locked.
  const TDataEngine& engine = *GetDataEngine();
  const bool deferLocks =
      commits.Own() && (cursor.SuppressTriggers ||
                        (!engine.HasTriggerCallback() && !engine.HasErrorCallback()));
  if (deferLocks) cursor.DeferRecordLockBytes();
  // After the rollback below: the bytes it drops are never taken.
  TUnlockGuard endDeferred([&] {
    if (deferLocks) cursor.EndDeferredRecordLockBytes();
  });
  TScopeGuard rollback([&] { commits.Rollback(); });
  SetTargetChangeDetection(/*Suppress=*/true);
  TScopeGuard detection([&] { SetTargetChangeDetection(/*Suppress=*/false); });
  cursor.ReadsToChange = true;
  TScopeGuard readsToChange([&] { cursor.ReadsToChange = false; });
  std::vector<uint8_t> edit(target.FCurRecordBuffer.size(), 0);
  TTargetRecordsMet met;
  int32_t lastModified = 0;
  for (bool more = FirstJoinedRow(); more;) {
    const int32_t metCount = met.Meet(target);
    // The callback's code finds the changed rows locked, and what it locks
    // itself is locked at once.
    const bool callsBack = deferLocks && progress.Due(metCount);
    if (callsBack) cursor.EndDeferredRecordLockBytes();
    if (!progress.Report(metCount)) {
      rollback.Release();
      detection.Release();
      return false;
    }
    if (callsBack) cursor.DeferRecordLockBytes();
    const int32_t number = TDataCursor::GetRecordNo(target.FCurRecordBuffer.data());
    if (!EvaluateScanExpression() || !EvaluateTempScanExpression() ||
        (!Delete && !FJoinedResult && number == lastModified)) {
      // An UPDATE's navigation may meet a row it just modified again at
      // once.
      more = NextJoinedRow();
      continue;
    }
    if (Delete) {
      cursor.DeleteRecord(target.FCurRecordBuffer.data(), /*RefreshFilter=*/false);
      commits.RowChanged();
      // The driver moves on from the deleted row; an inner target's next
      // row is the next joined row of the same outer row.
      more = &target == MasterSourceTable() ? RefreshJoinedRow() : NextJoinedRow();
      continue;
    }
    ModifyTargetRow(target, edit);
    lastModified = number;
    commits.RowChanged();
    more = NextJoinedRow();
  }
  commits.Finish();
  rollback.Dismiss();
  endDeferred.Release();
  detection.Release();
  progress.Finish();
  return true;
}

}  // namespace kormel
