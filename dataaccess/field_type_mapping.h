// Field types of the dataset framework and the engine's data types.
//
// Two fixed mappings: field type -> (engine data type, subtype) when the
// components hand definitions and values to the engine (table creation and
// alteration, query parameters, custom-function declarations), and (engine
// data type, subtype) -> field type with a size when they read the engine's
// field definitions. Neither is the other's inverse: several field types
// share one engine type (ftBlob, ftParadoxOle, ...), and some codes the first
// mapping hands out (17 for ftCursor, 20 to 23 for ftADT .. ftDataSet) are
// no engine type and come back as ftUnknown or by their own row.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/dataset/field_defs.h"
#include "engine/core/data_format.h"

namespace kormel {

struct TEngineDataType {
  uint8_t DataType = 0;  // 0: no engine type; callers treat it as "no type"
  uint8_t SubType = 0;
};

// The first mapping. ftUnknown and every type after ftGuid give 0 / 0.
TEngineDataType FieldTypeToEngineType(classlib::TFieldType fieldType);

// The second mapping. BLOB subtypes 22, 24 and 33 give ftMemo, 26
// ftGraphic, any other ftBlob; Bytes and VarBytes of subtypes 31, 32 and 50
// map as String does.
classlib::TFieldType EngineTypeToFieldType(uint8_t dataType, uint8_t subType);

// The size the framework gets with the second mapping: Length for String,
// Bytes and VarBytes, Decimals for BCD, 0 for every other type.
int EngineFieldSize(const TFieldDefinition& definition);

// The values of a framework field definition taken from an engine field
// definition, in the order the field-definition collection takes them.
struct TFieldDefValues {
  uint16_t FieldNo = 0;
  std::string Name;
  classlib::TFieldType DataType = classlib::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  uint8_t CharCase = 0;
  uint8_t Compression = 0;
};

TFieldDefValues EngineFieldToFieldDef(const TFieldDefinition& FieldDefinition);

}  // namespace kormel
