/*
 * Runs the table upgrade on older tables of versions 0 to 5 and checks what it leaves on disk and
 * in its log. Orders supplies the sample table, WriteOlder stores it, and Upgrade or UpgradeIn
 * converts it and returns the log lines. The tests then read the table through a new cursor,
 * verify it, or compare raw bytes where the upgrade had to fail. Further tests sweep file faults,
 * damage headers and check how UpgradeValueText rewrites value texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "classlib/bcd.h"
#include "classlib/exceptions.h"
#include "engine/core/data_locale.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/table_upgrade.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/older_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::OlderField;
using testing::OlderIndex;
using testing::OlderRecord;
using testing::OlderTable;

// ClientData carries the address of the vector that collects the lines, so the vector has to
// outlive the logging of the cursor it is set on.
bool KeepUpgradeLine(intptr_t ClientData, const std::string& Line) {
  reinterpret_cast<std::vector<std::string>*>(ClientData)->push_back(Line);
  return true;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> Int32(int32_t value) {
  std::vector<uint8_t> bytes(4);
  PutLE32(bytes.data(), value);
  return bytes;
}
// Pads the text with zeros to size, which must be at least the text's length because the copy does
// not check it. The String(20) field is given 21 bytes, so "apple" is followed by 16 zeros.
std::vector<uint8_t> String(const std::string& text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}
// An older BCD value: its digits with the number of decimal places last.
std::vector<uint8_t> OldBCD(int64_t digitsAndPlaces) {
  std::vector<uint8_t> bytes(8);
  // Lowest byte first. The shift works on the unsigned form, so a negative number yields its two's
  // complement bytes. 12342 is 0x3036 and gives the bytes 36 30 and six zeros.
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(static_cast<uint64_t>(digitsAndPlaces) >> (8 * k));
  return bytes;
}

// Name String(20), Qty auto-increment Integer, Notes Memo, Price BCD(2),
// RecordId String(8) (a reserved name), Raw BLOB of subtype 9; a unique
// index on Qty and a case-insensitive one on Name. Three records; every
// BLOB value of "pear" spans several blocks.
OlderTable Orders(uint8_t version, int32_t blockSize = 100) {
  OlderTable t;
  t.Version = version;
  t.BlobBlockSize = blockSize;
  t.Fields = {{"Name", 1, 0, 20},       {"Qty", 6, 29},       {"Notes", 3, 22},
              {"Price", 8, 0, 0, 2},   {"RecordId", 1, 0, 8}, {"Raw", 3, 9}};
  t.Fields[0].Default = "none";
  // Key fields are counted from 1: the unnamed index at position 0 is on Qty, and ByName at
  // position 1 is the only secondary index.
  t.Indexes = {{"", 5, false, false, true, 0, {2}}, {"ByName", 26, false, true, false, 1, {1}}};
  t.LastAutoInc = 3;
  t.UserMajor = 2;
  t.UserMinor = 7;
  t.Description = "Orders of the shop";
  const std::string long_note(500, 'n');
  // Version 5 takes a 34-byte BCD made from an amount with four decimals, so 1234 cents go in as
  // 123400. The earlier versions take the digits with the number of places appended, so 1234
  // becomes 12342.
  auto price = [&](int64_t cents) {
    if (version >= 5) {
      std::vector<uint8_t> bcd(34, 0);
      classlib::CurrencyToBCD(2, bcd.data(), cents * 100);
      return bcd;
    }
    // The places digit joins the magnitude before the sign is applied: -5 cents gives -(50 + 2) =
    // -52, while -5 * 10 + 2 would give -48 and other digits.
    return OldBCD(cents < 0 ? -(-cents * 10 + 2) : cents * 10 + 2);
  };
  // Notes, Price, RecordId and Raw are each null in one record. Of the four BLOB values, "crisp"
  // and "x" are short and the two of "pear" are long, so both single blocks and chains occur.
  t.Records = {
      {1, false, {String("apple", 21), Int32(1), Bytes("crisp"), price(1234), String("a", 9), std::nullopt}},
      {2, false, {String("pear", 21), Int32(2), Bytes(long_note), price(-5), std::nullopt, Bytes(std::string(300, 'r'))}},
      {3, false, {String("plum", 21), Int32(3), std::nullopt, std::nullopt, String("c", 9), Bytes("x")}},
  };
  return t;
}

// Helpers that write, upgrade and verify a table in the fixture's folder. An upgrade that throws
// passes through them to the test, with the guards closing what was opened.
class TableUpgradeTest : public testing::TableCheckFixture {
 protected:
  std::string Path(const std::string& file) const { return folder.Path() + "/" + file; }

  // Clears the three table files and the three backups first, so a loop can write the table again
  // and a backup found afterwards comes from the latest upgrade.
  void WriteOlder(const OlderTable& table, const std::string& name = "orders") {
    for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
      std::filesystem::remove(Path(name + ext));
    OlderTable::Write(table.Build(), folder.Path() + "/", name);
  }

  // Upgrades the table through a new exclusive cursor in a session of its
  // own that knows the password; answers the log.
  std::vector<std::string> Upgrade(const std::string& password = "") {
    TDataSession* s = NewSession();
    s->AddPassword(password);
    TScopeGuard close([&] { engine.CloseDataSession(s); });
    return UpgradeIn(s);
  }
  // The same in session s, through a folder opened for it.
  std::vector<std::string> UpgradeIn(TDataSession* s) {
    // The cursor is declared after the guard and is therefore destroyed before the folder is
    // closed, also when the upgrade throws. The session stays open, which lets a test upgrade
    // twice in the same one.
    const std::string name = "orders";
    std::vector<std::string> lines;
    TDataDirectory* d = Folder(s);
    TScopeGuard close([&] { s->CloseDataDirectory(d, false); });
    TDataCursor cursor(d);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetLogCallback(reinterpret_cast<intptr_t>(&lines), KeepUpgradeLine);
    UpgradeTable(cursor, false, false);
    return lines;
  }

  // The folder's files, and the private folder's, by name.
  std::vector<std::string> FilesIn(const std::string& path) const {
    // Sorted because a directory iterator gives the names in no fixed order and the tests compare
    // whole lists.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the repair in its verify-only form. Its result alone is not enough: the log must have
  // exactly two lines, so a reported finding fails the test as well, and the second line is shown
  // to tell what it was.
  bool VerifiesClean(const std::string& name = "orders") {
    std::vector<std::string> lines;
    TDataCursor* cursor = NewCursor(name, nullptr, true, false);
    cursor->SetLogCallback(reinterpret_cast<intptr_t>(&lines), KeepUpgradeLine);
    const bool sound = RepairTable(*cursor, {.VerifyOnly = true});
    FreeCursor(cursor);
    EXPECT_EQ(lines.size(), 2u) << (lines.size() > 1 ? lines[1] : "");
    return sound;
  }
};

// Reads a whole BLOB value of the record as text, freeing it again afterwards. A null or empty
// value has size 0 and gives an empty string without a call of GetBlob.
std::string BlobText(TDataCursor& cursor, std::vector<uint8_t>& record, uint16_t pos) {
  int32_t size = 0;
  cursor.OpenBlob(pos, record.data(), 1, {}, size);
  std::string text(static_cast<size_t>(size), '\0');
  int32_t got = 0;
  if (size > 0) cursor.GetBlob(pos, record.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, got, false);
  cursor.FreeBlob(pos, record.data(), {});
  return text;
}

// The main test: for two block sizes and six versions it checks the log, the backups, the
// definitions and each value of the records that the upgrade has to convert.
TEST_F(TableUpgradeTest, EveryOlderVersionUpgradesWithItsRecordsAndPassesVerify) {
  // 96 keeps every block as it is; 100, rounded up to 104, moves the
  // BLOB chains to the larger blocks.
  for (const int32_t block_size : {96, 100})
  for (uint8_t version = 0; version <= 5; ++version) {
    SCOPED_TRACE("version " + std::to_string(version) + ", block size " + std::to_string(block_size));
    WriteOlder(Orders(version, block_size));
    const std::vector<std::string> lines = Upgrade();
    // Stops here if the log is too short, since the first and last lines are read next.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0].rfind("Upgrade of table orders to version 4.00 started at ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Upgrade of table orders to version 4.00 completed at ", 0), 0u);
    // At block size 96 the four BLOB values take 13 blocks. With the blocks enlarged to 104 the
    // long values fit in one block fewer, which gives 12 and shows that the chains were repacked.
    const std::vector<std::string> expected = {
        "Field name 'RecordId' is a reserved field name and has been changed to '_RecordId'",
        "Field definitions of orders upgraded to latest table version 4.00",
        "3 records of orders upgraded to latest table version 4.00",
        "Index definitions of orders upgraded to latest table version 4.00",
        "BLOB header of orders upgraded to latest table version 4.00",
        std::to_string(block_size == 96 ? 13 : 12) +
            " BLOB blocks of orders upgraded to latest table version 4.00"};
    // Each line may stand anywhere in the log; their order is not checked.
    for (const std::string& line : expected)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // The closing repair finds nothing but the record count it makes.
    const auto repair = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("Repair of table orders started at ", 0) == 0;
    });
    // Must hold before the two lines after it are read through the iterator.
    ASSERT_NE(repair, lines.end());
    EXPECT_EQ(*(repair + 1), "Invalid total record count of 0, error fixed");
    EXPECT_EQ((repair + 2)->rfind("Repair of table orders completed at ", 0), 0u) << *(repair + 2);
    // A completed upgrade leaves the older data, index and BLOB files beside the new ones under
    // these extensions.
    for (const char* backup : {"orders.dup", "orders.iup", "orders.bup"})
      EXPECT_TRUE(std::filesystem::exists(Path(backup))) << backup;
    // The temporary files must be gone once the upgrade is over.
    EXPECT_TRUE(FilesIn(private_folder.Path()).empty());

    EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}));
    EXPECT_TRUE(VerifiesClean());

    TDataCursor* cursor = NewCursor("orders");
    EXPECT_EQ(cursor->VersionNum(), "4.00");
    EXPECT_EQ(cursor->Description(), "Orders of the shop");
    EXPECT_EQ(cursor->UserMajorVersion(), 2);
    EXPECT_EQ(cursor->UserMinorVersion(), 7);
    EXPECT_EQ(cursor->LastAutoIncID(), 3);
    EXPECT_EQ(cursor->GetFieldDefinitionByPos(5)->FieldName, "_RecordId");
    EXPECT_EQ(cursor->GetFieldDefinitionByPos(1)->Default, "none");
    // Subtypes are converted too: the older 22 of Notes becomes stMemo, and the 9 of Raw becomes
    // 0.
    EXPECT_EQ(cursor->GetFieldDefinitionByPos(3)->SubType, stMemo);
    EXPECT_EQ(cursor->GetFieldDefinitionByPos(6)->SubType, 0);
    // The count covers secondary indexes only, so the index at position 0 is not in it.
    EXPECT_EQ(cursor->IndexCount(), 1);
    EXPECT_EQ(cursor->GetIndexDefinition(1).IndexName, "ByName");
    EXPECT_TRUE(cursor->GetIndexDefinition(1).KeyCaseInsensitive);
    EXPECT_EQ(cursor->GetIndexDefinition(kTextIndexPos).IndexName, "Sys Text");
    // In versions 0 to 3 a BLOB value holds only its block reference, so the upgrade has to hand
    // out the signatures. Three records with two BLOB fields use 6 of them, the null values
    // included.
    if (version <= 3) {
      EXPECT_EQ(cursor->LastBlobSignature(), 6);
    }
    const std::vector<std::string> notes = {"crisp", std::string(500, 'n'), ""};
    const std::vector<std::string> raw = {"", std::string(300, 'r'), "x"};
    // Amounts with four decimals, as BCDToCurrency returns them: 1234 cents are 123400. The 0 for
    // the third record is a filler, since its price is null and only its flag is checked.
    const std::vector<int64_t> prices = {1234 * 100, -5 * 100, 0};
    for (int32_t slot = 1; slot <= 3; ++slot) {
      std::vector<uint8_t> record = ReadSlot(*cursor, slot);
      const TFieldDefinition& qty = *cursor->GetFieldDefinitionByPos(2);
      // The byte at a field's offset tells a value from null, 1 here and 0 for the missing price
      // below; the value itself begins one byte later.
      EXPECT_EQ(record[qty.Offset], 1) << "auto-increment flag of record " << slot;
      EXPECT_EQ(BlobText(*cursor, record, 3), notes[slot - 1]);
      EXPECT_EQ(BlobText(*cursor, record, 6), raw[slot - 1]);
      const TFieldDefinition& price = *cursor->GetFieldDefinitionByPos(4);
      if (slot < 3) {
        EXPECT_EQ(classlib::BCDToCurrency(record.data() + price.Offset + 1), prices[slot - 1]);
      } else {
        EXPECT_EQ(record[price.Offset], 0);
      }
    }
    // Each BLOB field of each record got its own signature, 1, 2, 3, ...
    if (version <= 3) {
      // The signature follows the flag byte and the 4-byte block reference, hence Offset + 5.
      // Record 3's Raw is the last BLOB field visited and so holds the highest number, 6.
      std::vector<uint8_t> record = ReadSlot(*cursor, 3);
      EXPECT_EQ(GetLE32(record.data() + cursor->GetFieldDefinitionByPos(6)->Offset + 5), 6);
    }
    FreeCursor(cursor);
  }
}

// The comparison with a one-line log also shows that no start line is written, and the byte
// comparison that the data file is not touched.
TEST_F(TableUpgradeTest, CurrentOrNewerTableIsOnlyLogged) {
  MakeTable(*Folder(), "orders", testing::CursorTableDefinition(OrderFields()));
  const std::vector<uint8_t> before = testing::ReadFileBytes(Path("orders.dat"));
  EXPECT_EQ(Upgrade(), (std::vector<std::string>{
                           "orders is already at the highest table version of 4.00, upgrade aborted"}));
  EXPECT_EQ(testing::ReadFileBytes(Path("orders.dat")), before);
  // Byte 8 of the data file holds the version number, so this one byte makes the table newer than
  // the engine.
  std::vector<uint8_t> newer = before;
  newer[8] = 7;
  OlderTable::WriteFile(Path("orders.dat"), newer);
  EXPECT_EQ(Upgrade(), (std::vector<std::string>{"orders is already at a higher table version then "
                                                 "the current engine version, upgrade aborted"}));
  EXPECT_EQ(testing::ReadFileBytes(Path("orders.dat")), newer);
  EXPECT_FALSE(std::filesystem::exists(Path("orders.dup")));
}

// A cursor that is not exclusive and one that is exclusive but read-only are each refused, with
// different error codes.
TEST_F(TableUpgradeTest, GuardsComeFirst) {
  WriteOlder(Orders(4));
  TDataCursor* shared = NewCursor("orders", nullptr, false, false);
  EXPECT_EQ(CodeOf([&] { UpgradeTable(*shared, false, false); }), KORMEL_NEEDEXCLACCESS);
  TDataCursor* read_only = NewCursor("orders", nullptr, true, false);
  read_only->SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { UpgradeTable(*read_only, false, false); }), KORMEL_OSEACCES);
}

// With no index file to convert, there must be no index line in the log and no index backup, yet
// the rows can still be read afterwards.
TEST_F(TableUpgradeTest, WithoutIndexFileTheRepairMakesOne) {
  OlderTable table = Orders(3);
  table.WithIndexFile = false;
  WriteOlder(table);
  const std::vector<std::string> lines = Upgrade();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Index definitions", 0) == 0; }),
            0);
  EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}));
  EXPECT_FALSE(std::filesystem::exists(Path("orders.iup")));
}

// The full-text parameter stream of Words stop words and empty character
// sets laid out on raw pages (13-byte header, type 4 at 0) as the reader
// takes it: no piece split across pages.
std::vector<std::vector<uint8_t>> ParameterPages(const std::vector<std::string>& words) {
  std::vector<std::vector<uint8_t>> pages;
  // 4083 is the room of a page, 4096 - 13. Starting with a full page makes the first piece open
  // page one.
  size_t offset = 4083;
  auto take = [&](const std::vector<uint8_t>& piece) {
    // A piece that does not fit moves whole to a new page, and the rest of the old one stays zero.
    // The link at byte 7 of each page is left 0 here.
    if (offset + piece.size() > 4083) {
      pages.emplace_back(4096, 0);
      pages.back()[0] = 4;
      offset = 0;
    }
    std::copy(piece.begin(), piece.end(), pages.back().begin() + 13 + static_cast<std::ptrdiff_t>(offset));
    offset += piece.size();
  };
  // The stream is the word count, then a length and the characters for each word, then two sets of
  // 32 bytes, each with its length in front.
  take(Int32(static_cast<int32_t>(words.size())));
  for (const std::string& word : words) {
    take(Int32(static_cast<int32_t>(word.size())));
    take(Bytes(word));
  }
  for (int set = 0; set < 2; ++set) {
    take(Int32(32));
    take(std::vector<uint8_t>(32, 0));
  }
  return pages;
}

// Covers the parts of the index header that Orders alone does not use: the automatic primary
// index, the text index's key fields and its parameter chain.
TEST_F(TableUpgradeTest, AutomaticPrimaryAndFullTextParametersOfVersion5) {
  OlderTable table = Orders(5);
  table.AutoPrimary = true;
  table.TextKeyFields = {1};
  // Twenty words of 200 characters, "a" to "t", are chosen to need a second page: after the count,
  // 19 words and the last length, 4 + 19 * 204 + 4 = 3884 bytes are used, and 200 more would make
  // 4084, one over the room of 4083.
  std::vector<std::string> words;
  for (char c = 'a'; c < 'a' + 20; ++c) words.push_back(std::string(200, c));
  table.TextParamPages = ParameterPages(words);
  ASSERT_EQ(table.TextParamPages.size(), 2u);
  WriteOlder(table);
  Upgrade();
  EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}));
  EXPECT_TRUE(VerifiesClean());
  TDataCursor* cursor = NewCursor("orders");
  const TIndexDefinition primary = cursor->GetIndexDefinition(0);
  EXPECT_EQ(primary.IndexName, "");
  // The key is the record ID, not Qty, so the automatic primary has taken the place of the index
  // that Orders defines at position 0.
  EXPECT_EQ(primary.KeyFields[0], kRecordIDFieldNum);
  const TIndexDefinition text = cursor->GetIndexDefinition(kTextIndexPos);
  EXPECT_EQ(text.KeyFieldCount, 1);
  EXPECT_EQ(text.KeyFields[0], 1);
  cursor->GetTextIndexParams();
  ASSERT_EQ(cursor->TextStopWords().Count(), 20);
  // The last word is on the second page of the chain, so reading it shows that the link renumbered
  // by CopyParameterPages leads there.
  EXPECT_EQ(cursor->TextStopWords()[19], std::string(200, 't'));
  FreeCursor(cursor);
}

// Without the password the upgrade must fail before it makes a backup. The second attempt has the
// password and the table stays encrypted.
TEST_F(TableUpgradeTest, EncryptedTableUpgradesWithItsPassword) {
  OlderTable table = Orders(4);
  table.Password = "secret";
  WriteOlder(table);
  EXPECT_EQ(CodeOf([&] { Upgrade(); }), KORMEL_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(std::filesystem::exists(Path("orders.dup")));
  // Upgrade works in a session of its own, so the fixture's session needs the password separately
  // to open the table afterwards.
  session->AddPassword("secret");
  Upgrade("secret");
  TDataCursor* cursor = NewCursor("orders");
  EXPECT_TRUE(cursor->Encrypted());
  EXPECT_EQ(cursor->Description(), "Orders of the shop");
  std::vector<uint8_t> record = ReadSlot(*cursor, 2);
  EXPECT_EQ(BlobText(*cursor, record, 3), std::string(500, 'n'));
  FreeCursor(cursor);
  EXPECT_TRUE(VerifiesClean());
}

// Every file operation of an upgrade made to fail in turn: the older table
// stays as it was, with no file beside it, or the upgrade completed. Reads
// fail only in the data file: a table's open takes an index file
// it cannot read for a missing one and makes it anew, which is the open's
// own way.
TEST_F(TableUpgradeTest, FailureAnywhereLeavesTheOlderTableAsItWas) {
  // Orders(2) has the block size 100, so the sweep also passes through the repacking of BLOB
  // chains. The images keep the exact bytes that a failed run has to leave.
  const OlderTable table = Orders(2);
  const OlderTable::Images images = table.Build();
  const std::vector<std::string> older_files = {"orders.blb", "orders.dat", "orders.idx"};
  const uint32_t all_but_reads = kEveryFileOperation & ~FileOperationBit(TFileOperation::Read);
  // An empty file name stands for every file. Read faults get an entry of their own, limited to
  // the data file.
  const std::vector<TFileFault> faults = {
      {.FileName = "", .Operations = all_but_reads},
      {.FileName = "orders.dat", .Operations = FileOperationBit(TFileOperation::Read)},
  };
  for (const TFileFault& fault : faults) {
    SCOPED_TRACE("faults in " + (fault.FileName.empty() ? std::string("every file") : fault.FileName));
    const int64_t struck = testing::SweepFileFaults(
        {.Fault = fault,
         .Setup = [&] { WriteOlder(table); },
         .Operation = [&] { Upgrade(); },
         .Check =
             [&](const testing::TFaultRun& run) {
               // Holds for failed and completed runs alike: no temporary file may remain.
               EXPECT_TRUE(FilesIn(private_folder.Path()).empty());
               std::vector<std::string> files = FilesIn(folder.Path());
               // The lock file may or may not be there after a run, so it is taken out before the
               // lists are compared.
               files.erase(std::remove(files.begin(), files.end(), "kormel.lck"), files.end());
               if (run.Code != 0) {
                 EXPECT_EQ(files, older_files);
                 EXPECT_EQ(testing::ReadFileBytes(Path("orders.dat")), images.Data);
                 EXPECT_EQ(testing::ReadFileBytes(Path("orders.idx")), images.Index);
                 EXPECT_EQ(testing::ReadFileBytes(Path("orders.blb")), images.Blob);
               } else {
                 EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}));
               }
             }});
    // Without this the test would also pass if no fault had ever been struck.
    EXPECT_GT(struck, 0);
  }
}

// An upgrade that a write of the data file fails (the closing repair's
// included) leaves the session able to upgrade the table again.
TEST_F(TableUpgradeTest, AFailedUpgradeLeavesItsSessionWorking) {
  // Unlike the sweep above, this one upgrades in the fixture's own session, so state left behind
  // by the failure would show in the second attempt.
  const OlderTable table = Orders(2);
  const int64_t struck = testing::SweepFileFaults(
      {.Fault = {.FileName = "orders.dat",
                 .Operations = FileOperationBit(TFileOperation::Write),
                 .ShortWriteBytes = 1},
       .Setup = [&] { WriteOlder(table); },
       .Operation = [&] { UpgradeIn(session); },
       .Check =
           [&](const testing::TFaultRun& run) {
             // A run that completed needs no second attempt; only failed runs are retried.
             if (run.Code == 0) return;
             EXPECT_EQ(CodeOf([&] { UpgradeIn(session); }), 0) << run.Strike;
             EXPECT_EQ(Rows("orders"), (std::vector<std::string>{"apple:1", "pear:2", "plum:3"}))
                 << run.Strike;
           }});
  EXPECT_GT(struck, 0);
}

// Each case changes a few bytes of a sound table, or cuts a file, and expects the matching error
// code with the data file unchanged and no backup or temporary file left.
TEST_F(TableUpgradeTest, DamagedOlderHeadersAreRefused) {
  struct TCase {
    const char* what;
    char file;  // d data, i index, b BLOB
    size_t at;
    std::vector<uint8_t> bytes;  // written at `at`; empty: the file cut there
    uint16_t code;
  };
  // The offset with both bytes set lies past any record; it is written low byte first.
  const uint16_t no_offset = 0xFFFF;
  // Positions follow the long layout of version 4: definitions start at 127 in steps of 768, so
  // 127 + 768 is the second field's number, and setting it to 1 repeats the first. In the index
  // file 14 + 120 is the definition at position 1, ByName.
  const std::vector<TCase> cases = {
      {"no fields", 'd', 23, {0, 0}, KORMEL_HEADERCORRUPT},
      {"too many fields", 'd', 23, {0xD0, 0x07}, KORMEL_HEADERCORRUPT},
      {"record shorter than its header", 'd', 21, {5, 0}, KORMEL_HEADERCORRUPT},
      {"more records than the file", 'd', 13, {0xFF, 0xFF, 0xFF, 0x7F}, KORMEL_HEADERCORRUPT},
      {"no record count", 'd', 13, {0, 0, 0, 0}, KORMEL_HEADERCORRUPT},
      {"free record past the end", 'd', 9, {9, 0, 0, 0}, KORMEL_HEADERCORRUPT},
      {"block smaller than its header", 'd', 4, {10, 0, 0, 0}, KORMEL_HEADERCORRUPT},
      {"BLOB count beyond the fields", 'd', 25, {9, 0}, KORMEL_HEADERCORRUPT},
      {"BLOB count other than the fields'", 'd', 25, {1, 0}, KORMEL_HEADERCORRUPT},
      {"field beyond the record", 'd', 127 + 90, {no_offset & 0xFF, no_offset >> 8}, KORMEL_HEADERCORRUPT},
      {"field inside the record header", 'd', 127 + 90, {2, 0}, KORMEL_HEADERCORRUPT},
      {"field number twice", 'd', 127 + 768, {1, 0}, KORMEL_HEADERCORRUPT},
      {"field number 0", 'd', 127, {0, 0}, KORMEL_HEADERCORRUPT},
      {"data file cut in its header", 'd', 100, {}, KORMEL_HEADERCORRUPT},
      {"index count past 30", 'i', 13, {31}, KORMEL_INDEXCORRUPT},
      {"key without fields", 'i', 14 + 120 + 37, {0}, KORMEL_INDEXCORRUPT},
      {"key of 99 fields", 'i', 14 + 120 + 37, {99}, KORMEL_INDEXCORRUPT},
      {"key on an unknown field", 'i', 14 + 120 + 54, {77, 0}, KORMEL_INDEXCORRUPT},
      {"key size beyond the limit", 'i', 14 + 120 + 31, {0xFF, 0xFF}, KORMEL_INDEXCORRUPT},
      {"index file cut in its header", 'i', 1000, {}, KORMEL_INDEXCORRUPT},
      {"BLOB blocks beyond the file", 'b', 13, {0, 0, 0, 0x10}, KORMEL_MEMOCORRUPT},
      {"BLOB free block past the end", 'b', 9, {0, 0, 0, 0x10}, KORMEL_MEMOCORRUPT},
      {"BLOB file cut in its header", 'b', 200, {}, KORMEL_MEMOCORRUPT},
  };
  // Block size 96: the BLOB file's blocks are copied as they are.
  const OlderTable::Images sound = Orders(4, 96).Build();
  // The two BLOB position cases depend on blocks being copied one to one, since ConvertBlobFile
  // checks those positions while a repacked file gets new ones.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    OlderTable::Images images = sound;
    std::vector<uint8_t>& file = c.file == 'd' ? images.Data : c.file == 'i' ? images.Index : images.Blob;
    // A case without bytes cuts the file at the given position, which leaves an incomplete header.
    if (c.bytes.empty())
      file.resize(c.at);
    else
      std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(c.at));
    for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
      std::filesystem::remove(Path(std::string("orders") + ext));
    OlderTable::Write(images, folder.Path() + "/", "orders");
    EXPECT_EQ(CodeOf([&] { Upgrade(); }), c.code);
    EXPECT_EQ(testing::ReadFileBytes(Path("orders.dat")), images.Data);
    EXPECT_FALSE(std::filesystem::exists(Path("orders.dup")));
    EXPECT_TRUE(FilesIn(private_folder.Path()).empty());
  }
}

TEST_F(TableUpgradeTest, ParameterChainThatLoopsIsRefused) {
  // Both page numbers lie inside the file, so the range check passes and only the set of pages
  // already seen can stop the walk 2, 1, 2.
  OlderTable table = Orders(5);
  table.TextParamPages = {std::vector<uint8_t>(4096, 0), std::vector<uint8_t>(4096, 0)};
  OlderTable::Images images = table.Build();
  // The chain starts at page 2, whose link names page 1; page 1 links back.
  PutLE32(images.Index.data() + 4096 + 7, 2);
  OlderTable::Write(images, folder.Path() + "/", "orders");
  EXPECT_EQ(CodeOf([&] { Upgrade(); }), KORMEL_INDEXCORRUPT);
}

// Random damage to the older headers and definitions: an engine error or
// a finished upgrade, never a crash or another kind of failure.
TEST_F(TableUpgradeTest, RandomlyDamagedOlderFilesGiveEngineErrorsOnly) {
  // The fixed seed makes the damage the same in each run, so a failure can be repeated.
  std::mt19937 random(28);
  const OlderTable::Images sound = Orders(4).Build();
  for (int round = 0; round < 40; ++round) {
    OlderTable::Images images = sound;
    for (int k = 0; k < 4; ++k) {
      // Four bytes change per round: two in the data file, as k is 0 and 3, and one each in the
      // index and BLOB files.
      std::vector<uint8_t>& file = k % 3 == 0 ? images.Data : k % 3 == 1 ? images.Index : images.Blob;
      // Aims the damage at headers and definitions: 127 + 768 * 6 = 4735 covers the data header
      // and its six fields. A shorter file limits the range to its own size.
      const size_t area = std::min<size_t>(file.size(), k % 3 == 0 ? 127 + 768 * 6 : 4096);
      file[random() % area] = static_cast<uint8_t>(random());
    }
    for (const char* ext : {".dat", ".idx", ".blb", ".dup", ".iup", ".bup"})
      std::filesystem::remove(Path(std::string("orders") + ext));
    OlderTable::Write(images, folder.Path() + "/", "orders");
    // An upgrade that completes is fine too. An exception of another type is not caught here and
    // fails the test.
    try {
      Upgrade();
    } catch (const EKORMELEngineError&) {
    } catch (const classlib::EConvertError&) {
      // A default text of a damaged definition may not read as its type.
    }
  }
}

// Checks that texts written in the user's locale come out in a fixed form: keywords in any case,
// dates as year-month-day and decimals with a point. German settings make the two forms differ.
TEST(UpgradeValueTextTest, OlderTextsBecomeCanonical) {
  TLocaleSettings saved;
  GetLocaleSettings(saved);
  TLocaleSettings german = saved;
  german.DecimalSeparator = ',';
  german.ThousandSeparator = '.';
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.MM.yyyy";
  german.TimeSeparator = ':';
  SetLocaleSettings(german);
  // The settings outlast the test, so they are put back even if a check throws.
  TScopeGuard restore([&] { SetLocaleSettings(saved); });
  struct TCase {
    std::string text;
    uint8_t type;
    std::string result;
  };
  // An unreadable date such as "someday" stays as it is, a timestamp without a time gets 00:00,
  // and integer and string texts are left alone even where they look like a number or a keyword.
  const std::vector<TCase> cases = {
      {"date", dtDate, "CURRENT_DATE"},         {"24.12.2001", dtDate, "2001-12-24"},
      {"someday", dtDate, "someday"},           {"TIME", dtTime, "CURRENT_TIME"},
      {"14:05:09", dtTime, "14:05:09"},         {"Now", dtTimestamp, "CURRENT_TIMESTAMP"},
      {"DATE", dtTimestamp, "CURRENT_DATE"},    {"time", dtTimestamp, "CURRENT_TIME"},
      {"24.12.2001 14:05", dtTimestamp, "2001-12-24 14:05"},
      {"24.12.2001", dtTimestamp, "2001-12-24 00:00"}, {"1,5", dtFloat, "1.5"},
      {"12,25", dtBCD, "12.25"},                {"", dtFloat, ""},
      {"DATE", dtString, "DATE"},               {"1,5", dtInteger, "1,5"},
  };
  for (const TCase& c : cases) {
    std::string result;
    UpgradeValueText(c.text, c.type, result);
    EXPECT_EQ(result, c.result) << c.text;
  }
  std::string result;
  // Unlike dates, texts that do not read as a number raise an error for the float and BCD types.
  EXPECT_THROW(UpgradeValueText("one", dtFloat, result), classlib::EConvertError);
  EXPECT_THROW(UpgradeValueText("1.2.3", dtBCD, result), classlib::EConvertError);
}

}  // namespace
}  // namespace kormel
