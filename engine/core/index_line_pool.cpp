/*
 * Serves zeroed blocks from a short list of returned ones, or from the heap when none has exactly
 * the size asked for. Give puts a block on the list or frees it, and kept_bytes always moves
 * together with the list under pool_section. The heap calls and the zeroing run outside that lock.
 */
#include "engine/core/index_line_pool.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace kormel {

namespace {

struct TKept {
  void* Memory;
  size_t Bytes;
};

// Caches of every session share the pool.
std::mutex pool_section;
std::vector<TKept>& Kept() {
  // Never freed (a cache may close at exit); room for every block the pool
  // can keep, so that Give never allocates.
  static std::vector<TKept>* kept = [] {
    auto* made = new std::vector<TKept>();
    // 8 MiB / 16 KiB makes room for 512 blocks.
    made->reserve(TIndexLinePool::kKeptBytes / TIndexLinePool::kLeastKept);
    return made;
  }();
  return *kept;
}
size_t kept_bytes = 0;

void* Fresh(size_t Bytes) {
  return ::operator new(Bytes, std::align_val_t{TIndexLinePool::kAlignment});
}

void Release(void* Memory) {
  ::operator delete(Memory, std::align_val_t{TIndexLinePool::kAlignment});
}

}  // namespace

void* TIndexLinePool::Take(size_t Bytes) {
  void* memory = nullptr;
  if (Bytes >= kLeastKept) {
    std::lock_guard<std::mutex> lock(pool_section);
    std::vector<TKept>& kept = Kept();
    // Searching from the end finds the block given back last.
    for (size_t n = kept.size(); n-- > 0;) {
      if (kept[n].Bytes != Bytes) continue;
      memory = kept[n].Memory;
      kept_bytes -= Bytes;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(n));
      break;
    }
  }
  if (memory == nullptr) memory = Fresh(Bytes);
  std::memset(memory, 0, Bytes);
  return memory;
}

void TIndexLinePool::Give(void* Memory, size_t Bytes) noexcept {
  if (Memory == nullptr) return;
  // The upper bound also keeps kept_bytes + Bytes below from wrapping.
  if (Bytes >= kLeastKept && Bytes <= kKeptBytes) {
    std::lock_guard<std::mutex> lock(pool_section);
    std::vector<TKept>& kept = Kept();
    size_t same = 0;
    for (const TKept& item : kept) same += item.Bytes == Bytes ? 1 : 0;
    // Four 2 MiB blocks fill the pool exactly; an 8 MiB block is kept only when the pool is empty.
    if (same < kKeptPerSize && kept_bytes + Bytes <= kKeptBytes && kept.size() < kept.capacity()) {
      kept.push_back({Memory, Bytes});
      kept_bytes += Bytes;
      return;
    }
  }
  Release(Memory);
}

size_t TIndexLinePool::KeptBytes() {
  std::lock_guard<std::mutex> lock(pool_section);
  return kept_bytes;
}

}  // namespace kormel
