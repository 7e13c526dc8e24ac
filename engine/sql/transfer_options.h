// The options of an EXPORT or IMPORT statement as one value: the file, how
// the table is opened, the columns and the text's format. The parser fills
// it; the execution hands its format to the cursor's text transfer
// (text_import_export.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/text_import_export.h"

namespace kormel {

struct TTextTransferOptions {
  std::string FileName;    // after TO or FROM, as written
  bool Exclusive = false;  // EXCLUSIVE: the table is opened for this statement alone
  // COLUMNS (...) as written; none: every field in position order.
  std::optional<std::vector<std::string>> Columns;
  TTextTransferFormat Format{.Delimiter = ',',
                             .DateFormat = "yyyy-mm-dd",
                             .TimeFormat = "hh:mm:ss.zzz ampm",
                             .DecSeparator = '.',
                             .Headers = false};
};

}  // namespace kormel
