#include "engine/core/block_spill.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "engine/core/file_faults.h"
#include "engine/lib/os_positional_io.h"

namespace kormel {

namespace {

// The most one read of a commit's pass takes: large enough that the pass
// costs few calls, small enough to stay in the processor's cache.
constexpr int64_t kScratchBytes = 256 * 1024;

}  // namespace

std::string TBlockSpill::SpillFileName(const std::string& TableFileName) {
  return TableFileName + "." + std::to_string(CurrentProcessID()) + ".spill";
}

TBlockSpill::TBlockSpill(std::string TableFileName, int64_t BlockBytes)
    : FName(SpillFileName(TableFileName)), FBlockBytes(std::max<int64_t>(BlockBytes, 1)) {}

TBlockSpill::~TBlockSpill() { Clear(); }

bool TBlockSpill::MakeFile() {
  if (FHandle != kInvalidHandle) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (FileFaultStrikes(TFileOperation::Create, FName)) return false;
    FHandle = CreateFreshOSFile(FName);
    if (FHandle != kInvalidHandle) break;
    // The name is this process's: a file under it was left by a dead one.
    if (attempt > 0 || !OSFileExists(FName) || !DeleteOSFile(FName)) return false;
  }
  // The name goes at once, the handle kept. Not through DeleteOSFile, which
  // refuses a file any handle holds, as a shared file must be: this name
  // is this process's alone.
  FNamed = ::unlink(FName.c_str()) != 0;
  return true;
}

bool TBlockSpill::Store(const int32_t* Numbers, const uint8_t* Images, int32_t Count) {
  if (Count <= 0) return true;
  if (!MakeFile()) return false;
  // A block held already is written over in its place, so that the file
  // never holds more than one image per block (an index page spilled again
  // and again would otherwise grow it by a page each time). Should that
  // write fail half way, its old image is no loss: the block's buffer is
  // changed again and holds the newer bytes, and a changed cached block is
  // always read from its buffer and spilled anew before it leaves.
  const size_t first_new = FNumberAt.size();
  if (first_new + static_cast<size_t>(Count) >= std::numeric_limits<uint32_t>::max()) return false;
  // Room first: once the images are written only the map changes.
  int32_t highest = 0;
  for (int32_t i = 0; i < Count; ++i) highest = std::max(highest, Numbers[i]);
  if (static_cast<size_t>(highest) >= FPlaceOf.size())
    FPlaceOf.resize(std::max<size_t>(static_cast<size_t>(highest) + 1, FPlaceOf.size() * 3 / 2), 0);
  // Grown by half again at least: an exact reserve would move the whole
  // map at every batch, quadratic over a transaction that spills for long.
  const size_t wanted = first_new + static_cast<size_t>(Count);
  if (wanted > FNumberAt.capacity())
    FNumberAt.reserve(std::max(wanted, FNumberAt.capacity() + FNumberAt.capacity() / 2));
  FPlaces.resize(static_cast<size_t>(Count));
  size_t next = first_new;
  for (int32_t i = 0; i < Count; ++i)
    FPlaces[i] = Holds(Numbers[i]) ? FPlaceOf[Numbers[i]] - 1 : static_cast<uint32_t>(next++);
  // One write per run of images that lie next to each other in both.
  for (int32_t i = 0; i < Count;) {
    int32_t end = i + 1;
    while (end < Count && FPlaces[end] == FPlaces[end - 1] + 1) ++end;
    const int64_t bytes = int64_t{end - i} * FBlockBytes;
    if (FileFaultStrikes(TFileOperation::Write, FName)) return false;
    if (WriteOSFileAt(FHandle, int64_t{FPlaces[i]} * FBlockBytes, Images + int64_t{i} * FBlockBytes,
                      bytes) != bytes)
      return false;
    i = end;
  }
  for (int32_t i = 0; i < Count; ++i) {
    if (FPlaces[i] < first_new) continue;
    FNumberAt.push_back(Numbers[i]);
    FPlaceOf[Numbers[i]] = FPlaces[i] + 1;
    ++FHeld;
  }
  return true;
}

bool TBlockSpill::Load(int32_t Number, uint8_t* Image) {
  if (!Holds(Number)) return false;
  if (FileFaultStrikes(TFileOperation::Read, FName)) return false;
  const int64_t at = int64_t{FPlaceOf[Number] - 1} * FBlockBytes;
  return ReadOSFileAt(FHandle, at, Image, FBlockBytes) == FBlockBytes;
}

int32_t TBlockSpill::LoadRun(int32_t First, int32_t Count, uint8_t* Images) {
  if (Count < 1 || !Holds(First)) return 0;
  // Blocks spilled in number order take places in that order, so a pass
  // over a transaction's appended records reads them a run at a time.
  const uint32_t place = FPlaceOf[First] - 1;
  // Numbers past the map are not held: the bound keeps First + run in range.
  const size_t mapped = FPlaceOf.size() - static_cast<size_t>(First);
  Count = static_cast<int32_t>(std::min(static_cast<size_t>(Count), mapped));
  int32_t run = 1;
  while (run < Count && Holds(First + run) && FPlaceOf[First + run] - 1 == place + run) ++run;
  if (FileFaultStrikes(TFileOperation::Read, FName)) return -1;
  const int64_t bytes = int64_t{run} * FBlockBytes;
  return ReadOSFileAt(FHandle, int64_t{place} * FBlockBytes, Images, bytes) == bytes ? run : -1;
}

void TBlockSpill::Forget(int32_t Number) {
  if (!Holds(Number)) return;
  FNumberAt[FPlaceOf[Number] - 1] = 0;
  FPlaceOf[Number] = 0;
  --FHeld;
}

void TBlockSpill::ForgetFrom(int32_t Number) {
  for (size_t n = static_cast<size_t>(std::max(Number, 1)); n < FPlaceOf.size(); ++n)
    Forget(static_cast<int32_t>(n));
}

void TBlockSpill::Clear() {
  if (FHandle != kInvalidHandle) CloseHandleAndNil(FHandle);
  if (FNamed) FNamed = !DeleteOSFile(FName) && OSFileExists(FName);
  std::vector<uint32_t>().swap(FPlaceOf);
  std::vector<int32_t>().swap(FNumberAt);
  std::vector<uint8_t>().swap(FScratch);
  std::vector<uint32_t>().swap(FPlaces);
  FHeld = 0;
}

void TBlockSpill::ForEachNumber(const std::function<void(int32_t)>& Visit) const {
  if (FHeld == 0) return;
  for (size_t n = 1; n < FPlaceOf.size(); ++n)
    if (FPlaceOf[n] != 0) Visit(static_cast<int32_t>(n));
}

bool TBlockSpill::ForEachRun(const std::function<void(int32_t, int32_t, const uint8_t*)>& Visit) {
  if (FHeld == 0) return true;
  const size_t per_read = static_cast<size_t>(std::max<int64_t>(kScratchBytes / FBlockBytes, 1));
  if (FScratch.size() < per_read * static_cast<size_t>(FBlockBytes))
    FScratch.resize(per_read * static_cast<size_t>(FBlockBytes));
  const size_t places = FNumberAt.size();
  for (size_t from = 0; from < places; from += per_read) {
    const size_t count = std::min(per_read, places - from);
    // A stretch of forgotten blocks only is not read.
    bool any = false;
    for (size_t p = from; p < from + count && !any; ++p) any = FNumberAt[p] != 0;
    if (!any) continue;
    const int64_t bytes = static_cast<int64_t>(count) * FBlockBytes;
    if (FileFaultStrikes(TFileOperation::Read, FName)) return false;
    if (ReadOSFileAt(FHandle, static_cast<int64_t>(from) * FBlockBytes, FScratch.data(), bytes) !=
        bytes)
      return false;
    size_t p = from;
    while (p < from + count) {
      if (FNumberAt[p] == 0) {
        ++p;
        continue;
      }
      size_t end = p + 1;
      while (end < from + count && FNumberAt[end] == FNumberAt[end - 1] + 1) ++end;
      Visit(FNumberAt[p], static_cast<int32_t>(end - p),
            FScratch.data() + static_cast<int64_t>(p - from) * FBlockBytes);
      p = end;
    }
  }
  return true;
}

}  // namespace kormel
