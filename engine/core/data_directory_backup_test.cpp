/*
 * Runs backups and restores on a folder holding three tables: one with BLOBs, one without and one
 * that is empty. The fixture creates the tables and hooks up log and progress callbacks that
 * gather their text in vectors, so that tests can check the reports as well as the files. The
 * tests write a backup first, then swap, remove or damage files behind the folder's back, restore,
 * and compare names or raw bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/testing/table_fixture.h"

namespace kormel {
namespace {

using testing::ReadFileBytes;
using testing::SmallTableDefinition;

class BackupTest : public testing::TableFixture {
 protected:
  BackupTest() {
    // The tables hold 3, 2 and 0 rows with different names, so a table whose files were swapped
    // for another's can be told by its names alone.
    Create("a", SmallTableDefinition(true), {"ant", "bee", "cat"});
    Create("b", SmallTableDefinition(false), {"dog", "eel"});
    Create("c", SmallTableDefinition(false));
    folder_ = Folder();
    // The callbacks are plain functions, so the target vector travels as an integer that Log and
    // Step cast back to a vector pointer.
    folder_->SetLogCallback(reinterpret_cast<intptr_t>(&log_), &Log);
    folder_->SetSteppedProgressCallback(reinterpret_cast<intptr_t>(&steps_), &Step);
  }

  static bool Log(intptr_t data, const std::string& line) {
    reinterpret_cast<std::vector<std::string>*>(data)->push_back(line);
    return true;
  }
  static bool Step(intptr_t data, const std::string& step, uint16_t percent) {
    reinterpret_cast<std::vector<std::string>*>(data)->push_back(step + " " +
                                                                 std::to_string(percent));
    return true;
  }
  std::string Backup(uint8_t compression, std::vector<std::string> tables = {"a", "b", "c"}) {
    const std::string name = File("save.bak");
    EXPECT_TRUE(folder_->Backup(name, "nightly", compression, tables, false, false));
    return name;
  }
  std::vector<std::string> Names(const std::string& table) {
    TDataTable* t = Open(table);
    std::vector<std::string> names;
    // Record numbers start at 1, and a table without records yields an empty list.
    for (int32_t n = 1; n <= t->PhysicalRecordsUsed(); ++n) names.push_back(NameOf(*t, n));
    Close(t);
    return names;
  }
  // The table's file replaced by another table's.
  void Replace(const char* table, const char* by, const char* ext) {
    std::filesystem::copy_file(File(std::string(by) + ext), File(std::string(table) + ext),
                               std::filesystem::copy_options::overwrite_existing);
  }
  size_t FolderFileCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      (void)entry;
      ++count;
    }
    return count;
  }

  TDataDirectory* folder_ = nullptr;
  std::vector<std::string> log_;
  std::vector<std::string> steps_;
};

TEST_F(BackupTest, PlainBackupHoldsTheFilesUnchangedAndRestoresOneTable) {
  const std::vector<uint8_t> data_a = ReadFileBytes(File("a.dat"));
  const std::string name = Backup(0);
  const std::vector<uint8_t> bytes = ReadFileBytes(name);
  // Header: digest, version, date, "nightly", 3 names; then "a.dat".
  size_t at = 16 + 8 + 8 + 1 + 7;
  // The offset is 40 here: 32 bytes of digest, version and date, then a length byte and 7
  // characters. The 4-byte count is followed by three one-letter names of 2 bytes each, which puts
  // the first file entry at 50.
  EXPECT_EQ(GetLE32(&bytes[at]), 3);
  at += 4 + 2 + 2 + 2;
  ASSERT_EQ(std::string(bytes.begin() + at + 1, bytes.begin() + at + 6), "a.dat");
  at += 6;
  // After the name come a 4-byte BLOB count, 1 for this table, an 8-byte size and the data.
  // Without compression the data must equal a.dat byte for byte.
  EXPECT_EQ(GetLE32(&bytes[at]), 1);
  EXPECT_EQ(GetLE64(&bytes[at + 4]), static_cast<int64_t>(data_a.size()));
  EXPECT_TRUE(std::equal(data_a.begin(), data_a.end(), bytes.begin() + at + 12));

  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(folder_->BackupInfo(name, description, when, tables));
  EXPECT_EQ(description, "nightly");
  EXPECT_EQ(tables, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_GT(when, 40000.0);

  EXPECT_GE(std::count(steps_.begin(), steps_.end(), "a (BLOBs) 100"), 1);
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "b (indexes) 0"), 1);
  EXPECT_EQ(log_[1], "Backup file " + name + " created");
  EXPECT_EQ(log_[3], "Backing up table a (data) " + std::to_string(data_a.size()) + " bytes");

  // With b's data and index in its place, table a can't list its own names, so getting ant, bee
  // and cat back proves that the restore wrote the files.
  for (const char* ext : {".dat", ".idx"}) Replace("a", "b", ext);
  const std::vector<uint8_t> data_b = ReadFileBytes(File("b.dat"));
  // The folder, the extension and the case of the given name don't matter. Table b is in the
  // backup too but isn't asked for, so its file must keep its bytes.
  ASSERT_TRUE(folder_->Restore(name, {"dir/A.dat"}, false, false));
  EXPECT_EQ(Names("a"), (std::vector<std::string>{"ant", "bee", "cat"}));
  EXPECT_EQ(ReadFileBytes(File("b.dat")), data_b);
}

TEST_F(BackupTest, CompressedBackupRestoresEveryTableAndIgnoresUnknownNames) {
  const std::string name = Backup(6);
  // With the files gone the restore has to create them, the BLOB file included. A name that the
  // backup doesn't hold must not fail the call.
  for (const char* file : {"a.dat", "a.idx", "a.blb", "b.dat", "b.idx"})
    std::filesystem::remove(File(file));
  ASSERT_TRUE(folder_->Restore(name, {"a", "b", "zzz"}, false, false));
  EXPECT_EQ(Names("a"), (std::vector<std::string>{"ant", "bee", "cat"}));
  EXPECT_EQ(Names("b"), (std::vector<std::string>{"dog", "eel"}));
  EXPECT_EQ(log_.back().rfind("Restore of database ", 0), 0u);
}

TEST_F(BackupTest, EmptyListAndNotABackup) {
  const std::string name = Backup(0, {});
  std::string description;
  double when = 0;
  // The starting entry shows that BackupInfo replaces the list instead of adding to it.
  std::vector<std::string> tables{"x"};
  EXPECT_TRUE(folder_->BackupInfo(name, description, when, tables));
  EXPECT_TRUE(tables.empty());
  EXPECT_FALSE(folder_->BackupInfo(File("a.dat"), description, when, tables));
  EXPECT_FALSE(folder_->Restore(File("a.dat"), {"a"}, false, false));
  EXPECT_NE(log_.back().find("Error during restore of database"), std::string::npos);
  EXPECT_FALSE(folder_->Backup(File("x.bak"), "", 0, {"missing"}, false, false));
  EXPECT_FALSE(std::filesystem::exists(File("x.bak")));
}

// Damage to a plain backup of table b alone: each must be refused, leave b
// as it was and leave no stray file in the folder.
TEST_F(BackupTest, HostileBackupsAreRefusedAndKeepTheTable) {
  const std::string name = Backup(0, {"b"});
  const std::vector<uint8_t> good = ReadFileBytes(name);
  const size_t entry = 16 + 8 + 8 + 1 + 7 + 4 + 2;  // "b.dat" entry
  // With one table the first entry starts at 46, so the BLOB count is at 52, the size at 56 and
  // the data at 64. The index name follows the data, so its offset depends on the size read here.
  const int64_t data_size = GetLE64(&good[entry + 6 + 4]);
  const size_t index_name = entry + 6 + 4 + 8 + static_cast<size_t>(data_size);
  // Each case writes bytes over a good backup at offset and then, if cut isn't 0, shortens the
  // file to that length.
  struct TCase {
    const char* what;
    size_t offset;
    std::string bytes;
    size_t cut;  // bytes kept, 0: all
  };
  // Each replaced name keeps its length byte of 5 and five characters, so the offsets after it
  // stay right. Some literals are split because the hex escape would take a following b or a as
  // another digit. The size is little-endian, so 0x80 in its eighth byte makes it negative.
  const TCase cases[] = {
      {"parent", entry, std::string("\x05../bb", 6), 0},
      {"root", entry, std::string("\x05/b.da", 6), 0},
      {"separator", entry, std::string("\x05x\\b.d", 6), 0},
      {"no data extension", entry, std::string("\x05" "b.txt", 6), 0},
      {"index of another table", index_name, std::string("\x05" "a.idx", 6), 0},
      {"negative BLOB count", entry + 6, std::string("\xff\xff\xff\xff", 4), 0},
      {"negative size", entry + 6 + 4 + 7, std::string("\x80", 1), 0},
      {"negative table count", entry - 6, std::string("\xff\xff\xff\xff", 4), 0},
      {"signature", 0, std::string("\x00", 1), 0},
      {"cut in a data stream", 0, "", entry + 30},
      {"cut in the index size", 0, "", index_name + 9},
      {"cut in the index stream", 0, "", good.size() - 1},
  };
  // The empty table c takes b's place, so a restore that went through would show up as changed
  // bytes and as names in b.
  for (const char* ext : {".dat", ".idx"}) Replace("b", "c", ext);
  const std::vector<uint8_t> before = ReadFileBytes(File("b.dat"));
  // The count includes save.bak, which the loop rewrites under the same name, so a higher number
  // means a stray file.
  const size_t files = FolderFileCount();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    if (c.cut != 0) bytes.resize(c.cut);
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_FALSE(folder_->Restore(name, {"b"}, false, false));
    EXPECT_EQ(ReadFileBytes(File("b.dat")), before);
    EXPECT_EQ(FolderFileCount(), files);
  }
  EXPECT_TRUE(Names("b").empty());
}

TEST_F(BackupTest, RestoreOfATableInUseFailsAndKeepsIt) {
  const std::string name = Backup(0, {"b"});
  // The table is held open by a session of its own, so the restore meets another user's table.
  TDataTable* b = Open("b", NewSession());
  EXPECT_FALSE(folder_->Restore(name, {"b"}, false, false));
  Close(b);
  EXPECT_EQ(Names("b"), (std::vector<std::string>{"dog", "eel"}));
}

}  // namespace
}  // namespace kormel
