// The data file object of a table and the buffer of one record. TDataFile
// keeps the header and the field definitions in memory, validates the file
// when it is opened, installs the definitions of a new table, answers the
// buffer cache's questions about sizes and counts, keeps the record counters
// and takes the data file's lock bytes. The header stays plain on disk; the
// definitions and the records are enciphered in an encrypted table.
//
// Setters mark the header dirty only when a value changes; the increments
// always do. The header reaches the file only through WriteHeader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/buffered_file.h"
#include "engine/core/data_format.h"
#include "engine/core/table_context.h"

namespace kormel {

class TDataFile;

class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile* Owner);

  uint8_t Status() const { return GetRecordStatus(Buffer()); }
  void SetStatus(uint8_t Value);
  // The free-chain link at offset 1 of a deleted record, else 0.
  int32_t NextFreeNumber() const;
  void SetNextFreeNumber(int32_t Value);
  // The 32-bit value at offset 1 (a cursor copy's own record number); setting
  // it does not mark the buffer dirty.
  int32_t OriginalNumber() const { return GetRecordLink(Buffer()); }
  void SetOriginalNumber(int32_t Value) { SetRecordLink(Buffer(), Value); }
  int32_t ID() const { return GetRecordID(Buffer()); }
  void SetID(int32_t Value);
  TMD5Digest Hash() const { return GetRecordHash(Buffer()); }
  void SetHash(const TMD5Digest& Value);

  // Both first fit the buffer to the file's current record length.
  size_t ObjectBytes() const override { return sizeof(TRecord); }
  void Initialize(int32_t DefinitionPos) override;
  void Read(const uint8_t* ReadBuffer) override;
  int32_t Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) override;

 private:
  void FitBuffer();
  // The owner, which a record does not keep twice: every cached record
  // costs the pointer.
  TDataFile* DataFile() const;
};

class TDataFile : public TBufferedFile {
 public:
  TDataFile(TFileRegistry& Registry, TTableContext* DataTable);
  ~TDataFile() override;

  std::string ProperFileName() const override;
  void OpenFile() override;
  void CloseFile() override;
  void CreateFile() override;

  // ---- Buffer cache hooks ----
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckTableFull() override;
  void IncIOBlocksUsed() override;
  int32_t GetMaxBuffers() override;
  int32_t GetDefaultReadAheadBuffers() override;
  int32_t IOBlockSize() const override { return FHeader.RecordLength; }
  int32_t BufferSize() const override { return FHeader.RecordLength; }
  int64_t HeaderSize() const override { return DataHeaderSize(FHeader.FieldCount); }
  int32_t IOBlocksUsed() const override { return SlotsBefore(FHeader.NextEndingRecord); }
  int32_t LastUpdateStamp() const override { return FHeader.UpdateStamp; }
  int32_t MRUBuffers() const override { return 4; }
  int32_t BufferExpand() const override { return 64; }
  int32_t GetReadAheadBlocks(TBlockRequester* DataCursor, uint8_t Direction) override;
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  // A record is written as it is held unless the table enciphers it.
  bool BuffersHoldDiskForm() const override { return CipherOf(FTable) == nullptr; }
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  // 8961, or 15878 for a locale that is not installed.
  void CheckHeader() override;
  bool RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) override;
  // Re-reads the header; True when its stamp moved. A header that changes
  // the version, record length, field counts or encryption under the open
  // table raises 8961 and the header in memory stays.
  bool CheckForChanges() override;

  // ---- Header ----
  void GetHeader(TDataHeader& Header) const { Header = FHeader; }
  const TDataHeader& Header() const { return FHeader; }
  // The description is cut to 100 characters.
  void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                    uint16_t NewUserMinorVersion, bool NewEncrypted, const TMD5Digest& NewDigest,
                    const std::string& NewDescription, int32_t NewIndexPageSize,
                    int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);
  bool IsHeaderDirty() const { return FHeader.IsDirty; }

  // ---- Field definitions ----
  // Installs the definitions of a new file: counts, BLOB fields (9498 past
  // 128) and the record length (9477 above 65,534). Offsets are taken as given.
  void SetupFieldDefinitions(const std::vector<TFieldDefinition>& FieldDefinitions);
  // A read of definitions left for later writes them first.
  bool ReadFieldDefinitions();
  bool WriteFieldDefinitions();
  // The definitions in memory are to reach the file with the next flush
  // instead of now: a table private to its maker (a statement's result)
  // mostly goes without one.
  void DeferFieldDefinitions();
  void FreeFieldDefinitions();
  // -1 and -2 answer the pseudo definitions, 1 to FieldCount a field's;
  // anything else nullptr.
  TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  // 0xFFFF, 0xFFFE, the 1-based position, or 0 when there is no such field.
  uint16_t GetFieldNumber(const std::string& NameOfField);
  // Takes only FieldNum, FieldName, SubType, Description, Required, Minimum,
  // Maximum and Default; the stored type, sizes and offset stay, and so does
  // the subtype when the new one would change the value's stored size.
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);
  const std::vector<TFieldDefinition>& FieldDefinitions() const { return FFieldDefinitions; }
  bool FieldsAreDirty = false;
  TFieldDefinition RecordIDField;
  TFieldDefinition RecordHashField;

  // ---- Counters ----
  int32_t RecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t Value);
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t Value);
  int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t Value);
  int32_t GetNextBlobSignature();

  uint16_t FieldCount() const { return FHeader.FieldCount; }
  uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
  int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
  int32_t LocaleID() const { return FHeader.LocaleID; }
  uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
  uint8_t VersionNum() const { return FHeader.VersionNum; }
  bool Encrypted() const { return FHeader.Encrypted; }
  const std::string& Description() const { return FHeader.Description; }
  // The local date and time of the last header write.
  double LastUpdated() const { return FHeader.LastUpdated + kLastUpdatedBias; }

  // ---- Lock bytes: one attempt each, never waiting ----
  bool LockRecord(int32_t RecordToLock);
  bool UnlockRecord(int32_t RecordToUnlock);
  // The locks of records First..Last taken at once, all or none.
  bool LockRecords(int32_t First, int32_t Last);
  // The locks of records First..Last, every one held, given back at once.
  bool UnlockRecords(int32_t First, int32_t Last);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);

  TTableContext* Table() const { return FTable; }

  // ---- Records read past the cache ----
  // Up to Count records from First on (IOBlockSize bytes each, as in
  // memory) into Into, without placing them in the cache: a cached record
  // gives its bytes, a record the transaction spilled the spill file's, the
  // others come from the file in one read. Answers
  // how many from First on were given (0: none, and the caller reads
  // through the cache). Restart: as GetBuffer's False, the read lock taken
  // on demand found another writer's changes and nothing was read.
  // FromCache: whether any record given was found by a cache look-up (false
  // also where the cache held only clean blocks and none was looked up).
  int32_t ReadRecordsPastCache(TBlockRequester* DataCursor, int32_t First, int32_t Count,
                               uint8_t* Into, bool& Restart, bool& FromCache);
  // Record Number enters the cache from Image (IOBlockSize bytes as
  // ReadRecordsPastCache gave them) without a read, when the caller knows
  // the file still holds those bytes (nothing of the cache changed since)
  // and no other writer can have changed them. False, nothing placed, for
  // an enciphered table (Image is deciphered, a read deciphers) or where
  // PlaceUnreadBlock places nothing.
  bool PlaceRecordReadPastCache(int32_t Number, const uint8_t* Image);
  // Count records (IOBlockSize bytes each, as in memory) appended after the
  // file's last block in one write, without placing them in the cache, and
  // the blocks counted in the header. Only for a table no other cursor sees,
  // outside a transaction (nothing journals or spills them) and with none of
  // their numbers cached (else the cache is corrupt). Records is enciphered
  // in place for an encrypted table. The table-full error comes as an append
  // through the cache gives it, at the block that passes the limits; any
  // failure leaves the header's count as it was. The caller stamps the
  // header afterwards, as after any append.
  void AppendRecordsPastCache(int32_t Count, uint8_t* Records);
  // Takes back every slot past the first Keep (records such appends wrote,
  // under the same conditions): their cached buffers dropped, the header's
  // slots cut to Keep and the file after them. Every buffer must be clean
  // (the caller flushed); the record count and counters are the caller's to
  // set, and the header is written by the caller's next stamp.
  void TakeBackRecordsPastCache(int32_t Keep);

 private:
  [[noreturn]] void RaiseError(uint16_t code) const;
  void MarkDirty() { FHeader.IsDirty = true; }
  template <class T>
  void SetHeaderValue(T& field, T value) {
    if (field != value) {
      field = value;
      MarkDirty();
    }
  }

  TTableContext* FTable;
  TDataHeader FHeader;
  std::vector<TFieldDefinition> FFieldDefinitions;
  // Set while the file lacks the definitions held in memory.
  bool FFieldsDeferred = false;
};

}  // namespace kormel
