/*
 * Checks the preparation of conditions from three sides: the wildcard test alone, the form of the
 * prepared tree, and the records it accepts. Conditions are written as text, turned into verified
 * trees by the shared helpers and then prepared. The local Prepare function goes on to evaluate
 * the result against the names in kNames and sums up form and matches as two strings, while the
 * folding test compares a dump of the whole tree. Input and prepared tree are separate and are
 * both freed by the test.
 */
#include "engine/expr/filter_preparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/eval_helpers.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/lib/data_types.h"

namespace kormel {
namespace {

using testing::TTestRecord;

TEST(FilterPreparation, TrailingWildcards) {
  // The escape cases depend on what precedes the last "%": in 'ab\%' it is escaped and the answer
  // is no, while 'ab\%%' has a free one after the escaped one. 'a_c%' counts as trailing here,
  // since refusing "_" is left to the LIKE preparation.
  const struct {
    const char* text;
    char wildcard, escape;
    bool result;
  } kCases[] = {
      {"", '*', 0, false},         {"*", '*', 0, true},
      {"***", '*', 0, true},       {"ab*", '*', 0, true},
      {"a*", '*', 0, true},        {"a*b", '*', 0, false},
      {"a**", '*', 0, true},       {"x*y*", '*', 0, false},
      {"*ab", '*', 0, false},      {"abc*d*", '*', 0, false},
      {"ab", '*', 0, false},       {"ab%%%", '%', 0, true},
      {"ab\\%", '%', '\\', false}, {"ab\\%%", '%', '\\', true},
      {"\\%", '%', '\\', false},   {"ab\\%\\%%", '%', '\\', true},
      {"a_c%", '%', 0, true},      {"%ab", '%', 0, false},
      {"a\\%b%", '%', '\\', true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(HasTrailingWildcard(c.text, c.wildcard, c.escape), c.result) << c.text;
}

// The names a condition is tried against, one per record.
const std::vector<const char*> kNames = {"abc", "ab",    "a", "ABC", "Abd",
                                         "ab%", "ab%%x", "%", "NULL"};

struct TPrepared {
  std::string Shape;    // root kind, operator, partial length, case flag
  std::string Matches;  // per name of kNames: 1 or 0
};

// Prepares the condition once and evaluates that one tree for all names, so a result left over
// from one record would show up in the next. A condition that does not verify gives empty strings,
// which fail the caller's comparisons too; EXPECT is used because a gtest ASSERT cannot return
// from a function with a result.
TPrepared Prepare(const std::string& text, bool caseInsensitive, bool noPartialCompare) {
  TExpToken* tree = testing::VerifiedTree(text, false);
  EXPECT_NE(tree, nullptr) << text;
  if (tree == nullptr) return {};
  // The client data is 0 because preparation evaluates column-free parts and needs no record; the
  // record comes with the evaluation below.
  TExpToken* prepared = PrepareFilterExpression(tree, 0, testing::LoadTestColumn, 0,
                                                caseInsensitive, noPartialCompare);
  TPrepared outcome;
  // Spells the root as, for example, "compare EQ 2 ci"; a root that is not a compare node lacks
  // the first word.
  outcome.Shape = (prepared->TokenType == etCOMPARE ? "compare " : "") +
                  std::string(testing::OperatorName(prepared->TokenOperator)) + " " +
                  std::to_string(prepared->PartialLength) +
                  (prepared->CaseInsensitive ? " ci" : "");
  for (const char* name : kNames) {
    const TTestRecord record{{{"Name", name}}};
    EvaluateExpression(prepared, nullptr, reinterpret_cast<intptr_t>(&record),
                       testing::LoadTestColumn, 0);
    // Any outcome other than TRUE counts as no match, as it would for a filter.
    outcome.Matches += testing::ValueText(*prepared) == "TRUE" ? "1" : "0";
  }
  FreeExpression(prepared);
  FreeExpression(tree);
  return outcome;
}

TEST(FilterPreparation, PatternComparisons) {
  // Shape alone does not tell all cases apart. = 'a*b' is left as an ordinary comparison and = '*'
  // turns into TRUE = TRUE, yet both read "EQ 0"; the matches, none against all, separate them. A
  // digit belongs to the name at the same place in kNames, so "110001100" stands for abc, ab, ab%
  // and ab%%x.
  const struct {
    const char* text;
    bool caseInsensitive, noPartialCompare;
    const char* shape;
    const char* matches;  // abc ab a ABC Abd ab% ab%%x % NULL
  } kCases[] = {
      {"Name = 'ab*'", false, false, "compare EQ 2", "110001100"},
      {"Name <> 'ab*'", false, false, "compare NE 2", "001110011"},
      {"Name = '*'", false, false, "EQ 0", "111111111"},
      {"Name = '***'", false, false, "EQ 0", "111111111"},
      {"Name <> '*'", false, false, "NE 0", "000000000"},
      {"Name = 'a*b'", false, false, "EQ 0", "000000000"},
      {"Name = 'ab*'", false, true, "compare EQ 0", "000000000"},
      {"Name = 'ABC'", true, false, "compare EQ 0 ci", "100100000"},
      {"Name = 'AB*'", true, false, "compare EQ 2 ci", "110111100"},
      {"Name = 'abc'", false, false, "EQ 0", "100000000"},
      {"Name = NULL", true, false, "compare EQ 0 ci", "000000001"},
      {"Name LIKE 'ab%'", false, false, "compare EQ 2", "110001100"},
      {"Name NOT LIKE 'ab%'", false, false, "compare NE 2", "001110011"},
      {"Name LIKE 'a_c%'", false, false, "LIKE 0", "100000000"},
      {"Name LIKE '%b'", false, false, "LIKE 0", "010000000"},
      {"Name LIKE '%'", false, false, "EQ 0", "111111111"},
      {"Name LIKE 'ab\\%%' ESCAPE '\\'", false, false, "compare EQ 3", "000001100"},
      {"Name LIKE 'ab\\%\\%%' ESCAPE '\\'", false, false, "compare EQ 4", "000000100"},
      {"Name LIKE '\\%' ESCAPE '\\'", false, false, "LIKE 0", "000000010"},
      {"Name LIKE 'AB%'", true, false, "compare EQ 2", "000100000"},
      {"UPPER(Name) = UPPER('ab')", false, false, "EQ 0 ci", "010000000"},
      {"UPPER(Name) = LOWER('AB')", false, false, "EQ 0", "000000000"},
      {"UPPER(Name) LIKE UPPER('ab%')", false, false, "compare EQ 2 ci", "110111100"},
      {"UPPER(Name) IN (UPPER('abc'), UPPER('x'))", false, false, "IN 0 ci", "100100000"},
      {"UPPER(Name) IN (UPPER('abc'), 'x')", false, false, "IN 0", "100100000"},
  };
  // The condition text is added to both messages because a failing row could not be identified
  // otherwise.
  for (const auto& c : kCases) {
    const TPrepared p = Prepare(c.text, c.caseInsensitive, c.noPartialCompare);
    EXPECT_EQ(p.Shape, c.shape) << c.text;
    EXPECT_EQ(p.Matches, c.matches) << c.text;
  }
}

// Compares whole dumps, so both the folded value and its type are checked: the same 2 * 3 becomes
// 6 beside Qty and 6F beside Price. In Qty + (1 + 2) > 0 the inner sum folds to 3 while the
// addition stays, because it holds a column.
TEST(FilterPreparation, ColumnFreePartsBecomeConstants) {
  const std::pair<const char*, const char*> kCases[] = {
      // The folded value takes the type of the column it meets.
      {"Qty > 2 * 3", "GT(Qty,6)"},
      {"-5 < Qty", "LT(-5,Qty)"},
      {"Qty = 2.5", "EQ(Qty,2)"},
      {"Price > 2 * 3", "GT(Price,6F)"},
      {"Qty BETWEEN 1 + 1 AND 10 / 2", "BETWEEN(Qty,2,5)"},
      {"Qty IN (1 + 1, Id)", "IN(Qty,2,Id)"},
      {"Qty + (1 + 2) > 0", "GT(ADD(Qty,3),0)"},
      {"LEFT(Name, 1 + 1) = 'ab'", "EQ(LEFT(Name,2),'ab')"},
      {"Qty > 1 AND 2 > 1", "AND(GT(Qty,1),TRUE)"},
  };
  for (const auto& [text, dump] : kCases) {
    TExpToken* tree = testing::VerifiedTree(text, false);
    // Ends the test here, before a null tree could be prepared.
    ASSERT_NE(tree, nullptr) << text;
    TExpToken* prepared =
        PrepareFilterExpression(tree, 0, testing::LoadTestColumn, 0, false, false);
    EXPECT_EQ(testing::DumpTree(prepared), dump) << text;
    FreeExpression(prepared);
    FreeExpression(tree);
  }
}

// The condition 1 = 1 holds no column, so its list would be folded like any other argument if it
// were not recognised. With the CASE intact the first branch yields Name, and 'abc' alone matches.
TEST(FilterPreparation, CaseConditionsStayWhole) {
  // Lists of CASE conditions and results are no values: never folded.
  const TPrepared p = Prepare("CASE WHEN 1 = 1 THEN Name ELSE 'x' END = 'abc'", false, false);
  EXPECT_EQ(p.Matches, "100000000");
}

// The first pass has already stripped the star, so the second sees 'ab' with no wildcard to
// recognise. The prefix compare survives only if the kind and PartialLength of the node are
// carried over.
TEST(FilterPreparation, PreparingTwiceKeepsCompareNodes) {
  TExpToken* tree = testing::VerifiedTree("Name = 'ab*' AND Qty > 1", false);
  ASSERT_NE(tree, nullptr);
  TExpToken* once = PrepareFilterExpression(tree, 0, testing::LoadTestColumn, 0, false, false);
  TExpToken* twice = PrepareFilterExpression(once, 0, testing::LoadTestColumn, 0, false, false);
  ASSERT_NE(twice->LeftExpToken, nullptr);
  EXPECT_EQ(twice->LeftExpToken->TokenType, etCOMPARE);
  EXPECT_EQ(twice->LeftExpToken->PartialLength, 2);
  // 'abz' begins with 'ab' but is not equal to it, so TRUE shows that the comparison still works
  // on the prefix.
  const TTestRecord record{{{"Name", "abz"}, {"Qty", "2"}}};
  EvaluateExpression(twice, nullptr, reinterpret_cast<intptr_t>(&record), testing::LoadTestColumn,
                     0);
  EXPECT_EQ(testing::ValueText(*twice), "TRUE");
  // The second pass copies instead of sharing nodes with the first, so all three trees are freed
  // separately.
  for (TExpToken* t : {tree, once, twice}) FreeExpression(t);
}

}  // namespace
}  // namespace kormel
