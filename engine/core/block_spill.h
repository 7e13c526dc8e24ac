// The blocks a transaction's cache had to let go of before its commit, in a
// file of their own: the table's files take nothing of a transaction before
// it commits (other processes read them, and the journal protects only what
// a flush writes), so a transaction larger than its cache keeps the blocks
// it cannot hold here, in their disk form, until the commit writes them or
// a rollback forgets them.
//
// Contract:
//  - The file is made in the table's folder when the first blocks come,
//    under a name of this process (SpillFileName), and its name is removed
//    at once: only the open handle reaches it, so a process that dies
//    leaves nothing behind. A file of that name found at the make is the
//    leftover of a dead process of the same number, removed first.
//  - A block stored again is written over in its place, so the file holds
//    one image per block. A new block is mapped only once its write
//    succeeded. A failed store may leave an image it was writing over torn:
//    the caller keeps the newer bytes of every block of a failed store and
//    stores them again before it reads that block back (the cache does: a
//    changed block stays in its buffer until spilled).
//  - Failures answer False; nothing here raises but memory failures, and
//    those leave the store as it was.
//  - The memory kept is 4 bytes per block number up to the highest stored
//    and 4 bytes per place in the file (a forgotten block's place stays
//    until the clear), each map up to half again while it grows, besides a
//    fixed scratch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/lib/os_layer.h"

namespace kormel {

class TBlockSpill {
 public:
  // The spill file of the table file TableFileName (a path) for this process.
  static std::string SpillFileName(const std::string& TableFileName);

  TBlockSpill(std::string TableFileName, int64_t BlockBytes);
  ~TBlockSpill();
  TBlockSpill(const TBlockSpill&) = delete;
  TBlockSpill& operator=(const TBlockSpill&) = delete;

  int64_t BlockBytes() const { return FBlockBytes; }
  // Blocks held.
  int32_t Count() const { return FHeld; }
  bool Holds(int32_t Number) const {
    return Number > 0 && static_cast<size_t>(Number) < FPlaceOf.size() && FPlaceOf[Number] != 0;
  }

  // Stores Count blocks: Numbers[i]'s image at Images + i * BlockBytes.
  bool Store(const int32_t* Numbers, const uint8_t* Images, int32_t Count);
  // Reads block Number's image (BlockBytes bytes); False when it is not
  // held or the read failed.
  bool Load(int32_t Number, uint8_t* Image);
  // Reads, with one read, the images of the held blocks from First on
  // whose places follow First's one after the other, at most Count, into
  // Images (BlockBytes bytes each): answers how many (0: First is not
  // held), -1 when the read failed or came short.
  int32_t LoadRun(int32_t First, int32_t Count, uint8_t* Images);
  // Forgets one block, or every block from Number on.
  void Forget(int32_t Number);
  void ForgetFrom(int32_t Number);
  // Forgets everything and closes the file.
  void Clear();

  // The memory of the maps and the scratch.
  int64_t MemoryBytes() const {
    return static_cast<int64_t>((FPlaceOf.capacity() + FNumberAt.capacity() + FPlaces.capacity()) *
                                    sizeof(uint32_t) +
                                FScratch.capacity());
  }

  // Every held number, in order.
  void ForEachNumber(const std::function<void(int32_t)>& Visit) const;
  // Reads the file in order and gives each run of held blocks with
  // consecutive numbers that lie next to each other in it (First, Count,
  // their images), a run at most a scratch long; False when a read failed.
  bool ForEachRun(const std::function<void(int32_t, int32_t, const uint8_t*)>& Visit);

 private:
  bool MakeFile();

  const std::string FName;
  const int64_t FBlockBytes;
  THandle FHandle = kInvalidHandle;
  // The name is still in the folder (its removal failed): removed at Clear.
  bool FNamed = false;
  // Number -> place + 1 (0: not held).
  std::vector<uint32_t> FPlaceOf;
  // Place -> number (0: a block forgotten).
  std::vector<int32_t> FNumberAt;
  // Scratch of a store: the place of each block.
  std::vector<uint32_t> FPlaces;
  int32_t FHeld = 0;
  std::vector<uint8_t> FScratch;
};

}  // namespace kormel
