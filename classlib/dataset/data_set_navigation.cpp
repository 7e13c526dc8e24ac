// The window of buffered records: filling it, moving through it, keeping
// the derived cursor's position, bookmarks and the search entry points.
#include <algorithm>

#include "classlib/dataset/data_set.h"

namespace classlib {

namespace {
constexpr const char* kRecordNotFound = "Record not found";
constexpr const char* kBadBookmark = "Bookmark does not fit this dataset";
}  // namespace

// Only the counters are reset and the buffers stay allocated. Both end marks are set, which is
// already the right answer if nothing is fetched afterwards.
void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
}

// Reads the record after the last row. The derived cursor has to stand on that row first, and
// current_record_ saves the positioning when it already does.
bool TDataSet::GetNextRecord() {
  if (record_count_ > 0 && current_record_ != record_count_ - 1) {
    InternalSetToRecord(buffers_[static_cast<size_t>(record_count_ - 1)]);
    current_record_ = record_count_ - 1;
  }
  // The read goes into the buffer just behind the counted rows, so a failed fetch leaves the
  // visible rows untouched. The cursor may then be past the end, hence the -1.
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], TGetMode::gmNext, true) !=
      TGetResult::grOK) {
    current_record_ = -1;
    return false;
  }
  if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    // The first record leaves the window; its buffer becomes the spare.
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.begin() + buffer_count_ + 1);
    // With rows A B C and D just read, the window becomes B C D with A as spare. Active row 2
    // turns into 1 and still shows C, and the shift of -1 tells links how far the rows moved.
    if (active_record_ > 0) --active_record_;
    --scroll_shift_;
  }
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0 && current_record_ != 0) {
    InternalSetToRecord(buffers_[0]);
    current_record_ = 0;
  }
  if (GetRecord(buffers_[static_cast<size_t>(record_count_)], TGetMode::gmPrior, true) !=
      TGetResult::grOK) {
    current_record_ = -1;
    return false;
  }
  // The new record goes in front; when the window is full the last record
  // leaves it into the spare.
  std::rotate(buffers_.begin(), buffers_.begin() + record_count_,
              buffers_.begin() + record_count_ + 1);
  const bool hadRecords = record_count_ > 0;
  if (record_count_ < buffer_count_) ++record_count_;
  // The first record in an empty window displaces nothing, so the active row stays 0. Otherwise
  // the active record slides down one row, at most to the last one.
  if (hadRecords) {
    active_record_ = std::min(active_record_ + 1, record_count_ - 1);
    ++scroll_shift_;
  }
  current_record_ = 0;
  return true;
}

// Stops when the window is full, so unlike a single GetNextRecord it never pushes a record out.
int TDataSet::GetNextRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::UpdateCursorPos() {
  // The active row of an insert has no stored record to position on.
  if (record_count_ > 0 && current_record_ != active_record_ &&
      state_ != TDataSetState::dsInsert) {
    InternalSetToRecord(ActiveBuffer());
    current_record_ = active_record_;
  }
}

bool TDataSet::IsEmpty() {
  return !Active() || (record_count_ == 0 && state_ != TDataSetState::dsInsert);
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  GetNextRecords();
  // Reaching the first record sets only bof_. With a single record eof_ stays false until a
  // further Next fails.
  bof_ = true;
  eof_ = record_count_ == 0;
  NotifyLinks(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  GetPriorRecords();
  // The rows were read backwards, so the record reached by InternalLast is in the last one.
  active_record_ = std::max(record_count_ - 1, 0);
  eof_ = true;
  bof_ = record_count_ == 0;
  NotifyLinks(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  int moved = 0;
  scroll_shift_ = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    // The marks are set only by a step that fails. From the first of three records, MoveBy(5)
    // returns 2 and sets eof_, whereas MoveBy(2) stops on the same record with eof_ false.
    bof_ = eof_ = false;
    for (; distance > 0; --distance, ++moved) {
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
      } else if (GetNextRecord()) {
        active_record_ = record_count_ - 1;
      } else {
        eof_ = true;
        break;
      }
    }
    for (; distance < 0; ++distance, ++moved) {
      if (active_record_ > 0) {
        --active_record_;
      } else if (GetPriorRecord()) {
        // GetPriorRecord kept the previous record active by moving it down; this selects the new
        // one in front.
        active_record_ = 0;
      } else {
        bof_ = true;
        break;
      }
    }
    NotifyLinks(TDataEvent::deDataSetScroll, scroll_shift_);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // InternalRefresh starts with the derived cursor on the active record, the one Resync(0) is
  // meant to find again.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

void TDataSet::Resync(TResyncMode mode) {
  // Taken before ClearBuffers sets active_record_ to 0. Centring puts the record in row 2 of a
  // window of five; otherwise it keeps its row if possible.
  const int targetRow = (mode & rmCenter) != 0 ? (buffer_count_ - 1) / 2
                                               : std::clamp(active_record_, 0, buffer_count_ - 1);
  ClearBuffers();
  TRecordBuffer first = buffers_[0];
  // An exact resync raises when the record is gone and leaves the window empty. Otherwise the next
  // record takes its place, or the prior one, as after deleting the last record.
  if ((mode & rmExact) != 0) {
    if (GetRecord(first, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError(kRecordNotFound, this);
  } else if (GetRecord(first, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(first, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(first, TGetMode::gmPrior, false) != TGetResult::grOK) {
    NotifyLinks(TDataEvent::deDataSetChange, 0);
    return;
  }
  record_count_ = 1;
  current_record_ = 0;
  while (active_record_ < targetRow && GetPriorRecord()) {
  }
  // Rows behind the record come next, and a shortage at the end is made up in front. For record 9
  // of 10 in row 2 of five, 8 and 7 go before it, 10 after it, and then 6 in front, so 9 ends in
  // row 3.
  GetNextRecords();
  GetPriorRecords();
  bof_ = eof_ = false;
  NotifyLinks(TDataEvent::deDataSetChange, 0);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

// --- bookmarks

bool TDataSet::BookmarkAvailable() const {
  return Active() && record_count_ > 0 &&
         (state_ == TDataSetState::dsBrowse || state_ == TDataSetState::dsEdit) &&
         const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  // An empty bookmark stands for no position, and GotoBookmark ignores it.
  if (!BookmarkAvailable()) return {};
  TBookmark bookmark(static_cast<size_t>(bookmark_size_));
  const_cast<TDataSet*>(this)->GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // A bookmark taken under another layout (another index) would be read as
  // something else; it is refused before anything moves.
  if (static_cast<int>(bookmark.size()) != bookmark_size_) DatabaseError(kBadBookmark, this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // If the record no longer exists this raises with an empty window, and AfterScroll does not
  // fire.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  // An empty bookmark sorts after a filled one. Two filled ones count as equal here, so a dataset
  // whose bookmarks have an order has to override this.
  if (bookmark1.empty() || bookmark2.empty()) {
    if (bookmark1.empty() && bookmark2.empty()) return 0;
    return bookmark1.empty() ? 1 : -1;
  }
  return 0;
}

// --- filters and searches

void TDataSet::ChangeView(bool onlyWhenFiltered, const std::function<void()>& store) {
  // The new setting cannot change the visible records here, so it is stored without moving.
  if (!Active() || (onlyWhenFiltered && !filtered_)) return store();
  // A pending edit is posted under the old setting. If that raises, the setting stays as it was.
  CheckBrowseMode();
  store();
  First();
}

void TDataSet::SetFiltered(bool value) {
  ChangeView(false, [&] { filtered_ = value; });
}

void TDataSet::SetFilterText(const std::string& text) {
  ChangeView(true, [&] { filter_text_ = text; });
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  ChangeView(true, [&] { filter_options_ = options; });
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  ChangeView(true, [&] { on_filter_record_ = std::move(handler); });
}

// The base class does no searching: this and Locate report nothing found, and Lookup gives a null
// value.
bool TDataSet::FindRecord(bool, bool) { return false; }

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) { return false; }

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) {
  return TVariant::Null();
}

}  // namespace classlib
