#include "engine/cursor/table_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "engine/core/index_format.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/ordered_record_read.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// What an optimized table holds: its files' bytes past their headers,
// its counters, rows and memos.
struct TOptimizedSide {
  std::string Name;
  std::vector<char> Data, Blobs, Index;
  std::vector<int64_t> Counters;
  std::vector<std::string> Rows, Memos;
};

class OptimizeTableTest : public testing::TableCheckFixture {
 protected:
  // A table with an index on Qty, records posted in falling Qty order and
  // every third deleted again.
  std::vector<std::string> MakeOrders(const std::string& name, int count) {
    const std::vector<TFieldDefinition> fields = OrderFields();
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false)}));
    TDataCursor* cursor = NewCursor(name);
    std::vector<std::string> rows;
    for (int n = 0; n < count; ++n) PostOrder(*cursor, "R" + std::to_string(n), 100 - n);
    for (int n = 0; n < count; n += 3) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, "R" + std::to_string(n));
      cursor->SetIndexPosition(0);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(image.data()) == 0)
        if (TextOf(*cursor, image.data(), 1) == "R" + std::to_string(n)) break;
      cursor->DeleteRecord(image.data(), true);
    }
    FreeCursor(cursor);
    for (int n = 0; n < count; ++n)
      if (n % 3 != 0) rows.push_back("R" + std::to_string(n) + ":" + std::to_string(100 - n));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> FilesOf() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Each file's bytes, in the order given.
  std::vector<std::vector<char>> BytesOf(const std::vector<std::string>& files) {
    std::vector<std::vector<char>> all;
    for (const std::string& file : files) {
      std::ifstream in(folder.Path() + "/" + file, std::ios::binary);
      all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  uint32_t Optimize(const std::string& name, const std::string& index, bool suppress) {
    TDataCursor* cursor = NewCursor(name, nullptr, true, false);
    const uint32_t copied = OptimizeTable(*cursor, index, suppress, false);
    FreeCursor(cursor);
    return copied;
  }

  // The file's bytes from offset from on.
  std::vector<char> FileBytesFrom(const std::string& file, int64_t from) {
    std::ifstream in(folder.Path() + "/" + file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::vector<char>(bytes.begin() + std::min<int64_t>(from, bytes.size()), bytes.end());
  }

  // Posts records records to the table name (Name "Rn", a random Qty, with
  // memos a memo of its own on every seventh), then deletes every fifth
  // record again, memos with them.
  void FillForBlockAppends(const std::string& name, int records, bool memos) {
    TDataCursor* cursor = NewCursor(name);
    std::mt19937 random(20261214);
    for (int n = 0; n < records; ++n) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, "R" + std::to_string(n));
      PutInt(*cursor, image.data(), 2, static_cast<int32_t>(random() % 50));
      const bool memo = memos && n % 7 == 3;
      if (memo) {
        const std::string text(random() % 1500 + 1, static_cast<char>('a' + n % 26));
        int32_t size = 0;
        cursor->OpenBlob(3, image.data(), kBlobOpenForWriting, {}, size);
        cursor->PutBlob(3, image.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<int32_t>(text.size()), false);
      }
      Post(*cursor, image);
      if (memo) cursor->FreeBlob(3, image.data(), {});
    }
    std::vector<uint8_t> image = NewRecord(*cursor);
    cursor->SetIndexPosition(0);
    cursor->SetToBegin();
    for (int n = 0; cursor->GetNextRecord(image.data()) == 0; ++n)
      if (n % 5 == 0) cursor->DeleteRecord(image.data(), true);
    FreeCursor(cursor);
  }

  // The memo of each record of name, in physical order.
  std::vector<std::string> MemosOf(const std::string& name) {
    std::vector<std::string> memos;
    TDataCursor* cursor = NewCursor(name);
    std::vector<uint8_t> image = NewRecord(*cursor);
    cursor->SetIndexPosition(0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(image.data()) == 0) {
      int32_t size = 0;
      cursor->OpenBlob(3, image.data(), kBlobOpenForReading, {}, size);
      std::string text(static_cast<size_t>(size), '\0');
      int32_t got = 0;
      if (size > 0)
        cursor->GetBlob(3, image.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, got,
                        false);
      cursor->FreeBlob(3, image.data(), {});
      memos.push_back(text);
    }
    FreeCursor(cursor);
    return memos;
  }

  // Reads out.Name as optimized into out (its rows only where a session
  // without the password reads them), and checks that the table verifies.
  void ReadOptimized(TOptimizedSide& out, bool encrypted) {
    TDataCursor* cursor = NewCursor(out.Name);
    const TDataFile& data = cursor->DataTable()->DataFile();
    out.Counters = {cursor->RecordCount(), cursor->PhysicalRecordsUsed(),
                    cursor->LastRecordID(), cursor->LastAutoIncID(),
                    cursor->LastBlobSignature()};
    const int64_t header = data.HeaderSize();
    const int64_t blob_header = cursor->DataTable()->BlobFile().HeaderSize();
    FreeCursor(cursor);
    out.Data = FileBytesFrom(out.Name + ".dat", header);
    out.Blobs = FileBytesFrom(out.Name + ".blb", blob_header);
    // The index pages, past the header and the definitions.
    out.Index = FileBytesFrom(out.Name + ".idx", kIndexFileHeaderSize);
    // Rows reads through a session of its own, which has no password.
    if (!encrypted) out.Rows = Rows(out.Name);
    out.Memos = MemosOf(out.Name);
    cursor = NewCursor(out.Name, nullptr, true, false);
    EXPECT_TRUE(RepairTable(*cursor, {.VerifyOnly = true})) << out.Name;
    FreeCursor(cursor);
  }
};

TEST_F(OptimizeTableTest, RecordsLieInIndexOrderWithoutDeletedSlots) {
  const std::vector<std::string> rows = MakeOrders("o", 12);
  std::vector<int32_t> ids;
  {
    TDataCursor* cursor = NewCursor("o");
    for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
      const std::vector<uint8_t> image = ReadSlot(*cursor, n);
      if (image[0] == 0) ids.push_back(TDataCursor::GetRecordID(image.data()));
    }
    FreeCursor(cursor);
  }
  EXPECT_EQ(Optimize("o", "ByQty", false), rows.size());
  EXPECT_EQ(Rows("o"), rows);
  TDataCursor* cursor = NewCursor("o");
  ASSERT_EQ(cursor->PhysicalRecordsUsed(), static_cast<int32_t>(rows.size()));
  std::vector<int32_t> after;
  for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
    const std::vector<uint8_t> image = ReadSlot(*cursor, n);
    after.push_back(TDataCursor::GetRecordID(image.data()));
    if (n == 1) continue;
    EXPECT_LT(IntOf(*cursor, ReadSlot(*cursor, n - 1).data(), 2), IntOf(*cursor, image.data(), 2));
  }
  FreeCursor(cursor);
  // Rising Qty is falling posting order: the same IDs, reversed.
  std::reverse(after.begin(), after.end());
  EXPECT_EQ(after, ids);
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/o.dbk"));
  EXPECT_EQ(Optimize("o", "", true), rows.size());
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/o.dbk"));
  EXPECT_EQ(Rows("o"), rows);
}

TEST_F(OptimizeTableTest, EmptyTableAndUnknownIndex) {
  MakeOrders("e", 0);
  EXPECT_EQ(Optimize("e", "", true), 0u);
  EXPECT_EQ(testing::CodeOf([&] { Optimize("e", "nope", true); }), KORMEL_INVALIDINDEXNAME);
}

// A header counting fewer live records than the table holds, or an
// ordering index that reads empty over live records: optimize, batched or
// record by record, copies every record or fails with the table's files as
// they were, never swapping in a table short of records.
TEST_F(OptimizeTableTest, AHeaderCountingTooFewLiveRecordsLosesNone) {
  // A header count; -1: the ordering index's root cleared instead.
  for (const int32_t header : {0, 5, -1}) {
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(header);
      SCOPED_TRACE(batched ? "batched" : "record by record");
      const std::string name = "h" + std::to_string(header + 1) + (batched ? "b" : "r");
      const std::vector<std::string> rows = MakeOrders(name, 60);
      ASSERT_EQ(rows.size(), 40u);
      TDataCursor* cursor = NewCursor(name, nullptr, true);
      if (header >= 0) {
        cursor->SetTotalRecordCount(header);
      } else {
        cursor->SelectIndexPosition(1);
        cursor->SetRootPageNumber(0);
      }
      cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
      FreeCursor(cursor);
      const std::vector<std::string> files = FilesOf();
      const std::vector<std::vector<char>> bytes = BytesOf(files);
      SetRecordByRecordCopies(!batched);
      SetOrderedReadBatchRecords(batched ? 16 : 0);
      TScopeGuard back([] {
        SetRecordByRecordCopies(false);
        SetOrderedReadBatchRecords(0);
      });
      uint32_t copied = 0;
      const uint16_t code = testing::CodeOf([&] { copied = Optimize(name, "ByQty", true); });
      if (code == 0) {
        EXPECT_EQ(copied, rows.size());
        EXPECT_EQ(Rows(name), rows);
      } else {
        EXPECT_EQ(code, KORMEL_HEADERCORRUPT);
        ASSERT_EQ(FilesOf(), files);
        EXPECT_TRUE(BytesOf(files) == bytes);
      }
    }
  }
}

TEST_F(OptimizeTableTest, FailingAtAnyFileOperationLeavesTheTableAndNoWorkTable) {
  const std::vector<std::string> rows = MakeOrders("f", 9);
  std::vector<std::string> files;
  testing::TFaultSweep sweep;
  sweep.Setup = [&] {
    for (const char* backup : {"/f.dbk", "/f.ibk"}) std::filesystem::remove(folder.Path() + backup);
    files = FilesOf();
  };
  sweep.Operation = [&] { Optimize("f", "ByQty", true); };
  sweep.Check = [&](const testing::TFaultRun& run) {
    try {
      EXPECT_EQ(Rows("f"), rows) << run.Strike;
      TDataCursor* check = NewCursor("f");
      EXPECT_EQ(check->IndexCount(), 1) << run.Strike;
      FreeCursor(check);
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << run.Strike << ": " << e.what();
    }
    std::vector<std::string> now = FilesOf();
    // Only a failed removal of a backup leaves one behind.
    if (run.Code != 0 && run.Strike.rfind("delete of", 0) == 0) {
      std::erase_if(now, [](const std::string& f) { return f.ends_with("bk"); });
    }
    EXPECT_EQ(now, files) << run.Strike;
  };
  sweep.NothingLeftOpen = false;
  EXPECT_GT(testing::SweepFileFaults(sweep), 10);
}

// Optimize writes its records in whole blocks past the cache; appended one
// by one through the cache they must come out the same: the same bytes in
// every slot of the data file and every block of the BLOB file, the same
// counters, a table that verifies. Records with a memo of their own (which
// go through the cursor's append between runs of blocks), deleted slots,
// an automatic increment and three indexes, plain and enciphered. The block
// path reads its source in batches past the cache: once in one batch, once
// in batches of a few dozen records (the ordering index's duplicates in
// random slots, so each batch reads runs with gaps). Without memos every
// record goes in blocks and the indexes take the keys gathered as the
// records went in: also with a key budget that gathers one index per pass
// and spills its keys to runs.
TEST_F(OptimizeTableTest, BlockAppendsLeaveTheBytesRecordByRecordAppendsLeave) {
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(testing::MakeField(3, "Notes", dtBlob, 0, stMemo));
  fields.push_back(testing::MakeField(4, "Seq", dtInteger, 0, stAutoInc));
  // Ordered by ByQty (many equal keys) and by a descending,
  // case-insensitive, compressed text index, whose leaves the batched read
  // walks as they are stored.
  TIndexDefinition by_name_down = testing::IndexOn("ByNameDown", {1}, fields, false);
  by_name_down.KeyDescending = true;
  by_name_down.KeyCaseInsensitive = true;
  by_name_down.KeyCompressionType = kcBoth;
  const std::vector<TIndexDefinition> indexes = {
      TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false),
      testing::IndexOn("ByName", {1}, fields, true), by_name_down};
  session->AddPassword("secret");
  const std::vector<std::tuple<bool, std::string, bool>> cases = {{false, "ByQty", true},
                                                                  {true, "ByQty", true},
                                                                  {false, "ByNameDown", true},
                                                                  {true, "ByNameDown", false}};
  for (const auto& [encrypted, order, memos] : cases) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    SCOPED_TRACE(order);
    SCOPED_TRACE(memos ? "memos" : "no memos");
    // The side with the small key budget only where the keys are gathered
    // as the records go in, over fewer records.
    std::vector<TOptimizedSide> sides(memos ? 3 : 4);
    const int records = memos ? 700 : 350;
    for (int side = 0; side < static_cast<int>(sides.size()); ++side) {
      TOptimizedSide& out = sides[static_cast<size_t>(side)];
      out.Name = std::string(encrypted ? "e" : "p") + order.substr(2, 1) + (memos ? "m" : "") +
                 std::to_string(side);
      TTableSettings definition = testing::CursorTableDefinition(fields, indexes);
      definition.Encrypted = encrypted;
      definition.Password = encrypted ? "secret" : "";
      CreateTable(out.Name, definition);
      FillForBlockAppends(out.Name, records, memos);

      SetRecordByRecordCopies(side == 0);
      SetOrderedReadBatchRecords(side == 2 ? 37 : 0);
      // A few hundred keys at a time: one index per pass, in runs.
      SetIndexBuildKeyBudget(side == 3 ? 4096 : 0);
      TScopeGuard back([] {
        SetRecordByRecordCopies(false);
        SetOrderedReadBatchRecords(0);
        SetIndexBuildKeyBudget(0);
      });
      Optimize(out.Name, order, true);
      ReadOptimized(out, encrypted);
    }
    EXPECT_GT(sides[0].Memos.size(), static_cast<size_t>(records) * 5 / 7);
    EXPECT_LT(sides[0].Memos.size(), static_cast<size_t>(records));
    if (memos) {
      EXPECT_GT(sides[0].Blobs.size(), 4096u);
    }
    for (size_t side = 1; side < sides.size(); ++side) {
      SCOPED_TRACE(sides[side].Name);
      EXPECT_EQ(sides[0].Counters, sides[side].Counters);
      EXPECT_EQ(sides[0].Rows, sides[side].Rows);
      EXPECT_EQ(sides[0].Memos, sides[side].Memos);
      EXPECT_EQ(sides[0].Data.size(), sides[side].Data.size());
      EXPECT_TRUE(sides[0].Data == sides[side].Data);
      EXPECT_TRUE(sides[0].Blobs == sides[side].Blobs);
      EXPECT_TRUE(sides[0].Index == sides[side].Index);
    }
  }
}

// Ordering index entries that name a deleted slot or a slot past the
// records: the batched read passes over the first and stops at the second
// as a step through the index does, with the same bytes or the same error
// and the table's files as they were.
TEST_F(OptimizeTableTest, DamagedOrderingEntriesEndTheBatchedReadAsAStepEndsThem) {
  for (const bool past_end : {false, true}) {
    SCOPED_TRACE(past_end ? "past the records" : "deleted slot");
    std::vector<uint16_t> codes;
    std::vector<std::vector<char>> data;
    for (const bool batched : {false, true}) {
      const std::string name = std::string(past_end ? "e" : "d") + (batched ? "b" : "r");
      MakeOrders(name, 40);
      TDataCursor* writer = NewCursor(name);
      // Slot 1 was deleted again; the entry sits among the others.
      const int32_t slot = past_end ? writer->PhysicalRecordsUsed() + 1 : 1;
      writer->SelectIndexPosition(1);
      std::vector<uint8_t> image = NewRecord(*writer);
      PutInt(*writer, image.data(), 2, 80);
      std::vector<uint8_t> key(writer->KeySize());
      writer->GetKeyValues(image.data(), key.data());
      writer->WriteLockTable();
      writer->AddIndexKey(key.data(), slot);
      writer->FlushBuffers({.ForceIndexHeader = true});
      writer->WriteUnlockTable();
      FreeCursor(writer);
      const std::vector<std::string> files = FilesOf();
      SetRecordByRecordCopies(!batched);
      SetOrderedReadBatchRecords(batched ? 4 : 0);
      TScopeGuard back([] {
        SetRecordByRecordCopies(false);
        SetOrderedReadBatchRecords(0);
      });
      codes.push_back(testing::CodeOf([&] { Optimize(name, "ByQty", true); }));
      TDataCursor* check = NewCursor(name);
      const int64_t header = check->DataTable()->DataFile().HeaderSize();
      FreeCursor(check);
      // Past the header, whose stamps differ: the slots.
      std::ifstream in(folder.Path() + "/" + name + ".dat", std::ios::binary);
      in.seekg(header);
      data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (past_end) {
        EXPECT_EQ(FilesOf(), files);
      }
    }
    EXPECT_EQ(codes[0], past_end ? KORMEL_INDEXCORRUPT : 0);
    EXPECT_EQ(codes[1], codes[0]);
    EXPECT_GT(data[0].size(), 0u);
    EXPECT_TRUE(data[0] == data[1]);
  }
}

// A damaged chain of the ordering index's leaves ends the optimize with the
// error a step through the index meets, read in batches or record by
// record, and leaves the table's files as they were, byte for byte: a
// chain looping back, and a neighbour past the index file's pages, also the
// page just past them (where the cache would append one).
TEST_F(OptimizeTableTest, ADamagedLeafChainEndsTheOptimizeAsAStepEndsIt) {
  const std::vector<TFieldDefinition> fields = OrderFields();
  // 0: the chain loops; else the right link is the pages used + past.
  for (const int past : {0, 5, 1}) {
    const bool loop = past == 0;
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(past);
      SCOPED_TRACE(batched ? "batched" : "record by record");
      const std::string name = (loop ? std::string("l") : "p" + std::to_string(past)) + (batched ? "b" : "r");
      TTableSettings settings = testing::CursorTableDefinition(
          fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false)});
      settings.IndexPageSize = 1024;
      CreateTable(name, settings);
      TDataCursor* writer = NewCursor(name);
      for (int n = 0; n < 400; ++n) PostOrder(*writer, "R" + std::to_string(n), n % 97);
      writer->SelectIndexPosition(1);
      // The first two leaves, down the leftmost entries.
      int32_t first = TCursorInternals::RootPageNumber(*writer);
      for (;;) {
        TPage* page = nullptr;
        ASSERT_TRUE(TCursorInternals::FetchPage(*writer, first, page));
        const bool leaf = IsLeafPageType(page->PageType());
        const int32_t below = page->GetRecordNumber(1);
        TCursorInternals::ReturnPage(*writer, page);
        if (leaf) break;
        first = below;
      }
      writer->WriteLockTable();
      TPage* leaf = nullptr;
      ASSERT_TRUE(TCursorInternals::FetchPage(*writer, first, leaf));
      const int32_t second = leaf->RightNumber();
      ASSERT_NE(second, 0);
      if (loop) {
        TPage* next = nullptr;
        ASSERT_TRUE(TCursorInternals::FetchPage(*writer, second, next));
        next->SetRightNumber(first);
        leaf->SetLeftNumber(second);
        TCursorInternals::ReturnPage(*writer, next);
      } else {
        leaf->SetRightNumber(writer->DataTable()->PhysicalPagesUsed() + past);
      }
      TCursorInternals::ReturnPage(*writer, leaf);
      writer->FlushBuffers({.ForceIndexHeader = true});
      writer->WriteUnlockTable();
      FreeCursor(writer);
      const std::vector<std::string> files = FilesOf();
      const std::vector<std::vector<char>> bytes = BytesOf(files);
      SetRecordByRecordCopies(!batched);
      SetOrderedReadBatchRecords(batched ? 16 : 0);
      TScopeGuard back([] {
        SetRecordByRecordCopies(false);
        SetOrderedReadBatchRecords(0);
      });
      EXPECT_EQ(testing::CodeOf([&] { Optimize(name, "ByQty", true); }), KORMEL_INDEXCORRUPT);
      ASSERT_EQ(FilesOf(), files);
      EXPECT_TRUE(BytesOf(files) == bytes);
    }
  }
}

// A copy keeps every record and index; the first copied index is not
// unique, so it stays secondary beside the automatic primary index.
TEST_F(OptimizeTableTest, CopyNeverMakesANonUniqueIndexPrimary) {
  const std::vector<TFieldDefinition> fields = OrderFields();
  CreateTable("src", testing::CursorTableDefinition(
                         fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false),
                                  testing::IndexOn("ByName", {1}, fields, true)}));
  TDataCursor* source = NewCursor("src");
  for (const auto& [name, qty] : std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 2}, {"c", 1}})
    PostOrder(*source, name, qty);
  CopyTable(*source, "", "dst", /*CopyIndexes=*/true, false);
  CopyTable(*source, "", "plain", /*CopyIndexes=*/false, false);
  FreeCursor(source);
  const std::vector<std::string> rows = {"a:2", "b:2", "c:1"};
  EXPECT_EQ(Rows("dst"), rows);
  EXPECT_EQ(Rows("plain"), rows);
  TDataCursor* copy = NewCursor("dst");
  EXPECT_TRUE(copy->DataTable()->AutoPrimaryIndex());
  ASSERT_EQ(copy->IndexCount(), 2);
  EXPECT_FALSE(copy->GetIndexDefinition(1).KeyUnique);
  EXPECT_TRUE(copy->GetIndexDefinition(2).KeyUnique);
  FreeCursor(copy);
  EXPECT_EQ(NewCursor("plain")->IndexCount(), 0);
}

}  // namespace
}  // namespace kormel
