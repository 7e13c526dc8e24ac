// A join target's filter re-bound to outer rows: after each re-binding the
// cursor stands before the first record of the new view, in physical order
// and in an index's order, and reads exactly that view both ways.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/testing/own_cursor_fixture.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;

class OuterRowsTest : public testing::OwnCursorFixture {
 protected:
  void SetUp() override {
    const auto fields = OrderFields();
    CreateTable("orders", CursorTableDefinition(fields, {MakeAutoPrimaryIndexDefinition(),
                                                         IndexOn("Qty", {2}, fields, false),
                                                         IndexOn("Name", {1}, fields, false)}));
    c = NewCursor("orders");
    // Names descend while slots ascend, so the two orders differ.
    for (int n = 0; n < 40; ++n) PostOrder(*c, "r" + std::to_string(100 - n), n % 5);
    outer.TokenType = etCONST;
    outer.DataType = dtInteger;
    outer.SetDataSize(4);
  }

  // "Qty = <outer>": the constant re-bound from the outer token.
  TFilter* JoinFilter() {
    TFilter* f = nullptr;
    c->AddFilter(0, "Qty = 0", nullptr, nullptr, {.UseExisting = true, .NoPartialMatch = true}, f);
    f->FilterTokens->RightExpToken->ParamExpToken = &outer;
    c->ActivateFilter(f);
    return f;
  }

  std::vector<std::string> Names(bool forward) {
    std::vector<std::string> names;
    std::vector<uint8_t> record = NewRecord(*c);
    while ((forward ? c->GetNextRecord(record.data()) : c->GetPriorRecord(record.data())) == 0)
      names.push_back(TextOf(*c, record.data(), 1));
    return names;
  }

  TDataCursor* c = nullptr;
  TExpToken outer;
};

TEST_F(OuterRowsTest, EachOuterValueShowsItsRecordsFromTheFirst) {
  struct Case {
    uint8_t index;
    std::vector<std::string> qty3;  // in the cursor's order
  };
  const Case cases[] = {
      {kPhysicalOrder, {"r97", "r92", "r87", "r82", "r77", "r72", "r67", "r62"}},
      {2, {"r62", "r67", "r72", "r77", "r82", "r87", "r92", "r97"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.index));
    c->SelectIndexPosition(k.index);
    TFilter* f = JoinFilter();
    for (int32_t qty : {3, 7, 3, 0}) {
      PutLE32(outer.Value(), static_cast<uint32_t>(qty));
      c->ResetFilterToBegin(f, nullptr, 0, nullptr, 0);
      // Before the first record: nothing lies behind.
      std::vector<uint8_t> record = NewRecord(*c);
      EXPECT_EQ(c->GetPriorRecord(record.data()), KORMEL_BOF);
      c->ResetFilterToBegin(f, nullptr, 0, nullptr, 0);
      const std::vector<std::string> forward = Names(true);
      EXPECT_EQ(forward.size(), qty < 5 ? 8u : 0u);
      if (qty == 3) {
        EXPECT_EQ(forward, k.qty3);
      }
      std::vector<std::string> backward = Names(false);
      EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), forward);
    }
    c->DropFilter(f);
  }
}

// Enough rows for the Qty index to span several leaves, so that the ranges
// of successive outer values start in the same leaf, the next one, or far
// away. Quantities are even: an odd one falls between two keys.
class OuterRowsOverLeavesTest : public OuterRowsTest {
 protected:
  void SetUp() override {
    OuterRowsTest::SetUp();
    for (int32_t slot = 1; slot <= c->PhysicalRecordsUsed(); ++slot) {
      const std::vector<uint8_t> record = ReadSlot(*c, slot);
      slots_[slot] = {TextOf(*c, record.data(), 1), IntOf(*c, record.data(), 2)};
    }
    for (int n = 0; n < 1200; ++n) Add(*c, 2 * (n / 3));
  }

  void Add(TDataCursor& cursor, int32_t qty) {
    const std::string name = "n" + std::to_string(next_name_++);
    slots_[PostOrder(cursor, name, qty)] = {name, qty};
  }

  // The names of the model's records with this quantity, in slot order.
  std::vector<std::string> Expected(int32_t qty) const {
    std::vector<std::string> names;
    for (const auto& [slot, row] : slots_)
      if (row.second == qty) names.push_back(row.first);
    return names;
  }

  void ExpectView(TFilter* f, int32_t qty) {
    SCOPED_TRACE(qty);
    PutLE32(outer.Value(), static_cast<uint32_t>(qty));
    c->ResetFilterToBegin(f, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Names(true), Expected(qty));
  }

  std::map<int32_t, std::pair<std::string, int32_t>> slots_;
  int next_name_ = 0;
};

TEST_F(OuterRowsOverLeavesTest, EveryOrderOfOuterValuesShowsTheirRecords) {
  std::vector<int32_t> ascending;
  for (int32_t qty = -1; qty <= 801; ++qty) ascending.push_back(qty);
  const std::vector<std::vector<int32_t>> sequences = {
      ascending,
      {10, 10, 10, 12, 12, 11, 13, 14},     // repeated, and between two keys
      {798, 600, 400, 200, 0, -40},         // backwards, below the first key
      {100, 790, 798, 799, 800, 5000, 20},  // jumps, past the last key
  };
  c->SelectIndexPosition(kPhysicalOrder);
  TFilter* f = JoinFilter();
  for (const std::vector<int32_t>& sequence : sequences)
    for (int32_t qty : sequence) ExpectView(f, qty);
}

TEST_F(OuterRowsOverLeavesTest, ChangesBetweenOuterRowsShowInTheNextView) {
  c->SelectIndexPosition(kPhysicalOrder);
  TFilter* f = JoinFilter();
  TDataCursor* writer = NewCursor("orders");
  ExpectView(f, 400);
  // Splits of the leaf the last walk ended on, and a quantity new to it.
  for (int n = 0; n < 300; ++n) Add(*writer, 400 + (n % 3));
  for (int32_t qty : {400, 401, 402, 404}) ExpectView(f, qty);
  // Every record of a run of leaves deleted (their pages leave the index),
  // then new names take pages of the Name index.
  writer->SelectIndexPosition(kPhysicalOrder);
  std::vector<uint8_t> record = NewRecord(*writer);
  writer->SetToBegin();
  while (writer->GetNextRecord(record.data()) == 0) {
    const int32_t qty = IntOf(*writer, record.data(), 2);
    if (qty < 398 || qty > 402) continue;
    slots_.erase(TDataCursor::GetRecordNo(record.data()));
    writer->DeleteRecord(record.data(), /*RefreshFilter=*/true);
  }
  for (int32_t qty : {401, 400, 404, 396}) ExpectView(f, qty);
  for (int n = 0; n < 300; ++n) Add(*writer, 10000 + n);
  for (int32_t qty : {400, 402, 404, 10000, 10299}) ExpectView(f, qty);
}

TEST_F(OuterRowsTest, AHandleNotInTheListIsRefused) {
  TFilter* f = JoinFilter();
  c->DropFilter(f);
  uint16_t code = 0;
  try {
    c->ResetFilterToBegin(f, nullptr, 0, nullptr, 0);
  } catch (const EKORMELEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, KORMEL_NOSUCHFILTER);
}

}  // namespace
}  // namespace kormel
