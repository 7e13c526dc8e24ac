#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/core/data_engine.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/core/testing/error_code.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::TableCheckFixture;

using testing::CodeOf;

class RecordPostingTest : public TableCheckFixture {
 protected:
  // Orders with a unique index on Name and a non-unique one on Qty, on
  // small pages so that a few dozen records split them.
  void MakeOrders(const std::string& name) {
    const std::vector<TFieldDefinition> fields = OrderFields();
    TTableSettings definition = testing::CursorTableDefinition(
        fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true),
                 testing::IndexOn("ByQty", {2}, fields, false)});
    definition.IndexPageSize = 1024;
    CreateTable(name, definition);
  }

  // The cursor stands on the record named text, an edit begun.
  std::vector<uint8_t> Edit(TDataCursor& cursor, const std::string& text) {
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(image.data()) == 0)
      if (TextOf(cursor, image.data(), 1) == text) break;
    EXPECT_EQ(cursor.GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
    return image;
  }

  static std::vector<std::string> Filled(int count) {
    std::vector<std::string> rows;
    for (int n = 0; n < count; ++n) rows.push_back("R" + std::to_string(100 + n) + ":" + std::to_string(n % 7));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  static void Fill(TDataCursor& cursor, int count) {
    for (int n = 0; n < count; ++n) PostOrder(cursor, "R" + std::to_string(100 + n), n % 7);
  }

  // Names that sort as they are numbered: posted in order, every index
  // takes keys that only grow (the automatic primary index its record IDs),
  // which a tree checks against the last key it remembers.
  static std::string KeyName(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "K%05d", n);
    return text;
  }
  // Posts names first to last in order; answers the rows "Name:Qty".
  static std::vector<std::string> PostInKeyOrder(TDataCursor& cursor, int first, int last) {
    std::vector<std::string> rows;
    for (int n = first; n <= last; ++n) {
      PostOrder(cursor, KeyName(n), n % 5);
      rows.push_back(KeyName(n) + ":" + std::to_string(n % 5));
    }
    return rows;
  }
};

TEST_F(RecordPostingTest, AppendModifyDeleteKeepEveryIndex) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  Fill(*cursor, 60);
  EXPECT_EQ(Rows("orders"), Filled(60));

  std::vector<uint8_t> image = Edit(*cursor, "R105");
  PutText(*cursor, image.data(), 1, "Renamed");
  PutInt(*cursor, image.data(), 2, 42);
  cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  std::vector<std::string> expected = Filled(60);
  expected.erase(std::find(expected.begin(), expected.end(), "R105:5"));
  expected = With(expected, "Renamed:42");
  EXPECT_EQ(Rows("orders"), expected);

  image = Edit(*cursor, "R110");
  cursor->CancelRecord();
  cursor->DeleteRecord(image.data(), true);
  expected.erase(std::find(expected.begin(), expected.end(), "R110:3"));
  EXPECT_EQ(Rows("orders"), expected);

  // The deleted slot is the next one taken, and the caller learns it.
  const int32_t slot = cursor->PhysicalRecordsUsed();
  EXPECT_LT(PostOrder(*cursor, "Reused", 1), slot + 1);
  EXPECT_EQ(cursor->PhysicalRecordsUsed(), slot);
  EXPECT_EQ(Rows("orders"), With(expected, "Reused:1"));
}

TEST_F(RecordPostingTest, TheAppendedRecordIsCurrentAlsoFromACrack) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  cursor->SetIndexName("ByName");
  for (const char* name : {"B", "D", "F"}) PostOrder(*cursor, name, 1);
  struct Case {
    bool AtEnd;  // the crack the append starts from: after the last or before the first
    const char* Name;
    const char* Next;  // "" for the end of the view
  } cases[] = {{true, "A", "B"}, {true, "C", "D"}, {true, "G", ""},
               {false, "E", "F"}, {false, "H", ""}, {false, "0", "A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.AtEnd)
      cursor->SetToEnd();
    else
      cursor->SetToBegin();
    PostOrder(*cursor, c.Name, 2);
    std::vector<uint8_t> image = NewRecord(*cursor);
    ASSERT_EQ(cursor->GetCurrentRecord(image.data(), /*LockIt=*/false), 0);
    EXPECT_EQ(TextOf(*cursor, image.data(), 1), c.Name);
    const uint16_t next = cursor->GetNextRecord(image.data());
    if (*c.Next == 0) {
      EXPECT_EQ(next, KORMEL_EOF);
    } else {
      ASSERT_EQ(next, 0);
      EXPECT_EQ(TextOf(*cursor, image.data(), 1), c.Next);
    }
  }
}

TEST_F(RecordPostingTest, RefusedPostsWriteNothing) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  Fill(*cursor, 10);
  const int32_t stamp = cursor->DataTable()->LastIndexUpdateStamp();
  EXPECT_EQ(CodeOf([&] { PostOrder(*cursor, "R103", 99); }), KORMEL_KEYVIOL);
  // A modify onto another record's unique key.
  std::vector<uint8_t> image = Edit(*cursor, "R104");
  PutText(*cursor, image.data(), 1, "R105");
  EXPECT_EQ(CodeOf([&] {
              cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
            }),
            KORMEL_KEYVIOL);
  cursor->CancelRecord();
  EXPECT_EQ(cursor->DataTable()->LastIndexUpdateStamp(), stamp);
  EXPECT_EQ(Rows("orders"), Filled(10));
}

// An append checks its record's unique keys before it writes anything, and
// the keys it inserts must be the record's whatever the check did: appends
// with the check and the same appends without it (SkipKeyChecks) leave the
// same records, the same index walks and the same file bytes, for unique
// indexes at every place, the cursor on any index, in a transaction or not,
// into new slots and freed ones.
TEST_F(RecordPostingTest, AppendsWithAndWithoutKeyChecksLeaveTheSameTables) {
  const std::vector<TFieldDefinition> fields = OrderFields();
  struct Case {
    const char* what;
    std::vector<TIndexDefinition> indexes;
    const char* cursor_index;  // "" for the cursor's own choice
    bool in_transaction;
  };
  const Case cases[] = {
      {"unique second index", {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true),
                               testing::IndexOn("ByQty", {2}, fields, false)},
       "", false},
      {"unique second index, cursor on it, transaction",
       {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true),
        testing::IndexOn("ByQty", {2}, fields, false)},
       "ByName", true},
      {"unique primary index", {testing::IndexOn("", {1}, fields, true),
                                testing::IndexOn("ByQty", {2}, fields, false)},
       "", true},
      {"unique last index, cursor on the first",
       {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false),
        testing::IndexOn("ByQtyName", {2, 1}, fields, true)},
       "ByQty", false},
  };
  int tables = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (bool checked : {true, false}) {
      const std::string name = "t" + std::to_string(++tables);
      names.push_back(name);
      TTableSettings definition = testing::CursorTableDefinition(fields, c.indexes);
      definition.IndexPageSize = 1024;
      CreateTable(name, definition);
      TDataCursor* cursor = NewCursor(name);
      if (*c.cursor_index != 0) cursor->SetIndexName(c.cursor_index);
      const auto append = [&](int n) {
        std::vector<uint8_t> image = NewRecord(*cursor);
        PutText(*cursor, image.data(), 1, "N" + std::to_string(n * 7919 % 1009));
        PutInt(*cursor, image.data(), 2, n % 9);
        cursor->AppendRecord(image.data(), {.RefreshFilter = true,
                                            .SetRecordHash = true,
                                            .SkipKeyChecks = !checked});
      };
      if (c.in_transaction) Folder()->StartTransaction(false, nullptr);
      for (int n = 0; n < 150; ++n) append(n);
      // Freed slots are taken again by the appends that follow.
      for (int n = 3; n < 150; n += 15) {
        std::vector<uint8_t> image = Edit(*cursor, "N" + std::to_string(n * 7919 % 1009));
        cursor->CancelRecord();
        cursor->DeleteRecord(image.data(), true);
      }
      for (int n = 150; n < 170; ++n) append(n);
      if (c.in_transaction) Folder()->CommitTransaction({});
      FreeCursor(cursor);
    }
    const std::vector<std::string> rows = Rows(names[0]);
    EXPECT_EQ(rows.size(), 160u);
    EXPECT_EQ(Rows(names[1]), rows);
    // The data header's time of the last update (8 bytes at 63) is the
    // only bytes that may tell the two tables apart.
    const auto bytes = [&](const std::string& file) {
      std::vector<uint8_t> image = testing::ReadFileBytes(File(file));
      if (file.ends_with(".dat") && image.size() >= 71)
        std::fill(image.begin() + 63, image.begin() + 71, 0);
      return image;
    };
    for (const char* ext : {".dat", ".idx"})
      EXPECT_EQ(bytes(names[0] + ext), bytes(names[1] + ext)) << ext;
  }
}

// A modify looks at an index only when a byte its key is built from
// changed; where the bytes differ and the keys do not (a case-insensitive
// index), nothing is refused or moved either.
TEST_F(RecordPostingTest, ModifyTouchesOnlyTheIndexesWhoseKeysChange) {
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(testing::MakeField(3, "Note", dtString, 10));
  TIndexDefinition byName = testing::IndexOn("ByName", {1}, fields, true);
  byName.KeyCaseInsensitive = true;
  struct Case {
    const char* what;
    const char* name;  // nullptr: unchanged
    int32_t qty;       // -1: unchanged
    uint16_t code;
    bool indexWritten;
    const char* row;  // the edited record afterwards
  } cases[] = {
      {"unindexed field", nullptr, -1, 0, false, "R104:4"},
      {"non-unique key", nullptr, 40, 0, true, "R104:40"},
      {"own name in other case", "r104", -1, 0, false, "r104:4"},
      {"another's name in other case", "r105", -1, KORMEL_KEYVIOL, false, nullptr},
      {"new unique name", "Z", -1, 0, true, "Z:4"},
  };
  // The fields named as the ones modified: none, exactly those written, or
  // only Note while the key fields are written too, which must not keep
  // their keys from changing.
  enum Named { kNone, kWritten, kNoteOnly };
  for (const Named named : {kNone, kWritten, kNoteOnly}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", fields named " + std::to_string(named));
      const std::string table =
          std::string("t") + std::to_string(&c - cases) + "n" + std::to_string(named);
      CreateTable(table, testing::CursorTableDefinition(
                             fields, {TIndexDefinition{}, byName,
                                      testing::IndexOn("ByQty", {2}, fields, false)}));
      TDataCursor* cursor = NewCursor(table);
      Fill(*cursor, 10);
      std::vector<uint16_t> written = {3};
      if (c.name != nullptr && named == kWritten) written.push_back(1);
      if (c.qty >= 0 && named == kWritten) written.push_back(2);
      if (named != kNone) cursor->SetModifiedFields(written);
      const int32_t stamp = cursor->DataTable()->LastIndexUpdateStamp();
      std::vector<uint8_t> image = Edit(*cursor, "R104");
      PutText(*cursor, image.data(), 3, "noted");
      if (c.name != nullptr) PutText(*cursor, image.data(), 1, c.name);
      if (c.qty >= 0) PutInt(*cursor, image.data(), 2, c.qty);
      EXPECT_EQ(CodeOf([&] {
                  cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
                }),
                c.code);
      cursor->ClearModifiedFields();
      if (c.code != 0) cursor->CancelRecord();
      EXPECT_EQ(cursor->DataTable()->LastIndexUpdateStamp() != stamp, c.indexWritten);
      std::vector<std::string> expected = Filled(10);
      if (c.row != nullptr) {
        expected.erase(std::find(expected.begin(), expected.end(), "R104:4"));
        expected = With(expected, c.row);
      }
      EXPECT_EQ(Rows(table), expected);
    }
  }
}

// With only Note named as modified, a key field changed beside it (as a
// trigger may change one) still has its key moved, wherever the field lies
// among the record's bytes: Note's size moves Tag through every place in
// 16 bytes, into the record's last bytes too.
TEST_F(RecordPostingTest, KeysChangedBesideTheNamedFieldsMoveAtEveryPlaceInTheRecord) {
  for (uint16_t noteSize = 1; noteSize <= 16; ++noteSize) {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(3, "Note", dtString, noteSize));
    fields.push_back(testing::MakeField(4, "Tag", dtString, 2));
    for (const uint16_t changed : {1, 2, 4}) {
      SCOPED_TRACE("Note size " + std::to_string(noteSize) + ", field " +
                   std::to_string(changed) + " changed");
      const std::string table = "k" + std::to_string(noteSize) + "f" + std::to_string(changed);
      CreateTable(table, testing::CursorTableDefinition(
                             fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true),
                                      testing::IndexOn("ByQty", {2}, fields, false),
                                      testing::IndexOn("ByTag", {4}, fields, false)}));
      TDataCursor* cursor = NewCursor(table);
      Fill(*cursor, 10);
      cursor->SetModifiedFields({3});
      std::vector<uint8_t> image = Edit(*cursor, "R104");
      PutText(*cursor, image.data(), 3, "n");
      if (changed == 1) PutText(*cursor, image.data(), 1, "Moved");
      if (changed == 2) PutInt(*cursor, image.data(), 2, 99);
      if (changed == 4) PutText(*cursor, image.data(), 4, "t");
      const std::string row = changed == 1 ? "Moved:4" : changed == 2 ? "R104:99" : "R104:4";
      cursor->ModifyRecord(image.data(), {.UnlockIt = true});
      cursor->ClearModifiedFields();
      std::vector<std::string> expected = Filled(10);
      expected.erase(std::find(expected.begin(), expected.end(), "R104:4"));
      // Every index holds the key of every record as it is now.
      EXPECT_EQ(Rows(table), With(expected, row));
      FreeCursor(cursor);
    }
  }
}

// A cursor that modified records before an index was added or dropped
// judges the next modify by the indexes as they are now: a key of the new
// index moves with its field, and its uniqueness is checked.
TEST_F(RecordPostingTest, ModifiesAfterTheIndexesChangedFollowTheIndexesAsTheyAre) {
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(testing::MakeField(3, "Note", dtString, 10));
  struct Case {
    const char* what;
    bool unique;     // of the index added on Note
    bool dropName;   // ByName dropped after the index is added
    const char* note;     // R105's Note written after the change
    const char* name;     // R105's Name written after the change (nullptr: kept)
    uint16_t code;
  } cases[] = {
      {"new key of an added index", false, false, "other", nullptr, 0},
      {"duplicate in an added unique index", true, false, "first", nullptr, KORMEL_KEYVIOL},
      {"new key of an added unique index", true, false, "other", nullptr, 0},
      {"name of another once its unique index is gone", false, true, "other", "R104", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = "x" + std::to_string(&c - cases);
    CreateTable(table, testing::CursorTableDefinition(
                           fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true),
                                    testing::IndexOn("ByQty", {2}, fields, false)}));
    TDataCursor* cursor = NewCursor(table, nullptr, true);
    Fill(*cursor, 10);
    // Each record gets its own note while Note is in no key.
    for (int n = 0; n < 10; ++n) {
      std::vector<uint8_t> image = Edit(*cursor, "R" + std::to_string(100 + n));
      PutText(*cursor, image.data(), 3, n == 4 ? "first" : "n" + std::to_string(n));
      cursor->ModifyRecord(image.data(), {.UnlockIt = true});
    }
    AddSecondaryIndex(*cursor, testing::IndexOn("ByNote", {3}, fields, c.unique), {});
    if (c.dropName) DeleteIndex(*cursor, "ByName");
    std::vector<uint8_t> image = Edit(*cursor, "R105");
    PutText(*cursor, image.data(), 3, c.note);
    if (c.name != nullptr) PutText(*cursor, image.data(), 1, c.name);
    EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(image.data(), {.UnlockIt = true}); }), c.code);
    if (c.code != 0) cursor->CancelRecord();
    FreeCursor(cursor);
    std::vector<std::string> expected = Filled(10);
    if (c.name != nullptr) {
      expected.erase(std::find(expected.begin(), expected.end(), "R105:5"));
      expected = With(expected, std::string(c.name) + ":5");
    }
    // Every index, the added one too, holds the key of every record.
    EXPECT_EQ(Rows(table), expected);
  }
}

// A walk along an index that modifies each record without changing its
// key meets every record once.
TEST_F(RecordPostingTest, AWalkModifyingOutsideTheKeyGoesOnInPlace) {
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(testing::MakeField(3, "Note", dtString, 10));
  CreateTable("orders", testing::CursorTableDefinition(
                            fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false)}));
  TDataCursor* cursor = NewCursor("orders");
  Fill(*cursor, 30);
  cursor->SetIndexName("ByQty");
  std::vector<uint8_t> image = NewRecord(*cursor);
  std::vector<std::string> met;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(image.data()) == 0) {
    ASSERT_EQ(cursor->GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
    met.push_back(TextOf(*cursor, image.data(), 1));
    PutText(*cursor, image.data(), 3, "seen");
    cursor->ModifyRecord(image.data(), {.UnlockIt = true});
  }
  std::sort(met.begin(), met.end());
  EXPECT_EQ(std::adjacent_find(met.begin(), met.end()), met.end()) << "a record met twice";
  EXPECT_EQ(met.size(), 30u);
  cursor->SetToBegin();
  while (cursor->GetNextRecord(image.data()) == 0) EXPECT_EQ(TextOf(*cursor, image.data(), 3), "seen");
}

// Whatever file operation of a post fails, and however (nothing written or
// a write cut short), the table is afterwards as it was and sound, and the
// same cursor posts again.
TEST_F(RecordPostingTest, APostFailingAtAnyFileOperationLeavesTheTableAsItWas) {
  struct Case {
    const char* what;
    int32_t short_write;
    int kind;  // 0 append, 1 modify, 2 delete, 3 append into a freed slot
  };
  const Case cases[] = {{"append", -1, 0},        {"append, short", 7, 0},
                        {"modify", -1, 1},        {"modify, short", 7, 1},
                        {"delete", -1, 2},        {"delete, short", 7, 2},
                        {"append, freed slot", -1, 3}};
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDataCursor* cursor = nullptr;
    std::string name;
    std::vector<uint8_t> image;
    testing::TFaultSweep sweep;
    sweep.Fault.ShortWriteBytes = c.short_write;
    sweep.Fault.Operations = FileOperationBit(TFileOperation::Write) |
                             FileOperationBit(TFileOperation::Read) |
                             FileOperationBit(TFileOperation::Flush);
    sweep.Setup = [&] {
      if (cursor != nullptr) FreeCursor(cursor);
      name = "f" + std::to_string(++runs);
      MakeOrders(name);
      cursor = NewCursor(name);
      Fill(*cursor, 40);
      if (c.kind != 0) image = Edit(*cursor, "R120");
      // A delete takes the record lock itself.
      if (c.kind >= 2) cursor->CancelRecord();
      // The append takes the slot R120 left.
      if (c.kind == 3) cursor->DeleteRecord(image.data(), true);
      // The post reads what it needs from disk.
      cursor->FreeBuffers({.ReadHeaders = true, .ReadIndexes = true});
    };
    sweep.Operation = [&] {
      if (c.kind == 0 || c.kind == 3) {
        PostOrder(*cursor, "New", 3);
      } else if (c.kind == 1) {
        PutText(*cursor, image.data(), 1, "Changed");
        PutInt(*cursor, image.data(), 2, 77);
        cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
      } else {
        cursor->DeleteRecord(image.data(), true);
      }
    };
    sweep.Check = [&](const testing::TFaultRun& run) {
      std::vector<std::string> after = Filled(40);
      if (c.kind == 3) after.erase(std::find(after.begin(), after.end(), "R120:6"));
      if (run.Code == 0) {
        if (c.kind == 0 || c.kind == 3) after = With(after, "New:3");
        if (c.kind == 1 || c.kind == 2)
          after.erase(std::find(after.begin(), after.end(), "R120:6"));
        if (c.kind == 1) after = With(after, "Changed:77");
      }
      try {
        EXPECT_EQ(Rows(name), after);
        // No lock stays behind and the cache is whole: the cursor posts on.
        if (run.Code != 0 && c.kind == 1) cursor->CancelRecord();
        PostOrder(*cursor, "Later", 1);
        EXPECT_EQ(Rows(name), With(after, "Later:1"));
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << e.what();
      }
    };
    sweep.NothingLeftOpen = false;
    EXPECT_GT(testing::SweepFileFaults(sweep), 3);
    FreeCursor(cursor);
    cursor = nullptr;
  }
}

TEST_F(RecordPostingTest, ARefusedRecordLockReleasesTheWriteLock) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  Fill(*cursor, 5);
  cursor->DataSession()->LockRetries = 1;
  cursor->DataSession()->LockWait = 1;
  TDataSession* other = NewSession();
  TDataCursor* blocker = NewCursor("orders", other);
  const int32_t next = cursor->PhysicalRecordsUsed() + 1;
  blocker->LockRecord(next);
  // The record lock stays; the read lock it was taken under goes.
  blocker->ReadUnlockTable();
  EXPECT_EQ(CodeOf([&] { PostOrder(*cursor, "New", 1); }), KORMEL_RECLOCKFAILED);
  EXPECT_EQ(Rows("orders"), Filled(5));
  // The other table takes the write lock at once and posts into that slot.
  blocker->UnlockRecord(next);
  EXPECT_EQ(PostOrder(*blocker, "Other", 2), next);
  EXPECT_EQ(Rows("orders"), With(Filled(5), "Other:2"));
}

struct TTriggerLog {
  std::vector<int> kinds;
  int fail_kind = -1;
  int fail_times = 0;
  int errors = 0;
  uint8_t answer = erFail;
};

void LogTrigger(intptr_t client, uint8_t kind, TDataSession*, TDataDirectory*, TDataCursor*,
                int32_t, uint8_t*, const uint8_t*) {
  auto* log = reinterpret_cast<TTriggerLog*>(client);
  log->kinds.push_back(kind);
  if (kind == log->fail_kind && log->fail_times > 0) {
    --log->fail_times;
    throw classlib::Exception("trigger refused");
  }
}

void AnswerError(intptr_t client, uint8_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t,
                 uint8_t*, const std::exception_ptr&, uint8_t& response) {
  auto* log = reinterpret_cast<TTriggerLog*>(client);
  ++log->errors;
  response = log->answer;
}

class TriggerTest : public RecordPostingTest {
 protected:
  void SetUp() override {
    RecordPostingTest::SetUp();
    GetDataEngine()->SetTriggerCallback(reinterpret_cast<intptr_t>(&log), &LogTrigger);
    GetDataEngine()->SetErrorCallback(reinterpret_cast<intptr_t>(&log), &AnswerError);
  }
  void TearDown() override {
    GetDataEngine()->SetTriggerCallback(0, nullptr);
    GetDataEngine()->SetErrorCallback(0, nullptr);
    RecordPostingTest::TearDown();
  }
  TTriggerLog log;
};

TEST_F(TriggerTest, TriggersAndTheErrorCallbackDecideTheOutcome) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  Fill(*cursor, 3);
  const std::vector<int> three_appends = {0, 1, 0, 1, 0, 1};
  EXPECT_EQ(log.kinds, three_appends);

  // A refusing before-trigger: nothing written; retry once, then give up.
  log = {};
  log.fail_kind = ttBeforeInsert;
  log.fail_times = 2;
  log.answer = erRetry;
  EXPECT_NO_THROW(PostOrder(*cursor, "Retried", 1));
  EXPECT_EQ(log.errors, 2);
  EXPECT_EQ(Rows("orders"), With(Filled(3), "Retried:1"));

  // A failing after-trigger whose callback asks for a retry runs the
  // trigger again, never the append.
  log = {};
  log.fail_kind = ttAfterInsert;
  log.fail_times = 1;
  log.answer = erRetry;
  PostOrder(*cursor, "Once", 2);
  EXPECT_EQ(log.kinds, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(Rows("orders"), With(With(Filled(3), "Retried:1"), "Once:2"));

  // Abort: silent, nothing written.
  log = {};
  log.fail_kind = ttBeforeInsert;
  log.fail_times = 1;
  log.answer = erAbort;
  EXPECT_THROW(PostOrder(*cursor, "Aborted", 3), classlib::EAbort);
  log.fail_times = 1;
  log.answer = erFail;
  EXPECT_THROW(PostOrder(*cursor, "Failed", 3), classlib::Exception);
  EXPECT_EQ(Rows("orders"), With(With(Filled(3), "Retried:1"), "Once:2"));

  // A key violation goes to the callback too; the retry fails again.
  log = {};
  log.answer = erFail;
  EXPECT_EQ(CodeOf([&] { PostOrder(*cursor, "Once", 9); }), KORMEL_KEYVIOL);
  EXPECT_EQ(log.errors, 1);
}

TEST_F(RecordPostingTest, OptimisticModifyOfAChangedRecordIsRefusedWithoutALockLeft) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  Fill(*cursor, 5);
  cursor->DataSession()->LockProtocol = 1;
  std::vector<uint8_t> mine = Edit(*cursor, "R102");
  TDataSession* other = NewSession();
  TDataCursor* theirs = NewCursor("orders", other);
  std::vector<uint8_t> image = Edit(*theirs, "R102");
  PutInt(*theirs, image.data(), 2, 500);
  theirs->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});

  PutInt(*cursor, mine.data(), 2, 600);
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(mine.data(), {.UnlockIt = true}); }),
            KORMEL_KEYORRECDELETED);
  const int32_t slot = TDataCursor::GetRecordNo(image.data());
  EXPECT_FALSE(cursor->DataTable()->RecordIsLocked(slot));
  theirs->LockRecord(slot);
  theirs->UnlockRecord(slot);
}

// An edit begun on a record that someone else has deleted since the cursor
// read it is refused, under either lock protocol, and leaves no lock.
TEST_F(RecordPostingTest, EditOfARecordDeletedElsewhereIsRefused) {
  struct Case {
    uint8_t Protocol;
    bool OtherSession;  // else another cursor of the same session
  } cases[] = {{0, false}, {0, true}, {1, false}, {1, true}};
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "protocol " << int{c.Protocol} << " other session "
                                    << c.OtherSession);
    const std::string name = "gone" + std::to_string(table++);
    MakeOrders(name);
    TDataCursor* cursor = NewCursor(name);
    Fill(*cursor, 5);
    cursor->DataSession()->LockProtocol = c.Protocol;
    std::vector<uint8_t> mine = NewRecord(*cursor);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(mine.data()) == 0)
      if (TextOf(*cursor, mine.data(), 1) == "R102") break;
    const int32_t slot = TDataCursor::GetRecordNo(mine.data());

    TDataCursor* theirs = NewCursor(name, c.OtherSession ? NewSession() : cursor->DataSession());
    std::vector<uint8_t> image = Edit(*theirs, "R102");
    theirs->CancelRecord();
    theirs->DeleteRecord(image.data(), true);

    EXPECT_EQ(CodeOf([&] { cursor->GetCurrentRecord(mine.data(), /*LockIt=*/true); }),
              KORMEL_KEYORRECDELETED);
    EXPECT_FALSE(cursor->DataTable()->RecordIsLocked(slot));
  }
}

TEST_F(RecordPostingTest, DeleteWithoutACurrentRecord) {
  MakeOrders("orders");
  TDataCursor* cursor = NewCursor("orders");
  std::vector<uint8_t> image = NewRecord(*cursor);
  cursor->SetToBegin();
  EXPECT_EQ(CodeOf([&] { cursor->DeleteRecord(image.data(), true); }), KORMEL_NOCURRREC);
  EXPECT_EQ(cursor->GetCurrentRecord(image.data(), false), KORMEL_NOCURRREC);
}

// Two processes post to one table at once; each then sees all of the
// other's records. Each may wait on the other's locks for as long as a
// loaded machine keeps the other from running: the engine's own retries.
TEST_F(RecordPostingTest, TwoProcessesPostToOneTable) {
  MakeOrders("shared");
  ASSERT_EQ(testing::OpenPhysicalFiles(), 0);
  UseDefaultLockRetries();
  constexpr int kEach = 40;
  auto post = [&](const std::string& who) {
    TDataCursor* cursor = NewCursor("shared");
    for (int n = 0; n < kEach; ++n) PostOrder(*cursor, who + std::to_string(n), n);
  };
  auto from = [](const std::vector<std::string>& rows, const std::string& who) {
    return std::count_if(rows.begin(), rows.end(),
                         [&](const std::string& r) { return r.rfind(who, 0) == 0; });
  };
  testing::TChildProcess child;
  child.Run([&](testing::TChildProcess& self) {
    if (!self.FromParent('g')) return 3;
    post("child");
    // Each reads once both have posted.
    if (!self.ToParent('p') || !self.FromParent('p')) return 4;
    const std::vector<std::string> rows = Rows("shared");
    return from(rows, "child") == kEach && from(rows, "parent") == kEach ? 0 : 1;
  });
  ASSERT_TRUE(child.ToChild('g'));
  post("parent");
  ASSERT_TRUE(child.FromChild('p'));
  ASSERT_TRUE(child.ToChild('p'));
  const std::vector<std::string> rows = Rows("shared");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(rows.size(), 2u * kEach);
  EXPECT_EQ(from(rows, "child"), kEach);
  EXPECT_EQ(from(rows, "parent"), kEach);
}

// A process holding the table lock posts beside another process's
// transaction (of either kind) that has appended a record not committed
// yet: while the transaction runs, or after it committed beside the table
// lock. Neither writes over the other. A post the transaction keeps out is
// refused with the write-lock error, before anything is written, and goes
// in once the transaction is over; every post acknowledged is in the
// table, with every index holding it.
TEST_F(RecordPostingTest, ATableLockHoldersPostsAndAnotherProcessesTransactionKeepBothRows) {
  struct TCase {
    const char* Name;
    bool Full;
    bool DuringTransaction;
  };
  const TCase cases[] = {{"restricted, posted during it", false, true},
                         {"full, posted during it", true, true},
                         {"restricted, posted after its commit", false, false},
                         {"full, posted after its commit", true, false}};
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "locked" + std::to_string(++made);
    MakeOrders(name);
    {
      TDataSession* filler = NewSession();
      TDataCursor* cursor = NewCursor(name, filler);
      Fill(*cursor, 3);
      FreeCursor(cursor);
      engine.CloseDataSession(filler);
    }
    ASSERT_EQ(testing::OpenPhysicalFiles(), 0);
    testing::TChildProcess child;
    child.Run([&](testing::TChildProcess& self) {
      TDataCursor* cursor = NewCursor(name, NewSession());
      if (!self.FromParent('g')) return 3;
      cursor->LockTable();
      if (!c.DuringTransaction && (!self.ToParent('l') || !self.FromParent('c'))) return 4;
      const uint16_t first = CodeOf([&] { PostOrder(*cursor, "Locked", 2); });
      if (first != 0 && first != KORMEL_WRITELOCK) return 5;
      if (c.DuringTransaction && (!self.ToParent('t') || !self.FromParent('c'))) return 6;
      if (first != 0) PostOrder(*cursor, "Locked", 2);
      cursor->UnlockTable();
      return self.ToParent('d') ? 0 : 7;
    });
    TDataSession* s = NewSession();
    TDataCursor* cursor = NewCursor(name, s);
    TDataDirectory& folder = *cursor->DataDirectory();
    const std::vector<std::string> tables = {name};
    folder.StartTransaction(false, c.Full ? nullptr : &tables);
    PostOrder(*cursor, "Txn", 1);
    EXPECT_TRUE(child.ToChild('g'));
    EXPECT_TRUE(child.FromChild(c.DuringTransaction ? 't' : 'l'));
    EXPECT_EQ(CodeOf([&] { folder.CommitTransaction({}); }), 0);
    EXPECT_TRUE(child.ToChild('c'));
    EXPECT_TRUE(child.FromChild('d'));
    EXPECT_EQ(child.Wait(), 0);
    FreeCursor(cursor);
    engine.CloseDataSession(s);
    EXPECT_EQ(Rows(name), With(With(Filled(3), "Txn:1"), "Locked:2"));
    if (HasFailure()) break;
  }
}

// Keys another cursor or another process put in above the last key a
// cursor posted must be seen by that cursor's next unique check and
// insertion.
TEST_F(RecordPostingTest, AnotherCursorsKeysAboveTheLastAreSeen) {
  MakeOrders("orders");
  TDataCursor* a = NewCursor("orders");
  TDataCursor* b = NewCursor("orders");
  std::vector<std::string> rows = PostInKeyOrder(*a, 0, 149);
  // Above every key a posted; a's next unique check must find it, and
  // a key between goes below it in every index.
  PostOrder(*b, KeyName(500), 1);
  rows.push_back(KeyName(500) + ":1");
  EXPECT_EQ(CodeOf([&] { PostOrder(*a, KeyName(500), 2); }), KORMEL_KEYVIOL);
  for (const std::string& row : PostInKeyOrder(*a, 150, 199)) rows.push_back(row);
  // The last key itself.
  EXPECT_EQ(CodeOf([&] { PostOrder(*a, KeyName(500), 3); }), KORMEL_KEYVIOL);
  EXPECT_EQ(CodeOf([&] { PostOrder(*b, KeyName(199), 3); }), KORMEL_KEYVIOL);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Rows("orders"), rows);
}

TEST_F(RecordPostingTest, AnotherProcessesKeysAboveTheLastAreSeen) {
  MakeOrders("shared");
  ASSERT_EQ(testing::OpenPhysicalFiles(), 0);
  testing::TChildProcess child;
  child.Run([&](testing::TChildProcess& self) {
    if (!self.FromParent('g')) return 3;
    TDataCursor* cursor = NewCursor("shared");
    PostOrder(*cursor, KeyName(500), 1);
    FreeCursor(cursor);
    return self.ToParent('d') ? 0 : 4;
  });
  TDataCursor* cursor = NewCursor("shared");
  std::vector<std::string> rows = PostInKeyOrder(*cursor, 0, 149);
  ASSERT_TRUE(child.ToChild('g'));
  ASSERT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  rows.push_back(KeyName(500) + ":1");
  EXPECT_EQ(CodeOf([&] { PostOrder(*cursor, KeyName(500), 2); }), KORMEL_KEYVIOL);
  for (const std::string& row : PostInKeyOrder(*cursor, 150, 199)) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Rows("shared"), rows);
}

}  // namespace
}  // namespace kormel
