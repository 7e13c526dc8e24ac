#include "engine/lib/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace kormel {
namespace {

struct TMd5Vector {
  std::string input;
  const char* hex;
};

TEST(MD5, StandardVectorsAndBlockBoundaries) {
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
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 2 + 1)
    MD5Update(context, text.data() + at, std::min(step, text.size() - at));
  TMD5Digest digest;
  MD5Final(context, digest);
  EXPECT_TRUE(SameMD5Digest(digest, MD5DigestOfString(text)));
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
  other.D ^= 1;
  EXPECT_FALSE(SameMD5Digest(d, other));
}

}  // namespace
}  // namespace kormel
