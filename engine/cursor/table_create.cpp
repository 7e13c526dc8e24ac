// Tables made, renamed, emptied and deleted through a cursor, the checks
// the field and index definitions of a new table pass (each rule with its
// code, in the order given, before any file exists), and the index page
// size chosen for a table to be created.
#include "engine/cursor/table_create.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/core/blob_format.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_header_check.h"
#include "engine/core/field_sizes.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/os_layer.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

constexpr size_t kMaxNameLength = 60;
constexpr size_t kMaxPasswordLength = 128;
constexpr uint16_t kMaxFields = 1024;
// Upper bound for one key's size whatever the page size. The page rule in CheckIndexDefinitions is
// the tighter one until pages pass 12331 bytes, since (12331 - 13) / 3 = 4106.
constexpr int32_t kMaxKeyImage = 4106;
constexpr uint8_t kWideCharSubType = 32;
constexpr uint8_t kMemoSubType = 22;
constexpr uint8_t kMaxBlobCompression = 9;
const char* const kPrimaryName = "Primary";

// 4097 becomes 4104 and 4096 stays as it is. Zero and negative values come back unchanged, so the
// range checks that follow still see them as given. The sum is made in 64 bits because adding 7
// near the top of int32_t would overflow.
int32_t RoundUpTo8(int32_t value) {
  return value <= 0 ? value : static_cast<int32_t>((static_cast<int64_t>(value) + 7) / 8 * 8);
}

// Long names are shortened, not refused. Two names that share their first 60 bytes therefore
// become equal here and fail the duplicate check that follows.
std::string CleanName(const std::string& name) {
  std::string trimmed = TrimText(name);
  if (trimmed.size() > kMaxNameLength) trimmed.resize(kMaxNameLength);
  return trimmed;
}

// A name begins with a letter, "_" or a character from 128 to 254.
bool ValidNameStart(const std::string& name) {
  if (name.empty()) return false;
  // Plain char may be signed. Without the cast, bytes from 128 up could compare as negative and
  // fail the last range.
  const auto c = static_cast<uint8_t>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool SameName(const std::string& a, const std::string& b) { return CompareNamesText(a, b) == 0; }

// Returns a pointer into the caller's vector, good only until that vector is resized, or null when
// no field has the number.
const TFieldDefinition* FieldByNumber(const std::vector<TFieldDefinition>& fields, uint16_t num) {
  for (const TFieldDefinition& field : fields)
    if (field.FieldNum == num) return &field;
  return nullptr;
}

// The types whose Length comes from the caller and is range checked; for the others
// CheckFieldDefinitions sets it to 0.
bool HasLength(uint8_t dataType) {
  return dataType == dtString || dataType == dtBytes || dataType == dtVarBytes;
}

}  // namespace

// ---- Guards ----

void TDataCursor::CheckExclusive() const {
  if (!Exclusive()) RaiseError(KORMEL_NEEDEXCLACCESS);
}

// Weaker than CheckExclusive: a shared cursor passes too, provided it has a table whose write lock
// is held.
void TDataCursor::CheckHeldForWriting() const {
  if (!Exclusive() && (DataTable() == nullptr || !DataTable()->WriteLockHeld()))
    RaiseError(KORMEL_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (ReadOnly()) RaiseError(KORMEL_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
  if (IsOpen()) RaiseError(KORMEL_TABLEOPEN);
}

// A result set without a source table skips the folder's transaction check; every other cursor
// goes through it.
void TDataCursor::CheckTransaction() {
  if (!ResultSet() || SourceTable()) DataDirectory()->CheckTransaction();
}

// ---- Definitions ----

void TDataCursor::CheckFieldDefinitions(bool AssignOffsets, bool AllowExpressionFields,
                                        std::vector<TFieldDefinition>& FieldDefinitions) {
  // Running position of the next stored field. A field takes DataSize + 1 bytes, so with a first
  // field of DataSize 4 the second starts 5 bytes after the header.
  uint32_t offset = kRecordHeaderSize;
  for (size_t n = 0; n < FieldDefinitions.size(); ++n) {
    TFieldDefinition& field = FieldDefinitions[n];
    // The cleaned name is written back, so the comparisons below, and the caller afterwards, see
    // the trimmed and shortened form.
    field.FieldName = CleanName(field.FieldName);
    if (!ValidNameStart(field.FieldName) || SameName(field.FieldName, "RecordID") ||
        SameName(field.FieldName, "RecordHash"))
      RaiseError(KORMEL_INVALIDFIELDNAME, field.FieldName);
    // Comparing with earlier fields is enough to meet each pair once; the error names the later
    // field of the two.
    for (size_t other = 0; other < n; ++other) {
      if (SameName(FieldDefinitions[other].FieldName, field.FieldName))
        RaiseError(KORMEL_INVALIDFIELDNAME, field.FieldName);
      // Index definitions refer to fields by number, so ordinary numbers must be unique. The
      // record ID and record hash numbers are exempt from this test.
      if (FieldDefinitions[other].FieldNum == field.FieldNum &&
          field.FieldNum != kRecordIDFieldNum && field.FieldNum != kRecordHashFieldNum)
        RaiseError(KORMEL_INVALIDFLDTYPE, field.FieldName);
    }
    if (field.DataType == dtNone) RaiseError(KORMEL_INVALIDFLDTYPE, field.FieldName);
    if (HasLength(field.DataType)) {
      const uint16_t most = field.SubType == kWideCharSubType ? 256 : 512;
      if (field.Length < 1 || field.Length > most)
        RaiseError(KORMEL_INVALIDFLDTYPE, field.FieldName);
    } else {
      // A leftover Length on a type that has none is cleared rather than refused.
      field.Length = 0;
    }
    for (const std::string* text : {&field.Default, &field.Minimum, &field.Maximum})
      if (!IsValidValueText(*text, field.DataType))
        RaiseError(KORMEL_INVALIDVCHKSTRUCT, field.FieldName);
    // For a type other than dtBlob the limit is 0, so a nonzero compression raises.
    const uint8_t most_compression = field.DataType == dtBlob ? kMaxBlobCompression : 0;
    if (field.Compression > most_compression || (field.ExpressionField && !AllowExpressionFields))
      RaiseError(KORMEL_INVALIDFLDTYPE, field.FieldName);
    // Cleared before the size is worked out and before DataDecimals copies it, so stray decimals
    // on other types go no further.
    if (field.DataType != dtBCD) field.Decimals = 0;
    SetFieldDataSize(field);
    // A type without a stored size is no type of this engine.
    if (field.DataSize == 0) RaiseError(KORMEL_INVALIDFLDTYPE, field.FieldName);
    field.DataDecimals = field.Decimals;
    // An expression field has been checked and sized like the rest but takes no room in the
    // record: it gets no offset and does not move the next one.
    if (field.ExpressionField) continue;
    if (AssignOffsets) field.Offset = static_cast<uint16_t>(offset);
    offset += field.DataSize + 1u;
  }
}

void TDataCursor::CheckIndexDefinitions(int32_t NewIndexPageSize,
                                        std::vector<TIndexDefinition>& IndexDefinitions,
                                        uint8_t IndexCount,
                                        const std::vector<TFieldDefinition>& FieldDefinitions) {
  // Slot 0 is the primary index, slots 1 to IndexCount the secondary ones, and kTextIndexPos the
  // text index. They are addressed directly below, so the slots must exist first.
  if (IndexDefinitions.size() < kIndexSlotCount) IndexDefinitions.resize(kIndexSlotCount);
  for (uint8_t pos = 0; pos <= IndexCount; ++pos) {
    TIndexDefinition& index = IndexDefinitions[pos];
    if (pos > 0) {
      index.IndexName = CleanName(index.IndexName);
      if (!ValidNameStart(index.IndexName))
        RaiseError(KORMEL_INVALIDINDEXNAME, {}, index.IndexName);
      for (uint8_t other = 1; other < pos; ++other)
        if (SameName(IndexDefinitions[other].IndexName, index.IndexName))
          RaiseError(KORMEL_INDEXEXISTS, {}, index.IndexName);
    } else {
      // The primary index is always nameless and unique, whatever the caller set. Errors call it
      // kPrimaryName instead.
      index.IndexName.clear();
      index.KeyUnique = true;
      // No first key field means no primary key was given, and the whole definition is replaced by
      // the automatic one.
      if (index.KeyFields[0] == 0) index = MakeAutoPrimaryIndexDefinition();
    }
    const std::string name = pos == 0 ? kPrimaryName : index.IndexName;
    int32_t size = 0;
    uint8_t count = 0;
    bool ended = false;
    // The scan goes on after the first 0 to find gaps. Key fields 3, 5, 0, 0 count as two, while
    // 3, 0, 5 raises at the 5 and reports field "0".
    for (size_t k = 0; k < kMaxKeyFields; ++k) {
      const uint16_t num = index.KeyFields[k];
      if (num == 0) {
        ended = true;
        continue;
      }
      if (ended) RaiseError(KORMEL_INVALIDIDXDESC, "0", name);
      ++count;
      // The record ID and record hash are handled before the lookup because they need no entry in
      // the field definitions. Their sizes are fixed at 5 and 17 bytes.
      if (num == kRecordIDFieldNum) {
        size += 5;
        continue;
      }
      if (num == kRecordHashFieldNum) {
        size += 17;
        continue;
      }
      const TFieldDefinition* field = FieldByNumber(FieldDefinitions, num);
      if (field == nullptr) RaiseError(KORMEL_INVALIDIDXDESC, std::to_string(num), name);
      // A blob cannot be part of an ordinary key; memo blobs are accepted in the text index alone.
      if (field->DataType == dtBlob) RaiseError(KORMEL_SEARCHCOLREQD, field->FieldName, name);
      size += GetFieldKeySize(*field) + 1;
    }
    // Three keys plus 13 bytes must fit in a page: a 4096-byte page allows (4096 - 13) / 3 = 1361
    // bytes. The lower bound catches a secondary index with no key fields, whose size is still 0.
    if (size < 1 || size > kMaxKeyImage || size > (NewIndexPageSize - 13) / 3)
      RaiseError(KORMEL_INVALIDKEY, {}, name);
    index.KeyFieldCount = count;
    // The 4 extra bytes of a non-unique key are added after the limit test. A field with key size
    // 20 plus the record ID gives 21 + 5 = 26, stored as 26 when unique and 30 when not.
    index.KeySize = static_cast<uint16_t>(size + (index.KeyUnique ? 0 : 4));
  }
  // The text index's name, key size, compression and statistics setting are fixed here, over
  // anything the caller gave. Only its field list is the caller's, and that may be empty: there is
  // no size test as for the other indexes.
  TIndexDefinition& text = IndexDefinitions[kTextIndexPos];
  text.IndexName = kTextIndexName;
  text.KeySize = kTextIndexKeySize;
  text.KeyCompressionType = kcBoth;
  text.NoKeyStatistics = true;
  uint8_t count = 0;
  bool ended = false;
  for (size_t k = 0; k < kMaxKeyFields; ++k) {
    const uint16_t num = text.KeyFields[k];
    if (num == 0) {
      ended = true;
      continue;
    }
    if (ended) RaiseError(KORMEL_INVALIDIDXDESC, "0", kTextIndexName);
    const TFieldDefinition* field = FieldByNumber(FieldDefinitions, num);
    if (field == nullptr) RaiseError(KORMEL_INVALIDIDXDESC, std::to_string(num), kTextIndexName);
    // Text can be indexed from string fields and from blobs of the memo subtype; another type
    // raises.
    if (field->DataType != dtString && !(field->DataType == dtBlob && field->SubType == kMemoSubType))
      RaiseError(KORMEL_SEARCHCOLREQD, field->FieldName, kTextIndexName);
    ++count;
  }
  text.KeyFieldCount = count;
}

// Completes Settings as well as checking them. Sizes are rounded before their ranges are tested,
// so the limits apply to the rounded values. When several rules are broken, the first in this
// order decides the error.
void TDataCursor::CheckTableDefinitions(TTableSettings& Settings) {
  Settings.IndexPageSize = RoundUpTo8(Settings.IndexPageSize);
  Settings.BlobBlockSize = RoundUpTo8(Settings.BlobBlockSize);
  const std::string password = TrimText(Settings.Password);
  // A password of blanks alone counts as missing, but the length limit is measured on the
  // untrimmed text. Neither matters for a table that is not encrypted.
  if (Settings.Encrypted && (password.empty() || Settings.Password.size() > kMaxPasswordLength))
    RaiseError(KORMEL_INVALIDPASSWORD);
  if (Settings.LocaleID != 0 && !IsLocaleInstalled(static_cast<uint32_t>(Settings.LocaleID)))
    RaiseError(KORMEL_CANNOTLOADLDDRV);
  if (Settings.FieldDefinitions.empty() || Settings.FieldDefinitions.size() > kMaxFields)
    RaiseError(KORMEL_FLDLIMIT);
  // The index count is bounded here before it is narrowed to uint8_t below, where an unchecked
  // value could wrap to a small one.
  if (Settings.IndexPageSize < kMinIndexPageSize || Settings.IndexPageSize > kMaxIndexPageSize ||
      Settings.SecondaryIndexCount < 0 || Settings.SecondaryIndexCount > kMaxSecondaryIndexes)
    RaiseError(KORMEL_INDEXLIMIT);
  if (Settings.BlobBlockSize < kMinBlobBlockSize || Settings.BlobBlockSize > kMaxBlobBlockSize)
    RaiseError(KORMEL_BLOBLIMIT);
  // Fields go before indexes: the index check looks fields up by number and uses their key sizes,
  // so it relies on definitions that have already passed.
  CheckFieldDefinitions(/*AssignOffsets=*/true, /*AllowExpressionFields=*/false,
                        Settings.FieldDefinitions);
  CheckIndexDefinitions(Settings.IndexPageSize, Settings.IndexDefinitions,
                        static_cast<uint8_t>(Settings.SecondaryIndexCount),
                        Settings.FieldDefinitions);
}

// Picks a page size from the largest key among the primary and secondary indexes. It also changes
// its arguments: field sizes are filled in, missing index slots are added and an absent primary
// key becomes the automatic one.
int32_t TDataCursor::GetMaxPageSize(std::vector<TFieldDefinition>& FieldDefinitions,
                                    std::vector<TIndexDefinition>& IndexDefinitions,
                                    uint8_t IndexCount) {
  // Only the slots read here are made; the creation fills up the rest.
  const size_t used = std::min<size_t>(IndexCount, kMaxSecondaryIndexes) + 1u;
  if (IndexDefinitions.size() < used) IndexDefinitions.resize(used);
  if (IndexDefinitions[0].KeyFields[0] == 0) IndexDefinitions[0] = MakeAutoPrimaryIndexDefinition();
  IndexDefinitions[0].KeyUnique = true;
  for (TFieldDefinition& field : FieldDefinitions) SetFieldDataSize(field);
  int32_t largest = 0;
  for (int32_t pos = 0; pos <= std::min<int32_t>(IndexCount, kMaxSecondaryIndexes); ++pos) {
    const TIndexDefinition& index = IndexDefinitions[pos];
    const std::string name = pos == 0 ? kPrimaryName : index.IndexName;
    // Here the 4 bytes of a non-unique key count towards the size. A field with key size 252 gives
    // 252 + 1 = 253 when unique, but 257 when not, which moves the table to 8192-byte pages.
    int32_t size = index.KeyUnique ? 0 : 4;
    bool ended = false;
    for (uint16_t num : index.KeyFields) {
      if (num == 0) {
        ended = true;
        continue;
      }
      if (ended) RaiseError(KORMEL_INVALIDIDXDESC, "0", name);
      if (num == kRecordIDFieldNum || num == kRecordHashFieldNum) {
        size += num == kRecordIDFieldNum ? 5 : 17;
        continue;
      }
      const TFieldDefinition* field = FieldByNumber(FieldDefinitions, num);
      if (field == nullptr) RaiseError(KORMEL_INVALIDIDXDESC, std::to_string(num), name);
      size += GetFieldKeySize(*field) + 1;
    }
    largest = std::max(largest, size);
  }
  // Keys up to 256 bytes get 4096, 257 to 512 get 8192 and larger ones 16384. No key is refused
  // for its size here; that is left to CheckIndexDefinitions.
  return largest <= 256 ? 4096 : (largest <= 512 ? 8192 : 16384);
}

// ---- Structure operations ----

namespace {

// What the cursor's state allows, before any definition is looked at.
void CheckCursorForCreation(TDataCursor& Cursor) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
}

// The cursor's state comes first, so a cursor that may not create a table raises before Settings
// are changed.
void CheckCreation(TDataCursor& Cursor, TTableSettings& Settings) {
  CheckCursorForCreation(Cursor);
  Cursor.CheckTableDefinitions(Settings);
}

// The cursor takes the table the folder made (or gave back) for it, open
// for one user, and is opened on it or closed again.
void AttachCreated(TDataCursor& Cursor, TSharedTable* shared, const TTableSettings& Settings,
                   bool OpenAfterCreate) {
  TDataTable* table = dynamic_cast<TDataTable*>(shared);
  if (table == nullptr) {
    // The cursor has not taken the table yet, so closing the cursor would not release it; it is
    // handed back to the folder directly.
    Cursor.DataDirectory()->CloseDataTable(shared, false, TCursorInternals::TableUse(Cursor));
    throw std::logic_error("the folder's tables are not engine tables");
  }
  TCursorInternals::AttachTable(Cursor, table);
  // From here the cursor holds the table. An exception in any later step closes the cursor, until
  // the guard is dismissed at the very end.
  TScopeGuard close_on_failure([&] { Cursor.CloseCursor(false); });
  // The engine's defaults, each replaced by what the caller gives. The
  // default stop words are left for the list to build when it is read.
  TLocaleStringList words;
  // The locale and sorting are set before any word is added, so the words go in under the table's
  // own ordering.
  words.SetLocaleID(static_cast<uint32_t>(Settings.LocaleID));
  words.SetSorted(true);
  if (Settings.TextStopWords) {
    const TLocaleStringList& given = *Settings.TextStopWords;
    for (int n = 0; n < given.Count(); ++n) words.Add(given[n]);
  }
  // A set with no bit on counts as not given and yields to the default, so a caller cannot ask for
  // an empty character set.
  auto chosen = [](const std::array<uint8_t, 32>& given, const std::array<uint8_t, 32>& fallback) {
    const bool any = std::any_of(given.begin(), given.end(), [](uint8_t b) { return b != 0; });
    return any ? given : fallback;
  };
  const std::array<uint8_t, 32> space =
      chosen(Settings.TextSpaceChars, TTextIndexParams::DefaultSpaceChars());
  const std::array<uint8_t, 32> include =
      chosen(Settings.TextIncludeChars, TTextIndexParams::DefaultIncludeChars());
  auto set_params = [&] {
    TCursorInternals::SetTextIndexParams(Cursor, &words, space, include);
    if (!Settings.TextStopWords) TCursorInternals::TextParams(Cursor).UseDefaultStopWords();
  };
  set_params();
  if (OpenAfterCreate) {
    Cursor.OpenCursor(false, /*InitializeOnly=*/true);
    // Opening starts the cursor's copy afresh; the new parameters stay due.
    set_params();
  } else {
    Cursor.CloseCursor(false);
  }
  close_on_failure.Dismiss();
}

}  // namespace

void CreateTable(TDataCursor& Cursor, TTableSettings& Settings, bool Overwrite, bool OpenAfterCreate) {
  // Definitions are checked before the name is looked up, so faulty settings raise their own error
  // even when the table already exists.
  CheckCreation(Cursor, Settings);
  if (!Overwrite && Cursor.DataDirectory()->DataTableExists(Cursor.TableName(), false, Cursor.Temporary()))
    Cursor.RaiseError(KORMEL_TABLEEXISTS);
  AttachCreated(Cursor,
                Cursor.DataDirectory()->CreateDataTable(Cursor.TableName(), Cursor.Temporary(), Settings),
                Settings, OpenAfterCreate);
}

void RunNamedOnError(TDataCursor& Cursor, const std::function<void()>& Name,
                     const std::function<void()>& Step) {
  // A cursor with a name needs no second run. Otherwise Step may run twice, so it must be
  // repeatable after a failure part way through.
  if (!Cursor.TableName().empty()) return Step();
  try {
    return Step();
  } catch (const EKORMELEngineError&) {
    // If Step itself gave the cursor a name before failing, the error stands and is passed on.
    // Exceptions of other types are not caught and cause no second run.
    if (!Cursor.TableName().empty()) throw;
  }
  Name();
  Step();
}

void CreatePrivateResult(TDataCursor& Cursor, TTableSettings& Settings,
                         const std::function<void()>& Name) {
  // Only the cursor's state is checked at this point; the definitions wait until it is known that
  // no spare fits.
  RunNamedOnError(Cursor, Name, [&] { CheckCursorForCreation(Cursor); });
  // A spare's shape is the settings its table was made from as they were
  // given. The definition checks depend on the settings alone and complete
  // them the same way each time: settings equal to a spare's passed them
  // when the spare was made, and are not checked again.
  TDataDirectory& folder = *Cursor.DataDirectory();
  // Must come before CheckTableDefinitions, which alters Settings. An IndexPageSize given as 4097
  // would become 4104 and no longer equal the shape kept with the spare.
  if (TSharedTable* spare = folder.TakeSpareResult(Settings)) {
    Cursor.SetTableName(spare->TableName);
    AttachCreated(Cursor, spare, Settings, /*OpenAfterCreate=*/true);
    return;
  }
  // Copied before the check below completes Settings, so that the next result given the same
  // settings can match it.
  auto shape = std::make_unique<TTableSettings>(Settings);
  // A check made again after naming completes them as the first did.
  RunNamedOnError(Cursor, Name, [&] { Cursor.CheckTableDefinitions(Settings); });
  // The checks passed without needing a name, but the new files need one.
  if (Cursor.TableName().empty()) Name();
  AttachCreated(Cursor, folder.CreateDataTable(Cursor.TableName(), Cursor.Temporary(), Settings),
                Settings, /*OpenAfterCreate=*/true);
  // The shape is handed over only once the table is made and attached; if an earlier step throws,
  // the copy is simply freed.
  Cursor.DataTable()->SetResultShape(std::move(shape));
}

void DeleteTable(TDataCursor& Cursor) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckNotOpen(Cursor);
  // The header and password are not used afterwards. They are read so that a table whose header
  // cannot be read raises before anything is deleted.
  TDataHeader header;
  std::string password;
  Cursor.GetDataHeader(header, password);
  Cursor.DataDirectory()->DeleteDataTable(Cursor.TableName());
}

void RenameTable(TDataCursor& Cursor, const std::string& NewTableName) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckNotOpen(Cursor);
  TDataHeader header;
  std::string password;
  Cursor.GetDataHeader(header, password);
  // The same folder is passed as source and target, so the table changes its name and not its
  // place.
  Cursor.DataDirectory()->RenameDataTable(Cursor.TableName(), *Cursor.DataDirectory(), NewTableName, false);
}

void EmptyTable(TDataCursor& Cursor) {
  Cursor.CheckTransaction();
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  // The parameters live in the index file: they are read before it is
  // emptied and written back into the empty one.
  Cursor.GetTextIndexParams();
  // A statement's own temporary result is seen by no one else.
  if (Cursor.ResultSet() && Cursor.Temporary() && Cursor.Exclusive())
    Cursor.DataTable()->EmptyPrivateTable();
  else
    Cursor.DataTable()->EmptyTable();
  // The parameters read above have not changed themselves, but the emptied index file no longer
  // holds them; marking them makes them due to be written again.
  TCursorInternals::TextParams(Cursor).MarkChanged();
  // Ranges and filters are refreshed against the emptied table before the cursor is placed at its
  // beginning.
  Cursor.RefreshRangeAndFilters();
  Cursor.SetToBegin();
}

}  // namespace kormel
