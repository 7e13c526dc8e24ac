// TFilterSet: the filters of a cursor and what their evaluation left: the
// filters in their order, whether any view restriction is in effect, the
// combined bitmap of the view, the sorted key list of a small view, and the
// scratch bitmaps the evaluations lease.
//
// Invariants:
//  - The list owns its filters; at most kMaxCursorFilters. Those without
//    UseExistingBitmaps come before those with, so that each evaluation
//    finds the bitmaps it builds on already made.
//  - InEffect: some filter is active, or physical order restricts the view
//    to the live slots. While it is off, the bitmap and the key list say
//    nothing about the view.
//  - While InEffect and no view is left pending, Bitmap holds exactly the
//    records of the view (the range AND the active filters), no deleted
//    slot among them; posting keeps it so record by record.
//  - Keys, when not empty, holds the key images of the view's records in
//    the index they were built on, sorted, one per record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/filter.h"
#include "engine/lib/records_bitmap.h"

namespace kormel {

class TDataCursor;

constexpr size_t kMaxCursorFilters = 64;

// One entry of the filter-key list: the key image of a record of the
// filtered view in the filter keys' index.
struct TFilterKey {
  std::array<uint8_t, 8212> Key{};
  TDataCursor* DataCursor = nullptr;
};

class TFilterSet {
 public:
  using TFilterList = std::vector<std::unique_ptr<TFilter>>;
  using TKeyList = std::vector<std::unique_ptr<TFilterKey>>;

  const TFilterList& Filters() const { return filters_; }
  TFilterList& Filters() { return filters_; }
  bool InEffect() const { return in_effect_; }
  void SetInEffect(bool Value) { in_effect_ = Value; }
  // Whether any filter of the list is active.
  bool AnyActive() const {
    for (const std::unique_ptr<TFilter>& filter : filters_)
      if (filter->IsActive) return true;
    return false;
  }

  const TRecordsBitmap& Bitmap() const { return bitmap_; }
  TRecordsBitmap& Bitmap() { return bitmap_; }
  const TKeyList& Keys() const { return keys_; }
  TKeyList& Keys() { return keys_; }
  TBitmapPool& Scratch() { return scratch_; }
  TRangesPool& Ranges() { return ranges_; }

 private:
  TFilterList filters_;
  bool in_effect_ = false;
  TRecordsBitmap bitmap_;
  TKeyList keys_;
  TBitmapPool scratch_;
  TRangesPool ranges_;
};

}  // namespace kormel
