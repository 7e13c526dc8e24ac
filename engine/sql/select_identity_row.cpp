// The producer of SELECT @@IDENTITY: one row holding the session's last
// automatic increment value.
#include <cstdint>

#include "engine/core/data_session.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/select_producer_steps.h"
#include "engine/sql/select_rows.h"

namespace kormel {

bool TDataQuery::ProduceIdentityRow() {
  TDataCursor& result = *FResultTable;
  TRowBuffers buffers(result);
  result.InitRecord(buffers.row.data());
  const int32_t identity = DataSession()->SessionLastAutoInc;
  uint8_t value[4];
  PutLE32(value, static_cast<uint32_t>(identity));
  SetColumnValue(*result.GetFieldDefinition(1), buffers.row.data(), value);
  AppendRow(result, buffers.row.data());
  return true;
}

}  // namespace kormel
