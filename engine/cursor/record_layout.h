// TRecordLayout: the fields a cursor shows and the record they make up:
// owned copies of the field definitions (position 1 at index 0), the size
// of a record buffer (the stored record, then the computed fields), and
// what the definitions ask of a post (validity checks, default values,
// computed and auto-increment fields).
//
// Invariants:
//  - FieldCount is the number of definitions; a cleared layout has none,
//    and its record size and flags are zero.
//  - The stamp moves whenever the list is made anew: a key description
//    taken while another stamp stood points into a list that is gone.
//  - Computed fields follow the stored record in list order, each its
//    value and a flag byte (PlaceExpressionFields); the record size ends
//    after the last of them.
//  - The check flags are those of the table's fields as the open copied
//    them; a mapping keeps them.
// The layout changes only at open, close, a mapping and an alteration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"
#include "engine/lib/data_types.h"

namespace kormel {

class TRecordLayout {
 public:
  using TFieldList = std::vector<std::unique_ptr<TFieldDefinition>>;

  // The definitions themselves may be changed in place; the list only
  // through the operations below.
  const TFieldList& Fields() const { return fields_; }
  uint16_t FieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  uint16_t RecordSize() const { return record_size_; }
  bool HasValidityChecks() const { return has_validity_checks_; }
  bool HasDefaultValues() const { return has_default_values_; }
  bool HasExpressionFields() const { return has_expression_fields_; }
  bool HasAutoIncFields() const { return has_auto_inc_fields_; }
  uint64_t Stamp() const { return stamp_; }

  // The layout of a closed cursor: no fields, every figure zero.
  void Clear() {
    NewList();
    record_size_ = 0;
    has_validity_checks_ = false;
    has_default_values_ = false;
    has_expression_fields_ = false;
    has_auto_inc_fields_ = false;
  }
  // The table's stored record length, as the open finds it.
  void SetStoredRecordSize(uint16_t Size) { record_size_ = Size; }
  // A new list of the table's Count fields to come (AddTableField), the
  // check flags noted anew from them.
  void StartTableFields(size_t Count) {
    has_validity_checks_ = false;
    has_default_values_ = false;
    has_expression_fields_ = false;
    has_auto_inc_fields_ = false;
    NewList();
    fields_.reserve(Count);
  }
  void AddTableField(std::unique_ptr<TFieldDefinition> Field) {
    const TFieldDefinition& field = *Field;
    if (field.DataType == dtInteger && field.SubType == stAutoInc) has_auto_inc_fields_ = true;
    if (field.Required || !field.Minimum.empty() || !field.Maximum.empty())
      has_validity_checks_ = true;
    if (!field.Default.empty()) has_default_values_ = true;
    fields_.push_back(std::move(Field));
  }
  // The list made of copies of Fields (a result set's own field list);
  // PlaceExpressionFields follows.
  void MapFields(const std::vector<TFieldDefinition>& Fields) {
    NewList();
    for (const TFieldDefinition& field : Fields)
      fields_.push_back(std::make_unique<TFieldDefinition>(field));
  }
  // Offsets of the computed fields after a stored record of StoredSize
  // bytes, however often it is asked: the layout starts from the stored
  // length each time.
  void PlaceExpressionFields(uint16_t StoredSize) {
    record_size_ = StoredSize;
    has_expression_fields_ = false;
    for (std::unique_ptr<TFieldDefinition>& field : fields_) {
      if (!field->ExpressionField) continue;
      field->Offset = record_size_;
      record_size_ = static_cast<uint16_t>(record_size_ + field->DataSize + 1);
      has_expression_fields_ = true;
    }
  }

 private:
  void NewList() {
    fields_.clear();
    stamp_ = NewDefinitionStamp();
  }

  TFieldList fields_;
  uint16_t record_size_ = 0;
  bool has_validity_checks_ = false;
  bool has_default_values_ = false;
  bool has_expression_fields_ = false;
  bool has_auto_inc_fields_ = false;
  uint64_t stamp_ = NewDefinitionStamp();
};

}  // namespace kormel
