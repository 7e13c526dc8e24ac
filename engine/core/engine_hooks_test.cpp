/*
 * Drives the engine's replaceable hooks (cipher, compression, text indexing, custom functions,
 * triggers and errors), first on a small TEngineHooks subclass and then on a real TDataEngine.
 * Callbacks that keep records get the address of a local struct or flag as their intptr_t client
 * value and cast it back, so that object must outlive the calls. The failing cases pin down three
 * policies: compression failures and function-list limits surface as EKORMELEngineError codes,
 * cipher and trigger exceptions pass through unchanged, and text filter failures are swallowed.
 */
#include "engine/core/engine_hooks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_string_list.h"

namespace kormel {
namespace {

// Stands in for a session: the hooks only pass it through and ask the
// engine object for its flag.
struct FakeSession {
  bool inside_engine = false;
  // Lets a test tell "never touched" from "raised and then restored", which leave the same flag
  // value.
  int flag_writes = 0;
};
// The result must never be used as a real TDataSession. It is only good for hooks whose flag
// accessors cast it back, as TestHooks does.
TDataSession* AsSession(FakeSession* s) { return reinterpret_cast<TDataSession*>(s); }

class TestHooks : public TEngineHooks {
 protected:
  bool GetSessionInsideEngine(TDataSession* session) override {
    return reinterpret_cast<FakeSession*>(session)->inside_engine;
  }
  void SetSessionInsideEngine(TDataSession* session, bool value) override {
    auto* s = reinterpret_cast<FakeSession*>(session);
    s->inside_engine = value;
    ++s->flag_writes;
  }
};

// Returns 0 when the call does not throw, so comparing with a real code also proves that it threw.
// Exceptions of other types are not caught here and fail the test, which is how the callers know a
// callback's std::runtime_error was converted.
uint16_t HookCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EKORMELEngineError& e) {
    EXPECT_TRUE(e.ErrorTableName.empty() && e.ErrorDatabaseName.empty() && e.ErrorFieldName.empty());
    return e.ErrorCode;
  }
  return 0;
}

const uint8_t kKey[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                          0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// The 20 bytes make two whole 8-byte blocks and a 4-byte tail, so one buffer covers the first
// block, the chained block and the part left alone.
TEST(EngineHooksCipher, BuiltInBlowfishEnciphersWholeBlocksFromTheIVEachTime) {
  TestHooks hooks;
  std::vector<uint8_t> state;
  hooks.CryptoInit(kKey, 16, state);
  ASSERT_EQ(state.size(), 4184u);

  uint8_t plain[20] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  // Bytes 8 to 19 hold their own index, which gives the second block and the tail known contents
  // that are not zero.
  for (int i = 8; i < 20; ++i) plain[i] = static_cast<uint8_t>(i);
  uint8_t first[20], second[20];
  std::memcpy(first, plain, 20);
  std::memcpy(second, plain, 20);
  hooks.Encrypt(state.data(), first, 20);
  hooks.Encrypt(state.data(), second, 20);

  const uint8_t published[8] = {0x93, 0x14, 0x28, 0x87, 0xEE, 0x3B, 0xE1, 0x5C};
  EXPECT_EQ(std::memcmp(first, published, 8), 0);  // zero IV: the plain encipherment
  EXPECT_NE(std::memcmp(first + 8, plain + 8, 8), 0);
  EXPECT_EQ(std::memcmp(first + 16, plain + 16, 4), 0);  // the tail stays plain
  EXPECT_EQ(std::memcmp(first, second, 20), 0);         // each buffer from the IV

  // The state has already been through two Encrypt calls; this only succeeds because it is back at
  // the IV when Decrypt starts.
  hooks.Decrypt(state.data(), first, 20);
  EXPECT_EQ(std::memcmp(first, plain, 20), 0);

  // Without the reset between buffers the chain carries over and the second
  // buffer deciphers wrongly.
  uint8_t a[16], b[16];
  std::memcpy(a, plain, 16);
  std::memcpy(b, plain, 16);
  hooks.Encrypt(state.data(), a, 16);
  hooks.Encrypt(state.data(), b, 16);
  // DecryptBlock works on a single block and does not reset the chain. The blocks of a decipher
  // correctly because Encrypt left the chain at the IV; the first block of b is then deciphered
  // with the chain left by the last block of a.
  for (int i = 0; i < 16; i += 8) hooks.DecryptBlock(state.data(), a + i);
  for (int i = 0; i < 16; i += 8) hooks.DecryptBlock(state.data(), b + i);
  EXPECT_EQ(std::memcmp(a, plain, 16), 0);
  EXPECT_NE(std::memcmp(b, plain, 8), 0);
}

struct CipherCounts {
  int blocks = 0;
  int resets = 0;
  // Zero-based index over all blocks counted so far, not within one buffer. The default of -1
  // never matches, as blocks starts at 0 and only grows.
  int fail_at_block = -1;
};

// The count is compared before it is incremented, yet the increment happens even when the call
// throws, so a failed block is counted too. Flipping the first byte leaves a visible mark of each
// processed block.
void CountingEncrypt(intptr_t client, void*, uint8_t* block) {
  auto* c = reinterpret_cast<CipherCounts*>(client);
  if (c->blocks++ == c->fail_at_block) throw std::runtime_error("cipher failed");
  block[0] ^= 0xFF;
}
void CountingReset(intptr_t client, void*) { ++reinterpret_cast<CipherCounts*>(client)->resets; }

// The state pointer may be null here because both callbacks ignore it; with the built-in cipher a
// state from CryptoInit is needed.
TEST(EngineHooksCipher, CallbacksReplaceTheCipherAndTheChainIsAlwaysReset) {
  CipherCounts counts;
  TestHooks hooks;
  hooks.SetEncryptBlockCallback(reinterpret_cast<intptr_t>(&counts), CountingEncrypt);
  hooks.SetCryptoResetCallback(reinterpret_cast<intptr_t>(&counts), CountingReset);

  uint8_t buffer[24] = {};
  hooks.Encrypt(nullptr, buffer, 7);  // shorter than a block: untouched, still reset
  EXPECT_EQ(counts.blocks, 0);
  EXPECT_EQ(counts.resets, 1);
  EXPECT_EQ(buffer[0], 0);

  hooks.Encrypt(nullptr, buffer, 24);
  // 24 bytes are 3 blocks of 8, and the reset comes once per buffer, not once per block.
  EXPECT_EQ(counts.blocks, 3);
  EXPECT_EQ(counts.resets, 2);

  // Three blocks are counted so far, so the next buffer's blocks see the counts 3 and 4, and the
  // second one throws.
  counts.fail_at_block = 4;  // the second block of the next buffer
  EXPECT_THROW(hooks.Encrypt(nullptr, buffer, 24), std::runtime_error);
  // The reset also runs when the cipher throws; otherwise the next buffer would start from a
  // half-used chain.
  EXPECT_EQ(counts.resets, 3);

  // A null procedure restores the built-in cipher.
  hooks.SetEncryptBlockCallback(0, nullptr);
  hooks.SetCryptoResetCallback(0, nullptr);
  std::vector<uint8_t> state;
  hooks.CryptoInit(kKey, 16, state);
  uint8_t block[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  hooks.Encrypt(state.data(), block, 8);
  // Same key and plain text as in the first cipher test, so the first enciphered byte must be the
  // same 0x93.
  EXPECT_EQ(block[0], 0x93);
}

void FailingCompress(intptr_t, const void*, uint32_t, uint8_t, std::vector<uint8_t>&) {
  throw std::runtime_error("no");
}
// Ignores its input and delivers 1,000 bytes each time, so the output limit can be tested without
// a real packed buffer.
void OversizedDecompress(intptr_t, const void*, uint32_t, std::vector<uint8_t>& out) {
  out.assign(1000, 'x');
}

TEST(EngineHooksCompression, RoundTripAndFailuresBecomeEngineErrors) {
  TestHooks hooks;
  std::string text(50000, 'k');
  std::vector<uint8_t> packed, unpacked;
  hooks.Compress(text.data(), static_cast<uint32_t>(text.size()), 9, packed);
  // The last argument is the largest output accepted. It is inclusive: 50,000 bytes pass with a
  // limit of 50,000, while 49,999 is refused further down.
  hooks.Decompress(packed.data(), static_cast<uint32_t>(packed.size()), unpacked, 50000);
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);

  std::vector<uint8_t> corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x5A;
  corrupt[corrupt.size() - 1] ^= 0x5A;
  std::vector<uint8_t> out;
  EXPECT_EQ(HookCodeOf([&] { hooks.Decompress(corrupt.data(), static_cast<uint32_t>(corrupt.size()), out); }), KORMEL_UNCOMPRESS);
  // A failed call must not hand back the part it had already unpacked.
  EXPECT_TRUE(out.empty());
  // Output one byte over the limit is an error, not a shortened result.
  EXPECT_EQ(HookCodeOf([&] { hooks.Decompress(packed.data(), static_cast<uint32_t>(packed.size()), out, 49999); }), KORMEL_UNCOMPRESS);
  // A level of 12 is refused with the same code as a failing compressor.
  EXPECT_EQ(HookCodeOf([&] { hooks.Compress(text.data(), 10, 12, out); }), KORMEL_COMPRESS);

  hooks.SetCompressCallback(0, FailingCompress);
  EXPECT_EQ(HookCodeOf([&] { hooks.Compress(text.data(), 10, 6, out); }), KORMEL_COMPRESS);
  hooks.SetDecompressCallback(0, OversizedDecompress);
  // The limit also binds a replacement callback: its 1,000 bytes fail against 999 and pass against
  // 1,000.
  EXPECT_EQ(HookCodeOf([&] { hooks.Decompress(packed.data(), 4, out, 999); }), KORMEL_UNCOMPRESS);
  hooks.Decompress(packed.data(), 4, out, 1000);
  EXPECT_EQ(out.size(), 1000u);
}

TEST(EngineHooksText, DefaultParameters) {
  classlib::TStringList stop;
  TCharSet space, include;
  TEngineHooks::GetDefaultTextIndexParams(stop, space, include);
  ASSERT_EQ(stop.Count(), 22);
  EXPECT_EQ(stop[0], "A");
  EXPECT_EQ(stop[14], "THIS");
  EXPECT_EQ(stop[21], "WILL");

  for (int c : std::initializer_list<int>{1, 9, 32, '*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '\\', '`'}) {
    EXPECT_TRUE(space.test(c)) << c;
  }
  // Characters such as '&' belong to neither set. They do not end a word and are not kept in it,
  // which is why "AT&T" is indexed as "ATT" in the word list test.
  for (int c : std::initializer_list<int>{0, 33, '&', '?', '@', '_', 'A', 255}) EXPECT_FALSE(space.test(c)) << c;
  for (int c : std::initializer_list<int>{'A', 'Z', 'a', 'z', '0', '9', '_', 128, 254}) EXPECT_TRUE(include.test(c)) << c;
  for (int c : std::initializer_list<int>{0, 255, '*', '&', ' ', '@', '['}) EXPECT_FALSE(include.test(c)) << c;
  // Space characters are the codes 1 to 32 plus the 13 punctuation marks tested above. Include
  // characters are 26 + 26 letters, 10 digits and the underscore, which makes 63, plus the 127
  // codes from 128 to 254.
  EXPECT_EQ(space.count() + include.count(), 32u + 13u + 63u + 127u);
}

// A word stays unless include is set to false, so leaving the argument alone keeps it. The throw
// for "boom" comes with include still untouched.
void ExcludeNot(intptr_t, const std::string& table, const std::string& field,
                const std::string& token, bool& include) {
  if (token == "not") include = false;
  if (token == "boom") throw std::runtime_error("filter failed");
}

TEST(EngineHooksText, BuildWordList) {
  // The number beside each word is its count when occurrences is true, otherwise the zero-based
  // position where it first appears. In "to be or not to be", "to" stands at 0 and 13 and is
  // listed with 0. With partial set, a trailing '*' stays on the word although it is a space
  // character.
  struct Case {
    const char* text;
    bool occurrences;
    bool partial;
    std::vector<std::pair<std::string, intptr_t>> words;  // in list order
  } cases[] = {
      {"to be or not to be", true, false, {{"be", 2}, {"not", 1}, {"or", 1}, {"to", 2}}},
      {"to be or not to be", false, false, {{"be", 3}, {"not", 9}, {"or", 6}, {"to", 0}}},
      {"data-base", false, false, {{"base", 5}, {"data", 0}}},
      {"data_base", false, false, {{"data_base", 0}}},
      {"AT&T", false, false, {{"ATT", 0}}},
      {"&x", false, false, {{"x", 1}}},  // the first position is the first kept character
      {"comp* now", false, true, {{"comp*", 0}, {"now", 6}}},
      {"comp* now", false, false, {{"comp", 0}, {"now", 6}}},
      {"", true, false, {}},
      {" \t,. ", true, false, {}},
  };
  TestHooks hooks;
  TCharSet space = GetDefaultTextIndexSpaceChars(), include = GetDefaultTextIndexIncludeChars();
  classlib::TStringList list;
  // Sorting fixes the order the expected rows are written in, and the Find calls below search the
  // same list.
  list.SetSorted(true);
  list.SetCaseSensitive(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << "\" occurrences " << c.occurrences);
    // This leftover must be gone after the call, even for texts that yield no words, so it proves
    // that BuildWordList empties the list first.
    list.Add("stale");
    hooks.BuildWordList("T", "F", c.text, list, space, include, c.occurrences, c.partial);
    std::vector<std::pair<std::string, intptr_t>> got;
    for (int i = 0; i < list.Count(); ++i) got.emplace_back(list[i], list.Objects(i));
    EXPECT_EQ(got, c.words);
  }

  // Over-long words keep their first 61 characters.
  std::string longword(70, 'q');
  hooks.BuildWordList("T", "F", longword + " end", list, space, include, false, false);
  // "end" sorts before the run of q, so the shortened word is at index 1.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], std::string(61, 'q'));

  // The token filter may drop words; a failing one keeps them.
  hooks.SetTextIndexTokenFilterCallback(0, ExcludeNot);
  hooks.BuildWordList("T", "F", "to be or not boom", list, space, include, true, false);
  // Five words go in and only "not" is dropped; "boom" survives because its filter call failed.
  EXPECT_EQ(list.Count(), 4);
  int index;
  EXPECT_FALSE(list.Find("not", index));
  EXPECT_TRUE(list.Find("boom", index));

  // The engine's word list folds case: a word keeps the case it first had.
  TLocaleStringList words;
  hooks.BuildWordList("T", "F", "The the THE end", words, space, include, true, false);
  // "end" comes first and the three spellings share one entry, "The", with a count of 3.
  ASSERT_EQ(words.Count(), 2);
  EXPECT_EQ(words[1], "The");
  EXPECT_EQ(words.Objects(1), 3);
}

// The text repeats one word 65,540 times. The count must stay at 65,535; a 16-bit counter that
// wrapped would end at 4.
TEST(EngineHooksText, OccurrencesStopAt65535) {
  TestHooks hooks;
  std::string text;
  for (int i = 0; i < 65540; ++i) text += "ab ";
  classlib::TStringList list;
  list.SetSorted(true);
  hooks.BuildWordList("", "", text, list, GetDefaultTextIndexSpaceChars(),
                      GetDefaultTextIndexIncludeChars(), true, false);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Objects(0), 65535);
}

void Upcase(intptr_t, const std::string&, const std::string&, std::string& text) {
  // Throws before changing the text, so the fallback to the input is tested apart from any partial
  // edit.
  if (text == "fail") throw std::runtime_error("no");
  // toupper is undefined for negative values other than EOF, and a plain char above 127 may be
  // negative, hence the cast to unsigned char first.
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
}

// The returned view owns nothing. It refers to the input when there is no filter or the filter
// fails, so the input has to live as long as the view; a filtered text needs the caller's storage
// to stay unchanged too.
TEST(EngineHooksText, TextIndexFilter) {
  TestHooks hooks;
  std::string storage;
  std::string input = "abc";
  std::string_view out = hooks.TextIndexFilter("T", "F", input, storage);
  EXPECT_EQ(out.data(), input.data());  // the input itself
  hooks.SetTextIndexFilterCallback(0, Upcase);
  EXPECT_EQ(hooks.TextIndexFilter("T", "F", input, storage), "ABC");
  std::string failing = "fail";
  out = hooks.TextIndexFilter("T", "F", failing, storage);
  EXPECT_EQ(out, "fail");
  // Comparing addresses shows that the failure path returns the input itself and not a copy with
  // equal text.
  EXPECT_EQ(out.data(), failing.data());
}

struct FunctionList {
  size_t count = 0;
  uint8_t first_param_count = 1;  // what the first definition claims
};

// Delivers count definitions, plus a duplicate of the first name in other case when count is above
// 1. A count of 3 gives Myfunc, F1, F2 and MYFUNC, four in all.
void ListFunctions(intptr_t client, std::vector<TFunctionDefinition>& defs) {
  size_t count = reinterpret_cast<FunctionList*>(client)->count;
  for (size_t i = 0; i < count; ++i) {
    TFunctionDefinition def{};
    def.SetName(i == 0 ? "Myfunc" : "F" + std::to_string(i));
    def.ResultType = 6;
    def.AddParam(1, 0);
    // Overwrites the count after AddParam has set it, so the claimed number can differ from the
    // one pair really added.
    if (i == 0) def.ParamCount = reinterpret_cast<FunctionList*>(client)->first_param_count;
    defs.push_back(def);
  }
  if (count > 1) {
    TFunctionDefinition dup{};
    dup.SetName("MYFUNC");
    defs.push_back(dup);
  }
}

// A value is a flag byte followed by its data, and a flag of 0 means NULL. Returning with result
// left empty reports NULL, so bad arguments also give NULL here.
void DoubleIt(intptr_t, const std::string& name, uint8_t paramCount, const TFieldDefinition*,
              const uint8_t* values, uint8_t resultType, uint8_t, std::vector<uint8_t>& result) {
  if (name != "TWICE" || paramCount != 1 || values[0] == 0) return;  // NULL
  result.assign(4, 0);
  int32_t v;
  // The integer starts at an odd offset behind the flag byte, so it is copied out rather than read
  // through a cast pointer.
  std::memcpy(&v, values + 1, 4);
  v *= 2;
  std::memcpy(result.data(), &v, 4);
}

TEST(EngineHooksFunctions, ListLookupsAndLimit) {
  FunctionList list{3};
  TestHooks hooks;
  hooks.LoadCustomFunctions();  // no list callback: nothing changes
  EXPECT_EQ(hooks.FunctionCount(), 0);

  hooks.SetGetCustomFunctionsCallback(reinterpret_cast<intptr_t>(&list), ListFunctions);
  hooks.LoadCustomFunctions();
  ASSERT_EQ(hooks.FunctionCount(), 4);
  // Positions count from 1: 0 and anything above the count give null.
  EXPECT_EQ(hooks.GetFunctionDefinitionByPos(0), nullptr);
  EXPECT_EQ(hooks.GetFunctionDefinitionByPos(5), nullptr);
  ASSERT_NE(hooks.GetFunctionDefinitionByPos(1), nullptr);
  EXPECT_EQ(hooks.GetFunctionDefinitionByPos(1)->Name(), "Myfunc");
  // Names match without regard to case and the first definition wins, so the duplicate at position
  // 4 is not the one found.
  EXPECT_EQ(hooks.GetFunctionDefinitionByName("MYFUNC"), hooks.GetFunctionDefinitionByPos(1));
  EXPECT_EQ(hooks.GetFunctionDefinitionByName("f2"), hooks.GetFunctionDefinitionByPos(3));
  EXPECT_EQ(hooks.GetFunctionDefinitionByName("nope"), nullptr);
  EXPECT_EQ(hooks.GetFunctionDefinitionByPos(2)->ParamCount, 1);

  list.count = 1024;  // 1,025 with the duplicate
  EXPECT_EQ(HookCodeOf([&] { hooks.LoadCustomFunctions(); }), KORMEL_FLDLIMIT);
  // A load that goes over the limit leaves the list empty; the four functions loaded before do not
  // remain.
  EXPECT_EQ(hooks.FunctionCount(), 0);
  // 1,023 plus the duplicate is exactly 1,024, the most that is accepted.
  list.count = 1023;
  hooks.LoadCustomFunctions();
  EXPECT_EQ(hooks.FunctionCount(), 1024);
  hooks.ClearCustomFunctions();
  EXPECT_EQ(hooks.GetFunctionDefinitionByPos(1), nullptr);

  // A definition claiming more parameters than its 64 pairs would have every
  // reader of the parameters run past it.
  list.count = 3;
  list.first_param_count = 64;
  hooks.LoadCustomFunctions();
  EXPECT_EQ(hooks.GetFunctionDefinitionByPos(1)->ParamCount, 64);
  list.first_param_count = 65;
  EXPECT_EQ(HookCodeOf([&] { hooks.LoadCustomFunctions(); }), KORMEL_FLDLIMIT);
  EXPECT_EQ(hooks.FunctionCount(), 0);
}

// Names hold up to 128 characters and parameters up to 64 pairs; SetName and AddParam answer false
// beyond that.
TEST(EngineHooksFunctions, DefinitionLayoutAndLimits) {
  TFunctionDefinition def{};
  EXPECT_FALSE(def.SetName(std::string(129, 'n')));
  EXPECT_TRUE(def.SetName(std::string(128, 'n')));
  EXPECT_EQ(def.FunctionName[0], 128);
  def.FunctionName[0] = 200;  // a damaged length byte never reads past the field
  EXPECT_EQ(def.Name().size(), 128u);
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(def.AddParam(static_cast<uint8_t>(i), 7));
  EXPECT_FALSE(def.AddParam(1, 1));
  // The loop stored each index as the type, so the last pair, at zero-based index 63, must read
  // back as 63.
  EXPECT_EQ(def.ParamType(63), 63);
  EXPECT_EQ(def.ParamSubType(63), 7);
  // The parameter pairs must start at byte 132; adding, resizing or reordering the fields before
  // them breaks this.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&def.ParamDefinitions) - reinterpret_cast<uint8_t*>(&def), 132);
}

TEST(EngineHooksFunctions, CustomFunctionResultOrNull) {
  TestHooks hooks;
  // A set flag byte and then the integer 21, low byte first, which doubles to 42.
  uint8_t values[5] = {1, 21, 0, 0, 0};
  // Starts with a byte in it to show that the hook clears the old result even when no callback is
  // set.
  std::vector<uint8_t> result{9};
  hooks.CustomFunction("TWICE", 1, nullptr, values, 6, 0, result);
  EXPECT_TRUE(result.empty());  // no callback: NULL
  hooks.SetCustomFunctionCallback(0, DoubleIt);
  hooks.CustomFunction("TWICE", 1, nullptr, values, 6, 0, result);
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0], 42);
  values[0] = 0;
  hooks.CustomFunction("TWICE", 1, nullptr, values, 6, 0, result);
  EXPECT_TRUE(result.empty());
}

struct TriggerLog {
  std::vector<std::pair<uint8_t, bool>> calls;  // type, inside-engine flag seen
  // Must be set before the callback runs, since LogTrigger and RetryOnce read the flag through it
  // without a null check.
  FakeSession* session = nullptr;
  bool fail = false;
};

// Records the call before it may throw, so refused triggers appear in the log as well.
void LogTrigger(intptr_t client, uint8_t type, TDataSession*, TDataDirectory*, TDataCursor*,
                int32_t recordNumber, uint8_t*, const uint8_t*) {
  auto* log = reinterpret_cast<TriggerLog*>(client);
  log->calls.emplace_back(type, log->session->inside_engine);
  if (log->fail) throw std::runtime_error("trigger refused");
}

// The type 255 marks entries that come from the error callback. Rethrowing is how the exception's
// type is recovered from the pointer; only a std::runtime_error turns the response into a retry.
void RetryOnce(intptr_t client, uint8_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t,
               uint8_t*, const std::exception_ptr& error, uint8_t& response) {
  auto* log = reinterpret_cast<TriggerLog*>(client);
  log->calls.emplace_back(255, log->session->inside_engine);
  try {
    std::rethrow_exception(error);
  } catch (const std::runtime_error&) {
    response = erRetry;
  }
}

TEST(EngineHooksTriggers, InsideEngineIsRaisedAndRestored) {
  FakeSession session;
  TriggerLog log;
  log.session = &session;
  TestHooks hooks;
  hooks.Trigger(ttBeforeInsert, AsSession(&session), nullptr, nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(session.flag_writes, 0);  // no callback: nothing happens

  hooks.SetTriggerCallback(reinterpret_cast<intptr_t>(&log), LogTrigger);
  hooks.Trigger(ttAfterInsert, AsSession(&session), nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_FALSE(session.inside_engine);

  log.fail = true;
  EXPECT_THROW(hooks.Trigger(ttBeforeDelete, AsSession(&session), nullptr, nullptr, 1, nullptr, nullptr),
               std::runtime_error);
  EXPECT_FALSE(session.inside_engine);

  // A trigger fired from inside the engine must put back the earlier value, not simply clear the
  // flag, or the outer call would lose its state.
  session.inside_engine = true;  // already inside: left on
  EXPECT_THROW(hooks.Trigger(ttAfterDelete, AsSession(&session), nullptr, nullptr, 1, nullptr, nullptr),
               std::runtime_error);
  EXPECT_TRUE(session.inside_engine);
  session.inside_engine = false;

  hooks.SetErrorCallback(reinterpret_cast<intptr_t>(&log), RetryOnce);
  // Starts as erFail so that erRetry can only have come from the callback.
  uint8_t response = erFail;
  hooks.Error(etUpdateError, AsSession(&session), nullptr, nullptr, 3, nullptr,
              std::make_exception_ptr(std::runtime_error("key violation")), response);
  EXPECT_EQ(response, erRetry);
  EXPECT_FALSE(session.inside_engine);

  // The first trigger had no callback and is absent. Every logged call saw the flag raised,
  // including the error callback.
  std::vector<std::pair<uint8_t, bool>> expected = {
      {ttAfterInsert, true}, {ttBeforeDelete, true}, {ttAfterDelete, true}, {255, true}};
  EXPECT_EQ(log.calls, expected);
}

// The engine object carries the hooks: Initialize loads the function list,
// Reset frees it, and compressed copy streams go through the hooks.
TEST(EngineHooksOnTheEngine, InitializeResetAndCopyStreams) {
  FunctionList list{2};
  TDataEngine engine;
  // Set before Initialize, because that is where the function list is loaded. A count of 2 gives
  // three definitions with the duplicate.
  engine.SetGetCustomFunctionsCallback(reinterpret_cast<intptr_t>(&list), ListFunctions);
  engine.Initialize("kormel.lck");
  EXPECT_EQ(engine.FunctionCount(), 3);
  ASSERT_NE(engine.GetFunctionDefinitionByName("myfunc"), nullptr);
  engine.Reset();
  EXPECT_EQ(engine.FunctionCount(), 0);

  list.count = 1024;
  EXPECT_EQ(HookCodeOf([&] { engine.Initialize("kormel.lck"); }), KORMEL_FLDLIMIT);
  // A function list over the limit makes Initialize itself fail, and the engine must not pass for
  // initialized afterwards.
  EXPECT_FALSE(engine.Initialized);

  TCopyCompression* copy = engine.Files().Compression();
  ASSERT_EQ(copy, &engine.CopyCompression());
  // One byte more than a piece: packing it works, and only the unpacking has to refuse it.
  std::vector<uint8_t> piece(kCopyPieceSize + 1, 'p'), packed, out;
  copy->Compress(piece.data(), static_cast<int32_t>(piece.size()), 6, packed);
  // A chunk inflating to more than one piece is damage.
  EXPECT_EQ(HookCodeOf([&] { copy->Decompress(packed.data(), static_cast<int32_t>(packed.size()), out); }), KORMEL_UNCOMPRESS);
  engine.SetCompressCallback(0, FailingCompress);
  EXPECT_EQ(HookCodeOf([&] { copy->Compress(piece.data(), 10, 6, packed); }), KORMEL_COMPRESS);
}

// Reads the flag from the real session and stores it through the client pointer, then throws so
// that the restore on failure is tested too.
void SeeRealSessionFlag(intptr_t client, uint8_t, TDataSession* session, TDataDirectory*,
                        TDataCursor*, int32_t, uint8_t*, const uint8_t*) {
  *reinterpret_cast<bool*>(client) = session->InsideEngine();
  throw std::runtime_error("refused");
}

TEST(EngineHooksOnTheEngine, TriggersRaiseTheSessionsFlagAndPasswordsUseTheCipherHooks) {
  TDataEngine engine;
  engine.Initialize("kormel.lck");
  TDataSession* session = engine.StartDataSession();
  bool seen = false;
  engine.SetTriggerCallback(reinterpret_cast<intptr_t>(&seen), SeeRealSessionFlag);
  EXPECT_THROW(engine.Trigger(ttBeforeUpdate, session, nullptr, nullptr, 1, nullptr, nullptr),
               std::runtime_error);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(session->InsideEngine());

  CipherCounts counts;
  engine.SetEncryptBlockCallback(reinterpret_cast<intptr_t>(&counts), CountingEncrypt);
  std::vector<uint8_t> state;
  // The password functions take no engine argument, yet the callback set on the engine must reach
  // them. Only the block cipher is replaced; the state still comes from the normal setup.
  PasswordCryptoInit(kKey, 16, state);
  uint8_t buffer[16] = {};
  PasswordEncrypt(state.data(), buffer, 16);
  EXPECT_EQ(counts.blocks, 2);
  // A zero byte flipped once is 0xFF, so the first block went through the callback exactly once.
  EXPECT_EQ(buffer[0], 0xFF);
}

}  // namespace
}  // namespace kormel
