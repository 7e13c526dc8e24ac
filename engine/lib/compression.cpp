#include "engine/lib/compression.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "classlib/exceptions.h"

namespace kormel {

namespace {

constexpr uint32_t kCompressGrowth = 256;
constexpr uint32_t kInflateFirstSize = 65536;
// Deflate cannot encode more than 258 bytes in two bits: 1,032 output bytes
// per input byte is beyond any valid stream.
constexpr uint64_t kInflateMaxRatio = 1032;

[[noreturn]] void Fail(const char* prefix, int result) {
  throw classlib::Exception(std::string(prefix) + zError(result));
}

constexpr char kCompressPrefix[] = "Compression error: ";
constexpr char kDecompressPrefix[] = "Decompression error: ";

}  // namespace

uint32_t CompressFirstGuess(uint32_t inBytes) {
  uint64_t size = (uint64_t{inBytes} + inBytes / 10 + 267) & ~uint64_t{0xFF};
  return static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFF00u));
}

void CompressBuffer(const void* inBuffer, uint32_t inBytes, int level,
                    std::vector<uint8_t>& outBuffer) {
  outBuffer.clear();
  std::vector<uint8_t> out(CompressFirstGuess(inBytes));

  z_stream zs{};
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  zs.avail_in = inBytes;
  int result = deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) Fail(kCompressPrefix, result);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());

  for (;;) {
    result = deflate(&zs, Z_FINISH);
    if (result == Z_STREAM_END || result < 0) break;
    // Not finished: room ran out. Grow and continue after what was produced.
    size_t produced = zs.total_out;
    if (out.size() > 0xFFFFFFFFu - kCompressGrowth) {
      result = Z_BUF_ERROR;
      break;
    }
    out.resize(out.size() + kCompressGrowth);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
  }
  int end_result = deflateEnd(&zs);
  if (result < 0) Fail(kCompressPrefix, result);
  if (end_result < 0) Fail(kCompressPrefix, end_result);

  out.resize(zs.total_out);
  out.shrink_to_fit();
  outBuffer.swap(out);
}

void DecompressBuffer(const void* inBuffer, uint32_t inBytes, std::vector<uint8_t>& outBuffer,
                      uint32_t maxOutBytes) {
  outBuffer.clear();
  uint64_t bound = std::min<uint64_t>(uint64_t{inBytes} * kInflateMaxRatio + kInflateFirstSize,
                                      0xFFFFFFFFu);
  if (maxOutBytes != 0) bound = std::min<uint64_t>(bound, maxOutBytes);

  std::vector<uint8_t> out(static_cast<size_t>(std::min<uint64_t>(kInflateFirstSize, bound)));

  z_stream zs{};
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
  zs.avail_in = inBytes;
  int result = inflateInit(&zs);
  if (result != Z_OK) Fail(kDecompressPrefix, result);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());

  for (;;) {
    result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_NEED_DICT) result = Z_DATA_ERROR;  // we never set a dictionary
    if (result == Z_STREAM_END || result < 0) break;
    if (zs.avail_out != 0) continue;  // more input to take; no progress gives Z_BUF_ERROR
    size_t produced = zs.total_out;
    if (produced >= bound) {
      // Full at the bound: the stream may still end here without more output.
      uint8_t probe;
      zs.next_out = &probe;
      zs.avail_out = 1;
      result = inflate(&zs, Z_NO_FLUSH);
      if (result != Z_STREAM_END && result >= 0) result = Z_DATA_ERROR;
      if (zs.total_out > produced) result = Z_DATA_ERROR;
      break;
    }
    // Grow geometrically: 64 KB steps would copy the output over and over.
    uint64_t next = std::min<uint64_t>(std::max<uint64_t>(out.size() * 2, out.size() + kInflateFirstSize),
                                       bound);
    out.resize(static_cast<size_t>(next));
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
  }
  int end_result = inflateEnd(&zs);
  if (result < 0) Fail(kDecompressPrefix, result);
  if (end_result < 0) Fail(kDecompressPrefix, end_result);

  out.resize(zs.total_out);
  out.shrink_to_fit();
  outBuffer.swap(out);
}

}  // namespace kormel
