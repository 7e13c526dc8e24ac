/*
 * Checks the scanner, the parameter values and the engine images by driving a collection through
 * its public calls and comparing results with literal expectations. Statements go through ParseSQL
 * first, since the parameters it creates are what the namesake test then writes to. Values go
 * through the typed writers, out as images with GetData and back with SetData, and finally into
 * the engine list built by BuildEngineParams, whose offsets, flags and BLOB handles are read from
 * the raw buffer. Failures are compared by message text, so rewording an error breaks these tests.
 * Only the last test opens a table, because it needs live fields.
 */
#include "dataaccess/kormel_params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "classlib/bcd.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "dataaccess/testing/dataset_fixture.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

using namespace classlib;
using testing::DatabaseErrorOf;

// Names in collection order with duplicates kept, so a statement that names one parameter twice
// shows up as two entries.
std::vector<std::string> Names(const TKORMELParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i)->Name());
  return names;
}

// Each case cuts only the first statement. The ";" is dropped but the blanks and comments behind
// it stay in the text, so "A; B" gives "A ". Quoted text, brackets and comments hide both ";" and
// ":", even when a comment is never closed. A ":" without a name still turns into "?" but creates
// no parameter, so the count of "?" can exceed the count of parameters.
TEST(ParseSQL, OneStatementPerCase) {
  const struct {
    const char* sql;
    const char* statement;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM t WHERE a = :A AND b = 'x:y'", "SELECT * FROM t WHERE a = ? AND b = 'x:y'",
       {"A"}},
      {"SELECT ';' FROM t", "SELECT ';' FROM t", {}},
      {"SELECT \"a;:b\" FROM t", "SELECT \"a;:b\" FROM t", {}},
      {"SELECT 'it''s; :x' FROM t", "SELECT 'it''s; :x' FROM t", {}},
      {"SELECT [a;:b] FROM t", "SELECT [a;:b] FROM t", {}},
      {"SELECT 1 -- c; :x\nFROM t", "SELECT 1 -- c; :x\nFROM t", {}},
      {"SELECT /* c; :x */ 1", "SELECT /* c; :x */ 1", {}},
      {"SELECT /* open ; :x", "SELECT /* open ; :x", {}},
      {"x = :\"a b\" OR y = :\"q\"\"r\"", "x = ? OR y = ?", {"a b", "q\"r"}},
      {"x = :[a b] + :c_1$@!d", "x = ? + ?", {"a b", "c_1$@!d"}},
      {"x = :A OR y = :A", "x = ? OR y = ?", {"A", "A"}},
      {"x = : OR 1", "x = ? OR 1", {}},
      {"A; B", "A ", {}},
      {"A;\r\n  -- note\r\n  /* c */ B", "A\r\n  -- note\r\n  /* c */ ", {}},
  };
  for (const auto& c : cases) {
    TKORMELParams params;
    // Position and collection are new for every case; a position carried over would start the next
    // script past its beginning.
    TScanPosition position, begin;
    std::string statement;
    params.ParseSQL(c.sql, position, begin, true, statement);
    EXPECT_EQ(statement, c.statement) << c.sql;
    EXPECT_EQ(Names(params), c.names) << c.sql;
  }
}

// With CreateParams false the references still become "?", but the collection is neither cleared
// nor filled.
TEST(ParseSQL, WithoutCreatingParamsKeepsTheList) {
  TKORMELParams params;
  params.CreateParam(ftInteger, "Kept");
  TScanPosition position, begin;
  std::string statement;
  params.ParseSQL("x = :A", position, begin, false, statement);
  EXPECT_EQ(statement, "x = ?");
  EXPECT_EQ(Names(params), std::vector<std::string>{"Kept"});
}

TEST(ParseSQL, LinesAndColumnsOfEachStatement) {
  // Two statements on line 1; CR, LF and CR LF each end one line.
  const std::string sql = "CREATE A; INSERT B;\rC1;\nD1; E1;\r\n  F1";
  const struct {
    int line, column;
    const char* statement;
  } expected[] = {
      {1, 1, "CREATE A "}, {1, 11, "INSERT B\r"}, {2, 1, "C1\n"},
      {3, 1, "D1 "},       {3, 5, "E1\r\n  "},    {4, 3, "F1"},
  };
  TKORMELParams params;
  // Declared outside the loop on purpose: every call resumes where the previous one stopped. After
  // "CREATE A;" (columns 1 to 9) the blank at column 10 is consumed too, so the next statement
  // begins at column 11.
  TScanPosition position, begin;
  for (const auto& e : expected) {
    std::string statement;
    params.ParseSQL(sql, position, begin, true, statement);
    EXPECT_EQ(statement, e.statement);
    EXPECT_EQ(begin.Line, e.line) << e.statement;
    EXPECT_EQ(begin.Column, e.column) << e.statement;
  }
  EXPECT_EQ(position.Pos, static_cast<int32_t>(sql.size()) + 1);
  EXPECT_EQ(position.Line, 4);
  EXPECT_EQ(position.Column, 5);
}

TEST(KORMELParam, NamesakesShareOneValue) {
  TKORMELParams params;
  TScanPosition position, begin;
  std::string statement;
  params.ParseSQL("a = :X OR b = :x OR c = :Y", position, begin, true, statement);
  ASSERT_EQ(params.Count(), 3);
  // The write through the second item lands in the first, because ":X" and ":x" are namesakes;
  // ":Y" stays NULL.
  params.Items(1)->SetAsInteger(7);
  EXPECT_EQ(params.Items(0)->AsInteger(), 7);
  EXPECT_EQ(params.Items(0)->DataType(), ftInteger);
  EXPECT_TRUE(params.Items(2)->IsNull());
  // Renaming the first lets the second hold a value of its own.
  params.Items(0)->SetName("Z");
  // Item 1 is now the first of its name and stores its own value. Item 0 keeps the 7, since the
  // shared value was stored in it all along.
  params.Items(1)->SetAsString("own");
  EXPECT_EQ(params.Items(0)->AsInteger(), 7);
  EXPECT_EQ(params.Items(1)->AsString(), "own");
}

TEST(KORMELParam, ValueInfersTheTypeAndDataTypeClearsIt) {
  const struct {
    TVariant value;
    TFieldType type;
  } cases[] = {
      {TVariant::Smallint(1), ftSmallint}, {TVariant::Byte(1), ftSmallint},
      {TVariant(int32_t{1}), ftInteger},    {TVariant::LongWord(1), ftInteger},
      {TVariant::Single(1), ftFloat},       {TVariant(1.5), ftFloat},
      {TVariant::Currency(1), ftBCD},       {TVariant::Date(1), ftDateTime},
      {TVariant("a"), ftString},            {TVariant(true), ftBoolean},
      {TVariant::Word(1), ftWord},          {TVariant(int64_t{1}), ftLargeint},
      {TVariant::Bytes({1}), ftUnknown},
  };
  for (const auto& c : cases) {
    // A new parameter per case matters: the type follows the value only while none is set, so a
    // reused one would keep the type of the case before.
    TKORMELParams params;
    TKORMELParam* p = params.AddParam();
    p->SetValue(c.value);
    // A byte array has no matching type and leaves ftUnknown, yet the parameter still counts as
    // bound.
    EXPECT_EQ(p->DataType(), c.type) << TVariant::TypeName(c.value.VarType());
    EXPECT_TRUE(p->Bound());
    p->SetDataType(ftInteger);
    EXPECT_TRUE(p->IsNull());
  }
  TKORMELParams params;
  TKORMELParam* p = params.AddParam();
  p->SetValue(TVariant());
  EXPECT_FALSE(p->Bound());
  EXPECT_TRUE(p->IsNull());
  p->SetAsBoolean(true);
  EXPECT_EQ(p->AsString(), "True");
  p->Clear();
  EXPECT_EQ(p->AsInteger(), 0);
  EXPECT_EQ(p->AsString(), "");
  EXPECT_EQ(DatabaseErrorOf([&] { params.ParamByName("none"); }), "Parameter 'none' not found");
}

// Image, then back through SetData into a parameter of the same type.
TEST(KORMELParam, ImagesPerType) {
  // The expected bytes are little-endian. The date is 129 + 70 * 256 + 11 * 65536 = day 738945,
  // and 13:45:30.250 is 49,530,250 ms, stored as 138, 197, 243, 2.
  TDateTime date = 0, time = 0, stamp = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 2, 29, date));
  ASSERT_TRUE(TryEncodeTime(13, 45, 30, 250, time));
  stamp = date + time;
  const struct {
    std::function<void(TKORMELParam&)> set;
    std::vector<uint8_t> image;
    std::string text;
  } cases[] = {
      {[](TKORMELParam& p) { p.SetAsSmallInt(-2); }, {0xFE, 0xFF}, "-2"},
      {[](TKORMELParam& p) { p.SetAsWord(513); }, {1, 2}, "513"},
      {[](TKORMELParam& p) { p.SetAsBoolean(true); }, {1, 0}, "True"},
      {[](TKORMELParam& p) { p.SetAsInteger(0x01020304); }, {4, 3, 2, 1}, "16909060"},
      {[&](TKORMELParam& p) { p.SetAsDate(date); }, {129, 70, 11, 0}, ""},
      {[&](TKORMELParam& p) { p.SetAsTime(time); }, {138, 197, 243, 2}, ""},
      {[](TKORMELParam& p) { p.SetAsLargeInt(-1); }, std::vector<uint8_t>(8, 0xFF), "-1"},
      {[](TKORMELParam& p) { p.SetAsString("ab"); }, {'a', 'b', 0}, "ab"},
      {[](TKORMELParam& p) { p.SetAsMemo("ab"); }, {'a', 'b', 0}, "ab"},
      {[](TKORMELParam& p) { p.SetAsBlob(std::string("a\0b", 3)); }, {'a', 0, 'b'}, ""},
      {[](TKORMELParam& p) {
         // The type has to come first: a byte array sets none by itself, and setting the type
         // afterwards would clear the value.
         p.SetDataType(ftVarBytes);
         p.SetValue(TVariant::Bytes({0, 9}));
       },
       {0, 9}, ""},
  };
  for (const auto& c : cases) {
    TKORMELParams params;
    TKORMELParam& p = *params.AddParam();
    c.set(p);
    // Must stop the test on a mismatch, because the buffer below is sized from the expected image
    // while GetData writes GetDataSize() bytes.
    ASSERT_EQ(p.GetDataSize(), static_cast<int>(c.image.size()));
    std::vector<uint8_t> image(c.image.size());
    p.GetData(image.data());
    EXPECT_EQ(image, c.image) << int(p.DataType());
    // Both parameters are nameless and so do not share a value; with a common name the comparison
    // below would compare one value with itself.
    TKORMELParam& back = *params.AddParam();
    back.SetDataType(p.DataType());
    back.SetData(image.data(), static_cast<int>(image.size()));
    EXPECT_TRUE(back.Value().Equals(p.Value())) << int(p.DataType());
    // An empty text means the case has no text check, as for dates, times and raw bytes.
    if (!c.text.empty()) {
      EXPECT_EQ(back.AsString(), c.text);
    }
  }
  // The floats: a date-time as day number * 86,400,000 + ms; currency as a
  // float and back rounded to four places; BCD with scale 4.
  TKORMELParams params;
  TKORMELParam& p = *params.AddParam();
  // Sized for the BCD record, the largest image written here; the floats use the first 8 bytes.
  uint8_t image[34];
  p.SetAsDateTime(stamp);
  p.GetData(image);
  EXPECT_EQ(GetLEDouble(image), 738945.0 * 86400000 + 49530250);
  // Currency counts ten-thousandths, so 123456 stands for 12.3456 and -15000 below for -1.5.
  p.SetAsCurrency(123456);
  p.GetData(image);
  EXPECT_EQ(GetLEDouble(image), 12.3456);
  p.SetData(image, 8);
  EXPECT_EQ(p.AsCurrency(), 123456);
  p.SetAsBCD(-15000);
  ASSERT_EQ(p.GetDataSize(), 34);
  p.GetData(image);
  EXPECT_EQ(classlib::BCDToCurrency(image), -15000);
  // The low six bits of the second byte hold the scale.
  EXPECT_EQ(image[1] & 0x3F, 4);
  std::memset(image, 0xFF, sizeof image);  // no BCD record
  // A malformed record reads as 0 and raises nothing.
  p.SetData(image, 34);
  EXPECT_EQ(p.AsCurrency(), 0);
}

TEST(KORMELParam, TypeErrors) {
  TKORMELParams params;
  TKORMELParam& p = *params.AddParam();
  p.SetName("P");
  EXPECT_EQ(DatabaseErrorOf([&] { p.GetDataSize(); }), "Field 'P' is of an unknown type");
  p.SetDataType(ftADT);
  EXPECT_EQ(DatabaseErrorOf([&] { p.GetDataSize(); }), "Field 'P' is of an unsupported type");
  p.SetDataType(ftTimeStamp);
  uint8_t image[8] = {};
  // SetData checks the type as well, so an unsupported type fails on reading an image and not just
  // on sizing one.
  EXPECT_EQ(DatabaseErrorOf([&] { p.SetData(image, 8); }), "Field 'P' is of an unsupported type");
}

TEST(BuildEngineParams, DefinitionsAndValueBuffer) {
  TKORMELParams params;
  params.CreateParam(ftInteger, "I")->SetAsInteger(5);
  // 512 characters is the longest text still sent as a string, taking 513 bytes with its NUL; the
  // 600 below go as a memo BLOB in an 8-byte slot.
  params.CreateParam(ftString, "S512")->SetAsString(std::string(512, 'x'));
  params.CreateParam(ftString, "S600")->SetAsString(std::string(600, 'y'));
  // An ftString of blanks alone is flagged NULL like an empty one, though its slot keeps the
  // untrimmed size of 4.
  params.CreateParam(ftString, "Blanks")->SetAsString("   ");
  params.CreateParam(ftString, "Trailing")->SetAsString("ab  ");
  params.CreateParam(ftFixedChar, "Char")->SetAsString("   ");
  // SetAsString has turned the type into ftString, so ftFixedChar is set again. That clears the
  // value, and SetValue then stores "c  " without touching the type.
  params.Items(5)->SetDataType(ftFixedChar);
  params.Items(5)->SetValue(TVariant("c  "));
  params.CreateParam(ftBlob, "Bin")->SetAsBlob(std::string("\0\1\0", 3));
  params.CreateParam(ftBCD, "Money")->SetAsBCD(10000);
  params.CreateParam(ftInteger, "Null");
  params.CreateParam(ftString, "Empty")->SetAsString("");

  TEngineParams built;
  ASSERT_EQ(params.BuildEngineParams(built), 10);
  ASSERT_EQ(built.Descriptors.size(), 10u);
  const struct {
    uint8_t type, subType;
    uint16_t size;
    uint8_t flag;
  } expected[] = {
      {dtInteger, 0, 4, 1},   {dtString, 0, 513, 1},      {dtBlob, stMemo, 8, 1},
      {dtString, 0, 4, 0},    {dtString, 0, 5, 1},        {dtString, stFixedChar, 4, 1},
      {dtBlob, 0, 8, 1},      {dtBCD, 0, 34, 1},          {dtInteger, 0, 4, 0},
      {dtString, 0, 1, 0},
  };
  uint16_t offset = 0;
  for (int i = 0; i < 10; ++i) {
    const TFieldDefinition& d = *built.Descriptors[i];
    EXPECT_EQ(d.FieldNum, i + 1);
    EXPECT_EQ(d.FieldName, params.Items(i)->Name());
    EXPECT_EQ(d.DataType, expected[i].type) << d.FieldName;
    EXPECT_EQ(d.SubType, expected[i].subType) << d.FieldName;
    EXPECT_EQ(d.DataSize, expected[i].size) << d.FieldName;
    EXPECT_EQ(d.DataDecimals, d.DataType == dtBCD ? 4 : 0);
    EXPECT_EQ(d.Offset, offset);
    EXPECT_EQ(built.Values[offset], expected[i].flag) << d.FieldName;
    // Each slot is the flag byte plus the image, and NULLs keep their full slot. The integer takes
    // 0 to 4, so the second parameter starts at 5 and the third at 5 + 514 = 519.
    offset = static_cast<uint16_t>(offset + d.DataSize + 1);
  }
  EXPECT_EQ(built.Values.size(), offset);
  // Reads up to the first NUL, which reveals trimming: "ab  " comes back as "ab" from a 5-byte
  // image, while the fixed-length text keeps its blanks.
  const auto text = [&](int i) {
    return std::string(reinterpret_cast<const char*>(&built.Values[built.Descriptors[i]->Offset + 1]));
  };
  EXPECT_EQ(text(4), "ab");
  EXPECT_EQ(text(5), "c  ");
  // BLOB images: the length and the handle of a copy kept by the list.
  for (int i : {2, 6}) {
    const uint8_t* slot = &built.Values[built.Descriptors[i]->Offset + 1];
    // The handle resolves only while the built list is alive, since the list owns the copies.
    const auto* copy = TSafeObject::FromHandleIdAs<TBlobParameterBuffer>(GetLE32U(slot + 4));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Bytes, params.Items(i)->AsBlob());
    EXPECT_EQ(GetLE32U(slot), copy->Bytes.size());
  }
}

TEST(BuildEngineParams, LimitsAndEmptyList) {
  TKORMELParams params;
  TEngineParams built;
  EXPECT_EQ(params.BuildEngineParams(built), 0);
  EXPECT_TRUE(built.Values.empty());
  params.CreateParam(ftInteger, "Untyped")->SetDataType(ftUnknown);
  EXPECT_EQ(DatabaseErrorOf([&] { params.BuildEngineParams(built); }),
            "Field 'Untyped' is of an unknown type");
  params.Clear();
  // The limit counts items, not distinct names: these 1025 namesakes share one value and are still
  // one too many.
  for (int i = 0; i < 1025; ++i) params.CreateParam(ftInteger, "P")->SetAsInteger(i);
  EXPECT_EQ(DatabaseErrorOf([&] { params.BuildEngineParams(built); }),
            "Too many parameters (at most 1024)");
  params.Clear();
  TKORMELParam* wide = params.CreateParam(ftVarBytes, "Wide");
  // 70000 bytes go past 65535, the highest offset a 16-bit field can hold.
  wide->SetValue(TVariant::Bytes(std::vector<uint8_t>(70000, 1)));
  EXPECT_EQ(DatabaseErrorOf([&] { params.BuildEngineParams(built); }),
            "Parameter 'Wide' is too large");
}

}  // namespace
}  // namespace kormel

namespace kormel {
namespace {

using namespace classlib;

TEST(KORMELParams, CopiesComparisonsAndStreams) {
  TKORMELParams a;
  a.CreateParam(ftInteger, "X");
  a.CreateParam(ftString, "x")->SetAsInteger(1);  // X's value
  a.CreateParam(ftString, "Y")->SetAsString("y");
  TKORMELParams b;
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(a));
  // The copied namesake resolves to the first "X" of its own collection, so later changes to b
  // leave a alone.
  EXPECT_EQ(b.Items(1)->AsInteger(), 1);
  b.Items(2)->SetAsString("z");
  EXPECT_FALSE(b.IsEqual(a));
  // Values by name from either parameter class; nothing added.
  TParams framework;
  framework.CreateParam(ftFloat, "y", TParamType::ptInput)->SetAsFloat(2.5);
  // Matches no parameter of b and is dropped, whereas "y" reaches "Y" and brings its type along.
  framework.CreateParam(ftFloat, "New", TParamType::ptInput)->SetAsFloat(1);
  b.AssignValues(framework);
  EXPECT_EQ(b.Count(), 3);
  EXPECT_EQ(b.Items(2)->DataType(), ftFloat);
  EXPECT_EQ(b.Items(2)->AsFloat(), 2.5);
  TParam copy(nullptr);
  b.Items(0)->AssignToParam(copy);
  EXPECT_EQ(copy.Name(), "X");
  EXPECT_EQ(copy.AsInteger(), 1);

  TMemoryStream in;
  in.WriteBuffer("a\0b", 3);
  TKORMELParam* p = b.Items(2);
  // Writing left the stream at position 3; loading starts from 0 regardless, so no rewind is
  // needed here.
  p->LoadFromStream(in, ftGraphic);
  EXPECT_EQ(p->DataType(), ftGraphic);
  testing::TTempFolder folder;
  p->SaveToFile(folder.Path() + "p.bin");
  // Cleared first, so the bytes checked below can only come from the file.
  p->Clear();
  p->LoadFromFile(folder.Path() + "p.bin", ftBlob);
  EXPECT_EQ(p->AsBlob(), std::string("a\0b", 3));
  EXPECT_THROW(p->LoadFromFile(folder.Path() + "none", ftBlob), Exception);
  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  p->AssignStrings(lines);
  EXPECT_EQ(p->DataType(), ftMemo);
  // Every line ends in a line feed, the last one included.
  EXPECT_EQ(p->AsMemo(), "one\ntwo\n");
}

class KORMELParamFields : public testing::DataSetFixture {};

TEST_F(KORMELParamFields, AssignFieldTakesTypeValueAndName) {
  CreateTable("Customer", CustomerFields());
  TKORMELTable* table = NewTable("Customer");
  table->Open();
  table->Append();
  table->FieldByName("Name")->SetAsString("Ann");
  table->FieldByName("Count")->SetAsInteger(5);
  table->Post();
  TKORMELParams params;
  TKORMELParam* p = params.AddParam();
  p->AssignField(table->FieldByName("Name"));
  EXPECT_EQ(p->Name(), "Name");
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_EQ(p->AsString(), "Ann");
  EXPECT_TRUE(p->Bound());
  // "Notes" was never filled, so the parameter takes the field's type and becomes NULL, losing
  // "Ann".
  p->AssignField(table->FieldByName("Notes"));
  EXPECT_EQ(p->DataType(), ftMemo);
  EXPECT_TRUE(p->IsNull());
  // The given value wins over the field's own 5; only type and name come from the field.
  p->AssignFieldValue(table->FieldByName("Count"), TVariant(int32_t{9}));
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_EQ(p->AsInteger(), 9);
  // The dataset must be in edit state before a field is written, and Post then stores the 9.
  table->Edit();
  p->AssignToField(table->FieldByName("Count"));
  table->Post();
  EXPECT_EQ(table->FieldByName("Count")->AsInteger(), 9);
}

}  // namespace
}  // namespace kormel
