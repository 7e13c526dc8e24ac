// A one-row SELECT by a unique key, read by one search of the key.
#include "engine/sql/point_key_read.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/index_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

using TKeyValue = TPointKeyRead::TKeyValue;

// Calls f with a value of the C++ type that holds the integer-like column
// type's values (stored in the host's byte order, little-endian); for any
// other type answers the empty result.
template <typename F>
auto ByIntegerType(uint8_t type, F f) -> decltype(f(int32_t{})) {
  switch (type) {
    case dtSmallInt:
      return f(int16_t{});
    case dtWord:
      return f(uint16_t{});
    case dtInteger:
      return f(int32_t{});
    case dtLargeInt:
      return f(int64_t{});
    default:
      return {};
  }
}

std::optional<int64_t> IntegerOf(const TExpToken& value) {
  return ByIntegerType(value.DataType, [&](auto sample) -> std::optional<int64_t> {
    if (value.DataSize() < static_cast<int32_t>(sizeof(sample))) return std::nullopt;
    std::memcpy(&sample, value.Value(), sizeof(sample));
    return static_cast<int64_t>(sample);
  });
}

// The column's bytes for value, when the column holds it exactly and an
// equality of the two is an equality of those bytes' keys.
bool ColumnBytes(const TFieldDefinition& field, const TExpToken& value, uint8_t (&bytes)[8]) {
  if (value.IsNull || value.Value() == nullptr) return false;
  if (field.DataType == dtDate || field.DataType == dtTime) {
    if (value.DataType != field.DataType || value.DataSize() < 4) return false;
    std::memcpy(bytes, value.Value(), 4);
    return true;
  }
  const std::optional<int64_t> number = IntegerOf(value);
  if (!number) return false;
  return ByIntegerType(field.DataType, [&](auto sample) {
    using T = decltype(sample);
    if (*number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max())
      return false;
    const T narrowed = static_cast<T>(*number);
    std::memcpy(bytes, &narrowed, sizeof(T));
    return true;
  });
}

// The equalities of where when it is nothing but an AND of them, each a
// column of source against a constant; none otherwise.
std::optional<std::vector<TKeyValue>> Equalities(const TExpToken* where, const TExpObject* source) {
  std::vector<TKeyValue> found;
  TPendingNodes<const TExpToken*> work;
  work.Push(where);
  while (!work.Empty()) {
    const TExpToken* n = work.Pop();
    if (n == nullptr || n->TokenType != etBINARY) return std::nullopt;
    if (n->TokenOperator == eoAND) {
      work.Push(n->LeftExpToken.get());
      work.Push(n->RightExpToken.get());
      continue;
    }
    if (n->TokenOperator != eoEQ || found.size() >= kMaxKeyFields) return std::nullopt;
    const TExpToken* left = n->LeftExpToken.get();
    const TExpToken* right = n->RightExpToken.get();
    if (left == nullptr || right == nullptr) return std::nullopt;
    if (left->TokenType == etCONST) std::swap(left, right);
    if (left->TokenType != etFIELD || left->DataSource != source || left->FieldNumber == 0 ||
        right->TokenType != etCONST || right->ParamExpToken != nullptr)
      return std::nullopt;
    found.push_back({left->FieldNumber, right});
  }
  return found;
}

// The unique index whose key fields are exactly the fields of values.
std::optional<uint8_t> UniqueIndexOf(TDataCursor& cursor, const std::vector<TKeyValue>& values) {
  for (uint8_t pos = 0; pos <= cursor.IndexCount() && pos < kTextIndexPos; ++pos) {
    const TIndexDefinition& index = cursor.GetIndexDefinition(pos);
    if ((pos != 0 && !index.KeyUnique) || index.KeyFieldCount != values.size()) continue;
    bool all = true;
    for (size_t k = 0; k < index.KeyFieldCount && all; ++k)
      all = std::count_if(values.begin(), values.end(), [&](const TKeyValue& v) {
              return v.Field == index.KeyFields[k];
            }) == 1;
    if (all) return pos;
  }
  return std::nullopt;
}

}  // namespace

void TPointKeyRead::LearnShape(const TExpToken* where, const TExpObject* source,
                               TDataCursor& cursor) {
  where_ = where;
  source_ = source;
  table_ = cursor.DataTable();
  index_count_ = cursor.IndexCount();
  index_.reset();
  values_.clear();
  std::optional<std::vector<TKeyValue>> values = Equalities(where, source);
  if (!values || values->empty()) return;
  for (const TKeyValue& v : *values)
    if (v.Field > cursor.PhysicalFieldCount()) return;
  index_ = UniqueIndexOf(cursor, *values);
  if (index_) values_ = std::move(*values);
}

std::optional<bool> TPointKeyRead::Read(const TExpToken* where, const TExpObject* source,
                                        TDataCursor& cursor, uint8_t* row, bool stay) {
  if (!cursor.IsOpen()) return std::nullopt;
  if (where != where_ || source != source_ || cursor.DataTable() != table_ ||
      cursor.IndexCount() != index_count_)
    LearnShape(where, source, cursor);
  if (!index_) return std::nullopt;
  record_.resize(static_cast<size_t>(cursor.RecordSize()));
  cursor.ClearRecord(record_.data());
  for (const TKeyValue& v : values_) {
    uint8_t bytes[8] = {};
    if (!ColumnBytes(*cursor.GetPhysicalFieldDefinitionByPos(v.Field), *v.Value, bytes))
      return std::nullopt;
    cursor.PutPhysicalField(v.Field, record_.data(), bytes, /*BlobEmpty=*/false);
  }
  if (!stay) return cursor.ExactFindInIndex(*index_, record_.data(), row);
  if (cursor.IndexPos() != *index_) {
    if (!home_index_) home_index_ = cursor.IndexPos();
    cursor.SetIndexPositionBeforeFirst(*index_);
  }
  // The view is on the key's index without range or filter: the search is
  // the view's own, and leaves the cursor on the row found.
  return cursor.ExactFind(record_.data(), row);
}

void TPointKeyRead::RestoreIndex(TDataCursor& cursor) {
  if (!home_index_) return;
  const uint8_t home = *std::exchange(home_index_, std::nullopt);
  if (cursor.IsOpen()) cursor.SetIndexPositionBeforeFirst(home);
}

}  // namespace kormel
