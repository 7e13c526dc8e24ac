// A statement's open result copied into a table of its own.
#include "engine/cursor/table_copy.h"
#include "engine/sql/data_query.h"

namespace kormel {

void TDataQuery::SaveResultToTable(const std::string& NewDataDirectoryName,
                                   const std::string& NewTableName, bool /*SendProgress*/) {
  if (!Run().IsOpen()) ExecuteError("The statement has no result to save");
  // A live result is the master's cursor, its view and field list the
  // result's; the copy takes the visible fields only.
  TDataCursor& cursor = Plan().InPlaceResult() ? *MasterSourceTable()->FDataCursor : *FResultTable;
  cursor.SetProgressCallback(reinterpret_cast<intptr_t>(this), ProgressRelay);
  CopyTable(cursor, NewDataDirectoryName, NewTableName, /*CopyIndexes=*/true,
            /*SendProgress=*/true);
}

}  // namespace kormel
