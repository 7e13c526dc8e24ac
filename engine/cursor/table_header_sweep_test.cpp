// Damaged headers of a table's three files, one byte at a time, through
// repair: a table whose records are whole is never left unusable by a header
// (it opens after the repair, verify calls it sound, and every record is
// there with its BLOB), and a header the repair cannot mend makes it raise
// an engine error without changing a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/blob_format.h"
#include "engine/core/index_format.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;

constexpr uint16_t kNotesField = 3;

bool KeepSweepLine(intptr_t ClientData, const std::string& Line) {
  reinterpret_cast<std::vector<std::string>*>(ClientData)->push_back(Line);
  return true;
}

// The three files of a table as bytes.
struct TTableFiles {
  std::vector<uint8_t> Data, Index, Blob;
  bool operator==(const TTableFiles&) const = default;
};

class TableHeaderSweepTest : public testing::TableCheckFixture {
 public:
  // "book": Name String(20), Qty Integer, Notes Memo; a unique index on
  // Name. Four records, the second deleted (its chain stays with its slot);
  // the first memo spans three blocks, the third is empty (no chain).
  void MakeBook() {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kNotesField, "Notes", dtBlob, 0, stMemo));
    TIndexDefinition primary;
    CreateTable("book", testing::CursorTableDefinition(
                            fields, {primary, testing::IndexOn("ByName", {1}, fields, true)}));
    TDataCursor* cursor = NewCursor("book");
    const std::vector<std::pair<std::string, std::string>> records = {
        {"apple", std::string(1200, 'a') + "end"}, {"gone", "deleted memo"}, {"pear", ""},
        {"plum", "a short memo"}};
    int32_t qty = 0;
    for (const auto& [name, memo] : records) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, name);
      PutInt(*cursor, image.data(), 2, ++qty);
      int32_t size = 0;
      cursor->OpenBlob(kNotesField, image.data(), kBlobOpenForWriting, {}, size);
      cursor->PutBlob(kNotesField, image.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()),
                      static_cast<int32_t>(memo.size()), false);
      Post(*cursor, image);
      cursor->FreeBlob(kNotesField, image.data(), {});
    }
    FreeCursor(cursor);
    cursor = NewCursor("book", nullptr, true);
    KeyedDelete(*cursor, 2);
    FreeCursor(cursor);
    EXPECT_TRUE(RunRepair(true).Sound);
  }

  std::string Path(const char* extension) const { return folder.Path() + "book" + extension; }
  void Patch(const char* extension, size_t offset, uint8_t value) const {
    testing::PatchFileBytes(Path(extension), offset, {value});
  }
  void Cut(const char* extension, size_t size) const {
    std::filesystem::resize_file(Path(extension), size);
  }
  void DeleteBook() const {
    for (const char* extension : {".dat", ".idx", ".blb"}) std::filesystem::remove(Path(extension));
  }

  TTableFiles ReadFiles() const {
    return {testing::ReadFileBytes(Path(".dat")), testing::ReadFileBytes(Path(".idx")),
            testing::ReadFileBytes(Path(".blb"))};
  }
  void WriteFiles(const TTableFiles& files) const {
    const std::pair<const char*, const std::vector<uint8_t>*> kinds[] = {
        {".dat", &files.Data}, {".idx", &files.Index}, {".blb", &files.Blob}};
    // Written over in place and then cut to length: a file emptied and
    // written again makes some file systems wait for the disk at its close.
    for (const auto& [extension, bytes] : kinds) {
      testing::PatchFileBytes(Path(extension), 0, *bytes);
      std::filesystem::resize_file(Path(extension), bytes->size());
    }
  }

  struct TRepairRun {
    uint16_t Code = 0;  // the engine error the run raised
    bool Sound = false;
    std::vector<std::string> Lines;
    std::vector<std::string> Lost;  // what the data-lost callback was told
  };
  TRepairRun RunRepair(bool verifyOnly, bool forceRebuild = false) {
    TRepairRun run;
    TDataCursor* cursor = NewCursor("book", nullptr, true, false);
    testing::TDataLostAnswers answers;
    run.Code = CodeOf([&] {
      cursor->SetLogCallback(reinterpret_cast<intptr_t>(&run.Lines), KeepSweepLine);
      cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(&answers), testing::AnswerDataLost);
      run.Sound =
          RepairTable(*cursor, {.VerifyOnly = verifyOnly, .ForceIndexRebuild = forceRebuild});
    });
    for (const auto& asked : answers.Asked) run.Lost.push_back(asked.second);
    FreeCursor(cursor);
    // Only the start and end lines of a sound run.
    if (!run.Lines.empty()) run.Lines.erase(run.Lines.begin());
    if (!run.Lines.empty()) run.Lines.pop_back();
    return run;
  }

  // Every live record as "Name:Qty:memo", read by an ordinary open (header
  // checks included) in physical order; the error of that open otherwise.
  std::vector<std::string> Records(uint16_t& Code) {
    std::vector<std::string> rows;
    Code = CodeOf([&] {
      TDataCursor* cursor = nullptr;
      TScopeGuard free_cursor([&] {
        if (cursor != nullptr) FreeCursor(cursor);
      });
      cursor = NewCursor("book");
      for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
        std::vector<uint8_t> image = ReadSlot(*cursor, n);
        if (image[0] == rsDeleted) continue;
        int32_t size = 0;
        cursor->OpenBlob(kNotesField, image.data(), kBlobOpenForReading, {}, size);
        std::string memo(static_cast<size_t>(size), '\0');
        int32_t got = 0;
        cursor->GetBlob(kNotesField, image.data(), 0, reinterpret_cast<uint8_t*>(memo.data()),
                        size, got, false);
        cursor->FreeBlob(kNotesField, image.data(), {});
        rows.push_back(TextOf(*cursor, image.data(), 1) + ":" +
                       std::to_string(IntOf(*cursor, image.data(), 2)) + ":" + memo);
      }
    });
    return rows;
  }

  // One byte of one file set to value, then repair. Answers what went
  // wrong, empty when the outcome is sound.
  std::string Damaged(const TTableFiles& pristine, std::vector<uint8_t> TTableFiles::*file,
                      size_t offset, uint8_t value, const std::vector<std::string>& rows,
                      bool mayRefuse) {
    TTableFiles damaged = pristine;
    (damaged.*file)[offset] = value;
    WriteFiles(damaged);
    const TRepairRun repair = RunRepair(false);
    if (repair.Code != 0) {
      if (!mayRefuse) return "repair raised " + std::to_string(repair.Code);
      if (ReadFiles() != damaged) return "a refused repair changed the files";
      return {};
    }
    uint16_t code = 0;
    if (Records(code) != rows || code != 0)
      return "records after repair differ (open " + std::to_string(code) + ")";
    const TRepairRun verify = RunRepair(true);
    if (verify.Code != 0 || !verify.Sound)
      return "verify after repair: " + std::to_string(verify.Code) + " " +
             (verify.Lines.empty() ? "" : verify.Lines.front());
    return {};
  }

  // Every byte of [from, to) of a file set to each extreme value in turn,
  // every stride-th byte under the sanitizer.
  // Refusable: the bytes [first, last) whose damage may make the repair
  // refuse.
  struct TRange {
    size_t First, Last;
  };
  void Sweep(std::vector<uint8_t> TTableFiles::*file, size_t from, size_t to,
             const std::vector<TRange>& refusable = {}) {
#if defined(__SANITIZE_ADDRESS__)
    const size_t stride = 13;
#else
    const size_t stride = 1;
#endif
    const TTableFiles pristine = ReadFiles();
    uint16_t code = 0;
    const std::vector<std::string> rows = Records(code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(rows.size(), 3u);
    int failures = 0;
    for (size_t offset = from; offset < to && failures < 10; offset += stride) {
      for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
        if ((pristine.*file)[offset] == value) continue;
        const bool mayRefuse = std::any_of(refusable.begin(), refusable.end(), [&](TRange r) {
          return offset >= r.First && offset < r.Last;
        });
        const std::string fault = Damaged(pristine, file, offset, value, rows, mayRefuse);
        if (fault.empty()) continue;
        ADD_FAILURE() << "byte " << offset << " set to " << int(value) << ": " << fault;
        ++failures;
      }
    }
    WriteFiles(pristine);
  }
};

// One damage of a header, what an ordinary open, verify and repair make of
// it, and the table after the repair.
struct THeaderCase {
  const char* Name;
  std::function<void(TableHeaderSweepTest&)> Damage;
  uint16_t OpenCode;
  std::vector<std::string> Verify;
  std::vector<std::string> Repair;
  size_t Lost;                    // BLOBs the data-lost callback was told of
  std::vector<std::string> Rows;  // afterwards, as Records gives them
};

const std::string kApple = "apple:1:" + std::string(1200, 'a') + "end";
const std::vector<std::string> kBook = {kApple, "pear:3:", "plum:4:a short memo"};

std::string BlobLine(int32_t slot, int32_t id, bool fixed) {
  return "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(slot) +
         " (logical record ID of " + std::to_string(id) + ")" + (fixed ? ", error fixed" : "");
}

const std::string kRebuild =
    "Indexes do not match record data and are invalid, starting to fix indexes";

// Also runs after (when given) on the repaired table.
void RunHeaderCase(TableHeaderSweepTest& t, const THeaderCase& c,
                   const std::function<void()>& after = nullptr);

TEST_F(TableHeaderSweepTest, LostBlobHeaderIsStoodUpAnew) {
  const std::vector<THeaderCase> cases = {
      {"signature", [](TableHeaderSweepTest& t) { t.Patch(".blb", 9, 0x00); },
       KORMEL_BADSIGNATURE, {"Invalid BLOB file header"},
       {"Invalid BLOB file header, error fixed"}, 0, kBook},
      {"version", [](TableHeaderSweepTest& t) { t.Patch(".blb", 8, 5); }, KORMEL_OLDVERSION,
       {"Invalid BLOB file header"}, {"Invalid BLOB file header, error fixed"}, 0, kBook},
      // Every chain is gone with the blocks: each memo becomes NULL and is
      // reported, the deleted record's chain too.
      {"cut inside the header", [](TableHeaderSweepTest& t) { t.Cut(".blb", 100); },
       KORMEL_READERR,
       {"Invalid BLOB file header", BlobLine(1, 1, false), BlobLine(2, 2, false),
        BlobLine(4, 4, false)},
       {"Invalid BLOB file header, error fixed", BlobLine(1, 1, true), BlobLine(2, 2, true),
        BlobLine(4, 4, true)},
       3, {"apple:1:", "pear:3:", "plum:4:"}},
  };
  for (const THeaderCase& c : cases) RunHeaderCase(*this, c);
}

TEST_F(TableHeaderSweepTest, LostIndexHeaderHasEveryIndexRebuilt) {
  const std::vector<THeaderCase> cases = {
      {"signature", [](TableHeaderSweepTest& t) { t.Patch(".idx", 20, 0xFF); },
       KORMEL_BADSIGNATURE,
       {"Invalid index file header", "Indexes do not match record data and are invalid"},
       {"Invalid index file header, error fixed", kRebuild, "Invalid indexes fixed"}, 0, kBook},
      {"version", [](TableHeaderSweepTest& t) { t.Patch(".idx", 8, 0xFF); },
       KORMEL_BADSIGNATURE,
       {"Invalid index file header", "Indexes do not match record data and are invalid"},
       {"Invalid index file header, error fixed", kRebuild, "Invalid indexes fixed"}, 0, kBook},
      {"count above 30", [](TableHeaderSweepTest& t) { t.Patch(".idx", 33, 0x80); },
       KORMEL_HEADERCORRUPT,
       {"Invalid index file header", "Indexes do not match record data and are invalid"},
       {"Invalid index file header, error fixed", kRebuild, "Invalid indexes fixed"}, 0, kBook},
      // The secondary index past the count is found again, not dropped.
      {"count lowered", [](TableHeaderSweepTest& t) { t.Patch(".idx", 33, 0); },
       KORMEL_HEADERCORRUPT,
       {"Invalid index count in header", "Indexes do not match record data and are invalid"},
       {"Invalid index count in header, error fixed", kRebuild, "Invalid indexes fixed"}, 0,
       kBook},
  };
  for (const THeaderCase& c : cases) {
    RunHeaderCase(*this, c, [&] {
      TDataCursor* cursor = NewCursor("book");
      EXPECT_EQ(cursor->IndexCount(), 1);
      FreeCursor(cursor);
      EXPECT_EQ(Rows("book"), (std::vector<std::string>{"apple:1", "pear:3", "plum:4"}));
    });
  }
}

TEST_F(TableHeaderSweepTest, UninstalledLocaleIsRepairedAndTheKeysRebuilt) {
  RunHeaderCase(*this,
                {"locale", [](TableHeaderSweepTest& t) { t.Patch(".dat", 192, 0x7F); },
                 KORMEL_CANNOTLOADLDDRV,
                 {"Invalid locale in table header",
                  "Indexes do not match record data and are invalid"},
                 {"Invalid locale in table header, error fixed", kRebuild,
                  "Invalid indexes fixed"},
                 0, kBook},
                [&] {
                  EXPECT_EQ(Rows("book"),
                            (std::vector<std::string>{"apple:1", "pear:3", "plum:4"}));
                });
}

// A lost index header over definitions that no longer read whole: there is
// nothing to rebuild from, and nothing is changed; the records are still
// there for a copy of the data file.
TEST_F(TableHeaderSweepTest, LostIndexHeaderOverDamagedDefinitionsChangesNothing) {
  MakeBook();
  Patch(".idx", 9, 0x00);
  // ByName's key field names no field.
  Patch(".idx", kIndexHeaderSize + kIndexDefinitionSize + 259, 99);
  const TTableFiles before = ReadFiles();
  EXPECT_EQ(RunRepair(true).Code, KORMEL_HEADERCORRUPT);
  EXPECT_EQ(RunRepair(false).Code, KORMEL_HEADERCORRUPT);
  EXPECT_EQ(ReadFiles(), before);

  for (const char* extension : {".dat", ".blb"})
    std::filesystem::copy_file(Path(extension), folder.Path() + "copy" + extension);
  TDataCursor* copy = NewCursor("copy");
  EXPECT_EQ(copy->TotalRecordCount(), 3);
  FreeCursor(copy);
}

void RunHeaderCase(TableHeaderSweepTest& t, const THeaderCase& c,
                   const std::function<void()>& after) {
  SCOPED_TRACE(c.Name);
  t.MakeBook();
  c.Damage(t);
  const TTableFiles damaged = t.ReadFiles();
  uint16_t code = 0;
  t.Records(code);
  EXPECT_EQ(code, c.OpenCode);

  const TableHeaderSweepTest::TRepairRun verify = t.RunRepair(true);
  EXPECT_EQ(verify.Code, 0);
  EXPECT_FALSE(verify.Sound);
  EXPECT_EQ(verify.Lines, c.Verify);
  EXPECT_EQ(t.ReadFiles(), damaged) << "verify wrote to the files";

  const TableHeaderSweepTest::TRepairRun repair = t.RunRepair(false);
  EXPECT_EQ(repair.Code, 0);
  EXPECT_FALSE(repair.Sound);
  EXPECT_EQ(repair.Lines, c.Repair);
  EXPECT_EQ(repair.Lost.size(), c.Lost);

  EXPECT_EQ(t.Records(code), c.Rows);
  EXPECT_EQ(code, 0);
  const TableHeaderSweepTest::TRepairRun again = t.RunRepair(true);
  EXPECT_TRUE(again.Sound) << (again.Lines.empty() ? "" : again.Lines.front());
  if (after) after();
  t.DeleteBook();
}

TEST_F(TableHeaderSweepTest, BlobFileHeaderBytes) {
  MakeBook();
  Sweep(&TTableFiles::Blob, 0, kBlobHeaderSize);
}

TEST_F(TableHeaderSweepTest, IndexFileHeaderBytes) {
  MakeBook();
  Sweep(&TTableFiles::Index, 0, kIndexHeaderSize);
}

// The slots in use: the primary index, ByName and the full-text index, up to
// their reserved bytes.
TEST_F(TableHeaderSweepTest, IndexDefinitionBytes) {
  MakeBook();
  for (const size_t slot : {size_t{0}, size_t{1}, size_t{kTextIndexPos}}) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const size_t from = kIndexHeaderSize + slot * kIndexDefinitionSize;
    Sweep(&TTableFiles::Index, from, from + 518);
  }
}

// What the data file's header alone says of the files' layout and identity
// (version, signature, record length, field count, BLOB block size, index
// page size, encryption) may make the repair refuse, but never change
// anything then. A record length the fields do not give is refused rather
// than mended: reading the slots at another length than the file was
// written with would take every record apart.
TEST_F(TableHeaderSweepTest, DataFileHeaderBytes) {
  MakeBook();
  Sweep(&TTableFiles::Data, 0, kDataHeaderSize,
        {{8, 25} /*version, signature*/, {45, 47} /*record length*/, {47, 49} /*field count*/,
         {51, 55} /*BLOB block size*/, {59, 63} /*index page size*/, {172, 173} /*encrypted*/});
}

}  // namespace
}  // namespace kormel
