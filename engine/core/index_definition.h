// The 768-byte stored definition of one index, the one record through which
// the index file, the cursor, the SQL processor and the components describe
// an index, and the limits on keys that every key buffer is sized by.
//
// Image (little-endian, no padding):
//   0 IndexName (length byte + 60)      126 KeyDescending        131 KeyDescendingFields[128]
//  61 KeySize (u16)                      127 KeyCaseInsensitive   259 KeyFields[128] (u16)
//  63 KeyForeign                         128 KeyUnique            515 NoKeyStatistics
//  64 KeyForeignRule                     129 KeyCompressionType   516 IndexChanged
//  65 KeyForeignTable (length byte + 60) 130 KeyFieldCount        517 RemoveIndex
// 518..767 reserved, zero.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kormel {

constexpr size_t kIndexDefinitionSize = 768;
constexpr size_t kMaxIndexNameLength = 60;
constexpr size_t kMaxKeyFields = 128;

// Index slots of a table: 0 the primary index, 1 to 30 the secondary ones,
// 31 the full-text index.
constexpr int32_t kIndexSlotCount = 32;
constexpr int32_t kMaxSecondaryIndexes = 30;
constexpr int32_t kTextIndexPos = 31;
// Positions that name no index (raw pages, physical order).
constexpr int32_t kRawPagePos = 128;
constexpr int32_t kNoIndexPos = 255;

// The key fields of an index (their value parts, without the record-ID
// suffix of a non-unique index) may count at most this many bytes.
constexpr uint16_t kMaxFieldsKeySize = 4106;
// The largest key image there can be: the counted limit plus the 4-byte
// record-ID suffix of a non-unique index. Every key buffer holds this much.
constexpr uint16_t kMaxKeySize = kMaxFieldsKeySize + 4;
using TKeyBuffer = std::array<uint8_t, kMaxKeySize>;

// The full-text index's fixed definition.
constexpr const char* kTextIndexName = "Sys Text";
constexpr uint16_t kTextIndexKeySize = 68;

// Leaf compression forms.
constexpr uint8_t kcNone = 0;
constexpr uint8_t kcLeading = 1;
constexpr uint8_t kcTrailing = 2;
constexpr uint8_t kcBoth = 3;

struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  uint8_t KeyForeign = 0;
  uint8_t KeyForeignRule = 0;
  std::string KeyForeignTable;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = kcNone;
  uint8_t KeyFieldCount = 0;
  std::array<uint8_t, kMaxKeyFields> KeyDescendingFields{};
  // Field numbers in key order, then zeros; 0xFFFF is RecordID, 0xFFFE
  // RecordHash.
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;
  bool RemoveIndex = false;

  bool operator==(const TIndexDefinition&) const = default;
};

// Texts longer than their field are cut when encoded. When decoding, a length
// byte beyond 60 is followed as far as the image reaches, so that the header
// check sees (and reports) the over-long stored name.
void EncodeIndexDefinition(const TIndexDefinition& definition, uint8_t* image /*768*/);
TIndexDefinition DecodeIndexDefinition(const uint8_t* image /*768*/);

// The definition slot 0 holds when a table defines no primary index: unique
// on RecordID, KeySize 5.
TIndexDefinition MakeAutoPrimaryIndexDefinition();

// The full-text slot's fixed definition, without key fields.
TIndexDefinition MakeTextIndexDefinition();

// Whether an index or field name begins as the name rules ask: A-Z, a-z, "_"
// or a code from 128 to 254.
bool IsValidIndexNameStart(unsigned char c);

// A value no earlier call in the process gave: a stamp that tells one state
// of a set of definitions (an index file's, a cursor's field list) from
// every other, whichever object held it.
inline uint64_t NewDefinitionStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace kormel
