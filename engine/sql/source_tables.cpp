// Source tables: opening, their joins, and the nested-loop navigation over
// joined rows, with a join's start at each outer row (it and a table's first
// read call each other); the statement's joined-row moves. The current row
// and what is read from it are source_rows.cpp's.
#include <algorithm>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_format.h"
#include "engine/core/data_session.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/same_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_hash.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_rows.h"

namespace kormel {

TSourceTable::TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}

TSourceTable::~TSourceTable() {
  FreeExpression(FJoinScanTokens);
  FreeExpression(FWhereRowTokens);
  // A join drops its filter from its target's cursor, so joins go while
  // every cursor still stands (the statement clears them all first).
  FJoins.clear();
  FCurRecordBuffer.clear();
  FDataCursor.reset();
  if (FDataDirectory != nullptr) {
    FDataDirectory->DataSession->CloseDataDirectory(FDataDirectory, /*NoRemoteCall=*/false);
    FDataDirectory = nullptr;
  }
}

void TSourceTable::Open(intptr_t /*ClientData*/, bool WantLive) {
  TDataDirectory* statementFolder = FDataQuery->DataDirectory();
  TDataSession* session = FDataQuery->DataSession();
  std::string name = FDirectoryName;
  if (name.empty()) name = statementFolder->InMemory() ? "Memory" : statementFolder->Directory;
  if (CompareNamesText(name, "Memory") == 0) {
    FDataDirectory = session->OpenDataDirectory(
        "Memory", "",
        {.KeepSharedTablesOpen = statementFolder->KeepTablesOpen, .CompareNames = true});
  } else {
    FDataDirectory = session->OpenDataDirectory(
        name, name, {.KeepSharedTablesOpen = statementFolder->KeepTablesOpen});
  }
  FDataCursor = std::make_unique<TDataCursor>(FDataDirectory);
  FDataCursor->SetTableName(FTableName);
  FDataCursor->SetReadOnly(!WantLive);
  FDataCursor->SetExclusive(FExclusive);
  FDataCursor->SetSourceTable(true);
  FDataCursor->OpenCursor();
  FCurRecordBuffer.clear();
  FRecordSize = 0;
}

uint16_t TSourceTable::FindField(const std::string& SourceFieldName) const {
  if (SameNamesText(SourceFieldName, "RecordID")) return kRecordIDFieldNum;
  if (SameNamesText(SourceFieldName, "RecordHash")) return kRecordHashFieldNum;
  if (FDataCursor == nullptr) return 0;
  for (uint16_t n = 1; n <= FDataCursor->FieldCount(); ++n)
    if (SameNamesText(FDataCursor->GetFieldDefinitionByPos(n)->FieldName, SourceFieldName))
      return n;
  return 0;
}

std::string TSourceTable::FindFirstFieldName(uint16_t& FieldNumber) const {
  FieldNumber = 1;
  return FDataCursor->GetFieldDefinitionByPos(1)->FieldName;
}

// ---- Joins ----

void TSourceTable::AddJoin(TJoinType NewJoinType, TExpToken* NextJoinToken,
                           TSourceTable* NewTargetTable) {
  for (auto& join : FJoins) {
    if (join->FTargetTable != NewTargetTable) continue;
    if (join->FJoinType == jtNone || join->FJoinType == NewJoinType) {
      join->AddJoinTokens(NewJoinType, NextJoinToken);
      return;
    }
  }
  FJoins.push_back(std::make_unique<TJoin>(this, NewJoinType, NextJoinToken, NewTargetTable));
}

TJoin* TSourceTable::GetJoin(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const {
  for (const auto& join : FJoins)
    if (join->FJoinType == NewJoinType && join->FTargetTable == NewTargetTable) return join.get();
  return nullptr;
}

bool TSourceTable::IsJoinedTo(TJoinType NewJoinType, const TSourceTable* NewTargetTable) const {
  return GetJoin(NewJoinType, NewTargetTable) != nullptr;
}

void TSourceTable::BumpJoinOrders() {
  for (auto& join : FJoins) {
    if (join->FJoinType == jtNone) continue;
    join->FTargetTable->FJoinOrder = static_cast<uint16_t>(FJoinOrder + 1);
    join->FTargetTable->BumpJoinOrders();
  }
}

void TSourceTable::ReduceJoins() {
  for (auto& join : FJoins)
    if (join->FJoinTokens != nullptr) join->ReduceJoinExpression();
}

int32_t TSourceTable::GetJoinPosition(const TJoin* ExistingJoin) const {
  int32_t position = 0;
  for (size_t n = 0; n < FJoins.size(); ++n)
    if (ExistingJoin->DependsUpon(FJoins[n]->FTargetTable)) position = static_cast<int32_t>(n) + 1;
  return position;
}

// ---- This table alone ----

void TSourceTable::StartPointRow(bool found) {
  point_row_.emplace();
  if (found) point_row_->assign(FCurRecordBuffer.begin(), FCurRecordBuffer.end());
  point_at_ = -1;
  row_reads_again_mark_ = FDataCursor->RowsReadAgain();
}

bool TSourceTable::PointStep(bool forward, bool again) {
  const bool any = !point_row_->empty();
  int to = again && point_at_ == 0 ? 0 : point_at_ + (forward ? 1 : -1);
  if (to == 0 && !any) to = forward ? 1 : -1;
  point_at_ = std::clamp(to, -1, 1);
  if (point_at_ != 0) {
    (forward ? FEndOfTable : FBeginOfTable) = true;
    std::memset(FCurRecordBuffer.data(), 0, FCurRecordBuffer.size());
    return false;
  }
  FEndOfTable = FBeginOfTable = false;
  std::memcpy(FCurRecordBuffer.data(), point_row_->data(),
              std::min(point_row_->size(), FCurRecordBuffer.size()));
  return true;
}

bool TSourceTable::ReadStep(bool forward, bool again) {
  FAtBeginOfView = false;
  if (point_row_) return PointStep(forward, again);
  uint8_t* buffer = FCurRecordBuffer.data();
  if (FJoinHash != nullptr) {
    // The rows of the outer values, each checked against the whole join
    // condition as its filter would.
    for (;;) {
      const uint8_t* row = FJoinHash->Step(forward);
      row_reads_again_mark_ = FDataCursor->RowsReadAgain();
      if (row == nullptr) {
        (forward ? FEndOfTable : FBeginOfTable) = true;
        std::memset(buffer, 0, FCurRecordBuffer.size());
        return false;
      }
      (forward ? FEndOfTable : FBeginOfTable) = false;
      std::memcpy(buffer, row, FCurRecordBuffer.size());
      if (FJoinHash->Matches() && PassesScanCondition() && !RowReadAgain()) return true;
    }
  }
  for (;;) {
    // The current record read again comes from the view as it stands now:
    // the table changed, so the cursor refreshes it first.
    const uint16_t code = again     ? FDataCursor->GetCurrentRecord(buffer, /*LockIt=*/false)
                          : forward ? FDataCursor->GetNextRecord(buffer)
                                    : FDataCursor->GetPriorRecord(buffer);
    again = false;
    row_reads_again_mark_ = FDataCursor->RowsReadAgain();
    if (code != 0) {
      (forward ? FEndOfTable : FBeginOfTable) = true;
      // Off either end the row reads as NULL: a LEFT OUTER target without
      // a match must not show the row it held before.
      std::memset(buffer, 0, FCurRecordBuffer.size());
      return false;
    }
    (forward ? FEndOfTable : FBeginOfTable) = false;
    if (TDataCursor::GetRecordStatus(buffer) != 0) continue;
    const bool passes = PassesScanCondition() && PassesJoinRowCondition();
    if (!RowReadAgain()) {
      if (passes) return true;
      continue;
    }
    again = forward;
  }
}

bool TSourceTable::FirstRecord() {
  // On the crack before the first record (where a view built for reading
  // leaves it) the next step reads the first record: standing there again
  // would read it once more.
  if (point_row_)
    point_at_ = -1;
  else if (FJoinHash != nullptr)
    FJoinHash->Rewind(/*forward=*/true);
  else if (!FAtBeginOfView && !FDataCursor->IsBOF())
    FDataCursor->SetToBegin();
  return ReadStep(/*forward=*/true);
}

bool TSourceTable::LastRecord() {
  if (point_row_)
    point_at_ = 1;
  else if (FJoinHash != nullptr)
    FJoinHash->Rewind(/*forward=*/false);
  else
    FDataCursor->SetToEnd();
  return ReadStep(/*forward=*/false);
}

bool TSourceTable::NextRecord() { return ReadStep(/*forward=*/true); }
bool TSourceTable::PriorRecord() { return ReadStep(/*forward=*/false); }
bool TSourceTable::RefreshRecord() { return ReadStep(/*forward=*/true); }

// ---- Joined navigation ----

bool TSourceTable::InitializeJoins(bool stopAtFailure) {
  bool all = true;
  for (auto& join : FJoins) {
    if (!join->InitializeJoin()) {
      all = false;
      if (stopAtFailure) return false;
    }
  }
  return all;
}

bool TSourceTable::FirstRecordRead(TJoinType /*JoinType*/) {
  const bool isDriver = FJoinOrder == 1;
  for (bool found = FirstRecord();; found = NextRecord()) {
    if (!found) {
      // Tables below re-bind to the now empty row.
      if (!FJoins.empty() && !isDriver) InitializeJoins(/*stopAtFailure=*/false);
      return false;
    }
    if (FJoins.empty()) return true;
    if (InitializeJoins(/*stopAtFailure=*/false)) return true;
  }
}

bool TSourceTable::LastRecordRead(TJoinType /*JoinType*/) {
  for (bool found = LastRecord();; found = PriorRecord()) {
    if (!found) {
      if (!FJoins.empty()) InitializeJoins(/*stopAtFailure=*/false);
      return false;
    }
    if (FJoins.empty()) return true;
    if (InitializeJoins(/*stopAtFailure=*/false)) return true;
  }
}

bool TSourceTable::NextRecordRead() {
  if (FJoins.empty()) return NextRecord();
  if (PriorJoinReadNext(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  for (;;) {
    if (!NextRecord()) return false;
    if (InitializeJoins(/*stopAtFailure=*/true)) return true;
  }
}

bool TSourceTable::PriorRecordRead() {
  if (FJoins.empty()) return PriorRecord();
  if (PriorJoinReadPrior(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  for (;;) {
    if (!PriorRecord()) return false;
    if (InitializeJoins(/*stopAtFailure=*/true)) return true;
  }
}

bool TSourceTable::PriorJoinReadNext(int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& join = *FJoins[static_cast<size_t>(JoinPos)];
  if (join.FTargetTable->NextRecordRead()) return true;
  if (!PriorJoinReadNext(JoinPos - 1)) return false;
  const bool found = join.FTargetTable->FirstRecordRead(join.FJoinType);
  return found || join.FJoinType == jtLeftOuter;
}

bool TSourceTable::PriorJoinReadPrior(int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& join = *FJoins[static_cast<size_t>(JoinPos)];
  if (join.FTargetTable->PriorRecordRead()) return true;
  if (!PriorJoinReadPrior(JoinPos - 1)) return false;
  const bool found = join.FTargetTable->LastRecordRead(join.FJoinType);
  return found || join.FJoinType == jtLeftOuter;
}

bool TSourceTable::RefreshRecordRead() {
  for (bool found = RefreshRecord();; found = NextRecord()) {
    if (!found) {
      InitializeJoins(/*stopAtFailure=*/false);
      return false;
    }
    if (FJoins.empty()) return true;
    if (InitializeJoins(/*stopAtFailure=*/true)) return true;
  }
}

// ---- The statement's joined rows ----

namespace {

bool EvaluateCondition(TDataQuery& query, TExpToken* tree,
                       TStatementRun::TCompiledCondition& compiled) {
  if (TDataQuery::FCompiledConditions) {
    if (TConditionProgram* program =
            compiled.For(tree, reinterpret_cast<intptr_t>(&query), &TDataQuery::PlaceSourceColumn,
                         static_cast<uint32_t>(query.FLocaleID)))
      return program->Run();
  }
  EvaluateExpression(tree, nullptr, reinterpret_cast<intptr_t>(&query),
                     &TDataQuery::ReadSourceField, static_cast<uint32_t>(query.FLocaleID));
  return !tree->IsNull && tree->Value()[0] != 0;
}

}  // namespace

bool TDataQuery::EvaluateScanExpression() {
  TExpToken* scan = Run().ScanSplit() ? Run().ScanLeft() : FScanExpressionTokens;
  return scan == nullptr || EvaluateCondition(*this, scan, FRun.CompiledScanCondition());
}

bool TDataQuery::EvaluateTempScanExpression() {
  return Run().TempScanExpressionTokens() == nullptr ||
         EvaluateCondition(*this, Run().TempScanExpressionTokens(),
                           FRun.CompiledTempScanCondition());
}

bool TDataQuery::FirstJoinedRow() {
  // A per-row condition without columns is the same for every row: decided
  // once, before any table moves.
  if (FScanExpressionTokens != nullptr && !ExpressionContainsField(FScanExpressionTokens) &&
      !EvaluateScanExpression())
    return false;
  if (Run().TempScanExpressionTokens() != nullptr &&
      !ExpressionContainsField(Run().TempScanExpressionTokens()) && !EvaluateTempScanExpression())
    return false;
  // The driving table is read once, forward from its first row: a whole
  // table in physical order past the cache, whatever earlier statements
  // left there. A view its WHERE narrowed (a key looked up through a
  // range or a filter) reads through the cache, which keeps the records a
  // repeated look-up finds again.
  TSourceTable* master = MasterSourceTable();
  const auto& filters = master->FDataCursor->Filters();
  const bool narrowed = master->FDataCursor->RangeInEffect() ||
                        std::any_of(filters.begin(), filters.end(),
                                    [](const auto& filter) { return filter->IsActive; });
  // A pass begun on an index order would stay marked begun (its windows
  // serve physical order only) and make a later physical step read ahead.
  if (master->FJoinHash == nullptr && !narrowed && master->FDataCursor->IsPhysicalNavigation())
    master->FDataCursor->BeginForwardPass();
  return master->FirstRecordRead(jtNone);
}

bool TDataQuery::LastJoinedRow() { return MasterSourceTable()->LastRecordRead(jtNone); }
bool TDataQuery::NextJoinedRow() { return MasterSourceTable()->NextRecordRead(); }
bool TDataQuery::PriorJoinedRow() { return MasterSourceTable()->PriorRecordRead(); }
bool TDataQuery::RefreshJoinedRow() { return MasterSourceTable()->RefreshRecordRead(); }

bool TDataQuery::JoinedRowReadAgain() const {
  return std::any_of(JoinOrder().Tables().begin(), JoinOrder().Tables().end(),
                     [](const auto& table) { return table->RowReadAgain(); });
}

bool TDataQuery::ReadJoinedRowAgain() {
  TSourceTable* master = MasterSourceTable();
  if (JoinOrder().Tables().size() == 1 && master->FJoins.empty() && master->FJoinHash == nullptr)
    return master->ReadRowAgain();
  return NextJoinedRow();
}

// A join's start at its outer table's current row: the target's filter or
// hash for that row, then the target's first row.
bool TJoin::InitializeJoin() {
  TDataQuery& query = *FSourceTable->FDataQuery;
  if (FJoinTokens != nullptr) {
    if (!ServeByHash()) BuildJoinFilter();
  } else {
    ServeByRowCopies();
  }
  if (FTargetTable->FJoinScanTokens != nullptr && !FScanTokensGenerated) {
    FScanTokensGenerated = true;
    if (query.GeneratePlan()) {
      query.AddPlanLine("The expression:");
      query.AddPlanLine("");
      query.AddPlanLine(ExpressionToText(FTargetTable->FJoinScanTokens));
      query.AddPlanLine("");
      query.AddPlanLine("is UN-OPTIMIZED");
      query.AddPlanLine("");
    }
  }
  const bool found = FTargetTable->FirstRecordRead(FJoinType);
  return found || FJoinType == jtLeftOuter;
}

}  // namespace kormel
