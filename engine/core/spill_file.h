// A temporary file that keeps its bytes in the process until it grows past a
// size, and only then becomes a file on disk under its own name, with the
// bytes it held, and goes on there.
//
// Temporary files (SQL result and work tables) are private to their maker
// and deleted at their last close, so most of them never need the disk: a
// small result made and dropped per statement costs a create, writes, an
// unlink and a close that ext4 may stall for milliseconds. Readers see the
// same bytes in either state; nothing above the file layer knows which.
//
// Contract (besides TBaseFile's):
//  - The disk file is made the first time a write or a cut would leave the
//    file larger than SpillSize bytes; a SpillSize of 0 makes it at
//    CreateNew. It is made only where nothing holds the name: under the
//    file's own name, or, when something took that (a file or link, which
//    is left alone), under the name followed by "." and a number. A
//    failure to make it or to copy the held bytes fails that write (-1) and
//    leaves the held bytes as they were.
//  - Byte-range locks are held in the process only, in both states: nobody
//    else knows the name.
//  - Delete removes the disk file when there is one (one it failed to remove
//    stays known, closed, and the next Delete or CreateNew tries again);
//    Rename of a file still held renames the object only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/base_file.h"

namespace kormel {

class TSpillFile : public TBaseFile {
 public:
  TSpillFile(std::string fileName, int64_t SpillSize);
  ~TSpillFile() override;

  bool IsMemory() const override { return false; }
  bool HeldInProcess() const override { return !OnDisk(); }
  int32_t CreateNew() override;
  int32_t Rename(const std::string& NewName) override;
  int32_t Delete() override;
  int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
  int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;
  bool Flush(int32_t FileHandle) override;

  // True once the bytes live in the disk file.
  bool OnDisk() const { return FDisk != nullptr; }

 private:
  // Makes the disk file and moves the held bytes into it: 0, or the
  // negative code of the failure, with nothing changed then.
  int32_t MoveToDisk();
  void DropDisk();
  // Closes and removes the disk file: 0, or the failure's code with the
  // file still known (closed) for the next try.
  int32_t RemoveDisk();

  // Other names tried for the disk file when its own is taken.
  static constexpr uint32_t kMaxDiskNameTries = 64;

  const int64_t FSpillSize;
  TMemoryFile FHeld;
  int32_t FHeldHandle = 0;
  std::unique_ptr<TPhysicalFile> FDisk;
  int32_t FDiskHandle = 0;
};

}  // namespace kormel
