#include "engine/lib/os_positional_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "engine/lib/os_internal.h"

namespace kormel {

int64_t ReadOSFileAt(THandle handle, int64_t position, void* buffer, int64_t count) {
  if (count < 0 || position < 0 || (count > 0 && buffer == nullptr)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = pread(handle, out + done,
                              static_cast<size_t>(std::min<int64_t>(count - done, INT32_MAX)),
                              static_cast<off_t>(position + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      os_internal::SetLastErrorFromErrno(errno);
      return -1;
    }
    done += got;
  }
  return done;
}

int64_t WriteOSFileAt(THandle handle, int64_t position, const void* buffer, int64_t count) {
  if (count < 0 || position < 0 || (count > 0 && buffer == nullptr)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  const char* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(handle, in + done,
                               static_cast<size_t>(std::min<int64_t>(count - done, INT32_MAX)),
                               static_cast<off_t>(position + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // A write through a read-only handle is access denied, as elsewhere.
      const int flags = fcntl(handle, F_GETFL);
      if (error == EBADF && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
        SetLastOSError(OS_ERROR_ACCESS_DENIED);
      else
        os_internal::SetLastErrorFromErrno(error);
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

}  // namespace kormel
