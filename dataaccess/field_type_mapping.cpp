/*
 * Translates field types between the dataset framework and the engine. One direction reads a table
 * built at compile time; the other switches on the engine's type code and, for some types, on the
 * subtype. EngineFieldToFieldDef combines that second direction with EngineFieldSize to turn a
 * whole engine definition into framework values. No state is kept, so results depend on the
 * arguments alone.
 */
#include "dataaccess/field_type_mapping.h"

#include <array>

#include "engine/lib/data_types.h"

namespace kormel {

using namespace classlib;

namespace {

// Indexed by field type up to ftGuid; every later type maps to 0 / 0.
constexpr std::array<TEngineDataType, ftGuid + 1> kEngineTypes = [] {
  // Zero-initialised, so a type without a row below, such as ftVariant, yields 0 / 0.
  std::array<TEngineDataType, ftGuid + 1> t{};
  t[ftString] = {dtString, stNoSubType};
  t[ftFixedChar] = {dtString, stFixedChar};
  t[ftWideString] = {dtString, stWideChar};
  t[ftGuid] = {dtString, stGUID};
  t[ftDate] = {dtDate, stNoSubType};
  for (TFieldType f : {ftBlob, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob})
    t[f] = {dtBlob, stNoSubType};
  t[ftMemo] = {dtBlob, stMemo};
  t[ftFmtMemo] = {dtBlob, stMemo};
  t[ftGraphic] = {dtBlob, stGraphic};
  t[ftBoolean] = {dtBoolean, stNoSubType};
  t[ftSmallint] = {dtSmallInt, stNoSubType};
  t[ftInteger] = {dtInteger, stNoSubType};
  // Only the subtype tells this from ftInteger: 6 / 29 reads back as ftAutoInc, 6 / 0 as
  // ftInteger.
  t[ftAutoInc] = {dtInteger, stAutoInc};
  t[ftFloat] = {dtFloat, stNoSubType};
  t[ftCurrency] = {dtFloat, stCurrency};
  t[ftBCD] = {dtBCD, stNoSubType};
  t[ftBytes] = {dtBytes, stNoSubType};
  t[ftTime] = {dtTime, stNoSubType};
  t[ftDateTime] = {dtTimestamp, stNoSubType};
  t[ftWord] = {dtWord, stNoSubType};
  t[ftVarBytes] = {dtVarBytes, stNoSubType};
  t[ftCursor] = {17, stNoSubType};
  t[ftLargeint] = {dtLargeInt, stNoSubType};
  t[ftADT] = {20, stNoSubType};
  t[ftArray] = {21, stNoSubType};
  t[ftReference] = {22, stNoSubType};
  t[ftDataSet] = {23, stNoSubType};
  return t;
}();

// Shared by String, Bytes and VarBytes, which differ only in the fallback: 9 / 31 gives
// ftFixedChar, while 9 / 0 gives ftBytes.
TFieldType StringSubType(uint8_t subType, TFieldType otherwise) {
  switch (subType) {
    case stFixedChar: return ftFixedChar;
    case stWideChar: return ftWideString;
    case stGUID: return ftGuid;
    default: return otherwise;
  }
}

}  // namespace

TEngineDataType FieldTypeToEngineType(TFieldType fieldType) {
  // The bound keeps the index inside the table, as ftTimeStamp and ftFMTBcd lie past its end.
  return fieldType <= ftGuid ? kEngineTypes[fieldType] : TEngineDataType{};
}

TFieldType EngineTypeToFieldType(uint8_t dataType, uint8_t subType) {
  switch (dataType) {
    case dtString: return StringSubType(subType, ftString);
    case dtDate: return ftDate;
    case dtBlob:
      // The table writes only 22 for memos, so a field read with 24 or 33 and mapped back becomes
      // 22.
      if (subType == 22 || subType == 24 || subType == 33) return ftMemo;
      return subType == stGraphic ? ftGraphic : ftBlob;
    case dtBoolean: return ftBoolean;
    case dtSmallInt: return ftSmallint;
    case dtInteger: return subType == stAutoInc ? ftAutoInc : ftInteger;
    case dtFloat: return subType == stCurrency ? ftCurrency : ftFloat;
    case dtBCD: return ftBCD;
    case dtBytes: return StringSubType(subType, ftBytes);
    case dtTime: return ftTime;
    case dtTimestamp: return ftDateTime;
    case dtWord: return ftWord;
    // Accepted when reading only: 13 becomes ftInteger, which maps back to 6.
    case 13: return ftInteger;
    case dtVarBytes: return StringSubType(subType, ftVarBytes);
    case dtLargeInt:
    case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;  // 0, 14, 16, 17, 24 and above
  }
}

int EngineFieldSize(const TFieldDefinition& definition) {
  // The subtype plays no part, so Bytes of subtype 31 and length 4 is an ftFixedChar of size 4.
  switch (definition.DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes: return definition.Length;
    case dtBCD: return definition.Decimals;
    default: return 0;
  }
}

TFieldDefValues EngineFieldToFieldDef(const TFieldDefinition& FieldDefinition) {
  const TFieldDefinition& d = FieldDefinition;
  TFieldDefValues v;
  v.FieldNo = d.FieldNum;
  v.Name = d.FieldName;
  v.DataType = EngineTypeToFieldType(d.DataType, d.SubType);
  v.Size = EngineFieldSize(d);
  v.Required = d.Required;
  v.DefaultValue = d.Default;
  v.MinValue = d.Minimum;
  v.MaxValue = d.Maximum;
  v.Description = d.Description;
  v.CharCase = d.CharCase;
  v.Compression = d.Compression;
  return v;
}

}  // namespace kormel
