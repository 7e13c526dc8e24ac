// Reading receipt-detail records to the end through a table component's
// fields beside the cursor directly: transaction number, line number, PLU
// text, description, quantity, price and date.
//
//  - Cursor: GetNextRecord, then GetField of each field.
//  - Table: Next, then each field read as its type (AsInteger, AsString,
//    AsFloat, AsDateTime).
//
//  - Cursor as values: the cursor's read handing back what the table's
//    reads hand their caller (a string per text, the date as TDateTime):
//    the work no field layer can leave out.
//
// Records: KORMEL_BENCH_RECORDS (default 1,000,000), filled once through the
// cursor's posting in one transaction. The ratio table / cursor is the
// dataset layer's cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "classlib/date_time.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/testing/temp_folder.h"
#include "engine//core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/field_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

// Builds one table of generated receipt lines and times three ways of reading it from first record
// to last. The first benchmark to call Side() pays for startup and filling, before its timed loop;
// later ones reuse the same folder and session. An iteration opens its own cursor or table, reads
// to the end and closes it, adding what it reads to a sum that keeps the reads from being
// optimized away. The record count comes from the environment, and text that is not a number, zero
// or a negative count gives one record.
int32_t Records() {
  const char* text = std::getenv("KORMEL_BENCH_RECORDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1000000;
}

// Owns the folder, the running engine and the filled table. Members initialize in declaration
// order, so Folder and Path can build on Temp, and all three exist before the constructor body
// runs.
struct TSide {
  testing::TTempFolder Temp;
  std::filesystem::path Folder = Temp.Folder();
  // The trailing slash lets a caller form a table name by plain concatenation, as in Path +
  // "Lines".
  std::string Path = Folder.string() + "/";

  TSide() {
    DataAccessStartup();
    // The session must be open before Fill takes its handle.
    GetEngineComponent()->DefaultSession()->Open();
    Fill();
  }
  // The destructor body runs before the members are destroyed, so the engine shuts down while Temp
  // still exists.
  ~TSide() { DataAccessShutdown(); }

  void Fill() {
    using testing::MakeField;
    TDataSession* session = GetEngineComponent()->DefaultSession()->Handle();
    TDataDirectory* directory = session->OpenDataDirectory("Bench", Path, {.CompareNames = true});
    // The numbers 1 to 7 are the ones PutField and GetField use below; the table component's
    // Fields() counts the same fields from 0.
    std::vector<TFieldDefinition> fields = {
        MakeField(1, "TransNo", dtInteger, 0),  MakeField(2, "LineNo", dtSmallInt, 0),
        MakeField(3, "PLU", dtString, 13),      MakeField(4, "Description", dtString, 30),
        MakeField(5, "Quantity", dtFloat, 0),   MakeField(6, "Price", dtFloat, 0),
        MakeField(7, "SaleDate", dtDate, 0)};
    std::vector<TIndexDefinition> indexes(kIndexSlotCount);
    {
      // The exclusive cursor lives only in this block, so it is gone before Append opens the table
      // with a cursor of its own.
      TDataCursor creator(directory);
      creator.SetTableName("Lines");
      creator.SetExclusive(true);
      TTableSettings settings;
      settings.IndexPageSize = 4096;
      settings.BlobBlockSize = 512;
      settings.LastAutoIncID = -1;
      settings.FieldDefinitions = fields;
      settings.IndexDefinitions = indexes;
      CreateTable(creator, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/false);
    }
    Append(directory);
    session->CloseDataDirectory(directory, false);
  }

  // The cursor goes before its folder.
  static void Append(TDataDirectory* directory) {
    TDataCursor cursor(directory);
    cursor.SetTableName("Lines");
    cursor.OpenCursor();
    // One record image serves every append; ClearRecord resets it each time so no bytes carry over
    // from the previous record.
    std::vector<uint8_t> image(cursor.RecordSize(), 0);
    directory->StartTransaction(false, nullptr);
    static const char* const kWords[] = {"Milk 1L", "Bread white", "Coffee beans 500g",
                                         "Apples loose", "Butter 250g"};
    for (int32_t n = 0; n < Records(); ++n) {
      cursor.ClearRecord(image.data());
      uint8_t bytes[8];
      // Five lines make one transaction number: n = 0 to 4 gives TransNo 1 with LineNo 1 to 5, and
      // n = 7 gives TransNo 2, LineNo 3.
      PutLE32(bytes, static_cast<uint32_t>(n / 5 + 1));
      cursor.PutField(1, image.data(), bytes, false, false);
      PutLE16(bytes, static_cast<uint16_t>(n % 5 + 1));
      cursor.PutField(2, image.data(), bytes, false, false);
      // The base has 13 digits and n cannot add a fourteenth, so the text exactly fills the
      // 13-character PLU field.
      const std::string plu = std::to_string(4000000000000LL + n);
      cursor.PutField(3, image.data(), reinterpret_cast<const uint8_t*>(plu.c_str()), false,
                      false);
      cursor.PutField(4, image.data(), reinterpret_cast<const uint8_t*>(kWords[n % 5]), false,
                      false);
      // Quantity cycles through 1 to 7 and price through 0.00 to 99.99; n = 12345 gives quantity 5
      // and price 23.45.
      const double quantity = 1 + n % 7, price = (n % 10000) / 100.0;
      std::memcpy(bytes, &quantity, 8);
      cursor.PutField(5, image.data(), bytes, false, false);
      std::memcpy(bytes, &price, 8);
      cursor.PutField(6, image.data(), bytes, false, false);
      // The day number advances once per 2,000 records, so the default million records span 500
      // dates, 739000 to 739499.
      PutLE32(bytes, static_cast<uint32_t>(739000 + n / 2000));
      cursor.PutField(7, image.data(), bytes, false, false);
      cursor.AppendRecord(image.data(), {.SetRecordHash = true});
    }
    // Commits while the cursor that made the appends is still open; the cursor closes only
    // afterwards.
    directory->CommitTransaction({.ForceFlush = true});
    cursor.CloseCursor(false);
  }
};

// Exists for its side effect: initializing this constant runs the lambda at program startup, which
// puts the record count and conditions into the benchmark report's context.
const bool kConfigurationNoted = [] {
  benchmark::AddCustomContext("records", std::to_string(Records()));
  benchmark::AddCustomContext("cache and sharing",
                              "every side: the default session's cache budget, the table opened "
                              "shared, outside a transaction");
  return true;
}();

// A function-local static is built on the first call and destroyed at program exit, so the table
// is filled once however many benchmarks run.
TSide& Side() {
  static TSide side;
  return side;
}

void BM_CursorReadToEnd(benchmark::State& state) {
  TSide& side = Side();
  TDataSession* session = GetEngineComponent()->DefaultSession()->Handle();
  TDataDirectory* directory =
      session->OpenDataDirectory("Bench", side.Path, {.CompareNames = true});
  int64_t rows = 0;
  double sum = 0;
  for (auto _ : state) {
    // Opening and closing the cursor fall inside the timed loop, as they do for the table
    // component, so the sides stay comparable.
    TDataCursor cursor(directory);
    cursor.SetTableName("Lines");
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    // Large enough for the widest field, Description, with its 30 characters and a terminator.
    uint8_t value[32];
    bool blank = false;
    cursor.SetToBegin();
    // Zero means a record was delivered; any other result ends the pass.
    while (cursor.GetNextRecord(record.data()) == 0) {
      for (uint16_t field = 1; field <= 7; ++field) {
        cursor.GetField(field, record.data(), value, blank);
        // Only the first byte is used: this loop measures fetching each field's raw bytes, without
        // turning them into typed values.
        sum += value[0];
      }
      ++rows;
    }
    cursor.CloseCursor(false);
  }
  benchmark::DoNotOptimize(sum);
  // The cursors are local to the loop body, so the last one is destroyed before its directory
  // closes.
  session->CloseDataDirectory(directory, false);
  // rows adds up over all iterations, so the reported rate is records per second, not passes per
  // second.
  state.SetItemsProcessed(rows);
}

void BM_CursorReadAsValuesToEnd(benchmark::State& state) {
  TSide& side = Side();
  TDataSession* session = GetEngineComponent()->DefaultSession()->Handle();
  TDataDirectory* directory =
      session->OpenDataDirectory("Bench", side.Path, {.CompareNames = true});
  int64_t rows = 0;
  double sum = 0;
  for (auto _ : state) {
    TDataCursor cursor(directory);
    cursor.SetTableName("Lines");
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    uint8_t value[32];
    bool blank = false;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      cursor.GetField(1, record.data(), value, blank);
      // The casts to signed types restore the sign that the unsigned little-endian readers drop.
      sum += static_cast<int32_t>(GetLE32(value));
      cursor.GetField(2, record.data(), value, blank);
      sum += static_cast<int16_t>(GetLE16(value));
      for (uint16_t field = 3; field <= 4; ++field) {
        cursor.GetField(field, record.data(), value, blank);
        // strnlen stops at the terminator or at the end of the buffer, and building the string is
        // part of the cost being measured.
        const std::string text(reinterpret_cast<const char*>(value),
                               strnlen(reinterpret_cast<const char*>(value), sizeof value));
        sum += static_cast<double>(text.size());
      }
      for (uint16_t field = 5; field <= 6; ++field) {
        double number = 0;
        cursor.GetField(field, record.data(), value, blank);
        std::memcpy(&number, value, 8);
        sum += number;
      }
      cursor.GetField(7, record.data(), value, blank);
      // The field holds a day number alone, so the time part is set to zero and the result is
      // midnight of that day.
      classlib::TTimeStamp stamp;
      stamp.Date = static_cast<int32_t>(GetLE32(value));
      stamp.Time = 0;
      sum += classlib::TimeStampToDateTime(stamp);
      ++rows;
    }
    cursor.CloseCursor(false);
  }
  benchmark::DoNotOptimize(sum);
  session->CloseDataDirectory(directory, false);
  state.SetItemsProcessed(rows);
}

void BM_TableReadToEnd(benchmark::State& state) {
  TSide& side = Side();
  int64_t rows = 0;
  double sum = 0;
  for (auto _ : state) {
    TKORMELTable table;
    table.SetTableName(side.Path + "Lines");
    table.Open();
    // Field pointers are looked up once after Open, which keeps the lookup out of the per-record
    // loop. They belong to this table and are fetched again for the next one.
    classlib::TField* fields[7];
    for (int i = 0; i < 7; ++i) fields[i] = table.Fields()[i];
    // Open leaves the table on its first record, so the loop reads before it calls Next; an empty
    // table would skip the body.
    while (!table.Eof()) {
      sum += fields[0]->AsInteger() + fields[1]->AsInteger();
      sum += static_cast<double>(fields[2]->AsString().size() + fields[3]->AsString().size());
      sum += fields[4]->AsFloat() + fields[5]->AsFloat() + fields[6]->AsDateTime();
      table.Next();
      ++rows;
    }
    table.Close();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(rows);
}

// The iteration count is fixed at three because one iteration already reads the whole table.
BENCHMARK(BM_CursorReadToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CursorReadAsValuesToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableReadToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kormel
