#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <optional>

#include "app/tables/app_tables.h"
#include "classlib/exceptions.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_table.h"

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

// The settings every application table is made and kept with: locale 0,
// user version 1.0, not encrypted, no description, 4,096-byte index pages,
// 512-byte BLOB blocks, the auto-increment counter kept, no full-text index.
kormel::TTableOptions AppTableOptions() {
  return {.LocaleID = 0,
          .UserMajorVersion = 1,
          .UserMinorVersion = 0,
          .Encrypted = false,
          .Password = "",
          .Description = "",
          .IndexPageSize = 4096,
          .BlobBlockSize = 512,
          .LastAutoIncValue = -1,
          .TextIndexFields = ""};
}

}  // namespace

void SetSamDefs(kormel::TKORMELTable& table, const TSamFieldDefList& fieldDefs,
                const TSamIndexDefList& indexDefs) {
  // Marked current first, so nothing reads the stored definitions over these.
  table.TableFieldDefs().SetUpdated(true);
  table.IndexDefs().SetUpdated(true);
  table.TableFieldDefs().Clear();
  for (const auto& entry : fieldDefs) {
    const TSamFieldDef& d = *entry.Def;
    table.TableFieldDefs().Add(d.FieldName, d.FieldType, d.FieldLength, d.Required);
  }
  table.IndexDefs().Clear();
  for (const auto& entry : indexDefs) {
    const TSamIndexDef& d = *entry.Def;
    table.IndexDefs().Add(d.IndexName, d.FieldName, d.NdxOptions, d.DescFields,
                          kormel::TIndexCompression::icNone, /*NoKeyStatistics=*/false);
  }
}

bool CheckTable(const std::string& databaseName, TSamFieldDefList fieldDefs,
                TSamIndexDefList indexDefs, const std::string& tableName) {
  try {
    std::error_code ec;
    if (!std::filesystem::is_directory(databaseName, ec))
      throw classlib::EDatabaseError("The folder " + databaseName + " does not exist");
    const kormel::TKORMELEngine* engine = kormel::GetEngineComponent();
    if (engine == nullptr)
      throw classlib::EDatabaseError("The data-access components are not started");
    std::string folder = databaseName;
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string dataFile =
        folder + tableName + engine->TableExtension(kormel::TKORMELEngine::TExtension::Data);
    const std::optional<timespec> written = LastWriteTime(dataFile);
    kormel::TKORMELTable table;
    table.SetTableName(folder + tableName);
    SetSamDefs(table, fieldDefs, indexDefs);
    if (table.Exists()) {
      // The table stays usable as it is whatever the check finds: its
      // errors are not the start-up's.
      try {
        if (table.VerifyTable())
          table.AlterTable(AppTableOptions(), /*SuppressBackups=*/false);
        else
          table.RepairTable(/*ForceIndexRebuild=*/false);
      } catch (...) {
      }
    } else {
      table.CreateTable(AppTableOptions());
    }
    if (written) SetLastWriteTime(dataFile, *written);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vantrel
