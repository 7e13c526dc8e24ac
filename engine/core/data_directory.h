// An open database folder: a folder on disk, or the in-memory folder named
// "Memory", whose tables are data, index and BLOB files.
//
// The folder owns its lock file, keeps one shared open table per table name
// for every user of the folder, lists the cursors and SQL statements opened
// on it, creates, renames and deletes tables, and runs transactions over its
// open tables. There is no log file: a table in a transaction keeps its
// changes in its caches until the commit writes them or the rollback drops
// them.
//
// Transactions are full (every open table, and every table opened while it
// runs, query results excepted) or restricted (the listed tables only).
// Start: restricted tables in ascending table id; full ones after the
// folder's transaction lock. Commit and rollback: last table first; a full
// commit runs under the folder's transaction write lock.
//
// A folder belongs to one session and is used by one thread at a time. A
// read-only folder (no usable lock file) refuses creating, renaming and
// deleting tables with 11013 and starts no transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/directory_locks.h"
#include "engine/core/shared_table.h"
#include "engine/lib/safe_object.h"

namespace classlib {
class TStringList;
}

namespace kormel {

class TDataSession;
class TCallbackObject;

// The longest folder name kept; longer names are cut.
constexpr size_t kMaxDataDirectoryNameLength = 60;

class TDataDirectory : public TSafeObject {
 public:
  // Makes the lock-file object and opens the lock file; ReadOnly follows it.
  // NewDirectory is stored as given (the session normalises it).
  TDataDirectory(TDataSession* Owner, const std::string& NewName, const std::string& NewDirectory);
  // Rolls back an open transaction, resets, then frees every statement,
  // cursor and table still listed (last first), the lock file and the
  // callback object.
  ~TDataDirectory() override;

  TDataSession* DataSession;
  std::string Name;
  std::string Directory;
  bool ReadOnly = false;
  bool KeepTablesOpen = false;
  std::unique_ptr<TDataDirectoryLocks> Locks;
  uint16_t UseCount = 0;
  bool InTransaction = false;
  bool RestrictedTransaction = false;
  std::unique_ptr<TCallbackObject> CallbackDatabaseObject;

  // The name equals "Memory" without regard to case.
  bool InMemory() const;
  // The path without its trailing delimiter: the database name of messages.
  std::string ProperDataDirectoryName() const;
  bool HasOpenTables() const { return !tables_.empty(); }
  uint8_t ProgressPercent() const;

  // Releases what every statement holds, then resets every cursor (which
  // closes it), then every shared table.
  void Reset();

  // Registration of cursors and statements; removal ignores objects not
  // listed and requests made while the folder frees its lists.
  void AddDataCursor(TDirectoryCursor* Cursor);
  void RemoveDataCursor(TDirectoryCursor* Cursor);
  void AddQueryStatement(TDirectoryStatement* Statement);
  void RemoveQueryStatement(TDirectoryStatement* Statement);
  const std::vector<TDirectoryCursor*>& DataCursors() const { return cursors_; }
  const std::vector<TDirectoryStatement*>& QueryStatements() const { return statements_; }

  void IncUseCount() { ++UseCount; }
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }

  // The folder's table names (data files without extension), sorted without
  // regard to case.
  void ListTableNames(classlib::TStringList& TableNameList, bool PartialDirectory);

  // The shared table of that name, opened for one more user.
  //  - listed and in use, in a transaction or kept open: 11013 when it or the
  //    request is exclusive and it is in use or outside a transaction;
  //  - listed and idle: takes the request's exclusive and temporary flags and
  //    joins a full transaction unless it is a query result;
  //  - not listed: a new table, inserted once it opened.
  // The client use count rises when IsSourceTable and IsResultSet are both
  // set or both clear. A system open of a listed table answers it as it is,
  // opening its files first when they are closed.
  TSharedTable* OpenDataTable(const std::string& ExistingTableName,
                              const std::string& ExistingErrorTableName, bool IsExclusive,
                              bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                              bool IsSystemOpen, bool DoHeaderChecks);
  // A new or idle table made exclusive and created, open for its creator.
  // 11013 when the folder is read-only or the table is in use or in a
  // transaction.
  TSharedTable* CreateDataTable(const std::string& TableName, bool IsTemporary,
                                const TTableDefinition& Definition);
  // 11010 for a table the folder does not list. The table stays listed while
  // it is in use, in a transaction, or kept open (unless exclusive). A close
  // whose flush or lock release fails still completes, list included, and
  // raises the failure afterwards.
  void CloseDataTable(TSharedTable* ExistingDataTable, bool FreeIfTemporary, bool IsResultSet,
                      bool IsSourceTable, bool IsSystemOpen);
  // 11013 when read-only or the table is in use; a table kept open is closed
  // first. The lock-file entry keeps its id.
  void RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                       const std::string& NewTableName, bool BackupExtensions);
  void DeleteDataTable(const std::string& ExistingTableName);
  bool DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
  // A table name (with the data extension) no table of the folder has.
  std::string GetTempDataTableName();

  void CheckNotReadOnly(const std::string& TableName) const;
  // Commits an open transaction, releasing its locks.
  void CheckTransaction();

  // TablesList empty (or none): a full transaction. Nothing when read-only
  // or already in a transaction. A failure rolls back what started and
  // leaves the folder outside a transaction.
  void StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList);
  // Without ReleaseLocks the changes are written and the transaction stays
  // open with its locks.
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
  // Always leaves the transaction: a table that fails to roll back does
  // not stop the others or the release of the folder's lock, and the first
  // failure is raised afterwards.
  void RollbackTransaction(bool NoRemoteCall);

  // The shared tables, ordered by name; the restricted transaction's tables,
  // ordered by table id.
  int32_t TableCount() const { return static_cast<int32_t>(tables_.size()); }
  TSharedTable* TableAt(int32_t Index) const { return tables_[Index].get(); }
  const std::vector<TSharedTable*>& TransactionDataTables() const { return transaction_tables_; }
  // The listed table of that name, or none.
  TSharedTable* FindTable(const std::string& TableName) const;

 private:
  // Binary search by trimmed name without regard to case: true and the
  // index, or false and the insertion index.
  bool FindOpenTable(const std::string& TableName, int32_t& Index) const;
  int32_t IndexOfTable(const TSharedTable* Table) const;
  void InsertTable(std::unique_ptr<TSharedTable> Table);
  std::unique_ptr<TSharedTable> RemoveTable(int32_t Index);
  std::unique_ptr<TSharedTable> NewDataTable();
  void CloseUnusedDataTables();
  // Closes a table kept open, as a close that does not keep it.
  void CloseKeptTable(TSharedTable& Table);
  [[noreturn]] void RaiseTableError(uint16_t Code, const std::string& TableName) const;

  std::vector<std::unique_ptr<TSharedTable>> tables_;
  std::vector<TSharedTable*> transaction_tables_;
  std::vector<TDirectoryCursor*> cursors_;
  std::vector<TDirectoryStatement*> statements_;
  bool freeing_ = false;
};

}  // namespace kormel
