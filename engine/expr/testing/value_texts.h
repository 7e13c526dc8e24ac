// Values of the engine's in-memory forms written and read as short texts,
// so that one table of cases covers every type: integers and Booleans in
// decimal, Float with up to 17 digits, Date as yyyy-mm-dd, Time and
// Timestamp as milliseconds, BCD as its currency value (the decimal value
// times 10,000), String and Memo as the text itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

// The bytes a value of the type takes; texts their length and the NUL.
inline int32_t ValueSize(uint8_t type, const std::string& value) {
  switch (type) {
    case dtString:
    case dtBlob:
      return static_cast<int32_t>(value.size() + 1);
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtFloat:
    case dtTimestamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return static_cast<int32_t>(kBCDRecordSize);
    case dtBytes:
    case dtVarBytes:
      return static_cast<int32_t>(value.size());
    default:
      return 2;
  }
}

inline void PutValue(uint8_t type, uint8_t decimals, const std::string& value, uint8_t* buffer) {
  switch (type) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      std::memcpy(buffer, value.c_str(), value.size() + 1);
      break;
    case dtDate: {
      int32_t day = 0;
      EXPECT_TRUE(TryEncodeDayNumber(std::stoi(value.substr(0, 4)), std::stoi(value.substr(5, 2)),
                                     std::stoi(value.substr(8, 2)), day));
      PutLE32(buffer, day);
      break;
    }
    case dtFloat:
    case dtTimestamp:
      PutLEDouble(buffer, std::stod(value));
      break;
    case dtBCD:
      CurrencyToBCD(decimals, buffer, std::stoll(value));
      break;
    case dtSmallInt:
    case dtWord:
    case dtBoolean:
      PutLE16(buffer, static_cast<uint16_t>(std::stoll(value)));
      break;
    case dtInteger:
    case dtTime:
      PutLE32(buffer, static_cast<int32_t>(std::stoll(value)));
      break;
    default:
      PutLE64(buffer, static_cast<int64_t>(std::stoll(value)));
      break;
  }
}

inline std::string GetValue(uint8_t type, const uint8_t* buffer) {
  char text[64];
  switch (type) {
    case dtString:
    case dtBlob:
      return reinterpret_cast<const char*>(buffer);
    case dtDate: {
      const TDateParts d = DecodeDayNumber(GetLE32(buffer));
      snprintf(text, sizeof text, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
      return text;
    }
    case dtFloat:
      snprintf(text, sizeof text, "%.17g", GetLEDouble(buffer));
      return text;
    case dtTimestamp:
      snprintf(text, sizeof text, "%.0f", GetLEDouble(buffer));
      return text;
    case dtBCD:
      return std::to_string(BCDToCurrency(buffer));
    case dtSmallInt:
      return std::to_string(static_cast<int16_t>(GetLE16(buffer)));
    case dtWord:
    case dtBoolean:
      return std::to_string(GetLE16(buffer));
    case dtInteger:
    case dtTime:
      return std::to_string(GetLE32(buffer));
    default:
      return std::to_string(GetLE64(buffer));
  }
}

// A node holding a value; "NULL" makes it NULL (a text then reads empty).
inline void SetNodeValue(TExpToken& node, uint8_t type, uint8_t decimals,
                         const std::string& value, uint8_t subType = stNoSubType) {
  node.DataType = type;
  node.SubType = type == dtBlob ? stMemo : subType;
  node.DataDecimals = decimals;
  node.IsNull = value == "NULL";
  std::string stored = value;
  if (node.IsNull) stored = type == dtString || type == dtBlob ? "" : type == dtDate ? "1899-12-30" : "0";
  node.SetDataSize(ValueSize(type, stored));
  std::memset(node.Value(), 0, static_cast<size_t>(node.ValueBufferSize()));
  if (type != dtNone) PutValue(type, decimals, stored, node.Value());
}

}  // namespace kormel::testing
