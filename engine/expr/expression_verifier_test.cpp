/*
 * Parses short filter texts, verifies them against a small in-memory column list and compares the
 * outcome with expected text. Verify does the work: it parses, installs LookUpColumn as the column
 * callback, runs the verifier, turns the root's type and the tree into strings, and frees the tree
 * before returning. An engine error becomes "line:column message", so one table of cases can mix
 * results and errors. Tests that inspect nodes after verification, or verify a tree twice, drive
 * the parser and the verifier themselves and free their own tree.
 */
#include "engine/expr/expression_verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/fake_sql.h"
#include "engine/expr/testing/parse_helpers.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::DumpTree;
using testing::kAllOptions;
using testing::ParseTree;

// A row of the pretend table schema, holding just what the column callback has to fill in on a
// node.
struct TColumn {
  const char* name;
  uint8_t type, subType;
  // For a String the size counts the NUL: Name has 21 and so holds 20 characters. Expected sizes
  // of concatenations depend on this.
  int32_t size;
  // Shows up in expected text for BCD alone. Cost has 2 and Rate has 4, so Cost + Rate is expected
  // as "BCD 34.4", the larger of the two.
  uint8_t decimals;
};

// The columns of the table the filters below run on.
const TColumn kColumns[] = {
    {"Name", dtString, stNoSubType, 21, 0},
    {"Code", dtString, stFixedChar, 5, 0},
    {"Wide", dtString, stWideChar, 21, 0},
    {"Qty", dtInteger, stNoSubType, 4, 0},
    {"Id", dtInteger, stAutoInc, 4, 0},
    {"Small", dtSmallInt, stNoSubType, 2, 0},
    {"W", dtWord, stNoSubType, 2, 0},
    {"Big", dtLargeInt, stNoSubType, 8, 0},
    {"Active", dtBoolean, stNoSubType, 2, 0},
    {"Price", dtFloat, stNoSubType, 8, 0},
    {"Amount", dtFloat, stCurrency, 8, 0},
    {"Cost", dtBCD, stNoSubType, 34, 2},
    {"Rate", dtBCD, stNoSubType, 34, 4},
    {"OrderDate", dtDate, stNoSubType, 4, 0},
    {"ShipDate", dtDate, stNoSubType, 4, 0},
    {"At", dtTime, stNoSubType, 4, 0},
    {"Stamp", dtTimestamp, stNoSubType, 8, 0},
    {"Notes", dtBlob, stMemo, 8, 0},
    {"Pic", dtBlob, stGraphic, 8, 0},
    {"Raw", dtBytes, stNoSubType, 8, 0},
};

// Plays the owner's part in column lookup. It searches kColumns by FieldName alone, ignoring the
// client data and any source alias, and fills in the four properties the type checks and size
// calculations read.
bool LookUpColumn(intptr_t, TExpToken* field) {
  for (const TColumn& c : kColumns) {
    // strcasecmp answers 0 for equal names, so a nonzero result skips the row; the match ignores
    // case.
    if (strcasecmp(c.name, field->FieldName.c_str()) != 0) continue;
    field->DataType = c.type;
    field->SubType = c.subType;
    field->SetDataSize(c.size);
    field->DataDecimals = c.decimals;
    return true;
  }
  // An unknown name must answer false: the verifier then raises "Expected column name but instead
  // found Nope" at the column's position.
  return false;
}

// Renders a node's type as the compact text the case tables use: type name, optional ":subtype",
// size, and for BCD ".decimals". A Currency Float gives "Float:Currency 8" and the Cost column
// "BCD 34.2".
std::string TypeText(const TExpToken& n) {
  // Indexed by the numeric data type code, so the order must follow the codes. Codes without a
  // name here print as "?13" and the like, which makes an unexpected one visible in a failed
  // comparison.
  static const char* const kTypes[] = {"?",    "String",    "Date", "BLOB",     "Boolean",
                                       "SmallInt", "Integer", "Float", "BCD",   "Bytes",
                                       "Time", "Timestamp", "Word", "?13",      "?14",
                                       "VarBytes", "?16",   "?17",   "LargeInt"};
  // The table has 19 entries, 0 to 18; the bound keeps a larger code from reading past its end.
  // Such a code prints "?", the same as the unknown type 0.
  std::string text = n.DataType < 19 ? kTypes[n.DataType] : "?";
  switch (n.SubType) {
    case stCurrency:
      text += ":Currency";
      break;
    case stMemo:
      text += ":Memo";
      break;
    case stAutoInc:
      text += ":AutoInc";
      break;
    case stNoSubType:
      break;
    // Other subtypes appear as their number, which is why a CHAR result is expected as "String:31"
    // and a WIDECHAR one as "String:32".
    default:
      text += ":" + std::to_string(n.SubType);
      break;
  }
  text += " " + std::to_string(n.DataSize());
  if (n.DataType == dtBCD) text += "." + std::to_string(n.DataDecimals);
  return text;
}

// Outcome of one verification. Success fills Type and Tree and leaves Error empty; an engine error
// fills Error alone, so callers test Error to tell the two apart.
struct TVerified {
  std::string Type;  // the root's type, subtype, size and decimals
  // The DumpTree text, in prefix form such as "EQ(Active,TRUE)". Being a string, it outlives the
  // tree, which Verify frees.
  std::string Tree;
  std::string Error;  // "line:column message" after an error
};

// Parses text as a filter does and verifies it with the filter's settings.
TVerified Verify(const std::string& text, bool transformBooleans = true,
                 bool allowUnknownTypes = true, TExpQueryClient* query = nullptr) {
  // The tree comes back as a raw pointer that this function must release with FreeExpression.
  TExpToken* tree = ParseTree(text, kAllOptions);
  EXPECT_NE(tree, nullptr) << text;
  // EXPECT_NE records a failure but carries on, and the fatal ASSERT macros cannot be used in a
  // function that returns a value. This return keeps the null tree from being dereferenced below.
  if (tree == nullptr) return {};
  TExpressionVerifier verifier(nullptr);
  verifier.SetErrorCode(KORMEL_INVALIDFILTER);
  verifier.SetErrorTableName("Sales");
  // Supplies the " in filter expression" ending that the expected error messages carry.
  verifier.SetErrorContext("filter expression");
  verifier.SetFieldCallback(0, LookUpColumn, query);
  TVerified outcome;
  try {
    // Raises on the first error, so Type and Tree below are set only when the whole tree passed.
    verifier.VerifyExpression(tree, transformBooleans, allowUnknownTypes);
    outcome.Type = TypeText(*tree);
    outcome.Tree = DumpTree(tree);
  } catch (const EKORMELEngineError& e) {
    // The code and table name set above must arrive unchanged in the exception. They are checked
    // here for each failing text, so the case tables need only list position and message.
    EXPECT_EQ(e.ErrorCode, KORMEL_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTableName, "Sales");
    outcome.Error = std::to_string(e.ErrorLine) + ":" + std::to_string(e.ErrorColumn) + " " +
                    e.ErrorMessage;
  }
  // Reached after success and after a caught engine error alike; by now everything the caller
  // needs has been copied into outcome.
  FreeExpression(tree);
  return outcome;
}

// Reduces an outcome to one string for table comparison, using Verify's defaults: rewriting of
// bare conditions on, unknown types allowed. The arithmetic cases still expect their own type with
// rewriting on, for example "Integer 4" for Qty * 2.
std::string Result(const std::string& text) {
  const TVerified v = Verify(text);
  return v.Error.empty() ? v.Type : v.Error;
}

// Kept as a plain C string, so cases that build on it wrap a neighbouring literal in std::string
// first; two character pointers cannot be joined with +.
const char* const kNumericList =
    "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
// Expected both when an operand is not a date or time and when a text cannot be converted to one,
// such as 'abc', an empty text or month 13.
const char* const kDateTimeList = "NULL, Date, Time, or Timestamp expression";

// Operator, left type, right type -> the result's type and size, or the
// error with its position.
TEST(VerifierTypeRules, BinaryOperatorsByTypePair) {
  // Operands are checked left first, and columns count from 1 at the offending one: Price = TRUE
  // fails at 1:9, where TRUE starts. Operand order matters, since the left type decides what the
  // right may be: Stamp - OrderDate is a Float, while OrderDate - Stamp is refused. Joined texts
  // share one NUL, so Name + Name is 21 + 21 - 1 = 41 and 'a' + Notes is 2 + 8 - 1 = 9.
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      // Comparisons.
      {"Qty = TRUE", "Boolean 2"},
      {"Active = Big", "Boolean 2"},
      {"Price = TRUE", std::string("1:9 Expected ") + kNumericList +
                           " but instead found TRUE in filter expression"},
      {"Pic = Pic", "1:7 Expected NULL expression but instead found Pic in filter expression"},
      {"Pic < Pic",
       "1:1 Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB "
       "expression but instead found Pic in filter expression"},
      {"Active > Active",
       "1:1 Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB "
       "expression but instead found Active in filter expression"},
      {"Name > Code", "Boolean 2"},
      {"Notes = 'a'", "Boolean 2"},
      {"Name = Notes", "Boolean 2"},
      {"Name = Wide",
       "1:8 Expected NULL, FixedChar, GUID, or String expression but instead found Wide in "
       "filter expression"},
      {"Stamp > OrderDate", "Boolean 2"},
      {"At = OrderDate", "1:6 Expected NULL, Time expression but instead found OrderDate in "
                         "filter expression"},
      {"Raw = Raw", "Boolean 2"},
      {"Raw < Qty", "Boolean 2"},
      {"Id = 1.5", "Boolean 2"},
      {"Active AND Price", "1:12 Expected NULL, Boolean expression but instead found Price in "
                           "filter expression"},
      // Arithmetic.
      {"Qty / 2", "Float 8"},
      {"Qty * 2", "Integer 4"},
      {"Small + W", "Integer 4"},
      {"Big + Qty", "LargeInt 8"},
      {"Qty - Big", "LargeInt 8"},
      {"Price * Qty", "Float 8"},
      {"Cost * Qty", "BCD 34.2"},
      {"Cost + Rate", "BCD 34.4"},
      {"Cost / Price", "Float 8"},
      {"Big / Qty", "Float 8"},
      {"Amount * Qty", "Float:Currency 8"},
      {"Id + 1", "Integer 4"},
      {"Qty MOD 2", "Integer 4"},
      {"Small MOD Big", "LargeInt 8"},
      {"Price MOD 2", std::string("1:1 Expected NULL, SmallInt, Word, AutoInc, Integer, or "
                                  "LargeInt expression but instead found Price in filter "
                                  "expression")},
      {"OrderDate + 1", "Date 4"},
      {"1 + OrderDate", "Date 4"},
      {"At + Big", "Time 4"},
      {"OrderDate - 7", "Date 4"},
      {"OrderDate - ShipDate", "Integer 4"},
      {"At - At", "Integer 4"},
      {"Stamp - OrderDate", "Float 8"},
      {"Stamp - At", "Float 8"},
      {"Stamp - 1", "Timestamp 8"},
      {"OrderDate - Stamp",
       "1:13 Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression but "
       "instead found Stamp in filter expression"},
      {"OrderDate + Price",
       "1:13 Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found Price in filter expression"},
      {"Name + Name", "String 41"},
      {"'a' + Notes", "BLOB:Memo 9"},
      {"Notes + 'a'", "BLOB:Memo 9"},
      {"Name + 1", "1:8 Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but "
                   "instead found 1 in filter expression"},
      {"Active + 1", "1:1 Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, "
                     "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, "
                     "or BLOB expression but instead found Active in filter expression"},
      {"-Qty", "Integer 4"},
      {"-Cost", "BCD 34.2"},
      {"-Name", std::string("1:2 Expected ") + kNumericList +
                    " but instead found Name in filter expression"},
      // Predicates.
      {"Price BETWEEN 1 AND 'x'", std::string("1:21 Expected ") + kNumericList +
                                      " but instead found 'x' in filter expression"},
      {"Name IN ('a', 'b')", "Boolean 2"},
      {"Name LIKE 1", "1:11 Expected NULL, Memo expression but instead found 1 in filter "
                      "expression"},
      {"Nope = 1", "1:1 Expected column name but instead found Nope in filter expression"},
      // Dates written as texts.
      {"OrderDate = 'abc'", std::string("1:13 Expected ") + kDateTimeList +
                                " but instead found 'abc' in filter expression"},
      {"OrderDate = ''", std::string("1:13 Expected ") + kDateTimeList +
                             " but instead found '' in filter expression"},
      {"OrderDate IN ('2024-02-29', '2024-13-01')",
       std::string("1:29 Expected ") + kDateTimeList +
           " but instead found '2024-13-01' in filter expression"},
  };
  // Expectations do not stop the loop, so one run reports every failing row, and the streamed text
  // tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(Result(c.text), c.expected) << c.text;
}

TEST(VerifierTypeRules, FunctionsByArgumentTypes) {
  // A constant REPEAT count sizes the result: 2 * 3 characters plus the NUL make 7. With a count
  // not known in advance the size stays that of the text, 3. A count of 2000000000 would need
  // 4000000001, which is past the 16777216 limit and would not fit 32 bits either; the message
  // names 16777215 because it leaves out the NUL. IF and CASE take the longest value, so 'abcdef'
  // gives 7.
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"SUM(Qty)", "LargeInt 8"},
      {"SUM(Small)", "Integer 4"},
      {"SUM(Cost)", "BCD 34.2"},
      {"SUM(Big)", "LargeInt 8"},
      {"AVG(Qty)", "LargeInt 8"},
      {"AVG(OrderDate)", "Date 4"},
      {"COUNT(*)", "Integer 4"},
      {"MIN(Id)", "Integer 4"},
      {"MAX(Name)", "String 21"},
      {"STDDEV(Qty)", "Float 8"},
      {"LIST(Name)", "BLOB:Memo 0"},
      {"SUM(Name)", std::string("1:5 Expected ") + kNumericList +
                        " but instead found Name in filter expression"},
      {"UPPER(Notes)", "BLOB:Memo 8"},
      {"LOWER(Code)", "String:31 5"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "String 21"},
      {"SUBSTRING(Name FROM 'a')",
       "1:21 Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found 'a' in filter expression"},
      {"POSITION('a' IN Name)", "Integer 4"},
      {"TRIM(BOTH ' ' FROM Name)", "String 21"},
      {"LEFT(Name, 3)", "String 21"},
      {"REPEAT('ab', 3)", "String 7"},
      {"REPEAT('ab', Qty)", "String 3"},
      {"REPEAT('ab', -5)", "String 3"},  // -5 is an operation, not a constant
      {"REPEAT('ab', 2000000000)", "1:1 String result must not be longer than 16777215 "
                                   "characters in filter expression"},
      {"CONCAT(Name, 'x')", "String 22"},
      {"CONCAT(Name, Notes)", "BLOB:Memo 28"},
      {"EXTRACT(YEAR FROM OrderDate)", "Integer 4"},
      {"EXTRACT(HOUR FROM '10:30')", "Integer 4"},
      {"EXTRACT(DAY FROM '2024-03-07 10:30')", "Integer 4"},
      {"EXTRACT(DAY FROM 'x')", std::string("1:18 Expected ") + kDateTimeList +
                                    " but instead found 'x' in filter expression"},
      {"EXTRACT(DAY FROM Qty)",
       "1:18 Expected NULL, Date, Time, or Timestamp expression but instead found Qty in "
       "filter expression"},
      {"YEARSFROMMSECS(Big)", "Integer 4"},
      {"IF(Qty > 1, 'abc', 'abcdef')", "String 7"},
      {"IF(Price, 1, 2)", "1:4 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or "
                          "LargeInt expression but instead found Price in filter expression"},
      {"IFNULL(Name, 'a', Notes)", "BLOB:Memo 8"},
      {"IF(Qty > 1, OrderDate, '2024-01-01')", "Date 4"},
      {"IF(Qty > 1, Name, 1)", "1:19 Expected NULL, FixedChar, GUID, String, Memo, or BLOB "
                               "expression but instead found 1 in filter expression"},
      {"COALESCE(NULL, NULL)", "1:10 At least one of the COALESCE expression arguments must "
                               "be a non-NULL value in filter expression"},
      {"COALESCE(NULL, Cost, 1)", "BCD 34.2"},
      {"NULLIF(Qty, 1)", "Integer 4"},
      {"CASE WHEN Qty > 1 THEN 'a' ELSE 'abc' END", "String 4"},
      {"CASE Qty WHEN 1 THEN Price END", "Float 8"},
      {"ABS(Cost)", "BCD 34.2"},
      {"ROUND(Price, 2)", "Float 8"},
      {"MOD(Small, W)", "Integer 4"},
      {"SQRT(Qty)", "Float 8"},
      {"POWER(Qty, Price)", "Float 8"},
      {"CEILING(Price)", "LargeInt 8"},
      {"SIGN(Cost)", "Integer 4"},
      {"PI", "Float 8"},
      {"RAND(10)", "Float 8"},
      {"TEXTSEARCH('x' IN Name)", "Boolean 2"},
      {"TEXTOCCURS('x' IN Name)", "Integer 4"},
      {"TEXTSEARCH('x' IN 'y')",
       "1:19 Expected column name but instead found 'y' in filter expression"},
      {"LASTAUTOINC('Orders')", "Integer 4"},
      {"LASTAUTOINC(Name)",
       "1:13 Expected constant value but instead found Name in filter expression"},
  };
  for (const auto& c : cases) {
    // Rewriting is off so that the function's own type is seen. With it on, an integer function at
    // the root, such as IF(Active, Qty, 2), becomes a comparison with TRUE and would report
    // "Boolean 2".
    const TVerified v = Verify(c.text, /*transformBooleans=*/false);
    EXPECT_EQ(v.Error.empty() ? v.Type : v.Error, c.expected) << c.text;
  }
}

TEST(VerifierTypeRules, CastTargets) {
  // Lengths exclude the NUL and sizes include it, so CHAR(512) gives 513. The cases sit on both
  // sides of the limits: lengths 0, 512 and 513, and a scale of 5 where 4 is the highest. A bad
  // length is reported at the CAST itself (1:1), a bad scale at its own argument (1:27).
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {"CAST(Qty AS CHAR(512))", "String:31 513"},
      {"CAST(Qty AS CHAR(0))", "1:1 Length argument must be greater than 0 and less than or "
                               "equal to 512 in filter expression"},
      {"CAST(Qty AS CHAR(513))", "1:1 Length argument must be greater than 0 and less than or "
                                 "equal to 512 in filter expression"},
      {"CAST(NULL AS WIDECHAR(256))", "String:32 257"},
      {"CAST(NULL AS WIDECHAR(257))", "1:1 Length argument must be greater than 0 and less "
                                      "than or equal to 512 in filter expression"},
      // No type set holds the WIDECHAR subtype, so only a NULL skips the check.
      {"CAST(Name AS WIDECHAR(10))",
       "1:1 Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
       "AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, "
       "Graphic, or BLOB expression but instead found CAST in filter expression"},
      {"CAST(Price AS DECIMAL(10, 2))", "BCD 34.2"},
      {"CAST(Price AS DECIMAL(10, 5))", "1:27 Scale argument must be an integer less than or "
                                        "equal to 4 but greater than or equal to 0 in filter "
                                        "expression"},
      {"CAST(Name AS INTEGER)", "Integer 4"},
      {"CAST(NULL AS INTEGER)", "Integer 4"},
      {"CAST(OrderDate AS INTEGER)",
       "1:6 Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
       "AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found "
       "OrderDate in filter expression"},
      {"CAST(Stamp AS DATE)", "Date 4"},
      {"CAST(Qty AS DATE)", "1:6 Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or "
                            "Timestamp expression but instead found Qty in filter expression"},
  };
  for (const auto& c : cases) {
    // Off for the same reason as in the function cases: an integer target at the root must report
    // its own type.
    const TVerified v = Verify(c.text, /*transformBooleans=*/false);
    EXPECT_EQ(v.Error.empty() ? v.Type : v.Error, c.expected) << c.text;
  }
}

TEST(Verifier, BareConditionsBecomeComparisonsWithTrue) {
  // Only a root, or an operand of NOT, AND or OR, is wrapped. In Qty > 1 OR Active the left side
  // is already a comparison and stays as it is. In IF(Active, Qty, 2) the condition Active is left
  // alone because its parent is IF, while the integer result of the whole IF, being the root, is
  // wrapped.
  const struct {
    const char* text;
    const char* tree;
  } cases[] = {
      {"Active", "EQ(Active,TRUE)"},
      {"NOT Active", "NOT(EQ(Active,TRUE))"},
      {"Qty AND Active", "AND(EQ(Qty,TRUE),EQ(Active,TRUE))"},
      {"Qty > 1 OR Active", "OR(GT(Qty,1),EQ(Active,TRUE))"},
      {"TRUE", "EQ(TRUE,TRUE)"},
      {"IF(Active, Qty, 2)", "EQ(IF(Active,Qty,2),TRUE)"},
      {"Name = 'a'", "EQ(Name,'a')"},
  };
  for (const auto& c : cases) {
    const TVerified v = Verify(c.text);
    EXPECT_EQ(v.Error, "") << c.text;
    EXPECT_EQ(v.Tree, c.tree) << c.text;
    EXPECT_EQ(v.Type, "Boolean 2") << c.text;
  }
  // Without the rewrite an integer under AND stays an integer, and the Boolean check refuses it at
  // its own position.
  EXPECT_EQ(Verify("Qty AND Active", /*transformBooleans=*/false).Error,
            "1:1 Expected NULL, Boolean expression but instead found Qty in filter expression");
}

TEST(Verifier, UnknownTypesPassOnlyWhenAllowed) {
  // A parameter has no type yet: arithmetic over it stays unknown, a
  // comparison is Boolean all the same.
  EXPECT_EQ(Verify("? + 1").Type, "? 0");
  EXPECT_EQ(Verify("Qty = ?").Type, "Boolean 2");
  // With the flag off the parameter has to satisfy the set that Qty, an Integer on the left,
  // allows on the right: Boolean and the numeric types.
  EXPECT_EQ(Verify("Qty = ?", true, /*allowUnknownTypes=*/false).Error,
            "1:7 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
            "Float, or BCD expression but instead found ? in filter expression");
}

TEST(Verifier, ConvertsLiteralsAndKeepsTheParentLinks) {
  TExpToken* tree = ParseTree("OrderDate = '2024-02-29' AND EXTRACT(HOUR FROM '10:30') = 10",
                              kAllOptions);
  // A TEST body returns void, so the fatal form can be used and ends the test before a null tree
  // is dereferenced.
  ASSERT_NE(tree, nullptr);
  TExpressionVerifier verifier(nullptr);
  verifier.SetFieldCallback(0, LookUpColumn);
  verifier.VerifyExpression(tree, true, true);
  // The root is AND and its left operand the date comparison, whose right operand was parsed as a
  // String constant. Conversion happens in place, so the same position now holds a Date.
  const TExpToken* date = tree->LeftExpToken->RightExpToken.get();
  EXPECT_EQ(date->DataType, dtDate);
  EXPECT_EQ(date->DataSize(), 4);
  // Dates are stored as a little-endian day number in which 1 January of year 1 is day 1. 1
  // January 2024 is 738886, and 59 days later is 738945.
  EXPECT_EQ(GetLE32(date->Value()), 738945);  // 29 February 2024
  const TExpToken* time = tree->RightExpToken->LeftExpToken->GetArgument(0);
  EXPECT_EQ(time->DataType, dtTime);
  // Times are milliseconds since midnight: (10 * 3600 + 30 * 60) * 1000 = 37800000. A text holding
  // only a time makes the EXTRACT source a Time rather than a Timestamp.
  EXPECT_EQ(GetLE32(time->Value()), 37800000);
  // Both operands of AND are comparisons already, so no wrapping moves them: the root still has no
  // parent, and the converted literal still points to its comparison.
  EXPECT_EQ(tree->UpperExpToken, nullptr);
  EXPECT_EQ(tree->LeftExpToken->UpperExpToken, tree);
  EXPECT_EQ(date->UpperExpToken, tree->LeftExpToken.get());
  FreeExpression(tree);
}

TEST(Verifier, SourceTablesAndWorkNodes) {
  testing::TFakeStatement statement;
  // Passing the statement node as the field query lets LASTAUTOINC add its source table there. The
  // tree is freed inside Verify, so what is checked next belongs to the statement.
  EXPECT_EQ(Verify("LASTAUTOINC('Orders') > 1", true, true, &statement.Root).Type, "Boolean 2");
  ASSERT_EQ(statement.Root.ExtraTables.size(), 1u);
  EXPECT_EQ(statement.Root.ExtraTables[0]->Name, "Orders");

  TExpToken* tree = ParseTree("NULLIF(Qty, 1)", kAllOptions);
  ASSERT_NE(tree, nullptr);
  TExpressionVerifier verifier(nullptr);
  verifier.SetFieldCallback(0, LookUpColumn);
  // Rewriting must be off: an integer NULLIF at the root would turn into a comparison in place,
  // and tree would no longer be the node whose arguments are counted below.
  verifier.VerifyExpression(tree, false, true);
  verifier.VerifyExpression(tree, false, true);  // a second pass keeps the one work node
  // Two arguments were written and verification appends one work node, at index 2. A count of 4
  // would mean that the second pass had appended another.
  ASSERT_EQ(tree->ArgumentCount(), 3);
  EXPECT_EQ(tree->GetArgument(2)->DataType, dtBoolean);
  FreeExpression(tree);
}


// Each node a long text passes through keeps a buffer of its size, so a
// short text must not be able to make many of them.
TEST(Verifier, LongTextResultsAreBoundedTogether) {
  // Each text of 16000000 characters is within the single limit of 16777216, so only the total can
  // refuse this. REPEAT and four UPPER calls need five buffers, about 80 million together, against
  // 4 * 16777216 = 67108864; four would fit. The outermost UPPER takes the fifth, hence position
  // 1:1.
  EXPECT_EQ(Result("UPPER(UPPER(UPPER(UPPER(REPEAT('x', 16000000))))) = ''"),
            "1:1 String results must not hold more than 67108864 characters together in "
            "filter expression");
}

// Callback through which the engine collects custom functions. It appends one, TAX, which returns
// a Float and takes a numeric and a text argument.
void TaxDefinitions(intptr_t, std::vector<TFunctionDefinition>& definitions) {
  TFunctionDefinition tax{};
  tax.SetName("TAX");
  tax.ResultType = dtFloat;
  // Parameters are matched by position, so the order of the AddParam calls is the order of the
  // arguments in the filter text.
  tax.AddParam(dtFloat, stNoSubType);
  tax.AddParam(dtString, stNoSubType);
  definitions.push_back(tax);
}

TEST(Verifier, CustomFunctionArgumentsAgainstTheirDefinition) {
  TDataEngine engine;
  // The callback has to be installed before LoadCustomFunctions, and the loading done before the
  // first text that calls TAX. Verify is handed no engine, so nothing in its arguments supplies
  // the definition.
  engine.SetGetCustomFunctionsCallback(0, TaxDefinitions);
  engine.LoadCustomFunctions();
  // Qty is an Integer against a Float parameter: arguments need only be compatible with the
  // declared type, not equal to it.
  EXPECT_EQ(Result("TAX(Qty, Name) > 1"), "Boolean 2");
  // The same column is fine as the first argument but not as the second, which is a String; the
  // error points to the second Qty, at column 10.
  EXPECT_EQ(Result("TAX(Qty, Qty) > 1"),
            "1:10 Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead "
            "found Qty in filter expression");
  EXPECT_EQ(Result("TAX(OrderDate, 'a') > 1"),
            std::string("1:5 Expected ") + kNumericList +
                " but instead found OrderDate in filter expression");
}

}  // namespace
}  // namespace kormel
