// Record locks and change detection of a shared open table on disk: a
// record lock and unlock (one byte lock each way; the table's lock-file read
// lock stays held, as between the operations of one cursor read), the same
// with the read lock given back each time (so every lock runs change
// detection), and the change-detection check alone (one 512-byte header
// read and a stamp compare).
//
// A transaction's record locks: Arg changes of records ten apart (as an
// update of every tenth row leaves them: no two lock bytes adjacent, so
// the kernel can't merge them), each locked and released inside the
// folder's transaction and held to its commit, the commit's release
// included; beside it the same lock bytes taken and given back with bare
// open-file-description locks on a file of their own, nothing else. The
// kernel keeps a file's byte-range locks in one list that every new lock
// walks whole, so both grow with the locks already held: the second is the
// floor of the first while the protocol holds one byte per changed record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/field_sizes.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/data_types.h"

namespace kormel {
namespace {

struct TBenchTable {
  TDataEngine engine;
  testing::TTempFolder folder;
  TDataTable* table = nullptr;

  TBenchTable() {
    engine.Initialize("kormel.lck");
    TDataTable::Install();
    TDataSession* session = engine.StartDataSession();
    TDataDirectory* directory =
        session->OpenDataDirectory("Bench", folder.Path(), {.CompareNames = true});
    TTableSettings definition;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    TFieldDefinition field = testing::MakeField(1, "Name", dtString, 20);
    field.Offset = 25;
    definition.FieldDefinitions = {field};
    TSharedTable* created = directory->CreateDataTable("orders", false, definition);
    directory->CloseDataTable(created, true, {});
    table = static_cast<TDataTable*>(directory->OpenDataTable("orders", "", {}));
  }
};

void BM_LockUnlockRecord(benchmark::State& state) {
  TBenchTable bench;
  TDataTable& table = *bench.table;
  int32_t record = 1;
  for (auto _ : state) {
    table.LockRecord(record);
    table.UnlockRecord(record);
    record = record % 1000 + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockRecord);

void BM_LockUnlockRecordWithReadLock(benchmark::State& state) {
  TBenchTable bench;
  TDataTable& table = *bench.table;
  for (auto _ : state) {
    table.LockRecord(1);
    table.UnlockRecord(1);
    table.ReadUnlockTable();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockRecordWithReadLock);

void BM_ChangeDetection(benchmark::State& state) {
  TBenchTable bench;
  TDataTable& table = *bench.table;
  for (auto _ : state) benchmark::DoNotOptimize(table.PerformChangeDetection());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChangeDetection);

constexpr int32_t kChangedRecordStride = 10;

// Seconds per change over the whole timed run.
void SetPerChange(benchmark::State& state, int64_t changes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * changes);
  state.counters["per_change"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(changes),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TransactionRecordLocks(benchmark::State& state) {
  TBenchTable bench;
  TDataTable& table = *bench.table;
  TDataDirectory& folder = table.DataDirectory;
  const int32_t changes = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    folder.StartTransaction(false, nullptr);
    for (int32_t n = 1; n <= changes; ++n) {
      table.LockRecord(n * kChangedRecordStride);
      table.UnlockRecord(n * kChangedRecordStride);
    }
    folder.CommitTransaction({});
    table.ReadUnlockTable();
  }
  SetPerChange(state, changes);
}
// 200,000 changes take minutes on either side; run them by hand
// (--benchmark_filter with the Arg added).
BENCHMARK(BM_TransactionRecordLocks)
    ->Arg(1000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

bool SetByteLock(int handle, short type, int64_t offset) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = offset;
  request.l_len = 1;
  return fcntl(handle, F_OFD_SETLK, &request) == 0;
}

void BM_RecordLockBytesReplay(benchmark::State& state) {
  testing::TTempFolder folder;
  const std::string name = folder.File("replay");
  const int handle = ::open(name.c_str(), O_RDWR | O_CREAT, 0644);
  if (handle < 0) {
    state.SkipWithError("no file to lock");
    return;
  }
  const int64_t changes = state.range(0);
  const int64_t record_lock_byte = GetDataEngine() != nullptr ? GetDataEngine()->RecordLockByte
                                                              : int64_t{4294967295};
  for (auto _ : state) {
    for (int64_t n = 1; n <= changes; ++n)
      if (!SetByteLock(handle, F_WRLCK, record_lock_byte - n * kChangedRecordStride))
        state.SkipWithError("a lock byte was refused");
    for (int64_t n = changes; n >= 1; --n)
      SetByteLock(handle, F_UNLCK, record_lock_byte - n * kChangedRecordStride);
  }
  ::close(handle);
  SetPerChange(state, changes);
}
BENCHMARK(BM_RecordLockBytesReplay)
    ->Arg(1000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
