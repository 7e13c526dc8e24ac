// The block cache of a table file (data, index or BLOB): fixed-size blocks
// held in memory as TBuffer objects, found by number, read from disk several
// consecutive blocks at a time (read-ahead), replaced least recently used
// first, and written back in runs of adjacent dirty blocks.
//
// Block n (n >= 1) lies at HeaderSize + (n - 1) * IOBlockSize.
//
// The file kinds derive from TBufferedFile and TBuffer and supply sizes,
// counts, headers and the conversion of a block between its disk form and
// its form in memory through the virtual hooks below.
//
// Invariants:
//  - Every cached buffer is in the recency chain (FirstBuffer = most recent,
//    in a large cache as below) and in the number index; BufferCount() <=
//    BufferLimit() except while a transaction makes the cache grow.
//  - A cache of fewer than kExactRecencyLimit buffers moves every hit to the
//    front and replaces the least recently used buffer not busy. A larger
//    one leaves a hit where it is and marks it; a marked buffer that comes
//    to be replaced goes to the front unmarked instead (a second chance), so
//    that a buffer is replaced only when it was not found again since it
//    took its block or had its last second chance (a block a read-ahead
//    placed is not found again by the pass that asked for the read: its
//    first hit marks nothing). Blocks placed by a read,
//    appended, or made recent by a read-ahead go to the front in either,
//    keeping their marks; a buffer that takes a new block is unmarked.
//  - A dirty buffer is never replaced or released without being written;
//    inside a transaction of the owning table nothing is written to the
//    file: the oldest dirty blocks go to the transaction's spill file
//    (TBlockSpill) instead, and are read back from there on a miss, until
//    the commit's flush writes them with the cached ones or a discard of
//    the buffers forgets them. Only when no dirty block can go there (all
//    are in use, or the file can't have one) does the limit grow by
//    BufferExpand.
//  - Every GetBuffer that answered a buffer is paired with one PutBuffer; an
//    external flush that meets a dirty buffer in use is a corrupt cache.
//
// A cache belongs to one shared open table and is used on the caller's
// thread; it takes no lock of its own beyond the file's I/O section.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cache_clients.h"
#include "engine/core/data_format.h"  // NextStampValue
#include "engine/core/engine_file.h"
#include "engine/core/table_context.h"
#include "engine/core/written_bytes.h"

namespace kormel {

class TBlockSpill;
class TBufferedFile;
class TTableJournal;

// Memory of buffer objects and of small blocks, from slabs kept by the
// process (see TBuffer's operator new).
void* TakeBufferMemory(size_t Bytes);
void GiveBufferMemory(void* Memory, size_t Bytes) noexcept;
// The memory TakeBufferMemory holds for a piece of Bytes.
size_t BufferMemoryBytes(size_t Bytes);

// A buffer's block memory: the bytes of one block, from TakeBufferMemory.
// A vector's three pointers cost each of the hundreds of thousands of
// buffers of a large cache 8 bytes more than a pointer and two 32-bit
// counts; a block never comes near 4 GB. Growing keeps the bytes held and
// leaves the bytes added as they are: the owner fills them at once.
class TBlockMemory {
 public:
  TBlockMemory() = default;
  ~TBlockMemory() { Release(); }
  TBlockMemory(TBlockMemory&& Other) noexcept
      : FData(std::exchange(Other.FData, nullptr)),
        FSize(std::exchange(Other.FSize, 0)),
        FCapacity(std::exchange(Other.FCapacity, 0)) {}
  TBlockMemory& operator=(TBlockMemory&& Other) noexcept {
    if (this != &Other) {
      Release();
      FData = std::exchange(Other.FData, nullptr);
      FSize = std::exchange(Other.FSize, 0);
      FCapacity = std::exchange(Other.FCapacity, 0);
    }
    return *this;
  }
  TBlockMemory(const TBlockMemory&) = delete;
  TBlockMemory& operator=(const TBlockMemory&) = delete;

  uint8_t* data() { return FData; }
  const uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  size_t capacity() const { return FCapacity; }
  bool empty() const { return FSize == 0; }
  void clear() { FSize = 0; }
  // Capacity of exactly Bytes when it grows.
  void reserve(size_t Bytes);
  // Grows the capacity as a vector does (at least doubling the size).
  void resize(size_t Bytes);

 private:
  void Release() noexcept;

  uint8_t* FData = nullptr;
  uint32_t FSize = 0;
  uint32_t FCapacity = 0;
};

// Testing: the byte TBuffer::ReserveSize fills the memory it adds with,
// from now on, in the whole process; -1 (the default) leaves it as it is. A
// test poisons reserved memory to show that no file byte and no answer
// depends on bytes no writer set.
void SetReservedMemoryFill(int Fill);

// One cached block.
class TBuffer {
 public:
  // A large cache makes and drops buffers by the hundred thousand (a table
  // filled anew, a cache a transaction grew brought back to its limit):
  // buffer objects and small blocks come from slabs, each size on a list of
  // its own that takes them back for the next buffer of that size, rather
  // than from the general heap, whose sorting of as many freed chunks
  // dominated making a buffer. What the slabs hold stays with the process,
  // as the block memory kept does.
  static void* operator new(size_t Bytes) { return TakeBufferMemory(Bytes); }
  static void operator delete(void* Memory, size_t Bytes) noexcept {
    GiveBufferMemory(Memory, Bytes);
  }

  // Size starts as the owner's BufferSize.
  explicit TBuffer(TBufferedFile* Owner);
  // Size starts as InitialSize: a kind that sizes its memory itself (an
  // index page, by its index's keys) allocates it once.
  TBuffer(TBufferedFile* Owner, int32_t InitialSize);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Takes the dirty state, the number (unless this buffer is cached) and
  // the bytes (the smaller size) of another buffer.
  virtual void Copy(const TBuffer& ToCopy);
  // Takes Size bytes from memory and marks the buffer dirty.
  virtual void CopyBuffer(const void* BufferToCopy);
  // Gives Size bytes.
  virtual void CopyToBuffer(void* BufferToCopyTo) const;
  // Zero-fills and marks clean.
  virtual void Initialize(int32_t DefinitionPos);
  // Takes a block as read from disk (IOBlockSize bytes) and marks clean.
  virtual void Read(const uint8_t* ReadBuffer);
  // Gives the block's disk form (IOBlockSize bytes) and marks clean.
  void Write(uint8_t* WriteBuffer);
  // Write onto bytes of which those from ZeroFrom on are zero already (a
  // slot of the flush's buffer that held a shorter block): only the tail
  // before ZeroFrom is filled. Answers how far the bytes written may not
  // be zero, for the next block written there.
  virtual int32_t Encode(uint8_t* WriteBuffer, int32_t ZeroFrom);
  virtual bool IsEqualTo(const TBuffer& ToCompare) const;
  // The size of the object (its block memory apart).
  virtual size_t ObjectBytes() const { return sizeof(TBuffer); }
  // Compares all Size bytes.
  virtual bool IsEqualToBuffer(const void* BufferToCompare) const;

  void IncUseCount();
  // Never below 0.
  void DecUseCount();
  void ClearUseCount();
  uint16_t UseCount() const { return FUseCount; }

  bool IsDirty() const { return FIsDirty; }
  // Every change of the bytes must end here (or in CopyBuffer): a flush
  // finds dirty buffers through what this records. A buffer outside the
  // cache (a cursor's copy of a block) is never written by a flush.
  void SetDirty(bool dirty);
  // The buffer is one of its file's cached blocks.
  bool IsCached() const { return FCached; }

  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }
  int32_t BufferSize() const { return static_cast<int32_t>(FBuffer.size()); }
  int32_t Size() const { return FSize; }
  // Grows the memory zero-filled, never shrinks it.
  void SetSize(int32_t size);
  // Grows the memory to at least Bytes without changing Size, so that a
  // buffer whose size grows step by step (an index page taking one key at a
  // time) is allocated once. The bytes added are left as they are (see
  // SetReservedMemoryFill): only a kind whose every writer sets the bytes up
  // to Size before anything reads them may reserve, as an index page does.
  // Zeroing them cost each cursor several kilobytes of stores per index it
  // selects.
  void ReserveSize(int32_t Bytes);

  TBuffer* NextBuffer() const { return FNext; }
  TBuffer* PrevBuffer() const { return FPrev; }

  TBufferedFile* BufferedFile;

 private:
  friend class TBufferedFile;

  // Grows the memory to Bytes (at least its size), the bytes added zeroed.
  void GrowZeroed(size_t Bytes);
  // Dirty or in use: not replaceable.
  bool Busy() const { return FIsDirty || FUseCount != 0; }
  void BusyChanged(bool was);

  // The members are laid out for a flush, which meets each changed buffer
  // cold: the number and the state it asks first share one aligned 8 bytes
  // (never split between two cache lines), next to the block memory's
  // bounds.
  TBlockMemory FBuffer;

 public:
  // The block number; a cached buffer's number is its key and is changed
  // only by the cache.
  int32_t Number = 0;

 private:
  uint16_t FUseCount = 0;
  bool FIsDirty = false;
  // The flags below share one byte, so that FPlaced fits beside FSize.
  bool FInDirtyList : 1 = false;
  // The bytes changed while cached (since the buffer last took a block):
  // when such a buffer leaves the cache, a copy taken past it may be stale.
  bool FChanged : 1 = false;
  bool FCached : 1 = false;
  // Found again since it took its block or had its last second chance (a
  // large cache only).
  bool FHitSincePlaced : 1 = false;
  // Placed by a read-ahead and not yet asked for: the first hit is the pass
  // that read it arriving, not a use again, and marks nothing. Marked, the
  // blocks a pass went through would each have a second chance over the
  // blocks its next read places, which then went first, before the pass
  // got to them.
  bool FAhead : 1 = false;
  int32_t FSize = 0;
  // When it last went to the front of the chain: the chain runs in
  // descending order of these, so two buffers' places compare in one step.
  uint32_t FPlaced = 0;
  TBuffer* FNext = nullptr;  // towards the least recently used
  TBuffer* FPrev = nullptr;  // towards the most recently used
};

class TBufferedFile : public TEngineFile {
 public:
  // DataTable: the shared open table that owns the file (may be nullptr for
  // a file used outside a table: never in a transaction, never written to).
  TBufferedFile(TFileRegistry& Registry, TCacheTable* DataTable);
  ~TBufferedFile() override;

  // Opens only when not open.
  void OpenFile() override;
  bool CopyWrittenBytes(int64_t Position, void* Buffer, int32_t NumBytes) override;
  void ForgetWrittenBytes() override { FWritten.Forget(); }
  // Discards the buffers without writing them, then closes.
  void CloseFile() override;
  void CreateFile() override;

  // Hands out block BufferNum with its use count raised; False (and no
  // buffer) when change detection found another writer's changes and the
  // caller must restart. Direction: kDirectionNone/Forward/Backward.
  bool GetBuffer(TBlockRequester* DataCursor, int32_t DefinitionPos, int32_t BufferNum,
                 bool ReadAhead, uint8_t Direction, TBuffer*& BufferToGet);
  void PutBuffer(TBuffer* BufferToRelease);
  // Writes every dirty buffer not in use, in runs of adjacent blocks; True
  // when something was written. Internal: called by the cache itself, which
  // skips buffers in use instead of calling them corrupt.
  bool FlushBuffers(bool Internal);
  // Frees every buffer without writing it. A buffer still in use leaves the
  // cache but lives until its holder gives it back with PutBuffer.
  // KeepMemory (the file was just emptied to be filled again): the memory
  // of the buffers, as many as the cache may hold, serves the blocks that
  // come next instead of being given back and allocated anew; the block
  // sizes stay as they are.
  void FreeBuffers(bool KeepMemory = false);
  // Brings the buffer limit back to CacheLimit after a transaction grew it.
  void AdjustBuffers();
  // Statistics to 0, the limit to CacheLimit, the read-ahead to the kind's
  // default (of the GetMaxBuffers limit).
  virtual void InitializeBuffers();
  // Cuts every block off the file (unless KeepLengthOnClear).
  virtual void ClearHeader();
  // Set only while a table no one else can see is emptied: the header
  // alone is cleared, and the blocks past its end stay in the file unread
  // (an appended block is always set up anew, never read).
  bool KeepLengthOnClear = false;
  // Cuts the file at NewSize, and flushes it when the table forces its
  // writes to disk.
  void CutFile(int64_t NewSize);

  // The owning table's before-image journal, this file being of Kind in
  // it: every write of the file's existing bytes is journaled first, and a
  // flush journals all its blocks in one batch before writing any.
  void AttachJournal(TTableJournal* Journal, int32_t Kind) {
    FJournal = Journal;
    FJournalKind = Kind;
  }
  // Names to the journal the blocks the next flush would write.
  void CoverDirtyBlocks();
  // Names them as CoverDirtyBlocks does, but of a flush of a few blocks
  // that need not reach the disk, only the bytes that change: the blocks
  // are taken from the cache and encoded now, compared with the file's
  // bytes, and the next FlushBuffers writes them as encoded here. Until
  // then the caller changes none of this file's blocks; a flush that stops
  // before then gives them back to the cache changed (AbandonStaged).
  void StageFlush();
  void AbandonStaged();
  // Some buffer may be dirty, or blocks of the transaction are spilled.
  bool HasDirtyBlocks() const { return !FDirtyList.empty() || HasSpilledBlocks(); }
  // The transaction holds blocks of this file in its spill file.
  bool HasSpilledBlocks() const;
  // The disk form of blocks Number on, at most Count, from the spill file
  // into Into (IOBlockSize bytes each), one read for those that lie next
  // to each other there: answers how many (0: Number is not spilled). A
  // failed or short read raises. Tests may make it read one block only
  // (ReadSpillBlockByBlock), the path the runs are checked against.
  int32_t ReadSpilledBlocks(int32_t Number, int32_t Count, uint8_t* Into);
  void ReadSpillBlockByBlock(bool OneByOne) { FSpillReadsOneByOne = OneByOne; }
  // Both journal the bytes a write covers first; Write writes at the
  // handle's position through WriteAt.
  void Write(const void* Buffer, int32_t NumBytes) override;
  void WriteAt(int64_t Position, const void* Buffer, int32_t NumBytes) override;

  // ---- Hooks of the file kinds ----
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  // Raises the kind's table-full error when one more block would pass the
  // engine's limits.
  virtual void CheckTableFull() = 0;
  virtual void IncIOBlocksUsed() = 0;
  virtual int32_t GetMaxBuffers() = 0;
  virtual int32_t GetDefaultReadAheadBuffers() = 0;
  virtual int32_t IOBlockSize() const = 0;
  virtual int32_t BufferSize() const = 0;
  virtual int64_t HeaderSize() const = 0;
  virtual int32_t IOBlocksUsed() const = 0;
  virtual int32_t LastUpdateStamp() const = 0;
  virtual int32_t MRUBuffers() const = 0;
  virtual int32_t BufferExpand() const = 0;
  virtual int32_t GetReadAheadBlocks(TBlockRequester* DataCursor, uint8_t Direction);
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool ForceHeader) = 0;
  virtual void UpdateHeaderStamp() = 0;
  virtual void CheckHeader() = 0;
  virtual bool RepairHeader(TBlockRequester* DataCursor, bool VerifyOnly) = 0;
  virtual bool CheckForChanges() = 0;
  // True when a block's disk form is the first IOBlockSize bytes of its
  // buffer and the kind's Write does nothing but copy them and mark the
  // buffer clean: a flush then copies them itself, without the call.
  virtual bool BuffersHoldDiskForm() const { return false; }

  // The most one flush writes in one call. The blocks of a run are put
  // together in memory before the call and copied again by the system:
  // memory of this size stays in the processor's cache between the two.
  static constexpr int64_t kMaxWriteRunBytes = 256 * 1024;

  // The most one read-ahead reads. Reading further ahead saves no time once
  // a read is this large, and a read-ahead sized by the cache (half of it,
  // the kinds' default) made each miss cost time and replacements in
  // proportion to the cache: a larger cache scanned slower.
  static constexpr int64_t kMaxReadAheadBytes = 256 * 1024;
  // The most blocks one read-ahead of this file reads: kMaxReadAheadBytes
  // of blocks (at least 1), whatever the cache's size.
  int32_t ReadAheadLimit() const;
  // The most a read-ahead reads that does not go on where the one before it
  // ended (in its direction, past the cached blocks it met): one page. A
  // point look-up asks to read ahead over the records that follow its own
  // in the index leaf, and placing a leaf's worth of blocks it never uses
  // cost it more than its own block; a pass goes on where its first read
  // ended and reads its full count from its second read on.
  static constexpr int64_t kFirstReadAheadBytes = 4096;

  // Caches of at least this many buffers leave their hits in place.
  static constexpr int32_t kExactRecencyLimit = 1024;

  TCacheTable* DataTable() const { return FDataTable; }
  std::string TableName() const;
  std::string ProperDataDirectoryName() const;
  // HeaderSize + IOBlocksUsed * IOBlockSize.
  int64_t FileSize() const;

  // Advances whenever bytes changed in the cache may no longer be found
  // there: a changed block replaced or released, the buffers discarded, the
  // file cut. Blocks copied past the cache are good while it and
  // BlockGeneration stay the same (a cached block's bytes come first).
  uint32_t ChangeEpoch() const { return FChangeEpoch; }

  // The memory the cache holds now: every cached buffer's object and block
  // memory as the process rounds them, the number index and the lists of
  // buffers. The blocks a transaction spilled are counted by the spill
  // (SpillBytes).
  int64_t HeldBytes() const;
  // The memory of the transaction's spill: its maps of blocks and places.
  int64_t SpillBytes() const;
  int32_t BufferCount() const { return FBufferCount; }
  int32_t BufferLimit() const { return FBufferLimit; }
  TBuffer* FirstBuffer() const { return FFirst; }
  TBuffer* LastBuffer() const { return FLast; }
  // The cached buffer of a block, or nullptr; no statistics, no recency.
  TBuffer* FindBuffer(int32_t Number) const;
  // Asks the processor for the index line where FindBuffer looks for a
  // block; changes nothing.
  [[gnu::always_inline]] void PrefetchFindLine(int32_t Number) const {
    FIndex.PrefetchLine(Number);
  }

  // Differs from every value it had before whenever a cached block may
  // have changed (written, discarded, read again over a clean copy), and
  // from that of every other file of the process: callers that remember
  // where something lay trust it only while this stands.
  uint64_t BlockGeneration() const { return FBlockGeneration; }
  void NoteBlockChange() { ++FBlockGeneration; }

  int32_t CacheHits = 0;
  int32_t CacheMisses = 0;
  int32_t Reads = 0;
  int64_t TotalReads = 0;
  int32_t Writes = 0;
  int32_t ReadAheadBuffers = 1;

 protected:
  // Raises code naming the file as ProperFileName does, and the owning
  // table's database when there is one; an index or field the error is
  // about, when given, goes with it.
  [[noreturn]] void RaiseTableError(uint16_t code, const std::string& IndexName = {},
                                    const std::string& FieldName = {}) const;
  // The header steps every kind shares, for a header with UpdateStamp and
  // IsDirty. StoreHeader writes nothing when the header is clean and not
  // forced; else it advances the stamp, encodes the header (Size bytes)
  // with Encode(Header, Image), enciphers the image when Cipher is given
  // (CipherOf), writes it at 0, marks the table written to and the header
  // clean, and answers True. StampHeader advances the stamp of a header to
  // be written later (inside a transaction) and marks the table written to.
  template <size_t Size, class THeader, class TEncode>
  bool StoreHeader(THeader& Header, bool ForceHeader, TTableContext* Cipher, TEncode Encode) {
    if (!ForceHeader && !Header.IsDirty) return false;
    Header.UpdateStamp = NextStampValue(Header.UpdateStamp);
    uint8_t image[Size];
    Encode(Header, image);
    if (Cipher != nullptr) Cipher->Encrypt(image, static_cast<uint32_t>(Size));
    WriteKept(0, image, static_cast<int32_t>(Size));
    MarkWrittenTo();
    Header.IsDirty = false;
    return true;
  }
  template <class THeader>
  void StampHeader(THeader& Header) {
    Header.UpdateStamp = NextStampValue(Header.UpdateStamp);
    Header.IsDirty = true;
    MarkWrittenTo();
  }

  // Block Number enters the cache from Block (its disk form, as a read
  // gives it) without a read, as a miss would place it: for bytes the
  // caller read past the cache and knows the file still holds. Nothing
  // (nullptr) when the block is cached, spilled (its bytes are the spill
  // file's) or not in the file.
  TBuffer* PlaceUnreadBlock(int32_t Number, const uint8_t* Block);

  // The buffer limit of a kind: as many buffers as BudgetBytes holds, each
  // counted with all it costs while cached (HeldBytes): its object of
  // ObjectBytes, its block memory of BufferBytes as the process rounds
  // both, and its share of the number index at that many buffers. MaxCount
  // alone when BufferBytes is not yet known; never more than MaxCount and
  // never fewer than 1.
  static int32_t BufferBudget(int64_t BudgetBytes, int32_t MaxCount, int64_t BufferBytes,
                              int64_t ObjectBytes);

 private:
  // Number -> buffer: open addressing with linear probing on the number
  // itself, so that a hit costs the line of its slot and then the buffer,
  // never a structure in between. Eight consecutive numbers share a home
  // line (the hash takes the number without its three low bits, which pick
  // the slot in the line): a scan in block order meets a new line once per
  // eight blocks. A slot is the buffer's address with the low 16 bits of
  // its number above it, 8 bytes where the number beside the address took
  // 16 (a large cache holds some hundred thousand slots): a probe compares
  // the bits held, and only a slot whose bits match is confirmed by the
  // buffer's own number, which a hit reads anyway. An empty slot is 0. A
  // buffer is renumbered only while it is out of the index.
  class TBufferIndex {
   public:
    TBuffer* Find(int32_t number) const {
      // A block appended past every number placed so far (the common case
      // of an append) is known absent without a look at its line.
      if (number > FHighest || FLines.empty()) return nullptr;
      for (uint32_t i = Home(number);; i = (i + 1) & FMask) {
        const TSlot slot = At(i);
        if (slot.Free()) return nullptr;
        if (slot.Tag() == TSlot::TagOf(number) && slot.Buffer()->Number == number)
          return slot.Buffer();
      }
    }
    // Asks the processor for the home line of a number. Always inlined: out
    // of line the compiler takes a function that only asks for memory for
    // one that does nothing, and drops its calls.
    [[gnu::always_inline]] void PrefetchLine(int32_t number) const {
      if (!FLines.empty()) __builtin_prefetch(&FLines[Home(number) >> 3]);
    }
    // Expected: how many buffers the index may come to hold (the cache's
    // limit), or 0. A growth makes room for kGrowthFactor times the buffers
    // held, never past Expected: a cache that fills quickly moves its slots
    // a few times only, and one whose limit is far above what it holds (a
    // temporary table may keep 64 MB of blocks) maps and touches an index
    // in proportion to what it holds, not to its limit.
    void Insert(TBuffer* buffer, int32_t Expected);
    // Room for one more buffer, so that the next Insert takes no memory.
    void Reserve(int32_t Expected) { Grow(Expected); }
    bool Erase(const TBuffer* buffer);
    void Clear();
    // The memory of the slots.
    int64_t Bytes() const { return static_cast<int64_t>(FLines.size() * sizeof(TLine)); }
    // The memory of the slots of an index sized for Expected buffers.
    static int64_t BytesFor(int32_t Expected);
    // The least a buffer costs the index: two slots (the load at most one
    // half).
    static constexpr int64_t kLeastBytesPerBuffer = 2 * 8;

   private:
    class TSlot {
     public:
      TSlot() = default;
      // Refuses (bad_alloc) an address the slot cannot hold.
      static TSlot Of(TBuffer* buffer) {
        const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
        if ((address & ~kAddressMask) != 0) throw std::bad_alloc();
        return TSlot(address | uint64_t{TagOf(buffer->Number)} << kTagShift);
      }
      static uint16_t TagOf(int32_t number) { return static_cast<uint16_t>(number); }
      bool Free() const { return FBits == 0; }
      uint16_t Tag() const { return static_cast<uint16_t>(FBits >> kTagShift); }
      TBuffer* Buffer() const { return reinterpret_cast<TBuffer*>(FBits & kAddressMask); }

     private:
      explicit TSlot(uint64_t bits) : FBits(bits) {}
      static constexpr int kTagShift = 48;
      static constexpr uint64_t kAddressMask = (uint64_t{1} << kTagShift) - 1;
      uint64_t FBits = 0;
    };
    static_assert(sizeof(TSlot) * 2 == kLeastBytesPerBuffer);
    struct alignas(64) TLine {
      TSlot Slots[8];
    };
    // Lines that start zero-filled. A large index takes fresh pages of the
    // system, which come zeroed and are touched only as slots fill, rather
    // than being filled all at once when it grows.
    class TLines {
     public:
      TLines() = default;
      explicit TLines(size_t Count);
      ~TLines();
      TLines(const TLines&) = delete;
      TLines& operator=(const TLines&) = delete;
      void swap(TLines& other) noexcept;
      bool empty() const { return FCount == 0; }
      size_t size() const { return FCount; }
      TLine& operator[](size_t i) { return FData[i]; }
      const TLine& operator[](size_t i) const { return FData[i]; }
      TLine* begin() const { return FData; }
      TLine* end() const { return FData + FCount; }

     private:
      TLine* FData = nullptr;
      size_t FCount = 0;
      bool FMapped = false;
    };
    uint32_t Home(int32_t number) const {
      const uint32_t n = static_cast<uint32_t>(number);
      return (((n >> 3) * 2654435769u) >> FShift << 3 | (n & 7)) & FMask;
    }
    TSlot& At(uint32_t i) { return FLines[i >> 3].Slots[i & 7]; }
    const TSlot& At(uint32_t i) const { return FLines[i >> 3].Slots[i & 7]; }
    // Keeps the load at most one half. The slots are counted by a 32-bit
    // mask, so an index holds at most kMaxIndexed buffers (far beyond the
    // memory of any cache): one more is refused as memory is, leaving the
    // index whole.
    void Grow(int32_t Expected);
    static constexpr int32_t kMaxIndexed = int32_t{1} << 30;
    // A hint above this sizes the index for this many (more buffers than
    // the memory of any cache holds); past it the index doubles as it
    // fills.
    static constexpr int32_t kMaxExpected = int32_t{1} << 24;
    // A growth comes at a load of one half and leaves it between 1/16 and
    // 1/8, or above where Expected caps the room (which still at least
    // doubles): a buffer is moved a constant number of times on average,
    // and the index keeps at most 16 slots per buffer held at its last growth.
    static constexpr int32_t kGrowthFactor = 4;
    TLines FLines;
    uint32_t FMask = 0;
    uint32_t FShift = 32;
    int32_t FCount = 0;
    // At least the number of every buffer indexed: the highest inserted
    // since the index was last emptied (an erase leaves it).
    int32_t FHighest = 0;
  };

  // Caches up to this many buffers grow their index by doubling; a larger
  // one grows it by kGrowthFactor, up to its limit.
  static constexpr int32_t kIndexSizedByLimit = 1024;

  // GetMaxBuffers; for a table that keeps its blocks in memory at least as
  // many buffers as its own budget holds.
  int32_t CacheLimit();
  // IOBlockSize, which must be above 0 for a block to be read or written.
  int64_t BlockBytes();
  TBuffer* NewBuffer(int32_t DefinitionPos);
  TBuffer* ObtainBuffer(int32_t DefinitionPos, int32_t Number);
  TBuffer* ReplaceBuffer(int32_t DefinitionPos);
  // Asks the processor for what the next replacement will most likely
  // touch: the buffer now last in the chain (asked for at the replacement
  // before), its index line and its bytes, and the buffer after it.
  void PrefetchReplacement();
  // The buffer to replace: the last one in the chain neither busy nor
  // marked, the marked ones passed on the way sent to the front unmarked.
  // The walk starts where the last one stopped (FWalkFrom).
  TBuffer* FindReplaceableBuffer();
  // A cached buffer became neither dirty nor in use: a walk must not start
  // in front of it.
  void NoteReplaceable(TBuffer* buffer);
  // Asks the processor for the buffers a forward pass will want next.
  void PrefetchAhead(int32_t BufferNum);
  // The blocks of a read-ahead of Count from BufferNum to read: those up to
  // the first one cached. Makes the cached stretch after them recent, and
  // notes the block after that stretch as where the pass goes on.
  int32_t TrimReadAhead(int32_t BufferNum, int32_t Count, uint8_t Direction);
  void ReleaseBuffer(TBuffer* buffer);
  // ---- the transaction's spill (buffered_file_spill.cpp) ----
  // The file may spill: the owning table is in a transaction and the file
  // is its own on disk.
  bool MaySpill() const;
  // Writes the oldest dirty buffers not in use (a write run's worth) to the
  // spill file and marks them clean; False when there was none to write.
  // A failure raises with every buffer as it was.
  bool SpillOldestBlocks();
  // Places block Number from the spill file; answers its buffer.
  TBuffer* PlaceSpilledBlock(int32_t DefinitionPos, int32_t Number);
  // Writes every spilled block to the file (the flush journaled them).
  void WriteSpilledBlocks();
  // Forgets the spilled blocks and closes the spill file.
  void DropSpill() noexcept;
  // Deletes a buffer out of the cache, its block memory kept for other
  // buffers of the process while the memory kept stays within PoolBudget
  // bytes.
  void DiscardBuffer(TBuffer* buffer, int64_t PoolBudget);
  // The bytes of block memory the shared budget of the kind holds.
  int64_t PooledBytesBudget();
  // FreeBuffers, with the pool's budget for the memory of the buffers not
  // kept.
  void DropBuffers(bool KeepMemory, int64_t PoolBudget);
  // Reads Count blocks around BufferNum and places them; answers the buffer
  // of BufferNum (nullptr if it could not be placed).
  TBuffer* ReadBlocks(int32_t DefinitionPos, int32_t BufferNum, int32_t Count, uint8_t Direction);
  // Answers the buffer that holds block Number.
  TBuffer* PlaceBlock(int32_t DefinitionPos, int32_t Number, const uint8_t* block);
  // Takes the dirty blocks not in use into FWriteBuffers, sorted by
  // number (see FlushBuffers for Internal); False when there are none.
  bool TakeDirtyBlocks(bool Internal);
  // FWriteBuffers[From..] marked changed and listed again (unless a change
  // listed one meanwhile): what a flush leaves unwritten stays changed.
  void ListAgain(size_t From);
  // The disk forms of FWriteBuffers[First..Last], one after another.
  void EncodeBlocks(size_t First, size_t Last, uint8_t* Out);
  // FWriteBuffer, at least Bytes long.
  uint8_t* WriteBufferFor(int64_t Bytes);
  // Writes FWriteBuffers[first..last], adjacent blocks, in one call.
  void WriteRun(size_t first, size_t last);
  // Writes what StageFlush encoded, a call per run of adjacent blocks.
  bool WriteStaged();
  // WriteAt whose bytes are kept for the before images of the next flush.
  void WriteKept(int64_t Position, const void* Buffer, int32_t NumBytes);
  void LinkFront(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToFront(TBuffer* buffer);
  // A hit of a pass in Direction: one on FReadAheadNext moves it on.
  void NotePassHit(int32_t BufferNum, uint8_t Direction);
  // A hit: to the front, or in a large cache marked where it is.
  void NoteHit(TBuffer* buffer);
  bool LeavesHitsInPlace() const { return FBufferLimit >= kExactRecencyLimit; }
  void NoteDirty(TBuffer* buffer);
  bool InTransaction() const;
  bool TableWrittenTo() const;
  void MarkWrittenTo();

  friend class TBuffer;

  TCacheTable* FDataTable;
  TTableJournal* FJournal = nullptr;
  int32_t FJournalKind = 0;
  TBuffer* FFirst = nullptr;
  TBuffer* FLast = nullptr;
  // Where the next replacement's walk starts (nullptr: at FLast). Every
  // buffer behind it in the chain is busy, so the walk passes each dirty
  // buffer once however many replacements follow: a transaction keeps
  // thousands of them until its commit or spill. The chain's order, and so
  // the buffer chosen, is that of a walk from FLast.
  TBuffer* FWalkFrom = nullptr;
  uint32_t FWalkFromPlaced = 0;
  // Buffers behind FWalkFrom that became neither dirty nor in use (a spill's
  // or a holder's), with their FPlaced then, oldest on top: the walk takes
  // them first, and its start stays in front of the changed buffers it
  // passed already. An entry whose buffer moved or became busy again is
  // passed over. Past kMaxBehind entries (a flush's) the walk starts at
  // FLast again instead.
  struct TBehind {
    uint32_t Placed;
    TBuffer* Buffer;
  };
  static constexpr size_t kMaxBehind = 4096;
  // The heap's order: the oldest on top.
  static bool YoungerBehind(const TBehind& a, const TBehind& b);
  std::vector<TBehind> FBehind;
  // The walk starts at FLast again.
  void ResetWalk() noexcept;
  // The last FPlaced given; when the count runs out the chain is numbered
  // again from 1.
  uint32_t FFrontCount = 0;
  void RenumberChain() noexcept;
  int32_t FBufferCount = 0;
  // Cached buffers that are dirty or in use; when all are, a replacement
  // needs no walk of the chain.
  int32_t FBusyCount = 0;
  int32_t FBufferLimit = 1;
  uint32_t FChangeEpoch = 0;
  TBufferIndex FIndex;
  // Buffers dropped by FreeBuffers while in use, freed at their PutBuffer.
  std::vector<TBuffer*> FOrphans;
  // Buffers of a file emptied to be filled again (FreeBuffers keeping their
  // memory): new buffers are taken from here before they are allocated, set
  // up anew as a replaced buffer is. Never more than the cache limit;
  // dropped by any other FreeBuffers.
  std::vector<std::unique_ptr<TBuffer>> FSpareBuffers;
  // Buffers that may be dirty (each at most once).
  std::vector<TBuffer*> FDirtyList;
  // What the lists of buffers cost per buffer at most, in the budget of
  // each: the dirty list's entry and an eighth of an entry behind the walk.
  static constexpr int64_t kListedBytesPerBuffer = sizeof(TBuffer*) + sizeof(TBehind) / 8;
  // Scratch of a flush, kept to avoid allocating per flush while it stays
  // within this many entries.
  static constexpr size_t kKeptWriteEntries = 64;
  struct TWriteEntry {
    int32_t Number;
    TBuffer* Buffer;
    // A block written as its buffer holds it (already marked clean): its
    // bytes. Else nullptr: the kind's Write converts it.
    const uint8_t* Bytes;
  };
  std::vector<TWriteEntry> FWriteBuffers;
  std::vector<uint8_t> FReadBuffer;
  // The blocks the transaction spilled (nullptr until it first does).
  std::unique_ptr<TBlockSpill> FSpill;
  // Scratch of a spill, kept to avoid allocating per spill.
  std::vector<TBuffer*> FSpillBuffers;
  std::vector<int32_t> FSpillNumbers;
  std::vector<uint8_t> FSpillImages;
  // ReadSpilledBlocks reads one block per call (a test's switch).
  bool FSpillReadsOneByOne = false;
  std::unique_ptr<uint8_t[]> FWriteBuffer;
  int64_t FWriteBufferSize = 0;
  // For each block-sized slot of FWriteBuffer, how far the block encoded
  // there last may hold bytes that are not zero (the block size when not
  // known); in blocks of FWriteSlotBlock bytes.
  std::vector<int32_t> FWriteSlotEnds;
  int64_t FWriteSlotBlock = 0;
  // The blocks and header a flush wrote, kept only while journaled (a
  // post's flush rewrites the same few blocks and header next time), and
  // whether the write under way is one to keep.
  static constexpr size_t kWrittenBytesBudget = 64 * 1024;
  TWrittenBytes FWritten{kWrittenBytesBudget};
  bool FKeepWrite = false;
  // FWriteBuffers holds blocks StageFlush encoded into FWriteBuffer and
  // compared; and whether the write under way brings those bytes.
  bool FStaged = false;
  bool FComparedWrite = false;
  // StageFlush named every block the next FlushBuffers writes (changed and
  // spilled), and the table's batch journaled them: that flush names none
  // again. A write missed all the same is still journaled by Write.
  bool FNamedForFlush = false;
  // A block's bytes read back to be compared.
  std::vector<uint8_t> FReadBack;
  // The block a read-ahead that goes on where the last one ended asks for
  // (0: none); a pass's hits on it move it on.
  int32_t FReadAheadNext = 0;
  // The number after the last block a forward pass found cached (0: none):
  // the pass runs through consecutive numbers while its next hit is this.
  int32_t FPassNext = 0;
  // The read in progress (0 when none); a flush leaves its blocks alone.
  int64_t FReadFilePos = 0;
  int64_t FReadSize = 0;
  // Each file counts from its own start, 2^40 apart from every other
  // file's of the process: no file makes that many changes.
  static uint64_t FirstBlockGeneration();
  uint64_t FBlockGeneration = FirstBlockGeneration();
};

}  // namespace kormel
