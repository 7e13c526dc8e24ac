// The table-cursor filter operations the SQL processor uses (WHERE filters
// on source tables, join filters on join targets), gathered in one place.
// Every tree handed over was prepared by the SQL processor itself; the
// filter takes it and frees it. Errors of the cursor pass to the caller.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/lib/plan_texts.h"

namespace kormel {

class TDataCursor;
class TFilter;

// What the filter optimizer reported for a new filter.
struct TSourceFilterFacts {
  TOptimizeLevel Level = olNone;
  bool Rewritten = false;  // the optimizer rewrote the condition
  int32_t Count = 0;       // estimated rows or index keys covered
  int64_t Cost = 0;        // estimated bytes read
};

// The cursor's filters compare texts under the statement's locale LocaleID
// (TDataCursor::FilterLocaleID), in every operation below that takes it:
// under another locale than the table's no index answers a text condition.

// Adds an inactive filter over tree (the filter frees it); answers its
// handle and fills facts.
TFilter* AddSourceFilter(TDataCursor& cursor, TExpToken* tree, bool UseExisting,
                         bool CalculateCosts, int32_t LocaleID, TSourceFilterFacts& facts);
// The same without existing bitmaps and without costs, for a tree that
// SourceFilterLevel graded (answering level) and that is unchanged since:
// it is not graded again.
// owned: the filter frees the tree (else the caller keeps it, alive for as
// long as the filter is).
TFilter* AddGradedSourceFilter(TDataCursor& cursor, TExpToken* tree, TOptimizeLevel level,
                               int32_t LocaleID, TSourceFilterFacts& facts, bool owned = true);
// With readNext (the caller reads the view's rows next) the view is built
// at once rather than counted from keys until its first read.
void ActivateSourceFilter(TDataCursor& cursor, TFilter* handle, bool readNext = false);
// Drops one filter, or every filter of the cursor for a null handle.
void DropSourceFilter(TDataCursor& cursor, TFilter* handle);
// Drops every filter for the statement's next run, which positions the
// cursor itself: the record the last run stood on is not read again (its
// read may have been the one that failed).
void DropSourceFiltersForNextRun(TDataCursor& cursor);
// Re-binds the filter's bound constants from the outer rows, recomputes its
// bitmap and leaves the cursor before the first record of the new view (as
// SetToBegin).
void ResetSourceFilterToBegin(TDataCursor& cursor, TFilter* handle, intptr_t ClientData,
                              pEvaluateFieldCallback FieldCallback, int32_t LocaleID);
// How far the cursor's indexes answer tree, computed without costs.
TOptimizeLevel SourceFilterLevel(TDataCursor& cursor, TExpToken* tree, int32_t LocaleID);
// Whether tree compares texts in another locale than the cursor's table:
// no index answers those comparisons, so joins and the WHERE conditions of
// a canned result check them on each row read (under the statement's
// locale) rather than through a filter.
bool SourceFilterLocaleDiffers(TDataCursor& cursor, const TExpToken* tree, int32_t LocaleID);
// Whether the counts and costs of tree can change how its filter is
// graded and ordered (else a filter added without costs is the same).
// graded: SourceFilterLevel graded the tree, unchanged since.
bool SourceFilterCostsDecide(TDataCursor& cursor, TExpToken* tree, int32_t LocaleID,
                             bool graded = false);

}  // namespace kormel
