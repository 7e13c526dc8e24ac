// Text comparison as key search and sorting use it: byte order (locale 0)
// against an ICU collation, with and without case, on short key texts;
// beside it the same comparisons made directly: memcmp and strcasecmp, and
// ucol_strcoll on the texts already in UTF-16 under a collator set up as the
// engine sets up its own.
#include <benchmark/benchmark.h>
#include <strings.h>
#include <unicode/ucol.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/lib/ansi_code_page.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/pattern_match.h"

namespace {

using kormel::CompareLocaleText;
using kormel::UpperCaseLocale;

// The 1,024 texts differ only in their number. 7919 is odd and so shares no factor with 1024,
// which makes i * 7919 % 1024 take each value from 0 to 1023 once, in scattered order: 0, 751, 478
// and so on. Two neighbours are therefore never equal, and they first differ just after "Customer
// ". The letters \xFC and \xDF are single bytes; the literal is split before "e" because e is a
// hex digit and would be read into the escape.
std::vector<std::string> KeyTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; ++i)
    texts.push_back("Customer " + std::to_string(i * 7919 % 1024) + " M\xFCller Stra\xDF" "e");
  return texts;
}

void BM_CompareLocaleText(benchmark::State& state) {
  const uint32_t locale = static_cast<uint32_t>(state.range(0));
  const bool case_insensitive = state.range(1) != 0;
  const std::vector<std::string> texts = KeyTexts();
  size_t i = 0;
  for (auto _ : state) {
    // The mask works as a modulo only because the count is a power of two; another size in
    // KeyTexts needs another mask. At i = 1023 the second text wraps round to the first.
    const std::string& a = texts[i & 1023];
    const std::string& b = texts[(i + 1) & 1023];
    benchmark::DoNotOptimize(CompareLocaleText(locale, a.c_str(), b.c_str(), 0, case_insensitive));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
// Each pair is locale, then the case-insensitive flag; 0x0407 is the Windows identifier for German
// (Germany), matching de_DE in the ICU peer.
BENCHMARK(BM_CompareLocaleText)->Args({0, 0})->Args({0, 1})->Args({0x0407, 0})->Args({0x0407, 1});

void BM_PeerMemcmp(benchmark::State& state) {
  const std::vector<std::string> texts = KeyTexts();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = texts[i & 1023];
    const std::string& b = texts[(i + 1) & 1023];
    // One byte past the shorter length takes in its terminating NUL, so a prefix sorts first: "ab"
    // against "abc" compares three bytes, and NUL is below 'c'.
    benchmark::DoNotOptimize(std::memcmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()) + 1));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerMemcmp);

void BM_PeerStrcasecmp(benchmark::State& state) {
  const std::vector<std::string> texts = KeyTexts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(strcasecmp(texts[i & 1023].c_str(), texts[(i + 1) & 1023].c_str()));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerStrcasecmp);

void BM_PeerUcolStrcoll(benchmark::State& state) {
  const bool case_insensitive = state.range(0) != 0;
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("de_DE", &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // Primary strength ignores accents and case, so "Muller" equals "Müller"; the case level set
  // next brings back case alone, without accents.
  ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(collator, UCOL_CASE_LEVEL, case_insensitive ? UCOL_OFF : UCOL_ON, &status);
  std::vector<std::u16string> texts;
  for (const std::string& text : KeyTexts()) {
    std::u16string wide;
    // Without the unsigned cast, \xFC would be sign-extended where char is signed. Widening
    // happens before the loop, so its cost is not timed.
    for (char c : text) wide += static_cast<char16_t>(kormel::AnsiCharToUnicode(static_cast<unsigned char>(c)));
    texts.push_back(wide);
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::u16string& a = texts[i & 1023];
    const std::u16string& b = texts[(i + 1) & 1023];
    benchmark::DoNotOptimize(ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()),
                                          b.data(), static_cast<int32_t>(b.size())));
    ++i;
  }
  ucol_close(collator);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerUcolStrcoll)->Arg(0)->Arg(1);

void BM_UpperCaseLocale(benchmark::State& state) {
  const uint32_t locale = static_cast<uint32_t>(state.range(0));
  // Entry 5 carries the number 683 (39595 % 1024). The buffer is not refilled between passes, so
  // each call gets what the last one left.
  std::string text = KeyTexts()[5];
  for (auto _ : state) {
    UpperCaseLocale(locale, text.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpperCaseLocale)->Arg(0)->Arg(0x0407);

void BM_MatchLike(benchmark::State& state) {
  const std::vector<std::string> texts = KeyTexts();
  size_t i = 0;
  for (auto _ : state) {
    // With % as any run of characters, only numbers starting with 1 match: 1, 10-19, 100-199 and
    // 1000-1023, 135 of the 1,024. The rest time a failed search, which also tries the "er " in
    // "Müller ".
    benchmark::DoNotOptimize(kormel::MatchLike(0, texts[i & 1023].c_str(), "%er 1%M%e", 0));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchLike);

}  // namespace
