// The engine object's hook points: the block cipher of encrypted tables, the
// compression of BLOBs and copy streams, the text and words that go into
// full-text indexes, application-defined (custom) functions, and per-record
// triggers and error handlers.
//
// Every hook is a pair of a client-data integer and a procedure; the
// procedure receives the client data first. A pair with no procedure means
// the built-in behaviour, so setting a pair with a null procedure restores
// the default. Each call reads the pair as it stands. What a procedure
// answers is ignored by the engine except through its out-arguments.
//
// The engine object (TDataEngine) derives from TEngineHooks.
#pragma once

#include <bitset>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/string_list.h"
#include "engine/core/copy_stream.h"

namespace kormel {

class TDataSession;
class TDataDirectory;
class TDataCursor;
struct TFieldDefinition;

// One application-defined function, 260 bytes.
struct TFunctionDefinition {
  uint8_t FunctionName[129];      // length byte and up to 128 characters
  uint8_t ResultType;             // data type code
  uint8_t ResultSubType;
  uint8_t ParamCount;
  uint8_t ParamDefinitions[128];  // data type and subtype per parameter, in order

  static constexpr uint32_t kMaxNameLength = 128;
  static constexpr uint32_t kMaxParams = 64;

  // The name, never longer than 128 characters whatever the length byte says.
  std::string Name() const;
  // False (nothing changed) for a name over 128 characters.
  bool SetName(const std::string& name);
  // False when 64 parameters are already defined.
  bool AddParam(uint8_t dataType, uint8_t subType);
  uint8_t ParamType(uint32_t index) const { return ParamDefinitions[2 * index]; }
  uint8_t ParamSubType(uint32_t index) const { return ParamDefinitions[2 * index + 1]; }
};
static_assert(sizeof(TFunctionDefinition) == 260, "function definition layout");

constexpr uint32_t kMaxCustomFunctions = 1024;
constexpr uint32_t kMaxIndexWordLength = 61;
constexpr uint32_t kMaxWordOccurrences = 65535;

// A set of 8-bit character codes.
using TCharSet = std::bitset<256>;

enum TTriggerType : uint8_t {
  ttBeforeInsert = 0,  // record number -1
  ttAfterInsert = 1,
  ttBeforeUpdate = 2,
  ttAfterUpdate = 3,
  ttBeforeDelete = 4,
  ttAfterDelete = 5,
};

enum TErrorType : uint8_t { etInsertError = 0, etUpdateError = 1, etDeleteError = 3 };

enum TErrorResponse : uint8_t {
  erFail = 0,   // the caller raises the exception again
  erAbort = 1,  // the caller ends the operation silently
  erRetry = 2,  // the caller repeats the operation
};

// Procedure types. Out-buffers are vectors that the procedure fills; the
// caller owns them.
using pCryptoInitCallback = void (*)(intptr_t clientData, const void* key, uint32_t keyLen,
                                     std::vector<uint8_t>& outData);
using pEncryptBlockCallback = void (*)(intptr_t clientData, void* data, uint8_t* blockBuffer);
using pDecryptBlockCallback = void (*)(intptr_t clientData, void* data, uint8_t* blockBuffer);
using pCryptoResetCallback = void (*)(intptr_t clientData, void* data);
using pCompressCallback = void (*)(intptr_t clientData, const void* inBuffer, uint32_t inBytes,
                                   uint8_t level, std::vector<uint8_t>& outBuffer);
using pDecompressCallback = void (*)(intptr_t clientData, const void* inBuffer, uint32_t inBytes,
                                     std::vector<uint8_t>& outBuffer);
using pTextIndexFilterCallback = void (*)(intptr_t clientData, const std::string& tableName,
                                          const std::string& fieldName, std::string& textToIndex);
using pTextIndexTokenFilterCallback = void (*)(intptr_t clientData, const std::string& tableName,
                                               const std::string& fieldName,
                                               const std::string& textIndexToken, bool& include);
// paramDefinitions holds paramCount definitions (number = 1-based position,
// name, type, subtype, size, decimals, offset of the flag byte in
// paramValues); paramValues holds per parameter a flag byte (1 value, 0 NULL)
// and the value in the engine's value layout. The procedure leaves result
// empty for NULL, or fills it with the value in the layout of resultType.
using pFunctionCallback = void (*)(intptr_t clientData, const std::string& functionName,
                                   uint8_t paramCount, const TFieldDefinition* paramDefinitions,
                                   const uint8_t* paramValues, uint8_t resultType,
                                   uint8_t resultSubType, std::vector<uint8_t>& result);
// Fills the list, first definition first; at most 1,024.
using pGetFunctionsCallback = void (*)(intptr_t clientData,
                                       std::vector<TFunctionDefinition>& definitions);
using pTriggerCallback = void (*)(intptr_t clientData, uint8_t triggerType, TDataSession* session,
                                  TDataDirectory* directory, TDataCursor* cursor,
                                  int32_t recordNumber, uint8_t* recordBuffer,
                                  const uint8_t* oldRecordBuffer);
using pErrorCallback = void (*)(intptr_t clientData, uint8_t errorType, TDataSession* session,
                                TDataDirectory* directory, TDataCursor* cursor,
                                int32_t recordNumber, uint8_t* recordBuffer,
                                const std::exception_ptr& error, uint8_t& response);

// The default full-text parameters.
TCharSet GetDefaultTextIndexSpaceChars();
TCharSet GetDefaultTextIndexIncludeChars();
// The 22 default stop words, in order.
const std::vector<std::string>& DefaultStopWords();

class TEngineHooks {
 public:
  TEngineHooks() = default;
  virtual ~TEngineHooks() = default;
  TEngineHooks(const TEngineHooks&) = delete;
  TEngineHooks& operator=(const TEngineHooks&) = delete;

  void SetCryptoInitCallback(intptr_t clientData, pCryptoInitCallback callback);
  void SetEncryptBlockCallback(intptr_t clientData, pEncryptBlockCallback callback);
  void SetDecryptBlockCallback(intptr_t clientData, pDecryptBlockCallback callback);
  void SetCryptoResetCallback(intptr_t clientData, pCryptoResetCallback callback);
  void SetCompressCallback(intptr_t clientData, pCompressCallback callback);
  void SetDecompressCallback(intptr_t clientData, pDecompressCallback callback);
  void SetTextIndexFilterCallback(intptr_t clientData, pTextIndexFilterCallback callback);
  void SetTextIndexTokenFilterCallback(intptr_t clientData, pTextIndexTokenFilterCallback callback);
  void SetCustomFunctionCallback(intptr_t clientData, pFunctionCallback callback);
  void SetGetCustomFunctionsCallback(intptr_t clientData, pGetFunctionsCallback callback);
  void SetTriggerCallback(intptr_t clientData, pTriggerCallback callback);
  void SetErrorCallback(intptr_t clientData, pErrorCallback callback);

  // --- Cipher. The built-in one is Blowfish in CBC mode with a zero IV. ---

  // Makes the cipher state for a key (the built-in one: 4,184 bytes).
  void CryptoInit(const void* key, uint32_t keyLen, std::vector<uint8_t>& outData);
  // One 8-byte block in place.
  void EncryptBlock(void* data, uint8_t* blockBuffer);
  void DecryptBlock(void* data, uint8_t* blockBuffer);
  // Chain back to the IV.
  void CryptoReset(void* data);
  // Every whole 8-byte block of the buffer in order; a tail of fewer than 8
  // bytes stays as it is; then, always (also when a block fails), the chain
  // is reset, so every buffer is enciphered by itself.
  void Encrypt(void* data, uint8_t* buffer, uint32_t bufferSize);
  void Decrypt(void* data, uint8_t* buffer, uint32_t bufferSize);

  // --- Compression. Any failure becomes engine error 15001 or 15002. ---

  void Compress(const void* inBuffer, uint32_t inBytes, uint8_t level,
                std::vector<uint8_t>& outBuffer);
  // maxOutBytes, when not 0, is the largest result the caller accepts (it
  // knows the size): more is damaged data, 15002.
  void Decompress(const void* inBuffer, uint32_t inBytes, std::vector<uint8_t>& outBuffer,
                  uint32_t maxOutBytes = 0);

  // --- Full text. ---

  // The text to index: the input itself, or the filter's replacement held in
  // storage. A failing filter leaves the input.
  std::string_view TextIndexFilter(const std::string& tableName, const std::string& fieldName,
                                   std::string_view text, std::string& storage);
  // True unless the token filter excludes the word; a failing filter keeps it.
  bool TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                            const std::string& textIndexToken);
  // Splits a text into words: a character in spaceChars ends a word, one in
  // includeChars joins it, any other is dropped; with partialWords "*" always
  // joins. Words keep their case and at most 61 characters. Each word passes
  // the token filter. The list (cleared first) keeps per word its first
  // position, or with occurrences the number of times it occurs (at most
  // 65,535), in its object slot. The list is expected sorted, without
  // duplicates, comparing under the table's locale.
  void BuildWordList(const std::string& tableName, const std::string& fieldName,
                     std::string_view wordBuffer, classlib::TStringList& wordList,
                     const TCharSet& spaceChars, const TCharSet& includeChars, bool occurrences,
                     bool partialWords);
  // Adds the default stop words to the list and answers the default sets.
  static void GetDefaultTextIndexParams(classlib::TStringList& stopWordsList,
                                        TCharSet& textSpaceChars, TCharSet& textIncludeChars);

  // --- Custom functions. ---

  uint16_t FunctionCount() const { return static_cast<uint16_t>(functions_.size()); }
  // 1-based; null for 0 or beyond the count.
  const TFunctionDefinition* GetFunctionDefinitionByPos(uint32_t functionIndex) const;
  // The first definition whose name equals the text without regard to case.
  const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& nameOfFunction) const;
  // Result empty means NULL: always without a callback.
  void CustomFunction(const std::string& functionName, uint8_t paramCount,
                      const TFieldDefinition* paramDefinitions, const uint8_t* paramValues,
                      uint8_t resultType, uint8_t resultSubType, std::vector<uint8_t>& result);
  // Loads the list through the list callback (engine start). Without one the
  // list stays as it is. A list of more than 1,024 definitions, or with a
  // definition of more than 64 parameters, is refused: the list is left
  // empty and engine error 9492 is raised.
  void LoadCustomFunctions();
  // Frees the definitions (engine reset).
  void ClearCustomFunctions() { functions_.clear(); }

  // --- Triggers and errors. ---

  // Calls the trigger callback, if any, with the session's inside-engine flag
  // raised; the flag is put back also when the callback raises, and the
  // exception passes on.
  void Trigger(uint8_t triggerType, TDataSession* session, TDataDirectory* directory,
               TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
               const uint8_t* oldRecordBuffer);
  // The same for the error callback; response starts as it is given (callers
  // pass erFail) and the callback may change it.
  void Error(uint8_t errorType, TDataSession* session, TDataDirectory* directory,
             TDataCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
             const std::exception_ptr& error, uint8_t& response);

  // The compression of compressed copy streams, through these hooks.
  TCopyCompression& CopyCompression() { return copy_compression_; }

  bool HasTriggerCallback() const { return trigger_.Callback != nullptr; }
  bool HasErrorCallback() const { return error_.Callback != nullptr; }
  bool HasCustomFunctionCallback() const { return custom_function_.Callback != nullptr; }
  // A hook that expressions reach row by row (a custom function, the text
  // index filters that TEXTSEARCH and TEXTOCCURS run) is installed: user
  // code may run, and change any table, while rows are evaluated.
  bool HasEvaluationCallback() const {
    return custom_function_.Callback != nullptr || text_index_filter_.Callback != nullptr ||
           text_index_token_filter_.Callback != nullptr;
  }

 protected:
  // The session's inside-engine flag, raised around the trigger and error
  // callbacks. The engine object, which knows sessions, provides it; here a
  // session has no flag to keep.
  virtual bool GetSessionInsideEngine(TDataSession* session) { return false; }
  virtual void SetSessionInsideEngine(TDataSession* session, bool value) {}

 private:
  class InsideEngineScope;

  class THookCopyCompression : public TCopyCompression {
   public:
    explicit THookCopyCompression(TEngineHooks& hooks) : hooks_(hooks) {}
    void Compress(const uint8_t* InBuffer, int32_t InBytes, uint8_t Level,
                  std::vector<uint8_t>& OutBuffer) override;
    void Decompress(const uint8_t* InBuffer, int32_t InBytes,
                    std::vector<uint8_t>& OutBuffer) override;

   private:
    TEngineHooks& hooks_;
  };

  template <class Fn>
  struct Pair {
    intptr_t ClientData = 0;
    Fn Callback = nullptr;
  };

  Pair<pCryptoInitCallback> crypto_init_;
  Pair<pEncryptBlockCallback> encrypt_block_;
  Pair<pDecryptBlockCallback> decrypt_block_;
  Pair<pCryptoResetCallback> crypto_reset_;
  Pair<pCompressCallback> compress_;
  Pair<pDecompressCallback> decompress_;
  Pair<pTextIndexFilterCallback> text_index_filter_;
  Pair<pTextIndexTokenFilterCallback> text_index_token_filter_;
  Pair<pFunctionCallback> custom_function_;
  Pair<pGetFunctionsCallback> get_functions_;
  Pair<pTriggerCallback> trigger_;
  Pair<pErrorCallback> error_;

  std::vector<TFunctionDefinition> functions_;
  THookCopyCompression copy_compression_{*this};
};

}  // namespace kormel
