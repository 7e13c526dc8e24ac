/*
 * Tests custom function declarations from the collection to the call. The first group works on the
 * declarations alone: the definitions built from them, shared result types, copying, the faults
 * that stop activation and the refusal of changes while the engine is active. A second group feeds
 * ConvertFunctionResult with variants and compares the resulting images byte by byte. The last
 * test joins both: it declares functions while the engine is inactive, opens the session, and
 * counts table rows through filters whose conditions call the handler.
 */
#include "dataaccess/kormel_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_params.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "dataaccess/testing/dataset_fixture.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using namespace classlib;
using testing::DatabaseErrorOf;

constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";

class KORMELFunctions : public testing::DataAccessTest {
 protected:
  TKORMELFunctions& Functions() { return Engine().Functions(); }
};

// Currency has no engine type of its own: it becomes dtFloat with subtype stCurrency. Asking for
// ParamType(2) with two arguments gives 0, and the name of 130 characters is cut to 128.
TEST_F(KORMELFunctions, DefinitionsCarryEngineTypes) {
  TKORMELFunction* tax = Functions().CreateFunction(ftCurrency, "Tax");
  tax->Params().CreateFunctionParam(ftMemo);
  tax->Params().CreateFunctionParam(ftInteger);
  Functions().CreateFunction(ftString, std::string(130, 'n'));
  const std::vector<TFunctionDefinition> defs = Functions().BuildDefinitions();
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].Name(), "Tax");
  EXPECT_EQ(defs[0].ResultType, dtFloat);
  EXPECT_EQ(defs[0].ResultSubType, stCurrency);
  ASSERT_EQ(defs[0].ParamCount, 2);
  EXPECT_EQ(defs[0].ParamType(0), dtBlob);
  EXPECT_EQ(defs[0].ParamSubType(0), stMemo);
  EXPECT_EQ(defs[0].ParamType(1), dtInteger);
  EXPECT_EQ(defs[0].ParamType(2), 0);
  EXPECT_EQ(defs[1].Name(), std::string(128, 'n'));
  EXPECT_EQ(defs[1].ParamCount, 0);
}

// The second declaration differs in case but is still a namesake, so setting its type to ftFloat
// writes to the first one and replaces ftInteger there. Lookups by name return the first item.
TEST_F(KORMELFunctions, NamesakesShareTheFirstResultType) {
  TKORMELFunction* first = Functions().CreateFunction(ftInteger, "F");
  TKORMELFunction* second = Functions().CreateFunction(ftFloat, "f");
  EXPECT_EQ(first->ResultType(), ftFloat);
  EXPECT_EQ(second->ResultType(), ftFloat);
  EXPECT_EQ(Functions().FindFunction("F"), first);
  EXPECT_EQ(Functions().FunctionByName("F"), first);
  EXPECT_EQ(DatabaseErrorOf([&] { Functions().FunctionByName("G"); }), "Function 'G' not found");
}

TEST_F(KORMELFunctions, AssignAndIsEqual) {
  // A collection without an engine accepts changes, so it can serve as a plain copy.
  TKORMELFunctions copy(nullptr);
  TKORMELFunction* f = Functions().CreateFunction(ftInteger, "F");
  f->Params().CreateFunctionParam(ftString);
  copy.Assign(Functions());
  EXPECT_TRUE(copy.IsEqual(Functions()));
  ASSERT_EQ(copy.Items(0)->Params().Count(), 1);
  // The arguments need their own comparison because IsEqual of the collections ignores them.
  EXPECT_TRUE(copy.Items(0)->Params().IsEqual(f->Params()));
  // Lookup ignores case but IsEqual does not, so renaming "F" to "f" is enough to make the
  // collections differ.
  copy.Items(0)->SetName("f");
  EXPECT_FALSE(copy.IsEqual(Functions()));
}

// Each declaration fault fails the activation; the engine stays inactive.
TEST_F(KORMELFunctions, BadDeclarationsFailActivation) {
  const struct {
    std::function<void(TKORMELFunctions&)> declare;
    std::string message;
  } cases[] = {
      {[](TKORMELFunctions& f) { f.CreateFunction(ftUnknown, "NoType"); },
       "No function result type for function 'NoType'"},
      {[](TKORMELFunctions& f) {
         f.CreateFunction(ftInteger, "NoArg")->Params().CreateFunctionParam(ftUnknown);
       },
       "Function parameter data type missing for function 'NoArg'"},
      {[](TKORMELFunctions& f) {
         TKORMELFunction* wide = f.CreateFunction(ftInteger, "Wide");
         // One argument more than the 64 allowed.
         for (int i = 0; i < 65; ++i) wide->Params().CreateFunctionParam(ftInteger);
       },
       "Function 'Wide' has more than 64 parameters"},
  };
  for (const auto& c : cases) {
    // The faulty declaration of the previous case has to go, or it would fail this activation with
    // its own message. Clearing is possible because the failed activation left the engine
    // inactive.
    Functions().Clear();
    c.declare(Functions());
    EXPECT_EQ(DatabaseErrorOf([&] { Engine().SetActive(true); }), c.message);
    EXPECT_FALSE(Engine().Active());
  }
  Functions().Clear();
  // Each of these declarations is valid by itself and the names differ, so it is their number,
  // 1025, that fails the activation. The error here is an EKORMELEngineError.
  for (int i = 0; i < 1025; ++i) Functions().CreateFunction(ftInteger, "F" + std::to_string(i));
  EXPECT_THROW(Engine().SetActive(true), EKORMELEngineError);
  EXPECT_FALSE(Engine().Active());
}

TEST_F(KORMELFunctions, DeclarationsRefuseChangesWhileActive) {
  TKORMELFunction* f = Functions().CreateFunction(ftInteger, "F");
  TKORMELFunctionParam* p = f->Params().CreateFunctionParam(ftInteger);
  Engine().SetActive(true);
  // Empty and without an engine: assigning it would remove F, which the count at the end of the
  // test would show.
  TKORMELFunctions other(nullptr);
  const std::function<void()> changes[] = {
      [&] { Functions().CreateFunction(ftInteger, "G"); },
      [&] { f->SetName("G"); },
      [&] { f->SetResultType(ftFloat); },
      [&] { f->Params().CreateFunctionParam(ftFloat); },
      [&] { p->SetDataType(ftFloat); },
      [&] { Functions().Assign(other); },
  };
  for (const auto& change : changes) EXPECT_EQ(DatabaseErrorOf(change), kEngineActive);
  // The same value changes nothing, so nothing is refused.
  f->SetName("F");
  p->SetDataType(ftInteger);
  // The refused calls left nothing half done: neither a function nor an argument was added, and
  // Assign did not clear the collection first.
  EXPECT_EQ(Functions().Count(), 1);
  EXPECT_EQ(f->Params().Count(), 1);
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

// The 8-byte little-endian image expected for a dtFloat result.
std::vector<uint8_t> FloatImage(double value) {
  std::vector<uint8_t> image(8);
  PutLEDouble(image.data(), value);
  return image;
}

TEST(ConvertFunctionResult, ResultCases) {
  TDateTime date = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 2, 29, date));
  // The date image is a day number with 1 January of year 1 as day 1: 129 + 70 * 256 + 11 * 65536
  // = 738945 for 29 February 2024. Int64 and Word results give NULL although 1 would fit into an
  // integer, because their kinds have no conversion. A memo gets a terminating zero, a graphic
  // does not, and a number is no valid BLOB result.
  const struct {
    TVariant result;
    uint8_t type, subType;
    std::vector<uint8_t> value;  // empty: NULL
  } cases[] = {
      {TVariant(), dtInteger, 0, {}},
      {TVariant::Null(), dtInteger, 0, {}},
      {TVariant(int32_t{3}), dtFloat, 0, FloatImage(3)},
      {TVariant(int32_t{3}), dtInteger, 0, Bytes({3, 0, 0, 0})},
      {TVariant::Smallint(-1), dtInteger, 0, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {TVariant(2.5), dtInteger, 0, Bytes({2, 0, 0, 0})},
      {TVariant(true), dtBoolean, 0, Bytes({1, 0})},
      {TVariant("12"), dtSmallInt, 0, Bytes({12, 0})},
      {TVariant("abc"), dtString, 0, Bytes({'a', 'b', 'c', 0})},
      {TVariant(int32_t{42}), dtString, 0, Bytes({'4', '2', 0})},
      {TVariant("not a date"), dtDate, 0, {}},
      {TVariant::Date(date), dtDate, 0, Bytes({129, 70, 11, 0})},
      {TVariant(int64_t{1}), dtInteger, 0, {}},
      {TVariant::Word(1), dtInteger, 0, {}},
      {TVariant("abc"), dtBlob, stMemo, Bytes({'a', 'b', 'c', 0})},
      {TVariant("abc"), dtBlob, stGraphic, Bytes({'a', 'b', 'c'})},
      {TVariant(int32_t{1}), dtBlob, stMemo, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertFunctionResult(c.result, c.type, c.subType), c.value)
        << TVariant::TypeName(c.result.VarType()) << " -> " << int(c.type);
  }
  // Currency is an integer counting ten-thousandths, so 15000 stands for 1.5.
  const std::vector<uint8_t> currency = ConvertFunctionResult(TVariant::Currency(15000), dtFloat,
                                                              stCurrency);
  ASSERT_EQ(currency.size(), 8u);
  EXPECT_EQ(GetLEDouble(currency.data()), 1.5);
  // A text of a non-BLOB function keeps 512 characters.
  const std::vector<uint8_t> cut = ConvertFunctionResult(TVariant(std::string(600, 'x')),
                                                         dtString, 0);
  // 512 characters and the terminating zero; index 511 is the last character kept.
  ASSERT_EQ(cut.size(), 513u);
  EXPECT_EQ(cut.back(), 0);
  EXPECT_EQ(cut[511], 'x');
}

// Calls from a cursor filter reach OnCustomFunction with the upper-case name
// and the row's values; the result converts to the declared type.
class CustomFunctionCalls : public testing::DataSetFixture {
 protected:
  void SetUp() override {
    DataSetFixture::SetUp();
    Session()->Close();
    // The base fixture's set-up is undone this far because functions can be declared only while
    // the engine is inactive. A test declares its functions first and then opens the session
    // again.
    GetEngineComponent()->SetActive(false);
  }

  // Counts the rows that meet the condition. The filter is added, then activated, and dropped
  // after counting so that the next condition starts without it.
  int32_t CountWhere(TKORMELTable* table, const char* condition) {
    TFilter* filter = nullptr;
    TDataCursor* cursor = table->Handle();
    cursor->AddFilter(0, condition, nullptr, nullptr, {.CalculateCosts = true}, filter);
    cursor->ActivateFilter(filter);
    const int32_t count = cursor->FilterRecordCount();
    cursor->DropFilter(filter);
    return count;
  }
};

TEST_F(CustomFunctionCalls, FromAFilter) {
  TKORMELEngine& engine = *GetEngineComponent();
  TKORMELFunction* twice = engine.Functions().CreateFunction(ftFloat, "Twice");
  twice->Params().CreateFunctionParam(ftInteger);
  TKORMELFunction* size = engine.Functions().CreateFunction(ftInteger, "BlobSize");
  size->Params().CreateFunctionParam(ftBlob);
  engine.Functions().CreateFunction(ftDate, "BadDate");
  std::vector<std::string> calls;
  std::vector<std::string> blobs;
  // The engine passes names in upper case, whatever the spelling in the declaration or the
  // condition, so the comparisons use upper case too.
  engine.SetOnCustomFunction([&](TKORMELEngine* sender, const std::string& name,
                                 TKORMELParams& params, TVariant& result) {
    EXPECT_EQ(sender, &engine);
    calls.push_back(name);
    if (name == "TWICE") {
      EXPECT_EQ(params.Items(0)->DataType(), ftInteger);
      // For a NULL argument the result stays unassigned, which the engine receives as NULL.
      // Otherwise the integer is converted to the declared ftFloat.
      if (!params.Items(0)->IsNull()) result = TVariant(params.Items(0)->AsInteger() * 2);
    } else if (name == "BLOBSIZE") {
      EXPECT_EQ(params.Items(0)->DataType(), ftBlob);
      blobs.push_back(params.Items(0)->AsBlob());
      result = TVariant(static_cast<int32_t>(params.Items(0)->AsBlob().size()));
    } else {
      // This text is no date, so converting it to the declared ftDate fails and gives NULL.
      result = TVariant("no date");
    }
  });
  Session()->Open();
  std::vector<TFieldDefinition> fields = {testing::MakeField(1, "ID", dtInteger, 0, stAutoInc),
                                          testing::MakeField(2, "Name", dtString, 20),
                                          testing::MakeField(3, "Qty", dtInteger, 0),
                                          testing::MakeField(4, "Data", dtBlob, 0)};
  CreateTable("Items", fields);
  TKORMELTable* table = NewTable("Items");
  table->Open();
  // The length is given because the text begins with a zero byte; without it the string would be
  // empty.
  const std::string zeros("\0a\0\0", 4);
  for (int i = 1; i <= 3; ++i) {
    table->Append();
    table->FieldByName("Name")->SetAsString("N" + std::to_string(i));
    table->FieldByName("Qty")->SetAsInteger(i);
    // Rows 1 and 3 keep Data NULL, so a size of 4 can match row 2 alone.
    if (i == 2) table->FieldByName("Data")->SetAsString(zeros);
    table->Post();
  }
  // Qty is 1, 2, 3 and the function gives 2, 4, 6: one row equals 4, and two are greater than 2
  // below.
  EXPECT_EQ(CountWhere(table, "twice(Qty) = 4.0"), 1);
  EXPECT_EQ(calls.front(), "TWICE");
  EXPECT_EQ(CountWhere(table, "Twice(Qty) > 2"), 2);
  EXPECT_EQ(CountWhere(table, "BLOBSIZE(Data) = 4"), 1);
  // The bytes must reach the handler whole, with the leading and trailing zeros.
  EXPECT_NE(std::find(blobs.begin(), blobs.end(), zeros), blobs.end());
  EXPECT_EQ(CountWhere(table, "BadDate() IS NULL"), 3);
  // Without a handler every call is NULL.
  engine.SetOnCustomFunction(nullptr);
  // Forgets the earlier calls, so that an empty list afterwards proves the removed handler was not
  // reached.
  calls.clear();
  EXPECT_EQ(CountWhere(table, "Twice(Qty) IS NULL"), 3);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kormel
