// The table component's reads of every field type beside the cursor's own
// read of the same record: the native image and NULL flag of each field,
// and the typed reads a scan makes (AsString, AsLargeInt, AsFloat,
// AsBoolean, converted dates and times), while browsing forward and back
// through a window and while a record is edited or inserted, and on an
// empty table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "classlib/testing/conversion_testing.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/dataset_fixture.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using classlib::TField;
using classlib::TVariant;
using TableFieldReadsTest = testing::DataSetFixture;

constexpr size_t kImageBytes = 512;

std::vector<TField*> FieldsOf(TKORMELTable& table) {
  std::vector<TField*> fields;
  for (int i = 0; i < table.Fields().Count(); ++i) fields.push_back(table.Fields()[i]);
  return fields;
}

// A seeded value for each field type, NULL about one time in five.
TVariant RandomValue(const TField& field, std::mt19937& rng) {
  if (rng() % 5 == 0) return TVariant::Null();
  const int64_t n = static_cast<int64_t>(rng() % 20001) - 10000;
  switch (field.DataType()) {
    case classlib::ftString:
      return TVariant(std::string(rng() % 21, static_cast<char>('a' + rng() % 26)));
    case classlib::ftSmallint: return TVariant::Smallint(static_cast<int16_t>(n));
    case classlib::ftWord: return TVariant::Word(static_cast<uint16_t>(n + 10000));
    case classlib::ftLargeint: return TVariant(n * 1000003);
    case classlib::ftBoolean: return TVariant(n % 2 == 0);
    case classlib::ftFloat:
    case classlib::ftCurrency: return TVariant(static_cast<double>(n) / 8);
    case classlib::ftBCD: return TVariant::Currency(n * 100);
    case classlib::ftDate:
      return TVariant::Date(classlib::testing::DateOf(2020, 1 + rng() % 12, 1 + rng() % 28));
    case classlib::ftTime:
      return TVariant::Date(classlib::testing::TimeOf(rng() % 24, rng() % 60, rng() % 60, 0));
    case classlib::ftDateTime:
      return TVariant::Date(
          classlib::testing::At(2021, 1 + rng() % 12, 1 + rng() % 28, rng() % 24));
    default: return TVariant(static_cast<int32_t>(n));
  }
}

// Each field of the component's current record against the cursor's read of
// Record.
void ExpectFieldsAsTheCursorReads(TKORMELTable& table, TDataCursor& cursor,
                                  const uint8_t* record) {
  for (TField* field : FieldsOf(table)) {
    if (field->FieldNo() <= 0 || field->IsBlob()) continue;
    SCOPED_TRACE(field->FieldName());
    uint8_t expected[kImageBytes] = {};
    uint8_t image[kImageBytes] = {};
    bool blank = false;
    cursor.GetField(static_cast<uint16_t>(field->FieldNo()), record, expected, blank);
    EXPECT_EQ(field->IsNull(), blank);
    EXPECT_EQ(field->GetData(image), !blank);
    if (blank) continue;
    EXPECT_EQ(std::memcmp(image, expected, kImageBytes), 0);
    switch (field->DataType()) {
      case classlib::ftString: {
        const char* text = reinterpret_cast<const char*>(expected);
        EXPECT_EQ(field->AsString(),
                  std::string(text, strnlen(text, static_cast<size_t>(field->Size()))));
        break;
      }
      case classlib::ftSmallint:
        EXPECT_EQ(field->AsLargeInt(), static_cast<int16_t>(GetLE16(expected)));
        break;
      case classlib::ftWord: EXPECT_EQ(field->AsLargeInt(), GetLE16(expected)); break;
      case classlib::ftInteger:
      case classlib::ftAutoInc:
        EXPECT_EQ(field->AsLargeInt(), static_cast<int32_t>(GetLE32(expected)));
        break;
      case classlib::ftLargeint:
        EXPECT_EQ(field->AsLargeInt(), static_cast<int64_t>(GetLE64(expected)));
        break;
      case classlib::ftFloat:
      case classlib::ftCurrency: {
        double value;
        std::memcpy(&value, expected, sizeof value);
        EXPECT_EQ(field->AsFloat(), value);
        break;
      }
      case classlib::ftBoolean: EXPECT_EQ(field->AsBoolean(), expected[0] != 0); break;
      case classlib::ftDate:
      case classlib::ftTime:
      case classlib::ftDateTime:
      case classlib::ftBCD: {
        uint8_t converted[16] = {};
        uint8_t read[16] = {};
        table.DataConvert(field, expected, converted, false);
        EXPECT_TRUE(field->GetData(read, false));
        EXPECT_EQ(std::memcmp(read, converted, sizeof read), 0);
        break;
      }
      default: break;
    }
  }
}

TEST_F(TableFieldReadsTest, EveryTypeReadsAsTheCursorReadsItInEveryState) {
  CreateTable("Customers", CustomerFields());
  TKORMELTable* table = NewTable("Customers");
  table->Open();
  // An empty table: every field NULL, nothing read.
  for (TField* field : FieldsOf(*table)) {
    EXPECT_TRUE(field->IsNull()) << field->FieldName();
    uint8_t image[kImageBytes] = {};
    EXPECT_FALSE(field->GetData(image));
  }
  std::mt19937 rng(20261214);
  constexpr int kRecords = 60;
  for (int n = 0; n < kRecords; ++n) {
    table->Append();
    for (TField* field : FieldsOf(*table)) {
      if (field->FieldNo() <= 1 || field->IsBlob()) continue;  // the ID counts itself
      TVariant value = RandomValue(*field, rng);
      if (field->FieldName() == "Name")  // a unique index: never NULL, never twice
        value = TVariant(std::to_string(n) + "-" + std::string(rng() % 15, 'n'));
      field->SetAsVariant(value);
    }
    table->Post();
  }

  TDataCursor cursor(table->DBHandle());
  cursor.SetTableName("Customers");
  cursor.OpenCursor();
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  std::vector<std::vector<uint8_t>> records;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) records.push_back(record);
  ASSERT_EQ(records.size(), static_cast<size_t>(kRecords));

  // Forward, then back: the window's buffers take turns as the active one.
  table->First();
  for (int n = 0; n < kRecords; ++n, table->Next()) {
    SCOPED_TRACE("forward " + std::to_string(n));
    ASSERT_FALSE(table->Eof());
    ExpectFieldsAsTheCursorReads(*table, cursor, records[static_cast<size_t>(n)].data());
  }
  EXPECT_TRUE(table->Eof());
  table->Last();
  for (int n = kRecords - 1; n >= 0; --n, table->Prior()) {
    SCOPED_TRACE("back " + std::to_string(n));
    ExpectFieldsAsTheCursorReads(*table, cursor, records[static_cast<size_t>(n)].data());
  }

  // Editing reads the edit buffer; an insert's new record is all NULL but
  // for what was put.
  table->First();
  table->MoveBy(7);
  table->Edit();
  ExpectFieldsAsTheCursorReads(*table, cursor, records[7].data());
  table->FieldByName("Count")->SetAsInteger(-77);
  EXPECT_EQ(table->FieldByName("Count")->AsInteger(), -77);
  table->Cancel();
  ExpectFieldsAsTheCursorReads(*table, cursor, records[7].data());
  table->Insert();
  EXPECT_TRUE(table->FieldByName("Count")->IsNull());
  table->FieldByName("Count")->SetAsInteger(5);
  EXPECT_EQ(table->FieldByName("Count")->AsInteger(), 5);
  table->Cancel();
  ExpectFieldsAsTheCursorReads(*table, cursor, records[7].data());
  cursor.CloseCursor(false);
  table->Close();
}

}  // namespace
}  // namespace kormel
