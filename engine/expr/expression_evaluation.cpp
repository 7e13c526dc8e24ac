/*
 * Computes a tree bottom-up by recursion. EvaluateExpression packs record, callback and locale
 * into a TEvaluation, whose Evaluate dispatches on the node kind and calls itself for the operands
 * before the node's own operator runs. Results travel through the nodes, so a parent reads its
 * children's Value, IsNull and DataType after evaluating them. IN and BETWEEN also use the parent
 * node as scratch space for partial comparisons. Predicates and text comparisons finish in
 * StoreTruth.
 */
#include "engine/expr/expression_evaluation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/expr/evaluation_internal.h"
#include "engine/expr/expr_clients.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators_by_type.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/pattern_match.h"

namespace kormel {

namespace evaluation_internal {

// Reads two bytes without asking IsNull. A node emptied by SetNullResult still counts as false,
// because its buffer holds zeros.
uint16_t TruthValue(const TExpToken& node) { return GetLE16(node.Value()); }

// Zeroes the buffer as well as setting the flag, for readers such as TruthValue that look at the
// bytes alone. Type and size stay as they are.
void SetNullResult(TExpToken& node) {
  node.IsNull = true;
  if (node.DataSize() > 0) std::memset(node.Value(), 0, static_cast<size_t>(node.DataSize()));
}

}  // namespace evaluation_internal

using namespace evaluation_internal;

namespace {

bool IsText(const TExpToken& node) { return node.DataType == dtString || node.DataType == dtBlob; }

void StoreTruth(TExpToken& node, bool value) {
  node.IsNull = false;
  node.DataType = dtBoolean;
  // The buffer must hold two bytes before the write below. A larger node keeps its size, so bytes
  // after the second are not cleared.
  if (node.DataSize() < 2) node.SetDataSize(2);
  PutLE16(node.Value(), value ? 1 : 0);
}

// A child the node's kind requires. Only a damaged or twice-prepared tree
// lacks one; it fails as the internal error it is instead of crashing.
TExpToken* Required(TExpToken* node, TExpToken* child) {
  // Raising the error does not return, so callers dereference the result without a test of their
  // own.
  if (child != nullptr) return child;
  TErrorContext context;
  context.Message = "Internal error: Expression \"" + node->TokenLiteral + "\" is incomplete";
  RaiseEngineError(KORMEL_SQLPARSE, context);
}

void EvaluateBinary(TExpToken* n, const TEvaluation& e) {
  TExpToken* left = Required(n, n->LeftExpToken.get());
  e.Evaluate(left);
  // AND and OR end early: the left operand's value stands for the node.
  if (n->TokenOperator == eoAND || n->TokenOperator == eoOR) {
    const bool leftTrue = TruthValue(*left) != 0;
    // The comparison covers both operators: AND stops when leftTrue is false, OR when it is true.
    // TRUE AND x compares true with false and goes on to the right operand.
    if (leftTrue == (n->TokenOperator == eoOR)) {
      StoreTruth(*n, leftTrue);
      return;
    }
  }
  TExpToken* right = Required(n, n->RightExpToken.get());
  e.Evaluate(right);
  if (n->TokenOperator == eoADD && IsText(*left) && IsText(*right)) {
    // Both capacities, as the concatenation may need them; it never takes
    // more than the two texts.
    const int64_t size = static_cast<int64_t>(left->DataSize()) + right->DataSize() - 1;
    // Runs after both operands are evaluated, since loading a column can change its size. Each
    // text size counts a closing NUL and the result needs one: 4 + 4 - 1 = 7 holds six characters.
    // The sum is 64-bit because two 32-bit sizes could overflow, and the lower bound of 1 catches
    // two empty buffers, which give -1.
    n->SetDataSize(static_cast<int32_t>(std::clamp<int64_t>(size, 1, kMaxExpressionStringSize)));
    n->DataDecimals = 0;
  }
  EvaluateBinaryOperator(n->TokenOperator, *left, *right, *n, e.LocaleID);
}

void EvaluateCompare(TExpToken* n, const TEvaluation& e) {
  TExpToken* left = Required(n, n->LeftExpToken.get());
  TExpToken* right = Required(n, n->RightExpToken.get());
  e.Evaluate(left);
  e.Evaluate(right);
  if (IsText(*left)) {
    // Clamped rather than cast, as a plain cast would wrap 70000 to 4464. A negative length
    // becomes 0, which compares whole texts.
    const uint16_t partial = n->PartialLength < 0       ? 0
                             : n->PartialLength > 65535 ? 65535
                                                        : static_cast<uint16_t>(n->PartialLength);
    CompareStringOperands(n->TokenOperator, partial, n->CaseInsensitive, *left, *right, *n,
                          e.LocaleID);
  } else {
    EvaluateBinaryOperator(n->TokenOperator, *left, *right, *n, e.LocaleID);
  }
}

void EvaluateLike(TExpToken* n, const TEvaluation& e) {
  TExpToken* text = Required(n, n->GetArgument(0));
  TExpToken* pattern = Required(n, n->GetArgument(1));
  e.Evaluate(text);
  e.Evaluate(pattern);
  char escape = 0;
  // The escape operand is optional and is read without being evaluated, so its value must already
  // be in the node, as a constant's is.
  if (const TExpToken* escapeNode = n->GetArgument(2))
    escape = static_cast<char>(escapeNode->Value()[0]);
  bool match = false;
  if (!text->IsNull && !pattern->IsNull) {
    std::string textSpare, patternSpare;
    match =
        MatchLike(e.LocaleID, NodeText(*text, textSpare), NodeText(*pattern, patternSpare), escape);
  }
  StoreTruth(*n, n->TokenOperator == eoNOTLIKE ? !match : match);
}

void EvaluateInList(TExpToken* n, const TEvaluation& e) {
  TExpToken* value = Required(n, n->GetArgument(0));
  e.Evaluate(value);
  bool found = false;
  for (int32_t i = 1; i < n->ArgumentCount() && !found; ++i) {
    TExpToken* item = n->GetArgument(i);
    if (item == nullptr) continue;
    e.Evaluate(item);
    // Each comparison overwrites the node, so its truth is read before the next item. Items are
    // evaluated one at a time, which leaves those after a match untouched.
    EvaluateBinaryOperator(eoEQ, *value, *item, *n, e.LocaleID);
    found = TruthValue(*n) != 0;
  }
  StoreTruth(*n, n->TokenOperator == eoNOTIN ? !found : found);
}

void EvaluateInSubSelect(TExpToken* n) {
  const TExpToken* subSelect = Required(n, n->GetArgument(1));
  auto* query = dynamic_cast<TExpQueryClient*>(subSelect->SourceObject);
  // Reached when SourceObject is null or is no query; passing null raises the same error as a
  // missing child. The sub-select node itself is not evaluated, as it only carries the query.
  if (query == nullptr) Required(n, nullptr);
  const bool found = query->SubSelectHolds(n);
  StoreTruth(*n, n->TokenOperator == eoNOTSUBIN ? !found : found);
}

void EvaluateBetween(TExpToken* n, const TEvaluation& e) {
  TExpToken* value = Required(n, n->GetArgument(0));
  TExpToken* low = Required(n, n->GetArgument(1));
  TExpToken* high = Required(n, n->GetArgument(2));
  e.Evaluate(value);
  e.Evaluate(low);
  e.Evaluate(high);
  EvaluateBinaryOperator(eoGE, *value, *low, *n, e.LocaleID);
  bool inside = TruthValue(*n) != 0;
  // The first answer is taken out of the node before the second comparison reuses it. For 5 NOT
  // BETWEEN 6 AND 1, 5 >= 6 is false, <= is skipped, and the negation gives true.
  if (inside) {
    EvaluateBinaryOperator(eoLE, *value, *high, *n, e.LocaleID);
    inside = TruthValue(*n) != 0;
  }
  StoreTruth(*n, n->TokenOperator == eoNOTBETWEEN ? !inside : inside);
}

void EvaluateExtended(TExpToken* n, const TEvaluation& e) {
  switch (n->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      EvaluateLike(n, e);
      break;
    case eoIN:
    case eoNOTIN:
      EvaluateInList(n, e);
      break;
    case eoSUBIN:
    case eoNOTSUBIN:
      EvaluateInSubSelect(n);
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      EvaluateBetween(n, e);
      break;
    default:
      break;
  }
}

}  // namespace

void TEvaluation::Evaluate(TExpToken* n) const {
  // Cleared for constants too, unlike IsNull, which is reset only in the cases below that compute
  // a value: for a NULL constant that flag is the value.
  n->InvalidValue = false;
  switch (n->TokenType) {
    case etFIELD:
      n->IsNull = false;
      // Tested only when a column is reached, so a tree without columns, or one whose columns are
      // skipped, runs without a callback.
      if (FieldCallback == nullptr) {
        TErrorContext context;
        context.Message = "Internal error: Column \"" + n->FieldName + "\" specified illegally";
        RaiseEngineError(KORMEL_SQLPARSE, context);
      }
      FieldCallback(ClientData, RecordBuffer, n);
      break;
    case etUNARY: {
      n->IsNull = false;
      TExpToken* operand = Required(n, n->LeftExpToken.get());
      Evaluate(operand);
      EvaluateUnaryOperator(n->TokenOperator, *operand, *n);
      break;
    }
    case etBINARY:
      n->IsNull = false;
      EvaluateBinary(n, *this);
      break;
    case etCOMPARE:
      n->IsNull = false;
      EvaluateCompare(n, *this);
      break;
    case etEXTBINARY:
      n->IsNull = false;
      EvaluateExtended(n, *this);
      break;
    case etFUNC:
      n->IsNull = false;
      EvaluateFunction(n, *this);
      break;
    default:  // etNULL, etCONST, etTUPLE: the value stands
      break;
  }
}

void EvaluateExpression(TExpToken* tree, uint8_t* recordBuffer, intptr_t clientData,
                        pEvaluateFieldCallback fieldCallback, uint32_t localeID) {
  if (tree == nullptr) return;
  const TEvaluation e{recordBuffer, clientData, fieldCallback, localeID};
  e.Evaluate(tree);
}

void CompareStringOperands(TExpOperator op, uint16_t partialLength, bool caseInsensitive,
                           const TExpToken& left, const TExpToken& right, TExpToken& result,
                           uint32_t localeID) {
  if (op != eoEQ && op != eoNE) return;
  bool equal;
  // NULL is tested before the type, so an untyped NULL still equals another NULL instead of
  // falling into the dtNone branch.
  if (left.IsNull || right.IsNull) {
    equal = left.IsNull && right.IsNull;
  } else if (left.DataType == dtNone || right.DataType == dtNone) {
    equal = false;
  } else if (IsText(left) && IsText(right)) {
    std::string leftSpare, rightSpare;
    equal = CompareLocaleText(localeID, NodeText(left, leftSpare), NodeText(right, rightSpare),
                              partialLength, caseInsensitive) == 0;
  } else {
    return;
  }
  StoreTruth(result, op == eoEQ ? equal : !equal);
}

}  // namespace kormel
