// The one-byte data type and subtype codes shared by storage, keys,
// expressions, SQL and the components. The values are stored in field
// definitions and must never change.
#pragma once

#include <cstdint>

namespace kormel {

constexpr uint8_t dtNone = 0;
constexpr uint8_t dtString = 1;
constexpr uint8_t dtDate = 2;
constexpr uint8_t dtBlob = 3;
constexpr uint8_t dtBoolean = 4;
constexpr uint8_t dtSmallInt = 5;
constexpr uint8_t dtInteger = 6;
constexpr uint8_t dtFloat = 7;
constexpr uint8_t dtBCD = 8;
constexpr uint8_t dtBytes = 9;
constexpr uint8_t dtTime = 10;
constexpr uint8_t dtTimestamp = 11;
constexpr uint8_t dtWord = 12;
constexpr uint8_t dtVarBytes = 15;
constexpr uint8_t dtLargeInt = 18;

constexpr uint8_t stNoSubType = 0;
constexpr uint8_t stCurrency = 21;
constexpr uint8_t stMemo = 22;
constexpr uint8_t stGraphic = 26;
constexpr uint8_t stAutoInc = 29;
constexpr uint8_t stFixedChar = 31;
constexpr uint8_t stWideChar = 32;
constexpr uint8_t stGUID = 50;
// Marks the record-hash pseudo field.
constexpr uint8_t stRecordHash = 100;

}  // namespace kormel
