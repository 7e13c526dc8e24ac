// The cursor's filter operations as the SQL processor calls them.
#include "engine/sql/source_filters.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

// Forwards filter requests to the table cursor and copies the optimizer's findings out of the
// filter, so that callers get plain facts beside an opaque handle. Adding, grading and cost checks
// first set the filter locale on the cursor, because the cursor call that follows takes no locale
// of its own. Resetting passes the locale as an argument instead. The handle an add function
// returns is what activating, resetting and dropping expect back.
void FillFacts(const TFilter& handle, TSourceFilterFacts& facts) {
  facts.Level = handle.OptimizeLevel;
  facts.Rewritten = handle.Rewritten;
  facts.Count = handle.FilterTokens->OptimizeCount;
  facts.Cost = handle.FilterTokens->OptimizeCost;
}

}  // namespace

TFilter* AddSourceFilter(TDataCursor& cursor, TExpToken* tree, bool UseExisting,
                         bool CalculateCosts, int32_t LocaleID, TSourceFilterFacts& facts) {
  cursor.SetFilterLocaleID(LocaleID);
  TFilter* handle = nullptr;
  cursor.AddFilter(0, nullptr, tree, nullptr,
                   {.FreeTokens = true,
                    .UseExisting = UseExisting,
                    .CalculateCosts = CalculateCosts,
                    .NoPartialMatch = true},
                   handle);
  FillFacts(*handle, facts);
  return handle;
}

TFilter* AddGradedSourceFilter(TDataCursor& cursor, TExpToken* tree, TOptimizeLevel level,
                               int32_t LocaleID, TSourceFilterFacts& facts, bool owned) {
  cursor.SetFilterLocaleID(LocaleID);
  TFilter* handle = nullptr;
  cursor.AddGradedFilter(tree, level, handle, owned);
  FillFacts(*handle, facts);
  return handle;
}

void ActivateSourceFilter(TDataCursor& cursor, TFilter* handle, bool readNext) {
  if (readNext)
    cursor.ActivateFilterBuilt(handle);
  else
    cursor.ActivateFilter(handle);
}

// A null handle means every filter, so only that case can be skipped on an empty list; a given
// handle always goes to the cursor.
void DropSourceFilter(TDataCursor& cursor, TFilter* handle) {
  // Dropping every filter of a cursor that has none changes nothing; the
  // view's refresh it would run is a pass over the whole table.
  if (handle == nullptr && cursor.Filters().empty()) return;
  cursor.DropFilter(handle, /*NoRemoteCall=*/false);
}

// The cursor is called only when it holds at least one filter.
void DropSourceFiltersForNextRun(TDataCursor& cursor) {
  if (cursor.Filters().empty()) return;
  cursor.DropFiltersBeforeFirst();
}

void ResetSourceFilterToBegin(TDataCursor& cursor, TFilter* handle, intptr_t ClientData,
                              pEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  cursor.ResetFilterToBegin(handle, nullptr, ClientData, FieldCallback,
                            static_cast<uint32_t>(LocaleID));
}

TOptimizeLevel SourceFilterLevel(TDataCursor& cursor, TExpToken* tree, int32_t LocaleID) {
  cursor.SetFilterLocaleID(LocaleID);
  return cursor.GetExpressionOptimizeLevel(tree, /*CalculateCosts=*/false);
}

namespace {

// Searches depth first through the left and right operands and then the function arguments,
// stopping at the first text node. In a condition such as Age > 5 AND Name = 'x', the integer
// comparison yields nothing and the Name column answers true. A null node counts as holding no
// text, which ends the recursion at the leaves.
bool HoldsText(const TExpToken* node) {
  if (node == nullptr) return false;
  // Memos compare as texts too.
  if (node->DataType == dtString || node->DataType == dtBlob) return true;
  if (HoldsText(node->LeftExpToken.get()) || HoldsText(node->RightExpToken.get())) return true;
  for (const TExpToken* argument : node->Arguments())
    if (HoldsText(argument)) return true;
  return false;
}

}  // namespace

bool SourceFilterLocaleDiffers(TDataCursor& cursor, const TExpToken* tree, int32_t LocaleID) {
  // The locales are compared first, so the tree is walked only when they differ.
  return LocaleID != cursor.LocaleID() && HoldsText(tree);
}

bool SourceFilterCostsDecide(TDataCursor& cursor, TExpToken* tree, int32_t LocaleID,
                             bool graded) {
  cursor.SetFilterLocaleID(LocaleID);
  // The graded flag must be true only for a tree that was already graded and has not changed
  // since, as it selects the check that relies on that.
  return graded ? cursor.GradedCostsCanDecide(tree) : cursor.CostsCanDecide(tree);
}

}  // namespace kormel
