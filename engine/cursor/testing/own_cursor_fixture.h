// The cursor fixture with records written through the cursor's own steps,
// for this library's tests only (it reaches them through TCursorInternals).
//
// RawAppend and RawDelete write records through the cursor's bookkeeping
// alone: record slot, ID, auto-increment values, hash and count, flushed
// under the table's write lock, but no index key. They serve tests of what
// lies below the indexes; a table they filled has no keys in its indexes.
// KeyedAppend and KeyedDelete add the record's key to (take it from) every
// index through the B-tree as well, standing in for posting.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fixture.h"

namespace kormel::testing {

class OwnCursorFixture : public CursorFixture {
 protected:
  // Appends the record image; answers the slot it took.
  static int32_t RawAppend(TDataCursor& cursor, std::vector<uint8_t> image) {
    cursor.WriteLockTable();
    TRecord* record = nullptr;
    EXPECT_TRUE(TCursorInternals::TakeFreeRecord(cursor, record));
    const int32_t slot = record->Number;
    cursor.SetRecordID(image.data(), false);
    cursor.SetAutoIncFields(image.data(), false);
    TCursorInternals::PutRecordStatus(rsInUse, image.data());
    TCursorInternals::PutRecordNo(slot, image.data());
    cursor.PutRecordHash(cursor.CalcRecordHash(image.data()), image.data());
    record->CopyBuffer(image.data());
    cursor.ReturnRecord(record);
    cursor.SetRecordID(image.data(), true);
    cursor.SetAutoIncFields(image.data(), true);
    cursor.DataTable()->IncRecordCount();
    cursor.FlushBuffers({});
    cursor.WriteUnlockTable();
    return slot;
  }
  // A record named text with quantity qty in a table of OrderFields.
  static int32_t RawAppendOrder(TDataCursor& cursor, const std::string& text, int32_t qty) {
    return RawAppend(cursor, OrderImage(cursor, text, qty));
  }
  // The record image of an order (an empty text stays NULL).
  static std::vector<uint8_t> OrderImage(TDataCursor& cursor, const std::string& text,
                                         int32_t qty) {
    std::vector<uint8_t> image = NewRecord(cursor);
    PutText(cursor, image.data(), 1, text);
    PutInt(cursor, image.data(), 2, qty);
    return image;
  }
  static void RawDelete(TDataCursor& cursor, int32_t slot) {
    cursor.WriteLockTable();
    TRecord* record = nullptr;
    EXPECT_TRUE(cursor.FetchRecord(slot, false, kDirectionNone, record, false));
    TCursorInternals::ReleaseRecord(cursor, record);
    cursor.ReturnRecord(record);
    cursor.DataTable()->DecRecordCount();
    cursor.FlushBuffers({});
    cursor.WriteUnlockTable();
  }
  // RawAppend, then the record's key into every index of the table. The
  // writing cursor loses its position.
  static int32_t KeyedAppend(TDataCursor& cursor, std::vector<uint8_t> image) {
    const int32_t slot = RawAppend(cursor, std::move(image));
    ForEachIndexKey(cursor, slot, [&](const uint8_t* key) { cursor.AddIndexKey(key, slot); });
    return slot;
  }
  static int32_t KeyedAppendOrder(TDataCursor& cursor, const std::string& text, int32_t qty) {
    return KeyedAppend(cursor, OrderImage(cursor, text, qty));
  }
  // The record's key out of every index, then RawDelete.
  static void KeyedDelete(TDataCursor& cursor, int32_t slot) {
    ForEachIndexKey(cursor, slot,
                    [&](const uint8_t* key) { TCursorInternals::DeleteIndexKey(cursor, key); });
    RawDelete(cursor, slot);
  }
  // The record image of a slot as the cursor reads it.
  static std::vector<uint8_t> ReadSlot(TDataCursor& cursor, int32_t slot) {
    TRecord* record = nullptr;
    while (!cursor.FetchRecord(slot, false, kDirectionNone, record, true)) {
    }
    std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor.RecordSize());
    cursor.ReturnRecord(record);
    cursor.ReadUnlockTable();
    return image;
  }
  // The status byte of every slot as the data file holds it.
  std::vector<uint8_t> SlotStatuses(const std::string& table) {
    TDataCursor* cursor = NewCursor(table);
    std::vector<uint8_t> statuses;
    for (int32_t n = 1; n <= cursor->PhysicalRecordsUsed(); ++n)
      statuses.push_back(ReadSlot(*cursor, n)[kRecordStatusOffset]);
    FreeCursor(cursor);
    return statuses;
  }

 private:
  template <class Action>
  static void ForEachIndexKey(TDataCursor& cursor, int32_t slot, Action action) {
    const std::vector<uint8_t> record = ReadSlot(cursor, slot);
    const uint8_t index = cursor.IndexPos();
    const bool filters = cursor.FiltersInEffect();
    cursor.WriteLockTable();
    for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
      cursor.SelectIndexPosition(pos);
      std::vector<uint8_t> key(cursor.KeySize());
      cursor.GetKeyValues(record.data(), key.data());
      action(key.data());
    }
    cursor.SelectIndexPosition(index);
    TCursorInternals::SetFiltersInEffect(cursor, filters);
    cursor.FlushBuffers({.ForceIndexHeader = true});
    cursor.WriteUnlockTable();
  }
};

}  // namespace kormel::testing
