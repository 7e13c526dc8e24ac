/*
 * Writes a number by a format of up to three sections. FormatFloatText splits the format, chooses
 * a section by the sign and has Scan count its digit places; RoundDecimal then makes the digits
 * and Apply sets them among the section's other characters. Whether a value shows as zero is known
 * only after rounding, so the section may change at that point and the digits are made again for
 * the new one. Nothing is kept between calls.
 */
#include "app/report/display_format.h"

#include <QStringList>

#include <cmath>
#include <cstdio>
#include <string>

#include "classlib/float_text.h"

namespace vantrel {
namespace {

// Calls f(c, quoted) for every character but the quotes themselves.
template <class F>
void Walk(const QString& text, F f) {
  // Holds the open quote's character and is null outside quotes. The other kind of quote inside is
  // plain text, and a quote left open runs to the end.
  QChar quote;
  for (const QChar c : text) {
    if (!quote.isNull() && c == quote) quote = QChar();
    else if (quote.isNull() && (c == '"' || c == '\'')) quote = c;
    else f(c, !quote.isNull());
  }
}

// Splits at ";" outside quotes; the quotes stay in the sections.
QStringList Sections(const QString& format) {
  // Starts with one empty section, so index 0 exists for every format.
  QStringList out{QString()};
  QChar quote;
  for (const QChar c : format) {
    if (quote.isNull() && c == ';') {
      out << QString();
      continue;
    }
    if (!quote.isNull() && c == quote) quote = QChar();
    else if (quote.isNull() && (c == '"' || c == '\'')) quote = c;
    out.back() += c;
  }
  return out;
}

struct TPattern {
  int MinInteger = 0;   // "0"s before the point
  int MinDecimals = 0;  // "0"s after it
  int MaxDecimals = 0;  // "0"s and "#"s after it
  bool Thousands = false;
};

// "$#,0.00" gives MinInteger 1, MinDecimals 2, MaxDecimals 2 and Thousands. A "#" before the point
// isn't counted, since integer digits are never cut.
TPattern Scan(const QString& section) {
  TPattern p;
  bool afterPoint = false;
  Walk(section, [&](QChar c, bool quoted) {
    if (quoted) return;
    if (c == '.') {
      afterPoint = true;
    } else if (c == ',' && !afterPoint) {
      p.Thousands = true;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++p.MaxDecimals;
        if (c == '0') ++p.MinDecimals;
      } else if (c == '0') {
        ++p.MinInteger;
      }
    }
  });
  return p;
}

// |value| rounded to `decimals`: integer digits and decimal digits, both
// plain decimal texts. The value is first taken to 15 significant digits, so
// 2.675 rounds to 2.68 as it reads.
void RoundDecimal(double value, int decimals, std::string& integer, std::string& fraction) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
  const std::string text(buf);
  const size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);  // 15 digits
  int exponent = std::stoi(text.substr(e + 1));                     // value = d.ddd * 10^exponent
  // Digits kept: those before the point (exponent + 1) and `decimals` after.
  const int keep = exponent + 1 + decimals;
  // The first digit lies more than one place beyond the last one kept, so it can't round up:
  // 0.0004 to 2 decimals has exponent -4 and keep -1.
  if (keep < 0) digits.clear();
  else if (static_cast<size_t>(keep) < digits.size()) {
    const bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (up) {
      // Carries through the nines. 999.995 to 2 decimals keeps "99999", which becomes "100000"
      // with exponent 3, so 1000.00. With keep 0 the loop doesn't run and the new "1" is the only
      // digit: 0.005 gives 0.01.
      int i = keep - 1;
      for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i) digits[static_cast<size_t>(i)] = '0';
      if (i >= 0) ++digits[static_cast<size_t>(i)];
      else { digits.insert(digits.begin(), '1'); ++exponent; }
    }
  }
  // Place the point: pad with zeros on either side as needed.
  const int intCount = exponent + 1;
  while (static_cast<int>(digits.size()) < intCount + decimals) digits.push_back('0');
  // Below 1 the fraction needs the zeros between the point and the first digit: 0.05 has intCount
  // -1 and gets one.
  if (intCount <= 0) {
    integer.clear();
    fraction = std::string(static_cast<size_t>(-intCount), '0') + digits;
  } else {
    integer = digits.substr(0, static_cast<size_t>(intCount));
    fraction = digits.substr(static_cast<size_t>(intCount));
  }
  fraction.resize(static_cast<size_t>(decimals), '0');
  while (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
  // A zero integer part is left empty, as it already is for values below 1; Apply puts back as
  // many zeros as the section demands, so "#.00" can show ".25".
  if (integer == "0") integer.clear();
}

QString Apply(const QString& section, const TPattern& p, const std::string& integerDigits,
              std::string fraction) {
  // Trailing optional decimals that are zero are dropped.
  while (static_cast<int>(fraction.size()) > p.MinDecimals && fraction.back() == '0') fraction.pop_back();
  std::string integer = integerDigits;
  while (static_cast<int>(integer.size()) < p.MinInteger) integer.insert(integer.begin(), '0');
  // Done after the padding, so that added zeros are grouped too. The commas are counted from the
  // right: in 1234 three digits remain at index 1.
  if (p.Thousands) {
    std::string grouped;
    for (size_t i = 0; i < integer.size(); ++i) {
      if (i > 0 && (integer.size() - i) % 3 == 0) grouped += ',';
      grouped += integer[i];
    }
    integer = grouped;
  }
  QString out;
  // The whole number goes in at the first placeholder; the later ones are dropped.
  bool numberDone = false;
  Walk(section, [&](QChar c, bool quoted) {
    if (quoted || !(c == '0' || c == '#' || c == '.' || c == ',')) {
      out += c;
    } else if (!numberDone) {
      out += QString::fromStdString(integer);
      if (!fraction.empty()) out += '.' + QString::fromStdString(fraction);
      numberDone = true;
    }
  });
  return out;
}

}  // namespace

QString FormatFloatText(const QString& format, double value) {
  if (format.isEmpty() || !std::isfinite(value))
    return QString::fromStdString(classlib::FormatGeneralFloat(value, '.'));
  const QStringList sections = Sections(format);
  // An empty negative section counts as absent, and the first section with a "-" is used.
  int which = value < 0 && sections.size() > 1 && !sections[1].isEmpty() ? 1 : 0;
  TPattern p = Scan(sections[which]);
  std::string integer, fraction;
  RoundDecimal(value, p.MaxDecimals, integer, fraction);
  const bool zero = integer.empty() && fraction.find_first_not_of('0') == std::string::npos;
  if (zero) {
    const int zeroSection = sections.size() > 2 && !sections[2].isEmpty() ? 2 : 0;
    if (zeroSection != which) {
      which = zeroSection;
      p = Scan(sections[which]);
      // Rounds 0 and not the value, which might not be zero with the new section's decimals: -0.4
      // with "0.0;(0)" must give "0.0", not "0.4".
      RoundDecimal(0, p.MaxDecimals, integer, fraction);
    }
  }
  QString text = Apply(sections[which], p, integer, fraction);
  if (which == 0 && value < 0 && !zero) text.prepend('-');
  return text;
}

}  // namespace vantrel
