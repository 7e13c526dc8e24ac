// Altering a table's structure: the cheapest of three ways is taken.
//  - Settings only: the header and the definitions are written in place.
//  - Index rebuild: the changed indexes are built again over a backup of
//    the index file; records refused by a rebuilt index are noted and
//    removed only once every key is in, so a stop or failure restores the
//    backup over a table whose records are all still there.
//  - Full copy: every record is converted into a work table of the new
//    structure, which takes the table's place (table_files.h) only when
//    the copy is complete; until then the table is never written.
// Values that cannot be carried over are data losses, offered to the
// data-lost callback, which may stop the alteration.
#include "engine/cursor/table_alteration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/field_sizes.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_files.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"

namespace kormel {

namespace {

// What one alteration adds to the settings it gives the table (checked,
// and with every kept value resolved to the table's own): whether backups
// are kept, the folder of its work files, and the data-lost answers and
// progress so far.
struct TAlteration {
  explicit TAlteration(TTableSettings& NewSettings) : Settings(NewSettings) {}
  TTableSettings& Settings;
  bool SuppressBackups = false;
  TDataDirectory* WorkFolder = nullptr;
  bool Continue = true;
  bool StopAsking = false;
  uint16_t LastReported = 0;
};

void AlterByCopy(TDataCursor& Cursor, TAlteration& A);
void AlterIndexes(TDataCursor& Cursor, TAlteration& A);
// Field and index definitions by position and the header settings,
// written in place and flushed.
void WriteAlteredDefinitions(TDataCursor& Cursor, const TAlteration& A);
void ReportAlterProgress(TDataCursor& Cursor, TAlteration& A, int32_t RecordNumber,
                         int32_t Slots);
// Asks the data-lost callback unless told to stop asking; answers
// whether to go on.
bool AcceptDataLoss(TDataCursor& Cursor, TAlteration& A, uint8_t Cause,
                    const std::string& Context);

bool IsPseudo(uint16_t FieldNum) {
  return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum;
}

bool SameWords(const TLocaleStringList& A, const TLocaleStringList& B) {
  if (A.Count() != B.Count()) return false;
  for (int n = 0; n < A.Count(); ++n)
    if (A[n] != B[n]) return false;
  return true;
}

bool IsEmptySet(const std::array<uint8_t, 32>& Set) {
  return std::all_of(Set.begin(), Set.end(), [](uint8_t b) { return b == 0; });
}

// Types whose values come back unchanged through a wider type: a value
// that does not come back from the new type lost something on the way.
bool RoundTrips(uint8_t DataType) {
  switch (DataType) {
    case dtDate:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtTime:
    case dtTimestamp:
    case dtWord:
    case dtLargeInt:
      return true;
    default:
      return false;
  }
}

enum class TConversion { Whole, Cut, Failed };

// Converts Value (the old field's stored value, with room for either size
// and a text of 256) to the new field in place. Whole: nothing was lost
// (numbers and times must come back the same). Cut: part was lost but the
// rest is worth keeping (a text cut to the new size, a timestamp's date or
// time, a float's integer part). Failed: nothing to keep.
TConversion ConvertFieldValue(const TFieldDefinition& From, const TFieldDefinition& To,
                              std::vector<uint8_t>& Value) {
  if (From.DataType == To.DataType && From.DataSize == To.DataSize &&
      From.DataDecimals == To.DataDecimals)
    return TConversion::Whole;
  const std::vector<uint8_t> source = Value;
  if (!ConvertValue(From.DataType, From.DataSize, From.DataDecimals, To.DataType, To.DataSize,
                    To.DataDecimals, Value.data()))
    return TConversion::Failed;
  if (To.DataType == dtString) {
    const size_t most = To.DataSize > 0 ? To.DataSize - 1u : 0;
    const auto length_of = [](const std::vector<uint8_t>& text, size_t limit) {
      return strnlen(reinterpret_cast<const char*>(text.data()), std::min(limit, text.size()));
    };
    const size_t length = std::max(length_of(Value, Value.size()),
                                   From.DataType == dtString ? length_of(source, From.DataSize) : 0);
    Value[std::min(length, most)] = 0;
    return length <= most ? TConversion::Whole : TConversion::Cut;
  }
  if (!RoundTrips(From.DataType) || !RoundTrips(To.DataType)) return TConversion::Whole;
  std::vector<uint8_t> back = Value;
  const bool returns = ConvertValue(To.DataType, To.DataSize, To.DataDecimals, From.DataType,
                                    From.DataSize, From.DataDecimals, back.data());
  if (returns && std::memcmp(back.data(), source.data(), From.DataSize) == 0)
    return TConversion::Whole;
  // A lost time of day or fraction leaves the rest worth keeping; a number
  // out of the new type's range leaves nothing.
  if (From.DataType == dtTimestamp && (To.DataType == dtDate || To.DataType == dtTime))
    return TConversion::Cut;
  if (returns && From.DataType == dtFloat && To.DataType != dtFloat && To.DataType != dtBoolean &&
      To.DataType != dtDate && To.DataType != dtTime && To.DataType != dtTimestamp) {
    double original = 0;
    double kept = 0;
    std::memcpy(&original, source.data(), sizeof original);
    std::memcpy(&kept, back.data(), sizeof kept);
    if (std::trunc(original) == kept) return TConversion::Cut;
  }
  return TConversion::Failed;
}

}  // namespace

// ---- Entry ----

void AlterTable(TDataCursor& Cursor, TTableSettings& Settings, bool SuppressBackups) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckNotOpen(Cursor);
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  Cursor.CheckTableDefinitions(Settings);

  Cursor.OpenCursor();
  TScopeGuard close([&] {
    // Full-text parameters set for a rebuild that did not finish are never
    // written by the close.
    TCursorInternals::TextParams(Cursor).MarkWritten();
    Cursor.CloseCursor(true);
  });
  Cursor.SelectIndexPosition(kPhysicalOrder);

  // The counter is never lowered below what the records may hold already.
  Settings.LastAutoIncID = std::max(Settings.LastAutoIncID, Cursor.LastAutoIncID());
  Cursor.GetTextIndexParams();
  TLocaleStringList words;
  words.SetLocaleID(static_cast<uint32_t>(Settings.LocaleID));
  words.SetSorted(true);
  const TLocaleStringList& given =
      Settings.TextStopWords ? *Settings.TextStopWords : Cursor.TextStopWords();
  for (int n = 0; n < given.Count(); ++n) words.Add(given[n]);
  Settings.TextStopWords = std::move(words);
  if (IsEmptySet(Settings.TextSpaceChars)) Settings.TextSpaceChars = Cursor.TextSpaceChars();
  if (IsEmptySet(Settings.TextIncludeChars)) Settings.TextIncludeChars = Cursor.TextIncludeChars();
  TAlteration a(Settings);
  a.SuppressBackups = SuppressBackups;

  // Work files go where temporary tables go: beside an in-memory table,
  // in the table's folder when the engine says so, else in the session's
  // private folder.
  a.WorkFolder = Cursor.DataDirectory();
  if (!Cursor.DataDirectory()->InMemory() && !GetDataEngine()->TempTablesInDataDirectory) {
    const std::string path = Cursor.DataSession()->PrivateDirectory();
    a.WorkFolder = Cursor.DataSession()->OpenDataDirectory(path, path, {});
  }
  TScopeGuard close_work([&] {
    if (a.WorkFolder != Cursor.DataDirectory()) Cursor.DataSession()->CloseDataDirectory(a.WorkFolder, false);
  });

  const std::vector<TFieldDefinition>& fields = Settings.FieldDefinitions;
  bool copy = Settings.Encrypted != Cursor.Encrypted() ||
              (Settings.Encrypted && Settings.Password != Cursor.Password()) ||
              Settings.IndexPageSize != Cursor.IndexPageSize() ||
              Settings.BlobBlockSize != Cursor.BlobBlockSize() || Settings.LocaleID != Cursor.LocaleID() ||
              fields.size() != Cursor.PhysicalFieldCount();
  for (uint16_t n = 1; !copy && n <= Cursor.PhysicalFieldCount(); ++n)
    copy = Cursor.FieldDefinitionChanged(*Cursor.GetPhysicalFieldDefinitionByPos(n), fields[n - 1]);
  if (copy) {
    close.Dismiss();  // the copy closes the table before the swap
    AlterByCopy(Cursor, a);
  } else {
    AlterIndexes(Cursor, a);
    close.Release();
  }
  if (a.Continue && a.LastReported != 100) TCursorInternals::DoProgress(Cursor, 100);
}

namespace {

// ---- Settings in place ----

void WriteAlteredDefinitions(TDataCursor& Cursor, const TAlteration& A) {
  for (uint16_t n = 1; n <= Cursor.PhysicalFieldCount(); ++n)
    Cursor.UpdatePhysicalFieldDefinitionByPos(n, A.Settings.FieldDefinitions[n - 1]);
  for (uint8_t pos = 0; pos <= Cursor.IndexCount(); ++pos)
    Cursor.DataTable()->UpdateIndexDefinition(pos, A.Settings.IndexDefinitions[pos]);
  Cursor.DataTable()->UpdateIndexDefinition(static_cast<uint8_t>(kTextIndexPos),
                                   A.Settings.IndexDefinitions[kTextIndexPos]);
  Cursor.UpdateDataHeader(A.Settings);
  Cursor.FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
}

void ReportAlterProgress(TDataCursor& Cursor, TAlteration& A, int32_t RecordNumber, int32_t Slots) {
  const auto percent = static_cast<uint16_t>(static_cast<int64_t>(RecordNumber) * 100 / Slots);
  if (percent < A.LastReported + Cursor.ProgressPercent()) return;
  TCursorInternals::DoProgress(Cursor, percent);
  A.LastReported = percent;
}

bool AcceptDataLoss(TDataCursor& Cursor, TAlteration& A, uint8_t Cause, const std::string& Context) {
  if (!A.StopAsking) TCursorInternals::DoDataLost(Cursor, Cause, Context, A.Continue, A.StopAsking);
  return A.Continue;
}

// ---- Index rebuild ----

void AlterIndexes(TDataCursor& Cursor, TAlteration& A) {
  const TTableSettings& settings = A.Settings;
  const std::vector<TIndexDefinition>& indexes = settings.IndexDefinitions;
  const auto new_count = static_cast<uint8_t>(settings.SecondaryIndexCount);
  const uint8_t old_count = Cursor.IndexCount();
  std::array<bool, kIndexSlotCount> changed{};
  for (uint8_t pos = 0; pos <= std::min(old_count, new_count); ++pos)
    changed[pos] =
        Cursor.IndexDefinitionChanged(Cursor.GetIndexDefinition(pos), indexes[pos], settings.FieldDefinitions);
  for (int pos = old_count + 1; pos <= new_count; ++pos) changed[pos] = true;
  changed[kTextIndexPos] =
      Cursor.IndexDefinitionChanged(Cursor.GetIndexDefinition(kTextIndexPos), indexes[kTextIndexPos],
                             settings.FieldDefinitions) ||
      !SameWords(*settings.TextStopWords, Cursor.TextStopWords()) ||
      settings.TextSpaceChars != Cursor.TextSpaceChars() ||
      settings.TextIncludeChars != Cursor.TextIncludeChars();
  if (old_count == new_count &&
      std::none_of(changed.begin(), changed.end(), [](bool c) { return c; })) {
    WriteAlteredDefinitions(Cursor, A);
    return;
  }

  TDataTable& table = *Cursor.DataTable();
  Cursor.InternalBackupIndex(*A.WorkFolder);
  // Until the rebuild is kept, any way out puts the index file back and
  // drops what the cache holds of the changes.
  TScopeGuard restore([&] {
    Cursor.InternalRestoreIndex(*A.WorkFolder, /*RemoveOnly=*/false, /*RemoveBackup=*/true);
    table.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    TCursorInternals::TextParams(Cursor).Forget();
  });
  for (int pos = old_count; pos > new_count; --pos) {
    Cursor.SelectIndexPosition(static_cast<uint8_t>(pos));
    TCursorInternals::FreeIndexPages(Cursor);
    Cursor.SelectIndexPosition(kPhysicalOrder);
    table.DeleteIndex(pos, /*AdjustIndexDefinitions=*/false);
  }
  for (int pos = 0; pos < kIndexSlotCount; ++pos) {
    if (!changed[pos]) continue;
    if (pos <= old_count || pos == kTextIndexPos) {
      Cursor.SelectIndexPosition(static_cast<uint8_t>(pos));
      TCursorInternals::FreeIndexPages(Cursor);
      Cursor.SelectIndexPosition(kPhysicalOrder);
    }
    table.SetIndexDefinition(pos, indexes[pos]);
  }
  table.SetIndexCount(new_count);
  if (changed[kTextIndexPos])
    TCursorInternals::SetTextIndexParams(Cursor, &*settings.TextStopWords, settings.TextSpaceChars,
                                         settings.TextIncludeChars);

  std::vector<int32_t> refused;
  std::vector<uint8_t> image;
  TKeyBuffer key{};
  const int32_t slots = Cursor.PhysicalRecordsUsed();
  for (int32_t n = 1; n <= slots && A.Continue; ++n) {
    {
      TRecord* record = nullptr;
      while (!Cursor.FetchRecord(n, true, kDirectionForward, record, false)) {
      }
      TScopeGuard give_back([&] { Cursor.ReturnRecord(record); });
      if (record->Status() == rsDeleted) continue;
      image.assign(record->Buffer(), record->Buffer() + record->BufferSize());
    }
    // The keys this record got so far, taken out again when a later one
    // fails: a refused record holds keys in the unchanged indexes only.
    std::vector<std::pair<uint8_t, TKeyBuffer>> added;
    try {
      for (uint8_t pos = 0; pos <= new_count; ++pos) {
        if (!changed[pos] || !Cursor.GetIndexDefinition(pos).KeyUnique) continue;
        Cursor.SelectIndexPosition(pos);
        Cursor.GetKeyValues(image.data(), key.data());
        if (Cursor.KeyExists(key.data())) TCursorInternals::RaiseKeyViolation(Cursor);
      }
      for (uint8_t pos = 0; pos <= new_count; ++pos) {
        if (!changed[pos]) continue;
        Cursor.SelectIndexPosition(pos);
        Cursor.GetKeyValues(image.data(), key.data());
        Cursor.AddIndexKey(key.data(), n);
        added.emplace_back(pos, key);
      }
      if (changed[kTextIndexPos])
        TCursorInternals::AddRecordWords(
            Cursor, image.data(), n, [&](bool inserted, const uint8_t* word, int32_t) {
              if (!inserted) return;
              added.emplace_back(static_cast<uint8_t>(kTextIndexPos), TKeyBuffer{});
              std::memcpy(added.back().second.data(), word, kTextIndexKeySize);
            });
    } catch (const EKORMELEngineError& error) {
      for (auto it = added.rbegin(); it != added.rend(); ++it) {
        Cursor.SelectIndexPosition(it->first);
        TCursorInternals::DeleteIndexKey(Cursor, it->second.data());
      }
      const bool duplicate = error.ErrorCode == KORMEL_KEYVIOL;
      if (AcceptDataLoss(Cursor, A, duplicate ? dlKeyViolation : dlUnknown,
                         duplicate ? error.ErrorIndexName : std::string()))
        refused.push_back(n);
    }
    Cursor.SelectIndexPosition(kPhysicalOrder);
    ReportAlterProgress(Cursor, A, n, slots);
  }
  if (!A.Continue) return;  // the guard restores the index file

  std::array<bool, kIndexSlotCount> holding{};
  for (int pos = 0; pos < kIndexSlotCount; ++pos)
    holding[pos] = !changed[pos] && (pos <= new_count || pos == kTextIndexPos);
  for (const int32_t n : refused) TCursorInternals::RemovePhysicalRecord(Cursor, n, holding);
  if (changed[kTextIndexPos]) Cursor.WriteTextIndexParams();
  TCursorInternals::TextParams(Cursor).MarkWritten();
  WriteAlteredDefinitions(Cursor, A);
  restore.Dismiss();
  Cursor.InternalRestoreIndex(*A.WorkFolder, /*RemoveOnly=*/true, /*RemoveBackup=*/A.SuppressBackups ||
                                                                  Cursor.DataDirectory()->InMemory());
}

}  // namespace

void TDataCursor::RemovePhysicalRecord(int32_t RecordNumber,
                                       const std::array<bool, kIndexSlotCount>& Holding) {
  CheckHeldForWriting();
  const std::vector<uint8_t> image = ReadSlotImage(RecordNumber);
  TKeyBuffer key{};
  {
    TIndexPositionKeeper keep(*this);
    for (uint8_t pos = 0; pos <= IndexCount(); ++pos) {
      if (!Holding[pos]) continue;
      SelectIndexPosition(pos);
      GetKeyValues(image.data(), key.data());
      DeleteIndexKey(key.data());
    }
    if (Holding[kTextIndexPos]) DeleteRecordWords(image.data(), RecordNumber);
  }
  uint8_t* scratch = ScratchRecord()->Buffer();
  std::memcpy(scratch, image.data(), std::min<size_t>(image.size(), RecordSize()));
  if (BlobFieldCount() > 0) {
    // Every chain is emptied and stays with the slot, as a delete leaves it.
    DeleteAllBlobs(scratch);
    const std::vector<TRecordBlob> blobs = RecordBlobs(scratch);
    SignRecordBlobs(blobs, scratch);
    WriteDirtyBlobs(blobs, RecordNumber, {});
    for (const TRecordBlob& item : blobs)
      SetBlobFieldValue(scratch, *item.Field, {item.Blob->BlockNumber, item.Blob->Signature});
    FreeAllBlobs(false);
  }
  TRecord* slot = nullptr;
  while (!FetchRecord(RecordNumber, false, kDirectionNone, slot, false)) {
  }
  TScopeGuard give_back([&] { ReturnRecord(slot); });
  slot->CopyBuffer(scratch);
  ReleaseRecord(slot);
  DataTable()->DecRecordCount();
}

namespace {

// ---- Full copy ----

// One old record's fields into the new record by their new positions,
// each converted; a field dropped or cut asks the data-lost callback
// (A.Continue False: stop).
void CopyFields(TDataCursor& Cursor, TDataCursor& Target, TAlteration& A,
                const std::vector<uint16_t>& NewPos, uint8_t* Image, std::vector<uint8_t>& Record,
                std::vector<uint8_t>& Value) {
  Target.InitRecord(Record.data());
  for (uint16_t p = 1; p <= Cursor.PhysicalFieldCount() && A.Continue; ++p) {
    const TFieldDefinition& from = *Cursor.GetPhysicalFieldDefinitionByPos(p);
    if (NewPos[p] == 0) {
      AcceptDataLoss(Cursor, A, dlFieldDeletion, from.FieldName);
      continue;
    }
    const TFieldDefinition& to = *Target.GetPhysicalFieldDefinitionByPos(NewPos[p]);
    Value.assign(std::max<size_t>({from.DataSize, to.DataSize, 256}) + 8, 0);
    bool blank = false;
    Cursor.GetPhysicalField(p, Image, Value.data(), blank);
    if (blank) {
      Target.PutPhysicalField(NewPos[p], Record.data(), nullptr, false);
      continue;
    }
    if (from.DataType == dtBlob) {
      if (to.DataType != dtBlob) {
        AcceptDataLoss(Cursor, A, dlFieldConversion, to.FieldName);
        continue;
      }
      int32_t size = 0;
      Cursor.OpenBlob(p, Image, kBlobOpenForReading,
                      {.UsePhysicalFields = true, .SystemBlob = true}, size);
      int32_t unused = 0;
      Target.OpenBlob(NewPos[p], Record.data(), kBlobOpenForWriting,
                      {.UsePhysicalFields = true, .SystemBlob = true}, unused);
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      int32_t got = 0;
      if (size > 0) Cursor.GetBlob(p, Image, 0, bytes.data(), size, got, true);
      Target.PutBlob(NewPos[p], Record.data(), 0, bytes.data(), got, true);
      continue;
    }
    const TConversion conversion = ConvertFieldValue(from, to, Value);
    if (conversion != TConversion::Whole &&
        !AcceptDataLoss(Cursor, A, dlFieldConversion, to.FieldName))
      break;
    // A value that did not convert at all leaves the new field's default.
    if (conversion != TConversion::Failed)
      Target.PutPhysicalField(NewPos[p], Record.data(), Value.data(), false);
  }
}

void AlterByCopy(TDataCursor& Cursor, TAlteration& A) {
  TScopeGuard close([&] { Cursor.CloseCursor(true); });
  TDataDirectory& work = *A.WorkFolder;
  // The new table is made numbered by position; Origin keeps each new
  // field's number as given, which names the old field it continues.
  const TTableSettings& settings = A.Settings;
  TTableSettings made = settings;
  std::vector<TFieldDefinition>& fields = made.FieldDefinitions;
  std::vector<uint16_t> origin;
  for (size_t k = 0; k < fields.size(); ++k) {
    origin.push_back(fields[k].FieldNum);
    fields[k].FieldNum = static_cast<uint16_t>(k + 1);
  }
  auto position_of = [&](uint16_t number) -> uint16_t {
    const auto it = std::find(origin.begin(), origin.end(), number);
    return it == origin.end() ? 0 : static_cast<uint16_t>(it - origin.begin() + 1);
  };
  for (int pos = 0; pos < kIndexSlotCount; ++pos) {
    if (pos > made.SecondaryIndexCount && pos != kTextIndexPos) continue;
    for (uint16_t& num : made.IndexDefinitions[pos].KeyFields)
      if (num != 0 && !IsPseudo(num)) num = position_of(num);
  }
  std::vector<uint16_t> new_pos(Cursor.PhysicalFieldCount() + 1u, 0);
  for (uint16_t p = 1; p <= Cursor.PhysicalFieldCount(); ++p)
    new_pos[p] = position_of(Cursor.GetPhysicalFieldDefinitionByPos(p)->FieldNum);

  TDataSession& session = *Cursor.DataSession();
  const bool add_password = settings.Encrypted && !session.CheckForPassword(settings.Password);
  if (add_password) session.AddPassword(settings.Password);
  TScopeGuard drop_password([&] {
    if (add_password) session.DeletePassword(settings.Password);
  });
  const std::string work_name = work.GetTempDataTableName();
  const std::string work_base = ExtractBaseFileName(work_name, GetDataEngine()->DataExtension);
  auto target = std::make_unique<TDataCursor>(&work);
  target->SetTableName(work_name);
  target->SetErrorTableName(Cursor.TableName());
  target->SetExclusive(true);
  // Until the swap, any way out deletes the work table, also one whose
  // creation failed half-way.
  TScopeGuard drop_work([&] {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { target->CloseCursor(true); });
    AttemptStep(ignored, [&] { DeleteTableFiles(work, work_base, /*Backup=*/false); });
  });
  CreateTable(*target, made, /*Overwrite=*/true, /*OpenAfterCreate=*/false);
  target->OpenCursor();
  target->SetSuppressRecordIDs(true);
  target->SetSuppressTriggers(true);
  target->SelectIndexPosition(kPhysicalOrder);

  std::vector<uint8_t> image;
  std::vector<uint8_t> record(target->RecordSize());
  std::vector<uint8_t> value;
  const int32_t slots = Cursor.PhysicalRecordsUsed();
  for (int32_t n = 1; n <= slots && A.Continue; ++n) {
    {
      TRecord* slot = nullptr;
      while (!Cursor.FetchRecord(n, true, kDirectionForward, slot, false)) {
      }
      TScopeGuard give_back([&] { Cursor.ReturnRecord(slot); });
      if (slot->Status() == rsDeleted) continue;
      image.assign(slot->Buffer(), slot->Buffer() + slot->BufferSize());
    }
    TScopeGuard free_blobs([&] {
      std::exception_ptr ignored;
      AttemptStep(ignored, [&] { Cursor.FreeAllBlobs(false); });
    });
    CopyFields(Cursor, *target, A, new_pos, image.data(), record, value);
    if (!A.Continue) break;
    TDataCursor::PutRecordID(TDataCursor::GetRecordID(image.data()), record.data());
    try {
      target->AppendRecord(record.data(), {.SetRecordHash = true});
    } catch (const EKORMELEngineError& error) {
      target->FreeAllBlobs(/*ForceFree=*/true);
      uint8_t cause = dlUnknown;
      std::string context;
      if (error.ErrorCode == KORMEL_KEYVIOL) {
        cause = dlKeyViolation;
        context = error.ErrorIndexName;
      } else if (error.ErrorCode == KORMEL_MINVALERR || error.ErrorCode == KORMEL_MAXVALERR ||
                 error.ErrorCode == KORMEL_REQDERR) {
        cause = dlValidityCheckFail;
        context = error.ErrorFieldName;
      }
      AcceptDataLoss(Cursor, A, cause, context);
    }
    ReportAlterProgress(Cursor, A, n, slots);
  }
  if (!A.Continue) return;  // the guard deletes the work table

  if (target->LastAutoIncID() < settings.LastAutoIncID)
    target->SetLastAutoIncID(settings.LastAutoIncID);
  target->SetLastRecordID(Cursor.LastRecordID());
  target->CloseCursor(true);
  close.Release();
  SwapInWorkTable(*Cursor.DataDirectory(), Cursor.TableName(), work, work_name,
                  /*KeepBackups=*/!A.SuppressBackups);
  drop_work.Dismiss();
}

}  // namespace

}  // namespace kormel
