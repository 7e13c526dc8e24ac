// Fuzzes the reading of a folder's lock file: any bytes, found as the lock
// file of the in-memory folder, must give a folder (with the entries they
// hold) or an engine error when the folder opens or learns a new table,
// never a crash or a read past the bytes.
#include <cstddef>
#include <cstdint>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kormel;
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine;
    e->Initialize("kormel.lck");
    return e;
  }();
  static TDataSession* session = engine->StartDataSession();
  if (size > (1u << 22)) return 0;

  TBaseFile* file = nullptr;
  const int32_t handle = engine->Files().CreateFile("kormel.lck", true, file, {.Hidden = true});
  if (handle < 0) __builtin_trap();
  if (size > 0) file->Write(handle, data, static_cast<int32_t>(size));
  engine->Files().CloseFile(file, true, handle);

  TDataDirectory* folder = nullptr;
  try {
    folder = session->OpenDataDirectory("Memory", "", {});
  } catch (const EKORMELEngineError&) {
  }
  if (folder != nullptr) {
    for (int32_t i = 0; i < folder->Locks->Count(); ++i)
      if (folder->Locks->Entry(i).TableID != i + 1) __builtin_trap();
    try {
      folder->Locks->AddDataTable("fuzz");
    } catch (const EKORMELEngineError&) {
    }
    session->CloseDataDirectory(folder, false);
  }
  if (session->DataDirectoryCount() != 0) __builtin_trap();
  engine->Files().DeleteFile("kormel.lck", true);
  return 0;
}
