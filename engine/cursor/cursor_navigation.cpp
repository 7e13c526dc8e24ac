// The cursor's view and its position in it: the extent (range sequence
// numbers and the physical order's bitmap of live records), the moves to
// either end, by a distance and to a record number, the check that the
// current record still belongs to the view, and finding the place again
// after the table changed.
//
// A position in an index is the B-tree walk's (the private copy of the
// current leaf, the entry and its sequence number); in physical order it is
// CurRecordNumber, walked through FilterBitmap. The position is valid only
// against the update stamps the cursor last saw: every public operation
// starts with read access, which refreshes and repositions first.
//
// The helpers below take no read lock and release none: the public
// operations open the read-access frame and close it on every way out.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/key_image.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/search_key.h"
#include "engine/cursor/short_steps.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"

namespace kormel {

namespace {

// A move whose walk keeps meeting a changed table starts again from the
// current key; a tree that still changes after this many fresh starts is
// damaged (a leaf copy never settles).
constexpr int kMaxMoveRestarts = 64;

// The most a source table's scan window holds.
constexpr int64_t kScanWindowBytes = 256 * 1024;

uint32_t Magnitude(int32_t Distance) {
  return static_cast<uint32_t>(Distance < 0 ? -static_cast<int64_t>(Distance) : Distance);
}

std::atomic<bool> short_steps{true};

}  // namespace

void SetShortCursorSteps(bool Value) { short_steps.store(Value); }
bool ShortCursorSteps() { return short_steps.load(std::memory_order_relaxed); }

// ---- figures ----

int32_t TDataCursor::PhysicalRecordNumber() const {
  SettlePendingView();
  if (RecordCount() == 0) return 0;
  if (IsPhysicalNavigation()) return CurRecordNumber();
  if (!CurrentPage() || CurKeyCounter() < 1 || CurKeyCounter() > CurrentPage()->NumberOfKeys())
    return 0;
  return CurrentPage()->GetRecordNumber(CurKeyCounter());
}

bool TDataCursor::InTransaction() const {
  return DataTable() != nullptr && DataTable()->InTransaction;
}

void TDataCursor::CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const {
  if (ErrorCode == 0) return;
  TErrorContext context;
  context.DatabaseName = ProperDataDirectoryName();
  context.TableName = ProperTableName();
  context.Message = ErrorMsg;
  RaiseEngineError(ErrorCode, context);
}

// ---- keys ----

void TDataCursor::GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
  BuildKeyWith(IndexKeys(), RecordBuffer, KeyBuffer);
}

void TDataCursor::BuildKeyWith(const TIndexKeys& Keys, const uint8_t* RecordBuffer,
                               uint8_t* KeyBuffer) const {
  std::memset(KeyBuffer, 0, KeySize());
  if (Keys.LayoutValid) BuildRecordKey(Keys.Layout, RecordBuffer, KeyBuffer);
}

// ---- the extent of the view ----

void TDataCursor::SetToNothing() {
  SetSequenceNumber(0);
  view_.SetBeginSequenceNumber(0);
  view_.SetEndSequenceNumber(0);
  view_.SetFilterRecordCount(0);
  view_.SetIsBOF(true);
  view_.SetIsEOF(true);
  ForgetCurrentPageCopy();
  if (CurrentPage())
    CurrentPage()->Initialize(IndexPos() < kIndexSlotCount ? IndexPos() : kRawPagePos);
  SetCurRecordNumber(0);
  FilterKeyPos = 0;
}

void TDataCursor::ComputeRangeSequenceNumbers() {
  if (IsPhysicalNavigation() || !RangeInEffect() || FiltersInEffect()) {
    view_.SetBeginSequenceNumber(1);
    view_.SetEndSequenceNumber(TotalRecordCount());
    return;
  }
  // A read that fails part way leaves an empty range, not the last one's
  // bounds: the view must not report records it could not find.
  view_.SetBeginSequenceNumber(0);
  view_.SetEndSequenceNumber(0);
  int32_t begin = 0;
  int32_t end = 0;
  Tree().ComputeRangeSequenceNumbers(BeginBuffer().data(), EndBuffer().data(), begin, end);
  view_.SetBeginSequenceNumber(begin);
  view_.SetEndSequenceNumber(end);
}

void TDataCursor::RefreshRangeAndFilters() {
  ComputeRangeSequenceNumbers();
  // Physical order keeps FiltersInEffect: its view is the bitmap of the
  // live slots, ANDed with the active filters.
  if (FiltersInEffect()) RefreshFilters();
}

void TDataCursor::ClearFilterKeys() {
  filter_set_.Keys().clear();
  FilterKeyPos = 0;
}

// ---- moves ----

void TDataCursor::MoveToFirst() { MoveToEnd(/*Last=*/false); }

void TDataCursor::MoveToLast() { MoveToEnd(/*Last=*/true); }

void TDataCursor::MoveToEnd(bool Last) {
  if (RecordCount() == 0) {
    SetToNothing();
    return;
  }
  if (HasFilterKeyList()) {
    MoveToFilterKey(Last ? static_cast<int32_t>(FilterKeys().size()) - 1 : 0);
    return;
  }
  if (!IsPhysicalNavigation()) {
    if (Last)
      TreeMoveToLast();
    else
      TreeMoveToFirst();
    return;
  }
  uint32_t record = Last ? static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0)) + 1 : 0;
  const bool found = Last ? FilterBitmap().GetPreviousBitsSet(record, 1)
                          : FilterBitmap().GetNextBitsSet(record, 1);
  if (!found) {
    SetToNothing();
    return;
  }
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
  SetSequenceNumber(0);
  SetCurRecordNumber(static_cast<int32_t>(record));
}

bool TDataCursor::HasFilterKeyList() const {
  return !FilterKeys().empty() && FilterKeyIndexPos == IndexPos() && !IsPhysicalNavigation();
}

void TDataCursor::MoveToFilterKey(int32_t Position) {
  Position = std::clamp<int32_t>(Position, 0, static_cast<int32_t>(FilterKeys().size()) - 1);
  if (!FindIndexKey(FilterKeys()[static_cast<size_t>(Position)]->Key.data(), /*Nearest=*/false,
                    /*KeepBOFEOF=*/false)) {
    SetToNothing();
    return;
  }
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
  FilterKeyPos = Position;
}

bool TDataCursor::MoveByFilterKey(int32_t Distance) {
  if (!CurrentPage() || CurKeyCounter() < 1 || CurKeyCounter() > CurrentPage()->NumberOfKeys())
    return false;
  int32_t position = 0;
  if (!FindFilterKey(CurrentKey(), position)) return false;
  // As the walk does: a move beyond an end stays on the view's last (first)
  // record with IsEOF (IsBOF) set.
  const int64_t target = int64_t{position} + Distance;
  const int64_t last = static_cast<int64_t>(FilterKeys().size()) - 1;
  MoveToFilterKey(static_cast<int32_t>(std::clamp<int64_t>(target, 0, last)));
  if (IsBOF() && IsEOF()) return true;
  view_.SetIsBOF(target < 0);
  view_.SetIsEOF(target > last);
  return true;
}

bool TDataCursor::ReloadCurrentPage() {
  ForgetCurrentPageCopy();
  return ReloadCurrentPageInto(*CurrentPage());
}

bool TDataCursor::ReloadCurrentPageInto(TPage& Target) {
  const int32_t number = CurrentPage()->Number;
  if (number <= 0 || number > PhysicalPagesUsed()) return false;
  TPage* page = nullptr;
  if (!FetchPage(number, page)) return false;
  const bool leaf = (page->PageType() == ptLeaf || page->PageType() == ptRootLeaf) &&
                    page->NumberOfKeys() > 0;
  if (leaf) Target.Copy(*page);
  ReturnPage(page);
  if (!leaf) return false;
  SetCurKeyCounter(std::clamp<int32_t>(CurKeyCounter(), 1, Target.NumberOfKeys()));
  return true;
}

bool TDataCursor::StepBy(int32_t Distance) {
  // The walk runs on the scratch leaf, so that CurrentPage stays as it was
  // when the table changed under it.
  if (!step_page_) step_page_ = DataTable()->CreatePage(IndexPos());
  TPage& page = *step_page_;
  const TIndexFile& file = DataTable()->IndexFile();
  const TLeafCopyNote& held = step_page_note_;
  const bool fresh = held.Page == &page && held.Number == CurrentPage()->Number &&
                     held.IndexPos == IndexPos() && held.Generation == file.BlockGeneration() &&
                     page.NumberOfKeys() > 0;
  // The walk writes the scratch leaf: known again only once it succeeded.
  step_page_note_ = {};
  if (fresh)
    SetCurKeyCounter(std::clamp<int32_t>(CurKeyCounter(), 1, page.NumberOfKeys()));
  else if (!ReloadCurrentPageInto(page))
    return false;
  TBTree& tree = Tree();
  int32_t pos = CurKeyCounter();
  int32_t seq = SequenceNumber();
  const bool forward = Distance > 0;
  auto step = [&](bool Forward, bool& Moved, bool& Restart) {
    Moved = false;
    return Forward ? tree.StepNext(page, seq, Moved, Restart, pos)
                   : tree.StepPrior(page, seq, Moved, Restart, pos);
  };
  bool ran_off = false;
  for (uint32_t left = Magnitude(Distance); left > 0; --left) {
    bool moved = false;
    bool restart = false;
    if (step(forward, moved, restart)) continue;
    if (restart) return false;
    ran_off = true;
    // A failed step that left its entry stands outside the view: back onto
    // the view's last (first) record.
    if (moved && !step(!forward, moved, restart)) {
      if (restart) return false;
      SetToNothing();
      return true;
    }
    break;
  }
  position_.SwapCurrentPage(step_page_);
  // The leaf walked on was read from the cache, none of whose blocks
  // changed during the walk (a change restarts it).
  step_page_note_ = current_page_note_;
  current_page_note_ = {CurrentPage(), CurrentPage()->Number, IndexPos(), file.BlockGeneration()};
  SetCurKeyCounter(pos);
  SetSequenceNumber(seq);
  view_.SetIsBOF(ran_off && !forward);
  view_.SetIsEOF(ran_off && forward);
  return true;
}

void TDataCursor::MoveBy(int32_t Distance) {
  if (Distance == 0) return;
  if (RecordCount() == 0) {
    SetToNothing();
    return;
  }
  if (IsPhysicalNavigation()) {
    uint32_t at = static_cast<uint32_t>(std::max(CurRecordNumber(), 0));
    if (Distance > 0) {
      const bool found = FilterBitmap().GetNextBitsSet(at, Magnitude(Distance));
      if (found) SetCurRecordNumber(static_cast<int32_t>(at));
      view_.SetIsBOF(false);
      view_.SetIsEOF(!found);
    } else {
      const bool found = FilterBitmap().GetPreviousBitsSet(at, Magnitude(Distance));
      if (found) SetCurRecordNumber(static_cast<int32_t>(at));
      view_.SetIsEOF(false);
      view_.SetIsBOF(!found);
    }
    return;
  }
  if (HasFilterKeyList() && MoveByFilterKey(Distance)) return;
  for (int restarts = 0;; ++restarts) {
    if (StepBy(Distance)) return;
    if (restarts == kMaxMoveRestarts) RaiseError(KORMEL_INDEXCORRUPT);
    // The table changed under the walk: find the current record's key again
    // and run the whole move from there.
    RepositionByKey();
    if (RecordCount() == 0 || (IsBOF() && IsEOF())) return;
  }
}

void TDataCursor::AlignPhysicalPosition() {
  if (RecordCount() == 0) {
    SetToNothing();
    return;
  }
  const uint32_t at = static_cast<uint32_t>(std::max(CurRecordNumber(), 0));
  if (FilterBitmap().IsBitSet(at)) return;
  uint32_t found = at;
  if (FilterBitmap().GetNextBitsSet(found, 1)) {
    SetCurRecordNumber(static_cast<int32_t>(found));
    return;
  }
  found = at;
  if (at > 0 && FilterBitmap().GetPreviousBitsSet(found, 1)) {
    SetCurRecordNumber(static_cast<int32_t>(found));
    return;
  }
  SetToNothing();
}

void TDataCursor::SetToPhysicalPosition(int32_t RecordNumber) {
  if (!IsPhysicalNavigation() || RecordNumber == 0) return;
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
  SetSequenceNumber(0);
  SetCurRecordNumber(std::clamp(RecordNumber, 1, std::max(PhysicalRecordsUsed(), 1)));
  AlignPhysicalPosition();
}

// ---- the current record ----

void TDataCursor::RefreshCurrentRecord(uint8_t Direction) {
  const int32_t number = PhysicalRecordNumber();
  CurrentRecord()->SetSize(RecordSize());
  // An index entry naming a slot the data file does not have is damage; a
  // fetch of the slot past the end would append one.
  if (number > PhysicalRecordsUsed()) RaiseError(KORMEL_INDEXCORRUPT);
  if (number > 0) {
    if (!ReadFromScanWindow(number, Direction)) {
      TRecord* record = nullptr;
      while (!FetchRecord(number, Direction != kDirectionNone, Direction, record, true)) {
      }
      CurrentRecord()->Copy(*record);
      ReturnRecord(record);
    }
  } else {
    std::memset(CurrentRecord()->Buffer(), 0, static_cast<size_t>(CurrentRecord()->Size()));
  }
  CalculateFields(CurrentRecord()->Buffer());
}

bool TDataCursor::ScanWindowServes(int32_t Number) const {
  // A pass said to begin reads past the cache from its first record on.
  const bool passStart = forward_pass_pending_;
  if (!ReadsPasses() || ReadsToChange() || CachedUpdates() || !IsPhysicalNavigation()) return false;
  const TDataFile& file = DataTable()->DataFile();
  const bool current = scan_window_.Current(file.ChangeEpoch());
  const bool inWindow = current && scan_window_.Contains(Number);
  // Outside the window only a pass that goes on where the last read ahead
  // (or window) ended, or one said to begin here, reads one: any other
  // record (a point look-up) goes through the cache without a look into it
  // here first.
  const bool atEnd = current && Number == scan_window_.End();
  if (!inWindow && !atEnd && !passStart && static_cast<uint32_t>(Number) != read_ahead_next_)
    return false;
  // A pass that begins or goes on past its window reads the next window
  // whatever the cache holds (the fill copies cached records' bytes): a
  // cached record met there used to drop the pass back into the cache,
  // where each miss read ahead around what earlier statements left cached
  // and placed and evicted blocks the pass reads once.
  const bool fresh = scan_window_.Fresh(file.ChangeEpoch(), file.BlockGeneration()) &&
                     scan_window_.Contains(Number);
  if (!fresh && !((atEnd || passStart) && !inWindow) && file.FindBuffer(Number) != nullptr)
    return false;
  return file.IOBlockSize() > 0;
}

bool TDataCursor::ReadFromScanWindow(int32_t Number, uint8_t Direction) {
  // (The step back to the crack before the first record, which a pass
  // from the beginning takes, leaves a pass said to begin pending.)
  if (Direction != kDirectionForward || !ScanWindowServes(Number)) return false;
  const bool passStart = forward_pass_pending_;
  TDataFile& file = DataTable()->DataFile();
  const bool current = scan_window_.Current(file.ChangeEpoch());
  const bool inWindow = current && scan_window_.Contains(Number);
  const bool atEnd = current && Number == scan_window_.End();
  const int32_t block = file.IOBlockSize();
  if (!inWindow) {
    // Not sized by the cache: a window of half of it cost a large cache a
    // read and a copy of that size per window.
    // A pass said to begin starts at a page and doubles from there: one
    // that stops after a few rows (TOP, EXISTS) reads no more than a
    // look-up would.
    const int32_t least =
        passStart && !atEnd
            ? std::max(static_cast<int32_t>(TBufferedFile::kFirstReadAheadBytes / block), 1)
            : std::max(std::min(file.ReadAheadBuffers, file.ReadAheadLimit()), 1);
    const int32_t most = std::max(least, static_cast<int32_t>(kScanWindowBytes / block));
    uint8_t* room =
        scan_window_.Prepare(/*Grow=*/atEnd, least, most, static_cast<size_t>(block));
    int32_t got = 0;
    bool fromCache = false;
    for (bool restart = true; restart;)
      got = file.ReadRecordsPastCache(this, Number, scan_window_.Size(), room, restart,
                                      fromCache);
    if (got <= 0) return false;
    scan_window_.Filled(Number, got, file.ChangeEpoch(), file.BlockGeneration());
    forward_pass_pending_ = false;
  }
  // As a fetch through the cache gives it: the record's bytes up to the
  // cursor's size, a live record stamped with its number.
  uint8_t* to = CurrentRecord()->Buffer();
  const size_t size = static_cast<size_t>(CurrentRecord()->Size());
  const size_t bytes = std::min(size, static_cast<size_t>(block));
  std::memcpy(to, scan_window_.Record(Number, static_cast<size_t>(block)), bytes);
  if (bytes < size) std::memset(to + bytes, 0, size - bytes);
  CurrentRecord()->SetDirty(false);
  if (CurrentRecord()->Status() != rsDeleted) CurrentRecord()->SetOriginalNumber(Number);
  return true;
}

void TDataCursor::BeginForwardPass() {
  forward_pass_pending_ = true;
  passes_announced_ = IsOpen() && !CacheHoldsTable();
}

bool TDataCursor::CacheHoldsTable() const {
  const TDataFile& file = DataTable()->DataFile();
  return file.IOBlocksUsed() <= file.BufferLimit();
}

TDataCursor::TScanWindowMark TDataCursor::MarkScanWindow() const {
  if (scan_window_.Empty()) return {};
  const TDataFile& file = DataTable()->DataFile();
  return {.Fresh = scan_window_.Fresh(file.ChangeEpoch(), file.BlockGeneration()),
          .First = scan_window_.First(),
          .End = scan_window_.End()};
}

void TDataCursor::PatchScanWindow(int32_t Number, const uint8_t* Record) {
  if (scan_window_.Empty()) return;
  const int32_t block = DataTable()->DataFile().IOBlockSize();
  if (block <= 0) return;
  scan_window_.Patch(Number, Record, static_cast<size_t>(RecordSize()),
                     static_cast<size_t>(block));
}

void TDataCursor::KeepScanWindow(const TScanWindowMark& Mark) {
  const TDataFile& file = DataTable()->DataFile();
  // Still the window of the mark: only a step fills another.
  if (Mark.Fresh && !scan_window_.Empty() && scan_window_.First() == Mark.First &&
      scan_window_.End() == Mark.End)
    scan_window_.Restamp(file.ChangeEpoch(), file.BlockGeneration());
}

void TDataCursor::PlaceFromScanWindow(int32_t Number) {
  if (!scan_window_.Contains(Number) || !(Exclusive() || InTransaction())) return;
  TDataFile& file = DataTable()->DataFile();
  const int32_t block = file.IOBlockSize();
  if (block <= 0 || !scan_window_.Fresh(file.ChangeEpoch(), file.BlockGeneration())) return;
  const TScanWindowMark mark = MarkScanWindow();
  // The placed block holds the window's bytes: a clean block it may have
  // replaced held the file's, which the window holds too.
  if (file.PlaceRecordReadPastCache(Number, scan_window_.Record(Number, static_cast<size_t>(block))))
    KeepScanWindow(mark);
}

void TDataCursor::SetCurrentRecord(int32_t RecNumber) {
  CurrentRecord()->SetSize(RecordSize());
  if (RecNumber < 1 || RecNumber > PhysicalRecordsUsed()) {
    std::memset(CurrentRecord()->Buffer(), 0, static_cast<size_t>(CurrentRecord()->Size()));
  } else {
    TUnlockGuard unlock([&] { ReadUnlockTable(); });
    SetCurRecordNumber(RecNumber);
    TRecord* record = nullptr;
    while (!FetchRecord(RecNumber, true, kDirectionForward, record, true)) {
    }
    CurrentRecord()->Copy(*record);
    ReturnRecord(record);
    view_.SetIsBOF(false);
    view_.SetIsEOF(false);
    unlock.Release();
  }
  CalculateFields(CurrentRecord()->Buffer());
}

bool TDataCursor::RecordInView(int32_t RecordNum, const uint8_t* RecordBuffer) {
  if (PhysicalRecordsUsed() == 0 || RecordNum <= 0) return false;
  const uint32_t bit = static_cast<uint32_t>(RecordNum);
  // Deleted is tested first: a deleted slot is never in view, physical
  // order included.
  if (GetRecordStatus(RecordBuffer) == rsDeleted) {
    if (FiltersInEffect()) {
      RangeBitmap.ClearBit(bit);
      for (const std::unique_ptr<TFilter>& filter : Filters())
        if (filter->IsActive) filter->FilterBitmap.ClearBit(bit);
    }
    return false;
  }
  if (IsPhysicalNavigation()) return true;
  bool passes = true;
  if (RangeInEffect()) {
    TSearchKey key;
    GetKeyValues(RecordBuffer, key.data());
    passes = CompareKeys(key.data(), BeginBuffer().data(), KeySize()) >= 0 &&
             CompareKeys(key.data(), EndBuffer().data(), KeySize()) <= 0;
    if (FiltersInEffect()) {
      if (passes)
        RangeBitmap.SetBit(bit);
      else
        RangeBitmap.ClearBit(bit);
    }
  }
  if (!FiltersInEffect()) return passes;
  for (const std::unique_ptr<TFilter>& filter : Filters())
    if (filter->IsActive && !filter->VerifyRecord(RecordNum, RecordBuffer)) passes = false;
  return passes;
}

void TDataCursor::VerifyCurrentRecord(uint8_t Direction) {
  const bool forward_first = Direction != kDirectionBackward;
  auto passes = [&] { return RecordInView(PhysicalRecordNumber(), CurrentRecord()->Buffer()); };
  // A record found outside the view leaves the view's bitmap.
  auto drop = [&] {
    const uint32_t bit = static_cast<uint32_t>(std::max(PhysicalRecordNumber(), 0));
    if (FiltersInEffect() && FilterBitmap().IsBitSet(bit)) {
      filter_set_.Bitmap().ClearBit(bit);
      view_.SetFilterRecordCount(std::max(FilterRecordCount() - 1, 0));
    }
  };
  // One pass towards one end; a record found on the way back marks the
  // crack the first pass ran into.
  auto pass = [&](bool Forward, bool Second) {
    for (;;) {
      if (Forward ? IsEOF() : IsBOF()) return false;
      if (passes()) {
        if (Second) Forward ? view_.SetIsBOF(true) : view_.SetIsEOF(true);
        return true;
      }
      drop();
      MoveBy(Forward ? 1 : -1);
      RefreshCurrentRecord(Second ? (Forward ? kDirectionForward : kDirectionBackward)
                                  : Direction);
    }
  };
  if (pass(forward_first, false) || pass(!forward_first, true)) return;
  view_.SetIsBOF(true);
  view_.SetIsEOF(true);
}

void TDataCursor::RepositionByKey() {
  if (RecordCount() == 0) {
    SetToNothing();
    return;
  }
  // A cursor on a crack stays on it: before the first (after the last)
  // record of the view as it is now. Found again by its key it would stand
  // on a record that is no longer first (last), without the flag, and the
  // next move would pass over the records another writer put before it
  // (after it). Without a current record it stands before the first.
  if (IsBOF() || IsEOF()) {
    const bool before = IsBOF();
    MoveToEnd(/*Last=*/!before);
    if (IsBOF() && IsEOF()) return;
    view_.SetIsBOF(before);
    view_.SetIsEOF(!before);
    return;
  }
  TSearchKey key;
  GetKeyValues(CurrentRecord()->Buffer(), key.data());
  if (HasFilterKeyList()) {
    // The nearest record of the view is the first listed key not below the
    // record's own; past the last one the cursor stays on the last with
    // IsEOF set, as the index search leaves it.
    int32_t position = 0;
    FindFilterKey(key.data(), position);
    const bool past_end = position >= static_cast<int32_t>(FilterKeys().size());
    MoveToFilterKey(position);
    if (past_end && !(IsBOF() && IsEOF())) view_.SetIsEOF(true);
    return;
  }
  FindIndexKey(key.data(), /*Nearest=*/true, /*KeepBOFEOF=*/false);
}

void TDataCursor::RepositionCurrentRecord() {
  if (IsPhysicalNavigation()) {
    SetSequenceNumber(0);
    // A crack stays one of the view as it is now, as in index order: the
    // record number it kept would have the next move pass over, or into,
    // records the view did not hold before.
    if ((IsBOF() || IsEOF()) && RecordCount() > 0) {
      const bool before = IsBOF();
      MoveToEnd(/*Last=*/!before);
      if (!(IsBOF() && IsEOF())) {
        view_.SetIsBOF(before);
        view_.SetIsEOF(!before);
      }
    } else {
      AlignPhysicalPosition();
    }
  } else {
    RepositionByKey();
  }
  // Read ahead: a new view (a join's filter reset per outer row) is mostly
  // walked forwards from here, and one read then brings its records.
  RefreshCurrentRecord(kDirectionForward);
  VerifyCurrentRecord(kDirectionNone);
}

// ---- public positioning ----

void TDataCursor::SetToBegin() {
  // A repeat (a result positioned by its statement and again by its
  // reader) finds the cursor where it would leave it.
  if (IsBOF() && !IsEOF() && ReadAccessFindsNothing() && StandsOnNotedRecord(begin_record_)) {
    ReadUnlockTable();
    return;
  }
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  StandBeforeFirst();
  unlock.Release();
  begin_record_ = IsBOF() ? NoteOfCurrentRecord() : TCheckedRecordNote{};
}

void TDataCursor::StandBeforeFirst() {
  MoveToFirst();
  RefreshCurrentRecord(kDirectionForward);
  const int32_t landed = IsBOF() || IsEOF() ? 0 : PhysicalRecordNumber();
  VerifyCurrentRecord(kDirectionForward);
  // The first record of the view, kept by its check where the move landed:
  // no record of the view lies before it, and the step back onto the crack
  // would stay on it, read it and check it again; only its flag is left to
  // set (a change by another writer meanwhile is read by the next step,
  // which reads the record it lands on).
  if (landed > 0 && !IsBOF() && !IsEOF() && PhysicalRecordNumber() == landed) {
    view_.SetIsBOF(true);
    return;
  }
  // An empty table is left as the step back would leave it: on nothing,
  // both flags set, the record cleared.
  if (IsBOF() && IsEOF() && RecordCount() == 0) return;
  // The check moved on: the step back from where it stopped, which stays
  // on that record when it is the first, or reads where it lands.
  const bool on_record = !IsBOF() && !IsEOF();
  const int32_t first = on_record ? PhysicalRecordNumber() : 0;
  MoveBy(-1);
  if (first > 0 && IsBOF() && !IsEOF() && PhysicalRecordNumber() == first) return;
  RefreshCurrentRecord(kDirectionBackward);
  VerifyCurrentRecord(kDirectionBackward);
}

void TDataCursor::StandBeforeFirstUnread() {
  if (IsPhysicalNavigation()) SetSequenceNumber(0);
  MoveToFirst();
  if (IsBOF() && IsEOF()) return;
  view_.SetIsBOF(true);
  view_.SetIsEOF(false);
}

void TDataCursor::SetToEnd() {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  MoveToLast();
  RefreshCurrentRecord(kDirectionBackward);
  VerifyCurrentRecord(kDirectionBackward);
  MoveBy(1);
  RefreshCurrentRecord(kDirectionForward);
  VerifyCurrentRecord(kDirectionForward);
  unlock.Release();
}

bool TDataCursor::SetToRecordNumber(int32_t Value) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  SetToKeyNumber(Value);
  RefreshCurrentRecord(kDirectionForward);
  VerifyCurrentRecord(kDirectionForward);
  unlock.Release();
  return RecordNumber() == Value;
}

uint16_t TDataCursor::GetNextRecord(uint8_t* RecordBuffer) {
  return StepRecord(/*Forward=*/true, RecordBuffer);
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* RecordBuffer) {
  return StepRecord(/*Forward=*/false, RecordBuffer);
}

bool TDataCursor::StepNeedsNoFrame() const {
  // A move off a crack is the full step's.
  return !IsBOF() && !IsEOF() && ReadAccessFindsNothing() && RecordCount() > 0;
}

bool TDataCursor::ReadAccessFindsNothing() const {
  // Each test stands for a part of the full frame that would do more than
  // the short ways: read access that locks or refreshes, a view to settle,
  // computed fields. A pass that changes what it reads needs none of it
  // either: the full step's fetch is the same one through the cache, and
  // the record's lock, taken for its change, compares the hash of the row
  // as read with the stored one.
  return !view_pending_ && !CachedUpdates() && !HasExpressionFields() &&
         !UsesStrictChangeDetection() &&
         (change_baseline_.Suppressed() || !PerformChangeDetection());
}

bool TDataCursor::StepThroughCache(uint8_t* RecordBuffer) {
  if (!ShortCursorSteps() || !StepNeedsNoFrame()) return false;
  const bool physical = IndexPos() == kPhysicalOrder;
  int32_t number = 0;
  int32_t pos = 0;
  if (physical) {
    uint32_t at = static_cast<uint32_t>(std::max(CurRecordNumber(), 0));
    if (!FilterBitmap().GetNextBitsSet(at, 1)) return false;
    number = static_cast<int32_t>(at);
  } else {
    // The index's keys alone: a range or filter has the tree's step and
    // the view test judge each entry.
    if (RangeInEffect() || FiltersInEffect() || HasFilterKeyList()) return false;
    const TPage* page = CurrentPage();
    const TLeafCopyNote& note = current_page_note_;
    if (page == nullptr || note.Page != page || note.Number != page->Number ||
        note.IndexPos != IndexPos() ||
        note.Generation != DataTable()->IndexFile().BlockGeneration())
      return false;
    pos = CurKeyCounter() + 1;
    if (pos < 2 || pos > page->NumberOfKeys()) return false;
    number = page->GetRecordNumber(pos);
  }
  // A slot the data file lacks is damage, for the full step to report.
  if (number < 1 || number > PhysicalRecordsUsed()) return false;
  // A pass that changes the records of a table its cache holds whole
  // takes each record's bytes from its cached block as they stand: the
  // fetch would find the same block, and its count of hits and its order
  // of recency decide nothing where no block of the table is ever put out.
  // A block not cached (spilled, or not read yet) is the fetch's.
  if (physical && ReadsToChange() && CacheHoldsTable()) {
    const TDataFile& file = DataTable()->DataFile();
    if (const TBuffer* cached = file.FindBuffer(number)) {
      const uint8_t* from = cached->Buffer();
      // A deleted slot is no record of the view: the full step passes over it.
      if (GetRecordStatus(from) == rsDeleted) return false;
      StandOnRecordImage(number, from, static_cast<size_t>(file.IOBlockSize()), RecordBuffer);
      return true;
    }
  }
  // A source table's pass past the cache reads its window (never one that
  // changes what it reads).
  if (physical && ScanWindowServes(number)) return false;
  // The fetch's read ahead counts from the position, as the full step's
  // does after its move: the position moves first and moves back where the
  // full step must run after all.
  const int32_t wasRecord = CurRecordNumber();
  const int32_t wasKey = CurKeyCounter();
  auto moveTo = [&](int32_t Record, int32_t Key) {
    if (physical)
      SetCurRecordNumber(Record);
    else
      SetCurKeyCounter(Key);
  };
  moveTo(number, pos);
  TRecord* record = nullptr;
  if (!FetchRecord(number, /*ReadAhead=*/true, kDirectionForward, record, true)) {
    moveTo(wasRecord, wasKey);
    return false;
  }
  // A deleted slot is no record of the view: the full step passes over it.
  if (record->Status() == rsDeleted) {
    ReturnRecord(record);
    moveTo(wasRecord, wasKey);
    return false;
  }
  CurrentRecord()->SetSize(RecordSize());
  CurrentRecord()->Copy(*record);
  ReturnRecord(record);
  if (!physical) SetSequenceNumber(SequenceNumber() + 1);
  ReadUnlockTable();
  if (RecordBuffer != nullptr)
    std::memcpy(RecordBuffer, CurrentRecord()->Buffer(), static_cast<size_t>(RecordSize()));
  return true;
}

bool TDataCursor::StepWithinScanWindow(uint8_t* RecordBuffer) {
  // Each test stands for a part of the full step that would do more than
  // this: a fetch past the window or through the cache, a deleted slot.
  // A pass that changes what it reads takes its records through the cache
  // (ScanWindowServes), never from a window an earlier pass left.
  if (!ShortCursorSteps() || scan_window_.Empty() || !ReadsPasses() || ReadsToChange() ||
      IndexPos() != kPhysicalOrder || !StepNeedsNoFrame())
    return false;
  TDataFile& file = DataTable()->DataFile();
  if (!scan_window_.Fresh(file.ChangeEpoch(), file.BlockGeneration())) return false;
  uint32_t at = static_cast<uint32_t>(std::max(CurRecordNumber(), 0));
  if (!FilterBitmap().GetNextBitsSet(at, 1)) return false;
  const auto number = static_cast<int32_t>(at);
  if (!scan_window_.Contains(number) || number > PhysicalRecordsUsed())
    return false;
  const auto block = static_cast<size_t>(file.IOBlockSize());
  const uint8_t* from = scan_window_.Record(number, block);
  if (GetRecordStatus(from) == rsDeleted) return false;
  StandOnRecordImage(number, from, block, RecordBuffer);
  return true;
}

void TDataCursor::StandOnRecordImage(int32_t Number, const uint8_t* From, size_t Block,
                                     uint8_t* RecordBuffer) {
  // As a fetch through the cache gives it: the record's bytes up to the
  // cursor's size, a live record stamped with its number.
  SetCurRecordNumber(Number);
  if (CurrentRecord()->Size() != RecordSize()) CurrentRecord()->SetSize(RecordSize());
  uint8_t* to = CurrentRecord()->Buffer();
  const auto size = static_cast<size_t>(RecordSize());
  const size_t bytes = std::min(size, Block);
  std::memcpy(to, From, bytes);
  if (bytes < size) std::memset(to + bytes, 0, size - bytes);
  if (CurrentRecord()->IsDirty() || CurrentRecord()->IsCached()) CurrentRecord()->SetDirty(false);
  CurrentRecord()->SetOriginalNumber(Number);
  ReadUnlockTable();
  if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, to, size);
}

TDataCursor::TCheckedRecordNote TDataCursor::NoteOfCurrentRecord() const {
  if ((IsBOF() && IsEOF()) || DataTable() == nullptr || RangeInEffect() || FiltersInEffect() ||
      HasFilterKeyList())
    return {};
  return {.Number = PhysicalRecordNumber(),
          .IndexPos = IndexPos(),
          .DataGeneration = DataTable()->DataFile().BlockGeneration(),
          .IndexGeneration = DataTable()->IndexFile().BlockGeneration()};
}

bool TDataCursor::StandsOnNotedRecord(const TCheckedRecordNote& Note) const {
  return Note.Number > 0 && !(IsBOF() && IsEOF()) && IndexPos() == Note.IndexPos &&
         !RangeInEffect() && !FiltersInEffect() && !HasFilterKeyList() &&
         DataTable()->DataFile().BlockGeneration() == Note.DataGeneration &&
         DataTable()->IndexFile().BlockGeneration() == Note.IndexGeneration &&
         PhysicalRecordNumber() == Note.Number;
}

uint16_t TDataCursor::StepRecord(bool Forward, uint8_t* RecordBuffer) {
  if (Forward && (StepWithinScanWindow(RecordBuffer) || StepThroughCache(RecordBuffer))) {
    stepped_record_ = NoteOfCurrentRecord();
    return 0;
  }
  // Taken before the read access, which may refresh the view.
  const bool frameFree = StepNeedsNoFrame();
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  // From the crack before the first (after the last) record the view's end
  // is the next record.
  if (Forward ? IsBOF() : IsEOF()) {
    if (Forward)
      MoveToFirst();
    else
      MoveToLast();
  } else {
    MoveBy(Forward ? 1 : -1);
  }
  const uint8_t direction = Forward ? kDirectionForward : kDirectionBackward;
  const bool stayed =
      frameFree && (Forward ? IsEOF() : IsBOF()) && StandsOnNotedRecord(stepped_record_);
  if (!stayed) {
    RefreshCurrentRecord(direction);
    VerifyCurrentRecord(direction);
  }
  unlock.Release();
  const bool ran_off = Forward ? IsEOF() : IsBOF();
  if (!ran_off) stepped_record_ = NoteOfCurrentRecord();
  if (RecordBuffer != nullptr) {
    if (ran_off)
      std::memset(RecordBuffer, 0, RecordSize());
    else
      std::memcpy(RecordBuffer, CurrentRecord()->Buffer(), RecordSize());
  }
  if (!ran_off) return 0;
  forward_pass_pending_ = false;
  passes_announced_ = false;
  return Forward ? KORMEL_EOF : KORMEL_BOF;
}

void TDataCursor::SetToDataCursor(TDataCursor* SourceDataCursor) {
  // The source's record is read straight from it: a view it has only
  // counted so far is built first, so that the record is the one it stands
  // on in that view.
  SourceDataCursor->SettlePendingView();
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  bool found = false;
  const uint8_t* source = SourceDataCursor->CurrentRecord()->Buffer();
  if (IsPhysicalNavigation()) {
    // Physical order has no key: the other cursor's record number names it.
    const int32_t number = SourceDataCursor->PhysicalRecordNumber();
    SetToPhysicalPosition(number);
    RefreshCurrentRecord(kDirectionNone);
    VerifyCurrentRecord(kDirectionNone);
    found = number != 0 && PhysicalRecordNumber() == number && !(IsBOF() && IsEOF());
  } else {
    TSearchKey key;
    GetKeyValues(source, key.data());
    found = FindIndexKey(key.data(), /*Nearest=*/false, /*KeepBOFEOF=*/false);
    RefreshCurrentRecord(kDirectionNone);
    VerifyCurrentRecord(kDirectionNone);
    found = found && CompareCurrentRecordToKey(key.data(), KeySize());
  }
  unlock.Release();
  if (!found) RaiseError(KORMEL_RECNOTFOUND);
}

}  // namespace kormel
