/*
 * Moves whole file contents between two file objects, plain or packed, and reads either form back.
 * The public copies are thin shells: those that copy out end in WriteStream, those that copy in or
 * skip end in ReadStream, and both hold the sections of the files involved throughout. Copies
 * given a file name open and close that file themselves and answer a negative code if it cannot be
 * opened; trouble during the copy is raised. Copies given two handles let several streams lie one
 * behind another in one file, to be read back in order with their sizes.
 */
#include "engine/core/copy_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/file_registry.h"
#include "engine/lib/compression.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {


// Holds a file object's section for a scope.
class TSectionHold {
 public:
  // Null is accepted and locks nothing, which lets SkipFromHandle pass through ReadStream without
  // a target.
  explicit TSectionHold(TBaseFile* file) : file_(file) {
    if (file_ != nullptr) file_->LockFileSection();
  }
  ~TSectionHold() {
    if (file_ != nullptr) file_->UnlockFileSection();
  }
  // A copied hold would unlock the same section a second time.
  TSectionHold(const TSectionHold&) = delete;
  TSectionHold& operator=(const TSectionHold&) = delete;

 private:
  TBaseFile* file_;
};

// The file's name travels in the TableName field of the error context, so handlers find it there
// even when no table is involved.
[[noreturn]] void RaiseFileError(uint16_t code, const TBaseFile* file) {
  TErrorContext context;
  context.TableName = file->FileName();
  RaiseEngineError(code, context);
}

// The early return matters: a zero-byte Write is how CutAtPosition truncates, so an empty piece
// must not reach Write.
void WriteAll(TBaseFile* file, int32_t handle, const void* data, int32_t count) {
  if (count <= 0) return;
  if (file->Write(handle, data, count) != count) RaiseFileError(KORMEL_WRITEERR, file);
}

// For bytes that must be there: coming short is an error here, while ReadSome leaves that
// judgement to its caller.
void ReadAll(TBaseFile* file, int32_t handle, void* data, int32_t count) {
  if (count <= 0) return;
  if (file->Read(handle, data, count) != count) RaiseFileError(KORMEL_READERR, file);
}

// A file read that may come short only at the end of the file.
int32_t ReadSome(TBaseFile* file, int32_t handle, void* data, int32_t count) {
  const int32_t n = file->Read(handle, data, count);
  if (n < 0) RaiseFileError(KORMEL_READERR, file);
  return n;
}

// Cuts the target where the copy ended, so that no tail of an older, longer
// content survives behind the copied bytes.
void CutAtPosition(TBaseFile* file, int32_t handle) {
  // A write of no bytes cuts the file at the handle's position and answers 0 on success.
  if (file->Write(handle, nullptr, 0) != 0) RaiseFileError(KORMEL_WRITEERR, file);
}

// Reports progress in steps of at least ProgressPercent.
class TProgress {
 public:
  TProgress(intptr_t clientData, pCopyFileCallback callback, uint8_t step, std::string name)
      : client_data_(clientData), callback_(callback), step_(step), name_(std::move(name)) {}

  void Start() { Report(0); }
  void Finish() { Report(100); }
  // Reports once the percentage has grown by a full step since the last report. With 1,000,000
  // bytes in 65,536-byte pieces and a step of 25, the reports are 26, 52 and 78; the next would
  // need 103, so only Finish follows. A step of 0 reports after each piece. An empty source
  // returns early, which also avoids dividing by zero.
  void Advance(int64_t total, int64_t size) {
    if (callback_ == nullptr || size <= 0) return;
    const int64_t pct = std::min<int64_t>(total * 100 / size, 100);
    if (pct >= last_ + step_) {
      last_ = pct;
      Report(static_cast<uint16_t>(pct));
    }
  }

 private:
  void Report(uint16_t pct) {
    if (callback_ != nullptr) callback_(client_data_, name_, pct);
  }

  intptr_t client_data_;
  pCopyFileCallback callback_;
  int64_t step_;
  std::string name_;
  int64_t last_ = 0;
};

// The engine's built-in compression: the zlib wrapper, its failures turned
// into the engine's compression errors.
class TBuiltInCopyCompression : public TCopyCompression {
 public:
  // Any standard exception, running out of memory included, comes out as KORMEL_COMPRESS, so
  // callers handle engine errors only.
  void Compress(const uint8_t* InBuffer, int32_t InBytes, uint8_t Level,
                std::vector<uint8_t>& OutBuffer) override {
    try {
      CompressBuffer(InBuffer, static_cast<uint32_t>(InBytes), Level, OutBuffer);
    } catch (const std::exception&) {
      RaiseEngineError(KORMEL_COMPRESS);
    }
  }
  void Decompress(const uint8_t* InBuffer, int32_t InBytes,
                  std::vector<uint8_t>& OutBuffer) override {
    try {
      // A chunk never holds more than one piece.
      DecompressBuffer(InBuffer, static_cast<uint32_t>(InBytes), OutBuffer, kCopyPieceSize);
    } catch (const std::exception&) {
      RaiseEngineError(KORMEL_UNCOMPRESS);
    }
  }
};

}  // namespace

// Built on the first call and shared from then on; the object has no fields, so sharing it carries
// nothing from one copy to the next.
TCopyCompression& BuiltInCopyCompression() {
  static TBuiltInCopyCompression compression;
  return compression;
}

// Reads the source from its beginning wherever its handle stands, but writes at the target's
// present position and does not cut the target, so a stream can be appended behind earlier ones.
// The source is locked first and ReadStream locks its target first, so copying A out to B and back
// from B takes A before B both times.
void TFileRegistry::WriteStream(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile,
                                int32_t ToHandle, uint8_t Compression, intptr_t ClientData,
                                pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  TSectionHold hold_from(FromFile);
  TSectionHold hold_to(ToFile);
  std::vector<uint8_t> buffer(kCopyPieceSize);
  std::vector<uint8_t> packed;
  TProgress progress(ClientData, CopyFileCallback, ProgressPercent, FromFile->FileName());
  progress.Start();
  // Level 0 writes no header at all. Any other level writes 17 bytes even for an empty source.
  if (Compression != 0) {
    WriteAll(ToFile, ToHandle, kCopyStreamMarker, sizeof kCopyStreamMarker);
    WriteAll(ToFile, ToHandle, &Compression, 1);
  }
  const int64_t size = FromFile->Seek(FromHandle, 0, kFromEnd);
  FromFile->Seek(FromHandle, 0, kFromBeginning);
  int64_t total = 0;
  int32_t n = 0;
  // A piece shorter than 65,536 bytes ends the loop. A source of exactly 131,072 bytes therefore
  // takes three reads, the last returning 0 and writing nothing.
  do {
    n = ReadSome(FromFile, FromHandle, buffer.data(), kCopyPieceSize);
    if (n > 0) {
      if (Compression != 0) {
        packed.clear();
        this->Compression()->Compress(buffer.data(), n, Compression, packed);
        // ReadStream refuses a chunk length of 0 or above the buffer size, so such a chunk must
        // fail here instead of producing an unreadable stream.
        if (packed.empty() || packed.size() > static_cast<size_t>(kCopyChunkBufferSize))
          RaiseEngineError(KORMEL_COMPRESS);
        uint8_t length[4];
        PutLE32(length, static_cast<int32_t>(packed.size()));
        WriteAll(ToFile, ToHandle, length, 4);
        WriteAll(ToFile, ToHandle, packed.data(), static_cast<int32_t>(packed.size()));
      } else {
        WriteAll(ToFile, ToHandle, buffer.data(), n);
      }
      total += n;
      progress.Advance(total, size);
    }
  } while (n == kCopyPieceSize);
  // A source that ends before its noted size was not read whole.
  if (total < size) RaiseFileError(KORMEL_READERR, FromFile);
  progress.Finish();
}

// Finds out by itself whether the stream is packed. With KnownSize it starts at the source's
// present position, stops after TotalBytes uncompressed bytes and leaves the handle at whatever
// follows; otherwise it reads the whole file from its beginning. A null ToFile consumes the stream
// without writing.
void TFileRegistry::ReadStream(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile,
                               int32_t FromHandle, bool KnownSize, int64_t TotalBytes,
                               intptr_t ClientData, pCopyFileCallback CopyFileCallback,
                               uint8_t ProgressPercent) {
  TSectionHold hold_to(ToFile);
  TSectionHold hold_from(FromFile);
  std::vector<uint8_t> buffer(kCopyChunkBufferSize);
  std::vector<uint8_t> unpacked;
  TProgress progress(ClientData, ToFile != nullptr ? CopyFileCallback : nullptr, ProgressPercent,
                     ToFile != nullptr ? ToFile->FileName() : std::string());
  progress.Start();

  const int64_t start = KnownSize ? FromFile->Seek(FromHandle, 0, kFromCurrent) : 0;
  int64_t size = KnownSize ? TotalBytes : FromFile->Seek(FromHandle, 0, kFromEnd);
  FromFile->Seek(FromHandle, start, kFromBeginning);
  bool compressed = false;
  if (ReadSome(FromFile, FromHandle, buffer.data(), 16) == 16 &&
      std::memcmp(buffer.data(), kCopyStreamMarker, 16) == 0) {
    compressed = true;
    // The level is read only to step over it; unpacking does not need it.
    ReadAll(FromFile, FromHandle, buffer.data(), 1);
    // Leaves only chunk bytes, so that consumed can reach size: a file of 1,021 bytes holding one
    // 1,000-byte chunk gives 1,004 for both.
    if (!KnownSize) size -= 17;
  } else {
    // The 16 bytes just examined are content in a plain stream, and for a short entry may already
    // belong to the next one.
    FromFile->Seek(FromHandle, start, kFromBeginning);
  }
  if (ToFile != nullptr) ToFile->Seek(ToHandle, 0, kFromBeginning);

  int64_t total = 0;     // uncompressed bytes produced
  int64_t consumed = 0;  // source bytes used, for whole-file progress
  if (compressed) {
    while (!KnownSize || total < TotalBytes) {
      uint8_t length[4];
      const int32_t got = ReadSome(FromFile, FromHandle, length, 4);
      if (got == 0) {
        // The end of the source ends a whole-file stream; a stream of known
        // size that ends early was cut short.
        if (KnownSize) RaiseFileError(KORMEL_READERR, FromFile);
        break;
      }
      if (got != 4) RaiseFileError(KORMEL_READERR, FromFile);
      const int32_t chunk = GetLE32(length);
      // Must precede the read, since chunk decides how many bytes go into buffer.
      if (chunk <= 0 || chunk > kCopyChunkBufferSize) RaiseEngineError(KORMEL_UNCOMPRESS);
      ReadAll(FromFile, FromHandle, buffer.data(), chunk);
      unpacked.clear();
      this->Compression()->Decompress(buffer.data(), chunk, unpacked);
      total += static_cast<int64_t>(unpacked.size());
      // Checked before writing, so bytes beyond the stated size do not reach the target.
      if (KnownSize && total > TotalBytes) RaiseEngineError(KORMEL_UNCOMPRESS);
      if (ToFile != nullptr)
        WriteAll(ToFile, ToHandle, unpacked.data(), static_cast<int32_t>(unpacked.size()));
      consumed += chunk + 4;
      progress.Advance(KnownSize ? total : consumed, size);
    }
  } else if (KnownSize) {
    while (total < TotalBytes) {
      // Never asks for more than the entry has left: 70,000 bytes are read as 65,536 and 4,464.
      const auto want = static_cast<int32_t>(std::min<int64_t>(TotalBytes - total, kCopyPieceSize));
      ReadAll(FromFile, FromHandle, buffer.data(), want);
      if (ToFile != nullptr) WriteAll(ToFile, ToHandle, buffer.data(), want);
      total += want;
      progress.Advance(total, size);
    }
  } else {
    int32_t n = 0;
    do {
      n = ReadSome(FromFile, FromHandle, buffer.data(), kCopyPieceSize);
      if (ToFile != nullptr) WriteAll(ToFile, ToHandle, buffer.data(), n);
      total += n;
      progress.Advance(total, size);
    } while (n == kCopyPieceSize);
    if (total < size) RaiseFileError(KORMEL_READERR, FromFile);
  }
  // Reached only when the whole stream was read; a raise above leaves the target uncut.
  if (ToFile != nullptr) CutAtPosition(ToFile, ToHandle);
  progress.Finish();
}

// Answers 0, or the negative code of a failed CreateFile; later failures are raised after the
// guard has removed the new file.
int32_t TFileRegistry::CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory,
                                  const std::string& ToName, uint8_t Compression,
                                  intptr_t ClientData, pCopyFileCallback CopyFileCallback,
                                  uint8_t ProgressPercent) {
  TBaseFile* to = nullptr;
  const int32_t handle = CreateFile(ToName, ToIsMemory, to, {});
  if (handle < 0) return handle;
  // A cut-short copy would pass for a whole one: the file made here goes.
  TScopeGuard remove([&] {
    CloseFile(to, ToIsMemory, handle);
    DeleteFile(ToName, ToIsMemory);
  });
  WriteStream(FromFile, FromHandle, to, handle, Compression, ClientData, CopyFileCallback,
              ProgressPercent);
  // Dismissed before the close, or the guard would close the handle again and delete the finished
  // copy.
  remove.Dismiss();
  CloseFile(to, ToIsMemory, handle);
  return 0;
}

int32_t TFileRegistry::CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory,
                                    const std::string& FromName, intptr_t ClientData,
                                    pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  TBaseFile* from = nullptr;
  bool marked = false;
  bool read_only = true;  // the copy only reads its source
  const int32_t handle =
      OpenFile(FromName, FromIsMemory, from, marked, read_only, {.Exclusive = true});
  if (handle < 0) return handle;
  // Closes the source on the normal return and on a raise alike.
  TScopeGuard close([&] { CloseFile(from, FromIsMemory, handle); });
  ReadStream(ToFile, ToHandle, from, handle, false, 0, ClientData, CopyFileCallback,
             ProgressPercent);
  return 0;
}

int32_t TFileRegistry::CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile,
                                    int32_t ToHandle, uint8_t Compression, intptr_t ClientData,
                                    pCopyFileCallback CopyFileCallback, uint8_t ProgressPercent) {
  WriteStream(FromFile, FromHandle, ToFile, ToHandle, Compression, ClientData, CopyFileCallback,
              ProgressPercent);
  return 0;
}

// TotalBytes is the uncompressed size. The target is overwritten from its beginning and cut to
// that size.
int32_t TFileRegistry::CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile,
                                      int32_t FromHandle, int64_t TotalBytes, intptr_t ClientData,
                                      pCopyFileCallback CopyFileCallback,
                                      uint8_t ProgressPercent) {
  ReadStream(ToFile, ToHandle, FromFile, FromHandle, true, TotalBytes, ClientData,
             CopyFileCallback, ProgressPercent);
  return 0;
}

// A packed stream does not record where it ends, so skipping still unpacks its chunks to count up
// to TotalBytes.
int32_t TFileRegistry::SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle,
                                      int64_t TotalBytes) {
  ReadStream(nullptr, 0, FromFile, FromHandle, true, TotalBytes, 0, nullptr, 0);
  return 0;
}

}  // namespace kormel
