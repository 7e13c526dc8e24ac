// The format settings of a locale, from ICU's locale data, and the swap of
// the process-wide format settings.
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/uchar.h>

#include "classlib/format_settings.h"
#include "engine/core/data_locale.h"
#include "engine/lib/ansi_code_page.h"
#include "engine/lib/locale_ids.h"

namespace kormel {

namespace {

// These four English name tables serve twice: GetDefaultLocaleSettings copies them whole as the
// starting values, and ReadNames takes single entries from them when ICU gives no usable name.
// Their order is tied to ICU's numbering, January first for months and Sunday first for days,
// because ReadNames pairs entries by index.
const std::array<std::string, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> kLongMonths{"January", "February", "March",     "April",
                                              "May",     "June",     "July",      "August",
                                              "September", "October", "November", "December"};
const std::array<std::string, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<std::string, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};

// ICU number patterns hold this character where the currency symbol goes, so CurrencyShape looks
// for it rather than for a real symbol such as $.
constexpr UChar kCurrencySign = 0x00A4;

// Lets a unique_ptr own the ICU handle, so the early returns after a failed or partial read still
// close it. A null handle from a failed open never reaches the closer.
struct NumberFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
struct DateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
using NumberFormat = std::unique_ptr<UNumberFormat, NumberFormatCloser>;
using DateFormat = std::unique_ptr<UDateFormat, DateFormatCloser>;

// A text of the locale data in Windows-1252; false when it is empty or not
// expressible, which counts as the locale giving nothing.
bool ToAnsi(const UChar* text, int32_t length, std::string& out) {
  // ICU can succeed with an empty text. Treating that as failure lets the callers keep or restore
  // a default instead of storing an empty name or symbol.
  if (length <= 0) return false;
  return UnicodeToAnsi(text, length, out);
}

// A one-character item (a separator). Spaces without a Windows-1252 code
// (narrow and thin spaces) become the no-break space.
bool ToAnsiChar(const UChar* text, int32_t length, char& out) {
  // On every false return out is left untouched, so the separator already stored in the settings
  // stays in force.
  if (length <= 0) return false;
  // Only the first UTF-16 unit counts, since the settings hold a separator in a single char.
  const int c = UnicodeCharToAnsi(text[0]);
  if (c >= 0) {
    out = static_cast<char>(c);
    return true;
  }
  // French grouping, for instance, uses the narrow no-break space U+202F, which has no
  // Windows-1252 code. It becomes 0xA0 here, so the numbers stay grouped by a space and do not
  // fall back to a comma.
  if (u_isUWhiteSpace(text[0])) {
    out = static_cast<char>(0xA0);
    return true;
  }
  return false;
}

bool NumberSymbol(UNumberFormat* format, UNumberFormatSymbol symbol, std::string& out) {
  UChar buffer[64];
  UErrorCode status = U_ZERO_ERROR;
  // A symbol longer than the 64 units makes ICU set an overflow error, which U_SUCCESS rejects, so
  // a cut-off symbol is never converted.
  const int32_t length = unum_getSymbol(format, symbol, buffer, 64, &status);
  return U_SUCCESS(status) && ToAnsi(buffer, length, out);
}

bool NumberSymbolChar(UNumberFormat* format, UNumberFormatSymbol symbol, char& out) {
  UChar buffer[64];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = unum_getSymbol(format, symbol, buffer, 64, &status);
  return U_SUCCESS(status) && ToAnsiChar(buffer, length, out);
}

// The shape of a currency pattern: "$" for the symbol, "1" for the number,
// "-" and parentheses as they stand, " " for any space; other marks dropped.
std::u16string CurrencyShape(const std::u16string& pattern) {
  // Reduces a pattern to something that can be compared with a short table. The pattern ¤#,##0.00
  // becomes $1: the sign gives $, and the run of digits, comma and point folds into one 1.
  std::u16string shape;
  bool in_quote = false;
  for (char16_t c : pattern) {
    if (c == u'\'') {
      // A doubled quote flips the flag twice and so adds nothing to the shape. Quoted text is
      // skipped because it is literal and says nothing about the placing of sign, symbol and
      // number.
      in_quote = !in_quote;
      continue;
    }
    if (in_quote) continue;
    if (c == kCurrencySign) {
      // Patterns may repeat the sign to ask for another form of the symbol; a run of them still
      // counts as one symbol.
      if (shape.empty() || shape.back() != u'$') shape.push_back(u'$');
    } else if (c == u'#' || c == u'0' || c == u',' || c == u'.' || (c >= u'1' && c <= u'9')) {
      if (shape.empty() || shape.back() != u'1') shape.push_back(u'1');
    } else if (c == u'-' || c == u'(' || c == u')') {
      shape.push_back(c);
    } else if (u_isUWhiteSpace(c)) {
      shape.push_back(u' ');
    }
  }
  return shape;
}

// The position in the table is itself the format code that ReadCurrency stores, so the order of
// the shapes must not change. A result of -1 makes the caller keep the earlier value.
int IndexOfShape(const std::u16string& shape, const char16_t* const* shapes, int count) {
  for (int i = 0; i < count; ++i)
    if (shape == shapes[i]) return i;
  return -1;
}

void ReadCurrency(const char* locale, TLocaleSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  NumberFormat format(unum_open(UNUM_CURRENCY, nullptr, 0, locale, nullptr, &status));
  if (U_FAILURE(status)) return;
  std::string symbol;
  // The second call runs only when the first gives nothing usable. The rupee sign, for instance,
  // has no Windows-1252 code, so the international symbol INR is taken instead. If both fail,
  // CurrencyString keeps its default.
  if (NumberSymbol(format.get(), UNUM_CURRENCY_SYMBOL, symbol) ||
      NumberSymbol(format.get(), UNUM_INTL_CURRENCY_SYMBOL, symbol))
    s.CurrencyString = symbol;
  s.CurrencyDecimals = unum_getAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS);

  UChar buffer[128];
  status = U_ZERO_ERROR;
  const int32_t length = unum_toPattern(format.get(), false, buffer, 128, &status);
  // Symbol and decimals are already stored by now, so a missing pattern costs only the two
  // placement codes.
  if (U_FAILURE(status) || length <= 0) return;
  std::u16string pattern(reinterpret_cast<const char16_t*>(buffer), length);
  std::u16string positive = pattern, negative;
  // ICU separates the positive and negative subpatterns with a semicolon. With
  // ¤#,##0.00;(¤#,##0.00) the negative half has the shape ($1), which is entry 0 of kNegative.
  if (const size_t semi = pattern.find(u';'); semi != std::u16string::npos) {
    positive = pattern.substr(0, semi);
    negative = pattern.substr(semi + 1);
  }
  static const char16_t* const kPositive[] = {u"$1", u"1$", u"$ 1", u"1 $"};
  static const char16_t* const kNegative[] = {
      u"($1)", u"-$1", u"$-1",  u"$1-",  u"(1$)", u"-1$",  u"1-$",   u"1$-",
      u"-1 $", u"-$ 1", u"1 $-", u"$ 1-", u"$ -1", u"1- $", u"($ 1)", u"(1 $)"};
  const std::u16string positive_shape = CurrencyShape(positive);
  const int currency_format = IndexOfShape(positive_shape, kPositive, 4);
  if (currency_format >= 0) s.CurrencyFormat = currency_format;
  // Without a negative pattern, ICU puts the minus sign before the positive one.
  const std::u16string negative_shape =
      negative.empty() ? u"-" + positive_shape : CurrencyShape(negative);
  // For #,##0.00 ¤ the positive shape is "1 $", code 3. Without a negative half the shape searched
  // here is "-1 $", code 8.
  const int neg_format = IndexOfShape(negative_shape, kNegative, 16);
  if (neg_format >= 0) s.NegCurrFormat = neg_format;
}

// UDAT_NONE for one of the styles leaves that part out, so the callers get a pure date or a pure
// time pattern. The time style comes first, as in udat_open. Failure gives an empty string, which
// the readers of the pattern treat as nothing found.
std::u16string DatePattern(const char* locale, UDateFormatStyle time_style,
                           UDateFormatStyle date_style) {
  UErrorCode status = U_ZERO_ERROR;
  DateFormat format(udat_open(time_style, date_style, locale, nullptr, 0, nullptr, 0, &status));
  if (U_FAILURE(status)) return {};
  UChar buffer[256];
  const int32_t length = udat_toPattern(format.get(), false, buffer, 256, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// An ICU date pattern in the platform's format language: fields become
// d, dd, ddd, dddd, M, MM, MMM, MMMM and yyyy; literal letters are quoted;
// fields the language lacks (eras, quarters) and characters without a
// Windows-1252 code are left out. Empty when nothing usable remains.
std::string TranslateDatePattern(const std::u16string& pattern) {
  std::string out, literal;
  // Literal text is gathered until a field or the end of the pattern, then written in one piece.
  // Letters need quotes, or they would read as format fields: d 'de' MMMM gives d' de 'MMMM. Text
  // that contains an apostrophe is put in double quotes, and text without letters, such as a
  // slash, goes out bare.
  auto flush_literal = [&] {
    if (literal.empty()) return;
    bool has_letter = false;
    for (char c : literal)
      if (std::isalpha(static_cast<unsigned char>(c))) has_letter = true;
    if (has_letter && literal.find('\'') == std::string::npos)
      out += "'" + literal + "'";
    else if (has_letter)
      out += "\"" + literal + "\"";
    else
      out += literal;
    literal.clear();
  };
  bool any_field = false;
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if (c == u'\'') {
      // Two quotes in a row stand for one apostrophe, both here and inside quoted text below;
      // neither pair opens or closes a quotation.
      if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
        literal.push_back('\'');
        i += 2;
        continue;
      }
      size_t j = i + 1;
      for (; j < pattern.size(); ++j) {
        if (pattern[j] != u'\'') {
          const int a = UnicodeCharToAnsi(pattern[j]);
          if (a > 0) literal.push_back(static_cast<char>(a));
        } else if (j + 1 < pattern.size() && pattern[j + 1] == u'\'') {
          literal.push_back('\'');
          ++j;
        } else {
          break;
        }
      }
      // Continues after the closing quote. If there is none, j equals the pattern size and the
      // outer loop ends.
      i = j + 1;
      continue;
    }
    if (IsPatternLetter(c)) {
      size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      std::string field;
      switch (c) {
        case u'y':
        case u'Y':
        case u'u':
          // The length of the year field is ignored, so M/d/yy becomes M/d/yyyy and short dates
          // show the century.
          field = "yyyy";
          break;
        case u'M':
        case u'L':
          // The format language stops at four letters, so ICU's five-letter narrow month becomes
          // the full name.
          field = std::string(run > 4 ? 4 : run, 'M');
          break;
        case u'd':
          field = run == 1 ? "d" : "dd";
          break;
        case u'E':
        case u'c':
        case u'e':
          field = run >= 4 ? "dddd" : "ddd";
          break;
        default:
          break;
      }
      // An unknown field neither writes anything nor flushes, so the literals on both sides of it
      // run together. In "y G" the space is left over after yyyy, and the trimming at the end
      // removes it.
      if (!field.empty()) {
        flush_literal();
        out += field;
        any_field = true;
      }
      i += run;
      continue;
    }
    const int a = UnicodeCharToAnsi(c);
    if (a > 0) {
      literal.push_back(static_cast<char>(a));
    } else if (u_isUWhiteSpace(c)) {
      literal.push_back(' ');
    }
    ++i;
  }
  flush_literal();
  // Without a field, what remains is only literal text and no date format. The empty result tells
  // ReadDateTime to keep the default.
  if (!any_field) return {};
  // Literals left behind by fields that were dropped.
  while (!out.empty() && (out.back() == ' ' || out.back() == ',')) out.pop_back();
  while (!out.empty() && (out.front() == ' ' || out.front() == ',')) out.erase(0, 1);
  return out;
}

// The first separator after the first field of a pattern.
bool PatternSeparator(const std::u16string& pattern, const char16_t* fields, char& out) {
  // Skips to the first of the wanted fields and past its letters, then takes the next mark that is
  // not a space. M/d/yy gives a slash and "d. M. y" a point. On false, out keeps its value.
  const std::u16string_view field_letters(fields);
  size_t i = 0;
  while (i < pattern.size() && field_letters.find(pattern[i]) == std::u16string_view::npos) ++i;
  while (i < pattern.size() && IsPatternLetter(pattern[i])) ++i;
  for (; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // Quoted text or another field directly after the first one means there is no separator mark,
    // as in "d MMM y" or "d 'de' MMMM".
    if (c == u'\'' || IsPatternLetter(c)) return false;
    if (u_isUWhiteSpace(c)) continue;
    const int a = UnicodeCharToAnsi(c);
    if (a <= 0) return false;
    out = static_cast<char>(a);
    return true;
  }
  return false;
}

template <size_t N>
void ReadNames(UDateFormat* format, UDateFormatSymbolType type, int first_index,
               const std::array<std::string, N>& defaults, std::array<std::string, N>& out) {
  for (size_t k = 0; k < N; ++k) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        udat_getSymbols(format, type, first_index + static_cast<int32_t>(k), buffer, 128, &status);
    // The fallback works per entry, so one name that Windows-1252 cannot express is replaced by
    // its English counterpart while the others stay in the locale's language.
    if (U_FAILURE(status) || !ToAnsi(buffer, length, out[k])) out[k] = defaults[k];
  }
}

void ReadDateTime(const char* locale, TLocaleSettings& s) {
  const std::u16string short_date = DatePattern(locale, UDAT_NONE, UDAT_SHORT);
  const std::u16string long_date = DatePattern(locale, UDAT_NONE, UDAT_FULL);
  const std::u16string time = DatePattern(locale, UDAT_SHORT, UDAT_NONE);

  // The result is not needed: when no separator is found, the one set by GetDefaultLocaleSettings
  // remains.
  PatternSeparator(short_date, u"yMLd", s.DateSeparator);
  if (std::string f = TranslateDatePattern(short_date); !f.empty()) s.ShortDateFormat = f;
  if (std::string f = TranslateDatePattern(long_date); !f.empty()) s.LongDateFormat = f;
  PatternSeparator(time, u"hHkK", s.TimeSeparator);

  // Leading zero and 24-hour clock, from the hour field of the time pattern.
  bool leading_zero = false, clock24 = false;
  // Only the first hour field decides. HH:mm yields a leading zero and a 24-hour clock, hence
  // hh:mm and hh:mm:ss; "h:mm a" yields h:mm AMPM. An empty pattern ends with both flags false,
  // which gives the same formats as the defaults.
  for (size_t i = 0; i < time.size(); ++i) {
    const char16_t c = time[i];
    if (c == u'h' || c == u'H' || c == u'k' || c == u'K') {
      clock24 = c == u'H' || c == u'k';
      leading_zero = i + 1 < time.size() && time[i + 1] == c;
      break;
    }
  }
  const std::string hour = leading_zero ? "hh" : "h";
  // The hour is written with h in either case, so the AMPM suffix alone tells a 12-hour format
  // from a 24-hour one.
  const std::string suffix = clock24 ? "" : " AMPM";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;

  UErrorCode status = U_ZERO_ERROR;
  DateFormat format(udat_open(UDAT_SHORT, UDAT_SHORT, locale, nullptr, 0, nullptr, 0, &status));
  // Formats and separators are already stored, and the names still hold the English defaults, so
  // leaving here keeps the settings complete.
  if (U_FAILURE(status)) return;
  std::array<std::string, 2> am_pm;
  ReadNames(format.get(), UDAT_AM_PMS, 0, std::array<std::string, 2>{"AM", "PM"}, am_pm);
  s.TimeAMString = am_pm[0];
  s.TimePMString = am_pm[1];
  // The standalone forms are the names as they appear without a day number, which in some
  // languages differ from those used inside a date.
  ReadNames(format.get(), UDAT_STANDALONE_SHORT_MONTHS, 0, kShortMonths, s.ShortMonthNames);
  ReadNames(format.get(), UDAT_STANDALONE_MONTHS, 0, kLongMonths, s.LongMonthNames);
  // ICU counts weekdays from 1 = Sunday.
  ReadNames(format.get(), UDAT_STANDALONE_SHORT_WEEKDAYS, 1, kShortDays, s.ShortDayNames);
  ReadNames(format.get(), UDAT_STANDALONE_WEEKDAYS, 1, kLongDays, s.LongDayNames);
}

}  // namespace

// Works in layers: complete defaults first, then whatever the locale data supplies on top. The
// readers below rely on this, as they leave a field alone when ICU gives nothing for it.
void GetDefaultLocaleSettings(uint32_t locale_id, TLocaleSettings& s) {
  // Clears the caller's object first, so nothing from an earlier locale survives in a field that
  // is not set below.
  s = TLocaleSettings{};
  s.ShortMonthNames = kShortMonths;
  s.LongMonthNames = kLongMonths;
  s.ShortDayNames = kShortDays;
  s.LongDayNames = kLongDays;
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  // Locale 0 has fixed settings and returns before any ICU call, so its result does not depend on
  // locale data.
  if (locale_id == 0) {
    s.CurrencyString = "";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.CurrencyDecimals = 2;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongDateFormat = "dddd, mmmm dd, yyyy";
    s.ShortTimeFormat = "hh:mm";
    s.LongTimeFormat = "hh:mm:ss";
    return;
  }
  // What stands where the locale data gives nothing.
  s.CurrencyString = "$";
  s.CurrencyDecimals = 0;
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";

  const TLocaleIdEntry* entry = FindLocaleIdEntry(locale_id);
  // An id without an entry in the table is no error to the caller, who simply gets the defaults
  // above.
  if (entry == nullptr) return;
  const char* locale = entry->IcuName;

  UErrorCode status = U_ZERO_ERROR;
  NumberFormat numbers(unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status));
  if (U_SUCCESS(status)) {
    NumberSymbolChar(numbers.get(), UNUM_GROUPING_SEPARATOR_SYMBOL, s.ThousandSeparator);
    NumberSymbolChar(numbers.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL, s.DecimalSeparator);
  }
  ReadCurrency(locale, s);
  ReadDateTime(locale, s);
}

// Copies field by field, so the caller holds a snapshot that can be handed back to
// SetLocaleSettings later. A field added to the settings has to go into both functions, or it is
// lost in the swap.
void GetLocaleSettings(TLocaleSettings& s) {
  const classlib::TFormatSettings& f = classlib::FormatSettings();
  s.CurrencyString = f.CurrencyString;
  s.CurrencyFormat = f.CurrencyFormat;
  s.NegCurrFormat = f.NegCurrFormat;
  s.ThousandSeparator = f.ThousandSeparator;
  s.DecimalSeparator = f.DecimalSeparator;
  s.CurrencyDecimals = f.CurrencyDecimals;
  s.DateSeparator = f.DateSeparator;
  s.ShortDateFormat = f.ShortDateFormat;
  s.LongDateFormat = f.LongDateFormat;
  s.TimeSeparator = f.TimeSeparator;
  s.TimeAMString = f.TimeAMString;
  s.TimePMString = f.TimePMString;
  s.ShortTimeFormat = f.ShortTimeFormat;
  s.LongTimeFormat = f.LongTimeFormat;
  s.ShortMonthNames = f.ShortMonthNames;
  s.LongMonthNames = f.LongMonthNames;
  s.ShortDayNames = f.ShortDayNames;
  s.LongDayNames = f.LongDayNames;
}

void SetLocaleSettings(const TLocaleSettings& s) {
  // A reference to the shared object, so each assignment below takes effect for the whole process
  // at once.
  classlib::TFormatSettings& f = classlib::FormatSettings();
  f.CurrencyString = s.CurrencyString;
  // The three numeric fields are narrowed to one byte here, so only values from 0 to 255 come back
  // unchanged through GetLocaleSettings.
  f.CurrencyFormat = static_cast<unsigned char>(s.CurrencyFormat);
  f.NegCurrFormat = static_cast<unsigned char>(s.NegCurrFormat);
  f.ThousandSeparator = s.ThousandSeparator;
  f.DecimalSeparator = s.DecimalSeparator;
  f.CurrencyDecimals = static_cast<unsigned char>(s.CurrencyDecimals);
  f.DateSeparator = s.DateSeparator;
  f.ShortDateFormat = s.ShortDateFormat;
  f.LongDateFormat = s.LongDateFormat;
  f.TimeSeparator = s.TimeSeparator;
  f.TimeAMString = s.TimeAMString;
  f.TimePMString = s.TimePMString;
  f.ShortTimeFormat = s.ShortTimeFormat;
  f.LongTimeFormat = s.LongTimeFormat;
  f.ShortMonthNames = s.ShortMonthNames;
  f.LongMonthNames = s.LongMonthNames;
  f.ShortDayNames = s.ShortDayNames;
  f.LongDayNames = s.LongDayNames;
}

}  // namespace kormel
