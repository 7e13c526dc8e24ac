// The Windows locale IDs this engine knows, with the ICU locale that stands in
// for each. Engine text is Windows-1252, so the table holds the locales whose
// Windows ANSI code page is 1252: a text of any other script could not be
// stored in a table in the first place. This table alone decides which IDs
// exist; an ID is installed when it is listed and ICU opens a collator for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kormel {

struct TLocaleIdEntry {
  uint32_t ID;
  const char* IcuName;    // ICU locale, with a collation keyword where the sort differs
  const char* ShortName;  // the Windows abbreviated language name
  const char* FixedName;  // a name of our own, or nullptr to take ICU's display name
  bool AlternateSort;     // a second sort order of a language, not listed on its own
};

// Every known locale, in ID order.
std::span<const TLocaleIdEntry> LocaleIdEntries();

// nullptr when the ID is not in the table (0 is never in it).
const TLocaleIdEntry* FindLocaleIdEntry(uint32_t locale_id);

// True for a listed ID whose collator ICU can open. 0 is not answered here:
// it is the engine's own byte-order locale, valid everywhere.
bool IsLocaleIdInstalled(uint32_t locale_id);

// The locale's English display name in Windows-1252 ("German (Germany)");
// empty for an unknown ID.
std::string LocaleIdDisplayName(uint32_t locale_id);

}  // namespace kormel
