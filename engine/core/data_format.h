// The data file of a table, byte for byte: the 512-byte data header, the
// 768-byte stored field definition shared by every part of the engine, and the
// record image (a 25-byte record header, then a flag byte and the value of
// each field, zero-padded to the record length). Images are read and written
// only through the encoders and decoders below; the in-memory structures are
// plain C++ and carry no layout of their own.
//
// File layout: the header at 0, FieldCount definitions from 512, then record
// n (n >= 1) at HeaderSize + (n - 1) * RecordLength, where
// HeaderSize = 512 + 768 * FieldCount.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/md5.h"
#include "engine/lib/string_utils.h"  // NextCounterValue

namespace kormel {

class TExpToken;


constexpr size_t kDataHeaderSize = 512;
constexpr size_t kFieldDefinitionSize = 768;
constexpr uint16_t kMaxFieldCount = 1024;
constexpr uint16_t kMaxBlobFieldCount = 128;
// The largest record length a definition set may give; a record length is
// always a multiple of 8, so the largest usable one is 65,528.
constexpr uint32_t kMaxRecordLength = 65534;
constexpr size_t kMaxFieldNameLength = 60;
constexpr size_t kMaxDescriptionLength = 100;
constexpr size_t kMaxValueTextLength = 100;
// The header stores LastUpdated as a date-time value minus this many days.
constexpr double kLastUpdatedBias = 693594.0;

// The pseudo fields that give access to the record header.
constexpr uint16_t kRecordIDFieldNum = 0xFFFF;    // -1
constexpr uint16_t kRecordHashFieldNum = 0xFFFE;  // -2

// Record header offsets and record status values.
constexpr size_t kRecordStatusOffset = 0;
constexpr size_t kRecordLinkOffset = 1;
constexpr size_t kRecordIDOffset = 5;
constexpr size_t kRecordHashOffset = 9;
constexpr size_t kRecordHeaderSize = 25;
constexpr uint8_t rsInUse = 0;
constexpr uint8_t rsDeleted = 1;
constexpr uint8_t rsCachedUpdate = 3;

struct TDataHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // stored form: date-time value - 693,594
  std::string Description;  // at most 100 characters
  bool Encrypted = false;
  TMD5Digest Digest{};
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;
};

struct TFieldDefinition {
  uint16_t FieldNum = 0;
  std::string FieldName;  // at most 60 characters when stored
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  uint16_t Offset = 0;  // of the flag byte in the record image
  bool Required = false;
  uint8_t CharCase = 0;  // 0 as typed, 1 lower case, 2 upper case
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  uint8_t Compression = 0;  // BLOB fields: zlib level 0 to 9
  bool ExpressionField = false;
  // In memory only: the parsed expression of a computed field, owned by the
  // cursor that parsed it. Never stored.
  TExpToken* ExpressionTokens = nullptr;
  bool Hidden = false;
  std::string FieldOrigin;
  uint16_t OriginFieldNum = 0;
  uint16_t FieldPos = 0;
  std::string FieldDatabaseOrigin;

  bool operator==(const TFieldDefinition&) const = default;
};

// Header image <-> structure. IsDirty is taken as stored; the file object
// clears it after a read.
void EncodeDataHeader(const TDataHeader& header, uint8_t* image /*512*/);
TDataHeader DecodeDataHeader(const uint8_t* image /*512*/);

// Definition image <-> structure. Texts longer than their field are cut when
// encoded. When decoding, a length byte beyond its field's width is followed
// as far as the 768-byte image reaches (never further), so that the header
// check sees, and reports, an over-long stored text instead of a silently
// shortened one.
void EncodeFieldDefinition(const TFieldDefinition& definition, uint8_t* image /*768*/);
TFieldDefinition DecodeFieldDefinition(const uint8_t* image /*768*/);

// The pseudo definitions of RecordID and RecordHash (no flag byte; never NULL).
TFieldDefinition MakeRecordIDFieldDefinition();
TFieldDefinition MakeRecordHashFieldDefinition();

// 512 + 768 * fieldCount.
constexpr int64_t DataHeaderSize(int64_t fieldCount) {
  return static_cast<int64_t>(kDataHeaderSize) +
         static_cast<int64_t>(kFieldDefinitionSize) * fieldCount;
}

constexpr uint32_t RoundUpTo8(uint32_t value) { return (value + 7u) & ~7u; }

// 25 + the sum of DataSize + 1 over the fields that are not computed, rounded
// up to a multiple of 8. The caller refuses a value above kMaxRecordLength.
uint32_t CalcRecordLength(const std::vector<TFieldDefinition>& fields);

// Record header accessors over a record image of at least 25 bytes.
inline uint8_t GetRecordStatus(const uint8_t* record) { return record[kRecordStatusOffset]; }
inline void SetRecordStatus(uint8_t* record, uint8_t status) { record[kRecordStatusOffset] = status; }
int32_t GetRecordLink(const uint8_t* record);
void SetRecordLink(uint8_t* record, int32_t value);
int32_t GetRecordID(const uint8_t* record);
void SetRecordID(uint8_t* record, int32_t value);
TMD5Digest GetRecordHash(const uint8_t* record);
void SetRecordHash(uint8_t* record, const TMD5Digest& hash);

// The record hash: the MD5 digest of bytes 25 to recordLength - 1. With
// maskFields (a table with BLOB fields, or a result set) the digest is taken
// over a copy in which everything but the flag bytes and values of the fields
// that are neither BLOB nor hidden is zero. Fields that do not fit the record
// are left out rather than read past its end.
TMD5Digest CalcRecordHash(const uint8_t* record, uint32_t recordLength,
                          const std::vector<TFieldDefinition>& fields, bool maskFields);

// The record hashes of count records of one length, hashes[i] as
// CalcRecordHash gives it for records[i]: several worked side by side.
void CalcRecordHashes(const uint8_t* const records[], size_t count, uint32_t recordLength,
                      const std::vector<TFieldDefinition>& fields, bool maskFields,
                      TMD5Digest hashes[]);

// Whether a field's flag byte and value lie inside a record of the given length.
bool FieldFitsRecord(const TFieldDefinition& field, uint32_t recordLength);

// Stored values. Each writes the flag byte at the field's Offset and the value
// after it; the field must fit the record (FieldFitsRecord).
// NULL: flag 0 and, except for a BLOB field, the value bytes zeroed.
void StoreNullValue(uint8_t* record, const TFieldDefinition& field);
// A String: zero-padded to DataSize, at most DataSize - 1 characters, trailing
// blanks removed unless the subtype is fixed-length CHAR, and an empty result
// stored as NULL. Case conversion is the caller's (it depends on the locale).
void StoreStringValue(uint8_t* record, const TFieldDefinition& field, std::string_view text);
// A Boolean as 16-bit 0 or 1.
void StoreBooleanValue(uint8_t* record, const TFieldDefinition& field, bool value);
// Any other fixed-size value: DataSize bytes as given, flag 1.
void StoreRawValue(uint8_t* record, const TFieldDefinition& field, const uint8_t* value);
bool IsFieldNull(const uint8_t* record, const TFieldDefinition& field);

// A BLOB field's value: the chain's first block (0: none) and the signature the
// first block must carry. The flag byte is the caller's.
struct TBlobFieldValue {
  int32_t FirstBlock = 0;
  int32_t Signature = 0;
};
TBlobFieldValue GetBlobFieldValue(const uint8_t* record, const TFieldDefinition& field);
void SetBlobFieldValue(uint8_t* record, const TFieldDefinition& field, const TBlobFieldValue& value);

// +1 and -1 with wrap-around, for update stamps and header counts.
constexpr int32_t NextStampValue(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}
constexpr int32_t PrevStampValue(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) - 1u);
}

// The slots (records, blocks) before a "next ending" number of a header. A
// value at or below 0 can only come from damage and answers -1, "none", so
// that no count or limit built on it overflows.
constexpr int32_t SlotsBefore(int32_t nextEnding) { return nextEnding > 0 ? nextEnding - 1 : -1; }

}  // namespace kormel
