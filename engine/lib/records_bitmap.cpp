#include "engine/lib/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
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

// The first word from `from` on that is not 0, or end: empty words are
// passed over four at a time without counting.
inline uint32_t SkipEmptyWords(const uint32_t* words, uint32_t from, uint32_t end) {
  for (; from + 4 <= end; from += 4) {
    uint64_t low, high;
    std::memcpy(&low, words + from, sizeof(low));
    std::memcpy(&high, words + from + 2, sizeof(high));
    if ((low | high) != 0) break;
  }
  while (from < end && words[from] == 0) ++from;
  return from;
}

// Counting runs over 64 bits at a time in four independent sums, so that
// the population counts overlap instead of waiting on one total; with the
// processor's population count instruction (checked once at run time) where
// it has one.
template <class Pop>
inline uint32_t CountWords(const uint32_t* words, uint32_t n, Pop pop) {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t q[4];
    std::memcpy(q, words + i, sizeof(q));
    t0 += pop(q[0]);
    t1 += pop(q[1]);
    t2 += pop(q[2]);
    t3 += pop(q[3]);
  }
  for (; i + 2 <= n; i += 2) {
    uint64_t pair;
    std::memcpy(&pair, words + i, sizeof(pair));
    t0 += pop(pair);
  }
  if (i < n) t0 += pop(words[i]);
  return static_cast<uint32_t>(t0 + t1 + t2 + t3);
}

__attribute__((target("popcnt"))) uint32_t CountWordsPopcnt(const uint32_t* words, uint32_t n) {
  return CountWords(words, n, [](uint64_t v) { return __builtin_popcountll(v); });
}

uint32_t CountWordsPortable(const uint32_t* words, uint32_t n) {
  return CountWords(words, n, [](uint64_t v) { return std::popcount(v); });
}

// Combining runs four vectors at a time (the compiler keeps a scalar loop
// over words otherwise, as d and s may be the same buffer; each stride is
// loaded whole before it is stored, so that is harmless), then word by word
// over the rest. Vectors are 32 bytes where the processor has AVX2 (checked
// once at run time), 16 bytes otherwise.
enum class TCombine { And, Or, Xor, Not };

// By reference: a 32-byte vector passed by value would take another calling
// convention outside the AVX2 code.
template <TCombine kOp, class T>
__attribute__((always_inline)) inline void Apply(T& a, const T& b) {
  if constexpr (kOp == TCombine::And) a &= b;
  if constexpr (kOp == TCombine::Or) a |= b;
  if constexpr (kOp == TCombine::Xor) a ^= b;
  if constexpr (kOp == TCombine::Not) a = ~a;
}

using TVector16 = uint32_t __attribute__((vector_size(16)));
using TVector32 = uint32_t __attribute__((vector_size(32)));

template <TCombine kOp, class TVector>
__attribute__((always_inline)) inline void CombineWords(uint32_t* d, const uint32_t* s,
                                                       uint32_t n) {
  constexpr uint32_t kBytes = sizeof(TVector);
  constexpr uint32_t kWords = kBytes / 4;
  uint32_t i = 0;
  for (; i + 4 * kWords <= n; i += 4 * kWords) {
    TVector a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, d + i, kBytes);
    std::memcpy(&a1, d + i + kWords, kBytes);
    std::memcpy(&a2, d + i + 2 * kWords, kBytes);
    std::memcpy(&a3, d + i + 3 * kWords, kBytes);
    std::memcpy(&b0, s + i, kBytes);
    std::memcpy(&b1, s + i + kWords, kBytes);
    std::memcpy(&b2, s + i + 2 * kWords, kBytes);
    std::memcpy(&b3, s + i + 3 * kWords, kBytes);
    Apply<kOp>(a0, b0);
    Apply<kOp>(a1, b1);
    Apply<kOp>(a2, b2);
    Apply<kOp>(a3, b3);
    std::memcpy(d + i, &a0, kBytes);
    std::memcpy(d + i + kWords, &a1, kBytes);
    std::memcpy(d + i + 2 * kWords, &a2, kBytes);
    std::memcpy(d + i + 3 * kWords, &a3, kBytes);
  }
  for (; i < n; ++i) Apply<kOp>(d[i], s[i]);
}

template <TCombine kOp>
__attribute__((target("avx2"))) void CombineWordsAvx2(uint32_t* d, const uint32_t* s, uint32_t n) {
  CombineWords<kOp, TVector32>(d, s, n);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

template <TCombine kOp>
void Combine(uint32_t* d, const uint32_t* s, uint32_t n) {
  if (kHasAvx2) {
    CombineWordsAvx2<kOp>(d, s, n);
  } else {
    CombineWords<kOp, TVector16>(d, s, n);
  }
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
    lo_ = hi_ = 0;
    return;
  }
  if (num_of_words_ > bitmap_.size()) {
    bitmap_.resize(num_of_words_, 0);
  } else if (num_of_words_ < old_words) {
    std::fill(bitmap_.begin() + num_of_words_, bitmap_.begin() + old_words, 0u);
    hi_ = std::min(hi_, num_of_words_);
    if (lo_ >= hi_) lo_ = hi_ = 0;
  }
  MaskEdge();
}

void TRecordsBitmap::NarrowWindow(uint32_t from, uint32_t to) {
  from = std::max(from, lo_);
  to = std::min(to, hi_);
  if (from >= to) {
    std::fill(bitmap_.begin() + lo_, bitmap_.begin() + hi_, 0u);
    lo_ = hi_ = 0;
    return;
  }
  std::fill(bitmap_.begin() + lo_, bitmap_.begin() + from, 0u);
  std::fill(bitmap_.begin() + to, bitmap_.begin() + hi_, 0u);
  lo_ = from;
  hi_ = to;
}

void TRecordsBitmap::SetNumberedBits(const uint8_t* First, size_t Stride, uint32_t Count) {
  if (Count == 0) return;
  uint32_t* words = bitmap_.data();
  uint32_t low = UINT32_MAX;
  uint32_t high = 0;
  for (const uint8_t* p = First; Count-- != 0; p += Stride) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    if (value - 1 >= num_of_bits_) continue;  // 0 wraps round, so it is passed over too
    const uint32_t bit = value - 1;
    words[bit >> 5] |= 1u << (bit & 31);
    low = std::min(low, bit >> 5);
    high = std::max(high, bit >> 5);
  }
  if (low <= high) WidenWindow(low, high + 1);
}

uint32_t TRecordsBitmap::GetTotalBitsSet() const {
  if (lo_ >= hi_) return 0;
  return kHasPopcnt ? CountWordsPopcnt(bitmap_.data() + lo_, hi_ - lo_)
                    : CountWordsPortable(bitmap_.data() + lo_, hi_ - lo_);
}

bool TRecordsBitmap::SearchNextBitsSet(uint32_t& value, uint32_t numBits) const {
  if (numBits == 0 || value >= num_of_bits_ || value >= hi_ * 32) return false;
  uint32_t bit = value;  // 0-based index of record value + 1
  uint32_t word = bit >> 5;
  // The rest of the first word, from the start bit on.
  uint32_t w = bitmap_[word] & (~0u << (bit & 31));
  if (word < lo_) {
    word = lo_;
    w = bitmap_[word];
  }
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
    word = SkipEmptyWords(bitmap_.data(), word + 1, hi_);
    if (word >= hi_) return false;
    w = bitmap_[word];
  }
}

bool TRecordsBitmap::GetPreviousBitsSet(uint32_t& value, uint32_t numBits) const {
  if (numBits == 0 || value <= 1 || num_of_bits_ == 0 || lo_ >= hi_) return false;
  uint32_t start = std::min(value - 1, num_of_bits_);  // record to start at
  uint32_t bit = start - 1;
  int64_t word = bit >> 5;
  if (word < lo_) return false;
  uint32_t shift = 31 - (bit & 31);
  uint32_t w = bitmap_[word] & (~0u >> shift);
  if (word >= hi_) {
    word = hi_ - 1;
    w = bitmap_[word];
  }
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
    const int64_t low = lo_;
    if (--word < low) return false;
    w = bitmap_[word];
    while (w == 0) {
      if (--word < low) return false;
      w = bitmap_[word];
    }
  }
}

void TRecordsBitmap::AndBits(const TRecordsBitmap& source) {
  // Outside the source's window (and its size) the source is clear.
  const uint32_t to = std::min({source.hi_, source.num_of_words_, num_of_words_});
  NarrowWindow(source.lo_, to);
  if (lo_ < hi_) Combine<TCombine::And>(bitmap_.data() + lo_, source.bitmap_.data() + lo_, hi_ - lo_);
}

// Or and Xor change only the words of the source's window.
void TRecordsBitmap::OrBits(const TRecordsBitmap& source) {
  const uint32_t to = std::min({source.hi_, source.num_of_words_, num_of_words_});
  const uint32_t from = source.lo_;
  if (from >= to) return;
  Combine<TCombine::Or>(bitmap_.data() + from, source.bitmap_.data() + from, to - from);
  WidenWindow(from, to);
  MaskEdge();
}

void TRecordsBitmap::XorBits(const TRecordsBitmap& source) {
  const uint32_t to = std::min({source.hi_, source.num_of_words_, num_of_words_});
  const uint32_t from = source.lo_;
  if (from >= to) return;
  Combine<TCombine::Xor>(bitmap_.data() + from, source.bitmap_.data() + from, to - from);
  WidenWindow(from, to);
  MaskEdge();
}

void TRecordsBitmap::NotBits() {
  uint32_t* d = bitmap_.data();
  Combine<TCombine::Not>(d, d, num_of_words_);
  lo_ = 0;
  hi_ = num_of_words_;
  MaskEdge();
}

void TRecordsBitmap::ClearBits() {
  std::fill(bitmap_.begin() + lo_, bitmap_.begin() + hi_, 0u);
  lo_ = hi_ = 0;
}

void TRecordsBitmap::SetBits() {
  std::fill(bitmap_.begin(), bitmap_.begin() + num_of_words_, ~0u);
  lo_ = 0;
  hi_ = num_of_words_;
  MaskEdge();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& source) {
  if (this == &source) return;
  SetNumOfBits(source.num_of_bits_);
  ClearBits();
  if (source.lo_ >= source.hi_) return;
  std::copy(source.bitmap_.begin() + source.lo_, source.bitmap_.begin() + source.hi_,
            bitmap_.begin() + source.lo_);
  lo_ = source.lo_;
  hi_ = source.hi_;
}

void TRecordsBitmap::WidenWindow(uint32_t from, uint32_t to) {
  if (lo_ >= hi_) {
    lo_ = from;
    hi_ = to;
    return;
  }
  lo_ = std::min(lo_, from);
  hi_ = std::max(hi_, to);
}

}  // namespace kormel
