#include "engine/cursor/record_block_append.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_format.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {

bool TRecordBlockAppend::Usable(TDataCursor& Target) {
  if (!Target.IsOpen() || !Target.Exclusive() || Target.InTransaction() ||
      TCursorInternals::CachedUpdates(Target) || !Target.DeferIndexKeys() ||
      !Target.SuppressTriggers() || TCursorInternals::HasTextFields(Target))
    return false;
  TDataTable* table = Target.DataTable();
  if (table == nullptr || Target.DataDirectory() == nullptr || Target.DataDirectory()->InMemory())
    return false;
  const TDataFile& file = table->DataFile();
  // A free slot would be taken before the end.
  if (file.Header().NextFreeRecord != 0) return false;
  const int32_t block = file.IOBlockSize();
  return block > 0 && static_cast<size_t>(block) <= Target.RecordSize();
}

TRecordBlockAppend::TRecordBlockAppend(TDataCursor& Target)
    : target_(Target),
      block_(static_cast<size_t>(Target.DataTable()->DataFile().IOBlockSize())),
      copied_(std::min<size_t>(block_, Target.RecordSize())),
      capacity_(static_cast<int32_t>(std::max<size_t>(kRunBytes / block_, 1))),
      bytes_(static_cast<size_t>(capacity_) * block_) {}

void TRecordBlockAppend::Append(uint8_t* Record) {
  if (held_ == capacity_) Flush();
  // The steps of the cursor's append for such a record, in its order: what
  // it checks, raises and counts is the same.
  TCursorInternals::PutRecordNo(0, Record);
  if (TCursorInternals::HasValidityChecks(target_))
    TCursorInternals::CheckRecordValidity(target_, Record);
  target_.SetRecordID(Record, false);
  if (target_.BlobFieldCount() > 0) {
    // A slot past the end has no chains to keep: every BLOB field of a
    // record without an open BLOB is left without one.
    const uint16_t count = target_.PhysicalFieldCount();
    for (uint16_t n = 1; n <= count; ++n) {
      const TFieldDefinition& field = *target_.GetPhysicalFieldDefinitionByPos(n);
      if (field.DataType == dtBlob) SetBlobFieldValue(Record, field, TBlobFieldValue{});
    }
  }
  if (target_.HasAutoIncFields()) target_.SetAutoIncFields(Record, true);
  target_.SetRecordID(Record, true);
  uint8_t* to = bytes_.data() + static_cast<size_t>(held_) * block_;
  std::memcpy(to, Record, copied_);
  if (copied_ < block_) std::memset(to + copied_, 0, block_ - copied_);
  ++held_;
}

void TRecordBlockAppend::Flush() {
  if (held_ == 0) return;
  TDataTable& table = *target_.DataTable();
  table.DataFile().AppendRecordsPastCache(held_, bytes_.data());
  for (int32_t k = 0; k < held_; ++k) table.IncRecordCount();
  held_ = 0;
  // As after each append through the cursor: the headers stamped.
  target_.FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true});
}

}  // namespace kormel
