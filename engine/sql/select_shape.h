// What a SELECT's text says of the rows it makes, beside its clauses
// (select_clauses.h): the lead-in (@@IDENTITY, DISTINCT, "*"), what the
// select list holds, the joins, WHERE, GROUP BY and HAVING, the order,
// the optimizer options, and how the node stands in its statement (a
// sub-select or a set operation's partner). The node holds one value
// (TDataQuery::Shape()); the parser writes it, and the node's preparation
// settles the few values the text leaves open (DISTINCT under GROUP BY,
// aggregates without GROUP BY as one group, joins found in WHERE, a WHERE
// emptied into joins). Execution only reads it.
#pragma once

#include "engine/expr/expr_clients.h"
#include "engine/lib/plan_texts.h"

namespace kormel {

struct TSelectShape {
  // ---- How the node stands in its statement ----
  bool UsingParentheses = false;          // began with "(" and must end with ")"
  TSubSelectType SubSelectType = stNone;  // an IN sub-select or INSERT's SELECT
  TMergeType MergeType = mtNone;          // how this partner joins its parent
  // A live result requested: the statement's setting for the root SELECT,
  // always for a change's target, a sub-select or a partner.
  bool WantLiveResult = false;

  // ---- The lead-in and the select list ----
  bool IdentityOnly = false;       // SELECT @@IDENTITY
  bool DistinctResult = false;     // SELECT DISTINCT; preparation drops it under GROUP BY
  bool SelectAllColumns = false;   // the select list is "*" alone
  bool HasAggregateCalcs = false;  // the select list holds aggregates
  bool HasAvgs = false;            // ... AVG
  bool HasStdDevs = false;         // ... STDDEV
  bool HasRunSums = false;         // ... RUNSUM
  bool HasExpressions = false;     // ... computed columns

  // ---- Sources and conditions ----
  // More than one source table joined; preparation sets it too for a join
  // it finds in WHERE.
  bool JoinedResult = false;
  bool NoJoinOptimizations = false;  // NOJOINOPTIMIZE
  bool JoinOptimizeCosts = false;    // JOINOPTIMIZECOSTS
  // WHERE given; preparation clears it when joins took the whole of it,
  // and sets it when a join's condition goes back to WHERE.
  bool HasWhereExpression = false;
  bool HasHavingExpression = false;  // HAVING given

  // ---- Grouping and order ----
  // GROUP BY, or (set by preparation) aggregates that make one row.
  bool GroupedResult = false;
  bool HavingResult = false;             // HAVING applies to the grouped rows
  bool OrderedResult = false;            // ORDER BY given or added
  bool AutoOrderedResult = false;        // ORDER BY added by the parser (IN sub-select)
  bool OrderByCaseInsensitive = false;  // ORDER BY ... NOCASE
};

}  // namespace kormel
