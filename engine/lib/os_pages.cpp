/*
 * Gets private anonymous read-write pages from mmap and turns its MAP_FAILED result into nullptr;
 * unmapping nullptr is a no-op.
 */
#include "engine/lib/os_pages.h"

#include <sys/mman.h>

namespace kormel {

void* MapZeroedPages(size_t Bytes) {
  void* memory = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void UnmapPages(void* Memory, size_t Bytes) {
  if (Memory != nullptr) munmap(Memory, Bytes);
}

}  // namespace kormel
