// Shared open tables on disk for tests: an initialised engine with fast
// lock retries, a session and a database folder in a fresh temporary folder,
// a small table definition (Name String(10), Qty Integer, and a BLOB field
// when asked), record helpers, and a forked second process that talks to the
// test through pipes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/field_sizes.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

inline TTableSettings SmallTableDefinition(bool withBlob) {
  TTableSettings definition;
  definition.IndexPageSize = 4096;
  definition.BlobBlockSize = 512;
  definition.Description = "Order book";
  definition.FieldDefinitions = {MakeField(1, "Name", dtString, 10),
                                 MakeField(2, "Qty", dtInteger, 0)};
  if (withBlob) definition.FieldDefinitions.push_back(MakeField(3, "Notes", dtBlob, 0));
  uint16_t offset = 25;
  for (auto& d : definition.FieldDefinitions) {
    d.Offset = offset;
    offset = static_cast<uint16_t>(offset + d.DataSize + 1);
  }
  return definition;
}

// A child process: Run forks and runs body in the child, whose return value
// becomes its exit code; Send and Receive pass single characters.
class TChildProcess {
 public:
  TChildProcess() {
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) ADD_FAILURE() << "pipe";
  }
  ~TChildProcess() {
    // A child still waiting for the parent (which failed before it sent
    // what the child waits for) learns at once that nothing more comes.
    CloseEnd(to_child_[1]);
    if (pid_ > 0) Wait();
    for (int* fd : {&to_child_[0], &to_child_[1], &to_parent_[0], &to_parent_[1]}) CloseEnd(*fd);
  }

  // Fork before the parent opens any table file, so that the child has
  // open files (and so locks) of its own.
  void Run(const std::function<int(TChildProcess&)>& body) {
    pid_ = fork();
    // Each side keeps only the ends it uses, so that a side that exits (or
    // dies) ends the other's wait at once instead of after the bound.
    CloseEnd(pid_ == 0 ? to_child_[1] : to_parent_[1]);
    if (pid_ == 0) {
      int code = 99;
      try {
        code = body(*this);
      } catch (...) {
      }
      _exit(code);
    }
  }
  // From the child's side.
  bool ToParent(char c) { return write(to_parent_[1], &c, 1) == 1; }
  bool FromParent(char expected) { return Receive(to_child_[0], expected); }
  // From the parent's side.
  bool ToChild(char c) { return write(to_child_[1], &c, 1) == 1; }
  bool FromChild(char expected) { return Receive(to_parent_[0], expected); }
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  static void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // A peer that exited or died ends the wait at once (the end of its
  // pipe closes). The bound only keeps a test whose peer is stuck from
  // hanging: a loaded machine (sanitizers, every core busy) may keep a peer
  // that waits on locks from answering for many seconds.
  static bool Receive(int fd, char expected) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 300000) != 1) return false;
    char c = 0;
    return read(fd, &c, 1) == 1 && c == expected;
  }
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  pid_t pid_ = 0;
};

class TableFixture : public ::testing::Test {
 protected:
  static constexpr uint8_t kRetries = 3;

  TableFixture() {
    default_lock_retries_ = engine.ReadLockRetries;
    default_lock_wait_ = engine.ReadLockWaitTime;
    for (uint16_t* retries :
         {&engine.ReadLockRetries, &engine.WriteLockRetries, &engine.TransLockRetries})
      *retries = 200;
    for (uint16_t* wait :
         {&engine.ReadLockWaitTime, &engine.WriteLockWaitTime, &engine.TransLockWaitTime})
      *wait = 1;
    engine.Initialize("kormel.lck");
    TDataTable::Install();
    session = NewSession();
  }

  TDataSession* NewSession() {
    TDataSession* s = engine.StartDataSession();
    s->LockRetries = kRetries;
    s->LockWait = 1;
    // Canned results and work tables stay out of the shared temporary-files
    // folder: its lock file would outlive the test, and other test processes
    // running at the same time would contend for it.
    s->SetPrivateDirectory(private_folder.Path());
    return s;
  }

  // The folder of the test's temporary folder in a session (a new folder
  // object for each session).
  TDataDirectory* Folder(TDataSession* s = nullptr) {
    TDataDirectory* d =
        (s ? s : session)->OpenDataDirectory("Db", folder.Path(), {.CompareNames = true});
    d->Locks->DirectoryLockRetries = directory_lock_retries;
    d->Locks->DirectoryLockWait = directory_lock_wait;
    return d;
  }

  // The engine's own lock retries and waits in place of the fixture's few
  // short ones, for a test whose processes must wait on each other for as
  // long as a loaded machine keeps one of them from running.
  void UseDefaultLockRetries() {
    for (uint16_t* retries :
         {&engine.ReadLockRetries, &engine.WriteLockRetries, &engine.TransLockRetries})
      *retries = default_lock_retries_;
    for (uint16_t* wait :
         {&engine.ReadLockWaitTime, &engine.WriteLockWaitTime, &engine.TransLockWaitTime})
      *wait = default_lock_wait_;
    // The folder locks' own, which are the engine's defaults.
    directory_lock_retries = default_lock_retries_;
    directory_lock_wait = default_lock_wait_;
  }

  // Creates the table with records named by rows (Qty 1, 2, ...) in a
  // session of its own, and closes it again: afterwards this process holds
  // no file of the folder open.
  void Create(const std::string& name, const TTableSettings& definition,
              const std::vector<std::string>& rows = {}) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    auto* t = static_cast<TDataTable*>(d->CreateDataTable(name, false, definition));
    int32_t qty = 0;
    for (const std::string& row : rows) Append(*t, row, ++qty);
    d->CloseDataTable(t, true, {});
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }

  TDataTable* Open(const std::string& name, TDataSession* s = nullptr, bool exclusive = false) {
    return static_cast<TDataTable*>(Folder(s)->OpenDataTable(name, "", {.Exclusive = exclusive}));
  }

  void Close(TDataTable* table) { table->DataDirectory.CloseDataTable(table, true, {}); }

  // Appends a record Name = text, Qty = qty through the table's cache (not
  // flushed); answers its record number.
  static int32_t Append(TDataTable& table, const std::string& text, int32_t qty) {
    const int32_t number = table.GetNextFreeRecordNumber();
    TRecord* record = nullptr;
    EXPECT_TRUE(table.GetRecord(nullptr, number, false, 0, record));
    record->SetID(table.GetNextRecordID());
    StoreStringValue(record->Buffer(), *table.GetFieldDefinitionByPos(1), text);
    uint8_t value[4];
    PutLE32(value, qty);
    StoreRawValue(record->Buffer(), *table.GetFieldDefinitionByPos(2), value);
    record->SetDirty(true);
    table.IncRecordCount();
    table.PutRecord(record);
    return number;
  }

  // The Name of record n.
  static std::string NameOf(TDataTable& table, int32_t n) {
    TRecord* record = nullptr;
    if (!table.GetRecord(nullptr, n, false, 0, record)) return "<changed>";
    const TFieldDefinition& field = *table.GetFieldDefinitionByPos(1);
    const char* text = reinterpret_cast<const char*>(record->Buffer() + field.Offset + 1);
    std::string name(text, strnlen(text, field.DataSize));
    table.PutRecord(record);
    return name;
  }

  std::string File(const std::string& name) const { return folder.File(name); }

  TDataEngine engine;
  TTempFolder folder;
  TTempFolder private_folder;
  TDataSession* session = nullptr;
  uint16_t directory_lock_retries = 200;
  uint16_t directory_lock_wait = 1;

 private:
  uint16_t default_lock_retries_ = 0;
  uint16_t default_lock_wait_ = 0;
};

}  // namespace kormel::testing
