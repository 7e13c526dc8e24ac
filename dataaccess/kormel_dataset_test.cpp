/*
 * Drives TKORMELTable components against a real engine table and checks what reaches the data
 * file, which events fire and which errors come back. The fixture creates a Customer table before
 * each test, and the tests open tables on it by name. Where stored content matters, a second table
 * component or a plain TDataCursor reads it back, so a value that lives only in the writer's
 * buffer cannot pass. A second table sees later changes after Refresh, which is why that call
 * stands before its checks. Handlers put on the engine component and armed file faults act beyond
 * one table, so several tests remove them again.
 */
#include "dataaccess/kormel_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_blob_stream.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_record.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/dataset_fixture.h"
#include "engine/core/file_faults.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using classlib::TDataSet;
using classlib::TDataSetState;
using testing::DataSetFixture;

// An impossible date is a non-fatal failure: the test goes on with value, which stays 0 unless the
// encoder wrote to it.
classlib::TDateTime Date(int y, int m, int d) {
  classlib::TDateTime value = 0;
  EXPECT_TRUE(classlib::TryEncodeDate(y, m, d, value));
  return value;
}

// The result is a fraction of a day, so it can be added to a Date. 13:45:10 is 49510 of 86400
// seconds, about 0.573. Milliseconds are fixed at 0.
classlib::TDateTime Time(int h, int m, int s) {
  classlib::TDateTime value = 0;
  EXPECT_TRUE(classlib::TryEncodeTime(h, m, s, 0, value));
  return value;
}

using testing::CodeOf;

// googletest builds a new fixture object for each test, so tables opened in one test are not
// carried into the next.
class KORMELDataSet : public DataSetFixture {
 protected:
  // The base set-up must come first, because CreateTable works on what the fixture has prepared.
  // The table starts without records.
  void SetUp() override {
    DataSetFixture::SetUp();
    CreateTable("Customer", CustomerFields());
  }

  // Appends a customer of that name through the table.
  static void AddCustomer(TKORMELTable* table, const std::string& name, int32_t count) {
    // The table must already be open. ID is not set, so the engine numbers the record. When Post
    // throws, the exception reaches the caller and the table is still in its insert state.
    table->Append();
    table->FieldByName("Name")->SetAsString(name);
    table->FieldByName("Count")->SetAsInteger(count);
    table->Post();
  }
};

// Two records are written so that the reader can also check that the counter advances from 1 to 2.
TEST_F(KORMELDataSet, EveryFieldTypeRoundTripsThroughAnotherTableAndACursor) {
  TKORMELTable* writer = NewTable("Customer");
  EXPECT_EQ(writer->TableName(), "Customer");
  EXPECT_EQ(writer->DatabaseName(), folder.Path());
  writer->Open();
  EXPECT_FALSE(writer->FieldDefs().Find("ID")->Required());  // AutoInc never is
  for (const char* name : {"Ann", "Bob"}) {
    writer->Append();
    writer->FieldByName("Name")->SetAsString(name);
    writer->FieldByName("Small")->SetAsInteger(-7);
    writer->FieldByName("Count")->SetAsInteger(123456);
    // 65000 is above 32767, the largest signed 16-bit value, so a signed read of a 16-bit field
    // would give -536.
    writer->FieldByName("Units")->SetAsInteger(65000);
    writer->FieldByName("Active")->SetAsBoolean(true);
    writer->FieldByName("Amount")->SetAsFloat(2.5);
    // Currency travels as an integer in ten-thousandths: 1.99 * 10000 = 19900.
    writer->FieldByName("Price")->SetAsCurrency(19900);  // 1.99
    writer->FieldByName("Rate")->SetAsCurrency(12300);   // 1.23
    writer->FieldByName("Day")->SetAsDateTime(Date(2024, 2, 29));
    writer->FieldByName("At")->SetAsDateTime(Time(13, 45, 10));
    writer->FieldByName("Stamp")->SetAsDateTime(Date(2024, 2, 29) + Time(13, 45, 10));
    // 2 to the power of 40 does not fit in 32 bits. Cut to its low half it would read back as 0.
    writer->FieldByName("Big")->SetAsLargeInt(int64_t{1} << 40);
    writer->FieldByName("Notes")->SetAsString(std::string(3000, 'n'));
    writer->Post();
  }
  EXPECT_EQ(writer->RecordCount(), 2);

  // Opened after both posts, so the two records are in its view without a Refresh.
  TKORMELTable* reader = NewTable("Customer");
  reader->Open();
  ASSERT_EQ(reader->RecordCount(), 2);
  int32_t expected_id = 1;
  for (const char* name : {"Ann", "Bob"}) {
    // The increment inside the macro is sound, since EXPECT_EQ evaluates each argument once.
    EXPECT_EQ(reader->FieldByName("ID")->AsInteger(), expected_id++);
    EXPECT_EQ(reader->FieldByName("Name")->AsString(), name);
    EXPECT_EQ(reader->FieldByName("Small")->AsInteger(), -7);
    EXPECT_EQ(reader->FieldByName("Count")->AsInteger(), 123456);
    EXPECT_EQ(reader->FieldByName("Units")->AsInteger(), 65000);
    EXPECT_TRUE(reader->FieldByName("Active")->AsBoolean());
    EXPECT_EQ(reader->FieldByName("Amount")->AsFloat(), 2.5);
    EXPECT_EQ(reader->FieldByName("Price")->AsCurrency(), 19900);
    EXPECT_EQ(reader->FieldByName("Rate")->AsCurrency(), 12300);
    EXPECT_EQ(reader->FieldByName("Day")->AsDateTime(), Date(2024, 2, 29));
    // The unit is a day, so 1e-9 allows about 0.09 milliseconds, and the 1e-6 used for the
    // timestamp about 86 milliseconds. Either would still catch an error of one second.
    EXPECT_NEAR(reader->FieldByName("At")->AsDateTime(), Time(13, 45, 10), 1e-9);
    EXPECT_NEAR(reader->FieldByName("Stamp")->AsDateTime(), Date(2024, 2, 29) + Time(13, 45, 10),
                1e-6);
    EXPECT_EQ(reader->FieldByName("Big")->AsLargeInt(), int64_t{1} << 40);
    EXPECT_EQ(reader->FieldByName("Notes")->AsString(), std::string(3000, 'n'));
    reader->Next();
  }
  EXPECT_TRUE(reader->Eof());

  // The stored images as a plain cursor reads them.
  TDataCursor cursor(reader->DBHandle());
  // The cursor bypasses the dataset layer but borrows the reader's data directory. DBHandle
  // answers nullptr once the table has let its database go, so the reader has to stay open here.
  cursor.SetTableName("Customer");
  cursor.OpenCursor();
  // Sized only after OpenCursor, because the record size comes from the opened table.
  std::vector<uint8_t> record(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  // Room for 20 characters and the closing zero, the full width of Name.
  char name[21] = {};
  bool blank = true;
  // Fields are addressed by number here: 1 is ID, 2 is Name.
  cursor.GetField(2, record.data(), reinterpret_cast<uint8_t*>(name), blank);
  EXPECT_STREQ(name, "Ann");
  cursor.CloseCursor(false);

  writer->First();
  // Deleting Ann leaves the writer on the record that followed her, which is why the current name
  // is then Bob.
  writer->Delete();
  EXPECT_EQ(writer->RecordCount(), 1);
  EXPECT_EQ(writer->FieldByName("Name")->AsString(), "Bob");
  reader->Refresh();
  EXPECT_EQ(reader->RecordCount(), 1);
}

// IsNull asks the cursor for the flag alone; a field wider than any probe
// the table keeps at hand must answer the same as a narrow one.
TEST_F(KORMELDataSet, NullFlagsOfEveryFieldTypeMatchTheCursorsOwnRead) {
  // CustomerFields uses the numbers 1 to 14, so the extra field takes 15. Its 300 characters make
  // it far wider than Name with 20.
  std::vector<TFieldDefinition> fields = CustomerFields();
  fields.push_back(testing::MakeField(15, "Wide", dtString, 300));
  CreateTable("Flags", fields);
  TKORMELTable* table = NewTable("Flags");
  table->Open();
  table->Append();  // every field set, strings at their full width
  table->FieldByName("Name")->SetAsString(std::string(20, 'a'));
  table->FieldByName("Small")->SetAsInteger(-7);
  // Zero and false are chosen on purpose: a value that is present but all zero must not be
  // reported as NULL.
  table->FieldByName("Count")->SetAsInteger(0);
  table->FieldByName("Units")->SetAsInteger(65000);
  table->FieldByName("Active")->SetAsBoolean(false);
  table->FieldByName("Amount")->SetAsFloat(0);
  table->FieldByName("Price")->SetAsCurrency(19900);
  table->FieldByName("Rate")->SetAsCurrency(0);
  table->FieldByName("Day")->SetAsDateTime(Date(2024, 2, 29));
  table->FieldByName("At")->SetAsDateTime(Time(0, 0, 1));
  table->FieldByName("Stamp")->SetAsDateTime(Date(2024, 2, 29) + Time(13, 45, 10));
  table->FieldByName("Big")->SetAsLargeInt(int64_t{1} << 40);
  table->FieldByName("Notes")->SetAsString(std::string(3000, 'n'));
  table->FieldByName("Wide")->SetAsString(std::string(300, 'w'));
  table->Post();
  table->Append();  // all but the name and the counter NULL
  table->FieldByName("Name")->SetAsString("b");
  table->Post();
  table->Append();  // only the wide string set
  table->FieldByName("Name")->SetAsString("c");
  table->FieldByName("Wide")->SetAsString("x");
  table->Post();

  // Table and cursor walk the same records in step, so both must deliver them in the same order.
  // The cursor's blank flag is the reference for IsNull.
  TDataCursor cursor(table->DBHandle());
  cursor.SetTableName("Flags");
  cursor.OpenCursor();
  std::vector<uint8_t> record(cursor.RecordSize());
  // The buffer is reused for each field without being cleared, so the string comparison relies on
  // the closing zero that the cursor writes. The widest string needs 301 bytes.
  std::vector<uint8_t> value(4096);
  int32_t rows = 0;
  for (table->First(); !table->Eof(); table->Next(), ++rows) {
    // Being fatal, this check ends the test if the cursor runs out before the table does, so no
    // stale record image is compared.
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    for (int i = 0; i < table->Fields().Count(); ++i) {
      classlib::TField* field = table->Fields()[i];
      SCOPED_TRACE(field->FieldName() + " of record " + std::to_string(rows));
      bool blank = false;
      // The field's own number is passed, not the loop index, which starts at 0 and counts
      // positions in the Fields list.
      cursor.GetField(static_cast<uint16_t>(field->FieldNo()), record.data(), value.data(), blank);
      EXPECT_EQ(field->IsNull(), blank);
      if (field->DataType() == classlib::ftString && !blank) {
        EXPECT_EQ(field->AsString(), reinterpret_cast<const char*>(value.data()));
      }
    }
  }
  // Without this count, a table that showed no records would skip the loop and pass.
  EXPECT_EQ(rows, 3);
  cursor.CloseCursor(false);
}

TEST_F(KORMELDataSet, EventsOfOpenScrollPostDuplicateEditDeleteAndClose) {
  TKORMELTable* table = NewTable("Customer");
  std::vector<std::string> log;
  // Builds a handler that logs a fixed text. The pointer is copied into the handler, which is
  // sound because the callers pass string literals.
  auto note = [&log](const char* what) { return [&log, what](TDataSet*) { log.push_back(what); }; };
  table->AfterOpen = note("AfterOpen");
  table->AfterScroll = note("AfterScroll");
  table->BeforePost = note("BeforePost");
  table->AfterPost = note("AfterPost");
  table->AfterEdit = note("AfterEdit");
  table->AfterDelete = note("AfterDelete");
  table->AfterCancel = note("AfterCancel");
  table->AfterClose = note("AfterClose");
  TKORMELEngine* engine = GetEngineComponent();
  engine->BeforeInsertTrigger = [&log](TKORMELEngine*, TKORMELSession*, TKORMELDatabase*,
                                       const std::string& name, TKORMELRecord*) {
    log.push_back("BeforeInsertTrigger " + name);
  };
  engine->AfterInsertTrigger = [&log](TKORMELEngine*, TKORMELSession*, TKORMELDatabase*,
                                      const std::string&, TKORMELRecord* record) {
    log.push_back("AfterInsertTrigger " + record->FieldByName("Name")->AsString());
  };
  // The action is left as it came, so the failure goes on to the table's OnPostError and then out
  // of Post.
  engine->OnInsertError = [&log](TKORMELEngine*, TKORMELSession*, TKORMELDatabase*,
                                 const std::string&, TKORMELRecord*, const std::exception&,
                                 classlib::TDataAction&) { log.push_back("OnInsertError"); };
  // The cast to a reference throws std::bad_cast for any other exception type, so an error without
  // an engine code cannot be logged by mistake.
  table->OnPostError = [&log](TDataSet*, classlib::EDatabaseError& e, classlib::TDataAction&) {
    log.push_back(std::string("OnPostError ") +
                  std::to_string(dynamic_cast<EKORMELEngineError&>(e).ErrorCode));
  };
  table->Open();
  AddCustomer(table, "Ann", 1);
  table->First();
  table->Append();
  table->FieldByName("Name")->SetAsString("Ann");
  // Ann is already stored and a second one breaks a unique key. The refused Post leaves the table
  // inserting, so Cancel is needed to get back to the stored record.
  EXPECT_EQ(CodeOf([&] { table->Post(); }), KORMEL_KEYVIOL);
  EXPECT_EQ(table->State(), TDataSetState::dsInsert);
  table->Cancel();
  table->Edit();
  table->FieldByName("Count")->SetAsInteger(5);
  table->Post();
  table->Delete();
  table->Close();
  // In order: Open gives the first two entries, the first Append one scroll, and its Post the four
  // up to AfterPost. First and the second Append scroll once each. The refused Post gives four
  // entries, ending in 9729. Cancel logs itself and a scroll, Edit and its Post give three without
  // an insert trigger, Delete two, and Close one.
  const std::vector<std::string> expected = {
      "AfterOpen", "AfterScroll", "AfterScroll", "BeforePost", "BeforeInsertTrigger Customer",
      "AfterInsertTrigger Ann", "AfterPost", "AfterScroll", "AfterScroll", "BeforePost",
      "BeforeInsertTrigger Customer", "OnInsertError", "OnPostError 9729", "AfterCancel", "AfterScroll", "AfterEdit",
      "BeforePost", "AfterPost", "AfterDelete", "AfterScroll", "AfterClose"};
  EXPECT_EQ(log, expected);
}

// The handlers work on the record being written, so what they assign is what gets stored.
TEST_F(KORMELDataSet, TriggerHandlersChangeAndRefuseRecords) {
  TKORMELEngine* engine = GetEngineComponent();
  bool old_was_null = false;
  engine->BeforeInsertTrigger = [&](TKORMELEngine*, TKORMELSession* session,
                                    TKORMELDatabase* database, const std::string&,
                                    TKORMELRecord* record) {
    EXPECT_NE(session, nullptr);
    EXPECT_EQ(database->Handle(), record->RecordDataSet()->Handle()->DataDirectory());
    // Changes the record before it is written: Ann is posted with 4 and the reader finds 40.
    record->FieldByName("Count")->SetAsInteger(record->FieldByName("Count")->AsInteger() * 10);
    old_was_null = record->FieldByName("Name")->OldValue().IsNull();
    if (record->FieldByName("Name")->AsString() == "Boom") throw std::runtime_error("boom");
  };
  TKORMELTable* table = NewTable("Customer");
  table->Open();
  AddCustomer(table, "Ann", 4);
  EXPECT_TRUE(old_was_null);  // an insert has no old record
  TKORMELTable* reader = NewTable("Customer");
  reader->Open();
  EXPECT_EQ(reader->FieldByName("Count")->AsInteger(), 40);

  table->Append();
  table->FieldByName("Name")->SetAsString("Boom");
  try {
    table->Post();
    // FAIL returns from the test function and throws nothing, so the handler below sees only what
    // Post raised.
    FAIL() << "the trigger's failure was lost";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_TRIGGERERROR);
    const std::string text = e.what();
    EXPECT_NE(text.find("'Customer'"), std::string::npos) << text;
    // The handler's own message closes the text. The 7 characters are space, hyphen, space and the
    // four letters of boom.
    EXPECT_EQ(text.substr(text.size() - 7), " - boom") << text;
  }
  table->Cancel();
  // Removed so that the records added below keep their Count. The handler also refers to local
  // variables of this test.
  engine->BeforeInsertTrigger = nullptr;

  // A failed update: abort ends it silently, retry after a fix writes it.
  classlib::TDataAction answer = classlib::TDataAction::daAbort;
  // The handler reads answer by reference, so the test can switch from abort to retry between two
  // posts. For a retry it first changes the name, because Ann would clash again.
  engine->OnUpdateError = [&](TKORMELEngine*, TKORMELSession*, TKORMELDatabase*,
                              const std::string&, TKORMELRecord* record, const std::exception&,
                              classlib::TDataAction& action) {
    action = answer;
    if (answer == classlib::TDataAction::daRetry) record->FieldByName("Name")->SetAsString("Cy");
  };
  AddCustomer(table, "Bob", 1);
  table->Edit();
  table->FieldByName("Name")->SetAsString("Ann");  // a duplicate of the first
  // With daAbort the key violation is replaced by EAbort. The table is still editing, hence the
  // Cancel.
  EXPECT_THROW(table->Post(), classlib::EAbort);   // the silent exception
  table->Cancel();
  reader->Refresh();
  reader->Last();
  EXPECT_EQ(reader->FieldByName("Name")->AsString(), "Bob");
  table->Last();
  table->Edit();
  table->FieldByName("Name")->SetAsString("Ann");
  answer = classlib::TDataAction::daRetry;
  // The first attempt fails on the duplicate, the handler renames the record to Cy, and the retry
  // stores it. Post itself then returns normally.
  table->Post();
  reader->Refresh();
  reader->Last();
  EXPECT_EQ(reader->FieldByName("Name")->AsString(), "Cy");
  engine->OnUpdateError = nullptr;
}

TEST_F(KORMELDataSet, RecordLocksAndChangesOfAnotherSession) {
  auto other_session = std::make_unique<TKORMELSession>();
  other_session->SetSessionName("Other");
  // Bounds how long the refused Edit below keeps trying for the lock.
  other_session->SetLockWaitTime(1);
  other_session->SetLockRetryCount(2);
  TKORMELTable* mine = NewTable("Customer");
  TKORMELTable* theirs = NewTable("Customer");
  // Set while the table is still closed, as a change of session is not accepted once it holds a
  // database.
  theirs->SetSessionName("Other");
  mine->Open();
  AddCustomer(mine, "Ann", 1);
  AddCustomer(mine, "Bob", 2);
  theirs->Open();

  // Pessimistic: the record stays locked until the other side posts.
  mine->First();
  mine->Edit();
  theirs->First();
  EXPECT_EQ(CodeOf([&] { theirs->Edit(); }), KORMEL_RECLOCKFAILED);
  mine->FieldByName("Count")->SetAsInteger(10);
  mine->Post();
  // The copy read before the post is out of date; a fresh one can be edited.
  EXPECT_EQ(CodeOf([&] { theirs->Edit(); }), KORMEL_KEYORRECDELETED);
  theirs->Refresh();
  theirs->Edit();
  EXPECT_EQ(theirs->FieldByName("Count")->AsInteger(), 10);
  // Ends their edit so that the optimistic part starts with neither table editing.
  theirs->Cancel();

  // Optimistic: both edit, the later post finds the record changed.
  Session()->SetLockProtocol(lpOptimistic);
  // The protocol is a setting of each session, so both have to be switched.
  other_session->SetLockProtocol(lpOptimistic);
  mine->Edit();
  theirs->Edit();
  mine->FieldByName("Count")->SetAsInteger(11);
  mine->Post();
  theirs->FieldByName("Count")->SetAsInteger(12);
  // Their buffer was read when Count was 10. Mine has stored 11 since, so writing 12 over it is
  // refused.
  EXPECT_EQ(CodeOf([&] { theirs->Post(); }), KORMEL_KEYORRECDELETED);
  theirs->Cancel();

  // A record the other side deleted fails at Edit, under either protocol.
  for (TLockProtocol protocol : {lpPessimistic, lpOptimistic}) {
    // Each pass removes the last record: Bob under the pessimistic protocol, then Ann under the
    // optimistic one. Two records therefore serve exactly two passes.
    Session()->SetLockProtocol(protocol);
    other_session->SetLockProtocol(protocol);
    // Their table must hold the record before it is deleted, since the test is about editing a
    // copy that has gone out of date.
    theirs->Last();
    mine->Last();
    mine->Delete();
    EXPECT_EQ(CodeOf([&] { theirs->Edit(); }), KORMEL_KEYORRECDELETED);
    // Drops the deleted record from their view, so that the next pass starts from what is left.
    theirs->Refresh();
  }
  // Closed here because other_session is a local and is destroyed when the test returns.
  theirs->Close();
}

TEST_F(KORMELDataSet, BlobStreamWritesLiveUntilPostOrCancel) {
  TKORMELTable* table = NewTable("Customer");
  table->Open();
  table->Append();
  table->FieldByName("Name")->SetAsString("Ann");
  table->FieldByName("Notes")->SetAsString("stored");
  table->Post();

  table->Edit();
  {
    // The stream lives in its own block, so it is destroyed before the field is read again.
    auto stream = table->CreateBlobStream(table->FieldByName("Notes"), classlib::TBlobStreamMode::bmWrite);
    EXPECT_EQ(stream->Size(), 0);  // bmWrite starts empty
    stream->WriteBuffer("changed!", 8);
    // Moving to a negative position is not an error in itself. The Read and Write that follow each
    // answer 0 bytes instead of throwing.
    stream->Seek(-1, classlib::TSeekOrigin::soBeginning);
    char byte = 0;
    EXPECT_EQ(stream->Read(&byte, 1), 0);  // a negative position reads nothing
    EXPECT_EQ(stream->Write("x", 1), 0);
    EXPECT_THROW(stream->SetSize(-1), classlib::EDatabaseError);
    // Grows the 8 bytes written to 10. The content of the two new bytes is not checked, so the
    // comparison below takes only the first 8.
    stream->SetSize(10);
    EXPECT_EQ(stream->Size(), 10);
  }
  EXPECT_EQ(table->FieldByName("Notes")->AsString().substr(0, 8), "changed!");
  table->Cancel();
  // The stream had changed the record being edited, and Cancel brings the stored text back.
  EXPECT_EQ(table->FieldByName("Notes")->AsString(), "stored");

  // Outside editing a table refuses a write stream.
  EXPECT_THROW(
      table->CreateBlobStream(table->FieldByName("Notes"), classlib::TBlobStreamMode::bmReadWrite),
      classlib::EDatabaseError);
  auto reader = table->CreateBlobStream(table->FieldByName("Notes"), classlib::TBlobStreamMode::bmRead);
  EXPECT_EQ(reader->Write("x", 1), 0);  // a read stream writes nothing
  // The refused write did not move the position, so reading still starts at the first byte.
  EXPECT_EQ(reader->ReadAll(), "stored");
}

TEST_F(KORMELDataSet, EmptyDataSetAnswersWithoutARecord) {
  TKORMELTable* table = NewTable("Customer");
  table->Open();
  EXPECT_EQ(table->RecordID(), 0);
  EXPECT_EQ(table->RecordHash(), "");
  // Filled with sevens to show that a read without a record answers 0 and leaves the caller's
  // buffer alone.
  std::vector<uint8_t> buffer(3, 7);
  EXPECT_EQ(table->GetBlobFieldData(14, buffer), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(3, 7));
  EXPECT_TRUE(table->FieldByName("Name")->IsNull());
  EXPECT_TRUE(table->IsSequenced());
  EXPECT_EQ(table->CompareBookmarks({}, {}), 0);
  // An empty bookmark ranks after one with data, and two empty ones are equal.
  EXPECT_EQ(table->CompareBookmarks({}, {1, 0, 0, 0}), 1);
  EXPECT_EQ(table->CompareBookmarks({1, 0, 0, 0}, {}), -1);

  AddCustomer(table, "Ann", 1);
  EXPECT_EQ(table->RecordID(), 1);
  EXPECT_EQ(table->RecordHash().size(), 32u);
  table->Append();
  // A record not yet posted has no position in the view, which shows as 0. Cancel returns to Ann
  // at position 1.
  EXPECT_EQ(table->RecNo(), 0);
  table->Cancel();
  EXPECT_EQ(table->RecNo(), 1);
}

TEST_F(KORMELDataSet, NamedDatabaseMovesToTheSessionItNames) {
  auto database = std::make_unique<TKORMELDatabase>();
  database->SetDatabaseName("Shop");
  database->SetDirectory(folder.Path());
  database->SetSessionName("Other");  // no such session yet: bound to the default
  EXPECT_EQ(database->Session(), Session());
  auto other = std::make_unique<TKORMELSession>();
  other->SetSessionName("Other");
  // Table and database name the same session, and by the end of Open the database has moved from
  // the default session to that one.
  TKORMELTable* table = NewTable("Customer");
  table->SetSessionName("Other");
  table->SetDatabaseName("Shop");
  table->Open();
  EXPECT_EQ(table->Database(), database.get());
  EXPECT_EQ(database->Session(), other.get());
  EXPECT_EQ(table->DBSession(), other.get());
  table->Close();
  // Closing was the last reason to hold the database, so the table lets go of it.
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(KORMELDataSet, RecNoAndCopyOnAppend) {
  TKORMELTable* table = NewTable("Customer");
  table->SetCopyOnAppend(true);
  table->Open();
  table->Insert();  // nothing to copy: the defaults
  EXPECT_TRUE(table->FieldByName("Count")->IsNull());
  table->FieldByName("Name")->SetAsString("Ann");
  table->FieldByName("Count")->SetAsInteger(3);
  table->Post();
  // ID is left out of the copy so that the new record gets a number of its own.
  table->Insert();  // a copy of Ann, auto-increment left empty
  EXPECT_EQ(table->FieldByName("Count")->AsInteger(), 3);
  EXPECT_TRUE(table->FieldByName("ID")->IsNull());
  // The copied name has to change before Post, because a second Ann would be a key violation.
  table->FieldByName("Name")->SetAsString("Bob");
  table->Post();

  int scrolls = 0;
  table->AfterScroll = [&scrolls](TDataSet*) { ++scrolls; };
  table->First();
  // First may have raised the event itself, so counting starts again from 0.
  scrolls = 0;
  table->SetRecNo(1);
  EXPECT_EQ(scrolls, 0);  // already there
  table->SetRecNo(2);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(table->RecNo(), 2);
}

TEST_F(KORMELDataSet, MissingTableNameAndFailedReads) {
  auto table = std::make_unique<TKORMELTable>();
  // The test's folder, not the current one, is opened on the way.
  table->SetDatabaseName(folder.Path());
  try {
    table->Open();
    FAIL() << "opened without a name";
  } catch (const classlib::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Missing table name");
  }
  // The failed Open must not leave the table half open.
  EXPECT_FALSE(table->Active());

  TKORMELTable* customers = NewTable("Customer");
  customers->Open();
  for (int i = 0; i < 3; ++i) AddCustomer(customers, "N" + std::to_string(i), i);
  customers->Close();
  customers->Open();
  // Every read of the data file fails from now on: the fetch is an error,
  // raised as the engine's error.
  TFileFault fault;
  // Only reads of this one file are hit, so other files and other operations still work.
  fault.FileName = "Customer.dat";
  fault.Operations = FileOperationBit(TFileOperation::Read);
  fault.FailAt = 1;
  ArmFileFault(fault);
  // Gives up the cursor's buffers, so that Last has to go to the file. Records still held in
  // memory could otherwise hide the fault.
  customers->Handle()->FreeBuffers({});
  EXPECT_THROW(customers->Last(), EKORMELEngineError);
  // The fault is not tied to this table, so it is disarmed before the test ends. EXPECT_THROW is
  // not fatal, so this line runs even when the check fails.
  DisarmFileFault();
}

TEST_F(KORMELDataSet, DisconnectedDatabaseClosesItsTables) {
  auto database = std::make_unique<TKORMELDatabase>();
  database->SetDatabaseName("Shop");
  database->SetDirectory(folder.Path());
  // The connection is not to be kept for its own sake, only while tables use it.
  database->SetKeepConnection(false);
  TKORMELTable* first = NewTable("Customer");
  TKORMELTable* second = NewTable("Customer");
  for (TKORMELTable* table : {first, second}) {
    table->SetDatabaseName("Shop");
    table->Open();
  }
  EXPECT_EQ(first->Database(), database.get());
  // Both tables work through one data directory, which is why the session counts 1 and not 2.
  EXPECT_EQ(first->DBHandle(), second->DBHandle());
  TDataSession* engine_session = Session()->Handle();
  EXPECT_EQ(engine_session->DataDirectoryCount(), 1);
  // Closes the database under two open tables. Each must close and detach itself, yet the
  // directory may go back to the session only once.
  database->Close();
  EXPECT_EQ(engine_session->DataDirectoryCount(), 0);  // handed back once
  EXPECT_FALSE(first->Active());
  EXPECT_FALSE(second->Active());
  EXPECT_EQ(first->Database(), nullptr);
  EXPECT_EQ(database->DataSetCount(), 0);
}

}  // namespace
}  // namespace kormel
