/*
 * Keeps a fixed table that ties numeric locale IDs to ICU locale names and answers questions about
 * it: which entry an ID has, whether ICU can open a collator for it, and what to call it in
 * English. The last two start with the binary search in FindLocaleIdEntry, so an ID outside the
 * table gets false or an empty name without reaching ICU. The table is constant and needs no lock;
 * the remembered collator answers are the only changing state and sit behind a mutex.
 */
#include "engine/lib/locale_ids.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include "engine/lib/ansi_code_page.h"

namespace kormel {

namespace {

// Sorted by ID (checked by a test): FindLocaleIdEntry searches it binarily.
constexpr TLocaleIdEntry kLocales[] = {
    {0x0403, "ca_ES", "CAT", nullptr, false},
    {0x0406, "da_DK", "DAN", nullptr, false},
    {0x0407, "de_DE", "DEU", nullptr, false},
    {0x0409, "en_US", "ENU", nullptr, false},
    {0x040A, "es_ES@collation=traditional", "ESP", "Spanish (Spain, Traditional Sort)", false},
    {0x040B, "fi_FI", "FIN", nullptr, false},
    {0x040C, "fr_FR", "FRA", nullptr, false},
    {0x040F, "is_IS", "ISL", nullptr, false},
    {0x0410, "it_IT", "ITA", nullptr, false},
    {0x0413, "nl_NL", "NLD", nullptr, false},
    {0x0414, "nb_NO", "NOR", nullptr, false},
    {0x0416, "pt_BR", "PTB", nullptr, false},
    {0x041D, "sv_SE", "SVE", nullptr, false},
    {0x0421, "id_ID", "IND", nullptr, false},
    {0x042D, "eu_ES", "EUQ", nullptr, false},
    {0x0436, "af_ZA", "AFK", nullptr, false},
    {0x0438, "fo_FO", "FOS", nullptr, false},
    {0x043E, "ms_MY", "MSL", nullptr, false},
    {0x0441, "sw_KE", "SWK", nullptr, false},
    {0x0456, "gl_ES", "GLC", nullptr, false},
    {0x0807, "de_CH", "DES", nullptr, false},
    {0x0809, "en_GB", "ENG", nullptr, false},
    {0x080A, "es_MX", "ESM", nullptr, false},
    {0x080C, "fr_BE", "FRB", nullptr, false},
    {0x0810, "it_CH", "ITS", nullptr, false},
    {0x0813, "nl_BE", "NLB", nullptr, false},
    {0x0814, "nn_NO", "NON", nullptr, false},
    {0x0816, "pt_PT", "PTG", nullptr, false},
    {0x081D, "sv_FI", "SVF", nullptr, false},
    {0x083E, "ms_BN", "MSB", nullptr, false},
    {0x0C07, "de_AT", "DEA", nullptr, false},
    {0x0C09, "en_AU", "ENA", nullptr, false},
    {0x0C0A, "es_ES", "ESN", nullptr, false},
    {0x0C0C, "fr_CA", "FRC", nullptr, false},
    {0x1007, "de_LU", "DEL", nullptr, false},
    {0x1009, "en_CA", "ENC", nullptr, false},
    {0x100A, "es_GT", "ESG", nullptr, false},
    {0x100C, "fr_CH", "FRS", nullptr, false},
    {0x1407, "de_LI", "DEC", nullptr, false},
    {0x1409, "en_NZ", "ENZ", nullptr, false},
    {0x140A, "es_CR", "ESC", nullptr, false},
    {0x140C, "fr_LU", "FRL", nullptr, false},
    {0x1809, "en_IE", "ENI", nullptr, false},
    {0x180A, "es_PA", "ESA", nullptr, false},
    {0x180C, "fr_MC", "FRM", nullptr, false},
    {0x1C09, "en_ZA", "ENS", nullptr, false},
    {0x1C0A, "es_DO", "ESD", nullptr, false},
    {0x2009, "en_JM", "ENJ", nullptr, false},
    {0x200A, "es_VE", "ESV", nullptr, false},
    {0x2409, "en_029", "ENB", nullptr, false},
    {0x240A, "es_CO", "ESO", nullptr, false},
    {0x2809, "en_BZ", "ENL", nullptr, false},
    {0x280A, "es_PE", "ESR", nullptr, false},
    {0x2C09, "en_TT", "ENT", nullptr, false},
    {0x2C0A, "es_AR", "ESS", nullptr, false},
    {0x3009, "en_ZW", "ENW", nullptr, false},
    {0x300A, "es_EC", "ESF", nullptr, false},
    {0x3409, "en_PH", "ENP", nullptr, false},
    {0x340A, "es_CL", "ESL", nullptr, false},
    {0x380A, "es_UY", "ESY", nullptr, false},
    {0x3C0A, "es_PY", "ESZ", nullptr, false},
    {0x4009, "en_IN", "ENN", nullptr, false},
    {0x400A, "es_BO", "ESB", nullptr, false},
    {0x4409, "en_MY", "ENM", nullptr, false},
    {0x440A, "es_SV", "ESE", nullptr, false},
    {0x4809, "en_SG", "ENE", nullptr, false},
    {0x480A, "es_HN", "ESH", nullptr, false},
    {0x4C0A, "es_NI", "ESI", nullptr, false},
    {0x500A, "es_PR", "ESU", nullptr, false},
    {0x540A, "es_US", "EST", nullptr, false},
    // German with the phone-book sort order (language 7, sub-language 1, sort 1).
    {0x10407, "de_DE@collation=phonebook", "DEP", "German (German Phone Book)", true},
};

}  // namespace

// The span views the static table itself, so it stays valid for the life of the process and nobody
// frees it.
std::span<const TLocaleIdEntry> LocaleIdEntries() { return kLocales; }

// Null means the ID is not listed, which callers must check; a found entry points into the static
// table and is never freed.
const TLocaleIdEntry* FindLocaleIdEntry(uint32_t locale_id) {
  const auto* end = std::end(kLocales);
  const auto* it = std::lower_bound(
      std::begin(kLocales), end, locale_id,
      [](const TLocaleIdEntry& e, uint32_t id) { return e.ID < id; });
  // lower_bound gives the first entry not below the ID, which need not be a match: 0x0408 lands on
  // 0x0409 and 0x0419 on 0x041D, both answered with null. An ID above 0x10407 gives end, which
  // must be ruled out before it is read.
  return (it != end && it->ID == locale_id) ? it : nullptr;
}

bool IsLocaleIdInstalled(uint32_t locale_id) {
  const TLocaleIdEntry* entry = FindLocaleIdEntry(locale_id);
  if (entry == nullptr) return false;
  // Opening a collator loads ICU's data; answer each ID once.
  static std::mutex mutex;
  // Only listed IDs get this far, so the map cannot outgrow the table. A false is remembered like
  // a true and is not tried again.
  static std::unordered_map<uint32_t, bool> answers;
  // Held across ucol_open too, so threads asking for the same new ID open one collator between
  // them; the others wait and then find the answer.
  std::lock_guard<std::mutex> lock(mutex);
  auto found = answers.find(locale_id);
  if (found != answers.end()) return found->second;
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(entry->IcuName, &status);
  // ICU's fallback warnings count as success, so a locale served by its parent's or the root rules
  // is still installed.
  const bool installed = U_SUCCESS(status) && collator != nullptr;
  // The collator was opened only as a probe; just the answer is kept.
  if (collator != nullptr) ucol_close(collator);
  answers.emplace(locale_id, installed);
  return installed;
}

std::string LocaleIdDisplayName(uint32_t locale_id) {
  const TLocaleIdEntry* entry = FindLocaleIdEntry(locale_id);
  if (entry == nullptr) return {};
  // A fixed name wins over ICU's, as for 0x040A and 0x10407, whose ICU names carry a collation
  // keyword.
  if (entry->FixedName != nullptr) return entry->FixedName;
  UChar name[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getDisplayName(entry->IcuName, "en", name, 256, &status);
  std::string text;
  // The status is tested first, so the buffer is not converted after a failed call. A name too
  // long for it is such a failure; one of exactly 256 units only raises a warning and is cut to
  // 255.
  if (U_FAILURE(status) || !UnicodeToAnsi(name, std::min(length, 255), text)) {
    // Not expressible in the engine's code page: fall back to the ICU name.
    return entry->IcuName;
  }
  return text;
}

}  // namespace kormel
