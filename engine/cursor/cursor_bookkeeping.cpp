// Record bookkeeping: the record header of record buffers, the table's
// counters (record IDs, auto-increment values, BLOB signatures), the
// free-record and free-block chains, physical records and BLOB blocks
// through the shared table, table settings of open and closed tables, and
// the read-ahead the buffer cache asks for.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/engine_version.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_ahead_span.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

// Both parts must match: the subtype is looked at only on integer fields, so it does not make a
// counter of a field by itself.
bool IsAutoIncField(const TFieldDefinition& field) {
  return field.DataType == dtInteger && field.SubType == stAutoInc;
}

// The counter's new value after a record carrying Value was written: a
// value the counter itself gave (its next value) becomes the counter, so
// that after the wrap it goes on from 1; a value the caller brought raises
// it when larger.
int32_t CounterAfterWrite(int32_t Last, int32_t Value) {
  // With Last at INT32_MAX the next value is 1, and a Value of 1 must become the counter although
  // it is smaller; the maximum would hold the counter at INT32_MAX and give 1 again to each later
  // record. With Last 101, a brought 7 fails this test and the counter stays at 101.
  if (Value == NextCounterValue(Last)) return Value;
  return std::max(Last, Value);
}

}  // namespace

// ---- Record header ----

uint8_t TDataCursor::GetRecordStatus(const uint8_t* RecordBuffer) {
  // The leading qualifier picks the free function; without it the name would find this member
  // again.
  return ::kormel::GetRecordStatus(RecordBuffer);
}
void TDataCursor::PutRecordStatus(uint8_t RecordStatus, uint8_t* RecordBuffer) {
  SetRecordStatus(RecordBuffer, RecordStatus);
}
// One header field serves two uses: a record in use keeps its slot number there, a deleted one its
// free-chain link. Look at the status before taking the value as a number.
int32_t TDataCursor::GetRecordNo(const uint8_t* RecordBuffer) { return GetRecordLink(RecordBuffer); }
void TDataCursor::PutRecordNo(int32_t Value, uint8_t* RecordBuffer) {
  SetRecordLink(RecordBuffer, Value);
}
int32_t TDataCursor::GetRecordID(const uint8_t* RecordBuffer) {
  return ::kormel::GetRecordID(RecordBuffer);
}
void TDataCursor::PutRecordID(int32_t Value, uint8_t* RecordBuffer) {
  ::kormel::SetRecordID(RecordBuffer, Value);
}
TMD5Digest TDataCursor::GetRecordHash(const uint8_t* RecordBuffer) {
  return ::kormel::GetRecordHash(RecordBuffer);
}
void TDataCursor::PutRecordHash(const TMD5Digest& Value, uint8_t* RecordBuffer) {
  SetRecordHash(RecordBuffer, Value);
}

// ---- Counters ----

int32_t TDataCursor::LastRecordID() const { return DataTable()->GetLastRecordID(); }
void TDataCursor::SetLastRecordID(int32_t Value) { DataTable()->SetLastRecordID(Value); }
int32_t TDataCursor::NextRecordID() { return DataTable()->GetNextRecordID(); }

int32_t TDataCursor::LastAutoIncID() {
  // The closed branch reads the table's file anew on each call, so it can raise the errors of
  // GetDataHeader and shows only what has been written there.
  return IsOpen() ? DataTable()->GetLastAutoIncID() : ClosedTableHeader().LastAutoIncID;
}
void TDataCursor::SetLastAutoIncID(int32_t Value) { DataTable()->SetLastAutoIncID(Value); }

int32_t TDataCursor::LastBlobSignature() const { return DataTable()->GetLastBlobSignature(); }
void TDataCursor::SetLastBlobSignature(int32_t Value) { DataTable()->SetLastBlobSignature(Value); }
int32_t TDataCursor::NextBlobSignature() { return DataTable()->GetNextBlobSignature(); }

int32_t TDataCursor::NextFreeRecordNumber() const { return DataTable()->GetNextFreeRecordNumber(); }
void TDataCursor::SetNextFreeRecordNumber(int32_t Value) {
  DataTable()->SetNextFreeRecordNumber(Value);
}
int32_t TDataCursor::NextFreeBlockNumber() const { return DataTable()->GetNextFreeBlockNumber(); }
void TDataCursor::SetNextFreeBlockNumber(int32_t Value) {
  DataTable()->SetNextFreeBlockNumber(Value);
}

int32_t TDataCursor::GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                      bool UsePhysicalFields) {
  const TFieldDefinition& field =
      UsePhysicalFields ? *GetPhysicalFieldDefinition(FieldNum) : *GetFieldDefinition(FieldNum);
  return GetBlobFieldValue(RecordBuffer, field).Signature;
}

void TDataCursor::PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer,
                                   int32_t BlobSignature, bool UsePhysicalFields) {
  const TFieldDefinition& field =
      UsePhysicalFields ? *GetPhysicalFieldDefinition(FieldNum) : *GetFieldDefinition(FieldNum);
  // The whole value is read and written back, so that its other parts, such as the first block,
  // survive the new signature.
  TBlobFieldValue value = GetBlobFieldValue(RecordBuffer, field);
  value.Signature = BlobSignature;
  SetBlobFieldValue(RecordBuffer, field, value);
}

void TDataCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
  // The work is split in two: without Increment the buffer gets the next ID and the counter stands
  // still; with it, the counter follows the ID the written record carries. An append that fails
  // between the two steps uses up no ID.
  if (!Increment) {
    if (!SuppressRecordIDs()) PutRecordID(NextCounterValue(LastRecordID()), RecordBuffer);
    return;
  }
  // This also runs when IDs are suppressed: a record brought with ID 500 raises the counter to
  // 500, and a later one with 20 leaves it there.
  SetLastRecordID(CounterAfterWrite(LastRecordID(), GetRecordID(RecordBuffer)));
}

void TDataCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
  const uint16_t count = PhysicalFieldCount();
  // pos is wider than count, so the loop ends even when count is 65535.
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field = *GetPhysicalFieldDefinitionByPos(pos);
    if (!IsAutoIncField(field)) continue;
    const bool is_null = IsFieldNull(RecordBuffer, field);
    if (!Increment) {
      if (!is_null) continue;
      uint8_t value[4];
      // The counter does not move in this pass, so null counter fields of one record get the same
      // number; the pass with Increment moves it.
      PutLE32(value, NextCounterValue(LastAutoIncID()));
      StoreRawValue(RecordBuffer, field, value);
      continue;
    }
    if (is_null) continue;
    const int32_t value = static_cast<int32_t>(GetLE32(RecordBuffer + field.Offset + 1));
    SetLastAutoIncID(CounterAfterWrite(LastAutoIncID(), value));
    // The session takes the counter, not the record's value: a brought 7 under a counter of 101
    // leaves 101 here.
    DataSession()->SessionLastAutoInc = LastAutoIncID();
  }
}

TMD5Digest TDataCursor::CalcRecordHash(const uint8_t* RecordBuffer) const {
  return ::kormel::CalcRecordHash(RecordBuffer, static_cast<uint32_t>(DataTable()->RecordSize()),
                                  DataTable()->DataFile().FieldDefinitions(), MasksRecordHash());
}

void TDataCursor::CalcRecordHashes(const uint8_t* const RecordBuffers[], size_t Count,
                                   TMD5Digest Hashes[]) const {
  ::kormel::CalcRecordHashes(RecordBuffers, Count, static_cast<uint32_t>(DataTable()->RecordSize()),
                             DataTable()->DataFile().FieldDefinitions(), MasksRecordHash(), Hashes);
}

// CalcRecordHash and CalcRecordHashes both ask here and pass the same record size and fields, so
// that a record hashes alike alone or in a batch. A change to one call has to be made in the
// other.
bool TDataCursor::MasksRecordHash() const { return DataTable()->BlobFieldCount() > 0 || ResultSet(); }

// ---- Records and blocks ----

bool TDataCursor::FetchRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                              TRecord*& Record, bool StampNumber) {
  PlaceFromScanWindow(RecordNum);
  // On false there is no record to give back, and callers that must have it call again in a loop.
  // On success the caller holds the record until it passes it to ReturnRecord.
  if (!DataTable()->GetRecord(this, RecordNum, ReadAhead, Direction, Record)) return false;
  // A deleted record keeps its free-chain link there; a cached-updates copy
  // keeps the number of the record in the real table.
  if (StampNumber && !CachedUpdates() && Record->Status() != rsDeleted)
    Record->SetOriginalNumber(RecordNum);
  Record->SetSize(RecordSize());
  return true;
}

void TDataCursor::ReturnRecord(TRecord* Record) { DataTable()->PutRecord(Record); }

// A link of 0 ends the chain. It is valid as a link but not as a slot to take, so TakeFreeRecord
// also tests its head for being at least 1.
bool TDataCursor::ValidFreeChainLink(int32_t Link) const {
  return Link >= 0 && Link <= PhysicalRecordsUsed();
}

// Pops the head of the chain, or takes the slot past the end when the chain is empty. With 8
// slots, of which 3 and then 7 were deleted, three appends get 7, 3 and 9. The record is handed
// over still held.
bool TDataCursor::TakeFreeRecord(TRecord*& Record) {
  const int32_t n = NextFreeRecordNumber();
  const bool past_end = n == PhysicalRecordsUsed() + 1;
  if (!past_end && (n < 1 || !ValidFreeChainLink(n))) RaiseError(KORMEL_FILECORRUPT);
  if (!FetchRecord(n, false, kDirectionNone, Record, false)) return false;
  int32_t link = 0;
  if (!past_end) {
    // A chain that names a live record would have the append overwrite it.
    link = Record->NextFreeNumber();
    // A slot that links to itself would be handed out twice, hence the test against n. The record
    // goes back before the error is raised, so that no hold on it is left.
    if (Record->Status() != rsDeleted || link == n || !ValidFreeChainLink(link)) {
      ReturnRecord(Record);
      Record = nullptr;
      RaiseError(KORMEL_FILECORRUPT);
    }
  }
  // The counter moves only after the checks, so a refused chain stays as it was. Past the end,
  // link is still 0 and the chain stays empty.
  SetNextFreeRecordNumber(link);
  // The number is stamped last because it overwrites the header field from which the link was
  // read.
  Record->SetOriginalNumber(n);
  return true;
}

void TDataCursor::ReleaseRecord(TRecord* Record) {
  Record->SetStatus(rsDeleted);
  // A cached-updates table keeps its deleted slots: their records still
  // stand for changes to apply.
  if (CachedUpdates()) return;
  const int32_t head = NextFreeRecordNumber();
  // A head one past the last slot means an empty chain and is stored as 0. Kept as it is, say 9 in
  // a table of 8 slots, the link would name a live record once the table had grown. Deleting 3 and
  // then 7 gives slot 3 the link 0 and slot 7 the link 3.
  Record->SetNextFreeNumber(head == PhysicalRecordsUsed() + 1 ? 0 : head);
  SetNextFreeRecordNumber(Record->Number);
}

bool TDataCursor::TakeFreeBlock(TBlock*& Block) {
  TBlobFile& file = DataTable()->BlobFile();
  const int32_t head = file.Header().NextFreeBlock;
  // The raw header field is read here, where 0 means an empty chain, so the block past the end has
  // to be worked out; in that case the header field is left at 0.
  const int32_t n = head == 0 ? file.IOBlocksUsed() + 1 : head;
  if (head != 0 && (head < 1 || !file.ValidFreeBlockNumber(head)))
    RaiseError(KORMEL_MEMOCORRUPT);
  if (!FetchBlock(n, false, Block, 0)) return false;
  if (head != 0) {
    const int32_t next = Block->NextNumber();
    // The next number is checked and stored before Initialize, while the block still holds what
    // the chain wrote into it.
    if (next == head || !file.ValidFreeBlockNumber(next)) {
      ReturnBlock(Block);
      Block = nullptr;
      RaiseError(KORMEL_MEMOCORRUPT);
    }
    SetNextFreeBlockNumber(next);
  }
  Block->Initialize(0);
  Block->SetDirty(true);
  return true;
}

bool TDataCursor::FetchBlock(int32_t BlockNum, bool ReadAhead, TBlock*& Block,
                             int32_t ReadAheadCount) {
  // The count must be set before GetBlock, because the cache asks for it through
  // GetBlobReadAheadCount while it serves the request.
  read_ahead_.SetBlobBlocks(ReadAheadCount);
  return DataTable()->GetBlock(this, BlockNum, ReadAhead, kDirectionForward, Block);
}

void TDataCursor::ReturnBlock(TBlock* Block) { DataTable()->PutBlock(Block); }

int64_t TDataCursor::GetBlobSpaceUsed() {
  if (BlobFieldCount() == 0) return 0;
  // No lock of its own; whatever the cache takes on demand goes at the end.
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  const int64_t block_size = BlobBlockSize();
  const int64_t data_size = BlobBlockBufferSize();
  int64_t total = 0;
  const int32_t slots = PhysicalRecordsUsed();
  std::vector<const TFieldDefinition*> blob_fields;
  for (const auto& field : FieldDefinitions())
    if (field->DataType == dtBlob && !field->ExpressionField) blob_fields.push_back(field.get());
  for (int32_t n = 1; n <= slots; ++n) {
    TRecord* record = nullptr;
    while (!FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    // The first blocks are collected so that the record can be returned before the BLOB file is
    // read.
    std::vector<int32_t> first_blocks;
    for (const TFieldDefinition* field : blob_fields) {
      if (IsFieldNull(record->Buffer(), *field)) continue;
      const int32_t first = GetBlobFieldValue(record->Buffer(), *field).FirstBlock;
      if (first > 0) first_blocks.push_back(first);
    }
    ReturnRecord(record);
    for (int32_t first : first_blocks) {
      if (first > PhysicalBlocksUsed()) RaiseError(KORMEL_MEMOCORRUPT);
      TBlock* block = nullptr;
      while (!FetchBlock(first, false, block, 1)) {
      }
      const int64_t length = std::max<int32_t>(block->TotalLength(), 0);
      ReturnBlock(block);
      // Rounds up to whole blocks. With 512-byte blocks carrying 494 bytes, a length of 500 gives
      // (500 + 493) / 494 = 2 blocks, or 1024 bytes; a length of 0 adds nothing.
      total += (length + data_size - 1) / data_size * block_size;
    }
  }
  // A damaged chain could loop: it cannot hold more blocks than the file.
  int32_t next = NextFreeBlockNumber();
  const int32_t used = PhysicalBlocksUsed();
  // The walk has two ends: an empty chain starts at one past the last block, while a chain with
  // blocks ends at a link of 0.
  for (int32_t steps = 0; next != 0 && next != used + 1; ++steps) {
    if (next < 1 || next > used || steps >= used) RaiseError(KORMEL_MEMOCORRUPT);
    TBlock* block = nullptr;
    while (!FetchBlock(next, false, block, 1)) {
    }
    next = block->NextNumber();
    ReturnBlock(block);
    total += block_size;
  }
  unlock.Release();
  return total;
}

// ---- Read-ahead ----

int32_t TDataCursor::GetReadAheadCount(int32_t MaxRecords, uint8_t Direction) {
  int32_t count = 1;
  if (opening_) {
    // The open's one record (see opening_); a pass of an earlier opening
    // does not make a later read at its end sequential.
    read_ahead_next_ = 0;
  } else if (IsPhysicalNavigation()) {
    // A filter's scan reads ahead over the records it is to read.
    const TRecordsBitmap& view = scan_bitmap_ != nullptr ? *scan_bitmap_ : FilterBitmap();
    // A negative record number is raised to 0 before the cast, which would otherwise turn it into
    // a huge unsigned start.
    const uint32_t from = static_cast<uint32_t>(std::max(CurRecordNumber(), 0));
    // A read of 8 records from 1 leaves 9 as the expected start, so a miss at 9 counts as
    // sequential. The test for 0 keeps the reset value from matching.
    const bool sequential =
        Direction != kDirectionBackward && from != 0 && from == read_ahead_next_;
    // A pass that goes on where its last read ended reads its full count.
    count = sequential ? MaxRecords
                       : RecordsAheadInView(view, from, MaxRecords, Direction == kDirectionBackward);
    // The clamp is the one applied to the result below, so that the expected start is where the
    // returned count really ends.
    read_ahead_next_ = Direction == kDirectionBackward
                           ? 0
                           : from + static_cast<uint32_t>(std::clamp(count, 1, std::max(MaxRecords, 1)));
  } else if (CurrentPage() && CurKeyCounter() >= 1 &&
             CurKeyCounter() <= CurrentPage()->NumberOfKeys()) {
    // The records of the current leaf from the current entry on whose
    // numbers follow each other: one read of the data file serves them.
    count = CountConsecutiveRecords(*CurrentPage(), std::max(MaxRecords, 1), CurKeyCounter(),
                                    /*Forward=*/Direction != kDirectionBackward);
  }
  count = std::clamp(count, 1, std::max(MaxRecords, 1));
  read_ahead_.Count(count);
  return count;
}

int32_t TDataCursor::GetBlobReadAheadCount(int32_t MaxBlocks) {
  return std::min(MaxBlocks, read_ahead_.BlobBlocks());
}

// ---- Table settings ----

int32_t TDataCursor::BlobBlockSize() {
  return IsOpen() ? DataTable()->BlobBlockSize() : ClosedTableHeader().BlobBlockSize;
}

int32_t TDataCursor::IndexPageSize() {
  return IsOpen() ? DataTable()->IndexPageSize() : ClosedTableHeader().IndexPageSize;
}

int32_t TDataCursor::BlobBlockBufferSize() {
  // Only this part of a block carries BLOB data, so lengths must be divided by it and not by the
  // block size.
  return BlobBlockSize() - static_cast<int32_t>(kBlockHeaderSize);
}

int32_t TDataCursor::IndexPageBufferSize() {
  return IndexPageSize() - static_cast<int32_t>(kPageHeaderSize);
}

int32_t TDataCursor::LocaleID() {
  // An open cursor answers with its own locale, not with the one in the table's header.
  return IsOpen() ? locale_id_ : ClosedTableHeader().LocaleID;
}

uint16_t TDataCursor::UserMajorVersion() {
  return IsOpen() ? DataTable()->UserMajorVersion() : ClosedTableHeader().UserMajorVersion;
}

uint16_t TDataCursor::UserMinorVersion() {
  return IsOpen() ? DataTable()->UserMinorVersion() : ClosedTableHeader().UserMinorVersion;
}

std::string TDataCursor::VersionNum() {
  return IsOpen() ? TDataEngine::VersionToStr(DataTable()->VersionNum()) : TDataEngine::VersionToStr(ClosedTableHeader().VersionNum);
}

// The password is looked up even when HeaderPassword is null, so any setting of a closed encrypted
// table needs it.
TDataHeader TDataCursor::ClosedTableHeader(std::string* HeaderPassword) {
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  if (HeaderPassword != nullptr) *HeaderPassword = password;
  return header;
}

void TDataCursor::GetDataHeader(TDataHeader& Header, std::string& HeaderPassword) {
  HeaderPassword.clear();
  if (IsOpen()) {
    DataTable()->GetDataHeader(Header);
    HeaderPassword = DataTable()->Password();
    return;
  }
  TDataEngine& engine = *GetDataEngine();
  TEngineFile file(engine.Files());
  file.FileName = DataDirectory()->Directory +
                  ForceFileExtension(table_name_, engine.DataExtension, engine.DataExtension);
  file.InMemory = DataDirectory()->InMemory();
  file.ReadOnly = true;
  file.OpenFile();
  TScopeGuard close([&] { file.CloseFile(); });
  uint8_t image[kDataHeaderSize];
  // A file shorter than the header cannot be a table and gets the same error as a wrong signature.
  if (file.ReadAt(0, image, static_cast<int32_t>(kDataHeaderSize), true) !=
      static_cast<int32_t>(kDataHeaderSize))
    RaiseError(KORMEL_BADSIGNATURE);
  close.Release();
  Header = DecodeDataHeader(image);
  // The older header layout is read by the upgrade of older tables.
  if (Header.VersionNum != kTableFormatVersion)
    RaiseError(Header.VersionNum < kTableFormatVersion ? KORMEL_OLDVERSION : KORMEL_BADSIGNATURE);
  // Tested after the version, so that a table of an older version is reported as old whatever its
  // signature bytes hold.
  if (!engine.AcceptsFileSignature(Header.FileSignature)) RaiseError(KORMEL_BADSIGNATURE);
  if (!Header.Encrypted) return;
  TDataSession& session = *DataSession();
  // Each round looks the digest up again, as an answered question may have added a password that
  // does not fit. The loop ends with a match or when AskForPassword returns false.
  for (;;) {
    if (const TDataPassword* known = session.GetDataPasswordForDigest(Header.Digest)) {
      HeaderPassword = known->Password;
      return;
    }
    if (!session.AskForPassword()) RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
  }
}

}  // namespace kormel
