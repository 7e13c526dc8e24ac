/*
 * Checks that fields defined by an expression, such as Qty * 2, are recalculated when a stored
 * field of a record buffer is written. Map parses and verifies each expression, hangs its token
 * tree on an extra field definition and installs stored and computed fields together on the
 * cursor. After that a write to a stored column is enough, and the tests read the computed
 * positions straight from the same buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/own_cursor_fixture.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::MakeField;

struct TComputed {
  const char* name;
  uint8_t type;
  uint16_t length;
  const char* expression;
};

// Binds a column name in an expression to the table's own field. ClientData is the cursor's
// address carried as an integer. The number stored is the physical one (Qty becomes 2), because
// CalcFieldCallback later looks FieldNumber up among the physical fields.
bool ResolveColumn(intptr_t ClientData, TExpToken* Column) {
  auto* cursor = reinterpret_cast<TDataCursor*>(ClientData);
  const uint16_t pos = TCursorInternals::GetPhysicalFieldNumber(*cursor, Column->FieldName);
  const TFieldDefinition& field = *cursor->GetPhysicalFieldDefinitionByPos(pos);
  Column->FieldNumber = pos;
  Column->DataType = field.DataType;
  Column->SubType = field.SubType;
  Column->SetDataSize(field.DataSize);
  Column->DataDecimals = field.DataDecimals;
  return true;
}

class ComputedFieldsTest : public testing::OwnCursorFixture {
 protected:
  void SetUp() override {
    CreateTable("goods", CursorTableDefinition({
                             MakeField(1, "Name", dtString, 10),
                             MakeField(2, "Qty", dtInteger, 0),
                             MakeField(3, "Price", dtFloat, 0),
                             MakeField(4, "Notes", dtBlob, 0, stMemo),
                         }));
    cursor = NewCursor("goods");
  }
  void TearDown() override {
    for (TExpToken* tree : trees) FreeExpression(tree);
  }

  // The table's fields followed by the computed ones, numbered from 5.
  void Map(const std::vector<TComputed>& computed) {
    // The stored fields come first and in table order, so positions 1 to 4 mean the same column in
    // the mapping and in the table.
    std::vector<TFieldDefinition> fields;
    for (uint16_t pos = 1; pos <= 4; ++pos)
      fields.push_back(*cursor->GetPhysicalFieldDefinitionByPos(pos));
    for (const TComputed& c : computed) {
      SCOPED_TRACE(c.expression);
      TExpressionParser parser(cursor->ExpClient());
      parser.SetErrorCode(KORMEL_INVALIDFILTER);
      parser.SetExpression(c.expression, 1, 1);
      parser.NextToken();
      TExpToken* tree = parser.ParseWholeExpression(TParseOptions{pmAllowExtPredicates});
      // Recorded before verification, so that a tree whose verification raises is still freed in
      // TearDown.
      trees.push_back(tree);
      TExpressionVerifier verifier(cursor->ExpClient());
      verifier.SetErrorCode(KORMEL_INVALIDFILTER);
      verifier.SetFieldCallback(reinterpret_cast<intptr_t>(cursor), &ResolveColumn);
      verifier.VerifyExpression(tree, false, false);
      const auto num = static_cast<uint16_t>(fields.size() + 1);
      fields.push_back(MakeField(num, c.name, c.type, c.length));
      // CalculateFields computes a field only if it has both this flag and a tree; ordinary writes
      // to a flagged field are ignored.
      fields.back().ExpressionField = true;
      fields.back().ExpressionTokens = tree;
    }
    cursor->SetFieldMapping(fields);
  }

  void PutDouble(uint8_t* record, uint16_t pos, double value) {
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    cursor->PutField(pos, record, bytes, false, false);
  }
  // The blank flag is dropped here, so a caller that expects NULL has to ask IsBlank instead.
  double DoubleOf(const uint8_t* record, uint16_t pos) {
    uint8_t bytes[8] = {};
    bool blank = false;
    cursor->GetField(pos, record, bytes, blank);
    double value;
    std::memcpy(&value, bytes, 8);
    return value;
  }
  // A null buffer asks GetField for the flag alone; no value is copied.
  bool IsBlank(const uint8_t* record, uint16_t pos) {
    bool blank = false;
    cursor->GetField(pos, record, nullptr, blank);
    return blank;
  }

  TDataCursor* cursor = nullptr;
  // The field definitions hold only raw pointers to these trees, so the trees have to outlast the
  // record writes that evaluate them.
  std::vector<TExpToken*> trees;
};

TEST_F(ComputedFieldsTest, ValuesFollowEveryChangeOfTheRecord) {
  Map({{"Twice", dtInteger, 0, "Qty * 2"},
       {"Shout", dtString, 12, "Name + '!'"},
       {"Total", dtFloat, 0, "Price * Qty"},
       {"NotesText", dtString, 10, "Notes"}});
  struct Row {
    const char* what;
    const char* name;  // nullptr: NULL
    bool has_qty;
    int32_t qty;
    double price;
    int32_t twice;  // -1: NULL
    const char* shout;  // a NULL text adds nothing
    double total;       // -1: NULL
  };
  // Quantity 3 at price 1.5 gives Twice 6 and Total 4.5. A NULL quantity makes both NULL, while a
  // NULL name leaves Shout with just the exclamation mark. As -1 stands for NULL, no row may have
  // -1 as a real result.
  const Row rows[] = {
      {"all values", "nut", true, 3, 1.5, 6, "nut!", 4.5},
      {"NULL quantity", "bolt", false, 0, 2.0, -1, "bolt!", -1},
      {"NULL name", nullptr, true, -4, 0.5, -8, "!", -2.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> record = NewRecord(*cursor);
    if (r.name != nullptr) PutText(*cursor, record.data(), 1, r.name);
    if (r.has_qty) PutInt(*cursor, record.data(), 2, r.qty);
    // The price is written in every row and comes last, so the computed fields checked below have
    // seen all the values.
    PutDouble(record.data(), 3, r.price);
    if (r.twice == -1) {
      EXPECT_TRUE(IsBlank(record.data(), 5));
    } else {
      EXPECT_EQ(IntOf(*cursor, record.data(), 5), r.twice);
    }
    EXPECT_EQ(TextOf(*cursor, record.data(), 6), r.shout);
    if (r.total == -1) {
      EXPECT_TRUE(IsBlank(record.data(), 7));
    } else {
      EXPECT_DOUBLE_EQ(DoubleOf(record.data(), 7), r.total);
    }
    // A NULL memo loads without a failure and computes NULL.
    EXPECT_TRUE(IsBlank(record.data(), 8));
    // A column set back to NULL takes its computed values with it.
    cursor->PutField(2, record.data(), nullptr, false, false);
    EXPECT_TRUE(IsBlank(record.data(), 5));
  }
}

TEST_F(ComputedFieldsTest, AColumnTheTableLacksRaisesAndLeavesTheCursorUsable) {
  Map({{"Next", dtInteger, 0, "Qty + 1"}});
  // The left operand of Qty + 1 is the column's token, which ResolveColumn bound to field 2.
  TExpToken* column = trees[0]->LeftExpToken.get();
  ASSERT_EQ(column->FieldNumber, 2);
  std::vector<uint8_t> record = NewRecord(*cursor);
  // The table has four fields, so 9 makes CalcFieldCallback raise. Its guard must still clear
  // CalculatingFields; otherwise the second PutInt would compute nothing and field 5 would not
  // become 4 + 1 = 5.
  column->FieldNumber = 9;
  EXPECT_EQ(CodeOf([&] { PutInt(*cursor, record.data(), 2, 4); }), KORMEL_OUTOFRANGE);
  column->FieldNumber = 2;
  PutInt(*cursor, record.data(), 2, 4);
  EXPECT_EQ(IntOf(*cursor, record.data(), 5), 5);
}

TEST_F(ComputedFieldsTest, AStoredMemoIsReadWhole) {
  std::vector<uint8_t> image = NewRecord(*cursor);
  const std::string text = "hello";
  int32_t size = 0;
  // The memo is written through a BLOB opened on image, and it is freed only after Post has stored
  // the row.
  cursor->OpenBlob(4, image.data(), kBlobOpenForWriting, {}, size);
  cursor->PutBlob(4, image.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<int32_t>(text.size()), false);
  const int32_t slot = Post(*cursor, image);
  cursor->FreeBlob(4, image.data(), {});
  Map({{"NotesText", dtString, 10, "Notes + '!'"}});
  std::vector<uint8_t> stored = ReadSlot(*cursor, slot);
  std::vector<uint8_t> record = NewRecord(*cursor);
  // With a computed field mapped, the cursor's record and the stored slot can differ in length, so
  // only the shorter length is copied.
  std::memcpy(record.data(), stored.data(), std::min(stored.size(), record.size()));
  const std::vector<uint8_t> before(record.begin(), record.begin() + cursor->PhysicalRecordSize());
  // Writing Qty serves only as the trigger: it recalculates field 5, which has to load the memo.
  PutInt(*cursor, record.data(), 2, 1);
  EXPECT_EQ(TextOf(*cursor, record.data(), 5), "hello!");
  // The BLOB's buffer is given back: the record holds its block again.
  EXPECT_EQ(std::memcmp(record.data() + cursor->GetFieldDefinitionByPos(4)->Offset,
                        before.data() + cursor->GetFieldDefinitionByPos(4)->Offset, 5),
            0);
}

}  // namespace
}  // namespace kormel
