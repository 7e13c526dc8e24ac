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

// Progress of a backup or restore per table file (Step: the table name and
// " (data)", " (indexes)" or " (BLOBs)") and its log; the cursor's callbacks
// have the same form. The Boolean result is ignored.
using pSteppedProgressCallback = bool (*)(intptr_t ClientData, const std::string& Step,
                                          uint16_t PercentDone);
using pLogCallback = bool (*)(intptr_t ClientData, const std::string& LogMessage);

// What a shared table is opened for; a close names the same use.
struct TTableUse {
  bool Exclusive = false;
  bool Temporary = false;
  // A statement's result table, and a statement's source table.
  bool ResultSet = false;
  bool SourceTable = false;
  // The folder's own open (a transaction's tables): no client use counted.
  bool SystemOpen = false;
  // The data file's header checked as it is opened.
  bool HeaderChecks = true;
};

// The longest folder name kept; longer names are cut.
constexpr size_t kMaxDataDirectoryNameLength = 60;

// How CommitTransaction ends a transaction; {} is a plain commit that
// leaves the transaction.
struct TCommitOptions {
  bool ForceFlush = false;    // the tables' written blocks forced to disk
  bool ReleaseLocks = true;   // false: written, and the transaction stays open
  bool NoRemoteCall = false;  // no remote call; a local folder makes none anyway
};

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
  // A shared table closed by its last user keeps its files and caches for
  // the next open of this folder object (TDataTable::IsKept); at most
  // kMaxKeptTables, the least recently closed dropped first. Every change
  // this object makes to a table's files (create, rename, delete, an
  // exclusive or temporary open) drops what is kept for it first.
  static constexpr size_t kMaxKeptTables = 8;
  bool KeepClosedTables = true;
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
  // The client use count rises when Use.SourceTable and Use.ResultSet are
  // both set or both clear. A system open of a listed table answers it as it is,
  // opening its files first when they are closed.
  TSharedTable* OpenDataTable(const std::string& ExistingTableName,
                              const std::string& ExistingErrorTableName, const TTableUse& Use);
  // A new or idle table made exclusive and created, open for its creator.
  // 11013 when the folder is read-only or the table is in use or in a
  // transaction.
  TSharedTable* CreateDataTable(const std::string& TableName, bool IsTemporary,
                                const TTableSettings& Settings);
  // 11010 for a table the folder does not list. The table stays listed while
  // it is in use, in a transaction, or kept open (unless exclusive). A close
  // whose flush or lock release fails still completes, list included, and
  // raises the failure afterwards.
  // Use: as the table was opened (its ResultSet, SourceTable and SystemOpen
  // count).
  void CloseDataTable(TSharedTable* ExistingDataTable, bool FreeIfTemporary, const TTableUse& Use);
  // 11013 when read-only or the table is in use; a table kept open is closed
  // first. The lock-file entry keeps its id.
  void RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                       const std::string& NewTableName, bool BackupExtensions);
  void DeleteDataTable(const std::string& ExistingTableName);
  bool DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
  // A table name (with the data extension) no table of the folder has.
  std::string GetTempDataTableName();
  // The same for a temporary table of this process (a statement's result),
  // asked of the open tables and the file registry only: its files start in
  // the process and reach the disk only by a fresh create that leaves any
  // file holding the name alone and goes beside it (TSpillFile), so the
  // disk need not be asked for each statement's result.
  std::string GetTempResultTableName();

  void CheckNotReadOnly(const std::string& TableName) const;
  // Commits an open transaction, releasing its locks.
  void CheckTransaction();

  // TablesList empty (or none): a full transaction. Nothing when read-only
  // or already in a transaction. A failure rolls back what started and
  // leaves the folder outside a transaction.
  void StartTransaction(bool NoRemoteCall, const std::vector<std::string>* TablesList);
  // Without ReleaseLocks the changes are written and the transaction stays
  // open with its locks.
  void CommitTransaction(const TCommitOptions& Options);
  // Always leaves the transaction: a table that fails to roll back does
  // not stop the others or the release of the folder's lock, and the first
  // failure is raised afterwards.
  void RollbackTransaction(bool NoRemoteCall);

  // ---- Backup and restore (data_directory_backup.cpp) ----
  // A backup file (little-endian):
  //   16 bytes  the engine's signature digest
  //    8 bytes  the engine version times 10,000 (42900)
  //    8 bytes  the date and time (IEEE double, days since 30 December 1899)
  //  1+n bytes  the description
  //    4 bytes  c, the number of tables, then c names (length byte + text)
  // then per table: the data file's name (length byte + text, no path), its
  // BLOB field count (4 bytes), then per file (data, index, and the BLOB file
  // when the count is above 0) the name (after the first), the size (8
  // bytes) and the file as a copy stream.
  //
  // Reading trusts nothing stored: a negative count or size, a name with a
  // path, a root or "..", or an index or BLOB name that is not the data
  // file's name with its own extension is 12036. A restore writes each
  // table's files under temporary names and swaps them in only once all are
  // complete, so a failed restore never damages the table it would replace.
  //
  // Both answer False on any failure inside, after logging it.
  void SetSteppedProgressCallback(intptr_t ClientData, pSteppedProgressCallback Callback);
  void SetLogCallback(intptr_t ClientData, pLogCallback Callback);
  bool Backup(const std::string& BackupName, const std::string& BackupDescription,
              uint8_t Compression, const std::vector<std::string>& BackupTables,
              bool SendProgress, bool SendLog);
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                  double& BackupDateTime, std::vector<std::string>& BackupTables);
  bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables,
               bool SendProgress, bool SendLog);
  void DoLog(const std::string& LogMessage);
  void DoSteppedProgress(const std::string& FileName, uint16_t PercentDone);

  // The shared tables, ordered by name; the restricted transaction's tables,
  // ordered by table id.
  int32_t TableCount() const { return static_cast<int32_t>(tables_.size()); }
  TSharedTable* TableAt(int32_t Index) const { return tables_[Index].get(); }
  const std::vector<TSharedTable*>& TransactionDataTables() const { return transaction_tables_; }
  // The listed table of that name, or none.
  TSharedTable* FindTable(const std::string& TableName) const;
  // Tables kept closed; dropping one frees it (its files close).
  size_t KeptTableCount() const { return kept_.size(); }
  // True while this folder closes a listed table for the last time and
  // would keep it (a table closed any other way closes its files).
  bool KeepsTableBeingClosed() const {
    return closing_listed_ && KeepClosedTables && !KeepTablesOpen;
  }
  // Drops the kept table and the spare result of that name, or all of them.
  void DropKeptTable(const std::string& TableName);
  void DropKeptTables();

  // A statement's private result closed by its last user is emptied and
  // kept apart from the list (TSharedTable::MakeSpare), so that the next
  // result of the same shape takes it instead of new files: at most
  // kMaxSpareResults, the least recently kept dropped first. TakeSpareResult
  // answers one whose shape is the same as Shape (SameTableShape), listed
  // again and open for one user as CreateDataTable leaves a new table (its
  // name is its own: the taker names its cursor after it), or none. A
  // spare's name is free for any other use: asking whether a table of that
  // name exists, or opening, creating, renaming or deleting one, drops the
  // spare first.
  static constexpr size_t kMaxSpareResults = 4;
  TSharedTable* TakeSpareResult(const TTableSettings& Shape);
  size_t SpareResultCount() const { return spares_.size(); }

 private:
  // GetTempDataTableName's search; AskDisk: a name taken on disk is
  // skipped too.
  std::string FreeTempTableName(bool AskDisk);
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
  // Least recently closed first.
  std::vector<std::unique_ptr<TSharedTable>> kept_;
  // The kept table of exactly that name taken out of the list, or none.
  std::unique_ptr<TSharedTable> TakeKeptTable(const std::string& TableName);
  void KeepTable(std::unique_ptr<TSharedTable> Table);
  // Most recently kept last.
  std::vector<std::unique_ptr<TSharedTable>> spares_;
  // Keeps the listed table at Index as a spare when it can be one.
  bool KeepSpareResult(int32_t Index);
  void DropSpareResult(const std::string& TableName);
  std::vector<TSharedTable*> transaction_tables_;
  std::vector<TDirectoryCursor*> cursors_;
  std::vector<TDirectoryStatement*> statements_;
  bool freeing_ = false;
  bool closing_listed_ = false;
  intptr_t progress_client_data_ = 0;
  pSteppedProgressCallback progress_callback_ = nullptr;
  intptr_t log_client_data_ = 0;
  pLogCallback log_callback_ = nullptr;
};

}  // namespace kormel
