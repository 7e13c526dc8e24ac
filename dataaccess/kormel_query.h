// TKORMELQuery: SQL text run against its database's folder. The text may be
// a script of statements separated by ";"; each is prepared and executed in
// turn as one SQL statement object (TQueryStatement), its parameter
// references (":name") bound by position from Params. When the last
// statement is a SELECT, the dataset shows its result.
//
// States: unprepared (no statement); prepared (one statement object, the
// current statement of the script, owned by the query); open (the dataset
// over the prepared statement's result). The result cursor, live or canned,
// belongs to the statement: the dataset only borrows it and is closed before
// the statement is freed on every path (Close, a new SQL text or database
// name, the database closing, destruction).
//
// Database-use reasons: 0 while a run or an open result needs the database,
// 1 while Prepare holds the statement. When the last reason goes, the
// statement is freed first, then the database is released.
//
// A run (ExecSQL or Open) goes through the script statement by statement:
// prepare, the statement's callbacks and events (OnGetParams, the master's
// values, BeforeExecute), execute with the parameters, sum RowsAffected and
// ExecutionTime, add the plan text, remove the callbacks, AfterExecute. A
// failure goes to OnQueryError, which answers aaContinue (the next
// statement), aaRetry (the same statement scanned and prepared again) or
// aaAbort (silent end); without a handler the failure passes on. A
// transaction the script started is rolled back when the run is abandoned.
// After a run of several statements Text and Params show the first statement
// again; the last one stays prepared for its result and is unprepared by the
// next run or Prepare.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classlib/dataset/data_link.h"
#include "classlib/string_list.h"
#include "dataaccess/kormel_dataset.h"
#include "dataaccess/kormel_params.h"
#include "engine/core/engine_version.h"

namespace kormel {

class TQueryStatement;
class TKORMELQuery;

enum TAbortAction : uint8_t { aaContinue = 0, aaRetry = 1, aaAbort = 2 };

enum TSQLStatementType : uint8_t {
  stUnknown = 0, stSelect = 1, stInsert = 2, stUpdate = 3, stDelete = 4, stCreateTable = 5,
  stCreateIndex = 6, stAlterTable = 7, stEmptyTable = 8, stOptimizeTable = 9,
  stExportTable = 10, stImportTable = 11, stVerifyTable = 12, stRepairTable = 13,
  stUpgradeTable = 14, stDropIndex = 15, stDropTable = 16, stRenameTable = 17,
  stStartTransaction = 18, stRollbackTransaction = 19, stCommitTransaction = 20,
  stBackup = 21, stRestore = 22,
};

// The query's statement type of a statement kind of the SQL processor.
TSQLStatementType StatementTypeOfKind(uint8_t Kind);

// Follows the master data source: the open query is refreshed when the
// master opens, closes or moves to another record.
class TKORMELQueryDataLink : public classlib::TDetailDataLink {
 public:
  explicit TKORMELQueryDataLink(TKORMELQuery* Query) : FQuery(Query) {}
  classlib::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(classlib::TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TKORMELQuery* FQuery;
};

class TKORMELQuery : public TKORMELDBDataSet {
 public:
  using TNotifyEvent = std::function<void(TKORMELQuery* Sender)>;
  using TAbortProgressEvent =
      std::function<void(TKORMELQuery* Sender, uint16_t PercentDone, bool& Abort)>;
  using TProgressEvent = std::function<void(TKORMELQuery* Sender, uint16_t PercentDone)>;
  using TAbortErrorEvent =
      std::function<void(TKORMELQuery* Sender, const std::exception& E, TAbortAction& Action)>;

  explicit TKORMELQuery(classlib::TComponent* Owner = nullptr);
  // Closed and unprepared before anything is freed.
  ~TKORMELQuery() override;

  // ---- The text ----
  const std::string& SQL() const { return FSQL; }
  // An equal text does nothing; otherwise the query is closed and
  // unprepared and the text scanned anew from its start.
  void SetSQL(const std::string& Value);
  // The lines joined with line feeds.
  void SetSQL(const classlib::TStringList& Lines);
  // The current statement as handed to the SQL processor ("?" for each
  // parameter reference).
  const std::string& Text() const { return FText; }

  // ---- Parameters ----
  TKORMELParams& Params() { return FParams; }
  // Values only, into the parameters of the same names.
  void SetParams(const TKORMELParams& Value) { FParams.AssignValues(Value); }
  TKORMELParam* ParamByName(const std::string& Value) { return FParams.ParamByName(Value); }
  int ParamCount() const { return FParams.Count(); }
  // True: Params follows the text's references (values kept by name).
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }

  // ---- Preparing ----
  // Holds the database (reason 1) and prepares the current statement;
  // "Cannot perform this operation on an open dataset" while open, "No SQL
  // statement available" for an empty statement.
  void Prepare();
  // Frees the statement and lets the database go (reason 1).
  void UnPrepare();
  bool Prepared() const { return FStmtHandle != nullptr; }
  void SetPrepared(bool Value);
  TQueryStatement* StmtHandle() const { return FStmtHandle.get(); }

  // ---- Running ----
  // Runs the whole script; a SELECT last opens the dataset over its result.
  // "Cannot perform this operation on an open dataset" while open, "No SQL
  // statement available" for an empty text.
  void ExecSQL();
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  const classlib::TStringList& Plan() const { return FPlan; }
  bool GeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }
  // Takes effect at the next prepare.
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  // -1: every row. Reaches a prepared statement at once.
  int32_t MaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t Value);
  bool ReadOnly() const { return FReadOnly; }
  // Closed only.
  void SetReadOnly(bool Value);
  bool ResultIsLive() const;
  std::string TableName() const;
  TSQLStatementType SQLStatementType() const;
  const char* EngineVersion() const { return kEngineVersionText; }
  // Saves the open result into a table of a folder; nothing unless a
  // statement is prepared and its result open.
  void SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName);

  // ---- Master ----
  classlib::TDataSource* DataSource() const { return FDataLink.DataSource(); }
  // "Circular data links are not allowed" for a source that leads back here.
  void SetDataSource(classlib::TDataSource* Value);
  // For each parameter named as a master field: that field, and this
  // query's field of the name when it has one.
  void GetDetailLinkFields(std::vector<classlib::TField*>& MasterFields,
                           std::vector<classlib::TField*>& DetailFields);

  // On the open result ("Cannot perform this operation on a closed
  // dataset" otherwise).
  void ImportTable(const std::string& FileToImport,
                   const TDataSetTransferOptions& Options) override;
  void ExportTable(const std::string& ExportToFile,
                   const TDataSetTransferOptions& Options) override;
  void LoadFromStream(classlib::TStream& SourceStream) override;
  void SaveToStream(classlib::TStream& DestStream) override;

  // Unprepares first.
  void SetDatabaseName(const std::string& Value);
  void SetSessionName(const std::string& Value);

  void CloseForDatabase() override;
  bool SetDatabaseFlag(int Flag, bool Value) override;

  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;

 protected:
  TDataCursor* OpenEngineCursor() override;
  // The result belongs to the statement: it is only forgotten.
  void CloseEngineCursor() override { FHandle = nullptr; }

 private:
  friend class TKORMELQueryDataLink;

  // Where the scanner stands: the next statement's start and the current
  // statement's beginning (line and column).
  struct TPositions {
    TScanPosition Next;
    TScanPosition Begin;
  };

  // Scans the next statement into FText (parameters built with ParamCheck);
  // FromStart scans from the text's beginning.
  void ScanStatement(bool FromStart);
  // Creates and prepares the statement of FText unless one is prepared.
  void PrepareStatement();
  // Frees the statement (the dataset must be closed).
  void FreeStatement();
  // Runs the script; answers the last statement's result cursor or nullptr.
  TDataCursor* RunScript();
  struct TSendFlags {
    bool Progress = false;
    bool DataLost = false;
    bool Log = false;
  };
  void InstallCallbacks(TQueryStatement& Statement, uint8_t Kind, TSendFlags& Send);
  // One statement of a run, with callbacks and events; adds its result.
  TDataCursor* ExecuteCurrent(bool& ScriptTransaction);
  void BindMasterParams();
  void RefreshParams();
  void RollbackScriptTransaction(bool ScriptTransaction);
  bool AtEndOfText() const;

  std::unique_ptr<TQueryStatement> FStmtHandle;
  // A multi-statement run left its last statement prepared for the result;
  // the next run or Prepare starts over from the first.
  bool FStaleStatement = false;
  classlib::TStringList FPlan;
  std::string FSQL;
  bool FGeneratePlan = false;
  TKORMELParams FParams;
  std::string FText;
  TPositions FPositions;
  TPositions FSavedPositions;
  TKORMELQueryDataLink FDataLink;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FParamCheck = true;
  bool FReadOnly = false;
  bool FUseExistingHandle = false;
  TDataCursor* FExistingResult = nullptr;
  uint32_t FReasons = 0;  // the database-use reasons this query holds
};

}  // namespace kormel
