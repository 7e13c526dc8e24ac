#include "app/core/date_text.h"

namespace vantrel {

QDateTime SystemNow() { return QDateTime::currentDateTime(); }

namespace {

QString Pad(int v, int width) { return QString::number(v).rightJustified(width, u'0'); }

QString Latin(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

bool StartsWithNoCase(const QString& f, qsizetype i, const char* word) {
  return QStringView(f).mid(i).startsWith(QLatin1String(word), Qt::CaseInsensitive);
}

}  // namespace

QString FormatDateTimeText(const QString& format, const QDateTime& dt,
                           const classlib::TFormatSettings& fs) {
  const QDate d = dt.date();
  const QTime t = dt.time();
  // A 12-hour clock when the format carries an AM/PM token anywhere.
  const bool twelve = format.contains(QLatin1String("AM/PM"), Qt::CaseInsensitive) ||
                      format.contains(QLatin1String("A/P"), Qt::CaseInsensitive) ||
                      format.contains(QLatin1String("AMPM"), Qt::CaseInsensitive);
  QString out;
  bool afterHour = false;
  const qsizetype n = format.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = format.at(i);
    const char16_t lc = c.toLower().unicode();
    qsizetype run = 1;
    while (i + run < n && format.at(i + run).toLower() == c.toLower()) ++run;
    if (c == u'"' || c == u'\'') {
      qsizetype j = format.indexOf(c, i + 1);
      if (j < 0) j = n;
      out += format.mid(i + 1, j - i - 1);
      i = j + 1;
      continue;
    }
    if (lc == u'a') {
      if (StartsWithNoCase(format, i, "am/pm")) {
        out += Latin(t.hour() < 12 ? fs.TimeAMString : fs.TimePMString);
        i += 5;
      } else if (StartsWithNoCase(format, i, "a/p")) {
        out += t.hour() < 12 ? u'a' : u'p';
        i += 3;
      } else if (StartsWithNoCase(format, i, "ampm")) {
        out += Latin(t.hour() < 12 ? fs.TimeAMString : fs.TimePMString);
        i += 4;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    switch (lc) {
      case u'd':
        if (run >= 4) out += Latin(fs.LongDayNames[size_t(d.dayOfWeek() % 7)]);
        else if (run == 3) out += Latin(fs.ShortDayNames[size_t(d.dayOfWeek() % 7)]);
        else out += Pad(d.day(), int(run));
        run = std::min<qsizetype>(run, 4);
        afterHour = false;
        break;
      case u'm':
        if (afterHour && run <= 2) {
          out += Pad(t.minute(), int(run));
        } else if (run >= 4) {
          out += Latin(fs.LongMonthNames[size_t(d.month() - 1)]);
          run = 4;
        } else if (run == 3) {
          out += Latin(fs.ShortMonthNames[size_t(d.month() - 1)]);
        } else {
          out += Pad(d.month(), int(run));
        }
        afterHour = false;
        break;
      case u'y':
        if (run <= 2) out += Pad(d.year() % 100, 2);
        else out += Pad(d.year(), 4);
        afterHour = false;
        break;
      case u'h': {
        int h = t.hour();
        if (twelve) h = h % 12 == 0 ? 12 : h % 12;
        run = std::min<qsizetype>(run, 2);
        out += Pad(h, int(run));
        afterHour = true;
        break;
      }
      case u'n':
        run = std::min<qsizetype>(run, 2);
        out += Pad(t.minute(), int(run));
        afterHour = false;
        break;
      case u's':
        run = std::min<qsizetype>(run, 2);
        out += Pad(t.second(), int(run));
        afterHour = false;
        break;
      case u'z':
        run = run >= 3 ? 3 : 1;
        out += Pad(t.msec(), int(run));
        afterHour = false;
        break;
      case u'/':
        out += QChar(fs.DateSeparator);
        run = 1;
        break;
      case u':':
        out += QChar(fs.TimeSeparator);
        run = 1;
        break;
      default:
        out += format.mid(i, run);
        break;
    }
    i += run;
  }
  return out;
}

QString DateTimeToStr(const QDateTime& dt, const classlib::TFormatSettings& fs) {
  QString s = FormatDateTimeText(Latin(fs.ShortDateFormat), dt, fs);
  if (dt.time() != QTime(0, 0))
    s += u' ' + FormatDateTimeText(Latin(fs.LongTimeFormat), dt, fs);
  return s;
}

QString LogFileDateTime(const QDateTime& dt) {
  classlib::TFormatSettings us = classlib::DefaultFormatSettings();
  us.ShortDateFormat = "M/d/yyyy";
  us.LongTimeFormat = "h:mm:ss AMPM";
  us.TimeAMString = "AM";
  us.TimePMString = "PM";
  us.DateSeparator = '_';
  us.TimeSeparator = '_';
  return DateTimeToStr(dt, us);
}

}  // namespace vantrel
