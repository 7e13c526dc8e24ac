/*
 * Presents a single record in the engine's memory as a dataset with fields. Attach takes the
 * cursor and the buffers and opens or refreshes the dataset; opening builds the fields from the
 * cursor's definitions. Each read or write of a field then picks a buffer by the dataset's state
 * and lets the cursor convert the value in it. One flag set by Attach decides whether fields are
 * numbered by physical or by logical position, and every call to the cursor for a field has to
 * follow it.
 */
#include "dataaccess/kormel_record.h"

#include "dataaccess/kormel_blob_stream.h"
#include "engine/lib/md5.h"

namespace kormel {

using classlib::TDataSetState;
using classlib::TGetMode;
using classlib::TGetResult;

// ---- TKORMELRecordDataSet ----

TKORMELRecordDataSet::~TKORMELRecordDataSet() {
  // Closing has to happen here: once this destructor has ended, a virtual call from the base class
  // no longer reaches this class's InternalClose.
  Destroying();
  Close();
}

void TKORMELRecordDataSet::Attach(TDataCursor* Cursor, int32_t RecordNumber,
                                  uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer,
                                  bool PhysicalFields) {
  // Fields are built for one cursor and one way of numbering, so a change of either needs a close
  // and a fresh open. Close comes before FHandle is replaced, so the old fields are let go while
  // their own cursor is still set. With the same cursor a refresh is enough.
  if (Active() && (Cursor != FHandle || PhysicalFields != FPhysicalFields)) Close();
  FHandle = Cursor;
  FPhysicalFields = PhysicalFields;
  FRecordNumber = RecordNumber;
  FRecordBuffer = RecordBuffer;
  FOldRecordBuffer = OldRecordBuffer;
  if (Active())
    Refresh();
  else
    Open();
}

void TKORMELRecordDataSet::InternalOpen() {
  FieldDefs().SetUpdated(false);
  InitFieldDefs();
  GetIndexInfo();
  CreateFields();
  BindFields(true);
  // 0 is the place before the record, so the first gmNext lands on it. FOpen is set last: if a
  // step above throws, IsCursorOpen still says no.
  FPosition = 0;
  FOpen = true;
}

void TKORMELRecordDataSet::InternalClose() {
  BindFields(false);
  // Only fields that opening created are destroyed.
  if (DefaultFields()) DestroyFields();
  FIndexFieldCount = 0;
  FIndexFieldMap.fill(0);
  FOpen = false;
}

void TKORMELRecordDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (FHandle == nullptr) return;
  const uint16_t count = FPhysicalFields ? FHandle->PhysicalFieldCount() : FHandle->FieldCount();
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition* definition = FPhysicalFields
                                             ? FHandle->GetPhysicalFieldDefinitionByPos(pos)
                                             : FHandle->GetFieldDefinitionByPos(pos);
    if (definition->Hidden) continue;
    TFieldDefValues values = EngineFieldToFieldDef(*definition);
    // FieldNo is the position in the cursor, not in the list: if the second of three fields is
    // hidden, the other two keep 1 and 3. Reads and writes hand this number back to the cursor, so
    // closing the gap would address the wrong column.
    values.FieldNo = pos;
    AddFieldDefinition(values);
  }
}

void TKORMELRecordDataSet::GetIndexInfo() {
  FIndexFieldCount = 0;
  FIndexFieldMap.fill(0);
  if (FHandle == nullptr) return;
  // Without a selected index the key fields of index definition 0 are used.
  if (FHandle->IndexPos() == kPhysicalOrder || FHandle->IndexPos() == kNoIndexSelected) {
    const TIndexDefinition& primary = FHandle->GetIndexDefinition(0);
    FIndexFieldCount = primary.KeyFieldCount;
    FIndexFieldMap = primary.KeyFields;
  } else {
    FIndexFieldCount = FHandle->KeyFieldCount();
    FIndexFieldMap = FHandle->KeyFields();
  }
}

// The place is 0 before the record, 1 on it and 2 behind it. From 0, gmNext gives 1 and grOK, then
// 2 and grEOF; from 2, gmPrior gives 1 and grOK, then 0 and grBOF. The buffer is ignored because
// the record already lies in the engine's.
TGetResult TKORMELRecordDataSet::GetRecord(classlib::TRecordBuffer, TGetMode GetMode, bool) {
  if (FHandle == nullptr) return TGetResult::grError;
  switch (GetMode) {
    case TGetMode::gmCurrent:
      return FPosition == 1 ? TGetResult::grOK
                            : (FPosition < 1 ? TGetResult::grBOF : TGetResult::grEOF);
    case TGetMode::gmNext:
      ++FPosition;
      return FPosition <= 1 ? TGetResult::grOK : TGetResult::grEOF;
    case TGetMode::gmPrior:
      --FPosition;
      return FPosition >= 1 ? TGetResult::grOK : TGetResult::grBOF;
  }
  return TGetResult::grError;
}

bool TKORMELRecordDataSet::ActiveRecordBuffer(classlib::TRecordBuffer& Buffer) {
  // An insert's events have no old record: its fields read as NULL.
  Buffer = State() == TDataSetState::dsOldValue ? const_cast<uint8_t*>(FOldRecordBuffer)
                                                : FRecordBuffer;
  return Buffer != nullptr;
}

bool TKORMELRecordDataSet::GetFieldData(int FieldNo, void* Buffer) {
  classlib::TRecordBuffer record = nullptr;
  if (!ActiveRecordBuffer(record) || FHandle == nullptr) return false;
  const auto field = static_cast<uint16_t>(FieldNo);
  const TFieldDefinition* definition = FPhysicalFields
                                           ? FHandle->GetPhysicalFieldDefinitionByPos(field)
                                           : FHandle->GetFieldDefinitionByPos(field);
  std::vector<uint8_t> scratch;
  auto* target = static_cast<uint8_t*>(Buffer);
  // A null Buffer asks only whether the field has a value. The cursor still needs somewhere to
  // write, so a scratch buffer of the field's size plus one byte takes the result.
  if (target == nullptr) {
    scratch.resize(definition->DataSize + 1u);
    target = scratch.data();
  }
  bool blank = true;
  if (FPhysicalFields)
    FHandle->GetPhysicalField(field, record, target, blank);
  else
    FHandle->GetField(field, record, target, blank);
  return !blank;
}

bool TKORMELRecordDataSet::GetFieldData(classlib::TField* Field, void* Buffer) {
  // Field numbers start at 1; a field with 0 or less has no column in the record and reads as
  // NULL.
  return Field->FieldNo() > 0 && GetFieldData(Field->FieldNo(), Buffer);
}

void TKORMELRecordDataSet::SetFieldData(classlib::TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert &&
      state != TDataSetState::dsSetKey)
    return;
  classlib::TRecordBuffer record = nullptr;
  if (Field->FieldNo() <= 0 || !ActiveRecordBuffer(record) || FHandle == nullptr) return;
  const auto field = static_cast<uint16_t>(Field->FieldNo());
  const auto* value = static_cast<const uint8_t*>(Buffer);
  if (FPhysicalFields)
    FHandle->PutPhysicalField(field, record, value, false);
  else
    FHandle->PutField(field, record, value, false, false);
  // Sent after the value is in the record, so whoever reads the field on this event sees the new
  // one.
  DataEvent(classlib::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

int64_t TKORMELRecordDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
  classlib::TRecordBuffer record = nullptr;
  if (!ActiveRecordBuffer(record) || FHandle == nullptr) return 0;
  return ReadWholeBlob(record, FieldNo, FPhysicalFields, Buffer);
}

void TKORMELRecordDataSet::CloseBlob(classlib::TField* Field) {
  classlib::TRecordBuffer record = nullptr;
  if (!ActiveRecordBuffer(record) || FHandle == nullptr || Field->FieldNo() <= 0) return;
  FHandle->FreeBlob(static_cast<uint16_t>(Field->FieldNo()), record,
                    {.UsePhysicalFields = FPhysicalFields});
}

std::unique_ptr<classlib::TStream> TKORMELRecordDataSet::CreateBlobStream(
    classlib::TField* Field, classlib::TBlobStreamMode Mode) {
  // The cast is to a reference, so a field that is not a blob field throws std::bad_cast instead
  // of giving a null pointer.
  return std::make_unique<TKORMELBlobStream>(&dynamic_cast<classlib::TBlobField&>(*Field), Mode);
}

void TKORMELRecordDataSet::SetStateFieldValue(TDataSetState State, classlib::TField* Field,
                                              const classlib::TVariant& Value) {
  if (State == TDataSetState::dsOldValue) return;
  TDataSet::SetStateFieldValue(State, Field, Value);
}

bool TKORMELRecordDataSet::GetIsIndexField(classlib::TField* Field) {
  return InIndexMap(FIndexFieldMap, FIndexFieldCount, Field);
}

// ---- TKORMELRecord ----

int TKORMELRecord::RecordSize() const {
  TDataCursor* cursor = FRecordDataSet->Handle();
  return cursor != nullptr ? cursor->RecordSize() : 0;
}

int32_t TKORMELRecord::RecordID() const {
  const uint8_t* record = FRecordDataSet->RecordBuffer();
  return record != nullptr ? TDataCursor::GetRecordID(record) : 0;
}

std::string TKORMELRecord::RecordHash() const {
  const uint8_t* record = FRecordDataSet->RecordBuffer();
  return record != nullptr ? MD5DigestToHex(TDataCursor::GetRecordHash(record)) : std::string();
}

void TKORMELRecord::EndEdit() {
  // Does nothing outside the edit state, so it can be called without asking first.
  if (!Editing()) return;
  // Field writes went into the engine's buffer as they were made and InternalPost is empty, so
  // Post stores nothing more and just ends the edit.
  if (Modified())
    FRecordDataSet->Post();
  else
    FRecordDataSet->Cancel();
}

}  // namespace kormel
