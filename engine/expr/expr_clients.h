// What the expression language needs of the layers above it. The SQL
// processor and the table cursor sit above the expressions, so the parser,
// verifier and evaluator reach them only through these interfaces: a parser
// reads the sub-select of IN (SELECT ...) with the SQL grammar, and a "?"
// parameter joins its statement's parameter list; the verifier opens the
// table that LASTAUTOINC or IDENT_CURRENT names; the evaluator asks a table
// cursor for full-text matches and its last auto-increment value, and a
// sub-select for the rows that match the outer value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kormel {

class TExpToken;

// Base of every object an expression node refers to without owning it
// (TExpToken::DataSource and SourceObject, the parser's owner and object
// context): a table cursor, a statement, a statement-tree node, a source
// table. Callers find out which one it is with dynamic_cast.
class TExpObject {
 public:
  virtual ~TExpObject() = default;
};

// A table cursor as the evaluator sees it: the DataSource of a column the
// cursor loaded, the cursor of a source table, the result of a sub-select.
class TExpCursorClient : public TExpObject {
 public:
  // The table's name (without the data-file extension).
  virtual std::string TableName() const = 0;
  // True when every search word (stop words ignored; a word ending in "*"
  // matches as a prefix) occurs among the words of the value, both split by
  // the table's full-text rules, the value first passed through the
  // engine's text-index filter.
  virtual bool TextSearch(uint16_t fieldNum, const std::string& fieldName,
                          const char* searchWords, int32_t searchSize, const char* valueWords,
                          int32_t valueSize) = 0;
  // How many times the search words occur among the words of the value
  // (the same splitting and filtering as TextSearch).
  virtual int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName,
                             const char* searchWords, int32_t searchSize,
                             const char* valueWords, int32_t valueSize) = 0;
  // The table's last auto-increment value.
  virtual int32_t LastAutoIncID() = 0;
  // The records in the cursor's view.
  virtual int32_t RecordCount() = 0;
};

// Kind of a statement-tree node.
enum TSubSelectType : uint8_t { stNone = 0, stInsertSelect = 1, stSubSelect = 2 };

// A table of a statement-tree node beyond those of its FROM clause.
class TExpSourceTableClient : public TExpObject {
 public:
  // Only while the table is not open: the table name without the data file
  // extension; a name with a folder is split into folder and table name,
  // otherwise the folder is the statement's. At most 255 characters.
  virtual void SetTableName(const std::string& tableName) = 0;
  virtual std::string TableName() const = 0;
  // The table's cursor while the statement runs; null before it is open.
  virtual TExpCursorClient* DataCursor() const = 0;
};

// A node of a statement tree (one SELECT, INSERT, ... or sub-select).
class TExpQueryClient : public TExpObject {
 public:
  // Appends a sub-query to this node's list of sub-queries, which owns and
  // frees its entries. Never fails.
  virtual void AddSubQuery(std::unique_ptr<TExpQueryClient> subQuery) = 0;
  virtual void SetWantLiveResult(bool value) = 0;
  virtual void SetSubSelectType(TSubSelectType value) = 0;
  // Parses one SQL statement with the owning statement's parser from its
  // current token (SELECT, or "(" before SELECT) and stops at the first
  // token that cannot continue it (for a sub-select the closing ")"),
  // leaving that token current; callingQuery becomes this node's parent.
  // Its parse errors pass to the caller. Does nothing when the node is
  // already open.
  virtual void ParseQuery(TExpQueryClient* callingQuery) = 0;
  // The statement's source text, from its start to the end of its last
  // token; set by ParseQuery.
  virtual std::string StatementText() const = 0;
  // A new source table of this node, appended to its extra tables (which
  // own and open them), with its TableName set.
  virtual TExpSourceTableClient* AddExtraTable(const std::string& tableName) = 0;
  // For the [NOT] IN sub-select node inNode of an outer condition: on the
  // first call turns the IN into a filter on this sub-query's result that
  // keeps the rows equal to the outer operand (A0 of inNode); later calls
  // re-bind it to the current outer row. Afterwards ResultTable shows
  // exactly the matching rows.
  virtual void BuildSubSelectFilter(TExpToken* inNode) = 0;
  // The cursor of the query's result; null before the query has run.
  virtual TExpCursorClient* ResultTable() const = 0;
  // For the [NOT] IN sub-select node inNode: whether the result holds the
  // current outer row's value. A query may answer from a copy of its rows;
  // the answer must be the one the filter above gives.
  virtual bool SubSelectHolds(TExpToken* inNode) {
    BuildSubSelectFilter(inNode);
    TExpCursorClient* result = ResultTable();
    return result != nullptr && result->RecordCount() != 0;
  }
};

// The SQL statement that owns a parser.
class TExpStatementClient : public TExpObject {
 public:
  // A new statement-tree node owned by this statement: no sub-queries,
  // sub-select type stNone, no row limit.
  virtual std::unique_ptr<TExpQueryClient> CreateQuery() = 0;
  // Appends a "?" node to the statement's constant parameters, in order of
  // appearance. The node stays owned by the tree that holds it; the
  // statement writes the bound values into it when it executes. A failed
  // parse frees its partial tree, so after a parse error the list may name
  // freed nodes: the statement resets it before it parses again.
  virtual void AddConstantParameter(TExpToken* parameter) = 0;
};

}  // namespace kormel
