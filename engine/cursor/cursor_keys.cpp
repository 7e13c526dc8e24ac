// Searches of the current index by key (whole, partial by field count, or
// with the leading characters of one more string field) and the key range
// that narrows the view, with the padding that turns a partial key into the
// lowest or highest key it stands for; and the choice of an index for a
// list of fields.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/key_image.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

using TKey = std::array<uint8_t, kMaxKeySize>;

// The key of a search or range end: a ready image or built from a record.
void TakeKey(TDataCursor& Cursor, bool KeyProvided, const uint8_t* Buffer, TKey& Key) {
  Key.fill(0);
  if (KeyProvided)
    std::memcpy(Key.data(), Buffer, std::min<size_t>(Cursor.KeySize, Key.size()));
  else
    Cursor.GetKeyValues(Buffer, Key.data());
}

// Whether a key given over FieldCount fields (and PartialLength characters
// of the next) is partial, and the bytes it is compared over. A non-unique
// index is always searched without its record-ID suffix.
bool PartialKey(const TDataCursor& Cursor, int32_t FieldCount, uint16_t PartialLength,
                uint16_t& CompareLength) {
  int32_t n = std::clamp<int32_t>(FieldCount, 0, Cursor.KeyFieldCount);
  const bool partial = (n >= 1 && n < Cursor.KeyFieldCount) || !Cursor.KeyUnique ||
                       (n == 0 && PartialLength > 0);
  if (!Cursor.KeyUnique && n == 0 && PartialLength == 0) n = Cursor.KeyFieldCount;
  uint32_t length = Cursor.KeyLength(n);
  if (PartialLength > 0) length += static_cast<uint32_t>(PartialLength) + 1;
  // A partial length reaching past the key fields (into the record-ID
  // suffix of a non-unique index, or past the key) compares the fields only.
  CompareLength = static_cast<uint16_t>(
      std::min<uint32_t>(length, Cursor.KeyLength(Cursor.KeyFieldCount)));
  return partial;
}

bool HasCurrentEntry(const TDataCursor& Cursor) {
  return !(Cursor.IsBOF && Cursor.IsEOF) && Cursor.PhysicalRecordNumber() != 0;
}

}  // namespace

uint16_t TDataCursor::KeyLength(int32_t FieldCount) const {
  uint32_t length = 0;
  const int32_t n = std::clamp<int32_t>(FieldCount, 0, KeyFieldCount);
  for (int32_t i = 0; i < n; ++i)
    if (KeyFieldDefinitions[static_cast<size_t>(i)] != nullptr)
      length += KeyFieldPartSize(*KeyFieldDefinitions[static_cast<size_t>(i)]);
  return static_cast<uint16_t>(std::min<uint32_t>(length, KeySize));
}

void TDataCursor::PadKey(uint8_t* Key, uint32_t From, bool High) const {
  const uint8_t text_low = CharMap[0];
  const uint8_t text_high = CharMap[255];
  auto fill = [&](uint32_t Begin, uint32_t End, uint8_t Value) {
    Begin = std::max(Begin, From);
    End = std::min<uint32_t>(End, KeySize);
    if (Begin < End) std::memset(Key + Begin, Value, End - Begin);
  };
  if (IsPhysicalNavigation()) return;
  if (IndexPos == kTextIndexPos) {
    // Field part (3 bytes), the word (61), the record ID (4).
    fill(3, 3 + kMaxTextIndexWordLength, High ? text_high : text_low);
    fill(3 + kMaxTextIndexWordLength, KeySize, High ? 255 : 0);
    return;
  }
  uint32_t offset = 0;
  for (size_t i = 0; i < KeyFieldCount; ++i) {
    const TFieldDefinition* field = KeyFieldDefinitions[i];
    if (field == nullptr) break;
    const uint32_t end = offset + KeyFieldPartSize(*field);
    const bool text = field->DataType == dtString;
    uint8_t low = text ? text_low : 0;
    uint8_t high = text ? text_high : 255;
    // A descending field sorts its highest value first.
    if (KeyDescendingFields[i]) std::swap(low, high);
    fill(offset, end, High ? high : low);
    offset = end;
  }
  fill(offset, KeySize, High ? 255 : 0);
}

bool TDataCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength) {
  TKey key{};
  GetKeyValues(CurrentRecord->Buffer(), key.data());
  return CompareKeys(key.data(), KeyBuffer, CompareLength) == 0;
}

bool TDataCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                       bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  // Physical order has no key to search.
  if (Buffer == nullptr || IsPhysicalNavigation()) {
    unlock.Release();
    return false;
  }
  TKey key{};
  TakeKey(*this, KeyProvided, Buffer, key);
  uint16_t compare_length = 0;
  bool found = false;
  if (PartialKey(*this, SearchFieldCount, PartialLength, compare_length)) {
    PadKey(key.data(), compare_length, /*High=*/false);
    FindIndexKey(key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
    found = HasCurrentEntry(*this) &&
            CompareKeys(CurrentKey(), key.data(), compare_length) == 0;
  } else {
    found = FindIndexKey(key.data(), IsSoftSeek, /*KeepBOFEOF=*/false);
    compare_length = 0;
  }
  RefreshCurrentRecord(kDirectionForward);
  VerifyCurrentRecord(kDirectionForward);
  // A search past the last key ends on the last record.
  if (IsEOF) {
    MoveToLast();
    RefreshCurrentRecord(kDirectionBackward);
    VerifyCurrentRecord(kDirectionBackward);
  }
  // Filters may have moved the cursor on from the key found.
  if (!IsSoftSeek && found)
    found = CompareCurrentRecordToKey(key.data(), compare_length != 0 ? compare_length : KeySize);
  if (NewRecordBuffer != nullptr)
    std::memcpy(NewRecordBuffer, CurrentRecord->Buffer(), RecordSize);
  unlock.Release();
  return found;
}

bool TDataCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || IsPhysicalNavigation()) return false;
  TKey key{};
  GetKeyValues(Buffer, key.data());
  if (!FindExactIndexKey(key.data())) return false;
  RefreshCurrentRecord(kDirectionNone);
  if (NewRecordBuffer != nullptr)
    std::memcpy(NewRecordBuffer, CurrentRecord->Buffer(), RecordSize);
  return true;
}

bool TDataCursor::CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount) {
  if (Buffer == nullptr || IsPhysicalNavigation()) return false;
  TKey key{};
  GetKeyValues(Buffer, key.data());
  bool result = false;
  if (SearchFieldCount > 0 && SearchFieldCount < KeyFieldCount) {
    const uint16_t length = KeyLength(SearchFieldCount);
    PadKey(key.data(), length, /*High=*/false);
    FindIndexKey(key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
    result = HasCurrentEntry(*this) && CompareKeys(CurrentKey(), key.data(), length) <= 0;
  } else {
    result = FindIndexKey(key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
  }
  if (IsEOF) MoveToLast();
  RefreshCurrentRecord(kDirectionNone);
  return result;
}

// ---- range ----

void TDataCursor::SetRange(bool KeysProvided, const uint8_t* BeginKeyBuffer,
                           int32_t BeginFieldCount, const uint8_t* EndKeyBuffer,
                           int32_t EndFieldCount) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  // One end of the range: an absent buffer leaves the end open (padded
  // from its first byte, which also holds for descending fields).
  auto range_end = [&](const uint8_t* Buffer, int32_t FieldCount, bool High, TKey& Key) {
    uint16_t length = 0;
    if (Buffer == nullptr) {
      Key.fill(0);
      PadKey(Key.data(), 0, High);
      return;
    }
    TakeKey(*this, KeysProvided, Buffer, Key);
    if (PartialKey(*this, FieldCount, 0, length)) PadKey(Key.data(), length, High);
  };
  TKey key{};
  range_end(BeginKeyBuffer, BeginFieldCount, /*High=*/false, key);
  SetRangeBeginKey(key.data());
  range_end(EndKeyBuffer, EndFieldCount, /*High=*/true, key);
  SetRangeEndKey(key.data());
  ActivateRange();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
  unlock.Release();
}

void TDataCursor::ResetRange() {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  ClearRange();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
  unlock.Release();
}

// ---- index choice ----

bool TDataCursor::CompareIndexDefinitions(const TIndexDefinition& First,
                                          const TIndexDefinition& Second,
                                          bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  size_t count = 0;
  while (count < kMaxKeyFields && First.KeyFields[count] != 0) ++count;
  if (count > Second.KeyFieldCount) return false;
  if (!PartialFieldsMatch && First.KeyFieldCount != Second.KeyFieldCount) return false;
  if (DescendingFieldsMatch && First.KeyDescending != Second.KeyDescending) return false;
  bool any_text = false;
  for (size_t i = 0; i < count; ++i) {
    if (First.KeyFields[i] != Second.KeyFields[i]) return false;
    if (DescendingFieldsMatch &&
        (First.KeyDescendingFields[i] != 0) != (Second.KeyDescendingFields[i] != 0))
      return false;
    if (First.KeyFields[i] == kRecordIDFieldNum || DataTable == nullptr) continue;
    for (const TFieldDefinition& field : DataTable->DataFile().FieldDefinitions())
      if (field.FieldNum == First.KeyFields[i] && field.DataType == dtString) any_text = true;
  }
  return !any_text || First.KeyCaseInsensitive == Second.KeyCaseInsensitive;
}

bool TDataCursor::IndexAvailableForFields(uint16_t NumberOfFields, const uint16_t* Fields,
                                          bool IsCaseInsensitive, bool MatchDescending,
                                          uint8_t& AvailableIndexPos) {
  TIndexDefinition wanted;
  wanted.KeyUnique = false;
  wanted.KeyDescending = false;
  wanted.KeyCaseInsensitive = IsCaseInsensitive;
  size_t count = 0;
  while (count < std::min<size_t>(NumberOfFields, kMaxKeyFields) && Fields[count] != 0) {
    wanted.KeyFields[count] = Fields[count];
    ++count;
  }
  wanted.KeyFieldCount = static_cast<uint8_t>(count);
  for (uint8_t pos = 0; pos <= IndexCount(); ++pos) {
    if (!CompareIndexDefinitions(wanted, GetIndexDefinition(pos), /*PartialFieldsMatch=*/true,
                                 MatchDescending))
      continue;
    AvailableIndexPos = pos;
    return true;
  }
  return false;
}

}  // namespace kormel
