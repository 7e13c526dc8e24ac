// Transactions larger than the cache: past its budget the oldest changed
// blocks go to a spill file of the transaction's own, and the table's files
// take nothing before the commit. A small cache must commit the very bytes a
// cache that holds the whole transaction commits, roll back to the bytes
// before it, read its own changes back, and leave the table as before when
// the process dies or the spill file fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/block_spill.h"
#include "engine/core/data_table.h"
#include "engine/core/file_faults.h"
#include "engine/core/table_journal.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/core/testing/killed_child.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::ReadFileBytes;

using TSpillModel = std::map<std::string, int32_t>;

class TransactionSpillTest : public testing::TableCheckFixture {
 protected:
  // Small: a few dozen records and 16 index pages, far below one
  // transaction's changes. Large: every block of the test stays cached.
  void SetBudget(bool small) {
    engine.MaxDataBufferSize = small ? 4096 : 64 << 20;
    engine.MaxIndexBufferSize = small ? 16384 : 64 << 20;
    engine.MaxDataBufferCount = 1 << 20;
    engine.MaxIndexBufferCount = 1 << 20;
  }

  // Orders with a unique index on Name and a non-unique one on Qty, on
  // small pages, and kPrefilled records committed; answers the model.
  TSpillModel MakeSpillOrders() {
    const std::vector<TFieldDefinition> fields = OrderFields();
    TTableSettings definition = testing::CursorTableDefinition(
        fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true),
                 testing::IndexOn("ByQty", {2}, fields, false)});
    definition.IndexPageSize = 1024;
    CreateTable("orders", definition);
    TSpillModel model;
    TDataCursor* cursor = NewCursor("orders");
    for (int n = 0; n < kPrefilled; ++n) {
      PostOrder(*cursor, SpillName(n), n % 11);
      model[SpillName(n)] = n % 11;
    }
    FreeCursor(cursor);
    return model;
  }

  static std::string SpillName(int n) { return "P" + std::to_string(n * 7919 % 100003); }

  std::vector<std::vector<uint8_t>> SpillFiles() {
    return {ReadFileBytes(File("orders.dat")), ReadFileBytes(File("orders.idx"))};
  }
  // The same, without the data header's time of the last update, which
  // differs between any two commits.
  std::vector<std::vector<uint8_t>> SpillFilesUntimed() {
    std::vector<std::vector<uint8_t>> files = SpillFiles();
    constexpr size_t kLastUpdatedAt = 63;
    if (files[0].size() >= kLastUpdatedAt + 8)
      std::fill_n(files[0].begin() + kLastUpdatedAt, 8, uint8_t{0});
    return files;
  }

  static std::vector<std::string> RowsOf(const TSpillModel& model) {
    std::vector<std::string> rows;
    for (const auto& [name, qty] : model) rows.push_back(name + ":" + std::to_string(qty));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The transaction's work for a seed: mostly appends, some records changed
  // or deleted, found by name.
  static void SpillWork(TDataCursor& cursor, TSpillModel& model, int ops, uint32_t seed) {
    std::mt19937 random(seed);
    cursor.SetIndexName("ByName");
    int next = static_cast<int>(seed % 1000) * 100000 + 1;
    for (int op = 0; op < ops; ++op) {
      const uint32_t pick = random() % 20;
      if (pick < 15 || model.empty()) {
        const std::string name = "N" + std::to_string(next++);
        const int32_t qty = static_cast<int32_t>(random() % 50);
        PostOrder(cursor, name, qty);
        model[name] = qty;
        continue;
      }
      auto it = model.begin();
      std::advance(it, random() % model.size());
      std::vector<uint8_t> image = NewRecord(cursor);
      PutText(cursor, image.data(), 1, it->first);
      ASSERT_TRUE(cursor.Find(image.data(), 1, 0, nullptr, {})) << it->first;
      ASSERT_EQ(cursor.GetCurrentRecord(image.data(), /*LockIt=*/false), 0);
      ASSERT_EQ(cursor.GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
      if (pick < 18) {
        const int32_t qty = static_cast<int32_t>(random() % 50) + 100;
        PutInt(cursor, image.data(), 2, qty);
        cursor.ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
        it->second = qty;
      } else {
        cursor.CancelRecord();
        cursor.DeleteRecord(image.data(), true);
        model.erase(it);
      }
    }
  }

  // The rows the cursor reads through each of its indexes.
  static void ExpectReadsBack(TDataCursor& cursor, const TSpillModel& model) {
    for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
      SCOPED_TRACE(::testing::Message() << "index " << int{pos});
      cursor.SelectIndexPosition(pos);
      cursor.RefreshRangeAndFilters();
      cursor.SetToBegin();
      std::vector<uint8_t> image = NewRecord(cursor);
      std::vector<std::string> rows;
      while (cursor.GetNextRecord(image.data()) == 0)
        rows.push_back(TextOf(cursor, image.data(), 1) + ":" +
                       std::to_string(IntOf(cursor, image.data(), 2)));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, RowsOf(model));
    }
  }

  // Every record of the file read past the cache, Run at a time.
  static std::vector<uint8_t> ReadPastCache(TDataFile& file, int32_t run) {
    const size_t block = static_cast<size_t>(file.IOBlockSize());
    const int32_t used = file.IOBlocksUsed();
    std::vector<uint8_t> all(block * static_cast<size_t>(used));
    for (int32_t first = 1; first <= used; first += run) {
      bool restart = false;
      bool from_cache = false;
      const int32_t got = file.ReadRecordsPastCache(nullptr, first, run,
                                                    all.data() + (first - 1) * block, restart,
                                                    from_cache);
      // Every record is cached, spilled or on disk.
      EXPECT_EQ(got, std::min(run, used - first + 1)) << first;
    }
    return all;
  }

  // Records read past the cache are those a read through it gives.
  static void ExpectReadAsCached(TDataTable& t, const std::vector<uint8_t>& past) {
    const int32_t block = t.DataFile().IOBlockSize();
    for (int32_t n = 1; static_cast<size_t>(n) * block <= past.size(); ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(t.GetRecord(nullptr, n, false, 0, record));
      const size_t bytes = static_cast<size_t>(std::min(record->Size(), block));
      EXPECT_EQ(std::memcmp(record->Buffer(), past.data() + static_cast<size_t>(n - 1) * block,
                            bytes),
                0)
          << "record " << n;
      t.PutRecord(record);
    }
  }

  static bool Spilled(TDataCursor& cursor) {
    TDataTable* t = cursor.DataTable();
    return t->DataFile().HasSpilledBlocks() && t->IndexFile().HasSpilledBlocks();
  }

  std::string SpillFileBaseName(const std::string& file) {
    return std::filesystem::path(TBlockSpill::SpillFileName(File(file))).filename().string();
  }

  std::set<std::string> FolderNames() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(File("")))
      names.insert(entry.path().filename().string());
    return names;
  }

  static constexpr int kPrefilled = 150;
  static constexpr int kOps = 1200;
};

TEST_F(TransactionSpillTest, SmallCacheCommitsAndRollsBackAsTheWholeTransactionHeld) {
  struct Case {
    const char* name;
    bool small;
    bool commit;
  };
  std::vector<std::vector<uint8_t>> committed[2];
  for (const Case& c :
       {Case{"held, commit", false, true}, Case{"spilled, commit", true, true},
        Case{"held, rollback", false, false}, Case{"spilled, rollback", true, false}}) {
    SCOPED_TRACE(c.name);
    SetBudget(c.small);
    TSpillModel model = MakeSpillOrders();
    const TSpillModel before_model = model;
    const auto before = SpillFiles();
    const std::set<std::string> names = FolderNames();
    // A file under this process's spill name is a dead process's leftover:
    // the first spill takes its place.
    if (c.small) std::ofstream(TBlockSpill::SpillFileName(File("orders.dat"))) << "left over";
    TDataCursor* cursor = NewCursor("orders");
    TDataDirectory* folder = &cursor->DataTable()->DataDirectory;
    folder->StartTransaction(false, nullptr);
    SpillWork(*cursor, model, kOps, 20261214);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Spilled(*cursor), c.small);
    TDataTable* t = cursor->DataTable();
    if (c.small) {
      // The cache never grew past its budget.
      EXPECT_EQ(t->DataFile().BufferLimit(), t->DataFile().GetMaxBuffers());
      EXPECT_EQ(t->IndexFile().BufferLimit(), t->IndexFile().GetMaxBuffers());
    }
    EXPECT_EQ(SpillFiles(), before) << "nothing is written before the commit";
    ExpectReadsBack(*cursor, model);
    {
      // A pass in record order of a source table's cursor reads the
      // records past the cache, spilled ones among them.
      TDataCursor* pass = NewCursor("orders", nullptr, false, false);
      pass->SetSourceTable(true);
      pass->OpenCursor();
      ASSERT_EQ(&pass->DataTable()->DataDirectory, folder);
      std::vector<uint8_t> image = NewRecord(*pass);
      std::vector<std::string> rows;
      while (pass->GetNextRecord(image.data()) == 0)
        rows.push_back(TextOf(*pass, image.data(), 1) + ":" +
                       std::to_string(IntOf(*pass, image.data(), 2)));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, RowsOf(model)) << "a pass in record order";
      FreeCursor(pass);
    }
    // Records read past the cache against the same records through it.
    ExpectReadAsCached(*t, ReadPastCache(t->DataFile(), 16));
    if (c.commit)
      folder->CommitTransaction({});
    else
      folder->RollbackTransaction(false);
    EXPECT_FALSE(Spilled(*cursor));
    FreeCursor(cursor);
    EXPECT_EQ(FolderNames(), names) << "no spill file stays behind";
    if (c.commit) {
      EXPECT_EQ(Rows("orders"), RowsOf(model));
      committed[c.small ? 1 : 0] = SpillFilesUntimed();
    } else {
      EXPECT_EQ(SpillFiles(), before);
      EXPECT_EQ(Rows("orders"), RowsOf(before_model));
    }
    Folder()->DeleteDataTable("orders");
  }
  EXPECT_EQ(committed[1], committed[0]) << "the spilled transaction committed other bytes";
}

TEST_F(TransactionSpillTest, SpilledRecordsReadPastTheCacheInRunsAsBlockByBlock) {
  // Records read back from the spill file a run of neighbours per read
  // give the bytes of one read per block: among them the committed records
  // changed in the transaction, spilled after later appends (out of number
  // order in the spill file), and records changed again after their spill,
  // cached and newer than their spilled images.
  SetBudget(true);
  TSpillModel model = MakeSpillOrders();
  TDataCursor* cursor = NewCursor("orders");
  TDataTable* t = cursor->DataTable();
  TDataFile& file = t->DataFile();
  t->DataDirectory.StartTransaction(false, nullptr);
  SpillWork(*cursor, model, kOps, 20261215);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(Spilled(*cursor));
  // The first records the transaction appended went to the spill file
  // first: changed again, they are cached while their images stay spilled.
  int changed = 0;
  for (auto& [name, qty] : model) {
    if (name.rfind("N", 0) != 0 || ++changed > 3) continue;
    std::vector<uint8_t> image = NewRecord(*cursor);
    PutText(*cursor, image.data(), 1, name);
    ASSERT_TRUE(cursor->Find(image.data(), 1, 0, nullptr, {})) << name;
    ASSERT_EQ(cursor->GetCurrentRecord(image.data(), /*LockIt=*/false), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
    qty += 1000;
    PutInt(*cursor, image.data(), 2, qty);
    cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  }
  ASSERT_TRUE(file.HasSpilledBlocks());
  const std::string spill_name = SpillFileBaseName("orders.dat");
  const auto reads_of = [&](int32_t run, std::vector<uint8_t>& bytes) {
    TFileFault count_only;
    count_only.FileName = spill_name;
    count_only.Operations = FileOperationBit(TFileOperation::Read);
    ArmFileFault(count_only);
    bytes = ReadPastCache(file, run);
    const int64_t reads = FileFaultCount();
    DisarmFileFault();
    return reads;
  };
  for (const int32_t run : {file.IOBlocksUsed(), 64, 7, 1}) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    std::vector<uint8_t> one_by_one;
    std::vector<uint8_t> in_runs;
    file.ReadSpillBlockByBlock(true);
    const int64_t reads_one_by_one = reads_of(run, one_by_one);
    file.ReadSpillBlockByBlock(false);
    const int64_t reads_in_runs = reads_of(run, in_runs);
    EXPECT_TRUE(in_runs == one_by_one);
    ExpectReadAsCached(*t, in_runs);
    // Blocks spilled in number order come back a run per read.
    if (run >= 64) {
      EXPECT_LT(reads_in_runs * 4, reads_one_by_one);
    }
  }
  ExpectReadsBack(*cursor, model);
  t->DataDirectory.CommitTransaction({});
  EXPECT_EQ(Rows("orders"), RowsOf(model));
  FreeCursor(cursor);
}

TEST_F(TransactionSpillTest, AFailedOrShortSpillReadPastTheCacheIsAnEngineError) {
  SetBudget(true);
  const TSpillModel before_model = MakeSpillOrders();
  TSpillModel model = before_model;
  TDataCursor* cursor = NewCursor("orders");
  TDataTable* t = cursor->DataTable();
  TDataFile& file = t->DataFile();
  t->DataDirectory.StartTransaction(false, nullptr);
  SpillWork(*cursor, model, kOps, 7);
  ASSERT_TRUE(file.HasSpilledBlocks());
  std::vector<uint8_t> into(static_cast<size_t>(file.IOBlockSize()) * file.IOBlocksUsed());
  const auto read_all = [&] {
    bool restart = false;
    bool from_cache = false;
    file.ReadRecordsPastCache(nullptr, 1, file.IOBlocksUsed(), into.data(), restart, from_cache);
  };
  TFileFault fault;
  fault.FileName = SpillFileBaseName("orders.dat");
  fault.Operations = FileOperationBit(TFileOperation::Read);
  fault.FailAt = 2;
  ArmFileFault(fault);
  EXPECT_EQ(CodeOf(read_all), KORMEL_READERR) << "a failed read";
  DisarmFileFault();
  // The spill file's name is gone: its open handle reaches it.
  const std::string spill_path = TBlockSpill::SpillFileName(File("orders.dat")) + " (deleted)";
  bool cut = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string() != spill_path) continue;
    std::filesystem::resize_file(entry.path(), file.IOBlockSize() * 3 / 2);
    cut = true;
  }
  ASSERT_TRUE(cut);
  EXPECT_EQ(CodeOf(read_all), KORMEL_READERR) << "a short read";
  t->DataDirectory.RollbackTransaction(false);
  FreeCursor(cursor);
  EXPECT_EQ(Rows("orders"), RowsOf(before_model));
}

TEST_F(TransactionSpillTest, ACacheHoldsItsBudgetThroughALargeTransaction) {
  // The memory a cache holds (buffers, their blocks, its index and lists)
  // stays within its budget however many records the transaction changes,
  // and so after its commit.
  struct Case {
    int32_t data_budget;
    int32_t index_budget;
  };
  for (const Case& c : {Case{64 << 10, 128 << 10}, Case{256 << 10, 256 << 10}}) {
    SCOPED_TRACE(::testing::Message() << c.data_budget << " / " << c.index_budget);
    engine.MaxDataBufferSize = c.data_budget;
    engine.MaxIndexBufferSize = c.index_budget;
    engine.MaxDataBufferCount = 1 << 20;
    engine.MaxIndexBufferCount = 1 << 20;
    TSpillModel model = MakeSpillOrders();
    TDataCursor* cursor = NewCursor("orders");
    TDataTable* t = cursor->DataTable();
    const auto held = [&](TBufferedFile& file) { return file.HeldBytes(); };
    t->DataDirectory.StartTransaction(false, nullptr);
    for (uint32_t round = 1; round <= 6; ++round) {
      SpillWork(*cursor, model, 400, round);
      EXPECT_LE(held(t->DataFile()), c.data_budget) << "round " << round;
      EXPECT_LE(held(t->IndexFile()), c.index_budget) << "round " << round;
    }
    EXPECT_TRUE(Spilled(*cursor));
    t->DataDirectory.CommitTransaction({});
    EXPECT_LE(held(t->DataFile()), c.data_budget);
    EXPECT_LE(held(t->IndexFile()), c.index_budget);
    ExpectReadsBack(*cursor, model);
    FreeCursor(cursor);
    Folder()->DeleteDataTable("orders");
  }
}

TEST_F(TransactionSpillTest, AProcessKilledInASpilledTransactionLeavesTheTableAsBefore) {
  SetBudget(true);
  const TSpillModel model = MakeSpillOrders();
  const auto before = SpillFiles();
  const std::set<std::string> names = FolderNames();
  testing::TKilledChild<char> child;
  ASSERT_TRUE(child.Start([&](int out) {
    TDataSession* s = NewSession();
    TDataCursor cursor(Folder(s));
    cursor.SetTableName("orders");
    cursor.OpenCursor();
    cursor.DataTable()->DataDirectory.StartTransaction(false, nullptr);
    TSpillModel mine = model;
    bool told = false;
    for (uint32_t seed = 1;; ++seed) {
      SpillWork(cursor, mine, 200, seed);
      if (!told && Spilled(cursor)) {
        const char spilled = 'S';
        if (write(out, &spilled, 1) != 1) return 2;
        told = true;
      }
    }
  }));
  char message = 0;
  ASSERT_TRUE(child.Receive(message));
  EXPECT_EQ(message, 'S');
  int code = 0;
  EXPECT_TRUE(child.Kill(code)) << "the poster stopped by itself: " << code;
  EXPECT_EQ(SpillFiles(), before);
  EXPECT_EQ(Rows("orders"), RowsOf(model));
  EXPECT_EQ(FolderNames(), names) << "the dead process left a file";
}

// Every failure of either spill file: one while posting fails that post and
// the rollback leaves the table as before; one at the commit leaves the
// changes to be written, never a part of them.
TEST_F(TransactionSpillTest, SpillFileFailuresLeaveTheTableWhole) {
  SetBudget(true);
  for (const char* file : {"orders.dat", "orders.idx"}) {
    SCOPED_TRACE(file);
    TSpillModel before_model;
    TSpillModel model;
    std::vector<std::vector<uint8_t>> before;
    TDataCursor* cursor = nullptr;
    int32_t open_at_start = 0;
    testing::TFaultSweep sweep;
    sweep.Fault.FileName = SpillFileBaseName(file);
    // A commit that fails gives back the journal's handle, kept open since
    // the flushes before the transaction: fewer files are open, never more.
    sweep.NothingLeftOpen = false;
    sweep.Setup = [&] {
      if (cursor != nullptr) FreeCursor(cursor);
      cursor = nullptr;
      if (std::filesystem::exists(File("orders.dat"))) Folder()->DeleteDataTable("orders");
      before_model = MakeSpillOrders();
      model = before_model;
      before = SpillFiles();
      cursor = NewCursor("orders");
      open_at_start = testing::OpenPhysicalFiles();
    };
    sweep.Operation = [&] {
      TDataDirectory& folder = cursor->DataTable()->DataDirectory;
      folder.StartTransaction(false, nullptr);
      SpillWork(*cursor, model, 250, 7);
      ASSERT_TRUE(Spilled(*cursor));
      folder.CommitTransaction({});
    };
    sweep.Check = [&](const testing::TFaultRun& run) {
      EXPECT_LE(testing::OpenPhysicalFiles(), open_at_start);
      TDataDirectory& folder = cursor->DataTable()->DataDirectory;
      const bool posting = folder.InTransaction && cursor->DataTable()->InTransaction;
      if (folder.InTransaction) {
        EXPECT_EQ(CodeOf([&] { folder.RollbackTransaction(false); }), 0);
      }
      FreeCursor(cursor);
      cursor = nullptr;
      if (run.Code == 0) {
        EXPECT_EQ(Rows("orders"), RowsOf(model));
      } else if (posting) {
        EXPECT_TRUE(run.Code == KORMEL_WRITEERR || run.Code == KORMEL_READERR) << run.Code;
        EXPECT_EQ(SpillFiles(), before);
        EXPECT_EQ(Rows("orders"), RowsOf(before_model));
      } else {
        // The commit failed reading back a spilled block: the table is
        // whole, with all of the transaction or none of it.
        EXPECT_EQ(run.Code, KORMEL_READERR);
        const std::vector<std::string> rows = Rows("orders");
        EXPECT_TRUE(rows == RowsOf(model) || rows == RowsOf(before_model));
      }
    };
    EXPECT_GT(testing::SweepFileFaults(sweep), 2);
    Folder()->DeleteDataTable("orders");
  }
}

// A commit of a table opened exclusively, killed at writes spread over the
// whole commit (its journal's and the table files'), with the transaction
// held in the cache and spilled past it: the next open finds the table as
// it was before the commit or as the commit left it, never a part of it,
// every index holding every record and the table verifying.
class ExclusiveCommitKillTest : public TransactionSpillTest {
 protected:
  struct TMessage {
    char Kind;       // 'B' the commit begins, 'C' it returned
    int64_t Writes;  // with 'C': the writes the commit made
  };

  // Another process opens the orders exclusively, makes the transaction
  // of the seed and commits it, killed at the commit's write FailAt (0:
  // never). True when the kill ended it; Writes then holds the writes a
  // commit that returned made, and Committed whether it returned.
  bool CommitKilledAt(int64_t FailAt, bool& Committed, int64_t& Writes) {
    const TSpillModel model = ModelOf(Rows("orders"));
    testing::TKilledChild<TMessage> child;
    EXPECT_TRUE(child.Start([&](int out) {
      TDataSession* s = NewSession();
      TDataCursor cursor(Folder(s));
      cursor.SetTableName("orders");
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      TDataDirectory& folder = cursor.DataTable()->DataDirectory;
      folder.StartTransaction(false, nullptr);
      TSpillModel mine = model;
      SpillWork(cursor, mine, kCommitOps, 20261215);
      TMessage m{'B', 0};
      if (write(out, &m, sizeof m) != sizeof m) return 2;
      TFileFault fault;
      fault.Operations =
          FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
      fault.FailAt = FailAt;
      fault.KillProcess = FailAt > 0;
      ArmFileFault(fault);
      folder.CommitTransaction({});
      m = {'C', FileFaultCount()};
      DisarmFileFault();
      if (write(out, &m, sizeof m) != sizeof m) return 2;
      return 0;
    }));
    Committed = false;
    TMessage m{};
    while (child.Receive(m)) {
      if (m.Kind != 'C') continue;
      Committed = true;
      Writes = m.Writes;
    }
    int code = 0;
    const bool killed = child.Kill(code);
    EXPECT_TRUE(killed || code == 0) << "the committer failed: " << code;
    return killed;
  }

  static TSpillModel ModelOf(const std::vector<std::string>& rows) {
    TSpillModel model;
    for (const std::string& row : rows) {
      const size_t colon = row.rfind(':');
      model[row.substr(0, colon)] = std::stoi(row.substr(colon + 1));
    }
    return model;
  }

  void ExpectVerifies() {
    TDataSession* s = NewSession();
    {
      TDataCursor verifier(Folder(s));
      verifier.SetTableName("orders");
      verifier.SetExclusive(true);
      EXPECT_TRUE(RepairTable(verifier, {.VerifyOnly = true})) << "the table does not verify";
    }
    engine.CloseDataSession(s);
  }

  static constexpr int kCommitOps = 600;
  static constexpr int kKills = 8;
};

TEST_F(ExclusiveCommitKillTest, AKilledCommitLeavesTheTableBeforeOrAfterIt) {
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "spilled" : "held");
    SetBudget(small);
    MakeSpillOrders();
    const std::vector<std::string> before = Rows("orders");
    bool committed = false;
    int64_t writes = 0;
    ASSERT_FALSE(CommitKilledAt(0, committed, writes));
    ASSERT_TRUE(committed);
    ASSERT_GT(writes, 1);
    const std::vector<std::string> after = Rows("orders");
    ASSERT_NE(after, before);
    Folder()->DeleteDataTable("orders");
    for (int k = 0; k < kKills; ++k) {
      const int64_t fail_at = 1 + k * (writes - 1) / (kKills - 1);
      SCOPED_TRACE("killed at write " + std::to_string(fail_at) + " of " +
                   std::to_string(writes));
      MakeSpillOrders();
      int64_t unused = 0;
      const bool killed = CommitKilledAt(fail_at, committed, unused);
      EXPECT_NE(killed, committed);
      const std::vector<std::string> found = Rows("orders");
      EXPECT_TRUE(found == before || found == after)
          << found.size() << " rows; before " << before.size() << ", after " << after.size();
      if (committed) {
        EXPECT_EQ(found, after);
      }
      ExpectVerifies();
      Folder()->DeleteDataTable("orders");
      if (HasFailure()) break;
    }
  }
}

// A commit of a table opened exclusively that fails partway (the disk
// full at a write in its middle), then what its caller does next: roll the
// transaction back, make a further change and commit it. The table then
// holds what the successful operations left, the failed commit's journal
// giving back none of the later change's bytes, and nothing of the failed
// commit staying behind.
TEST_F(ExclusiveCommitKillTest, AFailedCommitAndTheWorkAfterItLeaveTheTableWhole) {
  const auto commit_failing_at = [&](int64_t FailAt, TSpillModel& Model) {
    TDataCursor* cursor = NewCursor("orders", nullptr, /*exclusive=*/true);
    TDataDirectory& folder = cursor->DataTable()->DataDirectory;
    folder.StartTransaction(false, nullptr);
    TSpillModel changed = Model;
    SpillWork(*cursor, changed, kCommitOps, 20261217);
    TFileFault fault;
    fault.Operations =
        FileOperationBit(TFileOperation::Write) | FileOperationBit(TFileOperation::Truncate);
    fault.FailAt = FailAt;
    ArmFileFault(fault);
    const int32_t code = CodeOf([&] { folder.CommitTransaction({}); });
    const int64_t writes = FileFaultCount();
    DisarmFileFault();
    EXPECT_EQ(code != 0, FailAt != 0) << code;
    if (code == 0) Model = changed;
    if (folder.InTransaction) {
      EXPECT_EQ(CodeOf([&] { folder.RollbackTransaction(false); }), 0);
    }
    EXPECT_EQ(CodeOf([&] {
                folder.StartTransaction(false, nullptr);
                PostOrder(*cursor, "LATER", 42);
                folder.CommitTransaction({});
              }),
              0);
    Model["LATER"] = 42;
    FreeCursor(cursor);
    return writes;
  };
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "spilled" : "held");
    SetBudget(small);
    TSpillModel model = MakeSpillOrders();
    const int64_t writes = commit_failing_at(0, model);
    ASSERT_GT(writes, 4);
    EXPECT_EQ(Rows("orders"), RowsOf(model));
    Folder()->DeleteDataTable("orders");
    for (const int quarter : {0, 1, 2, 3}) {
      const int64_t fail_at = std::max<int64_t>(1, writes * quarter / 4);
      SCOPED_TRACE("failed at write " + std::to_string(fail_at) + " of " + std::to_string(writes));
      model = MakeSpillOrders();
      commit_failing_at(fail_at, model);
      EXPECT_EQ(Rows("orders"), RowsOf(model));
      ExpectVerifies();
      Folder()->DeleteDataTable("orders");
      if (HasFailure()) break;
    }
  }
}

// A commit names each block it writes to the journal once, held in the
// cache or spilled past it, and its journal counts no more bytes than the
// files held before it.
TEST_F(TransactionSpillTest, ACommitNamesEachBlockToTheJournalOnce) {
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "spilled" : "held");
    SetBudget(small);
    TSpillModel model = MakeSpillOrders();
    TDataCursor* cursor = NewCursor("orders");
    TDataTable* t = cursor->DataTable();
    TTableJournal& journal = t->Journal();
    const int64_t old_bytes = static_cast<int64_t>(std::filesystem::file_size(File("orders.dat")) +
                                                   std::filesystem::file_size(File("orders.idx")));
    t->DataDirectory.StartTransaction(false, nullptr);
    SpillWork(*cursor, model, kOps, 20261216);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Spilled(*cursor), small);
    const uint64_t named = journal.RangesNamed();
    const uint64_t bytes = journal.BodyBytesWritten();
    t->DataDirectory.CommitTransaction({});
    const auto blocks = [](TBufferedFile& f, const std::string& path) {
      return (static_cast<int64_t>(std::filesystem::file_size(path)) - f.HeaderSize()) /
             f.IOBlockSize();
    };
    // Every block of both files at most, and a few header ranges.
    const int64_t most = blocks(t->DataFile(), File("orders.dat")) +
                         blocks(t->IndexFile(), File("orders.idx")) + 4;
    EXPECT_LE(static_cast<int64_t>(journal.RangesNamed() - named), most);
    EXPECT_LE(static_cast<int64_t>(journal.BodyBytesWritten() - bytes),
              old_bytes + 16 * (most + 2));
    EXPECT_EQ(Rows("orders"), RowsOf(model));
    FreeCursor(cursor);
    Folder()->DeleteDataTable("orders");
  }
}

}  // namespace
}  // namespace kormel
