/*
 * Reduces a path or file name to the table's name, unifying separators before extraction.
 */
#include "engine/core/table_name.h"

#include "engine/lib/path_utils.h"

namespace kormel {

std::string NormalizeTableName(const std::string& Name, const std::string& Extension) {
  return ExtractBaseFileName(SlashesToBackslashes(Name), Extension).substr(0, kMaxTableNameLength);
}

}  // namespace kormel
