#include "engine/expr/testing/fake_sql.h"

#include "engine/expr/expression_tree.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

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

void TFakeQuery::BuildSubSelectFilter(TExpToken* inNode) {
  ++FilterBuilds;
  Result->Records = MatchCount ? MatchCount(inNode) : 0;
}

namespace {

std::vector<std::string> Words(const char* text, int32_t size) {
  std::vector<std::string> words;
  std::string word;
  for (int32_t i = 0; i <= size; ++i) {
    const char c = i < size ? text[i] : ' ';
    if (c == 0 || c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == 0) break;
    } else {
      word += static_cast<char>(AnsiLowerChar(static_cast<unsigned char>(c)));
    }
  }
  return words;
}

bool WordMatches(const std::string& search, const std::string& word) {
  if (!search.empty() && search.back() == '*')
    return word.compare(0, search.size() - 1, search, 0, search.size() - 1) == 0;
  return search == word;
}

}  // namespace

bool TFakeCursor::TextSearch(uint16_t fieldNum, const std::string& fieldName,
                             const char* searchWords, int32_t searchSize,
                             const char* valueWords, int32_t valueSize) {
  LastFieldNum = fieldNum;
  LastFieldName = fieldName;
  const std::vector<std::string> values = Words(valueWords, valueSize);
  for (const std::string& search : Words(searchWords, searchSize)) {
    bool found = false;
    for (const std::string& value : values) found = found || WordMatches(search, value);
    if (!found) return false;
  }
  return true;
}

int32_t TFakeCursor::TextOccurs(uint16_t fieldNum, const std::string& fieldName,
                                const char* searchWords, int32_t searchSize,
                                const char* valueWords, int32_t valueSize) {
  LastFieldNum = fieldNum;
  LastFieldName = fieldName;
  int32_t count = 0;
  const std::vector<std::string> values = Words(valueWords, valueSize);
  for (const std::string& search : Words(searchWords, searchSize))
    for (const std::string& value : values) count += WordMatches(search, value) ? 1 : 0;
  return count;
}

TFakeStatement::TFakeStatement() : Parser(this), Root(*this) {
  Parser.SetErrorCode(KORMEL_SQLPARSE);
  Parser.SetErrorContext("SQL statement");
  Parser.SetObjectContext(&Root);
}

}  // namespace kormel::testing
