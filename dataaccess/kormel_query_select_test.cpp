// The query component over SELECT, INSERT and UPDATE: results as datasets,
// parameters by value, the row limit, the master link and the result's life.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "classlib/dataset/data_link.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_functions.h"
#include "dataaccess/kormel_query.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

using namespace classlib;

// The folder as a path database; a table Sale of 30 rows (ID 1..30, Amount
// ID * 10, Area "N" for odd IDs, "S" for even ones).
class QuerySelect : public testing::DataAccessTest {
 protected:
  // The CREATE TABLE goes through SQL, the rows through a table component. Note and Data are never
  // set, so these rows leave them without a value. Counts in the tests below are worked out from
  // exactly these 30 rows, so a change here shifts them.
  void SetUp() override {
    Default().SetPrivateDir(private_folder.Path());
    Default().Open();
    Run("CREATE TABLE Sale (ID INTEGER, Area CHAR(4), Amount FLOAT, Note MEMO, Data BLOB, "
        "PRIMARY KEY (ID))");
    TKORMELTable table;
    table.SetTableName(folder.Path() + "Sale");
    table.Open();
    for (int id = 1; id <= 30; ++id) {
      table.Append();
      table.FieldByName("ID")->SetAsInteger(id);
      table.FieldByName("Area")->SetAsString(id % 2 != 0 ? "N" : "S");
      table.FieldByName("Amount")->SetAsFloat(id * 10.0);
      table.Post();
    }
  }
  // gtest calls TearDown before the fixture's destructor, so queries that a test left open are
  // destroyed while the base fixture still stands.
  void TearDown() override { queries_.clear(); }

  // The fixture owns the query. The returned pointer stays good until TearDown even when more
  // queries are added, because a growing vector moves the unique_ptrs and not the queries they
  // point to.
  TKORMELQuery* NewQuery(const std::string& sql) {
    queries_.push_back(std::make_unique<TKORMELQuery>());
    TKORMELQuery* query = queries_.back().get();
    query->SetDatabaseName(Path());
    query->SetSQL(sql);
    return query;
  }

  // Uses a query of its own that dies on return, so no statement from the setup is left over when
  // a test starts.
  int32_t Run(const std::string& sql) {
    TKORMELQuery query;
    query.SetDatabaseName(Path());
    query.SetSQL(sql);
    query.ExecSQL();
    return query.RowsAffected();
  }

 private:
  std::vector<std::unique_ptr<TKORMELQuery>> queries_;
};

// As the reports use it: parameters, Open, RecordCount, Last, FieldByName,
// reopened with other values; live and canned alike.
TEST_F(QuerySelect, ReportsUsage) {
  for (bool live : {true, false}) {
    TKORMELQuery* query =
        NewQuery("SELECT * FROM Sale WHERE Area = :Area AND Amount > :Min");
    query->SetRequestLive(live);
    query->ParamByName("Area")->SetAsString("N");
    query->ParamByName("Min")->SetAsFloat(100);
    query->Open();
    EXPECT_EQ(query->ResultIsLive(), live);
    EXPECT_EQ(query->RecordCount(), 10);  // 11, 13, ..., 29
    query->Last();
    EXPECT_EQ(query->FieldByName("ID")->AsInteger(), 29);
    query->Close();
    // Only the values change here, not the text, so the second Open has to pick up the new
    // parameter values by itself.
    query->ParamByName("Area")->SetAsString("S");
    query->ParamByName("Min")->SetAsFloat(250);
    query->Open();
    EXPECT_EQ(query->RecordCount(), 3);  // 26, 28, 30: 260, 280, 300
    query->First();
    EXPECT_EQ(query->FieldByName("Amount")->AsFloat(), 260);
    query->Close();
  }
}

TEST_F(QuerySelect, MaxRowCountReachesThePreparedStatement) {
  TKORMELQuery* query = NewQuery("SELECT * FROM Sale");
  query->Prepare();
  TQueryStatement* statement = query->StmtHandle();
  // The limit is set after Prepare, so it has to reach a statement that already exists. The
  // unchanged handle below shows that this happens without preparing again.
  query->SetMaxRowCount(10);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 10);
  EXPECT_EQ(query->StmtHandle(), statement);
  query->Close();
  // -1 means no limit: all 30 rows come back where the limit of 10 cut them off before.
  query->SetMaxRowCount(-1);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 30);
}

// Progress reaches OnQueryProgress while the statement runs; the callback
// is gone afterwards.
TEST_F(QuerySelect, QueryProgressDuringTheRunOnly) {
  TKORMELQuery* query = NewQuery("SELECT * FROM Sale WHERE Amount > 50");
  std::vector<uint16_t> percents;
  query->OnQueryProgress = [&](TKORMELQuery*, uint16_t percent, bool&) {
    percents.push_back(percent);
  };
  query->Prepare();
  query->Open();
  // ASSERT rather than EXPECT, because back() on an empty vector is undefined and the test must
  // stop here.
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // The statement is still there after Open, so it can be asked whether the run took its progress
  // callback away again.
  EXPECT_EQ(query->StmtHandle()->AbortProgress().Callback, nullptr);
}

// Export and table streams work on the open result; a parameter carries a
// result as a table stream into a table.
TEST_F(QuerySelect, TransfersOfTheResult) {
  TKORMELQuery* query = NewQuery("SELECT * FROM Sale WHERE ID <= 3");
  const std::string file = folder.Path() + "sale.txt";
  // Export works on the open result and does not open the query by itself: the same call fails
  // here and succeeds after Open.
  EXPECT_EQ(testing::DatabaseErrorOf([&] {
              query->ExportTable(file, {});
            }),
            "Cannot perform this operation on a closed dataset");
  query->Open();
  query->ExportTable(file, {});
  std::ifstream in(file);
  int lines = 0;
  // The export writes one line per row and no header line, so IDs 1 to 3 give three lines.
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 3);

  Run("CREATE TABLE Copy (ID INTEGER, Area CHAR(4), Amount FLOAT, Note MEMO, Data BLOB, "
      "PRIMARY KEY (ID))");
  TKORMELParams params;
  TKORMELParam* p = params.AddParam();
  // The whole result becomes the value of a single parameter, which is why its type turns into
  // ftBlob.
  p->AssignDataSet(*query);
  EXPECT_EQ(p->DataType(), ftBlob);
  TKORMELTable copy;
  copy.SetTableName(folder.Path() + "Copy");
  // The target is still closed at this point and is opened only afterwards to count the rows. Copy
  // has the same columns as Sale.
  p->AssignToDataSet(copy);
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 3);
}

// DDL statements reach the dataset's events of their kind.
TEST_F(QuerySelect, MaintenanceStatementsReachTheirEvents) {
  // One script with two kinds of statement: creating the index must feed OnIndexProgress and
  // verifying the table must feed OnVerifyLog, both from a single ExecSQL.
  TKORMELQuery* query = NewQuery("CREATE INDEX ByAmount ON Sale (Amount);\nVERIFY TABLE Sale");
  std::vector<uint16_t> indexProgress;
  std::vector<std::string> log;
  query->OnIndexProgress = [&](TKORMELDataSet*, uint16_t percent) {
    indexProgress.push_back(percent);
  };
  query->OnVerifyLog = [&](TKORMELDataSet*, const std::string& line) { log.push_back(line); };
  query->ExecSQL();
  EXPECT_FALSE(indexProgress.empty());
  EXPECT_FALSE(log.empty());
}

TEST_F(QuerySelect, CustomFunctionFromSQL) {
  Default().Close();
  // The function is registered while the database is closed and the engine inactive. Opening the
  // database afterwards is all the test does before it queries again.
  Engine().SetActive(false);
  TKORMELFunction* twice = Engine().Functions().CreateFunction(ftFloat, "Twice");
  twice->Params().CreateFunctionParam(ftFloat);
  Engine().SetOnCustomFunction(
      [](TKORMELEngine*, const std::string&, TKORMELParams& params, TVariant& result) {
        // The handler does not look at the function's name, which is enough while Twice is the
        // only one registered. Row 3 has Amount 30, so X is 60.
        result = TVariant(params.Items(0)->AsFloat() * 2);
      });
  Default().Open();
  TKORMELQuery* query = NewQuery("SELECT ID, Twice(Amount) AS X FROM Sale WHERE ID = 3");
  query->Open();
  EXPECT_EQ(query->FieldByName("X")->AsFloat(), 60);
}

// The result belongs to the statement; the dataset closes first on every
// path (the sanitizer tree checks the memory).
TEST_F(QuerySelect, ResultLivesWithTheStatement) {
  // Each pass takes one query through every way a result can end: Close, a new text while open,
  // the database closing under it, and destruction while open.
  for (bool live : {true, false}) {
    TKORMELQuery* query = NewQuery("SELECT * FROM Sale WHERE ID < 5");
    query->SetRequestLive(live);
    query->Open();
    query->Close();
    query->Open();
    query->SetSQL("SELECT * FROM Sale WHERE ID < 3");  // closes and unprepares
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    query->Prepare();
    query->Open();
    // ID < 3 leaves rows 1 and 2, so the result is that of the new text and not the four rows of
    // ID < 5.
    EXPECT_EQ(query->RecordCount(), 2);
    // Disconnecting the database closes and unprepares.
    query->Database()->Close();
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    // Neither the query is prepared nor the database opened by hand before this call; Open has to
    // do both again.
    query->Open();
  }
  // Destroyed while open.
}

TEST_F(QuerySelect, MasterLinkBindsAndRefreshes) {
  TKORMELTable master;
  master.SetTableName(folder.Path() + "Sale");
  master.Open();
  TDataSource source;
  source.SetDataSet(&master);
  TKORMELQuery* detail = NewQuery("SELECT * FROM Sale WHERE Amount = :Amount");
  detail->SetDataSource(&source);
  // No value is set for :Amount. It comes from the master's field of the same name: the master
  // stands on ID 1 with Amount 10, so the detail finds row 1.
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("ID")->AsInteger(), 1);
  // Moving the master is enough to run the detail again: Amount becomes 20 and the detail shows ID
  // 2 without a call on it.
  master.Next();
  EXPECT_EQ(detail->FieldByName("ID")->AsInteger(), 2);
  std::vector<TField*> masterFields, detailFields;
  // The two lists run in parallel: entry i of one is linked with entry i of the other. The single
  // parameter gives a single pair.
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master.FieldByName("Amount"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], detail->FieldByName("Amount"));
  TDataSource own;
  // This source shows the detail itself, so taking it as the master would make the query depend on
  // its own current record.
  own.SetDataSet(detail);
  EXPECT_EQ(testing::DatabaseErrorOf([&] { detail->SetDataSource(&own); }),
            "Circular data links are not allowed");
}

TEST_F(QuerySelect, ExecSQLOfAnUpdateLeavesItUnprepared) {
  TKORMELQuery* query = NewQuery("UPDATE Sale SET Amount = Amount + 1 WHERE Area = :R");
  query->ParamByName("R")->SetAsString("N");
  query->ExecSQL();
  // Area "N" stands for the odd IDs 1 to 29, which are 15 rows.
  EXPECT_EQ(query->RowsAffected(), 15);
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->Database(), nullptr);
  // Prepared first, it stays prepared.
  query->Prepare();
  // Who prepared decides what remains: the first ExecSQL prepared for itself and let the statement
  // and the database go, this one finds a prepared statement and leaves it.
  query->ExecSQL();
  EXPECT_TRUE(query->Prepared());
}

TEST_F(QuerySelect, ScriptOfCreateInsertSelect) {
  TKORMELQuery* query = NewQuery(
      "CREATE TABLE T (ID INTEGER, Name CHAR(10));\n"
      "INSERT INTO T (ID, Name) VALUES (1, 'a');\n"
      "INSERT INTO T (ID, Name) VALUES (2, :B);\n"
      "SELECT * FROM T ORDER BY ID");
  // The third statement's parameter exists once the run reaches it.
  std::vector<int> counts;
  query->OnGetParams = [&](TKORMELQuery* sender) {
    counts.push_back(sender->ParamCount());
    // Only the type is set and no value, so the second row's Name goes in as NULL, which the last
    // check of this test reads back.
    sender->ParamByName("B")->SetDataType(ftString);
  };
  query->ExecSQL();
  // One call with one parameter: the handler ran for the INSERT with :B and not for the statements
  // without parameters.
  EXPECT_EQ(counts, std::vector<int>{1});
  EXPECT_TRUE(query->Active());
  // The count adds up over the script: nothing for CREATE TABLE, one for each INSERT and two for
  // the rows of the SELECT, 4 in all.
  EXPECT_EQ(query->RowsAffected(), 0 + 1 + 1 + 2);
  // The text is back at the first statement although the open result belongs to the last one.
  EXPECT_EQ(query->Text(), "CREATE TABLE T (ID INTEGER, Name CHAR(10))\n");
  EXPECT_EQ(query->RecordCount(), 2);
  query->Last();
  EXPECT_TRUE(query->FieldByName("Name")->IsNull());
}

TEST_F(QuerySelect, ValuesRoundTripThroughInsertAndSelect) {
  // The length is given because the value starts with a zero byte; as a plain C string it would be
  // empty.
  const std::string zeros("\0a\0\0", 4);
  TKORMELQuery* insert =
      NewQuery("INSERT INTO Sale (ID, Area, Note, Data) VALUES (:ID, :R, :N, :D)");
  insert->ParamByName("ID")->SetAsInteger(100);
  insert->ParamByName("R")->SetAsString("   ");  // blanks: NULL
  insert->ParamByName("N")->SetAsString(std::string(600, 'm'));
  insert->ParamByName("D")->SetAsBlob(zeros);
  insert->ExecSQL();
  // The second run sets ID, R and D again but not N, which keeps the value of the first run.
  insert->ParamByName("ID")->SetAsInteger(101);
  insert->ParamByName("R")->SetDataType(ftFixedChar);
  insert->ParamByName("R")->SetValue(TVariant("x "));  // CHAR keeps its blanks
  insert->ParamByName("D")->SetAsBlob(std::string());
  insert->ExecSQL();
  // The fixture's IDs end at 30, so this finds just the two rows inserted here, 100 before 101.
  TKORMELQuery* select = NewQuery("SELECT * FROM Sale WHERE ID >= 100 ORDER BY ID");
  select->Open();
  ASSERT_EQ(select->RecordCount(), 2);
  EXPECT_TRUE(select->FieldByName("Area")->IsNull());
  EXPECT_EQ(select->FieldByName("Note")->AsString(), std::string(600, 'm'));
  EXPECT_EQ(select->FieldByName("Data")->AsString(), zeros);
  select->Next();
  EXPECT_EQ(select->FieldByName("Area")->AsString(), "x ");
}

// A live result whose columns stand in another order than the table's:
// the WHERE still reads each column, so live and canned give the same rows.
TEST_F(QuerySelect, LiveResultInAnotherColumnOrder) {
  // Expected rows: 15 odd IDs have Area "N", IDs 4 to 30 are 27, and Amount above 100 starts at ID
  // 11, which leaves 20.
  const struct {
    const char* sql;
    int rows;
  } cases[] = {
      {"SELECT ID, Amount FROM Sale WHERE Area = 'N'", 15},
      {"SELECT Amount, ID FROM Sale WHERE ID > 3", 27},
      {"SELECT ID, Amount, Area FROM Sale WHERE Amount > 100", 20},
  };
  for (const auto& c : cases) {
    for (bool live : {true, false}) {
      TKORMELQuery* query = NewQuery(c.sql);
      query->SetRequestLive(live);
      query->Open();
      // The rows are counted by walking as well as through RecordCount, so a filter that is wrong
      // in only one of the two shows up.
      int walked = 0;
      for (query->First(); !query->Eof(); query->Next()) ++walked;
      EXPECT_EQ(walked, c.rows) << c.sql << (live ? " live" : " canned");
      EXPECT_EQ(query->RecordCount(), c.rows) << c.sql << (live ? " live" : " canned");
      query->Close();
    }
  }
}

}  // namespace
}  // namespace kormel
