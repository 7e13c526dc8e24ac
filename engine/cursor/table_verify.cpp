// Verify and repair of a closed table: headers, records (IDs, checksums,
// BLOB chains), the keys of every index, and the header counters.
//
// Invariants of a run:
// - verify mode works on copies of the records and never marks a cached
//   buffer changed, so nothing is written to the files;
// - in repair mode a record found faulty is changed in the cache and marked
//   changed, so the close writes it;
// - an index rebuild checks every unique key of a record before inserting
//   any, so a record refused for a duplicate holds no key and no word;
// - a whole record (in use, its checksum sound) wins over any other slot:
//   it keeps its record ID and, under a unique key, its place in the index,
//   wherever it lies in the file; among records alike the first wins;
// - a repair leaves every slot in use or deleted, and every deleted slot on
//   the free-record chain.
#include "engine/cursor/table_verify.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <tuple>

#include "engine/core/data_engine.h"
#include "engine/core/data_header_check.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/phase_progress.h"
#include "engine/cursor/record_hashes_ahead.h"
#include "engine/cursor/slot_keys.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

std::atomic<bool> repairs_without_shortcuts{false};

constexpr int32_t kMaxCounter = std::numeric_limits<int32_t>::max();
// Log lines are short strings: an exception's message is cut to fit.
constexpr size_t kMaxLogLine = 255;
// The most the record pass keeps of the records' keys so as to check each
// index in one walk; past it each key is looked up as its record is read.
constexpr int64_t kKeptKeysBudget = int64_t{128} << 20;

std::string RecordOf(int32_t Number, int32_t ID) {
  return std::to_string(Number) + " (logical record ID of " + std::to_string(ID) + ")";
}

std::string FixedSuffix(bool VerifyOnly) { return VerifyOnly ? "" : ", error fixed"; }

// What a repair of the data file's header and definitions would leave,
// tried on copies: 0 when the repair can go ahead, else the engine error the
// repair raises before it writes anything. Definitions the repair cannot make
// pass the open's check are refused, and so are definitions it could make
// pass only by reading the records in another layout (a field's place or the
// record length of its own reckoning): which of the two is damaged, the
// sizes or the places, cannot be told, and a guess would misread every
// record. RecordsAgree(fields) answers whether the table holds no record in
// use or one whose checksum holds under the repaired definitions.
template <class RecordsAgreeWith>
uint16_t DefinitionsBeyondRepair(const TDataFile& File, int64_t FileSize,
                                 RecordsAgreeWith&& RecordsAgree) {
  class TTrial : public TDataHeaderRepairSite {
   public:
    explicit TTrial(int64_t Size) : size_(Size) {}
    int64_t ActualFileSize() override { return size_; }
    void CutFile(int64_t NewSize) override { size_ = NewSize; }
    void Log(const std::string&) override {}

   private:
    int64_t size_;
  } trial(FileSize);
  TDataHeader header = File.Header();
  std::vector<TFieldDefinition> fields = File.FieldDefinitions();
  if (RepairDataHeader(header, fields, /*verifyOnly=*/false, trial)) return 0;
  if (header.RecordLength != File.Header().RecordLength) return KORMEL_HEADERCORRUPT;
  for (size_t n = 0; n < fields.size(); ++n)
    if (fields[n].Offset != File.FieldDefinitions()[n].Offset) return KORMEL_HEADERCORRUPT;
  if (const uint16_t code = CheckDataHeader(header, fields, trial.ActualFileSize()); code != 0)
    return code;
  // Definitions under which no record's checksum holds describe other
  // records than these.
  return RecordsAgree(fields) ? 0 : KORMEL_HEADERCORRUPT;
}

bool FindSorted(const std::vector<int32_t>& List, int32_t Value, int32_t& Pos) {
  const auto it = std::lower_bound(List.begin(), List.end(), Value);
  Pos = static_cast<int32_t>(it - List.begin());
  return it != List.end() && *it == Value;
}

class TTableRepair {
 public:
  TTableRepair(TDataCursor& Cursor, const TRepairOptions& Options)
      : c_(Cursor),
        verify_(Options.VerifyOnly),
        fix_signatures_(Options.FixBlobSignatures),
        force_rebuild_(Options.ForceIndexRebuild || Options.RecoverDeletedRecords),
        recover_(Options.RecoverDeletedRecords) {}

  bool Run() {
    const std::string kind = verify_ ? "Verification of table " : "Repair of table ";
    c_.DoLog(kind + c_.TableName() + " started at " + LocalDateTimeText());
    // The chain as the file holds it: a repair of the header empties it.
    const int32_t free_head = c_.DataTable()->DataFile().Header().NextFreeRecord;
    CheckHeaders();
    next_id_ = c_.LastRecordID();
    last_id_at_start_ = next_id_;
    c_.SelectIndexPosition(kPhysicalOrder);
    record_ids_.clear();
    slots_in_file_ = SlotsInFile();
    record_ids_.reserve(static_cast<size_t>(Slots()));
    suspect_.assign(static_cast<size_t>(Slots()) + 1, false);
    ReadFreeChain(free_head);
    // The record pass links every deleted slot anew.
    if (!verify_) c_.SetNextFreeRecordNumber(0);
    keep_keys_ = KeepKeys();
    RecordPass();
    CheckKeptKeys();
    ResolveSharedChains();
    ResolveDeferredIDs();
    if (!chain_sound_ && !recover_)
      Finding(std::string("Invalid free record chain") + FixedSuffix(verify_));
    if (index_valid_ && !force_rebuild_) IndexPageCheck();
    if (force_rebuild_ || !index_valid_) RebuildIndexes();
    CheckCounters();
    c_.DoLog(kind + c_.TableName() + " completed at " + LocalDateTimeText());
    return result_;
  }

 private:
  void Finding(const std::string& Line) {
    c_.DoLog(Line);
    result_ = false;
  }

  void CheckHeaders() {
    TPhaseProgress progress(c_, verify_ ? "Verifying headers" : "Repairing headers");
    bool data_valid = true;
    bool blob_valid = true;
    c_.DataTable()->RepairHeaders(&c_, verify_, data_valid, index_valid_, blob_valid);
    TCursorInternals::TakeRepairedDefinitions(c_);
    result_ = data_valid && index_valid_ && blob_valid;
    try {
      TCursorInternals::ReadTextIndexParams(c_);
      TCursorInternals::TextParams(c_).MarkRead();
    } catch (const std::exception&) {
      c_.DoLog(std::string("Invalid or corrupt text indexing parameters in index") +
               FixedSuffix(verify_));
      if (!verify_) {
        // Without a stored chain the reader gives the engine's defaults;
        // the index rebuild below drops the unreadable pages.
        c_.SetDataRootPageNumber(0);
        TCursorInternals::ReadTextIndexParams(c_);
        TCursorInternals::TextParams(c_).MarkRead();
        TCursorInternals::TextParams(c_).MarkChanged();
      }
      index_valid_ = false;
    }
    progress.Finish();
  }

  // The slots the record pass reads. A repair has made the header's count
  // fit the file; verify leaves it, and reads only the slots the file holds
  // (the header check has reported the difference).
  int32_t Slots() const {
    return std::max(std::min(c_.PhysicalRecordsUsed(), slots_in_file_), 0);
  }

  int32_t SlotsInFile() {
    if (!verify_) return std::numeric_limits<int32_t>::max();
    TDataFile& file = c_.DataTable()->DataFile();
    const int64_t record = file.BufferSize();
    if (record <= 0) return 0;
    const int64_t held = std::max<int64_t>(file.GetSize() - file.HeaderSize(), 0) / record;
    return static_cast<int32_t>(std::min<int64_t>(held, std::numeric_limits<int32_t>::max()));
  }

  // ---- Record pass ----
  void RecordPass() {
    TPhaseProgress progress(c_, verify_ ? "Verifying record, index, and BLOB data"
                                        : "Repairing record, index, and BLOB data");
    hashes_.emplace(c_, Slots());
    TScopeGuard drop_hashes([&] { hashes_.reset(); });
    const int32_t position = TCursorInternals::CurRecordNumber(c_);
    TScopeGuard restore([&] { TCursorInternals::SetCurRecordNumber(c_, position); });
    const bool past_cache = !RepairsWithoutShortcuts();
    for (int32_t n = 1; n <= Slots(); ++n) {
      const uint8_t* window = past_cache ? hashes_->ImageOf(n) : nullptr;
      // A copy serves wherever judging it cannot free the slot: verify mode
      // changes nothing, and a record in use keeps its slot in repair mode
      // too. A fetch per record through the cache was most of the pass.
      if (window != nullptr && (verify_ || GetRecordStatus(window) == rsInUse))
        JudgeCopy(n, window);
      else
        JudgeCached(n);
      progress.Report(n, Slots());
    }
    progress.Finish();
  }

  // Slot N judged on a copy of Window (its bytes as a fetch gives them); a
  // repair's changes then go to the cached record.
  void JudgeCopy(int32_t N, const uint8_t* Window) {
    const size_t size = hashes_->ImageSize();
    copy_.assign(Window, Window + size);
    TScopeGuard physical([&] { c_.SelectIndexPosition(kPhysicalOrder); });
    if (!Judge(N, nullptr, copy_.data()) || verify_) return;
    TRecord* record = nullptr;
    while (!c_.FetchRecord(N, false, kDirectionNone, record, false)) {
    }
    TScopeGuard give_back([&] { c_.ReturnRecord(record); });
    // The judgement changes neither the status of a record in use nor its
    // link, which the cached record may hold stamped.
    if (record->BufferSize() < 0 || static_cast<size_t>(record->BufferSize()) < size)
      c_.RaiseError(KORMEL_FILECORRUPT);
    std::memcpy(record->Buffer() + kRecordIDOffset, copy_.data() + kRecordIDOffset,
                size - kRecordIDOffset);
    record->SetDirty(true);
  }

  // Slot N judged on its cached record: verify mode on a private copy,
  // repair mode on the record itself.
  void JudgeCached(int32_t N) {
    TRecord* record = nullptr;
    // The pass stands on the slot it reads, so that the cache reads ahead
    // over the slots still to come instead of one slot per read.
    TCursorInternals::SetCurRecordNumber(c_, N);
    while (!c_.FetchRecord(N, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] {
      c_.ReturnRecord(record);
      c_.SelectIndexPosition(kPhysicalOrder);
    });
    uint8_t* image = record->Buffer();
    if (verify_) {
      copy_.assign(record->Buffer(), record->Buffer() + record->BufferSize());
      image = copy_.data();
    }
    if (Judge(N, record, image) && !verify_) record->SetDirty(true);
  }

  // CheckRecord with its failure logged; answers whether Image was changed.
  // Record: the slot's cached record, needed only where a repair frees the
  // slot.
  bool Judge(int32_t N, TRecord* Record, uint8_t* Image) {
    bool changed = false;
    try {
      CheckRecord(N, Record, Image, changed);
    } catch (const std::exception& error) {
      Unexpected(error, verify_ ? " during verification for physical record # "
                                : " during repair for physical record # ",
                 N, TDataCursor::GetRecordID(Image),
                 verify_ ? "continuing with verification" : "continuing with repair");
    }
    return changed;
  }

  void Unexpected(const std::exception& Error, const std::string& During, int32_t N,
                  int32_t ID, const std::string& Going) {
    std::string message = Error.what();
    const std::string tail = During + RecordOf(N, ID) + ", " + Going;
    const size_t room = kMaxLogLine > tail.size() + 17 ? kMaxLogLine - tail.size() - 17 : 0;
    if (message.size() > room) message.resize(room);
    Finding("Unexpected error '" + message + "'" + tail);
  }

  // The slots the file's free-record chain names, marked; a chain that
  // leaves the file, loops or names a slot in use is unsound. The walk ends
  // after as many steps as there are slots.
  void ReadFreeChain(int32_t Head) {
    const int32_t slots = Slots();
    on_chain_.assign(static_cast<size_t>(slots) + 1, false);
    int32_t n = Head == slots + 1 ? 0 : Head;
    for (int32_t steps = 0; n != 0; ++steps) {
      if (n < 1 || n > slots || steps >= slots || on_chain_[static_cast<size_t>(n)]) {
        chain_sound_ = false;
        return;
      }
      on_chain_[static_cast<size_t>(n)] = true;
      TRecord* record = nullptr;
      while (!c_.FetchRecord(n, false, kDirectionNone, record, false)) {
      }
      TScopeGuard give_back([&] { c_.ReturnRecord(record); });
      if (record->Status() != rsDeleted) {
        chain_sound_ = false;
        return;
      }
      n = record->NextFreeNumber();
    }
  }

  void CheckRecord(int32_t N, TRecord* Record, uint8_t* Image, bool& Changed) {
    const int32_t id = TDataCursor::GetRecordID(Image);
    uint8_t status = TDataCursor::GetRecordStatus(Image);
    const bool hash_sound =
        status == rsDeleted ||
        SameMD5Digest(hashes_ ? hashes_->HashOf(N, Image) : c_.CalcRecordHash(Image),
                      GetRecordHash(Image));
    if (status != rsInUse && status != rsDeleted && !recover_) {
      // The cursors take such a slot for a record in use, the index rebuild
      // for a deleted one. A record whose checksum holds stays in use (it was
      // to be seen); anything else is given up.
      Finding("Invalid status for physical record # " + RecordOf(N, id) + FixedSuffix(verify_));
      status = hash_sound ? rsInUse : rsDeleted;
      if (!verify_) {
        SetRecordStatus(Image, status);
        Changed = true;
      }
      if (status == rsInUse) suspect_[static_cast<size_t>(N)] = true;
    }
    const bool whole = status == rsInUse && hash_sound && !suspect_[static_cast<size_t>(N)];
    if (status == rsInUse && !whole) suspect_[static_cast<size_t>(N)] = true;

    // A whole record claims its ID at once; any other slot waits until the
    // pass has seen every whole record, so a damaged copy cannot take the ID
    // of the record it was copied from.
    int32_t pos = 0;
    if (whole && id != 0 && !FindRecordID(id, pos)) {
      record_ids_.insert(record_ids_.begin() + pos, id);
      highest_id_ = std::max(highest_id_, id);
    } else {
      deferred_ids_.push_back(N);
    }

    if (status != rsInUse) {
      if (recover_) {
        // Verify mode only counts what a repair would bring back.
        ++live_;
        if (!verify_) {
          SetRecordStatus(Image, 0);
          Changed = true;
        }
        return;
      }
      if (!on_chain_.empty() && !on_chain_[static_cast<size_t>(N)]) chain_sound_ = false;
      if (!verify_) {
        // Only a slot judged on its cached record gets here in repair mode.
        if (Record == nullptr) c_.RaiseError(KORMEL_FILECORRUPT);
        TCursorInternals::ReleaseRecord(c_, Record);
        Changed = true;
      }
      CheckBlobs(N, id, Image, Changed, kDeletedClaim);
      return;
    }

    if (!hash_sound) {
      Finding("Checksum for physical record # " + RecordOf(N, id) +
              " is invalid and the data is most likely corrupted" + FixedSuffix(verify_));
      if (!verify_) {
        TDataCursor::PutRecordHash(c_.CalcRecordHash(Image), Image);
        Changed = true;
      }
    }
    ++live_;
    if (!force_rebuild_ && index_valid_) CheckKeys(N, Image);
    if (c_.HasAutoIncFields()) NoteAutoInc(Image);
    CheckBlobs(N, id, Image, Changed, whole ? kWholeClaim : kSuspectClaim);
    if (!force_rebuild_ && index_valid_) {
      try {
        if (!TCursorInternals::CheckRecordWords(c_, Image, N)) index_valid_ = false;
      } catch (const std::exception&) {
        index_valid_ = false;
      }
    }
  }

  // The IDs of the slots the record pass put aside, in slot order: an ID
  // that is 0 or taken gets a new one above every ID in the table.
  void ResolveDeferredIDs() {
    for (const int32_t n : deferred_ids_) {
      TRecord* record = nullptr;
      while (!c_.FetchRecord(n, false, kDirectionNone, record, false)) {
      }
      TScopeGuard give_back([&] { c_.ReturnRecord(record); });
      const int32_t id = record->ID();
      int32_t pos = 0;
      if (id != 0 && !FindRecordID(id, pos)) {
        Insert(id);
        continue;
      }
      Finding("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
              " is invalid" + FixedSuffix(verify_));
      const int32_t fresh = FreshID();
      // Its keys were checked under the old ID.
      index_valid_ = false;
      if (!verify_) record->SetID(fresh);
      Insert(fresh);
    }
    deferred_ids_.clear();
  }

  // An ID above the table's counter and every ID seen; a repair advances
  // the counter, verify keeps its own.
  int32_t FreshID() {
    if (first_fresh_) {
      first_fresh_ = false;
      const int32_t counter = verify_ ? next_id_ : c_.LastRecordID();
      if (counter < highest_id_) {
        low_counter_ = true;
        low_counter_value_ = counter;
        if (verify_)
          next_id_ = highest_id_;
        else
          c_.SetLastRecordID(highest_id_);
      }
    }
    int32_t id = 0;
    int32_t pos = 0;
    do {
      id = verify_ ? (next_id_ = next_id_ >= kMaxCounter ? 1 : next_id_ + 1)
                   : TCursorInternals::NextRecordID(c_);
    } while (id == 0 || FindRecordID(id, pos));
    return id;
  }

  void Insert(int32_t ID) {
    int32_t pos = 0;
    FindRecordID(ID, pos);
    record_ids_.insert(record_ids_.begin() + pos, ID);
    highest_id_ = std::max(highest_id_, ID);
  }

  // Whether the record pass keeps its keys for CheckKeptKeys: with no
  // rebuild ahead, the index not already found invalid, and every index's
  // keys within the budget.
  bool KeepKeys() {
    kept_keys_.clear();
    if (force_rebuild_ || !index_valid_) return false;
    TScopeGuard physical([&] { c_.SelectIndexPosition(kPhysicalOrder); });
    int64_t bytes = 0;
    std::vector<uint16_t> sizes;
    try {
      for (uint8_t pos = 0; pos <= c_.IndexCount(); ++pos) {
        c_.SelectIndexPosition(pos);
        sizes.push_back(c_.KeySize());
        bytes += int64_t{c_.KeySize()} * (int64_t{Slots()} + 1);
      }
    } catch (const std::exception&) {
      // The record pass meets the same failure key by key, as it reports it.
      return false;
    }
    if (bytes > kKeptKeysBudget) return false;
    try {
      kept_keys_.reserve(sizes.size());
      for (const uint16_t size : sizes) kept_keys_.emplace_back(size, Slots());
    } catch (const std::bad_alloc&) {
      // Without the room the keys are looked up as their records are read.
      kept_keys_.clear();
      return false;
    }
    return true;
  }

  void CheckKeys(int32_t N, const uint8_t* Image) {
    TKeyBuffer key{};
    try {
      for (uint8_t pos = 0; pos <= c_.IndexCount(); ++pos) {
        c_.SelectIndexPosition(pos);
        c_.GetKeyValues(Image, key.data());
        if (keep_keys_ && pos < kept_keys_.size() && kept_keys_[pos].Set(N, key.data())) continue;
        if (!TCursorInternals::KeyExistsForRecord(c_, key.data(), N)) {
          index_valid_ = false;
          return;
        }
      }
    } catch (const std::exception&) {
      index_valid_ = false;
    }
  }

  // The keys the record pass kept, an index at a time. The index is valid
  // exactly when every key is found at its record: one walk over the index
  // answers that for all of them when the index holds exactly them, and
  // otherwise each key is looked up as the record pass would have done.
  // Once the index is found invalid, no later look-up could change that.
  void CheckKeptKeys() {
    if (!keep_keys_) return;
    keep_keys_ = false;
    std::vector<TSlotKeys> kept = std::move(kept_keys_);
    kept_keys_.clear();
    TScopeGuard physical([&] { c_.SelectIndexPosition(kPhysicalOrder); });
    TKeyBuffer key{};
    for (size_t pos = 0; pos < kept.size() && index_valid_; ++pos) {
      const TSlotKeys& keys = kept[pos];
      try {
        c_.SelectIndexPosition(static_cast<uint8_t>(pos));
        if (TCursorInternals::TreeHoldsExactly(c_, keys)) continue;
        for (int32_t n = 1; n <= keys.Slots() && index_valid_; ++n) {
          if (!keys.Holds(n)) continue;
          std::memcpy(key.data(), keys.Key(n), keys.KeySize());
          if (!TCursorInternals::KeyExistsForRecord(c_, key.data(), n)) index_valid_ = false;
        }
      } catch (const std::exception&) {
        index_valid_ = false;
      }
    }
  }

  void NoteAutoInc(const uint8_t* Image) {
    for (uint16_t n = 1; n <= c_.PhysicalFieldCount(); ++n) {
      const TFieldDefinition& field = *c_.GetPhysicalFieldDefinitionByPos(n);
      if (field.DataType != dtInteger || field.SubType != stAutoInc) continue;
      if (Image[field.Offset] == 0) continue;
      highest_auto_inc_ = std::max(highest_auto_inc_, GetLE32(Image + field.Offset + 1));
    }
  }

  void CheckBlobs(int32_t N, int32_t ID, uint8_t* Image, bool& Changed, uint8_t Claim) {
    if (c_.BlobFieldCount() == 0) return;
    for (uint16_t n = 1; n <= c_.PhysicalFieldCount(); ++n) {
      const TFieldDefinition& field = *c_.GetPhysicalFieldDefinitionByPos(n);
      if (field.DataType != dtBlob) continue;
      uint8_t* value = Image + field.Offset;
      int32_t first = GetLE32(value + 1);
      const std::string offset_line = "Invalid BLOB offset into BLOB file for physical record # " +
                                      RecordOf(N, ID) + FixedSuffix(verify_);
      if (first != 0) {
        if (first < 0 || first > c_.PhysicalBlocksUsed()) {
          Finding(offset_line);
          first = 0;
        } else if (!VerifyBlobChain(verify_, first,
                                    TCursorInternals::GetBlobSignature(c_, n, Image, true), N, ID,
                                    fix_signatures_)) {
          result_ = false;
        }
        if (first != 0) chain_claims_.push_back({first, Claim, N, n});
        if (!verify_ && first != GetLE32(value + 1)) {
          PutLE32(value + 1, first);
          if (first == 0) {
            value[0] = 0;
            ReportLostBlob(N, ID, field);
          }
          Changed = true;
        }
      } else if (value[0] != 0) {
        Finding(offset_line);
        if (!verify_) {
          value[0] = 0;
          Changed = true;
        }
      }
    }
  }

  // A chain that two slots name (a record copied over another slot by a
  // misdirected write) stays with one of them: a whole record in use before
  // a damaged one, either before a deleted slot, the first slot among
  // equals. The others lose the link without freeing a block, since the
  // blocks are the kept record's; a deleted slot would otherwise hand them
  // to the next record posted into it.
  void ResolveSharedChains() {
    std::sort(chain_claims_.begin(), chain_claims_.end());
    for (size_t k = 1; k < chain_claims_.size(); ++k) {
      if (chain_claims_[k].FirstBlock != chain_claims_[k - 1].FirstBlock) continue;
      const TChainClaim& claim = chain_claims_[k];
      TRecord* record = nullptr;
      while (!c_.FetchRecord(claim.Slot, false, kDirectionNone, record, false)) {
      }
      TScopeGuard give_back([&] { c_.ReturnRecord(record); });
      const TFieldDefinition& field = *c_.GetPhysicalFieldDefinitionByPos(claim.FieldPos);
      Finding("Invalid BLOB offset into BLOB file for physical record # " +
              RecordOf(claim.Slot, record->ID()) + FixedSuffix(verify_));
      if (verify_) continue;
      uint8_t* value = record->Buffer() + field.Offset;
      value[0] = 0;
      PutLE32(value + 1, 0);
      record->SetDirty(true);
      if (claim.Rank != kDeletedClaim) ReportLostBlob(claim.Slot, record->ID(), field);
    }
    chain_claims_.clear();
  }

  // A BLOB whose chain could not be read is NULL from now on: the owner
  // hears of it through the data-lost callback as well as the log. The
  // repair goes on whatever the answer, since stopping halfway would leave
  // the table worse than finishing; only StopAsking is kept.
  void ReportLostBlob(int32_t N, int32_t ID, const TFieldDefinition& Field) {
    if (stop_asking_ || !TCursorInternals::HasDataLostCallback(c_)) return;
    bool go_on = true;
    TCursorInternals::DoDataLost(
        c_, dlUnknown, "BLOB field " + Field.FieldName + " of physical record # " + RecordOf(N, ID),
        go_on, stop_asking_);
  }

  // ---- Index pages ----
  void IndexPageCheck() {
    TPhaseProgress progress(c_, verify_ ? "Verifying index data" : "Repairing index data");
    const uint8_t count = c_.IndexCount();
    for (uint8_t pos = 0; pos <= count && index_valid_; ++pos) {
      try {
        c_.SelectIndexPosition(pos);
        // Without records no key may be left: an index of no keys has no root.
        if (live_ > 0 ? !TCursorInternals::VerifyIndexPage(c_, TCursorInternals::RootPageNumber(c_),
                                                           nullptr, live_)
                      : TCursorInternals::RootPageNumber(c_) != 0)
          index_valid_ = false;
      } catch (const std::exception&) {
        index_valid_ = false;
      }
      progress.Report(pos, count);
    }
    c_.SelectIndexPosition(kPhysicalOrder);
    progress.Finish();
  }

  // ---- Index rebuild ----
  void RebuildIndexes() {
    if (!force_rebuild_) result_ = false;
    if (verify_) {
      c_.DoLog("Indexes do not match record data and are invalid");
      return;
    }
    if (!force_rebuild_)
      c_.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
    TPhaseProgress progress(c_, force_rebuild_ ? "Rebuilding indexes" : "Repairing indexes");
    RaiseUnlessKeysCanBeMade();
    // The indexes' orders before they go: where an index was sound, its
    // order is the one its rebuild sorts the keys into, and spares the sort.
    std::vector<std::vector<int32_t>> orders;
    if (!RepairsWithoutShortcuts())
      for (uint8_t pos = 0; pos <= c_.IndexCount(); ++pos)
        orders.push_back(IndexLeafOrder(c_, pos, static_cast<size_t>(std::max(live_, 0))));
    TCursorInternals::TextParams(c_).MarkChanged();
    c_.DataTable()->EmptyIndex();
    c_.SelectIndexPosition(kPhysicalOrder);
    if (RebuildIndexesSorted(
            c_, suspect_, [&](int64_t Done, int64_t Total) { progress.Report(Done, Total); },
            [&](uint8_t Pos) {
              return Pos < orders.size() ? std::move(orders[Pos]) : std::vector<int32_t>{};
            })) {
      progress.Finish();
      if (!force_rebuild_) c_.DoLog("Invalid indexes fixed");
      return;
    }
    // Whole records go in first, so that under a unique key a damaged record
    // gives way to a whole one wherever the two lie.
    std::vector<int32_t> later;
    const int32_t slots = c_.PhysicalRecordsUsed();
    for (int32_t n = 1; n <= slots; ++n) {
      if (static_cast<size_t>(n) < suspect_.size() && suspect_[static_cast<size_t>(n)])
        later.push_back(n);
      else
        AddKeys(n);
      progress.Report(n, int64_t{slots} + static_cast<int64_t>(later.size()));
    }
    for (size_t k = 0; k < later.size(); ++k) {
      AddKeys(later[k]);
      progress.Report(int64_t{slots} + static_cast<int64_t>(k) + 1,
                      int64_t{slots} + static_cast<int64_t>(later.size()));
    }
    progress.Finish();
    if (!force_rebuild_) c_.DoLog("Invalid indexes fixed");
  }

  // Keys that can be made for no record in use tell of a fault in the
  // table's definitions, not in its records: rebuilt, every index would be
  // left empty and the table reported repaired. The repair raises the first
  // record's error instead, before it empties any index, so that nothing is
  // written. Sound definitions end the search at the first record in use.
  void RaiseUnlessKeysCanBeMade() {
    TScopeGuard physical([&] { c_.SelectIndexPosition(kPhysicalOrder); });
    std::exception_ptr first;
    TKeyBuffer key{};
    for (int32_t n = 1; n <= c_.PhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      while (!c_.FetchRecord(n, true, kDirectionForward, record, false)) {
      }
      TScopeGuard give_back([&] { c_.ReturnRecord(record); });
      if (record->Status() != rsInUse) continue;
      try {
        for (uint8_t pos = 0; pos <= c_.IndexCount(); ++pos) {
          c_.SelectIndexPosition(pos);
          c_.GetKeyValues(record->Buffer(), key.data());
        }
        return;
      } catch (const std::exception&) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

  // Slot N's keys and words into every index; a record in use whose unique
  // key is taken goes (reported through the data-lost callback).
  void AddKeys(int32_t N) {
    TRecord* record = nullptr;
    while (!c_.FetchRecord(N, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] {
      c_.ReturnRecord(record);
      c_.SelectIndexPosition(kPhysicalOrder);
    });
    if (record->Status() != rsInUse) return;
    try {
      TCursorInternals::CheckUniqueKeys(c_, record->Buffer(), nullptr);
      c_.InsertRecordKeys(record->Buffer(), N);
      TCursorInternals::AddRecordWords(c_, record->Buffer(), N);
    } catch (const std::exception& error) {
      const auto* engine_error = dynamic_cast<const EKORMELEngineError*>(&error);
      if (engine_error != nullptr && engine_error->ErrorCode == KORMEL_KEYVIOL) {
        const std::string line = "Error rebuilding index keys for physical record # " +
                                 RecordOf(N, record->ID()) +
                                 ", error fixed but physical record deleted";
        Finding(line);
        ReportLost(line);
        RemoveRefused(*record);
      } else {
        Unexpected(error, " during rebuild of index keys for physical record # ", N, record->ID(),
                   "continuing with repair");
      }
    }
  }

  // A unique key holds one record: the answers cannot keep the other, so
  // they only decide whether further losses are asked about.
  void ReportLost(const std::string& Line) {
    if (stop_asking_) return;
    bool go_on = true;
    TCursorInternals::DoDataLost(c_, dlKeyViolation, Line, go_on, stop_asking_);
  }

  // The record was refused before any of its keys or words went in: only
  // its slot goes (a deleted slot keeps its BLOB chains for its next record,
  // as a posted delete does).
  void RemoveRefused(TRecord& Record) {
    TCursorInternals::ReleaseRecord(c_, &Record);
    --live_;
  }

  // ---- Counters ----
  void CheckCounters() {
    if (verify_) {
      if (low_counter_ || next_id_ < highest_id_ || next_id_ == kMaxCounter)
        Finding("Invalid next available record ID of " +
                std::to_string(low_counter_ ? low_counter_value_ : next_id_));
    } else if (low_counter_ || c_.LastRecordID() < highest_id_ ||
               last_id_at_start_ == kMaxCounter) {
      Finding("Invalid next available record ID of " +
              std::to_string(low_counter_ ? low_counter_value_ : c_.LastRecordID()) +
              ", error fixed");
      // Fresh IDs went through the counter and into highest_id_, so the
      // highest ID seen is also where a counter at its limit starts again.
      c_.SetLastRecordID(highest_id_);
    }
    const int32_t auto_inc = c_.LastAutoIncID();
    if (auto_inc < highest_auto_inc_ || auto_inc == kMaxCounter) {
      Finding("Invalid next available auto-increment value of " + std::to_string(auto_inc) +
              FixedSuffix(verify_));
      if (!verify_) c_.SetLastAutoIncID(highest_auto_inc_);
    }
    if (c_.TotalRecordCount() != live_) {
      if (recover_)
        Finding("Record count adjusted to reflect undeleted records");
      else
        Finding("Invalid total record count of " + std::to_string(c_.TotalRecordCount()) +
                FixedSuffix(verify_));
      if (!verify_) c_.SetTotalRecordCount(live_);
    }
  }

  // Binary searches of the sorted lists; Pos is the place of the value, or
  // where it would go.
  bool FindRecordID(int32_t RecordID, int32_t& Pos) const {
    // IDs mostly rise with the slots: the one past every ID met goes last.
    if (record_ids_.empty() || RecordID > record_ids_.back()) {
      Pos = static_cast<int32_t>(record_ids_.size());
      return false;
    }
    return FindSorted(record_ids_, RecordID, Pos);
  }
  bool FindBlockNumber(int32_t BlockNumber, int32_t& Pos) const {
    return FindSorted(block_list_, BlockNumber, Pos);
  }

  // Whether a block that a damaged link reached lies in another chain: the
  // first block of one (no back link, a signature of its own) or a block whose
  // back link names a block that links to it. Following it, a repair would cut
  // or recount that chain.
  bool BelongsToAnotherChain(const TBlock& Block, int32_t From) {
    const int32_t prev = Block.PrevNumber();
    if (prev == From) return false;
    if (prev == 0) return Block.Signature() != 0;
    if (prev < 0 || prev > c_.PhysicalBlocksUsed()) return false;
    TBlock* owner = nullptr;
    while (!TCursorInternals::FetchBlock(c_, prev, false, owner, 1)) {
    }
    const bool linked = owner->NextNumber() == Block.Number;
    TCursorInternals::ReturnBlock(c_, owner);
    return linked;
  }

  bool VerifyBlobChain(bool VerifyOnly, int32_t& FirstBlock, int32_t BlobSignature,
                       int32_t RecordNumber, int32_t RecordID, bool FixBlobSignatures) {
    if (FirstBlock == 0) return true;
    const std::string where = std::to_string(RecordNumber) + " (logical record ID of " +
                              std::to_string(RecordID) + ")" + FixedSuffix(VerifyOnly);
    block_list_.clear();
    // Verify mode reads the blocks and changes none.
    TBlock* first = nullptr;
    while (!TCursorInternals::FetchBlock(c_, FirstBlock, false, first, 1)) {
    }
    TScopeGuard give_first([&] { TCursorInternals::ReturnBlock(c_, first); });
    if (first->Signature() != BlobSignature) {
      if (!FixBlobSignatures) {
        c_.DoLog("Invalid BLOB offset in BLOB file for physical record # " + where);
        if (!VerifyOnly) FirstBlock = 0;
        return false;
      }
      if (!VerifyOnly) first->SetSignature(BlobSignature);
    }
    const int32_t total = first->TotalLength();
    int64_t counted = 0;
    if (!VerifyOnly && first->PrevNumber() != 0) first->SetPrevNumber(0);
    block_list_.push_back(FirstBlock);
    const int32_t block_size = c_.BlobBlockBufferSize();
    bool sound = true;
    TBlock* current = first;
    std::vector<TBlock*> held;
    TScopeGuard give_held([&] {
      for (TBlock* block : held) TCursorInternals::ReturnBlock(c_, block);
    });
    bool size_reported = false;
    auto cut = [&](const std::string& Line) {
      c_.DoLog(Line + where);
      if (!VerifyOnly) current->SetNextNumber(0);
      sound = false;
    };
    while (total > 0 && current->NextNumber() != 0) {
      if (counted < total) {
        const auto expected =
            static_cast<uint16_t>(std::min<int64_t>(block_size, total - counted));
        if (current->Length() != expected) {
          cut("Invalid block size in BLOB file for physical record # ");
          size_reported = true;
          break;
        }
      }
      const int32_t next = current->NextNumber();
      if (next <= 0 || next > c_.PhysicalBlocksUsed()) {
        cut("Invalid intra-block pointer in BLOB file for physical record # ");
        break;
      }
      int32_t pos = 0;
      if (FindBlockNumber(next, pos)) {
        cut("Recursive intra-block pointer in BLOB file for physical record # ");
        break;
      }
      block_list_.insert(block_list_.begin() + pos, next);
      const int64_t rest = total - counted;
      const auto ahead =
          static_cast<int32_t>(counted >= total ? 1 : (rest + block_size - 1) / block_size);
      TBlock* block = nullptr;
      while (!TCursorInternals::FetchBlock(c_, next, true, block, ahead)) {
      }
      held.push_back(block);
      if (block->UseCount() > 1) {
        cut("Recursive intra-block pointer in BLOB file for physical record # ");
        break;
      }
      if (BelongsToAnotherChain(*block, current->Number)) {
        cut("Invalid intra-block pointer in BLOB file for physical record # ");
        break;
      }
      if (counted < total) counted += current->Length();
      if (!VerifyOnly && block->PrevNumber() != current->Number)
        block->SetPrevNumber(current->Number);
      current = block;
    }
    if (counted < total) {
      // The last block counts what its data can hold: a length beyond that
      // would have every read of the BLOB fail.
      uint16_t length = current->Length();
      if (length > block_size) {
        if (!size_reported)
          c_.DoLog("Invalid block size in BLOB file for physical record # " + where);
        sound = false;
        length = static_cast<uint16_t>(block_size);
        if (!VerifyOnly) current->SetLength(length);
      }
      counted += length;
    }
    if (counted != total) {
      c_.DoLog("BLOB size mismatch in BLOB file for physical record # " + where);
      if (!VerifyOnly) first->SetTotalLength(static_cast<int32_t>(counted));
      sound = false;
    }
    return sound;
  }

  TDataCursor& c_;
  const bool verify_;
  const bool fix_signatures_;
  const bool force_rebuild_;
  const bool recover_;
  bool result_ = true;
  bool index_valid_ = true;
  int32_t live_ = 0;
  int32_t highest_id_ = 0;
  int32_t highest_auto_inc_ = 0;
  int32_t next_id_ = 0;
  int32_t last_id_at_start_ = 0;
  // Slots kept in use that were not whole: their keys go in last.
  std::vector<bool> suspect_;
  // A BLOB link the record pass kept, ordered so that the link a shared
  // chain stays with comes first.
  static constexpr uint8_t kWholeClaim = 0;
  static constexpr uint8_t kSuspectClaim = 1;
  static constexpr uint8_t kDeletedClaim = 2;
  struct TChainClaim {
    int32_t FirstBlock;
    uint8_t Rank;
    int32_t Slot;
    uint16_t FieldPos;
    bool operator<(const TChainClaim& Other) const {
      return std::tie(FirstBlock, Rank, Slot, FieldPos) <
             std::tie(Other.FirstBlock, Other.Rank, Other.Slot, Other.FieldPos);
    }
  };
  std::vector<TChainClaim> chain_claims_;
  // Slots whose record ID waits for every whole record's (slot order).
  std::vector<int32_t> deferred_ids_;
  bool first_fresh_ = true;
  bool low_counter_ = false;
  int32_t low_counter_value_ = 0;
  // The slots the file's free-record chain names.
  std::vector<bool> on_chain_;
  bool chain_sound_ = true;
  // The owner's StopAsking holds for every later loss this repair reports.
  bool stop_asking_ = false;
  int32_t slots_in_file_ = 0;
  // The record IDs met so far, sorted.
  std::vector<int32_t> record_ids_;
  // The blocks of the chain being verified, sorted.
  std::vector<int32_t> block_list_;
  // Per index position, the keys of the records the pass checked, while
  // keep_keys_ holds.
  bool keep_keys_ = false;
  std::vector<TSlotKeys> kept_keys_;
  // The record pass's hashes, worked ahead of it, and the records it reads
  // past the cache.
  std::optional<TRecordHashesAhead> hashes_;
  // The record the pass judges when not the cached one.
  std::vector<uint8_t> copy_;
};

// Whether the table holds no record in use, or one whose checksum holds
// under Fields (definitions a repair would install).
bool RecordsAgree(TDataCursor& Cursor, const std::vector<TFieldDefinition>& Fields) {
  TDataFile& file = Cursor.DataTable()->DataFile();
  // Only the slots the file holds: its header's count is in doubt.
  const int64_t held = Cursor.RecordSize() > 0
                           ? std::max<int64_t>(file.GetSize() - file.HeaderSize(), 0) /
                                 Cursor.RecordSize()
                           : 0;
  const int32_t slots =
      static_cast<int32_t>(std::min<int64_t>(Cursor.PhysicalRecordsUsed(), held));
  // Masked as the repaired header has records hashed: its BLOB field count
  // is the one Fields give, not the one the damaged header states.
  const bool mask = Cursor.ResultSet() || std::any_of(Fields.begin(), Fields.end(),
                                                    [](const TFieldDefinition& Field) {
                                                      return Field.DataType == dtBlob;
                                                    });
  bool any = false;
  for (int32_t n = 1; n <= slots; ++n) {
    TRecord* record = nullptr;
    while (!Cursor.FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { Cursor.ReturnRecord(record); });
    if (record->Status() != rsInUse) continue;
    any = true;
    const TMD5Digest hash = ::kormel::CalcRecordHash(
        record->Buffer(), static_cast<uint32_t>(Cursor.RecordSize()), Fields, mask);
    if (SameMD5Digest(hash, record->Hash())) return true;
  }
  return !any;
}

}  // namespace

void SetRepairsWithoutShortcuts(bool Value) { repairs_without_shortcuts.store(Value); }
bool RepairsWithoutShortcuts() { return repairs_without_shortcuts.load(); }

bool RepairTable(TDataCursor& Cursor, const TRepairOptions& Options) {
  const bool VerifyOnly = Options.VerifyOnly;
  Cursor.CheckTransaction();
  TCursorInternals::CheckNotOpen(Cursor);
  TCursorInternals::CheckExclusive(Cursor);
  if (!VerifyOnly) Cursor.CheckNotReadOnly();
  TCursorInternals::SetRepairing(Cursor, true);
  TScopeGuard not_repairing([&] { TCursorInternals::SetRepairing(Cursor, false); });
  Cursor.OpenCursor();
  // Verify mode leaves the files as they were: the close must write
  // nothing, and a repair's changes are written by it. A refused repair
  // writes nothing either.
  bool write = !VerifyOnly;
  TScopeGuard close([&] {
    // Headers and definitions a refused repair changed in memory are read
    // again, so that nothing writes them.
    if (!write) {
      Cursor.DataTable()->FreeBuffers({.ReadHeaders = !VerifyOnly, .ReadIndexes = !VerifyOnly});
      if (!VerifyOnly) Cursor.DataTable()->DataFile().ReadFieldDefinitions();
    }
    Cursor.CloseCursor(true);
  });
  if (!VerifyOnly) {
    write = false;
    if (const uint16_t code = DefinitionsBeyondRepair(
            Cursor.DataTable()->DataFile(), Cursor.DataTable()->DataFile().GetSize(),
            [&](const std::vector<TFieldDefinition>& Fields) {
              return RecordsAgree(Cursor, Fields);
            });
        code != 0)
      Cursor.RaiseError(code);
    write = true;
  }
  TTableRepair run(Cursor, Options);
  // A repair that raises leaves the files as they were: the changes it
  // holds in the cache, its headers and its text-index parameters are
  // dropped, not written (a partial record cut off the data file's end
  // stays cut).
  bool ran = false;
  TScopeGuard drop_on_failure([&] {
    if (ran) return;
    write = false;
    TCursorInternals::TextParams(Cursor).Forget();
  });
  const bool result = run.Run();
  ran = true;
  if (!VerifyOnly)
    Cursor.FlushBuffers({.ForceFlush = true,
                         .ForceDataHeader = true,
                         .ForceIndexHeader = true,
                         .ForceBlobHeader = Cursor.BlobFieldCount() > 0});
  // A close that fails has not put the repair on disk: the caller learns it.
  close.Release();
  return result;
}

// The cursor took the table's locale and field definitions when it opened,
// before the header repair could change them; the keys rebuilt after it are
// built from the repaired ones. The key descriptions and key builders point
// into the field list, so they go with it.
void TDataCursor::TakeRepairedDefinitions() {
  if (locale_id_ != DataTable()->LocaleID()) {
    locale_id_ = DataTable()->LocaleID();
    CharMap = GetDataEngine()->GetLocaleCharMap(static_cast<uint32_t>(locale_id_));
  }
  index_.DropFieldDefinitions();
  index_keys_.clear();
  key_descriptions_.clear();
  CopyFieldDefinitions();
  if (IndexPos() < kIndexSlotCount) LoadKeyDescription(IndexPos());
}

}  // namespace kormel
