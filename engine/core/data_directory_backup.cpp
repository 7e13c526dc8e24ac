/*
 * Writes tables of a database folder into one backup file, reads such a file's header, and
 * restores chosen tables from it. The file is sequential and has no index: its parts are read in
 * the order they were written, so the writing and reading loops must change together. Backup
 * copies the files of tables it opens through the folder, while Restore works on the files alone,
 * writing temporary ones and renaming them into place table by table. Both first commit an open
 * transaction and hold the folder's transaction lock while they work.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <exception>

#include "classlib/date_time.h"
#include "classlib/value_texts.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/directory_locks.h"
#include "engine/core/engine_file.h"
#include "engine/core/engine_version.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/md5.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

// The values index the text arrays below and the file and extension arrays of the methods, and
// their order is the order of a table's files in a backup. The BLOB kind comes last because the
// loops stop there for a table without BLOB fields.
enum TBackupFileKind { bfData, bfIndex, bfBlob };
constexpr const char* kProgressSuffix[] = {" (data)", " (indexes)", " (BLOBs)"};
constexpr const char* kBackupLogKind[] = {" (data) ", " (index) ", " (BLOBs) "};
constexpr const char* kRestoreLogKind[] = {" (data) ", " (indexes) ", " (BLOBs) "};

std::string NowText() { return classlib::DateTimeToStr(classlib::Now()); }

std::string ErrorText(const std::exception_ptr& error) {
  // An exception_ptr gives no direct access to its object, so it is thrown again to read the text.
  // A thrown value not derived from std::exception gets a fixed text.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string FileNamePart(const std::string& path) {
  const std::string name = SlashesToBackslashes(path);
  // Without a delimiter find_last_of answers npos, and npos + 1 wraps to 0, so a bare name comes
  // back whole.
  return name.substr(name.find_last_of(kPathDelimiter) + 1);
}

bool CopyProgress(intptr_t ClientData, const std::string& FileName, uint16_t PercentDone) {
  // ClientData is the folder itself, passed as an integer by Backup and Restore. The answer below
  // is fixed, so what the user's callback returns does not reach the copy.
  reinterpret_cast<TDataDirectory*>(ClientData)->DoSteppedProgress(FileName, PercentDone);
  return true;
}

// The backup file through its engine file: exact little-endian fields, every
// short read raising 9217.
class TBackupStream {
 public:
  explicit TBackupStream(TEngineFile& file) : file_(file) {}

  void WriteBytes(const void* data, size_t size) {
    // The size is narrowed to 32 bits. Callers here pass at most 255 bytes at a time, since table
    // contents go through CopyTo and CopyFrom instead.
    file_.Write(data, static_cast<int32_t>(size));
  }
  void WriteInt32(int32_t value) {
    uint8_t bytes[4];
    PutLE32(bytes, static_cast<uint32_t>(value));
    WriteBytes(bytes, 4);
  }
  void WriteInt64(int64_t value) {
    uint8_t bytes[8];
    PutLE64(bytes, static_cast<uint64_t>(value));
    WriteBytes(bytes, 8);
  }
  void WriteText(const std::string& text) {
    // One length byte allows 255 bytes of text and the rest is cut: a 300-byte description is
    // stored as the byte 255 and its first 255 bytes. Without the limit the cast would turn 300
    // into 44 and keep only 44 bytes.
    const uint8_t length = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
    WriteBytes(&length, 1);
    WriteBytes(text.data(), length);
  }

  void ReadBytes(void* data, size_t size) { file_.Read(data, static_cast<int32_t>(size)); }
  int32_t ReadInt32() {
    uint8_t bytes[4];
    ReadBytes(bytes, 4);
    return static_cast<int32_t>(GetLE32(bytes));
  }
  int64_t ReadInt64() {
    uint8_t bytes[8];
    ReadBytes(bytes, 8);
    return static_cast<int64_t>(GetLE64(bytes));
  }
  std::string ReadText() {
    uint8_t length = 0;
    ReadBytes(&length, 1);
    std::string text(length, '\0');
    if (length > 0) ReadBytes(text.data(), length);
    return text;
  }

 private:
  TEngineFile& file_;
};

// A name the backup stores for a file of the folder: a plain file name, never
// a path, a root or a parent reference.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // The cast keeps bytes from 128 up from counting as negative, and so as control characters,
    // where char is signed.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) return false;
  }
  // A name that trimming would change is refused as well, so the name checked is exactly the name
  // the file gets.
  return TrimText(name) == name;
}

}  // namespace

void TDataDirectory::SetSteppedProgressCallback(intptr_t ClientData,
                                                pSteppedProgressCallback Callback) {
  progress_client_data_ = ClientData;
  progress_callback_ = Callback;
}

void TDataDirectory::SetLogCallback(intptr_t ClientData, pLogCallback Callback) {
  log_client_data_ = ClientData;
  log_callback_ = Callback;
}

void TDataDirectory::DoLog(const std::string& LogMessage) {
  if (log_callback_ != nullptr) log_callback_(log_client_data_, LogMessage);
}

void TDataDirectory::DoSteppedProgress(const std::string& FileName, uint16_t PercentDone) {
  if (progress_callback_ == nullptr) return;
  const TDataEngine& engine = *GetDataEngine();
  const std::string name = FileNamePart(FileName);
  const std::string extensions[] = {engine.DataExtension, engine.IndexExtension,
                                    engine.BlobExtension};
  for (int kind = bfData; kind <= bfBlob; ++kind) {
    // The extension tells the kind: a name made of "orders" and the index extension is reported as
    // "orders (indexes)". An unchanged name means another extension, and a name with none of the
    // three is not reported.
    const std::string base = StripFileExtension(name, extensions[kind]);
    if (base != name) {
      progress_callback_(progress_client_data_, base + kProgressSuffix[kind], PercentDone);
      return;
    }
  }
}

// ---- Backup ----

bool TDataDirectory::Backup(const std::string& BackupName, const std::string& BackupDescription,
                            uint8_t Compression, const std::vector<std::string>& BackupTables,
                            bool /*SendProgress*/, bool /*SendLog*/) {
  // The backup copies table files, and an open transaction still holds its changes in the tables'
  // caches, so they must be written first. This runs before the try, so a commit that raises
  // reaches the caller instead of becoming False.
  CheckTransaction();
  const std::string database = ProperDataDirectoryName();
  DoLog("Backup of database " + database + " started at " + NowText());
  TDataEngine& engine = *GetDataEngine();
  try {
    // This is the lock a full transaction takes at its start. Its guard is declared first and so
    // runs last, after the tables and the backup file are closed.
    Locks->TransLockDataDirectory();
    TUnlockGuard unlock([&] { Locks->TransUnlockDataDirectory(); });

    TEngineFile backup(engine.Files());
    backup.FileName = BackupName;
    backup.Exclusive = true;
    // The guard that deletes the file is set up only once the create has succeeded, so a failed
    // create deletes nothing under that name.
    backup.CreateFile();
    // A failed backup leaves no file behind.
    TScopeGuard remove([&] {
      try {
        backup.CloseFile();
        backup.DeleteFile();
      } catch (...) {
        // The backup's own failure is the one reported.
      }
    });
    DoLog("Backup file " + BackupName + " created");

    TBackupStream out(backup);
    uint8_t digest[16];
    engine.SignatureDigest().ToBytes(digest);
    out.WriteBytes(digest, 16);
    out.WriteInt64(kEngineStreamVersion);
    const double now = classlib::Now();
    uint8_t date[8];
    PutLEDouble(date, now);
    out.WriteBytes(date, 8);
    out.WriteText(BackupDescription);
    out.WriteInt32(static_cast<int32_t>(BackupTables.size()));
    for (const std::string& name : BackupTables) {
      // Trimmed and stripped exactly as in the table loop below, so the listed names match the
      // tables opened there.
      out.WriteText(ExtractBaseFileName(TrimText(name), engine.DataExtension));
    }

    for (const std::string& requested : BackupTables) {
      const std::string table_name = ExtractBaseFileName(TrimText(requested), engine.DataExtension);
      DoLog("Starting backup of table " + table_name);
      // The default use counts as a client's, and the close has to name the same one. A table that
      // cannot be opened ends the whole backup, not just its own part.
      TSharedTable* shared = OpenDataTable(table_name, table_name, {});
      TScopeGuard close([&] { CloseDataTable(shared, false, {}); });
      TDataTable& table = static_cast<TDataTable&>(*shared);
      const uint16_t blob_fields = table.BlobFieldCount();
      TEngineFile* files[] = {&table.DataFile(), &table.IndexFile(), &table.BlobFile()};
      for (int kind = bfData; kind <= bfBlob; ++kind) {
        if (kind == bfBlob && blob_fields == 0) break;
        TEngineFile& file = *files[kind];
        out.WriteText(FileNamePart(file.FileName));
        // The count stands between the data file's name and its size because the reader needs it
        // to know whether a BLOB file follows: with 0 the table has two files, otherwise three.
        if (kind == bfData) out.WriteInt32(blob_fields);
        // The size goes ahead of the contents because Restore has to hand it to CopyFrom or
        // SkipFrom before it can get past them.
        const int64_t size = file.GetSize();
        out.WriteInt64(size);
        DoLog("Backing up table " + table_name + kBackupLogKind[kind] + std::to_string(size) +
              " bytes");
        file.CopyTo(backup, Compression, reinterpret_cast<intptr_t>(this), CopyProgress,
                    ProgressPercent());
      }
      close.Release();
      DoLog("Backup of table " + table_name + " completed");
    }
    // Closed before the guard is dismissed, so a close that raises still removes the file.
    backup.CloseFile();
    remove.Dismiss();
  } catch (...) {
    // The guards have already run when this handler is entered: the table is closed, the
    // unfinished file dealt with and the lock given back.
    DoLog("Error during backup of database " + database + " - " +
          ErrorText(std::current_exception()));
    return false;
  }
  DoLog("Backup of database " + database + " completed at " + NowText());
  return true;
}

// ---- Reading a backup ----

namespace {

// Reads the header up to and including the table names.
void ReadBackupHeader(TBackupStream& in, const std::string& backup_name,
                      std::string& description, double& date_time,
                      std::vector<std::string>* names) {
  const TDataEngine& engine = *GetDataEngine();
  uint8_t digest[16];
  in.ReadBytes(digest, 16);
  if (!engine.AcceptsFileSignature(TMD5Digest::FromBytes(digest))) {
    TErrorContext context;
    context.TableName = backup_name;
    RaiseEngineError(KORMEL_BADSIGNATURE, context);
  }
  // The version is read only to move past its 8 bytes; it is not compared with anything.
  in.ReadInt64();
  uint8_t date[8];
  in.ReadBytes(date, 8);
  date_time = GetLEDouble(date);
  description = in.ReadText();
  const int32_t count = in.ReadInt32();
  if (count < 0) {
    TErrorContext context;
    context.TableName = backup_name;
    RaiseEngineError(KORMEL_BADSIGNATURE, context);
  }
  // Each name is read before the next is kept, so a count the file cannot
  // back ends in a short read, not in a huge list.
  for (int32_t i = 0; i < count; ++i) {
    std::string name = in.ReadText();
    // Without a list the name is still read, because the position must end up at the first table
    // entry.
    if (names != nullptr) names->push_back(std::move(name));
  }
}

}  // namespace

bool TDataDirectory::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                double& BackupDateTime, std::vector<std::string>& BackupTables) {
  BackupTables.clear();
  try {
    TEngineFile backup(GetDataEngine()->Files());
    backup.FileName = BackupName;
    backup.Exclusive = true;
    backup.OpenFile();
    TBackupStream in(backup);
    ReadBackupHeader(in, BackupName, BackupDescription, BackupDateTime, &BackupTables);
    backup.CloseFile();
  } catch (...) {
    // No partial list of names is left behind. The description and date may already be filled when
    // a later read fails, so they count only when the answer is True.
    BackupTables.clear();
    return false;
  }
  return true;
}

// ---- Restore ----

namespace {

// One table's files written under temporary names, then swapped in: the
// files they replace are first renamed aside and put back when a swap fails.
class TRestoredTable {
 public:
  TRestoredTable(TFileRegistry& files, bool in_memory) : files_(files), in_memory_(in_memory) {}
  ~TRestoredTable() {
    // Whatever was not swapped in is removed; failures here are secondary to
    // the one that is propagating.
    engine_file_.reset();
    for (const TFile& file : files_made_) files_.DeleteFile(file.temp_name, in_memory_);
  }

  // A new temporary file in the folder that will become `final_name`.
  TEngineFile& Add(const std::string& directory, const std::string& final_name,
                   const std::string& extension) {
    TFile file;
    file.final_name = final_name;
    file.temp_name = files_.GetTempFileName(directory, extension, in_memory_);
    // Listed before the caller creates the file, so the destructor also clears up after a create
    // that fails.
    files_made_.push_back(file);
    // Only one file is open at a time: the reference returned here lasts until the next Add or
    // CloseCurrent.
    engine_file_ = std::make_unique<TEngineFile>(files_);
    engine_file_->FileName = file.temp_name;
    engine_file_->InMemory = in_memory_;
    engine_file_->Exclusive = true;
    return *engine_file_;
  }
  void CloseCurrent() {
    // Closed explicitly so that a close that raises does so before any file of the old table has
    // been moved.
    if (engine_file_ != nullptr) engine_file_->CloseFile();
    engine_file_.reset();
  }

  // Every existing target is renamed aside, every temporary file renamed to
  // its target, then the set-aside files deleted. Any failure puts back what
  // was moved and raises.
  void Swap(const std::string& directory, const std::string& table_name) {
    CloseCurrent();
    std::vector<std::pair<std::string, std::string>> moved_aside;
    std::vector<const TFile*> swapped;
    TScopeGuard undo([&] {
      // The new files must leave the final names first, or the old ones could not return to them.
      // Back under their temporary names, the new files are still listed and the destructor
      // deletes them.
      for (const TFile* file : swapped) files_.RenameFile(file->final_name, in_memory_, file->temp_name);
      for (const auto& [original, aside] : moved_aside) files_.RenameFile(aside, in_memory_, original);
    });
    // The old table's journal goes with its files: beside the restored
    // ones it would be taken for theirs.
    std::vector<std::string> replaced;
    for (const TFile& file : files_made_) replaced.push_back(file.final_name);
    replaced.push_back(directory + table_name + GetDataEngine()->JournalExtension);
    for (const std::string& name : replaced) {
      // A table new to the folder has nothing to set aside, and the journal may be absent.
      if (!files_.FileExists(name, in_memory_)) continue;
      const std::string aside = files_.GetTempFileName(directory, ".rst", in_memory_);
      Check(files_.RenameFile(name, in_memory_, aside), table_name);
      // Noted only after the rename succeeded, so the undo does not touch a file that never moved.
      moved_aside.emplace_back(name, aside);
    }
    for (const TFile& file : files_made_) {
      Check(files_.RenameFile(file.temp_name, in_memory_, file.final_name), table_name);
      swapped.push_back(&file);
    }
    // Dismissed before the list is cleared, because the undo follows pointers into that list. The
    // empty list then leaves the destructor nothing to delete.
    undo.Dismiss();
    files_made_.clear();
    // The old files are no longer needed; a file that cannot be deleted only
    // leaves a stray name behind.
    for (const auto& entry : moved_aside) files_.DeleteFile(entry.second, in_memory_);
  }

 private:
  struct TFile {
    std::string final_name;
    std::string temp_name;
  };
  static void Check(int32_t result, const std::string& table_name) {
    // The registry answers a failure as a negative error code: -11013 would be raised as error
    // 11013.
    if (result >= 0) return;
    TErrorContext context;
    context.TableName = table_name;
    RaiseEngineError(static_cast<uint16_t>(-result), context);
  }

  TFileRegistry& files_;
  bool in_memory_;
  std::vector<TFile> files_made_;
  std::unique_ptr<TEngineFile> engine_file_;
};

}  // namespace

bool TDataDirectory::Restore(const std::string& BackupName,
                             const std::vector<std::string>& BackupTables, bool /*SendProgress*/,
                             bool /*SendLog*/) {
  // Ends an open transaction before files are replaced beneath the folder; as in Backup, a commit
  // that raises here reaches the caller.
  CheckTransaction();
  const std::string database = ProperDataDirectoryName();
  DoLog("Restore of database " + database + " started at " + NowText());
  TDataEngine& engine = *GetDataEngine();
  try {
    Locks->TransLockDataDirectory();
    TUnlockGuard unlock([&] { Locks->TransUnlockDataDirectory(); });
    TEngineFile backup(engine.Files());
    backup.FileName = BackupName;
    backup.Exclusive = true;
    backup.OpenFile();
    DoLog("Backup file " + BackupName + " read");
    // A full commit runs under this same write lock. It is asked for only once the backup file
    // could be opened, and released before the transaction lock.
    Locks->TransWriteLockDataDirectory();
    TUnlockGuard write_unlock([&] { Locks->TransWriteUnlockDataDirectory(); });

    TBackupStream in(backup);
    std::string description;
    double date_time = 0;
    // The header's names are not needed here: each table entry carries its own file name, and that
    // decides whether it is restored.
    ReadBackupHeader(in, BackupName, description, date_time, nullptr);
    const auto refuse = [&] {
      TErrorContext context;
      context.TableName = BackupName;
      RaiseEngineError(KORMEL_BADSIGNATURE, context);
    };

    std::vector<std::string> requested;
    for (const std::string& name : BackupTables) {
      requested.push_back(ExtractBaseFileName(TrimText(name), engine.DataExtension));
    }
    const std::string extensions[] = {engine.DataExtension, engine.IndexExtension,
                                      engine.BlobExtension};
    // The file position tells the end of the backup: a table entry starts
    // only where bytes remain.
    while (backup.GetPos() < backup.GetSize()) {
      const std::string data_name = in.ReadText();
      const int32_t blob_fields = in.ReadInt32();
      const std::string base = StripFileExtension(data_name, engine.DataExtension);
      // An unchanged base means the data extension is missing. The base is checked on its own
      // because the extension hides faults at its end, such as a blank just before it, and because
      // an empty base would name no table.
      if (!IsPlainFileName(data_name) || base == data_name || !IsPlainFileName(base) ||
          blob_fields < 0) {
        refuse();
      }
      bool wanted = false;
      for (const std::string& name : requested) {
        // Case is ignored, so "Orders" asks for a table stored as "ORDERS". A requested name that
        // the backup does not hold is passed over without an error.
        if (classlib::SameText(name, base)) {
          wanted = true;
          break;
        }
      }
      if (wanted) DoLog("Starting restore of table " + base);
      // One object per table, so its leftover temporary files are removed before the next entry is
      // read. Tables swapped in earlier stay restored when a later one fails.
      TRestoredTable restored(engine.Files(), InMemory());
      for (int kind = bfData; kind <= bfBlob; ++kind) {
        if (kind == bfBlob && blob_fields == 0) break;
        std::string name = data_name;
        if (kind != bfData) {
          name = in.ReadText();
          // The name must be the table's own apart from case, so an entry cannot put its index or
          // BLOB file over another table's.
          if (!classlib::SameText(name, base + extensions[kind])) refuse();
        }
        const int64_t size = in.ReadInt64();
        if (size < 0) refuse();
        if (!wanted) {
          // Even an unwanted file must be passed over in full, since the next name starts right
          // after its contents.
          backup.SkipFrom(backup, size);
          continue;
        }
        TEngineFile& file = restored.Add(Directory, Directory + name, extensions[kind]);
        file.CreateFile();
        DoLog("Restoring table " + base + kRestoreLogKind[kind] + std::to_string(size) +
              " bytes");
        file.CopyFrom(backup, size, reinterpret_cast<intptr_t>(this), CopyProgress,
                      ProgressPercent());
        restored.CloseCurrent();
      }
      if (!wanted) continue;
      // Reached only when every file of the table has been written and closed; until then the
      // table in the folder is untouched.
      restored.Swap(Directory, base);
      DoLog("Restore of table " + base + " completed");
    }
  } catch (...) {
    DoLog("Error during restore of database " + database + " - " +
          ErrorText(std::current_exception()));
    return false;
  }
  DoLog("Restore of database " + database + " completed at " + NowText());
  return true;
}

}  // namespace kormel
