// Engine dataset: fetching, counting, bookmarks, editing, posting, deleting,
// cancelling, refreshing and flushing.
#include <cstring>
#include <exception>

#include "dataaccess/kormel_dataset.h"
#include "dataaccess/kormel_engine.h"
#include "engine/cursor/cached_updates.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

using classlib::TBookmarkFlag;
using classlib::TDataSetState;
using classlib::TGetMode;
using classlib::TGetResult;
using classlib::TRecordBuffer;

// ---- Fetching ----

TGetResult TKORMELDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  // With no cursor the failure goes out as a bare grError, even when DoCheck asks for errors to be
  // raised.
  if (FHandle == nullptr) return TGetResult::grError;
  uint16_t code = 0;
  std::string message;
  // A thrown error becomes a code here, so that it runs through the same switch as a code the
  // cursor returned.
  try {
    switch (GetMode) {
      case TGetMode::gmCurrent:
        code = FHandle->GetCurrentRecord(Buffer, false);
        break;
      case TGetMode::gmNext:
        code = FHandle->GetNextRecord(Buffer);
        break;
      case TGetMode::gmPrior:
        code = FHandle->GetPriorRecord(Buffer);
        break;
    }
  } catch (const std::exception& e) {
    code = ConvertExceptionToCode(std::current_exception());
    message = e.what();
  } catch (...) {
    // No text can be had from something that is not a std::exception, so message stays empty and
    // the code alone reaches CheckError.
    code = ConvertExceptionToCode(std::current_exception());
  }
  TGetResult result = TGetResult::grError;
  switch (code) {
    case 0:
      SetBufferPosition(Buffer, FHandle->RecordNumber());
      // This is the byte GetBookmarkFlag reads. GetCurrentRecord relies on it to tell fetched
      // records from inserted ones.
      Buffer[FRecInfoOfs + 4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
      GetCalcFields(Buffer);
      // The bookmark travels inside the buffer, which lets InternalSetToRecord bring the cursor
      // back to this record later.
      FHandle->GetBookmark(Buffer + FBookmarkOfs);
      return TGetResult::grOK;
    case KORMEL_BOF:
      SetBufferPosition(Buffer, FHandle->RecordNumber());
      return TGetResult::grBOF;
    case KORMEL_EOF:
      SetBufferPosition(Buffer, FHandle->RecordNumber());
      return TGetResult::grEOF;
    case KORMEL_NOCURRREC:
      // The position is still recorded, but the result stays grError and the code goes on to the
      // check below.
      SetBufferPosition(Buffer, FHandle->RecordNumber());
      break;
    default:
      break;
  }
  // Both ends of the data have returned by now, so running past the first or last record is not
  // raised as an error. Without DoCheck the caller sees only grError and the code is dropped.
  if (DoCheck) FHandle->CheckError(code, message);
  return result;
}

bool TKORMELDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // A record still being inserted carries bfInserted, set by InitRecord, and is refused here
  // because the cursor has no stored record for it.
  if (FHandle == nullptr || IsEmpty() ||
      GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent)
    return false;
  // The read takes the record the cursor stands on, so the cursor is first brought to the active
  // one.
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(Buffer, false) == 0;
}

void TKORMELDataSet::InternalFirst() {
  if (FHandle != nullptr) FHandle->SetToBegin();
}

void TKORMELDataSet::InternalLast() {
  if (FHandle != nullptr) FHandle->SetToEnd();
}

// ---- Counting and numbering ----

namespace {

// Without an engine component the setting counts as on.
bool FilterRecordCountsOn() {
  TKORMELEngine* engine = GetEngineComponent();
  return engine == nullptr || engine->FilterRecordCounts;
}

bool LiveResult(const TDataCursor& cursor) { return cursor.ResultSet() && cursor.SourceTable(); }

}  // namespace

int TKORMELDataSet::GetRecordCount() {
  CheckActive();
  if (FHandle == nullptr) return 0;
  // This condition is the exact opposite of the one in IsSequenced: whenever TotalRecordCount is
  // handed out, the dataset also reports itself as not sequenced. Change the two together.
  if (!FilterRecordCountsOn() && (FHandle->FiltersInEffect() || LiveResult(*FHandle)))
    return FHandle->TotalRecordCount();
  return FHandle->RecordCount();
}

bool TKORMELDataSet::IsSequenced() {
  if (FHandle == nullptr) return false;
  if (FilterRecordCountsOn()) return true;
  return !FHandle->FiltersInEffect() && !LiveResult(*FHandle);
}

int TKORMELDataSet::GetRecNo() {
  CheckActive();
  // While calculated fields are worked out, the record in hand sits in the calculation buffer and
  // not in the active one.
  const uint8_t* buffer =
      State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // A new record also gives 0, since InitRecord stores that position in its buffer.
  return buffer != nullptr ? BufferPosition(buffer) : 0;
}

void TKORMELDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  // Asking for the present number fires no scroll events and leaves the buffers alone.
  if (Value == RecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(Value);
  // Only the cursor has moved so far. The dataset's buffers still hold the old surroundings until
  // this refills them, and the after-scroll event must see the new record.
  Resync(classlib::rmCenter);
  DoAfterScroll();
}

// ---- Bookmarks ----

void TKORMELDataSet::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
  // Data must have room for BookmarkSize() bytes, as no length is passed along.
  std::memcpy(Data, Buffer + FBookmarkOfs, static_cast<size_t>(BookmarkSize()));
}

void TKORMELDataSet::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + FBookmarkOfs, Data, static_cast<size_t>(BookmarkSize()));
}

TBookmarkFlag TKORMELDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + 4]);
}

void TKORMELDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecInfoOfs + 4] = static_cast<uint8_t>(Value);
}

void TKORMELDataSet::InternalGotoBookmark(const uint8_t* Bookmark) {
  FHandle->SetToBookmark(Bookmark, false, false);
}

void TKORMELDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  // Works only for a buffer whose bookmark has been filled, as GetRecord does on success.
  InternalGotoBookmark(Buffer + FBookmarkOfs);
}

int TKORMELDataSet::CompareBookmarks(const classlib::TBookmark& Bookmark1,
                                     const classlib::TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  // An empty bookmark sorts behind a filled one: empty against filled gives 1, filled against
  // empty gives -1.
  if (Bookmark1.empty()) return 1;
  if (Bookmark2.empty()) return -1;
  if (FHandle == nullptr) return 0;
  return FHandle->CompareBookmarks(Bookmark1.data(), Bookmark2.data());
}

bool TKORMELDataSet::BookmarkValid(const classlib::TBookmark& Bookmark) {
  // The cursor gets a bare pointer without a length, so a bookmark of another size is turned away
  // before it is read.
  if (FHandle == nullptr || Bookmark.size() != static_cast<size_t>(BookmarkSize())) return false;
  // The test really moves the cursor, so the dataset is told beforehand that its idea of the
  // position no longer holds.
  CursorPosChanged();
  return FHandle->SetToBookmark(Bookmark.data(), false, false);
}

// ---- New records ----

void TKORMELDataSet::InternalInitRecord(TRecordBuffer Buffer) { FHandle->InitRecord(Buffer); }

void TKORMELDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // Calculated fields lie directly behind the FRecordSize bytes of the stored record, which stay
  // untouched.
  std::memset(Buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TKORMELDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  SetBufferPosition(Buffer, 0);
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

void TKORMELDataSet::DoOnNewRecord() {
  TRecordBuffer buffer = nullptr;
  // The old-record buffer must match what the new record starts from: the copied values after a
  // successful clone, a cleared record in the other cases.
  if (FCopyOnAppend && FHandle != nullptr && ActiveRecordBuffer(buffer)) {
    // A copy of the record the user was on; with none the defaults stay.
    if (FHandle->CloneCurrentRecord(buffer) == 0)
      std::memcpy(FOldRecordBuffer, buffer, FRecordSize);
    else
      FHandle->ClearRecord(FOldRecordBuffer);
  } else if (FHandle != nullptr) {
    FHandle->ClearRecord(FOldRecordBuffer);
  }
  // The base class comes last, so whatever it does for a new record works on the copied values.
  TDataSet::DoOnNewRecord();
}

// ---- Editing, posting, deleting, cancelling ----

void TKORMELDataSet::InternalEdit() {
  if (FHandle == nullptr) return;
  const uint16_t code = FHandle->GetCurrentRecord(ActiveBuffer(), true);
  // The copy is taken before the code is checked, so the old-record buffer is overwritten even
  // when CheckError then raises.
  std::memcpy(FOldRecordBuffer, ActiveBuffer(), FRecordSize);
  FHandle->CheckError(code, std::string());
}

void TKORMELDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (FHandle == nullptr) return;
  // Every state other than dsEdit is posted as an append.
  if (State() == TDataSetState::dsEdit)
    FHandle->ModifyRecord(ActiveBuffer(), {.UnlockIt = true, .RefreshFilter = true});
  else
    InternalAddRecord(ActiveBuffer());
}

void TKORMELDataSet::InternalAddRecord(TRecordBuffer Buffer) {
  FHandle->AppendRecord(Buffer, {.RefreshFilter = true, .SetRecordHash = true});
}

void TKORMELDataSet::DoBeforeDelete() {
  // The values are saved ahead of the base call, so they are in place for whatever runs before the
  // delete.
  if (FOldRecordBuffer != nullptr && !IsEmpty())
    std::memcpy(FOldRecordBuffer, ActiveBuffer(), FRecordSize);
  TDataSet::DoBeforeDelete();
}

void TKORMELDataSet::InternalDelete() {
  if (FHandle == nullptr) return;
  // Pending BLOB work on the active buffer is dropped before the record itself goes.
  InternalCancel();
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), /*RefreshFilter=*/true);
}

void TKORMELDataSet::InternalCancel() {
  if (FHandle == nullptr) return;
  if (State() == TDataSetState::dsEdit) FHandle->CancelRecord();
  // BLOBs are cancelled in every state, because a record being inserted can hold them without an
  // edit for CancelRecord to undo.
  FHandle->CancelAllBlobs(ActiveBuffer());
}

void TKORMELDataSet::InternalRefresh() {
  if (FHandle == nullptr) return;
  // While caching a refresh fills the working copy again from the table:
  // the cached changes go.
  if (FCachingUpdates)
    GetCachedUpdatesCursor(*FCachedHandle);
  else
    FHandle->Refresh();
}

void TKORMELDataSet::FlushBuffers() {
  CheckActive();
  if (FHandle == nullptr) return;
  // The forced flush is kept for exclusive use outside a transaction. The flush of the system's
  // buffers follows either way.
  if (FHandle->Exclusive() && !FHandle->InTransaction())
    FHandle->FlushBuffers({.ForceFlush = true});
  FHandle->FlushOSBuffers();
}

}  // namespace kormel
