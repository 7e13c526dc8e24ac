// The table options a statement writes, turned into the settings the cursor
// takes: a written option in place of the value it names, every other value
// as the statement found it.
#include "engine/sql/table_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kormel {
namespace {

// The header of a table an alteration finds: every value unlike a new
// table's, so a value taken from the wrong side shows.
TTableSettings AlteredTableHeader() {
  TTableSettings header;
  header.LocaleID = 1033;
  header.UserMajorVersion = 7;
  header.UserMinorVersion = 8;
  header.Encrypted = true;
  header.Password = "secret";
  header.Description = "Receipts";
  header.IndexPageSize = 8192;
  header.BlobBlockSize = 1024;
  header.LastAutoIncID = 41;
  header.FieldDefinitions.resize(2);
  return header;
}

// The header values of got and want alike.
void ExpectHeader(const TTableSettings& got, const TTableSettings& want) {
  EXPECT_EQ(got.LocaleID, want.LocaleID);
  EXPECT_EQ(got.UserMajorVersion, want.UserMajorVersion);
  EXPECT_EQ(got.UserMinorVersion, want.UserMinorVersion);
  EXPECT_EQ(got.Encrypted, want.Encrypted);
  EXPECT_EQ(got.Password, want.Password);
  EXPECT_EQ(got.Description, want.Description);
  EXPECT_EQ(got.IndexPageSize, want.IndexPageSize);
  EXPECT_EQ(got.BlobBlockSize, want.BlobBlockSize);
  EXPECT_EQ(got.LastAutoIncID, want.LastAutoIncID);
}

TEST(TableOptionsTest, NothingWrittenKeepsEveryValueItFinds) {
  const TStatementTableOptions none;
  EXPECT_FALSE(none.AnyWritten());
  TTableSettings created;
  created.UserMajorVersion = 1;
  created.IndexPageSize = 4096;
  created.BlobBlockSize = 512;
  created.LastAutoIncID = -1;
  const TTableSettings got = none.Settings(TStatementTableOptions::NewTableSettings());
  ExpectHeader(got, created);
  EXPECT_FALSE(got.TextStopWords.has_value());
  EXPECT_EQ(got.TextSpaceChars, TTableCharSet{});
  EXPECT_EQ(got.TextIncludeChars, TTableCharSet{});

  // No counter written: an altered table keeps its own.
  TTableSettings altered = AlteredTableHeader();
  altered.LastAutoIncID = -1;
  ExpectHeader(none.Settings(AlteredTableHeader()), altered);
  EXPECT_EQ(none.Settings(AlteredTableHeader()).FieldDefinitions.size(), 2u);
}

TEST(TableOptionsTest, EachWrittenOptionTakesThePlaceOfItsValueAlone) {
  struct Case {
    const char* what;
    std::function<void(TStatementTableOptions&)> write;
    std::function<void(TTableSettings&)> expect;  // applied to the header
  } cases[] = {
      {"LOCALE", [](auto& o) { o.LocaleID = 0; }, [](auto& s) { s.LocaleID = 0; }},
      {"ENCRYPTED WITH a password",
       [](auto& o) { o.Password = "other"; }, [](auto& s) { s.Password = "other"; }},
      {"ENCRYPTED WITH nothing decrypts", [](auto& o) { o.Password = ""; },
       [](auto& s) {
         s.Encrypted = false;
         s.Password = "";
       }},
      {"DESCRIPTION", [](auto& o) { o.Description = ""; }, [](auto& s) { s.Description = ""; }},
      {"INDEX PAGE SIZE", [](auto& o) { o.IndexPageSize = 2048; },
       [](auto& s) { s.IndexPageSize = 2048; }},
      {"BLOB BLOCK SIZE", [](auto& o) { o.BlobBlockSize = 64; },
       [](auto& s) { s.BlobBlockSize = 64; }},
      {"USER MAJOR VERSION", [](auto& o) { o.UserMajorVersion = 1; },
       [](auto& s) { s.UserMajorVersion = 1; }},
      {"USER MINOR VERSION", [](auto& o) { o.UserMinorVersion = 0; },
       [](auto& s) { s.UserMinorVersion = 0; }},
      {"LAST AUTOINC", [](auto& o) { o.LastAutoInc = 0; }, [](auto& s) { s.LastAutoIncID = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStatementTableOptions options;
    c.write(options);
    EXPECT_TRUE(options.AnyWritten());
    const TTableSettings got = options.Settings(AlteredTableHeader());
    TTableSettings want = AlteredTableHeader();
    want.LastAutoIncID = -1;
    c.expect(want);
    ExpectHeader(got, want);
    EXPECT_FALSE(got.TextStopWords.has_value());
  }
}

// Any full-text parameter written gives a stop-word list in the locale the
// table ends with (empty when only a character set was written); a set not
// written is empty.
TEST(TableOptionsTest, WrittenTextParametersComeWithAStopWordListInTheTablesLocale) {
  TStatementTableOptions chars;
  chars.SpaceChars.emplace().set('-').set(0xE9);
  ASSERT_TRUE(chars.AnyWritten());
  TTableSettings got = chars.Settings(AlteredTableHeader());
  ASSERT_TRUE(got.TextStopWords.has_value());
  EXPECT_EQ(got.TextStopWords->Count(), 0);
  EXPECT_EQ(got.TextStopWords->LocaleID(), 1033u);
  TTableCharSet space{};
  space['-' / 8] = static_cast<uint8_t>(1u << ('-' % 8));
  space[0xE9 / 8] = static_cast<uint8_t>(1u << (0xE9 % 8));
  EXPECT_EQ(got.TextSpaceChars, space);
  EXPECT_EQ(got.TextIncludeChars, TTableCharSet{});

  TStatementTableOptions words;
  words.StopWords = std::vector<std::string>{"and", "or"};
  words.LocaleID = 0;
  got = words.Settings(AlteredTableHeader());
  ASSERT_TRUE(got.TextStopWords.has_value());
  EXPECT_EQ(got.TextStopWords->LocaleID(), 0u);
  ASSERT_EQ(got.TextStopWords->Count(), 2);
  EXPECT_EQ(got.TextStopWords->Strings(0), "and");
  EXPECT_EQ(got.TextStopWords->Strings(1), "or");
}

}  // namespace
}  // namespace kormel
