// Preparation of CREATE TABLE, CREATE INDEX and ALTER TABLE: the parsed
// column and index items become the field and index definitions the cursor
// creates or alters the table from.
//
// Field definitions are in position order; a field keeps its FieldNum for
// life, and ALTER TABLE numbers added fields above the highest number in
// use, so no number is reused within a statement. Key fields are resolved
// by name against the definitions in position order ("RecordID" is 65535,
// "RecordHash" 65534).
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

namespace {

using TFieldList = std::vector<std::unique_ptr<TFieldDefinition>>;

// The position (0-based) of the field of that name; -1 when none.
int32_t FindField(const TFieldList& fields, const std::string& name) {
  for (size_t pos = 0; pos < fields.size(); ++pos)
    if (CompareNamesText(fields[pos]->FieldName, name) == 0) return static_cast<int32_t>(pos);
  return -1;
}

// The written settings of a column; with onlyWritten, those not written
// stay as they are (REDEFINE), otherwise every setting is taken as parsed.
void ApplyColumn(const TCreateField& column, TFieldDefinition& field, bool onlyWritten) {
  // Type 0 means that no type was written. A written type replaces type, subtype, length and
  // decimals together, so nothing of the old type lingers: a string of length 20 redefined as an
  // integer ends with Length 0.
  if (!onlyWritten || column.FDataType != 0) {
    field.DataType = column.FDataType;
    field.SubType = column.FSubType;
    field.Length = 0;
    field.Decimals = 0;
    if (column.FDataType == dtString || column.FDataType == dtBytes ||
        column.FDataType == dtVarBytes)
      field.Length = column.FLength;
    if (column.FDataType == dtBCD) field.Decimals = column.FDecimals;
  }
  // The Set flags tell a value written as empty from one not written, so a REDEFINE can clear a
  // description as well as leave it alone.
  if (!onlyWritten || column.FDescriptionSet) field.Description = column.FDescription;
  if (!onlyWritten || column.FRequiredSet) field.Required = column.FRequired;
  if (!onlyWritten || column.FCharCaseSet) field.CharCase = column.FCharCase;
  if (!onlyWritten || column.FDefaultValueSet) field.Default = column.FDefaultValue;
  if (!onlyWritten || column.FMinimumValueSet) field.Minimum = column.FMinimumValue;
  if (!onlyWritten || column.FMaximumValueSet) field.Maximum = column.FMaximumValue;
  if (!onlyWritten || column.FCompressionSet) field.Compression = column.FCompression;
  // Stands outside the conditions, so a redefined field leaves with the flag cleared too.
  field.ExpressionField = false;
}

// The header values of the open table, which an alteration keeps where it
// writes no option; no counter given, so the table keeps its own.
TTableSettings TableHeaderSettings(TDataCursor& cursor) {
  // For ALTER TABLE, StatementSettings() hands these values to FTableOptions.Settings() as the
  // ones that hold where no option was written.
  TTableSettings settings;
  settings.Encrypted = cursor.Encrypted();
  settings.Password = settings.Encrypted ? cursor.Password() : std::string();
  settings.LocaleID = cursor.LocaleID();
  settings.IndexPageSize = cursor.IndexPageSize();
  settings.BlobBlockSize = cursor.BlobBlockSize();
  settings.Description = cursor.Description();
  settings.UserMajorVersion = cursor.UserMajorVersion();
  settings.UserMinorVersion = cursor.UserMinorVersion();
  settings.LastAutoIncID = -1;
  return settings;
}

// Tells whether a REDEFINE wrote a setting or a new name, not whether the value differs, so
// writing the present type again still counts as a change. AT is left out because
// PrepareAlterTable() marks a move itself, and only when the position really changes.
bool ColumnChangesSettings(const TCreateField& column) {
  return column.FDataType != 0 || !column.FNewFieldName.empty() || column.FDescriptionSet ||
         column.FCharCaseSet || column.FRequiredSet || column.FDefaultValueSet ||
         column.FMinimumValueSet || column.FMaximumValueSet || column.FCompressionSet;
}

// An index item as a definition, its key fields resolved against fields.
TIndexDefinition BuildIndex(const TCreateIndex& item, const TFieldList& fields,
                            TExpressionVerifier& verifier, const std::string& tableName) {
  TIndexDefinition index;
  index.IndexName = item.FIndexName;
  index.KeyUnique = item.FUnique;
  index.KeyCaseInsensitive = item.FCaseInsensitive;
  index.KeyCompressionType = item.FCompressionLevel;
  index.NoKeyStatistics = item.FNoKeyStats;
  // Checked before the loop, which stores into the key arrays at count without a test of its own.
  if (item.FFieldsList.size() > kMaxKeyFields) {
    TErrorContext context;
    context.TableName = tableName;
    context.IndexName = item.FIndexName;
    RaiseEngineError(KORMEL_INVALIDKEY, context);
  }
  uint8_t count = 0;
  for (const auto& key : item.FFieldsList) {
    uint16_t number = 0;
    // The two record names are tried before the field list, so they stand for the reserved numbers
    // even if a field has the same name.
    if (CompareNamesText(key->FFieldName, "RecordID") == 0) {
      number = kRecordIDFieldNum;
    } else if (CompareNamesText(key->FFieldName, "RecordHash") == 0) {
      number = kRecordHashFieldNum;
    } else {
      const int32_t pos = FindField(fields, key->FFieldName);
      // This call has to throw: pos is -1 here, and the next line indexes the list with it.
      if (pos < 0)
        verifier.ExpectedTokenTypesError(key->FExpressionTokens, ExpTokenTypeBit(etFIELD));
      // Keys hold the field's number, not its position. If the second of fields 1, 2, 3 is
      // dropped, the third moves to position 2 but is still keyed as 3.
      number = fields[pos]->FieldNum;
    }
    // The index carries one flag for the whole key and one for each key field: for (a, b DESC),
    // KeyDescending is true and entry 1 of KeyDescendingFields is set, entry 0 is not.
    if (key->FDescending) {
      index.KeyDescending = true;
      index.KeyDescendingFields[count] = 1;
    }
    index.KeyFields[count++] = number;
  }
  index.KeyFieldCount = count;
  return index;
}

// The full-text index of TEXT INDEX.
TIndexDefinition BuildTextIndex(const TCreateIndex& item, const TFieldList& fields,
                                TExpressionVerifier& verifier, const std::string& tableName) {
  // BuildIndex() supplies the key fields and their checks; of its result just the field numbers
  // and their count survive the fixed values below.
  TIndexDefinition index = BuildIndex(item, fields, verifier, tableName);
  index.IndexName = "Sys Text";
  index.KeyUnique = false;
  index.KeyCaseInsensitive = false;
  index.KeyDescending = false;
  index.KeyDescendingFields = {};
  index.KeyCompressionType = kcBoth;
  index.NoKeyStatistics = true;
  return index;
}

// The primary index of a table that was given no key: RecordID alone, with the other settings at
// their defaults.
TIndexDefinition AutomaticPrimaryIndex() {
  TIndexDefinition index;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = kRecordIDFieldNum;
  return index;
}

}  // namespace

// Goes by the key alone, so a written primary key on just RecordID counts as automatic as well.
// ALTER TABLE uses this to let ADD replace the index, and DROP INDEX with IF EXISTS uses it to
// find nothing to drop.
bool IsAutomaticPrimaryIndex(const TIndexDefinition& index) {
  return index.KeyFieldCount == 1 && index.KeyFields[0] == kRecordIDFieldNum;
}

// Looks the target up by name without opening it. FResultDataDirectory and FResultTable must be
// set, so it is called after LocateResultTable().
bool TDataQuery::TargetExists() {
  return FResultDataDirectory->DataTableExists(FResultTable->TableName(), /*OpenOnly=*/false,
                                               /*IsTemporary=*/false);
}

// Each preparation starts with this, because a statement can be prepared again and ALTER TABLE may
// do so during execution. The index array has a fixed size, so its slots are emptied one by one,
// which covers the full-text slot beyond IndexCount.
void TDataQuery::FreeDefinitions() {
  FTableDefinitions.FieldDefinitions.clear();
  FTableDefinitions.FieldCount = 0;
  for (auto& index : FTableDefinitions.IndexDefinitions) index.reset();
  FTableDefinitions.IndexCount = 0;
}

// Names the located target when there is one, otherwise the table as the statement wrote it.
// Export and import use it too, for an overlong column list.
void TDataQuery::FieldLimitError() const {
  TErrorContext context;
  context.TableName =
      FResultTable != nullptr ? FResultTable->ProperTableName() : FDdlClauses.ResultTableName;
  RaiseEngineError(KORMEL_FLDLIMIT, context);
}

// Encodes the open table's structure so that two states can be compared byte by byte: one block
// per physical field in position order, then one per index. Two fields and one secondary index
// give 2 + 3 = 5 blocks, 3,840 bytes, as the primary and the full-text slot are included.
// ExecuteAlterTable() compares the result with the baseline kept at preparation.
std::vector<uint8_t> TDataQuery::DefinitionsImage(TDataCursor& Cursor) {
  constexpr size_t kImage = 768;
  std::vector<uint8_t> image;
  const uint16_t fields = Cursor.PhysicalFieldCount();
  for (int32_t pos = 1; pos <= fields; ++pos) {
    // resize() fills the new block with zeros, so bytes the encoder leaves untouched cannot make
    // two equal definitions differ.
    image.resize(image.size() + kImage);
    EncodeFieldDefinition(*Cursor.GetPhysicalFieldDefinitionByPos(pos),
                          image.data() + image.size() - kImage);
  }
  for (int32_t pos = 0; pos < kIndexSlotCount; ++pos) {
    // Slots between the last secondary index and the full-text slot are unused and left out.
    if (pos > Cursor.IndexCount() && pos != kTextIndexPos) continue;
    image.resize(image.size() + kImage);
    EncodeIndexDefinition(Cursor.GetIndexDefinition(static_cast<uint8_t>(pos)),
                          image.data() + image.size() - kImage);
  }
  return image;
}

// Builds the definitions from the statement alone; the target is located but not opened. Fields
// come first because the index keys are resolved against them.
void TDataQuery::PrepareCreateTable() {
  FreeDefinitions();
  LocateResultTable();
  for (const auto& column : FDdlClauses.CreateFields) {
    // Tested before the field is added, so exactly kMaxFieldCount columns still pass.
    if (FTableDefinitions.FieldDefinitions.size() >= kMaxFieldCount) FieldLimitError();
    column->FFieldNum = static_cast<uint16_t>(FTableDefinitions.FieldDefinitions.size() + 1);
    auto field = std::make_unique<TFieldDefinition>();
    field->FieldNum = column->FFieldNum;
    field->FieldName = column->FFieldName;
    ApplyColumn(*column, *field, /*onlyWritten=*/false);
    FTableDefinitions.FieldDefinitions.push_back(std::move(field));
  }
  FTableDefinitions.FieldCount = static_cast<uint16_t>(FTableDefinitions.FieldDefinitions.size());

  TExpressionVerifier& verifier = *FQueryStatement->ExpressionVerifier();
  const std::string table = FResultTable->ProperTableName();
  // A written PRIMARY KEY is the primary index wherever it stands; without
  // one the first index item is, as written.
  const auto primary =
      std::find_if(FDdlClauses.CreateIndexes.begin(), FDdlClauses.CreateIndexes.end(),
                   [](const auto& item) { return item->FPrimaryKey; });
  // With UNIQUE (a), PRIMARY KEY (b), UNIQUE (c), b goes to slot 0 and a and c go to slots 1 and 2
  // in written order.
  const TCreateIndex* first =
      primary != FDdlClauses.CreateIndexes.end()
          ? primary->get()
          : (FDdlClauses.CreateIndexes.empty() ? nullptr : FDdlClauses.CreateIndexes.front().get());
  FTableDefinitions.IndexDefinitions[0] = std::make_unique<TIndexDefinition>(
      first != nullptr ? BuildIndex(*first, FTableDefinitions.FieldDefinitions, verifier, table)
                       : AutomaticPrimaryIndex());
  for (const auto& item : FDdlClauses.CreateIndexes) {
    if (item.get() == first) continue;
    if (FTableDefinitions.IndexCount >= kMaxSecondaryIndexes) {
      TErrorContext context;
      context.TableName = table;
      RaiseEngineError(KORMEL_INDEXLIMIT, context);
    }
    // IndexCount is raised before it is used as a slot, which keeps slot 0 for the primary index
    // and makes the count that of the secondary ones.
    FTableDefinitions.IndexDefinitions[++FTableDefinitions.IndexCount] =
        std::make_unique<TIndexDefinition>(
            BuildIndex(*item, FTableDefinitions.FieldDefinitions, verifier, table));
  }
  FTableDefinitions.IndexDefinitions[kTextIndexPos] = std::make_unique<TIndexDefinition>(
      FDdlClauses.CreateTextIndex != nullptr
          ? BuildTextIndex(*FDdlClauses.CreateTextIndex, FTableDefinitions.FieldDefinitions,
                           verifier, table)
          : TIndexDefinition{});
}

// Opens the table to resolve the key fields against its present structure. The new index travels
// in slot 0, though it is a secondary one: ExecuteCreateIndex() takes it from there and passes it
// to AddSecondaryIndex().
void TDataQuery::PrepareCreateIndex() {
  FreeDefinitions();
  LocateResultTable();
  TDataCursor& cursor = *FResultTable;
  cursor.SetExclusive(true);
  cursor.SetSystemOpen(true);
  cursor.OpenCursor();
  // Closes the cursor if building the index throws, for example on an unknown key field.
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  TFieldList fields;
  // Positions count from 1. The definitions are copied, so the list has its own objects beside the
  // cursor's.
  for (int32_t pos = 1; pos <= cursor.PhysicalFieldCount(); ++pos)
    fields.push_back(
        std::make_unique<TFieldDefinition>(*cursor.GetPhysicalFieldDefinitionByPos(pos)));
  FTableDefinitions.IndexDefinitions[0] = std::make_unique<TIndexDefinition>(
      BuildIndex(*FDdlClauses.CreateIndexes.front(), fields, *FQueryStatement->ExpressionVerifier(),
                 cursor.ProperTableName()));
  close.Release();
}

// Copies the table's present definitions and applies the column items to them in written order,
// then the index items. StructureAltered records whether there is anything to do; without it
// ExecuteAlterTable() stops before altering. That method also calls this one again when the table
// no longer matches the baseline.
void TDataQuery::PrepareAlterTable() {
  FreeDefinitions();
  FPlan.SetStructureAltered(FTableOptions.LastAutoInc.has_value());
  // An empty baseline matches no open table, since an image holds at least the primary and
  // full-text blocks. That is what makes an execution prepare again after the early return below.
  FPlan.SetAlterBaseline({});
  LocateResultTable();
  TDataCursor& cursor = *FResultTable;
  cursor.SetExclusive(true);
  cursor.SetSystemOpen(true);
  // Nothing to prepare; an execution finding the table prepares again.
  if (FDdlClauses.OnlyIfExists && !TargetExists()) return;
  cursor.OpenCursor();
  TScopeGuard close([&] { cursor.CloseCursor(false); });
  // Taken before any item is applied, so it describes the table as found.
  FPlan.SetAlterBaseline(DefinitionsImage(cursor));

  // Settings: written ones alter the table, the others are the table's.
  alter_unwritten_settings_ = TableHeaderSettings(cursor);
  if (FTableOptions.AnyWritten()) FPlan.SetStructureAltered(true);

  uint16_t highest = 0;
  for (int32_t pos = 1; pos <= cursor.PhysicalFieldCount(); ++pos) {
    FTableDefinitions.FieldDefinitions.push_back(
        std::make_unique<TFieldDefinition>(*cursor.GetPhysicalFieldDefinitionByPos(pos)));
    // The highest number, not the field count, is the base for new ones: fields numbered 1, 2 and
    // 5 make the next one 6.
    highest = std::max(highest, FTableDefinitions.FieldDefinitions.back()->FieldNum);
  }

  TExpressionVerifier& verifier = *FQueryStatement->ExpressionVerifier();
  // Each item sees the result of those before it, so a column dropped by one item can be added
  // again by a later one, under a new number.
  for (const auto& column : FDdlClauses.CreateFields) {
    const int32_t found = FindField(FTableDefinitions.FieldDefinitions, column->FFieldName);
    if (column->FAddField) {
      if (found >= 0) {
        if (column->FOnlyIfNotExists) continue;
        verifier.GeneralError(column->FExpressionTokens,
                              "Duplicate " + column->FFieldName + " column not allowed");
      }
      // The second test keeps new numbers below the two reserved ones: the highest that can be
      // given is 65533. The sum is computed as an int and cannot wrap.
      if (FTableDefinitions.FieldDefinitions.size() >= kMaxFieldCount ||
          highest + 1 >= kRecordHashFieldNum)
        FieldLimitError();
      FPlan.SetStructureAltered(true);
      auto field = std::make_unique<TFieldDefinition>();
      field->FieldNum = ++highest;
      field->FieldName = column->FFieldName;
      ApplyColumn(*column, *field, /*onlyWritten=*/false);
      column->FFieldNum = field->FieldNum;
      // Counts the new field too. With three fields present count is 4: AT 2 inserts at index 1,
      // while no AT or AT 9 gives index 3, the end.
      const size_t count = FTableDefinitions.FieldDefinitions.size() + 1;
      const size_t at =
          column->FAtPos >= 1 && column->FAtPos <= count ? column->FAtPos - 1 : count - 1;
      FTableDefinitions.FieldDefinitions.insert(
          FTableDefinitions.FieldDefinitions.begin() + static_cast<ptrdiff_t>(at),
          std::move(field));
      continue;
    }
    if (found < 0) {
      if (column->FOnlyIfExists) continue;
      verifier.ExpectedTokenTypesError(column->FExpressionTokens, ExpTokenTypeBit(etFIELD));
    }
    if (column->FDropField) {
      FPlan.SetStructureAltered(true);
      // highest is not lowered, so the dropped field's number is not given to a column added later
      // in the statement.
      FTableDefinitions.FieldDefinitions.erase(FTableDefinitions.FieldDefinitions.begin() + found);
      continue;
    }
    // REDEFINE: moved when AT is written, then the written settings.
    column->FFieldNum = FTableDefinitions.FieldDefinitions[found]->FieldNum;
    int32_t pos = found;
    if (column->FAtPos != 0) {
      const int32_t last = static_cast<int32_t>(FTableDefinitions.FieldDefinitions.size()) - 1;
      // A position past the end means the last one. In a, b, c, d, moving b to AT 4 gives target
      // 3: removing b leaves a, c, d, and inserting at 3 gives a, c, d, b.
      const int32_t target = std::min<int32_t>(column->FAtPos - 1, last);
      if (target != found) {
        auto field = std::move(FTableDefinitions.FieldDefinitions[found]);
        FTableDefinitions.FieldDefinitions.erase(FTableDefinitions.FieldDefinitions.begin() +
                                                 found);
        FTableDefinitions.FieldDefinitions.insert(
            FTableDefinitions.FieldDefinitions.begin() + target, std::move(field));
        // The settings below must reach the field at its new place.
        pos = target;
        FPlan.SetStructureAltered(true);
      }
    }
    TFieldDefinition& field = *FTableDefinitions.FieldDefinitions[pos];
    if (ColumnChangesSettings(*column)) FPlan.SetStructureAltered(true);
    // Later column items and the index keys find the field under its new name.
    if (!column->FNewFieldName.empty()) field.FieldName = column->FNewFieldName;
    ApplyColumn(*column, field, /*onlyWritten=*/true);
  }
  FTableDefinitions.FieldCount = static_cast<uint16_t>(FTableDefinitions.FieldDefinitions.size());

  FTableDefinitions.IndexCount = cursor.IndexCount();
  // Covers the primary index and the secondary ones; the full-text slot is filled further down.
  for (uint8_t pos = 0; pos <= FTableDefinitions.IndexCount; ++pos)
    FTableDefinitions.IndexDefinitions[pos] =
        std::make_unique<TIndexDefinition>(cursor.GetIndexDefinition(pos));
  const std::string table = cursor.ProperTableName();
  bool primaryDropped = false;
  // Index items also run in written order, after the columns, so a key can name a column added or
  // renamed in the same statement.
  for (const auto& item : FDdlClauses.CreateIndexes) {
    if (!item->FAddIndex && !item->FRedefineIndex && !item->FDropIndex && !item->FPrimaryKey)
      verifier.GeneralError(item->FLine, item->FColumn,
                            "UNIQUE column constraints are not allowed in ALTER TABLE");
    // Set for a DROP as well, even if the table already has the automatic index.
    FPlan.SetStructureAltered(true);
    if (item->FDropIndex) {
      *FTableDefinitions.IndexDefinitions[0] = AutomaticPrimaryIndex();
      primaryDropped = true;
      continue;
    }
    // A PRIMARY KEY column constraint of an added column adds the key.
    const bool add = item->FAddIndex || !item->FRedefineIndex;
    // ADD may replace the automatic index but not a written key; REDEFINE replaces either. DROP
    // followed by ADD passes, since the drop has put the automatic index in slot 0.
    if (add && !primaryDropped && !IsAutomaticPrimaryIndex(*FTableDefinitions.IndexDefinitions[0]))
      verifier.GeneralError(item->FLine, item->FColumn,
                            "Cannot REDEFINE an existing primary index using the ADD keyword");
    *FTableDefinitions.IndexDefinitions[0] =
        BuildIndex(*item, FTableDefinitions.FieldDefinitions, verifier, table);
  }

  // The table's own full-text index is carried over first, so it stays unless the statement writes
  // TEXT INDEX.
  FTableDefinitions.IndexDefinitions[kTextIndexPos] =
      std::make_unique<TIndexDefinition>(cursor.GetIndexDefinition(kTextIndexPos));
  if (FDdlClauses.CreateTextIndex != nullptr) {
    *FTableDefinitions.IndexDefinitions[kTextIndexPos] = BuildTextIndex(
        *FDdlClauses.CreateTextIndex, FTableDefinitions.FieldDefinitions, verifier, table);
    FPlan.SetStructureAltered(true);
  }
  close.Release();
}

}  // namespace kormel
