// The engine's shared open table with its transaction steps observed: every
// start, commit and rollback is logged as "<op> <name>" before it runs, and
// a start or a rollback can be made to fail for listed names (KORMEL_TRANSLOCK, KORMEL_TRANSUNLOCK),
// so that tests of the folder see the order in which it drives its tables.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel::testing {

class TTableDouble : public TDataTable {
 public:
  explicit TTableDouble(TDataDirectory& Owner) : TDataTable(Owner) { ++Live; }
  ~TTableDouble() override { --Live; }

  static inline std::vector<std::string> Log;
  static inline std::set<std::string> FailStart;     // names whose start fails
  static inline std::set<std::string> FailRollback;  // names whose rollback fails
  static inline int Live = 0;

  static std::unique_ptr<TSharedTable> Make(TDataDirectory& Owner) {
    return std::make_unique<TTableDouble>(Owner);
  }

  void StartTransaction() override {
    if (ReadOnly || InTransaction) return;
    if (FailStart.count(TableName)) RaiseEngineError(KORMEL_TRANSLOCK);
    Log.push_back("start " + TableName);
    TDataTable::StartTransaction();
  }

  void CommitTransaction(bool ForceFlush, bool ReleaseLocks) override {
    Log.push_back("commit " + TableName);
    TDataTable::CommitTransaction(ForceFlush, ReleaseLocks);
  }

  void RollbackTransaction() override {
    if (!InTransaction) return;
    Log.push_back("rollback " + TableName);
    TDataTable::RollbackTransaction();
    if (FailRollback.count(TableName)) RaiseEngineError(KORMEL_TRANSUNLOCK);
  }
};

}  // namespace kormel::testing
