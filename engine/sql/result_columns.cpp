// Result columns: the select list expanded, typed, bound to the source
// tables and named; ORDER BY, GROUP BY and DISTINCT resolved to result
// columns; and the lookups the preparation shares (source tables by column
// or correlation name, result columns by name or expression, join trees).
#include <algorithm>

#include "engine/core/data_format.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/same_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

// The limit covers the whole select list, hidden columns included, and applies separately to ORDER
// BY, GROUP BY and DISTINCT. Used as an index it gives the first column too many: element 1024 is
// column 1025.
constexpr size_t kMaxResultColumns = 1024;
constexpr uint16_t kMaxResultSize = 513;  // a String of 512 characters and its NUL
// Counted in bytes with any suffix included; a longer name loses characters at its front, not its
// end.
constexpr size_t kMaxResultNameLength = 60;

bool SameName(const std::string& a, const std::string& b) { return SameNamesText(a, b); }

std::string LastCharacters(const std::string& text, size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

// Put before the field name when an aggregate has no written name: SUM(Qty) becomes "Sum Of Qty".
// For rcNone the prefix is empty, so a plain column keeps its field name.
const char* CalculationPrefix(TResultCalculation calculation) {
  switch (calculation) {
    case rcSum:
      return "Sum Of ";
    case rcRunSum:
      return "Running Sum Of ";
    case rcMin:
      return "Min Of ";
    case rcMax:
      return "Max Of ";
    case rcAvg:
      return "Average Of ";
    case rcStdDev:
    case rcStdDevSum:
      return "StdDev Of ";
    case rcCount:
      return "Count Of ";
    case rcList:
      return "List Of ";
    default:
      return "";
  }
}

// Used when there is neither a written name nor a field name, as in SUM(ID + 1). These texts
// become result column names that ORDER BY can match, so changing one, even the lower-case "of"
// for LIST, changes results.
const char* ExpressionName(TResultCalculation calculation) {
  switch (calculation) {
    case rcSum:
      return "Sum Of Expr";
    case rcRunSum:
      return "Running Sum Of Expr";
    case rcMin:
      return "Min Of Expr";
    case rcMax:
      return "Max Of Expr";
    case rcAvg:
      return "Average Of Expr";
    case rcStdDev:
    case rcStdDevSum:
      return "StdDev Of Expr";
    case rcCount:
      return "Count Of Expr";
    case rcList:
      return "List of Expr";
    default:
      return "Expression";
  }
}

// True for SUM(Qty), which has a calculation type of its own, and for SUM(Qty) / COUNT(ID), an
// expression that reads its aggregates from hidden columns.
bool IsAggregateColumn(const TResultField& field) {
  return field.FCalculationType != rcNone || field.FIsAggregateExpression;
}

// Hidden aggregate columns are appended behind the written ones, so callers also use this count as
// a bound on positions in the list.
size_t VisibleCount(const TDataQuery& query) {
  return static_cast<size_t>(
      std::count_if(query.Clauses().ResultFields.begin(), query.Clauses().ResultFields.end(),
                    [](const auto& f) { return !f->FIsHidden; }));
}

// Fills a column node from its table's field definition.
void BindColumn(TExpToken* node, TSourceTable* table, uint16_t fieldNum) {
  TDataCursor& cursor = *table->FDataCursor;
  const TFieldDefinition& field = fieldNum >= kRecordHashFieldNum
                                      ? *cursor.GetPhysicalFieldDefinitionByPos(fieldNum)
                                      : *cursor.GetFieldDefinition(fieldNum);
  node->DataSource = table;
  node->SourceAlias = table->FAliasName;
  node->FieldNumber = fieldNum;
  node->DataType = field.DataType;
  node->SubType = field.SubType;
  node->SetDataSize(field.DataSize);
  node->DataDecimals = field.DataDecimals;
}

}  // namespace

// ---- Names ----

void TDataQuery::AppendNameSuffix(const std::string& Base, const std::string& Suffix,
                                  std::string& Value) {
  // The front of the base gives way to the suffix: 60 characters plus "_1" keep the last 58, which
  // makes 60 again. The subtraction needs a suffix no longer than the limit; BuildResultName's are
  // at most 11 characters.
  std::string base = Base;
  if (base.size() + Suffix.size() > kMaxResultNameLength)
    base = LastCharacters(base, kMaxResultNameLength - Suffix.size());
  Value = base + Suffix;
}

std::string TDataQuery::BuildResultName(const std::string& FieldName,
                                        const std::string& ResultName,
                                        const TResultField* ResultField,
                                        TResultCalculation Calculation) {
  // A written name wins over a generated one. Cutting it before the search for clashes means that
  // two long names differing only in their front are seen as equal and get different suffixes.
  std::string base = LastCharacters(ResultName, kMaxResultNameLength);
  if (ResultName.empty())
    base = FieldName.empty() ? ExpressionName(Calculation)
                             : CalculationPrefix(Calculation) + FieldName;
  // Only columns before this one count as clashes, so the first of two equal names stays as it is.
  // They must have their names already, hence callers work from left to right. A column not in the
  // list is checked against the whole list.
  size_t self = FClauses.ResultFields.size();
  for (size_t n = 0; n < FClauses.ResultFields.size(); ++n)
    if (FClauses.ResultFields[n].get() == ResultField) self = n;
  std::string name = base;
  // Each try starts again from the base, giving ID_1 and then ID_2, not ID_1_2. RecordID and
  // RecordHash are reserved even when nothing else uses them: ID AS RecordID comes out as
  // RecordID_1.
  for (int32_t k = 1;; ++k) {
    bool clash = SameName(name, "RecordID") || SameName(name, "RecordHash");
    for (size_t n = 0; n < self && !clash; ++n)
      clash = SameName(FClauses.ResultFields[n]->FResultName, name);
    if (!clash) return name;
    AppendNameSuffix(base, "_" + std::to_string(k), name);
  }
}

// ---- The select list ----

void TDataQuery::ExpandTableColumns(TSourceTable* Table, int32_t& Position, int32_t Line,
                                    int32_t Column) {
  // Inserts the table's columns from Position on and leaves Position behind the last one, so the
  // caller can go on with the next table or select item without visiting the new columns.
  TDataCursor& cursor = *Table->FDataCursor;
  for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& definition = *cursor.GetFieldDefinitionByPos(n);
    // Skipped fields still count in n, so FFieldNum stays the field's position in the table while
    // FResultNum follows the position in the result.
    if (definition.Hidden) continue;
    auto field = std::make_unique<TResultField>(this);
    // The reference stays good after the move below, as only the pointer changes hands. The column
    // has to be in the list before BuildResultName runs, which looks it up there to know which
    // names come before it.
    TResultField& f = *field;
    FClauses.ResultFields.insert(FClauses.ResultFields.begin() + Position, std::move(field));
    f.FSourceTable = Table;
    f.FAliasName = Table->FAliasName;
    f.FFieldName = definition.FieldName;
    f.FExpressionLiteral = definition.FieldName;
    f.FFieldNum = n;
    f.FResultNum = static_cast<uint16_t>(Position + 1);
    f.FDataType = definition.DataType;
    f.FSubType = definition.SubType;
    f.FDataSize = definition.DataSize;
    f.FDataDecimals = definition.DataDecimals;
    f.FResultName = BuildResultName(definition.FieldName, definition.FieldName, &f, rcNone);
    // An expanded column gets the same kind of expression tree as a written one, so typing,
    // comparison by expression and error messages need no special case for it.
    auto* node = new TExpToken;
    node->TokenType = etFIELD;
    node->TokenLiteral = definition.FieldName;
    node->FieldName = definition.FieldName;
    node->SourceAlias = Table->FAliasName;
    node->DataType = definition.DataType;
    node->SubType = definition.SubType;
    node->SetDataSize(definition.DataSize);
    node->DataDecimals = definition.DataDecimals;
    node->FieldNumber = n;
    node->DataSource = Table;
    // The position of the star itself: an error about an expanded column points at the "*" it came
    // from.
    node->Line = Line;
    node->Column = Column;
    f.FExpressionTokens = node;
    ++Position;
  }
}

// Turns aggregate calls inside an expression into reads of the hidden columns that work them out.
// With hidden columns 2 and 3, SUM(Qty) / COUNT(ID) becomes field 2 / field 3. It must follow
// typing, which still needs the arguments, and BindSelectColumns, which sets the FResultNum read
// here.
void TDataQuery::ReplaceAggregateReferences(TExpToken* Token) {
  std::vector<TExpToken*> work{Token};
  while (!work.empty()) {
    TExpToken* node = work.back();
    work.pop_back();
    if (node == nullptr) continue;
    if (node->TokenType == etFUNC && IsAggregateOperator(node->TokenOperator)) {
      // For an aggregate call DataSource holds its hidden result column, not a source table. The
      // node is changed in place, so its parent's link stays valid, and the walk does not go down
      // into the arguments just freed.
      const auto* hidden = dynamic_cast<const TResultField*>(node->DataSource);
      for (std::unique_ptr<TExpToken>& argument : node->ArgumentExpTokens) argument.reset();
      node->ArgumentExpTokens.clear();
      node->TokenType = etFIELD;
      node->TokenOperator = eoNOTDEFINED;
      if (hidden != nullptr) node->FieldNumber = hidden->FResultNum;
      continue;
    }
    work.push_back(node->LeftExpToken.get());
    work.push_back(node->RightExpToken.get());
    for (TExpToken* argument : node->Arguments()) work.push_back(argument);
  }
}

// The order of the steps matters: stars must be expanded before columns are counted, typed and
// numbered, and numbers must be final before aggregate expressions are pointed at them. Code
// behind an error call relies on that call not returning.
void TDataQuery::VerifySelectColumns() {
  TExpressionVerifier& verifier = *FQueryStatement->ExpressionVerifier();
  // 1. Hidden aggregate columns go last; the list owns them from here on.
  for (TResultField* hidden : FClauses.HiddenResultFields)
    FClauses.ResultFields.emplace_back(hidden);
  // The result list now owns these objects through unique_ptr. Pointers left here would be adopted
  // a second time by another run and deleted twice.
  FClauses.HiddenResultFields.clear();

  // 2. "*" and "alias.*" expand where they stand.
  ExpandSelectStars(verifier);

  // 3. The column limit.
  if (FClauses.ResultFields.size() > kMaxResultColumns) {
    const TExpToken* at = FClauses.ResultFields[kMaxResultColumns]->FExpressionTokens;
    VerifierError(at->Line, at->Column,
                  "Maximum number of columns (" + std::to_string(kMaxResultColumns) +
                      ") exceeded");
  }

  // 4. Types.
  VerifySelectColumnTypes(verifier);

  // 5. Naming and binding.
  const bool aggregateExpressions = BindSelectColumns(verifier);

  // 6. Aggregate expressions read their hidden columns.
  if (aggregateExpressions)
    for (auto& f : FClauses.ResultFields)
      if (f->FIsAggregateExpression) ReplaceAggregateReferences(f->FExpressionTokens);

  // 7. Aggregates beside plain columns need a GROUP BY.
  if (Plan().ContainsCalcFields() && Plan().ContainsNonCalcFields() &&
      FClauses.GroupByFields.empty()) {
    // The message points at the first aggregate in the list. Hidden columns stand last, so for
    // SUM(Qty) / COUNT(ID) that is the written expression.
    for (auto& f : FClauses.ResultFields)
      if (IsAggregateColumn(*f))
        VerifierError(f->FExpressionTokens->Line, f->FExpressionTokens->Column,
                      "Invalid use of aggregate function(s), the necessary GROUP BY clause is "
                      "missing");
  }

  // 8. An IN sub-select yields one column.
  if (FShape.SubSelectType == stSubSelect && VisibleCount(*this) > 1) {
    // Element 1 is the second column, the first one too many for IN.
    const TExpToken* at = FClauses.ResultFields[1]->FExpressionTokens;
    VerifierError(at->Line, at->Column,
                  "The number of columns in an IN sub-query cannot be more than 1");
  }

  // 9. Merge partners line up column by column.
  CheckMergePartnerColumns(verifier);
}

void TDataQuery::ExpandSelectStars(TExpressionVerifier& verifier) {
  // The index has no step in the loop header: a column that is no star moves it by one, and an
  // expansion moves it past the columns inserted. For B.*, A.* with two columns each, it goes from
  // 0 to 2, where A.* now stands, and then to 4.
  for (int32_t i = 0; i < static_cast<int32_t>(FClauses.ResultFields.size());) {
    TResultField& field = *FClauses.ResultFields[static_cast<size_t>(i)];
    // COUNT(*) carries the field name "*" too; its calculation type keeps it from being expanded.
    if (field.FFieldName != "*" || field.FCalculationType != rcNone) {
      ++i;
      continue;
    }
    if (!field.FAutoResultName) {
      const TExpToken* at = field.FResultExpressionTokens;
      VerifierError(at->Line, at->Column,
                    "Invalid use of column correlation name " + field.FResultName);
    }
    // Copied now because the erase below destroys the column and leaves the reference to it
    // dangling.
    const int32_t line = field.FExpressionTokens->Line;
    const int32_t column = field.FExpressionTokens->Column;
    std::vector<TSourceTable*> tables;
    if (!field.FAliasName.empty()) {
      uint16_t number = 0;
      TSourceTable* table = FindSourceTable(field.FAliasName, "*", false, number);
      if (table == nullptr)
        verifier.ExpectedTokenTypesError(field.FExpressionTokens, ExpTokenTypeBit(etFIELD));
      tables.push_back(table);
    } else {
      for (auto& t : JoinOrder().Tables()) tables.push_back(t);
      // A bare star lists tables by SourceTableOutputOrderLess, which need not be the join order.
      // The stable sort leaves tables that compare equal in join order.
      std::stable_sort(tables.begin(), tables.end(), SourceTableOutputOrderLess);
    }
    FClauses.ResultFields.erase(FClauses.ResultFields.begin() + i);
    for (TSourceTable* table : tables) ExpandTableColumns(table, i, line, column);
  }

}

void TDataQuery::VerifySelectColumnTypes(TExpressionVerifier& verifier) {
  // While a tree is verified, its field tokens are resolved by ResolveSelectColumn, which gets
  // this query back from the integer.
  verifier.SetFieldCallback(reinterpret_cast<intptr_t>(this), &ResolveSelectColumn, this);
  for (auto& f : FClauses.ResultFields) {
    TResultField& field = *f;
    TExpToken* tree = field.FExpressionTokens;
    if (tree == nullptr) continue;
    tree->UpperExpToken = nullptr;
    verifier.VerifyExpression(tree, /*transformBooleans=*/false, /*allowUnknownTypes=*/true);
    // Two sets of types are kept. FDataType and its companions describe what goes into an
    // aggregate, FResultDataType and its companions what comes out: for COUNT(Name) the first is
    // Name's type, the second the count's. Without an aggregate of its own the column has the
    // tree's type in both.
    const TExpToken* input = tree;
    if (field.FCalculationType != rcNone && !field.FIsAggregateExpression &&
        tree->GetArgument(0) != nullptr)
      input = tree->GetArgument(0);
    field.FDataType = input->DataType;
    field.FSubType = input->SubType;
    // The cap is applied in 32 bits, before the narrowing, so a size above 65535 cannot wrap
    // around to a small one.
    field.FDataSize = static_cast<uint16_t>(std::min<int32_t>(input->DataSize(), kMaxResultSize));
    field.FDataDecimals = input->DataDecimals;
    field.FResultDataType = tree->DataType;
    field.FResultSubType = tree->SubType;
    field.FResultDataSize =
        static_cast<uint16_t>(std::min<int32_t>(tree->DataSize(), kMaxResultSize));
    field.FResultDataDecimals = tree->DataDecimals;
    if (field.FDataType == dtBlob || field.FResultDataType == dtBlob) {
      FPlan.SetHasBlobFields(true);
      if (field.FIsExpression) FPlan.SetHasBlobExpressions();
    } else if (field.FResultDataType == dtString) {
      // Size 1 has room for the NUL alone and is taken as no known length, so the column gets the
      // largest String size.
      if (field.FDataSize == 1) field.FDataSize = kMaxResultSize;
      if (field.FResultDataSize == 1) field.FResultDataSize = kMaxResultSize;
    } else if (field.FResultDataType == dtBytes || field.FResultDataType == dtVarBytes) {
      // The cap of 513 is one above this limit, so oversized values are still caught: 2000 was cut
      // to 513, which exceeds 512.
      if (field.FResultDataSize > 512)
        VerifierError(tree->Line, tree->Column,
                      "Maximum field size (512) exceeded for column expression " +
                          field.FExpressionLiteral);
      // Zero stands for an unknown length here, and the column gets the full 512 bytes.
      if (field.FResultDataSize == 0) field.FResultDataSize = 512;
      if (field.FDataSize == 0) field.FDataSize = 512;
    } else if (tree->TokenType == etCONST && tree->IsNull) {
      // The verifier was told to let unknown types pass, so a bare NULL gets this far and is
      // refused here.
      VerifierError(tree->Line, tree->Column, "Invalid column expression");
    }
  }

}

// Runs from left to right, as BuildResultName compares a name with those of earlier columns.
// Returns whether a column combines aggregates in an expression and so needs
// ReplaceAggregateReferences.
bool TDataQuery::BindSelectColumns(TExpressionVerifier& verifier) {
  bool aggregateExpressions = false;
  for (size_t i = 0; i < FClauses.ResultFields.size(); ++i) {
    TResultField& field = *FClauses.ResultFields[i];
    if (IsAggregateColumn(field)) FPlan.SetContainsCalcFields();
    // An expression without a field outside its aggregates counts as neither kind. A constant
    // expression beside SUM(Qty) therefore asks for no GROUP BY.
    if (!IsAggregateColumn(field) &&
        (!field.FIsExpression || ExpressionContainsNonAggregateField(field.FExpressionTokens)))
      FPlan.SetContainsNonCalcFields();
    if (field.FIsAggregateExpression) aggregateExpressions = true;
    // A generated name is dropped and built anew, since the columns before this one may have
    // changed with the expansion; a name the user wrote is kept as the base.
    const std::string written = field.FAutoResultName ? std::string() : field.FResultName;
    uint16_t number = 0;
    if (field.FCalculationType == rcCount && field.FFieldName == "*") {
      // COUNT(*) is bound to a real field of the first table in join order. FFieldName is
      // overwritten just below, so this flag is what still tells COUNT(*) from a count of that
      // field, and the name is built from a literal "*" to give "Count Of *".
      field.FCountAll = true;
      TSourceTable* table = FindSourceTable("", "*", false, number);
      if (table == nullptr)
        verifier.ExpectedTokenTypesError(field.FExpressionTokens, ExpTokenTypeBit(etFIELD));
      field.FSourceTable = table;
      field.FAliasName = table->FAliasName;
      field.FFieldName = table->FindFirstFieldName(field.FFieldNum);
      field.FResultNum = static_cast<uint16_t>(i + 1);
      field.FResultName = BuildResultName("*", written, &field, field.FCalculationType);
      continue;
    }
    // With an empty name FindSourceTable settles for the first table that fits the alias, so an
    // expression, even one without fields, still gets a source table. Its FFieldNum is left alone,
    // as no single field stands for it.
    const std::string name = field.FIsExpression ? std::string() : field.FFieldName;
    TSourceTable* table = FindSourceTable(field.FAliasName, name, true, number);
    if (table == nullptr) {
      // Prefers the position of a field inside the expression and falls back to the root when the
      // tree has none.
      const TExpToken* at = FindFirstFieldToken(field.FExpressionTokens);
      verifier.ExpectedTokenTypesError(at != nullptr ? at : field.FExpressionTokens,
                                       ExpTokenTypeBit(etFIELD));
    }
    field.FSourceTable = table;
    field.FAliasName = table->FAliasName;
    field.FResultNum = static_cast<uint16_t>(i + 1);
    if (!field.FIsExpression) field.FFieldNum = number;
    field.FResultName = BuildResultName(name, written, &field, field.FCalculationType);
  }
  return aggregateExpressions;
}

void TDataQuery::CheckMergePartnerColumns(TExpressionVerifier& verifier) {
  const size_t visible = VisibleCount(*this);
  for (auto& partner : FMergeQueries) {
    const size_t other = VisibleCount(*partner);
    // A partner whose column list is still empty is not held to the count; the loop below then has
    // nothing to compare either.
    if (other != visible && !partner->Clauses().ResultFields.empty()) {
      // Points at the first surplus column, or at the last one when the partner has too few. With
      // 2 columns here and 3 there it is index 2; with 3 here and 2 there, index 1 if none are
      // hidden.
      const size_t at = other > visible ? visible : partner->Clauses().ResultFields.size() - 1;
      const TExpToken* token = partner->Clauses().ResultFields[at]->FExpressionTokens;
      VerifierError(token->Line, token->Column,
                    "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                    "operation must match");
    }
    const bool withoutAll = partner->Shape().MergeType == mtUnion ||
                            partner->Shape().MergeType == mtIntersect ||
                            partner->Shape().MergeType == mtExcept;
    for (size_t n = 0; n < visible && n < partner->Clauses().ResultFields.size(); ++n) {
      const TResultField& mine = *FClauses.ResultFields[n];
      const TResultField& theirs = *partner->Clauses().ResultFields[n];
      const bool blob = mine.FResultDataType == dtBlob;
      if (blob && withoutAll)
        VerifierError(mine.FExpressionTokens->Line, mine.FExpressionTokens->Column,
                      "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the "
                      "ALL clause on queries containing BLOB columns");
      verifier.CheckArgumentTypes(mine.FExpressionTokens, theirs.FExpressionTokens, true);
      // One BLOB side is enough for both expressions to be checked.
      if (blob || theirs.FResultDataType == dtBlob) {
        verifier.CheckBlobTypes(mine.FExpressionTokens, true);
        verifier.CheckBlobTypes(theirs.FExpressionTokens, true);
      }
    }
  }
}

// ---- ORDER BY, GROUP BY, DISTINCT ----

namespace {

// Resolves ORDER BY or GROUP BY items to result column numbers.
template <class Item>
void ResolveItems(TDataQuery& query, std::vector<std::unique_ptr<Item>>& items,
                  const std::string& clause) {
  // Afterwards FFieldNum holds a result column number whether the item was written as a number or
  // a name. Names and numbers of the select list must be final by then, so BindSelectColumns has
  // to come first.
  TExpressionVerifier& verifier = *query.FQueryStatement->ExpressionVerifier();
  if (items.size() > kMaxResultColumns) {
    const TExpToken* at = items[kMaxResultColumns]->FExpressionTokens;
    query.VerifierError(at->Line, at->Column,
                        "Maximum number of " + clause + " columns (" +
                            std::to_string(kMaxResultColumns) + ") exceeded");
  }
  // Hidden columns cannot be reached by number: SELECT SUM(Qty) / COUNT(ID) has three columns in
  // the list, yet ORDER BY 2 is refused.
  const size_t count = VisibleCount(query);
  for (auto& item : items) {
    const TExpToken* at = item->FExpressionTokens;
    const TResultField* field = nullptr;
    uint16_t number = item->FFieldNum;
    if (number != 0) {
      // The ORDER BY 1 the parser adds to an IN sub-select was never written: its
      // errors point at the first column.
      if (at == nullptr && !query.Clauses().ResultFields.empty())
        at = query.Clauses().ResultFields.front()->FExpressionTokens;
      if (at == nullptr) query.ExecuteError("Internal error: ORDER BY column without position");
      if (number > count) verifier.ExpectedExpressionError(at, "column number");
      field = query.Clauses().ResultFields[number - 1u].get();
      if (field->FResultDataType == dtBlob)
        query.VerifierError(at->Line, at->Column,
                            "Invalid " + clause + " BLOB column number");
    } else {
      // Aggregates are left out of the match by field name, so ORDER BY Qty does not find
      // SUM(Qty). A written result name still matches: with SUM(Qty) AS Qty it does. The call also
      // fills in number.
      field = query.FindResultField(false, item->FFieldName, item->FAliasName, number);
      if (field == nullptr) verifier.ExpectedExpressionError(at, "column name");
      if (field->FResultDataType == dtBlob)
        query.VerifierError(at->Line, at->Column, "Invalid " + clause + " BLOB column name");
    }
    item->FFieldNum = number;
  }
}

}  // namespace

void TDataQuery::VerifyOrderByColumns() { ResolveItems(*this, FClauses.OrderByFields, "ORDER BY"); }

void TDataQuery::VerifyGroupByColumns() { ResolveItems(*this, FClauses.GroupByFields, "GROUP BY"); }

void TDataQuery::VerifyDistinctColumns() {
  if (VisibleCount(*this) > kMaxResultColumns) {
    const TExpToken* at = FClauses.ResultFields[kMaxResultColumns]->FExpressionTokens;
    VerifierError(at->Line, at->Column,
                  "Maximum number of DISTINCT columns (" + std::to_string(kMaxResultColumns) +
                      ") exceeded");
  }
  // A BLOB in a hidden column does not stand in the way of DISTINCT.
  for (auto& f : FClauses.ResultFields)
    if (!f->FIsHidden && f->FResultDataType == dtBlob)
      VerifierError(f->FExpressionTokens->Line, f->FExpressionTokens->Column,
                    "Invalid DISTINCT BLOB column");
}

// ---- Lookups ----

TSourceTable* TDataQuery::FindSourceTable(const std::string& AliasName,
                                          const std::string& FieldName, bool AllowEmptyName,
                                          uint16_t& FieldNumber) const {
  // Tables are tried in join order and the first match wins, so an unqualified name present in two
  // tables goes to the earlier one without an error. When any field will do, FieldNumber is left
  // untouched; callers set it to 0 beforehand.
  const bool anyField = FieldName == "*" || (FieldName.empty() && AllowEmptyName);
  for (const auto& table : JoinOrder().Tables()) {
    if (!AliasName.empty() && !SameName(table->FAliasName, AliasName)) continue;
    if (anyField) return table;
    const uint16_t number = table->FindField(FieldName);
    if (number != 0) {
      FieldNumber = number;
      return table;
    }
  }
  return nullptr;
}

TSourceTable* TDataQuery::FindSourceTableByAlias(const std::string& AliasName) const {
  // No alias means the master table, not a search.
  if (AliasName.empty()) return MasterSourceTable();
  for (const auto& table : JoinOrder().Tables())
    if (SameName(table->FAliasName, AliasName)) return table;
  return nullptr;
}

TResultField* TDataQuery::FindResultField(bool IncludeAggregates, const std::string& FieldName,
                                          const std::string& AliasName,
                                          uint16_t& ResultNum) const {
  for (const auto& f : FClauses.ResultFields) {
    // The flag governs matches by field name. Without an alias a result name matches aggregates
    // and expressions too; with an alias only the source field name counts. The first match in
    // select order wins: after SELECT ID AS Qty, Qty the name Qty finds the first column.
    const bool eligible = IncludeAggregates || f->FCalculationType == rcNone;
    bool match;
    if (!AliasName.empty())
      match = eligible && SameName(f->FAliasName, AliasName) && SameName(f->FFieldName, FieldName);
    else
      match = (eligible && !f->FIsExpression && SameName(f->FFieldName, FieldName)) ||
              SameName(f->FResultName, FieldName);
    if (match) {
      ResultNum = f->FResultNum;
      return f.get();
    }
  }
  return nullptr;
}

TResultField* TDataQuery::FindResultFieldByExpression(const TExpToken* Token) const {
  for (const auto& f : FClauses.ResultFields)
    if (SameExpression(f->FExpressionTokens, Token)) return f.get();
  return nullptr;
}

// The parent is the table whose join list holds a join of this type aimed at Table; null when
// there is none.
TSourceTable* TDataQuery::FindJoinParent(TJoinType JoinType, const TSourceTable* Table) const {
  for (const auto& table : JoinOrder().Tables())
    for (const auto& join : table->FJoins)
      if (join->FJoinType == JoinType && join->FTargetTable == Table) return table;
  return nullptr;
}

bool TDataQuery::HasInnerJoinParent(const TSourceTable* Table) const {
  return FindJoinParent(jtInner, Table) != nullptr;
}

bool TDataQuery::InnerChainHasJoinOfType(TJoinType JoinType, const TSourceTable* Table) const {
  // Bounded by the number of tables: a damaged tree cannot loop forever.
  for (size_t steps = 0; Table != nullptr && steps <= JoinOrder().Tables().size(); ++steps) {
    // Asked at each table while climbing through inner joins. If A is left-joined to B and B
    // inner-joined to C, a left outer query for C fails at C, climbs to B and succeeds there.
    if (FindJoinParent(JoinType, Table) != nullptr) return true;
    Table = FindJoinParent(jtInner, Table);
  }
  return false;
}

TSourceTable* TDataQuery::FindJoinRoot(TSourceTable* Table) const {
  for (size_t steps = 0; steps <= JoinOrder().Tables().size(); ++steps) {
    // An inner parent is preferred, then left outer, then right outer; other join types end the
    // climb. Three tables in a proper tree allow two climbs, so the return inside the loop comes
    // well before the step limit.
    TSourceTable* parent = FindJoinParent(jtInner, Table);
    if (parent == nullptr) parent = FindJoinParent(jtLeftOuter, Table);
    if (parent == nullptr) parent = FindJoinParent(jtRightOuter, Table);
    if (parent == nullptr) return Table;
    Table = parent;
  }
  return Table;
}

// Joins are told apart by address, so a second join with the same type and target still counts as
// another one.
bool TDataQuery::IsTargetOfOtherJoin(const TJoin* Join, const TSourceTable* Table) const {
  for (const auto& table : JoinOrder().Tables())
    for (const auto& join : table->FJoins)
      if (join.get() != Join && join->FJoinType != jtNone && join->FTargetTable == Table)
        return true;
  return false;
}

// Binds the token to its table and field, which gives the verifier a type to work with. On false
// the token is unchanged.
bool TDataQuery::ResolveSelectColumn(intptr_t ClientData, TExpToken* FieldToken) {
  auto& query = *reinterpret_cast<TDataQuery*>(ClientData);
  uint16_t number = 0;
  TSourceTable* table =
      query.FindSourceTable(FieldToken->SourceAlias, FieldToken->FieldName, false, number);
  if (table == nullptr) return false;
  BindColumn(FieldToken, table, number);
  return true;
}

}  // namespace kormel
