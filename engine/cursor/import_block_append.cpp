#include "engine/cursor/import_block_append.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

// Whether TextBytes of text (a record per line of at least one character
// and its CR LF) can fill neither the table's data file nor its index file
// to the engine's limits. The index bound takes every key with a generous
// share of its page and of the pages above it, whichever way it is built.
bool FarFromLimits(TDataCursor& Target, int64_t TextBytes) {
  const TDataEngine& engine = *GetDataEngine();
  const int64_t lines = std::max<int64_t>(TextBytes, 0) / 3 + 1;
  const int64_t block = std::max<int64_t>(Target.PhysicalRecordSize(), 1);
  if (lines >= engine.MaximumNumRecords) return false;
  int64_t entry_bytes = 0;
  for (int32_t pos = 0; pos <= Target.IndexCount(); ++pos)
    entry_bytes += 4 * (int64_t{Target.GetIndexDefinition(static_cast<uint8_t>(pos)).KeySize} + 32);
  const int64_t slack = int64_t{64} * std::max(Target.IndexPageSize(), 4096) + 65536;
  return lines * block + slack <= engine.MaximumFileSize &&
         lines * entry_bytes + slack <= engine.MaximumFileSize;
}

}  // namespace

bool TImportBlockAppend::Usable(TDataCursor& Target, int64_t TextBytes) {
  if (!Target.IsOpen() || Target.ReadOnly() || KeyByKeyIndexBuilds()) return false;
  // An append offers its record to these; a block of records cannot.
  const TDataEngine* engine = GetDataEngine();
  if (!Target.SuppressTriggers() &&
      (engine == nullptr || engine->HasTriggerCallback() || engine->HasErrorCallback()))
    return false;
  if (Target.DataTable() == nullptr || Target.PhysicalRecordsUsed() != 0 ||
      !FarFromLimits(Target, TextBytes))
    return false;
  // The block appender asks for the modes the import sets while it runs.
  const bool defer = Target.DeferIndexKeys();
  const bool suppress = Target.SuppressTriggers();
  Target.SetDeferIndexKeys(true);
  Target.SetSuppressTriggers(true);
  const bool usable = TRecordBlockAppend::Usable(Target);
  Target.SetDeferIndexKeys(defer);
  Target.SetSuppressTriggers(suppress);
  return usable;
}

TImportBlockAppend::TImportBlockAppend(TDataCursor& Target)
    : target_(Target),
      defer_keys_(Target.DeferIndexKeys()),
      suppress_triggers_(Target.SuppressTriggers()) {
  counters_before_ = {target_.LastRecordID(), target_.LastAutoIncID()};
  session_auto_inc_ = target_.DataSession()->SessionLastAutoInc;
  target_.SetDeferIndexKeys(true);
  target_.SetSuppressTriggers(true);
  TScopeGuard restore([&] { RestoreCursorModes(); });
  blocks_.emplace(target_);
  restore.Dismiss();
}

TImportBlockAppend::~TImportBlockAppend() {
  if (finished_) return;
  // The failure on its way out is the one reported; the table goes back to
  // empty as it came, or stays as the failure left it when even that fails.
  try {
    blocks_.reset();
    RestoreCursorModes();
    TakeBack(0);
    target_.FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true});
  } catch (...) {
  }
}

void TImportBlockAppend::RestoreCursorModes() {
  target_.SetDeferIndexKeys(defer_keys_);
  target_.SetSuppressTriggers(suppress_triggers_);
}

void TImportBlockAppend::Append(uint8_t* Record) {
  // The steps of the cursor's append before its slot, in their order; the
  // block appender repeats the ones that leave the record as it is.
  target_.CheckNotReadOnly();
  TCursorInternals::PutRecordNo(0, Record);
  if (target_.HasAutoIncFields()) target_.SetAutoIncFields(Record, false);
  if (TCursorInternals::HasValidityChecks(target_))
    TCursorInternals::CheckRecordValidity(target_, Record);
  target_.SetRecordID(Record, false);
  TDataCursor::PutRecordHash(target_.CalcRecordHash(Record), Record);
  blocks_->Append(Record);
}

std::pair<int32_t, uint8_t> TImportBlockAppend::BuildIndexes(TRefusedKey& First) {
  TIndexBuildPass pass;
  pass.AllButDeleted = false;
  pass.Progress = [](int64_t, int64_t) {};
  const TFirstRefusal first = BuildIndexesFromRecords(target_, pass);
  if (first.RecordNumber != 0) First = first.Key;
  return {first.RecordNumber, first.Index};
}

void TImportBlockAppend::TakeBack(int32_t Keep) {
  TDataTable& table = *target_.DataTable();
  table.EmptyIndex();
  // The counters as the appends of the records kept left them: moved from
  // where they stood by each record in turn (only a refused line, a rare
  // way out, reads them again).
  target_.SetLastRecordID(counters_before_.RecordID);
  target_.SetLastAutoIncID(counters_before_.AutoIncID);
  target_.DataSession()->SessionLastAutoInc = session_auto_inc_;
  for (int32_t n = 1; n <= Keep; ++n) {
    TRecord* record = nullptr;
    while (!target_.FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { target_.ReturnRecord(record); });
    if (target_.HasAutoIncFields()) target_.SetAutoIncFields(record->Buffer(), true);
    target_.SetRecordID(record->Buffer(), true);
  }
  table.DataFile().TakeBackRecordsPastCache(Keep);
  table.SetRecordCount(Keep);
}

bool TImportBlockAppend::BuildIndexesSorted(int32_t& First, uint8_t& Index, TRefusedKey& Lost) {
  try {
    std::tie(First, Index) = BuildIndexes(Lost);
    return true;
  } catch (const std::exception&) {
    // The sorted build failed itself (its runs, its key memory), which
    // tells nothing of the records: they stay, and their keys go in as the
    // appends put them. The half-built index goes first.
    target_.DataTable()->EmptyIndex();
    return false;
  }
}

int32_t TImportBlockAppend::InsertKeysOneByOne(int32_t Last, std::exception_ptr& Refusal) {
  const uint8_t previous = target_.IndexPos();
  TScopeGuard back([&] { target_.SelectIndexPosition(previous); });
  for (int32_t n = 1; n <= Last; ++n) {
    TRecord* record = nullptr;
    while (!target_.FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { target_.ReturnRecord(record); });
    // The append's refusal of a line is its unique check's; a failure of
    // the insertion that follows is the index file's and passes out.
    try {
      TCursorInternals::CheckUniqueKeys(target_, record->Buffer(), nullptr);
    } catch (const std::exception&) {
      Refusal = std::current_exception();
      return n;
    }
    target_.InsertRecordKeys(record->Buffer(), n);
  }
  return 0;
}

void TImportBlockAppend::Finish() {
  blocks_->Flush();
  blocks_.reset();
  RestoreCursorModes();
  TRefusedKey lost;
  int32_t first = 0;
  uint8_t index = 0;
  // The first refused line's error when the keys went in one by one.
  std::exception_ptr refusal;
  if (!BuildIndexesSorted(first, index, lost))
    first = InsertKeysOneByOne(target_.PhysicalRecordsUsed(), refusal);
  if (first != 0) {
    TakeBack(first - 1);
    int32_t again = 0;
    uint8_t again_index = 0;
    TRefusedKey again_lost;
    std::exception_ptr again_refusal;
    if (!BuildIndexesSorted(again, again_index, again_lost))
      again = InsertKeysOneByOne(first - 1, again_refusal);
    if (again != 0) target_.DataTable()->DataFile().RaiseBuffersCorrupt();
  }
  target_.FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true});
  finished_ = true;
  if (first == 0) return;
  if (refusal) std::rethrow_exception(refusal);
  RaiseRefusal(target_, {.RecordNumber = first, .Index = index, .Key = lost});
}

}  // namespace kormel
