// Key comparison, page pins and the corrupt-tree error of the B-tree.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/cursor/btree.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

// ---- pins ----

bool TPagePin::Fetch(int32_t PageNum) {
  Reset();
  TPage* page = nullptr;
  if (!host_->FetchPage(PageNum, page)) return false;
  page_ = page;
  return true;
}

void TPagePin::GiveBack() {
  TPage* page = page_;
  page_ = nullptr;
  host_->ReturnPage(page);
}

void TBTree::Corrupt() const {
  host_.RaiseTreeError(KORMEL_INDEXCORRUPT);
  std::abort();  // a host that returned
}

// ---- comparison ----

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  return TKeyCompare::CompareKeyBytes(a, b, static_cast<uint32_t>(n));
}

// The offset of the first byte in which two keys differ over n bytes; n when
// none does.
uint32_t FirstDifference(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t at = 0;
  for (; at + 8 <= n; at += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    // Little-endian: the lowest set bit of the difference is its first byte.
    if (x != y) return at + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
  }
  for (; at < n; ++at)
    if (a[at] != b[at]) return at;
  return n;
}

// A text part of at most n characters, cut at its first zero: the locale
// comparison stops at n, but a damaged key need not hold a zero at all.
int CompareTexts(uint32_t locale, const uint8_t* a, const uint8_t* b, uint32_t n) {
  if (n == 0) return 0;
  char ta[kMaxKeySize + 1];
  char tb[kMaxKeySize + 1];
  std::memcpy(ta, a, n);
  std::memcpy(tb, b, n);
  ta[n] = 0;
  tb[n] = 0;
  return Sign(CompareLocaleText(locale, ta, tb, 0, /*case_insensitive=*/false));
}

}  // namespace

void TKeyCompare::Setup(const TKeyLayout& Layout) {
  std::vector<TPart> parts;
  for (const TKeyPart& p : Layout.Parts) {
    TPart part;
    part.Size = p.PartSize;
    part.Text = !p.AlwaysPresent && p.Field != nullptr && p.Field->DataType == dtString;
    part.Descending = p.Descending;
    parts.push_back(part);
  }
  SetupParts(parts, Layout.KeySize, Layout.LocaleID);
}

void TKeyCompare::SetupTextIndex(uint32_t LocaleID) {
  parts_.clear();
  key_size_ = kTextIndexKeySize;
  locale_ = LocaleID;
  text_index_ = true;
  bytewise_ = LocaleID == 0;
}

void TKeyCompare::SetupParts(const std::vector<TPart>& Parts, uint16_t KeySize,
                             uint32_t LocaleID) {
  parts_ = Parts;
  key_size_ = std::min(KeySize, kMaxKeySize);
  locale_ = LocaleID;
  text_index_ = false;
  bytewise_ = true;
  for (TPart& p : parts_) {
    if (LocaleID == 0) p.Text = false;
    if (p.Text || p.Descending) bytewise_ = false;
  }
}

int TKeyCompare::CompareOrdered(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const {
  if (text_index_) {
    if (bytewise_) return CompareBytes(Key1, Key2, kTextIndexKeySize);
    return CompareTextKeys(Key1, Key2);
  }
  if (Length > key_size_) Length = key_size_;
  if (bytewise_) return CompareBytes(Key1, Key2, Length);
  return CompareParts(Key1, Key2, Length);
}

int TKeyCompare::CompareTextKeys(const uint8_t* Key1, const uint8_t* Key2) const {
  // Equal bytes are equal words: only a difference inside the word asks the
  // collation, which may still find the words equal.
  const uint32_t first = FirstDifference(Key1, Key2, kTextIndexKeySize);
  if (first == kTextIndexKeySize) return 0;
  if (first < 3 || first >= 64) return Key1[first] < Key2[first] ? -1 : 1;
  int r = CompareTexts(locale_, Key1 + 3, Key2 + 3, kMaxTextIndexWordLength);
  if (r == 0) r = CompareBytes(Key1 + 64, Key2 + 64, 4);
  return r;
}

int TKeyCompare::CompareParts(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const {
  // Every part whose bytes are equal in both keys compares equal, under a
  // collation and descending alike: the walk starts at the part of the
  // first byte that differs.
  const uint32_t first = FirstDifference(Key1, Key2, Length);
  if (first == Length) return 0;
  uint32_t offset = 0;
  size_t start = 0;
  for (; start < parts_.size(); ++start) {
    const uint32_t size = std::min(parts_[start].Size, Length - offset);
    if (first < offset + size) break;
    offset += size;
  }
  for (size_t k = start; k < parts_.size(); ++k) {
    const TPart& part = parts_[k];
    if (offset >= Length) return 0;
    if (part.Size == 0) continue;
    const uint32_t size = std::min(part.Size, Length - offset);
    int r;
    if (part.Text) {
      r = Sign(static_cast<int>(Key1[offset]) - static_cast<int>(Key2[offset]));
      if (r == 0)
        r = CompareTexts(locale_, Key1 + offset + 1, Key2 + offset + 1,
                         std::min(part.Size - 1, Length - offset - 1));
    } else {
      r = CompareBytes(Key1 + offset, Key2 + offset, size);
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
    offset += size;
  }
  // The record-ID suffix of a non-unique index: ascending whatever the parts.
  return offset < Length ? CompareBytes(Key1 + offset, Key2 + offset, Length - offset) : 0;
}

}  // namespace kormel
