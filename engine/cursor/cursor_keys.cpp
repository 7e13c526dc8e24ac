// Searches of the current index by key (whole, partial by field count, or
// with the leading characters of one more string field) and the key range
// that narrows the view, with the padding that turns a partial key into the
// lowest or highest key it stands for; and the choice of an index for a
// list of fields.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/core/key_image.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/search_key.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

using TKey = TSearchKey;

// The key of a search or range end: a ready image or built from a record.
// Either way writes the whole key (GetKeyValues clears it first).
void TakeKey(TDataCursor& Cursor, bool KeyProvided, const uint8_t* Buffer, TKey& Key) {
  if (KeyProvided)
    std::memcpy(Key.data(), Buffer, std::min<size_t>(Cursor.KeySize(), Key.size()));
  else
    Cursor.GetKeyValues(Buffer, Key.data());
}

// Whether a key given over FieldCount fields (and PartialLength characters
// of the next) is partial, and the bytes it is compared over. A non-unique
// index is always searched without its record-ID suffix.
bool PartialKey(const TDataCursor& Cursor, int32_t FieldCount, uint16_t PartialLength,
                uint16_t& CompareLength) {
  int32_t n = std::clamp<int32_t>(FieldCount, 0, Cursor.KeyFieldCount());
  const bool partial = (n >= 1 && n < Cursor.KeyFieldCount()) || !Cursor.KeyUnique() ||
                       (n == 0 && PartialLength > 0);
  if (!Cursor.KeyUnique() && n == 0 && PartialLength == 0) n = Cursor.KeyFieldCount();
  uint32_t length = Cursor.KeyLength(n);
  if (PartialLength > 0) length += static_cast<uint32_t>(PartialLength) + 1;
  // A partial length reaching past the key fields (into the record-ID
  // suffix of a non-unique index, or past the key) compares the fields only.
  CompareLength = static_cast<uint16_t>(
      std::min<uint32_t>(length, Cursor.KeyLength(Cursor.KeyFieldCount())));
  return partial;
}

bool HasCurrentEntry(const TDataCursor& Cursor) {
  return !(Cursor.IsBOF() && Cursor.IsEOF()) && Cursor.PhysicalRecordNumber() != 0;
}

// Positions on Key in the current index: a partial key (padded low here)
// on the nearest entry, found when it matches over CompareLength; a whole
// unique key exactly (IsSoftSeek: or the next higher), CompareLength 0.
// The cursor then moves on to a record of the view, the last one when the
// search ran past the end. Filters may thus have left the key found.
bool SeekKey(TDataCursor& Cursor, TKey& Key, int32_t FieldCount, uint16_t PartialLength,
             bool IsSoftSeek, uint16_t& CompareLength) {
  bool found = false;
  if (PartialKey(Cursor, FieldCount, PartialLength, CompareLength)) {
    TCursorInternals::PadKey(Cursor, Key.data(), CompareLength, /*High=*/false);
    TCursorInternals::FindIndexKey(Cursor, Key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
    found = HasCurrentEntry(Cursor) && Cursor.CompareKeys(TCursorInternals::CurrentKey(Cursor),
                                                          Key.data(), CompareLength) == 0;
  } else {
    found = TCursorInternals::FindIndexKey(Cursor, Key.data(), IsSoftSeek, /*KeepBOFEOF=*/false);
    CompareLength = 0;
  }
  // The record found is read alone, as an exact find reads it: reading
  // ahead over the leaf's following records placed a page of records per
  // look-up, each an eviction, that a look-up never used. A pass from here
  // reads ahead from its first miss on.
  Cursor.RefreshCurrentRecord(kDirectionNone);
  Cursor.VerifyCurrentRecord(kDirectionForward);
  if (Cursor.IsEOF()) {
    Cursor.MoveToLast();
    Cursor.RefreshCurrentRecord(kDirectionBackward);
    Cursor.VerifyCurrentRecord(kDirectionBackward);
  }
  return found;
}

}  // namespace

uint16_t TDataCursor::KeyLength(int32_t FieldCount) const {
  uint32_t length = 0;
  const int32_t n = std::clamp<int32_t>(FieldCount, 0, KeyFieldCount());
  for (int32_t i = 0; i < n; ++i)
    if (KeyFieldDefinitions()[static_cast<size_t>(i)] != nullptr)
      length += KeyFieldPartSize(*KeyFieldDefinitions()[static_cast<size_t>(i)]);
  return static_cast<uint16_t>(std::min<uint32_t>(length, KeySize()));
}

void TDataCursor::PadKey(uint8_t* Key, uint32_t From, bool High) const {
  const uint8_t text_low = CharMap[0];
  const uint8_t text_high = CharMap[255];
  auto fill = [&](uint32_t Begin, uint32_t End, uint8_t Value) {
    Begin = std::max(Begin, From);
    End = std::min<uint32_t>(End, KeySize());
    if (Begin < End) std::memset(Key + Begin, Value, End - Begin);
  };
  if (IsPhysicalNavigation()) return;
  if (IndexPos() == kTextIndexPos) {
    // Field part (3 bytes), the word (61), the record ID (4).
    fill(3, 3 + kMaxTextIndexWordLength, High ? text_high : text_low);
    fill(3 + kMaxTextIndexWordLength, KeySize(), High ? 255 : 0);
    return;
  }
  uint32_t offset = 0;
  for (size_t i = 0; i < KeyFieldCount(); ++i) {
    const TFieldDefinition* field = KeyFieldDefinitions()[i];
    if (field == nullptr) break;
    const uint32_t end = offset + KeyFieldPartSize(*field);
    const bool text = field->DataType == dtString;
    uint8_t low = text ? text_low : 0;
    uint8_t high = text ? text_high : 255;
    // A descending field sorts its highest value first.
    if (KeyDescendingFields()[i]) std::swap(low, high);
    fill(offset, end, High ? high : low);
    offset = end;
  }
  fill(offset, KeySize(), High ? 255 : 0);
}

bool TDataCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength) {
  TKey key;
  GetKeyValues(CurrentRecord()->Buffer(), key.data());
  return CompareKeys(key.data(), KeyBuffer, CompareLength) == 0;
}

bool TDataCursor::Find(const uint8_t* Buffer, int32_t SearchFieldCount, uint16_t PartialLength,
                       uint8_t* NewRecordBuffer, const TFindOptions& Options) {
  const bool KeyProvided = Options.KeyProvided;
  const bool IsSoftSeek = Options.SoftSeek;
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  // Physical order has no key to search.
  if (Buffer == nullptr || IsPhysicalNavigation()) {
    unlock.Release();
    return false;
  }
  TKey key;
  TakeKey(*this, KeyProvided, Buffer, key);
  uint16_t compare_length = 0;
  bool found = SeekKey(*this, key, SearchFieldCount, PartialLength, IsSoftSeek, compare_length);
  // Filters may have moved the cursor on from the key found.
  if (!IsSoftSeek && found)
    found = CompareCurrentRecordToKey(key.data(), compare_length != 0 ? compare_length : KeySize());
  if (NewRecordBuffer != nullptr)
    std::memcpy(NewRecordBuffer, CurrentRecord()->Buffer(), RecordSize());
  unlock.Release();
  return found;
}

bool TDataCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || IsPhysicalNavigation()) return false;
  TKey key;
  GetKeyValues(Buffer, key.data());
  if (!FindExactIndexKey(key.data())) return false;
  RefreshCurrentRecord(kDirectionNone);
  if (NewRecordBuffer != nullptr)
    std::memcpy(NewRecordBuffer, CurrentRecord()->Buffer(), RecordSize());
  return true;
}

bool TDataCursor::ExactFindInIndex(uint8_t Index, const uint8_t* Buffer,
                                   uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || Index >= kTextIndexPos || Index > IndexCount()) return false;
  // A view left to be built when first read stays so: building it now
  // would reposition the cursor in the middle of the search (the record
  // number read there settles it), and it covers no more than the search
  // asks of it (no range or filter test).
  const bool pending = std::exchange(view_pending_, false);
  bool found = false;
  {
    TScopeGuard pend([&] { view_pending_ = pending; });
    TIndexPositionKeeper keep(*this);
    SelectIndexPosition(Index);
    found = ExactFind(Buffer, NewRecordBuffer);
  }
  // The entry found is of the other index: the cursor takes up its own
  // position again from the crack before its first record, unread.
  if (!pending) {
    StandBeforeFirstUnread();
  } else {
    if (IsPhysicalNavigation()) SetSequenceNumber(0);
    view_.SetIsBOF(true);
    view_.SetIsEOF(false);
  }
  return found;
}

bool TDataCursor::CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount) {
  if (Buffer == nullptr || IsPhysicalNavigation()) return false;
  TKey key;
  GetKeyValues(Buffer, key.data());
  bool result = false;
  if (SearchFieldCount > 0 && SearchFieldCount < KeyFieldCount()) {
    const uint16_t length = KeyLength(SearchFieldCount);
    PadKey(key.data(), length, /*High=*/false);
    FindIndexKey(key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
    result = HasCurrentEntry(*this) && CompareKeys(CurrentKey(), key.data(), length) <= 0;
  } else {
    result = FindIndexKey(key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
  }
  if (IsEOF()) MoveToLast();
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
      // The padding leaves a word key's field part as it finds it.
      std::memset(Key.data(), 0, std::min<size_t>(KeySize(), Key.size()));
      PadKey(Key.data(), 0, High);
      return;
    }
    TakeKey(*this, KeysProvided, Buffer, Key);
    if (PartialKey(*this, FieldCount, 0, length)) PadKey(Key.data(), length, High);
  };
  TKey key;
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
    if (First.KeyFields[i] == kRecordIDFieldNum || DataTable() == nullptr) continue;
    for (const TFieldDefinition& field : DataTable()->DataFile().FieldDefinitions())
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

// ---- locate ----

namespace {

// The first record matching Fields through the index at SearchPos, in that
// index's order; the cursor's own index is current again on every way out.
bool LocateThroughIndex(TDataCursor& Cursor, uint8_t SearchPos, int32_t FieldCount,
                        const uint8_t* RecordBuffer, uint16_t LastPartialLength) {
  const uint8_t own = Cursor.IndexPos();
  TKey key;
  uint16_t compare_length = 0;
  bool found = false;
  int32_t record = 0;
  {
    // A failed search leaves no entry of the search index as the position.
    TScopeGuard restore([&] {
      const TCursorView::TCounts counts = TCursorInternals::ViewCounts(Cursor);
      Cursor.SelectIndexPosition(own);
      Cursor.SetToNothing();
      TCursorInternals::RestoreViewCounts(Cursor, counts);
    });
    Cursor.SelectIndexPosition(SearchPos);
    Cursor.GetKeyValues(RecordBuffer, key.data());
    const int32_t whole_fields = LastPartialLength > 0 ? FieldCount - 1 : FieldCount;
    found = SeekKey(Cursor, key, whole_fields, LastPartialLength, /*IsSoftSeek=*/false,
                    compare_length);
    // Filters may have moved the cursor on from the key found.
    found =
        found && TCursorInternals::CompareCurrentRecordToKey(
                     Cursor, key.data(), compare_length != 0 ? compare_length : Cursor.KeySize());
    record = Cursor.PhysicalRecordNumber();
    restore.Dismiss();
  }
  if (own == SearchPos) return found;
  Cursor.SelectIndexPosition(own);
  if (!found) return false;
  // The record found, now in the cursor's own order.
  if (Cursor.IsPhysicalNavigation()) {
    TCursorInternals::SetToPhysicalPosition(Cursor, record);
    Cursor.RefreshCurrentRecord(kDirectionNone);
    return Cursor.PhysicalRecordNumber() == record;
  }
  Cursor.GetKeyValues(Cursor.CurrentRecord()->Buffer(), key.data());
  TCursorInternals::FindIndexKey(Cursor, key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
  Cursor.RefreshCurrentRecord(kDirectionNone);
  return TCursorInternals::CompareCurrentRecordToKey(Cursor, key.data(), Cursor.KeySize());
}

// A Boolean operator node that takes over Left and Right.
TExpToken* BooleanNode(TExpTokenType Type, TExpOperator Operator, const char* Literal,
                       TExpToken* Left, TExpToken* Right) {
  auto* node = new TExpToken();
  node->TokenType = Type;
  node->TokenOperator = Operator;
  node->TokenLiteral = Literal;
  node->DataType = dtBoolean;
  node->LeftExpToken.reset(Left);
  node->RightExpToken.reset(Right);
  Left->UpperExpToken = node;
  Right->UpperExpToken = node;
  return node;
}

// Field = the value the field has in RecordBuffer (NULL when it is NULL
// there), compared over PartialLength leading characters when not 0.
TExpToken* FieldEqualsValue(TDataCursor& Cursor, uint16_t FieldPos, const uint8_t* RecordBuffer,
                            bool IsCaseInsensitive, uint16_t PartialLength) {
  const TFieldDefinition& definition = *Cursor.FieldDefinitions()[FieldPos - 1];
  auto describe = [&](TExpToken* node) {
    node->TokenType = etFIELD;
    node->TokenLiteral = definition.FieldName;
    node->FieldName = definition.FieldName;
    node->FieldNumber = FieldPos;
    node->DataType = definition.DataType;
    node->SubType = definition.SubType;
    node->SetDataSize(definition.DataSize);
    node->DataDecimals = definition.DataDecimals;
  };
  TExpToken* field = new TExpToken();
  TScopeGuard free_field([&] { FreeExpression(field); });
  describe(field);
  TExpToken* value = new TExpToken();
  TScopeGuard free_value([&] { FreeExpression(value); });
  describe(value);
  std::vector<uint8_t> record(RecordBuffer, RecordBuffer + Cursor.RecordSize());
  TDataCursor::LoadExpressionField(reinterpret_cast<intptr_t>(&Cursor), record.data(), value);
  value->TokenType = etCONST;
  value->DataSource = nullptr;
  TExpToken* compare = BooleanNode(etCOMPARE, eoEQ, "=", field, value);
  free_field.Dismiss();
  free_value.Dismiss();
  compare->CaseInsensitive = IsCaseInsensitive;
  if (PartialLength > 0 && definition.DataType == dtString)
    compare->PartialLength = PartialLength;
  return compare;
}

// The first record matching Fields in the cursor's own order, through a
// filter that is dropped again on every way out.
bool LocateThroughFilter(TDataCursor& Cursor, const std::vector<uint16_t>& FieldPositions,
                         const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                         uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
  TExpToken* tree = nullptr;
  TScopeGuard free_tree([&] { FreeExpression(tree); });
  for (size_t i = 0; i < FieldPositions.size(); ++i) {
    const bool last = i + 1 == FieldPositions.size();
    TExpToken* compare = FieldEqualsValue(Cursor, FieldPositions[i], RecordBuffer,
                                          IsCaseInsensitive, last ? LastPartialLength : 0);
    TScopeGuard free_compare([&] { FreeExpression(compare); });
    tree = tree == nullptr ? compare : BooleanNode(etBINARY, eoAND, "AND", tree, compare);
    free_compare.Dismiss();
  }
  TFilter* filter = nullptr;
  TScopeGuard drop([&] {
    if (filter != nullptr) Cursor.DropFilter(filter);
  });
  Cursor.AddFilter(0, nullptr, tree, nullptr,
                   {.FreeTokens = true,
                    .UseExisting = true,
                    .CalculateCosts = true,
                    .CaseInsensitive = IsCaseInsensitive},
                   filter);
  free_tree.Dismiss();
  Cursor.ActivateFilter(filter);
  bool found = false;
  Cursor.MoveToFirst();
  if (HasCurrentEntry(Cursor)) {
    Cursor.RefreshCurrentRecord(kDirectionForward);
    Cursor.VerifyCurrentRecord(kDirectionForward);
    found = HasCurrentEntry(Cursor);
  }
  if (found && NewRecordBuffer != nullptr)
    std::memcpy(NewRecordBuffer, Cursor.CurrentRecord()->Buffer(), Cursor.RecordSize());
  drop.Dismiss();
  Cursor.DropFilter(filter);
  return found;
}

}  // namespace

bool TDataCursor::Locate(uint16_t NumberOfFields, const uint16_t* Fields,
                         const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                         uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  if (RecordBuffer == nullptr) {
    unlock.Release();
    return false;
  }
  std::vector<uint16_t> positions;
  for (size_t i = 0; Fields != nullptr && i < std::min<size_t>(NumberOfFields, kMaxKeyFields) &&
                     Fields[i] != 0;
       ++i) {
    size_t pos = 0;
    while (pos < FieldCount() && FieldDefinitions()[pos]->FieldNum != Fields[i]) ++pos;
    if (pos == FieldCount()) RaiseError(KORMEL_INVALIDFIELDNAME, std::to_string(Fields[i]));
    positions.push_back(static_cast<uint16_t>(pos + 1));
  }
  if (positions.empty()) {
    unlock.Release();
    return false;
  }
  std::vector<uint8_t> bookmark(BookmarkSize());
  GetBookmark(bookmark.data());
  // An index other than the current one serves only without a range, and
  // while no list of filter keys (kept for the current index) steers the
  // search.
  uint8_t search_pos = 0;
  const bool by_index =
      IndexAvailableForFields(static_cast<uint16_t>(positions.size()), Fields, IsCaseInsensitive,
                              /*MatchDescending=*/false, search_pos) &&
      (search_pos == IndexPos() || (!RangeInEffect() && FilterKeys().empty()));
  bool found = false;
  if (by_index) {
    found = LocateThroughIndex(*this, search_pos, static_cast<int32_t>(positions.size()),
                               RecordBuffer, LastPartialLength);
    if (found && NewRecordBuffer != nullptr)
      std::memcpy(NewRecordBuffer, CurrentRecord()->Buffer(), RecordSize());
  } else {
    found = LocateThroughFilter(*this, positions, RecordBuffer, IsCaseInsensitive,
                                LastPartialLength, NewRecordBuffer);
  }
  if (!found) SetToBookmark(bookmark.data(), /*NearSet=*/true, /*SuppressChangeDetection=*/true);
  unlock.Release();
  return found;
}

}  // namespace kormel
