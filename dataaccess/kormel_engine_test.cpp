#include "dataaccess/kormel_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "classlib/exceptions.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/core/testing/temp_folder.h"

namespace kormel {
namespace {

using TExtension = TKORMELEngine::TExtension;

TEST(KORMELEngine, OwnsTheProcessEngineObject) {
  EXPECT_EQ(GetEngineComponent(), nullptr);
  {
    TKORMELEngine component;
    EXPECT_EQ(GetEngineComponent(), &component);
    EXPECT_EQ(GetDataEngine(), component.Handle());
    try {
      TKORMELEngine second;
      FAIL() << "a second component was made";
    } catch (const classlib::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "An engine component already exists");
    }
    EXPECT_EQ(GetEngineComponent(), &component);
    EXPECT_EQ(GetDataEngine(), component.Handle());
  }
  EXPECT_EQ(GetEngineComponent(), nullptr);
  EXPECT_EQ(GetDataEngine(), nullptr);
}

TEST(KORMELEngine, SettingsArePassedOnWithTheirRules) {
  TKORMELEngine component;
  TDataEngine& engine = *component.Handle();
  EXPECT_EQ(component.EngineSignature(), "KORMEL_SIG");
  EXPECT_EQ(component.LockFileName(), "kormel.lck");

  component.SetEngineSignature("OTHER_SIG");
  EXPECT_EQ(engine.Signature(), "OTHER_SIG");
  EXPECT_TRUE(SameMD5Digest(engine.SignatureDigest(), MD5DigestOfString("OTHER_SIG")));

  component.SetMaxTableDataBufferSize(100);  // below the minimum
  EXPECT_EQ(engine.MaxDataBufferSize, 8192);
  component.SetMaxTableIndexBufferSize(131072);
  EXPECT_EQ(engine.MaxIndexBufferSize, 131072);
  component.SetMaxTableBlobBufferCount(1);
  EXPECT_EQ(engine.MaxBlobBufferCount, 32);

  component.SetTableExtension(TExtension::Data, "tbl");
  EXPECT_EQ(engine.DataExtension, ".tbl");
  component.SetTableExtension(TExtension::BlobTemp, ".tmb");
  EXPECT_EQ(engine.BlobTempExtension, ".tmb");

  component.SetTableFilterIndexThreshhold(101);  // ignored
  EXPECT_EQ(engine.FilterIndexThreshhold, 1);
  component.SetTableMaxReadLockCount(0);  // ignored
  EXPECT_EQ(engine.MaxReadLockCount, 100);
  component.SetTableWriteLockRetryCount(10);
  EXPECT_EQ(engine.WriteLockRetries, 10);
  component.SetCreateTempTablesInDatabase(true);
  EXPECT_TRUE(engine.TempTablesInDataDirectory);
}

TEST(KORMELEngine, ActivationInitializesAndResetsAndLocksTheSettings) {
  TKORMELEngine component;
  TDataEngine& engine = *component.Handle();
  component.SetLockFileName("app.lck");
  component.SetLargeFileSupport(true);
  component.SetActive(true);
  EXPECT_TRUE(engine.Initialized);
  EXPECT_EQ(engine.LockFileName, "app.lck");
  EXPECT_EQ(engine.FileLockByte, 9223372036854775807LL);

  const std::function<void()> changes[] = {
      [&] { component.SetEngineSignature("X"); },
      [&] { component.SetLargeFileSupport(false); },
      [&] { component.SetLockFileName("x.lck"); },
      [&] { component.SetMaxTableDataBufferCount(100); },
      [&] { component.SetTableExtension(TExtension::Index, ".ix"); },
      [&] { component.SetTableReadLockWaitTime(9); },
  };
  for (const auto& change : changes) {
    try {
      change();
      ADD_FAILURE() << "change accepted while active";
    } catch (const classlib::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is active");
    }
  }
  // Setting a value it already has is no change.
  component.SetLargeFileSupport(true);
  component.SetTableExtension(TExtension::Index, "idx");
  EXPECT_EQ(engine.Signature(), "KORMEL_SIG");

  component.SetActive(false);
  EXPECT_FALSE(engine.Initialized);
  component.SetTableReadLockWaitTime(9);
  EXPECT_EQ(engine.ReadLockWaitTime, 9);
}

// Deactivating (also by freeing the component while active) closes the
// sessions before the engine frees its file objects: a table still open in a
// session is closed through live objects and leaves no file held.
TEST(KORMELEngine, DeactivationClosesSessionsBeforeTheFilesGo) {
  testing::TTempFolder folder;
  TDataTable::Install();
  for (const bool byDestruction : {false, true}) {
    auto component = std::make_unique<TKORMELEngine>();
    TDataEngine& engine = *component->Handle();
    component->SetActive(true);
    TDataSession* session = engine.StartDataSession();
    TDataDirectory* directory = session->OpenDataDirectory("Db", folder.Path(), false, false, true);
    const std::string name = byDestruction ? "kept" : "orders";
    ASSERT_NE(directory->CreateDataTable(name, false, testing::SmallTableDefinition(false)),
              nullptr);
    if (byDestruction) {
      component.reset();
    } else {
      component->SetActive(false);
      EXPECT_EQ(engine.DataSessionCount(), 0);
      EXPECT_EQ(engine.Files().Count(false), 0);
      component.reset();
    }
    // Nothing of the table is held any more: its files can be deleted.
    for (const char* extension : {".dat", ".idx"})
      EXPECT_TRUE(DeleteOSFile(folder.File(name + extension))) << extension;
  }
}

}  // namespace
}  // namespace kormel
