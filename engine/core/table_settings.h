// The settings and definitions of a table as one value: what a table is
// created with and what an alteration gives it. The table component, the SQL
// processor and the cursor's own work tables fill one; the cursor checks and
// completes it (TDataCursor::CheckTableDefinitions: rounding, offsets, data
// and key sizes) and hands it on to the folder, which makes the files from
// it. Nothing here is checked by the value itself: it is plain data, and
// the limits below are the ones the cursor's checks hold it to, with the
// engine error each broken limit raises.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_definition.h"
#include "engine/lib/locale_string_list.h"

namespace kormel {

// A set of 256 characters, bit c % 8 of byte c / 8 for character c.
using TTableCharSet = std::array<uint8_t, 32>;

struct TTableSettings {
  // The locale that orders and compares text: 0 the engine's default, any
  // other an installed locale (else KORMEL_CANNOTLOADLDDRV).
  int32_t LocaleID = 0;
  // The user's own version numbers of the structure; stored, not used.
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  // An encrypted table needs a Password of 1 to 128 characters that is not
  // all blanks (else KORMEL_INVALIDPASSWORD); only its digest is stored.
  bool Encrypted = false;
  std::string Password;
  // At most 100 characters are kept in the data header.
  std::string Description;
  // 1,024 to 16,384 after rounding up to a multiple of 8 (else
  // KORMEL_INDEXLIMIT); no default, the caller chooses.
  int32_t IndexPageSize = 0;
  // 64 to 65,536 after rounding up to a multiple of 8 (else
  // KORMEL_BLOBLIMIT); no default, the caller chooses.
  int32_t BlobBlockSize = 0;
  // The last auto-increment value given out; -1 none: a new table counts
  // from 0, an alteration keeps the table's counter. An alteration never
  // lowers the counter.
  int32_t LastAutoIncID = 0;
  // The fields in order, 1 to 1,024 of them (else KORMEL_FLDLIMIT). A new
  // table's numbers are its positions; in an alteration a field's number
  // names the stored field whose values it carries on, and a number no
  // stored field has makes a new, empty field.
  std::vector<TFieldDefinition> FieldDefinitions;
  // Slot 0 the primary index (no key field: the automatic one on the record
  // ID), slots 1 to SecondaryIndexCount the secondary indexes, slot 31 the
  // full-text index (its key fields the text-indexed fields, none for no
  // text index). Fewer than 32 slots are filled up with empty ones.
  std::vector<TIndexDefinition> IndexDefinitions;
  // 0 to 30 (else KORMEL_INDEXLIMIT).
  int32_t SecondaryIndexCount = 0;
  // The full-text index's parameters. No stop-word list and an empty set
  // leave them as they are: the engine's defaults for a new table, the
  // table's own in an alteration.
  std::optional<TLocaleStringList> TextStopWords;
  TTableCharSet TextSpaceChars{};
  TTableCharSet TextIncludeChars{};
};

// The same table would be made from either: every setting and every
// definition equal, member by member. Settings with stop words of their own
// are never taken as the same (the lists are not compared).
inline bool SameTableShape(const TTableSettings& A, const TTableSettings& B) {
  return !A.TextStopWords && !B.TextStopWords && A.LocaleID == B.LocaleID &&
         A.UserMajorVersion == B.UserMajorVersion && A.UserMinorVersion == B.UserMinorVersion &&
         A.Encrypted == B.Encrypted && A.Password == B.Password &&
         A.Description == B.Description && A.IndexPageSize == B.IndexPageSize &&
         A.BlobBlockSize == B.BlobBlockSize && A.LastAutoIncID == B.LastAutoIncID &&
         A.SecondaryIndexCount == B.SecondaryIndexCount &&
         A.TextSpaceChars == B.TextSpaceChars && A.TextIncludeChars == B.TextIncludeChars &&
         A.FieldDefinitions == B.FieldDefinitions && A.IndexDefinitions == B.IndexDefinitions;
}

}  // namespace kormel
