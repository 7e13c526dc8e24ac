// Locale comparison and case mapping of the engine's 8-bit texts: the one
// place that chooses between a table's collation and plain byte order.
//
// Locale ID 0 ("ANSI Standard") compares unsigned bytes and maps case with a
// fixed Windows-1252 table (never the host's locale). Any other ID collates
// through ICU with the locale's string sort, non-spacing marks (accents)
// ignored; the case-sensitive comparison still orders case variants, the
// case-insensitive one does not. An ID this engine does not know collates
// with ICU's language-neutral root order.
//
// Results are -1, 0 or 1. All operations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

// Windows-1252 case mapping of one byte: a-z, E0-FE except F7, and the
// pairs 8A/9A, 8C/9C, 8E/9E, 9F/FF. Other bytes map to themselves.
unsigned char AnsiUpperChar(unsigned char c);
unsigned char AnsiLowerChar(unsigned char c);

// Engine names (tables, folders, users) without regard to case: the bytes
// compared after the Windows-1252 upper-casing, a shorter name first.
int CompareNamesText(const std::string& a, const std::string& b);

// Two single characters under a locale (case-sensitive, accents ignored);
// unsigned bytes under locale 0.
int CompareLocaleChar(uint32_t locale_id, char a, char b);

// Two NUL-terminated texts: whole when `length` is 0, otherwise each over at
// most `length` characters (a comparison stops at a NUL of either text).
int CompareLocaleText(uint32_t locale_id, const char* s1, const char* s2, int32_t length,
                      bool case_insensitive);

inline int CompareLocaleText(uint32_t locale_id, const std::string& s1, const std::string& s2,
                             int32_t length, bool case_insensitive) {
  return CompareLocaleText(locale_id, s1.c_str(), s2.c_str(), length, case_insensitive);
}

// Bytes that are equal for two texts exactly when CompareLocaleText answers
// 0 for them whole (length 0): the text itself under locale 0 (upper-cased
// when case_insensitive), the collator's sort key under any other locale
// (the collator's own promise: sort keys compare as the texts collate).
// `text` holds `length` characters and no NUL among them. False, with key
// undefined, when no such key could be made (the caller compares instead).
bool LocaleEqualityKey(uint32_t locale_id, const char* text, size_t length, bool case_insensitive,
                       std::string& key);

// Map a NUL-terminated text in place. A character whose mapping is more than
// one character or has no Windows-1252 code (German sharp s, Turkish dotted
// capital I) keeps its case, so the length never changes.
void UpperCaseLocale(uint32_t locale_id, char* s);
void LowerCaseLocale(uint32_t locale_id, char* s);

// The same over every byte of a string.
void UpperCaseLocale(uint32_t locale_id, std::string& s);
void LowerCaseLocale(uint32_t locale_id, std::string& s);

}  // namespace kormel
