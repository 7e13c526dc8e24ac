// Date and time texts of the application: the stamp line's date-time text and
// the parts of log file names. They follow format strings, never the host's
// locale, and go through the class library's one formatter
// (classlib/format_date_time.h), whose format language they share.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "classlib/format_settings.h"

namespace vantrel {

// The source of the current moment; tests inject a fake one.
using TClock = std::function<QDateTime()>;
QDateTime SystemNow();

// Formats `dt` by a class-library format string; the format and the
// settings' texts are Windows-1252 on the formatter's side. A moment outside
// the years 1 to 9999 (or an invalid one) gives an empty text.
QString FormatDateTimeText(const QString& format, const QDateTime& dt,
                           const classlib::TFormatSettings& fs = classlib::FormatSettings());

// The class library's default date-time text ("c"): short date, a blank and
// long time; the time is left out at exactly midnight.
QString DateTimeToStr(const QDateTime& dt,
                      const classlib::TFormatSettings& fs = classlib::FormatSettings());

// The date-time part of a log file name: US English short date and long time
// with "_" as both separators, e.g. "3_7_2024 9_05_12 PM"; the time is left
// out at exactly midnight.
QString LogFileDateTime(const QDateTime& dt);

}  // namespace vantrel
