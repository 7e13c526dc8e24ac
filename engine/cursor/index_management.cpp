// Index selection, adding and deleting indexes, and the rebuild of an
// index file that went missing.
//
// An index is built over a backup of the index file. Records whose key is
// refused are only noted while the keys go in; they are removed once the
// whole build has succeeded and the caller chose to go on, so a stopped or
// failed build restores the backup over a table whose records are all
// still there.
#include "engine/cursor/index_management.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/core/field_sizes.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

void TDataCursor::SelectIndexPosition(uint8_t NewIndexPos) {
  if (NewIndexPos == IndexPos() && !position_.PageResetOwed()) return;
  SelectIndexForKeys(NewIndexPos);
  position_.SetPageResetOwed(false);
  ForgetCurrentPageCopy();
  if (NewIndexPos == kPhysicalOrder) {
    // Physical order walks the filter bitmap, which then holds the view.
    SetFiltersInEffect(true);
    if (CurrentPage()) CurrentPage()->Initialize(kRawPagePos);
    return;
  }
  if (CurrentPage()) CurrentPage()->Initialize(NewIndexPos);
}

void TDataCursor::SettleIndexPosition() {
  if (position_.PageResetOwed()) SelectIndexPosition(IndexPos());
}

void TDataCursor::SelectIndexForKeys(uint8_t NewIndexPos) {
  if (NewIndexPos == IndexPos()) return;
  // CurrentPage keeps the entries of the index left until a full switch.
  position_.SetPageResetOwed(true);
  ForgetCurrentPageCopy();
  index_.SwitchTo(NewIndexPos);
  if (NewIndexPos < kIndexSlotCount && DataTable() != nullptr &&
      NewIndexPos < key_descriptions_.size() && key_descriptions_[NewIndexPos] != nullptr) {
    const TKeyDescription& kept = *key_descriptions_[NewIndexPos];
    if (kept.Stamp != 0 && kept.Table == DataTable() && kept.FieldsStamp == layout_.Stamp() &&
        kept.DefinitionsStamp == DataTable()->IndexFile().DefinitionsStamp()) {
      index_.Restore(kept.Description);
      description_stamp_ = kept.Stamp;
      return;
    }
  }
  LoadKeyDescription(NewIndexPos);
}

void TDataCursor::LoadKeyDescription(uint8_t Pos) {
  // A load that fails part way leaves a description no keys were built for.
  description_stamp_ = NewDefinitionStamp();
  index_.Clear();
  if (Pos == kPhysicalOrder) {
    description_stamp_ = 0;
    return;
  }
  index_.Load(GetIndexDefinition(Pos), [this](uint16_t FieldNum) {
    return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum
               ? GetPhysicalFieldDefinitionByPos(FieldNum)
               : GetFieldDefinitionByNumber(FieldNum);
  });
  if (Pos >= kIndexSlotCount) return;
  if (key_descriptions_.empty()) key_descriptions_.resize(kIndexSlotCount);
  if (key_descriptions_[Pos] == nullptr) key_descriptions_[Pos] = std::make_unique<TKeyDescription>();
  TKeyDescription& kept = *key_descriptions_[Pos];
  kept.Stamp = 0;
  kept.Table = DataTable();
  kept.DefinitionsStamp = DataTable()->IndexFile().DefinitionsStamp();
  kept.FieldsStamp = layout_.Stamp();
  index_.Keep(kept.Description);
  kept.Stamp = description_stamp_;
}

void TDataCursor::RebuildMissingIndexFile() {
  TDataTable& table = *DataTable();
  table.WriteLockTable();
  TUnlockGuard unlock([&] { table.WriteUnlockTable(); });
  table.SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
  KeyAutoPrimaryIndex();
  TIndexDefinition text;
  text.IndexName = kTextIndexName;
  text.KeySize = kTextIndexKeySize;
  text.KeyCompressionType = kcBoth;
  text.NoKeyStatistics = true;
  table.SetIndexDefinition(kTextIndexPos, text);
  table.IndexFile().IndexesAreDirty = true;
  FlushBuffers({.ForceFlush = true, .ForceIndexHeader = true});
  unlock.Release();
}

void TDataCursor::KeyAutoPrimaryIndex() {
  CheckHeldForWriting();
  TDataTable& table = *DataTable();
  const uint8_t previous = IndexPos();
  SelectIndexPosition(0);
  TScopeGuard back([&] { SelectIndexPosition(previous); });
  // The record count is taken again from the records themselves.
  table.SetRecordCount(0);
  TKeyBuffer key{};
  const int32_t slots = PhysicalRecordsUsed();
  for (int32_t n = 1; n <= slots; ++n) {
    TRecord* record = nullptr;
    while (!FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { ReturnRecord(record); });
    if (record->Status() == rsDeleted) continue;
    table.IncRecordCount();
    GetKeyValues(record->Buffer(), key.data());
    AddIndexKey(key.data(), n);
  }
}


// ---- Selection ----

void TDataCursor::ResetViewToIndex(uint8_t Pos) {
  ClearRange();
  SelectIndexPosition(Pos);
  SetFiltersInEffect(IsPhysicalNavigation() || filter_set_.AnyActive());
  RefreshRangeAndFilters();
}

void TDataCursor::SetIndexPosition(uint8_t NewIndexPos) {
  if (NewIndexPos == IndexPos()) return;
  if (NewIndexPos != kPhysicalOrder && NewIndexPos > IndexCount())
    RaiseError(KORMEL_INVALIDINDEXNAME, {}, std::to_string(NewIndexPos));
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  ResetViewToIndex(NewIndexPos);
  RepositionCurrentRecord();
}

void TDataCursor::SetIndexPositionBeforeFirst(uint8_t NewIndexPos) {
  if (NewIndexPos == IndexPos()) return;
  if (NewIndexPos != kPhysicalOrder && NewIndexPos > IndexCount())
    RaiseError(KORMEL_INVALIDINDEXNAME, {}, std::to_string(NewIndexPos));
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  ResetViewToIndex(NewIndexPos);
  StandBeforeFirstUnread();
  unlock.Release();
}

void TDataCursor::SetIndexName(const std::string& NewIndexName) {
  if (IndexPos() != kPhysicalOrder && CompareNamesText(NewIndexName, IndexName()) == 0) return;
  for (uint8_t pos = 0; pos <= IndexCount(); ++pos) {
    if (CompareNamesText(GetIndexDefinition(pos).IndexName, NewIndexName) != 0) continue;
    SetIndexPosition(pos);
    return;
  }
  RaiseError(KORMEL_INVALIDINDEXNAME, {}, NewIndexName);
}

// ---- Adding ----

namespace {

void AddIndex(TDataCursor& Cursor, const TIndexDefinition& NewIndexDefinition, bool Primary,
              bool SuppressKeyViolation) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  TIndexDefinition definition = NewIndexDefinition;
  const std::string name_in_errors = Primary ? "Primary" : definition.IndexName;
  uint32_t size = 0;
  uint8_t count = 0;
  while (count < kMaxKeyFields && definition.KeyFields[count] != 0) {
    const uint16_t field_num = definition.KeyFields[count];
    const TFieldDefinition* field =
        field_num == kRecordIDFieldNum || field_num == kRecordHashFieldNum
            ? Cursor.GetPhysicalFieldDefinitionByPos(field_num)
            : TCursorInternals::GetPhysicalFieldDefinitionByNumber(Cursor, field_num);
    if (field->DataType == dtBlob)
      Cursor.RaiseError(KORMEL_SEARCHCOLREQD, field->FieldName, name_in_errors);
    size += 1 + GetFieldKeySize(*field);
    ++count;
  }
  const bool too_large = size > kMaxFieldsKeySize;
  // The record-ID bytes of a non-unique key count against the page's limit
  // too: the entry holds them.
  if (!Primary && !definition.KeyUnique) size += 4;
  if (too_large || size > static_cast<uint32_t>(Cursor.IndexPageBufferSize() / 3) ||
      (!Primary && count == 0))
    Cursor.RaiseError(KORMEL_INVALIDKEY, {}, name_in_errors);
  definition.KeySize = static_cast<uint16_t>(size);
  definition.KeyFieldCount = count;
  if (Primary) definition.KeyUnique = true;

  TDataTable& table = *Cursor.DataTable();
  const uint8_t previous = Cursor.IndexPos();
  table.InternalBackupIndex(*Cursor.DataDirectory());
  // Until the build is kept, any way out puts the index file back as it was.
  TScopeGuard restore([&] {
    table.InternalRestoreIndex(*Cursor.DataDirectory(), /*RemoveOnly=*/false, /*RemoveBackup=*/true);
    table.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    TCursorInternals::ResetViewToIndex(Cursor, previous <= Cursor.IndexCount() ? previous : 0);
  });
  uint8_t new_pos = 0;
  if (Primary) {
    // The automatic index's pages go back to the file before it is replaced.
    if (table.AutoPrimaryIndex()) {
      Cursor.SelectIndexPosition(0);
      TCursorInternals::FreeIndexPages(Cursor);
    }
    // Off position 0 while its definition changes, so that selecting it
    // again below loads the new key instead of keeping the old one's.
    Cursor.SelectIndexPosition(kPhysicalOrder);
    table.AddPrimaryIndex(definition);
  } else {
    table.AddSecondaryIndex(definition);
    new_pos = table.IndexCount();
  }
  Cursor.SelectIndexPosition(new_pos);

  bool go_on = true;
  bool stop_asking = false;
  std::vector<int32_t> refused;
  TKeyBuffer key{};
  const int32_t slots = Cursor.PhysicalRecordsUsed();
  uint16_t last_reported = 0;
  const bool sorted = !KeyByKeyIndexBuilds();
  if (sorted) {
    // The losses are told in record order, as the key-by-key build below
    // meets them.
    for (const TRefusedKey& lost : BuildIndexFromRecords(Cursor)) {
      const bool duplicate = lost.Code == KORMEL_KEYVIOL;
      if (!(duplicate && SuppressKeyViolation) && !stop_asking)
        TCursorInternals::DoDataLost(Cursor, duplicate ? dlKeyViolation : dlUnknown,
                                     duplicate ? lost.Message : "", go_on, stop_asking);
      if (!go_on) break;
      refused.push_back(lost.RecordNumber);
    }
    last_reported = 100;
  }
  for (int32_t n = 1; !sorted && n <= slots && go_on; ++n) {
    TRecord* record = nullptr;
    while (!Cursor.FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    TScopeGuard give_back([&] { Cursor.ReturnRecord(record); });
    if (record->Status() == rsDeleted) continue;
    try {
      Cursor.GetKeyValues(record->Buffer(), key.data());
      if (Cursor.KeyUnique() && Cursor.KeyExists(key.data()))
        TCursorInternals::RaiseKeyViolation(Cursor);
      Cursor.AddIndexKey(key.data(), n);
    } catch (const EKORMELEngineError& error) {
      const bool duplicate = error.ErrorCode == KORMEL_KEYVIOL;
      if (!(duplicate && SuppressKeyViolation) && !stop_asking)
        TCursorInternals::DoDataLost(Cursor, duplicate ? dlKeyViolation : dlUnknown,
                                     duplicate ? error.what() : "", go_on, stop_asking);
      if (go_on) refused.push_back(n);
    } catch (const std::exception&) {
      if (!stop_asking) TCursorInternals::DoDataLost(Cursor, dlUnknown, "", go_on, stop_asking);
      if (go_on) refused.push_back(n);
    }
    const auto percent = static_cast<uint16_t>((static_cast<int64_t>(n) * 100 + slots / 2) / slots);
    if (percent >= last_reported + Cursor.ProgressPercent()) {
      TCursorInternals::DoProgress(Cursor, percent);
      last_reported = percent;
    }
  }
  if (!go_on) return;  // the guard restores the index file

  // Kept: the refused records go, with their keys in the other indexes.
  std::array<bool, kIndexSlotCount> holding{};
  for (int pos = 0; pos < kIndexSlotCount; ++pos)
    holding[pos] = pos != new_pos && (pos <= Cursor.IndexCount() || pos == kTextIndexPos);
  for (const int32_t n : refused) TCursorInternals::RemovePhysicalRecord(Cursor, n, holding);
  Cursor.FlushBuffers(
      {.ForceFlush = true, .ForceDataHeader = !refused.empty(), .ForceIndexHeader = true});
  restore.Dismiss();
  table.InternalRestoreIndex(*Cursor.DataDirectory(), /*RemoveOnly=*/true, /*RemoveBackup=*/true);
  if (last_reported != 100) TCursorInternals::DoProgress(Cursor, 100);
  TCursorInternals::ResetViewToIndex(Cursor, previous <= Cursor.IndexCount() ? previous : 0);
  Cursor.SetToBegin();
}

}  // namespace

void AddPrimaryIndex(TDataCursor& Cursor, const TIndexDefinition& NewIndexDefinition,
                     const TAddIndexOptions& Options) {
  AddIndex(Cursor, NewIndexDefinition, /*Primary=*/true, Options.SuppressKeyViolation);
}

void AddSecondaryIndex(TDataCursor& Cursor, const TIndexDefinition& NewIndexDefinition,
                       const TAddIndexOptions& Options) {
  AddIndex(Cursor, NewIndexDefinition, /*Primary=*/false, Options.SuppressKeyViolation);
}

// ---- Deleting ----

void TDataCursor::FreeIndexPages() {
  CheckHeldForWriting();
  // Children before their parents: the walk's order, reversed.
  std::vector<int32_t> order;
  ForEachIndexPage([&](TPage& page) { order.push_back(page.Number); }, /*SkipFailures=*/false);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TPage* page = nullptr;
    while (!FetchPage(*it, page)) {
    }
    TScopeGuard give_back([&] { ReturnPage(page); });
    ReleasePage(*page);
  }
  SetRootPageNumber(0);
}

namespace {

// Its pages onto the free-page chain, then its definition; a deleted
// defined primary index is followed by the automatic one, keyed from the
// records, when AddPrimaryIfNeeded. The caller holds the table exclusively.
void DeleteIndexByPos(TDataCursor& Cursor, uint8_t CurIndexPos, bool AddPrimaryIfNeeded,
                      bool AdjustIndexDefinitions) {
  TDataTable& table = *Cursor.DataTable();
  const bool defined_primary = CurIndexPos == 0 && !table.AutoPrimaryIndex();
  if (CurIndexPos != 0 || defined_primary) {
    Cursor.SelectIndexPosition(CurIndexPos);
    TCursorInternals::FreeIndexPages(Cursor);
  }
  Cursor.SelectIndexPosition(kPhysicalOrder);
  table.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  if (defined_primary && AddPrimaryIfNeeded) TCursorInternals::KeyAutoPrimaryIndex(Cursor);
  Cursor.FlushBuffers({.ForceFlush = true, .ForceIndexHeader = true});
}

}  // namespace

void DeleteIndex(TDataCursor& Cursor, const std::string& DeleteIndexName) {
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  auto trim = [](const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
    return text.substr(begin, end - begin);
  };
  const std::string wanted = trim(DeleteIndexName);
  for (uint8_t pos = 0; pos <= Cursor.IndexCount(); ++pos) {
    if (CompareNamesText(trim(Cursor.GetIndexDefinition(pos).IndexName), wanted) != 0) continue;
    TCursorInternals::ClearRange(Cursor);
    DeleteIndexByPos(Cursor, pos, /*AddPrimaryIfNeeded=*/true, /*AdjustIndexDefinitions=*/true);
    TCursorInternals::ResetViewToIndex(Cursor, 0);
    Cursor.SetToBegin();
    return;
  }
  Cursor.RaiseError(KORMEL_INVALIDINDEXNAME, {}, DeleteIndexName);
}

void DeleteAllIndexes(TDataCursor& Cursor) {
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  TCursorInternals::ClearRange(Cursor);
  for (int pos = Cursor.IndexCount(); pos >= 0; --pos)
    DeleteIndexByPos(Cursor, static_cast<uint8_t>(pos), /*AddPrimaryIfNeeded=*/true,
                     /*AdjustIndexDefinitions=*/true);
  TCursorInternals::ResetViewToIndex(Cursor, 0);
  Cursor.SetToBegin();
}

}  // namespace kormel
