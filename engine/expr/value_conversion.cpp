/*
 * Converts a value from one engine type to another inside a single buffer that holds the source on
 * entry and the target on return. ConvertValue settles equal types, byte sources and unknown types
 * itself and sends the rest to one of three converters, for texts, for dates and times, and for
 * numbers. Each reads its source out of the buffer before writing over it, and reports an outcome
 * or raises. ConvertValue turns a raise into a failure and then fills the buffer with an empty
 * value, so the caller gets a plain true or false.
 */
#include "engine/expr/value_conversion.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "classlib/format_settings.h"
#include "engine/lib/bcd.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/format_text.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/numbers.h"

namespace kormel {

namespace {

// The readers of date, time, boolean and float texts look at no more.
constexpr size_t kMaxParsedText = 255;

// Failed means that the pair of types converts but this value does not, and the target gets its
// type's empty value. Unsupported means that there is no conversion for the pair, and targetSize
// bytes are cleared. Both reach the caller as false.
enum class TOutcome { kConverted, kFailed, kUnsupported };

bool IsIntegerType(uint8_t type) {
  return type == dtSmallInt || type == dtInteger || type == dtWord || type == dtLargeInt;
}

// Boolean counts as a number here, which is what lets it convert to and from the numeric types.
bool IsNumberType(uint8_t type) {
  return type == dtBoolean || IsIntegerType(type) || type == dtFloat || type == dtBCD;
}

bool IsDateTimeType(uint8_t type) {
  return type == dtDate || type == dtTime || type == dtTimestamp;
}

// Narrowing keeps the low bits: no range check, by contract.
void WriteInteger(uint8_t type, uint8_t* buffer, int64_t value) {
  // For example 70000 written as SmallInt or Word leaves 4464 (70000 - 65536), and -1 written as
  // Word reads back as 65535.
  const uint64_t bits = static_cast<uint64_t>(value);
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtBoolean:
      PutLE16(buffer, static_cast<uint16_t>(bits));
      break;
    case dtInteger:
      PutLE32(buffer, static_cast<uint32_t>(bits));
      break;
    default:
      PutLE64(buffer, bits);
      break;
  }
}

void WriteText(uint8_t* buffer, const std::string& text) {
  // Every text produced here is far below the 255 characters the caller
  // provides room for; the cut only keeps that promise unconditional.
  const size_t length = text.size() < kMaxParsedText ? text.size() : kMaxParsedText;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = 0;
}

// Writes as many bytes as the type's own form takes, without regard to the target size the caller
// gave.
void WriteFailureValue(uint8_t type, uint8_t* buffer) {
  switch (type) {
    case dtString:
      buffer[0] = 0;
      break;
    case dtDate:
    case dtTime:
    case dtTimestamp:
      StoreDateTimeValue(buffer, type, TTimeStamp{});
      break;
    case dtBCD:
      std::memset(buffer, 0, kBCDRecordSize);
      break;
    case dtFloat:
      PutLEDouble(buffer, 0.0);
      break;
    default:
      WriteInteger(type, buffer, 0);
      break;
  }
}

// A value beyond the signed 64-bit range, or not a number, fails.
bool ExtendedToInt64(long double value, int64_t& result) {
  // The test is written as a negated "in range" because comparisons with a NaN are false, so a NaN
  // fails too. The upper bound is exclusive: -2^63 fits in the result, 2^63 does not, and casting
  // it would be undefined.
  if (!(value >= -0x1p63L && value < 0x1p63L)) return false;
  result = static_cast<int64_t>(value);
  return true;
}

// Scaled by 10,000 and rounded to the nearest, halves to even (the default
// rounding mode of the floating-point unit).
bool ExtendedToCurrency(long double value, TCurrency& result) {
  // For example 0.03125 scales to 312.5 and becomes 312, while 0.09375 scales to 937.5 and becomes
  // 938.
  return ExtendedToInt64(std::nearbyint(value * kCurrencyOne), result);
}

bool IntegerToCurrency(int64_t value, TCurrency& result) {
  // The builtin returns true on overflow, hence the negation. Whole numbers up to
  // 922,337,203,685,477 fit.
  return !__builtin_mul_overflow(value, kCurrencyOne, &result);
}

// The class library's fixed currency form: exactly `decimals` fraction
// digits, the user's decimal separator, no thousands separators.
std::string FixedCurrencyText(TCurrency value, uint8_t decimals, char separator) {
  if (decimals < 4) value = RoundCurrency(decimals, value);
  // Negated as unsigned, since the lowest 64-bit value has no positive counterpart in the signed
  // type.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(magnitude / kCurrencyOne);
  if (decimals > 0) {
    // Adding one whole unit and dropping its digit keeps the leading zeros. For 1.05 the remainder
    // 500 becomes 10500, then "0500", and two decimals cut it to "05". With more than four
    // decimals the resize appends zeros instead.
    std::string fraction = std::to_string(magnitude % kCurrencyOne + kCurrencyOne).substr(1);
    fraction.resize(decimals, '0');
    text += separator;
    text += fraction;
  }
  return text;
}

bool StoreCurrencyAsBCD(uint8_t* buffer, uint8_t decimals, TCurrency value) {
  // Built aside so that a raise leaves the caller's buffer untouched. The result is true whenever
  // the function returns; failure shows as an exception, which ConvertValue catches.
  uint8_t record[kBCDRecordSize];
  CurrencyToBCD(decimals, record, value);  // raises when the record cannot hold it
  std::memcpy(buffer, record, kBCDRecordSize);
  return true;
}

// The text of a String source: at most sourceSize bytes up to the NUL.
std::string SourceText(const uint8_t* buffer, uint16_t sourceSize) {
  const char* text = reinterpret_cast<const char*>(buffer);
  return std::string(text, strnlen(text, sourceSize));
}

TOutcome FromString(uint16_t sourceSize, uint8_t targetType, uint16_t targetSize,
                    uint8_t targetDecimals, uint8_t* buffer) {
  // Copied out first, because the target is written over the same bytes.
  const std::string text = SourceText(buffer, sourceSize);
  // The integer and BCD readers below take the whole text, not this shortened view.
  const std::string_view parsed = std::string_view(text).substr(0, kMaxParsedText);
  switch (targetType) {
    case dtDate:
    case dtTime:
    case dtTimestamp: {
      // The reader finds the text and leaves the value in the same array. The zero fill ends the
      // text with a NUL even at the full 255 characters.
      uint8_t work[kMaxParsedText + 1 + sizeof(double)] = {};
      std::memcpy(work, parsed.data(), parsed.size());
      const bool ok = CanonicalTextToDateTimeValue(work, targetType);
      // Copied after a failure as well, which does no harm: ConvertValue then writes the failure
      // value over it.
      std::memcpy(buffer, work, targetType == dtTimestamp ? 8 : 4);
      return ok ? TOutcome::kConverted : TOutcome::kFailed;
    }
    case dtBoolean:
      WriteInteger(dtBoolean, buffer, TextToBoolean(parsed) ? 1 : 0);
      return TOutcome::kConverted;
    case dtSmallInt:
    case dtWord:
    case dtInteger:
      WriteInteger(targetType, buffer, TextToInt(text));
      return TOutcome::kConverted;
    case dtLargeInt:
      WriteInteger(targetType, buffer, TextToInt64(text));
      return TOutcome::kConverted;
    case dtFloat: {
      const long double value = CanonicalTextToFloat(parsed);
      // A value that reads in extended precision may still not fit a double.
      if (!std::isfinite(static_cast<double>(value))) return TOutcome::kFailed;
      PutLEDouble(buffer, static_cast<double>(value));
      return TOutcome::kConverted;
    }
    case dtBCD:
      StoreCurrencyAsBCD(
          buffer, targetDecimals,
          TextToCurrencyWithDecimal(text, classlib::FormatSettings().DecimalSeparator));
      return TOutcome::kConverted;
    case dtBytes:
    case dtVarBytes: {
      // The characters are already in place, so what remains is to clear the old bytes behind
      // them. With "ab" in a 21-byte String and a 4-byte target, bytes 2 and 3 become zero.
      const size_t count = sourceSize < targetSize ? sourceSize : targetSize;
      if (text.size() < count) std::memset(buffer + text.size(), 0, count - text.size());
      return TOutcome::kConverted;
    }
    default:
      return TOutcome::kUnsupported;
  }
}

// Splits a timestamp's value into day and milliseconds of the rounded
// milliseconds; false when it is not a number or the day leaves 32 bits.
bool SplitTimestamp(double value, TTimeStamp& stamp) {
  // Halves round away from zero, unlike the currency rounding above.
  const long double msecs = std::round(static_cast<long double>(value));
  int64_t whole;
  if (!ExtendedToInt64(msecs, whole)) return false;
  int64_t day = whole / kMSecsPerDay;
  int64_t time = whole % kMSecsPerDay;
  // Division truncates toward zero, so a negative value leaves a negative remainder. For -1 the
  // day is 0 and the time -1; the correction makes them day -1 and its last millisecond. The time
  // thus stays between 0 and one day, the end excluded.
  if (time < 0) {
    time += kMSecsPerDay;
    --day;
  }
  if (day < INT32_MIN || day > INT32_MAX) return false;
  stamp.Date = static_cast<int32_t>(day);
  stamp.Time = static_cast<int32_t>(time);
  return true;
}

TOutcome FromDateTime(uint8_t sourceType, uint8_t targetType, uint8_t* buffer) {
  // The bytes stay as they are, so the target receives the little-endian form of the source.
  if (targetType == dtBytes || targetType == dtVarBytes) return TOutcome::kConverted;
  switch (sourceType) {
    case dtDate: {
      const int32_t day = GetLE32(buffer);
      if (targetType == dtString) {
        WriteText(buffer, DateToCanonicalText(TimeStampToDateTime({day, 0})));
      } else if (targetType == dtTimestamp) {
        PutLEDouble(buffer, static_cast<double>(day) * kMSecsPerDay);
      } else {
        return TOutcome::kUnsupported;
      }
      return TOutcome::kConverted;
    }
    case dtTime: {
      const int32_t msecs = GetLE32(buffer);
      if (targetType == dtString) {
        // The text shows just the time; kDateDelta fills the day that the conversion asks for.
        WriteText(buffer, TimeToCanonicalText(true, TimeStampToDateTime({kDateDelta, msecs})));
      } else if (targetType == dtTimestamp) {
        // A time has no day of its own, so it gets the current one, and the same source gives a
        // different timestamp tomorrow.
        const int32_t today = DateTimeToTimeStamp(Now()).Date;
        PutLEDouble(buffer, static_cast<double>(today) * kMSecsPerDay + msecs);
      } else {
        return TOutcome::kUnsupported;
      }
      return TOutcome::kConverted;
    }
    default: {
      // Checked before the value is split, so that a pair without a conversion is reported as
      // unsupported even when the value itself is bad.
      if (targetType != dtString && targetType != dtDate && targetType != dtTime)
        return TOutcome::kUnsupported;
      TTimeStamp stamp;
      if (!SplitTimestamp(GetLEDouble(buffer), stamp)) return TOutcome::kFailed;
      if (targetType == dtString)
        WriteText(buffer, TimestampToCanonicalText(true, TimeStampToDateTime(stamp)));
      else
        PutLE32(buffer, targetType == dtDate ? stamp.Date : stamp.Time);
      return TOutcome::kConverted;
    }
  }
}

// The source falls in one of three groups, integers with Boolean, Float, or BCD, and each handles
// the targets in its own switch. BCD is what remains after the first two have returned.
TOutcome FromNumber(uint8_t sourceType, uint8_t sourceDecimals, uint8_t targetType,
                    uint8_t targetDecimals, uint8_t* buffer) {
  if (targetType == dtBytes || targetType == dtVarBytes) return TOutcome::kConverted;
  if (targetType != dtString && !IsNumberType(targetType)) return TOutcome::kUnsupported;

  if (sourceType == dtBoolean || IsIntegerType(sourceType)) {
    const bool isBoolean = sourceType == dtBoolean;
    // A stored Boolean may be a nonzero value other than 1; it is reduced to 1 so that numeric
    // targets do not receive the raw bits.
    int64_t value = isBoolean ? (GetLE16(buffer) != 0 ? 1 : 0) : GetWidenedInteger(sourceType, buffer);
    TCurrency currency;
    switch (targetType) {
      case dtString:
        WriteText(buffer, isBoolean ? BooleanToText(value != 0) : std::to_string(value));
        return TOutcome::kConverted;
      case dtFloat:
        PutLEDouble(buffer, static_cast<double>(value));
        return TOutcome::kConverted;
      case dtBCD:
        if (!IntegerToCurrency(value, currency)) return TOutcome::kFailed;
        StoreCurrencyAsBCD(buffer, targetDecimals, currency);
        return TOutcome::kConverted;
      case dtBoolean:
        // Reduced to 0 or 1 before the shared write; without this, 65536 would lose its high bits
        // and be stored as false.
        value = value != 0 ? 1 : 0;
        [[fallthrough]];
      default:
        WriteInteger(targetType, buffer, value);
        return TOutcome::kConverted;
    }
  }

  if (sourceType == dtFloat) {
    const double value = GetLEDouble(buffer);
    int64_t whole;
    TCurrency currency;
    switch (targetType) {
      case dtString:
        WriteText(buffer, FloatToCanonicalText(value));
        return TOutcome::kConverted;
      case dtBoolean:
        WriteInteger(dtBoolean, buffer, value != 0 ? 1 : 0);
        return TOutcome::kConverted;
      case dtBCD:
        if (!ExtendedToCurrency(value, currency)) return TOutcome::kFailed;
        StoreCurrencyAsBCD(buffer, targetDecimals, currency);
        return TOutcome::kConverted;
      default:
        // The fraction is dropped toward zero, so -2.7 gives -2. The check covers the 64-bit range
        // alone: 70000.9 as SmallInt passes it and is then narrowed to 4464.
        if (!ExtendedToInt64(std::trunc(static_cast<long double>(value)), whole))
          return TOutcome::kFailed;
        WriteInteger(targetType, buffer, whole);
        return TOutcome::kConverted;
    }
  }

  // BCD goes through currency for each target, so at most four fraction digits take part.
  const TCurrency currency = BCDToCurrency(buffer);
  switch (targetType) {
    case dtString:
      // The source's decimals set the number of digits, since a String target has none of its own
      // to apply.
      WriteText(buffer, FixedCurrencyText(currency, sourceDecimals,
                                          classlib::FormatSettings().DecimalSeparator));
      return TOutcome::kConverted;
    case dtBoolean:
      WriteInteger(dtBoolean, buffer, currency != 0 ? 1 : 0);
      return TOutcome::kConverted;
    case dtFloat:
      PutLEDouble(buffer, static_cast<double>(static_cast<long double>(currency) / kCurrencyOne));
      return TOutcome::kConverted;
    default:
      // Integer division drops the fraction toward zero: -2.5 is held as -25000 and gives -2.
      WriteInteger(targetType, buffer, currency / kCurrencyOne);
      return TOutcome::kConverted;
  }
}

}  // namespace

// Signedness comes from the type: the bytes FF FF are -1 as SmallInt and 65535 as Word. Date and
// Time give their stored 32-bit number, and a type not listed gives 0.
int64_t GetWidenedInteger(uint8_t dataType, const uint8_t* value) {
  switch (dataType) {
    case dtSmallInt:
      return static_cast<int16_t>(GetLE16(value));
    case dtWord:
    case dtBoolean:
      return GetLE16(value);
    case dtInteger:
    case dtDate:
    case dtTime:
      return GetLE32(value);
    case dtLargeInt:
      return GetLE64(value);
    default:
      return 0;
  }
}

// The buffer must have room for the larger of the source and target forms. Numbers, dates and
// texts are written by the size of their type or text, without a check against targetSize.
bool ConvertValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals,
                  uint8_t targetType, uint16_t targetSize, uint8_t targetDecimals,
                  uint8_t* buffer) {
  // Equal types need no conversion, and a BCD is not rounded to the target's decimals. A String is
  // cut to fit: a target size of 5 keeps four characters and the NUL.
  if (sourceType == targetType) {
    if (sourceType == dtString && targetSize < sourceSize && targetSize > 0)
      buffer[targetSize - 1] = 0;
    return true;
  }
  if (sourceType == dtBytes || sourceType == dtVarBytes) {
    if (targetType == dtBlob) {
      std::memset(buffer, 0, targetSize);
      return false;
    }
    // For targets other than Blob the bytes pass through unconverted; a shorter target has its
    // last byte set to zero.
    if (targetSize < sourceSize && targetSize > 0) buffer[targetSize - 1] = 0;
    return true;
  }
  // A source type that none of the converters reads, such as a Blob, counts as converted and
  // leaves the buffer as it is.
  if (sourceType != dtString && !IsDateTimeType(sourceType) && !IsNumberType(sourceType))
    return true;

  TOutcome outcome;
  // The text readers and the BCD writer may report a bad value by raising, so the converters run
  // inside this block.
  try {
    if (sourceType == dtString)
      outcome = FromString(sourceSize, targetType, targetSize, targetDecimals, buffer);
    else if (IsDateTimeType(sourceType))
      outcome = FromDateTime(sourceType, targetType, buffer);
    else
      outcome = FromNumber(sourceType, sourceDecimals, targetType, targetDecimals, buffer);
  } catch (...) {
    // Every failure of a text, number or BCD conversion means "does not
    // convert"; the caller decides what that means.
    outcome = TOutcome::kFailed;
  }
  switch (outcome) {
    case TOutcome::kConverted:
      return true;
    case TOutcome::kFailed:
      WriteFailureValue(targetType, buffer);
      return false;
    default:
      std::memset(buffer, 0, targetSize);
      return false;
  }
}

}  // namespace kormel
