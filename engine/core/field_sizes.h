// The rules that tie a field's declared type to its stored size, the check of
// default, minimum and maximum texts, and the comparison rules of the engine's
// sorted lists that hold plain numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/data_format.h"

namespace kormel {

// Bytes of the value in a record (without the flag byte), from DataType,
// SubType and Length: String Length + 1 (WIDECHAR 2 * Length + 1); Date,
// Integer, Time 4; BLOB, Float, Timestamp, LargeInt 8; Boolean, SmallInt,
// Word 2; BCD 34; Bytes, VarBytes and any other code Length.
uint16_t CalcFieldDataSize(uint8_t dataType, uint8_t subType, uint16_t length);
void SetFieldDataSize(TFieldDefinition& definition);
void SetFieldDataDecimals(TFieldDefinition& definition);
// Bytes the value takes in an index key: 8 for BCD (a scaled 64-bit integer),
// otherwise DataSize.
uint16_t GetFieldKeySize(const TFieldDefinition& definition);
// The largest value size a type can have; 0 for codes without one.
uint16_t GetMaxValueSize(uint8_t dataType, uint8_t subType);

// Whether a default, minimum or maximum text suits the type. The empty text
// suits every type; a text that does not convert answers false, never raises.
bool IsValidValueText(std::string_view text, uint8_t dataType);

// Signed comparisons of the engine's number lists: -1, 0 or 1.
constexpr int CompareRecordIDs(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
constexpr int CompareBlockOffsets(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
constexpr int CompareLockOffsets(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
constexpr int CompareBufferNumbers(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace kormel
