// A source table's forward pass in physical order reads records the cache
// does not hold past it, many at a time: what the pass reads must be what
// the cache would have given, whoever changed the records meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::TChildProcess;

class ScanWindowTest : public testing::OwnCursorFixture {
 protected:
  // A cache of a few records, so that a pass misses all the time.
  void SetUp() override {
    engine.MaxDataBufferSize = 1024;
    CreateTable("orders", CursorTableDefinition(OrderFields()));
  }

  TDataCursor* WindowScanner(TDataSession* s = nullptr, bool exclusive = false,
                             const std::string& name = "orders") {
    TDataCursor* cursor = NewCursor(name, s, exclusive, false);
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    cursor->SetIndexPosition(kPhysicalOrder);
    return cursor;
  }

  // Every record of a forward pass as slot -> Qty; during(n) after the
  // n-th record read.
  // begun: the pass said to begin (BeginForwardPass) first.
  static std::map<int32_t, int32_t> WindowPass(TDataCursor& cursor,
                                               const std::function<void(int)>& during = {},
                                               bool begun = false) {
    std::map<int32_t, int32_t> seen;
    std::vector<uint8_t> row(cursor.RecordSize());
    if (begun) cursor.BeginForwardPass();
    cursor.SetToBegin();
    for (int n = 1; cursor.GetNextRecord(row.data()) == 0; ++n) {
      seen[TDataCursor::GetRecordNo(row.data())] = IntOf(cursor, row.data(), 2);
      if (during) during(n);
    }
    return seen;
  }

  // Writes Qty of a slot through the cache, as a post leaves it (or, not
  // flushed, as a transaction's change stays there until its commit).
  static void WindowRewrite(TDataCursor& cursor, int32_t slot, int32_t qty, bool flush = true) {
    cursor.WriteLockTable();
    TRecord* record = nullptr;
    EXPECT_TRUE(cursor.FetchRecord(slot, false, kDirectionNone, record, false));
    std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor.RecordSize());
    PutInt(cursor, image.data(), 2, qty);
    record->CopyBuffer(image.data());
    cursor.ReturnRecord(record);
    if (flush) cursor.FlushBuffers({});
    cursor.WriteUnlockTable();
  }

  // A pass over the records 1 .. count (Qty = slot) during which, after the
  // at-th record read, another process changes them through a cursor of its
  // own.
  std::map<int32_t, int32_t> PassWhileAnotherProcessChanges(
      int32_t count, int at, const std::function<void(TDataCursor& other)>& change) {
    TDataCursor* writer = NewCursor("orders");
    for (int32_t n = 1; n <= count; ++n) RawAppendOrder(*writer, "r", n);
    TChildProcess child;
    child.Run([&](TChildProcess& p) {
      if (!p.FromParent('1')) return 10;
      change(*NewCursor("orders"));
      p.ToParent('2');
      return 0;
    });
    TDataCursor* scanner = WindowScanner();
    std::map<int32_t, int32_t> seen = WindowPass(*scanner, [&](int n) {
      if (n != at) return;
      child.ToChild('1');
      ASSERT_TRUE(child.FromChild('2'));
    });
    EXPECT_EQ(child.Wait(), 0);
    return seen;
  }

  // Reads slots first..last through the cache: the records read before
  // leave it.
  static void WindowChurn(TDataCursor& cursor, int32_t first, int32_t last) {
    for (int32_t slot = first; slot <= last; ++slot) ReadSlot(cursor, slot);
  }
};

TEST_F(ScanWindowTest, APassReadsManyRecordsAtATime) {
  TTableSettings locked = CursorTableDefinition(OrderFields());
  locked.Encrypted = true;
  locked.Password = "secret";
  CreateTable("locked", locked);
  session->AddPassword("secret");
  for (const char* name : {"orders", "locked"}) {
    SCOPED_TRACE(name);
    TDataCursor* writer = NewCursor(name);
    for (int32_t n = 1; n <= 3000; ++n) RawAppendOrder(*writer, "r", n);
    TDataCursor* scanner = WindowScanner(nullptr, false, name);
    const int32_t reads = scanner->DataTable()->DataReads();
    const std::map<int32_t, int32_t> seen = WindowPass(*scanner);
    ASSERT_EQ(seen.size(), 3000u);
    for (const auto& [slot, qty] : seen) EXPECT_EQ(qty, slot);
    // Through the cache alone a pass reads a few records at a time.
    const int32_t perRead = scanner->DataTable()->DataFile().ReadAheadBuffers;
    EXPECT_LT(scanner->DataTable()->DataReads() - reads, 3000 / perRead / 4);
  }
}

// A pass said to begin reads from its first record the cache does not
// hold on past the cache, which then holds none of the records read after
// the first; it reads what an unmarked pass reads, changes made by another
// cursor after its first record included.
TEST_F(ScanWindowTest, APassSaidToBeginReadsPastTheCacheFromItsFirstRecord) {
  TDataCursor* writer = NewCursor("orders");
  for (int32_t n = 1; n <= 3000; ++n) RawAppendOrder(*writer, "r", n);
  const struct {
    bool Begun;
    bool Changes;  // made after the first record read
    bool Churned;  // the first records put out of the cache before
  } cases[] = {{false, true, true}, {true, false, true}, {true, true, true}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Begun ? "begun" : "not begun") + (c.Changes ? ", changes" : "") +
                 (c.Churned ? ", churned" : ""));
    // The open reads the first records ahead into the cache.
    TDataCursor* scanner = WindowScanner();
    if (c.Churned) {
      WindowChurn(*writer, 2500, 3000);
      ASSERT_EQ(scanner->DataTable()->DataFile().FindBuffer(1), nullptr);
    }
    const int32_t qty = c.Begun ? 70000 : 60000;
    const std::vector<int32_t> changed =
        c.Changes ? std::vector<int32_t>{2, 3, 2999} : std::vector<int32_t>{};
    const std::map<int32_t, int32_t> seen = WindowPass(
        *scanner,
        [&](int n) {
          if (n == 1)
            for (const int32_t slot : changed) WindowRewrite(*writer, slot, qty + slot);
        },
        c.Begun);
    ASSERT_EQ(seen.size(), 3000u);
    for (const auto& [slot, value] : seen)
      EXPECT_EQ(value, std::count(changed.begin(), changed.end(), slot) ? qty + slot : slot)
          << slot;
    // (The step back to the crack before the first record reads that one
    // through the cache.)
    if (c.Begun && !c.Changes) {
      for (const int32_t slot : {2, 4, 1000})
        EXPECT_EQ(scanner->DataTable()->DataFile().FindBuffer(slot), nullptr) << slot;
    }
    for (const int32_t slot : changed) WindowRewrite(*writer, slot, slot);
    FreeCursor(scanner);
  }
}

// Earlier look-ups leave single records cached all over a table larger
// than the cache. A pass said to begin then reads every record once, in
// order, past the cache (it places no record there), and gives what a
// fresh cursor reads after it: changes another cursor makes during the pass
// to cached records (written or still in the cache), to records the cache
// does not hold, and deletions included.
TEST_F(ScanWindowTest, APassOverScatteredCachedRecordsReadsEachOnceAndPlacesNone) {
  engine.MaxDataBufferSize = 96 * 1024;
  constexpr int32_t kRecords = 4000;
  struct Case {
    const char* what;
    std::vector<int32_t> rewritten;  // after the pass's 100th record
    bool flush;
    std::vector<int32_t> deleted;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}, true, {}},
      {"cached records rewritten and written", {301, 1201, 3901}, true, {}},
      {"cached records rewritten in the cache only", {301, 1201, 3901}, false, {}},
      {"uncached records rewritten", {302, 2502, 3999}, true, {}},
      {"cached and uncached records deleted", {}, true, {601, 602, 3000}},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "scattered" + std::to_string(++table);
    CreateTable(name, CursorTableDefinition(OrderFields()));
    TDataCursor* writer = NewCursor(name);
    for (int32_t n = 1; n <= kRecords; ++n) RawAppendOrder(*writer, "r", n);
    writer->FlushBuffers({});
    TDataFile& file = writer->DataTable()->DataFile();
    ASSERT_LT(file.BufferLimit(), kRecords / 4);
    // A run of records where the pass's first window ends, then every
    // 100th record, each cached alone.
    for (int32_t slot = 50; slot <= 300; ++slot) ReadSlot(*writer, slot);
    for (int32_t slot = 101; slot <= kRecords; slot += 100) ReadSlot(*writer, slot);
    std::vector<int32_t> cachedBefore;
    for (int32_t slot = 1; slot <= kRecords; ++slot)
      if (file.FindBuffer(slot) != nullptr) cachedBefore.push_back(slot);
    ASSERT_GE(cachedBefore.size(), 280u);

    std::map<int32_t, int32_t> expect;
    for (int32_t n = 1; n <= kRecords; ++n) expect[n] = n;
    TDataCursor* scanner = WindowScanner(nullptr, false, name);
    std::vector<int32_t> order;
    std::vector<uint8_t> row(scanner->RecordSize());
    scanner->BeginForwardPass();
    scanner->SetToBegin();
    for (int n = 1; scanner->GetNextRecord(row.data()) == 0; ++n) {
      const int32_t slot = TDataCursor::GetRecordNo(row.data());
      order.push_back(slot);
      EXPECT_EQ(IntOf(*scanner, row.data(), 2), expect[slot]) << slot;
      if (n != 100) continue;
      for (const int32_t at : c.rewritten) WindowRewrite(*writer, at, expect[at] = 50000 + at, c.flush);
      for (const int32_t at : c.deleted) {
        RawDelete(*writer, at);
        expect.erase(at);
      }
    }
    std::vector<int32_t> slots;
    for (const auto& [slot, qty] : expect) slots.push_back(slot);
    EXPECT_EQ(order, slots);
    // Unless a change made it start over through the cache, the pass placed
    // none of the records it read.
    const bool changed = !c.rewritten.empty() || !c.deleted.empty();
    for (int32_t slot = 2; slot <= kRecords && !changed; ++slot) {
      if (file.FindBuffer(slot) != nullptr) {
        EXPECT_TRUE(std::binary_search(cachedBefore.begin(), cachedBefore.end(), slot)) << slot;
      }
    }
    TDataCursor* fresh = WindowScanner(nullptr, false, name);
    EXPECT_EQ(WindowPass(*fresh), expect);
    FreeCursor(fresh);
    FreeCursor(scanner);
    if (!c.flush) writer->FlushBuffers({});
    FreeCursor(writer);
  }
}

TEST_F(ScanWindowTest, ChangesMadeDuringThePassAreRead) {
  // Each change is made just after the pass read its window, to records
  // the window holds (the next ones) and to records far ahead; expect
  // collects what the pass must then read (slot -> Qty; -1: not read).
  using TExpect = std::map<int32_t, int32_t>;
  struct Case {
    const char* what;
    std::function<void(TDataCursor& writer, int32_t at, TExpect& expect)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten and still cached",
       [](TDataCursor& w, int32_t at, TExpect& e) {
         WindowRewrite(w, at + 1, e[at + 1] = 100000 + at);
       }},
      {"rewritten in the cache, not yet written",
       [](TDataCursor& w, int32_t at, TExpect& e) {
         WindowRewrite(w, at + 3, e[at + 3] = 100003, /*flush=*/false);
       }},
      {"rewritten, then replaced in the cache",
       [](TDataCursor& w, int32_t at, TExpect& e) {
         WindowRewrite(w, at + 1, e[at + 1] = 100001);
         WindowRewrite(w, at + 2, e[at + 2] = 100002);
         WindowRewrite(w, 900, e[900] = 100900);
         WindowChurn(w, 1000, 1100);
       }},
      {"deleted, then replaced in the cache",
       [](TDataCursor& w, int32_t at, TExpect& e) {
         RawDelete(w, at + 1);
         RawDelete(w, 700);
         e[at + 1] = e[700] = -1;
         WindowChurn(w, 1000, 1100);
       }},
      {"appended past the end",
       [](TDataCursor& w, int32_t, TExpect& e) { RawAppendOrder(w, "r", e[1201] = 7777); }},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "changes" + std::to_string(++table);
    CreateTable(name, CursorTableDefinition(OrderFields()));
    TDataCursor* writer = NewCursor(name);
    for (int32_t n = 1; n <= 1200; ++n) RawAppendOrder(*writer, "r", n);
    TDataCursor* scanner = WindowScanner(nullptr, false, name);
    TExpect expect;
    int32_t reads = 0;
    bool changed = false;
    const std::map<int32_t, int32_t> seen = WindowPass(*scanner, [&](int n) {
      const int32_t now = scanner->DataTable()->DataReads();
      if (!changed && n > 40 && now != reads) {
        changed = true;
        c.change(*writer, scanner->PhysicalRecordNumber(), expect);
      }
      reads = now;
    });
    ASSERT_TRUE(changed);
    for (const auto& [slot, qty] : expect) {
      const int32_t read = seen.count(slot) != 0 ? seen.at(slot) : -1;
      EXPECT_EQ(read, qty) << slot;
    }
    for (const auto& [slot, qty] : seen) {
      if (expect.count(slot) == 0) {
        EXPECT_EQ(qty, slot);
      }
    }
    FreeCursor(scanner);
    FreeCursor(writer);
  }
}

TEST_F(ScanWindowTest, AnotherProcessesChangesBeyondTheWindowAreRead) {
  const std::map<int32_t, int32_t> seen =
      PassWhileAnotherProcessChanges(12000, 10, [](TDataCursor& other) {
        WindowRewrite(other, 11000, 110000);
        RawDelete(other, 11500);
      });
  EXPECT_EQ(seen.size(), 11999u);
  EXPECT_EQ(seen.count(11000) != 0 ? seen.at(11000) : -1, 110000);
  EXPECT_EQ(seen.count(11500), 0u);
}

TEST_F(ScanWindowTest, StrictChangeDetectionReadsAnotherProcesssChangesInsideTheWindow) {
  // Each step then looks for changes: the records just after the pass's
  // place, which its window holds, are read as the other process left them.
  session->StrictChangeDetection = true;
  const std::map<int32_t, int32_t> seen =
      PassWhileAnotherProcessChanges(3000, 100, [](TDataCursor& other) {
        for (int32_t slot = 101; slot <= 140; ++slot) WindowRewrite(other, slot, 100000 + slot);
        RawDelete(other, 141);
      });
  EXPECT_EQ(seen.size(), 2999u);
  EXPECT_EQ(seen.count(141), 0u);
  for (const auto& [slot, qty] : seen)
    EXPECT_EQ(qty, slot > 100 && slot <= 140 ? 100000 + slot : slot) << slot;
}

// A pass that changes some of the records it reads goes on reading past
// the cache: each change keeps the window fresh, and where no other writer
// can come between (an exclusive table, a transaction) the record changed
// enters the cache from the window rather than by a read of its own. The
// pass reads every record as it was, and the changes stay in the table.
TEST_F(ScanWindowTest, APassThatChangesItsRecordsGoesOnReadingPastTheCache) {
  struct Case {
    const char* what;
    bool source;  // a statement's source; else the caller says the pass follows
    bool exclusive;
    bool transaction;
    bool cacheAll;  // a cache that holds every record, else a few
    bool encrypted = false;
  };
  const std::vector<Case> cases = {
      {"exclusive, in a transaction", true, true, true, false},
      {"exclusive, in a transaction, every record cached", true, true, true, true},
      {"shared, in a transaction", true, false, true, false},
      {"shared, each change posted alone", true, false, false, false},
      {"no statement's source, said to pass", false, true, true, false},
      {"no statement's source, every record cached", false, true, true, true},
      {"enciphered, in a transaction", true, false, true, false, /*encrypted=*/true},
  };
  session->AddPassword("secret");
  constexpr int32_t kRecords = 3000;
  const auto changes = [](int32_t slot) { return slot % 7 == 3; };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.MaxDataBufferSize = c.cacheAll ? 1 << 20 : 1024;
    const std::string name = "changing" + std::to_string(++table);
    TTableSettings settings = CursorTableDefinition(OrderFields());
    settings.Encrypted = c.encrypted;
    if (c.encrypted) settings.Password = "secret";
    CreateTable(name, settings);
    TDataCursor* scanner = NewCursor(name, nullptr, c.exclusive, false);
    scanner->SetSourceTable(c.source);
    scanner->OpenCursor();
    scanner->SetIndexPosition(kPhysicalOrder);
    for (int32_t n = 1; n <= kRecords; ++n) RawAppendOrder(*scanner, "r", n);
    TCursorInternals::ForceRefresh(*scanner);
    TDataDirectory& folder = scanner->DataTable()->DataDirectory;
    if (c.transaction) folder.StartTransaction(false, nullptr);
    const TDataTable& data = *scanner->DataTable();
    const int32_t reads = data.DataReads();
    const int32_t hits = data.DataCacheHits();
    std::map<int32_t, int32_t> seen;
    int32_t changed = 0;
    std::vector<uint8_t> row(scanner->RecordSize());
    scanner->BeginForwardPass();
    scanner->SetToBegin();
    while (scanner->GetNextRecord(row.data()) == 0) {
      const int32_t slot = TDataCursor::GetRecordNo(row.data());
      seen[slot] = IntOf(*scanner, row.data(), 2);
      if (!changes(slot)) continue;
      ASSERT_EQ(scanner->GetCurrentRecord(row.data(), /*LockIt=*/true), 0);
      PutInt(*scanner, row.data(), 2, 100000 + slot);
      scanner->ModifyRecord(row.data(), {.UnlockIt = true});
      ++changed;
    }
    const int32_t passReads = data.DataReads() - reads;
    const int32_t passHits = data.DataCacheHits() - hits;
    if (c.transaction) folder.CommitTransaction({});
    ASSERT_EQ(seen.size(), static_cast<size_t>(kRecords));
    for (const auto& [slot, qty] : seen) EXPECT_EQ(qty, slot) << slot;
    // A read per change would be a read each for a seventh of the records;
    // the windows take a few. (An enciphered record is read again: the
    // window holds it deciphered.)
    if ((c.exclusive || c.transaction) && !c.encrypted) {
      EXPECT_LT(passReads, changed / 4);
    }
    // A step through the cache counts a hit: only the changes may. (A
    // cursor that is no statement's source passes through a cache that
    // holds its table whole.)
    if (c.cacheAll && c.source) {
      EXPECT_LT(passHits, 2 * changed);
    }
    FreeCursor(scanner);
    TDataCursor* fresh = WindowScanner(nullptr, false, name);
    const std::map<int32_t, int32_t> after = WindowPass(*fresh);
    ASSERT_EQ(after.size(), static_cast<size_t>(kRecords));
    for (const auto& [slot, qty] : after)
      EXPECT_EQ(qty, changes(slot) ? 100000 + slot : slot) << slot;
    FreeCursor(fresh);
  }
}

TEST_F(ScanWindowTest, RecordsNotYetWrittenComeFromTheCache) {
  // An exclusive table writes only what its cache must give up: the last
  // records appended are in memory alone.
  TDataCursor* scanner = WindowScanner(nullptr, /*exclusive=*/true);
  for (int32_t n = 1; n <= 2000; ++n) RawAppendOrder(*scanner, "r", n);
  TCursorInternals::ForceRefresh(*scanner);
  const std::map<int32_t, int32_t> seen = WindowPass(*scanner);
  ASSERT_EQ(seen.size(), 2000u);
  for (const auto& [slot, qty] : seen) EXPECT_EQ(qty, slot);
}

}  // namespace
}  // namespace kormel
