/*
 * Checks the parser from the outside: most tests hand a text and parse options to ParseText and
 * compare the outcome, either a dumped tree or an error's code, message, line and column, with a
 * table of expected values. Node fields that a dump leaves out are checked on a real tree from
 * ParseTree, which the test must free. The nesting and height limits are tested on both sides,
 * with generated texts far over them and others just under. The last test bypasses the parser and
 * builds a tree by hand, because the copy, measure and free walks must cope with trees higher than
 * the parser accepts.
 */
#include "engine/expr/expression_parser.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/parse_helpers.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::kAllOptions;
using testing::kFilterOptions;
using testing::kSelectOptions;
using testing::kWhereOptions;
using testing::ParseText;

// One text and the dump of the tree it must give. The dump writes a node as its operator with the
// operands in parentheses, so grouping shows without source parentheses: (a + b) * c becomes
// MUL(ADD(a,b),c). An integer constant past 32 bits ends in L and a floating one in F.
struct TreeCase {
  const char* text;
  TParseOptions options;
  const char* tree;
};

TEST(ExpressionParserTest, TextsGiveTrees) {
  // The integer cases sit on the type limits: 2147483647 stays a plain integer, 2147483648 is one
  // too many and becomes a large integer, and 12345678901234567890 exceeds 64 bits too and falls
  // back to floating point. The last case removes pmAllowExtPredicates, yet the condition of IF
  // must still accept IS NULL.
  const TreeCase cases[] = {
      {"a = 1 OR b = 2 AND c = 3", kFilterOptions, "OR(EQ(a,1),AND(EQ(b,2),EQ(c,3)))"},
      {"NOT a = 1 AND b = 2", kFilterOptions, "AND(NOT(EQ(a,1)),EQ(b,2))"},
      {"a OR b OR c", kFilterOptions, "OR(OR(a,b),c)"},
      {"a - b - c", kFilterOptions, "SUB(SUB(a,b),c)"},
      {"-a * b", kFilterOptions, "MUL(MINUS(a),b)"},
      {"+a", kFilterOptions, "PLUS(a)"},
      {"a * b / c MOD d", kFilterOptions, "MOD(DIV(MUL(a,b),c),d)"},
      {"a + b * c", kFilterOptions, "ADD(a,MUL(b,c))"},
      {"(a + b) * c", kFilterOptions, "MUL(ADD(a,b),c)"},
      {"a || b + c", kFilterOptions, "ADD(ADD(a,b),c)"},
      {"a | | b", kFilterOptions, "ADD(a,b)"},
      {"a < > b", kFilterOptions, "NE(a,b)"},
      {"a >< b", kFilterOptions, "NE(a,b)"},
      {"a <= b", kFilterOptions, "LE(a,b)"},
      {"a >= b", kFilterOptions, "GE(a,b)"},
      {"a < b", kFilterOptions, "LT(a,b)"},
      {"a > -b", kFilterOptions, "GT(a,MINUS(b))"},
      {"x IS NULL", kFilterOptions, "EQ(x,NULL)"},
      {"x is not null", kFilterOptions, "NE(x,NULL)"},
      {"x BETWEEN 1 AND 5 AND y", kFilterOptions, "AND(BETWEEN(x,1,5),y)"},
      {"x NOT BETWEEN a + 1 AND 5", kFilterOptions, "NOTBETWEEN(x,ADD(a,1),5)"},
      {"x LIKE 'a%'", kFilterOptions, "LIKE(x,'a%')"},
      {"x NOT LIKE 'a!%' ESCAPE '!'", kFilterOptions, "NOTLIKE(x,'a!%','!')"},
      {"x IN (1, 2.5, 'a', 3000000000)", kFilterOptions, "IN(x,1,2.5F,'a',3000000000L)"},
      {"x NOT IN (y)", kFilterOptions, "NOTIN(x,y)"},
      {"NOT x IN (1)", kFilterOptions, "NOT(IN(x,1))"},
      {"(((a)))", kFilterOptions, "a"},
      {"''", kFilterOptions, "NULL"},
      {"'It''s'", kFilterOptions, "'It's'"},
      {"#65 = #0", kFilterOptions, "EQ('A','')"},
      {"2147483647", kFilterOptions, "2147483647"},
      {"2147483648", kFilterOptions, "2147483648L"},
      {"12345678901234567890", kFilterOptions, "1.2345678901234567e+19F"},
      {"1.5 + 1e5 + .5", kFilterOptions, "ADD(ADD(1.5F,100000F),0.5F)"},
      {"TRUE OR false OR Null", kFilterOptions, "OR(OR(TRUE,FALSE),NULL)"},
      {"[Order Date] = \"From\"", kFilterOptions, "EQ(Order Date,From)"},
      {"[  padded  ]", kFilterOptions, "padded"},
      {"[Left] = [Sum]", kFilterOptions, "EQ(Left,Sum)"},
      {"t.Name = \"c\".[x]", kWhereOptions, "EQ(t.Name,c.x)"},
      {"[c:\\data\\cust.dat].Name", kWhereOptions, "cust.Name"},
      {"[/data/cust.DAT].Name", kWhereOptions, "cust.Name"},
      {"*", kSelectOptions, "*"},
      {"t.*", kSelectOptions, "t.*"},
      {"COUNT(*)", TParseOptions{pmAllowAggregates}, "COUNT(*)"},
      {"a = ? AND b = ?", kWhereOptions, "AND(EQ(a,NULL),EQ(b,NULL))"},
      {"IF(x IS NULL, 1, 2)", kFilterOptions.Without(pmAllowExtPredicates),
       "IF(EQ(x,NULL),1,2)"},
  };
  for (const TreeCase& c : cases) {
    const auto outcome = ParseText(c.text, c.options);
    // The outcome is streamed as well, so that a text that fails to parse reports more than an
    // empty tree.
    EXPECT_EQ(outcome.Tree, c.tree) << c.text << " " << outcome;
  }
}

// Parses without requiring the text to end, so what a level leaves behind can be checked. In a = b
// = c level 4 takes one comparison, giving EQ(a,b), and the second = stays current for the caller.
TEST(ExpressionParserTest, EachLevelStopsAtTheFirstTokenItCannotTake) {
  struct Case {
    const char* text;
    const char* tree;
    // The text from the token left current; empty when the whole text was consumed.
    const char* rest;
  };
  const Case cases[] = {
      {"a = b = c", "EQ(a,b)", "="},
      {"NOT NOT x", "NOT(NOT)", "x"},
      {"a b", "a", "b"},
      {"x BETWEEN 1 AND 2 AND 3", "AND(BETWEEN(x,1,2),3)", ""},
      {"a) OR b", "a", ")"},
  };
  for (const Case& c : cases) {
    const auto outcome = ParseText(c.text, kFilterOptions, /*whole=*/false);
    EXPECT_EQ(outcome.Tree, c.tree) << c.text << " " << outcome;
    EXPECT_EQ(outcome.Rest, c.rest) << c.text;
  }
}

TEST(ExpressionParserTest, NodesKeepTheirLiteralsPositionsAndParseTimeTypes) {
  // OR binds most weakly, so the root is the OR, its left operand the AND of the first two
  // conditions and its right operand the IS NOT NULL.
  TExpToken* tree = testing::ParseTree("a < > b AND\n  x NOT  BETWEEN -c AND 2 OR y IS NOT NULL",
                                       kFilterOptions);
  // Stops the test on a failed parse, since the lines below dereference the tree.
  ASSERT_NE(tree, nullptr);
  const TExpToken* andNode = tree->LeftExpToken.get();
  const TExpToken* ne = andNode->LeftExpToken.get();
  // The literal is the raw text from the first character to the last, so the blank between the two
  // operator tokens is kept.
  EXPECT_EQ(ne->TokenLiteral, "< >");
  EXPECT_EQ(ne->Line, 1);
  EXPECT_EQ(ne->Column, 3);
  EXPECT_EQ(ne->DataType, dtBoolean);
  const TExpToken* between = andNode->RightExpToken.get();
  EXPECT_EQ(between->TokenType, etEXTBINARY);
  EXPECT_EQ(between->TokenLiteral, "NOT  BETWEEN");
  EXPECT_EQ(between->Line, 2);
  EXPECT_EQ(between->Column, 5);
  // Argument 0 is the tested value, so argument 1 is the lower bound. A sign's literal takes in
  // its operand.
  EXPECT_EQ(between->GetArgument(1)->TokenLiteral, "-c");
  const TExpToken* isNotNull = tree->RightExpToken.get();
  EXPECT_EQ(isNotNull->TokenLiteral, "IS NOT NULL");
  // The NULL constant made for IS NOT NULL has no text of its own, because the operator's literal
  // already contains the word. BinaryText in expression_text.cpp recognizes the form by this empty
  // literal; with text here it would print NULL twice.
  EXPECT_EQ(isNotNull->RightExpToken->TokenLiteral, "");
  EXPECT_EQ(isNotNull->RightExpToken->Column, isNotNull->Column);
  EXPECT_EQ(isNotNull->RightExpToken->DataType, 0);
  FreeExpression(tree);

  tree = testing::ParseTree("(1 + 2.5) * 3 || 'a'", kFilterOptions);
  ASSERT_NE(tree, nullptr);
  // Only the first bar is kept as the literal, and BinaryText turns it back into two.
  EXPECT_EQ(tree->TokenLiteral, "|");
  EXPECT_EQ(tree->DataType, dtInteger);  // the left operand's, until verified
  // This is the node for 1 + 2.5: it takes the type of its left operand 1 although 2.5 is
  // floating, and the same rule carries the integer type up through the product to the root.
  EXPECT_EQ(tree->LeftExpToken->LeftExpToken->DataType, dtInteger);
  FreeExpression(tree);
}

// A text that must fail. Line and column count from 1 and name the first token of the text found,
// so t.* = 1 is reported at column 1 although the = is what makes it invalid.
struct ErrorCase {
  const char* text;
  TParseOptions options;
  const char* message;
  int32_t line;
  int32_t column;
};

TEST(ExpressionParserTest, BadTextsGiveCodeMessageLineAndColumn) {
  // Options without the extended predicates. The keywords are still read before they are refused,
  // so the message holds them in full, as in NOT LIKE, and x IS NOT 5 gives the same missing NULL
  // error as under the filter options.
  const TParseOptions noPredicates;
  const ErrorCase cases[] = {
      {"Amount >", kFilterOptions, "Missing expression in filter expression", 1, 9},
      {"", kFilterOptions, "Missing expression in filter expression", 1, 1},
      {"- -a", kFilterOptions, "Expected expression but instead found - in filter expression", 1,
       3},
      {"x IS 5", kFilterOptions, "Expected NULL or NOT but instead found 5 in filter expression",
       1, 6},
      {"x IS NOT 5", kFilterOptions, "Expected NULL but instead found 5 in filter expression", 1,
       10},
      {"x IS NOT 5", noPredicates, "Expected NULL but instead found 5 in filter expression", 1,
       10},
      {"x BETWEEN 1 OR 5", kFilterOptions,
       "Expected AND but instead found OR in filter expression", 1, 13},
      {"x IN ()", kFilterOptions, "Expected expression but instead found ) in filter expression",
       1, 7},
      {"x IN 1", kFilterOptions, "Expected ( but instead found 1 in filter expression", 1, 6},
      {"x IN (1, 2", kFilterOptions, "Missing ) in filter expression", 1, 11},
      {"x NOT 5", kFilterOptions, "Expected expression but instead found 5 in filter expression",
       1, 7},
      {"a | b", kFilterOptions, "Expected | but instead found b in filter expression", 1, 5},
      {"x NOT LIKE 'a%'", noPredicates, "Invalid expression NOT LIKE found  in filter expression",
       1, 3},
      {"x LIKE 'a%'", noPredicates, "Invalid expression LIKE found  in filter expression", 1, 3},
      {"x IN (1)", noPredicates, "Invalid expression IN found  in filter expression", 1, 3},
      {"x IS  NULL", noPredicates, "Invalid expression IS  NULL found  in filter expression", 1,
       3},
      {"* + 1", kSelectOptions, "Invalid expression * + found  in filter expression", 1, 1},
      {"t.* = 1", kSelectOptions, "Invalid expression t.* = found  in filter expression", 1, 1},
      {"* OR a", kSelectOptions, "Invalid expression * OR found  in filter expression", 1, 1},
      {"a + *", kSelectOptions, "Invalid expression * found  in filter expression", 1, 5},
      {"Name = 'x' ANDD Qty > 3", kFilterOptions,
       "Invalid expression ANDD found  in filter expression", 1, 12},
      {"a = b = c", kFilterOptions, "Invalid expression = found  in filter expression", 1, 7},
      {"x IN (SELECT a FROM t)", kWhereOptions,
       "Invalid expression SELECT found  in filter expression", 1, 7},
      {"x IN (SELECT a FROM t)", kAllOptions,
       "Invalid expression SELECT found  in filter expression", 1, 7},
      {"a = 1\nAND b >", kFilterOptions, "Missing expression in filter expression", 2, 8},
      {"(a", kFilterOptions, "Missing ) in filter expression", 1, 3},
      {"'abc\nx", kFilterOptions, "Expected ' but instead found 'ab in filter expression", 1, 1},
  };
  for (const ErrorCase& c : cases) {
    const auto outcome = ParseText(c.text, c.options);
    EXPECT_EQ(outcome.Code, KORMEL_INVALIDFILTER) << c.text;
    EXPECT_EQ(outcome.Message, c.message) << c.text;
    EXPECT_EQ(outcome.Line, c.line) << c.text;
    EXPECT_EQ(outcome.Column, c.column) << c.text;
  }
}

TEST(ExpressionParserTest, PositionsOnTheFirstLineCountFromTheColumnOffset) {
  auto outcome = ParseText("a >", kFilterOptions, true, /*columnOffset=*/5);
  // The end of the text is the fourth position, and an offset of 5 moves it to 5 + 3 = 8.
  EXPECT_EQ(outcome.Column, 8);
  // The saved token keeps its own line's offset after a line end.
  outcome = ParseText("x NOT\nLIKE 'a'", TParseOptions{}, true, /*columnOffset=*/5);
  EXPECT_EQ(outcome.Message, "Invalid expression NOT\nLIKE found  in filter expression");
  EXPECT_EQ(outcome.Line, 1);
  EXPECT_EQ(outcome.Column, 7);
}

// Each level of nesting costs the parser a few stack frames and every later
// walk over the tree one; both are bounded.
TEST(ExpressionParserTest, DeepNestingIsRefusedCleanly) {
  const std::string deep(100000, '(');
  struct Case {
    std::string text;
    const char* message;
    // Zero means that the column is not checked.
    int32_t column;
  };
  // The cases keep only pointers into these two messages, so both strings must outlive the table.
  const std::string nestingMessage =
      "Expression nested more than 256 levels deep in filter expression";
  const std::string heightMessage =
      "Expression nested more than 1000 levels deep in filter expression";
  std::string notChain;
  // NOT does not nest by itself; the parenthesis after it does. Each repeat has 5 characters, so
  // the 257th parenthesis, the first one refused, is at column 5 * 256 + 5 = 1285.
  for (int i = 0; i < 100000; ++i) notChain += "NOT (";
  std::string orChain = "a = 0";
  // There are no parentheses here, so only the height limit can refuse the text: 1,199 ORs above a
  // comparison and its operands make 1,201 levels.
  for (int i = 1; i < 1200; ++i) orChain += " OR a = " + std::to_string(i % 10);
  std::string functions;
  // A function is reported at its name, not at its parenthesis, so the 257th ABS gives column 4 *
  // 256 + 1 = 1025.
  for (int i = 0; i < 300; ++i) functions += "ABS(";
  const Case cases[] = {
      {deep + "a", nestingMessage.c_str(), 257},
      {notChain + "a", nestingMessage.c_str(), 5 * 256 + 5},
      {functions + "a", nestingMessage.c_str(), 4 * 256 + 1},
      {orChain, heightMessage.c_str(), 0},
  };
  for (const Case& c : cases) {
    const auto outcome = ParseText(c.text, kFilterOptions);
    EXPECT_EQ(outcome.Code, KORMEL_INVALIDFILTER);
    EXPECT_EQ(outcome.Message, c.message);
    if (c.column != 0) {
      EXPECT_EQ(outcome.Column, c.column);
    }
  }
  // A NOT directly after NOT is a column named NOT, so a bare chain never
  // nests: the third NOT starts a NOT LIKE, NOT IN or NOT BETWEEN that the
  // fourth cannot continue.
  std::string bareNots;
  for (int i = 0; i < 100000; ++i) bareNots += "NOT ";
  const auto outcome = ParseText(bareNots + "x", kFilterOptions);
  EXPECT_EQ(outcome.Message, "Expected expression but instead found NOT in filter expression");
  // Each NOT and its blank take 4 columns, so the fourth starts at 3 * 4 + 1 = 13.
  EXPECT_EQ(outcome.Column, 13);
  // Just inside both limits.
  std::string inside = std::string(255, '(') + "a" + std::string(255, ')');
  EXPECT_EQ(ParseText(inside, kFilterOptions).Tree, "a");
  std::string longChain = "a";
  // 998 ORs above the leftmost a make a tree 999 nodes high, against a limit of 1,000.
  for (int i = 0; i < 998; ++i) longChain += " OR a";
  EXPECT_EQ(ParseText(longChain, kFilterOptions).Code, 0);
}

// Runs body on a thread with a small stack, so that a walk that recursed
// once per level would overflow it.
template <class Body>
void OnSmallStack(Body body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // pthread_create takes a plain function pointer, which only a lambda without captures converts
  // to, so body travels through the void pointer.
  auto run = [](void* argument) -> void* {
    (*static_cast<Body*>(argument))();
    return nullptr;
  };
  // The thread uses body in this frame, so the join must come before the return. The assertion
  // leaves the function when no thread was created, which keeps the join from using an unset
  // handle.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(ExpressionTreeTest, TreesAreCopiedMeasuredAndFreedWithoutRecursion) {
  OnSmallStack([] {
    TExpToken* root = new TExpToken;
    TExpToken* node = root;
    // Each node gets only argument 1, which makes a chain of 20,000 nodes below the root. A stack
    // of 256 KB leaves about 13 bytes for each level, too little for one call frame, so a
    // recursive walk cannot pass.
    for (int i = 0; i < 20000; ++i) {
      node->SetArgument(1, new TExpToken);
      node = node->GetArgument(1);
    }
    TExpToken* copy = CopyExpression(root);
    EXPECT_EQ(ExpressionHeight(copy), 20001);
    // The copy must keep the empty slot before the child rather than close the gap, since an
    // argument's index gives its meaning.
    EXPECT_EQ(copy->GetArgument(0), nullptr);
    FreeExpression(copy);
    FreeExpression(root);
    // FreeExpression also clears the caller's pointer.
    EXPECT_EQ(root, nullptr);
  });
}

}  // namespace
}  // namespace kormel
