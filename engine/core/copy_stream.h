// Copy streams: whole files moved between file objects 65,536 bytes at a
// time, either as the plain bytes or as a compressed copy stream:
//
//   offset 0   16 bytes  marker: MD5 of the 11 characters "KORMEL_COMP"
//   offset 16   1 byte   the compression level (1..9)
//   offset 17  chunks    each a little-endian int32 length L > 0 and L bytes
//                        of compressor output for one piece of <= 65,536
//                        source bytes, in order
//
// The stream carries no total size and no end mark: a reader either reads to
// the end of its file or is told the uncompressed size. A stream whose first
// 16 bytes are not the marker is plain.
//
// The copy operations themselves are members of TFileRegistry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kormel {

constexpr uint8_t kCopyStreamMarker[16] = {0xe1, 0x12, 0x12, 0xee, 0xf0, 0x0b, 0x11, 0x55,
                                           0xae, 0xa1, 0xb6, 0xad, 0x51, 0x89, 0xb9, 0x46};
constexpr int32_t kCopyPieceSize = 65536;
// A chunk is read into a buffer of this size; a longer chunk is damage.
constexpr int32_t kCopyChunkBufferSize = 131072;

// Progress of a copy: FileName is the source's name, PercentDone 0 at the
// start, then whenever it grew by at least the copy's ProgressPercent, then
// 100. The answer is ignored.
using pCopyFileCallback = bool (*)(intptr_t ClientData, const std::string& FileName,
                                   uint16_t PercentDone);

// The compression that compressed copy streams go through. The engine object
// supplies one that calls its compression hooks; Compress raises 15001 and
// Decompress 15002 on failure.
class TCopyCompression {
 public:
  virtual ~TCopyCompression() = default;
  virtual void Compress(const uint8_t* InBuffer, int32_t InBytes, uint8_t Level,
                        std::vector<uint8_t>& OutBuffer) = 0;
  virtual void Decompress(const uint8_t* InBuffer, int32_t InBytes,
                          std::vector<uint8_t>& OutBuffer) = 0;
};

// The built-in compression: the zlib wrapper at the given level; 15001 and
// 15002 on failure.
TCopyCompression& BuiltInCopyCompression();

}  // namespace kormel
