// TFilter: creation, the evaluation of its tree into a bitmap (index paths
// and scans, filter.h), and the upkeep of its bitmap record by record.
#include "engine/cursor/filter.h"

#include <algorithm>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

bool IsTrue(const TExpToken& node) { return !node.IsNull && GetLE16(node.Value()) != 0; }

// B := the records Fill sets; under an AND parent only those B holds.
template <class Fill>
void FillOrRestrict(TBitmapPool& Pool, TRecordsBitmap& B, TExpOperator Upper, Fill fill) {
  if (Upper != eoAND) {
    fill(B);
    return;
  }
  TBitmapPool::TLease found = Pool.Acquire(B.NumOfBits());
  fill(*found);
  B.AndBits(*found);
}

}  // namespace

TFilter::TFilter(TDataCursor* Owner, const std::string& Expression, TExpToken* NextToken,
                 const TFilterOptions& Options, intptr_t ClientFilterData,
                 pFilterFunction CallbackFilterFunction, std::optional<TOptimizeLevel> Graded)
    : DataCursor(Owner), UseExistingBitmaps(Options.UseExisting) {
  const bool FreeTokens = Options.FreeTokens;
  const bool CalculateCosts = Options.CalculateCosts;
  if (CallbackFilterFunction != nullptr) {
    IsCallbackFilter = true;
    CallbackFunction = CallbackFilterFunction;
    ClientData = ClientFilterData;
    return;
  }
  FreeFilterTokens = FreeTokens;
  FilterExpr = Expression;
  FilterTokens = NextToken;
  if (FilterTokens == nullptr || DataCursor == nullptr || !DataCursor->IsOpen()) return;
  OptimizeLevel = Graded.has_value() && !CalculateCosts
                      ? *Graded
                      : DataCursor->GetExpressionOptimizeLevel(FilterTokens, CalculateCosts);
  Rewritten = DataCursor->RewriteExpression(FilterTokens, CalculateCosts);
  if (Rewritten)
    OptimizeLevel = DataCursor->GetExpressionOptimizeLevel(FilterTokens, CalculateCosts);
}

TFilter::~TFilter() {
  if (FreeFilterTokens) FreeExpression(FilterTokens);
  IsActive = false;
  OptimizeLevel = olNone;
}

// ---- the whole bitmap ----

void TFilter::Update(TExpOperator UpperOperator) {
  TIndexPositionKeeper keep(*DataCursor);
  if (IsCallbackFilter || FilterTokens == nullptr) {
    OptimizeLevel = olNone;
    DataCursor->ScanFilterBitmap(FilterBitmap, UpperOperator == eoAND, *this, nullptr);
    return;
  }
  Evaluate(FilterBitmap, FilterTokens, UpperOperator);
}

void TFilter::Evaluate(TRecordsBitmap& B, TExpToken* Node, TExpOperator Upper) {
  if (B.NumOfBits() == 0) return;
  if (!ExpressionContainsField(Node)) {
    EvaluateExpression(Node, nullptr, reinterpret_cast<intptr_t>(DataCursor),
                       &TDataCursor::LoadExpressionField,
                       static_cast<uint32_t>(DataCursor->FilterLocaleID()));
    if (!IsTrue(*Node)) {
      B.ClearBits();
    } else if (Upper != eoAND) {
      B.SetBits();
      DataCursor->RemoveDeletedFromBitmap(B);
    }
    return;
  }
  if (Node->OptimizeLevel == olNone) {
    DataCursor->ScanFilterBitmap(B, Upper == eoAND, *this, Node);
    return;
  }
  TBitmapPool& pool = TCursorInternals::FilterBitmaps(*DataCursor);
  if (Node->TokenType == etUNARY) {
    // The operand sets its bitmap whole, whatever it held.
    TBitmapPool::TLease operand = pool.Acquire(B.NumOfBits());
    Evaluate(*operand, Node->LeftExpToken.get(), Node->TokenOperator);
    B.Assign(*operand);
    if (Node->TokenOperator == eoNOT) {
      B.NotBits();
      DataCursor->RemoveDeletedFromBitmap(B);
    }
    return;
  }
  if (Node->TokenType == etBINARY && Node->TokenOperator == eoAND) {
    // Two conditions on one index: the keys between both bounds are walked
    // once, not each side's.
    TRangesPool::TLease both(TCursorInternals::FilterRanges(*DataCursor));
    if (TCursorInternals::KeyRangesOfConditionPair(*DataCursor, Node, *both)) {
      FillOrRestrict(pool, B, Upper, [&](TRecordsBitmap& into) {
        TCursorInternals::GetRangesBitmap(*DataCursor, *both, into);
      });
      return;
    }
    if (Upper != eoAND) {
      // No candidates to keep to: the left operand sets B whole and the
      // right one is evaluated among its records, so no bitmap of every
      // slot is set, copied or combined. (An OR or NOT operand answers its
      // own set whatever the candidates: hence the AND at the end.)
      Evaluate(B, Node->LeftExpToken.get(), Upper);
      TBitmapPool::TLease right = pool.Copy(B);
      Evaluate(*right, Node->RightExpToken.get(), eoAND);
      B.AndBits(*right);
      return;
    }
    TBitmapPool::TLease left = pool.Copy(B);
    Evaluate(*left, Node->LeftExpToken.get(), eoAND);
    if (Upper == eoAND) left->AndBits(B);
    TBitmapPool::TLease right = pool.Copy(*left);
    Evaluate(*right, Node->RightExpToken.get(), eoAND);
    right->AndBits(*left);
    B.Assign(*right);
    return;
  }
  if (Node->TokenType == etBINARY && Node->TokenOperator == eoOR) {
    // Either operand sets its bitmap whole, whatever it held.
    Evaluate(B, Node->LeftExpToken.get(), eoOR);
    TBitmapPool::TLease right = pool.Acquire(B.NumOfBits());
    Evaluate(*right, Node->RightExpToken.get(), eoOR);
    B.OrBits(*right);
    return;
  }
  TFilterCondition leaf;
  if (!TCursorInternals::DescribeFilterCondition(*DataCursor, Node, leaf) ||
      !TCursorInternals::ChangeToIndexForCondition(*DataCursor, leaf)) {
    // The index the grading found is gone: the records answer instead.
    DataCursor->ScanFilterBitmap(B, Upper == eoAND, *this, Node);
    return;
  }
  FillOrRestrict(pool, B, Upper, [&](TRecordsBitmap& into) {
    TCursorInternals::GetConditionBitmap(*DataCursor, leaf, into);
  });
}

// ---- one record ----

bool TFilter::EvaluateRecord(int32_t RecordNum, const uint8_t* RecordBuffer) {
  if (IsCallbackFilter)
    return CallbackFunction(ClientData, DataCursor->RecordSize(), RecordBuffer, RecordNum);
  if (FilterTokens == nullptr) return true;
  // The evaluator writes only into the tree; the record is read.
  EvaluateExpression(FilterTokens, const_cast<uint8_t*>(RecordBuffer),
                     reinterpret_cast<intptr_t>(DataCursor), &TDataCursor::LoadExpressionField,
                     static_cast<uint32_t>(DataCursor->FilterLocaleID()));
  return IsTrue(*FilterTokens);
}

bool TFilter::VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer) {
  if (RecordToVerify <= 0) return false;
  const uint32_t slots = static_cast<uint32_t>(std::max(DataCursor->PhysicalRecordsUsed(), 0));
  if (FilterBitmap.NumOfBits() < slots) FilterBitmap.SetNumOfBits(slots);
  const uint32_t bit = static_cast<uint32_t>(RecordToVerify);
  if (bit > FilterBitmap.NumOfBits()) return false;
  FilterBitmap.SetBit(bit);
  const bool passes = EvaluateRecord(RecordToVerify, RecordBuffer);
  if (!passes) FilterBitmap.ClearBit(bit);
  return passes;
}

void TFilter::UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer) {
  VerifyRecord(RecordToUpdate, RecordBuffer);
}

void TFilter::DeleteRecord(int32_t RecordDeleted) {
  if (RecordDeleted > 0 && static_cast<uint32_t>(RecordDeleted) <= FilterBitmap.NumOfBits())
    FilterBitmap.ClearBit(static_cast<uint32_t>(RecordDeleted));
}

namespace {

// Re-binds the parameter constants under Node (a tree is only as deep as
// its text nests; this runs per outer row of a join).
void RebindConstants(TExpToken* Node, uint8_t* RecordBuffer, intptr_t ClientData,
                     pEvaluateFieldCallback FieldCallback, uint32_t LocaleID) {
  if (Node == nullptr || Node->TokenType == etCOMPARE) return;
  if (Node->TokenType == etCONST && Node->ParamExpToken != nullptr) {
    EvaluateIntoConstant(*Node, Node->ParamExpToken, RecordBuffer, ClientData, FieldCallback,
                         LocaleID);
    return;
  }
  // Arguments from the last, then the right operand, then the left (the
  // order decides which error is raised first).
  for (auto it = Node->ArgumentExpTokens.rbegin(); it != Node->ArgumentExpTokens.rend(); ++it)
    RebindConstants(it->get(), RecordBuffer, ClientData, FieldCallback, LocaleID);
  RebindConstants(Node->RightExpToken.get(), RecordBuffer, ClientData, FieldCallback, LocaleID);
  RebindConstants(Node->LeftExpToken.get(), RecordBuffer, ClientData, FieldCallback, LocaleID);
}

}  // namespace

void TFilter::ResetFilterExpression(uint8_t* RecordBuffer, intptr_t ClientData,
                                    pEvaluateFieldCallback FieldCallback, uint32_t LocaleID) {
  RebindConstants(FilterTokens, RecordBuffer, ClientData, FieldCallback, LocaleID);
}

}  // namespace kormel
