// A field definition as the creator of a table gives it, for tests.
#pragma once

#include <cstdint>

#include "engine/core/field_sizes.h"

namespace kormel::testing {

// Number, name, type, length and subtype, with the stored sizes the type
// gives; the offset is the caller's.
inline TFieldDefinition MakeField(uint16_t num, const char* name, uint8_t type, uint16_t length,
                                  uint8_t subType = 0) {
  TFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = name;
  d.DataType = type;
  d.SubType = subType;
  d.Length = length;
  SetFieldDataSize(d);
  return d;
}

}  // namespace kormel::testing
