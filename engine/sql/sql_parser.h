// The SQL grammar: turns the token stream of a statement's expression
// parser into the statement tree (data_query.h).
//
// One TSqlParser is made per node being parsed (the root, each IN
// sub-select, the SELECT of INSERT ... SELECT, each set-operation partner).
// Every reader starts at the parser's current token and leaves it at the
// first token after what it read. Expressions are read by the expression
// parser under the options each clause allows:
//
//   select item             aggregates, "*", predicates, qualifiers
//   result name, GROUP BY,  a primary expression with qualifiers
//   ORDER BY, target column
//   WHERE                   predicates, "?", sub-selects, qualifiers
//   JOIN ... ON             predicates, "?", qualifiers
//   HAVING                  aggregates, predicates, qualifiers
//   INSERT VALUES value     predicates, "?"
//   UPDATE SET value        predicates, "?", qualifiers
//
// Errors are 11949 at the offending token: "Expected X but instead found T
// in C", "Missing X in C" at the end of the text, "Invalid expression T
// found  in C", or a verifier message + " in C"; C is "SQL statement" until
// the lead-in is read, then the upper-cased lead-in + " SQL statement". A
// sub-select or partner puts its own lead-in in C for the rest of the text.
// Integers too large for 32 bits, like integers outside the range of the
// field they fill, give "Integer" expected (a LOCALE CODE "locale code").
//
// A failed parse leaves the items read so far on the node; the statement
// frees the whole tree.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/data_query.h"

namespace kormel {

class TExpressionParser;
class TExpressionVerifier;

// Words that end a table reference instead of naming its correlation.
using TWordList = std::vector<std::string_view>;

// Expression options per clause (see the table above).
inline constexpr TParseOptions kSelectItemOptions{pmAllowAggregates, pmAllowAllFields,
                                                  pmAllowExtPredicates, pmAllowTableQualifier};
inline constexpr TParseOptions kQualifiedName{pmAllowTableQualifier};
inline constexpr TParseOptions kWhereOptions{pmAllowExtPredicates, pmAllowParameters,
                                             pmAllowSubSelects, pmAllowTableQualifier};
inline constexpr TParseOptions kJoinOptions{pmAllowExtPredicates, pmAllowParameters,
                                            pmAllowTableQualifier};
inline constexpr TParseOptions kHavingOptions{pmAllowAggregates, pmAllowExtPredicates,
                                              pmAllowTableQualifier};
inline constexpr TParseOptions kInsertValueOptions{pmAllowExtPredicates, pmAllowParameters};
inline constexpr TParseOptions kUpdateValueOptions{pmAllowExtPredicates, pmAllowParameters,
                                                   pmAllowTableQualifier};

// Reserved words after a table name, per statement.
inline const TWordList kSelectReserved = {
    "EXCLUSIVE", "LEFT",           "RIGHT",  "INNER",     "JOIN",  "WHERE",
    "ORDER",     "GROUP",          "HAVING", "TOP",       "RANGE", "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT"};
inline const TWordList kJoinReserved = {"EXCLUSIVE", "ON"};
inline const TWordList kInsertReserved = {"EXCLUSIVE", "VALUES", "SELECT"};
inline const TWordList kUpdateReserved = {"EXCLUSIVE", "SET"};
inline const TWordList kDmlListReserved = {"EXCLUSIVE", "LEFT",  "RIGHT",  "INNER",
                                           "JOIN",      "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

class TSqlParser {
 public:
  explicit TSqlParser(TDataQuery& node);

  // (sql_parse_walk.cpp) The parse walk of one node: lead-in, kind,
  // clauses, statement text.
  void ParseQuery(TDataQuery* callingQuery);

 private:
  // (sql_parse_walk.cpp) Reads the lead-in, sets the kind and the error
  // context.
  void ReadLeadIn();

  // ---- SELECT (sql_parser.cpp) ----
  void ParseSelect();
  void ParseSelectColumn();
  void ClassifySelectColumn(TResultField& field);
  void ClassifyAggregate(TResultField& field, TExpToken* call);
  void CollectHiddenAggregates(TExpToken* node);
  void ParseTableList(const TWordList& reserved);
  void ParseTableReference(const TWordList& reserved, bool positioned);
  void ParseJoinClauses(int32_t& parentheses);
  void ParseWhere();
  void ParseGroupBy();
  // True when an ORDER BY was written (a written one replaces the added one).
  bool ParseOrderBy();
  void ParseTrailingClauses();
  void ParseJoinOptions();
  // True when at least one partner was read.
  bool ParseMergeQueries();

  // ---- Data changes and transactions (sql_parser_dml.cpp) ----
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
  // The SELECT of INSERT ... SELECT.
  void ParseNestedSelect(TSubSelectType kind);
  void ParseUpdateField();
  void ParseUpdateFromTarget();
  void ParseCommitClause();

  // ---- DDL and maintenance (sql_parser_ddl.cpp) ----
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseMaintenance();
  void ParseColumnDefinition(TCreateField& field, bool typeRequired);
  void ParseColumnConstraints(TCreateField& field);
  void ParseTableOptions(bool alterTable);
  void ParseTextIndexOption();
  TCreateIndex& NewCreateIndex();
  void ParsePrimaryKeyClause(TCreateIndex& index);
  void ParseIndexPrefix(TCreateIndex& index);
  void ParseIndexFieldList(TCreateIndex& index, bool allowEmpty);
  void ParseIndexField(TCreateIndex& index);
  void ParseIndexCompression(TCreateIndex& index);
  std::string ParseConstraintLiteral(const char* expected);
  void ParseIfExists(bool& flag);
  void ParseIfNotExists(bool& flag);
  void ParseExportImportOptions();
  char ParseCharacterConstant();
  void SkipAnyToken();

  // ---- Helpers (sql_parser_support.cpp) ----
  // Parses child with the parser's object context on it.
  void ParseChildNode(TDataQuery& child);
  bool AtWord(std::string_view word) const;
  bool AtAnyWord(std::initializer_list<std::string_view> words) const;
  bool AtAnyWord(const TWordList& words) const;
  // Moves past word, else "Expected <expected>" (word itself by default).
  void ExpectWord(std::string_view word, std::string_view expected = {});
  // A name (identifier, [bracketed] or "quoted"), else expected.
  std::string ReadName(std::string_view expected);
  // name ["\" name], at most 255 characters; written receives the raw text.
  std::string ReadTableName(std::string* written = nullptr);
  // AS name, or a bare name not in reserved; "" when none.
  std::string ReadCorrelationName(const TWordList& reserved);
  // An integer token within [minimum, maximum], else expected.
  int32_t ReadInteger(std::string_view expected, int64_t minimum, int64_t maximum);
  TSourceTable& AddSourceTable(bool positioned);
  // A new source table: its name, correlation name and EXCLUSIVE.
  TSourceTable& ReadSourceTable(const TWordList& reserved, bool positioned);
  void CheckEndOfStatement();
  // Verifies and evaluates a tree of constants; its text (at most 255).
  std::string EvaluateConstantText(TExpToken* tree);
  bool IsRoot() const;
  bool InInsertSelect() const;
  // LOCALE and ENCRYPTED WITH, of a SELECT's result and of a table.
  void ParseLocaleOption();
  void ParseEncryptedOption();

  TDataQuery& node_;
  TExpressionParser& parser_;
  TExpressionVerifier& verifier_;
};

// The text cut to kMaxSqlShortString characters.
std::string CutShortString(std::string text);
// The first aggregate call in a tree (depth first), or null.
const TExpToken* FirstAggregate(const TExpToken* tree);
bool ContainsAggregate(const TExpToken* tree);
// The value of an integer constant; 0 for NULL or any other node.
int64_t IntegerConstantValue(const TExpToken& constant);

}  // namespace kormel
