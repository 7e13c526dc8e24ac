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
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_format.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/deferred_append_keys.h"
#include "engine/cursor/key_paths_ahead.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/md5.h"
#include "engine/sql/bound_insert.h"
#include "engine/sql/data_query.h"
#include "engine/sql/dml_commit.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/stored_columns.h"

namespace kormel {
namespace {

// A String conversion target needs at least this many bytes.
constexpr size_t kMinConversionBuffer = 256;

// Gives back every BLOB of Record that the statement opened for a target
// column.
void FreeTargetBlobs(TDataCursor& cursor, uint8_t* record,
                     const std::vector<std::unique_ptr<TUpdateField>>& columns) {
  for (const auto& column : columns)
    if (column->FDataType == dtBlob &&
        cursor.ValidBlobHandle(column->FFieldNum, record, /*UsePhysicalFields=*/false))
      cursor.FreeBlob(column->FFieldNum, record, {});
}

// A column of an INSERT ... SELECT's rows that goes into the target as it
// is stored: a bare column of the SELECT of the target column's type (and
// size, but for texts) that the target stores as given. Its stored bytes
// give what the evaluation and conversion would write. Per target column:
// the stored copy, or none (From null) for the evaluation and conversion.
std::vector<TStoredColumn> StoredColumns(const std::vector<std::unique_ptr<TUpdateField>>& Fields,
                                         const std::vector<std::unique_ptr<TUpdateValue>>& Values,
                                         TDataCursor& Result, TDataCursor& Target) {
  std::vector<TStoredColumn> columns(Fields.size());
  if (Result.AlteringStructure()) return columns;
  for (size_t n = 0; n < Fields.size() && n < Values.size(); ++n) {
    const TExpToken& value = *Values[n]->FExpressionTokens;
    const uint16_t from = value.FieldNumber;
    const uint16_t to = Fields[n]->FFieldNum;
    if (value.TokenType != etFIELD || from == 0 || from > Result.FieldCount() || to == 0 ||
        to > Target.FieldCount())
      continue;
    const TFieldDefinition* source = Result.GetFieldDefinition(from);
    const TFieldDefinition* target = Target.GetFieldDefinition(to);
    const uint8_t type = target->DataType;
    if (!StoresAsGiven(Target, *target, *Fields[n]) || type != value.DataType ||
        type != source->DataType)
      continue;
    const bool sameSize =
        source->DataSize == target->DataSize && target->DataSize < kValueCopySize;
    if (type != dtString && !sameSize) continue;
    // A stored text ends in its field's last byte at the latest.
    const size_t chars = source->DataSize > 0 ? source->DataSize - 1u : 0u;
    columns[n] = {source, target, StoredTextLimit(chars, *target)};
  }
  return columns;
}

// The target records of the next rows of an INSERT ... SELECT whose every
// column is a stored copy, built kMD5Lanes rows ahead with their record
// hashes worked out side by side and put in place: the hash the append
// would work out over the same bytes. A failing read (or build) ends the
// rows handed out: those before it come first, then the failure passes on,
// where the row by row walk would have met it. The index pages the group's
// keys will go to are asked of memory before its appends (read only: the
// appends find the cache as they would have).
class TTargetRecordsAhead {
 public:
  TTargetRecordsAhead(TDataCursor& Result, TDataCursor& Target,
                      const std::vector<TStoredColumn>& Columns)
      : result_(Result),
        target_(Target),
        columns_(Columns),
        row_(static_cast<size_t>(Result.RecordSize()), 0),
        size_(static_cast<size_t>(Target.RecordSize())),
        records_(kMD5Lanes * size_, 0),
        paths_(Target) {}

  // The next row's record, nullptr after the last; Deleted for a row the
  // SELECT's result holds as deleted (no record is built for it).
  uint8_t* Next(bool& Deleted) {
    if (at_ == count_ && !end_) ReadGroup();
    if (at_ == count_) {
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      return nullptr;
    }
    Deleted = deleted_[at_];
    if (!Deleted && paths_asked_) paths_.NextRecord();
    return records_.data() + at_++ * size_;
  }

 private:
  void ReadGroup() {
    at_ = count_ = 0;
    uint8_t* built[kMD5Lanes];
    size_t n = 0;
    while (count_ < kMD5Lanes) {
      uint8_t* record = records_.data() + count_ * size_;
      try {
        if (result_.GetNextRecord(row_.data()) != 0) {
          end_ = true;
          break;
        }
        deleted_[count_] = TDataCursor::GetRecordStatus(row_.data()) != 0;
        if (!deleted_[count_]) {
          target_.InitRecord(record);
          for (const TStoredColumn& column : columns_)
            CopyStoredColumn(column, row_.data(), record);
        }
      } catch (...) {
        failure_ = std::current_exception();
        end_ = true;
        break;
      }
      if (!deleted_[count_]) built[n++] = record;
      ++count_;
    }
    paths_asked_ = false;
    if (n == 0) return;
    TMD5Digest hashes[kMD5Lanes];
    target_.CalcRecordHashes(built, n, hashes);
    for (size_t k = 0; k < n; ++k) TDataCursor::PutRecordHash(hashes[k], built[k]);
    // Keys left to the end go to no page now.
    if (target_.DeferIndexKeys()) return;
    paths_.Prefetch(built, n);
    paths_asked_ = true;
  }

  TDataCursor& result_;
  TDataCursor& target_;
  const std::vector<TStoredColumn>& columns_;
  std::vector<uint8_t> row_;
  const size_t size_;
  std::vector<uint8_t> records_;  // kMD5Lanes target records
  std::array<bool, kMD5Lanes> deleted_{};
  TKeyPathsAhead paths_;
  bool paths_asked_ = false;  // for the group handed out
  size_t count_ = 0;  // rows of the group read
  size_t at_ = 0;     // rows of the group handed out
  bool end_ = false;
  std::exception_ptr failure_;
};

}  // namespace

// ---- The execute walk's steps ----

bool TDataQuery::ExecuteDataChange() {
  ForgetBoundInsert();
  ClearPreviousExecution();
  if (FQueryStatement->ParametersCount() != 0) {
    if (FQueryType != qtDelete) VerifyUpdateValues(/*AllowUnknownTypes=*/true);
    if (FQueryType != qtInsert) {
      if (FWhereExpressionTokens != nullptr) VerifyWhereForParameters(&ResolveConditionColumn);
      VerifyScanExpression(/*AllowUnknownTypes=*/true);
      if (FShape.JoinedResult) VerifyAllJoins(/*AllowUnknownTypes=*/true);
    }
  }
  if (FQueryType == qtInsert && FSubQueries.empty()) {
    ExecuteInsertValues();
    return true;
  }
  // The own transaction starts before the tables are refreshed: its
  // transaction byte keeps every other writer out of the target, and the
  // change stamps it reads under that byte are the ones the target's
  // refresh would read again under a read lock of its own. The refresh then
  // only compares the cursor with them, so the statement makes one lock
  // round and one header read where it made two.
  TDmlCommits commits(*this, *TargetSourceTable());
  TScopeGuard rollback([&] { commits.Rollback(); });
  DescribeTablesInvolved();
  RefreshExtraTables();
  switch (FQueryType) {
    case qtUpdate:
      return ExecuteUpdate(commits);
    case qtDelete:
      return ExecuteDelete(commits);
    default:
      return ExecuteInsertSelect(commits);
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
    Cursor.OpenBlob(number, Record, kBlobOpenForWriting, {}, size);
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
  // From here on nothing of an earlier run is left to clear: the bound way
  // may serve the next executions.
  if (FBoundInsert == nullptr && FQueryStatement->ParametersCount() != 0)
    FBoundInsert = std::make_unique<TBoundInsert>(*this);
  AppendInsertRecord([&](TDataCursor& cursor, uint8_t* record) {
    for (size_t n = 0; n < FUpdateClauses.Fields.size(); ++n) {
      EvaluateConstantExpression(FUpdateClauses.Values[n]->FExpressionTokens);
      WriteTargetValue(cursor, record, *FUpdateClauses.Fields[n], *FUpdateClauses.Values[n],
                       /*Update=*/false);
    }
  });
}

void TDataQuery::AppendInsertRecord(const std::function<void(TDataCursor&, uint8_t*)>& Fill) {
  FRun.SetRowsAffected(0);
  TDataCursor& cursor = *TargetSourceTable()->FDataCursor;
  // The record of the last execution serves again; taken out while this
  // one runs, so that a trigger executing the statement anew builds its own.
  std::vector<uint8_t> record = FRun.TakeInsertRecord();
  record.resize(static_cast<size_t>(cursor.RecordSize()));
  TScopeGuard keepRecord([&] { FRun.KeepInsertRecord(std::move(record)); });
  cursor.InitRecord(record.data());
  TScopeGuard freeBlobs([&] { FreeTargetBlobs(cursor, record.data(), FUpdateClauses.Fields); });
  Fill(cursor, record.data());
  cursor.AppendRecord(record.data(), {.SetRecordHash = true});
  freeBlobs.Release();
  FRun.SetRowsAffected(1);
}

// ---- INSERT ... SELECT ----

bool TDataQuery::ExecuteInsertSelect(TDmlCommits& commits) {
  TDataQuery& select = *FSubQueries.front();
  TSourceTable& target = *TargetSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  TDataCursor& result = *select.FResultTable;
  TDmlProgress progress(*this, result.RecordCount());
  TScopeGuard rollback([&] { commits.Rollback(); });
  std::vector<uint8_t> row(static_cast<size_t>(result.RecordSize()), 0);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  const std::vector<TStoredColumn> stored =
      StoredColumns(FUpdateClauses.Fields, FUpdateClauses.Values, result, cursor);
  // Only a BLOB column opens anything in the record that a failure or the
  // append must give back.
  const bool blobColumns =
      std::any_of(FUpdateClauses.Fields.begin(), FUpdateClauses.Fields.end(),
                  [](const std::unique_ptr<TUpdateField>& f) { return f->FDataType == dtBlob; });
  int32_t read = 0;
  // Each source row is read once, in order.
  result.BeginForwardPass();
  result.SetToBegin();
  // Rows are read and their records built ahead of the appends only where
  // nothing could tell: every column a stored copy (no evaluation that
  // could fail, no BLOB), and no code of the caller's (progress, triggers,
  // the error callback) running between the rows, nor an automatic value
  // or a trigger changing the record before its hash. Each append then
  // writes the bytes, hash included, that it would have written.
  const TDataEngine& engine = *GetDataEngine();
  const bool callerCode =
      FQueryStatement->AbortProgress().Callback != nullptr ||
      (!cursor.SuppressTriggers() && (engine.HasTriggerCallback() || engine.HasErrorCallback()));
  const bool allStored = std::all_of(stored.begin(), stored.end(),
                                     [](const TStoredColumn& c) { return c.From != nullptr; });
  // Into an empty target, in a transaction of the statement's own that a
  // failure rolls back to its last commit, the keys are built sorted when
  // the rows are in and before each interval commit lets them be seen:
  // nothing but these appends reads the rows past the last commit.
  std::optional<TDeferredAppendKeys> deferred;
  if (!callerCode && commits.Own() && TDeferredAppendKeys::Usable(cursor)) deferred.emplace(cursor);
  // On the heap: its key buffers take tens of kilobytes, which an empty
  // optional in place cleared at every execution however few its rows.
  std::unique_ptr<TTargetRecordsAhead> ahead;
  if (allStored && !callerCode && !cursor.HasAutoIncFields())
    ahead = std::make_unique<TTargetRecordsAhead>(result, cursor, stored);
  try {
    for (;;) {
      uint8_t* built = nullptr;
      bool deleted = false;
      if (ahead) {
        built = ahead->Next(deleted);
        if (built == nullptr) break;
      } else {
        if (result.GetNextRecord(row.data()) != 0) break;
        deleted = TDataCursor::GetRecordStatus(row.data()) != 0;
      }
      if (!progress.Report(++read)) {
        rollback.Release();
        return false;
      }
      if (deleted) continue;
      TScopeGuard freeBlobs([&] {
        if (blobColumns) FreeTargetBlobs(cursor, record.data(), FUpdateClauses.Fields);
      });
      if (built == nullptr) {
        built = record.data();
        cursor.InitRecord(built);
        for (size_t n = 0; n < FUpdateClauses.Fields.size(); ++n) {
          if (stored[n].From != nullptr) {
            CopyStoredColumn(stored[n], row.data(), built);
            continue;
          }
          EvaluateOnResultRow(&select, row.data(), FUpdateClauses.Values[n]->FExpressionTokens);
          WriteTargetValue(cursor, built, *FUpdateClauses.Fields[n], *FUpdateClauses.Values[n],
                           /*Update=*/false);
        }
      }
      // A record built ahead carries its hash; the keys of an index that
      // holds none while they are deferred need no check.
      const bool deferring = deferred && deferred->Deferring();
      cursor.AppendRecord(built, {.SetRecordHash = !ahead, .SkipKeyChecks = deferring});
      freeBlobs.Release();
      if (deferring && commits.CommitDue()) deferred->BuildSoFar();
      commits.RowChanged();
    }
    if (deferred) deferred->Finish();
  } catch (...) {
    if (!deferred) throw;
    deferred->RaiseFirstFailure(std::current_exception());
  }
  commits.Finish();
  rollback.Dismiss();
  progress.Finish();
  return true;
}

// ---- UPDATE and DELETE ----

void TDataQuery::ApplyDataChangeConditions() {
  // A target of its own, without joins or sub-selects, has its rows read
  // right after its WHERE, under the own transaction's byte that keeps
  // every other writer out: its views are built at once, never counted
  // from keys first, and the filter copy of a kept statement's condition
  // serves its next execution.
  const bool oneTable = !FShape.JoinedResult && JoinOrder().Tables().size() == 1 &&
                        FExtraTables.empty() && FSubQueries.empty();
  FRun.SetBuildWhereViews(oneTable);
  TScopeGuard views([&] { FRun.SetBuildWhereViews(false); });
  if (FWhereExpressionTokens != nullptr) {
    WriteWhereHeader();
    ApplyWhereConditions(/*OptimizedPass=*/true);
  }
  if (FShape.JoinedResult) OptimizeJoinOrder();
  if (FWhereExpressionTokens != nullptr) ApplyWhereConditions(/*OptimizedPass=*/false);
  WriteScanExpressionSection();
  FRun.SetChangedRows();
}

namespace {

// Whether a tree reads a record hash (the RecordHash column).
bool NamesRecordHash(const TExpToken* tree) {
  TPendingNodes<const TExpToken*> work;
  work.Push(tree);
  while (!work.Empty()) {
    const TExpToken* n = work.Pop();
    if (n == nullptr) continue;
    if (n->TokenType == etFIELD && n->FieldNumber == kRecordHashFieldNum) return true;
    work.Push(n->LeftExpToken.get());
    work.Push(n->RightExpToken.get());
    for (const TExpToken* argument : n->Arguments()) work.Push(argument);
  }
  return false;
}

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

bool TDataQuery::ExecuteUpdate(TDmlCommits& Commits) {
  return ChangeTargetRows(/*Delete=*/false, Commits);
}
bool TDataQuery::ExecuteDelete(TDmlCommits& Commits) {
  return ChangeTargetRows(/*Delete=*/true, Commits);
}

void TDataQuery::ModifyTargetRow(TSourceTable& Target, std::vector<uint8_t>& Edit,
                                 std::vector<TNumericProgram>& Values,
                                 const std::vector<const TFieldDefinition*>& Stored) {
  TDataCursor& cursor = *Target.FDataCursor;
  // The lock compares the hash in the header of the row as read; the whole
  // record comes with it.
  std::memcpy(Edit.data(), Target.FCurRecordBuffer.data(),
              std::min(Edit.size(), kRecordHeaderSize));
  cursor.CheckError(cursor.GetCurrentRecord(Edit.data(), /*LockIt=*/true), "");
  TScopeGuard cancel([&] { cursor.CancelRecord(); });
  TScopeGuard freeBlobs([&] { FreeTargetBlobs(cursor, Edit.data(), FUpdateClauses.Fields); });
  for (size_t n = 0; n < FUpdateClauses.Fields.size(); ++n) {
    if (Values[n].Empty())
      EvaluateOnSourceRow(FUpdateClauses.Values[n]->FExpressionTokens);
    else
      Values[n].Run();
    // What the general write would store, without its look-ups: NULL, or
    // the value's bytes where they cover the field.
    const TExpToken& value = *FUpdateClauses.Values[n]->FExpressionTokens;
    const TFieldDefinition* field = Stored[n];
    if (field != nullptr && value.IsNull)
      StoreNullValue(Edit.data(), *field);
    else if (field != nullptr && value.DataType == field->DataType &&
             value.DataSize() >= field->DataSize)
      StoreRawValue(Edit.data(), *field, value.Value());
    else
      WriteTargetValue(cursor, Edit.data(), *FUpdateClauses.Fields[n], *FUpdateClauses.Values[n],
                       /*Update=*/true);
  }
  cursor.ModifyRecord(Edit.data(), {.UnlockIt = true});
  cancel.Dismiss();
  freeBlobs.Release();
  // The joined rows still to come with this target row compare against
  // what was written. Without joins the next row read replaces it.
  if (FShape.JoinedResult)
    cursor.GetCurrentRecord(Target.FCurRecordBuffer.data(), /*LockIt=*/false);
}

bool TDataQuery::ChangeTargetRows(bool Delete, TDmlCommits& commits) {
  TSourceTable& target = *TargetSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  // The own transaction keeps every other writer out of the target until
  // its commits, which take the lock bytes of the changed rows first, in
  // runs. Code of the caller's that runs between (the progress callback,
  // triggers, the error callback) sees every changed row locked.
  const TDataEngine& engine = *GetDataEngine();
  const bool deferLocks =
      commits.Own() && (cursor.SuppressTriggers() ||
                        (!engine.HasTriggerCallback() && !engine.HasErrorCallback()));
  // Only a walk that may defer its record hashes (below) asks whether the
  // statement reads one: the trees are walked for nothing otherwise.
  const bool mayDeferHashes =
      FGroupRecordHashes && !Delete && !FShape.JoinedResult && deferLocks && FSubQueries.empty();
  bool readsHash = false;
  if (mayDeferHashes) {
    readsHash = NamesRecordHash(FWhereExpressionTokens);
    for (const auto& value : FUpdateClauses.Values)
      readsHash |= NamesRecordHash(value->FExpressionTokens);
  }
  // A WHERE's scan of a table the cache holds whole reads the records as
  // the walk that changes them will (see SetReadsToChange).
  TScopeGuard readsToChange([&] { cursor.SetReadsToChange(false); });
  if (cursor.CacheHoldsTable()) cursor.SetReadsToChange(true);
  ApplyDataChangeConditions();
  if (mayDeferHashes)
    readsHash |= NamesRecordHash(FScanExpressionTokens) ||
                 NamesRecordHash(Run().TempScanExpressionTokens()) ||
                 NamesRecordHash(target.FJoinScanTokens);
  TDmlProgress progress(*this, cursor.RecordCount());
  if (deferLocks) cursor.DeferRecordLockBytes();
  // After the rollback below: the bytes it drops are never taken.
  TUnlockGuard endDeferred([&] {
    if (deferLocks) cursor.EndDeferredRecordLockBytes();
  });
  // The record hashes of an UPDATE without joins wait until kMD5Batch of
  // them are worked side by side. Between two rows nothing else reads a
  // stored hash: no trigger or error callback runs, no sub-select or
  // expression of the statement reads one (a row met again at once is
  // passed over whatever its hash), a record met again later takes its
  // hash first, and the waiting hashes are stored before every commit and
  // before the progress callback. An error or abort drops them with the
  // rows the rollback brings back. See TDataCursor::DeferRecordHashes.
  const bool deferHashes = mayDeferHashes && !readsHash && cursor.DeferRecordHashes();
  TScopeGuard endHashes([&] {
    if (deferHashes) cursor.EndDeferredRecordHashes();
  });
  TScopeGuard rollback([&] { commits.Rollback(); });
  SetTargetChangeDetection(/*Suppress=*/true);
  TScopeGuard detection([&] { SetTargetChangeDetection(/*Suppress=*/false); });
  cursor.SetReadsToChange(Delete || cursor.CacheHoldsTable());
  std::vector<uint8_t> edit(target.FCurRecordBuffer.size(), 0);
  // Only the keys over the SET columns can change: the other indexes are
  // passed over while a row differs from its stored record in no other
  // byte.
  if (!Delete) {
    std::vector<uint16_t> written;
    for (const auto& field : FUpdateClauses.Fields) written.push_back(field->FFieldNum);
    cursor.SetModifiedFields(written);
  }
  TScopeGuard modifiedFields([&] { cursor.ClearModifiedFields(); });
  // The values of numbers over source columns run compiled; the parameters
  // they might hold are bound by now, and the source rows keep their size
  // through the walk.
  std::vector<TNumericProgram> values(Delete ? 0 : FUpdateClauses.Values.size());
  for (size_t n = 0; n < values.size(); ++n)
    values[n].Compile(FUpdateClauses.Values[n]->FExpressionTokens, reinterpret_cast<intptr_t>(this),
                      &PlaceSourceColumn);
  // The SET columns whose values of their own type go in as they are:
  // decided once, as the target's fields stay what they are through the
  // walk. A text's length and a BLOB's chain take the general write.
  std::vector<const TFieldDefinition*> stored(values.size(), nullptr);
  for (size_t n = 0; n < stored.size(); ++n) {
    const uint16_t number = FUpdateClauses.Fields[n]->FFieldNum;
    if (number == 0 || number > cursor.FieldCount()) continue;
    const TFieldDefinition* field = cursor.GetFieldDefinition(number);
    if (field->DataType != dtString && field->DataSize <= kValueCopySize &&
        StoresAsGiven(cursor, *field, *FUpdateClauses.Fields[n]))
      stored[n] = field;
  }
  TTargetRecordsMet met;
  int32_t lastModified = 0;
  for (bool more = FirstJoinedRow(); more;) {
    const int32_t metCount = met.Meet(target);
    uint8_t* row = target.FCurRecordBuffer.data();
    const int32_t number = TDataCursor::GetRecordNo(row);
    const bool due = progress.Due(metCount);
    if (deferHashes && (due || (number != lastModified && cursor.RecordHashDeferred(number))))
      cursor.StoreDeferredRecordHashes(row);
    // The callback's code finds the changed rows locked, and what it locks
    // itself is locked at once.
    const bool callsBack = deferLocks && due;
    if (callsBack) cursor.EndDeferredRecordLockBytes();
    if (!progress.Report(metCount)) {
      rollback.Release();
      detection.Release();
      return false;
    }
    if (callsBack) cursor.DeferRecordLockBytes();
    if (!EvaluateScanExpression() || !EvaluateTempScanExpression() ||
        (!Delete && !FShape.JoinedResult && number == lastModified)) {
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
    ModifyTargetRow(target, edit, values, stored);
    lastModified = number;
    // The row as read keeps the hash it was read with, as it would
    // without deferring.
    if (deferHashes && (cursor.DeferredRecordHashCount() >= kMD5Batch || commits.CommitDue()))
      cursor.StoreDeferredRecordHashes();
    commits.RowChanged();
    more = NextJoinedRow();
  }
  if (deferHashes) cursor.StoreDeferredRecordHashes();
  commits.Finish();
  rollback.Dismiss();
  endHashes.Release();
  endDeferred.Release();
  detection.Release();
  modifiedFields.Release();
  progress.Finish();
  return true;
}

}  // namespace kormel
