#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

class OptimizeTableTest : public testing::TableCheckFixture {
 protected:
  // A table with an index on Qty, records posted in falling Qty order and
  // every third deleted again.
  std::vector<std::string> MakeOrders(const std::string& name, int count) {
    const std::vector<TFieldDefinition> fields = OrderFields();
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false)}));
    TDataCursor* cursor = NewCursor(name);
    std::vector<std::string> rows;
    for (int n = 0; n < count; ++n) PostOrder(*cursor, "R" + std::to_string(n), 100 - n);
    for (int n = 0; n < count; n += 3) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, "R" + std::to_string(n));
      cursor->SetIndexPosition(0);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(image.data()) == 0)
        if (TextOf(*cursor, image.data(), 1) == "R" + std::to_string(n)) break;
      cursor->DeleteRecord(image.data(), true);
    }
    FreeCursor(cursor);
    for (int n = 0; n < count; ++n)
      if (n % 3 != 0) rows.push_back("R" + std::to_string(n) + ":" + std::to_string(100 - n));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> FilesOf() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  uint32_t Optimize(const std::string& name, const std::string& index, bool suppress) {
    TDataCursor* cursor = NewCursor(name, nullptr, true, false);
    const uint32_t copied = OptimizeTable(*cursor, index, suppress, false);
    FreeCursor(cursor);
    return copied;
  }
};

TEST_F(OptimizeTableTest, RecordsLieInIndexOrderWithoutDeletedSlots) {
  const std::vector<std::string> rows = MakeOrders("o", 12);
  std::vector<int32_t> ids;
  {
    TDataCursor* cursor = NewCursor("o");
    for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
      const std::vector<uint8_t> image = ReadSlot(*cursor, n);
      if (image[0] == 0) ids.push_back(TDataCursor::GetRecordID(image.data()));
    }
    FreeCursor(cursor);
  }
  EXPECT_EQ(Optimize("o", "ByQty", false), rows.size());
  EXPECT_EQ(Rows("o"), rows);
  TDataCursor* cursor = NewCursor("o");
  ASSERT_EQ(cursor->PhysicalRecordsUsed(), static_cast<int32_t>(rows.size()));
  std::vector<int32_t> after;
  for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
    const std::vector<uint8_t> image = ReadSlot(*cursor, n);
    after.push_back(TDataCursor::GetRecordID(image.data()));
    if (n == 1) continue;
    EXPECT_LT(IntOf(*cursor, ReadSlot(*cursor, n - 1).data(), 2), IntOf(*cursor, image.data(), 2));
  }
  FreeCursor(cursor);
  // Rising Qty is falling posting order: the same IDs, reversed.
  std::reverse(after.begin(), after.end());
  EXPECT_EQ(after, ids);
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/o.dbk"));
  EXPECT_EQ(Optimize("o", "", true), rows.size());
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/o.dbk"));
  EXPECT_EQ(Rows("o"), rows);
}

TEST_F(OptimizeTableTest, EmptyTableAndUnknownIndex) {
  MakeOrders("e", 0);
  EXPECT_EQ(Optimize("e", "", true), 0u);
  EXPECT_EQ(testing::CodeOf([&] { Optimize("e", "nope", true); }), KORMEL_INVALIDINDEXNAME);
}

TEST_F(OptimizeTableTest, FailingAtAnyFileOperationLeavesTheTableAndNoWorkTable) {
  const std::vector<std::string> rows = MakeOrders("f", 9);
  std::vector<std::string> files;
  testing::TFaultSweep sweep;
  sweep.Setup = [&] {
    for (const char* backup : {"/f.dbk", "/f.ibk"}) std::filesystem::remove(folder.Path() + backup);
    files = FilesOf();
  };
  sweep.Operation = [&] { Optimize("f", "ByQty", true); };
  sweep.Check = [&](const testing::TFaultRun& run) {
    try {
      EXPECT_EQ(Rows("f"), rows) << run.Strike;
      TDataCursor* check = NewCursor("f");
      EXPECT_EQ(check->IndexCount(), 1) << run.Strike;
      FreeCursor(check);
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << run.Strike << ": " << e.what();
    }
    std::vector<std::string> now = FilesOf();
    // Only a failed removal of a backup leaves one behind.
    if (run.Code != 0 && run.Strike.rfind("delete of", 0) == 0) {
      std::erase_if(now, [](const std::string& f) { return f.ends_with("bk"); });
    }
    EXPECT_EQ(now, files) << run.Strike;
  };
  sweep.NothingLeftOpen = false;
  EXPECT_GT(testing::SweepFileFaults(sweep), 10);
}

// A copy keeps every record and index; the first copied index is not
// unique, so it stays secondary beside the automatic primary index.
TEST_F(OptimizeTableTest, CopyNeverMakesANonUniqueIndexPrimary) {
  const std::vector<TFieldDefinition> fields = OrderFields();
  CreateTable("src", testing::CursorTableDefinition(
                         fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false),
                                  testing::IndexOn("ByName", {1}, fields, true)}));
  TDataCursor* source = NewCursor("src");
  for (const auto& [name, qty] : std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 2}, {"c", 1}})
    PostOrder(*source, name, qty);
  CopyTable(*source, "", "dst", /*CopyIndexes=*/true, false);
  CopyTable(*source, "", "plain", /*CopyIndexes=*/false, false);
  FreeCursor(source);
  const std::vector<std::string> rows = {"a:2", "b:2", "c:1"};
  EXPECT_EQ(Rows("dst"), rows);
  EXPECT_EQ(Rows("plain"), rows);
  TDataCursor* copy = NewCursor("dst");
  EXPECT_TRUE(copy->DataTable()->AutoPrimaryIndex());
  ASSERT_EQ(copy->IndexCount(), 2);
  EXPECT_FALSE(copy->GetIndexDefinition(1).KeyUnique);
  EXPECT_TRUE(copy->GetIndexDefinition(2).KeyUnique);
  FreeCursor(copy);
  EXPECT_EQ(NewCursor("plain")->IndexCount(), 0);
}

}  // namespace
}  // namespace kormel
