// The shared file objects of the process: one object per file name, used by
// every opener of that name through its own small handle.
//
// Contract:
//  - Nothing here raises. Operations answer a handle, a count or 0 on success
//    and a negative engine code on failure (-11010 not found, -11013 in use or
//    access denied, or minus the code mapped from an operating-system error).
//    Reads and writes answer the bytes moved, or -1 on failure; callers
//    compare the count with what they asked for.
//  - Every handle has its own 64-bit position. A seek and the read or write
//    that follows it must run inside the file section (LockFileSection /
//    UnlockFileSection), which is re-entrant; ReadAt and WriteAt are that
//    seek and call as one step, and leave the position where they would.
//  - Handles are numbered 1, 2, 3 ... and never reused by one object.
//  - A memory file holds its bytes in 65,536-byte chunks (a file that fits
//    in one holds a first chunk sized to what it needs) and never more than
//    2,147,483,647 bytes; a write that would start before 0 or end past that
//    answers -1. Bytes never written read as zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/lib/engine_error_codes.h"
#include "engine/lib/held_ranges.h"

namespace kormel {

constexpr int32_t kFileCodeNotFound = KORMEL_OSENOENT;
constexpr int32_t kFileCodeInUse = KORMEL_OSEACCES;

// Seek origins.
constexpr int32_t kFromBeginning = 0;
constexpr int32_t kFromCurrent = 1;
constexpr int32_t kFromEnd = 2;

struct TFileHandleRecord {
  int32_t Handle = 0;
  int64_t Position = 0;
};

class TBaseFile {
 public:
  explicit TBaseFile(std::string fileName);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual bool IsMemory() const = 0;
  // The bytes live in the process, not in a file on disk.
  virtual bool HeldInProcess() const { return IsMemory(); }

  // The file's size in bytes (-1 when a physical file's size can't be read).
  virtual int64_t FileSize();
  // Makes the file anew, empty, and answers a handle (or a negative code).
  virtual int32_t CreateNew();
  // Answers a new handle at position 0 (or a negative code).
  virtual int32_t Open();
  // Drops the handle; 0, or -11010 for an unknown handle.
  virtual int32_t Close(int32_t FileHandle);
  virtual int32_t Rename(const std::string& NewName);
  virtual int32_t Delete();
  // Reads at the handle's position and moves it; answers the bytes read.
  virtual int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes);
  // Writes at the handle's position and moves it; answers the bytes written.
  // A write of 0 bytes cuts the file at the handle's position.
  virtual int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes);
  // A seek from the beginning and a Read or Write as one step of the file
  // section, answering as they do; the handle's position ends past the
  // bytes moved.
  virtual int32_t ReadAt(int32_t FileHandle, int64_t Position, void* Buffer, int32_t NumBytes);
  virtual int32_t WriteAt(int32_t FileHandle, int64_t Position, const void* Buffer,
                          int32_t NumBytes);
  virtual bool Flush(int32_t FileHandle);
  // Sets the handle's position from the start, the current position or the
  // end and answers it; an unknown handle answers 0.
  virtual int64_t Seek(int32_t FileHandle, int64_t Position, int32_t From);
  // Byte-range locks that never wait and never nest: a lock that overlaps a
  // held one fails, also when this process asks for it.
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Takes Count adjacent one-byte locks from Offset at once, all or none;
  // each is then held as a lock of its own.
  virtual bool LockBytes(int64_t Offset, int64_t Count);
  // Gives back Count adjacent one-byte locks from Offset at once; each must
  // be held as a lock of its own, else nothing is released.
  virtual bool UnlockBytes(int64_t Offset, int64_t Count);

  // A file kept open with no user between two uses (TEngineFile::Park):
  // Park gives up what other processes could notice (the share lock) and
  // keeps the handle; Unpark takes the share lock again, only when the name
  // still names this very file, its mode did not turn read-only and it
  // holds at least MinimumSize bytes. Both answer false, changing nothing,
  // where that can't be done (a memory file, a file with other users).
  virtual bool Park() { return false; }
  virtual bool Unpark(int64_t /*MinimumSize*/) { return false; }

  void LockFileSection() { FFileSection.lock(); }
  void UnlockFileSection() { FFileSection.unlock(); }

  // Number of open handles.
  uint16_t UseCount() const { return static_cast<uint16_t>(FHandles.size()); }
  bool HasHandle(int32_t FileHandle) const;

  const std::string& FileName() const { return FFileName; }

  bool Exclusive = false;
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  bool Temporary = false;
  bool Hidden = false;

 protected:
  // The record of a handle, or nullptr. Caller holds the file section.
  TFileHandleRecord* FindHandle(int32_t FileHandle);
  int32_t AddHandle();
  void ClearHandles() { FHandles.clear(); }
  void SetFileName(std::string name) { FFileName = std::move(name); }

  std::recursive_mutex FFileSection;
  std::recursive_mutex FLockSection;
  int64_t FFileSize = 0;

 private:
  std::string FFileName;
  std::vector<TFileHandleRecord> FHandles;
  // The in-process byte-range locks, ordered by offset.
  THeldRanges FLocks;
  // Holds Count neighbouring locks of Length / Count bytes each from
  // Offset, all or none (none when any byte is held).
  bool HoldLocks(int64_t Offset, int64_t Length, int64_t Count);
  int32_t FLastHandle = 0;
};

// Bytes held in the process, never written to disk.
//
// Invariants: the chunks hold the bytes [0, FFilled) of the file; every byte
// from FFilled to the file's size reads as zero without being held, so that
// memory taken for a write is filled by the write itself and never zeroed
// first, and an extension takes no memory at all. FFilled never passes the
// file's size nor the chunks' room. Only a lone first chunk is smaller than
// 65,536 bytes; it grows by doubling until it is a whole chunk.
class TMemoryFile : public TBaseFile {
 public:
  static constexpr int32_t kChunkSize = 65536;
  static constexpr int64_t kMaxSize = 2147483647;
  // The least room a first chunk is given.
  static constexpr int32_t kFirstChunkMinimum = 4096;

  explicit TMemoryFile(std::string fileName);

  bool IsMemory() const override { return true; }
  int32_t CreateNew() override;
  int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
  int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;

  // Bytes of memory the chunks take.
  int64_t FileBufferSize() const;

 private:
  // Room in the chunks for the bytes [0, Size).
  void Reserve(int64_t Size);
  // Resizes a lone first chunk to Room bytes, keeping what it holds.
  void ResizeFirstChunk(int32_t Room);
  // Zeros the held bytes from FFilled up to End, so a write at End leaves
  // no gap of stale memory behind it.
  void FillZerosTo(int64_t End);
  // Drops what lies past a new, smaller size.
  void Cut(int64_t Size);
  void CopyOut(int64_t Position, uint8_t* Out, int64_t Count) const;
  void CopyIn(int64_t Position, const uint8_t* In, int64_t Count);

  std::vector<std::unique_ptr<uint8_t[]>> FChunks;
  int32_t FFirstChunkRoom = 0;
  int64_t FFilled = 0;
};

// An operating-system file. The object holds one operating-system handle for
// all its handles, from the first open until the last close; reads and writes
// are positional, so every handle keeps its own position.
class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(std::string fileName);
  // Closes the operating-system handle if it is still open.
  ~TPhysicalFile() override;

  bool IsMemory() const override { return false; }
  int64_t FileSize() override;
  int32_t CreateNew() override;
  // CreateNew of a name that must be free: whatever holds the name (a file
  // or link made since the name was chosen) makes it fail, untouched.
  int32_t CreateFresh();
  int32_t Open() override;
  int32_t Close(int32_t FileHandle) override;
  int32_t Rename(const std::string& NewName) override;
  int32_t Delete() override;
  int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
  int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;
  // One section and one positional call each: a post makes some twenty of
  // these, and a seek and a call under their own sections cost several
  // times the section itself.
  int32_t ReadAt(int32_t FileHandle, int64_t Position, void* Buffer, int32_t NumBytes) override;
  int32_t WriteAt(int32_t FileHandle, int64_t Position, const void* Buffer,
                  int32_t NumBytes) override;
  bool Flush(int32_t FileHandle) override;
  int64_t Seek(int32_t FileHandle, int64_t Position, int32_t From) override;
  bool Lock(int64_t Offset, int64_t LockLength) override;
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  bool LockBytes(int64_t Offset, int64_t Count) override;
  bool UnlockBytes(int64_t Offset, int64_t Count) override;

  bool Park() override;
  bool Unpark(int64_t MinimumSize) override;

  bool IsOSOpen() const { return FOSHandle >= 0; }

 private:
  // CreateNew and CreateFresh, with the operating-system create each uses.
  int32_t Create(bool Fresh);
  // Read and Write at the handle's position, moving it; the caller holds
  // the file section and found the handle.
  int32_t ReadFrom(TFileHandleRecord* h, void* Buffer, int32_t NumBytes);
  int32_t WriteFrom(TFileHandleRecord* h, const void* Buffer, int32_t NumBytes);

  int32_t FOSHandle = -1;
  // The operating-system handle can only read: later openers are told so.
  bool FOSReadOnly = false;
  // The file the handle holds, learnt at its first parking.
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  bool FIdentityKnown = false;
};

}  // namespace kormel
