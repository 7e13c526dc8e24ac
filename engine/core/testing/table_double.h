// A stand-in for the shared open table: it keeps the use counts and the
// open and close rules of the real table, takes the lock-file entry and the
// transaction byte the way the real table does, makes, renames and deletes
// only the data file, and logs every transaction step as "<op> <name>".
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

class TTableDouble : public TSharedTable {
 public:
  explicit TTableDouble(TDataDirectory& Owner) : TSharedTable(Owner) { ++Live; }
  ~TTableDouble() override {
    --Live;
    try {
      CloseTable(true, false);
    } catch (...) {
    }
  }

  static inline std::vector<std::string> Log;
  static inline std::set<std::string> FailStart;  // names whose start fails
  static inline int Live = 0;

  static std::unique_ptr<TSharedTable> Make(TDataDirectory& Owner) {
    return std::make_unique<TTableDouble>(Owner);
  }

  std::string DataFileName() const {
    return DataDirectory.Directory + TableName + GetDataEngine()->DataExtension;
  }

  void OpenTable(bool SystemOpen, bool /*DoHeaderChecks*/) override {
    if (!SystemOpen) IncUseCount();
    if (IsOpen) return;
    if (!GetDataEngine()->Files().FileExists(DataFileName(), DataDirectory.InMemory())) {
      DecUseCount();
      RaiseEngineError(11010, TErrorContext{"", TableName});
    }
    IsOpen = true;
    if (!Exclusive && !ReadOnly) DataTableLocks = DataDirectory.Locks->AddDataTable(TableName);
  }

  void CloseTable(bool /*FreeIfTemporary*/, bool SystemOpen) override {
    if (!IsOpen) return;
    if (!SystemOpen) DecUseCount();
    if (InTransaction || UseCount > 0 ||
        (DataDirectory.KeepTablesOpen && !SystemOpen && !Exclusive))
      return;
    IsOpen = false;
    DataTableLocks = nullptr;
  }

  void CreateTable(const TTableDefinition& /*Definition*/) override {
    IncUseCount();
    IsOpen = true;
    TBaseFile* file = nullptr;
    TFileRegistry& files = GetDataEngine()->Files();
    const int32_t handle =
        files.CreateFile(DataFileName(), DataDirectory.InMemory(), file, false, false);
    if (handle < 0) RaiseEngineError(static_cast<uint16_t>(-handle));
    files.CloseFile(file, DataDirectory.InMemory(), handle);
  }

  void DeleteTable() override {
    const int32_t result =
        GetDataEngine()->Files().DeleteFile(DataFileName(), DataDirectory.InMemory());
    if (result < 0) RaiseEngineError(static_cast<uint16_t>(-result));
  }

  void RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                   bool /*BackupExtensions*/) override {
    const int32_t result = GetDataEngine()->Files().RenameFile(
        DataFileName(), DataDirectory.InMemory(),
        NewDataDirectory.Directory + NewTableName + GetDataEngine()->DataExtension);
    if (result < 0) RaiseEngineError(static_cast<uint16_t>(-result));
  }

  void StartTransaction() override {
    if (ReadOnly || InTransaction) return;
    if (FailStart.count(TableName)) RaiseEngineError(10229);
    if (DataTableLocks != nullptr && DataDirectory.RestrictedTransaction)
      DataTableLocks->TransLock();
    Log.push_back("start " + TableName);
    InTransaction = true;
  }

  void CommitTransaction(bool /*ForceFlush*/, bool ReleaseLocks) override {
    Log.push_back("commit " + TableName);
    if (!ReleaseLocks) return;
    if (DataTableLocks != nullptr && DataDirectory.RestrictedTransaction)
      DataTableLocks->TransUnlock();
    InTransaction = false;
  }

  void RollbackTransaction() override {
    if (!InTransaction) return;
    Log.push_back("rollback " + TableName);
    if (DataTableLocks != nullptr && DataDirectory.RestrictedTransaction)
      DataTableLocks->TransUnlock();
    InTransaction = false;
  }

  void FlushBuffers(bool, bool, bool, bool, bool) override {}
};

}  // namespace kormel::testing
