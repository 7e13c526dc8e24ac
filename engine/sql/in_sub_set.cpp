#include "engine/sql/in_sub_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/file_registry.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"

namespace kormel {

namespace {

// Types whose values are equal exactly when their bytes are.
bool ByteEqualType(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
    case dtDate:
    case dtTime:
      return true;
    default:
      return false;
  }
}

// Rough bytes of one value in the set: its node and its bucket (a text's
// key bytes come on top).
constexpr size_t kValueCost = 48;

}  // namespace

uint64_t TInSubSet::Key(const uint8_t* value, int32_t size) {
  uint64_t key = 0;
  std::memcpy(&key, value, static_cast<size_t>(size));
  return key;
}

bool TInSubSet::FloatKey(const uint8_t* value, uint64_t& key) {
  double d = GetLEDouble(value);
  if (std::isnan(d)) return false;
  if (d == 0) d = 0;  // -0 equals 0
  std::memcpy(&key, &d, sizeof key);
  return true;
}

bool TInSubSet::AddValue(const uint8_t* value, int32_t fieldSize) {
  switch (kind_) {
    case TKind::kBytes:
      values_.insert(Key(value, size_));
      return true;
    case TKind::kFloat: {
      uint64_t key = 0;
      if (FloatKey(value, key)) values_.insert(key);
      return true;
    }
    case TKind::kText: {
      // As the filter's record read: the text up to its NUL; a stored text
      // without one (damaged) loses its last byte.
      const auto* text = reinterpret_cast<const char*>(value);
      size_t length = strnlen(text, static_cast<size_t>(fieldSize));
      if (length == static_cast<size_t>(fieldSize)) length = fieldSize > 0 ? length - 1 : 0;
      if (!LocaleEqualityKey(locale_, text, length, /*case_insensitive=*/false, key_))
        return false;
      texts_.insert(key_);
      return true;
    }
  }
  return false;
}

void TInSubSet::ResetConstant() {
  // The conversion may leave a string outer value as it is: the type and
  // size are set again for every row.
  constant_.TokenType = etCONST;
  constant_.DataType = column_->DataType;
  constant_.SubType = column_->SubType;
  constant_.SetDataSize(column_->DataSize());
  constant_.DataDecimals = column_->DataDecimals;
  constant_.IsNull = false;
  constant_.InvalidValue = false;
}

std::unique_ptr<TInSubSet> TInSubSet::Build(TDataQuery& subQuery, TExpToken* inNode) {
  std::unique_ptr<TInSubSet> set(new TInSubSet);
  const TExpToken* column = inNode->GetArgument(1);
  TDataCursor* result = subQuery.FResultTable;
  if (column == nullptr || result == nullptr || result->FieldCount() < 1) return set;
  // The field the filter's comparison reads.
  const TFieldDefinition* field = result->FilterColumnDefinition(column);
  if (field == nullptr || field->DataType != column->DataType ||
      static_cast<int32_t>(field->DataSize) != column->DataSize())
    return set;
  if (ByteEqualType(field->DataType) && field->DataSize <= 8) {
    set->kind_ = TKind::kBytes;
  } else if (field->DataType == dtFloat && field->DataSize == 8) {
    set->kind_ = TKind::kFloat;
  } else if (field->DataType == dtString && field->DataSize > 0 && !inNode->CaseInsensitive) {
    set->kind_ = TKind::kText;
  } else {
    return set;
  }
  TDataEngine* engine = GetDataEngine();
  const int64_t budget = engine != nullptr ? engine->Files().TempMemorySize() : 0;
  const auto rows = static_cast<size_t>(std::max(result->TotalRecordCount(), 0));
  if (budget <= 0 || rows > static_cast<size_t>(budget) / kValueCost) return set;

  set->type_ = field->DataType;
  set->size_ = static_cast<int32_t>(field->DataSize);
  set->locale_ = static_cast<uint32_t>(result->LocaleID());
  set->column_ = column;
  const size_t recordSize = static_cast<size_t>(result->RecordSize());
  if (static_cast<size_t>(field->Offset) + 1 + field->DataSize > recordSize) return set;
  std::vector<uint8_t> record(recordSize, 0);
  size_t held = 0;
  if (set->kind_ == TKind::kText)
    set->texts_.reserve(rows);
  else
    set->values_.reserve(rows);
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) {
    if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
    ++set->rows_;
    // Flag byte, then the value: as the filter's record read takes them.
    if (record[field->Offset] == 0) {
      set->has_null_ = true;
      continue;
    }
    if (!set->AddValue(record.data() + field->Offset + 1, set->size_)) return set;
    held += kValueCost + set->key_.size();
    if (held > static_cast<size_t>(budget)) {
      set->values_.clear();
      set->texts_.clear();
      return set;
    }
  }
  set->serves_ = true;
  return set;
}

int TInSubSet::Holds(TDataQuery& subQuery, TExpToken* inNode) {
  ResetConstant();
  EvaluateIntoConstant(constant_, inNode->GetArgument(0), nullptr,
                       reinterpret_cast<intptr_t>(&subQuery), &TDataQuery::ReadOuterSourceField,
                       static_cast<uint32_t>(subQuery.FLocaleID));
  if (constant_.InvalidValue || constant_.DataType != type_) return -1;
  if (kind_ != TKind::kText && constant_.DataSize() != size_) return -1;
  if (constant_.IsNull) return has_null_ ? 1 : 0;
  switch (kind_) {
    case TKind::kBytes:
      return values_.count(Key(constant_.Value(), size_)) != 0 ? 1 : 0;
    case TKind::kFloat: {
      uint64_t key = 0;
      if (!FloatKey(constant_.Value(), key)) return -1;
      return values_.count(key) != 0 ? 1 : 0;
    }
    case TKind::kText: {
      // A text, of any length, ends within its value; one that does not
      // (a conversion cut to the column's size) is the filter's to read.
      const auto* text = reinterpret_cast<const char*>(constant_.Value());
      const int32_t size = std::min(constant_.DataSize(), constant_.ValueBufferSize());
      if (text == nullptr || size <= 0) return -1;
      const void* end = std::memchr(text, 0, static_cast<size_t>(size));
      if (end == nullptr) return -1;
      const auto length = static_cast<size_t>(static_cast<const char*>(end) - text);
      if (!LocaleEqualityKey(locale_, text, length, /*case_insensitive=*/false, key_)) return -1;
      return texts_.count(key_) != 0 ? 1 : 0;
    }
  }
  return -1;
}

}  // namespace kormel
