// Shared fixtures of the dataset framework's tests: a memory dataset of
// numbered records, an event log and a link that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/dataset/data_link.h"
#include "classlib/dataset/testing/memory_data_set.h"

namespace classlib::testing {

// A dataset with ID (integer), Name (string 10) and Amount (float), holding
// records with IDs 1..count and names "N<id>".
inline void FillNumbered(TMemoryDataSet& ds, int count) {
  if (ds.FieldDefs().Count() == 0) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("Name", ftString, 10);
    ds.FieldDefs().Add("Amount", ftFloat);
  }
  if (!ds.Active()) ds.Open();
  for (int i = 1; i <= count; ++i) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(i);
    ds.FieldByName("Name")->SetAsString("N" + std::to_string(i));
    ds.Post();
  }
  ds.First();
}

// Appends the name of every event the dataset fires to a log.
class TEventLog {
 public:
  explicit TEventLog(TDataSet& ds) {
    const std::pair<TDataSet::TDataSetNotifyEvent*, const char*> events[] = {
        {&ds.BeforeInsert, "BeforeInsert"}, {&ds.AfterInsert, "AfterInsert"},
        {&ds.BeforeEdit, "BeforeEdit"},     {&ds.AfterEdit, "AfterEdit"},
        {&ds.BeforePost, "BeforePost"},     {&ds.AfterPost, "AfterPost"},
        {&ds.BeforeCancel, "BeforeCancel"}, {&ds.AfterCancel, "AfterCancel"},
        {&ds.BeforeDelete, "BeforeDelete"}, {&ds.AfterDelete, "AfterDelete"},
        {&ds.BeforeScroll, "BeforeScroll"}, {&ds.AfterScroll, "AfterScroll"},
        {&ds.OnNewRecord, "OnNewRecord"},   {&ds.BeforeOpen, "BeforeOpen"},
        {&ds.AfterOpen, "AfterOpen"},       {&ds.BeforeClose, "BeforeClose"},
        {&ds.AfterClose, "AfterClose"},     {&ds.BeforeRefresh, "BeforeRefresh"},
        {&ds.AfterRefresh, "AfterRefresh"}};
    for (const auto& [event, name] : events)
      *event = [this, name = std::string(name)](TDataSet*) { Add(name); };
    const std::pair<TDataSet::TDataSetErrorEvent*, const char*> errors[] = {
        {&ds.OnPostError, "PostError"}, {&ds.OnEditError, "EditError"},
        {&ds.OnDeleteError, "DeleteError"}};
    for (const auto& [event, name] : errors)
      *event = [this, name = std::string(name)](TDataSet*, EDatabaseError&, TDataAction& action) {
        Add(name);
        action = error_action;
      };
  }
  // What the error handlers answer.
  TDataAction error_action = TDataAction::daFail;
  void Add(const std::string& entry) { text_ += (text_.empty() ? "" : ",") + entry; }
  std::string Take() { return std::exchange(text_, std::string()); }

 private:
  std::string text_;
};

// A link that logs its notifications (into a TEventLog when given).
class TRecordingLink : public TDataLink {
 public:
  explicit TRecordingLink(TEventLog* log = nullptr) : log_(log) {}
  int data_set_changes = 0, scrolls = 0, record_changes = 0, active_changes = 0,
      editing_changes = 0, layout_changes = 0;

 protected:
  void ActiveChanged() override { ++active_changes; Log("link:Active"); }
  void DataSetChanged() override { ++data_set_changes; Log("link:DataSetChanged"); }
  void DataSetScrolled(int) override { ++scrolls; Log("link:Scrolled"); }
  void RecordChanged(TField*) override { ++record_changes; Log("link:RecordChanged"); }
  void EditingChanged() override { ++editing_changes; Log("link:Editing"); }
  void LayoutChanged() override { ++layout_changes; Log("link:Layout"); }

 private:
  void Log(const char* what) {
    if (log_ != nullptr) log_->Add(what);
  }
  TEventLog* log_;
};

}  // namespace classlib::testing
