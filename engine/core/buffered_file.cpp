#include "engine/core/buffered_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/core/base_file.h"
#include "engine/core/block_spill.h"
#include "engine/core/data_format.h"  // NextStampValue
#include "engine/core/index_line_pool.h"
#include "engine/core/table_journal.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/os_pages.h"
#include "engine/lib/prefetch_lines.h"

namespace kormel {

namespace {

// How many changed buffers ahead a flush asks the processor for the next
// one it will look at.
constexpr size_t kFlushPrefetch = 16;
// How many blocks ahead a flush asks for the bytes of a block it copies as
// held: a copy takes far less than a trip to memory.
constexpr size_t kFlushBytesPrefetch = 32;

// Asks the processor for a block's bytes, at most a page's worth.
inline void PrefetchBytes(const uint8_t* at, size_t Bytes) {
  PrefetchLines(at, std::min<size_t>(Bytes, 8192));
}

// The memory one file of a table that keeps its blocks in memory may hold
// before its cache replaces blocks (writing them) as any other does, and
// what a buffer costs beyond its bytes.
constexpr int64_t kKeptBlocksBudget = int64_t{64} * 1024 * 1024;
constexpr int64_t kBufferOverhead = 128;

// The block memory of buffers a cache gave up (its table closed, its file
// emptied or discarded), for the buffers of the next cache: memory the
// process got and touched once is not given back to be asked for and
// zero-filled page by page again. Never more than the cache budget of the
// file that gives; shared by every file of the process, so guarded.
class TBlockMemoryPool {
 public:
  // Never destroyed: a file may give its buffers up while the process ends.
  static TBlockMemoryPool& Instance() {
    static TBlockMemoryPool* const pool = new TBlockMemoryPool;
    return *pool;
  }
  // Memory of exactly Bytes (empty, its bytes as the last owner left them), or none.
  TBlockMemory Take(size_t Bytes) {
    // Every new buffer of a growing cache asks: a pool that holds no
    // memory of the size answers without the lock. A Give racing with this
    // read only means that its memory waits for the next buffer.
    if ((FSizesHeld.load(std::memory_order_relaxed) & SizeBit(Bytes)) == 0) return {};
    std::lock_guard<std::mutex> lock(FMutex);
    auto it = FFree.find(Bytes);
    if (it == FFree.end() || it->second.empty()) return {};
    TBlockMemory memory = std::move(it->second.back());
    it->second.pop_back();
    FBytes -= static_cast<int64_t>(Bytes);
    if (it->second.empty()) NoteSizesHeld();
    return memory;
  }
  // Keeps Memory while the pool holds less than Budget bytes with it.
  // Never fails: it runs while a cache drops its buffers, which must finish
  // (a buffer half given up would stay indexed after its deletion); memory
  // the pool can't take is simply freed by its owner.
  void Give(TBlockMemory& Memory, int64_t Budget) noexcept {
    const size_t bytes = Memory.capacity();
    if (bytes == 0) return;
    try {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FBytes + static_cast<int64_t>(bytes) > Budget) return;
      Memory.clear();
      // A failed push leaves Memory where it was.
      FFree[bytes].push_back(std::move(Memory));
      FBytes += static_cast<int64_t>(bytes);
      FSizesHeld.fetch_or(SizeBit(bytes), std::memory_order_relaxed);
    } catch (...) {
    }
  }

 private:
  // One of 64 bits standing for a size; sizes may share one.
  static uint64_t SizeBit(size_t Bytes) {
    return uint64_t{1} << ((Bytes * 0x9E3779B97F4A7C15ull) >> 58);
  }
  // Under FMutex: the bits of the sizes held, after a size ran out.
  void NoteSizesHeld() {
    uint64_t bits = 0;
    for (const auto& [bytes, memory] : FFree)
      if (!memory.empty()) bits |= SizeBit(bytes);
    FSizesHeld.store(bits, std::memory_order_relaxed);
  }

  std::mutex FMutex;
  // Capacity -> memory of that capacity.
  std::unordered_map<size_t, std::vector<TBlockMemory>> FFree;
  int64_t FBytes = 0;
  // The SizeBit of every size FFree holds memory of, for the unlocked look
  // of Take.
  std::atomic<uint64_t> FSizesHeld{0};
};

// Buffer objects and small blocks: slabs carved in steps of kGrain bytes,
// each rounded size on a free list of its own. Shared by every file of the
// process, so guarded; never destroyed, as buffers may be freed while the
// process ends. Each thread keeps a few pieces of each size of its own,
// taken from and given back to the shared lists a batch at a time: a cache
// that grows by a buffer per appended record would otherwise take the lock
// twice for every one (its object and its block). Under the address
// sanitizer every piece is its own heap allocation, so that a block overrun
// or a buffer used after its deletion is still reported.
class TBufferMemoryPool {
 public:
  static constexpr size_t kGrain = 16;
  static constexpr size_t kLargest = 512;
  static constexpr size_t kSlabBytes = size_t{2} * 1024 * 1024;
  static constexpr size_t kKinds = kLargest / kGrain + 1;
  // The bytes of a batch between a thread's pieces and the shared lists; a
  // thread keeps at most two batches of each size.
  static constexpr size_t kBatchBytes = 4096;
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kSanitized = true;
#else
  static constexpr bool kSanitized = false;
#endif

  static TBufferMemoryPool& Instance() {
    static TBufferMemoryPool* const pool = new TBufferMemoryPool;
    return *pool;
  }
  // What Take holds for Bytes: a slab piece, or a chunk of the heap with
  // its size word, in its steps.
  static size_t HeldFor(size_t Bytes) {
    const size_t size = Rounded(Bytes);
    if (size > kLargest || kSanitized) return std::max<size_t>((Bytes + 8 + 15) / 16 * 16, 32);
    return size;
  }
  void* Take(size_t Bytes) {
    const size_t size = Rounded(Bytes);
    if (size > kLargest || kSanitized) return ::operator new(Bytes);
    TLocalPieces& local = Local();
    const size_t kind = size / kGrain;
    if (local.Head[kind] == nullptr) {
      std::lock_guard<std::mutex> lock(FMutex);
      if (local.Closed) return TakeShared(kind, size);
      Push(local, kind, TakeShared(kind, size));
      try {
        for (size_t n = BatchOf(size); n > 1; --n) Push(local, kind, TakeShared(kind, size));
      } catch (const std::bad_alloc&) {
        // The pieces taken so far serve.
      }
    }
    TFree* taken = local.Head[kind];
    local.Head[kind] = taken->Next;
    --local.Count[kind];
    return taken;
  }
  void Give(void* Memory, size_t Bytes) noexcept {
    if (Memory == nullptr) return;
    const size_t size = Rounded(Bytes);
    if (size > kLargest || kSanitized) {
      ::operator delete(Memory);
      return;
    }
    TLocalPieces& local = Local();
    const size_t kind = size / kGrain;
    if (local.Closed) {
      std::lock_guard<std::mutex> lock(FMutex);
      GiveShared(kind, static_cast<TFree*>(Memory));
      return;
    }
    Push(local, kind, Memory);
    const size_t batch = BatchOf(size);
    if (local.Count[kind] <= 2 * batch) return;
    std::lock_guard<std::mutex> lock(FMutex);
    for (size_t n = batch; n > 0; --n) GiveShared(kind, Pop(local, kind));
  }

 private:
  struct TFree {
    TFree* Next;
  };
  // A thread's own pieces. Trivially destroyed, so that a buffer freed
  // while the thread ends (after TLocalCloser ran) still finds it: Closed
  // then sends every piece to the shared lists.
  struct TLocalPieces {
    TFree* Head[kKinds];
    uint32_t Count[kKinds];
    bool Registered;
    bool Closed;
  };
  // Gives a thread's pieces back to the shared lists when the thread ends.
  struct TLocalCloser {
    ~TLocalCloser() {
      TBufferMemoryPool& pool = Instance();
      TLocalPieces& local = LocalPieces();
      std::lock_guard<std::mutex> lock(pool.FMutex);
      for (size_t kind = 0; kind < kKinds; ++kind)
        while (local.Head[kind] != nullptr) pool.GiveShared(kind, Pop(local, kind));
      local.Closed = true;
    }
  };
  static TLocalPieces& LocalPieces() {
    static thread_local TLocalPieces local;
    return local;
  }
  static TLocalPieces& Local() {
    TLocalPieces& local = LocalPieces();
    if (!local.Registered) {
      local.Registered = true;
      static thread_local TLocalCloser closer;
      (void)closer;
    }
    return local;
  }
  static size_t Rounded(size_t Bytes) {
    return std::max<size_t>((Bytes + kGrain - 1) / kGrain * kGrain, kGrain);
  }
  static size_t BatchOf(size_t Size) { return std::max<size_t>(kBatchBytes / Size, 1); }
  static void Push(TLocalPieces& Local, size_t Kind, void* Memory) {
    auto* piece = static_cast<TFree*>(Memory);
    piece->Next = Local.Head[Kind];
    Local.Head[Kind] = piece;
    ++Local.Count[Kind];
  }
  static TFree* Pop(TLocalPieces& Local, size_t Kind) {
    TFree* piece = Local.Head[Kind];
    Local.Head[Kind] = piece->Next;
    --Local.Count[Kind];
    return piece;
  }
  // Under FMutex: a piece of the free list of Kind, else carved from a slab.
  void* TakeShared(size_t Kind, size_t Size) {
    if (TFree* taken = FFree[Kind]) {
      FFree[Kind] = taken->Next;
      return taken;
    }
    if (FSlabLeft < Size) {
      FSlabs.reserve(FSlabs.size() + 1);
      auto* slab = static_cast<uint8_t*>(MapZeroedPages(kSlabBytes));
      if (slab == nullptr) throw std::bad_alloc();
      FSlab = slab;
      FSlabs.push_back(FSlab);
      FSlabLeft = kSlabBytes;
    }
    void* taken = FSlab;
    FSlab += Size;
    FSlabLeft -= Size;
    return taken;
  }
  // Under FMutex.
  void GiveShared(size_t Kind, TFree* Piece) noexcept {
    Piece->Next = FFree[Kind];
    FFree[Kind] = Piece;
  }

  std::mutex FMutex;
  TFree* FFree[kKinds] = {};
  uint8_t* FSlab = nullptr;
  size_t FSlabLeft = 0;
  // Every slab, so that the memory stays reachable.
  std::vector<uint8_t*> FSlabs;
};

}  // namespace

void* TakeBufferMemory(size_t Bytes) { return TBufferMemoryPool::Instance().Take(Bytes); }

void GiveBufferMemory(void* Memory, size_t Bytes) noexcept {
  TBufferMemoryPool::Instance().Give(Memory, Bytes);
}

size_t BufferMemoryBytes(size_t Bytes) { return Bytes == 0 ? 0 : TBufferMemoryPool::HeldFor(Bytes); }

// ---- TBlockMemory ----

void TBlockMemory::reserve(size_t Bytes) {
  if (Bytes <= FCapacity) return;
  if (Bytes > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  auto* grown = static_cast<uint8_t*>(TakeBufferMemory(Bytes));
  if (FSize > 0) std::memcpy(grown, FData, FSize);
  Release();
  FData = grown;
  FCapacity = static_cast<uint32_t>(Bytes);
}

void TBlockMemory::resize(size_t Bytes) {
  if (Bytes > FCapacity) reserve(std::max(Bytes, size_t{FSize} * 2));
  FSize = static_cast<uint32_t>(Bytes);
}

void TBlockMemory::Release() noexcept {
  if (FData != nullptr) GiveBufferMemory(FData, FCapacity);
  FData = nullptr;
  FCapacity = 0;
}

// ---- TBuffer ----

namespace {
std::atomic<int> gReservedMemoryFill{-1};
}  // namespace

void SetReservedMemoryFill(int Fill) {
  gReservedMemoryFill.store(Fill < 0 ? -1 : (Fill & 0xFF), std::memory_order_relaxed);
}

TBuffer::TBuffer(TBufferedFile* Owner) : BufferedFile(Owner) { SetSize(Owner->BufferSize()); }

TBuffer::TBuffer(TBufferedFile* Owner, int32_t InitialSize) : BufferedFile(Owner) {
  SetSize(InitialSize);
}

TBuffer::~TBuffer() = default;

void TBuffer::SetSize(int32_t size) {
  if (size < 0) size = 0;
  if (static_cast<size_t>(size) > FBuffer.size()) {
    if (FBuffer.capacity() == 0) FBuffer = TBlockMemoryPool::Instance().Take(static_cast<size_t>(size));
    GrowZeroed(static_cast<size_t>(size));
  }
  FSize = size;
}

void TBuffer::GrowZeroed(size_t Bytes) {
  const size_t had = FBuffer.size();
  FBuffer.resize(Bytes);
  std::memset(FBuffer.data() + had, 0, Bytes - had);
}

void TBuffer::ReserveSize(int32_t Bytes) {
  if (Bytes <= 0 || static_cast<size_t>(Bytes) <= FBuffer.size()) return;
  // Exactly what is asked: a buffer set up again for a kind of block a
  // little larger than before must not double its memory.
  if (FBuffer.capacity() == 0) FBuffer = TBlockMemoryPool::Instance().Take(static_cast<size_t>(Bytes));
  FBuffer.reserve(static_cast<size_t>(Bytes));
  const size_t had = FBuffer.size();
  FBuffer.resize(static_cast<size_t>(Bytes));
  const int fill = gReservedMemoryFill.load(std::memory_order_relaxed);
  if (fill >= 0) std::memset(FBuffer.data() + had, fill, static_cast<size_t>(Bytes) - had);
}

void TBuffer::BusyChanged(bool was) {
  if (!FCached) return;
  const bool now = Busy();
  if (was == now) return;
  BufferedFile->FBusyCount += now ? 1 : -1;
  if (!now) BufferedFile->NoteReplaceable(this);
}

void TBuffer::SetDirty(bool dirty) {
  const bool was = Busy();
  FIsDirty = dirty;
  if (dirty && FCached) FChanged = true;
  BusyChanged(was);
  // Every change of a cached block's bytes ends here (a change, a copy, a
  // read from disk, a reset), and so does a flush that leaves them as they
  // were.
  if (FCached) BufferedFile->NoteBlockChange();
  if (dirty && FCached && !FInDirtyList) BufferedFile->NoteDirty(this);
}

void TBuffer::IncUseCount() {
  const bool was = Busy();
  ++FUseCount;
  BusyChanged(was);
}

void TBuffer::DecUseCount() {
  if (FUseCount == 0) return;
  const bool was = Busy();
  --FUseCount;
  BusyChanged(was);
}

void TBuffer::ClearUseCount() {
  const bool was = Busy();
  FUseCount = 0;
  BusyChanged(was);
}

void TBuffer::Copy(const TBuffer& ToCopy) {
  // A cached buffer's number is its key in the cache: it keeps it.
  if (!FCached) Number = ToCopy.Number;
  const int32_t n = std::min(FSize, ToCopy.FSize);
  if (n > 0) std::memcpy(FBuffer.data(), ToCopy.FBuffer.data(), static_cast<size_t>(n));
  if (FCached) FChanged = true;
  SetDirty(ToCopy.FIsDirty);
}

void TBuffer::CopyBuffer(const void* BufferToCopy) {
  if (FSize > 0) std::memcpy(FBuffer.data(), BufferToCopy, static_cast<size_t>(FSize));
  SetDirty(true);
}

void TBuffer::CopyToBuffer(void* BufferToCopyTo) const {
  if (FSize > 0) std::memcpy(BufferToCopyTo, FBuffer.data(), static_cast<size_t>(FSize));
}

void TBuffer::Initialize(int32_t /*DefinitionPos*/) {
  if (!FBuffer.empty()) std::memset(FBuffer.data(), 0, FBuffer.size());
  SetDirty(false);
  FChanged = false;
}

void TBuffer::Read(const uint8_t* ReadBuffer) {
  const int32_t n = std::min(BufferedFile->IOBlockSize(), BufferSize());
  std::memcpy(FBuffer.data(), ReadBuffer, static_cast<size_t>(n));
  SetDirty(false);
}

void TBuffer::Write(uint8_t* WriteBuffer) { Encode(WriteBuffer, BufferedFile->IOBlockSize()); }

int32_t TBuffer::Encode(uint8_t* WriteBuffer, int32_t ZeroFrom) {
  const int32_t block = BufferedFile->IOBlockSize();
  const int32_t n = std::min(block, BufferSize());
  std::memcpy(WriteBuffer, FBuffer.data(), static_cast<size_t>(n));
  const int32_t zero_end = std::min(block, ZeroFrom);
  if (n < zero_end) std::memset(WriteBuffer + n, 0, static_cast<size_t>(zero_end - n));
  SetDirty(false);
  return n;
}

bool TBuffer::IsEqualTo(const TBuffer& ToCompare) const {
  return FSize == ToCompare.FSize &&
         std::memcmp(FBuffer.data(), ToCompare.FBuffer.data(), static_cast<size_t>(FSize)) == 0;
}

bool TBuffer::IsEqualToBuffer(const void* BufferToCompare) const {
  return std::memcmp(FBuffer.data(), BufferToCompare, static_cast<size_t>(FSize)) == 0;
}

// ---- TBufferedFile::TBufferIndex ----

namespace {

// Index lines of at least this many bytes are mapped from the system.
constexpr size_t kMappedLinesBytes = size_t{2} * 1024 * 1024;

}  // namespace

TBufferedFile::TBufferIndex::TLines::TLines(size_t Count) {
  static_assert(alignof(TLine) <= TIndexLinePool::kAlignment);
  if (Count == 0) return;
  const size_t bytes = Count * sizeof(TLine);
  if (bytes >= kMappedLinesBytes) {
    void* memory = MapZeroedPages(bytes);
    if (memory == nullptr) throw std::bad_alloc();
    FData = static_cast<TLine*>(memory);
    FMapped = true;
  } else {
    // Lines are plain bytes (all zero: every slot empty); the pool keeps
    // what the last index of this size let go, already faulted in.
    FData = static_cast<TLine*>(TIndexLinePool::Take(bytes));
  }
  FCount = Count;
}

TBufferedFile::TBufferIndex::TLines::~TLines() {
  if (FData == nullptr) return;
  if (FMapped)
    UnmapPages(FData, FCount * sizeof(TLine));
  else
    TIndexLinePool::Give(FData, FCount * sizeof(TLine));
}

void TBufferedFile::TBufferIndex::TLines::swap(TLines& other) noexcept {
  std::swap(FData, other.FData);
  std::swap(FCount, other.FCount);
  std::swap(FMapped, other.FMapped);
}

void TBufferedFile::TBufferIndex::Grow(int32_t Expected) {
  if (!FLines.empty() && static_cast<size_t>(FCount + 1) * 2 <= size_t{FMask} + 1) return;
  if (FCount >= kMaxIndexed) throw std::bad_alloc();
  const int64_t proportional = int64_t{FCount + 1} * kGrowthFactor;
  const int64_t wanted = std::min<int64_t>({Expected, kMaxExpected, proportional});
  const size_t room = static_cast<size_t>(std::max<int64_t>(FCount + 1, wanted)) * 2;
  uint32_t bits = 4;
  while ((size_t{1} << bits) < room) ++bits;
  // The new lines are taken before the old ones are let go: a failure to
  // get them leaves the index whole.
  TLines lines(size_t{1} << (bits - 3));
  TLines old;
  old.swap(FLines);
  FLines.swap(lines);
  FMask = (uint32_t{1} << bits) - 1;
  FShift = 32 - (bits - 3);
  for (const TLine& line : old)
    for (const TSlot& slot : line.Slots) {
      if (slot.Free()) continue;
      uint32_t i = Home(slot.Buffer()->Number);
      while (!At(i).Free()) i = (i + 1) & FMask;
      At(i) = slot;
    }
}

void TBufferedFile::TBufferIndex::Insert(TBuffer* buffer, int32_t Expected) {
  const TSlot placed = TSlot::Of(buffer);
  Grow(Expected);
  FHighest = std::max(FHighest, buffer->Number);
  uint32_t i = Home(buffer->Number);
  for (; !At(i).Free(); i = (i + 1) & FMask) {
    if (At(i).Tag() == placed.Tag() && At(i).Buffer()->Number == buffer->Number) {
      At(i) = placed;
      return;
    }
  }
  At(i) = placed;
  ++FCount;
}

bool TBufferedFile::TBufferIndex::Erase(const TBuffer* buffer) {
  if (FLines.empty()) return false;
  uint32_t i = Home(buffer->Number);
  for (; At(i).Buffer() != buffer; i = (i + 1) & FMask)
    if (At(i).Free()) return false;
  // Shift later members of the probe sequence back so that no search stops
  // early.
  uint32_t j = i;
  for (;;) {
    j = (j + 1) & FMask;
    const TSlot other = At(j);
    if (other.Free()) break;
    const uint32_t home = Home(other.Buffer()->Number);
    // other may move to i when its home does not lie cyclically in (i, j].
    const bool stays = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      At(i) = other;
      i = j;
    }
  }
  At(i) = TSlot{};
  --FCount;
  return true;
}

void TBufferedFile::TBufferIndex::Clear() {
  FHighest = 0;
  if (FCount == 0) return;
  FCount = 0;
  if (FLines.size() * sizeof(TLine) >= kMappedLinesBytes) {
    // Lines sized for the cache's limit go back to the system whole: a fill
    // would touch every page of them however few slots were in use (a
    // temporary result of a few thousand rows paid for megabytes at each
    // close), and the next growth maps zeroed pages again.
    TLines none;
    FLines.swap(none);
    return;
  }
  std::fill(FLines.begin(), FLines.end(), TLine{});
}

// ---- TBufferedFile ----

TBufferedFile::TBufferedFile(TFileRegistry& Registry, TCacheTable* DataTable)
    : TEngineFile(Registry), FDataTable(DataTable) {}

TBufferedFile::~TBufferedFile() {
  // The kind is gone: no budget of it can be asked, and nothing is pooled.
  DropBuffers(false, 0);
  for (TBuffer* b : FOrphans) delete b;
}

std::string TBufferedFile::TableName() const {
  return FDataTable != nullptr ? FDataTable->TableName() : std::string();
}

void TBufferedFile::RaiseTableError(uint16_t code, const std::string& IndexName,
                                    const std::string& FieldName) const {
  TErrorContext context;
  context.TableName = ProperFileName();
  context.IndexName = IndexName;
  context.FieldName = FieldName;
  if (FDataTable != nullptr) context.DatabaseName = FDataTable->ProperDataDirectoryName();
  RaiseEngineError(code, context);
}

std::string TBufferedFile::ProperDataDirectoryName() const {
  return FDataTable != nullptr ? FDataTable->ProperDataDirectoryName() : std::string();
}

int64_t TBufferedFile::FileSize() const {
  return HeaderSize() + static_cast<int64_t>(IOBlocksUsed()) * IOBlockSize();
}

bool TBufferedFile::InTransaction() const {
  return FDataTable != nullptr && FDataTable->InTransaction();
}

bool TBufferedFile::TableWrittenTo() const {
  return FDataTable != nullptr && FDataTable->WrittenTo();
}

void TBufferedFile::MarkWrittenTo() {
  if (FDataTable != nullptr) FDataTable->SetWrittenTo();
}

void TBufferedFile::OpenFile() {
  if (!IsOpen) {
    FWritten.Forget();
    TEngineFile::OpenFile();
  }
}

void TBufferedFile::CloseFile() {
  FreeBuffers();
  FWritten.Forget();
  TEngineFile::CloseFile();
}

bool TBufferedFile::CopyWrittenBytes(int64_t Position, void* Buffer, int32_t NumBytes) {
  return NumBytes > 0 && FWritten.CopyOut(Position, static_cast<uint8_t*>(Buffer),
                                          static_cast<size_t>(NumBytes));
}

void TBufferedFile::WriteKept(int64_t Position, const void* Buffer, int32_t NumBytes) {
  FKeepWrite = true;
  TScopeGuard done([&] { FKeepWrite = false; });
  WriteAt(Position, Buffer, NumBytes);
}

void TBufferedFile::CreateFile() {
  FWritten.Forget();
  TEngineFile::CreateFile();
}

int32_t TBufferedFile::GetReadAheadBlocks(TBlockRequester* /*DataCursor*/, uint8_t /*Direction*/) {
  return 1;
}

void TBufferedFile::InitializeBuffers() {
  CacheHits = 0;
  CacheMisses = 0;
  Reads = 0;
  Writes = 0;
  // A kind's default read-ahead follows its shared budget: a kept cache
  // reads no more at a time than any other.
  FBufferLimit = std::max(GetMaxBuffers(), 1);
  ReadAheadBuffers = std::max(GetDefaultReadAheadBuffers(), 1);
  FBufferLimit = CacheLimit();
}

int32_t TBufferedFile::CacheLimit() {
  const int32_t shared = std::max(GetMaxBuffers(), 1);
  if (FDataTable == nullptr || !FDataTable->KeepsBlocksInMemory()) return shared;
  const int64_t kept = kKeptBlocksBudget / (std::max(BufferSize(), 0) + kBufferOverhead);
  return static_cast<int32_t>(std::max<int64_t>(shared, kept));
}

void TBufferedFile::CutFile(int64_t NewSize) {
  ++FChangeEpoch;
  NoteBlockChange();
  FWritten.Forget();
  if (HasSpilledBlocks()) {
    // Every block not wholly within the new size goes.
    const int64_t block = BlockBytes();
    const int64_t kept = std::max<int64_t>(NewSize - HeaderSize(), 0) / block;
    FSpill->ForgetFrom(
        static_cast<int32_t>(std::min<int64_t>(kept + 1, std::numeric_limits<int32_t>::max())));
  }
  WriteAt(NewSize, nullptr, 0);
  if (FDataTable != nullptr && FDataTable->ForceBufferFlush()) Flush();
}

void TBufferedFile::Write(const void* Buffer, int32_t NumBytes) {
  WriteAt(GetPos(), Buffer, NumBytes);
}

void TBufferedFile::WriteAt(int64_t Position, const void* Buffer, int32_t NumBytes) {
  // Without a journal, or for a cut, nothing kept of earlier writes may
  // stand for the file's bytes any more.
  if (FJournal == nullptr || !FJournal->Enabled() || NumBytes <= 0) {
    FWritten.Forget();
    TEngineFile::WriteAt(Position, Buffer, NumBytes);
    return;
  }
  // Whatever this write covers is no longer what was kept of it, also when
  // it fails part way.
  FWritten.Drop(Position, NumBytes);
  if (FComparedWrite)
    FJournal->ProtectCompared();
  else
    FJournal->Protect(FJournalKind, Position, NumBytes);
  TEngineFile::WriteAt(Position, Buffer, NumBytes);
  if (FKeepWrite)
    FWritten.Keep(Position, static_cast<const uint8_t*>(Buffer), static_cast<size_t>(NumBytes));
}

void TBufferedFile::CoverDirtyBlocks() {
  if (FJournal == nullptr || !FJournal->Enabled()) return;
  const int64_t block = IOBlockSize();
  const int64_t header = HeaderSize();
  // A block changed again since it was spilled is named once, with the
  // spilled ones.
  const bool spilled = HasSpilledBlocks();
  for (const TBuffer* b : FDirtyList)
    if (b->FIsDirty && b->FUseCount == 0 && !(spilled && FSpill->Holds(b->Number)))
      FJournal->Cover(FJournalKind, header + (b->Number - 1) * block, block);
  if (spilled)
    FSpill->ForEachNumber(
        [&](int32_t number) { FJournal->Cover(FJournalKind, header + (number - 1) * block, block); });
}

void TBufferedFile::ClearHeader() {
  if (!KeepLengthOnClear) CutFile(HeaderSize());
  MarkWrittenTo();
}

TBuffer* TBufferedFile::FindBuffer(int32_t Number) const { return FIndex.Find(Number); }

int64_t TBufferedFile::BlockBytes() {
  // Only a damaged header (opened to be verified, not repaired) gives no
  // size; blocks of none can't be placed, and writing them would cut the file.
  const int32_t block = IOBlockSize();
  if (block <= 0) RaiseBuffersCorrupt();
  return block;
}

// ---- recency chain ----

void TBufferedFile::RenumberChain() noexcept {
  uint32_t count = 0;
  for (TBuffer* b = FLast; b != nullptr; b = b->FPrev) b->FPlaced = ++count;
  FFrontCount = count;
  // The start's and the heap's numbers are of the old count.
  ResetWalk();
}

void TBufferedFile::LinkFront(TBuffer* buffer) {
  if (FFrontCount == std::numeric_limits<uint32_t>::max()) RenumberChain();
  buffer->FPlaced = ++FFrontCount;
  buffer->FPrev = nullptr;
  buffer->FNext = FFirst;
  if (FFirst != nullptr) FFirst->FPrev = buffer;
  FFirst = buffer;
  if (FLast == nullptr) FLast = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  // What lay behind the walk's start still does, and is still busy.
  if (buffer == FWalkFrom) {
    FWalkFrom = buffer->FPrev;
    FWalkFromPlaced = FWalkFrom != nullptr ? FWalkFrom->FPlaced : 0;
    if (FWalkFrom == nullptr) FBehind.clear();
  }
  if (buffer->FPrev != nullptr) {
    buffer->FPrev->FNext = buffer->FNext;
  } else {
    FFirst = buffer->FNext;
  }
  if (buffer->FNext != nullptr) {
    buffer->FNext->FPrev = buffer->FPrev;
  } else {
    FLast = buffer->FPrev;
  }
  buffer->FNext = nullptr;
  buffer->FPrev = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* buffer) {
  if (FFirst == buffer) return;
  Unlink(buffer);
  LinkFront(buffer);
}

void TBufferedFile::NoteHit(TBuffer* buffer) {
  // Relinking touches the buffer's neighbours in the chain, which lie
  // anywhere in memory: a large cache marks the hit instead.
  // A read-ahead block's first hit is the pass reaching it, not a reuse; it
  // is over once hit, also in a cache that moves hits (it may grow past
  // that size later).
  const bool ahead = buffer->FAhead;
  buffer->FAhead = false;
  if (LeavesHitsInPlace())
    buffer->FHitSincePlaced = !ahead || buffer->FHitSincePlaced;
  else
    MoveToFront(buffer);
}

void TBufferedFile::NoteDirty(TBuffer* buffer) {
  // Grown by doubling up to every buffer the cache may hold at once, which
  // the budget counts, rather than to twice that.
  if (FDirtyList.size() == FDirtyList.capacity()) {
    const size_t limit = static_cast<size_t>(FBufferLimit);
    if (FDirtyList.size() >= limit && static_cast<size_t>(FBusyCount) * 4 <= FDirtyList.size() * 3) {
      // A quarter of the list at least names buffers clean again (a
      // transaction's spilled ones): they leave it, as a flush drops them,
      // and the list keeps its room.
      size_t keep = 0;
      for (TBuffer* b : FDirtyList) {
        if (b->FIsDirty)
          FDirtyList[keep++] = b;
        else
          b->FInDirtyList = false;
      }
      FDirtyList.resize(keep);
    } else {
      const size_t doubled = std::max<size_t>(FDirtyList.size() * 2, 16);
      FDirtyList.reserve(FDirtyList.size() < limit ? std::min(doubled, limit) : doubled);
    }
  }
  FDirtyList.push_back(buffer);
  buffer->FInDirtyList = true;
}

// ---- obtaining and replacing buffers ----

TBuffer* TBufferedFile::NewBuffer(int32_t DefinitionPos) {
  std::unique_ptr<TBuffer> made;
  if (FSpareBuffers.empty()) {
    made = CreateBuffer();
  } else {
    made = std::move(FSpareBuffers.back());
    FSpareBuffers.pop_back();
  }
  TBuffer* buffer = made.release();
  buffer->BufferedFile = this;
  buffer->FCached = true;
  if (buffer->Busy()) ++FBusyCount;
  LinkFront(buffer);
  ++FBufferCount;
  try {
    buffer->Initialize(DefinitionPos);
  } catch (...) {
    // Not yet in the index: a buffer left in the chain would be replaced
    // or written under a number nobody finds, and counted against the
    // cache for good.
    ReleaseBuffer(buffer);
    throw;
  }
  return buffer;
}

bool TBufferedFile::YoungerBehind(const TBehind& a, const TBehind& b) { return a.Placed > b.Placed; }

void TBufferedFile::ResetWalk() noexcept {
  FWalkFrom = nullptr;
  FBehind.clear();
}

void TBufferedFile::NoteReplaceable(TBuffer* buffer) {
  if (FWalkFrom == nullptr || buffer->FPlaced >= FWalkFromPlaced) return;
  // An eighth of the limit at most, which the budget counts.
  if (FBehind.size() >= std::min<size_t>(kMaxBehind, static_cast<size_t>(FBufferLimit) / 8)) {
    ResetWalk();
    return;
  }
  try {
    // Room for what the budget counts, rather than twice the last size.
    if (FBehind.size() == FBehind.capacity())
      FBehind.reserve(std::min<size_t>(kMaxBehind, static_cast<size_t>(FBufferLimit) / 8));
    FBehind.push_back({buffer->FPlaced, buffer});
  } catch (const std::bad_alloc&) {
    ResetWalk();
    return;
  }
  std::push_heap(FBehind.begin(), FBehind.end(), YoungerBehind);
}

TBuffer* TBufferedFile::FindReplaceableBuffer() {
  if (FBusyCount >= FBufferCount) return nullptr;
  // Each marked buffer is passed once: it goes to the front unmarked, where
  // the walk meets it again last. Busy buffers stay where they are (a
  // dirty one written later keeps its age); the walk's start passes them
  // for good. What became replaceable behind the start is older than
  // anything in front of it: it goes first, oldest first.
  while (!FBehind.empty()) {
    std::pop_heap(FBehind.begin(), FBehind.end(), YoungerBehind);
    const TBehind entry = FBehind.back();
    FBehind.pop_back();
    TBuffer* const b = entry.Buffer;
    if (b->FPlaced != entry.Placed || b->Busy()) continue;
    if (!b->FHitSincePlaced) return b;
    b->FHitSincePlaced = false;
    MoveToFront(b);
  }
  for (TBuffer* b = FWalkFrom != nullptr ? FWalkFrom : FLast; b != nullptr;) {
    TBuffer* const towards_front = b->FPrev;
    if (!b->Busy()) {
      if (!b->FHitSincePlaced || towards_front == nullptr) {
        b->FHitSincePlaced = false;
        FWalkFrom = b;
        FWalkFromPlaced = b->FPlaced;
        return b;
      }
      b->FHitSincePlaced = false;
      MoveToFront(b);
    }
    b = towards_front;
  }
  return nullptr;
}

TBuffer* TBufferedFile::ReplaceBuffer(int32_t DefinitionPos) {
  TBuffer* buffer = FindReplaceableBuffer();
  if (buffer == nullptr && !InTransaction() && FlushBuffers(true))
    buffer = FindReplaceableBuffer();
  if (buffer == nullptr && MaySpill() && SpillOldestBlocks()) buffer = FindReplaceableBuffer();
  if (buffer == nullptr) {
    // Everything is dirty or in use: grow instead of writing (the only way
    // out inside a transaction).
    FBufferLimit += std::max(BufferExpand(), 1);
      return NewBuffer(DefinitionPos);
  }
  if (!FIndex.Erase(buffer)) RaiseBuffersCorrupt();
  if (buffer->FChanged) ++FChangeEpoch;
  MoveToFront(buffer);
  PrefetchReplacement();
  try {
    buffer->Initialize(DefinitionPos);
  } catch (...) {
    // Already out of the index: it leaves the chain too (it was clean).
    ReleaseBuffer(buffer);
    throw;
  }
  return buffer;
}

void TBufferedFile::PrefetchReplacement() {
  // Replacements run along the chain from its far end (an append after an
  // interval's commit replaces one clean buffer per record), each buffer
  // lying anywhere in memory: without these hints each waits on the
  // buffer, then on its index line, then on its bytes. Only hints.
  const TBuffer* next = FWalkFrom != nullptr ? FWalkFrom : FLast;
  if (next == nullptr) return;
  FIndex.PrefetchLine(next->Number);
  if (!next->FBuffer.empty()) __builtin_prefetch(next->FBuffer.data(), 1);
  if (const TBuffer* after = next->FPrev) {
    __builtin_prefetch(after, 1);
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(after) + 64, 1);
  }
}

TBuffer* TBufferedFile::ObtainBuffer(int32_t DefinitionPos, int32_t Number) {
  // The index's room for the buffer first: memory it fails to get leaves no
  // buffer in the chain that the index does not hold.
  const int32_t count = FBufferCount >= FBufferLimit ? FBufferCount : FBufferCount + 1;
  FIndex.Reserve(count > kIndexSizedByLimit ? FBufferLimit : 0);
  TBuffer* buffer =
      FBufferCount >= FBufferLimit ? ReplaceBuffer(DefinitionPos) : NewBuffer(DefinitionPos);
  buffer->Number = Number;
  buffer->FHitSincePlaced = false;
  buffer->FAhead = false;
  FIndex.Insert(buffer, FBufferCount > kIndexSizedByLimit ? FBufferLimit : 0);
  return buffer;
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
  // The buffer may be named behind the walk's start: those names go.
  ResetWalk();
  if (buffer->FChanged) ++FChangeEpoch;
  FIndex.Erase(buffer);
  Unlink(buffer);
  if (buffer->FInDirtyList)
    FDirtyList.erase(std::remove(FDirtyList.begin(), FDirtyList.end(), buffer), FDirtyList.end());
  if (buffer->Busy()) --FBusyCount;
  buffer->FCached = false;
  --FBufferCount;
  DiscardBuffer(buffer, PooledBytesBudget());
}

int64_t TBufferedFile::PooledBytesBudget() {
  return static_cast<int64_t>(std::max(GetMaxBuffers(), 0)) * std::max(BufferSize(), 0);
}

void TBufferedFile::DiscardBuffer(TBuffer* buffer, int64_t PoolBudget) {
  if (PoolBudget > 0) TBlockMemoryPool::Instance().Give(buffer->FBuffer, PoolBudget);
  delete buffer;
}

// ---- lookup ----

inline void TBufferedFile::PrefetchAhead(int32_t BufferNum) {
  // A forward pass through a cache that holds its blocks waits on memory,
  // not on the file: each hit would stall on its index line, then on its
  // buffer, then on its bytes. Along a run of consecutive numbers each step
  // asks ahead for one stage of each: the index line of the block sixteen
  // on, the buffer of the one eight on (its line asked for eight steps ago)
  // and the bytes of the one four on (its buffer asked for four steps ago),
  // so that every look taken here finds what an earlier step asked for.
  // Off such a run (a walk in key order over scattered records) nothing is
  // looked up: a look at lines never asked for would add the very stalls
  // this hides.
  // Only hints: nothing is read or changed that the pass would not touch.
  const bool run = BufferNum == FPassNext;
  FPassNext = BufferNum < std::numeric_limits<int32_t>::max() ? BufferNum + 1 : 0;
  if (!run || BufferNum > std::numeric_limits<int32_t>::max() - 16) return;
  FIndex.PrefetchLine(BufferNum + 16);
  if (const TBuffer* later = FIndex.Find(BufferNum + 8)) {
    __builtin_prefetch(later);
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(later) + 64);
  }
  if (const TBuffer* next = FIndex.Find(BufferNum + 4)) {
    PrefetchLines(next->FBuffer.data(), static_cast<size_t>(std::clamp(next->FSize, 0, 256)));
  }
}

bool TBufferedFile::GetBuffer(TBlockRequester* DataCursor, int32_t DefinitionPos,
                              int32_t BufferNum, bool ReadAhead, uint8_t Direction,
                              TBuffer*& BufferToGet) {
  BufferToGet = nullptr;
  if (BufferNum <= 0) RaiseBuffersCorrupt();
  const int32_t used = IOBlocksUsed();

  if (BufferNum == used + 1) {
    // A block appended at the end: nothing to read, nothing to lock.
    CheckTableFull();
    // One spilled under this number before the file was cut is no more.
    if (HasSpilledBlocks()) FSpill->Forget(BufferNum);
    TBuffer* buffer = FIndex.Find(BufferNum);
    if (buffer != nullptr) {
      // Left over from blocks cut off the file.
      if (buffer->FUseCount != 0) RaiseBuffersCorrupt();
      ++FChangeEpoch;
      buffer->Initialize(DefinitionPos);
      buffer->FHitSincePlaced = false;
      buffer->FAhead = false;
      MoveToFront(buffer);
    } else {
      buffer = ObtainBuffer(DefinitionPos, BufferNum);
    }
    // Appends come in a row: the index line of the numbers a little on is
    // wanted soon.
    if (BufferNum <= std::numeric_limits<int32_t>::max() - 4) FIndex.PrefetchLine(BufferNum + 4);
    buffer->IncUseCount();
    CacheHits = NextStampValue(CacheHits);
    IncIOBlocksUsed();
    BufferToGet = buffer;
    return true;
  }

  // The front of a large cache's chain holds the blocks placed last, not
  // those used last: it goes straight to the index.
  const int32_t mru = LeavesHitsInPlace() ? 0 : MRUBuffers();
  int32_t scanned = 0;
  for (TBuffer* b = FFirst; b != nullptr && scanned < mru; b = b->FNext, ++scanned) {
    if (b->Number == BufferNum) {
      if (ReadAhead) NotePassHit(BufferNum, Direction);
      NoteHit(b);
      CacheHits = NextStampValue(CacheHits);
      b->IncUseCount();
      BufferToGet = b;
      return true;
    }
  }
  if (TBuffer* b = FIndex.Find(BufferNum)) {
    if (ReadAhead) {
      if (Direction == kDirectionForward) PrefetchAhead(BufferNum);
      NotePassHit(BufferNum, Direction);
    }
    NoteHit(b);
    CacheHits = NextStampValue(CacheHits);
    b->IncUseCount();
    BufferToGet = b;
    return true;
  }

  // A miss. A block past the end of the file can only come from a damaged
  // link.
  if (BufferNum > used) RaiseBuffersCorrupt();
  if (DataCursor != nullptr && !DataCursor->UsesStrictChangeDetection() &&
      DataCursor->ReadLockTableOnDemand())
    return false;
  if (HasSpilledBlocks() && FSpill->Holds(BufferNum)) {
    TBuffer* buffer = PlaceSpilledBlock(DefinitionPos, BufferNum);
    buffer->FAhead = false;
    MoveToFront(buffer);
    buffer->IncUseCount();
    BufferToGet = buffer;
    return true;
  }
  int32_t count = 1;
  if (ReadAhead && Direction != kDirectionNone) {
    count = GetReadAheadBlocks(DataCursor, Direction);
    const int32_t available =
        Direction == kDirectionBackward ? BufferNum : IOBlocksUsed() - BufferNum + 1;
    const int32_t limit =
        BufferNum == FReadAheadNext
            ? ReadAheadLimit()
            : std::min(ReadAheadLimit(),
                       static_cast<int32_t>(std::max<int64_t>(kFirstReadAheadBytes / BlockBytes(), 1)));
    count = std::min({count, available, FBufferLimit, limit});
    if (count < 1) count = 1;
    count = TrimReadAhead(BufferNum, count, Direction);
    // The disk's image of a spilled block is older than the transaction's:
    // the read ends before it.
    if (HasSpilledBlocks()) {
      const int32_t step = Direction == kDirectionBackward ? -1 : 1;
      for (int32_t n = 1; n < count; ++n)
        if (FSpill->Holds(BufferNum + step * n)) count = n;
    }
  }
  TBuffer* buffer = ReadBlocks(DefinitionPos, BufferNum, count, Direction);
  if (buffer == nullptr || buffer->Number != BufferNum) RaiseBuffersCorrupt();
  buffer->FAhead = false;
  MoveToFront(buffer);
  buffer->IncUseCount();
  BufferToGet = buffer;
  return true;
}

inline void TBufferedFile::NotePassHit(int32_t BufferNum, uint8_t Direction) {
  if (BufferNum != FReadAheadNext) return;
  if (Direction == kDirectionForward)
    FReadAheadNext = BufferNum < std::numeric_limits<int32_t>::max() ? BufferNum + 1 : 0;
  else if (Direction == kDirectionBackward)
    FReadAheadNext = BufferNum - 1;
}

int32_t TBufferedFile::ReadAheadLimit() const {
  const int32_t block = IOBlockSize();
  if (block <= 0) return 1;
  return static_cast<int32_t>(std::max<int64_t>(kMaxReadAheadBytes / block, 1));
}

int32_t TBufferedFile::TrimReadAhead(int32_t BufferNum, int32_t Count, uint8_t Direction) {
  // The read ends where the cache already holds a block: reading that
  // stretch again would only copy the disk's bytes over its buffers.
  const int32_t step = Direction == kDirectionBackward ? -1 : 1;
  const auto cached_at = [&](int32_t ahead) {
    return FIndex.Find(BufferNum + step * ahead) != nullptr;
  };
  int32_t uncached = 1;
  while (uncached < Count && !cached_at(uncached)) ++uncached;
  // A short cached stretch with more missing blocks behind it is read over:
  // a pass through a cache that holds every other block (what earlier look-
  // ups left) made a read call per missing block, where copying a few
  // cached blocks' bytes again costs far less than a call.
  const int32_t bridge =
      std::max<int32_t>(static_cast<int32_t>(kFirstReadAheadBytes / BlockBytes()), 1);
  for (;;) {
    int32_t past = uncached;
    while (past < Count && past - uncached <= bridge && cached_at(past)) ++past;
    if (past >= Count || past - uncached > bridge || past == uncached) break;
    uncached = past;
    while (uncached < Count && !cached_at(uncached)) ++uncached;
  }
  // The cached stretch after it is what the pass meets next. Left where it
  // was it would be next to go, at the far end of the chain, while this read
  // places its blocks; the pass would then miss block after block, each miss
  // replacing the block it needs next.
  int32_t cached = uncached;
  while (cached < Count && cached_at(cached)) ++cached;
  for (int32_t ahead = cached - 1; ahead >= uncached; --ahead)
    MoveToFront(FIndex.Find(BufferNum + step * ahead));
  // Count lies within the file: the block after the stretch is at most one
  // past its end (forwards), at least 0 (backwards, which names none).
  FReadAheadNext = BufferNum + step * cached;
  return uncached;
}

void TBufferedFile::PutBuffer(TBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  BufferToRelease->DecUseCount();
  if (!BufferToRelease->FCached && BufferToRelease->FUseCount == 0) {
    auto it = std::find(FOrphans.begin(), FOrphans.end(), BufferToRelease);
    if (it != FOrphans.end()) {
      FOrphans.erase(it);
      delete BufferToRelease;
    }
  }
}

// ---- reading ----

TBuffer* TBufferedFile::PlaceBlock(int32_t DefinitionPos, int32_t Number, const uint8_t* block) {
  TBuffer* buffer = FIndex.Find(Number);
  if (buffer != nullptr) {
    // Every block of a read becomes recent, cached before or not: one left
    // where it was would be the next to go while the read places the rest.
    MoveToFront(buffer);
    // A changed or held buffer keeps its bytes; a clean one takes the disk's.
    if (buffer->FIsDirty || buffer->FUseCount != 0) return buffer;
  } else {
    buffer = ObtainBuffer(DefinitionPos, Number);
    // Until asked for (the block a read is made for is, at once).
    buffer->FAhead = true;
  }
  // A block its kind refused must not stay cached as if it had been read.
  TScopeGuard release([&] { ReleaseBuffer(buffer); });
  buffer->Read(block);
  release.Dismiss();
  return buffer;
}

TBuffer* TBufferedFile::PlaceUnreadBlock(int32_t Number, const uint8_t* Block) {
  if (Number < 1 || Number > IOBlocksUsed() || FIndex.Find(Number) != nullptr ||
      (HasSpilledBlocks() && FSpill->Holds(Number)))
    return nullptr;
  TBuffer* buffer = PlaceBlock(0, Number, Block);
  buffer->FAhead = false;
  MoveToFront(buffer);
  return buffer;
}

TBuffer* TBufferedFile::ReadBlocks(int32_t DefinitionPos, int32_t BufferNum, int32_t Count,
                                   uint8_t Direction) {
  CacheMisses = NextStampValue(CacheMisses);
  const int64_t block = BlockBytes();
  const bool backward = Direction == kDirectionBackward;
  const int32_t first = backward ? BufferNum - Count + 1 : BufferNum;
  FReadSize = Count * block;
  FReadFilePos = HeaderSize() + (first - 1) * block;
  struct TReadDone {
    TBufferedFile* file;
    ~TReadDone() {
      file->FReadSize = 0;
      file->FReadFilePos = 0;
    }
  } done{this};

  if (FReadBuffer.size() < static_cast<size_t>(FReadSize))
    FReadBuffer.resize(static_cast<size_t>(FReadSize));
  // Blocks read ahead are a guess: they may not be on disk yet (appended in
  // memory and not written). Only the block asked for must be there, unless
  // the table has written to an exclusive file or inside a transaction.
  const bool short_allowed = (Exclusive || InTransaction()) && TableWrittenTo();
  const int32_t got =
      ReadAt(FReadFilePos, FReadBuffer.data(), static_cast<int32_t>(FReadSize), true);
  Reads = NextStampValue(Reads);
  TotalReads += got;
  const int64_t needed = (BufferNum - first + 1) * block;
  if (got < needed && !short_allowed) RaiseFileError(KORMEL_READERR);

  // Only whole blocks are placed, the far end first, so that BufferNum ends
  // up at the front of the chain.
  const int32_t whole = static_cast<int32_t>(got / block);
  if (whole == 0) return nullptr;
  const int32_t last = first + whole - 1;
  const uint8_t* data = FReadBuffer.data();
  TBuffer* placed = nullptr;
  if (!backward) {
    for (int32_t n = last; n >= BufferNum; --n)
      placed = PlaceBlock(DefinitionPos, n, data + (n - first) * block);
  } else {
    const int32_t stop = std::min(BufferNum, last);
    for (int32_t n = first; n <= stop; ++n)
      placed = PlaceBlock(DefinitionPos, n, data + (n - first) * block);
  }
  // BufferNum is the block placed last, unless a short read (allowed once
  // this table has written) left it out.
  return placed != nullptr && placed->Number == BufferNum ? placed : FIndex.Find(BufferNum);
}

// ---- writing ----

void TBufferedFile::ListAgain(size_t From) {
  for (size_t i = From; i < FWriteBuffers.size(); ++i) {
    TBuffer* b = FWriteBuffers[i].Buffer;
    if (b->FInDirtyList) continue;
    b->FInDirtyList = true;
    if (!b->FIsDirty) b->SetDirty(true);
    FDirtyList.push_back(b);
  }
}

bool TBufferedFile::TakeDirtyBlocks(bool Internal) {
  const int64_t block = IOBlockSize();
  const int64_t header = HeaderSize();
  const bool as_held = BuffersHoldDiskForm();
  FWriteBuffers.clear();
  FWriteBuffers.reserve(FDirtyList.size());
  // The list keeps what stays changed (in use, or in the read in
  // progress); the blocks to write leave it here. A block its buffer holds
  // as it goes to disk is marked clean here too, with its bytes noted, so
  // that its buffer is not met again; a kind that converts its blocks marks
  // them clean as it does.
  size_t keep = 0;
  bool in_use = false;
  const size_t listed = FDirtyList.size();
  if (as_held) NoteBlockChange();
  for (size_t i = 0; i < listed; ++i) {
    // The changed buffers of a large transaction lie all over memory: each
    // is asked for well before it is looked at.
    if (i + kFlushPrefetch < listed) {
      // Both lines the pass may read: the block memory's bounds can lie in
      // the line before the number's.
      const TBuffer* ahead = FDirtyList[i + kFlushPrefetch];
      __builtin_prefetch(&ahead->FBuffer);
      __builtin_prefetch(&ahead->FSize);
    }
    TBuffer* b = FDirtyList[i];
    if (!b->FIsDirty) {
      b->FInDirtyList = false;
      continue;
    }
    if (b->FUseCount != 0) {
      // An external flush must not meet one; it is raised once the list
      // is whole again.
      in_use = true;
      FDirtyList[keep++] = b;
      continue;
    }
    if (FReadSize > 0) {
      const int64_t pos = header + (b->Number - 1) * block;
      if (pos >= FReadFilePos && pos < FReadFilePos + FReadSize) {
        FDirtyList[keep++] = b;
        continue;
      }
    }
    b->FInDirtyList = false;
    if (as_held && static_cast<int64_t>(b->FBuffer.size()) >= block) {
      // What SetDirty (false) does to a listed buffer not in use; the
      // block generation moved once for the flush.
      b->FIsDirty = false;
      --FBusyCount;
      NoteReplaceable(b);
      FWriteBuffers.push_back({b->Number, b, b->FBuffer.data()});
    } else {
      FWriteBuffers.push_back({b->Number, b, nullptr});
    }
  }
  FDirtyList.resize(keep);
  if (in_use && !Internal) {
    ListAgain(0);
    FWriteBuffers.clear();
    RaiseBuffersCorrupt();
  }
  // Sorted on the numbers beside the buffers, not read through them.
  // Blocks appended in order come in order already.
  const auto by_number = [](const TWriteEntry& a, const TWriteEntry& b) {
    return a.Number < b.Number;
  };
  if (!std::is_sorted(FWriteBuffers.begin(), FWriteBuffers.end(), by_number))
    std::sort(FWriteBuffers.begin(), FWriteBuffers.end(), by_number);
  return !FWriteBuffers.empty();
}

bool TBufferedFile::FlushBuffers(bool Internal) {
  if (FStaged) return WriteStaged();
  const bool named = std::exchange(FNamedForFlush, false);
  const int64_t block = IOBlockSize();
  const int64_t header = HeaderSize();
  const bool spilled = HasSpilledBlocks();
  if (!TakeDirtyBlocks(Internal) && !spilled) return false;

  // Every block of FWriteBuffers from `start` on is marked changed and
  // listed again (unless a change listed it meanwhile): what a failure
  // leaves unwritten stays changed in memory.
  size_t start = 0;
  TScopeGuard unwritten([&] { ListAgain(start); });
  std::optional<TTableJournal::TFlushWindow> window;
  if (FJournal != nullptr && FJournal->Enabled()) window.emplace(*FJournal);
  if (window && !named) {
    // Every block's old image in one batch before the first block is
    // written.
    for (const TWriteEntry& entry : FWriteBuffers)
      if (!(spilled && FSpill->Holds(entry.Number)))
        FJournal->Cover(FJournalKind, header + (entry.Number - 1) * block, block);
    if (spilled)
      FSpill->ForEachNumber(
          [&](int32_t number) { FJournal->Cover(FJournalKind, header + (number - 1) * block, block); });
    FJournal->WriteCovered();
  }
  // One write per run of adjacent blocks; a run longer than the write limit
  // (a large transaction) goes in pieces, so the write buffer stays bounded.
  const size_t max_run = static_cast<size_t>(std::max<int64_t>(kMaxWriteRunBytes / BlockBytes(), 1));
  // The spilled images first: a block changed again since it was spilled
  // is among the cached ones, which then write over it.
  if (spilled) WriteSpilledBlocks();
  for (size_t i = 1; i <= FWriteBuffers.size(); ++i) {
    if (i == FWriteBuffers.size() || FWriteBuffers[i].Number != FWriteBuffers[i - 1].Number + 1 ||
        i - start == max_run) {
      WriteRun(start, i - 1);
      start = i;
    }
  }
  unwritten.Dismiss();
  // Written: a failure before here kept them for the flush tried again.
  if (spilled) DropSpill();
  // A commit's list names every changed block of a full cache; kept, it
  // would hold memory the cache's budget does not count until the next.
  if (FWriteBuffers.capacity() > kKeptWriteEntries) std::vector<TWriteEntry>().swap(FWriteBuffers);
  return true;
}

void TBufferedFile::StageFlush() {
  if (FJournal == nullptr || !FJournal->Enabled()) return;
  const int64_t block = IOBlockSize();
  // A commit's many blocks, or its spilled ones, are journaled whole, read
  // in long runs; so is every block of a flush that must reach the disk.
  if (FStaged || HasSpilledBlocks() || FJournal->Syncs() ||
      static_cast<int64_t>(FDirtyList.size()) * block > kMaxWriteRunBytes) {
    CoverDirtyBlocks();
    FNamedForFlush = !FStaged;
    return;
  }
  if (!TakeDirtyBlocks(false)) return;
  TScopeGuard unstaged([&] { ListAgain(0); });
  const size_t count = FWriteBuffers.size();
  uint8_t* out = WriteBufferFor(static_cast<int64_t>(count) * block);
  EncodeBlocks(0, count - 1, out);
  const int64_t header = HeaderSize();
  for (size_t i = 0; i < count; ++i) {
    const int64_t position = header + (FWriteBuffers[i].Number - 1) * block;
    const uint8_t* now = out + static_cast<int64_t>(i) * block;
    const uint8_t* old = nullptr;
    if (FJournal->ComparesChanges(FJournalKind, position, block)) {
      // The bytes this object wrote there last, else the file's read back:
      // one read costs about what journaling the block whole does.
      old = FWritten.Find(position, static_cast<size_t>(block));
      if (old == nullptr) {
        FReadBack.resize(static_cast<size_t>(block));
        if (ReadAt(position, FReadBack.data(), static_cast<int32_t>(block),
                   /*IgnoreLessBytes=*/true) == block)
          old = FReadBack.data();
      }
    }
    FJournal->CoverChanged(FJournalKind, position, now, old, block);
  }
  unstaged.Dismiss();
  FStaged = true;
}

void TBufferedFile::AbandonStaged() {
  FNamedForFlush = false;
  if (!FStaged) return;
  FStaged = false;
  ListAgain(0);
  FWriteBuffers.clear();
}

bool TBufferedFile::WriteStaged() {
  FStaged = false;
  const int64_t block = IOBlockSize();
  size_t start = 0;
  TScopeGuard unwritten([&] { ListAgain(start); });
  std::optional<TTableJournal::TFlushWindow> window;
  if (FJournal != nullptr && FJournal->Enabled()) window.emplace(*FJournal);
  // The blocks were encoded and compared by StageFlush: each run goes from
  // the write buffer as it is, its journal batch written already.
  const size_t count = FWriteBuffers.size();
  for (size_t i = 1; i <= count; ++i) {
    if (i == count || FWriteBuffers[i].Number != FWriteBuffers[i - 1].Number + 1) {
      FComparedWrite = true;
      TScopeGuard compared([&] { FComparedWrite = false; });
      WriteKept(HeaderSize() + (FWriteBuffers[start].Number - 1) * block,
                FWriteBuffer.get() + static_cast<int64_t>(start) * block,
                static_cast<int32_t>(static_cast<int64_t>(i - start) * block));
      MarkWrittenTo();
      Writes = NextStampValue(Writes);
      start = i;
    }
  }
  unwritten.Dismiss();
  return true;
}

uint8_t* TBufferedFile::WriteBufferFor(int64_t Bytes) {
  // Every byte is written by the blocks: the memory needs no filling first.
  if (FWriteBufferSize < Bytes) {
    const int64_t size = std::max(Bytes, std::min(FWriteBufferSize * 2, kMaxWriteRunBytes));
    FWriteBuffer.reset(new uint8_t[static_cast<size_t>(size)]);
    FWriteBufferSize = size;
    FWriteSlotEnds.clear();
  }
  return FWriteBuffer.get();
}

void TBufferedFile::EncodeBlocks(size_t First, size_t Last, uint8_t* Out) {
  const int64_t block = IOBlockSize();
  // The blocks lie far apart in memory: the bytes of one a few on, in this
  // run or the next, are asked for ahead, and a converted block's buffer
  // (to find its bytes) further ahead still.
  const size_t listed = FWriteBuffers.size();
  // Out is FWriteBuffer: block i goes to slot i - First.
  if (FWriteSlotBlock != block) {
    FWriteSlotEnds.clear();
    FWriteSlotBlock = block;
  }
  if (FWriteSlotEnds.size() < Last - First + 1)
    FWriteSlotEnds.resize(Last - First + 1, static_cast<int32_t>(block));
  for (size_t i = First; i <= Last; ++i, Out += block) {
    const TWriteEntry& entry = FWriteBuffers[i];
    int32_t& slot_end = FWriteSlotEnds[i - First];
    const int32_t zero_from = slot_end;
    // A block that fails part way leaves the slot's bytes unknown.
    slot_end = static_cast<int32_t>(block);
    if (entry.Bytes != nullptr) {
      if (i + kFlushBytesPrefetch < listed && FWriteBuffers[i + kFlushBytesPrefetch].Bytes != nullptr)
        PrefetchBytes(FWriteBuffers[i + kFlushBytesPrefetch].Bytes, static_cast<size_t>(block));
      std::memcpy(Out, entry.Bytes, static_cast<size_t>(block));
    } else {
      // A converted block takes long enough that the next one's bytes
      // arrive meanwhile.
      if (i + 2 < listed && FWriteBuffers[i + 2].Bytes == nullptr) {
        const auto* ahead = reinterpret_cast<const char*>(FWriteBuffers[i + 2].Buffer);
        for (int line = 0; line < 3; ++line) __builtin_prefetch(ahead + line * 64);
      }
      if (i + 1 < listed && FWriteBuffers[i + 1].Bytes == nullptr) {
        const TBuffer* next = FWriteBuffers[i + 1].Buffer;
        PrefetchBytes(next->FBuffer.data(), static_cast<size_t>(std::max(next->FSize, 0)));
      }
      // A kind may refuse a block it cannot write (an overflowed index
      // page), after earlier blocks were already converted.
      slot_end = entry.Buffer->Encode(Out, zero_from);
    }
  }
}

void TBufferedFile::WriteRun(size_t first, size_t last) {
  const int64_t block = IOBlockSize();
  const int64_t bytes = static_cast<int64_t>(last - first + 1) * block;
  uint8_t* out = WriteBufferFor(bytes);
  EncodeBlocks(first, last, out);
  WriteKept(HeaderSize() + (FWriteBuffers[first].Number - 1) * block, out,
            static_cast<int32_t>(bytes));
  MarkWrittenTo();
  Writes = NextStampValue(Writes);
}

uint64_t TBufferedFile::FirstBlockGeneration() {
  static std::atomic<uint64_t> files{0};
  return (files.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
}

// ---- releasing ----

void TBufferedFile::FreeBuffers(bool KeepMemory) {
  DropBuffers(KeepMemory,
              FFirst != nullptr || !FSpareBuffers.empty() ? PooledBytesBudget() : 0);
}

void TBufferedFile::DropBuffers(bool KeepMemory, int64_t pool_budget) {
  // Discarded after another writer's changes were found, too: what this
  // object wrote last no longer answers for the file either.
  // Blocks taken for a flush that did not write them are let go of as
  // changed ones.
  AbandonStaged();
  ++FChangeEpoch;
  NoteBlockChange();
  FWritten.Forget();
  // The spilled blocks are changed buffers let go of: they go with them.
  DropSpill();
  if (!KeepMemory) {
    for (std::unique_ptr<TBuffer>& spare : FSpareBuffers) DiscardBuffer(spare.release(), pool_budget);
    FSpareBuffers.clear();
  }
  size_t max_spares = KeepMemory ? static_cast<size_t>(CacheLimit()) : 0;
  // Room for the spares first: the pass below must not stop half way, with
  // buffers deleted that the index still names.
  try {
    FSpareBuffers.reserve(std::min(max_spares, FSpareBuffers.size() + static_cast<size_t>(
                                                   std::max(FBufferCount, 0))));
  } catch (const std::bad_alloc&) {
    max_spares = FSpareBuffers.size();
  }
  TBuffer* b = FFirst;
  while (b != nullptr) {
    TBuffer* next = b->FNext;
    b->FCached = false;
    b->FInDirtyList = false;
    b->FNext = nullptr;
    b->FPrev = nullptr;
    // A holder may still give a buffer back (a restart after change
    // detection): it lives on outside the cache until then.
    if (b->FUseCount != 0) {
      FOrphans.push_back(b);
    } else if (FSpareBuffers.size() < max_spares) {
      b->FIsDirty = false;
      b->FChanged = false;
      FSpareBuffers.emplace_back(b);
    } else {
      DiscardBuffer(b, pool_budget);
    }
    b = next;
  }
  FFirst = nullptr;
  FLast = nullptr;
  ResetWalk();
  FBufferCount = 0;
  FBusyCount = 0;
  FIndex.Clear();
  FDirtyList.clear();
}

void TBufferedFile::AdjustBuffers() {
  const int32_t max_buffers = CacheLimit();
  bool flushed = false;
  while (FBufferCount > max_buffers) {
    TBuffer* buffer = FindReplaceableBuffer();
    if (buffer == nullptr) {
      if (flushed || InTransaction()) break;
      flushed = true;
      if (!FlushBuffers(true)) break;
      continue;
    }
    ReleaseBuffer(buffer);
  }
  FBufferLimit = std::max(FBufferCount, max_buffers);
}

int32_t TBufferedFile::BufferBudget(int64_t BudgetBytes, int32_t MaxCount, int64_t BufferBytes,
                                    int64_t ObjectBytes) {
  if (BufferBytes <= 0) return std::max(MaxCount, 1);
  const int64_t each = static_cast<int64_t>(BufferMemoryBytes(static_cast<size_t>(ObjectBytes)) +
                                            BufferMemoryBytes(static_cast<size_t>(BufferBytes))) +
                       kListedBytesPerBuffer;
  // The index takes at least two slots per buffer; as its slots come in
  // powers of two, a count that needs the next power either stays below it
  // or gives up buffers to pay for it, whichever keeps more.
  const int64_t tightest = each + TBufferIndex::kLeastBytesPerBuffer;
  int64_t count = std::max<int64_t>(BudgetBytes, 0) / tightest;
  count = std::clamp<int64_t>(count, 1, std::max(MaxCount, 1));
  const auto cost = [&](int64_t n) {
    return n * each + TBufferIndex::BytesFor(static_cast<int32_t>(n));
  };
  if (count > 1 && cost(count) > BudgetBytes) {
    const int64_t slots = TBufferIndex::BytesFor(static_cast<int32_t>(count)) / 16;
    const int64_t paying = (BudgetBytes - TBufferIndex::BytesFor(static_cast<int32_t>(count))) / each;
    const int64_t below = slots / 4;
    count = std::max<int64_t>({paying, below, 1});
  }
  return static_cast<int32_t>(count);
}

int64_t TBufferedFile::TBufferIndex::BytesFor(int32_t Expected) {
  const int64_t room = int64_t{std::clamp(Expected, 1, kMaxExpected)} * 2;
  int64_t slots = 16;
  while (slots < room) slots *= 2;
  return slots / 8 * static_cast<int64_t>(sizeof(TLine));
}

int64_t TBufferedFile::HeldBytes() const {
  int64_t bytes = FIndex.Bytes() +
                  static_cast<int64_t>(FDirtyList.capacity() * sizeof(TBuffer*) +
                                       FWriteBuffers.capacity() * sizeof(TWriteEntry) +
                                       FBehind.capacity() * sizeof(TBehind));
  for (const TBuffer* b = FFirst; b != nullptr; b = b->FNext)
    bytes += static_cast<int64_t>(BufferMemoryBytes(b->ObjectBytes()) +
                                  BufferMemoryBytes(b->FBuffer.capacity()));
  return bytes;
}

}  // namespace kormel
