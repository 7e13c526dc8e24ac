#include "engine/lib/locale_compare.h"
#include "engine/lib/same_names.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unicode/ucol.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/ansi_code_page.h"
#include "engine/lib/locale_ids.h"
#include "engine/lib/os_layer.h"

namespace kormel {
namespace {

constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kGermanPhoneBook = 0x10407;
constexpr uint32_t kFrench = 0x040C;
constexpr uint32_t kSwedish = 0x041D;

// Plain references: the byte loop through the case table for locale 0, and
// ICU on texts widened character by character under a collator set up the
// same way for German.
int ReferenceAnsiNoCase(const char* a, const char* b, int32_t length) {
  const size_t limit = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
  for (size_t i = 0; i < limit; ++i) {
    const unsigned char ca = AnsiUpperChar(static_cast<unsigned char>(a[i]));
    const unsigned char cb = AnsiUpperChar(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int ReferenceGerman(const char* a, const char* b, int32_t length, bool case_insensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("de_DE", &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, case_insensitive ? UCOL_OFF : UCOL_ON, &status);
  auto widen = [length](const char* text) {
    std::u16string wide;
    for (size_t i = 0; text[i] != 0 && (length <= 0 || i < static_cast<size_t>(length)); ++i)
      wide += static_cast<char16_t>(AnsiCharToUnicode(static_cast<unsigned char>(text[i])));
    return wide;
  };
  const std::u16string wa = widen(a), wb = widen(b);
  const int result = ucol_strcoll(collator, wa.data(), static_cast<int32_t>(wa.size()), wb.data(),
                                  static_cast<int32_t>(wb.size()));
  ucol_close(collator);
  return result;
}

struct TextCase {
  uint32_t locale;
  std::string s1, s2;  // may hold bytes after a NUL
  int32_t length;
  bool case_insensitive;
  int expected;
};

class CompareLocaleTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CompareLocaleTextTest, Orders) {
  const TextCase& c = GetParam();
  EXPECT_EQ(CompareLocaleText(c.locale, c.s1.data(), c.s2.data(), c.length, c.case_insensitive),
            c.expected)
      << c.s1 << " / " << c.s2;
  EXPECT_EQ(CompareLocaleText(c.locale, c.s2.data(), c.s1.data(), c.length, c.case_insensitive),
            -c.expected)
      << "reversed";
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CompareLocaleTextTest,
    ::testing::Values(
        // Locale 0: unsigned bytes, the terminating zero compared.
        TextCase{0, "abc", "abcd", 0, false, -1}, TextCase{0, "ABC", "abc", 0, false, -1},
        TextCase{0, "ABC", "abc", 0, true, 0}, TextCase{0, "abc", "abc", 0, false, 0},
        TextCase{0, "z", "\xE9", 0, false, -1}, TextCase{0, "\xE9t\xE9", "\xC9T\xC9", 0, true, 0},
        TextCase{0, "abcd", "abcx", 3, false, 0}, TextCase{0, "abcd", "abcx", 4, false, -1},
        TextCase{0, "ab", "abc", 5, false, -1}, TextCase{0, "_", "a", 0, true, 1},
        // Stale bytes after a NUL common to both texts are not compared.
        TextCase{0, std::string("ab\0X", 4), std::string("ab\0Y", 4), 4, false, 0},
        TextCase{0, std::string("ab\0x", 4), std::string("AB\0Y", 4), 4, true, 0},
        // Under a locale: accents ignored in both modes, case only without NORM_IGNORECASE.
        TextCase{kFrench, "resume", "r\xE9sum\xE9", 0, false, 0},
        TextCase{kFrench, "resume", "R\xC9SUM\xC9", 0, true, 0},
        TextCase{kFrench, "abc", "ABC", 0, true, 0}, TextCase{kGerman, "abc", "abcd", 0, false, -1},
        TextCase{kGerman, "abcd", "abcx", 3, false, 0}, TextCase{kGerman, "a", "B", 0, false, -1},
        TextCase{kGerman, "\xE4pfel", "Birne", 0, false, -1},
        TextCase{kSwedish, "\xE4pple", "zebra", 0, false, 1},
        TextCase{kGerman, "\xE4", "ae", 0, true, -1},
        TextCase{kGermanPhoneBook, "\xE4", "ae", 0, true, 0}));

TEST(CompareLocaleTextTest, CaseVariantsDifferUnderALocale) {
  for (uint32_t locale : {kGerman, kFrench}) {
    EXPECT_NE(CompareLocaleText(locale, "abc", "ABC", 0, false), 0);
    EXPECT_EQ(CompareLocaleText(locale, "abc", "ABC", 0, false),
              -CompareLocaleText(locale, "ABC", "abc", 0, false));
  }
}

TEST(CompareLocaleTextTest, LongTextsUnderALocale) {
  std::string a(1000, 'x'), b(1000, 'x');
  b[999] = 'y';
  EXPECT_EQ(CompareLocaleText(kGerman, a, b, 0, false), -1);
  EXPECT_EQ(CompareLocaleText(kGerman, a, b, 999, false), 0);
  // Longer than the widening room on the stack: on the heap, same order.
  std::string c(6000, 'x'), d(6000, 'x');
  d[5999] = 'Y';
  c[2] = '\x8A';
  d[2] = '\x9A';
  EXPECT_EQ(CompareLocaleText(kGerman, c, d, 0, true), -1);
  EXPECT_EQ(CompareLocaleText(kGerman, c, d, 5999, true), 0);
  EXPECT_EQ(CompareLocaleText(kGerman, c, d, 0, false),
            ReferenceGerman(c.c_str(), d.c_str(), 0, false));
}

// Random texts of every length up to a few blocks, at every alignment, with
// shared prefixes, case variants, bytes 80-9F and stale bytes after a zero;
// the last ones end right before a page that cannot be read, so a read past
// a text's page would fault.
TEST(CompareLocaleTextTest, MatchesPlainReferencesAtEveryLengthAndAlignment) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  char* const page_end = pages + page;

  std::mt19937 rng(2024);
  const std::string alphabet = "aAbBzZ \xE4\xC4\xDF\x8A\x9A\x80\x9F\xFF\xE9\xC9";
  auto random_text = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += alphabet[rng() % alphabet.size()];
    return t;
  };
  std::vector<char> storage(4 * 128);
  for (int round = 0; round < 3000; ++round) {
    const size_t n1 = rng() % 70, n2 = rng() % 3 == 0 ? n1 : rng() % 70;
    std::string t1 = random_text(n1), t2 = random_text(n2);
    const size_t common = rng() % (std::min(n1, n2) + 1);
    t2.replace(0, common, t1, 0, common);
    if (rng() % 4 == 0) {
      for (char& c : t2) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
    }
    const int32_t length = rng() % 3 == 0 ? static_cast<int32_t>(rng() % 80) : 0;
    char* a;
    char* b;
    if (round % 5 == 0) {
      // Both texts end at the unreadable page, one after the other.
      b = page_end - (t2.size() + 1);
      a = b - (t1.size() + 1);
    } else {
      a = storage.data() + rng() % 16;
      b = storage.data() + 256 + rng() % 16;
      // Stale bytes after the zero, which only a length could reach.
      std::memcpy(a + t1.size() + 1, "stale", 6);
      std::memcpy(b + t2.size() + 1, "STALE", 6);
    }
    std::memcpy(a, t1.c_str(), t1.size() + 1);
    std::memcpy(b, t2.c_str(), t2.size() + 1);
    SCOPED_TRACE(::testing::Message() << "round " << round << " length " << length);
    ASSERT_EQ(CompareLocaleText(0, a, b, length, true), ReferenceAnsiNoCase(a, b, length));
    if (round % 3 == 0) {
      for (bool ci : {false, true})
        ASSERT_EQ(CompareLocaleText(kGerman, a, b, length, ci), ReferenceGerman(a, b, length, ci));
    }
  }
  munmap(pages, 2 * page);
}

TEST(CompareLocaleCharTest, BytesForLocaleZeroCollationOtherwise) {
  EXPECT_EQ(CompareLocaleChar(0, 'a', 'B'), 1);
  EXPECT_EQ(CompareLocaleChar(0, 'a', '\xE9'), -1);
  EXPECT_EQ(CompareLocaleChar(kGerman, 'a', 'B'), -1);
  EXPECT_EQ(CompareLocaleChar(kGerman, 'e', '\xE9'), 0);
  EXPECT_EQ(CompareLocaleChar(kGerman, 'z', '\xE9'), 1);
}

TEST(CaseMappingTest, AnsiTableOfLocaleZero) {
  std::string text = "abz\xE0\xFE\xF7\x9A\x9C\x9E\xFF\xB5\xDF 1";
  UpperCaseLocale(0, text.data());
  EXPECT_EQ(text, "ABZ\xC0\xDE\xF7\x8A\x8C\x8E\x9F\xB5\xDF 1");
  LowerCaseLocale(0, text.data());
  EXPECT_EQ(text, "abz\xE0\xFE\xF7\x9A\x9C\x9E\xFF\xB5\xDF 1");
  EXPECT_EQ(AnsiUpperChar(0xD7), 0xD7);
  EXPECT_EQ(AnsiLowerChar(0xD7), 0xD7);
}

TEST(CaseMappingTest, LocaleKeepsLengthAndTheAnsiLetters) {
  // The sharp s upper-cases to two letters and so stays as it is.
  std::string text = "stra\xDF" "e \xE4\x9C\xFF";
  UpperCaseLocale(kGerman, text);
  EXPECT_EQ(text, "STRA\xDF" "E \xC4\x8C\x9F");
  LowerCaseLocale(kGerman, text);
  EXPECT_EQ(text, "stra\xDF" "e \xE4\x9C\xFF");
  // Every byte maps as locale 0 maps it.
  for (int c = 1; c < 256; ++c) {
    char s[2] = {static_cast<char>(c), 0};
    UpperCaseLocale(kFrench, s);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), AnsiUpperChar(c)) << c;
  }
}

TEST(CompareNamesTextTest, IgnoresCase) {
  EXPECT_EQ(CompareNamesText("customer", "CUSTOMER"), 0);
  EXPECT_EQ(CompareNamesText("\xE9t\xE9", "\xC9T\xC9"), 0);
  EXPECT_EQ(CompareNamesText("a", "B"), -1);
  EXPECT_EQ(CompareNamesText("ab", "A"), 1);
  EXPECT_EQ(CompareNamesText("", "a"), -1);
}

// The equality test answers as the ordering does for every pair drawn from
// short names over a few letters of both cases, accented ones included.
TEST(CompareNamesTextTest, SameNamesAgreesWithTheOrdering) {
  const char alphabet[] = {'a', 'A', 'b', 'B', '\xE9', '\xC9', '_', '1'};
  std::mt19937 random(20261215);
  auto name = [&] {
    std::string text(random() % 4, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    return text;
  };
  for (int n = 0; n < 20000; ++n) {
    const std::string a = name(), b = name();
    EXPECT_EQ(SameNamesText(a, b), CompareNamesText(a, b) == 0) << a << " / " << b;
  }
}

TEST(CompareLocaleTextTest, SharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      const uint32_t locale = (t % 2) ? kGerman : 0x0809;
      for (int i = 0; i < 500; ++i) {
        if (CompareLocaleText(locale, "r\xE9sum\xE9", "resume", 0, true) != 0) ++failures[t];
        if (CompareLocaleText(locale, "a", "b", 0, false) != -1) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// Equal keys exactly where the whole comparison answers 0, with and without
// regard to case, under byte order, several collations (accents ignored,
// expansions, a phone-book order) and an ID no table lists; the texts mix
// case variants, accents, blanks and punctuation, and random bytes.
TEST(LocaleEqualityKeyTest, KeysAreEqualExactlyWhereTheComparisonIs) {
  std::vector<std::string> texts = {"", "a", "A", "a ", " a", "ab", "Ab", "aB", "AB", "\xE4" "b",
                                    "\xC4" "B", "ae", "AE", "\xDF", "ss", "SS", "\xE9", "e", "E",
                                    "\xC9", "a-b", "ab-", "a\x80", "\x8A", "\x9A", "\xFF", "\x9F",
                                    "oe", "\xF6", "\xE5", "aa", "x y", "xy"};
  std::mt19937 random(20261214);
  for (int n = 0; n < 40; ++n) {
    std::string text(static_cast<size_t>(random() % 6), ' ');
    for (char& c : text) c = static_cast<char>(1 + random() % 255);
    texts.push_back(text);
  }
  for (const uint32_t locale : {0u, kGerman, kGermanPhoneBook, kFrench, kSwedish, 0x7777u}) {
    for (const bool noCase : {false, true}) {
      std::vector<std::string> keys;
      for (const std::string& text : texts) {
        std::string key;
        ASSERT_TRUE(LocaleEqualityKey(locale, text.c_str(), text.size(), noCase, key));
        keys.push_back(key);
      }
      for (size_t a = 0; a < texts.size(); ++a)
        for (size_t b = 0; b < texts.size(); ++b)
          EXPECT_EQ(keys[a] == keys[b],
                    CompareLocaleText(locale, texts[a], texts[b], 0, noCase) == 0)
              << std::hex << locale << (noCase ? " no case: " : ": ") << texts[a] << " | "
              << texts[b];
    }
  }
}

TEST(LocaleIdsTest, TableIsSortedAndInstalled) {
  const auto entries = LocaleIdEntries();
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].ID, entries[i].ID);
  for (const auto& entry : entries) {
    EXPECT_TRUE(IsLocaleIdInstalled(entry.ID)) << entry.IcuName;
    EXPECT_FALSE(LocaleIdDisplayName(entry.ID).empty());
  }
  EXPECT_FALSE(IsLocaleIdInstalled(0));
  EXPECT_FALSE(IsLocaleIdInstalled(0x0419));  // Russian: not a Windows-1252 locale
  EXPECT_EQ(LocaleIdDisplayName(kGerman), "German (Germany)");
  EXPECT_EQ(LocaleIdDisplayName(0x0414), "Norwegian Bokm\xE5l (Norway)");
  EXPECT_TRUE(IsLocaleInstalled(0));
  EXPECT_TRUE(IsLocaleInstalled(kGerman));
  EXPECT_TRUE(IsLocaleInstalled(kGermanPhoneBook));
  EXPECT_FALSE(IsLocaleInstalled(0x0419));
}

}  // namespace
}  // namespace kormel
