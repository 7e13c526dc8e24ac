// Key images: the fixed-length byte strings by which an index orders its
// entries. Comparing two images byte by byte (unsigned) gives the order of
// the values, field after field; a descending field or a locale collation of
// strings is applied by the comparison, never by the image.
//
// Image of an ordinary index, KeySize bytes, zero-filled first:
//   per key field  1 not-null byte (1 value, 0 NULL; RecordID and RecordHash
//                  always 1), then the value's sortable image,
//                  GetFieldKeySize bytes (a NULL field still gets the image
//                  of its data bytes, which are zero in a stored record)
//   non-unique     the record's RecordID as an integer image
// KeySize = sum of (GetFieldKeySize + 1) over the key fields, + 4 when the
// index is not unique.
//
// Sortable images (multi-byte images big-endian):
//   String                  the text up to and including its first zero byte,
//                           the rest zero; upper-cased under the table's
//                           locale in a case-insensitive index
//   Date, Integer, Time     32-bit, sign bit inverted
//   Boolean, Word           16-bit as is
//   SmallInt                16-bit, sign bit inverted
//   Float, Timestamp        >= 0 (and -0): top bit set; < 0: all bytes inverted
//   BCD                     value x 10,000 as 64-bit, sign bit inverted
//   LargeInt                64-bit, sign bit inverted
//   anything else           the data bytes as they stand (Bytes, VarBytes,
//                           RecordHash)
//
// Full-text index key, 68 bytes: 1; the field number as a Word image; the
// word (at most 61 characters) upper-cased and zero-padded; the RecordID as
// an integer image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"

namespace kormel {

// The counters of the leaf compression stop here so that a count always fits
// its byte (254, not 255).
constexpr size_t kMaxCompressionCount = 254;
// Characters of a word in a full-text key.
constexpr size_t kMaxTextIndexWordLength = 61;

inline void EncodeIntegerKey(uint8_t* Dest, int32_t Value) {
  const uint32_t v = static_cast<uint32_t>(Value) ^ 0x80000000u;
  Dest[0] = static_cast<uint8_t>(v >> 24);
  Dest[1] = static_cast<uint8_t>(v >> 16);
  Dest[2] = static_cast<uint8_t>(v >> 8);
  Dest[3] = static_cast<uint8_t>(v);
}

inline void EncodeSmallIntKey(uint8_t* Dest, int16_t Value) {
  const uint16_t v = static_cast<uint16_t>(static_cast<uint16_t>(Value) ^ 0x8000u);
  Dest[0] = static_cast<uint8_t>(v >> 8);
  Dest[1] = static_cast<uint8_t>(v);
}

inline void EncodeWordKey(uint8_t* Dest, uint16_t Value) {
  Dest[0] = static_cast<uint8_t>(Value >> 8);
  Dest[1] = static_cast<uint8_t>(Value);
}

inline void EncodeBigEndian64(uint8_t* Dest, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    Dest[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

inline void EncodeLargeIntKey(uint8_t* Dest, int64_t Value) {
  EncodeBigEndian64(Dest, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull);
}

// A currency value: the decimal value x 10,000.
inline void EncodeCurrencyKey(uint8_t* Dest, int64_t Value) { EncodeLargeIntKey(Dest, Value); }

inline void EncodeFloatKey(uint8_t* Dest, double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  // -0 counts as >= 0, so +0 and -0 share one image.
  if (Value >= 0.0 || bits == 0x8000000000000000ull)
    bits = (bits & 0x7FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  else
    bits = ~bits;
  EncodeBigEndian64(Dest, bits);
}

// The sortable image of one value (the field's DataSize data bytes as they
// stand in a record) at Dest, GetFieldKeySize bytes. A damaged BCD value
// raises the conversion error of the BCD conversion.
void EncodeFieldKey(const TFieldDefinition& FieldDefinition, const uint8_t* Value, uint8_t* Dest,
                    uint32_t LocaleID, bool CaseInsensitive);

// Equal leading bytes of A and B, over at most N bytes and never above 254.
inline size_t CommonPrefixLength(const uint8_t* A, const uint8_t* B, size_t N) {
  if (N > kMaxCompressionCount) N = kMaxCompressionCount;
  size_t i = 0;
  while (i < N && A[i] == B[i]) ++i;
  return i;
}

// Zero bytes going backwards from Last (included), at most N, never above 254.
inline size_t TrailingZeroCount(const uint8_t* Last, size_t N) {
  if (N > kMaxCompressionCount) N = kMaxCompressionCount;
  size_t i = 0;
  while (i < N && *(Last - i) == 0) ++i;
  return i;
}

inline void ZeroFillBytes(uint8_t* Dest, size_t N) { std::memset(Dest, 0, N); }

// Turns an open BLOB's handle into the negative value a record buffer holds
// while the BLOB is open, and back (wrapping, never overflowing).
inline int32_t NegateBlobHandle(int32_t Value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(Value));
}

// Bytes one key field takes in a key: the not-null byte and its image
// (GetFieldKeySize + 1).
uint32_t KeyFieldPartSize(const TFieldDefinition& Field);

// One key field as the key builder reads it from a record image.
struct TKeyPart {
  const TFieldDefinition* Field = nullptr;  // owned by the data file
  uint32_t FlagOffset = 0;                  // the not-null byte in the record
  uint32_t ValueOffset = 0;
  uint32_t PartSize = 0;                    // KeyFieldPartSize
  bool AlwaysPresent = false;               // RecordID and RecordHash
  bool Descending = false;
};

// An index's key fields resolved once against the table's fields, so that
// building a key does no lookups.
struct TKeyLayout {
  std::vector<TKeyPart> Parts;
  uint16_t KeySize = 0;
  bool Unique = true;
  bool CaseInsensitive = false;
  uint32_t LocaleID = 0;
};

// Resolves Definition's key fields among Fields (by FieldNum; RecordID and
// RecordHash by their pseudo numbers). False when a key field names no
// field, is a BLOB field, is narrower than its type's value or lies outside
// a record of RecordLength bytes, or
// when the key size these fields give differs from the definition's or
// passes kMaxKeySize. Fields must outlive the layout.
bool BuildKeyLayout(const TIndexDefinition& Definition, const std::vector<TFieldDefinition>& Fields,
                    uint32_t RecordLength, uint32_t LocaleID, TKeyLayout& Layout);

// The field of Fields a key part numbered Number (a real field's number)
// is built from, as SameKeyInputs finds it: the field at its number's place
// when it carries that number (fields mostly stand there), else the first
// of that number; nullptr for none (and for 0).
const TFieldDefinition* KeyPartField(const std::vector<TFieldDefinition>& Fields,
                                     uint16_t Number);

// Whether every byte of two record images (RecordLength bytes each) that
// Definition's key is built from is the same: the key fields with their
// not-null bytes, and the record ID that a non-unique key carries. True
// means the two keys are equal; False only that they may differ (also
// when a key field can't be resolved).
bool SameKeyInputs(const TIndexDefinition& Definition, const std::vector<TFieldDefinition>& Fields,
                   uint32_t RecordLength, const uint8_t* A, const uint8_t* B);

// Builds the key of a record image (at least the record length the layout
// was built for) into Key (Layout.KeySize bytes).
void BuildRecordKey(const TKeyLayout& Layout, const uint8_t* Record, uint8_t* Key);

// Orders two keys of the layout byte by byte, part by part, a descending
// part reversed, the record-ID suffix ascending: -1, 0 or 1. This is the whole
// comparison under locale 0; under another locale String parts collate
// instead (the B-tree's search does that).
int CompareKeyImages(const TKeyLayout& Layout, const uint8_t* A, const uint8_t* B);

// The 68-byte full-text key of one word of field FieldNum of the record with
// RecordID. Words longer than 61 characters are cut.
void BuildTextIndexKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID,
                       uint32_t LocaleID, uint8_t* Key);

}  // namespace kormel
