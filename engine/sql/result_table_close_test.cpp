// A canned result lives in a temporary table that its statement frees: the
// close that frees it writes none of the table's blocks (with no memory
// budget for temporary files they would go to a file on disk), and a named
// result table, which stays, is still written whole and reads back as it
// was produced.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_faults.h"
#include "engine/core/file_registry.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

class ResultTableCloseTest : public testing::SqlFixture {
 protected:
  ~ResultTableCloseTest() override {
    DisarmFileFault();
    engine.Files().SetTempMemorySize(-1);
  }

  void Run(const std::string& sql) { testing::ExecuteText(Folder(), sql); }

  // Writes counted while the statement that produced `sql`'s result is
  // freed, and the rows it gave.
  int64_t WritesWhileFreed(const std::string& sql, size_t& rows) {
    auto statement = std::make_unique<TQueryStatement>(Folder());
    statement->PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    rows = testing::ResultRows(*statement->DataQuery()).size();
    ArmFileFault({.Operations = FileOperationBit(TFileOperation::Write)});
    statement.reset();
    const int64_t writes = FileFaultCount();
    DisarmFileFault();
    return writes;
  }
};

TEST_F(ResultTableCloseTest, AFreedResultIsNotWrittenAndAKeptOneIs) {
  Run("CREATE TABLE T (N INTEGER, S VARCHAR(40))");
  for (int n = 0; n < 400; ++n)
    Run("INSERT INTO T VALUES (" + std::to_string(n) + ", 'row " + std::to_string(n) + "')");
  engine.Files().SetTempMemorySize(0);
  size_t rows = 0;
  EXPECT_EQ(WritesWhileFreed("SELECT N, S FROM T WHERE N >= 0 UNION ALL SELECT N, S FROM T "
                             "WHERE N < 300",
                             rows),
            0);
  EXPECT_EQ(rows, 700u);
  EXPECT_EQ(WritesWhileFreed("SELECT S, N FROM T WHERE N >= 266 ORDER BY S", rows), 0);
  EXPECT_EQ(rows, 134u);
  // A named result table is no temporary one: it is kept, written, and
  // opens again with its rows.
  Run("SELECT N, S INTO R FROM T WHERE N < 250");
  TQueryStatement count(Folder());
  count.PrepareStatement("SELECT COUNT(*), SUM(N) FROM R", 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  count.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
  EXPECT_EQ(testing::ResultRows(*count.DataQuery()), std::vector<std::string>{"250|31125"});
}

}  // namespace
}  // namespace kormel
