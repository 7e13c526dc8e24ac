// One filter of a table cursor: the physical records that satisfy it, kept
// as a records bitmap, and what it tests them with: an expression tree or a
// callback of the data-access components. The cursor owns its filters and
// ANDs the bitmaps of the active ones (and of its range) into its view.
//
// Invariants:
//  - FilterBitmap never holds a deleted slot once Update has run: index
//    paths see only keys of live records, and every path that sets bits
//    without reading (NOT, a constant true condition, the complement of a
//    range) takes the deleted slots out again.
//  - Whatever path a node takes, its bitmap is exactly the set of live
//    records for which the evaluator answers True: an index path is used
//    only where its key range gives that set, NULL records included.
//  - A callback filter has no tree and OptimizeLevel olNone.
//
// Evaluating a tree into a bitmap, Evaluate(B, node, Upper): B holds the
// candidates on entry (meaningful under an AND parent only) and the records
// satisfying the node on exit. AND evaluates its right operand only within
// what its left operand left, so the optimizer puts the cheaper side left.
// A node graded olNone is answered by reading the records (only the
// candidates under an AND parent).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/index_definition.h"
#include "engine/core/index_page.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/lib/records_bitmap.h"

namespace kormel {

class TDataCursor;
class TDataTable;

// Answers True to keep the record; called with the cursor's RecordSize.
using pFilterFunction = bool (*)(intptr_t ClientData, int32_t RecordSize,
                                 const uint8_t* RecordBuffer, int32_t RecordNum);

// The constants of a leaf condition, in order: one of a comparison, two of
// BETWEEN, the list of IN. A few are held in place: the optimizer
// describes its leaves again at every execution of a prepared statement.
class TConditionConstants {
 public:
  void push_back(const TExpToken* constant) {
    if (count_ < few_.size()) {
      few_[count_++] = constant;
      return;
    }
    if (more_.empty()) more_.assign(few_.begin(), few_.end());
    more_.push_back(constant);
    ++count_;
  }
  size_t size() const { return count_; }
  const TExpToken* operator[](size_t n) const { return data()[n]; }
  const TExpToken* const* begin() const { return data(); }
  const TExpToken* const* end() const { return data() + count_; }

 private:
  const TExpToken* const* data() const { return count_ > few_.size() ? more_.data() : few_.data(); }
  std::array<const TExpToken*, 4> few_{};
  size_t count_ = 0;
  std::vector<const TExpToken*> more_;
};

// A leaf condition an index can answer, as the optimizer recognised it:
// the column (inside UPPER or LOWER for a case-insensitive comparison), the
// operator (eoEQ .. eoLE, eoIN, eoNOTIN, eoBETWEEN, eoNOTBETWEEN) and its
// constants; a TEXTSEARCH leaf holds the search words.
struct TFilterCondition {
  TExpOperator Operator = eoNOTDEFINED;
  TExpToken* Column = nullptr;
  bool CaseInsensitive = false;
  // Characters of a prefix comparison; 0 for the whole value.
  uint16_t PartialLength = 0;
  bool TextSearch = false;
  TConditionConstants Constants;
};

// Key images of the current index, both ends included. Only the index's
// key size of each is written and read: the buffers are left uncleared, as
// clearing both cost a point look-up's range more than finding it.
struct TKeyRange {
  TKeyRange() {}  // NOLINT: leaves the buffers uncleared, see above
  TKeyBuffer Low;
  TKeyBuffer High;
};

// The records of a condition: the keys in some Include range and in no
// Exclude range. Exclude ranges lie inside the Include ranges and do not
// overlap one another, so key counts subtract.
struct TConditionRanges {
  std::vector<TKeyRange> Include;
  std::vector<TKeyRange> Exclude;
};

// Key ranges kept for reuse by the conditions of one cursor: a range holds
// two buffers of the longest key (8 KB), otherwise allocated and given
// back for every condition a filter turns into keys. A lease hands out
// empty ranges and keeps their storage when it goes, unless a lease under
// way already gave back more; a list of many ranges (a long IN list) is
// not kept, so a cursor holds a few ranges' storage at most.
class TRangesPool {
 public:
  class TLease {
   public:
    explicit TLease(TRangesPool& Pool) : pool_(Pool), ranges_(std::move(Pool.spare_)) {
      ranges_.Include.clear();
      ranges_.Exclude.clear();
    }
    ~TLease() {
      const size_t held = ranges_.Include.capacity() + ranges_.Exclude.capacity();
      const size_t kept = pool_.spare_.Include.capacity() + pool_.spare_.Exclude.capacity();
      if (held <= kMaxKept && held > kept) pool_.spare_ = std::move(ranges_);
    }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    TConditionRanges& operator*() { return ranges_; }
    TConditionRanges* operator->() { return &ranges_; }

   private:
    TRangesPool& pool_;
    TConditionRanges ranges_;
  };

 private:
  static constexpr size_t kMaxKept = 4;
  // Moved out whole by a lease (a moved-from vector is empty), so a lease
  // taken under another one starts without storage rather than sharing it.
  TConditionRanges spare_;
};

// Bitmaps of the table's size kept for reuse by the evaluations of one
// cursor: a fresh bitmap of a million records costs more to map and give
// back to the system than to fill. A lease hands one out (of the asked
// size, its bits unspecified) and takes it back when it goes.
class TBitmapPool {
 public:
  class TLease {
   public:
    TLease(TBitmapPool& Pool, std::unique_ptr<TRecordsBitmap> Bitmap)
        : pool_(&Pool), bitmap_(std::move(Bitmap)) {}
    TLease(TLease&&) = default;
    ~TLease() {
      if (bitmap_) pool_->free_.push_back(std::move(bitmap_));
    }
    TRecordsBitmap& operator*() const { return *bitmap_; }
    TRecordsBitmap* operator->() const { return bitmap_.get(); }

   private:
    TBitmapPool* pool_;
    std::unique_ptr<TRecordsBitmap> bitmap_;
  };

  TLease Acquire(uint32_t NumOfBits) {
    std::unique_ptr<TRecordsBitmap> bitmap;
    if (free_.empty()) {
      bitmap = std::make_unique<TRecordsBitmap>();
    } else {
      bitmap = std::move(free_.back());
      free_.pop_back();
    }
    bitmap->SetNumOfBits(NumOfBits);
    return TLease(*this, std::move(bitmap));
  }
  // A copy of Source in a leased bitmap.
  TLease Copy(const TRecordsBitmap& Source) {
    TLease lease = Acquire(Source.NumOfBits());
    lease->Assign(Source);
    return lease;
  }
  void Clear() { free_.clear(); }
  // A bitmap about to go hands its buffer to the pool (Bitmap is left
  // empty); one without a buffer takes a pooled one, so that the filters
  // of a cursor added and dropped in turn (a statement's each run) map no
  // new table-sized buffer.
  void Recycle(TRecordsBitmap& Bitmap) {
    if (Bitmap.CapacityBits() == 0 || free_.size() >= kMaxFree) return;
    auto kept = std::make_unique<TRecordsBitmap>();
    kept->Swap(Bitmap);
    free_.push_back(std::move(kept));
  }
  void Reuse(TRecordsBitmap& Bitmap) {
    if (Bitmap.CapacityBits() != 0 || free_.empty()) return;
    Bitmap.Swap(*free_.back());
    free_.pop_back();
  }

 private:
  static constexpr size_t kMaxFree = 8;
  std::vector<std::unique_ptr<TRecordsBitmap>> free_;
};

// Keeps a cursor's index position (the index and the place in it) across
// the index switches of the optimizer and the filters: restored when the
// keeper goes, also when an error passes.
class TIndexPositionKeeper {
 public:
  explicit TIndexPositionKeeper(TDataCursor& Cursor);
  ~TIndexPositionKeeper();
  TIndexPositionKeeper(const TIndexPositionKeeper&) = delete;
  TIndexPositionKeeper& operator=(const TIndexPositionKeeper&) = delete;

 private:
  // Keepers nest a few deep at most.
  static constexpr size_t kMaxSparePages = 4;
  TDataCursor& cursor_;
  const TDataTable* table_;
  uint8_t index_pos_;
  bool filters_;
  std::unique_ptr<TPage> page_;
};

// How a filter is added and built; {} for a filter that leaves its tree to
// the caller, stands before the filters on existing bitmaps, and is graded
// without costs.
struct TFilterOptions {
  bool FreeTokens = false;  // the filter frees its tree
  // The filter narrows the bitmaps the filters before it built.
  bool UseExisting = false;
  // The tree's keys are costed and its AND chains rewritten cheapest first.
  bool CalculateCosts = false;
  // How a filter's text compares (AddFilter prepares the text with them);
  // a tree handed in was prepared by its caller.
  bool CaseInsensitive = false;
  bool NoPartialMatch = false;
};

class TFilter {
 public:
  // A callback filter when CallbackFilterFunction is set; else the tree
  // NextToken (owned when FreeTokens) with the text it came from, graded
  // and, with CalculateCosts, costed and its AND chains rewritten cheapest
  // first. Inactive, with an empty bitmap. Graded: the level the owner's
  // GetExpressionOptimizeLevel answered for the tree without costs, the
  // tree unchanged since; without CalculateCosts it stands for that
  // grading, which is not done again.
  TFilter(TDataCursor* Owner, const std::string& Expression, TExpToken* NextToken,
          const TFilterOptions& Options, intptr_t ClientFilterData,
          pFilterFunction CallbackFilterFunction,
          std::optional<TOptimizeLevel> Graded = std::nullopt);
  explicit TFilter(TDataCursor* Owner) : TFilter(Owner, {}, nullptr, {}, 0, nullptr) {}
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor* DataCursor;
  bool FreeFilterTokens = false;
  // Empty for trees handed over and for callback filters.
  std::string FilterExpr;
  TExpToken* FilterTokens = nullptr;
  intptr_t ClientData = 0;
  pFilterFunction CallbackFunction = nullptr;
  // Records 1 to the table's record slots.
  TRecordsBitmap FilterBitmap;
  bool IsActive = false;
  // Its answers come from a callback, which no update stamp vouches for.
  bool IsCallbackFilter = false;
  TOptimizeLevel OptimizeLevel = olNone;
  // Starts from the bitmaps of the active filters before it.
  bool UseExistingBitmaps = false;
  // The optimizer reordered the tree's AND operands.
  bool Rewritten = false;

  void Activate() { IsActive = true; }
  void Deactivate() { IsActive = false; }

  // Computes FilterBitmap from the candidates the cursor put in it (the
  // range's records, UpperOperator eoAND), or from every slot
  // (eoNOTDEFINED: what it held does not matter).
  // The cursor's index position is restored, also when an error passes.
  void Update(TExpOperator UpperOperator);
  // The record's bit set, then cleared unless it passes; answers whether
  // it passed. The bitmap first grows to the table's record slots.
  bool VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer);
  void UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer);
  void DeleteRecord(int32_t RecordDeleted);
  // Every constant that carries a parameter expression takes that
  // expression's value for the outer record RecordBuffer, converted to the
  // constant's type. Pattern comparison nodes are not entered.
  void ResetFilterExpression(uint8_t* RecordBuffer, intptr_t ClientData,
                             pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);
  // Whether one live record passes (the callback, or the tree).
  bool EvaluateRecord(int32_t RecordNum, const uint8_t* RecordBuffer);

 private:
  void Evaluate(TRecordsBitmap& B, TExpToken* Node, TExpOperator Upper);
  // The index path of a leaf condition; False when it has none.
  bool EvaluateByIndex(TRecordsBitmap& B, TExpToken* Node);
};

}  // namespace kormel
