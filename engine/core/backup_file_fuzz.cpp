// Fuzzes the reading of backup files: any bytes after a valid signature (or
// in place of one) must give BackupInfo and Restore an answer, never a crash,
// an overrun or an endless loop. Restores go into the in-memory folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_version.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/os_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kormel::TDataEngine* engine = [] {
    auto* e = new kormel::TDataEngine();
    e->Initialize("kormel.lck");
    kormel::TDataTable::Install();
    return e;
  }();
  static const std::string path = kormel::GetTempDirectoryPath() + "kormel_backup_fuzz_" +
                                  std::to_string(getpid()) + ".bak";
  if (size < 1) return 0;
  std::vector<uint8_t> bytes;
  // Odd first bytes get a valid head, so that the fuzzer reaches the tables.
  if (data[0] & 1) {
    uint8_t head[16 + 8 + 8 + 1];
    engine->SignatureDigest().ToBytes(head);
    kormel::PutLE64(head + 16, kormel::kEngineStreamVersion);
    kormel::PutLEDouble(head + 24, 46000.5);
    head[32] = 0;
    bytes.assign(head, head + sizeof(head));
  }
  bytes.insert(bytes.end(), data + 1, data + size);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  kormel::TDataSession* session = engine->StartDataSession();
  kormel::TDataDirectory* folder = session->OpenDataDirectory("Memory", "", {});
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  folder->BackupInfo(path, description, when, tables);
  folder->Restore(path, {"a", "b", "t"}, false, false);
  engine->CloseDataSession(session);
  engine->Files().Reset();
  unlink(path.c_str());
  return 0;
}
