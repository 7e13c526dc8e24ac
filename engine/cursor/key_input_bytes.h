// The record bytes a table's keys are built from, gathered in one mask:
// two record images that agree under it give every index of the table the
// same key. A post that changed none of these bytes leaves every index as
// it was and needs no unique look-up, whichever fields its caller wrote;
// one pass over the record answers for all the indexes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/data_table.h"

namespace kormel {

class TKeyInputBytes {
 public:
  // Whether A and B (and C, when given; records of Table) agree on every
  // byte some index of Table builds its key from: the key fields with
  // their flag bytes, the record ID a non-unique key carries, the record
  // hash a key names. False also when a key field can't be placed in the
  // record: the keys are then compared index by index.
  bool Agree(TDataTable& Table, const uint8_t* A, const uint8_t* B,
             const uint8_t* C = nullptr);

 private:
  // Where a field stands, as the mask was built from it: its number,
  // offset and size in one word, so that a post compares one word a field.
  static uint64_t FieldPlace(const TFieldDefinition& Field) {
    return uint64_t{Field.FieldNum} << 32 | uint64_t{Field.Offset} << 16 | Field.DataSize;
  }
  // Whether the mask was built from Table's definitions as they are now:
  // the index definitions' stamp, the record size and every field's
  // number and place (a field renumbered or moved changes which bytes a
  // key reads).
  bool Current(TDataTable& Table) const;
  void Build(TDataTable& Table);

  const TDataTable* table_ = nullptr;
  uint64_t definitions_stamp_ = 0;
  uint8_t index_count_ = 0;
  int32_t record_size_ = 0;
  std::vector<uint64_t> fields_;
  // Every key resolved to bytes inside the record: mask_ decides.
  bool usable_ = false;
  // Per record byte: 0xFF where some key is built from it, else 0.
  std::vector<uint8_t> mask_;
};

}  // namespace kormel
