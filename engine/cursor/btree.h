// The B+-tree of one index in a table's index file: key comparison, page
// searches, descents from the root, positions by key and by number, steps
// along the leaves, range sequence numbers, the checks of table repair, and
// key insertion with splits and removal with merges.
//
// Tree invariants (kept by insertion and removal, trusted by nothing):
//  - Level 1 is the root: type 3 when it is also the only leaf, else type 0;
//    an index without keys has root page 0. Below it every page is type 1
//    (internal) or 2 (leaf), and all leaves lie on the same level, at most
//    64 levels down.
//  - A root or internal entry names a child page; its key is the first key
//    of the child's subtree and its count the keys in that subtree (no counts
//    in an index with NoKeyStatistics, whose counts read as 0).
//  - Leaf entries hold the keys in ascending order of Compare, with their
//    record numbers; all keys of an index are distinct.
//  - Each level is chained left to right (LeftNumber, RightNumber), the two
//    links of neighbours naming each other; the root's links are 0.
//  - Only root and internal pages are merged or rebalanced below half of
//    MaximumKeys; a leaf stays however few keys it keeps, and a page left
//    empty goes to the free-page chain.
//  - The sequence number of a key is 1 + the keys before it in index order.
//
// A stored tree is never trusted: a descent deeper than 64 levels, a child
// of the wrong type, an empty page, or a leaf neighbour whose back link or
// key order does not fit raises 8965, so a damaged file with a cycle ends in
// an engine error, never in a hang.
//
// Every page fetched is given back exactly once (TPagePin), also when an
// error passes. A fetch that answers that another process changed the table
// abandons the walk; the operation starts again from the root.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/core/index_definition.h"
#include "engine/core/index_page.h"
#include "engine/core/key_image.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/records_bitmap.h"

namespace kormel {

constexpr int32_t kMaxIndexLevels = 64;

// What the tree needs of the cursor that owns it.
class TSlotKeys;

class TBTreeHost {
 public:
  virtual ~TBTreeHost() = default;
  // Page PageNum of the current index from the table's cache, its use count
  // raised; False (and no page) when the table was found changed by another
  // process while a missing page was read. A page number outside the file
  // raises 8965.
  virtual bool FetchPage(int32_t PageNum, TPage*& Page) = 0;
  virtual void ReturnPage(TPage* Page) = 0;
  // The current index's root, 0 when it holds no key.
  virtual int32_t RootPageNumber() const = 0;
  virtual void SetRootPageNumber(int32_t Value) = 0;
  // The head of the free-page chain, 0 when it is empty.
  virtual int32_t FreePageHead() const = 0;
  virtual void SetFreePageHead(int32_t Value) = 0;
  // Pages in the index file (the next appended page is this + 1).
  virtual int32_t PagesUsed() const = 0;
  // The index position pages of the current index are initialized for.
  virtual int32_t CurrentIndexPos() const = 0;
  // A value that stands while no page of the index file can have changed
  // (the file's block generation); 0 when the host cannot tell, and then
  // the tree remembers no place between calls.
  virtual uint64_t PageGeneration() const { return 0; }
  // A value that stands while the current index's tree cannot have changed
  // (in this process or another) other than by changes noted through
  // NoteTreeChange; 0 when the host cannot tell, and then the tree trusts
  // no last key it remembers.
  virtual uint64_t TreeStamp() const { return 0; }
  // Called before every change the tree makes to the current index, but
  // for key insertions into an index that is not unique (whose last key the
  // tree never remembers).
  virtual void NoteTreeChange() {}
  // Raises Code (8965, 9479) naming the table.
  [[noreturn]] virtual void RaiseTreeError(uint16_t Code) const = 0;
};

// A fetched page, given back when the pin lets go of it (btree_compare.cpp).
class TPagePin {
 public:
  TPagePin() = default;
  explicit TPagePin(TBTreeHost& Host) : host_(&Host) {}
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  TPagePin(TPagePin&& Other) noexcept : host_(Other.host_), page_(Other.page_) {
    Other.page_ = nullptr;
  }
  // Inline, as the descents hand a pin from level to level: the two
  // pointers stay in registers.
  TPagePin& operator=(TPagePin&& Other) noexcept {
    if (this != &Other) {
      Reset();
      host_ = Other.host_;
      page_ = Other.page_;
      Other.page_ = nullptr;
    }
    return *this;
  }
  ~TPagePin() { Reset(); }

  // Fetches PageNum (giving back what the pin held first).
  bool Fetch(int32_t PageNum);
  void Reset() {
    if (page_ != nullptr) GiveBack();
  }
  // Hands the page over to a caller that gives it back itself.
  TPage* Release() {
    TPage* page = page_;
    page_ = nullptr;
    return page;
  }
  TPage* get() const { return page_; }
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  void GiveBack();

  TBTreeHost* host_ = nullptr;
  TPage* page_ = nullptr;
};

// The order of two key images of one index (btree_compare.cpp).
class TKeyCompare {
 public:
  // An ordinary index from its resolved key fields; String parts collate
  // under LocaleID unless it is 0.
  void Setup(const TKeyLayout& Layout);
  // The full-text index (68-byte keys): field bytes, the word under
  // LocaleID, the record-ID bytes.
  void SetupTextIndex(uint32_t LocaleID);
  // Parts by hand: each part's bytes, whether it is a String part, whether
  // it is descending (for tests and tools that have no field definitions).
  struct TPart {
    uint32_t Size = 0;
    bool Text = false;
    bool Descending = false;
  };
  void SetupParts(const std::vector<TPart>& Parts, uint16_t KeySize, uint32_t LocaleID);

  uint16_t KeySize() const { return key_size_; }
  // -1, 0 or 1 over the first Length bytes (a shorter Length compares the
  // leading key fields only; the full-text index ignores it).
  int Compare(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const {
    // Most indexes order by bytes: that comparison is made here, where the
    // searches of a page can inline it.
    if (bytewise_ && !text_index_)
      return CompareKeyBytes(Key1, Key2, Length < key_size_ ? Length : key_size_);
    return CompareOrdered(Key1, Key2, Length);
  }
  int Compare(const uint8_t* Key1, const uint8_t* Key2) const {
    return Compare(Key1, Key2, key_size_);
  }

  // Whether every comparison is the order of the key bytes (over the
  // first Length of them): no collated String part, no descending part.
  bool PlainByteOrder() const { return bytewise_ && !text_index_; }

  // -1, 0 or 1: the order of N bytes as unsigned bytes, as memcmp orders
  // them, eight at a time. The last word of a key not a multiple of eight
  // long overlaps the one before: its bytes already found equal decide
  // nothing.
  static int CompareKeyBytes(const uint8_t* A, const uint8_t* B, uint32_t N) {
    if (N >= 8) {
      const uint32_t last = N - 8;
      for (uint32_t at = 0;; at += 8) {
        if (at > last) at = last;
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, A + at, 8);
        std::memcpy(&b, B + at, 8);
        if (a != b) {
          a = __builtin_bswap64(a);
          b = __builtin_bswap64(b);
          return a < b ? -1 : 1;
        }
        if (at == last) return 0;
      }
    }
    if (N >= 4) {
      // Two four-byte halves, the second overlapping the first.
      const uint64_t a = (uint64_t{LoadBE32(A)} << 32) | LoadBE32(A + N - 4);
      const uint64_t b = (uint64_t{LoadBE32(B)} << 32) | LoadBE32(B + N - 4);
      return a == b ? 0 : a < b ? -1 : 1;
    }
    for (; N > 0; ++A, ++B, --N)
      if (*A != *B) return *A < *B ? -1 : 1;
    return 0;
  }

 private:
  static uint32_t LoadBE32(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, 4);
    return __builtin_bswap32(v);
  }
  int CompareOrdered(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const;
  int CompareParts(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) const;
  int CompareTextKeys(const uint8_t* Key1, const uint8_t* Key2) const;

  std::vector<TPart> parts_;
  uint16_t key_size_ = 0;
  uint32_t locale_ = 0;
  bool text_index_ = false;
  // No locale String part and no descending part: plain byte order.
  bool bytewise_ = true;
};

// What a walk keeps to: the range and the filter of the cursor's view.
struct TTreeView {
  bool RangeInEffect = false;
  const uint8_t* BeginKey = nullptr;  // KeySize bytes each, while RangeInEffect
  const uint8_t* EndKey = nullptr;
  // The records of the view while filters are in effect, else nullptr.
  const TRecordsBitmap* Filter = nullptr;
  int32_t BeginSequenceNumber = 1;
};

// A place in the index: a private copy of a leaf (the cursor's CurrentPage),
// the entry in it and the key's sequence number.
struct TTreePlace {
  TPage* Page = nullptr;
  int32_t Pos = 0;
  int32_t Seq = 0;
};

class TBTree {
 public:
  TBTree(TBTreeHost& Host, const TKeyCompare& Compare) : host_(Host), compare_(&Compare) {}
  void SetCompare(const TKeyCompare& Compare) { compare_ = &Compare; }
  const TKeyCompare& Compare() const { return *compare_; }
  uint16_t KeySize() const { return compare_->KeySize(); }
  TTreeView View;

  // ---- Page access (btree_search.cpp) ----
  bool FetchPage(int32_t PageNum, TPagePin& Page);
  // False with Restart False: no root (no keys); False with Restart True: the
  // table changed. A root of another type than 0 or 3, or empty: 8965.
  bool GetRootPage(TPagePin& Page, bool& Restart);

  // ---- Page searches (btree_search.cpp; entries from 1; empty page: 8965) ----
  bool SearchPage(const TPage& Page, const uint8_t* Key, uint32_t Length, int32_t& Pos) const;
  bool SearchPageCounting(const TPage& Page, const uint8_t* Key, bool Nearest, int32_t& Pos,
                          int32_t& Seq) const;
  bool SearchPageInRange(const TPage& Page, const uint8_t* Key, bool Nearest, int32_t& Pos,
                         int32_t& Seq, const uint8_t* EndKey) const;
  bool SearchPageByNumber(const TPage& Page, int32_t Target, int32_t& Pos, int32_t& Seq) const;
  void FirstPageEntry(const TPage& Page, int32_t& Seq, int32_t& Pos) const;
  void LastPageEntry(const TPage& Page, int32_t& Seq, int32_t& Pos) const;
  void SearchPageLow(const TPage& Page, const uint8_t* Key, int32_t& Pos) const;
  void SearchPageHigh(const TPage& Page, const uint8_t* Key, int32_t& Pos) const;
  void SearchPageForInsert(const TPage& Page, const uint8_t* Key, int32_t& Pos) const;
  void SearchPageForDelete(const TPage& Page, const uint8_t* Key, int32_t& Pos) const;

  // ---- Positions (btree_search.cpp) ----
  enum class TFind {
    Found,       // on the key
    Nearest,     // on the nearest key of the view (IsEOF says past the end)
    NotFound,    // nothing moved
    BelowRange,  // the key lies before the range: the owner moves to its first record
    AboveRange,  // after the range: to its last record
    Nothing,     // no key of the view: the owner sets itself to nothing
  };
  // Steps 4 to 6 of a search by key in the view (range and filter).
  TFind FindKey(const uint8_t* Key, bool Nearest, TTreePlace& Place, bool& IsEOF);
  // An equal key over KeySize bytes (unique) or without the record-ID suffix;
  // Seq is left as it was. False: nothing moved.
  TFind FindExactKey(const uint8_t* Key, TTreePlace& Place);
  // On an existing key, with its sequence number; Restart on a table change.
  bool FindKeyPosition(const uint8_t* Key, TTreePlace& Place, bool& Restart);
  // Steps 4 and 5 of positioning on view position N (the first and last
  // records of the view bracket N already). Sets IsEOF when it had to step
  // back; False when no key of the view is left.
  bool SeekKeyNumber(int32_t N, TTreePlace& Place, bool& IsEOF);
  // The first (last) key of the view; False when it holds none.
  bool MoveToFirstKey(TTreePlace& Place);
  bool MoveToLastKey(TTreePlace& Place);

  // ---- Steps (btree_steps.cpp; Page is a private copy) ----
  // A Restart answer leaves Page holding a copy that the owner must find
  // again from the root.
  bool NextLeafPage(TPage& Page, bool& Restart, int32_t& Pos);
  bool PriorLeafPage(TPage& Page, bool& Restart, int32_t& Pos);
  bool StepNextKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepPriorKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepNextKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepPriorKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepNextKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepPriorKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepNextKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                  int32_t& Pos);
  bool StepPriorKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                   int32_t& Pos);
  // The step that matches View.
  bool StepNext(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepPrior(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);

  // ---- Range (btree_steps.cpp) ----
  // The sequence numbers of the first and last keys within [BeginKey,
  // EndKey]; both 0 when the range lies between two keys, begins above its
  // end or the index is empty.
  void ComputeRangeSequenceNumbers(const uint8_t* BeginKey, const uint8_t* EndKey,
                                   int32_t& BeginSequenceNumber, int32_t& EndSequenceNumber);

  // ---- Checks and counts (btree_check.cpp) ----
  bool SearchIndexKey(const uint8_t* Key);
  bool KeyExists(const uint8_t* Key) { return SearchIndexKey(Key); }
  bool KeyExistsForRecord(const uint8_t* Key, int32_t RecordNumber);
  // True only when the tree, walked once from the root in key order, holds
  // exactly the keys of Keys, each with its own slot, in pages a descent
  // reads as they stand (page types, first keys equal to their parent
  // entries, keys rising strictly through every page and across the
  // leaves): then KeyExistsForRecord holds for each of them. False says
  // nothing of any one key; a page that cannot be read gives false.
  bool HoldsExactly(const TSlotKeys& Keys);
  // RecordSlots: the record slots of the data file (record numbers 1 to it).
  bool VerifyIndexPage(int32_t PageNum, const uint8_t* ParentKey, int64_t ExpectedCount,
                       int32_t RecordSlots);
  void SetBitsForKeyRange(TPage& Page, TRecordsBitmap& Bitmap, bool& Restart, int32_t& Pos,
                          const uint8_t* EndKey);
  // Every record whose key lies in [LowestKey, HighestKey] into Bitmap.
  // The leaves are walked pinned in the cache, not copied. The walk starts
  // from the leaf the last one ended on when LowestKey lies in it or in its
  // right neighbour and no page changed since (a join asks for the ranges
  // of its outer rows mostly in key order); otherwise from the root.
  void GetRangeBitmap(const uint8_t* LowestKey, const uint8_t* HighestKey,
                      TRecordsBitmap& Bitmap);
  int32_t CountConsecutiveRecords(const TPage& Page, int32_t Max, int32_t Pos,
                                  bool Forward) const;

  // ---- The leaves in key order (btree_leaf_walk.cpp) ----
  // The record numbers of every leaf entry in key order, a batch at a time,
  // each leaf read where it lies in the cache: for a pass over the whole
  // index that needs no position per key (the view's range and filter are
  // not applied). The chain is trusted no more than a step trusts it: a
  // neighbour of another type, empty, not linking back or whose keys do not
  // rise raises 8965, so a loop in the file ends. A table changed by another
  // process between leaves is found again from the root after the last key
  // given.
  class TLeafNumbers {
   public:
    explicit TLeafNumbers(TBTree& Tree) : tree_(Tree), leaf_(Tree.host_) {}
    // Appends the next numbers, at most Most; False when none was left.
    bool Next(std::vector<int32_t>& Numbers, size_t Most);

   private:
    // The leaf holding the first key after last_key_ (the first key of all
    // before any was given); False when there is none.
    bool Start();
    TBTree& tree_;
    TPagePin leaf_;
    int32_t pos_ = 1;
    bool started_ = false;
    bool ended_ = false;
    std::vector<uint8_t> last_key_;
  };

  // ---- Level stacks (btree_insert.cpp) ----
  uint8_t CurIndexLevel = 1;
  std::array<int32_t, kMaxIndexLevels + 1> IndexKeyCounters{};  // [1..64]
  std::array<int32_t, kMaxIndexLevels + 1> ParentPages{};       // [1..64]
  // The stacks are written only through these two, so that a clear zeroes
  // just the levels reached since the one before (a clear per key of every
  // insertion and removal).
  int32_t& LevelKeyCounter() {
    counters_depth_ = std::max(counters_depth_, CurIndexLevel);
    return IndexKeyCounters[CurIndexLevel];
  }
  int32_t& LevelParentPage() {
    parents_depth_ = std::max(parents_depth_, CurIndexLevel);
    return ParentPages[CurIndexLevel];
  }
  void ClearLevelKeyCounters() {
    std::fill_n(IndexKeyCounters.begin(), counters_depth_ + 1, 0);
    counters_depth_ = 0;
  }
  void ClearLevelParentPages() {
    std::fill_n(ParentPages.begin(), parents_depth_ + 1, 0);
    parents_depth_ = 0;
  }
  void LevelDown();
  void LevelUp() {
    if (CurIndexLevel > 1) --CurIndexLevel;
  }

  // ---- Insertion (btree_insert.cpp; under the table's write lock) ----
  void AddIndexKey(const uint8_t* Key, int32_t RecordNumber) { InsertIndexKey(Key, RecordNumber); }
  void InsertIndexKey(const uint8_t* Key, int32_t RecordNumber);
  // Steps of InsertIndexKey.
  void InsertIntoPage(TPage& Page, const uint8_t* Key, int32_t LowerCount, int32_t Value);
  void SplitIndexPage(TPage& Page, TPage& NewPage);
  void UpdateParentKey(TPage& Page, const uint8_t* Key);
  void AllocatePage(TPagePin& Page);
  // 8965 when OldKey is not in the index.
  void ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);

  // ---- Removal (btree_delete.cpp; under the table's write lock) ----
  // Removes Key, which must be in the index (8965 when the leaf entry the
  // descent reaches is not Key).
  void DeleteIndexKey(const uint8_t* Key);
  // 8965 when Key is not in the index.
  void RemoveIndexKey(const uint8_t* Key);
  // Steps of DeleteIndexKey.
  void DeleteFromPage(TPage& Page);
  void ShiftFromLeftPage(TPage& Page, TPage& Left);
  void ShiftFromRightPage(TPage& Page, TPage& Right);
  void MergeIntoLeftPage(TPage& Page, TPage& Left);
  void MergeIntoRightPage(TPage& Page, TPage& Right);
  void ReleasePage(TPage& Page);

 private:
  // One walk from the root: what it answered.
  enum class TDescent { Leaf, NoRoot, Restart };
  // The page search of one walk: chooses Pos in a page, adds to Seq, and
  // answers what the walk answers at the leaf. It refers to the caller's
  // callable, which outlives the walk, so a search costs no allocation.
  class TPageSearch {
   public:
    template <class F>
      requires(!std::is_same_v<std::decay_t<F>, TPageSearch>)
    TPageSearch(F&& Search)  // NOLINT: made from lambdas at every walk
        : search_(&Search), call_([](const void* s, const TPage& Page, int32_t& Pos,
                                     int32_t& Seq) {
            return (*static_cast<const std::remove_reference_t<F>*>(s))(Page, Pos, Seq);
          }) {}
    bool operator()(const TPage& Page, int32_t& Pos, int32_t& Seq) const {
      return call_(search_, Page, Pos, Seq);
    }

   private:
    const void* search_;
    bool (*call_)(const void*, const TPage&, int32_t&, int32_t&);
  };
  // One walk from the root to a leaf: the leaf pinned, the entry chosen in
  // it, its sequence number and the search's answer there.
  struct TWalk {
    explicit TWalk(TBTreeHost& Host) : Leaf(Host) {}
    TPagePin Leaf;
    int32_t Pos = 1;
    int32_t Seq = 1;
    bool Answer = false;
  };
  // Descends with Search at every level.
  TDescent Descend(const TPageSearch& Search, TWalk& Walk);
  // Descends again until a walk meets no change; False when there is no root.
  bool DescendUnchanged(const TPageSearch& Search, TWalk& Walk);
  // The first (Last False) or last key of the view.
  bool MoveToEndKey(bool Last, TTreePlace& Place);
  static int32_t AddCount(int32_t Seq, int64_t Count) {
    return static_cast<int32_t>(static_cast<int64_t>(Seq) + Count);
  }
  // The child named by entry Pos of Parent, checked to be a page of the level
  // below.
  bool FetchChild(const TPage& Parent, int32_t Pos, int32_t Level, TPagePin& Child);
  void TakePlace(const TPage& Leaf, int32_t Pos, int32_t Seq, TTreePlace& Place) const;
  bool InView(const TPage& Page, int32_t Pos) const;
  bool InRangeForward(const TPage& Page, int32_t Pos) const;
  bool InRangeBackward(const TPage& Page, int32_t Pos) const;
  bool PassesFilter(const TPage& Page, int32_t Pos) const;
  // A leaf neighbour that does not fit its page: a stale copy (Restart) or a
  // damaged file (8965).
  bool MoveToNeighbour(TPage& Page, int32_t Neighbour, bool Forward, bool& Restart, int32_t& Pos);
  // Pins the right neighbour of a pinned leaf instead; False at the last
  // leaf, or with Restart when the table changed.
  bool NextPinnedLeaf(TPagePin& Leaf, bool& Restart);
  // The records of a leaf's entries from Pos up to EndKey into Bitmap;
  // True when every entry from Pos on was taken (the range goes on).
  bool SetLeafBits(const TPage& Page, int32_t Pos, const uint8_t* EndKey,
                   TRecordsBitmap& Bitmap) const;
  int Cmp(const uint8_t* A, const uint8_t* B) const { return compare_->Compare(A, B); }
  // 8965.
  [[noreturn]] void Corrupt() const;
  void CheckNotEmpty(const TPage& Page) const {
    if (Page.NumberOfKeys() == 0) Corrupt();
  }
  // The page a link read from the file names. The cache takes the number
  // just past the pages for an append and would grow the file: a read
  // refuses it as damage, as it refuses any number further on.
  bool FetchLinked(TPagePin& Pin, int32_t PageNum) {
    if (PageNum > host_.PagesUsed()) Corrupt();
    return Pin.Fetch(PageNum);
  }
  // Moves Count entries of From starting at entry First to To after entry
  // After, keeping their numbers and counts; both pages' compression is
  // recomputed.
  static void MoveEntries(TPage& From, int32_t First, int32_t Count, TPage& To, int32_t After);
  // An emptied page below a parent leaves its level's chain and the parent.
  void RemoveEmptyChild(TPage& Page);
  // A root or internal page below half of MaximumKeys: merged with or fed by
  // a sibling under the same parent.
  void RebalanceInternal(TPage& Page);

  // The leaf holding the first key not below Key, found from the leaf the
  // last range walk ended on; False when that place cannot answer (or a
  // fetch reported a change) and the root must.
  bool StartFromLastLeaf(const uint8_t* Key, TPagePin& Leaf, int32_t& Pos);

  // Where the last insertion into each index went, level by level from the
  // root. Keys that arrive in order (record IDs, dates, running numbers)
  // land beside the key inserted before them: while they do, each page is
  // tried at the remembered entry with two comparisons before it is
  // searched. Only a guess, checked against the pages the descent reaches
  // from the root, so a stale one costs two comparisons and nothing else.
  static constexpr int32_t kHintLevels = 16;
  struct TInsertHint {
    std::array<int32_t, kHintLevels + 1> Pos{};  // [1..kHintLevels]
    bool Live = false;
  };
  // Pos at Level when the hint says where Key goes in Page; else False.
  bool HintedInsertPos(const TPage& Page, const uint8_t* Key, const TInsertHint& Hint,
                       int32_t Level, int32_t& Pos) const;
  TInsertHint& InsertHint();

  // The last key of a unique index where the last insertion into it put
  // it: at the end of the last leaf. It stands while the host's TreeStamp is
  // the one taken then (every change of the tree, by any cursor or process,
  // gives another) and the root is the same page; a key above it is then in
  // no page of the index, and the unique check of keys that only grow (record
  // IDs, running numbers) answers without a descent.
  struct TLastKey {
    uint64_t Stamp = 0;  // 0: nothing known
    int32_t Root = 0;
    std::vector<uint8_t> Key;
  };
  TLastKey& LastKey();
  bool KeyAboveLastKey(const uint8_t* Key);
  // After an insertion from Root that took the last entry of every page and
  // placed Key in Leaf: Key is the last key unless the leaf split.
  void RememberLastKey(const TPage& Leaf, const uint8_t* Key, int32_t Root);

  TBTreeHost& host_;
  const TKeyCompare* compare_;
  // The deepest level of each level stack that may hold a value other than
  // 0 (every level before the first clear).
  uint8_t counters_depth_ = kMaxIndexLevels;
  uint8_t parents_depth_ = kMaxIndexLevels;
  std::array<TInsertHint, kIndexSlotCount + 1> hints_{};
  std::array<TLastKey, kIndexSlotCount + 1> last_keys_{};
  // Where the last range walk ended: a leaf of the index at last_leaf_pos_,
  // while the page generation is still last_leaf_generation_.
  int32_t last_leaf_ = 0;
  int32_t last_leaf_pos_ = -1;
  uint64_t last_leaf_generation_ = 0;
};

// ---- Look-ahead of key insertions (btree_prefetch.cpp) ----
//
// Where the insertions of keys about to come will go, walked through the
// cached pages of the index file as they stand and read only: no page is
// fetched, pinned, made recent or counted, so that what the cache holds,
// replaces and writes stays exactly what it would be without the walk. The
// pages above the leaves, few and warm, are read as a walk meets them; of
// a leaf, the index line that finds it and its buffer object are asked of
// memory, one step for all keys before the next, so that the misses of
// many keys overlap instead of following one another. The lines of a
// leaf's entries are asked for apart, shortly before its key goes in:
// asked for all keys at once, they would wait for one another. A page not
// cached, or one that does not look like a page of the walk (type, key
// count, key size, bytes held), ends that key's walk.
struct TInsertAhead {
  const TKeyCompare* Compare = nullptr;
  const uint8_t* Key = nullptr;  // Compare->KeySize() bytes, read by the walk only
  int32_t Root = 0;              // the index's root page, 0 for none
  // The level of the index's leaves as the last walk found it (0: not
  // known, and the walk reads its way down to a leaf). Shared by the keys
  // of one index; cleared when the page met at that level is no leaf (the
  // tree grew).
  int32_t* LeafLevel = nullptr;
  // Out: the leaf the key goes to, 0 when the walk stopped.
  int32_t Leaf = 0;
};
void PrefetchInsertPaths(const TBufferedFile& Pages, TInsertAhead* Items, size_t Count);
// Every line of the entries of Item's leaf, found again in the cache (the
// pages may have changed since the walk, or left the cache).
void PrefetchLeafEntries(const TBufferedFile& Pages, TInsertAhead& Item);

}  // namespace kormel
