#include "engine/core/base_file.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/file_faults.h"
#include "engine/lib/os_layer.h"
#include "engine/lib/os_positional_io.h"

namespace kormel {

namespace {

// Minus the engine code of the thread's last operating-system error, kept by
// the engine object as the pending error of its next raise.
int32_t NegatedOSError() {
  if (TDataEngine* engine = GetDataEngine()) return -static_cast<int32_t>(engine->OSError());
  return -static_cast<int32_t>(OSErrorToEngineError());
}

}  // namespace

TPhysicalFile::TPhysicalFile(std::string fileName) : TBaseFile(std::move(fileName)) {}

TPhysicalFile::~TPhysicalFile() {
  if (FOSHandle >= 0) CloseOSFile(FOSHandle);
}

int64_t TPhysicalFile::FileSize() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle < 0) return -1;
  return SeekOSFile(FOSHandle, 0, kSeekFromEnd);
}

int32_t TPhysicalFile::CreateNew() { return Create(false); }

int32_t TPhysicalFile::CreateFresh() { return Create(true); }

int32_t TPhysicalFile::Create(bool Fresh) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle >= 0) {
    CloseOSFile(FOSHandle);
    FOSHandle = -1;
    ClearHandles();
  }
  if (FileFaultStrikes(TFileOperation::Create, FileName())) return NegatedOSError();
  const THandle h = Fresh ? CreateFreshOSFile(FileName(), Hidden)
                          : CreateOSFile(FileName(), Temporary, Hidden);
  if (h == kInvalidHandle) return NegatedOSError();
  FOSHandle = h;
  FOSReadOnly = false;
  ReadOnly = false;
  MarkedReadOnly = false;
  return TBaseFile::CreateNew();
}

int32_t TPhysicalFile::Open() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle < 0) {
    MarkedReadOnly = false;
    // The usual file opens by its name at once; any other case takes the
    // lookup below, which answers it as before.
    THandle direct = kInvalidHandle;
    if (OpenOSFileAsNamed(
            FileName(), {.ReadOnly = ReadOnly, .Exclusive = Exclusive, .Hidden = Hidden}, direct)) {
      // Counted as the open it is, as when the lookup comes first.
      if (direct == kInvalidHandle) {
        const uint32_t refused = LastOSError();
        if (FileFaultStrikes(TFileOperation::Open, FileName())) return NegatedOSError();
        SetLastOSError(refused);
        return NegatedOSError();
      }
      if (FileFaultStrikes(TFileOperation::Open, FileName())) {
        const uint32_t error = LastOSError();
        CloseOSFile(direct);
        SetLastOSError(error);
        return NegatedOSError();
      }
      FOSHandle = direct;
      FOSReadOnly = ReadOnly;
      return AddHandle();
    }
    // One lookup of the name serves the mode and the opens that follow.
    TFoundOSFile found;
    if (!FindOSFile(FileName(), found)) return NegatedOSError();
    if (found.MarkedReadOnly()) {
      ReadOnly = true;
      MarkedReadOnly = true;
    }
    if (FileFaultStrikes(TFileOperation::Open, FileName())) return NegatedOSError();
    THandle h = OpenFoundOSFile(
        found,
        {.ReadOnly = ReadOnly, .Exclusive = Exclusive, .Temporary = Temporary, .Hidden = Hidden});
    if (h == kInvalidHandle) {
      if (ReadOnly) return NegatedOSError();
      h = OpenFoundOSFile(
          found,
          {.ReadOnly = true, .Exclusive = Exclusive, .Temporary = Temporary, .Hidden = Hidden});
      if (h == kInvalidHandle) return NegatedOSError();
      ReadOnly = true;
    }
    FOSHandle = h;
    FOSReadOnly = ReadOnly;
  } else if (FOSReadOnly) {
    ReadOnly = true;
  }
  return AddHandle();
}

int32_t TPhysicalFile::Close(int32_t FileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  const int32_t result = TBaseFile::Close(FileHandle);
  if (UseCount() == 0 && FOSHandle >= 0) {
    CloseOSFile(FOSHandle);
    FOSHandle = -1;
  }
  return result;
}

bool TPhysicalFile::Park() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle < 0 || UseCount() != 1) return false;
  if (!FIdentityKnown) {
    TOSFileIdentity identity;
    if (!OSHandleIdentity(FOSHandle, identity)) return false;
    FDevice = identity.Device;
    FInode = identity.Inode;
    FIdentityKnown = true;
  }
  return ReleaseOSShareLock(FOSHandle);
}

bool TPhysicalFile::Unpark(int64_t MinimumSize) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle < 0 || !FIdentityKnown) return false;
  // The share lock first: once it is had again, a peer's delete or rename
  // of the name is refused, so the name checked next stays this file's.
  if (!RetakeOSShareLock(FOSHandle, Exclusive)) return false;
  // Replaced, renamed away, deleted or marked read-only since: the handle
  // is not the file an open of the name would give (the caller closes it,
  // and the lock with it).
  TOSFileIdentity now;
  return OSNameIdentity(FileName(), now) && now.Device == FDevice && now.Inode == FInode &&
         !now.MarkedReadOnly && now.Size >= MinimumSize;
}

int32_t TPhysicalFile::Rename(const std::string& NewName) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FileFaultStrikes(TFileOperation::Rename, FileName()) || !RenameOSFile(FileName(), NewName))
    return NegatedOSError();
  return TBaseFile::Rename(NewName);
}

int32_t TPhysicalFile::Delete() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle >= 0) {
    // A file is deleted only when nobody uses it; drop a handle kept by a
    // direct close so that the delete is not refused by ourselves.
    if (UseCount() != 0) return -kFileCodeInUse;
    CloseOSFile(FOSHandle);
    FOSHandle = -1;
  }
  if (FileFaultStrikes(TFileOperation::Delete, FileName()) || !DeleteOSFile(FileName()))
    return NegatedOSError();
  return 0;
}

int32_t TPhysicalFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return ReadFrom(FindHandle(FileHandle), Buffer, NumBytes);
}

int32_t TPhysicalFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return WriteFrom(FindHandle(FileHandle), Buffer, NumBytes);
}

int32_t TPhysicalFile::ReadAt(int32_t FileHandle, int64_t Position, void* Buffer,
                              int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h != nullptr) h->Position = Position;
  return ReadFrom(h, Buffer, NumBytes);
}

int32_t TPhysicalFile::WriteAt(int32_t FileHandle, int64_t Position, const void* Buffer,
                               int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h != nullptr) h->Position = Position;
  return WriteFrom(h, Buffer, NumBytes);
}

int32_t TPhysicalFile::ReadFrom(TFileHandleRecord* h, void* Buffer, int32_t NumBytes) {
  if (h == nullptr || FOSHandle < 0 || NumBytes < 0 || h->Position < 0) return -1;
  if (NumBytes == 0) return 0;
  if (FileFaultStrikes(TFileOperation::Read, FileName())) return -1;
  const int64_t n = ReadOSFileAt(FOSHandle, h->Position, Buffer, NumBytes);
  if (n < 0) return -1;
  h->Position += n;
  return static_cast<int32_t>(n);
}

int32_t TPhysicalFile::WriteFrom(TFileHandleRecord* h, const void* Buffer, int32_t NumBytes) {
  if (h == nullptr || FOSHandle < 0 || NumBytes < 0 || h->Position < 0) return -1;
  if (NumBytes == 0) {
    if (FileFaultStrikes(TFileOperation::Truncate, FileName())) return -1;
    if (SeekOSFile(FOSHandle, h->Position, kSeekFromBeginning) < 0) return -1;
    return TruncateOSFile(FOSHandle) ? 0 : -1;
  }
  int32_t short_bytes = -1;
  if (FileFaultStrikes(TFileOperation::Write, FileName(), &short_bytes)) {
    if (short_bytes < 0) return -1;
    // A full disk takes part of a write: those bytes are in the file.
    const uint32_t error = LastOSError();
    const int64_t n = WriteOSFileAt(FOSHandle, h->Position, Buffer,
                                    std::min(short_bytes, NumBytes - 1));
    SetLastOSError(error);
    if (n < 0) return -1;
    h->Position += n;
    return static_cast<int32_t>(n);
  }
  const int64_t n = WriteOSFileAt(FOSHandle, h->Position, Buffer, NumBytes);
  if (n < 0) return -1;
  h->Position += n;
  return static_cast<int32_t>(n);
}

bool TPhysicalFile::Flush(int32_t /*FileHandle*/) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FOSHandle < 0) return false;
  return !FileFaultStrikes(TFileOperation::Flush, FileName()) && FlushOSFile(FOSHandle);
}

int64_t TPhysicalFile::Seek(int32_t FileHandle, int64_t Position, int32_t From) {
  return TBaseFile::Seek(FileHandle, Position, From);
}

bool TPhysicalFile::Lock(int64_t Offset, int64_t LockLength) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  return FOSHandle >= 0 && LockOSFile(FOSHandle, Offset, LockLength);
}

bool TPhysicalFile::Unlock(int64_t Offset, int64_t LockLength) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  return FOSHandle >= 0 && UnlockOSFile(FOSHandle, Offset, LockLength);
}

bool TPhysicalFile::LockBytes(int64_t Offset, int64_t Count) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  return FOSHandle >= 0 && LockOSFileBytes(FOSHandle, Offset, Count);
}

bool TPhysicalFile::UnlockBytes(int64_t Offset, int64_t Count) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  return FOSHandle >= 0 && UnlockOSFileBytes(FOSHandle, Offset, Count);
}

}  // namespace kormel
