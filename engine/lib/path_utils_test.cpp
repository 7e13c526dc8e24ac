/*
 * Pins the path rules by example: delimiter handling through one table of functions, then
 * extensions, then the tests for path parts and the memory folder. Several inputs mix "\" and "/",
 * since both must count as the same delimiter, and others hold "C:" to show that a drive prefix
 * gets no special treatment.
 */
#include "engine/lib/path_utils.h"

#include <gtest/gtest.h>

namespace kormel {
namespace {

TEST(PathUtilsTest, Delimiters) {
  struct Case {
    // The delimiter operations share this signature, so one loop can run them all.
    std::string (*fn)(const std::string&);
    const char *path, *expected;
  };
  for (const Case& c : {
           Case{SlashesToBackslashes, "a\\b/c", "a/b/c"},
           Case{AddTrailingBackslash, "", ""},
           Case{AddTrailingBackslash, "  /data/db  ", "/data/db/"},
           Case{AddTrailingBackslash, "C:\\data\\", "C:/data/"},
           Case{AddTrailingBackslash, "/data/", "/data/"},
           Case{RemoveTrailingBackslash, " /data// ", "/data/"},
           Case{RemoveLeadingBackslash, "\\\\data", "/data"},
           Case{StripTrailingBackslashes, "/data//\\", "/data"},
           Case{StripLeadingBackslashes, "//data/", "data/"},
           Case{StripBackslashes, " \\Memory\\ ", "Memory"},
       }) {
    // The function returns a std::string, so the texts are compared, not the pointers. The path
    // labels a failing row.
    EXPECT_EQ(c.fn(c.path), c.expected) << c.path;
  }
}

TEST(PathUtilsTest, Extensions) {
  EXPECT_EQ(StripFileExtension("Customer.idx", ".dat"), "Customer.idx");
  EXPECT_EQ(StripFileExtension("Customer.DAT", ".dat"), "Customer");
  EXPECT_EQ(StripFileExtension("Customer.x.y", ""), "Customer.x");
  // The only dot belongs to a folder, so there is no extension to remove. The next line repeats
  // this with "\" as the delimiter.
  EXPECT_EQ(StripFileExtension("/data/x.y/Table", ""), "/data/x.y/Table");
  EXPECT_EQ(StripFileExtension("C:\\x.y\\Table", ""), "C:\\x.y\\Table");
  // StripFileExtension does not trim, whereas ForceFileExtension below drops the blanks before it
  // looks for the extension.
  EXPECT_EQ(StripFileExtension(" Table ", ".dat"), " Table ");

  EXPECT_EQ(ForceFileExtension(" Customer.DAT ", ".dat", ".idx"), "Customer.idx");
  // An extension other than the old one is kept and the new one goes after it.
  EXPECT_EQ(ForceFileExtension("Customer.bak", ".dat", ".idx"), "Customer.bak.idx");
  EXPECT_EQ(ForceFileExtension("Customer", ".dat", ".idx"), "Customer.idx");
  EXPECT_EQ(ForceFileExtension("Customer", "", ".idx"), "Customer.idx");

  EXPECT_EQ(ExtractBaseFileName("/data/db/Customer.dat", ".dat"), "Customer");
  EXPECT_EQ(ExtractBaseFileName("sub\\Customer.DAT", ".dat"), "Customer");
  EXPECT_EQ(ExtractBaseFileName("Customer.blb", ".dat"), "Customer.blb");
  // With ":" an ordinary character, the name part starts at 0 and "C:" stays.
  EXPECT_EQ(ExtractBaseFileName("C:Customer", ""), "C:Customer");
}

TEST(PathUtilsTest, PathPartsAndMemory) {
  EXPECT_FALSE(HasPathPart("Table.dat"));
  EXPECT_TRUE(HasPathPart("Sub\\Table"));
  EXPECT_TRUE(HasPathPart("sub/Table"));
  EXPECT_FALSE(HasPathPart("C:Table"));  // no drives: ":" is an ordinary character

  EXPECT_TRUE(IsMemoryPath("Memory"));
  EXPECT_TRUE(IsMemoryPath("\\MEMORY\\"));
  EXPECT_TRUE(IsMemoryPath(" /memory/ "));
  EXPECT_FALSE(IsMemoryPath("Memory1"));
  EXPECT_FALSE(IsMemoryPath("/data/Memory"));
}

}  // namespace
}  // namespace kormel
