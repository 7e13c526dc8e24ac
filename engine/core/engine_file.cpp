/*
 * Gives one file, on disk or in memory, an object that opens, reads, writes, copies, locks and
 * closes it. Opening or creating asks the registry for a shared file object and a handle, kept in
 * BaseFile and Handle; reads, writes and seeks then go straight to BaseFile, while copies, parking
 * and work by file name go through the registry. The registry answers failures as negated engine
 * codes, which are turned back and raised with the file's name. With no file open, reads, writes
 * and copies raise an error, whereas seeks, size queries and locks answer 0 or false.
 */
#include "engine/core/engine_file.h"

#include <cstdlib>

#include "engine/core/base_file.h"
#include "engine/core/file_registry.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

TEngineFile::TEngineFile(TFileRegistry& Registry) : FRegistry(Registry) {}

// Lets go of a file that is still open or parked; after an earlier CloseFile there is nothing left
// to do.
TEngineFile::~TEngineFile() { CloseHandle(); }

// The name goes into TableName because the file messages take their '%s' from there. Callers count
// on this not returning: Read, for one, uses BaseFile right after its null check.
void TEngineFile::RaiseFileError(uint16_t code) const {
  TErrorContext context;
  context.TableName = ProperFileName();
  RaiseEngineError(code, context);
}

// The qualified call stays with this class's own version, even if a derived class has another.
void TEngineFile::OpenFile() {
  // No separate look for the file first: the open itself answers a missing
  // file (or a folder) with KORMEL_OSENOENT, in memory and on disk.
  if (!TEngineFile::OpenFileIfFound()) RaiseFileError(KORMEL_OSENOENT);
}

// Returns false only when the file does not exist; any other failure is raised. The members are
// set after both checks, so a failed open leaves them as they were.
bool TEngineFile::OpenFileIfFound() {
  TBaseFile* file = nullptr;
  bool marked = false;
  // Goes in as the wish of the caller and comes back as what the registry granted, which is why
  // ReadOnly is written again below.
  bool read_only = ReadOnly;
  const int32_t result =
      FRegistry.OpenFile(FileName, InMemory, file, marked, read_only,
                         {.Exclusive = Exclusive, .Temporary = Temporary, .Hidden = Hidden});
  if (result == -KORMEL_OSENOENT) return false;
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
  BaseFile = file;
  Handle = result;
  ReadOnly = read_only;
  MarkedReadOnly = marked;
  IsOpen = true;
  return true;
}

void TEngineFile::CreateFile() {
  TBaseFile* file = nullptr;
  const int32_t result =
      FRegistry.CreateFile(FileName, InMemory, file, {.Temporary = Temporary, .Hidden = Hidden});
  // Undoes the sign: a result of -13060 is raised as 13060, the code for a table that already
  // exists.
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
  BaseFile = file;
  Handle = result;
  ReadOnly = false;
  MarkedReadOnly = false;
  IsOpen = true;
}

// Works from any state. Clearing the members at the end makes a second call harmless, since it
// finds neither a parked file nor a BaseFile.
void TEngineFile::CloseHandle() {
  // A parked file is nobody else's: it goes with its object.
  if (FParked != nullptr)
    FParked.reset();
  else if (BaseFile != nullptr && Handle > 0)
    FRegistry.CloseFile(BaseFile, InMemory, Handle);
  BaseFile = nullptr;
  Handle = 0;
  IsOpen = false;
}

void TEngineFile::CloseFile() { CloseHandle(); }

// Hands an open file to the registry to be held for later use by this same object. Files in
// memory, temporary files and files already parked are refused with false. BaseFile, Handle and
// IsOpen keep their values while the file is parked.
bool TEngineFile::Park() {
  if (!IsOpen || InMemory || Temporary || FParked != nullptr || BaseFile == nullptr) return false;
  FParked = FRegistry.Park(BaseFile);
  return FParked != nullptr;
}

bool TEngineFile::Resume(int64_t MinimumSize) {
  if (FParked == nullptr) return false;
  if (FRegistry.Resume(FParked, MinimumSize)) return true;
  // A parked file that cannot be taken back is given up, so after false the object is closed and
  // the caller has to open the file again.
  CloseHandle();
  return false;
}

void TEngineFile::DeleteFile() {
  const int32_t result = FRegistry.DeleteFile(FileName, InMemory);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TEngineFile::RenameFile(const std::string& NewName) {
  const int32_t result = FRegistry.RenameFile(FileName, InMemory, NewName);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
  // Set only after the rename has worked, so an error names the file as it is still called.
  FileName = NewName;
}

void TEngineFile::CopyToFile(const std::string& NewName, uint8_t Compression, intptr_t ClientData,
                             pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_READERR);
  const int32_t result = FRegistry.CopyToFile(BaseFile, Handle, InMemory, NewName, Compression,
                                              ClientData, CopyFileCallback, ProgressPercent);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TEngineFile::CopyFromFile(const std::string& FromName, intptr_t ClientData,
                               pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_WRITEERR);
  // Done before the copy starts, since the copy replaces contents of this file, and so it also
  // holds when the copy fails partway.
  ForgetWrittenBytes();
  const int32_t result = FRegistry.CopyFromFile(BaseFile, Handle, InMemory, FromName, ClientData,
                                                CopyFileCallback, ProgressPercent);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TEngineFile::CopyTo(TEngineFile& EngineFile, uint8_t Compression, intptr_t ClientData,
                         pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_READERR);
  // Raised through the other object, so that the message names the file that is not open and not
  // this one.
  if (EngineFile.BaseFile == nullptr) EngineFile.RaiseFileError(KORMEL_WRITEERR);
  EngineFile.ForgetWrittenBytes();
  const int32_t result =
      FRegistry.CopyToHandle(BaseFile, Handle, EngineFile.BaseFile, EngineFile.Handle, Compression,
                             ClientData, CopyFileCallback, ProgressPercent);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TEngineFile::CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, intptr_t ClientData,
                           pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_WRITEERR);
  if (EngineFile.BaseFile == nullptr) EngineFile.RaiseFileError(KORMEL_READERR);
  // Here this object is the target, so it is the one that forgets; in CopyTo it is the other file.
  ForgetWrittenBytes();
  const int32_t result =
      FRegistry.CopyFromHandle(BaseFile, Handle, EngineFile.BaseFile, EngineFile.Handle, TotalBytes,
                               ClientData, CopyFileCallback, ProgressPercent);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

// Works on the other file's handle alone, so this object need not have a file open.
void TEngineFile::SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes) {
  if (EngineFile.BaseFile == nullptr) EngineFile.RaiseFileError(KORMEL_READERR);
  const int32_t result =
      FRegistry.SkipFromHandle(EngineFile.BaseFile, EngineFile.Handle, TotalBytes);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

int32_t TEngineFile::Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_READERR);
  const int32_t count = BaseFile->Read(Handle, Buffer, NumBytes);
  // With 512 bytes asked for and 100 read, this raises an error unless IgnoreLessBytes is set, in
  // which case 100 is returned. A negative count is an error either way.
  if (count < 0 || (count < NumBytes && !IgnoreLessBytes)) RaiseFileError(KORMEL_READERR);
  return count;
}

void TEngineFile::Write(const void* Buffer, int32_t NumBytes) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_WRITEERR);
  // A partial write counts as a failure, but the bytes that did get written are not taken back
  // here.
  if (BaseFile->Write(Handle, Buffer, NumBytes) != NumBytes) RaiseFileError(KORMEL_WRITEERR);
}

void TEngineFile::Flush() {
  if (BaseFile == nullptr || !BaseFile->Flush(Handle)) RaiseFileError(KORMEL_WRITEERR);
}

// Follows the same rule for short reads as Read, but gets its position with the call instead of
// relying on an earlier Seek.
int32_t TEngineFile::ReadAt(int64_t Position, void* Buffer, int32_t NumBytes,
                            bool IgnoreLessBytes) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_READERR);
  const int32_t count = BaseFile->ReadAt(Handle, Position, Buffer, NumBytes);
  if (count < 0 || (count < NumBytes && !IgnoreLessBytes)) RaiseFileError(KORMEL_READERR);
  return count;
}

void TEngineFile::WriteAt(int64_t Position, const void* Buffer, int32_t NumBytes) {
  if (BaseFile == nullptr) RaiseFileError(KORMEL_WRITEERR);
  if (BaseFile->WriteAt(Handle, Position, Buffer, NumBytes) != NumBytes)
    RaiseFileError(KORMEL_WRITEERR);
}

int64_t TEngineFile::Seek(int64_t Position, int32_t From) {
  // No error is raised here, so a result of 0 can mean the start of the file or no file at all.
  if (BaseFile == nullptr) return 0;
  return BaseFile->Seek(Handle, Position, From);
}

int64_t TEngineFile::GetPos() { return Seek(0, kFromCurrent); }

int64_t TEngineFile::GetSize() {
  if (BaseFile == nullptr) return 0;
  // The size alone: a seek to the end and back would ask the same of the
  // file object under two more sections.
  return BaseFile->FileSize();
}

// Reports a failure as false and raises nothing, so the caller must check the result before
// relying on the lock.
bool TEngineFile::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
  if (BaseFile == nullptr || !IsOpen) return false;
  return LockIt ? BaseFile->Lock(Offset, LockLength) : BaseFile->Unlock(Offset, LockLength);
}

bool TEngineFile::LockBytes(int64_t Offset, int64_t Count) {
  return BaseFile != nullptr && IsOpen && BaseFile->LockBytes(Offset, Count);
}

bool TEngineFile::UnlockBytes(int64_t Offset, int64_t Count) {
  return BaseFile != nullptr && IsOpen && BaseFile->UnlockBytes(Offset, Count);
}

// Asks by name, so it also works before the file has been opened.
bool TEngineFile::Exists() { return FRegistry.FileExists(FileName, InMemory); }

// Pair it with UnlockFile and keep the file open in between: once BaseFile is cleared, UnlockFile
// does nothing and the section would stay entered.
void TEngineFile::LockFile() {
  if (BaseFile != nullptr) BaseFile->LockFileSection();
}

void TEngineFile::UnlockFile() {
  if (BaseFile != nullptr) BaseFile->UnlockFileSection();
}

}  // namespace kormel
