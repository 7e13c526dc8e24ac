#include "engine/core/base_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/spill_file.h"
#include "engine/core/testing/temp_folder.h"

namespace kormel {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

TEST(MemoryFile, WritesAndReadsAcrossChunks) {
  TMemoryFile file("m.dat");
  const int32_t h = file.CreateNew();
  ASSERT_EQ(h, 1);
  const std::vector<uint8_t> data = Pattern(100000);
  EXPECT_EQ(file.Write(h, data.data(), 100000), 100000);
  EXPECT_EQ(file.FileSize(), 100000);
  EXPECT_EQ(file.FileBufferSize(), 2 * TMemoryFile::kChunkSize);

  std::vector<uint8_t> back(100000);
  EXPECT_EQ(file.Seek(h, 0, kFromBeginning), 0);
  EXPECT_EQ(file.Read(h, back.data(), 100000), 100000);
  EXPECT_EQ(back, data);

  // A read is cut at the end; at or past the end, and before the start, it
  // reads nothing.
  uint8_t small[64];
  EXPECT_EQ(file.Seek(h, 99990, kFromBeginning), 99990);
  EXPECT_EQ(file.Read(h, small, 64), 10);
  EXPECT_EQ(file.Read(h, small, 64), 0);
  file.Seek(h, 200000, kFromBeginning);
  EXPECT_EQ(file.Read(h, small, 64), 0);
  file.Seek(h, -5, kFromBeginning);
  EXPECT_EQ(file.Read(h, small, 64), 0);
}

TEST(MemoryFile, HandlesKeepTheirOwnPositions) {
  TMemoryFile file("m.dat");
  const int32_t a = file.CreateNew();
  const int32_t b = file.Open();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(file.UseCount(), 2);
  const std::vector<uint8_t> data = Pattern(10);
  file.Write(a, data.data(), 10);
  uint8_t byte = 0;
  EXPECT_EQ(file.Read(b, &byte, 1), 1);
  EXPECT_EQ(byte, data[0]);
  EXPECT_EQ(file.Seek(a, 0, kFromCurrent), 10);
  EXPECT_EQ(file.Seek(b, 0, kFromCurrent), 1);

  EXPECT_EQ(file.Close(a), 0);
  EXPECT_EQ(file.Close(a), -kFileCodeNotFound);
  EXPECT_EQ(file.Read(a, &byte, 1), 0);
  EXPECT_EQ(file.Seek(a, 5, kFromBeginning), 0);
  // Handle numbers are never reused.
  EXPECT_EQ(file.Open(), b + 1);
}

TEST(MemoryFile, ZeroByteWriteCutsAtThePosition) {
  TMemoryFile file("m.dat");
  const int32_t h = file.CreateNew();
  const std::vector<uint8_t> data = Pattern(100);
  file.Write(h, data.data(), 100);
  file.Seek(h, 10, kFromBeginning);
  EXPECT_EQ(file.Write(h, nullptr, 0), 0);
  EXPECT_EQ(file.FileSize(), 10);
  EXPECT_EQ(file.Seek(h, -4, kFromEnd), 6);
}

// Bytes cut off by a truncation never come back when the file grows again.
TEST(MemoryFile, RegrownFileReadsZerosWhereItWasCut) {
  struct Case {
    int32_t written, cut, regrown_to;
  };
  const Case cases[] = {{200, 50, 150}, {70000, 100, 70000}, {140000, 65536, 131072}};
  for (const Case& c : cases) {
    TMemoryFile file("m.dat");
    const int32_t h = file.CreateNew();
    const std::vector<uint8_t> ones(static_cast<size_t>(c.written), 0xAA);
    file.Write(h, ones.data(), c.written);
    file.Seek(h, c.cut, kFromBeginning);
    file.Write(h, nullptr, 0);
    file.Seek(h, c.regrown_to - 1, kFromBeginning);
    const uint8_t last = 0x55;
    ASSERT_EQ(file.Write(h, &last, 1), 1);
    std::vector<uint8_t> back(static_cast<size_t>(c.regrown_to));
    file.Seek(h, 0, kFromBeginning);
    ASSERT_EQ(file.Read(h, back.data(), c.regrown_to), c.regrown_to);
    for (int32_t i = c.cut; i < c.regrown_to - 1; ++i)
      ASSERT_EQ(back[static_cast<size_t>(i)], 0) << "cut " << c.cut << " byte " << i;
    EXPECT_EQ(back[static_cast<size_t>(c.cut - 1)], 0xAA);
  }
}

TEST(MemoryFile, ExtendingByAZeroByteWriteReadsZeros) {
  TMemoryFile file("m.dat");
  const int32_t h = file.CreateNew();
  file.Seek(h, 70000, kFromBeginning);
  ASSERT_EQ(file.Write(h, nullptr, 0), 0);
  EXPECT_EQ(file.FileSize(), 70000);
  std::vector<uint8_t> back(70000, 1);
  file.Seek(h, 0, kFromBeginning);
  ASSERT_EQ(file.Read(h, back.data(), 70000), 70000);
  EXPECT_EQ(std::accumulate(back.begin(), back.end(), 0), 0);
}

// Positions are 32-bit signed: writes before the start or past the largest
// position fail instead of corrupting memory or wrapping.
TEST(MemoryFile, WritesOutsideThePositionRangeFail) {
  struct Case {
    int64_t position;
    int32_t bytes;
  };
  const Case cases[] = {{-1, 1}, {-100000, 10}, {2147483647LL, 1}, {2147483646LL, 2},
                        {4000000000LL, 1}, {-1, 0}};
  for (const Case& c : cases) {
    TMemoryFile file("m.dat");
    const int32_t h = file.CreateNew();
    file.Write(h, "abc", 3);
    const int64_t room = file.FileBufferSize();
    file.Seek(h, c.position, kFromBeginning);
    const uint8_t bytes[16] = {};
    EXPECT_EQ(file.Write(h, bytes, c.bytes), -1) << c.position;
    EXPECT_EQ(file.FileSize(), 3);
    EXPECT_EQ(file.FileBufferSize(), room);
  }
}

// Writes, cuts, extensions and reads at random against a plain byte vector,
// around the sizes where the first chunk grows and where chunks begin: every
// read matches, bytes never written read zero, and the memory held stays
// within what the largest size reached needs.
TEST(MemoryFile, ReadsAsAByteVectorAcrossChunkSizes) {
  const int32_t kLimits[] = {100, 4096, 9000, 65536, 65537, 140000};
  uint32_t seed = 20261214;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (const int32_t limit : kLimits) {
    TMemoryFile file("m.dat");
    const int32_t h = file.CreateNew();
    std::vector<uint8_t> model;
    int64_t largest = 0;
    for (int step = 0; step < 300; ++step) {
      const int64_t pos = next(static_cast<uint32_t>(limit) + 1);
      file.Seek(h, pos, kFromBeginning);
      switch (next(4)) {
        case 0:
        case 1: {
          const int32_t n = static_cast<int32_t>(
              std::min<int64_t>(next(static_cast<uint32_t>(limit / 4) + 2), limit - pos));
          const std::vector<uint8_t> data = Pattern(static_cast<size_t>(n), static_cast<uint8_t>(step | 1));
          ASSERT_EQ(file.Write(h, data.data(), n), n);
          if (n == 0) {
            model.resize(static_cast<size_t>(pos));
          } else {
            if (model.size() < static_cast<size_t>(pos + n)) model.resize(static_cast<size_t>(pos + n));
            std::copy(data.begin(), data.end(), model.begin() + pos);
          }
          break;
        }
        case 2:
          ASSERT_EQ(file.Write(h, nullptr, 0), 0);  // cut or extend
          model.resize(static_cast<size_t>(pos));
          break;
        default: {
          const int32_t n = static_cast<int32_t>(next(static_cast<uint32_t>(limit)) + 1);
          std::vector<uint8_t> back(static_cast<size_t>(n), 0xEE);
          const int64_t expected = std::clamp<int64_t>(static_cast<int64_t>(model.size()) - pos, 0, n);
          ASSERT_EQ(file.Read(h, back.data(), n), expected) << limit << " step " << step;
          ASSERT_TRUE(std::equal(back.begin(), back.begin() + expected, model.begin() + pos))
              << limit << " step " << step;
        }
      }
      ASSERT_EQ(file.FileSize(), static_cast<int64_t>(model.size()));
      largest = std::max<int64_t>(largest, static_cast<int64_t>(model.size()));
      const int64_t whole = (largest + TMemoryFile::kChunkSize - 1) / TMemoryFile::kChunkSize;
      ASSERT_LE(file.FileBufferSize(), largest < TMemoryFile::kChunkSize
                                           ? std::max<int64_t>(2 * largest, TMemoryFile::kFirstChunkMinimum)
                                           : whole * TMemoryFile::kChunkSize)
          << limit << " step " << step;
    }
    std::vector<uint8_t> all(model.size() + 1);
    file.Seek(h, 0, kFromBeginning);
    ASSERT_EQ(file.Read(h, all.data(), static_cast<int32_t>(all.size())), static_cast<int32_t>(model.size()));
    all.pop_back();
    EXPECT_EQ(all, model) << limit;
  }
}

// A small file takes memory sized to it, not a whole chunk.
TEST(MemoryFile, ASmallFileTakesASmallFirstChunk) {
  struct Case {
    int32_t bytes;
    int64_t room;
  };
  const Case cases[] = {{1, 4096}, {600, 4096}, {4097, 8192}, {30000, 32768}, {65536, 65536}, {65537, 131072}};
  for (const Case& c : cases) {
    TMemoryFile file("m.dat");
    const int32_t h = file.CreateNew();
    const std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.bytes));
    ASSERT_EQ(file.Write(h, data.data(), c.bytes), c.bytes);
    EXPECT_EQ(file.FileBufferSize(), c.room) << c.bytes;
  }
}

TEST(MemoryFile, CreateNewEmptiesTheFile) {
  TMemoryFile file("m.dat");
  int32_t h = file.CreateNew();
  file.Write(h, "abcdef", 6);
  file.Close(h);
  h = file.CreateNew();
  EXPECT_EQ(file.FileSize(), 0);
  EXPECT_EQ(file.FileBufferSize(), 0);
}

TEST(FileLocks, RangesNeverOverlap) {
  TMemoryFile file("m.dat");
  ASSERT_TRUE(file.Lock(100, 100));  // 100..199
  struct Case {
    int64_t offset, length;
    bool locks;
  };
  const Case cases[] = {
      {150, 11, false},  // inside
      {50, 51, false},   // ends on the first byte
      {100, 1, false},   // same start
      {199, 5, false},   // starts on the last byte
      {0, 0, false},     // empty range
      {-5, 10, false},   // before the file
      {200, 10, true},   // right after
      {90, 10, true},    // right before: 90..99
  };
  for (const Case& c : cases)
    EXPECT_EQ(file.Lock(c.offset, c.length), c.locks) << c.offset << "+" << c.length;
  // An unlock matches the start, whatever length it is given.
  EXPECT_TRUE(file.Unlock(100, 5));
  EXPECT_FALSE(file.Unlock(100, 100));
  EXPECT_FALSE(file.Unlock(150, 1));
  EXPECT_TRUE(file.Lock(150, 11));
  EXPECT_TRUE(file.Lock(9223372036854775806LL, 1));
  EXPECT_FALSE(file.Lock(9223372036854775806LL, 3));
}

// Check on a memory file and on an operating-system file alike, each made
// anew; the handle is closed afterwards.
template <class Check>
void OnEachFileKind(Check check) {
  testing::TTempFolder folder;
  TMemoryFile memory("m.dat");
  TPhysicalFile physical(folder.File("p.dat"));
  for (TBaseFile* file : std::initializer_list<TBaseFile*>{&memory, &physical}) {
    SCOPED_TRACE(file->IsMemory() ? "memory" : "physical");
    const int32_t handle = file->CreateNew();
    ASSERT_GT(handle, 0);
    check(file);
    file->Close(handle);
  }
}

// Neighbouring one-byte locks go back together, and only when each is held
// on its own.
TEST(FileLocks, UnlockBytesNeedsEveryByteHeldAlone) {
  OnEachFileKind([](TBaseFile* file) {
    for (int64_t byte : {10, 11, 12, 14}) ASSERT_TRUE(file->Lock(byte, 1));
    ASSERT_TRUE(file->Lock(20, 2));
    struct Case {
      int64_t offset, count;
    } refused[] = {{13, 2}, {12, 3}, {9, 2}, {20, 2}, {10, 0}};
    for (const Case& c : refused)
      EXPECT_FALSE(file->UnlockBytes(c.offset, c.count)) << c.offset << "+" << c.count;
    EXPECT_FALSE(file->Lock(12, 1)) << "kept after the refusals";
    EXPECT_TRUE(file->UnlockBytes(10, 3));
    EXPECT_TRUE(file->Lock(10, 3)) << "all three free";
    EXPECT_FALSE(file->Lock(14, 1));
    EXPECT_FALSE(file->Lock(21, 1));
    EXPECT_TRUE(file->Unlock(10, 3));
    EXPECT_TRUE(file->UnlockBytes(14, 1));
    EXPECT_TRUE(file->Unlock(20, 2));
  });
}

// Neighbouring one-byte locks taken together are held as if each had been
// taken alone; a run that meets a held lock takes nothing.
TEST(FileLocks, LockBytesTakesEveryByteAloneOrNone) {
  OnEachFileKind([](TBaseFile* file) {
    ASSERT_TRUE(file->Lock(20, 2));
    struct Case {
      int64_t offset, count;
    } refused[] = {{18, 3}, {21, 2}, {20, 1}, {10, 0}, {-1, 2}};
    for (const Case& c : refused)
      EXPECT_FALSE(file->LockBytes(c.offset, c.count)) << c.offset << "+" << c.count;
    EXPECT_TRUE(file->Lock(18, 1)) << "nothing kept from a refused run";
    ASSERT_TRUE(file->LockBytes(10, 5));
    EXPECT_FALSE(file->Lock(12, 1));
    EXPECT_TRUE(file->Unlock(12, 1)) << "one byte of the run alone";
    EXPECT_TRUE(file->Lock(12, 1));
    EXPECT_TRUE(file->UnlockBytes(10, 5));
    EXPECT_TRUE(file->LockBytes(10, 5)) << "all five free";
    EXPECT_TRUE(file->UnlockBytes(10, 5));
    EXPECT_TRUE(file->Unlock(18, 1));
    EXPECT_TRUE(file->Unlock(20, 2));
  });
}

// Many locks taken from the end of the file backwards, and given back in
// runs from the front: each neighbour is still refused while held, and free
// once given back. A memory file and an operating-system file alike.
TEST(FileLocks, ManyLocksInAnyOrder) {
  testing::TTempFolder folder;
  TMemoryFile memory("m.dat");
  TPhysicalFile physical(folder.File("p.dat"));
  constexpr int64_t kRuns = 300;  // runs of bytes 3r .. 3r + 1, byte 3r + 2 free
  for (TBaseFile* file : std::initializer_list<TBaseFile*>{&memory, &physical}) {
    SCOPED_TRACE(file->IsMemory() ? "memory" : "physical");
    const int32_t handle = file->CreateNew();
    ASSERT_GT(handle, 0);
    for (int64_t r = kRuns - 1; r >= 0; --r) {
      ASSERT_TRUE(file->Lock(3 * r + 1, 1));
      ASSERT_TRUE(file->Lock(3 * r, 1));
    }
    for (int64_t r = 0; r < kRuns; ++r) {
      EXPECT_FALSE(file->Lock(3 * r, 2)) << r;
      EXPECT_FALSE(file->UnlockBytes(3 * r, 3)) << r;
      EXPECT_TRUE(file->UnlockBytes(3 * r, 2)) << r;
      EXPECT_TRUE(file->Lock(3 * r, 3)) << r;
      EXPECT_TRUE(file->Unlock(3 * r, 3)) << r;
    }
    file->Close(handle);
  }
}

// ReadAt and WriteAt answer as a seek and a Read or Write would, on every
// kind of file, and leave the handle's position where those would.
TEST(PositionalCalls, AnswerAsASeekAndACallOnEveryKind) {
  testing::TTempFolder folder;
  TMemoryFile memory("m.dat");
  TPhysicalFile physical(folder.File("p.dat"));
  TSpillFile held(folder.File("s.dat"), 1 << 20);
  TSpillFile spilled(folder.File("t.dat"), 64);
  for (TBaseFile* file : std::initializer_list<TBaseFile*>{&memory, &physical, &held, &spilled}) {
    SCOPED_TRACE(file->FileName());
    const int32_t a = file->CreateNew();
    ASSERT_GT(a, 0);
    const int32_t b = file->Open();
    ASSERT_GT(b, 0);
    const std::vector<uint8_t> data = Pattern(300, 5);
    ASSERT_EQ(file->WriteAt(a, 100, data.data(), 300), 300);
    EXPECT_EQ(file->FileSize(), 400);
    EXPECT_EQ(file->Seek(a, 0, kFromCurrent), 400);
    // The other handle's position is its own.
    EXPECT_EQ(file->Seek(b, 0, kFromCurrent), 0);
    std::vector<uint8_t> back(350, 0xEE);
    EXPECT_EQ(file->ReadAt(b, 150, back.data(), 350), 250);
    EXPECT_TRUE(std::equal(data.begin() + 50, data.end(), back.begin()));
    EXPECT_EQ(file->Seek(b, 0, kFromCurrent), 400);
    // The bytes before the first write read as zeros; a sequential read
    // goes on from where the positional one ended.
    EXPECT_EQ(file->ReadAt(b, 90, back.data(), 20), 20);
    EXPECT_EQ(std::count(back.begin(), back.begin() + 10, 0), 10);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10, back.begin() + 10));
    EXPECT_EQ(file->Read(b, back.data(), 5), 5);
    EXPECT_TRUE(std::equal(data.begin() + 10, data.begin() + 15, back.begin()));
    // A write of nothing cuts the file at the given place.
    EXPECT_EQ(file->WriteAt(b, 250, nullptr, 0), 0);
    EXPECT_EQ(file->FileSize(), 250);
    EXPECT_EQ(file->ReadAt(a, 250, back.data(), 10), 0);
    file->Close(b);
    file->Close(a);
  }
}

// Threads that share one file object, each through its own handle, read
// back exactly what they wrote where they wrote it: the positional calls
// never take another thread's position.
TEST(PositionalCalls, ThreadsSharingAFileKeepTheirOwnBytes) {
  testing::TTempFolder folder;
  TPhysicalFile file(folder.File("p.dat"));
  const int32_t first = file.CreateNew();
  ASSERT_GT(first, 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  constexpr int32_t kSlot = 96;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int32_t handle = file.Open();
      std::mt19937 random(static_cast<uint32_t>(17 + t));
      std::vector<uint8_t> back(kSlot);
      for (int round = 0; round < kRounds; ++round) {
        const int64_t at = (int64_t{round % 16} * kThreads + t) * kSlot;
        const std::vector<uint8_t> bytes = Pattern(kSlot, static_cast<uint8_t>(random()));
        // Half the rounds mix in a sequential read under the section, the
        // way older callers read.
        if (file.WriteAt(handle, at, bytes.data(), kSlot) != kSlot) ++faults[t];
        if (round % 2 == 0) {
          if (file.ReadAt(handle, at, back.data(), kSlot) != kSlot) ++faults[t];
        } else {
          file.LockFileSection();
          file.Seek(handle, at, kFromBeginning);
          if (file.Read(handle, back.data(), kSlot) != kSlot) ++faults[t];
          file.UnlockFileSection();
        }
        if (back != bytes) ++faults[t];
      }
      file.Close(handle);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(kThreads, 0));
  file.Close(first);
}

// Two processes on one file, each holding byte-range locks, read and write
// it positionally: each sees the other's bytes, and a lock one holds is
// refused to the other until it is given back.
TEST(PositionalCalls, TwoProcessesWithByteRangeLocks) {
  testing::TTempFolder folder;
  const std::string name = folder.File("p.dat");
  TPhysicalFile file(name);
  const int32_t handle = file.CreateNew();
  ASSERT_GT(handle, 0);
  file.Close(handle);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const std::vector<uint8_t> mine = Pattern(100, 3);
  const std::vector<uint8_t> theirs = Pattern(100, 9);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child: locks bytes 100..109 and writes 0..99, then checks the
    // parent's bytes at 200..299 and lets go of its lock when told.
    TPhysicalFile child(name);
    const int32_t h = child.Open();
    char c = (h > 0 && child.LockBytes(100, 10) &&
              child.WriteAt(h, 0, theirs.data(), 100) == 100)
                 ? 'y'
                 : 'n';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(3);
    std::vector<uint8_t> back(100);
    const bool seen = child.ReadAt(h, 200, back.data(), 100) == 100 && back == mine &&
                      !child.Lock(205, 1);
    c = seen && child.UnlockBytes(100, 10) ? 'y' : 'n';
    if (write(to_parent[1], &c, 1) != 1) _exit(4);
    if (read(to_child[0], &c, 1) != 1) _exit(5);
    child.Close(h);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const int32_t h = file.Open();
  ASSERT_GT(h, 0);
  EXPECT_FALSE(file.Lock(105, 1));
  EXPECT_FALSE(file.LockBytes(99, 2));
  ASSERT_TRUE(file.LockBytes(200, 10));
  EXPECT_EQ(file.WriteAt(h, 200, mine.data(), 100), 100);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(file.ReadAt(h, 0, back.data(), 100), 100);
  EXPECT_EQ(back, theirs);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_TRUE(file.Lock(105, 1));
  EXPECT_TRUE(file.Unlock(105, 1));
  EXPECT_TRUE(file.UnlockBytes(200, 10));
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
  file.Close(h);
}

}  // namespace
}  // namespace kormel
