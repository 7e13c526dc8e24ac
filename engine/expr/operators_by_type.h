// The operators of expressions by the types of their operands: comparisons,
// AND and OR, + - * / and MOD, NOT and unary minus and plus. The evaluator
// hands each unary and binary node here once its operands are evaluated; the
// verifier has admitted the pair and given the node its result type, size
// and decimals.
//
// Type classes:
//   text        String, and BLOB (a Memo: NUL-terminated text)
//   integers    SmallInt (sign-extended), Word (zero-extended), Integer, and
//               LargeInt; arithmetic is 32-bit unless a LargeInt takes part,
//               then 64-bit, and wraps around without an error
//   Float       computed in extended precision, stored as a 64-bit float
//   BCD         takes part through its currency value (the decimal value
//               times 10,000) in extended precision; an integer or float
//               meeting it is scaled by 10,000; a BCD result is rounded to
//               the nearest (halves to even) and stored with the decimals
//               the operator names
//   Date, Time, Timestamp, Boolean, Bytes, VarBytes; a Date meets a
//   Timestamp as its midnight (day number * 86,400,000)
//
// NULL (IsNull of an operand):
//   =            both NULL true, one NULL false
//   <>           both NULL false, one NULL true
//   < >          two texts compare as texts whatever their flags (a NULL
//                text reads as empty); otherwise any NULL gives false
//   <= >=        a text against a text or an untyped operand compares as
//                texts; otherwise one NULL false, both NULL true
//   +            two texts concatenate whatever their flags; otherwise any
//                NULL gives a NULL result
//   - * / MOD    any NULL gives a NULL result
//   AND OR NOT   the stored 16-bit values, flags unread
// A NULL result has IsNull set and its value zero-filled over DataSize.
// Division and MOD by zero (integer 0, float 0.0, BCD 0) make the result
// NULL and leave its buffer alone. A comparison is never NULL; a Boolean
// result is 0 or 1, also when an error leaves the operation.
//
// Failures: a float result that overflows or is not a number while its
// operands were finite raises classlib::EOverflow or classlib::EInvalidOp (no
// traps are enabled: the results are checked); a BCD result beyond the
// currency range raises classlib::EOverflow. Integer arithmetic never fails.
// A pair the verifier does not admit leaves the result as it was.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace kormel {

// Operators eoNOT, eoMINUS and eoPLUS; the result takes the operand's type
// (Boolean for NOT).
void EvaluateUnaryOperator(TExpOperator op, const TExpToken& operand, TExpToken& result);

// eoEQ .. eoLE, eoAND, eoOR, eoADD, eoSUB, eoMUL, eoDIV and eoMOD; any other
// operator leaves the result alone. Texts compare with CompareLocaleText
// under localeID, whole and case-sensitive.
void EvaluateBinaryOperator(TExpOperator op, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, uint32_t localeID);

// The value part of a node outside any tree: an operand or result of the
// arithmetic on numbers (SmallInt, Word, Integer, LargeInt, Float, BCD)
// below. Zeroed marks a NULL that a node would hold zero-filled over its
// size (a NULL operand); any other NULL (a division by zero, the sign of a
// NULL) leaves a node's bytes as they were.
struct TNumericOperand {
  uint8_t DataType = 0;
  uint8_t DataDecimals = 0;
  bool IsNull = false;
  bool Zeroed = false;
  int32_t Size = 0;
  alignas(8) uint8_t Bytes[40] = {};

  uint8_t* Value() { return Bytes; }
  const uint8_t* Value() const { return Bytes; }
  int32_t DataSize() const { return Size; }
  void SetDataSize(int32_t size) { Size = size; }
};

// + - * / and MOD of two numbers as EvaluateBinaryOperator computes them
// into a node: the same type, size and bits, the same failures. MOD of
// anything but two integers leaves result alone.
void EvaluateNumericOperator(TExpOperator op, const TNumericOperand& left,
                             const TNumericOperand& right, TNumericOperand& result);
// eoADD, eoSUB, eoMUL or eoDIV of two non-NULL Float values, as
// EvaluateNumericOperator computes them.
void EvaluateFloatOperator(TExpOperator op, double left, double right, TNumericOperand& result);
// Unary minus and plus of a number as EvaluateUnaryOperator computes them.
void EvaluateNumericSign(TExpOperator op, const TNumericOperand& operand,
                         TNumericOperand& result);

// A comparison eoEQ .. eoLE of two values whose types are both numbers
// (SmallInt, Word, Integer, LargeInt, Float, BCD), both Dates, both Times,
// Dates and Timestamps, or Booleans with Booleans or integers, as
// EvaluateBinaryOperator decides it (NULL rules included). No other pair
// may be passed: where the node's result would be left alone, this answers
// false.
bool CompareNonTextValues(TExpOperator op, const TNumericOperand& left,
                          const TNumericOperand& right);

// Whether a op b holds for a comparison operator eoEQ .. eoLE (any other
// operator reads as eoLE); a and b are already of one comparable type.
template <class T>
bool Relation(TExpOperator op, T a, T b) {
  switch (op) {
    case eoEQ:
      return a == b;
    case eoNE:
      return a != b;
    case eoGT:
      return a > b;
    case eoLT:
      return a < b;
    case eoGE:
      return a >= b;
    default:
      return a <= b;
  }
}

// A truth value: 0 stays 0, anything else becomes 1.
inline uint16_t NormalizeBoolean(uint16_t value) { return value != 0 ? 1 : 0; }

// SmallInt sign-extended, Word zero-extended, Integer as is, LargeInt its
// low 32 bits; 0 for any other type.
int32_t GetIntegerValue(uint8_t dataType, const uint8_t* value);
// Integers and Float by value, BCD as its currency value / 10,000; 0 for any
// other type.
long double GetFloatValue(uint8_t dataType, const uint8_t* value);

}  // namespace kormel
