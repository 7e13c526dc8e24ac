#include "engine/core/spill_file.h"

#include <algorithm>
#include <vector>

#include "engine/lib/os_layer.h"

namespace kormel {

TSpillFile::TSpillFile(std::string fileName, int64_t SpillSize)
    : TBaseFile(fileName), FSpillSize(std::max<int64_t>(SpillSize, 0)), FHeld(fileName) {}

TSpillFile::~TSpillFile() { DropDisk(); }

void TSpillFile::DropDisk() {
  if (FDisk == nullptr) return;
  if (FDiskHandle > 0) FDisk->Close(FDiskHandle);
  FDiskHandle = 0;
  FDisk.reset();
}

int32_t TSpillFile::CreateNew() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FDisk != nullptr) {
    // Made anew: the old disk file goes, the new one starts in memory.
    const int32_t removed = RemoveDisk();
    if (removed < 0) return removed;
  }
  if (FHeldHandle > 0) FHeld.Close(FHeldHandle);
  FHeldHandle = FHeld.CreateNew();
  if (FSpillSize == 0) {
    const int32_t made = MoveToDisk();
    if (made < 0) return made;
  }
  ClearHandles();
  return TBaseFile::CreateNew();
}

int32_t TSpillFile::MoveToDisk() {
  // The name was made up without asking the disk (most temporary files
  // never reach it), or found free long ago: whatever holds it now (another
  // process's file, a planted link) is left alone, neither followed nor
  // emptied, and the bytes go under a free name beside it. Nobody else
  // opens the file by its name, so the name on disk is this object's
  // business alone.
  std::unique_ptr<TPhysicalFile> disk;
  int32_t handle = -1;
  for (uint32_t n = 0; n <= kMaxDiskNameTries && handle < 0; ++n) {
    disk = std::make_unique<TPhysicalFile>(
        n == 0 ? FileName() : FileName() + "." + std::to_string(n));
    disk->Temporary = Temporary;
    disk->Hidden = Hidden;
    disk->Exclusive = true;
    handle = disk->CreateFresh();
    if (handle < 0 && LastOSError() != OS_ERROR_ALREADY_EXISTS) return handle;
  }
  if (handle < 0) return handle;
  bool moved = true;
  const int64_t size = FHeld.FileSize();
  std::vector<uint8_t> chunk(static_cast<size_t>(TMemoryFile::kChunkSize));
  FHeld.Seek(FHeldHandle, 0, kFromBeginning);
  for (int64_t done = 0; done < size && moved;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(size - done, TMemoryFile::kChunkSize));
    moved = FHeld.Read(FHeldHandle, chunk.data(), n) == n &&
            disk->Write(handle, chunk.data(), n) == n;
    done += n;
  }
  if (!moved) {
    // What was written goes again; the held bytes stay the file.
    disk->Close(handle);
    disk->Delete();
    return -KORMEL_WRITEERR;
  }
  FDisk = std::move(disk);
  FDiskHandle = handle;
  FHeld.Close(FHeldHandle);
  FHeldHandle = FHeld.CreateNew();  // frees the chunks
  return 0;
}

int32_t TSpillFile::Rename(const std::string& NewName) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (FDisk != nullptr) {
    const int32_t result = FDisk->Rename(NewName);
    if (result < 0) return result;
  }
  return TBaseFile::Rename(NewName);
}

int32_t TSpillFile::Delete() {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  if (UseCount() != 0) return -kFileCodeInUse;
  if (FHeldHandle > 0) FHeld.Close(FHeldHandle);
  FHeldHandle = FHeld.CreateNew();
  if (FDisk == nullptr) return 0;
  return RemoveDisk();
}

int32_t TSpillFile::RemoveDisk() {
  if (FDiskHandle > 0) FDisk->Close(FDiskHandle);
  FDiskHandle = 0;
  const int32_t result = FDisk->Delete();
  // A disk file that could not be removed is kept in mind, closed, so that a
  // later Delete or CreateNew tries again instead of leaving it behind.
  if (result >= 0) FDisk.reset();
  return result;
}

int32_t TSpillFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr || NumBytes < 0 || h->Position < 0) return -1;
  TBaseFile& store = FDisk != nullptr ? static_cast<TBaseFile&>(*FDisk) : FHeld;
  const int32_t handle = FDisk != nullptr ? FDiskHandle : FHeldHandle;
  store.Seek(handle, h->Position, kFromBeginning);
  const int32_t count = store.Read(handle, Buffer, NumBytes);
  if (count > 0) h->Position += count;
  return count;
}

int32_t TSpillFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  TFileHandleRecord* h = FindHandle(FileHandle);
  if (h == nullptr || NumBytes < 0 || h->Position < 0) return -1;
  const int64_t end = h->Position + NumBytes;
  if (FDisk == nullptr && end > FSpillSize && MoveToDisk() < 0) return -1;
  TBaseFile& store = FDisk != nullptr ? static_cast<TBaseFile&>(*FDisk) : FHeld;
  const int32_t handle = FDisk != nullptr ? FDiskHandle : FHeldHandle;
  store.Seek(handle, h->Position, kFromBeginning);
  const int32_t count = store.Write(handle, Buffer, NumBytes);
  if (count < 0) return count;
  // The size and this handle's position follow what the store took.
  if (NumBytes == 0) {
    FFileSize = h->Position;
  } else {
    h->Position += count;
    FFileSize = std::max(FFileSize, h->Position);
  }
  return count;
}

bool TSpillFile::Flush(int32_t /*FileHandle*/) {
  std::lock_guard<std::recursive_mutex> guard(FFileSection);
  return FDisk == nullptr || FDisk->Flush(FDiskHandle);
}

}  // namespace kormel
