// What the expression language needs of the layers above it. The SQL
// processor and the table cursor sit above the expressions, so the parser,
// verifier and evaluator reach them only through these interfaces: a parser
// reads the sub-select of IN (SELECT ...) with the SQL grammar, and a "?"
// parameter joins its statement's parameter list; the verifier opens the
// table that LASTAUTOINC or IDENT_CURRENT names.
#pragma once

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
