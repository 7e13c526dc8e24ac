#include "engine/lib/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kormel {
namespace {

TRecordsBitmap Make(uint32_t size, std::initializer_list<uint32_t> records) {
  TRecordsBitmap b;
  b.SetNumOfBits(size);
  for (uint32_t r : records) b.SetBit(r);
  return b;
}

TEST(RecordsBitmap, EdgeWordKeepsBitsAboveTheCountClear) {
  TRecordsBitmap b;
  b.SetNumOfBits(33);
  EXPECT_EQ(b.NumOfWords(), 2u);
  EXPECT_EQ(b.EdgeBits(), 1u);
  EXPECT_EQ(b.AllocatedBits(), 64u);
  b.SetBits();
  EXPECT_EQ(b.Bitmap()[1], 1u);
  EXPECT_EQ(b.GetTotalBitsSet(), 33u);
  b.NotBits();
  EXPECT_EQ(b.GetTotalBitsSet(), 0u);
  b.NotBits();
  EXPECT_EQ(b.Bitmap()[1], 1u);

  TRecordsBitmap other = Make(33, {33});
  b.ClearBits();
  b.XorBits(other);
  b.OrBits(other);
  EXPECT_EQ(b.Bitmap()[1], 1u);
  EXPECT_EQ(b.GetTotalBitsSet(), 1u);
}

TEST(RecordsBitmap, SearchForwardsAndBackwards) {
  TRecordsBitmap upper;
  upper.SetNumOfBits(64);
  for (uint32_t r = 33; r <= 64; ++r) upper.SetBit(r);

  struct Case {
    const TRecordsBitmap* set;
    bool forwards;
    uint32_t from, count;
    bool found;
    uint32_t value;
  };
  TRecordsBitmap only1 = Make(10, {1});
  TRecordsBitmap spread = Make(200, {5, 70, 71, 199});
  const Case cases[] = {
      {&only1, true, 0, 1, true, 1},
      {&only1, true, 0, 2, false, 0},
      {&only1, true, 10, 1, false, 10},      // start beyond the end
      {&upper, true, 31, 3, true, 35},
      {&upper, false, 33, 1, false, 33},
      {&upper, false, 65, 1, true, 64},      // NumOfBits + 1 starts at the last
      {&upper, false, 1000, 32, true, 33},
      {&upper, false, 1000, 33, false, 1000},
      {&spread, true, 5, 2, true, 71},
      {&spread, true, 0, 4, true, 199},
      {&spread, false, 199, 3, true, 5},
      {&spread, false, 71, 1, true, 70},
      {&spread, true, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.forwards ? "next " : "previous ") << c.from << " x" << c.count);
    uint32_t v = c.from;
    bool found = c.forwards ? c.set->GetNextBitsSet(v, c.count) : c.set->GetPreviousBitsSet(v, c.count);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(v, c.found ? c.value : c.from);
  }
}

TEST(RecordsBitmap, ResizeClearsDroppedRecordsAndZeroReleases) {
  TRecordsBitmap b;
  b.SetNumOfBits(100);
  b.SetBits();
  b.SetNumOfBits(50);
  EXPECT_EQ(b.GetTotalBitsSet(), 50u);
  b.SetNumOfBits(100);
  EXPECT_EQ(b.GetTotalBitsSet(), 50u);
  EXPECT_FALSE(b.IsBitSet(51));
  EXPECT_TRUE(b.IsBitSet(50));

  b.SetNumOfBits(0);
  EXPECT_EQ(b.BitmapSize(), 0u);
  b.SetNumOfBits(70);
  EXPECT_EQ(b.GetTotalBitsSet(), 0u);

  // Out-of-range records are ignored rather than written past the buffer.
  b.SetBit(0);
  b.SetBit(71);
  EXPECT_FALSE(b.IsBitSet(71));
  EXPECT_EQ(b.GetTotalBitsSet(), 0u);
}

// The algebra against a plain vector<bool> on random sets of odd sizes.
TEST(RecordsBitmap, AlgebraMatchesAPlainSet) {
  std::mt19937 rng(12345);
  for (uint32_t size : {1u, 31u, 32u, 33u, 64u, 1000u, 4099u, 40001u}) {
    for (int density : {2, 50, 98}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " density " << density);
      std::vector<bool> pa(size + 1), pb(size + 1);
      TRecordsBitmap a, b;
      a.SetNumOfBits(size);
      b.SetNumOfBits(size);
      for (uint32_t r = 1; r <= size; ++r) {
        if (static_cast<int>(rng() % 100) < density) pa[r] = true, a.SetBit(r);
        if (static_cast<int>(rng() % 100) < density) pb[r] = true, b.SetBit(r);
      }
      auto check = [&](const TRecordsBitmap& got, auto op) {
        uint32_t expected_count = 0;
        for (uint32_t r = 1; r <= size; ++r) {
          bool want = op(pa[r], pb[r]);
          expected_count += want;
          ASSERT_EQ(got.IsBitSet(r), want) << "record " << r;
        }
        EXPECT_EQ(got.GetTotalBitsSet(), expected_count);
        // Walking forwards and backwards visits exactly the set records.
        std::vector<uint32_t> forwards, backwards;
        for (uint32_t v = 0; got.GetNextBitsSet(v, 1);) forwards.push_back(v);
        for (uint32_t v = size + 1; got.GetPreviousBitsSet(v, 1);) backwards.insert(backwards.begin(), v);
        EXPECT_EQ(forwards.size(), expected_count);
        EXPECT_EQ(forwards, backwards);
        if (expected_count >= 3) {
          uint32_t v = 0;
          ASSERT_TRUE(got.GetNextBitsSet(v, 3));
          EXPECT_EQ(v, forwards[2]);
        }
      };
      TRecordsBitmap r;
      r = a; r.AndBits(b); check(r, [](bool x, bool y) { return x && y; });
      r = a; r.OrBits(b);  check(r, [](bool x, bool y) { return x || y; });
      r = a; r.XorBits(b); check(r, [](bool x, bool y) { return x != y; });
      r = a; r.NotBits();  check(r, [](bool x, bool) { return !x; });
      r = a; r.NotBits(); r.NotBits(); check(r, [](bool x, bool) { return x; });
    }
  }
}

// Runs found and ranges cleared against a plain set: runs within a word,
// across words and to the last record; ranges clipped to the set's size.
TEST(RecordsBitmap, RunsAndClearedRangesMatchAPlainSet) {
  std::mt19937 rng(4242);
  for (uint32_t size : {1u, 31u, 32u, 33u, 95u, 1000u, 4099u}) {
    for (int density : {10, 90, 100}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " density " << density);
      std::vector<bool> plain(size + 2);
      TRecordsBitmap b;
      b.SetNumOfBits(size);
      for (uint32_t r = 1; r <= size; ++r)
        if (static_cast<int>(rng() % 100) < density) plain[r] = true, b.SetBit(r);
      for (uint32_t r = 0; r <= size + 1; ++r) {
        uint32_t last = r;
        if (r >= 1 && r <= size && plain[r])
          while (last < size && plain[last + 1]) ++last;
        ASSERT_EQ(b.LastOfRun(r), last) << "record " << r;
      }
      for (int round = 0; round < 40; ++round) {
        uint32_t first = static_cast<uint32_t>(rng() % (size + 3));
        uint32_t last = first + static_cast<uint32_t>(rng() % 70);
        if (round % 10 == 0) last = first + size;
        b.ClearBitRange(first, last);
        for (uint32_t r = std::max(first, 1u); r <= std::min(last, size); ++r) plain[r] = false;
        uint32_t count = 0;
        for (uint32_t r = 1; r <= size; ++r) {
          count += plain[r];
          ASSERT_EQ(b.IsBitSet(r), plain[r]) << "record " << r << " after " << first << ".." << last;
        }
        ASSERT_EQ(b.GetTotalBitsSet(), count);
      }
    }
  }
}

// The word loops against bit-by-bit references at every length up to a few
// strides, so that each tail of the wide loops is reached, on sets that keep
// a larger buffer from before (searches must not find what lies beyond).
TEST(RecordsBitmap, WordLoopsMatchPlainLoopsAtEveryLength) {
  std::mt19937 rng(777);
  for (uint32_t words = 1; words <= 70; ++words) {
    const uint32_t size = words * 32 - rng() % 32;
    SCOPED_TRACE(::testing::Message() << "size " << size);
    auto random_set = [&](int density) {
      TRecordsBitmap b;
      b.SetNumOfBits(size + 100);
      b.SetBits();
      b.SetNumOfBits(size);
      b.ClearBits();
      for (uint32_t r = 1; r <= size; ++r)
        if (static_cast<int>(rng() % 100) < density) b.SetBit(r);
      return b;
    };
    const int density = static_cast<int>(rng() % 101);
    const TRecordsBitmap a = random_set(density), b = random_set(50);
    auto expect_combined = [&](const TRecordsBitmap& got, auto op) {
      for (uint32_t r = 1; r <= size + 100; ++r)
        ASSERT_EQ(got.IsBitSet(r), r <= size && op(a.IsBitSet(r), b.IsBitSet(r))) << r;
      for (uint32_t w = got.NumOfWords(); w < got.BitmapSize() / 4; ++w) {
        ASSERT_EQ(got.Bitmap()[w], 0u) << "word " << w;
      }
    };
    TRecordsBitmap r;
    r = a; r.AndBits(b); expect_combined(r, [](bool x, bool y) { return x && y; });
    r = a; r.OrBits(b);  expect_combined(r, [](bool x, bool y) { return x || y; });
    r = a; r.XorBits(b); expect_combined(r, [](bool x, bool y) { return x != y; });
    r = a; r.NotBits();  expect_combined(r, [](bool x, bool) { return !x; });

    std::vector<uint32_t> set;
    for (uint32_t v = 1; v <= size; ++v)
      if (a.IsBitSet(v)) set.push_back(v);
    EXPECT_EQ(a.GetTotalBitsSet(), set.size());
    // Every start and a few counts, against the list of set records.
    for (uint32_t from = 0; from <= size + 1; ++from) {
      for (uint32_t count : {1u, 2u, 3u, 40u}) {
        auto next = std::upper_bound(set.begin(), set.end(), from);
        const bool want = static_cast<uint32_t>(set.end() - next) >= count;
        uint32_t v = from;
        ASSERT_EQ(a.GetNextBitsSet(v, count), want) << from << " x" << count;
        ASSERT_EQ(v, want ? next[count - 1] : from) << from << " x" << count;
      }
    }
  }
}

// A few records far apart in a large set (blocks apart, and summary words
// apart): every operation and search sees them and nothing between.
TEST(RecordsBitmap, FewRecordsFarApartInALargeSet) {
  constexpr uint32_t kSize = 200001;
  const std::vector<uint32_t> a_records = {1, 513, 40000, 150000, 200001};
  const std::vector<uint32_t> b_records = {513, 33000, 150000};
  TRecordsBitmap a, b;
  a.SetNumOfBits(kSize);
  b.SetNumOfBits(kSize);
  for (uint32_t r : a_records) a.SetBit(r);
  for (uint32_t r : b_records) b.SetBit(r);
  auto records = [](const TRecordsBitmap& x) {
    std::vector<uint32_t> out;
    for (uint32_t n = 0; x.GetNextBitsSet(n, 1);) out.push_back(n);
    std::vector<uint32_t> back;
    for (uint32_t n = x.NumOfBits() + 1; x.GetPreviousBitsSet(n, 1);) back.insert(back.begin(), n);
    EXPECT_EQ(out, back);
    EXPECT_EQ(x.GetTotalBitsSet(), out.size());
    return out;
  };
  EXPECT_EQ(records(a), a_records);
  uint32_t third = 0;
  EXPECT_TRUE(a.GetNextBitsSet(third, 3));
  EXPECT_EQ(third, 40000u);
  third = kSize + 1;
  EXPECT_TRUE(a.GetPreviousBitsSet(third, 3));
  EXPECT_EQ(third, 40000u);
  TRecordsBitmap x = a;
  x.AndBits(b);
  EXPECT_EQ(records(x), (std::vector<uint32_t>{513, 150000}));
  x = a;
  x.OrBits(b);
  EXPECT_EQ(records(x), (std::vector<uint32_t>{1, 513, 33000, 40000, 150000, 200001}));
  x.XorBits(b);
  EXPECT_EQ(records(x), (std::vector<uint32_t>{1, 40000, 200001}));
  x.NotBits();
  EXPECT_EQ(x.GetTotalBitsSet(), kSize - 3);
  EXPECT_FALSE(x.IsBitSet(40000));
  x.NotBits();
  EXPECT_EQ(records(x), (std::vector<uint32_t>{1, 40000, 200001}));
  x.SetNumOfBits(100000);  // drops 200001
  EXPECT_EQ(records(x), (std::vector<uint32_t>{1, 40000}));
  x.SetNumOfBits(kSize);
  EXPECT_EQ(records(x), (std::vector<uint32_t>{1, 40000}));
  x.ClearBits();
  EXPECT_TRUE(records(x).empty());
  x.SetBit(70000);
  EXPECT_EQ(records(x), (std::vector<uint32_t>{70000}));
}

// Sets of a few clustered runs (as the keys of one value give) taken through
// random chains of every operation, sizes changing on the way, against plain
// sets: the parts of a bitmap its operations skip must read as clear.
TEST(RecordsBitmap, ClusteredSetsThroughOperationChainsMatchPlainSets) {
  std::mt19937 rng(4242);
  constexpr int kSets = 3;
  uint32_t size = 3000;
  std::vector<TRecordsBitmap> bits(kSets);
  std::vector<std::vector<bool>> plain(kSets, std::vector<bool>(size + 1));
  for (TRecordsBitmap& b : bits) b.SetNumOfBits(size);
  for (int step = 0; step < 600; ++step) {
    const int t = static_cast<int>(rng() % kSets);
    const int o = static_cast<int>(rng() % kSets);
    TRecordsBitmap& b = bits[t];
    std::vector<bool>& p = plain[t];
    const std::vector<bool> q = plain[o];
    const uint32_t op = rng() % 10;
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
    switch (op) {
      case 0:
        b.ClearBits();
        p.assign(p.size(), false);
        break;
      case 1:
        b.SetBits();
        p.assign(p.size(), true);
        p[0] = false;
        break;
      case 2:
      case 3: {  // a run of records
        const uint32_t from = 1 + rng() % size, length = 1 + rng() % 80;
        for (uint32_t r = from; r < from + length && r <= size; ++r) b.SetBit(r), p[r] = true;
        break;
      }
      case 4: {
        const uint32_t r = 1 + rng() % size;
        b.ClearBit(r);
        p[r] = false;
        break;
      }
      case 5:
        b.AndBits(bits[o]);
        for (uint32_t r = 1; r <= size; ++r) p[r] = p[r] && q[r];
        break;
      case 6:
        b.OrBits(bits[o]);
        for (uint32_t r = 1; r <= size; ++r) p[r] = p[r] || q[r];
        break;
      case 7:
        if (rng() % 4 == 0) {
          b.NotBits();
          for (uint32_t r = 1; r <= size; ++r) p[r] = !p[r];
        } else {
          b.XorBits(bits[o]);
          for (uint32_t r = 1; r <= size; ++r) p[r] = p[r] != q[r];
        }
        break;
      case 8:
        b = bits[o];
        p = q;
        break;
      case 9: {  // every set to a new size: dropped records stay clear
        const uint32_t next = 2000 + rng() % 2000;
        for (int n = 0; n < kSets; ++n) {
          bits[n].SetNumOfBits(next);
          plain[n].resize(next + 1, false);
        }
        size = next;
        break;
      }
    }
    uint32_t count = 0;
    std::vector<uint32_t> want;
    for (uint32_t r = 1; r <= size; ++r) {
      ASSERT_EQ(b.IsBitSet(r), static_cast<bool>(p[r])) << "record " << r;
      if (p[r]) want.push_back(r), ++count;
    }
    EXPECT_EQ(b.GetTotalBitsSet(), count);
    std::vector<uint32_t> forwards, backwards;
    for (uint32_t v = 0; b.GetNextBitsSet(v, 1);) forwards.push_back(v);
    for (uint32_t v = size + 1; b.GetPreviousBitsSet(v, 1);) backwards.push_back(v);
    std::reverse(backwards.begin(), backwards.end());
    ASSERT_EQ(forwards, want);
    ASSERT_EQ(backwards, want);
    if (count >= 5) {
      uint32_t v = 0;
      ASSERT_TRUE(b.GetNextBitsSet(v, 5));
      EXPECT_EQ(v, want[4]);
      v = size + 1;
      ASSERT_TRUE(b.GetPreviousBitsSet(v, 5));
      EXPECT_EQ(v, want[count - 5]);
    }
  }
}

TEST(RecordsBitmap, SourceOfAnotherSizeCountsAsClearBeyondItsRecords) {
  TRecordsBitmap big = Make(100, {1, 40, 90});
  TRecordsBitmap small = Make(40, {1, 40});
  TRecordsBitmap r = big;
  r.AndBits(small);
  EXPECT_EQ(r.GetTotalBitsSet(), 2u);
  r = small;
  r.OrBits(big);  // records beyond 40 do not leak into the smaller set
  EXPECT_EQ(r.GetTotalBitsSet(), 2u);
  EXPECT_EQ(r.NumOfBits(), 40u);
}

// The walk answers what searching from each answer again answers, from any
// start, on sets from empty to full, runs across word and block edges, and
// records far apart with empty blocks between them.
TEST(RecordsBitmap, WalkAnswersWhatSearchesFromEachRecordAnswer) {
  std::mt19937 rng(20261214);
  struct Shape {
    uint32_t size;
    int percent;   // chance of a record, in percent (0: clustered runs)
  };
  const Shape shapes[] = {{0, 50},    {1, 100},    {31, 50},   {32, 100},  {33, 100},
                          {64, 50},   {65, 3},     {511, 50},  {512, 100}, {513, 1},
                          {5000, 0},  {20000, 1},  {20000, 50}, {20000, 99}, {100000, 0}};
  for (const Shape& shape : shapes) {
    TRecordsBitmap set;
    set.SetNumOfBits(shape.size);
    if (shape.percent > 0) {
      for (uint32_t r = 1; r <= shape.size; ++r)
        if (static_cast<int>(rng() % 100) < shape.percent) set.SetBit(r);
    } else {
      // A few runs of random length at random places: empty blocks between.
      for (int run = 0; run < 6; ++run) {
        const uint32_t first = 1 + rng() % shape.size;
        const uint32_t length = 1 + rng() % 200;
        for (uint32_t r = first; r < first + length; ++r) set.SetBit(r);
      }
    }
    std::vector<uint32_t> starts = {0, 1, 31, 32, 33, 63, 64, shape.size - 1, shape.size,
                                    shape.size + 1};
    for (int k = 0; k < 8; ++k) starts.push_back(rng() % (shape.size + 2));
    for (const uint32_t start : starts) {
      SCOPED_TRACE(std::to_string(shape.size) + "/" + std::to_string(shape.percent) + " after " +
                   std::to_string(start));
      std::vector<uint32_t> searched, walked;
      for (uint32_t v = start; set.GetNextBitsSet(v, 1);) searched.push_back(v);
      TSetRecordsWalk walk(set, start);
      for (uint32_t v = 0; walk.Next(v);) walked.push_back(v);
      EXPECT_EQ(walked, searched);
      uint32_t none = 0;
      EXPECT_FALSE(walk.Next(none));  // still at the end
    }
  }
}

// Records set ahead of the walk and cleared behind it, as a caller that
// takes or drops records while it walks does, are seen as they stand.
TEST(RecordsBitmap, WalkSeesChangesAheadOfIt) {
  TRecordsBitmap set = Make(2000, {3, 700, 1500});
  TSetRecordsWalk walk(set);
  uint32_t v = 0;
  ASSERT_TRUE(walk.Next(v));
  EXPECT_EQ(v, 3u);
  set.ClearBit(3);
  set.SetBit(1999);  // in a block not marked before
  set.ClearBit(1500);
  std::vector<uint32_t> rest;
  while (walk.Next(v)) rest.push_back(v);
  EXPECT_EQ(rest, (std::vector<uint32_t>{700, 1999}));
}

}  // namespace
}  // namespace kormel
