#include "engine/core/index_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/core/data_file.h"
#include "engine/core/data_header_check.h"
#include "engine/core/engine_version.h"
#include "engine/core/field_sizes.h"
#include "engine/lib/string_utils.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

TDataEngine& Engine() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw std::logic_error("no engine object");
  return *engine;
}

std::string Cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

// Whether any of the bytes is set: whole words, with no stop on the way, so
// the look at the unused slots of every open costs little.
bool AnyByteSet(const uint8_t* Bytes, size_t Count) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= Count; i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, Bytes + i, sizeof word);
    seen |= word;
  }
  for (; i < Count; ++i) seen |= Bytes[i];
  return seen != 0;
}

size_t Slot(int32_t IndexPos) {
  if (IndexPos < 0 || IndexPos >= kIndexSlotCount)
    throw std::out_of_range("index position out of range");
  return static_cast<size_t>(IndexPos);
}

// Each file draws its stamps from a range of 2^40 values no other file of
// the process draws from.
uint64_t FirstTreeStamp() {
  static std::atomic<uint64_t> files{0};
  return (files.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
}

}  // namespace

TIndexFile::TIndexFile(TFileRegistry& Registry, TTableContext* DataTable, TDataFile* DataFile)
    : TBufferedFile(Registry, DataTable),
      FTable(DataTable),
      FDataFile(DataFile),
      FNextTreeStamp(FirstTreeStamp()) {
  RenewTreeStamps();
}

TIndexFile::~TIndexFile() = default;

std::string TIndexFile::ProperFileName() const {
  return FTable != nullptr ? FTable->TableName() : FileName;
}

void TIndexFile::RaiseError(uint16_t code, const std::string& IndexName,
                            const std::string& FieldName) const {
  RaiseTableError(code, IndexName, FieldName);
}

void TIndexFile::TakePageSize(uint16_t code) {
  const int32_t size = FDataFile != nullptr ? FDataFile->IndexPageSize() : 0;
  if (!IsValidIndexPageSize(size)) RaiseError(code);
  FPageSize = size;
}

// ---- opening, creating, closing ----

void TIndexFile::CreateFile() {
  TakePageSize(KORMEL_INDEXLIMIT);
  TBufferedFile::CreateFile();
  FHeader = TIndexHeader{};
  FHeader.VersionNum = kTableFormatVersion;
  FHeader.FileSignature = Engine().SignatureDigest();
  FHeader.NextEndingPage = 1;
  MarkDirty();
  ClearIndexDefinitions();
  IndexesAreDirty = false;
  FDefinitionsDeferred = false;
  RenewTreeStamps();
}

void TIndexFile::OpenFile() {
  FDefinitionsDeferred = false;
  TakePageSize(KORMEL_HEADERCORRUPT);
  TBufferedFile::OpenFile();
  FHeader = TIndexHeader{};
  ClearIndexDefinitions();
  FLostHeaderCode = 0;
  ReadHeader();
  uint16_t fault = HeaderFault();
  if (fault != 0 && !FAcceptLostHeader) RaiseError(fault);
  // The slots past a damaged count are read too; the count is taken from
  // them below (unused slots are stored as zeros).
  const bool count_lost = FHeader.IndexCount > kMaxSecondaryIndexes;
  if (count_lost) {
    if (!FAcceptLostHeader) RaiseError(KORMEL_HEADERCORRUPT);
    FHeader.IndexCount = kMaxSecondaryIndexes;
    if (fault == 0) fault = KORMEL_HEADERCORRUPT;
  }
  if (FHeader.NextEndingPage < 1 && FAcceptLostHeader && fault == 0) fault = KORMEL_HEADERCORRUPT;
  // A damaged key size is the header check's to refuse and the repair's to
  // fix, so a table opened for repair still opens; pages never take a key
  // size beyond kMaxKeySize whatever a definition says.
  ReadIndexDefinitions();
  if (count_lost) {
    while (FHeader.IndexCount > 0 && IsEmptyDefinition(FDefinitions[FHeader.IndexCount]))
      --FHeader.IndexCount;
    FStraySlots = false;
  }
  if (fault != 0) {
    // Definitions that do not read whole cannot be rebuilt from: the file
    // is left as it is for whoever can mend it by hand.
    if (CheckIndexDefinitions(FHeader, FDefinitions, CheckContext()) != 0)
      RaiseError(KORMEL_HEADERCORRUPT);
    const int64_t size = GetSize();
    const int64_t pages =
        size > static_cast<int64_t>(kIndexFileHeaderSize)
            ? (size - static_cast<int64_t>(kIndexFileHeaderSize)) / FPageSize
            : 0;
    FHeader.NextEndingPage =
        static_cast<int32_t>(std::min<int64_t>(pages, std::numeric_limits<int32_t>::max() - 1)) + 1;
    FHeader.NextFreePage = 0;
    FLostHeaderCode = fault;
  }
  // The page count bounds every page number the cache accepts. A file cut
  // short of its pages still opens: its definitions are whole, and a page
  // that is missing fails with a read error when it is read, which verify
  // and repair answer by rebuilding the index. Refusing the open instead
  // would have the table make the file anew and lose its secondary indexes.
  if (FHeader.NextEndingPage < 1) RaiseError(KORMEL_HEADERCORRUPT);
  InitializeBuffers();
  RenewTreeStamps();
}

uint16_t TIndexFile::HeaderFault() const {
  if (FHeader.VersionNum != kTableFormatVersion)
    return FHeader.VersionNum < kTableFormatVersion ? KORMEL_OLDVERSION : KORMEL_BADSIGNATURE;
  if (!Engine().AcceptsFileSignature(FHeader.FileSignature)) return KORMEL_BADSIGNATURE;
  return 0;
}

void TIndexFile::CloseFile() {
  FLostHeaderCode = 0;
  FStraySlots = false;
  ClearIndexDefinitions();
  TBufferedFile::CloseFile();
  RenewTreeStamps();
}

// ---- cache hooks ----

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseError(KORMEL_INDEXCORRUPT); }

void TIndexFile::CheckTableFull() {
  if (FileSize() > Engine().MaximumFileSize) RaiseError(KORMEL_TABLEFULL);
}

void TIndexFile::IncIOBlocksUsed() {
  ++FHeader.NextEndingPage;
  MarkDirty();
}

int32_t TIndexFile::GetMaxBuffers() {
  TDataEngine& engine = Engine();
  // A page's memory is sized by its index's keys: the budget counts the
  // largest of the file's indexes.
  const int32_t size = BufferSize();
  if (size > 0 && (page_memory_size_ != size || page_memory_stamp_ != definitions_stamp_)) {
    int64_t page = size;
    for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
      if (const uint16_t key = GetIndexDefinition(pos).KeySize; key > 0)
        page = std::max<int64_t>(page, TPage::MemoryFor(size, std::min(key, kMaxKeySize)));
    page_memory_ = page;
    page_memory_size_ = size;
    page_memory_stamp_ = definitions_stamp_;
  }
  return BufferBudget(engine.MaxIndexBufferSize, engine.MaxIndexBufferCount,
                      size > 0 ? page_memory_ : size, int64_t{sizeof(TPage)});
}

const uint8_t* TIndexFile::DecryptPage(const uint8_t* Image) {
  const size_t size = static_cast<size_t>(FPageSize);
  if (FPageScratch.size() < size) FPageScratch.resize(size);
  std::memcpy(FPageScratch.data(), Image, size);
  FTable->Decrypt(FPageScratch.data(), static_cast<uint32_t>(size));
  return FPageScratch.data();
}

void TIndexFile::EncryptPage(uint8_t* Image) {
  FTable->Encrypt(Image, static_cast<uint32_t>(FPageSize));
}

// ---- header ----

void TIndexFile::ReadHeader() {
  // A lost header is kept as it was taken at open until the repair writes
  // it anew.
  if (FLostHeaderCode != 0) return;
  uint8_t image[kIndexHeaderSize];
  ReadAt(0, image, static_cast<int32_t>(kIndexHeaderSize));
  if (Encrypted()) FTable->Decrypt(image, kIndexHeaderSize);
  const TIndexHeader header = DecodeIndexHeader(image);
  // Read again and again while nothing changes (each lock checks it);
  // only other values may mean other trees.
  if (header.UpdateStamp != FHeader.UpdateStamp || header.RootPages != FHeader.RootPages ||
      header.NextEndingPage != FHeader.NextEndingPage ||
      header.NextFreePage != FHeader.NextFreePage || FHeader.IsDirty)
    RenewTreeStamps();
  FHeader = header;
  FHeader.IsDirty = false;
}

bool TIndexFile::WriteHeader(bool ForceHeader) {
  return StoreHeader<kIndexHeaderSize>(FHeader, ForceHeader, CipherOf(FTable), EncodeIndexHeader);
}

void TIndexFile::UpdateHeaderStamp() { StampHeader(FHeader); }

void TIndexFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  FHeader.VersionNum = kTableFormatVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingPage = 1;
  FHeader.NextFreePage = 0;
  FHeader.RootPages.fill(0);
  FHeader.DataRootPages.fill(0);
  MarkDirty();
  RenewTreeStamps();
}

bool TIndexFile::CheckForChanges() {
  const int32_t stamp = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != stamp;
}

int32_t TIndexFile::GetRootPageNumber(int32_t IndexPos) const {
  return FHeader.RootPages[Slot(IndexPos)];
}

void TIndexFile::SetRootPageNumber(int32_t IndexPos, int32_t Value) {
  int32_t& root = FHeader.RootPages[Slot(IndexPos)];
  if (root == Value) return;
  root = Value;
  MarkDirty();
  NoteTreeChange(IndexPos);
}

int32_t TIndexFile::GetDataRootPageNumber(int32_t IndexPos) const {
  return FHeader.DataRootPages[Slot(IndexPos)];
}

void TIndexFile::SetDataRootPageNumber(int32_t IndexPos, int32_t Value) {
  int32_t& root = FHeader.DataRootPages[Slot(IndexPos)];
  if (root == Value) return;
  root = Value;
  MarkDirty();
}

int32_t TIndexFile::GetNextFreePageNumber() const {
  return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TIndexFile::SetNextFreePageNumber(int32_t Value) {
  if (FHeader.NextFreePage == Value) return;
  FHeader.NextFreePage = Value;
  MarkDirty();
}

void TIndexFile::SetIndexCount(uint8_t Value) {
  if (FHeader.IndexCount == Value) return;
  FHeader.IndexCount = Value;
  MarkDirty();
}

bool TIndexFile::IsValidPageNumber(int32_t PageNum) const {
  return IsValidIndexPageNumber(PageNum, IOBlocksUsed());
}

// ---- tree stamps ----

uint64_t TIndexFile::TreeStamp(int32_t IndexPos) {
  if (IndexPos < 0 || IndexPos >= kIndexSlotCount) return 0;
  if (FStampEpoch != ChangeEpoch()) RenewTreeStamps();
  return FTreeStamps[static_cast<size_t>(IndexPos)];
}

void TIndexFile::NoteTreeChange(int32_t IndexPos) {
  if (IndexPos >= 0 && IndexPos < kIndexSlotCount)
    FTreeStamps[static_cast<size_t>(IndexPos)] = ++FNextTreeStamp;
}

void TIndexFile::RenewTreeStamps() {
  for (uint64_t& stamp : FTreeStamps) stamp = ++FNextTreeStamp;
  FStampEpoch = ChangeEpoch();
}

// ---- check and repair ----

TIndexCheckContext TIndexFile::CheckContext() const {
  TIndexCheckContext c;
  c.Fields = FDataFile != nullptr ? &FDataFile->FieldDefinitions() : nullptr;
  c.BufferSize = BufferSize();
  c.PagesUsed = IOBlocksUsed();
  return c;
}

void TIndexFile::CheckHeader() {
  if (FStraySlots) RaiseError(KORMEL_HEADERCORRUPT);
  const uint16_t code = CheckIndexHeader(FHeader, FDefinitions, CheckContext());
  if (code != 0) RaiseError(code);
}

bool TIndexFile::IsEmptyDefinition(const TIndexDefinition& Definition) {
  return Definition.IndexName.empty() && Definition.KeyFieldCount == 0 &&
         Definition.KeyFields[0] == 0 && Definition.KeySize == 0;
}

bool TIndexFile::RepairIndexCount(const std::function<void(const std::string&)>& Log,
                                  bool VerifyOnly) {
  if (!FStraySlots) return true;
  Log(VerifyOnly ? "Invalid index count in header" : "Invalid index count in header, error fixed");
  if (VerifyOnly) return false;
  // The definitions past the count are read in, and the count taken from
  // the last one that holds an index.
  const uint8_t stored = FHeader.IndexCount;
  FHeader.IndexCount = kMaxSecondaryIndexes;
  ReadIndexDefinitions();
  while (FHeader.IndexCount > stored && IsEmptyDefinition(FDefinitions[FHeader.IndexCount]))
    --FHeader.IndexCount;
  for (size_t s = static_cast<size_t>(FHeader.IndexCount) + 1; s < kTextIndexPos; ++s)
    FDefinitions[s] = TIndexDefinition{};
  FStraySlots = false;
  MarkDirty();
  return false;
}

bool TIndexFile::RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) {
  auto log = [&](const std::string& line) {
    if (FTable != nullptr) FTable->LogRepair(DataCursor, line);
  };
  bool valid = true;
  if (FLostHeaderCode != 0) {
    // Counts as a finding, so that every index is rebuilt from the records.
    log(VerifyOnly ? "Invalid index file header" : "Invalid index file header, error fixed");
    valid = false;
    if (!VerifyOnly) {
      FHeader.FileSignature = Engine().SignatureDigest();
      FLostHeaderCode = 0;
    }
  }
  valid = RepairIndexCount(log, VerifyOnly) && valid;
  valid = RepairIndexHeader(FHeader, FDefinitions, CheckContext(), VerifyOnly, log) && valid;
  definitions_stamp_ = NewDefinitionStamp();
  if (!VerifyOnly) {
    for (int32_t s = std::min<int32_t>(FHeader.IndexCount, kMaxSecondaryIndexes); s >= 0; --s)
      if (FDefinitions[static_cast<size_t>(s)].RemoveIndex) DeleteIndex(s, true);
    FHeader.VersionNum = kTableFormatVersion;
    MarkDirty();
    IndexesAreDirty = true;
  }
  RenewTreeStamps();
  return valid;
}

// ---- definitions ----

bool TIndexFile::AutoPrimaryIndex() const { return FDefinitions[0].KeyFields[0] == kRecordIDFieldNum; }

const TIndexDefinition& TIndexFile::GetIndexDefinition(int32_t IndexPos) const {
  return FDefinitions[Slot(IndexPos)];
}

void TIndexFile::CopyDefinition(TIndexDefinition& slot, const TIndexDefinition& from) {
  slot.IndexName = Cut(from.IndexName, kMaxIndexNameLength);
  slot.KeySize = from.KeySize;
  slot.KeyDescending = from.KeyDescending;
  slot.KeyCaseInsensitive = from.KeyCaseInsensitive;
  slot.KeyUnique = from.KeyUnique;
  slot.KeyCompressionType = from.KeyCompressionType;
  slot.NoKeyStatistics = from.NoKeyStatistics;
  slot.KeyFieldCount = from.KeyFieldCount;
  slot.KeyFields = from.KeyFields;
  slot.KeyDescendingFields = from.KeyDescendingFields;
  slot.IndexChanged = false;
}

void TIndexFile::SetIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer) {
  const size_t slot = Slot(IndexPos);
  if (Buffer.KeySize > kMaxKeySize) RaiseError(KORMEL_INVALIDKEY, Buffer.IndexName);
  CopyDefinition(FDefinitions[slot], Buffer);
  definitions_stamp_ = NewDefinitionStamp();
  FHeader.RootPages[slot] = 0;
  MarkDirty();
  IndexesAreDirty = true;
  RenewTreeStamps();
}

void TIndexFile::UpdateIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer) {
  TIndexDefinition& d = FDefinitions[Slot(IndexPos)];
  d.IndexName = Cut(Buffer.IndexName, kMaxIndexNameLength);
  d.KeyFields = Buffer.KeyFields;
  d.KeyDescendingFields = Buffer.KeyDescendingFields;
  definitions_stamp_ = NewDefinitionStamp();
  IndexesAreDirty = true;
  RenewTreeStamps();
}

void TIndexFile::CheckNewKey(const TIndexDefinition& d, const std::string& IndexName) const {
  const size_t count = std::min<size_t>(d.KeyFieldCount, kMaxKeyFields);
  for (size_t i = 0; i < count; ++i) {
    if (FDataFile == nullptr) break;
    const TFieldDefinition* f = nullptr;
    for (const TFieldDefinition& field : FDataFile->FieldDefinitions())
      if (field.FieldNum == d.KeyFields[i]) f = &field;
    if (f != nullptr && f->DataType == dtBlob)
      RaiseError(KORMEL_SEARCHCOLREQD, IndexName, f->FieldName);
  }
  if (d.KeySize == 0 || d.KeySize > kMaxKeySize) RaiseError(KORMEL_INVALIDKEY, IndexName);
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition) {
  const TIndexDefinition& current = FDefinitions[0];
  if (current.KeySize != 0 && !AutoPrimaryIndex()) RaiseError(KORMEL_PRIMARYKEYREDEFINE);
  if (NewIndexDefinition.KeyFieldCount > kMaxKeyFields) RaiseError(KORMEL_INDEXLIMIT);
  CheckNewKey(NewIndexDefinition, std::string());
  TIndexDefinition& slot = FDefinitions[0];
  CopyDefinition(slot, NewIndexDefinition);
  slot.IndexName.clear();
  slot.KeyUnique = true;
  definitions_stamp_ = NewDefinitionStamp();
  FHeader.RootPages[0] = 0;
  FHeader.DataRootPages[0] = 0;
  MarkDirty();
  IndexesAreDirty = true;
  RenewTreeStamps();
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition) {
  const TIndexDefinition& n = NewIndexDefinition;
  if (FHeader.IndexCount >= kMaxSecondaryIndexes || n.KeyFieldCount > kMaxKeyFields)
    RaiseError(KORMEL_INDEXLIMIT);
  if (n.IndexName.empty()) RaiseError(KORMEL_INDEXNAMEREQUIRED);
  if (!IsValidIndexNameStart(static_cast<unsigned char>(n.IndexName[0])))
    RaiseError(KORMEL_INVALIDINDEXNAME, n.IndexName);
  // Compared as it will be stored (cut to 60 characters), so that no two
  // slots end up with names the header check takes for duplicates.
  const std::string trimmed = TrimText(Cut(n.IndexName, kMaxIndexNameLength));
  for (int32_t s = 1; s <= FHeader.IndexCount; ++s)
    if (CompareNamesText(TrimText(FDefinitions[static_cast<size_t>(s)].IndexName), trimmed) == 0)
      RaiseError(KORMEL_INDEXEXISTS, n.IndexName);
  CheckNewKey(n, n.IndexName);
  const size_t slot = static_cast<size_t>(FHeader.IndexCount) + 1;
  CopyDefinition(FDefinitions[slot], n);
  definitions_stamp_ = NewDefinitionStamp();
  FHeader.IndexCount = static_cast<uint8_t>(slot);
  FHeader.RootPages[slot] = 0;
  FHeader.DataRootPages[slot] = 0;
  MarkDirty();
  IndexesAreDirty = true;
  RenewTreeStamps();
}

void TIndexFile::DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions) {
  const size_t slot = Slot(IndexPos);
  if (AdjustIndexDefinitions && IndexPos >= 1 && IndexPos <= FHeader.IndexCount &&
      IndexPos <= kMaxSecondaryIndexes) {
    for (size_t s = slot; s < static_cast<size_t>(kMaxSecondaryIndexes); ++s) {
      FDefinitions[s] = FDefinitions[s + 1];
      FHeader.RootPages[s] = FHeader.RootPages[s + 1];
      FHeader.DataRootPages[s] = FHeader.DataRootPages[s + 1];
    }
    FDefinitions[kMaxSecondaryIndexes] = TIndexDefinition{};
    FHeader.RootPages[kMaxSecondaryIndexes] = 0;
    FHeader.DataRootPages[kMaxSecondaryIndexes] = 0;
    --FHeader.IndexCount;
  } else if (IndexPos != 0 || !AutoPrimaryIndex()) {
    FHeader.RootPages[slot] = 0;
    if (IndexPos == 0) FDefinitions[0] = MakeAutoPrimaryIndexDefinition();
  }
  definitions_stamp_ = NewDefinitionStamp();
  MarkDirty();
  IndexesAreDirty = true;
  RenewTreeStamps();
}

bool TIndexFile::IndexExists(const std::string& NewName) const {
  for (int32_t s = 0; s <= std::min<int32_t>(FHeader.IndexCount, kMaxSecondaryIndexes); ++s)
    if (CompareNamesText(FDefinitions[static_cast<size_t>(s)].IndexName, NewName) == 0) return true;
  return false;
}

bool TIndexFile::ReadIndexDefinitions() {
  if (FDefinitionsDeferred) WriteIndexDefinitions(true);
  // Not filled first: the read fills every byte or raises.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kIndexDefinitionsSize);
  ReadAt(static_cast<int64_t>(kIndexHeaderSize), buffer.get(),
         static_cast<int32_t>(kIndexDefinitionsSize));
  if (Encrypted()) FTable->Decrypt(buffer.get(), static_cast<uint32_t>(kIndexDefinitionsSize));
  ClearIndexDefinitions();
  const int32_t count = std::min<int32_t>(FHeader.IndexCount, kMaxSecondaryIndexes);
  for (int32_t s = 0; s <= count; ++s)
    FDefinitions[static_cast<size_t>(s)] =
        DecodeIndexDefinition(buffer.get() + static_cast<size_t>(s) * kIndexDefinitionSize);
  FDefinitions[kTextIndexPos] =
      DecodeIndexDefinition(buffer.get() + kTextIndexPos * kIndexDefinitionSize);
  // Unused slots are stored as zeros: one that is not stands for a count
  // that lost a secondary index.
  const size_t unused = static_cast<size_t>(count + 1) * kIndexDefinitionSize;
  FStraySlots = AnyByteSet(buffer.get() + unused, kTextIndexPos * kIndexDefinitionSize - unused);
  definitions_stamp_ = NewDefinitionStamp();
  IndexesAreDirty = false;
  RenewTreeStamps();
  return true;
}

bool TIndexFile::WriteIndexDefinitions(bool Force) {
  if (!Force && !IndexesAreDirty) return false;
  // Encoded slots fill every byte of their own; only the unused ones
  // between them are cleared (one memset, where a zero-filled vector cost
  // a loop per byte on every table made).
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kIndexDefinitionsSize);
  const int32_t count = std::min<int32_t>(FHeader.IndexCount, kMaxSecondaryIndexes);
  for (int32_t s = 0; s <= count; ++s)
    EncodeIndexDefinition(FDefinitions[static_cast<size_t>(s)],
                          buffer.get() + static_cast<size_t>(s) * kIndexDefinitionSize);
  const size_t unused = static_cast<size_t>(count + 1) * kIndexDefinitionSize;
  std::memset(buffer.get() + unused, 0, kTextIndexPos * kIndexDefinitionSize - unused);
  EncodeIndexDefinition(FDefinitions[kTextIndexPos],
                        buffer.get() + kTextIndexPos * kIndexDefinitionSize);
  if (Encrypted()) FTable->Encrypt(buffer.get(), static_cast<uint32_t>(kIndexDefinitionsSize));
  WriteAt(static_cast<int64_t>(kIndexHeaderSize), buffer.get(),
          static_cast<int32_t>(kIndexDefinitionsSize));
  if (FTable != nullptr && FTable->ForceBufferFlush()) Flush();
  IndexesAreDirty = false;
  FDefinitionsDeferred = false;
  return true;
}

void TIndexFile::DeferIndexDefinitions() {
  IndexesAreDirty = true;
  FDefinitionsDeferred = true;
}

void TIndexFile::ClearIndexDefinitions() {
  // Every change of a slot moves the stamp: slots left as the last clearing
  // (or the construction) left them need no clearing again, which spares a
  // new table's file, and every open, filling some 15 KB twice over.
  if (definitions_stamp_ != cleared_stamp_) FDefinitions.fill(TIndexDefinition{});
  RenewTreeStamps();
  definitions_stamp_ = NewDefinitionStamp();
  cleared_stamp_ = definitions_stamp_;
}

}  // namespace kormel
