#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace kormel {

// A vector allocator over a pair of memory functions whose resize leaves the
// bytes it adds as they are: the owners of such vectors (cache blocks,
// sorted keys) write every added byte at once, so a fill that zeroes first
// would pay for the memory twice.
template <class T, void* (*Take)(size_t), void (*Give)(void*, size_t) noexcept>
struct TUninitializedAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = TUninitializedAllocator<U, Take, Give>;
  };
  TUninitializedAllocator() = default;
  template <class U>
  TUninitializedAllocator(const TUninitializedAllocator<U, Take, Give>&) {}
  T* allocate(size_t Count) { return static_cast<T*>(Take(Count * sizeof(T))); }
  void deallocate(T* Memory, size_t Count) noexcept { Give(Memory, Count * sizeof(T)); }
  template <class U>
  void construct(U* At) noexcept {
    ::new (static_cast<void*>(At)) U;
  }
  template <class U, class... TArgs>
  void construct(U* At, TArgs&&... Args) {
    ::new (static_cast<void*>(At)) U(std::forward<TArgs>(Args)...);
  }
  template <class U>
  bool operator==(const TUninitializedAllocator<U, Take, Give>&) const {
    return true;
  }
};

}  // namespace kormel
