/*
 * Tests of adding, deleting, dumping and measuring the indexes of real table files through a
 * cursor. Most tests post rows to a fresh table with MakeOrders, open a cursor on it, exclusively
 * where an index is to change, run the index operation and check the cursor's counts and position.
 * They then free the cursor and read the table again with Rows, so the result is judged from what
 * was stored and not from the state of the cursor that made the change. Refusals are compared by
 * engine error code, followed by checks that nothing moved.
 */
#include "engine/cursor/index_management.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/index_statistics.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::MakeField;

using TAnswers = testing::TDataLostAnswers;
// A function pointer the cursor can hold as its callback; the TAnswers object it works on travels
// beside it as an intptr_t.
constexpr auto Answer = testing::AnswerDataLost;

class IndexManagementTest : public testing::TableCheckFixture {
 protected:
  // "orders" with a secondary index on Qty; the given rows posted.
  void MakeOrders(const std::string& name, const std::vector<std::pair<std::string, int>>& rows) {
    const std::vector<TFieldDefinition> fields = OrderFields();
    // The empty definition takes position 0, the primary index, so ByQty lands at position 1 and
    // IndexCount, which leaves the primary out, is 1.
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false)}));
    TDataCursor* cursor = NewCursor(name);
    for (const auto& [text, qty] : rows) PostOrder(*cursor, text, qty);
    FreeCursor(cursor);
  }

  // Serves as a secondary index as it stands, and as a primary key once the caller clears its
  // name.
  TIndexDefinition ByName(bool unique) {
    return testing::IndexOn("ByName", {1}, OrderFields(), unique);
  }

  bool BackupLeft(const std::string& name) {
    return std::filesystem::exists(folder.Path() + "/" + name + ".ibk");
  }
};

// Both "bob" rows give the same ByName key. Going on drops bob:3, the later one, and leaves 3
// records and 2 indexes; stopping leaves all 4 records and ByQty alone.
TEST_F(IndexManagementTest, UniqueIndexOverDuplicatesRemovesTheLaterRecordOrStops) {
  struct TCase {
    const char* Name;
    bool HasCallback;
    bool Continue;
    bool Suppress;
    std::vector<std::string> Rows;
    uint8_t IndexCount;
    // How often the callback must have been asked: suppressing violations removes the record
    // without a question, and so does having no callback.
    size_t Questions;
  };
  const std::vector<std::string> all = {"ann:1", "bob:2", "bob:3", "cy:4"};
  const std::vector<std::string> kept = {"ann:1", "bob:2", "cy:4"};
  const std::vector<TCase> cases = {
      {"no callback", false, true, false, kept, 2, 0},
      {"callback goes on", true, true, false, kept, 2, 1},
      {"duplicates suppressed", true, true, true, kept, 2, 0},
      {"callback stops", true, false, false, all, 1, 1},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A build may remove a record, so each case gets a table of its own: t1, t2 and so on.
    const std::string name = "t" + std::to_string(++n);
    MakeOrders(name, {{"ann", 1}, {"bob", 2}, {"bob", 3}, {"cy", 4}});
    TDataCursor* cursor = NewCursor(name, nullptr, true);
    TAnswers answers;
    // Set before the build, since the callback reads the answer while AddSecondaryIndex runs;
    // answers has to outlive that call.
    answers.Continue = c.Continue;
    if (c.HasCallback) cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(&answers), Answer);
    AddSecondaryIndex(*cursor, ByName(true), {.SuppressKeyViolation = c.Suppress});
    EXPECT_EQ(cursor->IndexCount(), c.IndexCount);
    EXPECT_EQ(cursor->TotalRecordCount(), static_cast<int32_t>(c.Rows.size()));
    // Stops the test on a mismatch, because Asked[0] below must not be read from an empty list.
    ASSERT_EQ(answers.Asked.size(), c.Questions);
    if (c.Questions > 0) {
      EXPECT_EQ(answers.Asked[0].first, dlKeyViolation);
    }
    FreeCursor(cursor);
    // Every index (ByQty too) holds exactly the records that are left.
    EXPECT_EQ(Rows(name), c.Rows);
    EXPECT_FALSE(BackupLeft(name));
  }
}

// Repeats the build on a fresh table with file operations made to fail, and expects either the old
// table or the complete new index, with the three rows intact in both cases.
TEST_F(IndexManagementTest, BuildFailingAtAnyFileOperationLeavesTheTableAsItWas) {
  const std::vector<std::string> rows = {"ann:1", "bob:2", "cy:3"};
  TDataCursor* cursor = nullptr;
  std::string name;
  int runs = 0;
  testing::TFaultSweep sweep;
  sweep.Setup = [&] {
    // Check sets the cursor to null after freeing it, so a cursor is freed here only if the run
    // before never got that far.
    if (cursor != nullptr) FreeCursor(cursor);
    name = "f" + std::to_string(++runs);
    MakeOrders(name, {{"ann", 1}, {"bob", 2}, {"cy", 3}});
    cursor = NewCursor(name, nullptr, true);
  };
  sweep.Operation = [&] { AddSecondaryIndex(*cursor, ByName(true), {}); };
  sweep.Check = [&](const testing::TFaultRun& run) {
    FreeCursor(cursor);
    cursor = nullptr;
    // An engine error while reading the table back is reported with the fault that led to it,
    // instead of escaping from the sweep.
    try {
      EXPECT_EQ(Rows(name), rows);
      TDataCursor* check = NewCursor(name);
      // Only the removal of the backup can fail after the index was kept;
      // the backup then stays and the caller hears of it.
      const bool kept = run.Code == 0 || run.Strike.rfind("delete of", 0) == 0;
      EXPECT_EQ(check->IndexCount(), kept ? 2 : 1) << run.Strike;
      FreeCursor(check);
      // A backup may remain in one case only: the index was kept but the call still failed.
      // Success has removed it, and a build that was undone leaves none.
      EXPECT_EQ(BackupLeft(name), run.Code != 0 && kept) << run.Strike;
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << run.Strike << ": " << e.what();
    }
  };
  sweep.NothingLeftOpen = false;
  // A sweep that hardly ran would pass every check above, so a low result fails the test.
  EXPECT_GT(testing::SweepFileFaults(sweep), 5);
}

TEST_F(IndexManagementTest, DefinitionErrorsChangeNothing) {
  // Fields 3 to 11 make a key of 8 x 513 + 3 = 4,107 bytes.
  std::vector<TFieldDefinition> fields = {MakeField(1, "Name", dtString, 20),
                                          MakeField(2, "Notes", dtBlob, 0, stMemo)};
  std::vector<uint16_t> wide;
  for (uint16_t n = 3; n <= 11; ++n) {
    const std::string field_name = "W" + std::to_string(n);
    // A string of length n takes n + 1 key bytes: 513 for each of fields 3 to 10, and 3 for field
    // 11.
    fields.push_back(MakeField(n, field_name.c_str(), dtString, n == 11 ? 2 : 512));
    wide.push_back(n);
  }
  TTableSettings definition = testing::CursorTableDefinition(fields);
  // The page is nearly four times as large as the wide key, so a key longer than its page cannot
  // be what causes the refusal.
  definition.IndexPageSize = 16384;
  CreateTable("defs", definition);
  TDataCursor* cursor = NewCursor("defs", nullptr, true);
  struct TCase {
    TIndexDefinition Index;
    uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {testing::IndexOn("Wide", wide, fields, true), KORMEL_INVALIDKEY},
      {testing::IndexOn("Notes", {2}, fields, false), KORMEL_SEARCHCOLREQD},
      {testing::IndexOn("", {1}, fields, false), KORMEL_INDEXNAMEREQUIRED},
  };
  // All three refusals happen on one cursor, so each attempt also shows that the one before left
  // it usable.
  for (const TCase& c : cases)
    EXPECT_EQ(CodeOf([&] { AddSecondaryIndex(*cursor, c.Index, {}); }), c.Code);
  EXPECT_EQ(cursor->IndexCount(), 0);
  EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("nope"); }), KORMEL_INVALIDINDEXNAME);
  // The failed switch by name must leave the cursor on the index it had.
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(CodeOf([&] { DeleteIndex(*cursor, "nope"); }), KORMEL_INVALIDINDEXNAME);
  FreeCursor(cursor);
  // Opened without exclusive access: this definition is valid, so only the way the table is open
  // can refuse it.
  TDataCursor* shared = NewCursor("defs");
  EXPECT_EQ(
      CodeOf([&] { AddSecondaryIndex(*shared, testing::IndexOn("N", {1}, fields, false), {}); }),
      KORMEL_NEEDEXCLACCESS);
}

TEST_F(IndexManagementTest, PrimaryIndexAddedAndDeletedKeepsOneKeyPerRecord) {
  MakeOrders("p", {{"ann", 1}, {"bob", 2}, {"cy", 3}});
  const std::vector<std::string> rows = {"ann:1", "bob:2", "cy:3"};
  TDataCursor* cursor = NewCursor("p", nullptr, true);
  TIndexDefinition primary = ByName(true);
  // A primary index goes by the empty name, which is also how DeleteIndex finds it further down.
  primary.IndexName.clear();
  AddPrimaryIndex(*cursor, primary, {});
  EXPECT_FALSE(cursor->DataTable()->AutoPrimaryIndex());
  EXPECT_EQ(CodeOf([&] { AddPrimaryIndex(*cursor, primary, {}); }), KORMEL_PRIMARYKEYREDEFINE);
  // Index names match whatever their case, and ByQty keeps position 1 although the primary index
  // was rebuilt.
  cursor->SetIndexName("byqty");
  EXPECT_EQ(cursor->IndexPos(), 1);
  FreeCursor(cursor);
  EXPECT_EQ(Rows("p"), rows);

  cursor = NewCursor("p", nullptr, true);
  // Blanks and tabs around the name are ignored. The count then falls to 0 with the defined
  // primary index still there, as it is not counted.
  DeleteIndex(*cursor, " ByQty\t");
  EXPECT_EQ(cursor->IndexCount(), 0);
  DeleteIndex(*cursor, "");  // the defined primary index has no name
  // Deleting the defined primary key brings the automatic one back, which must again hold a key
  // for each of the 3 records.
  EXPECT_TRUE(cursor->DataTable()->AutoPrimaryIndex());
  EXPECT_EQ(cursor->TotalRecordCount(), 3);
  AddSecondaryIndex(*cursor, ByName(false), {});
  DeleteAllIndexes(*cursor);
  EXPECT_EQ(cursor->IndexCount(), 0);
  FreeCursor(cursor);
  EXPECT_EQ(Rows("p"), rows);
}

// The maintenance steps that write are open to any caller of the cursor;
// on a table other cursors may be writing they must refuse, not empty an
// index, reset the count or free a slot under them.
TEST_F(IndexManagementTest, WritingStepsRefuseASharedCursorWithoutTheWriteLock) {
  const std::vector<std::string> rows = {"ann:1", "bob:2", "cy:3"};
  std::array<bool, kIndexSlotCount> all{};
  all.fill(true);
  struct TCase {
    const char* Name;
    // The steps are called directly through TCursorInternals, past the checks of AddSecondaryIndex
    // and DeleteIndex, so the refusal must come from the step itself.
    std::function<void(TDataCursor&)> Step;
  };
  const std::vector<TCase> cases = {
      {"free the pages of ByQty", [](TDataCursor& c) { TCursorInternals::FreeIndexPages(c); }},
      {"key the automatic index", [](TDataCursor& c) { TCursorInternals::KeyAutoPrimaryIndex(c); }},
      {"remove record 2",
       [&](TDataCursor& c) { TCursorInternals::RemovePhysicalRecord(c, 2, all); }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "w" + std::to_string(++n);
    MakeOrders(name, {{"ann", 1}, {"bob", 2}, {"cy", 3}});
    TDataCursor* cursor = NewCursor(name);
    // Freeing pages works on the cursor's current index, so ByQty is selected first; the position
    // check after the step shows that a refusal does not move the cursor.
    cursor->SetIndexName("ByQty");
    EXPECT_EQ(CodeOf([&] { c.Step(*cursor); }), KORMEL_NEEDEXCLACCESS);
    EXPECT_EQ(cursor->IndexPos(), 1);
    FreeCursor(cursor);
    // Every index still holds every record, and the count is theirs.
    EXPECT_EQ(Rows(name), rows);
  }
}

// Names alike in their first bytes: the new primary key must be built and
// ordered over its whole width, not the automatic key's it replaces.
TEST_F(IndexManagementTest, PrimaryIndexReplacingTheAutomaticOneOrdersByItsWholeKey) {
  // Posted out of name order. "annabel" and "annabeth" differ only at their seventh letter, so a
  // key cut short could not order them reliably.
  MakeOrders("w", {{"annabel", 1}, {"annabeth", 2}, {"annab", 3}, {"anna", 4}});
  TDataCursor* cursor = NewCursor("w", nullptr, true);
  TIndexDefinition primary = ByName(true);
  primary.IndexName.clear();
  AddPrimaryIndex(*cursor, primary, {});
  EXPECT_EQ(cursor->TotalRecordCount(), 4);
  FreeCursor(cursor);
  EXPECT_EQ(Rows("w"),
            (std::vector<std::string>{"anna:4", "annab:3", "annabel:1", "annabeth:2"}));
}

TEST_F(IndexManagementTest, DumpOfAOnePageIndexListsItsKeys) {
  // Posting order fixes the record numbers: cy is 1, ann 2 and bob 3, while the dump lists them by
  // name with pointers 2, 3, 1.
  MakeOrders("d", {{"cy", 3}, {"ann", 1}, {"bob", 2}});
  TDataCursor* cursor = NewCursor("d", nullptr, true);
  AddSecondaryIndex(*cursor, ByName(false), {});
  // The index just added is the last one, so its position equals the count, here 2.
  const uint8_t by_name = cursor->IndexCount();
  cursor->SetIndexPosition(by_name);
  const int32_t root = TCursorInternals::RootPageNumber(*cursor);
  TPage* page = nullptr;
  // A fetched page has to be handed back with ReturnPage, so its size is copied first.
  ASSERT_TRUE(TCursorInternals::FetchPage(*cursor, root, page));
  const uint32_t size = page->CompressedSize();
  TCursorInternals::ReturnPage(*cursor, page);
  // Back on position 0, so that the check after the dump can tell whether DumpIndex restored the
  // cursor's own index.
  cursor->SetIndexPosition(0);
  const std::string line(30, '=');
  // Three keys fit on one page, so the root is a leaf too and gets the "Root/External" heading.
  std::string expected = "\r\n\r\nRoot/External Page # " + std::to_string(root) + "\r\n" + line +
                         "\r\nKey Count: 3\r\nTotal Page Size: " + std::to_string(size) + "\r\n" +
                         line + "\r\n";
  // Each string key starts with a byte of value 1 ahead of its text; the dump stops at the first
  // zero byte, so the padding does not show.
  for (const auto& [name, slot] : std::vector<std::pair<std::string, int>>{{"ann", 2}, {"bob", 3},
                                                                           {"cy", 1}})
    expected += "\x01" + name + "\r\n\r\nRow/Page Pointer: " + std::to_string(slot) + "\r\n\r\n";
  EXPECT_EQ(DumpIndex(*cursor, by_name), expected);
  EXPECT_EQ(cursor->IndexPos(), 0);  // the cursor's own index is kept
  EXPECT_EQ(testing::CodeOf([&] { DumpIndex(*cursor, by_name + 1); }), KORMEL_INVALIDINDEXNAME);
  FreeCursor(cursor);
}

TEST_F(IndexManagementTest, SpaceStatisticsAddUpToThePages) {
  MakeOrders("e", {});
  TDataCursor* cursor = NewCursor("e", nullptr, true);
  // Starting from -1 proves that the call itself writes the zeros: an index without keys has no
  // root page, and the walk visits nothing.
  int32_t internal = -1, external = -1;
  int64_t internal_space = -1, external_space = -1, keys = -1;
  GetIndexSpaceStats(*cursor, 1, internal, internal_space, external, external_space, keys);
  EXPECT_EQ(std::vector<int64_t>({internal, internal_space, external, external_space, keys}),
            std::vector<int64_t>(5, 0));
  FreeCursor(cursor);

  std::vector<std::pair<std::string, int>> rows;
  // Qty runs from 0 to 96 and repeats, so each value occurs 6 or 7 times (600 = 6 x 97 + 18) and
  // the index must cope with equal keys across its pages.
  for (int n = 0; n < 600; ++n) rows.emplace_back("r" + std::to_string(n), n % 97);
  MakeOrders("s", rows);
  cursor = NewCursor("s", nullptr, true);
  GetIndexSpaceStats(*cursor, 1, internal, internal_space, external, external_space, keys);
  int32_t free_internal = 0, free_external = 0;
  int64_t free_internal_space = 0, free_external_space = 0;
  GetIndexFreeSpaceStats(*cursor, 1, free_internal, free_internal_space, free_external,
                                 free_external_space);
  EXPECT_EQ(keys, 600);
  EXPECT_GT(external, 1);
  EXPECT_GE(internal, 1);
  EXPECT_EQ(free_internal, internal);
  EXPECT_EQ(free_external, external);
  const int64_t buffer = cursor->IndexPageBufferSize();
  // On each page the space taken and the space free make up one key area, so the two sums must
  // come to pages x buffer exactly.
  EXPECT_EQ(internal_space + free_internal_space, internal * buffer);
  EXPECT_EQ(external_space + free_external_space, external * buffer);
  // This is the formula for leaves without key compression: each entry costs its key plus 4 bytes.
  EXPECT_EQ(external_space, 600 * (cursor->GetIndexDefinition(1).KeySize + 4));
  // The dump shows every page once and every leaf key once.
  const std::string dump = DumpIndex(*cursor, 1);
  auto count = [&](const std::string& what) {
    int64_t found = 0;
    for (size_t at = dump.find(what); at != std::string::npos; at = dump.find(what, at + 1))
      ++found;
    return found;
  };
  // "Root/External Page # " would match as well, but with more than one leaf the root is an
  // internal page.
  EXPECT_EQ(count("External Page # "), external);
  // The statistics count the root among the internal pages, while the dump gives it a heading of
  // its own.
  EXPECT_EQ(count("Root Page # ") + count("Internal Page # "), internal);
  // The leaves print 600 pointers, and each internal page adds at least one for a child.
  EXPECT_GE(count("Row/Page Pointer: "), 600 + internal);
  FreeCursor(cursor);
}

}  // namespace
}  // namespace kormel
