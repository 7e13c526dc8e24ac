// Operations on whole expression trees (exp_token.h) that the parser,
// verifier, filters and SQL processor share. They hold no state.
//
// Copying, freeing, comparing and the searches do not recurse: they walk
// with an explicit work list, so a tree of any height (a long generated
// chain of ANDs, say) cannot exhaust the stack there. The text and the
// folding into a constant recurse as the evaluator does, within the
// parser's height limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"

namespace kormel {

// The nodes (or node pairs) a walk has still to visit, last in first out:
// on the stack while few, so that the walks each execution of a prepared
// statement makes over its conditions allocate nothing, on the heap beyond.
template <class T>
class TPendingNodes {
 public:
  bool Empty() const { return count_ == 0 && more_.empty(); }
  void Push(const T& node) {
    if (count_ < few_.size() && more_.empty())
      few_[count_++] = node;
    else
      more_.push_back(node);
  }
  T Pop() {
    if (!more_.empty()) {
      T node = more_.back();
      more_.pop_back();
      return node;
    }
    return few_[--count_];
  }

 private:
  // Only the first count_ entries are ever read: left unfilled, as the
  // walks build one of these per condition of every execution.
  std::array<T, 32> few_;
  size_t count_ = 0;
  std::vector<T> more_;
};

// A deep copy (every node through TExpToken::Copy and with its Line and
// Column, children copied in turn, empty argument entries kept empty); null
// for null. The copy belongs to the
// caller. When memory runs out, the part already copied is freed and the
// error passes on.
TExpToken* CopyExpression(const TExpToken* tree);

// Frees the tree held in the variable, children and arguments included, and
// empties the variable; nothing for an empty variable.
void FreeExpression(TExpToken*& tree);

// The height of a tree: 0 for null, 1 for a single node.
int32_t ExpressionHeight(const TExpToken* tree);
// A node more than depth levels down (the root is level 1), or null when
// the tree is no higher than depth.
const TExpToken* NodeDeeperThan(const TExpToken* tree, int32_t depth);

// Whether two trees are alike: both absent, or the same shape (operands
// present on both sides or neither, the same argument count with the same
// entries empty) with every pair of nodes equal by TExpToken::Compare.
bool SameExpression(const TExpToken* a, const TExpToken* b);

// The expression's text ("" for null); see expression_text.cpp. Operators
// stand between blanks, arguments are joined by "," and IN lists by " , ":
//   a IN (1 , 2)      x BETWEEN 1 AND 2      LEFT(Name,3)
//   TRIM(LEADING ' ',Name)    CAST(x,INTEGER)    EXTRACT(MONTH,d)
// Parentheses stand where the tree's shape needs them, so the text parses
// back to the same tree.
std::string ExpressionToText(const TExpToken* tree);

// ---- Searches. Each stops at the first node found. ----
// A NOT node; the operand of a NOT is not searched.
bool ExpressionContainsNot(const TExpToken* tree);
bool ExpressionContainsField(const TExpToken* tree);
// A column outside the arguments of aggregates.
bool ExpressionContainsNonAggregateField(const TExpToken* tree);
bool ExpressionContainsConstant(const TExpToken* tree);
bool ExpressionContainsTextSearch(const TExpToken* tree);
// An aggregate function; compare nodes are not searched.
bool ExpressionContainsAggregate(const TExpToken* tree);
// The first column depth first (left operand, right operand, arguments in
// order), or null.
TExpToken* FindFirstFieldToken(TExpToken* tree);
// The node general errors are reported at: a unary node answers for its
// operand, a binary or compare node for the later of its operands' answers
// by line and column (the right one on equal positions), any other node
// itself.
const TExpToken* FindLastPositionedToken(const TExpToken* tree);

// ---- Rewrites ----
// eoGT and eoLT exchange, eoGE and eoLE; every other operator stays.
TExpOperator MirroredComparisonOperator(TExpOperator op);
void MirrorComparisonOperator(TExpToken* node);
// Exchanges the left and right operands; answers node.
TExpToken* SwapOperands(TExpToken* node);
// Mirrors the operator and swaps the operands: 5 < a becomes a > 5.
void MirrorComparison(TExpToken* node);
// a and b, children of two different parents, exchange places in their
// parents' operand links. UpperExpToken links are left as they were.
void ExchangeSubtrees(TExpToken* a, TExpToken* b);
// tree := condition when tree is empty, else a new Boolean AND node (literal
// "AND") of the old tree and condition.
void AppendAndCondition(TExpToken*& tree, TExpToken* condition);

// ---- Constants (constant_conversion.cpp) ----
// A new constant (empty literal) holding subtree's value after it is
// evaluated (expression_evaluation.h), converted to reference's type unless
// it is a String or of that type already (a Bytes value meeting VarBytes,
// or the reverse, keeps its bytes); it takes reference's type, subtype,
// size and decimals, and InvalidValue when the value was clamped.
// The caller owns it. Errors of the evaluation pass on.
TExpToken* EvaluateToConstant(const TExpToken& reference, TExpToken* subtree,
                              uint8_t* recordBuffer, intptr_t clientData,
                              pEvaluateFieldCallback fieldCallback,
                              uint32_t localeID);
// The same into an existing constant, which is its own reference: it keeps
// its type, subtype, size and decimals unless the value is a String or of
// that type already. Nothing is allocated for a value of the usual sizes
// (a join re-binds its constants per outer row).
void EvaluateIntoConstant(TExpToken& constant, TExpToken* subtree, uint8_t* recordBuffer,
                          intptr_t clientData, pEvaluateFieldCallback fieldCallback,
                          uint32_t localeID);
// The value of a constant in a column's type. Integers and Booleans widen or
// clamp to the target's range (outOfRange set when clamped); floats and BCD
// values truncate toward zero to integers; integers and floats become BCD
// values rounded to 1/10,000 (halves to even); a Timestamp gives a Date its
// day, a Date a Timestamp its midnight. Any other pair leaves target alone.
// A float or BCD beyond the signed 64-bit range raises the floating-point
// error. target must hold the target type's value (34 bytes for a BCD).
void ConvertConstantToType(uint8_t sourceType, const uint8_t* sourceValue, uint8_t targetType,
                           uint8_t targetDecimals, uint8_t* target, bool& outOfRange);

// -1, 0 or 1 by the sign of x.
inline int32_t NormalizeCompareResult(int32_t x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// The aggregate operator a name stands for, without regard to case: SUM,
// RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST; eoNOTDEFINED for any other.
TExpOperator AggregateOperatorOf(const std::string& name);

// Whether an operator is one of the aggregates above.
bool IsAggregateOperator(TExpOperator op);
// Whether an operator is a text function: UPPER, LOWER, SUBSTRING, REPLACE,
// POS, OCCURS, the TRIMs, LENGTH, LEFT, RIGHT, REPEAT, CONCAT.
bool IsTextFunctionOperator(TExpOperator op);

}  // namespace kormel
