// SELECT preparation: the source tables opened, the result columns
// verified, the live-or-canned decision, and the canned result table's
// fields and indexes.
//
// The canned result table holds the result columns (hidden aggregate
// columns last), then per AVG column its count and, for a result kept in
// 32 bits, a 64-bit sum (so thousands of dates or times of day average
// right), per STDDEV column its count and sum, and with an INTERSECT
// partner the mark as the last field. Index 0 always ends in the record ID.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/cursor/table_create.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

namespace {

constexpr size_t kMaxResultTableFields = 1024;
constexpr size_t kMaxOriginLength = 100;
constexpr size_t kMaxIndexFields = 128;
constexpr int32_t kResultBlobBlockSize = 512;  // the least a result table's BLOB block has  // key fields an index definition holds

std::string Cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

// A definition with every attribute cleared but the type.
TFieldDefinition TypedField(uint16_t number, const std::string& name, uint8_t type,
                            uint8_t subType, uint16_t size, uint8_t decimals) {
  TFieldDefinition field;
  field.FieldNum = number;
  field.FieldName = Cut(name, kMaxFieldNameLength);
  field.DataType = type;
  field.SubType = subType;
  field.Length = type == dtString ? static_cast<uint16_t>(size - 1)
                 : (type == dtBytes || type == dtVarBytes) ? size
                                                            : 0;
  field.Decimals = type == dtBCD ? decimals : 0;
  return field;
}

TFieldDefinition HelperField(uint16_t number, const char* prefix, uint8_t type) {
  TFieldDefinition field = TypedField(number, prefix + std::to_string(number), type, 0, 0, 0);
  field.Hidden = true;
  return field;
}

[[noreturn]] void IndexLimitError(const TDataCursor& result) {
  TErrorContext context;
  context.TableName = result.ProperTableName();
  RaiseEngineError(KORMEL_INDEXLIMIT, context);
}

}  // namespace

// ---- Opening ----

void TDataQuery::OpenSourceTables() {
  // Preparation starts from the FROM list as written.
  FRun.JoinOrder().Assign(FClauses.SourceTables);
  for (TSourceTable* table : JoinOrder().Tables())
    table->Open(reinterpret_cast<intptr_t>(this), FShape.WantLiveResult);
  // A written LOCALE is the statement's, whatever locale its tables are in.
  if (FTableOptions.LocaleID.has_value())
    FLocaleID = *FTableOptions.LocaleID;
  else if (MasterSourceTable() != nullptr)
    FLocaleID = MasterSourceTable()->FDataCursor->LocaleID();
}

void TDataQuery::OpenExtraTables() {
  for (auto& table : FExtraTables)
    if (table->FDataCursor == nullptr) table->Open(reinterpret_cast<intptr_t>(this), false);
}

void TDataQuery::InitializeSourceRecordBuffers() {
  for (auto& table : JoinOrder().Tables()) table->InitializeCurRecordBuffer();
}

// ---- Decisions ----

bool TDataQuery::IsSingleRowResult() const {
  return Plan().ContainsCalcFields() && !Plan().ContainsNonCalcFields();
}

bool TDataQuery::IsSimpleFunctionResult() {
  if (!FSubQueries.empty() || JoinOrder().Tables().size() != 1 ||
      FClauses.ResultFields.size() != 1)
    return false;
  const TResultField& field = *FClauses.ResultFields.front();
  if (field.FCalculationType == rcCount && field.FCountAll) return true;
  if ((field.FCalculationType != rcMin && field.FCalculationType != rcMax) ||
      field.FIsExpression || field.FFieldNum == 0 || field.FFieldNum >= kRecordHashFieldNum)
    return false;
  // An index orders texts in its table's locale: under another, MIN and
  // MAX of a text are the evaluator's to find.
  TDataCursor& cursor = *MasterSourceTable()->FDataCursor;
  const TFieldDefinition* column = cursor.GetFieldDefinitionByNumber(field.FFieldNum);
  if (column == nullptr || (column->DataType == dtString && FLocaleID != cursor.LocaleID()))
    return false;
  const uint16_t fields[1] = {field.FFieldNum};
  uint8_t position = 0;
  if (!cursor.IndexAvailableForFields(
          1, fields, /*IsCaseInsensitive=*/false, /*MatchDescending=*/false, position))
    return false;
  FPlan.SetSimpleFunctionIndexPos(position);
  return true;
}

void TDataQuery::FindOrderByIndex() {
  FPlan.SetOrderByContainsExpressions(false);
  // Without ORDER BY a live result reads its table by the primary index, so
  // that the same statement gives the same order whether live or canned.
  FPlan.SetOrderByIndex(false, 0);
  if (FClauses.OrderByFields.empty()) return;
  TIndexDefinition wanted;
  bool foreign = false;
  for (const auto& item : FClauses.OrderByFields) {
    const TResultField& field = *FClauses.ResultFields[item->FFieldNum - 1u];
    if (field.FIsExpression || field.FCalculationType != rcNone) {
      FPlan.SetOrderByContainsExpressions(true);
      break;
    }
    if (field.FSourceTable != MasterSourceTable()) foreign = true;
    if (wanted.KeyFieldCount >= kMaxIndexFields) {
      foreign = true;  // no index holds it
      break;
    }
    if (item->FDescending) {
      wanted.KeyDescending = true;
      wanted.KeyDescendingFields[wanted.KeyFieldCount] = 1;
    }
    wanted.KeyFields[wanted.KeyFieldCount++] = field.FFieldNum;
  }
  wanted.KeyCaseInsensitive = FShape.OrderByCaseInsensitive;
  if (!FMergeQueries.empty() || Plan().OrderByContainsExpressions() || foreign) return;
  TDataCursor& cursor = *MasterSourceTable()->FDataCursor;
  const bool compareDescending = !(FShape.SubSelectType == stSubSelect && FShape.AutoOrderedResult);
  for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
    const TIndexDefinition& index = cursor.GetIndexDefinition(pos);
    if (index.KeyFieldCount == 0) continue;
    if (cursor.CompareIndexDefinitions(wanted, index, /*PartialFieldsMatch=*/true,
                                       compareDescending)) {
      FPlan.SetOrderByIndex(true, pos);
      return;
    }
  }
}

bool TDataQuery::SourceTablesInclude(const TSourceTable* Table) const {
  // A table not opened yet (an INSERT's target is prepared after its
  // SELECT) names its folder as written; none written is the statement's.
  auto folder = [&](const TSourceTable& t) {
    if (t.FDataDirectory != nullptr) return t.FDataDirectory->Directory;
    if (t.FDirectoryName.empty()) return DataDirectory()->Directory;
    return t.FDirectoryName;
  };
  for (const auto& table : JoinOrder().Tables())
    if (CompareNamesText(folder(*table), folder(*Table)) == 0 &&
        CompareNamesText(table->FTableName, Table->FTableName) == 0)
      return true;
  return false;
}

bool TDataQuery::CanProduceLiveResult() const {
  if (!FShape.WantLiveResult || !FDdlClauses.ResultTableName.empty()) return false;
  if (FShape.DistinctResult || FShape.JoinedResult || FShape.GroupedResult ||
      !FClauses.GroupByFields.empty() || FShape.HavingResult)
    return false;
  if (!FClauses.OrderByFields.empty() &&
      (!Plan().OrderByExistingIndex() || Plan().OrderByContainsExpressions()))
    return false;
  if (Plan().HasBlobExpressions() || FTopRows >= 0 || !FMergeQueries.empty() ||
      !FSubQueries.empty())
    return false;
  switch (FShape.SubSelectType) {
    case stSubSelect: {
      if (FShape.HasExpressions) return false;
      // A live result walks the base table while the statement runs; when an
      // enclosing INSERT, UPDATE or DELETE writes that table, the rows it has
      // already changed would be read, and the answer would hang on whether
      // the IN is served by a set read once or a filter rebuilt per row.
      for (const TDataQuery* outer = FParentQuery; outer != nullptr; outer = outer->FParentQuery)
        if (outer->FQueryType >= qtInsert && outer->FQueryType <= qtDelete &&
            !outer->Clauses().SourceTables.empty() &&
            SourceTablesInclude(outer->Clauses().SourceTables.front().get()))
          return false;
      return true;
    }
    case stInsertSelect: {
      const TDataQuery* insert = FParentQuery;
      if (insert == nullptr || insert->Clauses().SourceTables.empty()) return true;
      return !SourceTablesInclude(insert->Clauses().SourceTables.front().get());
    }
    default:
      return true;
  }
}

// ---- Preparation ----

// Conditions are verified allowing operands of unknown type: a "?" has its
// type only once it is bound, and each execution with parameters verifies
// again.
void TDataQuery::PrepareSelect() {
  if (FShape.IdentityOnly) {
    FPlan.SetRowProducer(TRowProducer::Identity);
    LocateResultTable(/*NameLater=*/true);
    DefineResultTable();
    return;
  }
  if (FShape.DistinctResult && !FClauses.GroupByFields.empty()) FShape.DistinctResult = false;
  OpenSourceTables();
  VerifySelectColumns();
  if (FClauses.GroupByFields.empty()) {
    if (FHavingExpressionTokens != nullptr)
      VerifierError(FHavingExpressionTokens->Line, FHavingExpressionTokens->Column,
                    "A GROUP BY clause must exist in order to use the HAVING clause");
    FPlan.SetSingleRowResult(IsSingleRowResult());
    if (Plan().SingleRowResult()) FShape.GroupedResult = true;
    FPlan.SetSimpleFunctionResult(Plan().SingleRowResult() && IsSimpleFunctionResult());
  } else {
    FShape.GroupedResult = true;
  }
  FPlan.SetRowProducer(FShape.GroupedResult && Plan().SingleRowResult()
                           ? TRowProducer::SingleGroupedRow
                       : FShape.GroupedResult  ? TRowProducer::Grouped
                       : FShape.DistinctResult ? TRowProducer::Distinct
                                               : TRowProducer::Plain);
  if (!FClauses.OrderByFields.empty()) VerifyOrderByColumns();
  FindOrderByIndex();

  if (CanProduceLiveResult()) {
    FPlan.SetLiveResult(true);
    InitializeSourceRecordBuffers();
    if (FWhereExpressionTokens != nullptr) {
      VerifyWhereExpression(true);
      ExtractJoinsFromWhere();
    }
    TDataCursor& master = *MasterSourceTable()->FDataCursor;
    if (FShape.SubSelectType == stNone && FShape.MergeType == mtNone) {
      master.SetResultSet(true);
      if (master.SourceTable() && master.DataTable() != nullptr) master.DataTable()->IncClientUseCount();
    }
    OpenExtraTables();
    MapLiveResultFields();
    FResultTable = &master;
    const bool inner = FShape.SubSelectType != stNone || FShape.MergeType != mtNone;
    // Each run positions the cursor: the record it stands on now is not
    // read or computed here, where a row the WHERE leaves out could fail.
    master.SetIndexPositionBeforeFirst(inner ? kPhysicalOrder : Plan().OrderByIndexPos());
    return;
  }

  FPlan.SetLiveResult(false);
  InitializeSourceRecordBuffers();
  LinkSourceTables();
  AddJoinExpressions();
  ConvertRightOuterJoins();
  if (FTopRows < 0)
    FPlan.SetOrderByIndex(false, Plan().OrderByIndexPos());
  else
    FindOrderByIndex();
  if (FWhereExpressionTokens != nullptr) {
    VerifyWhereExpression(true);
    ExtractJoinsFromWhere();
  }
  if (FHavingExpressionTokens != nullptr) {
    VerifyHavingExpression(true);
    ReplaceHavingAggregates();
  }
  SortSourceTables();
  RenumberJoinOrders();
  RemoveRedundantJoins();
  if (FShape.GroupedResult && !Plan().SingleRowResult())
    VerifyGroupByColumns();
  else if (FShape.DistinctResult)
    VerifyDistinctColumns();
  if (FScanExpressionTokens != nullptr) VerifyScanExpression(true);
  if (JoinOrder().Tables().size() > 1) {
    VerifyAllJoins(true);
    ReduceAllJoins();
    if (FWhereExpressionTokens != nullptr) {
      VerifyWhereExpression(true);
      ExtractJoinsFromWhere();
    }
    if (FScanExpressionTokens != nullptr) VerifyScanExpression(true);
  }
  LocateResultTable(/*NameLater=*/true);
  DefineResultTable();
  OpenExtraTables();
}

// ---- The live result's fields ----

void TDataQuery::MapLiveResultFields() {
  TSourceTable& master = *MasterSourceTable();
  TDataCursor& cursor = *master.FDataCursor;
  const std::string folder = Cut(master.FDataDirectory->Directory, kMaxOriginLength);
  const uint16_t stored = cursor.PhysicalFieldCount();
  // A stored column keeps its field number where it is listed first (the
  // filter optimizer finds indexes by it); computed columns and repeats
  // take numbers above the stored ones.
  uint16_t nextNumber = 0;
  for (uint16_t p = 1; p <= stored; ++p)
    nextNumber = std::max(nextNumber, cursor.GetPhysicalFieldDefinitionByPos(p)->FieldNum);
  std::vector<uint16_t>& positions = FPlan.LiveFieldPositionsToFill();
  positions.assign(stored + 1u, 0);
  std::vector<TFieldDefinition> fields;
  fields.reserve(FClauses.ResultFields.size() + stored);
  for (const auto& f : FClauses.ResultFields) {
    TFieldDefinition field;
    const bool plain = !f->FIsExpression && f->FCalculationType == rcNone;
    if (plain) {
      field = *cursor.GetPhysicalFieldDefinitionByPos(f->FFieldNum);
      field.FieldName = Cut(f->FResultName, kMaxFieldNameLength);
      field.FieldOrigin = Cut(cursor.TableName() + "." + f->FFieldName, kMaxOriginLength);
      field.OriginFieldNum = f->FFieldNum;
      field.FieldDatabaseOrigin = folder;
      if (f->FFieldNum <= stored && positions[f->FFieldNum] == 0)
        positions[f->FFieldNum] = static_cast<uint16_t>(fields.size() + 1);
      else if (f->FFieldNum < kRecordHashFieldNum)
        field.FieldNum = ++nextNumber;
    } else {
      field = TypedField(++nextNumber, f->FResultName, f->FResultDataType, f->FResultSubType,
                         f->FResultDataSize, f->FResultDataDecimals);
      field.DataSize = f->FResultDataType == dtString ? f->FResultDataSize : field.DataSize;
      field.ExpressionField = true;
      field.ExpressionTokens = f->FExpressionTokens;
    }
    fields.push_back(std::move(field));
  }
  // Stored columns outside the select list follow, hidden, so that WHERE
  // filters find every column in the cursor's own field list.
  for (uint16_t p = 1; p <= stored; ++p) {
    if (positions[p] != 0) continue;
    TFieldDefinition field = *cursor.GetPhysicalFieldDefinitionByPos(p);
    field.FieldName = "Sys__Column__" + std::to_string(p);
    field.Hidden = true;
    fields.push_back(std::move(field));
    positions[p] = static_cast<uint16_t>(fields.size());
  }
  cursor.SetFieldMapping(fields);
}

// ---- The canned result table ----

void TDataQuery::DefineResultTable() {
  std::vector<TFieldDefinition> fields;
  // Index 0 and at most one secondary index. The slots past them are left
  // out rather than given empty: the creation fills them up, and a result
  // looking for a spare of its shape compares only the slots it uses.
  std::vector<TIndexDefinition> indexes(2);
  uint8_t indexCount = 0;
  if (FShape.IdentityOnly) {
    fields.push_back(TypedField(1, "Identity", dtInteger, 0, 4, 0));
    indexes[0] = MakeAutoPrimaryIndexDefinition();
  } else {
    // 1. The columns, then the helpers; the limit before anything is made.
    DefineResultColumns(fields);

    // 2. Index 0, then "GroupBy" or "Distinct".
    indexCount = DefineResultIndexes(indexes);
  }
  indexes.resize(indexCount + 1u);

  // 3. The table.
  CreateResultTable(fields, indexes, indexCount);
}

void TDataQuery::DefineResultColumns(std::vector<TFieldDefinition>& fields) {
  TDataCursor& result = *FResultTable;
  size_t helpers = 0;
  for (const auto& f : FClauses.ResultFields) {
    if (f->FCalculationType == rcAvg) helpers += AverageNeedsWideSum(*f) ? 2 : 1;
    if (f->FCalculationType == rcStdDev) helpers += 2;
  }
  const bool intersect = std::any_of(FMergeQueries.begin(), FMergeQueries.end(), [](const auto& p) {
    return p->Shape().MergeType == mtIntersect || p->Shape().MergeType == mtIntersectAll;
  });
  if (FClauses.ResultFields.size() + helpers + (intersect ? 1 : 0) > kMaxResultTableFields) {
    NamePrivateResult();
    TErrorContext context;
    context.TableName = result.ProperTableName();
    RaiseEngineError(KORMEL_FLDLIMIT, context);
  }
  int32_t blobBlockSize = std::max(HeaderSettings().BlobBlockSize, kResultBlobBlockSize);
  // Made in place once: a definition is large, and growing the list moved
  // every one made before.
  fields.reserve(FClauses.ResultFields.size() + helpers + (intersect ? 1 : 0));
  // Columns of one table share its folder's origin: cut once per table.
  const TSourceTable* originTable = nullptr;
  std::string folderOrigin;
  for (const auto& f : FClauses.ResultFields) {
    TFieldDefinition field;
    TSourceTable* table = f->FSourceTable;
    const bool plain = !f->FIsExpression && f->FCalculationType == rcNone &&
                       table != nullptr && f->FFieldNum != 0 && f->FFieldNum < kRecordHashFieldNum;
    if (plain) {
      field = *table->FDataCursor->GetFieldDefinitionByPos(f->FFieldNum);
    } else {
      field = TypedField(0, "", f->FResultDataType, f->FResultSubType, f->FResultDataSize,
                         f->FResultDataDecimals);
    }
    field.FieldNum = f->FResultNum;
    field.FieldName = Cut(f->FResultName, kMaxFieldNameLength);
    field.ExpressionField = false;
    field.ExpressionTokens = nullptr;
    field.CharCase = 0;
    field.Required = false;
    field.Compression = 0;
    field.Default.clear();
    field.Minimum.clear();
    field.Maximum.clear();
    field.Hidden = f->FIsHidden;
    field.FieldOrigin.clear();
    field.FieldDatabaseOrigin.clear();
    field.OriginFieldNum = 0;
    if (!f->FIsExpression && table != nullptr) {
      field.FieldOrigin =
          Cut(table->FDataCursor->TableName() + "." + f->FFieldName, kMaxOriginLength);
      if (table != originTable) {
        originTable = table;
        folderOrigin = Cut(table->FDataDirectory->Directory, kMaxOriginLength);
      }
      field.FieldDatabaseOrigin = folderOrigin;
    }
    if (table != nullptr && table->FDataCursor != nullptr)
      blobBlockSize = std::max(blobBlockSize, table->FDataCursor->BlobBlockSize());
    fields.push_back(std::move(field));
  }
  for (auto& f : FClauses.ResultFields) {
    auto next = [&] { return static_cast<uint16_t>(fields.size() + 1); };
    if (f->FCalculationType == rcAvg) {
      f->FCountNum = next();
      fields.push_back(HelperField(f->FCountNum, "Sys__Avg__Count", dtInteger));
      f->FSumNum = 0;
      if (AverageNeedsWideSum(*f)) {
        f->FSumNum = next();
        fields.push_back(HelperField(f->FSumNum, "Sys__Avg__Sum", dtLargeInt));
      }
    } else if (f->FCalculationType == rcStdDev) {
      f->FCountNum = next();
      fields.push_back(HelperField(f->FCountNum, "Sys__StdDev__Count", dtInteger));
      f->FSumNum = next();
      fields.push_back(HelperField(f->FSumNum, "Sys__StdDev__Sum", dtFloat));
    }
  }
  if (intersect)
    fields.push_back(HelperField(static_cast<uint16_t>(fields.size() + 1),
                                 "Sys__Intersect__Mark", dtBoolean));
  FPlan.SetResultBlobBlockSize(blobBlockSize);

}

uint8_t TDataQuery::DefineResultIndexes(std::vector<TIndexDefinition>& indexes) {
  TDataCursor& result = *FResultTable;
  uint8_t indexCount = 0;
  TIndexDefinition& primary = indexes[0];
  primary.KeyUnique = true;
  primary.KeyCompressionType = kcBoth;
  const bool grouped = FShape.GroupedResult && !Plan().SingleRowResult();
  TIndexDefinition grouping;
  if (grouped) {
    if (FClauses.GroupByFields.size() > kMaxIndexFields ||
        (FClauses.OrderByFields.empty() && FClauses.GroupByFields.size() > kMaxIndexFields - 1)) {
      NamePrivateResult();
      IndexLimitError(result);
    }
    grouping.IndexName = "GroupBy";
    grouping.KeyCompressionType = kcBoth;
    for (const auto& item : FClauses.GroupByFields)
      grouping.KeyFields[grouping.KeyFieldCount++] = item->FFieldNum;
  }
  if (!FClauses.OrderByFields.empty()) {
    if (FClauses.OrderByFields.size() > kMaxIndexFields - 1) {
      NamePrivateResult();
      IndexLimitError(result);
    }
    bool allDescending = true;
    for (const auto& item : FClauses.OrderByFields) {
      primary.KeyDescendingFields[primary.KeyFieldCount] = item->FDescending ? 1 : 0;
      allDescending = allDescending && item->FDescending;
      primary.KeyFields[primary.KeyFieldCount++] = item->FFieldNum;
    }
    primary.KeyDescending = allDescending;
    primary.KeyCaseInsensitive = FShape.OrderByCaseInsensitive;
  } else if (grouped) {
    for (uint8_t n = 0; n < grouping.KeyFieldCount; ++n)
      primary.KeyFields[primary.KeyFieldCount++] = grouping.KeyFields[n];
  } else if (TSourceTable* master = MasterSourceTable()) {
    const TIndexDefinition& key = master->FDataCursor->GetIndexDefinition(0);
    for (uint8_t k = 0; k < key.KeyFieldCount && primary.KeyFieldCount < kMaxIndexFields - 1;
         ++k) {
      for (const auto& f : FClauses.ResultFields) {
        if (f->FSourceTable != master || f->FIsExpression || f->FCalculationType != rcNone ||
            f->FResultDataType == dtBlob || f->FFieldNum != key.KeyFields[k] ||
            primary.KeyFieldCount >= kMaxIndexFields - 1)
          continue;
        primary.KeyDescendingFields[primary.KeyFieldCount] = key.KeyDescendingFields[k];
        primary.KeyFields[primary.KeyFieldCount++] = f->FResultNum;
      }
    }
  }
  primary.KeyFields[primary.KeyFieldCount++] = kRecordIDFieldNum;
  if (grouped) {
    indexes[++indexCount] = grouping;
  } else if (FShape.DistinctResult) {
    TIndexDefinition& distinct = indexes[++indexCount];
    distinct.IndexName = "Distinct";
    distinct.KeyCompressionType = kcLeading;
    distinct.KeyFields[distinct.KeyFieldCount++] = kRecordHashFieldNum;
  }
  return indexCount;
}

void TDataQuery::CreateResultTable(std::vector<TFieldDefinition>& fields,
                                   std::vector<TIndexDefinition>& indexes,
                                   uint8_t indexCount) {
  TDataCursor& result = *FResultTable;
  result.SetExclusive(true);
  result.SetResultSet(true);
  result.SetTemporary(FDdlClauses.ResultTableName.empty());
  result.SetSuppressTriggers(true);
  TDataSession& session = *DataSession();
  TTableSettings settings = HeaderSettings();
  const bool addPassword = settings.Encrypted && !session.CheckForPassword(settings.Password);
  if (addPassword) session.AddPassword(settings.Password);
  TScopeGuard removePassword([&] {
    if (addPassword) session.DeletePassword(settings.Password);
  });
  const auto name = [&] { NamePrivateResult(); };
  RunNamedOnError(result, name, [&] {
    settings.IndexPageSize = result.GetMaxPageSize(fields, indexes, indexCount);
  });
  settings.LastAutoIncID = -1;
  settings.FieldDefinitions = std::move(fields);
  settings.IndexDefinitions = std::move(indexes);
  settings.SecondaryIndexCount = indexCount;
  if (!FDdlClauses.ResultTableName.empty()) {
    CreateTable(result, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/true);
    return;
  }
  // A private result may take the emptied table of an earlier result of
  // the same shape, and with it that table's name; only a table made new
  // needs a name made up.
  CreatePrivateResult(result, settings, name);
  result.SetErrorTableName("query (" + result.TableName() + ")");
}

bool TDataQuery::AverageNeedsWideSum(const TResultField& Field) {
  return Field.FResultDataType == dtInteger || Field.FResultDataType == dtDate ||
         Field.FResultDataType == dtTime;
}

// ---- At each execution ----

void TDataQuery::DescribeTablesInvolved() {
  const bool plan = GeneratePlan();
  if (plan) {
    AddPlanLine("Tables Involved");
    AddPlanLine("---------------");
    AddPlanLine("");
  }
  for (auto& table : JoinOrder().Tables()) {
    TDataCursor& cursor = *table->FDataCursor;
    cursor.Refresh();
    if (plan)
      AddPlanLine(cursor.TableName() + " (" + table->FAliasName + ") table opened " +
                  (table->FExclusive ? "exclusive" : "shared") + ", has " +
                  std::to_string(cursor.TotalRecordCount()) + " rows");
  }
  if (plan) AddPlanLine("");
}

void TDataQuery::RefreshExtraTables() {
  for (auto& table : FExtraTables) {
    if (table->FDataCursor == nullptr)
      ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->FDataCursor->Refresh();
  }
}

}  // namespace kormel
