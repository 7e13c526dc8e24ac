#include "engine/lib/locale_compare.h"
#include "engine/lib/same_names.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <emmintrin.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "engine/lib/ansi_code_page.h"
#include "engine/lib/locale_ids.h"

namespace kormel {

namespace {

struct AnsiCaseTables {
  unsigned char upper[256] = {};
  unsigned char lower[256] = {};

  constexpr AnsiCaseTables() {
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

// Built while compiling: comparisons read it without a guard.
constexpr AnsiCaseTables kAnsiCase;

const AnsiCaseTables& AnsiCase() { return kAnsiCase; }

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

const LocaleCollation& RegisteredCollation(uint32_t locale_id) {
  // Deliberately never freed: comparisons may run during static destruction.
  static CollationRegistry* registry = new CollationRegistry;
  return registry->Get(locale_id);
}

// Comparison sits on the hottest paths (key search, filters, sorting), and
// one thread mostly works under one locale: remember the last one per thread,
// looked at before anything else.
inline const LocaleCollation& CollationFor(uint32_t locale_id) {
  thread_local uint32_t last_id = 0;
  thread_local const LocaleCollation* last = nullptr;
  if (last == nullptr || last_id != locale_id) [[unlikely]] {
    last = &RegisteredCollation(locale_id);
    last_id = locale_id;
  }
  return *last;
}

// Texts are read 16 bytes at a time, which may take in bytes after a text's
// end. Such a read stays inside the smallest page (every page size is a
// multiple of it), so it never faults; where a block would reach into the
// next page, the bytes are read one at a time instead. The address sanitizer
// is told not to count the bytes after an end against these functions.
constexpr uintptr_t kSmallestPage = 4096;

inline bool NearPageEnd(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & (kSmallestPage - 1)) > kSmallestPage - 16;
}

// The length of a text, at most limit, as strnlen finds it but inline, since
// every comparison under a locale needs both lengths. Aligned blocks never
// reach into the next page.
__attribute__((no_sanitize_address)) inline size_t TextLength(const char* text, size_t limit) {
  const __m128i zero = _mm_setzero_si128();
  const uintptr_t address = reinterpret_cast<uintptr_t>(text);
  const unsigned skip = static_cast<unsigned>(address & 15);
  const auto* block = reinterpret_cast<const __m128i*>(address - skip);
  unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero))) >> skip;
  size_t length = 0;
  size_t in_block = 16 - skip;
  for (;;) {
    if (zeros != 0) return std::min(length + static_cast<unsigned>(std::countr_zero(zeros)), limit);
    length += in_block;
    if (length >= limit) return limit;
    ++block;
    in_block = 16;
    zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
  }
}

// Widens a text up to its zero, at most limit characters, into out, which
// has room for `room` characters and 16 more; answers the text's length, or
// SIZE_MAX when it is longer than room (out then holds only a part), in one
// pass over the text.
__attribute__((no_sanitize_address)) inline size_t WidenText(const char* text, size_t limit,
                                                             UChar* out, size_t room) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (;;) {
    if (i >= limit) return limit;
    if (NearPageEnd(text + i)) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == 0) return i;
      if (i >= room) return SIZE_MAX;
      out[i++] = AnsiCharToUnicode(c);
      continue;
    }
    if (i >= room) return SIZE_MAX;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    // Bytes 80-9F are the only ones whose code is not their value.
    const __m128i top3 = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xE0)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(top3, _mm_set1_epi8(static_cast<char>(0x80)))) != 0) {
      alignas(16) unsigned char block[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(block), bytes);
      for (int k = 0; k < 16; ++k) out[i + k] = AnsiCharToUnicode(block[k]);
    }
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    if (zeros != 0) return std::min(i + static_cast<unsigned>(std::countr_zero(zeros)), limit);
    i += 16;
  }
}

// Locale 0 without regard to case: equal bytes are passed over 16 at a time,
// and only where the texts differ (or end) are bytes compared through the
// case table. A comparison stops at the zero that ends both texts and after
// limit bytes.
__attribute__((no_sanitize_address)) int CompareAnsiNoCase(const unsigned char* a,
                                                           const unsigned char* b, size_t limit) {
  const unsigned char* upper = kAnsiCase.upper;
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  while (i < limit) {
    if (NearPageEnd(a + i) || NearPageEnd(b + i)) {
      const unsigned char ca = a[i], cb = b[i];
      if (ca != cb) {
        if (upper[ca] != upper[cb]) return upper[ca] < upper[cb] ? -1 : 1;
      } else if (ca == 0) {
        return 0;
      }
      ++i;
      continue;
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Bytes that differ or end the first text (and so both, when equal).
    const __m128i differ = _mm_xor_si128(_mm_cmpeq_epi8(x, y), _mm_set1_epi8(-1));
    const unsigned stops =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, zero), differ)));
    if (stops == 0) {
      i += 16;
      continue;
    }
    i += static_cast<unsigned>(std::countr_zero(stops));
    if (i >= limit) break;
    const unsigned char ca = a[i], cb = b[i];
    if (ca == cb) return 0;  // both texts end here
    if (upper[ca] != upper[cb]) return upper[ca] < upper[cb] ? -1 : 1;
    ++i;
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

bool SameNamesText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const unsigned char* upper = AnsiCase().upper;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

int CompareLocaleChar(uint32_t locale_id, char a, char b) {
  if (a == b) return 0;
  const UCollator* collator = locale_id == 0 ? nullptr : CollationFor(locale_id).case_sensitive;
  if (collator == nullptr)
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
  const UChar wa = AnsiCharToUnicode(static_cast<unsigned char>(a));
  const UChar wb = AnsiCharToUnicode(static_cast<unsigned char>(b));
  return ucol_strcoll(collator, &wa, 1, &wb, 1);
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
  const size_t limit = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
  const LocaleCollation& collation = CollationFor(locale_id);
  const UCollator* collator =
      case_insensitive ? collation.case_insensitive : collation.case_sensitive;
  if (collator == nullptr) {
    // No collator could be opened: byte order.
    const size_t n1 = TextLength(s1, limit), n2 = TextLength(s2, limit);
    const int c = std::memcmp(s1, s2, std::min(n1, n2));
    if (c != 0) return Sign(c);
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
  }
  // Both texts widened in the same pass that finds their ends, each into
  // half of a stack buffer that holds the longest keys; only longer texts
  // take the heap.
  constexpr size_t kRoom = 4608;
  UChar wide[2][kRoom + 16];
  size_t n1 = WidenText(s1, limit, wide[0], kRoom);
  size_t n2 = WidenText(s2, limit, wide[1], kRoom);
  if (n1 != SIZE_MAX && n2 != SIZE_MAX) {
    return ucol_strcoll(collator, wide[0], static_cast<int32_t>(n1), wide[1],
                        static_cast<int32_t>(n2));
  }
  n1 = TextLength(s1, limit);
  n2 = TextLength(s2, limit);
  std::vector<UChar> long_texts((n1 + 17) + (n2 + 17));
  UChar* w1 = long_texts.data();
  UChar* w2 = w1 + n1 + 17;
  WidenText(s1, limit, w1, n1 + 1);
  WidenText(s2, limit, w2, n2 + 1);
  return ucol_strcoll(collator, w1, static_cast<int32_t>(n1), w2, static_cast<int32_t>(n2));
}

bool LocaleEqualityKey(uint32_t locale_id, const char* text, size_t length, bool case_insensitive,
                       std::string& key) {
  key.assign(text, length);
  if (locale_id == 0) {
    if (case_insensitive) MapInPlace(kAnsiCase.upper, key);
    return true;
  }
  const LocaleCollation& collation = CollationFor(locale_id);
  const UCollator* collator =
      case_insensitive ? collation.case_insensitive : collation.case_sensitive;
  if (collator == nullptr) return true;  // byte order, as the comparison falls back to
  if (length > static_cast<size_t>(INT32_MAX) / 4) return false;
  std::vector<UChar> wide(length + 1);
  for (size_t i = 0; i < length; ++i)
    wide[i] = AnsiCharToUnicode(static_cast<unsigned char>(text[i]));
  key.resize(std::max<size_t>(64, length * 4));
  for (int round = 0; round < 2; ++round) {
    const int32_t needed = ucol_getSortKey(collator, wide.data(), static_cast<int32_t>(length),
                                           reinterpret_cast<uint8_t*>(key.data()),
                                           static_cast<int32_t>(key.size()));
    if (needed <= 0) return false;
    const bool fitted = static_cast<size_t>(needed) <= key.size();
    key.resize(static_cast<size_t>(needed));
    if (fitted) return true;
  }
  return false;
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
