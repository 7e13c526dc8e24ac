// Byte-range locks with Windows rules on Linux.
//
// The kernel side is an open-file-description lock (F_OFD_SETLK): it belongs
// to one open of the file, so two handles of one process conflict, and closing
// one handle never drops the locks of another (classic POSIX locks would do
// both wrong). The kernel merges overlapping locks of one description, so a
// table of the ranges each handle holds adds the rest of the Windows rules: an
// overlapping lock through the same handle fails, and only a range held
// exactly can be unlocked. Ranges held by one handle never overlap, so
// unlocking one never touches another. Each handle's ranges are ordered by
// offset (held_ranges.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "engine/lib/held_ranges.h"
#include "engine/lib/os_internal.h"
#include "engine/lib/os_layer.h"

namespace kormel {

namespace {

std::mutex g_table_mutex;
std::unordered_map<int, THeldRanges>& HeldTable() {
  static auto* table = new std::unordered_map<int, THeldRanges>();
  return *table;
}

bool ValidRange(int64_t offset, int64_t length) {
  return offset >= 0 && length > 0 && offset <= INT64_MAX - (length - 1);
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
  THeldRanges::TMap::iterator first, last;
  if (!held.FindRun(offset, length / count, count, first, last)) {
    SetLastOSError(OS_ERROR_NOT_LOCKED);
    return false;
  }
  if (SetRangeLock(handle, F_UNLCK, offset, length) != 0) {
    os_internal::SetLastErrorFromErrno(errno);
    return false;
  }
  // An emptied entry stays until the handle's close forgets it: the
  // handle's next lock (a reader's next read lock) finds it in place.
  held.Release(first, last, offset, length / count, count);
  return true;
}

// Locks offset .. offset + length - 1 with one call and holds it as count
// ranges of equal length, as if each had been locked by itself.
bool LockHeld(THandle handle, int64_t offset, int64_t length, int64_t count) {
  if (!CheckArguments(handle, offset, length)) return false;
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto& table = HeldTable();
  auto it = table.find(handle);
  THeldRanges::TMap::iterator place;
  if (it != table.end() && !it->second.CanAdd(offset, length, place)) {
    SetLastOSError(OS_ERROR_LOCK_VIOLATION);
    return false;
  }
  if (SetExclusiveLock(handle, offset, length) != 0) {
    const int error = errno;
    SetLastOSError(error == EAGAIN || error == EACCES ? OS_ERROR_LOCK_VIOLATION
                                                      : os_internal::WindowsErrorFromErrno(error));
    return false;
  }
  if (it == table.end()) {
    it = table.try_emplace(handle).first;
    it->second.CanAdd(offset, length, place);
  }
  it->second.Add(place, offset, length, count);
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
