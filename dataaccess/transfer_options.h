// How a dataset's ImportTable and ExportTable read or write delimited
// text: the engine's text format and the fields the lines hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/text_import_export.h"

namespace kormel {

struct TDataSetTransferOptions {
  // Delimiter, date and time formats, decimal separator; Headers: the
  // file's first line names the fields (import reads it, export writes
  // it). The formats are at most 255 characters.
  TTextTransferFormat Format;
  // The fields, in the file's order; none: every field in the cursor's
  // order. Import leaves a field the table lacks empty and reads no list
  // when Headers is set; export refuses an unknown field.
  std::optional<std::vector<std::string>> Fields;
};

}  // namespace kormel
