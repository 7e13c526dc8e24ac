/*
 * Moves bytes at a caller-given offset with pread and pwrite, which leave the handle's own file
 * position alone. Both functions check their arguments, then pass a lambda to a shared helper that
 * supplies the bytes done and the next chunk size.
 */
#include "engine/lib/os_positional_io.h"

#include <unistd.h>

#include "engine/lib/os_internal.h"

namespace kormel {

int64_t ReadOSFileAt(THandle handle, int64_t position, void* buffer, int64_t count) {
  if (count < 0 || position < 0 || (count > 0 && buffer == nullptr)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  // Buffer and file offset advance together: from position 100 with 30 bytes done, pread fills out
  // + 30 from offset 130.
  return os_internal::ReadFully(count, [&](int64_t done, size_t chunk) {
    return pread(handle, out + done, chunk, static_cast<off_t>(position + done));
  });
}

int64_t WriteOSFileAt(THandle handle, int64_t position, const void* buffer, int64_t count) {
  if (count < 0 || position < 0 || (count > 0 && buffer == nullptr)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  const char* in = static_cast<const char*>(buffer);
  return os_internal::WriteFully(handle, count, [&](int64_t done, size_t chunk) {
    return pwrite(handle, in + done, chunk, static_cast<off_t>(position + done));
  });
}

}  // namespace kormel
