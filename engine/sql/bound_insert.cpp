#include "engine/sql/bound_insert.h"

#include <cstring>

#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/os_layer.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

TBoundInsert::TBoundInsert(TDataQuery& Query) : query_(Query) {
  const std::vector<TExpToken*>& parameters = Query.FQueryStatement->ConstantParameters();
  const size_t count = Query.FUpdateFields.size();
  if (Query.FQueryType != qtInsert || !Query.FSubQueries.empty() ||
      !Query.FMergeQueries.empty() || !Query.FExtraTables.empty() || count == 0 ||
      Query.FUpdateValues.size() != count || parameters.size() != count)
    return;
  std::vector<bool> taken(count, false);
  std::vector<TSlot> slots;
  for (size_t n = 0; n < count; ++n) {
    const TExpToken* value = Query.FUpdateValues[n]->FExpressionTokens;
    size_t k = 0;
    while (k < count && &TExpressionVerifier::ValueNode(*parameters[k]) != value) ++k;
    if (k == count || taken[k]) return;
    taken[k] = true;
    slots.push_back({k, &TExpressionVerifier::ValueNode(*parameters[k]),
                     Query.FUpdateValues[n].get(), Query.FUpdateFields[n].get()});
  }
  slots_ = std::move(slots);
  parameters_ = count;
  columns_.resize(count);
}

bool TBoundInsert::Fits(const TParameterBinding& Binding) {
  if (slots_.empty() || Binding.Count < parameters_ || Binding.Descriptors == nullptr ||
      Binding.Values == nullptr)
    return false;
  const TSourceTable* table = query_.TargetSourceTable();
  if (table == nullptr || table->FDataCursor == nullptr) return false;
  TDataCursor& target = *table->FDataCursor;
  for (size_t n = 0; n < slots_.size(); ++n) {
    const TSlot& slot = slots_[n];
    const TFieldDefinition* given = Binding.Descriptors[slot.Parameter];
    if (given == nullptr || given->DataType == dtBlob ||
        int64_t{given->Offset} + 1 + given->DataSize > Binding.BufferSize)
      return false;
    const TExpToken& node = *slot.Node;
    if (node.DataType != given->DataType || node.SubType != given->SubType ||
        node.DataSize() != given->DataSize || node.DataDecimals != given->DataDecimals ||
        !slot.Value->PassedWithType(given->DataType, given->SubType, given->DataSize))
      return false;
    const uint16_t number = slot.Column->FFieldNum;
    if (number == 0 || number > target.FieldCount()) return false;
    const TFieldDefinition& to = *target.GetFieldDefinition(number);
    if (to.DataType != given->DataType || !StoresAsGiven(target, to, *slot.Column)) return false;
    // Any other value shorter than its field is padded by the general way.
    if (to.DataType != dtString && (given->DataSize < to.DataSize || to.DataSize > kValueCopySize))
      return false;
    columns_[n] = {given, &to, StoredTextLimit(given->DataSize, to)};
  }
  return true;
}

void TBoundInsert::Bind(const TParameterBinding& Binding) const {
  for (const TSlot& slot : slots_) {
    const TFieldDefinition& given = *Binding.Descriptors[slot.Parameter];
    const uint8_t* flag = Binding.Values + given.Offset;
    slot.Node->IsNull = *flag == 0;
    if (given.DataSize > 0) std::memcpy(slot.Node->Value(), flag + 1, given.DataSize);
  }
}

void TBoundInsert::Fill(const uint8_t* Values, uint8_t* Record) const {
  for (const TStoredColumn& column : columns_) CopyStoredColumn(column, Values, Record);
}

bool TDataQuery::ExecuteInsertBound(const TParameterBinding& Binding) {
  if (FBoundInsert == nullptr || !FBoundInsert->Fits(Binding)) return false;
  const uint32_t start = GetTicks();
  FBoundInsert->Bind(Binding);
  AppendInsertRecord(
      [&](TDataCursor&, uint8_t* record) { FBoundInsert->Fill(Binding.Values, record); });
  const uint32_t end = GetTicks();
  FRun.SetExecutionTime(end > start ? (end - start) / 1000.0 : 0);
  return true;
}

}  // namespace kormel
