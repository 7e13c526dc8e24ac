// The statement object: parameter binding, transactions, the plan frame,
// callbacks and life after a folder reset.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/core/data_directory.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_plan.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

using testing::SqlFixture;

// Helpers for the tests below. Statements run here take no parameters, and a raised engine error
// becomes a value that can be compared.
class QueryStatementTest : public SqlFixture {
 protected:
  // Executes and answers the plan text.
  std::string Execute(TQueryStatement& statement, bool plan = true) {
    // The cursor is not handed on: callers look at the plan text, the error raised or the state
    // left on the statement.
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = plan}, text);
    return text;
  }

  // Creates the tables a statement reads: t(a, b, c), u(b), v(c).
  void CreateTables() {
    // Column b of u and column c of v are INTEGER like column a of t, because the plan test
    // compares a with the one and unites it with the other.
    for (const char* ddl : {"CREATE TABLE t (a INTEGER, b VARCHAR(5), c INTEGER)",
                            "CREATE TABLE u (b INTEGER)", "CREATE TABLE v (c INTEGER)"}) {
      TQueryStatement& create = NewStatement();
      create.PrepareStatement(ddl, 1, 1);
      Execute(create, /*plan=*/false);
    }
  }

  // The engine error an action raises: code and message.
  template <class Action>
  std::pair<uint16_t, std::string> ErrorOf(Action action) {
    // Only engine errors are turned into a value; any other exception escapes and fails the test.
    // Code 0 stands for no error, so a comparison with an error code also fails when the action
    // raises nothing.
    try {
      action();
    } catch (const EKORMELEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage};
    }
    return {0, ""};
  }
};

// The offset is that of the flag byte while the size counts the value alone, so a slot takes size
// + 1 bytes: an Integer of size 4 at offset 0 ends before offset 5.
TFieldDefinition Descriptor(uint8_t type, uint8_t subType, uint16_t size, uint16_t offset) {
  TFieldDefinition d;
  // The offset makes the name unique within one set of descriptors; binding goes by position, so
  // the name plays no part in it.
  d.FieldName = "P" + std::to_string(offset);
  d.DataType = type;
  d.SubType = subType;
  d.DataSize = size;
  d.Offset = offset;
  return d;
}

TEST_F(QueryStatementTest, ParametersBindByPositionAndLaterOnesKeepTheirValues) {
  CreateTables();
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("SELECT a FROM t WHERE a = ? AND b = ? AND c = ?", 1, 1);
  ASSERT_EQ(statement.ParametersCount(), 3);
  // Integer at 0, String(5) at 5, Integer at 12.
  TFieldDefinition d0 = Descriptor(dtInteger, 0, 4, 0);
  // A String(5) has size 6 because its terminating zero counts. With the flag at 5 the value fills
  // bytes 6 to 11, and the next slot starts at 12.
  TFieldDefinition d1 = Descriptor(dtString, 0, 6, 5);
  TFieldDefinition d2 = Descriptor(dtInteger, 0, 4, 12);
  TFieldDefinition* descriptors[] = {&d0, &d1, &d2};
  // Three slots of 5, 7 and 5 bytes make 17.
  uint8_t values[17] = {};
  values[0] = 1;
  PutLE32(values + 1, 42);
  values[5] = 1;
  // Five bytes take the terminator along with the four letters.
  std::memcpy(values + 6, "abcd", 5);
  values[12] = 1;
  PutLE32(values + 13, 7);

  // The buffer already holds a present value for the third parameter, but only two are handed in:
  // the count decides what is bound, not the buffer.
  statement.SetStatementParameters(2, descriptors, sizeof values, values);
  // This is a reference to the statement's own list, so the checks after each later binding see
  // the new values through it.
  const auto& p = statement.ConstantParameters();
  EXPECT_FALSE(p[0]->IsNull);
  EXPECT_EQ(p[0]->DataType, dtInteger);
  EXPECT_EQ(GetLE32(p[0]->Value()), 42u);
  EXPECT_STREQ(reinterpret_cast<const char*>(p[1]->Value()), "abcd");
  // The size comes from the descriptor, not from the text, which with its terminator would need
  // only 5.
  EXPECT_EQ(p[1]->DataSize(), 6);
  EXPECT_TRUE(p[2]->IsNull);  // never bound

  statement.SetStatementParameters(3, descriptors, sizeof values, values);
  EXPECT_EQ(GetLE32(p[2]->Value()), 7u);
  // Two again, the first one now NULL: the third keeps 7; a NULL's value
  // bytes are copied all the same.
  values[0] = 0;
  // The 8 goes into the third slot but must not arrive, since the next call again hands in two
  // descriptors.
  PutLE32(values + 13, 8);
  statement.SetStatementParameters(2, descriptors, sizeof values, values);
  EXPECT_TRUE(p[0]->IsNull);
  EXPECT_EQ(GetLE32(p[0]->Value()), 42u);
  EXPECT_FALSE(p[2]->IsNull);
  EXPECT_EQ(GetLE32(p[2]->Value()), 7u);
}

TEST_F(QueryStatementTest, BlobParametersComeThroughTheirHandles) {
  CreateTables();
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("INSERT INTO t VALUES (?, ?, ?)", 1, 1);
  // A slot carries only the length and the handle id, so the buffers have to be alive when the
  // parameters are bound.
  TBlobParameterBuffer memo("hello");
  // The explicit length is needed: taken as a plain C string, the text would end at its leading
  // zero.
  TBlobParameterBuffer bytes(std::string("\0\1\2", 3));
  TFieldDefinition d0 = Descriptor(dtBlob, stMemo, 8, 0);
  TFieldDefinition d1 = Descriptor(dtBlob, 0, 8, 9);
  TFieldDefinition d2 = Descriptor(dtBlob, stMemo, 8, 18);
  TFieldDefinition* descriptors[] = {&d0, &d1, &d2};
  // Each slot is 9 bytes, a flag, a 4-byte length and a 4-byte handle id, so the slots start at 0,
  // 9 and 18.
  uint8_t values[27] = {};
  values[0] = 1;
  PutLE32(values + 1, 5);
  PutLE32(values + 5, memo.HandleId());
  values[9] = 1;
  PutLE32(values + 10, 3);
  PutLE32(values + 14, bytes.HandleId());
  // A NULL BLOB: its length and handle are never read.
  values[18] = 0;
  PutLE32(values + 19, 0xFFFFFFFF);
  PutLE32(values + 23, 0xDEADBEEF);
  statement.SetStatementParameters(3, descriptors, sizeof values, values);
  const auto& p = statement.ConstantParameters();
  // A memo gains a terminating zero that counts in its size, 5 + 1 = 6, whereas the plain BLOB
  // below stays at its 3 bytes.
  EXPECT_EQ(p[0]->DataSize(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[0]->Value()), 6), std::string("hello\0", 6));
  EXPECT_EQ(p[1]->DataSize(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[1]->Value()), 3), std::string("\0\1\2", 3));
  EXPECT_TRUE(p[2]->IsNull);
}

TEST_F(QueryStatementTest, ParameterDescriptorsOutsideTheBufferAreRefused) {
  CreateTables();
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("DELETE FROM t WHERE a = ?", 1, 1);
  // The 1 is the flag at offset 0, so the value counts as present in all three cases.
  uint8_t values[16] = {1};
  // With its flag this slot needs 21 bytes, and the buffer has 16.
  TFieldDefinition beyond = Descriptor(dtString, 0, 20, 0);
  TFieldDefinition* descriptors[] = {&beyond};
  EXPECT_EQ(ErrorOf([&] { statement.SetStatementParameters(1, descriptors, sizeof values, values); })
                .first,
            KORMEL_SQLEXEC);
  // This slot of 9 bytes fits into the 16, so the refusal has to come from looking up the handle.
  TFieldDefinition blob = Descriptor(dtBlob, 0, 8, 0);
  descriptors[0] = &blob;
  PutLE32(values + 1, 4);
  PutLE32(values + 5, 0x7FFFFFF0);  // no such handle
  EXPECT_EQ(ErrorOf([&] { statement.SetStatementParameters(1, descriptors, sizeof values, values); })
                .first,
            KORMEL_SQLEXEC);
  // The length 4 from above stays in the slot and only the handle changes. The lookup now
  // succeeds, and the length is what gets refused.
  TBlobParameterBuffer shorter("ab");
  PutLE32(values + 5, shorter.HandleId());  // claims 4 bytes of 2
  EXPECT_EQ(ErrorOf([&] { statement.SetStatementParameters(1, descriptors, sizeof values, values); })
                .first,
            KORMEL_SQLEXEC);
}

// Each statement is prepared once and executed in several transaction states. The commit and the
// rollback fail first and work later, which also shows that a failed execution leaves a statement
// prepared.
TEST_F(QueryStatementTest, TransactionStatementsAndTheirErrors) {
  TDataDirectory* folder = Folder();
  const std::string name = folder->ProperDataDirectoryName();
  TQueryStatement& start = NewStatement();
  start.PrepareStatement("START TRANSACTION", 1, 1);
  TQueryStatement& commit = NewStatement();
  commit.PrepareStatement("COMMIT WORK FLUSH", 1, 1);
  TQueryStatement& rollback = NewStatement();
  rollback.PrepareStatement("ROLLBACK", 1, 1);

  const std::string none = "No transaction in progress for " + name + " database";
  EXPECT_EQ(ErrorOf([&] { Execute(commit); }), std::make_pair(KORMEL_SQLEXEC, none));
  EXPECT_EQ(ErrorOf([&] { Execute(rollback); }), std::make_pair(KORMEL_SQLEXEC, none));
  Execute(start);
  EXPECT_TRUE(folder->InTransaction);
  EXPECT_EQ(ErrorOf([&] { Execute(start); }),
            std::make_pair(KORMEL_SQLEXEC,
                           "Transaction already in progress for " + name + " database"));
  Execute(commit);
  EXPECT_FALSE(folder->InTransaction);
  // The commit ended the first transaction, so the rollback needs a second one to end.
  Execute(start);
  Execute(rollback);
  EXPECT_FALSE(folder->InTransaction);
}

TEST_F(QueryStatementTest, PlanFramesAccumulateOverExecutions) {
  CreateTables();
  TQueryStatement& statement = NewStatement();
  // The blank and the tab after the semicolon are there to be trimmed: the banner expected below
  // ends the text at the semicolon.
  statement.PrepareStatement(
      "SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION ALL SELECT c FROM v ; \t", 1, 1);
  const std::string equals(80, '=');
  const std::string dashes(80, '-');
  const std::string first = Execute(statement);
  // The frame: the banner and text, each sub-node's heading and footer
  // before the root's own sections, the root's footer last.
  const std::string banner =
      equals + "\r\nSQL statement (Executed with 4.29 Build 4)\r\n" + equals + "\r\n\r\n" +
      "SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION ALL SELECT c FROM v ;\r\n\r\n";
  EXPECT_EQ(first.substr(0, banner.size()), banner);
  const std::string sub = dashes + "\r\nSub-query\r\n" + dashes + "\r\n\r\nSELECT b FROM u\r\n\r\n";
  const std::string partner =
      dashes + "\r\nUNION ALL query\r\n" + dashes + "\r\n\r\nSELECT c FROM v\r\n\r\n";
  const size_t subAt = first.find(sub);
  const size_t partnerAt = first.find(partner);
  ASSERT_NE(subAt, std::string::npos);
  ASSERT_NE(partnerAt, std::string::npos);
  // The root writes its heading, then runs its sub-queries and then its merge partners, all before
  // its own step. The sub-query's frame therefore follows the banner directly.
  EXPECT_EQ(subAt, banner.size());
  EXPECT_LT(subAt, partnerAt);
  // The last such section belongs to the root, whose own step runs after the partner has finished.
  EXPECT_GT(first.rfind("Tables Involved"), partnerAt);
  // The elapsed time differs from run to run, so only the fixed text before and after it is
  // compared.
  const std::string footer = equals + "\r\n>>>>> 0 rows affected in ";
  EXPECT_NE(first.find(footer), std::string::npos);
  const std::string tail = " seconds\r\n" + equals + "\r\n";
  EXPECT_EQ(first.substr(first.size() - tail.size()), tail);

  // The second answer starts with the whole first one, its time included, because the stored plan
  // lines are kept and new ones are added behind them.
  const std::string second = Execute(statement);
  EXPECT_EQ(second.substr(0, first.size()), first);
  EXPECT_EQ(second.substr(first.size(), banner.size()), banner);
  // Without a plan nothing is added and nothing answered.
  EXPECT_EQ(Execute(statement, /*plan=*/false), "");
  const std::string third = Execute(statement);
  // Four executions, one of them without a plan, must leave three banners.
  size_t banners = 0;
  for (size_t at = third.find("SQL statement (Executed"); at != std::string::npos;
       at = third.find("SQL statement (Executed", at + 1))
    ++banners;
  EXPECT_EQ(banners, 3u);
}

TEST_F(QueryStatementTest, PlanLinesWrapAtEightyColumns) {
  const std::string a70(70, 'a');
  struct Case {
    std::string text;
    std::string wrapped;
  };
  // A line may break after a blank, a comma or a hyphen, but not inside quotes. With ten b the
  // line would reach 70 + 1 + 10 = 81 columns, so the word moves down; with nine it is exactly 80,
  // and the blank after it may hang over the edge. A CR LF in the text restarts the count, so the
  // 78 columns after "short" fit.
  const Case cases[] = {
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(81, 'x')},  // nowhere to break
      {a70 + " bbbbbbbbbb c", a70 + " \r\nbbbbbbbbbb c"},
      {a70 + " bbbbbbbbb c", a70 + " bbbbbbbbb \r\nc"},
      {a70 + ",bbbbbbbbbbbb", a70 + ",\r\nbbbbbbbbbbbb"},
      {a70 + "-bbbbbbbbbbbb", a70 + "-\r\nbbbbbbbbbbbb"},
      {a70 + " 'b c d e f g h'", a70 + " \r\n'b c d e f g h'"},
      {a70 + " \"b c d e f g h\"", a70 + " \r\n\"b c d e f g h\""},
      {"short\r\n" + a70 + " bbbbbbb", "short\r\n" + a70 + " bbbbbbb"},
      {a70 + " " + a70 + " " + a70, a70 + " \r\n" + a70 + " \r\n" + a70},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapPlanText(c.text, kPlanLineWidth), c.wrapped) << c.text;
}

TEST_F(QueryStatementTest, ResetStatementsRefuseWork) {
  TDataDirectory* folder = Folder();
  TQueryStatement& prepared = NewStatement();
  prepared.PrepareStatement("START TRANSACTION", 1, 1);
  TQueryStatement& fresh = NewStatement();
  // The reset reaches both registered statements, the prepared one and the one that has not been
  // prepared yet.
  folder->Reset();
  EXPECT_EQ(prepared.DataQuery(), nullptr);
  EXPECT_EQ(ErrorOf([&] { Execute(prepared); }).first, KORMEL_SQLEXEC);
  EXPECT_EQ(ErrorOf([&] { fresh.PrepareStatement("ROLLBACK", 1, 1); }).first, KORMEL_SQLEXEC);
  EXPECT_FALSE(folder->InTransaction);
}

TEST_F(QueryStatementTest, AFailedPrepareLeavesNothingToExecute) {
  TDataDirectory* folder = Folder();
  TQueryStatement& statement = NewStatement();
  // The stray x makes this a parse error, 11949, while the attempt to execute afterwards gives
  // 11950.
  EXPECT_EQ(ErrorOf([&] { statement.PrepareStatement("START TRANSACTION x", 1, 1); }).first,
            KORMEL_SQLPARSE);
  EXPECT_EQ(ErrorOf([&] { Execute(statement); }).first, KORMEL_SQLEXEC);
  EXPECT_FALSE(folder->InTransaction);
  TQueryStatement& never = NewStatement();
  EXPECT_EQ(ErrorOf([&] { Execute(never); }).first, KORMEL_SQLEXEC);
}

TEST_F(QueryStatementTest, StatementDefaultsAndKindsOfResult) {
  CreateTables();
  TQueryStatement& select = NewStatement();
  EXPECT_EQ(select.MaxNumOfRows(), -1);
  select.PrepareStatement("SELECT a FROM t", 1, 1);
  // Preparing hands the limit to the root node, and setting it later still reaches that node.
  EXPECT_EQ(select.DataQuery()->FMaxNumOfRows, -1);
  select.SetMaxNumOfRows(5);
  EXPECT_EQ(select.DataQuery()->FMaxNumOfRows, 5);
  const TDataQuery& node = *select.DataQuery();
  // This SELECT names no table options, so the settings that come out are the defaults.
  const TTableSettings header =
      node.TableOptions().Settings(TStatementTableOptions::NewTableSettings());
  EXPECT_EQ(header.IndexPageSize, 4096);
  EXPECT_EQ(header.BlobBlockSize, 512);
  EXPECT_EQ(header.UserMajorVersion, 1);
  EXPECT_EQ(header.LastAutoIncID, -1);
  EXPECT_EQ(node.FTopRows, -1);
  EXPECT_EQ(node.FRangeStart, -1);
  const TTextTransferFormat& format = node.TransferOptions().Format;
  EXPECT_EQ(format.Delimiter, ',');
  EXPECT_EQ(format.DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(format.TimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(format.DecSeparator, '.');

  TQueryStatement& update = NewStatement();
  update.SetWantLiveResult(false);
  update.PrepareStatement("UPDATE t SET a = 1", 1, 1);
  // An UPDATE asks for a live result by itself, whatever the caller has set.
  EXPECT_TRUE(update.DataQuery()->Shape().WantLiveResult);
  EXPECT_EQ(update.TableName(), "t");
  // Any non-null start value will do: had the cursor been null already, the check after the
  // execution would prove nothing.
  TDataCursor* result = reinterpret_cast<TDataCursor*>(&update);
  std::string plan;
  update.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
  EXPECT_EQ(result, nullptr);
}

// A canned result is a table of the session's private folder while its
// statement lives; freeing the statement deletes the table's files. A small
// one is held in the process under its name there, a larger one (memory
// size 0 here) is on disk. The small one is left, emptied, to the folder
// for the next result of its shape, and its files go with it when the
// folder drops it.
TEST_F(QueryStatementTest, CannedResultFilesGoWithTheirStatement) {
  CreateTables();
  // This counts files on disk only. A result held in the process does not show up here, although
  // the engine's own FileExists finds it.
  auto dataFiles = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_folder.Path()))
      count += entry.path().extension() == ".dat";
    return count;
  };
  for (const int64_t memorySize : {int64_t{0}, int64_t{-1}}) {
    SCOPED_TRACE(memorySize);
    engine.Files().SetTempMemorySize(memorySize);
    std::string name;
    {
      // A local statement is used because its destructor, at the end of this block, is what the
      // test is about.
      TQueryStatement statement(Folder());
      statement.SetWantLiveResult(false);
      statement.PrepareStatement("SELECT a, b FROM t ORDER BY b", 1, 1);
      Execute(statement, /*plan=*/false);
      ASSERT_FALSE(statement.IsLiveResult());
      // The name is kept outside the block, since the result table cannot be asked for it once the
      // statement is gone.
      name = private_folder.Path() + statement.ResultTable()->TableName() + ".dat";
      EXPECT_TRUE(engine.Files().FileExists(name, false));
      EXPECT_EQ(dataFiles(), memorySize == 0 ? 1 : 0);
    }
    EXPECT_EQ(dataFiles(), 0);
    const std::string path = session->PrivateDirectory();
    TDataDirectory* privateFolder = session->OpenDataDirectory(path, path, {});
    // With memory size 0 the result was on disk and nothing is left over; with -1 the emptied
    // table waits here as the one spare.
    EXPECT_EQ(privateFolder->SpareResultCount(), memorySize == 0 ? 0u : 1u);
    privateFolder->DropKeptTables();
    session->CloseDataDirectory(privateFolder, false);
    EXPECT_FALSE(engine.Files().FileExists(name, false));
    EXPECT_EQ(dataFiles(), 0);
  }
  engine.Files().SetTempMemorySize(-1);
}

// The client data handed to the callbacks is the address of such a log, which they cast back to
// find where to write.
struct TCallbackLog {
  intptr_t ClientData = 0;
  uint16_t Percent = 0;
  std::string Text;
};

bool LogProgress(intptr_t clientData, uint16_t percent) {
  auto* log = reinterpret_cast<TCallbackLog*>(clientData);
  log->ClientData = clientData;
  log->Percent = percent;
  return true;
}

// Asks for a stop from 50 percent on, and records the call like a plain progress report.
bool LogAbort(intptr_t clientData, uint16_t percent, bool& abort) {
  abort = percent >= 50;
  return LogProgress(clientData, percent);
}

bool LogStep(intptr_t clientData, const std::string& step, uint16_t percent) {
  reinterpret_cast<TCallbackLog*>(clientData)->Text = step;
  return LogProgress(clientData, percent);
}

TEST_F(QueryStatementTest, CallbacksRelayWithTheStatementsClientData) {
  TQueryStatement& statement = NewStatement();
  TCallbackLog first;
  TCallbackLog second;
  statement.SetProgressCallback(reinterpret_cast<intptr_t>(&first), LogProgress);
  statement.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&first), LogAbort);
  // A null procedure installs nothing, and the address passed with it is not kept either: the
  // client data is still 0 further down.
  statement.SetSteppedProgressCallback(reinterpret_cast<intptr_t>(&first), nullptr);
  // The relays take the node's address as their client data and pass the call on to the
  // statement's callback with the client data installed there.
  const auto node = reinterpret_cast<intptr_t>(statement.DataQuery());
  TDataQuery::ProgressRelay(node, 30);
  EXPECT_EQ(first.Percent, 30);
  bool abort = false;
  // At 60 percent LogAbort asks for the stop and also writes 60 into the first log, which is the
  // value still found there at the end.
  TDataQuery::AbortProgressRelay(node, 60, abort);
  EXPECT_TRUE(abort);
  // Only installed callbacks take the new client data.
  statement.CheckCallbacks(reinterpret_cast<intptr_t>(&second));
  EXPECT_EQ(statement.Progress().ClientData, reinterpret_cast<intptr_t>(&second));
  EXPECT_EQ(statement.SteppedProgress().ClientData, 0);
  TDataQuery::ProgressRelay(node, 70);
  EXPECT_EQ(second.Percent, 70);
  EXPECT_EQ(first.Percent, 60);
  // Not installed: nothing is called.
  TDataQuery::SteppedProgressRelay(node, "Verifying", 10);
  EXPECT_EQ(second.Text, "");
  statement.SetSteppedProgressCallback(reinterpret_cast<intptr_t>(&second), LogStep);
  TDataQuery::SteppedProgressRelay(node, "Verifying", 10);
  EXPECT_EQ(second.Text, "Verifying");
}

TEST_F(QueryStatementTest, ExecutionErrorsNameTheFolder) {
  TQueryStatement& statement = NewStatement();
  try {
    // This call does not return, so the checks in the handler cannot be skipped silently.
    statement.ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_SQLEXEC);
    EXPECT_EQ(e.ErrorMessage, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    EXPECT_EQ(e.ErrorTableName, Folder()->ProperDataDirectoryName());
    // Unlike a parse error, an execution error carries no position in the script.
    EXPECT_EQ(e.ErrorLine, 0);
  }
}

}  // namespace
}  // namespace kormel
