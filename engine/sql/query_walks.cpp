// The prepare and execute walks of a statement node: each visits the
// sub-queries, then the merge partners, then hands the node to the step of
// its kind. The steps live in the files of their subjects and call back only
// into what the node shares (data_query.cpp), never into the walks.
#include "engine/lib/os_layer.h"
#include "engine/lib/path_utils.h"
#include "engine/sql/data_query.h"

namespace kormel {

void TDataQuery::PrepareQuery() {
  for (auto& sub : FSubQueries) sub->PrepareQuery();
  for (auto& partner : FMergeQueries) partner->PrepareQuery();
  // DML preparation hangs in here by kind; the transaction statements need
  // none.
  switch (FQueryType) {
    case qtSelect:
      PrepareSelect();
      break;
    case qtCreateTable:
      PrepareCreateTable();
      break;
    case qtCreateIndex:
      PrepareCreateIndex();
      break;
    case qtAlterTable:
      PrepareAlterTable();
      break;
    case qtInsert:
      PrepareInsert();
      break;
    case qtUpdate:
      PrepareUpdate();
      break;
    case qtDelete:
      PrepareDelete();
      break;
    case qtRenameTable:
      // The renamed table stays in its folder.
      if (HasPathPart(SlashesToBackslashes(FDdlClauses.NewResultTableName)))
        ExecuteError("The new name " + FDdlClauses.NewResultTableName + " of table " +
                     FDdlClauses.ResultTableName + " must not name a folder");
      LocateResultTable();
      break;
    default:
      if (FQueryType >= qtEmptyTable && FQueryType <= qtDropIndex) LocateResultTable();
      break;
  }
}

bool TDataQuery::ExecuteQuery(TDataCursor*& ResultSet) {
  const uint32_t start = GetTicks();
  bool result = true;
  if (GeneratePlan()) WriteHeading();
  for (auto& sub : FSubQueries)
    if (!sub->ExecuteQuery(ResultSet)) return false;
  for (auto& partner : FMergeQueries)
    if (!partner->ExecuteQuery(ResultSet)) return false;
  ResultSet = nullptr;
  switch (FQueryType) {
    case qtSelect:
      ExecuteSelect(ResultSet, result);
      break;
    case qtInsert:
    case qtUpdate:
    case qtDelete:
      result = ExecuteDataChange();
      break;
    case qtStartTransaction:
    case qtRollback:
    case qtCommit:
      ExecuteTransactionStatement();
      break;
    default:
      ExecuteTableStatement();
      break;
  }
  const uint32_t end = GetTicks();
  FRun.SetExecutionTime(end > start ? (end - start) / 1000.0 : 0);
  if (GeneratePlan()) WriteFooter();
  return result;
}

}  // namespace kormel
