// Record locks and change detection of a shared open table on disk: a
// record lock and unlock (one byte lock each way; the table's lock-file read
// lock stays held, as between the operations of one cursor read), the same
// with the read lock given back each time (so every lock runs change
// detection), and the change-detection check alone (one 512-byte header
// read and a stamp compare).
#include <benchmark/benchmark.h>

#include <memory>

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
        session->OpenDataDirectory("Bench", folder.Path(), false, false, true);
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

}  // namespace
}  // namespace kormel
