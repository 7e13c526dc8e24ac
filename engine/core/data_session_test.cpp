#include "engine/core/data_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/path_utils.h"

namespace kormel {
namespace {

class DataSessionTest : public ::testing::Test {
 protected:
  DataSessionTest() {
    engine.Initialize("kormel.lck");
    session = engine.StartDataSession();
  }

  TDataEngine engine;
  TDataSession* session = nullptr;
  testing::TTempFolder folder;
};

TEST_F(DataSessionTest, DefaultsAndProgressPercent) {
  EXPECT_EQ(session->LockRetries, 15);
  EXPECT_EQ(session->LockWait, 100);
  EXPECT_EQ(session->LockProtocol, 0);
  EXPECT_FALSE(session->ForceBufferFlush);
  EXPECT_FALSE(session->StrictChangeDetection);
  EXPECT_FALSE(session->HasOpenDirectories());
  EXPECT_EQ(session->PrivateDirectory(), GetTempDirectoryPath());

  const struct {
    uint16_t progress;
    uint8_t percent;
  } cases[] = {{20, 5}, {0, 100}, {3, 33}, {1, 100}, {200, 0}};
  for (const auto& c : cases) {
    session->Progress = c.progress;
    EXPECT_EQ(session->ProgressPercent(), c.percent) << c.progress;
  }
}

TEST_F(DataSessionTest, PrivateDirectoryIsTrimmedAndEndsWithDelimiter) {
  session->SetPrivateDirectory(" \\work\\results ");
  EXPECT_EQ(session->PrivateDirectory(), "/work/results/");
  // Cleared, it is the temporary-files folder again, as $TMPDIR says now.
  testing::TTempFolder temp;
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  setenv("TMPDIR", temp.Path().c_str(), 1);
  session->SetPrivateDirectory("");
  EXPECT_EQ(session->PrivateDirectory(), temp.Path());
  if (saved != nullptr)
    setenv("TMPDIR", saved_value.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_THROW(session->SetPrivateDirectory("/" + std::string(300, 'x')), EKORMELEngineError);
}

TEST_F(DataSessionTest, PasswordsMoveBetweenListAndStack) {
  session->AddPassword("Secret");
  session->AddPassword("Secret");
  session->AddPassword("");
  ASSERT_EQ(session->PasswordCount(), 1);
  TDataPassword* first = session->GetDataPassword("Secret");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(SameMD5Digest(first->Digest, MD5DigestOfString("Secret")));
  EXPECT_EQ(first->DataSize(), 4184u);

  // Case-sensitive: another case is another password.
  session->DeletePassword("SECRET");
  EXPECT_EQ(session->PasswordCount(), 1);
  EXPECT_FALSE(session->CheckForPassword("secret"));

  session->AddPassword("Other");
  session->DeleteAllPasswords();
  EXPECT_EQ(session->PasswordCount(), 0);
  EXPECT_EQ(session->StackedPasswordCount(), 2);
  session->AddPassword("Secret");
  EXPECT_EQ(session->GetDataPassword("Secret"), first);
  EXPECT_EQ(session->StackedPasswordCount(), 1);
}

TEST_F(DataSessionTest, DigestFindsThePasswordThatOpensATable) {
  session->AddPassword("alpha");
  session->AddPassword("beta");
  // A table stores its password's digest enciphered with that password.
  TDataPassword beta(session);
  beta.Initialize("beta");
  uint8_t stored[16];
  beta.Digest.ToBytes(stored);
  PasswordEncrypt(beta.Data(), stored, sizeof stored);
  const TMD5Digest stored_digest = TMD5Digest::FromBytes(stored);

  EXPECT_EQ(session->GetDataPasswordForDigest(stored_digest), session->GetDataPassword("beta"));
  EXPECT_FALSE(session->GetDataPassword("alpha")->CompareDigest(stored_digest));
  // Asking twice gives the same answer: the chain restarts per buffer.
  EXPECT_TRUE(session->GetDataPassword("beta")->CompareDigest(stored_digest));

  TDataPassword copy(session);
  copy.Copy(*session->GetDataPassword("beta"));
  EXPECT_EQ(copy.DataSize(), 0u);
  EXPECT_EQ(copy.Data(), session->GetDataPassword("beta")->Data());
  EXPECT_TRUE(copy.CompareDigest(stored_digest));
}

bool SupplyPassword(intptr_t data) {
  reinterpret_cast<TDataSession*>(data)->AddPassword("given");
  return true;
}
bool RefusePassword(intptr_t) { return false; }

TEST_F(DataSessionTest, InsideEngineSavesAndRestoresThePasswordCallback) {
  EXPECT_FALSE(session->AskForPassword());
  session->SetPasswordCallback(reinterpret_cast<intptr_t>(session), SupplyPassword);
  session->SetInsideEngine(true);
  // The application's callback may install another one meanwhile.
  session->SetPasswordCallback(0, RefusePassword);
  EXPECT_FALSE(session->AskForPassword());
  session->SetInsideEngine(true);  // no change: nothing saved again
  session->SetInsideEngine(false);
  EXPECT_TRUE(session->AskForPassword());
  EXPECT_TRUE(session->CheckForPassword("given"));
}

void FailingCryptoInit(intptr_t, const void*, uint32_t, std::vector<uint8_t>&) {
  throw classlib::EDatabaseError("no cipher");
}

TEST_F(DataSessionTest, PasswordWhoseCipherCannotBeMadeIsNotAdded) {
  engine.SetCryptoInitCallback(0, FailingCryptoInit);
  EXPECT_THROW(session->AddPassword("x"), classlib::EDatabaseError);
  EXPECT_EQ(session->PasswordCount(), 0);
  engine.SetCryptoInitCallback(0, nullptr);
  session->AddPassword("x");
  EXPECT_EQ(session->PasswordCount(), 1);
}

void TriggerSeesInsideEngine(intptr_t data, uint8_t, TDataSession* s, TDataDirectory*,
                             TDataCursor*, int32_t, uint8_t*, const uint8_t*) {
  *reinterpret_cast<int*>(data) = s->InsideEngine() ? 1 : 2;
}

TEST_F(DataSessionTest, TriggersRunInsideTheEngine) {
  int seen = 0;
  session->SetPasswordCallback(reinterpret_cast<intptr_t>(session), SupplyPassword);
  engine.SetTriggerCallback(reinterpret_cast<intptr_t>(&seen), TriggerSeesInsideEngine);
  engine.Trigger(0, session, nullptr, nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(session->InsideEngine());
  EXPECT_TRUE(session->AskForPassword());
}

TEST_F(DataSessionTest, FoldersAreSharedByPathAndOptionallyByName) {
  std::string upper = folder.Path();
  upper.pop_back();  // no trailing delimiter
  TDataDirectory* a = session->OpenDataDirectory("Db", upper, {});
  TDataDirectory* b = session->OpenDataDirectory("Other", " " + folder.Path() + " ", {});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount, 2);
  EXPECT_EQ(a->Directory, folder.Path());

  TDataDirectory* c = session->OpenDataDirectory(
      "Other", folder.Path(), {.KeepSharedTablesOpen = true, .CompareNames = true});
  EXPECT_NE(a, c);
  EXPECT_TRUE(c->KeepTablesOpen);
  TDataDirectory* d = session->OpenDataDirectory("OTHER", folder.Path(), {.CompareNames = true});
  EXPECT_EQ(c, d);
  EXPECT_TRUE(d->KeepTablesOpen);  // set only when the folder object is made

  session->CloseDataDirectory(a, false);
  EXPECT_EQ(session->DataDirectoryCount(), 2);
  session->CloseDataDirectory(a, false);
  EXPECT_EQ(session->DataDirectoryCount(), 1);
  session->CloseDataDirectory(a, false);  // gone: ignored
  session->CloseDataDirectory(nullptr, false);
  EXPECT_EQ(session->DataDirectoryCount(), 1);
}

// The private folder, opened for every canned result, stays with the
// session at use count 0 and is answered again as it is, its lock file not
// opened anew; it holds no lock meanwhile, so another folder object (as
// another process has) uses the folder freely. Any other folder goes at 0,
// and the idle one goes once another folder is made the private one.
TEST_F(DataSessionTest, ThePrivateFolderStaysOpenWhileIdle) {
  testing::TTempFolder other;
  session->SetPrivateDirectory(folder.Path());
  // Another process takes the folder's write lock while this one keeps the
  // folder idle (few tries: a lock held here would refuse it at once).
  testing::TChildProcess child;
  child.Run([&](testing::TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    TDataSession* own = engine.StartDataSession();
    TDataDirectory* d = own->OpenDataDirectory(folder.Path(), folder.Path(), {});
    d->Locks->DirectoryLockRetries = 2;
    d->Locks->WriteLockDataDirectory();
    d->Locks->WriteUnlockDataDirectory();
    own->CloseDataDirectory(d, false);
    return c.ToParent('d') ? 0 : 2;
  });
  TDataDirectory* a = session->OpenDataDirectory(folder.Path(), folder.Path(), {});
  const TBaseFile* lockFile = a->Locks->LockFile.BaseFile;
  ASSERT_NE(lockFile, nullptr);
  session->CloseDataDirectory(a, false);
  EXPECT_EQ(session->DataDirectoryCount(), 1);
  EXPECT_EQ(a->UseCount, 0);
  session->CloseDataDirectory(a, false);  // at 0: ignored, and it stays
  EXPECT_EQ(session->DataDirectoryCount(), 1);
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);

  TDataDirectory* b = session->OpenDataDirectory(folder.Path(), folder.Path(), {});
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->UseCount, 1);
  EXPECT_EQ(b->Locks->LockFile.BaseFile, lockFile);
  TDataDirectory* c = session->OpenDataDirectory(other.Path(), other.Path(), {});
  session->CloseDataDirectory(c, false);
  session->CloseDataDirectory(b, false);
  EXPECT_EQ(session->DataDirectoryCount(), 1);
  EXPECT_EQ(session->DataDirectoryAt(0), a);

  session->SetPrivateDirectory(other.Path());
  EXPECT_EQ(session->DataDirectoryCount(), 0);
}

TEST_F(DataSessionTest, AnIdlePrivateFolderAnswersAsOneMadeAnew) {
  // A private folder missing at its first open is read-only then, and must
  // not stay so once it exists.
  const std::string later = folder.Path() + "later/";
  session->SetPrivateDirectory(later);
  TDataDirectory* missing = session->OpenDataDirectory(later, later, {});
  EXPECT_TRUE(missing->ReadOnly);
  session->CloseDataDirectory(missing, false);
  ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
  TDataDirectory* made = session->OpenDataDirectory(later, later, {});
  EXPECT_FALSE(made->ReadOnly);
  session->CloseDataDirectory(made, false);
  EXPECT_EQ(session->DataDirectoryCount(), 1);

  // Left idle by one caller, it answers the next with that caller's name
  // and keeping of tables, whichever way round.
  struct {
    bool firstKeeps;
    const char* secondName;
    bool secondKeeps;
  } const cases[] = {{false, "Db", true}, {true, "Db", false}, {false, "Other", false}};
  for (const auto& c : cases) {
    TDataDirectory* first =
        session->OpenDataDirectory(later, later, {.KeepSharedTablesOpen = c.firstKeeps});
    session->CloseDataDirectory(first, false);
    TDataDirectory* second =
        session->OpenDataDirectory(c.secondName, later, {.KeepSharedTablesOpen = c.secondKeeps});
    EXPECT_EQ(second->Name, c.secondName);
    EXPECT_EQ(second->KeepTablesOpen, c.secondKeeps) << c.secondName;
    EXPECT_EQ(second->UseCount, 1);
    session->CloseDataDirectory(second, false);
  }
  session->SetPrivateDirectory(folder.Path());
  EXPECT_EQ(session->DataDirectoryCount(), 0);
}

TEST_F(DataSessionTest, MemoryFolderWithoutPath) {
  TDataDirectory* a = session->OpenDataDirectory("Memory", "", {});
  TDataDirectory* b = session->OpenDataDirectory("memory", "", {});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount, 2);
  EXPECT_TRUE(a->InMemory());
  EXPECT_EQ(a->Directory, "");
  EXPECT_FALSE(a->ReadOnly);
}

TEST_F(DataSessionTest, FolderWithoutPathIsTheCurrentFolder) {
  const std::string saved = GetCurrentDirectoryPath();
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  TDataDirectory* c = session->OpenDataDirectory("Work", "", {});
  EXPECT_EQ(c->Directory, AddTrailingBackslash(GetCurrentDirectoryPath()));
  session->CloseDataDirectory(c, false);
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST_F(DataSessionTest, EngineSessionList) {
  EXPECT_EQ(engine.DataSessionCount(), 1);
  TDataSession* other = engine.StartDataSession();
  other->OpenDataDirectory("Memory", "", {});
  EXPECT_EQ(engine.DataSessionCount(), 2);
  engine.CloseDataSession(other);
  EXPECT_EQ(engine.DataSessionCount(), 1);
  engine.CloseDataSession(other);  // not listed any more: ignored
  EXPECT_EQ(engine.DataSessionCount(), 1);
  // The remaining session, with an open folder, is freed with the engine.
  session->OpenDataDirectory("Db", folder.Path(), {});
}

}  // namespace
}  // namespace kormel
