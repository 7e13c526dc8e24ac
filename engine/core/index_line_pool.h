// Memory of the buffer caches' block indexes, kept when an index lets it go
// (its cache closed, or grown past it) for the next index that takes as
// much (index_line_pool.cpp).
//
// Every statement's result is a temporary table with a cache of its own,
// whose index grows step by step as the rows come in and goes with the
// table. Fresh memory of that size costs a page fault per page touched;
// memory kept from the last such index is only zeroed again. The pool keeps
// at most kKeptBytes in all, blocks from kLeastKept bytes up, and no more
// than kKeptPerSize blocks of one size; the rest goes back at once.
#pragma once

#include <cstddef>

namespace kormel {

class TIndexLinePool {
 public:
  static constexpr size_t kAlignment = 64;
  static constexpr size_t kLeastKept = size_t{16} << 10;
  static constexpr size_t kKeptBytes = size_t{8} << 20;
  static constexpr size_t kKeptPerSize = 4;

  // Bytes of zeros aligned to kAlignment; throws std::bad_alloc when memory
  // is refused.
  static void* Take(size_t Bytes);
  // Memory Take gave, with the same size: kept, or given back.
  static void Give(void* Memory, size_t Bytes) noexcept;
  // Bytes kept now.
  static size_t KeptBytes();
};

}  // namespace kormel
