// The statement node: its items, what its steps share (its folder,
// session, errors, result table and callback relays) and the transaction
// statements. The walks that call the steps are in query_walks.cpp, the
// node's making and freeing in query_node_life.cpp.
#include "engine/sql/data_query.h"

#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/table_copy.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/kept_where_filter.h"
#include "engine/lib/path_utils.h"
#include "engine/sql/in_sub_set.h"
#include "engine/sql/query_statement.h"

namespace kormel {

// ---- Items ----

void TSourceTable::SetTableName(const std::string& tableName) {
  // Once the cursor is open, a new name is ignored, so the names held here keep matching the open
  // table.
  if (FDataCursor != nullptr && FDataCursor->IsOpen()) return;
  // The reference as written, folder and name, is an SQL text of its own
  // length; the name part becomes a table name (table_name.h) in the
  // cursor that opens it, and stays as written for the correlation name.
  const std::string name = SlashesToBackslashes(tableName.substr(0, kMaxSqlShortString));
  // The last delimiter parts folder from table: sales\old\orders gives the folder sales\old and
  // leaves orders for the name. Without a delimiter the folder stays empty.
  const size_t slash = name.find_last_of(kPathDelimiter);
  FDirectoryName.clear();
  if (slash != std::string::npos) {
    FDirectoryName = name.substr(0, slash);
    if (IsMemoryPath(FDirectoryName)) FDirectoryName = "Memory";
  }
  FTableName = ExtractBaseFileName(name, GetDataEngine()->DataExtension);
  // This overwrites any earlier correlation name, so one written in the statement has to be set
  // after this call.
  FAliasName = FTableName;
}

TExpCursorClient* TSourceTable::DataCursor() const {
  return FDataCursor != nullptr ? FDataCursor->ExpClient() : nullptr;
}

bool SourceTableOutputOrderLess(const TSourceTable* a, const TSourceTable* b) {
  return a->FOutputOrder < b->FOutputOrder;
}

bool SourceTableJoinOrderLess(const TSourceTable* a, const TSourceTable* b) {
  return a->FJoinOrder < b->FJoinOrder;
}

// The statement's items hold their expression trees through plain pointers and own them, so each
// destructor frees its trees. A tree handed to an item must not be freed elsewhere as well.
TResultField::~TResultField() {
  FreeExpression(FExpressionTokens);
  FreeExpression(FResultExpressionTokens);
}

void TResultField::SetFieldName(const std::string& name) {
  if (name == FFieldName) return;
  FFieldName = name.substr(0, kMaxSqlShortString);
  // The first real column name also becomes the result name, unless one was given. A star names no
  // single column, so it leaves the result name empty, and a later change of field name doesn't
  // replace a result name already set.
  if (FResultName.empty() && FFieldName != "*") FResultName = FFieldName;
}

TOrderByField::~TOrderByField() { FreeExpression(FExpressionTokens); }
TGroupByField::~TGroupByField() { FreeExpression(FExpressionTokens); }
TUpdateField::~TUpdateField() { FreeExpression(FExpressionTokens); }
TUpdateValue::~TUpdateValue() { FreeExpression(FExpressionTokens); }
TJoinExpression::~TJoinExpression() { FreeExpression(FJoinTokens); }
TCreateIndexField::~TCreateIndexField() { FreeExpression(FExpressionTokens); }
TCreateField::~TCreateField() {
  FreeExpression(FExpressionTokens);
  FreeExpression(FNewExpressionTokens);
}

// ---- Correlation-name lists ----

bool TSourceAliasStringList::Find(const std::string& name, int32_t& index) const {
  // A binary search that needs the items in CompareNamesText order. Items before low sort below
  // the name, and items after high sort equal to it or above. For b in a, b, b, c it probes
  // position 1, then 0, and ends with index 1, the first b.
  int32_t low = 0;
  int32_t high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int order = CompareNamesText(items_[middle], name);
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (order == 0) found = true;  // keep going left for the first match
    }
  }
  // Without a match this is the place where the name would have to be inserted to keep the order.
  index = low;
  return found;
}

void TSourceAliasStringList::Add(const std::string& name) {
  int32_t index = 0;
  // Find has to run first even when duplicates are kept, because it also sets the place of
  // insertion. A duplicate goes in before its equals, or is dropped silently when duplicates_ is
  // off.
  if (Find(name, index) && !duplicates_) return;
  items_.insert(items_.begin() + index, name);
}

void TSourceAliasStringList::Sort() {
  // Restores the order that Find depends on; names that compare equal keep their places relative
  // to one another.
  std::stable_sort(items_.begin(), items_.end(), [](const std::string& a, const std::string& b) {
    return CompareNamesText(a, b) < 0;
  });
}

// ---- Node ----

void TDataQuery::FreeResultTable() {
  // Cleared first, so the plain pointer never outlives the cursor that owned_result_ frees below.
  FResultTable = nullptr;
  if (owned_result_ != nullptr) {
    std::exception_ptr ignored;
    // Freeing must go on whatever the close meets; nothing can be reported
    // from a destructor.
    AttemptStep(ignored, [&] {
      if (owned_result_->IsOpen()) owned_result_->CloseCursor(/*FreeIfTemporary=*/true);
    });
    // The cursor goes before its folder is closed, since it was made over that folder.
    owned_result_.reset();
  }
  // Only a folder that LocateResultTable opened for the result is closed. The statement's own
  // folder is merely borrowed and stays open.
  if (FResultDataDirectory != nullptr && result_directory_opened_) {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { DataSession()->CloseDataDirectory(FResultDataDirectory, false); });
  }
  FResultDataDirectory = nullptr;
  result_directory_opened_ = false;
}

void TDataQuery::AddSubQuery(std::unique_ptr<TExpQueryClient> subQuery) {
  // The cast comes before the release, so a node of another kind is still owned by subQuery and is
  // freed on return.
  auto* node = dynamic_cast<TDataQuery*>(subQuery.get());
  if (node == nullptr) return;  // only this statement's own nodes are made here
  subQuery.release();
  FSubQueries.emplace_back(node);
}

void TDataQuery::AddMergeQuery(std::unique_ptr<TDataQuery> mergeQuery) {
  FMergeQueries.push_back(std::move(mergeQuery));
}

// The node keeps no copies of these; it asks its statement each time, so FQueryStatement must be
// set and alive, also while FreeResultTable closes a folder.
TDataDirectory* TDataQuery::DataDirectory() const { return FQueryStatement->DataDirectory(); }
TDataSession* TDataQuery::DataSession() const { return FQueryStatement->DataSession(); }
bool TDataQuery::GeneratePlan() const { return FQueryStatement->GeneratePlan(); }
uint8_t TDataQuery::ProgressPercent() const { return FQueryStatement->ProgressPercent(); }

TExpCursorClient* TDataQuery::ResultTable() const {
  return FResultTable != nullptr ? FResultTable->ExpClient() : nullptr;
}

void TDataQuery::ExecuteError(const std::string& message) const {
  FQueryStatement->ExecuteError(message);
}

void TDataQuery::LocateResultTable(bool NameLater) {
  // An earlier execution's result and folder are let go first, as the members that track them are
  // overwritten below.
  FreeResultTable();
  const std::string extension = GetDataEngine()->DataExtension;
  const std::string name = SlashesToBackslashes(FDdlClauses.ResultTableName);
  const size_t slash = name.find_last_of(kPathDelimiter);
  std::string tableName = ExtractBaseFileName(name, extension);
  std::string errorName;
  TDataSession& session = *DataSession();
  // An unnamed result goes to the session's private folder, a name with a folder to that folder,
  // and a bare name to the statement's own folder.
  if (name.empty()) {
    const std::string folder = session.PrivateDirectory();
    FResultDataDirectory = session.OpenDataDirectory(folder, folder, {});
    result_directory_opened_ = true;
    // With NameLater the cursor is made with an empty table name, and NamePrivateResult has to
    // supply one before the table is created. The flag has no effect on a result that the
    // statement names.
    if (!NameLater) {
      tableName = StripFileExtension(FResultDataDirectory->GetTempResultTableName(), extension);
      // Messages then speak of a query instead of showing a bare temporary table name.
      errorName = "query (" + tableName + ")";
    }
  } else if (slash != std::string::npos) {
    std::string folder = StripTrailingBackslashes(name.substr(0, slash + 1));
    if (IsMemoryPath(folder)) {
      FResultDataDirectory = session.OpenDataDirectory("Memory", "", {});
    } else {
      // For \totals the folder part is a lone backslash, which stripping leaves empty; the first
      // character of the name puts it back.
      if (folder.empty()) folder = name.substr(0, 1);  // the root folder
      FResultDataDirectory = session.OpenDataDirectory(folder, folder, {});
    }
    // Set only after the open has succeeded, so a failed open leaves nothing for FreeResultTable
    // to close.
    result_directory_opened_ = true;
  } else {
    // The statement's own folder, which outlives the statement.
    FResultDataDirectory = DataDirectory();
  }
  owned_result_ = std::make_unique<TDataCursor>(FResultDataDirectory);
  FResultTable = owned_result_.get();
  FResultTable->SetTableName(tableName);
  if (!errorName.empty()) FResultTable->SetErrorTableName(errorName);
}

void TDataQuery::NamePrivateResult() {
  // A result that already has a name keeps it, so this may be called whether or not naming was put
  // off. LocateResultTable must have run before, as the cursor and its folder are used unchecked.
  if (!FResultTable->TableName().empty()) return;
  const std::string tableName = StripFileExtension(FResultDataDirectory->GetTempResultTableName(),
                                                   GetDataEngine()->DataExtension);
  FResultTable->SetTableName(tableName);
  FResultTable->SetErrorTableName("query (" + tableName + ")");
}

void TDataQuery::ExecuteTransactionStatement() {
  TDataDirectory& folder = *DataDirectory();
  const std::string name = folder.ProperDataDirectoryName();
  if (FQueryType == qtStartTransaction) {
    // The folder's own state decides, so a transaction begun outside this statement is refused
    // here too. The steps after both checks count on ExecuteError not returning.
    if (folder.InTransaction)
      ExecuteError("Transaction already in progress for " + name + " database");
    folder.StartTransaction(/*NoRemoteCall=*/false, FDdlClauses.TransactionTables.get());
    return;
  }
  if (!folder.InTransaction) ExecuteError("No transaction in progress for " + name + " database");
  // Whatever is neither a start nor a rollback commits, so only transaction statements may be sent
  // here. FLUSH matters to the commit alone.
  if (FQueryType == qtRollback)
    folder.RollbackTransaction(/*NoRemoteCall=*/false);
  else
    folder.CommitTransaction({.ForceFlush = FCommitOptions.Flush});
}

// ---- Callback relays ----

bool TDataQuery::AbortProgressRelay(intptr_t ClientData, uint16_t PercentDone, bool& Abort) {
  // The relays receive the node as their ClientData and pass on the value registered with the
  // statement's callback instead. The callback is looked up at each call, so one set or removed
  // meanwhile takes effect at the next report. With none set, Abort keeps the value it came with.
  const auto& pair = reinterpret_cast<TDataQuery*>(ClientData)->FQueryStatement->AbortProgress();
  if (pair.Callback != nullptr) pair.Callback(pair.ClientData, PercentDone, Abort);
  return true;
}

bool TDataQuery::ProgressRelay(intptr_t ClientData, uint16_t PercentDone) {
  const auto& pair = reinterpret_cast<TDataQuery*>(ClientData)->FQueryStatement->Progress();
  if (pair.Callback != nullptr) pair.Callback(pair.ClientData, PercentDone);
  return true;
}

bool TDataQuery::SteppedProgressRelay(intptr_t ClientData, const std::string& Step,
                                      uint16_t PercentDone) {
  const auto& pair = reinterpret_cast<TDataQuery*>(ClientData)->FQueryStatement->SteppedProgress();
  if (pair.Callback != nullptr) pair.Callback(pair.ClientData, Step, PercentDone);
  return true;
}

bool TDataQuery::DataLostRelay(intptr_t ClientData, uint8_t Cause, const std::string& ContextInfo,
                               bool& Continue, bool& StopAsking) {
  const auto& pair = reinterpret_cast<TDataQuery*>(ClientData)->FQueryStatement->DataLost();
  // Without a callback, Continue and StopAsking stay as the caller set them, so the caller's
  // initial values are the default answer.
  if (pair.Callback != nullptr)
    pair.Callback(pair.ClientData, Cause, ContextInfo, Continue, StopAsking);
  return true;
}

bool TDataQuery::LogRelay(intptr_t ClientData, const std::string& Message) {
  const auto& pair = reinterpret_cast<TDataQuery*>(ClientData)->FQueryStatement->Log();
  if (pair.Callback != nullptr) pair.Callback(pair.ClientData, Message);
  return true;
}

void TDataQuery::VerifierError(int32_t Line, int32_t Column, const std::string& Message) const {
  // Goes through the statement's expression verifier to carry a line and column, which
  // ExecuteError doesn't take. AppendCondition passes 0 for both when its condition has no
  // positioned token.
  FQueryStatement->ExpressionVerifier()->GeneralError(Line, Column, Message);
}

}  // namespace kormel
