// Appending, modifying, deleting and cancelling records: the only ways a
// cursor changes a table's records.
//
// A post is one unit of work against the shared table. Lock order: the
// table's write lock, then the record lock; released in the opposite order,
// each only when this post took it. Everything that can refuse a post
// (validity, unique keys, a changed record, no current record) runs before
// the first change. A change that fails after that (a full table, a failing
// read or write) is undone step by step in the cache, newest first, and the
// undone state flushed, so the table and its indexes are left as they were.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/post_undo.h"
#include "engine/lib/byte_equality.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

constexpr uint8_t kPessimisticLocking = 0;
constexpr uint8_t kOptimisticLocking = 1;
constexpr uint8_t kBlobPrivateCopy = 3;

void ClearBuffer(TRecord& Record) { std::memset(Record.Buffer(), 0, Record.BufferSize()); }

// Record's buffer as Size bytes of Source followed by zeros.
void CopyCleared(TRecord& Record, const uint8_t* Source, size_t Size) {
  const size_t size = std::min<size_t>(Size, Record.BufferSize());
  std::memcpy(Record.Buffer(), Source, size);
  std::memset(Record.Buffer() + size, 0, Record.BufferSize() - size);
}

}  // namespace

TDataCursor::TPostUndo& TDataCursor::PostUndo() {
  if (!post_undo_) post_undo_ = std::make_shared<TPostUndo>(*this);
  post_undo_->Clear();
  return *post_undo_;
}

// The word keys a post adds and deletes, logged for its undo.
TDataCursor::TWordKeyLog TDataCursor::WordKeyUndo(TPostUndo& Undo) {
  return [&Undo](bool Inserted, const uint8_t* Key, int32_t RecordNumber) {
    if (Inserted)
      Undo.KeyInserted(static_cast<uint8_t>(kTextIndexPos), Key, kTextIndexKeySize);
    else
      Undo.KeyDeleted(static_cast<uint8_t>(kTextIndexPos), Key, kTextIndexKeySize, RecordNumber);
  };
}

// ---- Triggers and the error callback ----

void TDataCursor::RunTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                             const uint8_t* OldRecordBuffer) {
  if (SuppressTriggers()) return;
  // Asked before and after every post: without a callback nothing else is
  // looked up.
  TDataEngine* engine = GetDataEngine();
  if (!engine->HasTriggerCallback()) return;
  engine->Trigger(TriggerType, DataSession(), DataDirectory(), this, RecordNumber, RecordBuffer,
                  OldRecordBuffer);
}

uint8_t TDataCursor::AskErrorCallback(uint8_t ErrorType, int32_t RecordNumber,
                                      uint8_t* RecordBuffer) {
  uint8_t response = erFail;
  if (SuppressTriggers()) return response;
  GetDataEngine()->Error(ErrorType, DataSession(), DataDirectory(), this, RecordNumber,
                         RecordBuffer, std::current_exception(), response);
  return response;
}

namespace {

// Runs Operation until it completes, the error callback answers erFail
// (the failure passes on) or erAbort (a silent abort). Only the class
// library's exceptions are offered to the callback.
template <class Operation, class Ask>
void WithErrorCallback(Operation operation, Ask ask) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const classlib::Exception&) {
      const uint8_t response = ask();
      if (response == erRetry) continue;
      if (response == erAbort) throw classlib::EAbort();
      throw;
    }
  }
}

}  // namespace

// ---- Keys ----

bool TDataCursor::SameIndexKeyInputs(uint8_t Pos, const uint8_t* A, const uint8_t* B) {
  return SameKeyInputs(GetIndexDefinition(Pos), DataTable()->DataFile().FieldDefinitions(),
                       static_cast<uint32_t>(DataTable()->RecordSize()), A, B);
}

void TDataCursor::SetModifiedFields(const std::vector<uint16_t>& FieldNums) {
  ClearModifiedFields();
  // A structure being altered numbers and places fields its own way.
  if (DataTable() == nullptr || AlteringStructure()) return;
  const int32_t size = DataTable()->RecordSize();
  if (size < static_cast<int32_t>(kRecordHeaderSize)) return;
  // Bytes a key can be built from: the record ID and every field byte.
  // Filled in place, a run at a time: a kept UPDATE sets them once per
  // execution.
  TModifiedFields& limit = modified_fields_;
  std::vector<uint8_t>& compared = limit.OutsideMask;
  compared.assign(static_cast<size_t>(size), 0);
  std::fill(compared.begin() + kRecordIDOffset, compared.begin() + kRecordIDOffset + 4, 0xFF);
  std::fill(compared.begin() + kRecordHeaderSize, compared.end(), 0xFF);
  for (uint16_t number : FieldNums) {
    // PutField writes nothing into the header.
    if (number == kRecordIDFieldNum || number == kRecordHashFieldNum) continue;
    const TFieldDefinition* field = GetFieldDefinition(number);
    if (field == nullptr) {
      compared.clear();
      return;
    }
    const size_t from = std::min<size_t>(field->Offset, compared.size());
    const size_t to = std::min<size_t>(size_t{field->Offset} + field->DataSize + 1, compared.size());
    std::fill(compared.begin() + from, compared.begin() + to, 0);
  }
  const std::vector<TFieldDefinition>& fields = DataTable()->DataFile().FieldDefinitions();
  limit.IndexCount = IndexCount();
  for (uint8_t pos = 0; pos <= limit.IndexCount; ++pos) {
    const TIndexDefinition& index = GetIndexDefinition(pos);
    bool may_change = false;
    const size_t parts = std::min<size_t>(index.KeyFieldCount, kMaxKeyFields);
    for (size_t i = 0; i < parts && !may_change; ++i) {
      const uint16_t number = index.KeyFields[i];
      if (number == kRecordIDFieldNum) continue;
      auto it = std::find_if(fields.begin(), fields.end(),
                             [&](const TFieldDefinition& f) { return f.FieldNum == number; });
      if (number == kRecordHashFieldNum || it == fields.end()) {
        may_change = true;
        continue;
      }
      const size_t end = size_t{it->Offset} + it->DataSize + 1;
      if (end > compared.size()) {
        may_change = true;
        continue;
      }
      for (size_t at = it->Offset; at < end && !may_change; ++at) may_change = compared[at] == 0;
    }
    limit.KeyMayChange.push_back(may_change);
    limit.UniqueKeyMayChange |= may_change && index.KeyUnique;
  }
  limit.RecordSize = size;
  limit.Set = true;
}

void TDataCursor::ClearModifiedFields() {
  modified_fields_.Set = false;
  modified_fields_.UniqueKeyMayChange = false;
  modified_fields_.KeyMayChange.clear();
  modified_fields_.OutsideMask.clear();
}

bool TDataCursor::OnlyModifiedFieldsDiffer(const uint8_t* A, const uint8_t* B, const uint8_t* C) {
  const TModifiedFields& limit = modified_fields_;
  if (!limit.Set || limit.IndexCount != IndexCount() || limit.RecordSize != DataTable()->RecordSize())
    return false;
  const uint8_t* mask = limit.OutsideMask.data();
  const size_t size = limit.OutsideMask.size();
  return C == nullptr ? AgreeUnderMask<false>(A, B, nullptr, mask, size)
                      : AgreeUnderMask<true>(A, B, C, mask, size);
}

void TDataCursor::CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord) {
  TKeyBuffer key;
  CheckUniqueKeysKeeping(NewRecord, OldRecord, key.data());
}

int32_t TDataCursor::CheckUniqueKeysKeeping(const uint8_t* NewRecord, const uint8_t* OldRecord,
                                            uint8_t* Key) {
  TKeyBuffer old_key;
  int32_t built = -1;
  const uint8_t count = IndexCount();
  const bool limited = OldRecord != nullptr && OnlyModifiedFieldsDiffer(NewRecord, OldRecord);
  for (uint8_t pos = 0; pos <= count; ++pos) {
    if (limited && !modified_fields_.KeyMayChange[pos]) continue;
    if (!IsUniqueIndex(pos)) continue;
    if (OldRecord != nullptr && SameIndexKeyInputs(pos, NewRecord, OldRecord)) continue;
    SelectIndexPosition(pos);
    // Selected above, the index's key state holds for both keys and the look-up.
    const TIndexKeys& keys = IndexKeys();
    BuildKeyWith(keys, NewRecord, Key);
    built = pos;
    if (OldRecord != nullptr) {
      BuildKeyWith(keys, OldRecord, old_key.data());
      if (std::memcmp(Key, old_key.data(), KeySize()) == 0) continue;
    }
    if (TreeWith(keys).KeyExists(Key)) RaiseKeyViolation();
  }
  return built;
}

void TDataCursor::InsertRecordKeys(const uint8_t* RecordBuffer, int32_t RecordNumber) {
  TKeyBuffer key;
  const uint8_t count = IndexCount();
  for (uint8_t pos = 0; pos <= count; ++pos) {
    SelectIndexPosition(pos);
    InsertRecordKey(RecordBuffer, RecordNumber, key.data());
  }
  TakeTreeLevels();
}

void TDataCursor::InsertRecordKey(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                  uint8_t* KeyBuffer) {
  // Nothing between the key's build and its insertion changes the index's
  // key state: it is checked once for both. The cursor's level stacks are
  // left to the caller: of keys put into every index one after the other
  // only the last insertion's would stay, so they are taken once after it.
  const TIndexKeys& keys = IndexKeys();
  BuildKeyWith(keys, RecordBuffer, KeyBuffer);
  TreeWith(keys).InsertIndexKey(KeyBuffer, RecordNumber);
}

void TDataCursor::RefreshAfterPost(bool RefreshFilter) {
  if (!RefreshFilter) return;
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TDataCursor::RefreshAfterCompletedPost(bool RefreshFilter) {
  try {
    RefreshAfterPost(RefreshFilter);
  } catch (const classlib::Exception&) {
    // The post is in the table: reporting it as failed would have it
    // posted again. The view is refreshed at the next read instead.
    change_baseline_.OweRefresh();
  }
}

// ---- Steps shared by the posts ----

void TDataCursor::UndoPost(TPostUndo& Undo) {
  Undo.Run();
  // The undone state that fails to reach the files is not the files'
  // either: the disk holds the table as before the post (or a journal
  // that gives it back), while the cache keeps a slot taken past the end
  // whose count the next header read forgets.
  TScopeGuard give_up([&] {
    if (!DataTable()->InTransaction) DataTable()->GiveUpCache();
  });
  FlushBuffers(
      {.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = BlobFieldCount() > 0});
  give_up.Dismiss();
}

int32_t TDataCursor::EditedSlotNumber() const {
  // A cached-updates copy keeps the real table's record number in the
  // record; its own slot is the cursor's position.
  return CachedUpdates() ? PhysicalRecordNumber() : GetRecordNo(LastRecord()->Buffer());
}

const std::vector<uint8_t>& TDataCursor::ReadSlotImage(int32_t RecordNumber) {
  TRecord* slot = nullptr;
  while (!FetchRecord(RecordNumber, false, kDirectionNone, slot, false)) {
  }
  post_old_image_.assign(slot->Buffer(), slot->Buffer() + slot->BufferSize());
  ReturnRecord(slot);
  return post_old_image_;
}

void TDataCursor::KeepSlotChains(uint8_t* Record, const uint8_t* SlotImage, bool Reuse) {
  const uint16_t count = PhysicalFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition& field = *GetPhysicalFieldDefinitionByPos(n);
    if (field.DataType != dtBlob) continue;
    const TBlobFieldValue previous =
        SlotImage == nullptr ? TBlobFieldValue{} : GetBlobFieldValue(SlotImage, field);
    TBlobBuffer* blob = BlobOfField(field, Record);
    if (blob == nullptr || blob->OpenMode == kBlobPrivateCopy)
      SetBlobFieldValue(Record, field, previous);
    else if (Reuse && blob->BlockNumber == 0 && previous.FirstBlock > 0)
      blob->BlockNumber = previous.FirstBlock;
  }
}

bool TDataCursor::WriteRecordBlobs(const std::vector<TRecordBlob>& Blobs, uint8_t* Record,
                                   int32_t RecordNumber, TPostUndo& Undo) {
  SignRecordBlobs(Blobs, Record);
  const bool written =
      WriteDirtyBlobs(Blobs, RecordNumber,
                      [&](int32_t block, const TBlockHeader& header, const uint8_t* data,
                          uint32_t count) { Undo.BlobBlock(block, header, data, count); });
  for (const TRecordBlob& item : Blobs)
    SetBlobFieldValue(Record, *item.Field, {item.Blob->BlockNumber, item.Blob->Signature});
  FreeAllBlobs(false);
  return written;
}

// ---- Append ----

void TDataCursor::AppendRecord(uint8_t* RecordBuffer, const TAppendOptions& Options) {
  CheckNotReadOnly();
  WithErrorCallback([&] { InternalAppend(RecordBuffer, Options); },
                    [&] { return AskErrorCallback(etInsertError, -1, RecordBuffer); });
  // The record is in the table: a failing after-trigger is offered to the
  // callback, whose retry runs the trigger again, never the append.
  const int32_t number = CurRecordNumber();
  WithErrorCallback(
      [&] { RunTrigger(ttAfterInsert, number, CurrentRecord()->Buffer(), LastRecord()->Buffer()); },
      [&] { return AskErrorCallback(etInsertError, number, RecordBuffer); });
  ClearBuffer(*LastRecord());
}

void TDataCursor::InternalAppend(uint8_t* RecordBuffer, const TAppendOptions& Options) {
  ClearBuffer(*LastRecord());
  RunTrigger(ttBeforeInsert, -1, RecordBuffer, LastRecord()->Buffer());
  TScopeGuard clear_last([&] { ClearBuffer(*LastRecord()); });
  const bool in_transaction = InTransaction();
  if (in_transaction)
    RefreshIfChanged();
  else
    WriteLockTable();
  TUnlockGuard unlock_table([&] {
    if (!in_transaction) WriteUnlockTable();
  });
  const int32_t number = NextFreeRecordNumber();
  PutRecordNo(number, LastRecord()->Buffer());
  // Inside a transaction the folder's transaction lock keeps every other
  // writer out until the commit, and the new slot is seen by no one before
  // it: a lock of the slot would guard nothing and stay until the commit.
  if (!in_transaction) LockRecord(number);
  TUnlockGuard unlock_record([&] {
    if (!in_transaction) UnlockRecord(number);
  });
  const uint8_t index_pos = IndexPos();
  TScopeGuard restore_index([&] {
    SelectIndexPosition(index_pos);
    RefreshAfterPost(Options.RefreshFilter);
  });

  uint8_t* scratch = ScratchRecord()->Buffer();
  ClearBuffer(*ScratchRecord());
  std::memcpy(scratch, RecordBuffer, RecordSize());
  if (!Options.CopyRecordNo) PutRecordNo(0, scratch);
  if (HasAutoIncFields() && !Options.SkipAutoInc) SetAutoIncFields(scratch, false);
  if (HasValidityChecks()) CheckRecordValidity(scratch);
  SetRecordID(scratch, false);
  if (Options.SetRecordHash) PutRecordHash(CalcRecordHash(scratch), scratch);
  // The last key the check built serves its index's insertion below.
  TKeyBuffer checked_key;
  const int32_t checked_pos =
      Options.SkipKeyChecks ? -1 : CheckUniqueKeysKeeping(scratch, nullptr, checked_key.data());
  // The open BLOBs of this record, taken before their handles make way for
  // block numbers.
  const std::vector<TRecordBlob> blobs = RecordBlobs(scratch);

  // ---- Changes: each undone if a later step fails ----
  TPostUndo& undo = PostUndo();
  TScopeGuard undo_guard([&] { UndoPost(undo); });
  const int32_t old_record_id = LastRecordID();
  const int32_t old_auto_inc = LastAutoIncID();
  undo.Counters(old_record_id, old_auto_inc);

  // The slot taken serves its image before and the new record's bytes: it
  // stays held between, and is given back before an undo fetches it again.
  TRecord* slot = nullptr;
  while (!TakeFreeRecord(slot)) {
  }
  TScopeGuard give_back([&] { ReturnRecord(slot); });
  const bool past_end = slot->Status() != rsDeleted;
  // A slot past the end has no image before worth keeping: its undo
  // empties it.
  std::vector<uint8_t>& old_image = post_old_image_;
  if (past_end) {
    undo.SlotAddedPastEnd(number);
  } else {
    old_image.assign(slot->Buffer(), slot->Buffer() + slot->BufferSize());
    // The take wrote the slot's number over its free-chain link; the link
    // it had is the chain's head now (0 for the end), and an undo must put
    // it back or the chain would name the slot itself.
    const int32_t head = NextFreeRecordNumber();
    SetRecordLink(old_image.data(), head == PhysicalRecordsUsed() + 1 ? 0 : head);
    undo.SlotChanged(number, old_image, number);
  }
  DataTable()->IncRecordCount();
  undo.RecordCountChanged(1);

  // BLOBs: a buffer without a chain takes the one the slot's previous
  // record left; fields without an open BLOB keep that chain too.
  bool blobs_written = false;
  if (BlobFieldCount() > 0) {
    KeepSlotChains(scratch, past_end ? nullptr : old_image.data(), /*Reuse=*/true);
    blobs_written = WriteRecordBlobs(blobs, scratch, number, undo);
  }
  if (CachedUpdates()) PutRecordStatus(rsCachedUpdate, scratch);
  if (HasAutoIncFields()) SetAutoIncFields(scratch, true);
  SetRecordID(scratch, true);

  const uint8_t count = IndexCount();
  // Since the check only the BLOB steps change the record's bytes (the
  // counters' steps leave them as they were).
  const int32_t ready_pos = BlobFieldCount() > 0 ? -1 : checked_pos;
  TKeyBuffer key;
  for (uint8_t pos = 0; pos <= count && !defer_index_keys_; ++pos) {
    SelectIndexForKeys(pos);
    if (pos == ready_pos) {
      Tree().InsertIndexKey(checked_key.data(), number);
      undo.KeyInserted(pos, checked_key.data(), KeySize());
      continue;
    }
    InsertRecordKey(scratch, number, key.data());
    undo.KeyInserted(pos, key.data(), KeySize());
  }
  // An insertion that failed leaves the level stacks to the undo's deletions.
  if (!defer_index_keys_) TakeTreeLevels();
  AddRecordWords(scratch, number, WordKeyUndo(undo));

  slot->CopyBuffer(scratch);
  give_back.Release();
  FlushBuffers(
      {.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = blobs_written});
  undo_guard.Dismiss();

  std::memcpy(CurrentRecord()->Buffer(), scratch, RecordSize());
  CurrentRecord()->SetOriginalNumber(number);
  SetCurRecordNumber(number);
  // The new record is current: a crack left by the move before the append
  // (an append starts after the last record) would have the reposition keep
  // the crack instead of finding the record by its key.
  view_.SetIsBOF(false);
  view_.SetIsEOF(false);
  PutRecordNo(number, RecordBuffer);
  restore_index.Dismiss();
  SelectIndexPosition(index_pos);
  RefreshAfterCompletedPost(Options.RefreshFilter);
  unlock_record.Release();
  unlock_table.Release();
  clear_last.Dismiss();
}

// ---- Modify ----

void TDataCursor::ModifyRecord(uint8_t* RecordBuffer, const TModifyOptions& Options) {
  CheckNotReadOnly();
  WithErrorCallback([&] { InternalModify(RecordBuffer, Options); },
                    [&] {
                      return AskErrorCallback(etUpdateError, GetRecordNo(LastRecord()->Buffer()),
                                              RecordBuffer);
                    });
  const int32_t number = EditedSlotNumber();
  WithErrorCallback(
      [&] { RunTrigger(ttAfterUpdate, number, CurrentRecord()->Buffer(), LastRecord()->Buffer()); },
      [&] { return AskErrorCallback(etUpdateError, number, RecordBuffer); });
  ClearBuffer(*LastRecord());
}

bool TDataCursor::ReplaceModifiedKeys(int32_t RecordNumber, const uint8_t* OldImage,
                                      const uint8_t* NewImage, bool Limited, TPostUndo& Undo) {
  const uint8_t count = IndexCount();
  TKeyBuffer old_key;
  TKeyBuffer new_key;
  bool index_changed = false;
  for (uint8_t pos = 0; pos <= count; ++pos) {
    // An index left unselected keeps the view's place in the current one.
    if (Limited && !modified_fields_.KeyMayChange[pos]) continue;
    if (SameIndexKeyInputs(pos, OldImage, NewImage)) continue;
    SelectIndexPosition(pos);
    GetKeyValues(OldImage, old_key.data());
    GetKeyValues(NewImage, new_key.data());
    if (std::memcmp(old_key.data(), new_key.data(), KeySize()) == 0) continue;
    ReplaceIndexKey(old_key.data(), new_key.data(), RecordNumber);
    index_changed = true;
    Undo.KeyReplaced(pos, old_key.data(), new_key.data(), KeySize(), RecordNumber);
  }
  return index_changed;
}

void TDataCursor::InternalModify(uint8_t* RecordBuffer, const TModifyOptions& Options) {
  const int32_t number = EditedSlotNumber();
  RunTrigger(ttBeforeUpdate, number, RecordBuffer, LastRecord()->Buffer());
  TScopeGuard release_blobs([&] {
    if (!SuppressTriggers()) ReleaseRecordBlobs(LastRecord()->Buffer());
  });
  const bool in_transaction = InTransaction();
  if (in_transaction)
    RefreshIfChanged();
  else
    WriteLockTable();
  TUnlockGuard unlock_table([&] {
    if (!in_transaction) WriteUnlockTable();
  });
  const uint8_t protocol = DataSession()->LockProtocol;
  bool locked_here = false;
  if (protocol == kOptimisticLocking && !Exclusive()) {
    if (!SameMD5Digest(GetRecordHash(LastRecord()->Buffer()), CurrentRecord()->Hash()) ||
        CurrentRecord()->Status() == rsDeleted)
      RaiseError(KORMEL_KEYORRECDELETED);
    LockRecord(number);
    locked_here = true;
  }
  // Only a lock this post took is given back on the way out.
  TUnlockGuard unlock_record([&] {
    if (locked_here) UnlockRecord(number);
  });
  const uint8_t index_pos = IndexPos();
  TScopeGuard restore_index([&] {
    SelectIndexPosition(index_pos);
    RefreshAfterPost(Options.RefreshFilter);
  });

  uint8_t* scratch = ScratchRecord()->Buffer();
  CopyCleared(*ScratchRecord(), RecordBuffer, static_cast<size_t>(RecordSize()));
  // A cached-updates copy keeps the real table's record number.
  if (!CachedUpdates()) PutRecordNo(number, scratch);
  if (HasValidityChecks()) CheckRecordValidity(scratch);
  if (!SuppressRecordIDs()) PutRecordID(GetRecordID(CurrentRecord()->Buffer()), scratch);
  // A deferred hash waits for the record as written (StoreDeferredRecordHashes);
  // meanwhile the record keeps the stored bytes of the hash it had.
  if (!CachedUpdates() && deferred_hashes_.Active())
    std::memcpy(scratch + kRecordHashOffset, CurrentRecord()->Buffer() + kRecordHashOffset,
                sizeof(TMD5Digest));
  else if (!CachedUpdates())
    PutRecordHash(CalcRecordHash(scratch), scratch);
  // A pass reading this table past the cache to make these changes goes on
  // doing so: the slot is the one block of the data file the post changes.
  const TScanWindowMark window = MarkScanWindow();
  // One fetch serves the key checks, the slot's image before and its bytes
  // after: the slot stays held between, and is given back before an undo
  // fetches it again.
  TRecord* slot = nullptr;
  while (!FetchRecord(number, false, kDirectionNone, slot, false)) {
  }
  TScopeGuard give_back([&] { ReturnRecord(slot); });
  // Where the record written differs from the record as read and from the
  // slot in the fields written alone, only keys over them may change, and
  // the unique look-ups are needed only when a unique key is among those.
  // One pass over the three records answers for both.
  const bool fields_alone =
      OnlyModifiedFieldsDiffer(scratch, CurrentRecord()->Buffer(), slot->Buffer());
  // Whatever fields the caller wrote, a record whose key bytes are those
  // of the record as read and of the slot keeps every key: no unique
  // look-up is needed. Asked only where the named fields don't settle it.
  const bool keys_kept =
      !fields_alone &&
      key_inputs_.Agree(*DataTable(), scratch, CurrentRecord()->Buffer(), slot->Buffer());
  if (!Options.SkipKeyChecks && !keys_kept &&
      !(fields_alone && !modified_fields_.UniqueKeyMayChange))
    CheckUniqueKeys(scratch, CurrentRecord()->Buffer());
  const std::vector<TRecordBlob> blobs = RecordBlobs(scratch);

  TPostUndo& undo = PostUndo();
  TScopeGuard undo_guard([&] {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { give_back.Release(); });
    UndoPost(undo);
  });
  // The image the undo keeps serves the post as the slot's image before.
  const uint8_t* const old_image =
      undo.SlotChanged(number, slot->Buffer(), slot->BufferSize(), -1);
  undo.Counters(LastRecordID(), LastAutoIncID());

  // The Memo texts as they were: their chains are rewritten in place.
  const bool text_fields = HasTextFields();
  const TMemoTexts old_memos = text_fields ? StoredMemoTexts(old_image) : TMemoTexts{};
  bool blobs_written = false;
  if (BlobFieldCount() > 0) {
    KeepSlotChains(scratch, old_image, /*Reuse=*/false);
    blobs_written = WriteRecordBlobs(blobs, scratch, number, undo);
  }
  if (CachedUpdates()) PutRecordStatus(rsCachedUpdate, scratch);
  SetRecordID(scratch, true);

  // The named fields limit the indexes asked; else the key bytes are
  // compared once more where BLOB fields were written since (they are no
  // key's bytes, but the answer must hold for the record as written).
  const bool limited = fields_alone || OnlyModifiedFieldsDiffer(old_image, scratch);
  const bool keys_unchanged =
      !limited && ((keys_kept && BlobFieldCount() == 0) ||
                   key_inputs_.Agree(*DataTable(), old_image, scratch));
  bool index_changed =
      !keys_unchanged && ReplaceModifiedKeys(number, old_image, scratch, limited, undo);
  if (text_fields &&
      UpdateRecordWords(scratch, old_image, number, WordKeyUndo(undo), &old_memos))
    index_changed = true;

  slot->CopyBuffer(scratch);
  give_back.Release();
  FlushBuffers({.ForceDataHeader = true,
                .ForceIndexHeader = index_changed,
                .ForceBlobHeader = blobs_written});
  undo_guard.Dismiss();
  PatchScanWindow(number, scratch);
  KeepScanWindow(window);
  if (deferred_hashes_.Active()) deferred_hashes_.Add(number);

  std::memcpy(CurrentRecord()->Buffer(), scratch, RecordSize());
  CurrentRecord()->SetOriginalNumber(number);
  if (Options.UnlockIt && protocol == kPessimisticLocking) UnlockRecord(number);
  restore_index.Dismiss();
  SelectIndexPosition(index_pos);
  RefreshAfterCompletedPost(Options.RefreshFilter);
  unlock_record.Release();
  unlock_table.Release();
  release_blobs.Release();
}

// ---- Delete ----

void TDataCursor::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  CheckNotReadOnly();
  WithErrorCallback([&] { InternalDelete(RecordBuffer, RefreshFilter); },
                    [&] {
                      return AskErrorCallback(etDeleteError, GetRecordNo(LastRecord()->Buffer()),
                                              RecordBuffer);
                    });
  const int32_t number = EditedSlotNumber();
  ClearBuffer(*ScratchRecord());
  PutRecordNo(number, ScratchRecord()->Buffer());
  WithErrorCallback(
      [&] { RunTrigger(ttAfterDelete, number, ScratchRecord()->Buffer(), LastRecord()->Buffer()); },
      [&] { return AskErrorCallback(etDeleteError, number, RecordBuffer); });
  if (!SuppressTriggers()) ReleaseRecordBlobs(LastRecord()->Buffer());
  ClearBuffer(*LastRecord());
}

void TDataCursor::InternalDelete(uint8_t* RecordBuffer, bool RefreshFilter) {
  LastRecord()->Copy(*CurrentRecord());
  const int32_t number = EditedSlotNumber();
  RunTrigger(ttBeforeDelete, number, CurrentRecord()->Buffer(), LastRecord()->Buffer());
  TScopeGuard on_failure([&] {
    if (!SuppressTriggers()) ReleaseRecordBlobs(LastRecord()->Buffer());
    ClearBuffer(*LastRecord());
  });
  // Without a current record there is nothing to lock.
  if (IsBOF() && IsEOF()) {
    ClearRecord(RecordBuffer);
    RaiseError(KORMEL_NOCURRREC);
  }
  const bool in_transaction = InTransaction();
  if (in_transaction)
    RefreshIfChanged();
  else
    WriteLockTable();
  TUnlockGuard unlock_table([&] {
    if (!in_transaction) WriteUnlockTable();
  });
  LockRecord(number);
  TUnlockGuard unlock_record([&] { UnlockRecord(number); });
  if (!Exclusive() && (!SameMD5Digest(GetRecordHash(RecordBuffer), CurrentRecord()->Hash()) ||
                     CurrentRecord()->Status() == rsDeleted))
    RaiseError(KORMEL_KEYORRECDELETED);
  const uint8_t index_pos = IndexPos();
  TScopeGuard restore_index([&] {
    SelectIndexPosition(index_pos);
    RefreshAfterPost(RefreshFilter);
  });

  TPostUndo& undo = PostUndo();
  TScopeGuard undo_guard([&] { UndoPost(undo); });
  const std::vector<uint8_t>& old_image = ReadSlotImage(number);
  // The stored head, 0 for an empty chain.
  undo.SlotChanged(number, old_image, DataTable()->DataFile().Header().NextFreeRecord);

  const uint8_t count = IndexCount();
  TKeyBuffer key;
  for (uint8_t pos = 0; pos <= count; ++pos) {
    SelectIndexPosition(pos);
    GetKeyValues(old_image.data(), key.data());
    DeleteIndexKey(key.data());
    undo.KeyDeleted(pos, key.data(), KeySize(), number);
  }
  DeleteRecordWords(old_image.data(), number, WordKeyUndo(undo));
  DataTable()->DecRecordCount();
  undo.RecordCountChanged(-1);

  uint8_t* scratch = ScratchRecord()->Buffer();
  std::memcpy(scratch, old_image.data(), RecordSize());
  // A cached-updates copy keeps the real table's record number.
  if (!CachedUpdates()) PutRecordNo(number, scratch);
  bool blobs_written = false;
  if (BlobFieldCount() > 0) {
    // Every chain is emptied and stays with the slot.
    DeleteAllBlobs(scratch);
    const std::vector<TRecordBlob> blobs = RecordBlobs(scratch);
    blobs_written = WriteRecordBlobs(blobs, scratch, number, undo);
  }
  TRecord* slot = nullptr;
  while (!FetchRecord(number, false, kDirectionNone, slot, false)) {
  }
  {
    TScopeGuard give_back([&] { ReturnRecord(slot); });
    slot->CopyBuffer(scratch);
    ReleaseRecord(slot);
    std::memcpy(CurrentRecord()->Buffer(), slot->Buffer(), RecordSize());
    give_back.Release();
  }
  FlushBuffers(
      {.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = blobs_written});
  undo_guard.Dismiss();

  CurrentRecord()->SetOriginalNumber(number);
  restore_index.Dismiss();
  SelectIndexPosition(index_pos);
  RefreshAfterCompletedPost(RefreshFilter);
  unlock_record.Release();
  unlock_table.Release();
  on_failure.Dismiss();
}

void TDataCursor::CancelRecord() {
  const int32_t number = EditedSlotNumber();
  // No edit under way, or its lock gone with its post: nothing to give back.
  if (number != 0 && DataSession()->LockProtocol == kPessimisticLocking && IsOpen() &&
      DataTable()->RecordIsLocked(number))
    UnlockRecord(number);
  ClearBuffer(*LastRecord());
}

}  // namespace kormel
