#include "engine/core/data_directory.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "classlib/exceptions.h"
#include "classlib/string_list.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/table_name.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

TSharedTableFactory g_table_factory = nullptr;

// The name a table is listed under. The list is searched without the
// blanks around a name, so they go before the name is cut.
std::string BaseTableName(const std::string& name, const std::string& extension) {
  return NormalizeTableName(TrimText(name), extension);
}

template <class T>
void RemoveFrom(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

void SetSharedTableFactory(TSharedTableFactory Factory) { g_table_factory = Factory; }
TSharedTableFactory GetSharedTableFactory() { return g_table_factory; }

int32_t TSharedTable::TableID() const {
  return DataTableLocks != nullptr ? DataTableLocks->TableID : 0;
}

// ---- Life ----

TDataDirectory::TDataDirectory(TDataSession* Owner, const std::string& NewName,
                               const std::string& NewDirectory)
    : DataSession(Owner),
      Name(NewName.substr(0, kMaxDataDirectoryNameLength)),
      Directory(NewDirectory) {
  Locks = std::make_unique<TDataDirectoryLocks>(*this);
  Locks->Open();
  ReadOnly = Locks->ReadOnly;
}

TDataDirectory::~TDataDirectory() {
  try {
    RollbackTransaction(false);
  } catch (...) {
    // A destructor can't raise: what fails here is dropped with the object,
    // and the tables below still give back their files and locks.
  }
  try {
    Reset();
  } catch (...) {
    // As above.
  }
  freeing_ = true;
  while (!statements_.empty()) {
    TDirectoryStatement* statement = statements_.back();
    statements_.pop_back();
    delete statement;
  }
  while (!cursors_.empty()) {
    TDirectoryCursor* cursor = cursors_.back();
    cursors_.pop_back();
    delete cursor;
  }
  transaction_tables_.clear();
  DropKeptTables();
  while (!tables_.empty()) {
    std::unique_ptr<TSharedTable> table = std::move(tables_.back());
    tables_.pop_back();
    try {
      table.reset();
    } catch (...) {
      // As above: the other tables are freed all the same.
    }
  }
  Locks.reset();
  CallbackDatabaseObject.reset();
}

bool TDataDirectory::InMemory() const { return CompareNamesText(TrimText(Name), "Memory") == 0; }

std::string TDataDirectory::ProperDataDirectoryName() const {
  return RemoveTrailingBackslash(Directory);
}

uint8_t TDataDirectory::ProgressPercent() const {
  return DataSession != nullptr ? DataSession->ProgressPercent() : 5;
}

void TDataDirectory::Reset() {
  for (TDirectoryStatement* statement : std::vector<TDirectoryStatement*>(statements_))
    statement->Reset();
  for (TDirectoryCursor* cursor : std::vector<TDirectoryCursor*>(cursors_)) cursor->Reset();
  for (auto& table : tables_) table->Reset();
  DropKeptTables();
}

void TDataDirectory::AddDataCursor(TDirectoryCursor* Cursor) { cursors_.push_back(Cursor); }

void TDataDirectory::RemoveDataCursor(TDirectoryCursor* Cursor) {
  if (!freeing_) RemoveFrom(cursors_, Cursor);
}

void TDataDirectory::AddQueryStatement(TDirectoryStatement* Statement) {
  statements_.push_back(Statement);
}

void TDataDirectory::RemoveQueryStatement(TDirectoryStatement* Statement) {
  if (!freeing_) RemoveFrom(statements_, Statement);
}

void TDataDirectory::RaiseTableError(uint16_t Code, const std::string& TableName) const {
  TErrorContext context;
  context.DatabaseName = ProperDataDirectoryName();
  context.TableName = TableName;
  RaiseEngineError(Code, context);
}

// ---- The table list ----

bool TDataDirectory::FindOpenTable(const std::string& TableName, int32_t& Index) const {
  const std::string key = TrimText(TableName);
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(tables_.size()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int c = CompareNamesText(TrimText(tables_[mid]->TableName), key);
    if (c == 0) {
      Index = mid;
      return true;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  Index = low;
  return false;
}

TSharedTable* TDataDirectory::FindTable(const std::string& TableName) const {
  int32_t index = 0;
  return FindOpenTable(TableName, index) ? tables_[index].get() : nullptr;
}

int32_t TDataDirectory::IndexOfTable(const TSharedTable* Table) const {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i].get() == Table) return static_cast<int32_t>(i);
  return -1;
}

void TDataDirectory::InsertTable(std::unique_ptr<TSharedTable> Table) {
  int32_t index = 0;
  FindOpenTable(Table->TableName, index);
  tables_.insert(tables_.begin() + index, std::move(Table));
}

std::unique_ptr<TSharedTable> TDataDirectory::RemoveTable(int32_t Index) {
  std::unique_ptr<TSharedTable> table = std::move(tables_[Index]);
  tables_.erase(tables_.begin() + Index);
  RemoveFrom(transaction_tables_, table.get());
  return table;
}

std::unique_ptr<TSharedTable> TDataDirectory::NewDataTable() {
  if (g_table_factory == nullptr) return std::make_unique<TDataTable>(*this);
  return g_table_factory(*this);
}

void TDataDirectory::ListTableNames(classlib::TStringList& TableNameList, bool PartialDirectory) {
  TDataEngine& engine = *GetDataEngine();
  std::string mask;
  if (PartialDirectory)
    mask = RemoveTrailingBackslash(Directory) + "*/*" + engine.DataExtension;
  else
    mask = Directory + "*" + engine.DataExtension;
  TableNameList.Clear();
  engine.Files().GetFileNames(InMemory(), mask, false, TableNameList);
}

// ---- Opening and closing tables ----

TSharedTable* TDataDirectory::OpenDataTable(const std::string& ExistingTableName,
                                            const std::string& ExistingErrorTableName,
                                            const TTableUse& Use) {
  const bool counts_client = Use.SourceTable == Use.ResultSet;
  const bool joins_transaction = InTransaction && !RestrictedTransaction && !Use.ResultSet;
  int32_t index = 0;
  if (FindOpenTable(ExistingTableName, index)) {
    TSharedTable* table = tables_[index].get();
    if (Use.SystemOpen) {
      // A table can stay listed with its files closed (a kept table after
      // a rename); a transaction must not take it in without its locks.
      if (!table->IsOpen) table->OpenTable(true, Use.HeaderChecks);
      return table;
    }
    if (table->UseCount > 0 || table->InTransaction || KeepTablesOpen) {
      if ((table->Exclusive || Use.Exclusive) && (table->UseCount > 0 || !table->InTransaction))
        RaiseTableError(KORMEL_OSEACCES, ExistingTableName);
      table->OpenTable(false, Use.HeaderChecks);
    } else {
      table->Exclusive = Use.Exclusive;
      table->Temporary = Use.Temporary;
      table->OpenTable(false, Use.HeaderChecks);
      if (joins_transaction) table->StartTransaction();
    }
    if (counts_client) table->IncClientUseCount();
    return table;
  }

  // A kept table serves an ordinary open of its own name only; whatever
  // else asks for the name gets a table opened afresh, and the kept one
  // (its files included) goes first. A spare result serves no open.
  DropSpareResult(ExistingTableName);
  std::unique_ptr<TSharedTable> table = TakeKeptTable(ExistingTableName);
  if (table != nullptr && !Use.Exclusive && !Use.Temporary && !Use.SystemOpen &&
      table->TableName == ExistingTableName) {
    table->ErrorTableName = ExistingErrorTableName;
    if (!table->ResumeKept(Use.HeaderChecks)) table.reset();
  } else {
    table.reset();
  }
  if (table != nullptr) {
    if (counts_client) table->IncClientUseCount();
    if (joins_transaction) table->StartTransaction();
    TSharedTable* result = table.get();
    InsertTable(std::move(table));
    return result;
  }
  table = NewDataTable();
  table->TableName = ExistingTableName;
  table->ErrorTableName = ExistingErrorTableName;
  table->Exclusive = Use.Exclusive;
  table->Temporary = Use.Temporary;
  table->ReadOnly = ReadOnly;
  table->OpenTable(Use.SystemOpen, Use.HeaderChecks);
  if (!Use.SystemOpen && counts_client) table->IncClientUseCount();
  if (joins_transaction) table->StartTransaction();
  TSharedTable* result = table.get();
  InsertTable(std::move(table));
  return result;
}

void TDataDirectory::CloseDataTable(TSharedTable* ExistingDataTable, bool FreeIfTemporary,
                                    const TTableUse& Use) {
  // The table is looked up by identity before anything is read from it: a
  // table this folder does not list may already be gone.
  const int32_t index = IndexOfTable(ExistingDataTable);
  if (index < 0) RaiseTableError(KORMEL_OSENOENT, std::string());
  TSharedTable* table = ExistingDataTable;
  // A close that failed (a flush or a release refused) has still closed the
  // table: it leaves the list as any other close would, then the failure is
  // reported.
  std::exception_ptr failure;
  closing_listed_ = true;
  TScopeGuard closed([&] { closing_listed_ = false; });
  if (Use.SystemOpen) {
    AttemptStep(failure, [&] { table->CloseTable(FreeIfTemporary, true); });
    if (table->UseCount > 0 || table->InTransaction) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
  } else {
    // A statement's own result gives its last use to the spare instead.
    if (FreeIfTemporary && Use.ResultSet && !Use.SourceTable && KeepSpareResult(index)) return;
    if (table->UseCount > 0)
      AttemptStep(failure, [&] { table->CloseTable(FreeIfTemporary, false); });
    if (table->UseCount > 0 || table->InTransaction || (KeepTablesOpen && !table->Exclusive)) {
      if (Use.SourceTable == Use.ResultSet) table->DecClientUseCount();
      if (failure) std::rethrow_exception(failure);
      return;
    }
  }
  closed.Release();
  std::unique_ptr<TSharedTable> removed = RemoveTable(index);
  if (removed->IsKept()) KeepTable(std::move(removed));
  if (failure) std::rethrow_exception(failure);
}

TSharedTable* TDataDirectory::CreateDataTable(const std::string& TableName, bool IsTemporary,
                                              const TTableSettings& Settings) {
  CheckNotReadOnly(TableName);
  DropKeptTable(TableName);
  int32_t index = 0;
  if (FindOpenTable(TableName, index)) {
    TSharedTable* table = tables_[index].get();
    if (table->UseCount > 0 || table->InTransaction) RaiseTableError(KORMEL_OSEACCES, TableName);
    table->Exclusive = true;
    table->Temporary = IsTemporary;
    table->CreateTable(Settings);
    return table;
  }
  std::unique_ptr<TSharedTable> table = NewDataTable();
  table->TableName = TableName;
  table->Exclusive = true;
  table->Temporary = IsTemporary;
  table->CreateTable(Settings);
  TSharedTable* result = table.get();
  InsertTable(std::move(table));
  return result;
}

void TDataDirectory::CloseKeptTable(TSharedTable& Table) {
  const bool keep = KeepTablesOpen;
  KeepTablesOpen = false;
  TScopeGuard restore([&] { KeepTablesOpen = keep; });
  Table.CloseTable(true, false);
}

void TDataDirectory::RenameDataTable(const std::string& ExistingTableName,
                                     TDataDirectory& NewDataDirectory,
                                     const std::string& NewTableName, bool BackupExtensions) {
  CheckNotReadOnly(ExistingTableName);
  DropKeptTable(ExistingTableName);
  NewDataDirectory.DropKeptTable(NewTableName);
  int32_t index = 0;
  if (!FindOpenTable(ExistingTableName, index)) {
    std::unique_ptr<TSharedTable> table = NewDataTable();
    table->TableName = ExistingTableName;
    table->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
    return;
  }
  TSharedTable* table = tables_[index].get();
  if (table->UseCount > 0) RaiseTableError(KORMEL_OSEACCES, ExistingTableName);
  if (KeepTablesOpen) CloseKeptTable(*table);
  table->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
  std::unique_ptr<TSharedTable> moved = RemoveTable(index);
  moved->TableName = BaseTableName(NewTableName, GetDataEngine()->DataExtension);
  InsertTable(std::move(moved));
}

void TDataDirectory::DeleteDataTable(const std::string& ExistingTableName) {
  CheckNotReadOnly(ExistingTableName);
  DropKeptTable(ExistingTableName);
  int32_t index = 0;
  if (!FindOpenTable(ExistingTableName, index)) {
    std::unique_ptr<TSharedTable> table = NewDataTable();
    table->TableName = ExistingTableName;
    table->DeleteTable();
    return;
  }
  TSharedTable* table = tables_[index].get();
  if (table->UseCount > 0) RaiseTableError(KORMEL_OSEACCES, ExistingTableName);
  if (KeepTablesOpen) CloseKeptTable(*table);
  table->DeleteTable();
  RemoveTable(index);
}

// ---- Tables kept closed ----

std::unique_ptr<TSharedTable> TDataDirectory::TakeKeptTable(const std::string& TableName) {
  const std::string key = TrimText(TableName);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (CompareNamesText(TrimText((*it)->TableName), key) != 0) continue;
    std::unique_ptr<TSharedTable> table = std::move(*it);
    kept_.erase(it);
    return table;
  }
  return nullptr;
}

void TDataDirectory::KeepTable(std::unique_ptr<TSharedTable> Table) {
  // A table leaves the list with the count of its last client in it.
  Table->ClientUseCount = 0;
  kept_.push_back(std::move(Table));
  while (kept_.size() > kMaxKeptTables) kept_.erase(kept_.begin());
}

void TDataDirectory::DropKeptTable(const std::string& TableName) {
  // Names come with or without the data extension.
  TakeKeptTable(TableName).reset();
  const std::string base = BaseTableName(TableName, GetDataEngine()->DataExtension);
  TakeKeptTable(base).reset();
  DropSpareResult(TableName);
  DropSpareResult(base);
}

void TDataDirectory::DropKeptTables() {
  kept_.clear();
  spares_.clear();
}

// ---- Spare results ----

bool TDataDirectory::KeepSpareResult(int32_t Index) {
  TSharedTable* table = tables_[Index].get();
  if (table->UseCount != 1 || !table->Temporary || !table->Exclusive || table->InTransaction ||
      table->ResultShape() == nullptr || !table->MakeSpare())
    return false;
  std::unique_ptr<TSharedTable> spare = RemoveTable(Index);
  spare->ClientUseCount = 0;
  spares_.push_back(std::move(spare));
  // Freeing one closes its last use, which deletes its files.
  while (spares_.size() > kMaxSpareResults) spares_.erase(spares_.begin());
  return true;
}

TSharedTable* TDataDirectory::TakeSpareResult(const TTableSettings& Shape) {
  for (size_t n = spares_.size(); n-- > 0;) {
    if (!SameTableShape(*spares_[n]->ResultShape(), Shape)) continue;
    std::unique_ptr<TSharedTable> spare = std::move(spares_[n]);
    spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(n));
    int32_t index = 0;
    // Every way to a listed table of a spare's name drops the spare first;
    // should one be listed all the same, the spare is freed, not listed
    // twice, and the caller makes a table of its own.
    if (FindOpenTable(spare->TableName, index)) return nullptr;
    TSharedTable* result = spare.get();
    InsertTable(std::move(spare));
    return result;
  }
  return nullptr;
}

void TDataDirectory::DropSpareResult(const std::string& TableName) {
  if (spares_.empty()) return;
  const std::string key = TrimText(TableName);
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (CompareNamesText(TrimText((*it)->TableName), key) != 0) continue;
    spares_.erase(it);
    return;
  }
}

bool TDataDirectory::DataTableExists(const std::string& SearchTableName, bool OpenOnly,
                                     bool IsTemporary) {
  TDataEngine& engine = *GetDataEngine();
  const std::string& extension = IsTemporary ? engine.DataTempExtension : engine.DataExtension;
  // A spare result is no table of the folder: its name is free, and the
  // spare (its files with it) goes before a table can be made under it.
  DropSpareResult(BaseTableName(SearchTableName, extension));
  int32_t index = 0;
  if (FindOpenTable(BaseTableName(SearchTableName, extension), index)) return true;
  if (OpenOnly) return false;
  const std::string file =
      Directory + ForceFileExtension(SearchTableName, engine.DataExtension, extension);
  return engine.Files().FileExists(file, InMemory());
}

std::string TDataDirectory::GetTempDataTableName() { return FreeTempTableName(/*AskDisk=*/true); }

std::string TDataDirectory::GetTempResultTableName() {
  // A folder in memory has no disk to ask: its own list is the whole answer.
  return FreeTempTableName(/*AskDisk=*/InMemory());
}

std::string TDataDirectory::FreeTempTableName(bool AskDisk) {
  // The whole thread ID, not a cut of it: two processes whose thread IDs
  // share their first digits would otherwise pick one name between the check
  // below and the creation, and one would overwrite the other's table. No two
  // live threads share an ID; the separator keeps ID 12 with counter 34 apart
  // from ID 123 with counter 4. The counter is the process's: a name handed
  // out is not tried again, so a statement does not probe every name its
  // predecessors used.
  static std::atomic<uint32_t> counter{0};
  TDataEngine& engine = *GetDataEngine();
  const std::string digits =
      std::to_string(std::llabs(static_cast<int64_t>(CurrentThreadID()))) + "_";
  const std::string& extension = engine.DataExtension;
  // The counter is 16 bits: each value is tried once. The name is made up
  // here, so it is checked as written, without reading the folder.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    const uint32_t value = counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFF;
    std::string name = digits + std::to_string(value) + extension;
    int32_t index = 0;
    if (FindOpenTable(BaseTableName(name, engine.DataTempExtension), index)) continue;
    const std::string file =
        Directory + ForceFileExtension(name, engine.DataExtension, engine.DataTempExtension);
    if (AskDisk ? !engine.Files().NameTaken(file, InMemory()) : !engine.Files().NameListed(file))
      return name;
  }
  RaiseTableError(KORMEL_INTERNALLIMIT, digits);
}

void TDataDirectory::CheckNotReadOnly(const std::string& TableName) const {
  if (ReadOnly) RaiseTableError(KORMEL_OSEACCES, TableName);
}

void TDataDirectory::CheckTransaction() {
  if (InTransaction) CommitTransaction({.ForceFlush = true});
}

// ---- Transactions ----

void TDataDirectory::StartTransaction(bool /*NoRemoteCall*/,
                                      const std::vector<std::string>* TablesList) {
  if (ReadOnly || InTransaction) return;
  if (TablesList != nullptr && !TablesList->empty()) {
    const std::string& extension = GetDataEngine()->DataExtension;
    std::vector<std::string> names;
    for (const std::string& listed : *TablesList) names.push_back(BaseTableName(listed, extension));
    TScopeGuard close_unused([&] { CloseUnusedDataTables(); });
    for (const std::string& name : names) {
      const TSharedTable* listed = FindTable(name);
      if (listed == nullptr || !listed->IsOpen) OpenDataTable(name, name, {.SystemOpen = true});
    }
    transaction_tables_.clear();
    for (const auto& table : tables_) {
      const std::string table_name = TrimText(table->TableName);
      for (const std::string& name : names) {
        if (CompareNamesText(table_name, name) == 0) {
          transaction_tables_.push_back(table.get());
          break;
        }
      }
    }
    std::stable_sort(transaction_tables_.begin(), transaction_tables_.end(),
                     [](const TSharedTable* a, const TSharedTable* b) {
                       return a->TableID() < b->TableID();
                     });
    RestrictedTransaction = true;
    TScopeGuard roll_back([&] {
      std::exception_ptr ignored;  // the failed start's error is the one raised
      for (auto it = transaction_tables_.rbegin(); it != transaction_tables_.rend(); ++it)
        AttemptStep(ignored, [&] { (*it)->RollbackTransaction(); });
      transaction_tables_.clear();
      RestrictedTransaction = false;
    });
    for (TSharedTable* table : transaction_tables_) table->StartTransaction();
    roll_back.Dismiss();
    close_unused.Dismiss();
  } else {
    RestrictedTransaction = false;
    Locks->TransLockDataDirectory();
    TUnlockGuard unlock([&] { Locks->TransUnlockDataDirectory(); });
    TScopeGuard roll_back([&] {
      std::exception_ptr ignored;  // the failed start's error is the one raised
      for (const auto& table : tables_) AttemptStep(ignored, [&] { table->RollbackTransaction(); });
    });
    for (const auto& table : tables_) table->StartTransaction();
    roll_back.Dismiss();
    unlock.Dismiss();
  }
  InTransaction = true;
}

void TDataDirectory::CommitTransaction(const TCommitOptions& Options) {
  const bool ForceFlush = Options.ForceFlush;
  const bool ReleaseLocks = Options.ReleaseLocks;
  if (ReadOnly || !InTransaction) return;
  if (RestrictedTransaction) {
    for (auto it = transaction_tables_.rbegin(); it != transaction_tables_.rend(); ++it)
      (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
  } else {
    Locks->TransWriteLockDataDirectory();
    TUnlockGuard unlock([&] { Locks->TransWriteUnlockDataDirectory(); });
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
      (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
    unlock.Release();
    if (ReleaseLocks) Locks->TransUnlockDataDirectory();
  }
  if (ReleaseLocks) {
    InTransaction = false;
    RestrictedTransaction = false;
    transaction_tables_.clear();
    CloseUnusedDataTables();
  }
}

void TDataDirectory::RollbackTransaction(bool /*NoRemoteCall*/) {
  if (ReadOnly || !InTransaction) return;
  // A rollback writes nothing, so one table that fails to roll back must
  // not keep the others, or the folder, in the transaction: every step
  // runs and the first failure is raised at the end.
  std::exception_ptr failure;
  if (RestrictedTransaction) {
    for (auto it = transaction_tables_.rbegin(); it != transaction_tables_.rend(); ++it)
      AttemptStep(failure, [&] { (*it)->RollbackTransaction(); });
  } else {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
      AttemptStep(failure, [&] { (*it)->RollbackTransaction(); });
    AttemptStep(failure, [&] { Locks->TransUnlockDataDirectory(); });
  }
  InTransaction = false;
  RestrictedTransaction = false;
  transaction_tables_.clear();
  AttemptStep(failure, [&] { CloseUnusedDataTables(); });
  RethrowFirst(failure);
}

void TDataDirectory::CloseUnusedDataTables() {
  for (int32_t i = static_cast<int32_t>(tables_.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int32_t>(tables_.size())) continue;
    TSharedTable* table = tables_[i].get();
    if (table->UseCount == 0) CloseDataTable(table, true, {});
  }
}

}  // namespace kormel
