/*
 * Keeps the bookkeeping behind shared file objects: handles with their positions, the file size
 * and in-process byte-range locks, plus a file whose bytes live in memory chunks. The base Read
 * and Write move no bytes; they check the request, advance the position, adjust the size and
 * answer a count. The memory file saves the position, calls them for that count, then copies
 * between the buffer and its chunks. Handles, size and chunks are guarded by the file section,
 * locks by a section of their own. Both sections are re-entrant, so methods here call each other
 * while holding one.
 */
#include "engine/core/base_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace kormel {

namespace {

// Room reserved up front, not a limit: a 65th handle only makes the vector reallocate.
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

// The pointer leads into FHandles, so it is good only until a handle is added or closed; keep the
// file section for as long as it is used.
TFileHandleRecord* TBaseFile::FindHandle(int32_t FileHandle) {
  // A file has a handful of handles; a linear walk beats any index.
  for (TFileHandleRecord& h : FHandles)
    if (h.Handle == FileHandle) return &h;
  return nullptr;
}

int32_t TBaseFile::AddHandle() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord record;
  // Counting up before use makes the first handle 1, so 0 never names one, and Close leaves the
  // counter alone.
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
  // Handles already open keep their old positions; they read nothing while those lie at or past
  // the new end.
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
  // A position past the end must stop here, or the subtraction below would go negative. With size
  // 100, position 90 and 64 bytes asked for, 10 are left, so the answer is 10 and the position
  // becomes 100.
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
    // This extends as well as cuts: a position past the end becomes the new, larger size.
    FFileSize = h->Position;
    return 0;
  }
  h->Position += NumBytes;
  if (h->Position > FFileSize) FFileSize = h->Position;
  return NumBytes;
}

int32_t TBaseFile::ReadAt(int32_t FileHandle, int64_t Position, void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  // The guard above spans both calls, so no other thread can move this handle's position between
  // them. Both are virtual, so a derived class gets its own Seek and Read here.
  Seek(FileHandle, Position, kFromBeginning);
  return Read(FileHandle, Buffer, NumBytes);
}

int32_t TBaseFile::WriteAt(int32_t FileHandle, int64_t Position, const void* Buffer,
                           int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  Seek(FileHandle, Position, kFromBeginning);
  return Write(FileHandle, Buffer, NumBytes);
}

bool TBaseFile::Flush(int32_t /*FileHandle*/) { return true; }

int64_t TBaseFile::Seek(int32_t FileHandle, int64_t Position, int32_t From) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  // Positions are stored unchecked, even negative or past the end; Read and Write judge them
  // later. An unknown origin leaves the position as it was.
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
  // Tests that the last byte, Offset + Length - 1, fits in 64 bits, without computing a sum that
  // could overflow. At offset 9223372036854775806 only 1 is left, so a length of 2 passes and 3 is
  // refused.
  if (Length - 1 > std::numeric_limits<int64_t>::max() - Offset) return false;
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  THeldRanges::TMap::iterator place;
  // The check and the Add share one section, so no other thread can take the range in between.
  if (!FLocks.CanAdd(Offset, Length, place)) return false;
  FLocks.Add(place, Offset, Length, Count);
  return true;
}

bool TBaseFile::Lock(int64_t Offset, int64_t LockLength) { return HoldLocks(Offset, LockLength, 1); }

bool TBaseFile::LockBytes(int64_t Offset, int64_t Count) { return HoldLocks(Offset, Count, Count); }

bool TBaseFile::Unlock(int64_t Offset, int64_t /*LockLength*/) {
  std::lock_guard<std::recursive_mutex> guard(FLockSection);
  // The length comes from the held lock, not from the caller: after Lock(100, 100), Unlock(100, 5)
  // frees all of 100..199. A length of 0 means that no lock starts at Offset.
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
  // Looks for Count separate locks of length 1 before anything is released, so a two-byte lock at
  // 20 is not given back by UnlockBytes(20, 2).
  if (!FLocks.FindRun(Offset, 1, Count, first, last)) return false;
  FLocks.Release(first, last, Offset, 1, Count);
  return true;
}

// ---- TMemoryFile ----

TMemoryFile::TMemoryFile(std::string fileName) : TBaseFile(std::move(fileName)) {}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  FChunks.clear();
  FFirstChunkRoom = 0;
  FFilled = 0;
  return TBaseFile::CreateNew();
}

int64_t TMemoryFile::FileBufferSize() const {
  // With two or more chunks each is whole, because Reserve brings the first to full size before it
  // adds another.
  if (FChunks.size() <= 1) return FFirstChunkRoom;
  return static_cast<int64_t>(FChunks.size()) * kChunkSize;
}

// Needs at most one chunk and a Room no smaller than FFilled, or the copy would overrun the new
// memory.
void TMemoryFile::ResizeFirstChunk(int32_t Room) {
  // Left uninitialised: only the held bytes are copied, the rest lies past
  // FFilled and is never read.
  auto chunk = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Room));
  if (FFilled > 0) std::memcpy(chunk.get(), FChunks[0].get(), static_cast<size_t>(FFilled));
  if (FChunks.empty())
    FChunks.push_back(std::move(chunk));
  else
    FChunks[0] = std::move(chunk);
  FFirstChunkRoom = Room;
}

void TMemoryFile::Reserve(int64_t Size) {
  if (Size <= FileBufferSize()) return;
  if (FFirstChunkRoom < kChunkSize) {
    // Doubling keeps a run of small appends from copying the chunk each time. The result is
    // rounded up to a multiple of 4096 and capped at one chunk: an empty file that needs 4097
    // bytes gets 8192.
    int64_t room = std::max<int64_t>({Size, kFirstChunkMinimum, int64_t{FFirstChunkRoom} * 2});
    room = (room + kFirstChunkMinimum - 1) / kFirstChunkMinimum * kFirstChunkMinimum;
    ResizeFirstChunk(static_cast<int32_t>(std::min<int64_t>(room, kChunkSize)));
  }
  while (FileBufferSize() < Size)
    FChunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunkSize));
}

// Needs room reserved up to End. From FFilled 65000 to End 70000 it zeros 536 bytes in the first
// chunk, then 4464 in the second.
void TMemoryFile::FillZerosTo(int64_t End) {
  while (FFilled < End) {
    const int64_t offset = FFilled % kChunkSize;
    const int64_t n = std::min(End - FFilled, kChunkSize - offset);
    std::memset(FChunks[static_cast<size_t>(FFilled / kChunkSize)].get() + offset, 0,
                static_cast<size_t>(n));
    FFilled += n;
  }
}

void TMemoryFile::Cut(int64_t Size) {
  // Cut also runs after an extension; FFilled then stays put and no chunk is dropped.
  FFilled = std::min(FFilled, Size);
  if (Size == 0) {
    FChunks.clear();
    // FileBufferSize answers this value when there are no chunks, so it must go back to 0 with
    // them.
    FFirstChunkRoom = 0;
    return;
  }
  // Rounds up to whole chunks: a size of 65536 keeps one, 65537 keeps two.
  const size_t keep = static_cast<size_t>((Size + kChunkSize - 1) / kChunkSize);
  if (FChunks.size() > keep) FChunks.resize(keep);
}

// The range must lie within the held bytes; Read clamps it before calling.
void TMemoryFile::CopyOut(int64_t Position, uint8_t* Out, int64_t Count) const {
  while (Count > 0) {
    const int64_t offset = Position % kChunkSize;
    const int64_t n = std::min(Count, kChunkSize - offset);
    std::memcpy(Out, FChunks[static_cast<size_t>(Position / kChunkSize)].get() + offset,
                static_cast<size_t>(n));
    Out += n;
    Position += n;
    Count -= n;
  }
}

void TMemoryFile::CopyIn(int64_t Position, const uint8_t* In, int64_t Count) {
  while (Count > 0) {
    const int64_t offset = Position % kChunkSize;
    const int64_t n = std::min(Count, kChunkSize - offset);
    std::memcpy(FChunks[static_cast<size_t>(Position / kChunkSize)].get() + offset, In,
                static_cast<size_t>(n));
    In += n;
    Position += n;
    Count -= n;
  }
}

int32_t TMemoryFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  // Saved first, because the base Read moves the position.
  const int64_t pos = h->Position;
  const int32_t count = TBaseFile::Read(FileHandle, Buffer, NumBytes);
  if (count <= 0) return count;
  auto* out = static_cast<uint8_t*>(Buffer);
  // With size 70000, FFilled 100 and position 90, a read of 20 copies 10 held bytes and zeros the
  // other 10. A position past FFilled clamps to 0 held bytes.
  const int64_t held = std::clamp<int64_t>(FFilled - pos, 0, count);
  CopyOut(pos, out, held);
  std::memset(out + held, 0, static_cast<size_t>(count - held));
  return count;
}

int32_t TMemoryFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr) return 0;
  const int64_t pos = h->Position;
  // Positions are 32-bit signed: refuse what would start before the file or
  // end past the largest position instead of wrapping.
  if (pos < 0 || NumBytes < 0 || pos + NumBytes > kMaxSize) return -1;
  if (NumBytes == 0) {
    const int32_t count = TBaseFile::Write(FileHandle, Buffer, NumBytes);
    // An extension reads zeros past FFilled as it is; a cut drops the bytes
    // past the end, so a later extension never reads them again.
    Cut(FFileSize);
    return count;
  }
  // The memory first: a failure to get it leaves the file as it was.
  Reserve(pos + NumBytes);
  // Must come after Reserve, which provides the chunks, and before FFilled rises below, or the gap
  // before pos would count as held while still uninitialised.
  FillZerosTo(pos);
  const int32_t count = TBaseFile::Write(FileHandle, Buffer, NumBytes);
  CopyIn(pos, static_cast<const uint8_t*>(Buffer), count);
  // The maximum matters when overwriting: 10 bytes written at 20 with 100 held must leave FFilled
  // at 100.
  FFilled = std::max(FFilled, pos + count);
  return count;
}

}  // namespace kormel
