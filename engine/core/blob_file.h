// The BLOB file object of a table, the buffer of one block, and the block
// store through which the chain walk (blob_chain.h) reads and writes BLOBs
// through the file's cache. The whole header and every block, its 18-byte
// block header included, are enciphered in an encrypted table.
//
// The block size comes from the data header; the owner sets BlobBlockSize
// before the file is opened or created, and a size the engine could not have
// created a table with is refused (9498), so no later size or division works
// on a damaged value. At open the header must not claim more blocks than the
// file holds, which bounds every chain walk by the file's real size.
//
// A header that is lost (the file cut inside it, or a version or signature
// this engine never writes) can be accepted for verify and repair only: the
// file then stands with a header rebuilt from the data header's block size
// and the file's size, with an empty free chain (a free-chain head read from
// a lost header could name a block of a live BLOB). The repair writes that
// header; until then any other user is refused with the error the header
// gave.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/blob_chain.h"
#include "engine/core/blob_format.h"
#include "engine/core/buffered_file.h"
#include "engine/core/table_context.h"

namespace kormel {

class TBlobFile;

class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile* Owner);

  const TBlockHeader& Header() const { return FHeader; }
  uint16_t Length() const { return FHeader.Length; }
  // Also sets the buffer's Size (memory grows, never shrinks).
  void SetLength(uint16_t Value);
  int32_t TotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(int32_t Value);
  int32_t Signature() const { return FHeader.Signature; }
  void SetSignature(int32_t Value);
  int32_t PrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(int32_t Value);
  int32_t NextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(int32_t Value);

  // Copies min(LengthToGet, Length) data bytes from Offset; 10029 for more
  // than a block's data.
  uint16_t GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* BlobBuffer) const;
  // Length := Offset + LengthToSet; 10029 past a block's data.
  uint16_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* BlobBuffer);
  // Length := Offset, the rest zeroed; 10029 for an Offset at or past the end.
  void TruncateBlockData(uint32_t Offset);

  void Copy(const TBuffer& BufferToCopy) override;
  size_t ObjectBytes() const override { return sizeof(TBlock); }
  void Initialize(int32_t DefinitionPos) override;
  void Read(const uint8_t* ReadBuffer) override;
  int32_t Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) override;

 private:
  template <class T>
  void SetField(T& field, T value) {
    if (field != value) {
      field = value;
      SetDirty(true);
    }
  }
  uint32_t DataSize() const;

  TBlobFile* FBlobFile;
  TBlockHeader FHeader;
};

class TBlobFile : public TBufferedFile {
 public:
  TBlobFile(TFileRegistry& Registry, TTableContext* DataTable);

  // The data header's block size; set before OpenFile and CreateFile.
  int32_t BlobBlockSize = 0;

  std::string ProperFileName() const override;
  void OpenFile() override;
  void CreateFile() override;

  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckTableFull() override;
  void IncIOBlocksUsed() override;
  int32_t GetMaxBuffers() override;
  int32_t GetDefaultReadAheadBuffers() override { return 1; }
  int32_t IOBlockSize() const override { return BlobBlockSize; }
  int32_t BufferSize() const override {
    return BlobBlockSize > static_cast<int32_t>(kBlockHeaderSize)
               ? BlobBlockSize - static_cast<int32_t>(kBlockHeaderSize)
               : 0;
  }
  int64_t HeaderSize() const override { return kBlobHeaderSize; }
  int32_t IOBlocksUsed() const override { return SlotsBefore(FHeader.NextEndingBlock); }
  int32_t LastUpdateStamp() const override { return FHeader.UpdateStamp; }
  int32_t MRUBuffers() const override { return 4; }
  int32_t BufferExpand() const override { return 32; }
  int32_t GetReadAheadBlocks(TBlockRequester* DataCursor, uint8_t Direction) override;
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  // 8961 for an invalid free-block pointer or a block count the file does
  // not hold.
  void CheckHeader() override;
  bool RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) override;
  bool CheckForChanges() override;

  // Whether the next OpenFile stands a lost header up anew instead of
  // raising (set by the table for verify and repair only).
  void SetAcceptLostHeader(bool Value) { FAcceptLostHeader = Value; }
  // The error the header gave when it was found lost at open, until a
  // repair rebuilt it; 0 for a sound header.
  uint16_t LostHeaderCode() const { return FLostHeaderCode; }

  void GetHeader(TBlobHeader& Header) const { Header = FHeader; }
  const TBlobHeader& Header() const { return FHeader; }
  bool IsHeaderDirty() const { return FHeader.IsDirty; }
  // NextFreeBlock, or NextEndingBlock when the free chain is empty.
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);
  // With no block in the file only 0; otherwise 0 or 1 to IOBlocksUsed.
  bool ValidFreeBlockNumber(int32_t Value) const;

  TTableContext* Table() const { return FTable; }
  [[noreturn]] void RaiseError(uint16_t code) const;

 private:
  void CheckBlockSize() const;
  // 0 when the header read is one this engine writes, else its error.
  uint16_t HeaderFault() const;
  // The header of a file whose own is lost: blocks as the size gives them,
  // no free chain.
  void StandInHeader();
  int32_t BlocksBySize();

  TTableContext* FTable;
  TBlobHeader FHeader;
  bool FAcceptLostHeader = false;
  uint16_t FLostHeaderCode = 0;
};

// The chain walk's view of a BLOB file: blocks through the cache on behalf of
// a cursor (which may be none), new blocks from the free chain or the end.
class TBlobFileBlocks : public TBlobBlockStore {
 public:
  TBlobFileBlocks(TBlobFile& File, TBlockRequester* DataCursor)
      : FFile(File), FCursor(DataCursor) {}

  int32_t BlocksUsed() override { return FFile.IOBlocksUsed(); }
  uint32_t BlockDataSize() override { return static_cast<uint32_t>(FFile.BufferSize()); }
  bool ReadBlock(int32_t n, TBlockHeader& header, uint8_t* data, uint32_t count) override;
  void WriteBlock(int32_t n, const TBlockHeader& header, const uint8_t* data,
                  uint32_t count) override;
  int32_t TakeFreeBlock() override;
  [[noreturn]] void RaiseError(uint16_t code) override { FFile.RaiseError(code); }

 private:
  TBlock* Get(int32_t n, bool readAhead);

  TBlobFile& FFile;
  TBlockRequester* FCursor;
};

}  // namespace kormel
