// The frame of the fuzz targets of table files: the input's bytes become a
// memory file, which a file object of the kind then opens, checks, walks and
// repairs. An engine error ends a step, never the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_version.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

// One engine for every run of a target, never freed.
inline TDataEngine& FuzzEngine() {
  static TDataEngine* engine = new TDataEngine();
  return *engine;
}

// Setup(file) prepares each file object before it is created or opened;
// Walk(file) reads through the file after a header check that passed. With
// stampHeader the input gets the format version and the engine's signature
// digest at their header offsets, so that the fuzzer reaches what lies
// behind the open's checks instead of guessing a digest.
template <class TFile, class Setup, class Walk>
void FuzzTableFile(TTableContextStub& table, const std::string& name, const uint8_t* data,
                   size_t size, bool stampHeader, Setup setup, Walk walk) {
  TDataEngine& engine = FuzzEngine();
  std::vector<uint8_t> bytes(data, data + size);
  if (stampHeader && bytes.size() >= 25) {
    bytes[8] = kTableFormatVersion;
    engine.SignatureDigest().ToBytes(bytes.data() + 9);
  }
  try {
    TFile writer(engine.Files(), &table);
    writer.InMemory = true;
    writer.FileName = name;
    setup(writer);
    writer.CreateFile();
    writer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    writer.CloseFile();
  } catch (const EKORMELEngineError&) {
    return;
  }
  {
    TFile file(engine.Files(), &table);
    file.InMemory = true;
    file.FileName = name;
    setup(file);
    try {
      file.OpenFile();
      bool sound = true;
      try {
        file.CheckHeader();
      } catch (const EKORMELEngineError&) {
        sound = false;
      }
      if (sound) walk(file);
      file.RepairHeader(nullptr, true);
      file.RepairHeader(nullptr, false);
    } catch (const EKORMELEngineError&) {
    }
  }
  engine.Files().DeleteFile(name, true);
}

}  // namespace kormel::testing
