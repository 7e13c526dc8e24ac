// A row-by-row condition over columns of current records, evaluated without
// walking its tree: the sibling of TNumericProgram for WHERE conditions. A
// scan that tests every row then pays a few compact steps per row instead
// of a field callback per column and the dispatch by type per node.
//
// What compiles: AND, OR and NOT over comparisons (= <> < > <= >=),
// [NOT] BETWEEN and [NOT] IN with a list; each side of a comparison (each
// operand of BETWEEN or IN) a column or constant of a number type
// (SmallInt, Word, Integer, LargeInt, Float, BCD), Date, Time or Timestamp,
// or an arithmetic TNumericProgram compiles; the sides compared numbers
// with numbers, Dates with Dates or Timestamps, Times with Times. Texts
// (whose comparison follows collation, case and partial-length rules),
// Booleans, LIKE, IN with a sub-select, functions and constants bound to
// another node leave the program empty and the caller with
// EvaluateExpression.
//
// Run gives the root exactly what EvaluateExpression would (IsNull, type,
// size, value), reading the operands in the evaluator's order: AND and OR
// end early, BETWEEN reads its three operands before it compares, IN reads
// its items up to the first equal one (so a failure of an operand's
// arithmetic is raised only where the evaluator raises it). The nodes below the root are not written: a program serves only
// callers that read the root alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/numeric_program.h"
#include "engine/expr/operators_by_type.h"

namespace kormel {

class TConditionProgram {
 public:
  // Compiles tree; false, and the program empty, when any node is not of
  // the kinds above. The records placed must keep their size for as long as
  // the program runs.
  bool Compile(TExpToken* tree, intptr_t clientData, TNumericProgram::pPlaceColumn placeColumn);
  bool Empty() const { return nodes_.empty(); }
  // The tree compiled; null while empty.
  TExpToken* Root() const { return root_; }
  void Clear();
  // Evaluates the compiled tree for the records' current bytes, leaves the
  // root as the evaluator would, and answers whether the condition holds
  // (the root not NULL and true).
  bool Run();

 private:
  enum TNodeKind : uint8_t { nkAnd, nkOr, nkNot, nkCompare, nkBetween, nkIn };
  enum TSideKind : uint8_t { skColumn, skConstant, skProgram };
  // One side of a comparison. Value holds the side's type and, for a
  // constant, its value for the whole run; a column's or program's value is
  // read into it per row.
  struct TSide {
    TSideKind Kind = skConstant;
    uint16_t Size = 0;  // column bytes
    uint32_t Offset = 0;
    const std::vector<uint8_t>* Record = nullptr;
    uint16_t Program = 0;  // index into programs_
    TNumericOperand Value;
  };
  // A comparison's sides are Left and Right; BETWEEN's value, low and high
  // bound the three sides from Left on; IN's value is side Left and its
  // Right items the sides after it.
  struct TNode {
    TNodeKind Kind = nkCompare;
    TExpOperator Operator = eoNOTDEFINED;
    uint16_t Left = 0;   // node (logic) or side
    uint16_t Right = 0;  // node (logic), side (comparison) or item count (IN)
  };

  // The node of tree and those below it; its index, or -1.
  int32_t AddNode(TExpToken* node, intptr_t clientData, TNumericProgram::pPlaceColumn placeColumn);
  // A side of a comparison; its index, or -1.
  int32_t AddSide(TExpToken* node, intptr_t clientData, TNumericProgram::pPlaceColumn placeColumn);
  bool Holds(uint16_t node);
  void Load(TSide& side);

  TExpToken* root_ = nullptr;
  std::vector<TNode> nodes_;
  std::vector<TSide> sides_;
  std::vector<TNumericProgram> programs_;
};

}  // namespace kormel
