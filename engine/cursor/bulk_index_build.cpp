// Sorted keys and the bottom-up writing of an index from them.
//
// The sort works on small items (twelve leading key bytes and the record's
// place) rather than on the records, which lie in the order the keys
// arrived: where the index orders by bytes, the items are sorted a byte of
// their prefix at a time, and the records are read only where twelve bytes
// do not tell keys apart. Equal items fall back on the place, so equal
// keys keep the order they were added in; across runs, a run written earlier
// holds records added earlier, and the merge prefers it among equal keys.
#include "engine/cursor/bulk_index_build.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <new>

#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/os_layer.h"

namespace kormel {

namespace {

// Records read from a run at a time.
constexpr size_t kRunBlockRecords = 4096;
// How far ahead of the sorted read its records are asked of memory.
constexpr size_t kAheadRecords = 32;

// Tells apart the runs of every build of the process.
std::atomic<uint64_t> run_counter{0};

uint64_t KeyPrefix(const uint8_t* Key, size_t KeySize, size_t From) {
  uint8_t bytes[8] = {};
  if (KeySize > From) std::memcpy(bytes, Key + From, std::min<size_t>(KeySize - From, 8));
  uint64_t value;
  std::memcpy(&value, bytes, 8);
  return __builtin_bswap64(value);
}

// A run's failure names the run's file, where the caller would otherwise
// see an empty name.
[[noreturn]] void RaiseRunError(uint16_t Code, const std::string& FileName) {
  TErrorContext context;
  context.TableName = FileName;
  RaiseEngineError(Code, context);
}

}  // namespace

TSortedKeys::TSortedKeys(const TKeyCompare& Compare, size_t MemoryBudget, std::string RunFolder)
    : compare_(Compare),
      key_size_(Compare.KeySize()),
      budget_(std::max<size_t>(MemoryBudget, 1)),
      run_folder_(RunFolder.empty() ? GetTempDirectoryPath() : std::move(RunFolder)) {}

TSortedKeys::~TSortedKeys() {
  for (TRun& run : runs_) DropRun(run);
}

void TSortedKeys::DropRun(TRun& Run) {
  if (Run.File == nullptr) return;
  if (Run.Handle > 0) Run.File->Close(Run.Handle);
  Run.Handle = 0;
  Run.File->Delete();
  Run.File.reset();
}

void TSortedKeys::CreateRun(TRun& Run) const {
  // A name no file holds; one taken since it was checked (another
  // process's, a planted link) fails the create rather than being emptied.
  std::string name;
  std::string tried;
  for (int tries = 0; tries < 64 && name.empty(); ++tries) {
    name = run_folder_ + "_keys" + std::to_string(CurrentProcessID()) + "_" +
           std::to_string(run_counter.fetch_add(1) + 1) + ".srt";
    if (OSFileExists(name)) {
      tried = std::move(name);
      name.clear();
    }
  }
  if (name.empty()) RaiseRunError(KORMEL_WRITEERR, tried);
  Run.File = std::make_unique<TPhysicalFile>(name);
  Run.File->Temporary = true;
  Run.File->Exclusive = true;
  const int32_t handle = Run.File->CreateFresh();
  if (handle <= 0) {
    Run.File.reset();
    RaiseRunError(KORMEL_WRITEERR, name);
  }
  Run.Handle = handle;
}

void TSortedKeys::Reserve(size_t Keys) {
  const size_t most = budget_ / (RecordSize() + sizeof(TItem)) + 1;
  buffer_.reserve(std::min(Keys, most) * RecordSize());
}

void TSortedKeys::Add(const uint8_t* Key, int32_t RecordNumber) {
  const size_t size = RecordSize();
  // What the records and their items take in memory.
  const size_t held = held_;
  if (held >= 2 && (held + 1) * (size + sizeof(TItem)) > budget_)
    SpillRun();
  const size_t at = buffer_.size();
  // One look back while the keys still come in order: such keys need no
  // sort (an index in the records' own order, as their IDs).
  if (in_order_ && at != 0 && compare_.Compare(buffer_.data() + at - size, Key) > 0)
    in_order_ = false;
  buffer_.resize(at + size);
  std::memcpy(buffer_.data() + at, Key, key_size_);
  PutLE32(buffer_.data() + at + key_size_, RecordNumber);
  ++held_;
  ++count_;
}

namespace {
// Arrays from this size on have their pages backed when they are taken.
constexpr size_t kBackedKeyMemory = size_t{1} << 20;
constexpr uintptr_t kPageBytes = 4096;
}  // namespace

namespace {
std::atomic<size_t> key_memory_held{0};
std::atomic<size_t> key_memory_peak{0};
}  // namespace

size_t KeyMemoryPeak() { return key_memory_peak.load(); }
void ResetKeyMemoryPeak() { key_memory_peak.store(key_memory_held.load()); }

void* TakeKeyMemory(size_t Bytes) {
  void* memory = ::operator new(Bytes);
  const size_t held = key_memory_held.fetch_add(Bytes) + Bytes;
  size_t peak = key_memory_peak.load();
  while (held > peak && !key_memory_peak.compare_exchange_weak(peak, held)) {
  }
  if (Bytes >= kBackedKeyMemory) {
    // Memory the heap has had before is backed already and costs nothing
    // here; fresh pages are backed in one call instead of a fault each. A
    // system that refuses leaves them to the faults.
    const auto at = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (at + kPageBytes - 1) & ~(kPageBytes - 1);
    const uintptr_t end = (at + Bytes) & ~(kPageBytes - 1);
#ifdef MADV_POPULATE_WRITE
    // Older kernels refuse the advice; the pages are then backed as touched.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)first;
    (void)end;
#endif
  }
  return memory;
}

void GiveKeyMemory(void* Memory, size_t Bytes) noexcept {
  key_memory_held.fetch_sub(Bytes);
  ::operator delete(Memory);
}

namespace {

// Buckets up to this size are sorted by comparison.
constexpr size_t kRadixSmallBucket = 32;

// Sorts sort items into the order of their records' key bytes, the place
// breaking ties, a byte at a time from the most significant, in place:
// items are swapped into their byte's bucket. The swaps do not keep the
// order of equal bytes, and need not: that order is total (the place
// breaks every tie), so each bucket's own sort by it - by comparison once
// small, by the place once the whole key agrees - gives exactly the order
// a comparison sort would. Items whose twelve prefix bytes all agree have
// the next twelve key bytes taken into their prefixes (nobody reads the
// prefixes after the sort), so that a long shared beginning is passed
// through twelve bytes at a time rather than compared key by key. A byte
// every item shares costs one counting pass and no swaps: text keys share
// their leading bytes and their padding.
template <class TItem>
class TPrefixSort {
 public:
  TPrefixSort(const uint8_t* Records, size_t RecordSize, size_t KeySize)
      : records_(Records), record_size_(RecordSize), key_size_(KeySize) {}

  // Items agree on their key bytes before From + Byte and hold the
  // kPrefixBytes from From in their prefixes.
  void Sort(TItem* Items, size_t Count, size_t From, size_t Byte = 0) const {
    for (;;) {
      const size_t bytes = std::min<size_t>(key_size_ - From, kPrefixBytes);
      while (Count > kRadixSmallBucket && Byte < bytes) {
        size_t counts[256] = {};
        for (size_t k = 0; k < Count; ++k) ++counts[PrefixByte(Items[k], Byte)];
        if (counts[PrefixByte(Items[0], Byte)] == Count) {
          ++Byte;
          continue;
        }
        Distribute(Items, counts, Byte);
        size_t start = 0;
        for (unsigned b = 0; b < 256; ++b) {
          if (counts[b] > 1) Sort(Items + start, counts[b], From, Byte + 1);
          start += counts[b];
        }
        return;
      }
      if (Count <= kRadixSmallBucket) {
        Insertion(Items, Count, From);
        return;
      }
      // The prefixes agree: the next key bytes decide, or, past the key's
      // end, the place.
      From += kPrefixBytes;
      if (From >= key_size_) {
        std::sort(Items, Items + Count,
                  [](const TItem& A, const TItem& B) { return A.At < B.At; });
        return;
      }
      for (size_t k = 0; k < Count; ++k) {
        const uint8_t* key = records_ + static_cast<size_t>(Items[k].At) * record_size_;
        Items[k].Prefix = KeyPrefix(key, key_size_, From);
        Items[k].Prefix2 = static_cast<uint32_t>(KeyPrefix(key, key_size_, From + 8) >> 32);
      }
      Byte = 0;
    }
  }

 private:
  static constexpr size_t kPrefixBytes = 12;

  // Byte Byte (0 the most significant) of an item's prefix bytes.
  static unsigned PrefixByte(const TItem& Item, size_t Byte) {
    if (Byte < 8) return static_cast<unsigned>(Item.Prefix >> (56 - 8 * Byte)) & 0xFFu;
    return static_cast<unsigned>(Item.Prefix2 >> (24 - 8 * (Byte - 8))) & 0xFFu;
  }

  // Each item taken from a bucket not its own goes to the next free place
  // of its own, and the one found there is carried on in its stead.
  static void Distribute(TItem* Items, const size_t (&Counts)[256], size_t Byte) {
    size_t heads[256];
    size_t ends[256];
    size_t at = 0;
    for (unsigned b = 0; b < 256; ++b) {
      heads[b] = at;
      at += Counts[b];
      ends[b] = at;
    }
    for (unsigned b = 0; b < 256; ++b) {
      while (heads[b] < ends[b]) {
        TItem carried = Items[heads[b]];
        unsigned to = PrefixByte(carried, Byte);
        while (to != b) {
          std::swap(carried, Items[heads[to]++]);
          to = PrefixByte(carried, Byte);
        }
        Items[heads[b]++] = carried;
      }
    }
  }

  // Few items, mostly told apart by their prefixes alone.
  void Insertion(TItem* Items, size_t Count, size_t From) const {
    for (size_t k = 1; k < Count; ++k) {
      TItem item = Items[k];
      size_t to = k;
      for (; to > 0 && Before(item, Items[to - 1], From); --to) Items[to] = Items[to - 1];
      Items[to] = item;
    }
  }

  // A and B agree on their key bytes before From.
  bool Before(const TItem& A, const TItem& B, size_t From) const {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    if (A.Prefix2 != B.Prefix2) return A.Prefix2 < B.Prefix2;
    if (From + kPrefixBytes < key_size_) {
      const int c = TKeyCompare::CompareKeyBytes(
          records_ + static_cast<size_t>(A.At) * record_size_ + From + kPrefixBytes,
          records_ + static_cast<size_t>(B.At) * record_size_ + From + kPrefixBytes,
          static_cast<uint32_t>(key_size_ - From - kPrefixBytes));
      if (c != 0) return c < 0;
    }
    return A.At < B.At;
  }

  const uint8_t* records_;
  size_t record_size_;
  size_t key_size_;
};

}  // namespace

void TSortedKeys::OfferOrder(std::vector<int32_t> RecordNumbers) {
  offered_ = std::move(RecordNumbers);
}

bool TSortedKeys::TakeOfferedOrder() {
  const size_t size = RecordSize();
  const size_t n = held_;
  std::vector<int32_t> offered = std::move(offered_);
  offered_.clear();
  if (offered.size() != n || n == 0) return false;
  // Where each record number's key lies in buffer_; a number named twice,
  // by the keys or by the offer, makes the offer no order of these keys.
  // Keys gathered from consecutive slots (a build over records without a
  // gap, as a copy's are) lie at their number less the first one: then no
  // map of places is needed, only a mark per key taken, small enough to
  // stay in the processor's cache while the offer jumps about buffer_.
  constexpr uint32_t kNone = UINT32_MAX;
  const int32_t first = GetLE32(buffer_.data() + key_size_);
  bool dense = first >= 0;
  int32_t highest = 0;
  for (size_t k = 0; k < n; ++k) {
    const int32_t number = GetLE32(buffer_.data() + k * size + key_size_);
    if (number < 0) return false;
    highest = std::max(highest, number);
    dense = dense && int64_t{number} == int64_t{first} + static_cast<int64_t>(k);
  }
  std::vector<uint32_t> at;
  std::vector<uint64_t> taken;
  if (dense) {
    taken.assign((n + 63) / 64, 0);
  } else {
    at.assign(static_cast<size_t>(highest) + 1, kNone);
    for (size_t k = 0; k < n; ++k) {
      uint32_t& place = at[static_cast<size_t>(GetLE32(buffer_.data() + k * size + key_size_))];
      if (place != kNone) return false;
      place = static_cast<uint32_t>(k);
    }
  }
  // The place of Number's key not taken yet; kNone otherwise.
  auto place_of = [&](int32_t Number) -> uint32_t {
    if (Number < 0 || Number > highest) return kNone;
    if (!dense) return at[static_cast<size_t>(Number)];
    if (Number < first) return kNone;
    const auto place = static_cast<uint32_t>(Number - first);
    return (taken[place >> 6] >> (place & 63)) & 1 ? kNone : place;
  };
  order_.reserve(n);
  const uint8_t* previous = nullptr;
  // The offered order is the keys' sorted one, which jumps about buffer_
  // (and at): each step's misses are asked for ahead, the place of a key
  // two spans on and the key of the one a span on (whose place has come
  // in by then), so that they overlap rather than follow one another.
  const size_t count = offered.size();
  for (size_t k = 0; k < count; ++k) {
    if (!dense && k + 2 * kAheadRecords < count) {
      const int32_t later = offered[k + 2 * kAheadRecords];
      if (later >= 0 && later <= highest) __builtin_prefetch(&at[static_cast<size_t>(later)]);
    }
    if (k + kAheadRecords < count) {
      if (const uint32_t soon = place_of(offered[k + kAheadRecords]); soon != kNone) {
        const uint8_t* ahead = buffer_.data() + size_t{soon} * size;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + size - 1);
      }
    }
    const int32_t number = offered[k];
    const uint32_t place = place_of(number);
    if (place == kNone) return false;
    const uint8_t* key = buffer_.data() + size_t{place} * size;
    // Strictly ascending keys have one order only, whatever the ties of a
    // sort would have done.
    if (previous != nullptr && compare_.Compare(previous, key) >= 0) return false;
    order_.push_back({0, 0, place});
    if (dense)
      taken[place >> 6] |= uint64_t{1} << (place & 63);
    else
      at[static_cast<size_t>(number)] = kNone;
    previous = key;
  }
  return true;
}

void TSortedKeys::SortBuffer() {
  const size_t size = RecordSize();
  const size_t n = held_;
  order_.clear();
  // Nothing is given in order until the sort is whole.
  sorted_ = 0;
  as_added_ = in_order_;
  if (as_added_) {
    sorted_ = n;
    return;
  }
  if (!offered_.empty()) {
    if (TakeOfferedOrder()) {
      sorted_ = order_.size();
      return;
    }
    order_.clear();
  }
  order_.reserve(n);
  const bool bytes = compare_.PlainByteOrder();
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* key = buffer_.data() + k * size;
    order_.push_back({bytes ? KeyPrefix(key, key_size_, 0) : 0,
                      bytes ? static_cast<uint32_t>(KeyPrefix(key, key_size_, 8) >> 32) : 0,
                      static_cast<uint32_t>(k)});
  }
  const uint8_t* base = buffer_.data();
  const size_t key_size = key_size_;
  if (bytes) {
    TPrefixSort<TItem>(base, size, key_size).Sort(order_.data(), order_.size(), 0);
  } else {
    std::sort(order_.begin(), order_.end(), [&](const TItem& A, const TItem& B) {
      const int c = compare_.Compare(base + A.At * size, base + B.At * size);
      if (c != 0) return c < 0;
      return A.At < B.At;
    });
  }
  sorted_ = order_.size();
}

void TSortedKeys::SpillRun() {
  // A run holds some of the keys only: no offer names just them.
  offered_.clear();
  SortBuffer();
  TRun run;
  // A run not written whole goes at once: its keys stay in buffer_.
  TScopeGuard drop([&] { DropRun(run); });
  CreateRun(run);
  const size_t size = RecordSize();
  std::vector<uint8_t> block;
  block.reserve(kRunBlockRecords * size);
  const size_t sorted = Sorted();
  for (size_t k = 0; k < sorted; ++k) {
    const uint8_t* record = buffer_.data() + SortedAt(k) * size;
    block.insert(block.end(), record, record + size);
    if (block.size() >= kRunBlockRecords * size || k + 1 == sorted) {
      const auto bytes = static_cast<int32_t>(block.size());
      if (run.File->Write(run.Handle, block.data(), bytes) != bytes)
        RaiseRunError(KORMEL_WRITEERR, run.File->FileName());
      block.clear();
    }
  }
  // Read back through the same handle: nothing needs to reach the disk.
  if (run.File->Seek(run.Handle, 0, kFromBeginning) != 0)
    RaiseRunError(KORMEL_WRITEERR, run.File->FileName());
  drop.Dismiss();
  runs_.push_back(std::move(run));
  buffer_.clear();
  order_.clear();
  held_ = 0;
  sorted_ = 0;
  in_order_ = true;
  as_added_ = false;
}

bool TSortedKeys::FillRun(TRun& Run) {
  const size_t size = RecordSize();
  Run.Block.resize(kRunBlockRecords * size);
  const int32_t got =
      Run.File->Read(Run.Handle, Run.Block.data(), static_cast<int32_t>(Run.Block.size()));
  if (got < 0 || static_cast<size_t>(got) % size != 0)
    RaiseRunError(KORMEL_READERR, Run.File->FileName());
  Run.Held = static_cast<size_t>(got) / size;
  Run.Pos = 0;
  Run.Ended = Run.Held == 0;
  return !Run.Ended;
}

bool TSortedKeys::RunBefore(size_t A, size_t B) const {
  const int c = compare_.Compare(RunRecord(runs_[A]), RunRecord(runs_[B]));
  if (c != 0) return c < 0;
  return A < B;
}

void TSortedKeys::Finish() {
  if (finished_) return;
  finished_ = true;
  if (runs_.empty()) {
    SortBuffer();
    return;
  }
  if (!buffer_.empty()) SpillRun();
  decltype(buffer_)().swap(buffer_);
  decltype(order_)().swap(order_);
  held_ = 0;
  sorted_ = 0;
  merging_ = true;
  for (size_t k = 0; k < runs_.size(); ++k)
    if (FillRun(runs_[k])) heap_.push_back(k);
  // std heaps keep the greatest on top: the order is turned round.
  auto after = [this](size_t A, size_t B) { return RunBefore(B, A); };
  std::make_heap(heap_.begin(), heap_.end(), after);
}

bool TSortedKeys::Next(const uint8_t*& Key, int32_t& RecordNumber) {
  const size_t size = RecordSize();
  if (!merging_) {
    const size_t sorted = Sorted();
    if (next_ >= sorted) return false;
    // The records lie in the order they came: the next few are asked for
    // ahead, so that their misses overlap; a record may end in the line
    // after the one it begins in.
    if (next_ + kAheadRecords < sorted) {
      const uint8_t* ahead = buffer_.data() + SortedAt(next_ + kAheadRecords) * size;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + size - 1);
    }
    const uint8_t* record = buffer_.data() + SortedAt(next_++) * size;
    Key = record;
    RecordNumber = GetLE32(record + key_size_);
    return true;
  }
  auto after = [this](size_t A, size_t B) { return RunBefore(B, A); };
  // The run that gave the last key steps on only now: the key stayed valid
  // until this call.
  if (!first_ && !heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    TRun& run = runs_[heap_.back()];
    if (++run.Pos < run.Held || FillRun(run))
      std::push_heap(heap_.begin(), heap_.end(), after);
    else
      heap_.pop_back();
  }
  first_ = false;
  if (heap_.empty()) return false;
  const uint8_t* record = RunRecord(runs_[heap_.front()]);
  Key = record;
  RecordNumber = GetLE32(record + key_size_);
  return true;
}

// ---- Writing ----

void TBulkTreeWriter::CloseLeaf() {
  TChild child;
  child.Key.assign(leaf_->GetKey(1), leaf_->GetKey(1) + tree_.KeySize());
  child.Page = leaf_->Number;
  child.Count = leaf_->NumberOfKeys();
  leaves_.push_back(std::move(child));
}

TBulkTreeWriter::TBulkTreeWriter(TBTree& Tree)
    : tree_(Tree),
      key_size_(Tree.KeySize()),
      batch_keys_(key_size_ * kBatchKeys),
      batch_numbers_(kBatchKeys) {}

void TBulkTreeWriter::Append(const uint8_t* Key, int32_t RecordNumber) {
  if (held_ == kBatchKeys) Drain();
  std::memcpy(batch_keys_.data() + static_cast<size_t>(held_) * key_size_, Key, key_size_);
  batch_numbers_[static_cast<size_t>(held_)] = RecordNumber;
  ++held_;
}

void TBulkTreeWriter::Drain() {
  int32_t done = 0;
  while (done < held_) {
    if (!leaf_) {
      tree_.AllocatePage(leaf_);
      leaf_->SetPageType(ptLeaf);
    }
    done += leaf_->AppendKeys(batch_keys_.data() + static_cast<size_t>(done) * key_size_,
                              key_size_, batch_numbers_.data() + done, held_ - done);
    if (done == held_) break;
    // The next key goes to a new leaf to the right of this full one; a key
    // that fits no page refuses the build.
    if (leaf_->NumberOfKeys() == 0) RaiseEngineError(KORMEL_INVALIDKEY);
    TPagePin next;
    tree_.AllocatePage(next);
    next->SetPageType(ptLeaf);
    leaf_->SetRightNumber(next->Number);
    next->SetLeftNumber(leaf_->Number);
    CloseLeaf();
    leaf_ = std::move(next);
  }
  held_ = 0;
}

std::vector<TBulkTreeWriter::TChild> TBulkTreeWriter::WriteLevel(
    const std::vector<TChild>& Children, bool& Top, int32_t& Root) {
  std::vector<TChild> level;
  TPagePin page;
  TPagePin previous;
  size_t pages = 0;
  size_t done = 0;
  size_t page_index = 0;
  size_t in_page = 0;  // entries the current page takes
  while (done < Children.size()) {
    tree_.AllocatePage(page);
    page->SetPageType(ptInternal);
    if (pages == 0) {
      // Evenly over as few pages as hold them: every page of a level of
      // more than one then holds more than half of MaximumKeys.
      const size_t most = static_cast<size_t>(std::max(page->MaximumKeys(), 2));
      pages = (Children.size() + most - 1) / most;
      if (pages == 1) page->SetPageType(ptRoot);
    }
    in_page = Children.size() / pages + (page_index < Children.size() % pages ? 1 : 0);
    if (previous) {
      previous->SetRightNumber(page->Number);
      page->SetLeftNumber(previous->Number);
    }
    int64_t total = 0;
    for (size_t k = 0; k < in_page; ++k) {
      const TChild& child = Children[done + k];
      int32_t at = page->NumberOfKeys();
      page->InsertKey(child.Key.data(), at);
      page->SetRecordNumber(at, child.Page);
      page->SetLowerKeyCount(at, static_cast<int32_t>(child.Count));
      total += child.Count;
    }
    if (page->PageDataOverflowed()) RaiseEngineError(KORMEL_INVALIDKEY);
    TChild entry;
    entry.Key = Children[done].Key;
    entry.Page = page->Number;
    entry.Count = total;
    level.push_back(std::move(entry));
    done += in_page;
    ++page_index;
    previous = std::move(page);
  }
  Top = pages == 1;
  if (Top) Root = level.front().Page;
  return level;
}

int32_t TBulkTreeWriter::Finish() {
  Drain();
  if (!leaf_) return 0;
  if (leaves_.empty()) {
    leaf_->SetPageType(ptRootLeaf);
    const int32_t root = leaf_->Number;
    leaf_.Reset();
    return root;
  }
  CloseLeaf();
  leaf_.Reset();
  std::vector<TChild> level = std::move(leaves_);
  bool top = false;
  int32_t root = 0;
  for (int32_t depth = 1; !top; ++depth) {
    if (depth >= kMaxIndexLevels) RaiseEngineError(KORMEL_TABLEFULL);
    level = WriteLevel(level, top, root);
  }
  return root;
}

}  // namespace kormel
