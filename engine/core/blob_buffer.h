// One BLOB field value opened by a cursor: its contents in memory, plain and
// uncompressed while open, with the copy taken before an edit. The stored
// bytes are compressed at the field's Compression level just before they are
// written to the blocks and decompressed just after they were read.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/blob_chain.h"
#include "engine/core/data_format.h"
#include "engine/lib/safe_object.h"

namespace kormel {

class TDataCursor;
class TEngineHooks;

constexpr uint8_t kBlobOpenForReading = 1;
constexpr uint8_t kBlobOpenForWriting = 2;

class TBlobBuffer : public TSafeObject {
 public:
  explicit TBlobBuffer(TDataCursor* Owner) : DataCursor(Owner) {}

  TDataCursor* DataCursor;
  bool IsDirty = false;
  int32_t Signature = 0;
  TFieldDefinition FieldDefinition;
  int32_t BlockNumber = 0;   // first block, 0 for none
  int32_t RecordNumber = 0;  // the physical record
  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> OldBuffer;
  uint8_t OpenMode = 0;
  uint16_t UseCount = 0;
  bool EngineAllocated = false;

  uint32_t Size() const { return static_cast<uint32_t>(Buffer.size()); }
  // A different size marks the buffer dirty; new bytes are zero.
  void SetSize(uint32_t Value);
  uint32_t OldSize() const { return static_cast<uint32_t>(OldBuffer.size()); }

  void IncUseCount() { ++UseCount; }
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }
  // OldBuffer := a copy of the contents.
  void SaveBuffer() { OldBuffer = Buffer; }

  // With a Compression level above 0 and contents, the contents become their
  // compressed form (15001 on failure).
  void CompressContents(TEngineHooks& Engine);
  // With a Compression level and contents, the contents become their
  // decompressed form (15002 on failure).
  void DecompressContents(TEngineHooks& Engine);
};

// Reads the BLOB's chain (BlockNumber, Signature) into the buffer whole, then
// decompresses it; the buffer is clean afterwards. brChanged and brRestart
// leave the contents empty for the caller to act on.
TBlobReadResult ReadBlobBuffer(TBlobBlockStore& Store, TBlobBuffer& Blob, TEngineHooks& Engine);

// Writes the buffer's contents along its chain, compressed when the field
// asks for it; a new first block is kept in BlockNumber. The contents stay
// plain in memory and the buffer is clean afterwards.
void WriteBlobBuffer(TBlobBlockStore& Store, TBlobBuffer& Blob, TEngineHooks& Engine);

}  // namespace kormel
