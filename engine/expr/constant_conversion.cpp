// Folding a column-free subtree into a constant of the type of the column it
// meets, so that a filter compares like with like and an index can answer
// it: the value is evaluated once and converted to the column's type,
// clamped to the type's range where it does not fit.
//
// Because the constant takes the column's type, a fraction is dropped where
// the column is an integer (IntegerColumn = 2.5 behaves as IntegerColumn =
// 2) and a Date column meets a Timestamp constant as that timestamp's day.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/expr/evaluation_internal.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/numbers.h"

namespace kormel {

namespace {

// A whole-number source read as 64 bits: SmallInt sign-extended, Word and
// Boolean zero-extended.
bool ReadWhole(uint8_t type, const uint8_t* value, int64_t& out) {
  switch (type) {
    case dtBoolean:
      out = GetLE16(value) != 0 ? 1 : 0;
      return true;
    case dtSmallInt:
      out = static_cast<int16_t>(GetLE16(value));
      return true;
    case dtWord:
      out = GetLE16(value);
      return true;
    case dtInteger:
      out = static_cast<int32_t>(GetLE32(value));
      return true;
    case dtLargeInt:
      out = static_cast<int64_t>(GetLE64(value));
      return true;
    default:
      return false;
  }
}

// A Float or BCD source truncated toward zero; beyond the signed 64-bit
// range (or not a number) the floating-point error.
bool ReadTruncated(uint8_t type, const uint8_t* value, int64_t& out) {
  if (type == dtBCD) {
    out = BCDToCurrency(value) / kCurrencyOne;
    return true;
  }
  if (type != dtFloat) return false;
  out = evaluation_internal::TruncToInt64(GetLEDouble(value));
  return true;
}

int64_t Clamp(int64_t value, int64_t low, int64_t high, bool& outOfRange) {
  if (value < low) {
    outOfRange = true;
    return low;
  }
  if (value > high) {
    outOfRange = true;
    return high;
  }
  return value;
}

// A whole number for an integer target: whole sources as they are (a
// Boolean only where the table admits it), Float and BCD truncated.
bool ReadForInteger(uint8_t sourceType, const uint8_t* value, int64_t& out) {
  return ReadWhole(sourceType, value, out) || ReadTruncated(sourceType, value, out);
}

}  // namespace

void ConvertConstantToType(uint8_t sourceType, const uint8_t* sourceValue, uint8_t targetType,
                           uint8_t targetDecimals, uint8_t* target, bool& outOfRange) {
  outOfRange = false;
  int64_t whole = 0;
  switch (targetType) {
    case dtDate:
      if (sourceType == dtTimestamp) {
        const long double ms = std::nearbyint(static_cast<long double>(GetLEDouble(sourceValue)));
        if (!(ms >= -0x1p63L && ms < 0x1p63L)) throw classlib::EOverflow();
        PutLE32(target, static_cast<uint32_t>(static_cast<int64_t>(ms) / kMSecsPerDay));
      }
      break;
    case dtBoolean:
      if (sourceType != dtBoolean && ReadWhole(sourceType, sourceValue, whole))
        PutLE16(target, whole != 0 ? 1 : 0);
      break;
    case dtSmallInt:
      if (ReadForInteger(sourceType, sourceValue, whole))
        PutLE16(target, static_cast<uint16_t>(Clamp(whole, INT16_MIN, INT16_MAX, outOfRange)));
      break;
    case dtInteger:
      if (ReadForInteger(sourceType, sourceValue, whole))
        PutLE32(target, static_cast<uint32_t>(Clamp(whole, INT32_MIN, INT32_MAX, outOfRange)));
      break;
    case dtWord:
      if (sourceType == dtSmallInt) {
        // The same 16 bits: -1 reads as 65,535.
        PutLE16(target, GetLE16(sourceValue));
      } else if (ReadForInteger(sourceType, sourceValue, whole)) {
        PutLE16(target, static_cast<uint16_t>(Clamp(whole, 0, UINT16_MAX, outOfRange)));
      }
      break;
    case dtLargeInt:
      if (ReadForInteger(sourceType, sourceValue, whole))
        PutLE64(target, static_cast<uint64_t>(whole));
      break;
    case dtFloat:
      if (sourceType == dtBCD)
        PutLEDouble(target,
                    static_cast<double>(static_cast<long double>(BCDToCurrency(sourceValue)) /
                                        kCurrencyOne));
      else if (sourceType != dtBoolean && ReadWhole(sourceType, sourceValue, whole))
        PutLEDouble(target, static_cast<double>(whole));
      break;
    case dtBCD: {
      long double scaled;
      if (sourceType == dtFloat)
        scaled = static_cast<long double>(GetLEDouble(sourceValue)) * kCurrencyOne;
      else if (sourceType != dtBoolean && ReadWhole(sourceType, sourceValue, whole))
        scaled = static_cast<long double>(whole) * kCurrencyOne;
      else
        break;
      // Rounded to the nearest, halves to even (the default rounding mode).
      const long double rounded = std::nearbyint(scaled);
      if (!(rounded >= -0x1p63L && rounded < 0x1p63L)) throw classlib::EOverflow();
      CurrencyToBCD(targetDecimals, target, static_cast<TCurrency>(rounded));
      break;
    }
    case dtTimestamp:
      if (sourceType == dtDate)
        PutLEDouble(target,
                    static_cast<double>(static_cast<int32_t>(GetLE32(sourceValue))) * kMSecsPerDay);
      break;
    default:
      break;
  }
}

TExpToken* EvaluateToConstant(const TExpToken& reference, TExpToken* subtree, uint8_t* recordBuffer,
                              intptr_t clientData, pEvaluateFieldCallback fieldCallback,
                              uint32_t localeID) {
  auto constant = std::make_unique<TExpToken>();
  constant->TokenType = etCONST;
  EvaluateExpression(subtree, recordBuffer, clientData, fieldCallback, localeID);
  constant->CopyValue(*subtree);
  if (constant->DataType == dtString || constant->DataType == reference.DataType)
    return constant.release();
  bool outOfRange = false;
  if (!constant->IsNull) {
    const int32_t size = reference.DataSize() > 0 ? reference.DataSize() : 0;
    std::vector<uint8_t> work(static_cast<size_t>(size > 1024 ? size : 1024), 0);
    const auto bytes = [](uint8_t type) { return type == dtBytes || type == dtVarBytes; };
    if (bytes(constant->DataType) && bytes(reference.DataType)) {
      // Bytes and VarBytes values are the same raw bytes: the constant keeps
      // its own, cut or zero-filled to the column's size.
      const int32_t kept = std::min(constant->DataSize(), size);
      if (kept > 0) std::memcpy(work.data(), constant->Value(), static_cast<size_t>(kept));
    } else {
      ConvertConstantToType(constant->DataType, constant->Value(), reference.DataType,
                            reference.DataDecimals, work.data(), outOfRange);
    }
    constant->SetDataSize(size);
    if (size > 0) std::memcpy(constant->Value(), work.data(), static_cast<size_t>(size));
  }
  constant->DataType = reference.DataType;
  constant->SubType = reference.SubType;
  constant->SetDataSize(reference.DataSize());
  constant->DataDecimals = reference.DataDecimals;
  constant->InvalidValue = outOfRange;
  return constant.release();
}

}  // namespace kormel
