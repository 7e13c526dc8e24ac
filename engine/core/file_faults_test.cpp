/*
 * Checks the injected faults first through TPhysicalFile and then through TEngineFile. The direct
 * tests arm a fault for a scope, run real operations on small files in a temporary folder, and
 * compare return values, last error, counts and file bytes. The last test hands a whole job to the
 * sweep and checks which engine error each failed step turns into.
 */
#include "engine/core/file_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/core/base_file.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::ReadFileBytes;

const std::vector<uint8_t> kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// A file of ten bytes, closed.
void MakeTenBytes(const std::string& path) {
  TPhysicalFile file(path);
  const int32_t h = file.CreateNew();
  // A fatal assertion here ends only this helper, not the test that called it.
  ASSERT_GT(h, 0);
  ASSERT_EQ(file.Write(h, kTen.data(), 10), 10);
  file.Close(h);
}

// One use of an operation on a closed file; True when it succeeded.
using TUse = std::function<bool(const std::string& path)>;

// Answers false without running the body when the open fails, which is how a struck open shows up
// as a failed use. The handle is closed whatever the body answers.
bool WithOpenFile(const std::string& path,
                  const std::function<bool(TPhysicalFile&, int32_t)>& body) {
  TPhysicalFile file(path);
  const int32_t h = file.Open();
  if (h <= 0) return false;
  const bool ok = body(file, h);
  file.Close(h);
  return ok;
}

// Each case runs its use twice under one armed fault. The first run must fail with the chosen
// error and leave the ten bytes alone; the second must succeed, which shows that the strike
// doesn't repeat.
TEST(FileFaults, EachOperationFailsOnceWithTheChosenError) {
  testing::TTempFolder folder;
  const std::string path = folder.File("a.dat");
  const std::string other = folder.File("b.dat");
  struct TCase {
    TFileOperation Operation;
    TUse Use;
  };
  const std::vector<TCase> cases = {
      {TFileOperation::Open,
       [](const std::string& p) { return WithOpenFile(p, [](auto&, int32_t) { return true; }); }},
      {TFileOperation::Create,
       [](const std::string& p) {
         // The path already holds the ten bytes when this runs, so a struck create has to fail
         // before it empties the file, or the byte comparison below would not hold.
         TPhysicalFile file(p);
         const int32_t h = file.CreateNew();
         if (h <= 0) return false;
         const bool ok = file.Write(h, kTen.data(), 10) == 10;
         file.Close(h);
         return ok;
       }},
      {TFileOperation::Read,
       [](const std::string& p) {
         return WithOpenFile(p, [](TPhysicalFile& f, int32_t h) {
           uint8_t bytes[10];
           return f.Read(h, bytes, 10) == 10;
         });
       }},
      {TFileOperation::Write,
       [](const std::string& p) {
         return WithOpenFile(
             p, [](TPhysicalFile& f, int32_t h) { return f.Write(h, kTen.data(), 10) == 10; });
       }},
      {TFileOperation::Flush,
       [](const std::string& p) {
         return WithOpenFile(p, [](TPhysicalFile& f, int32_t h) { return f.Flush(h); });
       }},
      {TFileOperation::Truncate,
       [](const std::string& p) {
         return WithOpenFile(p, [](TPhysicalFile& f, int32_t h) {
           // Position 10 is the end of the file, so the write of 0 bytes cuts off nothing and the
           // content stays the same even when it succeeds.
           f.Seek(h, 10, kFromBeginning);
           return f.Write(h, nullptr, 0) == 0;
         });
       }},
      {TFileOperation::Rename,
       [other](const std::string& p) {
         TPhysicalFile file(p);
         // Renames there and back, so that a successful use leaves the file under its first name.
         // When the first rename is struck, the second is not tried.
         if (file.Rename(other) != 0) return false;
         TPhysicalFile back(other);
         return back.Rename(p) == 0;
       }},
      {TFileOperation::Delete,
       [](const std::string& p) {
         TPhysicalFile file(p);
         return file.Delete() == 0;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Operation));
    // Made before the fault is armed, so that the helper's own create and write are neither
    // counted nor struck.
    MakeTenBytes(path);
    testing::TFileFaultScope scope({.Operations = FileOperationBit(c.Operation),
                                    .FailAt = 1,
                                    .OSError = OS_ERROR_ACCESS_DENIED});
    // Cleared so that the error read after the use can't be one left over from an earlier call.
    SetLastOSError(0);
    EXPECT_FALSE(c.Use(path));
    EXPECT_TRUE(FileFaultStruck());
    EXPECT_EQ(LastOSError(), OS_ERROR_ACCESS_DENIED);
    // The failure left the file as it was, and it struck once.
    EXPECT_EQ(ReadFileBytes(path), kTen);
    EXPECT_TRUE(c.Use(path));
    // Not an exact 2, because the rename case counts three: the struck one, then the two of the
    // successful use.
    EXPECT_GE(FileFaultCount(), 2);
  }
  // Disarmed, the last strike is forgotten: a run that follows without a
  // fault must not read as struck.
  EXPECT_FALSE(FileFaultStruck());
  EXPECT_EQ(FileFaultStrikeText(), "");
}

TEST(FileFaults, CountsOnlyTheChosenFileAndOperations) {
  testing::TTempFolder folder;
  MakeTenBytes(folder.File("a.dat"));
  MakeTenBytes(folder.File("b.dat"));
  TPhysicalFile a(folder.File("a.dat"));
  TPhysicalFile b(folder.File("b.dat"));
  const int32_t ha = a.Open();
  const int32_t hb = b.Open();
  // The name is given in capitals on purpose: it must still match b.dat.
  testing::TFileFaultScope scope(
      {.FileName = "B.DAT", .Operations = FileOperationBit(TFileOperation::Write), .FailAt = 3});
  uint8_t byte = 0;
  // None of these ten operations may count: the writes go to the wrong file, and the reads are of
  // an operation that was not chosen.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.Write(ha, &byte, 1), 1);
    EXPECT_EQ(b.Read(hb, &byte, 1), 1);
  }
  EXPECT_EQ(b.Write(hb, &byte, 1), 1);
  EXPECT_EQ(b.Write(hb, &byte, 1), 1);
  EXPECT_EQ(FileFaultCount(), 2);
  EXPECT_EQ(b.Write(hb, &byte, 1), -1);
  // The write after the strike goes through but is still counted, which takes the count from 3 to
  // 4.
  EXPECT_EQ(b.Write(hb, &byte, 1), 1);
  EXPECT_EQ(FileFaultCount(), 4);
  a.Close(ha);
  b.Close(hb);
}

TEST(FileFaults, ACutWriteLeavesItsFirstBytesInTheFile) {
  testing::TTempFolder folder;
  const std::string path = folder.File("a.dat");
  MakeTenBytes(path);
  const std::vector<uint8_t> fresh = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  for (int32_t cut : {0, 4, 10}) {
    SCOPED_TRACE(cut);
    // A cut write never completes: a cut of 10 on a ten-byte write is held to 9. A cut of 0
    // answers 0, unlike the -1 of a write that fails whole.
    const int32_t written = std::min(cut, 9);
    EXPECT_TRUE(WithOpenFile(path, [&](TPhysicalFile& f, int32_t h) {
      testing::TFileFaultScope scope({.Operations = FileOperationBit(TFileOperation::Write),
                                      .FailAt = 1,
                                      .ShortWriteBytes = cut});
      EXPECT_EQ(f.Write(h, fresh.data(), 10), written);
      EXPECT_EQ(LastOSError(), OS_ERROR_DISK_FULL);
      // The file position moves on by just the bytes that were written.
      EXPECT_EQ(f.Seek(h, 0, kFromCurrent), written);
      return true;
    }));
    std::vector<uint8_t> expected = kTen;
    // With a cut of 4 the file reads 21, 22, 23, 24 and then the old 5 to 10.
    std::copy(fresh.begin(), fresh.begin() + written, expected.begin());
    EXPECT_EQ(ReadFileBytes(path), expected);
  }
}

// The sweep fails every counted operation of a whole job in turn, and
// engine files turn the failures into engine errors.
TEST(FileFaults, SweepFailsEveryOperationOfAJob) {
  testing::TTempFolder folder;
  TFileRegistry registry;
  std::vector<uint16_t> codes;
  const int64_t faults = testing::SweepFileFaults({
      .Setup = [&] { std::filesystem::remove(folder.File("job.dat")); },
      .Operation =
          [&] {
            // Local to the operation, so it is destroyed before the check runs, whichever step
            // failed; the registry must then be empty.
            TEngineFile file(registry);
            file.FileName = folder.File("job.dat");
            file.CreateFile();
            file.Write(kTen.data(), 10);
            file.Write(kTen.data(), 10);
            file.Flush();
          },
      .Check =
          [&](const testing::TFaultRun& run) {
            codes.push_back(run.Code);
            EXPECT_EQ(registry.Count(false), 0);
          },
  });
  // Four operations count: one create, two writes and one flush. The check runs once for each of
  // them and once more for the closing run without a strike, hence five codes.
  EXPECT_EQ(faults, 4);
  ASSERT_EQ(codes.size(), 5u);
  // A failed create reports the translated system error, whereas failed writes and a failed flush
  // all report the same write error.
  EXPECT_EQ(codes[0], OSErrorToEngineError(OS_ERROR_DISK_FULL));
  EXPECT_EQ(codes[1], KORMEL_WRITEERR);
  EXPECT_EQ(codes[2], KORMEL_WRITEERR);
  EXPECT_EQ(codes[3], KORMEL_WRITEERR);
  EXPECT_EQ(codes[4], 0);
}

}  // namespace
}  // namespace kormel
