// A prepared SELECT keeps its canned result table between executions and
// empties it; the table lives in the process until it passes the file
// registry's size, then in the private folder. Whatever happens between or
// inside executions (changed parameters, rows changed by another cursor or
// another process, an abort, an error), each execution gives the rows a
// freshly prepared statement gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::TChildProcess;

// Statements of every shape that makes work tables: sorting, grouping,
// DISTINCT, joins, set operations, sub-selects, TOP. Each has one Integer
// parameter.
const char* const kReuseStatements[] = {
    "SELECT k, g, s FROM t WHERE g = ? ORDER BY s DESC, k",
    "SELECT g, COUNT(*), SUM(k), MIN(s) FROM t WHERE k > ? GROUP BY g",
    "SELECT DISTINCT g FROM t WHERE k < ?",
    "SELECT a.k, b.k FROM t a INNER JOIN u b ON a.g = b.g WHERE a.k <= ? ORDER BY a.k, b.k",
    "SELECT k FROM t WHERE g < ? UNION SELECT k FROM u WHERE g > 1",
    "SELECT s FROM t WHERE g <> ? EXCEPT SELECT s FROM u",
    "SELECT k, s FROM t WHERE k IN (SELECT k FROM u WHERE g = ?)",
    "SELECT k, s FROM t WHERE k > ? ORDER BY s, k TOP 7",
    // Ties at the TOP boundary: g holds 7 values.
    "SELECT k, g FROM t WHERE k > ? ORDER BY g DESC TOP 25",
    "SELECT k, g, s FROM t WHERE k >= ?",
};

class ResultTableReuseTest : public testing::DmlFixture {
 protected:
  ~ResultTableReuseTest() override { engine.Files().SetTempMemorySize(-1); }

  // t: 300 rows, u: 120 rows, k 1.., g k mod 7, s a text wide enough that
  // results of a few hundred rows pass a small memory size.
  void MakeTables(TDataSession* s = nullptr) {
    TDataDirectory* d = Folder(s);
    for (const char* sql : {"CREATE TABLE t (k INTEGER, g INTEGER, s CHAR(60), PRIMARY KEY (k))",
                            "CREATE TABLE u (k INTEGER, g INTEGER, s CHAR(60), PRIMARY KEY (k))"}) {
      TQueryStatement statement(d);
      statement.PrepareStatement(sql, 1, 1);
      Execute(statement);
    }
    Fill(d, "t", 300);
    Fill(d, "u", 120);
  }
  void Fill(TDataDirectory* d, const std::string& table, int32_t rows) {
    for (int32_t k = 1; k <= rows; ++k) {
      TQueryStatement one(d);
      const std::string text = "INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " +
                               std::to_string(k % 7) + ", 'row " + std::to_string((k * 37) % 101) +
                               " of " + table + "')";
      one.PrepareStatement(text.c_str(), 1, 1);
      Execute(one);
    }
  }

  // The rows of a statement prepared for this one execution.
  std::vector<std::string> Fresh(const std::string& sql, int32_t value) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return testing::ResultRowsWith(statement, value);
  }

  // Every statement prepared once, canned.
  std::vector<std::unique_ptr<TQueryStatement>> PrepareAll() {
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    for (const char* sql : kReuseStatements) {
      kept.push_back(std::make_unique<TQueryStatement>(Folder()));
      kept.back()->PrepareStatement(sql, 1, 1);
      EXPECT_FALSE(kept.back()->IsLiveResult()) << sql;
    }
    return kept;
  }

  // The rows, and the plan of every node: executions leave the plan as
  // preparation decided it.
  void ExpectAllAsFresh(std::vector<std::unique_ptr<TQueryStatement>>& kept, int32_t value) {
    for (size_t n = 0; n < kept.size(); ++n) {
      SCOPED_TRACE(kReuseStatements[n]);
      TQueryStatement fresh(Folder());
      fresh.PrepareStatement(kReuseStatements[n], 1, 1);
      const std::vector<std::string> rows = testing::ResultRowsWith(*kept[n], value);
      // The fresh plan as preparation left it, before its own execution.
      EXPECT_TRUE(SamePlans(*kept[n]->DataQuery(), *fresh.DataQuery()));
      EXPECT_EQ(rows, testing::ResultRowsWith(fresh, value));
    }
  }
  static bool SamePlans(const TDataQuery& a, const TDataQuery& b) {
    if (!(a.Plan() == b.Plan()) || a.FSubQueries.size() != b.FSubQueries.size() ||
        a.FMergeQueries.size() != b.FMergeQueries.size())
      return false;
    for (size_t n = 0; n < a.FSubQueries.size(); ++n)
      if (!SamePlans(*a.FSubQueries[n], *b.FSubQueries[n])) return false;
    for (size_t n = 0; n < a.FMergeQueries.size(); ++n)
      if (!SamePlans(*a.FMergeQueries[n], *b.FMergeQueries[n])) return false;
    return true;
  }

  // Table files in the private folder (its lock file is not one).
  size_t PrivateFiles() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_folder.Path())) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".dat" || extension == ".idx" || extension == ".blb") ++n;
    }
    return n;
  }
};

// Executions with changing parameters, rows changed between them by another
// session's statements: the kept statements answer as fresh ones, with the
// results held in memory (default size), sent to disk at once (0) and moved
// to disk on the way (2,048 bytes).
TEST_F(ResultTableReuseTest, KeptStatementsAnswerAsFreshOnesWhereverTheirResultsLive) {
  MakeTables();
  const char* const changes[] = {
      "UPDATE t SET g = 3, s = 'moved' WHERE k BETWEEN 40 AND 90",
      "DELETE FROM u WHERE g = 2",
      "INSERT INTO u SELECT k + 1000, g, s FROM t WHERE k < 60",
      "DELETE FROM t WHERE k > 250",
  };
  struct TCase {
    int64_t MemorySize;
    bool FilesWhileHeld;  // a large result leaves files in the private folder
  };
  for (const TCase c : {TCase{-1, false}, TCase{0, true}, TCase{2048, true}}) {
    SCOPED_TRACE(c.MemorySize);
    engine.Files().SetTempMemorySize(c.MemorySize);
    auto kept = PrepareAll();
    TDataSession* other = NewSession();
    int32_t value = 1;
    for (const char* change : changes) {
      for (int round = 0; round < 2; ++round, value = (value * 5 + 3) % 11) ExpectAllAsFresh(kept, value);
      TQueryStatement statement(Folder(other));
      statement.PrepareStatement(change, 1, 1);
      Execute(statement);
    }
    // The widest result (every row of t) is held now.
    EXPECT_EQ(testing::ResultRowsWith(*kept.back(), 0), Fresh(std::end(kReuseStatements)[-1], 0));
    EXPECT_EQ(PrivateFiles() > 0, c.FilesWhileHeld);
    kept.clear();
    EXPECT_EQ(PrivateFiles(), 0u) << "a freed result leaves files behind";
    // Start the next case from the same rows.
    for (const char* sql : {"DROP TABLE t", "DROP TABLE u"}) Run(sql);
    MakeTables();
  }
}

// A result's name is made up without asking the disk; files that hold the
// names results take next (left by a process of the same thread ID, say)
// are left as they are, and the results that go to disk go beside them.
TEST_F(ResultTableReuseTest, ResultsWhoseNamesAreTakenOnDiskLeaveThoseFilesAlone) {
  MakeTables();
  const std::string next = Folder()->GetTempDataTableName();
  const size_t separator = next.find('_');
  ASSERT_NE(separator, std::string::npos);
  const std::string prefix = next.substr(0, separator + 1);
  const int32_t first = std::stoi(next.substr(separator + 1));
  std::vector<std::string> planted;
  for (int32_t n = first + 1; n <= first + 200; ++n)
    for (const char* extension : {".dat", ".idx"}) {
      planted.push_back(private_folder.File(prefix + std::to_string(n) + extension));
      std::ofstream(planted.back()) << "other";
    }
  // Files of this thread's names, beside names included.
  auto named = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_folder.Path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  };
  for (const int64_t size : {int64_t{0}, int64_t{2048}}) {
    SCOPED_TRACE(size);
    engine.Files().SetTempMemorySize(size);
    auto kept = PrepareAll();
    for (int32_t value : {4, 0}) ExpectAllAsFresh(kept, value);
    EXPECT_GT(named(), planted.size());
    kept.clear();
    EXPECT_EQ(named(), planted.size()) << "a freed result leaves files behind";
  }
  for (const std::string& name : planted) {
    std::ifstream in(name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "other") << name;
  }
}

// Rows changed by another process between executions are seen at the next
// one, with results moved to disk on the way.
TEST_F(ResultTableReuseTest, KeptStatementsSeeAnotherProcessesChanges) {
  {
    TDataSession* s = NewSession();
    MakeTables(s);
    s->CloseDataDirectory(Folder(s), false);
    engine.CloseDataSession(s);
  }
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    for (const char* sql : {"UPDATE t SET g = 6, s = 'elsewhere' WHERE k < 150",
                            "DELETE FROM u WHERE k > 100", "INSERT INTO t VALUES (999, 1, 'late')"}) {
      TQueryStatement statement(d);
      statement.PrepareStatement(sql, 1, 1);
      Execute(statement);
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
    return c.ToParent('d') ? 0 : 2;
  });
  engine.Files().SetTempMemorySize(2048);
  auto kept = PrepareAll();
  ExpectAllAsFresh(kept, 4);
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  for (int32_t value : {4, 6, 1}) ExpectAllAsFresh(kept, value);
}

// An execution stopped by the abort callback, or by an error in the middle of
// its rows, leaves the next execution of the same statement right.
TEST_F(ResultTableReuseTest, AnAbortOrAnErrorLeavesTheNextExecutionRight) {
  MakeTables();
  engine.Files().SetTempMemorySize(2048);
  struct TAbort {
    int Calls = 0;
    static bool Once(intptr_t data, uint16_t, bool& abort) {
      auto& self = *reinterpret_cast<TAbort*>(data);
      abort = self.Calls++ == 0;
      return true;
    }
  } stop;
  int aborted = 0;
  for (const char* sql : kReuseStatements) {
    SCOPED_TRACE(sql);
    TQueryStatement statement(Folder());
    stop.Calls = 0;
    statement.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&stop), &TAbort::Once);
    statement.PrepareStatement(sql, 1, 1);
    try {
      testing::ResultRowsWith(statement, 2);
    } catch (const EKORMELEngineError&) {
    }
    if (stop.Calls > 0) ++aborted;
    statement.SetAbortProgressCallback(0, nullptr);
    {
      // The stopped execution left the plan as preparation decided it.
      TQueryStatement fresh(Folder());
      fresh.PrepareStatement(sql, 1, 1);
      EXPECT_TRUE(SamePlans(*statement.DataQuery(), *fresh.DataQuery()));
    }
    EXPECT_EQ(testing::ResultRowsWith(statement, 2), Fresh(sql, 2));
    EXPECT_EQ(testing::ResultRowsWith(statement, 5), Fresh(sql, 5));
  }
  EXPECT_GT(aborted, 0) << "no execution was stopped";
  // A value that fails from row 251 on, after many rows were written.
  const std::string failing = "SELECT k, SQRT(250 - k) FROM t WHERE k >= ? ORDER BY k";
  TQueryStatement statement(Folder());
  statement.PrepareStatement(failing.c_str(), 1, 1);
  uint16_t code = 0;
  try {
    testing::ResultRowsWith(statement, 1);
  } catch (const EKORMELEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, KORMEL_SQLEXEC);
  {
    TQueryStatement fresh(Folder());
    fresh.PrepareStatement(failing.c_str(), 1, 1);
    EXPECT_TRUE(SamePlans(*statement.DataQuery(), *fresh.DataQuery()));
  }
  Run("DELETE FROM t WHERE k > 250");
  EXPECT_EQ(testing::ResultRowsWith(statement, 1), Fresh(failing, 1));
  EXPECT_EQ(testing::ResultRowsWith(statement, 2).size(), 249u);
}

// A statement prepared, executed and freed leaves its emptied result to the
// private folder, and the next result of exactly its shape is made from it:
// the same table (its name), every row and plan as a statement whose result
// was made new (the kept statements, prepared before any result was left).
// A result of another shape, however slight the difference, is made new;
// results that went to disk, or more than a few, are not kept.
TEST_F(ResultTableReuseTest, OneShotStatementsTakeTheEmptiedResultOfTheirShape) {
  MakeTables();
  auto kept = PrepareAll();
  // The shape of the last statement but for one detail each.
  const char* const same = std::end(kReuseStatements)[-1];
  const char* const others[] = {
      "SELECT k, g, s AS t FROM t WHERE k >= ?",             // a column's name
      "SELECT k, g, s FROM t WHERE k >= ? ORDER BY k DESC",  // the key's direction
      "SELECT k, g FROM t WHERE k >= ?",                     // a column fewer
      "SELECT k, g, s FROM u WHERE k >= ?",                  // the columns' origin
  };
  auto once = [&](const char* sql, int32_t value, std::string& name) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql, 1, 1);
    std::vector<std::string> rows = testing::ResultRowsWith(statement, value);
    name = statement.DataQuery()->FResultTable->TableName();
    EXPECT_LE(statement.DataQuery()->FResultTable->DataDirectory()->SpareResultCount(),
              TDataDirectory::kMaxSpareResults);
    return rows;
  };
  struct TCase {
    int64_t MemorySize;
    bool Reused;
  };
  for (const TCase c : {TCase{0, false}, TCase{-1, true}}) {
    SCOPED_TRACE(c.MemorySize);
    engine.Files().SetTempMemorySize(c.MemorySize);
    for (int32_t value : {3, 0, 5}) {
      for (size_t n = 0; n < kept.size(); ++n) {
        SCOPED_TRACE(kReuseStatements[n]);
        std::string names[2];
        for (std::string& name : names) {
          TQueryStatement fresh(Folder());
          fresh.PrepareStatement(kReuseStatements[n], 1, 1);
          EXPECT_TRUE(SamePlans(*fresh.DataQuery(), *kept[n]->DataQuery()));
          EXPECT_EQ(once(kReuseStatements[n], value, name), testing::ResultRowsWith(*kept[n], value));
        }
        EXPECT_EQ(names[0] == names[1], c.Reused) << names[0] << " then " << names[1];
      }
    }
    for (const char* sql : others) {
      SCOPED_TRACE(sql);
      std::string left, taken;
      once(same, 100, left);
      EXPECT_EQ(once(sql, 100, taken), Fresh(sql, 100));
      EXPECT_NE(taken, left);
    }
    EXPECT_EQ(PrivateFiles(), 0u) << "a freed result leaves files behind";
  }
}

// A one-shot statement whose result takes a spare makes up no name of its
// own: of ten statements of one shape only the first makes its table, and
// only that one takes a name from the folder's sequence.
TEST_F(ResultTableReuseTest, ResultsTakingASpareMakeUpNoName) {
  MakeTables();
  engine.Files().SetTempMemorySize(-1);
  const char* const sql = std::end(kReuseStatements)[-1];
  TDataDirectory* results = nullptr;
  auto once = [&] {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql, 1, 1);
    std::vector<std::string> rows = testing::ResultRowsWith(statement, 290);
    results = statement.DataQuery()->FResultTable->DataDirectory();
    return rows;
  };
  const std::vector<std::string> expected = Fresh(sql, 290);
  // The number a name made now carries.
  auto next = [&] {
    const std::string name = results->GetTempResultTableName();
    return std::stoi(name.substr(name.find('_') + 1));
  };
  EXPECT_EQ(once(), expected);
  const int32_t before = next();
  for (int n = 0; n < 10; ++n) EXPECT_EQ(once(), expected);
  EXPECT_EQ(next(), before + 1);
  EXPECT_EQ(PrivateFiles(), 0u) << "a freed result leaves files behind";
}

// A result refused before its table is made names it as any private
// result's errors do: "query (" + its name + ")", whether or not a spare of
// some shape waits.
TEST_F(ResultTableReuseTest, AResultRefusedBeforeItIsMadeIsNamedInTheError) {
  MakeTables();
  engine.Files().SetTempMemorySize(-1);
  auto repeated = [](const std::string& item, int32_t count) {
    std::string list = item;
    for (int32_t n = 1; n < count; ++n) list += ", " + item;
    return list;
  };
  struct TCase {
    std::string Sql;
    uint16_t Code;
  };
  const TCase cases[] = {
      // An average of an integer keeps two helper fields.
      {"SELECT " + repeated("k", 1023) + ", AVG(k) FROM t GROUP BY k", KORMEL_FLDLIMIT},
      {"SELECT k FROM t ORDER BY " + repeated("k", 128), KORMEL_INDEXLIMIT},
      {"SELECT k, COUNT(*) FROM t GROUP BY " + repeated("k", 129), KORMEL_INDEXLIMIT},
  };
  for (bool spare : {false, true}) {
    if (spare) Fresh(std::end(kReuseStatements)[-1], 1);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Sql.substr(0, 40));
      TQueryStatement statement(Folder());
      try {
        statement.PrepareStatement(c.Sql.c_str(), 1, 1);
        ADD_FAILURE() << "prepared";
      } catch (const EKORMELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, c.Code);
        EXPECT_EQ(e.ErrorTableName.rfind("query (", 0), 0u) << e.ErrorTableName;
        EXPECT_GT(e.ErrorTableName.size(), std::string("query ()").size()) << e.ErrorTableName;
      }
    }
  }
}

}  // namespace
}  // namespace kormel

namespace kormel {
namespace {

// One-shot statements of many shapes in turn in one session, each result
// freed before the next statement takes a spare, give what each gives in a
// session of its own: a spare taken by a result of another shape, or
// reused with anything of the last result left in it, shows in the rows or
// the column types. The shapes differ in columns, their order, types and
// sizes, BLOB columns, the secondary index (DISTINCT, GROUP BY, none) and
// the order; an INTO table and failing statements come in between.
TEST_F(ResultTableReuseTest, OneShotStatementsOfEveryShapeInTurnAnswerAsInASessionOfTheirOwn) {
  MakeTables();
  engine.Files().SetTempMemorySize(-1);
  for (const char* sql :
       {"CREATE TABLE w (k INTEGER, m MEMO, f FLOAT, d DATE, c CHAR(8), PRIMARY KEY (k))",
        "INSERT INTO w VALUES (1, 'first memo', 1.5, '2026-01-02', 'one')",
        "INSERT INTO w VALUES (2, NULL, -2.25, NULL, 'two')",
        "INSERT INTO w VALUES (3, 'third, and a longer memo than the first', 0, '2026-12-15', "
        "NULL)"})
    Run(sql);
  const char* const sequence[] = {
      "SELECT * FROM t WHERE k = 5",
      "SELECT k, s FROM t WHERE k = 6",
      "SELECT s, k FROM t WHERE k = 7",
      "SELECT g FROM t WHERE k < 30",
      "SELECT DISTINCT g FROM t WHERE k < 30",
      "SELECT g FROM t WHERE k < 12",
      "SELECT g, COUNT(*) FROM t GROUP BY g",
      "SELECT DISTINCT g FROM t WHERE k > 250",
      "SELECT k, g, s FROM t WHERE k >= 295 ORDER BY s DESC",
      "SELECT * FROM w WHERE k <= 3",
      "SELECT nosuch FROM t",
      "SELECT k, m FROM w WHERE k = 3",
      "SELECT k, c FROM w WHERE k >= 1",
      "SELECT k, s FROM t WHERE k = 2",
      "SELECT k, g INTO r FROM t WHERE k < 4",
      "SELECT k, g FROM t WHERE k < 9",
      "SELECT * FROM r",
      "SELECT k, f, d FROM w WHERE k > 0 ORDER BY f",
      "SELECT k, s FROM t WHERE k = nosuch",
      "SELECT * FROM t WHERE k = 5",
      "SELECT k, m FROM w WHERE k = 1",
      "SELECT g, COUNT(*), MIN(s) FROM t WHERE k < 50 GROUP BY g",
      "SELECT g, COUNT(*) FROM t GROUP BY g",
      "SELECT * FROM w WHERE k <= 3",
  };
  // Rows with the result's column types, or the error's code.
  auto answer = [](TDataDirectory* folder, const char* sql) {
    std::vector<std::string> rows;
    try {
      TQueryStatement statement(folder);
      statement.PrepareStatement(sql, 1, 1);
      testing::ExecuteWithIntegers(statement, {});
      rows = testing::ResultRows(*statement.DataQuery());
      TDataCursor& result = *statement.DataQuery()->FResultTable;
      std::string types;
      for (uint16_t n = 1; n <= result.FieldCount(); ++n) {
        const TFieldDefinition& field = *result.GetFieldDefinition(n);
        types += field.FieldName + ":" + std::to_string(field.DataType) + "/" +
                 std::to_string(field.DataSize) + " ";
      }
      rows.push_back(types);
    } catch (const EKORMELEngineError& e) {
      rows = {"error " + std::to_string(e.ErrorCode)};
    }
    return rows;
  };
  std::vector<std::vector<std::string>> expected;
  for (const char* sql : sequence) {
    TDataSession* own = NewSession();
    TDataDirectory* folder = Folder(own);
    expected.push_back(answer(folder, sql));
    own->CloseDataDirectory(folder, false);
    engine.CloseDataSession(own);
  }
  // Twice in turn: the second round finds spares of every shape waiting.
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 0; n < std::size(sequence); ++n) {
      SCOPED_TRACE(sequence[n]);
      EXPECT_EQ(answer(Folder(), sequence[n]), expected[n]);
    }
  }
  EXPECT_EQ(expected[10].front().rfind("error ", 0), 0u);
  EXPECT_EQ(expected[13].size(), 2u);
}

}  // namespace
}  // namespace kormel
