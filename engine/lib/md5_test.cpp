/*
 * Checks the MD5 routines against known digests, against a separate loop form of the algorithm,
 * and against each other. The one-buffer, streaming and side-by-side paths cut and close a message
 * differently, so the lengths crowd around the points where a block fills or the closing needs a
 * second block. Random bytes come from generators with fixed seeds, so a failing case comes back
 * on the next run, and the traces name its length.
 */
#include "engine/lib/md5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kormel {
namespace {

// The hex text must be upper case, as MD5DigestToHex writes it.
struct TMd5Vector {
  std::string input;
  const char* hex;
};

TEST(MD5, StandardVectorsAndBlockBoundaries) {
  // With 55 bytes the 0x80 byte and the 8 length bytes just fill one block (55 + 1 + 8 = 64); 56
  // bytes need a second one. Lengths 63, 64 and 65 do the same for the end of the message's own
  // first block.
  const TMd5Vector vectors[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
      {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
      {std::string(63, 'a'), "B06521F39153D618550606BE297466D5"},
      {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
      {std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435"},
      {std::string(1000, 'a'), "CABE45DCC9AE5B66BA86600CCA6B8BA8"},
      {"KORMEL_SIG", "035CA254CFF2A96BF14647D53C1BDCFE"},
  };
  for (const TMd5Vector& v : vectors) {
    SCOPED_TRACE(v.input.size());
    EXPECT_EQ(MD5DigestToHex(MD5DigestOfString(v.input)), v.hex);
    EXPECT_EQ(MD5DigestToHex(MD5DigestOfBuffer(v.input.data(), v.input.size())), v.hex);
  }
}

TEST(MD5, StreamingInPiecesEqualsOneBuffer) {
  const std::string text(200, 'x');
  TMD5Context context;
  MD5Init(context);
  // The pieces are 1, 3, 7, 15, 31 and 63 bytes, then the last 80. The 63 bytes arrive at position
  // 57, so 7 complete the buffered block and 56 wait; of the 80, 8 complete that block, 64 are
  // read as a whole block and 8 wait for MD5Final.
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 2 + 1)
    MD5Update(context, text.data() + at, std::min(step, text.size() - at));
  TMD5Digest digest;
  MD5Final(context, digest);
  EXPECT_TRUE(SameMD5Digest(digest, MD5DigestOfString(text)));
}

// RFC 1321's algorithm in its loop form, the constants derived from the
// sine as the RFC defines them: a second, independent way to the digest.
std::string ReferenceDigestHex(const std::vector<uint8_t>& message) {
  static const int kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t k[64];
  // For i = 0 this gives 0xd76aa478, the constant of the first step in MD5Compress.
  for (int i = 0; i < 64; ++i)
    k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  std::vector<uint8_t> m = message;
  const uint64_t bits = static_cast<uint64_t>(message.size()) * 8;
  // The 0x80 byte goes in before the length is tested, so a 55-byte message gets no zeros and a
  // 56-byte one gets 63, which makes 128 bytes once the length follows.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t w[16];
    // The top byte is widened to unsigned before its shift: as a promoted int, a byte of 0x80 or
    // more would be moved into the sign bit.
    for (int i = 0; i < 16; ++i)
      w[i] = m[at + 4 * i] | (m[at + 4 * i + 1] << 8) | (m[at + 4 * i + 2] << 16) |
             (static_cast<uint32_t>(m[at + 4 * i + 3]) << 24);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // The formulas yield the word order that MD5Compress spells out: 1, 6, 11, 0 at the start
        // of this round, 5, 8, 11, 14 in the next and 0, 7, 14, 5 in the last.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The sum is taken before the four words move up, since a is overwritten first. The moves
      // run from a to b so that each word is copied before it is replaced.
      const uint32_t sum = a + f + k[i] + w[g];
      a = d;
      d = c;
      c = b;
      b = b + ((sum << kShifts[i]) | (sum >> (32 - kShifts[i])));
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Each word gives its low byte first, the order in which TMD5Digest::ToBytes lays out A to D.
  for (uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  return text;
}

TEST(MD5, RandomMessagesMatchTheLoopFormWholeAndInRandomPieces) {
  std::mt19937 rng(1321);
  for (int round = 0; round < 400; ++round) {
    // Every length through five blocks, then longer ones.
    const size_t length = round < 330 ? static_cast<size_t>(round) : rng() % 5000;
    std::vector<uint8_t> message(length);
    for (uint8_t& byte : message) byte = static_cast<uint8_t>(rng());
    SCOPED_TRACE(length);
    const std::string expected = ReferenceDigestHex(message);
    EXPECT_EQ(MD5DigestToHex(MD5DigestOfBuffer(message.data(), message.size())), expected);
    TMD5Context context;
    MD5Init(context);
    for (size_t at = 0; at < length;) {
      // A piece has 0 to 149 bytes, so empty updates occur as well as updates that span whole
      // blocks. An empty piece leaves the position alone and the next draw goes on from there.
      const size_t piece = std::min<size_t>(rng() % 150, length - at);
      MD5Update(context, message.data() + at, piece);
      at += piece;
    }
    TMD5Digest digest;
    MD5Final(context, digest);
    EXPECT_EQ(MD5DigestToHex(digest), expected);
  }
}

// A short message is digested in one block read straight from where it
// lies; the streaming steps go through the general block path. Both agree
// at every short length and at every alignment of the message.
TEST(MD5, ShortMessagesAtAnyAlignmentMatchTheStreamingSteps) {
  std::mt19937 rng(56);
  // The furthest read starts at offset 7 and takes 64 bytes, 71 in all, which stays inside the 72.
  std::vector<uint8_t> bytes(64 + 8);
  for (size_t length = 0; length <= 64; ++length) {
    for (size_t offset = 0; offset < 8; ++offset) {
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
      SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset);
      TMD5Context context;
      MD5Init(context);
      // Fed one byte at a time, every block is gathered in the context's Buffer and none is read
      // from the message itself, unlike the one-buffer call below.
      for (size_t at = 0; at < length; ++at) MD5Update(context, bytes.data() + offset + at, 1);
      TMD5Digest streamed;
      MD5Final(context, streamed);
      EXPECT_TRUE(SameMD5Digest(MD5DigestOfBuffer(bytes.data() + offset, length), streamed));
    }
  }
}

// Messages worked side by side: every count up to past two lane groups, at
// lengths around the block and closing boundaries, each lane its own bytes.
TEST(MD5, MessagesSideBySideMatchTheLoopFormEach) {
  std::mt19937 rng(1994);
  // 55 and 119 are the longest messages whose closing still fits one block after zero and one
  // whole blocks; 56 and 120 are the first that need two. At 0, 64 and 128 the closing holds no
  // message bytes at all.
  const size_t lengths[] = {0, 1, 55, 56, 63, 64, 95, 119, 120, 128, 300};
  for (const size_t length : lengths) {
    // Counts 1 to 8 run in one set of lanes and 9 to 16 in two; 17 is split into a batch of 16 and
    // a single message. Counts that do not fill their lanes also check that the repeated first
    // message leaves no trace in the results.
    for (size_t count = 1; count <= 2 * kMD5Lanes + 1; ++count) {
      SCOPED_TRACE(testing::Message() << "length " << length << " count " << count);
      std::vector<std::vector<uint8_t>> messages(count, std::vector<uint8_t>(length));
      std::vector<const uint8_t*> pointers;
      for (auto& message : messages) {
        for (uint8_t& byte : message) byte = static_cast<uint8_t>(rng());
        pointers.push_back(message.data());
      }
      // There is room for exactly count digests, so the spare lanes must not be stored.
      std::vector<TMD5Digest> digests(count);
      MD5DigestsOfBuffers(pointers.data(), count, length, digests.data());
      for (size_t n = 0; n < count; ++n)
        EXPECT_EQ(MD5DigestToHex(digests[n]), ReferenceDigestHex(messages[n])) << n;
    }
  }
}

TEST(MD5, DigestBytesAreTheStandardOrderAndCompareWordByWord) {
  const TMD5Digest d = MD5DigestOfString("abc");
  uint8_t bytes[16];
  d.ToBytes(bytes);
  EXPECT_EQ(bytes[0], 0x90);
  EXPECT_EQ(bytes[15], 0x72);
  EXPECT_EQ(static_cast<uint32_t>(d.A), 0x98500190u);  // bytes 0..3 little-endian
  EXPECT_TRUE(SameMD5Digest(TMD5Digest::FromBytes(bytes), d));
  TMD5Digest other = d;
  // D is the last word compared, so one changed bit there shows that the comparison does not stop
  // early.
  other.D ^= 1;
  EXPECT_FALSE(SameMD5Digest(d, other));
}

}  // namespace
}  // namespace kormel
