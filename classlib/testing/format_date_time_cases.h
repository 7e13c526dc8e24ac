// The format language's case table, shared by the class library's tests
// and the tests of every caller that formats through it (the application
// runs it through its own path), so that the two can't drift apart.
#pragma once

#include <vector>

#include "classlib/date_time.h"
#include "classlib/testing/conversion_testing.h"

namespace classlib::testing {

struct TFormatDateTimeCase {
  const char* Format;
  TDateTime Value;
  const char* Text;  // with the default format settings
};

inline std::vector<TFormatDateTimeCase> FormatDateTimeCases() {
  const TDateTime afternoon = At(2024, 3, 7, 13, 5, 9, 42);
  const TDateTime morning = At(2024, 3, 7, 0, 30, 0, 0);
  return {
      {"yyyy-mm-dd hh:nn:ss.zzz", afternoon, "2024-03-07 13:05:09.042"},
      {"yyyy-mm-dd hh:mm:ss.zzz ampm", afternoon, "2024-03-07 01:05:09.042 PM"},
      {"hh:mm am/pm", morning, "12:30 am"},
      {"h:mm AM/PM", afternoon, "1:05 PM"},
      {"h:mm A/P", morning, "12:30 A"},
      {"h:mm a/p", afternoon, "1:05 p"},
      {"h:nn:ss am/pm", At(2024, 3, 7, 15, 4, 5), "3:04:05 pm"},
      {"hh 'am/pm' hh", afternoon, "13 am/pm 13"},
      {"dddd, mmmm d, yyyy", afternoon, "Thursday, March 7, 2024"},
      {"ddd d-mmm-yy", afternoon, "Thu 7-Mar-24"},
      {"m/d/yy", afternoon, "3/7/24"},
      {"yyyymmdd\"T\"hhnnss", afternoon, "20240307T130509"},
      {"z zzz", At(2024, 3, 7, 0, 0, 0, 7), "7 007"},
      {"c", morning, "3/7/2024 12:30:00 AM"},
      {"c", At(2024, 3, 7), "3/7/2024"},
      {"ddddd t", afternoon, "3/7/2024 1:05 PM"},
      {"dddddd tt", afternoon, "Thursday, March 07, 2024 1:05:09 PM"},
      {"yyyy-mm-dd", At(1, 1, 1), "0001-01-01"},
      {"dddd", At(1, 1, 1), "Monday"},
      {"dd.mm.yyyy hh:nn", At(1800, 1, 1, 10, 0), "01.01.1800 10:00"},
  };
}

}  // namespace classlib::testing
