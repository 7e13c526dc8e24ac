// Optimizing a table: its records rewritten, in the order of an index, into
// a work table of the same definitions, which then takes the table's place.
// Copying a table: the records of a cursor's view into a new table.
//
// Invariants of an optimize: until the work table is complete the table is untouched; a
// failure deletes the work table. The swap first renames the table's files
// to the backup names, then moves the work table in; a failed move renames
// the backups back. Backups are deleted (SuppressBackups) only after the
// new table is in place.
#include "engine/cursor/table_copy.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/ordered_record_read.h"
#include "engine/cursor/record_block_append.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_files.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"

namespace kormel {

namespace {

std::atomic<bool> record_by_record_copies{false};

// The definitions of Fields (positions among Source's fields, or Physical
// among its table's), looked up once for a whole copy as GetField and
// GetPhysicalField look them up: the table's definitions stay as they are
// while it is copied.
std::vector<const TFieldDefinition*> DefinitionsOf(TDataCursor& Source,
                                                   const std::vector<uint16_t>& Fields,
                                                   bool Physical) {
  std::vector<const TFieldDefinition*> definitions;
  definitions.reserve(Fields.size());
  for (const uint16_t n : Fields)
    definitions.push_back(Physical ? Source.GetPhysicalFieldDefinition(n)
                                   : Source.GetFieldDefinition(n));
  return definitions;
}

// The definitions of a copy's target fields, 1 to Count, as
// PutPhysicalField looks them up.
std::vector<const TFieldDefinition*> TargetDefinitions(TDataCursor& Target, size_t Count) {
  std::vector<uint16_t> fields(Count);
  for (size_t k = 0; k < Count; ++k) fields[k] = static_cast<uint16_t>(k + 1);
  return DefinitionsOf(Target, fields, /*Physical=*/true);
}

// The source record's fields (Fields: positions among the cursor's fields,
// or Physical among the table's; Definitions theirs) into a new record of
// Target, whose fields are those in that order (Into: their definitions):
// values as they are, BLOBs written anew, ID and hash kept. Value: room for
// a field's value, grown as needed. Answers whether a BLOB of Target's
// record was opened to be written.
bool CopyRecord(TDataCursor& Source, uint8_t* SourceRecord, const std::vector<uint16_t>& Fields,
                const std::vector<const TFieldDefinition*>& Definitions, bool Physical,
                TDataCursor& Target, const std::vector<const TFieldDefinition*>& Into,
                uint8_t* TargetRecord, std::vector<uint8_t>& value) {
  Target.InitRecord(TargetRecord);
  std::vector<uint16_t> opened;
  TScopeGuard release([&] {
    for (const uint16_t n : opened)
      Source.FreeBlob(n, SourceRecord, {.UsePhysicalFields = Physical, .SystemBlob = true});
  });
  for (size_t k = 0; k < Fields.size(); ++k) {
    const uint16_t n = Fields[k];
    const auto to = static_cast<uint16_t>(k + 1);
    const TFieldDefinition& field = *Definitions[k];
    const TFieldDefinition& target = *Into[k];
    if (value.size() < static_cast<size_t>(field.DataSize) + 8) value.resize(field.DataSize + 8);
    bool blank = false;
    TCursorInternals::ReadFieldValue(Source, field, SourceRecord, blank, value.data());
    if (blank) {
      TCursorInternals::WriteFieldValue(Target, target, TargetRecord, false, false, nullptr);
      continue;
    }
    if (field.DataType != dtBlob) {
      TCursorInternals::WriteFieldValue(Target, target, TargetRecord, false, false, value.data());
      continue;
    }
    int32_t size = 0;
    Source.OpenBlob(n, SourceRecord, 1, {.UsePhysicalFields = Physical, .SystemBlob = true}, size);
    opened.push_back(n);
    int32_t target_size = 0;
    Target.OpenBlob(to, TargetRecord, kBlobOpenForWriting,
                    {.UsePhysicalFields = true, .SystemBlob = true}, target_size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int32_t got = 0;
    if (size > 0) Source.GetBlob(n, SourceRecord, 0, bytes.data(), size, got, Physical);
    Target.PutBlob(to, TargetRecord, 0, bytes.data(), got, true);
  }
  TDataCursor::PutRecordID(TDataCursor::GetRecordID(SourceRecord), TargetRecord);
  TDataCursor::PutRecordHash(TDataCursor::GetRecordHash(SourceRecord), TargetRecord);
  return !opened.empty();
}

// Every record of Source's view from its start into Target (physical
// order, IDs and triggers suppressed), with progress, and Source's
// counters; answers the count. NewSlots, when given, gets at each source
// record's number the slot its copy took in Target, a table that held no
// record (its slots are taken one after the other), 0 elsewhere. Keys,
// when given, is given each record that goes in whole blocks, and
// abandoned at the first that does not.
uint32_t CopyView(TDataCursor& Source, const std::vector<uint16_t>& Fields, bool Physical,
                  TDataCursor& Target, uint16_t& LastReported, bool BlockAppends,
                  std::vector<int32_t>* NewSlots = nullptr, TAppendedKeys* Keys = nullptr) {
  if (NewSlots != nullptr)
    NewSlots->assign(static_cast<size_t>(std::max(Source.PhysicalRecordsUsed(), 0)) + 1, 0);
  std::vector<uint8_t> record(Source.RecordSize());
  std::vector<uint8_t> copy(Target.RecordSize());
  std::vector<uint8_t> value(8192);
  const std::vector<const TFieldDefinition*> definitions = DefinitionsOf(Source, Fields, Physical);
  const std::vector<const TFieldDefinition*> into = TargetDefinitions(Target, Fields.size());
  const int64_t total = Source.RecordCount();
  uint32_t copied = 0;
  // Records without a BLOB of their own go in whole blocks where the
  // target allows it; a record with one goes through the append, after
  // the records before it.
  std::optional<TRecordBlockAppend> blocks;
  if (BlockAppends && TRecordBlockAppend::Usable(Target)) blocks.emplace(Target);
  if (Keys != nullptr && !blocks) Keys->Abandon();
  // A slot holds the record's first block: a read of it gives zeros past.
  const size_t stored =
      blocks ? static_cast<size_t>(Target.DataTable()->DataFile().IOBlockSize()) : 0;
  Source.SetToBegin();
  // Where the records go past the cache they come past it too, in
  // batches in the view's order: a fetch each through the cache was most of
  // the copy's time.
  std::optional<TOrderedRecordRead> batches;
  if (blocks && Physical && TOrderedRecordRead::Usable(Source)) batches.emplace(Source);
  auto next = [&]() -> uint8_t* {
    if (batches) return batches->Next();
    return Source.GetNextRecord(record.data()) == 0 ? record.data() : nullptr;
  };
  while (uint8_t* source = next()) {
    const bool blob =
        CopyRecord(Source, source, Fields, definitions, Physical, Target, into, copy.data(), value);
    if (blocks && !blob) {
      blocks->Append(copy.data());
      if (Keys != nullptr) {
        if (stored < copy.size()) std::fill(copy.begin() + static_cast<std::ptrdiff_t>(stored), copy.end(), 0);
        Keys->Add(copy.data(), static_cast<int32_t>(copied + 1));
      }
    } else {
      if (Keys != nullptr) Keys->Abandon();
      if (blocks) blocks->Flush();
      Target.AppendRecord(copy.data(), {.SkipKeyChecks = true, .SkipAutoInc = true});
    }
    ++copied;
    if (NewSlots != nullptr) {
      const int32_t number = TDataCursor::GetRecordNo(source);
      if (number > 0 && static_cast<size_t>(number) < NewSlots->size())
        (*NewSlots)[static_cast<size_t>(number)] = static_cast<int32_t>(copied);
    }
    if (total <= 0) continue;
    const auto percent = static_cast<uint16_t>(std::min<int64_t>(copied * 100LL / total, 100));
    if (percent >= LastReported + Source.ProgressPercent()) {
      TCursorInternals::DoProgress(Source, percent);
      LastReported = percent;
    }
  }
  if (blocks) blocks->Flush();
  Target.SetLastAutoIncID(Source.LastAutoIncID());
  Target.SetLastRecordID(Source.LastRecordID());
  return copied;
}

// Target (named, exclusive, closed) created with the given definitions and
// Source's settings and full-text parameters, then opened for copying.
void CreateLike(TDataCursor& Source, TDataCursor& Target, std::vector<TFieldDefinition> Fields,
                uint8_t SecondaryCount, std::vector<TIndexDefinition> Indexes) {
  Source.GetTextIndexParams();
  TTableSettings settings;
  settings.LocaleID = Source.LocaleID();
  settings.UserMajorVersion = Source.UserMajorVersion();
  settings.UserMinorVersion = Source.UserMinorVersion();
  settings.Encrypted = Source.Encrypted();
  settings.Password = Source.Password();
  settings.Description = Source.Description();
  settings.IndexPageSize = Source.IndexPageSize();
  settings.BlobBlockSize = Source.BlobBlockSize();
  settings.LastAutoIncID = Source.LastAutoIncID();
  settings.FieldDefinitions = std::move(Fields);
  settings.IndexDefinitions = std::move(Indexes);
  settings.SecondaryIndexCount = SecondaryCount;
  settings.TextStopWords = Source.TextStopWords();
  settings.TextSpaceChars = Source.TextSpaceChars();
  settings.TextIncludeChars = Source.TextIncludeChars();
  CreateTable(Target, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/false);
  Target.OpenCursor();
  Target.SetSuppressRecordIDs(true);
  Target.SetSuppressTriggers(true);
  Target.SelectIndexPosition(kPhysicalOrder);
}

// The slots of a copy (NewSlots as CopyView gives them) in the order of
// Source's index at Pos; empty where that order is not known: an index
// whose walk fails, names a record that was not copied, or holds another
// number of keys than the copy has records.
std::vector<int32_t> CopiedOrder(TDataCursor& Source, uint8_t Pos,
                                 const std::vector<int32_t>& NewSlots, uint32_t Copied) {
  std::vector<int32_t> order = IndexLeafOrder(Source, Pos, Copied);
  if (order.size() != Copied) return {};
  for (int32_t& number : order) {
    if (number < 1 || static_cast<size_t>(number) >= NewSlots.size()) return {};
    number = NewSlots[static_cast<size_t>(number)];
    if (number == 0) return {};
  }
  return order;
}

}  // namespace

void SetRecordByRecordCopies(bool Value) { record_by_record_copies.store(Value); }
bool RecordByRecordCopies() { return record_by_record_copies.load(); }

uint32_t OptimizeTable(TDataCursor& Cursor, const std::string& OptimizeIndexName,
                       bool SuppressBackups, bool /*SendProgress*/) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckNotOpen(Cursor);
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  Cursor.OpenCursor();
  TScopeGuard close([&] { Cursor.CloseCursor(true); });
  Cursor.SetIndexName(OptimizeIndexName);
  // The walk of the ordering index ends at once on a header that counts no
  // live record: with keys in the index that count is damaged, and the
  // copy would swap an empty table in for the records.
  if (Cursor.TotalRecordCount() <= 0 && TCursorInternals::RootPageNumber(Cursor) != 0)
    Cursor.RaiseError(KORMEL_HEADERCORRUPT);

  TDataDirectory& folder = *Cursor.DataDirectory();
  std::vector<TFieldDefinition> fields;
  std::vector<uint16_t> all_fields;
  for (uint16_t n = 1; n <= Cursor.PhysicalFieldCount(); ++n) {
    fields.push_back(*Cursor.GetPhysicalFieldDefinitionByPos(n));
    all_fields.push_back(n);
  }
  const uint8_t index_count = Cursor.IndexCount();
  std::vector<TIndexDefinition> indexes(kIndexSlotCount);
  for (uint8_t pos = 0; pos <= index_count; ++pos)
    indexes[pos] = Cursor.GetIndexDefinition(pos);
  indexes[kTextIndexPos] = Cursor.GetIndexDefinition(kTextIndexPos);

  const std::string work_name = folder.GetTempDataTableName();
  auto target = std::make_unique<TDataCursor>(&folder);
  target->SetTableName(work_name);
  target->SetErrorTableName(Cursor.TableName());
  target->SetExclusive(true);
  // Until the swap, any way out deletes the work table, also one whose
  // creation failed half-way.
  const std::string work_base = ExtractBaseFileName(work_name, GetDataEngine()->DataExtension);
  TScopeGuard drop_work([&] {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { target->CloseCursor(true); });
    AttemptStep(ignored, [&] { DeleteTableFiles(folder, work_base, /*Backup=*/false); });
  });
  CreateLike(Cursor, *target, std::move(fields), index_count, std::move(indexes));

  uint16_t last_reported = 0;
  const bool sorted = !KeyByKeyIndexBuilds();
  target->SetDeferIndexKeys(sorted);
  std::vector<int32_t> new_slots;
  // The copy's keys are gathered from its records as they go in, rather
  // than read back from the file when its indexes are built.
  std::optional<TAppendedKeys> keys;
  if (sorted && !RecordByRecordCopies())
    keys.emplace(*target, static_cast<size_t>(std::max(
                              std::min(Cursor.PhysicalRecordsUsed(), Cursor.TotalRecordCount()), 0)));
  const uint32_t copied =
      CopyView(Cursor, all_fields, /*Physical=*/true, *target, last_reported,
               /*BlockAppends=*/!RecordByRecordCopies(), &new_slots, keys ? &*keys : nullptr);
  // Fewer records than the header counts live: the table stays as it was
  // rather than lose the ones the walk did not reach.
  if (static_cast<int64_t>(copied) < Cursor.TotalRecordCount())
    Cursor.RaiseError(KORMEL_HEADERCORRUPT);
  if (sorted) {
    target->SetDeferIndexKeys(false);
    // The table's own indexes hold the copy's keys in order already, as
    // far as they are sound: where one is, its order spares the sort.
    BuildIndexesOfCopy(
        *target,
        [&](uint8_t Pos) {
          return Pos <= index_count && !RecordByRecordCopies()
                     ? CopiedOrder(Cursor, Pos, new_slots, copied)
                     : std::vector<int32_t>{};
        },
        keys ? &*keys : nullptr);
  }
  target->CloseCursor(true);
  close.Release();

  SwapInWorkTable(folder, Cursor.TableName(), folder, work_name,
                  /*KeepBackups=*/!SuppressBackups);
  drop_work.Dismiss();
  if (last_reported != 100) TCursorInternals::DoProgress(Cursor, 100);
  return copied;
}

void CopyTable(TDataCursor& Cursor, const std::string& NewDataDirectoryName,
               const std::string& NewTableName, bool CopyIndexes, bool /*SendProgress*/) {
  Cursor.CheckTransaction();
  Cursor.ReadLockTable();
  TUnlockGuard unlock([&] { Cursor.ReadUnlockTable(); });
  std::string path = NewDataDirectoryName;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  TDataDirectory* folder = Cursor.DataDirectory();
  TScopeGuard close_folder([&] {
    if (folder != Cursor.DataDirectory()) Cursor.DataSession()->CloseDataDirectory(folder, false);
  });
  if (!path.empty()) {
    const bool memory = CompareNamesText(path, "Memory") == 0;
    folder = Cursor.DataSession()->OpenDataDirectory(memory ? "Memory" : "",
                                                     memory ? "" : path + "/", {});
  }

  // The visible fields, computed ones stored as plain values.
  std::vector<TFieldDefinition> fields;
  std::vector<uint16_t> copied_fields;
  std::vector<uint16_t> new_number(static_cast<size_t>(Cursor.FieldCount()) + 1, 0);
  for (uint16_t n = 1; n <= Cursor.FieldCount(); ++n) {
    TFieldDefinition field = *Cursor.GetFieldDefinitionByPos(n);
    if (field.Hidden) continue;
    const uint16_t number = field.FieldNum;
    field.ExpressionField = false;
    field.ExpressionTokens = nullptr;
    field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
    if (number < new_number.size()) new_number[number] = field.FieldNum;
    fields.push_back(field);
    copied_fields.push_back(n);
  }
  std::vector<TIndexDefinition> indexes(kIndexSlotCount);
  uint8_t secondary = 0;
  if (CopyIndexes) {
    std::vector<TIndexDefinition> kept;
    for (uint8_t pos = 0; pos <= Cursor.IndexCount(); ++pos) {
      if (pos == 0 && Cursor.DataTable()->AutoPrimaryIndex()) continue;
      TIndexDefinition index = Cursor.GetIndexDefinition(pos);
      bool usable = true;
      for (uint8_t k = 0; k < index.KeyFieldCount && usable; ++k) {
        uint16_t& key = index.KeyFields[k];
        if (key == kRecordIDFieldNum || key == kRecordHashFieldNum) continue;
        usable = key < new_number.size() && new_number[key] != 0;
        if (usable) key = new_number[key];
      }
      if (usable) kept.push_back(index);
    }
    // Only a unique index may become the primary one: the copy skips key
    // checks, so a non-unique one stays secondary under the automatic
    // primary index.
    size_t first = 0;
    if (!kept.empty() && kept[0].KeyUnique) {
      indexes[0] = kept[0];
      indexes[0].IndexName.clear();
      first = 1;
    }
    for (size_t k = first; k < kept.size() && secondary < kMaxSecondaryIndexes; ++k)
      indexes[++secondary] = kept[k];
    indexes[kTextIndexPos] = Cursor.GetIndexDefinition(kTextIndexPos);
  }

  auto target = std::make_unique<TDataCursor>(folder);
  TScopeGuard close_target([&] { target->CloseCursor(true); });
  target->SetTableName(NewTableName);
  target->SetErrorTableName(Cursor.TableName());
  target->SetExclusive(true);
  CreateLike(Cursor, *target, std::move(fields), secondary, std::move(indexes));
  uint16_t last_reported = 0;
  const bool sorted = !KeyByKeyIndexBuilds();
  target->SetDeferIndexKeys(sorted);
  CopyView(Cursor, copied_fields, /*Physical=*/false, *target, last_reported,
           /*BlockAppends=*/false);
  if (sorted) {
    target->SetDeferIndexKeys(false);
    BuildIndexesOfCopy(*target);
  }
  close_target.Release();
  if (last_reported != 100) TCursorInternals::DoProgress(Cursor, 100);
}

}  // namespace kormel
