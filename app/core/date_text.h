// Date and time texts of the application: the stamp line's date-time text and
// the parts of log file names. They follow format strings, never the host's
// locale.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "classlib/format_settings.h"

namespace vantrel {

// The source of the current moment; tests inject a fake one.
using TClock = std::function<QDateTime()>;
QDateTime SystemNow();

// Formats `dt` by a class-library format string: d dd ddd dddd, m mm mmm mmmm
// (minutes right after an hour), yy yyyy, h hh, n nn, s ss, z zzz, AM/PM,
// A/P, AMPM, "/" and ":" as the settings' separators, text in quotes.
// Letters are case-insensitive.
QString FormatDateTimeText(const QString& format, const QDateTime& dt,
                           const classlib::TFormatSettings& fs);

// The class library's default date-time text: short date, a blank and long
// time; the time is left out at exactly midnight.
QString DateTimeToStr(const QDateTime& dt,
                      const classlib::TFormatSettings& fs = classlib::FormatSettings());

// The date-time part of a log file name: US English short date and long time
// with "_" as both separators, e.g. "3_7_2024 9_05_12 PM"; the time is left
// out at exactly midnight.
QString LogFileDateTime(const QDateTime& dt);

}  // namespace vantrel
