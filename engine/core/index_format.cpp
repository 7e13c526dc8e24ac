#include "engine/core/index_format.h"

#include <algorithm>
#include <cstring>

#include "engine/core/key_image.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

constexpr size_t hUpdateStamp = 0;
constexpr size_t hVersionNum = 8;
constexpr size_t hFileSignature = 9;
constexpr size_t hNextFreePage = 25;
constexpr size_t hNextEndingPage = 29;
constexpr size_t hIndexCount = 33;
constexpr size_t hRootPages = 34;
constexpr size_t hDataRootPages = 162;
constexpr size_t hIsDirty = 290;

// Copies the n bytes of an entry's key and numbers: in a page of hundreds of
// entries a call of memcpy per entry costs more than the copy itself.
inline void CopyEntryBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 16) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
    // The last piece overlaps what was copied before: the same bytes again.
    if (i < n) std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

// Copies the first Count of entries (Stride apart in memory) Stored bytes
// apart to Out, each as Words 8-byte words: Stored is at most Words * 8 and
// more than (Words - 1) * 8, so a copy's overshoot (under 8 bytes) is
// shorter than the entry after it, which is copied over it, and the reads
// stay within the entry after it (an entry in memory is 10 bytes longer than
// its key, at least 2 longer than its stored form). The caller copies the
// last entry exactly: nothing is written past the entries.
template <uint32_t Words>
void CopyLeadingEntries(const uint8_t* entries, uint32_t stride, uint32_t stored, uint32_t count,
                        uint8_t* out) {
  for (uint32_t k = 0; k < count; ++k, entries += stride, out += stored) {
    uint64_t word[Words];
    std::memcpy(word, entries, sizeof(word));
    std::memcpy(out, word, sizeof(word));
  }
}

// Copies the n bytes of a stored key's part, or zeroes them, without a
// call: a compressed leaf's entries keep a few bytes each, and a call of
// memcpy or memset per part costs more than the bytes it moves.
inline void CopyKeyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n >= 8) {
    CopyEntryBytes(to, from, n);
  } else if (n >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    const uint8_t first = from[0];
    const uint8_t middle = from[n / 2];
    const uint8_t last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}
inline void ZeroKeyBytes(uint8_t* to, uint32_t n) {
  if (n > 16) {
    std::memset(to, 0, n);
  } else if (n >= 8) {
    const uint64_t zero = 0;
    std::memcpy(to, &zero, 8);
    std::memcpy(to + n - 8, &zero, 8);
  } else {
    for (uint32_t i = 0; i < n; ++i) to[i] = 0;
  }
}

// Where the zero run of t bytes starts in a key.
inline uint32_t ZeroRunStart(const TPageFormat& f, uint8_t t) {
  return f.KeyUnique ? f.KeySize - t : f.KeySize - 4u - t;
}

// Whether stored counts suit the key: d within the key, the zero run between
// d and the end of the key (or of its part before the record-ID suffix).
inline bool CountsFit(const TPageFormat& f, uint32_t d, uint32_t t) {
  if (d > f.KeySize || d > kMaxCompressionCount || t > kMaxCompressionCount) return false;
  if (t == 0) return true;
  if (f.KeyUnique) return d + t <= f.KeySize;
  return f.KeySize >= d + 5u && t <= f.KeySize - d - 4u;
}

}  // namespace

void EncodeIndexHeader(const TIndexHeader& h, uint8_t* image) {
  std::memset(image, 0, kIndexHeaderSize);
  PutLE32(image + hUpdateStamp, h.UpdateStamp);
  image[hVersionNum] = h.VersionNum;
  h.FileSignature.ToBytes(image + hFileSignature);
  PutLE32(image + hNextFreePage, h.NextFreePage);
  PutLE32(image + hNextEndingPage, h.NextEndingPage);
  image[hIndexCount] = h.IndexCount;
  for (size_t i = 0; i < kIndexSlotCount; ++i) {
    PutLE32(image + hRootPages + 4 * i, h.RootPages[i]);
    PutLE32(image + hDataRootPages + 4 * i, h.DataRootPages[i]);
  }
  image[hIsDirty] = h.IsDirty;
}

TIndexHeader DecodeIndexHeader(const uint8_t* image) {
  TIndexHeader h;
  h.UpdateStamp = GetLE32(image + hUpdateStamp);
  h.VersionNum = image[hVersionNum];
  h.FileSignature = TMD5Digest::FromBytes(image + hFileSignature);
  h.NextFreePage = GetLE32(image + hNextFreePage);
  h.NextEndingPage = GetLE32(image + hNextEndingPage);
  h.IndexCount = image[hIndexCount];
  for (size_t i = 0; i < kIndexSlotCount; ++i) {
    h.RootPages[i] = GetLE32(image + hRootPages + 4 * i);
    h.DataRootPages[i] = GetLE32(image + hDataRootPages + 4 * i);
  }
  h.IsDirty = image[hIsDirty] != 0;
  return h;
}

void EncodePageHeader(const TPageHeader& h, uint8_t* image) {
  image[0] = h.PageType;
  PutLE16(image + 1, h.NumberOfKeys);
  PutLE32(image + 3, h.LeftNumber);
  PutLE32(image + 7, h.RightNumber);
  PutLE16(image + 11, h.CompressedSize);
}

TPageHeader DecodePageHeader(const uint8_t* image) {
  TPageHeader h;
  h.PageType = image[0];
  h.NumberOfKeys = GetLE16(image + 1);
  h.LeftNumber = GetLE32(image + 3);
  h.RightNumber = GetLE32(image + 7);
  h.CompressedSize = GetLE16(image + 11);
  return h;
}

uint32_t StoredEntrySize(const TPageFormat& f, uint8_t pageType, uint8_t d, uint8_t t) {
  if (!IsLeafPageType(pageType)) return f.KeySize + (f.NoKeyStatistics ? 4u : 8u);
  switch (f.KeyCompressionType) {
    case kcLeading:
      return f.KeySize - d + 5u;
    case kcTrailing:
      return f.KeySize - t + 5u;
    case kcBoth:
      return f.KeySize - d - t + 6u;
    default:
      return f.KeySize + 4u;
  }
}

void CalcEntryCounts(const TPageFormat& f, const uint8_t* previousKey, const uint8_t* key,
                     uint8_t& d, uint8_t& t) {
  const uint8_t c = f.KeyCompressionType;
  size_t lead = 0;
  if ((c == kcLeading || c == kcBoth) && previousKey != nullptr)
    lead = CommonPrefixLength(previousKey, key, f.KeySize);
  size_t trail = 0;
  if (c == kcTrailing || c == kcBoth) {
    const size_t rest = f.KeySize - lead;
    if (f.KeyUnique) {
      if (rest > 0) trail = TrailingZeroCount(key + f.KeySize - 1, rest);
    } else if (rest >= 5) {
      trail = TrailingZeroCount(key + f.KeySize - 5, rest - 4);
    }
  }
  d = static_cast<uint8_t>(lead);
  t = static_cast<uint8_t>(trail);
}

int32_t EncodePageEntries(const TPageFormat& f, const TPageHeader& h, const uint8_t* entries,
                          uint8_t* out, uint32_t capacity) {
  const uint32_t n = h.NumberOfKeys;
  const uint32_t entry_size = f.EntrySize();
  uint32_t pos = 0;
  if (h.PageType > ptRootLeaf) return -1;
  if (!IsCompressedLeaf(f, h.PageType)) {
    const uint32_t stored = StoredEntrySize(f, h.PageType, 0, 0);
    if (static_cast<uint64_t>(stored) * n > capacity) return -1;
    if (n == 0) return 0;
    // Every entry but the last is copied in whole words: what a word takes
    // past the entry lands where the next entry is copied over it.
    const uint32_t words = (stored + 7) / 8;
    switch (words) {
      case 1: CopyLeadingEntries<1>(entries, entry_size, stored, n - 1, out); break;
      case 2: CopyLeadingEntries<2>(entries, entry_size, stored, n - 1, out); break;
      case 3: CopyLeadingEntries<3>(entries, entry_size, stored, n - 1, out); break;
      case 4: CopyLeadingEntries<4>(entries, entry_size, stored, n - 1, out); break;
      default:
        for (uint32_t k = 0; k + 1 < n; ++k)
          CopyEntryBytes(out + static_cast<size_t>(k) * stored,
                         entries + static_cast<size_t>(k) * entry_size, stored);
        break;
    }
    pos = stored * (n - 1);
    CopyEntryBytes(out + pos, entries + static_cast<size_t>(n - 1) * entry_size, stored);
    return static_cast<int32_t>(pos + stored);
  }
  const uint8_t c = f.KeyCompressionType;
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* e = entries + static_cast<size_t>(k) * entry_size;
    const uint8_t d = k == 0 || c == kcTrailing ? 0 : e[f.LeadingOffset()];
    const uint8_t t = c == kcLeading ? 0 : e[f.TrailingOffset()];
    if (!CountsFit(f, d, t)) return -1;
    const uint32_t stored = StoredEntrySize(f, h.PageType, d, t);
    if (static_cast<uint64_t>(pos) + stored > capacity) return -1;
    if (c != kcTrailing) out[pos++] = d;
    if (c != kcLeading) out[pos++] = t;
    const uint32_t zs = ZeroRunStart(f, t);
    if (t == 0) {
      std::memcpy(out + pos, e + d, f.KeySize - d);
      pos += f.KeySize - d;
    } else {
      std::memcpy(out + pos, e + d, zs - d);
      pos += zs - d;
      std::memcpy(out + pos, e + zs + t, f.KeySize - zs - t);
      pos += f.KeySize - zs - t;
    }
    std::memcpy(out + pos, e + f.NumberOffset(), 4);
    pos += 4;
  }
  return static_cast<int32_t>(pos);
}

bool PageEntriesCanFit(const TPageFormat& f, const TPageHeader& h, uint32_t stored) {
  if (h.PageType > ptRaw) return false;
  if (h.PageType == ptRaw) return true;
  if (!IsCompressedLeaf(f, h.PageType))
    return static_cast<uint64_t>(StoredEntrySize(f, h.PageType, 0, 0)) * h.NumberOfKeys <= stored;
  // The most a compressed entry can leave out of its key.
  const uint32_t ks = f.KeySize;
  const uint32_t cap = kMaxCompressionCount;
  uint32_t saved = 0;
  switch (f.KeyCompressionType) {
    case kcLeading:
      saved = std::min(ks, cap);
      break;
    case kcTrailing:
      saved = std::min(f.KeyUnique ? ks : (ks >= 5 ? ks - 4 : 0), cap);
      break;
    default:
      saved = f.KeyUnique ? std::min(ks, 2 * cap)
                          : std::max(std::min(ks, cap), ks >= 5 ? std::min(ks - 4, 2 * cap) : 0u);
      break;
  }
  const uint32_t smallest = ks - saved + (f.KeyCompressionType == kcBoth ? 6u : 5u);
  return static_cast<uint64_t>(smallest) * h.NumberOfKeys <= stored;
}

bool DecodePageEntries(const TPageFormat& f, const TPageHeader& h, const uint8_t* data,
                       uint32_t dataSize, uint8_t* entries) {
  if (h.PageType > ptRootLeaf) return false;
  const uint32_t n = h.NumberOfKeys;
  const uint32_t entry_size = f.EntrySize();
  if (!IsCompressedLeaf(f, h.PageType)) {
    if (!PageEntriesCanFit(f, h, dataSize)) return false;
    const uint32_t stored = StoredEntrySize(f, h.PageType, 0, 0);
    const bool with_count = !IsLeafPageType(h.PageType) && !f.NoKeyStatistics;
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t* e = entries + static_cast<size_t>(k) * entry_size;
      const uint8_t* s = data + static_cast<size_t>(k) * stored;
      CopyEntryBytes(e, s, f.KeySize + 4u);
      if (with_count) {
        std::memcpy(e + f.CountOffset(), s + f.KeySize + 4u, 4);
      } else {
        std::memset(e + f.CountOffset(), 0, 4);
      }
      e[f.LeadingOffset()] = 0;
      e[f.TrailingOffset()] = 0;
    }
    return true;
  }
  const uint32_t end = h.CompressedSize;
  if (end > dataSize || !PageEntriesCanFit(f, h, end)) return false;
  const uint8_t c = f.KeyCompressionType;
  uint32_t pos = 0;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t* e = entries + static_cast<size_t>(k) * entry_size;
    const uint32_t count_bytes = c == kcBoth ? 2 : 1;
    if (pos + count_bytes > end) return false;
    uint32_t d = c != kcTrailing ? data[pos++] : 0;
    const uint32_t t = c != kcLeading ? data[pos++] : 0;
    if (k == 0) d = 0;
    if (!CountsFit(f, d, t)) return false;
    const uint32_t key_bytes = f.KeySize - d - t;
    if (static_cast<uint64_t>(pos) + key_bytes + 4u > end) return false;
    CopyKeyBytes(e, e - entry_size, d);
    const uint32_t zs = ZeroRunStart(f, static_cast<uint8_t>(t));
    if (t == 0) {
      CopyKeyBytes(e + d, data + pos, key_bytes);
    } else {
      CopyKeyBytes(e + d, data + pos, zs - d);
      ZeroKeyBytes(e + zs, t);
      CopyKeyBytes(e + zs + t, data + pos + (zs - d), f.KeySize - zs - t);
    }
    pos += key_bytes;
    std::memcpy(e + f.NumberOffset(), data + pos, 4);
    pos += 4;
    std::memset(e + f.CountOffset(), 0, 4);
    e[f.LeadingOffset()] = static_cast<uint8_t>(d);
    e[f.TrailingOffset()] = static_cast<uint8_t>(t);
  }
  return pos == end;
}

}  // namespace kormel
