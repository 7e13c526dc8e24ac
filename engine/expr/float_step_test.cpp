#include "engine/expr/float_step.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/operators_by_type.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using float_step::BitsOf;

constexpr TExpOperator kFloatOperators[] = {eoADD, eoSUB, eoMUL, eoDIV};

// The value the extended-precision step stores, computed here on its own:
// the exact value rounded to 64 bits, then to a 64-bit float; none where the
// step raises a fault or keeps an infinity or not-a-number.
std::optional<uint64_t> TwiceRounded(TExpOperator op, long double x, long double y) {
  long double v;
  switch (op) {
    case eoADD:
      v = x + y;
      break;
    case eoSUB:
      v = x - y;
      break;
    case eoMUL:
      v = x * y;
      break;
    default:
      v = x / y;
      break;
  }
  if (!(std::fabs(v) <= static_cast<long double>(DBL_MAX))) return std::nullopt;
  return BitsOf(static_cast<double>(v));
}

// a op b rounded once, in 64-bit float arithmetic.
uint64_t OnceRounded(TExpOperator op, double a, double b) {
  switch (op) {
    case eoADD:
      return BitsOf(a + b);
    case eoSUB:
      return BitsOf(a - b);
    case eoMUL:
      return BitsOf(a * b);
    default:
      return BitsOf(a / b);
  }
}

struct TPairCheck {
  int Decided = 0;
  int TwiceDiffers = 0;  // pairs whose two roundings differ from one
};

// Whatever the double arithmetic decides is the extended step's value, and
// the whole Float step stores that value.
void CheckPair(TExpOperator op, double a, double b, TPairCheck& check) {
  // Built only for a failure's message.
  auto where = [&] {
    return std::to_string(op) + " " + std::to_string(BitsOf(a)) + " " + std::to_string(BitsOf(b));
  };
  const std::optional<uint64_t> expected = TwiceRounded(op, a, b);
  if (expected && *expected != OnceRounded(op, a, b)) ++check.TwiceDiffers;
  double quick = 0;
  if (FloatStepByDoubles(op, a, b, quick)) {
    ++check.Decided;
    ASSERT_TRUE(expected.has_value()) << where();
    ASSERT_EQ(*expected, BitsOf(quick)) << where();
  }
  if (!expected || (op == eoDIV && b == 0)) return;
  TNumericOperand result;
  EvaluateFloatOperator(op, a, b, result);
  ASSERT_FALSE(result.IsNull) << where();
  ASSERT_EQ(result.DataType, dtFloat) << where();
  ASSERT_EQ(result.Size, 8) << where();
  ASSERT_EQ(*expected, GetLE64(result.Bytes)) << where();
}

// Pairs built to land within a 64-bit half unit of a midpoint between
// neighbouring doubles, for each operator, and taken at several scales.
std::vector<std::pair<TExpOperator, std::pair<double, double>>> MidpointPairs() {
  std::vector<std::pair<TExpOperator, std::pair<double, double>>> pairs;
  std::mt19937_64 rng(31);
  for (const int scale : {-700, -40, 0, 3, 52, 600}) {
    for (uint64_t j = 0; j < 12; ++j) {
      const double a = std::ldexp(1 + static_cast<double>(j) * 0x1p-52, scale);
      // Sums: half a unit of a, plus or minus far less than the 64-bit
      // half unit, on either side of a.
      for (const double tail : {0x1p-70, -0x1p-70, 0x1.8p-65, -0x1.8p-65}) {
        const double b = std::ldexp(0x1p-53 + tail, scale);
        pairs.push_back({eoADD, {a, b}});
        pairs.push_back({eoSUB, {a, -b}});
        pairs.push_back({eoSUB, {-b, -a}});
        // Just below a power of two, where the unit halves.
        pairs.push_back({eoADD, {std::ldexp(1.0, scale), -std::ldexp(0x1p-54 + tail, scale)}});
      }
      // Products: (2^27 + 1) B = B 2^27 + B puts B's low 27 bits after the
      // kept 53; 2^26 + t there lies t from the midpoint.
      for (const int64_t t : {1, -1, 3, -5, 1 << 14, -(1 << 14)}) {
        const uint64_t high = (rng() >> 38) | (uint64_t{1} << 25);
        const double big = static_cast<double>((high << 27) + (uint64_t{1} << 26) + t);
        const double factor = 0x1p27 + 1;
        pairs.push_back({eoMUL, {std::ldexp(big, scale / 2 - 52), std::ldexp(factor, -27)}});
        pairs.push_back({eoMUL, {-std::ldexp(factor, scale / 2), std::ldexp(big, -52)}});
      }
      // Quotients: a / (1 - 2^-53) = a + a 2^-53 + ..., past the midpoint
      // above a by (a - 1) 2^-53 (for a in [1, 2)): a hair, or three
      // quarters of the 64-bit half unit.
      pairs.push_back({eoDIV, {a, 1 - 0x1p-53}});
      pairs.push_back(
          {eoDIV,
           {std::ldexp(1 + 0x3p-13 + static_cast<double>(j) * 0x1p-51, scale), 1 - 0x1p-53}});
      pairs.push_back({eoDIV, {-a, std::ldexp(1 - 0x1p-53, -scale / 2)}});
    }
  }
  return pairs;
}

TEST(FloatStep, MidpointPairsGiveTheTwiceRoundedBits) {
  TPairCheck check;
  const auto pairs = MidpointPairs();
  for (const auto& [op, ab] : pairs) {
    CheckPair(op, ab.first, ab.second, check);
    if (HasFatalFailure()) return;
  }
  // Most pairs round differently twice than once: the table tests what it
  // claims to.
  EXPECT_GT(check.TwiceDiffers, static_cast<int>(pairs.size()) / 3);
}

TEST(FloatStep, EdgePairsGiveTheTwiceRoundedBits) {
  const double values[] = {
      0.0,         -0.0,        1.0,      -1.0,     0.01,      1e-320,       -4.9e-324,
      DBL_MIN,     -DBL_MIN,    0x1p-960, 0x1p-481, 0x1p480,   1e300,        -1e308,
      DBL_MAX,     -DBL_MAX,    0x1p1023, HUGE_VAL, -HUGE_VAL, std::nan(""), 3 * 0x1p-1000,
      1 - 0x1p-53, 1 + 0x1p-52, 0x1p-537, 0x1p537,  0x1p960};
  TPairCheck check;
  for (const TExpOperator op : kFloatOperators) {
    for (const double a : values) {
      for (const double b : values) {
        CheckPair(op, a, b, check);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(check.Decided, 100);
}

// Full 53-bit mantissas with exponents near each other (where products and
// sums keep bits past the 64-bit float's) and across the whole range.
TEST(FloatStep, RandomPairsGiveTheTwiceRoundedBits) {
  std::mt19937_64 rng(20261213);
  auto value = [&rng](int spread) {
    const uint64_t mantissa = (rng() >> 11) | (uint64_t{1} << 52);
    const int exponent = static_cast<int>(rng() % (2 * spread + 1)) - spread - 52;
    const double v = std::ldexp(static_cast<double>(mantissa), exponent);
    return rng() & 1 ? -v : v;
  };
  constexpr int kPairs = 1 << 20;
  TPairCheck check;
  for (int n = 0; n < kPairs; ++n) {
    const int spread = n % 8 == 0 ? 1100 : n % 2 == 0 ? 60 : 2;
    const double a = value(spread), b = value(spread);
    for (const TExpOperator op : kFloatOperators) {
      CheckPair(op, a, b, check);
      if (HasFatalFailure()) return;
    }
  }
  // Some 600 of the pairs round differently twice; nearly all the others
  // are decided without the extended step.
  EXPECT_GT(check.TwiceDiffers, 300);
  EXPECT_GT(check.Decided, 4 * kPairs * 85 / 100);
}

// An integer meets a Float as a 64-bit float where one holds it exactly,
// else in extended precision: both give the twice-rounded value.
TEST(FloatStep, IntegersMeetFloatsAsTheTwiceRoundedValue) {
  struct TInteger {
    uint8_t Type;
    int64_t Value;
  };
  const TInteger integers[] = {
      {dtSmallInt, -32768},
      {dtSmallInt, 3},
      {dtWord, 65535},
      {dtInteger, 0},
      {dtInteger, -7},
      {dtInteger, INT32_MAX},
      {dtLargeInt, (int64_t{1} << 53) + 1},
      {dtLargeInt, -(int64_t{1} << 53)},
      {dtLargeInt, INT64_MIN},
      {dtLargeInt, INT64_MAX},
      {dtLargeInt, 0x7FFFFFFFFFFFFC00},
      {dtLargeInt, 1234567890123},
  };
  std::mt19937_64 rng(77);
  std::vector<double> floats = {0.01, -2.5, 0.0, -0.0, 0x1p-1074, 1e300, HUGE_VAL, std::nan("")};
  for (int n = 0; n < 200; ++n)
    floats.push_back(std::ldexp(static_cast<double>((rng() >> 11) | (uint64_t{1} << 52)),
                                static_cast<int>(rng() % 80) - 92));
  int compared = 0;
  for (const TExpOperator op : kFloatOperators) {
    for (const TInteger& i : integers) {
      for (const double f : floats) {
        for (const bool floatLeft : {true, false}) {
          TNumericOperand number, integer, result;
          number.DataType = dtFloat;
          number.Size = 8;
          PutLEDouble(number.Bytes, f);
          integer.DataType = i.Type;
          integer.Size = i.Type == dtLargeInt ? 8 : i.Type == dtInteger ? 4 : 2;
          PutLE64(integer.Bytes, static_cast<uint64_t>(i.Value));
          const long double x = floatLeft ? f : static_cast<long double>(i.Value);
          const long double y = floatLeft ? static_cast<long double>(i.Value) : f;
          const std::optional<uint64_t> expected = TwiceRounded(op, x, y);
          if (!expected || (op == eoDIV && y == 0)) continue;
          EvaluateNumericOperator(op, floatLeft ? number : integer, floatLeft ? integer : number,
                                  result);
          const std::string where =
              std::to_string(op) + " " + std::to_string(f) + " " + std::to_string(i.Value);
          ASSERT_FALSE(result.IsNull) << where;
          ASSERT_EQ(result.DataType, dtFloat) << where;
          ASSERT_EQ(*expected, GetLE64(result.Bytes)) << where;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 15000);
}

}  // namespace
}  // namespace kormel
