// The look-ahead of key insertions: it finds the leaf each key's insertion
// goes to through the cached pages, and leaves the cache as it was (blocks,
// order, use counts, dirty flags, bytes, figures), also where pages are
// missing from the cache or damaged.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/testing/btree_fixture.h"
#include "engine/cursor/testing/cache_state.h"

namespace kormel {
namespace {

using testing::CacheStateOf;
using testing::TTreeConfig;
using testing::TTreeFixture;

constexpr size_t kGroup = 8;

class TLookAhead : public TTreeFixture {
 public:
  explicit TLookAhead(const TTreeConfig& c) : TTreeFixture(c) {}

  // The leaf the insertion of Key descends to, walked with pins as the
  // insertion walks (after the look-ahead: the pins change the recency).
  int32_t InsertionLeaf(const uint8_t* Key) {
    TPagePin page(*host);
    bool restart = false;
    if (!tree->GetRootPage(page, restart)) return 0;
    while (!IsLeafPageType(page->PageType())) {
      int32_t pos = 0;
      tree->SearchPageForInsert(*page, Key, pos);
      TPagePin child(*host);
      EXPECT_TRUE(child.Fetch(page->GetRecordNumber(pos)));
      page = std::move(child);
    }
    return page->Number;
  }

  // Looks ahead for Keys, checking that the cache did not change.
  std::vector<TInsertAhead> LookAhead(const std::vector<std::vector<uint8_t>>& Keys) {
    std::vector<TInsertAhead> items;
    for (const auto& key : Keys)
      items.push_back({&compare, key.data(), host->RootPageNumber(), &leaf_level});
    const auto before = CacheStateOf(*index, /*IndexPages=*/true);
    PrefetchInsertPaths(*index, items.data(), items.size());
    EXPECT_TRUE(CacheStateOf(*index, true) == before);
    // The entries as each key's turn comes (a leaf the walk met for a key
    // and found no leaf after all is dropped from it).
    for (TInsertAhead& item : items) {
      const int32_t leaf = item.Leaf;
      PrefetchLeafEntries(*index, item);
      if (item.Leaf != leaf) {
        EXPECT_EQ(item.Leaf, 0);
      }
    }
    EXPECT_TRUE(CacheStateOf(*index, true) == before);
    return items;
  }

  int32_t leaf_level = 0;
};

// Names from a small set (duplicates in an index that allows them).
std::string NameOf(std::mt19937& rng) { return "k" + std::to_string(rng() % 97); }

TEST(BTreePrefetchTest, FindsTheLeafOfEachInsertionAndChangesNothing) {
  struct Case {
    TTreeConfig config;
    int keys;
    int32_t cacheLimit;  // pages; 0: every page stays cached
  };
  const Case cases[] = {
      {{kcNone, true}, 900, 0},
      {{kcBoth, false}, 900, 0},
      {{kcLeading, false, /*Descending=*/true, testing::kSmallestPage, /*Locale=*/true}, 700, 0},
      {{kcTrailing, true, false, testing::kLargestPage, false, /*Wide=*/true}, 90, 0},
      {{kcNone, false}, 900, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.Name() + " limit " + std::to_string(c.cacheLimit));
    TLookAhead t(c.config);
    // Every page cached, or a few.
    t.engine.MaxIndexBufferSize = 64 << 20;
    if (c.cacheLimit > 0) t.engine.MaxIndexBufferCount = c.cacheLimit;
    t.index->InitializeBuffers();
    std::mt19937 rng(77);
    int32_t id = 0;
    int found = 0;
    int walked = 0;
    while (id < c.keys) {
      std::vector<std::vector<uint8_t>> keys;
      std::vector<int32_t> ids;
      for (size_t k = 0; k < kGroup; ++k) {
        ids.push_back(++id);
        keys.push_back(t.Key(NameOf(rng), c.config.Unique ? id : static_cast<int32_t>(rng() % 3),
                             id));
      }
      const auto items = t.LookAhead(keys);
      for (size_t k = 0; k < kGroup; ++k) {
        if (items[k].Leaf == 0) continue;
        ++walked;
        const int32_t leaf = t.InsertionLeaf(keys[k].data());
        EXPECT_EQ(items[k].Leaf, leaf);
        found += items[k].Leaf == leaf;
      }
      // The group goes in after the look-ahead: leaves split under later
      // keys of the group.
      for (size_t k = 0; k < kGroup; ++k) t.tree->AddIndexKey(keys[k].data(), ids[k]);
    }
    // Only the groups after the tree grew a level (often, where internal
    // pages hold three keys), and pages no longer cached, go without.
    if (c.cacheLimit == 0) {
      EXPECT_GE(walked, c.keys * 3 / 4);
    }
    EXPECT_EQ(found, walked);
  }
}

TEST(BTreePrefetchTest, StopsAtDamagedAndMissingPagesAndChangesNothing) {
  // Damage done to the cached pages in memory, below a tree of three levels
  // and more: each look-ahead walks every key and leaves the cache alone.
  enum TDamage { kChildZero, kChildNegative, kChildPastFile, kChildItself, kChildRoot,
                 kLeafRaw, kRootLeafBelow, kDropped };
  const TDamage damages[] = {kChildZero, kChildNegative, kChildPastFile, kChildItself,
                             kChildRoot, kLeafRaw, kRootLeafBelow, kDropped};
  for (TDamage damage : damages) {
    SCOPED_TRACE(damage);
    TLookAhead t(TTreeConfig{kcNone, false});
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> keys;
    for (int32_t id = 1; id <= 900; ++id) {
      keys.push_back(t.Key(NameOf(rng), 0, id));
      t.tree->AddIndexKey(keys.back().data(), id);
    }
    const int32_t root = t.host->RootPageNumber();
    int32_t inner = 0;
    {
      TPagePin page(*t.host);
      ASSERT_TRUE(page.Fetch(root));
      inner = page->GetRecordNumber(1);
      TPagePin below(*t.host);
      ASSERT_TRUE(below.Fetch(inner));
      ASSERT_EQ(below->PageType(), ptInternal);
      const int32_t leaf = below->GetRecordNumber(1);
      TPagePin last(*t.host);
      ASSERT_TRUE(last.Fetch(leaf));
      switch (damage) {
        case kChildZero: below->SetRecordNumber(1, 0); break;
        case kChildNegative: below->SetRecordNumber(1, -7); break;
        case kChildPastFile: below->SetRecordNumber(1, 1'000'000); break;
        case kChildItself: below->SetRecordNumber(1, inner); break;
        case kChildRoot: below->SetRecordNumber(1, root); break;
        case kLeafRaw: last->SetPageType(ptRaw); break;
        case kRootLeafBelow: last->SetPageType(ptRootLeaf); break;
        case kDropped: break;
      }
    }
    if (damage == kDropped) {
      // Written and dropped: no page is cached at all.
      t.index->FlushBuffers(false);
      t.index->FreeBuffers();
    }
    // Twice: the first walk learns the leaves' level, the second stops
    // above the leaves and asks for them.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::vector<uint8_t>> group(keys.begin(), keys.begin() + 100);
      const auto items = t.LookAhead(group);
      if (damage == kDropped) {
        for (const auto& item : items) EXPECT_EQ(item.Leaf, 0);
      }
    }
  }
}

}  // namespace
}  // namespace kormel
