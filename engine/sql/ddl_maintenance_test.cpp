// Table-maintenance statements against their target's state: UPGRADE TABLE
// of an older-format table (its log relayed, the target closed), and every
// statement against a table another process holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/testing/older_table.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/held_table_statements.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

using testing::OlderTable;
using testing::TChildProcess;

// Prepares and executes maintenance statements on real tables in the fixture's folder, then looks
// at the stored table through a separate cursor. Execute() lets engine errors through, CodeOf()
// turns them into their code, and RunLogged() collects the log lines of a run. The upgrade test
// writes an older table, upgrades it and runs the statement a second time. The refusal test has a
// child process hold the table exclusively while the parent tries the statements.
std::vector<uint8_t> Text(const std::string& text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}
std::vector<uint8_t> Int(int32_t value) {
  std::vector<uint8_t> bytes(4);
  PutLE32(bytes.data(), value);
  return bytes;
}

class DdlMaintenanceTest : public testing::SqlFixture {
 protected:
  void Execute(const std::string& text) {
    TQueryStatement& statement = NewStatement();
    statement.PrepareStatement(text.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    // A statement without a target leaves FResultTable null, which passes; one with a target must
    // have closed it.
    EXPECT_TRUE(statement.DataQuery()->FResultTable == nullptr ||
                !statement.DataQuery()->FResultTable->IsOpen()) << text;
  }
  // Returns 0 when nothing is thrown; exceptions of another type are not caught here and fail the
  // test.
  uint16_t CodeOf(const std::string& text) {
    try {
      Execute(text);
    } catch (const EKORMELEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  std::vector<std::string> RunLogged(const std::string& text) {
    // Static because the callback captures nothing and still has to reach the lines. It is cleared
    // for each run and returned by value, so an earlier result stays as it was.
    static std::vector<std::string> lines;
    lines.clear();
    TQueryStatement& statement = NewStatement();
    statement.SetLogCallback(1, [](intptr_t, const std::string& line) {
      lines.push_back(line);
      return true;
    });
    statement.PrepareStatement(text.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    EXPECT_FALSE(statement.DataQuery()->FResultTable->IsOpen());
    return lines;
  }
};

TEST_F(DdlMaintenanceTest, UpgradeTableConvertsAnOlderTable) {
  OlderTable older;
  older.Version = 3;
  older.Fields = {{"Name", 1, 0, 10}, {"Qty", 6, 0}};
  older.Indexes = {{"", 5, false, false, true, 0, {2}}};
  older.Records = {{1, false, {Text("fig", 11), Int(4)}}, {2, false, {Text("kiwi", 11), Int(9)}}};
  OlderTable::Write(older.Build(), folder.Path() + "/", "fruit");

  const std::vector<std::string> lines = RunLogged("UPGRADE TABLE fruit");
  ASSERT_FALSE(lines.empty());
  // rfind from position 0 can match only at the start, so this compares the prefix and leaves the
  // rest of the line free.
  EXPECT_EQ(lines.front().rfind("Upgrade of table fruit to version 4.00 started at ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("Upgrade of table fruit to version 4.00 completed at ", 0), 0u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "2 records of fruit upgraded to latest table version 4.00"),
            lines.end());
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/fruit.dup"));

  TDataCursor cursor(Folder());
  cursor.SetTableName("fruit");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.VersionNum(), "4.00");
  EXPECT_EQ(cursor.TotalRecordCount(), 2);
  cursor.CloseCursor(false);

  // The whole log must be this one line, so a second run does not start another conversion.
  EXPECT_EQ(RunLogged("UPGRADE TABLE fruit"),
            (std::vector<std::string>{
                "fruit is already at the highest table version of 4.00, upgrade aborted"}));
}

// The statements pass on the cursor's own refusal of a table held
// exclusively elsewhere, "Access denied to table or backup file", and
// leave it whole.
TEST_F(DdlMaintenanceTest, TableHeldByAnotherProcessGivesTheCursorsRefusal) {
  Execute("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  {
    TDataCursor cursor(Folder());
    cursor.SetTableName("t");
    cursor.OpenCursor();
    for (int32_t n = 1; n <= 3; ++n) {
      std::vector<uint8_t> image(cursor.RecordSize(), 0);
      cursor.PutField(1, image.data(), Int(n).data(), false, false);
      cursor.AppendRecord(image.data(), {.RefreshFilter = true, .SetRecordHash = true});
    }
    cursor.CloseCursor(false);
  }
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    TDataSession* s = NewSession();
    TDataCursor holder(Folder(s));
    holder.SetTableName("t");
    holder.SetExclusive(true);
    holder.OpenCursor();
    // The child reports o once the table is open and holds it until q arrives. A broken exchange
    // returns 1, which the parent sees in Wait().
    if (!c.ToParent('o') || !c.FromParent('q')) return 1;
    holder.CloseCursor(false);
    return 0;
  });
  // Without this wait the statements could run before the child has the table and succeed.
  ASSERT_TRUE(child.FromChild('o'));
  for (const char* text : testing::kHeldTableStatements)
    EXPECT_EQ(CodeOf(text), KORMEL_OSEACCES) << text;
  ASSERT_TRUE(child.ToChild('q'));
  EXPECT_EQ(child.Wait(), 0);
  TDataCursor cursor(Folder());
  cursor.SetTableName("t");
  cursor.OpenCursor();
  // The three records, the single field and the absence of secondary indexes show that no refused
  // statement took partial effect.
  EXPECT_EQ(cursor.TotalRecordCount(), 3);
  EXPECT_EQ(cursor.IndexCount(), 0);
  EXPECT_EQ(cursor.FieldCount(), 1);
  cursor.CloseCursor(false);
}

}  // namespace
}  // namespace kormel
