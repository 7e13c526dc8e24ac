/*
 * Checks the operations on whole expression trees: writing a tree back as text, comparing,
 * copying, searching, rewriting and folding into constants. ParseTree and VerifiedTree hand out
 * bare pointers, so a test frees what it gets with FreeExpression unless it has passed the tree
 * on, as it does to AppendAndCondition. The folding tests take their trees from VerifiedTree, the
 * others from ParseTree. Where a test walks a table, the row's text goes into the failure message,
 * so that a failing row can be told from its neighbours.
 */
#include "engine/expr/expression_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/eval_helpers.h"
#include "engine/expr/testing/parse_helpers.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/expr/testing/value_texts.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::kAllOptions;
using testing::ParseTree;

// A text that does not parse gives the words "parse error", so a mistaken table row fails by a
// plain mismatch and no null tree is written.
std::string TextOf(const std::string& expression) {
  TExpToken* tree = ParseTree(expression, kAllOptions);
  if (tree == nullptr) return "parse error";
  std::string text = ExpressionToText(tree);
  FreeExpression(tree);
  return text;
}

TEST(ExpressionTree, TextOfEachKindOfNode) {
  // Left is what is parsed, right what must be written. (a - b) - c loses its parentheses because
  // subtraction groups to the left anyway, while a - (b - c) must keep them. A CASE with an
  // operand comes back as comparisons, with the absent ELSE spelled out as NULL.
  const std::pair<const char*, const char*> kTexts[] = {
      {"a IN (1, 2)", "a IN (1 , 2)"},
      {"x NOT BETWEEN 1 AND 5", "x NOT BETWEEN 1 AND 5"},
      {"Name LIKE 'a!%%' ESCAPE '!'", "Name LIKE 'a!%%' ESCAPE '!'"},
      {"TRIM(LEADING ' ' FROM Name)", "TRIM(LEADING ' ',Name)"},
      {"CAST(x AS INTEGER)", "CAST(x,INTEGER)"},
      {"EXTRACT(MONTH FROM d)", "EXTRACT(MONTH,d)"},
      {"CURRENT_DATE()", "CURRENT_DATE()"},
      {"LEFT(Name FOR 3)", "LEFT(Name,3)"},
      {"NOT a = 1", "NOT a = 1"},
      {"-5 < Amount", "-5 < Amount"},
      {"-ABS(x)", "-ABS(x)"},
      {"(a OR b) AND c", "(a OR b) AND c"},
      {"a OR b AND c", "a OR b AND c"},
      {"a - (b - c)", "a - (b - c)"},
      {"(a - b) - c", "a - b - c"},
      {"x IS NULL", "x IS NULL"},
      {"x IS NOT NULL", "x IS NOT NULL"},
      {"a || b", "a || b"},
      {"LTRIM(Name)", "LTRIM(Name)"},
      {"CASE x WHEN 1 THEN 'a' END", "CASE WHEN x = 1 THEN 'a' ELSE NULL END"},
      // Arguments in parentheses where their function's syntax needs them.
      {"OCCURS((a AND b) IN s)", "OCCURS((a AND b),s)"},
      {"ROUND(x TO (1 + 1))", "ROUND(x,(1 + 1))"},
      {"CAST(a AND b AS BOOLEAN)", "CAST(a AND b,BOOLEAN)"},
  };
  for (const auto& [expression, text] : kTexts) EXPECT_EQ(TextOf(expression), text) << expression;
  EXPECT_EQ(ExpressionToText(nullptr), "");
}

// Written-back text parses to the same tree: over the parser's kept fuzz
// inputs and forms that need parentheses or their own spelling.
TEST(ExpressionTree, WrittenTextParsesToTheSameTree) {
  // Each text travels with its own parse options, and its written form is parsed under the same
  // ones, as the options decide what the parser accepts.
  std::vector<std::pair<TParseOptions, std::string>> inputs;
  const std::filesystem::path corpus =
      std::filesystem::path(__FILE__).parent_path() / "expression_parser_fuzz_corpus";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty() || (bytes[0] & 64) != 0) continue;  // SQL data types
    // The first byte gives the options and the rest is the expression: byte 5 followed by "a = 1"
    // parses "a = 1" under the options made from 5.
    inputs.emplace_back(TParseOptions::FromByte(bytes[0] & 63), bytes.substr(1));
  }
  // Taken before the fixed texts are added, so it counts corpus files alone and stops the test
  // when the directory is nearly empty.
  ASSERT_GE(inputs.size(), 8u);
  for (const char* text :
       {"NOT (a = 1 OR b = 2)", "-(a + b) * -c", "a * (b + c) / (d MOD 2)", "NOT NOT_x",
        "x BETWEEN (a OR b) AND c", "(a = b) = (c = d)", "(x LIKE 'a') IN (TRUE)",
        "ROUND(Price TO 2) + TRUNCATE(Price) + MOD(a, 2) + POWER(a TO 2)",
        "SUBSTRING(Name FROM 2 FOR 3) || UPPER(Name) || REPLACE('a' WITH 'b' IN Name)",
        "IF(a IS NULL THEN 1 ELSE 2) + IFNULL(a THEN 1 ELSE 2) + NULLIF(a, b)",
        "CASE WHEN a > 1 THEN 'x' WHEN a < 0 THEN 'y' ELSE 'z' END = 'x'",
        "TRIM(BOTH 'x' FROM Name) = RTRIM(ALLTRIM(Name))", "COUNT(*) > SUM(a) - AVG(b)",
        "EXTRACT(DAYOFWEEK FROM d) IN (1, 7) AND t.a NOT IN (1)"})
    inputs.emplace_back(kAllOptions, text);

  int checked = 0;
  for (const auto& [options, text] : inputs) {
    TExpToken* tree = ParseTree(text, options);
    if (tree == nullptr) continue;  // inputs kept for their errors
    const std::string written = ExpressionToText(tree);
    TExpToken* again = ParseTree(written, options);
    EXPECT_NE(again, nullptr) << text << " -> " << written;
    EXPECT_TRUE(SameExpression(tree, again)) << text << " -> " << written << "\n"
                                             << testing::DumpTree(tree) << "\n"
                                             << testing::DumpTree(again);
    ++checked;
    FreeExpression(tree);
    FreeExpression(again);
  }
  // Inputs that do not parse are skipped, so this keeps the test from passing with little checked.
  // The 14 fixed texts cannot reach 20 alone: at least six corpus inputs must parse too.
  EXPECT_GE(checked, 20);
}

TEST(ExpressionTree, SameExpressionComparesShapeAndNodes) {
  // b differs from a only in letter case and blanks and must count as the same; c differs in one
  // constant, 4 instead of 3.
  TExpToken* a = ParseTree("LEFT(Name, 3) = 'abc'", kAllOptions);
  TExpToken* b = ParseTree("left(NAME , 3) = 'abc'", kAllOptions);
  TExpToken* c = ParseTree("LEFT(Name, 4) = 'abc'", kAllOptions);
  EXPECT_TRUE(SameExpression(nullptr, nullptr));
  EXPECT_FALSE(SameExpression(a, nullptr));
  EXPECT_TRUE(SameExpression(a, b));
  EXPECT_FALSE(SameExpression(a, c));
  // One argument entry left empty makes the trees different.
  TExpToken* left = b->LeftExpToken.get();
  // Moving the argument out leaves a null entry in the vector, so both sides still have two
  // arguments and only the empty entry tells them apart.
  std::unique_ptr<TExpToken> second = std::move(left->ArgumentExpTokens[1]);
  EXPECT_FALSE(SameExpression(a, b));
  left->ArgumentExpTokens[1] = std::move(second);
  // FreeExpression empties the loop's own variable, not a, b or c, so these three must not be used
  // after the loop.
  for (TExpToken* tree : {a, b, c}) FreeExpression(tree);
}

// Counts the nodes of two trees of the same shape whose source positions
// differ.
int CopiedPositionsDiffering(const TExpToken* tree, const TExpToken* copy) {
  int differing = 0;
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending{{tree, copy}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    // A null on either side ends that branch uncounted, and the loop below passes over surplus
    // arguments. A difference in shape therefore shows as nothing here; the caller checks
    // SameExpression for that.
    if (a == nullptr || b == nullptr) continue;
    if (a->Line != b->Line || a->Column != b->Column) ++differing;
    pending.push_back({a->LeftExpToken.get(), b->LeftExpToken.get()});
    pending.push_back({a->RightExpToken.get(), b->RightExpToken.get()});
    for (int32_t i = 0; i < a->ArgumentCount() && i < b->ArgumentCount(); ++i)
      pending.push_back({a->GetArgument(i), b->GetArgument(i)});
  }
  return differing;
}

// The walks keep their first pending nodes on the stack and the rest on
// the heap: trees with more pending nodes than that (a long IN list, a
// chain of ANDs) copy node for node, text and source positions and all.
TEST(ExpressionTree, CopiesOfWideAndLongTreesAreTheSame) {
  // One IN node over Qty and the constants 0 to 99, far more than the 32 entries TPendingNodes
  // holds on the stack.
  std::string list = "Qty IN (0";
  for (int n = 1; n < 100; ++n) list += ", " + std::to_string(n);
  list += ")";
  std::string chain = "Qty = 0";
  // Gives 200 comparisons without parentheses: Qty = 0 AND Qty <> 1 AND Qty <> 2 OR Qty = 3 and so
  // on, with an OR before each multiple of three.
  for (int n = 1; n < 200; ++n) chain += (n % 3 == 0 ? " OR Qty = " : " AND Qty <> ") + std::to_string(n);
  for (const std::string& text : {list, chain, std::string("(") + list + ") AND (" + chain + ")"}) {
    SCOPED_TRACE(text.substr(0, 40));
    TExpToken* tree = ParseTree(text, kAllOptions);
    ASSERT_NE(tree, nullptr);
    TExpToken* copy = CopyExpression(tree);
    EXPECT_TRUE(SameExpression(tree, copy));
    EXPECT_EQ(ExpressionToText(copy), ExpressionToText(tree));
    // Positions need a check of their own: SameExpression takes trees as alike wherever their
    // tokens stand, as the test above shows with an added blank.
    EXPECT_EQ(CopiedPositionsDiffering(tree, copy), 0);
    EXPECT_GT(FindLastPositionedToken(copy)->Column, 1);
    // The original goes first on purpose. If the copy shared nodes with it, writing the copy's
    // text below would read freed memory.
    FreeExpression(tree);
    EXPECT_EQ(tree, nullptr);
    EXPECT_NE(ExpressionToText(copy).find("99"), std::string::npos);
    FreeExpression(copy);
  }
}

TEST(ExpressionTree, SearchesStopWhereTheirRulesSay) {
  struct TSearch {
    const char* text;
    bool notFound, field, nonAggregateField, constant, textSearch, aggregate;
  };
  // SUM(a) > 5 has a column, but only inside the aggregate, so field is true and nonAggregateField
  // false. TEXTSEARCH is no aggregate, so a column in its arguments counts for both.
  const TSearch kSearches[] = {
      {"a = 1", false, true, true, true, false, false},
      {"NOT (a = 1)", true, true, true, true, false, false},
      {"SUM(a) > 5", false, true, false, true, false, true},
      {"TEXTSEARCH('x' IN a) AND b IN (1, 2)", false, true, true, true, true, false},
      {"PI + 1", false, false, false, true, false, false},
  };
  for (const TSearch& s : kSearches) {
    TExpToken* tree = ParseTree(s.text, kAllOptions);
    ASSERT_NE(tree, nullptr) << s.text;
    EXPECT_EQ(ExpressionContainsNot(tree), s.notFound) << s.text;
    EXPECT_EQ(ExpressionContainsField(tree), s.field) << s.text;
    EXPECT_EQ(ExpressionContainsNonAggregateField(tree), s.nonAggregateField) << s.text;
    EXPECT_EQ(ExpressionContainsConstant(tree), s.constant) << s.text;
    EXPECT_EQ(ExpressionContainsTextSearch(tree), s.textSearch) << s.text;
    EXPECT_EQ(ExpressionContainsAggregate(tree), s.aggregate) << s.text;
    FreeExpression(tree);
  }
  // A compare node made by the filter preparation hides its aggregate.
  TExpToken* tree = ParseTree("SUM(a) > 5", kAllOptions);
  tree->TokenType = etCOMPARE;
  EXPECT_FALSE(ExpressionContainsAggregate(tree));
  FreeExpression(tree);
  tree = ParseTree("1 + b * c", kAllOptions);
  // The search runs depth first, left before right: the constant 1 is no column, and in the
  // product b is met before c.
  EXPECT_EQ(FindFirstFieldToken(tree)->FieldName, "b");
  // The later of the operands by position: c at column 9.
  EXPECT_EQ(FindLastPositionedToken(tree)->Column, 9);
  FreeExpression(tree);
}

TEST(ExpressionTree, RewritesOfComparisonsAndConditions) {
  // For <= and > both the operator and the operand order change; = and <> read the same from
  // either side, so only their operands move.
  const std::pair<const char*, const char*> kMirrors[] = {
      {"5 <= a", "a >= 5"}, {"5 = a", "a = 5"}, {"5 > a", "a < 5"}, {"5 <> a", "a <> 5"}};
  for (const auto& [text, mirrored] : kMirrors) {
    TExpToken* tree = ParseTree(text, kAllOptions);
    TExpToken* expected = ParseTree(mirrored, kAllOptions);
    MirrorComparison(tree);
    EXPECT_EQ(testing::DumpTree(tree), testing::DumpTree(expected)) << text;
    FreeExpression(tree);
    FreeExpression(expected);
  }
  TExpToken* conditions = nullptr;
  TExpToken* first = ParseTree("a = 1", kAllOptions);
  // The first condition becomes the tree itself, with no AND node around it, hence the check for
  // the same pointer. The tree owns it from here on, so first is not freed separately.
  AppendAndCondition(conditions, first);
  EXPECT_EQ(conditions, first);
  AppendAndCondition(conditions, ParseTree("b = 2", kAllOptions));
  EXPECT_EQ(ExpressionToText(conditions), "a = 1 AND b = 2");
  EXPECT_EQ(conditions->DataType, dtBoolean);
  // The two comparisons' right operands change places.
  TExpToken* one = conditions->LeftExpToken->RightExpToken.get();
  TExpToken* two = conditions->RightExpToken->RightExpToken.get();
  // These trees have not been through VerifyToken, which writes the parent links. ExchangeSubtrees
  // is given only the two nodes and has to reach their parents through UpperExpToken, so the links
  // are set by hand.
  one->UpperExpToken = conditions->LeftExpToken.get();
  two->UpperExpToken = conditions->RightExpToken.get();
  ExchangeSubtrees(one, two);
  EXPECT_EQ(ExpressionToText(conditions), "a = 2 AND b = 1");
  FreeExpression(conditions);
  EXPECT_EQ(AggregateOperatorOf("count"), eoCOUNT);
  EXPECT_EQ(AggregateOperatorOf("total"), eoNOTDEFINED);
  EXPECT_EQ(NormalizeCompareResult(-7), -1);
  EXPECT_EQ(NormalizeCompareResult(9), 1);
}

// An expression and the constant expected from it. The re-binding test reads only text, value and
// invalid, as its one constant is set up as an Integer beforehand.
struct TFold {
  const char* text;  // a column-free expression
  uint8_t type;      // of the reference column
  uint8_t decimals;
  const char* value;  // the constant's value text
  bool invalid;
};

TEST(ExpressionTree, EvaluateToConstantTakesTheColumnsType) {
  // 40000 exceeds the SmallInt maximum and becomes 32767 with InvalidValue set, while 2.5 drops
  // its fraction toward zero unflagged. In BCD units of 1/10,000, 2.5 is 25000. The Date becomes
  // its midnight in milliseconds: day 738,948, with 1 January of year 1 as day 1, times 86,400,000
  // gives 63845107200000. A String is not converted, so 'abc' stays as it is.
  const TFold kFolds[] = {
      {"40000", dtSmallInt, 0, "32767", true},
      {"-1", dtWord, 0, "0", true},
      {"-40000", dtSmallInt, 0, "-32768", true},
      {"2 * 3", dtFloat, 0, "6", false},
      {"2.5", dtInteger, 0, "2", false},
      {"-2.5", dtLargeInt, 0, "-2", false},
      {"2.5", dtBCD, 2, "25000", false},
      {"3000000000", dtInteger, 0, "2147483647", true},
      {"'abc'", dtInteger, 0, "abc", false},
      {"CAST('2024-03-03 12:00' AS TIMESTAMP)", dtDate, 0, "2024-03-03", false},
      {"CAST('2024-03-03' AS DATE)", dtTimestamp, 0, "63845107200000", false},
      {"TRUE", dtSmallInt, 0, "1", false},
  };
  for (const TFold& f : kFolds) {
    TExpToken* tree = testing::VerifiedTree(f.text, false);
    ASSERT_NE(tree, nullptr) << f.text;
    TExpToken reference;
    reference.DataType = f.type;
    reference.DataDecimals = f.decimals;
    reference.SetDataSize(testing::ValueSize(f.type, ""));
    // The expressions have no columns, so neither a record buffer nor a field callback is needed.
    TExpToken* constant = EvaluateToConstant(reference, tree, nullptr, 0, nullptr, 0);
    EXPECT_EQ(constant->TokenType, etCONST);
    EXPECT_EQ(testing::ValueText(*constant), f.value) << f.text;
    EXPECT_EQ(constant->InvalidValue, f.invalid) << f.text;
    FreeExpression(constant);
    FreeExpression(tree);
  }
}

// One constant re-bound in turn, as a join filter's is per outer row: each
// binding leaves only its own value, NULL and clamping included.
TEST(ExpressionTree, EvaluateIntoConstantLeavesOnlyTheLatestValue) {
  // The order matters: 7 after a clamped value must clear InvalidValue, the NULL must replace the
  // 7, and 2.5 must clear IsNull again. The last two rows repeat the clamping at the lower end and
  // its clearing.
  const TFold kBindings[] = {
      {"3000000000", dtInteger, 0, "2147483647", true},
      {"7", dtInteger, 0, "7", false},
      {"CAST(NULL AS FLOAT)", dtInteger, 0, "", false},
      {"2.5", dtInteger, 0, "2", false},
      {"-3000000000.5", dtInteger, 0, "-2147483648", true},
      {"12", dtInteger, 0, "12", false},
  };
  // Made once outside the loop, since the test is about what one binding leaves behind for the
  // next. The constant is its own reference, so its type and size must stand before the first
  // call.
  TExpToken constant;
  constant.TokenType = etCONST;
  constant.DataType = dtInteger;
  constant.SetDataSize(testing::ValueSize(dtInteger, ""));
  for (const TFold& f : kBindings) {
    TExpToken* tree = testing::VerifiedTree(f.text, false);
    ASSERT_NE(tree, nullptr) << f.text;
    EvaluateIntoConstant(constant, tree, nullptr, 0, nullptr, 0);
    // The type holds for the fractional and the Float NULL sources too: the value is converted,
    // not the constant.
    EXPECT_EQ(constant.DataType, dtInteger) << f.text;
    // A row with an empty value text expects NULL, and its value bytes are then not compared.
    EXPECT_EQ(constant.IsNull, *f.value == 0) << f.text;
    if (!constant.IsNull) {
      EXPECT_EQ(testing::ValueText(constant), f.value) << f.text;
    }
    EXPECT_EQ(constant.InvalidValue, f.invalid) << f.text;
    FreeExpression(tree);
  }
}

}  // namespace
}  // namespace kormel
