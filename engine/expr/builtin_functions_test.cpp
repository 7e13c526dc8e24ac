/*
 * Checks the built-in functions of the expression engine by evaluating expression texts and
 * comparing the results as text. One table covers limits and NULL arguments; each row names the
 * record that supplies the column values. Other tests hold the tree or its nodes themselves, to
 * look at buffer sizes, to put a fake cursor or table behind a node, or to evaluate one tree
 * twice. The cursor and custom function tests read back what was asked through the globals gCursor
 * and gLastCall, so those checks must follow the evaluation they are about.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_format.h"
#include "engine/core/engine_hooks.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/eval_helpers.h"
#include "engine/expr/testing/fake_sql.h"
#include "engine/expr/testing/value_texts.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::EvaluateText;
using testing::TTestRecord;

// With no columns listed, each column that an expression names loads as NULL, so UPPER(Name) is
// expected to give NULL and LENGTH(Name) 0.
const TTestRecord kEmptyRecord{};
// Values are given in stored form. Cost is scaled by 10000, so -1250000 stands for -125, just as
// CAST(2.75 AS DECIMAL(10,2)) reads back as 27500. At counts milliseconds of the day: 45296789 is
// 12:34:56.789. Stamp counts milliseconds too: 738948 days of 86400000 plus the same 45296789,
// which is that time on 2024-03-03. Small is the lowest 16-bit value, which has no positive twin
// for ABS.
const TTestRecord kRow{{{"Name", "abc"},
                        {"Qty", "7"},
                        {"Small", "-32768"},
                        {"Price", "-2.5"},
                        {"Cost", "-1250000"},
                        {"OrderDate", "2024-03-03"},
                        {"At", "45296789"},
                        {"Stamp", "63845152496789"}}};
// Qty is the largest 32-bit integer. REPEAT(Name FOR Qty) would need 3 * 2147483647 characters and
// must end in an error, while LEFT(Name FOR Qty) must still give abc. Other is not listed, so
// REPEAT(Other FOR Qty) has to answer NULL instead of the size error.
const TTestRecord kHuge{{{"Name", "abc"}, {"Qty", "2147483647"}}};

struct TFunctionCase {
  const char* text;
  // Points at one of the constant records above. It is dereferenced without a check, so a row must
  // not leave it null.
  const TTestRecord* record;
  // The expected outcome as text: a value, the word NULL, the word error with its number, or the
  // class name of the exception raised, such as EOverflow.
  const char* result;
};

// Every function at its limits and with NULL arguments.
const TFunctionCase kFunctionCases[] = {
    // Text functions.
    {"SUBSTRING('abcdef' FROM 0 FOR 2)", &kEmptyRecord, "ab"},
    {"SUBSTRING('abcdef' FROM 3)", &kEmptyRecord, "cdef"},
    {"SUBSTRING('abc' FROM 5)", &kEmptyRecord, "NULL"},
    {"SUBSTRING('abc' FROM 2 FOR -1)", &kEmptyRecord, "NULL"},
    {"SUBSTRING(Name FROM 1 FOR 2)", &kEmptyRecord, "NULL"},
    {"LEFT('abc' FOR 5)", &kEmptyRecord, "abc"},
    {"LEFT('abc' FOR 2147483647)", &kEmptyRecord, "abc"},
    {"LEFT('abc' FOR -1)", &kEmptyRecord, "NULL"},
    {"RIGHT('abc' FOR 5)", &kEmptyRecord, "abc"},
    {"RIGHT('abc' FOR 2)", &kEmptyRecord, "bc"},
    {"RIGHT('abc' FOR 0)", &kEmptyRecord, "NULL"},
    {"REPEAT('ab' FOR 3)", &kEmptyRecord, "ababab"},
    {"REPEAT('ab' FOR 0)", &kEmptyRecord, "NULL"},
    {"REPEAT(Name FOR Qty)", &kHuge, "error 11016"},
    {"REPEAT(Other FOR Qty)", &kHuge, "NULL"},
    {"LEFT(Name FOR Qty)", &kHuge, "abc"},
    {"POSITION('' IN 'abc')", &kEmptyRecord, "0"},
    {"POSITION('c' IN 'abc')", &kEmptyRecord, "3"},
    {"POS('b' IN Name)", &kEmptyRecord, "0"},
    {"OCCURS('aa' IN 'aaaa')", &kEmptyRecord, "2"},
    {"OCCURS('' IN 'aaaa')", &kEmptyRecord, "0"},
    {"TRIM(BOTH 'x' FROM 'xxaxx')", &kEmptyRecord, "a"},
    {"TRIM(LEADING 'x' FROM 'xxaxx')", &kEmptyRecord, "axx"},
    {"TRIM(TRAILING 'x' FROM 'xxaxx')", &kEmptyRecord, "xxa"},
    {"ALLTRIM('   ')", &kEmptyRecord, "NULL"},
    {"LTRIM('  a ') + '|'", &kEmptyRecord, "a |"},
    {"RTRIM(Name)", &kEmptyRecord, "NULL"},
    {"REPLACE('a' WITH 'bb' IN 'banana')", &kEmptyRecord, "bbbnbbnbb"},
    {"REPLACE('a' WITH '' IN 'aaa')", &kEmptyRecord, "NULL"},
    {"REPLACE('' WITH 'x' IN 'abc')", &kEmptyRecord, "abc"},
    {"LENGTH(Name)", &kEmptyRecord, "0"},
    {"LENGTH(Name)", &kRow, "3"},
    {"UPPER(Name)", &kRow, "ABC"},
    {"UPPER(Name)", &kEmptyRecord, "NULL"},
    {"LOWER('\xC0"
     "B')",
     &kEmptyRecord,
     "\xE0"
     "b"},
    {"CONCAT(Name WITH Other)", &kEmptyRecord, ""},
    {"CONCAT(Name WITH 'd')", &kRow, "abcd"},
    // Conversion and the conditional functions.
    {"CAST('12' AS INTEGER)", &kEmptyRecord, "12"},
    {"CAST('x' AS INTEGER)", &kEmptyRecord, "NULL"},
    {"CAST(Qty AS CHAR(10))", &kRow, "7"},
    {"CAST(Qty AS CHAR(10))", &kEmptyRecord, "NULL"},
    {"CAST(2.75 AS DECIMAL(10,2))", &kEmptyRecord, "27500"},
    {"COALESCE(Name, Other)", &kEmptyRecord, "NULL"},
    {"COALESCE(Name, Other, 'x')", &kEmptyRecord, "x"},
    {"NULLIF(Name, Other)", &kEmptyRecord, "NULL"},
    {"NULLIF(1, 2)", &kEmptyRecord, "1"},
    {"NULLIF(1, 1)", &kEmptyRecord, "NULL"},
    {"IF(Qty > 5 THEN 'big' ELSE 'small')", &kRow, "big"},
    {"IF(Qty > 5 THEN 'big' ELSE 'small')", &kEmptyRecord, "small"},
    {"IFNULL(Name THEN 'none' ELSE Name)", &kEmptyRecord, "none"},
    {"IFNULL(Name THEN 'none' ELSE Name)", &kRow, "abc"},
    {"CASE WHEN Qty > 100 THEN 'big' END", &kRow, "NULL"},
    {"CASE Qty WHEN 7 THEN 'seven' ELSE 'other' END", &kRow, "seven"},
    {"CASE WHEN Qty > 1 THEN 1 WHEN Qty > 5 THEN 2 ELSE 3 END", &kRow, "1"},
    {"LENGTH(IF(TRUE THEN REPEAT('a' FOR 600) ELSE 'b'))", &kEmptyRecord, "600"},
    // Mathematics.
    {"ATAN2(1, 0)", &kEmptyRecord, "1.5707963267948966"},
    {"POWER(2 TO -2)", &kEmptyRecord, "0.25"},
    {"POWER(0 TO 0.5)", &kEmptyRecord, "0"},
    {"POWER(2 TO 10)", &kEmptyRecord, "1024"},
    {"POWER(Qty TO 2)", &kEmptyRecord, "NULL"},
    {"POWER(10 TO 400)", &kEmptyRecord, "EOverflow"},
    {"LOG(0)", &kEmptyRecord, "NULL"},
    {"LOG10(100)", &kEmptyRecord, "2"},
    {"ACOS(2)", &kEmptyRecord, "NULL"},
    {"COT(0)", &kEmptyRecord, "NULL"},
    {"EXP(1000)", &kEmptyRecord, "NULL"},
    {"SQRT(-1)", &kEmptyRecord, "EInvalidOp"},
    {"SQRT(Price)", &kEmptyRecord, "NULL"},
    {"SQRT(4)", &kEmptyRecord, "2"},
    {"DEGREES(PI)", &kEmptyRecord, "180"},
    {"PI", &kEmptyRecord, "3.1415926535897931"},
    {"ROUND(2.5)", &kEmptyRecord, "3"},
    {"ROUND(-2.5)", &kEmptyRecord, "-3"},
    {"ROUND(Qty)", &kRow, "7"},
    {"ROUND(Cost TO 0)", &kRow, "-1250000"},
    {"TRUNCATE(1.99 TO 1) = 1.9", &kEmptyRecord, "TRUE"},
    {"TRUNCATE(Cost)", &kRow, "-1250000"},
    {"CEILING(3000000000.5)", &kEmptyRecord, "3000000001"},
    {"FLOOR(-3000000000.5)", &kEmptyRecord, "-3000000001"},
    {"CEILING(-2.5)", &kEmptyRecord, "-2"},
    {"FLOOR(-2.5)", &kEmptyRecord, "-3"},
    {"FLOOR(Price)", &kRow, "-3"},
    {"CEILING(1e19)", &kEmptyRecord, "EOverflow"},
    {"CEILING(Price)", &kEmptyRecord, "NULL"},
    {"ABS(Small)", &kRow, "-32768"},
    {"ABS(Qty - 10)", &kRow, "3"},
    {"ABS(Price)", &kRow, "2.5"},
    {"ABS(Cost)", &kRow, "1250000"},
    {"ABS(Qty)", &kEmptyRecord, "NULL"},
    {"SIGN(-3)", &kEmptyRecord, "-1"},
    {"SIGN(Price)", &kRow, "-1"},
    {"ASIN(2)", &kEmptyRecord, "NULL"},
    {"ASIN(1) * 2 = PI", &kEmptyRecord, "TRUE"},
    {"ATAN(1) * 4 = PI", &kEmptyRecord, "TRUE"},
    {"COS(0) + SIN(0) + TAN(0) + EXP(0) + LOG(1)", &kEmptyRecord, "2"},
    {"RADIANS(180) = PI", &kEmptyRecord, "TRUE"},
    {"SIN(Price)", &kEmptyRecord, "NULL"},
    {"EXP(Price)", &kEmptyRecord, "NULL"},
    {"ATAN2(Price, 1)", &kEmptyRecord, "NULL"},
    {"SIGN(Qty)", &kEmptyRecord, "NULL"},
    {"TRUNCATE(-2.7)", &kEmptyRecord, "-2"},
    {"ROUND(Cost)", &kEmptyRecord, "NULL"},
    {"MOD(7, 0)", &kEmptyRecord, "NULL"},
    {"MOD(-7, 2)", &kEmptyRecord, "-1"},
    {"RAND(RANGE 1)", &kEmptyRecord, "0"},
    {"RAND() >= 0 AND RAND() < 1", &kEmptyRecord, "TRUE"},
    // Dates and times.
    {"EXTRACT(HOUR FROM OrderDate)", &kRow, "0"},
    {"EXTRACT(DAYOFWEEK FROM OrderDate)", &kRow, "7"},
    {"EXTRACT(DAYOFYEAR FROM OrderDate)", &kRow, "63"},
    {"EXTRACT(WEEK FROM OrderDate)", &kRow, "9"},
    {"EXTRACT(MONTH FROM OrderDate)", &kRow, "3"},
    {"EXTRACT(YEAR FROM At)", &kRow, "0"},
    {"EXTRACT(DAYOFWEEK FROM At)", &kRow, "0"},
    {"EXTRACT(MSECOND FROM At)", &kRow, "789"},
    {"EXTRACT(MINUTE FROM At)", &kRow, "34"},
    {"EXTRACT(DAY FROM Stamp)", &kRow, "3"},
    {"EXTRACT(SECOND FROM Stamp)", &kRow, "56"},
    {"EXTRACT(YEAR FROM OrderDate)", &kEmptyRecord, "NULL"},
    {"YEARSFROMMSECS(31536000000)", &kEmptyRecord, "1"},
    {"DAYSFROMMSECS(-172800000)", &kEmptyRecord, "-2"},
    {"MSECSFROMMSECS(1234)", &kEmptyRecord, "234"},
    {"HOURSFROMMSECS(Qty)", &kEmptyRecord, "NULL"},
    {"HOURSFROMMSECS(90000000)", &kEmptyRecord, "1"},
    {"MINSFROMMSECS(3720000)", &kEmptyRecord, "2"},
    {"SECSFROMMSECS(61000)", &kEmptyRecord, "1"},
    {"YEARSFROMMSECS(1e30)", &kEmptyRecord, "EOverflow"},
    {"EXTRACT(HOUR FROM CURRENT_TIME) < 24", &kEmptyRecord, "TRUE"},
    // Aggregates hand their argument's value to the SQL processor.
    {"COUNT(Name)", &kEmptyRecord, "NULL"},
    {"MAX(Qty)", &kRow, "7"},
    {"LIST(Name, ',')", &kRow, "abc"},
    {"CURRENT_DATE > '2020-01-01'", &kEmptyRecord, "TRUE"},
    {"CURRENT_TIMESTAMP > '2020-01-01 00:00'", &kEmptyRecord, "TRUE"},
    {"LENGTH(CURRENT_GUID)", &kEmptyRecord, "38"},
    // Table functions without a table to answer them.
    {"LASTAUTOINC('Sales')", &kEmptyRecord, "0"},
};

TEST(BuiltinFunctions, CasesAtTheirLimits) {
  // EXPECT_EQ lets the loop run on after a mismatch, and streaming the expression text tells which
  // row failed.
  for (const TFunctionCase& c : kFunctionCases) EXPECT_EQ(EvaluateText(c.text, *c.record), c.result) << c.text;
}

TEST(BuiltinFunctions, TextResultsAreSizedForWhatTheyHold) {
  // The count asks for far more than the column holds. A result sized from the count instead of
  // from the text would need 2147483648 bytes with its terminator.
  TExpToken* tree = testing::VerifiedTree("LEFT(Name FOR 2147483647)");
  ASSERT_NE(tree, nullptr);
  TTestRecord record{kRow.Values};
  // The record's address travels as the integer client data that is handed to the column loader,
  // so the record must stay alive during the call.
  EvaluateExpression(tree, nullptr, reinterpret_cast<intptr_t>(&record), testing::LoadTestColumn,
                     0);
  // Three characters of abc plus the terminating zero.
  EXPECT_EQ(tree->DataSize(), 4);
  // Four bytes fit the smallest buffer, so the huge count must not have made it grow.
  EXPECT_EQ(tree->ValueBufferSize(), kMinValueBufferSize);
  FreeExpression(tree);
}

TEST(BuiltinFunctions, AssignKeepsLongTextsWhole) {
  TExpToken source, target;
  const std::string text(700, 'x');
  testing::SetNodeValue(source, dtString, 0, text);
  target.DataType = dtString;
  // 700 characters plus the terminating zero, so the text fits exactly.
  target.SetDataSize(701);
  AssignExpressionResult(target, source);
  EXPECT_EQ(testing::ValueText(target), text);
  // A narrower target keeps what fits.
  target.SetDataSize(0);
  target.SetDataSize(4);
  // Four bytes leave room for three characters and the terminator, so the 700 characters are cut
  // to xxx.
  AssignExpressionResult(target, source);
  EXPECT_EQ(testing::ValueText(target), "xxx");
  // A NULL source: NULL, zero-filled; a BLOB target of size 1.
  testing::SetNodeValue(source, dtInteger, 0, "NULL");
  target.DataType = dtBlob;
  AssignExpressionResult(target, source);
  EXPECT_TRUE(target.IsNull);
  EXPECT_EQ(target.DataSize(), 1);
}

// ---- The cursor's answers ----

testing::TFakeCursor gCursor;

bool LoadWithCursor(intptr_t clientData, uint8_t* record, TExpToken* field) {
  testing::LoadTestColumn(clientData, record, field);
  // The node's data source is filled in just when it is still empty, so a source that is already
  // there stays. This is what lets the text search functions reach gCursor through the column
  // node.
  if (field->DataSource == nullptr) field->DataSource = &gCursor;
  return true;
}

// Like EvaluateText, but with gCursor behind the columns. It owns the tree from verification to
// release.
std::string EvaluateWithCursor(const std::string& text, const TTestRecord& record) {
  TExpToken* tree = testing::VerifiedTree(text);
  // A text that does not verify comes back as words no test expects, so the comparison fails
  // instead of the code using a null tree.
  if (tree == nullptr) return "not verified";
  EvaluateExpression(tree, nullptr, reinterpret_cast<intptr_t>(&record), LoadWithCursor, 0);
  // The result is copied into a string before the tree that holds the value is freed.
  std::string result = testing::ValueText(*tree);
  FreeExpression(tree);
  return result;
}

TEST(BuiltinFunctions, TextSearchAsksTheColumnsCursor) {
  const TTestRecord record{{{"Name", "red green blue"}}};
  // Both words occur in the column, though in another order and case, so the answer is TRUE.
  EXPECT_EQ(EvaluateWithCursor("TEXTSEARCH('GREEN red' IN Name)", record), "TRUE");
  // Shows that the question reached the cursor with the column's name and number. Name is the
  // record's one column, hence number 1.
  EXPECT_EQ(gCursor.LastFieldName, "Name");
  EXPECT_EQ(gCursor.LastFieldNum, 1);
  // The column has no yellow, and one missing word makes the whole search FALSE.
  EXPECT_EQ(EvaluateWithCursor("TEXTSEARCH('gre* yellow' IN Name)", record), "FALSE");
  // Red and blue occur once each, which adds up to 2.
  EXPECT_EQ(EvaluateWithCursor("TEXTOCCURS('red blue' IN Name)", record), "2");
  // Without a cursor behind the column: false and 0.
  EXPECT_EQ(EvaluateText("TEXTSEARCH('red' IN Name)", record), "FALSE");
  EXPECT_EQ(EvaluateText("TEXTOCCURS('red' IN Name)", record), "0");
}

TEST(BuiltinFunctions, LastAutoIncAsksTheSourceTablesCursor) {
  TExpToken* tree = testing::VerifiedTree("IDENT_CURRENT('Sales')");
  ASSERT_NE(tree, nullptr);
  testing::TFakeCursor cursor;
  cursor.LastAutoInc = 41;
  testing::TFakeSourceTable table;
  // The table is attached to the function node itself, not to a column node, and has no cursor
  // yet.
  tree->DataSource = &table;
  // The argument is a constant, so no record and no column loader are needed.
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  EXPECT_EQ(testing::ValueText(*tree), "0");  // the table is not open yet
  table.Cursor = &cursor;
  // The same tree is evaluated again: the 0 of the first run must not stick once the table has a
  // cursor.
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  EXPECT_EQ(testing::ValueText(*tree), "41");
  FreeExpression(tree);
}

// ---- Custom functions ----

struct TCall {
  // The name as the engine passes it; the test expects capitals whatever the case of the call.
  std::string Name;
  std::vector<TFieldDefinition> Parameters;
  // A copy of the packed argument values. Each argument takes one flag byte, 0 for NULL and 1 for
  // a value, followed by its data at the parameter's Offset + 1.
  std::vector<uint8_t> Values;
};
// Overwritten by each call of TaxFunction, so it describes the latest one.
TCall gLastCall;

// Called by the engine to collect the definitions. It declares one function with a float result
// that takes a float and a text.
void FunctionTaxDefinitions(intptr_t, std::vector<TFunctionDefinition>& definitions) {
  TFunctionDefinition tax{};
  tax.SetName("Tax");
  tax.ResultType = dtFloat;
  tax.AddParam(dtFloat, stNoSubType);
  tax.AddParam(dtString, stNoSubType);
  definitions.push_back(tax);
}

// Tax(amount, code): amount * 1.5, or raises for code 'fail', or NULL for 'none'.
void TaxFunction(intptr_t, const std::string& name, uint8_t count,
                 const TFieldDefinition* parameters, const uint8_t* values, uint8_t, uint8_t,
                 std::vector<uint8_t>& result) {
  // The call is recorded before any of the early exits, so it can be inspected even when the
  // function raises or gives NULL. The buffer's length comes from the last parameter: its offset,
  // its data size and one flag byte. This needs at least one parameter.
  gLastCall = {name, std::vector<TFieldDefinition>(parameters, parameters + count),
               std::vector<uint8_t>(values, values + parameters[count - 1].Offset +
                                                parameters[count - 1].DataSize + 1)};
  // Skips the flag byte and reads the text up to its terminating zero.
  const std::string code(reinterpret_cast<const char*>(values + parameters[1].Offset + 1));
  if (code == "fail") throw std::runtime_error("no tax");
  // Returning with the result left as it came is how the function answers NULL.
  if (code == "none") return;
  result.resize(8);
  // The amount is the first parameter, at offset 0, so its eight bytes start right after the flag
  // byte.
  PutLEDouble(result.data(), GetLEDouble(values + 1) * 1.5);
}

TEST(BuiltinFunctions, CustomFunctionsThroughTheEngineHook) {
  TDataEngine engine;
  // The definitions callback has to be set before LoadCustomFunctions, and both have to come
  // before any expression that names the function is verified.
  engine.SetGetCustomFunctionsCallback(0, FunctionTaxDefinitions);
  engine.LoadCustomFunctions();
  engine.SetCustomFunctionCallback(0, TaxFunction);
  const TTestRecord record{{{"Price", "10"}, {"Name", "std  "}}};
  // 10 * 1.5 is 15. The call is written in small letters although the definition says Tax, so the
  // name is matched without regard to case.
  EXPECT_EQ(EvaluateText("tax(Price, Name)", record), "15");
  EXPECT_EQ(gLastCall.Name, "TAX");
  ASSERT_EQ(gLastCall.Parameters.size(), 2u);
  const TFieldDefinition& amount = gLastCall.Parameters[0];
  const TFieldDefinition& code = gLastCall.Parameters[1];
  EXPECT_EQ(amount.FieldNum, 1);
  // A column argument gets a name made of an underscore, the column's name and the argument's
  // position. A constant is called Param_ and its position, as the call with 2.0 shows further
  // down.
  EXPECT_EQ(amount.FieldName, "_Price_1");
  EXPECT_EQ(amount.Offset, 0);
  EXPECT_EQ(amount.DataSize, 8);
  EXPECT_EQ(code.FieldName, "_Name_2");
  // The first argument takes one flag byte and eight data bytes, so the second starts at 9.
  EXPECT_EQ(code.Offset, 9);
  EXPECT_EQ(gLastCall.Values[0], 1);
  // The text lost its trailing blanks.
  EXPECT_STREQ(reinterpret_cast<const char*>(&gLastCall.Values[code.Offset + 1]), "std");
  EXPECT_EQ(gLastCall.Values[code.Offset], 1);

  EXPECT_EQ(EvaluateText("TAX(2.0, 'x')", {}), "3");
  EXPECT_EQ(gLastCall.Parameters[0].FieldName, "Param_1");
  // A text of blanks goes over as NULL.
  EXPECT_EQ(EvaluateText("TAX(2.0, '   ')", {}), "3");
  // The flag byte of the second argument is 0, which marks it as NULL. The function is still
  // called and computes 2.0 * 1.5.
  EXPECT_EQ(gLastCall.Values[gLastCall.Parameters[1].Offset], 0);
  EXPECT_EQ(EvaluateText("TAX(2, 'none')", {}), "NULL");
  // A failing function gives NULL, and the condition goes on.
  EXPECT_EQ(EvaluateText("TAX(2, 'fail') IS NULL", {}), "TRUE");
  // Without the hook every call is NULL.
  engine.SetCustomFunctionCallback(0, nullptr);
  EXPECT_EQ(EvaluateText("TAX(2, 'x')", {}), "NULL");
  // A tree whose function left the engine's list after it was verified.
  engine.SetCustomFunctionCallback(0, TaxFunction);
  // The callback is in place again, so the NULL expected below comes from the missing definition
  // and not from a missing hook.
  TExpToken* tree = testing::VerifiedTree("TAX(2.0, 'x')", false);
  ASSERT_NE(tree, nullptr);
  // The verified tree still holds its function node, but the engine no longer has a definition to
  // match it.
  engine.ClearCustomFunctions();
  EvaluateExpression(tree, nullptr, 0, nullptr, 0);
  EXPECT_EQ(testing::ValueText(*tree), "NULL");
  FreeExpression(tree);
}

}  // namespace
}  // namespace kormel
