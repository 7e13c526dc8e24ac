// The byte layout of the older table files (format versions 0 to 5) that
// the upgrade reads. Little-endian; a text is a length byte followed by at
// most the stated number of characters. Nothing here is written any more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kormel::older_format {

// Scrambling keys of encrypted older tables: key A over the header's
// description and password characters, key B over every other area.
constexpr uint8_t kScrambleKeyA[2] = {0x4B, 0xD7};
constexpr uint8_t kScrambleKeyB[2] = {0x6E, 0x39};

// A text stored as a length byte and at most Max characters; a longer
// length byte is damage and is cut to the field.
inline std::string OlderText(const uint8_t* image, size_t Max) {
  const size_t length = std::min<size_t>(image[0], Max);
  return std::string(reinterpret_cast<const char*>(image + 1), length);
}

// ---- Data file: header, field definitions, records ----
constexpr size_t kHeaderSize = 127;
constexpr size_t hUpdateStamp = 0;        // i32
constexpr size_t hBlobBlockSize = 4;      // i32, bytes
constexpr size_t hVersionNum = 8;         // u8
constexpr size_t hNextFreeRecord = 9;     // i32
constexpr size_t hNextEndingRecord = 13;  // i32, physical records + 1
constexpr size_t hLastAutoInc = 17;       // i32
constexpr size_t hRecordLength = 21;      // u16
constexpr size_t hFieldCount = 23;        // u16
constexpr size_t hBlobFieldCount = 25;    // u16
constexpr size_t hLastUpdated = 27;       // 64-bit float
constexpr size_t hDescription = 35;       // text, 50
constexpr size_t hEncrypted = 86;         // u8
constexpr size_t hPassword = 87;          // text, 15
constexpr size_t hLanguageID = 103;       // u16
constexpr size_t hSortID = 105;           // u16
constexpr size_t hUserMajorVersion = 107; // u16
constexpr size_t hUserMinorVersion = 109; // u16
constexpr size_t hLastBlobSignature = 112;  // i32, versions 4 and 5
constexpr size_t kMaxOlderDescription = 50;
constexpr size_t kMaxOlderPassword = 15;

// A field definition: 768 bytes in versions 3 to 5, 265 (the short form)
// in 0 to 2; the upgrade reads these places only.
constexpr size_t kDefinitionSize = 768;
constexpr size_t kShortDefinitionSize = 265;
constexpr size_t fFieldNum = 0;      // u16
constexpr size_t fFieldName = 2;     // text, 30
constexpr size_t fDescription = 33;  // text, 50
constexpr size_t fDataType = 84;
constexpr size_t fSubType = 85;
constexpr size_t fLength = 86;       // u8
constexpr size_t fDecimals = 87;
constexpr size_t fOldDecimals = 89;  // of an older BCD value
constexpr size_t fOldOffset = 90;    // u16, the flag byte in the old record
constexpr size_t fRequired = 92;
constexpr size_t fCharCase = 93;     // versions 4 and 5
constexpr size_t fMinimum = 94;      // text, 50
constexpr size_t fMaximum = 145;
constexpr size_t fDefault = 196;
constexpr size_t fShortOldDecimals = 87;
constexpr size_t fShortOldOffset = 88;
constexpr size_t fShortRequired = 90;
constexpr size_t fShortMinimum = 92;
constexpr size_t fShortMaximum = 143;
constexpr size_t fShortDefault = 194;
constexpr size_t kMaxOlderFieldName = 30;
constexpr size_t kMaxOlderValueText = 50;

// A record: status (u8), link (i32) and record ID (i32), then the fields at
// their old offsets. An older BCD value is 8 bytes in versions 0 to 4; a
// BLOB value holds only the 32-bit reference in versions 0 to 3.
constexpr uint16_t kRecordHeaderBytes = 9;
constexpr uint16_t kOlderBCDSize = 8;
constexpr uint16_t kOlderBlobReferenceSize = 4;

// ---- Index file ----
constexpr size_t kIndexHeaderSizeLong = 4096;  // versions 3 to 5
constexpr size_t kIndexHeaderSizeShort = 2560;
constexpr size_t ihUpdateStamp = 0;   // i32
constexpr size_t ihIndexCount = 13;   // u8: positions 0 to the count in use
constexpr size_t ihDefinitions = 14;  // one per position
constexpr size_t ihTextKeyFieldCount = 3891;  // u8, version 5
constexpr size_t ihTextKeyFields = 3908;      // 16 x u16, version 5
constexpr size_t ihTextParamsPage = 3950;     // i32, version 5
constexpr size_t ihAutoPrimary = 3978;        // u8, versions 3 to 5
constexpr size_t kIndexDefinitionSizeLong = 120;
constexpr size_t kIndexDefinitionSizeShort = 76;
constexpr size_t iIndexName = 0;  // text, 30
constexpr size_t iKeySize = 31;   // u16 (short form: u8)
constexpr size_t iKeyDescending = 33;
constexpr size_t iKeyCaseInsensitive = 34;
constexpr size_t iKeyUnique = 35;
constexpr size_t iKeyCompressionType = 36;  // long form only
constexpr size_t iKeyFieldCount = 37;
constexpr size_t iKeyFields = 54;           // 16 x u16
constexpr size_t iShortKeyDescending = 32;
constexpr size_t iShortKeyCaseInsensitive = 33;
constexpr size_t iShortKeyUnique = 34;
constexpr size_t iShortKeyFieldCount = 35;
constexpr size_t iShortKeyFields = 36;
constexpr size_t kMaxOlderIndexName = 30;
constexpr uint8_t kMaxOlderKeyFields = 16;
// Pages of 4,096 bytes, page n at n * 4,096; the next page of a chain at 7.
constexpr size_t kPageSize = 4096;
constexpr size_t kPageNextNumber = 7;

// ---- BLOB file: 512-byte header, then the blocks ----
constexpr size_t bhUpdateStamp = 0;      // i32
constexpr size_t bhNextFreeBlock = 9;    // i32
constexpr size_t bhNextEndingBlock = 13; // i32

}  // namespace kormel::older_format
