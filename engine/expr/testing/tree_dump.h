// A compact one-line form of an expression tree for tests: every node as
// its operator's name (without "eo") and its children in parentheses,
// columns by name, constants by value.
//   a = 1 OR b IS NULL        OR(EQ(a,1),EQ(b,NULL))
//   LEFT(t.Name, 3)           LEFT(t.Name,3)
// Constants: 'text' for strings, 12 for Integer, 12L for LargeInt, 1.5F
// for Float, TRUE or FALSE, NULL; "?" for a parameter is a NULL constant.
// An empty argument entry is "-"; a sub-select column shows {its text}. A
// CAST shows its target as CAST<type,subtype>.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"

namespace kormel::testing {

std::string DumpTree(const TExpToken* tree);
// The operator's name without its "eo" prefix ("NOTDEFINED" for 0).
const char* OperatorName(TExpOperator op);

}  // namespace kormel::testing
