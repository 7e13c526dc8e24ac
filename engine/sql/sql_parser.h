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
// Integers too large for 32 bits raise the class library's conversion
// error; integers outside the range of the field they fill give "Integer"
// expected.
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

class TSqlParser {
 public:
  explicit TSqlParser(TDataQuery& node);

  // The parse walk of one node: lead-in, kind, clauses, statement text.
  void ParseQuery(TDataQuery* callingQuery);

 private:
  // ---- Statement kinds (sql_parser.cpp) ----
  // Reads the lead-in, sets the kind and the error context.
  void ReadLeadIn();
  void ParseSelect();
  void ParseSelectColumn();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();

  // ---- Clauses (sql_parser.cpp) ----
  void ParseTableList(const TWordList& reserved);
  void ParseTableReference(const TWordList& reserved, bool positioned);
  void ParseJoinClauses(int32_t& parentheses);
  void ParseWhere();
  void ParseGroupBy();
  // True when an ORDER BY was written (a written one replaces the added one).
  bool ParseOrderBy();
  void ParseTrailingClauses();
  // True when at least one partner was read.
  bool ParseMergeQueries();
  void ParseCommitClause();
  void ParseJoinOptions();
  void ParseUpdateField();
  void ParseUpdateFromTarget();
  void ParseNestedSelect(TSubSelectType kind);
  void ParseLocaleOption();
  void ParseEncryptedOption();
  void ClassifySelectColumn(TResultField& field);
  void ClassifyAggregate(TResultField& field, TExpToken* call);
  void CollectHiddenAggregates(TExpToken* node);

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

  // ---- Helpers (sql_parser.cpp) ----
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
  void CheckEndOfStatement();
  // Verifies and evaluates a tree of constants; its text (at most 255).
  std::string EvaluateConstantText(TExpToken* tree);
  bool IsRoot() const;
  bool InInsertSelect() const;

  TDataQuery& node_;
  TExpressionParser& parser_;
  TExpressionVerifier& verifier_;
};

// Sub-trees of a select item.
bool ContainsAggregate(const TExpToken* tree);
// Text of an expression tree from its nodes' literals (for items the parser
// makes itself, such as hidden aggregate columns).
std::string ExpressionLiteralText(const TExpToken* tree);

}  // namespace kormel
