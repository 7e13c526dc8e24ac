// Errors, paths, time, identifiers and buffers of the operating-system layer.
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "engine/lib/engine_error_codes.h"
#include "engine/lib/os_internal.h"
#include "engine/lib/os_layer.h"

namespace kormel {

namespace {
// Puts Windows error numbers over Linux calls and supplies paths, file-name comparison, thread and
// process IDs, a clock, GUID text and resizable memory. Path and buffer functions that fail store
// a Windows code in a per-thread variable, translated from errno where a system call failed, and
// the caller reads it as it is or as an engine error. Success leaves the variable alone, so it has
// meaning only after a failure on the same thread.
thread_local uint32_t t_last_error = OS_ERROR_SUCCESS;

// A thread's ID never changes while it lives, so gettid is asked once per
// thread. The one exception is the child of a fork, where the forking thread
// goes on under the child's ID: the handler, run on that thread in the
// child, drops the copy. 0 is no thread's ID.
thread_local uint32_t t_thread_id = 0;
void ForgetThreadIDInChild() { t_thread_id = 0; }
[[maybe_unused]] const int kThreadIDForkHandler =
    pthread_atfork(nullptr, nullptr, &ForgetThreadIDInChild);
}  // namespace

namespace os_internal {

uint32_t WindowsErrorFromErrno(int error) {
  switch (error) {
    case 0: return OS_ERROR_SUCCESS;
    case ENOENT: return OS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return OS_ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return OS_ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return OS_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return OS_ERROR_ACCESS_DENIED;
    case EBADF: return OS_ERROR_INVALID_HANDLE;
    case ENOMEM: return OS_ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return OS_ERROR_NOT_SAME_DEVICE;
    case EEXIST:
    case ENOTEMPTY: return OS_ERROR_ALREADY_EXISTS;
    // On Linux this is the same number as EAGAIN, which a conflicting lock request returns.
    case EWOULDBLOCK: return OS_ERROR_LOCK_VIOLATION;
    case EINVAL:
    case EOVERFLOW: return OS_ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return OS_ERROR_DISK_FULL;
    default: return OS_ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error) { t_last_error = WindowsErrorFromErrno(error); }

// Upper-cases one Windows-1252 byte. 0xE0 to 0xFE lie 32 above their capitals, except 0xF7, the
// division sign, which would turn into the multiplication sign 0xD7.
unsigned char FoldFileNameChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

// Orders by folded bytes taken as unsigned, so accented letters sort after ASCII. When one name is
// a prefix of the other the shorter comes first: "ab" against "ABC" gives -1.
int CompareFileNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldFileNameChar(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldFileNameChar(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareFileNames(a, b) == 0;
}

// On failure out keeps its old value. An embedded NUL is refused because a C call would see only
// the part before it.
bool PreparePath(const std::string& in, std::string& out) {
  if (in.empty() || in.find('\0') != std::string::npos) {
    t_last_error = OS_ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (in.size() > kMaxPathLength) {
    t_last_error = OS_ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  out = NormalizePathDelimiters(in);
  return true;
}

// The folder keeps its slash, so folder + name gives the path back: "a/b/c" splits into "a/b/" and
// "c". path must not be the same string as folder, which is written before the name is taken.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    name = path;
  } else {
    folder = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

}  // namespace os_internal

uint32_t LastOSError() { return t_last_error; }
void SetLastOSError(uint32_t error) { t_last_error = error; }

// Success has no case of its own and ends as KORMEL_OSUNKNOWN, so ask only after a failure.
uint16_t OSErrorToEngineError(uint32_t osError) {
  switch (osError) {
    case OS_ERROR_FILE_NOT_FOUND:
    case OS_ERROR_PATH_NOT_FOUND: return KORMEL_OSENOENT;
    case OS_ERROR_TOO_MANY_OPEN_FILES: return KORMEL_OSEMFILE;
    case OS_ERROR_ACCESS_DENIED:
    case OS_ERROR_SHARING_VIOLATION:
    case OS_ERROR_NETWORK_ACCESS_DENIED:
    case OS_ERROR_ALREADY_EXISTS: return KORMEL_OSEACCES;
    case OS_ERROR_INVALID_HANDLE: return KORMEL_OSEBADF;
    case OS_ERROR_NOT_ENOUGH_MEMORY:
    case OS_ERROR_OUTOFMEMORY: return KORMEL_OSENOMEM;
    case OS_ERROR_INVALID_DRIVE: return KORMEL_OSENODEV;
    case OS_ERROR_NOT_SAME_DEVICE: return KORMEL_OSENOTSAM;
    default: return KORMEL_OSUNKNOWN;
  }
}

uint16_t OSErrorToEngineError() { return OSErrorToEngineError(LastOSError()); }

std::string NormalizePathDelimiters(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string GetCurrentDirectoryPath() {
  char buffer[PATH_MAX + 1] = {};
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    os_internal::SetLastErrorFromErrno(errno);
    return {};
  }
  std::string path(buffer);
  if (path.size() > kMaxPathLength) {
    t_last_error = OS_ERROR_FILENAME_EXCED_RANGE;
    return {};
  }
  return path;
}

std::string GetTempDirectoryPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path = (env != nullptr && *env != '\0') ? env : "/tmp";
  // The path can't be empty here, which back() requires. The closing slash lets a file name be
  // appended directly.
  if (path.back() != '/') path += '/';
  if (path.size() > kMaxPathLength) {
    t_last_error = OS_ERROR_FILENAME_EXCED_RANGE;
    return {};
  }
  return path;
}

uint32_t CurrentThreadID() {
  if (t_thread_id == 0) t_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_thread_id;
}
uint32_t CurrentProcessID() { return static_cast<uint32_t>(getpid()); }

double GetOSVersion() {
  utsname info{};
  if (uname(&info) != 0) return 0.0;
  unsigned major = 0, minor = 0;
  if (std::sscanf(info.release, "%u.%u", &major, &minor) < 1) return 0.0;
  // Moves the minor number behind the decimal point: 15 becomes 1.5, then 0.15, so release 5.15
  // gives 5.15.
  double fraction = minor;
  while (fraction >= 1.0) fraction /= 10.0;
  return major + fraction;
}

uint32_t GetOSPlatform() { return 2; }

// Wraps to 0 after about 49.7 days; an unsigned 32-bit difference of two readings stays right
// across one wrap.
uint32_t GetTicks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

std::string NewGUIDText() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
    // got.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No entropy source: fall back on the clock and the thread, still unique
      // enough for temporary names.
      const uint64_t seed = (static_cast<uint64_t>(GetTicks()) << 32) ^ CurrentThreadID() ^
                            static_cast<uint64_t>(std::time(nullptr));
      // Fills only the bytes still missing, repeating the seed's eight bytes as needed.
      for (size_t i = got; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> ((i % 8) * 8));
      break;
    }
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8-4-4-4-12 digits, 38 characters with the braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  text += '}';
  return text;
}

// buffer must be null or come from malloc or realloc, and size must be its current length. A
// newSize of 0 or less frees it, even when allowShrink is false.
bool ResizeBuffer(int64_t newSize, void*& buffer, int64_t& size, bool allowShrink) {
  if (newSize <= 0) {
    std::free(buffer);
    buffer = nullptr;
    size = 0;
    return true;
  }
  // A stale size beside a null buffer would leave the start of the new block unzeroed.
  if (buffer == nullptr) size = 0;
  if (newSize == size || (newSize < size && !allowShrink)) return true;
  void* grown = std::realloc(buffer, static_cast<size_t>(newSize));
  // A failed realloc leaves the old block allocated, so buffer and size still describe it.
  if (grown == nullptr) {
    t_last_error = OS_ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  // Clears just the added tail: growing from 8 to 12 zeroes bytes 8 to 11.
  if (newSize > size) std::memset(static_cast<char*>(grown) + size, 0, static_cast<size_t>(newSize - size));
  buffer = grown;
  size = newSize;
  return true;
}

int32_t RoundUpToMultiple(int32_t a, int32_t b) {
  if (b == 0) throw std::invalid_argument("RoundUpToMultiple: multiple of 0");
  // Testing -1 first matters: INT32_MIN % -1 overflows. Every number is a multiple of -1 anyway.
  if (b == -1 || a % b == 0) return a;
  // For 10 and 4 the quotient 2 becomes 3, giving 12. The 64-bit product lets the range check see
  // an overflow.
  const int64_t result = (static_cast<int64_t>(a / b) + 1) * b;
  if (result < INT32_MIN || result > INT32_MAX)
    throw std::invalid_argument("RoundUpToMultiple: result outside 32 bits");
  return static_cast<int32_t>(result);
}

}  // namespace kormel
