// A stand-in for the shared open table that owns table files in tests: fixed
// names, a flag for transactions and forced flushes, a toy cipher (each
// 8-byte block XORed with a key) and the log lines of repairs.
#pragma once

#include <string>
#include <vector>

#include "engine/core/table_context.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel::testing {

class TTableContextStub : public TTableContext {
 public:
  bool InTransaction() const override { return Transaction; }
  bool WrittenTo() const override { return Written; }
  void SetWrittenTo() override { Written = true; }
  bool ForceBufferFlush() const override { return ForceFlush; }
  std::string TableName() const override { return "Orders"; }
  std::string ProperDataDirectoryName() const override { return "Data"; }
  bool Encrypted() const override { return Cipher; }
  void Encrypt(uint8_t* buffer, uint32_t size) override { Toggle(buffer, size); }
  void Decrypt(uint8_t* buffer, uint32_t size) override { Toggle(buffer, size); }
  void VerifyDigest(const TMD5Digest&) override {
    if (!PasswordKnown) RaiseEngineError(KORMEL_NOTSUFFTABLERIGHTS, TErrorContext{.TableName = TableName()});
  }
  void LogRepair(TBlockRequester*, const std::string& line) override { Lines.push_back(line); }

  bool Transaction = false;
  bool Written = false;
  bool ForceFlush = false;
  bool Cipher = false;
  bool PasswordKnown = true;
  std::vector<std::string> Lines;

 private:
  static void Toggle(uint8_t* buffer, uint32_t size) {
    for (uint32_t i = 0; i + 8 <= size; ++i) buffer[i] ^= static_cast<uint8_t>(0x5A + i % 8);
  }
};

}  // namespace kormel::testing
