#include "engine/sql/in_sub_set.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/file_registry.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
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

// Rough bytes of one value in the set: its node and its bucket.
constexpr size_t kValueCost = 48;

}  // namespace

uint64_t TInSubSet::Key(const uint8_t* value, int32_t size) {
  uint64_t key = 0;
  std::memcpy(&key, value, static_cast<size_t>(size));
  return key;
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
  const TFieldDefinition& field = *result->GetFieldDefinition(1);
  if (!ByteEqualType(column->DataType) || field.DataType != column->DataType ||
      static_cast<int32_t>(field.DataSize) != column->DataSize() || field.DataSize > 8)
    return set;
  TDataEngine* engine = GetDataEngine();
  const int64_t budget = engine != nullptr ? engine->Files().TempMemorySize() : 0;
  const auto rows = static_cast<size_t>(std::max(result->TotalRecordCount(), 0));
  if (budget <= 0 || rows > static_cast<size_t>(budget) / kValueCost) return set;

  set->type_ = column->DataType;
  set->size_ = static_cast<int32_t>(field.DataSize);
  set->column_ = column;
  std::vector<uint8_t> record(result->RecordSize(), 0);
  std::vector<uint8_t> value(std::max<size_t>(field.DataSize, 8) + 1, 0);
  set->values_.reserve(rows);
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) {
    if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
    bool blank = false;
    result->GetField(1, record.data(), value.data(), blank);
    ++set->rows_;
    if (blank)
      set->has_null_ = true;
    else
      set->values_.insert(Key(value.data(), set->size_));
  }
  set->serves_ = true;
  return set;
}

int TInSubSet::Holds(TDataQuery& subQuery, TExpToken* inNode) {
  ResetConstant();
  EvaluateIntoConstant(constant_, inNode->GetArgument(0), nullptr,
                       reinterpret_cast<intptr_t>(&subQuery), &TDataQuery::ReadOuterSourceField,
                       static_cast<uint32_t>(subQuery.FLocaleID));
  if (constant_.InvalidValue || constant_.DataType != type_ || constant_.DataSize() != size_)
    return -1;
  if (constant_.IsNull) return has_null_ ? 1 : 0;
  return values_.count(Key(constant_.Value(), size_)) != 0 ? 1 : 0;
}

}  // namespace kormel
