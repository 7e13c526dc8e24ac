#include "engine/lib/blowfish.h"

#include <cstring>

#include "engine/lib/blowfish_tables.h"

namespace kormel {

namespace {

inline uint32_t F(const TBlowfishState& st, uint32_t x) {
  return ((st.S[0][x >> 24] + st.S[1][(x >> 16) & 0xFF]) ^ st.S[2][(x >> 8) & 0xFF]) +
         st.S[3][x & 0xFF];
}

// The rounds are unrolled, and each half takes its P-array entry before F of
// the other half is ready (XOR in either order is the same), so that a
// round waits only on F: chained enciphering runs one block after another.
inline void EncipherHalves(const TBlowfishState& st, uint32_t& left, uint32_t& right) {
  uint32_t l = left ^ st.P[0], r = right;
#pragma GCC unroll 8
  for (int i = 1; i < 17; i += 2) {
    r = (r ^ st.P[i]) ^ F(st, l);
    l = (l ^ st.P[i + 1]) ^ F(st, r);
  }
  left = r ^ st.P[17];
  right = l;
}

inline void DecipherHalves(const TBlowfishState& st, uint32_t& left, uint32_t& right) {
  uint32_t l = left ^ st.P[17], r = right;
#pragma GCC unroll 8
  for (int i = 16; i > 0; i -= 2) {
    r = (r ^ st.P[i]) ^ F(st, l);
    l = (l ^ st.P[i - 1]) ^ F(st, r);
  }
  left = r ^ st.P[0];
  right = l;
}

inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void BlowfishInit(TBlowfishState& state, const void* key, uint32_t keyLength, const uint8_t* iv) {
  std::memcpy(state.S, kBlowfishInitialS, sizeof(state.S));
  std::memcpy(state.P, kBlowfishInitialP, sizeof(state.P));
  if (iv != nullptr) {
    std::memcpy(state.IV, iv, sizeof(state.IV));
  } else {
    std::memset(state.IV, 0, sizeof(state.IV));
  }
  std::memcpy(state.Chain, state.IV, sizeof(state.Chain));

  const auto* k = static_cast<const uint8_t*>(key);
  if (k != nullptr && keyLength > 0) {
    uint32_t pos = 0;
    for (uint32_t& p : state.P) {
      uint32_t word = 0;
      for (int b = 0; b < 4; ++b) {
        word = (word << 8) | k[pos];
        pos = (pos + 1) % keyLength;
      }
      p ^= word;
    }
  }

  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherHalves(state, l, r);
    state.P[i] = l;
    state.P[i + 1] = r;
  }
  for (auto& box : state.S) {
    for (int i = 0; i < 256; i += 2) {
      EncipherHalves(state, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void BlowfishEncryptCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out) {
  BlowfishEncryptBlocksCBC(state, in, out, 1);
}

void BlowfishDecryptCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out) {
  BlowfishDecryptBlocksCBC(state, in, out, 1);
}

void BlowfishEncryptBlocksCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out,
                              uint32_t count) {
  // OutBlock := InBlock XOR chain, enciphered; chain := OutBlock. Done on the
  // big-endian halves, which is the same byte for byte; the chain stays in
  // registers from block to block.
  uint32_t l = LoadBE(state.Chain), r = LoadBE(state.Chain + 4);
  for (uint32_t k = 0; k < count; ++k, in += 8, out += 8) {
    l ^= LoadBE(in);
    r ^= LoadBE(in + 4);
    EncipherHalves(state, l, r);
    StoreBE(out, l);
    StoreBE(out + 4, r);
  }
  StoreBE(state.Chain, l);
  StoreBE(state.Chain + 4, r);
}

void BlowfishDecryptBlocksCBC(TBlowfishState& state, const uint8_t* in, uint8_t* out,
                              uint32_t count) {
  // Keep InBlock (it becomes the chain), decipher, XOR with the old chain.
  uint32_t chain_l = LoadBE(state.Chain), chain_r = LoadBE(state.Chain + 4);
  for (uint32_t k = 0; k < count; ++k, in += 8, out += 8) {
    const uint32_t kept_l = LoadBE(in), kept_r = LoadBE(in + 4);
    uint32_t l = kept_l, r = kept_r;
    DecipherHalves(state, l, r);
    StoreBE(out, l ^ chain_l);
    StoreBE(out + 4, r ^ chain_r);
    chain_l = kept_l;
    chain_r = kept_r;
  }
  StoreBE(state.Chain, chain_l);
  StoreBE(state.Chain + 4, chain_r);
}

void BlowfishResetChain(TBlowfishState& state) {
  std::memcpy(state.Chain, state.IV, sizeof(state.Chain));
}

}  // namespace kormel
