/*
 * Derives field sizes from type codes and checks value texts by passing them to the literal
 * checks, without keeping any state. The order of calls matters: DataType, SubType and Length must
 * be set before SetFieldDataSize, and GetFieldKeySize reads the DataSize which that call stores.
 */
#include "engine/core/field_sizes.h"

#include "classlib/ascii_text.h"
#include "engine/lib/data_types.h"
#include "engine/lib/literal_checks.h"

namespace kormel {

uint16_t CalcFieldDataSize(uint8_t dataType, uint8_t subType, uint16_t length) {
  switch (dataType) {
    case dtString:
      // A stored Length never exceeds 512 once checked; the arithmetic is
      // done wide so that an unchecked one cannot wrap into a small size.
      {
        // A WIDECHAR length of 32,768 needs 65,537 bytes, which would wrap to 1 in 16 bits; here
        // the result is held at 65,535.
        uint32_t size = subType == stWideChar ? 2u * length + 1u : length + 1u;
        return size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
      }
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBlob:
    case dtFloat:
    case dtTimestamp:
    case dtLargeInt:
      return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtBCD:
      return 34;
    default:
      return length;
  }
}

void SetFieldDataSize(TFieldDefinition& d) {
  d.DataSize = CalcFieldDataSize(d.DataType, d.SubType, d.Length);
}

void SetFieldDataDecimals(TFieldDefinition& d) { d.DataDecimals = d.Decimals; }

uint16_t GetFieldKeySize(const TFieldDefinition& d) {
  return d.DataType == dtBCD ? 8 : d.DataSize;
}

uint16_t GetMaxValueSize(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case dtString:
      if (subType == stWideChar) return 256;
      if (subType == stGUID) return 39;
      return 513;
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return 513;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtFloat:
    case dtTimestamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return 34;
    default:
      return 0;
  }
}

bool IsValidValueText(std::string_view text, uint8_t dataType) {
  // Comes before the switch so that an empty text passes even for a BLOB, which refuses every
  // other text.
  if (text.empty()) return true;
  switch (dataType) {
    case dtBlob:
      return false;
    case dtBoolean:
      return IsValidBooleanText(text);
    case dtSmallInt:
      return IsValidSmallIntText(text);
    case dtInteger:
      return IsValidIntegerText(text);
    case dtWord:
      return IsValidWordText(text);
    case dtLargeInt:
      return IsValidLargeIntText(text);
    case dtFloat:
      return IsValidFloatText(text);
    case dtBCD:
      return IsValidCurrencyText(text);
    case dtDate:
      return classlib::SameAsciiText(text, "CURRENT_DATE") || IsValidDateText(text);
    case dtTime:
      return classlib::SameAsciiText(text, "CURRENT_TIME") || IsValidTimeText(text);
    case dtTimestamp:
      // A timestamp takes a date or a time alone, as text or keyword. The reverse does not hold:
      // CURRENT_TIMESTAMP is refused for Date and Time fields.
      return classlib::SameAsciiText(text, "CURRENT_TIMESTAMP") ||
             classlib::SameAsciiText(text, "CURRENT_DATE") ||
             classlib::SameAsciiText(text, "CURRENT_TIME") || IsValidDateText(text) ||
             IsValidTimestampText(text) || IsValidTimeText(text);
    default:  // String, Bytes, VarBytes and codes without a rule
      return true;
  }
}

}  // namespace kormel
