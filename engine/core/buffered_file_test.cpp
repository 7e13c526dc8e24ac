#include "engine/core/buffered_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/core/base_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;

constexpr int32_t kHeader = 32;
constexpr int32_t kBlock = 64;

struct TIOCall {
  int64_t Position;
  int32_t Bytes;
  bool operator==(const TIOCall&) const = default;
};

class TTestTable : public TCacheTable {
 public:
  bool InTransaction() const override { return Transaction; }
  bool WrittenTo() const override { return Written; }
  void SetWrittenTo() override { Written = true; }
  bool ForceBufferFlush() const override { return false; }
  std::string TableName() const override { return "blocks"; }
  std::string ProperDataDirectoryName() const override { return "Memory"; }
  bool KeepsBlocksInMemory() const override { return Keeps; }

  bool Transaction = false;
  bool Written = false;
  bool Keeps = false;
};

class TTestCursor : public TBlockRequester {
 public:
  bool UsesStrictChangeDetection() const override { return Strict; }
  bool ReadLockTableOnDemand() override {
    ++OnDemandCalls;
    return OnDemand ? OnDemand() : false;
  }
  int32_t GetReadAheadCount(int32_t MaxRecords, uint8_t) override {
    return std::min(MaxRecords, ReadAhead);
  }
  int32_t GetBlobReadAheadCount(int32_t MaxBlocks) override {
    return std::min(MaxBlocks, ReadAhead);
  }

  bool Strict = false;
  int32_t ReadAhead = 1;
  int OnDemandCalls = 0;
  std::function<bool()> OnDemand;
};

// A block kind of the tests' own: blocks of kBlock bytes after a kHeader-byte
// header; every read and write of the file is recorded.
class TTestBlockFile : public TBufferedFile {
 public:
  TTestBlockFile(TFileRegistry& registry, TCacheTable* table, int32_t blockSize = kBlock)
      : TBufferedFile(registry, table), FBlockSize(blockSize) {}
  ~TTestBlockFile() override { CloseFile(); }

  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TTestBuffer>(this); }
  [[noreturn]] void RaiseBuffersCorrupt() override {
    TErrorContext context;
    context.TableName = TableName();
    RaiseEngineError(KORMEL_FILECORRUPT, context);
  }
  void CheckTableFull() override {
    if (Blocks >= MaxBlocks) RaiseEngineError(KORMEL_TABLEFULL);
  }
  void IncIOBlocksUsed() override { ++Blocks; }
  int32_t GetMaxBuffers() override { return MaxBuffers; }
  int32_t GetDefaultReadAheadBuffers() override { return std::max(MaxBuffers / 2, 1); }
  int32_t IOBlockSize() const override { return FBlockSize; }
  int32_t BufferSize() const override { return FBlockSize; }
  int64_t HeaderSize() const override { return kHeader; }
  int32_t IOBlocksUsed() const override { return Blocks; }
  int32_t LastUpdateStamp() const override { return 0; }
  int32_t MRUBuffers() const override { return 4; }
  int32_t BufferExpand() const override { return Expand; }
  int32_t GetReadAheadBlocks(TBlockRequester* cursor, uint8_t direction) override {
    return cursor != nullptr ? cursor->GetReadAheadCount(ReadAheadBuffers, direction) : 1;
  }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(TBlockRequester*, bool) override { return false; }
  bool CheckForChanges() override { return false; }

  int32_t ReadAt(int64_t position, void* buffer, int32_t bytes, bool ignoreLess) override {
    ReadCalls.push_back({position, bytes});
    return TBufferedFile::ReadAt(position, buffer, bytes, ignoreLess);
  }
  void WriteAt(int64_t position, const void* buffer, int32_t bytes) override {
    if (bytes > 0 && ++WritesSeen == FailWrite) RaiseEngineError(KORMEL_WRITEERR);
    WriteCalls.push_back({position, bytes});
    TBufferedFile::WriteAt(position, buffer, bytes);
  }
  bool BuffersHoldDiskForm() const override { return AsHeld; }

  int32_t Blocks = 0;
  int32_t MaxBlocks = 1000000;
  int32_t MaxBuffers = 8;
  int32_t Expand = 4;
  std::vector<TIOCall> ReadCalls;
  std::vector<TIOCall> WriteCalls;
  // Blocks written as their buffers hold them, without the kind's Write.
  bool AsHeld = false;
  // The write of blocks (counted from 1 in WritesSeen) that fails, and the
  // block whose conversion by the kind fails; 0: none.
  int32_t FailWrite = 0;
  int32_t WritesSeen = 0;
  int32_t FailConvert = 0;
  // The buffer initialisation (counted from 1 in InitializesSeen) that
  // fails as memory running out would; 0: none.
  int32_t FailInitialize = 0;
  int32_t InitializesSeen = 0;

 private:
  // A block the kind converts itself, unless the file takes it as held.
  class TTestBuffer : public TBuffer {
   public:
    explicit TTestBuffer(TTestBlockFile* Owner) : TBuffer(Owner), FOwner(Owner) {}
    int32_t Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) override {
      if (Number == FOwner->FailConvert) RaiseEngineError(KORMEL_FILECORRUPT);
      return TBuffer::Encode(WriteBuffer, ZeroFrom);
    }
    void Initialize(int32_t DefinitionPos) override {
      if (++FOwner->InitializesSeen == FOwner->FailInitialize) throw std::bad_alloc();
      TBuffer::Initialize(DefinitionPos);
    }

   private:
    TTestBlockFile* FOwner;
  };

  int32_t FBlockSize;
};

int64_t BlockPos(int32_t n) { return kHeader + int64_t{n - 1} * kBlock; }

// The bytes block n holds on disk before any change: its number, then a fill.
std::vector<uint8_t> DiskBlock(int32_t n, uint8_t fill = 0) {
  std::vector<uint8_t> bytes(kBlock, static_cast<uint8_t>(fill != 0 ? fill : n));
  PutLE32(bytes.data(), n);
  return bytes;
}

class BufferCache : public ::testing::Test {
 protected:
  TFileRegistry registry;
  TTestTable table;
  TTestCursor cursor;
  TTestBlockFile file{registry, &table};

  // A file of `blocks` numbered blocks, opened shared through the cache; in
  // memory unless named on disk.
  void Build(int32_t blocks, int32_t maxBuffers = 8, const std::string& name = "Memory/blocks.dat") {
    const bool in_memory = name.rfind("Memory/", 0) == 0;
    TEngineFile writer(registry);
    writer.InMemory = in_memory;
    writer.FileName = name;
    writer.CreateFile();
    std::vector<uint8_t> header(kHeader, 0xEE);
    writer.Write(header.data(), kHeader);
    for (int32_t n = 1; n <= blocks; ++n) writer.Write(DiskBlock(n).data(), kBlock);
    writer.CloseFile();
    file.InMemory = in_memory;
    file.FileName = name;
    file.OpenFile();
    file.Blocks = blocks;
    file.MaxBuffers = maxBuffers;
    file.InitializeBuffers();
  }
  // Block n as the file holds it now, read past the cache.
  std::vector<uint8_t> OnDisk(int32_t n) {
    std::vector<uint8_t> bytes(kBlock);
    TFileIOSection section(file);
    const int64_t pos = file.GetPos();
    file.BaseFile->Seek(file.Handle, BlockPos(n), kFromBeginning);
    file.BaseFile->Read(file.Handle, bytes.data(), kBlock);
    file.BaseFile->Seek(file.Handle, pos, kFromBeginning);
    return bytes;
  }
  void WriteBehindTheCache(int32_t n, uint8_t fill) {
    TFileIOSection section(file);
    file.BaseFile->Seek(file.Handle, BlockPos(n), kFromBeginning);
    file.BaseFile->Write(file.Handle, DiskBlock(n, fill).data(), kBlock);
  }
  TBuffer* Get(int32_t n, bool readAhead = false, uint8_t direction = kDirectionNone) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file.GetBuffer(&cursor, 0, n, readAhead, direction, buffer));
    return buffer;
  }
  void Touch(int32_t n, uint8_t fill) {
    TBuffer* b = Get(n);
    b->CopyBuffer(DiskBlock(n, fill).data());
    file.PutBuffer(b);
  }
  std::vector<int32_t> Chain() {
    std::vector<int32_t> numbers;
    for (TBuffer* b = file.FirstBuffer(); b != nullptr; b = b->NextBuffer())
      numbers.push_back(b->Number);
    return numbers;
  }
  std::vector<uint8_t> Bytes(const TBuffer* b) {
    return std::vector<uint8_t>(b->Buffer(), b->Buffer() + b->Size());
  }
  // The chain and the number index name the same buffers: each buffer of
  // the chain is found by its number, no number twice, as many as counted.
  void ExpectChainMatchesIndex() {
    std::vector<int32_t> numbers;
    for (TBuffer* b = file.FirstBuffer(); b != nullptr; b = b->NextBuffer()) {
      ASSERT_TRUE(b->IsCached()) << b->Number;
      ASSERT_EQ(file.FindBuffer(b->Number), b) << b->Number;
      numbers.push_back(b->Number);
    }
    ASSERT_EQ(static_cast<int32_t>(numbers.size()), file.BufferCount());
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  }

  // Random traffic against a plain model of the file's blocks (the file's
  // blocks as built, then as changed): gets with read-ahead every way (the
  // block answered must read as the model says), changes, buffers held for
  // a while, the cache's own flushes, transactions begun and ended, and a
  // rare step of the test's own; at the end the file must hold the model.
  struct TTraffic {
    int Steps = 0;
    uint32_t Seed = 0;
    // The block to get among `used`; used + 1 appends one.
    std::function<int32_t(std::mt19937&, int32_t used)> Pick;
    uint32_t MaxReadAhead = 1;
    // Every get reads ahead forwards, as a pass does.
    bool ForwardOnly = false;
    uint32_t ChangeOneIn = 1;
    uint32_t HoldOneIn = 1;
    size_t MaxHeld = 0;
    // The six steps in a hundred left.
    std::function<void(std::mt19937&, const std::vector<TBuffer*>& held)> Rare;
  };
  // Traffic over a file of Blocks built blocks, each block as likely as the
  // next (or one appended), half of the gets changing their block, the
  // rare step adjusting the cache.
  struct TUniformTraffic {
    int32_t Blocks = 0;
    int32_t Buffers = 0;
    int32_t Expand = 0;
    int Steps = 0;
    uint32_t Seed = 0;
    uint32_t MaxReadAhead = 1;
    uint32_t HoldOneIn = 1;
    size_t MaxHeld = 0;
  };
  void RunUniformTraffic(const TUniformTraffic& uniform) {
    Build(uniform.Blocks, uniform.Buffers);
    file.Expand = uniform.Expand;
    std::vector<std::vector<uint8_t>> model;
    for (int32_t n = 1; n <= uniform.Blocks; ++n) model.push_back(DiskBlock(n));
    TTraffic traffic;
    traffic.Steps = uniform.Steps;
    traffic.Seed = uniform.Seed;
    traffic.Pick = [](std::mt19937& r, int32_t used) {
      return static_cast<int32_t>(r() % static_cast<uint32_t>(used + 1)) + 1;
    };
    traffic.MaxReadAhead = uniform.MaxReadAhead;
    traffic.ChangeOneIn = 2;
    traffic.HoldOneIn = uniform.HoldOneIn;
    traffic.MaxHeld = uniform.MaxHeld;
    traffic.Rare = [&](std::mt19937&, const std::vector<TBuffer*>&) { file.AdjustBuffers(); };
    RunTraffic(traffic, model);
  }
  // One in HotOneIn of the blocks picked is among blocks 1 to Hot, the rest
  // anywhere in the file.
  static int32_t PickHotOrAny(std::mt19937& r, int32_t used, uint32_t HotOneIn, uint32_t Hot) {
    if (r() % HotOneIn == 0) return static_cast<int32_t>(r() % Hot) + 1;
    return static_cast<int32_t>(r() % static_cast<uint32_t>(used)) + 1;
  }
  // 20,000 steps of gets with read-ahead, one in AppendOneIn appending and
  // the rest from Pick, a quarter of them changing their block, now and
  // then a few held.
  template <class TPick>
  static TTraffic MixedTraffic(uint32_t Seed, uint32_t AppendOneIn, TPick Pick) {
    TTraffic traffic;
    traffic.Steps = 20000;
    traffic.Seed = Seed;
    traffic.Pick = [=](std::mt19937& r, int32_t used) {
      return r() % AppendOneIn == 0 ? used + 1 : Pick(r, used);
    };
    traffic.MaxReadAhead = 8;
    traffic.ChangeOneIn = 4;
    traffic.HoldOneIn = 16;
    traffic.MaxHeld = 4;
    return traffic;
  }
  // A rare step: with no buffer held, one in OneIn flushes and drops every
  // buffer; otherwise the cache comes back to its limit.
  std::function<void(std::mt19937&, const std::vector<TBuffer*>&)> DropOrAdjust(uint32_t OneIn) {
    return [this, OneIn](std::mt19937& r, const std::vector<TBuffer*>& held) {
      if (held.empty() && r() % OneIn == 0) {
        file.FlushBuffers(false);
        file.FreeBuffers();
      } else {
        file.AdjustBuffers();
      }
    };
  }
  void RunTraffic(const TTraffic& traffic, std::vector<std::vector<uint8_t>>& model) {
    std::mt19937 random(traffic.Seed);
    std::vector<TBuffer*> held;
    for (int step = 0; step < traffic.Steps; ++step) {
      const int action = static_cast<int>(random() % 100);
      if (action < 70) {
        const int32_t used = file.Blocks;
        const int32_t n = traffic.Pick(random, used);
        cursor.ReadAhead = static_cast<int32_t>(random() % traffic.MaxReadAhead) + 1;
        auto direction = static_cast<uint8_t>(random() % 3);
        if (traffic.ForwardOnly) direction = kDirectionForward;
        TBuffer* b = Get(n, true, direction);
        if (n == used + 1) model.push_back(std::vector<uint8_t>(kBlock, 0));
        ASSERT_EQ(Bytes(b), model[static_cast<size_t>(n - 1)]) << "step " << step << " block " << n;
        // A kind always fills a block it appends.
        if (n == used + 1 || random() % traffic.ChangeOneIn == 0) {
          auto bytes = DiskBlock(n, static_cast<uint8_t>(random()));
          b->CopyBuffer(bytes.data());
          model[static_cast<size_t>(n - 1)] = bytes;
        }
        if (random() % traffic.HoldOneIn == 0 && held.size() < traffic.MaxHeld) {
          held.push_back(b);
        } else {
          file.PutBuffer(b);
        }
      } else if (action < 80 && !held.empty()) {
        file.PutBuffer(held.back());
        held.pop_back();
      } else if (action < 88) {
        file.FlushBuffers(true);
      } else if (action < 94) {
        table.Transaction = !table.Transaction;
        if (!table.Transaction) file.AdjustBuffers();
      } else {
        traffic.Rare(random, held);
      }
      ASSERT_LE(file.BufferCount(), file.BufferLimit());
      if (step % 64 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex()) << "step " << step;
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
    for (TBuffer* b : held) file.PutBuffer(b);
    table.Transaction = false;
    file.FlushBuffers(false);
    for (int32_t n = 1; n <= file.Blocks; ++n)
      ASSERT_EQ(OnDisk(n), model[static_cast<size_t>(n - 1)]) << n;
  }
};

// Buffer memory is taken and given by every thread of the process, pieces
// taken in one thread often given in another (a table closed elsewhere),
// and a thread that ends leaves its pieces to the others: no piece may be
// held twice at once, whichever thread took or gave it.
TEST(BufferMemory, NoPieceIsHeldTwiceAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  constexpr int kPieces = 150;
  const size_t sizes[] = {16, 40, 64, 200, 512, 700};
  std::mutex handed_mutex;
  // Pieces a thread took and handed over for another thread to give back.
  std::vector<std::pair<void*, size_t>> handed;
  std::atomic<int> overwritten{0};
  auto work = [&](int thread) {
    std::mt19937 rng(20261215 + thread);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::pair<uint8_t*, size_t>> held;
      for (int n = 0; n < kPieces; ++n) {
        const size_t size = sizes[rng() % std::size(sizes)];
        auto* piece = static_cast<uint8_t*>(TakeBufferMemory(size));
        std::memset(piece, thread * 16 + round % 16, size);
        held.emplace_back(piece, size);
      }
      std::vector<std::pair<uint8_t*, size_t>> sorted = held;
      std::sort(sorted.begin(), sorted.end());
      for (size_t n = 1; n < sorted.size(); ++n)
        if (sorted[n - 1].first + sorted[n - 1].second > sorted[n].first) ++overwritten;
      for (const auto& [piece, size] : held)
        for (size_t at = 0; at < size; ++at)
          if (piece[at] != static_cast<uint8_t>(thread * 16 + round % 16)) {
            ++overwritten;
            break;
          }
      std::vector<std::pair<void*, size_t>> to_give;
      {
        std::lock_guard<std::mutex> lock(handed_mutex);
        to_give.swap(handed);
        for (size_t n = 0; n < held.size(); n += 2) handed.emplace_back(held[n].first, held[n].second);
      }
      for (size_t n = 1; n < held.size(); n += 2) GiveBufferMemory(held[n].first, held[n].second);
      for (const auto& [piece, size] : to_give) GiveBufferMemory(piece, size);
    }
  };
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t + wave * kThreads);
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(overwritten.load(), 0);
  for (const auto& [piece, size] : handed) GiveBufferMemory(piece, size);
}

TEST_F(BufferCache, AppendedBlockIsAHitWithoutIO) {
  Build(3);
  TBuffer* b = Get(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Number, 4);
  EXPECT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0));
  EXPECT_FALSE(b->IsDirty());
  EXPECT_EQ(b->UseCount(), 1);
  EXPECT_EQ(file.Blocks, 4);
  EXPECT_EQ(file.CacheHits, 1);
  EXPECT_EQ(file.CacheMisses, 0);
  EXPECT_TRUE(file.ReadCalls.empty());
  EXPECT_EQ(cursor.OnDemandCalls, 0);
  file.PutBuffer(b);
  EXPECT_EQ(b->UseCount(), 0);

  file.MaxBlocks = 4;
  TBuffer* none = nullptr;
  EXPECT_EQ(CodeOf([&] { file.GetBuffer(&cursor, 0, 5, false, 0, none); }), KORMEL_TABLEFULL);
}

// The number index of a cache whose limit is far above what it holds grows
// with what it holds: under a limit of the address space (in a child
// process) 65,536 buffers go in where an index sized for the cache's limit
// would take half a gigabyte. Memory the index then fails to get as it grows
// leaves every cached block found, with the bytes it was given, and no
// buffer outside the index; once memory allows, the block goes in and every
// change is written.
TEST_F(BufferCache, IndexGrowthWithoutMemoryLeavesTheCacheWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings stand against a limit of the address space";
#else
  // Past 1,024 buffers the index grows to room for four times the buffers
  // it holds: at 1,025 to 16,384 slots, at 8,193 to 131,072 (1 MB), at
  // 65,537 to 1,048,576 (8 MB). kHeld fills the room of the 1 MB index.
  constexpr int32_t kHeld = 65536;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Build(0, 1 << 28);
    const auto get = [&](int32_t n) {
      TBuffer* b = nullptr;
      return file.GetBuffer(&cursor, 0, n, false, kDirectionNone, b) ? b : nullptr;
    };
    const auto whole = [&] {
      int32_t count = 0;
      for (TBuffer* b = file.FirstBuffer(); b != nullptr; b = b->NextBuffer(), ++count)
        if (file.FindBuffer(b->Number) != b) return false;
      if (count != file.BufferCount()) return false;
      for (int32_t n = 1; n <= kHeld; ++n) {
        const TBuffer* b = file.FindBuffer(n);
        if (b == nullptr || Bytes(b) != DiskBlock(n, 7)) return false;
      }
      return true;
    };
    rlimit had{};
    if (getrlimit(RLIMIT_AS, &had) != 0) _exit(11);
    // The address space in use now and this much more.
    const auto limitTo = [&](rlim_t more) {
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      if (pages <= 0) return false;
      rlimit low = had;
      low.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + more;
      return setrlimit(RLIMIT_AS, &low) == 0;
    };
    // The buffers themselves take under 32 MB.
    if (!limitTo(rlim_t{64} << 20)) _exit(12);
    for (int32_t n = 1; n <= kHeld; ++n) {
      TBuffer* b = nullptr;
      try {
        b = get(n);
      } catch (...) {
        _exit(20);
      }
      if (b == nullptr) _exit(10);
      b->CopyBuffer(DiskBlock(n, 7).data());
      file.PutBuffer(b);
    }
    if (!limitTo(rlim_t{4} << 20)) _exit(12);
    bool failed = false;
    try {
      get(kHeld + 1);
    } catch (...) {
      failed = true;
    }
    if (setrlimit(RLIMIT_AS, &had) != 0) _exit(13);
    if (!failed) _exit(1);
    if (!whole()) _exit(2);
    TBuffer* b = get(kHeld + 1);
    if (b == nullptr) _exit(3);
    file.PutBuffer(b);
    if (!whole() || !file.FlushBuffers(false)) _exit(4);
    for (int32_t n = 1; n <= kHeld; ++n)
      if (OnDisk(n) != DiskBlock(n, 7)) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A buffer whose preparation fails (memory running out) is not left in the
// chain outside the index, whether it was new or taken over from another
// block; the cache goes on whole and the failed block comes in later.
TEST_F(BufferCache, BufferFailingToBePreparedLeavesTheCacheWhole) {
  const struct {
    const char* what;
    int32_t block;  // of a file of 6 blocks, with 2 buffers at most
    bool full;      // the cache's buffers are taken: one is replaced
  } cases[] = {
      {"new buffer, read", 3, false},
      {"new buffer, appended", 7, false},
      {"replaced buffer, read", 3, true},
      {"replaced buffer, appended", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file.CloseFile();
    file.ReadCalls.clear();
    Build(6, 2);
    file.PutBuffer(Get(1));
    if (c.full) file.PutBuffer(Get(2));
    const int32_t buffers = file.BufferCount();
    file.InitializesSeen = 0;
    file.FailInitialize = 1;
    TBuffer* none = nullptr;
    EXPECT_THROW(file.GetBuffer(&cursor, 0, c.block, false, kDirectionNone, none), std::bad_alloc);
    EXPECT_EQ(none, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
    EXPECT_EQ(file.BufferCount(), c.full ? buffers - 1 : buffers);
    EXPECT_EQ(file.Blocks, 6);  // an append that failed took no block
    EXPECT_EQ(file.FindBuffer(c.block), nullptr);

    file.FailInitialize = 0;
    TBuffer* b = Get(c.block);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b), c.block <= 6 ? DiskBlock(c.block) : std::vector<uint8_t>(kBlock, 0));
    b->CopyBuffer(DiskBlock(c.block, 9).data());
    file.PutBuffer(b);
    ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
    EXPECT_TRUE(file.FlushBuffers(false));
    EXPECT_EQ(OnDisk(c.block), DiskBlock(c.block, 9));
    file.FreeBuffers();
  }
}

// A limit far beyond what any cache holds (a setting of the largest count)
// neither takes an index of that size at once nor goes past the slots a
// 32-bit mask counts: the index grows as the blocks come.
TEST_F(BufferCache, CacheLimitOfTheLargestCountIndexesItsBlocks) {
  constexpr int32_t kBlocks = 3000;  // past the count that sizes the index by the limit
  Build(0, std::numeric_limits<int32_t>::max());
  for (int32_t n = 1; n <= kBlocks; ++n) {
    TBuffer* b = Get(n);
    ASSERT_NE(b, nullptr) << n;
    b->CopyBuffer(DiskBlock(n, 5).data());
    file.PutBuffer(b);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
  for (int32_t n = 1; n <= kBlocks; ++n) ASSERT_EQ(Bytes(file.FindBuffer(n)), DiskBlock(n, 5)) << n;
  EXPECT_EQ(file.FindBuffer(kBlocks + 1), nullptr);
}

TEST_F(BufferCache, BlockNumbersOutsideTheFileAreCorrupt) {
  Build(3);
  TBuffer* none = nullptr;
  for (int32_t n : {0, -1, 5, 1000})
    EXPECT_EQ(CodeOf([&] { file.GetBuffer(&cursor, 0, n, false, 0, none); }), KORMEL_FILECORRUPT) << n;
  EXPECT_EQ(none, nullptr);
}

TEST_F(BufferCache, MissesReadHitsDoNot) {
  Build(20);
  for (int32_t n : {1, 2, 3}) file.PutBuffer(Get(n));
  EXPECT_EQ(file.CacheMisses, 3);
  EXPECT_EQ(file.Reads, 3);
  EXPECT_EQ(file.TotalReads, 3 * kBlock);
  TBuffer* b = Get(1);
  EXPECT_EQ(Bytes(b), DiskBlock(1));
  file.PutBuffer(b);
  EXPECT_EQ(file.CacheHits, 1);
  EXPECT_EQ(file.ReadCalls.size(), 3u);
  EXPECT_EQ(Chain(), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(cursor.OnDemandCalls, 3);  // asked on every miss, never on a hit
}

// A table stays open as long as the program runs: its statistics wrap as
// 32-bit counters do.
TEST_F(BufferCache, StatisticsWrapAround) {
  Build(20);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  file.CacheHits = file.CacheMisses = file.Reads = file.Writes = kMax;
  file.PutBuffer(Get(1));  // a miss and a read
  Touch(1, 0x10);          // a hit
  file.PutBuffer(Get(2));  // a miss and a read
  EXPECT_TRUE(file.FlushBuffers(false));
  EXPECT_EQ(file.CacheHits, kMin);
  EXPECT_EQ(file.CacheMisses, kMin + 1);
  EXPECT_EQ(file.Reads, kMin + 1);
  EXPECT_EQ(file.Writes, kMin);
}

TEST_F(BufferCache, ReplacesTheLeastRecentlyUsedBufferNotInUse) {
  Build(20, 3);
  for (int32_t n : {1, 2, 3}) file.PutBuffer(Get(n));
  file.PutBuffer(Get(1));
  file.PutBuffer(Get(4));  // 2 is the least recently used
  EXPECT_EQ(file.FindBuffer(2), nullptr);
  EXPECT_EQ(Chain(), (std::vector<int32_t>{4, 1, 3}));

  TBuffer* held = Get(3);  // in use: passed over
  file.PutBuffer(Get(5));
  EXPECT_EQ(file.FindBuffer(1), nullptr);
  EXPECT_EQ(Chain(), (std::vector<int32_t>{5, 3, 4}));
  EXPECT_EQ(file.BufferCount(), 3);
  EXPECT_EQ(Bytes(file.FindBuffer(5)), DiskBlock(5));
  file.PutBuffer(held);
}

// A read-ahead reads over a short stretch of cached blocks to the missing
// ones behind it, in one read: a changed block keeps its bytes, a clean one
// takes the disk's (the same), each keeps its buffer; a read that would
// only end in cached blocks ends before them.
TEST_F(BufferCache, ReadAheadReadsOverAShortCachedStretch) {
  Build(20, 16);
  cursor.ReadAhead = 5;
  Touch(12, 0xD1);  // dirty
  TBuffer* clean = Get(13);
  file.PutBuffer(clean);
  file.ReadCalls.clear();

  TBuffer* b = Get(10, true, kDirectionForward);
  EXPECT_EQ(file.ReadCalls, (std::vector<TIOCall>{{BlockPos(10), 5 * kBlock}}));
  EXPECT_EQ(b->Number, 10);
  EXPECT_EQ(Chain(), (std::vector<int32_t>{10, 11, 12, 13, 14}));
  file.PutBuffer(b);
  for (int32_t n : {11, 12, 13, 14}) file.PutBuffer(Get(n, true, kDirectionForward));
  EXPECT_EQ(file.ReadCalls.size(), 1u);
  EXPECT_EQ(Bytes(file.FindBuffer(12)), DiskBlock(12, 0xD1));
  EXPECT_TRUE(file.FindBuffer(12)->IsDirty());
  EXPECT_EQ(file.FindBuffer(13), clean);
  EXPECT_EQ(Bytes(clean), DiskBlock(13));
  // The pass goes on where the read ended: its full count.
  b = Get(15, true, kDirectionForward);
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(15), 5 * kBlock}));
  EXPECT_EQ(Bytes(b), DiskBlock(15));
  file.PutBuffer(b);
  // Backward likewise.
  file.PutBuffer(Get(9, true, kDirectionBackward));
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(5), 5 * kBlock}));
  // Cached blocks up to the count's end (5 on): the read ends before them.
  file.PutBuffer(Get(1, true, kDirectionForward));
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(1), 4 * kBlock}));
}

// A pass through a cache that holds every other block of its way (what
// look-ups left) reads the missing ones a run of reads at a time, not one
// read per missing block, and finds every block's bytes.
TEST_F(BufferCache, PassThroughEveryOtherCachedBlockReadsInRuns) {
  Build(400, 400);
  cursor.ReadAhead = 64;
  for (int32_t n = 2; n <= 400; n += 2) file.PutBuffer(Get(n));
  Touch(100, 0xB2);
  file.ReadCalls.clear();
  for (int32_t n = 1; n <= 400; ++n) {
    TBuffer* b = Get(n, true, kDirectionForward);
    ASSERT_EQ(Bytes(b), n == 100 ? DiskBlock(n, 0xB2) : DiskBlock(n)) << n;
    file.PutBuffer(b);
  }
  EXPECT_LE(file.ReadCalls.size(), 20u);
}

// A forward pass through a full cache that holds most of the stretch ahead,
// at the far end of its chain, reads each block about once: a read-ahead
// that read the cached blocks again, and left them where they were to be
// replaced by the rest of the read, missed on nearly every step.
TEST_F(BufferCache, PassThroughAMostlyCachedStretchReadsEachBlockAboutOnce) {
  Build(40, 8);
  cursor.ReadAhead = 8;
  for (int32_t n : {2, 3, 4, 5, 6, 7, 8, 30}) file.PutBuffer(Get(n));
  file.ReadCalls.clear();
  for (int32_t n = 1; n <= 16; ++n) {
    TBuffer* b = Get(n, true, kDirectionForward);
    EXPECT_EQ(Bytes(b), DiskBlock(n));
    file.PutBuffer(b);
  }
  int64_t bytes = 0;
  for (const TIOCall& call : file.ReadCalls) bytes += call.Bytes;
  EXPECT_LE(bytes, 24 * kBlock);
}

// The same in a cache that leaves its hits in place, with every block it
// holds found again before the pass: the stretch ahead, made recent by each
// read, is not given up for the marked blocks behind it.
TEST_F(BufferCache, PassThroughAMostlyCachedStretchOfALargeCacheReadsEachBlockAboutOnce) {
  constexpr int32_t kBuffers = TBufferedFile::kExactRecencyLimit;
  Build(5 * kBuffers, kBuffers);
  cursor.ReadAhead = kBuffers;
  for (int round = 0; round < 2; ++round) {
    for (int32_t n = 2; n <= kBuffers; ++n) file.PutBuffer(Get(n));
    file.PutBuffer(Get(3 * kBuffers));
  }
  ASSERT_EQ(file.BufferCount(), kBuffers);
  file.ReadCalls.clear();
  for (int32_t n = 1; n <= 2 * kBuffers; ++n) {
    TBuffer* b = Get(n, true, kDirectionForward);
    ASSERT_EQ(Bytes(b), DiskBlock(n)) << n;
    file.PutBuffer(b);
  }
  int64_t bytes = 0;
  for (const TIOCall& call : file.ReadCalls) bytes += call.Bytes;
  EXPECT_LE(bytes, 3 * kBuffers * kBlock);
}

// A read ahead over blocks the cache holds as its least recently used ones
// takes none of them for the blocks it places: each step of a scan after it
// is a hit, with the cache full and changed blocks in it.
TEST_F(BufferCache, ReadAheadKeepsTheBlocksOfItsOwnRead) {
  Build(40, 8);
  file.ReadAheadBuffers = 6;
  cursor.ReadAhead = 6;
  for (int32_t n = 2; n <= 6; ++n) file.PutBuffer(Get(n));
  file.PutBuffer(Get(20));
  file.PutBuffer(Get(21));
  Touch(30, 0xE0);
  ASSERT_EQ(file.BufferCount(), 8);
  table.Transaction = true;
  const int32_t misses = file.CacheMisses;
  for (int32_t n = 1; n <= 6; ++n) {
    TBuffer* b = Get(n, true, kDirectionForward);
    EXPECT_EQ(Bytes(b), DiskBlock(n)) << n;
    b->CopyBuffer(DiskBlock(n, 0xE1).data());
    file.PutBuffer(b);
  }
  EXPECT_EQ(file.CacheMisses, misses + 1);
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(1), 1 * kBlock}));
  EXPECT_EQ(file.FindBuffer(20), nullptr);
  EXPECT_NE(file.FindBuffer(21), nullptr);
  EXPECT_TRUE(file.FindBuffer(30)->IsDirty());
  table.Transaction = false;
  file.FlushBuffers(false);
  for (int32_t n = 1; n <= 6; ++n) EXPECT_EQ(OnDisk(n), DiskBlock(n, 0xE1)) << n;
  EXPECT_EQ(OnDisk(30), DiskBlock(30, 0xE0));
}

// A read-ahead reads no more than its byte limit however large the cache
// and however far the cursor asks: a pass through the file makes the same
// reads in a cache smaller than the file and in one that holds it twice,
// one page on its first miss, then the limit, every block as on disk. In
// the smaller cache (which leaves hits in place) each block is read once:
// the blocks the pass went through go before those of its next read.
TEST_F(BufferCache, ReadAheadSizeDoesNotGrowWithTheCache) {
  const int32_t page = static_cast<int32_t>(TBufferedFile::kFirstReadAheadBytes / kBlock);
  const int32_t limit = static_cast<int32_t>(TBufferedFile::kMaxReadAheadBytes / kBlock);
  const int32_t blocks = 3 * limit + 100;
  std::vector<TIOCall> expected = {{BlockPos(1), page * kBlock}};
  for (int32_t first = 1 + page; first <= blocks; first += limit)
    expected.push_back({BlockPos(first), std::min(limit, blocks - first + 1) * kBlock});
  std::vector<TIOCall> seen[2];
  const int32_t caches[2] = {limit + 7, 2 * blocks};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(caches[k]);
    Build(blocks, caches[k]);
    ASSERT_EQ(file.BufferLimit(), caches[k]);
    file.ReadAheadBuffers = 1 << 30;
    cursor.ReadAhead = 1 << 30;
    file.ReadCalls.clear();
    for (int32_t n = 1; n <= blocks; ++n) {
      TBuffer* b = Get(n, true, kDirectionForward);
      ASSERT_EQ(Bytes(b), DiskBlock(n)) << n;
      file.PutBuffer(b);
    }
    seen[k] = file.ReadCalls;
    EXPECT_EQ(seen[k], expected);
    ExpectChainMatchesIndex();
    file.CloseFile();
  }
}

// Misses here and there (point look-ups) read one page each, however far
// the cursor asks; a pass that goes on from where the last read ended, over
// the blocks it read and any cached ones after them, reads the full count
// at its next miss, backwards as well.
TEST_F(BufferCache, ReadAheadOfAScatteredMissIsOnePage) {
  const int32_t page = static_cast<int32_t>(TBufferedFile::kFirstReadAheadBytes / kBlock);
  Build(4000, 1000);
  cursor.ReadAhead = 300;
  struct Step {
    int32_t from, to;  // blocks got in this order, a pass when more than one
    uint8_t direction;
    std::vector<TIOCall> reads;
  };
  const Step steps[] = {
      {2000, 2000, kDirectionForward, {{BlockPos(2000), page * kBlock}}},
      {500, 500, kDirectionForward, {{BlockPos(500), page * kBlock}}},
      {501, 500 + page, kDirectionForward, {{BlockPos(500 + page), 300 * kBlock}}},
      {1500, 1500, kDirectionBackward, {{BlockPos(1501 - page), page * kBlock}}},
      {1499, 1500 - page, kDirectionBackward, {{BlockPos(1501 - page - 300), 300 * kBlock}}},
      // The read stops at 2000, cached; the pass goes on over 2000's read.
      {1990, 1990, kDirectionForward, {{BlockPos(1990), 10 * kBlock}}},
      {1991, 2000 + page, kDirectionForward, {{BlockPos(2000 + page), 300 * kBlock}}},
      // Looked up again after the pass: one page.
      {3000, 3000, kDirectionForward, {{BlockPos(3000), page * kBlock}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.from);
    file.ReadCalls.clear();
    const int32_t delta = step.to >= step.from ? 1 : -1;
    for (int32_t n = step.from;; n += delta) {
      TBuffer* b = Get(n, true, step.direction);
      ASSERT_EQ(Bytes(b), DiskBlock(n)) << n;
      file.PutBuffer(b);
      if (n == step.to) break;
    }
    EXPECT_EQ(file.ReadCalls, step.reads);
  }
  ExpectChainMatchesIndex();
}

// A cache of one buffer reads one block per miss, whatever is asked, and
// still answers every block right in either direction.
TEST_F(BufferCache, CacheOfOneBufferReadsABlockAtATime) {
  Build(30, 1);
  file.ReadAheadBuffers = 16;
  cursor.ReadAhead = 16;
  for (const uint8_t direction : {kDirectionForward, kDirectionBackward}) {
    file.ReadCalls.clear();
    for (int32_t k = 1; k <= 30; ++k) {
      const int32_t n = direction == kDirectionForward ? k : 31 - k;
      TBuffer* b = Get(n, true, direction);
      ASSERT_EQ(Bytes(b), DiskBlock(n)) << n;
      file.PutBuffer(b);
      EXPECT_EQ(file.BufferCount(), 1);
    }
    for (const TIOCall& call : file.ReadCalls) EXPECT_EQ(call.Bytes, kBlock);
  }
  ExpectChainMatchesIndex();
}

TEST_F(BufferCache, ReadAheadStopsAtTheEndsOfTheFile) {
  Build(20, 16);
  cursor.ReadAhead = 5;
  file.PutBuffer(Get(18, true, kDirectionForward));
  file.PutBuffer(Get(2, true, kDirectionBackward));
  EXPECT_EQ(file.ReadCalls,
            (std::vector<TIOCall>{{BlockPos(18), 3 * kBlock}, {BlockPos(1), 2 * kBlock}}));
  EXPECT_EQ(Chain(), (std::vector<int32_t>{2, 1, 18, 19, 20}));
  // A backward read ends with the block asked for.
  file.PutBuffer(Get(9, true, kDirectionBackward));
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(5), 5 * kBlock}));
  EXPECT_EQ(file.FirstBuffer()->Number, 9);
  EXPECT_EQ(Bytes(file.FindBuffer(5)), DiskBlock(5));
}

TEST_F(BufferCache, FlushWritesRunsOfAdjacentBlocks) {
  Build(20);
  EXPECT_FALSE(file.FlushBuffers(false));
  EXPECT_TRUE(file.WriteCalls.empty());
  for (int32_t n : {9, 4, 3, 5}) Touch(n, 0xA0);
  EXPECT_TRUE(file.FlushBuffers(false));
  EXPECT_EQ(file.WriteCalls,
            (std::vector<TIOCall>{{BlockPos(3), 3 * kBlock}, {BlockPos(9), kBlock}}));
  EXPECT_EQ(file.Writes, 2);
  EXPECT_TRUE(table.Written);
  for (int32_t n : {3, 4, 5, 9}) {
    EXPECT_EQ(OnDisk(n), DiskBlock(n, 0xA0)) << n;
    EXPECT_FALSE(file.FindBuffer(n)->IsDirty());
  }
  EXPECT_EQ(OnDisk(6), DiskBlock(6));
  EXPECT_FALSE(file.FlushBuffers(false));
  EXPECT_EQ(file.Writes, 2);
}

// A run of changed blocks longer than one write's limit goes in pieces of
// the limit, each written as the blocks stand; a piece refused leaves it and
// the pieces after it changed, and the next flush writes exactly those.
TEST_F(BufferCache, LongRunGoesInPiecesOfTheWriteLimit) {
  const int32_t per_write = static_cast<int32_t>(TBufferedFile::kMaxWriteRunBytes / kBlock);
  const int32_t blocks = 2 * per_write + 3;
  const TIOCall piece1{BlockPos(1), per_write * kBlock},
      piece2{BlockPos(per_write + 1), per_write * kBlock},
      piece3{BlockPos(2 * per_write + 1), 3 * kBlock};
  struct TCase {
    bool as_held;
    int32_t fail_write;
    std::vector<TIOCall> first, second;
  };
  const std::vector<TCase> cases = {
      {false, 0, {piece1, piece2, piece3}, {}},
      {true, 0, {piece1, piece2, piece3}, {}},
      {false, 2, {piece1}, {piece2, piece3}},
      {true, 2, {piece1}, {piece2, piece3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "as held " << c.as_held << ", write " << c.fail_write);
    file.CloseFile();
    Build(blocks, blocks);
    file.AsHeld = c.as_held;
    for (int32_t n = blocks; n >= 1; --n) Touch(n, static_cast<uint8_t>(n * 7 + 1));
    file.WriteCalls.clear();
    file.WritesSeen = 0;
    file.FailWrite = c.fail_write;
    if (c.fail_write != 0) {
      EXPECT_NE(CodeOf([&] { file.FlushBuffers(false); }), 0);
    } else {
      EXPECT_TRUE(file.FlushBuffers(false));
    }
    EXPECT_EQ(file.WriteCalls, c.first);
    file.FailWrite = 0;
    file.WriteCalls.clear();
    EXPECT_EQ(file.FlushBuffers(false), !c.second.empty());
    EXPECT_EQ(file.WriteCalls, c.second);
    for (int32_t n = 1; n <= blocks; ++n)
      ASSERT_EQ(OnDisk(n), DiskBlock(n, static_cast<uint8_t>(n * 7 + 1))) << n;
  }
}

// A flush that fails part way (a write refused, or a block its kind can't
// convert) leaves every block it did not write changed: the next flush
// writes exactly those, and the file ends up as if nothing had failed.
TEST_F(BufferCache, FlushFailingPartWayKeepsWhatItDidNotWrite) {
  struct TCase {
    const char* what;
    bool as_held;
    int32_t fail_write;
    int32_t fail_convert;
    // What the failed flush wrote, then what the next one writes.
    std::vector<TIOCall> first;
    std::vector<TIOCall> second;
  };
  const TIOCall run3{BlockPos(3), 3 * kBlock}, run9{BlockPos(9), kBlock},
      run12{BlockPos(12), 2 * kBlock};
  const std::vector<TCase> cases = {
      {"first write refused", false, 1, 0, {}, {run3, run9, run12}},
      {"second write refused", false, 2, 0, {run3}, {run9, run12}},
      {"last write refused", false, 3, 0, {run3, run9}, {run12}},
      {"first write refused, blocks as held", true, 1, 0, {}, {run3, run9, run12}},
      {"last write refused, blocks as held", true, 3, 0, {run3, run9}, {run12}},
      {"a block mid-run not converted", false, 0, 4, {}, {run3, run9, run12}},
      {"a block of the last run not converted", false, 0, 13, {run3, run9}, {run12}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    file.CloseFile();
    Build(20);
    file.AsHeld = c.as_held;
    for (int32_t n : {12, 9, 4, 3, 13, 5}) Touch(n, 0xA0);
    file.WriteCalls.clear();
    file.WritesSeen = 0;
    file.FailWrite = c.fail_write;
    file.FailConvert = c.fail_convert;
    EXPECT_NE(CodeOf([&] { file.FlushBuffers(false); }), 0);
    EXPECT_EQ(file.WriteCalls, c.first);
    file.FailWrite = 0;
    file.FailConvert = 0;
    file.WriteCalls.clear();
    EXPECT_TRUE(file.FlushBuffers(false));
    EXPECT_EQ(file.WriteCalls, c.second);
    EXPECT_FALSE(file.FlushBuffers(false));
    for (int32_t n = 1; n <= 20; ++n) {
      const bool changed = n == 3 || n == 4 || n == 5 || n == 9 || n == 12 || n == 13;
      EXPECT_EQ(OnDisk(n), changed ? DiskBlock(n, 0xA0) : DiskBlock(n)) << n;
    }
  }
}

// A flush refused for a changed buffer in use leaves the list of changed
// buffers as it found it: the changed blocks it would have written stay
// changed, buffers made clean meanwhile and dropped later are not met
// again, and no block is written twice.
TEST_F(BufferCache, RefusedFlushLeavesTheChangedListWhole) {
  for (bool as_held : {false, true}) {
    SCOPED_TRACE(as_held ? "blocks as held" : "blocks converted");
    file.CloseFile();
    Build(20);
    file.AsHeld = as_held;
    file.WriteCalls.clear();
    for (int32_t n : {1, 2}) {
      TBuffer* b = Get(n);
      b->CopyBuffer(DiskBlock(n, 0x51).data());
      b->SetDirty(false);  // as a kind that wrote it itself
      file.PutBuffer(b);
    }
    Touch(4, 0x53);
    TBuffer* held = Get(3);
    held->CopyBuffer(DiskBlock(3, 0x52).data());
    EXPECT_EQ(CodeOf([&] { file.FlushBuffers(false); }), KORMEL_FILECORRUPT);
    EXPECT_TRUE(file.FindBuffer(4)->IsDirty());
    file.PutBuffer(held);
    // The clean buffers go, then the changed ones are written, once.
    file.MaxBuffers = 2;
    file.AdjustBuffers();
    EXPECT_EQ(file.BufferCount(), 2);
    EXPECT_TRUE(file.FlushBuffers(false));
    EXPECT_EQ(file.WriteCalls, (std::vector<TIOCall>{{BlockPos(3), 2 * kBlock}}));
    EXPECT_EQ(OnDisk(3), DiskBlock(3, 0x52));
    EXPECT_EQ(OnDisk(4), DiskBlock(4, 0x53));
    EXPECT_FALSE(file.FlushBuffers(false));
  }
}

TEST_F(BufferCache, FullCacheOfChangedBlocksWritesOutsideATransactionAndGrowsInside) {
  Build(20, 4);
  for (int32_t n = 1; n <= 4; ++n) Touch(n, 0xB0);
  file.PutBuffer(Get(5));
  EXPECT_EQ(file.WriteCalls, (std::vector<TIOCall>{{BlockPos(1), 4 * kBlock}}));
  EXPECT_EQ(file.FindBuffer(1), nullptr);
  EXPECT_EQ(file.BufferLimit(), 4);

  table.Transaction = true;
  file.WriteCalls.clear();
  for (int32_t n = 6; n <= 10; ++n) Touch(n, 0xB1);
  EXPECT_TRUE(file.WriteCalls.empty());
  EXPECT_EQ(file.BufferLimit(), 8);
  EXPECT_EQ(file.BufferCount(), 5);
  for (int32_t n = 6; n <= 10; ++n) EXPECT_EQ(OnDisk(n), DiskBlock(n));

  // After the transaction the cache shrinks back, writing what it must.
  table.Transaction = false;
  file.AdjustBuffers();
  EXPECT_EQ(file.BufferCount(), 4);
  EXPECT_EQ(file.BufferLimit(), 4);
  EXPECT_EQ(file.WriteCalls, (std::vector<TIOCall>{{BlockPos(6), 5 * kBlock}}));
  for (int32_t n = 6; n <= 10; ++n) EXPECT_EQ(OnDisk(n), DiskBlock(n, 0xB1));
}

TEST_F(BufferCache, TableKeepingItsBlocksNeitherReplacesNorWritesThem) {
  table.Keeps = true;
  Build(20, 4);
  // The read-ahead is that of the shared budget.
  EXPECT_EQ(file.ReadAheadBuffers, 2);
  EXPECT_GT(file.BufferLimit(), 100);
  for (int32_t n = 1; n <= 20; ++n) file.PutBuffer(Get(n));
  for (int32_t n = 21; n <= 60; ++n) Touch(n, 0xC0);
  file.AdjustBuffers();
  EXPECT_TRUE(file.WriteCalls.empty());
  EXPECT_EQ(file.BufferCount(), 60);
  const int32_t reads = file.Reads;
  for (int32_t n = 1; n <= 60; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(Bytes(b), n <= 20 ? DiskBlock(n) : DiskBlock(n, 0xC0)) << n;
    file.PutBuffer(b);
  }
  EXPECT_EQ(file.Reads, reads);
  // An explicit flush still writes every changed block.
  EXPECT_TRUE(file.FlushBuffers(false));
  for (int32_t n = 21; n <= 60; ++n) EXPECT_EQ(OnDisk(n), DiskBlock(n, 0xC0));
}

// A table no one else sees, emptied to be filled again, takes its new
// blocks from the buffers it had: each zeroed, clean and held once, also
// past the buffers it had and beside one still held through the emptying.
TEST_F(BufferCache, EmptiedPrivateFileRefillsFromCleanBuffers) {
  table.Keeps = true;
  Build(0);
  for (int32_t n = 1; n <= 30; ++n) Touch(n, 0xC0);
  TBuffer* held = Get(7);
  file.KeepLengthOnClear = true;
  file.ClearHeader();
  file.Blocks = 0;
  file.FreeBuffers(/*KeepMemory=*/true);
  file.KeepLengthOnClear = false;
  file.PutBuffer(held);
  EXPECT_EQ(file.BufferCount(), 0);
  for (int32_t n = 1; n <= 40; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0)) << n;
    EXPECT_FALSE(b->IsDirty()) << n;
    EXPECT_EQ(b->UseCount(), 1) << n;
    b->CopyBuffer(DiskBlock(n, 0xD0).data());
    file.PutBuffer(b);
  }
  EXPECT_EQ(file.BufferCount(), 40);
  EXPECT_TRUE(file.WriteCalls.empty());
  for (int32_t n = 1; n <= 40; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(Bytes(b), DiskBlock(n, 0xD0)) << n;
    file.PutBuffer(b);
  }
  EXPECT_TRUE(file.FlushBuffers(false));
  for (int32_t n = 1; n <= 40; ++n) EXPECT_EQ(OnDisk(n), DiskBlock(n, 0xD0)) << n;
  EXPECT_FALSE(file.FlushBuffers(false));
}

// A shared file emptied and cut, with more buffers than its limit after a
// transaction grew its cache: it keeps no more buffers than the limit, and
// the blocks filled again from them reach the file as written, the ones
// written twice with their last bytes; nothing of the blocks before shows.
TEST_F(BufferCache, EmptiedSharedFileRefillsWithinItsLimit) {
  Build(0, 4);
  table.Transaction = true;
  for (int32_t n = 1; n <= 12; ++n) Touch(n, 0xC0);
  table.Transaction = false;
  EXPECT_EQ(file.BufferCount(), 12);
  file.ClearHeader();
  file.Blocks = 0;
  file.FreeBuffers(/*KeepMemory=*/true);
  file.AdjustBuffers();
  EXPECT_EQ(file.BufferCount(), 0);
  EXPECT_EQ(file.BufferLimit(), 4);
  EXPECT_EQ(file.GetSize(), kHeader);
  for (int32_t n = 1; n <= 10; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0)) << n;
    EXPECT_FALSE(b->IsDirty()) << n;
    b->CopyBuffer(DiskBlock(n, n % 3 == 0 ? 0xD1 : 0xD0).data());
    file.PutBuffer(b);
    if (n % 3 == 0) Touch(n, 0xD2);
    EXPECT_LE(file.BufferCount(), 4);
  }
  file.FlushBuffers(false);
  for (int32_t n = 1; n <= 10; ++n)
    EXPECT_EQ(OnDisk(n), DiskBlock(n, n % 3 == 0 ? 0xD2 : 0xD0)) << n;
}

// The memory of buffers a cache gave up serves the buffers of the caches
// after it: none of them shows a byte of a block before it.
TEST_F(BufferCache, BuffersGivenUpLeaveNoBytesBehind) {
  Build(8);
  for (int32_t n = 1; n <= 8; ++n) Touch(n, 0xC0);
  file.FreeBuffers();
  TTestBlockFile other(registry, &table);
  other.InMemory = true;
  other.FileName = "Memory/other.dat";
  other.CreateFile();
  other.InitializeBuffers();
  for (int32_t n = 1; n <= 8; ++n) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(other.GetBuffer(&cursor, 0, n, false, kDirectionNone, b));
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0)) << n;
    other.PutBuffer(b);
  }
  for (int32_t n = 1; n <= 8; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(Bytes(b), DiskBlock(n)) << n;
    file.PutBuffer(b);
  }
}

// Buffers and block memory of a file destroyed (nothing kept for a cache)
// serve the files after it, of every block size, small or large: each
// buffer they make is empty, clean, held once and numbered as asked.
TEST_F(BufferCache, BuffersOfADestroyedFileLeaveNothingBehind) {
  for (int32_t size : {48, kBlock, 600}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 2; ++round) {
      auto gone = std::make_unique<TTestBlockFile>(registry, &table, size);
      gone->InMemory = true;
      gone->FileName = "Memory/gone" + std::to_string(round) + ".dat";
      gone->CreateFile();
      gone->MaxBuffers = 300;
      gone->InitializeBuffers();
      const std::vector<uint8_t> dirty(static_cast<size_t>(size), 0xC3);
      for (int32_t n = 1; n <= 200; ++n) {
        TBuffer* b = nullptr;
        ASSERT_TRUE(gone->GetBuffer(&cursor, 0, n, false, kDirectionNone, b));
        if (round == 0) {
          b->CopyBuffer(dirty.data());
        } else {
          ASSERT_EQ(b->Number, n);
          ASSERT_EQ(b->UseCount(), 1);
          ASSERT_FALSE(b->IsDirty());
          ASSERT_EQ(std::vector<uint8_t>(b->Buffer(), b->Buffer() + b->Size()),
                    std::vector<uint8_t>(static_cast<size_t>(size), 0))
              << n;
        }
        gone->PutBuffer(b);
      }
      if (round == 1) {
        int32_t chained = 0;
        for (TBuffer* b = gone->FirstBuffer(); b != nullptr; b = b->NextBuffer(), ++chained)
          ASSERT_EQ(gone->FindBuffer(b->Number), b);
        EXPECT_EQ(chained, 200);
        gone->FlushBuffers(false);
      }
      gone->CloseFile();
    }
  }
}

TEST_F(BufferCache, ChangeEpochAdvancesWhenChangedBytesLeaveTheCache) {
  Build(40, 4);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool advances;
  };
  const std::vector<Step> steps = {
      {"clean blocks read and replaced",
       [&] {
         for (int32_t n = 1; n <= 8; ++n) file.PutBuffer(Get(n));
       },
       false},
      {"a block changed, still cached", [&] { Touch(8, 0xA1); }, false},
      {"the changed block written, still cached", [&] { file.FlushBuffers(false); }, false},
      {"the once changed block replaced",
       [&] {
         for (int32_t n = 9; n <= 12; ++n) file.PutBuffer(Get(n));
       },
       true},
      {"a block appended", [&] { file.PutBuffer(Get(41)); }, false},
      {"the buffers discarded", [&] { file.FreeBuffers(); }, true},
      {"the file cut", [&] { file.ClearHeader(); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const uint32_t before = file.ChangeEpoch();
    step.act();
    EXPECT_EQ(file.ChangeEpoch() != before, step.advances);
  }
}

TEST_F(BufferCache, AdjustKeepsBuffersInUse) {
  Build(20, 2);
  table.Transaction = true;
  std::vector<TBuffer*> held;
  for (int32_t n = 1; n <= 5; ++n) held.push_back(Get(n));
  table.Transaction = false;
  file.AdjustBuffers();
  EXPECT_EQ(file.BufferCount(), 5);
  EXPECT_EQ(file.BufferLimit(), 5);
  for (int i = 0; i < 3; ++i) file.PutBuffer(held[static_cast<size_t>(i)]);
  file.AdjustBuffers();
  EXPECT_EQ(file.BufferCount(), 2);
  EXPECT_EQ(file.BufferLimit(), 2);
  EXPECT_NE(file.FindBuffer(4), nullptr);
  EXPECT_NE(file.FindBuffer(5), nullptr);
  file.PutBuffer(held[3]);
  file.PutBuffer(held[4]);
}

TEST_F(BufferCache, ExternalFlushOfAChangedBufferInUseIsCorrupt) {
  Build(20);
  TBuffer* b = Get(3);
  b->CopyBuffer(DiskBlock(3, 0x77).data());
  EXPECT_FALSE(file.FlushBuffers(true));  // the cache's own flush passes it over
  try {
    file.FlushBuffers(false);
    ADD_FAILURE() << "no error";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_FILECORRUPT);
    EXPECT_EQ(e.ErrorTableName, "blocks");
  }
  file.PutBuffer(b);
  EXPECT_TRUE(file.FlushBuffers(false));
}

TEST_F(BufferCache, ChangeDetectionMakesTheRequestRestart) {
  Build(20);
  file.PutBuffer(Get(1));
  cursor.OnDemand = [&] {
    file.FreeBuffers();  // what the table does when it finds the change
    return true;
  };
  TBuffer* b = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(file.GetBuffer(&cursor, 0, 2, false, 0, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(file.BufferCount(), 0);
  EXPECT_EQ(file.ReadCalls.size(), 1u);

  // A strict session holds the read lock already: nobody is asked.
  cursor.Strict = true;
  const int asked = cursor.OnDemandCalls;
  file.PutBuffer(Get(2));
  EXPECT_EQ(cursor.OnDemandCalls, asked);
  // Without a cursor nobody is asked either.
  TBuffer* c = nullptr;
  EXPECT_TRUE(file.GetBuffer(nullptr, 0, 3, false, 0, c));
  file.PutBuffer(c);
}

// A restart after change detection gives back buffers the cache dropped.
TEST_F(BufferCache, BuffersHeldThroughADiscardAreGivenBackSafely) {
  Build(20);
  TBuffer* held = Get(1);
  Touch(2, 0x22);
  file.FreeBuffers();
  EXPECT_EQ(file.BufferCount(), 0);
  EXPECT_FALSE(held->IsCached());
  EXPECT_EQ(Bytes(held), DiskBlock(1));
  held->CopyBuffer(DiskBlock(1, 0x11).data());  // changes nobody will write
  EXPECT_FALSE(file.FlushBuffers(false));
  file.PutBuffer(held);
  EXPECT_EQ(Bytes(Get(1)), DiskBlock(1));
  EXPECT_EQ(OnDisk(2), DiskBlock(2));
}

// A cursor's own copy of a block belongs to no cache: a flush never writes it.
TEST_F(BufferCache, BuffersOutsideTheCacheAreNeverWritten) {
  Build(20);
  {
    TBuffer copy(&file);
    copy.Number = 3;
    copy.CopyBuffer(DiskBlock(3, 0x33).data());
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_FALSE(file.FlushBuffers(false));
    // Copying into a cached buffer takes the bytes, never the number.
    TBuffer* cached = Get(5);
    cached->Copy(copy);
    EXPECT_EQ(cached->Number, 5);
    EXPECT_EQ(file.FindBuffer(5), cached);
    EXPECT_EQ(file.FindBuffer(3), nullptr);
    file.PutBuffer(cached);
    EXPECT_TRUE(file.FlushBuffers(false));
    EXPECT_EQ(OnDisk(5), DiskBlock(3, 0x33));
  }
  EXPECT_FALSE(file.FlushBuffers(false));
  EXPECT_EQ(OnDisk(3), DiskBlock(3));
}

TEST_F(BufferCache, ShortReads) {
  Build(3);
  file.Blocks = 5;  // the header claims more blocks than the file has
  TBuffer* b = nullptr;
  EXPECT_EQ(CodeOf([&] { file.GetBuffer(&cursor, 0, 4, false, 0, b); }), KORMEL_READERR);

  // Allowed short reads place only the whole blocks they got.
  table.Transaction = true;
  table.Written = true;
  EXPECT_EQ(CodeOf([&] { file.GetBuffer(&cursor, 0, 4, false, 0, b); }), KORMEL_FILECORRUPT);
  cursor.ReadAhead = 3;
  file.PutBuffer(Get(2, true, kDirectionForward));
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(2), 3 * kBlock}));
  EXPECT_NE(file.FindBuffer(3), nullptr);
  EXPECT_EQ(file.FindBuffer(4), nullptr);
}

// Blocks appended in memory are not on disk yet: a read-ahead ends before
// them, and they keep their bytes.
TEST_F(BufferCache, ReadAheadOverBlocksNotYetWritten) {
  Build(3, 16);
  Touch(4, 0x44);
  cursor.ReadAhead = 4;
  TBuffer* b = Get(2, true, kDirectionForward);
  EXPECT_EQ(file.ReadCalls.back(), (TIOCall{BlockPos(2), 2 * kBlock}));
  EXPECT_EQ(Bytes(b), DiskBlock(2));
  EXPECT_EQ(Bytes(file.FindBuffer(4)), DiskBlock(4, 0x44));
  file.PutBuffer(b);
}

TEST_F(BufferCache, ClearHeaderCutsEveryBlock) {
  Build(5);
  file.ClearHeader();
  EXPECT_TRUE(table.Written);
  EXPECT_EQ(file.GetSize(), kHeader);
  EXPECT_EQ(file.WriteCalls, (std::vector<TIOCall>{{kHeader, 0}}));
}

// A header that gives its blocks no size (a damaged one, opened only to be
// verified) makes reading or writing a block a corrupt cache, never a
// division by zero or a zero-byte write, which would cut the file.
TEST(BufferCacheDamage, BlocksWithoutASizeAreCorrupt) {
  TFileRegistry registry;
  TTestTable table;
  TTestCursor cursor;
  TTestBlockFile file(registry, &table, 0);
  file.InMemory = true;
  file.FileName = "Memory/sizeless.dat";
  file.CreateFile();
  const std::vector<uint8_t> bytes(kHeader + 3 * kBlock, 0x5A);
  file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  file.Blocks = 3;
  file.InitializeBuffers();

  TBuffer* b = nullptr;
  for (uint8_t direction : {kDirectionNone, kDirectionForward, kDirectionBackward})
    EXPECT_EQ(CodeOf([&] { file.GetBuffer(&cursor, 0, 2, true, direction, b); }), KORMEL_FILECORRUPT);
  ASSERT_TRUE(file.GetBuffer(&cursor, 0, 4, false, kDirectionNone, b));  // no read needed
  b->SetDirty(true);
  file.PutBuffer(b);
  EXPECT_EQ(CodeOf([&] { file.FlushBuffers(false); }), KORMEL_FILECORRUPT);
  EXPECT_EQ(file.WriteCalls.size(), 1u);  // only the set-up write
  EXPECT_EQ(file.GetSize(), static_cast<int64_t>(bytes.size()));
}

TEST(BufferCompare, WholeBlocksAreCompared) {
  TFileRegistry registry;
  TTestBlockFile big(registry, nullptr, 65536);
  TBuffer buffer(&big);
  std::vector<uint8_t> other(65536, 0);
  EXPECT_TRUE(buffer.IsEqualToBuffer(other.data()));
  other[65535] = 1;
  EXPECT_FALSE(buffer.IsEqualToBuffer(other.data()));
  TBuffer copy(&big);
  copy.CopyBuffer(other.data());
  EXPECT_TRUE(copy.IsDirty());
  EXPECT_FALSE(buffer.IsEqualTo(copy));
  buffer.Copy(copy);
  EXPECT_TRUE(buffer.IsEqualTo(copy));
}

// Random traffic against a plain model of the file: whatever the cache keeps,
// replaces, grows or writes, every block reads back as last changed and the
// file ends up holding exactly that.
TEST_F(BufferCache, RandomTrafficMatchesAModel) {
  const TUniformTraffic traffic{.Blocks = 10, .Buffers = 5, .Expand = 2, .Steps = 4000,
                                .Seed = 12345, .MaxReadAhead = 4, .HoldOneIn = 8, .MaxHeld = 3};
  ASSERT_NO_FATAL_FAILURE(RunUniformTraffic(traffic));
}

// Blocks written as their buffers hold them give the writes and file bytes
// of the kind's own conversion, under the same random traffic.
TEST_F(BufferCache, BlocksWrittenAsHeldMatchTheKindsWrites) {
  const TUniformTraffic traffic{.Blocks = 40, .Buffers = 12, .Expand = 3, .Steps = 3000,
                                .Seed = 977, .MaxReadAhead = 6, .HoldOneIn = 10, .MaxHeld = 2};
  std::vector<std::vector<TIOCall>> writes;
  for (bool as_held : {false, true}) {
    file.CloseFile();
    file.AsHeld = as_held;
    file.WriteCalls.clear();
    ASSERT_NO_FATAL_FAILURE(RunUniformTraffic(traffic));
    writes.push_back(file.WriteCalls);
  }
  EXPECT_GT(writes[0].size(), 10u);
  EXPECT_EQ(writes[0], writes[1]);
}

// Passes through runs of consecutive blocks, as a scan or a walk over
// records stored in key order makes them, with the hints each forward hit
// gives for the blocks ahead: every block still reads as last changed while
// runs cross gaps, blocks changed, held, replaced and dropped, the end of
// the file and blocks appended on the way.
TEST_F(BufferCache, ForwardRunsMatchAModel) {
  Build(600, 96);
  file.Expand = 8;
  std::vector<std::vector<uint8_t>> model;
  for (int32_t n = 1; n <= 600; ++n) model.push_back(DiskBlock(n));
  int32_t next = 1;
  TTraffic traffic;
  traffic.Steps = 6000;
  traffic.Seed = 7301;
  traffic.Pick = [&](std::mt19937& r, int32_t used) {
    if (r() % 64 == 0) next = static_cast<int32_t>(r() % static_cast<uint32_t>(used)) + 1;
    if (next > used + 1 || r() % 300 == 0) next = used + 1;
    return next++;
  };
  traffic.MaxReadAhead = 24;
  traffic.ForwardOnly = true;
  traffic.ChangeOneIn = 6;
  traffic.HoldOneIn = 12;
  traffic.MaxHeld = 3;
  traffic.Rare = DropOrAdjust(3);
  ASSERT_NO_FATAL_FAILURE(RunTraffic(traffic, model));
}

// A cache of hundreds of buffers under random traffic: every block reads
// back as last changed while blocks are read ahead, changed, held, written,
// replaced and dropped; then, with clean blocks only, each replacement takes
// the least recently used buffer.
TEST_F(BufferCache, LargeCacheKeepsContentsAndReplacesTheLeastRecentlyUsed) {
  constexpr int32_t kBlocks = 3000;
  constexpr int32_t kBuffers = 320;
  Build(kBlocks, kBuffers);
  file.Expand = 16;
  std::vector<std::vector<uint8_t>> model;
  for (int32_t n = 1; n <= kBlocks; ++n) model.push_back(DiskBlock(n));
  std::mt19937 random(20261213);
  // Half the requests go to a few hot blocks, as a tree's upper pages do.
  auto pick = [](std::mt19937& r, int32_t used) { return PickHotOrAny(r, used, 2, 24); };
  TTraffic traffic = MixedTraffic(20261213, 200, pick);
  traffic.Rare = DropOrAdjust(4);
  ASSERT_NO_FATAL_FAILURE(RunTraffic(traffic, model));
  file.AdjustBuffers();

  // Clean traffic: the order of last use against what each miss replaced.
  file.FreeBuffers();
  std::vector<int64_t> last_use(static_cast<size_t>(file.Blocks) + 1, -1);
  std::vector<int32_t> cached;
  for (int64_t tick = 0; tick < 20000; ++tick) {
    const int32_t n = pick(random, file.Blocks);
    const bool hit = file.FindBuffer(n) != nullptr;
    TBuffer* b = Get(n);
    ASSERT_EQ(Bytes(b), model[static_cast<size_t>(n - 1)]) << n;
    EXPECT_EQ(file.FirstBuffer(), b);
    file.PutBuffer(b);
    if (!hit) {
      auto gone = std::find_if(cached.begin(), cached.end(),
                               [&](int32_t c) { return file.FindBuffer(c) == nullptr; });
      if (gone != cached.end()) {
        const int64_t when = last_use[static_cast<size_t>(*gone)];
        const auto older = std::count_if(cached.begin(), cached.end(), [&](int32_t c) {
          return last_use[static_cast<size_t>(c)] < when;
        });
        ASSERT_EQ(older, 0) << "block " << *gone << " replaced at " << tick;
        cached.erase(gone);
      }
      cached.push_back(n);
    }
    last_use[static_cast<size_t>(n)] = tick;
    ASSERT_EQ(static_cast<int32_t>(cached.size()), file.BufferCount());
  }
}

// A cache of kExactRecencyLimit buffers or more leaves its hits in place:
// under random traffic every block still reads as last changed, and with
// clean traffic the blocks it holds after each step are those of a model of
// the chain in which a hit marks a block, a miss puts it at the front, and a
// replacement sends the marked blocks it meets at the far end to the front
// unmarked and takes the first unmarked one; a block held is passed over.
TEST_F(BufferCache, LargeCacheGivesHitBlocksASecondChance) {
  constexpr int32_t kBuffers = TBufferedFile::kExactRecencyLimit;
  constexpr int32_t kBlocks = 4 * kBuffers;
  Build(kBlocks, kBuffers);
  file.Expand = 32;
  std::vector<std::vector<uint8_t>> model;
  for (int32_t n = 1; n <= kBlocks; ++n) model.push_back(DiskBlock(n));
  // A third of the requests go to a set of blocks that fits the cache.
  auto pick = [](std::mt19937& r, int32_t used) {
    return PickHotOrAny(r, used, 3, kBuffers / 2);
  };
  TTraffic traffic = MixedTraffic(4099, 300, pick);
  traffic.Rare = [&](std::mt19937&, const std::vector<TBuffer*>&) { file.AdjustBuffers(); };
  ASSERT_NO_FATAL_FAILURE(RunTraffic(traffic, model));
  file.AdjustBuffers();

  file.FreeBuffers();
  std::list<int32_t> chain;  // front first
  std::unordered_map<int32_t, bool> marked;
  std::mt19937 random(77);
  const int32_t kept = 5;  // held throughout once cached
  TBuffer* held = nullptr;
  for (int tick = 0; tick < 30000; ++tick) {
    const int32_t n = tick == 2 * kBuffers ? kept : pick(random, file.Blocks);
    TBuffer* b = Get(n);
    ASSERT_EQ(Bytes(b), model[static_cast<size_t>(n - 1)]) << n;
    auto at = std::find(chain.begin(), chain.end(), n);
    if (at != chain.end()) {
      marked[n] = true;
    } else {
      if (static_cast<int32_t>(chain.size()) == kBuffers) {
        for (;;) {
          auto victim = std::prev(chain.end());
          while (held != nullptr && *victim == kept) --victim;
          const int32_t v = *victim;
          chain.erase(victim);
          if (!marked[v]) {
            marked.erase(v);
            break;
          }
          marked[v] = false;
          chain.push_front(v);
        }
      }
      chain.push_front(n);
      marked[n] = false;
    }
    if (tick == 2 * kBuffers) {
      held = b;
    } else {
      file.PutBuffer(b);
    }
    if (tick % 97 == 0 || tick + 1 == 30000) {
      ASSERT_EQ(static_cast<int32_t>(chain.size()), file.BufferCount()) << tick;
      for (int32_t c : chain) ASSERT_NE(file.FindBuffer(c), nullptr) << c << " at " << tick;
    }
  }
  file.PutBuffer(held);
}

// Replacements of a cache that keeps exact recency, under random traffic of
// reads, changes, appends, holds and flushes, outside a transaction and
// inside one (which spills its oldest changed blocks): each miss of a full
// cache replaces the least recently used block that is neither changed nor
// held, or, when every block not held is changed, the least recently used
// of those once written. A changed block keeps its age until it is written,
// however many replacements passed it meanwhile.
TEST_F(BufferCache, ReplacementTakesTheLeastRecentlyUsedBlockNotBusy) {
  constexpr int32_t kBuffers = 64;
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    testing::TTempFolder folder;
    Build(600, kBuffers, folder.File("replaced.dat"));
    std::vector<std::vector<uint8_t>> model;
    for (int32_t n = 1; n <= file.Blocks; ++n) model.push_back(DiskBlock(n));
    std::unordered_map<int32_t, int64_t> last_use;  // cached blocks only
    std::vector<TBuffer*> held;
    std::mt19937 random(transaction ? 4243 : 4241);
    table.Transaction = transaction;
    int32_t replacements_of_changed = 0;
    for (int64_t tick = 0; tick < 12000; ++tick) {
      const int op = static_cast<int>(random() % 100);
      if (op < 1) {
        // A commit's flush (nothing is written inside a transaction).
        table.Transaction = false;
        file.FlushBuffers(true);
        table.Transaction = transaction;
        continue;
      }
      if (op < 4) {
        if (held.size() < 4) {
          held.push_back(Get(static_cast<int32_t>(random() % file.Blocks) + 1));
          last_use[held.back()->Number] = tick;
        } else {
          file.PutBuffer(held.front());
          held.erase(held.begin());
        }
        continue;
      }
      const bool append = op < 10;
      const int32_t n = append ? file.Blocks + 1 : static_cast<int32_t>(random() % file.Blocks) + 1;
      int32_t expected = 0;
      if (file.FindBuffer(n) == nullptr && file.BufferCount() >= kBuffers) {
        // The least recently used clean block not held, else the least
        // recently used block not held.
        int64_t oldest_clean = std::numeric_limits<int64_t>::max();
        int64_t oldest = oldest_clean;
        int32_t any = 0;
        for (const auto& [c, when] : last_use) {
          const TBuffer* b = file.FindBuffer(c);
          if (b == nullptr || b->UseCount() != 0) continue;  // gone for a held block
          if (!b->IsDirty() && when < oldest_clean) {
            oldest_clean = when;
            expected = c;
          }
          if (when < oldest) {
            oldest = when;
            any = c;
          }
        }
        if (expected == 0) {
          expected = any;
          ++replacements_of_changed;
        }
      }
      TBuffer* b = Get(n);
      if (append) model.push_back(std::vector<uint8_t>(kBlock, 0));
      ASSERT_EQ(Bytes(b), model[static_cast<size_t>(n - 1)]) << n << " at " << tick;
      if (expected != 0) {
        ASSERT_EQ(file.FindBuffer(expected), nullptr) << "block " << expected << " at " << tick;
        last_use.erase(expected);
      }
      ASSERT_LE(file.BufferCount(), kBuffers) << tick;
      last_use[n] = tick;
      if (append || op < 60) {
        model[static_cast<size_t>(n - 1)] = DiskBlock(n, static_cast<uint8_t>(tick));
        b->CopyBuffer(model[static_cast<size_t>(n - 1)].data());
      }
      file.PutBuffer(b);
    }
    EXPECT_GT(replacements_of_changed, 0);
    for (TBuffer* b : held) file.PutBuffer(b);
    held.clear();
    table.Transaction = false;
    file.FlushBuffers(true);
    for (int32_t n = 1; n <= file.Blocks; ++n)
      ASSERT_EQ(OnDisk(n), model[static_cast<size_t>(n - 1)]) << n;
    file.FreeBuffers();
    file.CloseFile();
  }
}

// Blocks cached far apart and side by side, dropped and read again: the
// cache finds exactly the blocks it holds, whatever their spacing.
TEST_F(BufferCache, ScatteredAndAdjacentBlocksAreFoundAfterEveryChange) {
  Build(3000, 400);
  std::vector<int32_t> numbers;
  for (int32_t n = 1; n <= 3000; n += 17) numbers.push_back(n);    // one per group
  for (int32_t n = 2900; n <= 2999; ++n) numbers.push_back(n);     // adjacent
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int round = 0; round < 2; ++round) {
    for (int32_t n : numbers) {
      TBuffer* b = Get(n);
      ASSERT_EQ(Bytes(b), DiskBlock(n)) << n;
      file.PutBuffer(b);
    }
    for (int32_t n = 1; n <= 3000; ++n) {
      const bool held = std::find(numbers.begin(), numbers.end(), n) != numbers.end();
      TBuffer* b = file.FindBuffer(n);
      ASSERT_EQ(b != nullptr, held) << n;
      if (held) {
        ASSERT_EQ(b->Number, n);
      }
    }
    EXPECT_EQ(file.CacheMisses, static_cast<int32_t>(numbers.size()) * (round + 1));
    file.FreeBuffers();
    EXPECT_EQ(file.FindBuffer(numbers.front()), nullptr);
  }
  // A sweep through a cache smaller than the sweep replaces every block.
  for (int32_t n = 1; n <= 3000; ++n) file.PutBuffer(Get(n));
  EXPECT_EQ(file.BufferCount(), 400);
  for (int32_t n = 1; n <= 3000; ++n) ASSERT_EQ(file.FindBuffer(n) != nullptr, n > 2600) << n;
}

// A large cache filled by appends in intervals, as a long INSERT ... SELECT
// fills its table: inside a transaction each interval grows the cache past
// its limit, is written at its end and is replaced by the next; then the
// cache comes back to its limit, and blocks cut off the file and appended
// again start empty. Every block reads back as last written, from the cache
// and from the file, and the chain and the index stay in step throughout.
TEST_F(BufferCache, AppendsInIntervalsOfALargeCacheKeepEveryBlock) {
  constexpr int32_t kBuffers = 1500;
  constexpr int32_t kInterval = 2300;
  constexpr int32_t kIntervals = 4;
  Build(0, kBuffers);
  file.Expand = 100;
  std::vector<std::vector<uint8_t>> model;
  table.Transaction = true;
  for (int interval = 0; interval < kIntervals; ++interval) {
    for (int32_t i = 0; i < kInterval; ++i) {
      const int32_t n = file.Blocks + 1;
      TBuffer* b = Get(n);
      ASSERT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0)) << n;
      model.push_back(DiskBlock(n, static_cast<uint8_t>(interval * 31 + n)));
      b->CopyBuffer(model.back().data());
      file.PutBuffer(b);
    }
    EXPECT_GE(file.BufferCount(), kInterval);
    ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
    EXPECT_TRUE(file.FlushBuffers(false));
  }
  table.Transaction = false;
  file.AdjustBuffers();
  EXPECT_EQ(file.BufferCount(), kBuffers);
  EXPECT_EQ(file.BufferLimit(), kBuffers);
  ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
  const int32_t total = kInterval * kIntervals;
  for (int32_t n = 1; n <= total; ++n) {
    ASSERT_EQ(file.FindBuffer(n) != nullptr, n > total - kBuffers) << n;
    ASSERT_EQ(OnDisk(n), model[static_cast<size_t>(n - 1)]) << n;
  }

  // Cut off behind the cache: the blocks past the new end stay cached
  // until appended again, each then empty and cached once.
  file.Blocks = total - 400;
  for (int32_t i = 0; i < 600; ++i) {
    const int32_t n = file.Blocks + 1;
    TBuffer* b = Get(n);
    ASSERT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0)) << n;
    if (static_cast<size_t>(n) > model.size()) model.emplace_back();
    model[static_cast<size_t>(n - 1)] = DiskBlock(n, 0x5A);
    b->CopyBuffer(DiskBlock(n, 0x5A).data());
    file.PutBuffer(b);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
  EXPECT_EQ(file.BufferCount(), kBuffers);
  file.FlushBuffers(false);
  // Dropped and read again, from the first block up.
  file.FreeBuffers();
  for (int32_t n = 1; n <= file.Blocks; ++n) {
    TBuffer* b = Get(n, true, kDirectionForward);
    ASSERT_EQ(Bytes(b), model[static_cast<size_t>(n - 1)]) << n;
    file.PutBuffer(b);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
}

// A cache of tens of thousands of buffers, whose index takes its lines from
// the system's pages: every block appended is found with its bytes, also
// after the cache is dropped and read again, and the index is empty then;
// with a limit of exactly those blocks, and with the far larger limit of a
// table keeping its blocks in memory, whose index grows step by step with
// the blocks it holds.
TEST_F(BufferCache, VeryLargeCacheFindsEveryBlock) {
  constexpr int32_t kBlocks = 70000;
  const struct {
    const char* what;
    bool keeps;
    int32_t maxBuffers;
  } cases[] = {
      {"limit of the blocks", false, kBlocks},
      {"kept blocks, limit far above them", true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file.CloseFile();
    table.Keeps = c.keeps;
    Build(0, c.maxBuffers);
    ASSERT_GE(file.BufferLimit(), kBlocks);
    for (int32_t n = 1; n <= kBlocks; ++n) {
      TBuffer* b = Get(n);
      ASSERT_EQ(Bytes(b), std::vector<uint8_t>(kBlock, 0)) << n;
      b->CopyBuffer(DiskBlock(n, static_cast<uint8_t>(n * 7)).data());
      file.PutBuffer(b);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
    for (int32_t n = 1; n <= kBlocks; ++n) {
      const TBuffer* b = file.FindBuffer(n);
      ASSERT_NE(b, nullptr) << n;
      ASSERT_EQ(Bytes(b), DiskBlock(n, static_cast<uint8_t>(n * 7))) << n;
    }
    EXPECT_EQ(file.FindBuffer(kBlocks + 1), nullptr);
    file.FlushBuffers(false);
    file.FreeBuffers();
    for (int32_t n = 1; n <= kBlocks; n += 97) EXPECT_EQ(file.FindBuffer(n), nullptr) << n;
    for (int32_t n = kBlocks; n >= 1; n -= 13) {
      TBuffer* b = Get(n);
      ASSERT_EQ(Bytes(b), DiskBlock(n, static_cast<uint8_t>(n * 7))) << n;
      file.PutBuffer(b);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectChainMatchesIndex());
  }
}

// Random traffic on a large cache, most of it appends: blocks appended,
// replaced, dropped and read again read as last changed.
TEST_F(BufferCache, LargeCacheUnderAppendsKeepsContents) {
  constexpr int32_t kBuffers = 1200;
  Build(1500, kBuffers);
  file.Expand = 64;
  std::vector<std::vector<uint8_t>> model;
  for (int32_t n = 1; n <= 1500; ++n) model.push_back(DiskBlock(n));
  auto pick = [](std::mt19937& r, int32_t used) { return PickHotOrAny(r, used, 2, 64); };
  TTraffic traffic = MixedTraffic(5113, 2, pick);
  traffic.Rare = DropOrAdjust(5);
  ASSERT_NO_FATAL_FAILURE(RunTraffic(traffic, model));
}

// Two openers with descriptors of their own, as two processes have: a block
// cached by one is refreshed only when change detection discards its cache.
TEST(BufferCacheProcesses, AChangeByAnotherWriterIsSeenAfterTheCacheIsDiscarded) {
  testing::TTempFolder folder;
  const std::string name = folder.File("shared.dat");
  TFileRegistry mine_registry, their_registry;
  {
    TEngineFile writer(mine_registry);
    writer.FileName = name;
    writer.CreateFile();
    std::vector<uint8_t> header(kHeader, 0);
    writer.Write(header.data(), kHeader);
    for (int32_t n = 1; n <= 4; ++n) writer.Write(DiskBlock(n).data(), kBlock);
  }
  TTestTable table;
  TTestBlockFile mine(mine_registry, &table);
  mine.FileName = name;
  mine.OpenFile();
  mine.Blocks = 4;
  mine.InitializeBuffers();
  // The other writer changes block 1 and bumps the stamp in the header.
  TEngineFile theirs(their_registry);
  theirs.FileName = name;
  theirs.OpenFile();

  int32_t seen_stamp = 0;
  TTestCursor cursor;
  cursor.OnDemand = [&] {
    uint8_t stamp[4];
    TFileIOSection section(mine);
    mine.Seek(0, kFromBeginning);
    mine.Read(stamp, 4, false);
    if (GetLE32(stamp) == seen_stamp) return false;
    seen_stamp = GetLE32(stamp);
    mine.FreeBuffers();
    return true;
  };
  TBuffer* b = nullptr;
  ASSERT_TRUE(mine.GetBuffer(&cursor, 0, 1, false, 0, b));
  EXPECT_EQ(GetLE32(b->Buffer()), 1);
  EXPECT_EQ(b->Buffer()[10], 1);
  mine.PutBuffer(b);

  theirs.Seek(BlockPos(1), kFromBeginning);
  theirs.Write(DiskBlock(1, 0x99).data(), kBlock);
  uint8_t stamp[4];
  PutLE32(stamp, int32_t{1});
  theirs.Seek(0, kFromBeginning);
  theirs.Write(stamp, 4);

  ASSERT_TRUE(mine.GetBuffer(&cursor, 0, 1, false, 0, b));  // a hit: still the old bytes
  EXPECT_EQ(b->Buffer()[10], 1);
  mine.PutBuffer(b);
  EXPECT_FALSE(mine.GetBuffer(&cursor, 0, 2, false, 0, b));  // a miss finds the change
  EXPECT_EQ(mine.BufferCount(), 0);
  ASSERT_TRUE(mine.GetBuffer(&cursor, 0, 1, false, 0, b));  // the restart reads anew
  EXPECT_EQ(b->Buffer()[10], 0x99);
  mine.PutBuffer(b);
}

}  // namespace
}  // namespace kormel
