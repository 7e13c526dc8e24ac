/*
 * Exercises TDataFile and TRecord against a real file in a temporary folder. Tests that need a
 * table first build a small one through the same calls an engine would use, close it, and then
 * often change its bytes on disk before a fresh TDataFile opens it. What comes back is checked
 * through the header, the field definitions, the buffer cache and raw file bytes. The table
 * context is a stub shared by the file objects of a test, so its cipher and password settings must
 * be in place before the create or open they are meant to affect.
 */
#include "engine/core/data_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/core/data_engine.h"
#include "engine/core/field_sizes.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::MakeField;
using testing::TTableContextStub;
using testing::TTempFolder;

// Name String(10), Qty Integer, Notes BLOB: record length 56.
std::vector<TFieldDefinition> SmallTable() {
  std::vector<TFieldDefinition> f = {MakeField(1, "Name", dtString, 10),
                                     MakeField(2, "Qty", dtInteger, 0),
                                     MakeField(3, "Notes", dtBlob, 0)};
  // The first 25 bytes of a record are its own header, so field storage starts there. Each field
  // takes one byte ahead of its value, hence the + 1 below: Name is at 25 with 11 bytes of data,
  // Qty at 25 + 11 + 1 = 37, Notes at 37 + 4 + 1 = 42. SetupFieldDefinitions takes these offsets
  // as given, so a mistake here would misplace every later field.
  uint16_t offset = 25;
  for (auto& d : f) {
    d.Offset = offset;
    offset = static_cast<uint16_t>(offset + d.DataSize + 1);
  }
  return f;
}

// The members are public because the damage functions of DamagedFilesAreRefusedCleanly reach them
// through a DataFileTest reference, which protected access would not allow. The folder must be
// declared before path, whose initializer asks it for its location.
class DataFileTest : public ::testing::Test {
 public:
  TDataEngine engine;
  TTempFolder folder;
  TTableContextStub table;
  std::string path = folder.Path() + "orders.dat";

  // Each call gives an independent file object on the same path, with its own header in memory.
  // Two of them open at once therefore act as two users of one table, as the lock and change tests
  // need.
  std::unique_ptr<TDataFile> NewFile() {
    auto file = std::make_unique<TDataFile>(engine.Files(), &table);
    file->FileName = path;
    return file;
  }

  // Creates the table with `records` records whose Name is "Row<n>" and Qty n.
  void CreateTable(int records) {
    auto file = NewFile();
    file->CreateFile();
    // The encrypted flag comes from the stub's Cipher, so a test that wants an enciphered table
    // sets Cipher before calling CreateTable.
    file->UpdateHeader(0, 1, 2, table.Cipher, TMD5Digest{}, "Order book", 4096, 512, 0);
    // The definitions go in before the header is written, because the field counts and the record
    // length they yield are header values, and the record length is also the cache's block size.
    file->SetupFieldDefinitions(SmallTable());
    file->WriteHeader(true);
    file->WriteFieldDefinitions();
    file->InitializeBuffers();
    for (int n = 1; n <= records; ++n) {
      TBuffer* buffer = nullptr;
      // Asking for the block one past the last in use appends it, and the count then grows, so the
      // next pass asks for the following number. A failed ASSERT leaves only this helper, not the
      // test that called it.
      ASSERT_TRUE(file->GetBuffer(nullptr, 0, file->IOBlocksUsed() + 1, false, 0, buffer));
      auto* record = static_cast<TRecord*>(buffer);
      record->SetID(file->GetNextRecordID());
      StoreStringValue(record->Buffer(), *file->GetFieldDefinitionByPos(1),
                       "Row" + std::to_string(n));
      uint8_t qty[4];
      PutLE32(qty, n);
      StoreRawValue(record->Buffer(), *file->GetFieldDefinitionByPos(2), qty);
      file->IncRecordCount();
      file->PutBuffer(buffer);
    }
    file->FlushBuffers(false);
    file->WriteHeader(true);
    file->CloseFile();
  }

  // Offsets count from the start of the file, and multi-byte values are given low byte first:
  // {0x01, 0x04} at 47 makes the field count 1025.
  void Patch(size_t offset, const std::vector<uint8_t>& bytes) {
    testing::PatchFileBytes(path, offset, bytes);
  }
  std::vector<uint8_t> FileBytes() { return testing::ReadFileBytes(path); }
};

TEST_F(DataFileTest, CreateCloseReopenAndReadBack) {
  const TDateTime before = Now();
  CreateTable(3);
  // 512 bytes of header, 768 for each of the three definitions and 56 for each record make 2984
  // bytes. The tests that cut the file rely on this layout.
  EXPECT_EQ(FileBytes().size(), 512u + 3 * 768 + 3 * 56);

  auto file = NewFile();
  file->OpenFile();
  file->CheckHeader();
  TDataHeader h = file->Header();
  EXPECT_EQ(h.VersionNum, 6);
  EXPECT_EQ(h.FieldCount, 3);
  EXPECT_EQ(h.BlobFieldCount, 1);
  EXPECT_EQ(h.RecordLength, 56);
  // This is the number after the last slot, so three records give 4 and an empty table gives 1.
  EXPECT_EQ(h.NextEndingRecord, 4);
  EXPECT_EQ(h.RecordCount, 3);
  EXPECT_EQ(h.LastRecordID, 3);
  EXPECT_EQ(h.UpdateStamp, 2);  // two header writes
  EXPECT_EQ(h.Description, "Order book");
  EXPECT_EQ(h.UserMinorVersion, 2);
  EXPECT_FALSE(h.IsDirty);
  // Date-times count in days, so 1.0 / 86400 allows one second of rounding either way.
  EXPECT_GE(file->LastUpdated(), before - 1.0 / 86400);
  EXPECT_LE(file->LastUpdated(), Now() + 1.0 / 86400);

  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->FieldName, "Qty");
  EXPECT_EQ(file->GetFieldDefinitionByPos(3)->Offset, 42);
  for (int n = 1; n <= 3; ++n) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, n, true, kDirectionForward, buffer));
    auto* record = static_cast<TRecord*>(buffer);
    EXPECT_EQ(record->ID(), n);
    // The value starts one byte past the field's offset: 25 + 1 for Name here, and 37 + 1 for Qty
    // below.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->Buffer() + 26)),
              "Row" + std::to_string(n));
    EXPECT_EQ(GetLE32(record->Buffer() + 38), n);
    file->PutBuffer(buffer);
  }
  // An empty table file is exactly its header.
  file->ClearHeader();
  // An unforced write is enough because the cleared header is dirty. The stamp restarts as well,
  // which is why the reopened file shows 1 and not 3.
  file->WriteHeader(false);
  file->CloseFile();
  EXPECT_EQ(FileBytes().size(), 512u + 3 * 768);
  file->OpenFile();
  EXPECT_EQ(file->Header().NextEndingRecord, 1);
  EXPECT_EQ(file->Header().RecordCount, 0);
  EXPECT_EQ(file->Header().UpdateStamp, 1);
  file->CheckHeader();
}

TEST_F(DataFileTest, DamagedFilesAreRefusedCleanly) {
  struct Case {
    const char* name;
    std::function<void(DataFileTest&)> damage;
    uint16_t code;
  } cases[] = {
      {"cut inside the header",
       [](DataFileTest& t) { std::filesystem::resize_file(t.path, 300); }, KORMEL_READERR},
      {"cut inside the definitions",
       [](DataFileTest& t) { std::filesystem::resize_file(t.path, 1000); }, KORMEL_READERR},
      {"older version", [](DataFileTest& t) { t.Patch(8, {5}); }, KORMEL_OLDVERSION},
      {"newer version", [](DataFileTest& t) { t.Patch(8, {7}); }, KORMEL_BADSIGNATURE},
      {"wrong signature", [](DataFileTest& t) { t.Patch(9, {0}); }, KORMEL_BADSIGNATURE},
      {"too many fields", [](DataFileTest& t) { t.Patch(47, {0x01, 0x04}); }, KORMEL_HEADERCORRUPT},
      {"password unknown",
       [](DataFileTest& t) {
         t.Patch(172, {1});
         t.table.PasswordKnown = false;
       },
       KORMEL_NOTSUFFTABLERIGHTS},
  };
  // Every case starts from a newly created table, so no damage carries over. The password flag is
  // reset too, since the last case clears it. The error has to come from OpenFile itself, before
  // any call to CheckHeader.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.PasswordKnown = true;
    CreateTable(2);
    c.damage(*this);
    auto file = NewFile();
    EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), c.code);
  }
}

TEST_F(DataFileTest, CheckAtOpenFindsAPartialRecordAndRepairCutsIt) {
  CreateTable(2);
  // Ten bytes of a third record remain after the two whole ones. The open still succeeds, as
  // header and definitions are intact; only the check compares the file's size with the record
  // length.
  std::filesystem::resize_file(path, 512 + 3 * 768 + 2 * 56 + 10);
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), KORMEL_HEADERCORRUPT);
  // False means a fault was found, not that the call failed. With VerifyOnly the file stays as it
  // was, so the repairing call below finds the same fault and also answers False although it fixes
  // it.
  EXPECT_FALSE(file->RepairHeader(nullptr, true));
  EXPECT_EQ(table.Lines,
            std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
  // The stub keeps adding lines, and the next comparison is against the whole list.
  table.Lines.clear();
  EXPECT_FALSE(file->RepairHeader(nullptr, false));
  EXPECT_EQ(table.Lines, std::vector<std::string>{
                             "Physical records not aligned on even record size boundaries, error fixed"});
  EXPECT_TRUE(file->FieldsAreDirty);
  EXPECT_TRUE(file->IsHeaderDirty());
  EXPECT_EQ(file->GetSize(), 512 + 3 * 768 + 2 * 56);
  file->CheckHeader();
}

TEST_F(DataFileTest, DefaultSignatureOpensUnderAnotherEngineSignature) {
  CreateTable(1);
  engine.SetSignature("OTHER_SIG");
  auto file = NewFile();
  // CodeOf answers 0 when nothing was thrown. The signature is changed only after the table was
  // created, so the file still carries the default one.
  EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), 0);
}

TEST_F(DataFileTest, EncryptedDefinitionsAndRecordsButPlainHeader) {
  table.Cipher = true;
  CreateTable(2);
  std::vector<uint8_t> bytes = FileBytes();
  EXPECT_EQ(bytes[8], 6);     // header plain
  EXPECT_NE(bytes[512 + 3], 'N');  // first field name enciphered
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->GetFieldDefinitionByPos(1)->FieldName, "Name");
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, 0, buffer));
  EXPECT_EQ(static_cast<TRecord*>(buffer)->ID(), 2);
  file->PutBuffer(buffer);
}

TEST_F(DataFileTest, RecordBuffersFollowARepairedRecordLength) {
  // A stored record length too short for the definitions: the repair sets it
  // right while a buffer of the old size is still cached, and the cache,
  // held to one buffer, hands that buffer to the next record.
  table.Cipher = true;
  engine.MaxDataBufferCount = 1;
  CreateTable(2);
  // Bytes 45 and 46 hold the record length, here 48 in place of 56. Record 2 really starts at 2816
  // + 56 = 2872, but would be looked for at 2864 until the repair.
  Patch(45, {48, 0});
  auto file = NewFile();
  file->OpenFile();
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, 0, buffer));
  file->PutBuffer(buffer);
  EXPECT_FALSE(file->RepairHeader(nullptr, false));
  ASSERT_EQ(file->IOBlockSize(), 56);
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 2, false, 0, buffer));
  EXPECT_EQ(buffer->BufferSize(), 56);
  EXPECT_EQ(static_cast<TRecord*>(buffer)->ID(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Buffer()) + 26, 4), "Row2");
  file->PutBuffer(buffer);

  // A stored length shorter than a record header, as a verify sees it: the
  // record's own properties stay inside its buffer.
  file->CloseFile();
  Patch(45, {8, 0});
  file = NewFile();
  file->OpenFile();
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, 0, buffer));
  auto* record = static_cast<TRecord*>(buffer);
  // The stored length is 8, yet the buffer must still hold the 25-byte record header, because the
  // hash and ID accessors below use fixed offsets whatever the file claims.
  EXPECT_GE(record->BufferSize(), 25);
  record->SetHash(record->Hash());
  record->SetID(record->ID());
  file->PutBuffer(buffer);
}

TEST_F(DataFileTest, DefinitionLimits) {
  auto file = NewFile();
  file->CreateFile();
  std::vector<TFieldDefinition> blobs;
  for (uint16_t i = 1; i <= 128; ++i) blobs.push_back(MakeField(i, "B", dtBlob, 0));
  file->SetupFieldDefinitions(blobs);
  EXPECT_EQ(file->BlobFieldCount(), 128);
  blobs.push_back(MakeField(129, "B", dtBlob, 0));
  EXPECT_EQ(CodeOf([&] { file->SetupFieldDefinitions(blobs); }), KORMEL_BLOBLIMIT);

  // 25 bytes of record header, one byte ahead of the value and 65502 of data give exactly 65528.
  // One data byte more is refused.
  std::vector<TFieldDefinition> wide = {MakeField(1, "A", dtBytes, 65502)};
  file->SetupFieldDefinitions(wide);
  EXPECT_EQ(file->IOBlockSize(), 65528);
  wide[0] = MakeField(1, "A", dtBytes, 65503);
  EXPECT_EQ(CodeOf([&] { file->SetupFieldDefinitions(wide); }), KORMEL_RECTOOBIG);
  file->CloseFile();
}

TEST_F(DataFileTest, DefinitionLookupsAndRestrictedUpdate) {
  CreateTable(0);
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->GetFieldNumber("recordid"), 0xFFFF);
  EXPECT_EQ(file->GetFieldNumber("RECORDHASH"), 0xFFFE);
  EXPECT_EQ(file->GetFieldNumber("qTY"), 2);
  EXPECT_EQ(file->GetFieldNumber("Missing"), 0);
  EXPECT_EQ(file->GetFieldDefinitionByName("NOTES")->FieldPos, 3);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(2)->FieldPos, 2);
  EXPECT_EQ(file->GetFieldDefinitionByPos(-1)->Offset, 5);
  EXPECT_EQ(file->GetFieldDefinitionByPos(4), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByPos(0), nullptr);

  // The change deliberately carries another type, size and compression, to show that only the
  // permitted members are taken over.
  TFieldDefinition change = MakeField(2, "Quantity", dtString, 40);
  change.Description = "How many";
  change.Default = "1";
  change.Compression = 9;
  file->UpdateFieldDefinitionByPos(2, change);
  const TFieldDefinition* d = file->GetFieldDefinitionByPos(2);
  EXPECT_EQ(d->FieldName, "Quantity");
  EXPECT_EQ(d->Default, "1");
  EXPECT_EQ(d->DataType, dtInteger);
  EXPECT_EQ(d->DataSize, 4);
  EXPECT_EQ(d->Compression, 0);
  EXPECT_TRUE(file->FieldsAreDirty);

  // Name is a String(10): WIDECHAR would need 21 bytes instead of 11.
  TFieldDefinition wide = *file->GetFieldDefinitionByPos(1);
  wide.SubType = stWideChar;
  file->UpdateFieldDefinitionByPos(1, wide);
  EXPECT_EQ(file->GetFieldDefinitionByPos(1)->SubType, 0);
  // FIXEDCHAR keeps the stored size at 11 bytes, so unlike WIDECHAR it is accepted.
  wide.SubType = stFixedChar;
  file->UpdateFieldDefinitionByPos(1, wide);
  EXPECT_EQ(file->GetFieldDefinitionByPos(1)->SubType, stFixedChar);
  EXPECT_TRUE(file->WriteFieldDefinitions());
  // The first write cleared the dirty mark, so there is nothing left to write.
  EXPECT_FALSE(file->WriteFieldDefinitions());
  file->CloseFile();
  file->OpenFile();
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->Description, "How many");
}

TEST_F(DataFileTest, CountersAndDirtyMarks) {
  CreateTable(0);
  auto file = NewFile();
  file->OpenFile();
  EXPECT_FALSE(file->IsHeaderDirty());
  file->SetRecordCount(file->RecordCount());
  EXPECT_FALSE(file->IsHeaderDirty());
  EXPECT_FALSE(file->WriteHeader(false));
  file->SetLastRecordID(2147483647);
  EXPECT_TRUE(file->IsHeaderDirty());
  EXPECT_TRUE(file->WriteHeader(false));
  // After the largest 32-bit value the ID restarts at 1, never reaching 0 or a negative number;
  // the BLOB signature does the same.
  EXPECT_EQ(file->GetNextRecordID(), 1);
  EXPECT_TRUE(file->IsHeaderDirty());
  file->SetLastBlobSignature(2147483647);
  EXPECT_EQ(file->GetNextBlobSignature(), 1);
  // With no deleted record to reuse, the answer is the slot after the last one, which is 1 in an
  // empty table. Once a free number is set, that is given instead.
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 1);
  file->SetNextFreeRecordNumber(7);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 7);
  // A count read from a damaged header wraps like the stamps; it never traps.
  file->SetRecordCount(2147483647);
  file->IncRecordCount();
  EXPECT_EQ(file->RecordCount(), -2147483647 - 1);
  file->DecRecordCount();
  EXPECT_EQ(file->RecordCount(), 2147483647);

  const int32_t stamp = file->Header().UpdateStamp;
  EXPECT_FALSE(file->CheckForChanges());  // reads the header back, dropping changes
  EXPECT_EQ(file->Header().UpdateStamp, stamp);
  auto other = NewFile();
  other->OpenFile();
  other->UpdateHeaderStamp();
  other->WriteHeader(false);
  // The other object changed no counter, only the stamp, and that alone is what counts as a
  // change.
  EXPECT_TRUE(file->CheckForChanges());
}

TEST_F(DataFileTest, RecordPropertiesMarkDirtyExceptTheOwnNumber) {
  CreateTable(1);
  auto file = NewFile();
  file->OpenFile();
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, 0, buffer));
  auto* r = static_cast<TRecord*>(buffer);
  // The own number and the free-chain link share the four bytes at offset 1. The 9 stored here
  // thus shows up as the link once the status says deleted, and reads as 0 before that.
  r->SetOriginalNumber(9);
  EXPECT_FALSE(r->IsDirty());
  EXPECT_EQ(r->NextFreeNumber(), 0);  // not deleted
  r->SetStatus(rsDeleted);
  EXPECT_TRUE(r->IsDirty());
  EXPECT_EQ(r->NextFreeNumber(), 9);
  file->PutBuffer(buffer);
}

TEST_F(DataFileTest, LockBytesOneAttemptEach) {
  engine.Initialize("kormel.lck");
  CreateTable(1);
  auto a = NewFile();
  auto b = NewFile();
  a->OpenFile();
  b->OpenFile();
  EXPECT_TRUE(a->LockRecord(1));
  EXPECT_FALSE(b->LockRecord(1));
  EXPECT_TRUE(b->LockRecord(2));
  // The table lock conflicts with a record lock held through another file object. It succeeds
  // below once both record locks are given back.
  EXPECT_FALSE(b->LockTable());
  EXPECT_TRUE(a->UnlockRecord(1));
  EXPECT_TRUE(b->UnlockRecord(2));
  EXPECT_TRUE(b->LockTable());
  EXPECT_TRUE(b->UnlockTable());
  EXPECT_TRUE(a->LockSemaphore(3));
  EXPECT_FALSE(b->LockSemaphore(3));
  EXPECT_TRUE(a->UnlockSemaphore(3));
}

}  // namespace
}  // namespace kormel
