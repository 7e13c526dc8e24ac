// TIndexDescription: the cursor's current index — its position among the
// table's index slots, and the key description taken from that slot's
// definition: name, key size, key fields with their definitions and
// directions, compression and the unique, descending, case and statistics
// flags. Keys are built, compared and counted by it.
//
// Invariants:
//  - It changes only at a switch of index: SwitchTo names the new position,
//    then Load, Restore or Clear gives the whole description at once; between
//    switches it is read only.
//  - KeyFieldCount is at most kMaxKeyFields; the key field entries past it
//    are clear (0, no definition, ascending), so that a switch clears only
//    the entries it used.
//  - The field definitions it names belong to the cursor's field list of
//    the time it was loaded; a new field list means a new load.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/index_definition.h"

namespace kormel {

struct TFieldDefinition;

// What a description holds besides its position, compactly (only the key
// fields in use): kept per index slot for the next switch to the slot.
class TKeptIndexDescription {
 private:
  friend class TIndexDescription;
  struct TKeyField {
    uint16_t Number = 0;
    bool Descending = false;
    TFieldDefinition* Definition = nullptr;
  };
  std::string index_name_;
  uint16_t key_size_ = 0;
  uint8_t compression_ = 0;
  bool descending_ = false;
  bool unique_ = false;
  bool case_insensitive_ = false;
  bool no_key_statistics_ = false;
  std::vector<TKeyField> fields_;
};

class TIndexDescription {
 public:
  using TKeyFieldNumbers = std::array<uint16_t, kMaxKeyFields>;
  using TKeyFieldDefinitions = std::array<TFieldDefinition*, kMaxKeyFields>;
  using TKeyFieldDirections = std::array<bool, kMaxKeyFields>;

  explicit TIndexDescription(uint8_t Pos) : index_pos_(Pos) {}

  const std::string& IndexName() const { return index_name_; }
  uint8_t IndexPos() const { return index_pos_; }
  uint16_t KeySize() const { return key_size_; }
  uint8_t KeyFieldCount() const { return key_field_count_; }
  const TKeyFieldNumbers& KeyFields() const { return key_fields_; }
  uint8_t KeyCompressionType() const { return compression_; }
  bool KeyDescending() const { return descending_; }
  bool KeyUnique() const { return unique_; }
  bool KeyCaseInsensitive() const { return case_insensitive_; }
  const TKeyFieldDefinitions& KeyFieldDefinitions() const { return key_field_definitions_; }
  const TKeyFieldDirections& KeyDescendingFields() const { return key_descending_fields_; }
  bool NoKeyStatistics() const { return no_key_statistics_; }

  // The position switched to; the description is still the one left until
  // Load, Restore or Clear.
  void SwitchTo(uint8_t Pos) { index_pos_ = Pos; }

  // The description of no index: no name, no key.
  void Clear() {
    index_name_.clear();
    key_size_ = 0;
    // Past the count the entries are clear already: clearing the used ones
    // clears all (a join's filter switches indexes twice per outer row).
    ClearKeyFields(0);
    key_field_count_ = 0;
    compression_ = 0;
    descending_ = false;
    unique_ = false;
    case_insensitive_ = false;
    no_key_statistics_ = false;
  }

  // The description of Definition; FieldOf(n) gives the definition of key
  // field number n. Starts from Clear, so that a FieldOf that raises leaves
  // the entries it did not reach clear.
  template <class FieldOf>
  void Load(const TIndexDefinition& Definition, FieldOf&& field_of) {
    Clear();
    index_name_ = Definition.IndexName;
    key_size_ = Definition.KeySize;
    key_field_count_ = std::min<uint8_t>(Definition.KeyFieldCount, kMaxKeyFields);
    compression_ = Definition.KeyCompressionType;
    descending_ = Definition.KeyDescending;
    unique_ = Definition.KeyUnique;
    case_insensitive_ = Definition.KeyCaseInsensitive;
    no_key_statistics_ = Definition.NoKeyStatistics;
    for (size_t n = 0; n < key_field_count_; ++n) {
      const uint16_t field_num = Definition.KeyFields[n];
      key_fields_[n] = field_num;
      key_descending_fields_[n] = Definition.KeyDescendingFields[n] != 0;
      key_field_definitions_[n] = field_of(field_num);
    }
  }

  // The field list the key fields point into is gone (the cursor closed):
  // every key field's definition cleared, the rest as it was.
  void DropFieldDefinitions() { key_field_definitions_.fill(nullptr); }

  // The description as kept (the position stays).
  void Keep(TKeptIndexDescription& Kept) const {
    Kept.index_name_ = index_name_;
    Kept.key_size_ = key_size_;
    Kept.compression_ = compression_;
    Kept.descending_ = descending_;
    Kept.unique_ = unique_;
    Kept.case_insensitive_ = case_insensitive_;
    Kept.no_key_statistics_ = no_key_statistics_;
    Kept.fields_.resize(key_field_count_);
    for (size_t n = 0; n < key_field_count_; ++n)
      Kept.fields_[n] = {key_fields_[n], key_descending_fields_[n], key_field_definitions_[n]};
  }
  // A kept description made current (the position stays).
  void Restore(const TKeptIndexDescription& Kept) {
    const size_t count = Kept.fields_.size();
    ClearKeyFields(count);
    for (size_t n = 0; n < count; ++n) {
      key_fields_[n] = Kept.fields_[n].Number;
      key_descending_fields_[n] = Kept.fields_[n].Descending;
      key_field_definitions_[n] = Kept.fields_[n].Definition;
    }
    key_field_count_ = static_cast<uint8_t>(count);
    index_name_ = Kept.index_name_;
    key_size_ = Kept.key_size_;
    compression_ = Kept.compression_;
    descending_ = Kept.descending_;
    unique_ = Kept.unique_;
    case_insensitive_ = Kept.case_insensitive_;
    no_key_statistics_ = Kept.no_key_statistics_;
  }

 private:
  // The used key field entries from From on cleared.
  void ClearKeyFields(size_t From) {
    const size_t used = std::min<size_t>(key_field_count_, kMaxKeyFields);
    if (used <= From) return;
    std::fill(key_fields_.begin() + From, key_fields_.begin() + used, uint16_t{0});
    std::fill(key_field_definitions_.begin() + From, key_field_definitions_.begin() + used,
              nullptr);
    std::fill(key_descending_fields_.begin() + From, key_descending_fields_.begin() + used,
              false);
  }

  std::string index_name_;
  uint8_t index_pos_;
  uint16_t key_size_ = 0;
  uint8_t key_field_count_ = 0;
  uint8_t compression_ = 0;
  bool descending_ = false;
  bool unique_ = false;
  bool case_insensitive_ = false;
  bool no_key_statistics_ = false;
  TKeyFieldNumbers key_fields_{};
  TKeyFieldDefinitions key_field_definitions_{};
  TKeyFieldDirections key_descending_fields_{};
};

}  // namespace kormel
