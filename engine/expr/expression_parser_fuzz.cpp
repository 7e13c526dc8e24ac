// Fuzzes the expression tokenizer and parser: any text, under any parse
// options, must give a tree or a positioned parse error with the owner's
// code, never a crash, a leak or an overflow of the stack; a tree stays
// within the height limit and survives a deep copy.
//
// The first byte chooses the parse options (low six bits) and whether the
// text is read as a whole expression or as an SQL data type; the rest is
// the text. Inputs worth keeping are in expression_parser_fuzz_corpus/.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kormel;
  if (size < 1) return 0;
  const TParseOptions options = TParseOptions::FromByte(data[0] & 63);
  const bool dataType = (data[0] & 64) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TExpressionParser parser(nullptr);
  parser.SetErrorCode(KORMEL_INVALIDFILTER);
  parser.SetErrorContext("filter expression");
  parser.SetExpression(text, 1, 1);
  TExpToken field;
  try {
    parser.NextToken();
    if (dataType) {
      parser.ParseDataTypeExpression(&field, options, /*ignoreMissing=*/true);
    } else {
      TExpToken* tree = parser.ParseWholeExpression(options);
      if (ExpressionHeight(tree) > kMaxExpressionHeight) __builtin_trap();
      TExpToken* copy = CopyExpression(tree);
      if (ExpressionHeight(copy) != ExpressionHeight(tree)) __builtin_trap();
      FreeExpression(copy);
      FreeExpression(tree);
    }
  } catch (const EKORMELEngineError& e) {
    if (e.ErrorCode != KORMEL_INVALIDFILTER || e.ErrorMessage.empty()) __builtin_trap();
  }
  for (std::unique_ptr<TExpToken>& argument : field.ArgumentExpTokens) argument.reset();
  return 0;
}
