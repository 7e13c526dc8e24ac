/*
 * Drives the unary and binary operators through tables of operand pairs and compares the outcomes
 * as text. A row names its operator, its operands and the expected result; Evaluate turns the
 * operands into nodes, prepares the result node, runs the operator and renders what it left, with
 * "NULL" standing for a set IsNull. Outcomes that this text can't show have tests of their own:
 * the bytes left behind a NULL, raised errors, and the state of a Boolean result after an
 * exception. The last test calls the two value readers directly on stored bytes.
 */
#include "engine/expr/operators_by_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "classlib/exceptions.h"
#include "engine/expr/testing/value_texts.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::GetValue;
using testing::SetNodeValue;

// An operand in text form, which SetNodeValue turns into a node. A BCD value is written as its
// currency value, so "12500" with 2 decimals means 1.25.
struct TOperand {
  uint8_t type;
  // Varies only for BCD, where it helps decide how a result is rounded; the other shorthands below
  // pass 0.
  uint8_t decimals;
  std::string value;  // "NULL" for a NULL operand
};

struct TOperatorCase {
  TExpOperator op;
  TOperand left, right;
  // The type given to the result node beforehand, in the verifier's place. The operator is
  // expected to keep it, so a row with the wrong type here tests a pair the verifier would not
  // produce.
  uint8_t resultType;
  std::string result;  // "NULL" for a NULL result
};

// Evaluates into a result node prepared as the verifier leaves it: the
// result type with its natural size and a buffer of 0xAA bytes.
std::string Evaluate(const TOperatorCase& c, TExpToken& result) {
  TExpToken left, right;
  SetNodeValue(left, c.left.type, c.left.decimals, c.left.value);
  SetNodeValue(right, c.right.type, c.right.decimals, c.right.value);
  result.DataType = c.resultType;
  result.SetDataSize(testing::ValueSize(c.resultType, ""));
  // The fill pattern lets a test tell a zero-filled NULL from a buffer that the operator never
  // touched.
  std::memset(result.Value(), 0xAA, static_cast<size_t>(result.ValueBufferSize()));
  // Cleared because a caller may pass the same node twice, and an earlier NULL would otherwise
  // still be flagged when the operator starts.
  result.IsNull = false;
  EvaluateBinaryOperator(c.op, left, right, result, 0);
  // Checked before the value is read: after a division by zero the buffer still holds the fill
  // bytes, which mean nothing as a number.
  if (result.IsNull) return "NULL";
  EXPECT_EQ(result.DataType, c.resultType) << int(c.op) << " " << c.left.value;
  return GetValue(result.DataType, result.Value());
}

// Shorthands that keep the table rows short. The types are part of the test: the same digits as
// SmallInt, Word or LargeInt take different paths through extension and result width.
const TOperand I(const char* v) { return {dtInteger, 0, v}; }
const TOperand S(const char* v) { return {dtSmallInt, 0, v}; }
const TOperand W(const char* v) { return {dtWord, 0, v}; }
const TOperand L(const char* v) { return {dtLargeInt, 0, v}; }
const TOperand F(const char* v) { return {dtFloat, 0, v}; }
// The value counts ten-thousandths whatever the decimals: B(2, "12500") and B(4, "12500") are both
// 1.25, but may round differently as operands.
const TOperand B(uint8_t decimals, const char* v) { return {dtBCD, decimals, v}; }
const TOperand Str(const char* v) { return {dtString, 0, v}; }
const TOperand Memo(const char* v) { return {dtBlob, 0, v}; }
const TOperand D(const char* v) { return {dtDate, 0, v}; }
// Milliseconds. A sum is not wrapped at midnight: 86399000 + 1000 is expected as 86400000.
const TOperand T(const char* v) { return {dtTime, 0, v}; }
// Milliseconds held as a float, so "2.5" is a valid value. Midnight of 2024-03-07 is day 738952 *
// 86,400,000 = 63845452800000.
const TOperand TS(const char* v) { return {dtTimestamp, 0, v}; }
// The stored 16-bit value, not just 0 or 1: "2" is used to check that operators work on truth
// values rather than on raw numbers.
const TOperand Bool(const char* v) { return {dtBoolean, 0, v}; }
const TOperand Bytes(const char* v) { return {dtBytes, 0, v}; }
// An operand without a type, used to check how a typed operand compares with it.
const TOperand Untyped(const char* v) { return {dtNone, 0, v}; }

// Several rows sit where a narrower conversion would change the answer. W("65535") and S("-1")
// share the same 16 bits and differ only by extension; -1 against 4294967295 needs 64 bits;
// 9007199254740993 is 2^53 + 1, which a 64-bit float would round to the 9007199254740992 it is
// compared with.
TEST(Operators, ComparisonsByTypePairWithNulls) {
  const TOperatorCase cases[] = {
      {eoEQ, Str("abc"), Str("abc"), dtBoolean, "1"},
      {eoGT, Str("abc"), Str("abd"), dtBoolean, "0"},
      {eoGT, Str("b"), Str("a"), dtBoolean, "1"},
      {eoLT, Str("NULL"), Str("a"), dtBoolean, "1"},  // an empty text, flags unread
      {eoGE, Str("a"), Untyped("NULL"), dtBoolean, "1"},
      {eoEQ, Str("ab"), Memo("ab"), dtBoolean, "1"},
      {eoEQ, Str("NULL"), Str("NULL"), dtBoolean, "1"},
      {eoNE, Str("NULL"), Str("a"), dtBoolean, "1"},
      {eoEQ, Str("NULL"), Str("a"), dtBoolean, "0"},
      {eoEQ, I("NULL"), I("NULL"), dtBoolean, "1"},
      {eoNE, I("NULL"), I("NULL"), dtBoolean, "0"},
      {eoGT, I("NULL"), I("5"), dtBoolean, "0"},
      {eoLT, I("NULL"), I("5"), dtBoolean, "0"},
      {eoGE, I("NULL"), I("NULL"), dtBoolean, "1"},
      {eoLE, I("NULL"), I("5"), dtBoolean, "0"},
      {eoEQ, I("5"), Untyped("NULL"), dtBoolean, "0"},
      {eoNE, I("5"), Untyped("7"), dtBoolean, "1"},
      {eoEQ, D("2024-03-07"), TS("63845452800000"), dtBoolean, "1"},
      {eoLT, D("2024-03-07"), TS("63845499909000"), dtBoolean, "1"},
      {eoLT, D("2024-02-28"), D("2024-02-29"), dtBoolean, "1"},
      {eoGE, T("1000"), T("999"), dtBoolean, "1"},
      {eoGT, TS("2.5"), TS("2"), dtBoolean, "1"},
      {eoLT, I("-1"), L("4294967295"), dtBoolean, "1"},
      {eoGT, W("65535"), S("-1"), dtBoolean, "1"},
      {eoLT, I("-2147483648"), S("-32768"), dtBoolean, "1"},
      {eoGT, L("9007199254740993"), F("9007199254740992"), dtBoolean, "1"},
      {eoEQ, F("0.5"), I("0"), dtBoolean, "0"},
      {eoGT, F("nan"), F("1"), dtBoolean, "0"},
      {eoEQ, B(2, "12500"), F("1.25"), dtBoolean, "1"},
      {eoGT, B(2, "12500"), I("1"), dtBoolean, "1"},
      {eoLT, B(4, "-1"), B(2, "0"), dtBoolean, "1"},
      {eoEQ, Bool("1"), I("5"), dtBoolean, "1"},
      {eoEQ, Bool("0"), I("0"), dtBoolean, "1"},
      {eoNE, Bool("1"), L("0"), dtBoolean, "1"},
      // Ordered as truth values, FALSE before TRUE (what BETWEEN relies on).
      {eoGE, Bool("0"), Bool("1"), dtBoolean, "0"},
      {eoLE, Bool("0"), Bool("1"), dtBoolean, "1"},
      {eoGE, Bool("1"), Bool("1"), dtBoolean, "1"},
      {eoGT, Bool("2"), Bool("1"), dtBoolean, "0"},
      {eoLT, I("0"), Bool("1"), dtBoolean, "1"},
      {eoGT, I("5"), Bool("1"), dtBoolean, "0"},
      {eoGE, Bool("NULL"), Bool("1"), dtBoolean, "0"},
      {eoLE, Bool("NULL"), Bool("NULL"), dtBoolean, "1"},
      {eoEQ, Bytes("ab"), Bytes("ab"), dtBoolean, "1"},
      {eoNE, Bytes("ab"), Bytes("ac"), dtBoolean, "1"},
      {eoAND, Bool("1"), Bool("0"), dtBoolean, "0"},
      {eoOR, Bool("2"), Bool("0"), dtBoolean, "1"},
      {eoAND, Bool("NULL"), Bool("1"), dtBoolean, "0"},
  };
  for (const TOperatorCase& c : cases) {
    // A new node for each row, so no type, flag or bytes carry over from the row before.
    TExpToken result;
    EXPECT_EQ(Evaluate(c, result), c.result)
        << int(c.op) << " " << c.left.value << " " << c.right.value;
  }
}

// The BCD rows follow the rounding: 1.25 * 1.25 is 15625 ten-thousandths, stored with 2 decimals
// as 15600; 1 / 3 gives 3300 with 2 decimals and 3333 with 4. Adding 2 and 4 decimals keeps 4 in
// either order, 12525. A LargeInt added to a Date counts by its low 32 bits: 4294967297 is 2^32 +
// 1, so the date moves by one day.
TEST(Operators, ArithmeticByTypePairWithNulls) {
  const TOperatorCase cases[] = {
      // Addition.
      {eoADD, Str("ab"), Str("cd"), dtString, "abcd"},
      {eoADD, Str("NULL"), Str("a"), dtString, "a"},
      {eoADD, Str("a"), Memo("b"), dtBlob, "ab"},
      {eoADD, D("2024-02-28"), I("1"), dtDate, "2024-02-29"},
      {eoADD, I("1"), D("2024-02-28"), dtDate, "2024-02-29"},
      {eoADD, D("2024-02-28"), L("4294967297"), dtDate, "2024-02-29"},
      {eoADD, T("86399000"), I("1000"), dtTime, "86400000"},
      {eoADD, TS("63845452800000"), W("1000"), dtTimestamp, "63845452801000"},
      {eoADD, I("2147483647"), I("1"), dtInteger, "-2147483648"},
      {eoADD, S("32767"), S("1"), dtInteger, "32768"},
      {eoADD, W("65535"), I("1"), dtInteger, "65536"},
      {eoADD, L("9223372036854775807"), I("1"), dtLargeInt, "-9223372036854775808"},
      {eoADD, F("1.5"), I("2"), dtFloat, "3.5"},
      {eoADD, F("0.5"), B(2, "12500"), dtFloat, "1.75"},
      {eoADD, B(2, "12500"), B(4, "25"), dtBCD, "12525"},
      {eoADD, B(4, "25"), B(2, "12500"), dtBCD, "12525"},
      {eoADD, B(2, "12500"), I("2"), dtBCD, "32500"},
      {eoADD, I("NULL"), I("1"), dtInteger, "NULL"},
      {eoADD, D("NULL"), I("1"), dtDate, "NULL"},
      // Subtraction.
      {eoSUB, D("2024-03-01"), D("2024-02-28"), dtInteger, "2"},
      {eoSUB, D("2024-03-01"), I("1"), dtDate, "2024-02-29"},
      {eoSUB, T("1000"), T("3000"), dtInteger, "-2000"},
      {eoSUB, T("1000"), S("1000"), dtTime, "0"},
      {eoSUB, TS("63845499909000"), D("2024-03-07"), dtFloat, "47109000"},
      {eoSUB, TS("63845499909000"), T("47109000"), dtFloat, "63845452800000"},
      {eoSUB, TS("63845499909000"), TS("63845452800000"), dtFloat, "47109000"},
      {eoSUB, TS("63845499909000"), I("9000"), dtTimestamp, "63845499900000"},
      {eoSUB, I("-2147483648"), I("1"), dtInteger, "2147483647"},
      {eoSUB, S("-32768"), L("1"), dtLargeInt, "-32769"},
      {eoSUB, F("2"), B(2, "5000"), dtFloat, "1.5"},
      {eoSUB, B(2, "5000"), F("2"), dtFloat, "-1.5"},
      {eoSUB, B(2, "12500"), I("2"), dtBCD, "-7500"},
      {eoSUB, I("1"), I("NULL"), dtInteger, "NULL"},
      // Multiplication.
      {eoMUL, I("65536"), I("65536"), dtInteger, "0"},
      {eoMUL, L("-9223372036854775808"), I("-1"), dtLargeInt, "-9223372036854775808"},
      {eoMUL, F("2.5"), I("2"), dtFloat, "5"},
      {eoMUL, F("2.5"), B(0, "20000"), dtFloat, "5"},
      {eoMUL, B(2, "12500"), I("3"), dtBCD, "37500"},
      {eoMUL, B(2, "12500"), B(2, "12500"), dtBCD, "15600"},
      {eoMUL, I("NULL"), F("1"), dtFloat, "NULL"},
      // Division: zero divisors give NULL.
      {eoDIV, I("7"), I("2"), dtFloat, "3.5"},
      {eoDIV, I("7"), I("0"), dtFloat, "NULL"},
      {eoDIV, F("7"), F("0"), dtFloat, "NULL"},
      {eoDIV, B(2, "10000"), B(2, "0"), dtBCD, "NULL"},
      {eoDIV, L("-9223372036854775808"), I("-1"), dtFloat, "9.2233720368547758e+18"},
      {eoDIV, F("1"), I("4"), dtFloat, "0.25"},
      {eoDIV, B(2, "10000"), I("3"), dtBCD, "3300"},
      {eoDIV, B(4, "3"), I("2"), dtBCD, "2"},  // 1.5 units: a tie goes to even
      {eoDIV, B(4, "1"), I("2"), dtBCD, "0"},
      {eoDIV, I("1"), B(2, "30000"), dtBCD, "3300"},
      {eoDIV, B(4, "10000"), B(4, "30000"), dtBCD, "3333"},
      {eoDIV, B(2, "10000"), F("4"), dtFloat, "0.25"},
      {eoDIV, F("1"), B(2, "40000"), dtFloat, "0.25"},
      // Remainder: the sign of the dividend; zero divisors give NULL.
      {eoMOD, I("7"), I("2"), dtInteger, "1"},
      {eoMOD, I("-7"), I("2"), dtInteger, "-1"},
      {eoMOD, I("7"), I("0"), dtInteger, "NULL"},
      {eoMOD, I("-2147483648"), I("-1"), dtInteger, "0"},
      {eoMOD, L("-9223372036854775808"), S("-1"), dtLargeInt, "0"},
      {eoMOD, W("65535"), S("10"), dtInteger, "5"},
      {eoMOD, L("-7"), I("NULL"), dtLargeInt, "NULL"},
  };
  for (const TOperatorCase& c : cases) {
    TExpToken result;
    EXPECT_EQ(Evaluate(c, result), c.result)
        << int(c.op) << " " << c.left.value << " " << c.right.value;
  }
}

TEST(Operators, NullResultsAreZeroFilledAndZeroDivisorsLeaveTheBuffer) {
  TExpToken result;
  // A NULL operand. The expected text is left empty because Evaluate doesn't look at it; the
  // checks below read the node itself.
  Evaluate({eoSUB, I("NULL"), I("1"), dtInteger, ""}, result);
  EXPECT_TRUE(result.IsNull);
  // Evaluate had filled these four bytes with 0xAA, so zero here shows that the operator wrote
  // them.
  EXPECT_EQ(GetLE32(result.Value()), 0);

  // The same node can be used again since Evaluate refills its buffer and clears IsNull first.
  Evaluate({eoDIV, I("1"), I("0"), dtFloat, ""}, result);
  EXPECT_TRUE(result.IsNull);
  // The fill byte survives: a zero divisor only sets the flag.
  EXPECT_EQ(result.Value()[0], 0xAA);
}

// The smallest value of each signed integer type has no positive counterpart and negates to
// itself, while the Word 1 becomes 65535. NOT reads the stored value and not the flag, so NOT of a
// NULL Boolean, stored as 0, is 1.
TEST(Operators, UnaryOperatorsWrapAndKeepTheirType) {
  struct Case {
    TExpOperator op;
    TOperand operand;
    uint8_t resultType;
    std::string result;
  } cases[] = {
      {eoMINUS, S("-32768"), dtSmallInt, "-32768"},
      {eoMINUS, W("1"), dtWord, "65535"},
      {eoMINUS, I("-2147483648"), dtInteger, "-2147483648"},
      {eoMINUS, L("-9223372036854775808"), dtLargeInt, "-9223372036854775808"},
      {eoMINUS, F("1.5"), dtFloat, "-1.5"},
      {eoMINUS, TS("1000"), dtTimestamp, "-1000"},
      {eoMINUS, T("1000"), dtTime, "-1000"},
      {eoMINUS, B(2, "12500"), dtBCD, "-12500"},
      {eoMINUS, I("NULL"), dtInteger, "NULL"},
      {eoPLUS, B(2, "12500"), dtBCD, "12500"},
      {eoPLUS, L("-5"), dtLargeInt, "-5"},
      {eoPLUS, F("NULL"), dtFloat, "NULL"},
      {eoNOT, Bool("0"), dtBoolean, "1"},
      {eoNOT, Bool("2"), dtBoolean, "0"},
      {eoNOT, Bool("NULL"), dtBoolean, "1"},
  };
  for (const Case& c : cases) {
    TExpToken operand, result;
    SetNodeValue(operand, c.operand.type, c.operand.decimals, c.operand.value);
    // Only the type is prepared here, with no fill bytes, so these rows check the value and the
    // flag but not what a NULL leaves in the buffer.
    result.DataType = c.resultType;
    EvaluateUnaryOperator(c.op, operand, result);
    EXPECT_EQ(result.IsNull ? "NULL" : GetValue(result.DataType, result.Value()), c.result)
        << int(c.op) << " " << c.operand.value;
  }
}

TEST(Operators, FloatingPointFaultsRaiseTheFloatingPointError) {
  TExpToken result;
  // 1e309 still fits extended precision; it overflows only as a 64-bit float, so the check has to
  // be made on the value as stored.
  EXPECT_THROW(Evaluate({eoMUL, F("1e308"), I("10"), dtFloat, ""}, result), classlib::EOverflow);
  EXPECT_THROW(Evaluate({eoADD, F("1.7e308"), F("1.7e308"), dtFloat, ""}, result),
               classlib::EOverflow);
  // Timestamps are floats too: their difference of -3.4e308 lies beyond the 64-bit range, about
  // 1.8e308 either way.
  EXPECT_THROW(Evaluate({eoSUB, TS("-1.7e308"), TS("1.7e308"), dtFloat, ""}, result),
               classlib::EOverflow);
  // From an operand that is already not finite nothing new is raised.
  Evaluate({eoADD, F("inf"), F("-inf"), dtFloat, ""}, result);
  // Infinity minus infinity is not a number, yet it is stored without an error because the
  // operands were not finite to begin with.
  EXPECT_TRUE(std::isnan(GetLEDouble(result.Value())));
  // A BCD result beyond the currency range.
  EXPECT_THROW(Evaluate({eoMUL, B(0, "9223372036854770000"), I("2"), dtBCD, ""}, result),
               classlib::EOverflow);
}

TEST(Operators, BooleanResultIsNormalizedWhenAnOperationFails) {
  TExpToken left, right, result;
  SetNodeValue(left, dtBCD, 2, "100");
  left.Value()[0] = 65;  // a damaged record: more digits than it can hold
  SetNodeValue(right, dtBCD, 2, "100");
  result.DataType = dtBoolean;
  result.SetDataSize(2);
  // Neither 0 nor 1, so the last check can tell whether the value was normalized on the way out.
  PutLE16(result.Value(), 7);
  // The comparison fails while it reads the left operand; the kind of exception is left open here.
  EXPECT_ANY_THROW(EvaluateBinaryOperator(eoEQ, left, right, result, 0));
  // The 7 has become 1: the old content is normalized even though no comparison result was
  // written.
  EXPECT_EQ(GetLE16(result.Value()), 1);
}

// The readers take the type as an argument and see only the bytes, so the type passed must match
// the one the node was set with.
TEST(Operators, ValueReaders) {
  TExpToken node;
  SetNodeValue(node, dtLargeInt, 0, "4294967297");
  // 4294967297 is 2^32 + 1, and its low 32 bits are 1; the float reader below keeps the whole
  // value.
  EXPECT_EQ(GetIntegerValue(dtLargeInt, node.Value()), 1);
  EXPECT_EQ(GetFloatValue(dtLargeInt, node.Value()), 4294967297.0L);
  SetNodeValue(node, dtWord, 0, "65535");
  // Sign extension would give -1 here.
  EXPECT_EQ(GetIntegerValue(dtWord, node.Value()), 65535);
  SetNodeValue(node, dtSmallInt, 0, "-2");
  EXPECT_EQ(GetIntegerValue(dtSmallInt, node.Value()), -2);
  SetNodeValue(node, dtBCD, 2, "12500");
  EXPECT_EQ(GetFloatValue(dtBCD, node.Value()), 1.25L);
  // BCD is not an integer type for this reader, so the answer is 0 and not a truncated 1.
  EXPECT_EQ(GetIntegerValue(dtBCD, node.Value()), 0);
  SetNodeValue(node, dtString, 0, "12");
  // Text is not parsed as a number, even when it holds digits.
  EXPECT_EQ(GetFloatValue(dtString, node.Value()), 0);
}

}  // namespace
}  // namespace kormel
