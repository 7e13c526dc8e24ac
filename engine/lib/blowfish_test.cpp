/*
 * Checks the cipher against known cipher texts first, then against itself: in place against
 * separate buffers, runs of blocks against single blocks, and an empty key against a key of zeros.
 * The tests set up their states with BlowfishInit, encipher, and call BlowfishResetChain before
 * deciphering. The reset is needed because enciphering leaves the last cipher block in the chain,
 * while the first block must be deciphered against the IV.
 */
#include "engine/lib/blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kormel {
namespace {

// Takes two digits per byte, so "4EF9" gives 4E and F9. An odd digit at the end is dropped, and
// std::stoul throws on a pair that does not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published single-block vectors; with the zero IV the first CBC block of a
// fresh state is the plain encipherment.
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    // A 16-byte key, as the engine always uses: key bytes wrap around the
    // P-array (P[4] takes bytes 0 to 3 again).
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
};

TEST(Blowfish, PublishedVectorsEncipherAndDecipher) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    std::vector<uint8_t> key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    TBlowfishState st;
    BlowfishInit(st, key.data(), static_cast<uint32_t>(key.size()));
    uint8_t out[8];
    BlowfishEncryptCBC(st, plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), cipher);
    // The chain now holds the cipher block just made. Without the reset the deciphered block would
    // be XORed with that instead of the zero IV.
    BlowfishResetChain(st);
    uint8_t back[8];
    BlowfishDecryptCBC(st, out, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), plain);
  }
}

TEST(Blowfish, ChainingWithGivenIV) {
  std::vector<uint8_t> key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  std::vector<uint8_t> iv = Hex("FEDCBA9876543210");
  // The text has 28 characters, but only the first 24 are enciphered, because the cipher takes
  // whole blocks of 8.
  const char* text = "7654321 Now is the time for ";
  std::vector<uint8_t> expect = Hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D9");
  TBlowfishState st;
  BlowfishInit(st, key.data(), 16, iv.data());
  uint8_t buf[24];
  std::memcpy(buf, text, 24);
  for (int i = 0; i < 24; i += 8) BlowfishEncryptCBC(st, buf + i, buf + i);  // in place
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 24), expect);

  // Goes back to the IV given to BlowfishInit, not to zeros, so the first block comes out right.
  BlowfishResetChain(st);
  uint8_t plain[24];
  for (int i = 0; i < 24; i += 8) BlowfishDecryptCBC(st, buf + i, plain + i);
  EXPECT_EQ(std::memcmp(plain, text, 24), 0);
}

TEST(Blowfish, InPlaceMatchesSeparateBuffers) {
  std::vector<uint8_t> key = Hex("00112233445566778899AABBCCDDEEFF");
  TBlowfishState a, b;
  BlowfishInit(a, key.data(), 16);
  BlowfishInit(b, key.data(), 16);
  uint8_t data[32];
  // The largest value is 31 * 7 = 217, so the bytes are all different and no two blocks are alike.
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(i * 7);
  uint8_t separate[32], inplace[32];
  std::memcpy(inplace, data, 32);
  for (int i = 0; i < 32; i += 8) {
    BlowfishEncryptCBC(a, data + i, separate + i);
    BlowfishEncryptCBC(b, inplace + i, inplace + i);
  }
  EXPECT_EQ(std::memcmp(separate, inplace, 32), 0);

  BlowfishResetChain(a);
  BlowfishResetChain(b);
  uint8_t out[32];
  for (int i = 0; i < 32; i += 8) {
    BlowfishDecryptCBC(a, separate + i, out + i);
    // The plain bytes overwrite the cipher block that the next block is chained to, so this works
    // only if the cipher block is kept before out is written.
    BlowfishDecryptCBC(b, inplace + i, inplace + i);
  }
  EXPECT_EQ(std::memcmp(out, data, 32), 0);
  EXPECT_EQ(std::memcmp(inplace, data, 32), 0);
}

// The calls over many blocks against one call per block: random keys, IVs
// and block counts, buffers at every offset, in place and not, and a chain
// carried from one call into the next.
TEST(Blowfish, BlockRunsMatchOneCallPerBlock) {
  // The fixed seed gives the same rounds on each run, so the round number in a failure is enough
  // to repeat it.
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    uint8_t key[16], iv[8];
    for (uint8_t& k : key) k = static_cast<uint8_t>(rng());
    for (uint8_t& v : iv) v = static_cast<uint8_t>(rng());
    // first may be 0 or equal to count, so either call below can get no blocks at all. With count
    // 10 and first 3 the runs are 3 and 7 blocks.
    const uint32_t count = rng() % 40, first = rng() % (count + 1), offset = rng() % 8;
    const bool in_place = rng() % 2 == 0;
    std::vector<uint8_t> plain(count * 8);
    for (uint8_t& p : plain) p = static_cast<uint8_t>(rng());
    SCOPED_TRACE(::testing::Message() << "round " << round << " blocks " << count);

    TBlowfishState single, runs;
    BlowfishInit(single, key, 16, iv);
    BlowfishInit(runs, key, 16, iv);
    std::vector<uint8_t> expected(count * 8);
    for (uint32_t b = 0; b < count; ++b)
      BlowfishEncryptCBC(single, &plain[b * 8], &expected[b * 8]);
    // The 8 spare bytes leave room for the largest offset, 7.
    std::vector<uint8_t> space(count * 8 + 8);
    uint8_t* out = space.data() + offset;
    const uint8_t* in = plain.data();
    if (in_place) {
      std::copy(plain.begin(), plain.end(), out);
      in = out;
    }
    BlowfishEncryptBlocksCBC(runs, in, out, first);
    // Matches the expected bytes only if the first call left its last cipher block in the chain,
    // or left the chain alone when it had no blocks.
    BlowfishEncryptBlocksCBC(runs, in + first * 8, out + first * 8, count - first);
    ASSERT_EQ(std::vector<uint8_t>(out, out + count * 8), expected);
    ASSERT_EQ(std::memcmp(runs.Chain, single.Chain, 8), 0);

    BlowfishResetChain(single);
    BlowfishResetChain(runs);
    std::vector<uint8_t> back(count * 8);
    for (uint32_t b = 0; b < count; ++b) BlowfishDecryptCBC(single, &expected[b * 8], &back[b * 8]);
    ASSERT_EQ(back, plain);
    // In place, out already holds the cipher text, which was found equal to expected above.
    const uint8_t* cipher = in_place ? out : expected.data();
    std::vector<uint8_t> separate(count * 8);
    uint8_t* target = in_place ? out : separate.data();
    BlowfishDecryptBlocksCBC(runs, cipher, target, first);
    BlowfishDecryptBlocksCBC(runs, cipher + first * 8, target + first * 8, count - first);
    ASSERT_EQ(std::vector<uint8_t>(target, target + count * 8), plain);
    ASSERT_EQ(std::memcmp(runs.Chain, single.Chain, 8), 0);
  }
}

TEST(Blowfish, EmptyKeyActsAsAllZeroKey) {
  TBlowfishState empty, zero;
  uint8_t zeros[8] = {};
  BlowfishInit(empty, nullptr, 0);
  BlowfishInit(zero, zeros, 8);
  // An all-zero key XORs nothing into the P-array either, so both agree.
  uint8_t a[8], b[8];
  // Both states start from a zero IV, so only the key schedule could make the two blocks differ.
  BlowfishEncryptCBC(empty, zeros, a);
  BlowfishEncryptCBC(zero, zeros, b);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
}

}  // namespace
}  // namespace kormel
