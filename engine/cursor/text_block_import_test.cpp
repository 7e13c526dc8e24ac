// An import into an empty table writes its records in whole blocks and
// builds the indexes at the end; an export of a view nobody else changes
// reads it in batches past the cache. Both must leave what the cursor's own
// record-by-record paths leave: the same records in the same slots, the
// same counters, indexes that answer alike, the same error at the same line,
// the same text.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/ordered_record_read.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// Name (unique, case-insensitive), Qty (descending, duplicates), Code
// (unique with Name, case-sensitive) and an automatic increment.
std::vector<TFieldDefinition> BulkFields() {
  TFieldDefinition serial = testing::MakeField(4, "Serial", dtInteger, 0);
  serial.SubType = stAutoInc;
  // Wide texts: few lines fill a run of blocks.
  return {testing::MakeField(1, "Name", dtString, 120), testing::MakeField(2, "Qty", dtInteger, 0),
          testing::MakeField(3, "Code", dtString, 120), serial};
}

// Slot 0 is the automatic index unless Primary names a unique one. Noted
// adds a wide field no index holds: few lines fill a run of blocks and a
// chunk of text.
TTableSettings BulkTable(bool Primary, bool Noted = false) {
  std::vector<TFieldDefinition> fields = BulkFields();
  if (Noted) fields.push_back(testing::MakeField(5, "Note", dtString, 512));
  TIndexDefinition by_name = testing::IndexOn("ByName", {1}, fields, true);
  by_name.KeyCaseInsensitive = true;
  TIndexDefinition by_qty = testing::IndexOn("ByQty", {2}, fields, false);
  by_qty.KeyDescending = true;
  TIndexDefinition by_code = testing::IndexOn("ByCodeName", {3, 1}, fields, true);
  if (Primary) return testing::CursorTableDefinition(fields, {by_code, by_name, by_qty});
  return testing::CursorTableDefinition(fields, {TIndexDefinition{}, by_name, by_qty, by_code});
}

// Count lines of distinct names in mixed case, quantities with duplicates
// and NULLs, codes with NULLs; from a fixed seed.
std::vector<std::string> BulkLines(int32_t Count, uint32_t Seed) {
  std::mt19937 rng(Seed);
  std::vector<std::string> lines;
  for (int32_t n = 0; n < Count; ++n) {
    std::string name = "n" + std::to_string(n * 7919 % 1000003);
    for (char& c : name)
      if (rng() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string qty =
        rng() % 13 == 0 ? "" : std::to_string(static_cast<int32_t>(rng() % 500) - 250);
    const std::string code = rng() % 11 == 0 ? "" : "\"c" + std::to_string(rng() % 40) + "\"";
    lines.push_back("\"" + name + "\"," + qty + "," + code);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class TextBlockTransferTest : public testing::TableCheckFixture {
 protected:
  ~TextBlockTransferTest() override { SetRecordByRecordTextTransfers(false); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The outcome of an import: its count or its error with its place.
  struct TOutcome {
    int32_t Count = -1;
    uint16_t Code = 0;
    std::string Message;
    int32_t Line = 0;
    int32_t Column = 0;
  };

  TOutcome Import(TDataCursor& cursor, const std::string& text, bool record_by_record) {
    Write("bulk.txt", text);
    // The automatic increment (field 4) takes no column.
    std::vector<TFieldDefinition*> list;
    for (uint16_t pos = 1; pos <= cursor.PhysicalFieldCount(); ++pos)
      if (pos != 4) list.push_back(cursor.GetFieldDefinitionByPos(pos));
    uint16_t count = static_cast<uint16_t>(list.size());
    SetRecordByRecordTextTransfers(record_by_record);
    TScopeGuard back([] { SetRecordByRecordTextTransfers(false); });
    TOutcome outcome;
    try {
      outcome.Count = ImportTable(cursor, File("bulk.txt"), {.Delimiter = ','}, count, list, 1023);
    } catch (const EKORMELEngineError& e) {
      outcome.Code = e.ErrorCode;
      outcome.Message = e.what();
      outcome.Line = e.ErrorLine;
      outcome.Column = e.ErrorColumn;
    }
    return outcome;
  }

  // Every slot's bytes, the counters, and each index's record numbers
  // walked forward and backward.
  std::vector<std::string> State(TDataCursor& cursor) {
    std::vector<std::string> state;
    state.push_back("count " + std::to_string(cursor.TotalRecordCount()) + " slots " +
                    std::to_string(cursor.PhysicalRecordsUsed()) + " id " +
                    std::to_string(cursor.LastRecordID()) + " auto " +
                    std::to_string(cursor.LastAutoIncID()));
    for (int32_t n = 1; n <= cursor.PhysicalRecordsUsed(); ++n) {
      const std::vector<uint8_t> image = ReadSlot(cursor, n);
      state.emplace_back(image.begin(), image.end());
    }
    std::vector<uint8_t> image = NewRecord(cursor);
    for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
      cursor.SetIndexPosition(pos);
      std::string forward = "index " + std::to_string(pos) + ":";
      cursor.SetToBegin();
      while (cursor.GetNextRecord(image.data()) == 0)
        forward += " " + std::to_string(cursor.PhysicalRecordNumber());
      std::string backward = "back " + std::to_string(pos) + ":";
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(image.data()) == 0)
        backward += " " + std::to_string(cursor.PhysicalRecordNumber());
      state.push_back(forward);
      state.push_back(backward);
    }
    cursor.SetIndexPosition(0);
    return state;
  }
};

// The two ways into the same empty tables, line for line: without an
// error, a key violation at the second, a middle and the last line (the
// middle one differing only in case under the case-insensitive index, one
// under the compound primary index, which the posts check first), NULL
// keys, a violation before and after a bad number, the engine's record
// limit reached. The records are wide: the large cases hold more lines
// than one block run, and one is taken back across runs. With a small key memory the sorted builds
// spill runs to files; a run file that cannot be made or written (a full
// temporary folder), which the posts never need, must not change the
// outcome, with or without a violation in a later line.
TEST_F(TextBlockTransferTest, BlockImportLeavesWhatRecordByRecordPostsLeave) {
  constexpr int32_t kLines = 1500;
  constexpr int32_t kSome = 700;
  const auto noted = [](const std::string& line) {
    return line + ",\"" + std::string(60, 'w') + "\"";
  };
  std::vector<std::string> lines = BulkLines(kLines, 20261214);
  for (std::string& line : lines) line = noted(line);
  const auto with = [&](std::vector<std::pair<int32_t, std::string>> changes, int32_t count) {
    std::vector<std::string> text(lines.begin(), lines.begin() + count);
    for (auto& [at, line] : changes) text[static_cast<size_t>(at - 1)] = line;
    return Joined(text);
  };
  std::string upper = lines[99];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct TCase {
    const char* what;
    bool primary;
    std::string text;
    const char* index;  // the index a key violation names
    int32_t most_records = 0;  // the engine's limit while it runs (0: as it is)
    // Operations of which the first on a run file of the sorted build
    // fails, the key memory made small (0: none fails).
    uint32_t run_fault = 0;
  };
  const uint32_t run_create = FileOperationBit(TFileOperation::Create);
  const uint32_t run_write = FileOperationBit(TFileOperation::Write);
  const TCase cases[] = {
      {"no error", false, with({}, kLines), ""},
      {"no error, unique primary", true, with({}, kSome), ""},
      {"second line repeats the first", false, with({{2, lines[0]}}, kSome), "ByName"},
      {"middle line repeats one in other case", false, with({{kLines / 2, upper}}, kLines),
       "ByName"},
      {"last line repeats the first", false, with({{kSome, lines[0]}}, kSome), "ByName"},
      {"last line of many repeats the first", false, with({{kLines, lines[0]}}, kLines),
       "ByName"},
      {"primary key repeated in a middle line", true,
       with({{200, noted("\"other\",1,\"k\"")}, {600, noted("\"other\",2,\"k\"")}}, kSome),
       "Primary"},
      {"NULL names", false, with({{10, noted(",1,")}, {20, noted(",2,")}}, 100), "ByName"},
      {"violation before a bad number", false,
       with({{300, lines[3]}, {400, noted("\"x\",1y,")}}, kSome), "ByName"},
      {"bad number before a violation", false,
       with({{300, noted("\"x\",1y,")}, {400, lines[3]}}, kSome), ""},
      {"a short file", false, with({}, 3), ""},
      {"the table's limit reached at line 51", false, with({}, 100), "", 50},
      {"no run file made", false, with({}, kSome), "", 0, run_create},
      {"no run file made, a later violation", false, with({{600, lines[5]}}, kSome), "ByName", 0,
       run_create},
      {"no run written", false, with({}, kSome), "", 0, run_write},
      {"no run written, a later violation", true,
       with({{300, noted("\"other\",1,\"k\"")}, {650, noted("\"other\",2,\"k\"")}}, kSome),
       "Primary", 0, run_write},
  };
  int32_t table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string slow_name = "slow" + std::to_string(table);
    std::string fast_name = "fast" + std::to_string(table++);
    CreateTable(slow_name, BulkTable(c.primary, true));
    CreateTable(fast_name, BulkTable(c.primary, true));
    TDataCursor* slow = NewCursor(slow_name, nullptr, true);
    TDataCursor* fast = NewCursor(fast_name, nullptr, true);
    // The large cases take more than one run of blocks (1 MB).
    ASSERT_GT(int64_t{kLines} * fast->RecordSize(), int64_t{1} << 20);
    const int32_t limit = engine.MaximumNumRecords;
    if (c.most_records != 0) engine.MaximumNumRecords = c.most_records;
    TScopeGuard back([&] { engine.MaximumNumRecords = limit; });
    const TOutcome by_posts = Import(*slow, c.text, true);
    if (c.run_fault != 0) SetIndexBuildKeyBudget(4096);
    TScopeGuard budget([] { SetIndexBuildKeyBudget(0); });
    TOutcome by_blocks;
    if (c.run_fault == 0) by_blocks = Import(*fast, c.text, false);
    // The operations before the first on a run are the table's own: the
    // fault moves on until it strikes a run, each try into a new table.
    std::string struck;
    for (int64_t at = 1; c.run_fault != 0 && struck.find(".srt") == std::string::npos; ++at) {
      ASSERT_LT(at, 10) << struck;
      if (at > 1) {
        FreeCursor(fast);
        fast_name += "x";
        CreateTable(fast_name, BulkTable(c.primary, true));
        fast = NewCursor(fast_name, nullptr, true);
      }
      TFileFault fault;
      fault.Operations = c.run_fault;
      fault.FailAt = at;
      testing::TFileFaultScope armed(fault);
      by_blocks = Import(*fast, c.text, false);
      struck = FileFaultStrikeText();
    }
    budget.Release();
    back.Release();
    EXPECT_EQ(by_blocks.Count, by_posts.Count);
    EXPECT_EQ(by_blocks.Code, by_posts.Code);
    // The messages name their own tables.
    const auto named = [](std::string message, const std::string& table) {
      const size_t at = message.find("'" + table + "'");
      return at == std::string::npos ? message : message.replace(at, table.size() + 2, "'T'");
    };
    EXPECT_EQ(named(by_blocks.Message, fast_name), named(by_posts.Message, slow_name));
    if (by_posts.Code == KORMEL_KEYVIOL) {
      EXPECT_LT(by_posts.Message.find("index '" + std::string(c.index) + "'"), std::string::npos)
          << by_posts.Message;
    }
    EXPECT_EQ(by_blocks.Line, by_posts.Line);
    EXPECT_EQ(by_blocks.Column, by_posts.Column);
    const std::vector<std::string> slow_state = State(*slow);
    const std::vector<std::string> fast_state = State(*fast);
    ASSERT_EQ(fast_state.size(), slow_state.size());
    for (size_t k = 0; k < slow_state.size(); ++k)
      ASSERT_EQ(fast_state[k], slow_state[k]) << "item " << k;
    FreeCursor(slow);
    FreeCursor(fast);
    // Headers, trees and every record's key in every index.
    EXPECT_EQ(Rows(fast_name), Rows(slow_name));
  }
}

// A failure of any file operation during a block import leaves the table
// whole: empty as it came, or the records of a prefix of the lines with all
// their keys (a read of the text failing stops it after the lines before).
TEST_F(TextBlockTransferTest, AFailingBlockImportLeavesTheTableEmptyOrWhole) {
  // Every strike on the index files sends the keys in one by one: few
  // lines, each wide, keep that cheap while the records still take more
  // than one run of blocks and the text more than one chunk.
  std::vector<std::string> lines = BulkLines(1500, 7);
  std::vector<std::string> names;
  for (std::string& line : lines) {
    names.push_back(line.substr(1, line.find('"', 1) - 1));
    line += ",\"" + std::string(60, 'w') + "\"";
  }
  const std::string text = Joined(lines);
  ASSERT_GT(text.size(), 65536u);
  Write("sweep.txt", text);
  CreateTable("sweep", BulkTable(false, true));
  TDataCursor* cursor = nullptr;
  testing::TFaultSweep sweep;
  sweep.Setup = [&] {
    cursor = NewCursor("sweep", nullptr, true);
    ASSERT_GT(int64_t{1500} * cursor->RecordSize(), int64_t{1} << 20);
    EmptyTable(*cursor);
  };
  sweep.Operation = [&] {
    std::vector<TFieldDefinition*> list;
    for (uint16_t pos = 1; pos <= 5; ++pos)
      if (pos != 4) list.push_back(cursor->GetFieldDefinitionByPos(pos));
    uint16_t count = 4;
    ImportTable(*cursor, File("sweep.txt"), {.Delimiter = ','}, count, list, 1023);
  };
  int32_t emptied = 0;
  int32_t partly = 0;
  sweep.Check = [&](const testing::TFaultRun& run) {
    FreeCursor(cursor);
    try {
      // Headers, trees and every record's key in every index.
      const size_t rows = Rows("sweep").size();
      TDataCursor* check = NewCursor("sweep");
      const int32_t used = check->PhysicalRecordsUsed();
      EXPECT_EQ(static_cast<size_t>(used), rows) << run.Strike;
      EXPECT_EQ(check->TotalRecordCount(), used) << run.Strike;
      ASSERT_LE(used, static_cast<int32_t>(lines.size())) << run.Strike;
      if (run.Code == 0) {
        EXPECT_EQ(used, static_cast<int32_t>(lines.size()));
      }
      if (used == 0) ++emptied;
      if (used > 0 && used < static_cast<int32_t>(lines.size())) ++partly;
      for (int32_t n = 1; n <= used; ++n) {
        const std::vector<uint8_t> image = ReadSlot(*check, n);
        ASSERT_EQ(TextOf(*check, image.data(), 1), names[static_cast<size_t>(n - 1)])
            << run.Strike << " slot " << n;
      }
      FreeCursor(check);
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << run.Strike << ": " << e.what();
    }
  };
  EXPECT_GT(testing::SweepFileFaults(sweep), 10);
  EXPECT_GT(emptied, 0);
  EXPECT_GT(partly, 0);
}

// An export of an exclusive cursor's view, in physical order and in the
// order of each index, over a table with deleted slots, read in many
// batches, is the stepped export's text.
TEST_F(TextBlockTransferTest, BatchedExportWritesTheSteppedExportsText) {
  CreateTable("out", BulkTable(false));
  TDataCursor* cursor = NewCursor("out", nullptr, true);
  ASSERT_EQ(Import(*cursor, Joined(BulkLines(12000, 99)), false).Count, 12000);
  // Batches of a few hundred records: many per index order.
  SetOrderedReadBatchRecords(700);
  TScopeGuard batches([] { SetOrderedReadBatchRecords(0); });
  std::vector<uint8_t> image = NewRecord(*cursor);
  cursor->SetToBegin();
  for (int32_t n = 0; cursor->GetNextRecord(image.data()) == 0; ++n)
    if (n % 7 == 3) cursor->DeleteRecord(image.data(), true);
  std::vector<TFieldDefinition*> list;
  for (uint16_t pos = 1; pos <= 4; ++pos) list.push_back(cursor->GetFieldDefinitionByPos(pos));
  for (int32_t pos = -1; pos <= cursor->IndexCount(); ++pos) {
    SCOPED_TRACE(pos);
    cursor->SetIndexPosition(pos < 0 ? kPhysicalOrder : static_cast<uint8_t>(pos));
    std::string texts[2];
    for (const bool record_by_record : {true, false}) {
      SetRecordByRecordTextTransfers(record_by_record);
      TScopeGuard back([] { SetRecordByRecordTextTransfers(false); });
      EXPECT_EQ(
          ExportTable(*cursor, File("out.txt"), {.Delimiter = ';', .Headers = true}, 4, list, 1023),
          cursor->TotalRecordCount());
      texts[record_by_record ? 0 : 1] = Read("out.txt");
    }
    EXPECT_GT(texts[0].size(), 100000u);
    EXPECT_EQ(texts[1], texts[0]);
  }
}

}  // namespace
}  // namespace kormel
