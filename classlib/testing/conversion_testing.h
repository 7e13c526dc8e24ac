// Helpers of the tests of date, time and number texts: a date, a time or a
// date-time from its parts, the message of the conversion error a call raises, and a guard that
// gives the process-wide format settings back when a test has changed them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "classlib/date_time.h"
#include "classlib/exceptions.h"
#include "classlib/format_settings.h"

namespace classlib::testing {

inline TDateTime DateOf(int y, int mo, int d) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDate(y, mo, d, v));
  return v;
}

inline TDateTime TimeOf(int h, int mi, int s, int ms) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, v));
  return v;
}

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTime date = 0, time = 0;
  EXPECT_TRUE(TryEncodeDate(y, mo, d, date));
  EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, time));
  return ComposeDateTime(date, time);
}

// "" when the call raises no conversion error.
template <typename F>
std::string ConversionMessage(F&& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "";
}

class TSettingsGuard {
 public:
  TSettingsGuard() : saved_(FormatSettings()) {}
  ~TSettingsGuard() { FormatSettings() = saved_; }
  TSettingsGuard(const TSettingsGuard&) = delete;
  TSettingsGuard& operator=(const TSettingsGuard&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace classlib::testing
