// The engine's only contact with the operating system: files, byte-range
// locks, critical sections, events, locale ids, folders, time and identifiers.
//
// Contract shared by every function here:
//  - None of them raises. Each answers a plain value (a Boolean, a count, a
//    handle, a text) and on failure sets the calling thread's last error in
//    Windows numbering (LastOSError), which OSErrorToEngineError maps to an
//    engine code. The file layer turns a failure into a negative engine code.
//  - Paths use "/" as delimiter; a "\" in a path given here is read as "/".
//    ":" is an ordinary character (there are no drives). A path longer than
//    kMaxPathLength characters is refused (error 206), never cut.
//  - File names compare without regard to case (Windows-1252 folding). A file
//    is created with the case given, unless a file of that name in another
//    case already exists, which is then used. Addressing an existing file
//    takes an exact match first, then the one case-insensitive match in its
//    folder (two or more such matches count as not found).
//  - Share modes are emulated with flock (shared opens take LOCK_SH, exclusive
//    opens and creates LOCK_EX, never waiting); a file held by another handle
//    can't be opened against its mode (error 32), deleted or renamed (32).
//  - Byte-range locks are exclusive, never wait, and belong to the handle
//    that took them: a second lock overlapping a held range fails even through
//    the same handle (error 33), and an unlock succeeds only for a range held
//    exactly (error 158). They work between handles of one process and
//    between processes (open-file-description locks); local file systems only.
//  - A file is read-only when its owner write bit is clear; a read-write open
//    of such a file fails with error 5 even for root.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <condition_variable>
#include <string>

namespace classlib {
class TStringList;
}

namespace kormel {

// ---- Windows error numbers answered by LastOSError ----
constexpr uint32_t OS_ERROR_SUCCESS = 0;
constexpr uint32_t OS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t OS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t OS_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t OS_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t OS_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t OS_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t OS_ERROR_OUTOFMEMORY = 14;
constexpr uint32_t OS_ERROR_INVALID_DRIVE = 15;
constexpr uint32_t OS_ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t OS_ERROR_GEN_FAILURE = 31;
constexpr uint32_t OS_ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t OS_ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t OS_ERROR_NETWORK_ACCESS_DENIED = 65;
constexpr uint32_t OS_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t OS_ERROR_DISK_FULL = 112;
constexpr uint32_t OS_ERROR_NOT_LOCKED = 158;
constexpr uint32_t OS_ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t OS_ERROR_FILENAME_EXCED_RANGE = 206;

// ---- Synchronisation ----

// A re-entrant critical section: the holding thread may enter again and must
// leave as often. Allocated, initialised, entered, left, deleted and freed by
// its owner.
struct TSection {
  std::recursive_mutex Mutex;
  bool Initialized = false;
};

TSection* AllocSection();
void InitSection(TSection* section);
void EnterSection(TSection* section);
void LeaveSection(TSection* section);
void DoneSection(TSection* section);
// Frees the object and clears the caller's reference.
void FreeSection(TSection*& section);

// Holds a section for a scope (leaves it also when an exception passes).
class TSectionLock {
 public:
  explicit TSectionLock(TSection* section) : section_(section) { EnterSection(section_); }
  ~TSectionLock() { LeaveSection(section_); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

 private:
  TSection* section_;
};

// An unnamed manual-reset event.
struct TSignal {
  std::mutex Mutex;
  std::condition_variable Condition;
  bool Signalled = false;
};

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
// WaitSignal results.
constexpr int kWaitSignalled = 1;
constexpr int kWaitAbandoned = 0;  // never answered on this platform
constexpr int kWaitTimeout = 2;
constexpr int kWaitFailed = 3;

TSignal* CreateSignal();  // not signalled
bool SetSignal(TSignal* signal);
bool ResetSignal(TSignal* signal);
// Waits up to milliseconds (kWaitInfinite: no limit): 1 signalled, 2 time-out,
// 3 any other result (no event).
int WaitSignal(TSignal* signal, uint32_t milliseconds);
// Frees the event and clears the caller's variable.
void CloseHandleAndNil(TSignal*& signal);

// ---- Locale identifiers ----

constexpr uint32_t MakeLocaleID(uint32_t sortID, uint32_t languageID) {
  return (sortID << 16) | (languageID & 0xFFFFu);
}
constexpr uint32_t MakeLanguageID(uint32_t primaryLanguage, uint32_t subLanguage) {
  return ((subLanguage << 10) | (primaryLanguage & 255u)) & 0xFFFFu;
}
constexpr uint32_t PrimaryLanguageID(uint32_t languageID) { return languageID & 1023u; }
constexpr uint32_t SubLanguageID(uint32_t languageID) { return (languageID >> 10) & 63u; }

// True when the locale is installed: locale 0 ("ANSI Standard", byte order)
// always is.
bool IsLocaleInstalled(uint32_t localeID);

// ---- Paths and folders ----

// The longest path or name handed to the operating system.
constexpr size_t kMaxPathLength = 255;

inline const std::string PathDelimiter = "/";
// The other delimiter a caller may write; it is read as PathDelimiter.
inline const std::string AltPathDelimiter = "\\";
// Paths on this platform have no drives: ":" is an ordinary character in a
// name, and path helpers must not split a path on it.
inline const std::string DriveDelimiter = ":";
inline const std::string ExtensionDelimiter = ".";

// Turns every "\" into "/".
std::string NormalizePathDelimiters(std::string path);

// The process's current folder (no trailing delimiter except for "/");
// empty when it can't be read or is longer than kMaxPathLength.
std::string GetCurrentDirectoryPath();
// The temporary-files folder ($TMPDIR, else /tmp) with a trailing "/"; empty
// when longer than kMaxPathLength.
std::string GetTempDirectoryPath();
// Asked of the system once per thread; a child made by fork() asks again
// (its handler runs at fork). A child made without fork's handlers (raw
// clone, _Fork) would keep its parent's ID: not supported.
uint32_t CurrentThreadID();
uint32_t CurrentProcessID();

// ---- Files ----

using THandle = int32_t;
constexpr THandle kInvalidHandle = -1;

// Seek origins.
constexpr int kSeekFromBeginning = 0;
constexpr int kSeekFromCurrent = 1;
constexpr int kSeekFromEnd = 2;

// 1 read-only, 0 not; -1 when the file can't be read or is a folder (last
// error 2), as for OSFileExists.
int FileReadOnlyState(const std::string& fileName);
// The last-write time in local time as a DOS date (high 16 bits) and time
// (low 16 bits); -1 for a missing file, a folder, or a time outside the DOS
// range (1980 to 2107).
int32_t GetFileDateTime(const std::string& fileName);
// True for an existing file that is not a folder, whatever its time.
bool OSFileExists(const std::string& fileName);
// True when the name as written (case and all) is taken by anything, or
// cannot be checked: one lookup, no walk of the folder. For names a caller
// makes up itself, where a free name is all that is asked.
bool OSExactNameTaken(const std::string& fileName);

// Opens an existing file. Read-only opens read, others read and write.
// Exclusive opens share nothing (LOCK_EX), others share reading and writing
// (LOCK_SH). The temporary flag is a caching hint only; hidden registers the
// name as hidden (see ListFiles).
THandle OpenOSFile(const std::string& fileName, bool readOnly, bool exclusive,
                   bool temporary = false, bool hidden = false);
// OpenOSFile's flags as one value, for the opens below that take them so;
// {} for a read-write open shared with others.
struct TOSOpenOptions {
  bool ReadOnly = false;
  bool Exclusive = false;
  bool Temporary = false;  // a caching hint only
  bool Hidden = false;
};
// An existing file as one lookup found it: its name on disk (whose case may
// differ from the one asked for) and whether its mode marks it read-only.
class TFoundOSFile {
 public:
  const std::string& Name() const { return FName; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }

 private:
  friend bool FindOSFile(const std::string& fileName, TFoundOSFile& found);
  std::string FName;
  bool FMarkedReadOnly = false;
};
// Looks a file up once; false for a missing file or a folder (last error 2),
// as FileReadOnlyState answers -1.
bool FindOSFile(const std::string& fileName, TFoundOSFile& found);
// OpenOSFile of a file FindOSFile found, without looking its name up again:
// a caller that needs the mode first pays one lookup, not two.
THandle OpenFoundOSFile(const TFoundOSFile& found, const TOSOpenOptions& options);
// OpenOSFile of a regular file by its name exactly as written, with no
// lookup first, for the usual file that is there under that name and whose
// mode allows what is asked. True when that open went through (handle set,
// not marked read-only) or when the file is there and its share lock is
// refused (kInvalidHandle, last error 32); false, nothing held, in every
// other case (missing under this case, a folder, a mode that marks it
// read-only, any refusal of the open itself), which FindOSFile and
// OpenFoundOSFile then answer as they always do.
bool OpenOSFileAsNamed(const std::string& fileName, const TOSOpenOptions& options, THandle& handle);
// Creates a file, or empties an existing one, opened read-write and shared
// with nobody. An existing file is emptied only after its exclusive share
// lock is held, so a create against a file open elsewhere fails (32) and
// leaves its content.
THandle CreateOSFile(const std::string& fileName, bool temporary = false, bool hidden = false);
// Creates a file that must not exist yet, under exactly this name, readable
// by its owner alone, shared with nobody. A name taken in any way (a file, a
// link, even one dangling) fails (183) and is left as it is: for files whose
// name was made up and checked earlier, so that whatever took the name since
// is never followed, emptied or written.
THandle CreateFreshOSFile(const std::string& fileName, bool hidden = false);
bool CloseOSFile(THandle handle);
// A handle kept open between two uses of a file gives its share lock back
// (flock LOCK_UN) and takes it again, without waiting, before the next
// use: a refusal is a sharing violation (32), as at an open.
bool ReleaseOSShareLock(THandle handle);
bool RetakeOSShareLock(THandle handle, bool exclusive);
// The identity of a file (device and inode) and whether its mode marks it
// read-only: by handle (fstat) or by name as written (stat, following
// links as an open does). False when it can't be had.
struct TOSFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool MarkedReadOnly = false;
  int64_t Size = 0;
  bool SameFile(const TOSFileIdentity& Other) const {
    return Device == Other.Device && Inode == Other.Inode;
  }
};
bool OSHandleIdentity(THandle handle, TOSFileIdentity& identity);
bool OSNameIdentity(const std::string& fileName, TOSFileIdentity& identity);
// Closes a file handle (when valid) and sets the variable to kInvalidHandle.
void CloseHandleAndNil(THandle& handle);
// Refused (32) while any handle holds the file.
bool DeleteOSFile(const std::string& fileName);
// Never replaces an existing target (183); refused (32) while any handle
// holds the source. Across file systems the file is copied, synced and the
// source removed.
bool RenameOSFile(const std::string& oldName, const std::string& newName);

// Locks or unlocks length bytes from offset (length > 0, the last byte at
// most 2^63 - 1). Ranges may lie far beyond the end of the file. A handle
// opened for reading only locks exclusively too.
bool LockOSFile(THandle handle, int64_t offset, int64_t length);
bool UnlockOSFile(THandle handle, int64_t offset, int64_t length);
// Takes count adjacent one-byte locks from offset with one call, all or
// none; each is then held as a range of its own, as if locked by itself.
bool LockOSFileBytes(THandle handle, int64_t offset, int64_t count);
// Gives back count adjacent one-byte locks from offset with one call; each
// byte must be held by the handle as a range of its own, else nothing is
// released (158).
bool UnlockOSFileBytes(THandle handle, int64_t offset, int64_t count);

// Answers the new position, -1 on failure.
int64_t SeekOSFile(THandle handle, int64_t distance, int origin);
// Move up to count bytes at the current position; answer the bytes moved
// (fewer than count only at the end of the file), -1 on failure.
int64_t ReadOSFile(THandle handle, void* buffer, int64_t count);
int64_t WriteOSFile(THandle handle, const void* buffer, int64_t count);
// Ends the file at the current position.
bool TruncateOSFile(THandle handle);
bool FlushOSFile(THandle handle);

// Clears the list and fills it with the names (without folder; with or
// without extension) of the files matching the wildcards ("*", "?", case
// ignored) of the path's last part, sorted without regard to case. Folders,
// dot-files and hidden names are never listed.
void ListFiles(const std::string& pathWithWildcards, classlib::TStringList& list,
               bool withExtensions);

// Names (without folder) that ListFiles never lists, compared without regard
// to case; the engine registers its lock-file name. Names opened or created
// with the hidden flag are registered too.
void RegisterHiddenFileName(const std::string& name);
bool IsHiddenFileName(const std::string& name);

// ---- Errors, system, time and identifiers ----

uint32_t LastOSError();
void SetLastOSError(uint32_t error);
// The engine code for a Windows error number; the one-argument-less form maps
// LastOSError().
uint16_t OSErrorToEngineError(uint32_t osError);
uint16_t OSErrorToEngineError();

// Major.minor of the kernel release (never 4.0 with platform 1).
double GetOSVersion();
// Always 2 (never the Windows 9x family).
uint32_t GetOSPlatform();

// Monotonic milliseconds as a wrapping 32-bit count.
uint32_t GetTicks();
constexpr uint32_t TicksBetween(uint32_t start, uint32_t end) { return end - start; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, random version 4.
std::string NewGUIDText();

// Grows (zero-filling the new bytes, a new buffer when the size is 0), shrinks
// (only when allowed) or, for newSize <= 0, frees the buffer (nullptr, size
// 0). The size always ends equal to the buffer's size. Buffers come from
// malloc. False (and both unchanged, last error 8) when memory runs out.
bool ResizeBuffer(int64_t newSize, void*& buffer, int64_t& size, bool allowShrink);
template <typename T, typename S>
bool ResizeBuffer(int64_t newSize, T*& buffer, S& size, bool allowShrink) {
  void* raw = buffer;
  int64_t raw_size = static_cast<int64_t>(size);
  const bool ok = ResizeBuffer(newSize, raw, raw_size, allowShrink);
  buffer = static_cast<T*>(raw);
  size = static_cast<S>(raw_size);
  return ok;
}

// a when a mod b is 0, else (a div b + 1) * b. A multiple of 0, or a result
// outside 32 bits, is a caller's error: std::invalid_argument.
int32_t RoundUpToMultiple(int32_t a, int32_t b);

}  // namespace kormel
