// The cursor's positions in its index: searches by key and by number and
// the steps along the leaves, each taken from a walk of the tree into
// CurrentPage, CurKeyCounter and SequenceNumber.
//
// A filter-key list is not consulted here: the walk over FilterBitmap lands
// on the same key the list would give.
#include "engine/cursor/data_cursor.h"

namespace kormel {

// Gives the tree the cursor's own page to work on, so a walk loads its leaf straight into
// CurrentPage. Any remembered copy of that page is forgotten first, as it would no longer match.
TTreePlace TDataCursor::TreePlace() {
  ForgetCurrentPageCopy();
  TTreePlace place;
  place.Page = CurrentPage();
  place.Pos = CurKeyCounter();
  place.Seq = SequenceNumber();
  return place;
}

// Only the position and sequence number need copying, since the walk has already filled the page.
// Both end flags are cleared, so a caller that wants one set must do so after this call.
void TDataCursor::TakeTreePlace(const TTreePlace& Place) {
  SetCurKeyCounter(Place.Pos);
  SetSequenceNumber(Place.Seq);
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
}

void TDataCursor::TreeMoveToFirst() {
  TTreePlace place = TreePlace();
  if (Tree().MoveToFirstKey(place))
    TakeTreePlace(place);
  else
    SetToNothing();
}

void TDataCursor::TreeMoveToLast() {
  TTreePlace place = TreePlace();
  if (Tree().MoveToLastKey(place))
    TakeTreePlace(place);
  else
    SetToNothing();
}

// Tries a step back on a copy of the leaf, so the cursor itself does not move. A failed step
// counts as the first key only when Restart is not set; with Restart set the answer is unknown.
bool TDataCursor::AtFirstOfView(bool& Restart) {
  TPage copy(&DataTable()->IndexFile());
  copy.Copy(*CurrentPage());
  int32_t pos = CurKeyCounter();
  int32_t seq = SequenceNumber();
  bool moved = false;
  return !Tree().StepPrior(copy, seq, moved, Restart, pos) && !Restart;
}

// The same trial as AtFirstOfView, with a step forward.
bool TDataCursor::AtLastOfView(bool& Restart) {
  TPage copy(&DataTable()->IndexFile());
  copy.Copy(*CurrentPage());
  int32_t pos = CurKeyCounter();
  int32_t seq = SequenceNumber();
  bool moved = false;
  return !Tree().StepNext(copy, seq, moved, Restart, pos) && !Restart;
}

// Returns true only for the key itself. With Nearest it may move the cursor to a neighbour and
// still return false.
bool TDataCursor::FindIndexKey(const uint8_t* Key, bool Nearest, bool KeepBOFEOF) {
  for (;;) {
    if (RecordCount() == 0) {
      SetToNothing();
      return false;
    }
    // The flags are read before TakeTreePlace clears them.
    const bool was_bof = IsBOF();
    const bool was_eof = IsEOF();
    TTreePlace place = TreePlace();
    bool eof = false;
    bool found = false;
    switch (Tree().FindKey(Key, Nearest, place, eof)) {
      case TBTree::TFind::Found:
        found = true;
        TakeTreePlace(place);
        break;
      case TBTree::TFind::Nearest:
        TakeTreePlace(place);
        // Must follow TakeTreePlace. A key above all 300 records, for example, leaves the cursor
        // on the last one with IsEOF set.
        view_.SetIsEOF(eof);
        break;
      case TBTree::TFind::NotFound:
        return false;
      // The key sorts before the range, so the cursor goes to the first key of the view; above the
      // range it goes to the last.
      case TBTree::TFind::BelowRange:
        TreeMoveToFirst();
        return false;
      case TBTree::TFind::AboveRange:
        TreeMoveToLast();
        return false;
      case TBTree::TFind::Nothing:
        SetToNothing();
        return false;
    }
    if (!KeepBOFEOF) return found;
    // A step back from the first record of the view (forward from the last)
    // stays on it with IsBOF (IsEOF) set; from any other it comes back.
    bool restart = false;
    view_.SetIsBOF(was_bof && AtFirstOfView(restart));
    if (!restart) view_.SetIsEOF(was_eof && AtLastOfView(restart));
    if (!restart) return found;
  }
}

// Takes only the position from the walk. SequenceNumber keeps its earlier value, so a caller that
// needs the number must use another search.
bool TDataCursor::FindExactIndexKey(const uint8_t* Key) {
  TTreePlace place = TreePlace();
  switch (Tree().FindExactKey(Key, place)) {
    case TBTree::TFind::Found:
      SetCurKeyCounter(place.Pos);
      view_.SetIsBOF(false);
      view_.SetIsEOF(false);
      return true;
    case TBTree::TFind::Nothing:
      SetToNothing();
      return false;
    default:
      return false;
  }
}

// Does not start over by itself: false with Restart set means the table changed during the walk
// and the caller has to call again. IsBOF is left alone when the key is found.
bool TDataCursor::FindKeyPosition(const uint8_t* Key, bool& Restart) {
  Restart = false;
  if (RecordCount() == 0) {
    SetToNothing();
    return false;
  }
  TTreePlace place = TreePlace();
  if (!Tree().FindKeyPosition(Key, place, Restart)) return false;
  SetCurKeyCounter(place.Pos);
  SetSequenceNumber(place.Seq);
  view_.SetIsEOF(false);
  return true;
}

// N counts from 1 within the view. A number outside it leaves the cursor on the first or last key
// with IsBOF or IsEOF set.
void TDataCursor::SetToKeyNumber(int32_t N) {
  if (IsPhysicalNavigation()) {
    if (RecordCount() == 0) {
      SetToNothing();
      return;
    }
    view_.SetIsBOF(false);
    view_.SetIsEOF(false);
    SetSequenceNumber(0);
    SetCurRecordNumber(0);
    uint32_t record = 0;
    // The test for N >= 1 comes before the cast, which would turn a negative number into a huge
    // unsigned one.
    if (N >= 1 && FilterBitmap().GetNextBitsSet(record, static_cast<uint32_t>(N)))
      SetCurRecordNumber(static_cast<int32_t>(record));
    else
      view_.SetIsEOF(true);
    return;
  }
  if (RecordCount() == 0) {
    SetToNothing();
    return;
  }
  TreeMoveToFirst();
  // Both flags together mean that the move found no key, so there is no sequence number to compare
  // with.
  if (IsBOF() && IsEOF()) return;
  // Turns the sequence number into a number within the range. If the range begins at 101, its
  // first key has 101 - 101 + 1 = 1, so N = 0 ends here.
  if (N < SequenceNumber() - BeginSequenceNumber() + 1) {
    view_.SetIsBOF(true);
    view_.SetIsEOF(false);
    return;
  }
  TreeMoveToLast();
  if (IsBOF() && IsEOF()) return;
  // With a range from 101 to 175 the last key has number 75, so N = 76 stops here on the last key.
  if (SequenceNumber() - BeginSequenceNumber() + 1 < N) {
    view_.SetIsEOF(true);
    view_.SetIsBOF(false);
    return;
  }
  TTreePlace place = TreePlace();
  bool eof = false;
  if (!Tree().SeekKeyNumber(N, place, eof)) {
    SetToNothing();
    return;
  }
  TakeTreePlace(place);
  view_.SetIsEOF(eof);
}

// ---- steps ----

bool TDataCursor::StepNextKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                              int32_t& Pos) {
  // Steps the caller's page, number and position, not the cursor's own. False with Restart set
  // asks for a new walk from the root; without it there is no further key.
  return Tree().StepNextKey(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepPriorKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                               int32_t& Pos) {
  return Tree().StepPriorKey(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepNextKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                     int32_t& Pos) {
  // Tree() has just reloaded the range and the filter into the tree's view, so this step and the
  // variants below follow the cursor's present settings.
  return Tree().StepNextKeyInRange(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepPriorKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                      int32_t& Pos) {
  return Tree().StepPriorKeyInRange(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepNextKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved,
                                             bool& Restart, int32_t& Pos) {
  return Tree().StepNextKeyInRangeFiltered(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepPriorKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved,
                                              bool& Restart, int32_t& Pos) {
  return Tree().StepPriorKeyInRangeFiltered(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepNextKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                      int32_t& Pos) {
  return Tree().StepNextKeyFiltered(Page, Seq, Moved, Restart, Pos);
}
bool TDataCursor::StepPriorKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                       int32_t& Pos) {
  return Tree().StepPriorKeyFiltered(Page, Seq, Moved, Restart, Pos);
}

const uint8_t* TDataCursor::CurrentKey() const { return CurrentPage()->GetKey(CurKeyCounter()); }

}  // namespace kormel
