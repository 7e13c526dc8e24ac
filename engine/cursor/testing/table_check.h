// What a table holds, read from its files by a session of its own: the
// headers checked, every index's tree verified, every live record's key
// found in every index, and the records as sorted "Name:Qty" rows of a table
// whose first two fields are a String and an Integer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel::testing {

class TableCheckFixture : public OwnCursorFixture {
 protected:
  std::vector<std::string> Rows(const std::string& name) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    std::vector<std::string> rows;
    {
      TDataCursor cursor(d);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      cursor.DataTable()->CheckHeaders();
      std::vector<std::vector<uint8_t>> live;
      std::vector<int32_t> slots;
      for (int32_t n = 1; n <= cursor.PhysicalRecordsUsed(); ++n) {
        std::vector<uint8_t> image = ReadSlot(cursor, n);
        if (image[0] == rsDeleted) continue;
        rows.push_back(TextOf(cursor, image.data(), 1) + ":" +
                       std::to_string(IntOf(cursor, image.data(), 2)));
        live.push_back(std::move(image));
        slots.push_back(n);
      }
      EXPECT_EQ(static_cast<int32_t>(rows.size()), cursor.TotalRecordCount());
      for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
        cursor.SelectIndexPosition(pos);
        const int32_t root = TCursorInternals::RootPageNumber(cursor);
        if (root == 0) {
          EXPECT_TRUE(live.empty()) << "index " << int(pos) << " has no keys";
        } else {
          EXPECT_TRUE(
              TCursorInternals::VerifyIndexPage(cursor, root, nullptr, cursor.TotalRecordCount()))
              << "index " << int(pos);
        }
        TKeyBuffer key{};
        for (size_t r = 0; r < live.size(); ++r) {
          cursor.GetKeyValues(live[r].data(), key.data());
          EXPECT_TRUE(TCursorInternals::KeyExistsForRecord(cursor, key.data(), slots[r]))
              << "index " << int(pos) << " misses " << rows[r];
        }
      }
      cursor.CloseCursor(false);
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static std::vector<std::string> With(std::vector<std::string> rows, const std::string& row) {
    rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

}  // namespace kormel::testing
