// Helpers shared by the operating-system layer's source files; not part of
// its contract.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "engine/lib/os_layer.h"

namespace kormel::os_internal {

// Sets the thread's last error from errno (Windows numbering).
void SetLastErrorFromErrno(int error);
uint32_t WindowsErrorFromErrno(int error);
// Sets the last error of a failed write: access denied for a handle opened
// only for reading (as on Windows), otherwise from errno.
void SetLastWriteError(THandle handle, int error);

// The loops of the plain and the positional reads and writes: step(done,
// chunk) moves at most chunk bytes at offset done of the transfer and answers
// what read/write answer. Interrupted calls are retried. Reads stop at the
// end of the file; a write that moves nothing is a full disk. The bytes moved,
// or -1 with the last error set.
template <class Step>
int64_t ReadFully(int64_t count, Step step) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = step(done, static_cast<size_t>(std::min<int64_t>(count - done, INT32_MAX)));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return -1;
    }
    done += got;
  }
  return done;
}

template <class Step>
int64_t WriteFully(THandle handle, int64_t count, Step step) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t put = step(done, static_cast<size_t>(std::min<int64_t>(count - done, INT32_MAX)));
    if (put < 0) {
      if (errno == EINTR) continue;
      SetLastWriteError(handle, errno);
      return -1;
    }
    if (put == 0) {
      SetLastOSError(OS_ERROR_DISK_FULL);
      return -1;
    }
    done += put;
  }
  return done;
}

// Windows-1252 upper case of one byte, as file names compare.
unsigned char FoldFileNameChar(unsigned char c);
bool SameFileName(const std::string& a, const std::string& b);
int CompareFileNames(const std::string& a, const std::string& b);

// Normalises delimiters and checks the length; false (last error 206) when
// the path is too long or empty (last error 2).
bool PreparePath(const std::string& in, std::string& out);
// Splits a prepared path into its folder ("" or ending with "/") and name.
void SplitPath(const std::string& path, std::string& folder, std::string& name);
// Finds the existing file a prepared path addresses: the exact name when it
// exists, else the one case-insensitive match in its folder. False when there
// is none (last error 2, or 3 when the folder is missing). With Status, the
// resolved file's status is filled too (one stat of the path in all).
bool ResolveExisting(const std::string& path, std::string& resolved,
                     struct stat* Status = nullptr);

}  // namespace kormel::os_internal

namespace kormel::os_internal {
// Drops the byte-range lock table of a handle that is being closed.
void ForgetHandleLocks(int handle);
}  // namespace kormel::os_internal
