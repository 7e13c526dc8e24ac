// Statements that change tables, run on the SQL fixture's folder, and the
// rows of a table read back through a cursor of their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel::testing {

// A column of a record as text: "NULL", integers in decimal, floats with
// 10 significant digits, dates as yyyy-mm-dd, strings and BLOBs as they are.
inline std::string FieldText(TDataCursor& cursor, uint8_t* record, uint16_t pos) {
  const TFieldDefinition& field = *cursor.GetFieldDefinitionByPos(pos);
  std::vector<uint8_t> value(static_cast<size_t>(field.DataSize) + 8, 0);
  bool blank = false;
  cursor.GetField(pos, record, value.data(), blank);
  if (blank) return "NULL";
  char text[64];
  switch (field.DataType) {
    case dtSmallInt:
      return std::to_string(static_cast<int16_t>(GetLE16(value.data())));
    case dtInteger:
      return std::to_string(static_cast<int32_t>(GetLE32(value.data())));
    case dtLargeInt:
      return std::to_string(static_cast<int64_t>(GetLE64(value.data())));
    case dtBoolean:
      return GetLE16(value.data()) != 0 ? "TRUE" : "FALSE";
    case dtFloat: {
      double d = 0;
      const uint64_t bits = GetLE64(value.data());
      std::memcpy(&d, &bits, sizeof d);
      std::snprintf(text, sizeof text, "%.10g", d);
      return text;
    }
    case dtDate: {
      const TDateParts p = DecodeDayNumber(static_cast<int32_t>(GetLE32(value.data())));
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
      return text;
    }
    case dtBlob: {
      int32_t size = 0;
      cursor.OpenBlob(pos, record, 1, {}, size);
      std::string bytes(static_cast<size_t>(size), '\0');
      int32_t got = 0;
      if (size > 0)
        cursor.GetBlob(pos, record, 0, reinterpret_cast<uint8_t*>(bytes.data()), size, got, false);
      cursor.FreeBlob(pos, record, {});
      return bytes;
    }
    default:
      return reinterpret_cast<const char*>(value.data());
  }
}

class DmlFixture : public SqlFixture {
 protected:
  // Prepares and executes on a statement freed afterwards (with its
  // cursors); the rows affected.
  int32_t Run(const std::string& sql) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return Execute(statement);
  }
  static int32_t Execute(TQueryStatement& statement, bool plan = false) {
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = plan}, text);
    return statement.RowsAffected();
  }

  // Executes; the rows affected the node holds, also after an error, and
  // the error code (0 for none).
  static std::pair<int32_t, uint16_t> Outcome(TQueryStatement& statement) {
    uint16_t code = 0;
    try {
      Execute(statement);
    } catch (const EKORMELEngineError& e) {
      code = e.ErrorCode;
    }
    return {statement.DataQuery()->Run().RowsAffected(), code};
  }

  // Executes an INSERT whose one "?" is an Integer with 1 .. count.
  static void InsertNumbered(TQueryStatement& insert, int32_t count) {
    TFieldDefinition k;
    k.DataType = dtInteger;
    k.DataSize = 4;
    TFieldDefinition* descriptors[] = {&k};
    uint8_t value[5] = {1};
    for (int32_t n = 1; n <= count; ++n) {
      PutLE32(value + 1, static_cast<uint32_t>(n));
      TDataCursor* result = nullptr;
      std::string plan;
      insert.ExecuteStatement(result, 1, descriptors, sizeof value, value, {}, plan);
    }
  }

  // The engine error of preparing and executing: code and message.
  std::pair<uint16_t, std::string> Failure(const std::string& sql) {
    try {
      Run(sql);
    } catch (const EKORMELEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage};
    }
    return {0, ""};
  }

  // Every record of the table in the order of its primary index: the flag
  // byte and the value bytes of each of Columns (all columns when empty),
  // and with Hash the record hash after them.
  std::vector<std::string> Images(const std::string& table, std::vector<uint16_t> Columns = {},
                                  bool Hash = false) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    if (Columns.empty())
      for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) Columns.push_back(n);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    std::vector<std::string> images;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string image;
      for (uint16_t n : Columns) {
        const TFieldDefinition& field = *cursor.GetFieldDefinitionByPos(n);
        image.append(reinterpret_cast<const char*>(record.data() + field.Offset),
                     static_cast<size_t>(field.DataSize) + 1);
      }
      if (Hash) {
        const TMD5Digest digest = TDataCursor::GetRecordHash(record.data());
        image.append(reinterpret_cast<const char*>(&digest), sizeof digest);
      }
      images.push_back(image);
    }
    cursor.CloseCursor(false);
    return images;
  }

  // Every record of the table in the order of its primary index, columns
  // joined by "|".
  std::vector<std::string> Rows(const std::string& table) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    std::vector<std::string> rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      for (uint16_t n = 1; n <= cursor.FieldCount(); ++n)
        row += (n > 1 ? "|" : "") + FieldText(cursor, record.data(), n);
      rows.push_back(row);
    }
    cursor.CloseCursor(false);
    return rows;
  }
};

}  // namespace kormel::testing
