// A SELECT by key with one parameter, prepared once and run with a new key
// each time, through the query component beside the SQL statement object
// directly.
//
//  - Statement: ExecuteStatement with a one-integer parameter buffer, then
//    the row's Name read from the result cursor.
//  - Query: Close, ParamByName("ID").SetAsInteger, Open, then
//    FieldByName("Name").AsString.
//
// Each side runs live (the result reads the table through a filter) and
// canned (the result is a temporary table). Rows: KORMEL_BENCH_ROWS (default
// 10,000); runs per benchmark: KORMEL_BENCH_RUNS (default 100,000). The
// ratio query / statement is the component's cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_query.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/testing/temp_folder.h"
#include "engine//core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

int32_t FromEnvironment(const char* name, int32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::max(1, std::atoi(text)) : fallback;
}

int32_t Rows() { return FromEnvironment("KORMEL_BENCH_ROWS", 10000); }
int32_t Runs() { return FromEnvironment("KORMEL_BENCH_RUNS", 100000); }

constexpr const char* kSelect = "SELECT ID, Name, Price FROM Item WHERE ID = ";

struct TSide {
  testing::TTempFolder Temp;
  std::filesystem::path Folder = Temp.Folder();
  std::string Path = Folder.string();

  TSide() {
    DataAccessStartup();
    GetEngineComponent()->DefaultSession()->Open();
    Fill();
  }
  ~TSide() { DataAccessShutdown(); }

  void Fill() {
    TKORMELQuery create;
    create.SetDatabaseName(Path);
    create.SetSQL("CREATE TABLE Item (ID INTEGER, Name CHAR(20), Price FLOAT, PRIMARY KEY (ID))");
    create.ExecSQL();
    TKORMELTable table;
    table.SetTableName(Path + "/Item");
    table.Open();
    for (int32_t n = 1; n <= Rows(); ++n) {
      table.Append();
      table.Fields()[0]->SetAsInteger(n);
      table.Fields()[1]->SetAsString("Item " + std::to_string(n));
      table.Fields()[2]->SetAsFloat(n / 100.0);
      table.Post();
    }
    table.Close();
  }
};

TSide& Side() {
  static TSide side;
  return side;
}

void BM_Statement(benchmark::State& state) {
  const bool live = state.range(0) != 0;
  TSide& side = Side();
  TDataSession* session = GetEngineComponent()->DefaultSession()->Handle();
  TDataDirectory* directory =
      session->OpenDataDirectory("Bench", side.Path, {.CompareNames = true});
  size_t sum = 0;
  {
    TQueryStatement statement(directory);
    statement.SetWantLiveResult(live);
    statement.PrepareStatement((std::string(kSelect) + "?").c_str(), 1, 1);
    TFieldDefinition descriptor;
    descriptor.FieldNum = 1;
    descriptor.FieldName = "ID";
    descriptor.DataType = dtInteger;
    descriptor.DataSize = 4;
    TFieldDefinition* descriptors[] = {&descriptor};
    uint8_t values[5] = {1};
    std::string plan;
    std::vector<uint8_t> record;
    uint8_t name[32];
    int32_t key = 0;
    for (auto _ : state) {
      key = key % Rows() + 1;
      PutLE32(values + 1, static_cast<uint32_t>(key));
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result, 1, descriptors, sizeof values, values, {}, plan);
      record.resize(result->RecordSize());
      bool blank = true;
      result->SetToBegin();
      if (result->GetNextRecord(record.data()) == 0) result->GetField(2, record.data(), name, blank);
      sum += blank ? 0 : std::strlen(reinterpret_cast<char*>(name));
    }
  }
  session->CloseDataDirectory(directory, false);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_Query(benchmark::State& state) {
  const bool live = state.range(0) != 0;
  TSide& side = Side();
  size_t sum = 0;
  TKORMELQuery query;
  query.SetDatabaseName(side.Path);
  query.SetRequestLive(live);
  query.SetSQL(std::string(kSelect) + ":ID");
  query.Prepare();
  TKORMELParam* id = query.ParamByName("ID");
  int32_t key = 0;
  for (auto _ : state) {
    key = key % Rows() + 1;
    query.Close();
    id->SetAsInteger(key);
    query.Open();
    sum += query.FieldByName("Name")->AsString().size();
  }
  query.Close();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Statement)->ArgName("live")->Arg(1)->Arg(0)->Iterations(Runs());
BENCHMARK(BM_Query)->ArgName("live")->Arg(1)->Arg(0)->Iterations(Runs());

}  // namespace
}  // namespace kormel
