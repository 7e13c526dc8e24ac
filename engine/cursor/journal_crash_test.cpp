// A post or a commit cut short is all or nothing at the next open: the
// table's journal rolls back what its flush had written. Shown two ways:
// every write of an operation made to fail in turn (the files then stay as
// a process killed there would leave them), and a posting process killed
// at seeded random moments while it appends, modifies and deletes records
// with memos, alone and in transactions of 2 to 12 operations.
// KORMEL_JOURNAL_KILLS sets the number of kills (60 by default). SQL
// statements killed the same way: engine/sql/dml_kill_test.cpp.
// The same holds for a process that keeps the table open meanwhile (a held
// reader, with no transaction, in a transaction of either kind or under the
// table lock): writers killed at a chosen write inside their flush, its
// next reads and its own commit (KORMEL_HELD_READER_KILLS).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/table_journal.h"
#include "engine/core/testing/killed_child.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;

constexpr uint16_t kMemo = 3;

// One change of a record K<Key>: appended, modified (both with a memo of
// MemoLength bytes) or deleted.
struct TChange {
  char Op;
  int32_t Key;
  int32_t Qty;
  int32_t MemoLength;
};
// A post alone (one change) or a transaction.
using TOperation = std::vector<TChange>;
// Key to quantity and memo length.
using TBook = std::map<int32_t, std::pair<int32_t, int32_t>>;

std::string JournalKeyName(int32_t key) { return "K" + std::to_string(key); }

std::string JournalMemo(int32_t key, int32_t qty, int32_t length) {
  std::string memo(static_cast<size_t>(length), ' ');
  for (int32_t i = 0; i < length; ++i)
    memo[static_cast<size_t>(i)] = static_cast<char>('a' + (i * 7 + key * 3 + qty) % 26);
  return memo;
}

TBook AppliedTo(TBook book, const TOperation& operation) {
  for (const TChange& c : operation) {
    if (c.Op == 'D')
      book.erase(c.Key);
    else
      book[c.Key] = {c.Qty, c.MemoLength};
  }
  return book;
}

// A memo as a row shows it: its length and a digest of its bytes.
std::string MemoDigest(const std::string& memo) {
  uint32_t digest = 0x811c9dc5u;
  for (const char c : memo) digest = (digest ^ static_cast<uint8_t>(c)) * 0x01000193u;
  return std::to_string(memo.size()) + "/" + std::to_string(digest);
}

// A journal file as the table's journal writes one: its header (magic,
// version, body length, the body's digest, the header's own check) and the
// body.
void WriteJournalFile(const std::string& path, uint8_t version, const std::vector<uint8_t>& body,
                      uint64_t digest) {
  std::vector<uint8_t> journal(TTableJournal::kHeaderSize, 0);
  std::memcpy(journal.data(), "KJNL", 4);
  journal[4] = version;
  for (int i = 0; i < 8; ++i) journal[8 + i] = static_cast<uint8_t>(body.size() >> (8 * i));
  for (int i = 0; i < 8; ++i) journal[16 + i] = static_cast<uint8_t>(digest >> (8 * i));
  uint32_t check = 0x811c9dc5u;
  for (int i = 0; i < 24; ++i) check = (check ^ journal[static_cast<size_t>(i)]) * 0x01000193u;
  for (int i = 0; i < 4; ++i) journal[24 + i] = static_cast<uint8_t>(check >> (8 * i));
  journal.insert(journal.end(), body.begin(), body.end());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(journal.data()),
             static_cast<std::streamsize>(journal.size()));
}

// The rows a book shows: "K<key>:<qty>:<memo digest>", by key.
std::vector<std::string> JournalRowsOf(const TBook& book) {
  std::vector<std::string> rows;
  for (const auto& [key, value] : book)
    rows.push_back(JournalKeyName(key) + ":" + std::to_string(value.first) + ":" +
                   MemoDigest(JournalMemo(key, value.first, value.second)));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Seeded: a post alone in two of three operations, else a transaction of
// 2 to 12 changes; changes of records that exist where they run.
TOperation MakeOperation(std::mt19937& random, const TBook& book, int32_t& next_key) {
  const int32_t count = random() % 3 != 0 ? 1 : 2 + static_cast<int32_t>(random() % 11);
  TBook running = book;
  TOperation operation;
  for (int32_t n = 0; n < count; ++n) {
    const uint32_t pick = random() % 10;
    const int32_t memo = static_cast<int32_t>(random() % 3 == 0 ? random() % 3000 : random() % 200);
    const int32_t qty = static_cast<int32_t>(random() % 100000);
    TChange change{'A', next_key, qty, memo};
    if (pick >= 5 && !running.empty()) {
      auto it = running.begin();
      std::advance(it, static_cast<long>(random() % running.size()));
      change.Key = it->first;
      change.Op = pick == 9 ? 'D' : 'M';
    } else {
      ++next_key;
    }
    operation.push_back(change);
    running = AppliedTo(running, {change});
  }
  return operation;
}

class JournalCrashTest : public testing::TableCheckFixture {
 protected:
  void MakeBook(const std::string& name) {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kMemo, "Memo", dtBlob, 0, stMemo));
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true)}));
  }

  static void PutMemo(TDataCursor& cursor, uint8_t* image, const std::string& memo) {
    int32_t size = 0;
    cursor.OpenBlob(kMemo, image, kBlobOpenForWriting, {}, size);
    cursor.PutBlob(kMemo, image, 0, reinterpret_cast<const uint8_t*>(memo.data()),
                   static_cast<int32_t>(memo.size()), false);
    cursor.TruncateBlob(kMemo, image, static_cast<int32_t>(memo.size()), false);
  }

  // Runs one change through the cursor's posting.
  static void Apply(TDataCursor& cursor, const TChange& c) {
    std::vector<uint8_t> image = NewRecord(cursor);
    PutText(cursor, image.data(), 1, JournalKeyName(c.Key));
    const std::string memo = JournalMemo(c.Key, c.Qty, c.MemoLength);
    if (c.Op == 'A') {
      PutInt(cursor, image.data(), 2, c.Qty);
      PutMemo(cursor, image.data(), memo);
      Post(cursor, image);
      cursor.FreeBlob(kMemo, image.data(), {});
      return;
    }
    cursor.SetIndexName("ByName");
    if (!cursor.Find(image.data(), 1, 0, nullptr, {}))
      throw std::runtime_error("no record " + JournalKeyName(c.Key));
    if (cursor.GetCurrentRecord(image.data(), /*LockIt=*/false) != 0 ||
        (c.Op == 'M' && cursor.GetCurrentRecord(image.data(), /*LockIt=*/true) != 0))
      throw std::runtime_error("no current record");
    if (c.Op == 'D') {
      cursor.DeleteRecord(image.data(), true);
      return;
    }
    PutInt(cursor, image.data(), 2, c.Qty);
    PutMemo(cursor, image.data(), memo);
    cursor.ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
    cursor.FreeBlob(kMemo, image.data(), {});
  }


 public:
  // The folder in a session of its own, as the fixture sets sessions up.
  TDataDirectory* PosterFolder() { return Folder(NewSession()); }
  static void RunOperation(TDataDirectory& folder, TDataCursor& cursor,
                           const TOperation& operation) {
    if (operation.size() == 1) {
      Apply(cursor, operation[0]);
      return;
    }
    folder.StartTransaction(false, nullptr);
    for (const TChange& c : operation) Apply(cursor, c);
    folder.CommitTransaction({});
  }


 protected:
  // A record as JournalRowsOf shows it, its memo read through the cursor.
  static std::string RowOf(TDataCursor& cursor, std::vector<uint8_t>& image) {
    int32_t size = 0;
    cursor.OpenBlob(kMemo, image.data(), kBlobOpenForReading, {}, size);
    std::string memo(static_cast<size_t>(size), ' ');
    int32_t got = 0;
    cursor.GetBlob(kMemo, image.data(), 0, reinterpret_cast<uint8_t*>(memo.data()), size, got,
                   false);
    cursor.FreeBlob(kMemo, image.data(), {});
    return TextOf(cursor, image.data(), 1) + ":" + std::to_string(IntOf(cursor, image.data(), 2)) +
           ":" + MemoDigest(memo);
  }

  // The rows of a pass over the cursor's view from its first record, sorted.
  static std::vector<std::string> PassRows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(image.data()) == 0) rows.push_back(RowOf(cursor, image));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // How a process that keeps the table open goes on after another process
  // died in a flush: it reads with no transaction, or in a restricted or a
  // full transaction of its own, which it commits with a change, or under
  // the table lock, under which it posts the change.
  enum class THeldMode { Alone, Restricted, Full, TableLock };
  static constexpr int kHeldModes = 4;

  // A session that keeps the table open between its turns: a cursor in
  // physical order and one on ByName.
  class THeldReader {
   public:
    THeldReader(TDataDirectory& Folder, const std::string& Name)
        : folder_(Folder), name_(Name), physical_(&Folder), keyed_(&Folder) {
      physical_.SetTableName(Name);
      physical_.SetSourceTable(true);
      physical_.OpenCursor();
      keyed_.SetTableName(Name);
      keyed_.OpenCursor();
      keyed_.SetIndexName("ByName");
    }
    TDataCursor& Keyed() { return keyed_; }

    // Begins the mode: a transaction of either kind, or the table lock.
    void StartTransaction(THeldMode Mode) {
      if (Mode == THeldMode::Restricted) {
        const std::vector<std::string> tables = {name_};
        folder_.StartTransaction(false, &tables);
      } else if (Mode == THeldMode::Full) {
        folder_.StartTransaction(false, nullptr);
      } else if (Mode == THeldMode::TableLock) {
        keyed_.LockTable();
      }
    }
    // Ends the mode begun with the change: posted under the table lock,
    // else committed with the transaction.
    void Finish(THeldMode Mode, const TChange& Change) {
      if (Mode == THeldMode::Alone) return;
      Apply(keyed_, Change);
      if (Mode == THeldMode::TableLock)
        keyed_.UnlockTable();
      else
        folder_.CommitTransaction({});
    }

    // In the mode, both orders show the same rows, one of the books given,
    // and the change follows. Answers the book the table holds afterwards.
    TBook Turn(THeldMode Mode, const std::vector<TBook>& Candidates, const TChange& Change) {
      StartTransaction(Mode);
      const std::vector<std::string> physical = PassRows(physical_);
      auto found = std::find_if(Candidates.begin(), Candidates.end(),
                                [&](const TBook& book) { return JournalRowsOf(book) == physical; });
      EXPECT_NE(found, Candidates.end()) << "physical order shows rows no commit left";
      const TBook book = found != Candidates.end() ? *found : Candidates.front();
      EXPECT_EQ(PassRows(keyed_), JournalRowsOf(book)) << "ByName order";
      Finish(Mode, Change);
      return Mode == THeldMode::Alone ? book : AppliedTo(book, {Change});
    }

    // Both orders show the book's rows.
    void ExpectRows(const TBook& Book) {
      EXPECT_EQ(PassRows(physical_), JournalRowsOf(Book)) << "physical order";
      EXPECT_EQ(PassRows(keyed_), JournalRowsOf(Book)) << "ByName order";
    }

   private:
    TDataDirectory& folder_;
    std::string name_;
    TDataCursor physical_;
    TDataCursor keyed_;
  };

  struct THeldCase {
    const char* Name;
    THeldMode Mode;
  };

  // A session of its own (as another process's) that makes the book table
  // Name, fills it with Base and keeps it open through a held reader until
  // Close.
  class THeldSession {
   public:
    THeldSession(JournalCrashTest& Test, const std::string& Name, const TBook& Base)
        : test_(Test), session_(Test.NewSession()) {
      Test.MakeBook(Name);
      reader_ = std::make_unique<THeldReader>(*Test.Folder(session_), Name);
      for (const auto& [key, value] : Base)
        Apply(reader_->Keyed(), {'A', key, value.first, value.second});
    }
    ~THeldSession() {
      CodeOf([&] { Close(); });
    }
    THeldSession(const THeldSession&) = delete;
    THeldSession& operator=(const THeldSession&) = delete;
    THeldReader& Reader() { return *reader_; }
    TDataSession& Session() { return *session_; }
    void Close() {
      reader_.reset();
      TDataSession* session = std::exchange(session_, nullptr);
      if (session != nullptr) test_.engine.CloseDataSession(session);
    }

   private:
    JournalCrashTest& test_;
    TDataSession* session_;
    std::unique_ptr<THeldReader> reader_;
  };

  // Another process opens the table and runs Work, killed at its first
  // write to the table's BLOB file; True when that kill ended it. Else the
  // process ended by itself, with 0 when Work returned (its exit code in
  // ExitCode when given).
  bool KilledAtFirstBlobWrite(const std::string& name,
                              const std::function<void(TDataDirectory&, TDataCursor&)>& Work,
                              int* ExitCode = nullptr) {
    TFileFault fault;
    fault.FileName = name + ".blb";
    fault.Operations = FileOperationBit(TFileOperation::Write);
    fault.FailAt = 1;
    fault.KillProcess = true;
    testing::TKilledChild<char> writer;
    if (!writer.Start([&](int) {
          TDataDirectory* folder = PosterFolder();
          TDataCursor cursor(folder);
          cursor.SetTableName(name);
          cursor.OpenCursor();
          ArmFileFault(fault);
          Work(*folder, cursor);
          return 0;
        }))
      return false;
    char unused = 0;
    while (writer.Receive(unused)) {
    }
    int exit_code = 0;
    const bool killed = writer.Kill(exit_code);
    if (ExitCode != nullptr) *ExitCode = exit_code;
    return killed;
  }

  // Another process's fresh open, beside the held reader (which keeps the
  // exclusive open of a verify out): every index holds every record, and
  // both orders show the book's rows.
  void ExpectOpenedRows(const std::string& name, const TBook& book) {
    Rows(name);
    TDataSession* s = NewSession();
    TScopeGuard close([&] { CodeOf([&] { engine.CloseDataSession(s); }); });
    EXPECT_EQ(CodeOf([&] { THeldReader(*Folder(s), name).ExpectRows(book); }), 0)
        << "a fresh open";
  }

  // What the table holds, read by a session of its own after the open
  // (which rolls back a journal that counts): the table verifies, its
  // indexes hold every record, and the rows as JournalRowsOf gives them.
  std::vector<std::string> Stored(const std::string& name) {
    Rows(name);  // headers and every index checked against the records
    TDataSession* s = NewSession();
    std::vector<std::string> rows;
    const uint16_t code = CodeOf([&] {
      {
        TDataCursor verifier(Folder(s));
        verifier.SetTableName(name);
        verifier.SetExclusive(true);
        EXPECT_TRUE(RepairTable(verifier, {.VerifyOnly = true})) << "the table does not verify";
      }
      TDataCursor cursor(Folder(s));
      cursor.SetTableName(name);
      cursor.OpenCursor();
      for (int32_t n = 1; n <= cursor.PhysicalRecordsUsed(); ++n) {
        std::vector<uint8_t> image = ReadSlot(cursor, n);
        if (image[0] == rsDeleted) continue;
        rows.push_back(RowOf(cursor, image));
      }
    });
    EXPECT_EQ(code, 0) << "the table could not be read";
    engine.CloseDataSession(s);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Every byte the table's data, index and BLOB file objects would give
  // the journal as old bytes from their own last writes equals the file's
  // byte on disk; answers how many kept bytes it compared.
  int64_t ExpectKeptBytesAreTheFiles(TDataTable& table, const std::string& name,
                                     const std::string& when) {
    const std::string base = folder.Path() + "/" + name;
    const std::pair<TEngineFile*, std::string> files[] = {{&table.DataFile(), base + ".dat"},
                                                          {&table.IndexFile(), base + ".idx"},
                                                          {&table.BlobFile(), base + ".blb"}};
    int64_t compared = 0;
    for (const auto& [file, path] : files) {
      std::ifstream in(path, std::ios::binary);
      EXPECT_TRUE(in) << path;
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      int64_t differ = 0;
      for (size_t at = 0; at < bytes.size(); ++at) {
        char kept = 0;
        if (!file->CopyWrittenBytes(static_cast<int64_t>(at), &kept, 1)) continue;
        ++compared;
        differ += kept != bytes[at];
      }
      EXPECT_EQ(differ, 0) << when << ": bytes kept of " << path;
    }
    return compared;
  }

  // The table as it is now is the book before the operation or after it;
  // answers which book it is.
  TBook ExpectBeforeOrAfter(const std::string& name, const TBook& before,
                            const TOperation& operation, int& after_count) {
    const std::vector<std::string> stored = Stored(name);
    if (stored == JournalRowsOf(before)) return before;
    const TBook after = AppliedTo(before, operation);
    EXPECT_EQ(stored, JournalRowsOf(after)) << "the operation is in the table only in part";
    ++after_count;
    return after;
  }
};

// Each operation kind, every write of it failing in turn with nothing or
// half of it written, and nothing written after: the next open finds all
// of the operation or none of it.
TEST_F(JournalCrashTest, EveryCutPointIsAllOrNothing) {
  const TBook base = {{1, {10, 100}}, {2, {20, 2500}}, {3, {30, 0}}, {4, {40, 40}}};
  struct TCase {
    const char* Name;
    TOperation Operation;
  };
  const TCase cases[] = {
      {"append", {{'A', 9, 90, 1500}}},
      {"modify, memo grown", {{'M', 1, 11, 3000}}},
      {"modify, memo shrunk", {{'M', 2, 21, 10}}},
      {"delete", {{'D', 2, 0, 0}}},
      {"transaction",
       {{'A', 9, 90, 700}, {'M', 1, 12, 2000}, {'D', 3, 0, 0}, {'A', 10, 100, 5}, {'M', 9, 91, 50}}},
  };
  std::string name;
  int made = 0;
  for (const TCase& c : cases) {
    for (const int32_t cut : {-1, 100}) {
      SCOPED_TRACE(std::string(c.Name) + (cut < 0 ? ", nothing written" : ", write cut"));
      int after = 0;
      TFileFault fault;
      fault.Operations =
          FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
      fault.ShortWriteBytes = cut;
      fault.Sticky = true;
      const int64_t runs = testing::SweepFileFaults({
          .Fault = fault,
          .Setup =
              [&] {
                // A table of its own for each run.
                name = "book" + std::to_string(++made);
                MakeBook(name);
                TDataSession* s = NewSession();
                {
                  TDataCursor cursor(Folder(s));
                  cursor.SetTableName(name);
                  cursor.OpenCursor();
                  for (const auto& [key, value] : base)
                    Apply(cursor, {'A', key, value.first, value.second});
                  cursor.CloseCursor(false);
                }
                engine.CloseDataSession(s);
              },
          .Operation =
              [&] {
                TDataSession* s = NewSession();
                // Whatever the operation leaves open goes with the session,
                // as with a killed process.
                TScopeGuard close([&] { CodeOf([&] { engine.CloseDataSession(s); }); });
                TDataDirectory* d = Folder(s);
                TDataCursor cursor(d);
                cursor.SetTableName(name);
                cursor.OpenCursor();
                TScopeGuard close_cursor([&] { CodeOf([&] { cursor.CloseCursor(false); }); });
                RunOperation(*d, cursor, c.Operation);
              },
          .Check =
              [&](const testing::TFaultRun&) {
                ExpectBeforeOrAfter(name, base, c.Operation, after);
              },
          .NothingLeftOpen = false,
      });
      EXPECT_GT(runs, 2);
      // The run that completed, at least, found the operation done.
      EXPECT_GE(after, 1);
    }
  }
}

// A cursor whose earlier post left it the bytes it wrote posts again after
// another session changed the same blocks and headers (the poster is not
// refreshed in between: its post finds the change itself): every write of
// that post failing in turn leaves the table with the other session's change
// and with all of the post or none of it. Old images taken from what the
// cursor itself last wrote, where another writer has written since, would
// roll the other session's change back with the post.
TEST_F(JournalCrashTest, APostAfterAnotherWritersChangeRollsBackToThatChange) {
  const TBook base = {{1, {10, 100}}, {2, {20, 40}}, {3, {30, 0}}};
  const TOperation own_first = {{'M', 1, 11, 50}};
  const TOperation other = {{'M', 1, 12, 60}, {'A', 7, 70, 10}, {'M', 2, 22, 30}};
  struct TCase {
    const char* Name;
    TOperation Operation;
  };
  const TCase cases[] = {
      {"append", {{'A', 9, 90, 20}}},
      {"modify", {{'M', 3, 33, 70}}},
      {"delete", {{'D', 3, 0, 0}}},
  };
  std::string name;
  int made = 0;
  TDataSession* poster = nullptr;
  std::unique_ptr<TDataCursor> cursor;
  const auto close_poster = [&] {
    CodeOf([&] {
      cursor.reset();
      if (poster != nullptr) engine.CloseDataSession(poster);
    });
    poster = nullptr;
  };
  TScopeGuard closed([&] { close_poster(); });
  for (const TCase& c : cases) {
    for (const int32_t cut : {-1, 100}) {
      SCOPED_TRACE(std::string(c.Name) + (cut < 0 ? ", nothing written" : ", write cut"));
      int after = 0;
      TFileFault fault;
      fault.Operations =
          FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
      fault.ShortWriteBytes = cut;
      fault.Sticky = true;
      const TBook before = AppliedTo(AppliedTo(base, own_first), other);
      const int64_t runs = testing::SweepFileFaults({
          .Fault = fault,
          .Setup =
              [&] {
                close_poster();
                name = "shared" + std::to_string(++made);
                MakeBook(name);
                poster = NewSession();
                cursor = std::make_unique<TDataCursor>(Folder(poster));
                cursor->SetTableName(name);
                cursor->OpenCursor();
                for (const auto& [key, value] : base)
                  Apply(*cursor, {'A', key, value.first, value.second});
                RunOperation(*Folder(poster), *cursor, own_first);
                // The other writer, in a session of its own, between the
                // poster's posts.
                TDataSession* s = NewSession();
                {
                  TDataCursor writer(Folder(s));
                  writer.SetTableName(name);
                  writer.OpenCursor();
                  for (const TChange& change : other) Apply(writer, change);
                  writer.CloseCursor(false);
                }
                engine.CloseDataSession(s);
              },
          .Operation =
              [&] {
                // Whatever the post leaves open goes with the session while
                // the fault holds, as with a killed process.
                TScopeGuard close([&] { close_poster(); });
                RunOperation(*Folder(poster), *cursor, c.Operation);
              },
          .Check =
              [&](const testing::TFaultRun&) {
                ExpectBeforeOrAfter(name, before, c.Operation, after);
              },
          .NothingLeftOpen = false,
      });
      EXPECT_GT(runs, 2);
      EXPECT_GE(after, 1);
    }
  }
}

// Whatever a table's file objects would give the journal as old bytes from
// their own last writes is the file's bytes, byte for byte, after every post
// and after every post whose Nth write failed (the whole write, or its first
// 100 bytes only, and every write after it), with the cursor posting on.
TEST_F(JournalCrashTest, BytesKeptOfTheLastFlushAreTheFilesAfterPostsAndFailedPosts) {
  MakeBook("kept");
  TDataCursor* cursor = NewCursor("kept");
  TDataTable& table = *static_cast<TDataTable*>(cursor->DataTable());
  const auto expect_kept_bytes_are_the_files = [&](const std::string& when) {
    return ExpectKeptBytesAreTheFiles(table, "kept", when);
  };
  int32_t key = 0;
  for (; key < 6; ++key) Apply(*cursor, {'A', key, key, 100});
  // Without bytes kept the checks below would check nothing.
  EXPECT_GT(expect_kept_bytes_are_the_files("after the posts"), 0);
  for (const int32_t cut : {-1, 100}) {
    for (int64_t fail_at = 1; fail_at <= 14; ++fail_at) {
      TFileFault fault;
      fault.Operations = FileOperationBit(TFileOperation::Write);
      fault.ShortWriteBytes = cut;
      fault.FailAt = fail_at;
      // Writes after the failing one fail too: no later write of the post
      // (its undo's, say) puts right what the failed one left.
      fault.Sticky = true;
      ArmFileFault(fault);
      // A modify of an earlier record, then an append, each checked at
      // once (before a later post rolls a failed one back): whichever fails.
      const std::string when =
          "write " + std::to_string(fail_at) + " failing, cut " + std::to_string(cut);
      CodeOf([&] {
        Apply(*cursor, {'M', key % 6, key, 50 + static_cast<int32_t>(fail_at)});
      });
      expect_kept_bytes_are_the_files(when + ", after the modify");
      CodeOf([&] { cursor->CancelRecord(); });
      CodeOf([&] { Apply(*cursor, {'A', 100 + key, key, 20}); });
      DisarmFileFault();
      ++key;
      expect_kept_bytes_are_the_files(when + ", after the append");
    }
  }
}

// A post fails at each write in turn with every later write failing too,
// its undo's included. The poster keeps the table open while another
// session opens it, which rolls the journal back. What the poster's files
// kept of their writes must still be the files' bytes: a failed header
// write leaves the poster's stamp one ahead of the file, the rollback moves
// the file's stamp to that same value, and the poster's change detection
// then sees no change. The poster's next post and the table after it are
// checked too: the failed post is all there or not there at all.
TEST_F(JournalCrashTest, BytesKeptAreTheFilesAfterAnotherSessionRollsAFailedPostBack) {
  TBook base;
  for (int32_t key = 0; key < 40; ++key) base[key] = {key, 100 + key};
  const TChange failing{'M', 0, 5, 700};
  const TChange next{'M', 1, 6, 300};
  TFileFault fault;
  fault.Operations =
      FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
  fault.Sticky = true;
  TScopeGuard disarm([] { DisarmFileFault(); });
  int struck = 0;
  for (int64_t fail_at = 1; fail_at <= 10; ++fail_at) {
    SCOPED_TRACE("failing write " + std::to_string(fail_at));
    const std::string name = "rolled" + std::to_string(fail_at);
    MakeBook(name);
    TDataSession* a = NewSession();
    TScopeGuard close_a([&] { CodeOf([&] { engine.CloseDataSession(a); }); });
    auto held = std::make_unique<TDataCursor>(Folder(a));
    TDataCursor& writer = *held;
    writer.SetTableName(name);
    writer.OpenCursor();
    for (const auto& [key, value] : base) Apply(writer, {'A', key, value.first, value.second});
    fault.FailAt = fail_at;
    ArmFileFault(fault);
    CodeOf([&] { Apply(writer, failing); });
    struck += FileFaultStruck() ? 1 : 0;
    DisarmFileFault();
    CodeOf([&] { writer.CancelRecord(); });

    TDataSession* b = NewSession();
    CodeOf([&] {
      TDataCursor other(Folder(b));
      other.SetTableName(name);
      other.OpenCursor();
      other.CloseCursor(false);
    });
    engine.CloseDataSession(b);

    ExpectKeptBytesAreTheFiles(*static_cast<TDataTable*>(writer.DataTable()), name,
                               "after the other session's open");
    EXPECT_EQ(CodeOf([&] { Apply(writer, next); }), 0) << "the next post";
    CodeOf([&] { writer.CloseCursor(false); });
    held.reset();
    CodeOf([&] { engine.CloseDataSession(a); });
    close_a.Dismiss();

    const std::vector<std::string> stored = Stored(name);
    if (stored != JournalRowsOf(AppliedTo(base, {failing, next}))) {
      EXPECT_EQ(stored, JournalRowsOf(AppliedTo(base, {next})))
          << "the failed post is in the table only in part";
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(struck, 5);
}

// A post whose writes fail from the Nth on, its undo's too, leaves nothing
// of itself behind for the same session's next post to write out: not its
// fields, and not its memo (the memo's blocks change in the cache as the
// post runs, like the record's and the keys').
TEST_F(JournalCrashTest, AFailedPostWhoseUndoFailsLeavesNoneOfItsChangesToTheNextPost) {
  const TBook base = {{0, {10, 100}}, {1, {20, 2500}}, {2, {30, 0}}, {3, {40, 40}}};
  const TChange next{'M', 2, 33, 50};
  const TChange failing_changes[] = {{'M', 0, 11, 700}, {'M', 1, 21, 30}, {'D', 3, 0, 0},
                                     {'A', 9, 90, 1500}};
  TFileFault fault;
  fault.Operations =
      FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
  fault.Sticky = true;
  TScopeGuard disarm([] { DisarmFileFault(); });
  int made = 0;
  for (const TChange& failing : failing_changes) {
    for (int64_t fail_at = 1; fail_at <= 10; ++fail_at) {
      SCOPED_TRACE(std::string(1, failing.Op) + " K" + std::to_string(failing.Key) +
                   ", failing write " + std::to_string(fail_at));
      const std::string name = "undone" + std::to_string(++made);
      MakeBook(name);
      TDataSession* a = NewSession();
      TScopeGuard close_a([&] { CodeOf([&] { engine.CloseDataSession(a); }); });
      {
        TDataCursor writer(Folder(a));
        writer.SetTableName(name);
        writer.OpenCursor();
        for (const auto& [key, value] : base) Apply(writer, {'A', key, value.first, value.second});
        fault.FailAt = fail_at;
        ArmFileFault(fault);
        CodeOf([&] { Apply(writer, failing); });
        DisarmFileFault();
        CodeOf([&] { writer.CancelRecord(); });
        EXPECT_EQ(CodeOf([&] { Apply(writer, next); }), 0) << "the next post";
        CodeOf([&] { writer.CloseCursor(false); });
      }
      CodeOf([&] { engine.CloseDataSession(a); });
      close_a.Dismiss();
      const std::vector<std::string> stored = Stored(name);
      if (stored != JournalRowsOf(AppliedTo(base, {failing, next}))) {
        EXPECT_EQ(stored, JournalRowsOf(AppliedTo(base, {next})))
            << "the failed post is in the table only in part";
      }
      if (HasFailure()) return;
    }
  }
}

// A writer whose flush failed, its undo failing too, keeps its table open
// while another session opens it (rolling back what counted), appends and
// closes. The first writer's next post is cut right after its journal batch
// (every later write failing, as a killed process leaves the files): the
// rollback at the next open must bring back the table as the other session
// committed it, not as the failed flush had found it.
TEST_F(JournalCrashTest, AFailedFlushDoesNotUndoAnotherSessionsCommit) {
  const TBook base = {{1, {10, 100}}, {2, {20, 2500}}, {3, {30, 0}}, {4, {40, 40}}};
  const TChange appended{'A', 60, 600, 300};
  const TChange modified{'M', 3, 31, 2000};
  TFileFault fault;
  fault.Operations =
      FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
  fault.Sticky = true;
  TScopeGuard disarm([] { DisarmFileFault(); });
  int struck = 0;
  // Where the failed flush's first failing write falls.
  for (const int64_t fail_at : {1, 2, 3, 4, 6, 8}) {
    SCOPED_TRACE("failing write " + std::to_string(fail_at));
    const std::string name = "stale" + std::to_string(fail_at);
    MakeBook(name);
    {
      TDataCursor* cursor = NewCursor(name);
      for (const auto& [key, value] : base) Apply(*cursor, {'A', key, value.first, value.second});
      FreeCursor(cursor);
    }
    TDataSession* a = NewSession();
    TScopeGuard close_a([&] { CodeOf([&] { engine.CloseDataSession(a); }); });
    auto held = std::make_unique<TDataCursor>(Folder(a));
    TDataCursor& writer = *held;
    writer.SetTableName(name);
    writer.OpenCursor();
    fault.FailAt = fail_at;
    ArmFileFault(fault);
    CodeOf([&] { Apply(writer, {'A', 9, 90, 1500}); });
    struck += FileFaultStruck() ? 1 : 0;
    DisarmFileFault();

    TDataSession* b = NewSession();
    CodeOf([&] {
      TDataCursor other(Folder(b));
      other.SetTableName(name);
      other.OpenCursor();
      Apply(other, appended);
      other.CloseCursor(false);
    });
    engine.CloseDataSession(b);

    // The journal batch is the post's first write; nothing after it lands.
    fault.FailAt = 2;
    ArmFileFault(fault);
    CodeOf([&] { Apply(writer, modified); });
    EXPECT_TRUE(FileFaultStruck());
    CodeOf([&] { writer.CloseCursor(false); });
    held.reset();
    CodeOf([&] { engine.CloseDataSession(a); });
    close_a.Dismiss();
    DisarmFileFault();

    const TBook committed = AppliedTo(base, {appended});
    const std::vector<std::string> stored = Stored(name);
    if (stored != JournalRowsOf(AppliedTo(committed, {modified}))) {
      EXPECT_EQ(stored, JournalRowsOf(committed)) << "the other session's append was undone";
    }
    if (HasFailure()) break;
  }
  EXPECT_GE(struck, 3);
}

// One journal batch per flush: a post alone writes its old images once.
TEST_F(JournalCrashTest, OnePostWritesOneBatch) {
  MakeBook("book");
  TDataCursor* cursor = NewCursor("book");
  TTableJournal& journal = static_cast<TDataTable*>(cursor->DataTable())->Journal();
  Apply(*cursor, {'A', 1, 1, 2000});
  const uint64_t first = journal.BatchesWritten();
  for (int32_t n = 2; n <= 21; ++n) Apply(*cursor, {'A', n, n, 100});
  for (int32_t n = 2; n <= 21; ++n) Apply(*cursor, {'M', n, n + 1, 3000});
  EXPECT_EQ(journal.BatchesWritten() - first, 40u);
  EXPECT_FALSE(journal.Pending());
}

// Taking the write lock looked at the journal: the post's flush under that
// same hold does not read it again.
TEST_F(JournalCrashTest, APostLooksAtTheJournalOnce) {
  MakeBook("book");
  TDataCursor* cursor = NewCursor("book");
  TTableJournal& journal = static_cast<TDataTable*>(cursor->DataTable())->Journal();
  Apply(*cursor, {'A', 1, 1, 2000});
  const uint64_t first = journal.PendingLooks();
  for (int32_t n = 2; n <= 11; ++n) Apply(*cursor, {'A', n, n, 100});
  EXPECT_EQ(journal.PendingLooks() - first, 10u);
  EXPECT_FALSE(journal.Pending());
}

// A post journals the bytes it changes, not the blocks they lie in: an
// append or a modification journals less than one index page (the headers
// whole, the changed bytes of its record, pages and BLOB blocks) however
// many records the table holds.
TEST_F(JournalCrashTest, APostJournalsTheBytesItChangesNotTheBlocksTheyLieIn) {
  MakeBook("book");
  TDataCursor* cursor = NewCursor("book");
  TTableJournal& journal = static_cast<TDataTable*>(cursor->DataTable())->Journal();
  const auto journaled = [&](const TChange& c) {
    const uint64_t before = journal.BodyBytesWritten();
    Apply(*cursor, c);
    return journal.BodyBytesWritten() - before;
  };
  constexpr uint64_t kIndexPage = 4096;
  uint64_t at_small = 0;
  int32_t key = 0;
  for (const int32_t records : {20, 1500}) {
    SCOPED_TRACE(records);
    while (key < records) {
      ++key;
      Apply(*cursor, {'A', key, key, 10});
    }
    ++key;
    const uint64_t appended = journaled({'A', key, key, 10});
    const uint64_t modified = journaled({'M', key / 2, 7, 10});
    EXPECT_LT(appended, kIndexPage);
    EXPECT_LT(modified, kIndexPage);
    if (at_small == 0) {
      at_small = std::max(appended, modified);
    } else {
      // A deeper index rewrites more pages, each of them for a few bytes.
      EXPECT_LE(std::max(appended, modified), at_small + 512);
    }
  }
  EXPECT_FALSE(journal.Pending());
}

// A journal file that does not count (damaged, cut, or claiming more than
// it holds) is never applied: the table opens as it is, and the next flush
// writes the journal anew.
TEST_F(JournalCrashTest, AJournalThatDoesNotCountIsLeftAlone) {
  MakeBook("book");
  const TBook book = {{1, {10, 100}}, {2, {20, 2500}}};
  {
    TDataCursor* cursor = NewCursor("book");
    for (const auto& [key, value] : book) Apply(*cursor, {'A', key, value.first, value.second});
    FreeCursor(cursor);
  }
  const std::string journal = folder.Path() + "/book.jnl";
  // A header as the journal writes it, for a body of body_bytes, in the
  // earlier format or the current one.
  const auto header = [](uint64_t body_bytes, uint8_t version = 1) {
    std::vector<uint8_t> bytes(TTableJournal::kHeaderSize, 0);
    std::memcpy(bytes.data(), "KJNL", 4);
    bytes[4] = version;
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(body_bytes >> (8 * i));
    uint32_t digest = 0x811c9dc5u;
    for (int i = 0; i < 24; ++i) digest = (digest ^ bytes[static_cast<size_t>(i)]) * 0x01000193u;
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<uint8_t>(digest >> (8 * i));
    return bytes;
  };
  std::vector<uint8_t> noise(300);
  std::mt19937 random(7);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> beyond = header(1u << 30);
  std::vector<uint8_t> wrong_digest = header(noise.size());
  wrong_digest.insert(wrong_digest.end(), noise.begin(), noise.end());
  std::vector<uint8_t> wrong_block_digest = header(noise.size(), 2);
  wrong_block_digest.insert(wrong_block_digest.end(), noise.begin(), noise.end());
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"noise", noise},
      {"cut header", std::vector<uint8_t>(wrong_digest.begin(), wrong_digest.begin() + 20)},
      {"body beyond the file", beyond},
      {"body that fails its digest", wrong_digest},
      {"body that fails its block digest", wrong_block_digest},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(journal, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(Stored("book"), JournalRowsOf(book));
    TDataCursor* cursor = NewCursor("book");
    EXPECT_FALSE(static_cast<TDataTable*>(cursor->DataTable())->Journal().Pending());
    FreeCursor(cursor);
  }
}

// A journal an earlier build left behind, in the format it wrote (records
// padded to 8 bytes, the digest chained over 8-byte words), still counts
// and is rolled back: the table opens as it was before the changes the
// journal's old images cover.
TEST_F(JournalCrashTest, AJournalOfTheEarlierFormatIsStillRolledBack) {
  MakeBook("book");
  const TBook before = {{1, {10, 100}}, {2, {20, 2500}}, {3, {30, 0}}};
  {
    TDataCursor* cursor = NewCursor("book");
    for (const auto& [key, value] : before)
      Apply(*cursor, {'A', key, value.first, value.second});
    FreeCursor(cursor);
  }
  const std::string base = folder.Path() + "/book";
  const char* const extensions[] = {".dat", ".idx", ".blb"};
  std::vector<std::vector<uint8_t>> images;
  for (const char* extension : extensions) {
    std::ifstream in(base + extension, std::ios::binary);
    ASSERT_TRUE(in) << extension;
    images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  {
    TDataCursor* cursor = NewCursor("book");
    Apply(*cursor, {'M', 2, 21, 4000});
    Apply(*cursor, {'A', 4, 40, 700});
    Apply(*cursor, {'D', 1, 0, 0});
    FreeCursor(cursor);
  }
  ASSERT_NE(Stored("book"), JournalRowsOf(before));
  // Each file's old length, then its old bytes from the start.
  std::vector<uint8_t> body;
  const auto record = [&](uint8_t kind, uint8_t type, uint64_t offset,
                          const std::vector<uint8_t>& bytes) {
    const size_t at = body.size();
    body.resize(at + 16 + (bytes.size() + 7) / 8 * 8, 0);
    body[at] = kind;
    body[at + 1] = type;
    for (int i = 0; i < 4; ++i) body[at + 4 + i] = static_cast<uint8_t>(bytes.size() >> (8 * i));
    for (int i = 0; i < 8; ++i) body[at + 8 + i] = static_cast<uint8_t>(offset >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), body.begin() + static_cast<std::ptrdiff_t>(at + 16));
  };
  for (uint8_t kind = 0; kind < 3; ++kind) {
    record(kind, 2, images[kind].size(), {});
    record(kind, 1, 0, images[kind]);
  }
  uint64_t digest = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < body.size(); i += 8) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | body[i + static_cast<size_t>(b)];
    digest ^= word;
    digest *= 0x100000001b3ull;
    digest ^= digest >> 29;
  }
  WriteJournalFile(base + ".jnl", 1, body, digest);
  EXPECT_EQ(Stored("book"), JournalRowsOf(before));
  TDataCursor* cursor = NewCursor("book");
  EXPECT_FALSE(static_cast<TDataTable*>(cursor->DataTable())->Journal().Pending());
  // The next post journals in the current format and leaves nothing that
  // counts.
  Apply(*cursor, {'A', 5, 50, 300});
  EXPECT_FALSE(static_cast<TDataTable*>(cursor->DataTable())->Journal().Pending());
  FreeCursor(cursor);
  TBook after = before;
  after[5] = {50, 300};
  EXPECT_EQ(Stored("book"), JournalRowsOf(after));
}

// A journal of the current format whose body was damaged after it was
// written (the top bit of two words of one block, damage a linear digest
// lets through) does not count: the table keeps its bytes, and the
// damaged old image is never written into it.
TEST_F(JournalCrashTest, ADamagedBlockOfTheCurrentFormatIsNotRolledBack) {
  MakeBook("book");
  {
    TDataCursor* cursor = NewCursor("book");
    for (int key = 1; key <= 3; ++key) Apply(*cursor, {'A', key, key * 10, key * 100});
    FreeCursor(cursor);
  }
  const std::string base = folder.Path() + "/book";
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> data = read(base + ".dat");
  ASSERT_GE(data.size(), 600u);
  // The data file's old length, then its old bytes from the start, each
  // record padded to whole 32-byte blocks.
  std::vector<uint8_t> body;
  const auto record = [&](uint8_t type, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const size_t at = body.size();
    body.resize(at + (16 + bytes.size() + 31) / 32 * 32, 0);
    body[at + 1] = type;
    for (int i = 0; i < 4; ++i) body[at + 4 + i] = static_cast<uint8_t>(bytes.size() >> (8 * i));
    for (int i = 0; i < 8; ++i) body[at + 8 + i] = static_cast<uint8_t>(offset >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), body.begin() + static_cast<std::ptrdiff_t>(at + 16));
  };
  record(2, data.size(), {});
  record(1, 0, data);
  const uint64_t digest = JournalBodyDigest(body.data(), body.size());
  // Body bytes 576..607 are one block of the image (data bytes 528..559):
  // the top bit of its first two words flipped.
  body[576 + 7] ^= 0x80;
  body[576 + 15] ^= 0x80;
  WriteJournalFile(base + ".jnl", 2, body, digest);
  TDataCursor* cursor = NewCursor("book");
  EXPECT_FALSE(static_cast<TDataTable*>(cursor->DataTable())->Journal().Pending());
  FreeCursor(cursor);
  // The open rewrites the header's counters: the image's block is what
  // must stay as it was.
  const std::vector<uint8_t> after = read(base + ".dat");
  ASSERT_GE(after.size(), 560u);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 528, after.begin() + 560),
            std::vector<uint8_t>(data.begin() + 528, data.begin() + 560))
      << "the damaged image was written back";
}

// What the poster tells the parent, one pipe write each (atomic): an
// operation about to start, with its changes, or the last one returned.
struct TPosterMessage {
  char Kind;  // 'R' table open, 'B' begins, 'E' returned
  int32_t Count;
  TChange Changes[12];
};

// The poster: seeded operations on the table until it is killed; with
// KillAt, by the fault armed once the table is open.
int PostUntilKilled(JournalCrashTest& test, uint32_t seed, int pipe_out, TBook book,
                    int32_t next_key, const std::string& name = "book",
                    const TFileFault* KillAt = nullptr);

TEST_F(JournalCrashTest, KilledPosterLeavesWholeOperations) {
  const char* env = std::getenv("KORMEL_JOURNAL_KILLS");
  const int kills = env != nullptr ? std::max(1, std::atoi(env)) : 60;
  MakeBook("book");
  std::mt19937 random(20261213);
  TBook book;
  int32_t next_key = 1;
  int after = 0, in_flight = 0, acknowledged = 0;
  for (int run = 0; run < kills; ++run) {
    SCOPED_TRACE("kill " + std::to_string(run));
    const uint32_t seed = static_cast<uint32_t>(random());
    const int delay_us = 200 + static_cast<int>(random() % 20000);
    testing::TKilledChild<TPosterMessage> poster;
    ASSERT_TRUE(poster.Start(
        [&](int out) { return PostUntilKilled(*this, seed, out, book, next_key); }));
    // The kill falls at a seeded moment after the poster has its table open.
    TPosterMessage ready{};
    const bool opened = poster.Receive(ready);
    if (opened) usleep(static_cast<useconds_t>(delay_us));
    int exit_code = 0;
    ASSERT_TRUE(poster.Kill(exit_code)) << "the poster stopped by itself: " << exit_code;
    ASSERT_TRUE(opened && ready.Kind == 'R') << "the poster did not open the table";
    TOperation pending;
    TPosterMessage m{};
    while (poster.Receive(m)) {
      if (m.Kind == 'B') {
        pending.assign(m.Changes, m.Changes + m.Count);
      } else {
        book = AppliedTo(book, pending);
        for (const TChange& c : pending) next_key = std::max(next_key, c.Key + 1);
        pending.clear();
        ++acknowledged;
      }
    }
    for (const TChange& c : pending) next_key = std::max(next_key, c.Key + 1);
    if (pending.empty()) {
      EXPECT_EQ(Stored("book"), JournalRowsOf(book));
    } else {
      ++in_flight;
      book = ExpectBeforeOrAfter("book", book, pending, after);
    }
    if (HasFailure()) break;
  }
  // Not asserted (it depends on the machine's pace), shown for the record.
  printf("%d kills: %d operations acknowledged, %d cut in flight (%d found done)\n", kills,
         acknowledged, in_flight, after);
}

int PostUntilKilled(JournalCrashTest& test, uint32_t seed, int pipe_out, TBook book,
                    int32_t next_key, const std::string& name, const TFileFault* KillAt) {
  TDataDirectory* folder = test.PosterFolder();
  TDataCursor cursor(folder);
  cursor.SetTableName(name);
  cursor.OpenCursor();
  std::mt19937 random(seed);
  TPosterMessage ready{};
  ready.Kind = 'R';
  if (write(pipe_out, &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready)) return 2;
  if (KillAt != nullptr) ArmFileFault(*KillAt);
  for (;;) {
    const TOperation operation = MakeOperation(random, book, next_key);
    TPosterMessage m{};
    m.Kind = 'B';
    m.Count = static_cast<int32_t>(operation.size());
    std::copy(operation.begin(), operation.end(), m.Changes);
    if (write(pipe_out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) return 2;
    JournalCrashTest::RunOperation(*folder, cursor, operation);
    m.Kind = 'E';
    if (write(pipe_out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) return 2;
    book = AppliedTo(book, operation);
  }
}

// A writer in another process holds the journal alone for a moment while it
// makes it, inside its flush and under the table's write lock. An open that
// meets it then is not to fail: it waits for that lock and looks again.
TEST_F(JournalCrashTest, AJournalHeldAloneForAMomentDoesNotFailAnOpen) {
  MakeBook("book");
  const TBook book = {{1, {10, 100}}, {2, {20, 2500}}};
  {
    TDataCursor* cursor = NewCursor("book");
    for (const auto& [key, value] : book) Apply(*cursor, {'A', key, value.first, value.second});
    FreeCursor(cursor);
  }
  ASSERT_TRUE(std::filesystem::exists(folder.Path() + "/book.jnl"));
  TFileFault fault;
  fault.FileName = "book.jnl";
  fault.Operations = FileOperationBit(TFileOperation::Open);
  fault.FailAt = 1;
  fault.OSError = OS_ERROR_SHARING_VIOLATION;
  ArmFileFault(fault);
  TScopeGuard disarm([] { DisarmFileFault(); });
  // A session of its own: a fresh open of the files, not a table this
  // folder kept from its last close.
  TDataSession* s = NewSession();
  TScopeGuard close([&] { CodeOf([&] { engine.CloseDataSession(s); }); });
  TDataCursor cursor(Folder(s));
  cursor.SetTableName("book");
  EXPECT_EQ(CodeOf([&] { cursor.OpenCursor(); }), 0);
  EXPECT_TRUE(FileFaultStruck());
  if (cursor.IsOpen()) cursor.CloseCursor(false);
  DisarmFileFault();
  EXPECT_EQ(Stored("book"), JournalRowsOf(book));
}

// A journal whose digest holds can still carry an image placed where no
// file can reach (its end past the largest offset): a damaged journal, not
// a write to attempt.
TEST_F(JournalCrashTest, AnImageEndingPastTheLargestOffsetIsADamagedJournal) {
  MakeBook("book");
  {
    TDataCursor* cursor = NewCursor("book");
    Apply(*cursor, {'A', 1, 10, 100});
    FreeCursor(cursor);
  }
  const std::string base = folder.Path() + "/book";
  const auto size_of_data = [&] { return std::filesystem::file_size(base + ".dat"); };
  const uintmax_t data_size = size_of_data();
  // One record of old bytes: the data file, 8 bytes, at 4 below the
  // largest offset; padded to a whole 32-byte block.
  std::vector<uint8_t> body(32, 0);
  body[0] = 0;
  body[1] = 1;
  body[4] = 8;
  const uint64_t offset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - 4;
  for (int i = 0; i < 8; ++i) body[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(offset >> (8 * i));
  std::memset(body.data() + 16, 0xAB, 8);
  const uint64_t digest = JournalBodyDigest(body.data(), body.size());
  WriteJournalFile(base + ".jnl", 2, body, digest);
  TDataSession* s = NewSession();
  TScopeGuard close([&] { CodeOf([&] { engine.CloseDataSession(s); }); });
  TDataCursor cursor(Folder(s));
  cursor.SetTableName("book");
  EXPECT_EQ(CodeOf([&] { cursor.OpenCursor(); }), KORMEL_HEADERCORRUPT);
  if (cursor.IsOpen()) cursor.CloseCursor(false);
  EXPECT_EQ(size_of_data(), data_size);
}

// A held reader in each mode beside a writer whose transaction (60 rows
// updated with new memos, 40 appended) dies at its first write to the BLOB
// file, with the data and index files written: the reader reads none of
// it, in physical and in key order, and what it commits or posts keeps the
// table sound. Another process's open afterwards finds the same rows, and
// the held reader's next passes, after that open, do too.
TEST_F(JournalCrashTest, AHeldReaderNeverReadsAWriterKilledInItsCommitsFlush) {
  TBook base;
  for (int32_t key = 0; key < 100; ++key) base[key] = {key, 60 + key * 7 % 300};
  TOperation killed;
  for (int32_t key = 0; key < 60; ++key) killed.push_back({'M', key, 1000 + key, 200 + key % 50 * 9});
  for (int32_t key = 100; key < 140; ++key) killed.push_back({'A', key, key, 120});
  const TChange own{'M', 5, 555, 333};
  const THeldCase cases[] = {{"no transaction", THeldMode::Alone},
                             {"restricted transaction", THeldMode::Restricted},
                             {"full transaction", THeldMode::Full},
                             {"table lock", THeldMode::TableLock}};
  int made = 0;
  for (const THeldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "held" + std::to_string(++made);
    THeldSession held(*this, name, base);
    held.Reader().ExpectRows(base);
    ASSERT_TRUE(KilledAtFirstBlobWrite(name, [&](TDataDirectory& folder, TDataCursor& cursor) {
      RunOperation(folder, cursor, killed);
    }));
    TBook now = base;
    EXPECT_EQ(CodeOf([&] { now = held.Reader().Turn(c.Mode, {base}, own); }), 0);
    ExpectOpenedRows(name, now);
    EXPECT_EQ(CodeOf([&] { held.Reader().ExpectRows(now); }), 0) << "after another process's open";
    held.Close();
    EXPECT_EQ(Stored(name), JournalRowsOf(now)) << "the table once closed";
    if (HasFailure()) break;
  }
}

// Writers killed at seeded writes inside their flushes (posts alone and
// transactions, with memos), a held reader taking its turn after each kill
// in the four modes in rotation: it reads the table as the last commit
// left it or with the operation cut short whole, never in part, and a
// fresh open finds what it found and what it committed.
// KORMEL_HELD_READER_KILLS sets the number of kills (8 by default; 300 or
// more by hand).
TEST_F(JournalCrashTest, AHeldReaderBesideKilledWritersReadsWholeCommits) {
  const char* env = std::getenv("KORMEL_HELD_READER_KILLS");
  const int kills = env != nullptr ? std::max(1, std::atoi(env)) : 8;
  const std::string name = "beside";
  TBook book;
  int32_t next_key = 0;
  for (; next_key < 30; ++next_key) book[next_key] = {next_key, 40 + next_key * 13 % 500};
  THeldSession held(*this, name, book);
  // Each read takes the read lock, so that each turn finds the last commit:
  // without, a reader whose cache holds every block it reads goes on
  // showing the commit it read them at.
  held.Session().StrictChangeDetection = true;
  std::mt19937 random(20261214);
  int in_flight = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const THeldMode mode = static_cast<THeldMode>(kill % kHeldModes);
    const uint32_t seed = static_cast<uint32_t>(random());
    TFileFault fault;
    fault.Operations =
        FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
    fault.FailAt = 1 + static_cast<int64_t>(random() % 150);
    fault.KillProcess = true;
    testing::TKilledChild<TPosterMessage> poster;
    ASSERT_TRUE(poster.Start([&](int out) {
      return PostUntilKilled(*this, seed, out, book, next_key, name, &fault);
    }));
    TOperation pending;
    TPosterMessage m{};
    while (poster.Receive(m)) {
      if (m.Kind == 'B') {
        pending.assign(m.Changes, m.Changes + m.Count);
      } else if (m.Kind == 'E') {
        book = AppliedTo(book, pending);
        for (const TChange& c : pending) next_key = std::max(next_key, c.Key + 1);
        pending.clear();
      }
    }
    int exit_code = 0;
    ASSERT_TRUE(poster.Kill(exit_code)) << "the poster stopped by itself: " << exit_code;
    for (const TChange& c : pending) next_key = std::max(next_key, c.Key + 1);
    std::vector<TBook> candidates = {book};
    if (!pending.empty()) {
      candidates.push_back(AppliedTo(book, pending));
      ++in_flight;
    }
    const TChange own{'A', next_key++, kill, 50 + kill % 7 * 100};
    EXPECT_EQ(CodeOf([&] { book = held.Reader().Turn(mode, candidates, own); }), 0);
    ExpectOpenedRows(name, book);
    if (HasFailure()) break;
  }
  held.Close();
  EXPECT_EQ(Stored(name), JournalRowsOf(book)) << "the table once closed";
  // Not asserted (it depends on where the kills fell), shown for the record.
  printf("%d kills beside a held reader, %d of them inside an operation\n", kills, in_flight);
}

// A writer that holds the table lock takes the transaction byte for its
// post, as every writer outside a transaction does: while another process
// is inside a restricted or a full transaction, its post (a new quantity
// and a new memo) is refused before it writes anything, so the commit has
// nothing of it to write over. Once the transaction is over, the same
// writer dies at the first BLOB write of that post (the quantity written,
// the memo not); the next transaction rolls the dead writer's journal back
// before it reads, and its commit keeps none of the torn row.
TEST_F(JournalCrashTest, ATableLockWriterNeverFlushesInsideAnotherProcessesTransaction) {
  TBook base;
  for (int32_t key = 0; key < 20; ++key) base[key] = {key, 80 + key * 11};
  const TChange killed{'M', 3, 333, 900};
  const TChange own{'A', 50, 500, 250};
  const TChange next{'A', 51, 510, 260};
  const THeldCase cases[] = {{"restricted transaction", THeldMode::Restricted},
                             {"full transaction", THeldMode::Full}};
  int made = 0;
  for (const THeldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "overwritten" + std::to_string(++made);
    THeldSession held(*this, name, base);
    held.Reader().StartTransaction(c.Mode);
    int exit_code = -1;
    EXPECT_FALSE(KilledAtFirstBlobWrite(
        name,
        [&](TDataDirectory&, TDataCursor& cursor) {
          cursor.LockTable();
          if (CodeOf([&] { Apply(cursor, killed); }) != KORMEL_WRITELOCK)
            throw std::runtime_error("the post was not refused");
        },
        &exit_code))
        << "the writer flushed inside the transaction";
    EXPECT_EQ(exit_code, 0);
    TBook committed = AppliedTo(base, {own});
    EXPECT_EQ(CodeOf([&] { held.Reader().Finish(c.Mode, own); }), 0);
    ExpectOpenedRows(name, committed);
    EXPECT_TRUE(KilledAtFirstBlobWrite(name, [&](TDataDirectory&, TDataCursor& cursor) {
      cursor.LockTable();
      Apply(cursor, killed);
    }));
    held.Reader().StartTransaction(c.Mode);
    committed = AppliedTo(committed, {next});
    EXPECT_EQ(CodeOf([&] { held.Reader().Finish(c.Mode, next); }), 0);
    ExpectOpenedRows(name, committed);
    held.Close();
    EXPECT_EQ(Stored(name), JournalRowsOf(committed)) << "the table once closed";
    if (HasFailure()) break;
  }
}
}  // namespace
}  // namespace kormel
