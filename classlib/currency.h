// The currency value: a signed 64-bit integer holding the decimal value times
// 10,000, so that sums and comparisons of money are exact.
#pragma once

#include <cstdint>

namespace classlib {

using TCurrency = int64_t;
inline constexpr TCurrency kCurrencyOne = 10000;

}  // namespace classlib
