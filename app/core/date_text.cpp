/*
 * Turns QDateTime values into text by way of the class library's formatter. All calls end in
 * FormatDateTimeText, which splits the moment, encodes it as a class-library value, and converts
 * the format and the result through Windows-1252. Invalid moments and formats the formatter
 * rejects both come back as empty text.
 */
#include "app/core/date_text.h"

#include "app/core/code_page.h"
#include "classlib/date_time.h"
#include "classlib/exceptions.h"
#include "classlib/format_date_time.h"

namespace vantrel {

QDateTime SystemNow() { return QDateTime::currentDateTime(); }

QString FormatDateTimeText(const QString& format, const QDateTime& dt,
                           const classlib::TFormatSettings& fs) {
  const QDate d = dt.date();
  const QTime t = dt.time();
  classlib::TDateTime date = 0;
  classlib::TDateTime time = 0;
  if (!dt.isValid() || !classlib::TryEncodeDate(d.year(), d.month(), d.day(), date) ||
      !classlib::TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time))
    return {};
  try {
    return FromWindows1252(classlib::FormatDateTimeText(ToWindows1252(format),
                                                        classlib::ComposeDateTime(date, time), fs));
  } catch (const classlib::EConvertError&) {
    return {};
  }
}

QString DateTimeToStr(const QDateTime& dt, const classlib::TFormatSettings& fs) {
  return FormatDateTimeText(QStringLiteral("c"), dt, fs);
}

QString LogFileDateTime(const QDateTime& dt) {
  classlib::TFormatSettings us = classlib::DefaultFormatSettings();
  // The "/" and ":" in these formats stand for the separators set below, so neither character
  // reaches the file name.
  us.ShortDateFormat = "M/d/yyyy";
  us.LongTimeFormat = "h:mm:ss AMPM";
  us.TimeAMString = "AM";
  us.TimePMString = "PM";
  us.DateSeparator = '_';
  us.TimeSeparator = '_';
  return DateTimeToStr(dt, us);
}

}  // namespace vantrel
