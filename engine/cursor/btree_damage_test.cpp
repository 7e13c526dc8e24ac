// Damaged index files and tables changed by another process during a walk:
// engine errors and restarts, never a hang, and every page given back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "engine/core/testing/error_code.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/testing/btree_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TTreeConfig;
using testing::TTreeFixture;

class DamagedTree : public TTreeFixture {
 public:
  static TTreeConfig Config() {
    TTreeConfig c;
    c.PageSize = testing::kSmallestPage;
    return c;
  }
  DamagedTree() : TTreeFixture(Config()) {
    for (int32_t i = 1; i <= kKeys; ++i) {
      const auto key = KeyFor(i);
      tree->AddIndexKey(key.data(), i);
    }
  }
  static constexpr int32_t kKeys = 600;
  std::vector<uint8_t> KeyFor(int32_t i) const {
    return Key("k" + std::to_string(100000 + i), i, i);
  }

  // Every key looked up and the leaves walked end to end, bounded so that a
  // walk that fails to stop ends the test instead of hanging it.
  void SearchEverything() {
    for (int32_t i = 1; i <= kKeys; ++i) tree->SearchIndexKey(KeyFor(i).data());
    if (!tree->MoveToFirstKey(place)) return;
    bool moved = false;
    bool restart = false;
    for (int32_t steps = 0; steps <= 2 * kKeys; ++steps)
      if (!tree->StepNextKey(*place.Page, place.Seq, moved, restart, place.Pos)) return;
    ADD_FAILURE() << "the leaf walk did not end";
  }

  // The leaves' record numbers walked in batches of seven, bounded as
  // above.
  std::vector<int32_t> LeafNumbers() {
    TBTree::TLeafNumbers walk(*tree);
    std::vector<int32_t> numbers;
    while (numbers.size() <= 2 * kKeys)
      if (!walk.Next(numbers, 7)) return numbers;
    ADD_FAILURE() << "the leaf walk did not end";
    return numbers;
  }

  TPagePin Fetch(int32_t num) {
    TPagePin pin(*host);
    EXPECT_TRUE(pin.Fetch(num));
    return pin;
  }
  // The first page of each level, from the root down.
  std::vector<int32_t> LeftmostPath() {
    std::vector<int32_t> path = {host->RootPageNumber()};
    for (;;) {
      TPagePin page = Fetch(path.back());
      if (IsLeafPageType(page->PageType())) return path;
      path.push_back(page->GetRecordNumber(1));
    }
  }
  bool NoPageInUse() const {
    for (TBuffer* b = index->FirstBuffer(); b != nullptr; b = b->NextBuffer())
      if (b->UseCount() != 0) return false;
    return true;
  }
  void WriteAndDropCache() {
    index->FlushBuffers(false);
    index->WriteHeader(false);
    index->FreeBuffers();
  }
  void PatchPage(int32_t num, size_t offset, std::initializer_list<uint8_t> bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(25088 + (num - 1) * int64_t{config.PageSize} + offset));
    for (uint8_t b : bytes) f.put(static_cast<char>(b));
  }
};

TEST(DamagedTreeTest, DamagedPagesGiveAnEngineErrorNeverAHang) {
  struct Case {
    const char* name;
    std::function<void(DamagedTree&)> damage;
    uint16_t code;
    bool verify_fails;  // the repair's page check sees it
    // The leftmost descent and the leaf chain are whole: a walk of the
    // leaves gives every key.
    bool leaves_whole = false;
  } cases[] = {
      {"internal page whose children are itself (cycle)",
       [](DamagedTree& t) {
         TPagePin page = t.Fetch(t.LeftmostPath()[1]);
         for (int32_t k = 1; k <= page->NumberOfKeys(); ++k) page->SetRecordNumber(k, page->Number);
       },
       KORMEL_INDEXCORRUPT, true},
      {"root entry naming the root (wrong level)",
       [](DamagedTree& t) {
         TPagePin root = t.Fetch(t.host->RootPageNumber());
         root->SetRecordNumber(1, root->Number);
       },
       KORMEL_INDEXCORRUPT, true},
      {"child naming a leaf on the internal level (wrong level)",
       [](DamagedTree& t) {
         const auto path = t.LeftmostPath();
         TPagePin root = t.Fetch(path[0]);
         root->SetRecordNumber(1, path.back());
         root->SetRecordNumber(2, path[0]);
       },
       KORMEL_INDEXCORRUPT, true, true},
      {"leaf chain looping back to the first leaf",
       [](DamagedTree& t) {
         const int32_t first = t.LeftmostPath().back();
         TPagePin leaf = t.Fetch(first);
         const int32_t second = leaf->RightNumber();
         TPagePin next = t.Fetch(second);
         next->SetRightNumber(first);
         leaf->SetLeftNumber(second);
       },
       KORMEL_INDEXCORRUPT, true},
      {"leaf naming a page of no index as its neighbour",
       [](DamagedTree& t) {
         TPagePin leaf = t.Fetch(t.LeftmostPath().back());
         leaf->SetRightNumber(t.host->PagesUsed() + 5);
       },
       KORMEL_INDEXCORRUPT, true},
      {"emptied leaf left in the chain",
       [](DamagedTree& t) {
         TPagePin leaf = t.Fetch(t.LeftmostPath().back());
         TPagePin next = t.Fetch(leaf->RightNumber());
         next->SetNumberOfKeys(0);
       },
       KORMEL_INDEXCORRUPT, true},
      {"page claiming more entries than it holds",
       [](DamagedTree& t) {
         const int32_t leaf = t.LeftmostPath().back();
         t.WriteAndDropCache();
         t.PatchPage(leaf, 1, {0xFF, 0x0F});
       },
       KORMEL_INDEXCORRUPT, true},
      {"file cut short of its pages",
       [](DamagedTree& t) {
         t.WriteAndDropCache();
         std::filesystem::resize_file(t.path, 25088 + 3 * t.config.PageSize);
       },
       KORMEL_READERR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedTree t;
    ASSERT_GE(t.LeftmostPath().size(), 3u);
    const int32_t root = t.host->RootPageNumber();
    c.damage(t);
    EXPECT_EQ(CodeOf([&] { t.SearchEverything(); }), c.code);
    std::vector<int32_t> walked;
    EXPECT_EQ(CodeOf([&] { walked = t.LeafNumbers(); }), c.leaves_whole ? 0 : c.code);
    if (c.leaves_whole) {
      EXPECT_EQ(walked.size(), size_t{DamagedTree::kKeys});
    }
    EXPECT_EQ(t.tree->VerifyIndexPage(root, nullptr, DamagedTree::kKeys, DamagedTree::kKeys),
              !c.verify_fails);
    EXPECT_TRUE(t.NoPageInUse());
  }
}

// A cursor's copy of a leaf that the tree has changed since is no damage:
// the step asks for a new walk from the root.
TEST(DamagedTreeTest, StepFromAnOutdatedLeafCopyStartsAgain) {
  DamagedTree t;
  ASSERT_TRUE(t.tree->MoveToFirstKey(t.place));
  const int32_t last = t.place.Page->NumberOfKeys();
  t.place.Pos = last;
  t.place.Seq = last;
  // Every key of the second leaf goes: the leaf is freed and unlinked.
  TPagePin second = t.Fetch(t.place.Page->RightNumber());
  const int32_t count = second->NumberOfKeys();
  second.Reset();
  for (int32_t i = last + 1; i <= last + count; ++i) t.tree->RemoveIndexKey(t.KeyFor(i).data());
  bool moved = false;
  bool restart = false;
  EXPECT_FALSE(t.tree->StepNextKey(*t.place.Page, t.place.Seq, moved, restart, t.place.Pos));
  EXPECT_TRUE(restart);
  EXPECT_TRUE(t.NoPageInUse());
}

TEST(DamagedTreeTest, FreeChainLeadingIntoTheTreeIsRefused) {
  DamagedTree t;
  t.index->SetNextFreePageNumber(t.host->RootPageNumber());
  EXPECT_EQ(CodeOf([&] {
              for (int32_t i = DamagedTree::kKeys + 1; i <= 4 * DamagedTree::kKeys; ++i)
                t.tree->AddIndexKey(t.KeyFor(i).data(), i);
            }),
            KORMEL_INDEXCORRUPT);
  EXPECT_TRUE(t.NoPageInUse());
}

// Answers "changed by another process" at the Nth page read from disk.
class ChangingTable : public TBlockRequester {
 public:
  bool UsesStrictChangeDetection() const override { return false; }
  bool ReadLockTableOnDemand() override { return ++reads == changed_at; }
  int32_t GetReadAheadCount(int32_t, uint8_t) override { return 1; }
  int32_t GetBlobReadAheadCount(int32_t) override { return 1; }
  int reads = 0;
  int changed_at = 0;
};

TEST(DamagedTreeTest, WalksMeetingAChangeStartAgainWithTheSameAnswer) {
  DamagedTree t;
  ChangingTable table;
  t.host->Requester = &table;
  const auto key = t.KeyFor(321);
  const auto low = t.KeyFor(100);
  const auto high = t.KeyFor(400);
  auto answers = [&] {
    std::vector<int32_t> a;
    bool eof = false;
    bool restart = false;
    a.push_back(static_cast<int32_t>(t.tree->FindKey(key.data(), true, t.place, eof)));
    a.push_back(t.place.Seq);
    a.push_back(t.tree->SeekKeyNumber(450, t.place, eof) ? t.place.Page->GetRecordNumber(t.place.Pos)
                                                         : -1);
    int32_t begin = 0;
    int32_t end = 0;
    t.tree->ComputeRangeSequenceNumbers(low.data(), high.data(), begin, end);
    a.push_back(begin);
    a.push_back(end);
    a.push_back(t.tree->KeyExistsForRecord(key.data(), 321));
    a.push_back(t.tree->FindKeyPosition(high.data(), t.place, restart) ? t.place.Seq : -1);
    return a;
  };
  const std::vector<int32_t> expected = answers();
  EXPECT_EQ(expected[1], 321);
  std::vector<int32_t> every_number(DamagedTree::kKeys);
  std::iota(every_number.begin(), every_number.end(), 1);
  EXPECT_EQ(t.LeafNumbers(), every_number);
  for (int at = 1; at <= 6; ++at) {
    SCOPED_TRACE(at);
    t.WriteAndDropCache();
    table.reads = 0;
    table.changed_at = at;
    auto got = answers();
    EXPECT_GE(table.reads, at);  // the change was met
    // FindKeyPosition hands the change to its caller instead of starting over.
    if (got.back() == -1) {
      bool restart = false;
      got.back() = t.tree->FindKeyPosition(high.data(), t.place, restart) ? t.place.Seq : -1;
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(t.NoPageInUse());
    // The leaf walk meets the change between leaves (the first reads are
    // the descent's): it goes on after the last key it gave.
    t.WriteAndDropCache();
    table.reads = 0;
    table.changed_at = at + 2;
    EXPECT_EQ(t.LeafNumbers(), every_number);
    EXPECT_GE(table.reads, at + 2);
    EXPECT_TRUE(t.NoPageInUse());
  }
}

}  // namespace
}  // namespace kormel
