// The query component: preparing, running the script, the result as dataset.
#include "dataaccess/kormel_query.h"

#include <algorithm>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_session.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/query_statement.h"

namespace kormel {

using namespace classlib;

namespace {

// Raised both for a script without text and for a statement in it that turns out blank when it is
// prepared.
constexpr const char* kNoSQLStatement = "No SQL statement available";
constexpr const char* kCircularDataLink = "Circular data links are not allowed";
// The reasons are bit numbers: SetDatabaseFlag shifts them into FReasons, so 0 becomes mask 1 and
// 1 becomes mask 2.
constexpr int kCursorReason = 0;
constexpr int kPrepareReason = 1;
// Statement kinds as the engine numbers them, not values of TSQLStatementType. The two agree for 1
// to 4 but then part: kind 6 is an alter, while 6 in the enum is stCreateIndex. Translate with
// StatementTypeOfKind, not with a cast.
constexpr uint8_t kSelectKind = 1;
constexpr uint8_t kInsertKind = 2;
constexpr uint8_t kUpdateKind = 3;
constexpr uint8_t kDeleteKind = 4;
constexpr uint8_t kAlterKind = 6;
constexpr uint8_t kOptimizeKind = 8;
constexpr uint8_t kExportKind = 9;
constexpr uint8_t kImportKind = 10;
constexpr uint8_t kVerifyKind = 11;
constexpr uint8_t kRepairKind = 12;
constexpr uint8_t kUpgradeKind = 13;
constexpr uint8_t kCreateIndexKind = 16;
constexpr uint8_t kStartTransactionKind = 18;
constexpr uint8_t kRollbackKind = 19;
constexpr uint8_t kCommitKind = 20;

// Blank means that every byte is below 33, the space and the control characters; an empty text is
// blank too. The cast matters where char is signed: bytes from 128 up would otherwise be negative
// and pass as blank.
bool IsBlankText(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 33; });
}

// Valid only for client data made from a TKORMELQuery pointer. InstallCallbacks also hands out
// client data made from a TKORMELDataSet pointer, which must not come here.
TKORMELQuery* QueryOf(intptr_t clientData) { return reinterpret_cast<TKORMELQuery*>(clientData); }

// The wish to stop travels back through abort, which the handler may set; the return value is the
// same either way.
bool QueryProgressRelay(intptr_t clientData, uint16_t percentDone, bool& abort) {
  TKORMELQuery* query = QueryOf(clientData);
  if (query->OnQueryProgress) query->OnQueryProgress(query, percentDone, abort);
  return true;
}

bool SaveProgressRelay(intptr_t clientData, uint16_t percentDone) {
  TKORMELQuery* query = QueryOf(clientData);
  if (query->OnSaveProgress) query->OnSaveProgress(query, percentDone);
  return true;
}

// Clears every callback slot whatever the statement's kind, so it needs no knowledge of what
// InstallCallbacks chose.
void RemoveCallbacks(TQueryStatement& statement) {
  statement.SetAbortProgressCallback(0, nullptr);
  statement.SetProgressCallback(0, nullptr);
  statement.SetSteppedProgressCallback(0, nullptr);
  statement.SetDataLostCallback(0, nullptr);
  statement.SetLogCallback(0, nullptr);
}

}  // namespace

// The table is indexed by kind, so its order is the engine's numbering and must not be sorted to
// match the enum. Kind 16 gives stCreateIndex, whose own value is 6; kinds from 23 up give
// stUnknown.
TSQLStatementType StatementTypeOfKind(uint8_t Kind) {
  static constexpr TSQLStatementType kTypes[] = {
      stUnknown,       stSelect,         stInsert,        stUpdate,
      stDelete,        stCreateTable,    stAlterTable,    stEmptyTable,
      stOptimizeTable, stExportTable,    stImportTable,   stVerifyTable,
      stRepairTable,   stUpgradeTable,   stDropTable,     stRenameTable,
      stCreateIndex,   stDropIndex,      stStartTransaction, stRollbackTransaction,
      stCommitTransaction, stBackup,     stRestore,
  };
  return Kind < std::size(kTypes) ? kTypes[Kind] : stUnknown;
}

// ---- The master link ----

TDataSet* TKORMELQueryDataLink::DetailDataSet() const { return FQuery; }

// Also reached when the master closes; RefreshParams then returns early and the query keeps the
// rows it has.
void TKORMELQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

// A null Field means the record as a whole changed. A change to one field of the master does not
// run the query again.
void TKORMELQueryDataLink::RecordChanged(TField* Field) {
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TKORMELQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- Life ----

TKORMELQuery::TKORMELQuery(TComponent* Owner)
    : TKORMELDBDataSet(Owner), FParams(this), FDataLink(this) {}

// The link goes first, so the master can no longer trigger a refresh. Close comes before
// UnPrepare, which raises on an open dataset. The last FreeStatement covers the case that one of
// the steps before it failed.
TKORMELQuery::~TKORMELQuery() {
  Destroying();
  std::exception_ptr ignored;
  AttemptStep(ignored, [&] { FDataLink.SetDataSource(nullptr); });
  AttemptStep(ignored, [&] { Close(); });
  AttemptStep(ignored, [&] { UnPrepare(); });
  FreeStatement();
}

// Close must precede UnPrepare, which raises while the dataset is open. The first statement is
// scanned at once, so Text and Params are usable before any Prepare.
void TKORMELQuery::SetSQL(const std::string& Value) {
  if (Value == FSQL) return;
  Close();
  UnPrepare();
  FSQL = Value;
  ScanStatement(true);
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TKORMELQuery::SetSQL(const TStringList& Lines) {
  std::string text;
  for (int i = 0; i < Lines.Count(); ++i) {
    if (i > 0) text += "\n";
    text += Lines[i];
  }
  SetSQL(text);
}

// UnPrepare raises on an open dataset, so a different name is refused while the query is open; the
// same name passes through.
void TKORMELQuery::SetDatabaseName(const std::string& Value) {
  if (Value != DatabaseName()) UnPrepare();
  TKORMELDBDataSet::SetDatabaseName(Value);
}

void TKORMELQuery::SetSessionName(const std::string& Value) {
  if (Value != SessionName()) UnPrepare();
  TKORMELDBDataSet::SetSessionName(Value);
}

void TKORMELQuery::CloseForDatabase() {
  Close();
  UnPrepare();
}

// Equality with the bit means that the reason being dropped is the last one. With FReasons 3,
// dropping reason 0 (mask 1) leaves 2 and keeps the statement; dropping reason 1 (mask 2) then
// matches and frees it.
bool TKORMELQuery::SetDatabaseFlag(int Flag, bool Value) {
  const uint32_t bit = 1u << Flag;
  // The statement lives in the folder: it goes before the database does.
  if (!Value && FReasons == bit) FreeStatement();
  const bool was = TKORMELDBDataSet::SetDatabaseFlag(Flag, Value);
  FReasons = Value ? (FReasons | bit) : (FReasons & ~bit);
  return was;
}

// ---- Scanning and preparing ----

void TKORMELQuery::ScanStatement(bool FromStart) {
  if (FromStart) FPositions = TPositions();
  // Saved after a reset, so that a retry of the first statement scans it
  // again rather than where the previous text ended.
  FSavedPositions = FPositions;
  // Parsed into a separate set so that values can be carried over by name from the old parameters
  // before they are replaced. Without ParamCheck FText still advances, but FParams stays as the
  // caller built it.
  TKORMELParams found(this);
  found.ParseSQL(FSQL, FPositions.Next, FPositions.Begin, FParamCheck, FText);
  if (!FParamCheck) return;
  found.AssignValues(FParams);
  FParams.Assign(found);
}

// Next must have moved past the size: in a text of 8 characters position 8 is not the end, 9 is.
bool TKORMELQuery::AtEndOfText() const {
  return FPositions.Next.Pos > static_cast<int32_t>(FSQL.size());
}

// A statement already there is kept, whatever FText holds now. Whoever moves on to another
// statement must call FreeStatement first.
void TKORMELQuery::PrepareStatement() {
  if (FStmtHandle != nullptr) return;
  if (IsBlankText(FText)) DatabaseError(kNoSQLStatement, this);
  auto statement = std::make_unique<TQueryStatement>(DBHandle());
  statement->SetWantLiveResult(FRequestLive);
  statement->SetMaxNumOfRows(FMaxRowCount);
  statement->PrepareStatement(FText.c_str(), FPositions.Begin.Line, FPositions.Begin.Column);
  // Handed over only after preparing succeeded, so a failure leaves the query unprepared.
  FStmtHandle = std::move(statement);
}

void TKORMELQuery::FreeStatement() {
  FStmtHandle.reset();
  FStaleStatement = false;
}

void TKORMELQuery::Prepare() {
  CheckInactive();
  // A stale statement is the last of a script while FText shows the first; PrepareStatement would
  // keep it and prepare nothing.
  if (FStaleStatement) FreeStatement();
  // Remembers whether reason 1 was held before, so that a failure gives up only what this call
  // took.
  const bool held = SetDatabaseFlag(kPrepareReason, true);
  TScopeGuard release([&] {
    if (!held) SetDatabaseFlag(kPrepareReason, false);
  });
  PrepareStatement();
  release.Dismiss();
}

void TKORMELQuery::UnPrepare() {
  CheckInactive();
  FreeStatement();
  SetDatabaseFlag(kPrepareReason, false);
}

void TKORMELQuery::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

// ---- Running ----

void TKORMELQuery::ExecSQL() {
  CheckInactive();
  // Taken before the script runs, since preparing needs the database handle. The guard gives it
  // back when the run fails.
  SetDatabaseFlag(kCursorReason, true);
  TScopeGuard release([&] { SetDatabaseFlag(kCursorReason, false); });
  if (FSQL.empty()) DatabaseError(kNoSQLStatement, this);
  TDataCursor* result = RunScript();
  // No result to show. Without an earlier Prepare, reason 0 is the only one and dropping it frees
  // the statement; after a Prepare, FReasons goes from 3 to 2 and the statement stays for the next
  // run. The handle is null when the last statement failed to prepare and the handler let the run
  // go on.
  if (FStmtHandle == nullptr || FStmtHandle->StatementType() != kSelectKind) {
    release.Release();
    return;
  }
  // The dataset opens over the result as it is; closing it lets reason 0
  // go.
  release.Dismiss();
  // Makes OpenEngineCursor hand over this result; otherwise Open would run the whole script a
  // second time.
  FUseExistingHandle = true;
  FExistingResult = result;
  TScopeGuard reset([&] {
    FUseExistingHandle = false;
    FExistingResult = nullptr;
  });
  Open();
}

// An ordinary Open runs the script here; an Open made by ExecSQL only picks up the result already
// there.
TDataCursor* TKORMELQuery::OpenEngineCursor() {
  if (FUseExistingHandle) return FExistingResult;
  if (FSQL.empty()) DatabaseError(kNoSQLStatement, this);
  return RunScript();
}

void TKORMELQuery::RollbackScriptTransaction(bool ScriptTransaction) {
  // The flag alone is not enough: the transaction may have ended by other means, for example in an
  // event handler.
  if (ScriptTransaction && Database() != nullptr && Database()->InTransaction())
    Database()->Rollback();
}

// Each pass prepares and executes the statement in FText, then scans the next one. A statement
// left by Prepare is used as it is on the first pass. The answer is the cursor of the last
// statement, which FStmtHandle owns.
TDataCursor* TKORMELQuery::RunScript() {
  FRowsAffected = 0;
  FExecutionTime = 0;
  if (FStaleStatement) FreeStatement();
  TAbortAction action = aaContinue;
  bool several = false;
  bool scriptTransaction = false;
  TDataCursor* result = nullptr;
  // Text and Params show the first statement again after a run of several;
  // the last statement stays prepared for its result until the next run.
  TScopeGuard showFirst([&] {
    if (!several) return;
    ScanStatement(true);
    FStaleStatement = FStmtHandle != nullptr;
  });
  for (;;) {
    bool retry = false;
    try {
      // Notes whether more text follows, also when preparing throws. It is released before
      // execution, so several is already set if that fails.
      TScopeGuard markSeveral([&] {
        if (!AtEndOfText()) several = true;
      });
      PrepareStatement();
      markSeveral.Release();
      result = ExecuteCurrent(scriptTransaction);
    } catch (const std::exception& e) {
      // After a failed prepare the pointer may still be the previous statement's cursor, which
      // went with that statement.
      result = nullptr;
      if (!OnQueryError) {
        RollbackScriptTransaction(scriptTransaction);
        throw;
      }
      OnQueryError(this, e, action);
      if (action == aaAbort) {
        RollbackScriptTransaction(scriptTransaction);
        throw EAbort();
      }
      // FSavedPositions is where the scan of this statement began, so the same text is read again
      // and parameter values are kept by name. The statement must be freed, or PrepareStatement
      // would keep the failed one.
      if (action == aaRetry) {
        FPositions = FSavedPositions;
        FreeStatement();
        ScanStatement(false);
        retry = true;
      }
    }
    // Also fires after a failure that the handler answered with continue or retry, but not after
    // an abort.
    if (AfterExecute) AfterExecute(this);
    if (retry) continue;
    if (AtEndOfText()) break;
    ScanStatement(false);
    // Tested before FreeStatement: with only blanks left, the statement just run is the last, and
    // freeing it would destroy the result about to be returned.
    if (IsBlankText(FText)) break;
    FreeStatement();
  }
  // A read-only result switches ReadOnly on; a live one does not switch it off again.
  if (result != nullptr && result->ReadOnly()) FReadOnly = true;
  return result;
}

// Each kind gets the relays of its events; a Send flag is True exactly when
// its event is assigned.
void TKORMELQuery::InstallCallbacks(TQueryStatement& Statement, uint8_t Kind, TSendFlags& Send) {
  // An integer cast does not adjust the address between classes, so the type matters: the adapters
  // get a TKORMELDataSet pointer, QueryProgressRelay a TKORMELQuery pointer. The two must not be
  // swapped.
  const intptr_t self = reinterpret_cast<intptr_t>(static_cast<TKORMELDataSet*>(this));
  const auto progress = [&](const TProgressEvent& event, pProgressCallback adapter) {
    Statement.SetProgressCallback(self, adapter);
    Send.Progress = static_cast<bool>(event);
  };
  const auto stepped = [&](const TSteppedProgressEvent& event, pSteppedProgressCallback adapter,
                           const TLogEvent& logEvent, pLogCallback logAdapter) {
    Statement.SetSteppedProgressCallback(self, adapter);
    Statement.SetLogCallback(self, logAdapter);
    Send.Progress = static_cast<bool>(event);
    Send.Log = static_cast<bool>(logEvent);
  };
  const auto dataLost = [&] {
    Statement.SetDataLostCallback(self, &DataLostAdapter);
    Send.DataLost = static_cast<bool>(OnDataLost);
  };
  switch (Kind) {
    // Row statements report through the query's own event, which can abort; the kinds below use
    // the dataset's table events.
    case kSelectKind: case kInsertKind: case kUpdateKind: case kDeleteKind:
      Statement.SetAbortProgressCallback(reinterpret_cast<intptr_t>(this), QueryProgressRelay);
      Send.Progress = static_cast<bool>(OnQueryProgress);
      break;
    case kAlterKind:
      progress(OnAlterProgress, &AlterProgressAdapter);
      dataLost();
      break;
    case kOptimizeKind: progress(OnOptimizeProgress, &OptimizeProgressAdapter); break;
    case kExportKind: progress(OnExportProgress, &ExportProgressAdapter); break;
    case kImportKind: progress(OnImportProgress, &ImportProgressAdapter); break;
    case kVerifyKind:
      stepped(OnVerifyProgress, &VerifyProgressAdapter, OnVerifyLog, &VerifyLogAdapter);
      break;
    case kRepairKind:
      stepped(OnRepairProgress, &RepairProgressAdapter, OnRepairLog, &RepairLogAdapter);
      break;
    case kUpgradeKind:
      stepped(OnUpgradeProgress, &UpgradeProgressAdapter, OnUpgradeLog, &UpgradeLogAdapter);
      break;
    case kCreateIndexKind:
      progress(OnIndexProgress, &IndexProgressAdapter);
      dataLost();
      break;
    default:
      break;
  }
}

// Callbacks are set first, then the parameters are filled, and only then are the engine's buffers
// built. If execution throws, the totals and ScriptTransaction stay as they were.
TDataCursor* TKORMELQuery::ExecuteCurrent(bool& ScriptTransaction) {
  TQueryStatement& statement = *FStmtHandle;
  // The statement can outlive the run, so the callbacks must go on every exit, a throw included.
  TScopeGuard removeCallbacks([&] { RemoveCallbacks(statement); });
  const uint8_t kind = statement.StatementType();
  TSendFlags send;
  InstallCallbacks(statement, kind, send);
  // The handler comes before the master: BindMasterParams skips parameters that are already bound,
  // so values bound here win over master fields of the same name.
  if (FParams.Count() > 0 && OnGetParams) OnGetParams(this);
  if (DataSource() != nullptr) BindMasterParams();
  if (BeforeExecute) BeforeExecute(this);
  // Cleared for each statement, so after a script Plan holds the text of the last one executed.
  FPlan.Clear();
  TEngineParams params;
  // Built after the events, so that values changed in OnGetParams or BeforeExecute still reach the
  // engine.
  const uint16_t count = FParams.BuildEngineParams(params);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, count, params.Descriptors.data(),
                             static_cast<int32_t>(params.Values.size()), params.Values.data(),
                             {.GeneratePlan = FGeneratePlan,
                              .SendProgress = send.Progress,
                              .SendDataLost = send.DataLost,
                              .SendLog = send.Log},
                             plan);
  // Only a transaction this script started is the script's to roll back.
  if (kind == kStartTransactionKind) ScriptTransaction = true;
  if (kind == kRollbackKind || kind == kCommitKind) ScriptTransaction = false;
  // Summed over the script: an update of 3 rows followed by a delete of 2 gives 5. RunScript sets
  // both totals to zero at its start.
  FRowsAffected += statement.RowsAffected();
  FExecutionTime += statement.ExecutionTime();
  FPlan.Add(plan);
  return result;
}

// ---- Properties ----

void TKORMELQuery::SetMaxRowCount(int32_t Value) {
  if (Value == FMaxRowCount) return;
  FMaxRowCount = Value;
  if (FStmtHandle != nullptr) FStmtHandle->SetMaxNumOfRows(Value);
}

void TKORMELQuery::SetReadOnly(bool Value) {
  // Setting the value it already has is allowed even while open; only a change needs a closed
  // dataset.
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

bool TKORMELQuery::ResultIsLive() const {
  return FStmtHandle != nullptr && FStmtHandle->IsLiveResult();
}

std::string TKORMELQuery::TableName() const {
  return FStmtHandle != nullptr ? FStmtHandle->TableName() : std::string();
}

// Describes the statement held, which after a script of several is the last one, while Text shows
// the first. It is stUnknown when none is held, as after ExecSQL of a non-SELECT that was not
// prepared beforehand.
TSQLStatementType TKORMELQuery::SQLStatementType() const {
  return FStmtHandle != nullptr ? StatementTypeOfKind(FStmtHandle->StatementType()) : stUnknown;
}

void TKORMELQuery::SaveToTable(const std::string& NewDatabaseName,
                               const std::string& NewTableName) {
  if (FStmtHandle == nullptr || !Active()) return;
  TQueryStatement& statement = *FStmtHandle;
  statement.SetProgressCallback(reinterpret_cast<intptr_t>(this), SaveProgressRelay);
  // The statement stays open after the save, so its callback must be taken off even when saving
  // throws.
  TScopeGuard remove([&] { statement.SetProgressCallback(0, nullptr); });
  statement.SaveResultToTable(NewDatabaseName, NewTableName, static_cast<bool>(OnSaveProgress));
}

// ---- Import, export and streams on the result ----

void TKORMELQuery::ImportTable(const std::string& FileToImport,
                               const TDataSetTransferOptions& Options) {
  // FHandle is null once the dataset is closed, so the check has to come before it is used.
  CheckActive();
  RunImport(FHandle, FileToImport, Options);
}

void TKORMELQuery::ExportTable(const std::string& ExportToFile,
                               const TDataSetTransferOptions& Options) {
  CheckActive();
  RunExport(FHandle, ExportToFile, Options);
}

void TKORMELQuery::LoadFromStream(TStream& SourceStream) {
  CheckActive();
  RunLoadFromStream(FHandle, SourceStream);
}

void TKORMELQuery::SaveToStream(TStream& DestStream) {
  CheckActive();
  RunSaveToStream(FHandle, DestStream);
}

// ---- Master ----

void TKORMELQuery::SetDataSource(TDataSource* Value) {
  // Walks up the chain of masters before the link is changed, so a refused source leaves the old
  // one in place. If B already follows A, linking A to B goes from B to its source, finds A and
  // raises. A master that is not a TKORMELQuery, or a source without a dataset, ends the walk.
  for (TDataSource* source = Value; source != nullptr;) {
    TDataSet* master = source->DataSet();
    if (master == this) DatabaseError(kCircularDataLink, this);
    auto* query = dynamic_cast<TKORMELQuery*>(master);
    source = query != nullptr ? query->DataSource() : nullptr;
  }
  FDataLink.SetDataSource(Value);
}

void TKORMELQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                       std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TField* field = master->FindField(FParams.Items(i)->Name());
    if (field == nullptr) continue;
    MasterFields.push_back(field);
    // The lists can differ in length: with parameters id and city both in the master but only id
    // in this query, they hold two fields and one.
    if (TField* own = FindField(FParams.Items(i)->Name())) DetailFields.push_back(own);
  }
}

// The caller must have checked that there is a data source; a source without a dataset binds
// nothing.
void TKORMELQuery::BindMasterParams() {
  TDataSet* master = DataSource()->DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TKORMELParam* param = FParams.Items(i);
    if (param->Bound()) continue;
    param->AssignField(master->FieldByName(param->Name()));
    // Taken from the master again on every run.
    param->SetBound(false);
  }
}

void TKORMELQuery::RefreshParams() {
  TControlsDisabled disabled(this);
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  // With no open master, or one in dsSetKey, there is no current record to take values from, so
  // the query keeps its rows.
  if (master == nullptr || !master->Active() || master->State() == TDataSetState::dsSetKey)
    return;
  // Open runs the script again, and ExecuteCurrent reads the master's new values on the way. If
  // Prepare holds reason 1, the statement survives the Close and a script of one statement is not
  // prepared again.
  Close();
  Open();
}

// ---- The database's Execute ----

int32_t TKORMELDatabase::Execute(const std::string& SQL, const TKORMELParams* Params,
                                 TKORMELQuery* Query) {
  Open();
  // A query made here lives only for this call, so a SELECT's result closes with it; in a query
  // passed in, it stays open.
  std::unique_ptr<TKORMELQuery> own;
  if (Query == nullptr) {
    own = std::make_unique<TKORMELQuery>();
    Query = own.get();
  }
  // The names, the text and ExecSQL all need a closed query.
  Query->Close();
  Query->SetSessionName(Session() != nullptr ? Session()->SessionName() : SessionName());
  Query->SetDatabaseName(DatabaseName());
  Query->SetSQL(SQL);
  // Must follow SetSQL: the scan creates the parameters, and values go only to names that exist.
  if (Params != nullptr) Query->SetParams(*Params);
  Query->ExecSQL();
  return Query->RowsAffected();
}

}  // namespace kormel
