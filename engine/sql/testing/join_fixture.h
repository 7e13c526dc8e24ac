// Tables for join and select-list tests, statements on them, and their
// rows, plans and failures through the joined-row driver.
//   A(ID Integer, Qty Integer)     ID indexed   (1,10) (2,3) (3,7) (4,1)
//   B(ID Integer, Name String 10)  ID indexed   (1,one) (1,uno) (3,three) (9,nine)
//   C(Code Integer)                no index     1, 3
//   E(ID Integer)                  empty
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/joined_rows.h"

namespace kormel::testing {

class JoinFixture : public CursorFixture {
 protected:
  JoinFixture() { engine.PopulateLocales(); }
  ~JoinFixture() override { statements_.clear(); }

  void SetUp() override {
    // A(ID, Qty), ID indexed; B(ID, Name), ID indexed; C(Code) without
    // index; E empty.
    auto a = std::vector{MakeField(1, "ID", dtInteger, 0), MakeField(2, "Qty", dtInteger, 0)};
    CreateTable("A", CursorTableDefinition(a, {IndexOn("", {}, a, false), IndexOn("ById", {1}, a, false)}));
    auto b = std::vector{MakeField(1, "ID", dtInteger, 0), MakeField(2, "Name", dtString, 10)};
    CreateTable("B", CursorTableDefinition(b, {IndexOn("", {}, b, false), IndexOn("ById", {1}, b, false)}));
    CreateTable("C", CursorTableDefinition({MakeField(1, "Code", dtInteger, 0)}));
    CreateTable("E", CursorTableDefinition({MakeField(1, "ID", dtInteger, 0)}));
    TDataCursor* ca = NewCursor("A");
    for (auto [id, qty] : std::vector<std::pair<int, int>>{{1, 10}, {2, 3}, {3, 7}, {4, 1}})
      Post(*ca, Row(*ca, {id, qty}));
    TDataCursor* cb = NewCursor("B");
    for (auto [id, name] : std::vector<std::pair<int, std::string>>{{1, "one"}, {1, "uno"}, {3, "three"}, {9, "nine"}}) {
      std::vector<uint8_t> r = NewRecord(*cb);
      PutInt(*cb, r.data(), 1, id);
      PutText(*cb, r.data(), 2, name);
      Post(*cb, r);
    }
    TDataCursor* cc = NewCursor("C");
    for (int code : {1, 3}) Post(*cc, Row(*cc, {code}));
  }

  static std::vector<uint8_t> Row(TDataCursor& cursor, std::vector<int> values) {
    std::vector<uint8_t> r = NewRecord(cursor);
    for (size_t n = 0; n < values.size(); ++n)
      PutInt(cursor, r.data(), static_cast<uint16_t>(n + 1), values[n]);
    return r;
  }

  TQueryStatement& Statement(const std::string& sql, bool plan = false) {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    TQueryStatement& s = *statements_.back();
    s.PrepareStatement(sql.c_str(), 1, 1);
    if (plan) {
      TDataCursor* result = nullptr;
      std::string text;
      s.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = true}, text);
    }
    return s;
  }

  // Parsed only: nothing opened or verified yet.
  TQueryStatement& Parsed(const std::string& sql) {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    statements_.back()->ParseStatement(sql.c_str(), 1, 1);
    return *statements_.back();
  }

  std::vector<std::string> Rows(const std::string& sql) {
    TDataQuery& q = *Statement(sql).DataQuery();
    std::vector<std::string> rows = WalkJoinedRows(q);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Plan lines the execution wrote after the statement's frame.
  std::vector<std::string> Plan(const std::string& sql) {
    TQueryStatement& s = Statement(sql, /*plan=*/true);
    const size_t frame = s.Plan().size();
    WalkJoinedRows(*s.DataQuery());
    // Lines are wrapped at 80 columns; the test reads them unwrapped.
    std::vector<std::string> lines;
    for (size_t n = frame; n < s.Plan().size(); ++n) {
      std::string line = s.Plan()[n];
      for (size_t at; (at = line.find("\r\n")) != std::string::npos;) line.erase(at, 2);
      lines.push_back(line);
    }
    return lines;
  }

  std::pair<uint16_t, std::string> Failure(const std::string& sql) {
    try {
      Rows(sql);
    } catch (const EKORMELEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage};
    }
    return {0, ""};
  }

  // The select list's result names joined by "|" (a hidden column marked
  // "~"), after ORDER BY and GROUP BY are resolved; or the error message.
  std::string Columns(const std::string& sql) {
    try {
      TDataQuery& q = *Parsed(sql).DataQuery();
      OpenSourceTables(q);
      q.VerifySelectColumns();
      q.VerifyGroupByColumns();
      q.VerifyOrderByColumns();
      std::string names;
      for (auto& f : q.Clauses().ResultFields)
        names += (names.empty() ? "" : "|") + std::string(f->FIsHidden ? "~" : "") + f->FResultName;
      return names;
    } catch (const EKORMELEngineError& e) {
      return e.ErrorMessage;
    }
  }

 private:
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

}  // namespace kormel::testing
