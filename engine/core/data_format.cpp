/*
 * Turns data headers and field definitions into fixed-size byte images and back, and works on
 * record images in place: header accessors, stored values and the record hash. Each encoder shares
 * one table of offsets with its decoder, so a changed offset moves both sides together and no
 * longer matches files already written. The value functions use a field's Offset and DataSize as
 * given, so callers check FieldFitsRecord first; the hash code makes that check itself when it
 * masks. The single and the grouped hash go through the same masking helpers, which keeps their
 * digests equal.
 */
#include "engine/core/data_format.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

// Data header offsets.
constexpr size_t hUpdateStamp = 0;
// Bytes 4 to 7, between the stamp and this one, belong to no field here; the encoder leaves them
// zero.
constexpr size_t hVersionNum = 8;
constexpr size_t hFileSignature = 9;
constexpr size_t hNextFreeRecord = 25;
constexpr size_t hNextEndingRecord = 29;
constexpr size_t hLastRecordID = 33;
constexpr size_t hLastAutoIncID = 37;
constexpr size_t hRecordCount = 41;
constexpr size_t hRecordLength = 45;
constexpr size_t hFieldCount = 47;
constexpr size_t hBlobFieldCount = 49;
constexpr size_t hBlobBlockSize = 51;
constexpr size_t hLastBlobSignature = 55;
constexpr size_t hIndexPageSize = 59;
constexpr size_t hLastUpdated = 63;
constexpr size_t hDescription = 71;
constexpr size_t hEncrypted = 172;
constexpr size_t hDigest = 173;
constexpr size_t hLocaleID = 189;
constexpr size_t hUserMajorVersion = 193;
constexpr size_t hUserMinorVersion = 195;
constexpr size_t hIsDirty = 197;

// Field definition offsets.
constexpr size_t fFieldNum = 0;
// The name takes 61 bytes, so it ends at 2 + 61 = 63, where the description starts. A changed
// width means moving the offsets after it.
constexpr size_t fFieldName = 2;
constexpr size_t fDescription = 63;
constexpr size_t fDataType = 164;
constexpr size_t fSubType = 165;
constexpr size_t fLength = 166;
constexpr size_t fDecimals = 168;
constexpr size_t fDataSize = 169;
constexpr size_t fDataDecimals = 171;
constexpr size_t fOffset = 172;
constexpr size_t fRequired = 174;
constexpr size_t fCharCase = 175;
constexpr size_t fMinimum = 176;
constexpr size_t fMaximum = 277;
constexpr size_t fDefault = 378;
constexpr size_t fCompression = 479;
constexpr size_t fExpressionField = 480;
constexpr size_t fHidden = 485;
constexpr size_t fFieldOrigin = 486;
constexpr size_t fOriginFieldNum = 587;
constexpr size_t fFieldPos = 589;
constexpr size_t fFieldDatabaseOrigin = 591;

constexpr size_t kNameWidth = 61;
constexpr size_t kTextWidth = 101;

// A length byte and up to width - 1 characters; the rest zero.
void PutShortString(uint8_t* image, size_t offset, size_t width, std::string_view text) {
  // A 70-character text in a field of width 61 gives n = 60. Widths up to 256 keep n within the
  // one length byte.
  size_t n = std::min(text.size(), width - 1);
  image[offset] = static_cast<uint8_t>(n);
  std::memcpy(image + offset + 1, text.data(), n);
  std::memset(image + offset + 1 + n, 0, width - 1 - n);
}

// The characters after the length byte, never beyond the image's end.
std::string GetShortString(const uint8_t* image, size_t imageSize, size_t offset) {
  // For the text at 591 of a 768-byte image the bound is 176, so a length byte of 255 gives 176
  // characters. The offset must lie inside the image, or the subtraction wraps.
  size_t n = std::min<size_t>(image[offset], imageSize - offset - 1);
  return std::string(reinterpret_cast<const char*>(image + offset + 1), n);
}

}  // namespace

void EncodeDataHeader(const TDataHeader& h, uint8_t* image) {
  // Also clears the bytes no field claims, such as 198 to 511, so the image does not depend on
  // what the buffer held before.
  std::memset(image, 0, kDataHeaderSize);
  PutLE32(image + hUpdateStamp, h.UpdateStamp);
  image[hVersionNum] = h.VersionNum;
  h.FileSignature.ToBytes(image + hFileSignature);
  PutLE32(image + hNextFreeRecord, h.NextFreeRecord);
  PutLE32(image + hNextEndingRecord, h.NextEndingRecord);
  PutLE32(image + hLastRecordID, h.LastRecordID);
  PutLE32(image + hLastAutoIncID, h.LastAutoIncID);
  PutLE32(image + hRecordCount, h.RecordCount);
  PutLE16(image + hRecordLength, h.RecordLength);
  PutLE16(image + hFieldCount, h.FieldCount);
  PutLE16(image + hBlobFieldCount, h.BlobFieldCount);
  PutLE32(image + hBlobBlockSize, h.BlobBlockSize);
  PutLE32(image + hLastBlobSignature, h.LastBlobSignature);
  PutLE32(image + hIndexPageSize, h.IndexPageSize);
  PutLEDouble(image + hLastUpdated, h.LastUpdated);
  PutShortString(image, hDescription, kTextWidth, h.Description);
  // Written as exactly 0 or 1, while the decoder takes any nonzero byte as true: a stored 2 is
  // written back as 1.
  image[hEncrypted] = h.Encrypted ? 1 : 0;
  h.Digest.ToBytes(image + hDigest);
  PutLE32(image + hLocaleID, h.LocaleID);
  PutLE16(image + hUserMajorVersion, h.UserMajorVersion);
  PutLE16(image + hUserMinorVersion, h.UserMinorVersion);
  image[hIsDirty] = h.IsDirty ? 1 : 0;
}

// Values are taken as stored, without range checks: a negative RecordCount passes through, so the
// caller has to judge the values before relying on them.
TDataHeader DecodeDataHeader(const uint8_t* image) {
  TDataHeader h;
  h.UpdateStamp = GetLE32(image + hUpdateStamp);
  h.VersionNum = image[hVersionNum];
  h.FileSignature = TMD5Digest::FromBytes(image + hFileSignature);
  h.NextFreeRecord = GetLE32(image + hNextFreeRecord);
  h.NextEndingRecord = GetLE32(image + hNextEndingRecord);
  h.LastRecordID = GetLE32(image + hLastRecordID);
  h.LastAutoIncID = GetLE32(image + hLastAutoIncID);
  h.RecordCount = GetLE32(image + hRecordCount);
  h.RecordLength = GetLE16(image + hRecordLength);
  h.FieldCount = GetLE16(image + hFieldCount);
  h.BlobFieldCount = GetLE16(image + hBlobFieldCount);
  h.BlobBlockSize = GetLE32(image + hBlobBlockSize);
  h.LastBlobSignature = GetLE32(image + hLastBlobSignature);
  h.IndexPageSize = GetLE32(image + hIndexPageSize);
  h.LastUpdated = GetLEDouble(image + hLastUpdated);
  // The header's description cannot run into another field's meaning, so it
  // is cut at its width.
  h.Description = GetShortString(image, hDescription + kTextWidth, hDescription);
  h.Encrypted = image[hEncrypted] != 0;
  h.Digest = TMD5Digest::FromBytes(image + hDigest);
  h.LocaleID = GetLE32(image + hLocaleID);
  h.UserMajorVersion = GetLE16(image + hUserMajorVersion);
  h.UserMinorVersion = GetLE16(image + hUserMinorVersion);
  h.IsDirty = image[hIsDirty] != 0;
  return h;
}

void EncodeFieldDefinition(const TFieldDefinition& d, uint8_t* image) {
  std::memset(image, 0, kFieldDefinitionSize);
  PutLE16(image + fFieldNum, d.FieldNum);
  PutShortString(image, fFieldName, kNameWidth, d.FieldName);
  PutShortString(image, fDescription, kTextWidth, d.Description);
  image[fDataType] = d.DataType;
  image[fSubType] = d.SubType;
  PutLE16(image + fLength, d.Length);
  image[fDecimals] = d.Decimals;
  PutLE16(image + fDataSize, d.DataSize);
  image[fDataDecimals] = d.DataDecimals;
  PutLE16(image + fOffset, d.Offset);
  image[fRequired] = d.Required ? 1 : 0;
  image[fCharCase] = d.CharCase;
  PutShortString(image, fMinimum, kTextWidth, d.Minimum);
  PutShortString(image, fMaximum, kTextWidth, d.Maximum);
  PutShortString(image, fDefault, kTextWidth, d.Default);
  image[fCompression] = d.Compression;
  image[fExpressionField] = d.ExpressionField ? 1 : 0;
  image[fHidden] = d.Hidden ? 1 : 0;
  PutShortString(image, fFieldOrigin, kTextWidth, d.FieldOrigin);
  PutLE16(image + fOriginFieldNum, d.OriginFieldNum);
  PutLE16(image + fFieldPos, d.FieldPos);
  PutShortString(image, fFieldDatabaseOrigin, kTextWidth, d.FieldDatabaseOrigin);
}

TFieldDefinition DecodeFieldDefinition(const uint8_t* image) {
  TFieldDefinition d;
  const size_t n = kFieldDefinitionSize;
  d.FieldNum = GetLE16(image + fFieldNum);
  d.FieldName = GetShortString(image, n, fFieldName);
  d.Description = GetShortString(image, n, fDescription);
  d.DataType = image[fDataType];
  d.SubType = image[fSubType];
  d.Length = GetLE16(image + fLength);
  d.Decimals = image[fDecimals];
  d.DataSize = GetLE16(image + fDataSize);
  d.DataDecimals = image[fDataDecimals];
  d.Offset = GetLE16(image + fOffset);
  d.Required = image[fRequired] != 0;
  d.CharCase = image[fCharCase];
  d.Minimum = GetShortString(image, n, fMinimum);
  d.Maximum = GetShortString(image, n, fMaximum);
  d.Default = GetShortString(image, n, fDefault);
  d.Compression = image[fCompression];
  d.ExpressionField = image[fExpressionField] != 0;
  d.Hidden = image[fHidden] != 0;
  d.FieldOrigin = GetShortString(image, n, fFieldOrigin);
  d.OriginFieldNum = GetLE16(image + fOriginFieldNum);
  d.FieldPos = GetLE16(image + fFieldPos);
  d.FieldDatabaseOrigin = GetShortString(image, n, fFieldDatabaseOrigin);
  return d;
}

// Offset points straight at the value in the record header, where an ordinary field's Offset
// points at a flag byte. Functions that test the flag or add 1 to Offset therefore do not suit
// this definition.
TFieldDefinition MakeRecordIDFieldDefinition() {
  TFieldDefinition d;
  d.FieldNum = kRecordIDFieldNum;
  d.FieldName = "RecordID";
  d.DataType = dtInteger;
  d.DataSize = 4;
  d.Offset = kRecordIDOffset;
  return d;
}

TFieldDefinition MakeRecordHashFieldDefinition() {
  TFieldDefinition d;
  d.FieldNum = kRecordHashFieldNum;
  d.FieldName = "RecordHash";
  d.DataType = dtBytes;
  d.SubType = stRecordHash;
  d.Length = 16;
  d.DataSize = 16;
  d.Offset = kRecordHashOffset;
  return d;
}

uint32_t CalcRecordLength(const std::vector<TFieldDefinition>& fields) {
  // Summed in 64 bits, so that many large fields cannot wrap around to a small length that would
  // pass the caller's limit.
  uint64_t length = kRecordHeaderSize;
  for (const TFieldDefinition& f : fields)
    if (!f.ExpressionField) length += static_cast<uint64_t>(f.DataSize) + 1;
  // Adding 7 and clearing the low three bits rounds up: one 4-byte field gives 25 + 5 = 30, then
  // 37, then 32.
  length = (length + 7) & ~uint64_t{7};
  // 0xFFFFFFF8 is the largest multiple of 8 in 32 bits, so an oversized sum still lies above
  // kMaxRecordLength.
  return length > 0xFFFFFFF8u ? 0xFFFFFFF8u : static_cast<uint32_t>(length);
}

// The link and the ID start at bytes 1 and 5, which are not multiples of 4, so they go through the
// little-endian helpers and not through an int32_t pointer.
int32_t GetRecordLink(const uint8_t* record) { return GetLE32(record + kRecordLinkOffset); }
void SetRecordLink(uint8_t* record, int32_t value) { PutLE32(record + kRecordLinkOffset, value); }
int32_t GetRecordID(const uint8_t* record) { return GetLE32(record + kRecordIDOffset); }
void SetRecordID(uint8_t* record, int32_t value) { PutLE32(record + kRecordIDOffset, value); }

TMD5Digest GetRecordHash(const uint8_t* record) {
  return TMD5Digest::FromBytes(record + kRecordHashOffset);
}

// The hash lies in bytes 9 to 24, before the hashed range, so storing it does not change what
// CalcRecordHash gives next.
void SetRecordHash(uint8_t* record, const TMD5Digest& hash) {
  hash.ToBytes(record + kRecordHashOffset);
}

namespace {

// The copy a masked hash is taken over: zeros but for the flag bytes and
// values of the fields that are neither BLOB nor hidden.
void CopyHashedFields(const uint8_t* record, uint32_t recordLength,
                      const std::vector<TFieldDefinition>& fields, uint8_t* copy) {
  std::memset(copy, 0, recordLength);
  for (const TFieldDefinition& f : fields) {
    // The flag byte is skipped along with the value, so a masked hash does not tell a NULL BLOB
    // from a filled one.
    if (f.DataType == dtBlob || f.Hidden) continue;
    // A field at 40 with 30 value bytes would end at 71; in a 48-byte record, copying it would
    // overrun both buffers.
    if (!FieldFitsRecord(f, recordLength)) continue;
    std::memcpy(copy + f.Offset, record + f.Offset, 1u + f.DataSize);
  }
}

// Records of at most this length are copied on the stack for a masked hash.
constexpr uint32_t kStackCopy = 4096;

// Where the hashed fields lie back to back from the header on, in their
// order, the masked copy of a record differs from the record only in the
// bytes after the last of them: answers where those start, or 0 where the
// mask leaves out more (a BLOB, a hidden field, a gap).
uint32_t HashedFieldsEnd(const std::vector<TFieldDefinition>& fields, uint32_t recordLength) {
  uint32_t end = kRecordHeaderSize;
  for (const TFieldDefinition& f : fields) {
    // Fields at 25, 30 and 40 with 4, 9 and 3 value bytes move end to 30, 40 and 44. Were the
    // second at 31, byte 30 would belong to no field and could hold anything, so checking the tail
    // alone would not do. Fields out of order also answer 0, which merely costs a copy.
    if (f.DataType == dtBlob || f.Hidden || f.Offset != end || !FieldFitsRecord(f, recordLength))
      return 0;
    end += 1u + f.DataSize;
  }
  // At least 25, even for an empty list, so it cannot be mistaken for the 0 that asks for a copy.
  return end;
}

// Whether a record is its own masked copy: its bytes from fieldsEnd on (the
// padding, normally zero) are zero.
bool MaskKeepsRecord(const uint8_t* record, uint32_t fieldsEnd, uint32_t recordLength) {
  if (fieldsEnd == 0) return false;
  for (uint32_t at = fieldsEnd; at < recordLength; ++at)
    if (record[at] != 0) return false;
  return true;
}

}  // namespace

TMD5Digest CalcRecordHash(const uint8_t* record, uint32_t recordLength,
                          const std::vector<TFieldDefinition>& fields, bool maskFields) {
  // Without this, the subtraction below would wrap for a record shorter than its header. Such a
  // record gets the digest of no bytes.
  if (recordLength <= kRecordHeaderSize) return MD5DigestOfBuffer(record, 0);
  const size_t n = recordLength - kRecordHeaderSize;
  // Both cases can hash the record in place. The fields are looked at only when a mask is asked
  // for.
  if (!maskFields || MaskKeepsRecord(record, HashedFieldsEnd(fields, recordLength), recordLength))
    return MD5DigestOfBuffer(record + kRecordHeaderSize, n);
  // Every row appended to a result is hashed: the copy of an ordinary record
  // stays on the stack.
  uint8_t stack_copy[kStackCopy];
  std::vector<uint8_t> heap_copy;
  uint8_t* copy = stack_copy;
  if (recordLength > kStackCopy) {
    heap_copy.resize(recordLength);
    copy = heap_copy.data();
  }
  CopyHashedFields(record, recordLength, fields, copy);
  return MD5DigestOfBuffer(copy + kRecordHeaderSize, n);
}

void CalcRecordHashes(const uint8_t* const records[], size_t count, uint32_t recordLength,
                      const std::vector<TFieldDefinition>& fields, bool maskFields,
                      TMD5Digest hashes[]) {
  // Raised to at least the header size so that n becomes 0 and does not wrap, matching the digest
  // of no bytes in CalcRecordHash.
  const uint32_t length = recordLength > kRecordHeaderSize ? recordLength : kRecordHeaderSize;
  const size_t n = length - kRecordHeaderSize;
  const uint8_t* messages[kMD5Batch];
  // The masked copies of one group of records, side by side.
  uint8_t stack_copies[kStackCopy];
  std::vector<uint8_t> heap_copies;
  uint8_t* copies = stack_copies;
  // One buffer holds a whole group and is reused for the next, so the heap is touched at most once
  // per call. The product is formed as size_t to keep it from overflowing 32 bits.
  if (maskFields && size_t{length} * kMD5Batch > kStackCopy) {
    heap_copies.resize(size_t{length} * kMD5Batch);
    copies = heap_copies.data();
  }
  // Rows of a result are mostly their own masked copies: no copy for them.
  const uint32_t fieldsEnd = maskFields ? HashedFieldsEnd(fields, length) : 0;
  for (size_t at = 0; at < count; at += kMD5Batch) {
    const size_t group = count - at < kMD5Batch ? count - at : kMD5Batch;
    for (size_t k = 0; k < group; ++k) {
      const uint8_t* record = records[at + k];
      // With n = 0 there is nothing after the header to mask. Copied and uncopied records may
      // stand side by side in one group.
      if (maskFields && n > 0 && !MaskKeepsRecord(record, fieldsEnd, length)) {
        uint8_t* copy = copies + k * length;
        CopyHashedFields(record, length, fields, copy);
        record = copy;
      }
      messages[k] = record + kRecordHeaderSize;
    }
    // Has to run before the next group starts, because messages may point into the copies that
    // group overwrites.
    MD5DigestsOfBuffers(messages, group, n, hashes + at);
  }
}

bool FieldFitsRecord(const TFieldDefinition& field, uint32_t recordLength) {
  // The lower bound keeps fields out of the record header; RecordID's pseudo definition at offset
  // 5 does not fit, for example. The sum is one past the last value byte and stays far below 32
  // bits.
  return field.Offset >= kRecordHeaderSize &&
         static_cast<uint32_t>(field.Offset) + 1u + field.DataSize <= recordLength;
}

void StoreNullValue(uint8_t* record, const TFieldDefinition& field) {
  record[field.Offset] = 0;
  // A BLOB's value stays, so GetBlobFieldValue can still find the first block after the flag is
  // cleared.
  if (field.DataType != dtBlob) std::memset(record + field.Offset + 1, 0, field.DataSize);
}

void StoreStringValue(uint8_t* record, const TFieldDefinition& field, std::string_view text) {
  uint8_t* value = record + field.Offset + 1;
  // Clears leftovers of a longer earlier text, which would otherwise enter the record hash. As
  // this happens before text is read, text must not point into this same value.
  std::memset(value, 0, field.DataSize);
  size_t n = field.DataSize > 0 ? std::min<size_t>(text.size(), field.DataSize - 1u) : 0;
  // Blanks are removed after the cut: with DataSize 6, "abc   def" is first cut to "abc  " and
  // then stored as "abc".
  if (field.SubType != stFixedChar)
    while (n > 0 && text[n - 1] == ' ') --n;
  std::memcpy(value, text.data(), n);
  record[field.Offset] = n > 0 ? 1 : 0;
}

void StoreBooleanValue(uint8_t* record, const TFieldDefinition& field, bool value) {
  PutLE16(record + field.Offset + 1, value ? 1 : 0);
  // Set for false as well, which keeps a stored false apart from NULL.
  record[field.Offset] = 1;
}

void StoreRawValue(uint8_t* record, const TFieldDefinition& field, const uint8_t* value) {
  std::memcpy(record + field.Offset + 1, value, field.DataSize);
  record[field.Offset] = 1;
}

bool IsFieldNull(const uint8_t* record, const TFieldDefinition& field) {
  return record[field.Offset] == 0;
}

// For a field at 42 the block number lies in bytes 43 to 46 and the signature in 47 to 50. The
// flag is not consulted, so a NULL field still gives whatever its value bytes hold.
TBlobFieldValue GetBlobFieldValue(const uint8_t* record, const TFieldDefinition& field) {
  return {GetLE32(record + field.Offset + 1), GetLE32(record + field.Offset + 5)};
}

void SetBlobFieldValue(uint8_t* record, const TFieldDefinition& field, const TBlobFieldValue& value) {
  PutLE32(record + field.Offset + 1, value.FirstBlock);
  PutLE32(record + field.Offset + 5, value.Signature);
}

}  // namespace kormel
