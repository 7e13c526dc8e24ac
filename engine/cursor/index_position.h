// TIndexPosition: where a cursor stands in its current index — the private
// copy of the leaf it stands on, the entry on that leaf, the key's place in
// the whole index, the record number of physical order, and the page and
// entry stacks of the walk from the root down to the leaf. The B-tree code
// of the cursor (btree_cursor*.cpp, cursor_navigation.cpp) moves it; the
// index itself is the cursor's current index (index_description.h).
//
// Invariants:
//  - The leaf copy exists exactly while the cursor is open (OpenPage to
//    DropPages); spare copies are pages of the open table, dropped with it.
//  - On a key, CurKeyCounter is an entry of the leaf copy (1 to its key
//    count) and SequenceNumber that key's place in the index (1 = first);
//    anything else is a crack before the first or after the last key.
//    In physical order SequenceNumber is 0 and CurRecordNumber the place.
//  - The level stacks are those of the last walk or change of the tree:
//    entry level - 1 holds the page number and the entry taken at that
//    level (1 = the root); CurIndexLevel is the level of the leaf.
//  - PageResetOwed: a switch of index for key building only left the leaf
//    copy holding entries of the index left; the next full switch (or a
//    settle) initialises it for the index switched to.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/index_page.h"
#include "engine/cursor/btree.h"

namespace kormel {

class TIndexPosition {
 public:
  static constexpr size_t kLevels = static_cast<size_t>(kMaxIndexLevels);
  using TLevelStack = std::array<int32_t, kLevels>;

  int32_t SequenceNumber() const { return sequence_number_; }
  void SetSequenceNumber(int32_t Number) { sequence_number_ = Number; }
  int32_t CurKeyCounter() const { return key_counter_; }
  void SetCurKeyCounter(int32_t Counter) { key_counter_ = Counter; }
  int32_t CurRecordNumber() const { return record_number_; }
  void SetCurRecordNumber(int32_t Number) { record_number_ = Number; }

  // ---- The leaf copy ----
  TPage* CurrentPage() const { return page_.get(); }
  // At open: the cursor's leaf copy, owing no reset.
  void OpenPage(std::unique_ptr<TPage> Page) {
    page_ = std::move(Page);
    page_reset_owed_ = false;
  }
  // At close: the leaf copy and every spare copy freed.
  void DropPages() {
    page_.reset();
    page_reset_owed_ = false;
    spare_pages_.clear();
  }
  // A step walked on Other: it becomes the leaf copy, and Other the old
  // one, for the next step to walk on.
  void SwapCurrentPage(std::unique_ptr<TPage>& Other) { std::swap(page_, Other); }
  bool PageResetOwed() const { return page_reset_owed_; }
  void SetPageResetOwed(bool Owed) { page_reset_owed_ = Owed; }

  // ---- Spare leaf copies ----
  // Copies index position keepers (filter.h) hand back for the next
  // keeper: a join evaluates its filter once per outer row.
  const std::vector<std::unique_ptr<TPage>>& SparePages() const { return spare_pages_; }
  // The last copy handed back; null when none is kept.
  std::unique_ptr<TPage> TakeSparePage() {
    if (spare_pages_.empty()) return nullptr;
    std::unique_ptr<TPage> page = std::move(spare_pages_.back());
    spare_pages_.pop_back();
    return page;
  }
  // Page handed back (it stays with the caller when memory runs out: the
  // bad_alloc passes through).
  void KeepSparePage(std::unique_ptr<TPage>& Page) { spare_pages_.push_back(std::move(Page)); }

  // ---- Level stacks ----
  uint8_t CurIndexLevel() const { return level_; }
  const TLevelStack& ParentPages() const { return parent_pages_; }
  const TLevelStack& IndexKeyCounters() const { return key_counters_; }
  // The entries at CurIndexLevel (clamped to the stacks).
  int32_t& LevelKeyCounter() { return key_counters_[LevelSlot()]; }
  int32_t& LevelParentPage() { return parent_pages_[LevelSlot()]; }
  void ClearLevelKeyCounters() { key_counters_.fill(0); }
  void ClearLevelParentPages() { parent_pages_.fill(0); }
  // One level down; False (nothing changed) when the stacks are full.
  bool LevelDown() {
    if (level_ >= kLevels) return false;
    ++level_;
    return true;
  }
  void LevelUp() {
    if (level_ > 1) --level_;
  }
  // The stacks of a tree walk: Level and entries 1 to kLevels of the
  // tree's stacks, which count levels from 1.
  template <class TreeStack>
  void TakeLevels(uint8_t Level, const TreeStack& KeyCounters, const TreeStack& ParentPages) {
    static_assert(std::tuple_size_v<TreeStack> == kLevels + 1);
    level_ = Level;
    std::copy_n(KeyCounters.begin() + 1, kLevels, key_counters_.begin());
    std::copy_n(ParentPages.begin() + 1, kLevels, parent_pages_.begin());
  }

 private:
  size_t LevelSlot() const { return std::clamp<size_t>(level_, 1, kLevels) - 1; }

  std::unique_ptr<TPage> page_;
  std::vector<std::unique_ptr<TPage>> spare_pages_;
  int32_t sequence_number_ = 0;
  int32_t key_counter_ = 0;
  int32_t record_number_ = 0;
  uint8_t level_ = 0;
  bool page_reset_owed_ = false;
  TLevelStack parent_pages_{};
  TLevelStack key_counters_{};
};

}  // namespace kormel
