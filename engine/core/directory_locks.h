// The lock file of a database folder and the lock-byte map in it.
//
// Every open folder object has one lock file (the engine's LockFileName in
// the folder, hidden; in memory for the folder "Memory"). It lists the names
// of the folder's tables; a table's 1-based position in the list is its table
// id, which places its locks. Entries are only ever appended: a table keeps
// its id for as long as the lock file exists.
//
// File image (little-endian): UpdateCount int32 at 0 (advanced at every
// rewrite, 1 after 2^31 - 1), TotalSize int32 at 4 (= 4 + the bytes of the
// name list), then the names in id order, each a length byte and the name.
// At most kMaxLockFileTables names. The contents are checked before they are
// used: a damaged list raises 10221 and is never read past its end.
//
// Lock-byte map, with F the engine's FileLockByte, T = F - 65,535 and
// R = T - 8,192 (the engine's TransLockByte and ReadLockByte); s is a slot
// from 1 to 65,534, k a table id:
//   folder read lock            byte T + s - 1
//   folder write lock           65,535 bytes from T
//   table k transaction lock    byte T - k
//   folder transaction lock     8,192 bytes from T - 8,192
//   table k read lock           byte R - k * 65,535 + s - 1
//   table k write lock          65,535 bytes from R - k * 65,535
//   folder transaction write    8,192 * 65,535 bytes below R
// Locks never wait: each lock makes at most Retries + 1 attempts with a sleep
// of Wait milliseconds between them, then raises.
//
// A folder is read-only only where the system refuses writing: its lock
// file opens only for reading, or can't be made for want of access or of
// the folder itself. It has no entries, every lock answers at once without
// touching the file, and nothing is written. A lock file that can't be
// opened otherwise refuses the folder (10221) instead.
//
// Used on the thread of the owning folder; reads and writes of the list run
// inside the lock file's I/O section and, between processes, under the
// folder read or write lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_file.h"

namespace kormel {

class TDataDirectory;
class TDataDirectoryLocks;

constexpr int32_t kMaxLockFileTables = 8192;
// A name is one length byte and its characters.
constexpr size_t kMaxLockFileNameLength = 255;

enum TLockState : uint8_t {
  lsReadLocked = 1,
  lsWriteLocked = 2,
  lsTransLocked = 4,
};

// One table's entry in the lock file. Within the process one entry serves
// all cursors of the table: a request for a lock the entry already holds
// answers False and locks nothing.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& Owner, int32_t TableID, std::string TableName)
      : DataDirectoryLocks(Owner), TableID(TableID), TableName(std::move(TableName)) {}

  TDataDirectoryLocks& DataDirectoryLocks;
  int32_t TableID;
  std::string TableName;
  uint8_t LockStates = 0;  // TLockState bits
  uint16_t ReadLockSlot = 0;

  bool Holds(TLockState State) const { return (LockStates & State) != 0; }

  // False, taking nothing, when the entry holds any lock; else takes a read
  // slot of the table (10225 when it can't) and answers True.
  bool ReadLock();
  // Only when the read lock is held (10226 when the release fails).
  void ReadUnlock();
  // False, taking nothing, when the write lock is held. With TransLock, the
  // table's transaction byte is taken first unless held; then the table's
  // whole region. Answers True only when this call took the transaction
  // byte. 10227 when either can't be taken (a transaction byte this call
  // took is given back first).
  bool WriteLock(bool TransLock);
  // Only when the write lock is held: the region, then with TransUnlock the
  // transaction byte when held (10228 when a release fails).
  void WriteUnlock(bool TransUnlock);
  // False when held; else the transaction byte (10229) and True.
  bool TransLock();
  // Only when held (10230 when the release fails).
  void TransUnlock();

  // Offsets in the lock space.
  int64_t TransLockOffset() const;
  int64_t RegionOffset() const;

  // Moves on each time the write lock is taken (here or by the folder's
  // write lock), so that what was learnt under one hold is told apart from
  // what a later one must learn again.
  uint64_t WriteHold() const { return write_holds_; }
  void NoteWriteTaken() { ++write_holds_; }

 private:
  [[noreturn]] void RaiseLockError(uint16_t Code) const;

  uint64_t write_holds_ = 0;
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TDataDirectory& Owner);
  // Closes the lock file (which releases every lock still held).
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  TDataDirectory& DataDirectory;
  TEngineFile LockFile;
  int32_t UpdateCount = 0;
  // The slot of the folder read lock held.
  uint16_t DirectoryLockSlot = 0;
  bool ReadOnly = false;

  // The folder read and write locks always use these, not the engine's
  // lock settings.
  uint16_t DirectoryLockRetries = 32768;
  uint16_t DirectoryLockWait = 3;

  // Attempts made by the lock loops of this object (each try of a lock or
  // unlock), for callers that must know how often a lock was tried.
  uint64_t LockAttempts = 0;

  // Opens the lock file shared, making it (with an entry per table file of
  // the folder) when it does not exist, and writing it anew the same way
  // when it is empty or damaged and nobody holds it open. Waits up to 11
  // tries 100 ms apart while it is held exclusively or its folder lock is
  // busy. Read-only as the header says; 10221 when it still can't be
  // opened, or is damaged and held open elsewhere.
  void Open();

  void ReadLockDataDirectory();     // 10221
  void ReadUnlockDataDirectory();   // 10222
  void WriteLockDataDirectory();    // 10223
  void WriteUnlockDataDirectory();  // 10224

  // Learns the entries other processes appended, unless the counter is
  // unchanged. 10221 for a damaged list.
  void ReadTableList();
  // Advances the counter and rewrites the whole list, then flushes the file.
  void WriteTableList();
  // Replaces the entries with one per table file of the folder, ids in the
  // folder's listing order.
  void BuildTableList();

  // The list index of the entry with that name (without regard to case), or
  // -1.
  int32_t FindDataTable(const std::string& TableName) const;
  // The table's entry: one already known at once, else looked up in the
  // list and appended (and written) when the name is new, under the folder
  // write lock. None for a read-only folder.
  TDataTableLocks* AddDataTable(const std::string& TableName);
  // 9480 when the list is full.
  void CheckTableLimit() const;

  // Every table's transaction byte (10229 / 10230); marks every entry
  // transaction-locked, or clears that mark.
  void TransLockDataDirectory();
  void TransUnlockDataDirectory();
  // Every table's read and write region (10229 / 10230); marks every entry
  // write-locked, or clears that mark.
  void TransWriteLockDataDirectory();
  void TransWriteUnlockDataDirectory();

  // The retry loops. Each answers True at once for a read-only object.
  bool LockSlot(uint16_t& Slot, uint16_t Retries, uint16_t Wait, int64_t Base);
  bool UnlockSlot(uint16_t Slot, int64_t Base);
  bool LockRange(uint16_t Retries, uint16_t Wait, int64_t Length, int64_t Offset);
  bool UnlockRange(int64_t Length, int64_t Offset);

  std::string ProperDataDirectoryName() const;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  TDataTableLocks& Entry(int32_t Index) const { return *entries_[Index]; }

 private:
  [[noreturn]] void RaiseDirectoryError(uint16_t Code) const;
  void SetAllStates(uint8_t State, bool On);
  // The steps of Open. Makes the lock file with an entry per table file;
  // a file half made is deleted again.
  void MakeLockFile();
  // Opens the file exclusively, once, and writes it anew from the folder's
  // tables when its list is still empty or damaged. False when the open
  // fails (someone holds the file) or the file is read-only; True when the
  // list is sound now. Leaves the file closed.
  bool RenewDamagedLockFile();
  enum class TOpenStep { Open, Wait, Again };
  // One try of the shared open, reading the list under the folder read
  // lock unless Built: Open; Wait when the open or the lock is refused for
  // now; Again when a damaged list was written anew. A damaged list that
  // can't be written anew raises 10221.
  TOpenStep OpenTableList(bool Built);

  std::vector<std::unique_ptr<TDataTableLocks>> entries_;
  // Set when the last read found the list damaged: retrying can't help.
  bool damaged_ = false;
};

}  // namespace kormel
