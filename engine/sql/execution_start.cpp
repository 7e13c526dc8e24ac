// What every SELECT, INSERT, UPDATE and DELETE execution starts with: the
// filters and end-of-table marks of the previous execution go, and so does
// its run.
#include "engine/sql/data_query.h"

namespace kormel {

void TDataQuery::ResetSourceFilters() {
  DropSourceFilters();
  for (auto& table : JoinOrder().Tables()) {
    table->FEndOfTable = false;
    table->EndPointRow();
  }
  FRun.ClearSubSelect();
}

void TDataQuery::ClearPreviousExecution() {
  ResetSourceFilters();
  FRun.Reset();
}

}  // namespace kormel
