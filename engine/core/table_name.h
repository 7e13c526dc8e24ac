// The name a table is known by, made from whatever names it: a file name, a
// path, a name with or without the data-file extension. The cursor's
// table name, the folder's list of open tables and the files a rename makes
// all come from this one rule, so that each finds what the others made.
//
// An SQL statement's table reference (folder and name as written, at most
// kMaxSqlShortString characters) is a different, longer text: its name part
// reaches this rule when a cursor is given it.
#pragma once

#include <cstddef>
#include <string>

namespace kormel {

// A table is stored, listed and looked up under at most this many
// characters of its name.
constexpr size_t kMaxTableNameLength = 60;

// The file-name part of Name (after its last "/" or "\"), without Extension
// when it ends in it (compared without regard to case), cut to
// kMaxTableNameLength characters. Blanks around Name are kept: the folder
// and the file layer, which ignore them, trim first.
std::string NormalizeTableName(const std::string& Name, const std::string& Extension);

}  // namespace kormel
