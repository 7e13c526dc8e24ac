/*
 * Checks the engine object's defaults, its registration as the process's one engine, the lock
 * layout Initialize computes, the lock-file names it refuses, format versions, the signature
 * digest and the random numbers. Each test builds its own engine on the stack and relies on its
 * destructor to unregister it, because a second live engine is refused. The tests that need
 * computed limits or seeded random numbers call Initialize first; the others look at the object as
 * constructed.
 */
#include "engine/core/data_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "classlib/exceptions.h"

namespace kormel {
namespace {

// The inner block ends the engine's life before the last check, so that check shows that
// destruction unregisters the object.
TEST(DataEngine, DefaultsAndRegistration) {
  EXPECT_EQ(GetDataEngine(), nullptr);
  {
    TDataEngine engine;
    EXPECT_EQ(GetDataEngine(), &engine);
    // The failed construction must leave the first engine registered, which the next check
    // confirms.
    EXPECT_THROW(TDataEngine second, std::logic_error);
    EXPECT_EQ(GetDataEngine(), &engine);

    EXPECT_FALSE(engine.Initialized);
    EXPECT_EQ(engine.Signature(), "KORMEL_SIG");
    EXPECT_EQ(MD5DigestToHex(engine.SignatureDigest()), "035CA254CFF2A96BF14647D53C1BDCFE");
    EXPECT_EQ(engine.LockFileName, "kormel.lck");
    const std::string extensions[] = {
        engine.DataExtension,        engine.IndexExtension,        engine.BlobExtension,
        engine.DataBackupExtension,  engine.IndexBackupExtension,  engine.BlobBackupExtension,
        engine.DataUpgradeExtension, engine.IndexUpgradeExtension, engine.BlobUpgradeExtension,
        engine.DataTempExtension,    engine.IndexTempExtension,    engine.BlobTempExtension};
    const char* expected[] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                              ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
    // Both arrays are compared by position, so a new extension has to go into the same place in
    // each and the count of 12 has to grow with them.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(extensions[i], expected[i]);
    EXPECT_FALSE(engine.TempTablesInDataDirectory);
    EXPECT_EQ(engine.MaxDataBufferSize, 32768);
    EXPECT_EQ(engine.MaxDataBufferCount, 8192);
    EXPECT_EQ(engine.MaxIndexBufferSize, 65536);
    EXPECT_EQ(engine.MaxIndexBufferCount, 8192);
    EXPECT_EQ(engine.MaxBlobBufferSize, 32768);
    EXPECT_EQ(engine.MaxBlobBufferCount, 8192);
    EXPECT_EQ(engine.FilterIndexThreshhold, 1);
    for (uint16_t wait : {engine.ReadLockWaitTime, engine.WriteLockWaitTime, engine.TransLockWaitTime})
      EXPECT_EQ(wait, 3);
    for (uint16_t retries : {engine.ReadLockRetries, engine.WriteLockRetries, engine.TransLockRetries})
      EXPECT_EQ(retries, 32768);
    EXPECT_EQ(engine.MaxReadLockCount, 100);
    EXPECT_FALSE(engine.LargeFileSupport);
    // The lock-file setting is lower case, so the upper-case spelling shows that the match ignores
    // case.
    EXPECT_TRUE(IsHiddenFileName("KORMEL.LCK"));
  }
  EXPECT_EQ(GetDataEngine(), nullptr);
}

// The regions are stacked downwards from the file lock byte. With the smaller limits, 4294967295 -
// 65535 gives the transaction byte 4294901760, and 8192 less gives 4294893568 for the read and
// write bytes. The semaphore byte is the record lock byte less the record limit: 4294967295 -
// 200000000 = 4094967295.
TEST(DataEngine, LockLayoutForBothLimits) {
  struct Expected {
    bool large;
    int64_t max_file_size;
    int32_t max_records;
    int64_t file_lock_byte, trans_lock_byte, read_lock_byte, record_lock_byte, semaphore_lock_byte;
    int64_t record_one_lock_byte;
  } cases[] = {
      {false, 4000000000LL, 200000000, 4294967295LL, 4294901760LL, 4294893568LL, 4294967295LL,
       4094967295LL, 4294967294LL},
      {true, 128000000000LL, 1000000000, 9223372036854775807LL, 9223372036854710272LL,
       9223372036854702080LL, 9223372036854775807LL, 9223372035854775807LL,
       9223372036854775806LL},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.large);
    // Built anew for each case, so no limit computed for the first case can carry over into the
    // second.
    TDataEngine engine;
    // Has to be set before Initialize, which chooses the limits from it.
    engine.LargeFileSupport = e.large;
    engine.Initialize("other.lck");
    EXPECT_TRUE(engine.Initialized);
    EXPECT_FALSE(engine.IsWindows95);
    EXPECT_EQ(engine.LockFileName, "other.lck");
    EXPECT_EQ(engine.MaximumFileSize, e.max_file_size);
    EXPECT_EQ(engine.MaximumNumRecords, e.max_records);
    EXPECT_EQ(engine.FileLockByte, e.file_lock_byte);
    EXPECT_EQ(engine.RecordLockByte, e.record_lock_byte);
    EXPECT_EQ(engine.FileLockRange, 65535);
    EXPECT_EQ(engine.TransLockRange, 8192);
    EXPECT_EQ(engine.ReadLockRange, 65535);
    EXPECT_EQ(engine.WriteLockRange, 65535);
    // One full write region for each possible table id: 65535 * 8192 = 536862720.
    EXPECT_EQ(engine.TransWriteLockRange, 536862720);
    EXPECT_EQ(engine.RecordLockRange, e.max_records);
    EXPECT_EQ(engine.TransLockByte, e.trans_lock_byte);
    EXPECT_EQ(engine.ReadLockByte, e.read_lock_byte);
    EXPECT_EQ(engine.WriteLockByte, e.read_lock_byte);
    EXPECT_EQ(engine.SemaphoreLockByte, e.semaphore_lock_byte);
    EXPECT_EQ(engine.SemaphoreLockRange, 1024);
    // Record 1's lock byte; the lowest byte a database-wide transaction
    // write lock covers stays inside the offsets a lock may use.
    EXPECT_EQ(engine.RecordLockByte - 1, e.record_one_lock_byte);
    EXPECT_GT(engine.WriteLockByte - engine.TransWriteLockRange, 0);
    engine.Reset();
    EXPECT_FALSE(engine.Initialized);
  }
}

// The four names are empty, hold a slash, hold a backslash, or are one character over the 255
// limit. All go to the same engine, so a refusal must also leave it uninitialised.
TEST(DataEngine, BadLockFileNamesAreRefused) {
  TDataEngine engine;
  for (const std::string& name : {std::string(), std::string("a/b.lck"), std::string("a\\b.lck"),
                                  std::string(256, 'x')})
    EXPECT_THROW(engine.Initialize(name), classlib::EDatabaseError) << name.size();
  EXPECT_FALSE(engine.Initialized);
}

TEST(DataEngine, VersionsAndSignature) {
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v <= 6; ++v) {
    EXPECT_TRUE(TDataEngine::ValidVersion(v));
    EXPECT_EQ(TDataEngine::VersionToStr(v), texts[v]);
  }
  EXPECT_FALSE(TDataEngine::ValidVersion(7));
  EXPECT_EQ(TDataEngine::VersionToStr(7), "");
  EXPECT_EQ(TDataEngine::VersionToStr(255), "");

  TDataEngine engine;
  engine.SetSignature("abc");
  EXPECT_EQ(engine.Signature(), "abc");
  // The well-known MD5 test value for "abc", which shows that just the characters are hashed,
  // without a length or a terminator.
  EXPECT_EQ(MD5DigestToHex(engine.SignatureDigest()), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_THROW(engine.SetSignature(std::string(256, 's')), classlib::EDatabaseError);
  // A refused signature must leave the earlier one in place.
  EXPECT_EQ(engine.Signature(), "abc");
}

TEST(DataEngine, RandomNumbersStayInRange) {
  TDataEngine engine;
  engine.Initialize("kormel.lck");
  for (int i = 0; i < 200; ++i) {
    const int32_t n = engine.RandomNumber(7);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 7);
  }
  // An empty range has no valid number, so the answer is 0.
  EXPECT_EQ(engine.RandomNumber(0), 0);
}

}  // namespace
}  // namespace kormel
