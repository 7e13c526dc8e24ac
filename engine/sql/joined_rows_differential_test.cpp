// Joined rows and whole SELECT statements against SQLite: random tables
// (Integer, LargeInt, Float, VARCHAR, Date; a fifth NULL; small domains;
// random indexes, some descending) and random FROM lists, INNER, LEFT and
// RIGHT OUTER joins and WHERE conditions from one generator, rendered per
// dialect; the joined rows compared as multisets. Whole SELECTs add
// aggregates, GROUP BY and HAVING, DISTINCT, ORDER BY with TOP (against
// LIMIT), the six set operations and IN sub-selects; their rows compare as
// multisets, or in order where ORDER BY fixes it. Prepared SELECTs are run
// again and again with a parameter. Fixed seeds.
//
// The SQLite text renders this engine's rules: comparisons are never NULL
// (= is IS, <> is IS NOT, two NULLs are <= and >= each other, < and > with
// a NULL are false), string comparisons read NULL as the empty text, LIKE
// is case-sensitive, a predicate over NULL is false.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>

#include "engine/core/data_table.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/own_duplicates.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/testing/joined_rows.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::MakeField;

enum TKind { kInt, kLarge, kFloat, kText, kDate };
constexpr int kJoinColumns = 5;
const char* const kColumnNames[kJoinColumns] = {"I", "L", "F", "S", "D"};
const char* const kTexts[] = {"a", "b", "ab", "ba", "abc", "B"};
constexpr int32_t kFirstDay = 738000;

// A value as a domain index; -1 is NULL.
using TRow = std::array<int, kJoinColumns>;

struct TTable {
  std::string name;
  std::vector<TRow> rows;
  std::vector<std::pair<int, bool>> indexes;  // column, descending
};

std::string DateText(int32_t day) {
  const TDateParts p = DecodeDayNumber(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return text;
}

// The value's text as the driver and the SQLite reader both give it.
std::string ValueText(int column, int v) {
  if (v < 0) return "NULL";
  char text[32];
  switch (column) {
    case kInt:
      return std::to_string(v);
    case kLarge:
      return std::to_string(static_cast<int64_t>(v) - 5);
    case kFloat:
      std::snprintf(text, sizeof text, "%.10g", v * 0.5);
      return text;
    case kText:
      return kTexts[v];
    default:
      return DateText(kFirstDay + v);
  }
}

// A constant in either dialect.
std::string Literal(int column, int v, bool sqlite) {
  switch (column) {
    case kText:
      return std::string("'") + kTexts[v] + "'";
    case kDate:
      return sqlite ? std::to_string(kFirstDay + v) : "'" + DateText(kFirstDay + v) + "'";
    default:
      return ValueText(column, v);
  }
}

bool Comparable(int a, int b) {
  auto cls = [](int c) { return c <= kFloat ? 0 : c; };
  return cls(a) == cls(b);
}

// One condition, kept as its two renderings.
struct TCondition {
  std::string kormel;
  std::string sqlite;
};

class TJoinGenerator {
 public:
  explicit TJoinGenerator(uint32_t seed) : random_(seed) {}
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::vector<TTable> Tables(const std::string& prefix) {
    const int count = 2 + Pick(3);
    const int maxRows = count == 2 ? 200 : count == 3 ? 50 : 20;
    std::vector<TTable> tables(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t) {
      TTable& table = tables[static_cast<size_t>(t)];
      table.name = prefix + "T" + std::to_string(t);
      const int rows = Pick(maxRows + 1);
      for (int r = 0; r < rows; ++r) {
        TRow row;
        for (int c = 0; c < kJoinColumns; ++c) row[c] = Chance(20) ? -1 : Pick(c == kText ? 6 : 10);
        table.rows.push_back(row);
      }
      for (int c = 0; c < kJoinColumns; ++c)
        if (Chance(40)) table.indexes.emplace_back(c, Chance(30));
    }
    return tables;
  }

  static std::string Column(int table, int column) {
    return "T" + std::to_string(table) + "." + kColumnNames[column];
  }

  // a op b rendered by the rules above; b may be a constant.
  static TCondition Compare(const std::string& a, const std::string& bk, const std::string& bs,
                            const char* op, bool text) {
    TCondition c;
    c.kormel = a + " " + op + " " + bk;
    const std::string sa = text ? "COALESCE(" + a + ",'')" : a;
    const std::string sb = text ? "COALESCE(" + bs + ",'')" : bs;
    if (std::strcmp(op, "=") == 0) {
      c.sqlite = "(" + a + " IS " + bs + ")";
    } else if (std::strcmp(op, "<>") == 0) {
      c.sqlite = "(" + a + " IS NOT " + bs + ")";
    } else if (text) {
      c.sqlite = "(" + sa + " " + op + " " + sb + ")";
    } else if (op[1] == '=') {
      c.sqlite = "((" + a + " IS NULL AND " + bs + " IS NULL) OR COALESCE(" + a + " " + op + " " +
                 bs + ", 0))";
    } else {
      c.sqlite = "COALESCE(" + a + " " + op + " " + bs + ", 0)";
    }
    return c;
  }

  // A condition on the tables first .. tables - 1.
  TCondition Atom(int tables, int first = 0) {
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    const int t = first + Pick(tables - first);
    const int c = Pick(kJoinColumns);
    const std::string a = Column(t, c);
    const bool text = c == kText;
    switch (Pick(7)) {
      case 0: {  // two columns
        int c2 = Pick(kJoinColumns);
        while (!Comparable(c, c2)) c2 = Pick(kJoinColumns);
        const std::string b = Column(first + Pick(tables - first), c2);
        return Compare(a, b, b, kOps[Pick(6)], text);
      }
      case 1: {
        const int lo = Pick(text ? 3 : 5);
        const int hi = lo + Pick(text ? 3 : 5);
        if (c == kDate) break;
        const TCondition ge = Compare(a, "", Literal(c, lo, true), ">=", text);
        const TCondition le = Compare(a, "", Literal(c, hi, true), "<=", text);
        return {a + " BETWEEN " + Literal(c, lo, false) + " AND " + Literal(c, hi, false),
                "(" + ge.sqlite + " AND " + le.sqlite + ")"};
      }
      case 2: {
        if (c == kDate) break;
        std::string kl, sl;
        for (int n = 1 + Pick(3); n > 0; --n) {
          const int v = Pick(text ? 6 : 10);
          kl += (kl.empty() ? "" : ", ") + Literal(c, v, false);
          sl += (sl.empty() ? "" : ", ") + Literal(c, v, true);
        }
        return {a + " IN (" + kl + ")", "COALESCE(" + a + " IN (" + sl + "), 0)"};
      }
      case 3: {
        if (!text) break;
        const std::string pattern = Chance(50) ? "'a%'" : "'%b'";
        return {a + " LIKE " + pattern, "COALESCE(" + a + " LIKE " + pattern + ", 0)"};
      }
      case 4:
        return {a + " IS NULL", "(" + a + " IS NULL)"};
      default:
        break;
    }
    const int v = Pick(text ? 6 : 10);
    return Compare(a, Literal(c, v, false), Literal(c, v, true), kOps[Pick(6)], text);
  }

  // A condition on the tables first .. tables - 1.
  TCondition Condition(int tables, int depth, int first = 0) {
    if (depth == 0 || Chance(40)) return Atom(tables, first);
    switch (Pick(3)) {
      case 0: {
        const TCondition x = Condition(tables, depth - 1, first);
        return {"NOT (" + x.kormel + ")", "NOT (" + x.sqlite + ")"};
      }
      default: {
        const char* op = Chance(50) ? " AND " : " OR ";
        const TCondition x = Condition(tables, depth - 1, first);
        const TCondition y = Condition(tables, depth - 1, first);
        return {"(" + x.kormel + op + y.kormel + ")", "(" + x.sqlite + op + y.sqlite + ")"};
      }
    }
  }

  // A join condition: equal columns of the new table and an earlier one of
  // its comma group, sometimes with one more condition ANDed on.
  TCondition On(int target, int first) {
    const int c = Pick(kJoinColumns);
    const std::string b = Column(target, c);
    const std::string a = Column(first, c);
    TCondition on = Compare(a, b, b, "=", c == kText);
    if (Chance(30)) {
      const TCondition more = Chance(50) ? Atom(first + 1, first) : Atom(target + 1, target);
      on = {on.kormel + " AND " + more.kormel, on.sqlite + " AND " + more.sqlite};
    }
    return on;
  }

 private:
  std::mt19937 random_;
};

class JoinedRowsDifferentialTest : public testing::CursorFixture {
 protected:
  JoinedRowsDifferentialTest() { engine.PopulateLocales(); }
  ~JoinedRowsDifferentialTest() override {
    statements_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
  }

  // Body over Seeds generated databases, on both sides: seed s draws its
  // tables from generator s + SeedBase, named Prefix and s, the first
  // TableCount of them (0: all). Stops after a database with a failure.
  template <typename Body>
  void ForEachDatabase(uint32_t Seeds, uint32_t SeedBase, const std::string& Prefix,
                       size_t TableCount, Body body) {
    for (uint32_t seed = 1; seed <= Seeds && !HasFailure(); ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      TJoinGenerator g(seed + SeedBase);
      std::vector<TTable> tables = g.Tables(Prefix + std::to_string(seed));
      if (TableCount > 0) tables.resize(TableCount);
      Build(tables);
      body(g, static_cast<const std::vector<TTable>&>(tables));
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }

  // Count tables named Prefix0, Prefix1, ... of Rows rows each, their
  // values drawn from g (a tenth NULL), no indexes yet.
  static std::vector<TTable> RandomTables(TJoinGenerator& g, const std::string& prefix,
                                          size_t count, size_t rows) {
    std::vector<TTable> tables(count);
    for (size_t t = 0; t < count; ++t) {
      tables[t].name = prefix + std::to_string(t);
      tables[t].rows.resize(rows);
      for (TRow& row : tables[t].rows)
        for (int c = 0; c < kJoinColumns; ++c) row[c] = g.Chance(10) ? -1 : g.Pick(c == kText ? 6 : 10);
    }
    return tables;
  }

  void Build(const std::vector<TTable>& tables) {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like = ON");
    for (const TTable& table : tables) {
      std::vector<TFieldDefinition> fields = {
          MakeField(1, "I", dtInteger, 0), MakeField(2, "L", dtLargeInt, 0),
          MakeField(3, "F", dtFloat, 0), MakeField(4, "S", dtString, 9),
          MakeField(5, "D", dtDate, 0)};
      std::vector<TIndexDefinition> indexes;
      if (!table.indexes.empty()) {
        indexes.push_back(testing::IndexOn("", {}, fields, false));
        int n = 0;
        for (auto [column, descending] : table.indexes) {
          TIndexDefinition index = testing::IndexOn(
              "X" + std::to_string(n++), {static_cast<uint16_t>(column + 1)}, fields, false);
          index.KeyDescending = descending;
          index.KeyDescendingFields[0] = descending ? 1 : 0;
          indexes.push_back(index);
        }
      }
      CreateTable(table.name, CursorTableDefinition(fields, indexes));
      TDataCursor* cursor = NewCursor(table.name);
      Exec("CREATE TABLE " + table.name + " (I INTEGER, L INTEGER, F REAL, S TEXT, D INTEGER)");
      for (const TRow& row : table.rows) {
        std::vector<uint8_t> image = NewRecord(*cursor);
        std::string values;
        for (int c = 0; c < kJoinColumns; ++c) {
          values += (c == 0 ? "" : ", ") + (row[c] < 0 ? std::string("NULL")
                                                       : Literal(c, row[c], /*sqlite=*/true));
          if (row[c] < 0) continue;
          uint8_t bytes[16] = {};
          const auto pos = static_cast<uint16_t>(c + 1);
          switch (c) {
            case kInt:
              PutLE32(bytes, static_cast<uint32_t>(row[c]));
              break;
            case kLarge:
              PutLE64(bytes, static_cast<uint64_t>(static_cast<int64_t>(row[c]) - 5));
              break;
            case kFloat: {
              const double d = row[c] * 0.5;
              uint64_t bitsOf = 0;
              std::memcpy(&bitsOf, &d, sizeof d);
              PutLE64(bytes, bitsOf);
              break;
            }
            case kText:
              std::strcpy(reinterpret_cast<char*>(bytes), kTexts[row[c]]);
              break;
            default:
              PutLE32(bytes, static_cast<uint32_t>(kFirstDay + row[c]));
              break;
          }
          cursor->PutField(pos, image.data(), bytes, false, false);
        }
        Post(*cursor, image);
        Exec("INSERT INTO " + table.name + " VALUES (" + values + ")");
      }
      FreeCursor(cursor);
    }
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
  }

  std::vector<std::string> SqliteRows(const std::string& sql, int tables) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    std::vector<std::string> rows;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int n = 0; n < tables * kJoinColumns; ++n) {
        const int c = n % kJoinColumns;
        std::string text = "NULL";
        if (sqlite3_column_type(statement, n) != SQLITE_NULL) {
          char buffer[32];
          switch (c) {
            case kFloat:
              std::snprintf(buffer, sizeof buffer, "%.10g", sqlite3_column_double(statement, n));
              text = buffer;
              break;
            case kText:
              text = reinterpret_cast<const char*>(sqlite3_column_text(statement, n));
              break;
            case kDate:
              text = DateText(sqlite3_column_int(statement, n));
              break;
            default:
              text = std::to_string(sqlite3_column_int64(statement, n));
              break;
          }
        }
        row += (n == 0 ? "" : "|") + text;
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> EngineRows(const std::string& sql) {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    TQueryStatement& statement = *statements_.back();
    statement.PrepareStatement(sql.c_str(), 1, 1);
    std::vector<std::string> rows = testing::WalkJoinedRows(*statement.DataQuery());
    std::sort(rows.begin(), rows.end());
    statements_.clear();
    return rows;
  }

  static std::string Dump(const std::vector<TTable>& tables) {
    std::string text;
    for (const TTable& table : tables) {
      text += table.name + " indexes:";
      for (auto [c, d] : table.indexes) text += std::string(" ") + kColumnNames[c] + (d ? " DESC" : "");
      text += "\n";
      for (const TRow& row : table.rows) {
        for (int c = 0; c < kJoinColumns; ++c) text += (c == 0 ? "  " : "|") + ValueText(c, row[c]);
        text += "\n";
      }
    }
    return text;
  }

  sqlite3* db_ = nullptr;

 private:
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

TEST_F(JoinedRowsDifferentialTest, RowsMatchSqlite) {
  ForEachDatabase(12, 0, "Q", 0, [&](TJoinGenerator& g, const std::vector<TTable>& tables) {
    const int count = static_cast<int>(tables.size());
    for (int query = 0; query < 30; ++query) {
      // A JOIN binds tighter than a comma: SQLite is given each comma
      // group in parentheses. Typed joins lead from the group's first
      // table, and a RIGHT OUTER join makes the first group of two: the
      // nested loop then reads as SQLite's left-deep joins even though NULL
      // equals NULL here.
      std::vector<int> kinds(static_cast<size_t>(count + 1), 0);
      for (int t = 1; t < count; ++t) kinds[static_cast<size_t>(t)] = g.Pick(4);
      // RIGHT OUTER only as T0 RIGHT OUTER JOIN T1 followed by a comma.
      for (int t = 1; t < count; ++t)
        if (kinds[static_cast<size_t>(t)] == 3 && (t != 1 || kinds[2] != 0))
          kinds[static_cast<size_t>(t)] = 2;
      std::string kormelFrom = tables[0].name + " T0";
      std::string sqliteFrom;
      std::string group = kormelFrom;
      int first = 0;
      for (int t = 1; t <= count; ++t) {
        const std::string name =
            t < count ? tables[static_cast<size_t>(t)].name + " T" + std::to_string(t) : "";
        const int kind = kinds[static_cast<size_t>(t)];
        if (kind == 0) {
          sqliteFrom += (sqliteFrom.empty() ? "" : ", ") +
                        (t - first > 1 ? "(" + group + ")" : group);
          if (t == count) break;
          kormelFrom += ", " + name;
          group = name;
          first = t;
          continue;
        }
        const char* join = kind == 1 ? " INNER JOIN " : kind == 2 ? " LEFT OUTER JOIN "
                                                                  : " RIGHT OUTER JOIN ";
        const TCondition on = g.On(t, first);
        kormelFrom += join + name + " ON " + on.kormel;
        group += join + name + " ON " + on.sqlite;
      }
      std::string kormelSql = "SELECT * FROM " + kormelFrom;
      std::string sqliteSql = "SELECT * FROM " + sqliteFrom;
      if (g.Chance(80)) {
        const TCondition where = g.Condition(count, 2);
        kormelSql += " WHERE " + where.kormel;
        sqliteSql += " WHERE " + where.sqlite;
      }
      std::vector<std::string> mine;
      try {
        mine = EngineRows(kormelSql);
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << kormelSql << "\n" << e.ErrorMessage << "\n" << Dump(tables);
        continue;
      }
      const std::vector<std::string> theirs = SqliteRows(sqliteSql, count);
      if (mine != theirs) {
        std::vector<std::string> extra, missing;
        std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                            std::back_inserter(extra));
        std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(),
                            std::back_inserter(missing));
        std::string diff;
        for (size_t n = 0; n < extra.size() && n < 10; ++n) diff += "  extra   " + extra[n] + "\n";
        for (size_t n = 0; n < missing.size() && n < 10; ++n)
          diff += "  missing " + missing[n] + "\n";
        ADD_FAILURE() << kormelSql << "\n" << sqliteSql << "\nrows " << mine.size() << " vs "
                      << theirs.size() << "\n" << diff << Dump(tables);
        return;
      }
    }
  });
}

// ---- Whole SELECT statements ----

// How a result column is rendered on the SQLite side.
enum TOut { oInt, oFloat, oText, oDate };

// One statement in both dialects, with its result columns' kinds; ordered
// when the ORDER BY fixes the rows (the select list is the order keys).
struct TSelectCase {
  std::string kormel;
  std::string sqlite;
  std::vector<TOut> columns;
  bool ordered = false;
};

std::vector<TOut> OutOf(std::initializer_list<int> columns) {
  std::vector<TOut> out;
  for (int c : columns)
    out.push_back(c == kFloat ? oFloat : c == kText ? oText : c == kDate ? oDate : oInt);
  return out;
}

class SelectDifferentialTest : public JoinedRowsDifferentialTest {
 protected:
  // Each case's rows as SQLite's (the SQLite text the engine's where none
  // is given); closes the SQLite side afterwards.
  void ExpectSqliteRows(std::vector<TSelectCase>& cases) {
    for (TSelectCase& c : cases) {
      if (c.sqlite.empty()) c.sqlite = c.kormel;
      SCOPED_TRACE(c.kormel);
      std::vector<std::string> mine;
      try {
        mine = EngineSelect(c);
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << e.ErrorMessage;
        continue;
      }
      EXPECT_EQ(mine, SqliteSelect(c));
    }
    sqlite3_close(db_);
    db_ = nullptr;
  }

  std::vector<std::string> SqliteSelect(const TSelectCase& c) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, c.sqlite.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << c.sqlite << ": " << sqlite3_errmsg(db_);
    std::vector<std::string> rows;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (size_t n = 0; n < c.columns.size(); ++n) {
        const int at = static_cast<int>(n);
        std::string text = "NULL";
        if (sqlite3_column_type(statement, at) != SQLITE_NULL) {
          switch (c.columns[n]) {
            case oFloat:
              text = testing::FloatText(sqlite3_column_double(statement, at));
              break;
            case oText:
              text = reinterpret_cast<const char*>(sqlite3_column_text(statement, at));
              break;
            case oDate:
              text = DateText(sqlite3_column_int(statement, at));
              break;
            default:
              text = std::to_string(sqlite3_column_int64(statement, at));
              break;
          }
        }
        row += (n == 0 ? "" : "|") + text;
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    if (!c.ordered) std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> EngineSelect(const TSelectCase& c) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(c.kormel.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
    if (!c.ordered) std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// A WHERE condition over the tables from first on, seven times in ten.
bool RandomWhere(TJoinGenerator& g, int first, TCondition* out) {
  if (!g.Chance(70)) return false;
  *out = g.Condition(first + 1, 1, first);
  return true;
}

void AddRandomWhere(TJoinGenerator& g, TSelectCase& c, int first) {
  TCondition w;
  if (!RandomWhere(g, first, &w)) return;
  c.kormel += " WHERE " + w.kormel;
  c.sqlite += " WHERE " + w.sqlite;
}

// Aggregates into one row. AVG of an integer divides toward zero in the
// sum's type.
TSelectCase AggregateCase(TJoinGenerator& g, const std::string& a) {
  TSelectCase c;
  c.kormel = "SELECT COUNT(*), COUNT(T0.F), SUM(T0.I), SUM(T0.F), MIN(T0.L), MAX(T0.D), "
             "AVG(T0.F), AVG(T0.I), MIN(T0.S), MAX(T0.S), AVG(T0.D) FROM " + a;
  c.sqlite = "SELECT COUNT(*), COUNT(T0.F), SUM(T0.I), SUM(T0.F), MIN(T0.L), MAX(T0.D), "
             "AVG(T0.F), SUM(T0.I) / COUNT(T0.I), MIN(T0.S), MAX(T0.S), "
             "SUM(T0.D) / COUNT(T0.D) FROM " + a;
  c.columns = {oInt, oInt, oInt, oFloat, oInt, oDate, oFloat, oInt, oText, oText, oDate};
  AddRandomWhere(g, c, 0);
  return c;
}

// Grouping by one or two columns, with HAVING over a select-list aggregate.
TSelectCase GroupingCase(TJoinGenerator& g, const std::string& a, bool two) {
  TSelectCase c;
  c.kormel = std::string("SELECT ") + (two ? "T0.I, " : "") +
             "T0.S, COUNT(*), SUM(T0.L), MIN(T0.F), MAX(T0.D), COUNT(T0.I) FROM " + a;
  c.sqlite = c.kormel;
  c.columns = two ? std::vector<TOut>{oInt, oText, oInt, oInt, oFloat, oDate, oInt}
                  : std::vector<TOut>{oText, oInt, oInt, oFloat, oDate, oInt};
  AddRandomWhere(g, c, 0);
  c.kormel += two ? " GROUP BY I, S" : " GROUP BY S";
  c.sqlite += two ? " GROUP BY T0.I, T0.S" : " GROUP BY T0.S";
  if (g.Chance(50)) {
    const std::string k = std::to_string(g.Pick(3));
    c.kormel += " HAVING COUNT(*) > " + k;
    c.sqlite += " HAVING COUNT(*) > " + k;
  }
  return c;
}

// DISTINCT.
TSelectCase DistinctCase(TJoinGenerator& g, const std::string& a) {
  TSelectCase c;
  c.kormel = "SELECT DISTINCT T0.I, T0.S FROM " + a;
  c.sqlite = c.kormel;
  c.columns = {oInt, oText};
  AddRandomWhere(g, c, 0);
  return c;
}

// ORDER BY, ascending and descending, with TOP n against LIMIT n (always
// from the second round on).
TSelectCase OrderCase(TJoinGenerator& g, const std::string& a, int round) {
  static const int kKeys[][2] = {{kInt, kDate}, {kLarge, kFloat}, {kDate, kInt}};
  const int k1 = kKeys[round][0], k2 = kKeys[round][1];
  const bool d1 = g.Chance(50), d2 = g.Chance(50);
  TSelectCase c;
  c.kormel = "SELECT " + TJoinGenerator::Column(0, k1) + ", " + TJoinGenerator::Column(0, k2) +
             " FROM " + a;
  c.sqlite = c.kormel;
  c.columns = OutOf({k1, k2});
  c.ordered = true;
  AddRandomWhere(g, c, 0);
  c.kormel += std::string(" ORDER BY ") + kColumnNames[k1] + (d1 ? " DESC" : "") + ", " +
              kColumnNames[k2] + (d2 ? " DESC" : "");
  c.sqlite += " ORDER BY " + TJoinGenerator::Column(0, k1) + (d1 ? " DESC" : "") + ", " +
              TJoinGenerator::Column(0, k2) + (d2 ? " DESC" : "");
  if (round != 0 || g.Chance(50)) {
    const std::string n = std::to_string(g.Pick(8));
    c.kormel += " TOP " + n;
    c.sqlite += " LIMIT " + n;
  }
  return c;
}

// Set operations, left to right; the ALL forms of INTERSECT and EXCEPT
// through SQLite's row numbers per distinct row.
TSelectCase SetOperationCase(TJoinGenerator& g, const std::string& a, const std::string& b) {
  static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT",
                                     "INTERSECT ALL", "EXCEPT ALL"};
  const int op = g.Pick(6);
  TSelectCase left, right;
  left.kormel = "SELECT T0.I, T0.S FROM " + a;
  left.sqlite = left.kormel;
  AddRandomWhere(g, left, 0);
  right.kormel = "SELECT T1.I, T1.S FROM " + b;
  right.sqlite = right.kormel;
  AddRandomWhere(g, right, 1);
  TSelectCase c;
  c.columns = {oInt, oText};
  c.kormel = left.kormel + " " + kOps[op] + " " + right.kormel;
  if (op < 4) {
    c.sqlite = left.sqlite + " " + kOps[op] + " " + right.sqlite;
    if (g.Chance(40)) {
      const int third = g.Pick(4);
      TSelectCase more;
      more.kormel = "SELECT T1.I, T1.S FROM " + b;
      more.sqlite = more.kormel;
      AddRandomWhere(g, more, 1);
      c.kormel += std::string(" ") + kOps[third] + " " + more.kormel;
      c.sqlite += std::string(" ") + kOps[third] + " " + more.sqlite;
    }
  } else {
    auto numbered = [](const std::string& select, const char* alias) {
      const std::string t = alias;
      return "SELECT " + t + ".I, " + t + ".S, ROW_NUMBER() OVER (PARTITION BY " + t + ".I, " +
             t + ".S) " + select.substr(select.find(" FROM "));
    };
    c.sqlite = "SELECT I, S FROM (" + numbered(left.sqlite, "T0") + " " +
               (op == 4 ? "INTERSECT" : "EXCEPT") + " " + numbered(right.sqlite, "T1") + ")";
  }
  return c;
}

// IN and NOT IN sub-selects, as EXISTS with IS.
TSelectCase SubSelectCase(TJoinGenerator& g, const std::string& a, const std::string& b,
                          bool in) {
  const int column = g.Chance(50) ? kInt : kText;
  const std::string outer = TJoinGenerator::Column(0, column);
  const std::string inner = TJoinGenerator::Column(1, column);
  TCondition sub;
  const bool subWhere = RandomWhere(g, 1, &sub);
  TSelectCase c;
  c.columns = {oInt, oText};
  c.kormel = "SELECT T0.I, T0.S FROM " + a + " WHERE " + outer + (in ? " IN " : " NOT IN ") +
             "(SELECT " + inner + " FROM " + b + (subWhere ? " WHERE " + sub.kormel : "") +
             ")";
  c.sqlite = "SELECT T0.I, T0.S FROM " + a + " WHERE " + (in ? "" : "NOT ") +
             "EXISTS (SELECT 1 FROM " + b + " WHERE " +
             (subWhere ? "(" + sub.sqlite + ") AND " : "") + inner + " IS " + outer + ")";
  return c;
}

// The statements of one round over tables T0 (alias T0) and T1 (alias T1).
std::vector<TSelectCase> SelectCases(TJoinGenerator& g, const std::vector<TTable>& tables) {
  const std::string a = tables[0].name + " T0";
  const std::string b = tables[1].name + " T1";
  std::vector<TSelectCase> cases;
  cases.push_back(AggregateCase(g, a));
  for (int round = 0; round < 2; ++round) cases.push_back(GroupingCase(g, a, round == 1));
  cases.push_back(DistinctCase(g, a));
  for (int round = 0; round < 3; ++round) cases.push_back(OrderCase(g, a, round));
  for (int round = 0; round < 4; ++round) cases.push_back(SetOperationCase(g, a, b));
  for (int round = 0; round < 2; ++round) cases.push_back(SubSelectCase(g, a, b, round == 0));
  return cases;
}

TEST_F(SelectDifferentialTest, WholeSelectsMatchSqlite) {
  ForEachDatabase(5, 100, "P", 2, [&](TJoinGenerator& g, const std::vector<TTable>& tables) {
    for (int round = 0; round < 2; ++round) {
      for (const TSelectCase& c : SelectCases(g, tables)) {
        std::vector<std::string> mine;
        try {
          mine = EngineSelect(c);
        } catch (const EKORMELEngineError& e) {
          ADD_FAILURE() << c.kormel << "\n" << e.ErrorMessage << "\n" << Dump(tables);
          continue;
        }
        const std::vector<std::string> theirs = SqliteSelect(c);
        if (mine != theirs) {
          std::string text;
          for (size_t n = 0; n < mine.size() && n < 12; ++n) text += "  mine   " + mine[n] + "\n";
          for (size_t n = 0; n < theirs.size() && n < 12; ++n)
            text += "  sqlite " + theirs[n] + "\n";
          ADD_FAILURE() << c.kormel << "\n" << c.sqlite << "\nrows " << mine.size() << " vs "
                        << theirs.size() << "\n" << text << Dump(tables);
          return;
        }
      }
    }
  });
}

// Set operations over one to three columns of every type, with duplicates
// and NULLs on both sides, sides left empty, chains of partners, and each
// statement run with the memory budget of temporary files at its default
// (the rows matched in memory), at 0 (the merge index from the start) and
// at a few hundred bytes (the budget passed part way through the own rows).
// The ALL forms of INTERSECT and EXCEPT are single partners, rendered with
// SQLite's row numbers per distinct row. A chain of UNION and UNION ALL
// alone also keeps the merge index's row order exactly: which duplicate
// stays, and which freed slots the partner's rows take.
TEST_F(SelectDifferentialTest, SetOperationsMatchSqliteWithinAndPastTheMemoryBudget) {
  struct TBudgetReset {
    TDataEngine& engine;
    ~TBudgetReset() { engine.Files().SetTempMemorySize(-1); }
  } reset{engine};
  static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT",
                                     "INTERSECT ALL", "EXCEPT ALL"};
  ForEachDatabase(6, 300, "M", 2, [&](TJoinGenerator& g, const std::vector<TTable>& tables) {
    for (int round = 0; round < 24; ++round) {
      std::vector<int> columns;
      for (int c = 0; c < kJoinColumns; ++c)
        if (g.Chance(35)) columns.push_back(c);
      if (columns.empty()) columns.push_back(g.Pick(kJoinColumns));
      TSelectCase c;
      for (int column : columns) c.columns.push_back(OutOf({column})[0]);
      // One side of a table, its rows cut by a condition or all gone.
      auto side = [&](int t) {
        const std::string alias = "T" + std::to_string(t);
        TCondition where;
        std::string list;
        for (int column : columns)
          list += (list.empty() ? "" : ", ") + TJoinGenerator::Column(t, column);
        std::string kormel = "SELECT " + list + " FROM " +
                             tables[static_cast<size_t>(t)].name + " " + alias;
        std::string sqlite = kormel;
        if (g.Chance(15)) {
          kormel += " WHERE " + alias + ".I > 100";
          sqlite += " WHERE " + alias + ".I > 100";
        } else if (g.Chance(60)) {
          where = g.Condition(t + 1, 1, t);
          kormel += " WHERE " + where.kormel;
          sqlite += " WHERE " + where.sqlite;
        }
        return TCondition{kormel, sqlite};
      };
      // INTERSECT and EXCEPT lead, then UNION, then UNION ALL (before a
      // later UNION, appended without a merge index).
      const int op = round < 12 ? 2 + g.Pick(4) : round < 20 ? 0 : 1;
      bool unionsOnly = op < 2;
      const TCondition left = side(g.Pick(2));
      const TCondition right = side(g.Pick(2));
      c.kormel = left.kormel + " " + kOps[op] + " " + right.kormel;
      if (op < 4) {
        c.sqlite = left.sqlite + " " + kOps[op] + " " + right.sqlite;
        for (int more = g.Pick(3); more > 0; --more) {
          const int next = g.Pick(4);
          unionsOnly = unionsOnly && next < 2;
          const TCondition third = side(g.Pick(2));
          c.kormel += std::string(" ") + kOps[next] + " " + third.kormel;
          c.sqlite += std::string(" ") + kOps[next] + " " + third.sqlite;
        }
      } else {
        std::string names;
        for (int column : columns) names += (names.empty() ? "" : ", ") + std::string(kColumnNames[column]);
        auto numbered = [&](const std::string& select) {
          const size_t from = select.find(" FROM ");
          return select.substr(0, from) + ", ROW_NUMBER() OVER (PARTITION BY " +
                 select.substr(7, from - 7) + ")" + select.substr(from);
        };
        c.sqlite = "SELECT " + names + " FROM (" + numbered(left.sqlite) + " " +
                   (op == 4 ? "INTERSECT" : "EXCEPT") + " " + numbered(right.sqlite) + ")";
      }
      const std::vector<std::string> theirs = SqliteSelect(c);
      std::vector<std::string> mergeIndexOrder;
      for (const int64_t budget : {int64_t{0}, int64_t{-1}, int64_t{300}}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        engine.Files().SetTempMemorySize(budget);
        std::vector<std::string> mine;
        c.ordered = true;
        try {
          mine = EngineSelect(c);
        } catch (const EKORMELEngineError& e) {
          ADD_FAILURE() << c.kormel << "\n" << e.ErrorMessage << "\n" << Dump(tables);
          continue;
        }
        if (budget < 0) {
          // The partners' rows filtered before the merge reads them: the
          // same rows in the same order.
          TDataQuery::FPartnerRowsCheckedOnMerge = false;
          const TScopeGuard restore([] { TDataQuery::FPartnerRowsCheckedOnMerge = true; });
          ASSERT_EQ(EngineSelect(c), mine) << c.kormel << "\n" << Dump(tables);
        }
        c.ordered = false;
        if (budget == 0) mergeIndexOrder = mine;
        if (unionsOnly) {
          ASSERT_EQ(mine, mergeIndexOrder) << c.kormel << "\n" << Dump(tables);
        }
        std::sort(mine.begin(), mine.end());
        ASSERT_EQ(mine, theirs) << c.kormel << "\n" << c.sqlite << "\n" << Dump(tables);
      }
    }
  });
}

// Set operations prepared once and executed again and again while another
// session changes either table between executions. The partner's WHERE is
// answered by an index, by reading its rows, by both, or is absent; one and
// two columns. Each execution's rows, in order, are a freshly prepared
// statement's and those of the path that filters a partner's rows before
// the merge reads them; as a multiset they are SQLite's.
TEST_F(SelectDifferentialTest, KeptSetOperationsAnswerAsFreshOnesBetweenAnotherSessionsChanges) {
  TJoinGenerator g(20261215);
  std::vector<TTable> tables = RandomTables(g, "KEPT", 2, 150);
  tables[1].indexes.emplace_back(kInt, false);
  Build(tables);
  const std::string a = tables[0].name + " T0";
  const std::string b = tables[1].name + " T1";
  static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT",
                                     "INTERSECT ALL", "EXCEPT ALL"};
  // As written here, and for SQLite (where <> is IS NOT).
  static const char* const kPartnerWheres[][2] = {
      {" WHERE T1.I < 5", " WHERE T1.I < 5"},
      {" WHERE T1.L > 3", " WHERE T1.L > 3"},
      {" WHERE T1.I < 7 AND T1.L <> 2", " WHERE T1.I < 7 AND T1.L IS NOT 2"},
      {" WHERE T1.I > 100", " WHERE T1.I > 100"},
      {"", ""}};
  struct TKept {
    TSelectCase c;
    std::unique_ptr<TQueryStatement> statement;
  };
  std::vector<TKept> kept;
  for (const bool two : {false, true}) {
    const std::string own = two ? "T0.I, T0.S" : "T0.S";
    const std::string their = two ? "T1.I, T1.S" : "T1.S";
    for (int op = 0; op < 6; ++op) {
      for (const auto& where : kPartnerWheres) {
        TKept k;
        k.c.columns = two ? std::vector<TOut>{oInt, oText} : std::vector<TOut>{oText};
        k.c.ordered = true;
        const std::string left = "SELECT " + own + " FROM " + a + " WHERE T0.L < 6";
        const std::string right = "SELECT " + their + " FROM " + b + where[0];
        const std::string sqliteRight = "SELECT " + their + " FROM " + b + where[1];
        k.c.kormel = left + " " + kOps[op] + " " + right;
        k.c.sqlite = left + " " + kOps[op] + " " + sqliteRight;
        if (op >= 4) {
          auto numbered = [](const std::string& select, const std::string& columns) {
            const size_t from = select.find(" FROM ");
            return select.substr(0, from) + ", ROW_NUMBER() OVER (PARTITION BY " + columns + ")" +
                   select.substr(from);
          };
          k.c.sqlite = std::string("SELECT ") + (two ? "I, S" : "S") + " FROM (" +
                       numbered(left, own) + " " + (op == 4 ? "INTERSECT" : "EXCEPT") + " " +
                       numbered(sqliteRight, their) + ")";
        }
        k.statement = std::make_unique<TQueryStatement>(Folder());
        k.statement->PrepareStatement(k.c.kormel.c_str(), 1, 1);
        kept.push_back(std::move(k));
      }
    }
  }
  TDataSession* other = NewSession();
  const std::string ta = tables[0].name, tb = tables[1].name;
  const char* const none = nullptr;
  const std::vector<std::pair<const char*, std::string>> changes = {
      {none, ""},
      {"b", "UPDATE " + tb + " SET I = 2 WHERE L = 1"},
      {"a", "DELETE FROM " + ta + " WHERE I = 3"},
      {"b", "INSERT INTO " + tb + " VALUES (4, 5, NULL, 'ab', NULL)"},
      {none, ""},
      {"a", "UPDATE " + ta + " SET S = 'b' WHERE I < 4"},
      {"b", "DELETE FROM " + tb + " WHERE S = 'a' OR I = 1"},
      {"a", "INSERT INTO " + ta + " VALUES (1, 2, NULL, NULL, NULL)"},
  };
  for (const auto& [table, change] : changes) {
    if (table != nullptr) {
      SCOPED_TRACE(change);
      testing::ExecuteText(Folder(other), change);
      Exec(change);
    }
    for (TKept& k : kept) {
      SCOPED_TRACE(k.c.kormel);
      TDataCursor* result = nullptr;
      std::string plan;
      k.statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
      std::vector<std::string> mine = testing::ResultRows(*k.statement->DataQuery());
      ASSERT_EQ(mine, EngineSelect(k.c));
      {
        TDataQuery::FPartnerRowsCheckedOnMerge = false;
        const TScopeGuard restore([] { TDataQuery::FPartnerRowsCheckedOnMerge = true; });
        ASSERT_EQ(mine, EngineSelect(k.c));
      }
      std::sort(mine.begin(), mine.end());
      TSelectCase unordered = k.c;
      unordered.ordered = false;
      ASSERT_EQ(mine, SqliteSelect(unordered)) << k.c.sqlite << "\n" << Dump(tables);
    }
  }
}

// Results of thousands of rows (temporary tables well past a thousand
// cached blocks, and past the memory budget of temporary files on the way):
// set operations, a sub-select, and groups thinned by HAVING and finished
// by AVG (every group row rewritten or deleted), each at the default
// budget, at 0 and at a budget passed part way, against SQLite.
TEST_F(SelectDifferentialTest, LargeResultsMatchSqliteInMemoryAndOnDisk) {
  struct TBudgetReset {
    TDataEngine& engine;
    ~TBudgetReset() { engine.Files().SetTempMemorySize(-1); }
  } reset{engine};
  TJoinGenerator g(20261214);
  std::vector<TTable> tables = RandomTables(g, "BIG", 2, 5000);
  tables[1].indexes.emplace_back(kDate, false);
  Build(tables);
  const std::string a = " FROM BIG0 T0", b = " FROM BIG1 T1";
  const std::string three0 = "SELECT T0.I, T0.L, T0.D", three1 = "SELECT T1.I, T1.L, T1.D";
  const std::vector<TOut> three = {oInt, oInt, oDate};
  std::vector<TSelectCase> cases = {
      {three0 + a + " UNION ALL " + three1 + b, "", three},
      // Own rows below the sorted build's count, partners past it; and
      // both past it, with a second partner of another table.
      {three0 + a + " WHERE T0.I < 9 UNION ALL " + three1 + b + " WHERE T1.L < 4", "", three},
      {three1 + b + " UNION ALL " + three0 + a + " WHERE T0.L > 2 UNION ALL " + three1 + b +
           " WHERE T1.I < 40",
       "", three},
      {three0 + a + " UNION " + three1 + b, "", three},
      {three0 + a + " UNION " + three1 + b + " WHERE T1.I > 4 UNION ALL " + three1 + b +
           " WHERE T1.I < 2",
       "", three},
      {three0 + a + " INTERSECT " + three1 + b + " WHERE T1.I > 3", "", three},
      {three0 + a + " EXCEPT " + three1 + b + " WHERE T1.I > 7", "", three},
      {"SELECT T0.I, T0.S" + a + " WHERE T0.L IN (SELECT T1.L" + b + " WHERE T1.I > 6)",
       "SELECT T0.I, T0.S" + a + " WHERE EXISTS (SELECT 1" + b +
           " WHERE T1.I > 6 AND T1.L IS T0.L)",
       {oInt, oText}},
      {"SELECT T0.I, T0.L, T0.D, COUNT(*), AVG(T0.F), SUM(T0.I)" + a +
           " GROUP BY I, L, D HAVING COUNT(*) > 1",
       "SELECT T0.I, T0.L, T0.D, COUNT(*), AVG(T0.F), SUM(T0.I)" + a +
           " GROUP BY T0.I, T0.L, T0.D HAVING COUNT(*) > 1",
       {oInt, oInt, oDate, oInt, oFloat, oInt}},
  };
  for (TSelectCase& c : cases) {
    if (c.sqlite.empty()) c.sqlite = c.kormel;
    const std::vector<std::string> theirs = SqliteSelect(c);
    ASSERT_GT(theirs.size(), 500u) << c.sqlite;
    for (const int64_t budget : {int64_t{-1}, int64_t{0}, int64_t{65536}}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      engine.Files().SetTempMemorySize(budget);
      std::vector<std::string> mine;
      try {
        mine = EngineSelect(c);
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << c.kormel << "\n" << e.ErrorMessage;
        continue;
      }
      if (mine == theirs) continue;
      const auto differ = std::mismatch(mine.begin(), mine.end(), theirs.begin(), theirs.end());
      ADD_FAILURE() << c.kormel << "\nrows " << mine.size() << " vs " << theirs.size()
                    << "\nfirst difference: "
                    << (differ.first != mine.end() ? *differ.first : "(none)") << " vs "
                    << (differ.second != theirs.end() ? *differ.second : "(none)");
    }
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

// A set operation's partner rows built from the partner's row bytes: every
// column type, NULLs among them, the columns in the table's order, in
// another order than the own side's (their places in the two rows differ),
// a column taken twice and a column whose type differs from the own side's
// (converted); live partners and partners with rows of their own (ordered,
// distinct), each into UNION ALL, UNION, INTERSECT and EXCEPT; the rows are
// SQLite's.
TEST_F(SelectDifferentialTest, PartnerColumnsReadFromTheirRowsMatchSqlite) {
  TJoinGenerator g(20261215);
  std::vector<TTable> tables = RandomTables(g, "PC", 2, 300);
  Build(tables);
  const std::string a = " FROM PC0 T0", b = " FROM PC1 T1";
  struct TShape {
    std::string own, partner, sqlitePartner;
    std::vector<TOut> columns;
  };
  const std::vector<TShape> shapes = {
      {"SELECT T0.I, T0.L, T0.F, T0.S, T0.D" + a, "SELECT T1.I, T1.L, T1.F, T1.S, T1.D" + b, "",
       {oInt, oInt, oFloat, oText, oDate}},
      {"SELECT T0.S, T0.D, T0.I" + a, "SELECT T1.S, T1.D, T1.I" + b + " WHERE T1.L > 3", "",
       {oText, oDate, oInt}},
      {"SELECT T0.S, T0.S, T0.F" + a, "SELECT DISTINCT T1.S, T1.S, T1.F" + b, "",
       {oText, oText, oFloat}},
      {"SELECT T0.D, T0.I" + a, "SELECT T1.D, T1.I" + b + " ORDER BY I", "SELECT T1.D, T1.I" + b,
       {oDate, oInt}},
      {"SELECT T0.L, T0.S" + a, "SELECT T1.I, T1.S" + b, "", {oInt, oText}},
  };
  std::vector<TSelectCase> cases;
  for (const char* op : {" UNION ALL ", " UNION ", " INTERSECT ", " EXCEPT "}) {
    for (const TShape& shape : shapes) {
      cases.push_back({shape.own + op + shape.partner,
                       shape.own + op +
                           (shape.sqlitePartner.empty() ? shape.partner : shape.sqlitePartner),
                       shape.columns});
    }
  }
  ExpectSqliteRows(cases);
}

// Result columns filled from source columns that lie side by side in both
// the source record and the result row, as one block where none is NULL:
// every column type, NULLs anywhere in such a run, runs broken by a column
// out of order, an expression or a column of the other table, plain and
// joined rows; the rows are SQLite's.
TEST_F(SelectDifferentialTest, ColumnsSideBySideMatchSqlite) {
  TJoinGenerator g(20261216);
  std::vector<TTable> tables = RandomTables(g, "SB", 2, 300);
  Build(tables);
  const std::string a = " FROM SB0 T0", join = " INNER JOIN SB1 T1 ON T0.L = T1.L";
  const std::string sqliteJoin = " INNER JOIN SB1 T1 ON T0.L IS T1.L";
  std::vector<TSelectCase> cases = {
      {"SELECT T0.I, T0.L, T0.F, T0.S, T0.D" + a, "", {oInt, oInt, oFloat, oText, oDate}},
      {"SELECT T0.L, T0.F, T0.S" + a + " WHERE T0.I > 2", "", {oInt, oFloat, oText}},
      {"SELECT T0.I, T0.L, T0.D, T0.F, T0.S" + a, "", {oInt, oInt, oDate, oFloat, oText}},
      {"SELECT T0.I, T0.L, T0.I + 1, T0.F, T0.S" + a, "", {oInt, oInt, oInt, oFloat, oText}},
      {"SELECT T0.I, T0.L, T0.F, T1.S, T1.D" + a + join,
       "SELECT T0.I, T0.L, T0.F, T1.S, T1.D" + a + sqliteJoin,
       {oInt, oInt, oFloat, oText, oDate}},
      {"SELECT T0.S, T0.D, T1.I, T1.L, T1.F" + a + join + " WHERE T0.I < 5",
       "SELECT T0.S, T0.D, T1.I, T1.L, T1.F" + a + sqliteJoin + " WHERE T0.I < 5",
       {oText, oDate, oInt, oInt, oFloat}},
  };
  ExpectSqliteRows(cases);
}

// IN and NOT IN sub-selects over every pair of column types, the outer side
// a column or an expression, the sub-select's rows cut by a condition or all
// gone, NULLs and duplicates on both sides: the hash set (default budget)
// answers as the filter does (budget 0, and a budget that holds only the
// smaller results), row for row and error for error; where both sides have one type, also as
// SQLite does. The plan names the set exactly where the column's type
// allows it.
TEST_F(SelectDifferentialTest, InSubSelectsAnswerAsTheFilterDoes) {
  struct TBudgetReset {
    TDataEngine& engine;
    ~TBudgetReset() { engine.Files().SetTempMemorySize(-1); }
  } reset{engine};
  // Sorted rows and the plan, or the error's message.
  auto run = [&](const std::string& sql, std::string& plan) {
    return testing::SortedRowsAndPlan(Folder(), sql, plan);
  };
  ForEachDatabase(4, 400, "N", 2, [&](TJoinGenerator& g, const std::vector<TTable>& tables) {
    for (int outer = 0; outer < kJoinColumns; ++outer) {
      for (int inner = 0; inner < kJoinColumns; ++inner) {
        const bool in = g.Chance(50);
        const bool expression = outer != kText && outer != kDate && g.Chance(30);
        const std::string value =
            TJoinGenerator::Column(0, outer) + (expression ? " + 1" : "");
        const std::string column = TJoinGenerator::Column(1, inner);
        std::string kormelWhere, sqliteWhere;
        if (g.Chance(15)) {
          kormelWhere = sqliteWhere = "T1.I > 100";
        } else if (g.Chance(60)) {
          const TCondition where = g.Condition(2, 1, 1);
          kormelWhere = where.kormel;
          sqliteWhere = where.sqlite;
        }
        TSelectCase c;
        c.columns = {oInt, oText};
        const std::string a = tables[0].name + " T0", b = tables[1].name + " T1";
        c.kormel = "SELECT T0.I, T0.S FROM " + a + " WHERE " + value + (in ? " IN " : " NOT IN ") +
                   "(SELECT " + column + " FROM " + b +
                   (kormelWhere.empty() ? "" : " WHERE " + kormelWhere) + ")";
        c.sqlite = "SELECT T0.I, T0.S FROM " + a + " WHERE " + (in ? "" : "NOT ") +
                   "EXISTS (SELECT 1 FROM " + b + " WHERE " +
                   (sqliteWhere.empty() ? "" : "(" + sqliteWhere + ") AND ") + column + " IS " +
                   value + ")";
        SCOPED_TRACE(c.kormel);
        engine.Files().SetTempMemorySize(0);
        std::string filterPlan;
        const std::vector<std::string> byFilter = run(c.kormel, filterPlan);
        const bool failed = filterPlan.rfind("error ", 0) == 0;
        for (const int64_t budget : {int64_t{-1}, int64_t{200}}) {
          SCOPED_TRACE("budget " + std::to_string(budget));
          engine.Files().SetTempMemorySize(budget);
          std::string plan;
          EXPECT_EQ(run(c.kormel, plan), byFilter) << Dump(tables);
          if (failed) {
            EXPECT_EQ(plan, filterPlan);
            continue;
          }
          // Under the small budget the set is held or not by the
          // sub-select's size; the rows must agree either way.
          if (budget > 0) continue;
          const bool hashable = true;  // every column type of these tables
          const bool evaluated = plan.find("Sub-Query Execution") != std::string::npos;
          EXPECT_EQ(plan.find("temporary hash of the") != std::string::npos,
                    hashable && evaluated)
              << plan;
        }
        if (outer == inner && !expression && !failed) {
          EXPECT_EQ(byFilter, SqliteSelect(c));
        }
        if (HasFailure()) return;
      }
    }
  });
}

// Two tables joined (comma-listed with the condition in the WHERE, INNER,
// LEFT and RIGHT OUTER) under a WHERE that holds an IN or NOT IN
// sub-select on one of them, sometimes with a second condition: the rows
// are SQLite's whether the sub-select's table is the driver, an inner
// target or the target of an outer join, and the same with a plan wanted.
TEST_F(SelectDifferentialTest, JoinsUnderAOneTableSubSelectMatchSqlite) {
  ForEachDatabase(4, 500, "J", 2, [&](TJoinGenerator& g, const std::vector<TTable>& tables) {
    const std::string a = tables[0].name + " T0", b = tables[1].name + " T1";
    for (int round = 0; round < 24; ++round) {
      const int kind = round % 4;  // comma, INNER, LEFT, RIGHT
      const int onTable = g.Pick(2);
      const int column = g.Chance(50) ? kInt : kText;
      const bool in = g.Chance(50);
      const TCondition on = g.On(1, 0);
      const std::string value = TJoinGenerator::Column(onTable, column);
      const std::string sub = tables[static_cast<size_t>(g.Pick(2))].name + " Q";
      const std::string subColumn = std::string("Q.") + kColumnNames[column];
      const std::string subWhere = " WHERE Q.I " + std::string(g.Chance(50) ? "<" : ">") + " " +
                                   std::to_string(g.Pick(10));
      TCondition where{value + (in ? " IN " : " NOT IN ") + "(SELECT " + subColumn + " FROM " +
                           sub + subWhere + ")",
                       std::string(in ? "" : "NOT ") + "EXISTS (SELECT 1 FROM " + sub +
                           subWhere + " AND " + subColumn + " IS " + value + ")"};
      if (g.Chance(40)) {
        const TCondition more = g.Atom(2, g.Pick(2));
        where = {where.kormel + " AND " + more.kormel, where.sqlite + " AND " + more.sqlite};
      }
      static const char* const kJoins[] = {"", " INNER JOIN ", " LEFT OUTER JOIN ",
                                           " RIGHT OUTER JOIN "};
      TSelectCase c;
      c.columns = {oInt, oText, oInt, oText};
      c.kormel = c.sqlite = "SELECT T0.I, T0.S, T1.I, T1.S FROM ";
      if (kind == 0) {
        c.kormel += a + ", " + b + " WHERE " + on.kormel + " AND " + where.kormel;
        c.sqlite += a + ", " + b + " WHERE " + on.sqlite + " AND " + where.sqlite;
      } else {
        c.kormel += a + kJoins[kind] + b + " ON " + on.kormel + " WHERE " + where.kormel;
        c.sqlite += a + kJoins[kind] + b + " ON " + on.sqlite + " WHERE " + where.sqlite;
      }
      SCOPED_TRACE(c.kormel);
      std::vector<std::string> mine;
      try {
        mine = EngineSelect(c);
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << e.ErrorMessage << "\n" << Dump(tables);
        return;
      }
      ASSERT_EQ(mine, SqliteSelect(c)) << c.sqlite << "\n" << Dump(tables);
      std::string plan;
      ASSERT_EQ(testing::SortedRowsAndPlan(Folder(), c.kormel, plan), mine) << plan;
    }
  });
}

// A prepared SELECT executed again and again with one parameter bound to
// values in and out of the column's domain, in a random order (each run's
// view follows the last run's walk to its end): canned and live, with and
// without ORDER BY, with a second condition, against SQLite's statement
// with the value as a literal.
TEST_F(SelectDifferentialTest, PreparedLookupsMatchSqlite) {
  struct TLookup {
    const char* kormel;  // "?" is the parameter, "%" the table
    const char* sqlite;  // "?" is the value
    std::vector<TOut> columns;
    bool ordered;
  };
  const TLookup lookups[] = {
      {"SELECT I, S, F FROM % WHERE I = ?", "SELECT I, S, F FROM % WHERE I IS ?",
       {oInt, oText, oFloat}, false},
      {"SELECT * FROM % WHERE I = ?", "SELECT I, L, F, S, D FROM % WHERE I IS ?",
       {oInt, oInt, oFloat, oText, oDate}, false},
      {"SELECT I, L FROM % WHERE I >= ? ORDER BY L DESC, I",
       "SELECT I, L FROM % WHERE I >= ? ORDER BY L DESC, I", {oInt, oInt}, true},
      {"SELECT I, S FROM % WHERE I = ? AND L > 0", "SELECT I, S FROM % WHERE I IS ? AND L > 0",
       {oInt, oText}, false},
      {"SELECT COUNT(*), SUM(F) FROM % WHERE I = ?",
       "SELECT COUNT(*), SUM(F) FROM % WHERE I IS ?", {oInt, oFloat}, false},
  };
  auto fill = [](std::string text, const std::string& table, const std::string& value) {
    text.replace(text.find('%'), 1, table);
    if (!value.empty()) text.replace(text.find('?'), 1, value);
    return text;
  };
  ForEachDatabase(4, 200, "Q", 1, [&](TJoinGenerator& g, const std::vector<TTable>& tables) {
    const std::string& name = tables[0].name;
    for (const TLookup& lookup : lookups) {
      for (const bool live : {false, true}) {
        SCOPED_TRACE(std::string(lookup.kormel) + (live ? " (live)" : " (canned)"));
        TQueryStatement statement(Folder());
        statement.SetWantLiveResult(live);
        statement.PrepareStatement(fill(lookup.kormel, name, "").c_str(), 1, 1);
        for (int run = 0; run < 16; ++run) {
          const int value = g.Pick(12) - 1;  // -1 and 10 match nothing
          TSelectCase c;
          c.sqlite = fill(lookup.sqlite, name, std::to_string(value));
          c.columns = lookup.columns;
          c.ordered = lookup.ordered;
          std::vector<std::string> mine = testing::ResultRowsWith(statement, value);
          if (!c.ordered) std::sort(mine.begin(), mine.end());
          const std::vector<std::string> theirs = SqliteSelect(c);
          ASSERT_EQ(mine, theirs) << c.sqlite << "\n" << Dump(tables);
        }
      }
    }
  });
}


// The budget of temporary files and the key-by-key results back to their
// defaults on every way out of a test that changes them.
struct TResultModesReset {
  TDataEngine& engine;
  ~TResultModesReset() {
    engine.Files().SetTempMemorySize(-1);
    SetKeyByKeyResults(false);
  }
};

// Results whose keys go in once their rows are in, below and past the row
// count where the sorted build takes over, in memory and in files: the rows
// come in the order the key-by-key appends give (ties of ORDER BY included),
// and are SQLite's as a multiset.
TEST_F(SelectDifferentialTest, ResultKeysAddedAfterTheRowsAnswerAsRowByRow) {
  TResultModesReset reset{engine};
  TJoinGenerator g(20261215);
  std::vector<TTable> tables = RandomTables(g, "RK", 2, 1500);
  tables[1].indexes.emplace_back(kDate, false);
  Build(tables);
  const std::string a = " FROM RK0 T0", b = " FROM RK1 T1";
  const std::string three0 = "SELECT T0.I, T0.L, T0.D", three1 = "SELECT T1.I, T1.L, T1.D";
  const std::vector<TOut> three = {oInt, oInt, oDate};
  // An empty SQLite text: the kept rows among ties are the engine's own.
  std::vector<TSelectCase> cases = {
      {three0 + a, "", three},
      {"SELECT T0.I, T0.S, T1.L" + a + " INNER JOIN RK1 T1 ON T0.D = T1.D WHERE T0.I = 1 AND T1.I = 2",
       "SELECT T0.I, T0.S, T1.L" + a + " INNER JOIN RK1 T1 ON T0.D IS T1.D WHERE T0.I = 1 AND T1.I = 2",
       {oInt, oText, oInt}},
      {"SELECT T0.I, T0.L, T0.S" + a + " ORDER BY I DESC", "", {oInt, oInt, oText}},
      {"SELECT T0.S, T0.I" + a + " WHERE T0.L < 3 ORDER BY S", "", {oText, oInt}},
      {"SELECT T0.I, T0.D" + a + " WHERE T0.I = 3 AND T0.L = 4 ORDER BY D", "", {oInt, oDate}},
      {"SELECT T0.I, T0.L" + a + " ORDER BY L TOP 400", "-", {oInt, oInt}},
      {three0 + a + " UNION ALL " + three1 + b, "", three},
      {"SELECT T0.I, T0.S" + a + " WHERE T0.L IN (SELECT T1.L" + b + " WHERE T1.I > 2)",
       "SELECT T0.I, T0.S" + a + " WHERE EXISTS (SELECT 1" + b + " WHERE T1.I > 2 AND T1.L IS T0.L)",
       {oInt, oText}},
  };
  bool below = false, past = false;
  for (TSelectCase& c : cases) {
    SCOPED_TRACE(c.kormel);
    c.ordered = true;
    SetKeyByKeyResults(true);
    const std::vector<std::string> by_row = EngineSelect(c);
    SetKeyByKeyResults(false);
    (by_row.size() < TDeferredResultKeys::kSortedFrom ? below : past) = true;
    if (c.sqlite != "-") {
      TSelectCase theirs = c;
      theirs.ordered = false;
      if (theirs.sqlite.empty()) theirs.sqlite = c.kormel;
      std::vector<std::string> mine = by_row;
      std::sort(mine.begin(), mine.end());
      EXPECT_EQ(mine, SqliteSelect(theirs));
    }
    for (const int64_t budget : {int64_t{-1}, int64_t{0}}) {
      engine.Files().SetTempMemorySize(budget);
      EXPECT_EQ(EngineSelect(c), by_row) << "budget " << budget;
    }
    engine.Files().SetTempMemorySize(-1);
  }
  EXPECT_TRUE(below && past);
  sqlite3_close(db_);
  db_ = nullptr;
}

// A result's rows put straight into its slots while its keys wait hold the
// bytes the cursor's appends give them: every slot's record (record ID and
// hash included), the rows in index 0's order, the record count, the last
// record ID and the header stamps, for plain, ordered, distinct, joined and
// set-operation results (own rows whose keys go in with a UNION ALL run's
// among them), in memory and in files past the budget, at the first and at
// a later execution of one statement; the rows are SQLite's.
TEST_F(SelectDifferentialTest, ResultRowsPutStraightIntoTheirSlotsAreTheAppendsRows) {
  TResultModesReset reset{engine};
  TJoinGenerator g(20261219);
  std::vector<TTable> tables = RandomTables(g, "SA", 2, 700);
  Build(tables);
  const std::string a = " FROM SA0 T0", b = " FROM SA1 T1";
  const std::vector<TOut> two = {oInt, oText};
  std::vector<TSelectCase> cases = {
      {"SELECT T0.I, T0.S" + a, "", two},
      {"SELECT T0.I, T0.S" + a + " WHERE T0.L > 3", "", two},
      {"SELECT T0.I, T0.S" + a + " ORDER BY S DESC", "", two},
      {"SELECT DISTINCT T0.I, T0.S" + a, "", two},
      {"SELECT T0.I, T1.S" + a + " INNER JOIN SA1 T1 ON T0.L = T1.L WHERE T0.I < 3",
       "SELECT T0.I, T1.S" + a + " INNER JOIN SA1 T1 ON T0.L IS T1.L WHERE T0.I < 3", two},
      {"SELECT T0.I, T0.S" + a + " UNION ALL SELECT T1.I, T1.S" + b, "", two},
      {"SELECT T0.I, T0.S" + a + " WHERE T0.I = 2 UNION SELECT T1.I, T1.S" + b, "", two},
      // The own rows' keys put in with the UNION ALL run's, then a UNION
      // that looks rows up by them; ordered by the run's keys.
      {"SELECT T0.I, T0.S" + a + " WHERE T0.L < 4 UNION ALL SELECT T1.I, T1.S" + b +
           " WHERE T1.I < 5 UNION SELECT T1.I, T1.S" + b + " WHERE T1.I = 9",
       "", two},
      {"SELECT T0.I, T0.S" + a + " UNION ALL SELECT T1.I, T1.S" + b + " WHERE T1.L = 2 ORDER BY 2, 1",
       "", two},
  };
  // Each slot's bytes, then the rows by index 0, then the counters.
  auto snapshot = [&](TQueryStatement& statement) {
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    TDataCursor& cursor = *statement.DataQuery()->FResultTable;
    std::vector<uint8_t> row(static_cast<size_t>(cursor.RecordSize()));
    std::vector<std::string> bytes;
    for (const uint8_t order : {kPhysicalOrder, uint8_t{0}}) {
      cursor.SetIndexPosition(order);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(row.data()) == 0)
        bytes.emplace_back(row.begin(), row.end());
      bytes.emplace_back("--");
    }
    const TDataFile& file = cursor.DataTable()->DataFile();
    bytes.push_back(std::to_string(cursor.RecordCount()) + " " +
                    std::to_string(file.Header().LastRecordID) + " " +
                    std::to_string(file.Header().UpdateStamp));
    return bytes;
  };
  for (TSelectCase& c : cases) {
    SCOPED_TRACE(c.kormel);
    for (const int64_t budget : {int64_t{-1}, int64_t{0}}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      engine.Files().SetTempMemorySize(budget);
      std::vector<std::vector<std::string>> by_mode[2];  // by key_by_key
      for (const bool key_by_key : {true, false}) {
        SetKeyByKeyResults(key_by_key);
        TQueryStatement statement(Folder());
        statement.PrepareStatement(c.kormel.c_str(), 1, 1);
        for (int run = 0; run < 2; ++run) by_mode[key_by_key].push_back(snapshot(statement));
      }
      SetKeyByKeyResults(false);
      for (size_t run = 0; run < 2; ++run) {
        const std::vector<std::string>& mine = by_mode[0][run];
        const std::vector<std::string>& appends = by_mode[1][run];
        ASSERT_EQ(mine.size(), appends.size()) << "execution " << run;
        const auto differs = std::mismatch(mine.begin(), mine.end(), appends.begin());
        EXPECT_TRUE(differs.first == mine.end())
            << "execution " << run << ", entry " << (differs.first - mine.begin()) << " of "
            << mine.size() << " (slots, then index 0, then the counters: " << mine.back()
            << " against " << appends.back() << ")";
      }
    }
    engine.Files().SetTempMemorySize(-1);
    TSelectCase theirs = c;
    theirs.ordered = false;
    if (theirs.sqlite.empty()) theirs.sqlite = c.kormel;
    EXPECT_EQ(EngineSelect(theirs), SqliteSelect(theirs));
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

// UNION ALL partners and a UNION's new rows appended without keys, the
// result's keys put in after them: one by one for the rows appended (few
// against the own rows),
// built anew over every row (many, or no own rows), or not deferred at all
// (free slots left by an earlier distinct partner). Each statement answers
// row for row, in the result's order, as the key-by-key appends, at the
// default budget of temporary files, at 0 (the merge index) and at 64 MB
// (the UNION's rows matched in memory), and as SQLite does as a
// multiset wherever the rows are defined. ORDER BY and TOP read the keys
// the run put in; Integer against Float columns converts each row.
TEST_F(SelectDifferentialTest, UnionAllRunsKeyedAfterTheRunAnswerAsRowByRow) {
  TResultModesReset reset{engine};
  TJoinGenerator g(20261217);
  std::vector<TTable> tables = RandomTables(g, "UA", 2, 800);
  tables[1].indexes.emplace_back(kInt, false);
  Build(tables);
  const std::string a = " FROM UA0 T0", b = " FROM UA1 T1";
  const std::string two0 = "SELECT T0.I, T0.S", two1 = "SELECT T1.I, T1.S";
  const std::vector<TOut> two = {oInt, oText};
  // An empty SQLite text: the same statement; "-": the rows kept among
  // ties are the engine's own. Ordered where ORDER BY fixes the order: the
  // order keys are the whole row.
  std::vector<TSelectCase> cases = {
      // As many appended as own rows: the appended ones keyed one by one.
      {two0 + a + " UNION ALL " + two1 + b, "", two},
      // Few own rows, many appended: every key built anew.
      {two0 + a + " WHERE T0.I = 1 UNION ALL " + two1 + b + " UNION ALL " + two1 + b +
           " WHERE T1.I > 4",
       "", two},
      // No own rows; an appended run below the sorted build's threshold.
      {two0 + a + " WHERE T0.I > 100 UNION ALL " + two1 + b, "", two},
      {two0 + a + " UNION ALL " + two1 + b + " WHERE T1.I = 2", "", two},
      // No own rows, a few appended: below the sorted build's threshold.
      {two0 + a + " WHERE T0.I > 100 UNION ALL " + two1 + b + " WHERE T1.I = 2 AND T1.L = 3", "",
       two},
      // Distinct partners before and after the run; the UNION's deletes
      // leave free slots that the next run's rows take.
      {two0 + a + " UNION " + two1 + b + " WHERE T1.I < 5 UNION ALL " + two1 + b +
           " WHERE T1.I > 6",
       "", two},
      {two0 + a + " EXCEPT " + two1 + b + " WHERE T1.I < 3 UNION ALL " + two1 + b +
           " UNION " + two0 + a + " WHERE T0.I = 9",
       "", two},
      {two0 + a + " UNION ALL " + two1 + b + " INTERSECT " + two1 + b + " WHERE T1.I <> 3",
       two0 + a + " UNION ALL " + two1 + b + " INTERSECT " + two1 + b + " WHERE T1.I IS NOT 3",
       two},
      // A UNION's new rows after own rows without duplicates (none deleted):
      // keyed after the partner, one by one and built anew.
      {"SELECT DISTINCT T0.I, T0.L, T0.D" + a + " UNION SELECT T1.I, T1.L, T1.D" + b +
           " WHERE T1.I = 2",
       "", {oInt, oInt, oDate}},
      {"SELECT DISTINCT T0.I, T0.L, T0.D" + a + " WHERE T0.I = 1 UNION SELECT T1.I, T1.L, T1.D" +
           b + " UNION ALL SELECT T1.I, T1.L, T1.D" + b + " WHERE T1.I = 3",
       "", {oInt, oInt, oDate}},
      // Integer into Float, Date with NULLs; ordered, and cut by TOP.
      {"SELECT T0.F, T0.D" + a + " UNION ALL SELECT T1.I, T1.D" + b, "", {oFloat, oDate}},
      {"SELECT T0.L, T0.S" + a + " UNION ALL SELECT T1.I, T1.S" + b + " ORDER BY 1 DESC, 2",
       "", {oInt, oText}},
      {two0 + a + " WHERE T0.I < 4 UNION ALL " + two1 + b + " ORDER BY 2, 1 TOP 300", "-", two},
  };
  bool built = false;
  for (TSelectCase& c : cases) {
    SCOPED_TRACE(c.kormel);
    // Which of equal rows a distinct partner keeps may differ between the
    // rows matched in memory and the merge index: each budget against the
    // key-by-key appends under the same budget.
    for (const int64_t budget : {int64_t{-1}, int64_t{0}, int64_t{64} << 20}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      engine.Files().SetTempMemorySize(budget);
      c.ordered = true;
      SetKeyByKeyResults(true);
      const std::vector<std::string> by_row = EngineSelect(c);
      SetKeyByKeyResults(false);
      EXPECT_EQ(EngineSelect(c), by_row);
      built = built || by_row.size() >= 4 * TDeferredResultKeys::kSortedFrom;
      if (c.sqlite == "-") continue;
      TSelectCase theirs = c;
      theirs.ordered = c.kormel.find(" ORDER BY") != std::string::npos;
      if (theirs.sqlite.empty()) theirs.sqlite = c.kormel;
      std::vector<std::string> mine = by_row;
      if (!theirs.ordered) std::sort(mine.begin(), mine.end());
      EXPECT_EQ(mine, SqliteSelect(theirs));
    }
    engine.Files().SetTempMemorySize(-1);
  }
  EXPECT_TRUE(built);
  sqlite3_close(db_);
  db_ = nullptr;
}

// The own rows of a UNION, INTERSECT or EXCEPT (without ALL, one partner)
// that repeat a row stored before them are left out while they are
// produced rather than deleted by the merge: every statement answers as with
// them stored and deleted, row for row in the result's order and record ID
// for record ID (which the order ends in), with the source's IDs kept (one
// table) and given by the counter (a join), ordered or cut by TOP, with the
// rows matched in memory (64 MB), through the merge index (0) and with the
// budget passed part way. A second partner,
// whose merge keeps the first of equal rows in slot order, takes the rows
// stored and deleted.
TEST_F(SelectDifferentialTest, OwnRepeatsLeftOutAnswerAsTheMergeDeletingThem) {
  struct TReset {
    TDataEngine& engine;
    ~TReset() {
      engine.Files().SetTempMemorySize(-1);
      KeepOwnDuplicates(false);
    }
  } reset{engine};
  TJoinGenerator g(20261218);
  std::vector<TTable> tables = RandomTables(g, "OD", 2, 300);
  Build(tables);
  const std::string a = " FROM OD0 T0", b = " FROM OD1 T1";
  // Rows with the record IDs of the result, in its order.
  auto run = [&](const std::string& sql) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    TDataQuery& query = *statement.DataQuery();
    std::vector<std::string> rows = testing::ResultRows(query);
    TDataCursor& cursor = *query.FResultTable;
    std::vector<uint8_t> row(static_cast<size_t>(cursor.RecordSize()), 0);
    cursor.SetToBegin();
    for (std::string& text : rows) {
      EXPECT_EQ(cursor.GetNextRecord(row.data()), 0);
      text += " #" + std::to_string(TDataCursor::GetRecordID(row.data()));
    }
    return rows;
  };
  const std::string join = "SELECT T0.I, T1.S" + a + " INNER JOIN OD1 T1 ON T0.L = T1.L";
  const std::string sqliteJoin = "SELECT T0.I, T1.S" + a + " INNER JOIN OD1 T1 ON T0.L IS T1.L";
  // An empty SQLite text: the same statement; "-": no SQLite check (rows
  // cut by TOP among ties, or a column converted to the own column's type).
  std::vector<TSelectCase> cases = {
      {"SELECT T0.I" + a + " UNION SELECT T1.I" + b + " WHERE T1.L > 6", "", {oInt}},
      {"SELECT T0.I, T0.S" + a + " INTERSECT SELECT T1.I, T1.S" + b, "", {oInt, oText}},
      {"SELECT T0.S, T0.D" + a + " EXCEPT SELECT T1.S, T1.D" + b + " WHERE T1.I < 4", "",
       {oText, oDate}},
      {"SELECT T0.L, T0.I + 1" + a + " WHERE T0.F > 2 UNION SELECT T1.I, T1.L" + b, "",
       {oInt, oInt}},
      {join + " WHERE T0.I < 3 UNION SELECT T1.I, T1.S" + b,
       sqliteJoin + " WHERE T0.I < 3 UNION SELECT T1.I, T1.S" + b, {oInt, oText}},
      {join + " WHERE T1.I = 4 EXCEPT SELECT T1.I, T1.S" + b + " WHERE T1.L = 2",
       sqliteJoin + " WHERE T1.I = 4 EXCEPT SELECT T1.I, T1.S" + b + " WHERE T1.L = 2",
       {oInt, oText}},
      {"SELECT T0.S, T0.I" + a + " UNION SELECT T1.S, T1.F" + b + " ORDER BY 2 DESC, 1", "-", {}},
      {"SELECT T0.I, T0.S" + a + " UNION SELECT T1.I, T1.S" + b + " ORDER BY 1 TOP 5", "-", {}},
      {"SELECT T0.I" + a + " UNION SELECT T1.I" + b + " UNION ALL SELECT T0.L" + a +
           " UNION SELECT T1.L" + b,
       "", {oInt}},
  };
  for (TSelectCase& c : cases) {
    SCOPED_TRACE(c.kormel);
    std::vector<std::string> theirs;
    if (c.sqlite != "-") {
      if (c.sqlite.empty()) c.sqlite = c.kormel;
      theirs = SqliteSelect(c);
    }
    for (const int64_t budget : {int64_t{0}, int64_t{2000}, int64_t{64} << 20}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      engine.Files().SetTempMemorySize(budget);
      KeepOwnDuplicates(true);
      const std::vector<std::string> stored = run(c.kormel);
      KeepOwnDuplicates(false);
      ASSERT_EQ(run(c.kormel), stored);
      if (c.sqlite == "-") continue;
      std::vector<std::string> rows;
      for (const std::string& text : stored) rows.push_back(text.substr(0, text.rfind(" #")));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, theirs);
    }
  }
  engine.Files().SetTempMemorySize(-1);
}

// Rows that carry their source's record IDs into a result whose index is
// unique on them, where the source repeats one ID (as only a damaged table
// does): the sorted build refuses the equal keys and the keys go in one by
// one, so the statement answers, row for row or error for error, as the
// key-by-key appends do.
TEST_F(SelectDifferentialTest, EqualResultKeysTakeTheKeyByKeyPath) {
  struct TReset {
    ~TReset() { SetKeyByKeyResults(false); }
  } reset;
  const std::vector<TFieldDefinition> fields = {MakeField(1, "I", dtInteger, 0)};
  CreateTable("RD0", CursorTableDefinition(fields, {}));
  TDataCursor* cursor = NewCursor("RD0");
  cursor->SetSuppressRecordIDs(true);
  for (int n = 0; n < 2 * TDeferredResultKeys::kSortedFrom; ++n) {
    std::vector<uint8_t> image = NewRecord(*cursor);
    uint8_t bytes[4];
    PutLE32(bytes, static_cast<uint32_t>(n % 7));
    cursor->PutField(1, image.data(), bytes, false, false);
    TDataCursor::PutRecordID(n % 3 == 0 ? 7 : 1000 + n, image.data());
    // Unchecked, as a damaged table holds them.
    cursor->AppendRecord(image.data(), {.SetRecordHash = true, .SkipKeyChecks = true});
  }
  FreeCursor(cursor);
  // The second: own rows with the repeated ID, then a UNION ALL run many
  // times their number, whose keys are built anew over every row.
  for (const char* sql :
       {"SELECT T0.I FROM RD0 T0",
        "SELECT T0.I FROM RD0 T0 WHERE T0.I = 0 UNION ALL SELECT T0.I FROM RD0 T0"}) {
    SCOPED_TRACE(sql);
    TSelectCase c{sql, "", {oInt}, true};
    auto run = [&] {
      try {
        return EngineSelect(c);
      } catch (const EKORMELEngineError& e) {
        return std::vector<std::string>{"error " + std::to_string(e.ErrorCode)};
      }
    };
    SetKeyByKeyResults(true);
    const std::vector<std::string> by_row = run();
    SetKeyByKeyResults(false);
    EXPECT_EQ(run(), by_row);
  }
}

// A sorted build of a result's keys that fails (its runs past a small key
// budget cannot be made or written) fails the statement with an engine
// error; every execution that completes has the rows of the key-by-key path.
TEST_F(SelectDifferentialTest, AFailingBuildOfResultKeysFailsTheStatement) {
  struct TReset {
    ~TReset() {
      SetIndexBuildKeyBudget(0);
      SetKeyByKeyResults(false);
    }
  } reset;
  TJoinGenerator g(20261216);
  std::vector<TTable> tables = RandomTables(g, "RF", 1, 1200);
  Build(tables);
  TSelectCase c{"SELECT T0.I, T0.L, T0.S FROM RF0 T0 ORDER BY L, S", "", {oInt, oInt, oText}, true};
  SetKeyByKeyResults(true);
  const std::vector<std::string> expected = EngineSelect(c);
  SetKeyByKeyResults(false);
  SetIndexBuildKeyBudget(4096);
  ASSERT_EQ(EngineSelect(c), expected);
  int run_strikes = 0;
  std::vector<std::string> mine;
  testing::TFaultSweep sweep;
  sweep.Fault.Operations =
      FileOperationBit(TFileOperation::Create) | FileOperationBit(TFileOperation::Write);
  sweep.Setup = [&] { mine.clear(); };
  sweep.Operation = [&] { mine = EngineSelect(c); };
  sweep.Check = [&](const testing::TFaultRun& run) {
    if (run.Code == 0) {
      EXPECT_EQ(mine, expected);
    } else if (run.Strike.find(".srt") != std::string::npos) {
      ++run_strikes;
    }
  };
  testing::SweepFileFaults(sweep);
  EXPECT_GT(run_strikes, 2);
  sqlite3_close(db_);
  db_ = nullptr;
}

// A result kept as a table (SELECT ... INTO) outlives the statement: every
// failing write is the statement's error, also one the table's close would
// have met, and whatever rows a failure leaves are reachable through its
// index.
TEST_F(SelectDifferentialTest, AFailedSelectIntoIsReportedAndLeavesItsTableConsistent) {
  struct TReset {
    ~TReset() { SetIndexBuildKeyBudget(0); }
  } reset;
  TJoinGenerator g(20261214);
  std::vector<TTable> tables = RandomTables(g, "RF", 1, 1200);
  Build(tables);
  SetIndexBuildKeyBudget(4096);
  int failed = 0;
  testing::TFaultSweep sweep;
  sweep.Fault.Operations =
      FileOperationBit(TFileOperation::Create) | FileOperationBit(TFileOperation::Write);
  sweep.Operation = [&] {
    TQueryStatement statement(Folder());
    statement.PrepareStatement("SELECT T0.I, T0.L, T0.S INTO RFOUT FROM RF0 T0 ORDER BY L, S", 1,
                               1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
  };
  sweep.Check = [&](const testing::TFaultRun& run) {
    if (run.Struck) {
      EXPECT_NE(run.Code, 0) << "unreported: " << run.Strike;
    }
    if (run.Code == 0 || !Folder()->DataTableExists("RFOUT", false, false)) return;
    ++failed;
    SCOPED_TRACE(run.Strike);
    TDataCursor* cursor = NewCursor("RFOUT");
    cursor->SetIndexPosition(0);
    EXPECT_EQ(cursor->RecordCount(), cursor->TotalRecordCount());
    FreeCursor(cursor);
    cursor = NewCursor("RFOUT", nullptr, true, false);
    EXPECT_TRUE(RepairTable(*cursor, {.VerifyOnly = true}));
    FreeCursor(cursor);
  };
  testing::SweepFileFaults(sweep);
  EXPECT_GT(failed, 0);
  sqlite3_close(db_);
  db_ = nullptr;
}
}  // namespace
}  // namespace kormel
