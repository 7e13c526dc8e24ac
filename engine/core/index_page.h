// One index page in the block cache: the page header and its entries
// expanded to the fixed in-memory form of index_format.h, so that the B-tree
// reads keys, numbers and counts at fixed offsets without decoding. Entries
// count from 1.
//
// A compressed leaf keeps every entry's leading-equal and trailing-zero
// counts and its CompressedSize right across each insertion, update and
// removal, so that PageDataOverflowed answers without re-encoding; a write
// recomputes the counts from the keys in any case, so a stored page always
// decodes to what is in memory.
//
// Invariants: Size() == NumberOfKeys * EntrySize (a raw page: the page
// buffer, and no entries whatever its key count says); CompressedSize is 0
// unless the page is a compressed leaf.
#pragma once

#include <cstdint>

#include "engine/core/buffered_file.h"
#include "engine/core/index_format.h"
#include "engine/lib/little_endian.h"

namespace kormel {

class TIndexFile;

class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile* Owner);
  // The memory a page of an index of KeySize takes in a file whose pages
  // hold PageBufferSize bytes of entries: room for the entries of a full
  // uncompressed leaf and the one that makes it split, in their form in
  // memory, so that a page takes its keys without reallocating (only a
  // compressed leaf can hold more).
  static int32_t MemoryFor(int32_t PageBufferSize, uint16_t KeySize);

  // ---- Header ----
  const TPageHeader& Header() const { return FHeader; }
  uint8_t PageType() const { return FHeader.PageType; }
  void SetPageType(uint8_t Value);
  uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
  // Resizes the entries (new ones zero) and recounts a compressed leaf.
  void SetNumberOfKeys(uint16_t Value);
  int32_t LeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(int32_t Value);
  int32_t RightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(int32_t Value);
  uint32_t CompressedSize() const { return FCompressedSize; }

  // ---- Key parameters, taken from the index definition by Initialize ----
  const TPageFormat& Format() const { return FFormat; }
  uint16_t KeySize() const { return FFormat.KeySize; }
  bool KeyUnique() const { return FFormat.KeyUnique; }
  uint8_t KeyCompressionType() const { return FFormat.KeyCompressionType; }
  bool NoKeyStatistics() const { return FFormat.NoKeyStatistics; }

  // ---- Entries (KeyCounter 1..NumberOfKeys; a counter outside raises 8965) ----
  const uint8_t* GetKey(int32_t KeyCounter) const { return Entry(KeyCounter); }
  // A new entry after KeyCounter (0: in front) with KeySize bytes of key;
  // KeyCounter becomes the new entry, whose number and count are 0.
  void InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter);
  // Keys that arrive in order (an index built from sorted keys) put on the
  // end: of Count keys (KeySize bytes each, Stride apart) and their record
  // or child numbers, as many as the page holds without overflowing;
  // answers how many. The page is the one that InsertKey after the last
  // entry and SetRecordNumber leave for each of them, the first key that
  // overflows the page removed again (DeleteKey).
  int32_t AppendKeys(const uint8_t* Keys, size_t Stride, const int32_t* Values, int32_t Count);
  void UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter);
  // KeyCounter is lowered to NumberOfKeys when it lies beyond it afterwards.
  void DeleteKey(int32_t& KeyCounter);
  // The record number (leaf) or child page; 0 on an empty page.
  int32_t GetRecordNumber(int32_t KeyCounter) const {
    if (FHeader.NumberOfKeys == 0) return 0;
    return GetLE32(Entry(KeyCounter) + FFormat.NumberOffset());
  }
  void SetRecordNumber(int32_t KeyCounter, int32_t Value);
  // 1 in a leaf, 0 on an empty page, else the entry's subtree key count.
  int32_t GetLowerKeyCount(int32_t KeyCounter) const;
  // These change only root and internal pages of an index with statistics.
  void SetLowerKeyCount(int32_t KeyCounter, int32_t Value);
  void IncLowerKeyCount(int32_t KeyCounter);
  void DecLowerKeyCount(int32_t KeyCounter);
  // Keys below the page: NumberOfKeys in a leaf, the sum of counts otherwise.
  int64_t TotalLowerKeyCount() const;
  // Keys before entry KeyCounter within the page's subtree.
  int64_t GetPageKeyCount(int32_t KeyCounter) const;

  int32_t MaximumKeys() const;
  bool PageDataOverflowed() const;
  // Sizes the buffer to the whole page buffer (raw pages), zero-filled.
  void AllocateBuffer();
  // Recomputes every count and CompressedSize of a compressed leaf from the
  // keys (after the entries were moved in bulk).
  void RecalcCompression();
  // CompressedSize from the entries' stored counts.
  void CalcCompressedSize();

  // ---- TBuffer ----
  void Copy(const TBuffer& BufferToCopy) override;
  size_t ObjectBytes() const override { return sizeof(TPage); }
  void Initialize(int32_t DefinitionPos) override;
  // 8965 for a damaged page.
  void Read(const uint8_t* ReadBuffer) override;
  // 8965 when the entries do not fit the page (an overflowed page).
  int32_t Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) override;
  bool IsEqualTo(const TBuffer& ToCompare) const override;

 private:
  // A raw page has no entries, whatever key count its header carries.
  bool HasEntry(int32_t KeyCounter) const {
    return KeyCounter >= 1 && KeyCounter <= FHeader.NumberOfKeys && FHeader.PageType != ptRaw;
  }
  uint8_t* Entry(int32_t KeyCounter) {
    if (!HasEntry(KeyCounter)) RaiseCorrupt();
    return EntryAt(KeyCounter);
  }
  const uint8_t* Entry(int32_t KeyCounter) const {
    if (!HasEntry(KeyCounter)) RaiseCorrupt();
    return EntryAt(KeyCounter);
  }
  uint8_t* EntryAt(int32_t KeyCounter) {
    return Buffer() + static_cast<size_t>(KeyCounter - 1) * FFormat.EntrySize();
  }
  const uint8_t* EntryAt(int32_t KeyCounter) const {
    return Buffer() + static_cast<size_t>(KeyCounter - 1) * FFormat.EntrySize();
  }
  bool IsCompressed() const { return IsCompressedLeaf(FFormat, FHeader.PageType); }
  bool KeepsCounts() const {
    return !IsLeafPageType(FHeader.PageType) && !FFormat.NoKeyStatistics;
  }
  uint32_t EntryStoredSize(int32_t KeyCounter) const;
  // Recounts entry KeyCounter against its predecessor and adjusts
  // CompressedSize by the difference.
  void RecountEntry(int32_t KeyCounter);
  // Adds Step (modulo 2^32) to the subtree count of entry KeyCounter.
  void AddToLowerKeyCount(int32_t KeyCounter, uint32_t Step);
  void UpdateKeyCompression(int32_t KeyCounter, bool Inserting);
  void SetEntryCount(uint16_t Count);
  [[noreturn]] void RaiseCorrupt() const;

  TIndexFile* FIndexFile;
  TPageHeader FHeader;
  TPageFormat FFormat;
  uint32_t FCompressedSize = 0;
};

}  // namespace kormel
