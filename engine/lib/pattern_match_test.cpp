/*
 * Runs both matchers over tables of text, pattern, options and expected result. The LIKE rows
 * cover backtracking, empty texts, escapes and locale comparison; the file-name rows cover the two
 * wildcard modes, letter case and escapes. A new rule or edge case needs just one more row.
 * Backslashes are doubled by C++, so "50\\%" is the pattern 50\%.
 */
#include "engine/lib/pattern_match.h"

#include <gtest/gtest.h>

#include <string>

namespace kormel {
namespace {

// A locale of 0 compares bytes, and an escape of 0 means that the pattern has no escape character.
struct LikeCase {
  uint32_t locale;
  const char* text;
  const char* pattern;
  char escape;
  bool expected;
};

TEST(MatchLikeTest, Table) {
  // In "mississippi" LIKE "%iss%pi", the first "%" takes "m", "iss" matches at 1 to 3, and the
  // second "%" grows until "pi" fits at 9. With "%" itself as the escape, "50%%" means a literal
  // "50%", so "500" fails. A trailing escape character has nothing to escape and matches itself.
  const LikeCase cases[] = {
      {0, "abc", "a%", 0, true},       {0, "abc", "a_c", 0, true},
      {0, "abc", "%c", 0, true},       {0, "abc", "%", 0, true},
      {0, "abc", "a_", 0, false},      {0, "abc", "abc", 0, true},
      {0, "abc", "ABC", 0, false},     {0, "abc", "%b%", 0, true},
      {0, "abc", "%x%", 0, false},     {0, "abc", "a%b%c", 0, true},
      {0, "aXbXc", "a%c", 0, true},    {0, "abcbd", "%b_", 0, true},
      {0, "mississippi", "%iss%pi", 0, true}, {0, "mississippi", "m%ss%ss%", 0, true},
      {0, "", "%", 0, true},           {0, "", "_", 0, false},
      {0, "", "", 0, true},            {0, "a", "", 0, false},
      {0, "", "a%", 0, false},         {0, "", "%_", 0, false},
      // A pattern whose rest is only '%' matches at the end of the text.
      {0, "", "%%", 0, true},          {0, "ab", "ab%%", 0, true},
      {0, "ab", "%b%%", 0, true},      {0, "ab", "%%b", 0, true},
      // Escapes make the next pattern character literal.
      {0, "50%", "50\\%", '\\', true}, {0, "500", "50\\%", '\\', false},
      {0, "a_c", "a\\_c", '\\', true}, {0, "abc", "a\\_c", '\\', false},
      {0, "a\\b", "a\\\\b", '\\', true}, {0, "x%y", "%\\%%", '\\', true},
      {0, "xy", "%\\%%", '\\', false}, {0, "ab\\", "ab\\", '\\', true},
      {0, "50%", "50!%", '!', true},   {0, "50%", "50%%", '%', true},
      {0, "500", "50%%", '%', false},
      // Under a locale, accents are ignored but case is not.
      {0x040C, "caf\xE9", "cafe", 0, true}, {0x040C, "CAFE", "cafe", 0, false},
      {0x040C, "r\xE9sum\xE9", "r_sum%", 0, true}, {0, "caf\xE9", "cafe", 0, false},
  };
  for (const LikeCase& c : cases) {
    // The message shows text and pattern only; rows that differ just in locale or escape look
    // alike in it.
    EXPECT_EQ(MatchLike(c.locale, c.text, c.pattern, c.escape), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

// The escape is a text here, not a character as in LikeCase, because IsWildcardMatch takes a
// string and uses it only when it is one character long.
struct WildcardCase {
  const char* name;
  const char* pattern;
  bool percent_mode;
  bool case_sensitive;
  const char* escape;
  bool expected;
};

TEST(IsWildcardMatchTest, Table) {
  // "?" is an ordinary character in both modes, and "_" is a wildcard only in percent mode. The
  // long run of "a" can never match a pattern ending in "c"; it would take recursive matching
  // exponential time, while retrying just the last "*" ends quickly. The last row needs the
  // Windows-1252 upper case of an accented letter.
  const WildcardCase cases[] = {
      {"Customer.dat", "*.dat", false, false, "", true},
      {"CUSTOMER.DAT", "*.dat", false, false, "", true},
      {"CUSTOMER.DAT", "*.dat", false, true, "", false},
      {"Customer.idx", "*.dat", false, false, "", false},
      {"", "*", false, false, "", true},
      {"", "**", false, false, "", true},
      {"anything", "*", false, false, "", true},
      {"", "", false, false, "", true},
      {"a", "", false, false, "", false},
      {"", "a", false, false, "", false},
      {"a?c", "a?c", false, false, "", true},
      {"abc", "a?c", false, false, "", false},
      {"a_c", "a_c", false, false, "", true},
      {"abc", "a_c", false, false, "", false},
      {"abc", "a_c", true, false, "", true},
      {"abc", "a%", true, false, "", true},
      {"a*c", "a%", true, false, "", true},
      {"abc", "a*", true, false, "", false},
      {"T1.dat", "T*1*.dat", false, false, "", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false, false, "", false},
      {"a*b", "a\\*b", false, false, "\\", true},
      {"axb", "a\\*b", false, false, "\\", false},
      {"a\\", "a\\", false, false, "\\", true},
      {"\xE9t\xE9.dat", "\xC9T\xC9*", false, false, "", true},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(IsWildcardMatch(c.name, c.pattern, c.percent_mode, c.case_sensitive, c.escape),
              c.expected)
        << c.name << " / " << c.pattern;
  }
}

}  // namespace
}  // namespace kormel
