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
//   - PostAloneLargeTable: the same post on a table of 100,000 records
//     (strace of posting_bench's each-post case at KORMEL_BENCH_RECORDS=
//     100000: data 10.4 MB growing by one 104-byte record a post, index
//     7.7 MB): per post on average 1.6 index pages read back for their old
//     bytes, a journal batch of about 3 KB, 5.6 single index pages and 1.7
//     runs of two written: the same six places each post (upper pages and
//     the ascending indexes' last leaves, one a run of two) and the PLU
//     key's leaf, with now and then its parent, read back and written;
//     here alternately 2 and 1 such pages, from a fixed seed (24 calls on
//     average).
// Beside each the whole statement's cost comes from point_select_bench and
// sql_statement_bench (the post's from posting_bench).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"

namespace kormel {
namespace {

struct TReplayFiles {
  testing::TTempFolder folder;
  std::string dataName, indexName, journalName;
  int lock = -1, data = -1, index = -1, journal = -1;

  // Piece: the bytes of each write that makes the file (0: one write). A
  // file grown by the engine's block writes is cached in pieces of their
  // size; one made by a single large write is cached in large pieces, and
  // each later page write into one walks the whole piece.
  static int Make(const std::string& name, size_t size, size_t piece = 0) {
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (piece == 0) piece = size;
    std::vector<uint8_t> bytes(piece, 1);
    for (size_t at = 0; fd >= 0 && at < size; at += piece) {
      const size_t count = std::min(piece, size - at);
      if (pwrite(fd, bytes.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count))
        return -1;
    }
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

// A post's opening calls: the transaction byte and the write region of the
// lock file, the journal's first word, the data header, the record's lock
// byte, both files' sizes; and its closing ones, the three locks let go.
constexpr off_t kTransByte = 4294901759;
constexpr off_t kWriteRegion = 4294828033;
constexpr off_t kWriteRegionLength = 65535;
constexpr off_t kFirstRecordByte = 4294966995;

void OpenPost(const TReplayFiles& f, off_t RecordByte, uint8_t* Buffer) {
  TReplayFiles::LockRange(f.lock, F_WRLCK, kTransByte, 1);
  TReplayFiles::LockRange(f.lock, F_WRLCK, kWriteRegion, kWriteRegionLength);
  benchmark::DoNotOptimize(pread(f.journal, Buffer, 4, 0));
  benchmark::DoNotOptimize(pread(f.data, Buffer, 512, 0));
  TReplayFiles::LockRange(f.data, F_WRLCK, RecordByte, 1);
  benchmark::DoNotOptimize(lseek(f.data, 0, SEEK_END));
  benchmark::DoNotOptimize(lseek(f.index, 0, SEEK_END));
}

void ClosePost(const TReplayFiles& f, off_t RecordByte) {
  TReplayFiles::LockRange(f.data, F_UNLCK, RecordByte, 1);
  TReplayFiles::LockRange(f.lock, F_UNLCK, kWriteRegion, kWriteRegionLength);
  TReplayFiles::LockRange(f.lock, F_UNLCK, kTransByte, 1);
}

void BM_Replay_PostAlone(benchmark::State& state) {
  const TReplayFiles& f = Files();
  constexpr off_t kRecordByte = kFirstRecordByte;
  std::vector<uint8_t> buffer(12288, 1);
  for (auto _ : state) {
    OpenPost(f, kRecordByte, buffer.data());
    benchmark::DoNotOptimize(pread(f.index, buffer.data(), 4096, 37376));
    benchmark::DoNotOptimize(pwrite(f.journal, buffer.data(), 2560, 0));
    benchmark::DoNotOptimize(pwrite(f.data, buffer.data(), 104, 36984));
    benchmark::DoNotOptimize(pwrite(f.data, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 12288, 29184));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 4096, 45568));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pwrite(f.journal, buffer.data(), 32, 0));
    ClosePost(f, kRecordByte);
  }
  state.counters["calls"] = 18;
}

void BM_Replay_PostAloneLargeTable(benchmark::State& state) {
  constexpr size_t kDataBytes = 10405888;
  constexpr size_t kIndexBytes = 7717376;
  constexpr off_t kIndexHeader = 512;
  constexpr off_t kPage = 4096;
  constexpr off_t kPages = (kIndexBytes - kIndexHeader) / kPage - 2;
  // The pages every post rewrites (the indexes' upper pages and the two
  // ascending indexes' last leaves), one of them a run of two.
  constexpr off_t kEveryPost[] = {1458688, 3351040, 6672896, 7705088, 7713280};
  constexpr off_t kEveryPostRun = 5386752;
  // The small table's files made large: the same names, lock file and journal.
  TReplayFiles f;
  close(f.data);
  close(f.index);
  f.data = TReplayFiles::Make(f.dataName, kDataBytes, kPage);
  f.index = TReplayFiles::Make(f.indexName, kIndexBytes, kPage);
  std::vector<uint8_t> buffer(2 * kPage, 1);
  std::mt19937 pages(20261215);
  off_t record_end = kDataBytes;
  int64_t calls = 0;
  bool even = true;
  off_t leaves[2] = {};
  for (auto _ : state) {
    const off_t record_byte = kFirstRecordByte - (record_end - kDataBytes) / 104;
    OpenPost(f, record_byte, buffer.data());
    // The key's leaf in the PLU index (and now and then its parent), not
    // written by the last post: read back for its old bytes.
    const int scattered = even ? 2 : 1;
    for (int r = 0; r < scattered; ++r) {
      leaves[r] = kIndexHeader + static_cast<off_t>(pages() % kPages) * kPage;
      benchmark::DoNotOptimize(pread(f.index, buffer.data(), kPage, leaves[r]));
    }
    benchmark::DoNotOptimize(pwrite(f.journal, buffer.data(), 3008, 0));
    benchmark::DoNotOptimize(pwrite(f.data, buffer.data(), 104, record_end));
    record_end += 104;
    benchmark::DoNotOptimize(pwrite(f.data, buffer.data(), 512, 0));
    for (off_t at : kEveryPost) benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), kPage, at));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 2 * kPage, kEveryPostRun));
    for (int w = 0; w < scattered; ++w)
      benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), kPage, leaves[w]));
    benchmark::DoNotOptimize(pwrite(f.index, buffer.data(), 512, 0));
    benchmark::DoNotOptimize(pwrite(f.journal, buffer.data(), 32, 0));
    ClosePost(f, record_byte);
    calls += 21 + 2 * scattered;
    even = !even;
  }
  state.counters["calls"] =
      state.iterations() > 0 ? static_cast<double>(calls) / static_cast<double>(state.iterations())
                             : 0.0;
}

BENCHMARK(BM_Replay_OneShotKeptTable);
BENCHMARK(BM_Replay_HeldOpen);
BENCHMARK(BM_Replay_PostAlone);
BENCHMARK(BM_Replay_PostAloneLargeTable);

}  // namespace
}  // namespace kormel
