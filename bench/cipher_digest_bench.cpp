// Throughput of the table cipher (Blowfish CBC over record-sized buffers, as
// encrypted tables use it) and of MD5; beside the cipher, OpenSSL's
// low-level Blowfish in CBC mode on the same buffers when it is installed.
#include <benchmark/benchmark.h>

#include <vector>

#ifdef KORMEL_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#endif

#include "engine/core/engine_hooks.h"
#include "engine/lib/blowfish.h"
#include "engine/lib/md5.h"

namespace {

// Times both cipher directions, the key schedule and the digest as Google Benchmark cases. The
// cipher cases set up their key and fill the buffer before the timed loop, so an iteration covers
// the cipher call and not the setup. One buffer serves a whole run, and its size comes from the
// registered argument: 512 or 65,536 bytes for the cipher, both whole numbers of 8-byte Blowfish
// blocks.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_BlowfishEncrypt(benchmark::State& state) {
  kormel::TEngineHooks hooks;
  std::vector<uint8_t> cipher;
  hooks.CryptoInit(kKey, 16, cipher);
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    hooks.Encrypt(cipher.data(), buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Makes the compiler treat the buffer's contents as observed, so writes that nothing reads
    // afterwards cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlowfishEncrypt)->Arg(512)->Arg(64 << 10);

void BM_BlowfishDecrypt(benchmark::State& state) {
  kormel::TEngineHooks hooks;
  std::vector<uint8_t> cipher;
  hooks.CryptoInit(kKey, 16, cipher);
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    hooks.Decrypt(cipher.data(), buffer.data(), static_cast<uint32_t>(buffer.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BlowfishDecrypt)->Arg(512)->Arg(64 << 10);

#ifdef KORMEL_BENCH_OPENSSL
// The same work as the table cipher: every buffer enciphered from a zero IV.
void BM_PeerOpenSSLBlowfish(benchmark::State& state) {
  const int direction = state.range(1) != 0 ? BF_ENCRYPT : BF_DECRYPT;
  BF_KEY key;
  BF_set_key(&key, 16, kKey);
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    // BF_cbc_encrypt writes the last ciphertext block back into iv. Declaring iv inside the loop
    // restarts the chain at zero; outside it, a pass would continue from the one before.
    unsigned char iv[8] = {};
    BF_cbc_encrypt(buffer.data(), buffer.data(), static_cast<long>(buffer.size()), &key, iv,
                   direction);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerOpenSSLBlowfish)
    ->ArgNames({"bytes", "encrypt"})
    ->Args({512, 1})
    ->Args({64 << 10, 1})
    ->Args({512, 0})
    ->Args({64 << 10, 0});
#endif

void BM_BlowfishKeySchedule(benchmark::State& state) {
  kormel::TBlowfishState st;
  for (auto _ : state) {
    // Expanding the key is itself the timed work, so st is rebuilt from kKey on every pass.
    kormel::BlowfishInit(st, kKey, 16);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlowfishKeySchedule);

void BM_MD5(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kormel::MD5DigestOfBuffer(buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// MD5 padding adds at least 9 bytes, so the 64-byte case hashes two 64-byte blocks and the
// 512-byte case nine; the overhead weighs most on the small size.
BENCHMARK(BM_MD5)->Arg(64)->Arg(512)->Arg(64 << 10);

}  // namespace
