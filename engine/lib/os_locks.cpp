// Byte-range locks with Windows rules on Linux.
//
// The kernel side is an open-file-description lock (F_OFD_SETLK): it belongs
// to one open of the file, so two handles of one process conflict, and closing
// one handle never drops the locks of another (classic POSIX locks would do
// both wrong). The kernel merges overlapping locks of one description, so a
// table of the ranges each handle holds adds the rest of the Windows rules: an
// overlapping lock through the same handle fails, and only a range held
// exactly can be unlocked. Ranges held by one handle never overlap, so
// unlocking one never touches another. A handle may hold many thousands of
// ranges (the record locks of a long transaction): the table is ordered by
// offset, so each lock and unlock costs a logarithmic look-up, and a run of
// neighbouring one-byte locks taken with one call is one entry of it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/lib/os_internal.h"
#include "engine/lib/os_layer.h"

namespace kormel {

namespace {

// Count neighbouring ranges of Length bytes each, every one held as a lock
// of its own (a run of one-byte record locks taken with one call is one
// entry).
struct TRun {
  int64_t Length;
  int64_t Count;
  int64_t Extent() const { return Length * Count; }
};

// The ranges one handle holds (offset to run; they never overlap) and
// the run it took last. A handle mostly locks next to its last lock (the
// records of a walk), so that neighbourhood is looked at before a search.
struct THeldRanges {
  using TMap = std::map<int64_t, TRun>;
  TMap Ranges;
  TMap::iterator Recent = Ranges.end();

  // The first held range that starts after byte Last.
  TMap::iterator After(int64_t Last) {
    if (Recent != Ranges.end()) {
      if (Recent->first > Last) {
        if (Recent == Ranges.begin() || std::prev(Recent)->first <= Last) return Recent;
      } else if (auto next = std::next(Recent); next == Ranges.end() || next->first > Last) {
        return next;
      }
    }
    return Ranges.upper_bound(Last);
  }
  void Erase(TMap::iterator First, TMap::iterator End) {
    Recent = Ranges.end();
    Ranges.erase(First, End);
  }
};

std::mutex g_table_mutex;
std::unordered_map<int, THeldRanges>& HeldTable() {
  static auto* table = new std::unordered_map<int, THeldRanges>();
  return *table;
}

bool ValidRange(int64_t offset, int64_t length) {
  return offset >= 0 && length > 0 && offset <= INT64_MAX - (length - 1);
}

// Held ranges are disjoint, so their ends ascend with their offsets: only
// the last range starting at or before the range's last byte can reach it.
bool OverlapsBefore(const THeldRanges& held, THeldRanges::TMap::iterator after, int64_t offset) {
  if (after == held.Ranges.begin()) return false;
  const auto& [start, run] = *std::prev(after);
  return offset <= start + (run.Extent() - 1);
}

int RangeLockCall(int handle, int command, short type, int64_t offset, int64_t length,
                  short* found = nullptr) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = offset;
  request.l_len = length;
  request.l_pid = 0;
  const int result = fcntl(handle, command, &request);
  if (found != nullptr) *found = request.l_type;
  return result;
}

int SetRangeLock(int handle, short type, int64_t offset, int64_t length) {
  return RangeLockCall(handle, F_OFD_SETLK, type, offset, length);
}

// A handle opened for reading only can't hold a write lock. It takes a read
// lock and then asks whether any other open of the file holds any lock on
// the range; if so it gives its lock back. Two such handles racing may both
// give up (the callers retry), but never both hold the range.
int SetExclusiveLockReadOnly(int handle, int64_t offset, int64_t length) {
  if (SetRangeLock(handle, F_RDLCK, offset, length) != 0) return -1;
  short found = F_UNLCK;
  if (RangeLockCall(handle, F_OFD_GETLK, F_WRLCK, offset, length, &found) != 0 || found != F_UNLCK) {
    const int error = found != F_UNLCK ? EAGAIN : errno;
    SetRangeLock(handle, F_UNLCK, offset, length);
    errno = error;
    return -1;
  }
  return 0;
}

int SetExclusiveLock(int handle, int64_t offset, int64_t length) {
  if (SetRangeLock(handle, F_WRLCK, offset, length) == 0) return 0;
  if (errno != EBADF) return -1;
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return SetExclusiveLockReadOnly(handle, offset, length);
}

bool CheckArguments(THandle handle, int64_t offset, int64_t length) {
  if (handle < 0) {
    SetLastOSError(OS_ERROR_INVALID_HANDLE);
    return false;
  }
  if (!ValidRange(offset, length)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Unlocks offset .. offset + length - 1, which the handle holds as count
// ranges of equal length, with one call; nothing when any is not held so.
bool UnlockHeld(THandle handle, int64_t offset, int64_t length, int64_t count) {
  if (!CheckArguments(handle, offset, length)) return false;
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto& table = HeldTable();
  auto it = table.find(handle);
  if (it == table.end()) {
    SetLastOSError(OS_ERROR_NOT_LOCKED);
    return false;
  }
  THeldRanges& held = it->second;
  const int64_t each = length / count;
  const auto refuse = [] {
    SetLastOSError(OS_ERROR_NOT_LOCKED);
    return false;
  };
  // The runs the ranges lie in, from the one holding the first: each range
  // must be one of their ranges, and the runs must follow without a gap.
  auto first = held.After(offset);
  if (first == held.Ranges.begin()) return refuse();
  --first;
  auto last = first;
  // The first byte of the next range to find; at the end the last byte of
  // the ranges (the byte after them may lie beyond the offsets).
  int64_t at = offset;
  for (int64_t left = count;;) {
    const auto& [start, run] = *last;
    if (run.Length != each || at < start || (at - start) % each != 0 ||
        (at - start) / each >= run.Count)
      return refuse();
    const int64_t taken = std::min(left, run.Count - (at - start) / each);
    left -= taken;
    if (left == 0) {
      at += taken * each - 1;
      break;
    }
    at += taken * each;
    if (++last == held.Ranges.end()) return refuse();
  }
  if (SetRangeLock(handle, F_UNLCK, offset, length) != 0) {
    os_internal::SetLastErrorFromErrno(errno);
    return false;
  }
  // What the first and last runs hold before and after the ranges stays.
  const int64_t firstStart = first->first;
  const int64_t before = (offset - firstStart) / each;
  const int64_t after = (last->first + (last->second.Extent() - 1) - at) / each;
  held.Erase(first, std::next(last));
  if (before > 0) held.Ranges.emplace(firstStart, TRun{each, before});
  if (after > 0) held.Ranges.emplace(at + 1, TRun{each, after});
  if (held.Ranges.empty()) table.erase(it);
  return true;
}

}  // namespace

namespace {

// Locks offset .. offset + length - 1 with one call and holds it as count
// ranges of equal length, as if each had been locked by itself.
bool LockHeld(THandle handle, int64_t offset, int64_t length, int64_t count) {
  if (!CheckArguments(handle, offset, length)) return false;
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto& table = HeldTable();
  auto it = table.find(handle);
  THeldRanges::TMap::iterator after;
  if (it != table.end()) {
    after = it->second.After(offset + (length - 1));
    if (OverlapsBefore(it->second, after, offset)) {
      SetLastOSError(OS_ERROR_LOCK_VIOLATION);
      return false;
    }
  }
  if (SetExclusiveLock(handle, offset, length) != 0) {
    const int error = errno;
    SetLastOSError(error == EAGAIN || error == EACCES ? OS_ERROR_LOCK_VIOLATION
                                                      : os_internal::WindowsErrorFromErrno(error));
    return false;
  }
  if (it == table.end()) {
    it = table.emplace(handle, THeldRanges()).first;
    after = it->second.Ranges.end();
  }
  THeldRanges& held = it->second;
  held.Recent = held.Ranges.emplace_hint(after, offset, TRun{length / count, count});
  return true;
}

}  // namespace

bool LockOSFile(THandle handle, int64_t offset, int64_t length) {
  return LockHeld(handle, offset, length, 1);
}

bool LockOSFileBytes(THandle handle, int64_t offset, int64_t count) {
  return LockHeld(handle, offset, count, count);
}

bool UnlockOSFile(THandle handle, int64_t offset, int64_t length) {
  return UnlockHeld(handle, offset, length, 1);
}

bool UnlockOSFileBytes(THandle handle, int64_t offset, int64_t count) {
  return UnlockHeld(handle, offset, count, count);
}

namespace os_internal {
void ForgetHandleLocks(int handle) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  HeldTable().erase(handle);
}
}  // namespace os_internal

}  // namespace kormel
