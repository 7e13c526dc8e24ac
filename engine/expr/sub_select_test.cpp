// Sub-selects, parameters and extra tables, handed to the SQL processor
// through its interfaces (here the test double of testing/fake_sql.h).
#include <gtest/gtest.h>

#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/fake_sql.h"
#include "engine/expr/testing/parse_helpers.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::TFakeQuery;
using testing::TFakeStatement;

// What a WHERE clause may contain in these tests. Without a flag for it, a construct such as ? or
// a nested SELECT is not asked for by the caller.
const TParseOptions kWhere{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier,
                           pmAllowSubSelects};

// Loads the text, reads the first token and parses to the end; the parser expects that token to be
// current before it starts. Columns count from 1. The caller owns the returned tree and must free
// it; a syntax error leaves as an exception instead.
TExpToken* ParseWhere(TFakeStatement& statement, const std::string& text) {
  statement.Parser.SetExpression(text, 1, 1);
  statement.Parser.NextToken();
  return statement.Parser.ParseWholeExpression(kWhere);
}

TEST(SubSelectTest, InWithASubSelectMakesAQueryOfTheContext) {
  TFakeStatement statement;
  TExpToken* tree =
      ParseWhere(statement, "x NOT IN (SELECT a FROM t WHERE b IN (SELECT c FROM u)) AND y = ?");
  EXPECT_EQ(testing::DumpTree(tree),
            "AND(NOTSUBIN(x,{SELECT a FROM t WHERE b IN (SELECT c FROM u)}),EQ(y,NULL))");
  // The left side of the AND is NOTSUBIN, whose argument 0 is x and argument 1 the sub-select.
  const TExpToken* subSelect = tree->LeftExpToken->GetArgument(1);
  ASSERT_EQ(statement.Root.SubQueries.size(), 1u);
  auto* query = static_cast<TFakeQuery*>(statement.Root.SubQueries[0].get());
  // The node refers to the query without owning it; the parent's SubQueries does, as the end of
  // this test shows.
  EXPECT_EQ(subSelect->SourceObject, query);
  EXPECT_EQ(subSelect->TokenType, etFIELD);
  EXPECT_TRUE(query->WantLiveResult);
  EXPECT_EQ(query->SubSelectType, stSubSelect);
  EXPECT_EQ(query->ParentQuery, &statement.Root);
  // The inner sub-select belongs to the query that was being parsed.
  ASSERT_EQ(query->SubQueries.size(), 1u);
  auto* inner = static_cast<TFakeQuery*>(query->SubQueries[0].get());
  EXPECT_EQ(inner->ParentQuery, query);
  EXPECT_EQ(inner->Text, "SELECT c FROM u");
  // Items[1] is the WHERE condition of the outer sub-select, so the inner query is reached from
  // the tree as well as from the list.
  EXPECT_EQ(query->Items[1]->GetArgument(1)->SourceObject, inner);
  // Nodes made after the sub-select belong to the outer context again.
  EXPECT_EQ(statement.Parser.ObjectContext(), &statement.Root);
  EXPECT_EQ(tree->RightExpToken->SourceObject, &statement.Root);
  ASSERT_EQ(statement.ConstantParameters.size(), 1u);
  // The list holds the address of the node in the tree, not a copy, so these checks must come
  // before the tree is freed.
  EXPECT_EQ(statement.ConstantParameters[0], tree->RightExpToken->RightExpToken.get());
  FreeExpression(tree);  // the sub-queries stay with their parent query
  EXPECT_EQ(statement.Root.SubQueries.size(), 1u);
}

TEST(SubSelectTest, ParametersAreListedInOrderOfAppearance) {
  TFakeStatement statement;
  TExpToken* tree = ParseWhere(statement, "a = ? OR b BETWEEN ? AND ?");
  ASSERT_EQ(statement.ConstantParameters.size(), 3u);
  // Columns of the question marks, counted from 1: "a = ?" puts the first at 5, and those of
  // BETWEEN follow at 20 and 26.
  EXPECT_EQ(statement.ConstantParameters[0]->Column, 5);
  EXPECT_EQ(statement.ConstantParameters[1]->Column, 20);
  EXPECT_EQ(statement.ConstantParameters[2]->Column, 26);
  for (const TExpToken* p : statement.ConstantParameters) {
    EXPECT_EQ(p->TokenType, etCONST);
    // A parameter starts out as a constant that is NULL, with the question mark kept as its
    // literal.
    EXPECT_TRUE(p->IsNull);
    EXPECT_EQ(p->TokenLiteral, "?");
  }
  FreeExpression(tree);
}

// The operand of CASE is copied into each condition and then freed, so a
// parameter there would leave the statement a node that no longer exists.
TEST(SubSelectTest, CaseOperandTakesNoParameter) {
  TFakeStatement statement;
  try {
    TExpToken* tree = ParseWhere(statement, "CASE ? WHEN 1 THEN a WHEN 2 THEN b END = c");
    FreeExpression(tree);
    // Reached only when the parser accepted the text; the tree is freed first so that a failing
    // test does not leak it.
    ADD_FAILURE();
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorMessage, "Invalid expression ? found  in SQL statement");
    EXPECT_EQ(e.ErrorColumn, 6);
  }
  // The parameter must be refused before it is listed, or the statement would keep a pointer to a
  // discarded node.
  EXPECT_TRUE(statement.ConstantParameters.empty());
  // Conditions and values are not copied: parameters stand there as anywhere.
  TFakeStatement other;
  TExpToken* tree = ParseWhere(other, "CASE WHEN a = ? THEN ? END = c");
  EXPECT_EQ(other.ConstantParameters.size(), 2u);
  FreeExpression(tree);
}

// The columns are those of the whole text, not of the sub-select: in the first row the text ends
// at 27, and the missing expression is reported just past it, at 28.
TEST(SubSelectTest, ErrorsOfTheStatementParserPassThroughAndTheContextIsRestored) {
  struct Case {
    const char* text;
    const char* message;
    int32_t column;
  };
  const Case cases[] = {
      {"x IN (SELECT a FROM t WHERE", "Missing expression in SELECT SQL statement", 28},
      {"x IN (SELECT a b)", "Expected ) but instead found b in SELECT SQL statement", 16},
      {"x IN (SELECT SUM(*))", "Invalid expression * found  in SELECT SQL statement", 18},
      {"x IN (SELECT a + *)", "Invalid expression * found  in SELECT SQL statement", 18},
  };
  for (const Case& c : cases) {
    // Declared outside the try block so that its parser can still be inspected after the
    // exception.
    TFakeStatement statement;
    try {
      // The delete matters only if the parse unexpectedly succeeds; normally the exception leaves
      // before it.
      delete ParseWhere(statement, c.text);
      ADD_FAILURE() << c.text;
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KORMEL_SQLPARSE) << c.text;
      EXPECT_EQ(e.ErrorMessage, c.message) << c.text;
      EXPECT_EQ(e.ErrorColumn, c.column) << c.text;
    }
    // The failed sub-query must not stay current, or nodes made later by this parser would be
    // attached to it.
    EXPECT_EQ(statement.Parser.ObjectContext(), &statement.Root) << c.text;
  }
}

TEST(SubSelectTest, SelectNeedsAStatementAndItsQuery) {
  // A cursor's parser (no statement owner) has no place for a sub-query.
  const auto outcome = testing::ParseText("x IN (SELECT a)", kWhere);
  EXPECT_EQ(outcome.Message, "Invalid expression SELECT found  in filter expression");
  // The error points at the word SELECT, which starts at column 7, and not at the parenthesis
  // before it.
  EXPECT_EQ(outcome.Column, 7);
}

TEST(SubSelectTest, NestedSubSelectsAreBounded) {
  std::string text = "x";
  // 300 levels exceed the limit of 256. The closing parentheses are left out on purpose of the
  // test's outcome: the depth error must come on the way down, before their absence could be
  // noticed.
  for (int i = 0; i < 300; ++i) text += " IN (SELECT x FROM t WHERE x";
  TFakeStatement statement;
  try {
    delete ParseWhere(statement, text);
    ADD_FAILURE();
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorMessage,
              "Expression nested more than 256 levels deep in SELECT SQL statement");
  }
}

TEST(SubSelectTest, ExtraTablesAreTheQuerysOwn) {
  TFakeStatement statement;
  // The query lists the table it hands out, so the pointer is not freed here.
  TExpSourceTableClient* table = statement.Root.AddExtraTable("Sales");
  EXPECT_EQ(table->TableName(), "Sales");
  EXPECT_EQ(statement.Root.ExtraTables.size(), 1u);
}

}  // namespace
}  // namespace kormel
