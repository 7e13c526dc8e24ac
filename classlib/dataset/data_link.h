// Data sources and data links: how controls (grids, navigators, bound
// editors) and detail datasets follow a dataset.
//
// A dataset tells each of its data sources, which tell each of their links.
// A link sees a part of the dataset's window: BufferCount rows starting at
// its first row, kept so that the active record is always among them.
// Setting ActiveRecord makes another of those rows the dataset's active
// record for a while (a grid drawing its rows); it must be set back.
//
// Lifetime: a source or link being destroyed detaches itself first and is
// never called afterwards; a dataset or source being destroyed detaches the
// sources and links that point at it, which then see themselves inactive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classlib/component.h"
#include "classlib/dataset/data_set.h"

namespace classlib {

class TDataLink;

class TDataSource : public TComponent {
 public:
  using TDataChangeEvent = std::function<void(TDataSource* sender, TField* field)>;
  using TNotifyEvent = std::function<void(TDataSource* sender)>;

  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  // The dataset's state, dsInactive without an enabled dataset.
  TDataSetState State() const;
  // Puts the dataset into edit when AutoEdit allows and it is browsing.
  void Edit();

  TNotifyEvent OnStateChange, OnUpdateData;
  TDataChangeEvent OnDataChange;

  int LinkCount() const { return static_cast<int>(links_.size()); }
  // The largest BufferCount of the links.
  int MaxBufferCount() const;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void DataSetDestroyed();
  void DetachDataSet();
  void NotifyLinksActive();

  TDataSet* data_set_ = nullptr;
  std::vector<TDataLink*> links_;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);

  // Row of the dataset's active record among this link's rows.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int value);
  // Rows holding records (at most BufferCount).
  int RecordCount() const;
  // Puts the dataset into edit; answers whether the link is editing.
  bool Edit();
  // Has the link hand over a pending value (UpdateData).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  int first_record_ = 0;
  int buffer_count_ = 1;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
};

// A link whose owner is a dataset that depends on the source's dataset.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// Follows a master dataset for a detail dataset: resolves FieldNames in the
// master and calls OnMasterChange when the master moves or one of those
// fields changes, OnMasterDisable when the master closes. Before the master
// moves, the detail's pending edit is posted or cancelled.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet) : data_set_(dataSet) {}
  TDataSet* DetailDataSet() const override { return data_set_; }
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange, OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void ResolveFields();
  TDataSet* data_set_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

// The link of a control bound to one field: it shows the field, enters edit
// when the user types (Edit), and hands the control's value over
// (OnUpdateData) when the dataset asks for pending values.
class TFieldDataLink : public TDataLink {
 public:
  using TNotifyEvent = std::function<void()>;

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TField* Field() const { return field_; }
  bool CanModify() const;
  // The control's value differs from the field's.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Shows the field's value again, dropping the control's change.
  void Reset();

  TNotifyEvent OnDataChange, OnEditingChange, OnUpdateData, OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField* field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  std::string field_name_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

}  // namespace classlib
