// A numeric expression over columns of current records, evaluated without
// walking its tree: the nodes in evaluation order as a flat list of steps
// whose values live in fixed operands, the columns read straight from the
// records that hold them. A row of a large scan then costs one dispatch per
// node and no field callback.
//
// What compiles: columns and constants of SmallInt, Word, Integer, LargeInt,
// Float or BCD (NULL constants included, constants bound to another node
// not); unary minus and plus; + - * and
// / of two such values; MOD of two integers. Anything else (a function, a
// comparison, a text, a date) leaves the program empty and the caller with
// EvaluateExpression.
//
// Run gives the root exactly what EvaluateExpression would (IsNull, type,
// size, value bytes; the same failures, raised at the same node) by the
// same operator code (operators_by_type.h). The nodes below the root are
// not written: a program serves only callers that read the root alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/operators_by_type.h"

namespace kormel {

class TNumericProgram {
 public:
  // Where a column's value is read: Record's bytes hold the column's flag
  // byte at Offset (0 for NULL) and its Size value bytes after it.
  struct TColumnPlace {
    const std::vector<uint8_t>* Record = nullptr;
    uint32_t Offset = 0;
    uint16_t Size = 0;
  };
  // The owner's answer for a column node: false when the column is not one
  // its field callback would read as stored bytes of a record.
  using pPlaceColumn = bool (*)(intptr_t clientData, const TExpToken& column,
                                TColumnPlace& place);

  // Compiles tree; false, and the program empty, when any node is not of
  // the kinds above or a column is not placed with its type's own size. The
  // records placed must keep their size for as long as the program runs.
  bool Compile(TExpToken* tree, intptr_t clientData, pPlaceColumn placeColumn);
  bool Empty() const { return steps_.empty(); }
  // The tree compiled; null while empty.
  TExpToken* Root() const { return root_; }
  void Clear();
  // Evaluates the compiled tree for the records' current bytes.
  void Run();

 private:
  // skFloatBinary: + - * / of two operands typed Float throughout (a Float
  // slot never changes its type), without the dispatch by type;
  // skFloatColumns: the same of two Float columns, read where they lie;
  // skFloatColumnConstant: of a Float column, read where it lies, and a
  // Float constant that is not NULL, on either side.
  enum TStepKind : uint8_t {
    skColumn,
    skConstant,
    skBinary,
    skFloatBinary,
    skFloatColumns,
    skFloatColumnConstant,
    skSign
  };
  struct TStep {
    TStepKind Kind = skConstant;
    TExpOperator Operator = eoNOTDEFINED;
    uint16_t Left = 0;   // operand of a binary or sign step
    uint16_t Right = 0;  // right operand of a binary step
    uint16_t Size = 0;   // column bytes
    uint32_t Offset = 0;
    const std::vector<uint8_t>* Record = nullptr;
    // The right column of skFloatColumns (the left one is Record, Offset).
    uint32_t RightOffset = 0;
    const std::vector<uint8_t>* RightRecord = nullptr;
    // The constant of skFloatColumnConstant (the column is Record, Offset)
    // and whether it is the left operand.
    double Constant = 0;
    bool ConstantLeft = false;
  };

  // The step of node and those below it; its slot, or -1.
  int32_t Add(TExpToken* node, intptr_t clientData, pPlaceColumn placeColumn);

  TExpToken* root_ = nullptr;
  std::vector<TStep> steps_;
  std::vector<TNumericOperand> slots_;  // one per step
};

}  // namespace kormel
