/*
 * Checks the string list's sorted mode, its handling of duplicates and its custom sort, and that
 * the number stored beside a string moves with it when the order changes.
 */
#include "classlib/string_list.h"

#include <gtest/gtest.h>

#include "classlib/exceptions.h"

namespace classlib {
namespace {

TEST(StringList, SortedInsertIgnoresDuplicatesAndFinds) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"delta", "Alpha", "charlie", "bravo", "ALPHA"}) list.Add(s);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], "Alpha");
  EXPECT_EQ(list[3], "delta");
  int index = -1;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("beta", index));
  EXPECT_EQ(index, 1);  // insertion point
  // Until this call a repeated string was dropped without an error, which is how "ALPHA" was lost;
  // from here the same Add throws.
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("bravo"), Exception);
}

TEST(StringList, ObjectsFollowTheirStringsThroughSorting) {
  TStringList list;
  list.AddObject("b", 2);
  list.AddObject("a", 1);
  list.AddObject("c", 3);
  list.CustomSort([](const TStringList& l, int x, int y) {
    return static_cast<int>(l.Objects(y) - l.Objects(x));  // descending by object
  });
  EXPECT_EQ(list[0], "c");
  EXPECT_EQ(list.Objects(2), 1);
  list.SetSorted(true);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list.Objects(0), 1);
}

}  // namespace
}  // namespace classlib
