// The engine takes its number texts from the class library (float_text.h
// there states the syntax); the names stay reachable in kormel.
#pragma once

#include "classlib/float_text.h"

namespace kormel {

using classlib::DecimalNumberToCurrency;
using classlib::DecimalNumberToFloat;
using classlib::FormatCurrencyText;
using classlib::FormatGeneralFloat;
using classlib::ScanDecimalNumber;
using classlib::TDecimalNumber;

}  // namespace kormel
