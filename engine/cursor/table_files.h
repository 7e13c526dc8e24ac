// The three files of a closed table handled as one, for the operations
// that replace a table by a finished work table (optimize, alteration):
// renamed to or from the backup names, deleted, and the swap itself.
//
// The swap keeps the table whole on every way out: the table's files go to
// the backup names first, then the work table's files move in under the
// table's name; a move that fails puts the backups back (the work table
// stays where it was, for its owner to delete). Backups are deleted only
// once the new files are in place.
#pragma once

#include <string>

namespace kormel {

class TDataDirectory;

// Whichever of the table Base's files exist, renamed to (ToBackup) or from
// the backup names; a file already under the new name is replaced.
void RenameTableFiles(TDataDirectory& Folder, const std::string& Base, bool ToBackup);
// Whichever of the table Base's files (Backup: its backups) exist.
void DeleteTableFiles(TDataDirectory& Folder, const std::string& Base, bool Backup);
// The closed table TableName of Folder replaced by the closed work table
// WorkName of WorkFolder, as above; the backups are deleted afterwards
// unless KeepBackups (never kept in an in-memory folder).
void SwapInWorkTable(TDataDirectory& Folder, const std::string& TableName,
                     TDataDirectory& WorkFolder, const std::string& WorkName, bool KeepBackups);

}  // namespace kormel
