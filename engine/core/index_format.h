// The index file of a table, byte for byte, and the codec of its pages.
//
// File layout:
//        0  TIndexHeader (512 bytes)
//      512  32 definition slots of 768 bytes (slot k at 512 + 768 k)
//   25,088  page n (n >= 1) at 25,088 + (n - 1) * IndexPageSize
//
// A page is a 13-byte TPageHeader and a page buffer of IndexPageSize - 13
// bytes. In memory every entry of a page has the fixed form
//   key (KeySize) | number (i32) | subtree count (i32) | d (u8) | t (u8)
// where number is the record number in a leaf and the child page otherwise,
// and d and t are the leading-equal and trailing-zero counts of a compressed
// leaf. Stored, the entries follow the header without gaps:
//   root/internal with key statistics   key, child, count       KeySize + 8
//   root/internal without               key, child              KeySize + 4
//   leaf, compression 0                 key, record             KeySize + 4
//   leaf, compression 1                 d, key[d..], record     KeySize - d + 5
//   leaf, compression 2                 t, key less its zero run, record
//                                                               KeySize - t + 5
//   leaf, compression 3                 d, t, key[d..] less its zero run,
//                                       record                  KeySize - d - t + 6
//   raw page                            the page buffer as it stands
// The zero run of t bytes ends the key in a unique index and ends just
// before the 4-byte record-ID suffix in a non-unique one. The first entry of
// a page has d = 0; a later entry takes its first d bytes from the previous
// key. A page without entries stores its header only.
//
// Decoding never trusts the stored page: every count, size and entry is
// checked against the page buffer and the key size before a byte moves, and
// a damaged page is refused (the page object raises 8965).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/index_definition.h"
#include "engine/lib/md5.h"

namespace kormel {

constexpr size_t kIndexHeaderSize = 512;
constexpr size_t kIndexDefinitionsSize = kIndexDefinitionSize * kIndexSlotCount;  // 24,576
constexpr int64_t kIndexFileHeaderSize = kIndexHeaderSize + kIndexDefinitionsSize;  // 25,088
constexpr size_t kPageHeaderSize = 13;

// Page types.
constexpr uint8_t ptRoot = 0;      // top of a tree of more than one level
constexpr uint8_t ptInternal = 1;
constexpr uint8_t ptLeaf = 2;
constexpr uint8_t ptRootLeaf = 3;  // a root that is also the only leaf
constexpr uint8_t ptRaw = 4;

struct TIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreePage = 0;    // head of the free-page chain, 0 when empty
  int32_t NextEndingPage = 0;  // pages in the file + 1
  uint8_t IndexCount = 0;      // secondary indexes: slots 0..IndexCount in use
  std::array<int32_t, kIndexSlotCount> RootPages{};
  std::array<int32_t, kIndexSlotCount> DataRootPages{};
  bool IsDirty = false;
};

void EncodeIndexHeader(const TIndexHeader& header, uint8_t* image /*512*/);
TIndexHeader DecodeIndexHeader(const uint8_t* image /*512*/);

struct TPageHeader {
  uint8_t PageType = ptRoot;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;  // on the free-page chain: the next free page
  uint16_t CompressedSize = 0;
};

void EncodePageHeader(const TPageHeader& header, uint8_t* image /*13*/);
TPageHeader DecodePageHeader(const uint8_t* image /*13*/);

// What a page takes from the definition of its index.
struct TPageFormat {
  uint16_t KeySize = 0;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = kcNone;
  bool NoKeyStatistics = false;

  uint32_t EntrySize() const { return KeySize + 10u; }
  uint32_t NumberOffset() const { return KeySize; }
  uint32_t CountOffset() const { return KeySize + 4u; }
  uint32_t LeadingOffset() const { return KeySize + 8u; }
  uint32_t TrailingOffset() const { return KeySize + 9u; }
};

inline bool IsLeafPageType(uint8_t pageType) {
  return pageType == ptLeaf || pageType == ptRootLeaf;
}
inline bool IsCompressedLeaf(const TPageFormat& format, uint8_t pageType) {
  return IsLeafPageType(pageType) && format.KeyCompressionType != kcNone;
}

// Bytes an entry takes stored, by its counts.
uint32_t StoredEntrySize(const TPageFormat& format, uint8_t pageType, uint8_t d, uint8_t t);

// The counts of a compressed leaf's entry: d against the previous key
// (nullptr for a page's first entry; always 0 in compression 2) and t.
void CalcEntryCounts(const TPageFormat& format, const uint8_t* previousKey, const uint8_t* key,
                     uint8_t& d, uint8_t& t);

// Writes the stored form of header.NumberOfKeys in-memory entries to Out,
// using the counts the entries carry. Answers the bytes written, or -1 (and
// nothing reliable in Out) when they would pass Capacity or a count does not
// suit its key.
int32_t EncodePageEntries(const TPageFormat& format, const TPageHeader& header,
                          const uint8_t* entries, uint8_t* out, uint32_t capacity);

// Checks, before any entry is expanded, that header.NumberOfKeys stored
// entries of the page's kind can fit Stored bytes (the page buffer, or the
// compressed size of a compressed leaf). False for a damaged page.
bool PageEntriesCanFit(const TPageFormat& format, const TPageHeader& header, uint32_t stored);

// Expands header.NumberOfKeys stored entries from Data (DataSize bytes: the
// page buffer) into Entries (NumberOfKeys * EntrySize bytes). False for a
// damaged page: a page type above 4, entries that do not fit, a compressed
// size beyond the page buffer or different from the entries' bytes, or
// counts that do not suit the key size.
bool DecodePageEntries(const TPageFormat& format, const TPageHeader& header, const uint8_t* data,
                       uint32_t dataSize, uint8_t* entries);

}  // namespace kormel
