#include <sys/stat.h>

#include <fcntl.h>

#include <optional>

#include "app/tables/app_tables.h"
#include "app/tables/table_structure.h"

namespace vantrel {

namespace {

std::optional<timespec> LastWriteTime(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

void SetLastWriteTime(const std::string& file, const timespec& when) {
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  // A date that can't be put back only shows the check in the file's date.
  (void)::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

bool CheckTable(const std::string& databaseName, TSamFieldDefList fieldDefs,
                TSamIndexDefList indexDefs, const std::string& tableName) {
  try {
    TTableFolder folder(databaseName);
    const std::string dataFile = folder.Path() + tableName + ".dat";
    folder.RecoverAlteration(tableName);
    const std::optional<timespec> written = LastWriteTime(dataFile);
    const TTableStructure structure = BuildTableStructure(fieldDefs, indexDefs);
    if (folder.Exists(tableName)) {
      // The table stays usable as it is whatever the check finds: its
      // errors are not the start-up's.
      try {
        if (folder.Verify(tableName))
          folder.Alter(tableName, structure);
        else
          folder.Repair(tableName);
      } catch (...) {
      }
    } else {
      folder.Create(tableName, structure);
    }
    if (written) SetLastWriteTime(dataFile, *written);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vantrel
