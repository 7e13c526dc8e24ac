/*
 * Runs shared tables through start, change, flush, commit and rollback, and checks the outcome in
 * the open table and in the raw bytes of its files. Transactions start and end on the folder,
 * which carries them to the table. Further sessions play other users, showing what reached the
 * files and who is kept out. The last test searches an encrypted table's files for plain text and
 * opens it with known, wrong and asked-for passwords.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/core/data_table.h"
#include "engine/core/directory_locks.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::ReadFileBytes;
using testing::SmallTableDefinition;

class TableTransactionTest : public testing::TableFixture {
 protected:
  // Whole files in a fixed order, so one comparison of two snapshots notices a changed byte or
  // length in whichever file it happened.
  std::vector<std::vector<uint8_t>> Files(const std::string& name) {
    return {ReadFileBytes(File(name + ".dat")), ReadFileBytes(File(name + ".idx")),
            ReadFileBytes(File(name + ".blb"))};
  }
};

TEST_F(TableTransactionTest, RollbackLeavesTheFilesAsBeforeAndCommitAsAfter) {
  struct Case {
    const char* name;
    bool restricted;
    bool commit;
  };
  for (const Case& c : {Case{"full rollback", false, false}, Case{"restricted rollback", true, false},
                        Case{"full commit", false, true}, Case{"restricted commit", true, true}}) {
    SCOPED_TRACE(c.name);
    Create("orders", SmallTableDefinition(true), {"Ann"});
    const auto before = Files("orders");
    TDataTable* t = Open("orders");
    TDataDirectory& folder = t->DataDirectory;
    const std::vector<std::string> list = {"orders"};
    // A null list starts a transaction over the whole folder, which then holds the lock itself; a
    // list starts a restricted one, where the table takes its own transaction lock.
    folder.StartTransaction(false, c.restricted ? &list : nullptr);
    ASSERT_TRUE(t->InTransaction);
    // Posted as a cursor posts: changed, then flushed.
    t->WriteLockTable();
    Append(*t, "Bob", 2);
    Append(*t, "Cid", 3);
    t->SetRootPageNumber(1, 4);
    t->FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
    t->WriteUnlockTable();
    EXPECT_EQ(Files("orders"), before) << "nothing is written before the commit";
    if (c.commit)
      folder.CommitTransaction({});
    else
      folder.RollbackTransaction(false);
    EXPECT_FALSE(t->InTransaction);
    // The caches may grow while a transaction holds changes back, so the limit must be back at its
    // maximum once it ends either way.
    EXPECT_EQ(t->DataFile().BufferLimit(), t->DataFile().GetMaxBuffers());
    // The record from Create and the two appended make 3 after a commit; a rollback reads the
    // headers again and returns to 1.
    const int32_t records = c.commit ? 3 : 1;
    EXPECT_EQ(t->RecordCount(), records);
    EXPECT_EQ(t->PhysicalRecordsUsed(), records);
    EXPECT_EQ(t->GetLastRecordID(), records);
    if (!c.commit) {
      EXPECT_EQ(Files("orders"), before);
    }
    Close(t);

    t = Open("orders", NewSession());
    EXPECT_EQ(t->RecordCount(), records);
    if (c.commit) {
      EXPECT_EQ(NameOf(*t, 3), "Cid");
    }
    Close(t);
    Folder()->DeleteDataTable("orders");
  }
}

// With ReleaseLocks false the commit writes the caches, then sets InTransaction again, so a second
// session reads Bob while the first is still inside.
TEST_F(TableTransactionTest, CommitThatStaysInTheTransactionWritesTheChanges) {
  Create("orders", SmallTableDefinition(false), {"Ann"});
  TDataTable* t = Open("orders");
  TDataDirectory& folder = t->DataDirectory;
  folder.StartTransaction(false, nullptr);
  Append(*t, "Bob", 2);
  t->FlushBuffers({});
  folder.CommitTransaction({.ReleaseLocks = false});
  EXPECT_TRUE(t->InTransaction);
  TDataTable* other = Open("orders", NewSession());
  EXPECT_EQ(other->RecordCount(), 2);
  EXPECT_EQ(NameOf(*other, 2), "Bob");
  folder.CommitTransaction({});
  EXPECT_FALSE(t->InTransaction);
}

// The reader's lock makes the commit's WriteLock raise before anything is flushed, and a scope
// guard sets InTransaction back. Without that, the retry after the reader lets go would return
// early and Bob would never be written.
TEST_F(TableTransactionTest, RestrictedCommitThatCannotLockKeepsTheChanges) {
  Create("orders", SmallTableDefinition(false), {"Ann"});
  TDataTable* t = Open("orders");
  TDataDirectory& folder = t->DataDirectory;
  const std::vector<std::string> list = {"orders"};
  folder.StartTransaction(false, &list);
  Append(*t, "Bob", 2);
  t->FlushBuffers({.ForceDataHeader = true});
  const auto before = Files("orders");
  TDataTable* reader = Open("orders", NewSession());
  reader->ReadLockTable();
  EXPECT_EQ(CodeOf([&] { folder.CommitTransaction({}); }), KORMEL_WRITELOCK);
  EXPECT_TRUE(t->InTransaction);
  EXPECT_TRUE(folder.InTransaction);
  EXPECT_EQ(Files("orders"), before);
  reader->ReadUnlockTable();
  folder.CommitTransaction({});
  EXPECT_FALSE(t->InTransaction);
  reader->ReadLockTable();
  EXPECT_EQ(reader->RecordCount(), 2);
  EXPECT_EQ(NameOf(*reader, 2), "Bob");
  reader->ReadUnlockTable();
}

// The transaction byte is taken before the headers are read, so a failed read has to give it back
// on the way out.
TEST_F(TableTransactionTest, RestrictedStartThatFailsGivesBackTheTransactionByte) {
  Create("orders", SmallTableDefinition(false), {"Ann"});
  TDataTable* t = Open("orders");
  TDataDirectory& folder = t->DataDirectory;
  // The data header can't be read again when the transaction starts.
  const std::vector<uint8_t> data = ReadFileBytes(File("orders.dat"));
  std::filesystem::resize_file(File("orders.dat"), 100);
  const std::vector<std::string> list = {"orders"};
  EXPECT_NE(CodeOf([&] { folder.StartTransaction(false, &list); }), 0);
  EXPECT_FALSE(t->InTransaction);
  EXPECT_FALSE(t->DataTableLocks->Holds(lsTransLocked));
  {
    // The inner block closes the stream, and so flushes it, before the next Open reads the file.
    std::ofstream out(File("orders.dat"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  // Another writer of the table is not kept out.
  TDataTable* other = Open("orders", NewSession());
  EXPECT_EQ(CodeOf([&] { other->WriteLockTable(); }), 0);
  other->WriteUnlockTable();
}

// ---- Encryption ----

bool SupplyTablePassword(intptr_t data) {
  // The callback's number carries the session pointer. The password must be added before returning
  // true, because VerifyDigest then looks the digest up again.
  reinterpret_cast<TDataSession*>(data)->AddPassword("secret");
  return true;
}

bool Contains(const std::vector<uint8_t>& bytes, size_t from, size_t to, const uint8_t* what,
              size_t size) {
  // With 300 bytes searched from 512, the end is cut to 300 and the answer is false before any
  // iterator past the end is formed.
  to = std::min(to, bytes.size());
  if (from >= to) return false;
  return std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to), what,
                     what + size) != bytes.begin() + static_cast<std::ptrdiff_t>(to);
}

TEST_F(TableTransactionTest, EncryptedTable) {
  TTableSettings definition = SmallTableDefinition(true);
  definition.Encrypted = true;
  definition.Password = "secret";
  Create("vault", definition, {"Annabel", "Annabel"});

  const std::vector<uint8_t> data = ReadFileBytes(File("vault.dat"));
  ASSERT_GE(data.size(), 512u);
  const TDataHeader header = DecodeDataHeader(data.data());
  EXPECT_TRUE(header.Encrypted);
  // GetDigestForPassword enciphers the digest with the password's own state, so the stored value
  // must differ from the plain MD5.
  EXPECT_FALSE(SameMD5Digest(header.Digest, MD5DigestOfString("secret")));
  EXPECT_FALSE(SameMD5Digest(header.Digest, TMD5Digest{}));
  EXPECT_EQ(header.RecordCount, 2) << "the data header stays plain";
  // Field names and values are cipher text; every other file's header too
  // (a plain one would carry the engine's signature as the data header does).
  const auto* name = reinterpret_cast<const uint8_t*>("Annabel");
  const auto* field = reinterpret_cast<const uint8_t*>("Notes");
  EXPECT_FALSE(Contains(data, 512, data.size(), name, 7));
  EXPECT_FALSE(Contains(data, 512, data.size(), field, 5));
  uint8_t signature[16];
  engine.SignatureDigest().ToBytes(signature);
  EXPECT_TRUE(Contains(data, 0, 512, signature, 16));
  for (const char* file : {"vault.idx", "vault.blb"}) {
    const std::vector<uint8_t> bytes = ReadFileBytes(File(file));
    ASSERT_GE(bytes.size(), 512u) << file;
    EXPECT_FALSE(Contains(bytes, 0, bytes.size(), signature, 16)) << file;
  }

  // The password known to the session: no question asked.
  int asked = 0;
  TDataSession* known = NewSession();
  known->AddPassword("secret");
  // The callback counts its calls through the pointer and refuses, so a needless question would
  // show in the counter.
  known->SetPasswordCallback(reinterpret_cast<intptr_t>(&asked), [](intptr_t counter) {
    ++*reinterpret_cast<int*>(counter);
    return false;
  });
  TDataTable* t = Open("vault", known);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(t->Password(), "secret");
  EXPECT_EQ(NameOf(*t, 2), "Annabel");
  // Equal buffers encipher alike: the chain restarts with every buffer.
  std::vector<uint8_t> a(64, 'x'), b(64, 'x');
  t->Encrypt(a.data(), 64);
  t->Encrypt(b.data(), 64);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(64, 'x'));
  t->Decrypt(a.data(), 64);
  EXPECT_EQ(a, std::vector<uint8_t>(64, 'x'));
  Close(t);

  TDataSession* wrong = NewSession();
  // Only the case of one letter differs, yet the digest no longer matches.
  wrong->AddPassword("Secret");
  EXPECT_EQ(CodeOf([&] { Open("vault", wrong); }), KORMEL_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(CodeOf([&] { Open("vault", NewSession()); }), KORMEL_NOTSUFFTABLERIGHTS);

  // Starts without a password: the first lookup fails, the callback supplies it, and the second
  // lookup lets the open go on.
  TDataSession* asking = NewSession();
  asking->SetPasswordCallback(reinterpret_cast<intptr_t>(asking), SupplyTablePassword);
  t = Open("vault", asking);
  EXPECT_EQ(NameOf(*t, 1), "Annabel");
  Close(t);
}

}  // namespace
}  // namespace kormel
