/*
 * Tests the text splitting, list comparison, character class, flag and scrambling helpers through
 * their results alone. The split cases go through one helper that hands over a list already in
 * use, while the scramble case keeps a copy of its data to compare with after each call. The cases
 * share no state.
 */
#include "engine/lib/text_split.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/lib/char_classes.h"
#include "engine/lib/scramble.h"

namespace kormel {
namespace {

std::vector<std::string> Pieces(const std::string& text, const std::string& delimiter) {
  classlib::TStringList list;
  // The expected lists lack this entry, so SplitString must drop what the list held before.
  list.Add("stale");
  SplitString(text, delimiter, list);
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

TEST(TextSplit, Pieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Pieces("a,,b", ","), (V{"a", "", "b"}));
  // A trailing delimiter ends the last piece and adds no empty one, unlike the leading delimiter
  // in the next case.
  EXPECT_EQ(Pieces("a,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(Pieces(",a", ","), (V{"", "a"}));
  EXPECT_EQ(Pieces("", ","), V{});
  EXPECT_EQ(Pieces("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(Pieces("a,b", ""), V{"a,b"});

  std::string text = "key=value=x";
  EXPECT_EQ(SplitFirstPiece(text, "="), "key");
  EXPECT_EQ(text, "value=x");
  EXPECT_EQ(SplitFirstPiece(text, ";"), "value=x");
  EXPECT_EQ(text, "");
}

TEST(TextSplit, SameLists) {
  classlib::TStringList a, b;
  a.Add("Alpha");
  // In Latin-1, e9 and c9 are the small and capital form of one letter, so the match below needs
  // case folding beyond ASCII.
  a.Add("b\xe9ta");
  b.Add("ALPHA");
  b.Add("B\xc9TA");
  EXPECT_TRUE(SameLocaleStringLists(0, &a, &b));
  EXPECT_FALSE(SameLocaleStringLists(0, &a, nullptr));
  EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
  b.Add("x");
  EXPECT_FALSE(SameLocaleStringLists(0, &a, &b));
  b.Delete(2);
  b.SetString(1, "gamma");
  EXPECT_FALSE(SameLocaleStringLists(0, &a, &b));
}

TEST(CharClasses, SetsAndFlags) {
  TCharSet set{};
  IncludeChar(set, 0);
  IncludeChar(set, 'A');
  IncludeChar(set, 255);
  EXPECT_EQ(CharSetToString(set), "A\xff");
  // The literal is split because a hex escape would take the two letters A as further digits.
  EXPECT_EQ(StringToCharSet("A\xff"), StringToCharSet("\xff" "AA"));
  EXPECT_EQ(StringToCharSet("A")[8], 0x02);  // code 65: bit 1 of byte 8

  uint32_t flags = 0;
  // Flag numbers wrap at 32: 33 sets bit 1, which the next two calls read and clear as flag 1.
  SetFlag(flags, 33, true);
  EXPECT_TRUE(IsFlagSet(flags, 1));
  SetFlag(flags, 1, false);
  EXPECT_EQ(flags, 0u);

  EXPECT_TRUE(IsIdentifierStartChar(254));
  EXPECT_FALSE(IsIdentifierStartChar(255));
  EXPECT_FALSE(IsIdentifierStartChar('1'));
  EXPECT_TRUE(IsIdentifierChar('1'));
  EXPECT_TRUE(IsIdentifierExtraChar('@'));
  EXPECT_TRUE(IsWordDelimiterChar('`'));
  EXPECT_TRUE(IsWordDelimiterChar('\\'));
  EXPECT_FALSE(IsWordDelimiterChar('?'));
}

TEST(Scramble, CountsAndRoundTrip) {
  std::vector<uint8_t> data(65537);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> original = data;

  ScrambleBuffer(data.data(), 0, 1, 2);
  // A count of exactly 65536 changes nothing, just like 0, while 65537 below reaches the last
  // byte.
  ScrambleBuffer(data.data(), 65536, 1, 2);
  EXPECT_EQ(data, original);

  ScrambleBuffer(data.data(), 65537, 0x12, 0x34);
  EXPECT_EQ(data[0], original[0] ^ 0x12 ^ 0x34);
  // For each byte the first key goes up by one and the second down by one: 0x12 becomes 0x13, 0x34
  // becomes 0x33.
  EXPECT_EQ(data[1], original[1] ^ 0x13 ^ 0x33);
  EXPECT_EQ(data[65536], original[65536] ^ 0x12 ^ 0x34);  // the key wraps every 256 bytes
  ScrambleBuffer(data.data(), 65537, 0x12, 0x34);
  EXPECT_EQ(data, original);
}

}  // namespace
}  // namespace kormel
