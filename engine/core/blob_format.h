// The BLOB file of a table, byte for byte: a 512-byte header followed by
// fixed-size blocks (BlobBlockSize from the data header), block n (n >= 1) at
// 512 + (n - 1) * BlobBlockSize. Each block is an 18-byte block header and
// BlobBlockSize - 18 data bytes; each BLOB value is a chain of blocks whose
// first block carries the BLOB's signature and its stored length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/data_format.h"

namespace kormel {

constexpr size_t kBlobHeaderSize = 512;
constexpr size_t kBlockHeaderSize = 18;
// Block sizes that a table may be created with (multiples of 8).
constexpr int32_t kMinBlobBlockSize = 64;
constexpr int32_t kMaxBlobBlockSize = 65536;

struct TBlobHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreeBlock = 0;    // head of the free-block chain, 0 when empty
  int32_t NextEndingBlock = 0;  // blocks in the file + 1
  bool IsDirty = false;
};

struct TBlockHeader {
  int32_t PrevNumber = 0;   // 0 in a chain's first block
  int32_t NextNumber = 0;   // 0 at the chain's end
  uint16_t Length = 0;      // data bytes used in this block
  int32_t Signature = 0;    // first block only
  int32_t TotalLength = 0;  // first block only: stored size of the whole BLOB
};

void EncodeBlobHeader(const TBlobHeader& header, uint8_t* image /*512*/);
TBlobHeader DecodeBlobHeader(const uint8_t* image /*512*/);
void EncodeBlockHeader(const TBlockHeader& header, uint8_t* image /*18*/);
TBlockHeader DecodeBlockHeader(const uint8_t* image /*18*/);

// A block size this engine creates tables with: a multiple of 8 from 64 to
// 65,536. Anything else read from a header is damage.
constexpr bool IsValidBlobBlockSize(int32_t size) {
  return size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize && size % 8 == 0;
}

}  // namespace kormel
