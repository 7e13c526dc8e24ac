/*
 * Builds the engine's list of locales and works out, when a locale is first asked for it, the
 * order in which its character codes sort. PopulateLocales has to run before the lookups can find
 * anything; they scan the entries from the front and take the first match. Filling the list again
 * destroys the old entries, and with them the character maps that callers may still hold by
 * reference.
 */
#include "engine/core/data_locale.h"

#include <algorithm>
#include <numeric>

#include "engine/lib/locale_compare.h"
#include "engine/lib/locale_ids.h"
#include "engine/lib/os_layer.h"

namespace kormel {

namespace {

constexpr uint32_t kGermanGermany = 0x0407;

TLocaleCharMap IdentityCharMap() {
  TLocaleCharMap map;
  std::iota(map.begin(), map.end(), 0);
  return map;
}

}  // namespace

const TLocaleCharMap& TDataLocale::GetCharMap() {
  std::call_once(char_map_once_, [this] {
    std::vector<uint8_t> codes(225);
    // 225 codes counted from 31 end at 255, the largest value a uint8_t holds.
    std::iota(codes.begin(), codes.end(), 31);
    if (ID != 0) {
      // Equal-sorting codes keep code order among themselves.
      std::stable_sort(codes.begin(), codes.end(), [this](uint8_t a, uint8_t b) {
        return CompareLocaleChar(ID, static_cast<char>(a), static_cast<char>(b)) < 0;
      });
    }
    for (int i = 0; i < 31; ++i) char_map_[i] = static_cast<uint8_t>(i);
    // Shifts the sorted codes past the fixed ones: codes[0] lands in entry 31, and codes[224], the
    // code that sorts last, in entry 255.
    for (int k = 0; k < 225; ++k) char_map_[31 + k] = codes[k];
    // Set only after the table is full, so a thread that sees CharMapBuilt() return true also sees
    // the finished map.
    char_map_built_.store(true, std::memory_order_release);
  });
  return char_map_;
}

void TDataLocaleList::Clear() {
  // Freed last first, as they were made.
  while (!entries_.empty()) entries_.pop_back();
}

void TDataLocaleList::PopulateLocales(TDataEngine* owner) {
  Clear();
  auto add = [&](uint32_t id, std::string name, std::string short_name) {
    auto locale = std::make_unique<TDataLocale>(owner);
    locale->ID = id;
    locale->Name = std::move(name);
    locale->ShortName = std::move(short_name);
    entries_.push_back(std::move(locale));
  };
  for (const TLocaleIdEntry& entry : LocaleIdEntries()) {
    // Alternate sort orders are passed over here; the German phone book is added by hand below,
    // and only if German (Germany) itself got that far.
    if (entry.AlternateSort || !IsLocaleInstalled(entry.ID)) continue;
    const std::string name = LocaleIdDisplayName(entry.ID);
    if (name.empty() || entry.ShortName == nullptr || *entry.ShortName == 0) continue;
    add(entry.ID, name.substr(0, 255), entry.ShortName);
    if (entry.ID == kGermanGermany && IsLocaleInstalled(kGermanPhoneBookLocaleID))
      add(kGermanPhoneBookLocaleID, "German (German Phone Book)", "DEP");
  }
  // By name, with case, in the engine's byte order for names.
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return CompareLocaleText(0, a->Name, b->Name, 0, false) < 0;
  });
  // Put in after the sort, so it stays entry 0 wherever its name would fall; GetLocaleCharMap
  // falls back on that entry.
  auto ansi = std::make_unique<TDataLocale>(owner);
  ansi->ID = 0;
  ansi->Name = "ANSI Standard";
  ansi->ShortName = "ANSI";
  entries_.insert(entries_.begin(), std::move(ansi));
}

TDataLocale* TDataLocaleList::FindByID(uint32_t locale_id) const {
  for (const auto& entry : entries_)
    if (entry->ID == locale_id) return entry.get();
  return nullptr;
}

bool TDataLocaleList::IsValidLocaleConstant(const std::string& locale_constant) const {
  for (const auto& entry : entries_)
    if (CompareNamesText(entry->Name, locale_constant) == 0) return true;
  return false;
}

// 0 is also the ID of "ANSI Standard", so it takes IsValidLocaleConstant to tell an unknown name
// from that one.
uint32_t TDataLocaleList::ConvertLocaleConstantToID(const std::string& locale_constant) const {
  for (const auto& entry : entries_)
    if (CompareNamesText(entry->Name, locale_constant) == 0) return entry->ID;
  return 0;
}

std::string TDataLocaleList::ConvertIDToLocaleConstant(uint32_t locale_id) const {
  const TDataLocale* entry = FindByID(locale_id);
  return entry != nullptr ? entry->Name : std::string();
}

const TLocaleCharMap& TDataLocaleList::GetLocaleCharMap(uint32_t locale_id) {
  if (TDataLocale* entry = FindByID(locale_id)) return entry->GetCharMap();
  if (!entries_.empty()) return entries_.front()->GetCharMap();
  static const TLocaleCharMap identity = IdentityCharMap();
  return identity;
}

void TDataLocaleList::GetLocaleNames(classlib::TStringList& list) const {
  list.Clear();
  for (const auto& entry : entries_)
    list.AddObject(entry->Name, static_cast<intptr_t>(entry->ID));
}

// Can be true for a locale that PopulateLocales left out, such as one without a display name.
bool IsValidLocale(uint32_t locale_id) { return locale_id == 0 || IsLocaleInstalled(locale_id); }

}  // namespace kormel
