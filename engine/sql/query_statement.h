// TQueryStatement: one SQL statement on an open database folder, prepared
// once and executed any number of times.
//
// Life: Create registers the statement with its folder; the folder's reset
// (or close) calls Reset, after which the statement holds no tree, parser,
// verifier, parameters or plan and every Prepare or Execute raises 11950
// instead of touching what was freed. A failed prepare leaves the statement
// unusable: executing it raises 11950 (its creator frees it). A failed
// execution leaves it prepared.
//
// Parameters: the n-th "?" of the text takes the n-th descriptor (binding by
// position only). A parameter beyond the count handed in keeps its previous
// value (NULL before the first binding). The value buffer is a record image:
// at each descriptor's Offset a flag byte (1 = value present) and then the
// value. A BLOB value there is a little-endian 32-bit length and the 32-bit
// handle id of the buffer that holds its bytes (TBlobParameterBuffers); a
// descriptor that reaches past ParamsBufferSize is refused with 11950.
//
// Errors: parse and type errors are 11949 "SQL parsing error - %s at line
// %u, column %u" at the script's line and column (the offsets handed to
// PrepareStatement apply to the text's first line); errors of this layer at
// execution are 11950 "SQL execution error - %s" through ExecuteError; those
// of cursors and folders pass through unchanged. A conversion or
// floating-point error of the class library leaves PrepareStatement and
// ExecuteStatement as 11950 with the class library's message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/shared_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expr_clients.h"

namespace kormel {

// What ExecuteStatement does beside running the statement; {} for the plain
// way.
struct TStatementExecuteOptions {
  // The plan's text goes to the caller (CR LF after every line).
  bool GeneratePlan = false;
  // Asked of a statement run on a server; a local one has none to send.
  bool SendProgress = false;
  bool SendDataLost = false;
  bool SendLog = false;
};

class TDataDirectory;
class TDataQuery;
class TDataSession;
class TExpToken;
class TExpressionParser;
class TExpressionVerifier;
struct TFieldDefinition;

// Asked during SELECT row production and DML; setting Abort stops the run.
using pAbortProgressCallback = bool (*)(intptr_t ClientData, uint16_t PercentDone, bool& Abort);

// Kind name of a statement kind code: 1 to 20 as the statements are named,
// 21 "BACKUP", 22 "RESTORE", any other "UNKNOWN".
std::string StatementKindName(uint8_t kind);

// The bytes of a BLOB parameter, kept where a 32-bit handle id can name
// them: a BLOB descriptor's slot holds the length and BlobParameterId.
class TBlobParameterBuffer : public TSafeObject {
 public:
  explicit TBlobParameterBuffer(std::string bytes) : Bytes(std::move(bytes)) {}
  std::string Bytes;
};

class TQueryStatement : public TDirectoryStatement, public TExpStatementClient {
 public:
  // Creates the root node, the parser and the verifier (owner this
  // statement) and registers with the folder.
  explicit TQueryStatement(TDataDirectory* Owner);
  // Unregisters, then Reset.
  ~TQueryStatement() override;

  // Frees the tree (with every sub-node, cursor and result table), the
  // parameter list, the parser, the verifier and the plan. Never raises.
  void Reset() override;

  // Parses and prepares one statement; the offsets are the line and column
  // of the text's start inside the caller's script.
  void PrepareStatement(const char* SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);
  // The first half of PrepareStatement: the text parsed and verified into a
  // new tree and StatementType set; no table is opened or created, and the
  // statement stays unprepared.
  void ParseStatement(const char* SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);

  // Binds ParamsCount parameters (when not 0) and executes. ResultSet
  // receives a SELECT's result cursor and nil for every other kind, also
  // when a sub-query or merge partner was stopped through the abort-progress
  // callback. PlanText is emptied, and receives the plan when asked.
  void ExecuteStatement(TDataCursor*& ResultSet, uint16_t ParamsCount,
                        TFieldDefinition* const* ParamDescriptors, int32_t ParamsBufferSize,
                        const uint8_t* ParamValues, const TStatementExecuteOptions& Options,
                        std::string& PlanText);
  void SetStatementParameters(uint16_t ParamsCount, TFieldDefinition* const* ParamDescriptors,
                              int32_t ParamsBufferSize, const uint8_t* ParamValues);
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress);

  // A null procedure switches the report off.
  void SetAbortProgressCallback(intptr_t ClientData, pAbortProgressCallback Callback);
  void SetProgressCallback(intptr_t ClientData, pProgressCallback Callback);
  void SetSteppedProgressCallback(intptr_t ClientData, pSteppedProgressCallback Callback);
  void SetDataLostCallback(intptr_t ClientData, pDataLostCallback Callback);
  void SetLogCallback(intptr_t ClientData, pLogCallback Callback);
  // Every installed callback takes the new client data.
  void CheckCallbacks(intptr_t NewClientData);

  // Engine error 11950 with the message, the folder's name as table name.
  [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

  // ---- Interfaces of the expression language ----
  std::unique_ptr<TExpQueryClient> CreateQuery() override;
  void AddConstantParameter(TExpToken* parameter) override;

  // ---- Properties ----
  TDataDirectory* DataDirectory() const { return FDataDirectory; }
  TDataSession* DataSession() const;
  std::string ProperDataDirectoryName() const;
  TDataQuery* DataQuery() const { return FDataQuery.get(); }
  TExpressionParser* ExpressionParser() const { return FExpressionParser.get(); }
  TExpressionVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
  int32_t ParametersCount() const { return FParametersCount; }
  const std::vector<TExpToken*>& ConstantParameters() const { return FConstantParameters; }
  uint8_t StatementType() const { return FStatementType; }
  double ExecutionTime() const { return FExecutionTime; }
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool value) { FWantLiveResult = value; }
  int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
  void SetMaxNumOfRows(int32_t value);
  bool IsLiveResult() const { return FIsLiveResult; }
  bool InPlaceResult() const { return FInplaceResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  const std::string& TableName() const { return FTableName; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool GeneratePlan() const { return FGeneratePlan; }
  const std::vector<std::string>& Plan() const { return FPlan; }
  void AddPlan(std::string entry) { FPlan.push_back(std::move(entry)); }
  TDataCursor* ResultTable() const;
  uint8_t ProgressPercent() const;

  // The installed callbacks (procedure and client data).
  const TCallbackPair<pAbortProgressCallback>& AbortProgress() const { return FAbortProgress; }
  const TCallbackPair<pProgressCallback>& Progress() const { return FProgress; }
  const TCallbackPair<pSteppedProgressCallback>& SteppedProgress() const {
    return FSteppedProgress;
  }
  const TCallbackPair<pDataLostCallback>& DataLost() const { return FDataLost; }
  const TCallbackPair<pLogCallback>& Log() const { return FLog; }

 private:
  // PrepareStatement and ExecuteStatement within their error translation.
  void Prepare(const char* SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);
  void Execute(TDataCursor*& ResultSet, uint16_t ParamsCount,
               TFieldDefinition* const* ParamDescriptors, int32_t ParamsBufferSize,
               const uint8_t* ParamValues, bool GeneratePlan, std::string& PlanText);
  // 11950 unless the statement still holds its tree (not reset).
  void CheckUsable() const;
  // 11950 unless, moreover, the last prepare succeeded.
  void CheckPrepared() const;
  // Binds one parameter node from its descriptor.
  void BindParameter(TExpToken& parameter, const TFieldDefinition& descriptor,
                     int32_t ParamsBufferSize, const uint8_t* ParamValues) const;

  TDataDirectory* FDataDirectory;
  std::unique_ptr<TExpressionParser> FExpressionParser;
  std::unique_ptr<TExpressionVerifier> FExpressionVerifier;
  std::unique_ptr<TDataQuery> FDataQuery;
  int32_t FParametersCount = 0;
  std::vector<TExpToken*> FConstantParameters;  // nodes of the trees, not owned
  TCallbackPair<pAbortProgressCallback> FAbortProgress;
  TCallbackPair<pProgressCallback> FProgress;
  TCallbackPair<pSteppedProgressCallback> FSteppedProgress;
  TCallbackPair<pDataLostCallback> FDataLost;
  TCallbackPair<pLogCallback> FLog;
  uint8_t FStatementType = 0;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  // -1: a statement used directly returns every row; the query component
  // sets its own limit before it prepares.
  int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  std::string FTableName;
  int32_t FRowsAffected = 0;
  bool FGeneratePlan = false;
  std::vector<std::string> FPlan;
  bool reset_ = false;
  bool prepared_ = false;
};

}  // namespace kormel
