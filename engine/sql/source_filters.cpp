// The cursor's filter operations as the SQL processor calls them.
//
// PENDING: the cursor's filters (AddFilter, ActivateFilter, DropFilter,
// ResetFilter, GetExpressionOptimizeLevel) are being added to the cursor
// layer. Until a cursor has them, each call below raises 11950; once they
// are there the calls go straight through.
#include "engine/sql/source_filters.h"

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

template <class Cursor>
concept CursorHasFilters = requires(Cursor& c, void*& handle, TExpToken* tree) {
  c.AddFilter(intptr_t{0}, static_cast<const char*>(nullptr), tree, true,
              static_cast<pFilterFunction>(nullptr), true, true, false, true, handle);
};

// The filter object behind a handle, named through the cursor type so that
// its fields are looked at only where the cursor has filters.
template <class Cursor>
struct FilterOf {
  using type = TFilter;
};

[[noreturn]] void NoFilters() {
  TErrorContext context;
  context.Message = "Internal error: table filter error";
  RaiseEngineError(KORMEL_SQLEXEC, context);
}

template <class Cursor>
void* Add(Cursor& cursor, TExpToken* tree, bool useExisting, bool calculateCosts,
          TSourceFilterFacts& facts) {
  if constexpr (CursorHasFilters<Cursor>) {
    void* handle = nullptr;
    cursor.AddFilter(0, nullptr, tree, /*FreeTokens=*/true, nullptr, useExisting, calculateCosts,
                     /*CaseInsensitive=*/false, /*NoPartialMatch=*/true, handle);
    auto* filter = static_cast<typename FilterOf<Cursor>::type*>(handle);
    facts.Level = filter->FOptimizeLevel;
    facts.Rewritten = filter->FRewritten;
    facts.Count = filter->FFilterTokens->OptimizeCount;
    facts.Cost = filter->FFilterTokens->OptimizeCost;
    return handle;
  } else {
    (void)cursor, (void)useExisting, (void)calculateCosts, (void)facts;
    FreeExpression(tree);
    NoFilters();
  }
}

template <class Cursor>
void Activate(Cursor& cursor, void* handle) {
  if constexpr (CursorHasFilters<Cursor>) {
    cursor.ActivateFilter(handle);
  } else {
    (void)cursor, (void)handle;
    NoFilters();
  }
}

template <class Cursor>
void Drop(Cursor& cursor, void* handle) {
  if constexpr (CursorHasFilters<Cursor>) {
    cursor.DropFilter(handle, /*NoRemoteCall=*/false);
  } else {
    // Nothing was ever installed without filters.
    (void)cursor, (void)handle;
  }
}

template <class Cursor>
void Reset(Cursor& cursor, void* handle, intptr_t clientData, pEvaluateFieldCallback callback,
           int32_t localeID) {
  if constexpr (CursorHasFilters<Cursor>) {
    cursor.ResetFilter(handle, nullptr, clientData, callback, localeID);
  } else {
    (void)cursor, (void)handle, (void)clientData, (void)callback, (void)localeID;
    NoFilters();
  }
}

template <class Cursor>
TOptimizeLevel Level(Cursor& cursor, TExpToken* tree) {
  if constexpr (CursorHasFilters<Cursor>) {
    return cursor.GetExpressionOptimizeLevel(tree, /*CalculateCosts=*/false);
  } else {
    (void)cursor, (void)tree;
    return olNone;
  }
}

}  // namespace

void* AddSourceFilter(TDataCursor& cursor, TExpToken* tree, bool UseExisting,
                      bool CalculateCosts, TSourceFilterFacts& facts) {
  return Add(cursor, tree, UseExisting, CalculateCosts, facts);
}

void ActivateSourceFilter(TDataCursor& cursor, void* handle) { Activate(cursor, handle); }

void DropSourceFilter(TDataCursor& cursor, void* handle) { Drop(cursor, handle); }

void ResetSourceFilter(TDataCursor& cursor, void* handle, intptr_t ClientData,
                       pEvaluateFieldCallback FieldCallback, int32_t LocaleID) {
  Reset(cursor, handle, ClientData, FieldCallback, LocaleID);
}

TOptimizeLevel SourceFilterLevel(TDataCursor& cursor, TExpToken* tree) {
  return Level(cursor, tree);
}

}  // namespace kormel
