/*
 * Checks how a query component runs a text of one or more statements against a named database. A
 * run takes the statements in order, raises an event before and after each, asks an error handler
 * whether to go on, retry or abort, and ends with the first statement showing again. The tests
 * follow what the query holds meanwhile: a run that prepared for itself lets the statement and the
 * database go, while an explicit Prepare keeps both until UnPrepare, a new text or the database's
 * closing. The fixture owns queries and database and releases the queries first.
 */
#include "dataaccess/kormel_query.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

using namespace classlib;
using testing::DatabaseErrorOf;

// A named database "Shop" on the test folder, connected, and queries on it.
class KORMELQuery : public testing::DataAccessTest {
 protected:
  void SetUp() override {
    Default().Open();
    database_ = std::make_unique<TKORMELDatabase>();
    database_->SetDatabaseName("Shop");
    database_->SetDirectory(Path());
    database_->Open();
  }
  // The queries go before the database, since a prepared query still holds it.
  void TearDown() override {
    queries_.clear();
    database_.reset();
  }

  TKORMELQuery* NewQuery(const std::string& sql = "") {
    queries_.push_back(std::make_unique<TKORMELQuery>());
    TKORMELQuery* query = queries_.back().get();
    query->SetDatabaseName("Shop");
    // An empty sql leaves the query without any text, the state in which preparing, executing and
    // opening have to fail.
    if (!sql.empty()) query->SetSQL(sql);
    return query;
  }

  // Looks for the table's .dat file on disk instead of asking the database, so the answer does not
  // depend on the component under test.
  bool TableExists(const std::string& name) {
    return std::ifstream(folder.Path() + name + ".dat").good();
  }

  // The texts of the statements the query runs, in order.
  static void RecordStatements(TKORMELQuery* query, std::vector<std::string>& texts) {
    // The vector is captured by reference and must outlive the query's runs. The text is noted
    // before the statement executes, so one that fails while running is in the list, and one that
    // is retried is there twice.
    query->BeforeExecute = [&texts](TKORMELQuery* sender) { texts.push_back(sender->Text()); };
  }

  TKORMELDatabase& Database() { return *database_; }

 private:
  // Declared before queries_, so that destruction in reverse order also removes the queries first.
  std::unique_ptr<TKORMELDatabase> database_;
  std::vector<std::unique_ptr<TKORMELQuery>> queries_;
};

TEST(StatementTypeOfKind, EveryKind) {
  // The position in this array is the kind's number, so the order matters: 23 entries for kinds 0
  // to 22.
  const TSQLStatementType expected[] = {
      stUnknown,          stSelect,           stInsert,        stUpdate,
      stDelete,           stCreateTable,      stAlterTable,    stEmptyTable,
      stOptimizeTable,    stExportTable,      stImportTable,   stVerifyTable,
      stRepairTable,      stUpgradeTable,     stDropTable,     stRenameTable,
      stCreateIndex,      stDropIndex,        stStartTransaction,
      stRollbackTransaction, stCommitTransaction, stBackup,  stRestore,
  };
  for (uint8_t kind = 0; kind < std::size(expected); ++kind)
    EXPECT_EQ(StatementTypeOfKind(kind), expected[kind]) << int(kind);
  // 23 is the first number past the table and 255 the largest a uint8_t holds; both have to give
  // stUnknown instead of reading beyond the end.
  EXPECT_EQ(StatementTypeOfKind(23), stUnknown);
  EXPECT_EQ(StatementTypeOfKind(255), stUnknown);
}

TEST_F(KORMELQuery, ScriptRunsEachStatementAndShowsTheFirstAgain) {
  TKORMELQuery* query = NewQuery(
      "CREATE TABLE A (ID INTEGER);\n"
      "CREATE TABLE B (ID INTEGER, Name CHAR(10)); -- B\n"
      "CREATE INDEX ByName ON B (Name)");
  std::vector<std::string> texts;
  RecordStatements(query, texts);
  int after = 0;
  query->AfterExecute = [&](TKORMELQuery*) { ++after; };
  query->ExecSQL();
  // The semicolon is dropped, but the rest of its line stays with the statement before it: the
  // line break, and for the second statement the "-- B" comment as well.
  EXPECT_EQ(texts, (std::vector<std::string>{"CREATE TABLE A (ID INTEGER)\n",
                                             "CREATE TABLE B (ID INTEGER, Name CHAR(10)) -- B\n",
                                             "CREATE INDEX ByName ON B (Name)"}));
  EXPECT_EQ(after, 3);
  EXPECT_TRUE(TableExists("A"));
  EXPECT_TRUE(TableExists("B"));
  EXPECT_EQ(query->Text(), "CREATE TABLE A (ID INTEGER)\n");
  EXPECT_FALSE(query->Active());
  // Nothing holds the statement: the run let it go with the database.
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
  EXPECT_EQ(query->Plan().Count(), 1);
}

TEST_F(KORMELQuery, ParseErrorOfTheSecondStatementNamesTheScriptsLineAndColumn) {
  TKORMELQuery* query = NewQuery("CREATE TABLE A (ID INTEGER); CREATE TABLE B (ID INTEGER);\n"
                                 "  CREATE TABEL C (ID INTEGER)");
  std::vector<std::string> texts;
  RecordStatements(query, texts);
  try {
    query->ExecSQL();
    FAIL() << "no error";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_SQLPARSE);
    EXPECT_NE(std::string(e.what()).find("at line 2, column 10"), std::string::npos) << e.what();
  }
  // The third statement fails while it is parsed, before BeforeExecute, so only two texts are
  // noted. What the first two did stays done.
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_TRUE(TableExists("B"));
  // The text ends in a blank because the script has a blank, not a line break, after the first
  // semicolon.
  EXPECT_EQ(query->Text(), "CREATE TABLE A (ID INTEGER) ");
  EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(KORMELQuery, ErrorActions) {
  // The second statement fails; the handler's answer decides.
  const std::string script = "CREATE TABLE A (ID INTEGER);\nDROP TABLE Missing;\nCREATE TABLE C (ID INTEGER)";
  {
    TKORMELQuery* query = NewQuery(script);
    std::vector<std::string> texts;
    RecordStatements(query, texts);
    int errors = 0;
    query->OnQueryError = [&](TKORMELQuery*, const std::exception&, TAbortAction& action) {
      // The action arrives as aaContinue. A handler that leaves it alone skips the failed
      // statement, so table C is still created.
      EXPECT_EQ(action, aaContinue);
      ++errors;
    };
    query->ExecSQL();
    EXPECT_EQ(errors, 1);
    // All three texts are noted: DROP TABLE Missing parses well and fails only when it runs.
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_TRUE(TableExists("C"));
  }
  {
    // Retry after the handler made the missing table: the same statement
    // runs again, then the rest.
    TKORMELQuery* query = NewQuery("DROP TABLE A;\n" + script.substr(script.find('\n') + 1));
    TKORMELQuery* fixer = NewQuery("CREATE TABLE Missing (ID INTEGER)");
    std::vector<std::string> texts;
    RecordStatements(query, texts);
    query->OnQueryError = [&](TKORMELQuery*, const std::exception&, TAbortAction& action) {
      // The fixer is a second query on the same database, run from inside the handler while the
      // first query's run waits for its answer.
      fixer->ExecSQL();
      action = aaRetry;
    };
    // Table C is there from the block above, so the first DROP works. DROP TABLE Missing fails
    // once, the fixer creates the table, and the retry drops it; hence that text appears twice in
    // the list.
    query->SetSQL("DROP TABLE C;\nDROP TABLE Missing;\nCREATE TABLE D (ID INTEGER)");
    query->ExecSQL();
    EXPECT_EQ(texts, (std::vector<std::string>{"DROP TABLE C\n", "DROP TABLE Missing\n",
                                               "DROP TABLE Missing\n",
                                               "CREATE TABLE D (ID INTEGER)"}));
    EXPECT_FALSE(TableExists("Missing"));
    EXPECT_TRUE(TableExists("D"));
  }
}

// A retry scans the failed statement again, also the first statement of a
// script that ran before.
TEST_F(KORMELQuery, RetryOfTheFirstStatementInALaterRun) {
  TKORMELQuery* fixer = NewQuery("CREATE TABLE M (ID INTEGER)");
  TKORMELQuery* query = NewQuery("DROP TABLE M;\nCREATE TABLE IF NOT EXISTS Q (ID INTEGER)");
  std::vector<std::string> texts;
  RecordStatements(query, texts);
  query->OnQueryError = [&](TKORMELQuery*, const std::exception&, TAbortAction& action) {
    fixer->ExecSQL();
    action = aaRetry;
  };
  // M exists for the first run, which drops it without an error. The second run then fails at its
  // very first statement, which is the case under test.
  fixer->ExecSQL();
  query->ExecSQL();
  // Forgets the first run's texts so that the list shows the second run alone. IF NOT EXISTS lets
  // the script's last statement pass although Q is already there.
  texts.clear();
  query->ExecSQL();
  EXPECT_EQ(texts, (std::vector<std::string>{"DROP TABLE M\n", "DROP TABLE M\n",
                                             "CREATE TABLE IF NOT EXISTS Q (ID INTEGER)"}));
  EXPECT_FALSE(TableExists("M"));
}

TEST_F(KORMELQuery, AbandonedRunRollsBackTheScriptsTransaction) {
  // DDL commits an open transaction; a second START TRANSACTION fails
  // inside it.
  const std::string script =
      "START TRANSACTION;\nSTART TRANSACTION;\nCREATE TABLE Z (ID INTEGER)";
  {
    TKORMELQuery* query = NewQuery(script);
    bool inTransaction = false;
    query->OnQueryError = [&](TKORMELQuery*, const std::exception&, TAbortAction& action) {
      // The transaction is still open while the handler decides; the rollback comes only after the
      // answer.
      inTransaction = Database().InTransaction();
      action = aaAbort;
    };
    // With aaAbort the caller sees EAbort and not the engine's error.
    EXPECT_THROW(query->ExecSQL(), EAbort);
    EXPECT_TRUE(inTransaction);
    EXPECT_FALSE(Database().InTransaction());
    EXPECT_FALSE(TableExists("Z"));
  }
  {
    TKORMELQuery* query = NewQuery(script);
    // Without a handler the engine's own error reaches the caller, and the script's transaction is
    // rolled back all the same.
    EXPECT_THROW(query->ExecSQL(), EKORMELEngineError);
    EXPECT_FALSE(Database().InTransaction());
    EXPECT_FALSE(TableExists("Z"));
  }
  // A transaction the script did not start stays, also when the script's
  // own START TRANSACTION fails.
  Database().StartTransaction();
  // Fails because a transaction is already open. As this script did not start it, the failed run
  // must leave it alone.
  EXPECT_THROW(NewQuery("START TRANSACTION")->ExecSQL(), EKORMELEngineError);
  EXPECT_TRUE(Database().InTransaction());
  Database().Rollback();
}

TEST_F(KORMELQuery, PreparedScriptRunsEachStatementOncePerRun) {
  // The script can run twice in a row: A is dropped again within it, and B is created only if it
  // does not exist.
  TKORMELQuery* query = NewQuery(
      "CREATE TABLE A (ID INTEGER);\nDROP TABLE A;\nCREATE TABLE IF NOT EXISTS B (ID INTEGER)");
  std::vector<std::string> texts;
  RecordStatements(query, texts);
  // Prepare takes the script's first statement but runs nothing, as the list below holds exactly
  // two rounds of three texts.
  query->Prepare();
  EXPECT_EQ(query->SQLStatementType(), stCreateTable);
  query->ExecSQL();
  query->ExecSQL();
  const std::vector<std::string> once = {"CREATE TABLE A (ID INTEGER)\n", "DROP TABLE A\n",
                                         "CREATE TABLE IF NOT EXISTS B (ID INTEGER)"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(texts, twice);
  // Prepare holds the database; Prepare again starts from the first.
  EXPECT_TRUE(query->Prepared());
  EXPECT_NE(query->Database(), nullptr);
  query->Prepare();
  EXPECT_EQ(query->SQLStatementType(), stCreateTable);
  query->UnPrepare();
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(KORMELQuery, PreparingAndItsErrors) {
  TKORMELQuery* query = NewQuery();
  // ExecSQL, Prepare and Open each refuse a query without text, and none of them leaves the
  // database held.
  EXPECT_EQ(DatabaseErrorOf([&] { query->ExecSQL(); }), "No SQL statement available");
  EXPECT_EQ(DatabaseErrorOf([&] { query->Prepare(); }), "No SQL statement available");
  EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "No SQL statement available");
  EXPECT_EQ(query->Database(), nullptr);
  query->SetSQL("CREATE TABLE A (ID INTEGER)");
  EXPECT_EQ(query->MaxRowCount(), -1);
  query->SetPrepared(true);
  TQueryStatement* statement = query->StmtHandle();
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(statement->MaxNumOfRows(), -1);
  query->SetMaxRowCount(10);
  // The same handle shows that the new limit went into the prepared statement, which now holds 10
  // instead of -1.
  EXPECT_EQ(query->StmtHandle(), statement);
  EXPECT_EQ(statement->MaxNumOfRows(), 10);
  EXPECT_EQ(query->TableName(), "A");
  EXPECT_FALSE(query->ResultIsLive());
  // A new text unprepares and lets the database go.
  query->SetSQL("CREATE TABLE B (ID INTEGER)");
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
  EXPECT_EQ(query->SQLStatementType(), stUnknown);
  // Opening over a statement without result.
  query->SetName("Q");
  // Open runs the statement before it finds that there is no result, so B exists in spite of the
  // error. The component's name, set just above, leads the message.
  EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "Q: Error creating table handle");
  EXPECT_TRUE(TableExists("B"));
  EXPECT_EQ(query->Database(), nullptr);
  // A failed prepare holds nothing.
  query->SetSQL("CREATE TABEL X");
  EXPECT_THROW(query->Prepare(), EKORMELEngineError);
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(KORMELQuery, ParamsFollowTheText) {
  // Nothing is run in this test, so no table t is needed; setting the text alone finds the
  // parameters. The :B inside quotes is part of a string, which leaves A and C.
  TKORMELQuery* query = NewQuery("SELECT * FROM t WHERE a = :A AND b = ':B' AND c = :C");
  EXPECT_EQ(query->Text(), "SELECT * FROM t WHERE a = ? AND b = ':B' AND c = ?");
  ASSERT_EQ(query->ParamCount(), 2);
  // Found under "c" although the text says :C, so the case of the name does not matter.
  query->ParamByName("c")->SetAsInteger(3);
  // Values carry over by name into the new text's parameters.
  query->SetSQL("SELECT * FROM t WHERE c = :C OR d = :D");
  EXPECT_EQ(query->ParamCount(), 2);
  EXPECT_EQ(query->ParamByName("C")->AsInteger(), 3);
  EXPECT_TRUE(query->ParamByName("D")->IsNull());
  EXPECT_EQ(DatabaseErrorOf([&] { query->ParamByName("A"); }), "Parameter 'A' not found");
  TKORMELParams values;
  values.CreateParam(ftInteger, "d")->SetAsInteger(4);
  values.CreateParam(ftInteger, "e")->SetAsInteger(5);
  // Values are taken over by name: d fills D, while e has no parameter in the text and is not
  // added, so the count stays 2.
  query->SetParams(values);
  EXPECT_EQ(query->ParamByName("D")->AsInteger(), 4);
  EXPECT_EQ(query->ParamCount(), 2);
  query->SetParamCheck(false);
  query->SetSQL("SELECT * FROM t WHERE x = :X");
  // With the check off a new text leaves the parameters as they are, still C and D. Had the text
  // been scanned, :X alone would make the count 1.
  EXPECT_EQ(query->ParamCount(), 2);
}

TEST_F(KORMELQuery, DatabaseExecuteFreesItsQuery) {
  EXPECT_EQ(Database().Execute("CREATE TABLE A (ID INTEGER)"), 0);
  EXPECT_TRUE(TableExists("A"));
  EXPECT_THROW(Database().Execute("CREATE TABEL B"), EKORMELEngineError);
  // No dataset is left on the database, neither by the call that worked nor by the one that threw.
  EXPECT_EQ(Database().DataSetCount(), 0);
  TKORMELQuery* query = NewQuery();
  // With a query passed in, Execute uses that one, and it keeps the text afterwards.
  Database().Execute("DROP TABLE A", nullptr, query);
  EXPECT_FALSE(TableExists("A"));
  EXPECT_EQ(query->SQL(), "DROP TABLE A");
}

TEST_F(KORMELQuery, DatabaseClosingUnpreparesAndFreesTheStatement) {
  TKORMELQuery* query = NewQuery("CREATE TABLE A (ID INTEGER)");
  query->Prepare();
  ASSERT_NE(query->Database(), nullptr);
  // Closing starts at the database here, and the prepared query has to let go of both its
  // statement and the database.
  Database().Close();
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
  // Destroying a prepared query lets everything go.
  TKORMELQuery* other = NewQuery("CREATE TABLE B (ID INTEGER)");
  other->Prepare();
  // Only the second query counts: preparing it connected the database again, while the first
  // stayed detached. It is left prepared for TearDown to destroy.
  EXPECT_EQ(Database().DataSetCount(), 1);
}

}  // namespace
}  // namespace kormel
