// Files with Windows share modes, attributes and name rules on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "classlib/string_list.h"
#include "engine/lib/os_internal.h"
#include "engine/lib/os_layer.h"

namespace kormel {

using os_internal::PreparePath;
using os_internal::ResolveExisting;
using os_internal::SetLastErrorFromErrno;

namespace {

// Guards the set of hidden names, which any thread may reach through RegisterHiddenFileName or
// IsHiddenFileName.
std::mutex g_hidden_mutex;
// The set is allocated once and not freed, so it stays usable while static objects are destroyed
// at exit. Callers must hold g_hidden_mutex.
std::set<std::string>& HiddenNames() {
  static auto* names = new std::set<std::string>();
  return *names;
}

// The cast to unsigned char keeps bytes above 127 from reaching the fold as negative numbers.
std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(os_internal::FoldFileNameChar(static_cast<unsigned char>(c)));
  return folded;
}

std::string BaseName(const std::string& path) {
  std::string folder, name;
  os_internal::SplitPath(path, folder, name);
  return name;
}

// Closes a descriptor without disturbing the last error already set.
void CloseQuietly(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// Takes a non-blocking flock share lock; a conflict is a sharing violation.
bool TakeShareLock(int fd, int operation) {
  // A flock lock belongs to the open file description, so two separate opens conflict even within
  // one process, and closing the descriptor releases it. The lock is advisory: it stops only those
  // who also ask for one.
  if (flock(fd, operation | LOCK_NB) == 0) return true;
  const int error = errno;
  SetLastOSError(error == EWOULDBLOCK ? OS_ERROR_SHARING_VIOLATION
                                      : os_internal::WindowsErrorFromErrno(error));
  return false;
}

// Opens a file to prove no handle holds it: answers the probe descriptor
// (holding LOCK_EX) or -1 with the last error set (32 when held).
int ProbeUnheld(const std::string& path) {
  // Read access is enough, since flock does not need a writable descriptor. O_NONBLOCK keeps a
  // FIFO without a writer from blocking the open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  if (!TakeShareLock(fd, LOCK_EX)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The owner's write bit alone stands for the read-only attribute: mode 0444 is read-only and 0644
// is not, whatever rights the process itself has.
bool IsReadOnlyMode(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Windows-style wildcard match ("*" any run, "?" one character), case ignored.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // As on Windows, "*.*" also matches names without a dot.
  if (pattern == "*" || pattern == "*.*") return true;
  // star remembers the last "*" and mark the place in the name where its run currently ends. On a
  // mismatch the run grows by one character and matching resumes after the star. For "a*b" against
  // "acbb" the run grows to "c" and then to "cb" before the final b fits.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    // A "*" in the pattern is kept out of the literal comparison, so it acts as a wildcard even
    // where the name itself contains that character.
    if (p < pattern.size() &&
        (pattern[p] == '?' ||
         (pattern[p] != '*' &&
          os_internal::FoldFileNameChar(static_cast<unsigned char>(pattern[p])) ==
              os_internal::FoldFileNameChar(static_cast<unsigned char>(name[n]))))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      // Only the latest star needs another try: a longer run for an earlier one could not match
      // anything more.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so what is left of the pattern may only be stars, which match an
  // empty run.
  return p == pattern.size();
}

// Copies from the start of an open descriptor into a new file. O_EXCL makes an existing target a
// failure instead of overwriting it. The permission bits come from mode, less what the umask
// removes; times and owner are not carried over.
bool CopyFileContent(int from, const std::string& toPath, mode_t mode) {
  const int to = open(toPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (to < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  char buffer[65536];
  bool ok = lseek(from, 0, SEEK_SET) == 0;
  while (ok) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than offered, so the rest of the block is offered again from
    // where it stopped.
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ok = false;
      else done += put;
    }
  }
  // RenameOSFile removes the source after a successful copy, so the data must have reached the
  // storage before success is reported.
  if (ok && fsync(to) != 0) ok = false;
  if (!ok) {
    // The error is recorded first, because the clean-up calls below can change errno. The partial
    // target is then removed.
    SetLastErrorFromErrno(errno);
    CloseQuietly(to);
    unlink(toPath.c_str());
    return false;
  }
  // Some file systems report a delayed write error only at close, so a failure here also discards
  // the copy.
  if (close(to) != 0) {
    SetLastErrorFromErrno(errno);
    unlink(toPath.c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace os_internal {

// Writing to a descriptor opened for reading fails with EBADF, the same code as for a closed one.
// If fcntl still answers and shows O_RDONLY, the handle is valid and the error becomes access
// denied.
void SetLastWriteError(THandle handle, int error) {
  const int flags = fcntl(handle, F_GETFL);
  if (error == EBADF && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
    SetLastOSError(OS_ERROR_ACCESS_DENIED);
  else
    SetLastErrorFromErrno(error);
}

// Tries the exact spelling first, which costs one stat, and scans the folder only when that name
// does not exist. The scan ignores case in the last part of the path only; the folder must be
// spelled as it is on disk.
bool ResolveExisting(const std::string& path, std::string& resolved, struct stat* Status) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    resolved = path;
    if (Status != nullptr) *Status = st;
    return true;
  }
  // Only a missing name is worth a scan; other errors, such as a refused permission, are reported
  // as they are.
  if (errno != ENOENT) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::string folder, name;
  SplitPath(path, folder, name);
  if (name.empty()) {
    SetLastOSError(OS_ERROR_FILE_NOT_FOUND);
    return false;
  }
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    // A missing folder gets a different error from a missing file, and CreateOSFile and
    // RenameOSFile rely on that to tell whether a new name can be made there.
    SetLastOSError(errno == ENOENT || errno == ENOTDIR ? OS_ERROR_PATH_NOT_FOUND
                                                       : WindowsErrorFromErrno(errno));
    return false;
  }
  int matches = 0;
  std::string match;
  while (const dirent* entry = readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (SameFileName(candidate, name)) {
      ++matches;
      match = candidate;
    }
  }
  closedir(dir);
  // Two names that differ only in case, such as Data.db and DATA.DB, both match data.db; neither
  // is picked, and the file counts as not found.
  if (matches != 1) {
    SetLastOSError(OS_ERROR_FILE_NOT_FOUND);
    return false;
  }
  resolved = folder + match;
  if (Status != nullptr && stat(resolved.c_str(), Status) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace os_internal

// Only the folded base name is kept, so a name registered from one folder is hidden in every
// folder that ListFiles reads.
void RegisterHiddenFileName(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_hidden_mutex);
  HiddenNames().insert(FoldedName(BaseName(NormalizePathDelimiters(name))));
}

// The lookup must normalize and fold exactly as the registration does, or a registered name would
// not be found again.
bool IsHiddenFileName(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_hidden_mutex);
  return HiddenNames().count(FoldedName(BaseName(NormalizePathDelimiters(name)))) != 0;
}

// Answers 1 for read-only, 0 for writable and -1 for failure. A directory and every lookup error
// are reported alike as file not found.
int FileReadOnlyState(const std::string& fileName) {
  std::string path, real;
  struct stat st {};
  if (!PreparePath(fileName, path) || !ResolveExisting(path, real, &st) || S_ISDIR(st.st_mode)) {
    SetLastOSError(OS_ERROR_FILE_NOT_FOUND);
    return -1;
  }
  return IsReadOnlyMode(st) ? 1 : 0;
}

// Packs the modification time, in local time, into the DOS format: the date in the upper 16 bits
// and the time in the lower 16. Failures and directories give -1.
int32_t GetFileDateTime(const std::string& fileName) {
  std::string path, real;
  struct stat st {};
  if (!PreparePath(fileName, path) || !ResolveExisting(path, real, &st)) return -1;
  if (S_ISDIR(st.st_mode)) return -1;
  const time_t when = st.st_mtim.tv_sec;
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last one that fits.
  if (year < 1980 || year > 2107) return -1;
  // For 15 March 2024 this is 44 << 9 | 3 << 5 | 15 = 22639.
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  // Seconds are stored in steps of two, so 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079. The cap
  // at 59 covers a leap second, which would otherwise store 30 where 29 is the highest valid
  // value.
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                        (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
  // From 2044 on the top bit is set and the result is negative, so callers must test for -1 and
  // not for any negative value. A valid time cannot be -1, since that would need month 15.
  return static_cast<int32_t>((date << 16) | time);
}

// Whether a file exists must not depend on its time: a file dated outside the
// DOS range still exists, and a create over it would empty it.
bool OSFileExists(const std::string& fileName) {
  std::string path, real;
  struct stat st {};
  if (!PreparePath(fileName, path) || !ResolveExisting(path, real, &st)) return false;
  return !S_ISDIR(st.st_mode);
}

// Tests the exact spelling without a folder scan. lstat does not follow links, so a dangling
// symbolic link also counts as taken, and so does a name that cannot be checked.
bool OSExactNameTaken(const std::string& fileName) {
  std::string path;
  if (!PreparePath(fileName, path)) return true;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

namespace {

// Below this size the kernel's read-ahead hint buys nothing (the engine reads
// such a file in a few calls) and would cost a call at every open.
constexpr off_t kSequentialHintBytes = off_t{1} << 20;

// The open and its check, without the share lock: the descriptor of a
// regular file whose mode allows what is asked, or -1 (last error set).
int OpenRegularFile(const std::string& real, bool readOnly, struct stat& st) {
  // O_NONBLOCK keeps a FIFO from stalling the open; it means nothing for the
  // regular files that are let through.
  const int fd = open(real.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  // The mode is tested as well as the open itself, because a privileged process can open a file
  // for writing although its write bit is off.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!readOnly && IsReadOnlyMode(st))) {
    SetLastOSError(OS_ERROR_ACCESS_DENIED);
    close(fd);
    return -1;
  }
  return fd;
}

// The share lock and the rest of an open of a checked descriptor.
THandle FinishOpen(int fd, const struct stat& st, const std::string& real, bool exclusive,
                   bool hidden) {
  // This function owns the descriptor and closes it on a conflict. The lock comes before the
  // hidden-name registration, so a refused open leaves no trace in that set.
  if (!TakeShareLock(fd, exclusive ? LOCK_EX : LOCK_SH)) {
    close(fd);
    return kInvalidHandle;
  }
  // The hint affects speed only, so its result is ignored.
  if (st.st_size >= kSequentialHintBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (hidden) RegisterHiddenFileName(real);
  return fd;
}

// Expects a path that has already been resolved; no case-insensitive lookup happens here.
THandle OpenExistingPath(const std::string& real, const TOSOpenOptions& options) {
  struct stat st {};
  const int fd = OpenRegularFile(real, options.ReadOnly, st);
  return fd < 0 ? kInvalidHandle : FinishOpen(fd, st, real, options.Exclusive, options.Hidden);
}

}  // namespace

THandle OpenOSFile(const std::string& fileName, bool readOnly, bool exclusive, bool temporary,
                   bool hidden) {
  std::string path, real;
  if (!PreparePath(fileName, path) || !ResolveExisting(path, real)) return kInvalidHandle;
  return OpenExistingPath(
      real,
      {.ReadOnly = readOnly, .Exclusive = exclusive, .Temporary = temporary, .Hidden = hidden});
}

// Separates the lookup from the open: the caller can see the read-only mark, choose its options
// and then call OpenFoundOSFile, which does not scan the folder again.
bool FindOSFile(const std::string& fileName, TFoundOSFile& found) {
  std::string path;
  struct stat st {};
  if (!PreparePath(fileName, path) || !ResolveExisting(path, found.FName, &st) ||
      S_ISDIR(st.st_mode)) {
    SetLastOSError(OS_ERROR_FILE_NOT_FOUND);
    return false;
  }
  found.FMarkedReadOnly = IsReadOnlyMode(st);
  return true;
}

// Uses the name stored by FindOSFile. If the file has gone since, the open fails in the usual way.
THandle OpenFoundOSFile(const TFoundOSFile& found, const TOSOpenOptions& options) {
  return OpenExistingPath(found.Name(), options);
}

// The result says whether the open was settled, not whether it succeeded. False sends the caller
// to the lookup. True with kInvalidHandle means the file was there but its share lock was refused.
bool OpenOSFileAsNamed(const std::string& fileName, const TOSOpenOptions& options,
                       THandle& handle) {
  const bool readOnly = options.ReadOnly;
  handle = kInvalidHandle;
  std::string path;
  if (!PreparePath(fileName, path)) return false;
  struct stat st {};
  const int fd = OpenRegularFile(path, readOnly, st);
  if (fd < 0) return false;
  if (readOnly && IsReadOnlyMode(st)) {
    // Marked read-only: the caller must learn that, which the lookup tells.
    close(fd);
    return false;
  }
  handle = FinishOpen(fd, st, path, options.Exclusive, options.Hidden);
  return true;
}

// Opens or creates a file for exclusive use and leaves it empty. An existing file is reused under
// the spelling it has on disk, so no second file that differs only in case appears beside it.
THandle CreateOSFile(const std::string& fileName, bool temporary, bool hidden) {
  std::string path, real;
  if (!PreparePath(fileName, path)) return kInvalidHandle;
  if (!ResolveExisting(path, real)) {
    // Without the folder nothing can be created. After any other lookup failure the open below is
    // tried with the given spelling and reports its own error.
    if (LastOSError() == OS_ERROR_PATH_NOT_FOUND) return kInvalidHandle;
    real = path;
  }
  // Never O_TRUNC: the content may be emptied only once nobody else holds the
  // file, which the exclusive share lock proves.
  const int fd = open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int error = errno;
    // With O_CREAT a missing file is no error, so ENOENT points to a missing folder.
    SetLastOSError(error == ENOENT ? OS_ERROR_PATH_NOT_FOUND : os_internal::WindowsErrorFromErrno(error));
    return kInvalidHandle;
  }
  struct stat st {};
  // These checks come before the lock and the cut, so a device, FIFO or read-only file is refused
  // with its content untouched.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnlyMode(st)) {
    SetLastOSError(OS_ERROR_ACCESS_DENIED);
    close(fd);
    return kInvalidHandle;
  }
  if (!TakeShareLock(fd, LOCK_EX)) {
    close(fd);
    return kInvalidHandle;
  }
  // A file that is empty under the lock (the usual fresh one) needs no cut;
  // on ext4 a cut to 0 also marks the file for a write-back at its close.
  if ((fstat(fd, &st) != 0 || st.st_size != 0) && ftruncate(fd, 0) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return kInvalidHandle;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (hidden) RegisterHiddenFileName(real);
  return fd;
}

// Creates a file that must not exist yet. O_EXCL makes the check and the creation one atomic step,
// and mode 0600 keeps the file to its owner. The name is taken as spelled, so a file differing
// only in case does not stop it.
THandle CreateFreshOSFile(const std::string& fileName, bool hidden) {
  std::string path;
  if (!PreparePath(fileName, path)) return kInvalidHandle;
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    SetLastOSError(error == ENOENT ? OS_ERROR_PATH_NOT_FOUND
                                   : os_internal::WindowsErrorFromErrno(error));
    return kInvalidHandle;
  }
  if (!TakeShareLock(fd, LOCK_EX)) {
    close(fd);
    return kInvalidHandle;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (hidden) RegisterHiddenFileName(path);
  return fd;
}

// The handle stays open without its share lock, so others can open the file, even exclusively,
// until RetakeOSShareLock succeeds.
bool ReleaseOSShareLock(THandle handle) {
  if (flock(handle, LOCK_UN) == 0) return true;
  SetLastErrorFromErrno(errno);
  return false;
}

// flock does not change a held lock atomically: the old one is dropped before the new one is
// taken, so after a failure the handle may hold neither.
bool RetakeOSShareLock(THandle handle, bool exclusive) {
  return TakeShareLock(handle, exclusive ? LOCK_EX : LOCK_SH);
}

namespace {

// Device and inode identify a file only together, since inode numbers repeat across file systems.
// Two hard links to one file give the same pair.
void IdentityOf(const struct stat& st, TOSFileIdentity& identity) {
  identity.Device = static_cast<uint64_t>(st.st_dev);
  identity.Inode = static_cast<uint64_t>(st.st_ino);
  identity.MarkedReadOnly = IsReadOnlyMode(st);
  identity.Size = static_cast<int64_t>(st.st_size);
}

}  // namespace

// Describes the open file itself, even after its name was removed or given to another file.
// Comparing with OSNameIdentity shows whether a name still leads to it.
bool OSHandleIdentity(THandle handle, TOSFileIdentity& identity) {
  struct stat st {};
  if (fstat(handle, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  IdentityOf(st, identity);
  return true;
}

bool OSNameIdentity(const std::string& fileName, TOSFileIdentity& identity) {
  std::string path;
  if (!PreparePath(fileName, path)) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  IdentityOf(st, identity);
  return true;
}

bool CloseOSFile(THandle handle) {
  if (handle < 0) {
    SetLastOSError(OS_ERROR_INVALID_HANDLE);
    return false;
  }
  // This must come before the close: the kernel may give the same descriptor number to another
  // thread's open at once, and that thread's entries would then be dropped.
  os_internal::ForgetHandleLocks(handle);
  if (close(handle) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// The variable is reset even when the close fails, so the same number is not closed twice.
void CloseHandleAndNil(THandle& handle) {
  if (handle != kInvalidHandle) CloseOSFile(handle);
  handle = kInvalidHandle;
}

bool DeleteOSFile(const std::string& fileName) {
  std::string path, real;
  struct stat st {};
  if (!PreparePath(fileName, path) || !ResolveExisting(path, real, &st)) return false;
  // unlink depends on the rights to the folder and ignores the file's own mode, so the read-only
  // mark has to be tested here.
  if (!S_ISREG(st.st_mode) || IsReadOnlyMode(st)) {
    SetLastOSError(OS_ERROR_ACCESS_DENIED);
    return false;
  }
  // Linux would remove a file that is still open elsewhere. The probe refuses that as Windows
  // does, and its exclusive lock is kept across the unlink so that no other share lock is granted
  // in between.
  const int probe = ProbeUnheld(real);
  if (probe < 0) return false;
  const bool ok = unlink(real.c_str()) == 0;
  if (!ok) SetLastErrorFromErrno(errno);
  CloseQuietly(probe);
  return ok;
}

// Renames without replacing another file. An existing target is accepted only when it is the
// source itself, as in a change from data.db to DATA.DB.
bool RenameOSFile(const std::string& oldName, const std::string& newName) {
  std::string old_path, new_path, old_real, new_real;
  if (!PreparePath(oldName, old_path) || !PreparePath(newName, new_path)) return false;
  if (!ResolveExisting(old_path, old_real)) return false;
  struct stat old_st {};
  if (stat(old_real.c_str(), &old_st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (ResolveExisting(new_path, new_real)) {
    struct stat new_st {};
    const bool same_file = stat(new_real.c_str(), &new_st) == 0 && new_st.st_dev == old_st.st_dev &&
                           new_st.st_ino == old_st.st_ino;
    // Only a change of case of the same file may "replace" it.
    if (!same_file) {
      SetLastOSError(OS_ERROR_ALREADY_EXISTS);
      return false;
    }
    // The name already has exactly the wanted spelling, so there is nothing to do.
    if (new_path == old_real) return true;
  } else if (LastOSError() == OS_ERROR_PATH_NOT_FOUND) {
    return false;
  }
  // Directories are not probed, and -1 then also keeps them out of the copy below.
  int probe = -1;
  if (S_ISREG(old_st.st_mode)) {
    probe = ProbeUnheld(old_real);
    if (probe < 0) return false;
  }
  // The target can appear after the check above, so the kernel is asked to refuse an existing one
  // in the same step as the rename.
  bool ok = renameat2(AT_FDCWD, old_real.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0;
  if (!ok) {
    const int error = errno;
    // A rename cannot cross file systems, so a regular file is copied through the locked probe and
    // the source is removed afterwards.
    if (error == EXDEV && probe >= 0) {
      ok = CopyFileContent(probe, new_path, old_st.st_mode);
      // If the source cannot be removed, the copy is deleted again, so that a failed rename does
      // not leave two files.
      if (ok && unlink(old_real.c_str()) != 0) {
        SetLastErrorFromErrno(errno);
        unlink(new_path.c_str());
        ok = false;
      }
    } else if (error == EINVAL && S_ISREG(old_st.st_mode)) {
      // A file system without RENAME_NOREPLACE: link never replaces either.
      ok = link(old_real.c_str(), new_path.c_str()) == 0 && unlink(old_real.c_str()) == 0;
      if (!ok) SetLastErrorFromErrno(errno);
    } else {
      SetLastErrorFromErrno(error);
    }
  }
  if (probe >= 0) CloseQuietly(probe);
  return ok;
}

int64_t SeekOSFile(THandle handle, int64_t distance, int origin) {
  int whence;
  switch (origin) {
    case kSeekFromBeginning: whence = SEEK_SET; break;
    case kSeekFromCurrent: whence = SEEK_CUR; break;
    case kSeekFromEnd: whence = SEEK_END; break;
    default: SetLastOSError(OS_ERROR_INVALID_PARAMETER); return -1;
  }
  // A position past the end is accepted and does not lengthen the file by itself; a later write
  // there does.
  const off_t position = lseek(handle, distance, whence);
  if (position < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return position;
}

int64_t ReadOSFile(THandle handle, void* buffer, int64_t count) {
  // A null buffer is allowed only for a count of 0.
  if (count < 0 || (count > 0 && buffer == nullptr)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  // The callback receives the bytes already read, so each piece lands directly behind the one
  // before it.
  return os_internal::ReadFully(
      count, [&](int64_t done, size_t chunk) { return read(handle, out + done, chunk); });
}

int64_t WriteOSFile(THandle handle, const void* buffer, int64_t count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) {
    SetLastOSError(OS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  const char* in = static_cast<const char*>(buffer);
  return os_internal::WriteFully(
      handle, count, [&](int64_t done, size_t chunk) { return write(handle, in + done, chunk); });
}

// Sets the file's end at the current position, so callers seek first. A position past the end
// lengthens the file with zero bytes.
bool TruncateOSFile(THandle handle) {
  const off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0 || ftruncate(handle, position) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// fsync returns only after the file's data has been passed to the storage device, so this call can
// be slow.
bool FlushOSFile(THandle handle) {
  if (fsync(handle) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// The list is cleared before anything can fail, so a bad path or unreadable folder leaves it
// empty, with the reason in the last error.
void ListFiles(const std::string& pathWithWildcards, classlib::TStringList& list, bool withExtensions) {
  list.Clear();
  std::string path, folder, pattern;
  if (!PreparePath(pathWithWildcards, path)) return;
  os_internal::SplitPath(path, folder, pattern);
  // A path that ends in a delimiter has no pattern and lists the whole folder.
  if (pattern.empty()) pattern.push_back('*');
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    SetLastErrorFromErrno(errno);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Skipping names with a leading dot also drops the "." and ".." entries. These tests run
    // before the stat, which costs a system call for each name.
    if (name.empty() || name[0] == '.' || IsHiddenFileName(name) || !WildcardMatch(pattern, name))
      continue;
    struct stat st {};
    if (stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  closedir(dir);
  // readdir gives no useful order. Names that compare equal without case are ordered by their
  // bytes, so the result is the same on every call.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = os_internal::CompareFileNames(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  for (std::string& name : names) {
    // Extensions are cut after sorting and only from the last dot: a.b.c becomes a.b. Files such
    // as a.db and a.txt both pass the name a to the list.
    if (!withExtensions) {
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    list.Add(name);
  }
}

}  // namespace kormel
