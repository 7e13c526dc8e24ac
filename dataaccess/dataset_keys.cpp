// Engine dataset: the six key buffers, key editing, ranges and the index
// switch.
#include <cstring>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_dataset.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

using classlib::TDataSetState;
using classlib::TField;
using classlib::TVariant;

namespace {

constexpr const char* kNoIndexFields = "No fields defined for the current index";
constexpr const char* kFieldIndexRange = "Field index out of range";
constexpr const char* kIndexFieldAccess = "Cannot access index field '%s'";
constexpr const char* kNotEditing = "Table is not in edit or insert mode";

// Compares flags, field count and record bytes. Records of different length count as different.
bool SameKey(const TKORMELDataSet::TKeyBuffer& A, const TKORMELDataSet::TKeyBuffer& B) {
  return A.Modified == B.Modified && A.FieldCount == B.FieldCount && A.Record == B.Record;
}

// A value into a key field: 64-bit integers stay 64 bits.
void AssignKeyValue(TField* Field, const TVariant& Value) {
  // Null and empty values clear the field, so such a key part is searched as null.
  if (Value.IsClear())
    Field->Clear();
  else if (dynamic_cast<classlib::TLargeintField*>(Field) != nullptr)
    Field->SetAsLargeInt(Value.AsInt64());
  else
    Field->SetAsVariant(Value);
}

}  // namespace

// ---- Housekeeping ----

void TKORMELDataSet::InitKeyBuffer(TKeyBuffer& Buffer) {
  // Leaves an empty key. The zeroing also covers the calculated fields' bytes behind the record;
  // ClearRecord then lets the engine set up its own part. With no cursor the zeros have to do.
  Buffer.Modified = false;
  Buffer.FieldCount = 0;
  std::fill(Buffer.Record.begin(), Buffer.Record.end(), 0);
  if (FHandle != nullptr && !Buffer.Record.empty()) FHandle->ClearRecord(Buffer.Record.data());
}

// Each buffer holds a full record plus the calculated fields, so key values can be set through the
// ordinary field objects. FRecordSize must be known by now.
void TKORMELDataSet::AllocKeyBuffers() {
  const size_t size = static_cast<size_t>(FRecordSize) + static_cast<size_t>(CalcFieldsSize());
  for (auto* set : {&FKeyBuffers, &FSaveKeyBuffers})
    for (TKeyBuffer& buffer : *set) {
      buffer.Record.assign(size, 0);
      InitKeyBuffer(buffer);
    }
}

void TKORMELDataSet::FreeKeyBuffers() {
  for (auto* set : {&FKeyBuffers, &FSaveKeyBuffers})
    for (TKeyBuffer& buffer : *set) buffer = TKeyBuffer();
  // Both pointers lead into the buffers just freed.
  FKeyBuffer = nullptr;
  FKeyBufferRecord = nullptr;
}

// Copies the working buffers aside and leaves them zeroed but at their old length, so they
// describe no key and no range.
void TKORMELDataSet::SaveKeyBuffers() {
  for (size_t i = 0; i < FKeyBuffers.size(); ++i) {
    FSaveKeyBuffers[i] = FKeyBuffers[i];
    FKeyBuffers[i].Modified = false;
    FKeyBuffers[i].FieldCount = 0;
    std::fill(FKeyBuffers[i].Record.begin(), FKeyBuffers[i].Record.end(), 0);
  }
}

void TKORMELDataSet::RestoreKeyBuffers() {
  FKeyBuffers = FSaveKeyBuffers;
  // Zeroed bounds differ from any saved range, so the next ApplyKeyRange
  // hands it to the cursor again.
  for (size_t i : {size_t{3}, size_t{4}}) {
    FKeyBuffers[i].Modified = false;
    FKeyBuffers[i].FieldCount = 0;
    std::fill(FKeyBuffers[i].Record.begin(), FKeyBuffers[i].Record.end(), 0);
  }
}

// ---- Key editing ----

void TKORMELDataSet::CheckSetKeyMode() {
  if (State() != TDataSetState::dsSetKey) classlib::DatabaseError(kNotEditing, this);
}

int32_t TKORMELDataSet::KeyFieldCount() {
  CheckSetKeyMode();
  return FKeyBuffer->FieldCount;
}

void TKORMELDataSet::SetKeyFieldCount(int32_t Value) {
  CheckSetKeyMode();
  FKeyBuffer->FieldCount = Value;
}

// Starts editing one key buffer in place, from browse mode only. Buffer 5 receives a copy before
// any clearing, so Cancel can bring back the key as it was. Without Clear the old values stay and
// can be changed one at a time.
void TKORMELDataSet::BeginKeyEdit(int Index, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &GetKeyBuffer(Index);
  FKeyBuffers[5] = *FKeyBuffer;
  if (Clear) InitKeyBuffer(*FKeyBuffer);
  FKeyBufferRecord = FKeyBuffer->Record.data();
  SetState(TDataSetState::dsSetKey);
  // The dataset's Modified flag stands in for the buffer's own during the edit; EndKeyEdit writes
  // it back on commit.
  SetModified(FKeyBuffer->Modified);
  DataEvent(classlib::TDataEvent::deDataSetChange, 0);
}

void TKORMELDataSet::EndKeyEdit(bool Commit) {
  DataEvent(classlib::TDataEvent::deCheckBrowseMode, 0);
  if (Commit) {
    FKeyBuffer->Modified = Modified();
  } else {
    std::vector<uint8_t>& record = FKeyBuffer->Record;
    FKeyBuffer->Modified = FKeyBuffers[5].Modified;
    FKeyBuffer->FieldCount = FKeyBuffers[5].FieldCount;
    // The bytes are copied into the existing record rather than replacing the vector, so
    // FKeyBufferRecord keeps pointing at valid storage.
    std::copy(FKeyBuffers[5].Record.begin(), FKeyBuffers[5].Record.end(), record.begin());
  }
  SetState(TDataSetState::dsBrowse);
  DataEvent(classlib::TDataEvent::deDataSetChange, 0);
}

void TKORMELDataSet::Post() {
  if (State() != TDataSetState::dsSetKey) return TKORMELBaseDataSet::Post();
  // Values still pending in attached controls must reach the key buffer before it is committed.
  UpdateRecord();
  EndKeyEdit(true);
}

void TKORMELDataSet::Cancel() {
  if (State() != TDataSetState::dsSetKey) return TKORMELBaseDataSet::Cancel();
  EndKeyEdit(false);
}

// ---- Index fields ----

TField* TKORMELDataSet::GetIndexField(int Index) {
  // Turns a position within the index into a field object through the index's field numbers. With
  // an index on CustNo and OrderNo, position 1 is OrderNo.
  if (Index < 0 || Index >= FIndexFieldCount) classlib::DatabaseError(kFieldIndexRange, this);
  const uint16_t number = FIndexFieldMap[static_cast<size_t>(Index)];
  for (int i = 0; i < Fields().Count(); ++i)
    if (Fields()[i]->FieldNo() == number) return Fields()[i];
  // Reached only when the dataset has no field object for the index column; the rest finds a name
  // for the error message.
  std::string name;
  if (number == kRecordIDFieldNo)
    name = "RecordID";
  else if (number == kRecordHashFieldNo)
    name = "RecordHash";
  else if (FHandle != nullptr)
    name = FHandle->GetFieldDefinitionByPos(number)->FieldName;
  classlib::DatabaseErrorFmt(kIndexFieldAccess, name, this);
}

void TKORMELDataSet::SetIndexField(int Index, const TVariant& Value) {
  AssignKeyValue(GetIndexField(Index), Value);
}

// Fills a key buffer from values without a visible key edit. The guard puts back the edit
// pointers, the Modified flag and the state, also when a value fails or there are more values than
// index fields.
void TKORMELDataSet::SetKeyFields(int Index, const std::vector<TVariant>& Values) {
  if (FIndexFieldCount == 0) classlib::DatabaseError(kNoIndexFields, this);
  TKeyBuffer* saved_buffer = FKeyBuffer;
  classlib::TRecordBuffer saved_record = FKeyBufferRecord;
  const bool saved_modified = Modified();
  const TDataSetState state = SetTempState(TDataSetState::dsSetKey);
  TScopeGuard back([&] {
    FKeyBuffer = saved_buffer;
    FKeyBufferRecord = saved_record;
    SetModified(saved_modified);
    RestoreState(state);
  });
  FKeyBuffer = &GetKeyBuffer(Index);
  InitKeyBuffer(*FKeyBuffer);
  FKeyBufferRecord = FKeyBuffer->Record.data();
  // Cleared first so that the flag afterwards tells whether this key was given values. An empty
  // list leaves it false, which ApplyKeyRange reads as an open end.
  SetModified(false);
  for (size_t i = 0; i < Values.size(); ++i)
    AssignKeyValue(GetIndexField(static_cast<int>(i)), Values[i]);
  // Fewer values than index fields make a partial key: one value on a two-field index compares the
  // first field alone.
  FKeyBuffer->FieldCount = static_cast<int32_t>(Values.size());
  FKeyBuffer->Modified = Modified();
}

// ---- Ranges ----

bool TKORMELDataSet::ApplyKeyRange() {
  // Buffers 1 and 2 hold the wanted start and end, 3 and 4 the ones the cursor last received.
  // False means the cursor's range was left alone, either because nothing changed or because there
  // is no cursor.
  if (FHandle == nullptr) return false;
  if (SameKey(FKeyBuffers[1], FKeyBuffers[3]) && SameKey(FKeyBuffers[2], FKeyBuffers[4]))
    return false;
  // Room for the largest key image: a non-unique key with its record ID.
  kormel::TKeyBuffer start{};
  kormel::TKeyBuffer end{};
  const uint8_t* start_key = nullptr;
  const uint8_t* end_key = nullptr;
  // A bound that was never set stays a null pointer and leaves that end of the range open.
  if (FKeyBuffers[1].Modified) {
    FHandle->GetKeyValues(FKeyBuffers[1].Record.data(), start.data());
    start_key = start.data();
  }
  if (FKeyBuffers[2].Modified) {
    FHandle->GetKeyValues(FKeyBuffers[2].Record.data(), end.data());
    end_key = end.data();
  }
  FHandle->SetRange(true, start_key, FKeyBuffers[1].FieldCount, end_key,
                    FKeyBuffers[2].FieldCount);
  // Recorded only after SetRange has succeeded; after a failure the pairs still differ and the
  // next call tries again.
  FKeyBuffers[3] = FKeyBuffers[1];
  FKeyBuffers[4] = FKeyBuffers[2];
  return true;
}

bool TKORMELDataSet::ResetKeyRange() {
  if (FHandle == nullptr || !FHandle->RangeInEffect()) return false;
  FHandle->ResetRange();
  // The applied bounds are cleared along with the wanted ones, so setting the same range later is
  // seen as a change and reaches the cursor.
  for (int i = 1; i <= 4; ++i) InitKeyBuffer(GetKeyBuffer(i));
  return true;
}

// Prepares the detail range for a master's link fields; the cursor sees it only at the next
// ApplyKeyRange.
void TKORMELDataSet::SetLinkRange(const std::vector<TField*>& LinkFields) {
  TKeyBuffer* saved_buffer = FKeyBuffer;
  classlib::TRecordBuffer saved_record = FKeyBufferRecord;
  const TDataSetState state = SetTempState(TDataSetState::dsSetKey);
  TScopeGuard back([&] {
    FKeyBuffer = saved_buffer;
    FKeyBufferRecord = saved_record;
    RestoreState(state);
  });
  FKeyBuffer = &GetKeyBuffer(1);
  InitKeyBuffer(*FKeyBuffer);
  FKeyBufferRecord = FKeyBuffer->Record.data();
  // Set by hand rather than taken from the dataset, so the bound counts even if a link value is
  // null.
  FKeyBuffer->Modified = true;
  for (size_t i = 0; i < LinkFields.size(); ++i)
    AssignKeyValue(GetIndexField(static_cast<int>(i)), LinkFields[i]->AsVariant());
  FKeyBuffer->FieldCount = static_cast<int32_t>(LinkFields.size());
  // Start and end are equal, so the range holds exactly the records that match: a link value of 2
  // selects CustNo 2 alone.
  FKeyBuffers[2] = FKeyBuffers[1];
}

// ---- Changing the index ----

void TKORMELDataSet::SwitchToIndex(const std::string& IndexName) {
  // The bounds are keys of the old index and mean nothing in the new one, so the range goes first.
  // The cursor is then put on the current record before the order changes under it.
  ResetKeyRange();
  UpdateCursorPos();
  if (IndexName.empty())
    FHandle->SetIndexPosition(0);
  else
    FHandle->SetIndexName(IndexName);
  // Details of the old index are cleared before GetIndexInfo reads the new ones.
  FIndexFieldCount = 0;
  FKeySize = 0;
  FIndexFieldMap.fill(0);
  RebuildRecordBuffers();
  GetIndexInfo();
}

void TKORMELDataSet::RebuildRecordBuffers() {
  if (FHandle == nullptr ||
      (FHandle->RecordSize() == FRecordSize && FHandle->BookmarkSize() == BookmarkSize()))
    return;
  // The bookmark, and with it every record buffer, has the new cursor's
  // size.
  const int buffers = BufferCount() + 1;
  // Kept because ComputeBufferLayout changes FRecordSize, and the key buffers need rebuilding only
  // if it did.
  const uint16_t old_record_size = FRecordSize;
  // Buffers of the old size are released before the layout is computed and allocated again after
  // it; a buffer kept across the change would have the wrong length.
  SetBufListSize(0);
  FreeRecordBuffer(FOldRecordBuffer);
  ComputeBufferLayout(true);
  FOldRecordBuffer = AllocRecordBuffer();
  SetBufListSize(buffers);
  // Keys are built from the key buffers' records: they must have the new
  // record size too. The saved ones keep theirs for the cursor they belong
  // to.
  if (FRecordSize != old_record_size)
    for (TKeyBuffer& buffer : FKeyBuffers) {
      // The resized buffers come out empty, so keys set before the change have to be entered
      // again.
      buffer.Record.assign(static_cast<size_t>(FRecordSize) + CalcFieldsSize(), 0);
      InitKeyBuffer(buffer);
    }
}

}  // namespace kormel
