/*
 * Keeps one index page in memory as a row of equal-sized entries and converts it to and from its
 * stored block. Initialize chooses the entry format from an index definition, and Read and the
 * editing methods then work by that format. Entries are numbered from 1. On a compressed page
 * FCompressedSize is a running total of the stored entry sizes, which the edits adjust and Encode
 * works out afresh. A raw page has no entries, just a plain buffer.
 */
#include "engine/core/index_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/index_file.h"

namespace kormel {

TPage::TPage(TIndexFile* Owner) : TBuffer(Owner, 0), FIndexFile(Owner) {}

// Callers rely on this not returning: InsertKey, for one, goes straight on to move memory by the
// position it has just checked.
void TPage::RaiseCorrupt() const {
  FIndexFile->RaiseBuffersCorrupt();
  std::abort();  // an override that returned
}

// ---- header ----

void TPage::SetPageType(uint8_t Value) {
  if (FHeader.PageType == Value) return;
  // Has to be asked before the type changes, since the answer depends on the type.
  const bool was_compressed = IsCompressed();
  const bool was_raw = FHeader.PageType == ptRaw;
  FHeader.PageType = Value;
  // Going to or from raw drops the entries, because a raw buffer cannot be read as entries or the
  // other way round.
  if (Value == ptRaw) {
    FHeader.NumberOfKeys = 0;
    AllocateBuffer();
  } else if (was_raw) {
    FHeader.NumberOfKeys = 0;
    SetSize(0);
  }
  // Turning compressed, the page needs leading and trailing counts for every entry; turning
  // uncompressed, its total goes to 0.
  if (was_compressed != IsCompressed()) RecalcCompression();
  SetDirty(true);
}

// Changes the length alone: new entries come zeroed, but compression totals and the dirty mark are
// left to the caller.
void TPage::SetEntryCount(uint16_t Count) {
  const size_t old_bytes = static_cast<size_t>(FHeader.NumberOfKeys) * FFormat.EntrySize();
  const size_t new_bytes = static_cast<size_t>(Count) * FFormat.EntrySize();
  SetSize(static_cast<int32_t>(new_bytes));
  if (new_bytes > old_bytes) std::memset(Buffer() + old_bytes, 0, new_bytes - old_bytes);
  FHeader.NumberOfKeys = Count;
}

void TPage::SetNumberOfKeys(uint16_t Value) {
  if (FHeader.NumberOfKeys == Value || FHeader.PageType == ptRaw) return;
  SetEntryCount(Value);
  // SetEntryCount does not adjust the total for entries cut off or added, so it is built again.
  RecalcCompression();
  SetDirty(true);
}

void TPage::SetLeftNumber(int32_t Value) {
  if (FHeader.LeftNumber == Value) return;
  FHeader.LeftNumber = Value;
  SetDirty(true);
}

void TPage::SetRightNumber(int32_t Value) {
  if (FHeader.RightNumber == Value) return;
  FHeader.RightNumber = Value;
  SetDirty(true);
}

// ---- entries ----

void TPage::InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter) {
  // KeyCounter comes in as the number of entries that stay in front, 0 to n, and goes out as the
  // position of the new one. With 5 entries and KeyCounter 2, entries 3 to 5 move up, the key
  // becomes entry 3 and KeyCounter ends as 3.
  const uint16_t n = FHeader.NumberOfKeys;
  if (KeyCounter < 0 || KeyCounter > n || n == UINT16_MAX || FHeader.PageType == ptRaw)
    RaiseCorrupt();
  SetEntryCount(static_cast<uint16_t>(n + 1));
  const uint32_t size = FFormat.EntrySize();
  uint8_t* at = EntryAt(KeyCounter + 1);
  std::memmove(at + size, at, static_cast<size_t>(n - KeyCounter) * size);
  std::memcpy(at, NewBuffer, FFormat.KeySize);
  // The gap still holds bytes of the entry that moved up. These 10 are its number and lower key
  // count, 4 bytes each, and the one-byte leading and trailing counts.
  std::memset(at + FFormat.KeySize, 0, 10);
  ++KeyCounter;
  UpdateKeyCompression(KeyCounter, true);
  SetDirty(true);
}

// Appends keys behind the last entry until the page is full and returns how many it took; the
// caller has to place the rest. The order of the keys is not checked.
int32_t TPage::AppendKeys(const uint8_t* Keys, size_t Stride, const int32_t* Values,
                          int32_t Count) {
  if (Count <= 0) return 0;
  const uint16_t n = FHeader.NumberOfKeys;
  if (n == UINT16_MAX || FHeader.PageType == ptRaw) RaiseCorrupt();
  int32_t taken = 0;
  // With room for 100 keys, 97 present and 10 offered, 3 are taken. A page already past its
  // maximum gives a negative difference, which the clamp turns into 0.
  if (!IsCompressed()) {
    // PageDataOverflowed of an uncompressed page: more keys than
    // MaximumKeys, whatever the buffer's size.
    taken = std::clamp(MaximumKeys() - static_cast<int32_t>(n), 0,
                       std::min<int32_t>(Count, UINT16_MAX - n));
    // The new entries come zeroed, numbers and counts alike.
    SetEntryCount(static_cast<uint16_t>(n + taken));
    for (int32_t k = 0; k < taken; ++k) {
      uint8_t* at = EntryAt(n + 1 + k);
      std::memcpy(at, Keys + static_cast<size_t>(k) * Stride, FFormat.KeySize);
      PutLE32(at + FFormat.NumberOffset(), Values[k]);
    }
  } else {
    // As PageDataOverflowed compares.
    const auto buffer = static_cast<uint32_t>(FIndexFile->BufferSize());
    // What a key will occupy is known only once it has been compared with its predecessor, so keys
    // go in one by one and the last is taken out again if it does not fit.
    for (; taken < Count && n + taken < UINT16_MAX; ++taken) {
      const int32_t at_key = n + taken + 1;
      SetEntryCount(static_cast<uint16_t>(at_key));
      uint8_t* at = EntryAt(at_key);
      std::memcpy(at, Keys + static_cast<size_t>(taken) * Stride, FFormat.KeySize);
      UpdateKeyCompression(at_key, true);
      if (FCompressedSize > buffer) {
        // The size must come off the total while the entry is still there to read its counts from.
        // Being the last entry, it has no follower to recount.
        UpdateKeyCompression(at_key, false);
        SetEntryCount(static_cast<uint16_t>(at_key - 1));
        break;
      }
      // The number can wait until the key is known to fit, as it has no part in the compressed
      // size.
      PutLE32(at + FFormat.NumberOffset(), Values[taken]);
    }
  }
  SetDirty(true);
  return taken;
}

// Replaces the key bytes and leaves the entry's number and lower key count alone. The follower is
// recounted too, because its counts are relative to this key.
void TPage::UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter) {
  std::memcpy(Entry(KeyCounter), NewBuffer, FFormat.KeySize);
  if (IsCompressed()) {
    RecountEntry(KeyCounter);
    if (KeyCounter < FHeader.NumberOfKeys) RecountEntry(KeyCounter + 1);
  }
  SetDirty(true);
}

void TPage::DeleteKey(int32_t& KeyCounter) {
  uint8_t* at = Entry(KeyCounter);
  // Must come before the move below, which overwrites the counts that tell the entry's stored
  // size.
  UpdateKeyCompression(KeyCounter, false);
  const uint32_t size = FFormat.EntrySize();
  const uint16_t n = FHeader.NumberOfKeys;
  std::memmove(at, at + size, static_cast<size_t>(n - KeyCounter) * size);
  SetSize(static_cast<int32_t>(static_cast<size_t>(n - 1) * size));
  FHeader.NumberOfKeys = static_cast<uint16_t>(n - 1);
  // KeyCounter now names the former follower, whose counts still refer to the deleted key.
  if (IsCompressed() && KeyCounter <= FHeader.NumberOfKeys) RecountEntry(KeyCounter);
  // Deleting entry 5 of 5 leaves KeyCounter at 4; deleting the sole entry leaves it at 0.
  if (KeyCounter > FHeader.NumberOfKeys) KeyCounter = FHeader.NumberOfKeys;
  SetDirty(true);
}

void TPage::SetRecordNumber(int32_t KeyCounter, int32_t Value) {
  if (FHeader.NumberOfKeys == 0) return;
  uint8_t* p = Entry(KeyCounter) + FFormat.NumberOffset();
  if (GetLE32(p) == Value) return;
  PutLE32(p, Value);
  SetDirty(true);
}

int32_t TPage::GetLowerKeyCount(int32_t KeyCounter) const {
  if (FHeader.NumberOfKeys == 0) return 0;
  // A leaf entry stands for itself alone, so no stored count is read.
  if (IsLeafPageType(FHeader.PageType)) return 1;
  return GetLE32(Entry(KeyCounter) + FFormat.CountOffset());
}

void TPage::SetLowerKeyCount(int32_t KeyCounter, int32_t Value) {
  if (FHeader.NumberOfKeys == 0 || !KeepsCounts()) return;
  uint8_t* p = Entry(KeyCounter) + FFormat.CountOffset();
  if (GetLE32(p) == Value) return;
  PutLE32(p, Value);
  SetDirty(true);
}

void TPage::AddToLowerKeyCount(int32_t KeyCounter, uint32_t Step) {
  if (FHeader.NumberOfKeys == 0 || !KeepsCounts()) return;
  // Raised at every level of every insertion: the entry is found once, and
  // a count that moves always changes the page. Wraps like the stored
  // 32-bit count, whatever a damaged page holds.
  uint8_t* p = Entry(KeyCounter) + FFormat.CountOffset();
  PutLE32(p, GetLE32U(p) + Step);
  SetDirty(true);
}

void TPage::IncLowerKeyCount(int32_t KeyCounter) { AddToLowerKeyCount(KeyCounter, 1u); }

void TPage::DecLowerKeyCount(int32_t KeyCounter) {
  // The step is 4294967295, so a count of 7 wraps round to 6.
  AddToLowerKeyCount(KeyCounter, static_cast<uint32_t>(-1));
}

int64_t TPage::TotalLowerKeyCount() const {
  if (IsLeafPageType(FHeader.PageType)) return FHeader.NumberOfKeys;
  // One past the last entry, because GetPageKeyCount sums only what lies in front of the position.
  return GetPageKeyCount(FHeader.NumberOfKeys + 1);
}

// Counts the keys in front of entry KeyCounter. For position 4 a leaf answers 3, while an inner
// page adds up the lower key counts of entries 1 to 3. The sum is 64-bit, as the 32-bit counts
// together may exceed their own range.
int64_t TPage::GetPageKeyCount(int32_t KeyCounter) const {
  if (FHeader.PageType == ptRaw) return 0;
  if (IsLeafPageType(FHeader.PageType)) return KeyCounter - 1;
  const int32_t last = std::min<int32_t>(KeyCounter - 1, FHeader.NumberOfKeys);
  int64_t total = 0;
  for (int32_t k = 1; k <= last; ++k) total += GetLE32(EntryAt(k) + FFormat.CountOffset());
  return total;
}

int32_t TPage::MaximumKeys() const {
  const int32_t buffer = FIndexFile->BufferSize();
  // An entry is reckoned as its key and number, plus the lower key count where the page keeps one.
  // A 4000-byte buffer with 12-byte keys takes 250 entries, or 200 with counts.
  return buffer / static_cast<int32_t>(FFormat.KeySize + (KeepsCounts() ? 8 : 4));
}

bool TPage::PageDataOverflowed() const {
  if (FHeader.PageType == ptRaw) return false;
  if (IsCompressed()) return FCompressedSize > static_cast<uint32_t>(FIndexFile->BufferSize());
  // NumberOfKeys > buffer / entry, without the division (asked at every
  // insertion): the same answer for a buffer of 0 bytes or more.
  const int64_t buffer = FIndexFile->BufferSize();
  // Division rounds towards zero, so the product would differ here: for -5 bytes and no keys, the
  // division says 0 > 0, the product 0 > -5.
  if (buffer < 0) return FHeader.NumberOfKeys > MaximumKeys();
  const int64_t entry = FFormat.KeySize + (KeepsCounts() ? 8 : 4);
  // At 20 bytes an entry, 200 keys fill 4000 bytes and still fit; 201 need 4020 and do not.
  return int64_t{FHeader.NumberOfKeys} * entry > buffer;
}

void TPage::AllocateBuffer() {
  const int32_t size = FIndexFile->BufferSize();
  SetSize(size);
  std::memset(Buffer(), 0, static_cast<size_t>(size));
}

// ---- compression counts ----

uint32_t TPage::EntryStoredSize(int32_t KeyCounter) const {
  const uint8_t* e = EntryAt(KeyCounter);
  return StoredEntrySize(FFormat, FHeader.PageType, e[FFormat.LeadingOffset()],
                         e[FFormat.TrailingOffset()]);
}

void TPage::RecountEntry(int32_t KeyCounter) {
  uint8_t* e = EntryAt(KeyCounter);
  // The old size has to be taken off before new counts overwrite the ones it is worked out from.
  // The entry must already be part of the total.
  FCompressedSize -= EntryStoredSize(KeyCounter);
  CalcEntryCounts(FFormat, KeyCounter > 1 ? EntryAt(KeyCounter - 1) : nullptr, e,
                  e[FFormat.LeadingOffset()], e[FFormat.TrailingOffset()]);
  FCompressedSize += EntryStoredSize(KeyCounter);
}

// For an insertion the entry must be in place and NumberOfKeys already raised, or the follower
// would be missed. If the total is 300, the new entry takes 9 bytes and its follower shrinks from
// 12 to 8, the total becomes 305.
void TPage::UpdateKeyCompression(int32_t KeyCounter, bool Inserting) {
  if (!IsCompressed()) {
    FCompressedSize = 0;
    return;
  }
  if (Inserting) {
    uint8_t* e = EntryAt(KeyCounter);
    CalcEntryCounts(FFormat, KeyCounter > 1 ? EntryAt(KeyCounter - 1) : nullptr, e,
                    e[FFormat.LeadingOffset()], e[FFormat.TrailingOffset()]);
    FCompressedSize += EntryStoredSize(KeyCounter);
    if (KeyCounter < FHeader.NumberOfKeys) RecountEntry(KeyCounter + 1);
  } else {
    // The follower is recounted against its new predecessor once the entry
    // is gone (DeleteKey).
    FCompressedSize -= EntryStoredSize(KeyCounter);
  }
}

// Adds up sizes from the counts the entries already carry, whereas RecalcCompression works those
// counts out again from the keys.
void TPage::CalcCompressedSize() {
  FCompressedSize = 0;
  if (!IsCompressed()) return;
  for (int32_t k = 1; k <= FHeader.NumberOfKeys; ++k) FCompressedSize += EntryStoredSize(k);
}

void TPage::RecalcCompression() {
  FCompressedSize = 0;
  if (!IsCompressed()) return;
  for (int32_t k = 1; k <= FHeader.NumberOfKeys; ++k) {
    uint8_t* e = EntryAt(k);
    CalcEntryCounts(FFormat, k > 1 ? EntryAt(k - 1) : nullptr, e, e[FFormat.LeadingOffset()],
                    e[FFormat.TrailingOffset()]);
    FCompressedSize += EntryStoredSize(k);
  }
}

// ---- TBuffer ----

void TPage::Copy(const TBuffer& BufferToCopy) {
  const auto* other = dynamic_cast<const TPage*>(&BufferToCopy);
  if (other == nullptr) {
    TBuffer::Copy(BufferToCopy);
    return;
  }
  // A cached page's number is its key in the cache: it keeps it.
  if (!IsCached()) Number = other->Number;
  FHeader = other->FHeader;
  FFormat = other->FFormat;
  FCompressedSize = other->FCompressedSize;
  SetSize(other->Size());
  if (other->Size() > 0)
    std::memcpy(Buffer(), other->Buffer(), static_cast<size_t>(other->Size()));
  // The copy is as dirty as its source, rather than dirty for having been filled.
  SetDirty(other->IsDirty());
}

int32_t TPage::MemoryFor(int32_t PageBufferSize, uint16_t KeySize) {
  TPageFormat format;
  format.KeySize = KeySize;
  // The smallest uncompressed entry, key and number, gives the highest count; the extra one is for
  // the entry that makes a page overflow. 4000 bytes with 12-byte keys give 251 entries. A
  // compressed page is not bound by this figure.
  const uint32_t most = static_cast<uint32_t>(std::max(PageBufferSize, 0)) / (KeySize + 4u) + 1u;
  return static_cast<int32_t>(most * format.EntrySize());
}

// Makes the page blank and clean. A position outside the index slots leaves the default format and
// reserves nothing.
void TPage::Initialize(int32_t DefinitionPos) {
  FHeader = TPageHeader{};
  FFormat = TPageFormat{};
  FCompressedSize = 0;
  if (DefinitionPos >= 0 && DefinitionPos < kIndexSlotCount) {
    const TIndexDefinition& d = FIndexFile->GetIndexDefinition(DefinitionPos);
    // A damaged stored definition may name a key no key buffer holds (the
    // header check refuses it); a page never takes one.
    FFormat.KeySize = std::min(d.KeySize, kMaxKeySize);
    FFormat.KeyUnique = d.KeyUnique;
    // A compression type beyond kcBoth is taken as no compression.
    FFormat.KeyCompressionType = d.KeyCompressionType <= kcBoth ? d.KeyCompressionType : kcNone;
    FFormat.NoKeyStatistics = d.NoKeyStatistics;
    ReserveSize(MemoryFor(FIndexFile->BufferSize(), FFormat.KeySize));
  }
  SetSize(0);
  SetDirty(false);
}

// Fills the page from a stored block, by the format Initialize has set. The header's type and
// sizes are checked before they are used to size or decode entries.
void TPage::Read(const uint8_t* ReadBuffer) {
  const uint32_t block = static_cast<uint32_t>(FIndexFile->IOBlockSize());
  const uint32_t page_buffer = block - kPageHeaderSize;
  const uint8_t* image = ReadBuffer;
  // The header lies inside the encrypted image, so decryption comes before anything is decoded.
  if (FIndexFile->Encrypted()) image = FIndexFile->DecryptPage(ReadBuffer);
  TPageHeader header = DecodePageHeader(image);
  const uint8_t* data = image + kPageHeaderSize;
  FCompressedSize = 0;
  if (header.PageType == ptRaw) {
    FHeader = header;
    SetSize(static_cast<int32_t>(page_buffer));
    std::memcpy(Buffer(), data, page_buffer);
    SetDirty(false);
    return;
  }
  // An empty page is its header only. A page given back to the free-page
  // chain keeps the compressed size of the entries it held; nothing is
  // decoded, so that size means nothing.
  if (header.NumberOfKeys == 0) header.CompressedSize = 0;
  const bool compressed = IsCompressedLeaf(FFormat, header.PageType);
  const uint32_t stored = compressed ? header.CompressedSize : page_buffer;
  if (header.PageType > ptRaw || stored > page_buffer ||
      !PageEntriesCanFit(FFormat, header, stored)) {
    // Emptied before raising, here and after a failed decode below, so that the page never keeps a
    // header whose entries were not read.
    FHeader = TPageHeader{};
    SetSize(0);
    RaiseCorrupt();
  }
  FHeader = header;
  SetSize(static_cast<int32_t>(static_cast<size_t>(header.NumberOfKeys) * FFormat.EntrySize()));
  if (!DecodePageEntries(FFormat, header, data, page_buffer, Buffer())) {
    FHeader = TPageHeader{};
    SetSize(0);
    RaiseCorrupt();
  }
  FCompressedSize = compressed ? header.CompressedSize : 0;
  if (!compressed) FHeader.CompressedSize = 0;
  SetDirty(false);
}

// Writes the page into WriteBuffer and returns how many bytes from its start matter. ZeroFrom is
// the offset from which the caller's buffer already holds zeros.
int32_t TPage::Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) {
  const uint32_t block = static_cast<uint32_t>(FIndexFile->IOBlockSize());
  const uint32_t page_buffer = block - kPageHeaderSize;
  uint8_t* data = WriteBuffer + kPageHeaderSize;
  TPageHeader header = FHeader;
  uint32_t used = 0;
  if (header.PageType == ptRaw) {
    used = std::min<uint32_t>(page_buffer, static_cast<uint32_t>(Size()));
    std::memcpy(data, Buffer(), used);
    header.CompressedSize = 0;
  } else {
    // The entries are written by their leading and trailing counts, so these are first made to
    // agree with the keys.
    if (IsCompressed()) RecalcCompression();
    const int32_t written = EncodePageEntries(FFormat, header, Buffer(), data, page_buffer);
    if (written < 0) RaiseCorrupt();
    used = static_cast<uint32_t>(written);
    header.CompressedSize = IsCompressed() ? static_cast<uint16_t>(used) : 0;
  }
  EncodePageHeader(header, WriteBuffer);
  // A page holds a few entries at the front of a large block: the zeros
  // after them are most of its bytes, and most of them are there already.
  const uint32_t zero_end =
      std::clamp<int64_t>(static_cast<int64_t>(ZeroFrom) - kPageHeaderSize, 0, page_buffer);
  // With 300 bytes used and zero_end at 500, bytes 300 to 499 of the data are cleared; from 500 on
  // they are zero already.
  if (used < zero_end) std::memset(data + used, 0, zero_end - used);
  FHeader.CompressedSize = header.CompressedSize;
  SetDirty(false);
  // Encryption takes in the whole block, zeros included, so the full block length is returned
  // instead of the used part.
  if (FIndexFile->Encrypted()) {
    FIndexFile->EncryptPage(WriteBuffer);
    return static_cast<int32_t>(block);
  }
  return static_cast<int32_t>(kPageHeaderSize + used);
}

bool TPage::IsEqualTo(const TBuffer& ToCompare) const {
  const auto* other = dynamic_cast<const TPage*>(&ToCompare);
  if (other == nullptr) return TBuffer::IsEqualTo(ToCompare);
  // The cheap header fields are compared first; the contents are left to TBuffer. The stored
  // compressed size is not among the fields compared here.
  return FHeader.PageType == other->FHeader.PageType &&
         FHeader.NumberOfKeys == other->FHeader.NumberOfKeys &&
         FHeader.LeftNumber == other->FHeader.LeftNumber &&
         FHeader.RightNumber == other->FHeader.RightNumber && TBuffer::IsEqualTo(ToCompare);
}

}  // namespace kormel
