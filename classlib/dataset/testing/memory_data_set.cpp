/*
 * Implements dataset storage in memory for tests. Rows are byte images with an id, kept in a
 * vector in which pos_ is the cursor. GetRecord copies a row into a buffer, field access works on
 * the buffer that the current state selects, and InternalPost copies the image back into the rows.
 * A buffer holds the stored slots, then the calculated slots, and at RecInfoOffset() the record
 * number, a flag byte and the row id used as bookmark. Filtering and searching share
 * filter_buffer_.
 */
#include "classlib/dataset/testing/memory_data_set.h"

#include <algorithm>
#include <cstring>

namespace classlib::testing {

namespace {
constexpr const char* kNotEditing = "Dataset is not in edit or insert mode";

// Checking the length first keeps the view inside the text. An empty prefix matches any text.
bool StartsWith(const std::string& text, const std::string& prefix, bool caseInsensitive) {
  if (prefix.size() > text.size()) return false;
  const std::string_view head(text.data(), prefix.size());
  return caseInsensitive ? SameText(head, prefix) : head == prefix;
}
}  // namespace

// Collects what is written and stores it as a new BLOB when destroyed.
class TMemoryDataSet::BlobStream : public TMemoryStream {
 public:
  BlobStream(TMemoryDataSet* dataSet, TField* field, bool writing)
      : data_set_(dataSet), field_(field), writing_(writing) {}
  ~BlobStream() override {
    // A stream that was only read leaves the field and the blobs untouched.
    if (!modified_) return;
    try {
      // Every written stream takes a new id and the old blob stays in the map, so a cancelled edit
      // still finds it through the stored image.
      const uint32_t id = data_set_->next_blob_++;
      data_set_->blobs_[id] = std::string(Memory().begin(), Memory().end());
      // Goes through the normal field write, so the dataset must still be editing when the stream
      // is destroyed.
      data_set_->SetFieldData(field_, &id);
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
    } catch (...) {
      // An exception must not leave a destructor, so it is passed to the handler instead.
      data_set_->InternalHandleException();
    }
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // Reports that nothing was written instead of raising; SetSize below raises.
    if (!writing_) return 0;
    modified_ = true;
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t size) override {
    if (!writing_) throw EStreamError("Stream is read-only");
    modified_ = true;
    TMemoryStream::SetSize(size);
  }

 private:
  TMemoryDataSet* data_set_;
  TField* field_;
  bool writing_;
  bool modified_ = false;
};

TMemoryDataSet::TMemoryDataSet(TComponent* owner) : TDataSet(owner) {}

TMemoryDataSet::~TMemoryDataSet() {
  Destroying();
  // Closing has to happen here, while virtual calls such as InternalClose still reach this class.
  // In the base destructor they no longer would.
  Close();
}

// Arms the next given number of calls of one operation to fail. Arming the same operation again
// replaces the earlier count and message.
void TMemoryDataSet::FailNext(TFailure what, int times, const std::string& message) {
  failures_[what] = {times, message};
}

void TMemoryDataSet::MaybeFail(TFailure what) {
  auto it = failures_.find(what);
  if (it == failures_.end() || it->second.first <= 0) return;
  // Counted down before raising, so a count of 2 makes two calls fail and the third succeed.
  --it->second.first;
  DatabaseError(it->second.second, this);
}

std::vector<uint32_t> TMemoryDataSet::StoredIds() const {
  std::vector<uint32_t> ids;
  for (const Row& row : rows_) ids.push_back(row.id);
  return ids;
}

// Returns the value bytes behind the null flag, up to the next field's slot or the end of the
// record. With an integer and a string of 10 the offsets are 0 and 5 and the record has 17 bytes,
// so field 1 covers bytes 1 to 4. A row or field number beyond the end raises through at().
std::vector<uint8_t> TMemoryDataSet::StoredImage(int row, int fieldNo) const {
  const std::vector<uint8_t>& image = rows_.at(static_cast<size_t>(row)).image;
  const int offset = field_offsets_.at(static_cast<size_t>(fieldNo));
  if (image[static_cast<size_t>(offset)] == 0) return {};
  const int end = fieldNo + 1 < static_cast<int>(field_offsets_.size())
                      ? field_offsets_[static_cast<size_t>(fieldNo) + 1]
                      : record_size_;
  return std::vector<uint8_t>(image.begin() + offset + 1, image.begin() + end);
}

std::string TMemoryDataSet::StoredBlob(int row, int fieldNo) const {
  const std::vector<uint8_t> ref = StoredImage(row, fieldNo);
  // The slot holds a four-byte blob id; a null field has no image and gives "".
  if (ref.size() != 4) return "";
  uint32_t id;
  std::memcpy(&id, ref.data(), 4);
  auto it = blobs_.find(id);
  return it == blobs_.end() ? "" : it->second;
}

uint32_t TMemoryDataSet::WindowId(int row) const { return IdOf(Buffers(row)); }

// Reads the same four bytes that serve as the bookmark.
uint32_t TMemoryDataSet::IdOf(TRecordBuffer buffer) const {
  uint32_t id;
  std::memcpy(&id, buffer + RecInfoOffset() + 8, 4);
  return id;
}

// Inserts and deletes shift positions but not ids, so a remembered row has to be looked up again.
// Gives -1 if it is gone.
int TMemoryDataSet::IndexOfId(uint32_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

// --- buffers

TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
  // The parentheses zero the bytes, so a new buffer has all its null flags at 0.
  TRecordBuffer buffer = new uint8_t[static_cast<size_t>(BufferSize())]();
  ++live_buffers_;
  return buffer;
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (buffer == nullptr) return;
  delete[] buffer;
  // Resetting the caller's pointer makes a second call return early, which keeps the buffer count
  // balanced.
  buffer = nullptr;
  --live_buffers_;
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + RecInfoOffset() + 8, 4);
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + RecInfoOffset() + 8, data, 4);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[RecInfoOffset() + 4]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  buffer[RecInfoOffset() + 4] = static_cast<uint8_t>(value);
}

// Zero flags make each stored field null. Calculated slots and record info are not touched here.
void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(record_size_));
}

void TMemoryDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // Record number 0 marks a record not stored yet, and GetRecNo reports it during an insert.
  std::memset(buffer + RecInfoOffset(), 0, 4);
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + record_size_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// --- open and close

void TMemoryDataSet::InternalOpen() {
  InitFieldDefs();
  CreateFields();
  BindFields(true);
  // Field numbers start at 1, so entry 0 is unused and one extra is needed.
  field_offsets_.assign(static_cast<size_t>(FieldDefs().Count()) + 1, 0);
  int offset = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs().Items(i);
    field_offsets_[static_cast<size_t>(def->FieldNo())] = offset;
    // One byte for the null flag comes before each value. An integer, a string of 10 and a float
    // start at 0, 5 and 17 and end at 26.
    offset += 1 + NativeDataSize(def->DataType(), def->Size());
  }
  record_size_ = offset;
  SetBookmarkSize(4);
  // Allocated only now because the record and bookmark sizes have to be final first.
  old_buffer_ = AllocRecordBuffer();
  filter_buffer_ = AllocRecordBuffer();
  // Before the first row, so that the first gmNext lands on row 0.
  pos_ = -1;
  open_ = true;
}

// Rows and blobs are not cleared, so opening again finds the same records.
void TMemoryDataSet::InternalClose() {
  FreeRecordBuffer(old_buffer_);
  FreeRecordBuffer(filter_buffer_);
  BindFields(false);
  DestroyFields();
  open_ = false;
}

// --- fetching

bool TMemoryDataSet::Accept(int row, bool force) {
  // With force the filter handler runs even while filtering is off, as FindRecord needs. Without a
  // handler every row is accepted.
  if ((!filtered_ && !force) || !on_filter_record_) return true;
  std::memcpy(filter_buffer_, rows_[static_cast<size_t>(row)].image.data(),
              static_cast<size_t>(record_size_));
  // In state dsFilter field reads go to filter_buffer_, so the handler sees the candidate row and
  // not the active record.
  TTempState state(this, TDataSetState::dsFilter);
  bool accept = true;
  try {
    on_filter_record_(this, accept);
  } catch (...) {
    // After a handler error the row keeps the answer set so far, which is to accept unless the
    // handler had already changed it.
    InternalHandleException();
  }
  return accept;
}

// Moves the cursor as the mode asks and copies that row into the buffer. At either end the buffer
// is left unfilled and the cursor rests just outside the rows, at -1 or n.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  const int n = static_cast<int>(rows_.size());
  try {
    MaybeFail(TFailure::fGetRecord);
  } catch (const EDatabaseError&) {
    // Without doCheck the failure is reported as grError and not raised.
    if (doCheck) throw;
    return TGetResult::grError;
  }
  switch (mode) {
    case TGetMode::gmCurrent:
      if (pos_ < 0 || pos_ >= n || !Accept(pos_, false)) {
        if (doCheck) DatabaseError("No current record", this);
        return TGetResult::grError;
      }
      break;
    case TGetMode::gmNext:
      // Steps at least once and then past rejected rows: from row 0 with row 1 rejected it lands
      // on row 2.
      do ++pos_; while (pos_ < n && !Accept(pos_, false));
      if (pos_ >= n) {
        // A repeated gmNext would otherwise push the cursor to n + 1, and the next gmPrior would
        // miss the last row.
        pos_ = n;
        return TGetResult::grEOF;
      }
      break;
    case TGetMode::gmPrior:
      do --pos_; while (pos_ >= 0 && !Accept(pos_, false));
      if (pos_ < 0) {
        pos_ = -1;
        return TGetResult::grBOF;
      }
      break;
  }
  const Row& row = rows_[static_cast<size_t>(pos_)];
  std::memcpy(buffer, row.image.data(), static_cast<size_t>(record_size_));
  // Numbers count stored rows from 1, including those the filter rejects.
  const int32_t recNo = pos_ + 1;
  std::memcpy(buffer + RecInfoOffset(), &recNo, 4);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  std::memcpy(buffer + RecInfoOffset() + 8, &row.id, 4);
  // Comes last because the calculation reads the stored fields copied above.
  GetCalcFields(buffer);
  return TGetResult::grOK;
}

void TMemoryDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  uint32_t id;
  std::memcpy(&id, bookmark, 4);
  const int index = IndexOfId(id);
  // The row may have been deleted since the bookmark was taken; the cursor then stays where it
  // was.
  if (index < 0) DatabaseError("Record not found", this);
  pos_ = index;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // The id in the record info has the bookmark's format, so it can be passed on directly.
  InternalGotoBookmark(buffer + RecInfoOffset() + 8);
}

// --- field data

TRecordBuffer TMemoryDataSet::ActiveRecordBuffer() {
  // Selects the record that field reads and writes refer to. Null means there is none:
  // GetFieldData then reports a null field and SetFieldData raises.
  switch (State()) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead:
      return WindowRecordCount() == 0 ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return filter_buffer_;
    case TDataSetState::dsOldValue:
      // The old image counts only between its saving and the next successful post or delete.
      return old_valid_ ? old_buffer_ : nullptr;
    default:
      return nullptr;
  }
}

bool TMemoryDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = ActiveRecordBuffer();
  if (record == nullptr) return false;
  // Stored fields have positive numbers and a slot in the image; the others sit behind it at their
  // own offset.
  const uint8_t* slot = field->FieldNo() > 0
                            ? record + field_offsets_.at(static_cast<size_t>(field->FieldNo()))
                            : record + record_size_ + field->Offset();
  if (slot[0] == 0) return false;
  // Callers that only ask whether the field is null pass no buffer.
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TMemoryDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  const bool writable = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                        state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
                        state == TDataSetState::dsNewValue ||
                        state == TDataSetState::dsInternalCalc;
  TRecordBuffer record = ActiveRecordBuffer();
  if (!writable || record == nullptr) DatabaseError(kNotEditing, this);
  uint8_t* slot;
  if (field->FieldNo() > 0) {
    // While calculating, only calculated slots may be written, so stored data cannot change during
    // a fetch.
    if (state == TDataSetState::dsCalcFields) DatabaseError(kNotEditing, this);
    if (field->ReadOnly() && state != TDataSetState::dsFilter)
      DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName(), this);
    // Runs before the slot is touched, so a rejected value leaves the old one in place.
    field->Validate(buffer);
    slot = record + field_offsets_.at(static_cast<size_t>(field->FieldNo()));
  } else {
    slot = record + record_size_ + field->Offset();
  }
  // A null buffer clears the field. The value bytes are zeroed too, so a cleared slot looks like a
  // fresh one.
  slot[0] = buffer != nullptr ? 1 : 0;
  if (buffer != nullptr)
    std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  else
    std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
  // Writes made in dsCalcFields, dsFilter and dsNewValue raise no change event.
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
      state != TDataSetState::dsNewValue)
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

int64_t TMemoryDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
  TField* field = Fields().FieldByNumber(fieldNo);
  uint32_t id = 0;
  if (field == nullptr || !GetFieldData(field, &id)) return 0;
  auto it = blobs_.find(id);
  if (it == blobs_.end()) return 0;
  // The buffer only grows and may be longer than the blob, so callers must go by the returned
  // size.
  if (buffer.size() < it->second.size()) buffer.resize(it->second.size());
  std::memcpy(buffer.data(), it->second.data(), it->second.size());
  return static_cast<int64_t>(it->second.size());
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  const bool writing = mode != TBlobStreamMode::bmRead;
  // Reading is possible in any state, while a writing stream needs a writable field and an edit or
  // insert in progress.
  if (writing) {
    if (field->ReadOnly()) DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName(), this);
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
      DatabaseError(kNotEditing, this);
  }
  auto stream = std::make_unique<BlobStream>(this, field, writing);
  if (mode != TBlobStreamMode::bmWrite) {
    std::vector<uint8_t> data;
    const int64_t size = GetBlobFieldData(field->FieldNo(), data);
    if (size > 0) {
      // The qualified call bypasses the override, which would refuse a read-only stream and mark a
      // writing one as modified before the caller wrote anything.
      stream->TMemoryStream::Write(data.data(), static_cast<int32_t>(size));
      // Back to the start, so that reading begins at the first byte and writing overwrites from
      // there.
      stream->SetPosition(0);
    }
  }
  return stream;
}

// --- editing

void TMemoryDataSet::InternalEdit() {
  MaybeFail(TFailure::fEdit);
  // Keeps the stored part as it was, for OldValue; calculated slots are not saved.
  std::memcpy(old_buffer_, ActiveBuffer(), static_cast<size_t>(record_size_));
  old_valid_ = true;
}

void TMemoryDataSet::DoBeforeDelete() {
  // Saved before the base runs, so that OldValue is available from there on.
  std::memcpy(old_buffer_, ActiveBuffer(), static_cast<size_t>(record_size_));
  old_valid_ = true;
  TDataSet::DoBeforeDelete();
}

void TMemoryDataSet::InternalPost() {
  TDataSet::InternalPost();
  // An armed failure strikes before any row is changed, so the rows stay intact.
  MaybeFail(TFailure::fPost);
  TRecordBuffer record = ActiveBuffer();
  std::vector<uint8_t> image(record, record + record_size_);
  if (State() == TDataSetState::dsEdit) {
    // Found by id, because the cursor may have moved since the record was fetched.
    const int index = IndexOfId(IdOf(record));
    if (index < 0) DatabaseError("Record not found", this);
    rows_[static_cast<size_t>(index)].image = std::move(image);
    pos_ = index;
  } else {
    const int n = static_cast<int>(rows_.size());
    // A record flagged bfEOF, or a cursor outside the rows, appends. Otherwise the new row goes in
    // front of the cursor: with pos_ 1 it becomes row 1 and the old row 1 moves to 2.
    if (GetBookmarkFlag(record) == TBookmarkFlag::bfEOF || pos_ < 0 || pos_ >= n) pos_ = n;
    rows_.insert(rows_.begin() + pos_, Row{next_id_++, std::move(image)});
  }
  old_valid_ = false;
}

void TMemoryDataSet::InternalDelete() {
  MaybeFail(TFailure::fDelete);
  const int index = IndexOfId(IdOf(ActiveBuffer()));
  if (index < 0) DatabaseError("Record not found", this);
  rows_.erase(rows_.begin() + index);
  // Now the row that followed the deleted one, or the end if it was the last.
  pos_ = index;
  old_valid_ = false;
}

// --- counting, positions, bookmarks

int TMemoryDataSet::GetRecordCount() {
  CheckActive();
  int count = 0;
  // Only accepted rows count, so with filtering on each call runs the handler once per row.
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) count += Accept(i, false) ? 1 : 0;
  return count;
}

int TMemoryDataSet::GetRecNo() {
  CheckActive();
  // During a calculation the record in question is the one in the calculation buffer, which need
  // not be the active one.
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer()
                         : WindowRecordCount() > 0 || State() == TDataSetState::dsInsert
                             ? ActiveBuffer()
                             : nullptr;
  if (buffer == nullptr) return 0;
  int32_t recNo;
  std::memcpy(&recNo, buffer + RecInfoOffset(), 4);
  return recNo;
}

void TMemoryDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Numbers outside 1 to the row count are ignored without any scroll event.
  if (value == RecNo() || value < 1 || value > static_cast<int>(rows_.size())) return;
  DoBeforeScroll();
  pos_ = value - 1;
  Resync(rmCenter);
  DoAfterScroll();
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!open_ || bookmark.size() != 4) return false;
  CursorPosChanged();
  uint32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  const int index = IndexOfId(id);
  // A valid bookmark also moves the cursor to its row; an unknown one leaves it.
  if (index >= 0) pos_ = index;
  return index >= 0;
}

int TMemoryDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.size() != 4 || bookmark2.size() != 4)
    return TDataSet::CompareBookmarks(bookmark1, bookmark2);
  uint32_t a, b;
  std::memcpy(&a, bookmark1.data(), 4);
  std::memcpy(&b, bookmark2.data(), 4);
  const int ia = IndexOfId(a), ib = IndexOfId(b);
  // Compares current positions, not ids, so a row inserted later but further up sorts first. A
  // missing row has position -1 and sorts before the others.
  return ia < ib ? -1 : ia > ib ? 1 : 0;
}

// --- searching

int TMemoryDataSet::FindRow(const std::string& keyFields, const TVariant& keyValues,
                            TLocateOptions options) {
  // Returns the index of the first accepted row that matches all keys, or -1, and leaves the
  // cursor alone.
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty()) DatabaseError("No fields specified for locate", this);
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (!Accept(i, false)) continue;
    // Needed even after Accept, which fills the buffer only when it runs the filter.
    std::memcpy(filter_buffer_, rows_[static_cast<size_t>(i)].image.data(),
                static_cast<size_t>(record_size_));
    TTempState state(this, TDataSetState::dsFilter);
    bool match = true;
    for (size_t k = 0; k < fields.size() && match; ++k) {
      // An array supplies one key per field by position; a single value is used for each field.
      const TVariant& key = keyValues.IsArray() ? keyValues[static_cast<int>(k)] : keyValues;
      const TVariant value = fields[k]->AsVariant();
      // A partial match applies to the last field only, and only if it is a string; earlier fields
      // must match in full.
      const bool partial = (options & loPartialKey) != 0 && k + 1 == fields.size() &&
                           fields[k]->DataType() == ftString;
      match = partial ? !value.IsClear() && StartsWith(value.AsString(), key.AsString(), caseInsensitive)
                      : value.Equals(key, caseInsensitive);
    }
    if (match) return i;
  }
  return -1;
}

bool TMemoryDataSet::Locate(const std::string& keyFields, const TVariant& keyValues,
                            TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  const int index = FindRow(keyFields, keyValues, options);
  // BeforeScroll has already fired here, but the cursor has not moved.
  if (index < 0) return false;
  pos_ = index;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

TVariant TMemoryDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                const std::string& resultFields) {
  CheckBrowseMode();
  const int index = FindRow(keyFields, keyValues, 0);
  if (index < 0) return TVariant::Null();
  // The result is read from the filter buffer, so the cursor and the active record stay where they
  // are.
  std::memcpy(filter_buffer_, rows_[static_cast<size_t>(index)].image.data(),
              static_cast<size_t>(record_size_));
  TTempState state(this, TDataSetState::dsFilter);
  return FieldValues(resultFields);
}

bool TMemoryDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  const int n = static_cast<int>(rows_.size());
  // Starts one step outside the range to search: -1 going forward or n going back. Without restart
  // it starts at the active row, which is itself not tested.
  int i = restart ? (goForward ? -1 : n)
                  : (WindowRecordCount() > 0 ? IndexOfId(IdOf(ActiveBuffer())) : -1);
  for (i += goForward ? 1 : -1; i >= 0 && i < n; i += goForward ? 1 : -1) {
    // Forced, so that the search follows the filter handler even while filtering is off.
    if (!Accept(i, true)) continue;
    pos_ = i;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  }
  return false;
}

}  // namespace classlib::testing
