// Data-changing statements of a process killed at seeded random moments:
// single INSERTs, INSERT ... SELECT, and UPDATE and DELETE of key ranges,
// each with and without COMMIT INTERVAL, on a table with a memo. At the next
// open the table verifies, every statement the poster saw return is in it
// whole, and the statement in flight changed none of its rows, all of them,
// or a whole number of its commit intervals (without COMMIT INTERVAL the
// statement's own interval), each row changed whole, memo included.
// KORMEL_DML_KILLS sets the number of kills (60 by default).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/killed_child.h"
#include "engine/sql/dml_commit.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;

// Key to quantity; a row's memo follows from its quantity (KillMemo).
using TKillBook = std::map<int32_t, int32_t>;

constexpr int32_t kSourceRows = 200;

// The memo of a row of quantity q: q's digits q mod 500 times, up to 3 KB.
std::string KillMemo(int32_t q) {
  std::string memo;
  for (int32_t n = 0; n < q % 500; ++n) memo += std::to_string(q);
  return memo;
}
std::string KillMemoSql(const std::string& q) {
  return "REPEAT(CAST(" + q + " AS VARCHAR(10)) FOR (" + q + ") MOD 500)";
}
int32_t SourceQty(int32_t key) { return key * 37 % 9973 + 1; }

// Statements, then the source table and its rows.
std::vector<std::string> SourceSetup(std::vector<std::string> Statements) {
  Statements.push_back(
      "CREATE TABLE src (K INTEGER NOT NULL, Q INTEGER, M MEMO, PRIMARY KEY (K))");
  for (int32_t k = 1; k <= kSourceRows; ++k) {
    const std::string qty = std::to_string(SourceQty(k));
    Statements.push_back("INSERT INTO src VALUES (" + std::to_string(k) + ", " + qty + ", " +
                         KillMemoSql(qty) + ")");
  }
  return Statements;
}

// One statement: 'I' INSERT VALUES (key A, quantity Qty), 'S' INSERT ...
// SELECT of the source keys A .. B as A + Shift .. B + Shift, 'U' UPDATE
// adding Qty to the quantities of keys A .. B, 'D' DELETE of keys A .. B.
// Interval 0: no COMMIT INTERVAL written.
struct TKillStatement {
  char Kind;
  int32_t A;
  int32_t B;
  int32_t Shift;
  int32_t Qty;
  int32_t Interval;
};

std::string KillSql(const TKillStatement& s) {
  const std::string range =
      " WHERE K BETWEEN " + std::to_string(s.A) + " AND " + std::to_string(s.B);
  const std::string interval =
      s.Interval > 0 ? " COMMIT INTERVAL " + std::to_string(s.Interval) : "";
  const std::string qty = std::to_string(s.Qty);
  switch (s.Kind) {
    case 'I':
      return "INSERT INTO book VALUES (" + std::to_string(s.A) + ", " + qty + ", " +
             KillMemoSql(qty) + ")";
    case 'S':
      return "INSERT INTO book SELECT K + " + std::to_string(s.Shift) + ", Q, M FROM src" + range +
             interval;
    case 'U':
      // The memo first: it is computed from the quantity before the change
      // whichever way the assignments see each other.
      return "UPDATE book SET M = " + KillMemoSql("Q + " + qty) + ", Q = Q + " + qty + range +
             interval;
    default:
      return "DELETE FROM book" + range + interval;
  }
}

// The rows the statement changes on the book: key to the new quantity,
// nothing for a deleted row.
std::map<int32_t, std::optional<int32_t>> KillChanges(const TKillStatement& s,
                                                      const TKillBook& book) {
  std::map<int32_t, std::optional<int32_t>> changes;
  switch (s.Kind) {
    case 'I':
      changes[s.A] = s.Qty;
      break;
    case 'S':
      for (int32_t k = std::max(s.A, 1); k <= std::min(s.B, kSourceRows); ++k)
        changes[k + s.Shift] = SourceQty(k);
      break;
    default:
      for (auto it = book.lower_bound(s.A); it != book.end() && it->first <= s.B; ++it)
        changes[it->first] =
            s.Kind == 'U' ? std::optional<int32_t>(it->second + s.Qty) : std::nullopt;
  }
  return changes;
}

// The first key above every key the statement may add.
int32_t KeyAfter(const TKillStatement& s, int32_t next_key) {
  if (s.Kind == 'I') return std::max(next_key, s.A + 1);
  if (s.Kind == 'S') return std::max(next_key, s.B + s.Shift + 1);
  return next_key;
}

TKillBook KillAppliedTo(TKillBook book, const TKillStatement& s) {
  for (const auto& [key, qty] : KillChanges(s, book)) {
    if (qty)
      book[key] = *qty;
    else
      book.erase(key);
  }
  return book;
}

// Seeded: statements on ranges of the keys the book has (or new keys), an
// interval in half of the range statements; as many rows deleted as added
// on average, so the table stays small.
TKillStatement MakeKillStatement(std::mt19937& random, const TKillBook& book, int32_t& next_key) {
  const uint32_t pick = random() % 10;
  const int32_t interval = random() % 2 == 0 ? 0 : 1 + static_cast<int32_t>(random() % 20);
  TKillStatement s{'I', next_key, next_key, 0, static_cast<int32_t>(random() % 100000), 0};
  if (pick < 2 || (pick >= 4 && book.empty())) {
    ++next_key;
  } else if (pick < 4) {
    s.Kind = 'S';
    s.A = 1 + static_cast<int32_t>(random() % kSourceRows);
    s.B = std::min(kSourceRows, s.A + static_cast<int32_t>(random() % 60));
    s.Shift = next_key - s.A;
    next_key += s.B - s.A + 1;
    s.Interval = interval;
  } else {
    auto it = book.begin();
    std::advance(it, static_cast<long>(random() % book.size()));
    s.Kind = pick < 7 ? 'U' : 'D';
    s.A = it->first;
    s.B = s.A + static_cast<int32_t>(random() % (s.Kind == 'U' ? 100 : 120));
    s.Qty = 1 + static_cast<int32_t>(random() % 5000);
    s.Interval = interval;
  }
  return s;
}

// What the poster tells the parent, one pipe write each (atomic): its
// folder open ('R'), a statement about to start ('B') or returned ('E').
struct TKillMessage {
  char Kind;
  TKillStatement Statement;
};

class DmlKillTest : public testing::DmlFixture {
 public:
  // Statements in a session of its own that is closed again, so that this
  // process holds no table file when it forks.
  void RunAside(const std::vector<std::string>& statements) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    for (const std::string& sql : statements) {
      TQueryStatement statement(d);
      statement.PrepareStatement(sql.c_str(), 1, 1);
      Execute(statement);
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }

  TDataDirectory* PosterFolder() { return Folder(NewSession()); }

  // VERIFY TABLE finds nothing (it logs its start and end, and a line per
  // finding).
  static void ExpectVerifies(TDataDirectory* Folder, const std::string& Table) {
    std::vector<std::string> findings;
    TQueryStatement verify(Folder);
    verify.SetLogCallback(reinterpret_cast<intptr_t>(&findings),
                          [](intptr_t lines, const std::string& line) {
                            reinterpret_cast<std::vector<std::string>*>(lines)->push_back(line);
                            return true;
                          });
    verify.PrepareStatement(("VERIFY TABLE " + Table).c_str(), 1, 1);
    Execute(verify);
    std::erase_if(findings, [&](const std::string& line) {
      return line.rfind("Verification of table " + Table + " ", 0) == 0;
    });
    EXPECT_EQ(findings, std::vector<std::string>{}) << Table << " does not verify";
  }

  // The book as the table holds it, read by a session of its own after the
  // open (which rolls back a journal that counts): the table verifies and
  // every memo is its quantity's. Interval: the commit interval of a
  // statement without COMMIT INTERVAL on the table.
  TKillBook Stored(int32_t& interval, const std::string& table = "book") {
    TDataSession* s = NewSession();
    TKillBook book;
    const uint16_t code = CodeOf([&] {
      TDataDirectory* d = Folder(s);
      ExpectVerifies(d, table);
      {
        TDataCursor cursor(d);
        cursor.SetTableName(table);
        cursor.OpenCursor();
        interval = TDmlCommits::DefaultInterval(cursor.PhysicalRecordSize());
        cursor.CloseCursor(false);
      }
      TQueryStatement statement(d);
      statement.PrepareStatement(("SELECT K, Q, M FROM " + table).c_str(), 1, 1);
      Execute(statement);
      TDataCursor& result = *statement.DataQuery()->FResultTable;
      std::vector<uint8_t> row(static_cast<size_t>(result.RecordSize()), 0);
      result.SetToBegin();
      while (result.GetNextRecord(row.data()) == 0) {
        const int32_t key = std::stoi(testing::FieldText(result, row.data(), 1));
        const int32_t qty = std::stoi(testing::FieldText(result, row.data(), 2));
        std::string memo = testing::FieldText(result, row.data(), 3);
        if (memo == "NULL") memo.clear();
        EXPECT_EQ(memo, KillMemo(qty)) << "the memo of K" << key;
        book[key] = qty;
      }
    });
    EXPECT_EQ(code, 0) << "the table could not be read";
    engine.CloseDataSession(s);
    return book;
  }
};

// Starts a poster running Work and kills it DelayUs after it opened its
// folder and told of Returned statements returned ('E'), so that however
// loaded the machine, later statements are cut too; Messages: all it told
// after its open, in order. False (with the reason) when the poster did not
// open its folder or stopped by itself.
template <class Message>
bool KillPoster(const std::function<int(int)>& Work, int Returned, int DelayUs,
                std::vector<Message>& Messages) {
  testing::TKilledChild<Message> poster;
  if (!poster.Start(Work)) {
    ADD_FAILURE() << "the poster did not start";
    return false;
  }
  Message ready{};
  const bool opened = poster.Receive(ready);
  for (int seen = 0; opened && seen < Returned;) {
    Message m{};
    if (!poster.Receive(m)) break;
    Messages.push_back(m);
    if (m.Kind == 'E') ++seen;
  }
  if (opened) usleep(static_cast<useconds_t>(DelayUs));
  int exit_code = 0;
  if (!poster.Kill(exit_code)) {
    ADD_FAILURE() << "the poster stopped by itself: " << exit_code;
    return false;
  }
  if (!opened || ready.Kind != 'R') {
    ADD_FAILURE() << "the poster did not open its folder";
    return false;
  }
  Message next{};
  while (poster.Receive(next)) Messages.push_back(next);
  return true;
}

int PostUntilKilled(DmlKillTest& test, uint32_t seed, int pipe_out, TKillBook book,
                    int32_t next_key) {
  TDataDirectory* folder = test.PosterFolder();
  std::mt19937 random(seed);
  TKillMessage m{};
  m.Kind = 'R';
  if (write(pipe_out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) return 2;
  for (;;) {
    m.Kind = 'B';
    m.Statement = MakeKillStatement(random, book, next_key);
    if (write(pipe_out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) return 2;
    {
      TQueryStatement statement(folder);
      statement.PrepareStatement(KillSql(m.Statement).c_str(), 1, 1);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    }
    m.Kind = 'E';
    if (write(pipe_out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) return 2;
    book = KillAppliedTo(book, m.Statement);
  }
}

TEST_F(DmlKillTest, KilledStatementsLeaveWholeCommits) {
  const char* env = std::getenv("KORMEL_DML_KILLS");
  const int kills = env != nullptr ? std::max(1, std::atoi(env)) : 60;
  RunAside(SourceSetup({"CREATE TABLE book (K INTEGER NOT NULL, Q INTEGER, M MEMO, "
                        "PRIMARY KEY (K))"}));
  std::mt19937 random(20261214);
  TKillBook book;
  int32_t next_key = 1;
  int acknowledged = 0, in_flight = 0, whole = 0, partial = 0;
  std::map<char, int> cut;  // statements cut in flight by kind
  for (int run = 0; run < kills; ++run) {
    SCOPED_TRACE("kill " + std::to_string(run));
    const uint32_t seed = static_cast<uint32_t>(random());
    const int delay_us = 200 + static_cast<int>(random() % 40000);
    const int returned = static_cast<int>(random() % 8);
    std::vector<TKillMessage> messages;
    ASSERT_TRUE(KillPoster<TKillMessage>(
        [&](int out) { return PostUntilKilled(*this, seed, out, book, next_key); }, returned,
        delay_us, messages));
    std::optional<TKillStatement> pending;
    for (const TKillMessage& m : messages) {
      if (m.Kind == 'B') {
        pending = m.Statement;
        continue;
      }
      book = KillAppliedTo(book, *pending);
      next_key = KeyAfter(*pending, next_key);
      pending.reset();
      ++acknowledged;
    }
    int32_t own_interval = 0;
    const TKillBook stored = Stored(own_interval);
    if (!pending) {
      EXPECT_EQ(stored, book);
      if (HasFailure()) break;
      continue;
    }
    ++in_flight;
    ++cut[pending->Kind];
    SCOPED_TRACE(KillSql(*pending));
    next_key = KeyAfter(*pending, next_key);
    const auto changes = KillChanges(*pending, book);
    int32_t changed = 0;
    for (const auto& [key, qty] : changes) {
      const auto old_row = book.find(key);
      const auto row = stored.find(key);
      const std::optional<int32_t> now =
          row == stored.end() ? std::nullopt : std::optional<int32_t>(row->second);
      const std::optional<int32_t> before =
          old_row == book.end() ? std::nullopt : std::optional<int32_t>(old_row->second);
      if (now == qty && now != before) {
        ++changed;
      } else {
        EXPECT_EQ(now, before) << "K" << key << " is neither as before nor as after";
      }
    }
    // Rows the statement does not change are as they were.
    TKillBook others = stored, expected = book;
    for (const auto& change : changes) {
      others.erase(change.first);
      expected.erase(change.first);
    }
    EXPECT_EQ(others, expected);
    const int32_t total = static_cast<int32_t>(changes.size());
    const int32_t interval = pending->Interval > 0 ? pending->Interval : own_interval;
    if (changed == total) {
      ++whole;
    } else if (changed > 0) {
      ++partial;
      EXPECT_EQ(changed % interval, 0)
          << changed << " of " << total << " rows changed, the interval " << interval;
    }
    book = stored;
    if (HasFailure()) break;
  }
  // Not asserted (it depends on the machine's pace), shown for the record.
  printf("%d kills: %d statements acknowledged, %d cut in flight (%d found done, %d in part; "
         "INSERT %d, INSERT SELECT %d, UPDATE %d, DELETE %d)\n",
         kills, acknowledged, in_flight, whole, partial, cut['I'], cut['S'], cut['U'], cut['D']);
}

// Copies of the source into new empty tables, the way a table is first
// filled: 'B' a copy about to start (its table created), 'E' returned.
struct TCopyMessage {
  char Kind;
  int32_t Table;
  int32_t Interval;  // 0: no COMMIT INTERVAL written
};

std::string CopyName(int32_t Table) { return "copy" + std::to_string(Table); }

int CopyUntilKilled(DmlKillTest& test, uint32_t seed, int pipe_out, int32_t first) {
  TDataDirectory* folder = test.PosterFolder();
  std::mt19937 random(seed);
  const auto tell = [&](char kind, int32_t table, int32_t interval) {
    const TCopyMessage m{kind, table, interval};
    return write(pipe_out, &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  };
  const auto run = [&](const std::string& sql) {
    TQueryStatement statement(folder);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
  };
  if (!tell('R', 0, 0)) return 2;
  for (int32_t table = first;; ++table) {
    const std::string name = CopyName(table);
    run("CREATE TABLE " + name + " (K INTEGER NOT NULL, Q INTEGER, M MEMO, PRIMARY KEY (K))");
    run("CREATE INDEX ByQ ON " + name + " (Q)");
    const int32_t interval = random() % 2 == 0 ? 0 : 1 + static_cast<int32_t>(random() % 150);
    if (!tell('B', table, interval)) return 2;
    run("INSERT INTO " + name + " SELECT K, Q, M FROM src" +
        (interval > 0 ? " COMMIT INTERVAL " + std::to_string(interval) : ""));
    if (!tell('E', table, interval)) return 2;
  }
}

TEST_F(DmlKillTest, KilledCopiesIntoEmptyTablesLeaveWholeCommits) {
  RunAside(SourceSetup({}));
  // A copy as stored: it verifies, and every row is its source row.
  const auto stored = [&](int32_t table, int32_t& own_interval) {
    const TKillBook copy = Stored(own_interval, CopyName(table));
    for (const auto& [key, qty] : copy) EXPECT_EQ(qty, SourceQty(key)) << "K" << key;
    return static_cast<int32_t>(copy.size());
  };
  std::mt19937 random(20261215);
  int32_t next_table = 1;
  int acknowledged = 0, in_flight = 0, whole = 0, partial = 0;
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("kill " + std::to_string(run));
    const uint32_t seed = static_cast<uint32_t>(random());
    const int delay_us = 100 + static_cast<int>(random() % 5000);
    const int returned = static_cast<int>(random() % 3);
    std::vector<TCopyMessage> messages;
    ASSERT_TRUE(KillPoster<TCopyMessage>(
        [&](int out) { return CopyUntilKilled(*this, seed, out, next_table); }, returned, delay_us,
        messages));
    std::optional<TCopyMessage> pending;
    for (const TCopyMessage& m : messages) {
      next_table = std::max(next_table, m.Table + 1);
      if (m.Kind == 'B') {
        pending = m;
        continue;
      }
      int32_t own_interval = 0;
      EXPECT_EQ(stored(m.Table, own_interval), kSourceRows) << CopyName(m.Table);
      pending.reset();
      ++acknowledged;
    }
    // A table created after the last copy began is left alone: its creation
    // is no copy's.
    ++next_table;
    if (pending) {
      ++in_flight;
      int32_t own_interval = 0;
      const int32_t rows = stored(pending->Table, own_interval);
      const int32_t interval = pending->Interval > 0 ? pending->Interval : own_interval;
      if (rows == kSourceRows) {
        ++whole;
      } else if (rows > 0) {
        ++partial;
        EXPECT_EQ(rows % interval, 0) << rows << " rows copied, the interval " << interval;
      }
    }
    if (HasFailure()) break;
  }
  printf("copies killed: %d acknowledged, %d cut in flight (%d found done, %d in part)\n",
         acknowledged, in_flight, whole, partial);
}

}  // namespace
}  // namespace kormel
