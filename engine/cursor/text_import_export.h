// Delimited text in and out of a table: the records of a cursor's view
// written as lines, and lines appended as records through the cursor.
//
// Lines end in CR LF; fields are separated by Delimiter and may be quoted
// in ' or " (the quote doubled inside). FieldList entry i describes column
// i (nullptr: skipped on import). Each answers the records it handled;
// errors are 11309 (import, with line and column) and 11310 (export).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_format.h"

namespace kormel {

class TDataCursor;

// How the text is written: its column delimiter, the formats of its date,
// time and decimal values, and whether a first line names the columns.
struct TTextTransferFormat {
  char Delimiter = ',';
  std::string DateFormat;
  std::string TimeFormat;
  char DecSeparator = '.';
  bool Headers = false;
};

// Appends the file's lines to the cursor's table; with Format.Headers the
// first line names the columns and FieldCount becomes their count. The
// cursor's view is refreshed on every way out.
int32_t ImportTable(TDataCursor& Cursor, const std::string& FileName,
                    const TTextTransferFormat& Format, uint16_t& FieldCount,
                    std::vector<TFieldDefinition*>& FieldList, uint16_t ListCapacity);
// Writes the cursor's view from its first record on, with a line of field
// names first when Format.Headers.
int32_t ExportTable(TDataCursor& Cursor, const std::string& FileName,
                    const TTextTransferFormat& Format, uint16_t FieldCount,
                    const std::vector<TFieldDefinition*>& FieldList, uint16_t ListCapacity);

// Both take the cursor's own path record by record while this is set (an
// export steps through the view, an import posts each line): for tests that
// hold the two paths against each other.
void SetRecordByRecordTextTransfers(bool Value);
bool RecordByRecordTextTransfers();

}  // namespace kormel
