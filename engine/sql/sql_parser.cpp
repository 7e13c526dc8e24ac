// The parse walk, the lead-in dispatch and the grammar of SELECT, INSERT,
// UPDATE, DELETE and the transaction statements.
#include "engine/sql/sql_parser.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"
#include "engine/sql/query_statement.h"

namespace kormel {

namespace {

const TParseOptions kSelectItemOptions{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates,
                                       pmAllowTableQualifier};
const TParseOptions kQualifiedName{pmAllowTableQualifier};
const TParseOptions kWhereOptions{pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects,
                                  pmAllowTableQualifier};
const TParseOptions kJoinOptions{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier};
const TParseOptions kHavingOptions{pmAllowAggregates, pmAllowExtPredicates,
                                   pmAllowTableQualifier};
const TParseOptions kInsertValueOptions{pmAllowExtPredicates, pmAllowParameters};
const TParseOptions kUpdateValueOptions{pmAllowExtPredicates, pmAllowParameters,
                                        pmAllowTableQualifier};

const TWordList kSelectReserved = {"EXCLUSIVE", "LEFT",      "RIGHT",     "INNER",
                                   "JOIN",      "WHERE",     "ORDER",     "GROUP",
                                   "HAVING",    "TOP",       "RANGE",     "ENCRYPTED",
                                   "LOCALE",    "NOJOINOPTIMIZE", "UNION", "INTERSECT",
                                   "EXCEPT"};
const TWordList kJoinReserved = {"EXCLUSIVE", "ON"};
const TWordList kInsertReserved = {"EXCLUSIVE", "VALUES", "SELECT"};
const TWordList kUpdateReserved = {"EXCLUSIVE", "SET"};
const TWordList kDmlListReserved = {"EXCLUSIVE", "LEFT", "RIGHT",  "INNER",
                                    "JOIN",      "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

std::string Cut(std::string text) {
  if (text.size() > kMaxSqlShortString) text.resize(kMaxSqlShortString);
  return text;
}

std::string UpperText(std::string text) {
  for (char& c : text) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
  return text;
}

const TExpToken* FirstAggregate(const TExpToken* tree) {
  if (tree == nullptr) return nullptr;
  if (tree->TokenType == etFUNC && IsAggregateOperator(tree->TokenOperator)) return tree;
  for (const TExpToken* child : {tree->LeftExpToken, tree->RightExpToken})
    if (const TExpToken* found = FirstAggregate(child)) return found;
  for (const TExpToken* argument : tree->ArgumentExpTokens)
    if (const TExpToken* found = FirstAggregate(argument)) return found;
  return nullptr;
}

// A 16-bit position from an integer constant; positions beyond any select
// list stay out of range instead of wrapping.
uint16_t PositionOf(const TExpToken& constant) {
  if (constant.IsNull) return 0;
  int64_t value = 0;
  switch (constant.DataType) {
    case dtSmallInt:
      value = static_cast<int16_t>(GetLE16(constant.Value()));
      break;
    case dtWord:
      value = GetLE16(constant.Value());
      break;
    case dtInteger:
      value = static_cast<int32_t>(GetLE32(constant.Value()));
      break;
    case dtLargeInt:
      value = static_cast<int64_t>(GetLE64(constant.Value()));
      break;
    default:
      break;
  }
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

}  // namespace

bool ContainsAggregate(const TExpToken* tree) { return FirstAggregate(tree) != nullptr; }

std::string ExpressionLiteralText(const TExpToken* tree) {
  if (tree == nullptr) return "";
  switch (tree->TokenType) {
    case etFIELD:
      if (tree->FieldName.empty()) return tree->TokenLiteral;  // a sub-select: its text
      return tree->SourceAlias.empty() ? tree->FieldName : tree->SourceAlias + "." + tree->FieldName;
    case etUNARY:
      return tree->TokenLiteral + " " + ExpressionLiteralText(tree->LeftExpToken);
    case etBINARY:
      return ExpressionLiteralText(tree->LeftExpToken) + " " + tree->TokenLiteral + " " +
             ExpressionLiteralText(tree->RightExpToken);
    case etFUNC:
    case etEXTBINARY: {
      std::string text = tree->TokenLiteral + "(";
      bool first = true;
      for (const TExpToken* argument : tree->ArgumentExpTokens) {
        if (argument == nullptr) continue;
        if (!first) text += ", ";
        text += ExpressionLiteralText(argument);
        first = false;
      }
      return text + ")";
    }
    default:
      return tree->TokenLiteral;
  }
}

TSqlParser::TSqlParser(TDataQuery& node)
    : node_(node),
      parser_(*node.FQueryStatement->ExpressionParser()),
      verifier_(*node.FQueryStatement->ExpressionVerifier()) {}

// ---- Helpers ----

bool TSqlParser::AtWord(std::string_view word) const { return parser_.CheckTokenSymbol(word); }

bool TSqlParser::AtAnyWord(std::initializer_list<std::string_view> words) const {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return AtWord(w); });
}

bool TSqlParser::AtAnyWord(const TWordList& words) const {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return AtWord(w); });
}

void TSqlParser::ExpectWord(std::string_view word, std::string_view expected) {
  if (!AtWord(word)) parser_.ExpectedExpressionError(expected.empty() ? word : expected, false);
  parser_.NextToken();
}

std::string TSqlParser::ReadName(std::string_view expected) {
  if (!parser_.TokenIsSymbol()) parser_.ExpectedExpressionError(expected, false);
  std::string name = Cut(parser_.TokenAsString());
  parser_.NextToken();
  return name;
}

std::string TSqlParser::ReadTableName(std::string* written) {
  if (written != nullptr) *written = parser_.TokenLiteralString();
  std::string name = ReadName("table name");
  if (parser_.CheckToken('\\')) {
    parser_.NextToken();
    if (written != nullptr) *written += "\\" + parser_.TokenLiteralString();
    name += "\\" + ReadName("table name");
  }
  return Cut(name);
}

std::string TSqlParser::ReadCorrelationName(const TWordList& reserved) {
  if (AtWord("AS")) {
    parser_.NextToken();
    return ReadName("table correlation name");
  }
  if (parser_.TokenIsSymbol() && !AtAnyWord(reserved)) return ReadName("table correlation name");
  return "";
}

int32_t TSqlParser::ReadInteger(std::string_view expected, int64_t minimum, int64_t maximum) {
  if (parser_.Token() != kTokenInteger) parser_.ExpectedExpressionError(expected, false);
  const int32_t value = TextToInt(parser_.TokenLiteralString());
  if (value < minimum || value > maximum) parser_.ExpectedExpressionError(expected, false);
  parser_.NextToken();
  return value;
}

TSourceTable& TSqlParser::AddSourceTable(bool positioned) {
  node_.FSourceTables.push_back(std::make_unique<TSourceTable>(&node_));
  TSourceTable& table = *node_.FSourceTables.back();
  table.FOutputOrder = static_cast<uint16_t>(node_.FSourceTables.size());
  if (positioned) {
    table.FLine = parser_.CurLine();
    table.FColumn = parser_.CurColumn();
  }
  return table;
}

void TSqlParser::CheckEndOfStatement() {
  // The ";" ends the statement where it stands: what follows belongs to the
  // caller's script and is not even scanned.
  if (parser_.CheckToken(';') || parser_.Token() == kTokenEnd) return;
  parser_.ExpectedExpressionError("end of statement", false);
}

std::string TSqlParser::EvaluateConstantText(TExpToken* tree) {
  // Only constants and operators over them: nothing here may reach a
  // table, a function with side effects or a custom function.
  std::vector<TExpToken*> work{tree};
  while (!work.empty()) {
    TExpToken* n = work.back();
    work.pop_back();
    if (n == nullptr) continue;
    if (n->TokenType != etCONST && n->TokenType != etUNARY && n->TokenType != etBINARY)
      verifier_.CheckConstantTokenType(n);
    work.push_back(n->LeftExpToken);
    work.push_back(n->RightExpToken);
  }
  verifier_.VerifyExpression(tree, /*transformBooleans=*/false, /*allowUnknownTypes=*/false);
  verifier_.CheckStringTypes(tree, /*allowUnknownTypes=*/false);
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  if (tree->IsNull || tree->DataSize() <= 0) return "";
  const auto* value = reinterpret_cast<const char*>(tree->Value());
  const size_t size = static_cast<size_t>(tree->DataSize());
  return Cut(std::string(value, std::find(value, value + size, '\0')));
}

bool TSqlParser::IsRoot() const { return &node_ == node_.FQueryStatement->DataQuery(); }

bool TSqlParser::InInsertSelect() const {
  const TDataQuery* q = &node_;
  while (q->FMergeType != mtNone && q->FParentQuery != nullptr) q = q->FParentQuery;
  return q->FSubSelectType == stInsertSelect;
}

// ---- Parse walk ----

void TDataQuery::ParseQuery(TExpQueryClient* callingQuery) {
  TSqlParser(*this).ParseQuery(dynamic_cast<TDataQuery*>(callingQuery));
}

void TSqlParser::ParseQuery(TDataQuery* callingQuery) {
  if (node_.FIsOpen) return;
  node_.FParentQuery = callingQuery;
  parser_.MarkStatement();
  ReadLeadIn();
  switch (node_.FQueryType) {
    case qtSelect:
      ParseSelect();
      break;
    case qtInsert:
      ParseInsert();
      break;
    case qtUpdate:
      ParseUpdate();
      break;
    case qtDelete:
      ParseDelete();
      break;
    case qtCreateTable:
      ParseCreateTable();
      break;
    case qtCreateIndex:
      ParseCreateIndex();
      break;
    case qtAlterTable:
      ParseAlterTable();
      break;
    case qtStartTransaction:
      ParseStartTransaction();
      break;
    case qtRollback:
      ParseRollback();
      break;
    case qtCommit:
      ParseCommit();
      break;
    default:
      ParseMaintenance();
      break;
  }
  node_.FStatementText = parser_.StatementAsString();
}

void TSqlParser::ReadLeadIn() {
  if (parser_.CheckToken('(')) {
    parser_.NextToken();
    node_.FUsingParentheses = true;
    if (!AtWord("SELECT")) parser_.ExpectedExpressionError("SELECT", false);
  }
  parser_.MarkExpression();
  struct TLeadIn {
    const char* First;
    uint8_t Kind;  // 0: the second word decides
  };
  static const TLeadIn kLeadIns[] = {
      {"SELECT", qtSelect},         {"INSERT", qtInsert},     {"UPDATE", qtUpdate},
      {"DELETE", qtDelete},         {"CREATE", 0},            {"ALTER", qtAlterTable},
      {"DROP", 0},                  {"RENAME", qtRenameTable}, {"EMPTY", qtEmptyTable},
      {"OPTIMIZE", qtOptimizeTable}, {"EXPORT", qtExportTable}, {"IMPORT", qtImportTable},
      {"VERIFY", qtVerifyTable},    {"REPAIR", qtRepairTable}, {"UPGRADE", qtUpgradeTable},
      {"START", qtStartTransaction}, {"ROLLBACK", qtRollback}, {"COMMIT", qtCommit},
  };
  const TLeadIn* lead = nullptr;
  for (const TLeadIn& l : kLeadIns)
    if (AtWord(l.First)) lead = &l;
  if (lead == nullptr)
    parser_.ExpectedExpressionError(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
        "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
        false);
  const std::string first = lead->First;
  parser_.NextToken();
  node_.FQueryType = lead->Kind;
  if (first == "CREATE") {
    if (AtWord("TABLE")) {
      node_.FQueryType = qtCreateTable;
    } else if (AtAnyWord({"INDEX", "UNIQUE", "NOCASE"})) {
      node_.FQueryType = qtCreateIndex;
      node_.FUniqueIndex = AtWord("UNIQUE");
      node_.FNoCaseIndex = AtWord("NOCASE");
    } else {
      parser_.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
    }
    parser_.NextToken();
  } else if (first == "DROP") {
    if (AtWord("TABLE"))
      node_.FQueryType = qtDropTable;
    else if (AtWord("INDEX"))
      node_.FQueryType = qtDropIndex;
    else
      parser_.ExpectedExpressionError("TABLE or INDEX", false);
    parser_.NextToken();
  } else if (first == "START") {
    ExpectWord("TRANSACTION");
  } else if (lead->Kind >= qtAlterTable && lead->Kind <= qtRenameTable) {
    ExpectWord("TABLE");
  }
  const std::string context = UpperText(parser_.ExpressionAsString()) + " SQL statement";
  parser_.SetErrorContext(context);
  verifier_.SetErrorContext(context);
}

// ---- SELECT ----

void TSqlParser::ParseSelect() {
  if (parser_.CheckToken('@')) {
    parser_.NextToken();
    parser_.ErrorIfNotSkipToken('@');
    ExpectWord("IDENTITY");
    node_.FIdentityOnly = true;
    CheckEndOfStatement();
    return;
  }
  if (AtWord("ALL")) parser_.NextToken();
  if (AtWord("DISTINCT")) {
    node_.FDistinctResult = true;
    parser_.NextToken();
  }
  do ParseSelectColumn();
  while (parser_.SkipToken(','));
  node_.FSelectAllColumns =
      node_.FResultFields.size() == 1 && node_.FResultFields[0]->FFieldName == "*";
  if (AtWord("INTO")) {
    if (!IsRoot()) parser_.InvalidExpressionError(false);
    parser_.NextToken();
    node_.FWantLiveResult = false;
    node_.FResultTableName = ReadTableName();
  }
  ExpectWord("FROM");
  TWordList reserved = kSelectReserved;
  if (InInsertSelect()) reserved.push_back("COMMIT");
  ParseTableList(reserved);
  ParseWhere();
  ParseGroupBy();
  if (AtWord("HAVING")) {
    parser_.NextToken();
    node_.FHasHavingExpression = true;
    node_.FHavingResult = true;
    node_.FHavingExpressionTokens = parser_.ParseExpression1(kHavingOptions);
  }
  const bool ordered = ParseOrderBy();
  if (!ordered && node_.FSubSelectType == stSubSelect && !node_.FOrderedResult) {
    auto item = std::make_unique<TOrderByField>(&node_);
    item->FFieldNum = 1;
    item->FExpressionLiteral = "1";
    node_.FOrderByFields.push_back(std::move(item));
    node_.FOrderedResult = true;
    node_.FAutoOrderedResult = true;
  }
  ParseTrailingClauses();
  if (node_.FUsingParentheses) parser_.ErrorIfNotSkipToken(')');
  if (node_.FMergeType != mtNone) return;
  if (!ordered && ParseMergeQueries()) {
    ParseOrderBy();
    ParseTrailingClauses();
  }
  if (node_.FSubSelectType == stNone) CheckEndOfStatement();
}

void TSqlParser::ParseSelectColumn() {
  node_.FResultFields.push_back(std::make_unique<TResultField>(&node_));
  TResultField& field = *node_.FResultFields.back();
  parser_.MarkExpression();
  field.FExpressionTokens = parser_.ParseExpression1(kSelectItemOptions);
  field.FExpressionLiteral = Cut(parser_.ExpressionAsString());
  const bool as = AtWord("AS");
  if (as || (parser_.TokenIsSymbol() && !AtAnyWord({"INTO", "FROM"}))) {
    if (as) parser_.NextToken();
    parser_.MarkExpression();
    field.FResultExpressionTokens = parser_.ParseExpression8(kQualifiedName);
    field.FResultExpressionLiteral = Cut(parser_.ExpressionAsString());
    verifier_.CheckFieldTokenType(field.FResultExpressionTokens);
    field.FResultName = Cut(field.FResultExpressionTokens->FieldName);
    field.FAutoResultName = false;
  }
  ClassifySelectColumn(field);
}

void TSqlParser::ClassifySelectColumn(TResultField& field) {
  TExpToken* tree = field.FExpressionTokens;
  if (tree->TokenType == etFIELD) {
    field.FAliasName = Cut(tree->SourceAlias);
    field.SetFieldName(tree->FieldName);
    return;
  }
  if (!ContainsAggregate(tree)) {
    field.FIsExpression = true;
    node_.FHasExpressions = true;
    return;
  }
  if (tree->TokenType == etFUNC && IsAggregateOperator(tree->TokenOperator)) {
    ClassifyAggregate(field, tree);
    return;
  }
  field.FIsExpression = true;
  field.FIsAggregateExpression = true;
  node_.FHasExpressions = true;
  node_.FHasAggregateCalcs = true;
  CollectHiddenAggregates(tree);
}

void TSqlParser::CollectHiddenAggregates(TExpToken* node) {
  if (node == nullptr) return;
  switch (node->TokenType) {
    case etFIELD:
      verifier_.GeneralError(node->Line, node->Column,
                             "Invalid use of non-aggregated column in expression");
    case etUNARY:
      CollectHiddenAggregates(node->LeftExpToken);
      return;
    case etBINARY:
      CollectHiddenAggregates(node->LeftExpToken);
      CollectHiddenAggregates(node->RightExpToken);
      return;
    case etEXTBINARY:
    case etFUNC:
      break;
    default:
      return;
  }
  if (node->TokenType == etFUNC && IsAggregateOperator(node->TokenOperator)) {
    auto* hidden = new TResultField(&node_);
    node_.FHiddenResultFields.push_back(hidden);  // the node frees it from here on
    hidden->FIsHidden = true;
    hidden->FExpressionTokens = CopyExpression(node);
    hidden->FExpressionLiteral = Cut(ExpressionLiteralText(node));
    ClassifyAggregate(*hidden, hidden->FExpressionTokens);
    node->DataSource = hidden;
    return;
  }
  for (TExpToken* argument : node->ArgumentExpTokens) CollectHiddenAggregates(argument);
}

void TSqlParser::ClassifyAggregate(TResultField& field, TExpToken* call) {
  TExpToken* argument = call->GetArgument(0);
  if (const TExpToken* nested = FirstAggregate(argument))
    verifier_.GeneralError(nested->Line, nested->Column, "Invalid nesting of aggregate functions");
  node_.FHasAggregateCalcs = true;
  switch (call->TokenOperator) {
    case eoSUM:
      field.FCalculationType = rcSum;
      break;
    case eoRUNSUM:
      field.FCalculationType = rcRunSum;
      node_.FHasRunSums = true;
      break;
    case eoCOUNT:
      field.FCalculationType = rcCount;
      break;
    case eoMIN:
      field.FCalculationType = rcMin;
      break;
    case eoMAX:
      field.FCalculationType = rcMax;
      break;
    case eoAVG:
      field.FCalculationType = rcAvg;
      node_.FHasAvgs = true;
      break;
    case eoSTDDEV:
      field.FCalculationType = rcStdDev;
      node_.FHasStdDevs = true;
      break;
    default:
      field.FCalculationType = rcList;
      field.FListSeparator = ",";
      if (TExpToken* separator = call->GetArgument(1))
        field.FListSeparator = EvaluateConstantText(separator);
      break;
  }
  if (argument != nullptr && argument->TokenType == etFIELD) {
    // The result name stays empty: preparation names aggregate columns.
    field.FFieldName = Cut(argument->FieldName);
    field.FAliasName = Cut(argument->SourceAlias);
  } else {
    field.FIsExpression = true;
    node_.FHasExpressions = true;
  }
}

void TSqlParser::ParseTableList(const TWordList& reserved) {
  ParseTableReference(reserved, /*positioned=*/true);
  while (parser_.SkipToken(',')) {
    node_.FJoinedResult = true;
    ParseTableReference(reserved, /*positioned=*/true);
  }
}

void TSqlParser::ParseTableReference(const TWordList& reserved, bool positioned) {
  int32_t parentheses = 0;
  while (parser_.SkipToken('(')) ++parentheses;
  TSourceTable& table = AddSourceTable(positioned);
  table.SetTableName(ReadTableName());
  const std::string alias = ReadCorrelationName(reserved);
  if (!alias.empty()) table.SetAliasName(alias);
  if (AtWord("EXCLUSIVE")) {
    table.FExclusive = true;
    parser_.NextToken();
  }
  node_.CheckDuplicateCorrelationName(&table);
  if (AtAnyWord({"JOIN", "INNER", "LEFT", "RIGHT"})) ParseJoinClauses(parentheses);
}

void TSqlParser::ParseJoinClauses(int32_t& parentheses) {
  for (;;) {
    TJoinType type = jtInner;
    if (AtWord("JOIN")) {
      parser_.NextToken();
    } else if (AtWord("INNER")) {
      parser_.NextToken();
      ExpectWord("JOIN");
    } else if (AtAnyWord({"LEFT", "RIGHT"})) {
      type = AtWord("LEFT") ? jtLeftOuter : jtRightOuter;
      parser_.NextToken();
      if (AtWord("OUTER")) parser_.NextToken();
      ExpectWord("JOIN");
    } else {
      break;
    }
    TSourceTable& target = AddSourceTable(/*positioned=*/true);
    target.SetTableName(ReadTableName());
    const std::string alias = ReadCorrelationName(kJoinReserved);
    if (!alias.empty()) target.SetAliasName(alias);
    if (AtWord("EXCLUSIVE")) {
      target.FExclusive = true;
      parser_.NextToken();
    }
    node_.CheckDuplicateCorrelationName(&target);
    ExpectWord("ON");
    node_.FJoinExpressions.push_back(
        std::make_unique<TJoinExpression>(&node_, type, nullptr, &target));
    node_.FJoinExpressions.back()->FJoinTokens = parser_.ParseExpression1(kJoinOptions);
    node_.FJoinedResult = true;
    while (parentheses > 0 && parser_.SkipToken(')')) --parentheses;
  }
  if (AtWord("FULL")) parser_.InvalidExpressionError(false);
  if (parentheses > 0) parser_.ExpectedTokenError(')');
}

void TDataQuery::CheckDuplicateCorrelationName(const TSourceTable* table) {
  for (const auto& other : FSourceTables) {
    if (other.get() == table) continue;
    if (CompareNamesText(other->FAliasName, table->FAliasName) == 0)
      FQueryStatement->ExpressionVerifier()->GeneralError(
          other->FLine, other->FColumn,
          "Duplicate table or table correlation name " + table->FAliasName);
  }
}

void TSqlParser::ParseWhere() {
  if (!AtWord("WHERE")) return;
  parser_.NextToken();
  node_.FHasWhereExpression = true;
  node_.FWhereExpressionTokens = parser_.ParseExpression1(kWhereOptions);
}

namespace {

// Reads one GROUP BY or ORDER BY item into item: a column, or an integer
// constant naming a select-list position.
template <class Item>
void ReadPositionOrColumn(TExpressionParser& parser, TExpressionVerifier& verifier, Item& item) {
  parser.MarkExpression();
  item.FExpressionTokens = parser.ParseExpression8(kQualifiedName);
  item.FExpressionLiteral = Cut(parser.ExpressionAsString());
  const TExpToken* tree = item.FExpressionTokens;
  verifier.CheckFieldConstantTokenType(tree);
  if (tree->TokenType == etCONST) {
    verifier.CheckIntegerTypes(tree, /*allowUnknownTypes=*/false);
    item.FFieldNum = PositionOf(*tree);
  } else {
    item.FFieldName = Cut(tree->FieldName);
    item.FAliasName = Cut(tree->SourceAlias);
  }
}

}  // namespace

void TSqlParser::ParseGroupBy() {
  if (!AtWord("GROUP")) return;
  parser_.NextToken();
  ExpectWord("BY");
  node_.FGroupedResult = true;
  do {
    node_.FGroupByFields.push_back(std::make_unique<TGroupByField>(&node_));
    ReadPositionOrColumn(parser_, verifier_, *node_.FGroupByFields.back());
  } while (parser_.SkipToken(','));
}

bool TSqlParser::ParseOrderBy() {
  if (node_.FMergeType != mtNone || !AtWord("ORDER")) return false;
  parser_.NextToken();
  ExpectWord("BY");
  if (node_.FAutoOrderedResult) {
    node_.FOrderByFields.clear();
    node_.FAutoOrderedResult = false;
  }
  node_.FOrderedResult = true;
  do {
    node_.FOrderByFields.push_back(std::make_unique<TOrderByField>(&node_));
    TOrderByField& item = *node_.FOrderByFields.back();
    ReadPositionOrColumn(parser_, verifier_, item);
    if (AtAnyWord({"ASC", "ASCENDING"})) {
      parser_.NextToken();
    } else if (AtAnyWord({"DESC", "DESCENDING"})) {
      item.FDescending = true;
      parser_.NextToken();
    }
  } while (parser_.SkipToken(','));
  if (AtWord("NOCASE")) {
    node_.FOrderByCaseInsensitive = true;
    parser_.NextToken();
  }
  return true;
}

void TSqlParser::ParseTrailingClauses() {
  if (AtWord("TOP")) {
    parser_.NextToken();
    node_.FTopRows = ReadInteger("Integer", 0, INT32_MAX);
  }
  ParseLocaleOption();
  ParseEncryptedOption();
  ParseJoinOptions();
}

void TSqlParser::ParseJoinOptions() {
  if (AtWord("NOJOINOPTIMIZE")) {
    node_.FNoJoinOptimizations = true;
    parser_.NextToken();
  }
  if (AtWord("JOINOPTIMIZECOSTS")) {
    node_.FJoinOptimizeCosts = true;
    parser_.NextToken();
  }
}

void TSqlParser::ParseLocaleOption() {
  if (!AtWord("LOCALE")) return;
  parser_.NextToken();
  TDataEngine* engine = GetDataEngine();
  if (AtWord("CODE")) {
    parser_.NextToken();
    if (parser_.Token() != kTokenInteger) parser_.ExpectedExpressionError("locale code", false);
    const int32_t id = TextToInt(parser_.TokenLiteralString());
    if (id != 0 && (id < 0 || engine == nullptr || !engine->IsValidLocale(static_cast<uint32_t>(id))))
      parser_.ExpectedExpressionError("locale code", false);
    parser_.NextToken();
    node_.FLocaleID = id;
  } else {
    const std::string name = parser_.TokenIsSymbol() ? parser_.TokenAsString() : std::string();
    if (name.empty() || engine == nullptr || !engine->IsValidLocaleConstant(name))
      parser_.ExpectedExpressionError("locale constant", false);
    node_.FLocaleID = static_cast<int32_t>(engine->ConvertLocaleConstantToID(name));
    parser_.NextToken();
  }
  node_.FLocaleIDSet = true;
}

void TSqlParser::ParseEncryptedOption() {
  if (!AtWord("ENCRYPTED")) return;
  parser_.NextToken();
  ExpectWord("WITH");
  if (!parser_.TokenIsString()) parser_.ExpectedExpressionError("String", false);
  node_.FEncryptionPassword = Cut(parser_.TokenAsString());
  parser_.NextToken();
  node_.FEncrypted = !node_.FEncryptionPassword.empty();
  node_.FEncryptedSet = true;
}

bool TSqlParser::ParseMergeQueries() {
  bool any = false;
  while (AtAnyWord({"UNION", "INTERSECT", "EXCEPT"})) {
    const int kind = AtWord("UNION") ? 0 : AtWord("INTERSECT") ? 1 : 2;
    parser_.NextToken();
    bool all = false;
    if (AtWord("ALL")) {
      all = true;
      parser_.NextToken();
    } else if (AtWord("DISTINCT")) {
      parser_.NextToken();
    }
    static const TMergeType kTypes[3][2] = {
        {mtUnion, mtUnionAll}, {mtIntersect, mtIntersectAll}, {mtExcept, mtExceptAll}};
    auto partner = std::make_unique<TDataQuery>(node_.FQueryStatement);
    TDataQuery* p = partner.get();
    p->FWantLiveResult = true;
    p->FMergeType = kTypes[kind][all ? 1 : 0];
    node_.AddMergeQuery(std::move(partner));
    TExpObject* previous = parser_.ObjectContext();
    const size_t mark = parser_.StatementMark();
    TScopeGuard restore([&] {
      parser_.SetObjectContext(previous);
      parser_.RestoreStatementMark(mark);
    });
    parser_.SetObjectContext(p);
    p->ParseQuery(&node_);
    restore.Release();
    any = true;
  }
  return any;
}

void TSqlParser::ParseNestedSelect(TSubSelectType kind) {
  auto sub = std::make_unique<TDataQuery>(node_.FQueryStatement);
  TDataQuery* s = sub.get();
  s->FSubSelectType = kind;
  s->FWantLiveResult = true;
  node_.FSubQueries.push_back(std::move(sub));
  TExpObject* previous = parser_.ObjectContext();
  const size_t mark = parser_.StatementMark();
  TScopeGuard restore([&] {
    parser_.SetObjectContext(previous);
    parser_.RestoreStatementMark(mark);
  });
  parser_.SetObjectContext(s);
  s->ParseQuery(&node_);
  restore.Release();
}

// ---- INSERT, UPDATE, DELETE ----

void TSqlParser::ParseUpdateField() {
  node_.FUpdateFields.push_back(std::make_unique<TUpdateField>(&node_));
  TUpdateField& field = *node_.FUpdateFields.back();
  parser_.MarkExpression();
  field.FExpressionTokens = parser_.ParseExpression8(kQualifiedName);
  field.FExpressionLiteral = Cut(parser_.ExpressionAsString());
  verifier_.CheckFieldTokenType(field.FExpressionTokens);
  field.FFieldName = Cut(field.FExpressionTokens->FieldName);
  field.FAliasName = Cut(field.FExpressionTokens->SourceAlias);
}

namespace {

void AddAllColumnsTarget(TDataQuery& node) {
  node.FUpdateFields.push_back(std::make_unique<TUpdateField>(&node));
  node.FUpdateFields.back()->FFieldName = "*";
  node.FUpdateFields.back()->FExpressionLiteral = "*";
}

}  // namespace

void TSqlParser::ParseInsert() {
  node_.FWantLiveResult = true;
  ExpectWord("INTO");
  TSourceTable& target = AddSourceTable(/*positioned=*/true);
  target.SetTableName(ReadTableName());
  const std::string alias = ReadCorrelationName(kInsertReserved);
  if (!alias.empty()) target.SetAliasName(alias);
  if (AtWord("EXCLUSIVE")) {
    target.FExclusive = true;
    parser_.NextToken();
  }
  bool selected = false;
  if (parser_.SkipToken('(')) {
    if (AtWord("SELECT")) {
      AddAllColumnsTarget(node_);
      ParseNestedSelect(stInsertSelect);
      parser_.ErrorIfNotSkipToken(')');
      selected = true;
    } else {
      do ParseUpdateField();
      while (parser_.SkipToken(','));
      parser_.ErrorIfNotSkipToken(')');
    }
  } else {
    AddAllColumnsTarget(node_);
  }
  if (!selected) {
    if (AtWord("VALUES")) {
      parser_.NextToken();
      parser_.ErrorIfNotSkipToken('(');
      do {
        node_.FUpdateValues.push_back(std::make_unique<TUpdateValue>(&node_));
        TUpdateValue& value = *node_.FUpdateValues.back();
        parser_.MarkExpression();
        value.FExpressionTokens = parser_.ParseExpression1(kInsertValueOptions);
        value.FExpressionLiteral = Cut(parser_.ExpressionAsString());
      } while (parser_.SkipToken(','));
      parser_.ErrorIfNotSkipToken(')');
    } else if (AtWord("SELECT")) {
      ParseNestedSelect(stInsertSelect);
    } else {
      parser_.ExpectedExpressionError("VALUES or SELECT", false);
    }
  }
  ParseCommitClause();
  CheckEndOfStatement();
}

void TSqlParser::ParseUpdate() {
  node_.FWantLiveResult = true;
  TSourceTable& target = AddSourceTable(/*positioned=*/true);
  target.SetTableName(ReadTableName());
  const std::string alias = ReadCorrelationName(kUpdateReserved);
  if (!alias.empty()) target.SetAliasName(alias);
  if (AtWord("EXCLUSIVE")) {
    target.FExclusive = true;
    parser_.NextToken();
  }
  ExpectWord("SET");
  do {
    ParseUpdateField();
    parser_.ErrorIfNotSkipToken('=');
    node_.FUpdateValues.push_back(std::make_unique<TUpdateValue>(&node_));
    TUpdateValue& value = *node_.FUpdateValues.back();
    parser_.MarkExpression();
    value.FExpressionTokens = parser_.ParseExpression1(kUpdateValueOptions);
    value.FExpressionLiteral = Cut(parser_.ExpressionAsString());
  } while (parser_.SkipToken(','));
  if (AtWord("FROM")) {
    parser_.NextToken();
    ParseUpdateFromTarget();
    while (parser_.SkipToken(',')) {
      node_.FJoinedResult = true;
      ParseTableReference(kDmlListReserved, /*positioned=*/true);
    }
  }
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptions();
  CheckEndOfStatement();
}

void TSqlParser::ParseUpdateFromTarget() {
  TSourceTable& target = *node_.FSourceTables.front();
  int32_t parentheses = 0;
  while (parser_.SkipToken('(')) ++parentheses;
  const int32_t line = parser_.CurLine();
  const int32_t column = parser_.CurColumn();
  std::string written;
  const std::string name = ReadTableName(&written);
  const std::string bare = ExtractBaseFileName(SlashesToBackslashes(name),
                                               GetDataEngine()->DataExtension);
  if (CompareNamesText(bare, target.FTableName) != 0)
    verifier_.GeneralError(line, column, "Expected UPDATE table name but instead found " + written);
  const bool as = AtWord("AS");
  if (as) parser_.NextToken();
  if (as || (parser_.TokenIsSymbol() && !AtAnyWord(kDmlListReserved))) {
    if (!parser_.TokenIsSymbol() ||
        CompareNamesText(parser_.TokenAsString(), target.FAliasName) != 0)
      parser_.ExpectedExpressionError("UPDATE table correlation name", false);
    parser_.NextToken();
  }
  if (AtWord("EXCLUSIVE")) {
    target.FExclusive = true;
    parser_.NextToken();
  }
  if (AtAnyWord({"JOIN", "INNER", "LEFT", "RIGHT"})) ParseJoinClauses(parentheses);
}

void TSqlParser::ParseDelete() {
  node_.FWantLiveResult = true;
  ExpectWord("FROM");
  ParseTableReference(kDmlListReserved, /*positioned=*/false);
  while (parser_.SkipToken(',')) {
    node_.FJoinedResult = true;
    ParseTableReference(kDmlListReserved, /*positioned=*/false);
  }
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptions();
  CheckEndOfStatement();
}

void TSqlParser::ParseCommitClause() {
  if (!AtWord("COMMIT")) return;
  parser_.NextToken();
  if (AtWord("INTERVAL")) {
    parser_.NextToken();
    // An interval of 0 would never commit; it is refused here.
    node_.FCommitInterval = ReadInteger("Integer", 1, INT32_MAX);
    node_.FCommitIntervalSet = true;
    if (AtWord("FLUSH")) {
      node_.FCommitFlush = true;
      parser_.NextToken();
    }
  } else if (AtWord("FLUSH")) {
    node_.FCommitFlush = true;
    parser_.NextToken();
  } else {
    parser_.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
}

// ---- Transactions ----

void TSqlParser::ParseStartTransaction() {
  if (AtWord("WITH")) {
    parser_.NextToken();
    if (node_.FTransactionTables == nullptr)
      node_.FTransactionTables = std::make_unique<std::vector<std::string>>();
    node_.FTransactionTables->clear();
    do node_.FTransactionTables->push_back(ReadTableName());
    while (parser_.SkipToken(','));
  }
  CheckEndOfStatement();
}

void TSqlParser::ParseRollback() {
  if (AtWord("WORK")) parser_.NextToken();
  CheckEndOfStatement();
}

void TSqlParser::ParseCommit() {
  if (AtWord("WORK")) parser_.NextToken();
  if (AtWord("FLUSH")) {
    node_.FCommitFlush = true;
    parser_.NextToken();
  }
  CheckEndOfStatement();
}

}  // namespace kormel
