#include "engine/core/base_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace kormel {

namespace {

constexpr size_t kHandleCapacity = 64;

}  // namespace

// ---- TBaseFile ----

TBaseFile::TBaseFile(std::string fileName) : FFileName(std::move(fileName)) {
  FHandles.reserve(kHandleCapacity);
}

TBaseFile::~TBaseFile() = default;

bool TBaseFile::HasHandle(int32_t FileHandle) const {
  for (const TFileHandleRecord& h : FHandles)
    if (h.Handle == FileHandle) return true;
  return false;
}

TFileHandleRecord* TBaseFile::FindHandle(int32_t FileHandle) {
  // A file has a handful of handles; a linear walk beats any index.
  for (TFileHandleRecord& h : FHandles)
    if (h.Handle == FileHandle) return &h;
  return nullptr;
}

int32_t TBaseFile::AddHandle() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord record;
  record.Handle = ++FLastHandle;
  record.Position = 0;
  FHandles.push_back(record);
  return record.Handle;
}

int64_t TBaseFile::FileSize() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FFileSize;
}

int32_t TBaseFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  FFileSize = 0;
  return AddHandle();
}

int32_t TBaseFile::Open() { return AddHandle(); }

int32_t TBaseFile::Close(int32_t FileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  for (auto it = FHandles.begin(); it != FHandles.end(); ++it) {
    if (it->Handle == FileHandle) {
      FHandles.erase(it);
      return 0;
    }
  }
  return -kFileCodeNotFound;
}

int32_t TBaseFile::Rename(const std::string& NewName) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  FFileName = NewName;
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

int32_t TBaseFile::Read(int32_t FileHandle, void* /*Buffer*/, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr || NumBytes <= 0 || h->Position < 0 || h->Position > FFileSize) return 0;
  const int64_t left = FFileSize - h->Position;
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(NumBytes, left));
  h->Position += count;
  return count;
}

int32_t TBaseFile::Write(int32_t FileHandle, const void* /*Buffer*/, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  if (NumBytes < 0) return -1;
  if (NumBytes == 0) {
    if (h->Position < 0) return -1;
    FFileSize = h->Position;
    return 0;
  }
  h->Position += NumBytes;
  if (h->Position > FFileSize) FFileSize = h->Position;
  return NumBytes;
}

bool TBaseFile::Flush(int32_t /*FileHandle*/) { return true; }

int64_t TBaseFile::Seek(int32_t FileHandle, int64_t Position, int32_t From) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  switch (From) {
    case kFromBeginning: h->Position = Position; break;
    case kFromCurrent: h->Position += Position; break;
    case kFromEnd: h->Position = FileSize() + Position; break;
    default: break;
  }
  return h->Position;
}

bool TBaseFile::HoldLocks(int64_t Offset, int64_t Length, int64_t Count) {
  if (Offset < 0 || Length <= 0) return false;
  if (Length - 1 > std::numeric_limits<int64_t>::max() - Offset) return false;
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  THeldRanges::TMap::iterator place;
  if (!FLocks.CanAdd(Offset, Length, place)) return false;
  FLocks.Add(place, Offset, Length, Count);
  return true;
}

bool TBaseFile::Lock(int64_t Offset, int64_t LockLength) { return HoldLocks(Offset, LockLength, 1); }

bool TBaseFile::LockBytes(int64_t Offset, int64_t Count) { return HoldLocks(Offset, Count, Count); }

bool TBaseFile::Unlock(int64_t Offset, int64_t /*LockLength*/) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  const int64_t length = FLocks.LengthAt(Offset);
  THeldRanges::TMap::iterator first, last;
  if (length == 0 || !FLocks.FindRun(Offset, length, 1, first, last)) return false;
  FLocks.Release(first, last, Offset, length, 1);
  return true;
}

bool TBaseFile::UnlockBytes(int64_t Offset, int64_t Count) {
  if (Count <= 0) return false;
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  THeldRanges::TMap::iterator first, last;
  if (!FLocks.FindRun(Offset, 1, Count, first, last)) return false;
  FLocks.Release(first, last, Offset, 1, Count);
  return true;
}

// ---- TMemoryFile ----

TMemoryFile::TMemoryFile(std::string fileName) : TBaseFile(std::move(fileName)) {}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  FChunks.clear();
  return TBaseFile::CreateNew();
}

void TMemoryFile::GrowChunks(int64_t size) {
  while (FileBufferSize() < size) {
    FChunks.push_back(std::make_unique<uint8_t[]>(kChunkSize));  // zero-filled
  }
}

// Drops what lies past the new end, so that a later extension of the file
// reads zeros there and never the bytes that were cut off.
void TMemoryFile::CutChunks(int64_t size) {
  const size_t keep = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
  if (FChunks.size() > keep) FChunks.resize(keep);
  const int64_t tail = size % kChunkSize;
  if (tail != 0 && keep > 0) std::memset(FChunks[keep - 1].get() + tail, 0, kChunkSize - tail);
}

int32_t TMemoryFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  int64_t pos = h->Position;
  const int32_t count = TBaseFile::Read(FileHandle, Buffer, NumBytes);
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < count) {
    const int64_t chunk = pos / kChunkSize;
    const int32_t offset = static_cast<int32_t>(pos % kChunkSize);
    const int32_t n = std::min(count - done, kChunkSize - offset);
    std::memcpy(out + done, FChunks[static_cast<size_t>(chunk)].get() + offset, static_cast<size_t>(n));
    done += n;
    pos += n;
  }
  return count;
}

int32_t TMemoryFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  int64_t pos = h->Position;
  // Positions are 32-bit signed: refuse what would start before the file or
  // end past the largest position instead of wrapping.
  if (pos < 0 || NumBytes < 0 || pos + NumBytes > kMaxSize) return -1;
  const int64_t old_size = FFileSize;
  const int32_t count = TBaseFile::Write(FileHandle, Buffer, NumBytes);
  if (NumBytes == 0) {
    if (FFileSize == 0) {
      FChunks.clear();
    } else if (FFileSize < old_size) {
      CutChunks(FFileSize);
    } else if (FFileSize > FileBufferSize()) {
      GrowChunks(FFileSize);
    }
    return count;
  }
  if (FFileSize > FileBufferSize()) GrowChunks(FFileSize);
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < count) {
    const int64_t chunk = pos / kChunkSize;
    const int32_t offset = static_cast<int32_t>(pos % kChunkSize);
    const int32_t n = std::min(count - done, kChunkSize - offset);
    std::memcpy(FChunks[static_cast<size_t>(chunk)].get() + offset, in + done, static_cast<size_t>(n));
    done += n;
    pos += n;
  }
  return count;
}

}  // namespace kormel
