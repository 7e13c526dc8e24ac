// MD5 digests (RFC 1321). A digest's 16 bytes are the standard digest in its
// standard order, so a digest stored in a file is the standard one byte for
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/lib/little_endian.h"

namespace kormel {

struct TMD5Digest {
  // The four final state words; each one's little-endian bytes are four of
  // the digest's bytes (A: bytes 0-3 ... D: bytes 12-15).
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t D = 0;

  // The 16 digest bytes, byte 0 first.
  void ToBytes(uint8_t out[16]) const {
    PutLE32(out, static_cast<uint32_t>(A));
    PutLE32(out + 4, static_cast<uint32_t>(B));
    PutLE32(out + 8, static_cast<uint32_t>(C));
    PutLE32(out + 12, static_cast<uint32_t>(D));
  }
  static TMD5Digest FromBytes(const uint8_t in[16]) {
    TMD5Digest d;
    d.A = GetLE32(in);
    d.B = GetLE32(in + 4);
    d.C = GetLE32(in + 8);
    d.D = GetLE32(in + 12);
    return d;
  }
};

// The digest of a text's bytes (no length byte, no terminator).
TMD5Digest MD5DigestOfString(const std::string& text);
TMD5Digest MD5DigestOfBuffer(const void* buffer, size_t count);
// The digests of count messages of one length, worked side by side in
// sets of kMD5Lanes, two sets at a time: digests[i] equals
// MD5DigestOfBuffer(messages[i], length). The steps of one message wait on
// each other; those of two sets do not, so kMD5Batch messages take far
// less than twice the time of kMD5Lanes.
constexpr size_t kMD5Lanes = 8;
constexpr size_t kMD5Batch = 2 * kMD5Lanes;
void MD5DigestsOfBuffers(const uint8_t* const messages[], size_t count, size_t length,
                         TMD5Digest digests[]);
// 32 upper-case hexadecimal digits, byte 0 first.
std::string MD5DigestToHex(const TMD5Digest& digest);
inline bool SameMD5Digest(const TMD5Digest& digest1, const TMD5Digest& digest2) {
  return digest1.A == digest2.A && digest1.B == digest2.B && digest1.C == digest2.C &&
         digest1.D == digest2.D;
}

// The streaming steps behind the digests.
struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // message length in bits, low word first
  uint8_t Buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* buffer, size_t count);
// Writes the digest and zero-fills the context.
void MD5Final(TMD5Context& context, TMD5Digest& digest);

}  // namespace kormel
