// The cursor's filter operations as the SQL processor calls them.
#include "engine/sql/source_filters.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"

namespace kormel {

TFilter* AddSourceFilter(TDataCursor& cursor, TExpToken* tree, bool UseExisting,
                         bool CalculateCosts, TSourceFilterFacts& facts) {
  TFilter* handle = nullptr;
  cursor.AddFilter(0, nullptr, tree, /*FreeTokens=*/true, nullptr, UseExisting, CalculateCosts,
                   /*CaseInsensitive=*/false, /*NoPartialMatch=*/true, handle);
  facts.Level = handle->OptimizeLevel;
  facts.Rewritten = handle->Rewritten;
  facts.Count = handle->FilterTokens->OptimizeCount;
  facts.Cost = handle->FilterTokens->OptimizeCost;
  return handle;
}

void ActivateSourceFilter(TDataCursor& cursor, TFilter* handle, bool readNext) {
  if (readNext)
    cursor.ActivateFilterBuilt(handle);
  else
    cursor.ActivateFilter(handle);
}

void DropSourceFilter(TDataCursor& cursor, TFilter* handle) {
  // Dropping every filter of a cursor that has none changes nothing; the
  // view's refresh it would run is a pass over the whole table.
  if (handle == nullptr && cursor.Filters().empty()) return;
  cursor.DropFilter(handle, /*NoRemoteCall=*/false);
}

void DropSourceFiltersForNextRun(TDataCursor& cursor) {
  if (cursor.Filters().empty()) return;
  cursor.DropFiltersBeforeFirst();
}

void ResetSourceFilterToBegin(TDataCursor& cursor, TFilter* handle, intptr_t ClientData,
                              pEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  cursor.ResetFilterToBegin(handle, nullptr, ClientData, FieldCallback,
                            static_cast<uint32_t>(LocaleID));
}

TOptimizeLevel SourceFilterLevel(TDataCursor& cursor, TExpToken* tree) {
  return cursor.GetExpressionOptimizeLevel(tree, /*CalculateCosts=*/false);
}

bool SourceFilterCostsDecide(TDataCursor& cursor, TExpToken* tree) {
  return cursor.CostsCanDecide(tree);
}

}  // namespace kormel
