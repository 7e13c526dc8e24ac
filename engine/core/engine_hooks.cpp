/*
 * Runs the engine's replaceable steps: each call looks at its stored pair and either hands the
 * work to the application's procedure or does the built-in job. Cipher calls share one state
 * buffer, made by CryptoInit and passed back in by the caller, whose CBC chain moves with each
 * block until it is reset. Full-text calls cut a value into words and put each finished word
 * through the token filter before it is listed. Custom function definitions are loaded as a whole
 * list and then looked up by position or name. Failures differ by group: compression turns them
 * into engine errors, the text filters swallow them, and trigger, error and custom function calls
 * let them pass.
 */
#include "engine/core/engine_hooks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/lib/blowfish.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/compression.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// The bytes must hold the TBlowfishState that CryptoInit built in place; launder yields a usable
// pointer to that object from the raw storage address. Built-in steps come here even when other
// cipher hooks are set, so a custom init procedure that is not paired with the rest must still
// leave such a state.
TBlowfishState& StateOf(void* data) { return *std::launder(static_cast<TBlowfishState*>(data)); }

// Runs every whole block through blockOp; then, also when a block fails, the
// chain goes back to the IV.
template <class BlockOp>
void ProcessBuffer(TEngineHooks& hooks, void* data, uint8_t* buffer, uint32_t bufferSize,
                   BlockOp blockOp) {
  // With 8-byte blocks a buffer of 21 bytes gives 21 - 5 = 16, so blocks run at offsets 0 and 8
  // and the last 5 bytes stay as they are. A buffer under 8 bytes gives 0 and no block runs.
  uint32_t whole = bufferSize - bufferSize % kBlowfishBlockSize;
  // Set up before the first block, so an exception from a block procedure can't leave the chain in
  // mid-buffer and spoil the next buffer that uses the same state.
  TScopeGuard reset([&] { hooks.CryptoReset(data); });
  for (uint32_t offset = 0; offset < whole; offset += kBlowfishBlockSize) {
    blockOp(data, buffer + offset);
  }
  reset.Release();
}

const char* const kStopWords[] = {"A",    "AN",   "AND",  "BE",   "FOR",  "HOW",   "IN",   "IS",
                                  "IT",   "OF",   "ON",   "OR",   "THAT", "THE",   "THIS", "TO",
                                  "WAS",  "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

}  // namespace

// --- TFunctionDefinition ---

std::string TFunctionDefinition::Name() const {
  // The list callback fills definitions directly, so the length byte may hold anything up to 255
  // while only 128 characters follow it. A length byte of 200 reads as 128.
  uint32_t length = std::min<uint32_t>(FunctionName[0], kMaxNameLength);
  return std::string(reinterpret_cast<const char*>(FunctionName + 1), length);
}

// The size is checked before anything is written, which keeps the old name on failure. Clearing
// the whole field first removes the tail of a longer earlier name.
bool TFunctionDefinition::SetName(const std::string& name) {
  if (name.size() > kMaxNameLength) return false;
  std::memset(FunctionName, 0, sizeof(FunctionName));
  FunctionName[0] = static_cast<uint8_t>(name.size());
  std::memcpy(FunctionName + 1, name.data(), name.size());
  return true;
}

// Parameter n, counted from 0, takes bytes 2n and 2n + 1: the third goes to 4 and 5, the 64th to
// 126 and 127, the end of the array. The struct has no initializers, so ParamCount must be zeroed
// by whoever creates the definition before the first call.
bool TFunctionDefinition::AddParam(uint8_t dataType, uint8_t subType) {
  if (ParamCount >= kMaxParams) return false;
  ParamDefinitions[2 * ParamCount] = dataType;
  ParamDefinitions[2 * ParamCount + 1] = subType;
  ++ParamCount;
  return true;
}

// Raises the session's inside-engine flag for the life of the scope and puts
// it back (only when it was clear) on every way out.
class TEngineHooks::InsideEngineScope {
 public:
  // The old flag is read before it is raised. When a callback's own work fires another trigger on
  // the same session, the inner scope finds the flag set and leaves it set, so it drops only when
  // the outermost scope ends. A null session is skipped in both directions.
  InsideEngineScope(TEngineHooks& hooks, TDataSession* session) : hooks_(hooks), session_(session) {
    if (session_ == nullptr) return;
    was_inside_ = hooks_.GetSessionInsideEngine(session_);
    hooks_.SetSessionInsideEngine(session_, true);
  }
  ~InsideEngineScope() {
    if (session_ != nullptr && !was_inside_) hooks_.SetSessionInsideEngine(session_, false);
  }
  InsideEngineScope(const InsideEngineScope&) = delete;
  InsideEngineScope& operator=(const InsideEngineScope&) = delete;

 private:
  TEngineHooks& hooks_;
  TDataSession* session_;
  bool was_inside_ = false;
};

// BuildWordList tests this set before the include set. Codes in neither set, such as 0, the
// apostrophe (39) and 255, vanish without ending a word: "don't" becomes "dont", while "a-b" gives
// two words because the hyphen is 45.
TCharSet GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  for (int c = 1; c <= 32; ++c) set.set(c);
  for (int c = 42; c <= 47; ++c) set.set(c);  // * + , - . /
  for (int c = 58; c <= 62; ++c) set.set(c);  // : ; < = >
  set.set(92);                                 // backslash
  set.set(96);                                 // grave accent
  return set;
}

TCharSet GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int c = 'A'; c <= 'Z'; ++c) set.set(c);
  for (int c = 'a'; c <= 'z'; ++c) set.set(c);
  for (int c = '0'; c <= '9'; ++c) set.set(c);
  set.set('_');
  for (int c = 128; c <= 254; ++c) set.set(c);
  return set;
}

const std::vector<std::string>& DefaultStopWords() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<std::string> words(std::begin(kStopWords), std::end(kStopWords));
  return words;
}

// --- Setters ---

void TEngineHooks::SetCryptoInitCallback(intptr_t clientData, pCryptoInitCallback callback) {
  // This and the setters below replace both halves of a pair without a lock, so a hook must not be
  // changed while another thread may be calling through it.
  crypto_init_ = {clientData, callback};
}
void TEngineHooks::SetEncryptBlockCallback(intptr_t clientData, pEncryptBlockCallback callback) {
  encrypt_block_ = {clientData, callback};
}
void TEngineHooks::SetDecryptBlockCallback(intptr_t clientData, pDecryptBlockCallback callback) {
  decrypt_block_ = {clientData, callback};
}
void TEngineHooks::SetCryptoResetCallback(intptr_t clientData, pCryptoResetCallback callback) {
  crypto_reset_ = {clientData, callback};
}
void TEngineHooks::SetCompressCallback(intptr_t clientData, pCompressCallback callback) {
  compress_ = {clientData, callback};
}
void TEngineHooks::SetDecompressCallback(intptr_t clientData, pDecompressCallback callback) {
  decompress_ = {clientData, callback};
}
void TEngineHooks::SetTextIndexFilterCallback(intptr_t clientData,
                                              pTextIndexFilterCallback callback) {
  text_index_filter_ = {clientData, callback};
}
void TEngineHooks::SetTextIndexTokenFilterCallback(intptr_t clientData,
                                                   pTextIndexTokenFilterCallback callback) {
  text_index_token_filter_ = {clientData, callback};
}
void TEngineHooks::SetCustomFunctionCallback(intptr_t clientData, pFunctionCallback callback) {
  custom_function_ = {clientData, callback};
}
void TEngineHooks::SetGetCustomFunctionsCallback(intptr_t clientData,
                                                 pGetFunctionsCallback callback) {
  get_functions_ = {clientData, callback};
}
void TEngineHooks::SetTriggerCallback(intptr_t clientData, pTriggerCallback callback) {
  trigger_ = {clientData, callback};
}
void TEngineHooks::SetErrorCallback(intptr_t clientData, pErrorCallback callback) {
  error_ = {clientData, callback};
}

// --- Cipher ---

void TEngineHooks::CryptoInit(const void* key, uint32_t keyLen, std::vector<uint8_t>& outData) {
  // A custom procedure decides the size and layout of outData by itself; the same bytes come back
  // to the other cipher hooks as their data argument.
  if (crypto_init_.Callback != nullptr) {
    crypto_init_.Callback(crypto_init_.ClientData, key, keyLen, outData);
    return;
  }
  // The vector is sized first because the state is then constructed inside its storage. Resizing
  // it later could move the bytes away from any pointer already taken.
  outData.assign(sizeof(TBlowfishState), 0);
  auto* state = new (outData.data()) TBlowfishState;
  BlowfishInit(*state, key, keyLen, nullptr);
}

// In the built-in cipher each block is mixed with the one before it, so blocks must come in order.
// Code that calls this directly has to call CryptoReset itself between buffers; Encrypt does so on
// its own.
void TEngineHooks::EncryptBlock(void* data, uint8_t* blockBuffer) {
  if (encrypt_block_.Callback != nullptr) {
    encrypt_block_.Callback(encrypt_block_.ClientData, data, blockBuffer);
  } else {
    BlowfishEncryptCBC(StateOf(data), blockBuffer, blockBuffer);
  }
}

void TEngineHooks::DecryptBlock(void* data, uint8_t* blockBuffer) {
  if (decrypt_block_.Callback != nullptr) {
    decrypt_block_.Callback(decrypt_block_.ClientData, data, blockBuffer);
  } else {
    BlowfishDecryptCBC(StateOf(data), blockBuffer, blockBuffer);
  }
}

void TEngineHooks::CryptoReset(void* data) {
  if (crypto_reset_.Callback != nullptr) {
    crypto_reset_.Callback(crypto_reset_.ClientData, data);
  } else {
    BlowfishResetChain(StateOf(data));
  }
}

void TEngineHooks::Encrypt(void* data, uint8_t* buffer, uint32_t bufferSize) {
  // Both hooks must be absent for the direct route. With only a reset procedure installed, the
  // blocks are still built-in but the dispatching route is needed so that the procedure gets
  // called.
  if (encrypt_block_.Callback == nullptr && crypto_reset_.Callback == nullptr) {
    // The built-in cipher cannot fail: run the blocks without the dispatch.
    TBlowfishState& state = StateOf(data);
    BlowfishEncryptBlocksCBC(state, buffer, buffer, bufferSize / kBlowfishBlockSize);
    BlowfishResetChain(state);
    return;
  }
  ProcessBuffer(*this, data, buffer, bufferSize,
                [this](void* d, uint8_t* block) { EncryptBlock(d, block); });
}

void TEngineHooks::Decrypt(void* data, uint8_t* buffer, uint32_t bufferSize) {
  // The choice depends on the decrypt hook, not the encrypt one. The two are set separately, so an
  // application that replaces one must replace the other with its inverse, or data written through
  // one can't be read through the other.
  if (decrypt_block_.Callback == nullptr && crypto_reset_.Callback == nullptr) {
    TBlowfishState& state = StateOf(data);
    BlowfishDecryptBlocksCBC(state, buffer, buffer, bufferSize / kBlowfishBlockSize);
    BlowfishResetChain(state);
    return;
  }
  ProcessBuffer(*this, data, buffer, bufferSize,
                [this](void* d, uint8_t* block) { DecryptBlock(d, block); });
}

// --- Compression ---

void TEngineHooks::Compress(const void* inBuffer, uint32_t inBytes, uint8_t level,
                            std::vector<uint8_t>& outBuffer) {
  // Whatever is thrown, an engine error from the procedure included, is replaced by the one
  // compression code, and partial output is dropped so that no caller takes it for a result.
  try {
    if (compress_.Callback != nullptr) {
      compress_.Callback(compress_.ClientData, inBuffer, inBytes, level, outBuffer);
    } else {
      CompressBuffer(inBuffer, inBytes, level, outBuffer);
    }
  } catch (...) {
    outBuffer.clear();
    RaiseEngineError(KORMEL_COMPRESS);
  }
}

void TEngineHooks::Decompress(const void* inBuffer, uint32_t inBytes,
                              std::vector<uint8_t>& outBuffer, uint32_t maxOutBytes) {
  bool failed = false;
  try {
    if (decompress_.Callback != nullptr) {
      decompress_.Callback(decompress_.ClientData, inBuffer, inBytes, outBuffer);
      // The procedure is never told the limit, so its result is measured afterwards; the built-in
      // routine receives the limit as an argument. With a limit of 100, a result of 100 bytes
      // passes and 101 fails, and a limit of 0 turns the check off.
      failed = maxOutBytes != 0 && outBuffer.size() > maxOutBytes;
    } else {
      DecompressBuffer(inBuffer, inBytes, outBuffer, maxOutBytes);
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    outBuffer.clear();
    RaiseEngineError(KORMEL_UNCOMPRESS);
  }
}

// --- Full text ---

std::string_view TEngineHooks::TextIndexFilter(const std::string& tableName,
                                               const std::string& fieldName,
                                               std::string_view text, std::string& storage) {
  // The returned view points either into the caller's text or into storage, so both must outlive
  // it and storage must not change while it is in use. The filter edits a copy, which is why the
  // original can still be returned after a failure.
  if (text_index_filter_.Callback == nullptr) return text;
  try {
    storage.assign(text);
    text_index_filter_.Callback(text_index_filter_.ClientData, tableName, fieldName, storage);
    return storage;
  } catch (...) {
    // A failing filter never stops indexing: the value goes in unchanged.
    return text;
  }
}

bool TEngineHooks::TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                                        const std::string& textIndexToken) {
  // Starting from true means a procedure that never touches the argument keeps the word. The
  // handler below returns a literal true because the procedure may have cleared the argument
  // before it failed.
  bool include = true;
  if (text_index_token_filter_.Callback == nullptr) return include;
  try {
    text_index_token_filter_.Callback(text_index_token_filter_.ClientData, tableName, fieldName,
                                      textIndexToken, include);
  } catch (...) {
    // As with the text filter: a failing filter never keeps a word out.
    return true;
  }
  return include;
}

// With the default sets, "to-do, to" gives "to" at 0, "do" at 3 and "to" again at 7. The list then
// holds to = 0 and do = 3, or with occurrences to = 2 and do = 1. Stop words are not removed here.
void TEngineHooks::BuildWordList(const std::string& tableName, const std::string& fieldName,
                                 std::string_view wordBuffer, classlib::TStringList& wordList,
                                 const TCharSet& spaceChars, const TCharSet& includeChars,
                                 bool occurrences, bool partialWords) {
  wordList.Clear();
  std::string word;
  word.reserve(kMaxIndexWordLength);
  intptr_t first_position = -1;

  // Separators in a row call this with an empty word, which only resets the state. Find relies on
  // the list being sorted; a repeated word without occurrences changes nothing, so its first
  // position stays.
  auto end_word = [&] {
    if (!word.empty() && TextIndexTokenFilter(tableName, fieldName, word)) {
      int index = 0;
      if (wordList.Find(word, index)) {
        // The count stops at 65,535 and further repeats are ignored.
        if (occurrences && wordList.Objects(index) < static_cast<intptr_t>(kMaxWordOccurrences)) {
          wordList.SetObject(index, wordList.Objects(index) + 1);
        }
      } else {
        wordList.AddObject(word, occurrences ? 1 : first_position);
      }
    }
    word.clear();
    first_position = -1;
  };

  for (size_t p = 0; p < wordBuffer.size(); ++p) {
    auto c = static_cast<unsigned char>(wordBuffer[p]);
    // The asterisk (42) belongs to the default space set, so it has to be recognised before that
    // set is tested, or it would end the word.
    bool star = partialWords && c == '*';
    if (spaceChars.test(c) && !star) {
      end_word();
    } else if (includeChars.test(c) || star) {
      // The position is the 0-based byte offset of the first character that joined the word, so
      // "(abc" is recorded at 1. Characters beyond the 61st are cut but the word stays open, so
      // longer words that agree in their first 61 bytes count as one.
      if (first_position < 0) first_position = static_cast<intptr_t>(p);
      if (word.size() < kMaxIndexWordLength) word.push_back(static_cast<char>(c));
    }
    // Any other character is dropped: it neither ends the word nor joins it.
  }
  // A word that runs to the end of the text has no separator after it and would otherwise be lost.
  end_word();
}

void TEngineHooks::GetDefaultTextIndexParams(classlib::TStringList& stopWordsList,
                                             TCharSet& textSpaceChars,
                                             TCharSet& textIncludeChars) {
  // Stop words are appended to what the list already holds, while both sets are overwritten.
  for (const std::string& w : DefaultStopWords()) stopWordsList.Add(w);
  textSpaceChars = GetDefaultTextIndexSpaceChars();
  textIncludeChars = GetDefaultTextIndexIncludeChars();
}

// --- Custom functions ---

const TFunctionDefinition* TEngineHooks::GetFunctionDefinitionByPos(uint32_t functionIndex) const {
  if (functionIndex == 0 || functionIndex > functions_.size()) return nullptr;
  // The pointer leads into the loaded list and dies when LoadCustomFunctions replaces it or
  // ClearCustomFunctions empties it; the same holds for the lookup by name.
  return &functions_[functionIndex - 1];
}

const TFunctionDefinition* TEngineHooks::GetFunctionDefinitionByName(
    const std::string& nameOfFunction) const {
  for (const TFunctionDefinition& def : functions_) {
    if (CompareNamesText(def.Name(), nameOfFunction) == 0) return &def;
  }
  return nullptr;
}

void TEngineHooks::CustomFunction(const std::string& functionName, uint8_t paramCount,
                                  const TFieldDefinition* paramDefinitions,
                                  const uint8_t* paramValues, uint8_t resultType,
                                  uint8_t resultSubType, std::vector<uint8_t>& result) {
  // Cleared before the callback test, so a value left from an earlier row can't pass for this
  // call's result.
  result.clear();
  if (custom_function_.Callback == nullptr) return;
  custom_function_.Callback(custom_function_.ClientData, functionName, paramCount,
                            paramDefinitions, paramValues, resultType, resultSubType, result);
}

void TEngineHooks::LoadCustomFunctions() {
  if (get_functions_.Callback == nullptr) return;
  // Filled aside from the live list: if the procedure itself throws, the earlier definitions stay
  // in force. Only a list that arrives and is refused empties them.
  std::vector<TFunctionDefinition> loaded;
  get_functions_.Callback(get_functions_.ClientData, loaded);
  if (loaded.size() > kMaxCustomFunctions) {
    functions_.clear();
    RaiseEngineError(KORMEL_FLDLIMIT,
                     TErrorContext{.Message = "Too many custom functions (at most 1024)"});
  }
  // Readers of a definition walk ParamCount pairs: a count beyond the 64
  // pairs it holds would take them past it.
  for (const TFunctionDefinition& def : loaded) {
    if (def.ParamCount <= TFunctionDefinition::kMaxParams) continue;
    functions_.clear();
    RaiseEngineError(KORMEL_FLDLIMIT,
                     TErrorContext{.Message = "Too many parameters for the custom function '" +
                                              def.Name() + "' (at most 64)"});
  }
  // Reached only after every definition has passed; the old ones are freed with the local vector
  // on return.
  functions_.swap(loaded);
}

// --- Copy streams ---

void TEngineHooks::THookCopyCompression::Compress(const uint8_t* InBuffer, int32_t InBytes,
                                                  uint8_t Level, std::vector<uint8_t>& OutBuffer) {
  // Checked before the cast, since -1 would turn into a length of 4,294,967,295.
  if (InBytes < 0) RaiseEngineError(KORMEL_COMPRESS);
  hooks_.Compress(InBuffer, static_cast<uint32_t>(InBytes), Level, OutBuffer);
}

void TEngineHooks::THookCopyCompression::Decompress(const uint8_t* InBuffer, int32_t InBytes,
                                                    std::vector<uint8_t>& OutBuffer) {
  if (InBytes < 0) RaiseEngineError(KORMEL_UNCOMPRESS);
  // A chunk never holds more than one piece.
  hooks_.Decompress(InBuffer, static_cast<uint32_t>(InBytes), OutBuffer, kCopyPieceSize);
}

// --- Triggers and errors ---

void TEngineHooks::Trigger(uint8_t triggerType, TDataSession* session, TDataDirectory* directory,
                           TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
                           const uint8_t* oldRecordBuffer) {
  if (trigger_.Callback == nullptr) return;
  // The scope needs a name: an unnamed temporary would end at once and lower the flag before the
  // callback runs.
  InsideEngineScope inside(*this, session);
  trigger_.Callback(trigger_.ClientData, triggerType, session, directory, cursor, recordNumber,
                    recordBuffer, oldRecordBuffer);
}

void TEngineHooks::Error(uint8_t errorType, TDataSession* session, TDataDirectory* directory,
                         TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
                         const std::exception_ptr& error, uint8_t& response) {
  // Without a procedure the response keeps the value the caller gave it, so the caller must set it
  // beforehand.
  if (error_.Callback == nullptr) return;
  InsideEngineScope inside(*this, session);
  error_.Callback(error_.ClientData, errorType, session, directory, cursor, recordNumber,
                  recordBuffer, error, response);
}

}  // namespace kormel
