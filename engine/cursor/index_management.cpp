// Index selection and the rebuild of an index file that went missing.
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

void TDataCursor::SelectIndexPosition(uint8_t NewIndexPos) {
  if (NewIndexPos == IndexPos) return;
  IndexPos = NewIndexPos;
  IndexName.clear();
  KeySize = 0;
  KeyFieldCount = 0;
  KeyFields.fill(0);
  KeyCompressionType = 0;
  KeyDescending = false;
  KeyUnique = false;
  KeyCaseInsensitive = false;
  KeyFieldDefinitions.fill(nullptr);
  KeyDescendingFields.fill(false);
  NoKeyStatistics = false;
  if (NewIndexPos == kPhysicalOrder) {
    // Physical order walks the filter bitmap, which then holds the view.
    FiltersInEffect = true;
    if (CurrentPage) CurrentPage->Initialize(kRawPagePos);
    return;
  }
  const TIndexDefinition& definition = GetIndexDefinition(NewIndexPos);
  IndexName = definition.IndexName;
  KeySize = definition.KeySize;
  KeyFieldCount = std::min<uint8_t>(definition.KeyFieldCount, kMaxKeyFields);
  KeyCompressionType = definition.KeyCompressionType;
  KeyDescending = definition.KeyDescending;
  KeyUnique = definition.KeyUnique;
  KeyCaseInsensitive = definition.KeyCaseInsensitive;
  NoKeyStatistics = definition.NoKeyStatistics;
  for (size_t n = 0; n < KeyFieldCount; ++n) {
    const uint16_t field_num = definition.KeyFields[n];
    KeyFields[n] = field_num;
    KeyDescendingFields[n] = definition.KeyDescendingFields[n] != 0;
    KeyFieldDefinitions[n] = field_num == kRecordIDFieldNum || field_num == kRecordHashFieldNum
                                 ? GetPhysicalFieldDefinitionByPos(field_num)
                                 : GetFieldDefinitionByNumber(field_num);
  }
  if (CurrentPage) CurrentPage->Initialize(NewIndexPos);
}

void TDataCursor::RebuildMissingIndexFile() {
  TDataTable& table = *DataTable;
  table.WriteLockTable();
  TUnlockGuard unlock([&] { table.WriteUnlockTable(); });
  table.SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
  // The record count is taken again from the records themselves.
  table.SetRecordCount(0);
  const int32_t slots = PhysicalRecordsUsed();
  for (int32_t n = 1; n <= slots; ++n) {
    TRecord* record = nullptr;
    while (!FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    const bool live = record->Status() != rsDeleted;
    ReturnRecord(record);
    if (live) table.IncRecordCount();
  }
  TIndexDefinition text;
  text.IndexName = kTextIndexName;
  text.KeySize = kTextIndexKeySize;
  text.KeyCompressionType = kcBoth;
  text.NoKeyStatistics = true;
  table.SetIndexDefinition(kTextIndexPos, text);
  table.IndexFile().IndexesAreDirty = true;
  FlushBuffers(/*ForceFlush=*/true, /*AdjustBuffers=*/false, /*ForceDataHeader=*/false,
               /*ForceIndexHeader=*/true, /*ForceBlobHeader=*/false);
  unlock.Release();
}

}  // namespace kormel
