// The floor under a small SELECT: the system calls the multi-process
// protocol makes for one statement, replayed alone in a tight loop on files
// of the same sizes with the same lock bytes, without the engine's own work.
// The sequences are those strace shows for a 300-row table (data 23,552
// bytes, index 41,472, journal 1,184):
//   - OneShotKeptTable: a statement that opens a table the folder keeps
//     between statements: the three share locks taken back, each name
//     checked against its file, the journal's first word, the data header
//     read and the data file's size, then under the read-lock byte the
//     journal's first word, the data header and the rows' blocks, the share
//     locks let go (18 calls);
//   - HeldOpen: a statement on a table another cursor holds open, or a
//     kept statement executed again: the journal's first word and the
//     header read under the read-lock byte (5 calls).
//   - PostAlone: an append on a shared cursor, committed alone (strace of
//     posting_bench's each-post case at 300 rows): the transaction byte
//     and the write region of the lock file, the journal's first word, the
//     data header, the record's lock byte in the data file, both files'
//     sizes, an index page read back for its old bytes, the journal batch,
//     the record and header of the data file, the index pages and header,
//     the journal cleared, and the three locks let go (18 calls).
// Beside each the whole statement's cost comes from point_select_bench and
// sql_statement_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"

namespace kormel {
namespace {

struct TReplayFiles {
  testing::TTempFolder folder;
  std::string dataName, indexName, journalName;
  int lock = -1, data = -1, index = -1, journal = -1;

  static int Make(const std::string& name, size_t size) {
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    std::vector<uint8_t> bytes(size, 1);
    if (fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(size))
      return -1;
    return fd;
  }
  TReplayFiles()
      : dataName(folder.File("t1.dat")),
        indexName(folder.File("t1.idx")),
        journalName(folder.File("t1.jnl")) {
    lock = Make(folder.File("kormel.lck"), 8);
    data = Make(dataName, 23552);
    index = Make(indexName, 41472);
    journal = Make(journalName, 1184);
  }
  ~TReplayFiles() {
    for (int fd : {lock, data, index, journal})
      if (fd >= 0) close(fd);
  }
  void LockByte(short type, off_t at) const {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = 1;
    fcntl(lock, F_OFD_SETLK, &range);
  }
  static void LockRange(int fd, short type, off_t at, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = at;
    range.l_len = length;
    fcntl(fd, F_OFD_SETLK, &range);
  }
};

TReplayFiles& Files() {
  static TReplayFiles files;
  return files;
}

constexpr off_t kReadLockByte = 4294875659;

void BM_Replay_OneShotKeptTable(benchmark::State& state) {
  const TReplayFiles& f = Files();
  std::vector<uint8_t> buffer(16384);
  struct stat st {};
  for (auto _ : state) {
    flock(f.data, LOCK_SH | LOCK_NB);
    stat(f.dataName.c_str(), &st);
    flock(f.index, LOCK_SH | LOCK_NB);
    stat(f.indexName.c_str(), &st);
    flock(f.journal, LOCK_SH | LOCK_NB);
    stat(f.journalName.c_str(), &st);
    benchmark::DoNotOptimize(pread(f.journal, buffer.data(), 4, 0));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(lseek(f.data, 0, SEEK_END));
    f.LockByte(F_WRLCK, kReadLockByte + 1);
    benchmark::DoNotOptimize(pread(f.journal, buffer.data(), 4, 0));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 4096, 4352));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 15104, 8448));
    f.LockByte(F_UNLCK, kReadLockByte + 1);
    flock(f.data, LOCK_UN);
    flock(f.index, LOCK_UN);
    flock(f.journal, LOCK_UN);
  }
  state.counters["calls"] = 18;
}

void BM_Replay_HeldOpen(benchmark::State& state) {
  const TReplayFiles& f = Files();
  std::vector<uint8_t> buffer(512);
  for (auto _ : state) {
    f.LockByte(F_WRLCK, kReadLockByte);
    benchmark::DoNotOptimize(pread(f.journal, buffer.data(), 4, 0));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 48, 3584));
    f.LockByte(F_UNLCK, kReadLockByte);
  }
  state.counters["calls"] = 5;
}

void BM_Replay_PostAlone(benchmark::State& state) {
  const TReplayFiles& f = Files();
  constexpr off_t kTransByte = 4294901759;
  constexpr off_t kWriteRegion = 4294828033;
  constexpr off_t kWriteRegionLength = 65535;
  constexpr off_t kRecordByte = 4294966995;
  std::vector<uint8_t> buffer(12288, 1);
  for (auto _ : state) {
    TReplayFiles::LockRange(f.lock, F_WRLCK, kTransByte, 1);
    TReplayFiles::LockRange(f.lock, F_WRLCK, kWriteRegion, kWriteRegionLength);
    benchmark::DoNotOptimize(pread(f.journal, buffer.data(), 4, 0));
    benchmark::DoNotOptimize(pread(f.data, buffer.data(), 512, 0));
    TReplayFiles::LockRange(f.data, F_WRLCK, kRecordByte, 1);
    benchmark::DoNotOptimize(lseek(f.data, 0, SEEK_END));
    benchmark::DoNotOptimize(lseek(f.index, 0, SEEK_END));
    benchmark::DoNotOptimize(pread(f.index, buffer.data(), 4096, 37376));
    benchmark::DoNotOptimize(pwrite(f.journal, buffer.data(), 2560, 0));
    benchmark::DoNotOptimize(pwrite(f.data, buffer.data(), 104, 36984));
    benchmark::DoNotOptimize(pwrite(f.data, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 12288, 29184));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 4096, 45568));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pwrite(f.journal, buffer.data(), 32, 0));
    TReplayFiles::LockRange(f.data, F_UNLCK, kRecordByte, 1);
    TReplayFiles::LockRange(f.lock, F_UNLCK, kWriteRegion, kWriteRegionLength);
    TReplayFiles::LockRange(f.lock, F_UNLCK, kTransByte, 1);
  }
  state.counters["calls"] = 18;
}

BENCHMARK(BM_Replay_OneShotKeptTable);
BENCHMARK(BM_Replay_HeldOpen);
BENCHMARK(BM_Replay_PostAlone);

}  // namespace
}  // namespace kormel
