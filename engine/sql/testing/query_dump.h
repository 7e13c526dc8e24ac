// A one-line text of a statement tree, for tables of statements and the
// trees they give. Only what differs from a new node is written, as
// "key=value" or a bare flag, separated by blanks, in this order:
//
//   kind ( identity distinct all* cols[..] hidden[..] into= from[..]
//   joins[..] where= group[..] having= order[..] nocase auto top= locale=
//   encrypted= nojoinopt joincosts set[..] values[..] commit= flush
//   table= ... (definition and maintenance) with[..] sub{..} UNION{..}
//
// A select item is its literal, then " AS name" for a written result name,
// "=alias.column" for the column it names, ":calc" for an aggregate, "~"
// for a computed item and "~agg" for an expression over aggregates. A
// source table is "folder\table alias EXCLUSIVE" with the parts that are
// set. A GROUP BY or ORDER BY position is "#n".
#pragma once

#include <string>

#include "engine/sql/data_query.h"

namespace kormel::testing {

std::string DumpQuery(const TDataQuery& query);

}  // namespace kormel::testing
