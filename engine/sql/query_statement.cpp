// The statement object: life, prepare, execute, parameter binding and the
// callback pairs.
#include "engine/sql/query_statement.h"

#include <cstring>

#include "classlib/exceptions.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/bound_insert.h"
#include "engine/sql/data_query.h"

namespace kormel {

// Kinds count from 1, so kind 1 is kNames[0], "SELECT", and kind 22 is kNames[21], "RESTORE"; 0
// and 23 upwards give "UNKNOWN". A name added to the table needs the bound 22 raised with it.
std::string StatementKindName(uint8_t kind) {
  static const char* const kNames[] = {"SELECT",        "INSERT",         "UPDATE",
                                       "DELETE",        "CREATE TABLE",   "ALTER TABLE",
                                       "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE",
                                       "IMPORT TABLE",  "VERIFY TABLE",   "REPAIR TABLE",
                                       "UPGRADE TABLE", "DROP TABLE",     "RENAME TABLE",
                                       "CREATE INDEX",  "DROP INDEX",     "START TRANSACTION",
                                       "ROLLBACK",      "COMMIT",         "BACKUP",
                                       "RESTORE"};
  if (kind >= 1 && kind <= 22) return kNames[kind - 1];
  return "UNKNOWN";
}

TQueryStatement::TQueryStatement(TDataDirectory* Owner)
    : FDataDirectory(Owner),
      FExpressionParser(std::make_unique<TExpressionParser>(this)),
      FExpressionVerifier(std::make_unique<TExpressionVerifier>(this)),
      FDataQuery(std::make_unique<TDataQuery>(this)) {
  // Registered last, when the parser, verifier and tree exist, so an exception while making them
  // leaves no pointer to this object in the directory.
  FDataDirectory->AddQueryStatement(this);
}

TQueryStatement::~TQueryStatement() {
  // Taken off the directory's list before its parts go, so the directory does not list a statement
  // that is half freed. Reset may have run already; running it again does no harm, as it then
  // finds null pointers and empty lists.
  FDataDirectory->RemoveQueryStatement(this);
  Reset();
}

// Frees the tree, parser and verifier but leaves the object itself standing, so a caller still
// holding it gets an error from CheckUsable instead of reaching freed parts. ParseStatement makes
// the same check, so a new prepare does not revive it. FDataDirectory is kept, as the error text
// names the database through it.
void TQueryStatement::Reset() {
  // The tree first: its nodes hold the parameter nodes the list points at.
  FDataQuery.reset();
  FConstantParameters.clear();
  FExpressionParser.reset();
  FExpressionVerifier.reset();
  FPlan.clear();
  reset_ = true;
  prepared_ = false;
}

void TQueryStatement::CheckUsable() const {
  if (reset_ || FDataQuery == nullptr)
    ExecuteError("Statement is no longer prepared: its database " + ProperDataDirectoryName() +
                 " was reset or closed");
}

// ParseStatement clears prepared_ before it does anything to the tree and Prepare sets it as its
// last step, so a prepare that raises at any point between leaves the statement refused here.
void TQueryStatement::CheckPrepared() const {
  CheckUsable();
  // A tree left by a failed prepare is not run: it may hold a statement
  // kind whose clauses were never read.
  if (!prepared_) ExecuteError("Statement is not prepared");
}

TDataSession* TQueryStatement::DataSession() const { return FDataDirectory->DataSession; }

std::string TQueryStatement::ProperDataDirectoryName() const {
  return FDataDirectory->ProperDataDirectoryName();
}

uint8_t TQueryStatement::ProgressPercent() const { return FDataDirectory->ProgressPercent(); }

// Answers null after Reset, when there is no tree to ask.
TDataCursor* TQueryStatement::ResultTable() const {
  return FDataQuery != nullptr ? FDataQuery->FResultTable : nullptr;
}

// The limit is kept here as well as in the tree because each prepare builds a new tree; Prepare
// copies it into the root of a SELECT.
void TQueryStatement::SetMaxNumOfRows(int32_t value) {
  if (value == FMaxNumOfRows) return;
  FMaxNumOfRows = value;
  if (FDataQuery != nullptr) FDataQuery->FMaxNumOfRows = value;
}

std::unique_ptr<TExpQueryClient> TQueryStatement::CreateQuery() {
  return std::make_unique<TDataQuery>(this);
}

// The order of these calls is the parameters' numbering: SetStatementParameters binds descriptor 0
// to the first token added, descriptor 1 to the second. The list does not own the tokens.
void TQueryStatement::AddConstantParameter(TExpToken* parameter) {
  FConstantParameters.push_back(parameter);
}

// Callers count on this not returning: BindParameter, for one, uses its buffer pointer right after
// the null test that calls it.
void TQueryStatement::ExecuteError(const std::string& ErrorMessage) const {
  TErrorContext context;
  context.TableName = FDataDirectory->ProperDataDirectoryName();
  context.Message = ErrorMessage;
  RaiseEngineError(KORMEL_SQLEXEC, context);
}

// Reads the text into a new tree without preparing it; Prepare does the rest. The parser and
// verifier are reused from one statement text to the next, so their error settings and context are
// set again each time.
void TQueryStatement::ParseStatement(const char* SQLText, int32_t SQLLineOffset,
                                     int32_t SQLColumnOffset) {
  CheckUsable();
  prepared_ = false;
  // Each prepare reads into a fresh tree.
  FDataQuery = std::make_unique<TDataQuery>(this);
  // These pointers led into the tree just replaced and must not outlive it.
  FConstantParameters.clear();
  const std::string database = ProperDataDirectoryName();
  TExpressionParser& parser = *FExpressionParser;
  parser.SetErrorCode(KORMEL_SQLPARSE);
  parser.SetErrorDBName(database);
  parser.SetErrorTableName("");
  parser.SetErrorContext("SQL statement");
  // Must follow the making of the new tree, or the parser would keep a pointer to the freed one.
  parser.SetObjectContext(FDataQuery.get());
  parser.SetExpression(SQLText != nullptr ? SQLText : "", SQLLineOffset, SQLColumnOffset);
  TExpressionVerifier& verifier = *FExpressionVerifier;
  verifier.SetErrorCode(KORMEL_SQLPARSE);
  verifier.SetErrorDBName(database);
  verifier.SetErrorTableName("");
  verifier.SetErrorContext("SQL statement");
  // Comes after the error settings, so that a fault in the very first token is already reported as
  // a parse error of this database.
  parser.NextToken();

  FConstantParameters.clear();
  FDataQuery->ParseQuery(nullptr);

  // Set as soon as parsing succeeds, so the type is known even when PrepareQuery then raises.
  FStatementType = FDataQuery->FQueryType;
}

namespace {

// The class library's conversion and floating-point errors (a text that is
// no number, a product beyond the float range) leave a statement as its
// execution error, so that the caller's one handler for engine errors sees
// every failure. The state they leave is the one any engine error there
// leaves.
template <class Step>
void WithEngineErrors(const TQueryStatement& statement, Step step) {
  // Only the two class library types are translated. An engine error raised by the step passes
  // through with its own code.
  try {
    step();
  } catch (const classlib::EConvertError& e) {
    statement.ExecuteError(e.Message());
  } catch (const classlib::EMathError& e) {
    statement.ExecuteError(e.Message());
  }
}

}  // namespace

void TQueryStatement::PrepareStatement(const char* SQLText, int32_t SQLLineOffset,
                                       int32_t SQLColumnOffset) {
  WithEngineErrors(*this, [&] { Prepare(SQLText, SQLLineOffset, SQLColumnOffset); });
}

// Parses, hands the caller's wishes to the root, lets it prepare, then copies what callers ask
// about from the tree into this object's own fields.
void TQueryStatement::Prepare(const char* SQLText, int32_t SQLLineOffset,
                              int32_t SQLColumnOffset) {
  ParseStatement(SQLText, SQLLineOffset, SQLColumnOffset);
  TDataQuery& root = *FDataQuery;
  // The caller's live-result wish and row limit are passed on for a SELECT only; other kinds get
  // fixed values, so a limit set for an earlier query does not carry over into an UPDATE.
  if (root.FQueryType == qtSelect) {
    root.SetWantLiveResult(FWantLiveResult);
    root.FMaxNumOfRows = FMaxNumOfRows;
  } else {
    root.SetWantLiveResult(true);
    root.FMaxNumOfRows = -1;
  }
  root.PrepareQuery();

  FIsLiveResult = root.Plan().LiveResult();
  FInplaceResult = root.Plan().InPlaceResult();
  FSelectAllColumns = root.Shape().SelectAllColumns;
  FParametersCount = static_cast<int32_t>(FConstantParameters.size());
  // Cleared first so that a statement kind outside both ranges, such as a SELECT, does not answer
  // the table of the one prepared before. The range tests rely on the order of the qt values; a
  // missing table leaves the name empty.
  FTableName.clear();
  if (root.FQueryType >= qtInsert && root.FQueryType <= qtDelete) {
    if (TSourceTable* table = root.MasterSourceTable()) FTableName = table->FTableName;
  } else if (root.FQueryType >= qtCreateTable && root.FQueryType <= qtDropIndex) {
    if (root.FResultTable != nullptr) FTableName = root.FResultTable->TableName();
  }
  prepared_ = true;
}

// Of the options only GeneratePlan is passed on.
void TQueryStatement::ExecuteStatement(TDataCursor*& ResultSet, uint16_t ParamsCount,
                                       TFieldDefinition* const* ParamDescriptors,
                                       int32_t ParamsBufferSize, const uint8_t* ParamValues,
                                       const TStatementExecuteOptions& Options,
                                       std::string& PlanText) {
  WithEngineErrors(*this, [&] {
    Execute(ResultSet, ParamsCount, ParamDescriptors, ParamsBufferSize, ParamValues,
            Options.GeneratePlan, PlanText);
  });
}

// Runs the prepared tree once and hands back its cursor and plan text. The check comes before
// ResultSet is touched, so on an unprepared statement the caller's variable keeps its value.
void TQueryStatement::Execute(TDataCursor*& ResultSet, uint16_t ParamsCount,
                              TFieldDefinition* const* ParamDescriptors,
                              int32_t ParamsBufferSize, const uint8_t* ParamValues,
                              bool GeneratePlan, std::string& PlanText) {
  CheckPrepared();
  ResultSet = nullptr;
  FGeneratePlan = GeneratePlan;
  TDataQuery& root = *FDataQuery;
  // An INSERT ... VALUES of parameters may take them into its record at
  // once; anything else binds them and runs the execute walk.
  if (ParamsCount == 0 || GeneratePlan ||
      !root.ExecuteInsertBound({ParamsCount, ParamDescriptors, ParamsBufferSize, ParamValues})) {
    // With no parameters given nothing is bound, and the tokens keep the values they hold.
    if (ParamsCount != 0)
      SetStatementParameters(ParamsCount, ParamDescriptors, ParamsBufferSize, ParamValues);
    // A sub-node stopped through the abort callback leaves its own cursor in
    // the variable; the caller must not read a sub-query's rows as the
    // statement's result, so it gets none.
    if (!root.ExecuteQuery(ResultSet) && ResultSet != root.FResultTable) ResultSet = nullptr;
  }
  // Both ways of executing leave their figures in the root's run, so they are read here once for
  // either.
  FExecutionTime = root.Run().ExecutionTime();
  FRowsAffected = root.Run().RowsAffected();
  // Cleared even when no plan is wanted, so the caller does not read an earlier one.
  PlanText.clear();
  if (GeneratePlan)
    for (const std::string& line : FPlan) PlanText += line + "\r\n";
}

// Binds by position as far as both lists reach: three values for two tokens bind two, and one
// value for two tokens leaves the second as it was. An error at one parameter leaves those before
// it already bound.
void TQueryStatement::SetStatementParameters(uint16_t ParamsCount,
                                             TFieldDefinition* const* ParamDescriptors,
                                             int32_t ParamsBufferSize, const uint8_t* ParamValues) {
  CheckPrepared();
  // Done before the first token changes, so it holds even if a later parameter raises.
  FDataQuery->ForgetBoundInsert();
  for (size_t index = 0; index < ParamsCount && index < FConstantParameters.size(); ++index) {
    if (ParamDescriptors == nullptr || ParamDescriptors[index] == nullptr || ParamValues == nullptr)
      ExecuteError("Parameter " + std::to_string(index + 1) + " has no descriptor or value");
    BindParameter(TExpressionVerifier::ValueNode(*FConstantParameters[index]),
                  *ParamDescriptors[index], ParamsBufferSize, ParamValues);
  }
}

// Reads one value from the caller's packed buffer. At the descriptor's offset stands a flag byte,
// 0 for NULL, and the value follows it. With offset 10, a 4-byte value needs a buffer of at least
// 10 + 1 + 4 = 15 bytes and a BLOB slot 19; a NULL must fit as well. The sum is taken in 64 bits
// so that it cannot wrap.
void TQueryStatement::BindParameter(TExpToken& parameter, const TFieldDefinition& descriptor,
                                    int32_t ParamsBufferSize, const uint8_t* ParamValues) const {
  const bool blob = descriptor.DataType == dtBlob;
  // A BLOB slot is a 32-bit length and a 32-bit handle id.
  const int64_t slot = blob ? 8 : descriptor.DataSize;
  if (static_cast<int64_t>(descriptor.Offset) + 1 + slot > ParamsBufferSize)
    ExecuteError("Parameter " + descriptor.FieldName + " lies outside the parameter buffer");
  const uint8_t* flag = ParamValues + descriptor.Offset;
  const bool isNull = *flag == 0;
  parameter.DataType = descriptor.DataType;
  parameter.SubType = descriptor.SubType;
  parameter.IsNull = isNull;
  if (!blob) {
    // The size is set before the copy, which writes DataSize bytes at Value(). The bytes are
    // copied for a NULL too; IsNull alone marks it.
    parameter.SetDataSize(descriptor.DataSize);
    parameter.DataDecimals = descriptor.DataDecimals;
    if (descriptor.DataSize > 0) std::memcpy(parameter.Value(), flag + 1, descriptor.DataSize);
    return;
  }
  parameter.DataDecimals = 0;
  const bool memo = descriptor.SubType == stMemo;
  // A NULL BLOB carries no buffer worth reading.
  if (isNull) {
    // A memo counts its closing zero in its size, so a NULL memo is one zero byte while any other
    // NULL BLOB has size 0.
    parameter.SetDataSize(memo ? 1 : 0);
    if (memo) parameter.Value()[0] = 0;
    return;
  }
  // Counted from the flag byte, the length is in bytes 1 to 4 and the handle id in bytes 5 to 8.
  const uint32_t length = GetLE32(flag + 1);
  const auto* buffer = TSafeObject::FromHandleIdAs<TBlobParameterBuffer>(GetLE32(flag + 5));
  // The length may be less than the buffer holds, and then only its first bytes are taken; a
  // longer one would read past the end.
  if (buffer == nullptr || length > buffer->Bytes.size())
    ExecuteError("Parameter " + descriptor.FieldName + " names no valid BLOB buffer");
  // Leaves room for a memo's closing zero: the largest length, INT32_MAX - 1, plus 1 still fits
  // the int32_t size.
  if (length > static_cast<uint32_t>(INT32_MAX - 1))
    ExecuteError("Parameter " + descriptor.FieldName + " is too large");
  // Five bytes of memo give size 6 with value[5] zero; five bytes of another BLOB give size 5. An
  // empty memo is still one byte, while another empty BLOB has size 0 and Value() is not touched.
  const int32_t size = static_cast<int32_t>(length) + (memo ? 1 : 0);
  parameter.SetDataSize(size);
  if (size > 0) {
    uint8_t* value = parameter.Value();
    if (length > 0) std::memcpy(value, buffer->Bytes.data(), length);
    if (memo) value[length] = 0;
  }
}

void TQueryStatement::SaveResultToTable(const std::string& NewDataDirectoryName,
                                        const std::string& NewTableName, bool SendProgress) {
  // Asks only that the statement has not been reset, not that it is prepared.
  CheckUsable();
  FDataQuery->SaveResultToTable(NewDataDirectoryName, NewTableName, SendProgress);
}

void TQueryStatement::SetAbortProgressCallback(intptr_t ClientData,
                                               pAbortProgressCallback Callback) {
  FAbortProgress.Set(ClientData, Callback);
}
void TQueryStatement::SetProgressCallback(intptr_t ClientData, pProgressCallback Callback) {
  FProgress.Set(ClientData, Callback);
}
void TQueryStatement::SetSteppedProgressCallback(intptr_t ClientData,
                                                 pSteppedProgressCallback Callback) {
  FSteppedProgress.Set(ClientData, Callback);
}
void TQueryStatement::SetDataLostCallback(intptr_t ClientData, pDataLostCallback Callback) {
  FDataLost.Set(ClientData, Callback);
}
void TQueryStatement::SetLogCallback(intptr_t ClientData, pLogCallback Callback) {
  FLog.Set(ClientData, Callback);
}

// Gives new client data to each callback that is installed and leaves the functions themselves
// alone. A pair without a function keeps its old client data. A callback pair added to the class
// needs its own test here, or it would go on with the old data.
void TQueryStatement::CheckCallbacks(intptr_t NewClientData) {
  if (FAbortProgress.Callback != nullptr) FAbortProgress.ClientData = NewClientData;
  if (FProgress.Callback != nullptr) FProgress.ClientData = NewClientData;
  if (FSteppedProgress.Callback != nullptr) FSteppedProgress.ClientData = NewClientData;
  if (FDataLost.Callback != nullptr) FDataLost.ClientData = NewClientData;
  if (FLog.Callback != nullptr) FLog.ClientData = NewClientData;
}

}  // namespace kormel
