/*
 * Checks FormatDateTimeText against a shared case table, then with changed separators, and last
 * with a value out of range.
 */
#include "classlib/format_date_time.h"

#include <gtest/gtest.h>

#include "classlib/exceptions.h"
#include "classlib/testing/conversion_testing.h"
#include "classlib/testing/format_date_time_cases.h"

namespace classlib {
namespace {

using testing::At;

TEST(FormatDateTime, FormatsByTheFormatLanguage) {
  for (const auto& c : testing::FormatDateTimeCases())
    EXPECT_EQ(FormatDateTimeText(c.Format, c.Value), c.Text) << c.Format;
  const TDateTime afternoon = At(2024, 3, 7, 13, 5, 9, 42);

  // A local copy is changed, so the process-wide settings stay as they are for other tests.
  TFormatSettings german = DefaultFormatSettings();
  german.DateSeparator = '.';
  german.TimeSeparator = '-';
  EXPECT_EQ(FormatDateTimeText("dd/mm/yyyy hh:nn", afternoon, german), "07.03.2024 13-05");
  // One day before the first accepted date.
  EXPECT_THROW(FormatDateTimeText("yyyy", At(1, 1, 1) - 1), EConvertError);
}

}  // namespace
}  // namespace classlib
