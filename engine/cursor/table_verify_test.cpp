#include "engine/cursor/table_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;

bool KeepLine(intptr_t ClientData, const std::string& Line) {
  reinterpret_cast<std::vector<std::string>*>(ClientData)->push_back(Line);
  return true;
}

class TableVerifyTest : public testing::TableCheckFixture {
 protected:
  // "orders": Name String(20), Qty Integer; a unique index on Name.
  void MakeOrders(const std::vector<std::string>& names) {
    const std::vector<TFieldDefinition> fields = OrderFields();
    TIndexDefinition primary;
    CreateTable("orders", testing::CursorTableDefinition(
                              fields, {primary, testing::IndexOn("ByName", {1}, fields, true)}));
    TDataCursor* cursor = NewCursor("orders");
    int32_t qty = 1;
    for (const std::string& name : names) PostOrder(*cursor, name, qty++);
    FreeCursor(cursor);
  }

  // Changes a record's slot through the cache, then flushes and closes.
  void DamageSlot(int32_t slot, const std::function<void(uint8_t*)>& change) {
    TDataCursor* cursor = NewCursor("orders", nullptr, true);
    TRecord* record = nullptr;
    while (!cursor->FetchRecord(slot, false, kDirectionNone, record, false)) {
    }
    change(record->Buffer());
    record->SetDirty(true);
    cursor->ReturnRecord(record);
    cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
    FreeCursor(cursor);
  }

  struct TRun {
    bool Result;
    std::vector<std::string> Lines;  // without the start and end lines
  };
  TRun Run(bool verifyOnly, bool forceRebuild = false,
           testing::TDataLostAnswers* answers = nullptr) {
    TDataCursor* cursor = NewCursor("orders", nullptr, true, false);
    TRun run{false, {}};
    cursor->SetLogCallback(reinterpret_cast<intptr_t>(&run.Lines), KeepLine);
    if (answers != nullptr)
      cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(answers), testing::AnswerDataLost);
    run.Result =
        RepairTable(*cursor, {.VerifyOnly = verifyOnly, .ForceIndexRebuild = forceRebuild});
    FreeCursor(cursor);
    EXPECT_GE(run.Lines.size(), 2u);
    const std::string kind = verifyOnly ? "Verification of table orders " : "Repair of table orders ";
    EXPECT_EQ(run.Lines.front().rfind(kind + "started at ", 0), 0u) << run.Lines.front();
    EXPECT_EQ(run.Lines.back().rfind(kind + "completed at ", 0), 0u) << run.Lines.back();
    run.Lines.erase(run.Lines.begin());
    run.Lines.pop_back();
    return run;
  }

  void DeleteTableFiles() {
    for (const char* ext : {".dat", ".idx", ".blb"}) std::filesystem::remove(folder.Path() + "/orders" + ext);
  }

  std::vector<uint8_t> Files() {
    std::vector<uint8_t> bytes = testing::ReadFileBytes(folder.Path() + "/orders.dat");
    const std::vector<uint8_t> index = testing::ReadFileBytes(folder.Path() + "/orders.idx");
    bytes.insert(bytes.end(), index.begin(), index.end());
    return bytes;
  }
};

TEST_F(TableVerifyTest, SoundTableGivesOnlyStartAndEnd) {
  MakeOrders({"apple", "pear", "plum"});
  for (const bool verifyOnly : {true, false}) {
    const TRun run = Run(verifyOnly);
    EXPECT_TRUE(run.Result);
    EXPECT_TRUE(run.Lines.empty()) << run.Lines.front();
  }
  EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}));
}

// The data file's fetches through the cache between the start and end lines
// of a run.
struct TFetchesDuringRun {
  TDataCursor* Cursor = nullptr;
  int64_t AtStart = 0;
  int64_t During = -1;
  int64_t Fetches() const {
    return int64_t{Cursor->DataTable()->DataCacheHits()} + Cursor->DataTable()->DataCacheMisses();
  }
};

bool CountFetches(intptr_t ClientData, const std::string& Line) {
  auto& count = *reinterpret_cast<TFetchesDuringRun*>(ClientData);
  if (Line.find(" started at ") != std::string::npos) count.AtStart = count.Fetches();
  if (Line.find(" completed at ") != std::string::npos)
    count.During = count.Fetches() - count.AtStart;
  return true;
}

// A pass over every record that fetched each one through the cache paid for
// the cache's bookkeeping per record; a sound table's records are judged on
// copies read past it, a window at a time.
TEST_F(TableVerifyTest, ASoundTableIsJudgedWithoutFetchingEachRecordThroughTheCache) {
  std::vector<std::string> names;
  for (int n = 0; n < 600; ++n) names.push_back("name" + std::to_string(n));
  MakeOrders(names);
  for (const bool verifyOnly : {true, false}) {
    TDataCursor* cursor = NewCursor("orders", nullptr, true, false);
    TFetchesDuringRun count{cursor};
    cursor->SetLogCallback(reinterpret_cast<intptr_t>(&count), CountFetches);
    EXPECT_TRUE(RepairTable(*cursor, {.VerifyOnly = verifyOnly}));
    FreeCursor(cursor);
    EXPECT_GE(count.During, 0);
    EXPECT_LT(count.During, 60) << (verifyOnly ? "verify" : "repair");
  }
  EXPECT_EQ(Rows("orders").size(), names.size());
}

TEST_F(TableVerifyTest, EachDamageIsReportedLeftAloneByVerifyAndFixedByRepair) {
  struct TCase {
    const char* Name;
    std::function<void()> Damage;
    std::vector<std::string> Verify;  // the lines; repair adds ", error fixed"
    std::vector<std::string> Repair;
  };
  const std::vector<TCase> cases = {
      {"duplicate ID",
       [this] { DamageSlot(2, [](uint8_t* r) { TDataCursor::PutRecordID(1, r); }); },
       // The automatic primary index keys the record by its ID.
       {"Record ID 1 for physical record # 2 is invalid",
        "Indexes do not match record data and are invalid"},
       {"Record ID 1 for physical record # 2 is invalid, error fixed", "Invalid indexes fixed"}},
      {"ID 0",
       [this] { DamageSlot(3, [](uint8_t* r) { TDataCursor::PutRecordID(0, r); }); },
       // The automatic primary index keys the record by its ID.
       {"Record ID 0 for physical record # 3 is invalid",
        "Indexes do not match record data and are invalid"},
       {"Record ID 0 for physical record # 3 is invalid, error fixed", "Invalid indexes fixed"}},
      {"checksum",
       [this] { DamageSlot(1, [](uint8_t* r) { r[kRecordHashOffset] ^= 1; }); },
       {"Checksum for physical record # 1 (logical record ID of 1) is invalid and the data is "
        "most likely corrupted"},
       {"Checksum for physical record # 1 (logical record ID of 1) is invalid and the data is "
        "most likely corrupted, error fixed"}},
      {"record count",
       [this] {
         TDataCursor* c = NewCursor("orders", nullptr, true);
         c->SetTotalRecordCount(7);
         c->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true});
         FreeCursor(c);
       },
       {"Invalid total record count of 7"},
       {"Invalid total record count of 7, error fixed"}},
      {"record ID counter at its limit",
       [this] {
         TDataCursor* c = NewCursor("orders", nullptr, true);
         c->SetLastRecordID(std::numeric_limits<int32_t>::max());
         c->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true});
         FreeCursor(c);
       },
       {"Invalid next available record ID of 2147483647"},
       {"Invalid next available record ID of 2147483647, error fixed"}},
      {"missing key",
       [this] {
         TDataCursor* c = NewCursor("orders", nullptr, true);
         RawAppendOrder(*c, "quince", 4);
         FreeCursor(c);
       },
       {"Indexes do not match record data and are invalid"},
       {"Indexes do not match record data and are invalid, starting to fix indexes",
        "Invalid indexes fixed"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeOrders({"apple", "pear", "plum"});
    c.Damage();
    const std::vector<uint8_t> before = Files();
    const TRun verify = Run(true);
    EXPECT_FALSE(verify.Result);
    EXPECT_EQ(verify.Lines, c.Verify);
    EXPECT_EQ(Files(), before) << "verify wrote to the files";
    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    ASSERT_FALSE(repair.Lines.empty());
    EXPECT_EQ(repair.Lines.front(), c.Repair.front());
    if (c.Repair.size() > 1) {
      EXPECT_EQ(repair.Lines.back(), c.Repair.back());
    }
    const TRun again = Run(true);
    EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
    Rows("orders");
    DeleteTableFiles();
  }
}

TEST_F(TableVerifyTest, DuplicateKeyWhileRebuildingDeletesTheLaterRecord) {
  MakeOrders({"apple", "pear"});
  TDataCursor* c = NewCursor("orders", nullptr, true);
  RawAppendOrder(*c, "pear", 9);
  FreeCursor(c);
  const TRun repair = Run(false);
  EXPECT_FALSE(repair.Result);
  EXPECT_EQ(repair.Lines,
            (std::vector<std::string>{
                "Indexes do not match record data and are invalid, starting to fix indexes",
                "Error rebuilding index keys for physical record # 3 (logical record ID of 3), "
                "error fixed but physical record deleted",
                "Invalid indexes fixed", "Invalid total record count of 3, error fixed"}));
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2"}));
}

// A chain cut by a bad pointer: the pointer line and the size line; repair
// cuts the chain there and keeps the bytes counted.
TEST_F(TableVerifyTest, BrokenBlobChainIsReportedAndCut) {
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(testing::MakeField(3, "Notes", dtBlob, 0, stMemo));
  CreateTable("orders", testing::CursorTableDefinition(fields));
  TDataCursor* cursor = NewCursor("orders");
  std::vector<uint8_t> image = NewRecord(*cursor);
  PutText(*cursor, image.data(), 1, "memo");
  const std::vector<uint8_t> content(1500, 'x');
  int32_t size = 0;
  cursor->OpenBlob(3, image.data(), kBlobOpenForWriting, {}, size);
  cursor->PutBlob(3, image.data(), 0, content.data(), static_cast<int32_t>(content.size()), false);
  Post(*cursor, image);
  cursor->FreeBlob(3, image.data(), {});
  FreeCursor(cursor);

  cursor = NewCursor("orders", nullptr, true);
  const std::vector<uint8_t> slot = ReadSlot(*cursor, 1);
  const int32_t first = GetLE32(slot.data() + cursor->GetPhysicalFieldDefinitionByPos(3)->Offset + 1);
  TBlock* block = nullptr;
  while (!TCursorInternals::FetchBlock(*cursor, first, false, block, 1)) {
  }
  block->SetNextNumber(999);
  block->SetDirty(true);
  TCursorInternals::ReturnBlock(*cursor, block);
  cursor->FlushBuffers({.ForceFlush = true, .ForceBlobHeader = true});
  FreeCursor(cursor);

  const std::string where = "physical record # 1 (logical record ID of 1)";
  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines, (std::vector<std::string>{
                              "Invalid intra-block pointer in BLOB file for " + where,
                              "BLOB size mismatch in BLOB file for " + where}));
  const TRun repair = Run(false);
  EXPECT_EQ(repair.Lines, (std::vector<std::string>{
                              "Invalid intra-block pointer in BLOB file for " + where + ", error fixed",
                              "BLOB size mismatch in BLOB file for " + where + ", error fixed"}));
  EXPECT_TRUE(Run(true).Result);
}

// A repair that a file operation other than a read fails, its close's
// writes included, raises the failure (a read it gets past is a finding),
// and leaves the session able to repair the table again at once.
TEST_F(TableVerifyTest, AFailedRepairIsReportedAndTheNextOneWorks) {
  MakeOrders({"apple", "pear", "plum"});
  // The cursor is kept (the fixture frees it at the end): a failed repair
  // must not depend on its cursor going away.
  const auto repair = [&] {
    RepairTable(*NewCursor("orders", nullptr, true, false), {.ForceIndexRebuild = true});
  };
  for (int32_t short_write : {-1, 1}) {
    const int64_t struck = testing::SweepFileFaults(
        {.Fault = {.FileName = "",
                   .Operations = kEveryFileOperation,
                   .ShortWriteBytes = short_write},
         .Operation = repair,
         .Check = [&](const testing::TFaultRun& run) {
           if (run.Struck && run.Strike.rfind("read ", 0) != 0) {
             EXPECT_NE(run.Code, 0) << run.Strike << " at " << run.FailAt;
           }
           EXPECT_EQ(CodeOf(repair), 0) << run.Strike;
           EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}))
               << run.Strike;
         }});
    EXPECT_GT(struck, 0);
  }
}

// The records of an index order.
class TableVerifyStatusTest : public TableVerifyTest {
 protected:
  // The "Name:Qty" rows of one order, as the cursor walks it.
  std::vector<std::string> Walk(uint8_t index) {
    TDataCursor* cursor = NewCursor("orders");
    TCursorInternals::ClearRange(*cursor);
    cursor->SelectIndexPosition(index);
    TCursorInternals::SetFiltersInEffect(*cursor, index == kPhysicalOrder);
    cursor->RefreshRangeAndFilters();
    cursor->SetToBegin();
    std::vector<uint8_t> image(cursor->RecordSize());
    std::vector<std::string> rows;
    try {
      while (cursor->GetNextRecord(image.data()) == 0)
        rows.push_back(TextOf(*cursor, image.data(), 1) + ":" +
                       std::to_string(IntOf(*cursor, image.data(), 2)));
    } catch (...) {
      FreeCursor(cursor);
      throw;
    }
    FreeCursor(cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// A status byte neither in use nor deleted: the physical order shows the
// slot, the index rebuild skipped it. A repair keeps a record whose
// checksum holds and gives up one whose checksum fails; either way verify
// is sound after it and every order shows the same records.
TEST_F(TableVerifyStatusTest, AnInvalidStatusEndsInUseOrDeleted) {
  struct TCase {
    const char* Name;
    bool BreakChecksum;
    std::vector<std::string> After;
  };
  const std::vector<TCase> cases = {
      {"checksum holds", false, {"apple:1", "pear:2", "plum:3"}},
      {"checksum fails", true, {"apple:1", "plum:3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeOrders({"apple", "pear", "plum"});
    DamageSlot(2, [&](uint8_t* r) {
      r[kRecordStatusOffset] = 7;
      if (c.BreakChecksum) r[kRecordHeaderSize + 2] ^= 0x20;
    });
    const TRun verify = Run(true);
    EXPECT_FALSE(verify.Result);
    ASSERT_FALSE(verify.Lines.empty());
    EXPECT_EQ(verify.Lines.front(),
              "Invalid status for physical record # 2 (logical record ID of 2)");
    const TRun repair = Run(false);
    EXPECT_FALSE(repair.Result);
    ASSERT_FALSE(repair.Lines.empty());
    EXPECT_EQ(repair.Lines.front(),
              "Invalid status for physical record # 2 (logical record ID of 2), error fixed");
    const TRun again = Run(true);
    EXPECT_TRUE(again.Result) << (again.Lines.empty() ? "" : again.Lines.front());
    for (const uint8_t status : SlotStatuses("orders")) EXPECT_LE(status, rsDeleted);
    EXPECT_EQ(Rows("orders"), c.After);
    EXPECT_EQ(Walk(kPhysicalOrder), c.After);
    EXPECT_EQ(Walk(0), c.After);
    EXPECT_EQ(Walk(1), c.After);
    // A slot given up is the next one a record takes.
    TDataCursor* cursor = NewCursor("orders");
    PostOrder(*cursor, "quince", 4);
    EXPECT_EQ(cursor->PhysicalRecordsUsed(), c.BreakChecksum ? 3 : 4);
    FreeCursor(cursor);
    EXPECT_TRUE(Run(true).Result);
    DeleteTableFiles();
  }
}

// A chain that lost its deleted slots (as an older repair left it) is a
// finding; the repair links every deleted slot again, so they are reused.
TEST_F(TableVerifyStatusTest, RepairLinksEveryDeletedSlotIntoTheFreeChain) {
  MakeOrders({"apple", "pear", "plum", "quince", "fig"});
  TDataCursor* cursor = NewCursor("orders", nullptr, true);
  KeyedDelete(*cursor, 2);
  KeyedDelete(*cursor, 4);
  cursor->SetNextFreeRecordNumber(0);
  cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
  FreeCursor(cursor);
  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines, std::vector<std::string>{"Invalid free record chain"});
  const TRun repair = Run(false);
  EXPECT_EQ(repair.Lines, std::vector<std::string>{"Invalid free record chain, error fixed"});
  EXPECT_TRUE(Run(true).Result);
  cursor = NewCursor("orders");
  PostOrder(*cursor, "kiwi", 6);
  PostOrder(*cursor, "lime", 7);
  EXPECT_EQ(cursor->PhysicalRecordsUsed(), 5);
  FreeCursor(cursor);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Rows("orders"),
            (std::vector<std::string>{"apple:1", "fig:5", "kiwi:6", "lime:7", "plum:3"}));
}

// A leaf whose right link points past the file: the tree from the root is
// whole, but a walk along the leaves fails. Verify finds it and a plain
// repair rebuilds the index.
TEST_F(TableVerifyStatusTest, ADamagedLevelChainIsFoundAndRepaired) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("n" + std::to_string(1000 + i));
  MakeOrders(names);
  const std::vector<std::string> all = Walk(kPhysicalOrder);
  ASSERT_EQ(all.size(), names.size());
  TDataCursor* cursor = NewCursor("orders", nullptr, true);
  cursor->SelectIndexPosition(1);
  TPage* page = nullptr;
  ASSERT_TRUE(
      TCursorInternals::FetchPage(*cursor, TCursorInternals::RootPageNumber(*cursor), page));
  ASSERT_FALSE(IsLeafPageType(page->PageType())) << "the index needs more than one leaf";
  const int32_t leaf = page->GetRecordNumber(1);
  TCursorInternals::ReturnPage(*cursor, page);
  ASSERT_TRUE(TCursorInternals::FetchPage(*cursor, leaf, page));
  ASSERT_TRUE(IsLeafPageType(page->PageType()));
  page->SetRightNumber(cursor->DataTable()->IndexFile().IOBlocksUsed() + 50);
  page->SetDirty(true);
  TCursorInternals::ReturnPage(*cursor, page);
  cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
  FreeCursor(cursor);
  EXPECT_EQ(CodeOf([&] { Walk(1); }), KORMEL_INDEXCORRUPT);

  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_EQ(verify.Lines,
            std::vector<std::string>{"Indexes do not match record data and are invalid"});
  EXPECT_FALSE(Run(false).Result);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Walk(1), all);
  EXPECT_EQ(Walk(0), all);
}

// Every record cut off the data file: the keys left in the indexes name no
// record, so the indexes are emptied, and the next record's keys are all
// they hold.
TEST_F(TableVerifyStatusTest, KeysOfNoRecordAreFoundWhenNoRecordIsLeft) {
  MakeOrders({"apple", "pear", "plum"});
  TDataCursor* cursor = NewCursor("orders");
  const int64_t header = cursor->DataTable()->DataFile().HeaderSize();
  FreeCursor(cursor);
  std::filesystem::resize_file(folder.Path() + "/orders.dat", static_cast<uintmax_t>(header));
  const TRun verify = Run(true);
  EXPECT_FALSE(verify.Result);
  EXPECT_NE(std::find(verify.Lines.begin(), verify.Lines.end(),
                      "Indexes do not match record data and are invalid"),
            verify.Lines.end());
  EXPECT_FALSE(Run(false).Result);
  EXPECT_TRUE(Run(true).Result);
  cursor = NewCursor("orders");
  PostOrder(*cursor, "quince", 4);
  FreeCursor(cursor);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Walk(1), std::vector<std::string>{"quince:4"});
}

// A misdirected write copied a later record over an earlier slot and the
// copy is corrupt: the whole record keeps its ID and its key, the copy goes
// and is reported as lost.
TEST_F(TableVerifyStatusTest, AWholeRecordWinsItsKeyOverACorruptCopyBeforeIt) {
  MakeOrders({"apple", "pear", "plum", "quince", "fig"});
  std::vector<uint8_t> quince;
  TDataCursor* cursor = NewCursor("orders");
  quince = ReadSlot(*cursor, 4);
  const size_t qty_at = cursor->GetPhysicalFieldDefinitionByPos(2)->Offset + 1u;
  FreeCursor(cursor);
  DamageSlot(2, [&](uint8_t* r) {
    std::memcpy(r, quince.data(), quince.size());
    r[qty_at] ^= 0x40;
  });
  testing::TDataLostAnswers answers;
  const TRun repair = Run(false, false, &answers);
  EXPECT_FALSE(repair.Result);
  const std::string lost =
      "Error rebuilding index keys for physical record # 2 (logical record ID of 6), error fixed "
      "but physical record deleted";
  EXPECT_NE(std::find(repair.Lines.begin(), repair.Lines.end(), lost), repair.Lines.end());
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].first, dlKeyViolation);
  EXPECT_TRUE(Run(true).Result);
  const std::vector<std::string> after = {"apple:1", "fig:5", "plum:3", "quince:4"};
  EXPECT_EQ(Rows("orders"), after);
  EXPECT_EQ(Walk(1), after);
  // The whole record kept its ID.
  cursor = NewCursor("orders");
  EXPECT_EQ(GetLE32(ReadSlot(*cursor, 4).data() + kRecordIDOffset), 4);
  FreeCursor(cursor);
}

// "orders" with a memo: one record per content, named m1, m2, ...
class TableVerifyBlobTest : public TableVerifyStatusTest {
 protected:
  static constexpr uint16_t kMemo = 3;
  void MakeMemos(const std::vector<std::string>& contents) {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kMemo, "Notes", dtBlob, 0, stMemo));
    CreateTable("orders", testing::CursorTableDefinition(fields));
    TDataCursor* cursor = NewCursor("orders");
    for (size_t k = 0; k < contents.size(); ++k) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, "m" + std::to_string(k + 1));
      PostWithMemo(*cursor, image, contents[k]);
    }
    FreeCursor(cursor);
  }
  // Posts image with memo as its Notes.
  void PostWithMemo(TDataCursor& cursor, std::vector<uint8_t>& image, const std::string& memo) {
    int32_t size = 0;
    cursor.OpenBlob(kMemo, image.data(), kBlobOpenForWriting, {}, size);
    cursor.PutBlob(kMemo, image.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()),
                   static_cast<int32_t>(memo.size()), false);
    Post(cursor, image);
    cursor.FreeBlob(kMemo, image.data(), {});
  }
  // The blocks of slot's chain, first to last.
  std::vector<int32_t> Chain(TDataCursor& cursor, int32_t slot) {
    const std::vector<uint8_t> image = ReadSlot(cursor, slot);
    std::vector<int32_t> chain;
    const size_t at = cursor.GetPhysicalFieldDefinitionByPos(kMemo)->Offset + 1u;
    int32_t block = GetLE32(image.data() + at);
    while (block != 0 && chain.size() < 100) {
      chain.push_back(block);
      TBlock* held = nullptr;
      while (!TCursorInternals::FetchBlock(cursor, block, false, held, 1)) {
      }
      block = held->NextNumber();
      TCursorInternals::ReturnBlock(cursor, held);
    }
    return chain;
  }
  void ChangeBlock(int32_t number, const std::function<void(TBlock&)>& change) {
    TDataCursor* cursor = NewCursor("orders", nullptr, true);
    TBlock* block = nullptr;
    while (!TCursorInternals::FetchBlock(*cursor, number, false, block, 1)) {
    }
    change(*block);
    block->SetDirty(true);
    TCursorInternals::ReturnBlock(*cursor, block);
    cursor->FlushBuffers({.ForceFlush = true, .ForceBlobHeader = true});
    FreeCursor(cursor);
  }
  std::string Memo(int32_t slot) {
    TDataCursor* cursor = NewCursor("orders");
    std::vector<uint8_t> image = ReadSlot(*cursor, slot);
    std::string text;
    int32_t got = 0;
    try {
      int32_t size = 0;
      cursor->OpenBlob(kMemo, image.data(), kBlobOpenForReading, {}, size);
      text.resize(static_cast<size_t>(size));
      if (size > 0) {
        cursor->GetBlob(kMemo, image.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size,
                        got, false);
      }
      cursor->FreeBlob(kMemo, image.data(), {});
    } catch (...) {
      FreeCursor(cursor);
      throw;
    }
    FreeCursor(cursor);
    text.resize(static_cast<size_t>(got));
    return text;
  }
};

// The last block claiming more data than a block holds: every read of the
// BLOB failed, yet a repair counted the claim. It now counts what the block
// holds, and the BLOB reads again.
TEST_F(TableVerifyBlobTest, ALastBlockClaimingMoreThanItHoldsIsCut) {
  const std::string memo(1200, 'q');
  MakeMemos({memo});
  TDataCursor* cursor = NewCursor("orders");
  const std::vector<int32_t> chain = Chain(*cursor, 1);
  const int32_t data = cursor->BlobBlockBufferSize();
  FreeCursor(cursor);
  ASSERT_EQ(chain.size(), 3u);
  ChangeBlock(chain.back(), [](TBlock& b) { b.SetLength(60000); });
  EXPECT_EQ(CodeOf([&] { Memo(1); }), KORMEL_MEMOCORRUPT);
  const std::string where = "physical record # 1 (logical record ID of 1)";
  EXPECT_EQ(Run(true).Lines, (std::vector<std::string>{
                                 "Invalid block size in BLOB file for " + where,
                                 "BLOB size mismatch in BLOB file for " + where}));
  EXPECT_FALSE(Run(false).Result);
  EXPECT_TRUE(Run(true).Result);
  const std::string read = Memo(1);
  EXPECT_EQ(read.size(), static_cast<size_t>(3 * data));
  EXPECT_EQ(read.substr(0, memo.size()), memo);
}

// A damaged link leading from one record's chain into another's: the
// repair cuts the damaged chain and leaves the other whole, whichever of
// the two comes first.
TEST_F(TableVerifyBlobTest, ALinkIntoAnotherChainCutsOnlyTheDamagedChain) {
  const std::string first(1200, 'a');
  const std::string second(1200, 'b');
  for (const bool into_later : {true, false}) {
    SCOPED_TRACE(into_later ? "into a later chain" : "into an earlier chain");
    MakeMemos({first, second});
    TDataCursor* cursor = NewCursor("orders");
    const std::vector<int32_t> a = Chain(*cursor, 1);
    const std::vector<int32_t> b = Chain(*cursor, 2);
    FreeCursor(cursor);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    const int32_t damaged_slot = into_later ? 1 : 2;
    const std::vector<int32_t>& damaged = into_later ? a : b;
    const std::vector<int32_t>& other = into_later ? b : a;
    ChangeBlock(damaged[0], [&](TBlock& block) { block.SetNextNumber(other[1]); });
    EXPECT_FALSE(Run(true).Result);
    EXPECT_FALSE(Run(false).Result);
    EXPECT_TRUE(Run(true).Result);
    EXPECT_EQ(Memo(into_later ? 2 : 1), into_later ? second : first);
    EXPECT_EQ(Memo(damaged_slot), (into_later ? first : second).substr(0, 494));
    DeleteTableFiles();
  }
}

// A BLOB field count lost to damage is a header finding the repair fixes:
// the records' checksums are judged as the repaired header makes them, with
// the BLOB fields masked, so the repair goes ahead.
TEST_F(TableVerifyBlobTest, ALostBlobFieldCountIsRepairedNotRefused) {
  const std::string memo(700, 'm');
  MakeMemos({memo});
  const std::string path = folder.Path() + "/orders.dat";
  std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  TDataHeader header = DecodeDataHeader(bytes.data());
  ASSERT_EQ(header.BlobFieldCount, 1);
  header.BlobFieldCount = 0;
  EncodeDataHeader(header, bytes.data());
  testing::PatchFileBytes(path, 0, bytes);
  EXPECT_EQ(CodeOf([&] { EXPECT_FALSE(Run(false).Result); }), 0);
  EXPECT_TRUE(Run(true).Result);
  EXPECT_EQ(Memo(1), memo);
}

// A misdirected write left the first 60 of a record's 72 bytes over another
// slot: the partial copy has the record's ID, name and memo link but not its
// last field, so its checksum fails. Whichever of the two slots comes first,
// the intact record keeps its ID, its key and its memo; the copy goes, and
// its link into the intact record's chain goes with it, so a record posted
// later into the freed slot leaves that memo alone.
TEST_F(TableVerifyBlobTest, APartialCopyOfARecordLosesToTheRecordWhicheverComesFirst) {
  struct TCase {
    int32_t Source;  // the intact record
    int32_t Target;  // the slot the partial copy went over
    bool ForceRebuild;
    bool KeyByKey;  // the indexes rebuilt key by key, not sorted
  };
  const std::vector<TCase> cases = {{4, 2, false, false}, {2, 4, false, false},
                                    {4, 2, true, false},  {4, 2, false, true},
                                    {2, 4, true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.Source) + " copied over slot " +
                 std::to_string(c.Target) + (c.ForceRebuild ? ", every index rebuilt" : "") +
                 (c.KeyByKey ? ", key by key" : ""));
    SetKeyByKeyIndexBuilds(c.KeyByKey);
    TScopeGuard sorted([] { SetKeyByKeyIndexBuilds(false); });
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kMemo, "Notes", dtBlob, 0, stMemo));
    fields.push_back(testing::MakeField(4, "Code", dtInteger, 0));
    TIndexDefinition primary;
    CreateTable("orders", testing::CursorTableDefinition(
                              fields, {primary, testing::IndexOn("ByName", {1}, fields, true)}));
    const std::vector<std::string> names = {"apple", "pear", "plum", "quince", "fig"};
    std::vector<std::string> memos;
    TDataCursor* cursor = NewCursor("orders");
    for (size_t k = 0; k < names.size(); ++k) {
      memos.push_back(std::string(600 + 100 * k, static_cast<char>('a' + k)));
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, names[k]);
      PutInt(*cursor, image.data(), 2, static_cast<int32_t>(k) + 1);
      PutInt(*cursor, image.data(), 4, 1000 + static_cast<int32_t>(k));
      PostWithMemo(*cursor, image, memos[k]);
    }
    ASSERT_EQ(cursor->RecordSize(), 72);
    const std::vector<uint8_t> source = ReadSlot(*cursor, c.Source);
    FreeCursor(cursor);
    DamageSlot(c.Target, [&](uint8_t* r) { std::memcpy(r, source.data(), 60); });

    const TRun repair = Run(false, c.ForceRebuild);
    EXPECT_FALSE(repair.Result);
    const TRun verify = Run(true);
    EXPECT_TRUE(verify.Result) << (verify.Lines.empty() ? "" : verify.Lines.front());
    std::vector<std::string> after;
    for (size_t k = 0; k < names.size(); ++k)
      if (static_cast<int32_t>(k) + 1 != c.Target)
        after.push_back(names[k] + ":" + std::to_string(k + 1));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Rows("orders"), after);
    EXPECT_EQ(Walk(1), after);
    cursor = NewCursor("orders");
    EXPECT_EQ(GetLE32(ReadSlot(*cursor, c.Source).data() + kRecordIDOffset), c.Source);
    FreeCursor(cursor);
    EXPECT_EQ(Memo(c.Source), memos[static_cast<size_t>(c.Source) - 1]);

    // The freed slot takes the next record, memo and all.
    cursor = NewCursor("orders");
    std::vector<uint8_t> image = NewRecord(*cursor);
    PutText(*cursor, image.data(), 1, "kiwi");
    PutInt(*cursor, image.data(), 2, 9);
    const std::string kiwi(900, 'k');
    PostWithMemo(*cursor, image, kiwi);
    EXPECT_EQ(cursor->PhysicalRecordsUsed(), 5);
    FreeCursor(cursor);
    EXPECT_EQ(Memo(c.Target), kiwi);
    EXPECT_EQ(Memo(c.Source), memos[static_cast<size_t>(c.Source) - 1]);
    EXPECT_TRUE(Run(true).Result);
    DeleteTableFiles();
  }
}

// Definitions whose sizes and places disagree: which is right cannot be
// told, and a repair by either would misread every record. The repair
// refuses with an engine error and leaves the files as they were.
TEST_F(TableVerifyStatusTest, DefinitionsBeyondRepairAreRefusedAndLeftAsTheyWere) {
  MakeOrders({"apple", "pear", "plum"});
  const std::string path = folder.Path() + "/orders.dat";
  std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  TFieldDefinition name = DecodeFieldDefinition(bytes.data() + kDataHeaderSize);
  name.Length = 40;
  EncodeFieldDefinition(name, bytes.data() + kDataHeaderSize);
  testing::PatchFileBytes(path, 0, bytes);
  const std::vector<uint8_t> before = Files();
  EXPECT_FALSE(Run(true).Result);
  EXPECT_EQ(CodeOf([&] { Run(false); }), KORMEL_HEADERCORRUPT);
  EXPECT_EQ(Files(), before);
}

// The first field's number and name zeroed (with the header's last bytes):
// both can be told again from the field's place, so the repair renames and
// renumbers the field and the keys it rebuilds read the field under its
// repaired number. Were the repair unable to key the records, it would have
// to refuse and change nothing; either way no record goes.
TEST_F(TableVerifyTest, ARepairedFieldNumberStillKeysEveryRecord) {
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("n" + std::to_string(100 + i));
  MakeOrders(names);
  const std::vector<std::string> rows = Rows("orders");
  const std::string path = folder.Path() + "/orders.dat";
  testing::PatchFileBytes(path, 499, std::vector<uint8_t>(55, 0));
  const std::vector<uint8_t> before = Files();
  TRun repair{};
  const uint16_t code = CodeOf([&] { repair = Run(false); });
  if (code != 0) {
    EXPECT_EQ(Files(), before) << "a repair refused with " << code << " changed the files";
    return;
  }
  for (const std::string& line : repair.Lines)
    EXPECT_EQ(line.find("Unexpected error"), std::string::npos) << line;
  const TRun verify = Run(true);
  EXPECT_TRUE(verify.Result) << (verify.Lines.empty() ? "" : verify.Lines.front());
  EXPECT_EQ(Rows("orders"), rows);
}

TEST_F(TableVerifyTest, GuardsComeFirst) {
  MakeOrders({"apple"});
  TDataCursor* open = NewCursor("orders", nullptr, true);
  EXPECT_EQ(CodeOf([&] { RepairTable(*open, {.VerifyOnly = true}); }), KORMEL_TABLEOPEN);
  FreeCursor(open);
  TDataCursor* shared = NewCursor("orders", nullptr, false, false);
  EXPECT_EQ(CodeOf([&] { RepairTable(*shared, {.VerifyOnly = true}); }), KORMEL_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace kormel
