// + - * / of two Floats in 64-bit float arithmetic where it gives the bits of
// the extended-precision step. That step rounds the exact value x = a op b
// twice: to a 64-bit significand, then to the 53 bits of a 64-bit float
// (both to the nearest, halves to even). The double arithmetic computes
// s = x rounded once and, exactly or nearly so, the error e = x - s.
//
// Why s is the twice-rounded value unless x lies near a midpoint: rounding is
// monotonic and every midpoint m between neighbouring 64-bit floats has 54
// bits, so the first rounding leaves m fixed and x on its side of every m or
// on m itself. The second rounding then differs from s only when the first
// one lands on a midpoint that x is not on. Those next to s are s + h and
// s - h, with h half a unit in the last place of s, and the 64-bit
// significand's half unit there is h / 2^11. (Below a power of two s the
// midpoint lies at h / 2, but its tie goes to the even s.) So s holds
// whenever |e| < h (1 - 2^-10), which leaves room for the rounding of a
// quotient's error, and when x is a midpoint itself (|e| = h exactly, as
// when two floats of one binade are added). The other cases near a midpoint
// and every operand or result near the ends of the range (where the extended
// exponent range, zero signs, subnormals, infinities and not-a-number
// decide) are left undecided.
//
// Errors: a sum's by TwoSum, exactly; a product's exactly, by fused multiply
// and add where the build has it, else by splitting the operands into halves
// of 26 bits; a quotient q's through the remainder a - q b, which is a 64-bit
// float when q is rounded to the nearest and nothing underflows, so that
// |e| = |r| / |b| needs no division.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/expr/exp_token.h"

namespace kormel {
namespace float_step {

// The reasoning below holds for the 64-bit significand of the x87 extended
// type that the step it stands in for computes with.
static_assert(LDBL_MANT_DIG == 64, "the Float step expects an extended long double");

inline uint64_t BitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

inline double DoubleOf(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The biased exponent field of 2^k.
constexpr uint64_t BiasedExponent(int k) { return static_cast<uint64_t>(k + 1023); }

// Whether |x| lies in [2^lo, 2^hi): not a zero, subnormal, infinity or
// not-a-number then.
template <int lo, int hi>
inline bool InBinades(double x) {
  const uint64_t exponent = (BitsOf(x) >> 52) & 0x7FF;
  return exponent - BiasedExponent(lo) < static_cast<uint64_t>(hi - lo);
}

// Results in [2^-960, 2^1023) keep h and every error a normal 64-bit float
// and the extended value below the largest 64-bit float; products and
// quotients of operands in [2^-480, 2^480) land there and split without
// overflow.
constexpr int kLowestResult = -960;
constexpr int kOperandRange = 480;

inline bool OperandsInRange(double a, double b) {
  return InBinades<-kOperandRange, kOperandRange>(a) && InBinades<-kOperandRange, kOperandRange>(b);
}

// Half a unit in the last place of s, for s in the result range.
inline double HalfUnit(double s) {
  return DoubleOf((BitsOf(s) & (uint64_t{0x7FF} << 52)) - (uint64_t{53} << 52));
}

// Whether s + e, with e exact, rounds to s through 64 bits: e far enough
// from a midpoint, or s + e the midpoint itself, which the first rounding
// keeps.
inline bool SettledByExactError(double s, double e) {
  if (e == 0) return true;
  const double h = HalfUnit(s), magnitude = std::fabs(e);
  return magnitude < h * (1 - 0x1p-10) || magnitude == h;
}

// s + e = a + b exactly, without a branch (Knuth's TwoSum).
inline double SumError(double a, double b, double s) {
  const double bv = s - a;
  const double av = s - bv;
  return (a - av) + (b - bv);
}

// p + e = a b exactly, for operands in the operand range.
inline double ProductError(double a, double b, double p) {
#ifdef __FMA__
  return std::fma(a, b, -p);
#else
  // Dekker's product: 2^27 + 1 splits an operand into two halves whose
  // products are exact.
  constexpr double kSplitter = 0x1p27 + 1;
  const double ca = kSplitter * a, cb = kSplitter * b;
  const double ah = ca - (ca - a), bh = cb - (cb - b);
  const double al = a - ah, bl = b - bh;
  return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
#endif
}

}  // namespace float_step

// a op b for eoADD, eoSUB, eoMUL or eoDIV as the extended-precision step
// stores it (the step's failures never arise here); false, and result
// unset, when undecided.
inline bool FloatStepByDoubles(TExpOperator op, double a, double b, double& result) {
  using namespace float_step;
  switch (op) {
    case eoADD:
    case eoSUB: {
      if (op == eoSUB) b = -b;
      const double s = a + b;
      if (!InBinades<kLowestResult, 1023>(s)) return false;
      if (!SettledByExactError(s, SumError(a, b, s))) return false;
      result = s;
      return true;
    }
    case eoMUL: {
      if (!OperandsInRange(a, b)) return false;
      const double p = a * b;
      if (!SettledByExactError(p, ProductError(a, b, p))) return false;
      result = p;
      return true;
    }
    case eoDIV: {
      if (!OperandsInRange(a, b)) return false;
      const double q = a / b;
      // r = a - q b: q b = p + pe exactly, a - p is exact as p is within a
      // factor of two of a, and the last subtraction rounds at most by
      // 2^-53 of r.
      const double p = q * b;
      const double r = (a - p) - ProductError(q, b, p);
      if (r != 0 && !(std::fabs(r) < HalfUnit(q) * (1 - 0x1p-10) * std::fabs(b))) return false;
      result = q;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kormel
