/*
 * Lays a record object over a plain byte image of one table row and checks that it answers as the
 * table itself does. The fixture creates one table with a hidden third field. The tests then go
 * through an unattached record, a record attached to a copied image, and calculated fields on the
 * live table. In the attached case the cursor supplies the image and later reads it back, so edits
 * are checked without going through the record object.
 */
#include "dataaccess/kormel_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/dataset_fixture.h"

namespace kormel {
namespace {

using classlib::TDataSetState;

class KORMELRecord : public testing::DataSetFixture {
 protected:
  void SetUp() override {
    DataSetFixture::SetUp();
    std::vector<TFieldDefinition> fields = {testing::MakeField(1, "Code", dtInteger, 0),
                                            testing::MakeField(2, "Name", dtString, 20),
                                            testing::MakeField(3, "Secret", dtString, 10),
                                            testing::MakeField(4, "Memo", dtBlob, 0, stMemo)};
    // Index 2 is the third definition, "Secret" with number 3. Hiding it leaves fields 1, 2 and 4
    // visible, hence the FieldCount of 3 expected below.
    fields[2].Hidden = true;
    CreateTable("Item", fields);
  }
};

TEST(KORMELRecordObject, NeverAttachedAnswersNothing) {
  TKORMELRecord record;
  EXPECT_EQ(record.RecordID(), 0);
  EXPECT_EQ(record.RecordHash(), "");
  EXPECT_EQ(record.RecordSize(), 0);
  EXPECT_FALSE(record.Editing());
}

TEST_F(KORMELRecord, OneRecordOverTheEngineBuffer) {
  TKORMELTable* table = NewTable("Item");
  table->Open();
  table->Append();
  table->FieldByName("Code")->SetAsInteger(7);
  table->FieldByName("Name")->SetAsString("Pen");
  table->Post();
  EXPECT_EQ(table->FindField("Secret"), nullptr);  // hidden: no field, numbering kept
  EXPECT_EQ(table->FieldByName("Name")->FieldNo(), 2);

  TDataCursor* cursor = table->Handle();
  // The image is the test's own copy of the row, sized by the cursor. The record reads and edits
  // these bytes, so the vector has to outlive every use of the record.
  std::vector<uint8_t> image(cursor->RecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(image.data(), false), 0);
  TKORMELRecord record;
  record.Attach(cursor, 1, image.data(), nullptr, true);
  EXPECT_EQ(record.RecordID(), table->RecordID());
  EXPECT_EQ(record.RecordHash(), table->RecordHash());
  EXPECT_EQ(record.FieldCount(), 3);
  EXPECT_THROW(record.FieldByName("Secret"), classlib::EDatabaseError);
  EXPECT_EQ(record.FieldByName("Name")->AsString(), "Pen");
  EXPECT_TRUE(record.FieldByName("Name")->OldValue().IsNull());  // no old buffer

  TKORMELRecordDataSet& data = *record.RecordDataSet();
  EXPECT_EQ(data.RecordCount(), 1);
  // With a single record, one step forward already meets the end and one step back from it meets
  // the start. Neither may lose the record, so the name is read again afterwards.
  data.Next();
  EXPECT_TRUE(data.Eof());
  data.First();
  data.Prior();
  EXPECT_TRUE(data.Bof());
  EXPECT_EQ(record.FieldByName("Name")->AsString(), "Pen");

  // Outside editing a write stream falls back to reading, which writes
  // nothing and says so.
  {
    auto stream = record.CreateBlobStream(record.FieldByName("Memo"),
                                          classlib::TBlobStreamMode::bmWrite);
    EXPECT_EQ(stream->Write("abc", 3), 0);
    EXPECT_THROW(stream->WriteBuffer("abc", 3), classlib::EWriteError);
    stream->SetSize(5);
    EXPECT_EQ(stream->Size(), 0);
  }
  EXPECT_TRUE(record.FieldByName("Memo")->IsNull());

  // Writes outside editing are ignored; in an edit they reach the buffer.
  record.FieldByName("Name")->SetAsString("Ink");
  EXPECT_EQ(record.FieldByName("Name")->AsString(), "Pen");
  record.BeginEdit();
  record.FieldByName("Name")->SetAsString("Ink");
  record.EndEdit();
  EXPECT_FALSE(record.Editing());
  bool blank = true;
  // 20 characters of the field plus the terminating zero.
  char name[21] = {};
  // Reads field 2 straight from the image, so the check does not depend on the record object that
  // wrote it.
  cursor->GetField(2, image.data(), reinterpret_cast<uint8_t*>(name), blank);
  EXPECT_STREQ(name, "Ink");
}

TEST_F(KORMELRecord, CalculatedFieldsOutsideTheirStatesReadNull) {
  TKORMELTable* table = NewTable("Item");
  auto* code = new classlib::TIntegerField(table);
  code->SetFieldName("Code");
  code->SetDataSet(table);
  auto* twice = new classlib::TIntegerField(table);
  twice->SetFieldName("Twice");
  twice->SetFieldKind(classlib::TFieldKind::fkCalculated);
  twice->SetDataSet(table);
  // With Code at 21 the handler stores 42, the value read after the post.
  table->OnCalcFields = [&](classlib::TDataSet*) { twice->SetAsInteger(code->AsInteger() * 2); };
  table->Open();
  EXPECT_TRUE(twice->IsNull());  // empty: no active buffer
  table->Append();
  code->SetAsInteger(21);
  table->Post();
  EXPECT_EQ(twice->AsInteger(), 42);
  // The old-value state is none of the slot's states.
  EXPECT_TRUE(twice->OldValue().IsNull());
}

}  // namespace
}  // namespace kormel
