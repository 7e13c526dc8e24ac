// A join target's filter re-bound to outer rows: after each re-binding the
// cursor stands before the first record of the new view, in physical order
// and in an index's order, and reads exactly that view both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;

class OuterRowsTest : public testing::CursorFixture {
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
    c->AddFilter(0, "Qty = 0", nullptr, false, nullptr, /*UseExisting=*/true, false, false,
                 true, f);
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
