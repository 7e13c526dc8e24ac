/*
 * Turns the options a statement wrote into table settings. Settings starts from the caller's
 * values, such as those of NewTableSettings, and replaces a header value only where its option is
 * present; counter and full-text parameters never fall back to the caller's.
 */
#include "engine/sql/table_options.h"

#include <array>

#include "engine/lib/locale_string_list.h"

namespace kormel {

namespace {

TTableCharSet CharSetBytes(const std::optional<TCharSet>& set) {
  TTableCharSet bytes{};
  if (!set.has_value()) return bytes;
  // Character c is bit c % 8 of byte c / 8, lowest bit first: 65 sets bit 1 of byte 8.
  for (size_t c = 0; c < set->size(); ++c)
    if ((*set)[c]) bytes[c / 8] = static_cast<uint8_t>(bytes[c / 8] | (1u << (c % 8)));
  return bytes;
}

}  // namespace

bool TStatementTableOptions::AnyWritten() const {
  return LocaleID.has_value() || Password.has_value() || Description.has_value() ||
         IndexPageSize.has_value() || BlobBlockSize.has_value() ||
         UserMajorVersion.has_value() || UserMinorVersion.has_value() ||
         LastAutoInc.has_value() || TextParametersWritten();
}

TTableSettings TStatementTableOptions::NewTableSettings() {
  TTableSettings settings;
  settings.LocaleID = 0;
  settings.UserMajorVersion = kNewTableUserMajorVersion;
  settings.UserMinorVersion = 0;
  settings.IndexPageSize = kNewTableIndexPageSize;
  settings.BlobBlockSize = kNewTableBlobBlockSize;
  settings.LastAutoIncID = -1;
  return settings;
}

TTableSettings TStatementTableOptions::Settings(TTableSettings Unwritten) const {
  TTableSettings settings = std::move(Unwritten);
  settings.LocaleID = LocaleID.value_or(settings.LocaleID);
  // A written empty password sets Encrypted to false and empties Password; an unwritten one leaves
  // both as passed in.
  if (Password.has_value()) {
    settings.Encrypted = Encrypted();
    settings.Password = *Password;
  }
  settings.Description = Description.value_or(settings.Description);
  settings.IndexPageSize = IndexPageSize.value_or(settings.IndexPageSize);
  settings.BlobBlockSize = BlobBlockSize.value_or(settings.BlobBlockSize);
  settings.UserMajorVersion = UserMajorVersion.value_or(settings.UserMajorVersion);
  settings.UserMinorVersion = UserMinorVersion.value_or(settings.UserMinorVersion);
  settings.LastAutoIncID = LastAutoInc.value_or(-1);
  // Without the reset, a list carried in by Unwritten would survive a statement that wrote no text
  // parameter.
  settings.TextStopWords.reset();
  if (TextParametersWritten()) {
    TLocaleStringList& words = settings.TextStopWords.emplace();
    // Needs the LocaleID resolved above, and comes before the first Add so that no word enters
    // under another locale.
    words.SetLocaleID(static_cast<uint32_t>(settings.LocaleID));
    if (StopWords.has_value())
      for (const std::string& word : *StopWords) words.Add(word);
  }
  settings.TextSpaceChars = CharSetBytes(SpaceChars);
  settings.TextIncludeChars = CharSetBytes(IncludeChars);
  return settings;
}

}  // namespace kormel
