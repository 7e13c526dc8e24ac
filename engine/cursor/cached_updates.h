// The cached-updates working copy of a cursor (cached_updates.cpp): a
// temporary table in the in-memory folder of a private session
// (cached_updates_copy.h), which the cursor owns and closes.
#pragma once

namespace kormel {

class TDataCursor;

// The working copy, made on first use and refilled from the cursor's view
// on every call.
TDataCursor* GetCachedUpdatesCursor(TDataCursor& Cursor);
// The working copy refilled from the cursor's view; nothing without one.
void PopulateCachedUpdates(TDataCursor& Cursor);
// On the working copy (CachedUpdates set; else nothing): its changes
// replayed into DestCursor's table.
void ApplyCachedUpdatesToCursor(TDataCursor& Cursor, TDataCursor* DestCursor, bool SendErrors);

}  // namespace kormel
