// INSERT, UPDATE and DELETE: statements -> rows affected, the rows each
// table holds afterwards, plan sections, or the error.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/file_faults.h"
#include "engine/core/index_format.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/table_verify.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/md5.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using V = std::vector<std::string>;

// An INSERT ... SELECT from src into a target holding rows of its own.
struct TInsertSelectCase {
  const char* what;
  const char* select;
  int32_t duplicate;  // the source row (from 1) whose key the target holds; 0: none
  int32_t rows;       // -1: whatever the row by row walk gives
  uint16_t code;      // 0xFFFF: any error
  int64_t failingRead = 0;  // of the source's records, from 1; 0: none
};

class DmlTest : public testing::DmlFixture {
 protected:
  // t: k the primary key, p indexed, s a text, d a date; rows k = 1..10
  // with p = 10 k. u: k indexed (not unique), x a text.
  void SetUp() override {
    Run("CREATE TABLE t (k INTEGER, p INTEGER DEFAULT 7, s VARCHAR(10), d DATE, "
        "PRIMARY KEY (k))");
    Run("CREATE INDEX ByP ON t (p)");
    for (int k = 1; k <= 10; ++k)
      Run("INSERT INTO t (k, p) VALUES (" + std::to_string(k) + ", " + std::to_string(10 * k) +
          ")");
    Run("CREATE TABLE u (k INTEGER, x VARCHAR(5))");
    Run("CREATE INDEX ByK ON u (k)");
    for (auto [k, x] : std::vector<std::pair<int, std::string>>{{1, "a"}, {1, "b"}, {3, "a"}})
      Run("INSERT INTO u VALUES (" + std::to_string(k) + ", '" + x + "')");
  }

  // Runs c's statement into a new table name (rows of keys below src's,
  // some of them deleted, and the key of c's duplicate row of keys): row by
  // row under a progress callback that counts into reports when oneByOne.
  // Answers the rows affected and the error; files takes the table's data
  // and index file bytes.
  std::pair<int32_t, uint16_t> InsertSelectInto(const std::string& name,
                                                const TInsertSelectCase& c,
                                                const std::vector<int32_t>& keys, bool oneByOne,
                                                int& reports,
                                                std::vector<std::vector<uint8_t>>& files);

  // The k of every row of t, in key order.
  std::string Keys() {
    std::string keys;
    for (const std::string& row : Rows("t")) keys += row.substr(0, row.find('|')) + " ";
    return keys;
  }
};

TEST_F(DmlTest, PreparationRefusesBadTargetsAndValues) {
  struct Case {
    std::string Sql;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1, 2)",
       "The number of columns must match match the number of values"},
      {"INSERT INTO t (k, p) VALUES (1)",
       "The number of columns must match match the number of values"},
      {"INSERT INTO t (k) VALUES (1, 2)",
       "The number of columns must match match the number of values"},
      {"UPDATE t SET x = 'a' FROM t, u WHERE t.k = u.k",
       "Only columns from the table being updated can be assigned a value"},
      {"UPDATE t SET u.k = 1 FROM t, u", "Only columns from the table being updated"},
      {"UPDATE t SET nosuch = 1", "Expected column name but instead found nosuch"},
      {"UPDATE t SET RecordID = 1", "Expected column name but instead found RecordID"},
      {"INSERT INTO t (k, d) VALUES (11, '2024-02-30')", "2024-02-30"},
      {"INSERT INTO t (k) VALUES ('abc')", "Expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const auto [code, message] = Failure(c.Sql);
    EXPECT_EQ(code, KORMEL_SQLPARSE);
    EXPECT_THAT(message, HasSubstr(c.Message));
  }
  EXPECT_EQ(Rows("t").size(), 10u);
}

TEST_F(DmlTest, ColumnCountErrorsStandAtTheFirstColumnWithoutValue) {
  TQueryStatement& statement = NewStatement();
  try {
    statement.PrepareStatement("INSERT INTO t (k, p,\n s) VALUES (1, 2)", 1, 1);
    FAIL();
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorLine, 2);
    EXPECT_EQ(e.ErrorColumn, 2);
  }
}

TEST_F(DmlTest, InsertValuesKeepsDefaultsAndConvertsLiterals) {
  EXPECT_EQ(Run("INSERT INTO t (k) VALUES (11)"), 1);
  EXPECT_EQ(Run("INSERT INTO t (k, d, s) VALUES (12, '2024-01-31', 'twelve')"), 1);
  EXPECT_EQ(Run("INSERT INTO t VALUES (13, 2.9, NULL, NULL)"), 1);
  const V rows = Rows("t");
  EXPECT_EQ(rows[rows.size() - 3], "11|7|NULL|NULL");
  EXPECT_EQ(rows[rows.size() - 2], "12|7|twelve|2024-01-31");
  EXPECT_EQ(rows.back(), "13|2|NULL|NULL");
  // A key violation leaves the table as it was.
  EXPECT_EQ(Failure("INSERT INTO t (k) VALUES (13)").first, KORMEL_KEYVIOL);
  EXPECT_EQ(Rows("t").size(), 13u);
}

TEST_F(DmlTest, ValuesThatDoNotConvertFailAtExecution) {
  struct Case {
    std::string Sql;
    std::string Message;
  };
  const std::vector<Case> cases = {
      // Beyond any 64-bit integer.
      {"INSERT INTO t (k, p) VALUES (11, 1e300 * 10)",
       "Internal error: type mismatch between column p and constant value 1e300 * 10 in INSERT "
       "statement"},
      {"UPDATE t SET p = 1e300 WHERE k = 2",
       "Internal error: type mismatch between column p and constant value 1e300 in UPDATE "
       "statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const auto [code, message] = Failure(c.Sql);
    EXPECT_EQ(code, KORMEL_SQLEXEC);
    EXPECT_THAT(message, HasSubstr(c.Message));
  }
  EXPECT_EQ(Rows("t").size(), 10u);
  EXPECT_EQ(Rows("t")[1], "2|20|NULL|NULL");
}

TEST_F(DmlTest, IndexedDeleteAndUpdateTouchOnlyMatchingRows) {
  EXPECT_EQ(Run("DELETE FROM t WHERE k = 5"), 1);
  EXPECT_EQ(Keys(), "1 2 3 4 6 7 8 9 10 ");
  EXPECT_EQ(Run("UPDATE t SET p = 0 WHERE k BETWEEN 3 AND 7"), 4);
  EXPECT_EQ(Run("UPDATE t SET s = 'big' WHERE p >= 80"), 3);
  EXPECT_THAT(Rows("t"), ElementsAre("1|10|NULL|NULL", "2|20|NULL|NULL", "3|0|NULL|NULL",
                                     "4|0|NULL|NULL", "6|0|NULL|NULL", "7|0|NULL|NULL",
                                     "8|80|big|NULL", "9|90|big|NULL", "10|100|big|NULL"));
  // A condition no index serves runs row by row.
  EXPECT_EQ(Run("DELETE FROM t WHERE p + k = 88"), 1);
  EXPECT_EQ(Run("DELETE FROM t"), 8);
  EXPECT_TRUE(Rows("t").empty());
}

TEST_F(DmlTest, PrimaryKeyUpdateChangesEachRowOnce) {
  // Each change moves the key past rows still to come.
  EXPECT_EQ(Run("UPDATE t SET k = k + 10"), 10);
  EXPECT_EQ(Run("UPDATE t SET k = k * 2"), 10);
  EXPECT_EQ(Keys(), "22 24 26 28 30 32 34 36 38 40 ");
  EXPECT_EQ(Run("UPDATE t SET k = k + 1 WHERE k > 25"), 8);
  EXPECT_EQ(Keys(), "22 24 27 29 31 33 35 37 39 41 ");
}

TEST_F(DmlTest, JoinedUpdateModifiesOncePerJoinedRow) {
  EXPECT_EQ(Run("UPDATE t SET p = p + 1 FROM t, u WHERE t.k = u.k"), 3);
  EXPECT_EQ(Rows("t")[0], "1|12|NULL|NULL");
  EXPECT_EQ(Rows("t")[2], "3|31|NULL|NULL");
  EXPECT_EQ(Run("UPDATE t SET s = u.x FROM t INNER JOIN u ON t.k = u.k WHERE u.x = 'b'"), 1);
  EXPECT_EQ(Rows("t")[0], "1|12|b|NULL");
}

TEST_F(DmlTest, JoinedDeleteRemovesEveryMatchingTargetRowOnce) {
  EXPECT_EQ(Run("DELETE FROM t, u WHERE t.k = u.k"), 2);
  EXPECT_EQ(Keys(), "2 4 5 6 7 8 9 10 ");
  EXPECT_EQ(Rows("u").size(), 3u);
  EXPECT_EQ(Run("DELETE FROM u, t WHERE u.k = t.k"), 0);
  EXPECT_EQ(Run("DELETE FROM u WHERE x = 'a'"), 2);
  EXPECT_THAT(Rows("u"), ElementsAre("1|b"));
}

TEST_F(DmlTest, InsertSelectCopiesTheSelectedRowsOnce) {
  // The SELECT is produced whole before the first row goes in.
  EXPECT_EQ(Run("INSERT INTO u SELECT * FROM u"), 3);
  EXPECT_THAT(Rows("u"), ElementsAre("1|a", "1|b", "3|a", "1|a", "1|b", "3|a"));
  // Live SELECTs of another table: columns and expressions.
  EXPECT_EQ(Run("INSERT INTO u (x, k) SELECT s, k FROM t WHERE k <= 2"), 2);
  EXPECT_EQ(Run("INSERT INTO u SELECT k + 100, 'e' FROM t WHERE p > 80"), 2);
  // A grouped SELECT.
  EXPECT_EQ(Run("INSERT INTO u SELECT COUNT(*), 'n' FROM t"), 1);
  EXPECT_THAT(Rows("u"), ElementsAre("1|a", "1|b", "3|a", "1|a", "1|b", "3|a", "1|NULL",
                                     "2|NULL", "109|e", "110|e", "10|n"));
  EXPECT_EQ(Run("INSERT INTO t (k, s) SELECT k + 10, x FROM u WHERE x = 'e'"), 2);
  EXPECT_EQ(Rows("t").back(), "120|7|e|NULL");
  // A text column is no Date value, whatever it holds.
  EXPECT_EQ(Failure("INSERT INTO t (k, d) SELECT k + 20, '2024-02-29' FROM u").first,
            KORMEL_SQLPARSE);
  EXPECT_THAT(Failure("INSERT INTO u SELECT k FROM t").second,
              HasSubstr("The number of columns must match match the number of values"));
  EXPECT_EQ(Failure("INSERT INTO u SELECT d, k FROM t").first, KORMEL_SQLPARSE);
  // A key violation part way keeps nothing of the statement's transaction.
  EXPECT_EQ(Failure("INSERT INTO t (k) SELECT k + 109 FROM t").first, KORMEL_KEYVIOL);
  EXPECT_EQ(Rows("t").size(), 12u);
}

TEST_F(DmlTest, InsertSelectOfItsOwnTableInsertsInTheOrderOfTheResultsKeys) {
  // An INSERT ... SELECT of its own target reads the SELECT's rows from a
  // result of their own; a table without a key of its own gives them in
  // the order of their record IDs. The same statements run on two equal
  // tables, one with the result's keys built (key by key) and one with
  // them left out, must leave the same rows in the same order. Deleted
  // rows and slots taken again by later rows put IDs out of physical order.
  for (const char* table : {"s1", "s2"}) {
    const std::string name = table;
    Run("CREATE TABLE " + name + " (k INTEGER, m INTEGER, v VARCHAR(10))");
    Run("CREATE INDEX ByM ON " + name + " (m)");
    TQueryStatement& fill = NewStatement();
    fill.PrepareStatement(("INSERT INTO " + name + " VALUES (?, 0, 'v')").c_str(), 1, 1);
    InsertNumbered(fill, 400);
    Run("UPDATE " + name + " SET m = 1 WHERE k BETWEEN 301 AND 360");
    Run("DELETE FROM " + name + " WHERE m = 1 AND k > 330");
    for (int32_t k = 401; k <= 420; ++k)
      Run("INSERT INTO " + name + " VALUES (" + std::to_string(k) + ", 2, 'again')");
  }
  struct TReset {
    ~TReset() { SetKeyByKeyResults(false); }
  } reset;
  // Results each side of the sorted build's threshold, read through an
  // index, whole, and in ORDER BY's order (index 0 then holds keys).
  const char* const selects[] = {
      "SELECT * FROM $ WHERE k <= 200",
      "SELECT * FROM $ WHERE k <= 200 TOP 50",
      "SELECT k + 1000, m, v FROM $ WHERE m = 2 OR k < 5",
      "SELECT * FROM $ WHERE m BETWEEN 1 AND 2",
      "SELECT k, m + 5, v FROM $",
      "SELECT k, m, v FROM $ WHERE m > 0 ORDER BY v, k DESC",
  };
  auto on = [](std::string sql, const std::string& table) {
    for (size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$'))
      sql.replace(at, 1, table);
    return sql;
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept;
  for (const char* table : {"s1", "s2"}) {
    kept.push_back(std::make_unique<TQueryStatement>(Folder()));
    kept.back()->PrepareStatement(on("INSERT INTO $ SELECT * FROM $ WHERE k > 390", table).c_str(),
                                  1, 1);
  }
  for (const char* select : selects) {
    SCOPED_TRACE(select);
    for (const bool keyed : {true, false}) {
      SetKeyByKeyResults(keyed);
      const std::string table = keyed ? "s1" : "s2";
      Run(on(std::string("INSERT INTO $ ") + select, table));
      // The kept one, after the table changed under it.
      EXPECT_GT(Execute(*kept[keyed ? 0 : 1]), 0);
    }
    ASSERT_EQ(Rows("s1"), Rows("s2"));
  }
  EXPECT_GT(Rows("s1").size(), 2000u);
  // A key violation part way keeps nothing; the next execution puts every
  // row in, in the same order.
  for (const char* table : {"p1", "p2"})
    Run(on("CREATE TABLE $ (k INTEGER, m INTEGER, v VARCHAR(10), PRIMARY KEY (k))", table));
  for (const bool keyed : {true, false}) {
    SetKeyByKeyResults(keyed);
    const std::string table = keyed ? "p1" : "p2";
    TQueryStatement& fill = NewStatement();
    fill.PrepareStatement(on("INSERT INTO $ VALUES (?, 0, 'p')", table).c_str(), 1, 1);
    InsertNumbered(fill, 299);
    // Row 101 of the SELECT gives key 299.
    TQueryStatement& insert = NewStatement();
    insert.PrepareStatement(on("INSERT INTO $ SELECT 400 - k, m, v FROM $", table).c_str(), 1, 1);
    EXPECT_EQ(Outcome(insert).second, KORMEL_KEYVIOL);
    EXPECT_EQ(Rows(table).size(), 299u);
    Run(on("DELETE FROM $ WHERE k > 100", table));
    EXPECT_EQ(Execute(insert), 100);
  }
  EXPECT_EQ(Rows("p1"), Rows("p2"));
}

TEST_F(DmlTest, ValuesShorterThanTheirColumnLeaveZeroBytesBehind) {
  // A long value written first leaves its bytes on the stack that the
  // short ones and the converted ones are written from.
  Run("CREATE TABLE w (k INTEGER, s VARCHAR(12), f FLOAT, b BYTES(12))");
  for (const char* sql : {"INSERT INTO w VALUES (1, 'abcdefghijkl', 1.5, NULL)",
                          "INSERT INTO w VALUES (2, 'ab', 2, NULL)",
                          "INSERT INTO w (k, s, f) SELECT k + 10, x, k FROM u WHERE k = 3",
                          "UPDATE w SET s = 'cd', f = 4 WHERE k = 1"})
    Run(sql);
  // Two bytes for a column of twelve: the column takes twelve bytes.
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO w (k, b) VALUES (20, ?)", 1, 1);
  TFieldDefinition parameter;
  parameter.DataType = dtBytes;
  parameter.DataSize = 2;
  TFieldDefinition* descriptors[] = {&parameter};
  uint8_t value[3] = {1, 'x', 'y'};
  TDataCursor* result = nullptr;
  std::string plan;
  insert.ExecuteStatement(result, 1, descriptors, sizeof value, value, {}, plan);

  const std::vector<std::string> images = Images("w", {2, 3, 4});
  // Each column its flag byte and its bytes: a text's characters and zeros
  // to the end (12 characters and the terminator), a Float's eight bytes,
  // the twelve bytes of a Bytes column.
  const std::string no_text(14, '\0');
  const std::string no_float(9, '\0');
  const std::string no_bytes(13, '\0');
  const auto text = [](const std::string& chars) {
    std::string image(14, '\0');
    image[0] = 1;
    return image.replace(1, chars.size(), chars);
  };
  const auto real = [](double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    uint8_t bytes[8];
    PutLE64(bytes, bits);
    return '\1' + std::string(reinterpret_cast<const char*>(bytes), 8);
  };
  std::string xy = no_bytes;
  xy[0] = 1;
  xy[1] = 'x';
  xy[2] = 'y';
  EXPECT_THAT(images, ElementsAre(text("cd") + real(4) + no_bytes, text("ab") + real(2) + no_bytes,
                                  text("a") + real(3) + no_bytes, no_text + no_float + xy));
}

TEST_F(DmlTest, InsertSelectStoresWhatInsertValuesStores) {
  // Every fixed-size type with bytes of any kind, texts with blanks, empty
  // or full, NULLs; copied to the same types, and texts also to shorter,
  // fixed, variable and upper-cased columns, and a conversion.
  const std::string columns =
      "a SMALLINT, b INTEGER, c LARGEINT, f FLOAT, m MONEY, e DECIMAL(12,3), d DATE, tm TIME, "
      "ts TIMESTAMP, s VARCHAR(12), ch CHAR(6), y BYTES(5), g GUID, bo BOOLEAN";
  Run("CREATE TABLE src (" + columns + ")");
  const std::string copies = "s4 VARCHAR(4), sch CHAR(8), chv VARCHAR(6), up VARCHAR(12) "
                             "CHARCASE UPPER, bf FLOAT";
  for (const char* table : {"live", "canned", "values"})
    Run(std::string("CREATE TABLE ") + table + " (" + columns + ", " + copies + ")");
  const std::string picks = "a, b, c, f, m, e, d, tm, ts, s, ch, y, g, bo, s, s, ch, s, b";

  std::mt19937 rng(32);
  TDataCursor source(Folder());
  source.SetTableName("src");
  source.OpenCursor();
  std::vector<uint8_t> image(static_cast<size_t>(source.RecordSize()), 0);
  constexpr int kSourceRows = 200;
  for (int row = 0; row < kSourceRows; ++row) {
    source.InitRecord(image.data());
    for (uint16_t n = 1; n <= source.FieldCount(); ++n) {
      const TFieldDefinition& field = *source.GetFieldDefinitionByPos(n);
      if (rng() % 6 == 0) continue;  // NULL
      std::vector<uint8_t> value(field.DataSize + 1u, 0);
      if (field.DataType == dtString) {
        const size_t length = rng() % field.DataSize;
        for (size_t i = 0; i < length; ++i) value[i] = rng() % 3 == 0 ? ' ' : 'a' + rng() % 26;
      } else {
        for (uint8_t& byte : value) byte = static_cast<uint8_t>(rng());
      }
      source.PutField(n, image.data(), value.data(), false, false);
    }
    source.AppendRecord(image.data(), {.SetRecordHash = true});
  }
  source.CloseCursor(false);

  EXPECT_EQ(Run("INSERT INTO live SELECT " + picks + " FROM src"), kSourceRows);
  EXPECT_EQ(Run("INSERT INTO canned SELECT " + picks + " FROM src ORDER BY s DESC"), kSourceRows);
  // The values path: each source record is the parameter buffer of one
  // INSERT ... VALUES, its fields the descriptors.
  TQueryStatement& insert = NewStatement();
  std::string marks = "?";
  for (int n = 1; n < 19; ++n) marks += ", ?";
  insert.PrepareStatement(("INSERT INTO values VALUES (" + marks + ")").c_str(), 1, 1);
  source.OpenCursor();
  std::vector<TFieldDefinition*> descriptors;
  for (uint16_t n = 1; n <= source.FieldCount(); ++n)
    descriptors.push_back(source.GetFieldDefinitionByPos(n));
  for (uint16_t n : {10, 10, 11, 10, 2}) descriptors.push_back(source.GetFieldDefinitionByPos(n));
  source.SetToBegin();
  while (source.GetNextRecord(image.data()) == 0) {
    TDataCursor* result = nullptr;
    std::string plan;
    insert.ExecuteStatement(result, static_cast<uint16_t>(descriptors.size()), descriptors.data(),
                            source.RecordSize(), image.data(), {}, plan);
  }
  source.CloseCursor(false);

  // Each record's columns and hash, in an order of their own.
  auto sorted = [&](const std::string& table) {
    std::vector<std::string> images = Images(table, {}, /*Hash=*/true);
    std::sort(images.begin(), images.end());
    return images;
  };
  const std::vector<std::string> expected = sorted("values");
  ASSERT_EQ(expected.size(), static_cast<size_t>(kSourceRows));
  // "" when the table holds the expected records, else the first byte that
  // differs.
  auto difference = [&](const std::string& table) -> std::string {
    const std::vector<std::string> images = sorted(table);
    if (images.size() != expected.size()) return std::to_string(images.size()) + " records";
    for (size_t n = 0; n < images.size(); ++n)
      if (images[n] != expected[n])
        return "record " + std::to_string(n) + " at byte " +
               std::to_string(std::mismatch(images[n].begin(), images[n].end(),
                                            expected[n].begin())
                                  .first -
                              images[n].begin());
    return "";
  };
  EXPECT_EQ(difference("live"), "");
  EXPECT_EQ(difference("canned"), "");
}

TEST_F(DmlTest, BlobColumnsAreEmptiedOrReplacedWhole) {
  Run("CREATE TABLE m (k INTEGER, c MEMO)");
  Run("INSERT INTO m VALUES (1, 'first text')");
  Run("INSERT INTO m VALUES (2, NULL)");
  EXPECT_THAT(Rows("m"), ElementsAre("1|first text", "2|NULL"));
  EXPECT_EQ(Run("UPDATE m SET c = 'new' WHERE k = 1"), 1);
  EXPECT_THAT(Rows("m"), ElementsAre("1|new", "2|NULL"));
  EXPECT_EQ(Run("UPDATE m SET c = NULL"), 2);
  EXPECT_THAT(Rows("m"), ElementsAre("1|NULL", "2|NULL"));
}

// The first offset at which two byte strings differ past From, or "" when
// they are the same.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                            size_t From) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t n = From; n < a.size(); ++n)
    if (a[n] != b[n]) return "byte " + std::to_string(n);
  return "";
}

// Appends Rows records to an open cursor over (k INTEGER, p INTEGER,
// s VARCHAR(12), d DATE): k the numbers 1 to Rows shuffled, p below 40 or
// NULL, s up to 11 of one letter, d one of 200 days; answers the keys in
// the order appended.
std::vector<int32_t> AppendShuffledKeyRows(TDataCursor& source, int Rows, std::mt19937& rng) {
  std::vector<uint8_t> image(static_cast<size_t>(source.RecordSize()), 0);
  std::vector<int32_t> keys(static_cast<size_t>(Rows));
  for (int n = 0; n < Rows; ++n) keys[n] = n + 1;
  std::shuffle(keys.begin(), keys.end(), rng);
  for (int n = 0; n < Rows; ++n) {
    source.InitRecord(image.data());
    uint8_t value[13] = {};
    PutLE32(value, static_cast<uint32_t>(keys[n]));
    source.PutField(1, image.data(), value, false, false);
    PutLE32(value, static_cast<uint32_t>(rng() % 40));
    if (rng() % 8 != 0) source.PutField(2, image.data(), value, false, false);
    const std::string text(rng() % 12, static_cast<char>('a' + rng() % 3));
    source.PutField(3, image.data(), reinterpret_cast<const uint8_t*>(text.c_str()), false,
                    false);
    PutLE32(value, static_cast<uint32_t>(738000 + rng() % 200));
    source.PutField(4, image.data(), value, false, false);
    source.AppendRecord(image.data(), {.SetRecordHash = true});
  }
  return keys;
}

TEST_F(DmlTest, InsertSelectLeavesTheFileBytesOfInsertValues) {
  // Rows with repeated and NULL keys in three secondary indexes, appended in
  // one statement and one by one: the records and the index pages are the
  // same bytes. A second statement stopped by a duplicate key part way
  // leaves them so, with the rows of its commits before.
  struct Case {
    const char* what;
    const char* primary;
  };
  const Case cases[] = {{"automatic primary index", ""}, {"primary key", ", PRIMARY KEY (k)"}};
  constexpr int kRows = 1500;
  std::mt19937 rng(1213);
  std::string digests;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string columns =
        std::string("(k INTEGER, p INTEGER, s VARCHAR(12), d DATE") + c.primary + ")";
    const std::string src = std::string("src") + (*c.primary ? "k" : "");
    const std::string bulk = std::string("bulk") + (*c.primary ? "k" : "");
    const std::string single = std::string("single") + (*c.primary ? "k" : "");
    Run("CREATE TABLE " + src + " (k INTEGER, p INTEGER, s VARCHAR(12), d DATE)");
    for (const std::string& table : {bulk, single}) {
      Run("CREATE TABLE " + table + " " + columns);
      Run("CREATE INDEX ByP ON " + table + " (p)");
      Run("CREATE INDEX ByS ON " + table + " (s)");
      Run("CREATE INDEX ByD ON " + table + " (d)");
    }
    TDataCursor source(Folder());
    source.SetTableName(src);
    source.OpenCursor();
    std::vector<uint8_t> image(static_cast<size_t>(source.RecordSize()), 0);
    const std::vector<int32_t> keys = AppendShuffledKeyRows(source, kRows, rng);
    source.CloseCursor(false);

    // The keys put in row by row, as INSERT VALUES puts them: a sorted
    // build fills its pages otherwise.
    SetKeyByKeyIndexBuilds(true);
    TScopeGuard sortedBack([] { SetKeyByKeyIndexBuilds(false); });
    EXPECT_EQ(Run("INSERT INTO " + bulk + " SELECT * FROM " + src), kRows);
    TQueryStatement& insert = NewStatement();
    insert.PrepareStatement(("INSERT INTO " + single + " VALUES (?, ?, ?, ?)").c_str(), 1, 1);
    source.OpenCursor();
    std::vector<TFieldDefinition*> descriptors;
    for (uint16_t n = 1; n <= source.FieldCount(); ++n)
      descriptors.push_back(source.GetFieldDefinitionByPos(n));
    // Each source record is the parameter buffer of one execution.
    const auto insertImage = [&] {
      TDataCursor* result = nullptr;
      std::string plan;
      insert.ExecuteStatement(result, static_cast<uint16_t>(descriptors.size()), descriptors.data(),
                              source.RecordSize(), image.data(), {}, plan);
    };
    source.SetToBegin();
    while (source.GetNextRecord(image.data()) == 0) insertImage();
    // The files' headers hold stamps and times of their own.
    const size_t dataHeader = static_cast<size_t>(DataHeaderSize(source.FieldCount()));
    const size_t indexHeader = static_cast<size_t>(kIndexFileHeaderSize);
    // The same bytes in both tables; their digest, for the bytes the append
    // leaves may not change either.
    const auto same = [&] {
      std::vector<uint8_t> stored;
      for (const auto& [extension, from] :
           {std::pair<std::string, size_t>{".dat", dataHeader}, {".idx", indexHeader}}) {
        const std::vector<uint8_t> bytes =
            testing::ReadFileBytes(folder.Path() + "/" + bulk + extension);
        EXPECT_EQ(
            FirstDifference(bytes, testing::ReadFileBytes(folder.Path() + "/" + single + extension),
                            from),
            "")
            << extension;
        stored.insert(stored.end(), bytes.begin() + std::min(from, bytes.size()), bytes.end());
      }
      digests += MD5DigestToHex(MD5DigestOfBuffer(stored.data(), stored.size())) + "\n";
    };
    same();

    if (*c.primary) {
      // The rows again with k moved past the first ones, but for the 931st,
      // whose new k is the first's: the commits by 300s keep 900 of them.
      Run("CREATE TABLE dup (k INTEGER, p INTEGER, s VARCHAR(12), d DATE)");
      Run("INSERT INTO dup SELECT * FROM " + src);
      EXPECT_EQ(Run("UPDATE dup SET k = " + std::to_string(keys[0]) +
                    " WHERE k = " + std::to_string(keys[930])),
                1);
      EXPECT_EQ(Failure("INSERT INTO " + bulk + " SELECT k + " + std::to_string(kRows) +
                        ", p, s, d FROM dup COMMIT INTERVAL 300")
                    .first,
                KORMEL_KEYVIOL);
      EXPECT_EQ(Rows(bulk).size(), static_cast<size_t>(kRows + 900));
      source.SetToBegin();
      for (int n = 0; n < 900 && source.GetNextRecord(image.data()) == 0; ++n) {
        uint8_t value[4];
        PutLE32(value, static_cast<uint32_t>(keys[n] + kRows));
        source.PutField(1, image.data(), value, false, false);
        insertImage();
      }
      same();
    }
    source.CloseCursor(false);
  }
  EXPECT_EQ(MD5DigestToHex(MD5DigestOfString(digests)), "BAF3193B4CBCBA61AB02BAC3B1EF9B50")
      << digests;
}

std::pair<int32_t, uint16_t> DmlTest::InsertSelectInto(const std::string& name,
                                                       const TInsertSelectCase& c,
                                                       const std::vector<int32_t>& keys,
                                                       bool oneByOne, int& reports,
                                                       std::vector<std::vector<uint8_t>>& files) {
  // A MEMO the rows leave empty has the hashes taken over masked copies;
  // x takes its default.
  Run("CREATE TABLE " + name +
      " (k INTEGER, p INTEGER, s VARCHAR(12), d DATE, m MEMO, x INTEGER DEFAULT 7, "
      "PRIMARY KEY (k))");
  Run("CREATE INDEX ByP ON " + name + " (p)");
  Run("CREATE INDEX ByS ON " + name + " (s)");
  for (int k = 1; k <= 20; ++k)
    Run("INSERT INTO " + name + " (k, p) VALUES (" + std::to_string(-k) + ", " +
        std::to_string(k) + ")");
  Run("DELETE FROM " + name + " WHERE p > 8");
  if (c.duplicate > 0)
    Run("INSERT INTO " + name + " (k) VALUES (" + std::to_string(keys[c.duplicate - 1]) + ")");
  // Freed at the end of the run, and the source's cache with it (the
  // folder keeps nothing of it): a failing read strikes the same rows
  // in both.
  Folder()->DropKeptTables();
  TQueryStatement insert(Folder());
  insert.PrepareStatement(("INSERT INTO " + name + " (k, p, s, d) " + c.select).c_str(), 1, 1);
  if (oneByOne)
    insert.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&reports),
                                    [](intptr_t counter, uint16_t, bool&) {
                                      ++*reinterpret_cast<int*>(counter);
                                      return true;
                                    });
  uint16_t code = 0;
  TDataCursor* result = nullptr;
  std::string plan;
  if (c.failingRead > 0)
    ArmFileFault({.FileName = "src.dat",
                  .Operations = FileOperationBit(TFileOperation::Read),
                  .FailAt = c.failingRead});
  try {
    insert.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
  } catch (const EKORMELEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(FileFaultStruck(), c.failingRead > 0);
  DisarmFileFault();
  for (const char* extension : {".dat", ".idx"})
    files.push_back(testing::ReadFileBytes(folder.Path() + "/" + name + extension));
  return {insert.DataQuery()->Run().RowsAffected(), code};
}

TEST_F(DmlTest, InsertSelectWithoutCallbacksLeavesTheBytesOfTheRowByRowWalk) {
  // The same INSERT ... SELECT into two tables of the same rows: without
  // callbacks the rows are read and their records hashed in groups ahead of
  // their appends, with a progress callback one by one. Commit intervals
  // end inside the groups, a duplicate key or a failing read of the source
  // stops the statement inside one, and the targets take the slots of
  // deleted rows first; the rows affected, the error and every record and
  // index byte are the same.
  constexpr int kRows = 1500;
  std::mt19937 rng(4242);
  Run("CREATE TABLE src (k INTEGER, p INTEGER, s VARCHAR(12), d DATE)");
  TDataCursor source(Folder());
  source.SetTableName("src");
  source.OpenCursor();
  const std::vector<int32_t> keys = AppendShuffledKeyRows(source, kRows, rng);
  source.CloseCursor(false);

  const TInsertSelectCase cases[] = {
      {"interval of 13", "SELECT * FROM src COMMIT INTERVAL 13", 0, kRows, 0},
      {"default interval", "SELECT * FROM src", 0, kRows, 0},
      {"duplicate at the 1,003rd row", "SELECT * FROM src COMMIT INTERVAL 100", 1003, 1000,
       KORMEL_KEYVIOL},
      {"duplicate at the 1,003rd row, interval of 13", "SELECT * FROM src COMMIT INTERVAL 13",
       1003, 1001, KORMEL_KEYVIOL},
      {"duplicate at the 9th row", "SELECT k, p, s, d FROM src COMMIT INTERVAL 4", 9, 8,
       KORMEL_KEYVIOL},
      {"rows of a result table", "SELECT * FROM src ORDER BY s, k COMMIT INTERVAL 13", 0, kRows,
       0},
      {"rows of a result table, duplicate", "SELECT * FROM src ORDER BY s COMMIT INTERVAL 13", 700,
       -1, KORMEL_KEYVIOL},
      // A failing read of the source's records strikes part way through a
      // group read ahead; a commit every 3 rows falls before it in the group.
      // Where it strikes follows the read-ahead size, which follows the cache
      // (the open reads the first record alone: the second read still comes
      // before any commit, and nothing stays).
      {"second read fails", "SELECT * FROM src COMMIT INTERVAL 3", 0, 0, 0xFFFF, 2},
      {"fifth read fails", "SELECT * FROM src COMMIT INTERVAL 3", 0, -1, 0xFFFF, 5},
      {"fourth read fails", "SELECT * FROM src COMMIT INTERVAL 3", 0, -1, 0xFFFF, 4},
      {"sixth read fails", "SELECT * FROM src COMMIT INTERVAL 3", 0, -1, 0xFFFF, 6},
  };
  int table = 0;
  int reports = 0;
  for (const TInsertSelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> files[2];
    std::pair<int32_t, uint16_t> outcomes[2];
    for (int oneByOne = 0; oneByOne < 2; ++oneByOne) {
      const std::string name = "copy" + std::to_string(++table);
      outcomes[oneByOne] = InsertSelectInto(name, c, keys, oneByOne, reports, files[oneByOne]);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    if (c.code == 0xFFFF)
      EXPECT_NE(outcomes[0].second, 0);
    else
      EXPECT_EQ(outcomes[0].second, c.code);
    if (c.rows >= 0) {
      EXPECT_EQ(outcomes[0].first, c.rows);
    }
    if (c.failingRead > 0 && c.rows != 0) {
      // The rows of the commits before the failing read stay, and only they.
      EXPECT_GT(outcomes[0].first, 0);
      EXPECT_LT(outcomes[0].first, kRows);
      EXPECT_EQ(outcomes[0].first % 3, 0);
    }
    // The headers hold stamps and times of their own.
    const size_t from[] = {static_cast<size_t>(DataHeaderSize(6)),
                           static_cast<size_t>(kIndexFileHeaderSize)};
    for (size_t f = 0; f < 2; ++f)
      EXPECT_EQ(FirstDifference(files[0][f], files[1][f], from[f]), "") << f;
  }
  EXPECT_GT(reports, 0);
}

TEST_F(DmlTest, ExecutedAgainTheStatementChangesTheRowsOfTheMoment) {
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("UPDATE t SET p = p + 5 WHERE p < 25", 1, 1);
  EXPECT_EQ(Execute(statement), 2);  // 10, 20 -> 15, 25
  EXPECT_EQ(Execute(statement), 1);  // 15 -> 20
  EXPECT_EQ(Execute(statement), 1);  // 20 -> 25
  EXPECT_EQ(Execute(statement), 0);
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO u VALUES (9, 'z')", 1, 1);
  EXPECT_EQ(Execute(insert), 1);
  EXPECT_EQ(Execute(insert), 1);
  EXPECT_EQ(Rows("u").size(), 5u);
}

// A prepared statement keeps its tables open between executions: dropping
// or altering its table is refused as in use, and the statement goes on
// as before; an execution that fails leaves the next one right; once the
// statement is freed the table can be dropped.
TEST_F(DmlTest, APreparedStatementHoldsItsTableBetweenExecutions) {
  Run("CREATE TABLE held (k INTEGER, q INTEGER, PRIMARY KEY (k))");
  {
    TQueryStatement insert(Folder());
    insert.PrepareStatement("INSERT INTO held SELECT k + 10, q FROM held WHERE k < 5", 1, 1);
    TQueryStatement put(Folder());
    put.PrepareStatement("INSERT INTO held VALUES (1, 1)", 1, 1);
    EXPECT_EQ(Execute(put), 1);
    EXPECT_EQ(Outcome(put), std::make_pair(0, uint16_t{KORMEL_KEYVIOL}));
    EXPECT_EQ(Execute(insert), 1);
    for (const char* sql : {"DROP TABLE held", "ALTER TABLE held ADD COLUMN z INTEGER",
                            "CREATE INDEX ByQ ON held (q)"})
      EXPECT_EQ(Failure(sql).first, KORMEL_OSEACCES) << sql;
    EXPECT_EQ(Run("DELETE FROM held WHERE k = 1"), 1);
    EXPECT_EQ(Execute(put), 1);
    EXPECT_EQ(Outcome(insert), std::make_pair(0, uint16_t{KORMEL_KEYVIOL}));
    EXPECT_EQ(Run("DELETE FROM held WHERE k = 11"), 1);
    EXPECT_EQ(Execute(insert), 1);
    EXPECT_EQ(Rows("held"), (std::vector<std::string>{"1|1", "11|1"}));
  }
  EXPECT_EQ(Failure("DROP TABLE held").first, 0);
}

// Whether verify finds every record's key in each index of the table.
bool KeysAgreeWithRecords(TDataDirectory* folder, const std::string& table) {
  TDataCursor cursor(folder);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  return RepairTable(cursor, {.VerifyOnly = true});
}

// A row of w as the model keeps it, rendered as Rows renders it.
struct TModelRow {
  int k, p;
  std::string s, d;
  int x;
  std::string Text() const {
    return std::to_string(k) + "|" + std::to_string(p) + "|" + s + "|" + d + "|" +
           std::to_string(x);
  }
};

TEST_F(DmlTest, UpdatesKeepEveryIndexWithItsRecords) {
  // Keys on k (primary), p, and s with d; x is in no key.
  Run("CREATE TABLE w (k INTEGER, p INTEGER, s VARCHAR(8), d DATE, x INTEGER, PRIMARY KEY (k))");
  Run("CREATE INDEX WP ON w (p)");
  Run("CREATE INDEX WSD ON w (s, d)");
  std::vector<TModelRow> model;
  for (int k = 1; k <= 40; ++k) {
    model.push_back({k, k % 7, std::string(1, "abc"[k % 3]),
                     "2020-01-0" + std::to_string(1 + k % 9), k % 10});
    const TModelRow& r = model.back();
    Run("INSERT INTO w VALUES (" + std::to_string(r.k) + ", " + std::to_string(r.p) + ", '" +
        r.s + "', '" + r.d + "', " + std::to_string(r.x) + ")");
  }
  struct Case {
    const char* sql;
    bool (*matches)(const TModelRow&);
    void (*change)(TModelRow&);
  } cases[] = {
      {"UPDATE w SET x = x + 1 WHERE p = 3", [](const TModelRow& r) { return r.p == 3; },
       [](TModelRow& r) { ++r.x; }},
      {"UPDATE w SET p = 6 - p WHERE k <= 20", [](const TModelRow& r) { return r.k <= 20; },
       [](TModelRow& r) { r.p = 6 - r.p; }},
      {"UPDATE w SET d = '2021-02-03' WHERE s = 'b'", [](const TModelRow& r) { return r.s == "b"; },
       [](TModelRow& r) { r.d = "2021-02-03"; }},
      {"UPDATE w SET s = 'c', x = 0 WHERE p BETWEEN 1 AND 4",
       [](const TModelRow& r) { return r.p >= 1 && r.p <= 4; },
       [](TModelRow& r) {
         r.s = "c";
         r.x = 0;
       }},
      {"UPDATE w SET k = k + 100 WHERE x > 5", [](const TModelRow& r) { return r.x > 5; },
       [](TModelRow& r) { r.k += 100; }},
      // Every key of the index moves alike: its order alone would not tell.
      {"UPDATE w SET p = p + 1", [](const TModelRow&) { return true; },
       [](TModelRow& r) { ++r.p; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    int changed = 0;
    for (TModelRow& r : model)
      if (c.matches(r)) {
        c.change(r);
        ++changed;
      }
    EXPECT_EQ(Run(c.sql), changed);
    std::sort(model.begin(), model.end(),
              [](const TModelRow& a, const TModelRow& b) { return a.k < b.k; });
    std::vector<std::string> expected;
    for (const TModelRow& r : model) expected.push_back(r.Text());
    EXPECT_EQ(Rows("w"), expected);
    EXPECT_TRUE(KeysAgreeWithRecords(Folder(), "w"));
  }
}

// A before-trigger that writes a key column the SET list leaves alone.
void MoveKeyOnUpdate(intptr_t, uint8_t kind, TDataSession*, TDataDirectory*, TDataCursor* cursor,
                     int32_t, uint8_t* record, const uint8_t*) {
  if (kind != ttBeforeUpdate) return;
  uint8_t value[4];
  PutLE32(value, 77);
  cursor->PutField(2, record, value, false, false);
}

TEST_F(DmlTest, KeysATriggerChangesBesideTheSetColumnsFollowTheRecord) {
  GetDataEngine()->SetTriggerCallback(0, &MoveKeyOnUpdate);
  const int32_t changed = Run("UPDATE t SET s = 'x' WHERE k <= 2");
  GetDataEngine()->SetTriggerCallback(0, nullptr);
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(Rows("t")[1], "2|77|x|NULL");
  EXPECT_TRUE(KeysAgreeWithRecords(Folder(), "t"));
  EXPECT_EQ(Run("DELETE FROM t WHERE p = 77"), 2);
}

// Every column of every row of a cursor's view as its blank flag and value
// bytes, keyed by the first column's bytes.
std::map<std::string, std::vector<std::string>> RawRowsOf(TDataCursor& cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  std::map<std::string, std::vector<std::string>> rows;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::vector<std::string> row;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = *cursor.GetFieldDefinitionByPos(n);
      std::string value(field.DataSize, '\0');
      bool blank = false;
      cursor.GetField(n, record.data(), reinterpret_cast<uint8_t*>(value.data()), blank);
      row.push_back(blank ? "NULL" : value);
    }
    rows[row[0]] = row;
  }
  return rows;
}

TEST_F(DmlTest, SetValuesAreTheBitsTheSelectOfTheirExpressionGives) {
  // v: k the primary key, a number column of each kind; w: k and a Float
  // to join. Random values, NULL now and then, fixed seed.
  Run("CREATE TABLE v (k INTEGER, s SMALLINT, i INTEGER, l LARGEINT, f FLOAT, n DECIMAL(12,2), "
      "PRIMARY KEY (k))");
  Run("CREATE TABLE w (k INTEGER, g FLOAT, PRIMARY KEY (k))");
  std::mt19937 random(20261213);
  const auto number = [&](int32_t low, int32_t high) {
    return random() % 7 == 0 ? std::string("NULL")
                             : std::to_string(std::uniform_int_distribution<int32_t>(low, high)(random));
  };
  for (int k = 1; k <= 60; ++k) {
    Run("INSERT INTO v VALUES (" + std::to_string(k) + ", " + number(-300, 300) + ", " +
        number(-100000, 100000) + ", " + number(-2000000000, 2000000000) + ", " +
        number(-99999, 99999) + " / 7.0, " + number(-99999, 99999) + " / 100.0)");
    if (k % 3 != 0)
      Run("INSERT INTO w VALUES (" + std::to_string(k) + ", " + number(-5000, 5000) + " / 3.0)");
  }
  struct Case {
    std::string Set;         // the UPDATE's SET and FROM
    std::string Column;      // the column it changes
    std::string Expression;  // the value as the SELECT computes it
    std::string From;        // the SELECT's tables and join
  };
  const std::vector<Case> cases = {
      {"f = f + 0.01", "f", "f + 0.01", "v"},
      {"f = i * 3 - f", "f", "i * 3 - f", "v"},
      {"f = i / 7", "f", "i / 7", "v"},
      {"f = -f", "f", "-f", "v"},
      {"i = i * 7 - s", "i", "i * 7 - s", "v"},
      {"l = l MOD 5", "l", "l MOD 5", "v"},
      {"l = l * 1000003 + i", "l", "l * 1000003 + i", "v"},
      {"n = n - 3 + n", "n", "n - 3 + n", "v"},
      {"n = n * 3", "n", "n * 3", "v"},
      {"f = ABS(f) + 1", "f", "ABS(f) + 1", "v"},
      {"f = f + w.g FROM v, w WHERE v.k = w.k", "f", "v.f + w.g", "v, w WHERE v.k = w.k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Set);
    const std::string range = "k BETWEEN 10 AND 40";
    const bool joined = c.From != "v";
    const std::string where = joined ? " AND v." + range : " WHERE " + range;
    TQueryStatement& select = NewStatement();
    select.PrepareStatement(
        ("SELECT v.k, " + c.Expression + " FROM " + c.From + where).c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    select.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    ASSERT_NE(result, nullptr);
    const auto expected = RawRowsOf(*result);
    TDataCursor before(Folder());
    before.SetTableName("v");
    before.OpenCursor();
    const auto old_rows = RawRowsOf(before);
    before.CloseCursor(false);

    EXPECT_EQ(Run("UPDATE v SET " + c.Set + where),
              static_cast<int32_t>(expected.size()));
    TDataCursor after(Folder());
    after.SetTableName("v");
    after.OpenCursor();
    const auto new_rows = RawRowsOf(after);
    const uint16_t column = static_cast<uint16_t>(std::string("ksilfn").find(c.Column) + 1);
    after.CloseCursor(false);
    ASSERT_EQ(new_rows.size(), old_rows.size());
    for (const auto& [key, row] : new_rows) {
      std::vector<std::string> want = old_rows.at(key);
      const auto changed = expected.find(key);
      if (changed != expected.end()) want[column - 1u] = changed->second[1];
      EXPECT_EQ(row, want) << "row " << static_cast<int>(GetLE32(
                                            reinterpret_cast<const uint8_t*>(key.data())));
    }
  }
}

TEST_F(DmlTest, PlanShowsTablesAndTheRowByRowRemainder) {
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement(
      "UPDATE t SET p = 1 FROM t, u WHERE t.k = u.k AND (t.p = 10 OR u.x = 'b')", 1, 1);
  EXPECT_EQ(Execute(statement, /*plan=*/true), 2);
  std::string plan;
  for (const std::string& line : statement.Plan()) plan += line + "\n";
  EXPECT_THAT(plan, HasSubstr("Tables Involved\n---------------\n\nt (t) table opened shared, "
                              "has 10 rows\nu (u) table opened shared, has 3 rows\n\n"));
  EXPECT_THAT(plan, HasSubstr("Scan Expression Execution\n-------------------------\n\nThe "
                              "expression:\n\n"));
  EXPECT_THAT(plan, HasSubstr("t.p = 10 OR u.x = 'b'\n\nis UN-OPTIMIZED and will be applied "
                              "to each candidate row in the result set as \r\nthe result set "
                              "is generated\n\n"));
  EXPECT_THAT(plan, HasSubstr(">>>>> 2 rows affected in "));
}

}  // namespace
}  // namespace kormel
