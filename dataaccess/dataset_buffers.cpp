// Engine dataset: record buffers, opening and closing, field data.
#include <cstring>

#include "classlib/dataset/data_set.h"
#include "dataaccess/kormel_dataset.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/md5.h"

namespace kormel {

using classlib::TDataSetState;
using classlib::TField;
using classlib::TFieldKind;
using classlib::TRecordBuffer;

namespace {

constexpr const char* kErrorCreatingHandle = "Error creating table handle";
constexpr const char* kNotEditing = "Table is not in edit or insert mode";
constexpr const char* kNotIndexField = "Field '%s' is not in the current index";
constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";

// Field kinds that may stand for a field of the cursor. Callers also require a FieldNo above 0
// before they look up its definition.
bool DataKind(const TField* field) {
  return field->FieldKind() == TFieldKind::fkData ||
         field->FieldKind() == TFieldKind::fkInternalCalc ||
         field->FieldKind() == TFieldKind::fkAggregate;
}

}  // namespace

// ---- TKORMELBaseDataSet ----

void TKORMELBaseDataSet::AddFieldDefinition(const TFieldDefValues& Definition) {
  if (Definition.DataType == classlib::ftUnknown) return;
  classlib::TFieldDefs& defs = FieldDefs();
  defs.BeginUpdate();
  // Keeps BeginUpdate and EndUpdate paired even when a setter below throws.
  TScopeGuard end([&] { defs.EndUpdate(); });
  classlib::TFieldDef* def = defs.AddFieldDef();
  def->SetName(Definition.Name);
  def->SetDataType(Definition.DataType);
  def->SetSize(Definition.Size);
  // An auto-increment field is never marked required, even if its definition says so, so that
  // leaving it blank is no error.
  def->SetRequired(Definition.DataType != classlib::ftAutoInc && Definition.Required);
  def->SetFieldNo(Definition.FieldNo);
}

void TKORMELBaseDataSet::DataConvert(TField* Field, const void* Source, void* Dest,
                                     bool ToNative) {
  // Cleared first, so that bytes the conversion leaves untouched hold zeros and not what was in
  // the buffer before.
  if (ToNative && Field->DataType() == classlib::ftBCD) std::memset(Dest, 0, Field->DataSize());
  TDataSet::DataConvert(Field, Source, Dest, ToNative);
}

// Reads a whole BLOB in one call and returns its size. Buffer only grows, so callers must go by
// the result and not by Buffer.size(): with a 500-byte buffer and a 120-byte BLOB the buffer stays
// at 500 and 120 is returned.
int64_t TKORMELBaseDataSet::ReadWholeBlob(uint8_t* Record, int FieldNo, bool PhysicalFields,
                                          std::vector<uint8_t>& Buffer) {
  const auto field = static_cast<uint16_t>(FieldNo);
  int32_t size = 0;
  FHandle->OpenBlob(field, Record, 1, {.UsePhysicalFields = PhysicalFields}, size);
  // Set up only after OpenBlob has succeeded, so a failed open is not followed by a free; from
  // here on every exit frees the BLOB.
  TScopeGuard release(
      [&] { FHandle->FreeBlob(field, Record, {.UsePhysicalFields = PhysicalFields}); });
  if (size > 0) {
    if (Buffer.size() < static_cast<size_t>(size)) Buffer.resize(static_cast<size_t>(size));
    int32_t actual = 0;
    FHandle->GetBlob(field, Record, 0, Buffer.data(), size, actual, PhysicalFields);
  }
  return size;
}

bool TKORMELBaseDataSet::InIndexMap(const std::array<uint16_t, kMaxKeyFields>& Map,
                                    int32_t Count, const TField* Field) {
  // GetIndexInfo fills unused map entries with 0, so a field without a cursor number must not be
  // compared with them.
  if (Field->FieldNo() <= 0) return false;
  for (int32_t i = 0; i < Count && i < static_cast<int32_t>(kMaxKeyFields); ++i)
    if (Map[static_cast<size_t>(i)] == Field->FieldNo()) return true;
  return false;
}

// ---- TKORMELDataSet: life and buffers ----

TKORMELDataSet::TKORMELDataSet(classlib::TComponent* Owner) : TKORMELBaseDataSet(Owner) {}

TKORMELDataSet::~TKORMELDataSet() {
  // Closing has to happen in this destructor: once it ends, virtual calls no longer reach this
  // class's CloseCursor and InternalClose. The update object is released last, so that it keeps no
  // pointer to a dead dataset.
  Destroying();
  Close();
  SetUpdateObject(nullptr);
}

// Buffers start zeroed, which also marks every calculated field as NULL. FRecBufSize must be set
// by ComputeBufferLayout first, and a buffer made before a layout change has the wrong size.
TRecordBuffer TKORMELDataSet::AllocRecordBuffer() { return new uint8_t[FRecBufSize]{}; }

void TKORMELDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

int32_t TKORMELDataSet::BufferPosition(const uint8_t* Buffer) const {
  int32_t position;
  // Copied bytewise because FRecInfoOfs follows the record size and need not be aligned for an
  // int32_t.
  std::memcpy(&position, Buffer + FRecInfoOfs, 4);
  return position;
}

void TKORMELDataSet::SetBufferPosition(uint8_t* Buffer, int32_t Position) const {
  std::memcpy(Buffer + FRecInfoOfs, &Position, 4);
}

// Calculated fields lie right behind the engine's record. Each slot starts with a flag byte, 0 for
// NULL, and the value follows from the next byte.
uint8_t* TKORMELDataSet::CalcSlot(uint8_t* Buffer, const TField* Field) const {
  return Buffer + FRecordSize + Field->Offset();
}

// ---- Opening and closing ----

void TKORMELDataSet::OpenCursor(bool InfoQuery) {
  // The cursor must exist before the base class goes on with opening, because InternalOpen uses
  // FHandle without a check.
  FHandle = OpenEngineCursor();
  if (FHandle == nullptr) classlib::DatabaseError(kErrorCreatingHandle, this);
  TDataSet::OpenCursor(InfoQuery);
}

// Prepares everything that depends on the cursor, in an order where each step uses the one before:
// definitions lead to fields, bound fields give the calculated size, and that gives the buffer
// layout. Only then may record buffers be allocated.
void TKORMELDataSet::InternalOpen() {
  FRecordSize = FHandle->RecordSize();
  SetBookmarkSize(FHandle->BookmarkSize());
  FCanModify = !FHandle->ReadOnly();
  FieldDefs().SetUpdated(false);
  InitFieldDefs();
  GetIndexInfo();
  CreateFields();
  BindFields(true);
  ApplyFieldDescriptions();
  ApplyFieldOrigins();
  ComputeBufferLayout(false);
  FOldRecordBuffer = AllocRecordBuffer();
  AllocKeyBuffers();
  CursorOpened();
  // Filters go on before the cursor is placed at the beginning, so that the first fetch already
  // honours them.
  if (Filtered()) ActivateFilters();
  FHandle->SetToBegin();
}

void TKORMELDataSet::InternalInitFieldDefs() {
  ClearFieldDefinitions();
  if (FHandle != nullptr) ReadFieldDefinitions(*FHandle);
}

void TKORMELDataSet::ReadFieldDefinitions(TDataCursor& Cursor) {
  // Positions count from 1 and are kept as field numbers. A hidden field leaves a gap: if the
  // second of three is hidden, the dataset gets fields 1 and 3, and these still address the right
  // cursor fields.
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
    const TFieldDefinition* definition = Cursor.GetFieldDefinitionByPos(pos);
    if (definition->Hidden) continue;
    TFieldDefValues values = EngineFieldToFieldDef(*definition);
    values.FieldNo = pos;
    AddFieldDefinition(values);
  }
}

void TKORMELDataSet::ComputeBufferLayout(bool RereadSizes) {
  if (FHandle == nullptr) return;
  if (RereadSizes) {
    FRecordSize = FHandle->RecordSize();
    SetBookmarkSize(FHandle->BookmarkSize());
  }
  // A buffer holds the record, the calculated fields, 8 bytes of record info (the position is in
  // the first 4) and the bookmark. With a record of 100 bytes, 20 of calculated fields and a
  // bookmark of 12, the info starts at 120, the bookmark at 128, and the whole is 140 bytes.
  FRecInfoOfs = static_cast<uint16_t>(FRecordSize + CalcFieldsSize());
  FBookmarkOfs = static_cast<uint16_t>(FRecInfoOfs + 8);
  FRecBufSize = static_cast<uint16_t>(FRecInfoOfs + BookmarkSize() + 8);
}

void TKORMELDataSet::GetIndexInfo() {
  // Reset before the check, so that a result set or a missing cursor leaves no index fields from
  // an earlier one; GetIsIndexField then answers false for every field.
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  FKeySize = 0;
  FIndexFieldMap.fill(0);
  if (FHandle == nullptr || FHandle->ResultSet()) return;
  FCaseInsIndex = FHandle->KeyCaseInsensitive();
  FIndexFieldCount = FHandle->KeyFieldCount();
  FIndexFieldMap = FHandle->KeyFields();
  FKeySize = FHandle->KeySize();
}

void TKORMELDataSet::ApplyFieldDescriptions() {
  if (FHandle == nullptr || !FAutoDisplayLabels) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* field = Fields()[i];
    if (!DataKind(field) || field->FieldNo() <= 0) continue;
    const TFieldDefinition* definition =
        FHandle->GetFieldDefinitionByPos(static_cast<uint16_t>(field->FieldNo()));
    // An empty description keeps the label the field already has.
    if (!definition->Description.empty()) field->SetDisplayLabel(definition->Description);
  }
}

void TKORMELDataSet::ApplyFieldOrigins() {
  if (FHandle == nullptr) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* field = Fields()[i];
    if (!DataKind(field) || field->FieldNo() <= 0) continue;
    field->SetOrigin(
        FHandle->GetFieldDefinitionByPos(static_cast<uint16_t>(field->FieldNo()))->FieldOrigin);
  }
}

void TKORMELDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  // Switching off changes no labels: ApplyFieldDescriptions returns at once and those already set
  // remain.
  if (Active()) ApplyFieldDescriptions();
}

void TKORMELDataSet::DoBeforeClose() {
  // A pending edit, insert or key entry is cancelled while the cursor and the buffers still exist.
  const TDataSetState state = State();
  if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
      state == TDataSetState::dsSetKey)
    Cancel();
  TDataSet::DoBeforeClose();
}

void TKORMELDataSet::CloseCursor() {
  // The cursor goes also when the framework's close fails half-way.
  TScopeGuard release([this] {
    // Closing while caching only goes back to the table's own cursor; the
    // filters kept aside belong to it and go with it.
    if (FCachingUpdates) {
      // The table's cursor has to be back in FHandle before CloseEngineCursor runs, since that
      // closes whatever FHandle points to.
      FHandle = FCachedHandle;
      FCachedHandle = nullptr;
      FCachingUpdates = false;
      FSaveExprFilter = FSaveFuncFilter = nullptr;
    }
    // Filter handles mean nothing without their cursor, so they are forgotten before it is closed.
    FExprFilter = FFuncFilter = nullptr;
    FInternalFiltered = false;
    if (FHandle != nullptr) CloseEngineCursor();
    // Needed for result sets too: CloseEngineCursor returns early for them and leaves FHandle set.
    FHandle = nullptr;
  });
  TDataSet::CloseCursor();
}

void TKORMELDataSet::CloseEngineCursor() {
  if (FHandle == nullptr || FHandle->ResultSet()) return;
  // Ownership moves to the local pointer and FHandle is cleared first, so the cursor is deleted
  // even when CloseCursor throws, and nothing can reach it through the dataset meanwhile.
  std::unique_ptr<TDataCursor> cursor(FHandle);
  FHandle = nullptr;
  cursor->CloseCursor(false);
}

void TKORMELDataSet::InternalClose() {
  FreeRecordBuffer(FOldRecordBuffer);
  FreeKeyBuffers();
  BindFields(false);
  // Only fields made automatically on opening are destroyed; those defined by the program stay for
  // the next open.
  if (DefaultFields()) DestroyFields();
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  FKeySize = 0;
  FCanModify = false;
}

// ---- Field data ----

bool TKORMELDataSet::ActiveRecordBuffer(TRecordBuffer& Buffer) {
  // Chooses the buffer that field access means in the current state, and returns false when there
  // is none. Field reads, writes and BLOB calls rely on it, so a state without a case here has no
  // field data.
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsInactive:
    case TDataSetState::dsBlockRead:
      // With no records ActiveBuffer holds no real record, so browsing an empty view yields no
      // buffer.
      Buffer = IsEmpty() ? nullptr : ActiveBuffer();
      break;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      Buffer = ActiveBuffer();
      break;
    case TDataSetState::dsSetKey:
      Buffer = FKeyBufferRecord;
      break;
    case TDataSetState::dsCalcFields:
      // A lookup in progress takes precedence over the record whose calculated fields are being
      // filled.
      Buffer = FLookupRecord != nullptr ? FLookupRecord : CalcBuffer();
      break;
    case TDataSetState::dsFilter:
      Buffer = FFilterBuffer;
      break;
    case TDataSetState::dsOldValue:
      Buffer = FOldRecordBuffer;
      break;
    default:
      Buffer = nullptr;
  }
  return Buffer != nullptr;
}

bool TKORMELDataSet::GetFieldData(int FieldNo, void* Buffer) {
  TRecordBuffer record = nullptr;
  // A scan reads every field of every record while browsing: the active
  // buffer straight away (the window is empty exactly when IsEmpty says
  // so in this state), the other states through the general switch.
  if (State() == TDataSetState::dsBrowse) {
    if (WindowRecordCount() == 0 || FHandle == nullptr) return false;
    record = ActiveBuffer();
    if (record == nullptr) return false;
  } else if (!ActiveRecordBuffer(record) || FHandle == nullptr) {
    return false;
  }
  // A null Buffer asks only whether the field has a value.
  if (Buffer == nullptr) return FieldHasValue(FieldNo, record);
  bool blank = true;
  FHandle->GetField(static_cast<uint16_t>(FieldNo), record, static_cast<uint8_t*>(Buffer), blank);
  return !blank;
}

// Apart from the value read: its probe would give every read of a value the
// large stack frame (and its guard) of this rarer one.
bool TKORMELDataSet::FieldHasValue(int FieldNo, TRecordBuffer Record) {
  // Only the flag is wanted, but the cursor copies the value too: a probe
  // on the stack for the usual widths keeps IsNull free of the heap.
  const size_t size = FHandle->GetFieldDefinitionByPos(FieldNo)->DataSize + 1u;
  uint8_t probe[256];
  std::vector<uint8_t> wide;
  uint8_t* scratch = probe;
  // The size includes one byte beyond DataSize: a DataSize of 255 needs 256 bytes and fits the
  // probe, while 256 needs 257 and goes to the heap.
  if (size > sizeof probe) {
    wide.resize(size);
    scratch = wide.data();
  }
  bool blank = true;
  FHandle->GetField(static_cast<uint16_t>(FieldNo), Record, scratch, blank);
  return !blank;
}

bool TKORMELDataSet::GetFieldData(TField* Field, void* Buffer) {
  // Positive numbers belong to the cursor's fields; the others are read from their slot behind the
  // record.
  if (Field->FieldNo() > 0) return GetFieldData(Field->FieldNo(), Buffer);
  // A calculated or lookup field outside these states has no slot to read:
  // it is NULL rather than whatever the caller's buffer held.
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsBlockRead:
      break;
    default:
      return false;
  }
  TRecordBuffer record = nullptr;
  if (!ActiveRecordBuffer(record)) return false;
  const uint8_t* slot = CalcSlot(record, Field);
  if (slot[0] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
  return true;
}

void TKORMELDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  // Writes one field into the buffer of the current state. Cursor fields go through PutField and
  // calculated ones into their slot; states that allow no writing raise an error before anything
  // is touched.
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      classlib::DatabaseError(kNotEditing, this);
  }
  // Key entry accepts only fields of the current index. When FIndexFieldCount is 0 there is
  // nothing to compare with, and only negative field numbers are refused.
  if (state == TDataSetState::dsSetKey &&
      (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !Field->IsIndexField())))
    classlib::DatabaseErrorFmt(kNotIndexField, Field->DisplayName(), this);
  TRecordBuffer record = nullptr;
  ActiveRecordBuffer(record);
  if (record == nullptr) classlib::DatabaseError(kNotEditing, this);
  if (Field->FieldNo() > 0) {
    // While calculated fields are being filled, only their own slots may be written, not the
    // stored record.
    if (state == TDataSetState::dsCalcFields) classlib::DatabaseError(kNotEditing, this);
    // Key and filter values are only for searching, so a read-only field may take them.
    if (Field->ReadOnly() && state != TDataSetState::dsSetKey && state != TDataSetState::dsFilter)
      classlib::DatabaseErrorFmt(kFieldReadOnly, Field->DisplayName(), this);
    // Validation comes before PutField, so that a value it rejects with an exception leaves the
    // record buffer unchanged.
    Field->Validate(Buffer);
    if (Field->FieldKind() != TFieldKind::fkInternalCalc)
      FHandle->PutField(static_cast<uint16_t>(Field->FieldNo()), record,
                        static_cast<const uint8_t*>(Buffer), false, false);
  } else {
    uint8_t* slot = CalcSlot(record, Field);
    // The flag and the value are set together; for NULL the value bytes are zeroed, so no old
    // value lingers behind the flag.
    slot[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr)
      std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    else
      std::memset(slot + 1, 0, static_cast<size_t>(Field->DataSize()));
  }
  // Writes in these states are not edits of the visible record, so no change event is sent.
  if (state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
      state == TDataSetState::dsNewValue)
    return;
  DataEvent(classlib::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
  // An expression field may depend on the value just stored. Which ones do is not worked out, so a
  // change is reported for each of them.
  if (Field->FieldNo() <= 0 || !FHandle->HasExpressionFields()) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* other = Fields()[i];
    if (!DataKind(other) || other->FieldNo() <= 0) continue;
    if (FHandle->GetFieldDefinitionByPos(static_cast<uint16_t>(other->FieldNo()))->ExpressionField)
      DataEvent(classlib::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(other));
  }
}

void TKORMELDataSet::SetStateFieldValue(TDataSetState State, TField* Field,
                                        const classlib::TVariant& Value) {
  // Old values are what the record held before the edit, so writing them is refused before the
  // base class switches state.
  if (State == TDataSetState::dsOldValue)
    classlib::DatabaseErrorFmt(kFieldReadOnly, Field->DisplayName(), this);
  TDataSet::SetStateFieldValue(State, Field, Value);
}

bool TKORMELDataSet::GetIsIndexField(TField* Field) {
  return InIndexMap(FIndexFieldMap, FIndexFieldCount, Field);
}

int64_t TKORMELDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
  TRecordBuffer record = nullptr;
  if (!ActiveRecordBuffer(record) || FHandle == nullptr) return 0;
  return ReadWholeBlob(record, FieldNo, false, Buffer);
}

void TKORMELDataSet::CloseBlob(TField* Field) {
  TRecordBuffer record = nullptr;
  if (!ActiveRecordBuffer(record) || FHandle == nullptr || Field->FieldNo() <= 0) return;
  const auto field = static_cast<uint16_t>(Field->FieldNo());
  // Frees only a BLOB that is open in this buffer, so calling this for one never opened does
  // nothing.
  if (FHandle->ValidBlobHandle(field, record, false)) FHandle->FreeBlob(field, record, {});
}

// An empty view has no active record to read a header from.
const uint8_t* TKORMELDataSet::HeaderBuffer() {
  // The record being calculated is in the calculation buffer, and the active buffer may belong to
  // a different one.
  if (State() == TDataSetState::dsCalcFields) return CalcBuffer();
  if (State() == TDataSetState::dsBrowse && IsEmpty()) return nullptr;
  return ActiveBuffer();
}

int32_t TKORMELDataSet::RecordID() {
  CheckActive();
  const uint8_t* record = HeaderBuffer();
  // Returns 0 when the view is empty; RecordHash gives an empty string in the same case.
  return record != nullptr ? TDataCursor::GetRecordID(record) : 0;
}

std::string TKORMELDataSet::RecordHash() {
  CheckActive();
  const uint8_t* record = HeaderBuffer();
  return record != nullptr ? MD5DigestToHex(TDataCursor::GetRecordHash(record)) : std::string();
}

int TKORMELDataSet::FilterRecordCount() {
  CheckActive();
  // Counts on FHandle, so during cached updates this is the working copy's count and not the
  // table's.
  return FHandle != nullptr ? FHandle->RecordCount() : 0;
}

}  // namespace kormel
