// A row-by-row condition over columns of current records, evaluated without
// walking its tree: the sibling of TNumericProgram for WHERE conditions. A
// scan that tests every row then pays a few compact steps per row instead
// of a field callback per column and the dispatch by type per node.
//
// What compiles: AND, OR and NOT over comparisons (= <> < > <= >=),
// [NOT] BETWEEN, [NOT] IN with a list, [NOT] LIKE, and Boolean columns and
// constants as operands of AND, OR and NOT. Each side of a comparison (each
// operand of BETWEEN or IN) is a column or constant of a number type
// (SmallInt, Word, Integer, LargeInt, Float, BCD), Date, Time, Timestamp,
// String or Boolean, or an arithmetic TNumericProgram compiles; the sides
// compared are numbers with numbers, Dates with Dates or Timestamps, Times
// with Times, texts with texts, Booleans with Booleans or integers, and
// anything with an untyped NULL under = and <> (IS [NOT] NULL). Texts
// compare under the locale given to Compile, with the node's case and
// partial-length rules where the filter preparation set them. LIKE takes a
// text column or constant on both sides and a constant escape character;
// a constant pattern is looked at once per compilation. IN with a
// sub-select, functions, BLOBs, constants bound to another node, pairs the
// evaluator leaves alone, and a lone column leave the program empty and the
// caller with EvaluateExpression.
//
// A text column placed by the caller is read as the evaluator's field
// callback loads it: its bytes up to the first NUL within its size less
// one (the last byte of a stored text is its terminator).
//
// Run gives the root exactly what EvaluateExpression would (IsNull, type,
// size, value), reading the operands in the evaluator's order: AND and OR
// end early, BETWEEN reads its three operands before it compares, IN reads
// its items up to the first equal one (so a failure of an operand's
// arithmetic is raised only where the evaluator raises it). The nodes
// below the root are not written: a program serves only callers that read
// the root alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/numeric_program.h"
#include "engine/expr/operators_by_type.h"

namespace kormel {

class TConditionProgram {
 public:
  TConditionProgram() = default;
  // A compiled constant's text points into the program's own storage, so a
  // copy would point into the original's.
  TConditionProgram(const TConditionProgram&) = delete;
  TConditionProgram& operator=(const TConditionProgram&) = delete;

  // Compiles tree; false, and the program empty, when any node is not of
  // the kinds above. The records placed must keep their size for as long as
  // the program runs.
  bool Compile(TExpToken* tree, intptr_t clientData, TNumericProgram::pPlaceColumn placeColumn,
               uint32_t localeID);
  bool Empty() const { return nodes_.empty(); }
  // The tree compiled; null while empty.
  TExpToken* Root() const { return root_; }
  void Clear();
  // Evaluates the compiled tree for the records' current bytes, leaves the
  // root as the evaluator would, and answers whether the condition holds
  // (the root not NULL and true).
  bool Run();

 private:
  enum TNodeKind : uint8_t {
    nkAnd,
    nkOr,
    nkNot,
    nkTruth,
    nkCompare,
    nkBetween,
    nkIn,
    nkLike,
    nkRange
  };
  enum TSideKind : uint8_t { skColumn, skConstant, skProgram };
  // One side of a comparison. Value holds the side's type and null flag
  // and, for a constant of a fixed size, its value for the whole run; a
  // column's or program's value is read into it per row. A text's bytes
  // are not copied: Text points at them (or at Spare, where a constant's
  // text or an unterminated column's copy is kept).
  struct TSide {
    TSideKind Kind = skConstant;
    uint8_t Class = 0;
    uint16_t Size = 0;  // column bytes
    uint32_t Offset = 0;
    const std::vector<uint8_t>* Record = nullptr;
    uint16_t Program = 0;  // index into programs_
    TNumericOperand Value;
    const char* Text = "";
    std::string Spare;
  };
  // A comparison's sides are Left and Right; BETWEEN's value, low and high
  // bound the three sides from Left on; IN's value is side Left and its
  // Right items the sides after it; LIKE's text is side Left and its
  // pattern the side after it, Right its entry in likes_; a truth operand
  // is side Left.
  struct TNode {
    TNodeKind Kind = nkCompare;
    TExpOperator Operator = eoNOTDEFINED;
    // A text comparison of a filter's compare node: = and <> only, with
    // its case and partial-length rules, its truth stored as an early end
    // does.
    bool FilterText = false;
    bool CaseInsensitive = false;
    uint16_t Partial = 0;
    uint16_t Left = 0;   // node (logic) or side
    uint16_t Right = 0;  // node (logic), side (comparison), item count (IN) or like
  };
  // What a LIKE compares with. A constant pattern under byte order that is
  // a literal, a literal and trailing '%'s, or a literal between '%'s is
  // matched by a plain search; anything else goes through MatchLike.
  enum TLikeShape : uint8_t { lsGeneral, lsExact, lsPrefix, lsContains };
  struct TLike {
    TLikeShape Shape = lsGeneral;
    char Escape = 0;
    std::string Literal;
  };

  // A comparison or BETWEEN of a fixed-width number column (an integer
  // type, Date, Time or Float) with non-NULL constants of its own kind,
  // turned into a closed range of the column's values tested straight on
  // the record's bytes. Every operator is one range: = is [c, c], < is
  // [lowest, c - 1] (or nothing), <> and NOT BETWEEN negate theirs. A NULL
  // column answers Negate, which is what the evaluator's NULL rule gives
  // each operator against a non-NULL constant. The reader of the column's
  // bytes is picked once, when compiling.
  struct TRange {
    const std::vector<uint8_t>* Record = nullptr;
    uint32_t Offset = 0;
    bool Negate = false;
    bool (*InRange)(const TRange& range, const uint8_t* value) = nullptr;
    int64_t Low = 0, High = 0;
    double FloatLow = 0, FloatHigh = 0;
  };

  // The per-row tests a range takes; the one fitting its column's type is
  // picked when compiling, so that a row pays no dispatch by type.
  template <int64_t (*Read)(const uint8_t*)>
  static bool IntegerInRange(const TRange& range, const uint8_t* value);
  static bool FloatInRange(const TRange& range, const uint8_t* value);

  // The node of tree and those below it; its index, or -1. An operand of
  // AND, OR or NOT may also be a Boolean column or constant.
  int32_t AddNode(TExpToken* node, bool operand);
  // A side of a comparison; its index, or -1.
  int32_t AddSide(TExpToken* node);
  int32_t AddLike(TExpToken* node);
  // The range test for node, where its shape is one; false, and nothing
  // added, otherwise.
  bool AddRange(TExpToken* node, TNode& step);
  bool Holds(uint16_t node);
  void Load(TSide& side);
  // EvaluateComparison's answer for two loaded sides of a comparable pair.
  bool Compare(TExpOperator op, const TSide& left, const TSide& right) const;
  bool Like(const TNode& node);

  TExpToken* root_ = nullptr;
  uint16_t top_ = 0;  // the root's node
  bool top_keeps_size_ = false;
  intptr_t client_data_ = 0;
  TNumericProgram::pPlaceColumn place_column_ = nullptr;
  uint32_t locale_id_ = 0;
  std::vector<TNode> nodes_;
  std::vector<TSide> sides_;
  std::vector<TNumericProgram> programs_;
  std::vector<TLike> likes_;
  std::vector<TRange> ranges_;
};

}  // namespace kormel
