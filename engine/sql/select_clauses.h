// A SELECT's clauses as the parser read them and preparation settled them:
// the select list, the FROM tables, the explicit JOINs, GROUP BY and
// ORDER BY. The node holds one value (TDataQuery::Clauses()); only the
// parser and the node's own preparation write it, and everything else
// reads it through the node's const accessor. The items' run state (a
// source table's cursor, a result column's buffer) lives in the items
// themselves, not in the lists.
//
// Ownership: every list owns its items. The node frees them in its own
// fixed order (query_node_life.cpp), since a join drops its filter from
// the cursor of a source table that must still be there.
#pragma once

#include <memory>
#include <vector>

namespace kormel {

struct TGroupByField;
struct TJoinExpression;
struct TOrderByField;
class TResultField;
class TSourceTable;

struct TSelectClauses {
  // Explicit JOIN ... ON, in the order written, until preparation turns
  // them into joins of the source tables.
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  // GROUP BY columns, in the order written.
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  // ORDER BY columns, in the order written (an IN sub-select's added by
  // the parser).
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  // The select list: "*" and "alias.*" expanded where they stand, hidden
  // aggregate columns appended by preparation.
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  // Aggregate columns computed but not shown (HAVING's, an expression's
  // parts): until preparation moves them into ResultFields the node frees
  // them itself.
  std::vector<TResultField*> HiddenResultFields;
  // FROM tables, or a change's target first; preparation orders them for
  // the joins.
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
};

}  // namespace kormel
