/*
 * Converts a BLOB file's header and its blocks' headers between structs and their little-endian
 * disk bytes, each encoder and its decoder sharing one set of offsets so that the two stay in
 * step.
 */
#include "engine/core/blob_format.h"

#include <cstring>

#include "engine/lib/little_endian.h"

namespace kormel {

namespace {
constexpr size_t bUpdateStamp = 0;
// The stamp fills bytes 0 to 3; bytes 4 to 7 belong to no field.
constexpr size_t bVersionNum = 8;
constexpr size_t bFileSignature = 9;
// The 16-byte digest starts at 9, so this follows at 9 + 16 = 25.
constexpr size_t bNextFreeBlock = 25;
constexpr size_t bNextEndingBlock = 29;
constexpr size_t bIsDirty = 33;

constexpr size_t kPrevNumber = 0;
constexpr size_t kNextNumber = 4;
constexpr size_t kLength = 8;
constexpr size_t kSignature = 10;
constexpr size_t kTotalLength = 14;
}  // namespace

void EncodeBlobHeader(const TBlobHeader& h, uint8_t* image) {
  // Clears the gap after the stamp and bytes 34 to 511, which no field below writes.
  std::memset(image, 0, kBlobHeaderSize);
  PutLE32(image + bUpdateStamp, h.UpdateStamp);
  image[bVersionNum] = h.VersionNum;
  h.FileSignature.ToBytes(image + bFileSignature);
  PutLE32(image + bNextFreeBlock, h.NextFreeBlock);
  PutLE32(image + bNextEndingBlock, h.NextEndingBlock);
  image[bIsDirty] = h.IsDirty ? 1 : 0;
}

TBlobHeader DecodeBlobHeader(const uint8_t* image) {
  TBlobHeader h;
  h.UpdateStamp = GetLE32(image + bUpdateStamp);
  h.VersionNum = image[bVersionNum];
  h.FileSignature = TMD5Digest::FromBytes(image + bFileSignature);
  h.NextFreeBlock = GetLE32(image + bNextFreeBlock);
  h.NextEndingBlock = GetLE32(image + bNextEndingBlock);
  h.IsDirty = image[bIsDirty] != 0;
  return h;
}

// Needs no clearing: the fields fill all 18 bytes, and block data behind them stays untouched.
void EncodeBlockHeader(const TBlockHeader& h, uint8_t* image) {
  PutLE32(image + kPrevNumber, h.PrevNumber);
  PutLE32(image + kNextNumber, h.NextNumber);
  PutLE16(image + kLength, h.Length);
  PutLE32(image + kSignature, h.Signature);
  PutLE32(image + kTotalLength, h.TotalLength);
}

TBlockHeader DecodeBlockHeader(const uint8_t* image) {
  TBlockHeader h;
  h.PrevNumber = GetLE32(image + kPrevNumber);
  h.NextNumber = GetLE32(image + kNextNumber);
  // Returned as read, unchecked against the block size.
  h.Length = GetLE16(image + kLength);
  h.Signature = GetLE32(image + kSignature);
  h.TotalLength = GetLE32(image + kTotalLength);
  return h;
}

}  // namespace kormel
