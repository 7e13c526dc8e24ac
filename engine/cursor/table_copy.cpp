// Optimizing a table: its records rewritten, in the order of an index, into
// a work table of the same definitions, which then takes the table's place.
//
// Invariants: until the work table is complete the table is untouched; a
// failure deletes the work table. The swap first renames the table's files
// to the backup names, then moves the work table in; a failed move renames
// the backups back. Backups are deleted (SuppressBackups) only after the
// new table is in place.
#include <algorithm>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/path_utils.h"

namespace kormel {

namespace {

// The source record's fields into a new record of Target (same fields):
// values as they are, BLOBs written anew, ID and hash kept.
void CopyRecord(TDataCursor& Source, uint8_t* SourceRecord, TDataCursor& Target,
                uint8_t* TargetRecord) {
  Target.InitRecord(TargetRecord);
  std::vector<uint8_t> value(kMaxKeySize + 8192);
  std::vector<uint16_t> opened;
  TScopeGuard release([&] {
    for (const uint16_t n : opened) Source.FreeBlob(n, SourceRecord, true, true);
  });
  for (uint16_t n = 1; n <= Source.PhysicalFieldCount(); ++n) {
    const TFieldDefinition& field = *Source.GetPhysicalFieldDefinitionByPos(n);
    if (value.size() < static_cast<size_t>(field.DataSize) + 8) value.resize(field.DataSize + 8);
    bool blank = false;
    Source.GetPhysicalField(n, SourceRecord, value.data(), blank);
    if (blank) {
      Target.PutPhysicalField(n, TargetRecord, nullptr, false);
      continue;
    }
    if (field.DataType != dtBlob) {
      Target.PutPhysicalField(n, TargetRecord, value.data(), false);
      continue;
    }
    int32_t size = 0;
    Source.OpenBlob(n, SourceRecord, 1, true, true, size);
    opened.push_back(n);
    int32_t target_size = 0;
    Target.OpenBlob(n, TargetRecord, kBlobOpenForWriting, true, true, target_size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int32_t got = 0;
    if (size > 0) Source.GetBlob(n, SourceRecord, 0, bytes.data(), size, got, true);
    Target.PutBlob(n, TargetRecord, 0, bytes.data(), got, true);
  }
  TDataCursor::PutRecordID(TDataCursor::GetRecordID(SourceRecord), TargetRecord);
  TDataCursor::PutRecordHash(TDataCursor::GetRecordHash(SourceRecord), TargetRecord);
}

// The table's three files under their own or the backup names.
void RenameFiles(TDataDirectory& Folder, const std::string& Base, bool ToBackup) {
  TDataEngine& engine = *GetDataEngine();
  const std::pair<std::string, std::string> kinds[] = {
      {engine.DataExtension, engine.DataBackupExtension},
      {engine.IndexExtension, engine.IndexBackupExtension},
      {engine.BlobExtension, engine.BlobBackupExtension}};
  TFileRegistry& files = engine.Files();
  for (const auto& [own, backup] : kinds) {
    const std::string from = Folder.Directory + Base + (ToBackup ? own : backup);
    const std::string to = Folder.Directory + Base + (ToBackup ? backup : own);
    if (!files.FileExists(from, Folder.InMemory())) continue;
    if (files.FileExists(to, Folder.InMemory())) files.DeleteFile(to, Folder.InMemory());
    const int32_t result = files.RenameFile(from, Folder.InMemory(), to);
    if (result < 0) {
      TErrorContext context;
      context.TableName = Base;
      RaiseEngineError(static_cast<uint16_t>(-result), context);
    }
  }
}

// The table's files under their own (Backup: the backup) names, whichever
// exist, however complete.
void DeleteFiles(TDataDirectory& Folder, const std::string& Base, bool Backup) {
  TDataEngine& engine = *GetDataEngine();
  TFileRegistry& files = engine.Files();
  const std::vector<std::string> extensions =
      Backup ? std::vector<std::string>{engine.DataBackupExtension, engine.IndexBackupExtension,
                                        engine.BlobBackupExtension}
             : std::vector<std::string>{engine.DataExtension, engine.IndexExtension,
                                        engine.BlobExtension};
  for (const std::string& extension : extensions) {
    const std::string path = Folder.Directory + Base + extension;
    if (!files.FileExists(path, Folder.InMemory())) continue;
    const int32_t result = files.DeleteFile(path, Folder.InMemory());
    if (result < 0) {
      TErrorContext context;
      context.TableName = Base;
      RaiseEngineError(static_cast<uint16_t>(-result), context);
    }
  }
}

}  // namespace

uint32_t TDataCursor::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                    bool /*SendProgress*/) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  OpenCursor();
  TScopeGuard close([&] { CloseCursor(true); });
  SetIndexName(OptimizeIndexName);

  TDataDirectory& folder = *DataDirectory;
  std::vector<TFieldDefinition> fields;
  for (uint16_t n = 1; n <= PhysicalFieldCount(); ++n)
    fields.push_back(*GetPhysicalFieldDefinitionByPos(n));
  const uint8_t index_count = IndexCount();
  std::vector<TIndexDefinition> indexes(kIndexSlotCount);
  for (uint8_t pos = 0; pos <= index_count; ++pos) indexes[pos] = GetIndexDefinition(pos);
  indexes[kTextIndexPos] = GetIndexDefinition(kTextIndexPos);
  GetTextIndexParams();

  const std::string work_name = folder.GetTempDataTableName();
  auto target = std::make_unique<TDataCursor>(&folder);
  target->SetTableName(work_name);
  target->SetErrorTableName(TableName());
  target->Exclusive = true;
  // Until the swap, any way out deletes the work table, also one whose
  // creation failed half-way.
  const std::string work_base = ExtractBaseFileName(work_name, GetDataEngine()->DataExtension);
  TScopeGuard drop_work([&] {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { target->CloseCursor(true); });
    AttemptStep(ignored, [&] { DeleteFiles(folder, work_base, /*Backup=*/false); });
  });
  target->CreateTable(LocaleID(), UserMajorVersion(), UserMinorVersion(), Encrypted(), Password(),
                      Description(), IndexPageSize(), BlobBlockSize(), LastAutoIncID(),
                      &TextStopWords, TextSpaceChars, TextIncludeChars, /*Overwrite=*/true,
                      fields, index_count, indexes, /*OpenAfterCreate=*/false);
  target->OpenCursor();
  target->SuppressRecordIDs = true;
  target->SuppressTriggers = true;
  target->SelectIndexPosition(kPhysicalOrder);

  std::vector<uint8_t> source(RecordSize);
  std::vector<uint8_t> copy(RecordSize);
  const int64_t total = RecordCount();
  uint32_t copied = 0;
  uint16_t last_reported = 0;
  SetToBegin();
  while (GetNextRecord(source.data()) == 0) {
    CopyRecord(*this, source.data(), *target, copy.data());
    target->AppendRecord(copy.data(), /*RefreshFilter=*/false, /*SetRecordHash=*/false,
                         /*SkipKeyChecks=*/true, /*SkipAutoInc=*/true, /*CopyRecordNo=*/false);
    ++copied;
    if (total <= 0) continue;
    const auto percent = static_cast<uint16_t>(std::min<int64_t>(copied * 100LL / total, 100));
    if (percent >= last_reported + ProgressPercent()) {
      DoProgress(percent);
      last_reported = percent;
    }
  }
  target->SetLastAutoIncID(LastAutoIncID());
  target->SetLastRecordID(LastRecordID());
  target->CloseCursor(true);
  close.Release();

  const std::string base = ExtractBaseFileName(TableName(), GetDataEngine()->DataExtension);
  folder.RenameDataTable(TableName(), folder, TableName(), /*BackupExtensions=*/true);
  {
    TScopeGuard restore([&] { RenameFiles(folder, base, /*ToBackup=*/false); });
    folder.RenameDataTable(work_name, folder, TableName(), /*BackupExtensions=*/false);
    restore.Dismiss();
  }
  drop_work.Dismiss();
  if (SuppressBackups || folder.InMemory()) DeleteFiles(folder, base, /*Backup=*/true);
  if (last_reported != 100) DoProgress(100);
  return copied;
}

}  // namespace kormel
