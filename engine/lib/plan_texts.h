// Texts of the SQL processor's plans and the SQL type text of a field.
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

// Held in one byte each, in declaration order from 0.
enum TOptimizeLevel : uint8_t { olNone, olPartial, olFull };
enum TJoinType : uint8_t { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };
enum TMergeType : uint8_t {
  mtNone,
  mtUnion,
  mtUnionAll,
  mtIntersect,
  mtIntersectAll,
  mtExcept,
  mtExceptAll
};

std::string OptimizeLevelText(TOptimizeLevel level);
// Right and full outer joins have no text of their own.
std::string JoinTypeText(TJoinType type);
std::string MergeTypeText(TMergeType type);

// The SQL type of a field from its data type, subtype, size and scale:
// "VARCHAR(20)" for a String of size 21 (the size counts the terminator),
// "BYTES(16)" for Bytes of size 16, "DECIMAL(0,2)" for BCD of scale 2 (the
// precision is always written as 0). An unknown type gives "". WIDECHAR, too,
// is written as size - 1: its callers pass the length + 1, not a stored size.
std::string FieldTypeSQLText(uint8_t type, uint8_t subtype, uint16_t size, uint16_t scale);

}  // namespace kormel
