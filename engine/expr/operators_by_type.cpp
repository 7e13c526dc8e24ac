#include "engine/expr/operators_by_type.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "classlib/exceptions.h"
#include "engine/expr/float_step.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/bcd.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/numbers.h"

namespace kormel {

static_assert(sizeof(TNumericOperand::Bytes) >= kBCDRecordSize);

namespace {

enum TClass : uint8_t {
  cUntyped,
  cText,
  cSmall,  // SmallInt, Integer, Word
  cLarge,
  cFloat,
  cBCD,
  cDate,
  cTime,
  cTimestamp,
  cBoolean,
  cBytes,
  cOther,
};

TClass ClassOf(uint8_t type) {
  switch (type) {
    case dtNone:
      return cUntyped;
    case dtString:
    case dtBlob:
      return cText;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
      return cSmall;
    case dtLargeInt:
      return cLarge;
    case dtFloat:
      return cFloat;
    case dtBCD:
      return cBCD;
    case dtDate:
      return cDate;
    case dtTime:
      return cTime;
    case dtTimestamp:
      return cTimestamp;
    case dtBoolean:
      return cBoolean;
    case dtBytes:
    case dtVarBytes:
      return cBytes;
    default:
      return cOther;
  }
}

bool IsInteger(TClass c) { return c == cSmall || c == cLarge; }
bool IsNumeric(TClass c) { return IsInteger(c) || c == cFloat || c == cBCD; }

// Integers, Booleans, Dates and Times widened to 64 bits.
template <class Node>
int64_t IntOf(const Node& node) {
  return GetWidenedInteger(node.DataType, node.Value());
}

// A numeric operand in extended precision: integers and Float by value, a
// BCD as its currency value (not divided).
struct TNumber {
  TClass Class;
  long double Value;
  int64_t Int;  // integers and the BCD's currency value, exactly
};

template <class Node>
TNumber NumberOf(const Node& node, TClass c) {
  if (c == cFloat) return {c, static_cast<long double>(GetLEDouble(node.Value())), 0};
  const int64_t i = c == cBCD ? BCDToCurrency(node.Value()) : IntOf(node);
  return {c, static_cast<long double>(i), i};
}

// Whether a numeric operand is finite, told from its stored value (widening
// keeps it): only a Float can be anything else.
template <class Node>
bool FiniteOperand(const Node& node, TClass c) {
  return c != cFloat || std::isfinite(GetLEDouble(node.Value()));
}

double AsDouble(const TNumber& n) { return static_cast<double>(n.Value); }

// In currency units, for a meeting with a BCD.
long double Scaled(const TNumber& n) { return n.Class == cBCD ? n.Value : n.Value * kCurrencyOne; }

template <class Node>
void SetResultType(Node& result, uint8_t type, int32_t size) {
  result.DataType = type;
  result.SetDataSize(size);
}

void SetNullResult(TExpToken& result) {
  result.IsNull = true;
  if (result.DataSize() > 0) std::memset(result.Value(), 0, result.DataSize());
}

// Outside a tree the zero-filling is left to whoever stores the value in a
// node (the node's own size decides how far).
void SetNullResult(TNumericOperand& result) {
  result.IsNull = true;
  result.Zeroed = true;
}

void StoreBoolean(TExpToken& result, bool value) {
  result.IsNull = false;
  SetResultType(result, dtBoolean, 2);
  PutLE16(result.Value(), value ? 1 : 0);
}

// Integer, Date and Time results: the low 32 bits.
template <class Node>
void StoreInt32(Node& result, uint8_t type, uint64_t bits) {
  SetResultType(result, type, 4);
  PutLE32(result.Value(), static_cast<uint32_t>(bits));
}

template <class Node>
void StoreInt16(Node& result, uint8_t type, uint64_t bits) {
  SetResultType(result, type, 2);
  PutLE16(result.Value(), static_cast<uint16_t>(bits));
}

template <class Node>
void StoreInt64(Node& result, uint64_t bits) {
  SetResultType(result, dtLargeInt, 8);
  PutLE64(result.Value(), bits);
}

// Float and Timestamp results. A fault is detected from the result: from
// finite operands, infinity (also beyond the 64-bit float's range) is an
// overflow and not-a-number an invalid operation.
template <class Node>
void StoreFloat(Node& result, uint8_t type, long double value, bool operandsFinite) {
  if (operandsFinite) {
    // One comparison passes every value in range; not-a-number fails it too.
    if (!(std::fabs(value) <= static_cast<long double>(DBL_MAX))) {
      if (std::isnan(value)) throw classlib::EInvalidOp();
      throw classlib::EOverflow();
    }
    SetResultType(result, type, 8);
    PutLEDouble(result.Value(), static_cast<double>(value));
    return;
  }
  SetResultType(result, type, 8);
  PutLEDouble(result.Value(), std::isfinite(value) && std::fabs(value) > DBL_MAX
                                  ? (value > 0 ? HUGE_VAL : -HUGE_VAL)
                                  : static_cast<double>(value));
}

// A BCD result from a value in currency units: rounded to the nearest,
// halves to even (the default rounding mode), stored with `decimals`.
template <class Node>
void StoreScaledBCD(Node& result, long double scaled, uint8_t decimals) {
  const long double rounded = std::nearbyint(scaled);
  if (!(rounded >= -0x1p63L && rounded < 0x1p63L)) throw classlib::EOverflow();
  SetResultType(result, dtBCD, static_cast<int32_t>(kBCDRecordSize));
  CurrencyToBCD(decimals, result.Value(), static_cast<TCurrency>(rounded));
}

// The text of a text operand. A buffer without a NUL (never written by the
// engine) reads up to its end, through a copy.
const char* TextOf(const TExpToken& node, std::string& spare) {
  const char* text = reinterpret_cast<const char*>(node.Value());
  const size_t capacity = static_cast<size_t>(node.ValueBufferSize());
  if (text == nullptr) return "";
  if (std::memchr(text, 0, capacity) != nullptr) return text;
  spare.assign(text, capacity);
  return spare.c_str();
}

void CompareTexts(TExpOperator op, const TExpToken& left, const TExpToken& right,
                  TExpToken& result, uint32_t localeID) {
  std::string leftSpare, rightSpare;
  const int c = CompareLocaleText(localeID, TextOf(left, leftSpare), TextOf(right, rightSpare),
                                  0, /*case_insensitive=*/false);
  StoreBoolean(result, Relation(op, c, 0));
}

void EvaluateComparison(TExpOperator op, const TExpToken& left, const TExpToken& right,
                        TExpToken& result, uint32_t localeID) {
  const TClass lc = ClassOf(left.DataType), rc = ClassOf(right.DataType);
  const bool ordering = op != eoEQ && op != eoNE;
  if (ordering && lc == cText &&
      (rc == cText || (rc == cUntyped && (op == eoGE || op == eoLE)))) {
    CompareTexts(op, left, right, result, localeID);
    return;
  }
  if (left.IsNull || right.IsNull) {
    const bool both = left.IsNull && right.IsNull;
    if (op == eoGT || op == eoLT)
      StoreBoolean(result, false);
    else
      StoreBoolean(result, op == eoNE ? !both : both);
    return;
  }

  if (lc == cText && rc == cText) {
    CompareTexts(op, left, right, result, localeID);
  } else if (lc == cUntyped || rc == cUntyped) {
    const TClass typed = lc == cUntyped ? rc : lc;
    if (!ordering && typed != cUntyped && typed != cBoolean && typed != cOther)
      StoreBoolean(result, op == eoNE);
  } else if (lc == cDate && rc == cDate) {
    StoreBoolean(result, Relation(op, IntOf(left), IntOf(right)));
  } else if ((lc == cDate || lc == cTimestamp) && (rc == cDate || rc == cTimestamp)) {
    const double l = lc == cDate ? IntOf(left) * static_cast<double>(kMSecsPerDay)
                                 : GetLEDouble(left.Value());
    const double r = rc == cDate ? IntOf(right) * static_cast<double>(kMSecsPerDay)
                                 : GetLEDouble(right.Value());
    StoreBoolean(result, Relation(op, l, r));
  } else if (lc == cTime && rc == cTime) {
    StoreBoolean(result, Relation(op, IntOf(left), IntOf(right)));
  } else if (IsInteger(lc) && IsInteger(rc)) {
    StoreBoolean(result, Relation(op, IntOf(left), IntOf(right)));
  } else if (IsNumeric(lc) && IsNumeric(rc)) {
    const TNumber l = NumberOf(left, lc), r = NumberOf(right, rc);
    if (lc == cBCD && rc == cBCD)
      StoreBoolean(result, Relation(op, l.Int, r.Int));
    else if (lc == cBCD || rc == cBCD)
      StoreBoolean(result, Relation(op, Scaled(l), Scaled(r)));
    else
      StoreBoolean(result, Relation(op, l.Value, r.Value));
  } else if ((lc == cBoolean || IsInteger(lc)) && (rc == cBoolean || IsInteger(rc))) {
    // Boolean against Boolean or an integer: as truth values, FALSE before
    // TRUE as in a Boolean index, so that BETWEEN (which the verifier admits
    // through its equality rule) answers as the index does.
    StoreBoolean(result, Relation(op, IntOf(left) != 0 ? 1 : 0, IntOf(right) != 0 ? 1 : 0));
  } else if (lc == cBytes && rc == cBytes) {
    // Over the left operand's bytes, byte by byte as unsigned values: the
    // order of an index on a Bytes column, whose keys hold the column's
    // bytes and a constant's first as many. Equality takes the same bytes,
    // so that = agrees with <= and >=.
    int32_t count = left.DataSize();
    if (count > right.ValueBufferSize()) count = right.ValueBufferSize();
    if (count > 0xFFFF) count = 0xFFFF;
    if (count < 0) count = 0;
    const int c = CompareBytes(left.Value(), right.Value(), static_cast<uint16_t>(count), false);
    StoreBoolean(result, Relation(op, c, 0));
  }
}

// String + String is a String; with a Memo on either side the text is a
// Memo. The flags are not read: a NULL text reads as empty.
void Concatenate(const TExpToken& left, const TExpToken& right, TExpToken& result) {
  std::string leftSpare, rightSpare;
  const char* l = TextOf(left, leftSpare);
  const char* r = TextOf(right, rightSpare);
  const size_t ll = std::strlen(l), rl = std::strlen(r);
  // The evaluator sizes the result to both capacities; the texts themselves
  // bound what is needed, so nothing beyond them is ever allocated.
  const int64_t needed = static_cast<int64_t>(ll + rl + 1);
  if (needed > INT32_MAX) throw classlib::EOverflow();
  if (result.DataSize() < needed) result.SetDataSize(static_cast<int32_t>(needed));
  if (left.DataType == dtBlob || right.DataType == dtBlob) {
    result.DataType = dtBlob;
    result.SubType = stMemo;
  } else {
    result.DataType = dtString;
  }
  uint8_t* out = result.Value();
  std::memcpy(out, l, ll);
  std::memcpy(out + ll, r, rl);
  out[ll + rl] = 0;
}

bool IsZeroDivisor(const TNumber& n) {
  return n.Class == cFloat ? n.Value == 0 : n.Int == 0;
}

template <class Node>
uint8_t MaxDecimals(const Node& left, const Node& right) {
  return left.DataDecimals > right.DataDecimals ? left.DataDecimals : right.DataDecimals;
}

// + - * / of two Floats (or a Float and an integer a 64-bit float holds), in
// extended precision; a division's zero divisor has been dealt with. Most
// pairs are settled in double arithmetic (float_step.h).
template <class Node>
void FloatArithmetic(TExpOperator op, double a, double b, Node& result, bool finite) {
  double quick;
  if (FloatStepByDoubles(op, a, b, quick)) {
    SetResultType(result, dtFloat, 8);
    PutLEDouble(result.Value(), quick);
    return;
  }
  long double value;
  const long double x = a, y = b;
  switch (op) {
    case eoADD:
      value = x + y;
      break;
    case eoSUB:
      value = x - y;
      break;
    case eoMUL:
      value = x * y;
      break;
    default:
      value = x / y;
      break;
  }
  StoreFloat(result, dtFloat, value, finite);
}

// + - * / with numbers on both sides; a Date, Time or Timestamp side has
// been handled by the caller. Nodes and operands outside a tree run the same
// code, so both give the same bits.
template <class Node>
void EvaluateNumeric(TExpOperator op, const Node& left, const Node& right, Node& result,
                     TClass lc, TClass rc) {
  const TNumber l = NumberOf(left, lc), r = NumberOf(right, rc);
  const bool finite = FiniteOperand(left, lc) && FiniteOperand(right, rc);

  if (op == eoDIV || op == eoMOD) {
    if (IsZeroDivisor(r)) {
      result.IsNull = true;
      return;
    }
  }
  if (op == eoMOD) {
    if (!IsInteger(lc) || !IsInteger(rc)) return;
    // The remainder of a division by -1 is 0; computing it would trap on
    // the smallest value.
    if (lc == cSmall && rc == cSmall) {
      const int32_t a = static_cast<int32_t>(l.Int), b = static_cast<int32_t>(r.Int);
      StoreInt32(result, dtInteger, static_cast<uint32_t>(b == -1 ? 0 : a % b));
    } else {
      StoreInt64(result, static_cast<uint64_t>(r.Int == -1 ? 0 : l.Int % r.Int));
    }
    return;
  }

  if (IsInteger(lc) && IsInteger(rc)) {
    if (op == eoDIV) {
      StoreFloat(result, dtFloat, l.Value / r.Value, true);
      return;
    }
    const uint64_t a = static_cast<uint64_t>(l.Int), b = static_cast<uint64_t>(r.Int);
    const uint64_t bits = op == eoADD ? a + b : op == eoSUB ? a - b : a * b;
    if (lc == cLarge || rc == cLarge)
      StoreInt64(result, bits);
    else
      StoreInt32(result, dtInteger, bits);
    return;
  }

  if (lc == cFloat && rc == cFloat) {
    FloatArithmetic(op, GetLEDouble(left.Value()), GetLEDouble(right.Value()), result, finite);
    return;
  }
  if (lc == cFloat || rc == cFloat) {
    const bool withBCD = lc == cBCD || rc == cBCD;
    // An integer a 64-bit float holds exactly meets the Float as one.
    if (!withBCD && AsDouble(l) == l.Value && AsDouble(r) == r.Value) {
      FloatArithmetic(op, AsDouble(l), AsDouble(r), result, finite);
      return;
    }
    long double value;
    switch (op) {
      case eoADD:
        value = withBCD ? (Scaled(l) + Scaled(r)) / kCurrencyOne : l.Value + r.Value;
        break;
      case eoSUB:
        value = withBCD ? (Scaled(l) - Scaled(r)) / kCurrencyOne : l.Value - r.Value;
        break;
      case eoMUL:
        value = withBCD ? l.Value * r.Value / kCurrencyOne : l.Value * r.Value;
        break;
      default:
        if (lc == cBCD)
          value = l.Value / r.Value / kCurrencyOne;
        else if (rc == cBCD)
          value = l.Value / r.Value * kCurrencyOne;
        else
          value = l.Value / r.Value;
        break;
    }
    StoreFloat(result, dtFloat, value, finite);
    return;
  }

  // BCD with an integer or a BCD, in currency units.
  const bool bothBCD = lc == cBCD && rc == cBCD;
  const uint8_t bcdDecimals = lc == cBCD ? left.DataDecimals : right.DataDecimals;
  switch (op) {
    case eoADD:
    case eoSUB:
      // A sum keeps the finer of the two scales, so the order of the
      // operands never changes the value.
      StoreScaledBCD(result, op == eoADD ? Scaled(l) + Scaled(r) : Scaled(l) - Scaled(r),
                     bothBCD ? MaxDecimals(left, right) : bcdDecimals);
      break;
    case eoMUL:
      if (bothBCD)
        StoreScaledBCD(result, l.Value * r.Value / kCurrencyOne, left.DataDecimals);
      else
        StoreScaledBCD(result, l.Value * r.Value, bcdDecimals);
      break;
    default:
      if (bothBCD)
        StoreScaledBCD(result, l.Value / r.Value * kCurrencyOne, left.DataDecimals);
      else if (lc == cBCD)
        StoreScaledBCD(result, l.Value / r.Value, left.DataDecimals);
      else
        StoreScaledBCD(result, l.Value / r.Value * 100000000.0L, right.DataDecimals);
      break;
  }
}

// + and - with a Date, Time or Timestamp on one side.
void EvaluateDateTimeArithmetic(TExpOperator op, const TExpToken& left, const TExpToken& right,
                                TExpToken& result, TClass lc, TClass rc) {
  const bool add = op == eoADD;
  if (add && IsInteger(lc) && (rc == cDate || rc == cTime || rc == cTimestamp)) {
    EvaluateDateTimeArithmetic(op, right, left, result, rc, lc);
    return;
  }
  if (IsInteger(rc)) {
    const int64_t n = IntOf(right);
    if (lc == cDate || lc == cTime) {
      // Day numbers and milliseconds wrap in 32 bits; a Time may pass midnight.
      const uint32_t a = static_cast<uint32_t>(IntOf(left)), b = static_cast<uint32_t>(n);
      StoreInt32(result, left.DataType, add ? a + b : a - b);
    } else if (lc == cTimestamp) {
      const long double a = GetLEDouble(left.Value());
      StoreFloat(result, dtTimestamp, add ? a + n : a - n, std::isfinite(a));
    }
    return;
  }
  if (add) return;
  if ((lc == cDate && rc == cDate) || (lc == cTime && rc == cTime)) {
    StoreInt32(result, dtInteger,
               static_cast<uint32_t>(IntOf(left)) - static_cast<uint32_t>(IntOf(right)));
  } else if (lc == cTimestamp) {
    const long double a = GetLEDouble(left.Value());
    long double b;
    if (rc == cTimestamp)
      b = GetLEDouble(right.Value());
    else if (rc == cDate)
      b = static_cast<long double>(IntOf(right)) * kMSecsPerDay;
    else if (rc == cTime)
      b = IntOf(right);
    else
      return;
    StoreFloat(result, dtFloat, a - b, std::isfinite(a) && std::isfinite(b));
  }
}

void EvaluateArithmetic(TExpOperator op, const TExpToken& left, const TExpToken& right,
                        TExpToken& result) {
  const TClass lc = ClassOf(left.DataType), rc = ClassOf(right.DataType);
  if (op == eoADD && lc == cText && rc == cText) {
    Concatenate(left, right, result);
    return;
  }
  if (op == eoADD && (lc == cText || rc == cText)) return;
  if (left.IsNull || right.IsNull) {
    SetNullResult(result);
    return;
  }
  const bool leftDateTime = lc == cDate || lc == cTime || lc == cTimestamp;
  const bool rightDateTime = rc == cDate || rc == cTime || rc == cTimestamp;
  if (leftDateTime || rightDateTime) {
    if (op == eoADD || op == eoSUB) EvaluateDateTimeArithmetic(op, left, right, result, lc, rc);
    return;
  }
  if (IsNumeric(lc) && IsNumeric(rc)) EvaluateNumeric(op, left, right, result, lc, rc);
}

// Unary minus and plus; the result takes the operand's type.
template <class Node>
void EvaluateSign(TExpOperator op, const Node& operand, Node& result) {
  if (op != eoMINUS && op != eoPLUS) return;
  if (operand.IsNull) {
    result.IsNull = true;
    return;
  }
  const bool minus = op == eoMINUS;
  const uint8_t type = operand.DataType;
  switch (type) {
    case dtDate:
    case dtTime:
    case dtInteger: {
      const uint32_t v = static_cast<uint32_t>(IntOf(operand));
      StoreInt32(result, type, minus ? 0 - v : v);
      break;
    }
    case dtSmallInt:
    case dtWord: {
      const uint16_t v = GetLE16(operand.Value());
      StoreInt16(result, type, static_cast<uint16_t>(minus ? 0 - v : v));
      break;
    }
    case dtLargeInt: {
      const uint64_t v = static_cast<uint64_t>(IntOf(operand));
      StoreInt64(result, minus ? 0 - v : v);
      break;
    }
    case dtFloat:
    case dtTimestamp: {
      const double v = GetLEDouble(operand.Value());
      SetResultType(result, type, 8);
      PutLEDouble(result.Value(), minus ? -v : v);
      break;
    }
    case dtBCD: {
      const long double c = static_cast<long double>(BCDToCurrency(operand.Value()));
      StoreScaledBCD(result, minus ? -c : c, operand.DataDecimals);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void EvaluateBinaryOperator(TExpOperator op, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, uint32_t localeID) {
  // A Boolean result leaves as 0 or 1 on every way out, errors included.
  TScopeGuard normalize([&result] {
    if (result.DataType == dtBoolean && result.Value() != nullptr)
      PutLE16(result.Value(), NormalizeBoolean(GetLE16(result.Value())));
  });
  switch (op) {
    case eoEQ:
    case eoNE:
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      EvaluateComparison(op, left, right, result, localeID);
      break;
    case eoAND:
    case eoOR: {
      const bool l = GetLE16(left.Value()) != 0, r = GetLE16(right.Value()) != 0;
      StoreBoolean(result, op == eoAND ? l && r : l || r);
      break;
    }
    case eoADD:
    case eoSUB:
    case eoMUL:
    case eoDIV:
    case eoMOD:
      EvaluateArithmetic(op, left, right, result);
      break;
    default:
      break;
  }
  normalize.Release();
}

void EvaluateUnaryOperator(TExpOperator op, const TExpToken& operand, TExpToken& result) {
  if (op == eoNOT) {
    StoreBoolean(result, GetLE16(operand.Value()) == 0);
    return;
  }
  EvaluateSign(op, operand, result);
}

bool CompareNonTextValues(TExpOperator op, const TNumericOperand& left,
                          const TNumericOperand& right) {
  // The branches of EvaluateComparison for these classes, in its order.
  if (left.IsNull || right.IsNull) {
    const bool both = left.IsNull && right.IsNull;
    if (op == eoGT || op == eoLT) return false;
    return op == eoNE ? !both : both;
  }
  const TClass lc = ClassOf(left.DataType), rc = ClassOf(right.DataType);
  if (lc == cDate && rc == cDate) return Relation(op, IntOf(left), IntOf(right));
  if ((lc == cDate || lc == cTimestamp) && (rc == cDate || rc == cTimestamp)) {
    const double l = lc == cDate ? IntOf(left) * static_cast<double>(kMSecsPerDay)
                                 : GetLEDouble(left.Value());
    const double r = rc == cDate ? IntOf(right) * static_cast<double>(kMSecsPerDay)
                                 : GetLEDouble(right.Value());
    return Relation(op, l, r);
  }
  if (lc == cTime && rc == cTime) return Relation(op, IntOf(left), IntOf(right));
  if (IsInteger(lc) && IsInteger(rc)) return Relation(op, IntOf(left), IntOf(right));
  if (IsNumeric(lc) && IsNumeric(rc)) {
    const TNumber l = NumberOf(left, lc), r = NumberOf(right, rc);
    if (lc == cBCD && rc == cBCD) return Relation(op, l.Int, r.Int);
    if (lc == cBCD || rc == cBCD) return Relation(op, Scaled(l), Scaled(r));
    return Relation(op, l.Value, r.Value);
  }
  if ((lc == cBoolean || IsInteger(lc)) && (rc == cBoolean || IsInteger(rc)))
    return Relation(op, IntOf(left) != 0 ? 1 : 0, IntOf(right) != 0 ? 1 : 0);
  return false;
}

void EvaluateNumericOperator(TExpOperator op, const TNumericOperand& left,
                             const TNumericOperand& right, TNumericOperand& result) {
  result.IsNull = false;
  result.Zeroed = false;
  if (left.IsNull || right.IsNull) {
    SetNullResult(result);
    return;
  }
  EvaluateNumeric(op, left, right, result, ClassOf(left.DataType), ClassOf(right.DataType));
}

void EvaluateFloatOperator(TExpOperator op, double left, double right,
                           TNumericOperand& result) {
  result.IsNull = false;
  result.Zeroed = false;
  if (op == eoDIV && right == 0) {
    result.IsNull = true;
    return;
  }
  FloatArithmetic(op, left, right, result, std::isfinite(left) && std::isfinite(right));
}

void EvaluateNumericSign(TExpOperator op, const TNumericOperand& operand,
                         TNumericOperand& result) {
  result.IsNull = false;
  result.Zeroed = false;
  EvaluateSign(op, operand, result);
}

int32_t GetIntegerValue(uint8_t dataType, const uint8_t* value) {
  if (ClassOf(dataType) != cSmall && dataType != dtLargeInt) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(GetWidenedInteger(dataType, value)));
}

long double GetFloatValue(uint8_t dataType, const uint8_t* value) {
  switch (ClassOf(dataType)) {
    case cSmall:
    case cLarge:
      return static_cast<long double>(GetWidenedInteger(dataType, value));
    case cFloat:
      return GetLEDouble(value);
    case cBCD:
      return static_cast<long double>(BCDToCurrency(value)) / kCurrencyOne;
    default:
      return 0;
  }
}

}  // namespace kormel
