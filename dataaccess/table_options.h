// What a table component's CreateTable and AlterTable are given besides its
// field and index definitions: one value whose empty fields take the
// defaults written beside them, so a caller names only what it sets.
// Settings() turns it into the engine's TTableSettings (the definitions
// are filled in from the component); its texts are not checked here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/table_settings.h"

namespace kormel {

struct TTableOptions {
  std::optional<int32_t> LocaleID;           // 0: the engine's default locale
  std::optional<uint16_t> UserMajorVersion;  // 1
  std::optional<uint16_t> UserMinorVersion;  // 0
  std::optional<bool> Encrypted;             // false
  std::optional<std::string> Password;       // ""
  std::optional<std::string> Description;    // ""
  std::optional<int32_t> IndexPageSize;      // 4,096
  std::optional<int32_t> BlobBlockSize;      // 512
  // 0; -1 keeps an altered table's counter.
  std::optional<int32_t> LastAutoIncValue;
  // The text-indexed fields, separated by ";"; "" for no text index.
  std::optional<std::string> TextIndexFields;
  // None: the engine's stop words for a new table, the table's own in an
  // alteration.
  std::optional<std::vector<std::string>> TextIndexStopWords;
  // The characters of each set, each listed once or more; "" leaves the set
  // as the stop words are left.
  std::optional<std::string> TextIndexSpaceChars;
  std::optional<std::string> TextIndexIncludeChars;

  // The header settings and text-index parameters as the engine takes them.
  TTableSettings Settings() const;
};

}  // namespace kormel
