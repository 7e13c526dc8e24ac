#include "engine/core/directory_locks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "classlib/string_list.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

constexpr int32_t kHeaderSize = 8;
// The largest list a valid file can hold: every name at its longest.
constexpr int64_t kMaxListBytes =
    static_cast<int64_t>(kMaxLockFileTables) * (1 + static_cast<int64_t>(kMaxLockFileNameLength));
constexpr int kOpenTries = 11;
constexpr int kOpenWaitMs = 100;
constexpr int32_t kSlotCount = 65535;

TDataEngine& Engine() { return *GetDataEngine(); }

void SleepMs(uint16_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint16_t RandomSlot() {
  return static_cast<uint16_t>(std::max<int32_t>(1, Engine().RandomNumber(kSlotCount)));
}

}  // namespace

// ---- TDataTableLocks ----

int64_t TDataTableLocks::TransLockOffset() const { return Engine().TransLockByte - TableID; }

int64_t TDataTableLocks::RegionOffset() const {
  return Engine().ReadLockByte - static_cast<int64_t>(TableID) * Engine().ReadLockRange;
}

void TDataTableLocks::RaiseLockError(uint16_t Code) const {
  TErrorContext context;
  context.DatabaseName = DataDirectoryLocks.ProperDataDirectoryName();
  context.TableName = TableName;
  RaiseEngineError(Code, context);
}

bool TDataTableLocks::ReadLock() {
  if (LockStates != 0) return false;
  uint16_t slot = 0;
  if (!DataDirectoryLocks.LockSlot(slot, Engine().ReadLockRetries, Engine().ReadLockWaitTime,
                                   RegionOffset()))
    RaiseLockError(KORMEL_READLOCK);
  ReadLockSlot = slot;
  LockStates |= lsReadLocked;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!Holds(lsReadLocked)) return;
  if (!DataDirectoryLocks.UnlockSlot(ReadLockSlot, RegionOffset()))
    RaiseLockError(KORMEL_READUNLOCK);
  LockStates &= ~lsReadLocked;
}

bool TDataTableLocks::WriteLock(bool TransLock) {
  if (Holds(lsWriteLocked)) return false;
  TDataEngine& engine = Engine();
  bool took_trans = false;
  if (TransLock && !Holds(lsTransLocked)) {
    if (!DataDirectoryLocks.LockRange(engine.WriteLockRetries, engine.WriteLockWaitTime, 1,
                                      TransLockOffset()))
      RaiseLockError(KORMEL_WRITELOCK);
    LockStates |= lsTransLocked;
    took_trans = true;
  }
  if (!DataDirectoryLocks.LockRange(engine.WriteLockRetries, engine.WriteLockWaitTime,
                                    engine.WriteLockRange, RegionOffset())) {
    if (took_trans) {
      DataDirectoryLocks.UnlockRange(1, TransLockOffset());
      LockStates &= ~lsTransLocked;
    }
    RaiseLockError(KORMEL_WRITELOCK);
  }
  LockStates |= lsWriteLocked;
  NoteWriteTaken();
  return took_trans;
}

void TDataTableLocks::WriteUnlock(bool TransUnlock) {
  if (!Holds(lsWriteLocked)) return;
  if (!DataDirectoryLocks.UnlockRange(Engine().WriteLockRange, RegionOffset()))
    RaiseLockError(KORMEL_WRITEUNLOCK);
  LockStates &= ~lsWriteLocked;
  if (TransUnlock && Holds(lsTransLocked)) {
    if (!DataDirectoryLocks.UnlockRange(1, TransLockOffset())) RaiseLockError(KORMEL_WRITEUNLOCK);
    LockStates &= ~lsTransLocked;
  }
}

bool TDataTableLocks::TransLock() {
  if (Holds(lsTransLocked)) return false;
  if (!DataDirectoryLocks.LockRange(Engine().TransLockRetries, Engine().TransLockWaitTime, 1,
                                    TransLockOffset()))
    RaiseLockError(KORMEL_TRANSLOCK);
  LockStates |= lsTransLocked;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if (!Holds(lsTransLocked)) return;
  if (!DataDirectoryLocks.UnlockRange(1, TransLockOffset())) RaiseLockError(KORMEL_TRANSUNLOCK);
  LockStates &= ~lsTransLocked;
}

// ---- TDataDirectoryLocks ----

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory& Owner)
    : DataDirectory(Owner), LockFile(Engine().Files()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() { LockFile.CloseFile(); }

std::string TDataDirectoryLocks::ProperDataDirectoryName() const {
  return DataDirectory.ProperDataDirectoryName();
}

void TDataDirectoryLocks::RaiseDirectoryError(uint16_t Code) const {
  TErrorContext context;
  context.DatabaseName = ProperDataDirectoryName();
  RaiseEngineError(Code, context);
}

bool TDataDirectoryLocks::LockSlot(uint16_t& Slot, uint16_t Retries, uint16_t Wait, int64_t Base) {
  if (ReadOnly) return true;
  uint32_t retries = 0;
  for (;;) {
    const uint16_t slot = RandomSlot();
    ++LockAttempts;
    if (LockFile.LockRegion(Base + slot - 1, 1, true)) {
      Slot = slot;
      return true;
    }
    if (++retries > Retries) return false;
    SleepMs(Wait);
  }
}

bool TDataDirectoryLocks::UnlockSlot(uint16_t Slot, int64_t Base) {
  if (ReadOnly) return true;
  ++LockAttempts;
  return Slot > 0 && LockFile.LockRegion(Base + Slot - 1, 1, false);
}

bool TDataDirectoryLocks::LockRange(uint16_t Retries, uint16_t Wait, int64_t Length,
                                    int64_t Offset) {
  if (ReadOnly) return true;
  uint32_t retries = 0;
  for (;;) {
    ++LockAttempts;
    if (LockFile.LockRegion(Offset, Length, true)) return true;
    if (++retries > Retries) return false;
    SleepMs(Wait);
  }
}

bool TDataDirectoryLocks::UnlockRange(int64_t Length, int64_t Offset) {
  if (ReadOnly) return true;
  ++LockAttempts;
  return LockFile.LockRegion(Offset, Length, false);
}

void TDataDirectoryLocks::ReadLockDataDirectory() {
  if (!LockSlot(DirectoryLockSlot, DirectoryLockRetries, DirectoryLockWait, Engine().TransLockByte))
    RaiseDirectoryError(KORMEL_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlockDataDirectory() {
  if (!UnlockSlot(DirectoryLockSlot, Engine().TransLockByte))
    RaiseDirectoryError(KORMEL_LOCKREADUNLOCK);
  DirectoryLockSlot = 0;
}

void TDataDirectoryLocks::WriteLockDataDirectory() {
  if (!LockRange(DirectoryLockRetries, DirectoryLockWait, Engine().FileLockRange,
                 Engine().TransLockByte))
    RaiseDirectoryError(KORMEL_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlockDataDirectory() {
  if (!UnlockRange(Engine().FileLockRange, Engine().TransLockByte))
    RaiseDirectoryError(KORMEL_LOCKWRITEUNLOCK);
}

void TDataDirectoryLocks::SetAllStates(uint8_t State, bool On) {
  for (auto& entry : entries_) {
    if (On) {
      entry->LockStates |= State;
      if ((State & lsWriteLocked) != 0) entry->NoteWriteTaken();
    } else
      entry->LockStates &= static_cast<uint8_t>(~State);
  }
}

void TDataDirectoryLocks::TransLockDataDirectory() {
  TDataEngine& engine = Engine();
  if (!LockRange(engine.TransLockRetries, engine.TransLockWaitTime, engine.TransLockRange,
                 engine.TransLockByte - engine.TransLockRange))
    RaiseDirectoryError(KORMEL_TRANSLOCK);
  SetAllStates(lsTransLocked, true);
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
  TDataEngine& engine = Engine();
  if (!UnlockRange(engine.TransLockRange, engine.TransLockByte - engine.TransLockRange))
    RaiseDirectoryError(KORMEL_TRANSUNLOCK);
  SetAllStates(lsTransLocked, false);
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
  TDataEngine& engine = Engine();
  if (!LockRange(engine.WriteLockRetries, engine.WriteLockWaitTime, engine.TransWriteLockRange,
                 engine.WriteLockByte - engine.TransWriteLockRange))
    RaiseDirectoryError(KORMEL_TRANSLOCK);
  SetAllStates(lsWriteLocked, true);
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
  TDataEngine& engine = Engine();
  if (!UnlockRange(engine.TransWriteLockRange, engine.WriteLockByte - engine.TransWriteLockRange))
    RaiseDirectoryError(KORMEL_TRANSUNLOCK);
  SetAllStates(lsWriteLocked, false);
}

int32_t TDataDirectoryLocks::FindDataTable(const std::string& TableName) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (CompareNamesText(entries_[i]->TableName, TableName) == 0) return static_cast<int32_t>(i);
  return -1;
}

void TDataDirectoryLocks::CheckTableLimit() const {
  if (Count() >= kMaxLockFileTables) RaiseDirectoryError(KORMEL_DATABASEFULL);
}

void TDataDirectoryLocks::BuildTableList() {
  entries_.clear();
  classlib::TStringList names;
  DataDirectory.ListTableNames(names, false);
  // Ids beyond the lock space would share lock bytes with other tables: such
  // tables get their entry (or the full-folder error) when first opened.
  for (int i = 0; i < names.Count() && i < kMaxLockFileTables; ++i) {
    if (names[i].empty() || names[i].size() > kMaxLockFileNameLength) continue;
    entries_.push_back(std::make_unique<TDataTableLocks>(*this, Count() + 1, names[i]));
  }
}

void TDataDirectoryLocks::ReadTableList() {
  if (ReadOnly) return;
  TFileIOSection section(LockFile);
  // Everything here comes from a file other processes write: every size is
  // checked against the file before it is used.
  damaged_ = false;
  uint8_t header[kHeaderSize];
  LockFile.Seek(0, kFromBeginning);
  const int32_t header_bytes = LockFile.Read(header, kHeaderSize, true);
  if (header_bytes < kHeaderSize) {
    damaged_ = true;
    RaiseDirectoryError(KORMEL_LOCKREADLOCK);
  }
  const int32_t count = GetLE32(header);
  if (count == UpdateCount && UpdateCount != 0) return;
  const int64_t file_size = LockFile.GetSize();
  const int64_t total_size = GetLE32(header + 4);
  if (total_size < 4 || total_size - 4 > kMaxListBytes || total_size + 4 > file_size) {
    damaged_ = true;
    RaiseDirectoryError(KORMEL_LOCKREADLOCK);
  }
  const int32_t list_bytes = static_cast<int32_t>(total_size - 4);
  std::vector<uint8_t> list(static_cast<size_t>(list_bytes));
  LockFile.Seek(kHeaderSize, kFromBeginning);
  if (list_bytes > 0) LockFile.Read(list.data(), list_bytes);

  // Walk the whole list before anything is taken from it.
  std::vector<std::pair<int32_t, int32_t>> names;  // offset, length
  for (int32_t pos = 0; pos < list_bytes;) {
    const int32_t length = list[pos];
    if (length == 0 || pos + 1 + length > list_bytes ||
        static_cast<int32_t>(names.size()) >= kMaxLockFileTables) {
      damaged_ = true;
      RaiseDirectoryError(KORMEL_LOCKREADLOCK);
    }
    names.emplace_back(pos + 1, length);
    pos += 1 + length;
  }
  UpdateCount = count;
  // Known positions keep their entries; later ones are new tables.
  for (size_t i = entries_.size(); i < names.size(); ++i) {
    std::string name(reinterpret_cast<const char*>(list.data()) + names[i].first,
                     static_cast<size_t>(names[i].second));
    entries_.push_back(
        std::make_unique<TDataTableLocks>(*this, static_cast<int32_t>(i) + 1, std::move(name)));
  }
}

void TDataDirectoryLocks::WriteTableList() {
  if (ReadOnly) return;
  TFileIOSection section(LockFile);
  int64_t list_bytes = 0;
  for (const auto& entry : entries_) list_bytes += 1 + static_cast<int64_t>(entry->TableName.size());
  std::vector<uint8_t> buffer(static_cast<size_t>(4 + list_bytes));
  PutLE32(buffer.data(), static_cast<int32_t>(4 + list_bytes));
  size_t pos = 4;
  for (const auto& entry : entries_) {
    buffer[pos++] = static_cast<uint8_t>(entry->TableName.size());
    std::copy(entry->TableName.begin(), entry->TableName.end(), buffer.begin() + pos);
    pos += entry->TableName.size();
  }
  const int32_t next = NextCounterValue(UpdateCount);
  uint8_t counter[4];
  PutLE32(counter, next);
  LockFile.Seek(0, kFromBeginning);
  LockFile.Write(counter, 4);
  LockFile.Seek(4, kFromBeginning);
  LockFile.Write(buffer.data(), static_cast<int32_t>(buffer.size()));
  LockFile.Flush();
  UpdateCount = next;
}

TDataTableLocks* TDataDirectoryLocks::AddDataTable(const std::string& TableName) {
  if (ReadOnly) return nullptr;
  if (TableName.empty() || TableName.size() > kMaxLockFileNameLength) {
    TErrorContext context;
    context.DatabaseName = ProperDataDirectoryName();
    context.TableName = TableName;
    RaiseEngineError(KORMEL_INTERNALLIMIT, context);
  }
  // An entry once known keeps its id for as long as this object holds the
  // lock file open (the list only grows, and is written anew only by an
  // exclusive open): no folder lock and no read of the list is needed.
  const int32_t known = FindDataTable(TableName);
  if (known >= 0) return entries_[known].get();
  WriteLockDataDirectory();
  TUnlockGuard unlock([&] { WriteUnlockDataDirectory(); });
  ReadTableList();
  TDataTableLocks* result = nullptr;
  const int32_t index = FindDataTable(TableName);
  if (index >= 0) {
    result = entries_[index].get();
  } else {
    CheckTableLimit();
    entries_.push_back(std::make_unique<TDataTableLocks>(*this, Count() + 1, TableName));
    // An entry that is not in the file is dropped: nobody else could learn
    // its id.
    TScopeGuard forget([&] { entries_.pop_back(); });
    WriteTableList();
    forget.Dismiss();
    result = entries_.back().get();
  }
  unlock.Release();
  return result;
}

void TDataDirectoryLocks::MakeLockFile() {
  LockFile.Exclusive = true;
  LockFile.CreateFile();
  // A half-written lock file would read as damaged everywhere.
  TScopeGuard remove([&] {
    entries_.clear();
    LockFile.CloseFile();
    Engine().Files().DeleteFile(LockFile.FileName, LockFile.InMemory);
  });
  UpdateCount = 0;
  BuildTableList();
  WriteTableList();
  remove.Dismiss();
  LockFile.CloseFile();
}

bool TDataDirectoryLocks::RenewDamagedLockFile() {
  LockFile.Exclusive = true;
  LockFile.ReadOnly = false;
  try {
    LockFile.OpenFile();
  } catch (const EKORMELEngineError&) {
    return false;  // held open elsewhere: its ids are in use
  }
  TScopeGuard close([&] {
    LockFile.CloseFile();
    LockFile.Exclusive = false;
    entries_.clear();
    UpdateCount = 0;
  });
  if (LockFile.ReadOnly || LockFile.MarkedReadOnly) return false;
  // Checked again: another opener may have written it anew meanwhile.
  UpdateCount = 0;
  entries_.clear();
  try {
    ReadTableList();
    return true;
  } catch (const EKORMELEngineError&) {
    if (!damaged_) throw;
  }
  // Nobody holds the file open, so nobody relies on a table id from it.
  // Nothing of the damaged list is kept, not even past the new one's end.
  damaged_ = false;
  UpdateCount = 0;
  BuildTableList();
  LockFile.Seek(0, kFromBeginning);
  LockFile.Write(nullptr, 0);
  WriteTableList();
  return true;
}

TDataDirectoryLocks::TOpenStep TDataDirectoryLocks::OpenTableList(bool Built) {
  try {
    LockFile.Exclusive = false;
    LockFile.ReadOnly = false;
    LockFile.OpenFile();
    ReadOnly = LockFile.ReadOnly || LockFile.MarkedReadOnly;
    if (Built) return TOpenStep::Open;
    ReadLockDataDirectory();
    TUnlockGuard unlock([&] { ReadUnlockDataDirectory(); });
    ReadTableList();
    unlock.Release();
    return TOpenStep::Open;
  } catch (const EKORMELEngineError&) {
    LockFile.CloseFile();
    entries_.clear();
    UpdateCount = 0;
    ReadOnly = false;
    if (!damaged_) return TOpenStep::Wait;
  }
  // The list is damaged. It is written anew only when an exclusive open
  // succeeds at once, so a sound lock file is never held exclusively by an
  // opener, and a damaged one that someone holds open is reported.
  damaged_ = false;
  bool renewed = false;
  try {
    renewed = RenewDamagedLockFile();
  } catch (const EKORMELEngineError&) {
    renewed = false;
  }
  if (!renewed) RaiseDirectoryError(KORMEL_LOCKREADLOCK);
  return TOpenStep::Again;
}

void TDataDirectoryLocks::Open() {
  LockFile.FileName = DataDirectory.Directory + Engine().LockFileName;
  LockFile.InMemory = DataDirectory.InMemory();
  LockFile.Hidden = true;
  ReadOnly = false;
  // A lock file held exclusively (while it is made or written anew) or a
  // folder lock held long is waited for a while; a folder whose lock file
  // still can't be opened for writing then refuses to open, rather than
  // opening read-only and failing at its first write with a misleading
  // error.
  for (int attempt = 0; attempt < kOpenTries;) {
    bool built = false;
    if (!LockFile.Exists()) {
      try {
        MakeLockFile();
        built = true;
      } catch (const EKORMELEngineError& e) {
        // Where the system refuses to make the file (read-only media, no
        // folder) nobody can write, and the folder is read-only.
        if (!LockFile.Exists() &&
            (e.ErrorCode == KORMEL_OSEACCES || e.ErrorCode == KORMEL_OSENOENT)) {
          ReadOnly = true;
          entries_.clear();
          return;
        }
      }
    }
    if (built || LockFile.Exists()) {
      switch (OpenTableList(built)) {
        case TOpenStep::Open:
          return;
        case TOpenStep::Again:
          ++attempt;
          continue;  // written anew: read at once
        case TOpenStep::Wait:
          break;
      }
    }
    if (++attempt < kOpenTries) std::this_thread::sleep_for(std::chrono::milliseconds(kOpenWaitMs));
  }
  entries_.clear();
  RaiseDirectoryError(KORMEL_LOCKREADLOCK);
}

}  // namespace kormel
