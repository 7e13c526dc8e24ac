// One filter of a table cursor: the physical records that satisfy it, kept
// as a records bitmap, and what it tests them with: an expression tree or a
// callback of the data-access components. The cursor owns its filters and
// ANDs the bitmaps of the active ones (and of its range) into its view.
#pragma once

#include <cstdint>
#include <string>

#include "engine/lib/records_bitmap.h"

namespace kormel {

class TDataCursor;

// Answers True to keep the record; called with the cursor's RecordSize.
using pFilterFunction = bool (*)(intptr_t ClientData, int32_t RecordSize,
                                 const uint8_t* RecordBuffer, int32_t RecordNum);

class TFilter {
 public:
  explicit TFilter(TDataCursor* Owner) : DataCursor(Owner) {}
  virtual ~TFilter() = default;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor* DataCursor;
  std::string FilterExpr;
  intptr_t ClientData = 0;
  pFilterFunction CallbackFunction = nullptr;
  TRecordsBitmap FilterBitmap;
  bool IsActive = false;
  // Its answers come from a callback, which no update stamp vouches for.
  bool IsCallbackFilter = false;
  bool UseExistingBitmaps = false;

  void Activate() { IsActive = true; }
  void Deactivate() { IsActive = false; }
};

}  // namespace kormel
