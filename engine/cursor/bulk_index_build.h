// Building an index over existing records from its keys sorted, instead of
// inserting them one by one (bulk_index_build.cpp).
//
// TSortedKeys gathers the keys of one index with their record numbers and
// gives them back in index order; equal keys (only a unique index has them:
// elsewhere the record-ID suffix tells keys apart) come in the order they
// were added, which the callers make record-number order, the order a
// key-by-key build would have met them in. Keys added in order already are
// given back as they came, without a sort. Past its memory budget the keys
// go to sorted runs in temporary files of the run folder, merged at the end
// and removed with the object, also when the build fails. A run that could
// not be written whole is removed at once: the keys it was to take stay in
// memory, and no later merge reads any key twice. A failure of a run raises
// KORMEL_WRITEERR or KORMEL_READERR; it is the build's failure, never a
// record's.
//
// TBulkTreeWriter writes keys arriving in strictly ascending order into an
// index that holds none: leaves filled as far as their bytes allow, each
// level above built from the first keys of the pages below, every level
// chained left to right, subtree counts kept unless the index keeps no
// statistics. A root or internal page that is not the only one of its level
// holds at least half of MaximumKeys, as key-by-key insertion leaves them.
// Pages come from the free-page chain first, as every allocation does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base_file.h"
#include "engine/cursor/btree.h"
#include "engine/lib/uninitialized_allocator.h"

namespace kormel {

// Memory for the sorted keys' large arrays. Elements are left as they are
// when made (the keys are written over them at once), and an array of
// megabytes has its pages backed when it is taken: a build fills every byte
// of it, and the tens of megabytes of a million keys faulted in a page at a
// time cost more than their sort.
void* TakeKeyMemory(size_t Bytes);
void GiveKeyMemory(void* Memory, size_t Bytes) noexcept;

// The most memory TakeKeyMemory held at once since the last reset (which
// starts from what it holds then): for tests that hold a build to its
// budget.
size_t KeyMemoryPeak();
void ResetKeyMemoryPeak();

template <class T>
using TKeyAllocator = TUninitializedAllocator<T, TakeKeyMemory, GiveKeyMemory>;

class TSortedKeys {
 public:
  // 64 MB: the keys of a few million records sort in memory.
  static constexpr size_t kDefaultMemoryBudget = size_t{64} << 20;

  // RunFolder ends in a path delimiter; empty: the temporary-files folder.
  TSortedKeys(const TKeyCompare& Compare, size_t MemoryBudget = kDefaultMemoryBudget,
              std::string RunFolder = {});
  ~TSortedKeys();
  TSortedKeys(const TSortedKeys&) = delete;
  TSortedKeys& operator=(const TSortedKeys&) = delete;

  // Room for Keys keys (as far as the budget allows), taken at once.
  void Reserve(size_t Keys);
  // Compare.KeySize() bytes of Key; Finish not yet called.
  void Add(const uint8_t* Key, int32_t RecordNumber);
  size_t Count() const { return count_; }
  // The record numbers of the keys in the order they likely sort in (the
  // order an index of the same keys held). Finish takes
  // it only where it is the sorted order: every key held in memory named
  // exactly once, and each key below the one after it. Otherwise, and
  // after a spilled run, the keys are sorted as ever.
  void OfferOrder(std::vector<int32_t> RecordNumbers);
  // Runs written to temporary files so far (0 while the keys fit the budget).
  size_t RunCount() const { return runs_.size(); }
  // Every key so far came after the one before and none went to a run:
  // Finish will give them as they came, without a sort.
  bool InOrderSoFar() const { return in_order_ && runs_.empty(); }

  // Ends the gathering: the keys are read with Next from here on.
  void Finish();
  // The next key in order, valid until the next call; False after the last.
  bool Next(const uint8_t*& Key, int32_t& RecordNumber);

 private:
  struct TItem {
    // The first twelve key bytes, big-endian, while the order is the bytes'
    // (the sort puts later ones in where the first agree): sixteen-byte
    // items, so that a million of them take as little memory traffic as
    // the sort can have.
    uint64_t Prefix;
    uint32_t Prefix2;  // the four bytes after Prefix's
    uint32_t At;       // the record's place in buffer_, in records
  };
  // One sorted run in a temporary file, read a block at a time.
  struct TRun {
    std::unique_ptr<TPhysicalFile> File;
    int32_t Handle = 0;
    std::vector<uint8_t> Block;
    size_t Held = 0;  // records in Block
    size_t Pos = 0;   // the current record in Block
    bool Ended = false;
  };
  size_t RecordSize() const { return key_size_ + 4u; }
  // Orders the records of buffer_: through order_, or as added when they
  // came in order.
  void SortBuffer();
  // order_ from the offered order when that is the sorted one.
  bool TakeOfferedOrder();
  // The records in order once sorted, and the place in buffer_ of the k-th.
  size_t Sorted() const { return sorted_; }
  size_t SortedAt(size_t k) const { return as_added_ ? k : static_cast<size_t>(order_[k].At); }
  void SpillRun();
  bool FillRun(TRun& Run);
  // A new empty file in the run folder, open on Run.
  void CreateRun(TRun& Run) const;
  // Closes and deletes Run's file, if any.
  static void DropRun(TRun& Run);
  const uint8_t* RunRecord(const TRun& Run) const {
    return Run.Block.data() + Run.Pos * RecordSize();
  }
  bool RunBefore(size_t A, size_t B) const;

  const TKeyCompare& compare_;
  const size_t key_size_;
  const size_t budget_;
  const std::string run_folder_;
  std::vector<uint8_t, TKeyAllocator<uint8_t>> buffer_;  // key + record number, as added
  std::vector<TItem, TKeyAllocator<TItem>> order_;
  std::vector<TRun> runs_;
  std::vector<size_t> heap_;  // runs not yet ended, the least record on top
  size_t count_ = 0;
  // The records in buffer_, and those the last sort ordered (asked for at
  // every key: a division each would cost more than the rest of the step).
  size_t held_ = 0;
  size_t sorted_ = 0;
  size_t next_ = 0;  // in memory: the next of order_
  bool finished_ = false;
  bool merging_ = false;
  bool first_ = true;
  // Every record of buffer_ came in order (none before a smaller one).
  bool in_order_ = true;
  // OfferOrder's record numbers, until Finish or a run.
  std::vector<int32_t> offered_;
  // Since the last sort: buffer_ is in order as it stands; order_ is empty.
  bool as_added_ = false;
};

class TBulkTreeWriter {
 public:
  // Tree's host has the index selected; its root is 0.
  explicit TBulkTreeWriter(TBTree& Tree);
  // Strictly above the key before (the caller has sorted and deduplicated).
  // Keys are held in a batch and go to the leaves a batch at a time.
  void Append(const uint8_t* Key, int32_t RecordNumber);
  // Writes the levels above the leaves; answers the root page, 0 when no key
  // was appended.
  int32_t Finish();

 private:
  // An entry of a page above the leaves.
  struct TChild {
    std::vector<uint8_t> Key;
    int32_t Page = 0;
    int64_t Count = 0;
  };
  void CloseLeaf();
  // The batch onto the leaves, a new leaf to the right of each full one.
  void Drain();
  // The pages of one level above the leaves over Children; answers the level's
  // own entries for the level above it.
  std::vector<TChild> WriteLevel(const std::vector<TChild>& Children, bool& Top, int32_t& Root);

  TBTree& tree_;
  TPagePin leaf_;
  int32_t last_leaf_ = 0;
  std::vector<TChild> leaves_;
  static constexpr int32_t kBatchKeys = 256;
  const size_t key_size_;
  std::vector<uint8_t> batch_keys_;
  std::vector<int32_t> batch_numbers_;
  int32_t held_ = 0;
};

class TDataCursor;

// A record whose key a build refused: a key of a unique index that an
// earlier record holds (KORMEL_KEYVIOL, Message what the key-by-key build's
// violation says), or a key that could not be made (its error).
struct TRefusedKey {
  int32_t RecordNumber = 0;
  uint16_t Code = 0;
  std::string Message;
};

// How BuildIndexFromRecords meets the records.
struct TIndexBuildPass {
  // Records of any status but deleted (False: only those in use).
  bool AllButDeleted = true;
  // Slots (by number) whose keys go in after every other record's, so that
  // under a unique key the others win: nullptr, or one flag per slot from 0.
  const std::vector<bool>* Later = nullptr;
  // Told of the records read (Done of Total); nullptr: the cursor's own
  // progress in percent.
  std::function<void(int64_t Done, int64_t Total)> Progress;
  // Records read one at a time through the cache: for a table whose cache
  // holds all its blocks (a statement's result), which a window past the
  // cache would only copy again into memory of its own.
  bool ThroughCache = false;
  // The keys take their memory from what the table's cache budget leaves
  // (never below a sixteenth of a build's own budget): for a statement
  // whose appended rows fill that cache as the build goes. Otherwise a
  // build keeps its own budget beside the cache, as a sorter's working
  // memory: adding an index, repair and optimize read the records through
  // a window of their own and would only sort into more runs.
  bool KeysWithinCacheBudget = false;
  // The first slot read: the records before it have their keys in the
  // indexes already (a statement's appends built an interval at a time).
  int32_t FirstRecord = 1;
};

// The keys of the records into Cursor's current index, which holds none:
// read in slot order (the later ones after), sorted, and written
// bottom-up, the first record met of a unique key keeping it. An index
// that holds keys already (of the records before Pass.FirstRecord) takes
// the sorted keys one by one in their order, so that each leaf is met
// once, while it is at hand; a key of a unique index that it holds
// refuses its record as an append would. Answers the
// refused records by slot number: only a key that could not be made from
// its record, or a duplicate of a unique key, refuses a record. A failure
// of the reading, the sorting (memory, runs) or the writing passes out,
// leaving the index half built: the caller restores or rebuilds it.
// Runs go where the engine's temporary tables go.
std::vector<TRefusedKey> BuildIndexFromRecords(TDataCursor& Cursor,
                                               const TIndexBuildPass& Pass = {});

// Every index of Cursor's table (just emptied) built from the records in
// use, those flagged in Later after the others, and the full-text index's
// words added record by record. False when a record's key was refused or
// could not be made, or a step failed: the indexes are emptied again and
// the caller builds them key by key, which decides record by record what
// is lost across all indexes at once. Progress goes to Progress over all
// passes.
// OrderOf(index position), when given, answers the record numbers in the
// order the index held them before it was emptied (empty: not known), for
// TSortedKeys::OfferOrder.
bool RebuildIndexesSorted(
    TDataCursor& Cursor, const std::vector<bool>& Later,
    const std::function<void(int64_t Done, int64_t Total)>& Progress,
    const std::function<std::vector<int32_t>(uint8_t Pos)>& OrderOf = nullptr);

// The record numbers of the index at Pos of Cursor's table in the order of
// its leaves; empty when the walk fails or would give more than Most (a
// damaged chain of leaves may run in a circle). The current index is kept.
std::vector<int32_t> IndexLeafOrder(TDataCursor& Cursor, uint8_t Pos, size_t Most);

class TAppendedKeys;
struct TFirstRefusal;

// Every index of Cursor's table (a new one, whose records went in without
// keys) built from its records. The first refused key raises its own error:
// KORMEL_KEYVIOL for a duplicate of a unique key, as the key-by-key copy
// would have met it, else the error that kept the key from being made.
// OrderOf(index position), when given, answers the copy's record numbers in
// the order the source's index of that position held them (empty: not
// known); TSortedKeys::OfferOrder decides whether it spares the sort.
// Appended, when given and Whole, holds the keys of the first indexes
// gathered as the records went in: those are not read again.
void BuildIndexesOfCopy(
    TDataCursor& Cursor,
    const std::function<std::vector<int32_t>(uint8_t Pos)>& OrderOf = nullptr,
    TAppendedKeys* Appended = nullptr);

// The keys of a new table's indexes gathered from its records as they are
// appended (optimize's copy), so that BuildIndexesOfCopy need not read the
// records back for them: the indexes a first read of the records would
// gather within the memory budget; the others are gathered by a read, as
// ever. Every record must be given, in slot order from the first, with the
// bytes its slot holds (as the appender left them); a record that goes
// past it makes the gathering not Whole, and the build reads them all.
class TAppendedKeys {
 public:
  // Target: open, holding no record, its index keys deferred; Records: how
  // many are coming (a hint for the keys' memory).
  TAppendedKeys(TDataCursor& Target, size_t Records);
  ~TAppendedKeys();
  TAppendedKeys(const TAppendedKeys&) = delete;
  TAppendedKeys& operator=(const TAppendedKeys&) = delete;

  // The record Image just appended as slot Slot.
  void Add(const uint8_t* Image, int32_t Slot);
  // A record went into the table without being given: what was gathered
  // is dropped.
  void Abandon();
  bool Whole() const { return pass_ != nullptr; }

 private:
  friend void BuildIndexesOfCopy(TDataCursor&,
                                 const std::function<std::vector<int32_t>(uint8_t)>&,
                                 TAppendedKeys*);
  friend std::optional<TFirstRefusal> BuildIndexesFromAppended(TDataCursor&, TAppendedKeys&);
  struct TPass;
  std::unique_ptr<TPass> pass_;
  int32_t next_slot_ = 1;
};

// The first record, in slot order, that the sorted builds of every index of
// Cursor's table refused, and the index whose refusal the record's append
// would have raised: RecordNumber 0 when no index refused any.
struct TFirstRefusal {
  int32_t RecordNumber = 0;
  uint8_t Index = 0;
  TRefusedKey Key;
};

// Every index of Cursor's table (each holding no key) built from its records
// as Pass reads them; answers the first refusal. A failure of a build itself
// passes out, leaving the index it built half built. The current index is
// kept.
TFirstRefusal BuildIndexesFromRecords(TDataCursor& Cursor, const TIndexBuildPass& Pass);

// Every index of Cursor's table (each holding no key) written from the keys
// Appended gathered as the records went in, as BuildIndexesFromRecords
// would have built them from the records: where Appended is Whole, met
// every slot the table holds and gathered every index; answers the first
// refusal as BuildIndexesFromRecords does. Otherwise nothing is written
// (nullopt) and the build is the caller's. Appended is spent either way.
// A failure of a build itself passes out as there. The current index is
// kept.
std::optional<TFirstRefusal> BuildIndexesFromAppended(TDataCursor& Cursor, TAppendedKeys& Appended);

// The refusals Refused of the index at Pos (selected on Cursor) weighed
// against First, the first refusal so far, as the append of each record
// would have met them; FirstUnique: whether First's index is unique.
void KeepFirstRefusal(TDataCursor& Cursor, uint8_t Pos, const std::vector<TRefusedKey>& Refused,
                      TFirstRefusal& First, bool& FirstUnique);

// Raises Refusal (RecordNumber not 0) as the append of its record raises it:
// a duplicate with its index selected, any other error as it was made.
[[noreturn]] void RaiseRefusal(TDataCursor& Cursor, const TFirstRefusal& Refusal);

// The memory budget of every sorted build's keys; 0 (the start) gives
// TSortedKeys::kDefaultMemoryBudget. Tests make it small to reach the runs.
// A build whose pass keeps its keys within the cache budget
// (TIndexBuildPass::KeysWithinCacheBudget) takes less where the table's
// caches leave less of its budget (TDataTable::CacheRoomBytes), shared among
// the indexes one read gathers, but never below a sixteenth of this.
void SetIndexBuildKeyBudget(size_t Bytes);

// Builds take the key-by-key path while this is set: for tests that hold
// the two against each other.
void SetKeyByKeyIndexBuilds(bool Value);
bool KeyByKeyIndexBuilds();

}  // namespace kormel
