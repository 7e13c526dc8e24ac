// The one-walk check of an index against the keys its records give, beside
// the key-by-key look-ups it stands in for: on a sound table it holds for
// every index, and on a seeded damage of the index file (bit flips, byte
// runs, whole pages copied over others or swapped) it never holds where a
// look-up of one of the keys would fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/slot_keys.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error.h"

namespace kormel {
namespace {

constexpr int32_t kWalkRecords = 400;
constexpr size_t kWalkPageSize = 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kWalkCases = 40;
#else
constexpr int kWalkCases = 200;
#endif

void WalkWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What one index gave on one copy of the table.
struct TWalkAnswer {
  bool Holds = false;
  bool EveryKeyFound = false;
};

class TreeHoldsExactlyTest : public testing::TableCheckFixture {
 protected:
  // "walk": Name String(20) under a unique index and a case-insensitive,
  // descending one that allows equal keys, Qty Integer under one that
  // allows equal keys; small pages for trees of three levels, every
  // seventh record deleted.
  void MakeWalk() {
    std::vector<TFieldDefinition> fields = OrderFields();
    TIndexDefinition primary;
    TIndexDefinition folded = testing::IndexOn("ByFolded", {1}, fields, false);
    folded.KeyCaseInsensitive = true;
    folded.KeyDescending = true;
    TTableSettings definition = testing::CursorTableDefinition(
        fields, {primary, testing::IndexOn("ByName", {1}, fields, true),
                 testing::IndexOn("ByQty", {2}, fields, false), folded});
    definition.IndexPageSize = static_cast<int32_t>(kWalkPageSize);
    CreateTable("walk", definition);
    TDataCursor* cursor = NewCursor("walk");
    for (int32_t i = 1; i <= kWalkRecords; ++i)
      PostOrder(*cursor, (i % 2 == 0 ? "Item" : "iTEM") + std::to_string(1000 + i * 7 % kWalkRecords),
                i * 11 % 37);
    FreeCursor(cursor);
    cursor = NewCursor("walk", nullptr, true);
    for (int32_t slot = 7; slot <= kWalkRecords; slot += 7) KeyedDelete(*cursor, slot);
    FreeCursor(cursor);
  }

  std::string PathOf(const std::string& table, const char* extension) const {
    return folder.Path() + "/" + table + extension;
  }

  // Each index of the table: the walk's answer over the keys of its live
  // records, and whether a look-up of each key found it at its record. An
  // empty list when the damaged table does not open.
  std::vector<TWalkAnswer> Answers(const std::string& table) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    std::vector<TWalkAnswer> answers;
    {
      TDataCursor cursor(d);
      cursor.SetTableName(table);
      bool opened = true;
      try {
        cursor.OpenCursor();
      } catch (const EKORMELEngineError&) {
        opened = false;
      }
      // Damaged definitions may fail the selection of an index as well.
      try {
        if (opened) Answer(cursor, answers);
      } catch (const EKORMELEngineError&) {
        answers.clear();
      }
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
    return answers;
  }

  static void Answer(TDataCursor& cursor, std::vector<TWalkAnswer>& answers) {
    {
      std::vector<std::vector<uint8_t>> live(static_cast<size_t>(cursor.PhysicalRecordsUsed()) + 1);
      for (int32_t n = 1; n <= cursor.PhysicalRecordsUsed(); ++n) {
        std::vector<uint8_t> image = ReadSlot(cursor, n);
        if (image[0] != rsDeleted) live[static_cast<size_t>(n)] = std::move(image);
      }
      for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
        cursor.SelectIndexPosition(pos);
        TSlotKeys keys(cursor.KeySize(), cursor.PhysicalRecordsUsed());
        TKeyBuffer key{};
        TWalkAnswer answer;
        answer.EveryKeyFound = true;
        for (int32_t n = 1; n <= cursor.PhysicalRecordsUsed(); ++n) {
          if (live[static_cast<size_t>(n)].empty()) continue;
          cursor.GetKeyValues(live[static_cast<size_t>(n)].data(), key.data());
          keys.Set(n, key.data());
          try {
            if (!TCursorInternals::KeyExistsForRecord(cursor, key.data(), n))
              answer.EveryKeyFound = false;
          } catch (const EKORMELEngineError&) {
            answer.EveryKeyFound = false;
          }
        }
        answer.Holds = TCursorInternals::TreeHoldsExactly(cursor, keys);
        answers.push_back(answer);
      }
      cursor.CloseCursor(false);
    }
  }
};

TEST_F(TreeHoldsExactlyTest, HoldsOnlyWhereEveryLookUpFindsItsKey) {
  MakeWalk();
  const std::vector<TWalkAnswer> sound = Answers("walk");
  ASSERT_EQ(sound.size(), 4u);
  for (size_t pos = 0; pos < sound.size(); ++pos) {
    EXPECT_TRUE(sound[pos].Holds) << "index " << pos;
    EXPECT_TRUE(sound[pos].EveryKeyFound) << "index " << pos;
  }
  const std::vector<uint8_t> data = testing::ReadFileBytes(PathOf("walk", ".dat"));
  const std::vector<uint8_t> index = testing::ReadFileBytes(PathOf("walk", ".idx"));
  ASSERT_GT(index.size(), 8 * kWalkPageSize);
  const size_t pages = index.size() / kWalkPageSize - 1;
  std::mt19937 random(20261214);
  int opened = 0;
  int refused = 0;
  for (int c = 0; c < kWalkCases; ++c) {
    std::vector<uint8_t> damaged = index;
    const int kind = c % 4;
    if (kind == 0) {
      // Bit flips past the first page (the header's own checks come first).
      for (int k = 0; k < 1 + c % 4; ++k) {
        const size_t at = kWalkPageSize + random() % (damaged.size() - kWalkPageSize);
        damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
    } else if (kind == 1) {
      const size_t at = kWalkPageSize + random() % (damaged.size() - kWalkPageSize - 16);
      for (size_t k = 0; k < 1 + random() % 16; ++k) damaged[at + k] = static_cast<uint8_t>(random());
    } else {
      // A whole page over another (or two pages swapped, which keeps every
      // key): each page stays sound in itself, the tree does not.
      const size_t from = damaged.size() - (1 + random() % pages) * kWalkPageSize;
      const size_t to = damaged.size() - (1 + random() % pages) * kWalkPageSize;
      std::copy(index.begin() + static_cast<std::ptrdiff_t>(from),
                index.begin() + static_cast<std::ptrdiff_t>(from + kWalkPageSize),
                damaged.begin() + static_cast<std::ptrdiff_t>(to));
      if (kind == 3)
        std::copy(index.begin() + static_cast<std::ptrdiff_t>(to),
                  index.begin() + static_cast<std::ptrdiff_t>(to + kWalkPageSize),
                  damaged.begin() + static_cast<std::ptrdiff_t>(from));
    }
    // A table of its own for each case: nothing of an earlier open is reused.
    const std::string table = "walk" + std::to_string(c);
    WalkWriteFile(PathOf(table, ".dat"), data);
    WalkWriteFile(PathOf(table, ".idx"), damaged);
    const std::vector<TWalkAnswer> answers = Answers(table);
    if (answers.empty()) continue;
    ++opened;
    for (size_t pos = 0; pos < answers.size(); ++pos) {
      if (answers[pos].Holds)
        EXPECT_TRUE(answers[pos].EveryKeyFound) << "case " << c << ", index " << pos;
      else
        ++refused;
    }
    std::filesystem::remove(PathOf(table, ".dat"));
    std::filesystem::remove(PathOf(table, ".idx"));
  }
  // The damage reached the trees, not only the opens.
  EXPECT_GT(opened, kWalkCases / 2);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kormel
