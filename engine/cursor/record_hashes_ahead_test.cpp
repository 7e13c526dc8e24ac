#include "engine/cursor/record_hashes_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/testing/own_cursor_fixture.h"
#include "engine/lib/md5.h"

namespace kormel {
namespace {

class RecordHashesAheadTest : public testing::OwnCursorFixture {};

// The hash worked ahead for a slot is the one CalcRecordHash gives for the
// image the pass holds: for records as stored (across several windows),
// records changed in the cache and not written, deleted slots, images the
// pass changed after the window was read, and a table whose hashes are
// taken over masked copies (BLOB fields).
TEST_F(RecordHashesAheadTest, EveryHashIsTheOneOfTheImageGiven) {
  constexpr int32_t kRecords = 1500;  // about three windows of 1.5 KB records
  for (const bool blob : {false, true}) {
    SCOPED_TRACE(blob ? "with a BLOB field" : "without a BLOB field");
    const std::string name = blob ? "aheadb" : "ahead";
    std::vector<TFieldDefinition> fields = {testing::MakeField(1, "Name", dtString, 250),
                                            testing::MakeField(2, "Qty", dtInteger, 0)};
    for (uint16_t n = 3; n <= 7; ++n) fields.push_back(testing::MakeField(n, "Pad", dtString, 250));
    for (uint16_t n = 3; n <= 7; ++n) fields[n - 1].FieldName += std::to_string(n);
    if (blob) fields.push_back(testing::MakeField(8, "Notes", dtBlob, 0, stMemo));
    CreateTable(name, testing::CursorTableDefinition(fields));
    TDataCursor* cursor = NewCursor(name, nullptr, true);
    for (int32_t k = 1; k <= kRecords; ++k)
      RawAppendOrder(*cursor, "record " + std::to_string(k * 7919 % 100003), k);
    for (const int32_t slot : {3, 684, 685, 1499}) RawDelete(*cursor, slot);
    // Changed in the cache only: the file still holds the old bytes.
    for (const int32_t slot : {1, 686, 1200, kRecords}) {
      TRecord* record = nullptr;
      while (!cursor->FetchRecord(slot, false, kDirectionNone, record, false)) {
      }
      record->Buffer()[40] ^= 0x5A;
      record->SetDirty(true);
      cursor->ReturnRecord(record);
    }

    TRecordHashesAhead ahead(*cursor, kRecords);
    for (int32_t slot = 1; slot <= kRecords; ++slot) {
      SCOPED_TRACE(slot);
      // As the pass holds it: the cached record, unstamped.
      TRecord* record = nullptr;
      while (!cursor->FetchRecord(slot, true, kDirectionForward, record, false)) {
      }
      std::vector<uint8_t> image(record->Buffer(), record->Buffer() + cursor->RecordSize());
      cursor->ReturnRecord(record);
      if (slot % 5 == 0) {
        // Changed by the pass after its window was read, at a place that
        // moves along the record.
        std::vector<uint8_t> changed = image;
        changed[25 + static_cast<size_t>(slot) % (changed.size() - 25)] ^= 0x01;
        EXPECT_TRUE(SameMD5Digest(ahead.HashOf(slot, changed.data()),
                                  cursor->CalcRecordHash(changed.data())));
      }
      EXPECT_TRUE(SameMD5Digest(ahead.HashOf(slot, image.data()),
                                cursor->CalcRecordHash(image.data())));
    }
    FreeCursor(cursor);
  }
}

}  // namespace
}  // namespace kormel
