#include "engine/lib/md5.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Eight messages' words side by side: one lane per message. The compiler
// maps the lanes onto the machine's vector registers. They are passed by
// reference only, so that no call depends on the instruction set's passing
// of vectors.
typedef uint32_t TMD5Lanes __attribute__((vector_size(32)));
// Two sets of lanes: every step of one set stands beside the same step of
// the other, so that a step of either need not wait for the one before it.
typedef uint32_t TMD5LaneSets __attribute__((vector_size(64)));

// a := (a rotated left by n) + b.
__attribute__((always_inline)) inline void RotateAdd(uint32_t& a, int n, const uint32_t& b) {
  a = ((a << n) | (a >> (32 - n))) + b;
}
__attribute__((always_inline)) inline void RotateAdd(TMD5Lanes& a, int n, const TMD5Lanes& b) {
  a = ((a << n) | (a >> (32 - n))) + b;
}
__attribute__((always_inline)) inline void RotateAdd(TMD5LaneSets& a, int n,
                                                     const TMD5LaneSets& b) {
  a = ((a << n) | (a >> (32 - n))) + b;
}

// The round functions in forms equal to RFC 1321's F, G, H and I, shaped so
// that the fewest operations wait on b, the word the step before produced:
// F = (b & c) | (~b & d) is d ^ (b & (c ^ d)); G's two terms share no bit,
// so their OR is their sum and the term without b is added first.
#define MD5_F(a, b, c, d, k, s, t)       \
  a += x[k] + (t) + (d ^ (b & (c ^ d))); \
  RotateAdd(a, s, b)
#define MD5_G(a, b, c, d, k, s, t) \
  a += x[k] + (t) + (c & ~d);      \
  a += b & d;                      \
  RotateAdd(a, s, b)
#define MD5_H(a, b, c, d, k, s, t) \
  a += x[k] + (t) + (b ^ c ^ d);   \
  RotateAdd(a, s, b)
#define MD5_I(a, b, c, d, k, s, t)  \
  a += x[k] + (t) + (c ^ (b | ~d)); \
  RotateAdd(a, s, b)

// One block's compression of the state a, b, c, d on the words x: the 64
// steps and the sums with the state before; for one message (uint32_t) or
// for several side by side (TMD5Lanes).
// Always inlined: each build of the side-by-side digests (one per vector
// width) gets its own copy.
template <class W>
__attribute__((always_inline)) inline void MD5Compress(W& a, W& b, W& c, W& d, const W* x) {
  const W a0 = a, b0 = b, c0 = c, d0 = d;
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
}

// Runs the compression over Count consecutive 64-byte blocks, read straight
// from Blocks.
void MD5Blocks(uint32_t state[4], const uint8_t* blocks, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = GetLE32U(blocks + 4 * i);
    MD5Compress(a, b, c, d, x);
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

// Words first..first + 7 of each lane's block, turned so that x[i] holds
// word first + i of every lane: the eight rows of eight words are read
// whole and transposed in three rounds of pairing (words, word pairs, word
// quadruples).
__attribute__((always_inline)) inline void LoadLaneWords(const uint8_t* const p[kMD5Lanes],
                                                         int first, TMD5Lanes x[8]) {
  static_assert(std::endian::native == std::endian::little,
                "a message's words are read in the machine's byte order");
  TMD5Lanes r[8];
  for (size_t l = 0; l < kMD5Lanes; ++l) std::memcpy(&r[l], p[l] + 4 * first, sizeof r[l]);
  TMD5Lanes t[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 2, 10, 3, 11);
    t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 4, 12, 5, 13, 6, 14, 7, 15);
  }
  // t[0]: words 0-3 of lanes 0 and 1 paired; t[1]: words 4-7 of the same.
  TMD5Lanes u[8];
  for (int k = 0; k < 2; ++k) {
    const int at = 4 * k;  // lanes 0-3, then 4-7
    u[at] = __builtin_shufflevector(t[at], t[at + 2], 0, 1, 8, 9, 2, 3, 10, 11);
    u[at + 1] = __builtin_shufflevector(t[at], t[at + 2], 4, 5, 12, 13, 6, 7, 14, 15);
    u[at + 2] = __builtin_shufflevector(t[at + 1], t[at + 3], 0, 1, 8, 9, 2, 3, 10, 11);
    u[at + 3] = __builtin_shufflevector(t[at + 1], t[at + 3], 4, 5, 12, 13, 6, 7, 14, 15);
  }
  // u[j] (j < 4): words 2j and 2j + 1 of lanes 0-3; u[4 + j]: of lanes 4-7.
  for (int j = 0; j < 4; ++j) {
    x[2 * j] = __builtin_shufflevector(u[j], u[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
    x[2 * j + 1] = __builtin_shufflevector(u[j], u[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
  }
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

namespace {

// A message of fewer than 56 bytes (a record's hashed bytes, mostly) is
// one block with its closing: the block's words are filled from it
// directly, without the closing copy and a second reading of it.
TMD5Digest DigestOfOneBlock(const uint8_t* message, size_t count) {
  static_assert(std::endian::native == std::endian::little,
                "a message's words are read in the machine's byte order");
  uint32_t x[16] = {};
  if (count > 0) std::memcpy(x, message, count);  // an empty message may come as nullptr
  reinterpret_cast<uint8_t*>(x)[count] = 0x80;
  x[14] = static_cast<uint32_t>(count << 3);
  uint32_t a = kInitialState[0], b = kInitialState[1], c = kInitialState[2],
           d = kInitialState[3];
  MD5Compress(a, b, c, d, x);
  // The block may hold secret bytes (password digests).
  std::memset(x, 0, sizeof x);
  const uint32_t state[4] = {a, b, c, d};
  return DigestOfState(state);
}

}  // namespace

TMD5Digest MD5DigestOfBuffer(const void* buffer, size_t count) {
  // In one piece the message is read where it lies: only its closing
  // bytes are copied.
  const uint8_t* input = static_cast<const uint8_t*>(buffer);
  if (count < 56) return DigestOfOneBlock(input, count);
  uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2], kInitialState[3]};
  const size_t whole = count / 64;
  MD5Blocks(state, input, whole);
  MD5Closing(state, input + whole * 64, count % 64, static_cast<uint64_t>(count) << 3);
  return DigestOfState(state);
}

namespace {

// The digests of count (1 to Sets x kMD5Lanes) messages of one length,
// worked in Sets sets of lanes side by side. Lanes beyond Count repeat the
// first message; their digests are dropped.
template <size_t Sets>
__attribute__((always_inline)) inline void DigestsOfLaneSets(const uint8_t* const messages[],
                                                             size_t count, size_t length,
                                                             TMD5Digest digests[]) {
  using TWords = std::conditional_t<Sets == 1, TMD5Lanes, TMD5LaneSets>;
  constexpr size_t kLanes = Sets * kMD5Lanes;
  const size_t whole = length / 64;
  const size_t rest = length % 64;
  const size_t blocks = whole + (rest < 56 ? 1 : 2);
  uint8_t closing[kLanes][128];
  const uint8_t* message[kLanes];
  const uint8_t* tail[kLanes];
  for (size_t l = 0; l < kLanes; ++l) {
    message[l] = messages[l < count ? l : 0];
    tail[l] = closing[l < count ? l : 0];
  }
  // Only the closing blocks' bytes of each message in use are written and
  // wiped again.
  const size_t closingBytes = 64 * (blocks - whole);
  for (size_t l = 0; l < count; ++l) {
    std::memset(closing[l], 0, closingBytes);
    if (rest > 0) std::memcpy(closing[l], message[l] + whole * 64, rest);
    closing[l][rest] = 0x80;
    PutLE64(closing[l] + 64 * (blocks - whole) - 8, static_cast<uint64_t>(length) << 3);
  }
  TWords a = TWords{} + kInitialState[0], b = TWords{} + kInitialState[1],
         c = TWords{} + kInitialState[2], d = TWords{} + kInitialState[3];
  TWords x[16];
  TMD5Lanes y[Sets][16];
  for (size_t block = 0; block < blocks; ++block) {
    for (size_t set = 0; set < Sets; ++set) {
      const uint8_t* p[kMD5Lanes];
      for (size_t l = 0; l < kMD5Lanes; ++l) {
        const size_t lane = set * kMD5Lanes + l;
        p[l] = block < whole ? message[lane] + block * 64 : tail[lane] + (block - whole) * 64;
      }
      LoadLaneWords(p, 0, y[set]);
      LoadLaneWords(p, 8, y[set] + 8);
    }
    for (int i = 0; i < 16; ++i) {
      if constexpr (Sets == 1)
        x[i] = y[0][i];
      else
        x[i] = __builtin_shufflevector(y[0][i], y[1][i], 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                       12, 13, 14, 15);
    }
    MD5Compress(a, b, c, d, x);
  }
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
  for (size_t l = 0; l < count; ++l) std::memset(closing[l], 0, closingBytes);
  for (size_t l = 0; l < count; ++l) {
    const uint32_t state[4] = {a[l], b[l], c[l], d[l]};
    digests[l] = DigestOfState(state);
  }
}

}  // namespace

// Built for the widest vectors the machine has: its choice is made once,
// when the program is loaded.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void MD5DigestsOfBuffers(
    const uint8_t* const messages[], size_t count, size_t length, TMD5Digest digests[]) {
  for (; count > kMD5Batch; count -= kMD5Batch, messages += kMD5Batch, digests += kMD5Batch)
    MD5DigestsOfBuffers(messages, kMD5Batch, length, digests);
  if (count > kMD5Lanes)
    DigestsOfLaneSets<2>(messages, count, length, digests);
  else if (count > 0)
    DigestsOfLaneSets<1>(messages, count, length, digests);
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
