// The cached-updates working copy: a temporary table in the in-memory folder
// of a private session, so that no other cursor sees it and it never
// touches the disk. Its records keep in their number bytes the number they
// have in the real table (0 for one inserted while caching), their status
// says what happened while caching, deleted records keep their slots and
// changed ones the hash they were copied with; a mode-2 stream carries these
// changes back.
#include "engine/cursor/cached_updates.h"

#include <array>
#include <memory>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/cached_updates_copy.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_stream.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/path_utils.h"

namespace kormel {

TDataCursor* GetCachedUpdatesCursor(TDataCursor& Cursor) {
  if (TCursorInternals::CacheCopy(Cursor).Cursor() == nullptr) {
    TScopeGuard undo([&] { TCursorInternals::CloseCachedUpdates(Cursor); });
    TDataDirectory& folder = TCursorInternals::CacheCopy(Cursor).Start();
    auto copy = std::make_unique<TDataCursor>(&folder);

    std::vector<TFieldDefinition> fields;
    for (uint16_t pos = 1; pos <= Cursor.PhysicalFieldCount(); ++pos) {
      const TFieldDefinition& field = *Cursor.GetPhysicalFieldDefinitionByPos(pos);
      if (!field.Hidden) fields.push_back(field);
    }
    const uint16_t kept_fields = static_cast<uint16_t>(fields.size());
    const auto usable = [&](const TIndexDefinition& index) {
      for (uint8_t k = 0; k < index.KeyFieldCount; ++k) {
        const uint16_t field = index.KeyFields[k];
        const bool pseudo = field >= kRecordHashFieldNum;
        if (!pseudo && (field == 0 || field > kept_fields)) return false;
      }
      return true;
    };
    std::vector<TIndexDefinition> indexes(32);
    uint8_t secondary = 0;
    bool have_primary = false;
    for (int32_t pos = 0; pos < Cursor.IndexCount() + 1 && pos < 31; ++pos) {
      const TIndexDefinition& index = Cursor.GetIndexDefinition(static_cast<uint8_t>(pos));
      if (!usable(index)) continue;
      if (!have_primary) {
        if (!(pos == 0 && Cursor.DataTable()->AutoPrimaryIndex())) indexes[0] = index;
        have_primary = true;
      } else {
        indexes[++secondary] = index;
      }
    }
    indexes[31] = Cursor.GetIndexDefinition(31);
    Cursor.GetTextIndexParams();

    copy->SetTableName(StripFileExtension(folder.GetTempDataTableName(),
                                          GetDataEngine()->DataExtension));
    copy->SetErrorTableName(Cursor.ProperTableName());
    TCursorInternals::SetCachedUpdates(*copy, true);
    copy->SetTemporary(true);
    copy->SetExclusive(true);
    copy->SetSuppressTriggers(true);
    TCursorInternals::CacheCopy(Cursor).Adopt(std::move(copy));
    // Never encrypted: the copy lives in memory only.
    TTableSettings settings;
    settings.LocaleID = Cursor.LocaleID();
    settings.UserMajorVersion = Cursor.UserMajorVersion();
    settings.UserMinorVersion = Cursor.UserMinorVersion();
    settings.Description = Cursor.Description();
    settings.IndexPageSize = Cursor.IndexPageSize();
    settings.BlobBlockSize = Cursor.BlobBlockSize();
    settings.LastAutoIncID = Cursor.LastAutoIncID();
    settings.FieldDefinitions = std::move(fields);
    settings.IndexDefinitions = std::move(indexes);
    settings.SecondaryIndexCount = secondary;
    settings.TextStopWords = Cursor.TextStopWords();
    settings.TextSpaceChars = Cursor.TextSpaceChars();
    settings.TextIncludeChars = Cursor.TextIncludeChars();
    CreateTable(*TCursorInternals::CacheCopy(Cursor).Cursor(), settings, /*Overwrite=*/true,
                /*OpenAfterCreate=*/true);
    // The working copy is ordered as this cursor is. An index the copy did
    // not get (one on a hidden field), and the physical order, whose name
    // is empty, leave it on its primary index rather than failing.
    if (Cursor.IndexPos() != kPhysicalOrder &&
        TCursorInternals::CacheCopy(Cursor).Cursor()->IndexExists(Cursor.IndexName()))
      TCursorInternals::CacheCopy(Cursor).Cursor()->SetIndexName(Cursor.IndexName());
    // A live result shows its own field list (visible fields, computed
    // ones included); so does its working copy. Parsed expressions stay
    // owned by their parser, which outlives both cursors.
    if (Cursor.ResultSet() && Cursor.SourceTable()) {
      std::vector<TFieldDefinition> mapping;
      mapping.reserve(Cursor.FieldDefinitions().size());
      for (const std::unique_ptr<TFieldDefinition>& field : Cursor.FieldDefinitions())
        mapping.push_back(*field);
      TCursorInternals::CacheCopy(Cursor).Cursor()->SetFieldMapping(mapping);
    }
    undo.Dismiss();
  }
  PopulateCachedUpdates(Cursor);
  return TCursorInternals::CacheCopy(Cursor).Cursor();
}

void PopulateCachedUpdates(TDataCursor& Cursor) {
  if (TCursorInternals::CacheCopy(Cursor).Cursor() == nullptr) return;
  TDataCursor& copy = *TCursorInternals::CacheCopy(Cursor).Cursor();
  TCursorInternals::SetCachedUpdates(copy, false);
  TScopeGuard caching([&] {
    TCursorInternals::SetCachedUpdates(copy, true);
    TCursorInternals::ForceRefresh(copy);
  });
  std::vector<uint8_t> stream;
  SaveToStream(Cursor, stream, smWithHeaders, false);
  EmptyTable(copy);
  LoadFromStream(copy, stream.data(), static_cast<int32_t>(stream.size()), smWithHeaders, false,
                 false);
  copy.SetLastAutoIncID(Cursor.LastAutoIncID());
  caching.Release();
}

void ApplyCachedUpdatesToCursor(TDataCursor& Cursor, TDataCursor* DestCursor, bool SendErrors) {
  if (!TCursorInternals::CachedUpdates(Cursor) || DestCursor == nullptr) return;
  std::vector<uint8_t> stream;
  SaveToStream(Cursor, stream, smChanges, false);
  LoadFromStream(*DestCursor, stream.data(), static_cast<int32_t>(stream.size()), smChanges, false,
                 SendErrors);
}

void TDataCursor::SetCacheErrorCallback(intptr_t ClientData,
                                        pCacheErrorCallback NewCacheErrorCallback) {
  cache_error_.Set(ClientData, NewCacheErrorCallback);
}

void TDataCursor::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer,
                             uint8_t* OldRecordBuffer, const std::exception_ptr& E,
                             uint8_t OperationType, bool Retrying, uint8_t& Response) {
  Response = 0;
  if (cache_error_.Callback == nullptr) return;
  cache_error_.Callback(cache_error_.ClientData, RecordNumber, RecordSize(), RecordBuffer,
                        OldRecordBuffer, E, OperationType, Retrying, Response);
  // BLOBs the callback opened in the old values belong to no record.
  if (BlobFieldCount() > 0) FreeAllBlobs(false);
}

void TDataCursor::CloseCachedUpdates() { cache_copy_.Close(); }

// ---- The working copy's own parts ----

TDataDirectory& TCachedUpdatesCopy::Start() {
  session_ = GetDataEngine()->StartDataSession();
  folder_ = session_->OpenDataDirectory("Memory", "", {});
  return *folder_;
}

void TCachedUpdatesCopy::Adopt(std::unique_ptr<TDataCursor> Copy) { cursor_ = Copy.release(); }

void TCachedUpdatesCopy::Close() {
  std::exception_ptr failure;
  if (cursor_ != nullptr) {
    std::unique_ptr<TDataCursor> copy(cursor_);
    cursor_ = nullptr;
    AttemptStep(failure, [&] { copy->CloseCursor(/*FreeIfTemporary=*/true); });
  }
  if (folder_ != nullptr) {
    TDataDirectory* folder = folder_;
    folder_ = nullptr;
    AttemptStep(failure, [&] { session_->CloseDataDirectory(folder, false); });
  }
  if (session_ != nullptr) {
    TDataSession* session = session_;
    session_ = nullptr;
    AttemptStep(failure, [&] { GetDataEngine()->CloseDataSession(session); });
  }
  RethrowFirst(failure);
}

}  // namespace kormel
