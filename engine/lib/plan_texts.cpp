/*
 * Maps plan enumerators and field type codes to fixed SQL words through switches, without keeping
 * any state. A value with no word of its own gives an empty string, not an error, so callers can
 * pass on any byte. For fields the type picks the case; the subtype then refines strings, blobs,
 * integers and floats and is ignored for the rest.
 */
#include "engine/lib/plan_texts.h"

#include "engine/lib/data_types.h"

namespace kormel {

std::string OptimizeLevelText(TOptimizeLevel level) {
  switch (level) {
    case olNone:
      return "UN-OPTIMIZED";
    case olPartial:
      return "PARTIALLY-OPTIMIZED";
    case olFull:
      return "OPTIMIZED";
  }
  // Reached only by a value outside the enumerators, which a cast from a byte can produce.
  return "";
}

std::string JoinTypeText(TJoinType type) {
  switch (type) {
    case jtNone:
      return "CARTESIAN JOIN";
    case jtInner:
      return "INNER JOIN";
    case jtLeftOuter:
      return "LEFT OUTER JOIN";
    default:
      return "";
  }
}

std::string MergeTypeText(TMergeType type) {
  switch (type) {
    case mtUnion:
      return "UNION";
    case mtUnionAll:
      return "UNION ALL";
    case mtIntersect:
      return "INTERSECT";
    case mtIntersectAll:
      return "INTERSECT ALL";
    case mtExcept:
      return "EXCEPT";
    case mtExceptAll:
      return "EXCEPT ALL";
    // Covers mtNone, which stands for no set operation.
    default:
      return "";
  }
}

std::string FieldTypeSQLText(uint8_t type, uint8_t subtype, uint16_t size, uint16_t scale) {
  // Only the string types use this: size 21 gives "20".
  const std::string length = std::to_string(static_cast<int>(size) - 1);
  switch (type) {
    case dtString:
      // A GUID has a fixed form, so its size is not written. Subtypes not tested here fall through
      // to VARCHAR.
      if (subtype == stGUID) return "GUID";
      if (subtype == stFixedChar) return "CHAR(" + length + ")";
      if (subtype == stWideChar) return "WIDECHAR(" + length + ")";
      return "VARCHAR(" + length + ")";
    case dtDate:
      return "DATE";
    case dtBoolean:
      return "BOOLEAN";
    case dtSmallInt:
      return "SMALLINT";
    case dtTime:
      return "TIME";
    case dtTimestamp:
      return "TIMESTAMP";
    case dtWord:
      return "WORD";
    case dtLargeInt:
      return "LARGEINT";
    case dtBlob:
      if (subtype == stMemo) return "MEMO";
      if (subtype == stGraphic) return "GRAPHIC";
      return "BLOB";
    case dtInteger:
      return subtype == stAutoInc ? "AUTOINC" : "INTEGER";
    case dtFloat:
      return subtype == stCurrency ? "MONEY" : "FLOAT";
    case dtBCD:
      return "DECIMAL(0," + std::to_string(scale) + ")";
    case dtBytes:
      // Byte fields have no terminator to take off, so size 16 is written as 16.
      return "BYTES(" + std::to_string(size) + ")";
    case dtVarBytes:
      return "VARBYTES(" + std::to_string(size) + ")";
    default:
      return "";
  }
}

}  // namespace kormel
