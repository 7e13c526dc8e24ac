/*
 * Exercises single parameters, the parameter list with its copying and comparing, and the transfer
 * of values to and from fields and streams. A last test covers the base connection class through a
 * small subclass that only keeps a flag. Parameters are created untyped or typed depending on
 * whether a test wants the type to come from the value.
 */
#include "classlib/dataset/params.h"

#include <gtest/gtest.h>

#include "classlib/dataset/custom_connection.h"
#include "classlib/dataset/testing/data_set_fixture.h"

namespace classlib {
namespace {

// The first value types an untyped parameter, later values leave that type alone, and an explicit
// type change drops the value.
TEST(Params, ValueGivesTheTypeOnceAndTypeChangesClear) {
  struct Case {
    TVariant value;
    TFieldType type;
  };
  const Case cases[] = {
      {TVariant::Smallint(1), ftSmallint}, {TVariant::Byte(1), ftSmallint},
      {TVariant(1), ftInteger},            {TVariant::LongWord(1), ftInteger},
      {TVariant(1.5), ftFloat},            {TVariant::Single(1.5f), ftFloat},
      {TVariant::Currency(1), ftBCD},      {TVariant::Date(1), ftDateTime},
      {TVariant("x"), ftString},           {TVariant(true), ftBoolean},
      {TVariant::Word(1), ftWord},         {TVariant(int64_t{1}), ftLargeint},
      {TVariant::Bytes({1}), ftUnknown},   {TVariant::Null(), ftUnknown},
  };
  for (const Case& c : cases) {
    TParams params;
    TParam* p = params.CreateParam(ftUnknown, "P", TParamType::ptInput);
    p->SetValue(c.value);
    EXPECT_EQ(p->DataType(), c.type) << TVariant::TypeName(c.value.VarType());
    EXPECT_TRUE(p->Bound());
    p->SetValue(TVariant(7));
    // Bytes and Null gave no type, so the integer 7 now sets ftInteger. A parameter already typed
    // ftString stays ftString while holding 7.
    EXPECT_EQ(p->DataType(), c.type == ftUnknown ? ftInteger : c.type);  // kept once set
  }
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "P", TParamType::ptInput);
  p->SetAsInteger(5);
  p->SetDataType(ftString);
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->AsInteger(), 0);
  EXPECT_EQ(p->AsString(), "");
  p->SetAsBoolean(true);
  EXPECT_EQ(p->AsString(), "True");
  // SetText replaces the value only, so the type stays ftBoolean while "12" still reads as the
  // integer 12.
  p->SetText("12");
  EXPECT_EQ(p->DataType(), ftBoolean);
  EXPECT_EQ(p->AsInteger(), 12);
}

TEST(Params, ListFindsCopiesAndCompares) {
  TParams a;
  a.CreateParam(ftInteger, "Id", TParamType::ptInput)->SetAsInteger(3);
  a.CreateParam(ftString, "Name", TParamType::ptInput)->SetAsString("x");
  EXPECT_EQ(a.ParamByName("NAME")->AsString(), "x");
  EXPECT_EQ(a.FindParam("nope"), nullptr);
  // Caught by hand so that the message can be compared; FAIL covers the case where nothing is
  // raised.
  try {
    a.ParamByName("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'nope' not found");
  }
  TParams b;
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(a));
  // b holds copies, so this changes b alone and the two lists then differ.
  b.Items(0)->SetAsInteger(4);
  EXPECT_FALSE(b.IsEqual(a));
  TParams c;
  c.CreateParam(ftInteger, "ID", TParamType::ptInput);
  c.CreateParam(ftInteger, "Other", TParamType::ptInput);
  // "Id" from b matches "ID" without regard to case and brings 4. "Name" has no counterpart in c
  // and is not added, and "Other" stays null.
  c.AssignValues(b);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Items(0)->AsInteger(), 4);
  EXPECT_TRUE(c.Items(1)->IsNull());
}

TEST(Params, FieldsAndStreams) {
  testing::TMemoryDataSet ds;
  testing::FillNumbered(ds, 2);
  TParams params;
  TParam* p = params.AddParam();
  p->AssignField(ds.FieldByName("Name"));
  EXPECT_EQ(p->Name(), "Name");
  EXPECT_EQ(p->DataType(), ftString);
  EXPECT_EQ(p->AsString(), "N1");
  // A null field value still binds the parameter, so null and bound hold together.
  p->AssignFieldValue(ds.FieldByName("Amount"), TVariant::Null());
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Bound());
  // AssignToField writes through the field, which needs the dataset in edit or insert mode.
  ds.Edit();
  params.CreateParam(ftString, "v", TParamType::ptInput)->SetAsString("from param");
  params.Items(1)->AssignToField(ds.FieldByName("Name"));
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "from param");
  ds.Cancel();

  TMemoryStream in;
  // The zero byte in the middle shows that the length is carried along and the content does not
  // stop at a terminator.
  in.WriteBuffer("a\0b", 3);
  p->LoadFromStream(in, ftBlob);
  EXPECT_EQ(p->DataType(), ftBlob);
  TMemoryStream out;
  p->SaveToStream(out);
  EXPECT_EQ(out.ReadAll(), std::string("a\0b", 3));
}

// Opening twice connects once and fires the events once, which gives "BAD": before connect, after
// connect, after disconnect.
TEST(CustomConnection, ConnectsOnChangeAndForgetsDestroyedClients) {
  class TConnection : public TCustomConnection {
   public:
    bool connected = false;
    int connects = 0;

   protected:
    void DoConnect() override {
      ++connects;
      connected = true;
    }
    void DoDisconnect() override { connected = false; }
    // The base class learns the state from this flag, so DoConnect and DoDisconnect have to keep
    // it current.
    bool GetConnected() override { return connected; }
  };
  TConnection connection;
  std::string log;
  connection.BeforeConnect = [&](TCustomConnection*) { log += "B"; };
  connection.AfterConnect = [&](TCustomConnection*) { log += "A"; };
  connection.AfterDisconnect = [&](TCustomConnection*) { log += "D"; };
  connection.Open();
  connection.Open();
  connection.Close();
  EXPECT_EQ(log, "BAD");
  EXPECT_EQ(connection.connects, 1);
  auto ds = std::make_unique<testing::TMemoryDataSet>();
  testing::TMemoryDataSet other;
  connection.RegisterClient(ds.get());
  connection.RegisterClient(&other);
  // Registering the same dataset again adds no second entry, so the count is 2.
  connection.RegisterClient(&other);
  EXPECT_EQ(connection.DataSetCount(), 2);
  // Destroying a registered dataset takes it off the connection's list, and other moves up to
  // index 0.
  ds.reset();
  EXPECT_EQ(connection.DataSetCount(), 1);
  EXPECT_EQ(connection.DataSets(0), &other);
}

}  // namespace
}  // namespace classlib
