// The process-wide registry of open files, owned by the engine object: one
// list of physical file objects and one of memory file objects, each sorted
// by name and guarded by its own re-entrant section.
//
// Names are keys after "\" is read as "/" and characters below code 33 are
// trimmed from both ends; they compare without regard to case.
//
// Contract (shared with TBaseFile): nothing here raises except a failed
// compression (15001) or decompression (15002) inside a compressed copy and
// a short read (9217) or write (9218) inside a copy. Operations answer a
// handle, a count or 0 on success and a negative engine code on failure.
//
// Lifetimes: a physical object is listed from its first successful open or
// create until its last close; a memory object from its creation until it is
// deleted, its last close when it is temporary, or Reset.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/base_file.h"
#include "engine/core/copy_stream.h"
#include "engine/lib/os_layer.h"

namespace classlib {
class TStringList;
}

namespace kormel {

// What a new file is; {} for a file kept after its last close and listed.
struct TFileCreateOptions {
  bool Temporary = false;  // deleted at its last close
  bool Hidden = false;
};

// How OpenFile opens a file; the settings count only while no handle is
// open on it.
struct TFileOpenOptions {
  bool Exclusive = false;  // no other handle, then or later
  bool Temporary = false;  // deleted at its last close
  bool Hidden = false;
};

class TFileRegistry {
 public:
  // The sections that guard the two lists; the engine object passes its
  // physical-file and memory-file list sections, others get sections of
  // their own.
  explicit TFileRegistry(TSection* PhysicalSection = nullptr, TSection* MemorySection = nullptr);
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // Creates (or empties) the file and opens it exclusively: a handle, or
  // -11013 when the name is in use, or an operating-system code. A
  // temporary file not in memory is held in the process until it passes
  // TempMemorySize bytes and goes to disk then (spill_file.h).
  int32_t CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                     const TFileCreateOptions& Options);
  // IsReadOnly is the caller's wish going in and the object's state coming
  // out. A handle, -11013 on a sharing conflict, -11010 for a memory name
  // that is not listed, or an operating-system code.
  int32_t OpenFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                   bool& IsMarkedReadOnly, bool& IsReadOnly, const TFileOpenOptions& Options);
  // 0, or -11010 when the object is not listed or the handle is not open.
  int32_t CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle);
  int32_t RenameFile(const std::string& Value, bool IsMemory, const std::string& NewName);
  // A physical file with no user but its one handle leaves the list, parked
  // (TBaseFile::Park), and comes back with Unpark: while parked, this
  // process opens, renames and deletes the name as if nobody held it.
  // Resume answers false, leaving the file parked and unlisted, when the
  // name is listed again meanwhile or the file can't be unparked (with
  // MinimumSize, see TBaseFile::Unpark).
  std::unique_ptr<TBaseFile> Park(TBaseFile* ExistingFile);
  bool Resume(std::unique_ptr<TBaseFile>& ParkedFile, int64_t MinimumSize = 0);
  int32_t DeleteFile(const std::string& Value, bool IsMemory);
  bool FileExists(const std::string& Value, bool IsMemory);
  // IndexPos: the position found or the insertion position. The caller
  // holds the list's lock.
  bool FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos);
  // Names (without folder) of the files matching DirMask.
  void GetFileNames(bool IsMemory, const std::string& DirMask, bool IncludeExtensions,
                    classlib::TStringList& List);
  // A name in TempDirectory that no file has: the process id, "_", a
  // counter of the process and Extension. Made-up names are checked as
  // written, without reading the folder (NameTaken).
  std::string GetTempFileName(const std::string& TempDirectory, const std::string& Extension,
                              bool IsMemory);
  // True when the name is listed, or (not in memory) taken on disk exactly
  // as written or cannot be checked.
  bool NameTaken(const std::string& Value, bool IsMemory);
  // True when a file of that name is listed (not in memory), without
  // asking the disk.
  bool NameListed(const std::string& Value);

  // The size up to which a temporary file stays in the process: by default
  // (a negative setting) the largest of the engine's data, index and BLOB
  // cache budgets, since a file that small could sit in its cache anyway;
  // 0 sends every temporary file to disk at once. Read when a file is made.
  void SetTempMemorySize(int64_t Bytes) { FTempMemorySize = Bytes; }
  int64_t TempMemorySize() const;

  // Frees every listed object of both kinds, last first; memory files are
  // lost.
  void Reset();

  void LockList(bool IsMemory) { EnterSection(List(IsMemory).Section); }
  void UnlockList(bool IsMemory) { LeaveSection(List(IsMemory).Section); }
  // The listed object of that name, or nullptr. The caller holds the lock.
  TBaseFile* ListedFile(const std::string& Value, bool IsMemory);
  int32_t Count(bool IsMemory);

  // ---- Copy streams (copy_stream.cpp) ----
  // Each answers 0, or the negative code of a file it could not create or
  // open. Compression 0 copies the plain bytes; any other value writes a
  // compressed copy stream at that level.

  // Creates ToName (not temporary, not hidden) and copies the whole source
  // into it; the new file's handle is closed afterwards. A copy that fails
  // deletes the file it made.
  int32_t CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory,
                     const std::string& ToName, uint8_t Compression, intptr_t ClientData,
                     pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Opens FromName exclusively and copies its whole content into the target
  // from the target's start, decompressing a compressed copy stream; the
  // target ends where the copy ends.
  int32_t CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory,
                       const std::string& FromName, intptr_t ClientData,
                       pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Copies the whole source to the target's current position.
  int32_t CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile,
                       int32_t ToHandle, uint8_t Compression, intptr_t ClientData,
                       pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Reads one copy stream of TotalBytes uncompressed bytes from the source's
  // current position into the target from its start; the target ends where
  // the copy ends.
  int32_t CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile,
                         int32_t FromHandle, int64_t TotalBytes, intptr_t ClientData,
                         pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Reads one copy stream of TotalBytes uncompressed bytes and discards it.
  int32_t SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle, int64_t TotalBytes);

  // The compression of compressed copy streams (the engine's hooks); nullptr
  // restores the built-in zlib compression.
  void SetCopyCompression(TCopyCompression* compression) { FCompression = compression; }
  TCopyCompression* Compression() const {
    return FCompression != nullptr ? FCompression : &BuiltInCopyCompression();
  }

 private:
  struct TFileList {
    TSection* Section = nullptr;
    TSection OwnSection;
    std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by name
  };

  TFileList& List(bool IsMemory) { return IsMemory ? FMemoryFiles : FPhysicalFiles; }
  std::unique_ptr<TBaseFile> MakeFile(bool IsMemory, const std::string& name, bool IsTemporary);
  int32_t IndexOfObject(TFileList& list, const TBaseFile* file);
  void InsertSorted(TFileList& list, std::unique_ptr<TBaseFile> file);

  void WriteStream(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile, int32_t ToHandle,
                   uint8_t Compression, intptr_t ClientData, pCopyFileCallback CopyFileCallback,
                   uint8_t ProgressPercent);
  void ReadStream(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile, int32_t FromHandle,
                  bool KnownSize, int64_t TotalBytes, intptr_t ClientData,
                  pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);

  TFileList FPhysicalFiles;
  TFileList FMemoryFiles;
  TCopyCompression* FCompression = nullptr;
  int64_t FTempMemorySize = -1;
};

// The registry's key for a file name: "\" read as "/", characters below
// code 33 trimmed from both ends.
std::string NormalizeFileName(const std::string& name);
// <0, 0, >0 comparing two normalized names without regard to case
// (Windows-1252).
int CompareFileNameKeys(const std::string& a, const std::string& b);

}  // namespace kormel
