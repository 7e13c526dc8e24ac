// The frame of the cursor's fuzz targets: one engine, a table of a String, an
// Integer and a BLOB field in the in-memory folder, and an exclusive cursor
// on it, made once and emptied every so often so that runs stay small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_version.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

inline TDataCursor& FuzzCursor() {
  static TDataCursor* cursor = [] {
    auto* engine = new TDataEngine();
    engine->Initialize("kormel.lck");
    TDataTable::Install();
    TDataSession* session = engine->StartDataSession();
    TDataDirectory* folder = session->OpenDataDirectory("Memory", "", {});
    auto* c = new TDataCursor(folder);
    c->SetTableName("fuzz");
    c->SetExclusive(true);
    TTableSettings settings;
    settings.IndexPageSize = 4096;
    settings.BlobBlockSize = 512;
    std::vector<TFieldDefinition>& fields = settings.FieldDefinitions;
    fields.resize(3);
    const char* names[] = {"Name", "Qty", "Notes"};
    const uint8_t types[] = {dtString, dtInteger, dtBlob};
    for (uint16_t i = 0; i < 3; ++i) {
      fields[i].FieldNum = static_cast<uint16_t>(i + 1);
      fields[i].FieldName = names[i];
      fields[i].DataType = types[i];
      fields[i].Length = types[i] == dtString ? 20 : 0;
    }
    settings.IndexDefinitions.resize(32);
    CreateTable(*c, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/true);
    return c;
  }();
  static int runs = 0;
  if (++runs % 64 == 0) EmptyTable(*cursor);
  return *cursor;
}

// The 26 bytes a table stream starts with: signature, version, field count.
inline std::vector<uint8_t> StreamHead(uint16_t fieldCount) {
  std::vector<uint8_t> head(26);
  GetDataEngine()->SignatureDigest().ToBytes(head.data());
  PutLE64(head.data() + 16, kEngineStreamVersion);
  PutLE16(head.data() + 24, fieldCount);
  return head;
}

}  // namespace kormel::testing
