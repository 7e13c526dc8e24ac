// One user's view of a file of the open-file registry: its own handle and
// position in the shared file object. Unlike the registry, every operation
// here raises an engine error on failure, with ProperFileName as the table
// name of the error.
//
// A seek and the read or write after it must run as one step when the file
// object is shared: hold LockFile / UnlockFile (the file object's I/O
// section, not an operating-system lock) around both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/copy_stream.h"

namespace kormel {

class TBaseFile;
class TFileRegistry;

class TEngineFile {
 public:
  explicit TEngineFile(TFileRegistry& Registry);
  // Closes the file when it is open.
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name errors carry.
  virtual std::string ProperFileName() const { return FileName; }

  // 11010 when the file does not exist; otherwise the registry's code.
  virtual void OpenFile();
  // This class's open (never an override's): false for a missing file,
  // any other failure raised, so a caller that may find no file needs no
  // look for it first.
  bool OpenFileIfFound();
  virtual void CloseFile();
  virtual void CreateFile();
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& NewName);
  virtual void CopyToFile(const std::string& NewName, uint8_t Compression, intptr_t ClientData,
                          pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  virtual void CopyFromFile(const std::string& FromName, intptr_t ClientData,
                            pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Appends this whole file to EngineFile at its current position.
  virtual void CopyTo(TEngineFile& EngineFile, uint8_t Compression, intptr_t ClientData,
                      pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Replaces this file's content by one copy stream read from EngineFile.
  virtual void CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, intptr_t ClientData,
                        pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent);
  // Reads one copy stream from EngineFile and discards it.
  virtual void SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes);
  // Fewer bytes than asked raise 9217 unless IgnoreLessBytes; answers the
  // bytes read.
  virtual int32_t Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes = false);
  // Fewer bytes than asked raise 9218; 0 bytes cuts the file here.
  virtual void Write(const void* Buffer, int32_t NumBytes);
  // Copies NumBytes at Position out of what this object itself wrote last,
  // when it still knows them to be the file's: False (Buffer untouched)
  // when it does not, and the caller reads them.
  virtual bool CopyWrittenBytes(int64_t /*Position*/, void* /*Buffer*/, int32_t /*NumBytes*/) {
    return false;
  }
  // The file's bytes are about to change other than through Write (a copy
  // into it): nothing kept of earlier writes stands for them any more.
  virtual void ForgetWrittenBytes() {}
  // Asks the operating system to write its buffers of the file (9218 when
  // it can't).
  virtual void Flush();
  // A seek from the beginning and a Read or Write as one step of the file
  // object (one positional call under its section), raising as they do; the
  // position ends past the bytes moved. A kind that watches its writes
  // overrides WriteAt and Write alike: neither calls the other here.
  virtual int32_t ReadAt(int64_t Position, void* Buffer, int32_t NumBytes,
                         bool IgnoreLessBytes = false);
  virtual void WriteAt(int64_t Position, const void* Buffer, int32_t NumBytes);

  int64_t Seek(int64_t Position, int32_t From);
  int64_t GetPos();
  int64_t GetSize();
  // Locks or unlocks a byte range without waiting; False when not open.
  bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
  // Locks or unlocks Count adjacent one-byte locks from Offset at once.
  bool LockBytes(int64_t Offset, int64_t Count);
  bool UnlockBytes(int64_t Offset, int64_t Count);
  bool Exists();
  void LockFile();
  void UnlockFile();

  // An open physical file whose handle is this object's alone is parked
  // (see TFileRegistry::Park): still open here, invisible to the rest of
  // the process and to other processes' share modes, and not to be read or
  // written until resumed. False, nothing changed, when it can't be parked.
  bool Park();
  // False when it could not come back (its name names another file now, or
  // one shorter than MinimumSize bytes); the file is then closed.
  bool Resume(int64_t MinimumSize = 0);
  bool Parked() const { return FParked != nullptr; }

  TFileRegistry& Registry() const { return FRegistry; }

  bool InMemory = false;
  TBaseFile* BaseFile = nullptr;
  std::string FileName;
  int32_t Handle = 0;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  bool IsOpen = false;
  bool Temporary = false;
  bool Hidden = false;

 protected:
  [[noreturn]] void RaiseFileError(uint16_t code) const;

 private:
  void CloseHandle();

  TFileRegistry& FRegistry;
  std::unique_ptr<TBaseFile> FParked;
};

// Holds a file's I/O section for a scope.
class TFileIOSection {
 public:
  explicit TFileIOSection(TEngineFile& file) : file_(file) { file_.LockFile(); }
  ~TFileIOSection() { file_.UnlockFile(); }
  TFileIOSection(const TFileIOSection&) = delete;
  TFileIOSection& operator=(const TFileIOSection&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace kormel
