// Whole-buffer compression in the zlib stream format (header, deflate data,
// Adler-32 trailer): the engine's built-in compressor for BLOB contents and
// the chunks of compressed copy streams.
//
// Both calls raise classlib::Exception on failure, with "Compression error: "
// or "Decompression error: " followed by zlib's text for the result ("data
// error", "buffer error", "stream error", ...). The output is left empty when
// an exception leaves.
#pragma once

#include <cstdint>
#include <vector>

namespace kormel {

// Deflates inBytes bytes at zlib level 0 to 9 (window bits 15, memory level 8,
// default strategy). Any other level fails with "stream error".
void CompressBuffer(const void* inBuffer, uint32_t inBytes, int level,
                    std::vector<uint8_t>& outBuffer);

// Inflates one complete zlib stream. maxOutBytes, when not 0, is the largest
// output the caller accepts (a BLOB knows its length): a stream that would
// inflate beyond it fails with "data error" before the memory is spent.
// Without it the bound is the most a deflate stream of inBytes bytes can
// produce, so damaged or hostile input cannot make the buffer grow without
// end either.
void DecompressBuffer(const void* inBuffer, uint32_t inBytes, std::vector<uint8_t>& outBuffer,
                      uint32_t maxOutBytes = 0);

// The first output size CompressBuffer tries: InBytes + 10% + 12, rounded up
// to a multiple of 256.
uint32_t CompressFirstGuess(uint32_t inBytes);

}  // namespace kormel
