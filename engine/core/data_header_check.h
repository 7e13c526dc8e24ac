// The check of a data file's header and field definitions at open, and its
// verify-and-repair. Both recompute each field's DataSize and DataDecimals in
// memory (without marking anything dirty) and walk the fields with a running
// offset from 25; the check stops at the first fault, the repair reports every
// finding as one log line and, unless it only verifies, fixes what it can in
// memory (the table's next flush writes header and definitions).
//
// Beyond the field and record rules the check also refuses what this engine
// could never have written and what later code would trust: a BLOB field
// count that does not match the BLOB fields, and index page or BLOB block
// sizes outside their creation limits, a data type no table is created with,
// and a compression level above 9 (above 0 for a field that is no BLOB). The
// repair reports the sizes and the type as findings that cannot be fixed and
// sets such a level to 0. A stored record length of 0 never divides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_format.h"

namespace kormel {

// What the repair needs of the file beyond the header and the definitions.
class TDataHeaderRepairSite {
 public:
  virtual ~TDataHeaderRepairSite() = default;
  // The file's size as it is now on disk (or in memory).
  virtual int64_t ActualFileSize() = 0;
  // Cuts the file to newSize, then flushes the operating system's buffers
  // when the session forces flushes.
  virtual void CutFile(int64_t newSize) = 0;
  // One finding, to the repairing cursor's log (dropped when it has none).
  virtual void Log(const std::string& line) = 0;
};

// Index page sizes a table may be created with.
constexpr int32_t kMinIndexPageSize = 1024;
constexpr int32_t kMaxIndexPageSize = 16384;
constexpr bool IsValidIndexPageSize(int32_t size) {
  return size >= kMinIndexPageSize && size <= kMaxIndexPageSize && size % 8 == 0;
}

// 0 when header and definitions are sound; 15878 for a locale that is not
// installed; 8961 for any other fault. `fields` holds header.FieldCount
// definitions.
uint16_t CheckDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields,
                         int64_t fileSize);

// True when nothing was found. Every rule of CheckDataHeader is a finding
// here too, so that a header the repair calls sound opens. When repairing, VersionNum becomes 6,
// NextFreeRecord 0 and the header is marked dirty whatever was found; the
// caller also marks the definitions dirty.
bool RepairDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields,
                      bool verifyOnly, TDataHeaderRepairSite& site);

// Whether a field name begins as the name rules ask: A-Z, a-z, "_" or a code
// from 128 to 254.
bool IsValidFieldNameStart(unsigned char c);

}  // namespace kormel
