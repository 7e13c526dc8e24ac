// The dataset: a window of buffered records over a cursor that a derived
// class provides, with states, navigation, editing, fields and data links.
//
// Record buffers. The framework never reads or writes inside a record buffer.
// It keeps BufferCount + 1 buffers from AllocRecordBuffer (BufferCount is the
// largest BufferCount of the attached links, at least 1; the spare takes a
// record being inserted or serves as TempBuffer), fills them through
// GetRecord, InitRecord and the bookmark data and flags, and frees them
// through FreeRecordBuffer. Of a buffer's layout it decides only where the
// calculated and lookup fields' slots lie after the record image: each is a
// flag byte and the field's DataSize bytes, at the field's Offset counted
// from GetRecordSize, CalcFieldsSize bytes in all.
//
// Window. Buffers 0 .. RecordCount-1 hold consecutive records of the view;
// ActiveRecord is the current one. The derived cursor's position is tracked:
// it is on the record of buffer CurrentRecord, or unknown (-1) after
// CursorPosChanged; UpdateCursorPos puts it on the active record.
//
// Contract of the derived class:
//   InternalOpen reads the definitions (InitFieldDefs), makes default fields
//   when there are no persistent ones (CreateFields), binds them
//   (BindFields, which lays out the calculated slots) and sets the bookmark
//   size; InternalClose unbinds and destroys default fields.
//   GetRecord(gmNext/gmPrior) moves the cursor and fills the buffer (calling
//   GetCalcFields); gmCurrent re-reads the record the cursor is on.
//   Field access picks the buffer by state: the active buffer (none while
//   browsing an empty view), CalcBuffer in dsCalcFields, its own buffers in
//   dsFilter and dsOldValue; SetFieldData validates the field, stores, and
//   outside dsCalcFields / dsFilter / dsNewValue announces
//   DataEvent(deFieldChange).
//   InternalPost runs the base first (required fields).
//   InternalPost leaves the cursor on the posted record; InternalDelete on
//   the record after the deleted one (or past the end).
//   InternalSetToRecord / InternalGotoBookmark place the cursor on a record.
//   Derived destructors call Destroying() and Close().
//
// Edits are never lost or misplaced: every move, refresh, filter change and
// bookmark jump first runs CheckBrowseMode (links hand over typed values; a
// modified record is posted, an unmodified one cancelled). A failed post or
// an exception in BeforePost leaves the state and the values as they were.
// Temporary states and disabled controls come back on exceptions. Nothing
// being destroyed fires an event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/component.h"
#include "classlib/dataset/field_defs.h"
#include "classlib/dataset/fields.h"
#include "classlib/streams.h"
#include "classlib/variant.h"

namespace classlib {

class TDataSource;

// The thirteen states.
enum class TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};

enum class TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl,
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataAction { daFail, daAbort, daRetry };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };

enum TResyncOption : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
  using TDataSetErrorEvent =
      std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // --- life (data_set.cpp)
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  void CheckActive() const;    // "Cannot perform this operation on a closed dataset"
  void CheckInactive() const;  // "Cannot perform this operation on an open dataset"

  // --- fields (data_set.cpp)
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return field_defs_; }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField* FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  // The fields of a ";"-separated list; raises for an unknown name.
  std::vector<TField*> GetFieldList(const std::string& fieldNames) const;
  std::vector<std::string> GetFieldNames() const;
  // True while the dataset made its fields itself (no persistent fields).
  bool DefaultFields() const { return default_fields_; }
  void ClearFields();
  // Values of the named fields: one value, or an array for several.
  TVariant FieldValues(const std::string& fieldNames) const;

  // --- navigation and window (data_set_navigation.cpp)
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty();
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  // Moves to the record of that number (after CheckBrowseMode).
  virtual void SetRecNo(int) {}
  virtual bool IsSequenced() { return true; }
  void Refresh();
  void Resync(TResyncMode mode);
  // Copies the cursor's current record into buffer; false when none.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // --- bookmarks (data_set_navigation.cpp)
  int BookmarkSize() const { return bookmark_size_; }
  bool BookmarkAvailable() const;
  TBookmark GetBookmark() const;
  // Raises for a bookmark of the wrong size or of a record not found.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // Answers -1, 0 or 1; empty bookmarks sort after assigned ones.
  virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);

  // --- editing (data_set_editing.cpp)
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void CheckBrowseMode();
  // Has the links hand over their pending values.
  void UpdateRecord();

  // --- searching and filters (data_set_navigation.cpp)
  // The setters first run CheckBrowseMode on an open dataset, then (when
  // the change matters) move to the first record of the new view.
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& text);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  bool FindFirst() { return SetFound(FindRecord(true, true)); }
  bool FindLast() { return SetFound(FindRecord(true, false)); }
  bool FindNext() { return SetFound(FindRecord(false, true)); }
  bool FindPrior() { return SetFound(FindRecord(false, false)); }
  bool Found() const { return found_; }
  // KeyValues: one value, or an array with one per field.
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues,
                      TLocateOptions options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);

  // --- controls and links (data_set.cpp)
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // --- field data (overridden by the derived class)
  virtual bool GetFieldData(TField* field, void* buffer);
  virtual bool GetFieldData(int fieldNo, void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer);
  // The converting forms: with nativeFormat false the value goes through
  // DataConvert (dates as TDateTime, BCD as TCurrency).
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Reads the whole BLOB into buffer (enlarged when shorter); answers its size.
  virtual int64_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Releases what the field's BLOB holds open in the active record.
  virtual void CloseBlob(TField*) {}
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual TVariant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const TVariant& value);
  virtual TFieldClass GetFieldClass(TFieldType type) { return DefaultFieldClass(type); }
  virtual bool GetIsIndexField(TField*) { return false; }
  // The window's buffer in the active row, and the calculation buffer.
  // Inline: every field read while browsing asks for it.
  TRecordBuffer ActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
  }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  TRecordBuffer TempBuffer() const;
  int CalcFieldsSize() const { return calc_fields_size_; }
  // Tells the links. A field change (info the field) first marks the record
  // modified, recalculates the calculated fields and runs the field's
  // OnChange.
  void DataEvent(TDataEvent event, intptr_t info);

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord,
      OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // --- the window, for data links and tests
  int BufferCount() const { return buffer_count_; }
  int WindowRecordCount() const { return record_count_; }
  int ActiveRecord() const { return active_record_; }

 protected:
  // --- what a derived dataset provides
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() {}
  virtual void InternalHandleException() { HandleApplicationException(); }
  // The base checks required fields.
  virtual void InternalPost();
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalDelete() {}
  virtual void InternalRefresh() {}
  virtual void InternalInsert() {}
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void InitRecord(TRecordBuffer buffer);
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  // Forgets what the fields kept of the record just posted, cancelled or
  // deleted (the BLOB fields' Modified marks).
  virtual void FreeFieldBuffers();

  // --- helpers for derived datasets
  void SetState(TDataSetState value);
  // Enters state for a while; RestoreState gives back what it answers.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetModified(bool value) { modified_ = value; }
  void SetBookmarkSize(int size) { bookmark_size_ = size; }
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  // (Re)allocates the buffer list to size buffers (BufferCount + 1).
  void SetBufListSize(int size);
  TRecordBuffer Buffers(int index) const { return buffers_.at(static_cast<size_t>(index)); }
  void ClearBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  // Computes the calculated and lookup fields into buffer.
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  void InitFieldDefs();
  void CheckCanModify();
  bool SetFound(bool value) { found_ = value; return value; }
  // Runs op; a database error goes to handler (fail, abort, retry).
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& handler);
  void Fire(const TDataSetNotifyEvent& event) {
    if (event && !IsDestroying()) event(this);
  }
  // Called by links when their buffer count changes.
  void UpdateBufferCount();

  bool filtered_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TTempState;
  friend class TFieldDefs;

  void OpenWindow();
  void CloseWindow();
  void FillWindowAround(int targetRow);
  void SetBufferCount(int count);
  void RemoveField(TField* field);
  void AddField(TField* field);
  void BeginInsertAppend();
  void EndInsertAppend();
  void DropInsertedBuffer();
  void NotifyLinks(TDataEvent event, intptr_t info);
  void CalculateLookupField(TField* field);
  // Stores a filter setting; on an open dataset (a filtered one, when asked)
  // a pending edit is handed over first and the view starts at its first
  // record afterwards.
  void ChangeView(bool onlyWhenFiltered, const std::function<void()>& store);

  TDataSetState state_ = TDataSetState::dsInactive;
  TFields fields_;
  TFieldDefs field_defs_;
  std::vector<TDataSource*> data_sources_;
  std::vector<TRecordBuffer> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  // Rows the window's contents moved during one scroll (negative: towards
  // the top); links keep showing the same records.
  int scroll_shift_ = 0;
  int bookmark_size_ = 0;
  int calc_fields_size_ = 0;
  TRecordBuffer calc_buffer_ = nullptr;
  bool bof_ = true, eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool default_fields_ = false;
  bool has_calc_fields_ = false;
  // The record an insert pushed out of a full window waits in the spare.
  bool insert_displaced_ = false;
  int disable_count_ = 0;
  bool disabled_state_change_ = false;
  bool disabled_data_change_ = false;
};

// Keeps the controls disabled for a scope, also when it ends by an exception.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(TDataSet* dataSet) : data_set_(dataSet) { data_set_->DisableControls(); }
  ~TControlsDisabled() { data_set_->EnableControls(); }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet* data_set_;
};

// Restores a state entered with SetTempState when the scope ends.
class TTempState {
 public:
  TTempState(TDataSet* dataSet, TDataSetState state);
  ~TTempState();
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  TDataSet* data_set_;
  TDataSetState saved_;
};

}  // namespace classlib
