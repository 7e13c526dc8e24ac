/*
 * Runs a prepared INSERT by copying the caller's parameter bytes straight into the new record. The
 * constructor pairs each value with its parameter once; each execution then goes through Fits,
 * Bind and Fill in that order, since the last two rely on the layouts Fits has stored. When Fits
 * refuses, ExecuteInsertBound returns false before it has changed a parameter node or appended
 * anything, and the caller can still execute in the general way.
 */
#include "engine/sql/bound_insert.h"

#include <cstring>
#include <utility>

#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/os_layer.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace kormel {

// Each early return leaves slots_ empty, which makes Fits refuse every binding. The slots are
// therefore built in a local vector and moved in only when all values have matched.
TBoundInsert::TBoundInsert(TDataQuery& Query) : query_(Query) {
  const std::vector<TExpToken*>& parameters = Query.FQueryStatement->ConstantParameters();
  const size_t count = Query.UpdateClauses().Fields.size();
  if (Query.FQueryType != qtInsert || !Query.FSubQueries.empty() || !Query.FMergeQueries.empty() ||
      !Query.FExtraTables.empty() || count == 0 || Query.UpdateClauses().Values.size() != count ||
      parameters.size() != count)
    return;
  std::vector<bool> taken(count, false);
  std::vector<TSlot> slots;
  for (size_t n = 0; n < count; ++n) {
    // The match is by node address: a value counts as a lone parameter only if its root token is
    // the parameter's own node, which the root of a larger expression is not.
    const TExpToken* value = Query.UpdateClauses().Values[n]->FExpressionTokens;
    size_t k = 0;
    while (k < count && &TExpressionVerifier::ValueNode(*parameters[k]) != value) ++k;
    // Refuses a value that is no parameter, and a parameter already claimed by an earlier value.
    if (k == count || taken[k]) return;
    taken[k] = true;
    slots.push_back({k, &TExpressionVerifier::ValueNode(*parameters[k]),
                     Query.UpdateClauses().Values[n].get(), Query.UpdateClauses().Fields[n].get()});
  }
  slots_ = std::move(slots);
  parameters_ = count;
  given_.resize(count);
  columns_.resize(count);
}

namespace {

bool SameShape(const TFieldDefinition& A, const TFieldDefinition& B) {
  return A.Offset == B.Offset && A.DataType == B.DataType && A.SubType == B.SubType &&
         A.DataSize == B.DataSize && A.DataDecimals == B.DataDecimals;
}

}  // namespace

bool TBoundInsert::Fits(const TParameterBinding& Binding) {
  // Cleared first, so that any refusal below leaves the next call to check every slot in full;
  // FitSlot may by then have overwritten some of the kept layouts.
  const bool fitted = std::exchange(fitted_, false);
  if (slots_.empty() || Binding.Count < parameters_ || Binding.Descriptors == nullptr ||
      Binding.Values == nullptr)
    return false;
  const TSourceTable* table = query_.TargetSourceTable();
  if (table == nullptr || table->FDataCursor == nullptr) return false;
  TDataCursor& target = *table->FDataCursor;
  // Fields are found by number while a structure is altered.
  if (target.AlteringStructure()) return false;
  const auto& fields = target.FieldDefinitions();
  for (size_t n = 0; n < slots_.size(); ++n) {
    const TFieldDefinition* given = Binding.Descriptors[slots_[n].Parameter];
    // A value takes one flag byte plus its data: offset 10 and size 4 need a buffer of 15 bytes.
    // The sum is made in 64 bits so that it cannot overflow.
    if (given == nullptr || int64_t{given->Offset} + 1 + given->DataSize > Binding.BufferSize)
      return false;
    const uint16_t number = slots_[n].Column->FFieldNum;
    // Field numbers count from 1, so number 3 is found at index 2, and 0 names no field.
    if (number == 0 || number > fields.size()) return false;
    const TFieldDefinition* to = fields[number - 1u].get();
    // With the same field object and an unchanged layout, the slot's earlier checks and copy plan
    // are reused.
    if (fitted && to == columns_[n].To && SameShape(*given, given_[n])) continue;
    if (!FitSlot(n, *given, *to)) return false;
  }
  fitted_ = true;
  return true;
}

bool TBoundInsert::FitSlot(size_t N, const TFieldDefinition& Given, const TFieldDefinition& To) {
  const TSlot& slot = slots_[N];
  const TExpToken& node = *slot.Node;
  if (Given.DataType == dtBlob || node.DataType != Given.DataType ||
      node.SubType != Given.SubType || node.DataSize() != Given.DataSize ||
      node.DataDecimals != Given.DataDecimals ||
      !slot.Value->PassedWithType(Given.DataType, Given.SubType, Given.DataSize))
    return false;
  TDataCursor& target = *query_.TargetSourceTable()->FDataCursor;
  if (To.DataType != Given.DataType || !StoresAsGiven(target, To, *slot.Column)) return false;
  // Any other value shorter than its field is padded by the general way.
  if (To.DataType != dtString && (Given.DataSize < To.DataSize || To.DataSize > kValueCopySize))
    return false;
  // Copied field by field because the caller's descriptor may be gone after this call. The column
  // keeps a pointer to this copy, so given_ must not be resized after the constructor.
  TFieldDefinition& kept = given_[N];
  kept.Offset = Given.Offset;
  kept.DataType = Given.DataType;
  kept.SubType = Given.SubType;
  kept.DataSize = Given.DataSize;
  kept.DataDecimals = Given.DataDecimals;
  columns_[N] = {&kept, &To, StoredTextLimit(Given.DataSize, To)};
  return true;
}

void TBoundInsert::Bind(const TParameterBinding& Binding) const {
  for (size_t n = 0; n < slots_.size(); ++n) {
    const TFieldDefinition& given = given_[n];
    const uint8_t* flag = Binding.Values + given.Offset;
    // A flag byte of 0 marks NULL. The data bytes after it are copied into the node even then.
    slots_[n].Node->IsNull = *flag == 0;
    if (given.DataSize > 0) std::memcpy(slots_[n].Node->Value(), flag + 1, given.DataSize);
  }
}

void TBoundInsert::Fill(const uint8_t* Values, uint8_t* Record) const {
  for (const TStoredColumn& column : columns_) CopyStoredColumn(column, Values, Record);
}

// To be called when something else has bound the parameters or run the statement, as the kept fit
// may no longer describe the nodes.
void TDataQuery::ForgetBoundInsert() {
  if (FBoundInsert != nullptr) FBoundInsert->Forget();
}

bool TDataQuery::ExecuteInsertBound(const TParameterBinding& Binding) {
  if (FBoundInsert == nullptr || !FBoundInsert->Fits(Binding)) return false;
  const uint32_t start = GetTicks();
  FBoundInsert->Bind(Binding);
  // The record is filled from the caller's buffer, not from the nodes Bind has just set, so
  // Binding.Values must stay valid until the append returns.
  AppendInsertRecord(
      [&](TDataCursor&, uint8_t* record) { FBoundInsert->Fill(Binding.Values, record); });
  const uint32_t end = GetTicks();
  // Ticks are divided by 1000, so 250 of them give 0.25; a counter that has wrapped round to a
  // lower value gives 0.
  FRun.SetExecutionTime(end > start ? (end - start) / 1000.0 : 0);
  return true;
}

}  // namespace kormel
