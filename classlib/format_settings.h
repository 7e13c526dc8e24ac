// The process-wide format settings that date, time and number texts follow.
// They start from fixed US defaults, never from the host's locale; the engine
// saves, replaces and restores them under its locale section.
#pragma once

#include <array>
#include <string>

namespace classlib {

struct TFormatSettings {
  std::string CurrencyString = "$";
  unsigned char CurrencyFormat = 0;
  unsigned char NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  unsigned char CurrencyDecimals = 2;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM dd, yyyy";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  int TwoDigitYearCenturyWindow = 50;
};

// The one process-wide object. Callers that replace it for a while save a copy
// and restore it; the engine does so under its locale section.
TFormatSettings& FormatSettings();

// The fixed defaults, for resetting and for tests.
const TFormatSettings& DefaultFormatSettings();

}  // namespace classlib
