// A transaction's blocks past the cache's limit: the buffer cache's side of
// TBlockSpill. A transaction writes nothing to the table's files before its
// commit, so once every buffer holds a change the oldest changed blocks go
// to the spill file and their buffers serve other blocks; a miss on a
// spilled block reads it back from there, the commit's flush journals and
// writes the spilled blocks with the cached ones, and a discard of the
// buffers (a rollback) forgets them.
#include <algorithm>
#include <cstring>

#include "engine/core/base_file.h"
#include "engine/core/block_spill.h"
#include "engine/core/buffered_file.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

bool TBufferedFile::HasSpilledBlocks() const { return FSpill != nullptr && FSpill->Count() > 0; }

int64_t TBufferedFile::SpillBytes() const {
  return (FSpill != nullptr ? FSpill->MemoryBytes() : 0) +
         static_cast<int64_t>(FSpillBuffers.capacity() * sizeof(TBuffer*) +
                              FSpillNumbers.capacity() * sizeof(int32_t) + FSpillImages.capacity());
}

bool TBufferedFile::MaySpill() const {
  // A file held in memory (a temporary table's) has no folder to spill to
  // and nothing to gain from it.
  return FDataTable != nullptr && FDataTable->InTransaction() &&
         !FDataTable->KeepsBlocksInMemory() && IsOpen && !InMemory && !Temporary &&
         BaseFile != nullptr && !BaseFile->IsMemory() && IOBlockSize() > 0;
}

bool TBufferedFile::SpillOldestBlocks() {
  const int64_t block = IOBlockSize();
  const int64_t header = HeaderSize();
  // A write run's worth, and at most an eighth of the cache: the images are
  // copied into scratch of that size.
  const size_t most = static_cast<size_t>(
      std::max<int64_t>(std::min<int64_t>(kMaxWriteRunBytes / block, FBufferLimit / 8), 1));
  FSpillBuffers.clear();
  // From the far end of the chain: the blocks placed longest ago. Those of
  // a read in progress stay: the read would place the disk's older image
  // over a spilled one.
  for (TBuffer* b = FLast; b != nullptr && FSpillBuffers.size() < most; b = b->FPrev) {
    if (!b->FIsDirty || b->FUseCount != 0) continue;
    if (FReadSize > 0) {
      const int64_t pos = header + int64_t{b->Number - 1} * block;
      if (pos >= FReadFilePos && pos < FReadFilePos + FReadSize) continue;
    }
    FSpillBuffers.push_back(b);
  }
  if (FSpillBuffers.empty()) return false;
  std::sort(FSpillBuffers.begin(), FSpillBuffers.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->Number < b->Number; });
  if (FSpill == nullptr) FSpill = std::make_unique<TBlockSpill>(FileName, block);
  const size_t count = FSpillBuffers.size();
  FSpillNumbers.resize(count);
  if (FSpillImages.size() < count * static_cast<size_t>(block))
    FSpillImages.resize(count * static_cast<size_t>(block));
  // A kind that converts its blocks marks each clean as it does: should the
  // spill fail, every buffer it took is changed again, its bytes untouched.
  size_t taken = 0;
  TScopeGuard restore([&] {
    for (size_t i = 0; i < taken; ++i)
      if (!FSpillBuffers[i]->FIsDirty) FSpillBuffers[i]->SetDirty(true);
  });
  const bool as_held = BuffersHoldDiskForm();
  for (; taken < count; ++taken) {
    TBuffer* b = FSpillBuffers[taken];
    uint8_t* out = FSpillImages.data() + taken * static_cast<size_t>(block);
    FSpillNumbers[taken] = b->Number;
    if (as_held && static_cast<int64_t>(b->FBuffer.size()) >= block)
      std::memcpy(out, b->FBuffer.data(), static_cast<size_t>(block));
    else
      b->Write(out);
  }
  if (!FSpill->Store(FSpillNumbers.data(), FSpillImages.data(), static_cast<int32_t>(count)))
    RaiseFileError(KORMEL_WRITEERR);
  restore.Dismiss();
  for (TBuffer* b : FSpillBuffers)
    if (b->FIsDirty) b->SetDirty(false);
  return true;
}

TBuffer* TBufferedFile::PlaceSpilledBlock(int32_t DefinitionPos, int32_t Number) {
  const int64_t block = BlockBytes();
  if (FReadBuffer.size() < static_cast<size_t>(block))
    FReadBuffer.resize(static_cast<size_t>(block));
  CacheMisses = NextStampValue(CacheMisses);
  if (!FSpill->Load(Number, FReadBuffer.data())) RaiseFileError(KORMEL_READERR);
  Reads = NextStampValue(Reads);
  // The block stays spilled: its buffer is clean, and may be let go of
  // again without a write.
  return PlaceBlock(DefinitionPos, Number, FReadBuffer.data());
}

int32_t TBufferedFile::ReadSpilledBlocks(int32_t Number, int32_t Count, uint8_t* Into) {
  if (!HasSpilledBlocks()) return 0;
  const int32_t most = FSpillReadsOneByOne ? std::min(Count, 1) : Count;
  const int32_t got = FSpill->LoadRun(Number, most, Into);
  if (got < 0) RaiseFileError(KORMEL_READERR);
  return got;
}

void TBufferedFile::WriteSpilledBlocks() {
  const int64_t block = BlockBytes();
  const int64_t header = HeaderSize();
  const bool read = FSpill->ForEachRun([&](int32_t First, int32_t Count, const uint8_t* Images) {
    WriteAt(header + int64_t{First - 1} * block, Images, static_cast<int32_t>(Count * block));
    MarkWrittenTo();
    Writes = NextStampValue(Writes);
  });
  if (!read) RaiseFileError(KORMEL_READERR);
}

void TBufferedFile::DropSpill() noexcept { FSpill.reset(); }

}  // namespace kormel
