// The index file object of a table: a block cache whose blocks are the index
// pages, with the header and the 32 definition slots kept in memory. It
// validates the file when it is opened, answers the cache's questions about
// sizes and counts, keeps the root pages and the head of the free-page chain
// for the cursors, adds and deletes index definitions, and checks and
// repairs the header and the definitions. In an encrypted table the header,
// the definition area and every page are enciphered on disk.
//
// The page size comes from the data file's header and is taken when the file
// is opened or created; a size the engine could not have created a table
// with is refused. New definitions whose keys would not fit a key buffer
// (kMaxKeySize) are refused; a stored one passes the open (so that the
// table can be repaired), fails the header check, and no page takes it.
//
// A version or signature this engine never writes can be accepted for verify
// and repair only, and only when every definition in use still reads whole
// (the header check's rules without the page pointers): the definitions and
// the records are all a rebuild of the file needs. The file then stands with
// no free-page chain and its page count taken from its size; the repair
// reports the header, which makes the indexes be rebuilt, and writes it
// anew. Definitions that do not read whole fail the open with 8961 and
// nothing is changed.
//
// Unused definition slots are stored as zeros; a slot past IndexCount that
// is not fails the header check (a count that lost a secondary index), and
// the repair takes the count from the slots. A count above 30 is taken from
// the slots in the same way by an open for verify and repair, as a lost
// header.
//
// Setters mark the header dirty only when a value changes. The header and
// the definitions reach the file only through WriteHeader and
// WriteIndexDefinitions. Definitions left for later (DeferIndexDefinitions,
// a private table's) are written by the next flush, or before anything
// reads them back from the file, so the file never shows them missing to a
// reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/buffered_file.h"
#include "engine/core/index_file_check.h"
#include "engine/core/index_format.h"
#include "engine/core/index_page.h"
#include "engine/core/table_context.h"

namespace kormel {

class TDataFile;

class TIndexFile : public TBufferedFile {
 public:
  // DataFile: the table's data file, whose header gives the page size and
  // whose fields the definitions name.
  TIndexFile(TFileRegistry& Registry, TTableContext* DataTable, TDataFile* DataFile);
  ~TIndexFile() override;

  std::string ProperFileName() const override;
  // Opens and validates: 12035/12036 for a wrong version or signature, 8961
  // for more than 30 secondary indexes, a page size or a page count no
  // table can have. A file shorter than its page count opens; a missing
  // page is a read error (9217) when it is read.
  void OpenFile() override;
  // Clears the definition slots, then closes.
  void CloseFile() override;
  // A new, empty file: version 6, the engine's signature, no pages; 9487
  // when the data header's page size is not one a table can have.
  void CreateFile() override;

  // ---- Buffer cache hooks ----
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckTableFull() override;
  void IncIOBlocksUsed() override;
  int32_t GetMaxBuffers() override;
  int32_t GetDefaultReadAheadBuffers() override { return 1; }
  int32_t IOBlockSize() const override { return FPageSize; }
  int32_t BufferSize() const override {
    return FPageSize > static_cast<int32_t>(kPageHeaderSize)
               ? FPageSize - static_cast<int32_t>(kPageHeaderSize)
               : 0;
  }
  int64_t HeaderSize() const override { return kIndexFileHeaderSize; }
  int32_t IOBlocksUsed() const override { return SlotsBefore(FHeader.NextEndingPage); }
  int32_t LastUpdateStamp() const override { return FHeader.UpdateStamp; }
  int32_t MRUBuffers() const override { return 2; }
  int32_t BufferExpand() const override { return 4; }
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void UpdateHeaderStamp() override;
  // Empties the index file: no pages, no roots, stamp 0; the definitions
  // and IndexCount stay.
  void ClearHeader() override;
  // 8961 for a damaged header or definition.
  void CheckHeader() override;
  bool RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) override;
  bool CheckForChanges() override;

  // Whether the next OpenFile accepts a lost version or signature (set by
  // the table for verify and repair only).
  void SetAcceptLostHeader(bool Value) { FAcceptLostHeader = Value; }
  // The error the header gave when it was accepted lost at open, until a
  // repair wrote it anew; 0 for a sound header.
  uint16_t LostHeaderCode() const { return FLostHeaderCode; }

  // ---- Header ----
  void GetHeader(TIndexHeader& Header) const { Header = FHeader; }
  const TIndexHeader& Header() const { return FHeader; }
  bool IsHeaderDirty() const { return FHeader.IsDirty; }
  int32_t GetRootPageNumber(int32_t IndexPos) const;
  void SetRootPageNumber(int32_t IndexPos, int32_t Value);
  int32_t GetDataRootPageNumber(int32_t IndexPos) const;
  void SetDataRootPageNumber(int32_t IndexPos, int32_t Value);
  // The head of the free-page chain, or NextEndingPage when it is empty.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);
  uint8_t IndexCount() const { return FHeader.IndexCount; }
  void SetIndexCount(uint8_t Value);
  bool IsValidPageNumber(int32_t PageNum) const;

  // ---- Definitions ----
  bool AutoPrimaryIndex() const;
  // Slot IndexPos (0 to 31).
  const TIndexDefinition& GetIndexDefinition(int32_t IndexPos) const;
  // Takes name (cut to 60), KeySize, the key flags, compression, statistics
  // and the key fields; IndexChanged and the slot's root page become 0. The
  // foreign-key fields and RemoveIndex stay.
  void SetIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer);
  // Takes only the name and the key field lists (renamed or renumbered fields).
  void UpdateIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer);
  // 9993, 9487, 12292 (and 10026 for a key size no key buffer holds);
  // nothing changes when an error is raised.
  void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition);
  // 9487, 10010, 10022, 10027, 12292 (and 10026 as above).
  void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition);
  // The caller has already given the index's pages back to the chain. With
  // AdjustIndexDefinitions a secondary slot is removed and the later ones
  // move down; otherwise only its root page is dropped (a primary index
  // becomes the automatic one).
  void DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions);
  // Whether slots 0 to IndexCount carry the name, without regard to case.
  bool IndexExists(const std::string& NewName) const;
  bool ReadIndexDefinitions();
  bool WriteIndexDefinitions(bool Force);
  // The definitions in memory are to reach the file with the next flush
  // instead of now: a table private to its maker (a statement's result)
  // mostly goes without one, and its 24 KB block is written only if it
  // is flushed.
  void DeferIndexDefinitions();
  void ClearIndexDefinitions();
  bool IndexesAreDirty = false;
  // Moves with every change of the definition slots (and a read of them):
  // what was taken from them under another stamp may be out of date.
  uint64_t DefinitionsStamp() const { return definitions_stamp_; }

  // ---- Tree stamps ----
  // A value for index IndexPos (0 for a position outside the slots) that
  // stays the same while its tree cannot have changed, so that a B-tree may
  // trust what it remembers of the tree's pages: every change the B-tree
  // makes is noted here, and a header read that finds other values, any
  // change of the definitions or the roots, and a cache that dropped changed
  // pages (ChangeEpoch) give every index a new value. No value repeats within
  // the process, also across files.
  uint64_t TreeStamp(int32_t IndexPos);
  void NoteTreeChange(int32_t IndexPos);

  // ---- For the pages ----
  bool Encrypted() const { return CipherOf(FTable) != nullptr; }
  // Deciphers a copy of a page image; the copy lives until the next call.
  const uint8_t* DecryptPage(const uint8_t* Image);
  void EncryptPage(uint8_t* Image);
  TTableContext* Table() const { return FTable; }
  TDataFile* DataFile() const { return FDataFile; }

 private:
  [[noreturn]] void RaiseError(uint16_t code, const std::string& IndexName = {},
                               const std::string& FieldName = {}) const;
  void MarkDirty() { FHeader.IsDirty = true; }
  TIndexCheckContext CheckContext() const;
  // 12292 for a BLOB key field, 10026 for a key no key buffer holds.
  void CheckNewKey(const TIndexDefinition& Definition, const std::string& IndexName) const;
  void TakePageSize(uint16_t code);
  // 0 when the header read is one this engine writes, else its error.
  uint16_t HeaderFault() const;
  static bool IsEmptyDefinition(const TIndexDefinition& Definition);
  // A slot past IndexCount that holds a definition: reported and, when
  // repairing, the count raised to the last such slot. False on a finding.
  bool RepairIndexCount(const std::function<void(const std::string&)>& Log, bool VerifyOnly);
  static void CopyDefinition(TIndexDefinition& slot, const TIndexDefinition& from);
  void RenewTreeStamps();

  TTableContext* FTable;
  TDataFile* FDataFile;
  int32_t FPageSize = 0;
  TIndexHeader FHeader;
  TIndexDefinitions FDefinitions;
  bool FAcceptLostHeader = false;
  uint16_t FLostHeaderCode = 0;
  // A slot past IndexCount was not stored as zeros (see ReadIndexDefinitions).
  bool FStraySlots = false;
  // Set while the file lacks the definitions held in memory: a read of
  // them writes them first.
  bool FDefinitionsDeferred = false;
  uint64_t definitions_stamp_ = NewDefinitionStamp();
  // definitions_stamp_ as the last clearing of the slots left it: while the
  // two agree every slot is empty.
  uint64_t cleared_stamp_ = definitions_stamp_;
  // The memory a page of this file takes, as GetMaxBuffers last worked it
  // out, and the definitions stamp and page size it followed: the budget is
  // asked at every buffer given back, the 32 slots need not be walked each
  // time.
  int64_t page_memory_ = 0;
  uint64_t page_memory_stamp_ = 0;
  int32_t page_memory_size_ = 0;
  std::vector<uint8_t> FPageScratch;
  // The next tree stamp, from a range of its own for each file.
  uint64_t FNextTreeStamp;
  std::array<uint64_t, kIndexSlotCount> FTreeStamps{};
  // ChangeEpoch when the stamps were last renewed.
  uint32_t FStampEpoch = 0;
};

}  // namespace kormel
