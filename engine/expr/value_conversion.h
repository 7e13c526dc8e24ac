// Conversion of one value, in place, between the engine's data types: CAST
// and the conditional functions of the evaluator, result and target columns
// of SQL statements, the column changes of a table alteration, delimited-text
// import, table streams and custom-function results.
//
// The buffer holds the value in its in-memory form (little-endian):
//   String      NUL-terminated 8-bit text, SourceSize / TargetSize bytes
//   Date, Time  int32 day number / milliseconds of the day
//   Timestamp   64-bit float: day number * 86,400,000 + milliseconds
//   Boolean     16-bit 0 or 1        SmallInt int16    Word uint16
//   Integer     int32                LargeInt int64    Float 64-bit float
//   BCD         the 34-byte record (engine/lib/bcd.h); a currency value is
//               the decimal value times 10,000
//   Bytes, VarBytes, BLOB  raw bytes
// On return it holds the target value, or for a String target the text. It
// must hold at least the larger of the two sizes and, for a String target,
// 256 bytes: a produced text is never cut to TargetSize.
//
// What converts, and how:
//   - same type: nothing, except that a String shrunk below SourceSize is cut
//     by a NUL at byte TargetSize - 1;
//   - a BLOB source, or a code without conversions: the buffer is left alone
//     and the answer is true;
//   - a Bytes or VarBytes source: the bytes stand as they are, with byte
//     TargetSize - 1 set to 0 when the target is smaller; a BLOB target
//     fails;
//   - String to Date, Time, Timestamp, Boolean, Float: the canonical readers
//     (canonical_text.h), at most 255 characters; to SmallInt, Word, Integer
//     and LargeInt the integer syntax (the 32-bit reader's low 16 bits for
//     the small ones); to BCD the user's number form (the process-wide
//     decimal separator); to Bytes and VarBytes the zero-padded text;
//   - Date, Time, Timestamp, Boolean, integers, Float and BCD to String: the
//     canonical texts (24-hour times; a timestamp rounded to the
//     millisecond), a BCD with exactly SourceDecimals fraction digits and the
//     user's decimal separator;
//   - Date to Timestamp (midnight), Time to Timestamp (today's local date),
//     Timestamp to Date and Time (the parts of the rounded milliseconds);
//   - Boolean, integers, Float and BCD among each other: integers narrow to
//     their low bits with no range check; a Float is truncated toward zero
//     to a signed 64-bit integer first; integers and Floats become currency
//     values rounded to the nearest (halves to even); a BCD becomes an
//     integer truncated toward zero; anything to Boolean is 1 when not 0;
//   - every type but BLOB to Bytes and VarBytes: the value's bytes as they
//     stand.
//
// ConvertValue never raises. It answers false, with a defined target value,
// when a text does not read, a value leaves the signed 64-bit (or currency)
// range, a float is not a number or does not fit a 64-bit float, or the
// pair does not convert:
//   numbers 0, BCD zero-filled, String an empty text, Date day 693,594,
//   Time 0, Timestamp 59,926,521,600,000 (30 December 1899 at midnight);
//   an unsupported pair zero-fills the first TargetSize bytes.
#pragma once

#include <cstdint>

namespace kormel {

// An integer-like value widened to 64 bits: SmallInt sign-extended, Word
// and Boolean zero-extended, Integer, Date and Time as signed 32-bit values,
// LargeInt as it is; 0 for any other type.
int64_t GetWidenedInteger(uint8_t dataType, const uint8_t* value);

bool ConvertValue(uint8_t sourceType, uint16_t sourceSize, uint8_t sourceDecimals,
                  uint8_t targetType, uint16_t targetSize, uint8_t targetDecimals,
                  uint8_t* buffer);

}  // namespace kormel
