/*
 * Converts one index definition between its in-memory struct and its fixed 768-byte stored image,
 * and builds the two predefined definitions. Encoding and decoding share one table of byte
 * offsets, so a change to either side must be matched in the other. Neither direction validates
 * values; callers check key sizes and field counts themselves.
 */
#include "engine/core/index_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_format.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

// Each offset is the previous one plus that field's width: the name takes 1 + 60 bytes, so KeySize
// sits at 61. Moving one breaks stored files.
constexpr size_t dIndexName = 0;
constexpr size_t dKeySize = 61;
constexpr size_t dKeyForeign = 63;
constexpr size_t dKeyForeignRule = 64;
constexpr size_t dKeyForeignTable = 65;
constexpr size_t dKeyDescending = 126;
constexpr size_t dKeyCaseInsensitive = 127;
constexpr size_t dKeyUnique = 128;
constexpr size_t dKeyCompressionType = 129;
constexpr size_t dKeyFieldCount = 130;
constexpr size_t dKeyDescendingFields = 131;
constexpr size_t dKeyFields = 259;
constexpr size_t dNoKeyStatistics = 515;
constexpr size_t dIndexChanged = 516;
constexpr size_t dRemoveIndex = 517;

// Writes only the length byte and the text, leaving the rest of the field as the caller prepared
// it.
void PutShortString(uint8_t* p, const std::string& text, size_t width) {
  const size_t n = std::min(text.size(), width);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
}

// The bound keeps the read inside the image: at offset 65 it is 768 - 65 - 1 = 702.
std::string GetShortString(const uint8_t* image, size_t offset) {
  const size_t n = std::min<size_t>(image[offset], kIndexDefinitionSize - offset - 1);
  return std::string(reinterpret_cast<const char*>(image + offset + 1), n);
}

}  // namespace

void EncodeIndexDefinition(const TIndexDefinition& d, uint8_t* image) {
  // Callers may pass uninitialised memory; this zeroes the text tails and the reserved bytes.
  std::memset(image, 0, kIndexDefinitionSize);
  PutShortString(image + dIndexName, d.IndexName, kMaxIndexNameLength);
  PutLE16(image + dKeySize, d.KeySize);
  image[dKeyForeign] = d.KeyForeign;
  image[dKeyForeignRule] = d.KeyForeignRule;
  PutShortString(image + dKeyForeignTable, d.KeyForeignTable, kMaxIndexNameLength);
  image[dKeyDescending] = d.KeyDescending;
  image[dKeyCaseInsensitive] = d.KeyCaseInsensitive;
  image[dKeyUnique] = d.KeyUnique;
  image[dKeyCompressionType] = d.KeyCompressionType;
  image[dKeyFieldCount] = d.KeyFieldCount;
  std::memcpy(image + dKeyDescendingFields, d.KeyDescendingFields.data(), kMaxKeyFields);
  // The last entry, i = 127, fills bytes 513 and 514, right before NoKeyStatistics.
  for (size_t i = 0; i < kMaxKeyFields; ++i) PutLE16(image + dKeyFields + 2 * i, d.KeyFields[i]);
  image[dNoKeyStatistics] = d.NoKeyStatistics;
  image[dIndexChanged] = d.IndexChanged;
  image[dRemoveIndex] = d.RemoveIndex;
}

TIndexDefinition DecodeIndexDefinition(const uint8_t* image) {
  TIndexDefinition d;
  d.IndexName = GetShortString(image, dIndexName);
  d.KeySize = GetLE16(image + dKeySize);
  d.KeyForeign = image[dKeyForeign];
  d.KeyForeignRule = image[dKeyForeignRule];
  d.KeyForeignTable = GetShortString(image, dKeyForeignTable);
  // Any nonzero byte reads as true, so encoding again stores 1.
  d.KeyDescending = image[dKeyDescending] != 0;
  d.KeyCaseInsensitive = image[dKeyCaseInsensitive] != 0;
  d.KeyUnique = image[dKeyUnique] != 0;
  d.KeyCompressionType = image[dKeyCompressionType];
  // Taken unchecked: a damaged byte can exceed kMaxKeyFields, so bound it before indexing
  // KeyFields.
  d.KeyFieldCount = image[dKeyFieldCount];
  std::memcpy(d.KeyDescendingFields.data(), image + dKeyDescendingFields, kMaxKeyFields);
  for (size_t i = 0; i < kMaxKeyFields; ++i) d.KeyFields[i] = GetLE16(image + dKeyFields + 2 * i);
  d.NoKeyStatistics = image[dNoKeyStatistics] != 0;
  d.IndexChanged = image[dIndexChanged] != 0;
  d.RemoveIndex = image[dRemoveIndex] != 0;
  return d;
}

TIndexDefinition MakeAutoPrimaryIndexDefinition() {
  TIndexDefinition d;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  // TIndexFile::AutoPrimaryIndex recognises this definition by its first key field alone.
  d.KeyFields[0] = kRecordIDFieldNum;
  d.KeySize = 5;
  return d;
}

TIndexDefinition MakeTextIndexDefinition() {
  TIndexDefinition d;
  d.IndexName = kTextIndexName;
  d.KeySize = kTextIndexKeySize;
  d.KeyCompressionType = kcBoth;
  d.NoKeyStatistics = true;
  return d;
}

// Takes an unsigned char because a signed one would turn codes from 128 up negative and refuse
// them.
bool IsValidIndexNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

}  // namespace kormel
