/*
 * Keeps one object for each open file name, so that openers of the same name within a registry
 * share it, and applies the sharing rules before the object itself is asked to open, rename or
 * delete anything. The operations pick a list, take its section, then look the name up with a
 * binary search; a hit acts on the listed object, while a miss in the physical list goes to the
 * disk through a new object. Both lists must stay sorted by CompareFileNameKeys, so a new, renamed
 * or resumed object goes in through InsertSorted. The lists own their objects, and the raw
 * pointers handed to callers end with the list entry. Failures come back as negative codes.
 */
#include "engine/core/file_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "classlib/string_list.h"
#include "engine/core/data_engine.h"
#include "engine/core/spill_file.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/os_layer.h"
#include "engine/lib/pattern_match.h"

namespace kormel {

namespace {

// A file name is refused, never cut, when it is longer than the platform's
// limit; memory names keep the same limit as names on disk.
bool NameTooLong(const std::string& name) {
  if (NormalizeFileName(name).size() <= kMaxPathLength) return false;
  // The callers turn the last OS error into their return code with OSErrorToEngineError, so it
  // must be set before true is returned.
  SetLastOSError(OS_ERROR_FILENAME_EXCED_RANGE);
  return true;
}

// Looks for "/" only, so it expects a normalized name. The folder goes first, so that a dot in a
// folder name is not taken for the extension; then only the last extension is cut:
// "Memory/a.b.dat" gives "a.b".
std::string NameWithoutFolder(const std::string& name, bool includeExtension) {
  const size_t slash = name.find_last_of('/');
  std::string result = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!includeExtension) {
    const size_t dot = result.find_last_of('.');
    if (dot != std::string::npos) result.erase(dot);
  }
  return result;
}

}  // namespace

std::string NormalizeFileName(const std::string& name) {
  // The casts matter where char is signed: a letter above code 127 would be negative there, count
  // as below 33 and be trimmed. A name of blanks only ends with begin == end and gives an empty
  // key.
  size_t begin = 0, end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) < 33) --end;
  std::string key = name.substr(begin, end - begin);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// FindFile and InsertSorted both rely on this one order. If either compared in another way, the
// binary search would miss listed files and a second object could be made for the same name.
int CompareFileNameKeys(const std::string& a, const std::string& b) {
  return CompareNamesText(a, b);
}

// Sections passed in are not owned and must outlive the registry, since the destructor enters them
// through Reset. Without one, Section points into this very object, which a copy of the registry
// would get wrong.
TFileRegistry::TFileRegistry(TSection* PhysicalSection, TSection* MemorySection) {
  FPhysicalFiles.Section = PhysicalSection != nullptr ? PhysicalSection : &FPhysicalFiles.OwnSection;
  FMemoryFiles.Section = MemorySection != nullptr ? MemorySection : &FMemoryFiles.OwnSection;
}

TFileRegistry::~TFileRegistry() { Reset(); }

// Memory is tested first, so a temporary memory file is a plain TMemoryFile and is removed by
// CloseFile. The spill limit is read here once, so a later SetTempMemorySize does not reach files
// already made.
std::unique_ptr<TBaseFile> TFileRegistry::MakeFile(bool IsMemory, const std::string& name,
                                                   bool IsTemporary) {
  if (IsMemory) return std::make_unique<TMemoryFile>(name);
  if (IsTemporary) return std::make_unique<TSpillFile>(name, TempMemorySize());
  return std::make_unique<TPhysicalFile>(name);
}

int64_t TFileRegistry::TempMemorySize() const {
  if (FTempMemorySize >= 0) return FTempMemorySize;
  const TDataEngine* engine = GetDataEngine();
  // Without an engine there are no cache budgets to go by, and 0 sends temporary files straight to
  // disk.
  if (engine == nullptr) return 0;
  // The casts give std::max one common type, and the added zero keeps the answer from going
  // negative.
  return std::max({int64_t{engine->MaxDataBufferSize}, int64_t{engine->MaxIndexBufferSize},
                   int64_t{engine->MaxBlobBufferSize}, int64_t{0}});
}

// In a list of b and c, a search for bb first reads b at 0 and sets lo to 1, then reads c at 1 and
// sets hi to 0; it answers false with IndexPos 1, where bb would go. An empty list starts with hi
// at -1 and answers position 0.
bool TFileRegistry::FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos) {
  TFileList& list = List(IsMemory);
  const std::string key = NormalizeFileName(Value);
  int32_t lo = 0, hi = static_cast<int32_t>(list.Files.size()) - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = CompareFileNameKeys(list.Files[static_cast<size_t>(mid)]->FileName(), key);
    if (c == 0) {
      IndexPos = mid;
      return true;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  IndexPos = lo;
  return false;
}

// The list keeps ownership, so the pointer must not be used once the lock is released unless an
// open handle keeps the object listed.
TBaseFile* TFileRegistry::ListedFile(const std::string& Value, bool IsMemory) {
  int32_t pos = 0;
  if (!FindFile(Value, IsMemory, pos)) return nullptr;
  return List(IsMemory).Files[static_cast<size_t>(pos)].get();
}

int32_t TFileRegistry::Count(bool IsMemory) {
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  return static_cast<int32_t>(list.Files.size());
}

// Compares addresses and never reads through the pointer, so it can be asked about an object that
// has already left the list.
int32_t TFileRegistry::IndexOfObject(TFileList& list, const TBaseFile* file) {
  for (size_t i = 0; i < list.Files.size(); ++i)
    if (list.Files[i].get() == file) return static_cast<int32_t>(i);
  return -1;
}

// Needs the list's lock and a name not yet listed. It goes by the object's current FileName(), so
// a rename must be done before the call.
void TFileRegistry::InsertSorted(TFileList& list, std::unique_ptr<TBaseFile> file) {
  auto it = std::lower_bound(list.Files.begin(), list.Files.end(), file->FileName(),
                             [](const std::unique_ptr<TBaseFile>& f, const std::string& key) {
                               return CompareFileNameKeys(f->FileName(), key) < 0;
                             });
  list.Files.insert(it, std::move(file));
}

int32_t TFileRegistry::CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                                  const TFileCreateOptions& Options) {
  const bool IsTemporary = Options.Temporary;
  const bool IsHidden = Options.Hidden;
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  NewFile = nullptr;
  // This check comes before the lookup, so a refused name changes no listed object and NewFile
  // stays null.
  if (NameTooLong(Value)) return -static_cast<int32_t>(OSErrorToEngineError());
  int32_t pos = 0;
  if (FindFile(Value, IsMemory, pos)) {
    TBaseFile* file = list.Files[static_cast<size_t>(pos)].get();
    // A file with open handles is never emptied under its users. An object listed with no user,
    // such as a memory file kept after its last close, is used again with the new settings.
    if (file->UseCount() != 0) return -kFileCodeInUse;
    file->Exclusive = true;
    file->Temporary = IsTemporary;
    file->Hidden = IsHidden;
    const int32_t result = file->CreateNew();
    if (result > 0) NewFile = file;
    return result;
  }
  std::unique_ptr<TBaseFile> file = MakeFile(IsMemory, NormalizeFileName(Value), IsTemporary);
  file->Exclusive = true;
  file->Temporary = IsTemporary;
  file->Hidden = IsHidden;
  const int32_t result = file->CreateNew();
  // The object was not listed yet, so a failed create frees it here and leaves the list as it was.
  if (result < 0) return result;
  // The pointer is taken before the move, which leaves file empty.
  NewFile = file.get();
  InsertSorted(list, std::move(file));
  return result;
}

int32_t TFileRegistry::OpenFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                                bool& IsMarkedReadOnly, bool& IsReadOnly,
                                const TFileOpenOptions& Options) {
  const bool IsExclusive = Options.Exclusive;
  const bool IsTemporary = Options.Temporary;
  const bool IsHidden = Options.Hidden;
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  NewFile = nullptr;
  int32_t pos = 0;
  if (FindFile(Value, IsMemory, pos)) {
    TBaseFile* file = list.Files[static_cast<size_t>(pos)].get();
    // With no handle open the caller's settings replace the old ones. Otherwise the first opener's
    // settings stand, and the open is refused if either side wants exclusive use; IsMarkedReadOnly
    // and IsReadOnly are then left untouched.
    if (file->UseCount() == 0) {
      file->Exclusive = IsExclusive;
      file->Temporary = IsTemporary;
      file->Hidden = IsHidden;
    } else if (file->Exclusive || IsExclusive) {
      return -kFileCodeInUse;
    }
    // The wish goes in before Open and the state is read back after it, because a file marked
    // read-only comes out read-only even when writing was asked for.
    file->ReadOnly = IsReadOnly;
    const int32_t result = file->Open();
    IsMarkedReadOnly = file->MarkedReadOnly;
    IsReadOnly = file->ReadOnly;
    if (result > 0) NewFile = file;
    return result;
  }
  if (IsMemory) return -kFileCodeNotFound;
  // The false holds even for Options.Temporary: a file opened by name is a TPhysicalFile and not a
  // TSpillFile. The Temporary flag set below still has it deleted at its last close.
  std::unique_ptr<TBaseFile> file = MakeFile(IsMemory, NormalizeFileName(Value), false);
  file->Exclusive = IsExclusive;
  file->Temporary = IsTemporary;
  file->Hidden = IsHidden;
  file->ReadOnly = IsReadOnly;
  const int32_t result = file->Open();
  IsMarkedReadOnly = file->MarkedReadOnly;
  IsReadOnly = file->ReadOnly;
  if (result < 0) return result;
  NewFile = file.get();
  InsertSorted(list, std::move(file));
  return result;
}

int32_t TFileRegistry::CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  const int32_t index = IndexOfObject(list, ExistingFile);
  // The order of the tests matters: UseCount() is read only after the list has shown that the
  // object still exists.
  if (index < 0 || ExistingFile->UseCount() == 0) return -kFileCodeNotFound;
  const int32_t result = ExistingFile->Close(FileHandle);
  if (result < 0) return result;
  // Only the last close changes the list. Delete must run before erase, which destroys the object.
  // A memory file that is not temporary matches neither branch and stays listed with its content.
  if (ExistingFile->UseCount() == 0) {
    if (ExistingFile->Temporary) {
      ExistingFile->Delete();
      list.Files.erase(list.Files.begin() + index);
    } else if (!IsMemory) {
      list.Files.erase(list.Files.begin() + index);
    }
  }
  return 0;
}

std::unique_ptr<TBaseFile> TFileRegistry::Park(TBaseFile* ExistingFile) {
  TFileList& list = List(false);
  TSectionLock guard(list.Section);
  const int32_t index = IndexOfObject(list, ExistingFile);
  // Park() stands last because it changes the object: a file that is not listed, or is temporary,
  // is turned down before it is touched.
  if (index < 0 || ExistingFile->Temporary || !ExistingFile->Park()) return nullptr;
  std::unique_ptr<TBaseFile> parked = std::move(list.Files[static_cast<size_t>(index)]);
  // The move left a null entry behind, and a name lookup would read through it, so it goes before
  // the lock is released.
  list.Files.erase(list.Files.begin() + index);
  return parked;
}

bool TFileRegistry::Resume(std::unique_ptr<TBaseFile>& ParkedFile, int64_t MinimumSize) {
  TFileList& list = List(false);
  TSectionLock guard(list.Section);
  int32_t pos = 0;
  // The name is checked first, so that Unpark is not tried when another object has taken the name.
  // On failure ParkedFile still owns the object.
  if (FindFile(ParkedFile->FileName(), false, pos) || !ParkedFile->Unpark(MinimumSize)) return false;
  InsertSorted(list, std::move(ParkedFile));
  return true;
}

int32_t TFileRegistry::RenameFile(const std::string& Value, bool IsMemory,
                                  const std::string& NewName) {
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  if (NameTooLong(NewName)) return -static_cast<int32_t>(OSErrorToEngineError());
  int32_t pos = 0;
  // The new name is looked up first, and names that differ only in case are one key, so a listed
  // a.dat is not renamed to A.DAT. The next lookup overwrites pos with the position of the old
  // name.
  if (FindFile(NewName, IsMemory, pos)) return -kFileCodeInUse;
  if (FindFile(Value, IsMemory, pos)) {
    TBaseFile* file = list.Files[static_cast<size_t>(pos)].get();
    if (file->UseCount() != 0) return -kFileCodeInUse;
    const int32_t result = file->Rename(NormalizeFileName(NewName));
    if (result == 0) {
      // The new name may sort elsewhere, so the object is taken out and put in again. Until then
      // the list can be out of order, which the held section hides from other threads.
      std::unique_ptr<TBaseFile> moved = std::move(list.Files[static_cast<size_t>(pos)]);
      list.Files.erase(list.Files.begin() + pos);
      InsertSorted(list, std::move(moved));
    }
    return result;
  }
  if (IsMemory) return -kFileCodeNotFound;
  // An unlisted file needs an object only for this one call; it is never listed and ends with the
  // return.
  TPhysicalFile transient(NormalizeFileName(Value));
  return transient.Rename(NormalizeFileName(NewName));
}

int32_t TFileRegistry::DeleteFile(const std::string& Value, bool IsMemory) {
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  int32_t pos = 0;
  if (FindFile(Value, IsMemory, pos)) {
    TBaseFile* file = list.Files[static_cast<size_t>(pos)].get();
    if (file->UseCount() != 0) return -kFileCodeInUse;
    const int32_t result = file->Delete();
    list.Files.erase(list.Files.begin() + pos);
    return result;
  }
  if (IsMemory) return -kFileCodeNotFound;
  TPhysicalFile transient(NormalizeFileName(Value));
  return transient.Delete();
}

bool TFileRegistry::FileExists(const std::string& Value, bool IsMemory) {
  TFileList& list = List(IsMemory);
  TSectionLock guard(list.Section);
  int32_t pos = 0;
  // The list is asked before the disk because a temporary file may still be held in the process
  // and have no disk file yet.
  if (FindFile(Value, IsMemory, pos)) return true;
  return !IsMemory && OSFileExists(NormalizeFileName(Value));
}

void TFileRegistry::GetFileNames(bool IsMemory, const std::string& DirMask,
                                 bool IncludeExtensions, classlib::TStringList& List) {
  if (!IsMemory) {
    ListFiles(DirMask, List, IncludeExtensions);
    return;
  }
  List.Clear();
  // The parameter List hides the member function of the same name, hence this->. The mask is
  // matched against the whole name, folder included, though only the last part is added.
  TFileList& list = this->List(true);
  TSectionLock guard(list.Section);
  const std::string mask = NormalizeFileName(DirMask);
  for (const auto& file : list.Files)
    if (IsWildcardMatch(file->FileName(), mask, false, false, std::string()))
      List.Add(NameWithoutFolder(file->FileName(), IncludeExtensions));
}

bool TFileRegistry::NameTaken(const std::string& Value, bool IsMemory) {
  if (IsMemory) {
    TSectionLock guard(List(true).Section);
    int32_t pos = 0;
    return FindFile(Value, true, pos);
  }
  return NameListed(Value) || OSExactNameTaken(NormalizeFileName(Value));
}

bool TFileRegistry::NameListed(const std::string& Value) {
  TSectionLock guard(List(false).Section);
  int32_t pos = 0;
  return FindFile(Value, false, pos);
}

std::string TFileRegistry::GetTempFileName(const std::string& TempDirectory,
                                           const std::string& Extension, bool IsMemory) {
  // One counter for the whole process: a name once handed out is not tried
  // again, and no two threads start from the same value. The process id keeps
  // processes apart; a name left by a dead process of the same id is skipped.
  static std::atomic<uint32_t> counter{0};
  const std::string prefix = std::to_string(CurrentProcessID()) + "_";
  std::string folder = TempDirectory;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  // Every 16-bit counter value is tried once at most.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    // The mask keeps the number within 0 to 65535. The 32-bit counter itself wraps at a multiple
    // of 65536, so the sequence goes on without a jump. Relaxed order is enough, as only the
    // increment has to be atomic.
    const uint32_t value = counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFF;
    std::string name = folder + prefix + std::to_string(value) + Extension;
    if (!NameTaken(name, IsMemory)) return name;
  }
  // An empty answer means that no number tried gave a free name, so callers must check for it.
  return std::string();
}

// Objects go even while handles are open on them, so pointers that callers still hold to listed
// files are dangling afterwards. Parked files are not listed and stay with their owners.
void TFileRegistry::Reset() {
  for (TFileList* list : {&FPhysicalFiles, &FMemoryFiles}) {
    TSectionLock guard(list->Section);
    // Last first.
    while (!list->Files.empty()) list->Files.pop_back();
  }
}

}  // namespace kormel
