/*
 * Carries a dataset's events and state to the objects that follow it. Events enter at
 * TDataSource::NotifyDataLinks and reach each link's DataEvent, which adjusts the link's row range
 * and calls a virtual hook; state changes go through NotifyLinksActive to UpdateState instead.
 * Links read and even move the dataset's active_record_ directly, so their rows are a view of its
 * window and not a copy. The master and field links build on the hooks, looking up their fields by
 * name again whenever activity or layout changes.
 */
#include "classlib/dataset/data_link.h"

#include <algorithm>

#include "classlib/cleanup_guard.h"

namespace classlib {

// --- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  for (TDataLink* link : std::vector<TDataLink*>(links_)) {
    // Cleared before UpdateState, so that the link finds itself inactive and later does not call
    // back into this source from its own destructor.
    link->data_source_ = nullptr;
    link->UpdateState();
  }
  links_.clear();
  DetachDataSet();
}

void TDataSource::DetachDataSet() {
  if (data_set_ == nullptr) return;
  auto& sources = data_set_->data_sources_;
  sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
  TDataSet* old = data_set_;
  data_set_ = nullptr;
  // The recount comes after both sides have let go, so this source's links no longer count towards
  // the old dataset's window.
  old->UpdateBufferCount();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == data_set_) return;
  DetachDataSet();
  data_set_ = dataSet;
  if (data_set_ != nullptr) {
    data_set_->data_sources_.push_back(this);
    data_set_->UpdateBufferCount();
  }
  NotifyLinksActive();
}

// Only drops the pointer: unlike DetachDataSet, it makes no call into the dataset that is going
// away.
void TDataSource::DataSetDestroyed() {
  data_set_ = nullptr;
  NotifyLinksActive();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  NotifyLinksActive();
}

TDataSetState TDataSource::State() const {
  return data_set_ != nullptr && enabled_ ? data_set_->State() : TDataSetState::dsInactive;
}

void TDataSource::Edit() {
  // State() is dsBrowse only with an enabled dataset, so data_set_ needs no null check here.
  if (auto_edit_ && State() == TDataSetState::dsBrowse) data_set_->Edit();
}

int TDataSource::MaxBufferCount() const {
  int count = 1;
  for (TDataLink* link : links_) count = std::max(count, link->BufferCount());
  return count;
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  // The window is resized before the link's state is worked out, because going active makes the
  // link compute its row range from it.
  if (data_set_ != nullptr) data_set_->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (data_set_ != nullptr && !IsDestroying()) data_set_->UpdateBufferCount();
}

// Every attached link is asked to compare for itself, but OnStateChange fires only when the state
// differs from the one last recorded in state_. A disabled source counts as dsInactive, so
// SetEnabled(false) looks like a closing dataset to the links.
void TDataSource::NotifyLinksActive() {
  const TDataSetState state = State();
  const bool changed = state != state_;
  state_ = state;
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->UpdateState();
  if (changed && OnStateChange && !IsDestroying()) OnStateChange(this);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // What a disabled source misses here is made good by SetEnabled, which refreshes the links'
  // state on enabling.
  if (!enabled_) return;
  if (event == TDataEvent::deUpdateState) {
    NotifyLinksActive();
    return;
  }
  // Links may detach or destroy others while being told; each is checked.
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  if (IsDestroying()) return;
  if (event == TDataEvent::deUpdateRecord && OnUpdateData) OnUpdateData(this);
  if ((event == TDataEvent::deFieldChange || event == TDataEvent::deRecordChange ||
       event == TDataEvent::deDataSetChange || event == TDataEvent::deDataSetScroll ||
       event == TDataEvent::deLayoutChange) &&
      OnDataChange)
    OnDataChange(this, event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(info)
                                                           : nullptr);
}

// --- TDataLink

TDataLink::~TDataLink() {
  if (data_source_ != nullptr) data_source_->RemoveLink(this);
  data_source_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  if (data_source_ != nullptr) data_source_->RemoveLink(this);
  data_source_ = source;
  // AddLink updates the link's state itself, so only the case without a source does it here.
  if (data_source_ != nullptr)
    data_source_->AddLink(this);
  else
    UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return data_source_ != nullptr ? data_source_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  UpdateState();
}

// Reduces the source's state to two flags and calls a hook only when its flag flips: going from
// dsBrowse to dsEdit calls EditingChanged but not ActiveChanged. Each flag is stored before its
// hook runs, so the hook sees the new value and a nested call finds nothing left to change.
void TDataLink::UpdateState() {
  const bool active = data_source_ != nullptr && data_source_->State() != TDataSetState::dsInactive;
  if (active != active_) {
    active_ = active;
    first_record_ = 0;
    if (active_) UpdateRange();
    ActiveChanged();
  }
  // Read afresh, since ActiveChanged may have changed the dataset's state or the link's source.
  const TDataSetState state =
      data_source_ != nullptr ? data_source_->State() : TDataSetState::dsInactive;
  const bool editing =
      !read_only_ && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                      state == TDataSetState::dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// Moves first_record_ as little as needed to keep the active record in view. With 3 rows from 0
// and active record 5, the first row becomes 3. With 4 rows from 3 and only 5 records, it drops to
// 1, so that records 1 to 4 fill the rows.
void TDataLink::UpdateRange() {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return;
  const int active = dataSet->active_record_;
  const int count = dataSet->record_count_;
  if (first_record_ > active) first_record_ = active;
  if (first_record_ + buffer_count_ <= active) first_record_ = active - buffer_count_ + 1;
  // Rows free at the bottom while records lie above: show those instead.
  if (first_record_ + buffer_count_ > count) first_record_ = std::max(0, count - buffer_count_);
  // A negative active record would otherwise pull the first row below 0.
  first_record_ = std::max(first_record_, 0);
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  return active_ && dataSet != nullptr ? dataSet->active_record_ - first_record_ : 0;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* dataSet = DataSet();
  if (!active_ || dataSet == nullptr) return;
  // The value counts from this link's first row but is limited by the dataset's records: with
  // first row 3 and 6 records, 9 gives record 5. No event is sent and the range stays put.
  const int row = std::clamp(first_record_ + value, 0, std::max(dataSet->record_count_ - 1, 0));
  dataSet->active_record_ = row;
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!active_ || dataSet == nullptr) return 0;
  // With 4 rows from 3, 10 records fill all 4 rows, while 5 records fill only 2.
  return std::clamp(dataSet->record_count_ - first_record_, 0, buffer_count_);
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == buffer_count_) return;
  buffer_count_ = value;
  // The dataset adjusts its window first; UpdateRange then works from the resulting record
  // positions.
  if (data_source_ != nullptr && data_source_->DataSet() != nullptr)
    data_source_->DataSet()->UpdateBufferCount();
  if (active_) UpdateRange();
}

bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  // The answer comes from the flag that UpdateState keeps, so it is also true when the dataset was
  // already editing, and false when AutoEdit is off while browsing.
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  // While updating_ is set, DataEvent holds back RecordChanged, so the link's own write does not
  // come back as a change. The guard resets the flag even if UpdateData throws.
  TScopeGuard reset([this] { updating_ = false; });
  UpdateData();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      // The info is a signed row count: with first row 3, -1 gives 2, and UpdateRange then
      // corrects the result where needed.
      first_record_ += static_cast<int>(info);
      UpdateRange();
      DataSetScrolled(static_cast<int>(info));
      break;
    case TDataEvent::deLayoutChange:
    case TDataEvent::deFieldListChange:
      UpdateRange();
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// --- TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == field_names_) return;
  field_names_ = names;
  ActiveChanged();
}

void TMasterDataLink::ResolveFields() {
  fields_.clear();
  if (Active() && DataSet() != nullptr) fields_ = DataSet()->GetFieldList(field_names_);
}

void TMasterDataLink::ActiveChanged() {
  // Resolved before the events, because an OnMasterChange handler may read Fields(). A detail that
  // is missing or being destroyed gets no event.
  ResolveFields();
  if (data_set_ == nullptr || data_set_->IsDestroying()) return;
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (data_set_ != nullptr && !data_set_->IsDestroying() && data_set_->Active())
    data_set_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (data_set_ == nullptr || data_set_->IsDestroying() || !OnMasterChange) return;
  if (DataSource()->State() == TDataSetState::dsSetKey) return;
  // No field means the whole record changed. Otherwise only the listed fields matter: with
  // FieldNames "ID", a change to Name leaves the detail alone.
  if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end())
    OnMasterChange();
}

// --- TFieldDataLink

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  field_name_ = name;
  UpdateField();
}

// Looks the field up again by name, so a pointer from an earlier field list is not kept. Any
// pending value is dropped, and OnDataChange fires even without a field, so that the control can
// blank itself.
void TFieldDataLink::UpdateField() {
  field_ = nullptr;
  if (Active() && !field_name_.empty()) field_ = DataSet()->FindField(field_name_);
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

// Drops the pending mark only; the dataset stays in edit if it was editing.
void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  // The field is set before OnActiveChange, whose handler can therefore use Field().
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::FocusControl(TField*) {}

void TFieldDataLink::LayoutChanged() {
  // A change of layout that leaves this link's field in place (a grid
  // fitting its window of rows to a resized view) keeps the control's
  // pending value: what the user typed is not taken back by a relayout.
  if (modified_ && field_ != nullptr && Active() && DataSet()->FindField(field_name_) == field_)
    return;
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
  // A change to another field must not discard what is pending for this one.
  if (field != nullptr && field != field_) return;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData();
  // Cleared only after the handler returns: if it throws, the value stays pending for the next
  // request.
  modified_ = false;
}

}  // namespace classlib
