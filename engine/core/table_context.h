// What the table files (data, index and BLOB) need of the shared open table
// that owns them, beyond what the buffer cache asks: the password cipher of
// an encrypted table, the password check at open, and the repairing cursor's
// log. The shared open table implements it; tests use a small stand-in.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/cache_clients.h"
#include "engine/lib/md5.h"

namespace kormel {

class TTableContext : public TCacheTable {
 public:
  // The table's data header says it is encrypted and its password is known.
  virtual bool Encrypted() const = 0;
  // In place, every whole 8-byte block, the chain restarted per buffer.
  virtual void Encrypt(uint8_t* Buffer, uint32_t BufferSize) = 0;
  virtual void Decrypt(uint8_t* Buffer, uint32_t BufferSize) = 0;
  // Finds the password whose header digest is Digest and makes it the
  // table's; raises 10498 when none is given.
  virtual void VerifyDigest(const TMD5Digest& Digest) = 0;
  // One finding of a header verify or repair, to the cursor that runs it
  // (dropped when it has no log callback).
  virtual void LogRepair(TBlockRequester* DataCursor, const std::string& Line) = 0;
};

// The one rule for the cipher of a table file: it applies to every block,
// definition list and header (never the data header, which says whether
// the table is encrypted) exactly when the owning table is Encrypted. The
// table to encipher with, or nullptr.
inline TTableContext* CipherOf(TTableContext* Table) {
  return Table != nullptr && Table->Encrypted() ? Table : nullptr;
}

}  // namespace kormel
