/*
 * Reads a small SELECT through the one parser that a statement shares with its queries, and keeps
 * the trees it yields. Because the parser is shared, ParseQuery starts at the current token and
 * leaves the parser at the first token it does not take, where the caller goes on. The query owns
 * the trees in Items until its destructor frees them.
 */
#include "engine/expr/testing/fake_sql.h"

#include "engine/expr/expression_tree.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel::testing {

TFakeQuery::~TFakeQuery() {
  for (TExpToken*& item : Items) FreeExpression(item);
}

void TFakeQuery::ParseQuery(TExpQueryClient* callingQuery) {
  if (Open) return;
  TExpressionParser& parser = statement_.Parser;
  ParentQuery = callingQuery;
  parser.SkipToken('(');
  parser.MarkStatement();
  parser.ErrorIfNotSymbol("SELECT");
  parser.SetErrorContext("SELECT SQL statement");
  parser.NextToken();
  do {
    Items.push_back(parser.ParseExpression1(
        {pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowTableQualifier}));
  } while (parser.SkipToken(','));
  if (parser.CheckTokenSymbol("FROM")) {
    parser.NextToken();
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table name", false);
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("WHERE")) {
    parser.NextToken();
    // The condition follows the select list in the same vector: two items and a WHERE make three
    // entries, the last being the condition.
    Items.push_back(parser.ParseExpression1(
        {pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier, pmAllowSubSelects}));
  }
  Text = parser.StatementAsString();
}

TExpSourceTableClient* TFakeQuery::AddExtraTable(const std::string& tableName) {
  ExtraTables.push_back(std::make_unique<TFakeSourceTable>());
  ExtraTables.back()->SetTableName(tableName);
  return ExtraTables.back().get();
}

TFakeStatement::TFakeStatement() : Parser(this), Root(*this) {
  Parser.SetErrorCode(KORMEL_SQLPARSE);
  Parser.SetErrorContext("SQL statement");
  Parser.SetObjectContext(&Root);
}

}  // namespace kormel::testing
