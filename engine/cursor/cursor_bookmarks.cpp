// Bookmarks: a cursor's position written down so that it can come back to
// the same record after records were added or removed around it. In
// physical order the record number, otherwise the current index's key of
// the record (whose record-ID suffix names one record also in an index that
// is not unique).
#include <array>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

constexpr uint16_t kPhysicalBookmarkSize = 4;

}  // namespace

uint16_t TDataCursor::BookmarkSize() const {
  return IsPhysicalNavigation() ? kPhysicalBookmarkSize : KeySize();
}

void TDataCursor::GetBookmark(uint8_t* BookmarkBuffer) const {
  SettlePendingView();
  if (IsPhysicalNavigation()) {
    PutLE32(BookmarkBuffer, static_cast<uint32_t>(CurRecordNumber()));
    return;
  }
  std::memset(BookmarkBuffer, 0, KeySize());
  if (CurrentPage() && CurKeyCounter() >= 1 && CurKeyCounter() <= CurrentPage()->NumberOfKeys())
    std::memcpy(BookmarkBuffer, CurrentKey(), KeySize());
}

bool TDataCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet,
                                bool SuppressChangeDetection) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  // Without change detection a view left pending is built all the same:
  // the position set below is one in that view.
  if (!SuppressChangeDetection)
    BeginReadAccess();
  else
    SettleFilterView();
  if (IsPhysicalNavigation()) {
    const int32_t number = static_cast<int32_t>(GetLE32(BookmarkBuffer));
    SetToPhysicalPosition(number);
  } else {
    FindIndexKey(BookmarkBuffer, NearSet, /*KeepBOFEOF=*/false);
  }
  RefreshCurrentRecord(kDirectionForward);
  VerifyCurrentRecord(kDirectionForward);
  bool found = NearSet;
  if (!found) {
    std::array<uint8_t, kMaxKeySize> here{};
    GetBookmark(here.data());
    found = !(IsBOF() && IsEOF()) && CompareBookmarks(here.data(), BookmarkBuffer) == 0;
  }
  unlock.Release();
  return found;
}

int TDataCursor::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) {
  if (IsPhysicalNavigation()) {
    const int32_t first = static_cast<int32_t>(GetLE32(FirstBuffer));
    const int32_t second = static_cast<int32_t>(GetLE32(SecondBuffer));
    return (first > second) - (first < second);
  }
  return CompareKeys(FirstBuffer, SecondBuffer, KeySize());
}

}  // namespace kormel
