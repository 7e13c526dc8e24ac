#include "engine/lib/md5.h"

#include <cstring>

#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions in forms equal to RFC 1321's F, G, H and I, shaped so
// that the fewest operations wait on b, the word the step before produced:
// F = (b & c) | (~b & d) is d ^ (b & (c ^ d)); G's two terms share no bit,
// so their OR is their sum and the term without b is added first.
#define MD5_F(a, b, c, d, k, s, t)       \
  a += x[k] + (t) + (d ^ (b & (c ^ d))); \
  a = Rotl(a, s) + b
#define MD5_G(a, b, c, d, k, s, t) \
  a += x[k] + (t) + (c & ~d);      \
  a += b & d;                      \
  a = Rotl(a, s) + b
#define MD5_H(a, b, c, d, k, s, t) \
  a += x[k] + (t) + (b ^ c ^ d);   \
  a = Rotl(a, s) + b
#define MD5_I(a, b, c, d, k, s, t)  \
  a += x[k] + (t) + (c ^ (b | ~d)); \
  a = Rotl(a, s) + b

// Runs the compression over Count consecutive 64-byte blocks, read straight
// from Blocks.
void MD5Blocks(uint32_t state[4], const uint8_t* blocks, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = GetLE32U(blocks + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_F(a, b, c, d, 0, 7, 0xd76aa478);
    MD5_F(d, a, b, c, 1, 12, 0xe8c7b756);
    MD5_F(c, d, a, b, 2, 17, 0x242070db);
    MD5_F(b, c, d, a, 3, 22, 0xc1bdceee);
    MD5_F(a, b, c, d, 4, 7, 0xf57c0faf);
    MD5_F(d, a, b, c, 5, 12, 0x4787c62a);
    MD5_F(c, d, a, b, 6, 17, 0xa8304613);
    MD5_F(b, c, d, a, 7, 22, 0xfd469501);
    MD5_F(a, b, c, d, 8, 7, 0x698098d8);
    MD5_F(d, a, b, c, 9, 12, 0x8b44f7af);
    MD5_F(c, d, a, b, 10, 17, 0xffff5bb1);
    MD5_F(b, c, d, a, 11, 22, 0x895cd7be);
    MD5_F(a, b, c, d, 12, 7, 0x6b901122);
    MD5_F(d, a, b, c, 13, 12, 0xfd987193);
    MD5_F(c, d, a, b, 14, 17, 0xa679438e);
    MD5_F(b, c, d, a, 15, 22, 0x49b40821);

    MD5_G(a, b, c, d, 1, 5, 0xf61e2562);
    MD5_G(d, a, b, c, 6, 9, 0xc040b340);
    MD5_G(c, d, a, b, 11, 14, 0x265e5a51);
    MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
    MD5_G(a, b, c, d, 5, 5, 0xd62f105d);
    MD5_G(d, a, b, c, 10, 9, 0x02441453);
    MD5_G(c, d, a, b, 15, 14, 0xd8a1e681);
    MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
    MD5_G(a, b, c, d, 9, 5, 0x21e1cde6);
    MD5_G(d, a, b, c, 14, 9, 0xc33707d6);
    MD5_G(c, d, a, b, 3, 14, 0xf4d50d87);
    MD5_G(b, c, d, a, 8, 20, 0x455a14ed);
    MD5_G(a, b, c, d, 13, 5, 0xa9e3e905);
    MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8);
    MD5_G(c, d, a, b, 7, 14, 0x676f02d9);
    MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

    MD5_H(a, b, c, d, 5, 4, 0xfffa3942);
    MD5_H(d, a, b, c, 8, 11, 0x8771f681);
    MD5_H(c, d, a, b, 11, 16, 0x6d9d6122);
    MD5_H(b, c, d, a, 14, 23, 0xfde5380c);
    MD5_H(a, b, c, d, 1, 4, 0xa4beea44);
    MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9);
    MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60);
    MD5_H(b, c, d, a, 10, 23, 0xbebfbc70);
    MD5_H(a, b, c, d, 13, 4, 0x289b7ec6);
    MD5_H(d, a, b, c, 0, 11, 0xeaa127fa);
    MD5_H(c, d, a, b, 3, 16, 0xd4ef3085);
    MD5_H(b, c, d, a, 6, 23, 0x04881d05);
    MD5_H(a, b, c, d, 9, 4, 0xd9d4d039);
    MD5_H(d, a, b, c, 12, 11, 0xe6db99e5);
    MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8);
    MD5_H(b, c, d, a, 2, 23, 0xc4ac5665);

    MD5_I(a, b, c, d, 0, 6, 0xf4292244);
    MD5_I(d, a, b, c, 7, 10, 0x432aff97);
    MD5_I(c, d, a, b, 14, 15, 0xab9423a7);
    MD5_I(b, c, d, a, 5, 21, 0xfc93a039);
    MD5_I(a, b, c, d, 12, 6, 0x655b59c3);
    MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92);
    MD5_I(c, d, a, b, 10, 15, 0xffeff47d);
    MD5_I(b, c, d, a, 1, 21, 0x85845dd1);
    MD5_I(a, b, c, d, 8, 6, 0x6fa87e4f);
    MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0);
    MD5_I(c, d, a, b, 6, 15, 0xa3014314);
    MD5_I(b, c, d, a, 13, 21, 0x4e0811a1);
    MD5_I(a, b, c, d, 4, 6, 0xf7537e82);
    MD5_I(d, a, b, c, 11, 10, 0xbd3af235);
    MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bb);
    MD5_I(b, c, d, a, 9, 21, 0xeb86d391);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
    // The working copy of the block may hold secret bytes (password digests).
    std::memset(x, 0, sizeof x);
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// The closing blocks of a message of Length bytes whose last Rest
// (< 64) bytes are Tail: the bytes, the 0x80 byte, zeros, and the length in
// bits as 8 little-endian bytes; one block, or two when fewer than 9 bytes
// of the first are left.
void MD5Closing(uint32_t state[4], const uint8_t* tail, size_t rest, uint64_t bits) {
  uint8_t closing[128] = {};
  if (rest > 0) std::memcpy(closing, tail, rest);
  closing[rest] = 0x80;
  const size_t blocks = rest < 56 ? 1 : 2;
  PutLE64(closing + 64 * blocks - 8, bits);
  MD5Blocks(state, closing, blocks);
  std::memset(closing, 0, sizeof closing);
}

TMD5Digest DigestOfState(const uint32_t state[4]) {
  TMD5Digest digest;
  digest.A = static_cast<int32_t>(state[0]);
  digest.B = static_cast<int32_t>(state[1]);
  digest.C = static_cast<int32_t>(state[2]);
  digest.D = static_cast<int32_t>(state[3]);
  return digest;
}

}  // namespace

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof context);
  std::memcpy(context.State, kInitialState, sizeof kInitialState);
}

void MD5Update(TMD5Context& context, const void* buffer, size_t count) {
  const uint8_t* input = static_cast<const uint8_t*>(buffer);
  size_t index = (context.Count[0] >> 3) & 0x3F;
  const uint64_t bits = (static_cast<uint64_t>(context.Count[1]) << 32 | context.Count[0]) +
                        (static_cast<uint64_t>(count) << 3);
  context.Count[0] = static_cast<uint32_t>(bits);
  context.Count[1] = static_cast<uint32_t>(bits >> 32);
  if (index > 0) {
    const size_t part = 64 - index;
    if (count < part) {
      if (count > 0) std::memcpy(context.Buffer + index, input, count);
      return;
    }
    std::memcpy(context.Buffer + index, input, part);
    MD5Blocks(context.State, context.Buffer, 1);
    input += part;
    count -= part;
  }
  MD5Blocks(context.State, input, count / 64);
  if (count % 64 > 0) std::memcpy(context.Buffer, input + count / 64 * 64, count % 64);
}

void MD5Final(TMD5Context& context, TMD5Digest& digest) {
  const uint64_t bits = static_cast<uint64_t>(context.Count[1]) << 32 | context.Count[0];
  MD5Closing(context.State, context.Buffer, (context.Count[0] >> 3) & 0x3F, bits);
  digest = DigestOfState(context.State);
  std::memset(&context, 0, sizeof context);
}

TMD5Digest MD5DigestOfBuffer(const void* buffer, size_t count) {
  // In one piece the message is read where it lies: only its closing
  // bytes are copied.
  const uint8_t* input = static_cast<const uint8_t*>(buffer);
  uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
  const size_t whole = count / 64;
  MD5Blocks(state, input, whole);
  MD5Closing(state, input + whole * 64, count % 64, static_cast<uint64_t>(count) << 3);
  return DigestOfState(state);
}

TMD5Digest MD5DigestOfString(const std::string& text) { return MD5DigestOfBuffer(text.data(), text.size()); }

std::string MD5DigestToHex(const TMD5Digest& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  digest.ToBytes(bytes);
  std::string text;
  text.reserve(32);
  for (uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace kormel
