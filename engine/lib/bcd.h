// The engine takes the BCD record and its currency conversions from the class
// library (bcd.h there states the layout); the names stay reachable in kormel.
#pragma once

#include "classlib/bcd.h"
#include "engine/lib/numbers.h"

namespace kormel {

using classlib::BCDToCurrency;
using classlib::CurrencyToBCD;
using classlib::kBCDMaxDigits;
using classlib::kBCDOverflowMessage;
using classlib::kBCDPrecision;
using classlib::kBCDRecordSize;
using classlib::kInvalidBCDMessage;
using classlib::OldBCDToCurrency;

}  // namespace kormel
