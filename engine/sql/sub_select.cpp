// IN and NOT IN sub-selects: the sub-select runs once per execution of its
// statement; each outer row then only re-binds one equality filter on the
// sub-select's result (its column = the outer value), and the evaluator
// reads the filtered record count. Where the column's type allows, the
// result's values are read once into a hash set instead (in_sub_set.h),
// and the filter answers only the rows the set cannot.
#include "engine/cursor/filter.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/in_sub_set.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/source_filters.h"

namespace kormel {

TExpToken* TDataQuery::BuildSubSelectFilterExpression(TExpToken* Token, intptr_t ClientData,
                                                      pEvaluateFieldCallback FieldCallback,
                                                      int32_t LocaleID) {
  TExpToken* outer = Token->GetArgument(0);
  TExpToken* column = Token->GetArgument(1);
  auto* equal = new TExpToken;
  equal->Copy(*Token);
  equal->UpperExpToken = nullptr;
  equal->TokenType = etBINARY;
  equal->TokenOperator = eoEQ;
  equal->LeftExpToken.reset(CopyExpression(column));
  equal->LeftExpToken->SourceObject = nullptr;
  equal->LeftExpToken->UpperExpToken = equal;
  TExpToken* constant = EvaluateToConstant(*column, outer, nullptr, ClientData, FieldCallback,
                                           static_cast<uint32_t>(LocaleID));
  constant->ParamExpToken = outer;
  constant->UpperExpToken = equal;
  equal->RightExpToken.reset(constant);
  equal->DataType = dtBoolean;
  equal->SetDataSize(2);
  return equal;
}

void TDataQuery::BuildSubSelectFilter(TExpToken* inNode) {
  TDataCursor& result = *FResultTable;
  const intptr_t client = reinterpret_cast<intptr_t>(this);
  auto* handle = static_cast<TFilter*>(FRun.SubSelectFilter());
  if (handle != nullptr) {
    result.ResetFilter(handle, nullptr, client, &ReadOuterSourceField,
                       static_cast<uint32_t>(FLocaleID));
    return;
  }
  TExpToken* tree = BuildSubSelectFilterExpression(inNode, client, &ReadSourceField, FLocaleID);
  result.AddFilter(client, nullptr, tree, nullptr,
                   {.FreeTokens = true, .UseExisting = true, .CalculateCosts = true}, handle);
  FRun.SetSubSelectFilter(handle);
  if (GeneratePlan()) {
    AddPlanLine("Sub-Query Execution");
    AddPlanLine("-------------------");
    AddPlanLine("");
    AddPlanLine("The expression:");
    AddPlanLine("");
    AddPlanLine(ExpressionToText(inNode));
    AddPlanLine("");
    AddPlanLine(std::string(handle->Rewritten ? "has been rewritten and is " : "is ") +
                OptimizeLevelText(handle->OptimizeLevel) + " and is estimated to cost " +
                std::to_string(handle->FilterTokens->OptimizeCost) + " bytes per candidate row");
    AddPlanLine("");
  }
  result.ActivateFilter(handle);
}

bool TDataQuery::SubSelectHolds(TExpToken* inNode) {
  if (FRun.InSubSet() == nullptr) {
    // Read before the filter exists: the set holds the whole result.
    FRun.SetInSubSet(TInSubSet::Build(*this, inNode));
    if (GeneratePlan()) {
      // The section is the filter's, as without the set.
      BuildSubSelectFilter(inNode);
      if (FRun.InSubSet()->Serves()) {
        AddPlanLine("and will be matched through a temporary hash of the " +
                    std::to_string(FRun.InSubSet()->RowCount()) +
                    " rows of the sub-query's result, built once on " +
                    std::to_string(FRun.InSubSet()->ValueCount()) + " distinct values");
        AddPlanLine("");
      }
    }
  }
  if (FRun.InSubSet()->Serves()) {
    const int holds = FRun.InSubSet()->Holds(*this, inNode);
    if (holds >= 0) return holds != 0;
  }
  return TExpQueryClient::SubSelectHolds(inNode);
}

}  // namespace kormel
