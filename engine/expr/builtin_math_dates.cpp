// The mathematical, date and time functions of function nodes.
//
// Floating-point faults are found from the results (no traps are enabled):
// from a finite argument, a result that is not a number is an invalid
// operation and one beyond the 64-bit float's range an overflow. The guarded
// functions (ACOS, ASIN, COT, EXP, LOG, LOG10) answer such a fault with NULL;
// the others raise the platform's floating-point error.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "classlib/exceptions.h"
#include "engine/expr/evaluation_internal.h"
#include "engine/expr/operators_by_type.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/numbers.h"
#include "engine/lib/os_layer.h"

namespace kormel {

using namespace evaluation_internal;

namespace {

// Kept in long double, like the arithmetic it is used in, so that rounding to 64 bits happens
// once, when the result is stored.
constexpr long double kPi = 3.14159265358979323846264338327950288L;

// Narrows the result to the eight bytes of a stored float. A caller that wants faults reported
// must test the long double first, because a value beyond the 64-bit range is no longer finite
// after the cast.
void StoreFloat(TExpToken& n, long double value) {
  n.DataType = dtFloat;
  if (n.DataSize() < 8) n.SetDataSize(8);
  PutLEDouble(n.Value(), static_cast<double>(value));
}

// Stores a LargeInt in eight bytes and any other type, here Integer, Date or Time, in the low
// four. For those the value has to fit 32 bits, or its upper half is lost.
void StoreWhole(TExpToken& n, uint8_t type, int64_t value) {
  n.DataType = type;
  if (type == dtLargeInt) {
    if (n.DataSize() < 8) n.SetDataSize(8);
    PutLE64(n.Value(), static_cast<uint64_t>(value));
  } else {
    if (n.DataSize() < 4) n.SetDataSize(4);
    PutLE32(n.Value(), static_cast<uint32_t>(value));
  }
}

// Whether a result from finite arguments is a fault, and which.
bool IsFault(long double result) {
  // The limit is that of the 64-bit float and not of long double. With a wider long double, 10 to
  // the power of 400 is still finite here, yet it could not be stored, so it counts as a fault.
  return std::isnan(result) || !(std::fabs(result) <= static_cast<long double>(DBL_MAX));
}
// Call it just for a result that IsFault has reported: whatever is not a NaN is raised as an
// overflow.
[[noreturn]] void RaiseFault(long double result) {
  if (std::isnan(result)) throw classlib::EInvalidOp();
  throw classlib::EOverflow();
}

// Returns the raw result, which may be a NaN or an infinity. EvaluateNumberFunction tests it and
// turns a fault into NULL.
long double GuardedFunction(TExpOperator op, long double x) {
  switch (op) {
    case eoACOS:
      return std::acos(x);
    case eoASIN:
      return std::asin(x);
    case eoCOT:
      // For 0 the tangent is 0 and the quotient infinite, which the caller reports as NULL.
      return 1.0L / std::tan(x);
    case eoEXP:
      return std::exp(x);
    case eoLOG:
      // The logarithm of 0 is given directly as minus infinity, which IsFault recognises by its
      // magnitude, so LOG(0) ends as NULL.
      return x == 0 ? -HUGE_VALL : std::log(x);
    default:  // eoLOG10
      return x == 0 ? -HUGE_VALL : std::log10(x);
  }
}

// Also returns the raw result, but here the caller raises on a fault: SQRT(-1) yields a NaN and so
// EInvalidOp.
long double PlainFunction(TExpOperator op, long double x) {
  switch (op) {
    case eoATAN:
      return std::atan(x);
    case eoCOS:
      return std::cos(x);
    case eoSIN:
      return std::sin(x);
    case eoTAN:
      return std::tan(x);
    case eoSQRT:
      return std::sqrt(x);
    case eoDEGREES:
      return x * 180.0L / kPi;
    default:  // eoRADIANS
      return x * kPi / 180.0L;
  }
}

// base raised to exponent: a whole exponent of magnitude up to 2^31 - 1 by
// repeated squaring (a negative one gives the reciprocal), any other through
// logarithms, where a base of 0 gives 0.
long double Power(long double base, long double exponent) {
  // The bound on the magnitude keeps the conversion to an integer exact and the loop below to at
  // most 31 rounds.
  if (exponent == std::trunc(exponent) && std::fabs(exponent) <= 2147483647.0L) {
    uint64_t k = static_cast<uint64_t>(std::fabs(exponent));
    long double result = 1, square = base;
    // Each set bit of k multiplies in the matching square. For 2 to the power of 10, k is binary
    // 1010, so the squares 4 and 256 are taken and give 1024.
    while (k != 0) {
      if (k & 1) result *= square;
      // The squaring after the highest bit is not used any more, so it does no harm if it
      // overflows.
      square *= square;
      k >>= 1;
    }
    // 2 to the power of -2 is 1 / 4 = 0.25. A base of 0 with a negative whole exponent gives an
    // infinity, which the caller raises as an overflow. An exponent of 0 skips the loop and gives
    // 1 for any base.
    return exponent < 0 ? 1.0L / result : result;
  }
  if (base == 0) return 0;
  // A negative base has no real logarithm, so the result is a NaN and the caller raises
  // EInvalidOp.
  return std::exp(exponent * std::log(base));
}

// The result keeps the argument's type and decimals, and each type is handled in its stored form,
// so integers and currency values do not pass through a float.
void EvaluateAbs(TExpToken* n, const TExpToken& a) {
  n->DataType = a.DataType;
  n->DataDecimals = a.DataDecimals;
  switch (a.DataType) {
    case dtSmallInt: {
      const uint16_t v = GetLE16(a.Value());
      n->SetDataSize(2);
      // The negation is done unsigned, where wrapping is defined. -32768 is 0x8000 and negates to
      // itself, so ABS returns it unchanged. The 32-bit and 64-bit cases below behave the same way
      // at their lowest values.
      PutLE16(n->Value(), (v & 0x8000) ? static_cast<uint16_t>(0u - v) : v);
      break;
    }
    case dtInteger: {
      const uint32_t v = GetLE32(a.Value());
      n->SetDataSize(4);
      PutLE32(n->Value(), (v & 0x80000000u) ? 0u - v : v);
      break;
    }
    case dtLargeInt: {
      const uint64_t v = GetLE64(a.Value());
      n->SetDataSize(8);
      PutLE64(n->Value(), (v >> 63) ? 0u - v : v);
      break;
    }
    case dtFloat:
      StoreFloat(*n, std::fabs(GetLEDouble(a.Value())));
      break;
    case dtBCD: {
      // The most negative currency value has no positive twin.
      const TCurrency c = BCDToCurrency(a.Value());
      if (c == INT64_MIN) throw classlib::EOverflow();
      n->SetDataSize(static_cast<int32_t>(kBCDRecordSize));
      CurrencyToBCD(a.DataDecimals, n->Value(), c < 0 ? -c : c);
      break;
    }
    default:  // Word and anything else: the value as it is
      n->CopyValue(a);
      break;
  }
}

// ROUND and TRUNCATE. A BCD keeps the decimals the verifier gave the node
// (its argument's), so both store alike.
void EvaluateRound(TExpToken* n, const TExpToken& a, uint8_t places) {
  const bool round = n->TokenOperator == eoROUND;
  switch (a.DataType) {
    case dtFloat:
      // With 0 places, ROUND takes halves away from zero, 2.5 to 3 and -2.5 to -3, while TRUNCATE
      // cuts toward zero, -2.7 to -2.
      StoreFloat(*n, round ? RoundFloat(places, GetLEDouble(a.Value()))
                           : TruncateFloat(places, GetLEDouble(a.Value())));
      break;
    case dtBCD: {
      const TCurrency c = BCDToCurrency(a.Value());
      n->DataType = dtBCD;
      n->SetDataSize(static_cast<int32_t>(kBCDRecordSize));
      CurrencyToBCD(n->DataDecimals, n->Value(),
                    round ? RoundCurrency(places, c) : TruncateCurrency(places, c));
      break;
    }
    default:  // integers are whole already
      n->CopyValue(a);
      break;
  }
}

// CEILING and FLOOR over the whole 64-bit range of the LargeInt result.
int64_t CeilingOrFloor(TExpOperator op, long double x) {
  // Truncation goes toward zero, so the sign of the remaining fraction decides whether one step is
  // needed. For -2.5 the whole part is -2 and the fraction -0.5: FLOOR steps down to -3 and
  // CEILING keeps -2. Values outside the 64-bit range raise in TruncToInt64.
  const int64_t whole = TruncToInt64(x);
  const long double fraction = x - static_cast<long double>(whole);
  if (op == eoCEILING && fraction > 0) return whole + 1;
  if (op == eoFLOOR && fraction < 0) return whole - 1;
  return whole;
}

long double RandomValue(const TExpToken* range) {
  // Each thread has its own generator, seeded on its first use, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // No range, or a NULL one, gives a fraction from 0 up to but not including 1.
  if (range == nullptr || range->IsNull)
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
  const int32_t count = GetIntegerValue(range->DataType, range->Value());
  // The distribution below needs an upper bound of at least 0, so a range of 0 or less is answered
  // with 0. A range of 1 leaves 0 as the single possible value.
  if (count <= 0) return 0;
  return static_cast<long double>(std::uniform_int_distribution<int32_t>(0, count - 1)(generator));
}

// ---- Dates and times ----

struct TParts {
  // The half that the source's type does not have keeps its initial value. That is how the hour of
  // a date and the year of a time come out as 0.
  TDateParts Date;
  TTimeParts Time;
  TDateTime Value = 0;  // of the date part, for the day of week and year
};

int32_t ExtractPart(TExpOperator op, const TExpToken& a) {
  const bool hasDate = a.DataType == dtDate || a.DataType == dtTimestamp;
  TParts parts;
  if (a.DataType == dtDate) {
    const int32_t day = static_cast<int32_t>(GetLE32(a.Value()));
    parts.Date = DecodeDayNumber(day);
    // Shifts the stored day number to the day count of TDateTime, which the day of week, day of
    // year and week functions take.
    parts.Value = static_cast<TDateTime>(day) - kDateDelta;
  } else if (a.DataType == dtTime) {
    parts.Time = SplitMSecsOfDay(static_cast<int32_t>(GetLE32(a.Value())));
  } else if (a.DataType == dtTimestamp) {
    const long double ms = std::nearbyint(static_cast<long double>(GetLEDouble(a.Value())));
    // The upper bound is the first millisecond after the last valid day. Written as a negated
    // range test, it rejects a NaN as well, before the conversion to an integer.
    if (!(ms >= 0 && ms < static_cast<long double>(kMSecsPerDay) * (kMaxDayNumber + 1)))
      throw classlib::EInvalidOp();
    const int64_t whole = static_cast<int64_t>(ms);
    // For 63845152496789 the division by 86400000 gives day 738948, which is 2024-03-03, and
    // leaves 45296789, which is 12:34:56.789.
    const int32_t day = static_cast<int32_t>(whole / kMSecsPerDay);
    parts.Date = DecodeDayNumber(day);
    parts.Time = SplitMSecsOfDay(static_cast<int32_t>(whole % kMSecsPerDay));
    parts.Value = static_cast<TDateTime>(day) - kDateDelta;
  }
  switch (op) {
    case eoEXTRACTDAYOFWEEK:
      // Monday counts as 1, so Sunday 2024-03-03 gives 7. A time has no date and answers 0 here
      // and in the two cases below.
      return hasDate ? DayOfWeekMondayFirst(parts.Value) : 0;
    case eoEXTRACTDAYOFYEAR:
      return hasDate ? DayOfYearOf(parts.Value) : 0;
    case eoEXTRACTWEEK:
      return hasDate ? WeekOfYearOf(parts.Value) : 0;
    case eoEXTRACTYEAR:
      return parts.Date.Year;
    case eoEXTRACTMONTH:
      return parts.Date.Month;
    case eoEXTRACTDAY:
      return parts.Date.Day;
    case eoEXTRACTHOUR:
      return parts.Time.Hour;
    case eoEXTRACTMINUTE:
      return parts.Time.Minute;
    case eoEXTRACTSECOND:
      return parts.Time.Second;
    default:  // eoEXTRACTMSECOND
      return parts.Time.MSec;
  }
}

// Each operator gives its unit as a remainder within the next larger one where there is one:
// 90000000 ms are 25 hours, so the hours part is 1, and 1234 ms have a milliseconds part of 234.
int64_t SplitMSecs(TExpOperator op, int64_t m) {
  switch (op) {
    case eoMSECSYEARS:
      return YearsFromMSecs(m);
    case eoMSECSDAYS:
      return DaysFromMSecs(m);
    case eoMSECSHOURS:
      return HoursFromMSecs(m);
    case eoMSECSMINS:
      return MinutesFromMSecs(m);
    case eoMSECSSECS:
      return SecondsFromMSecs(m);
    default:  // eoMSECSMSECS
      return MSecsFromMSecs(m);
  }
}

void EvaluateCurrent(TExpToken* n) {
  if (n->TokenOperator == eoCURGUID) {
    const std::string guid = NewGUIDText();
    n->DataType = dtString;
    n->SetDataSize(static_cast<int32_t>(guid.size() + 1));
    std::memcpy(n->Value(), guid.c_str(), guid.size() + 1);
    return;
  }
  // The clock is read once, so the date and time parts of a timestamp belong to the same moment.
  const TTimeStamp now = DateTimeToTimeStamp(Now());
  if (n->TokenOperator == eoCURDATE) {
    StoreWhole(*n, dtDate, now.Date);
  } else if (n->TokenOperator == eoCURTIME) {
    StoreWhole(*n, dtTime, now.Time);
  } else {
    n->DataType = dtTimestamp;
    if (n->DataSize() < 8) n->SetDataSize(8);
    // Builds the millisecond count that ExtractPart takes apart again. The date is made a double
    // before the multiplication, because the product is far beyond 32 bits.
    PutLEDouble(n->Value(), static_cast<double>(now.Date) * kMSecsPerDay + now.Time);
  }
}

}  // namespace

int64_t evaluation_internal::TruncToInt64(long double x) {
  if (std::isnan(x)) throw classlib::EInvalidOp();
  const long double t = std::trunc(x);
  // The lower bound is included and the upper is not: -2^63 fits an int64_t but 2^63 does not.
  // Converting a value outside this range would be undefined, so 1e19 raises an overflow here.
  if (!(t >= -0x1p63L && t < 0x1p63L)) throw classlib::EOverflow();
  return static_cast<int64_t>(t);
}

// The part to extract is read from the target's own operator, so the target has to be the EXTRACT
// node or carry its operator.
void EvaluateExtract(const TExpToken& source, TExpToken& target) {
  target.DataType = dtInteger;
  if (target.DataSize() < 4) target.SetDataSize(4);
  if (source.IsNull) {
    SetNullResult(target);
    return;
  }
  // Clears a NULL that may be left from an earlier evaluation of the same node.
  target.IsNull = false;
  PutLE32(target.Value(), static_cast<uint32_t>(ExtractPart(target.TokenOperator, source)));
}

namespace evaluation_internal {

namespace {

// A function of one or two numbers (ABS to SIGN, the MSECS parts): NULL
// when an argument it reads is NULL; false without a first argument.
bool EvaluateNumberFunction(TExpToken* n, const TEvaluation& e) {
  const TExpOperator op = n->TokenOperator;
  TExpToken* a0 = n->GetArgument(0);
  if (a0 == nullptr) return false;
  e.Evaluate(a0);
  TExpToken* a1 = n->GetArgument(1);
  if (a1 != nullptr) e.Evaluate(a1);
  // A NULL or missing second argument matters here just for ATAN2 and POWER, which cannot be
  // computed without it.
  if (a0->IsNull || ((op == eoATAN2 || op == eoPOWER) && (a1 == nullptr || a1->IsNull))) {
    SetNullResult(*n);
    return true;
  }
  // ABS, ROUND and TRUNCATE do not use this float. They work from the argument itself, to keep its
  // type and exact digits.
  const long double x = GetFloatValue(a0->DataType, a0->Value());
  switch (op) {
    case eoABS:
      EvaluateAbs(n, *a0);
      break;
    case eoROUND:
    case eoTRUNCATE:
      EvaluateRound(
          n, *a0,
          a1 == nullptr ? 0 : static_cast<uint8_t>(GetIntegerValue(a1->DataType, a1->Value())));
      break;
    case eoACOS:
    case eoASIN:
    case eoCOT:
    case eoEXP:
    case eoLOG:
    case eoLOG10: {
      const long double r = GuardedFunction(op, x);
      // The finite check lets an infinite or NaN argument pass its result through; a fault is a
      // bad result from a good argument.
      if (std::isfinite(x) && IsFault(r))
        SetNullResult(*n);
      else
        StoreFloat(*n, r);
      break;
    }
    case eoATAN2:
    case eoPOWER: {
      const long double y = GetFloatValue(a1->DataType, a1->Value());
      // The first argument is the ordinate, so ATAN2(1, 0) is half of pi.
      const long double r = op == eoATAN2 ? std::atan2(x, y) : Power(x, y);
      if (std::isfinite(x) && std::isfinite(y) && IsFault(r)) RaiseFault(r);
      StoreFloat(*n, r);
      break;
    }
    case eoCEILING:
    case eoFLOOR:
      StoreWhole(*n, dtLargeInt, CeilingOrFloor(op, x));
      break;
    case eoSIGN:
      StoreWhole(*n, dtInteger, x < 0 ? -1 : x > 0 ? 1 : 0);
      break;
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS:
      // The fraction is dropped before the split, and an argument beyond 64 bits, such as 1e30,
      // raises an overflow.
      StoreWhole(*n, dtInteger, SplitMSecs(op, TruncToInt64(x)));
      break;
    default: {  // ATAN, COS, SIN, TAN, SQRT, DEGREES, RADIANS
      const long double r = PlainFunction(op, x);
      if (std::isfinite(x) && IsFault(r)) RaiseFault(r);
      StoreFloat(*n, r);
      break;
    }
  }
  return true;
}

}  // namespace

// Returns true once the node has its result, NULL included, and false when the operator is not
// handled here or a required argument is missing.
bool EvaluateMathOrDateFunction(TExpToken* n, const TEvaluation& e) {
  const TExpOperator op = n->TokenOperator;
  // Relies on the order of the enumeration: the operators from eoCURDATE to eoCURGUID must stay
  // together, because EvaluateCurrent treats each one it does not test for as the timestamp.
  if (op >= eoCURDATE && op <= eoCURGUID) {
    EvaluateCurrent(n);
    return true;
  }
  switch (op) {
    case eoPI:
      StoreFloat(*n, 3.141592653589793);
      return true;
    case eoRAND: {
      TExpToken* range = n->GetArgument(0);
      if (range != nullptr) e.Evaluate(range);
      StoreFloat(*n, RandomValue(range));
      return true;
    }
    case eoMOD: {
      TExpToken* a0 = n->GetArgument(0);
      TExpToken* a1 = n->GetArgument(1);
      if (a0 == nullptr || a1 == nullptr) return false;
      e.Evaluate(a0);
      e.Evaluate(a1);
      // Uses the evaluation of the binary operator, so that MOD written as a function follows the
      // same rules. The tests expect NULL for a divisor of 0 and -1 for MOD(-7, 2).
      EvaluateBinaryOperator(eoMOD, *a0, *a1, *n, e.LocaleID);
      return true;
    }
    case eoABS:
    case eoROUND:
    case eoTRUNCATE:
    case eoACOS:
    case eoASIN:
    case eoCOT:
    case eoEXP:
    case eoLOG:
    case eoLOG10:
    case eoATAN:
    case eoCOS:
    case eoSIN:
    case eoTAN:
    case eoSQRT:
    case eoDEGREES:
    case eoRADIANS:
    case eoATAN2:
    case eoPOWER:
    case eoCEILING:
    case eoFLOOR:
    case eoSIGN:
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS:
      return EvaluateNumberFunction(n, e);
    default:
      // Another range that depends on the enumeration's order. ExtractPart takes any operator it
      // does not name as the milliseconds part, so a new one placed inside the range needs its own
      // case there.
      if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND && n->GetArgument(0) != nullptr) {
        TExpToken* a0 = n->GetArgument(0);
        e.Evaluate(a0);
        EvaluateExtract(*a0, *n);
        return true;
      }
      return false;
  }
}

}  // namespace evaluation_internal

}  // namespace kormel
