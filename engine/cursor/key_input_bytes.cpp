/*
 * Tells whether two or three record images hold the same bytes wherever a table's index keys read
 * from, using one byte mask covering all its indexes. The mask is cached along with a snapshot of
 * the table layout it came from. Each comparison first checks that snapshot and rebuilds both when
 * the table or its layout differs.
 */
#include "engine/cursor/key_input_bytes.h"

#include <algorithm>

#include "engine/core/index_definition.h"
#include "engine/core/index_file.h"
#include "engine/core/key_image.h"
#include "engine/lib/byte_equality.h"

namespace kormel {

bool TKeyInputBytes::Agree(TDataTable& Table, const uint8_t* A, const uint8_t* B,
                           const uint8_t* C) {
  if (!Current(Table)) Build(Table);
  // False here means "cannot tell", so a caller must not read false as proof that a key changed.
  if (!usable_) return false;
  return C == nullptr ? AgreeUnderMask<false>(A, B, nullptr, mask_.data(), mask_.size())
                      : AgreeUnderMask<true>(A, B, C, mask_.data(), mask_.size());
}

bool TKeyInputBytes::Current(TDataTable& Table) const {
  if (table_ != &Table || definitions_stamp_ != Table.IndexFile().DefinitionsStamp() ||
      index_count_ != Table.IndexCount() || record_size_ != Table.RecordSize())
    return false;
  const std::vector<TFieldDefinition>& fields = Table.DataFile().FieldDefinitions();
  // Equal sizes must be established first, since the loop indexes both vectors together.
  if (fields.size() != fields_.size()) return false;
  uint64_t differ = 0;
  // XOR leaves nonzero bits for any mismatch and OR keeps them, so one changed field is enough to
  // force a rebuild.
  for (size_t i = 0; i < fields.size(); ++i) differ |= fields_[i] ^ FieldPlace(fields[i]);
  return differ == 0;
}

void TKeyInputBytes::Build(TDataTable& Table) {
  table_ = &Table;
  definitions_stamp_ = Table.IndexFile().DefinitionsStamp();
  index_count_ = Table.IndexCount();
  record_size_ = Table.RecordSize();
  const std::vector<TFieldDefinition>& fields = Table.DataFile().FieldDefinitions();
  fields_.clear();
  for (const TFieldDefinition& f : fields) fields_.push_back(FieldPlace(f));
  const size_t size = record_size_ > 0 ? static_cast<size_t>(record_size_) : 0;
  mask_.assign(size, 0);
  usable_ = true;
  // Marks a run of the key's bytes; a run past the record's end is one no
  // comparison of two records may be trusted to cover.
  const auto mark = [&](size_t offset, size_t count) {
    // A run may end exactly at the record's end: with size 20, offset 16 and count 4 fits, offset
    // 17 does not.
    if (offset + count > size) {
      usable_ = false;
      return;
    }
    std::fill(mask_.begin() + offset, mask_.begin() + offset + count, 0xFF);
  };
  // The bound is inclusive: an index_count_ of 2 visits positions 0, 1 and 2.
  for (uint8_t pos = 0; pos <= index_count_ && usable_; ++pos) {
    const TIndexDefinition& index = Table.GetIndexDefinition(pos);
    const size_t parts = std::min<size_t>(index.KeyFieldCount, kMaxKeyFields);
    for (size_t i = 0; i < parts && usable_; ++i) {
      const uint16_t number = index.KeyFields[i];
      if (number == kRecordIDFieldNum) {
        mark(kRecordIDOffset, 4);
        continue;
      }
      if (number == kRecordHashFieldNum) {
        mark(kRecordHashOffset, sizeof(TMD5Digest));
        continue;
      }
      // A field at offset 10 with DataSize 4 marks bytes 10 to 14.
      const TFieldDefinition* field = KeyPartField(fields, number);
      if (field == nullptr) {
        usable_ = false;
        continue;
      }
      // The not-null byte and the value after it.
      mark(field->Offset, size_t{field->DataSize} + 1);
    }
    // A non-unique index counts the record ID as key input even if no key part names it.
    if (!index.KeyUnique) mark(kRecordIDOffset, 4);
  }
  // The snapshot stays, so an unusable result is also cached until the layout changes.
  if (!usable_) mask_.clear();
}

}  // namespace kormel
