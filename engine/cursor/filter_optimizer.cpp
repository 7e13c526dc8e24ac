// The filter optimizer: how far indexes answer each node of a condition
// (olNone, olPartial, olFull), what it is expected to cost, AND chains
// reordered cheapest first, the choice of the index that serves a column,
// and the key ranges that turn a leaf condition into records.
//
// A leaf answered from an index must give exactly the records the evaluator
// keeps (filter.h), so the ranges follow the evaluator's NULL rules: a NULL
// text reads as the empty text in ordering comparisons, any other NULL
// fails them; = and <> treat two NULLs as equal and one NULL as unequal.
// With the first key field's value order (ascending or descending) the
// ranges are:
//   = c     Eq(c)                      <> c    All - Eq(c)
//   >= c    AtOrAbove(c)               > c     AtOrAbove(c) - Eq(c)
//   <= c    AtOrBelow(c) [- Nulls]     < c     AtOrBelow(c) - Eq(c) [- Nulls]
// where Eq(c) holds the keys equal to c over the first field (over its
// first P characters for a prefix comparison) and Nulls the NULL keys,
// taken out for columns other than texts. Every excluded range lies inside
// an included one, so counts subtract.
//
// A leaf is served only when the constant stands for itself in a key: its
// type is the column's and a text fits the column, and an ordering
// comparison never meets the empty text (which a NULL text equals). A text
// is served only while the filters compare texts in the table's locale, and
// a prefix of a text (LIKE 'x%') only in byte order.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/key_image.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

bool IsConstant(const TExpToken* node) { return node != nullptr && node->TokenType == etCONST; }

// The column of a condition side: the column itself, or, for a condition
// marked case-insensitive, UPPER or LOWER of one column.
TExpToken* ColumnSide(TExpToken* side, bool caseInsensitive, bool& caseFunction) {
  caseFunction = false;
  if (side == nullptr) return nullptr;
  if (side->TokenType == etFIELD) return side;
  if (caseInsensitive && IsCaseFunctionOfField(side)) {
    caseFunction = true;
    return side->GetArgument(0);
  }
  return nullptr;
}

}  // namespace

// ---- leaves ----

bool TDataCursor::DescribeFilterCondition(TExpToken* Node, TFilterCondition& Leaf) {
  Leaf = TFilterCondition{};
  if (Node == nullptr) return false;
  bool case_function = false;
  TExpToken* side = nullptr;
  if ((Node->TokenType == etBINARY || Node->TokenType == etCOMPARE) &&
      IsComparison(Node->TokenOperator)) {
    if (Node->TokenType == etBINARY && IsTextSearchFunction(Node->LeftExpToken.get())) {
      // TEXTSEARCH(...) = TRUE, as the verifier wraps a lone condition.
      const TExpToken* right = Node->RightExpToken.get();
      TExpToken* words = Node->LeftExpToken->GetArgument(0);
      TExpToken* column = Node->LeftExpToken->GetArgument(1);
      if (Node->TokenOperator != eoEQ || !IsConstant(right) || right->IsNull ||
          right->DataType != dtBoolean || GetLE16(right->Value()) == 0 || !IsConstant(words) ||
          words->IsNull || column == nullptr || column->TokenType != etFIELD)
        return false;
      Leaf.TextSearch = true;
      Leaf.Operator = eoEQ;
      Leaf.Column = column;
      Leaf.Constants.push_back(words);
      return true;
    }
    side = ColumnSide(Node->LeftExpToken.get(), Node->CaseInsensitive, case_function);
    if (side == nullptr || !IsConstant(Node->RightExpToken.get())) return false;
    Leaf.Operator = Node->TokenOperator;
    Leaf.Constants.push_back(Node->RightExpToken.get());
    if (Node->TokenType == etCOMPARE) Leaf.PartialLength = static_cast<uint16_t>(Node->PartialLength);
    // A case function ordered as upper-cased keys are only for UPPER.
    if (case_function && Leaf.Operator != eoEQ && Leaf.Operator != eoNE &&
        Node->LeftExpToken->TokenOperator != eoUPPER)
      return false;
  } else if (Node->TokenType == etEXTBINARY &&
             (Node->TokenOperator == eoIN || Node->TokenOperator == eoNOTIN ||
              Node->TokenOperator == eoBETWEEN || Node->TokenOperator == eoNOTBETWEEN)) {
    side = ColumnSide(Node->GetArgument(0), Node->CaseInsensitive, case_function);
    if (side == nullptr || Node->ArgumentCount() < 2) return false;
    const bool between = Node->TokenOperator == eoBETWEEN || Node->TokenOperator == eoNOTBETWEEN;
    if (between && Node->ArgumentCount() != 3) return false;
    if (between && case_function && Node->GetArgument(0)->TokenOperator != eoUPPER) return false;
    for (int32_t n = 1; n < Node->ArgumentCount(); ++n) {
      if (!IsConstant(Node->GetArgument(n))) return false;
      Leaf.Constants.push_back(Node->GetArgument(n));
    }
    Leaf.Operator = Node->TokenOperator;
  } else {
    return false;
  }
  Leaf.Column = side;
  Leaf.CaseInsensitive = Node->CaseInsensitive;
  const TFieldDefinition* field = FilterColumnDefinition(side);
  if (field == nullptr || field->DataType == dtBlob) return false;
  const bool text = field->DataType == dtString;
  // Keys order texts in the table's locale: the filter's other order is
  // the evaluator's to follow.
  if (text && FilterLocaleID() != LocaleID()) return false;
  // Under a collation the texts that begin with a prefix are no range of
  // keys ('A' sorts between 'a' and 'ab'): only byte order keeps them
  // together.
  if (text && Leaf.PartialLength > 0 && LocaleID() != 0) return false;
  // A plain comparison of texts on a case-insensitive index is not served.
  if (text && !Leaf.CaseInsensitive && case_function) return false;
  const bool ordering = Leaf.Operator == eoGT || Leaf.Operator == eoLT ||
                        Leaf.Operator == eoGE || Leaf.Operator == eoLE ||
                        Leaf.Operator == eoBETWEEN || Leaf.Operator == eoNOTBETWEEN;
  for (const TExpToken* constant : Leaf.Constants) {
    if (constant->IsNull) continue;
    if (constant->DataType != field->DataType) return false;
    if (text) {
      const size_t length = strnlen(reinterpret_cast<const char*>(constant->Value()),
                                    static_cast<size_t>(constant->DataSize()));
      if (length + 1 > field->DataSize) return false;
      if (length == 0 && ordering) return false;
    } else if (constant->DataSize() < field->DataSize) {
      return false;
    }
  }
  return true;
}

const TFieldDefinition* TDataCursor::FilterColumnDefinition(const TExpToken* Column) {
  if (Column == nullptr || Column->FieldNumber == 0 || Column->FieldNumber > FieldCount())
    return nullptr;
  return FieldDefinitions()[Column->FieldNumber - 1].get();
}

// ---- levels ----

TOptimizeLevel TDataCursor::EvaluateAndOptimizeLevels(TOptimizeLevel LeftLevel,
                                                      TOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel == olNone && RightLevel == olNone) return olNone;
  return olPartial;
}

TOptimizeLevel TDataCursor::EvaluateOrOptimizeLevels(TOptimizeLevel LeftLevel,
                                                     TOptimizeLevel RightLevel) {
  if (LeftLevel == olFull && RightLevel == olFull) return olFull;
  if (LeftLevel != olNone && RightLevel != olNone) return olPartial;
  return olNone;
}

namespace {

// The index with the smallest key (then the lowest position) that Fits;
// -1 for none.
template <class Fits>
int32_t SmallestIndex(TDataCursor& Cursor, Fits fits) {
  int32_t best = -1;
  uint16_t best_size = 0;
  for (int32_t pos = 0; pos <= Cursor.IndexCount(); ++pos) {
    const TIndexDefinition& index = Cursor.GetIndexDefinition(static_cast<uint8_t>(pos));
    if (!fits(index)) continue;
    if (best < 0 || index.KeySize < best_size) {
      best = pos;
      best_size = index.KeySize;
    }
  }
  return best;
}

// Selects SmallestIndex; False leaves the index as it was.
template <class Fits>
bool SelectSmallestIndex(TDataCursor& Cursor, Fits fits) {
  const int32_t best = SmallestIndex(Cursor, fits);
  if (best < 0) return false;
  Cursor.SelectIndexPosition(static_cast<uint8_t>(best));
  return true;
}

}  // namespace

int32_t TDataCursor::IndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  const TFieldDefinition* field = GetFieldDefinitionByNumber(FieldNum);
  const bool text = field != nullptr && field->DataType == dtString;
  return SmallestIndex(*this, [&](const TIndexDefinition& index) {
    return index.KeyFieldCount != 0 && index.KeyFields[0] == FieldNum &&
           (AnyIndex || index.KeyCaseInsensitive == IsCaseInsensitive || !text);
  });
}

bool TDataCursor::ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive,
                                         bool AnyIndex) {
  const int32_t best = IndexForFields(FieldNum, IsCaseInsensitive, AnyIndex);
  if (best < 0) return false;
  SelectIndexPosition(static_cast<uint8_t>(best));
  return true;
}

bool TDataCursor::ChangeToIndexForFieldPair(uint16_t First, uint16_t Second,
                                            bool IsCaseInsensitive) {
  const TFieldDefinition* field = GetFieldDefinitionByNumber(First);
  const bool text = field != nullptr && field->DataType == dtString;
  return SelectSmallestIndex(*this, [&](const TIndexDefinition& index) {
    return index.KeyFieldCount >= 2 && index.KeyFields[0] == First &&
           index.KeyFields[1] == Second && !index.NoKeyStatistics &&
           (index.KeyCaseInsensitive == IsCaseInsensitive || !text);
  });
}

int32_t TDataCursor::IndexForCondition(const TFilterCondition& Leaf) {
  if (Leaf.TextSearch)
    return IsTextIndexField(Leaf.Column->FieldNumber) ? int32_t{kTextIndexPos} : -1;
  const TFieldDefinition* field = FilterColumnDefinition(Leaf.Column);
  return field != nullptr ? IndexForFields(field->FieldNum, Leaf.CaseInsensitive, false) : -1;
}

bool TDataCursor::ChangeToIndexForCondition(const TFilterCondition& Leaf) {
  const int32_t pos = IndexForCondition(Leaf);
  if (pos < 0) return false;
  SelectIndexPosition(static_cast<uint8_t>(pos));
  return true;
}

TOptimizeLevel TDataCursor::GetExpressionOptimizeLevel(TExpToken* NextToken,
                                                       bool CalculateCosts) {
  // Without costs no node reads an index, so none is selected and there
  // is no position to keep: saving and restoring it (and a full switch
  // to each leaf's index and back) cost a point look-up's grading more
  // than the grading itself.
  if (!CalculateCosts) return GradeNode(NextToken, /*CalculateCosts=*/false);
  TIndexPositionKeeper keep(*this);
  return GradeNode(NextToken, CalculateCosts);
}

TOptimizeLevel TDataCursor::GradeNode(TExpToken* Node, bool CalculateCosts) {
  if (Node == nullptr) return olNone;
  const int64_t slots = std::max(PhysicalRecordsUsed(), 0);
  const int64_t record_size = PhysicalRecordSize();
  auto full_scan = [&] {
    if (!CalculateCosts) return;
    Node->OptimizeCount = static_cast<int32_t>(slots);
    Node->OptimizeCost = slots * record_size;
  };
  Node->OptimizeLevel = olNone;
  full_scan();
  if (!ExpressionContainsField(Node)) {
    Node->OptimizeLevel = olFull;
    return olFull;
  }
  if (Node->TokenType == etUNARY) {
    TExpToken* operand = Node->LeftExpToken.get();
    const TOptimizeLevel level = GradeNode(operand, CalculateCosts);
    if (Node->TokenOperator == eoNOT) {
      if (level != olNone) {
        Node->OptimizeLevel = olPartial;
        if (CalculateCosts) {
          Node->OptimizeCount = operand->OptimizeCount;
          Node->OptimizeCost = operand->OptimizeCost + operand->OptimizeCount * record_size;
        }
      }
    } else if (Node->TokenOperator == eoMINUS || Node->TokenOperator == eoPLUS) {
      Node->OptimizeLevel = level;
      if (CalculateCosts) {
        Node->OptimizeCount = operand->OptimizeCount;
        Node->OptimizeCost = operand->OptimizeCost;
      }
    }
    return Node->OptimizeLevel;
  }
  if (Node->TokenType == etBINARY && Node->TokenOperator == eoOR) {
    TExpToken* left = Node->LeftExpToken.get();
    TExpToken* right = Node->RightExpToken.get();
    Node->OptimizeLevel = EvaluateOrOptimizeLevels(GradeNode(left, CalculateCosts),
                                                   GradeNode(right, CalculateCosts));
    if (CalculateCosts && Node->OptimizeLevel != olNone) {
      Node->OptimizeCount = left->OptimizeCount + right->OptimizeCount;
      Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
    }
    return Node->OptimizeLevel;
  }
  if (Node->TokenType == etBINARY && Node->TokenOperator == eoAND) {
    TExpToken* left = Node->LeftExpToken.get();
    TExpToken* right = Node->RightExpToken.get();
    GradeNode(left, CalculateCosts);
    GradeNode(right, CalculateCosts);
    if (CalculateCosts) {
      if (left->OptimizeCost == right->OptimizeCost) {
        Node->OptimizeCount = std::min(left->OptimizeCount, right->OptimizeCount);
        Node->OptimizeCost = left->OptimizeCost;
      } else {
        TExpToken* cheap = left->OptimizeCost < right->OptimizeCost ? left : right;
        TExpToken* dear = cheap == left ? right : left;
        const int64_t reading = int64_t{cheap->OptimizeCount} * record_size;
        if (reading < dear->OptimizeCost) {
          // Reading the cheap side's records beats the dear side's index.
          dear->OptimizeLevel = olNone;
          dear->OptimizeCount = cheap->OptimizeCount;
          dear->OptimizeCost = reading;
        }
        Node->OptimizeCount = std::min(left->OptimizeCount, right->OptimizeCount);
        Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
      }
    }
    Node->OptimizeLevel = EvaluateAndOptimizeLevels(left->OptimizeLevel, right->OptimizeLevel);
    return Node->OptimizeLevel;
  }
  TFilterCondition leaf;
  // Only counting reads the index's keys; a level needs no more than
  // knowing that one answers the leaf.
  if (!DescribeFilterCondition(Node, leaf) ||
      !(CalculateCosts ? ChangeToIndexForCondition(leaf) : IndexForCondition(leaf) >= 0))
    return olNone;
  const bool partial_ne = Node->TokenType == etCOMPARE && Node->TokenOperator == eoNE &&
                          Node->PartialLength > 0;
  Node->OptimizeLevel = partial_ne ? olPartial : olFull;
  if (CalculateCosts) {
    const int64_t count = NoKeyStatistics() || leaf.TextSearch ? 0 : CountCondition(leaf);
    const int64_t key_bytes = count * KeySize();
    int64_t cost =
        key_bytes + (KeyCompressionType() != 0 ? key_bytes * 3 / 10 : key_bytes * 4 / 10);
    if (partial_ne) cost += count * record_size;
    Node->OptimizeCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    Node->OptimizeCost = cost;
  }
  return Node->OptimizeLevel;
}

// ---- when costs decide ----

namespace {

bool HasAnd(const TExpToken* Node) {
  if (Node == nullptr) return false;
  if (Node->TokenType == etBINARY && Node->TokenOperator == eoAND) return true;
  if (HasAnd(Node->LeftExpToken.get()) || HasAnd(Node->RightExpToken.get())) return true;
  for (const TExpToken* argument : Node->Arguments())
    if (HasAnd(argument)) return true;
  return false;
}

// A node the grading answers as one condition (no operator it grades
// through its operands).
bool IsGradedLeaf(const TExpToken* Node) {
  return Node != nullptr && Node->TokenType != etUNARY &&
         !(Node->TokenType == etBINARY &&
           (Node->TokenOperator == eoAND || Node->TokenOperator == eoOR));
}

}  // namespace

bool TDataCursor::CostsCanDecide(TExpToken* NextToken) {
  return CostsDecide(NextToken, /*Graded=*/false);
}

bool TDataCursor::GradedCostsCanDecide(TExpToken* NextToken) {
  return CostsDecide(NextToken, /*Graded=*/true);
}

bool TDataCursor::CostsDecide(TExpToken* NextToken, bool Graded) {
  // Costs are weighed only at an AND (which side reads, which goes first).
  if (!HasAnd(NextToken)) return false;
  if (NextToken->TokenType != etBINARY || NextToken->TokenOperator != eoAND) return true;
  TExpToken* left = NextToken->LeftExpToken.get();
  TExpToken* right = NextToken->RightExpToken.get();
  if (!IsGradedLeaf(left) || !IsGradedLeaf(right)) return true;
  // One condition an index answers whole, beside one no index answers:
  // the index side's cost (count x key bytes x 1.4 at most) stays within
  // the other's (slots x record size), and within reading the index
  // side's own records, when 1.4 key bytes fit in a record, since the
  // count stays within the slots (an index holds one key per live
  // record; only a damaged one could claim more, and then the order of
  // evaluation differs, never the records kept). Then with any count the
  // index side is the cheaper one and goes first, and the side read
  // stays read: as the levels alone decide.
  // A grading without costs leaves each node's answer on the node, and
  // selects no index: the position needs no keeping.
  const TOptimizeLevel left_level =
      Graded ? left->OptimizeLevel : GradeNode(left, /*CalculateCosts=*/false);
  const TOptimizeLevel right_level =
      Graded ? right->OptimizeLevel : GradeNode(right, /*CalculateCosts=*/false);
  TExpToken* indexed = left_level == olFull ? left : right_level == olFull ? right : nullptr;
  const TOptimizeLevel other = indexed == left ? right_level : left_level;
  if (indexed == nullptr || other != olNone || !ExpressionContainsField(indexed)) return true;
  // The index it is answered from, whose key size the cost counts (read
  // from its definition, as selecting it would load it).
  TFilterCondition leaf;
  const int32_t pos = DescribeFilterCondition(indexed, leaf) ? IndexForCondition(leaf) : -1;
  const int64_t key_size =
      pos >= 0 ? GetIndexDefinition(static_cast<uint8_t>(pos)).KeySize : KeySize();
  return key_size * 14 > int64_t{PhysicalRecordSize()} * 10;
}

// ---- rewriting ----

TExpToken* TDataCursor::CompareCosts(TExpToken* LeftToken, TExpToken* RightToken,
                                     bool UseCosts) {
  if (UseCosts && LeftToken->OptimizeCost != RightToken->OptimizeCost) {
    if (LeftToken->OptimizeCost <= RightToken->OptimizeCost) return LeftToken;
    if (RightToken->OptimizeLevel != olNone) return RightToken;
    if (LeftToken->OptimizeLevel != olNone) return LeftToken;
    return RightToken;
  }
  if ((LeftToken->OptimizeLevel == olNone && RightToken->OptimizeLevel != olNone) ||
      (LeftToken->OptimizeLevel == olPartial && RightToken->OptimizeLevel == olFull))
    return RightToken;
  return LeftToken;
}

TExpToken* TDataCursor::GetSmallestCost(TExpToken* UpperToken, TExpToken* NextToken,
                                        bool UseCosts) {
  NextToken->UpperExpToken = UpperToken;
  NextToken->Level = UpperToken->Level + 1;
  if (NextToken->TokenType != etBINARY || NextToken->TokenOperator != eoAND) return NextToken;
  TExpToken* left = GetSmallestCost(NextToken, NextToken->LeftExpToken.get(), UseCosts);
  TExpToken* right = GetSmallestCost(NextToken, NextToken->RightExpToken.get(), UseCosts);
  return CompareCosts(left, right, UseCosts);
}

bool TDataCursor::RewriteExpression(TExpToken* NextToken, bool UseCosts) {
  if (NextToken == nullptr) return false;
  NextToken->Level = 1;
  if (NextToken->TokenType != etBINARY || NextToken->TokenOperator != eoAND) return false;
  TExpToken* lb = GetSmallestCost(NextToken, NextToken->LeftExpToken.get(), UseCosts);
  TExpToken* rb = GetSmallestCost(NextToken, NextToken->RightExpToken.get(), UseCosts);
  TExpToken* winner = CompareCosts(lb, rb, UseCosts);
  bool changed = false;
  auto exchange = [&] {
    if (lb->UpperExpToken == rb->UpperExpToken) {
      SwapOperands(lb->UpperExpToken);
    } else {
      ExchangeSubtrees(lb, rb);
      std::swap(lb->UpperExpToken, rb->UpperExpToken);
      std::swap(lb->Level, rb->Level);
    }
  };
  if (winner == lb) {
    if (rb->Level < lb->Level) {
      exchange();
      SwapOperands(NextToken);
      changed = true;
    }
  } else {
    if (lb->Level < rb->Level)
      exchange();
    else
      SwapOperands(NextToken);
    changed = true;
  }
  // Each operand is an AND chain of its own; its own cheapest goes first.
  if (RewriteExpression(NextToken->LeftExpToken.get(), UseCosts)) changed = true;
  if (RewriteExpression(NextToken->RightExpToken.get(), UseCosts)) changed = true;
  NextToken->Level = 1;
  return changed;
}

// ---- index position ----

TIndexPositionKeeper::TIndexPositionKeeper(TDataCursor& Cursor)
    : cursor_(Cursor),
      table_(Cursor.DataTable()),
      index_pos_(Cursor.IndexPos()),
      filters_(Cursor.FiltersInEffect()) {
  // The page kept is the one a full switch to the index leaves.
  TCursorInternals::SettleIndexPosition(Cursor);
  if (Cursor.CurrentPage() && Cursor.DataTable() != nullptr) {
    page_ = TCursorInternals::TakeSparePage(Cursor);
    if (!page_) page_ = Cursor.DataTable()->CreatePage(Cursor.IndexPos());
    page_->Copy(*Cursor.CurrentPage());
  }
}

TIndexPositionKeeper::~TIndexPositionKeeper() {
  if (cursor_.IndexPos() != index_pos_) {
    cursor_.SelectIndexPosition(index_pos_);
    TCursorInternals::SetFiltersInEffect(cursor_, filters_);
    TCursorInternals::ForgetCurrentPageCopy(cursor_);
    if (page_ && cursor_.CurrentPage()) cursor_.CurrentPage()->Copy(*page_);
  }
  // Kept only while the cursor still stands on the table the page is of.
  if (!page_ || !cursor_.CurrentPage() || cursor_.DataTable() != table_ ||
      TCursorInternals::SparePages(cursor_).size() >= kMaxSparePages)
    return;
  try {
    TCursorInternals::KeepSparePage(cursor_, page_);
  } catch (const std::bad_alloc&) {
    // Not kept: the page goes with the keeper.
  }
}

}  // namespace kormel
