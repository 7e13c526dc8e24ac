// Making, deleting, renaming and emptying the table a cursor names
// (table_create.cpp).
#pragma once

#include <functional>
#include <string>

namespace kormel {

class TDataCursor;
struct TTableSettings;

// Runs Step for a cursor that may have no name yet. An engine error raised
// while it has none is raised again by Step once Name has named it: the
// error names the table as it would have had the name come first.
void RunNamedOnError(TDataCursor& Cursor, const std::function<void()>& Name,
                     const std::function<void()>& Step);

// Creates the table named by the cursor's TableName on a closed cursor
// with Exclusive set. Settings are checked and completed in place
// (CheckTableDefinitions) before any file exists; the index slots are grown
// to 32 when fewer.
void CreateTable(TDataCursor& Cursor, TTableSettings& Settings, bool Overwrite,
                 bool OpenAfterCreate);
// CreateTable (overwriting, opened after) of a statement's private result:
// a temporary, exclusive result-set cursor. When the folder kept an emptied
// result of the same shape (TDataDirectory::TakeSpareResult), the cursor
// takes that table and its name instead of new files; a table made new
// keeps a copy of Settings as given, before they are checked and completed,
// as its shape for the next result; Settings equal to a spare's are not
// checked again (they passed when it was made) and stay as given. The
// cursor may come without a name: Name gives it one (with the name its
// errors report) only where a spare does not, or before an error is raised.
void CreatePrivateResult(TDataCursor& Cursor, TTableSettings& Settings,
                         const std::function<void()>& Name);
// On a closed cursor; the table's header is read first, so a table that
// cannot be opened raises as GetDataHeader does.
void DeleteTable(TDataCursor& Cursor);
void RenameTable(TDataCursor& Cursor, const std::string& NewTableName);
// On an exclusive, writable cursor. A temporary result set open
// exclusively keeps its files' length.
void EmptyTable(TDataCursor& Cursor);

}  // namespace kormel
