// Life of a dataset: opening and closing, its fields, the link notifications
// and the calculated fields.
#include "classlib/dataset/data_set.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "classlib/bcd.h"
#include "classlib/cleanup_guard.h"
#include "classlib/dataset/data_link.h"

namespace classlib {

namespace {
constexpr const char* kClosedDataSet = "Cannot perform this operation on a closed dataset";
constexpr const char* kOpenDataSet = "Cannot perform this operation on an open dataset";
constexpr const char* kFieldRequired = "Field '%s' requires a value";
constexpr const char* kReadOnlyDataSet = "Cannot modify a read-only dataset";
}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), field_defs_(this) {
  fields_.data_set_ = this;
}

// Destroying() must come first, because Fire and the other IsDestroying() checks rely on it to
// keep events from running during teardown. The loop walks a copy of the source list, so it stays
// valid if a source takes itself off the list while being told. The fields are only detached here,
// not deleted: their back pointer is cleared so that none refers to a dead dataset.
TDataSet::~TDataSet() {
  Destroying();
  // A derived dataset has closed in its own destructor; what is left is to
  // let go of everything that points here.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_)) source->DataSetDestroyed();
  data_sources_.clear();
  for (TField* field : fields_.fields_) field->data_set_ = nullptr;
  fields_.fields_.clear();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(kClosedDataSet, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(kOpenDataSet, this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(kReadOnlyDataSet, this);
}

// While the cursor and window are being opened the state is dsOpening, so Active() already answers
// true to code called from there. An exception from BeforeOpen comes before any change of state
// and simply leaves the dataset closed. Setting the current value again does nothing and fires no
// events.
void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    if (IsDestroying()) return;
    Fire(BeforeOpen);
    state_ = TDataSetState::dsOpening;
    try {
      OpenCursor(false);
      OpenWindow();
    } catch (...) {
      // Whatever the open got to is released; the dataset stays closed.
      state_ = TDataSetState::dsInactive;
      // CloseCursor copes with a half-finished open: it frees whatever buffers exist and calls
      // InternalClose only if the cursor did open.
      CloseCursor();
      throw;
    }
    state_ = TDataSetState::dsInactive;
    SetState(TDataSetState::dsBrowse);
    NotifyLinks(TDataEvent::deDataSetChange, 0);
    Fire(AfterOpen);
    DoAfterScroll();  // the first record became current
  } else {
    // BeforeClose runs while everything is still open, so an exception from it cancels the close.
    // The state changes next, which lets links hear of the closing before the record buffers are
    // freed.
    if (!IsDestroying()) DoBeforeClose();
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    InternalOpen();
}

void TDataSet::CloseCursor() {
  CloseWindow();
  if (IsCursorOpen()) InternalClose();
}

// The largest buffer count among the sources decides the window size, with one more buffer as the
// spare. Sources wanting 5 and 12 rows give 13 buffers and a buffer_count_ of 12. The flags are
// set after the fetch: a freshly opened window stands at the beginning, and an empty one is at
// both ends.
void TDataSet::OpenWindow() {
  int count = 1;
  for (TDataSource* source : data_sources_) count = std::max(count, source->MaxBufferCount());
  SetBufListSize(count + 1);
  ClearBuffers();
  GetNextRecords();
  bof_ = true;
  eof_ = record_count_ == 0;
}

void TDataSet::CloseWindow() {
  SetBufListSize(0);
  calc_buffer_ = nullptr;
  bof_ = eof_ = true;
}

// Sizes count the spare, so 13 gives a window of 12 rows and 0 frees everything. The record count,
// active row and cursor row are then pulled back into the new range, the cursor row becoming
// unknown when its buffer is gone.
void TDataSet::SetBufListSize(int size) {
  size = std::max(size, 0);
  while (static_cast<int>(buffers_.size()) > size) {
    TRecordBuffer buffer = buffers_.back();
    // The entry leaves the list before it is freed, so the list never holds a freed buffer.
    buffers_.pop_back();
    FreeRecordBuffer(buffer);
  }
  while (static_cast<int>(buffers_.size()) < size) {
    // The slot is made first, so a failure to grow the list cannot leak a buffer. If
    // AllocRecordBuffer throws, the null entry stays and a later shrink hands it to
    // FreeRecordBuffer, which has to accept null.
    buffers_.push_back(nullptr);
    buffers_.back() = AllocRecordBuffer();
  }
  buffer_count_ = std::max(size - 1, 0);
  record_count_ = std::min(record_count_, buffer_count_);
  active_record_ = std::clamp(active_record_, 0, std::max(record_count_ - 1, 0));
  if (current_record_ >= record_count_) current_record_ = -1;
}

void TDataSet::UpdateBufferCount() {
  if (!Active() || IsDestroying()) return;
  int count = 1;
  for (TDataSource* source : data_sources_) count = std::max(count, source->MaxBufferCount());
  SetBufferCount(count);
}

// Resizes an open window without losing the active record. New rows are read only in dsBrowse,
// since fetching moves the cursor; in other states the window keeps just the records it has.
void TDataSet::SetBufferCount(int count) {
  if (count == buffer_count_) return;
  const bool browsing = state_ == TDataSetState::dsBrowse;
  if (count < buffer_count_ && active_record_ >= count) {
    // Keep the active record as the last row of the smaller window.
    const int drop = active_record_ - count + 1;
    // Only pointers move, no record data. With 10 records, active row 7 and a new count of 5, drop
    // is 3: the first three buffers go behind the others, leaving 7 records with the active one in
    // row 4. The list is then cut from the back, which removes the surplus rows.
    std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + record_count_);
    record_count_ -= drop;
    active_record_ -= drop;
    current_record_ = -1;
  }
  const int oldRecords = record_count_;
  // The buffers beyond the window are free; the list shrinks or grows there.
  if (count < buffer_count_) record_count_ = std::min(record_count_, count);
  SetBufListSize(count + 1);
  if (record_count_ < oldRecords) current_record_ = -1;
  if (browsing && record_count_ > 0) {
    // Rows after the last record are filled first, then any still free are filled from before the
    // first one.
    GetNextRecords();
    GetPriorRecords();
  }
  NotifyLinks(TDataEvent::deLayoutChange, 0);
}

// This is the buffer just past the last record. The index stays valid because record_count_ never
// exceeds buffer_count_, which is one less than the list's size.
TRecordBuffer TDataSet::TempBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(record_count_)];
}

// A real change of state also clears the modified mark and tells the links. SetTempState and
// RestoreState do neither, so a calculation in the middle of an edit leaves the mark alone and
// goes unnoticed by the controls.
void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  NotifyLinks(TDataEvent::deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState saved = state_;
  state_ = value;
  return saved;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

TTempState::TTempState(TDataSet* dataSet, TDataSetState state)
    : data_set_(dataSet), saved_(dataSet->SetTempState(state)) {}

TTempState::~TTempState() { data_set_->RestoreState(saved_); }

// --- fields

void TDataSet::AddField(TField* field) {
  fields_.fields_.push_back(field);
  NotifyLinks(TDataEvent::deFieldListChange, 0);
}

void TDataSet::RemoveField(TField* field) {
  auto& list = fields_.fields_;
  list.erase(std::remove(list.begin(), list.end(), field), list.end());
  if (calc_buffer_ != nullptr && field->field_kind_ != TFieldKind::fkData) calc_buffer_ = nullptr;
  NotifyLinks(TDataEvent::deFieldListChange, 0);
}

// If reading the definitions throws, the guard still closes the update bracket and the definitions
// are not marked as current, so the next call reads them again.
void TDataSet::InitFieldDefs() {
  if (field_defs_.Updated()) return;
  field_defs_.BeginUpdate();
  TScopeGuard end([&] { field_defs_.EndUpdate(); });
  InternalInitFieldDefs();
  // The bracket's end reports the changes, which marks the definitions
  // stale; they are current only after it.
  end.Release();
  field_defs_.SetUpdated(true);
}

// Fields are made only when the list is empty, and default_fields_ records that. DestroyFields
// depends on this flag to leave persistent fields in place when the dataset closes.
void TDataSet::CreateFields() {
  default_fields_ = fields_.Count() == 0;
  if (!default_fields_) return;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TFieldDef* def = field_defs_.Items(i);
    if (def->DataType() != ftUnknown && !(def->Attributes() & faHiddenCol))
      def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  if (!default_fields_) return;
  // The list is copied and emptied before the loop, and each field is detached before deletion, so
  // no field being destroyed still belongs to the dataset. Fields with another owner are detached
  // but not deleted.
  const std::vector<TField*> fields = fields_.fields_;
  fields_.fields_.clear();
  for (TField* field : fields) {
    field->data_set_ = nullptr;
    if (field->Owner() == this) delete field;
  }
  default_fields_ = false;
}

// Binding starts the slot layout from zero each time, so it can be repeated after the field list
// changes. Unbinding resets the totals and the numbers of the data fields.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  has_calc_fields_ = false;
  for (TField* field : fields_.fields_) {
    if (!binding) {
      if (field->field_kind_ == TFieldKind::fkData) field->field_no_ = 0;
      continue;
    }
    if (field->field_kind_ == TFieldKind::fkData) {
      TFieldDef* def = static_cast<TFieldDef*>(field_defs_.TDefCollection::Find(field->FieldName()));
      if (def == nullptr) DatabaseErrorFmt("Field '%s' not found", field->DisplayName(), this);
      field->field_no_ = def->FieldNo();
    } else {
      field->field_no_ = -1;
      // Slots follow one another in list order, each with one flag byte in front. Two calculated
      // fields of 4 and 20 bytes get offsets 0 and 5, and calc_fields_size_ ends at 26.
      field->offset_ = calc_fields_size_;
      calc_fields_size_ += 1 + field->DataSize();
      has_calc_fields_ = true;
    }
  }
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& fieldNames) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldList(fieldNames)) list.push_back(FieldByName(name));
  return list;
}

std::vector<std::string> TDataSet::GetFieldNames() const {
  std::vector<std::string> names;
  for (TField* field : fields_.fields_) names.push_back(field->FieldName());
  return names;
}

TVariant TDataSet::FieldValues(const std::string& fieldNames) const {
  const std::vector<TField*> fields = GetFieldList(fieldNames);
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<TVariant> values;
  for (TField* field : fields) values.push_back(field->AsVariant());
  return TVariant::Array(std::move(values));
}

void TDataSet::ClearFields() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  for (TField* field : fields_.fields_)
    if (field->field_kind_ == TFieldKind::fkData && !field->ReadOnly()) field->Clear();
}

// Stops at the first required data field that is empty, giving it the focus before raising, so the
// user lands on the field to fill in. Read-only and calculated fields are not checked.
void TDataSet::InternalPost() {
  for (TField* field : fields_.fields_) {
    if (field->Required() && !field->ReadOnly() && field->field_kind_ == TFieldKind::fkData &&
        field->IsNull()) {
      field->FocusControl();
      DatabaseErrorFmt(kFieldRequired, field->DisplayName(), this);
    }
  }
}

// --- field data

bool TDataSet::GetFieldData(TField*, void*) { return false; }

bool TDataSet::GetFieldData(int fieldNo, void* buffer) {
  TField* field = fields_.FieldByNumber(fieldNo);
  return field != nullptr && GetFieldData(field, buffer);
}

void TDataSet::SetFieldData(TField* field, const void*) {
  DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName(), this);
}

// A null buffer asks only whether the field has a value, and then nothing is converted. When the
// answer is false, the caller's buffer is left untouched.
bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  if (nativeFormat) return GetFieldData(field, buffer);
  // Dates and times of every record are converted here: their images are
  // read on the stack, zero-filled to DataSize as on the heap.
  constexpr size_t kStackImage = 64;
  const size_t size = static_cast<size_t>(std::max(field->DataSize(), 1));
  if (size <= kStackImage) {
    std::array<uint8_t, kStackImage> native;
    std::memset(native.data(), 0, size);
    const bool has = GetFieldData(field, native.data());
    if (has && buffer != nullptr) DataConvert(field, native.data(), buffer, false);
    return has;
  }
  std::vector<uint8_t> native(size, 0);
  const bool has = GetFieldData(field, native.data());
  if (has && buffer != nullptr) DataConvert(field, native.data(), buffer, false);
  return has;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr) return SetFieldData(field, buffer);
  std::vector<uint8_t> native(static_cast<size_t>(std::max(field->DataSize(), 1)), 0);
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

int64_t TDataSet::GetBlobFieldData(int, std::vector<uint8_t>&) { return 0; }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt("Field '%s' cannot be streamed", field->DisplayName(), this);
}

// Natively a date is a 32-bit day number, a time is 32-bit milliseconds since midnight, and a
// date-time is a double of milliseconds. Values are copied with memcpy because record images need
// not be aligned.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  switch (field->DataType()) {
    case ftDate: case ftTime: case ftDateTime: {
      if (toNative) {
        TDateTime value;
        std::memcpy(&value, source, sizeof value);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        if (field->DataType() == ftDateTime) {
          // Day 2 at 06:00 becomes 2 * 86,400,000 + 21,600,000 = 194,400,000. Reading it back
          // divides to 2.25 days, so the whole part gives day 2 and the remainder gives 21,600,000
          // ms.
          const double ms = static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
          std::memcpy(dest, &ms, sizeof ms);
        } else {
          const int32_t v = field->DataType() == ftDate ? stamp.Date : stamp.Time;
          std::memcpy(dest, &v, sizeof v);
        }
      } else {
        TTimeStamp stamp;
        if (field->DataType() == ftDateTime) {
          double ms;
          std::memcpy(&ms, source, sizeof ms);
          const double days = ms / kMSecsPerDay;
          // The test is written as a negation so that NaN, which fails every comparison, is
          // rejected too. It must precede the cast, since converting an out-of-range double to
          // int32_t is undefined.
          if (!(days >= 0 && days <= kMaxDayNumber + 1.0))
            throw EConvertError("Invalid date-time value in field '" + field->DisplayName() + "'");
          stamp.Date = static_cast<int32_t>(days);
          stamp.Time = static_cast<int32_t>(ms - static_cast<double>(stamp.Date) * kMSecsPerDay);
        } else {
          int32_t v;
          std::memcpy(&v, source, sizeof v);
          if (field->DataType() == ftDate) stamp.Date = v;
          else stamp.Time = v;
        }
        // A bare time has no day number, so it becomes a fraction of a day directly: 21,600,000 ms
        // gives 0.25.
        const TDateTime value = field->DataType() == ftTime
                                    ? static_cast<double>(stamp.Time) / kMSecsPerDay
                                    : TimeStampToDateTime(stamp);
        std::memcpy(dest, &value, sizeof value);
      }
      break;
    }
    case ftBCD: {
      if (toNative) {
        TCurrency value;
        std::memcpy(&value, source, sizeof value);
        CurrencyToBCD(static_cast<uint8_t>(std::clamp(field->Size(), 0, 32)),
                      static_cast<uint8_t*>(dest), value);
      } else {
        const TCurrency value = BCDToCurrency(static_cast<const uint8_t*>(source));
        std::memcpy(dest, &value, sizeof value);
      }
      break;
    }
    default:
      // Other types look the same on both sides, so both buffers must hold at least DataSize
      // bytes.
      std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
  }
}

// The temporary state makes the field read from the buffer belonging to that state, and it is
// undone even if the read throws.
TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  TTempState temp(this, state);
  return field->AsVariant();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value) {
  TTempState temp(this, state);
  field->SetAsVariant(value);
}

// --- calculated fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!has_calc_fields_ && !OnCalcFields) return;
  // The previous buffer is kept so that a nested calculation returns to the outer one. The guards
  // unwind in reverse order, the buffer first and then the state, also on exceptions.
  TRecordBuffer saved = calc_buffer_;
  TTempState temp(this, TDataSetState::dsCalcFields);
  calc_buffer_ = buffer;
  TScopeGuard back([&] { calc_buffer_ = saved; });
  // Clearing comes first so that a field left unset this time does not show the previous record's
  // value. Lookup fields are filled before OnCalcFields runs, so the handler can use them.
  ClearCalcFields(buffer);
  CalculateFields(buffer);
  if (!IsDestroying()) DoOnCalcFields();
}

void TDataSet::CalculateFields(TRecordBuffer) {
  for (TField* field : fields_.fields_)
    if (field->field_kind_ == TFieldKind::fkLookup) CalculateLookupField(field);
}

// Every early return leaves the field as ClearCalcFields left it. Fields are computed in list
// order, so a lookup keyed on another lookup field needs that field earlier in the list.
void TDataSet::CalculateLookupField(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  if (lookup == nullptr || !lookup->Active()) return;
  const TVariant keys = FieldValues(field->KeyFields);
  if (keys.IsClear()) return;
  // One null part is enough to skip the search: with KeyFields "A;B", a null B means no lookup is
  // made.
  for (const TVariant& key : keys.Elements())
    if (key.IsClear()) return;
  const TVariant result = lookup->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
  if (!result.IsClear()) field->SetAsVariant(result);
}

// --- notifications

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    const bool dataField = field->field_kind_ == TFieldKind::fkData ||
                           field->field_kind_ == TFieldKind::fkInternalCalc;
    // Calculated and lookup fields neither mark the record modified nor trigger a recalculation,
    // as their values are derived from the others.
    if (dataField) modified_ = true;
    bool recalculated = false;
    if (dataField && has_calc_fields_ && state_ != TDataSetState::dsSetKey &&
        ActiveBuffer() != nullptr) {
      GetCalcFields(ActiveBuffer());
      recalculated = true;
    }
    if (!IsDestroying()) field->Change();
    // After a recalculation several fields may differ, so links are told that the whole record
    // changed instead of the one field. OnChange has already run by then, with the calculated
    // values up to date.
    NotifyLinks(recalculated ? TDataEvent::deRecordChange : TDataEvent::deFieldChange,
                recalculated ? 0 : info);
    return;
  }
  NotifyLinks(event, info);
}

void TDataSet::NotifyLinks(TDataEvent event, intptr_t info) {
  // These two events pass even while controls are disabled, because typed values must still reach
  // the record before a move or post. Focus and property events are dropped rather than held back.
  if (disable_count_ > 0 && event != TDataEvent::deUpdateRecord &&
      event != TDataEvent::deCheckBrowseMode) {
    // Held back until the last EnableControls, then sent as one change.
    if (event == TDataEvent::deUpdateState)
      disabled_state_change_ = true;
    else if (event != TDataEvent::deFocusControl && event != TDataEvent::dePropertyChange)
      disabled_data_change_ = true;
    return;
  }
  // A notified source may cause others to be detached. Walking a copy keeps the loop valid, and
  // looking each source up in the live list skips those that have gone.
  for (TDataSource* source : std::vector<TDataSource*>(data_sources_))
    if (std::find(data_sources_.begin(), data_sources_.end(), source) != data_sources_.end())
      source->NotifyDataLinks(event, info);
}

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one resets the held-back marks.
  if (disable_count_++ == 0) disabled_state_change_ = disabled_data_change_ = false;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored, and inner calls only count down. Ten posts inside one disabled
  // stretch thus reach the links as at most one state change and one dataset change, the latter
  // only if the dataset is still open.
  if (disable_count_ == 0 || --disable_count_ > 0) return;
  if (disabled_state_change_) NotifyLinks(TDataEvent::deUpdateState, 0);
  if (disabled_data_change_ && Active()) NotifyLinks(TDataEvent::deDataSetChange, 0);
  disabled_state_change_ = disabled_data_change_ = false;
}

// Only daRetry goes round the loop again, so op must be fit to run repeatedly. Without a handler
// the action stays daFail and the original error is rethrown; daAbort replaces it with EAbort.
// Exceptions other than database errors pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = TDataAction::daFail;
      if (handler && !IsDestroying()) handler(this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

}  // namespace classlib
