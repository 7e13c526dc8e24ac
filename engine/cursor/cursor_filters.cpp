// The cursor's filters: adding, activating, dropping and re-binding them,
// evaluating their bitmaps, combining them with the range into the view,
// the sorted key list of a small view, and the upkeep after posts.
//
// A filter handle is the TFilter itself; every operation that takes one
// finds it in the list by identity first, so a handle of a dropped filter
// is refused (10050) and never followed.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <type_traits>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_condition.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/filter_preparation.h"
#include "engine/expr/operators_by_type.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// Resolves a filter text's column names to the cursor's fields.
bool VerifyFilterField(intptr_t ClientData, TExpToken* FieldToken) {
  auto* cursor = reinterpret_cast<TDataCursor*>(ClientData);
  for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
    const TFieldDefinition& field = *cursor->FieldDefinitions()[pos - 1];
    if (CompareNamesText(field.FieldName, FieldToken->FieldName) != 0) continue;
    FieldToken->FieldNumber = pos;
    FieldToken->DataType = field.DataType;
    FieldToken->SubType = field.SubType;
    FieldToken->SetDataSize(field.DataSize);
    FieldToken->DataDecimals = field.DataDecimals;
    FieldToken->SourceAlias.clear();
    return true;
  }
  return false;
}

// The top comparison (or the one under a top unary operator) with its
// column on the right only: mirrored, so that the optimizer sees it.
void MirrorTopComparison(TExpToken* Tree) {
  TExpToken* node = Tree;
  if (node != nullptr && node->TokenType == etUNARY) node = node->LeftExpToken.get();
  if (node == nullptr || node->TokenType != etBINARY || node->TokenOperator < eoEQ ||
      node->TokenOperator > eoLE)
    return;
  if (!ExpressionContainsField(node->LeftExpToken.get()) &&
      ExpressionContainsField(node->RightExpToken.get()))
    MirrorComparison(node);
}

// Read locks go every this many records of a pass over Count records.
uint32_t ReadLockStride(uint32_t Count) {
  const uint32_t per = std::max<uint32_t>(GetDataEngine()->MaxReadLockCount, 1);
  return std::max<uint32_t>(1, Count / per);
}

}  // namespace

// ---- adding, switching, dropping ----

void TDataCursor::AddFilter(intptr_t ClientData, const char* FilterExpr, TExpToken* NextToken,
                            pFilterFunction FilterCallBack, const TFilterOptions& Options,
                            TFilter*& FilterHandle) {
  FilterHandle = nullptr;
  if (Filters().size() >= kMaxCursorFilters) RaiseError(KORMEL_INTERNALLIMIT);
  std::unique_ptr<TFilter> filter;
  if (FilterExpr != nullptr) {
    if (!filter_parser_) {
      filter_parser_ = std::make_unique<TExpressionParser>(ExpClient());
      filter_verifier_ = std::make_unique<TExpressionVerifier>(ExpClient());
    }
    TExpressionParser& parser = *filter_parser_;
    parser.SetErrorCode(KORMEL_INVALIDFILTER);
    parser.SetErrorDBName(ProperDataDirectoryName());
    parser.SetErrorTableName(ProperTableName());
    parser.SetErrorContext("filter expression");
    parser.SetObjectContext(ExpClient());
    parser.SetExpression(FilterExpr, 1, 1);
    parser.NextToken();
    TExpToken* tree = parser.ParseWholeExpression(TParseOptions{pmAllowExtPredicates});
    TScopeGuard free_tree([&] { FreeExpression(tree); });
    TExpressionVerifier& verifier = *filter_verifier_;
    verifier.SetErrorCode(KORMEL_INVALIDFILTER);
    verifier.SetErrorDBName(ProperDataDirectoryName());
    verifier.SetErrorTableName(ProperTableName());
    verifier.SetErrorContext("filter expression");
    verifier.SetFieldCallback(reinterpret_cast<intptr_t>(this), &VerifyFilterField);
    verifier.VerifyExpression(tree, /*transformBooleans=*/true, /*allowUnknownTypes=*/true);
    if (tree == nullptr || tree->DataType != dtBoolean)
      RaiseTextError(KORMEL_INVALIDFILTER, ProperDataDirectoryName(), ProperTableName(),
                     "filter expression must be a boolean expression",
                     tree != nullptr ? tree->Line : 0, tree != nullptr ? tree->Column : 0);
    MirrorTopComparison(tree);
    TExpToken* prepared = PrepareFilterExpression(
        tree, reinterpret_cast<intptr_t>(this), &TDataCursor::LoadExpressionField,
        static_cast<uint32_t>(FilterLocaleID()), Options.CaseInsensitive, Options.NoPartialMatch);
    TScopeGuard free_prepared([&] { FreeExpression(prepared); });
    filter = std::make_unique<TFilter>(this, FilterExpr, prepared,
                                       TFilterOptions{.FreeTokens = true,
                                                      .UseExisting = Options.UseExisting,
                                                      .CalculateCosts = Options.CalculateCosts},
                                       0, nullptr);
    free_prepared.Dismiss();
  } else if (NextToken != nullptr) {
    filter = std::make_unique<TFilter>(this, std::string(), NextToken, Options, 0, nullptr);
  } else if (FilterCallBack != nullptr) {
    filter = std::make_unique<TFilter>(this, std::string(), nullptr,
                                       TFilterOptions{.UseExisting = Options.UseExisting},
                                       ClientData, FilterCallBack);
  } else {
    RaiseTextError(KORMEL_INVALIDFILTER, ProperDataDirectoryName(), ProperTableName(),
                   "invalid filter specified", 0, 0);
  }
  InsertFilter(std::move(filter), FilterHandle);
}

void TDataCursor::AddGradedFilter(TExpToken* NextToken, TOptimizeLevel Level,
                                  TFilter*& FilterHandle, bool FreeTokens) {
  FilterHandle = nullptr;
  if (Filters().size() >= kMaxCursorFilters) RaiseError(KORMEL_INTERNALLIMIT);
  if (NextToken == nullptr)
    RaiseTextError(KORMEL_INVALIDFILTER, ProperDataDirectoryName(), ProperTableName(),
                   "invalid filter specified", 0, 0);
  InsertFilter(
      std::make_unique<TFilter>(this, std::string(), NextToken,
                                TFilterOptions{.FreeTokens = FreeTokens}, 0, nullptr, Level),
      FilterHandle);
}

void TDataCursor::InsertFilter(std::unique_ptr<TFilter> Filter, TFilter*& FilterHandle) {
  FilterHandle = Filter.get();
  auto at = filter_set_.Filters().end();
  if (!Filter->UseExistingBitmaps)
    at = std::find_if(filter_set_.Filters().begin(), filter_set_.Filters().end(),
                      [](const std::unique_ptr<TFilter>& f) { return f->UseExistingBitmaps; });
  filter_set_.Filters().insert(at, std::move(Filter));
}

bool TDataCursor::IsFilterHandle(const TFilter* FilterHandle) const {
  return std::any_of(Filters().begin(), Filters().end(),
                     [&](const std::unique_ptr<TFilter>& f) { return f.get() == FilterHandle; });
}

void TDataCursor::DropFilter(TFilter* FilterHandle, bool) {
  ChangeFilters(FilterHandle, TFilterOperation::Drop);
}

void TDataCursor::DropFiltersBeforeFirst() {
  // On a crack from the start: a view left pending keeps it without a
  // read, and a built one is stood before below.
  view_.SetIsBOF(true);
  view_.SetIsEOF(false);
  ChangeFilters(nullptr, TFilterOperation::Drop, /*Reposition=*/false);
}

void TDataCursor::ActivateFilter(TFilter* FilterHandle) {
  ChangeFilters(FilterHandle, TFilterOperation::Activate);
}

void TDataCursor::ActivateFilterBuilt(TFilter* FilterHandle) {
  ChangeFilters(FilterHandle, TFilterOperation::ActivateBuilt);
}

void TDataCursor::DeactivateFilter(TFilter* FilterHandle) {
  ChangeFilters(FilterHandle, TFilterOperation::Deactivate);
}

void TDataCursor::ChangeFilters(TFilter* FilterHandle, TFilterOperation Operation,
                                bool Reposition) {
  const bool built = Operation == TFilterOperation::ActivateBuilt;
  if (built) Operation = TFilterOperation::Activate;
  const bool known = FilterHandle == nullptr || IsFilterHandle(FilterHandle);
  // A pending view is given up unbuilt: the change below builds the view
  // again (a filter left pending is evaluated there), and the position
  // it kept is the one its activation would have left. A refused handle
  // changes nothing.
  if (known) view_pending_ = false;
  if (known) {
    for (auto it = filter_set_.Filters().begin(); it != filter_set_.Filters().end();) {
      TFilter& filter = **it;
      if (FilterHandle != nullptr && &filter != FilterHandle) {
        ++it;
        continue;
      }
      if (Operation == TFilterOperation::Drop) {
        FilterBitmaps().Recycle(filter.FilterBitmap);
        it = filter_set_.Filters().erase(it);
        continue;
      }
      if (Operation == TFilterOperation::Activate)
        filter.Activate();
      else
        filter.Deactivate();
      ++it;
    }
  }
  SetFiltersInEffect(IsPhysicalNavigation() || filter_set_.AnyActive());
  if (!known) RaiseError(KORMEL_NOSUCHFILTER);
  if (!IsOpen()) return;
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  ComputeRangeSequenceNumbers();
  if (FiltersInEffect()) {
    if (Operation == TFilterOperation::Activate) {
      const auto start = std::chrono::steady_clock::now();
      if (RangeInEffect() && !IsPhysicalNavigation()) {
        RangeBitmap.SetNumOfBits(static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0)));
        GetRangeBitmap(BeginBuffer().data(), EndBuffer().data(), RangeBitmap);
      }
      const uint32_t slots = static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0));
      const bool counted = FilterHandle != nullptr && !built && ActivateByKeyCount(*FilterHandle);
      // In list order, so that a filter building on those before it finds
      // them evaluated (one left by a pending view included).
      for (const std::unique_ptr<TFilter>& filter : Filters())
        if (!counted && filter->IsActive &&
            (FilterHandle == nullptr || filter.get() == FilterHandle ||
             filter->FilterBitmap.NumOfBits() != slots))
          EvaluateFilter(*filter);
      filter_execution_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count() /
                               1000.0;
      if (counted) {
        unlock.Release();
        return;
      }
    } else {
      // Dropping them all (a statement's next run) is mostly followed by
      // new filters: the view of every record waits until it is read.
      if (Operation == TFilterOperation::Drop && FilterHandle == nullptr &&
          PendEveryRecordView()) {
        unlock.Release();
        return;
      }
      // A filter that started from the bitmaps before it must not keep
      // the answer of one that left.
      for (const std::unique_ptr<TFilter>& filter : Filters())
        if (filter->IsActive && filter->UseExistingBitmaps && filter->OptimizeLevel != olFull)
          EvaluateFilter(*filter);
    }
    CombineFilterBitmaps();
    BuildFilterKeys();
  } else {
    ClearFilterKeys();
  }
  if (built) {
    // The caller reads the view from its first record next: the cursor is
    // left on the crack before it, unread, as a step from there reads it
    // anyway. Found again, the record it stood on (the last one after a
    // pass to the end) would be one more read, and so would the first
    // record read here to stand before it.
    StandBeforeFirstUnread();
  } else if (!Reposition) {
    StandBeforeFirstUnread();
  } else {
    RepositionCurrentRecord();
  }
  unlock.Release();
}

void TDataCursor::ResetFilter(TFilter* FilterHandle, uint8_t* RecordBuffer, intptr_t ClientData,
                              pEvaluateFieldCallback FieldCallback, uint32_t LocaleID) {
  if (FilterHandle == nullptr || !IsFilterHandle(FilterHandle)) RaiseError(KORMEL_NOSUCHFILTER);
  // The pending filter, if another, is evaluated by the combination.
  view_pending_ = false;
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  FilterHandle->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
  if (FiltersInEffect()) {
    EvaluateFilter(*FilterHandle);
    CombineFilterBitmaps();
    BuildFilterKeys();
  }
  RepositionCurrentRecord();
  unlock.Release();
}

TOptimizeLevel TDataCursor::FilterOptimizeLevel() const {
  if (Filters().empty()) return olNone;
  TOptimizeLevel level = Filters().front()->OptimizeLevel;
  for (size_t n = 1; n < Filters().size(); ++n)
    level = EvaluateAndOptimizeLevels(level, Filters()[n]->OptimizeLevel);
  return level;
}

// ---- views answered from key counts ----

bool TDataCursor::KeyRangesOfCondition(TExpToken* Node, TConditionRanges& Ranges) {
  TFilterCondition leaf;
  // The same leaf and index TFilter::Evaluate would take; its bitmap is
  // the records of the ranges' keys, one key per record.
  if (Node == nullptr || !ExpressionContainsField(Node) || !DescribeFilterCondition(Node, leaf) ||
      leaf.TextSearch || !ChangeToIndexForCondition(leaf) || NoKeyStatistics())
    return false;
  const TFieldDefinition& field = *FilterColumnDefinition(leaf.Column);
  if (leaf.Operator == eoBETWEEN) {
    BuildBetweenRange(field, leaf.Constants[0], leaf.Constants[1], leaf.PartialLength, Ranges);
    return true;
  }
  if (leaf.Operator < eoEQ || leaf.Operator > eoLE ||
      (leaf.Operator == eoNE && leaf.PartialLength > 0))
    return false;
  BuildConditionRange(leaf.Operator, field, leaf.Constants[0], leaf.PartialLength, Ranges);
  return true;
}

bool TDataCursor::KeyRangesOfConditionPair(TExpToken* Node, TConditionRanges& Ranges) {
  if (Node == nullptr || Node->TokenType != etBINARY || Node->TokenOperator != eoAND) return false;
  // The keys of both. Their grading does not matter (an operand evaluated
  // over the other's records keeps the same records), only that each is
  // answered by the same index's keys.
  // Equalities on the first two fields of one index: the keys holding
  // both values, written either way round.
  if (KeyRangeOfEqualityPair(Node->LeftExpToken.get(), Node->RightExpToken.get(), Ranges) ||
      KeyRangeOfEqualityPair(Node->RightExpToken.get(), Node->LeftExpToken.get(), Ranges))
    return true;
  TRangesPool::TLease left(FilterRanges());
  TRangesPool::TLease right(FilterRanges());
  if (!KeyRangesOfCondition(Node->LeftExpToken.get(), *left)) return false;
  const uint8_t index = IndexPos();
  if (!KeyRangesOfCondition(Node->RightExpToken.get(), *right) || IndexPos() != index)
    return false;
  IntersectRanges(*left, *right, Ranges);
  return true;
}

bool TDataCursor::CountFilterByKeys(TFilter& Filter, int32_t& Count) {
  TExpToken* root = Filter.FilterTokens;
  if (Filter.IsCallbackFilter || root == nullptr) return false;
  TIndexPositionKeeper keep(*this);
  TRangesPool::TLease ranges(FilterRanges());
  if (!KeyRangesOfConditionPair(root, *ranges) &&
      (root->OptimizeLevel != olFull || !KeyRangesOfCondition(root, *ranges)))
    return false;
  Count = CountRanges(*ranges);
  return true;
}

bool TDataCursor::ActivateByKeyCount(TFilter& Filter) {
  if (!Filter.IsActive || RangeInEffect() || PhysicalRecordsUsed() <= 0) return false;
  for (const std::unique_ptr<TFilter>& other : Filters())
    if (other->IsActive && other.get() != &Filter) return false;
  int32_t count = 0;
  if (!CountFilterByKeys(Filter, count)) return false;
  count = std::min(count, std::max(TotalRecordCount(), 0));
  // An empty view moves the cursor onto nothing; cheap to build anyway.
  if (count <= 0) return false;
  // The repositioning keeps a cursor on a crack on it, and one on a record
  // the filter keeps on that record; anything else moves and is built. In
  // physical order the record number of the crack's end is found when the
  // view is built (PhysicalRecordNumber and the bookmark build it first).
  const bool crack = IsBOF() || IsEOF();
  if (!crack) {
    const uint8_t* record = CurrentRecord() ? CurrentRecord()->Buffer() : nullptr;
    const int32_t number = PhysicalRecordNumber();
    if (record == nullptr || number <= 0 || GetRecordStatus(record) == rsDeleted) return false;
    try {
      if (!Filter.EvaluateRecord(number, record)) return false;
    } catch (const EKORMELEngineError&) {
      return false;
    }
  }
  // Emptied, so that any combination evaluates it (the pool may be full).
  FilterBitmaps().Recycle(Filter.FilterBitmap);
  Filter.FilterBitmap.SetNumOfBits(0);
  ClearFilterKeys();
  view_.SetFilterRecordCount(count);
  view_count_from_header_ = false;
  if (crack) view_.SetIsEOF(!IsBOF());
  view_pending_ = true;
  return true;
}

bool TDataCursor::PendEveryRecordView() {
  if (RangeInEffect() || !IsPhysicalNavigation()) return false;
  for (const std::unique_ptr<TFilter>& filter : Filters())
    if (filter->IsActive) return false;
  const int32_t slots = PhysicalRecordsUsed();
  if (slots <= 0) return false;
  // As for a view answered from key counts: a crack stays a crack, a live
  // record stays current; anything else moves and is built now.
  const bool crack = IsBOF() || IsEOF();
  if (!crack) {
    const uint8_t* record = CurrentRecord() ? CurrentRecord()->Buffer() : nullptr;
    if (record == nullptr || PhysicalRecordNumber() <= 0 || GetRecordStatus(record) == rsDeleted)
      return false;
  }
  ClearFilterKeys();
  // With deleted slots the built view would have read every record to
  // leave them out, mostly only for the next statement's filters to
  // replace it; the header's count of live records stands in until then,
  // and RecordCount builds the view before it answers.
  const int32_t live = TotalRecordCount();
  view_count_from_header_ = live < slots;
  view_.SetFilterRecordCount(live < slots ? std::max(live, 0) : slots);
  if (crack) view_.SetIsEOF(!IsBOF());
  view_pending_ = true;
  return true;
}

void TDataCursor::SettleFilterView() {
  if (!view_pending_) return;
  // Cleared first: the building below reads the view through the same
  // accesses that call here.
  view_pending_ = false;
  CombineFilterBitmaps();
  BuildFilterKeys();
  RepositionCurrentRecord();
}

void TDataCursor::SettleUnderReadAccess() {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  SettleFilterView();
  unlock.Release();
}

// ---- bitmaps ----

void TDataCursor::RefreshFilters() {
  view_pending_ = false;
  if (RangeInEffect() && !IsPhysicalNavigation()) {
    RangeBitmap.SetNumOfBits(static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0)));
    GetRangeBitmap(BeginBuffer().data(), EndBuffer().data(), RangeBitmap);
  }
  for (const std::unique_ptr<TFilter>& filter : Filters())
    if (filter->IsActive) EvaluateFilter(*filter);
  CombineFilterBitmaps();
  BuildFilterKeys();
}

void TDataCursor::EvaluateFilter(TFilter& Filter) {
  const uint32_t slots = static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0));
  FilterBitmaps().Reuse(Filter.FilterBitmap);
  Filter.FilterBitmap.SetNumOfBits(slots);
  if (slots == 0) return;
  TExpOperator upper = eoNOTDEFINED;
  if (RangeInEffect() && !IsPhysicalNavigation()) {
    if (RangeBitmap.NumOfBits() != slots) {
      RangeBitmap.SetNumOfBits(slots);
      GetRangeBitmap(BeginBuffer().data(), EndBuffer().data(), RangeBitmap);
    }
    Filter.FilterBitmap = RangeBitmap;
    upper = eoAND;
  }
  std::vector<const TFilter*> existing;
  if (Filter.UseExistingBitmaps && Filter.OptimizeLevel != olFull) {
    for (const std::unique_ptr<TFilter>& before : Filters()) {
      if (before.get() == &Filter) break;
      if (before->IsActive && before->FilterBitmap.NumOfBits() == slots)
        existing.push_back(before.get());
    }
  }
  // Unrestricted, a tree sets its bitmap whole (an AND from its left
  // operand), so the candidates need not be set first (a join filter is
  // re-evaluated per outer row: the cost of setting a table's bits would
  // be the join's); only the bitmaps of the filters before it restrict it.
  if (upper != eoAND && !existing.empty()) Filter.FilterBitmap.SetBits();
  for (const TFilter* before : existing) {
    Filter.FilterBitmap.AndBits(before->FilterBitmap);
    upper = eoAND;
  }
  Filter.Update(upper);
}

void TDataCursor::CombineFilterBitmaps() {
  if (!FiltersInEffect()) return;
  const uint32_t slots = static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0));
  filter_set_.Bitmap().SetNumOfBits(slots);
  if (slots == 0) {
    view_.SetFilterRecordCount(0);
    return;
  }
  const bool range = RangeInEffect() && !IsPhysicalNavigation();
  bool any = range;
  if (range) filter_set_.Bitmap() = RangeBitmap;
  for (const std::unique_ptr<TFilter>& filter : Filters()) {
    if (!filter->IsActive) continue;
    if (filter->FilterBitmap.NumOfBits() != slots) EvaluateFilter(*filter);
    if (!any)
      filter_set_.Bitmap() = filter->FilterBitmap;
    else
      filter_set_.Bitmap().AndBits(filter->FilterBitmap);
    any = true;
  }
  if (!any) {
    // No filter and no range: the view is every live record.
    filter_set_.Bitmap().SetBits();
    RemoveDeletedFromBitmap(filter_set_.Bitmap());
    // Without deleted slots every slot is a record: nothing to count.
    if (TotalRecordCount() >= static_cast<int32_t>(slots)) {
      view_.SetFilterRecordCount(static_cast<int32_t>(slots));
      return;
    }
  }
  view_.SetFilterRecordCount(std::min(static_cast<int32_t>(FilterBitmap().GetTotalBitsSet()),
                               std::max(TotalRecordCount(), 0)));
}

template <class Visit>
void TDataCursor::ForEachBitmapRecord(TRecordsBitmap& Bitmap, Visit visit) {
  const uint32_t stride = ReadLockStride(Bitmap.GetTotalBitsSet());
  TIndexPositionKeeper keep(*this);
  const int32_t position = CurRecordNumber();
  TScopeGuard restore([&] {
    SetCurRecordNumber(position);
    scan_bitmap_ = nullptr;
  });
  SelectIndexPosition(kPhysicalOrder);
  scan_bitmap_ = &Bitmap;
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  // A visit of a record's stored bytes alone, in a pass that changes the
  // records of a table its cache holds whole, takes each cached record's
  // bytes as they stand, as the step through the cache does: the fetch
  // would find the same block, and its count of hits and its order of
  // recency decide nothing where no block of the table is ever put out. A
  // block not cached (spilled, or not read yet) is the fetch's.
  constexpr bool kBytes = std::is_invocable_r_v<bool, Visit, const uint8_t*, size_t>;
  const TDataFile& file = DataTable()->DataFile();
  const bool fromCache = kBytes && ReadsToChange() && CacheHoldsTable();
  uint32_t read = 0;
  // A record the visit drops is one the walk has passed.
  TSetRecordsWalk walk(Bitmap);
  for (uint32_t n = 0; walk.Next(n);) {
    bool keep = false;
    const TBuffer* cached = fromCache ? file.FindBuffer(static_cast<int32_t>(n)) : nullptr;
    // The visit reads as many bytes as a fetched record has.
    if (cached != nullptr && cached->BufferSize() < RecordSize()) cached = nullptr;
    if constexpr (kBytes) {
      if (cached != nullptr) keep = visit(cached->Buffer(), static_cast<size_t>(cached->BufferSize()));
    }
    if (cached == nullptr) {
      // The pass stands on the record it reads, so that the cache reads
      // ahead over the records still to come.
      SetCurRecordNumber(static_cast<int32_t>(n));
      TRecord* record = nullptr;
      while (!FetchRecord(static_cast<int32_t>(n), true, kDirectionForward, record, false)) {
      }
      TScopeGuard give_back([&] { ReturnRecord(record); });
      if constexpr (kBytes)
        keep = visit(record->Buffer(), static_cast<size_t>(record->BufferSize()));
      else
        keep = visit(n, *record);
      give_back.Release();
    }
    if (!keep) Bitmap.ClearBit(n);
    if (++read % stride == 0) YieldReadLock();
  }
  unlock.Release();
}

namespace {

bool IsPlainNumber(uint8_t Type) {
  return Type == dtSmallInt || Type == dtInteger || Type == dtWord || Type == dtLargeInt ||
         Type == dtFloat;
}

bool HoldsInteger(uint8_t Type) { return Type != dtFloat; }

// A comparison of a number column with a number constant, answered from
// the record's bytes by the evaluator's rules, without loading the column
// into the tree: two integers as 64-bit integers, else both in extended
// precision; a NULL column passes only <>.
struct TRecordComparison {
  bool Valid = false;
  TExpOperator Operator = eoEQ;
  uint32_t Offset = 0;
  uint8_t Type = 0;
  bool Integers = false;
  int64_t Int = 0;
  long double Value = 0;

  bool Passes(const uint8_t* Record) const {
    if (Record[Offset] == 0) return Operator == eoNE;
    const uint8_t* value = Record + Offset + 1;
    if (Integers) return Relation(Operator, GetWidenedInteger(Type, value), Int);
    const long double v = Type == dtFloat ? static_cast<long double>(GetLEDouble(value))
                                          : static_cast<long double>(GetWidenedInteger(Type, value));
    return Relation(Operator, v, Value);
  }
};

TExpOperator Mirrored(TExpOperator Op) {
  switch (Op) {
    case eoGT:
      return eoLT;
    case eoLT:
      return eoGT;
    case eoGE:
      return eoLE;
    case eoLE:
      return eoGE;
    default:
      return Op;
  }
}

}  // namespace

// The fast form of Node when it is such a comparison; Valid False otherwise.
static TRecordComparison CompileRecordComparison(TDataCursor& Cursor, const TExpToken* Node) {
  TRecordComparison c;
  if (Node == nullptr || Node->TokenType != etBINARY || Node->TokenOperator < eoEQ ||
      Node->TokenOperator > eoLE)
    return c;
  const TExpToken* column = Node->LeftExpToken.get();
  const TExpToken* constant = Node->RightExpToken.get();
  TExpOperator op = Node->TokenOperator;
  if (column != nullptr && column->TokenType == etCONST) {
    std::swap(column, constant);
    op = Mirrored(op);
  }
  if (column == nullptr || constant == nullptr || column->TokenType != etFIELD ||
      constant->TokenType != etCONST || constant->IsNull || !IsPlainNumber(constant->DataType))
    return c;
  const TFieldDefinition* field = Cursor.FilterColumnDefinition(column);
  if (field == nullptr || field->DataType != column->DataType || !IsPlainNumber(field->DataType))
    return c;
  c.Operator = op;
  c.Offset = field->Offset;
  c.Type = field->DataType;
  c.Integers = HoldsInteger(field->DataType) && HoldsInteger(constant->DataType);
  if (HoldsInteger(constant->DataType)) {
    c.Int = GetWidenedInteger(constant->DataType, constant->Value());
    c.Value = static_cast<long double>(c.Int);
  } else {
    c.Value = static_cast<long double>(GetLEDouble(constant->Value()));
  }
  c.Valid = true;
  return c;
}

void TDataCursor::ScanFilterBitmap(TRecordsBitmap& Bitmap, bool Restricted, TFilter& Filter,
                                   TExpToken* Node) {
  if (Bitmap.NumOfBits() == 0) return;
  if (!Restricted) Bitmap.SetBits();
  const intptr_t client = reinterpret_cast<intptr_t>(this);
  const uint32_t locale = static_cast<uint32_t>(FilterLocaleID());
  TExpToken* const tree =
      Node != nullptr ? Node : (Filter.IsCallbackFilter ? nullptr : Filter.FilterTokens);
  const TRecordComparison fast = CompileRecordComparison(*this, tree);
  if (fast.Valid) {
    ForEachBitmapRecord(Bitmap, [&](const uint8_t* record, size_t) {
      return GetRecordStatus(record) != rsDeleted && fast.Passes(record);
    });
    return;
  }
  // Anything else the condition program expresses runs compiled; the rest
  // (and a callback filter) goes through the evaluator record by record.
  TRecordCondition compiled;
  if (tree != nullptr && compiled.Compile(*this, tree, locale)) {
    ForEachBitmapRecord(Bitmap, [&](const uint8_t* record, size_t size) {
      return GetRecordStatus(record) != rsDeleted && compiled.Holds(record, size);
    });
    return;
  }
  ForEachBitmapRecord(Bitmap, [&](uint32_t n, TRecord& record) {
    if (record.Status() == rsDeleted) return false;
    try {
      if (Node == nullptr) return Filter.EvaluateRecord(static_cast<int32_t>(n), record.Buffer());
      EvaluateExpression(Node, record.Buffer(), client, &TDataCursor::LoadExpressionField, locale);
      return !Node->IsNull && GetLE16(Node->Value()) != 0;
    } catch (const EKORMELEngineError& e) {
      // A record changed or deleted meanwhile only leaves the bitmap.
      if (e.ErrorCode != KORMEL_KEYORRECDELETED) throw;
      return false;
    }
  });
}

void TDataCursor::RemoveDeletedFromBitmap(TRecordsBitmap& Bitmap) {
  // As many live records as slots: no slot is deleted, and nothing to read.
  if (TotalRecordCount() >= PhysicalRecordsUsed()) return;
  ForEachBitmapRecord(Bitmap, [](uint32_t, TRecord& record) { return record.Status() != rsDeleted; });
}

bool TDataCursor::LoadExpressionField(intptr_t ClientData, uint8_t* RecordData,
                                      TExpToken* FieldToken) {
  auto* cursor = reinterpret_cast<TDataCursor*>(ClientData);
  if (FieldToken->DataSource == nullptr) FieldToken->DataSource = cursor->ExpClient();
  const TFieldDefinition* field = cursor->FilterColumnDefinition(FieldToken);
  if (field == nullptr || RecordData == nullptr) {
    FieldToken->IsNull = true;
    return false;
  }
  cursor->LoadColumnIntoNode(*field, FieldToken->FieldNumber, /*UsePhysicalFields=*/false,
                             RecordData, FieldToken);
  return true;
}

// ---- the filter-key list ----

void TDataCursor::BuildFilterKeys() {
  ClearFilterKeys();
  const int32_t slots = PhysicalRecordsUsed();
  if (!FiltersInEffect() || slots <= 0 || IsPhysicalNavigation() || RangeInEffect() ||
      FilterRecordCount() <= 0)
    return;
  if (static_cast<double>(FilterRecordCount()) / slots * 100.0 >
      GetDataEngine()->FilterIndexThreshhold)
    return;
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  filter_set_.Keys().reserve(static_cast<size_t>(FilterRecordCount()));
  TSetRecordsWalk walk(FilterBitmap());
  for (uint32_t n = 0; walk.Next(n);) {
    TRecord* record = nullptr;
    if (!FetchRecord(static_cast<int32_t>(n), false, kDirectionNone, record, false)) {
      while (!FetchRecord(static_cast<int32_t>(n), false, kDirectionNone, record, false)) {
      }
    }
    auto entry = std::make_unique<TFilterKey>();
    GetKeyValues(record->Buffer(), entry->Key.data());
    ReturnRecord(record);
    entry->DataCursor = this;
    filter_set_.Keys().push_back(std::move(entry));
  }
  FilterKeyIndexPos = IndexPos();
  std::sort(filter_set_.Keys().begin(), filter_set_.Keys().end(),
            [&](const std::unique_ptr<TFilterKey>& a, const std::unique_ptr<TFilterKey>& b) {
              return CompareKeys(a->Key.data(), b->Key.data(), KeySize()) < 0;
            });
  unlock.Release();
}

bool TDataCursor::FindFilterKey(const uint8_t* Key, int32_t& Position) {
  Position = 0;
  if (FilterKeys().empty()) return false;
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FilterKeys().size()) - 1;
  int32_t mid = 0;
  int last = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    last = CompareKeys(FilterKeys()[static_cast<size_t>(mid)]->Key.data(), Key, KeySize());
    if (last < 0) {
      low = mid + 1;
    } else if (last > 0) {
      high = mid - 1;
    } else {
      Position = mid;
      return true;
    }
  }
  Position = last < 0 ? mid + 1 : mid;
  return false;
}

// ---- upkeep after posts ----

void TDataCursor::RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                              const uint8_t* OldRecordBuffer) {
  SettleFilterView();
  ComputeRangeSequenceNumbers();
  if (!FiltersInEffect() || RecordUpdated <= 0) return;
  const uint32_t slots = static_cast<uint32_t>(std::max(PhysicalRecordsUsed(), 0));
  const uint32_t bit = static_cast<uint32_t>(RecordUpdated);
  if (RangeInEffect() && !IsPhysicalNavigation()) {
    if (RangeBitmap.NumOfBits() < slots) RangeBitmap.SetNumOfBits(slots);
    TKeyBuffer key{};
    GetKeyValues(RecordBuffer, key.data());
    if (CompareKeys(key.data(), BeginBuffer().data(), KeySize()) >= 0 &&
        CompareKeys(key.data(), EndBuffer().data(), KeySize()) <= 0)
      RangeBitmap.SetBit(bit);
    else
      RangeBitmap.ClearBit(bit);
  }
  for (const std::unique_ptr<TFilter>& filter : Filters())
    if (filter->IsActive) filter->UpdateRecord(RecordUpdated, RecordBuffer);
  // A view without filters or range in physical order: the record is live.
  bool any = RangeInEffect() && !IsPhysicalNavigation();
  for (const std::unique_ptr<TFilter>& filter : Filters()) any = any || filter->IsActive;
  if (!any) {
    if (filter_set_.Bitmap().NumOfBits() < slots) filter_set_.Bitmap().SetNumOfBits(slots);
    filter_set_.Bitmap().SetBit(bit);
    view_.SetFilterRecordCount(std::min(static_cast<int32_t>(FilterBitmap().GetTotalBitsSet()),
                                 std::max(TotalRecordCount(), 0)));
  } else {
    CombineFilterBitmaps();
  }
  if (FilterKeys().empty()) return;
  TKeyBuffer key{};
  int32_t position = 0;
  if (OldRecordBuffer != nullptr) {
    GetKeyValues(OldRecordBuffer, key.data());
    if (FindFilterKey(key.data(), position))
      filter_set_.Keys().erase(filter_set_.Keys().begin() + position);
  }
  if (FilterRecordCount() > 0 && FilterBitmap().IsBitSet(bit)) {
    auto entry = std::make_unique<TFilterKey>();
    GetKeyValues(RecordBuffer, entry->Key.data());
    entry->DataCursor = this;
    FindFilterKey(entry->Key.data(), position);
    filter_set_.Keys().insert(filter_set_.Keys().begin() + position, std::move(entry));
  }
}

void TDataCursor::RefreshRangeAndFilterDelete(int32_t RecordDeleted,
                                              const uint8_t* RecordBuffer) {
  SettleFilterView();
  ComputeRangeSequenceNumbers();
  if (!FiltersInEffect() || RecordDeleted <= 0) return;
  const uint32_t bit = static_cast<uint32_t>(RecordDeleted);
  if (bit <= RangeBitmap.NumOfBits()) RangeBitmap.ClearBit(bit);
  for (const std::unique_ptr<TFilter>& filter : Filters())
    if (filter->IsActive) filter->DeleteRecord(RecordDeleted);
  if (bit <= filter_set_.Bitmap().NumOfBits()) filter_set_.Bitmap().ClearBit(bit);
  view_.SetFilterRecordCount(std::min(static_cast<int32_t>(FilterBitmap().GetTotalBitsSet()),
                               std::max(TotalRecordCount(), 0)));
  if (FilterKeys().empty() || RecordBuffer == nullptr) return;
  TKeyBuffer key{};
  int32_t position = 0;
  GetKeyValues(RecordBuffer, key.data());
  if (FindFilterKey(key.data(), position))
    filter_set_.Keys().erase(filter_set_.Keys().begin() + position);
}

}  // namespace kormel
