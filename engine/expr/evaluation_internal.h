// What the evaluator's source files share: the arguments of one evaluation
// and small readers of node values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"

namespace kormel::evaluation_internal {

// One evaluation's arguments, passed unchanged from node to node.
struct TEvaluation {
  uint8_t* RecordBuffer = nullptr;
  intptr_t ClientData = 0;
  pEvaluateFieldCallback FieldCallback = nullptr;
  uint32_t LocaleID = 0;

  // Evaluates one node and what it reaches (expression_evaluation.cpp).
  void Evaluate(TExpToken* node) const;
};

// The function of an etFUNC node (builtin_functions.cpp).
void EvaluateFunction(TExpToken* node, const TEvaluation& e);
// The mathematical, date and time functions (builtin_math_dates.cpp); false
// for any other operator.
bool EvaluateMathOrDateFunction(TExpToken* node, const TEvaluation& e);

// The text in a node's buffer. A buffer without a NUL (never written so by
// the engine) reads up to its end, through spare.
inline const char* NodeText(const TExpToken& node, std::string& spare) {
  const char* text = reinterpret_cast<const char*>(node.Value());
  const size_t capacity = static_cast<size_t>(node.ValueBufferSize());
  if (text == nullptr || capacity == 0) return "";
  if (std::memchr(text, 0, capacity) != nullptr) return text;
  spare.assign(text, capacity);
  return spare.c_str();
}

// A float truncated toward zero to a signed 64-bit integer; not a number
// raises classlib::EInvalidOp, a value beyond the range classlib::EOverflow
// (builtin_math_dates.cpp).
int64_t TruncToInt64(long double x);

// The 16-bit truth value of a condition node.
uint16_t TruthValue(const TExpToken& node);

// A node made NULL: IsNull set, the value zero-filled over DataSize.
void SetNullResult(TExpToken& node);

}  // namespace kormel::evaluation_internal
