// Records bitmap operations over a 10-million-record table, each beside the
// simplest code doing the same work on the same words: memcpy for AND and
// OR, a 64-bit popcount loop for counting, a word loop that keeps the word
// in a register and clears its lowest bit for iterating (dense and sparse
// sets), beside the bitmap's search from each record found and its walk.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "engine/lib/records_bitmap.h"

namespace {

constexpr uint32_t kRecords = 10'000'000;

kormel::TRecordsBitmap RandomSet(uint32_t seed, int percent) {
  kormel::TRecordsBitmap b;
  b.SetNumOfBits(kRecords);
  std::mt19937 rng(seed);
  for (uint32_t r = 1; r <= kRecords; ++r) {
    if (static_cast<int>(rng() % 100) < percent) b.SetBit(r);
  }
  return b;
}

const kormel::TRecordsBitmap& SetA() {
  static kormel::TRecordsBitmap a = RandomSet(1, 50);
  return a;
}
const kormel::TRecordsBitmap& SetB() {
  static kormel::TRecordsBitmap b = RandomSet(2, 10);
  return b;
}

// The peer's copy of a set's words, read as 64-bit words.
std::vector<uint64_t> Words64(const kormel::TRecordsBitmap& b) {
  std::vector<uint64_t> words((b.NumOfWords() + 1) / 2, 0);
  std::memcpy(words.data(), b.Bitmap(), size_t{b.NumOfWords()} * 4);
  return words;
}

void BM_BitmapAnd(benchmark::State& state) {
  kormel::TRecordsBitmap r = SetA();
  for (auto _ : state) {
    r.AndBits(SetB());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapAnd)->Unit(benchmark::kMicrosecond);

void BM_BitmapOr(benchmark::State& state) {
  kormel::TRecordsBitmap r = SetA();
  for (auto _ : state) {
    r.OrBits(SetB());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapOr)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpy(benchmark::State& state) {
  std::vector<uint32_t> d(SetA().Bitmap(), SetA().Bitmap() + SetA().NumOfWords());
  const uint32_t* s = SetB().Bitmap();
  for (auto _ : state) {
    std::memcpy(d.data(), s, d.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PeerMemcpy)->Unit(benchmark::kMicrosecond);

void BM_BitmapCount(benchmark::State& state) {
  const kormel::TRecordsBitmap& a = SetA();
  for (auto _ : state) benchmark::DoNotOptimize(a.GetTotalBitsSet());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapCount)->Unit(benchmark::kMicrosecond);

__attribute__((target("popcnt"))) uint64_t PeerCount(const std::vector<uint64_t>& words) {
  uint64_t n = 0;
  for (uint64_t w : words) n += static_cast<uint64_t>(__builtin_popcountll(w));
  return n;
}

void BM_PeerPopcount(benchmark::State& state) {
  const std::vector<uint64_t> words = Words64(SetA());
  for (auto _ : state) benchmark::DoNotOptimize(PeerCount(words));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PeerPopcount)->Unit(benchmark::kMicrosecond);

const kormel::TRecordsBitmap& Sparse() {
  static kormel::TRecordsBitmap sparse = [] {
    kormel::TRecordsBitmap b;
    b.SetNumOfBits(kRecords);
    for (uint32_t r = 1; r <= kRecords; r += 1000) b.SetBit(r);
    return b;
  }();
  return sparse;
}

// Walking every set record of a sparse (0.1%) set, a search from each
// record found.
void BM_BitmapIterateSparse(benchmark::State& state) {
  const kormel::TRecordsBitmap& sparse = Sparse();
  for (auto _ : state) {
    uint32_t v = 0, n = 0;
    while (sparse.GetNextBitsSet(v, 1)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapIterateSparse)->Unit(benchmark::kMicrosecond);

// Walking every set record of a half-full set.
// The peer every iteration is held against: a loop over 64-bit words.
void WordLoop(const std::vector<uint64_t>& words) {
  uint32_t last = 0, n = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    for (uint64_t w = words[i]; w != 0; w &= w - 1) {
      last = static_cast<uint32_t>(i * 64 + std::countr_zero(w)) + 1;
      ++n;
    }
  }
  benchmark::DoNotOptimize(last);
  benchmark::DoNotOptimize(n);
}

// Every set record through a walk that keeps its place between records.
void Walk(const kormel::TRecordsBitmap& bitmap) {
  kormel::TSetRecordsWalk walk(bitmap);
  uint32_t v = 0, n = 0;
  while (walk.Next(v)) ++n;
  benchmark::DoNotOptimize(v);
  benchmark::DoNotOptimize(n);
}

void BM_BitmapIterateDense(benchmark::State& state) {
  const kormel::TRecordsBitmap& a = SetA();
  for (auto _ : state) {
    uint32_t v = 0, n = 0;
    while (a.GetNextBitsSet(v, 1)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapIterateDense)->Unit(benchmark::kMillisecond);

void BM_PeerIterateDense(benchmark::State& state) {
  const std::vector<uint64_t> words = Words64(SetA());
  for (auto _ : state) {
    WordLoop(words);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PeerIterateDense)->Unit(benchmark::kMillisecond);

// The same walks with a walk that keeps its place between records.
void BM_BitmapWalkSparse(benchmark::State& state) {
  const kormel::TRecordsBitmap& sparse = Sparse();
  for (auto _ : state) {
    Walk(sparse);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapWalkSparse)->Unit(benchmark::kMicrosecond);

void BM_BitmapWalkDense(benchmark::State& state) {
  const kormel::TRecordsBitmap& a = SetA();
  for (auto _ : state) {
    Walk(a);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapWalkDense)->Unit(benchmark::kMillisecond);

// The word loop over the sparse set: every word looked at.
void BM_PeerIterateSparse(benchmark::State& state) {
  const std::vector<uint64_t> words = Words64(Sparse());
  for (auto _ : state) {
    WordLoop(words);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PeerIterateSparse)->Unit(benchmark::kMicrosecond);

}  // namespace
