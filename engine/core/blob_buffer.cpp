/*
 * Moves a BLOB value between its block chain and memory. A read fills Buffer from the chain and
 * then decompresses it in place; a write compresses Buffer, passes it to the chain walk and puts
 * the plain bytes back. Both conversions skip level 0 and empty buffers.
 */
#include "engine/core/blob_buffer.h"

#include "engine/core/engine_hooks.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

void TBlobBuffer::SetSize(uint32_t Value) {
  if (Value == Buffer.size()) return;
  Buffer.resize(Value, 0);
  IsDirty = true;
}

void TBlobBuffer::CompressContents(TEngineHooks& Engine) {
  if (FieldDefinition.Compression == 0 || Buffer.empty()) return;
  std::vector<uint8_t> out;
  // Output goes to a separate vector, so Buffer keeps its plain bytes if compression throws.
  Engine.Compress(Buffer.data(), Size(), FieldDefinition.Compression, out);
  Buffer = std::move(out);
}

void TBlobBuffer::DecompressContents(TEngineHooks& Engine) {
  if (FieldDefinition.Compression == 0 || Buffer.empty()) return;
  std::vector<uint8_t> out;
  Engine.Decompress(Buffer.data(), Size(), out);
  Buffer = std::move(out);
}

TBlobReadResult ReadBlobBuffer(TBlobBlockStore& Store, TBlobBuffer& Blob, TEngineHooks& Engine) {
  TBlobReadResult result = ReadBlobChain(Store, Blob.BlockNumber, Blob.Signature, Blob.Buffer);
  if (result != TBlobReadResult::brRead) {
    Blob.Buffer.clear();
    return result;
  }
  Blob.IsDirty = false;
  Blob.DecompressContents(Engine);
  return result;
}

void WriteBlobBuffer(TBlobBlockStore& Store, TBlobBuffer& Blob, TEngineHooks& Engine) {
  std::vector<uint8_t> plain = Blob.Buffer;
  Blob.CompressContents(Engine);
  // The stored form is kept only in the file.
  TScopeGuard restore([&] { Blob.Buffer = std::move(plain); });
  WriteBlobChain(Store, Blob.BlockNumber, Blob.Signature, Blob.Buffer.data(), Blob.Size());
  // Reached only once the chain write has returned; if it throws, IsDirty keeps its value.
  Blob.IsDirty = false;
}

}  // namespace kormel
