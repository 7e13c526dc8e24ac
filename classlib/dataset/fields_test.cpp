/*
 * Checks how fields convert values, store them in the record image and read them back, using an
 * in-memory dataset whose stored rows and blobs can be inspected directly. A test typically
 * defines fields, opens the dataset, writes through the field accessors and posts, because stored
 * rows change only on Post. Reads through a field go to the active buffer, so an unposted value
 * shows there while storage still holds the old one. Other tests cover validation, calculated and
 * lookup slots, blob streams and creating fields from definitions.
 */
#include "classlib/dataset/fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "classlib/dataset/testing/data_set_fixture.h"
#include "classlib/testing/conversion_testing.h"
#include "classlib/testing/temp_folder.h"

namespace classlib::testing {
namespace {

// Gives the bytes in memory order, two lowercase digits each, high half first. The integer 258
// stored low byte first therefore reads 02010000.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string BCDHex12345Places2() {
  // Precision 32, 2 places: digits 27..31 are 1 2 3 4 5.
  std::vector<uint8_t> record(34, 0);
  record[0] = 32;
  record[1] = 2;
  // Two digits share a byte from byte 2 on, so digit 27 is the low half of byte 2 + 27 / 2 = 15,
  // and digits 30 and 31 fill byte 17. The remaining bytes stay zero.
  record[15] = 0x01;
  record[16] = 0x23;
  record[17] = 0x45;
  return Hex(record);
}

// Writes each value as a variant and compares the posted bytes, then writes the field's own text
// back and expects the same bytes, and finally clears the field. A type therefore has to survive
// both routes without changing its image.
TEST(Fields, EveryClassWritesItsNativeImageAndReadsItBack) {
  static const char* const kGuid = "{00000000-0000-4000-8000-000000000001}";
  struct Case {
    TFieldType type;
    // Length for the text and byte types, decimal places for ftBCD, and 0 where the type itself
    // fixes the size.
    int size;
    TVariant value;
    // Leaves out the leading null flag, which StoredImage strips, but includes the zero byte that
    // ends a text.
    std::string image;  // hex of the stored value
    std::string text;   // AsString afterwards
  };
  // Values longer than the size are cut: "abcdefg" in 5 characters stores "abcde" and a zero byte.
  // Bytes shorter than it are padded, so {1, 2} in 3 bytes gives 010200. Currency counts
  // ten-thousandths, which makes 1234500 the amount 123.45.
  const Case cases[] = {
      {ftString, 5, TVariant("abcdefg"), "616263646500", "abcde"},
      {ftString, 300, TVariant(std::string(305, 'x')), Hex(std::vector<uint8_t>(300, 'x')) + "00",
       std::string(300, 'x')},
      {ftFixedChar, 3, TVariant("ab"), "61620000", "ab"},
      {ftWideString, 4, TVariant("wxyz!"), "7778797a00", "wxyz"},
      {ftGuid, 38, TVariant(kGuid), Hex(std::vector<uint8_t>(kGuid, kGuid + 38)) + "00", kGuid},
      {ftSmallint, 0, TVariant(-2), "feff", "-2"},
      {ftInteger, 0, TVariant(258), "02010000", "258"},
      {ftWord, 0, TVariant(65535), "ffff", "65535"},
      {ftAutoInc, 0, TVariant(7), "07000000", "7"},
      {ftLargeint, 0, TVariant(int64_t{-1}), "ffffffffffffffff", "-1"},
      {ftBoolean, 0, TVariant(true), "0100", "True"},
      {ftFloat, 0, TVariant(1.5), "000000000000f83f", "1.5"},
      {ftCurrency, 0, TVariant::Currency(25000), "0000000000000440", "2.5"},
      {ftBCD, 2, TVariant::Currency(1234500), BCDHex12345Places2(), "123.45"},
      {ftDate, 0, TVariant::Date(DateOf(2024, 1, 2)), "47460b00", "1/2/2024"},
      {ftTime, 0, TVariant::Date(TimeOf(12, 34, 56, 0)), "8029b302", "12:34:56 PM"},
      {ftDateTime, 0, TVariant::Date(At(2024, 1, 2, 6)), "00808d0af007cd42", "1/2/2024 6:00:00 AM"},
      {ftBytes, 3, TVariant::Bytes({1, 2}), "010200", std::string("\1\2\0", 3)},
      {ftVarBytes, 3, TVariant::Bytes({9}), "090000", std::string("\t\0\0", 3)},
  };
  for (const Case& c : cases) {
    // All cases share the same checks, so the type number in the trace tells which one failed.
    SCOPED_TRACE(static_cast<int>(c.type));
    TMemoryDataSet ds;
    ds.FieldDefs().Add("F", c.type, c.size);
    ds.Open();
    ds.Append();
    TField* field = ds.FieldByName("F");
    EXPECT_TRUE(field->IsNull());
    field->SetAsVariant(c.value);
    ds.Post();
    // Field numbers start at 1, so this is row 0 and the only field.
    EXPECT_EQ(Hex(ds.StoredImage(0, 1)), c.image);
    // DataSize counts the value bytes and not the null flag: a string of size 5 gives 6, its
    // characters plus the ending zero.
    EXPECT_EQ(field->DataSize(), static_cast<int>(c.image.size() / 2));
    EXPECT_EQ(field->AsString(), c.text);
    ds.Edit();
    field->SetAsString(field->AsString());
    ds.Post();
    EXPECT_EQ(Hex(ds.StoredImage(0, 1)), c.image) << "through its text";
    ds.Edit();
    field->Clear();
    ds.Post();
    // Null is told apart from a zero value by the flag byte, for which StoredImage returns no
    // bytes at all.
    EXPECT_TRUE(ds.StoredImage(0, 1).empty());
    EXPECT_TRUE(field->AsVariant().IsNull());
    EXPECT_EQ(field->AsString(), "");
  }
}

// One record stays in insert mode for the whole test and is never posted, so the cases work on its
// buffer one after another. The outcome is either the text read back or the name of the exception
// raised.
TEST(Fields, ConversionsBetweenAccessors) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("I", ftInteger);
  ds.FieldDefs().Add("S", ftString, 12);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("B", ftBCD, 4);
  ds.FieldDefs().Add("W", ftSmallint);
  ds.FieldDefs().Add("L", ftBoolean);
  ds.Open();
  ds.Append();
  struct Case {
    const char* field;
    std::function<void(TField*)> write;
    std::function<std::string(TField*)> read;
    const char* expected;  // or "EConvertError" / "EDatabaseError"
  };
  const auto asString = [](TField* f) { return f->AsString(); };
  const auto asInteger = [](TField* f) { return std::to_string(f->AsInteger()); };
  // Halves round to the even neighbour: 2.5 becomes 2 and -7.5 becomes -8. ftBCD with 4 places
  // rounds 1.23456 to 1.2346, and 40000 is above the ftSmallint limit of 32767, so the write
  // raises.
  const Case cases[] = {
      {"I", [](TField* f) { f->SetAsString("  -42"); }, asString, "-42"},
      {"I", [](TField* f) { f->SetAsFloat(2.5); }, asInteger, "2"},
      {"I", [](TField* f) { f->SetAsString("4x"); }, asString, "EConvertError"},
      {"S", [](TField* f) { f->SetAsInteger(17); }, asInteger, "17"},
      {"S", [](TField* f) { f->SetAsFloat(0.25); }, asString, "0.25"},
      {"S", [](TField* f) { f->SetAsBoolean(true); }, [](TField* f) { return std::string(f->AsBoolean() ? "yes" : "no"); }, "yes"},
      {"F", [](TField* f) { f->SetAsString("1E3"); }, asInteger, "1000"},
      {"F", [](TField* f) { f->SetAsCurrency(12345); }, asString, "1.2345"},
      {"B", [](TField* f) { f->SetAsFloat(1.23456); }, asString, "1.2346"},
      {"B", [](TField* f) { f->SetAsString("-7.5"); }, asInteger, "-8"},
      {"W", [](TField* f) { f->SetAsInteger(40000); }, asString, "EDatabaseError"},
      {"W", [](TField* f) { f->SetAsVariant(TVariant("123")); }, asString, "123"},
      {"L", [](TField* f) { f->SetAsString("false"); }, asString, "False"},
      {"L", [](TField* f) { f->SetAsString("maybe"); }, asString, "EConvertError"},
      {"L", [](TField* f) { f->SetAsDateTime(1); }, asString, "EDatabaseError"},
  };
  for (const Case& c : cases) {
    TField* field = ds.FieldByName(c.field);
    std::string got;
    try {
      c.write(field);
      // A write that raises skips this read, so the result is then just the exception's name.
      got = c.read(field);
    } catch (const EConvertError&) {
      got = "EConvertError";
    } catch (const EDatabaseError&) {
      got = "EDatabaseError";
    }
    EXPECT_EQ(got, c.expected) << c.field;
  }
}

// OnValidate runs before the buffer is changed, so raising from it keeps the previous value and
// OnChange is not reached.
TEST(Fields, ValidateSeesTheNewValueAndMayRejectIt) {
  TMemoryDataSet ds;
  FillNumbered(ds, 1);
  TField* name = ds.FieldByName("Name");
  std::string seen;
  name->OnValidate = [&](TField* f) {
    // Inside the handler the field reads as the value about to be written, not the one still in
    // the buffer.
    seen = f->AsString();
    if (seen == "bad") throw EDatabaseError("rejected");
  };
  int changes = 0;
  name->OnChange = [&](TField*) { ++changes; };
  ds.Edit();
  name->SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_THROW(name->SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(name->AsString(), "good");
  EXPECT_EQ(changes, 1);
  // OldValue comes from the copy taken when editing began, so it is "N1" and not the accepted
  // "good".
  EXPECT_EQ(name->OldValue().AsString(), "N1");
  EXPECT_TRUE(ds.Modified());
  ds.Cancel();
  EXPECT_EQ(name->AsString(), "N1");
  ds.Insert();
  EXPECT_TRUE(name->OldValue().IsNull());
}

// Calculated and lookup values have slots behind the stored part of the buffer and are filled in
// for every fetched record, never saved with the row.
TEST(Fields, CalculatedAndLookupFieldsFillTheirSlots) {
  TMemoryDataSet labels;
  labels.FieldDefs().Add("Key", ftInteger);
  labels.FieldDefs().Add("Label", ftString, 20);
  labels.Open();
  // Key 1 is left out, so the record with ID 1 finds no label and its lookup field is null.
  for (int k : {2, 3}) {
    labels.Append();
    labels.FieldByName("Key")->SetAsInteger(k);
    labels.FieldByName("Label")->SetAsString("label " + std::to_string(k));
    labels.Post();
  }

  TMemoryDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 10);
  // Persistent fields: two data fields, a calculated and a lookup field.
  TComponent form;
  for (const char* name : {"ID", "Name"}) ds.FieldDefs().Find(name)->CreateField(&form);
  auto* doubled = new TIntegerField(&form);
  doubled->SetFieldName("Doubled");
  doubled->SetFieldKind(TFieldKind::fkCalculated);
  doubled->SetDataSet(&ds);
  auto* label = new TStringField(&form);
  label->SetFieldName("Label");
  label->SetSize(20);
  label->SetFieldKind(TFieldKind::fkLookup);
  label->SetLookupDataSet(&labels);
  // KeyFields names a field of ds and LookupKeyFields one of labels: ID 2 finds the row with Key 2
  // and yields "label 2".
  label->KeyFields = "ID";
  label->LookupKeyFields = "Key";
  label->LookupResultField = "Label";
  label->SetDataSet(&ds);
  ds.OnCalcFields = [](TDataSet* d) {
    TField* id = d->FieldByName("ID");
    // A new record has no ID yet, so Doubled is left alone until one is written.
    if (!id->IsNull()) d->FieldByName("Doubled")->SetAsInteger(id->AsInteger() * 2);
  };
  // Definitions already exist, so FillNumbered adds none and this dataset has no Amount field.
  FillNumbered(ds, 3);
  EXPECT_FALSE(ds.DefaultFields());
  // Each slot is a null flag plus the value, and a string value has one extra byte for its ending
  // zero. That gives 5 + 22 = 27 calculated bytes and 5 + 12 = 17 stored ones.
  EXPECT_EQ(ds.CalcFieldsSize(), (1 + 4) + (1 + 21));
  EXPECT_EQ(ds.RecordSizeOfImage(), (1 + 4) + (1 + 11));
  const char* expected[] = {"", "label 2", "label 3"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(doubled->AsInteger(), 2 * (i + 1));
    EXPECT_EQ(label->AsString(), expected[i]);
    EXPECT_EQ(label->IsNull(), i == 0);
    ds.Next();
  }
  // Calculated fields follow a data field written while editing.
  ds.First();
  ds.Edit();
  ds.FieldByName("ID")->SetAsInteger(3);
  EXPECT_EQ(doubled->AsInteger(), 6);
  EXPECT_EQ(label->AsString(), "label 3");
  ds.Cancel();
  EXPECT_THROW(doubled->SetAsInteger(1), EDatabaseError);  // browsing
  // A lookup dataset that goes away leaves the field without a source.
  labels.Close();
  ds.Refresh();
  EXPECT_TRUE(label->IsNull());
}

// The record itself holds only a blob's id. Writing through a stream stores a new blob under a new
// id, which is what lets Cancel bring the old text back.
TEST(Fields, BlobsReadWholeAndWriteThroughStreams) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Memo", ftMemo);
  ds.FieldDefs().Add("Data", ftBlob);
  ds.Open();
  auto* memo = static_cast<TBlobField*>(ds.FieldByName("Memo"));
  EXPECT_EQ(memo->AsString(), "");  // an empty dataset reads nothing
  {
    std::unique_ptr<TStream> stream = ds.CreateBlobStream(memo, TBlobStreamMode::bmRead);
    char c;
    EXPECT_EQ(stream->Read(&c, 1), 0);
  }
  ds.Append();
  memo->SetAsString("hello world");
  ds.FieldByName("Data")->SetAsVariant(TVariant::Bytes({0, 1, 0, 2}));
  ds.Post();
  EXPECT_EQ(ds.StoredBlob(0, 2), "hello world");
  EXPECT_EQ(ds.StoredBlob(0, 3), std::string("\0\1\0\2", 4));
  EXPECT_EQ(memo->AsVariant().AsString(), "hello world");
  EXPECT_EQ(memo->BlobSize(), 11);
  EXPECT_THROW(ds.CreateBlobStream(memo, TBlobStreamMode::bmWrite), EDatabaseError);

  ds.Edit();
  {
    // bmReadWrite starts with the current content at position 0, so "HE" replaces two characters
    // and keeps the rest. The block has to end before the field is read, because the stream stores
    // its content when destroyed.
    std::unique_ptr<TStream> stream = ds.CreateBlobStream(memo, TBlobStreamMode::bmReadWrite);
    stream->WriteBuffer("HE", 2);
  }
  EXPECT_EQ(memo->AsString(), "HEllo world");
  EXPECT_TRUE(memo->Modified());
  {
    // bmWrite starts empty, so these three bytes become the whole value.
    std::unique_ptr<TStream> stream = ds.CreateBlobStream(memo, TBlobStreamMode::bmWrite);
    stream->WriteBuffer("new", 3);
  }
  EXPECT_EQ(memo->AsString(), "new");
  ds.Cancel();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "hello world");
  EXPECT_EQ(ds.StoredBlob(0, 2), "hello world");

  const TTempFolder folder;
  const std::string path = folder.File("blob_field");
  memo->SaveToFile(path);
  ds.Edit();
  memo->Clear();
  EXPECT_TRUE(memo->IsNull());
  memo->LoadFromFile(path);
  ds.Post();
  EXPECT_EQ(ds.StoredBlob(0, 2), "hello world");
}

// Types without a field class must raise and leave no field behind in the dataset.
TEST(Fields, DefinitionsMakeFieldsOfTheirClass) {
  struct Case {
    TFieldType type;
    bool made;
  };
  const Case cases[] = {{ftString, true},  {ftGuid, true},      {ftMemo, true},
                        {ftGraphic, true}, {ftAutoInc, true},   {ftUnknown, false},
                        {ftCursor, false}, {ftVariant, false},  {ftFMTBcd, false}};
  for (const Case& c : cases) {
    TMemoryDataSet ds;
    ds.FieldDefs().Add("F", c.type, IsStringType(c.type) ? 4 : 0);
    // Declared after ds and so destroyed before it, while the dataset that the field points to
    // still exists.
    TComponent form;
    if (c.made) {
      TField* field = ds.FieldDefs().Items(0)->CreateField(&form);
      EXPECT_EQ(field->DataType(), c.type);
      EXPECT_EQ(field->DataSet(), &ds);
      // The definition is named "F"; field names are found without regard to case.
      EXPECT_EQ(ds.FindField("f"), field);
    } else {
      EXPECT_THROW(ds.FieldDefs().Items(0)->CreateField(&form), EDatabaseError);
      EXPECT_EQ(ds.FieldCount(), 0);
    }
  }
}

}  // namespace
}  // namespace classlib::testing
