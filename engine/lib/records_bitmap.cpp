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


// The runs of marked blocks of one summary word, as word ranges [from, to)
// clipped to limit: Visit(from, to) for each.
template <class Visit>
inline void ForEachRun(uint64_t marks, uint32_t first_block, uint32_t block_shift, uint32_t limit,
                       Visit visit) {
  while (marks != 0) {
    const uint32_t start = static_cast<uint32_t>(std::countr_zero(marks));
    const uint64_t rest = marks >> start;
    const uint32_t length = rest == ~uint64_t{0} ? 64 - start : static_cast<uint32_t>(std::countr_one(rest));
    const uint32_t from = (first_block + start) << block_shift;
    const uint32_t to = std::min(limit, (first_block + start + length) << block_shift);
    if (from < to) visit(from, to);
    if (start + length >= 64) break;
    marks &= ~(((uint64_t{1} << length) - 1) << start);
  }
}

}  // namespace

void TRecordsBitmap::SetNumOfBits(uint32_t value) {
  if (value == num_of_bits_) return;
  const uint32_t old_words = num_of_words_;
  num_of_bits_ = value;
  num_of_words_ = static_cast<uint32_t>((uint64_t{value} + 31) / 32);
  if (value == 0) {
    std::vector<uint32_t>().swap(bitmap_);
    std::vector<uint64_t>().swap(summary_);
    return;
  }
  if (num_of_words_ > bitmap_.size()) bitmap_.resize(num_of_words_, 0);
  if (num_of_words_ < old_words) {
    std::fill(bitmap_.begin() + num_of_words_, bitmap_.begin() + old_words, 0u);
    // Blocks wholly beyond the new size lose their marks.
    const uint32_t blocks = NumOfBlocks();
    for (uint32_t b = blocks; b < summary_.size() * 64; ++b) {
      if ((b & 63) == 0 && b + 64 <= summary_.size() * 64) {
        summary_[b >> 6] = 0;
        b += 63;
        continue;
      }
      summary_[b >> 6] &= ~(uint64_t{1} << (b & 63));
    }
  }
  summary_.resize((NumOfBlocks() + 63) / 64, 0);
  MaskEdge();
}

void TRecordsBitmap::MarkAll() {
  std::fill(summary_.begin(), summary_.end(), 0);
  const uint32_t blocks = NumOfBlocks();
  for (uint32_t i = 0; i < blocks / 64; ++i) summary_[i] = ~uint64_t{0};
  if (blocks % 64 != 0) summary_[blocks / 64] = (uint64_t{1} << (blocks % 64)) - 1;
}

uint32_t TRecordsBitmap::NextWordSet(uint32_t from) const {
  while (from < num_of_words_) {
    uint32_t block = from >> kBlockShift;
    if (!Marked(block)) {
      // On to the next marked block.
      uint32_t i = block >> 6;
      uint64_t marks = summary_[i] & (~uint64_t{0} << (block & 63));
      while (marks == 0) {
        if (++i >= summary_.size()) return num_of_words_;
        marks = summary_[i];
      }
      block = i * 64 + static_cast<uint32_t>(std::countr_zero(marks));
      from = block << kBlockShift;
      if (from >= num_of_words_) return num_of_words_;
    }
    const uint32_t end = std::min(num_of_words_, (block + 1) << kBlockShift);
    for (; from < end; ++from)
      if (bitmap_[from] != 0) return from;
  }
  return num_of_words_;
}

uint32_t TRecordsBitmap::PreviousWordSet(uint32_t from) const {
  if (num_of_words_ == 0) return UINT32_MAX;
  int64_t word = std::min<int64_t>(from, num_of_words_ - 1);
  while (word >= 0) {
    uint32_t block = static_cast<uint32_t>(word) >> kBlockShift;
    if (!Marked(block)) {
      int64_t i = block >> 6;
      uint64_t marks = summary_[i] & ((block & 63) == 0 ? 0 : (~uint64_t{0} >> (64 - (block & 63))));
      while (marks == 0) {
        if (--i < 0) return UINT32_MAX;
        marks = summary_[i];
      }
      block = static_cast<uint32_t>(i) * 64 + 63 - static_cast<uint32_t>(std::countl_zero(marks));
      word = std::min<int64_t>(((int64_t{block} + 1) << kBlockShift) - 1, num_of_words_ - 1);
    }
    const int64_t begin = int64_t{block} << kBlockShift;
    for (; word >= begin; --word)
      if (bitmap_[word] != 0) return static_cast<uint32_t>(word);
  }
  return UINT32_MAX;
}

void TRecordsBitmap::SetNumberedBits(const uint8_t* First, size_t Stride, uint32_t Count) {
  uint32_t* words = bitmap_.data();
  for (const uint8_t* p = First; Count-- != 0; p += Stride) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    if (value - 1 >= num_of_bits_) continue;  // 0 wraps round, so it is passed over too
    const uint32_t bit = value - 1;
    words[bit >> 5] |= 1u << (bit & 31);
    Mark(bit >> 5);
  }
}

uint32_t TRecordsBitmap::GetTotalBitsSet() const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < summary_.size(); ++i)
    ForEachRun(summary_[i], i * 64, kBlockShift, num_of_words_, [&](uint32_t from, uint32_t to) {
      total += kHasPopcnt ? CountWordsPopcnt(bitmap_.data() + from, to - from)
                          : CountWordsPortable(bitmap_.data() + from, to - from);
    });
  return static_cast<uint32_t>(total);
}

bool TRecordsBitmap::SearchNextBitsSet(uint32_t& value, uint32_t numBits) const {
  if (numBits == 0 || value >= num_of_bits_) return false;
  const uint32_t bit = value;  // 0-based index of record value + 1
  uint32_t word = bit >> 5;
  // The rest of the first word, from the start bit on.
  uint32_t w = bitmap_[word] & (~0u << (bit & 31));
  uint32_t remaining = numBits;
  for (;;) {
    if (remaining == 1 && w != 0) {  // the common step to the next record
      value = word * 32 + static_cast<uint32_t>(std::countr_zero(w)) + 1;
      return true;
    }
    const uint32_t count = static_cast<uint32_t>(std::popcount(w));
    if (count >= remaining) {
      value = word * 32 + NthSetBit(w, remaining) + 1;
      return true;
    }
    remaining -= count;
    word = NextWordSet(word + 1);
    if (word >= num_of_words_) return false;
    w = bitmap_[word];
  }
}

bool TRecordsBitmap::GetPreviousBitsSet(uint32_t& value, uint32_t numBits) const {
  if (numBits == 0 || value <= 1 || num_of_bits_ == 0) return false;
  const uint32_t start = std::min(value - 1, num_of_bits_);  // record to start at
  const uint32_t bit = start - 1;
  uint32_t word = bit >> 5;
  uint32_t w = bitmap_[word] & (~0u >> (31 - (bit & 31)));
  uint32_t remaining = numBits;
  for (;;) {
    if (remaining == 1 && w != 0) {
      value = word * 32 + (31 - static_cast<uint32_t>(std::countl_zero(w))) + 1;
      return true;
    }
    const uint32_t count = static_cast<uint32_t>(std::popcount(w));
    if (count >= remaining) {
      value = word * 32 + NthSetBitFromTop(w, remaining) + 1;
      return true;
    }
    remaining -= count;
    if (word == 0) return false;
    word = PreviousWordSet(word - 1);
    if (word == UINT32_MAX) return false;
    w = bitmap_[word];
  }
}

void TRecordsBitmap::AndBits(const TRecordsBitmap& source) {
  // Beyond the source's size (and its marks) the source is clear.
  const uint32_t limit = std::min(source.num_of_words_, num_of_words_);
  uint32_t* d = bitmap_.data();
  for (uint32_t i = 0; i < summary_.size(); ++i) {
    const uint64_t mine = summary_[i];
    if (mine == 0) continue;
    const uint64_t theirs = i < source.summary_.size() ? source.summary_[i] : 0;
    ForEachRun(mine & ~theirs, i * 64, kBlockShift, num_of_words_,
               [&](uint32_t from, uint32_t to) { std::fill(d + from, d + to, 0u); });
    ForEachRun(mine & theirs, i * 64, kBlockShift, num_of_words_, [&](uint32_t from, uint32_t to) {
      const uint32_t mid = std::min(to, std::max(from, limit));
      if (from < mid) Combine<TCombine::And>(d + from, source.bitmap_.data() + from, mid - from);
      std::fill(d + mid, d + to, 0u);
    });
    summary_[i] = mine & theirs;
  }
}

// Or and Xor change only the words of the source's marked blocks.
void TRecordsBitmap::OrBits(const TRecordsBitmap& source) {
  const uint32_t limit = std::min(source.num_of_words_, num_of_words_);
  const size_t n = std::min(summary_.size(), source.summary_.size());
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t marks = 0;
    ForEachRun(source.summary_[i], i * 64, kBlockShift, limit, [&](uint32_t from, uint32_t to) {
      Combine<TCombine::Or>(bitmap_.data() + from, source.bitmap_.data() + from, to - from);
    });
    marks = source.summary_[i];
    summary_[i] |= marks;
  }
  // Marks beyond the set's own blocks are dropped again.
  if (!summary_.empty() && NumOfBlocks() % 64 != 0)
    summary_.back() &= (uint64_t{1} << (NumOfBlocks() % 64)) - 1;
  MaskEdge();
}

void TRecordsBitmap::XorBits(const TRecordsBitmap& source) {
  const uint32_t limit = std::min(source.num_of_words_, num_of_words_);
  const size_t n = std::min(summary_.size(), source.summary_.size());
  for (uint32_t i = 0; i < n; ++i) {
    ForEachRun(source.summary_[i], i * 64, kBlockShift, limit, [&](uint32_t from, uint32_t to) {
      Combine<TCombine::Xor>(bitmap_.data() + from, source.bitmap_.data() + from, to - from);
    });
    summary_[i] |= source.summary_[i];
  }
  if (!summary_.empty() && NumOfBlocks() % 64 != 0)
    summary_.back() &= (uint64_t{1} << (NumOfBlocks() % 64)) - 1;
  MaskEdge();
}

void TRecordsBitmap::NotBits() {
  uint32_t* d = bitmap_.data();
  Combine<TCombine::Not>(d, d, num_of_words_);
  MarkAll();
  MaskEdge();
}

uint32_t TRecordsBitmap::LastOfRun(uint32_t value) const {
  if (!IsBitSet(value)) return value;
  // 0-based bits from here; every bit above the count is clear, so a run
  // always ends inside the set's words.
  uint32_t bit = value - 1;
  for (;;) {
    const uint32_t shift = bit & 31;
    const auto ones = static_cast<uint32_t>(std::countr_one(bitmap_[bit >> 5] >> shift));
    if (ones < 32 - shift || bit + ones >= num_of_bits_) return bit + ones;
    bit += ones;
  }
}

void TRecordsBitmap::ClearBitRange(uint32_t First, uint32_t Last) {
  First = std::max(First, 1u);
  Last = std::min(Last, num_of_bits_);
  if (First > Last) return;
  const uint32_t from = First - 1;
  const uint32_t to = Last - 1;
  uint32_t* d = bitmap_.data();
  const uint32_t first_word = from >> 5;
  const uint32_t last_word = to >> 5;
  const uint32_t low = ~0u << (from & 31);
  const uint32_t high = ~0u >> (31 - (to & 31));
  if (first_word == last_word) {
    d[first_word] &= ~(low & high);
    return;
  }
  d[first_word] &= ~low;
  std::fill(d + first_word + 1, d + last_word, 0u);
  d[last_word] &= ~high;
}

void TRecordsBitmap::ClearBits() {
  uint32_t* d = bitmap_.data();
  for (uint32_t i = 0; i < summary_.size(); ++i) {
    ForEachRun(summary_[i], i * 64, kBlockShift, num_of_words_,
               [&](uint32_t from, uint32_t to) { std::fill(d + from, d + to, 0u); });
    summary_[i] = 0;
  }
}

void TRecordsBitmap::SetBits() {
  std::fill(bitmap_.begin(), bitmap_.begin() + num_of_words_, ~0u);
  MarkAll();
  MaskEdge();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& source) {
  if (this == &source) return;
  SetNumOfBits(source.num_of_bits_);
  // Only the blocks marked here and not in the source are cleared: those
  // the source marks are overwritten anyway (a join re-binds its filter
  // per outer row, and its view is copied from the filter's bitmap each
  // time, two small sets over a large table).
  uint32_t* d = bitmap_.data();
  for (uint32_t i = 0; i < summary_.size(); ++i) {
    const uint64_t theirs = i < source.summary_.size() ? source.summary_[i] : 0;
    ForEachRun(summary_[i] & ~theirs, i * 64, kBlockShift, num_of_words_,
               [&](uint32_t from, uint32_t to) { std::fill(d + from, d + to, 0u); });
    ForEachRun(theirs, i * 64, kBlockShift, num_of_words_, [&](uint32_t from, uint32_t to) {
      std::copy(source.bitmap_.data() + from, source.bitmap_.data() + to, d + from);
    });
    summary_[i] = theirs;
  }
}

// ---- TSetRecordsWalk ----

TSetRecordsWalk::TSetRecordsWalk(const TRecordsBitmap& Bitmap, uint32_t After)
    : bitmap_(&Bitmap) {
  if (After >= Bitmap.num_of_bits_) {
    next_word_ = Bitmap.num_of_words_;
    return;
  }
  Take(After >> 5);
  // Records up to After are behind the walk.
  bits_ &= ~uint64_t{0} << (After & 31);
}

void TSetRecordsWalk::Take(uint32_t Word) {
  const uint32_t* words = bitmap_->bitmap_.data();
  bits_ = words[Word];
  if (Word + 1 < bitmap_->num_of_words_) bits_ |= uint64_t{words[Word + 1]} << 32;
  base_ = Word * 32;
  next_word_ = Word + 2;
}

bool TSetRecordsWalk::Refill() {
  const uint32_t words = bitmap_->num_of_words_;
  if (next_word_ >= words) return false;
  // A dense set has records in the very next words: no search for them.
  Take(next_word_);
  if (bits_ != 0) return true;
  const uint32_t word = bitmap_->NextWordSet(next_word_);
  if (word >= words) {
    next_word_ = words;
    return false;
  }
  Take(word);
  return true;
}

}  // namespace kormel

