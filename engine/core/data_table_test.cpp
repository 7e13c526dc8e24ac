#include "engine/core/data_table.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "engine/core/file_faults.h"
#include "engine/core/index_format.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::ReadFileBytes;
using testing::SmallTableDefinition;

class DataTableTest : public testing::TableFixture {};

// The small table with a secondary index "ByQty" on Qty.
TTableSettings DefinitionWithIndexOnQty() {
  TTableSettings definition = SmallTableDefinition(false);
  TIndexDefinition by_qty;
  by_qty.IndexName = "ByQty";
  by_qty.KeyFieldCount = 1;
  by_qty.KeyFields[0] = 2;
  by_qty.KeySize = 1 + 4 + 4;
  definition.IndexDefinitions = {MakeAutoPrimaryIndexDefinition(), by_qty};
  definition.SecondaryIndexCount = 1;
  return definition;
}

TEST_F(DataTableTest, CreateWriteReopen) {
  for (bool blob : {false, true}) {
    const std::string name = blob ? "withblob" : "plain";
    TDataDirectory* d = Folder();
    auto* t = static_cast<TDataTable*>(d->CreateDataTable(name, false, SmallTableDefinition(blob)));
    ASSERT_TRUE(t->IsOpen);
    EXPECT_EQ(t->UseCount, 1);
    Append(*t, "Ann", 1);
    Append(*t, "Bob", 2);
    Close(t);
    EXPECT_EQ(std::filesystem::exists(File(name + ".blb")), blob);
    ASSERT_TRUE(std::filesystem::exists(File(name + ".idx")));

    t = Open(name);
    EXPECT_FALSE(t->MissingIndex);
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->GetLastRecordID(), 2);
    EXPECT_EQ(NameOf(*t, 2), "Bob");
    EXPECT_EQ(t->FieldCount(), blob ? 3 : 2);
    EXPECT_EQ(t->Description(), "Order book");
    EXPECT_EQ(t->PhysicalRecordsUsed(), 2);
    EXPECT_EQ(t->DataFileSize(), static_cast<int64_t>(std::filesystem::file_size(File(name + ".dat"))));
    if (!blob) {
      EXPECT_EQ(t->BlobFileSize(), 0);
      EXPECT_EQ(t->LastBlobUpdateStamp(), 0);
      TBlobHeader header;
      header.UpdateStamp = 77;
      t->GetBlobHeader(header);
      EXPECT_EQ(header.UpdateStamp, 77);
    } else {
      EXPECT_GT(t->BlobFileSize(), 0);
    }
    Close(t);
  }
}

// The room left beside the caches is the budgets of the table's files less
// what the caches hold of them: a data cache at its limit holds its whole
// budget, and the index budget is what is left.
TEST_F(DataTableTest, TheRoomLeftBesideTheCachesShrinksAsTheyFill) {
  TDataEngine& engine = *GetDataEngine();
  const int32_t data_budget = engine.MaxDataBufferSize;
  engine.MaxDataBufferSize = 4096;
  TDataDirectory* d = Folder();
  auto* t = static_cast<TDataTable*>(d->CreateDataTable("room", false, SmallTableDefinition(false)));
  const int64_t empty = t->CacheRoomBytes();
  EXPECT_GT(empty, engine.MaxIndexBufferSize);
  EXPECT_LE(empty, int64_t{engine.MaxDataBufferSize} + engine.MaxIndexBufferSize);
  for (int n = 1; n <= 400; ++n) Append(*t, "Ann", n);
  EXPECT_GE(t->DataFile().BufferCount(), t->DataFile().GetMaxBuffers());
  const int64_t full = t->CacheRoomBytes();
  EXPECT_GE(full, 0);
  EXPECT_LE(full, engine.MaxIndexBufferSize);
  Close(t);
  engine.MaxDataBufferSize = data_budget;
}

TEST_F(DataTableTest, UseCountsKeepTheTableOpen) {
  Create("orders", SmallTableDefinition(false));
  TDataTable* t = Open("orders");
  TDataTable* again = Open("orders");
  ASSERT_EQ(t, again);
  EXPECT_EQ(t->UseCount, 2);
  t->CloseTable(true, false);
  EXPECT_TRUE(t->IsOpen);
  EXPECT_EQ(t->UseCount, 1);
  t->InTransaction = true;
  t->CloseTable(true, false);
  EXPECT_TRUE(t->IsOpen);
  t->InTransaction = false;
  t->CloseTable(true, false);
  EXPECT_FALSE(t->IsOpen);
  EXPECT_FALSE(t->DataFile().IsOpen);
}

TEST_F(DataTableTest, ClosingWritesBackAnExclusiveTableAndDiscardsATemporaryOne) {
  for (bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary" : "exclusive");
    // A temporary table on disk from the start (a small one would be held
    // in the process, file_registry_test.cpp).
    engine.Files().SetTempMemorySize(temporary ? 0 : -1);
    TDataDirectory* d = Folder();
    auto* t = static_cast<TDataTable*>(
        d->CreateDataTable("scratch", temporary, SmallTableDefinition(false)));
    const auto size = std::filesystem::file_size(File("scratch.dat"));
    Append(*t, "Ann", 1);
    Close(t);
    if (!temporary) {
      EXPECT_GT(std::filesystem::file_size(File("scratch.dat")), size);
      d->DeleteDataTable("scratch");
    } else {
      EXPECT_FALSE(std::filesystem::exists(File("scratch.dat")));
      EXPECT_FALSE(std::filesystem::exists(File("scratch.idx")));
    }
  }
  engine.Files().SetTempMemorySize(-1);
}

// A temporary table's files get their definitions (the data file's fields,
// the index file's indexes) at its first flush, not as it is made; the
// flushed bytes are those a table made for keeps has, and a read of the
// definitions before any flush finds them too.
TEST_F(DataTableTest, ATemporaryTableWritesItsDefinitionsWhenFlushedOrRead) {
  const TTableSettings definition = DefinitionWithIndexOnQty();
  struct Case {
    const char* extension;
    size_t from, to;  // the definitions' bytes
    std::function<void(TDataTable&)> read_back;
  };
  const Case cases[] = {
      {".dat", kDataHeaderSize,
       static_cast<size_t>(DataHeaderSize(static_cast<int64_t>(definition.FieldDefinitions.size()))),
       [&](TDataTable& t) {
         t.DataFile().ReadFieldDefinitions();
         EXPECT_EQ(t.FieldCount(), definition.FieldDefinitions.size());
         EXPECT_EQ(t.GetFieldDefinitionByPos(2)->FieldName,
                   definition.FieldDefinitions[1].FieldName);
       }},
      {".idx", kIndexHeaderSize, kIndexHeaderSize + kIndexDefinitionsSize,
       [](TDataTable& t) {
         t.FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
         EXPECT_EQ(t.IndexCount(), 1);
         EXPECT_EQ(t.GetIndexDefinition(1).IndexName, "ByQty");
         EXPECT_EQ(t.GetIndexDefinition(1).KeyFields[0], 2);
       }},
  };
  Create("kept", definition);
  // On disk from the start, so that its bytes can be read.
  engine.Files().SetTempMemorySize(0);
  for (const Case& c : cases) {
    const std::vector<uint8_t> kept = ReadFileBytes(File(std::string("kept") + c.extension));
    ASSERT_GE(kept.size(), c.to);
    for (bool flush : {true, false}) {
      SCOPED_TRACE(std::string(c.extension) + (flush ? " flushed" : " read back"));
      const std::string scratch = File(std::string("scratch") + c.extension);
      auto* t = static_cast<TDataTable*>(Folder()->CreateDataTable("scratch", true, definition));
      EXPECT_EQ(std::filesystem::file_size(scratch), c.from);
      if (flush) {
        Append(*t, "Ann", 1);
        t->FlushBuffers({});
      } else {
        c.read_back(*t);
      }
      const std::vector<uint8_t> bytes = ReadFileBytes(scratch);
      ASSERT_GE(bytes.size(), c.to);
      EXPECT_TRUE(std::equal(kept.begin() + c.from, kept.begin() + c.to, bytes.begin() + c.from));
      Close(t);
    }
  }
  engine.Files().SetTempMemorySize(-1);
}

TEST_F(DataTableTest, MissingOrShortIndexFileIsMadeAnew) {
  Create("orders", SmallTableDefinition(false));
  const std::string index = File("orders.idx");
  for (const char* damage : {"missing", "short"}) {
    SCOPED_TRACE(damage);
    if (std::string(damage) == "missing")
      std::filesystem::remove(index);
    else
      std::filesystem::resize_file(index, 100);
    TDataTable* t = Open("orders");
    EXPECT_TRUE(t->MissingIndex);
    EXPECT_TRUE(t->AutoPrimaryIndex());
    EXPECT_EQ(std::filesystem::file_size(index), 25088u);
    Close(t);
  }
}

// An index file that exists whole but fails to read holds every secondary
// index's definition: the open fails and leaves it as it is, and a later
// open finds the indexes again.
TEST_F(DataTableTest, AnIndexFileThatFailsToReadIsLeftAsItIs) {
  const TTableSettings definition = DefinitionWithIndexOnQty();
  Create("orders", definition, {"Ann", "Bob"});
  const std::vector<uint8_t> before = ReadFileBytes(File("orders.idx"));
  for (int64_t read = 1; read <= 2; ++read) {
    SCOPED_TRACE(read);
    TFileFault fault;
    fault.FileName = "orders.idx";
    fault.Operations = FileOperationBit(TFileOperation::Read);
    fault.FailAt = read;
    ArmFileFault(fault);
    const uint16_t code = CodeOf([&] { Open("orders"); });
    const bool struck = FileFaultStruck();
    DisarmFileFault();
    ASSERT_TRUE(struck);
    EXPECT_EQ(code, KORMEL_READERR);
    EXPECT_EQ(ReadFileBytes(File("orders.idx")), before);
  }
  TDataTable* t = Open("orders");
  EXPECT_FALSE(t->MissingIndex);
  EXPECT_EQ(t->IndexCount(), 1);
  EXPECT_EQ(t->GetIndexDefinition(1).IndexName, "ByQty");
  Close(t);
}

TEST_F(DataTableTest, EveryFlushThatWritesMovesTheDataStamp) {
  Create("orders", SmallTableDefinition(true));
  TDataTable* t = Open("orders");
  const int32_t stamp = t->LastDataUpdateStamp();
  t->FlushBuffers({});
  EXPECT_EQ(t->LastDataUpdateStamp(), stamp) << "a flush of nothing writes nothing";
  // Only the index header changes: the data header is written with it.
  t->SetRootPageNumber(1, 7);
  t->FlushBuffers({});
  EXPECT_EQ(t->LastDataUpdateStamp(), stamp + 1);
  t->FlushBuffers({.ForceBlobHeader = true});
  EXPECT_EQ(t->LastDataUpdateStamp(), stamp + 2) << "a forced BLOB header";
  Append(*t, "Ann", 1);
  t->FlushBuffers({});
  EXPECT_EQ(t->LastDataUpdateStamp(), stamp + 3);
  Close(t);
}

TEST_F(DataTableTest, FailedCreateRemovesOnlyItsOwnFiles) {
  // Another user holds "orders.idx" open: the create fails at the index
  // file, removes the data file it made and leaves the index file alone.
  const std::vector<uint8_t> other = {1, 2, 3, 4};
  {
    std::ofstream out(File("orders.idx"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(other.data()), 4);
  }
  TEngineFile holder(engine.Files());
  holder.FileName = File("orders.idx");
  holder.OpenFile();
  TDataDirectory* d = Folder();
  EXPECT_EQ(CodeOf([&] { d->CreateDataTable("orders", false, SmallTableDefinition(true)); }),
            KORMEL_OSEACCES);
  holder.CloseFile();
  EXPECT_FALSE(std::filesystem::exists(File("orders.dat")));
  EXPECT_FALSE(std::filesystem::exists(File("orders.blb")));
  EXPECT_EQ(ReadFileBytes(File("orders.idx")), other);
}

TEST_F(DataTableTest, RenameMovesAllFilesOrNone) {
  Create("orders", SmallTableDefinition(true));
  const std::vector<uint8_t> blocker = {9, 9};
  {
    std::ofstream out(File("sales.blb"), std::ios::binary);
    out.write("\x09\x09", 2);
  }
  TDataDirectory* d = Folder();
  EXPECT_NE(CodeOf([&] { d->RenameDataTable("orders", *d, "sales", false); }), 0);
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    EXPECT_TRUE(std::filesystem::exists(File(std::string("orders") + ext))) << ext;
  }
  EXPECT_FALSE(std::filesystem::exists(File("sales.dat")));
  EXPECT_EQ(ReadFileBytes(File("sales.blb")), blocker);

  // Backup names replace backups already there.
  {
    std::ofstream out(File("sales.dbk"), std::ios::binary);
    out.write("old", 3);
  }
  const std::vector<uint8_t> data = ReadFileBytes(File("orders.dat"));
  d->RenameDataTable("orders", *d, "sales.dat", true);
  EXPECT_EQ(ReadFileBytes(File("sales.dbk")), data);
  EXPECT_TRUE(std::filesystem::exists(File("sales.ibk")));
  EXPECT_TRUE(std::filesystem::exists(File("sales.bbk")));
  EXPECT_FALSE(std::filesystem::exists(File("orders.dat")));

  // A backup of a kind the table lacks goes too: it belonged to an earlier
  // backup and would be taken for part of this one.
  Create("plain", SmallTableDefinition(false));
  d->RenameDataTable("plain", *d, "sales", true);
  EXPECT_TRUE(std::filesystem::exists(File("sales.dbk")));
  EXPECT_FALSE(std::filesystem::exists(File("sales.bbk")));
  const std::vector<uint8_t> backup = ReadFileBytes(File("sales.dbk"));
  d->RenameDataTable("ghost", *d, "sales", true);
  EXPECT_EQ(ReadFileBytes(File("sales.dbk")), backup);
}

TEST_F(DataTableTest, DeleteRemovesTheFiles) {
  Create("orders", SmallTableDefinition(true));
  Folder()->DeleteDataTable("orders");
  for (const char* ext : {".dat", ".idx", ".blb"})
    EXPECT_FALSE(std::filesystem::exists(File(std::string("orders") + ext))) << ext;
}

TEST_F(DataTableTest, CloseCompletesAfterAFailedUnlockAndReportsIt) {
  Create("orders", SmallTableDefinition(false));
  TDataTable* t = Open("orders");
  t->LockRecord(1);
  // A lock the object believes it holds but the file does not.
  t->RecordLocks.SetBit(5);
  EXPECT_EQ(CodeOf([&] { t->CloseTable(true, false); }), KORMEL_UNLOCKFAILED);
  EXPECT_FALSE(t->IsOpen);
  EXPECT_FALSE(t->DataFile().IsOpen);
  EXPECT_FALSE(t->IndexFile().IsOpen);
  EXPECT_EQ(t->DataTableLocks, nullptr);
  // The lock byte of record 1 went with the close.
  TDataTable* other = Open("orders", NewSession());
  EXPECT_EQ(CodeOf([&] { other->LockRecord(1); }), 0);
  other->UnlockRecord(1);

  // Through the folder, while another folder object keeps the process's
  // file object open: the locks after the refused release are given back
  // too, and the table leaves the folder's list.
  TDataTable* again = Open("orders");
  ASSERT_EQ(again, t);
  TDataDirectory& folder = again->DataDirectory;
  again->LockRecord(1);
  again->LockRecord(3);
  again->RecordLocks.SetBit(2);
  EXPECT_EQ(CodeOf([&] { Close(again); }), KORMEL_UNLOCKFAILED);
  EXPECT_EQ(folder.TableCount(), 0);
  for (int32_t n : {1, 3}) EXPECT_EQ(CodeOf([&] { other->LockRecord(n); }), 0) << n;
  for (int32_t n : {1, 3}) other->UnlockRecord(n);
  other->ReadUnlockTable();

  // A table lock whose release is refused: the lock-file read lock taken
  // before it is given back all the same.
  TDataTable* locked = Open("orders");
  locked->ReadLockTable();
  locked->TableLock = true;
  EXPECT_EQ(CodeOf([&] { Close(locked); }), KORMEL_UNLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { other->WriteLockTable(); }), 0);
  other->WriteUnlockTable();
}

TEST_F(DataTableTest, CloseCompletesAfterAFailedFlushAndReportsIt) {
  // The flush of an exclusive table fails because the file may not grow;
  // run in a child process, where the size limit stays.
  testing::TChildProcess child;
  child.Run([&](testing::TChildProcess&) {
    TDataDirectory* d = Folder();
    auto* t = static_cast<TDataTable*>(
        d->CreateDataTable("scratch", false, SmallTableDefinition(false)));
    Append(*t, "Ann", 1);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(std::filesystem::file_size(File("scratch.dat"))),
                       RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    if (CodeOf([&] { d->CloseDataTable(t, true, {}); }) == 0) return 11;
    if (d->TableCount() != 0) return 12;
    // No handle of the table was left open: an exclusive open succeeds.
    if (CodeOf([&] { Close(Open("scratch", nullptr, true)); }) != 0) return 13;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DataTableTest, TableFreedWhileKeptOpenGivesBackItsLocks) {
  Create("orders", SmallTableDefinition(false), {"Ann"});
  TDataTable* other = Open("orders");
  TDataSession* s = NewSession();
  TDataDirectory* d = s->OpenDataDirectory("Keep", folder.Path(),
                                           {.KeepSharedTablesOpen = true, .CompareNames = true});
  auto* t = static_cast<TDataTable*>(d->OpenDataTable("orders", "", {}));
  t->LockRecord(1);  // also leaves the lock-file read lock held
  d->CloseDataTable(t, true, {});
  ASSERT_TRUE(t->IsOpen);
  // The session ends with the table still open in its folder; the other
  // folder object keeps the process's lock file and data file open.
  engine.CloseDataSession(s);
  EXPECT_EQ(CodeOf([&] { other->LockRecord(1); }), 0);
  other->UnlockRecord(1);
  other->ReadUnlockTable();
  EXPECT_EQ(CodeOf([&] { other->WriteLockTable(); }), 0);
  other->WriteUnlockTable();
}

struct TLoggingCursor : TBlockRequester, TRepairLogTarget {
  bool UsesStrictChangeDetection() const override { return false; }
  bool ReadLockTableOnDemand() override { return false; }
  int32_t GetReadAheadCount(int32_t, uint8_t) override { return 1; }
  int32_t GetBlobReadAheadCount(int32_t) override { return 1; }
  void DoLog(const std::string& Line) override { Lines.push_back(Line); }
  std::vector<std::string> Lines;
};

TEST_F(DataTableTest, RepairFindingsReachTheRepairingCursorsLog) {
  Create("orders", SmallTableDefinition(true));
  TDataTable* t = Open("orders", nullptr, true);
  t->SetNextFreePageNumber(999);
  TLoggingCursor cursor;
  bool data = false, index = true, blob = false;
  t->RepairHeaders(&cursor, true, data, index, blob);
  EXPECT_TRUE(data);
  EXPECT_FALSE(index);
  EXPECT_TRUE(blob);
  ASSERT_EQ(cursor.Lines.size(), 1u);
  EXPECT_EQ(cursor.Lines[0], "Invalid free index page pointer");
  Close(t);
}

TEST_F(DataTableTest, IndexBackupAndRestore) {
  Create("orders", SmallTableDefinition(false));
  TDataTable* t = Open("orders", nullptr, true);
  std::filesystem::create_directory(File("tmp"));
  TDataDirectory* temp = session->OpenDataDirectory("Temp", File("tmp/"), {.CompareNames = true});
  t->InternalBackupIndex(*temp);
  const std::vector<uint8_t> before = ReadFileBytes(File("orders.idx"));
  t->SetRootPageNumber(1, 9);
  t->FlushBuffers({.ForceIndexHeader = true});
  EXPECT_NE(ReadFileBytes(File("orders.idx")), before);
  t->InternalRestoreIndex(*temp, false, false);
  EXPECT_EQ(ReadFileBytes(File("orders.idx")), before);
  // Moved into the table's folder, gone from the temporary one.
  EXPECT_TRUE(std::filesystem::exists(File("orders.ibk")));
  EXPECT_FALSE(std::filesystem::exists(File("tmp/orders.ibk")));

  // When the backup cannot reach the table's folder it stays where it is.
  t->InternalBackupIndex(*temp);
  TEngineFile holder(engine.Files());
  holder.FileName = File("orders.ibk");
  holder.OpenFile();
  EXPECT_EQ(CodeOf([&] { t->InternalRestoreIndex(*temp, true, false); }), KORMEL_OSEACCES);
  holder.CloseFile();
  EXPECT_EQ(ReadFileBytes(File("tmp/orders.ibk")), before);

  // A backup made through another folder object of the table's own folder
  // is where it belongs already.
  std::filesystem::remove(File("orders.ibk"));
  TDataDirectory* same = session->OpenDataDirectory("Same", folder.Path(), {.CompareNames = true});
  ASSERT_NE(same, &t->DataDirectory);
  t->InternalBackupIndex(*same);
  EXPECT_EQ(CodeOf([&] { t->InternalRestoreIndex(*same, true, false); }), 0);
  EXPECT_EQ(ReadFileBytes(File("orders.ibk")), before);
  Close(t);
}

}  // namespace
}  // namespace kormel
