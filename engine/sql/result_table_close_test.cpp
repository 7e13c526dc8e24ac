// A canned result lives in a temporary table that its statement frees: the
// close that frees it writes none of the table's blocks (with no memory
// budget for temporary files they would go to a file on disk), and a named
// result table, which stays, is still written whole and reads back as it
// was produced.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

  // The statement prepared and executed once, its result left open.
  std::unique_ptr<TQueryStatement> Executed(const std::string& sql, TDataDirectory* folder) {
    auto statement = std::make_unique<TQueryStatement>(folder);
    statement->PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, false, plan, false, false, false);
    return statement;
  }

  // The name of the table that holds the statement's canned result.
  static std::string ResultName(TQueryStatement& statement) {
    TDataCursor* result = statement.DataQuery()->FResultTable;
    return result != nullptr ? result->TableName() : std::string();
  }

  // Files left in the folder that takes the canned results.
  std::vector<std::string> ResultFolderFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(private_folder.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != "kormel.lck") names.push_back(name);
    }
    return names;
  }

  // Writes counted while the statement that produced `sql`'s result is
  // freed, and the rows it gave.
  int64_t WritesWhileFreed(const std::string& sql, size_t& rows) {
    auto statement = std::make_unique<TQueryStatement>(Folder());
    statement->PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, false, plan, false, false, false);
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
  count.ExecuteStatement(result, 0, nullptr, 0, nullptr, false, plan, false, false, false);
  EXPECT_EQ(testing::ResultRows(*count.DataQuery()), std::vector<std::string>{"250|31125"});
}

// A freed result's name goes to this thread's next result without a look at
// the disk, so it must only come back when nothing can hold it: results open
// at the same time keep apart, a result that went to disk gives no name back,
// a forked child makes names of its own, and nothing is left behind.
TEST_F(ResultTableCloseTest, AFreedResultsNameComesBackOnlyWhenNothingCanHoldIt) {
  Run("CREATE TABLE T (N INTEGER, S VARCHAR(40))");
  for (int n = 0; n < 300; ++n)
    Run("INSERT INTO T VALUES (" + std::to_string(n) + ", 'row " + std::to_string(n) + "')");
  const std::string sql = "SELECT N, S FROM T WHERE N < 40 ORDER BY N DESC";
  std::vector<std::string> expected;
  for (int n = 39; n >= 0; --n) expected.push_back(std::to_string(n) + "|row " + std::to_string(n));
  TDataDirectory* folder = Folder();
  const auto rowsOf = [](TQueryStatement& s) { return testing::ResultRows(*s.DataQuery()); };

  std::string freed = ResultName(*Executed(sql, folder));
  ASSERT_FALSE(freed.empty());
  auto first = Executed(sql, folder);
  EXPECT_EQ(ResultName(*first), freed);
  auto second = Executed(sql, folder);
  EXPECT_NE(ResultName(*second), ResultName(*first));
  EXPECT_EQ(rowsOf(*first), expected);
  EXPECT_EQ(rowsOf(*second), expected);
  first.reset();
  second.reset();

  // With no memory budget the result is a file on disk at once.
  engine.Files().SetTempMemorySize(0);
  auto spilled = Executed(sql, folder);
  const std::string spilledName = ResultName(*spilled);
  EXPECT_TRUE(std::filesystem::exists(private_folder.File(spilledName + ".dat")));
  EXPECT_EQ(rowsOf(*spilled), expected);
  spilled.reset();
  auto next = Executed(sql, folder);
  EXPECT_NE(ResultName(*next), spilledName);
  EXPECT_EQ(rowsOf(*next), expected);
  next.reset();
  engine.Files().SetTempMemorySize(-1);

  // A name freed in the parent before the fork: the child's results, on
  // disk at once, take names of the child's own. Exit code bits: 1 the
  // parent's name came back in the child, 2 wrong rows, 4 an error.
  freed = ResultName(*Executed(sql, folder));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      engine.Files().SetTempMemorySize(0);
      TDataSession* own = NewSession();
      for (int n = 0; n < 2; ++n) {
        auto statement = Executed(sql, Folder(own));
        if (ResultName(*statement) == freed) code |= 1;
        if (rowsOf(*statement) != expected) code |= 2;
      }
    } catch (...) {
      code |= 4;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto after = Executed(sql, folder);
  EXPECT_EQ(ResultName(*after), freed);
  EXPECT_EQ(rowsOf(*after), expected);
  after.reset();
  EXPECT_EQ(ResultFolderFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kormel
