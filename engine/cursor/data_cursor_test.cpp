/*
 * Exercises a table cursor against real files: naming, opening and closing, field flags,
 * callbacks, header checks, index rebuilding and behaviour when file operations fail. The fixture
 * creates the table "orders" before each test, and cursors come from NewCursor, whose last
 * argument decides whether they are handed over open. Cursors on one table share a single
 * TDataTable that the data directory keeps, so several tests look at the directory's tables as
 * well as at the cursor. The last two tests repeat a set-up, one operation and a check while file
 * faults are injected.
 */
#include "engine/cursor/data_cursor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/data_directory.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::MakeField;

class DataCursorTest : public testing::OwnCursorFixture {
 protected:
  void SetUp() override { CreateTable("orders", CursorTableDefinition(OrderFields())); }
};

// Both slash styles end the folder part, and a .dat extension is dropped in either case, so
// "shop\orders.DAT" becomes "orders". Another extension belongs to the name, and 70 characters are
// cut to 60. The error name follows the same rules.
TEST_F(DataCursorTest, TableNameKeepsTheBaseNameCutTo60) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"orders", "orders"},
      {"/data/shop/orders.dat", "orders"},
      {"shop\\orders.DAT", "orders"},
      {"orders.txt", "orders.txt"},
      {std::string(70, 'x'), std::string(60, 'x')},
  };
  // The cursor has to stay closed here, because SetTableName raises KORMEL_TABLEOPEN on an open
  // one.
  TDataCursor* cursor = NewCursor("orders", nullptr, false, /*open=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    cursor->SetTableName(c.given);
    EXPECT_EQ(cursor->TableName(), c.stored);
    cursor->SetErrorTableName(c.given);
    EXPECT_EQ(cursor->ErrorTableName(), c.stored);
  }
}

TEST_F(DataCursorTest, NamesWhileOpenAndInErrors) {
  TDataCursor* cursor = NewCursor("orders");
  EXPECT_EQ(CodeOf([&] { cursor->SetTableName("other"); }), KORMEL_TABLEOPEN);
  // The refused rename must leave the old name in place.
  EXPECT_EQ(cursor->TableName(), "orders");
  // Unlike the table name, the error name may change while the cursor is open, and ProperTableName
  // then prefers it.
  cursor->SetErrorTableName("Order book");
  EXPECT_EQ(cursor->ProperTableName(), "Order book");
  try {
    // Field positions start at 1, so 0 is the nearest value out of range. The error carries the
    // position as text in its field name.
    cursor->GetFieldDefinitionByPos(0);
    FAIL();
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_OUTOFRANGE);
    EXPECT_EQ(e.ErrorTableName, "Order book");
    EXPECT_EQ(e.ErrorFieldName, "0");
    EXPECT_EQ(e.ErrorDatabaseName, cursor->ProperDataDirectoryName());
  }
}

TEST_F(DataCursorTest, OpenAndCloseStates) {
  TDataCursor* cursor = NewCursor("orders");
  // Kept so that the second OpenCursor below can be shown to hold on to the same table object.
  TDataTable* table = cursor->DataTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_TRUE(cursor->IsBOF());
  EXPECT_TRUE(cursor->IsEOF());  // an empty view
  EXPECT_EQ(cursor->FieldCount(), 2);
  EXPECT_EQ(cursor->RecordSize(), table->RecordSize());
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(1)->FieldOrigin, "orders.Name");
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2)->OriginFieldNum, 2);
  cursor->OpenCursor();  // open already: nothing
  EXPECT_EQ(cursor->DataTable(), table);
  // A repeated open must not count as another user, or the single close that follows would not
  // release the table.
  EXPECT_EQ(table->UseCount, 1);

  cursor->CloseCursor(true);
  cursor->CloseCursor(true);  // closed already: nothing
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->DataTable(), nullptr);
  EXPECT_EQ(cursor->CurrentRecord(), nullptr);
  EXPECT_EQ(cursor->CurrentPage(), nullptr);
  EXPECT_EQ(cursor->FieldCount(), 0);
  EXPECT_EQ(cursor->RecordSize(), 0);

  TDataCursor* source = NewCursor("orders", nullptr, false, false);
  // Set before opening, since OpenCursor picks the starting order: physical order for a source
  // table, index position 0 otherwise.
  source->SetSourceTable(true);
  source->OpenCursor();
  EXPECT_EQ(source->IndexPos(), kPhysicalOrder);
  EXPECT_TRUE(source->IsPhysicalNavigation());
}

TEST_F(DataCursorTest, FailedOpenLeavesTheCursorClosed) {
  TDataCursor* cursor = NewCursor("missing", nullptr, false, false);
  TDataDirectory* folder = cursor->DataDirectory();
  // Counted before the attempt, so that a table entry left behind by the failed open would show as
  // a difference.
  const int32_t tables = folder->TableCount();
  EXPECT_EQ(CodeOf([&] { cursor->OpenCursor(); }), KORMEL_OSENOENT);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->DataTable(), nullptr);
  EXPECT_EQ(folder->TableCount(), tables);
  // The same cursor object is reused: the rename is accepted only because the failed open left it
  // closed.
  cursor->SetTableName("orders");
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsOpen());
}

// Required or a maximum turns the validity flag on, while a default value alone sets only the
// defaults flag. Each definition gets its own table, t1 to t4, so no flag can carry over from the
// case before.
TEST_F(DataCursorTest, FieldFlagsFromTheDefinitions) {
  struct Case {
    const char* what;
    TFieldDefinition field;
    bool autoInc, validity, defaults;
  };
  TFieldDefinition autoInc = MakeField(1, "Id", dtInteger, 0, stAutoInc);
  TFieldDefinition required = MakeField(1, "Name", dtString, 10);
  required.Required = true;
  TFieldDefinition bounded = MakeField(1, "Qty", dtInteger, 0);
  bounded.Maximum = "10";
  TFieldDefinition defaulted = MakeField(1, "Qty", dtInteger, 0);
  defaulted.Default = "5";
  const Case cases[] = {
      {"autoinc", autoInc, true, false, false},
      {"required", required, false, true, false},
      {"maximum", bounded, false, true, false},
      {"default only", defaulted, false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "t" + std::to_string(++n);
    CreateTable(name, CursorTableDefinition({c.field}));
    TDataCursor* cursor = NewCursor(name);
    EXPECT_EQ(cursor->HasAutoIncFields(), c.autoInc);
    EXPECT_EQ(TCursorInternals::HasValidityChecks(*cursor), c.validity);
    EXPECT_EQ(TCursorInternals::HasDefaultValues(*cursor), c.defaults);
  }
}

// CountProgress is a free function that cannot reach a test's locals, so its results go through
// these variables. They outlive a test, which is why the test resets the count first.
int progress_calls = 0;
intptr_t progress_client = 0;
bool CountProgress(intptr_t client, uint16_t) {
  ++progress_calls;
  progress_client = client;
  return true;
}

TEST_F(DataCursorTest, CallbacksAreGoneAfterCloseAndReopen) {
  TDataCursor* cursor = NewCursor("orders");
  progress_calls = 0;
  cursor->SetProgressCallback(7, &CountProgress);
  TCursorInternals::DoProgress(*cursor, 50);
  // Replaces the client value but keeps the registered function: the first call passes 7, the
  // second 9, and the count reaches 2.
  cursor->CheckCallbacks(9);
  TCursorInternals::DoProgress(*cursor, 100);
  EXPECT_EQ(progress_calls, 2);
  EXPECT_EQ(progress_client, 9);
  cursor->CloseCursor(true);
  cursor->OpenCursor();
  TCursorInternals::DoProgress(*cursor, 10);
  // Still 2, because closing dropped the callback and reopening did not bring it back.
  EXPECT_EQ(progress_calls, 2);
}

std::vector<std::string> log_lines;
bool KeepLogLine(intptr_t, const std::string& line) {
  log_lines.push_back(line);
  return true;
}

TEST_F(DataCursorTest, HeaderRepairFindingsReachTheCursorsLog) {
  TDataCursor* cursor = NewCursor("orders", nullptr, /*exclusive=*/true);
  TCursorInternals::SetRepairing(*cursor, true);
  log_lines.clear();
  cursor->SetLogCallback(0, &KeepLogLine);
  // A page number far beyond anything this empty table holds, which gives the header check
  // something to report.
  cursor->DataTable()->SetNextFreePageNumber(999);
  // The index flag starts true so that its change to false is visible.
  bool data = false, index = true, blob = false;
  cursor->DataTable()->RepairHeaders(cursor, /*VerifyOnly=*/true, data, index, blob);
  EXPECT_FALSE(index);
  EXPECT_EQ(log_lines, std::vector<std::string>{"Invalid free index page pointer"});
}

TEST_F(DataCursorTest, DestroyingAfterTheFolderResetFreesNothingTwice) {
  TDataCursor* cursor = NewCursor("orders");
  // The reset closes the cursor from outside, but the cursor object still has to be freed by the
  // test.
  cursor->DataDirectory()->Reset();
  EXPECT_FALSE(cursor->IsOpen());
  FreeCursor(cursor);  // under the sanitizer a second free would show
}

TEST_F(DataCursorTest, OpenAfterCreateInitializesTheAttachedTable) {
  TDataCursor* cursor = NewCursor("fresh", nullptr, true, false);
  TDataDirectory* folder = cursor->DataDirectory();
  // The cursor gets a table that the directory has just created, and the open then only sets up
  // the cursor's own state from it.
  TCursorInternals::AttachTable(
      *cursor, static_cast<TDataTable*>(
                   folder->CreateDataTable("fresh", false, CursorTableDefinition(OrderFields()))));
  cursor->OpenCursor(false, /*InitializeOnly=*/true);
  EXPECT_EQ(cursor->FieldCount(), 2);
  ASSERT_NE(cursor->CurrentRecord(), nullptr);
  EXPECT_EQ(cursor->IndexPos(), 0);
  RawAppendOrder(*cursor, "Ann", 1);
  cursor->CloseCursor(true);
  // Closing the only user removes the table from the directory, so the next cursor reads the
  // appended record back from the file.
  EXPECT_EQ(folder->TableCount(), 0);
  EXPECT_EQ(NewCursor("fresh")->TotalRecordCount(), 1);
}

TEST_F(DataCursorTest, MissingIndexFileIsRebuiltByTheFirstOpenerOnly) {
  {
    TDataCursor* writer = NewCursor("orders");
    for (const char* name : {"Ann", "Bob", "Cy"}) RawAppendOrder(*writer, name, 1);
    // Three appends less one delete leave two live records, the number the rebuilt index is
    // checked against.
    RawDelete(*writer, 2);
    // The writer must be gone before the index file is removed, otherwise the next cursor would
    // share its table instead of opening the files afresh.
    FreeCursor(writer);
  }
  std::filesystem::remove(File("orders.idx"));
  TDataCursor* first = NewCursor("orders");
  EXPECT_FALSE(first->DataTable()->MissingIndex);
  EXPECT_EQ(first->TotalRecordCount(), 2);
  EXPECT_TRUE(first->DataTable()->AutoPrimaryIndex());
  // One record-ID key per live record.
  ASSERT_NE(TCursorInternals::RootPageNumber(*first), 0);
  EXPECT_TRUE(TCursorInternals::VerifyIndexPage(*first, TCursorInternals::RootPageNumber(*first),
                                                nullptr, 2));
  EXPECT_EQ(first->GetIndexDefinition(kTextIndexPos).IndexName, kTextIndexName);
  // Neither the automatic record-ID index nor the text index is included in this count.
  EXPECT_EQ(first->IndexCount(), 0);
  // Taken after the rebuild: a second opener that rebuilt again would move the stamp, and the
  // first cursor would then see a change.
  const int32_t stamp = first->DataTable()->LastIndexUpdateStamp();
  TDataCursor* second = NewCursor("orders");
  EXPECT_EQ(second->DataTable(), first->DataTable());
  EXPECT_EQ(first->DataTable()->LastIndexUpdateStamp(), stamp);
  EXPECT_FALSE(first->PerformChangeDetection());
}

// The close of an exclusive cursor writes the table's cached records and
// headers back; whichever file operation fails, the cursor ends closed with
// the shared table released and no file of it left open.
TEST_F(DataCursorTest, CloseFailingAtEachStepStillClosesTheCursor) {
  Folder();  // its lock file stays open throughout
  const int32_t baseline = testing::OpenPhysicalFiles();
  TDataCursor* cursor = nullptr;
  int runs = 0;
  std::string name;
  const int64_t struck = testing::SweepFileFaults({
      .Setup =
          [&] {
            // A new table for each run, sweep1, sweep2 and so on, keeps a run away from files that
            // an earlier failed close left half written.
            name = "sweep" + std::to_string(++runs);
            CreateTable(name, CursorTableDefinition(OrderFields()));
            cursor = NewCursor(name, nullptr, /*exclusive=*/true);
            for (int n = 0; n < 30; ++n) RawAppendOrder(*cursor, "Ann", n);
          },
      .Operation = [&] { cursor->CloseCursor(true); },
      .Check =
          [&](const testing::TFaultRun&) {
            EXPECT_FALSE(cursor->IsOpen());
            EXPECT_EQ(cursor->DataTable(), nullptr);
            EXPECT_EQ(cursor->CurrentRecord(), nullptr);
            EXPECT_EQ(cursor->CurrentPage(), nullptr);
            EXPECT_EQ(cursor->FieldCount(), 0);
            EXPECT_EQ(cursor->DataDirectory()->FindTable(name), nullptr);
            EXPECT_EQ(testing::OpenPhysicalFiles(), baseline);
            // Closing again after a failed close must do nothing, just as after a successful one.
            cursor->CloseCursor(true);
            FreeCursor(cursor);
          },
      .NothingLeftOpen = false,
  });
  // Without a single fault struck, the checks above would have proved nothing about failures.
  EXPECT_GT(struck, 0);
}

TEST_F(DataCursorTest, OpenFailingAtEachStepLeavesTheCursorClosed) {
  TDataCursor* cursor = NewCursor("orders");
  for (int n = 0; n < 3; ++n) RawAppendOrder(*cursor, "Ann", n);
  FreeCursor(cursor);
  // Taken after the writing cursor is freed, so its files do not raise the number that failed
  // opens are compared with.
  const int32_t baseline = testing::OpenPhysicalFiles();
  const int64_t struck = testing::SweepFileFaults({
      .Setup = [&] { cursor = NewCursor("orders", nullptr, false, /*open=*/false); },
      .Operation = [&] { cursor->OpenCursor(); },
      .Check =
          [&](const testing::TFaultRun& run) {
            // A run can also end without an error, and then the open must be complete, with all 3
            // records counted.
            if (run.Code != 0) {
              EXPECT_FALSE(cursor->IsOpen());
              EXPECT_EQ(cursor->DataTable(), nullptr);
              EXPECT_EQ(cursor->DataDirectory()->FindTable("orders"), nullptr);
              EXPECT_EQ(testing::OpenPhysicalFiles(), baseline);
            } else {
              EXPECT_EQ(cursor->TotalRecordCount(), 3);
            }
            // Freed on both paths, so the next run opens the files again rather than joining a
            // table still in use.
            FreeCursor(cursor);
          },
  });
  EXPECT_GT(struck, 0);
}

}  // namespace
}  // namespace kormel
