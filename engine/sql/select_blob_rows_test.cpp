// A SELECT over a table of memo rows while another process rewrites every
// row: each row of the result is one version that was written, its fields
// and its memo together, and passes the WHERE. The table's BLOB blocks
// pass the bound up to which a SELECT keeps its read lock through
// production, so the lock goes before the rows are produced; the other
// process commits its update while the rows are produced (from the
// statement's progress callback), between the read of records and the
// read of their memos.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::TChildProcess;

// 200 rows of three 512-byte blocks each: past the 256 KB bound.
constexpr int32_t kMemoRowCount = 200;

// Every version of a row derives its fields and its memo from k and v.
int32_t QOf(int32_t k, int32_t v) { return (k + v) % 3; }
std::string MemoOf(int32_t k, int32_t v) {
  std::string memo;
  while (memo.size() < 1100)
    memo += "k=" + std::to_string(k) + " v=" + std::to_string(v) + " q=" + std::to_string(QOf(k, v)) +
            "; ";
  return memo;
}

struct TMemoRowsCase {
  const char* sql;
  bool everyRow;  // each k once in the result
  int32_t q;      // -1, or the q every row must have
};

// Each row read is k, q, v and, where selected, its memo.
const TMemoRowsCase kMemoRowSelects[] = {
    {"SELECT k, q, v, n FROM t", true, -1},
    {"SELECT k, q, v, n FROM t WHERE q = 1", false, 1},
    // The memo decides: a row whose memo came from another version than
    // its fields would pass with a q that is not 1.
    {"SELECT k, q, v FROM t WHERE n LIKE '%q=1;%'", false, 1},
    // A joined row whose memo is newer than its fields is passed over.
    {"SELECT a.k, a.q, a.v, a.n FROM t a INNER JOIN t b ON a.k = b.k", false, -1},
};

class SelectBlobRowsTest : public testing::DmlFixture {
 protected:
  // Every row at version v (the rows appended first when there are none),
  // through a cursor of a session of its own, closed again.
  void WriteVersion(int32_t v) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    {
      TDataCursor cursor(d);
      cursor.SetTableName("t");
      cursor.OpenCursor();
      std::vector<uint8_t> row(static_cast<size_t>(cursor.RecordSize()), 0);
      if (cursor.RecordCount() == 0) {
        for (int32_t k = 1; k <= kMemoRowCount; ++k) {
          cursor.InitRecord(row.data());
          Fill(cursor, row.data(), k, v);
          cursor.AppendRecord(row.data(), {.RefreshFilter = true, .SetRecordHash = true});
          cursor.FreeBlob(4, row.data(), {});
        }
      } else {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(row.data()) == 0) {
          cursor.GetCurrentRecord(row.data(), /*LockIt=*/true);
          Fill(cursor, row.data(), IntOf(cursor, row.data(), 1), v);
          cursor.ModifyRecord(row.data(), {.UnlockIt = true, .RefreshFilter = true});
          cursor.FreeBlob(4, row.data(), {});
        }
      }
      cursor.CloseCursor(false);
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }

  static int32_t IntOf(TDataCursor& cursor, const uint8_t* row, uint16_t pos) {
    uint8_t bytes[4] = {};
    bool blank = false;
    cursor.GetField(pos, row, bytes, blank);
    return static_cast<int32_t>(GetLE32(bytes));
  }
  // k, q, v and the memo n (left open for writing).
  static void Fill(TDataCursor& cursor, uint8_t* row, int32_t k, int32_t v) {
    for (const auto& [pos, value] : {std::pair{1, k}, {2, QOf(k, v)}, {3, v}}) {
      uint8_t bytes[4];
      PutLE32(bytes, static_cast<uint32_t>(value));
      cursor.PutField(static_cast<uint16_t>(pos), row, bytes, false, false);
    }
    const std::string memo = MemoOf(k, v);
    int32_t size = 0;
    cursor.OpenBlob(4, row, kBlobOpenForWriting, {}, size);
    cursor.TruncateBlob(4, row, 0, false);
    cursor.PutBlob(4, row, 0, reinterpret_cast<const uint8_t*>(memo.data()),
                   static_cast<int32_t>(memo.size()), false);
  }

  // At its first report of progress the statement waits for the other
  // process to rewrite every row.
  struct TMidway {
    TChildProcess* child;
    bool asked = false;
    bool answered = false;
  };
  static bool UpdateMidway(intptr_t ClientData, uint16_t /*PercentDone*/, bool& /*Abort*/) {
    auto& midway = *reinterpret_cast<TMidway*>(ClientData);
    if (midway.asked) return true;
    midway.asked = true;
    midway.answered = midway.child->ToChild('u') && midway.child->FromChild('d');
    return true;
  }
};

TEST_F(SelectBlobRowsTest, RowsReadWhileAnotherProcessRewritesThemAreVersionsItWrote) {
  // The other process rewrites every row to its next version at each 'u'.
  TChildProcess child;
  int32_t version = 0;
  child.Run([&](TChildProcess& c) {
    int32_t next = 0;
    while (c.FromParent('u')) {
      WriteVersion(++next * 2 + 1);
      if (!c.ToParent('d')) return 10;
    }
    return 0;
  });
  // An assertion that ends the test early must not leave the child waiting.
  TScopeGuard quit([&] { child.ToChild('q'); });
  Run("CREATE TABLE t (k INTEGER NOT NULL, q INTEGER, v INTEGER, n MEMO, PRIMARY KEY (k))");
  for (const TMemoRowsCase& c : kMemoRowSelects) {
    SCOPED_TRACE(c.sql);
    // A version of this process's own between the other's, so that each
    // statement meets a rewrite of every row.
    version += 2;
    WriteVersion(version);
    TQueryStatement statement(Folder());
    TMidway midway{&child};
    statement.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&midway), &UpdateMidway);
    statement.PrepareStatement(c.sql, 1, 1);
    Execute(statement);
    ASSERT_TRUE(midway.answered);

    std::set<int32_t> keys;
    std::vector<std::string> wrong;
    for (const std::string& row : testing::ResultRows(*statement.DataQuery())) {
      int32_t k = 0;
      int32_t q = 0;
      int32_t v = 0;
      int used = 0;
      const bool memo = row.find('|', row.find('|', row.find('|') + 1) + 1) != std::string::npos;
      if (std::sscanf(row.c_str(), memo ? "%d|%d|%d|%n" : "%d|%d|%d%n", &k, &q, &v, &used) != 3 ||
          (memo && row.substr(static_cast<size_t>(used)) != MemoOf(k, v)) || q != QOf(k, v) ||
          (c.q >= 0 && q != c.q) || !keys.insert(k).second)
        wrong.push_back(row.substr(0, 40));
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    if (c.everyRow) {
      EXPECT_EQ(keys.size(), static_cast<size_t>(kMemoRowCount));
    }
  }
  quit.Release();
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace kormel
