// The files of a closed table as one: renames, deletes and the swap of a
// work table into a table's place (the order is explained in the header).
#include "engine/cursor/table_files.h"

#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/path_utils.h"

namespace kormel {

namespace {

// Results below zero are negated error codes, so -5 raises error 5 with Base as the table name;
// zero and above pass.
void Check(int32_t Result, const std::string& Base) {
  if (Result >= 0) return;
  TErrorContext context;
  context.TableName = Base;
  RaiseEngineError(static_cast<uint16_t>(-Result), context);
}

}  // namespace

// Works through data, index and BLOB file in that order. A failure raises at once, so the kinds
// already handled stay renamed.
void RenameTableFiles(TDataDirectory& Folder, const std::string& Base, bool ToBackup) {
  TDataEngine& engine = *GetDataEngine();
  const std::pair<std::string, std::string> kinds[] = {
      {engine.DataExtension, engine.DataBackupExtension},
      {engine.IndexExtension, engine.IndexBackupExtension},
      {engine.BlobExtension, engine.BlobBackupExtension}};
  TFileRegistry& files = engine.Files();
  for (const auto& [own, backup] : kinds) {
    const std::string from = Folder.Directory + Base + (ToBackup ? own : backup);
    const std::string to = Folder.Directory + Base + (ToBackup ? backup : own);
    // A kind without a source file is skipped before its target is looked at, so a file already
    // under the target name survives in that case.
    if (!files.FileExists(from, Folder.InMemory())) continue;
    if (files.FileExists(to, Folder.InMemory())) Check(files.DeleteFile(to, Folder.InMemory()), Base);
    Check(files.RenameFile(from, Folder.InMemory(), to), Base);
  }
}

// Missing files are passed over, so a table without a BLOB file is no error; a failed delete
// raises and leaves the remaining files.
void DeleteTableFiles(TDataDirectory& Folder, const std::string& Base, bool Backup) {
  TDataEngine& engine = *GetDataEngine();
  TFileRegistry& files = engine.Files();
  const std::vector<std::string> extensions =
      Backup ? std::vector<std::string>{engine.DataBackupExtension, engine.IndexBackupExtension,
                                        engine.BlobBackupExtension}
             : std::vector<std::string>{engine.DataExtension, engine.IndexExtension,
                                        engine.BlobExtension};
  for (const std::string& extension : extensions) {
    const std::string path = Folder.Directory + Base + extension;
    if (files.FileExists(path, Folder.InMemory())) Check(files.DeleteFile(path, Folder.InMemory()), Base);
  }
}

void SwapInWorkTable(TDataDirectory& Folder, const std::string& TableName,
                     TDataDirectory& WorkFolder, const std::string& WorkName, bool KeepBackups) {
  // The helpers here append the extensions themselves, so they need the bare name, while
  // RenameDataTable is given TableName as it came.
  const std::string base = ExtractBaseFileName(TableName, GetDataEngine()->DataExtension);
  Folder.RenameDataTable(TableName, Folder, TableName, /*BackupExtensions=*/true);
  {
    // Armed only once the table's own files are under the backup names. If the move below raises,
    // the guard renames them back, replacing any file that already arrived under the same name.
    TScopeGuard restore([&] { RenameTableFiles(Folder, base, /*ToBackup=*/false); });
    WorkFolder.RenameDataTable(WorkName, Folder, TableName, /*BackupExtensions=*/false);
    // Must directly follow the successful move: a guard still armed at the end of the block would
    // put the old files over the new ones.
    restore.Dismiss();
  }
  // Runs outside the guard's scope, so a delete that fails here raises but leaves the new table in
  // place.
  if (!KeepBackups || Folder.InMemory()) DeleteTableFiles(Folder, base, /*Backup=*/true);
}

}  // namespace kormel
