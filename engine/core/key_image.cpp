/*
 * Turns field values of a record into the byte strings an index sorts by, and compares such
 * strings. BuildKeyLayout resolves a definition into parts with fixed offsets; BuildRecordKey
 * walks these parts to fill a key through EncodeFieldKey, and CompareKeyImages walks them again to
 * apply descending order, so both need a layout for which BuildKeyLayout answered true.
 * SameKeyInputs works from the definition itself and compares record bytes without building a key.
 * Full-text keys have a fixed form of their own and share the case mapping and the integer and
 * word encoders.
 */
#include "engine/core/key_image.h"

#include <algorithm>

#include "engine/core/field_sizes.h"
#include "engine/lib/bcd.h"
#include "engine/lib/byte_equality.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// Upper-cases the text at Dest (Size bytes, a zero byte ends it when there is
// one) without reading or writing past Size.
void UpperCaseKeyText(uint8_t* Dest, size_t Size, uint32_t LocaleID) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(Dest, 0, Size));
  const size_t length = end != nullptr ? static_cast<size_t>(end - Dest) : Size;
  if (LocaleID == 0) {
    for (size_t i = 0; i < length; ++i) Dest[i] = AnsiUpperChar(Dest[i]);
    return;
  }
  // This call gets a pointer without a length, so it is made only when a zero byte within Size
  // ends the text. Text that fills Size goes through a std::string instead.
  if (end != nullptr) {
    UpperCaseLocale(LocaleID, reinterpret_cast<char*>(Dest));
    return;
  }
  std::string text(reinterpret_cast<const char*>(Dest), length);
  UpperCaseLocale(LocaleID, text);
  // The mapped text may differ in length; the smaller of the two lengths keeps the copy inside
  // both buffers.
  std::memcpy(Dest, text.data(), std::min(text.size(), length));
}

// The bytes the encoder reads of a value of the type.
uint32_t ValueWidth(uint8_t dataType) {
  // A width of 0 marks types that EncodeFieldKey copies by DataSize, so the width check in
  // BuildKeyLayout passes them. An Integer field with a DataSize of 2 is refused there, because
  // GetLE32 would read 4 bytes.
  switch (dataType) {
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBoolean:
    case dtWord:
    case dtSmallInt:
      return 2;
    case dtFloat:
    case dtTimestamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return kBCDRecordSize;
    default:
      return 0;
  }
}

}  // namespace

uint32_t KeyFieldPartSize(const TFieldDefinition& Field) { return GetFieldKeySize(Field) + 1u; }

void EncodeFieldKey(const TFieldDefinition& FieldDefinition, const uint8_t* Value, uint8_t* Dest,
                    uint32_t LocaleID, bool CaseInsensitive) {
  const size_t size = FieldDefinition.DataSize;
  switch (FieldDefinition.DataType) {
    case dtString: {
      const uint8_t* end = static_cast<const uint8_t*>(std::memchr(Value, 0, size));
      // Bytes a record holds behind the terminator must not reach the key, or equal strings would
      // get different images. With a DataSize of 7 and the text "ab", 3 bytes are copied and 4 are
      // cleared.
      const size_t copied = end != nullptr ? static_cast<size_t>(end - Value) + 1 : size;
      std::memcpy(Dest, Value, copied);
      std::memset(Dest + copied, 0, size - copied);
      if (CaseInsensitive) UpperCaseKeyText(Dest, size, LocaleID);
      return;
    }
    case dtDate:
    case dtInteger:
    case dtTime:
      EncodeIntegerKey(Dest, GetLE32(Value));
      return;
    case dtBoolean:
    case dtWord:
      EncodeWordKey(Dest, GetLE16(Value));
      return;
    case dtSmallInt:
      EncodeSmallIntKey(Dest, static_cast<int16_t>(GetLE16(Value)));
      return;
    case dtFloat:
    case dtTimestamp:
      EncodeFloatKey(Dest, GetLEDouble(Value));
      return;
    case dtBCD:
      EncodeCurrencyKey(Dest, BCDToCurrency(Value));
      return;
    case dtLargeInt:
      EncodeLargeIntKey(Dest, GetLE64(Value));
      return;
    default:
      std::memcpy(Dest, Value, size);
      return;
  }
}

bool BuildKeyLayout(const TIndexDefinition& Definition, const std::vector<TFieldDefinition>& Fields,
                    uint32_t RecordLength, uint32_t LocaleID, TKeyLayout& Layout) {
  // Layout is reset first and KeySize is set last, so after a false answer Parts may be partly
  // filled while KeySize is still 0.
  Layout = TKeyLayout{};
  Layout.Unique = Definition.KeyUnique;
  Layout.CaseInsensitive = Definition.KeyCaseInsensitive;
  Layout.LocaleID = LocaleID;
  // The parts keep pointers to these two definitions, so they need static storage to outlive the
  // layouts.
  static const TFieldDefinition record_id = MakeRecordIDFieldDefinition();
  static const TFieldDefinition record_hash = MakeRecordHashFieldDefinition();
  const size_t count = std::min<size_t>(Definition.KeyFieldCount, kMaxKeyFields);
  uint32_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = Definition.KeyFields[i];
    TKeyPart part;
    part.Descending = Definition.KeyDescendingFields[i] != 0;
    if (number == kRecordIDFieldNum || number == kRecordHashFieldNum) {
      part.Field = number == kRecordIDFieldNum ? &record_id : &record_hash;
      part.AlwaysPresent = true;
      // A pseudo field has no not-null byte in front of it: its value starts at Offset itself, and
      // AlwaysPresent keeps BuildRecordKey from reading FlagOffset.
      part.ValueOffset = part.Field->Offset;
    } else {
      auto it = std::find_if(Fields.begin(), Fields.end(),
                             [&](const TFieldDefinition& f) { return f.FieldNum == number; });
      if (number == 0 || it == Fields.end() || it->DataType == dtBlob ||
          it->DataSize < ValueWidth(it->DataType) || !FieldFitsRecord(*it, RecordLength))
        return false;
      part.Field = &*it;
      part.FlagOffset = it->Offset;
      part.ValueOffset = it->Offset + 1u;
    }
    part.PartSize = KeyFieldPartSize(*part.Field);
    size += part.PartSize;
    Layout.Parts.push_back(part);
  }
  // A non-unique index on one Integer gives 1 + 4 for the part and 4 for the record ID, 9 in all.
  // The sum stays 32-bit until it has passed the check, so narrowing it to KeySize loses nothing.
  if (!Definition.KeyUnique) size += 4;
  if (Layout.Parts.empty() || size != Definition.KeySize || size > kMaxKeySize) return false;
  Layout.KeySize = static_cast<uint16_t>(size);
  return true;
}

const TFieldDefinition* KeyPartField(const std::vector<TFieldDefinition>& Fields,
                                     uint16_t Number) {
  // Number is tested against 1 first because Number - 1 serves as the index.
  if (Number >= 1 && Number <= Fields.size() && Fields[Number - 1u].FieldNum == Number)
    return &Fields[Number - 1u];
  auto it = std::find_if(Fields.begin(), Fields.end(),
                         [&](const TFieldDefinition& f) { return f.FieldNum == Number; });
  return Number == 0 || it == Fields.end() ? nullptr : &*it;
}

bool SameKeyInputs(const TIndexDefinition& Definition, const std::vector<TFieldDefinition>& Fields,
                   uint32_t RecordLength, const uint8_t* A, const uint8_t* B) {
  // The range test comes before the comparison, so a field beyond RecordLength answers false
  // without a byte of it being read.
  const auto same = [&](size_t offset, size_t size) {
    return offset + size <= RecordLength && SameShortBytes(A + offset, B + offset, size);
  };
  const size_t count = std::min<size_t>(Definition.KeyFieldCount, kMaxKeyFields);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t number = Definition.KeyFields[i];
    if (number == kRecordIDFieldNum || number == kRecordHashFieldNum) {
      const bool id = number == kRecordIDFieldNum;
      if (!same(id ? kRecordIDOffset : kRecordHashOffset, id ? 4 : 16)) return false;
      continue;
    }
    const TFieldDefinition* field = KeyPartField(Fields, number);
    if (field == nullptr) return false;
    // The not-null byte and the value after it.
    if (!same(field->Offset, size_t{field->DataSize} + 1)) return false;
  }
  return Definition.KeyUnique || same(kRecordIDOffset, 4);
}

void BuildRecordKey(const TKeyLayout& Layout, const uint8_t* Record, uint8_t* Key) {
  // Clearing the whole key gives a fixed value to any byte an encoder leaves unwritten, so equal
  // inputs give equal keys.
  std::memset(Key, 0, Layout.KeySize);
  uint8_t* p = Key;
  for (const TKeyPart& part : Layout.Parts) {
    *p = part.AlwaysPresent || Record[part.FlagOffset] != 0 ? 1 : 0;
    EncodeFieldKey(*part.Field, Record + part.ValueOffset, p + 1, Layout.LocaleID,
                   Layout.CaseInsensitive);
    p += part.PartSize;
  }
  // The parts add up to KeySize - 4 here, as BuildKeyLayout checked, so the record ID fills
  // exactly the last four bytes.
  if (!Layout.Unique) EncodeIntegerKey(p, GetRecordID(Record));
}

int CompareKeyImages(const TKeyLayout& Layout, const uint8_t* A, const uint8_t* B) {
  uint32_t offset = 0;
  for (const TKeyPart& part : Layout.Parts) {
    const int c = std::memcmp(A + offset, B + offset, part.PartSize);
    // A negative c in a descending part makes both sides true and answers 1. The not-null byte is
    // inside the part, so NULL, lowest when ascending, comes last when descending.
    if (c != 0) return (c < 0) != part.Descending ? -1 : 1;
    offset += part.PartSize;
  }
  // Four record ID bytes remain for a non-unique key and none for a unique one, where memcmp over
  // 0 bytes answers 0.
  const int c = std::memcmp(A + offset, B + offset, Layout.KeySize - offset);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void BuildTextIndexKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID,
                       uint32_t LocaleID, uint8_t* Key) {
  std::memset(Key, 0, kTextIndexKeySize);
  Key[0] = 1;
  EncodeWordKey(Key + 1, FieldNum);
  // The word starts at byte 3 and takes at most 61 bytes, so it ends before the record ID at byte
  // 64.
  const size_t length = std::min(Word.size(), kMaxTextIndexWordLength);
  std::memcpy(Key + 3, Word.data(), length);
  // Byte 64 is zero here, so the word is always terminated for the mapping.
  UpperCaseKeyText(Key + 3, kMaxTextIndexWordLength, LocaleID);
  EncodeIntegerKey(Key + 64, RecordID);
}

}  // namespace kormel
