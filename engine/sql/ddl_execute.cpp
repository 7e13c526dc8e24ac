// Execution of the table definition and maintenance statements: each runs
// one cursor operation on the target table located at preparation.
//
// Every execution starts from a closed target cursor (Temporary and
// ResultSet cleared, Exclusive unless EXPORT or IMPORT omit EXCLUSIVE) and
// leaves it closed on every way out, so a prepared statement runs again:
// CREATE TABLE then fails because the table exists, DROP TABLE because it
// is gone (unless IF [NOT] EXISTS), the others repeat their work.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_upgrade.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/locale_string_list.h"
#include "engine/lib/path_utils.h"
#include "engine/sql/data_query.h"

namespace kormel {

TTableSettings TDataQuery::HeaderSettings() const {
  TTableSettings unwritten = TStatementTableOptions::NewTableSettings();
  unwritten.LocaleID = FLocaleID;
  TTableSettings settings = FTableOptions.Settings(std::move(unwritten));
  if (Plan().ResultBlobBlockSize() != 0) settings.BlobBlockSize = Plan().ResultBlobBlockSize();
  settings.LastAutoIncID = -1;
  return settings;
}

TTableSettings TDataQuery::StatementSettings() const {
  TTableSettings settings = FTableOptions.Settings(
      FQueryType == qtAlterTable ? alter_unwritten_settings_
                                 : TStatementTableOptions::NewTableSettings());
  for (const auto& field : FTableDefinitions.FieldDefinitions)
    settings.FieldDefinitions.push_back(*field);
  settings.IndexDefinitions.assign(kIndexSlotCount, TIndexDefinition{});
  for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
    if (FTableDefinitions.IndexDefinitions[pos] != nullptr)
      settings.IndexDefinitions[pos] = *FTableDefinitions.IndexDefinitions[pos];
  settings.SecondaryIndexCount = FTableDefinitions.IndexCount;
  return settings;
}

TDataCursor& TDataQuery::TargetCursor(bool Exclusive) {
  TDataCursor& cursor = *FResultTable;
  if (cursor.IsOpen()) cursor.CloseCursor(/*FreeIfTemporary=*/false);
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  cursor.SetSystemOpen(false);
  cursor.SetExclusive(Exclusive);
  return cursor;
}

void TDataQuery::ExecuteTableStatement() {
  switch (FQueryType) {
    case qtCreateTable:
      ExecuteCreateTable();
      break;
    case qtAlterTable:
      ExecuteAlterTable();
      break;
    case qtEmptyTable:
      ExecuteEmptyTable();
      break;
    case qtOptimizeTable:
      ExecuteOptimizeTable();
      break;
    case qtExportTable:
    case qtImportTable:
      ExecuteExportImportTable();
      break;
    case qtVerifyTable:
    case qtRepairTable:
      ExecuteRepairTable();
      break;
    case qtUpgradeTable:
      ExecuteUpgradeTable();
      break;
    case qtDropTable:
      ExecuteDropTable();
      break;
    case qtRenameTable:
      ExecuteRenameTable();
      break;
    case qtCreateIndex:
      ExecuteCreateIndex();
      break;
    case qtDropIndex:
      ExecuteDropIndex();
      break;
    default:
      break;
  }
}

void TDataQuery::ExecuteCreateTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfNotExists && TargetExists()) return;
  TTableSettings settings = StatementSettings();
  CreateTable(cursor, settings, /*Overwrite=*/false, /*OpenAfterCreate=*/false);
}

void TDataQuery::ExecuteCreateIndex() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/false);
  cursor.OpenCursor();
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  const bool exists = cursor.IndexExists(FTableDefinitions.IndexDefinitions[0]->IndexName);
  cursor.CloseCursor(false);
  if (FDdlClauses.OnlyIfNotExists && exists) return;
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  cursor.SetProgressCallback(reinterpret_cast<intptr_t>(this), ProgressRelay);
  cursor.SetDataLostCallback(reinterpret_cast<intptr_t>(this), DataLostRelay);
  AddSecondaryIndex(cursor, *FTableDefinitions.IndexDefinitions[0], {});
  close.Release();
}

void TDataQuery::ExecuteAlterTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  // Definitions prepared over a table altered since then (or missing then)
  // would undo that alteration: they are made again from the table as it
  // is now.
  cursor.OpenCursor();
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  const bool changed = DefinitionsImage(cursor) != Plan().AlterBaseline();
  close.Release();
  if (changed) PrepareAlterTable();  // locates a new target cursor
  if (!Plan().StructureAltered()) return;
  TDataCursor& target = TargetCursor(/*Exclusive=*/true);
  target.SetProgressCallback(reinterpret_cast<intptr_t>(this), ProgressRelay);
  target.SetDataLostCallback(reinterpret_cast<intptr_t>(this), DataLostRelay);
  TTableSettings settings = StatementSettings();
  AlterTable(target, settings, /*SuppressBackups=*/FDdlClauses.NoBackups);
}

void TDataQuery::ExecuteEmptyTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  cursor.OpenCursor();
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  const int32_t count = cursor.TotalRecordCount();
  EmptyTable(cursor);
  close.Release();
  FRun.SetRowsAffected(count);
}

void TDataQuery::ExecuteOptimizeTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  cursor.SetProgressCallback(reinterpret_cast<intptr_t>(this), ProgressRelay);
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  const uint32_t count =
      OptimizeTable(cursor, FDdlClauses.ResultIndexName, /*SuppressBackups=*/FDdlClauses.NoBackups,
                    /*SendProgress=*/false);
  close.Release();
  FRun.SetRowsAffected(static_cast<int32_t>(count));
}

void TDataQuery::ExecuteExportImportTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/FTransferOptions.Exclusive);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  cursor.OpenCursor();
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  // The fields in the listed order (9985 for an unknown name), else every
  // field in position order; the definitions are the open cursor's.
  std::vector<TFieldDefinition*> fields;
  if (FTransferOptions.Columns.has_value()) {
    if (FTransferOptions.Columns->size() > kMaxFieldCount) FieldLimitError();
    for (const std::string& name : *FTransferOptions.Columns)
      fields.push_back(cursor.GetFieldDefinitionByName(name));
  } else {
    for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos)
      fields.push_back(cursor.GetFieldDefinitionByPos(pos));
  }
  cursor.SetProgressCallback(reinterpret_cast<intptr_t>(this), ProgressRelay);
  auto count = static_cast<uint16_t>(fields.size());
  const std::string file = SlashesToBackslashes(FTransferOptions.FileName);
  const TTextTransferFormat& format = FTransferOptions.Format;
  if (FQueryType == qtExportTable)
    FRun.SetRowsAffected(ExportTable(cursor, file, format, count, fields, kMaxFieldCount));
  else
    FRun.SetRowsAffected(ImportTable(cursor, file, format, count, fields, kMaxFieldCount));
  close.Release();
}

void TDataQuery::ExecuteRepairTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  cursor.SetSteppedProgressCallback(reinterpret_cast<intptr_t>(this), SteppedProgressRelay);
  cursor.SetLogCallback(reinterpret_cast<intptr_t>(this), LogRelay);
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  // The outcome reaches the caller through the log lines only.
  RepairTable(cursor,
              {.VerifyOnly = FQueryType == qtVerifyTable,
               .ForceIndexRebuild = FQueryType == qtRepairTable && FDdlClauses.ForceIndexRebuild});
  close.Release();
}

void TDataQuery::ExecuteUpgradeTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  cursor.SetSteppedProgressCallback(reinterpret_cast<intptr_t>(this), SteppedProgressRelay);
  cursor.SetLogCallback(reinterpret_cast<intptr_t>(this), LogRelay);
  UpgradeTable(cursor, /*SendProgress=*/false, /*SendLog=*/false);
}

void TDataQuery::ExecuteDropTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  DeleteTable(cursor);
}

void TDataQuery::ExecuteRenameTable() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  RenameTable(cursor, FDdlClauses.NewResultTableName);
}

void TDataQuery::ExecuteDropIndex() {
  TDataCursor& cursor = TargetCursor(/*Exclusive=*/true);
  cursor.OpenCursor();
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  if (CompareNamesText(FDdlClauses.ResultIndexName, "PRIMARY") == 0) {
    // The primary index has no name; the automatic one is no index to drop.
    if (!FDdlClauses.OnlyIfExists || !IsAutomaticPrimaryIndex(cursor.GetIndexDefinition(0)))
      DeleteIndex(cursor, "");
  } else if (!FDdlClauses.OnlyIfExists || cursor.IndexExists(FDdlClauses.ResultIndexName)) {
    DeleteIndex(cursor, FDdlClauses.ResultIndexName);
  }
  close.Release();
}

}  // namespace kormel
