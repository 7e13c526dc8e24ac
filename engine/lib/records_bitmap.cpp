#include "engine/lib/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kormel {

namespace {

// Position (0-based) of the k-th (1-based) set bit of word w; w holds at
// least k set bits.
inline uint32_t NthSetBit(uint32_t w, uint32_t k) {
  while (--k != 0) w &= w - 1;
  return static_cast<uint32_t>(std::countr_zero(w));
}

// Position of the k-th set bit counted from the top of w.
inline uint32_t NthSetBitFromTop(uint32_t w, uint32_t k) {
  for (;;) {
    uint32_t top = 31 - static_cast<uint32_t>(std::countl_zero(w));
    if (--k == 0) return top;
    w &= ~(1u << top);
  }
}

// Counting runs over 64 bits at a time; with the processor's population
// count instruction (checked once at run time) where it has one.
template <class Pop>
inline uint32_t CountWords(const uint32_t* words, uint32_t n, Pop pop) {
  uint64_t total = 0;
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    uint64_t pair;
    std::memcpy(&pair, words + i, sizeof(pair));
    total += pop(pair);
  }
  if (i < n) total += pop(words[i]);
  return static_cast<uint32_t>(total);
}

__attribute__((target("popcnt"))) uint32_t CountWordsPopcnt(const uint32_t* words, uint32_t n) {
  return CountWords(words, n, [](uint64_t v) { return __builtin_popcountll(v); });
}

uint32_t CountWordsPortable(const uint32_t* words, uint32_t n) {
  return CountWords(words, n, [](uint64_t v) { return std::popcount(v); });
}

const bool kHasPopcnt = __builtin_cpu_supports("popcnt");

}  // namespace

void TRecordsBitmap::SetNumOfBits(uint32_t value) {
  if (value == num_of_bits_) return;
  uint32_t old_words = num_of_words_;
  num_of_bits_ = value;
  num_of_words_ = static_cast<uint32_t>((uint64_t{value} + 31) / 32);
  if (value == 0) {
    std::vector<uint32_t>().swap(bitmap_);
    return;
  }
  if (num_of_words_ > bitmap_.size()) {
    bitmap_.resize(num_of_words_, 0);
  } else if (num_of_words_ < old_words) {
    std::fill(bitmap_.begin() + num_of_words_, bitmap_.begin() + old_words, 0u);
  }
  MaskEdge();
}

uint32_t TRecordsBitmap::GetTotalBitsSet() const {
  return kHasPopcnt ? CountWordsPopcnt(bitmap_.data(), num_of_words_)
                    : CountWordsPortable(bitmap_.data(), num_of_words_);
}

bool TRecordsBitmap::GetNextBitsSet(uint32_t& value, uint32_t numBits) const {
  if (numBits == 0 || value >= num_of_bits_) return false;
  uint32_t bit = value;  // 0-based index of record value + 1
  uint32_t word = bit >> 5;
  // The rest of the first word, from the start bit on.
  uint32_t w = bitmap_[word] & (~0u << (bit & 31));
  uint32_t remaining = numBits;
  for (;;) {
    if (remaining == 1 && w != 0) {  // the common step to the next record
      value = word * 32 + static_cast<uint32_t>(std::countr_zero(w)) + 1;
      return true;
    }
    uint32_t count = w == 0 ? 0 : static_cast<uint32_t>(std::popcount(w));
    if (count >= remaining) {
      value = word * 32 + NthSetBit(w, remaining) + 1;
      return true;
    }
    remaining -= count;
    if (++word >= num_of_words_) return false;
    w = bitmap_[word];
    // Empty words are passed over without counting.
    while (w == 0) {
      if (++word >= num_of_words_) return false;
      w = bitmap_[word];
    }
  }
}

bool TRecordsBitmap::GetPreviousBitsSet(uint32_t& value, uint32_t numBits) const {
  if (numBits == 0 || value <= 1 || num_of_bits_ == 0) return false;
  uint32_t start = std::min(value - 1, num_of_bits_);  // record to start at
  uint32_t bit = start - 1;
  int64_t word = bit >> 5;
  uint32_t shift = 31 - (bit & 31);
  uint32_t w = bitmap_[word] & (~0u >> shift);
  uint32_t remaining = numBits;
  for (;;) {
    if (remaining == 1 && w != 0) {
      value = static_cast<uint32_t>(word) * 32 + (31 - static_cast<uint32_t>(std::countl_zero(w))) + 1;
      return true;
    }
    uint32_t count = w == 0 ? 0 : static_cast<uint32_t>(std::popcount(w));
    if (count >= remaining) {
      value = static_cast<uint32_t>(word) * 32 + NthSetBitFromTop(w, remaining) + 1;
      return true;
    }
    remaining -= count;
    if (--word < 0) return false;
    w = bitmap_[word];
    while (w == 0) {
      if (--word < 0) return false;
      w = bitmap_[word];
    }
  }
}

void TRecordsBitmap::AndBits(const TRecordsBitmap& source) {
  uint32_t common = std::min(num_of_words_, source.num_of_words_);
  uint32_t* d = bitmap_.data();
  const uint32_t* s = source.bitmap_.data();
  for (uint32_t i = 0; i < common; ++i) d[i] &= s[i];
  std::fill(d + common, d + num_of_words_, 0u);
}

void TRecordsBitmap::OrBits(const TRecordsBitmap& source) {
  uint32_t common = std::min(num_of_words_, source.num_of_words_);
  uint32_t* d = bitmap_.data();
  const uint32_t* s = source.bitmap_.data();
  for (uint32_t i = 0; i < common; ++i) d[i] |= s[i];
  MaskEdge();
}

void TRecordsBitmap::XorBits(const TRecordsBitmap& source) {
  uint32_t common = std::min(num_of_words_, source.num_of_words_);
  uint32_t* d = bitmap_.data();
  const uint32_t* s = source.bitmap_.data();
  for (uint32_t i = 0; i < common; ++i) d[i] ^= s[i];
  MaskEdge();
}

void TRecordsBitmap::NotBits() {
  uint32_t* d = bitmap_.data();
  for (uint32_t i = 0; i < num_of_words_; ++i) d[i] = ~d[i];
  MaskEdge();
}

void TRecordsBitmap::ClearBits() { std::fill(bitmap_.begin(), bitmap_.begin() + num_of_words_, 0u); }

void TRecordsBitmap::SetBits() {
  std::fill(bitmap_.begin(), bitmap_.begin() + num_of_words_, ~0u);
  MaskEdge();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& source) {
  if (this == &source) return;
  SetNumOfBits(source.num_of_bits_);
  std::copy(source.bitmap_.begin(), source.bitmap_.begin() + num_of_words_, bitmap_.begin());
}

}  // namespace kormel
