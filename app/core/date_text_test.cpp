#include "app/core/date_text.h"

#include <gtest/gtest.h>

#include "classlib/testing/format_date_time_cases.h"

namespace vantrel {
namespace {

QDateTime ToQDateTime(classlib::TDateTime value) {
  const classlib::TDateParts d = classlib::DecodeDate(value);
  const classlib::TTimeParts t = classlib::DecodeTime(value);
  return QDateTime(QDate(d.Year, d.Month, d.Day), QTime(t.Hour, t.Minute, t.Second, t.MSec));
}

// The application formats through the class library: the library's whole
// case table gives the same texts on the application's path.
TEST(DateText, FormatsThroughTheClassLibrary) {
  for (const auto& c : classlib::testing::FormatDateTimeCases())
    EXPECT_EQ(FormatDateTimeText(QString::fromLatin1(c.Format), ToQDateTime(c.Value)),
              QString::fromLatin1(c.Text))
        << c.Format;
}

TEST(DateText, TextsOfTheSettingsPassAsWindows1252) {
  classlib::TFormatSettings fs = classlib::DefaultFormatSettings();
  fs.LongMonthNames[2] = "M\xE4rz";
  fs.TimePMString = "\x80";  // the euro sign's byte
  const QDateTime when(QDate(2024, 3, 7), QTime(13, 5));
  EXPECT_EQ(FormatDateTimeText(QStringLiteral("mmmm \"\u00FC\" ampm"), when, fs),
            QStringLiteral("M\u00E4rz \u00FC \u20AC"));
  EXPECT_EQ(FormatDateTimeText(QStringLiteral("yyyy"), QDateTime()), QString());
}

}  // namespace
}  // namespace vantrel
