// Editing: the edit, insert and append states, post, cancel and delete with
// their events and error handlers, and the browse-mode check that every move
// runs first.
#include <algorithm>

#include "classlib/cleanup_guard.h"
#include "classlib/dataset/data_set.h"

namespace classlib {

namespace {
constexpr const char* kNotEditing = "Dataset is not in edit or insert mode";
constexpr const char* kEmptyDataSet = "Cannot perform this operation on an empty dataset";

bool Editing(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}
}  // namespace

// Until the row is posted, the bfInserted flag keeps BookmarkAvailable false and stops
// DropInsertedBuffer from placing the cursor on it.
void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// Releases no memory; it only resets the modified mark of the blob fields once an edit has ended.
void TDataSet::FreeFieldBuffers() {
  for (TField* field : fields_.fields_)
    if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(false);
}

void TDataSet::UpdateRecord() {
  CheckActive();
  if (!Editing(state_) && state_ != TDataSetState::dsSetKey) DatabaseError(kNotEditing, this);
  NotifyLinks(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  NotifyLinks(TDataEvent::deCheckBrowseMode, 0);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Links hand over their pending values first, since that can still set modified_, which
      // decides between Post and Cancel. If Post raises, the exception also stops the move that
      // asked for browse mode.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::Edit() {
  if (Editing(state_)) return;
  CheckActive();
  if (record_count_ == 0) return Insert();
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // The cursor is placed after BeforeEdit, so a handler that moved it does no harm. The state
  // changes only once InternalEdit has succeeded, which leaves a failed edit in browse mode.
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  NotifyLinks(TDataEvent::deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  UpdateCursorPos();
  // The free buffer after the window moves into the active row; a full
  // window pushes its last record into the spare.
  insert_displaced_ = record_count_ == buffer_count_;
  // With rows A B C, spare S and active row 1, the result is A S B C: S is the new row and C waits
  // in the spare. With only A B in a window of three, the free third buffer moves in and the count
  // grows to 3.
  if (record_count_ > 0)
    std::rotate(buffers_.begin() + active_record_, buffers_.begin() + record_count_,
                buffers_.begin() + record_count_ + 1);
  else
    active_record_ = 0;
  if (record_count_ < buffer_count_) ++record_count_;
  // The derived cursor still stands on the record that was active, now one row further down. If
  // that record went into the spare, no row matches the cursor and -1 forces a new positioning.
  current_record_ = current_record_ == active_record_ && active_record_ + 1 < record_count_
                        ? active_record_ + 1
                        : -1;
  TScopeGuard undo([this] {
    DropInsertedBuffer();
    Resync(0);
  });
  InternalInsert();
  InitRecord(ActiveBuffer());
  // From here EndInsertAppend does its own clean-up; an armed guard would drop a second row.
  undo.Dismiss();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  InternalLast();
  // One row stays free for the new record: a window of five reads at most four records, a window
  // of one reads none.
  while (record_count_ < buffer_count_ - 1 && GetPriorRecord()) {
  }
  insert_displaced_ = false;
  active_record_ = record_count_++;
  TScopeGuard undo([this] {
    DropInsertedBuffer();
    Resync(0);
  });
  InternalInsert();
  InitRecord(ActiveBuffer());
  // Has to follow InitRecord, which sets bfInserted.
  SetBookmarkFlag(ActiveBuffer(), TBookmarkFlag::bfEOF);
  undo.Dismiss();
  bof_ = false;
  eof_ = true;
  EndInsertAppend();
}

void TDataSet::EndInsertAppend() {
  // The insert state comes before OnNewRecord, so that the handler can assign field values.
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    FreeFieldBuffers();
    DropInsertedBuffer();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so leaving an otherwise untouched row
  // cancels it.
  modified_ = false;
  NotifyLinks(TDataEvent::deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::DropInsertedBuffer() {
  if (record_count_ == 0) return;
  const int end = insert_displaced_ ? buffer_count_ + 1 : record_count_;
  // Reverses the rotation of Insert. A S B C with a displaced record becomes A B C S, and the
  // count stays at 3; without one, only the counted rows turn and the count drops by one.
  std::rotate(buffers_.begin() + active_record_, buffers_.begin() + active_record_ + 1,
              buffers_.begin() + end);
  if (!insert_displaced_) --record_count_;
  insert_displaced_ = false;
  active_record_ = std::clamp(active_record_, 0, std::max(record_count_ - 1, 0));
  current_record_ = -1;
  // The following Resync reads from the derived cursor, so it is put on a stored record where
  // there is one.
  if (record_count_ > 0 && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
    InternalSetToRecord(ActiveBuffer());
    current_record_ = active_record_;
  }
}

void TDataSet::Post() {
  UpdateRecord();
  if (!Editing(state_)) return;  // the set-key state is the derived dataset's
  NotifyLinks(TDataEvent::deCheckBrowseMode, 0);
  Fire(BeforePost);
  // An exception up to this point leaves the state and the entered values as they were.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  insert_displaced_ = false;
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!Editing(state_)) return;
  NotifyLinks(TDataEvent::deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Read before SetState changes it; only a cancelled insert changes the active record and so
  // needs AfterScroll.
  const bool inserting = state_ == TDataSetState::dsInsert;
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  if (inserting) DropInsertedBuffer();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterCancel);
  if (inserting) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A new row is not stored yet, so deleting it means cancelling it. A pending edit is not posted
  // first, as its record is about to go.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) return Cancel();
  if (record_count_ == 0) DatabaseError(kEmptyDataSet, this);
  NotifyLinks(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

}  // namespace classlib
