#include "engine/cursor/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/testing/btree_fixture.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/md5.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TTreeConfig;
using testing::TTreeFixture;

// ---- the model: values in the order the index must keep ----

struct TValue {
  std::string Name;
  int32_t Qty = 0;
};

// Names by the table's collation (upper-cased first in a case-insensitive
// index), descending when the index says so, then Qty; equal values keep
// the order of their record IDs, which only grow.
struct TModelOrder {
  const TTreeConfig* Config;
  bool operator()(const TValue& a, const TValue& b) const {
    int c;
    if (Config->QtyOnly) {
      c = 0;
    } else if (Config->Locale) {
      std::string x = a.Name;
      std::string y = b.Name;
      UpperCaseLocale(testing::kEnglishLocale, x);
      UpperCaseLocale(testing::kEnglishLocale, y);
      c = CompareLocaleText(testing::kEnglishLocale, x, y, 0, false);
    } else {
      c = a.Name.compare(b.Name);
      c = (c > 0) - (c < 0);
    }
    if (Config->Descending) c = -c;
    if (c != 0) return c < 0;
    if (Config->QtyOnly && Config->Descending) return a.Qty > b.Qty;
    return a.Qty < b.Qty;
  }
};

using TModel = std::multimap<TValue, int32_t, TModelOrder>;

class TreeTest : public TTreeFixture {
 public:
  explicit TreeTest(const TTreeConfig& c) : TTreeFixture(c), model(TModelOrder{&config}) {}

  using TTreeFixture::KeyOf;
  std::vector<uint8_t> KeyOf(const TModel::value_type& e) const {
    return Key(e.first.Name, e.first.Qty, e.second);
  }
  // Inserts unless a unique index already holds an equal value; answers
  // whether it inserted.
  bool Insert(const std::string& name, int32_t qty) {
    const int32_t id = ++last_id;
    const auto key = Key(name, qty, id);
    const bool exists = model.count(TValue{name, qty}) > 0;
    if (config.Unique) {
      EXPECT_EQ(tree->KeyExists(key.data()), exists) << name << " " << qty;
      if (exists) return false;
    }
    tree->AddIndexKey(key.data(), id);
    model.emplace(TValue{name, qty}, id);
    return true;
  }
  void Remove(TModel::iterator it) {
    const auto key = KeyOf(*it);
    tree->RemoveIndexKey(key.data());
    model.erase(it);
  }
  TModel::iterator Nth(size_t n) {
    auto it = model.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(n - 1));
    return it;
  }
  void ExpectAt(const TModel::value_type& e, int32_t seq) {
    EXPECT_EQ(KeyOf(*place.Page, place.Pos), KeyOf(e));
    EXPECT_EQ(place.Page->GetRecordNumber(place.Pos), e.second);
    EXPECT_EQ(place.Seq, seq);
  }

  // The whole tree against the model: order both ways, counts, positions,
  // the level chains, the free-page chain and every page accounted for.
  void CheckAgainstModel(std::mt19937& rng);
  void CheckStructure();

  TModel model;
  int32_t last_id = 0;
};

void TreeTest::CheckStructure() {
  std::set<int32_t> seen;
  const int32_t root = host->RootPageNumber();
  const bool counts = !definition.NoKeyStatistics;
  if (root == 0) {
    EXPECT_TRUE(model.empty());
  } else {
    std::vector<int32_t> level = {root};
    for (int depth = 1; !level.empty(); ++depth) {
      ASSERT_LE(depth, kMaxIndexLevels);
      std::vector<int32_t> below;
      bool leaves = false;
      for (size_t i = 0; i < level.size(); ++i) {
        TPagePin page(*host);
        ASSERT_TRUE(page.Fetch(level[i]));
        ASSERT_TRUE(seen.insert(level[i]).second) << "page " << level[i] << " twice";
        EXPECT_EQ(page->LeftNumber(), i > 0 ? level[i - 1] : 0);
        EXPECT_EQ(page->RightNumber(), i + 1 < level.size() ? level[i + 1] : 0);
        const uint8_t type = page->PageType();
        if (depth == 1) {
          EXPECT_TRUE(type == ptRoot || type == ptRootLeaf);
        } else {
          EXPECT_TRUE(type == ptInternal || type == ptLeaf);
        }
        if (i == 0) leaves = IsLeafPageType(type);
        ASSERT_EQ(IsLeafPageType(type), leaves) << "leaves on two levels";
        ASSERT_GT(page->NumberOfKeys(), 0);
        EXPECT_FALSE(page->PageDataOverflowed());
        if (!leaves)
          for (int32_t k = 1; k <= page->NumberOfKeys(); ++k)
            below.push_back(page->GetRecordNumber(k));
      }
      level = below;
    }
    TPagePin top(*host);
    ASSERT_TRUE(top.Fetch(root));
    if (counts) {
      EXPECT_EQ(top->TotalLowerKeyCount(), static_cast<int64_t>(model.size()));
    }
    EXPECT_TRUE(tree->VerifyIndexPage(root, nullptr, static_cast<int64_t>(model.size()),
                                      last_id));
  }
  int32_t steps = 0;
  for (int32_t free = index->Header().NextFreePage; free != 0; ++steps) {
    ASSERT_LE(steps, host->PagesUsed());
    TPagePin page(*host);
    ASSERT_TRUE(page.Fetch(free));
    EXPECT_EQ(page->NumberOfKeys(), 0);
    ASSERT_TRUE(seen.insert(free).second) << "free page " << free << " twice";
    free = page->RightNumber();
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(host->PagesUsed())) << "pages lost";
}

void TreeTest::CheckAgainstModel(std::mt19937& rng) {
  CheckStructure();
  tree->View = TTreeView{};
  // Forward and back through every key.
  if (model.empty()) {
    EXPECT_FALSE(tree->MoveToFirstKey(place));
    return;
  }
  ASSERT_TRUE(tree->MoveToFirstKey(place));
  int32_t seq = 1;
  bool moved = false;
  bool restart = false;
  for (auto it = model.begin(); it != model.end(); ++it, ++seq) {
    ExpectAt(*it, seq);
    const bool stepped =
        tree->StepNextKey(*place.Page, place.Seq, moved, restart, place.Pos);
    EXPECT_EQ(stepped, std::next(it) != model.end());
    EXPECT_FALSE(restart);
  }
  ASSERT_TRUE(tree->MoveToLastKey(place));
  seq = static_cast<int32_t>(model.size());
  for (auto it = model.rbegin(); it != model.rend(); ++it, --seq) {
    ExpectAt(*it, seq);
    tree->StepPriorKey(*place.Page, place.Seq, moved, restart, place.Pos);
  }
  // Positions by number and by key, and ranges, at random.
  std::uniform_int_distribution<size_t> pick(1, model.size());
  for (int i = 0; i < 8; ++i) {
    const size_t n = pick(rng);
    bool eof = true;
    ASSERT_TRUE(tree->SeekKeyNumber(static_cast<int32_t>(n), place, eof));
    EXPECT_FALSE(eof);
    ExpectAt(*Nth(n), static_cast<int32_t>(n));
    ASSERT_TRUE(tree->FindKeyPosition(KeyOf(*Nth(n)).data(), place, restart));
    EXPECT_EQ(place.Seq, static_cast<int32_t>(n));
    size_t a = pick(rng);
    size_t b = pick(rng);
    if (a > b) std::swap(a, b);
    int32_t begin = -1;
    int32_t end = -1;
    tree->ComputeRangeSequenceNumbers(KeyOf(*Nth(a)).data(), KeyOf(*Nth(b)).data(), begin, end);
    EXPECT_EQ(begin, static_cast<int32_t>(a));
    EXPECT_EQ(end, static_cast<int32_t>(b));
  }
}

// ---- one case list over every configuration ----

class BTreeCases : public ::testing::TestWithParam<TTreeConfig> {};

std::string ConfigName(const ::testing::TestParamInfo<TTreeConfig>& info) {
  return info.param.Name();
}

INSTANTIATE_TEST_SUITE_P(AllConfigurations, BTreeCases,
                         ::testing::ValuesIn(testing::AllTreeConfigs()), ConfigName);

// Names that sort "c" .. in both directions, spread over several leaves.
std::string CaseName(int i) {
  std::string name(1, static_cast<char>('c' + i % 20));
  name += std::string(static_cast<size_t>(1 + i / 20), static_cast<char>('d' + i % 7));
  return name;
}

TEST_P(BTreeCases, EmptyIndexFindsNothing) {
  TreeTest t(GetParam());
  const auto key = t.Key("m", 1, 1);
  bool eof = false;
  EXPECT_EQ(t.tree->FindKey(key.data(), /*Nearest=*/true, t.place, eof), TBTree::TFind::Nothing);
  EXPECT_EQ(t.tree->FindExactKey(key.data(), t.place), TBTree::TFind::Nothing);
  EXPECT_FALSE(t.tree->MoveToFirstKey(t.place));
  EXPECT_FALSE(t.tree->SearchIndexKey(key.data()));
  int32_t begin = -1;
  int32_t end = -1;
  t.tree->ComputeRangeSequenceNumbers(key.data(), key.data(), begin, end);
  EXPECT_EQ(begin, 0);
  EXPECT_EQ(end, 0);
}

TEST_P(BTreeCases, OnlyKeyMakesTheRootLeafAndItsRemovalFreesIt) {
  TreeTest t(GetParam());
  ASSERT_TRUE(t.Insert("m", 1));
  const int32_t root = t.host->RootPageNumber();
  {
    TPagePin page(*t.host);
    ASSERT_TRUE(page.Fetch(root));
    EXPECT_EQ(page->PageType(), ptRootLeaf);
    EXPECT_EQ(page->NumberOfKeys(), 1);
  }
  t.Remove(t.model.begin());
  EXPECT_EQ(t.host->RootPageNumber(), 0);
  EXPECT_EQ(t.index->Header().NextFreePage, root);
  ASSERT_TRUE(t.Insert("n", 2));
  EXPECT_EQ(t.host->RootPageNumber(), root);
  EXPECT_EQ(t.host->PagesUsed(), 1);
}

TEST_P(BTreeCases, SearchesByKeyExactAndNearest) {
  TreeTest t(GetParam());
  for (int i = 0; i < 60; ++i) t.Insert(CaseName(i), i % 3);
  std::mt19937 rng(7);
  t.CheckAgainstModel(rng);
  const size_t n = t.model.size();
  bool eof = false;
  // An existing key, with its sequence number.
  const auto third = t.KeyOf(*t.Nth(3));
  EXPECT_EQ(t.tree->FindKey(third.data(), false, t.place, eof), TBTree::TFind::Found);
  t.ExpectAt(*t.Nth(3), 3);
  EXPECT_EQ(t.tree->FindExactKey(third.data(), t.place), TBTree::TFind::Found);
  // Above every key: the last key, past the end; below every key: the first.
  const bool desc = t.config.Descending;
  const auto above = t.Key(desc ? "a" : "zz", 9, 0x7FFFFFFF);
  const auto below = t.Key(desc ? "zz" : "a", -9, 0);
  EXPECT_EQ(t.tree->FindKey(above.data(), true, t.place, eof), TBTree::TFind::Nearest);
  EXPECT_TRUE(eof);
  t.ExpectAt(*t.Nth(n), static_cast<int32_t>(n));
  EXPECT_EQ(t.tree->FindKey(below.data(), true, t.place, eof), TBTree::TFind::Nearest);
  EXPECT_FALSE(eof);
  t.ExpectAt(*t.Nth(1), 1);
  EXPECT_EQ(t.tree->FindKey(above.data(), false, t.place, eof), TBTree::TFind::NotFound);
  EXPECT_EQ(t.tree->FindExactKey(above.data(), t.place), TBTree::TFind::NotFound);
}

TEST_P(BTreeCases, RangesBySequenceNumbers) {
  TreeTest t(GetParam());
  for (int i = 0; i < 60; ++i) t.Insert(CaseName(i), 0);
  const auto k10 = t.KeyOf(*t.Nth(10));
  const auto k20 = t.KeyOf(*t.Nth(20));
  int32_t begin = 0;
  int32_t end = 0;
  t.tree->ComputeRangeSequenceNumbers(k10.data(), k20.data(), begin, end);
  EXPECT_EQ(begin, 10);
  EXPECT_EQ(end, 20);
  t.tree->ComputeRangeSequenceNumbers(k20.data(), k10.data(), begin, end);
  EXPECT_EQ(begin, 0);
  EXPECT_EQ(end, 0);
  // A range that lies between two keys holds none.
  const TValue& v = t.Nth(10)->first;
  const auto between = t.Key(v.Name, v.Qty + 1000, 0);
  t.tree->ComputeRangeSequenceNumbers(between.data(), between.data(), begin, end);
  EXPECT_EQ(end - begin + 1, 0);

  t.tree->View.RangeInEffect = true;
  t.tree->View.BeginKey = k10.data();
  t.tree->View.EndKey = k20.data();
  t.tree->View.BeginSequenceNumber = 10;
  bool eof = false;
  EXPECT_EQ(t.tree->FindKey(t.KeyOf(*t.Nth(5)).data(), true, t.place, eof),
            TBTree::TFind::BelowRange);
  EXPECT_EQ(t.tree->FindKey(t.KeyOf(*t.Nth(25)).data(), true, t.place, eof),
            TBTree::TFind::AboveRange);
  EXPECT_EQ(t.tree->FindKey(t.KeyOf(*t.Nth(15)).data(), true, t.place, eof),
            TBTree::TFind::Found);
  t.ExpectAt(*t.Nth(15), 15);
  ASSERT_TRUE(t.tree->MoveToFirstKey(t.place));
  t.ExpectAt(*t.Nth(10), 10);
  ASSERT_TRUE(t.tree->MoveToLastKey(t.place));
  t.ExpectAt(*t.Nth(20), 20);
  // View position 3 of the range is sequence number 12.
  ASSERT_TRUE(t.tree->SeekKeyNumber(3, t.place, eof));
  t.ExpectAt(*t.Nth(12), 12);
  bool moved = false;
  bool restart = false;
  auto prior = [&] {
    return t.tree->StepPriorKeyInRange(*t.place.Page, t.place.Seq, moved, restart, t.place.Pos);
  };
  EXPECT_TRUE(prior());
  EXPECT_TRUE(prior());
  EXPECT_FALSE(prior());  // onto a key before the range
}

TEST_P(BTreeCases, FilteredViewLandsOnTheNextRecordThatPasses) {
  TreeTest t(GetParam());
  for (int i = 0; i < 40; ++i) t.Insert(CaseName(i), 0);
  TRecordsBitmap filter;
  filter.SetNumOfBits(static_cast<uint32_t>(t.last_id));
  // Every record whose key is at an odd position passes.
  for (size_t n = 1; n <= t.model.size(); n += 2)
    filter.SetBit(static_cast<uint32_t>(t.Nth(n)->second));
  t.tree->View.Filter = &filter;
  bool eof = false;
  ASSERT_TRUE(t.tree->SeekKeyNumber(5, t.place, eof));
  t.ExpectAt(*t.Nth(5), 5);
  ASSERT_TRUE(t.tree->SeekKeyNumber(6, t.place, eof));
  t.ExpectAt(*t.Nth(7), 7);
  EXPECT_EQ(t.tree->FindKey(t.KeyOf(*t.Nth(8)).data(), true, t.place, eof),
            TBTree::TFind::Nearest);
  t.ExpectAt(*t.Nth(9), 9);
  // Past the last record that passes: back onto it, past the end.
  const size_t last = t.model.size() % 2 == 1 ? t.model.size() : t.model.size() - 1;
  EXPECT_EQ(t.tree->FindKey(t.KeyOf(*t.Nth(t.model.size())).data(), true, t.place, eof),
            t.model.size() == last ? TBTree::TFind::Found : TBTree::TFind::Nearest);
  t.ExpectAt(*t.Nth(last), static_cast<int32_t>(last));
  TRecordsBitmap bits;
  bits.SetNumOfBits(static_cast<uint32_t>(t.last_id));
  t.tree->View = TTreeView{};
  t.tree->GetRangeBitmap(t.KeyOf(*t.Nth(3)).data(), t.KeyOf(*t.Nth(30)).data(), bits);
  EXPECT_EQ(bits.GetTotalBitsSet(), 28u);
  EXPECT_TRUE(bits.IsBitSet(static_cast<uint32_t>(t.Nth(30)->second)));
  EXPECT_FALSE(bits.IsBitSet(static_cast<uint32_t>(t.Nth(31)->second)));
}

TEST_P(BTreeCases, RemovalOfAMissingKeyChangesNothing) {
  TreeTest t(GetParam());
  for (int i = 0; i < 30; ++i) t.Insert(CaseName(i), 0);
  const auto missing = t.Key("zzz", 5, 999);
  EXPECT_EQ(CodeOf([&] { t.tree->RemoveIndexKey(missing.data()); }), KORMEL_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { t.tree->DeleteIndexKey(missing.data()); }), KORMEL_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { t.tree->ReplaceIndexKey(missing.data(), missing.data(), 1); }), KORMEL_INDEXCORRUPT);
  std::mt19937 rng(3);
  t.CheckAgainstModel(rng);
}

TEST_P(BTreeCases, KeyBelowEveryKeyBecomesTheFirstKeyOfEveryLevel) {
  TreeTest t(GetParam());
  for (int i = 0; i < 50; ++i) t.Insert(CaseName(i), 0);
  ASSERT_TRUE(t.Insert(t.config.Descending ? "zz" : "a", 0));
  std::mt19937 rng(5);
  t.CheckAgainstModel(rng);
  // Replacing a key moves its record.
  auto first = t.model.begin();
  const auto old_key = t.KeyOf(*first);
  const int32_t id = first->second;
  const auto new_key = t.Key("q", 1, id);
  t.tree->ReplaceIndexKey(old_key.data(), new_key.data(), id);
  t.model.erase(first);
  t.model.emplace(TValue{"q", 1}, id);
  t.CheckAgainstModel(rng);
}

// Random inserts and deletes against the model; after each batch the file
// is written, opened again, its header checked, and the tree compared whole.
TEST_P(BTreeCases, RandomTrafficMatchesTheModel) {
  TreeTest t(GetParam());
  std::mt19937 rng(20261212);
  const bool wide = t.config.Wide;
  const size_t longest = std::min<size_t>(t.fields[0].DataSize - 1u, 400);
  auto name = [&] {
    static const char letters[] = "aAbBcCdD";
    std::uniform_int_distribution<size_t> len(1, wide && rng() % 2 ? longest : 6);
    std::string s(len(rng), 'a');
    for (char& c : s) c = letters[rng() % 8];
    return s;
  };
  // The tree grows over three levels, then shrinks: internal pages fall
  // below half and are merged or fed by their neighbours.
  const int batches = 6;
  const int ops = wide ? 50 : 800;
  for (int batch = 0; batch < batches; ++batch) {
    for (int op = 0; op < ops; ++op) {
      if (!t.model.empty() && rng() % 10 < (batch < 3 ? 2u : 8u)) {
        t.Remove(t.Nth(1 + rng() % t.model.size()));
      } else {
        t.Insert(name(), static_cast<int32_t>(rng() % 3));
      }
    }
    t.Reopen();
    t.CheckAgainstModel(rng);
    if (::testing::Test::HasFailure()) return;
  }
  while (!t.model.empty()) t.Remove(t.Nth(1 + rng() % t.model.size()));
  t.CheckAgainstModel(rng);
  EXPECT_EQ(t.host->RootPageNumber(), 0);
}

// Keys arriving in order, then against it, then in order again from below
// what is there, with equal values (record IDs in order) and removals in
// between: the insertion's shortcut for keys in order must place every key
// where a search would.
TEST_P(BTreeCases, KeysInOrderThenBackwardsMatchTheModel) {
  TreeTest t(GetParam());
  std::mt19937 rng(20261213);
  const int run = t.config.Wide ? 24 : 400;
  auto name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "k%05d", i);
    return std::string(text);
  };
  for (int i = 0; i < run; ++i) t.Insert(name(2 * run + 2 * i), i % 3);
  for (int i = run; i > 0; --i) t.Insert(name(2 * run + 2 * i - 1), 0);
  for (int i = 0; i < run; ++i) {
    // Each value twice over: a unique index refuses the second, another
    // keeps both, in record-ID order.
    t.Insert(name(i), 1);
    t.Insert(name(i), 1);
    if (i % 7 == 0 && !t.model.empty()) t.Remove(t.Nth(1 + rng() % t.model.size()));
  }
  for (int i = 4 * run; i < 5 * run; ++i) t.Insert(name(i), 2);
  t.Reopen();
  t.CheckAgainstModel(rng);
}

// Keys in order go in after the last key of the index, which the tree
// remembers for the unique checks between insertions; a twin tree over a
// second file, whose host cannot tell whether the index changed, descends
// from the root for every check. Both must answer the same and leave the
// same level stacks after every step and the same file bytes, through
// splits of every level, keys below the last, refusals of the last key and
// its removal.
TEST_P(BTreeCases, TheLastKeyAnswersUniqueChecksAsTheDescent) {
  TreeTest t(GetParam());
  std::unique_ptr<TIndexFile> twin_file = t.NewIndexFile();
  twin_file->FileName = t.folder.File("twin.idx");
  testing::CreateIndexFileWith(*twin_file, {t.definition});
  testing::TIndexTreeHost twin_host(*twin_file, TreeTest::kIndexPos);
  twin_host.Stamps = false;
  TBTree twin(twin_host, t.compare);
  auto insert = [&](const std::string& name, int32_t qty) {
    const bool inserted = t.Insert(name, qty);
    const auto key = t.Key(name, qty, t.last_id);
    if (t.config.Unique) {
      EXPECT_EQ(twin.KeyExists(key.data()), !inserted) << name;
    }
    if (inserted) twin.AddIndexKey(key.data(), t.last_id);
  };
  auto remove = [&](TModel::iterator it) {
    const auto key = t.KeyOf(*it);
    t.Remove(it);
    twin.RemoveIndexKey(key.data());
  };
  std::mt19937 rng(20261213);
  const int ops = t.config.Wide ? 24 : 300;
  for (int i = 0; i < ops; ++i) {
    const uint32_t r = rng() % 16;
    char text[8];
    std::snprintf(text, sizeof text, "k%05d", i);
    const std::string name = r == 0 ? CaseName(static_cast<int>(rng() % 200)) : text;
    const auto qty = static_cast<int32_t>(rng() % 3);
    insert(name, qty);
    // The same value again: a unique index refuses it.
    if (r == 1) insert(name, qty);
    if (r == 2) remove(std::prev(t.model.end()));
    if (r == 3) remove(t.Nth(1 + rng() % t.model.size()));
    ASSERT_EQ(t.tree->CurIndexLevel, twin.CurIndexLevel) << i;
    ASSERT_EQ(t.tree->IndexKeyCounters, twin.IndexKeyCounters) << i;
    ASSERT_EQ(t.tree->ParentPages, twin.ParentPages) << i;
  }
  // Checks of ascending keys above the last asked for no page.
  if (t.config.Unique && !t.config.Descending) {
    EXPECT_LT(t.host->Fetches, twin_host.Fetches);
  }
  testing::WriteAndCloseIndexFile(*twin_file);
  t.Reopen();
  EXPECT_EQ(testing::ReadFileBytes(t.path), testing::ReadFileBytes(twin_file->FileName));
  t.CheckAgainstModel(rng);
}

// ---- key comparison ----

TEST(KeyCompareTest, OrdersByPartsDirectionsAndLocale) {
  TKeyCompare descending_int;
  // A descending Integer part and a record-ID suffix.
  descending_int.SetupParts({{5, false, true}}, 9, 0);
  auto int_key = [](int32_t v, int32_t id) {
    std::vector<uint8_t> k(9);
    k[0] = 1;
    EncodeIntegerKey(k.data() + 1, v);
    EncodeIntegerKey(k.data() + 5, id);
    return k;
  };
  TKeyCompare text;
  text.SetupParts({{6, true, false}, {5, false, false}}, 11, 0);
  TKeyCompare text_icu;
  text_icu.SetupParts({{6, true, false}, {5, false, false}}, 11, testing::kEnglishLocale);
  auto text_key = [](const char* s, int32_t v) {
    std::vector<uint8_t> k(11);
    k[0] = 1;
    std::memcpy(k.data() + 1, s, std::strlen(s));
    k[6] = 1;
    EncodeIntegerKey(k.data() + 7, v);
    return k;
  };
  struct Case {
    const char* name;
    const TKeyCompare* compare;
    std::vector<uint8_t> a, b;
    uint32_t length;
    int expected;
  } cases[] = {
      {"descending 3 before 2", &descending_int, int_key(3, 9), int_key(2, 1), 9, -1},
      {"descending 2 before 1", &descending_int, int_key(2, 9), int_key(1, 1), 9, -1},
      {"equal values by record ID ascending", &descending_int, int_key(2, 1), int_key(2, 9), 9,
       -1},
      {"partial key of the first field", &text, text_key("abc", 1), text_key("abc", 7), 6, 0},
      {"whole key", &text, text_key("abc", 1), text_key("abc", 7), 11, -1},
      {"locale 0: shorter text first", &text, text_key("abc", 0), text_key("abcd", 0), 11, -1},
      {"locale 0: bytes, capitals first", &text, text_key("b", 0), text_key("B", 0), 11, 1},
      {"locale: collation, not bytes", &text_icu, text_key("b", 0), text_key("C", 0), 11, -1},
      {"locale: case still orders", &text_icu, text_key("ab", 0), text_key("ab", 0), 11, 0},
      {"null before any value", &text, text_key("", 0), text_key("a", 0), 11, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.compare->Compare(c.a.data(), c.b.data(), c.length), c.expected);
    EXPECT_EQ(c.compare->Compare(c.b.data(), c.a.data(), c.length), -c.expected);
  }
}

// Byte order eight bytes at a time must be memcmp's order at every length
// and wherever the first difference lies, bytes above 0x7F included.
TEST(KeyCompareTest, BytewiseOrderIsMemcmpOrder) {
  std::mt19937 rng(20261213);
  for (uint32_t length = 0; length <= 40; ++length) {
    for (uint32_t differ = 0; differ <= length; ++differ) {
      std::vector<uint8_t> a(length);
      for (uint8_t& byte : a) byte = static_cast<uint8_t>(rng());
      std::vector<uint8_t> b = a;
      if (differ < length) b[differ] = static_cast<uint8_t>(a[differ] ^ (1u << (rng() % 8)));
      const int expected = length == 0 ? 0 : std::memcmp(a.data(), b.data(), length);
      const int sign = (expected > 0) - (expected < 0);
      SCOPED_TRACE(::testing::Message() << "length " << length << " differ " << differ);
      EXPECT_EQ(TKeyCompare::CompareKeyBytes(a.data(), b.data(), length), sign);
      EXPECT_EQ(TKeyCompare::CompareKeyBytes(b.data(), a.data(), length), -sign);
      TKeyCompare bytes;
      bytes.SetupParts({}, static_cast<uint16_t>(length), 0);
      EXPECT_EQ(bytes.Compare(a.data(), b.data()), sign);
    }
  }
}

// The comparison as the rules state it, part by part with nothing skipped:
// the oracle of the comparison's shortcuts.
int PlainSign(int v) { return (v > 0) - (v < 0); }

int PlainPartsCompare(const std::vector<TKeyCompare::TPart>& parts, uint16_t key_size,
                      uint32_t locale, const uint8_t* a, const uint8_t* b, uint32_t length) {
  length = std::min<uint32_t>(length, key_size);
  uint32_t offset = 0;
  for (const TKeyCompare::TPart& part : parts) {
    if (offset >= length) return 0;
    const uint32_t size = std::min(part.Size, length - offset);
    int r;
    if (part.Text && locale != 0 && size > 0) {
      r = PlainSign(a[offset] - b[offset]);
      if (r == 0) {
        const uint32_t n = std::min(part.Size - 1, length - offset - 1);
        const std::string ta(reinterpret_cast<const char*>(a + offset + 1), n);
        const std::string tb(reinterpret_cast<const char*>(b + offset + 1), n);
        r = CompareLocaleText(locale, ta.c_str(), tb.c_str(), 0, false);
      }
    } else {
      r = size == 0 ? 0 : PlainSign(std::memcmp(a + offset, b + offset, size));
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
    offset += size;
  }
  return offset < length ? PlainSign(std::memcmp(a + offset, b + offset, length - offset)) : 0;
}

int PlainTextIndexCompare(uint32_t locale, const uint8_t* a, const uint8_t* b) {
  int r = PlainSign(std::memcmp(a, b, 3));
  if (r == 0) {
    const std::string ta(reinterpret_cast<const char*>(a + 3), kMaxTextIndexWordLength);
    const std::string tb(reinterpret_cast<const char*>(b + 3), kMaxTextIndexWordLength);
    r = locale == 0 ? PlainSign(std::strcmp(ta.c_str(), tb.c_str()))
                    : CompareLocaleText(locale, ta.c_str(), tb.c_str(), 0, false);
  }
  return r != 0 ? r : PlainSign(std::memcmp(a + 64, b + 64, 4));
}

// Random pairs of keys over random layouts (texts under a collation or not,
// descending parts, NULL parts, numbers, a record-ID suffix), most of them
// equal over a random first stretch, compared over random lengths: the
// comparison answers as the plain walk over every part does.
TEST(KeyCompareTest, AnswersAsThePlainWalkOverEveryPart) {
  std::mt19937 rng(20261213);
  // Case variants, accented letters that collate equal to plain ones, and
  // bytes that sort apart from their collation.
  const std::string letters = "aAbBeE\xE9\xC9 -z";
  for (int layout = 0; layout < 60; ++layout) {
    std::vector<TKeyCompare::TPart> parts;
    uint16_t key_size = 0;
    const int part_count = 1 + static_cast<int>(rng() % 4);
    for (int p = 0; p < part_count; ++p) {
      TKeyCompare::TPart part;
      part.Text = rng() % 2 == 0;
      part.Size = part.Text ? 2 + rng() % 12 : (rng() % 2 ? 5u : 9u);
      part.Descending = rng() % 3 == 0;
      parts.push_back(part);
      key_size = static_cast<uint16_t>(key_size + part.Size);
    }
    if (rng() % 2) key_size = static_cast<uint16_t>(key_size + 4);  // record-ID suffix
    const uint32_t locale = rng() % 3 == 0 ? 0 : testing::kEnglishLocale;
    TKeyCompare compare;
    compare.SetupParts(parts, key_size, locale);
    auto random_key = [&] {
      std::vector<uint8_t> key(key_size, 0);
      uint32_t offset = 0;
      for (const TKeyCompare::TPart& part : parts) {
        const bool null = rng() % 6 == 0;
        key[offset] = null ? 0 : 1;
        if (!null) {
          if (part.Text) {
            const uint32_t len = rng() % part.Size;  // room for the closing zero
            for (uint32_t i = 0; i < len; ++i)
              key[offset + 1 + i] = static_cast<uint8_t>(letters[rng() % letters.size()]);
          } else {
            for (uint32_t i = 1; i < part.Size; ++i)
              key[offset + i] = static_cast<uint8_t>(rng() % 3);
          }
        }
        offset += part.Size;
      }
      for (; offset < key_size; ++offset) key[offset] = static_cast<uint8_t>(rng() % 2);
      return key;
    };
    for (int pair = 0; pair < 200; ++pair) {
      const std::vector<uint8_t> a = random_key();
      std::vector<uint8_t> b = random_key();
      const size_t same = rng() % (key_size + 1u);
      std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(same), b.begin());
      const uint32_t length = rng() % 4 == 0 ? key_size : rng() % (key_size + 3u);
      SCOPED_TRACE(::testing::Message() << "layout " << layout << " pair " << pair);
      const int expected = PlainPartsCompare(parts, key_size, locale, a.data(), b.data(), length);
      ASSERT_EQ(compare.Compare(a.data(), b.data(), length), expected);
      ASSERT_EQ(compare.Compare(b.data(), a.data(), length), -expected);
      ASSERT_EQ(compare.Compare(a.data(), a.data(), length), 0);
    }
  }
  for (uint32_t locale : {0u, testing::kEnglishLocale}) {
    TKeyCompare compare;
    compare.SetupTextIndex(locale);
    auto word = [&] {
      std::string w(1 + rng() % 6, 'a');
      for (char& c : w) c = letters[rng() % letters.size()];
      return w;
    };
    for (int pair = 0; pair < 400; ++pair) {
      std::vector<uint8_t> a(kTextIndexKeySize);
      std::vector<uint8_t> b(kTextIndexKeySize);
      const auto field = static_cast<uint16_t>(1 + rng() % 2);
      const std::string w = word();
      BuildTextIndexKey(field, w, static_cast<int32_t>(rng() % 3), 0, a.data());
      BuildTextIndexKey(rng() % 4 ? field : static_cast<uint16_t>(3 - field),
                        rng() % 2 ? w : word(), static_cast<int32_t>(rng() % 3), 0, b.data());
      const int expected = PlainTextIndexCompare(locale, a.data(), b.data());
      SCOPED_TRACE(::testing::Message() << "locale " << locale << " pair " << pair);
      ASSERT_EQ(compare.Compare(a.data(), b.data()), expected);
      ASSERT_EQ(compare.Compare(b.data(), a.data()), -expected);
    }
  }
}

// ---- stored bytes ----

// One fixed sequence of insertions and removals in every page form, and word
// keys of a full-text index under a collation: the index files it leaves,
// as digests. Searches, comparisons and page upkeep may get faster; the
// bytes they leave may not change.
TEST(BTreeBytesTest, AFixedSequenceLeavesTheSameFileBytes) {
  const std::string letters = "aAbBeE\xE9\xC9 -";
  std::string digests;
  for (const TTreeConfig& config : testing::AllTreeConfigs()) {
    TreeTest t(config);
    std::mt19937 rng(20261213);
    const int ops = config.Wide ? 30 : 400;
    for (int i = 0; i < ops; ++i) {
      std::string name(rng() % 7, 'a');
      for (char& c : name) c = letters[rng() % letters.size()];
      t.Insert(name, static_cast<int32_t>(rng() % 4));
      if (i % 5 == 4) t.Remove(t.Nth(1 + rng() % t.model.size()));
    }
    if (!config.Wide && config.Locale && config.Compression == kcBoth && !config.Unique) {
      testing::TIndexTreeHost words_host(*t.index, kTextIndexPos);
      TKeyCompare words_compare;
      words_compare.SetupTextIndex(testing::kEnglishLocale);
      TBTree words(words_host, words_compare);
      std::vector<std::vector<uint8_t>> keys;
      for (int32_t id = 1; id <= 800; ++id) {
        std::string word(1 + rng() % 8, 'a');
        for (char& c : word) c = letters[rng() % letters.size()];
        std::vector<uint8_t> key(kTextIndexKeySize);
        BuildTextIndexKey(static_cast<uint16_t>(1 + rng() % 2), word, id, 0, key.data());
        words.AddIndexKey(key.data(), id);
        keys.push_back(key);
      }
      for (size_t k = 0; k < keys.size(); k += 3) words.RemoveIndexKey(keys[k].data());
    }
    t.Reopen();
    const std::vector<uint8_t> bytes = testing::ReadFileBytes(t.path);
    digests += config.Name() + " " +
               MD5DigestToHex(MD5DigestOfBuffer(bytes.data(), bytes.size())) + "\n";
  }
  EXPECT_EQ(MD5DigestToHex(MD5DigestOfString(digests)), "60A61E2E1B14DC4BA793F65F60725004")
      << digests;
}

// ---- page searches ----

// The insertion's search in leaves and internal pages of one entry to a
// full 4,096-byte page (every fill up to a few lines of entries, then
// fills between), in both key directions: for a key equal to each entry,
// between each two and beyond both ends, the entry it chooses against the
// entry the page's order puts the key at.
TEST(BTreeSearchTest, InsertionSearchChoosesTheEntryOfTheKeysPlace) {
  for (const bool descending : {false, true}) {
    TTreeConfig config;
    config.QtyOnly = true;
    config.Descending = descending;
    config.PageSize = 4096;
    TreeTest t(config);
    TPage page(t.index.get());
    page.Initialize(TTreeFixture::kIndexPos);
    // Qty values 0, 2, 4, ... in key order (rank + 1 below); the odd ones
    // lie between.
    std::vector<std::vector<uint8_t>> keys;
    for (int32_t rank = -1; rank < 2 * (4096 / t.definition.KeySize); ++rank)
      keys.push_back(t.Key("", descending ? -rank : rank, 1));
    for (const uint8_t type : {ptLeaf, ptInternal}) {
      page.SetPageType(type);
      page.SetNumberOfKeys(0);
      const int32_t most = page.MaximumKeys();
      ASSERT_GT(most, 100);
      ASSERT_LT(2 * most, static_cast<int32_t>(keys.size()));
      for (int32_t n = 1; n <= most; ++n) {
        int32_t k = n - 1;
        page.InsertKey(keys[static_cast<size_t>(2 * n - 1)].data(), k);
        ASSERT_TRUE(n == 1 || t.compare.Compare(page.GetKey(n - 1), page.GetKey(n)) < 0);
        if (n > 40 && n % 13 != 0 && n != most) continue;
        for (int32_t probe = -1; probe <= 2 * n - 1; ++probe) {
          const std::vector<uint8_t>& key = keys[static_cast<size_t>(probe + 1)];
          // Entry e holds rank 2(e - 1).
          const int32_t below = std::clamp((probe + 1) / 2, 0, n);
          const int32_t equal = probe >= 0 && probe % 2 == 0 ? probe / 2 + 1 : 0;
          const int32_t expected =
              equal != 0 ? equal : IsLeafPageType(type) ? below : std::max(below, 1);
          int32_t pos = -1;
          t.tree->SearchPageForInsert(page, key.data(), pos);
          ASSERT_EQ(pos, expected) << "type " << int{type} << " keys " << n << " probe " << probe
                                   << (descending ? " descending" : "");
        }
      }
    }
  }
}

using TKeyBytes = std::vector<uint8_t>;

// Orders keys as the plain model does: part by part, over a leading length.
class TPlainOrder {
 public:
  TPlainOrder(const std::vector<TKeyCompare::TPart>& parts, uint16_t size, uint32_t locale)
      : parts_(parts), size_(size), locale_(locale) {}
  int Compare(const TKeyBytes& a, const TKeyBytes& b, uint32_t length) const {
    return PlainPartsCompare(parts_, size_, locale_, a.data(), b.data(), length);
  }
  bool operator()(const TKeyBytes& a, const TKeyBytes& b) const {
    return Compare(a, b, size_) < 0;
  }

 private:
  const std::vector<TKeyCompare::TPart>& parts_;
  const uint16_t size_;
  const uint32_t locale_;
};

// The three page searches for probe on a page of type holding model's keys
// in order, against the model: the insert and delete positions, and the
// search over a random leading length of the key (suffix: the record-ID
// suffix's bytes, which a search under a collation may leave out).
void CheckPageSearches(const TBTree& tree, const TPage& page, const TKeyCompare& compare,
                       const TPlainOrder& order, const std::vector<TKeyBytes>& model,
                       const TKeyBytes& probe, uint8_t type, uint16_t suffix, size_t c,
                       std::mt19937& rng) {
  const uint32_t size = static_cast<uint32_t>(probe.size());
  const int32_t n = static_cast<int32_t>(model.size());
  const int32_t below = static_cast<int32_t>(
      std::lower_bound(model.begin(), model.end(), probe, order) - model.begin());
  const bool equal =
      below < n && order.Compare(model[static_cast<size_t>(below)], probe, size) == 0;
  const int32_t expected = equal ? below + 1 : IsLeafPageType(type) ? below : std::max(below, 1);
  SCOPED_TRACE(::testing::Message() << "case " << c << " type " << int{type} << " keys " << n
                                    << " below " << below);
  int32_t pos = -1;
  tree.SearchPageForInsert(page, probe.data(), pos);
  ASSERT_EQ(pos, expected);
  tree.SearchPageForDelete(page, probe.data(), pos);
  ASSERT_EQ(pos, equal ? below + 1 : std::max(below, 1));
  // Over a leading stretch several entries may be equal: any of
  // them answers, else the last one below.
  // (A collation orders whole texts: those are cut at part ends.)
  const uint32_t length = compare.PlainByteOrder() ? rng() % (size + 1u)
                          : rng() % 2                ? size
                                                     : size - suffix;
  const bool found = tree.SearchPage(page, probe.data(), length, pos);
  ASSERT_TRUE(pos >= 1 && pos <= n);
  const int at_pos = order.Compare(model[static_cast<size_t>(pos - 1)], probe, length);
  const auto first_not_below = std::find_if(model.begin(), model.end(), [&](const auto& m) {
    return order.Compare(m, probe, length) >= 0;
  });
  const bool any_equal =
      first_not_below != model.end() && order.Compare(*first_not_below, probe, length) == 0;
  ASSERT_EQ(found, any_equal && IsLeafPageType(type)) << "length " << length;
  if (any_equal) {
    ASSERT_EQ(at_pos, 0) << "length " << length;
  } else {
    const int32_t last_below = static_cast<int32_t>(first_not_below - model.begin());
    ASSERT_EQ(pos, std::max(last_below, 1)) << "length " << length;
  }
}

// The page searches against a plain model (the page's keys in a sorted
// vector, ordered and looked up by the part-by-part walk), for key layouts
// of one byte to past three words under plain byte order, and under a
// collation and a descending part: pages of one entry to full, filled in
// random order, in leaves and internal pages. Key bytes come from a few
// values around the sign bit and the byte ends, keys share random leading
// stretches, so that differences fall on every byte of every word.
TEST(BTreeSearchTest, PageSearchesAnswerAsAPlainModel) {
  struct TCase {
    std::vector<TKeyCompare::TPart> Parts;
    uint16_t Suffix;  // a record-ID suffix of a non-unique index
    uint32_t Locale;
  };
  using P = TKeyCompare::TPart;
  const std::vector<TCase> cases = {
      {{{1, false, false}}, 0, 0},
      {{{3, false, false}}, 0, 0},
      {{{5, false, false}}, 0, 0},          // the automatic primary index
      {{{7, false, false}}, 0, 0},
      {{{5, false, false}}, 4, 0},          // a date or an integer, not unique
      {{{5, false, false}, {5, false, false}}, 4, 0},  // two integers, not unique
      {{{8, false, false}}, 0, 0},
      {{{16, false, false}}, 0, 0},
      {{{15, true, false}}, 4, 0},          // a String(14) without collation, not unique
      {{{15, true, false}}, 4, testing::kEnglishLocale},  // ... under a collation
      {{{5, false, true}}, 4, 0},           // descending
      {{{12, false, false}, {12, false, false}}, 1, 0},
      {{{40, false, false}}, 0, 0},
      {{{60, false, false}}, 4, 0},           // the most words taken apart
      {{{66, false, false}}, 4, 0},           // compared as they come
  };
  TTreeConfig config;
  config.QtyOnly = true;
  config.PageSize = 4096;
  TreeTest t(config);
  constexpr int32_t kSlot = 2;
  const uint8_t values[] = {0x00, 0x01, 0x41, 0x61, 0x7F, 0x80, 0xFE, 0xFF};
  std::mt19937 rng(20261214);
  for (size_t c = 0; c < cases.size(); ++c) {
    const TCase& k = cases[c];
    uint16_t size = k.Suffix;
    for (const P& part : k.Parts) size = static_cast<uint16_t>(size + part.Size);
    TKeyCompare compare;
    compare.SetupParts(k.Parts, size, k.Locale);
    TBTree tree(*t.host, compare);
    t.index->SetIndexDefinition(kSlot, testing::MakeIndex("K", {2}, size, k.Suffix == 0));
    TPage page(t.index.get());
    page.Initialize(kSlot);
    const TPlainOrder order(k.Parts, size, k.Locale);
    // Keys of the page's form: each a copy of an earlier one from a random
    // byte on.
    std::vector<std::vector<uint8_t>> pool;
    auto new_key = [&] {
      std::vector<uint8_t> key(size);
      const size_t from = pool.empty() ? 0 : rng() % (size + 1u);
      if (!pool.empty()) key = pool[rng() % pool.size()];
      for (size_t i = from; i < size; ++i) key[i] = values[rng() % sizeof(values)];
      pool.push_back(key);
      return key;
    };
    for (const uint8_t type : {ptLeaf, ptInternal}) {
      page.SetPageType(type);
      page.SetNumberOfKeys(0);
      const int32_t most = page.MaximumKeys();
      std::vector<std::vector<uint8_t>> model;  // the page's keys in order
      for (int32_t tries = 0; static_cast<int32_t>(model.size()) < most && tries < 4 * most;
           ++tries) {
        const std::vector<uint8_t> key = new_key();
        const auto at = std::lower_bound(model.begin(), model.end(), key, order);
        if (at != model.end() && order.Compare(*at, key, size) == 0) continue;
        int32_t after = static_cast<int32_t>(at - model.begin());
        page.InsertKey(key.data(), after);
        page.SetRecordNumber(after, static_cast<int32_t>(model.size()) + 1);
        model.insert(at, key);
        const int32_t n = static_cast<int32_t>(model.size());
        if (n > 16 && n % 37 != 0 && n != most) continue;
        for (int32_t e = 1; e <= n; ++e)
          ASSERT_EQ(std::memcmp(page.GetKey(e), model[static_cast<size_t>(e - 1)].data(), size),
                    0)
              << "case " << c << " entry " << e;
        // Each entry's key and new keys, some of them beyond both ends.
        std::vector<std::vector<uint8_t>> probes(model.begin(), model.end());
        for (int i = 0; i < 24; ++i) probes.push_back(new_key());
        probes.push_back(std::vector<uint8_t>(size, 0x00));
        probes.push_back(std::vector<uint8_t>(size, 0xFF));
        for (const std::vector<uint8_t>& probe : probes)
          ASSERT_NO_FATAL_FAILURE(
              CheckPageSearches(tree, page, compare, order, model, probe, type, k.Suffix, c, rng));
      }
      if (size >= 5) {
        ASSERT_GE(static_cast<int32_t>(model.size()), most / 2) << "case " << c;
      }
    }
  }
}

// ---- page capacity ----

TEST(BTreeSplitTest, FullUncompressedLeafSplitsIntoTheLargerHalfAndTheRest) {
  TTreeConfig config;
  config.QtyOnly = true;
  config.Unique = false;
  config.PageSize = 4096;
  TreeTest t(config);
  ASSERT_EQ(t.definition.KeySize, 9);
  for (int32_t i = 1; i <= 314; ++i) t.Insert("", i);
  TPagePin root(*t.host);
  ASSERT_TRUE(root.Fetch(t.host->RootPageNumber()));
  EXPECT_EQ(root->PageType(), ptRootLeaf);
  EXPECT_EQ(root->NumberOfKeys(), 314);
  root.Reset();
  t.Insert("", 315);
  ASSERT_TRUE(root.Fetch(t.host->RootPageNumber()));
  EXPECT_EQ(root->PageType(), ptRoot);
  ASSERT_EQ(root->NumberOfKeys(), 2);
  EXPECT_EQ(root->GetLowerKeyCount(1), 158);
  EXPECT_EQ(root->GetLowerKeyCount(2), 157);
  std::mt19937 rng(1);
  t.CheckAgainstModel(rng);
}

TEST(BTreeCountTest, ConsecutiveRecordNumbers) {
  TTreeConfig config;
  config.QtyOnly = true;
  TreeTest t(config);
  for (int32_t record : {8, 9, 10, 12}) {
    const auto key = t.Key("", record, record);
    t.tree->AddIndexKey(key.data(), record);
  }
  ASSERT_TRUE(t.tree->MoveToFirstKey(t.place));
  EXPECT_EQ(t.tree->CountConsecutiveRecords(*t.place.Page, 10, 1, true), 3);
  EXPECT_EQ(t.tree->CountConsecutiveRecords(*t.place.Page, 2, 1, true), 2);
  EXPECT_EQ(t.tree->CountConsecutiveRecords(*t.place.Page, 10, 3, false), 3);
  EXPECT_EQ(t.tree->CountConsecutiveRecords(*t.place.Page, 10, 4, true), 1);
}


// ---- the full-text index: word keys, compression 3, no key statistics ----

TEST(TextIndexTreeTest, WordKeysWithoutCountsKeepTheirOrder) {
  TTreeFixture t(TTreeConfig{});
  testing::TIndexTreeHost host(*t.index, kTextIndexPos);
  TKeyCompare compare;
  compare.SetupTextIndex(0);
  TBTree tree(host, compare);
  std::set<std::vector<uint8_t>> model;  // locale 0: byte order
  std::mt19937 rng(31);
  auto word_key = [&](int32_t id) {
    std::string word(1 + rng() % 12, 'A');
    for (char& c : word) c = static_cast<char>('A' + rng() % 6);
    std::vector<uint8_t> key(kTextIndexKeySize);
    BuildTextIndexKey(static_cast<uint16_t>(1 + rng() % 2), word, id, 0, key.data());
    return key;
  };
  for (int32_t id = 1; id <= 3000; ++id) {
    const auto key = word_key(id);
    tree.AddIndexKey(key.data(), id);
    model.insert(key);
  }
  for (int i = 0; i < 2000; ++i) {
    auto it = model.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng() % model.size()));
    tree.RemoveIndexKey(it->data());
    model.erase(it);
  }
  t.Reopen();
  host.SetFile(*t.index);
  const int32_t root = host.RootPageNumber();
  EXPECT_TRUE(tree.VerifyIndexPage(root, nullptr, 0, 3000));
  TPage copy(t.index.get());
  TTreePlace place{&copy, 0, 0};
  ASSERT_TRUE(tree.MoveToFirstKey(place));
  bool moved = false;
  bool restart = false;
  size_t seen = 0;
  for (const auto& key : model) {
    ASSERT_EQ(std::vector<uint8_t>(copy.GetKey(place.Pos), copy.GetKey(place.Pos) + 68), key);
    ++seen;
    tree.StepNextKey(copy, place.Seq, moved, restart, place.Pos);
  }
  EXPECT_EQ(seen, model.size());
  for (const auto& key : model) EXPECT_TRUE(tree.KeyExists(key.data()));
}

}  // namespace
}  // namespace kormel
