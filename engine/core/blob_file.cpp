/*
 * Moves a table's BLOB blocks between the file, the buffer cache and the chain walk. CreateBuffer
 * gives the cache a TBlock, whose Read takes in a block's file image and whose Encode produces it,
 * while TBlobFile keeps the file header with the block count and the head of the free chain.
 * TBlobFileBlocks fetches blocks from that cache for the chain walk and gives each one back at the
 * end of the call. BlobBlockSize has to be set before an open or create, and header changes stay
 * in memory until WriteHeader.
 */
#include "engine/core/blob_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_version.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {


TDataEngine& Engine() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw std::logic_error("no engine object");
  return *engine;
}

// Releases a block of the cache when the scope ends.
struct TBlockHold {
  TBlobFile& file;
  TBuffer* buffer = nullptr;
  // Runs on an exception too, so an error raised while a block is held still gives it back. A copy
  // of the struct would give the same block back twice.
  ~TBlockHold() {
    if (buffer != nullptr) file.PutBuffer(buffer);
  }
};

}  // namespace

// ---- TBlock ----

TBlock::TBlock(TBlobFile* Owner) : TBuffer(Owner), FBlobFile(Owner) {}

uint32_t TBlock::DataSize() const { return static_cast<uint32_t>(FBlobFile->BufferSize()); }

void TBlock::SetLength(uint16_t Value) {
  SetField(FHeader.Length, Value);
  SetSize(Value);
}
void TBlock::SetTotalLength(int32_t Value) { SetField(FHeader.TotalLength, Value); }
void TBlock::SetSignature(int32_t Value) { SetField(FHeader.Signature, Value); }
void TBlock::SetPrevNumber(int32_t Value) { SetField(FHeader.PrevNumber, Value); }
void TBlock::SetNextNumber(int32_t Value) { SetField(FHeader.NextNumber, Value); }

uint16_t TBlock::GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* BlobBuffer) const {
  const uint32_t size = DataSize();
  if (LengthToGet > size) FBlobFile->RaiseError(KORMEL_INVALIDBLOBLEN);
  // A stored Length can be damaged: never copy past the block's data.
  uint32_t count = std::min<uint32_t>(LengthToGet, FHeader.Length);
  // Offset is compared first because size - Offset would wrap around in unsigned arithmetic. With
  // 46 data bytes and Length 46, 20 bytes asked for at offset 40 become 6.
  count = Offset >= size ? 0 : std::min(count, size - Offset);
  if (count > 0) std::memcpy(BlobBuffer, Buffer() + Offset, count);
  return static_cast<uint16_t>(count);
}

uint16_t TBlock::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* BlobBuffer) {
  const uint32_t size = DataSize();
  // LengthToSet is tested first so that size - LengthToSet cannot wrap. For 10 bytes at offset 40
  // of 46, 40 > 36 raises.
  if (LengthToSet > size || Offset > size - LengthToSet)
    FBlobFile->RaiseError(KORMEL_INVALIDBLOBLEN);
  // Comes before the copy, since it may grow the memory that Buffer() points to.
  SetLength(static_cast<uint16_t>(Offset + LengthToSet));
  if (LengthToSet > 0) std::memcpy(Buffer() + Offset, BlobBuffer, LengthToSet);
  // Needed although SetLength ran: new bytes of an unchanged length would otherwise not mark the
  // block for writing.
  SetDirty(true);
  return static_cast<uint16_t>(LengthToSet);
}

void TBlock::TruncateBlockData(uint32_t Offset) {
  const uint32_t size = DataSize();
  if (Offset >= size) FBlobFile->RaiseError(KORMEL_INVALIDBLOBLEN);
  SetLength(static_cast<uint16_t>(Offset));
  // Encode writes the whole data area whatever Length says, so the cut bytes would otherwise still
  // reach the file.
  std::memset(Buffer() + Offset, 0, size - Offset);
  SetDirty(true);
}

void TBlock::Copy(const TBuffer& BufferToCopy) {
  TBuffer::Copy(BufferToCopy);
  if (const auto* other = dynamic_cast<const TBlock*>(&BufferToCopy)) FHeader = other->FHeader;
}

void TBlock::Initialize(int32_t DefinitionPos) {
  TBuffer::Initialize(DefinitionPos);
  FHeader = TBlockHeader{};
}

void TBlock::Read(const uint8_t* ReadBuffer) {
  const uint32_t block = static_cast<uint32_t>(FBlobFile->IOBlockSize());
  // Deciphers a copy, as the caller's buffer is const. Header and data are one enciphered piece,
  // so nothing can be decoded before this.
  std::vector<uint8_t> plain(ReadBuffer, ReadBuffer + block);
  if (TTableContext* cipher = CipherOf(FBlobFile->Table())) cipher->Decrypt(plain.data(), block);
  FHeader = DecodeBlockHeader(plain.data());
  // Sized by the data area and not by the stored Length, which may be damaged; the copy below
  // fills it exactly.
  SetSize(static_cast<int32_t>(block - kBlockHeaderSize));
  std::memcpy(Buffer(), plain.data() + kBlockHeaderSize, block - kBlockHeaderSize);
  SetDirty(false);
}

int32_t TBlock::Encode(uint8_t* WriteBuffer, int32_t /*ZeroFrom*/) {
  const uint32_t block = static_cast<uint32_t>(FBlobFile->IOBlockSize());
  EncodeBlockHeader(FHeader, WriteBuffer);
  std::memcpy(WriteBuffer + kBlockHeaderSize, Buffer(), block - kBlockHeaderSize);
  if (TTableContext* cipher = CipherOf(FBlobFile->Table())) cipher->Encrypt(WriteBuffer, block);
  SetDirty(false);
  return static_cast<int32_t>(block);
}

// ---- TBlobFile ----

TBlobFile::TBlobFile(TFileRegistry& Registry, TTableContext* DataTable)
    : TBufferedFile(Registry, DataTable), FTable(DataTable) {}

std::string TBlobFile::ProperFileName() const {
  return FTable != nullptr ? FTable->TableName() : FileName;
}

void TBlobFile::RaiseError(uint16_t code) const { RaiseTableError(code); }

void TBlobFile::CheckBlockSize() const {
  if (!IsValidBlobBlockSize(BlobBlockSize)) RaiseError(KORMEL_BLOBLIMIT);
}

void TBlobFile::CreateFile() {
  CheckBlockSize();
  TBufferedFile::CreateFile();
  FHeader = TBlobHeader{};
  FHeader.VersionNum = kTableFormatVersion;
  FHeader.FileSignature = Engine().SignatureDigest();
  // The number the next appended block will get, so 1 means that there are no blocks.
  FHeader.NextEndingBlock = 1;
  FHeader.IsDirty = true;
}

uint16_t TBlobFile::HeaderFault() const {
  // The version is judged before the signature: a lower one is an old table, a higher one is
  // reported like a foreign signature.
  if (FHeader.VersionNum != kTableFormatVersion)
    return FHeader.VersionNum < kTableFormatVersion ? KORMEL_OLDVERSION : KORMEL_BADSIGNATURE;
  if (!Engine().AcceptsFileSignature(FHeader.FileSignature)) return KORMEL_BADSIGNATURE;
  return 0;
}

int32_t TBlobFile::BlocksBySize() {
  const int64_t size = GetSize();
  const int64_t header = static_cast<int64_t>(kBlobHeaderSize);
  const int64_t blocks = size > header ? (size - header) / BlobBlockSize : 0;
  // One below the int32 maximum, because StandInHeader adds 1 to the result.
  return static_cast<int32_t>(std::min<int64_t>(blocks, std::numeric_limits<int32_t>::max() - 1));
}

void TBlobFile::StandInHeader() {
  FHeader = TBlobHeader{};
  FHeader.VersionNum = kTableFormatVersion;
  FHeader.FileSignature = Engine().SignatureDigest();
  FHeader.NextEndingBlock = BlocksBySize() + 1;
  FHeader.NextFreeBlock = 0;
}

void TBlobFile::OpenFile() {
  CheckBlockSize();
  TBufferedFile::OpenFile();
  FHeader = TBlobHeader{};
  // Reset before ReadHeader, which returns at once while a code is set and would leave the header
  // just emptied above.
  FLostHeaderCode = 0;
  // Only a file too short to hold its header is taken for one cut inside
  // it; any other failure to read is raised as it stands.
  if (FAcceptLostHeader && GetSize() < static_cast<int64_t>(kBlobHeaderSize)) {
    FLostHeaderCode = KORMEL_READERR;
  } else {
    ReadHeader();
    const uint16_t fault = HeaderFault();
    if (fault != 0 && !FAcceptLostHeader) RaiseError(fault);
    FLostHeaderCode = fault;
  }
  if (FLostHeaderCode != 0) StandInHeader();
  InitializeBuffers();
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseError(KORMEL_MEMOCORRUPT); }

void TBlobFile::CheckTableFull() {
  if (FileSize() > Engine().MaximumFileSize) RaiseError(KORMEL_TABLEFULL);
}

void TBlobFile::IncIOBlocksUsed() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

int32_t TBlobFile::GetMaxBuffers() {
  TDataEngine& engine = Engine();
  return BufferBudget(engine.MaxBlobBufferSize, engine.MaxBlobBufferCount, BufferSize(),
                      int64_t{sizeof(TBlock)});
}

int32_t TBlobFile::GetReadAheadBlocks(TBlockRequester* DataCursor, uint8_t /*Direction*/) {
  return DataCursor != nullptr ? DataCursor->GetBlobReadAheadCount(ReadAheadBuffers) : 1;
}

void TBlobFile::ReadHeader() {
  // A lost header's stand-in is kept until the repair writes it.
  if (FLostHeaderCode != 0) return;
  uint8_t image[kBlobHeaderSize];
  ReadAt(0, image, kBlobHeaderSize);
  if (TTableContext* cipher = CipherOf(FTable)) cipher->Decrypt(image, kBlobHeaderSize);
  FHeader = DecodeBlobHeader(image);
  FHeader.IsDirty = false;
}

bool TBlobFile::WriteHeader(bool ForceHeader) {
  return StoreHeader<kBlobHeaderSize>(FHeader, ForceHeader, CipherOf(FTable), EncodeBlobHeader);
}

void TBlobFile::UpdateHeaderStamp() { StampHeader(FHeader); }

void TBlobFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  FHeader.VersionNum = kTableFormatVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

void TBlobFile::CheckHeader() {
  if (!ValidFreeBlockNumber(FHeader.NextFreeBlock)) RaiseError(KORMEL_HEADERCORRUPT);
  const int64_t size = GetSize();
  const int64_t blocks = size > static_cast<int64_t>(kBlobHeaderSize)
                             ? (size - static_cast<int64_t>(kBlobHeaderSize)) / BlobBlockSize
                             : 0;
  // The test for less than 1 goes first: for the lowest int32 the subtraction would overflow. A
  // file holding more blocks than the header claims passes.
  if (FHeader.NextEndingBlock < 1 || FHeader.NextEndingBlock - 1 > blocks)
    RaiseError(KORMEL_HEADERCORRUPT);
}

// The result tells what was found, so a run that fixes an error still returns false. The order
// matters: the file is cut before its blocks are counted, and the count is set before the free
// pointer is checked against it. With VerifyOnly the findings are logged and nothing is changed.
bool TBlobFile::RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) {
  bool valid = true;
  auto report = [&](const std::string& line) {
    valid = false;
    const std::string text = VerifyOnly ? line : line + ", error fixed";
    if (FTable != nullptr) FTable->LogRepair(DataCursor, text);
  };
  if (FLostHeaderCode != 0) {
    // The stand-in header is what the repair writes.
    report("Invalid BLOB file header");
    if (!VerifyOnly) FLostHeaderCode = 0;
  }
  const int64_t header = static_cast<int64_t>(kBlobHeaderSize);
  int64_t size = GetSize();
  if (size > header) {
    // A file of 645 bytes with 64-byte blocks behind a 512-byte header has 133 bytes of blocks: r
    // is 5 and the cut leaves 640.
    const int64_t r = (size - header) % BlobBlockSize;
    if (r != 0) {
      report("BLOB blocks not aligned on even block size boundaries");
      if (!VerifyOnly) CutFile(size - r);
    }
  }
  size = GetSize();
  const int64_t blocks = size > header ? (size - header) / BlobBlockSize : 0;
  if (FHeader.NextEndingBlock != blocks + 1) {
    report("Physical BLOB block count not correct");
    if (!VerifyOnly) FHeader.NextEndingBlock = static_cast<int32_t>(blocks + 1);
  }
  if (!ValidFreeBlockNumber(FHeader.NextFreeBlock)) {
    report("Invalid free BLOB block pointer in header");
    if (!VerifyOnly) FHeader.NextFreeBlock = 0;
  }
  if (!VerifyOnly) {
    FHeader.VersionNum = kTableFormatVersion;
    FHeader.IsDirty = true;
  }
  return valid;
}

bool TBlobFile::CheckForChanges() {
  // Kept first, as ReadHeader replaces the whole header, unsaved changes included. While a lost
  // header is stood in for, nothing is read and the answer is false.
  const int32_t stamp = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != stamp;
}

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t Value) {
  if (FHeader.NextFreeBlock == Value) return;
  FHeader.NextFreeBlock = Value;
  FHeader.IsDirty = true;
}

bool TBlobFile::ValidFreeBlockNumber(int32_t Value) const {
  if (FHeader.NextEndingBlock == 1) return Value == 0;
  return Value >= 0 && Value <= IOBlocksUsed();
}

// ---- TBlobFileBlocks ----

TBlock* TBlobFileBlocks::Get(int32_t n, bool readAhead) {
  // The buffer stays held until PutBuffer, so callers put it straight into a TBlockHold.
  TBuffer* buffer = nullptr;
  if (!FFile.GetBuffer(FCursor, 0, n, readAhead, readAhead ? kDirectionForward : kDirectionNone,
                       buffer))
    return nullptr;
  return static_cast<TBlock*>(buffer);
}

bool TBlobFileBlocks::ReadBlock(int32_t n, TBlockHeader& header, uint8_t* data, uint32_t count) {
  TBlockHold hold{FFile, Get(n, true)};
  if (hold.buffer == nullptr) return false;
  const auto* block = static_cast<TBlock*>(hold.buffer);
  header = block->Header();
  // data may be null when count is 0, which reads the header alone. The caller keeps count within
  // BlockDataSize.
  if (count > 0) std::memcpy(data, block->Buffer(), count);
  return true;
}

void TBlobFileBlocks::WriteBlock(int32_t n, const TBlockHeader& header, const uint8_t* data,
                                 uint32_t count) {
  TBlockHold hold{FFile, Get(n, false)};
  if (hold.buffer == nullptr) FFile.RaiseError(KORMEL_MEMOCORRUPT);
  auto* block = static_cast<TBlock*>(hold.buffer);
  block->SetPrevNumber(header.PrevNumber);
  block->SetNextNumber(header.NextNumber);
  block->SetSignature(header.Signature);
  block->SetTotalLength(header.TotalLength);
  // Without data just the four fields above are set; Length and contents stay. With data Length
  // becomes count, and header.Length is used in neither case.
  if (data != nullptr) block->PutBlockData(0, count, data);
}

int32_t TBlobFileBlocks::TakeFreeBlock() {
  const int32_t head = FFile.Header().NextFreeBlock;
  if (head == 0) {
    const int32_t n = FFile.IOBlocksUsed() + 1;
    TBlockHold hold{FFile, Get(n, false)};
    if (hold.buffer == nullptr) FFile.RaiseError(KORMEL_MEMOCORRUPT);
    hold.buffer->SetDirty(true);
    return n;
  }
  if (head < 1 || !FFile.ValidFreeBlockNumber(head)) FFile.RaiseError(KORMEL_MEMOCORRUPT);
  TBlockHold hold{FFile, Get(head, false)};
  if (hold.buffer == nullptr) FFile.RaiseError(KORMEL_MEMOCORRUPT);
  auto* block = static_cast<TBlock*>(hold.buffer);
  // Read before Initialize wipes the header, where the free chain keeps its links. A block linked
  // to itself would be handed out again and again, so it is refused.
  const int32_t next = block->NextNumber();
  if (next == head || !FFile.ValidFreeBlockNumber(next)) FFile.RaiseError(KORMEL_MEMOCORRUPT);
  // The head moves on only after the checks, so a damaged link leaves the free chain as it was.
  FFile.SetNextFreeBlockNumber(next);
  // Drops the free-chain link and the old fields, which would otherwise pass into the new BLOB.
  block->Initialize(0);
  block->SetDirty(true);
  return head;
}

}  // namespace kormel
