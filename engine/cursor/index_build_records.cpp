// The sorted build of one index over a table's records.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

std::atomic<bool> key_by_key_builds{false};
std::atomic<size_t> key_budget{0};

// The least memory a build's keys take, whatever the table's caches leave,
// as a part of a build's budget (4 MB of the default 64): within less, the
// keys of a million records would sort into dozens of runs, and each key's
// way through their merge would cost the build more than the memory saved
// is worth.
constexpr size_t kLeastKeyMemoryShare = 16;

// Runs go where the engine's temporary tables go: beside the table when the
// engine says so (never for an in-memory table), else in the session's
// private folder.
std::string RunFolder(TDataCursor& Cursor) {
  TDataDirectory* directory = Cursor.DataDirectory();
  std::string folder;
  const TDataEngine* engine = GetDataEngine();
  if (directory != nullptr && !directory->InMemory() && engine != nullptr &&
      engine->TempTablesInDataDirectory)
    folder = directory->Directory;
  else if (Cursor.DataSession() != nullptr)
    folder = Cursor.DataSession()->PrivateDirectory();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The records of a pass from the first slot to the last, many at a time
// past the cache (a cached record, changed or not, gives its own bytes):
// a build reads every record once, and a block placed in the cache would
// only push out pages of the index being written.
class TRecordWindow {
 public:
  // ThroughCache: no window, every record fetched through the cache.
  TRecordWindow(TDataCursor& Cursor, bool ThroughCache)
      : cursor_(Cursor),
        through_cache_(ThroughCache),
        file_(Cursor.DataTable()->DataFile()),
        block_(static_cast<size_t>(std::max(file_.IOBlockSize(), 1))),
        size_(std::max<size_t>(Cursor.RecordSize(), 1)),
        // No more room than the table's slots: a small table (a statement's
        // result) would otherwise take a whole window per index.
        capacity_(static_cast<int32_t>(std::clamp<size_t>(
            kWindowBytes / block_, 1,
            static_cast<size_t>(std::max(Cursor.PhysicalRecordsUsed(), 1))))),
        bytes_(ThroughCache ? nullptr
                            : std::make_unique_for_overwrite<uint8_t[]>(
                                  static_cast<size_t>(capacity_) * block_)),
        record_(size_) {}

  // Record N's bytes, the cursor's record size long (zero past the stored
  // block), valid until the next call; N rises by one from the first asked.
  const uint8_t* Record(int32_t N) {
    if (through_cache_) return ThroughCache(N);
    if (N < first_ || N >= first_ + count_) Fill(N);
    const uint8_t* from = count_ > 0 ? bytes_.get() + static_cast<size_t>(N - first_) * block_
                                     : nullptr;
    if (from == nullptr) return ThroughCache(N);
    if (size_ <= block_) return from;
    std::memcpy(record_.data(), from, block_);
    std::memset(record_.data() + block_, 0, size_ - block_);
    return record_.data();
  }

 private:
  static constexpr size_t kWindowBytes = size_t{1} << 20;

  void Fill(int32_t N) {
    first_ = N;
    count_ = 0;
    bool restart = true;
    bool from_cache = false;
    while (restart)
      count_ = file_.ReadRecordsPastCache(&cursor_, N, capacity_, bytes_.get(), restart,
                                          from_cache);
    count_ = std::max(count_, 0);
  }
  // A record the window could not give: through the cache, as a fetch.
  const uint8_t* ThroughCache(int32_t N) {
    TRecord* record = nullptr;
    while (!cursor_.FetchRecord(N, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { cursor_.ReturnRecord(record); });
    const size_t bytes = std::min(size_, static_cast<size_t>(record->Size()));
    std::memcpy(record_.data(), record->Buffer(), bytes);
    std::memset(record_.data() + bytes, 0, size_ - bytes);
    return record_.data();
  }

  TDataCursor& cursor_;
  const bool through_cache_;
  TDataFile& file_;
  const size_t block_;
  const size_t size_;
  const int32_t capacity_;
  // Only the blocks a fill gave are read: no need to zero them first.
  std::unique_ptr<uint8_t[]> bytes_;
  std::vector<uint8_t> record_;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

}  // namespace

void SetIndexBuildKeyBudget(size_t Bytes) { key_budget.store(Bytes); }

void SetKeyByKeyIndexBuilds(bool Value) { key_by_key_builds.store(Value); }
bool KeyByKeyIndexBuilds() { return key_by_key_builds.load(); }

namespace {

// One index of a gathering pass: how its keys are made, the keys so far,
// and the records whose key could not be made.
class TIndexGather {
 public:
  TIndexGather(TDataCursor& Cursor, uint8_t Pos) : pos_(Pos) {
    if (Cursor.IndexPos() != Pos) Cursor.SelectIndexPosition(Pos);
    layout_valid_ = TCursorInternals::CopyIndexKeys(Cursor, layout_, compare_);
  }
  TIndexGather(const TIndexGather&) = delete;
  TIndexGather& operator=(const TIndexGather&) = delete;

  uint8_t Pos() const { return pos_; }
  size_t KeySize() const { return compare_.KeySize(); }
  void Start(size_t Budget, const std::string& RunFolder, size_t Reserve) {
    keys_ = std::make_unique<TSortedKeys>(compare_, Budget, RunFolder);
    keys_->Reserve(Reserve);
  }
  // Record N's key, or its refusal when the key cannot be made: only the
  // record's own fault refuses it; a failure of the gathering (memory, a
  // run) is the build's and passes out, or every record after it would be
  // taken for a bad one.
  void Add(const uint8_t* Image, int32_t N, uint8_t* Key) {
    bool made = true;
    try {
      std::memset(Key, 0, KeySize());
      if (layout_valid_) BuildRecordKey(layout_, Image, Key);
    } catch (const EKORMELEngineError& error) {
      refused_.push_back({N, error.ErrorCode, error.what()});
      made = false;
    }
    if (made) keys_->Add(Key, N);
  }
  // The record numbers in the order their keys likely sort in (after the
  // gathering): see TSortedKeys::OfferOrder.
  void OfferOrder(std::vector<int32_t> RecordNumbers) {
    if (keys_) keys_->OfferOrder(std::move(RecordNumbers));
  }
  // Whether the keys will be given back as they came, sorted already.
  bool KeysInOrder() const { return keys_ && keys_->InOrderSoFar(); }
  // The keys into the index (selected on Cursor): answers the refused
  // records by slot number.
  std::vector<TRefusedKey> Write(TDataCursor& Cursor);

 private:
  const uint8_t pos_;
  TKeyLayout layout_;
  TKeyCompare compare_;
  bool layout_valid_ = false;
  std::unique_ptr<TSortedKeys> keys_;
  std::vector<TRefusedKey> refused_;
};

std::vector<TRefusedKey> TIndexGather::Write(TDataCursor& Cursor) {
  std::vector<TRefusedKey> refused = std::move(refused_);
  TSortedKeys& keys = *keys_;
  keys.Finish();
  TBTree& tree = Cursor.Tree();
  const bool unique = Cursor.KeyUnique();
  const uint16_t key_size = tree.KeySize();
  const size_t gathered = refused.size();
  // An index holding keys takes the new ones by insertion; the bottom-up
  // writer only builds an index from nothing.
  const bool held = Cursor.DataTable()->GetRootPageNumber(pos_) != 0;
  std::optional<TBulkTreeWriter> writer;
  if (!held) writer.emplace(tree);
  TKeyBuffer previous{};
  bool any = false;
  const uint8_t* at = nullptr;
  int32_t n = 0;
  while (keys.Next(at, n)) {
    // Equal keys of a unique index come in record-number order: the first
    // went in, as it would have key by key; the others are refused, as is
    // one the index held before.
    if (unique && ((any && tree.Compare().Compare(previous.data(), at) == 0) ||
                   (held && Cursor.KeyExists(at)))) {
      TRefusedKey lost{n, KORMEL_KEYVIOL, {}};
      try {
        TCursorInternals::RaiseKeyViolation(Cursor);
      } catch (const EKORMELEngineError& error) {
        lost.Message = error.what();
      }
      refused.push_back(std::move(lost));
      continue;
    }
    if (writer)
      writer->Append(at, n);
    else
      Cursor.AddIndexKey(at, n);
    std::copy_n(at, key_size, previous.data());
    any = true;
  }
  if (writer) Cursor.SetRootPageNumber(writer->Finish());
  keys_.reset();
  if (gathered != refused.size()) {
    auto by_record = [](const TRefusedKey& A, const TRefusedKey& B) {
      return A.RecordNumber < B.RecordNumber;
    };
    std::sort(refused.begin() + static_cast<std::ptrdiff_t>(gathered), refused.end(), by_record);
    std::inplace_merge(refused.begin(), refused.begin() + static_cast<std::ptrdiff_t>(gathered),
                       refused.end(), by_record);
  }
  return refused;
}

// The memory a key takes in a sorted build: the key with its record
// number, and its sort item.
size_t KeyMemoryBytes(const TIndexGather& Index) { return Index.KeySize() + 4 + 16; }

// The most each index of a gathering may hold of its keys in memory before
// it sorts them into runs. Each at most a build's budget; within the cache
// budget (a statement's appended rows), together no more
// than the table's cache budget leaves beside what its caches hold, shared
// out as the indexes' keys need it: the keys are the table's work as its
// blocks are, and a build that took its memory past the budget made the
// process's peak that much higher than the budget said. A table holding
// its blocks in memory (a statement's result) has no budget to share.
std::vector<size_t> GatheringBudgets(TDataCursor& Cursor,
                                     const std::vector<std::unique_ptr<TIndexGather>>& Indexes,
                                     bool WithinCacheBudget) {
  const size_t setting = key_budget.load();
  const size_t each_most = setting != 0 ? setting : TSortedKeys::kDefaultMemoryBudget;
  std::vector<size_t> budgets(Indexes.size(), each_most);
  if (!WithinCacheBudget) return budgets;
  const int64_t room = Cursor.DataTable()->CacheRoomBytes();
  if (room < 0) return budgets;
  // What one record's keys take in all the indexes together.
  size_t per_record = 0;
  for (const auto& index : Indexes) per_record += KeyMemoryBytes(*index);
  for (size_t k = 0; k < Indexes.size(); ++k) {
    const uint64_t share = static_cast<uint64_t>(room) * KeyMemoryBytes(*Indexes[k]) / per_record;
    budgets[k] = static_cast<size_t>(std::clamp<uint64_t>(
        share, std::max<size_t>(each_most / kLeastKeyMemoryShare, 1), each_most));
  }
  return budgets;
}

// The keys of every index of Indexes from one read of the records (slot
// order, the later ones after), each into its own sorted keys; the current
// index is left as it was. Progress (Done of Total records) as in
// TIndexBuildPass.
// Each index of Indexes ready to take keys, with room for Live of them (a
// hint: the keys grow past it).
void StartGathering(TDataCursor& Cursor, std::vector<std::unique_ptr<TIndexGather>>& Indexes,
                    size_t Live, bool WithinCacheBudget) {
  const std::vector<size_t> budgets = GatheringBudgets(Cursor, Indexes, WithinCacheBudget);
  const std::string folder = RunFolder(Cursor);
  for (size_t k = 0; k < Indexes.size(); ++k) Indexes[k]->Start(budgets[k], folder, Live);
}

void GatherKeys(TDataCursor& Cursor, const TIndexBuildPass& Pass,
                std::vector<std::unique_ptr<TIndexGather>>& Indexes) {
  const int32_t slots = Cursor.PhysicalRecordsUsed();
  const int32_t first = std::max(Pass.FirstRecord, 1);
  // Room for the live records only (a table of mostly deleted slots would
  // otherwise have its whole key memory backed at once); the header's count
  // is a hint here.
  StartGathering(Cursor, Indexes,
                 static_cast<size_t>(std::max(
                     std::min(slots - first + 1, Cursor.TotalRecordCount()), 0)),
                 Pass.KeysWithinCacheBudget);
  TKeyBuffer key{};
  const std::vector<bool>* later = Pass.Later;
  auto is_later = [&](int32_t n) {
    const auto at = static_cast<size_t>(n);
    return later != nullptr && at < later->size() && (*later)[at];
  };
  int64_t total = std::max(slots - first + 1, 0);
  if (later != nullptr)
    for (int32_t n = first; n <= slots; ++n) total += is_later(n) ? 1 : 0;
  int64_t done = 0;
  uint16_t last_reported = 0;
  auto report = [&] {
    ++done;
    if (Pass.Progress) {
      Pass.Progress(done, total);
      return;
    }
    const auto percent = static_cast<uint16_t>((done * 100 + total / 2) / total);
    if (percent >= last_reported + Cursor.ProgressPercent()) {
      TCursorInternals::DoProgress(Cursor, percent);
      last_reported = percent;
    }
  };
  // Every record at the first round but the later ones, which come at the
  // second.
  for (int round = 0; round < (later != nullptr ? 2 : 1); ++round) {
    TRecordWindow window(Cursor, Pass.ThroughCache);
    for (int32_t n = first; n <= slots; ++n) {
      if (is_later(n) != (round == 1)) {
        if (round == 0) report();
        continue;
      }
      if (round == 1) report();
      const uint8_t* image = window.Record(n);
      const uint8_t status = GetRecordStatus(image);
      if (Pass.AllButDeleted ? status != rsDeleted : status == rsInUse)
        for (auto& index : Indexes) index->Add(image, n, key.data());
      if (round == 0 && !is_later(n)) report();
    }
  }
  if (!Pass.Progress && last_reported != 100) TCursorInternals::DoProgress(Cursor, 100);
}

// The indexes of Cursor's table from From, as many as one gathering pass
// takes: their keys, as far as the live records tell, within twice a
// build's budget together (one index at least), so that a pass over all
// indexes holds no more keys at once than two builds would.
// Live: the keys each index is to take, as far as they are known.
std::vector<std::unique_ptr<TIndexGather>> NextPassIndexes(TDataCursor& Cursor, int32_t From,
                                                           int32_t Count, size_t Live) {
  const size_t budget = key_budget.load();
  const size_t most = 2 * (budget != 0 ? budget : TSortedKeys::kDefaultMemoryBudget);
  const size_t live = Live;
  std::vector<std::unique_ptr<TIndexGather>> indexes;
  size_t bytes = 0;
  for (int32_t pos = From; pos < From + Count; ++pos) {
    auto index = std::make_unique<TIndexGather>(Cursor, static_cast<uint8_t>(pos));
    const size_t need = live * KeyMemoryBytes(*index);
    if (!indexes.empty() && bytes + need > most) break;
    bytes += need;
    indexes.push_back(std::move(index));
  }
  return indexes;
}

}  // namespace

std::vector<TRefusedKey> BuildIndexFromRecords(TDataCursor& Cursor, const TIndexBuildPass& Pass) {
  std::vector<std::unique_ptr<TIndexGather>> index;
  index.push_back(std::make_unique<TIndexGather>(Cursor, Cursor.IndexPos()));
  GatherKeys(Cursor, Pass, index);
  return index.front()->Write(Cursor);
}

std::vector<int32_t> IndexLeafOrder(TDataCursor& Cursor, uint8_t Pos, size_t Most) {
  const uint8_t previous = Cursor.IndexPos();
  TScopeGuard back([&] { Cursor.SelectIndexPosition(previous); });
  std::vector<int32_t> order;
  try {
    // A sound index names Most records: room for them at once, not moved
    // at every doubling of millions of numbers.
    order.reserve(Most);
    Cursor.SelectIndexPosition(Pos);
    TBTree::TLeafNumbers leaves(Cursor.Tree());
    while (order.size() <= Most && leaves.Next(order, 4096)) {
    }
  } catch (const std::exception&) {
    return {};
  }
  if (order.size() > Most) return {};
  return order;
}

bool RebuildIndexesSorted(TDataCursor& Cursor, const std::vector<bool>& Later,
                          const std::function<void(int64_t Done, int64_t Total)>& Progress,
                          const std::function<std::vector<int32_t>(uint8_t Pos)>& OrderOf) {
  if (KeyByKeyIndexBuilds()) return false;
  const int32_t indexes = Cursor.IndexCount() + 1;
  try {
    // The indexes' keys from as few reads of the records as their memory
    // allows, then each index written; the words after them.
    for (int32_t first = 0; first < indexes;) {
      // Every slot a read may add, not the header's live count: repair
      // rebuilds before it mends that count, and one read low would gather
      // every index.
      std::vector<std::unique_ptr<TIndexGather>> pass_indexes = NextPassIndexes(
          Cursor, first, indexes - first,
          static_cast<size_t>(std::max(Cursor.PhysicalRecordsUsed(), 0)));
      const auto count = static_cast<int32_t>(pass_indexes.size());
      TIndexBuildPass pass;
      pass.AllButDeleted = false;
      pass.Later = &Later;
      // Each read stands for the passes of the indexes it gathers.
      pass.Progress = [&](int64_t Done, int64_t Total) {
        Progress(first * Total + Done * count, (indexes + 1) * Total);
      };
      GatherKeys(Cursor, pass, pass_indexes);
      if (OrderOf)
        for (auto& index : pass_indexes) index->OfferOrder(OrderOf(index->Pos()));
      for (auto& index : pass_indexes) {
        Cursor.SelectIndexPosition(index->Pos());
        if (!index->Write(Cursor).empty()) {
          Cursor.DataTable()->EmptyIndex();
          Cursor.SelectIndexPosition(kPhysicalOrder);
          return false;
        }
      }
      first += count;
    }
    Cursor.SelectIndexPosition(kPhysicalOrder);
    const int32_t slots = Cursor.PhysicalRecordsUsed();
    if (TCursorInternals::HasTextFields(Cursor)) {
      for (int32_t n = 1; n <= slots; ++n) {
        TRecord* record = nullptr;
        while (!Cursor.FetchRecord(n, true, kDirectionForward, record, false)) {
        }
        TScopeGuard give_back([&] {
          Cursor.ReturnRecord(record);
          Cursor.SelectIndexPosition(kPhysicalOrder);
        });
        if (record->Status() == rsInUse)
          TCursorInternals::AddRecordWords(Cursor, record->Buffer(), n);
      }
    }
    Progress(1, 1);
  } catch (const std::exception&) {
    Cursor.DataTable()->EmptyIndex();
    Cursor.SelectIndexPosition(kPhysicalOrder);
    return false;
  }
  return true;
}

struct TAppendedKeys::TPass {
  std::vector<std::unique_ptr<TIndexGather>> Indexes;
  TKeyBuffer Key{};
};

TAppendedKeys::TAppendedKeys(TDataCursor& Target, size_t Records)
    : pass_(std::make_unique<TPass>()) {
  const uint8_t previous = Target.IndexPos();
  TScopeGuard back([&] { Target.SelectIndexPosition(previous); });
  pass_->Indexes = NextPassIndexes(Target, 0, Target.IndexCount() + 1, Records);
  StartGathering(Target, pass_->Indexes, Records, false);
}

TAppendedKeys::~TAppendedKeys() = default;

void TAppendedKeys::Add(const uint8_t* Image, int32_t Slot) {
  if (!pass_) return;
  // A slot not the next one would leave a record out of the keys.
  if (Slot != next_slot_) {
    Abandon();
    return;
  }
  ++next_slot_;
  for (auto& index : pass_->Indexes) index->Add(Image, Slot, pass_->Key.data());
}

void TAppendedKeys::Abandon() { pass_.reset(); }

std::optional<TFirstRefusal> BuildIndexesFromAppended(TDataCursor& Cursor, TAppendedKeys& Appended) {
  const bool whole = Appended.Whole() && Appended.next_slot_ == Cursor.PhysicalRecordsUsed() + 1 &&
                     Appended.pass_->Indexes.size() == static_cast<size_t>(Cursor.IndexCount() + 1);
  if (!whole) {
    Appended.Abandon();
    return std::nullopt;
  }
  std::vector<std::unique_ptr<TIndexGather>> indexes = std::move(Appended.pass_->Indexes);
  Appended.Abandon();
  const uint8_t previous = Cursor.IndexPos();
  TScopeGuard back([&] { Cursor.SelectIndexPosition(previous); });
  TFirstRefusal first;
  bool unique = false;
  for (auto& index : indexes) {
    Cursor.SelectIndexPosition(index->Pos());
    KeepFirstRefusal(Cursor, index->Pos(), index->Write(Cursor), first, unique);
  }
  return first;
}

void BuildIndexesOfCopy(TDataCursor& Cursor,
                        const std::function<std::vector<int32_t>(uint8_t Pos)>& OrderOf,
                        TAppendedKeys* Appended) {
  const uint8_t previous = Cursor.IndexPos();
  TScopeGuard back([&] { Cursor.SelectIndexPosition(previous); });
  const int32_t indexes = Cursor.IndexCount() + 1;
  // The gathering must have met every slot the table holds.
  if (Appended != nullptr && Appended->Whole() &&
      Appended->next_slot_ != Cursor.PhysicalRecordsUsed() + 1)
    Appended->Abandon();
  for (int32_t first = 0; first < indexes;) {
    std::vector<std::unique_ptr<TIndexGather>> pass_indexes;
    if (first == 0 && Appended != nullptr && Appended->Whole()) {
      pass_indexes = std::move(Appended->pass_->Indexes);
      Appended->Abandon();
    } else {
      pass_indexes = NextPassIndexes(Cursor, first, indexes - first,
                                     static_cast<size_t>(std::max(Cursor.PhysicalRecordsUsed(), 0)));
      TIndexBuildPass pass;
      pass.Progress = [](int64_t, int64_t) {};
      GatherKeys(Cursor, pass, pass_indexes);
    }
    // Keys that came in order need no other.
    if (OrderOf)
      for (auto& index : pass_indexes)
        if (!index->KeysInOrder()) index->OfferOrder(OrderOf(index->Pos()));
    // The first refused key of the first index that has one raises, as
    // the builds one after the other met it.
    for (auto& index : pass_indexes) {
      Cursor.SelectIndexPosition(index->Pos());
      const std::vector<TRefusedKey> refused = index->Write(Cursor);
      if (refused.empty()) continue;
      if (refused.front().Code == KORMEL_KEYVIOL) TCursorInternals::RaiseKeyViolation(Cursor);
      throw EKORMELEngineError(refused.front().Code, refused.front().Message);
    }
    first += static_cast<int32_t>(pass_indexes.size());
  }
}

}  // namespace kormel
