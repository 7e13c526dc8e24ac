// Table cursors on disk for tests: the engine, session and folder of the
// core's table fixture, tables made from given fields and indexes, cursors
// on them (freed before the folder), and typed access to record buffers.
//
// Records written below the indexes, through the cursor's own steps, are
// in own_cursor_fixture.h, for this library's tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/index_definition.h"
#include "engine/core/key_image.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel::testing {

// A table definition of the given fields (offsets laid out in order) and
// index slots: slot 0 the primary index (none given: the automatic one),
// then the secondary ones.
inline TTableSettings CursorTableDefinition(std::vector<TFieldDefinition> fields,
                                              std::vector<TIndexDefinition> indexes = {}) {
  TTableSettings definition;
  definition.IndexPageSize = 4096;
  definition.BlobBlockSize = 512;
  uint16_t offset = static_cast<uint16_t>(kRecordHeaderSize);
  for (TFieldDefinition& field : fields) {
    field.Offset = offset;
    offset = static_cast<uint16_t>(offset + field.DataSize + 1);
  }
  definition.FieldDefinitions = std::move(fields);
  if (!indexes.empty()) {
    definition.SecondaryIndexCount = static_cast<int32_t>(indexes.size()) - 1;
    definition.IndexDefinitions = std::move(indexes);
  }
  return definition;
}

// A secondary (or primary) index over the given field numbers.
inline TIndexDefinition IndexOn(const std::string& name, std::vector<uint16_t> fieldNums,
                                const std::vector<TFieldDefinition>& fields, bool unique) {
  TIndexDefinition index;
  index.IndexName = name;
  index.KeyUnique = unique;
  index.KeyFieldCount = static_cast<uint8_t>(fieldNums.size());
  uint16_t size = unique ? 0 : 4;
  for (size_t n = 0; n < fieldNums.size(); ++n) {
    index.KeyFields[n] = fieldNums[n];
    for (const TFieldDefinition& field : fields)
      if (field.FieldNum == fieldNums[n])
        size = static_cast<uint16_t>(size + KeyFieldPartSize(field));
  }
  index.KeySize = size;
  return index;
}

// A data-lost callback's answers (ClientData points at them) and what it
// was asked.
struct TDataLostAnswers {
  bool Continue = true;
  bool StopAsking = false;
  std::vector<std::pair<uint8_t, std::string>> Asked;
};

inline bool AnswerDataLost(intptr_t ClientData, uint8_t Cause, const std::string& Context,
                           bool& Continue, bool& StopAsking) {
  auto* answers = reinterpret_cast<TDataLostAnswers*>(ClientData);
  answers->Asked.emplace_back(Cause, Context);
  Continue = answers->Continue;
  StopAsking = answers->StopAsking;
  return true;
}

// Every word key of index 31 as "word/record ID".
inline std::multiset<std::string> WordKeys(TDataCursor& c) {
  std::multiset<std::string> out;
  const uint8_t index = c.IndexPos();
  c.SelectIndexPosition(static_cast<uint8_t>(kTextIndexPos));
  TTreePlace place;
  place.Page = c.CurrentPage();
  if (c.Tree().MoveToFirstKey(place)) {
    int32_t pos = place.Pos;
    int32_t seq = place.Seq;
    bool moved = false;
    bool restart = false;
    do {
      const uint8_t* key = place.Page->GetKey(pos);
      const std::string word(reinterpret_cast<const char*>(key + 3),
                             strnlen(reinterpret_cast<const char*>(key + 3), 61));
      const int32_t id =
          static_cast<int32_t>((uint32_t{key[64]} << 24 | uint32_t{key[65]} << 16 |
                                uint32_t{key[66]} << 8 | key[67]) ^ 0x80000000u);
      out.insert(word + "/" + std::to_string(id));
    } while (c.Tree().StepNextKey(*place.Page, seq, moved, restart, pos));
  }
  c.SelectIndexPosition(index);
  return out;
}

class CursorFixture : public TableFixture {
 protected:
  // The fields of the order book: Name String(20), Qty Integer.
  static std::vector<TFieldDefinition> OrderFields() {
    return {MakeField(1, "Name", dtString, 20), MakeField(2, "Qty", dtInteger, 0)};
  }

  // Creates the table through a cursor's table creation, which checks and
  // completes the definitions (offsets, data and key sizes), in a session
  // of its own that is closed again: the test's sessions know no password
  // and hold no file of the table.
  void CreateTable(const std::string& name, const TTableSettings& definition) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    MakeTable(*d, name, definition);
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }
  static void MakeTable(TDataDirectory& folder, const std::string& name,
                        const TTableSettings& definition) {
    TDataCursor creator(&folder);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    TTableSettings settings = definition;
    ::kormel::CreateTable(creator, settings, /*Overwrite=*/false, /*OpenAfterCreate=*/false);
  }

  // Appends a record through the cursor's posting; answers its slot.
  static int32_t Post(TDataCursor& cursor, std::vector<uint8_t> image) {
    cursor.AppendRecord(image.data(), {.RefreshFilter = true, .SetRecordHash = true});
    return TDataCursor::GetRecordNo(image.data());
  }
  // A record named text with quantity qty in a table of OrderFields, posted.
  static int32_t PostOrder(TDataCursor& cursor, const std::string& text, int32_t qty) {
    std::vector<uint8_t> image = NewRecord(cursor);
    PutText(cursor, image.data(), 1, text);
    PutInt(cursor, image.data(), 2, qty);
    return Post(cursor, std::move(image));
  }

  // A new cursor on the table in the session's folder (the test's session
  // when none is given), opened unless asked otherwise.
  TDataCursor* NewCursor(const std::string& name, TDataSession* s = nullptr,
                         bool exclusive = false, bool open = true) {
    cursors_.push_back(std::make_unique<TDataCursor>(Folder(s)));
    TDataCursor* cursor = cursors_.back().get();
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    if (open) cursor->OpenCursor();
    return cursor;
  }

  // Frees a cursor made by NewCursor.
  void FreeCursor(TDataCursor* cursor) {
    for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
      if (it->get() != cursor) continue;
      cursors_.erase(it);
      return;
    }
  }

  // ---- Record buffers ----
  static std::vector<uint8_t> NewRecord(const TDataCursor& cursor) {
    return std::vector<uint8_t>(cursor.RecordSize(), 0);
  }
  static void PutText(TDataCursor& cursor, uint8_t* record, uint16_t pos, const std::string& text) {
    cursor.PutField(pos, record, reinterpret_cast<const uint8_t*>(text.c_str()), false, false);
  }
  static void PutInt(TDataCursor& cursor, uint8_t* record, uint16_t pos, int32_t value) {
    uint8_t bytes[4];
    PutLE32(bytes, value);
    cursor.PutField(pos, record, bytes, false, false);
  }
  static std::string TextOf(TDataCursor& cursor, const uint8_t* record, uint16_t pos) {
    std::vector<char> text(cursor.GetFieldDefinitionByPos(pos)->DataSize + 1, 0);
    bool blank = false;
    cursor.GetField(pos, record, reinterpret_cast<uint8_t*>(text.data()), blank);
    return blank ? std::string() : std::string(text.data());
  }
  static int32_t IntOf(TDataCursor& cursor, const uint8_t* record, uint16_t pos) {
    uint8_t bytes[4] = {};
    bool blank = false;
    cursor.GetField(pos, record, bytes, blank);
    return static_cast<int32_t>(GetLE32(bytes));
  }

  void TearDown() override { cursors_.clear(); }

 private:
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

}  // namespace kormel::testing
