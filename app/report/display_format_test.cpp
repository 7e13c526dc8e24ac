/*
 * Compares whole texts from FormatFloatText with a table of formats and values that covers the
 * choice of section, rounding, grouping, optional digits, quoted text and NaN.
 */
#include "app/report/display_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel {
namespace {

TEST(DisplayFormat, FloatFormats) {
  // Has no zero section, so a zero, also one that comes from rounding a negative value, is shown
  // by the first section.
  const QString money = QStringLiteral("$#,0.00;($#,0.00)");
  const struct {
    QString format;
    double value;
    const char* text;
  } cases[] = {
      {money, 1234.5, "$1,234.50"},
      {money, -12.5, "($12.50)"},
      {money, 0, "$0.00"},
      {money, -0.004, "$0.00"},  // rounds to zero: no parentheses
      {money, 0.005, "$0.01"},
      {money, 2.675, "$2.68"},  // from its 15 digits, half away from zero
      {money, 1234567.891, "$1,234,567.89"},
      {money, 999.995, "$1,000.00"},
      {money, 0.5, "$0.50"},
      {QStringLiteral("#,0.00"), -1234.5, "-1,234.50"},
      {QStringLiteral("0.##"), 3.1, "3.1"},
      {QStringLiteral("0.##"), 3, "3"},
      {QStringLiteral("#.00"), 0.25, ".25"},
      {QStringLiteral("000"), 7, "007"},
      {QStringLiteral("0;(0);'none'"), 0, "none"},
      {QStringLiteral("0 \"pts\""), 12.4, "12 pts"},
      {QStringLiteral("#,0"), 1e15, "1,000,000,000,000,000"},
      {QString(), 0.1, "0.1"},
      {money, std::nan(""), "NAN"},
  };
  // The cases share one check, so a failure prints its format and value, and the remaining cases
  // still run.
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloatText(c.format, c.value).toStdString(), c.text)
        << c.format.toStdString() << " " << c.value;
}

}  // namespace
}  // namespace vantrel
