/*
 * Runs expression texts and hand-built nodes through the evaluator and compares the results as
 * text. The table cases go through EvaluateText with a TTestRecord, whose Loads counter also shows
 * which columns were read. Tests that inspect a tree get it from VerifiedTree, evaluate it
 * themselves and release it with FreeExpression. Prefix comparison and the sub-select predicate
 * are tested on nodes built by hand, without the parser.
 */
#include "engine/expr/expression_evaluation.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/eval_helpers.h"
#include "engine/expr/testing/fake_sql.h"
#include "engine/expr/testing/value_texts.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::EvaluateText;
using testing::TTestRecord;

// Holds no values, so the cases read its columns as NULL: Name IS NULL is TRUE and Qty + 1 gives
// NULL.
const TTestRecord kNulls{};
// Cost is written as a scaled integer. The case Cost + 1 expects 22500, so adding 1 raises the
// figure by 10000, which makes 12500 stand for 1.25.
const TTestRecord kAbc{{{"Name", "abc"},
                        {"Qty", "7"},
                        {"Price", "2.5"},
                        {"Cost", "12500"},
                        {"OrderDate", "2024-02-29"},
                        {"Active", "1"},
                        {"Notes", "a memo"}}};

const TTestRecord kBCD{{{"Cost", "12500"}, {"Rate", "25"}}};

struct TCase {
  const char* text;
  const TTestRecord* record;
  // The expected result as text: NULL for a NULL value, or an error's name, as in EInvalidOp for
  // the root of -1 once TRUE AND lets evaluation reach it. A NULL text joined with + counts as
  // empty, so Name + 'x' expects x.
  const char* result;
};

// One line a case: the NULL rules, the predicates and the operators as the
// evaluator applies them to records.
const TCase kCases[] = {
    // Text comparisons and NULL.
    {"Name = NULL", &kNulls, "TRUE"},
    {"Name IS NULL", &kNulls, "TRUE"},
    {"Name = ''", &kNulls, "TRUE"},
    {"Name <> 'a'", &kNulls, "TRUE"},
    {"Name = 'a'", &kNulls, "FALSE"},
    {"Name IS NOT NULL", &kAbc, "TRUE"},
    {"Name = 'abc'", &kAbc, "TRUE"},
    {"Name = 'ABC'", &kAbc, "FALSE"},
    {"NULL = NULL", &kNulls, "TRUE"},
    {"NULL <> NULL", &kNulls, "FALSE"},
    // Ordering with a NULL integer.
    {"Qty > 5", &kNulls, "FALSE"},
    {"Qty < 5", &kNulls, "FALSE"},
    {"Qty = 5", &kNulls, "FALSE"},
    {"Qty >= Qty", &kNulls, "TRUE"},
    {"Qty <= Qty", &kNulls, "TRUE"},
    {"Qty >= 5", &kNulls, "FALSE"},
    {"Qty > 5", &kAbc, "TRUE"},
    // LIKE.
    {"Name LIKE 'a%'", &kNulls, "FALSE"},
    {"Name NOT LIKE 'a%'", &kNulls, "TRUE"},
    {"Name LIKE 'a_c'", &kAbc, "TRUE"},
    {"Name LIKE '%C'", &kAbc, "FALSE"},
    {"Name NOT LIKE 'x%'", &kAbc, "TRUE"},
    {"'50%' LIKE '50!%' ESCAPE '!'", &kNulls, "TRUE"},
    {"'500' LIKE '50!%' ESCAPE '!'", &kNulls, "FALSE"},
    // IN.
    {"NULL IN (1, NULL)", &kNulls, "TRUE"},
    {"3 IN (1, 2)", &kNulls, "FALSE"},
    {"3 NOT IN (1, 2)", &kNulls, "TRUE"},
    {"Qty IN (1, 7, 9)", &kAbc, "TRUE"},
    {"Name IN ('x', 'abc')", &kAbc, "TRUE"},
    {"Name IN ('ABC')", &kAbc, "FALSE"},
    // BETWEEN.
    {"5 BETWEEN 1 AND 5", &kNulls, "TRUE"},
    {"5 NOT BETWEEN 6 AND 1", &kNulls, "TRUE"},
    {"Qty BETWEEN 1 AND 5", &kAbc, "FALSE"},
    {"OrderDate BETWEEN '2024-02-01' AND '2024-03-01'", &kAbc, "TRUE"},
    // Short-circuit and NULL results of arithmetic.
    {"FALSE AND (SQRT(-1) > 0)", &kNulls, "FALSE"},
    {"TRUE OR (SQRT(-1) > 0)", &kNulls, "TRUE"},
    {"TRUE AND (SQRT(-1) > 0)", &kNulls, "EInvalidOp"},
    {"1/0 > 0", &kNulls, "FALSE"},
    {"1/0", &kNulls, "NULL"},
    {"7 MOD 0", &kNulls, "NULL"},
    {"Qty + 1", &kNulls, "NULL"},
    {"Qty * 2 + 1", &kAbc, "15"},
    {"Price * 2", &kAbc, "5"},
    {"Cost + 1", &kAbc, "22500"},
    // BCD sums keep the larger number of decimals, whatever the order.
    {"Cost + Rate", &kBCD, "12525"},
    {"Rate + Cost", &kBCD, "12525"},
    {"Name + 'def'", &kAbc, "abcdef"},
    {"Name || Other", &kNulls, ""},
    {"Name + 'x'", &kNulls, "x"},
    {"-Qty", &kAbc, "-7"},
    {"NOT Active", &kAbc, "FALSE"},
    {"OrderDate + 1", &kAbc, "2024-03-01"},
    {"Notes = 'a memo'", &kAbc, "TRUE"},
};

TEST(Evaluation, CasesAgainstRecords) {
  for (const TCase& c : kCases) EXPECT_EQ(EvaluateText(c.text, *c.record), c.result) << c.text;
}

// The answers alone could not show the skipping, since these expressions give the same result when
// the column is loaded. The load count is what proves it.
TEST(Evaluation, SkippedOperandsAreNeverLoaded) {
  // Of 1 IN (1, Qty) and FALSE AND Qty = 1, the column is not read.
  const std::pair<const char*, const char*> kSkips[] = {{"1 IN (1, Qty)", "TRUE"},
                                                        {"FALSE AND Qty = 1", "FALSE"},
                                                        {"TRUE OR Name = 'a'", "TRUE"},
                                                        {"IF(TRUE THEN 1 ELSE Qty) = 1", "TRUE"}};
  for (const auto& [text, result] : kSkips) {
    // A fresh copy for each text, so loads counted for one expression do not carry over to the
    // next.
    TTestRecord record{kAbc.Values};
    EXPECT_EQ(EvaluateText(text, record), result) << text;
    EXPECT_EQ(record.Loads, 0) << text;
  }
  // The counterpart that shows the counter moves: 2 differs from 1, so Qty is loaded once, and its
  // 7 does not match either.
  TTestRecord record{kAbc.Values};
  EXPECT_EQ(EvaluateText("2 IN (1, Qty)", record), "FALSE");
  EXPECT_EQ(record.Loads, 1);
}

TEST(Evaluation, TreesAsHighAsTheParserAllows) {
  // A chain of ANDs and a nest of parentheses near the parser's limits.
  std::string chain = "Qty = 7";
  // The parser hangs the tree built so far under the left side of each new AND, so evaluation
  // recurses about 900 levels down the left operands. With Qty at 7 no comparison ends the chain
  // early.
  for (int i = 0; i < 900; ++i) chain += " AND Qty = 7";
  std::string nest = "Qty";
  // Each pass wraps one more addition around the text, so with Qty at 7 the nest adds up to 207,
  // which is greater than 0.
  for (int i = 0; i < 200; ++i) nest = "(" + nest + " + 1)";
  for (const std::string& text : {chain, nest + " > 0"}) {
    TTestRecord record{kAbc.Values};
    EXPECT_EQ(EvaluateText(text, record), "TRUE");
    TExpToken* tree = testing::VerifiedTree(text);
    ASSERT_NE(tree, nullptr);
    // A round trip: the text written from the tree must parse back into an equal tree, even at
    // this height.
    TExpToken* again = testing::VerifiedTree(ExpressionToText(tree));
    EXPECT_TRUE(SameExpression(tree, again));
    FreeExpression(tree);
    FreeExpression(again);
  }
}

TEST(Evaluation, ColumnWithoutFieldCallbackIsAnInternalError) {
  TExpToken* tree = testing::VerifiedTree("Name = 'a'");
  ASSERT_NE(tree, nullptr);
  try {
    EvaluateExpression(tree, nullptr, 0, nullptr, 0);
    // Without this line the test would pass when nothing is thrown, as the checks sit in the
    // handler.
    ADD_FAILURE() << "no error";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_SQLPARSE);
    EXPECT_EQ(e.ErrorMessage, "Internal error: Column \"Name\" specified illegally");
    // The evaluator fills in only the message of the error context, so the position stays at zero.
    EXPECT_EQ(e.ErrorLine, 0);
    EXPECT_EQ(e.ErrorColumn, 0);
  }
  // A failed evaluation does not free the tree; it still belongs to the caller.
  FreeExpression(tree);
}

TEST(Evaluation, InnerNodesKeepTheirValues) {
  TExpToken* tree = testing::VerifiedTree("SUM(Qty * 2) > 3");
  ASSERT_NE(tree, nullptr);
  TTestRecord record{kAbc.Values};
  // The record reaches LoadTestColumn as an integer in clientData, which is why the record buffer
  // can be null. The record must outlive this call.
  EvaluateExpression(tree, nullptr, reinterpret_cast<intptr_t>(&record), testing::LoadTestColumn,
                     0);
  // The SQL processor accumulates the aggregate from its node's value.
  EXPECT_EQ(testing::ValueText(*tree->LeftExpToken), "14");
  // With Qty at 7 the SUM node on the left holds 7 * 2 = 14, and 14 > 3 makes the root TRUE. Both
  // values are read after the same evaluation.
  EXPECT_EQ(testing::ValueText(*tree), "TRUE");
  FreeExpression(tree);
}

// A compare node as the filter preparation makes it.
struct TCompareCase {
  TExpOperator op;
  const char* left;
  const char* right;
  // At most this many characters of each text are compared. With 3, abcdef equals abc, but ab does
  // not, having no third character; with 0 the whole texts count and abcdef differs from abc.
  int32_t partial;
  bool caseInsensitive;
  bool result;
};

TEST(Evaluation, CompareNodesMatchPrefixesAndIgnoreCase) {
  const TCompareCase kCompares[] = {
      {eoEQ, "abcdef", "abc", 3, false, true}, {eoEQ, "abcdef", "abc", 0, false, false},
      {eoEQ, "ABC", "abc", 0, true, true},     {eoEQ, "ABC", "abc", 0, false, false},
      {eoNE, "ABC", "abc", 0, false, true},    {eoEQ, "ab", "abc", 3, false, false},
      {eoEQ, "NULL", "abc", 0, false, false},  {eoNE, "NULL", "abc", 0, false, true},
      {eoEQ, "NULL", "NULL", 0, false, true},  {eoNE, "NULL", "NULL", 0, false, false},
  };
  for (const TCompareCase& c : kCompares) {
    // New nodes for each case, so a result left by the previous one cannot pass for this one's.
    TExpToken left, right, result;
    testing::SetNodeValue(left, dtString, 0, c.left);
    testing::SetNodeValue(right, dtString, 0, c.right);
    CompareStringOperands(c.op, static_cast<uint16_t>(c.partial), c.caseInsensitive, left, right,
                          result, 0);
    EXPECT_EQ(testing::ValueText(result), c.result ? "TRUE" : "FALSE")
        << c.left << " " << c.right << " " << c.partial;
  }
  // An untyped operand that is not NULL is unequal to everything.
  TExpToken untyped, text, result;
  testing::SetNodeValue(text, dtString, 0, "a");
  untyped.DataType = dtNone;
  CompareStringOperands(eoEQ, 0, false, untyped, text, result, 0);
  EXPECT_EQ(testing::ValueText(result), "FALSE");
}

TEST(Evaluation, InSubSelectAsksTheSubQuery) {
  testing::TFakeStatement statement;
  auto query = std::make_unique<testing::TFakeQuery>(statement);
  // Two rows remain whatever the outer value is, so the sub-select holds: NOT IN must give FALSE
  // and IN must give TRUE.
  query->MatchCount = [](TExpToken*) { return 2; };
  TExpToken* tree = new TExpToken;
  tree->TokenType = etEXTBINARY;
  tree->TokenOperator = eoNOTSUBIN;
  auto* outer = new TExpToken;
  outer->TokenType = etCONST;
  auto* subSelect = new TExpToken;
  // A column node evaluated without a field callback raises an error, and the calls below pass
  // none. The test therefore also fails if the evaluator walks into the sub-select node.
  subSelect->TokenType = etFIELD;
  // The node only points at the query, which stays owned by the unique_ptr above and outlives the
  // tree.
  subSelect->SourceObject = query.get();
  tree->SetArgument(0, outer);
  tree->SetArgument(1, subSelect);
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  EXPECT_EQ(testing::ValueText(*tree), "FALSE");
  tree->TokenOperator = eoSUBIN;
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  EXPECT_EQ(testing::ValueText(*tree), "TRUE");
  // One filter build for each of the two evaluations: the second asks the sub-query again instead
  // of reusing the first answer.
  EXPECT_EQ(query->FilterBuilds, 2);
  FreeExpression(tree);
}

}  // namespace
}  // namespace kormel
