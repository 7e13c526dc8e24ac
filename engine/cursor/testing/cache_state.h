// What a block cache holds, in the order of its recency chain, and its
// figures: two states compare equal only when the same blocks are cached
// in the same order, each with the same use count, dirty flag and bytes
// (index pages with the same header too), and no statistic moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/buffered_file.h"
#include "engine/core/index_page.h"

namespace kormel::testing {

struct TCachedBlock {
  int32_t Number = 0;
  uint16_t UseCount = 0;
  bool Dirty = false;
  std::string Bytes;
  // Index pages: type, key count and links.
  std::vector<int32_t> Header;
  bool operator==(const TCachedBlock&) const = default;
};

struct TCacheState {
  std::vector<TCachedBlock> Chain;  // most recent first
  std::vector<int64_t> Figures;
  bool operator==(const TCacheState&) const = default;
};

inline TCacheState CacheStateOf(const TBufferedFile& File, bool IndexPages) {
  TCacheState state;
  for (const TBuffer* b = File.FirstBuffer(); b != nullptr; b = b->NextBuffer()) {
    TCachedBlock block;
    block.Number = b->Number;
    block.UseCount = b->UseCount();
    block.Dirty = b->IsDirty();
    block.Bytes.assign(reinterpret_cast<const char*>(b->Buffer()),
                       static_cast<size_t>(b->BufferSize()));
    if (IndexPages) {
      const auto& page = static_cast<const TPage&>(*b);
      block.Header = {page.PageType(), page.NumberOfKeys(), page.LeftNumber(),
                      page.RightNumber(), page.Size()};
    }
    state.Chain.push_back(std::move(block));
  }
  state.Figures = {File.BufferCount(),
                   File.BufferLimit(),
                   File.CacheHits,
                   File.CacheMisses,
                   File.Reads,
                   File.TotalReads,
                   File.Writes,
                   File.ChangeEpoch(),
                   static_cast<int64_t>(File.BlockGeneration())};
  return state;
}

}  // namespace kormel::testing
