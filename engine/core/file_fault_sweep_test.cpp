// Every file operation of the table and folder operations made to fail in
// turn: each way out leaves nothing open or locked and the files as they
// were before or whole (where a header could not follow its blocks, whole
// once the header repair ran).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/directory_locks.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/table_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::ReadFileBytes;
using testing::SmallTableDefinition;
using testing::TFaultRun;

using TFiles = std::map<std::string, std::vector<uint8_t>>;

const char* const kExtensions[] = {".dat", ".idx", ".blb"};

class FileFaultSweepTest : public testing::TableFixture {
 protected:
  // The files of a table that exist, by extension.
  TFiles TableFiles(const std::string& name) {
    TFiles files;
    for (const char* ext : kExtensions)
      if (std::filesystem::exists(File(name + ext))) files[ext] = ReadFileBytes(File(name + ext));
    return files;
  }

  // The table "orders" made anew with a record per row, then opened.
  TDataTable* FreshOrders(const std::vector<std::string>& rows, bool exclusive = false) {
    Create("orders", SmallTableDefinition(true), rows);
    return Open("orders", nullptr, exclusive);
  }

  void RemoveTable(const std::string& name) {
    for (const char* ext : kExtensions) std::filesystem::remove(File(name + ext));
  }

  // Nobody holds a file of the table open or a lock on it: another session
  // opens it exclusively, then shared with its write lock.
  void ExpectTableFree(const std::string& name) {
    TDataSession* s = NewSession();
    EXPECT_EQ(CodeOf([&] { Close(Open(name, s, true)); }), 0) << "a file stayed open";
    EXPECT_EQ(CodeOf([&] {
                TDataTable* t = Open(name, s);
                t->WriteLockTable();
                t->WriteUnlockTable();
                Close(t);
              }),
              0)
        << "a lock stayed held";
    engine.CloseDataSession(s);
  }

  // The table opens with its headers checked and holds one of the record
  // counts; answers the count. A table whose blocks were written but whose
  // header was not is refused by the check until the header repair makes
  // it whole again (without a journal no write order avoids that window):
  // when Repairable, that repair runs first.
  int32_t ExpectWhole(const std::string& name, std::vector<int32_t> counts,
                      bool Repairable = false) {
    TDataSession* s = NewSession();
    if (Repairable) {
      EXPECT_EQ(CodeOf([&] {
                  auto* t = static_cast<TDataTable*>(Folder(s)->OpenDataTable(
                      name, "", {.Exclusive = true, .HeaderChecks = false}));
                  bool data = false, index = false, blob = false;
                  t->RepairHeaders(nullptr, false, data, index, blob);
                  t->FlushBuffers({.ForceDataHeader = true,
                                   .ForceIndexHeader = true,
                                   .ForceBlobHeader = true,
                                   .ForceOSFlush = true});
                  Close(t);
                }),
                0)
          << "the header repair failed";
    }
    int32_t count = -1;
    EXPECT_EQ(CodeOf([&] {
                TDataTable* t = Open(name, s);
                count = t->RecordCount();
                for (int32_t n = 1; n <= count; ++n) EXPECT_NE(NameOf(*t, n), "<changed>");
                Close(t);
              }),
              0)
        << "the table no longer opens";
    EXPECT_NE(std::find(counts.begin(), counts.end(), count), counts.end()) << count;
    engine.CloseDataSession(s);
    return count;
  }
};

TEST_F(FileFaultSweepTest, Create) {
  TDataDirectory* d = Folder();
  const int64_t faults = testing::SweepFileFaults({
      .Setup = [&] { RemoveTable("orders"); },
      .Operation =
          [&] {
            auto* t = static_cast<TDataTable*>(
                d->CreateDataTable("orders", false, SmallTableDefinition(true)));
            Append(*t, "Ann", 1);
            d->CloseDataTable(t, true, {});
          },
      .Check =
          [&](const TFaultRun& run) {
            EXPECT_EQ(d->TableCount(), 0);
            if (run.Code == 0 || !TableFiles("orders").empty()) {
              ExpectWhole("orders", run.Code == 0 ? std::vector<int32_t>{1} : std::vector{0, 1},
                          /*Repairable=*/run.Code != 0);
              ExpectTableFree("orders");
            }
          },
  });
  EXPECT_GT(faults, 5);
}

TEST_F(FileFaultSweepTest, OpenAndClose) {
  Create("orders", SmallTableDefinition(true), {"Ann"});
  const TFiles before = TableFiles("orders");
  TDataDirectory* d = Folder();
  testing::SweepFileFaults({
      .Operation = [&] { Close(Open("orders")); },
      .Check =
          [&](const TFaultRun&) {
            EXPECT_EQ(d->TableCount(), 0);
            EXPECT_EQ(TableFiles("orders"), before);
            ExpectTableFree("orders");
          },
  });
}

TEST_F(FileFaultSweepTest, CloseOfAnExclusiveTableWithChanges) {
  TDataTable* t = nullptr;
  testing::SweepFileFaults({
      .Setup =
          [&] {
            t = FreshOrders({"Ann"}, /*exclusive=*/true);
            Append(*t, "Bob", 2);
          },
      // A close completes also when it fails: the table object goes.
      .Operation = [&] { Close(std::exchange(t, nullptr)); },
      .Check =
          [&](const TFaultRun& run) {
            EXPECT_EQ(Folder()->TableCount(), 0);
            ExpectWhole("orders", run.Code == 0 ? std::vector<int32_t>{2} : std::vector{1, 2},
                        /*Repairable=*/run.Code != 0);
            ExpectTableFree("orders");
          },
      // The close gives back the files the table held.
      .NothingLeftOpen = false,
  });
}

TEST_F(FileFaultSweepTest, Rename) {
  TDataDirectory* d = Folder();
  TFiles before;
  testing::SweepFileFaults({
      .Setup =
          [&] {
            RemoveTable("sales");
            Create("orders", SmallTableDefinition(true), {"Ann"});
            before = TableFiles("orders");
          },
      .Operation = [&] { d->RenameDataTable("orders", *d, "sales", false); },
      .Check =
          [&](const TFaultRun& run) {
            // All three files under one name, never split.
            const std::string name = run.Code == 0 ? "sales" : "orders";
            EXPECT_EQ(TableFiles(name), before);
            EXPECT_TRUE(TableFiles(run.Code == 0 ? "orders" : "sales").empty());
            ExpectTableFree(name);
          },
  });
}

TEST_F(FileFaultSweepTest, Delete) {
  TDataDirectory* d = Folder();
  TFiles before;
  testing::SweepFileFaults({
      .Setup =
          [&] {
            Create("orders", SmallTableDefinition(true), {"Ann"});
            before = TableFiles("orders");
          },
      .Operation = [&] { d->DeleteDataTable("orders"); },
      .Check =
          [&](const TFaultRun& run) {
            const TFiles after = TableFiles("orders");
            if (run.Code == 0) {
              EXPECT_TRUE(after.empty());
            } else if (after.count(".dat") != 0) {
              // The data file goes first: while it is there, the table is
              // as it was.
              EXPECT_EQ(after, before);
              ExpectTableFree("orders");
            }
          },
  });
}

TEST_F(FileFaultSweepTest, Empty) {
  TDataTable* t = nullptr;
  testing::SweepFileFaults({
      .Setup =
          [&] {
            t = FreshOrders({"Ann", "Bob"}, /*exclusive=*/true);
          },
      .Operation =
          [&] {
            t->EmptyTable();
            Close(std::exchange(t, nullptr));
          },
      .Check =
          [&](const TFaultRun& run) {
            if (t != nullptr) {
              EXPECT_EQ(CodeOf([&] { Close(t); }), 0);
            }
            ExpectWhole("orders", run.Code == 0 ? std::vector<int32_t>{0} : std::vector{0, 2},
                        /*Repairable=*/run.Code != 0);
            ExpectTableFree("orders");
          },
      .NothingLeftOpen = false,
  });
}

TEST_F(FileFaultSweepTest, IndexBackupAndRestore) {
  Create("orders", SmallTableDefinition(true), {"Ann"});
  TDataTable* t = Open("orders", nullptr, true);
  std::filesystem::create_directory(File("tmp"));
  TDataDirectory* temp = session->OpenDataDirectory("Temp", File("tmp/"), {.CompareNames = true});
  const std::vector<uint8_t> index = ReadFileBytes(File("orders.idx"));

  testing::SweepFileFaults({
      .Setup = [&] { std::filesystem::remove(File("tmp/orders.ibk")); },
      .Operation = [&] { t->InternalBackupIndex(*temp); },
      .Check =
          [&](const TFaultRun& run) {
            // A backup is whole or not there at all.
            if (run.Code == 0 || std::filesystem::exists(File("tmp/orders.ibk"))) {
              EXPECT_EQ(ReadFileBytes(File("tmp/orders.ibk")), index);
            }
            EXPECT_EQ(ReadFileBytes(File("orders.idx")), index);
          },
  });

  testing::SweepFileFaults({
      .Setup =
          [&] {
            std::filesystem::remove(File("orders.ibk"));
            std::filesystem::copy_file(File("orders.idx"), File("tmp/orders.ibk"),
                                       std::filesystem::copy_options::overwrite_existing);
            t->SetRootPageNumber(1, 9);
            t->FlushBuffers({.ForceIndexHeader = true});
          },
      .Operation = [&] { t->InternalRestoreIndex(*temp, false, false); },
      .Check =
          [&](const TFaultRun& run) {
            if (run.Code == 0) {
              EXPECT_EQ(ReadFileBytes(File("orders.idx")), index);
              EXPECT_FALSE(std::filesystem::exists(File("tmp/orders.ibk")));
            }
            // The backup is never lost: it is deleted only once a whole copy
            // of it is in the table's folder.
            const std::string kept = std::filesystem::exists(File("tmp/orders.ibk"))
                                         ? File("tmp/orders.ibk")
                                         : File("orders.ibk");
            EXPECT_EQ(ReadFileBytes(kept), index);
            // The restore can be run again.
            if (run.Code != 0) {
              if (kept != File("tmp/orders.ibk"))
                std::filesystem::rename(kept, File("tmp/orders.ibk"));
              std::filesystem::remove(File("orders.ibk"));
              EXPECT_EQ(CodeOf([&] { t->InternalRestoreIndex(*temp, false, false); }), 0);
              EXPECT_EQ(ReadFileBytes(File("orders.idx")), index);
            }
          },
  });
  Close(t);
}

TEST_F(FileFaultSweepTest, FlushKeepsWhatItCouldNotWrite) {
  TDataTable* t = nullptr;
  testing::SweepFileFaults({
      .Setup =
          [&] {
            t = FreshOrders({"Ann"});
            t->WriteLockTable();
            Append(*t, "Bob", 2);
          },
      .Operation = [&] { t->FlushBuffers({.ForceOSFlush = true}); },
      .Check =
          [&](const TFaultRun&) {
            // What failed is still changed in memory: the next flush writes it.
            EXPECT_EQ(CodeOf([&] { t->FlushBuffers({.ForceOSFlush = true}); }), 0);
            t->WriteUnlockTable();
            Close(t);
            ExpectWhole("orders", {2});
            ExpectTableFree("orders");
          },
  });
}

TEST_F(FileFaultSweepTest, Transaction) {
  TDataTable* t = nullptr;
  testing::SweepFileFaults({
      .Setup = [&] { t = FreshOrders({"Ann"}); },
      .Operation =
          [&] {
            TDataDirectory& d = t->DataDirectory;
            d.StartTransaction(false, nullptr);
            t->WriteLockTable();
            Append(*t, "Bob", 2);
            t->FlushBuffers(
                {.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
            t->WriteUnlockTable();
            d.CommitTransaction({});
          },
      .Check =
          [&](const TFaultRun& run) {
            TDataDirectory& d = t->DataDirectory;
            if (d.InTransaction) {
              EXPECT_EQ(CodeOf([&] { d.RollbackTransaction(false); }), 0);
            }
            EXPECT_FALSE(t->InTransaction);
            Close(t);
            ExpectWhole("orders", run.Code == 0 ? std::vector<int32_t>{2} : std::vector{1, 2},
                        /*Repairable=*/run.Code != 0);
            ExpectTableFree("orders");
          },
  });
}

// Making the lock file, and writing anew a damaged one nobody holds: a
// failure leaves no half-written list that would refuse the folder for good.
TEST_F(FileFaultSweepTest, LockFile) {
  Create("orders", SmallTableDefinition(false));
  engine.CloseDataSession(session);
  session = nullptr;
  // Writes fail whole, or are cut short after three bytes.
  for (const auto& [damaged, cut] : {std::pair{false, -1}, {true, -1}, {false, 3}, {true, 3}}) {
    SCOPED_TRACE(::testing::Message() << (damaged ? "damaged" : "missing") << ", cut " << cut);
    TDataSession* s = nullptr;
    const int64_t faults = testing::SweepFileFaults({
        .Fault = {.FileName = "kormel.lck", .ShortWriteBytes = cut},
        .Setup =
            [&] {
              std::filesystem::remove(File("kormel.lck"));
              if (damaged) std::ofstream(File("kormel.lck")) << "damaged";
            },
        .Operation =
            [&] {
              s = NewSession();
              Folder(s);
            },
        .Check =
            [&](const TFaultRun&) {
              engine.CloseDataSession(s);
              // The next opener finds a sound list or writes one.
              s = NewSession();
              TDataDirectory* d = Folder(s);
              EXPECT_FALSE(d->ReadOnly);
              ASSERT_EQ(d->Locks->Count(), 1);
              EXPECT_EQ(d->Locks->Entry(0).TableName, "orders");
              engine.CloseDataSession(s);
            },
    });
    EXPECT_GT(faults, 2);
  }
}

}  // namespace
}  // namespace kormel
