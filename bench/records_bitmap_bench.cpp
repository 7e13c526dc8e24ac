// Records bitmap operations over a 10-million-record table.
#include <benchmark/benchmark.h>

#include <random>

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

void BM_BitmapCount(benchmark::State& state) {
  const kormel::TRecordsBitmap& a = SetA();
  for (auto _ : state) benchmark::DoNotOptimize(a.GetTotalBitsSet());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapCount)->Unit(benchmark::kMicrosecond);

// Walking every set record of a sparse (0.1%) set, as navigation does.
void BM_BitmapIterateSparse(benchmark::State& state) {
  static kormel::TRecordsBitmap sparse = [] {
    kormel::TRecordsBitmap b;
    b.SetNumOfBits(kRecords);
    for (uint32_t r = 1; r <= kRecords; r += 1000) b.SetBit(r);
    return b;
  }();
  for (auto _ : state) {
    uint32_t v = 0, n = 0;
    while (sparse.GetNextBitsSet(v, 1)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapIterateSparse)->Unit(benchmark::kMicrosecond);

// Walking every set record of a half-full set.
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

}  // namespace
