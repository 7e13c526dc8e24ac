/*
 * Resolves a table's optional values into plain engine settings, packing the two character texts
 * into bit sets.
 */
#include "dataaccess/table_options.h"

#include "engine/lib/locale_string_list.h"

namespace kormel {

namespace {

TTableCharSet CharSet(const std::string& Text) {
  TTableCharSet set{};
  // Marks one bit per byte value: 'A' is 65, so bit 1 of byte 8. The unsigned type keeps values
  // above 127 from giving a negative index.
  for (unsigned char c : Text) set[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  return set;
}

}  // namespace

TTableSettings TTableOptions::Settings() const {
  TTableSettings settings;
  settings.LocaleID = LocaleID.value_or(0);
  settings.UserMajorVersion = UserMajorVersion.value_or(1);
  settings.UserMinorVersion = UserMinorVersion.value_or(0);
  settings.Encrypted = Encrypted.value_or(false);
  settings.Password = Password.value_or("");
  settings.Description = Description.value_or("");
  settings.IndexPageSize = IndexPageSize.value_or(4096);
  settings.BlobBlockSize = BlobBlockSize.value_or(512);
  settings.LastAutoIncID = LastAutoIncValue.value_or(0);
  // Unset, TextStopWords stays without a value; a given but empty list yields an empty one.
  if (TextIndexStopWords) {
    TLocaleStringList& words = settings.TextStopWords.emplace();
    for (const std::string& word : *TextIndexStopWords) words.Add(word);
  }
  settings.TextSpaceChars = CharSet(TextIndexSpaceChars.value_or(""));
  settings.TextIncludeChars = CharSet(TextIndexIncludeChars.value_or(""));
  return settings;
}

}  // namespace kormel
