// Verify and repair of a closed table: headers, records (IDs, checksums,
// BLOB chains), the keys of every index, and the header counters.
//
// Invariants of a run:
// - verify mode works on copies of the records and never marks a cached
//   buffer changed, so nothing is written to the files;
// - in repair mode a record found faulty is changed in the cache and marked
//   changed, so the close writes it;
// - an index rebuild checks every unique key of a record before inserting
//   any, so a record refused for a duplicate holds no key and no word.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/phase_progress.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

constexpr int32_t kMaxCounter = std::numeric_limits<int32_t>::max();
// Log lines are short strings: an exception's message is cut to fit.
constexpr size_t kMaxLogLine = 255;

std::string RecordOf(int32_t Number, int32_t ID) {
  return std::to_string(Number) + " (logical record ID of " + std::to_string(ID) + ")";
}

std::string FixedSuffix(bool VerifyOnly) { return VerifyOnly ? "" : ", error fixed"; }

}  // namespace

class TDataCursor::TTableRepair {
 public:
  TTableRepair(TDataCursor& Cursor, bool VerifyOnly, bool FixBlobSignatures,
               bool ForceIndexRebuild, bool RecoverDeletedRecords)
      : c_(Cursor),
        verify_(VerifyOnly),
        fix_signatures_(FixBlobSignatures),
        force_rebuild_(ForceIndexRebuild || RecoverDeletedRecords),
        recover_(RecoverDeletedRecords) {}

  bool Run() {
    const std::string kind = verify_ ? "Verification of table " : "Repair of table ";
    c_.DoLog(kind + c_.TableName() + " started at " + LocalDateTimeText());
    CheckHeaders();
    next_id_ = c_.LastRecordID();
    last_id_at_start_ = next_id_;
    c_.SelectIndexPosition(kPhysicalOrder);
    c_.RecordIDList.clear();
    c_.RecordIDList.reserve(static_cast<size_t>(std::max(c_.PhysicalRecordsUsed(), 0)));
    RecordPass();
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
    c_.RepairHeaders(verify_, data_valid, blob_valid, index_valid_);
    result_ = data_valid && index_valid_ && blob_valid;
    try {
      c_.ReadTextIndexParams();
      c_.TextParamsRead = true;
    } catch (const std::exception&) {
      c_.DoLog(std::string("Invalid or corrupt text indexing parameters in index") +
               FixedSuffix(verify_));
      if (!verify_) {
        // Without a stored chain the reader gives the engine's defaults;
        // the index rebuild below drops the unreadable pages.
        c_.SetDataRootPageNumber(0);
        c_.ReadTextIndexParams();
        c_.TextParamsRead = true;
        c_.TextParamsDirty = true;
      }
      index_valid_ = false;
    }
    progress.Finish();
  }

  // ---- Record pass ----
  void RecordPass() {
    TPhaseProgress progress(c_, verify_ ? "Verifying record, index, and BLOB data"
                                        : "Repairing record, index, and BLOB data");
    ForEachSlot(progress, [&](int32_t n, TRecord* record) {
      // Verify mode judges a private copy; repair mode changes the cached
      // record and marks it changed.
      std::vector<uint8_t> copy;
      uint8_t* image = record->Buffer();
      if (verify_) {
        copy.assign(record->Buffer(), record->Buffer() + record->BufferSize());
        image = copy.data();
      }
      bool changed = false;
      try {
        CheckRecord(n, image, changed);
      } catch (const std::exception& error) {
        Unexpected(error, verify_ ? " during verification for physical record # "
                                  : " during repair for physical record # ",
                   n, GetRecordID(image),
                   verify_ ? "continuing with verification" : "continuing with repair");
      }
      if (changed && !verify_) record->SetDirty(true);
    });
  }

  // Body(n, record) on every slot's cached record in turn, physical order
  // selected again after each; then the phase's progress.
  template <class Body>
  void ForEachSlot(TPhaseProgress& Progress, Body&& Run) {
    for (int32_t n = 1; n <= c_.PhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      while (!c_.FetchRecord(n, true, kDirectionForward, record, false)) {
      }
      {
        TScopeGuard give_back([&] {
          c_.ReturnRecord(record);
          c_.SelectIndexPosition(kPhysicalOrder);
        });
        Run(n, record);
      }
      Progress.Report(n, c_.PhysicalRecordsUsed());
    }
    Progress.Finish();
  }

  void Unexpected(const std::exception& Error, const std::string& During, int32_t N,
                  int32_t ID, const std::string& Going) {
    std::string message = Error.what();
    const std::string tail = During + RecordOf(N, ID) + ", " + Going;
    const size_t room = kMaxLogLine > tail.size() + 17 ? kMaxLogLine - tail.size() - 17 : 0;
    if (message.size() > room) message.resize(room);
    Finding("Unexpected error '" + message + "'" + tail);
  }

  void CheckRecord(int32_t N, uint8_t* Image, bool& Changed) {
    int32_t id = GetRecordID(Image);
    int32_t pos = 0;
    if (id == 0 || c_.FindRecordID(id, pos)) {
      Finding("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(N) +
              " is invalid" + FixedSuffix(verify_));
      id = verify_ ? (next_id_ = next_id_ >= kMaxCounter ? 1 : next_id_ + 1) : c_.NextRecordID();
      PutRecordID(id, Image);
      Changed = true;
      c_.FindRecordID(id, pos);
    }
    c_.RecordIDList.insert(c_.RecordIDList.begin() + pos, id);
    highest_id_ = std::max(highest_id_, id);

    if (GetRecordStatus(Image) != 0) {
      if (recover_) {
        // Verify mode only counts what a repair would bring back.
        ++live_;
        if (!verify_) {
          SetRecordStatus(Image, 0);
          Changed = true;
        }
        return;
      }
      CheckBlobs(N, id, Image, Changed);
      return;
    }

    const TMD5Digest hash = c_.CalcRecordHash(Image);
    if (!SameMD5Digest(hash, GetRecordHash(Image))) {
      Finding("Checksum for physical record # " + RecordOf(N, id) +
              " is invalid and the data is most likely corrupted" + FixedSuffix(verify_));
      if (!verify_) {
        PutRecordHash(hash, Image);
        Changed = true;
      }
    }
    ++live_;
    if (!force_rebuild_ && index_valid_) CheckKeys(N, Image);
    if (c_.HasAutoIncFields) NoteAutoInc(Image);
    CheckBlobs(N, id, Image, Changed);
    if (!force_rebuild_ && index_valid_) {
      try {
        if (!c_.CheckRecordWords(Image, N)) index_valid_ = false;
      } catch (const std::exception&) {
        index_valid_ = false;
      }
    }
  }

  void CheckKeys(int32_t N, const uint8_t* Image) {
    TKeyBuffer key{};
    try {
      for (uint8_t pos = 0; pos <= c_.IndexCount(); ++pos) {
        c_.SelectIndexPosition(pos);
        c_.GetKeyValues(Image, key.data());
        if (!c_.KeyExistsForRecord(key.data(), N)) {
          index_valid_ = false;
          return;
        }
      }
    } catch (const std::exception&) {
      index_valid_ = false;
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

  void CheckBlobs(int32_t N, int32_t ID, uint8_t* Image, bool& Changed) {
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
        } else if (!c_.VerifyBlobChain(verify_, first, c_.GetBlobSignature(n, Image, true), N,
                                       ID, fix_signatures_)) {
          result_ = false;
        }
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

  // A BLOB whose chain could not be read is NULL from now on: the owner
  // hears of it through the data-lost callback as well as the log. The
  // repair goes on whatever the answer, since stopping halfway would leave
  // the table worse than finishing; only StopAsking is kept.
  void ReportLostBlob(int32_t N, int32_t ID, const TFieldDefinition& Field) {
    if (stop_asking_lost_ || !c_.HasDataLostCallback()) return;
    bool go_on = true;
    c_.DoDataLost(dlUnknown,
                  "BLOB field " + Field.FieldName + " of physical record # " + RecordOf(N, ID),
                  go_on, stop_asking_lost_);
  }

  // ---- Index pages ----
  void IndexPageCheck() {
    TPhaseProgress progress(c_, verify_ ? "Verifying index data" : "Repairing index data");
    const uint8_t count = c_.IndexCount();
    for (uint8_t pos = 0; pos <= count && index_valid_; ++pos) {
      if (live_ > 0) {
        try {
          c_.SelectIndexPosition(pos);
          if (!c_.VerifyIndexPage(c_.RootPageNumber(), nullptr, live_)) index_valid_ = false;
        } catch (const std::exception&) {
          index_valid_ = false;
        }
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
    c_.TextParamsDirty = true;
    c_.DataTable->EmptyIndex();
    c_.SelectIndexPosition(kPhysicalOrder);
    ForEachSlot(progress, [&](int32_t n, TRecord* record) {
      if (record->Status() != 0) return;
      try {
        c_.CheckUniqueKeys(record->Buffer(), nullptr);
        c_.InsertRecordKeys(record->Buffer(), n);
        c_.AddRecordWords(record->Buffer(), n);
      } catch (const std::exception& error) {
        const auto* engine_error = dynamic_cast<const EKORMELEngineError*>(&error);
        if (engine_error != nullptr && engine_error->ErrorCode == KORMEL_KEYVIOL) {
          Finding("Error rebuilding index keys for physical record # " +
                  RecordOf(n, record->ID()) + ", error fixed but physical record deleted");
          RemoveRefused(*record);
        } else {
          Unexpected(error, " during rebuild of index keys for physical record # ", n,
                     record->ID(), "continuing with repair");
        }
      }
    });
    if (!force_rebuild_) c_.DoLog("Invalid indexes fixed");
  }

  // The record was refused before any of its keys or words went in: only
  // its slot goes (a deleted slot keeps its BLOB chains for its next record,
  // as a posted delete does).
  void RemoveRefused(TRecord& Record) {
    c_.ReleaseRecord(&Record);
    --live_;
  }

  // ---- Counters ----
  void CheckCounters() {
    if (verify_) {
      if (next_id_ < highest_id_ || next_id_ == kMaxCounter)
        Finding("Invalid next available record ID of " + std::to_string(next_id_));
    } else if (c_.LastRecordID() < highest_id_ || last_id_at_start_ == kMaxCounter) {
      Finding("Invalid next available record ID of " + std::to_string(c_.LastRecordID()) +
              ", error fixed");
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
  bool stop_asking_lost_ = false;
};

bool TDataCursor::RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool /*SendProgress*/,
                              bool /*SendLog*/, bool ForceIndexRebuild,
                              bool RecoverDeletedRecords) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  if (!VerifyOnly) CheckNotReadOnly();
  Repairing = true;
  TScopeGuard not_repairing([&] { Repairing = false; });
  OpenCursor();
  // Verify mode leaves the files as they were: the close must write
  // nothing, and a repair's changes are written by it.
  TScopeGuard close([&] {
    if (VerifyOnly) DataTable->FreeBuffers(false, false, false);
    CloseCursor(true);
  });
  TTableRepair run(*this, VerifyOnly, FixBlobSignatures, ForceIndexRebuild,
                   RecoverDeletedRecords);
  const bool result = run.Run();
  if (!VerifyOnly)
    FlushBuffers(/*ForceFlush=*/true, false, /*ForceDataHeader=*/true,
                 /*ForceIndexHeader=*/true, /*ForceBlobHeader=*/BlobFieldCount() > 0);
  // A close that fails has not put the repair on disk: the caller learns it.
  close.Release();
  return result;
}

void TDataCursor::RepairHeaders(bool VerifyOnly, bool& DataValid, bool& BlobValid,
                                bool& IndexValid) {
  DataTable->RepairHeaders(this, VerifyOnly, DataValid, IndexValid, BlobValid);
  TakeRepairedLocale();
}

// The cursor took the table's locale when it opened, before the header
// repair could change it; the keys rebuilt after it use the repaired one.
void TDataCursor::TakeRepairedLocale() {
  if (locale_id_ == DataTable->LocaleID()) return;
  locale_id_ = DataTable->LocaleID();
  CharMap = GetDataEngine()->GetLocaleCharMap(static_cast<uint32_t>(locale_id_));
}

namespace {

bool FindSorted(const std::vector<int32_t>& List, int32_t Value, int32_t& Pos) {
  const auto it = std::lower_bound(List.begin(), List.end(), Value);
  Pos = static_cast<int32_t>(it - List.begin());
  return it != List.end() && *it == Value;
}

}  // namespace

bool TDataCursor::FindRecordID(int32_t RecordID, int32_t& Pos) const {
  return FindSorted(RecordIDList, RecordID, Pos);
}

bool TDataCursor::FindBlockNumber(int32_t BlockNumber, int32_t& Pos) const {
  return FindSorted(BlockOffsetList, BlockNumber, Pos);
}

bool TDataCursor::VerifyBlobChain(bool VerifyOnly, int32_t& FirstBlock, int32_t BlobSignature,
                                  int32_t RecordNumber, int32_t RecordID,
                                  bool FixBlobSignatures) {
  if (FirstBlock == 0) return true;
  const std::string where = std::to_string(RecordNumber) + " (logical record ID of " +
                            std::to_string(RecordID) + ")" + FixedSuffix(VerifyOnly);
  BlockOffsetList.clear();
  // Verify mode reads the blocks and changes none.
  TBlock* first = nullptr;
  while (!FetchBlock(FirstBlock, false, first, 1)) {
  }
  TScopeGuard give_first([&] { ReturnBlock(first); });
  if (first->Signature() != BlobSignature) {
    if (!FixBlobSignatures) {
      DoLog("Invalid BLOB offset in BLOB file for physical record # " + where);
      if (!VerifyOnly) FirstBlock = 0;
      return false;
    }
    if (!VerifyOnly) first->SetSignature(BlobSignature);
  }
  const int32_t total = first->TotalLength();
  int64_t counted = 0;
  if (!VerifyOnly && first->PrevNumber() != 0) first->SetPrevNumber(0);
  BlockOffsetList.push_back(FirstBlock);
  const int32_t block_size = BlobBlockBufferSize();
  bool sound = true;
  TBlock* current = first;
  std::vector<TBlock*> held;
  TScopeGuard give_held([&] {
    for (TBlock* block : held) ReturnBlock(block);
  });
  auto cut = [&](const std::string& Line) {
    DoLog(Line + where);
    if (!VerifyOnly) current->SetNextNumber(0);
    sound = false;
  };
  while (total > 0 && current->NextNumber() != 0) {
    if (counted < total) {
      const auto expected =
          static_cast<uint16_t>(std::min<int64_t>(block_size, total - counted));
      if (current->Length() != expected) {
        cut("Invalid block size in BLOB file for physical record # ");
        break;
      }
    }
    const int32_t next = current->NextNumber();
    if (next <= 0 || next > PhysicalBlocksUsed()) {
      cut("Invalid intra-block pointer in BLOB file for physical record # ");
      break;
    }
    int32_t pos = 0;
    if (FindBlockNumber(next, pos)) {
      cut("Recursive intra-block pointer in BLOB file for physical record # ");
      break;
    }
    BlockOffsetList.insert(BlockOffsetList.begin() + pos, next);
    const int64_t rest = total - counted;
    const auto ahead =
        static_cast<int32_t>(counted >= total ? 1 : (rest + block_size - 1) / block_size);
    TBlock* block = nullptr;
    while (!FetchBlock(next, true, block, ahead)) {
    }
    held.push_back(block);
    if (block->UseCount() > 1) {
      cut("Recursive intra-block pointer in BLOB file for physical record # ");
      break;
    }
    if (counted < total) counted += current->Length();
    if (!VerifyOnly && block->PrevNumber() != current->Number) block->SetPrevNumber(current->Number);
    current = block;
  }
  if (counted < total) counted += current->Length();
  if (counted != total) {
    DoLog("BLOB size mismatch in BLOB file for physical record # " + where);
    if (!VerifyOnly) first->SetTotalLength(static_cast<int32_t>(counted));
    sound = false;
  }
  return sound;
}

}  // namespace kormel
