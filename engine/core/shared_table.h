// What a database folder (TDataDirectory) needs of the tables, cursors and
// SQL statements it keeps.
//
// TSharedTable is one open table shared by every user of a folder: the folder
// makes it on the first open, counts its users, takes it in and out of the
// folder's transactions and frees it when nobody needs it any more. The
// table object proper (files, headers, locks) derives from it; its state
// fields live here so that the folder reads them directly.
//
// TDirectoryCursor and TDirectoryStatement are the cursors and SQL
// statements opened on a folder. They register themselves with the folder
// when made and unregister when destroyed; the folder resets them when it is
// reset and frees those still registered when it is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"
#include "engine/core/table_settings.h"
#include "engine/lib/safe_object.h"

namespace kormel {

class TDataDirectory;
class TDataTableLocks;

// What a table's flush writes beyond its changed buffers (all off by
// default).
struct TTableFlushOptions {
  // Trim the files' buffer caches to their configured sizes afterwards.
  bool AdjustBuffers = false;
  // The headers written, and their update stamps advanced, unchanged or not.
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  // Have the operating system write the files through before returning.
  bool ForceOSFlush = false;
};

class TSharedTable {
 public:
  explicit TSharedTable(TDataDirectory& Owner) : DataDirectory(Owner) {}
  // The table object closes itself when freed (as a normal, not a system,
  // close that frees a temporary table).
  virtual ~TSharedTable() = default;
  TSharedTable(const TSharedTable&) = delete;
  TSharedTable& operator=(const TSharedTable&) = delete;

  TDataDirectory& DataDirectory;

  // Users that opened the table normally (system opens are not counted), and
  // the folder's count of the cursors it handed the table to. Neither falls
  // below 0.
  uint16_t UseCount = 0;
  uint16_t ClientUseCount = 0;
  // The name the file names are made from (no folder, no extension), and the
  // name messages show when it is not empty.
  std::string TableName;
  std::string ErrorTableName;
  bool IsOpen = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  bool Temporary = false;
  bool InTransaction = false;
  // The table's entry in the folder's lock file; none for an exclusive or
  // read-only table.
  TDataTableLocks* DataTableLocks = nullptr;

  const std::string& ProperTableName() const {
    return ErrorTableName.empty() ? TableName : ErrorTableName;
  }
  // The table's id in the folder's lock file; 0 without an entry.
  int32_t TableID() const;

  void IncUseCount() { ++UseCount; }
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }
  void IncClientUseCount() { ++ClientUseCount; }
  void DecClientUseCount() {
    if (ClientUseCount > 0) --ClientUseCount;
  }

  // Opens the files (counting a user unless SystemOpen); an open table only
  // counts the user. A failure leaves the table closed and the use not
  // counted.
  virtual void OpenTable(bool SystemOpen, bool DoHeaderChecks) = 0;
  // Drops a user (unless SystemOpen) and closes the files when no user, no
  // transaction and no keep-open setting of the folder holds them.
  virtual void CloseTable(bool FreeIfTemporary, bool SystemOpen) = 0;
  // Makes the files, leaving the table open with one user. A failure leaves
  // no file behind.
  virtual void CreateTable(const TTableSettings& Settings) = 0;
  virtual void DeleteTable() = 0;
  // Renames the files into NewDataDirectory under NewTableName (with the
  // backup extensions when asked).
  virtual void RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                           bool BackupExtensions) = 0;
  virtual void StartTransaction() = 0;
  // Writes what the transaction changed; ReleaseLocks also ends it.
  virtual void CommitTransaction(bool ForceFlush, bool ReleaseLocks) = 0;
  virtual void RollbackTransaction() = 0;
  virtual void FlushBuffers(const TTableFlushOptions& Options) = 0;
  // A table whose last close kept its files and caches for the next open
  // in this process (TDataTable tells when). The folder holds it apart from
  // its list; ResumeKept opens it again for one user, or answers false
  // when what was kept can't be used, and the object is then only freed.
  virtual bool IsKept() const { return false; }
  virtual bool ResumeKept(bool /*DoHeaderChecks*/) { return false; }
  // A statement's private result whose last user leaves may be emptied and
  // kept by the folder for the next result of the same shape (see
  // TDataDirectory::TakeSpareResult). The shape is the settings the table
  // was created from, as its creator gave them; without one it is never
  // kept. MakeSpare empties the table for that, or answers false when it
  // can't serve again (files gone to disk, too large to keep, encrypted)
  // and must be closed as usual.
  void SetResultShape(std::unique_ptr<TTableSettings> Shape) { result_shape_ = std::move(Shape); }
  const TTableSettings* ResultShape() const { return result_shape_.get(); }
  virtual bool MakeSpare() { return false; }
  // Called when the folder is reset; a shared table keeps its state.
  virtual void Reset() {}

 private:
  std::unique_ptr<TTableSettings> result_shape_;
};

// The maker of the folder's table objects. Every folder uses the one set
// here; without one, folders make the engine's own table objects (TDataTable).
using TSharedTableFactory = std::unique_ptr<TSharedTable> (*)(TDataDirectory& Owner);
void SetSharedTableFactory(TSharedTableFactory Factory);
TSharedTableFactory GetSharedTableFactory();

class TDirectoryCursor : public TSafeObject {
 public:
  // Closes the cursor: the folder is being reset or closed.
  virtual void Reset() = 0;
};

class TDirectoryStatement : public TSafeObject {
 public:
  // Releases what the statement holds (its result cursors and tables).
  virtual void Reset() = 0;
};

}  // namespace kormel
