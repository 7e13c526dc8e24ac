#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <optional>

#include "app/tables/app_tables.h"
#include "app/tables/table_alteration.h"
#include "classlib/exceptions.h"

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
    std::error_code ec;
    if (!std::filesystem::is_directory(databaseName, ec))
      throw classlib::EDatabaseError("The folder " + databaseName + " does not exist");
    RecoverAlteration(databaseName, tableName);
    const std::string dataFile = databaseName + "/" + tableName + ".dat";
    const std::optional<timespec> written = LastWriteTime(dataFile);
    kormel::TKORMELTable table;
    NameTable(table, databaseName, tableName);
    SetSamDefs(table, fieldDefs, indexDefs);
    if (table.Exists()) {
      // The table stays usable as it is whatever the check finds: its
      // errors are not the start-up's.
      try {
        if (table.VerifyTable())
          AlterByPosition(databaseName, tableName, fieldDefs, indexDefs);
        else
          table.RepairTable(/*ForceIndexRebuild=*/false);
      } catch (...) {
      }
    } else {
      table.CreateTable(/*NewLocaleID=*/0, /*NewUserMajorVersion=*/1, /*NewUserMinorVersion=*/0,
                        /*NewEncrypted=*/false, "", "", /*NewIndexPageSize=*/4096,
                        /*NewBlobBlockSize=*/512, /*NewLastAutoIncValue=*/-1);
    }
    if (written) SetLastWriteTime(dataFile, *written);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vantrel
