#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/testing/btree_fixture.h"

namespace kormel {
namespace {

using testing::TTreeConfig;
using testing::TTreeFixture;

// One tree fed keys as a test says. With TellsGeneration its host tells
// the page generation, so keys above every key go in at the right edge
// remembered from the insertion before; without it every key is searched
// for from the root.
struct TEdgeTree {
  TEdgeTree(const TTreeConfig& Config, bool TellsGeneration) : t(Config) {
    t.host->TellsGeneration = TellsGeneration;
  }
  // Fetched: takes the pages the insertion fetched.
  void Insert(const std::string& Name, int32_t Qty, std::vector<int32_t>* Fetched = nullptr) {
    const int32_t id = ++last_id;
    const auto key = t.Key(Name, Qty, id);
    if (t.config.Unique && t.tree->KeyExists(key.data())) return;
    t.host->Fetched = Fetched;
    t.tree->AddIndexKey(key.data(), id);
    t.host->Fetched = nullptr;
    keys.push_back(key);
  }
  void RemoveAt(size_t N) {
    t.tree->RemoveIndexKey(keys[N].data());
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(N));
  }
  // Every key in order from the first leaf, and the verify routine over
  // the whole tree.
  void Check() {
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return t.compare.Compare(a.data(), b.data()) < 0;
    });
    const int32_t root = t.host->RootPageNumber();
    ASSERT_NE(root, 0);
    EXPECT_TRUE(t.tree->VerifyIndexPage(root, nullptr, static_cast<int64_t>(keys.size()), last_id));
    t.tree->View = TTreeView{};
    ASSERT_TRUE(t.tree->MoveToFirstKey(t.place));
    bool moved = false;
    bool restart = false;
    for (size_t n = 0; n < keys.size(); ++n) {
      ASSERT_EQ(t.KeyOf(*t.place.Page, t.place.Pos), keys[n]) << "key " << n + 1;
      EXPECT_EQ(t.place.Seq, static_cast<int32_t>(n + 1));
      t.tree->StepNextKey(*t.place.Page, t.place.Seq, moved, restart, t.place.Pos);
    }
  }
  // The file as written.
  std::vector<char> FileBytes() {
    testing::WriteAndCloseIndexFile(*t.index);
    std::ifstream in(t.path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TTreeFixture t;
  std::vector<std::vector<uint8_t>> keys;
  int32_t last_id = 0;
};

std::string EdgeName(int I) {
  char text[8];
  std::snprintf(text, sizeof text, "k%05d", I);
  return text;
}

class BTreeEdgeCases : public ::testing::TestWithParam<TTreeConfig> {};

// Every configuration but the widest keys under a locale (the slowest to
// build, and ordered as the other locale cases are).
std::vector<TTreeConfig> EdgeConfigs() {
  std::vector<TTreeConfig> configs = testing::AllTreeConfigs();
  std::erase_if(configs, [](const TTreeConfig& c) { return c.Wide && c.Locale; });
  return configs;
}

INSTANTIATE_TEST_SUITE_P(AllConfigurations, BTreeEdgeCases, ::testing::ValuesIn(EdgeConfigs()),
                         [](const auto& Info) { return Info.param.Name(); });

// How the keys arrive: in order (a descending index takes them from the
// top), in order with equal values and removals between, against the
// order, and at random, each run ending in keys above all before it.
enum class TArrival { Ascending, WithRemovals, Backwards, Random };

// Feeds one tree as Arrival says, ending in keys above all before it;
// answers its file. A tree built at the edge is also checked whole.
std::vector<char> BuildEdgeTree(const TTreeConfig& Config, TArrival Arrival, bool AtEdge) {
  TEdgeTree t(Config, AtEdge);
  const bool desc = Config.Descending;
  const int run = Config.Wide ? 16 : 400;
  std::mt19937 rng(20261213);
  // The i-th name of a run that goes up the index.
  auto upward = [&](int I) { return EdgeName(desc ? 99999 - I : I); };
  for (int i = 0; i < run; ++i) {
    switch (Arrival) {
      case TArrival::Ascending:
        t.Insert(upward(i), 0);
        break;
      case TArrival::WithRemovals:
        t.Insert(upward(i / 2), i % 3);
        if (i % 9 == 0) t.RemoveAt(rng() % t.keys.size());
        break;
      case TArrival::Backwards:
        t.Insert(upward(run - i), 0);
        break;
      case TArrival::Random:
        t.Insert(upward(static_cast<int>(rng() % 5000)), 0);
        break;
    }
  }
  for (int i = 0; i < run; ++i) t.Insert(upward(10000 + i), 1);
  // Of three more keys above them all, one at least follows an insertion
  // that split nothing and goes in at the edge: its leaf is the first page
  // fetched, not the root.
  bool leaf_first = false;
  for (int i = 1; i <= 3; ++i) {
    std::vector<int32_t> fetched;
    t.Insert(upward(20000 + i), 1, &fetched);
    leaf_first = leaf_first || (!fetched.empty() && fetched.front() != t.t.host->RootPageNumber());
  }
  if (AtEdge) {
    if (run > 100) {
      EXPECT_TRUE(leaf_first);
    }
    t.Check();
  }
  return t.FileBytes();
}

TEST_P(BTreeEdgeCases, RightEdgeInsertionBuildsTheTreeTheSearchBuilds) {
  for (const TArrival arrival :
       {TArrival::Ascending, TArrival::WithRemovals, TArrival::Backwards, TArrival::Random}) {
    SCOPED_TRACE(static_cast<int>(arrival));
    const std::vector<char> edge = BuildEdgeTree(GetParam(), arrival, true);
    const std::vector<char> searched = BuildEdgeTree(GetParam(), arrival, false);
    EXPECT_EQ(edge, searched);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kormel
