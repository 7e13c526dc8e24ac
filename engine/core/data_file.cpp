/*
 * Manages a table's data file: a header, the field definitions after it, then records of one fixed
 * length, numbered from 1. Records normally pass through the block cache of TBufferedFile as
 * TRecord buffers, while the "past cache" methods move runs of records directly between disk and
 * the caller's memory and must still respect what is cached or spilled. Changes to the header and
 * the field definitions are made in memory, marked dirty and stored later by WriteHeader and
 * WriteFieldDefinitions. With a table cipher, records and field definitions are enciphered on
 * disk, but the header stays plain. Locks are taken on byte offsets computed from the engine's
 * lock layout.
 */
#include "engine/core/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/data_header_check.h"
#include "engine/core/engine_version.h"
#include "engine/core/field_sizes.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// Looked up on each call and not kept, so the current engine's settings apply. Without an engine
// it throws instead of handing on a null pointer.
TDataEngine& Engine() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw std::logic_error("no engine object");
  return *engine;
}

bool SameName(const std::string& a, const std::string& b) { return CompareNamesText(a, b) == 0; }

// The length counts bytes, so a multi-byte character at the limit can be split.
std::string Cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

}  // namespace

// ---- TRecord ----

TRecord::TRecord(TDataFile* Owner) : TBuffer(Owner) { FitBuffer(); }

// The downcast holds because the constructor accepts no owner but a TDataFile.
TDataFile* TRecord::DataFile() const { return static_cast<TDataFile*>(BufferedFile); }

// The record length can change while the cache holds buffers (a repair, a
// header read again), and a damaged one can be shorter than a record header:
// a buffer always holds a whole record and at least the record header, so
// neither the record nor its properties reach past it.
void TRecord::FitBuffer() {
  SetSize(std::max(DataFile()->IOBlockSize(), static_cast<int32_t>(kRecordHeaderSize)));
}

// Changes the buffered image and marks it dirty; like the other setters here, it writes nothing to
// disk itself.
void TRecord::SetStatus(uint8_t Value) {
  SetRecordStatus(Buffer(), Value);
  SetDirty(true);
}

// The link links deleted records into the free chain, but a live record uses the same place for
// its own number. Answering 0 for a live record keeps that number from being followed as a chain
// link.
int32_t TRecord::NextFreeNumber() const {
  return Status() == rsDeleted ? GetRecordLink(Buffer()) : 0;
}

void TRecord::SetNextFreeNumber(int32_t Value) {
  SetRecordLink(Buffer(), Value);
  SetDirty(true);
}

void TRecord::SetID(int32_t Value) {
  SetRecordID(Buffer(), Value);
  SetDirty(true);
}

void TRecord::SetHash(const TMD5Digest& Value) {
  SetRecordHash(Buffer(), Value);
  SetDirty(true);
}

void TRecord::Initialize(int32_t DefinitionPos) {
  FitBuffer();
  TBuffer::Initialize(DefinitionPos);
}

// The buffer is sized before the copy, because the record length may have changed since it was
// made. Deciphering happens in place after the copy, so the cached image is plain.
void TRecord::Read(const uint8_t* ReadBuffer) {
  FitBuffer();
  TBuffer::Read(ReadBuffer);
  if (TTableContext* cipher = CipherOf(DataFile()->Table()))
    cipher->Decrypt(Buffer(), static_cast<uint32_t>(DataFile()->IOBlockSize()));
}

// Enciphers the outgoing copy and leaves the cached record plain. The cipher runs over the whole
// block, so the full block length is answered instead of the base's count; writing fewer bytes
// would leave a block that cannot be deciphered as a whole.
int32_t TRecord::Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) {
  const int32_t written = TBuffer::Encode(WriteBuffer, ZeroFrom);
  TTableContext* cipher = CipherOf(DataFile()->Table());
  if (cipher == nullptr) return written;
  cipher->Encrypt(WriteBuffer, static_cast<uint32_t>(DataFile()->IOBlockSize()));
  return DataFile()->IOBlockSize();
}

// ---- TDataFile ----

TDataFile::TDataFile(TFileRegistry& Registry, TTableContext* DataTable)
    : TBufferedFile(Registry, DataTable),
      RecordIDField(MakeRecordIDFieldDefinition()),
      RecordHashField(MakeRecordHashFieldDefinition()),
      FTable(DataTable) {}

TDataFile::~TDataFile() = default;

std::string TDataFile::ProperFileName() const {
  return FTable != nullptr ? FTable->TableName() : FileName;
}

void TDataFile::RaiseError(uint16_t code) const { RaiseTableError(code); }

// Starts an empty table in the current format with the engine's signature. NextEndingRecord is the
// number the next appended record gets, so 1 means that there are no records.
void TDataFile::CreateFile() {
  FFieldsDeferred = false;
  TBufferedFile::CreateFile();
  FHeader = TDataHeader{};
  FFieldDefinitions.clear();
  FHeader.VersionNum = kTableFormatVersion;
  FHeader.FileSignature = Engine().SignatureDigest();
  FHeader.NextEndingRecord = 1;
  MarkDirty();
}

void TDataFile::OpenFile() {
  // Cleared so that ReadFieldDefinitions takes the definitions from disk and does not first try to
  // write ones deferred under an earlier use of the object.
  FFieldsDeferred = false;
  TBufferedFile::OpenFile();
  FHeader = TDataHeader{};
  FFieldDefinitions.clear();
  ReadHeader();
  // The version is judged before anything else in the header is used. The current format is 6, so
  // a file of version 5 is reported as old and one of version 7 as having a bad signature.
  if (FHeader.VersionNum != kTableFormatVersion)
    RaiseError(FHeader.VersionNum < kTableFormatVersion ? KORMEL_OLDVERSION : KORMEL_BADSIGNATURE);
  if (!Engine().AcceptsFileSignature(FHeader.FileSignature)) RaiseError(KORMEL_BADSIGNATURE);
  // Must precede ReadFieldDefinitions, which sizes its buffer from this count.
  if (FHeader.FieldCount > kMaxFieldCount) RaiseError(KORMEL_HEADERCORRUPT);
  // Comes before the field definitions are read, since those are enciphered in an encrypted table.
  if (FHeader.Encrypted && FTable != nullptr) FTable->VerifyDigest(FHeader.Digest);
  ReadFieldDefinitions();
  InitializeBuffers();
}

void TDataFile::CloseFile() {
  FreeFieldDefinitions();
  TBufferedFile::CloseFile();
}

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseError(KORMEL_FILECORRUPT); }

// Asks whether one more record may be added, so it must run before the record is counted. With a
// limit of 200000000 records, 199999999 in use passes and 200000000 raises; a file size exactly at
// its limit still passes.
void TDataFile::CheckTableFull() {
  TDataEngine& engine = Engine();
  if (!(IOBlocksUsed() < engine.MaximumNumRecords && FileSize() <= engine.MaximumFileSize))
    RaiseError(KORMEL_TABLEFULL);
}

void TDataFile::IncIOBlocksUsed() {
  ++FHeader.NextEndingRecord;
  MarkDirty();
}

int32_t TDataFile::GetMaxBuffers() {
  TDataEngine& engine = Engine();
  return BufferBudget(engine.MaxDataBufferSize, engine.MaxDataBufferCount, FHeader.RecordLength,
                      int64_t{sizeof(TRecord)});
}

// Copies up to Count consecutive records, from First on, into the caller's memory without making
// cache buffers, and answers how many were given. Into must have room for Count whole records.
// Restart means that a read lock was just taken and nothing was read, so the caller must begin
// again. FromCache tells that at least one record came from the cache or the spill file.
int32_t TDataFile::ReadRecordsPastCache(TBlockRequester* DataCursor, int32_t First,
                                        int32_t Count, uint8_t* Into, bool& Restart,
                                        bool& FromCache) {
  Restart = false;
  FromCache = false;
  const int32_t block = IOBlockSize();
  const int32_t used = IOBlocksUsed();
  if (block <= 0 || First < 1 || First > used || Count < 1) return 0;
  // Clips the run to the records in use: First 95 and Count 10 with 100 in use gives min(10, 6) =
  // 6.
  const int32_t count = std::min(Count, used - First + 1);
  // The lock comes before the disk read, so the records are not read in a state from before the
  // lock.
  if (DataCursor != nullptr && !DataCursor->UsesStrictChangeDetection() &&
      DataCursor->ReadLockTableOnDemand()) {
    Restart = true;
    return 0;
  }
  CacheMisses = NextStampValue(CacheMisses);
  const int32_t got = ReadAt(HeaderSize() + int64_t{First - 1} * block, Into, count * block, true);
  Reads = NextStampValue(Reads);
  TotalReads += got;
  // Records appended in memory may not be on disk yet: the cache has them.
  const int32_t onDisk = std::max(got, 0) / block;
  TTableContext* cipher = CipherOf(FTable);
  int32_t given = 0;
  // A file none of whose blocks is cached has nothing to look up. Nor has
  // one whose cached blocks are all clean, as far as the disk gave them:
  // a clean buffer of a plain table holds its block as on disk (apart from
  // a live record's link, which a read stamps with the record's number, as
  // the caller does). The look-up per record of a large cache was a scan's
  // largest cost after earlier statements left records scattered there.
  const bool anyCached = BufferCount() > 0;
  const bool onlyClean = !HasDirtyBlocks() && cipher == nullptr;
  // A transaction's spilled records are newer than the disk's.
  const bool anySpilled = HasSpilledBlocks();
  // Records before this one were read from the spill file with an earlier
  // one's run; a cached record among them is newer and is copied over.
  int32_t spilledTo = 0;
  for (; given < count; ++given) {
    uint8_t* to = Into + int64_t{given} * block;
    // Records the disk did not deliver are looked up even when all cached blocks are clean,
    // because the cache may be the one place that has them.
    const bool lookUp = anyCached && (!onlyClean || given >= onDisk);
    if (const TBuffer* cached = lookUp ? FindBuffer(First + given) : nullptr) {
      // A cached record is already plain, so the loop goes on to the next one without reaching the
      // cipher step below.
      std::memcpy(to, cached->Buffer(), static_cast<size_t>(block));
      FromCache = true;
      continue;
    }
    if (anySpilled && given >= spilledTo)
      spilledTo = given + ReadSpilledBlocks(First + given, count - given, to);
    if (given < spilledTo) {
      FromCache = true;
    } else if (given >= onDisk) {
      // Stops at the first record found nowhere, so the records given form a run without holes.
      break;
    }
    // Reached by records from disk and from the spill file alike, as both hold them enciphered.
    if (cipher != nullptr) cipher->Decrypt(to, static_cast<uint32_t>(block));
  }
  return given;
}

// Offers a record read by ReadRecordsPastCache to the cache. False means that it was not placed,
// either because the table has a cipher or because the cache did not take the block.
bool TDataFile::PlaceRecordReadPastCache(int32_t Number, const uint8_t* Image) {
  if (CipherOf(FTable) != nullptr) return false;
  return PlaceUnreadBlock(Number, Image) != nullptr;
}

// Writes Count new records behind the last one in a single write, without cache buffers. Records
// is enciphered in place when the table has a cipher, so the caller cannot use it as plain data
// afterwards. RecordCount is not changed here.
void TDataFile::AppendRecordsPastCache(int32_t Count, uint8_t* Records) {
  if (Count <= 0) return;
  const int32_t block = IOBlockSize();
  // Appending past the cache needs an empty spill file, and the check below needs the new numbers
  // to be absent from the cache; otherwise an older copy could hide the records written here.
  if (block <= 0 || HasSpilledBlocks()) RaiseBuffersCorrupt();
  const int32_t first = IOBlocksUsed() + 1;
  if (BufferCount() > 0)
    for (int32_t k = 0; k < Count; ++k)
      if (FindBuffer(first + k) != nullptr) RaiseBuffersCorrupt();
  const int32_t ending = FHeader.NextEndingRecord;
  const bool dirty = FHeader.IsDirty;
  // If a limit check or the write throws, the guard puts back the end of the table and the dirty
  // flag, so the header does not count records that were not stored.
  TScopeGuard restore([&] {
    FHeader.NextEndingRecord = ending;
    FHeader.IsDirty = dirty;
  });
  // Counting one record at a time makes the limit check see the growing total, so a batch that is
  // too large raises before anything is written.
  for (int32_t k = 0; k < Count; ++k) {
    CheckTableFull();
    IncIOBlocksUsed();
  }
  if (TTableContext* cipher = CipherOf(FTable))
    for (int32_t k = 0; k < Count; ++k)
      cipher->Encrypt(Records + int64_t{k} * block, static_cast<uint32_t>(block));
  // With 10 records in use, a block of 64 and Count 3, this writes 192 bytes at 640 past the
  // header area.
  WriteAt(HeaderSize() + int64_t{first - 1} * block, Records,
          static_cast<int32_t>(int64_t{Count} * block));
  Writes = NextStampValue(Writes);
  NoteBlockChange();
  restore.Dismiss();
}

// Cuts the table back to its first Keep records; 0 leaves just the header area. Dirty blocks are
// refused because freeing the buffers would lose their changes. The buffers go before the cut so
// that none stands for a record past the new end. RecordCount and the free chain are left to the
// caller.
void TDataFile::TakeBackRecordsPastCache(int32_t Keep) {
  const int32_t block = IOBlockSize();
  if (block <= 0 || Keep < 0 || Keep > IOBlocksUsed() || HasDirtyBlocks()) RaiseBuffersCorrupt();
  FreeBuffers();
  FHeader.NextEndingRecord = Keep + 1;
  MarkDirty();
  CutFile(HeaderSize() + int64_t{Keep} * block);
}

// Half the buffer limit, but at least one: a limit of 9 gives 4, and a limit of 1 gives 1 instead
// of 0.
int32_t TDataFile::GetDefaultReadAheadBuffers() { return std::max(BufferLimit() / 2, 1); }

int32_t TDataFile::GetReadAheadBlocks(TBlockRequester* DataCursor, uint8_t Direction) {
  // The cursor weighs the records it could read ahead one by one: it is
  // asked about no more than one read can take.
  return DataCursor != nullptr
             ? DataCursor->GetReadAheadCount(std::min(ReadAheadBuffers, ReadAheadLimit()), Direction)
             : 1;
}

void TDataFile::ReadHeader() {
  uint8_t image[kDataHeaderSize];
  ReadAt(0, image, kDataHeaderSize);
  FHeader = DecodeDataHeader(image);
  // Memory now equals the disk, so there is nothing to write back.
  FHeader.IsDirty = false;
}

bool TDataFile::WriteHeader(bool ForceHeader) {
  // Never enciphered: the header says whether the table is encrypted.
  return StoreHeader<kDataHeaderSize>(FHeader, ForceHeader, nullptr,
                                      [](TDataHeader& header, uint8_t* image) {
                                        // The time is set while the image is made, so the stored
                                        // value is that of the write and not of the last change in
                                        // memory.
                                        header.LastUpdated = Now() - kLastUpdatedBias;
                                        EncodeDataHeader(header, image);
                                      });
}

void TDataFile::UpdateHeaderStamp() { StampHeader(FHeader); }

// Resets the header to that of an empty table. The field definitions, the record length and
// LastBlobSignature are not reset here.
void TDataFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  MarkDirty();
}

void TDataFile::CheckHeader() {
  uint16_t code = CheckDataHeader(FHeader, FFieldDefinitions, GetSize());
  if (code != 0) RaiseError(code);
}

// The repair itself works on the header and field list through RepairDataHeader; the local Site
// gives it the actual file size, the cutting of the file and the repair log. Log lines are dropped
// when no table is attached.
bool TDataFile::RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) {
  struct Site : TDataHeaderRepairSite {
    TDataFile& file;
    TBlockRequester* cursor;
    Site(TDataFile& f, TBlockRequester* c) : file(f), cursor(c) {}
    int64_t ActualFileSize() override { return file.GetSize(); }
    void CutFile(int64_t newSize) override { file.CutFile(newSize); }
    void Log(const std::string& line) override {
      if (file.FTable != nullptr) file.FTable->LogRepair(cursor, line);
    }
  } site(*this, DataCursor);
  bool valid = RepairDataHeader(FHeader, FFieldDefinitions, VerifyOnly, site);
  // A repair may have altered the definitions, so they are marked for WriteFieldDefinitions even
  // when the header was found valid.
  if (!VerifyOnly) FieldsAreDirty = true;
  return valid;
}

// Reads the stored header again and answers whether its update stamp differs from the one in
// memory. The stored header then replaces the one in memory, including changes not yet written, so
// call it while the header is not dirty.
bool TDataFile::CheckForChanges() {
  uint8_t image[kDataHeaderSize];
  ReadAt(0, image, kDataHeaderSize);
  TDataHeader stored = DecodeDataHeader(image);
  // Only a structure change, which needs the table to itself, moves these;
  // under an open table they size every block and record, so a header that
  // moves them is damaged and the sizes checked at the open stay in force.
  if (stored.VersionNum != FHeader.VersionNum || stored.RecordLength != FHeader.RecordLength ||
      stored.FieldCount != FHeader.FieldCount || stored.BlobFieldCount != FHeader.BlobFieldCount ||
      stored.Encrypted != FHeader.Encrypted)
    RaiseError(KORMEL_HEADERCORRUPT);
  // Must be worked out before the header is replaced. Any difference counts, not just a higher
  // stamp, so a counter that has wrapped is still noticed.
  const bool changed = stored.UpdateStamp != FHeader.UpdateStamp;
  FHeader = std::move(stored);
  FHeader.IsDirty = false;
  return changed;
}

// Sets all of these values at once, so a caller changing one must pass the current values of the
// others.
void TDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                             const TMD5Digest& NewDigest, const std::string& NewDescription,
                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                             int32_t NewLastAutoIncID) {
  FHeader.LocaleID = NewLocaleID;
  FHeader.UserMajorVersion = NewUserMajorVersion;
  FHeader.UserMinorVersion = NewUserMinorVersion;
  FHeader.Encrypted = NewEncrypted;
  FHeader.Digest = NewDigest;
  FHeader.Description = Cut(NewDescription, kMaxDescriptionLength);
  FHeader.IndexPageSize = NewIndexPageSize;
  FHeader.BlobBlockSize = NewBlobBlockSize;
  FHeader.LastAutoIncID = NewLastAutoIncID;
  MarkDirty();
}

// Takes over a new field list and derives the record length from it. The list passed in must not
// be this object's own, which is cleared before the loop reads it.
void TDataFile::SetupFieldDefinitions(const std::vector<TFieldDefinition>& FieldDefinitions) {
  if (FieldDefinitions.size() > kMaxFieldCount) RaiseError(KORMEL_HEADERCORRUPT);
  FFieldDefinitions.clear();
  FHeader.FieldCount = static_cast<uint16_t>(FieldDefinitions.size());
  FHeader.BlobFieldCount = 0;
  MarkDirty();
  uint64_t length = kRecordHeaderSize;
  std::vector<TFieldDefinition> fields;
  fields.reserve(FieldDefinitions.size());
  for (const TFieldDefinition& d : FieldDefinitions) {
    fields.push_back(d);
    if (d.DataType == dtBlob) {
      if (FHeader.BlobFieldCount == kMaxBlobFieldCount) RaiseError(KORMEL_BLOBLIMIT);
      ++FHeader.BlobFieldCount;
    }
    // A stored field takes its data size plus one byte, so a 4-byte value adds 5. Expression
    // fields take no room in the record.
    if (!d.ExpressionField) length += d.DataSize + 1u;
  }
  // Rounds up to a multiple of 8: 61 becomes 64, and 64 stays. The sum is kept in 64 bits so that
  // the limit is tested before the value is narrowed to 16.
  length = (length + 7) & ~uint64_t{7};
  if (length > kMaxRecordLength) RaiseError(KORMEL_RECTOOBIG);
  FHeader.RecordLength = static_cast<uint16_t>(length);
  FFieldDefinitions = std::move(fields);
  FieldsAreDirty = true;
}

// Rebuilds the list, so pointers handed out by the GetFieldDefinition methods are invalid
// afterwards.
bool TDataFile::ReadFieldDefinitions() {
  // Deferred definitions exist just in memory; without this write the older ones on disk would
  // replace them.
  if (FFieldsDeferred) WriteFieldDefinitions();
  const size_t count = FHeader.FieldCount;
  std::vector<uint8_t> buffer(count * kFieldDefinitionSize);
  if (!buffer.empty())
    ReadAt(static_cast<int64_t>(kDataHeaderSize), buffer.data(),
           static_cast<int32_t>(buffer.size()));
  // The whole array is deciphered in one call because WriteFieldDefinitions enciphers it in one
  // call; the two must stay alike.
  if (TTableContext* cipher = CipherOf(FTable); cipher != nullptr && !buffer.empty())
    cipher->Decrypt(buffer.data(), static_cast<uint32_t>(buffer.size()));
  FFieldDefinitions.clear();
  FFieldDefinitions.reserve(count);
  for (size_t i = 0; i < count; ++i)
    FFieldDefinitions.push_back(DecodeFieldDefinition(buffer.data() + i * kFieldDefinitionSize));
  FieldsAreDirty = false;
  return true;
}

// Answers true when the definitions were stored and false when there was nothing to store.
bool TDataFile::WriteFieldDefinitions() {
  if (!FieldsAreDirty) return false;
  std::vector<uint8_t> buffer(FFieldDefinitions.size() * kFieldDefinitionSize);
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    EncodeFieldDefinition(FFieldDefinitions[i], buffer.data() + i * kFieldDefinitionSize);
  if (TTableContext* cipher = CipherOf(FTable); cipher != nullptr && !buffer.empty())
    cipher->Encrypt(buffer.data(), static_cast<uint32_t>(buffer.size()));
  if (!buffer.empty())
    WriteAt(static_cast<int64_t>(kDataHeaderSize), buffer.data(),
            static_cast<int32_t>(buffer.size()));
  if (FTable != nullptr && FTable->ForceBufferFlush()) Flush();
  // Cleared after the write, so a write that throws leaves the definitions marked as unsaved.
  FieldsAreDirty = false;
  FFieldsDeferred = false;
  return true;
}

// Puts off the write: the definitions stay in memory until WriteFieldDefinitions is called, which
// ReadFieldDefinitions does itself before reading.
void TDataFile::DeferFieldDefinitions() {
  FieldsAreDirty = true;
  FFieldsDeferred = true;
}

void TDataFile::FreeFieldDefinitions() { FFieldDefinitions.clear(); }

// Positions start at 1, while -1 and -2 stand for the record ID and record hash fields, which are
// not in the list. Position 0, or one past the end, gives nullptr. The pointer leads into the list
// and lasts until the list is rebuilt or cleared.
TFieldDefinition* TDataFile::GetFieldDefinitionByPos(int32_t FieldIndex) {
  if (FieldIndex == -1) return &RecordIDField;
  if (FieldIndex == -2) return &RecordHashField;
  if (FieldIndex < 1 || FieldIndex > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[static_cast<size_t>(FieldIndex - 1)];
}

// Searches by the number stored in the definition, which need not equal its position.
TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  if (FieldNum == kRecordIDFieldNum) return &RecordIDField;
  if (FieldNum == kRecordHashFieldNum) return &RecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i].FieldNum != FieldNum) continue;
    // Refreshes the position in the entry found, so the caller can rely on it after fields have
    // moved.
    FFieldDefinitions[i].FieldPos = static_cast<uint16_t>(i + 1);
    return &FFieldDefinitions[i];
  }
  return nullptr;
}

// The record ID and record hash names are tried first, so they win over a listed field of the same
// name.
TFieldDefinition* TDataFile::GetFieldDefinitionByName(const std::string& NameOfField) {
  if (SameName(NameOfField, RecordIDField.FieldName)) return &RecordIDField;
  if (SameName(NameOfField, RecordHashField.FieldName)) return &RecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (!SameName(FFieldDefinitions[i].FieldName, NameOfField)) continue;
    FFieldDefinitions[i].FieldPos = static_cast<uint16_t>(i + 1);
    return &FFieldDefinitions[i];
  }
  return nullptr;
}

// For a listed field the answer is its position counted from 1, not the FieldNum stored in it; 0
// means no match.
uint16_t TDataFile::GetFieldNumber(const std::string& NameOfField) {
  if (SameName(NameOfField, RecordIDField.FieldName)) return kRecordIDFieldNum;
  if (SameName(NameOfField, RecordHashField.FieldName)) return kRecordHashFieldNum;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (SameName(FFieldDefinitions[i].FieldName, NameOfField)) return static_cast<uint16_t>(i + 1);
  return 0;
}

// Changes the descriptive parts of a listed field. Data type, length and data size stay, since the
// layout of the stored records depends on them. The record ID and record hash fields can be looked
// up but are not changed.
void TDataFile::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
  TFieldDefinition* d = GetFieldDefinitionByPos(FieldIndex);
  if (d == nullptr || FieldIndex < 1) return;
  d->FieldNum = Buffer.FieldNum;
  d->FieldName = Cut(Buffer.FieldName, kMaxFieldNameLength);
  // A subtype that would change the stored value's size (to or from
  // WIDECHAR) would leave the definition at odds with every record and the
  // next header check; the stored subtype stays then.
  if (CalcFieldDataSize(d->DataType, Buffer.SubType, d->Length) == d->DataSize)
    d->SubType = Buffer.SubType;
  d->Description = Cut(Buffer.Description, kMaxDescriptionLength);
  d->Required = Buffer.Required;
  d->Minimum = Cut(Buffer.Minimum, kMaxValueTextLength);
  d->Maximum = Cut(Buffer.Maximum, kMaxValueTextLength);
  d->Default = Cut(Buffer.Default, kMaxValueTextLength);
  FieldsAreDirty = true;
}

void TDataFile::SetRecordCount(int32_t Value) { SetHeaderValue(FHeader.RecordCount, Value); }
// The count comes from the header unchecked: it wraps rather than overflows.
void TDataFile::IncRecordCount() {
  FHeader.RecordCount = NextStampValue(FHeader.RecordCount);
  MarkDirty();
}
void TDataFile::DecRecordCount() {
  FHeader.RecordCount = PrevStampValue(FHeader.RecordCount);
  MarkDirty();
}

// The head of the free chain if there is one, otherwise the number after the last record: with no
// free record and 100 in use, 101. Nothing is reserved by asking.
int32_t TDataFile::GetNextFreeRecordNumber() const {
  return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}
void TDataFile::SetNextFreeRecordNumber(int32_t Value) {
  SetHeaderValue(FHeader.NextFreeRecord, Value);
}
void TDataFile::SetLastRecordID(int32_t Value) { SetHeaderValue(FHeader.LastRecordID, Value); }
// The counter moves first, so LastRecordID is the number most recently given out.
int32_t TDataFile::GetNextRecordID() {
  FHeader.LastRecordID = NextCounterValue(FHeader.LastRecordID);
  MarkDirty();
  return FHeader.LastRecordID;
}
void TDataFile::SetLastAutoIncID(int32_t Value) { SetHeaderValue(FHeader.LastAutoIncID, Value); }
void TDataFile::SetLastBlobSignature(int32_t Value) {
  SetHeaderValue(FHeader.LastBlobSignature, Value);
}
int32_t TDataFile::GetNextBlobSignature() {
  FHeader.LastBlobSignature = NextCounterValue(FHeader.LastBlobSignature);
  MarkDirty();
  return FHeader.LastBlobSignature;
}

// Record n has the single byte n below RecordLockByte, for example 4294967290 for record 5 with
// the smaller limits. These offsets lie above the maximum file size, so locking does not touch
// stored data.
bool TDataFile::LockRecord(int32_t RecordToLock) {
  return LockRegion(Engine().RecordLockByte - RecordToLock, 1, true);
}
bool TDataFile::UnlockRecord(int32_t RecordToUnlock) {
  return LockRegion(Engine().RecordLockByte - RecordToUnlock, 1, false);
}
// Lock bytes count down, so the region starts at the byte of Last: records 3 to 10 take 8 bytes
// from RecordLockByte - 10. A range that is empty or starts below 1 gives false without a lock
// attempt.
bool TDataFile::LockRecords(int32_t First, int32_t Last) {
  return First > 0 && Last >= First &&
         LockBytes(Engine().RecordLockByte - Last, int64_t{Last} - First + 1);
}
bool TDataFile::UnlockRecords(int32_t First, int32_t Last) {
  return First > 0 && Last >= First &&
         UnlockBytes(Engine().RecordLockByte - Last, int64_t{Last} - First + 1);
}
// Covers the lock bytes of all possible records in one region, so it conflicts with a record lock
// held by someone else.
bool TDataFile::LockTable() {
  TDataEngine& e = Engine();
  return LockRegion(e.RecordLockByte - e.RecordLockRange, e.RecordLockRange, true);
}
bool TDataFile::UnlockTable() {
  TDataEngine& e = Engine();
  return LockRegion(e.RecordLockByte - e.RecordLockRange, e.RecordLockRange, false);
}
// Semaphores count from 1 and lie just below the record region. Number 0 would fall on the lock
// byte of the highest possible record.
bool TDataFile::LockSemaphore(int32_t SemaphoreToLock) {
  return LockRegion(Engine().SemaphoreLockByte - SemaphoreToLock, 1, true);
}
bool TDataFile::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return LockRegion(Engine().SemaphoreLockByte - SemaphoreToUnlock, 1, false);
}

}  // namespace kormel
