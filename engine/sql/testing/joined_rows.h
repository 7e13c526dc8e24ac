// A test driver for joins and WHERE over a prepared (canned) SELECT:
// executes the WHERE passes and the join ordering and walks the joined
// rows that pass the per-row conditions, each row rendered as the values of
// every column of every table in written order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"

namespace kormel::testing {

// Opens the source tables with their row buffers (for a statement only
// parsed, not prepared).
inline void OpenSourceTables(TDataQuery& q) {
  for (auto& table : q.Clauses().SourceTables) {
    table->Open(0, /*WantLive=*/false);
    table->InitializeCurRecordBuffer();
  }
}

// A column's value as text: "NULL", integers in decimal, floats with 10
// significant digits, dates as yyyy-mm-dd, strings as they are.
inline std::string ColumnText(TSourceTable& table, uint16_t fieldNum) {
  TExpToken node;
  node.TokenType = etFIELD;
  node.DataSource = &table;
  node.FieldNumber = fieldNum;
  TDataQuery::ReadSourceField(0, nullptr, &node);
  if (node.IsNull) return "NULL";
  const TFieldDefinition& field = *table.FDataCursor->GetFieldDefinition(fieldNum);
  const uint8_t* v = node.Value();
  char text[64];
  switch (field.DataType) {
    case dtInteger:
      return std::to_string(static_cast<int32_t>(GetLE32(v)));
    case dtLargeInt:
      return std::to_string(static_cast<int64_t>(GetLE64(v)));
    case dtFloat: {
      double d = 0;
      const uint64_t bits = GetLE64(v);
      std::memcpy(&d, &bits, sizeof d);
      std::snprintf(text, sizeof text, "%.10g", d);
      return text;
    }
    case dtDate: {
      const TDateParts p = DecodeDayNumber(static_cast<int32_t>(GetLE32(v)));
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
      return text;
    }
    default:
      return reinterpret_cast<const char*>(v);
  }
}

// Executes the WHERE passes and the join ordering of a canned result, then
// collects the joined rows.
inline std::vector<std::string> WalkJoinedRows(TDataQuery& q) {
  q.Run().Reset();
  q.DropSourceFilters();
  if (q.FWhereExpressionTokens != nullptr) {
    q.WriteWhereHeader();
    q.ApplyWhereConditions(/*OptimizedPass=*/true);
  }
  if (q.Shape().JoinedResult) q.OptimizeJoinOrder();
  if (q.FWhereExpressionTokens != nullptr) q.ApplyWhereConditions(/*OptimizedPass=*/false);
  std::vector<TSourceTable*> written;
  for (auto& t : q.Clauses().SourceTables) written.push_back(t.get());
  std::stable_sort(written.begin(), written.end(), SourceTableOutputOrderLess);
  std::vector<std::string> rows;
  for (bool more = q.FirstJoinedRow(); more; more = q.NextJoinedRow()) {
    if (!q.EvaluateScanExpression() || !q.EvaluateTempScanExpression()) continue;
    std::string row;
    for (TSourceTable* table : written)
      for (uint16_t n = 1; n <= table->FDataCursor->FieldCount(); ++n)
        row += (row.empty() ? "" : "|") + ColumnText(*table, n);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kormel::testing
