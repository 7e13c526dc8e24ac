// Display formats of numbers in reports, in the class library's float-format
// language: up to three sections separated by ";" (positive; negative; zero).
// In a section "0" is a digit always shown, "#" a digit shown when
// significant, the first "." the decimal point, a "," anywhere before it
// groups the integer digits by thousands, text in single or double quotes and
// any other character are copied. The negative section shows the magnitude
// (it supplies its own signs, e.g. parentheses); without one the positive
// section gets a "-". A value is rounded (half away from zero, from its 15
// significant digits) to the section's decimals first; one that rounds to
// zero takes the zero section when there is one, else the positive one.
//
//   FormatFloatText("$#,0.00;($#,0.00)", 1234.5)  -> "$1,234.50"
//   FormatFloatText("$#,0.00;($#,0.00)", -12.5)   -> "($12.50)"
#pragma once

#include <QString>

namespace vantrel {

// An empty format gives the general 15-digit text. Infinities and NaN give
// their general texts.
QString FormatFloatText(const QString& format, double value);

}  // namespace vantrel
