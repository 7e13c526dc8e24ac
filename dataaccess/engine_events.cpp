// The engine component's hook events: each bridge finds the component in its
// client data and hands the engine's arguments to the handler unchanged. A
// handler's exception passes to the engine, which decides what it means
// (compression 15001 / 15002, text filters keep the text as it was).
#include <utility>

#include "dataaccess/kormel_engine.h"

namespace kormel {

namespace {

// The client data must be the TKORMELEngine pointer that AssignEvent registered, cast from exactly
// that type, because the number is turned straight back into a pointer with no lookup.
TKORMELEngine* Component(intptr_t clientData) {
  return reinterpret_cast<TKORMELEngine*>(clientData);
}

// The handler is tested at the time of the call. With none stored, the bridge returns and outData
// stays as the engine passed it.
void CryptoInitBridge(intptr_t clientData, const void* key, uint32_t keyLen,
                      std::vector<uint8_t>& outData) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnCryptoInit()) engine->OnCryptoInit()(engine, key, keyLen, outData);
}

// Both pointers are the engine's own, so whatever the handler writes through blockBuffer lands
// directly in the engine's memory, with no copy back.
void EncryptBlockBridge(intptr_t clientData, void* data, uint8_t* blockBuffer) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnEncryptBlock()) engine->OnEncryptBlock()(engine, data, blockBuffer);
}

// Has the same signature as EncryptBlockBridge, so the compiler would not notice if the two were
// swapped.
void DecryptBlockBridge(intptr_t clientData, void* data, uint8_t* blockBuffer) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnDecryptBlock()) engine->OnDecryptBlock()(engine, data, blockBuffer);
}

void CryptoResetBridge(intptr_t clientData, void* data) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnCryptoReset()) engine->OnCryptoReset()(engine, data);
}

// A handler's result reaches the engine only through outBuffer, since nothing the handler returns
// is used.
void CompressBridge(intptr_t clientData, const void* inBuffer, uint32_t inBytes, uint8_t level,
                    std::vector<uint8_t>& outBuffer) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnCompress()) engine->OnCompress()(engine, inBuffer, inBytes, level, outBuffer);
}

void DecompressBridge(intptr_t clientData, const void* inBuffer, uint32_t inBytes,
                      std::vector<uint8_t>& outBuffer) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnDecompress()) engine->OnDecompress()(engine, inBuffer, inBytes, outBuffer);
}

// textToIndex is the engine's own string, edited in place by the handler.
void TextIndexFilterBridge(intptr_t clientData, const std::string& tableName,
                           const std::string& fieldName, std::string& textToIndex) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnTextIndexFilter())
    engine->OnTextIndexFilter()(engine, tableName, fieldName, textToIndex);
}

// include arrives with the engine's value, which stands unless the handler assigns another.
void TextIndexTokenFilterBridge(intptr_t clientData, const std::string& tableName,
                                const std::string& fieldName, const std::string& textIndexToken,
                                bool& include) {
  TKORMELEngine* engine = Component(clientData);
  if (engine->OnTextIndexTokenFilter())
    engine->OnTextIndexTokenFilter()(engine, tableName, fieldName, textIndexToken, include);
}

// Stores the handler, then registers the bridge (or clears the hook for an
// empty handler).
template <typename Event, typename Callback>
void AssignEvent(TKORMELEngine* engine, Event& stored, Event handler,
            void (TEngineHooks::*setter)(intptr_t, Callback), Callback bridge) {
  // Stored before the hook is set, so the bridge finds the handler from its first call. The test
  // below must read stored, because handler has been moved from.
  stored = std::move(handler);
  TDataEngine* e = engine->Handle();
  // Callback is deduced from both the setter and the bridge, so a bridge whose signature does not
  // fit its hook fails to compile.
  if (stored)
    (e->*setter)(reinterpret_cast<intptr_t>(engine), bridge);
  else
    (e->*setter)(0, nullptr);
}

}  // namespace

// Replacing one handler with another registers the same bridge and client data again; only the
// stored handler differs.
void TKORMELEngine::SetOnCryptoInit(TCryptoInitEvent Handler) {
  AssignEvent(this, on_crypto_init_, std::move(Handler), &TEngineHooks::SetCryptoInitCallback,
         &CryptoInitBridge);
}
// Shares TBlockEvent with SetOnDecryptBlock, so the member, setter and bridge named here must be
// kept in step by hand.
void TKORMELEngine::SetOnEncryptBlock(TBlockEvent Handler) {
  AssignEvent(this, on_encrypt_block_, std::move(Handler), &TEngineHooks::SetEncryptBlockCallback,
         &EncryptBlockBridge);
}
void TKORMELEngine::SetOnDecryptBlock(TBlockEvent Handler) {
  AssignEvent(this, on_decrypt_block_, std::move(Handler), &TEngineHooks::SetDecryptBlockCallback,
         &DecryptBlockBridge);
}
void TKORMELEngine::SetOnCryptoReset(TCryptoResetEvent Handler) {
  AssignEvent(this, on_crypto_reset_, std::move(Handler), &TEngineHooks::SetCryptoResetCallback,
         &CryptoResetBridge);
}
void TKORMELEngine::SetOnCompress(TCompressEvent Handler) {
  AssignEvent(this, on_compress_, std::move(Handler), &TEngineHooks::SetCompressCallback,
         &CompressBridge);
}
// The decompress hook is set and cleared apart from the compress hook; assigning one handler
// leaves the other as it is.
void TKORMELEngine::SetOnDecompress(TDecompressEvent Handler) {
  AssignEvent(this, on_decompress_, std::move(Handler), &TEngineHooks::SetDecompressCallback,
         &DecompressBridge);
}
void TKORMELEngine::SetOnTextIndexFilter(TTextIndexFilterEvent Handler) {
  AssignEvent(this, on_text_index_filter_, std::move(Handler),
         &TEngineHooks::SetTextIndexFilterCallback, &TextIndexFilterBridge);
}
// An empty Handler clears the token hook only, and the text filter set above stays registered.
void TKORMELEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Handler) {
  AssignEvent(this, on_text_index_token_filter_, std::move(Handler),
         &TEngineHooks::SetTextIndexTokenFilterCallback, &TextIndexTokenFilterBridge);
}

}  // namespace kormel
