// The rows of a SELECT's result cursor (canned or live) as text: each row
// its visible columns joined by "|", NULL as "NULL", integers in decimal,
// floats with 10 significant digits, dates as yyyy-mm-dd, BCD as its
// currency value, texts and memos as they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel::testing {

inline std::string FloatText(double d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", d);
  return text;
}

inline std::string DateText(int32_t day) {
  const TDateParts p = DecodeDayNumber(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return text;
}

// One column of a row read through the result's own field list.
inline std::string ResultColumnText(TDataQuery& query, uint8_t* row, uint16_t n) {
  TDataCursor& cursor = *query.FResultTable;
  const TFieldDefinition& field = *cursor.GetFieldDefinition(n);
  TExpToken node;
  node.FieldNumber = n;
  if (query.Plan().InPlaceResult()) {
    node.SetValueBufferSize(field.DataSize + 9);
    bool blank = false;
    cursor.GetField(n, row, node.Value(), blank);
    if (blank) return "NULL";
  } else {
    TDataQuery::ReadResultField(reinterpret_cast<intptr_t>(&query), row, &node);
    if (node.IsNull) return "NULL";
  }
  const uint8_t* v = node.Value();
  double d = 0;
  switch (field.DataType) {
    case dtFloat:
    case dtTimestamp: {
      const uint64_t bits = GetLE64(v);
      std::memcpy(&d, &bits, sizeof d);
      return FloatText(d);
    }
    case dtDate:
      return DateText(static_cast<int32_t>(GetLE32(v)));
    case dtBCD:
      return std::to_string(BCDToCurrency(v));
    case dtString:
    case dtBlob:
      return reinterpret_cast<const char*>(v);
    case dtBoolean:
      return GetLE16(v) != 0 ? "True" : "False";
    default:
      return std::to_string(GetWidenedInteger(field.DataType, v));
  }
}

// Every row in the result cursor's order.
inline std::vector<std::string> ResultRows(TDataQuery& query) {
  std::vector<std::string> rows;
  TDataCursor& cursor = *query.FResultTable;
  std::vector<uint8_t> row(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(row.data()) == 0) {
    std::string text;
    bool first = true;
    for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      if (cursor.GetFieldDefinition(n)->Hidden) continue;
      text += (first ? "" : "|") + ResultColumnText(query, row.data(), n);
      first = false;
    }
    rows.push_back(text);
  }
  return rows;
}

// Prepares and executes a statement whose result is not wanted.
inline void ExecuteText(TDataDirectory* folder, const std::string& sql) {
  TQueryStatement statement(folder);
  statement.PrepareStatement(sql.c_str(), 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
}

// A SELECT's rows sorted, with its plan; an engine error gives no rows and
// "error " and its message as the plan.
inline std::vector<std::string> SortedRowsAndPlan(TDataDirectory* folder, const std::string& sql,
                                                  std::string& plan) {
  TQueryStatement statement(folder);
  std::vector<std::string> rows;
  plan.clear();
  try {
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = true}, plan);
    rows = ResultRows(*statement.DataQuery());
  } catch (const EKORMELEngineError& e) {
    rows.clear();
    plan = "error " + e.ErrorMessage;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Executes the statement with Integer parameters, in order (none for an
// empty list); the result cursor (null for a statement without one). With
// plan, the plan is asked for and lands there.
inline TDataCursor* ExecuteWithIntegers(TQueryStatement& statement,
                                        const std::vector<int32_t>& parameters,
                                        std::string* plan = nullptr) {
  std::vector<TFieldDefinition> fields(parameters.size());
  std::vector<TFieldDefinition*> descriptors;
  std::vector<uint8_t> values(parameters.size() * 5, 0);
  for (size_t n = 0; n < parameters.size(); ++n) {
    fields[n].DataType = dtInteger;
    fields[n].DataSize = 4;
    fields[n].Offset = static_cast<uint16_t>(n * 5);
    descriptors.push_back(&fields[n]);
    values[n * 5] = 1;
    PutLE32(values.data() + n * 5 + 1, static_cast<uint32_t>(parameters[n]));
  }
  TDataCursor* result = nullptr;
  std::string text;
  statement.ExecuteStatement(result, static_cast<uint16_t>(parameters.size()), descriptors.data(),
                             static_cast<int32_t>(values.size()), values.data(),
                             {.GeneratePlan = plan != nullptr}, text);
  if (plan != nullptr) *plan = text;
  return result;
}

// Reads every row of a result from its first; answers the rows read.
inline int64_t ReadEveryRow(TDataCursor& result) {
  std::vector<uint8_t> row(result.RecordSize());
  int64_t rows = 0;
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) ++rows;
  return rows;
}

// Executes the statement with one Integer parameter; its result's rows.
inline std::vector<std::string> ResultRowsWith(TQueryStatement& statement, int32_t value) {
  ExecuteWithIntegers(statement, {value});
  return ResultRows(*statement.DataQuery());
}

}  // namespace kormel::testing
