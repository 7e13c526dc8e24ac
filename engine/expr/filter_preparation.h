// Preparation of a verified condition before it filters a table, by a
// cursor's filter or an SQL WHERE or join condition: a new tree that
// computes the same condition faster and tells the index optimiser what it
// can use.
//
//   - Every column-free part is evaluated once and replaced by a constant;
//     where it meets a column in a comparison, IN or BETWEEN, the constant
//     takes that column's type (expression_tree.h, EvaluateToConstant).
//   - = and <> against a text constant become compare nodes (etCOMPARE):
//     without regard to case when caseInsensitive is set, and, unless
//     noPartialCompare, with a trailing "*" read as "begins with" (the
//     stars stripped, PartialLength the rest's length). A constant of stars
//     only makes = true and <> false for every record, NULLs included.
//   - LIKE with a pattern ending in "%" and holding no "_" becomes the same
//     prefix compare (NOT LIKE its <>); escaped "%" before the wildcards
//     stay in the prefix as literal "%". A pattern of "%" only is true for
//     every record. caseInsensitive does not apply to LIKE.
//   - UPPER(column) compared with UPPER(value) (or LOWER with LOWER) is
//     marked CaseInsensitive, so that an index without regard to case can
//     serve it; IN and BETWEEN are marked likewise when every value is
//     the same case function.
// The input tree keeps its shape (column-free parts are evaluated in place
// to fold them); the prepared tree belongs to the caller. clientData,
// fieldCallback and localeID serve the folding evaluations; errors of those
// evaluations pass on, and nothing prepared is left behind.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"

namespace kormel {

TExpToken* PrepareFilterExpression(TExpToken* tree, intptr_t clientData,
                                   pEvaluateFieldCallback fieldCallback, uint32_t localeID,
                                   bool caseInsensitive, bool noPartialCompare);

// Whether text ends in a run of the wildcard that can stand for any
// continuation of the text before it, with no other wildcard before it
// except escaped or doubled ones. escape 0 means none.
bool HasTrailingWildcard(const std::string& text, char wildcard, char escape);

}  // namespace kormel
