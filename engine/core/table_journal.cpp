#include "engine/core/table_journal.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/file_registry.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

constexpr uint32_t kMagic = 0x4C4E4A4Bu;  // "KJNL"
// Version 1: records padded to 8 bytes, the body's digest a chain over its
// 8-byte words. Version 2 (written now): records padded to 32 bytes, the
// digest a chain over 32-byte blocks whose four words are scrambled side by
// side: the chain's one multiply per word made the digest the largest part
// of a post's journal after the system calls. A journal left by a build
// that wrote version 1 is still read and rolled back.
constexpr uint16_t kWordChainVersion = 1;
constexpr uint16_t kVersion = 2;
constexpr size_t kBlockBytes = 32;
constexpr uint8_t kOldBytes = 1;
constexpr uint8_t kOldLength = 2;
// Old bytes read and journaled in one piece at most: a large commit's
// ranges are read a slice at a time into the batch.
constexpr int64_t kMaxReadBytes = 1 << 20;

// The most one call of the file layer moves.
constexpr int64_t kMaxIOBytes = 64 << 20;

void WriteInPieces(TEngineFile& file, int64_t position, const uint8_t* bytes, int64_t count) {
  do {
    const int64_t piece = std::min(count, kMaxIOBytes);
    file.WriteAt(position, bytes, static_cast<int32_t>(piece));
    position += piece;
    bytes += piece;
    count -= piece;
  } while (count > 0);
}

void ReadInPieces(TEngineFile& file, int64_t position, uint8_t* bytes, int64_t count) {
  while (count > 0) {
    const int64_t piece = std::min(count, kMaxIOBytes);
    file.ReadAt(position, bytes, static_cast<int32_t>(piece));
    position += piece;
    bytes += piece;
    count -= piece;
  }
}

// The bytes a record's image takes in the body.
size_t PaddedLength(uint16_t version, uint64_t length) {
  if (version == kWordChainVersion) return static_cast<size_t>((length + 7) / 8 * 8);
  const uint64_t record = TTableJournal::kRecordSize + length;
  return static_cast<size_t>((record + kBlockBytes - 1) / kBlockBytes * kBlockBytes -
                             TTableJournal::kRecordSize);
}

constexpr uint64_t kDigestStart = 0xcbf29ce484222325ull;

// The version 1 digest, read only: FNV-1a over 8-byte little-endian words
// (the last word zero-padded), one chained multiply per word.
uint64_t Digest64(uint64_t digest, const uint8_t* bytes, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    digest ^= word;
    digest *= 0x100000001b3ull;
    digest ^= digest >> 29;
  }
  if (i < count) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, count - i);
    digest ^= word;
    digest *= 0x100000001b3ull;
    digest ^= digest >> 29;
  }
  return digest;
}

inline uint64_t Mix(uint64_t digest) {
  digest *= 0x100000001b3ull;
  return digest ^ (digest >> 29);
}

// A bijective scramble of one word with full avalanche (xor-shift,
// multiply, xor-shift, multiply, xor-shift), its multipliers its lane's
// own. Damage to a word changes its scrambled value wholly, so damage to
// two words of a block cancels in their sum only by chance (about 2^-64),
// where weighing the words linearly let top-bit damage cancel outright.
inline uint64_t Scramble(uint64_t word, uint64_t first, uint64_t second) {
  word ^= word >> 33;
  word *= first;
  word ^= word >> 29;
  word *= second;
  return word ^ (word >> 32);
}

// The version 2 digest: each 32-byte block's words are scrambled
// independently of each other and of the chain, then summed and taken into
// the chain by one mix per block, so the lanes run side by side. Batches
// are whole blocks, so a running digest is fed them as they are written; a
// body that is not (only a damaged one) is read with its last block
// zero-padded.
uint64_t DigestBlocks(uint64_t digest, const uint8_t* bytes, size_t count) {
  const auto feed = [&](const uint8_t* block_bytes) {
    uint64_t words[4];
    std::memcpy(words, block_bytes, kBlockBytes);
    const uint64_t block = Scramble(words[0], 0xff51afd7ed558ccdull, 0xc4ceb9fe1a85ec53ull) +
                           Scramble(words[1], 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull) +
                           Scramble(words[2], 0x9e3779b97f4a7c15ull, 0xd6e8feb86659fd93ull) +
                           Scramble(words[3], 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull);
    digest = Mix(digest ^ block ^ (block >> 32));
  };
  const size_t whole = count / kBlockBytes * kBlockBytes;
  for (size_t i = 0; i < whole; i += kBlockBytes) feed(bytes + i);
  if (whole < count) {
    uint8_t last[kBlockBytes] = {};
    std::memcpy(last, bytes + whole, count - whole);
    feed(last);
  }
  return digest;
}

uint64_t DigestOf(uint16_t version, uint64_t digest, const uint8_t* bytes, size_t count) {
  return version == kWordChainVersion ? Digest64(digest, bytes, count)
                                      : DigestBlocks(digest, bytes, count);
}

// Bytes of a comparison worked a stretch at a time: most of a rewritten
// block is as it was, and memcmp passes over it fastest.
constexpr size_t kCompareStretch = 256;

// Whether the N bytes (8 or fewer) at a and b differ. A whole word is
// compared in registers: a rewritten page's shifted entries differ word
// after word to its end, and a call per word cost more than the compare.
inline bool WordDiffers(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n != 8) return std::memcmp(a, b, n) != 0;
  uint64_t x;
  uint64_t y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x != y;
}

// The first place from From on where a and b differ; Count when none.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t from, size_t count) {
  while (from + kCompareStretch <= count && std::memcmp(a + from, b + from, kCompareStretch) == 0)
    from += kCompareStretch;
  while (from + 8 <= count && !WordDiffers(a + from, b + from, 8)) from += 8;
  while (from < count && a[from] == b[from]) ++from;
  return from;
}

// The end of the changed run starting at From: past its last differing
// word before kBlockBytes or more equal bytes (a record in between would
// cost more than the bytes it leaves out).
size_t ChangedRunEnd(const uint8_t* a, const uint8_t* b, size_t from, size_t count) {
  size_t end = std::min(from + 8, count);
  for (size_t at = end; at < count && at - end < kBlockBytes; at += 8) {
    const size_t n = std::min<size_t>(8, count - at);
    if (WordDiffers(a + at, b + at, n)) end = at + n;
  }
  return end;
}

uint32_t Digest32(const uint8_t* bytes, size_t count) {
  uint32_t digest = 0x811c9dc5u;
  for (size_t i = 0; i < count; ++i) {
    digest ^= bytes[i];
    digest *= 0x01000193u;
  }
  return digest;
}

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Get32(const uint8_t* at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
uint64_t Get64(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

}  // namespace

uint64_t JournalBodyDigest(const uint8_t* Bytes, size_t Count) {
  return DigestBlocks(kDigestStart, Bytes, Count);
}

TTableJournal::TTableJournal(TFileRegistry& Registry) : FFile(Registry) {
  FBatch.resize(kHeaderSize);
}

TTableJournal::~TTableJournal() {
  try {
    Close();
  } catch (...) {
    // A destructor can't raise; the handle goes with the registry.
  }
}

void TTableJournal::Assign(const std::string& FileName, bool Exclusive, TEngineFile* Data,
                           TEngineFile* Index, TEngineFile* Blob) {
  if (FFile.FileName != FileName) Close();
  FFile.FileName = FileName;
  FFile.Exclusive = Exclusive;
  FFile.Hidden = false;
  FFiles[0] = Data;
  FFiles[1] = Index;
  FFiles[2] = Blob;
}

void TTableJournal::Close() {
  ResetEpoch();
  if (FFile.IsOpen) FFile.CloseFile();
}

void TTableJournal::ReleaseHandle() {
  // Nothing of this epoch reached the journal: its next flush starts anew.
  if (FBodyBytes == 0) ResetEpoch();
  if (FFile.IsOpen) FFile.CloseFile();
}

void TTableJournal::ConfirmEpoch() {
  if (!FEnabled || FBodyBytes == 0) return;
  // Another object that rolled the journal back or cleared it (or wrote a
  // journal of its own) ended this epoch: its ranges, old lengths and body
  // no longer describe the file, and a batch appended to them would bring
  // back bytes and lengths from before that object's committed writes.
  uint8_t header[kHeaderSize] = {};
  const bool ours = OpenExisting() &&
                    FFile.ReadAt(0, header, kHeaderSize, /*IgnoreLessBytes=*/true) == kHeaderSize &&
                    Get32(header) == kMagic && Get16(header + 4) == kVersion &&
                    Get32(header + 24) == Digest32(header, 24) &&
                    Get64(header + 8) == static_cast<uint64_t>(FBodyBytes) &&
                    Get64(header + 16) == FDigest;
  if (!ours) ResetEpoch();
}

bool TTableJournal::Park() {
  ResetEpoch();
  return !FFile.IsOpen || FFile.Park();
}

bool TTableJournal::Resume() { return !FFile.Parked() || FFile.Resume(); }

void TTableJournal::DeleteFile() {
  Close();
  if (!FFile.FileName.empty() && FFile.Exists()) FFile.DeleteFile();
}

bool TTableJournal::OpenExisting() {
  if (FFile.IsOpen) return true;
  return FFile.OpenFileIfFound();
}

void TTableJournal::OpenOrCreate() {
  if (OpenExisting()) return;
  // A file made is held for its maker alone until closed; the journal is
  // opened again as the table's other files are, shareable unless the
  // table is exclusive. Only a flush makes it, under the table's write
  // lock or exclusive open: no other writer's journal is there to lose.
  try {
    FFile.CreateFile();
  } catch (const EKORMELEngineError& e) {
    // An opener of the table looks for the journal without any lock, and
    // may open the file this make has just brought into being before the
    // make holds it alone. It only reads; the file is this flush's, empty,
    // and is used as found instead of failing the flush.
    if (e.ErrorCode != KORMEL_OSEACCES || FFile.Exclusive || !OpenExisting()) throw;
    return;
  }
  FFile.CloseFile();
  FFile.OpenFile();
}

void TTableJournal::ResetEpoch() {
  FInEpoch = false;
  for (int32_t k = 0; k < kFileKinds; ++k) {
    FOldLength[k] = -1;
    FOldLengthUnwritten[k] = false;
    FCovered[k].clear();
  }
  FPendingRanges.clear();
  FBatchRanges.clear();
  FBatch.resize(kHeaderSize);
  FBodyBytes = 0;
  FDigest = kDigestStart;
}

// ---- One flush ----

int64_t TTableJournal::OldLength(int32_t Kind) {
  FInEpoch = true;
  if (FOldLength[Kind] < 0) {
    FOldLength[Kind] = FFiles[Kind]->GetSize();
    FOldLengthUnwritten[Kind] = true;
    AppendRecord(Kind, kOldLength, FOldLength[Kind], nullptr, 0);
  }
  return FOldLength[Kind];
}

bool TTableJournal::IsCovered(int32_t Kind, int64_t First, int64_t End) const {
  // The last range starting at or before First must reach End.
  const std::vector<TRange>& ranges = FCovered[Kind];
  auto it = std::upper_bound(ranges.begin(), ranges.end(), First,
                             [](int64_t v, const TRange& r) { return v < r.First; });
  return it != ranges.begin() && std::prev(it)->End >= End;
}

void TTableJournal::Cover(int32_t Kind, int64_t Position, int64_t Length) {
  if (FEnabled) ++FRangesNamed;
  NameRange(Kind, Position, Length);
}

void TTableJournal::NameRange(int32_t Kind, int64_t Position, int64_t Length) {
  if (!FEnabled || Length <= 0 || Kind < 0 || Kind >= kFileKinds || FFiles[Kind] == nullptr)
    return;
  const int64_t old_length = OldLength(Kind);
  const int64_t first = Position;
  const int64_t end = std::min(Position + Length, old_length);
  // Bytes past the old end need no image: the old length cuts them off.
  // Ranges named twice before their batch merge there.
  if (first >= end || IsCovered(Kind, first, end)) return;
  FPendingRanges.push_back({Kind, TRange{first, end}});
}

bool TTableJournal::ComparesChanges(int32_t Kind, int64_t Position, int64_t Length) {
  if (!FEnabled || FSync || Length <= 0 || Kind < 0 || Kind >= kFileKinds ||
      FFiles[Kind] == nullptr)
    return false;
  const int64_t end = std::min(Position + Length, OldLength(Kind));
  return Position < end && !IsCovered(Kind, Position, end);
}

void TTableJournal::CoverChanged(int32_t Kind, int64_t Position, const uint8_t* NewBytes,
                                 const uint8_t* OldBytes, int64_t Length) {
  if (!ComparesChanges(Kind, Position, Length) || OldBytes == nullptr || NewBytes == nullptr) {
    Cover(Kind, Position, Length);
    return;
  }
  const size_t count = static_cast<size_t>(std::min(Position + Length, OldLength(Kind)) - Position);
  for (size_t at = FirstDifference(OldBytes, NewBytes, 0, count); at < count;) {
    const size_t run_end = ChangedRunEnd(OldBytes, NewBytes, at, count);
    AppendUncovered(Kind, Position + static_cast<int64_t>(at),
                    Position + static_cast<int64_t>(run_end), OldBytes + at);
    at = FirstDifference(OldBytes, NewBytes, run_end, count);
  }
}

void TTableJournal::AppendUncovered(int32_t Kind, int64_t First, int64_t End,
                                    const uint8_t* Bytes) {
  const std::vector<TRange>& ranges = FCovered[Kind];
  for (int64_t at = First; at < End;) {
    // Parts journaled by an earlier batch keep their older bytes.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), at,
                               [](int64_t v, const TRange& r) { return v < r.First; });
    if (it != ranges.begin() && std::prev(it)->End > at) {
      at = std::prev(it)->End;
      continue;
    }
    const int64_t stop = it != ranges.end() ? std::min(End, it->First) : End;
    AppendRecord(Kind, kOldBytes, at, Bytes + (at - First), static_cast<uint32_t>(stop - at));
    FBatchRanges.push_back({Kind, TRange{at, stop}});
    at = stop;
  }
}

void TTableJournal::AppendRecord(int32_t Kind, uint8_t Type, int64_t Offset, const uint8_t* Bytes,
                                 uint32_t Length) {
  const size_t at = FBatch.size();
  // Records keep the body whole blocks, as the digest reads it.
  FBatch.resize(at + kRecordSize + PaddedLength(kVersion, Length));
  uint8_t* record = FBatch.data() + at;
  record[0] = static_cast<uint8_t>(Kind);
  record[1] = Type;
  record[2] = 0;
  record[3] = 0;
  Put32(record + 4, Length);
  Put64(record + 8, static_cast<uint64_t>(Offset));
  // Without Bytes the caller fills the image in place.
  if (Length > 0 && Bytes != nullptr) std::memcpy(record + kRecordSize, Bytes, Length);
}

void TTableJournal::WriteHeader(int64_t BodyBytes, uint64_t Digest) {
  uint8_t header[kHeaderSize] = {};
  Put32(header, kMagic);
  Put16(header + 4, kVersion);
  Put64(header + 8, static_cast<uint64_t>(BodyBytes));
  Put64(header + 16, Digest);
  Put32(header + 24, Digest32(header, 24));
  FFile.WriteAt(0, header, kHeaderSize);
}

void TTableJournal::MergeCovered(int32_t Kind, int64_t First, int64_t End) {
  std::vector<TRange>& ranges = FCovered[Kind];
  auto it = std::lower_bound(ranges.begin(), ranges.end(), First,
                             [](const TRange& r, int64_t v) { return r.End < v; });
  // it: the first range that ends at or after First; every range from it
  // that starts at or before End joins the new one.
  auto last = it;
  while (last != ranges.end() && last->First <= End) {
    First = std::min(First, last->First);
    End = std::max(End, last->End);
    ++last;
  }
  it = ranges.erase(it, last);
  ranges.insert(it, TRange{First, End});
}

void TTableJournal::WriteCovered() {
  if (!FEnabled) return;
  // A batch that fails leaves nothing of itself behind: its records, the
  // ranges and old lengths it would have journaled are forgotten, so the
  // next flush journals them again; an epoch with nothing on disk ends.
  TScopeGuard unwritten([&] {
    FBatch.resize(kHeaderSize);
    FPendingRanges.clear();
    FBatchRanges.clear();
    for (int32_t k = 0; k < kFileKinds; ++k) {
      if (FOldLengthUnwritten[k]) FOldLength[k] = -1;
      FOldLengthUnwritten[k] = false;
    }
    if (FBodyBytes == 0) ResetEpoch();
  });
  // Ranges join the covered ones only once their batch is written.
  std::vector<std::pair<int32_t, TRange>>& journaled = FBatchRanges;
  if (!FPendingRanges.empty()) {
    // Adjacent ranges are read in one piece. The blocks a transaction
    // changed come mostly in their order, the headers after them: the
    // sorted run they start with is merged with the rest sorted, rather
    // than sorted again.
    const auto before = [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.First < b.second.First;
    };
    const auto sorted_end =
        std::is_sorted_until(FPendingRanges.begin(), FPendingRanges.end(), before);
    if (sorted_end != FPendingRanges.end()) {
      std::sort(sorted_end, FPendingRanges.end(), before);
      std::inplace_merge(FPendingRanges.begin(), sorted_end, FPendingRanges.end(), before);
    }
    size_t i = 0;
    while (i < FPendingRanges.size()) {
      const int32_t kind = FPendingRanges[i].first;
      const int64_t first = FPendingRanges[i].second.First;
      int64_t end = FPendingRanges[i].second.End;
      size_t j = i + 1;
      while (j < FPendingRanges.size() && FPendingRanges[j].first == kind &&
             FPendingRanges[j].second.First <= end) {
        end = std::max(end, FPendingRanges[j].second.End);
        ++j;
      }
      // Parts journaled by an earlier batch keep their older bytes; the
      // new images are only ever the same or younger, so writing them
      // again would be harmless, but they are skipped.
      for (int64_t at = first; at < end;) {
        const std::vector<TRange>& ranges = FCovered[kind];
        auto it = std::upper_bound(ranges.begin(), ranges.end(), at,
                                   [](int64_t v, const TRange& r) { return v < r.First; });
        if (it != ranges.begin() && std::prev(it)->End > at) {
          at = std::prev(it)->End;
          continue;
        }
        int64_t stop = std::min(end, at + kMaxReadBytes);
        if (it != ranges.end()) stop = std::min(stop, it->First);
        const int32_t count = static_cast<int32_t>(stop - at);
        // The old bytes are read straight into their record; a read that
        // fails takes the record back out, so no image of unread bytes is
        // ever written.
        const size_t record = FBatch.size();
        AppendRecord(kind, kOldBytes, at, nullptr, static_cast<uint32_t>(count));
        TScopeGuard unread([&] { FBatch.resize(record); });
        // A post's flush rewrites the blocks and headers the last one
        // wrote: the file's object may still hold those bytes.
        uint8_t* image = FBatch.data() + record + kRecordSize;
        if (!FFiles[kind]->CopyWrittenBytes(at, image, count))
          FFiles[kind]->ReadAt(at, image, count);
        unread.Dismiss();
        at = stop;
      }
      journaled.push_back({kind, TRange{first, end}});
      i = j;
    }
    FPendingRanges.clear();
  }
  const size_t records = FBatch.size() - kHeaderSize;
  if (records == 0) {
    unwritten.Dismiss();
    return;
  }
  OpenOrCreate();
  const uint64_t digest = DigestBlocks(FDigest, FBatch.data() + kHeaderSize, records);
  const int64_t body = FBodyBytes + static_cast<int64_t>(records);
  if (FBodyBytes == 0) {
    // Header and records in one write: a write cut short fails the body's
    // digest, and no table byte was written yet.
    uint8_t* header = FBatch.data();
    std::memset(header, 0, kHeaderSize);
    Put32(header, kMagic);
    Put16(header + 4, kVersion);
    Put64(header + 8, static_cast<uint64_t>(body));
    Put64(header + 16, digest);
    Put32(header + 24, Digest32(header, 24));
    WriteInPieces(FFile, 0, FBatch.data(), static_cast<int64_t>(FBatch.size()));
  } else {
    WriteInPieces(FFile, kHeaderSize + FBodyBytes, FBatch.data() + kHeaderSize,
                  static_cast<int64_t>(records));
    if (FSync) FFile.Flush();
    WriteHeader(body, digest);
  }
  if (FSync) FFile.Flush();
  FBodyBytes = body;
  FDigest = digest;
  ++FBatches;
  FBodyBytesWritten += records;
  FBatch.resize(kHeaderSize);
  for (const auto& [kind, range] : journaled) MergeCovered(kind, range.First, range.End);
  journaled.clear();
  for (bool& unwritten_length : FOldLengthUnwritten) unwritten_length = false;
  unwritten.Dismiss();
}

void TTableJournal::Protect(int32_t Kind, int64_t Position, int64_t Length) {
  if (!FEnabled || FSuspended || FFlushDepth == 0 || Length <= 0) return;
  NameRange(Kind, Position, Length);
  // A length learnt just now must be on disk before the file grows.
  if (!FPendingRanges.empty() || FBatch.size() > static_cast<size_t>(kHeaderSize))
    WriteCovered();
}

void TTableJournal::ProtectCompared() {
  if (!FEnabled || FSuspended || FFlushDepth == 0) return;
  if (!FPendingRanges.empty() || FBatch.size() > static_cast<size_t>(kHeaderSize))
    WriteCovered();
}

void TTableJournal::Clear() {
  if (!FEnabled) return;
  // The handle may have been let go after a failed flush of the epoch.
  if (FBodyBytes > 0 && OpenExisting()) {
    const uint8_t zeros[kHeaderSize] = {};
    FFile.WriteAt(0, zeros, kHeaderSize);
    if (FSync) FFile.Flush();
  }
  ResetEpoch();
  FSync = false;
}

// ---- Rollback ----

bool TTableJournal::ReadValid(std::vector<uint8_t>& Body) {
  if (!FEnabled || !OpenExisting()) return false;
  const int64_t size = FFile.GetSize();
  if (size < kHeaderSize) return false;
  uint8_t header[kHeaderSize];
  FFile.ReadAt(0, header, kHeaderSize);
  const uint16_t version = Get16(header + 4);
  if (Get32(header) != kMagic || (version != kVersion && version != kWordChainVersion) ||
      Get32(header + 24) != Digest32(header, 24))
    return false;
  const uint64_t body = Get64(header + 8);
  // Never trusted: a body the file can't hold is no journal.
  if (body == 0 || body > static_cast<uint64_t>(size - kHeaderSize)) return false;
  Body.resize(static_cast<size_t>(body));
  ReadInPieces(FFile, kHeaderSize, Body.data(), static_cast<int64_t>(body));
  return DigestOf(version, kDigestStart, Body.data(), Body.size()) == Get64(header + 16);
}

bool TTableJournal::Pending() {
  if (!FEnabled || !OpenExisting()) return false;
  ++FPendingLooks;
  // The usual answer (a cleared header) costs one short read.
  uint8_t magic[4];
  if (FFile.ReadAt(0, magic, 4, /*IgnoreLessBytes=*/true) < 4 || Get32(magic) != kMagic)
    return false;
  std::vector<uint8_t> body;
  return ReadValid(body);
}

bool TTableJournal::Restore() {
  std::vector<uint8_t> body;
  if (!ReadValid(body)) return false;
  // The body counts, so its header does: its version gives the records'
  // padding.
  uint8_t version_bytes[2];
  FFile.ReadAt(4, version_bytes, 2);
  const uint16_t version = Get16(version_bytes);
  TSuspend suspend(*this);
  struct TImage {
    int32_t Kind;
    int64_t Offset;
    size_t At;
    uint32_t Length;
  };
  std::vector<TImage> images;
  int64_t old_length[kFileKinds] = {-1, -1, -1};
  for (size_t at = 0; at < body.size();) {
    // The digest held, yet every field is checked before it is used.
    if (body.size() - at < static_cast<size_t>(kRecordSize)) break;
    const uint8_t* record = body.data() + at;
    const int32_t kind = record[0];
    const uint8_t type = record[1];
    const uint32_t length = Get32(record + 4);
    const int64_t offset = static_cast<int64_t>(Get64(record + 8));
    at += kRecordSize;
    // An image must end within the largest offset a file can have.
    if (kind >= kFileKinds || offset < 0 ||
        offset > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(length) ||
        PaddedLength(version, length) > body.size() - at ||
        (type != kOldBytes && type != kOldLength)) {
      TErrorContext context;
      context.TableName = FFile.FileName;
      RaiseEngineError(KORMEL_HEADERCORRUPT, context);
    }
    if (type == kOldLength) {
      if (old_length[kind] < 0) old_length[kind] = offset;
    } else {
      images.push_back({kind, offset, at, length});
    }
    at += PaddedLength(version, length);
  }
  bool touched[kFileKinds] = {};
  for (auto it = images.rbegin(); it != images.rend(); ++it) {
    TEngineFile* file = FFiles[it->Kind];
    if (file == nullptr || !file->IsOpen) continue;
    file->WriteAt(it->Offset, body.data() + it->At, static_cast<int32_t>(it->Length));
    touched[it->Kind] = true;
  }
  for (int32_t k = 0; k < kFileKinds; ++k) {
    TEngineFile* file = FFiles[k];
    if (file == nullptr || !file->IsOpen) continue;
    if (old_length[k] >= 0 && file->GetSize() > old_length[k]) {
      file->WriteAt(old_length[k], nullptr, 0);
      touched[k] = true;
    }
    // What was brought back reaches the disk before the journal stops
    // counting.
    if (touched[k]) file->Flush();
  }
  return true;
}

void TTableJournal::ClearPending() {
  ResetEpoch();
  if (!FFile.IsOpen) return;
  const uint8_t zeros[kHeaderSize] = {};
  FFile.WriteAt(0, zeros, kHeaderSize);
  FFile.Flush();
}

}  // namespace kormel
