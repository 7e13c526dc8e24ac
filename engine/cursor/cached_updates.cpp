// The cached-updates working copy: a temporary table in the in-memory folder
// of a private session, so that no other cursor sees it and it never
// touches the disk. Its records keep in their number bytes the number they
// have in the real table (0 for one inserted while caching), their status
// says what happened while caching, deleted records keep their slots and
// changed ones the hash they were copied with; a mode-2 stream carries these
// changes back.
#include <array>
#include <memory>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_stream.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/path_utils.h"

namespace kormel {

TDataCursor* TDataCursor::GetCachedUpdatesCursor() {
  if (CacheDataCursor == nullptr) {
    TScopeGuard undo([&] { CloseCachedUpdates(); });
    CacheDataSession = GetDataEngine()->StartDataSession();
    CacheDataDirectory = CacheDataSession->OpenDataDirectory("Memory", "", false, false, false);
    auto copy = std::make_unique<TDataCursor>(CacheDataDirectory);

    std::vector<TFieldDefinition> fields;
    for (uint16_t pos = 1; pos <= PhysicalFieldCount(); ++pos) {
      const TFieldDefinition& field = *GetPhysicalFieldDefinitionByPos(pos);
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
    for (int32_t pos = 0; pos < IndexCount() + 1 && pos < 31; ++pos) {
      const TIndexDefinition& index = GetIndexDefinition(static_cast<uint8_t>(pos));
      if (!usable(index)) continue;
      if (!have_primary) {
        if (!(pos == 0 && DataTable->AutoPrimaryIndex())) indexes[0] = index;
        have_primary = true;
      } else {
        indexes[++secondary] = index;
      }
    }
    indexes[31] = GetIndexDefinition(31);
    GetTextIndexParams();

    copy->SetTableName(StripFileExtension(CacheDataDirectory->GetTempDataTableName(),
                                          GetDataEngine()->DataExtension));
    copy->SetErrorTableName(ProperTableName());
    copy->CachedUpdates = true;
    copy->Temporary = true;
    copy->Exclusive = true;
    copy->SuppressTriggers = true;
    CacheDataCursor = copy.release();
    // Never encrypted: the copy lives in memory only.
    TTableSettings settings;
    settings.LocaleID = LocaleID();
    settings.UserMajorVersion = UserMajorVersion();
    settings.UserMinorVersion = UserMinorVersion();
    settings.Description = Description();
    settings.IndexPageSize = IndexPageSize();
    settings.BlobBlockSize = BlobBlockSize();
    settings.LastAutoIncID = LastAutoIncID();
    settings.FieldDefinitions = std::move(fields);
    settings.IndexDefinitions = std::move(indexes);
    settings.SecondaryIndexCount = secondary;
    settings.TextStopWords = TextStopWords();
    settings.TextSpaceChars = TextSpaceChars();
    settings.TextIncludeChars = TextIncludeChars();
    CacheDataCursor->CreateTable(settings, /*Overwrite=*/true, /*OpenAfterCreate=*/true);
    // The working copy is ordered as this cursor is. An index the copy did
    // not get (one on a hidden field), and the physical order, whose name
    // is empty, leave it on its primary index rather than failing.
    if (IndexPos != kPhysicalOrder && CacheDataCursor->IndexExists(IndexName))
      CacheDataCursor->SetIndexName(IndexName);
    // A live result shows its own field list (visible fields, computed
    // ones included); so does its working copy. Parsed expressions stay
    // owned by their parser, which outlives both cursors.
    if (ResultSet && SourceTable) {
      std::vector<TFieldDefinition> mapping;
      mapping.reserve(FieldDefinitions.size());
      for (const std::unique_ptr<TFieldDefinition>& field : FieldDefinitions)
        mapping.push_back(*field);
      CacheDataCursor->SetFieldMapping(mapping);
    }
    undo.Dismiss();
  }
  PopulateCachedUpdates();
  return CacheDataCursor;
}

void TDataCursor::PopulateCachedUpdates() {
  if (CacheDataCursor == nullptr) return;
  TDataCursor& copy = *CacheDataCursor;
  copy.CachedUpdates = false;
  TScopeGuard caching([&] {
    copy.CachedUpdates = true;
    copy.ForceRefresh();
  });
  std::vector<uint8_t> stream;
  SaveToStream(*this, stream, smWithHeaders, false);
  copy.EmptyTable();
  LoadFromStream(copy, stream.data(), static_cast<int32_t>(stream.size()), smWithHeaders, false,
                 false);
  copy.SetLastAutoIncID(LastAutoIncID());
  caching.Release();
}

void TDataCursor::ApplyCachedUpdatesToCursor(TDataCursor* DestCursor, bool SendErrors) {
  if (!CachedUpdates || DestCursor == nullptr) return;
  std::vector<uint8_t> stream;
  SaveToStream(*this, stream, smChanges, false);
  LoadFromStream(*DestCursor, stream.data(), static_cast<int32_t>(stream.size()), smChanges, false,
                 SendErrors);
}

void TDataCursor::SetCacheErrorCallback(intptr_t ClientData,
                                        pCacheErrorCallback NewCacheErrorCallback) {
  CacheErrorClientData = ClientData;
  CacheErrorCallback = NewCacheErrorCallback;
}

void TDataCursor::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer,
                             uint8_t* OldRecordBuffer, const std::exception_ptr& E,
                             uint8_t OperationType, bool Retrying, uint8_t& Response) {
  Response = 0;
  if (CacheErrorCallback == nullptr) return;
  CacheErrorCallback(CacheErrorClientData, RecordNumber, RecordSize, RecordBuffer,
                     OldRecordBuffer, E, OperationType, Retrying, Response);
  // BLOBs the callback opened in the old values belong to no record.
  if (BlobFieldCount() > 0) FreeAllBlobs(false);
}

void TDataCursor::CloseCachedUpdates() {
  std::exception_ptr failure;
  if (CacheDataCursor != nullptr) {
    std::unique_ptr<TDataCursor> copy(CacheDataCursor);
    CacheDataCursor = nullptr;
    AttemptStep(failure, [&] { copy->CloseCursor(/*FreeIfTemporary=*/true); });
  }
  if (CacheDataDirectory != nullptr) {
    TDataDirectory* folder = CacheDataDirectory;
    CacheDataDirectory = nullptr;
    AttemptStep(failure, [&] { CacheDataSession->CloseDataDirectory(folder, false); });
  }
  if (CacheDataSession != nullptr) {
    TDataSession* session = CacheDataSession;
    CacheDataSession = nullptr;
    AttemptStep(failure, [&] { GetDataEngine()->CloseDataSession(session); });
  }
  RethrowFirst(failure);
}

}  // namespace kormel
