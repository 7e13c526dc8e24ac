/*
 * Checks that altering a table keeps its records, keys and blobs, reports what cannot be carried
 * over, and leaves the files untouched when it is stopped or fails. A test typically builds a
 * small orders table, reads its definitions back, edits that copy and passes it to the alteration
 * on a fresh exclusive cursor that is not yet open. The result is judged through new cursors
 * (sorted record dumps, index contents, a verify-only repair) and through byte snapshots of the
 * table folder and a separate work folder. Cursors must be freed between these steps, because the
 * alteration needs the table to itself. The fault sweep repeats the same path while file
 * operations are made to fail.
 */
#include "engine/cursor/table_alteration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::MakeField;

using TAnswers = testing::TDataLostAnswers;
// Names the shared answering function, so that it can be passed as a function pointer; the
// TAnswers object reaches it as the callback's integer parameter.
constexpr auto AnswerAlteration = testing::AnswerDataLost;

// A progress callback that fails the operation once it passed the half.
bool FailAtHalf(intptr_t, uint16_t PercentDone) {
  // Reports from 50 to 99 throw, so the work is well under way but not yet finished; a report of
  // 100 is let through.
  if (PercentDone >= 50 && PercentDone < 100) throw std::runtime_error("stopped by the caller");
  return true;
}

// A table's settings and definitions as AlterTable takes them.
struct TDefinitions {
  // The defaults matter only until DefinitionsOf fills them from an existing table; a test then
  // changes just the members it is about.
  int32_t LocaleID = 0;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
  std::string Description;
  std::vector<TFieldDefinition> Fields;
  // Counts the secondary indexes only: with 2, positions 1 and 2 are in use, while position 0 and
  // the text index are not counted.
  uint8_t IndexCount = 0;
  // Sized to every slot from the start, so that a position, including kTextIndexPos, can be
  // assigned directly without resizing.
  std::vector<TIndexDefinition> Indexes = std::vector<TIndexDefinition>(kIndexSlotCount);

  // User version 0.0, not encrypted; the counter and the full-text
  // parameters kept.
  TTableSettings Settings() const {
    // Builds a new object on each call. AlterTable completes the settings it is given in place, so
    // this keeps the definitions here as the test wrote them.
    TTableSettings settings;
    settings.LocaleID = LocaleID;
    settings.Description = Description;
    settings.IndexPageSize = IndexPageSize;
    settings.BlobBlockSize = BlobBlockSize;
    settings.LastAutoIncID = -1;
    settings.FieldDefinitions = Fields;
    settings.IndexDefinitions = Indexes;
    settings.SecondaryIndexCount = IndexCount;
    return settings;
  }
};

// One sweep of an alteration over every failing file operation.
struct TSweepCase {
  // Also the stem of the table name: the sweep appends a run number, giving "copy1", "copy2" and
  // so on, so it must be usable in a file name.
  const char* Name;
  std::function<void(TDefinitions&)> Change;
  // Tells from an opened cursor whether the table already has the new structure; it must be false
  // for the table as MakeOrders builds it.
  std::function<bool(TDataCursor&)> Altered;
  // A failure while the new definitions are flushed may leave the data
  // header's update stamp advanced: there is no journal to undo it.
  bool DataHeaderMayMove;
  uint32_t Operations = kEveryFileOperation;
};

// Supplies the orders table, the alteration call and the before-and-after comparisons that the
// tests share. The helpers that open a table free their cursor before returning, so the next step
// can open it exclusively.
class TableAlterationTest : public testing::TableCheckFixture {
 protected:
  // Gives the session a private directory apart from the table folder, so that a work file left
  // behind can be told from the table's own files.
  void SetUp() override {
    work_ = folder.Path() + "/work/";
    std::filesystem::create_directories(work_);
    session->SetPrivateDirectory(work_);
  }

  // Name String(20), Qty Integer, Notes Memo; a non-unique index on Qty
  // and one on Name (unique as asked).
  void MakeOrders(const std::string& name,
                  const std::vector<std::tuple<std::string, int, std::string>>& rows,
                  bool unique_name = false) {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(MakeField(3, "Notes", dtBlob, 0, stMemo));
    // The empty definition takes position 0, which puts ByQty at position 1 and ByName at position
    // 2; the tests address the indexes by these positions.
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByQty", {2}, fields, false),
                                   testing::IndexOn("ByName", {1}, fields, unique_name)}));
    TDataCursor* cursor = NewCursor(name);
    for (const auto& [text, qty, notes] : rows) {
      std::vector<uint8_t> image = OrderImage(*cursor, text, qty);
      // A record with empty notes never opens its blob, so the field stays NULL and Dump shows it
      // as "-" rather than as an empty text.
      if (!notes.empty()) {
        int32_t size = 0;
        // The blob is opened and written through the record image before the post, since the image
        // that is posted has to refer to the finished blob.
        cursor->OpenBlob(3, image.data(), kBlobOpenForWriting, {}, size);
        cursor->PutBlob(3, image.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                        static_cast<int32_t>(notes.size()), false);
      }
      Post(*cursor, std::move(image));
    }
    FreeCursor(cursor);
  }

  // Reads a table's present structure as the starting point of a change. Fields are taken in
  // physical order, so Fields[0] is the field at position 1, and each keeps the FieldNum by which
  // the alteration recognises it.
  TDefinitions DefinitionsOf(const std::string& name) {
    TDataCursor* cursor = NewCursor(name);
    TDefinitions d;
    d.LocaleID = cursor->LocaleID();
    d.IndexPageSize = cursor->IndexPageSize();
    d.BlobBlockSize = cursor->BlobBlockSize();
    d.Description = cursor->Description();
    for (uint16_t n = 1; n <= cursor->PhysicalFieldCount(); ++n)
      d.Fields.push_back(*cursor->GetPhysicalFieldDefinitionByPos(n));
    d.IndexCount = cursor->IndexCount();
    // Includes position 0, hence one more round than there are secondary indexes. Slots between
    // the last secondary index and the text index keep their default definitions.
    for (uint8_t pos = 0; pos <= d.IndexCount; ++pos) d.Indexes[pos] = cursor->GetIndexDefinition(pos);
    d.Indexes[kTextIndexPos] = cursor->GetIndexDefinition(kTextIndexPos);
    FreeCursor(cursor);
    return d;
  }

  // Runs one alteration on an exclusive cursor that is not opened beforehand. Answers and progress
  // are optional, and without them no callback is set. The definitions are taken by value, so the
  // caller's copy can be used again.
  void Alter(const std::string& name, TDefinitions d, TAnswers* answers = nullptr,
             bool suppress = false, pProgressCallback progress = nullptr) {
    TDataCursor* cursor = NewCursor(name, nullptr, true, false);
    if (answers != nullptr) cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(answers), AnswerAlteration);
    if (progress != nullptr) cursor->SetProgressCallback(0, progress);
    // The cursor is freed on failure too and the exception passed on unchanged: callers check its
    // type or code and then open the same table again.
    try {
      TTableSettings settings = d.Settings();
      AlterTable(*cursor, settings, suppress);
    } catch (...) {
      FreeCursor(cursor);
      throw;
    }
    // Reached also when a data-lost answer stopped the alteration, as that returns normally; the
    // cursor must be closed in that case as well.
    EXPECT_FALSE(cursor->IsOpen());
    FreeCursor(cursor);
  }

  // Every live record as "field|field|..." (NULL as "-", a memo as its
  // text), sorted.
  std::vector<std::string> Dump(const std::string& name) {
    // Reads the slots in physical order rather than through an index, so the dump does not depend
    // on the keys being right.
    TDataCursor* cursor = NewCursor(name);
    std::vector<std::string> rows;
    for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
      std::vector<uint8_t> image = ReadSlot(*cursor, n);
      // Slots of deleted records still count as used, so they have to be skipped here.
      if (image[0] == rsDeleted) continue;
      std::string row;
      for (uint16_t f = 1; f <= cursor->FieldCount(); ++f) {
        const TFieldDefinition& field = *cursor->GetFieldDefinitionByPos(f);
        // Zero-filled and eight bytes larger than the field, so a string that fills its whole
        // field is still followed by a terminator when read as a C string.
        std::vector<uint8_t> value(field.DataSize + 8, 0);
        bool blank = false;
        cursor->GetField(f, image.data(), value.data(), blank);
        if (f > 1) row += "|";
        if (blank) {
          row += "-";
        } else if (field.DataType == dtString) {
          row += reinterpret_cast<const char*>(value.data());
        } else if (field.DataType == dtSmallInt) {
          row += std::to_string(static_cast<int16_t>(GetLE16(value.data())));
        } else if (field.DataType == dtInteger) {
          row += std::to_string(static_cast<int32_t>(GetLE32(value.data())));
        } else if (field.DataType == dtBlob) {
          int32_t size = 0;
          cursor->OpenBlob(f, image.data(), kBlobOpenForReading, {}, size);
          // The text takes its length from the opened blob, not from a terminator; a blob of size
          // zero is not read at all and adds an empty string.
          std::string text(static_cast<size_t>(size), '\0');
          int32_t got = 0;
          if (size > 0)
            cursor->GetBlob(f, image.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size,
                            got, false);
          cursor->FreeBlob(f, image.data(), {});
          row += text;
        } else {
          row += "?";
        }
      }
      rows.push_back(row);
    }
    FreeCursor(cursor);
    // Sorting removes the slot order, so a copy that lays the records out differently still
    // compares equal.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Verify finds nothing.
  bool Verifies(const std::string& name) {
    // Opened exclusively but left closed, in the same way as for an alteration; VerifyOnly makes
    // the repair check the table.
    TDataCursor* cursor = NewCursor(name, nullptr, true, false);
    const bool valid = RepairTable(*cursor, {.VerifyOnly = true});
    FreeCursor(cursor);
    return valid;
  }

  // Lists regular files only, so the work folder inside the table folder is not reported. The
  // sorted result can be compared directly with an expected list.
  std::vector<std::string> FilesIn(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The files of table Name (every file of the folder when empty) and of
  // the work folder, with their bytes.
  std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& Name = {}) {
    // The lock file is left out because it is not part of a table. A table's files are matched
    // with the dot included, so "copy1" picks up "copy1.dat" but not "copy10.dat". Files of the
    // work folder are taken whatever their name, which is how leftovers show up.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::string& dir : {folder.Path() + "/", work_})
      for (const std::string& file : FilesIn(dir))
        if (file != "kormel.lck" && (dir == work_ || Name.empty() || file.starts_with(Name + ".")))
          files[dir + file] = testing::ReadFileBytes(dir + file);
    return files;
  }

  // The files added, removed or changed since the snapshot; with
  // DataHeaderMayMove a data file whose 512-byte header alone changed (its
  // update stamp) counts as unchanged.
  std::vector<std::string> ChangedSince(const std::map<std::string, std::vector<uint8_t>>& before,
                                        bool DataHeaderMayMove = false,
                                        const std::string& Name = {}) {
    // Must be called with the same Name as the snapshot it is compared with, or files of other
    // tables would appear as added or gone.
    const auto now = Snapshot(Name);
    std::vector<std::string> changed;
    for (const auto& [file, bytes] : now) {
      const auto it = before.find(file);
      // The exemption needs equal sizes and equal bytes from offset 512 on; a data file that grew,
      // shrank or changed in a record is still reported.
      if (it != before.end() && DataHeaderMayMove && file.ends_with(".dat") &&
          it->second.size() == bytes.size() && bytes.size() >= 512 &&
          std::equal(bytes.begin() + 512, bytes.end(), it->second.begin() + 512))
        continue;
      if (it == before.end() || it->second != bytes) changed.push_back(file);
    }
    // The second pass finds files that only the old snapshot has; the loop above cannot see them,
    // as it walks the present files.
    for (const auto& [file, bytes] : before)
      if (now.count(file) == 0) changed.push_back(file + " (gone)");
    return changed;
  }

  // The values are picked for the conversions: "bob" and "bobby" agree in their first three
  // letters, 70000 does not fit 16 bits, only "12" reads as a number, two records share quantity
  // 2, and two have no notes.
  static std::vector<std::tuple<std::string, int, std::string>> SixOrders() {
    return {{"ann", 1, "red apples"}, {"bob", 2, ""},         {"bobby", 70000, "green pears"},
            {"cy", 2, "plums"},       {"12", 3, "red plums"}, {"dee", 5, ""}};
  }

  void SweepAlteration(const TSweepCase& c);

  std::string work_;
};

// Adding a field takes the copying path, with backups left on.
TEST_F(TableAlterationTest, AddingAFieldKeepsEveryRecordIndexAndBlob) {
  MakeOrders("t", SixOrders());
  const std::vector<std::string> before = Dump("t");
  TDefinitions d = DefinitionsOf("t");
  d.Fields.push_back(MakeField(4, "Price", dtInteger, 0));
  Alter("t", d);
  std::vector<std::string> expected;
  // The new last field has no source value, so each old row gains a NULL: "ann|1|red apples"
  // becomes "ann|1|red apples|-".
  for (const std::string& row : before) expected.push_back(row + "|-");
  EXPECT_EQ(Dump("t"), expected);
  EXPECT_EQ(Rows("t").size(), 6u);  // every index holds exactly the records
  EXPECT_TRUE(Verifies("t"));
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/t.dbk"));
  EXPECT_TRUE(FilesIn(work_).empty() || FilesIn(work_) == std::vector<std::string>{"kormel.lck"});
}

// Field numbers serve as identities on the way in and as positions afterwards, so the key fields
// of the indexes have to be translated.
TEST_F(TableAlterationTest, AFieldAddedFirstRenumbersFieldsAndKeys) {
  MakeOrders("t", SixOrders());
  TDefinitions d = DefinitionsOf("t");
  // Number 4 is unknown to the table and marks a new field, though it stands first. Name, Qty and
  // Notes still carry 1, 2 and 3, and the index definitions still refer to those old numbers.
  d.Fields.insert(d.Fields.begin(), MakeField(4, "Code", dtInteger, 0));
  Alter("t", d, nullptr, /*suppress=*/true);
  TDataCursor* cursor = NewCursor("t");
  for (uint16_t n = 1; n <= 4; ++n) EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(n)->FieldNum, n);
  EXPECT_EQ(cursor->GetIndexDefinition(1).KeyFields[0], 3);  // Qty, now third
  EXPECT_EQ(cursor->GetIndexDefinition(2).KeyFields[0], 2);  // Name, now second
  FreeCursor(cursor);
  EXPECT_TRUE(Verifies("t"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/t.dbk"));
}

// Each case changes one field, then compares both the questions asked, in order, and the records
// that remain.
TEST_F(TableAlterationTest, ChangedAndDroppedFieldsReportTheirLosses) {
  struct TCase {
    const char* Name;
    std::function<void(TDefinitions&)> Change;
    // Makes the answer to the first question end the asking; the remaining losses are then
    // accepted silently.
    bool StopAsking;
    std::vector<std::pair<uint8_t, std::string>> Asked;
    std::vector<std::string> Rows;
  };
  // The expected questions follow from the data. Cutting Name to 3 characters only hurts "bobby",
  // which becomes "bob"; a small integer only loses 70000, which becomes NULL.
  const std::vector<TCase> cases = {
      {"name narrowed to 3",
       [](TDefinitions& d) { d.Fields[0].Length = 3; },
       false,
       {{dlFieldConversion, "Name"}},
       {"12|3|red plums", "ann|1|red apples", "bob|2|-", "bob|70000|green pears", "cy|2|plums",
        "dee|5|-"}},
      {"qty narrowed to a small integer",
       [](TDefinitions& d) { d.Fields[1].DataType = dtSmallInt; },
       false,
       {{dlFieldConversion, "Qty"}},
       {"12|3|red plums", "ann|1|red apples", "bob|2|-", "bobby|-|green pears", "cy|2|plums",
        "dee|5|-"}},
      {"name to an integer",
       [](TDefinitions& d) {
         // Five of the six names are not numbers, so five conversions are reported and give NULL;
         // "12" converts to 12.
         d.Fields[0].DataType = dtInteger;
         d.Fields[0].Length = 0;
       },
       false,
       std::vector<std::pair<uint8_t, std::string>>(5, {dlFieldConversion, "Name"}),
       {"-|1|red apples", "-|2|-", "-|2|plums", "-|5|-", "-|70000|green pears", "12|3|red plums"}},
      {"qty dropped",
       [](TDefinitions& d) {
         // ByQty cannot outlive its field, so ByName moves from position 2 to position 1 and the
         // count drops to one. Each of the six records has a quantity, which gives six questions.
         d.Fields.erase(d.Fields.begin() + 1);
         d.IndexCount = 1;
         d.Indexes[1] = d.Indexes[2];
       },
       false,
       std::vector<std::pair<uint8_t, std::string>>(6, {dlFieldDeletion, "Qty"}),
       {"12|red plums", "ann|red apples", "bob|-", "bobby|green pears", "cy|plums", "dee|-"}},
      {"qty dropped, asked once",
       [](TDefinitions& d) {
         // With a count of zero both secondary indexes go, although their definitions still stand
         // in the slots.
         d.Fields.erase(d.Fields.begin() + 1);
         d.IndexCount = 0;
       },
       true,
       {{dlFieldDeletion, "Qty"}},
       {"12|red plums", "ann|red apples", "bob|-", "bobby|green pears", "cy|plums", "dee|-"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case works on a table of its own, "c1", "c2" and so on, so no case sees the result of
    // another.
    const std::string name = "c" + std::to_string(++n);
    MakeOrders(name, SixOrders());
    TDefinitions d = DefinitionsOf(name);
    c.Change(d);
    TAnswers answers;
    answers.StopAsking = c.StopAsking;
    Alter(name, d, &answers);
    EXPECT_EQ(answers.Asked, c.Asked);
    // The rows are listed in readable order above, while Dump returns them sorted by bytes, so
    // they are sorted before comparing.
    std::vector<std::string> rows = c.Rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(Dump(name), rows);
    EXPECT_TRUE(Verifies(name));
  }
}

// Runs the same change twice, once accepting the loss of the duplicate and once refusing it.
TEST_F(TableAlterationTest, AUniqueIndexOverDuplicatesRemovesThemFromEveryIndexOrStops) {
  for (const bool go_on : {true, false}) {
    SCOPED_TRACE(go_on ? "goes on" : "stops");
    const std::string name = go_on ? "u1" : "u2";
    MakeOrders(name, SixOrders());
    const auto before = Snapshot();
    struct stat data_before {};
    ASSERT_EQ(stat((folder.Path() + "/" + name + ".dat").c_str(), &data_before), 0);
    TDefinitions d = DefinitionsOf(name);
    d.Indexes[1].KeyUnique = true;  // ByQty: two records with 2
    // The definition read back carries the size of a non-unique key; over the same field a unique
    // key is given four bytes fewer.
    d.Indexes[1].KeySize = static_cast<uint16_t>(d.Indexes[1].KeySize - 4);
    TAnswers answers;
    // A cleared Continue ends the alteration without an exception, so the call below returns in
    // both rounds.
    answers.Continue = go_on;
    Alter(name, d, &answers, /*suppress=*/true);
    // The first record with quantity 2 gets its key in and only the second is refused, hence a
    // single question for the pair.
    ASSERT_EQ(answers.Asked.size(), 1u);
    EXPECT_EQ(answers.Asked[0], std::make_pair(dlKeyViolation, std::string("ByQty")));
    struct stat data_after {};
    ASSERT_EQ(stat((folder.Path() + "/" + name + ".dat").c_str(), &data_after), 0);
    // A copied table would be a different file under the same name; an unchanged inode number
    // shows that the data file was kept.
    EXPECT_EQ(data_after.st_ino, data_before.st_ino);  // rebuilt, never copied
    if (go_on) {
      // Six records less the one refused duplicate.
      EXPECT_EQ(Rows(name).size(), 5u);  // every index holds exactly the records left
      TDataCursor* cursor = NewCursor(name);
      EXPECT_TRUE(cursor->GetIndexDefinition(1).KeyUnique);
      FreeCursor(cursor);
    } else {
      EXPECT_EQ(ChangedSince(before), std::vector<std::string>{});
    }
    EXPECT_TRUE(Verifies(name));
  }
}

// Only texts change here, so neither the records nor the keys need to be touched.
TEST_F(TableAlterationTest, NamesAndDescriptionsAreWrittenInPlace) {
  MakeOrders("t", SixOrders());
  const std::vector<std::string> before = Dump("t");
  struct stat data_before {};
  ASSERT_EQ(stat((folder.Path() + "/t.dat").c_str(), &data_before), 0);
  TDefinitions d = DefinitionsOf("t");
  d.Fields[1].FieldName = "Quantity";
  d.Fields[1].Description = "how many";
  d.Indexes[2].IndexName = "ByWho";
  d.Description = "orders of the day";
  Alter("t", d);
  struct stat data_after {};
  ASSERT_EQ(stat((folder.Path() + "/t.dat").c_str(), &data_after), 0);
  // The same inode number shows that no work table took the place of the data file.
  EXPECT_EQ(data_after.st_ino, data_before.st_ino);
  EXPECT_EQ(Dump("t"), before);
  TDataCursor* cursor = NewCursor("t");
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2)->FieldName, "Quantity");
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2)->Description, "how many");
  EXPECT_EQ(cursor->GetIndexDefinition(2).IndexName, "ByWho");
  EXPECT_EQ(cursor->Description(), "orders of the day");
  FreeCursor(cursor);
  // Backups were not suppressed, so the missing file shows that this path makes none.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/t.dbk"));
  EXPECT_TRUE(Verifies("t"));
}

// Covers two ways of breaking off: an answer that declines a loss, and an exception thrown by the
// caller's own callback.
TEST_F(TableAlterationTest, AStopOrAFailingCallerLeavesTheTableByteForByte) {
  struct TCase {
    const char* Name;
    std::function<void(TDefinitions&)> Change;
    // Selects how the case ends: by a cleared Continue when true, by FailAtHalf when false.
    bool DataLostStops;
  };
  const std::vector<TCase> cases = {
      {"copy stopped by the data-lost answer",
       [](TDefinitions& d) {
         d.Fields.erase(d.Fields.begin() + 1);
         d.IndexCount = 0;
       },
       true},
      {"copy stopped by a failing progress callback",
       [](TDefinitions& d) { d.Fields.push_back(MakeField(4, "Price", dtInteger, 0)); }, false},
      {"rebuild stopped by a failing progress callback",
       [](TDefinitions& d) { d.Indexes[2].KeyCaseInsensitive = true; }, false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "s" + std::to_string(++n);
    MakeOrders(name, SixOrders());
    TDefinitions d = DefinitionsOf(name);
    c.Change(d);
    // Taken after the table is built and its definitions are read, so that only the alteration
    // lies between the two snapshots.
    const auto before = Snapshot();
    TAnswers answers;
    answers.Continue = !c.DataLostStops;
    if (c.DataLostStops) {
      // A declined loss is an ordinary return; only the comparison below shows that nothing was
      // altered.
      Alter(name, d, &answers);
    } else {
      // The callback's own exception type must come out, not an engine error put in its place.
      EXPECT_THROW(Alter(name, d, &answers, false, FailAtHalf), std::runtime_error);
    }
    EXPECT_EQ(ChangedSince(before), std::vector<std::string>{});
    EXPECT_TRUE(Verifies(name));
  }
}


// Builds a new table for each run, alters it with a file operation failing, and then accepts just
// two outcomes: the complete new table or the old files. The steps share the table name and the
// snapshot, which the setup renews before each run.
void TableAlterationTest::SweepAlteration(const TSweepCase& c) {
  {
    const std::vector<std::tuple<std::string, int, std::string>> rows = {
        {"ann", 1, "red apples"}, {"bob", 2, ""}};
    std::map<std::string, std::vector<uint8_t>> before;
    int runs = 0;
    std::string name;
    testing::TFaultSweep sweep;
    sweep.Fault.Operations = c.Operations;
    sweep.Setup = [&] {
      // The run number gives each run an untouched table, so damage from one failure cannot
      // influence the next.
      name = std::string(c.Name) + std::to_string(++runs);
      MakeOrders(name, rows);
      // Limited to this table's files and the work folder, since tables of earlier runs stay in
      // the same folder.
      before = Snapshot(name);
    };
    sweep.Operation = [&] {
      // Reading the definitions is part of the operation, so a failure can also strike before the
      // alteration has begun.
      TDefinitions d = DefinitionsOf(name);
      c.Change(d);
      // Backups are suppressed here, so a run that succeeds is not expected to keep the old files.
      Alter(name, d, nullptr, /*suppress=*/true);
    };
    sweep.Check = [&](const testing::TFaultRun& run) {
      try {
        // The table must open after whatever failure; an engine error here is caught below and
        // reported together with the operation that was struck.
        TDataCursor* check = NewCursor(name);
        const bool altered = c.Altered(*check);
        FreeCursor(check);
        // Once the new table is in, only the removal of a backup can fail.
        if (run.Code == 0 || altered) {
          // A run without an error must show the new structure. A run with an error may show it
          // only if the struck operation is described as "delete of" something; in both cases the
          // records, indexes and verification must hold.
          EXPECT_TRUE(altered) << run.Strike;
          EXPECT_TRUE(run.Code == 0 || run.Strike.rfind("delete of", 0) == 0) << run.Strike;
          EXPECT_EQ(Rows(name).size(), rows.size()) << run.Strike;
          EXPECT_TRUE(Verifies(name)) << run.Strike;
        } else {
          // The files as they were, so the table verifies as it did.
          EXPECT_EQ(ChangedSince(before, c.DataHeaderMayMove, name), std::vector<std::string>{})
              << run.Strike;
        }
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << run.Strike << ": " << e.what();
      }
    };
    sweep.NothingLeftOpen = false;
    EXPECT_GT(testing::SweepFileFaults(sweep), 10);
  }
}

TEST_F(TableAlterationTest, ACopyFailingAtAnyFileOperationLeavesTheTableAndNoWorkFiles) {
  // A fourth field forces a copy, and counting the fields tells the two structures apart. The data
  // header gets no allowance here: the old table must stay the same in every byte.
  SweepAlteration({"copy",
                   [](TDefinitions& d) { d.Fields.push_back(MakeField(4, "Price", dtInteger, 0)); },
                   [](TDataCursor& t) { return t.PhysicalFieldCount() == 4; }, false,
                   // Reads: the rebuild's sweep and the optimize sweep read the same way.
                   kEveryFileOperation & ~FileOperationBit(TFileOperation::Read)});
}

TEST_F(TableAlterationTest, ARebuildFailingAtAnyFileOperationLeavesTheTableAndNoWorkFiles) {
  SweepAlteration({"rebuild",
                   [](TDefinitions& d) {
                     // Turning ByQty descending and dropping ByName changes indexes alone, so the
                     // data is not copied. The index count going from 2 to 1 is what marks the
                     // table as altered.
                     d.Indexes[1].KeyDescendingFields[0] = 1;
                     d.IndexCount = 1;
                   },
                   [](TDataCursor& t) { return t.IndexCount() == 1; }, true});
}

// Tries a cursor that is already open, one that is not exclusive, and a duplicate field name, each
// with its own error code.
TEST_F(TableAlterationTest, PreconditionsAreCheckedBeforeAnythingChanges) {
  MakeOrders("t", SixOrders());
  TDefinitions d = DefinitionsOf("t");
  // Made before the duplicate field is added, so the first two refusals come from the state of the
  // cursor and not from the definitions.
  TTableSettings settings = d.Settings();
  settings.Description.clear();
  TDataCursor* open = NewCursor("t", nullptr, true);
  EXPECT_EQ(CodeOf([&] { AlterTable(*open, settings, false); }), KORMEL_TABLEOPEN);
  FreeCursor(open);
  TDataCursor* shared = NewCursor("t", nullptr, false, false);
  EXPECT_EQ(CodeOf([&] { AlterTable(*shared, settings, false); }), KORMEL_NEEDEXCLACCESS);
  FreeCursor(shared);
  const auto before = Snapshot();
  // Number 4 makes this a new field instead of a second mention of the existing Qty, so it is the
  // name that clashes.
  d.Fields.push_back(MakeField(4, "Qty", dtInteger, 0));  // a second Qty
  EXPECT_EQ(CodeOf([&] { Alter("t", d); }), KORMEL_INVALIDFIELDNAME);
  EXPECT_EQ(ChangedSince(before), std::vector<std::string>{});
}

// A Memo full-text field: posting keeps its word keys, repair rebuilds the
// same keys, and an alteration that changes the stop words rebuilds them
// without the new stop words.
TEST_F(TableAlterationTest, MemoWordsArePostedRepairedAndRebuilt) {
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(MakeField(3, "Notes", dtBlob, 0, stMemo));
  TIndexDefinition words;
  // The text index covers field 3, the memo; no other index is defined for this table.
  words.KeyFields[0] = 3;
  std::vector<TIndexDefinition> indexes(kIndexSlotCount);
  indexes[kTextIndexPos] = words;
  TTableSettings definition = testing::CursorTableDefinition(fields);
  definition.IndexDefinitions = indexes;
  CreateTable("m", definition);
  std::map<int32_t, std::string> texts;  // record ID -> notes
  // Works out the word keys independently of the engine: words split at blanks, put in upper case,
  // and counted once per record. For "red apples red" in record 1 this gives RED/1 and APPLES/1;
  // with RED as a stop word only APPLES/1 is left.
  auto expected = [&](const std::set<std::string>& stop) {
    // A multiset, so that a key stored twice in the index does not pass for one stored once.
    std::multiset<std::string> keys;
    for (const auto& [id, text] : texts) {
      std::set<std::string> seen;
      std::string word;
      // The blank added at the end closes the last word, which would otherwise never be inserted.
      for (const char ch : text + " ") {
        if (ch != ' ') {
          word += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          continue;
        }
        if (!word.empty() && stop.count(word) == 0 && seen.insert(word).second)
          keys.insert(word + "/" + std::to_string(id));
        word.clear();
      }
    }
    return keys;
  };
  // Replaces the whole memo. It is cut to nothing first, as a shorter text would otherwise leave
  // the end of the old one behind it.
  auto write_notes = [](TDataCursor& c, std::vector<uint8_t>& image, const std::string& notes) {
    int32_t size = 0;
    c.OpenBlob(3, image.data(), kBlobOpenForWriting, {}, size);
    c.TruncateBlob(3, image.data(), 0, false);
    c.PutBlob(3, image.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
              static_cast<int32_t>(notes.size()), false);
  };
  // Brings the record in a physical slot under the cursor and returns its image. It is read once
  // without and once with a lock, and both reads must return 0; the caller then has to modify or
  // cancel the record.
  auto edit = [](TDataCursor& c, int32_t slot) {
    std::vector<uint8_t> image(c.RecordSize(), 0);
    c.SelectIndexPosition(kPhysicalOrder);
    c.RefreshRangeAndFilters();
    TCursorInternals::SetToPhysicalPosition(c, slot);
    c.RefreshCurrentRecord(kDirectionNone);
    EXPECT_EQ(c.GetCurrentRecord(image.data(), /*LockIt=*/false), 0);
    EXPECT_EQ(c.GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
    return image;
  };
  TDataCursor* c = NewCursor("m");
  std::map<int32_t, int32_t> ids;  // slot -> record ID
  const std::vector<std::string> notes = {"red apples red", "green pears", "blue plums ripe"};
  for (const std::string& text : notes) {
    std::vector<uint8_t> image = OrderImage(*c, "x", 1);
    write_notes(*c, image, text);
    const int32_t slot = Post(*c, std::move(image));
    // The ID is read back from the stored slot, because the image was moved into Post; the
    // expected keys need it, as they end in the record ID.
    ids[slot] = TDataCursor::GetRecordID(ReadSlot(*c, slot).data());
    texts[ids[slot]] = text;
  }
  EXPECT_EQ(testing::WordKeys(*c), expected({}));
  // Relies on the three records having gone to slots 1, 2 and 3 in the order they were posted.
  std::vector<uint8_t> image = edit(*c, 2);
  write_notes(*c, image, "green apples");
  // After the change PEARS must be gone for this record and APPLES added, while GREEN stays; the
  // key comparison below covers all three.
  c->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  texts[ids[2]] = "green apples";
  EXPECT_EQ(testing::WordKeys(*c), expected({}));
  // The edit serves here to position the cursor and fetch the image; it is cancelled before the
  // record is deleted with that image.
  image = edit(*c, 3);
  c->CancelRecord();
  c->DeleteRecord(image.data(), true);
  texts.erase(ids[3]);
  EXPECT_EQ(testing::WordKeys(*c), expected({}));
  FreeCursor(c);
  EXPECT_TRUE(Verifies("m"));

  TDataCursor* repair = NewCursor("m", nullptr, true, false);
  // Forces the rebuild although the table is in order, so the keys compared next were made by the
  // repair and not by posting.
  EXPECT_TRUE(RepairTable(*repair, {.ForceIndexRebuild = true}));
  FreeCursor(repair);
  c = NewCursor("m");
  EXPECT_EQ(testing::WordKeys(*c), expected({}));
  FreeCursor(c);

  TDefinitions d = DefinitionsOf("m");
  TTableSettings settings = d.Settings();
  // Given in upper case, as the word keys are. The stop words are optional in the settings and
  // have to be created before a word can be added; TDefinitions does not hold them, so AlterTable
  // is called directly here.
  settings.TextStopWords.emplace().Add("RED");
  TDataCursor* alter = NewCursor("m", nullptr, true, false);
  AlterTable(*alter, settings, true);
  FreeCursor(alter);
  c = NewCursor("m");
  EXPECT_EQ(testing::WordKeys(*c), expected({"RED"}));
  FreeCursor(c);
  EXPECT_TRUE(Verifies("m"));
}

// An in-memory table is altered in memory and keeps no backups; the
// auto-increment counter is raised by a larger value and never lowered.
TEST_F(TableAlterationTest, AnInMemoryTableKeepsNoBackupsAndItsCounter) {
  TDataDirectory* memory = session->OpenDataDirectory("Memory", "", {.CompareNames = true});
  std::vector<TFieldDefinition> fields = OrderFields();
  fields.push_back(MakeField(3, "Seq", dtInteger, 0, stAutoInc));
  MakeTable(*memory, "mem", testing::CursorTableDefinition(fields));
  {
    TDataCursor cursor(memory);
    cursor.SetTableName("mem");
    cursor.OpenCursor();
    // Two posted records bring the counter to 2, the value the first two rounds must keep.
    for (const char* name : {"ann", "bob"}) PostOrder(cursor, name, 1);
    cursor.CloseCursor(false);
  }
  for (const auto& [requested, expected] : std::vector<std::pair<int32_t, int32_t>>{
           {-1, 2}, {1, 2}, {50, 50}}) {
    SCOPED_TRACE(requested);
    // Lives through all three rounds, so that each one adds a field with a new name: F1, F2 and
    // F3.
    static int added = 0;
    ++added;
    TDataCursor cursor(memory);
    cursor.SetTableName("mem");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TTableSettings settings;
    std::vector<TFieldDefinition>& now = settings.FieldDefinitions;
    for (uint16_t n = 1; n <= cursor.PhysicalFieldCount(); ++n)
      now.push_back(*cursor.GetPhysicalFieldDefinitionByPos(n));
    settings.IndexDefinitions.resize(kIndexSlotCount);
    settings.IndexDefinitions[0] = cursor.GetIndexDefinition(0);
    settings.IndexDefinitions[kTextIndexPos] = cursor.GetIndexDefinition(kTextIndexPos);
    settings.IndexPageSize = cursor.IndexPageSize();
    settings.BlobBlockSize = cursor.BlobBlockSize();
    settings.LastAutoIncID = requested;
    // The definitions are copied out while the cursor is open; it must be closed before it can be
    // passed to AlterTable.
    cursor.CloseCursor(false);
    // Numbers 11, 12 and 13 are unknown to the table, so each is taken as a new field. The fields
    // of earlier rounds have been renumbered by position and stay below them.
    now.push_back(MakeField(static_cast<uint16_t>(10 + added), "F", dtInteger, 0));
    now.back().FieldName = "F" + std::to_string(added);
    // Backups are asked for, so their absence below is due to the table being in memory.
    AlterTable(cursor, settings, /*SuppressBackups=*/false);
    EXPECT_EQ(cursor.LastAutoIncID(), expected);
    for (const char* backup : {"mem.dbk", "mem.ibk", "mem.bbk"})
      EXPECT_FALSE(GetDataEngine()->Files().FileExists(memory->Directory + backup, true))
          << backup;
  }
  {
    TDataCursor cursor(memory);
    cursor.SetTableName("mem");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.TotalRecordCount(), 2);
    // The three original fields and one from each of the three rounds.
    EXPECT_EQ(cursor.PhysicalFieldCount(), 6);
    cursor.CloseCursor(false);
  }
  EXPECT_TRUE(FilesIn(work_).empty() || FilesIn(work_) == std::vector<std::string>{"kormel.lck"});
  session->CloseDataDirectory(memory, false);
}

}  // namespace
}  // namespace kormel
