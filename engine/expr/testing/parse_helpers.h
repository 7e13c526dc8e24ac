// Parsing a text in one call for the expression tests: the tree as its
// compact dump, or the engine error's code, message, line and column.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/expr/exp_token.h"

namespace kormel::testing {

// Filters: predicates allowed. WHERE: also parameters and qualifiers.
// Select list: aggregates, "*", predicates and qualifiers.
inline const TParseOptions kFilterOptions{pmAllowExtPredicates};
inline const TParseOptions kWhereOptions{pmAllowExtPredicates, pmAllowParameters,
                                         pmAllowTableQualifier};
inline const TParseOptions kSelectOptions{pmAllowAggregates, pmAllowAllFields,
                                          pmAllowExtPredicates, pmAllowTableQualifier};
inline const TParseOptions kAllOptions = TParseOptions::FromByte(63);

struct TParseOutcome {
  std::string Tree;  // empty after an error
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
  // The text of the token left current after the parse.
  std::string Rest;
};

// Parses text as a filter of the table "Sales" would (code KORMEL_INVALIDFILTER, context
// "filter expression"), the whole text when whole, else ParseExpression1
// leaving the rest.
TParseOutcome ParseText(const std::string& text, TParseOptions options, bool whole = true,
                        int32_t columnOffset = 1);

// Same, with the tree itself; the caller frees it. Null after an error.
TExpToken* ParseTree(const std::string& text, TParseOptions options);

std::ostream& operator<<(std::ostream& out, const TParseOutcome& outcome);

}  // namespace kormel::testing
