// TRecordBuffers: the record buffers a cursor works in, each the size of a
// record of its table: the current record of the view, the last record as
// a post found it (the old record of triggers and of the change check),
// and the scratch record a post builds.
//
// Invariants:
//  - All three exist while the cursor is open and none while it is closed:
//    Take makes them from the shared table at open, Release frees them at
//    close.
//  - Only the cursor writes them; a caller reads the current record.
#pragma once

#include <memory>

#include "engine/core/data_file.h"
#include "engine/core/data_table.h"

namespace kormel {

class TRecordBuffers {
 public:
  TRecord* Current() const { return current_.get(); }
  TRecord* Last() const { return last_.get(); }
  TRecord* Scratch() const { return scratch_.get(); }

  void Take(TDataTable& Table) {
    current_ = Table.CreateRecord();
    last_ = Table.CreateRecord();
    scratch_ = Table.CreateRecord();
  }
  void Release() {
    current_.reset();
    last_.reset();
    scratch_.reset();
  }

 private:
  std::unique_ptr<TRecord> current_;
  std::unique_ptr<TRecord> last_;
  std::unique_ptr<TRecord> scratch_;
};

}  // namespace kormel
