// TChangeBaseline: what a cursor last saw of its table's three update
// stamps (data, index, BLOB file), and whether the cursor compares them at
// all. Another cursor, session or process that writes the table moves a
// stamp; a cursor whose baseline differs builds its view again.
//
// Invariants:
//  - The stamps change only through Take (at open, after each refresh,
//    after each flush) and OweRefresh; the baseline survives a close.
//  - Switching the comparison off leaves the baseline as it is: lock-based
//    refreshes still take it.
#pragma once

#include <cstdint>

#include "engine/core/data_format.h"
#include "engine/core/data_table.h"

namespace kormel {

class TChangeBaseline {
 public:
  // The table's three stamps become the baseline.
  void Take(const TDataTable& Table) {
    data_ = Table.LastDataUpdateStamp();
    index_ = Table.LastIndexUpdateStamp();
    blob_ = Table.LastBlobUpdateStamp();
  }
  // Whether a stamp the table holds in memory differs from the baseline.
  bool Differs(const TDataTable& Table) const {
    return Table.LastDataUpdateStamp() != data_ || Table.LastIndexUpdateStamp() != index_ ||
           Table.LastBlobUpdateStamp() != blob_;
  }
  // The baseline's data stamp set one back, so that the next comparison
  // finds the table changed: a view that could not be rebuilt now is
  // rebuilt at the next read.
  void OweRefresh() { data_ = PrevStampValue(data_); }

  // Skips the stamp comparison of RefreshIfChanged and of the read lock's
  // refresh check.
  bool Suppressed() const { return suppressed_; }
  void SetSuppressed(bool Value) { suppressed_ = Value; }

 private:
  int32_t data_ = 0;
  int32_t index_ = 0;
  int32_t blob_ = 0;
  bool suppressed_ = false;
};

}  // namespace kormel
