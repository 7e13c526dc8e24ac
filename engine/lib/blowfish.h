// Blowfish (64-bit blocks, 16 rounds, key-dependent S-boxes) in cipher block
// chaining mode: the engine's built-in cipher for encrypted tables.
//
// The enciphered bytes of every encrypted table depend on exactly this
// arrangement: big-endian block halves, the key taken cyclically over the
// P-array, a zero IV unless one is given, and a chain that the caller resets
// to the IV after every buffer. Do not change any of it.
#pragma once

#include <cstdint>

namespace kormel {

// The cipher state carried between calls, 4,184 bytes in this order.
struct TBlowfishState {
  uint8_t IV[8];
  uint8_t Chain[8];     // the last cipher block
  uint32_t S[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TBlowfishState) == 4184, "cipher state layout");

constexpr uint32_t kBlowfishBlockSize = 8;

// Key schedule. Key bytes are used cyclically (any length; an empty key
// leaves the P-array unmixed rather than dividing by zero). IV is 8 bytes or
// null for eight zero bytes; IV and chain both start at it.
void BlowfishInit(TBlowfishState& state, const void* key, uint32_t keyLength,
                  const uint8_t* iv = nullptr);

// One 8-byte block with chaining. in and out may be the same memory.
void BlowfishEncryptCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out);
void BlowfishDecryptCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out);

// The same over count consecutive blocks, as one call per block would do
// them; in and out may be the same memory.
void BlowfishEncryptBlocksCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out,
                              uint32_t count);
void BlowfishDecryptBlocksCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out,
                              uint32_t count);

// Chain := IV, so that the next buffer is enciphered by itself.
void BlowfishResetChain(TBlowfishState& state);

}  // namespace kormel
