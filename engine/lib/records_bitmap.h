// A growable set of physical record numbers. Record numbers are 1-based:
// record n is bit (n - 1) mod 32 of 32-bit word (n - 1) div 32.
//
// Invariant: every bit above NumOfBits() in the buffer is 0. Every operation
// keeps it, and counting and searching rely on it to treat words whole:
// empty and full words are taken at once, mixed words by population count
// and bit scans, so both sparse and dense sets cost time in words, not bits.
//
// Invariant: the words are taken in blocks of kBlockWords (512 records), and
// every word of a block whose bit in the summary is clear is 0 (a set bit
// only says the block may hold records). Operations visit the marked blocks
// of their operands only, so a set of a few records anywhere in a large
// table is cleared, combined, counted and searched in time of its few
// blocks, not of the table, and a dense set in long runs of whole words.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kormel {

class TSetRecordsWalk;

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  TRecordsBitmap(const TRecordsBitmap& source) { Assign(source); }
  TRecordsBitmap& operator=(const TRecordsBitmap& source) {
    if (this != &source) Assign(source);
    return *this;
  }

  uint32_t NumOfBits() const { return num_of_bits_; }
  // Resizes the set to records 1..value. Growth adds clear records; a
  // reduction clears the records dropped, so they show clear if the set grows
  // back. The buffer only grows, except that 0 releases it.
  void SetNumOfBits(uint32_t value);

  uint64_t AllocatedBits() const { return uint64_t{num_of_words_} * 32; }
  uint32_t EdgeBits() const { return num_of_bits_ % 32; }
  uint32_t NumOfWords() const { return num_of_words_; }
  uint32_t BitmapSize() const { return static_cast<uint32_t>(bitmap_.size() * 4); }
  const uint32_t* Bitmap() const { return bitmap_.data(); }

  // value must lie in 1..NumOfBits(); outside it IsBitSet answers false and
  // SetBit and ClearBit do nothing.
  bool IsBitSet(uint32_t value) const {
    if (value == 0 || value > num_of_bits_) return false;
    return (bitmap_[(value - 1) >> 5] >> ((value - 1) & 31)) & 1u;
  }
  void SetBit(uint32_t value) {
    if (value == 0 || value > num_of_bits_) return;
    const uint32_t word = (value - 1) >> 5;
    bitmap_[word] |= 1u << ((value - 1) & 31);
    Mark(word);
  }
  void ClearBit(uint32_t value) {
    if (value == 0 || value > num_of_bits_) return;
    bitmap_[(value - 1) >> 5] &= ~(1u << ((value - 1) & 31));
  }

  // The last record of the run of set records from value on (value itself
  // when it is not set or lies outside 1..NumOfBits()).
  uint32_t LastOfRun(uint32_t value) const;
  // Clears records First..Last, those outside 1..NumOfBits() passed over.
  void ClearBitRange(uint32_t First, uint32_t Last);

  // Sets the records named by Count little-endian 32-bit numbers lying
  // Stride bytes apart from First (an index leaf's entries); numbers
  // outside 1..NumOfBits() are passed over.
  void SetNumberedBits(const uint8_t* First, size_t Stride, uint32_t Count);

  uint32_t GetTotalBitsSet() const;

  // Searches forwards from record value + 1 for the numBits-th set record;
  // on success stores it in value. Value 0 starts at record 1. False (value
  // unchanged) when fewer set records follow or numBits is 0.
  bool GetNextBitsSet(uint32_t& value, uint32_t numBits) const {
    // A walk over the set mostly finds the next record among the following
    // few: that step stays inline and looks at the 33 to 64 records from
    // value + 1 on (its word and the next, one little-endian load) at once;
    // the rest goes to the full search.
    static_assert(std::endian::native == std::endian::little, "word k is the low half");
    const uint32_t word = value >> 5;
    if (numBits == 1 && value < num_of_bits_ && std::size_t{word} + 2 <= bitmap_.size()) {
      uint64_t ahead;
      std::memcpy(&ahead, bitmap_.data() + word, sizeof(ahead));
      ahead >>= value & 31;
      if (ahead != 0) {
        value += static_cast<uint32_t>(std::countr_zero(ahead)) + 1;
        return true;
      }
    }
    return SearchNextBitsSet(value, numBits);
  }
  // The mirror image, backwards from record value - 1; NumOfBits() + 1 (or
  // anything above) starts at the last record.
  bool GetPreviousBitsSet(uint32_t& value, uint32_t numBits) const;

  // Combine record by record with a source of the same size. A source of
  // another size is taken as clear beyond its own records.
  void AndBits(const TRecordsBitmap& source);
  void OrBits(const TRecordsBitmap& source);
  void XorBits(const TRecordsBitmap& source);
  void NotBits();
  void ClearBits();
  void SetBits();
  // Takes the source's size and records.
  void Assign(const TRecordsBitmap& source);
  // Exchanges size, records and buffers with other (no bit is copied).
  void Swap(TRecordsBitmap& other) noexcept {
    bitmap_.swap(other.bitmap_);
    std::swap(num_of_bits_, other.num_of_bits_);
    std::swap(num_of_words_, other.num_of_words_);
    summary_.swap(other.summary_);
  }
  // The buffer's capacity in records (at least NumOfBits()).
  uint64_t CapacityBits() const { return uint64_t{bitmap_.size()} * 32; }

 private:
  // The valid bits of the last word.
  uint32_t EdgeMask() const { return EdgeBits() == 0 ? ~0u : (1u << EdgeBits()) - 1; }
  void MaskEdge() {
    if (num_of_words_ != 0) bitmap_[num_of_words_ - 1] &= EdgeMask();
  }
  bool SearchNextBitsSet(uint32_t& value, uint32_t numBits) const;

  static constexpr uint32_t kBlockShift = 4;
  static constexpr uint32_t kBlockWords = 1u << kBlockShift;
  void Mark(uint32_t word) {
    const uint32_t block = word >> kBlockShift;
    summary_[block >> 6] |= uint64_t{1} << (block & 63);
  }
  bool Marked(uint32_t block) const { return (summary_[block >> 6] >> (block & 63)) & 1u; }
  uint32_t NumOfBlocks() const { return (num_of_words_ + kBlockWords - 1) >> kBlockShift; }
  // The first word from `from` on that is not 0, or NumOfWords(); the last
  // word up to `from` that is not 0, or UINT32_MAX.
  uint32_t NextWordSet(uint32_t from) const;
  uint32_t PreviousWordSet(uint32_t from) const;
  // Marks every block of the set's size, or none.
  void MarkAll();

  friend class TSetRecordsWalk;

  std::vector<uint32_t> bitmap_;
  // One bit per block of kBlockWords words.
  std::vector<uint64_t> summary_;
  uint32_t num_of_bits_ = 0;
  uint32_t num_of_words_ = 0;
};

// The set records of a bitmap in ascending order, one per call, the walk
// keeping its place between calls: the 64 records it stands in are held as
// a word whose answered bits are cleared, so that a step costs a bit scan,
// and a new word is looked for (empty blocks passed by the bitmap's summary)
// only once per 64 records. A search from a record number on each call
// would load, shift and test the words again every time.
//
// The bitmap must outlive the walk and keep its size while it walks.
// Records changed in words the walk has not reached are seen as they are
// when it gets there; a change inside the word it stands in is not seen
// (it holds that word's bits as they were when it took them).
class TSetRecordsWalk {
 public:
  // Starts after record After (0: at the first record).
  explicit TSetRecordsWalk(const TRecordsBitmap& Bitmap, uint32_t After = 0);

  // The next set record; False at the end, and on every call after it.
  bool Next(uint32_t& Record) {
    if (bits_ == 0 && !Refill()) return false;
    Record = base_ + static_cast<uint32_t>(std::countr_zero(bits_)) + 1;
    bits_ &= bits_ - 1;
    return true;
  }

 private:
  // Takes the next words holding a set record; False when none is left.
  bool Refill();
  // Takes the 64 records of words Word and Word + 1 (the latter when it is
  // one of the set's words).
  void Take(uint32_t Word);

  const TRecordsBitmap* bitmap_;
  // The records of the words taken not yet answered: bit i is record
  // base_ + i + 1.
  uint64_t bits_ = 0;
  uint32_t base_ = 0;
  // The first word not yet taken.
  uint32_t next_word_ = 0;
};

}  // namespace kormel
