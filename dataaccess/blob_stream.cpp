/*
 * Presents a BLOB field of the dataset's current record as a seekable stream. The constructor
 * fixes the record buffer and access mode and opens the BLOB through the cursor; reads, writes and
 * size changes then go to that cursor and buffer, at a position the stream keeps itself. Without a
 * record buffer FOpened is not set, and those calls never reach the cursor. The destructor frees
 * the BLOB when this stream is responsible for it and reports a change to the field and the
 * dataset.
 */
#include <limits>
#include <memory>

#include "dataaccess/kormel_blob_stream.h"
#include "dataaccess/kormel_dataset.h"

namespace kormel {

using classlib::TBlobStreamMode;
using classlib::TDataSetState;

namespace {

// In these states the dataset hands out a separate filter or old-value buffer, so the field's
// Modified flag says nothing about the BLOB in it.
bool ShowsOwnCopy(TDataSetState state) {
  return state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
}

}  // namespace

TKORMELBlobStream::TKORMELBlobStream(classlib::TBlobField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(&dynamic_cast<TKORMELBaseDataSet&>(*Field->DataSet())) {
  FFieldNo = static_cast<uint16_t>(Field->FieldNo());
  if (!FDataSet->ActiveRecordBuffer(FBuffer)) return;
  uint8_t mode = 1;
  if (Mode != TBlobStreamMode::bmRead) {
    if (Field->ReadOnly())
      classlib::DatabaseErrorFmt("Field '%s' cannot be modified", Field->DisplayName(), FDataSet);
    const TDataSetState state = FDataSet->State();
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                         state == TDataSetState::dsSetKey;
    if (editing) {
      mode = 2;
    } else if (dynamic_cast<TKORMELDataSet*>(FDataSet) != nullptr) {
      classlib::DatabaseError("Table is not in edit or insert mode", FDataSet);
    } else {
      // Resetting Mode, not just leaving mode at 1, also keeps bmWrite from truncating the BLOB
      // below.
      Mode = TBlobStreamMode::bmRead;
    }
  }
  FWritable = mode == 2;
  TDataCursor* cursor = FDataSet->Handle();
  // A field already modified counts as open in this buffer, so it is neither opened again here nor
  // freed at the end.
  if (OwnsOpen()) {
    int32_t size = 0;
    cursor->OpenBlob(FFieldNo, FBuffer, mode, {}, size);
  }
  FOpened = true;
  if (Mode == TBlobStreamMode::bmWrite) {
    cursor->TruncateBlob(FFieldNo, FBuffer, 0, false);
    FModified = true;
  }
}

TKORMELBlobStream::~TKORMELBlobStream() {
  if (!FOpened) return;
  // This must come before OwnsOpen: a written field then counts as modified, FreeBlob is skipped,
  // and the new content stays in the record buffer.
  if (FModified) FField->SetModified(true);
  if (OwnsOpen()) {
    try {
      FDataSet->Handle()->FreeBlob(FFieldNo, FBuffer, {});
    } catch (...) {
      FDataSet->InternalHandleException();
    }
  }
  if (!FModified) return;
  try {
    FDataSet->DataEvent(classlib::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (...) {
    FDataSet->InternalHandleException();
  }
}

bool TKORMELBlobStream::OwnsOpen() const {
  return ShowsOwnCopy(FDataSet->State()) || !FField->Modified();
}

bool TKORMELBlobStream::Offset(int32_t& Offset) const {
  // Seek stores any position unchecked, so the range is tested here: after a seek to -5, Read and
  // Write return 0.
  if (FPosition < 0 || FPosition > std::numeric_limits<int32_t>::max()) return false;
  Offset = static_cast<int32_t>(FPosition);
  return true;
}

int32_t TKORMELBlobStream::BlobSize() {
  if (!FOpened) return 0;
  int32_t size = 0;
  FDataSet->Handle()->GetBlobSize(FFieldNo, FBuffer, size, false);
  return size;
}

int32_t TKORMELBlobStream::Read(void* Buffer, int32_t Count) {
  int32_t offset = 0;
  if (!FOpened || Count <= 0 || !Offset(offset)) return 0;
  int32_t actual = 0;
  FDataSet->Handle()->GetBlob(FFieldNo, FBuffer, offset, static_cast<uint8_t*>(Buffer), Count,
                              actual, false);
  FPosition += actual;
  return actual;
}

int32_t TKORMELBlobStream::Write(const void* Buffer, int32_t Count) {
  int32_t offset = 0;
  if (!FOpened || !FWritable || Count <= 0 || !Offset(offset)) return 0;
  FDataSet->Handle()->PutBlob(FFieldNo, FBuffer, offset, static_cast<const uint8_t*>(Buffer),
                              Count, false);
  FPosition += Count;
  FModified = true;
  return Count;
}

int64_t TKORMELBlobStream::Seek(int64_t Offset, classlib::TSeekOrigin Origin) {
  switch (Origin) {
    case classlib::TSeekOrigin::soBeginning:
      FPosition = Offset;
      break;
    case classlib::TSeekOrigin::soCurrent:
      FPosition += Offset;
      break;
    case classlib::TSeekOrigin::soEnd:
      FPosition = BlobSize() + Offset;
      break;
  }
  return FPosition;
}

void TKORMELBlobStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > std::numeric_limits<int32_t>::max())
    classlib::DatabaseError("Invalid BLOB size", FDataSet);
  if (!FOpened || !FWritable) return;
  const int32_t size = BlobSize();
  const auto target = static_cast<int32_t>(NewSize);
  if (target == size) return;
  // Growing is a PutBlob of no bytes at the new end: from 100 to 250 it passes offset 250, a null
  // pointer and count 0. FPosition stays where it was either way.
  if (target > size)
    FDataSet->Handle()->PutBlob(FFieldNo, FBuffer, target, nullptr, 0, false);
  else
    FDataSet->Handle()->TruncateBlob(FFieldNo, FBuffer, target, false);
  FModified = true;
}

void TKORMELBlobStream::Truncate() {
  int32_t offset = 0;
  if (!FOpened || !FWritable || !Offset(offset)) return;
  FDataSet->Handle()->TruncateBlob(FFieldNo, FBuffer, offset, false);
  FModified = true;
}

std::unique_ptr<classlib::TStream> TKORMELDataSet::CreateBlobStream(classlib::TField* Field,
                                                                    TBlobStreamMode Mode) {
  return std::make_unique<TKORMELBlobStream>(&dynamic_cast<classlib::TBlobField&>(*Field), Mode);
}

}  // namespace kormel
