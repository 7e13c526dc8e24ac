// The BLOB buffers a cursor holds open: handles in record buffers, reads
// and writes of the contents in memory, and the steps by which a post
// writes them back as block chains.
//
// A handle is a negative 32-bit id of this cursor's handle table, never an
// address: a record buffer that comes back from a caller is checked against
// the table on every use.
#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

// RecordBlobs leaves buffers opened in this mode out of its list, so a post neither writes nor
// signs them.
constexpr uint8_t kBlobPrivateCopy = 3;

bool IsBlobField(const TFieldDefinition& field) { return field.DataType == dtBlob; }

// An offset and a length that stay within 32 bits and are not negative.
bool ValidSpan(int32_t offset, int32_t length) {
  // The sum is taken in 64 bits because it could overflow in 32: offset 2147483647 with length 2
  // gives 2147483649, which is refused. Once a span has passed, the caller can add the two as
  // unsigned 32-bit numbers without wrapping.
  return offset >= 0 && length >= 0 &&
         static_cast<int64_t>(offset) + length <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---- Handles ----

TBlobBuffer* TDataCursor::ValidBlobBufferHandle(int32_t BlobHandle, int32_t& BlobBufferPos) const {
  // A miss leaves -1 here together with the null result.
  BlobBufferPos = -1;
  // Zero and positive values are block numbers of the file, not handles.
  if (BlobHandle >= 0) return nullptr;
  for (size_t n = 0; n < blob_ids_.size(); ++n) {
    // The table keeps ids positive while record buffers hold them negated, so id 5 is found by the
    // handle -5. blob_ids_ and BlobBuffers run in parallel, and the position found in one serves
    // for the other until a buffer is removed.
    if (-blob_ids_[n] != BlobHandle) continue;
    BlobBufferPos = static_cast<int32_t>(n);
    return BlobBuffers[n].get();
  }
  return nullptr;
}

// Looks the field up and raises when it is not a BLOB, so the callers can read a block number and
// a signature from it without a check of their own.
const TFieldDefinition& TDataCursor::BlobFieldDefinition(uint16_t FieldNum,
                                                         bool UsePhysicalFields) {
  const TFieldDefinition* field =
      UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
  if (!IsBlobField(*field)) RaiseError(KORMEL_INVALIDBLOBHANDLE, field->FieldName);
  return *field;
}

// FirstBlock has two uses in a record buffer: a block number while the BLOB is closed, a negative
// handle while it is open. A null result therefore means that the field is not open in this
// cursor, which is no error here; ResolveBlobHandle is the variant that raises.
TBlobBuffer* TDataCursor::BlobOfField(const TFieldDefinition& Field, const uint8_t* RecordBuffer,
                                      int32_t* Pos) const {
  int32_t pos = -1;
  TBlobBuffer* blob = ValidBlobBufferHandle(GetBlobFieldValue(RecordBuffer, Field).FirstBlock, pos);
  if (Pos != nullptr) *Pos = pos;
  return blob;
}

bool TDataCursor::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                  bool UsePhysicalFields) {
  return BlobOfField(BlobFieldDefinition(FieldNum, UsePhysicalFields), RecordBuffer) != nullptr;
}

// For calls that need an open buffer. The reference stays good only until FreeBlob or FreeAllBlobs
// removes the buffer.
TBlobBuffer& TDataCursor::ResolveBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                            bool UsePhysicalFields) {
  TBlobBuffer* blob =
      BlobOfField(BlobFieldDefinition(FieldNum, UsePhysicalFields), RecordBuffer);
  if (blob == nullptr) RaiseError(KORMEL_INVALIDBLOBHANDLE);
  return *blob;
}

int32_t TDataCursor::NewBlobId() {
  // Ids go round 1 .. 2^31 - 1, skipping those still open.
  for (;;) {
    // The limit is tested before the addition, since 2147483647 + 1 would overflow a signed
    // integer; after that id comes 1.
    next_blob_id_ = next_blob_id_ >= std::numeric_limits<int32_t>::max() ? 1 : next_blob_id_ + 1;
    // An id still open is passed over, or two buffers would answer to one handle. The search ends
    // because OpenBlob admits at most kMaxCursorBlobs buffers at a time.
    if (std::find(blob_ids_.begin(), blob_ids_.end(), next_blob_id_) == blob_ids_.end())
      return next_blob_id_;
  }
}

// Both vectors lose the same position, which keeps ids and buffers paired. Later entries move down
// by one, so positions found earlier no longer hold.
void TDataCursor::RemoveBlobBuffer(size_t Pos) {
  BlobBuffers.erase(BlobBuffers.begin() + static_cast<std::ptrdiff_t>(Pos));
  blob_ids_.erase(blob_ids_.begin() + static_cast<std::ptrdiff_t>(Pos));
}

// ---- Reading a chain ----

bool TDataCursor::ReadBlobBlocks(TBlobBuffer& Blob) {
  // Returns false when the chain carries another signature than Blob, and leaves it to the caller
  // to decide whether that means a newer record or damage.
  TBlobFileBlocks store(DataTable()->BlobFile(), this);
  for (;;) {
    switch (ReadBlobBuffer(store, Blob, *GetDataEngine())) {
      case TBlobReadResult::brRead:
        return true;
      case TBlobReadResult::brChanged:
        return false;
      case TBlobReadResult::brRestart:
        // This break leaves the switch only; the loop then reads the chain again from its start.
        break;
    }
  }
}

std::vector<uint8_t> TDataCursor::StoredRecordImage(int32_t RecordNumber) {
  // The number comes from a caller's buffer: a slot the table does not
  // have is a record that is gone (a fetch past the end would take one).
  if (RecordNumber < 1 || RecordNumber > PhysicalRecordsUsed()) RaiseError(KORMEL_KEYORRECDELETED);
  // FetchRecord is repeated until it reports success, and record is used only after that.
  TRecord* record = nullptr;
  while (!FetchRecord(RecordNumber, false, kDirectionNone, record, false)) {
  }
  const uint8_t* bytes = record->Buffer();
  // The bytes are copied out before the record is handed back, so the image does not depend on
  // what becomes of the record afterwards.
  std::vector<uint8_t> image(bytes, bytes + RecordSize());
  ReturnRecord(record);
  return image;
}

// Works in two passes. The first only collects the open buffers, so that a changed one makes the
// call return false before any buffer has been reloaded. The second points each buffer at the
// chain named in Stored and reads it in place, which keeps the handles in RecordBuffer good.
bool TDataCursor::ReloadOpenBlobs(const uint8_t* RecordBuffer, const uint8_t* Stored) {
  std::vector<TRecordBlob> open;
  for (uint16_t n = 1; n <= PhysicalFieldCount(); ++n) {
    const TFieldDefinition* field = GetPhysicalFieldDefinitionByPos(n);
    if (!IsBlobField(*field)) continue;
    TBlobBuffer* blob = BlobOfField(*field, RecordBuffer);
    if (blob == nullptr) continue;
    if (blob->IsDirty) return false;
    open.push_back({field, blob});
  }
  for (const TRecordBlob& item : open) {
    const TBlobFieldValue value = GetBlobFieldValue(Stored, *item.Field);
    item.Blob->BlockNumber = value.FirstBlock;
    item.Blob->Signature = value.Signature;
    // Read under the lock that vouched for the record: another signature
    // is damage.
    if (!ReadBlobBlocks(*item.Blob)) RaiseError(KORMEL_MEMOCORRUPT);
    // The content has just been replaced, so SaveBuffer runs again under the same condition as in
    // OpenBlob.
    if (GetIndexDefinition(kTextIndexPos).KeyFieldCount > 0) item.Blob->SaveBuffer();
  }
  return true;
}

// Turns the stored image into one that can replace the caller's buffer. Stored holds block numbers
// in its BLOB fields; without this step, copying it over would lose the handles of BLOBs that are
// already open.
void TDataCursor::CompleteRowReadAgain(const uint8_t* RecordBuffer, std::vector<uint8_t>& Stored) {
  // Fields holding handles keep them, with the signature their buffers
  // now carry; the record number is the buffer's own.
  for (uint16_t n = 1; n <= PhysicalFieldCount(); ++n) {
    const TFieldDefinition* field = GetPhysicalFieldDefinitionByPos(n);
    if (!IsBlobField(*field)) continue;
    if (const TBlobBuffer* blob = BlobOfField(*field, RecordBuffer)) {
      TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, *field);
      value.Signature = blob->Signature;
      SetBlobFieldValue(Stored.data(), *field, value);
    }
  }
  PutRecordNo(GetRecordNo(RecordBuffer), Stored.data());
  // Comes last, when the image already has its handles and its record number.
  CalculateFields(Stored.data());
}

// Gives the field a handle to a buffer holding the BLOB's content. A BLOB already open gains a
// use; otherwise its chain is read and checked against the signature in the record buffer. If they
// differ, the record is read again, and a reader's whole row is replaced so that fields and BLOBs
// agree. On a raise the handle table and the record buffer stay as they were, though other open
// BLOBs of the row may have been reloaded.
void TDataCursor::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode,
                           const TBlobFieldOptions& Options, int32_t& NewSize,
                           bool /*NoRemoteCall*/) {
  const bool UsePhysicalFields = Options.UsePhysicalFields;
  const bool SystemBlob = Options.SystemBlob;
  NewSize = 0;
  // Set up before the access begins, so that a raise in the steps below still gives the read
  // access back.
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  const TFieldDefinition& field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
  TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, field);
  if (TBlobBuffer* open = BlobOfField(field, RecordBuffer)) {
    // A caller who opens the engine's buffer for writing takes over the engine's use instead of
    // adding one: a count of 1 stays 1, and the caller's single FreeBlob closes it. With
    // EngineAllocated cleared, FreeAllBlobs without ForceFree leaves the buffer alone.
    if (Mode == kBlobOpenForWriting && open->EngineAllocated && !SystemBlob)
      open->EngineAllocated = false;
    else
      open->IncUseCount();
    NewSize = static_cast<int32_t>(open->Size());
    unlock.Release();
    return;
  }
  // Still negative here means a handle that this cursor does not have, such as one already freed.
  // It must not be taken for a block number.
  if (value.FirstBlock < 0) RaiseError(KORMEL_INVALIDBLOBOFFSET);
  if (BlobBuffers.size() >= kMaxCursorBlobs) RaiseError(KORMEL_OPENBLOBLIMIT);
  // The buffer belongs to this function until it enters the table, so a raise before then simply
  // destroys it.
  auto blob = std::make_unique<TBlobBuffer>(this);
  blob->FieldDefinition = field;
  blob->BlockNumber = value.FirstBlock;
  blob->RecordNumber = GetRecordNo(RecordBuffer);
  blob->OpenMode = Mode;
  blob->EngineAllocated = SystemBlob;
  blob->Signature = value.Signature;
  // The record as stored now, when the chain turned out to be newer than
  // the buffer's row; empty otherwise.
  std::vector<uint8_t> stored;
  if (!ReadBlobBlocks(*blob)) {
    // Another writer rewrote the BLOB after this buffer was read. The
    // record and its chain are read again under one read lock, so that
    // both come from the same committed state.
    ReadLockTableOnDemand();
    stored = StoredRecordImage(blob->RecordNumber);
    // The slot may have been deleted, or deleted and taken by another record since. The record id
    // tells the second case, in which the slot's content has nothing to do with the caller's row.
    if (GetRecordStatus(stored.data()) == rsDeleted ||
        GetRecordID(stored.data()) != GetRecordID(RecordBuffer))
      RaiseError(KORMEL_KEYORRECDELETED);
    // The variable is replaced as well as the buffer's members, because its signature goes into
    // the record buffer at the end.
    value = GetBlobFieldValue(stored.data(), field);
    blob->BlockNumber = value.FirstBlock;
    blob->Signature = value.Signature;
    // Record and chain were read under one lock this time, so a difference cannot come from
    // another writer.
    if (!ReadBlobBlocks(*blob)) RaiseError(KORMEL_MEMOCORRUPT);
    // A buffer being edited keeps the caller's fields; the BLOB's field
    // alone follows the record.
    if (Mode == kBlobOpenForWriting || !ReloadOpenBlobs(RecordBuffer, stored.data()))
      stored.clear();
    else
      CompleteRowReadAgain(RecordBuffer, stored);
  }
  blob->IncUseCount();
  if (GetIndexDefinition(kTextIndexPos).KeyFieldCount > 0) blob->SaveBuffer();
  NewSize = static_cast<int32_t>(blob->Size());
  const int32_t id = NewBlobId();
  // Buffer and id are appended together, which gives them the same position in both vectors.
  BlobBuffers.push_back(std::move(blob));
  blob_ids_.push_back(id);
  // The record buffer changes only once nothing can fail any more.
  if (!stored.empty()) {
    std::copy(stored.begin(), stored.end(), RecordBuffer);
    ++rows_read_again_;
  }
  // Must follow the copy above: the new handle was not yet in the table when the image was
  // completed, so the image still has a block number in this field.
  SetBlobFieldValue(RecordBuffer, field, {-id, value.Signature});
  // The field's first byte tells whether the BLOB has content; PutBlob and TruncateBlob keep it up
  // to date.
  RecordBuffer[field.Offset] = NewSize > 0 ? 1 : 0;
  unlock.Release();
}

// Gives back one use. While others remain, the handle stays in the field and the buffer in the
// table. The last one drops the buffer together with changes that were not posted.
void TDataCursor::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer,
                           const TBlobFieldOptions& Options) {
  const TFieldDefinition& field = BlobFieldDefinition(FieldNum, Options.UsePhysicalFields);
  int32_t pos = -1;
  TBlobBuffer* blob = BlobOfField(field, RecordBuffer, &pos);
  if (blob == nullptr) RaiseError(KORMEL_INVALIDBLOBHANDLE);
  blob->DecUseCount();
  if (blob->UseCount > 0) return;
  TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, field);
  // The block number replaces the handle, so the record buffer can be opened again later. It comes
  // from the buffer and has to be read before the removal below destroys it.
  value.FirstBlock = blob->BlockNumber;
  SetBlobFieldValue(RecordBuffer, field, value);
  RemoveBlobBuffer(static_cast<size_t>(pos));
}

void TDataCursor::GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset,
                          uint8_t* Buffer, int32_t ReadBytes, int32_t& ActualBytes,
                          bool UsePhysicalFields) {
  // Set before the checks, so a refused call also reports no bytes.
  ActualBytes = 0;
  const TBlobBuffer& blob = ResolveBlobHandle(FieldNum, RecordBuffer, UsePhysicalFields);
  if (!ValidSpan(Offset, ReadBytes)) RaiseError(KORMEL_INVALIDBLOBOFFSET);
  const int64_t size = blob.Size();
  // Starting at or past the end is no error and reads nothing; this also covers an empty BLOB.
  if (Offset >= size) return;
  // A read that runs over the end is cut short: with 4 bytes stored, offset 2 and a request for 8
  // give min(8, 2) = 2.
  ActualBytes = static_cast<int32_t>(std::min<int64_t>(ReadBytes, size - Offset));
  std::copy_n(blob.Buffer.data() + Offset, ActualBytes, Buffer);
}

void TDataCursor::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset,
                          const uint8_t* Buffer, int32_t WriteBytes, bool UsePhysicalFields) {
  TBlobBuffer& blob = ResolveBlobHandle(FieldNum, RecordBuffer, UsePhysicalFields);
  // A write to a buffer opened in another mode is ignored without an error, even when its span is
  // invalid.
  if (blob.OpenMode != kBlobOpenForWriting) return;
  if (!ValidSpan(Offset, WriteBytes)) RaiseError(KORMEL_INVALIDBLOBOFFSET);
  blob.IsDirty = true;
  const uint32_t end = static_cast<uint32_t>(Offset) + static_cast<uint32_t>(WriteBytes);
  // Writing can lengthen the BLOB but not shorten it: 4 bytes at offset 10 of a 4-byte BLOB make
  // it 14 long, while 2 bytes at offset 0 leave it at 4.
  if (end > blob.Size()) blob.SetSize(end);
  // With WriteBytes 0 the source is not read, yet the BLOB counts as changed and may have grown to
  // Offset.
  if (WriteBytes > 0) std::copy_n(Buffer, WriteBytes, blob.Buffer.data() + Offset);
  const TFieldDefinition& field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
  RecordBuffer[field.Offset] = blob.Size() > 0 ? 1 : 0;
}

// Sets the length in memory and marks the buffer as changed; the file is left alone until a post.
// As in PutBlob, a buffer not opened for writing is passed over silently.
void TDataCursor::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                               bool UsePhysicalFields) {
  TBlobBuffer& blob = ResolveBlobHandle(FieldNum, RecordBuffer, UsePhysicalFields);
  if (blob.OpenMode != kBlobOpenForWriting) return;
  if (NewBytes < 0) RaiseError(KORMEL_INVALIDBLOBOFFSET);
  blob.IsDirty = true;
  blob.SetSize(static_cast<uint32_t>(NewBytes));
  const TFieldDefinition& field = BlobFieldDefinition(FieldNum, UsePhysicalFields);
  RecordBuffer[field.Offset] = blob.Size() > 0 ? 1 : 0;
}

void TDataCursor::GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                              bool UsePhysicalFields) {
  Size = static_cast<int32_t>(ResolveBlobHandle(FieldNum, RecordBuffer, UsePhysicalFields).Size());
}

// ---- Record-level operations ----

void TDataCursor::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const uint16_t count = UsePhysicalFields ? PhysicalFieldCount() : FieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* field =
        UsePhysicalFields ? GetPhysicalFieldDefinitionByPos(n) : GetFieldDefinitionByPos(n);
    if (!IsBlobField(*field)) continue;
    int32_t size = 0;
    // Opened as the engine's own, so FreeAllBlobs drops the copies even without ForceFree.
    OpenBlob(n, RecordBuffer, kBlobPrivateCopy,
             {.UsePhysicalFields = UsePhysicalFields, .SystemBlob = true}, size);
  }
}

void TDataCursor::CancelAllBlobs(uint8_t* RecordBuffer) {
  for (uint16_t n = 1; n <= FieldCount(); ++n) {
    const TFieldDefinition* field = GetFieldDefinitionByPos(n);
    if (!IsBlobField(*field)) continue;
    const TBlobBuffer* blob = BlobOfField(*field, RecordBuffer);
    // A buffer the caller has changed stays open with its content. The others lose one use, so a
    // BLOB opened twice is still open afterwards.
    if (blob != nullptr && (!blob->IsDirty || blob->EngineAllocated)) FreeBlob(n, RecordBuffer, {});
  }
}

// Use counts are ignored. The record buffers are not touched either: handles left in them match no
// id and count as closed. The loop runs from the end because each removal moves the later entries
// down.
void TDataCursor::FreeAllBlobs(bool ForceFree, bool /*NoRemoteCall*/) {
  // Unsaved changes in a freed buffer are dropped on purpose: the record
  // they belonged to is not being posted.
  for (size_t n = BlobBuffers.size(); n-- > 0;)
    if (ForceFree || BlobBuffers[n]->EngineAllocated) RemoveBlobBuffer(n);
}

// Empties the BLOBs in memory only: the buffers stay open and marked as changed, and no block is
// written here.
void TDataCursor::DeleteAllBlobs(uint8_t* RecordBuffer) {
  const uint16_t count = PhysicalFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    if (!IsBlobField(*GetPhysicalFieldDefinitionByPos(n))) continue;
    int32_t size = 0;
    OpenBlob(n, RecordBuffer, kBlobOpenForWriting, {.UsePhysicalFields = true, .SystemBlob = true},
             size);
    TruncateBlob(n, RecordBuffer, 0, true);
  }
}

void TDataCursor::ReleaseRecordBlobs(uint8_t* RecordBuffer) {
  // Without an open buffer no field holds a handle.
  if (BlobBuffers.empty()) return;
  for (uint16_t n = 1; n <= FieldCount(); ++n) {
    const TFieldDefinition* field = GetFieldDefinitionByPos(n);
    // Unlike CancelAllBlobs, this gives back a use of changed buffers too.
    if (IsBlobField(*field) && BlobOfField(*field, RecordBuffer) != nullptr)
      FreeBlob(n, RecordBuffer, {});
  }
}

// ---- Posting support ----

std::vector<TDataCursor::TRecordBlob> TDataCursor::RecordBlobs(const uint8_t* RecordBuffer) {
  std::vector<TRecordBlob> blobs;
  if (BlobBuffers.empty()) return blobs;
  const uint16_t count = PhysicalFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* field = GetPhysicalFieldDefinitionByPos(n);
    if (!IsBlobField(*field)) continue;
    TBlobBuffer* blob = BlobOfField(*field, RecordBuffer);
    // The pointers remain good when more BLOBs are opened, since the table holds each buffer
    // through its own pointer, but not once the buffer is freed.
    if (blob != nullptr && blob->OpenMode != kBlobPrivateCopy) blobs.push_back({field, blob});
  }
  return blobs;
}

// Copies block numbers and signatures, not contents. A handle in the source is copied as it stands
// and its use count does not rise, so both buffers then name one open BLOB.
void TDataCursor::CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                                 bool UsePhysicalFields) {
  const uint16_t count = UsePhysicalFields ? PhysicalFieldCount() : FieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition* field =
        UsePhysicalFields ? GetPhysicalFieldDefinitionByPos(n) : GetFieldDefinitionByPos(n);
    if (IsBlobField(*field))
      SetBlobFieldValue(DestRecordBuffer, *field, GetBlobFieldValue(SourceRecordBuffer, *field));
  }
}

void TDataCursor::UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers,
                                   bool /*UsePhysicalFields*/) {
  for (const TRecordBlob& item : RecordBlobs(RecordBuffer)) {
    TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, *item.Field);
    if (ReuseBlockNumbers) continue;  // the field holds the handle, no chain
    // From here on the record buffer holds block numbers in place of handles, so RecordBlobs would
    // no longer find these BLOBs through it.
    value.FirstBlock = item.Blob->BlockNumber;
    value.Signature = item.Blob->Signature;
    SetBlobFieldValue(RecordBuffer, *item.Field, value);
  }
}

void TDataCursor::UpdateBlobSignatures(uint8_t* RecordBuffer, bool /*UsePhysicalFields*/) {
  SignRecordBlobs(RecordBlobs(RecordBuffer), RecordBuffer);
}

// Each changed BLOB gets a signature of its own, put into both the buffer and the record: a reader
// detects a rewritten chain by comparing the two. Unchanged BLOBs keep theirs, as their chains are
// not rewritten.
void TDataCursor::SignRecordBlobs(const std::vector<TRecordBlob>& Blobs, uint8_t* RecordBuffer) {
  for (const TRecordBlob& item : Blobs) {
    if (!item.Blob->IsDirty) continue;
    item.Blob->Signature = NextBlobSignature();
    TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, *item.Field);
    value.Signature = item.Blob->Signature;
    SetBlobFieldValue(RecordBuffer, *item.Field, value);
  }
}

namespace {

// The BLOB file's blocks as a chain write meets them, handing each block it
// overwrites to Saved as it was, once: a chain is rewritten in place, so a
// failed post gives back the old value's bytes along with its headers.
// Blocks the write takes fresh held nothing of a value.
class TSavingBlobBlocks : public TBlobBlockStore {
 public:
  using TSaved = std::function<void(int32_t, const TBlockHeader&, const uint8_t*, uint32_t)>;
  // Keeps references only, so the file, the store and the callback must outlive this object.
  TSavingBlobBlocks(TBlobFile& File, TBlobFileBlocks& Store, const TSaved& Saved)
      : file_(File), store_(Store), saved_(Saved) {}

  int32_t BlocksUsed() override { return store_.BlocksUsed(); }
  uint32_t BlockDataSize() override { return store_.BlockDataSize(); }
  bool ReadBlock(int32_t n, TBlockHeader& header, uint8_t* data, uint32_t count) override {
    return store_.ReadBlock(n, header, data, count);
  }
  void WriteBlock(int32_t n, const TBlockHeader& header, const uint8_t* data,
                  uint32_t count) override {
    // The insertion succeeds only the first time a block is met. Saving at a second write would
    // hand over bytes of the new value as if they were the old ones.
    if (saved_ && met_.insert(n).second) {
      TBlockHeader old{};
      // This first read asks for no data, just the header, whose length sets how much the second
      // one reads. Both are repeated until ReadBlock succeeds.
      while (!store_.ReadBlock(n, old, nullptr, 0)) {
      }
      // Checked before the length is used for the resize and the read, as a damaged header could
      // claim more than a block holds.
      if (old.Length > store_.BlockDataSize()) RaiseError(KORMEL_MEMOCORRUPT);
      bytes_.resize(old.Length);
      while (!store_.ReadBlock(n, old, bytes_.data(), old.Length)) {
      }
      saved_(n, old, bytes_.data(), old.Length);
    }
    // The old content has been handed over by now; if that raised, the block is still unchanged.
    store_.WriteBlock(n, header, data, count);
  }
  int32_t TakeFreeBlock() override {
    const int32_t n = store_.TakeFreeBlock();
    // Counts as met already, so its first write saves nothing.
    met_.insert(n);
    return n;
  }
  [[noreturn]] void RaiseError(uint16_t code) override { file_.RaiseError(code); }

 private:
  TBlobFile& file_;
  TBlobFileBlocks& store_;
  const TSaved& saved_;
  std::unordered_set<int32_t> met_;
  // Reused for each saved block, so the callback must copy the bytes if it wants to keep them.
  std::vector<uint8_t> bytes_;
};

}  // namespace

// Writes the changed buffers among Blobs and tells whether there were any. One store serves the
// whole call, so a block is saved once even across several BLOBs of the record.
bool TDataCursor::WriteDirtyBlobs(const std::vector<TRecordBlob>& Blobs, int32_t RecordNumber,
                                  const TSavedBlobBlock& Saved) {
  TBlobFileBlocks file_blocks(DataTable()->BlobFile(), this);
  TSavingBlobBlocks store(DataTable()->BlobFile(), file_blocks, Saved);
  bool written = false;
  for (const TRecordBlob& item : Blobs) {
    TBlobBuffer& blob = *item.Blob;
    if (!blob.IsDirty) continue;
    // Number 0 fits any record. Otherwise the buffer must belong to the record being posted: one
    // opened from record 7 cannot be written into record 9, whose chain is another.
    if (blob.RecordNumber != 0 && blob.RecordNumber != RecordNumber)
      RaiseError(KORMEL_MEMOCORRUPT);
    WriteBlobBuffer(store, blob, *GetDataEngine());
    blob.RecordNumber = RecordNumber;
    written = true;
  }
  return written;
}

// The counterpart of the Saved callback: puts a block's old header and bytes back. It writes
// through the plain block store, so restoring saves nothing in turn. Data must hold at least
// Header.Length bytes.
void TDataCursor::RestoreBlobBlock(int32_t BlockNumber, const TBlockHeader& Header,
                                   const uint8_t* Data) {
  TBlobFileBlocks store(DataTable()->BlobFile(), this);
  store.WriteBlock(BlockNumber, Header, Data, Header.Length);
}

}  // namespace kormel
