// The grammar of INSERT, UPDATE and DELETE with their COMMIT clause, and
// of the transaction statements.
#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_parser.h"

namespace kormel {

// Turns the text of INSERT, UPDATE, DELETE and the transaction statements into clauses on node_,
// reading tokens through parser_. The methods start after the lead-in words and take their clauses
// in one fixed order; the statement methods end in CheckEndOfStatement, so a clause out of order
// is reported as leftover text. Target columns collect in FUpdateClauses.Fields and expressions in
// FUpdateClauses.Values, while a nested SELECT becomes a sub-query that node_ owns.
void TSqlParser::ParseNestedSelect(TSubSelectType kind) {
  auto sub = std::make_unique<TDataQuery>(node_.FQueryStatement);
  // The raw pointer is taken first because the move empties sub; the query object itself stays
  // where it is.
  TDataQuery* s = sub.get();
  s->FShape.SubSelectType = kind;
  s->FShape.WantLiveResult = true;
  node_.FSubQueries.push_back(std::move(sub));
  ParseChildNode(*s);
}

// ---- INSERT, UPDATE, DELETE ----

void TSqlParser::ParseUpdateField() {
  node_.FUpdateClauses.Fields.push_back(std::make_unique<TUpdateField>(&node_));
  TUpdateField& field = *node_.FUpdateClauses.Fields.back();
  // The mark has to precede the parse, since ExpressionAsString afterwards returns the text of the
  // marked expression.
  parser_.MarkExpression();
  field.FExpressionTokens = parser_.ParseExpression8(kQualifiedName);
  field.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
  // Checked before the names are read: a constant, as in INSERT INTO t (1), names no column.
  verifier_.CheckFieldTokenType(field.FExpressionTokens);
  field.FFieldName = CutShortString(field.FExpressionTokens->FieldName);
  field.FAliasName = CutShortString(field.FExpressionTokens->SourceAlias);
}

namespace {

// Stands for an omitted column list: INSERT INTO t VALUES (1, 2) gives one "*" field but two
// values.
void AddAllColumnsTarget(TDataQuery& node, std::vector<std::unique_ptr<TUpdateField>>& fields) {
  fields.push_back(std::make_unique<TUpdateField>(&node));
  fields.back()->FFieldName = "*";
  fields.back()->FExpressionLiteral = "*";
}

}  // namespace

void TSqlParser::ParseInsert() {
  node_.FShape.WantLiveResult = true;
  ExpectWord("INTO");
  ReadSourceTable(kInsertReserved, /*positioned=*/true);
  // Set once a SELECT in parentheses has been read, so that no second source is demanded after the
  // closing parenthesis.
  bool selected = false;
  if (parser_.SkipToken('(')) {
    if (AtWord("SELECT")) {
      AddAllColumnsTarget(node_, node_.FUpdateClauses.Fields);
      ParseNestedSelect(stInsertSelect);
      parser_.ErrorIfNotSkipToken(')');
      selected = true;
    } else {
      do ParseUpdateField();
      while (parser_.SkipToken(','));
      parser_.ErrorIfNotSkipToken(')');
    }
  } else {
    AddAllColumnsTarget(node_, node_.FUpdateClauses.Fields);
  }
  if (!selected) {
    if (AtWord("VALUES")) {
      parser_.NextToken();
      parser_.ErrorIfNotSkipToken('(');
      do {
        node_.FUpdateClauses.Values.push_back(std::make_unique<TUpdateValue>(&node_));
        TUpdateValue& value = *node_.FUpdateClauses.Values.back();
        parser_.MarkExpression();
        value.FExpressionTokens = parser_.ParseExpression1(kInsertValueOptions);
        value.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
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
  node_.FShape.WantLiveResult = true;
  ReadSourceTable(kUpdateReserved, /*positioned=*/true);
  ExpectWord("SET");
  // Each pass adds one field and one value, so entries at the same index in Fields and Values
  // belong together.
  do {
    ParseUpdateField();
    parser_.ErrorIfNotSkipToken('=');
    node_.FUpdateClauses.Values.push_back(std::make_unique<TUpdateValue>(&node_));
    TUpdateValue& value = *node_.FUpdateClauses.Values.back();
    parser_.MarkExpression();
    value.FExpressionTokens = parser_.ParseExpression1(kUpdateValueOptions);
    value.FExpressionLiteral = CutShortString(parser_.ExpressionAsString());
  } while (parser_.SkipToken(','));
  if (AtWord("FROM")) {
    parser_.NextToken();
    ParseUpdateFromTarget();
    while (parser_.SkipToken(',')) {
      node_.FShape.JoinedResult = true;
      ParseTableReference(kDmlListReserved, /*positioned=*/true);
    }
  }
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptions();
  CheckEndOfStatement();
}

// The first table after FROM must repeat the updated table, so it is compared with the existing
// front entry and no second source table is added here.
void TSqlParser::ParseUpdateFromTarget() {
  TSourceTable& target = *node_.FClauses.SourceTables.front();
  int32_t parentheses = 0;
  while (parser_.SkipToken('(')) ++parentheses;
  // The position is saved before the name is consumed, so the error points at the name: column 25
  // for u in UPDATE t SET a = 1 FROM u, t.
  const int32_t line = parser_.CurLine();
  const int32_t column = parser_.CurColumn();
  std::string written;
  const std::string name = ReadTableName(&written);
  const std::string bare =
      ExtractBaseFileName(SlashesToBackslashes(name), GetDataEngine()->DataExtension);
  if (CompareNamesText(bare, target.FTableName) != 0)
    verifier_.GeneralError(line, column, "Expected UPDATE table name but instead found " + written);
  const bool as = AtWord("AS");
  if (as) parser_.NextToken();
  // After AS a correlation name is required; without it, a symbol counts as one unless reserved.
  // It must match the one already given: UPDATE t x SET a = 1 FROM t y fails at y.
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
  node_.FShape.WantLiveResult = true;
  ExpectWord("FROM");
  ParseTableReference(kDmlListReserved, /*positioned=*/true);
  while (parser_.SkipToken(',')) {
    node_.FShape.JoinedResult = true;
    ParseTableReference(kDmlListReserved, /*positioned=*/true);
  }
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptions();
  CheckEndOfStatement();
}

// Optional: without COMMIT nothing is consumed. FLUSH may stand alone or follow the interval, but
// in COMMIT FLUSH INTERVAL 5 the word INTERVAL is left over for the caller to meet.
void TSqlParser::ParseCommitClause() {
  if (!AtWord("COMMIT")) return;
  parser_.NextToken();
  if (AtWord("INTERVAL")) {
    parser_.NextToken();
    // An interval of 0 would never commit; it is refused here.
    node_.FCommitOptions.Interval = ReadInteger("Integer", 1, INT32_MAX);
    if (AtWord("FLUSH")) {
      node_.FCommitOptions.Flush = true;
      parser_.NextToken();
    }
  } else if (AtWord("FLUSH")) {
    node_.FCommitOptions.Flush = true;
    parser_.NextToken();
  } else {
    parser_.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
}

// ---- Transactions ----

void TSqlParser::ParseStartTransaction() {
  if (AtWord("WITH")) {
    parser_.NextToken();
    // The list is created only when WITH is present, and cleared so that it holds just the names
    // read here.
    if (node_.FDdlClauses.TransactionTables == nullptr)
      node_.FDdlClauses.TransactionTables = std::make_unique<std::vector<std::string>>();
    node_.FDdlClauses.TransactionTables->clear();
    do node_.FDdlClauses.TransactionTables->push_back(ReadTableName());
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
    node_.FCommitOptions.Flush = true;
    parser_.NextToken();
  }
  CheckEndOfStatement();
}

}  // namespace kormel
