// A stand-in for the SQL processor's statement, statement-tree node and
// source table, for testing the expression language without the SQL layer.
//
// TFakeStatement owns a parser (error code KORMEL_SQLPARSE, context "SQL statement")
// whose owner and object context it is. A sub-query's ParseQuery reads a
// small part of the SELECT grammar with that parser:
//   [ "(" ] SELECT e1 { , e1 } [ FROM name ] [ WHERE e1 ]
// (select items with aggregates, "*" and qualifiers; WHERE with
// predicates, parameters, qualifiers and sub-selects), then stops at the
// first token that cannot continue, as the real statement parser does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_parser.h"

namespace kormel::testing {

class TFakeStatement;

// A table cursor as the evaluator asks it: words are split at blanks and
// compared without regard to case; a search word ending in "*" matches as a
// prefix.
class TFakeCursor : public TExpCursorClient {
 public:
  std::string TableName() const override { return Name; }
  bool TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchWords,
                  int32_t searchSize, const char* valueWords, int32_t valueSize) override;
  int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchWords,
                     int32_t searchSize, const char* valueWords, int32_t valueSize) override;
  int32_t LastAutoIncID() override { return LastAutoInc; }
  int32_t RecordCount() override { return Records; }

  std::string Name = "Sales";
  int32_t LastAutoInc = 0;
  int32_t Records = 0;
  // The field number and name of the last full-text call.
  uint16_t LastFieldNum = 0;
  std::string LastFieldName;
};

class TFakeSourceTable : public TExpSourceTableClient {
 public:
  void SetTableName(const std::string& tableName) override { Name = tableName; }
  std::string TableName() const override { return Name; }
  TExpCursorClient* DataCursor() const override { return Cursor; }
  std::string Name;
  TExpCursorClient* Cursor = nullptr;
};

class TFakeQuery : public TExpQueryClient {
 public:
  explicit TFakeQuery(TFakeStatement& statement) : statement_(statement) {}
  ~TFakeQuery() override;

  void AddSubQuery(std::unique_ptr<TExpQueryClient> subQuery) override {
    SubQueries.push_back(std::move(subQuery));
  }
  void SetWantLiveResult(bool value) override { WantLiveResult = value; }
  void SetSubSelectType(TSubSelectType value) override { SubSelectType = value; }
  void ParseQuery(TExpQueryClient* callingQuery) override;
  std::string StatementText() const override { return Text; }
  TExpSourceTableClient* AddExtraTable(const std::string& tableName) override;
  // Sets the result's record count to what MatchCount answers for the IN
  // node (0 without it) and counts the calls.
  void BuildSubSelectFilter(TExpToken* inNode) override;
  TExpCursorClient* ResultTable() const override { return Result.get(); }

  std::function<int32_t(TExpToken* inNode)> MatchCount;
  int32_t FilterBuilds = 0;
  std::unique_ptr<TFakeCursor> Result = std::make_unique<TFakeCursor>();
  std::vector<std::unique_ptr<TExpQueryClient>> SubQueries;
  std::vector<std::unique_ptr<TFakeSourceTable>> ExtraTables;
  bool WantLiveResult = false;
  TSubSelectType SubSelectType = stNone;
  TExpQueryClient* ParentQuery = nullptr;
  std::string Text;
  std::vector<TExpToken*> Items;  // owned: select list and WHERE condition
  bool Open = false;

 private:
  TFakeStatement& statement_;
};

class TFakeStatement : public TExpStatementClient {
 public:
  TFakeStatement();
  std::unique_ptr<TExpQueryClient> CreateQuery() override {
    return std::make_unique<TFakeQuery>(*this);
  }
  void AddConstantParameter(TExpToken* parameter) override {
    ConstantParameters.push_back(parameter);
  }

  TExpressionParser Parser;
  TFakeQuery Root;
  std::vector<TExpToken*> ConstantParameters;
};

}  // namespace kormel::testing
