#include "engine/lib/locale_compare.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "engine/lib/ansi_code_page.h"
#include "engine/lib/locale_ids.h"

namespace kormel {

namespace {

struct AnsiCaseTables {
  unsigned char upper[256];
  unsigned char lower[256];

  AnsiCaseTables() {
    for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<unsigned char>(c);
    auto pair = [this](int up, int low) {
      upper[low] = static_cast<unsigned char>(up);
      lower[up] = static_cast<unsigned char>(low);
    };
    for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
    for (int c = 0xC0; c <= 0xDE; ++c)
      if (c != 0xD7) pair(c, c + 32);  // D7 and F7 are the multiplication and division signs
    pair(0x8A, 0x9A);
    pair(0x8C, 0x9C);
    pair(0x8E, 0x9E);
    pair(0x9F, 0xFF);
  }
};

const AnsiCaseTables& AnsiCase() {
  static const AnsiCaseTables tables;
  return tables;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// One locale's collators and case tables, made on first use and kept for the
// life of the process. ucol_strcoll only reads a collator, so the collators
// are shared by all threads without a lock.
struct LocaleCollation {
  UCollator* case_sensitive = nullptr;
  UCollator* case_insensitive = nullptr;
  unsigned char upper[256];
  unsigned char lower[256];
};

UCollator* OpenCollator(const char* icu_name, bool case_level) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(icu_name, &status);
  if (U_FAILURE(status)) {
    if (collator != nullptr) ucol_close(collator);
    status = U_ZERO_ERROR;
    collator = ucol_open("", &status);  // root order
    if (U_FAILURE(status)) return nullptr;
  }
  // Punctuation is significant (string sort); accents are ignored (primary
  // strength); the case level, when on, orders case variants of equal texts.
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, case_level ? UCOL_ON : UCOL_OFF, &status);
  return collator;
}

void BuildCaseTable(const char* icu_name, bool upper, unsigned char* table) {
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<unsigned char>(c);
    if (c == 0) continue;
    const UChar source = AnsiCharToUnicode(static_cast<unsigned char>(c));
    UChar mapped[4];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = upper ? u_strToUpper(mapped, 4, &source, 1, icu_name, &status)
                                 : u_strToLower(mapped, 4, &source, 1, icu_name, &status);
    if (U_FAILURE(status) || length != 1) continue;
    const int ansi = UnicodeCharToAnsi(mapped[0]);
    if (ansi > 0) table[c] = static_cast<unsigned char>(ansi);
  }
}

std::unique_ptr<LocaleCollation> MakeLocaleCollation(uint32_t locale_id) {
  const TLocaleIdEntry* entry = FindLocaleIdEntry(locale_id);
  const char* icu_name = entry != nullptr ? entry->IcuName : "";
  auto collation = std::make_unique<LocaleCollation>();
  collation->case_sensitive = OpenCollator(icu_name, true);
  collation->case_insensitive = OpenCollator(icu_name, false);
  BuildCaseTable(icu_name, true, collation->upper);
  BuildCaseTable(icu_name, false, collation->lower);
  return collation;
}

class CollationRegistry {
 public:
  const LocaleCollation& Get(uint32_t locale_id) {
    {
      std::shared_lock<std::shared_mutex> lock(mutex_);
      auto found = entries_.find(locale_id);
      if (found != entries_.end()) return *found->second;
    }
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto& slot = entries_[locale_id];
    if (!slot) slot = MakeLocaleCollation(locale_id);
    return *slot;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<uint32_t, std::unique_ptr<LocaleCollation>> entries_;
};

// Comparison sits on the hottest paths (key search, filters, sorting), and
// one thread mostly works under one locale: remember the last one per thread.
const LocaleCollation& CollationFor(uint32_t locale_id) {
  // Deliberately never freed: comparisons may run during static destruction.
  static CollationRegistry* registry = new CollationRegistry;
  thread_local uint32_t last_id = 0;
  thread_local const LocaleCollation* last = nullptr;
  if (last == nullptr || last_id != locale_id) {
    last = &registry->Get(locale_id);
    last_id = locale_id;
  }
  return *last;
}

// Widens a Windows-1252 text into a stack buffer, or the heap when long.
class WideText {
 public:
  WideText(const char* text, size_t length) : length_(static_cast<int32_t>(length)) {
    UChar* out = stack_;
    if (length > kStackChars) {
      heap_ = std::make_unique<UChar[]>(length);
      out = heap_.get();
    }
    for (size_t i = 0; i < length; ++i)
      out[i] = AnsiCharToUnicode(static_cast<unsigned char>(text[i]));
    data_ = out;
  }
  const UChar* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  static constexpr size_t kStackChars = 256;
  UChar stack_[kStackChars];
  std::unique_ptr<UChar[]> heap_;
  const UChar* data_ = nullptr;
  int32_t length_;
};

int Collate(const UCollator* collator, const char* s1, size_t n1, const char* s2, size_t n2) {
  if (n1 == n2 && std::memcmp(s1, s2, n1) == 0) return 0;
  if (collator == nullptr) {
    const int c = std::memcmp(s1, s2, n1 < n2 ? n1 : n2);
    if (c != 0) return Sign(c);
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
  }
  const WideText w1(s1, n1);
  const WideText w2(s2, n2);
  return ucol_strcoll(collator, w1.data(), w1.length(), w2.data(), w2.length());
}

int CompareAnsiNoCase(const unsigned char* a, const unsigned char* b, size_t limit) {
  const unsigned char* upper = AnsiCase().upper;
  for (size_t i = 0; i < limit; ++i) {
    const unsigned char ca = upper[a[i]];
    const unsigned char cb = upper[b[i]];
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;  // both texts end here
  }
  return 0;
}

void MapInPlace(const unsigned char* table, char* s) {
  for (; *s != 0; ++s) *s = static_cast<char>(table[static_cast<unsigned char>(*s)]);
}

void MapInPlace(const unsigned char* table, std::string& s) {
  for (char& c : s) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
}

}  // namespace

unsigned char AnsiUpperChar(unsigned char c) { return AnsiCase().upper[c]; }
unsigned char AnsiLowerChar(unsigned char c) { return AnsiCase().lower[c]; }

int CompareNamesText(const std::string& a, const std::string& b) {
  const unsigned char* upper = AnsiCase().upper;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = upper[static_cast<unsigned char>(a[i])];
    const unsigned char cb = upper[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareLocaleChar(uint32_t locale_id, char a, char b) {
  if (a == b) return 0;
  if (locale_id == 0)
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
  return Collate(CollationFor(locale_id).case_sensitive, &a, 1, &b, 1);
}

int CompareLocaleText(uint32_t locale_id, const char* s1, const char* s2, int32_t length,
                      bool case_insensitive) {
  if (locale_id == 0) {
    // A comparison with a length stops at a NUL that ends both texts: the
    // bytes after it are stale buffer contents, not text.
    if (case_insensitive) {
      return CompareAnsiNoCase(reinterpret_cast<const unsigned char*>(s1),
                               reinterpret_cast<const unsigned char*>(s2),
                               length > 0 ? static_cast<size_t>(length) : SIZE_MAX);
    }
    return Sign(length > 0 ? std::strncmp(s1, s2, static_cast<size_t>(length))
                           : std::strcmp(s1, s2));
  }
  const size_t n1 = length > 0 ? strnlen(s1, static_cast<size_t>(length)) : std::strlen(s1);
  const size_t n2 = length > 0 ? strnlen(s2, static_cast<size_t>(length)) : std::strlen(s2);
  const LocaleCollation& collation = CollationFor(locale_id);
  return Collate(case_insensitive ? collation.case_insensitive : collation.case_sensitive, s1, n1,
                 s2, n2);
}

void UpperCaseLocale(uint32_t locale_id, char* s) {
  MapInPlace(locale_id == 0 ? AnsiCase().upper : CollationFor(locale_id).upper, s);
}

void LowerCaseLocale(uint32_t locale_id, char* s) {
  MapInPlace(locale_id == 0 ? AnsiCase().lower : CollationFor(locale_id).lower, s);
}

void UpperCaseLocale(uint32_t locale_id, std::string& s) {
  MapInPlace(locale_id == 0 ? AnsiCase().upper : CollationFor(locale_id).upper, s);
}

void LowerCaseLocale(uint32_t locale_id, std::string& s) {
  MapInPlace(locale_id == 0 ? AnsiCase().lower : CollationFor(locale_id).lower, s);
}

}  // namespace kormel
