#include "engine/lib/locale_string_list.h"

#include <gtest/gtest.h>

namespace kormel {
namespace {

TLocaleStringList MakeList(uint32_t locale, std::initializer_list<const char*> items) {
  TLocaleStringList list;
  list.SetLocaleID(locale);
  for (const char* item : items) list.Add(item);
  return list;
}

TEST(LocaleStringListTest, SortedWithoutCaseAndWithoutDuplicates) {
  for (uint32_t locale : {0u, 0x0407u}) {
    TLocaleStringList list = MakeList(locale, {"WORD", "apple", "Word", "Zebra", "word"});
    ASSERT_EQ(list.Count(), 3) << locale;
    EXPECT_EQ(list[0], "apple");
    EXPECT_EQ(list[1], "WORD");
    EXPECT_EQ(list[2], "Zebra");
    int index = -1;
    EXPECT_TRUE(list.Find("wOrD", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("banana", index));
    EXPECT_EQ(index, 1);
  }
}

TEST(LocaleStringListTest, LocaleDecidesOrder) {
  // Under German, an a with diaeresis sorts with a; in byte order after z.
  TLocaleStringList german = MakeList(0x0407, {"zoo", "\xE4rger", "birne"});
  EXPECT_EQ(german[0], "\xE4rger");
  TLocaleStringList bytes = MakeList(0, {"zoo", "\xE4rger", "birne"});
  EXPECT_EQ(bytes[2], "\xE4rger");
  // Accents are ignored: the accented word is a duplicate under a locale.
  german.Add("\xC4RGER");
  german.Add("arger");
  EXPECT_EQ(german.Count(), 3);
}

TEST(LocaleStringListTest, SortAfterLocaleChange) {
  TLocaleStringList list = MakeList(0, {"zoo", "\xE4rger", "birne"});
  list.SetLocaleID(0x0407);
  EXPECT_EQ(list[0], "birne");  // setting the locale does not re-sort
  list.Sort();
  EXPECT_EQ(list[0], "\xE4rger");
  EXPECT_EQ(list[2], "zoo");
}

TEST(LocaleStringListTest, FindUsingPartials) {
  struct Case {
    const char* text;
    bool found;
    const char* item;
  };
  // "stop*" sorts before "stopa" and "stopz", which a plain binary search
  // probes instead; the wildcard item must still be found.
  TLocaleStringList list = MakeList(0, {"and", "stop*", "stopa", "stopz", "the", "zz*"});
  for (const Case& c : {Case{"stopping", true, "stop*"}, Case{"STOP", true, "stop*"},
                        Case{"stopa", true, nullptr}, Case{"the", true, "the"},
                        Case{"sto", false, nullptr}, Case{"zzz", true, "zz*"},
                        Case{"then", false, nullptr}}) {
    int index = -1;
    EXPECT_EQ(list.FindUsingPartials(c.text, index), c.found) << c.text;
    if (c.item != nullptr) {
      EXPECT_EQ(list[index], c.item) << c.text;
    }
  }
  int index = -1;
  EXPECT_FALSE(list.Find("stopping", index));
}

TEST(LocaleStringListTest, FindPartialAnswersTheFirstMatchFromIndex) {
  TLocaleStringList list = MakeList(0, {"aba", "abc", "abd", "abe", "abf", "xyz"});
  int index = 0;
  EXPECT_TRUE(list.FindPartial("abz", index, 2));
  EXPECT_EQ(index, 0);
  index = 3;
  EXPECT_TRUE(list.FindPartial("ABZ", index, 2));
  EXPECT_EQ(index, 3);
  index = 5;
  EXPECT_FALSE(list.FindPartial("abz", index, 2));
  EXPECT_EQ(index, 5);
  index = 0;
  EXPECT_FALSE(list.FindPartial("ac", index, 2));
  EXPECT_EQ(index, 5);
}

}  // namespace
}  // namespace kormel
