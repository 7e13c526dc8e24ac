// Table definition and maintenance statements: statements -> the stored
// definitions read back through a cursor, rows affected, or the error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/held_table_statements.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

using testing::SqlFixture;
using testing::TChildProcess;

// One line per field: name, number, type/subtype, then what is set.
std::string DumpFields(TDataCursor& cursor) {
  // Positions count from 1, and the text follows position order while # shows the stored field
  // number. The two can differ, as in "d#4 a#1" after an ADD at position 1. Attributes left at
  // zero, false or empty are skipped, so a plain INTEGER column reads just "b #2 t6/0".
  std::string text;
  for (int32_t pos = 1; pos <= cursor.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& f = *cursor.GetPhysicalFieldDefinitionByPos(pos);
    if (!text.empty()) text += "; ";
    text += f.FieldName + " #" + std::to_string(f.FieldNum) + " t" +
            std::to_string(f.DataType) + "/" + std::to_string(f.SubType);
    if (f.Length != 0) text += " len" + std::to_string(f.Length);
    if (f.Decimals != 0) text += " dec" + std::to_string(f.Decimals);
    if (f.Required) text += " req";
    if (f.CharCase != 0) text += " case" + std::to_string(f.CharCase);
    if (!f.Default.empty()) text += " def=" + f.Default;
    if (!f.Minimum.empty()) text += " min=" + f.Minimum;
    if (!f.Maximum.empty()) text += " max=" + f.Maximum;
    if (f.Compression != 0) text += " comp" + std::to_string(f.Compression);
    if (!f.Description.empty()) text += " desc=" + f.Description;
  }
  return text;
}

// The flags follow the key in a fixed order: "(10D,3)UIc2n" is an index with an empty name on
// field 10 descending, then field 3, unique, case-insensitive, with compression type 2 and no key
// statistics. The numbers are field numbers, with 65535 standing for the record ID.
std::string DumpIndex(const TIndexDefinition& index) {
  std::string text = index.IndexName + "(";
  for (uint8_t k = 0; k < index.KeyFieldCount; ++k) {
    if (k > 0) text += ",";
    text += std::to_string(index.KeyFields[k]);
    if (index.KeyDescendingFields[k] != 0) text += "D";
  }
  text += ")";
  if (index.KeyUnique) text += "U";
  if (index.KeyCaseInsensitive) text += "I";
  if (index.KeyCompressionType != 0) text += "c" + std::to_string(index.KeyCompressionType);
  if (index.NoKeyStatistics) text += "n";
  return text;
}

// The primary and secondary indexes, then the full-text one when defined.
std::string DumpIndexes(TDataCursor& cursor) {
  std::string text;
  // The bound is inclusive because position 0 is the primary index and IndexCount counts just the
  // secondary ones. A table without secondary indexes has IndexCount 0 and still prints one entry.
  for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos)
    text += (pos > 0 ? " " : "") + DumpIndex(cursor.GetIndexDefinition(pos));
  // The full-text index has a position of its own outside the counted range. Asking for it when
  // none is defined yields a definition with KeyFieldCount 0, which is the test for leaving it
  // out.
  const TIndexDefinition& words = cursor.GetIndexDefinition(kTextIndexPos);
  if (words.KeyFieldCount != 0) text += " | " + DumpIndex(words);
  return text;
}

// Fixture for running a statement and then reading the stored table through a separate cursor.
// Statement helpers let engine errors escape, so a failing setup statement fails the test, while
// expected errors go through ErrorOf or RunError.
class DdlTest : public SqlFixture {
 protected:
  // Executes a prepared statement; the rows affected.
  static int32_t Execute(TQueryStatement& statement) {
    // The result cursor and the plan text are output arguments that these statements' tests don't
    // look at; the outcome is taken from RowsAffected after the execution.
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    return statement.RowsAffected();
  }
  int32_t Run(const std::string& text) {
    // Each call prepares a new statement. Tests that execute one prepared statement repeatedly, or
    // set callbacks before preparing, use NewStatement and Execute directly.
    TQueryStatement& statement = NewStatement();
    statement.PrepareStatement(text.c_str(), 1, 1);
    return Execute(statement);
  }
  template <class Action>
  static std::string ErrorOf(Action action) {
    // An empty result means that nothing was thrown. Message and position are added just when set,
    // so an engine code without either compares as the bare number, while a parser error reads
    // like "11949 ... @1:19". Exceptions of other types pass through and fail the test.
    try {
      action();
    } catch (const EKORMELEngineError& e) {
      std::string text = std::to_string(e.ErrorCode);
      if (!e.ErrorMessage.empty()) text += " " + e.ErrorMessage;
      if (e.ErrorLine != 0)
        text += " @" + std::to_string(e.ErrorLine) + ":" + std::to_string(e.ErrorColumn);
      return text;
    }
    return "";
  }
  std::string RunError(const std::string& text) {
    return ErrorOf([&] { Run(text); });
  }

  // Runs body on table's open cursor.
  template <class Body>
  void WithTable(const std::string& table, Body body) {
    // A new cursor for each call makes the body see the table as stored after the last statement,
    // and closing it before returning keeps it from holding the table while the next statement
    // runs. A failing ASSERT in a body returns from the body alone, so the close still happens.
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    body(cursor);
    cursor.CloseCursor(false);
  }
  std::string Fields(const std::string& table) {
    std::string text;
    WithTable(table, [&](TDataCursor& c) { text = DumpFields(c); });
    return text;
  }
  std::string Indexes(const std::string& table) {
    std::string text;
    WithTable(table, [&](TDataCursor& c) { text = DumpIndexes(c); });
    return text;
  }
  // Appends records whose first field, an Integer, holds 1 to count (and
  // a second, String, field "r" and the number).
  void AppendNumbers(const std::string& table, int32_t count) {
    WithTable(table, [&](TDataCursor& c) {
      // Numbering restarts at 1 on each call, so a second call on a table whose first field is a
      // unique key would repeat the keys of the first.
      for (int32_t n = 1; n <= count; ++n) {
        // A new zeroed image per record keeps values of the previous record out. Fields that
        // aren't put, such as a second Integer, are left as the zero bytes give them.
        std::vector<uint8_t> image(c.RecordSize(), 0);
        uint8_t bytes[4];
        // The field takes its integer as four little-endian bytes, so the value is encoded instead
        // of passing the address of n.
        PutLE32(bytes, n);
        c.PutField(1, image.data(), bytes, false, false);
        const std::string text = "r" + std::to_string(n);
        // The count is tested first because a table of one column has no position 2 to ask about.
        // A second column of another type is left unset.
        if (c.FieldCount() > 1 && c.GetFieldDefinitionByPos(2)->DataType == dtString)
          c.PutField(2, image.data(), reinterpret_cast<const uint8_t*>(text.c_str()), false, false);
        c.AppendRecord(image.data(), {.RefreshFilter = true, .SetRecordHash = true});
      }
    });
  }
  int32_t Count(const std::string& table) {
    int32_t count = 0;
    WithTable(table, [&](TDataCursor& c) { count = c.TotalRecordCount(); });
    return count;
  }
};

TEST_F(DdlTest, CreateTableStoresEveryColumnTypeConstraintAndOption) {
  Run("CREATE TABLE t (a SMALLINT DESCRIPTION 'small' NOT NULL, b WORD, c INTEGER, "
      "d LARGEINT, e AUTOINC, f DECIMAL(12,3) DEFAULT 1.5 MIN -2 MAX 99, g FLOAT, h MONEY, "
      "i CHAR(4) CHARCASE UPPER, j VARCHAR(20) DEFAULT 'x' CHARCASE LOWER, k WIDECHAR(5), "
      "l GUID, m BYTES(6), n VARBYTES(7), o DATE DEFAULT CURRENT_DATE, p TIME, q TIMESTAMP, "
      "r BOOLEAN DEFAULT FALSE, s BLOB COMPRESS 6, u MEMO, v GRAPHIC, "
      "w INTEGER UNIQUE, CONSTRAINT pk NOCASE PRIMARY KEY (j DESC, c) COMPRESS TRAILBYTE "
      "NOKEYSTATS TEXT INDEX (j, u) STOP WORDS 'a the' DESCRIPTION 'demo' INDEX PAGE SIZE 8192 "
      "BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 2 LAST AUTOINC 7)");
  // Several SQL types share one stored type and differ in the subtype: AUTOINC is 6/29 beside
  // INTEGER's 6/0, and GUID is a string 1/50 with length 38 though no length is written. Defaults
  // are kept as their source text, so CURRENT_DATE is stored unevaluated.
  EXPECT_EQ(Fields("t"),
            "a #1 t5/0 req desc=small; b #2 t12/0; c #3 t6/0; d #4 t18/0; e #5 t6/29; "
            "f #6 t8/0 dec3 def=1.5 min=-2 max=99; g #7 t7/0; h #8 t7/21; "
            "i #9 t1/31 len4 case2; j #10 t1/0 len20 case1 def=x; k #11 t1/32 len5; "
            "l #12 t1/50 len38; m #13 t9/0 len6; n #14 t15/0 len7; o #15 t2/0 def=CURRENT_DATE; "
            "p #16 t10/0; q #17 t11/0; r #18 t4/0 def=FALSE; s #19 t3/0 comp6; u #20 t3/22; "
            "v #21 t3/26; w #22 t6/0");
  // The key j DESC, c becomes 10D,3 because j is the tenth column and c the third. The constraint
  // name pk isn't kept: the primary index has an empty name. The UNIQUE on column w makes a
  // secondary index named after that column.
  EXPECT_EQ(Indexes("t"), "(10D,3)UIc2n w(22)U | Sys Text(10,20)c3n");
  WithTable("t", [](TDataCursor& c) {
    EXPECT_EQ(c.Description(), "demo");
    EXPECT_EQ(c.IndexPageSize(), 8192);
    EXPECT_EQ(c.BlobBlockSize(), 1024);
    EXPECT_EQ(c.UserMajorVersion(), 3);
    EXPECT_EQ(c.UserMinorVersion(), 2);
    EXPECT_EQ(c.LastAutoIncID(), 7);
    c.GetTextIndexParams();
    // The quoted list 'a the' is split into its words, hence two entries.
    EXPECT_EQ(c.TextStopWords().Count(), 2);
  });
}

// An alteration changes the header values it writes and keeps every other
// one as the table has it, the one it changed before among them.
TEST_F(DdlTest, AlterTableKeepsTheHeaderValuesItDoesNotWrite) {
  Run("CREATE TABLE t (a INTEGER, m MEMO, TEXT INDEX (m) STOP WORDS 'a the' DESCRIPTION 'demo' "
      "INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 USER MAJOR VERSION 3 USER MINOR VERSION 2 "
      "LAST AUTOINC 7)");
  // The steps run on one table, so each row expects the results of the rows before it: the third
  // changes the page size to 4096 and still expects 'other' from the first and minor version 5
  // from the second.
  struct Step {
    const char* statement;
    const char* description;
    int32_t pageSize;
    uint16_t minor;
  } steps[] = {
      {"ALTER TABLE t DESCRIPTION 'other'", "other", 8192, 2},
      {"ALTER TABLE t USER MINOR VERSION 5", "other", 8192, 5},
      {"ALTER TABLE t INDEX PAGE SIZE 4096", "other", 4096, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.statement);
    EXPECT_EQ(Run(step.statement), 0);
    WithTable("t", [&](TDataCursor& c) {
      EXPECT_EQ(c.Description(), step.description);
      EXPECT_EQ(c.IndexPageSize(), step.pageSize);
      EXPECT_EQ(c.BlobBlockSize(), 1024);
      EXPECT_EQ(c.UserMajorVersion(), 3);
      EXPECT_EQ(c.UserMinorVersion(), step.minor);
      EXPECT_EQ(c.LastAutoIncID(), 7);
      c.GetTextIndexParams();
      EXPECT_EQ(c.TextStopWords().Count(), 2);
    });
  }
}

// Statements run in order on a fresh folder; the last one's outcome: the
// error, else the fields and indexes of t (or of the table named in check).
struct EdgeCase {
  // Execution stops at the first statement that fails, so an unexpected failure in a setup
  // statement also shows up in the compared error.
  std::vector<std::string> statements;
  // Compared as a whole, with the position counted from 1: in "CREATE TABLE t (a INTEGER, PRIMARY
  // KEY (zz))" the name zz starts at character 41, giving "@1:41". When this isn't empty, fields
  // and indexes are not looked at.
  std::string error;
  std::string fields;
  std::string indexes;
  // A null pointer means that table t must not exist after the statements, in place of reading any
  // definitions. The renaming case names u here, since t is gone by then.
  const char* check = "t";
};

TEST_F(DdlTest, EdgeCases) {
  // No key and no UNIQUE column, so this table gets the automatic primary index on the record ID,
  // shown as (65535)U. The keyed variant shows (1)U until its primary index is dropped, after
  // which it falls back to (65535)U.
  const std::string two = "CREATE TABLE t (a INTEGER, b INTEGER)";
  const std::string keyed = "CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))";
  const std::vector<EdgeCase> cases = {
      // The automatic primary index, and one written on the record ID.
      {{two}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{"CREATE TABLE t (a INTEGER, PRIMARY KEY (RecordID DESC))"}, "", "a #1 t6/0", "(65535D)U"},
      {{two, "CREATE TABLE IF NOT EXISTS t (z INTEGER)"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{two, "CREATE TABLE t (z INTEGER)"}, std::to_string(KORMEL_TABLEEXISTS)},
      // A PRIMARY KEY is the primary index wherever it is written; without
      // one the first UNIQUE column is.
      {{"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER PRIMARY KEY)"}, "", "a #1 t6/0; b #2 t6/0",
       "(2)U a(1)U"},
      {{"CREATE TABLE t (a INTEGER, b INTEGER UNIQUE, PRIMARY KEY (a))"}, "",
       "a #1 t6/0; b #2 t6/0", "(1)U b(2)U"},
      {{"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER UNIQUE)"}, "", "a #1 t6/0; b #2 t6/0",
       "(1)U b(2)U"},
      {{"CREATE TABLE t (a INTEGER, PRIMARY KEY (zz))"},
       "11949 Expected column name but instead found zz in CREATE TABLE SQL "
       "statement @1:41"},
      // Secondary indexes: created, kept when IF NOT EXISTS, refused twice.
      {{two, "CREATE UNIQUE INDEX ix ON t (b DESC, a)"}, "", "a #1 t6/0; b #2 t6/0",
       "(65535)U ix(2D,1)U"},
      {{two, "CREATE INDEX ix ON t (b)", "CREATE INDEX IF NOT EXISTS ix ON t (a)"}, "",
       "a #1 t6/0; b #2 t6/0", "(65535)U ix(2)"},
      {{two, "CREATE INDEX ix ON t (b)", "CREATE INDEX ix ON t (a)"}, std::to_string(KORMEL_INDEXEXISTS)},
      // DROP INDEX: PRIMARY and the empty name both drop the primary index.
      {{keyed, "DROP INDEX t.PRIMARY"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{keyed, "DROP INDEX t"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{two, "DROP INDEX IF EXISTS t.PRIMARY"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{two, "DROP INDEX IF EXISTS t.ix"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{two, "CREATE INDEX ix ON t (b)", "DROP INDEX t.IX"}, "", "a #1 t6/0; b #2 t6/0",
       "(65535)U"},
      // ALTER TABLE preparation.
      {{two, "ALTER TABLE t ADD IF NOT EXISTS a INTEGER"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{two, "ALTER TABLE t ADD a INTEGER"},
       "11949 Duplicate a column not allowed in ALTER TABLE SQL statement @1:19"},
      {{two, "ALTER TABLE t DROP zz"},
       "11949 Expected column name but instead found zz in ALTER TABLE SQL "
       "statement @1:20"},
      {{two, "ALTER TABLE t DROP IF EXISTS zz, REDEFINE IF EXISTS yy INTEGER"}, "",
       "a #1 t6/0; b #2 t6/0", "(65535)U"},
      {{keyed, "ALTER TABLE t ADD PRIMARY KEY (b)"},
       "11949 Cannot REDEFINE an existing primary index using the ADD keyword "
       "in ALTER TABLE SQL statement @1:15"},
      {{"ALTER TABLE IF EXISTS t ADD c INTEGER"}, "", "", "", nullptr},
      // Tables dropped, renamed and emptied.
      {{two, "DROP TABLE t", "DROP TABLE IF EXISTS t"}, "", "", "", nullptr},
      {{two, "DROP TABLE t", "DROP TABLE t"}, std::to_string(KORMEL_OSENOENT)},
      {{two, "RENAME TABLE t TO u"}, "", "a #1 t6/0; b #2 t6/0", "(65535)U", "u"},
      {{two, "RENAME TABLE t TO [x\\u]"},
       "11950 The new name x\\u of table t must not name a folder"},
      {{"EMPTY TABLE IF EXISTS t", "VERIFY TABLE IF EXISTS t", "REPAIR TABLE IF EXISTS t"}, "",
       "", "", nullptr},
      {{two, "EXPORT TABLE t TO [out.txt] COLUMNS (b, zz)"},
       std::to_string(KORMEL_OUTOFRANGE)},
      // Stored literals hold 100 characters.
      {{"CREATE TABLE t (a VARCHAR(200) DEFAULT '" + std::string(101, 'x') + "')"},
       "11949 Literal of more than 100 characters in CREATE TABLE SQL "
       "statement @1:40"},
      {{"CREATE TABLE t (a VARCHAR(200) DEFAULT '" + std::string(100, 'x') + "')"}, "",
       "a #1 t1/0 len200 def=" + std::string(100, 'x'), "(65535)U"},
  };
  int n = 0;
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.statements.back());
    // Each case in a folder of its own.
    const std::string folder = Folder()->Directory + "case" + std::to_string(n++);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TDataDirectory* d =
        Folder()->DataSession->OpenDataDirectory(folder, folder, {});
    std::string error;
    for (const std::string& text : c.statements) {
      // The statement lives for one pass of the loop, so it is destroyed before the next statement
      // runs and before the folder d it works on is closed.
      TQueryStatement statement(d);
      // Preparation and execution share one guard because either can raise the expected error, and
      // a case doesn't tell which one does.
      error = ErrorOf([&] {
        statement.PrepareStatement(text.c_str(), 1, 1);
        Execute(statement);
      });
      if (!error.empty()) break;
    }
    EXPECT_EQ(error, c.error);
    // A case that expects an error matches neither branch, because check keeps its default "t";
    // the error comparison above is then its entire result.
    if (c.error.empty() && c.check != nullptr) {
      TDataCursor cursor(d);
      cursor.SetTableName(c.check);
      cursor.OpenCursor();
      EXPECT_EQ(DumpFields(cursor), c.fields);
      EXPECT_EQ(DumpIndexes(cursor), c.indexes);
      cursor.CloseCursor(false);
    } else if (c.check == nullptr) {
      EXPECT_FALSE(d->DataTableExists("t", false, false));
    }
    // The cursor and the statements using d have gone out of scope by here, so the folder is
    // closed after its users.
    Folder()->DataSession->CloseDataDirectory(d, false);
  }
}

TEST_F(DdlTest, EmptyReportsTheRecordsRemovedAndRepeats) {
  Run("CREATE TABLE t (a INTEGER)");
  AppendNumbers("t", 5);
  TQueryStatement& empty = NewStatement();
  // One prepared statement is executed twice, with records appended in between. The second result
  // is 2 and not 7, so the rows affected belong to the latest execution and aren't added up.
  empty.PrepareStatement("EMPTY TABLE t", 1, 1);
  EXPECT_EQ(Execute(empty), 5);
  EXPECT_EQ(Count("t"), 0);
  AppendNumbers("t", 2);
  EXPECT_EQ(Execute(empty), 2);
}

TEST_F(DdlTest, PreparedDropTableRunsOnceUnlessIfExists) {
  Run("CREATE TABLE t (a INTEGER)");
  TQueryStatement& drop = NewStatement();
  drop.PrepareStatement("DROP TABLE t", 1, 1);
  // Both statements are prepared while t still exists. The second run of the plain DROP then meets
  // the missing table at execution and reports it, whereas the IF EXISTS form accepts the same
  // state silently.
  TQueryStatement& dropIf = NewStatement();
  dropIf.PrepareStatement("DROP TABLE IF EXISTS t", 1, 1);
  Execute(drop);
  EXPECT_EQ(ErrorOf([&] { Execute(drop); }), std::to_string(KORMEL_OSENOENT));
  EXPECT_EQ(ErrorOf([&] { Execute(dropIf); }), "");
}

TEST_F(DdlTest, FieldLimitIsTheFormatsAndCheckedBeforeTheCursor) {
  // Builds a column list for a given size: columns(3) gives "c1 INTEGER, c2 INTEGER, c3 INTEGER".
  auto columns = [](int count) {
    std::string text;
    for (int n = 1; n <= count; ++n)
      text += (n > 1 ? ", c" : "c") + std::to_string(n) + " INTEGER";
    return text;
  };
  EXPECT_EQ(RunError("CREATE TABLE t (" + columns(1025) + ")"),
            std::to_string(KORMEL_FLDLIMIT));
  // The refused statement must leave no table behind; the next CREATE uses the same name with 1024
  // columns, the largest count accepted.
  EXPECT_FALSE(Folder()->DataTableExists("t", false, false));
  Run("CREATE TABLE t (" + columns(1024) + ")");
  EXPECT_EQ(RunError("ALTER TABLE t ADD x INTEGER"),
            std::to_string(KORMEL_FLDLIMIT));
  std::string list;
  // The list has 1025 entries, but each names an existing column: n = 1 gives c2, n = 1023 gives
  // c1024, n = 1024 wraps to c1 and n = 1025 to c2 again. The refusal therefore comes from the
  // length of the list and not from an unknown name.
  for (int n = 1; n <= 1025; ++n) list += (n > 1 ? ", c" : "c") + std::to_string(n % 1024 + 1);
  EXPECT_EQ(RunError("EXPORT TABLE t TO [out.txt] COLUMNS (" + list + ")"),
            std::to_string(KORMEL_FLDLIMIT));
}

TEST_F(DdlTest, VerifyAndRepairReportThroughTheLog) {
  Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  AppendNumbers("t", 3);
  {
    TDataCursor cursor(Folder());
    cursor.SetTableName("t");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    // The table holds 3 records; writing 7 into the header creates the mismatch that the
    // statements have to find. The forced header flush puts it on disk before the cursor closes.
    cursor.SetTotalRecordCount(7);
    cursor.FlushBuffers({.ForceFlush = true, .ForceDataHeader = true});
    cursor.CloseCursor(false);
  }
  // Static storage lets the log lambda reach the lines without a capture. It outlives one run of
  // the test, so the clear keeps a repeated run from finding old lines.
  static std::vector<std::string> lines;
  lines.clear();
  auto log = [](intptr_t, const std::string& line) {
    lines.push_back(line);
    return true;
  };
  auto has = [&](const std::string& line) {
    // Whole lines are compared. The lines of both runs collect in one vector, and the VERIFY line
    // is the start of the REPAIR line, so a prefix match couldn't tell the two messages apart.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // VERIFY comes first and must report without changing anything: REPAIR finds the same count of 7
  // afterwards, and the count read at the end is back to 3.
  const std::pair<const char*, const char*> runs[] = {
      {"VERIFY TABLE t", "Invalid total record count of 7"},
      {"REPAIR TABLE t", "Invalid total record count of 7, error fixed"},
  };
  for (const auto& [text, line] : runs) {
    TQueryStatement& statement = NewStatement();
    statement.SetLogCallback(1, log);
    statement.PrepareStatement(text, 1, 1);
    EXPECT_EQ(Execute(statement), 0);
    EXPECT_TRUE(has(line)) << text;
    EXPECT_FALSE(statement.DataQuery()->FResultTable->IsOpen());
  }
  EXPECT_EQ(Count("t"), 3);
}

TEST_F(DdlTest, TableHeldByAnotherProcessIsRefusedAndLeftWhole) {
  Run("CREATE TABLE t (a INTEGER)");
  AppendNumbers("t", 4);
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    // The child opens the table in a session of its own, so the parent meets a lock held by
    // another process and not one of its own session.
    TDataSession* s = NewSession();
    TDataCursor holder(Folder(s));
    holder.SetTableName("t");
    holder.SetExclusive(true);
    holder.OpenCursor();
    // The child signals 'o' once the table is held and then keeps it until the parent sends 'q'. A
    // failed exchange ends it with 1, which the parent sees as a non-zero Wait result.
    if (!c.ToParent('o') || !c.FromParent('q')) return 1;
    holder.CloseCursor(false);
    return 0;
  });
  // Without waiting for this signal the parent could open the table before the child holds it, and
  // the statements would succeed or fail by timing.
  ASSERT_TRUE(child.FromChild('o'));
  // The statements report the cursor's own refusal.
  const std::string refused = ErrorOf([&] {
    TDataCursor cursor(Folder());
    cursor.SetTableName("t");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
  });
  // If the open had succeeded, refused would be empty and the loop would accept statements that
  // ran against the held table.
  ASSERT_NE(refused, "");
  for (const char* text : testing::kHeldTableStatements) {
    TQueryStatement& statement = NewStatement();
    EXPECT_EQ(ErrorOf([&] {
                statement.PrepareStatement(text, 1, 1);
                Execute(statement);
              }),
              refused)
        << text;
    const TDataQuery* query = statement.DataQuery();
    // A refused statement may have no query node, a node without a table cursor, or a cursor that
    // is closed. An open one would keep the table held after the refusal.
    EXPECT_TRUE(query == nullptr || query->FResultTable == nullptr || !query->FResultTable->IsOpen())
        << text;
  }
  // The child waits for this letter before it closes and exits, so sending it has to come before
  // Wait; the other way round both processes would wait on each other.
  ASSERT_TRUE(child.ToChild('q'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Count("t"), 4);
}

// The definitions ALTER TABLE prepares for the cursor: fields as
// "name#number" in position order, whether the structure changes, the
// primary index.
TEST_F(DdlTest, AlterTablePreparesTheAlteredDefinitions) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, PRIMARY KEY (a))");
  struct Case {
    const char* text;
    const char* fields;
    bool altered;
    const char* primary;
  };
  // Field numbers identify columns across moves and renames: x#2 is b under a new name. A number
  // isn't reused within a statement, so d added, dropped and added again is d#5. AT 99 is brought
  // back to the last position, which for c is where it already stands, hence no alteration. An
  // untouched key keeps its U, while one written by ALTER TABLE shows none.
  const Case cases[] = {
      {"ALTER TABLE t ADD d INTEGER AT 1", "d#4 a#1 b#2 c#3", true, "(1)U"},
      {"ALTER TABLE t ADD d INTEGER AT 99", "a#1 b#2 c#3 d#4", true, "(1)U"},
      {"ALTER TABLE t ADD d INTEGER, DROP d, ADD d INTEGER AT 2", "a#1 d#5 b#2 c#3", true, "(1)U"},
      {"ALTER TABLE t REDEFINE c AT 1", "c#3 a#1 b#2", true, "(1)U"},
      {"ALTER TABLE t REDEFINE c AT 99", "a#1 b#2 c#3", false, "(1)U"},
      {"ALTER TABLE t REDEFINE a AT 1", "a#1 b#2 c#3", false, "(1)U"},
      {"ALTER TABLE t REDEFINE b x VARCHAR(5) AT 3", "a#1 c#3 x#2", true, "(1)U"},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (c DESC, b)", "a#1 b#2 c#3", true,
       "(3D,2)"},
      {"ALTER TABLE t DROP PRIMARY KEY", "a#1 b#2 c#3", true, "(65535)"},
      {"ALTER TABLE t REDEFINE PRIMARY KEY (b)", "a#1 b#2 c#3", true, "(2)"},
      {"ALTER TABLE t DESCRIPTION 'x'", "a#1 b#2 c#3", true, "(1)U"},
      {"ALTER TABLE t ADD IF NOT EXISTS a INTEGER, DROP IF EXISTS z", "a#1 b#2 c#3", false,
       "(1)U"},
  };
  for (const Case& c : cases) {
    TQueryStatement& statement = NewStatement();
    // Each statement is prepared and never executed, so the cases don't affect each other and all
    // start from the table created above.
    statement.PrepareStatement(c.text, 1, 1);
    const TDataQuery& node = *statement.DataQuery();
    std::string fields;
    for (const auto& field : node.TableDefinitions().FieldDefinitions)
      fields += (fields.empty() ? "" : " ") + field->FieldName + "#" +
                std::to_string(field->FieldNum);
    EXPECT_EQ(fields, c.fields) << c.text;
    // The count is kept apart from the list of definitions, so added and dropped columns have to
    // change both.
    EXPECT_EQ(node.TableDefinitions().FieldCount, node.TableDefinitions().FieldDefinitions.size())
        << c.text;
    EXPECT_EQ(node.Plan().StructureAltered(), c.altered) << c.text;
    EXPECT_EQ(DumpIndex(*node.TableDefinitions().IndexDefinitions[0]), c.primary) << c.text;
    EXPECT_FALSE(node.FResultTable->IsOpen()) << c.text;
  }
  // Nothing altered: the execution does nothing.
  EXPECT_EQ(RunError("ALTER TABLE t REDEFINE a AT 1"), "");
}

TEST_F(DdlTest, AlterTablePreparedBeforeAnotherChangePreparesAgain) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  TQueryStatement& alter = NewStatement();
  alter.PrepareStatement("ALTER TABLE t ADD c INTEGER", 1, 1);
  // At this point the prepared definitions hold no secondary index; the CREATE INDEX that follows
  // makes them out of date.
  EXPECT_EQ(alter.DataQuery()->TableDefinitions().IndexCount, 0);
  Run("CREATE INDEX ix ON t (b)");
  // The cursor's alteration is refused further on; the definitions it would
  // get are the table's as it is now.
  ErrorOf([&] { Execute(alter); });
  EXPECT_EQ(alter.DataQuery()->TableDefinitions().IndexCount, 1);
  // Three fields are a, b and the added c. Preparing again starts from the stored two columns;
  // adding c to the earlier prepared definitions would give four.
  EXPECT_EQ(alter.DataQuery()->TableDefinitions().FieldCount, 3);
  EXPECT_FALSE(alter.DataQuery()->FResultTable->IsOpen());
}

TEST_F(DdlTest, ExportImportAndOptimizeReportTheirRecords) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5))");
  AppendNumbers("t", 3);
  const std::string file = Folder()->Directory + "out.txt";
  // The columns are written in the order listed, the reverse of the table's, so each line starts
  // with b.
  EXPECT_EQ(Run("EXPORT TABLE t TO [" + file + "] DELIMITER ';' COLUMNS (b, a)"), 3);
  // Binary mode keeps the line ends as written, so the comparison can check the \r\n pairs.
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator make this a string construction; without them
  // it would be read as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "\"r1\";1\r\n\"r2\";2\r\n\"r3\";3\r\n");
  // Emptying the table first makes the three records counted after the import come from the file
  // alone.
  EXPECT_EQ(Run("EMPTY TABLE t"), 3);
  // The import repeats the export's delimiter and column order, which it needs to put "r1" into b
  // and 1 into a.
  EXPECT_EQ(Run("IMPORT TABLE t FROM [" + file + "] DELIMITER ';' COLUMNS (b, a)"), 3);
  EXPECT_EQ(Count("t"), 3);
  EXPECT_EQ(Run("OPTIMIZE TABLE t NOBACKUP"), 3);
  EXPECT_EQ(Count("t"), 3);
  EXPECT_EQ(Run("OPTIMIZE TABLE IF EXISTS zz"), 0);
}

TEST_F(DdlTest, CreateIndexRelaysProgressAndDataLoss) {
  struct TReports {
    std::vector<uint8_t> causes;
    uint16_t lastPercent = 0;
    bool keepGoing = false;
  };
  // Static so that both callbacks can use it without captures; each pass of the loop below resets
  // it.
  static TReports reports;
  auto lost = [](intptr_t, uint8_t cause, const std::string&, bool& Continue, bool&) {
    reports.causes.push_back(cause);
    // Continue is the callback's answer to the engine: false stops the index build, true accepts
    // the loss and goes on.
    Continue = reports.keepGoing;
    return true;
  };
  auto progress = [](intptr_t, uint16_t percent) {
    reports.lastPercent = percent;
    return true;
  };
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  AppendNumbers("t", 4);
  Run("CREATE INDEX ia ON t (a)");
  // Every a differs; a unique index on b (all NULL) loses records.
  for (const bool keepGoing : {false, true}) {
    reports = TReports{};
    // Set after the reset, because a fresh TReports has keepGoing false.
    reports.keepGoing = keepGoing;
    TQueryStatement& statement = NewStatement();
    statement.SetDataLostCallback(1, lost);
    statement.SetProgressCallback(1, progress);
    statement.PrepareStatement("CREATE UNIQUE INDEX ib ON t (b)", 1, 1);
    // The error text is dropped on purpose: the pass is judged by the reported causes and by the
    // state of the table afterwards.
    ErrorOf([&] { Execute(statement); });
    EXPECT_FALSE(reports.causes.empty());
    EXPECT_EQ(reports.causes.front(), dlKeyViolation);
    EXPECT_FALSE(statement.DataQuery()->FResultTable->IsOpen());
    if (!keepGoing) {
      // Stopped: the table as it was.
      EXPECT_EQ(Indexes("t"), "(65535)U ia(1)");
      EXPECT_EQ(Count("t"), 4);
    } else {
      EXPECT_EQ(reports.lastPercent, 100);
      EXPECT_EQ(Indexes("t"), "(65535)U ia(1) ib(2)U");
      // The four records share the same NULL key in b, so one stays and the other three violate
      // the unique index.
      EXPECT_EQ(Count("t"), 1);
    }
  }
}

// ALTER TABLE runs the cursor's alteration: added, redefined and dropped
// columns carry the records over, the losses reach the statement's
// data-lost callback, and a cleared Continue leaves the table as it was.
TEST_F(DdlTest, AlterTableCarriesRecordsOverAndRelaysTheirLosses) {
  static std::vector<std::pair<uint8_t, std::string>> losses;
  static bool keepGoing = false;
  auto lost = [](intptr_t, uint8_t cause, const std::string& context, bool& Continue, bool&) {
    losses.emplace_back(cause, context);
    Continue = keepGoing;
    return true;
  };
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5), c INTEGER, PRIMARY KEY (a))");
  AppendNumbers("t", 12);  // b "r1" to "r12"
  // Taken before any alteration, as the reference for the pass that stops.
  const std::string fields = Fields("t");
  for (const bool go_on : {false, true}) {
    losses.clear();
    keepGoing = go_on;
    TQueryStatement& statement = NewStatement();
    statement.SetDataLostCallback(1, lost);
    // Covers three changes at once: d is inserted in front and shifts the other columns, b shrinks
    // from 5 characters to 2, and c disappears.
    statement.PrepareStatement("ALTER TABLE t ADD d INTEGER AT 1, REDEFINE b VARCHAR(2), DROP c",
                               1, 1);
    // Stopping through Continue isn't an error: this holds for both passes, the one that gives up
    // included.
    EXPECT_EQ(ErrorOf([&] { Execute(statement); }), "");
    EXPECT_FALSE(statement.DataQuery()->FResultTable->IsOpen());
    ASSERT_FALSE(losses.empty());
    EXPECT_EQ(losses.front(), std::make_pair(dlFieldDeletion, std::string("c")));
    if (!go_on) {
      // The first refusal ends the alteration, so the callback isn't called for the remaining
      // records.
      EXPECT_EQ(losses.size(), 1u);
      EXPECT_EQ(Fields("t"), fields);
      continue;
    }
    // Every record loses c; r10 to r12 lose their last character.
    EXPECT_EQ(losses.size(), 15u);
    EXPECT_EQ(std::count(losses.begin(), losses.end(), std::make_pair(dlFieldConversion,
                                                                      std::string("b"))),
              3);
    EXPECT_EQ(Count("t"), 12);
    // The key is still column a, but with d in front of it a is now field 2. In the prepared
    // definitions it would still carry its old number 1.
    EXPECT_EQ(Indexes("t"), "(2)U");
    WithTable("t", [&](TDataCursor& c) {
      ASSERT_EQ(c.FieldCount(), 3);
      EXPECT_EQ(c.GetFieldDefinitionByPos(1)->FieldName, "d");
      std::vector<uint8_t> image(c.RecordSize(), 0);
      c.SetToBegin();
      std::vector<std::string> seen;
      // GetNextRecord returns 0 while it delivers a record; any other value ends the loop.
      while (c.GetNextRecord(image.data()) == 0) {
        // Zeroed for each record and larger than the two characters of b, so the text read into it
        // is terminated.
        char text[8] = {};
        bool blank = false;
        // The new order is d, a, b, which puts b at position 3.
        c.GetField(3, image.data(), reinterpret_cast<uint8_t*>(text), blank);
        seen.push_back(text);
      }
      EXPECT_EQ(seen.front(), "r1");
      EXPECT_EQ(seen.back(), "r1");  // "r12", cut
    });
  }
  // A table altered again keeps verifying.
  EXPECT_EQ(Run("ALTER TABLE t DESCRIPTION 'numbers'"), 0);
}

}  // namespace
}  // namespace kormel
