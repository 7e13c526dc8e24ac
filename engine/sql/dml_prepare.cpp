// Preparation of INSERT, UPDATE and DELETE: the target and joined tables
// opened, the joins and WHERE prepared as for a canned SELECT, and the
// target columns and their values verified.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

// ---- Source tables ----

TSourceTable* TDataQuery::TargetSourceTable() const {
  // Join ordering may move the target from the front; it stays the first
  // table written.
  for (const auto& table : Clauses().SourceTables)
    if (table->FOutputOrder == 1) return table.get();
  return MasterSourceTable();
}

// ---- Statements ----

void TDataQuery::PrepareInsert() {
  OpenSourceTables();
  InitializeSourceRecordBuffers();
  if (!FSubQueries.empty()) BuildInsertSelectValues();
  VerifyUpdateFields(/*AllowAllColumns=*/true);
  VerifyUpdateValues(/*AllowUnknownTypes=*/true);
  OpenExtraTables();
}

void TDataQuery::PrepareDataChangeJoins() {
  LinkSourceTables();
  AddJoinExpressions();
  ConvertRightOuterJoins();
  // Extraction reads the tables the WHERE's columns are bound to.
  VerifyWhereExpression(/*AllowUnknownTypes=*/true);
  ExtractJoinsFromWhere();
  SortSourceTables();
  RenumberJoinOrders();
  RemoveRedundantJoins();
}

void TDataQuery::VerifyDataChangeConditions() {
  VerifyWhereExpression(/*AllowUnknownTypes=*/true);
  VerifyScanExpression(/*AllowUnknownTypes=*/true);
  if (!FShape.JoinedResult) return;
  VerifyAllJoins(/*AllowUnknownTypes=*/true);
  ReduceAllJoins();
  VerifyWhereExpression(/*AllowUnknownTypes=*/true);
  ExtractJoinsFromWhere();
  VerifyScanExpression(/*AllowUnknownTypes=*/true);
}

void TDataQuery::PrepareUpdate() {
  OpenSourceTables();
  InitializeSourceRecordBuffers();
  PrepareDataChangeJoins();
  VerifyUpdateFields(/*AllowAllColumns=*/false);
  VerifyUpdateValues(/*AllowUnknownTypes=*/true);
  VerifyDataChangeConditions();
  OpenExtraTables();
}

void TDataQuery::PrepareDelete() {
  OpenSourceTables();
  InitializeSourceRecordBuffers();
  PrepareDataChangeJoins();
  VerifyDataChangeConditions();
  OpenExtraTables();
}

// ---- Target columns ----

namespace {

const char kOnlyTargetColumns[] = "Only columns from the table being updated can be assigned a value";

// The column node of a target column: the stored field's name, number and
// type, bound to the target.
void BindTargetColumn(TExpToken& node, const TFieldDefinition& field, TSourceTable& target,
                      uint16_t fieldNum) {
  node.TokenType = etFIELD;
  node.FieldName = field.FieldName;
  node.SourceAlias = target.FAliasName;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.SetDataSize(field.DataSize);
  node.DataDecimals = field.DataDecimals;
  node.FieldNumber = fieldNum;
  node.DataSource = &target;
}

void CopyFieldType(TUpdateField& column, const TFieldDefinition& field, TSourceTable& target,
                   uint16_t fieldNum) {
  column.FSourceTable = &target;
  column.FFieldName = field.FieldName;
  column.FFieldNum = fieldNum;
  column.FAliasName = target.FAliasName;
  column.FDataType = field.DataType;
  column.FSubType = field.SubType;
  column.FDataSize = field.DataSize;
  column.FDataDecimals = field.DataDecimals;
}

}  // namespace

void TDataQuery::ExpandTableUpdateFields(TSourceTable* Table, int32_t Line, int32_t Column) {
  TDataCursor& cursor = *Table->FDataCursor;
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& field = *cursor.GetFieldDefinitionByPos(n);
    if (field.Hidden) continue;
    auto column = std::make_unique<TUpdateField>(this);
    CopyFieldType(*column, field, *Table, n);
    column->FExpressionLiteral = field.FieldName;
    column->FExpressionTokens = new TExpToken;
    BindTargetColumn(*column->FExpressionTokens, field, *Table, n);
    column->FExpressionTokens->TokenLiteral = field.FieldName;
    column->FExpressionTokens->Line = Line;
    column->FExpressionTokens->Column = Column;
    FUpdateClauses.Fields.push_back(std::move(column));
  }
}

void TDataQuery::VerifyUpdateFields(bool AllowAllColumns) {
  TExpressionVerifier& verifier = *FQueryStatement->ExpressionVerifier();
  TSourceTable* target = TargetSourceTable();
  // The parser's "*" of an INSERT without a column list has no node: it
  // stands where the target is named.
  auto expectedColumn = [&](const TUpdateField& column) {
    if (column.FExpressionTokens != nullptr)
      verifier.ExpectedTokenTypesError(column.FExpressionTokens, ExpTokenTypeBit(etFIELD));
    TExpToken star;
    star.TokenLiteral = column.FExpressionLiteral;
    star.Line = target->FLine;
    star.Column = target->FColumn;
    verifier.ExpectedTokenTypesError(&star, ExpTokenTypeBit(etFIELD));
  };
  auto position = [&](const TUpdateField& column, int32_t& line, int32_t& col) {
    line = column.FExpressionTokens != nullptr ? column.FExpressionTokens->Line : target->FLine;
    col = column.FExpressionTokens != nullptr ? column.FExpressionTokens->Column : target->FColumn;
  };
  for (size_t i = 0; i < FUpdateClauses.Fields.size();) {
    TUpdateField& column = *FUpdateClauses.Fields[i];
    int32_t line = 0;
    int32_t col = 0;
    position(column, line, col);
    if (column.FFieldName == "*") {
      if (!AllowAllColumns) expectedColumn(column);
      if (!column.FAliasName.empty() && CompareNamesText(column.FAliasName, target->FAliasName) != 0)
        VerifierError(line, col, kOnlyTargetColumns);
      FUpdateClauses.Fields.erase(FUpdateClauses.Fields.begin() + static_cast<ptrdiff_t>(i));
      ExpandTableUpdateFields(target, line, col);
      continue;
    }
    uint16_t number = 0;
    TSourceTable* table = FindSourceTable(column.FAliasName, column.FFieldName, false, number);
    // The pseudo fields RecordID and RecordHash take no value.
    if (table == nullptr || number >= kRecordHashFieldNum) expectedColumn(column);
    if (table != target) VerifierError(line, col, kOnlyTargetColumns);
    const TFieldDefinition& field = *target->FDataCursor->GetFieldDefinitionByPos(number);
    CopyFieldType(column, field, *target, number);
    BindTargetColumn(*column.FExpressionTokens, field, *target, number);
    ++i;
  }
  if (FUpdateClauses.Fields.size() != FUpdateClauses.Values.size()) {
    int32_t line = target->FLine;
    int32_t col = target->FColumn;
    if (!FUpdateClauses.Fields.empty()) {
      const size_t at = FUpdateClauses.Fields.size() > FUpdateClauses.Values.size()
                            ? FUpdateClauses.Values.size()
                            : FUpdateClauses.Fields.size() - 1;
      position(*FUpdateClauses.Fields[at], line, col);
    }
    VerifierError(line, col, "The number of columns must match match the number of values");
  }
  FPlan.SetHasBlobFields(
      std::any_of(FUpdateClauses.Fields.begin(), FUpdateClauses.Fields.end(),
                  [](const auto& column) { return column->FDataType == dtBlob; }));
}

// ---- Values ----

void TDataQuery::BuildInsertSelectValues() {
  const TDataQuery& select = *FSubQueries.front();
  for (const auto& f : select.Clauses().ResultFields) {
    const TResultField& column = *f;
    if (column.FIsHidden) continue;
    auto value = std::make_unique<TUpdateValue>(this);
    value->FExpressionLiteral = column.FExpressionLiteral;
    auto* node = new TExpToken;
    value->FExpressionTokens = node;
    node->TokenType = etFIELD;
    node->TokenLiteral = column.FExpressionLiteral;
    node->FieldName = column.FResultName;
    node->FieldNumber = column.FResultNum;
    node->DataType = column.FResultDataType;
    node->SubType = column.FResultSubType;
    node->SetDataSize(column.FResultDataSize);
    node->DataDecimals = column.FResultDataDecimals;
    if (column.FExpressionTokens != nullptr) {
      node->Line = column.FExpressionTokens->Line;
      node->Column = column.FExpressionTokens->Column;
    }
    FUpdateClauses.Values.push_back(std::move(value));
  }
}

void TDataQuery::VerifyUpdateValues(bool AllowUnknownTypes) {
  // The values an INSERT ... SELECT builds are typed by its SELECT: they
  // are only checked against their columns.
  const bool insertSelect = FQueryType == qtInsert && !FSubQueries.empty();
  TExpressionVerifier& verifier = *FQueryStatement->ExpressionVerifier();
  const size_t count = std::min(FUpdateClauses.Fields.size(), FUpdateClauses.Values.size());
  for (size_t n = 0; n < count; ++n) {
    TExpToken* column = FUpdateClauses.Fields[n]->FExpressionTokens;
    TExpToken* value = FUpdateClauses.Values[n]->FExpressionTokens;
    // An INSERT's values read no column: one named there is left untyped
    // and refused when evaluated.
    if (FQueryType == qtInsert)
      verifier.SetFieldCallback(0, nullptr, this);
    else
      verifier.SetFieldCallback(reinterpret_cast<intptr_t>(this), &ResolveConditionColumn, this);
    value->UpperExpToken = nullptr;
    TUpdateValue& entry = *FUpdateClauses.Values[n];
    const bool lone = !insertSelect && value->TokenType == etCONST;
    // The checks of a lone constant against its column read its type and
    // size and nothing else (its column's type is fixed at preparation).
    if (lone && entry.PassedWithType(value->DataType, value->SubType, value->DataSize())) continue;
    entry.FTypeVerified = false;
    // A text for a date or time column is read (and converted) by the checks.
    const bool readsText = value->DataType == dtString &&
                           (column->DataType == dtDate || column->DataType == dtTime ||
                            column->DataType == dtTimestamp);
    if (!insertSelect)
      verifier.VerifyExpression(value, /*transformBooleans=*/false, AllowUnknownTypes);
    verifier.VerifyDateTimeLiteral(column, value);
    verifier.CheckArgumentTypes(column, value, AllowUnknownTypes);
    if (lone && !readsText) {
      entry.FTypeVerified = true;
      entry.FVerifiedDataType = value->DataType;
      entry.FVerifiedSubType = value->SubType;
      entry.FVerifiedDataSize = value->DataSize();
    }
  }
}

void TDataQuery::SetTargetChangeDetection(bool Suppress) {
  const TSourceTable* target = TargetSourceTable();
  for (auto& table : JoinOrder().Tables()) {
    if (table->FDataCursor == nullptr || table->FDataDirectory != target->FDataDirectory ||
        CompareNamesText(table->FTableName, target->FTableName) != 0)
      continue;
    table->FDataCursor->SetNoCursorChangeDetection(Suppress);
  }
}

}  // namespace kormel
