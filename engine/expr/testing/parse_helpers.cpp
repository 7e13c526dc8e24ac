/*
 * Parses a filter text with a parser made for that one call and returns either a dump of the tree
 * or the tree itself. Both ways share SetUpFilterParser, so an error carries the same code and
 * context, and both must call NextToken first to make the first token current. An engine error
 * becomes the fields of the outcome in ParseText and a null pointer in ParseTree.
 */
#include "engine/expr/testing/parse_helpers.h"

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/testing/tree_dump.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel::testing {

namespace {

void SetUpFilterParser(TExpressionParser& parser, const std::string& text,
                       int32_t columnOffset) {
  parser.SetErrorCode(KORMEL_INVALIDFILTER);
  parser.SetErrorTableName("Sales");
  parser.SetErrorContext("filter expression");
  parser.SetExpression(text, 1, columnOffset);
}

}  // namespace

TParseOutcome ParseText(const std::string& text, TParseOptions options, bool whole,
                        int32_t columnOffset) {
  TExpressionParser parser(nullptr);
  SetUpFilterParser(parser, text, columnOffset);
  TParseOutcome outcome;
  try {
    parser.NextToken();
    TExpToken* tree =
        whole ? parser.ParseWholeExpression(options) : parser.ParseExpression1(options);
    // The dump is a string of its own, so the tree can be freed before the outcome is returned.
    outcome.Tree = DumpTree(tree);
    outcome.Rest = parser.TokenLiteralString();
    FreeExpression(tree);
  } catch (const EKORMELEngineError& e) {
    // Tree and Rest stay empty here, since a parse error leaves the block before either is set.
    outcome.Code = e.ErrorCode;
    outcome.Message = e.ErrorMessage;
    outcome.Line = e.ErrorLine;
    outcome.Column = e.ErrorColumn;
  }
  return outcome;
}

TExpToken* ParseTree(const std::string& text, TParseOptions options) {
  TExpressionParser parser(nullptr);
  SetUpFilterParser(parser, text, 1);
  try {
    parser.NextToken();
    return parser.ParseWholeExpression(options);
  } catch (const EKORMELEngineError&) {
    return nullptr;
  }
}

std::ostream& operator<<(std::ostream& out, const TParseOutcome& outcome) {
  return out << "{tree " << outcome.Tree << ", code " << outcome.Code << ", \""
             << outcome.Message << "\" at " << outcome.Line << ":" << outcome.Column
             << ", rest " << outcome.Rest << "}";
}

}  // namespace kormel::testing
