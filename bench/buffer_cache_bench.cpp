// Block reads through the buffer cache against reading the same file with
// pread alone, random and sequential, hot (blocks in memory) and cold (the
// cache emptied and the operating system's pages of the file dropped).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"
#include "engine//core/buffered_file.h"
#include "engine/core/file_registry.h"
#include "engine/lib/engine_error.h"

namespace kormel {
namespace {

// Times block reads and commits through TBufferedFile beside bare pread and pwrite calls on one
// shared work file. A stub cursor, table and block file answer what the cache asks with constants
// or plain fields, so header upkeep, change detection and locking add next to nothing to the
// figures. TCacheFixture and TPreadFixture each offer a Get that returns a block's first byte,
// which keeps the paired loops alike. The hot benchmarks read the whole file before the timed
// loop; the cold ones empty the caches with the clock paused at the start of each iteration.
// Blocks are numbered from 1 and lie behind the header.
constexpr int32_t kHeader = 512;
constexpr int32_t kBlock = 4096;
constexpr int32_t kBlocks = 16384;  // 64 MB
constexpr int32_t kReadAhead = 32;

class TBenchCursor : public TBlockRequester {
 public:
  bool UsesStrictChangeDetection() const override { return false; }
  bool ReadLockTableOnDemand() override { return false; }
  // Caps a read-ahead request at kReadAhead: a request for 100 gives 32, one for 10 stays 10.
  // TBenchBlockFile::GetReadAheadBlocks passes its own ReadAheadBuffers through here.
  int32_t GetReadAheadCount(int32_t MaxRecords, uint8_t) override {
    return std::min(MaxRecords, kReadAhead);
  }
  int32_t GetBlobReadAheadCount(int32_t MaxBlocks) override { return MaxBlocks; }
};

// Transaction is a plain flag that a benchmark raises and lowers itself; no begin or commit runs
// behind it. WrittenTo holds from the start, so SetWrittenTo has nothing to record.
class TBenchTable : public TCacheTable {
 public:
  bool InTransaction() const override { return Transaction; }
  bool WrittenTo() const override { return true; }
  void SetWrittenTo() override {}
  bool ForceBufferFlush() const override { return false; }
  std::string TableName() const override { return "bench"; }
  std::string ProperDataDirectoryName() const override { return "Memory"; }
  bool Transaction = false;
};

// The block count lives only in FBlocks: the header overrides neither read nor write anything, so
// a file opened here takes its size from the constructor and not from the disk.
class TBenchBlockFile : public TBufferedFile {
 public:
  TBenchBlockFile(TFileRegistry& registry, int32_t maxBuffers, TCacheTable* table = nullptr,
                  int32_t blocks = kBlocks)
      : TBufferedFile(registry, table), FBlocks(blocks), FMaxBuffers(maxBuffers) {}
  void SetBlocks(int32_t blocks) { FBlocks = blocks; }
  // Closes here rather than leaving it to the base class, because once this destructor has ended,
  // virtual calls no longer reach these overrides and FBlocks is gone.
  ~TBenchBlockFile() override { CloseFile(); }

  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseEngineError(8962); }
  void CheckTableFull() override {}
  void IncIOBlocksUsed() override { ++FBlocks; }
  int32_t GetMaxBuffers() override { return FMaxBuffers; }
  int32_t GetDefaultReadAheadBuffers() override { return kReadAhead; }
  // Block and buffer have the same length, so a buffer maps to exactly one block on disk. Both
  // follow BlockSize, which has to be settled before the file is opened.
  int32_t IOBlockSize() const override { return BlockSize; }
  int32_t BufferSize() const override { return BlockSize; }
  int64_t HeaderSize() const override { return kHeader; }
  int32_t IOBlocksUsed() const override { return FBlocks; }
  int32_t LastUpdateStamp() const override { return 0; }
  int32_t MRUBuffers() const override { return 4; }
  int32_t BufferExpand() const override { return 64; }
  int32_t GetReadAheadBlocks(TBlockRequester* cursor, uint8_t direction) override {
    return cursor->GetReadAheadCount(ReadAheadBuffers, direction);
  }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(TBlockRequester*, bool) override { return false; }
  bool CheckForChanges() override { return false; }
  bool BuffersHoldDiskForm() const override { return AsHeld; }

  int32_t BlockSize = kBlock;
  bool AsHeld = false;

 private:
  int32_t FBlocks;
  int32_t FMaxBuffers;
};

// The 64 MB work file, made on first use and removed when the program ends
// (by the object's own destructor, which still holds the path).
class TBenchFile {
 public:
  TBenchFile()
      : FPath(FFolder.File("cache-bench.dat")) {
    FILE* f = std::fopen(FPath.c_str(), "wb");
    std::vector<uint8_t> block(kBlock);
    // The vector is still all zeros here, so its first 512 bytes serve as the header. This must
    // come before the loop that overwrites it.
    std::fwrite(block.data(), 1, kHeader, f);
    for (int32_t n = 1; n <= kBlocks; ++n) {
      // Each block is filled with the low byte of its number: block 1 holds 1, block 255 holds
      // 255, block 256 holds 0 and block 257 holds 1 again.
      std::fill(block.begin(), block.end(), static_cast<uint8_t>(n));
      std::fwrite(block.data(), 1, kBlock, f);
    }
    std::fclose(f);
  }
  const std::string& Path() const { return FPath; }

 private:
  // Declared before FPath, whose initializer asks this folder for the name; swapping the two would
  // use the folder before it is constructed.
  testing::TTempFolder FFolder;
  std::string FPath;
};

const std::string& BenchFile() {
  // Built once, on the first call. The benchmarks make that call while setting up, ahead of their
  // timed loops, so writing the 64 MB is not measured.
  static const TBenchFile file;
  return file.Path();
}

// Drops the operating system's cached pages of the file.
void DropPages() {
  const int fd = ::open(BenchFile().c_str(), O_RDONLY);
  // A length of 0 means from the offset to the end of the file. The advice concerns the file's
  // pages and not this descriptor, so it also affects fixtures that hold the file open through
  // their own.
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

std::vector<int32_t> RandomBlocks(size_t count) {
  // The fixed seed gives each benchmark the same sequence, so the cache and pread are asked for
  // the same blocks in the same order.
  std::mt19937 random(42);
  std::vector<int32_t> blocks(count);
  // The remainder is 0 to 16383 and the added 1 makes it a block number: 16383 gives block 16384,
  // the last, and 16384 gives block 1. Blocks can repeat.
  for (int32_t& n : blocks) n = static_cast<int32_t>(random() % kBlocks) + 1;
  return blocks;
}

struct TCacheFixture {
  explicit TCacheFixture(int32_t maxBuffers) : file(registry, maxBuffers) {
    file.FileName = BenchFile();
    file.OpenFile();
    file.InitializeBuffers();
  }
  uint8_t Get(int32_t n, bool readAhead) {
    TBuffer* b = nullptr;
    file.GetBuffer(&cursor, 0, n, readAhead, kDirectionForward, b);
    // The byte is copied while the buffer is still held; after PutBuffer the cache may reuse it
    // for another block.
    const uint8_t first = b->Buffer()[0];
    file.PutBuffer(b);
    return first;
  }
  // Declared before file, which is constructed with a reference to it. Members are destroyed in
  // reverse order, so the registry is still there when the file closes.
  TFileRegistry registry;
  TBenchCursor cursor;
  TBenchBlockFile file;
};

struct TPreadFixture {
  TPreadFixture() : fd(::open(BenchFile().c_str(), O_RDONLY)), block(kBlock) {}
  ~TPreadFixture() { ::close(fd); }
  uint8_t Get(int32_t n) {
    // Block 1 starts at 512 and block 16384 at 512 + 16383 * 4096 = 67,105,280. Widening to 64
    // bits before multiplying keeps the offset from overflowing in larger files.
    const ssize_t got = pread(fd, block.data(), kBlock, kHeader + int64_t{n - 1} * kBlock);
    // A failed or short read yields 0, which is also the first byte of block 256 and its
    // multiples, so the result cannot serve as an error check.
    return got == kBlock ? block[0] : 0;
  }
  int fd;
  std::vector<uint8_t> block;
};

// ---- hot: every block already in memory ----

void BM_CacheRandomHot(benchmark::State& state) {
  // Room for the whole file, so the pass below leaves each block in memory and the timed reads
  // need no replacement.
  TCacheFixture f(kBlocks);
  for (int32_t n = 1; n <= kBlocks; ++n) f.Get(n, false);
  const std::vector<int32_t> blocks = RandomBlocks(1 << 16);
  size_t i = 0;
  // The mask wraps the index at 65,536, the length of the list, so read 65,536 starts again at
  // entry 0. It works only while the length is a power of two and equals the mask plus one.
  for (auto _ : state) benchmark::DoNotOptimize(f.Get(blocks[i++ & 0xFFFF], false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheRandomHot);

// Random reads through a cache of maxBuffers blocks, once every block was
// read: the hits, misses and replacements of that size.
void RandomReads(benchmark::State& state, int32_t maxBuffers) {
  TCacheFixture f(maxBuffers);
  // Fills the cache to its limit before timing, so that misses in the loop pay for replacing a
  // block and not for growing the cache.
  for (int32_t n = 1; n <= kBlocks; ++n) f.Get(n, false);
  const std::vector<int32_t> blocks = RandomBlocks(1 << 16);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.Get(blocks[i++ & 0xFFFF], false));
  state.SetItemsProcessed(state.iterations());
  // Starting with 100.0 makes the division a floating-point one: 3 hits and 1 miss give 75. The
  // max avoids dividing by zero when nothing was counted.
  state.counters["hit%"] =
      100.0 * f.file.CacheHits / std::max(1, f.file.CacheHits + f.file.CacheMisses);
}

// A cache that holds a quarter of the file.
void BM_CacheRandomQuarterCached(benchmark::State& state) { RandomReads(state, kBlocks / 4); }
BENCHMARK(BM_CacheRandomQuarterCached);

// Nearly every read a miss (256 blocks of 16,384): the cost of a miss
// against the pread it makes.
void BM_CacheRandomMiss(benchmark::State& state) { RandomReads(state, 256); }
BENCHMARK(BM_CacheRandomMiss);

void BM_PreadRandomHot(benchmark::State& state) {
  TPreadFixture f;
  // Brings the file into the operating system's page cache, so the timed loop measures mainly the
  // system call and the copy.
  for (int32_t n = 1; n <= kBlocks; ++n) f.Get(n);
  const std::vector<int32_t> blocks = RandomBlocks(1 << 16);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.Get(blocks[i++ & 0xFFFF]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreadRandomHot);

void BM_CacheSequentialHot(benchmark::State& state) {
  TCacheFixture f(kBlocks);
  for (int32_t n = 1; n <= kBlocks; ++n) f.Get(n, false);
  int32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Get(n + 1, true));
    // n counts from 0 while blocks count from 1: at n = 16383 block 16384 is read, then n returns
    // to 0 and block 1 follows.
    n = (n + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheSequentialHot);

void BM_PreadSequentialHot(benchmark::State& state) {
  TPreadFixture f;
  for (int32_t n = 1; n <= kBlocks; ++n) f.Get(n);
  int32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Get(n + 1));
    n = (n + 1) % kBlocks;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PreadSequentialHot);

// ---- cold: one pass over the file after the caches were emptied ----

void BM_CacheSequentialCold(benchmark::State& state) {
  // A quarter of the file's blocks, so a pass has to replace buffers as it goes instead of only
  // filling empty ones.
  TCacheFixture f(4096);
  for (auto _ : state) {
    state.PauseTiming();
    // Both levels must be emptied: blocks left here would be hits, and pages left in the operating
    // system would turn disk reads into memory copies.
    f.file.FreeBuffers();
    DropPages();
    state.ResumeTiming();
    for (int32_t n = 1; n <= kBlocks; ++n) benchmark::DoNotOptimize(f.Get(n, true));
  }
  // One iteration is a whole pass, so it counts as 16,384 items; the rate then compares with the
  // hot benchmarks, where an iteration is one read.
  state.SetItemsProcessed(state.iterations() * kBlocks);
  state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlock);
}
BENCHMARK(BM_CacheSequentialCold)->Unit(benchmark::kMillisecond);

void BM_PreadSequentialCold(benchmark::State& state) {
  TPreadFixture f;
  for (auto _ : state) {
    state.PauseTiming();
    DropPages();
    state.ResumeTiming();
    for (int32_t n = 1; n <= kBlocks; ++n) benchmark::DoNotOptimize(f.Get(n));
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlock);
}
BENCHMARK(BM_PreadSequentialCold)->Unit(benchmark::kMillisecond);

void BM_CacheRandomCold(benchmark::State& state) {
  TCacheFixture f(4096);
  // At most 4,096 distinct blocks, which fit the cache's limit, so a block drawn twice in a pass
  // can be found in memory the second time.
  const std::vector<int32_t> blocks = RandomBlocks(4096);
  for (auto _ : state) {
    state.PauseTiming();
    f.file.FreeBuffers();
    DropPages();
    state.ResumeTiming();
    for (int32_t n : blocks) benchmark::DoNotOptimize(f.Get(n, false));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{4096});
}
BENCHMARK(BM_CacheRandomCold)->Unit(benchmark::kMillisecond);

void BM_PreadRandomCold(benchmark::State& state) {
  TPreadFixture f;
  const std::vector<int32_t> blocks = RandomBlocks(4096);
  for (auto _ : state) {
    state.PauseTiming();
    DropPages();
    state.ResumeTiming();
    for (int32_t n : blocks) benchmark::DoNotOptimize(f.Get(n));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{4096});
}
BENCHMARK(BM_PreadRandomCold)->Unit(benchmark::kMillisecond);

// A transaction that appends state.range(0) blocks to a memory file: the
// cache grows while every buffer is dirty, then the commit writes them and
// shrinks the cache back to its limit of 1,024.
void BM_TransactionGrowthAndCommit(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> fill(kBlock, 0x5A);
  for (auto _ : state) {
    state.PauseTiming();
    // The registry, table and file are built anew in each iteration, so every round starts with no
    // blocks and an empty cache.
    TFileRegistry registry;
    TBenchTable table;
    TBenchBlockFile file(registry, 1024, &table, 0);
    file.InMemory = true;
    file.FileName = "Memory/bench.dat";
    file.CreateFile();
    std::vector<uint8_t> header(kHeader, 0);
    // The header's bytes have to be in place before the blocks, as block 1 begins right after them
    // at offset 512.
    file.Write(header.data(), kHeader);
    file.InitializeBuffers();
    TBenchCursor cursor;
    state.ResumeTiming();
    table.Transaction = true;
    for (int32_t n = 1; n <= count; ++n) {
      TBuffer* b = nullptr;
      // The file starts with 0 blocks, so each n is one past those appended so far. No read-ahead
      // is asked for, as nothing lies beyond.
      file.GetBuffer(&cursor, 0, n, false, kDirectionNone, b);
      b->CopyBuffer(fill.data());
      file.PutBuffer(b);
    }
    // The flag drops before the flush, so writing and shrinking run as they do outside a
    // transaction. Flushing comes first so that the buffers given up are already written: with
    // 32,768 appended, 31,744 are over the limit.
    table.Transaction = false;
    file.FlushBuffers(false);
    file.AdjustBuffers();
    benchmark::DoNotOptimize(file.BufferCount());
    state.PauseTiming();
    file.CloseFile();
    // The clock must run again before the iteration ends, because the next one begins by pausing
    // it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// 4 and 32 times the cache's limit: 16 MB and 128 MB of blocks.
BENCHMARK(BM_TransactionGrowthAndCommit)->Arg(4096)->Arg(32768)->Unit(benchmark::kMillisecond);

// The commit of an UPDATE of one in ten records of a table whose rows lie
// in the order its WHERE picks them: a stretch of 100,000 changed blocks of
// 112 bytes, each held as it goes to disk, written to the file, against
// writing the same bytes from one piece of memory with pwrite alone.
constexpr int32_t kRecordBlock = 112;
// 200,000 blocks of 112 bytes take 22.4 MB, so they lie inside the 64 MB work file and reads of
// them do not run past its end.
constexpr int32_t kRecordBlocks = 200000;
constexpr int32_t kChangedRecords = 100000;

void BM_CommitOfChangedRecords(benchmark::State& state) {
  TFileRegistry registry;
  TBenchTable table;
  TBenchCursor cursor;
  // The cache holds all the record blocks, so once the pass below has read them the changes need
  // no reading and the flush is the only disk work.
  TBenchBlockFile file(registry, kRecordBlocks, &table, kRecordBlocks);
  file.BlockSize = kRecordBlock;
  file.AsHeld = true;
  file.FileName = BenchFile();
  file.OpenFile();
  file.InitializeBuffers();
  std::vector<uint8_t> fill(kRecordBlock, 0);
  for (int32_t n = 1; n <= kRecordBlocks; ++n) {
    TBuffer* b = nullptr;
    file.GetBuffer(&cursor, 0, n, true, kDirectionForward, b);
    file.PutBuffer(b);
  }
  uint8_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new value each round makes the records differ from what the last round wrote. After 255
    // the byte wraps to 0, which still differs from the round before.
    fill[8] = ++round;
    // Blocks 50,000 to 149,999: one unbroken stretch, changed with the clock paused so that only
    // the flush is timed.
    for (int32_t n = kRecordBlocks / 4; n < kRecordBlocks / 4 + kChangedRecords; ++n) {
      TBuffer* b = nullptr;
      file.GetBuffer(&cursor, 0, n, false, kDirectionForward, b);
      b->CopyBuffer(fill.data());
      file.PutBuffer(b);
    }
    state.ResumeTiming();
    file.FlushBuffers(false);
  }
  file.CloseFile();
  state.SetBytesProcessed(state.iterations() * int64_t{kChangedRecords} * kRecordBlock);
}
BENCHMARK(BM_CommitOfChangedRecords)->Unit(benchmark::kMillisecond);

void BM_PwriteOfChangedRecords(benchmark::State& state) {
  const int fd = ::open(BenchFile().c_str(), O_WRONLY);
  std::vector<uint8_t> bytes(size_t{kChangedRecords} * kRecordBlock, 0);
  uint8_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    // Byte 8 of each record changes, as in the commit benchmark: record 0 at byte 8, record 1 at
    // byte 120.
    for (size_t n = 0; n < kChangedRecords; ++n) bytes[n * kRecordBlock + 8] = round;
    state.ResumeTiming();
    // Starts where block 50,000 does, at 512 + 49,999 * 112 = 5,600,400, so both commit benchmarks
    // write the same 11.2 MB of the file.
    benchmark::DoNotOptimize(pwrite(fd, bytes.data(), bytes.size(),
                                    kHeader + int64_t{kRecordBlocks / 4 - 1} * kRecordBlock));
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t{kChangedRecords} * kRecordBlock);
}
BENCHMARK(BM_PwriteOfChangedRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
