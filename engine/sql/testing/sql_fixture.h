// SQL statements on a database folder for tests: the core's table fixture
// (engine, session, temporary folder) with its locale list filled, and
// statements made on its folder, freed before the folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/testing/table_fixture.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/query_dump.h"

namespace kormel::testing {

// What preparing a text gave: the tree's dump, or the error's code,
// message (without the code's frame), line and column.
struct TParseOutcome {
  std::string Tree;
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

class SqlFixture : public TableFixture {
 protected:
  SqlFixture() { engine.PopulateLocales(); }
  ~SqlFixture() override { statements_.clear(); }

  TQueryStatement& NewStatement() {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    return *statements_.back();
  }

  // Prepares the text on a new statement; the statement is kept for the
  // test's further steps.
  TParseOutcome Prepare(const std::string& text, int32_t line = 1, int32_t column = 1) {
    return Outcome(text, line, column, &TQueryStatement::PrepareStatement);
  }
  // The same for the parse alone: no table is opened.
  TParseOutcome Parse(const std::string& text, int32_t line = 1, int32_t column = 1) {
    return Outcome(text, line, column, &TQueryStatement::ParseStatement);
  }

 private:
  TParseOutcome Outcome(const std::string& text, int32_t line, int32_t column,
                        void (TQueryStatement::*step)(const char*, int32_t, int32_t)) {
    TQueryStatement& statement = NewStatement();
    TParseOutcome outcome;
    try {
      (statement.*step)(text.c_str(), line, column);
      outcome.Tree = DumpQuery(*statement.DataQuery());
    } catch (const EKORMELEngineError& e) {
      outcome.Code = e.ErrorCode;
      outcome.Message = e.ErrorMessage;
      outcome.Line = e.ErrorLine;
      outcome.Column = e.ErrorColumn;
    }
    return outcome;
  }

  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

}  // namespace kormel::testing
