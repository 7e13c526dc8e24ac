// Damaged tables through repair: seeded damage (a cut, a zeroed range, bit
// flips, random bytes) of the data, index or BLOB file of a table with
// deleted slots, BLOBs and several indexes. After the repair verify is
// sound, the physical order and every index order give the same records,
// no slot keeps an invalid status, every record whose bytes the damage
// left whole is there as it was, and the table takes a new record.
//
// CI runs a bounded sweep over the files' bodies. By hand:
//   KORMEL_DAMAGE_SWEEP_CASES=3000 [KORMEL_DAMAGE_SWEEP_HEADERS=1]
//   [KORMEL_DAMAGE_SWEEP_FIRST=n] kormel_cursor_tests --gtest_filter='TableDamageSweep*'
// runs more cases (headers included when asked, from case n on) and prints
// the outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/blob_file.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

constexpr uint16_t kSweepNotes = 3;
constexpr int32_t kSweepRecords = 150;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultSweepCases = 24;
#else
constexpr int kDefaultSweepCases = 150;
#endif

int SweepEnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::atoi(text) : fallback;
}

// One record as the table holds it.
struct TSweepRow {
  std::string Name;
  int32_t Qty = 0;
  std::string Notes;
  bool operator==(const TSweepRow&) const = default;
};

void SweepWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool SweepLine(intptr_t ClientData, const std::string& Line) {
  reinterpret_cast<std::vector<std::string>*>(ClientData)->push_back(Line);
  return true;
}

class TableDamageSweep : public testing::TableCheckFixture {
 protected:
  const std::vector<std::string> kExtensions = {".dat", ".idx", ".blb"};

  std::string PathOf(size_t kind) const { return folder.Path() + "/stock" + kExtensions[kind]; }

  // "stock": Name String(20) unique, Qty Integer (a second index that
  // allows equal keys), Notes memo; small index pages for trees of three
  // levels, and every tenth record deleted.
  void MakeStock() {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kSweepNotes, "Notes", dtBlob, 0, stMemo));
    TIndexDefinition primary;
    TTableSettings definition = testing::CursorTableDefinition(
        fields, {primary, testing::IndexOn("ByName", {1}, fields, true),
                 testing::IndexOn("ByQty", {2}, fields, false)});
    definition.IndexPageSize = 1024;
    CreateTable("stock", definition);
    TDataCursor* cursor = NewCursor("stock");
    for (int32_t i = 1; i <= kSweepRecords; ++i) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, "item" + std::to_string(1000 + i));
      PutInt(*cursor, image.data(), 2, i * 7 % 23);
      const std::string notes = NotesFor(i);
      if (!notes.empty()) {
        int32_t size = 0;
        cursor->OpenBlob(kSweepNotes, image.data(), kBlobOpenForWriting, {}, size);
        cursor->PutBlob(kSweepNotes, image.data(), 0,
                        reinterpret_cast<const uint8_t*>(notes.data()),
                        static_cast<int32_t>(notes.size()), false);
      }
      Post(*cursor, image);
      if (!notes.empty()) cursor->FreeBlob(kSweepNotes, image.data(), {});
    }
    FreeCursor(cursor);
    cursor = NewCursor("stock", nullptr, true);
    for (int32_t slot = 10; slot <= kSweepRecords; slot += 10) KeyedDelete(*cursor, slot);
    FreeCursor(cursor);
  }

  static std::string NotesFor(int32_t i) {
    if (i % 3 == 0) return "";
    return std::string(static_cast<size_t>(i * 37 % 1400 + 1), static_cast<char>('a' + i % 26));
  }

  // What the sound table holds: each live record by ID, its slot, and the
  // byte ranges of its slot and of its BLOB blocks.
  struct TKnown {
    TSweepRow Row;
    int64_t SlotBegin = 0;
    int64_t SlotEnd = 0;
    std::vector<std::pair<int64_t, int64_t>> Blocks;
  };
  std::map<int32_t, TKnown> Learn() {
    std::map<int32_t, TKnown> known;
    TDataCursor* cursor = NewCursor("stock");
    const int64_t record = cursor->RecordSize();
    const int64_t data_header = cursor->DataTable()->DataFile().HeaderSize();
    TBlobFile& blobs = cursor->DataTable()->BlobFile();
    const int64_t block = blobs.IOBlockSize();
    const int64_t blob_header = blobs.HeaderSize();
    for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n) {
      std::vector<uint8_t> image = ReadSlot(*cursor, n);
      if (image[kRecordStatusOffset] != rsInUse) continue;
      TKnown k;
      k.Row = RowOf(*cursor, image);
      k.SlotBegin = data_header + (n - 1) * record;
      k.SlotEnd = k.SlotBegin + record;
      const TFieldDefinition& notes = *cursor->GetPhysicalFieldDefinitionByPos(kSweepNotes);
      for (int32_t b = GetBlobFieldValue(image.data(), notes).FirstBlock; b != 0;) {
        k.Blocks.emplace_back(blob_header + (b - 1) * block, blob_header + b * block);
        TBlock* held = nullptr;
        while (!TCursorInternals::FetchBlock(*cursor, b, false, held, 1)) {
        }
        b = held->NextNumber();
        TCursorInternals::ReturnBlock(*cursor, held);
      }
      known[GetLE32(image.data() + kRecordIDOffset)] = k;
    }
    FreeCursor(cursor);
    return known;
  }

  TSweepRow RowOf(TDataCursor& cursor, std::vector<uint8_t>& image) {
    TSweepRow row{TextOf(cursor, image.data(), 1), IntOf(cursor, image.data(), 2), ""};
    int32_t size = 0;
    cursor.OpenBlob(kSweepNotes, image.data(), kBlobOpenForReading, {}, size);
    row.Notes.resize(static_cast<size_t>(size));
    int32_t got = 0;
    if (size > 0)
      cursor.GetBlob(kSweepNotes, image.data(), 0, reinterpret_cast<uint8_t*>(row.Notes.data()),
                     size, got, false);
    cursor.FreeBlob(kSweepNotes, image.data(), {});
    row.Notes.resize(static_cast<size_t>(got));
    return row;
  }

  // The damage of one case to one file; answers the byte range it touched.
  struct TDamage {
    size_t Kind = 0;
    int Type = 0;  // 0 cut, 1 zeroed, 2 bit flips, 3 random bytes
    int64_t Begin = 0;
    int64_t End = 0;
    bool Header = false;
  };
  TDamage Damage(std::mt19937& rng, size_t kind, int type, bool headers,
                 const std::vector<std::vector<uint8_t>>& sound) {
    std::vector<uint8_t> bytes = sound[kind];
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t header = kind == 0 ? 512 + 768 * 3 : kind == 1 ? 25088 : 512;
    const int64_t from = headers && rng() % 4 == 0 ? 0 : header;
    auto pick = [&](int64_t lo, int64_t hi) {
      const auto span = static_cast<uint32_t>(std::max<int64_t>(hi - lo, 1));
      return lo + static_cast<int64_t>(rng() % span);
    };
    TDamage d;
    d.Kind = kind;
    d.Type = type;
    d.Begin = pick(from, size);
    if (type == 0) {
      d.End = size;
      bytes.resize(static_cast<size_t>(d.Begin));
    } else if (type == 2) {
      const int flips = 1 + static_cast<int>(rng() % 8);
      int64_t last = d.Begin;
      for (int f = 0; f < flips; ++f) {
        const int64_t at = f == 0 ? d.Begin : pick(d.Begin, std::min(size, d.Begin + 2048));
        bytes[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        last = std::max(last, at);
      }
      d.End = last + 1;
    } else {
      d.End = std::min(size, d.Begin + 1 + pick(0, 1024));
      for (int64_t at = d.Begin; at < d.End; ++at)
        bytes[static_cast<size_t>(at)] = type == 1 ? 0 : static_cast<uint8_t>(rng());
    }
    d.Header = d.Begin < header;
    SweepWriteFile(PathOf(kind), bytes);
    return d;
  }

  void Restore(const std::vector<std::vector<uint8_t>>& sound) {
    for (size_t kind = 0; kind < kExtensions.size(); ++kind)
      SweepWriteFile(PathOf(kind), sound[kind]);
  }

  std::vector<std::vector<uint8_t>> Files() {
    std::vector<std::vector<uint8_t>> files;
    for (size_t kind = 0; kind < kExtensions.size(); ++kind)
      files.push_back(testing::ReadFileBytes(PathOf(kind)));
    return files;
  }

  bool Repair(bool verifyOnly, std::vector<std::string>& lines) {
    TDataCursor* cursor = NewCursor("stock", nullptr, true, false);
    cursor->SetLogCallback(reinterpret_cast<intptr_t>(&lines), SweepLine);
    struct TFree {
      TableDamageSweep& Test;
      TDataCursor* Cursor;
      ~TFree() { Test.FreeCursor(Cursor); }
    } free_cursor{*this, cursor};
    return RepairTable(*cursor, {.VerifyOnly = verifyOnly});
  }

  // The records of one order by ID, walked with a cursor of its own.
  std::map<int32_t, TSweepRow> Walk(uint8_t index, int32_t& count) {
    TDataCursor* cursor = NewCursor("stock");
    struct TFree {
      TableDamageSweep& Test;
      TDataCursor* Cursor;
      ~TFree() { Test.FreeCursor(Cursor); }
    } free_cursor{*this, cursor};
    TCursorInternals::ClearRange(*cursor);
    cursor->SelectIndexPosition(index);
    TCursorInternals::SetFiltersInEffect(*cursor, index == kPhysicalOrder);
    cursor->RefreshRangeAndFilters();
    cursor->SetToBegin();
    std::vector<uint8_t> image(cursor->RecordSize());
    std::map<int32_t, TSweepRow> rows;
    count = 0;
    while (cursor->GetNextRecord(image.data()) == 0 && count <= 4 * kSweepRecords) {
      ++count;
      rows[GetLE32(image.data() + kRecordIDOffset)] = RowOf(*cursor, image);
    }
    return rows;
  }


  void AppendOne() {
    TDataCursor* cursor = NewCursor("stock");
    struct TFree {
      TableDamageSweep& Test;
      TDataCursor* Cursor;
      ~TFree() { Test.FreeCursor(Cursor); }
    } free_cursor{*this, cursor};
    std::vector<uint8_t> image = NewRecord(*cursor);
    PutText(*cursor, image.data(), 1, "appended");
    PutInt(*cursor, image.data(), 2, 5);
    const std::string notes(700, 'z');
    int32_t size = 0;
    cursor->OpenBlob(kSweepNotes, image.data(), kBlobOpenForWriting, {}, size);
    cursor->PutBlob(kSweepNotes, image.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                    static_cast<int32_t>(notes.size()), false);
    Post(*cursor, image);
    cursor->FreeBlob(kSweepNotes, image.data(), {});
  }

  // The repair's findings, for a failure's message.
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t k = 1; k + 1 < lines.size() && k <= 8; ++k) text += "\n  " + lines[k];
    return text;
  }

  // One case: the outcome's name, "sound" when every check held; the
  // failed checks are test failures as well.
  std::string RunCase(const TDamage& d, const std::map<int32_t, TKnown>& known,
                      const std::vector<std::vector<uint8_t>>& sound) {
    const std::vector<std::vector<uint8_t>> damaged = Files();
    std::vector<std::string> lines;
    try {
      Repair(false, lines);
    } catch (const EKORMELEngineError& error) {
      // Refusing is sound only when the files are left as they were.
      if (Files() != damaged) {
        ADD_FAILURE() << "a repair that raised " << error.ErrorCode << " changed the files";
        return "repair error, files changed";
      }
      return "repair refused (" + std::to_string(error.ErrorCode) + "), files unchanged";
    } catch (const std::exception& error) {
      ADD_FAILURE() << "repair raised " << error.what();
      return "repair raised a non-engine error";
    }
    std::vector<std::string> verify_lines;
    bool sound_after = false;
    const uint16_t verify_code = testing::CodeOf([&] { sound_after = Repair(true, verify_lines); });
    if (verify_code != 0 || !sound_after) {
      ADD_FAILURE() << "verify after repair: code " << verify_code << ", "
                    << Joined(verify_lines) << "\n after the repair's" << Joined(lines);
      return "verify unsound after repair";
    }
    for (const uint8_t status : SlotStatuses("stock")) {
      if (status > rsDeleted) {
        ADD_FAILURE() << "a slot kept status " << int(status);
        return "invalid status left";
      }
    }
    int32_t physical_count = 0;
    std::map<int32_t, TSweepRow> physical;
    const uint16_t walk_code =
        testing::CodeOf([&] { physical = Walk(kPhysicalOrder, physical_count); });
    if (walk_code != 0 || physical_count != static_cast<int32_t>(physical.size())) {
      ADD_FAILURE() << "physical order: code " << walk_code << ", " << physical_count
                    << " records for " << physical.size() << " IDs" << Joined(lines);
      return "orders disagree";
    }
    for (uint8_t index = 0; index <= 2; ++index) {
      int32_t count = 0;
      std::map<int32_t, TSweepRow> rows;
      const uint16_t code = testing::CodeOf([&] { rows = Walk(index, count); });
      if (code != 0 || rows != physical || count != physical_count) {
        ADD_FAILURE() << "index " << int(index) << ": code " << code << ", " << count
                      << " records, physical order " << physical_count << Joined(lines);
        return "orders disagree";
      }
    }
    // A record is found by its name: damage to another slot's record ID
    // (which no checksum covers) can have that slot claim the ID first.
    std::map<std::string, TSweepRow> by_name;
    for (const auto& [id, row] : physical) by_name[row.Name] = row;
    for (const auto& [id, k] : known) {
      const bool slot_whole = d.Kind != 0 || k.SlotEnd <= d.Begin || k.SlotBegin >= d.End;
      if (!slot_whole) continue;
      const auto found = by_name.find(k.Row.Name);
      if (found == by_name.end()) {
        ADD_FAILURE() << "record ID " << id << " (" << k.Row.Name << ") was lost";
        return "whole record lost";
      }
      bool blocks_whole = d.Kind != 2;
      if (!blocks_whole) {
        blocks_whole = true;
        for (const auto& [b, e] : k.Blocks)
          if (e > d.Begin && b < d.End) blocks_whole = false;
      }
      TSweepRow expected = k.Row;
      TSweepRow got = found->second;
      if (!blocks_whole) expected.Notes = got.Notes = "";
      if (got != expected) {
        ADD_FAILURE() << "record ID " << id << " (" << k.Row.Name << ") changed: " << got.Name
                      << ":" << got.Qty << " notes " << got.Notes.size() << " for "
                      << expected.Notes.size() << Joined(lines);
        return "whole record changed";
      }
    }
    const uint16_t append_code = testing::CodeOf([&] { AppendOne(); });
    std::vector<std::string> last_lines;
    bool sound_last = false;
    const uint16_t last_code = testing::CodeOf([&] { sound_last = Repair(true, last_lines); });
    if (append_code != 0 || last_code != 0 || !sound_last) {
      ADD_FAILURE() << "a record appended after repair: code " << append_code << ", verify "
                    << last_code << Joined(last_lines) << "\n after the repair's" << Joined(lines);
      return "append after repair fails";
    }
    (void)sound;
    return lines.size() > 2 ? "repaired" : "nothing found";
  }
};

TEST_F(TableDamageSweep, RepairEndsSoundAndKeepsEveryWholeRecord) {
  MakeStock();
  const std::map<int32_t, TKnown> known = Learn();
  ASSERT_EQ(known.size(), static_cast<size_t>(kSweepRecords - kSweepRecords / 10));
  const std::vector<std::vector<uint8_t>> sound = Files();
  const int cases = SweepEnvNumber("KORMEL_DAMAGE_SWEEP_CASES", kDefaultSweepCases);
  const bool headers = SweepEnvNumber("KORMEL_DAMAGE_SWEEP_HEADERS", 0) != 0;
  const int first = SweepEnvNumber("KORMEL_DAMAGE_SWEEP_FIRST", 0);
  const char* kinds[] = {"data", "index", "BLOB"};
  const char* types[] = {"cut", "zeroed", "bit flips", "random bytes"};
  std::map<std::string, std::map<std::string, int>> tally;
  for (int c = first; c < first + cases; ++c) {
    // Each case has a seed of its own, so that one can be run alone.
    std::mt19937 rng(20261213u + static_cast<uint32_t>(c));
    const size_t kind = static_cast<size_t>(c % 3);
    const int type = c / 3 % 4;
    const TDamage d = Damage(rng, kind, type, headers, sound);
    SCOPED_TRACE(::testing::Message() << "case " << c << ": " << kinds[kind] << " file, "
                                      << types[type] << " at " << d.Begin << ".." << d.End);
    const std::string outcome = RunCase(d, known, sound);
    ++tally[std::string(kinds[kind]) + (d.Header ? " header" : "")][outcome];
    Restore(sound);
  }
  if (cases != kDefaultSweepCases || headers || first != 0) {
    for (const auto& [file, outcomes] : tally)
      for (const auto& [outcome, count] : outcomes)
        std::cout << file << " file: " << outcome << ": " << count << "\n";
  }
}

// The record pass judges copies of the records read past the cache, and
// fetches through the cache only what it changes or frees; an index rebuild
// takes the order the index held where it is the keys' sorted order.
// Fetching every record through the cache and sorting every key is the way
// it was built first. On the same damage both ways report the same findings
// and leave the same files.
TEST_F(TableDamageSweep, RepairWithItsShortcutsDoesWhatRepairWithoutThemDoes) {
  MakeStock();
  const std::vector<std::vector<uint8_t>> sound = Files();
  TScopeGuard shortcuts([] { SetRepairsWithoutShortcuts(false); });
  // What one way gives: the findings of verify and of repair (without the
  // dated first and last lines), the repair's error code and the files.
  struct TOutcome {
    std::vector<std::string> Verify;
    std::vector<std::string> Repair;
    uint16_t VerifyCode = 0;
    uint16_t RepairCode = 0;
    std::vector<std::vector<uint8_t>> Files;
  };
  auto findings = [](std::vector<std::string> lines) {
    if (lines.size() >= 2) lines = {lines.begin() + 1, lines.end() - 1};
    return lines;
  };
  // Every file and kind of damage three times; once under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kCases = 12;
#else
  constexpr int kCases = 36;
#endif
  constexpr size_t kLastUpdatedAt = 63;
  for (int c = 0; c < kCases; ++c) {
    std::mt19937 rng(20261214u + static_cast<uint32_t>(c));
    const size_t kind = static_cast<size_t>(c % 3);
    const int type = c / 3 % 4;
    Damage(rng, kind, type, false, sound);
    const std::vector<std::vector<uint8_t>> damaged = Files();
    TOutcome outcome[2];
    for (const bool without : {true, false}) {
      SetRepairsWithoutShortcuts(without);
      for (size_t k = 0; k < damaged.size(); ++k) SweepWriteFile(PathOf(k), damaged[k]);
      TOutcome& got = outcome[without ? 0 : 1];
      std::vector<std::string> lines;
      got.VerifyCode = testing::CodeOf([&] { Repair(true, lines); });
      got.Verify = findings(lines);
      lines.clear();
      got.RepairCode = testing::CodeOf([&] { Repair(false, lines); });
      got.Repair = findings(lines);
      got.Files = Files();
      // The data header's time of the last change is the clock's.
      std::vector<uint8_t>& data = got.Files[0];
      if (data.size() >= kLastUpdatedAt + 8)
        std::fill_n(data.begin() + kLastUpdatedAt, 8, uint8_t{0});
    }
    SCOPED_TRACE(::testing::Message() << "case " << c << ", file " << kind << ", damage " << type);
    EXPECT_EQ(outcome[1].VerifyCode, outcome[0].VerifyCode);
    EXPECT_EQ(outcome[1].RepairCode, outcome[0].RepairCode);
    EXPECT_EQ(outcome[1].Verify, outcome[0].Verify);
    EXPECT_EQ(outcome[1].Repair, outcome[0].Repair);
    EXPECT_TRUE(outcome[1].Files == outcome[0].Files);
    Restore(sound);
  }
}

}  // namespace
}  // namespace kormel
