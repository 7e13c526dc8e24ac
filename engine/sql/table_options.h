// The table options a statement writes (CREATE TABLE, ALTER TABLE and a
// SELECT's result table): each one a value only when the statement wrote
// it, so that what was not written is told from what was written with a
// default's value. The parser fills them; preparation and execution read
// them and turn them into the settings the cursor takes (Settings), over
// the values an unwritten option keeps: a new table's defaults, or the
// header of the table an ALTER TABLE changes.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/table_settings.h"

namespace kormel {

// A 256-bit set of characters (SPACE CHARS, INCLUDE CHARS).
using TCharSet = std::bitset<256>;

struct TStatementTableOptions {
  // What a new table has where the statement writes nothing.
  static constexpr int32_t kNewTableIndexPageSize = 4096;
  static constexpr int32_t kNewTableBlobBlockSize = 512;
  static constexpr uint16_t kNewTableUserMajorVersion = 1;

  std::optional<int32_t> LocaleID;            // LOCALE CODE n or LOCALE name
  std::optional<std::string> Password;        // ENCRYPTED WITH; "" decrypts
  std::optional<std::string> Description;     // DESCRIPTION
  std::optional<int32_t> IndexPageSize;       // INDEX PAGE SIZE
  std::optional<int32_t> BlobBlockSize;       // BLOB BLOCK SIZE
  std::optional<uint16_t> UserMajorVersion;   // USER MAJOR VERSION
  std::optional<uint16_t> UserMinorVersion;   // USER MINOR VERSION
  std::optional<int32_t> LastAutoInc;         // LAST AUTOINC
  std::optional<std::vector<std::string>> StopWords;  // TEXT INDEX ... STOP WORDS
  std::optional<TCharSet> SpaceChars;                 // ... SPACE CHARS
  std::optional<TCharSet> IncludeChars;               // ... INCLUDE CHARS

  // ENCRYPTED WITH a non-empty password was written.
  bool Encrypted() const { return Password.has_value() && !Password->empty(); }
  // Any of the full-text index's parameters was written.
  bool TextParametersWritten() const {
    return StopWords.has_value() || SpaceChars.has_value() || IncludeChars.has_value();
  }
  // Any option that changes a table's header or full-text parameters was
  // written (LAST AUTOINC among them).
  bool AnyWritten() const;

  // The header values of a new table: locale 0, version 1.0, no
  // encryption or description, 4,096-byte index pages, 512-byte BLOB
  // blocks and no counter given (-1).
  static TTableSettings NewTableSettings();

  // Unwritten's header values with the written options in their place,
  // LastAutoIncID -1 where LAST AUTOINC is not written. The full-text
  // parameters are the written ones: a stop-word list (empty when only
  // the character sets were written) in the resulting locale whenever any
  // was written, none otherwise, and empty sets where none was written.
  // Fields and indexes are Unwritten's.
  TTableSettings Settings(TTableSettings Unwritten) const;
};

}  // namespace kormel
