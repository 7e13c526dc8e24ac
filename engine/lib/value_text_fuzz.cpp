// Fuzzes every reader of value texts with arbitrary bytes: each must answer a
// value or a conversion error, and whatever it reads must survive a round
// trip through its own written text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "classlib/exceptions.h"
#include "engine/lib/bcd.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/format_text.h"
#include "engine/lib/literal_checks.h"

using namespace kormel;

namespace {

// Traps rather than throws, so a failed check ends the run and cannot be caught by the handlers
// for conversion errors below.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const int64_t c = CanonicalTextToCurrency(text);
    Check(CanonicalTextToCurrency(CurrencyToCanonicalText(c)) == c);
    uint8_t record[kBCDRecordSize];
    // The same amount also goes through a BCD record with 4 decimals and must come back unchanged.
    CurrencyToBCD(4, record, c);
    Check(BCDToCurrency(record) == c);
  } catch (const classlib::EConvertError&) {
  }
  try {
    const TDateTime t = CanonicalTextToTime(text);
    const int32_t ms = DateTimeToTimeStamp(t).Time;
    // Times are compared as the whole number in the time stamp, not as TDateTime values.
    Check(DateTimeToTimeStamp(CanonicalTextToTime(TimeToCanonicalText(false, t))).Time == ms);
  } catch (const classlib::EConvertError&) {
  }
  try {
    const TDateTime v = CanonicalTextToTimestamp(text);
    const TTimeStamp s = DateTimeToTimeStamp(v);
    const TTimeStamp back = DateTimeToTimeStamp(CanonicalTextToTimestamp(TimestampToCanonicalText(true, v)));
    Check(s.Date == back.Date && s.Time == back.Time);
  } catch (const classlib::EConvertError&) {
  }
  try {
    const long double f = CanonicalTextToFloat(text);
    // The value read back is not compared; this only exercises the reader on the writer's output.
    CanonicalTextToFloat(FloatToCanonicalText(f));
  } catch (const classlib::EConvertError&) {
  }
  // The answers are ignored, and no try block surrounds these calls: an exception from either
  // would end the run.
  IsValidLocaleDateTimeText(text);
  IsValidLargeIntText(text);

  // The raw input is read as a record here, so it must hold at least a full one.
  if (size >= kBCDRecordSize) {
    try {
      BCDToCurrency(data);
    } catch (const classlib::EConvertError&) {
    }
  }
  uint8_t buffer[256] = {};
  // At most 255 bytes are copied into the zeroed buffer, so its last byte stays 0 and ends the
  // text.
  std::memcpy(buffer, data, size < 255 ? size : 255);
  TextToDateTimeValue(buffer, dtTimestamp, "dd.mm.yy", "hh:mm:ss.zzz ampm");
  DateTimeValueToText(buffer, dtTimestamp, "dddd d mmmm yyyy", "h:nn:ss.zzz am/pm");
  // The calls above work in the same buffer, so the input is copied in again and the final 0
  // restored.
  std::memcpy(buffer, data, size < 255 ? size : 255);
  buffer[255] = 0;
  // The remainder keeps this argument between 0 and 39, whatever the input's length.
  TextToNumberValue(buffer, dtBCD, static_cast<uint8_t>(size % 40), ',');
  NumberValueToText(buffer, dtBCD, ',');
  return 0;
}
