// The table cursor's life (create, open, close, reset, destroy), its names
// and its callbacks.
#include "engine/cursor/data_cursor.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/table_name.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/path_utils.h"

namespace kormel {

namespace {

std::string CutText(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

}  // namespace

// ---- Life ----

TDataCursor::TDataCursor(TDataDirectory* Owner, bool /*NoRemoteCall*/) : mode_(Owner) {
  DataDirectory()->AddDataCursor(this);
}

TDataCursor::~TDataCursor() {
  DataDirectory()->RemoveDataCursor(this);
  try {
    Reset();
  } catch (...) {
    // A destructor may not throw; the close under Reset has released the
    // shared table and every buffer whatever failed.
  }
}

void TDataCursor::Reset() {
  if (reset_) return;
  std::exception_ptr failure;
  AttemptStep(failure, [&] { CloseCursor(true); });
  reset_ = true;
  filter_set_.Bitmap().SetNumOfBits(0);
  RangeBitmap.SetNumOfBits(0);
  filter_set_.Keys().clear();
  BlobBuffers.clear();
  text_params_.Clear(0);
  view_pending_ = false;
  filter_set_.Filters().clear();
  RethrowFirst(failure);
}

void TDataCursor::OpenCursor(bool /*NoRemoteCall*/, bool InitializeOnly) {
  if (IsOpen() && !InitializeOnly) return;
  layout_.Clear();
  index_.SwitchTo(kNoIndexSelected);
  if (!InitializeOnly) {
    TTableUse use = TableUse();
    use.HeaderChecks = !(Repairing() || AlteringStructure());
    TSharedTable* shared = DataDirectory()->OpenDataTable(table_name_, error_table_name_, use);
    TDataTable* table = dynamic_cast<TDataTable*>(shared);
    if (table == nullptr) {
      DataDirectory()->CloseDataTable(shared, true, TableUse());
      throw std::logic_error("the folder's tables are not engine tables");
    }
    mode_.AttachTable(table);
  } else if (DataTable() == nullptr) {
    RaiseError(KORMEL_OSENOENT);
  }
  // From here on a failure leaves nothing open: the close gives the shared
  // table and every buffer back.
  TScopeGuard close_on_failure([&] { CloseCursor(true); });
  InitializeOpenCursor();
  close_on_failure.Dismiss();
}

void TDataCursor::InitializeOpenCursor() {
  TDataTable& table = *DataTable();
  if (!Repairing()) table.RaiseIfHeaderLost();
  mode_.TakeTableMarks(table.ReadOnly, table.MarkedReadOnly);
  locale_id_ = table.LocaleID();
  filter_locale_id_ = locale_id_;
  CharMap = GetDataEngine()->GetLocaleCharMap(static_cast<uint32_t>(locale_id_));
  layout_.SetStoredRecordSize(static_cast<uint16_t>(table.RecordSize()));
  SynchLastUpdateStamps();
  CopyFieldDefinitions();
  buffers_.Take(table);
  position_.OpenPage(table.CreatePage(IndexPos()));
  step_page_ = table.CreatePage(IndexPos());
  current_page_note_ = {};
  step_page_note_ = {};
  SetCurKeyCounter(1);
  SetSequenceNumber(1);
  view_.SetBeginSequenceNumber(1);
  view_.SetEndSequenceNumber(TotalRecordCount());
  view_.ClearRange();
  SetFiltersInEffect(false);
  view_.SetFilterRecordCount(0);
  FilterKeyPos = 0;
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
  // Only the first opener rebuilds: the flag would otherwise stay up until
  // the table closes and every later opener would insert every key again.
  if (table.MissingIndex) {
    RebuildMissingIndexFile();
    table.MissingIndex = false;
    view_.SetBeginSequenceNumber(1);
    view_.SetEndSequenceNumber(TotalRecordCount());
  }
  if (Repairing()) return;
  SelectIndexPosition(SourceTable() ? kPhysicalOrder : 0);
  // With deleted slots, the view of every live record in physical order
  // would read every slot to leave them out, at every open by a statement,
  // mostly for the statement's filters to replace it at once: it waits on
  // the crack before the first record, counted from the header, until it
  // is read (as after its last filter is dropped).
  if (IsPhysicalNavigation() && TotalRecordCount() < PhysicalRecordsUsed()) {
    view_.SetIsBOF(true);
    view_.SetIsEOF(false);
    ComputeRangeSequenceNumbers();
    if (PendEveryRecordView()) return;
  }
  RefreshRangeAndFilters();
  opening_ = true;
  TScopeGuard opened([&] { opening_ = false; });
  SetToBegin();
}

void TDataCursor::CopyFieldDefinitions() {
  const uint16_t count = DataTable()->FieldCount();
  layout_.StartTableFields(count);
  // The same folder and table for every field: made once.
  std::string folder_origin, table_origin;
  if (!ResultSet()) {
    folder_origin = CutText(DataDirectory()->Directory, kMaxFieldOriginLength);
    table_origin = table_name_ + ".";
  }
  for (int32_t pos = 1; pos <= count; ++pos) {
    auto copy = std::make_unique<TFieldDefinition>(*DataTable()->GetFieldDefinitionByPos(pos));
    TFieldDefinition& field = *copy;
    if (!ResultSet()) {
      field.FieldOrigin = table_origin;
      field.FieldOrigin += field.FieldName;
      if (field.FieldOrigin.size() > kMaxFieldOriginLength)
        field.FieldOrigin.resize(kMaxFieldOriginLength);
      field.OriginFieldNum = field.FieldNum;
      field.FieldDatabaseOrigin = folder_origin;
    } else if (!SourceTable()) {
      field.OriginFieldNum = field.FieldNum;
    }
    layout_.AddTableField(std::move(copy));
  }
}

void TDataCursor::CloseCursor(bool FreeIfTemporary) {
  if (!IsOpen()) return;
  // Every step runs whatever happened before it, so that a failed close
  // never leaves a cursor that is half closed (buffers given back, table
  // still attached) for a later close to give back a second time.
  std::exception_ptr failure;
  AttemptStep(failure, [&] { CloseCachedUpdates(); });
  // A temporary table closed by its last user is dropped with its buffers
  // unwritten (TDataTable::CloseTable): the parameters' write, and the
  // flush of every buffer that comes with it, would go with them.
  const TDataTable* table = DataTable();
  const bool dropped = table != nullptr && FreeIfTemporary && !SystemOpen() &&
                       table->Temporary && table->Exclusive && !table->ReadOnly &&
                       !table->InTransaction && table->UseCount == 1;
  if (text_params_.Dirty() && table != nullptr && !ReadOnly() && !dropped)
    AttemptStep(failure, [&] { WriteTextIndexParams(); });
  text_params_.Forget();
  AttemptStep(failure, [&] { FreeAllBlobs(/*ForceFree=*/true); });
  view_pending_ = false;
  filter_set_.Filters().clear();
  SetFiltersInEffect(false);
  ClearFilterKeys();
  view_.ClearRange();
  buffers_.Release();
  position_.DropPages();
  step_page_.reset();
  current_page_note_ = {};
  step_page_note_ = {};
  scan_window_.Free();
  forward_pass_pending_ = false;
  passes_announced_ = false;
  SetCurKeyCounter(0);
  SetSequenceNumber(0);
  view_.SetBeginSequenceNumber(0);
  view_.SetEndSequenceNumber(0);
  view_.SetFilterRecordCount(0);
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
  callback_record_object_.reset();
  cache_callback_record_object_.reset();
  if (DataTable() != nullptr) {
    TDataTable* table = mode_.DetachTable();
    AttemptStep(failure,
                [&] { DataDirectory()->CloseDataTable(table, FreeIfTemporary, TableUse()); });
  }
  locale_id_ = 0;
  filter_locale_id_ = 0;
  index_keys_.clear();
  key_descriptions_.clear();
  layout_.Clear();
  CalculatingFields = false;
  index_.DropFieldDefinitions();
  SetSteppedProgressCallback(0, nullptr);
  SetLogCallback(0, nullptr);
  SetProgressCallback(0, nullptr);
  SetDataLostCallback(0, nullptr);
  mode_.MarkClosed();
  RethrowFirst(failure);
}

// ---- Names ----

const std::string& TDataCursor::TableName() const { return table_name_; }
const std::string& TDataCursor::ErrorTableName() const { return error_table_name_; }

void TDataCursor::SetTableName(const std::string& Value) {
  if (IsOpen()) RaiseError(KORMEL_TABLEOPEN);
  if (Value != table_name_) table_name_ = NormalizeTableName(Value, GetDataEngine()->DataExtension);
}

void TDataCursor::SetErrorTableName(const std::string& Value) {
  if (Value != error_table_name_)
    error_table_name_ = NormalizeTableName(Value, GetDataEngine()->DataExtension);
}

const std::string& TDataCursor::ProperTableName() const {
  return error_table_name_.empty() ? table_name_ : error_table_name_;
}

std::string TDataCursor::ProperDataDirectoryName() const {
  return DataDirectory()->ProperDataDirectoryName();
}

TDataSession* TDataCursor::DataSession() const { return DataDirectory()->DataSession; }

bool TDataCursor::IsPhysicalNavigation() const { return IndexPos() == kPhysicalOrder; }

uint8_t TDataCursor::ProgressPercent() const { return DataSession()->ProgressPercent(); }

uint8_t* TDataCursor::CurrentRecordBuffer() const {
  return CurrentRecord() ? CurrentRecord()->Buffer() : nullptr;
}

uint8_t TDataCursor::CompressionType() const { return KeyCompressionType(); }

void TDataCursor::RaiseError(uint16_t Code, const std::string& FieldName,
                             const std::string& IndexName) const {
  TErrorContext context;
  context.DatabaseName = ProperDataDirectoryName();
  context.TableName = ProperTableName();
  context.FieldName = FieldName;
  context.IndexName = IndexName;
  RaiseEngineError(Code, context);
}

// ---- Callbacks ----

void TDataCursor::SetSteppedProgressCallback(intptr_t ClientData,
                                             pSteppedProgressCallback Callback) {
  stepped_progress_.Set(ClientData, Callback);
}

void TDataCursor::SetLogCallback(intptr_t ClientData, pLogCallback Callback) {
  log_.Set(ClientData, Callback);
}

void TDataCursor::SetProgressCallback(intptr_t ClientData, pProgressCallback Callback) {
  progress_.Set(ClientData, Callback);
}

void TDataCursor::SetDataLostCallback(intptr_t ClientData, pDataLostCallback Callback) {
  data_lost_.Set(ClientData, Callback);
}

void TDataCursor::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (stepped_progress_.Callback)
    stepped_progress_.Callback(stepped_progress_.ClientData, Step, PercentDone);
}

void TDataCursor::DoLog(const std::string& LogMessage) {
  if (log_.Callback) log_.Callback(log_.ClientData, LogMessage);
}

void TDataCursor::DoProgress(uint16_t PercentDone) {
  if (progress_.Callback) progress_.Callback(progress_.ClientData, PercentDone);
}

void TDataCursor::DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                             bool& StopAsking) {
  if (data_lost_.Callback)
    data_lost_.Callback(data_lost_.ClientData, Cause, ContextInfo, Continue, StopAsking);
}

bool TDataCursor::HasDataLostCallback() const { return data_lost_.Callback != nullptr; }

void TDataCursor::CheckCallbacks(intptr_t NewClientData) {
  stepped_progress_.Set(NewClientData, stepped_progress_.Callback);
  log_.Set(NewClientData, log_.Callback);
  progress_.Set(NewClientData, progress_.Callback);
  data_lost_.Set(NewClientData, data_lost_.Callback);
  for (const auto& filter : Filters())
    if (filter->IsCallbackFilter) filter->ClientData = NewClientData;
}

}  // namespace kormel
