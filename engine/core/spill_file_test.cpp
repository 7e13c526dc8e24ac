#include "engine/core/spill_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/file_faults.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/temp_folder.h"

namespace kormel {
namespace {

using testing::TTempFolder;

std::string DiskBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string AllBytes(TBaseFile& file, int32_t handle) {
  std::string bytes(static_cast<size_t>(file.FileSize()), '\0');
  file.Seek(handle, 0, kFromBeginning);
  const int32_t n = file.Read(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max(n, 0)));
  return bytes;
}

// Random writes, cuts, extensions and reads through two handles, the same on
// a memory file: every read, size and the final bytes agree, the disk file
// exists exactly once the file has passed the size, and holds those bytes.
TEST(SpillFile, ReadsAsAMemoryFileWouldBeforeAndAfterItGoesToDisk) {
  struct TCase {
    int64_t SpillSize;
    bool EndsOnDisk;
  };
  const TCase cases[] = {{0, true}, {4096, true}, {70000, true}, {1 << 24, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SpillSize);
    TTempFolder folder;
    const std::string name = folder.File("1_0.dat");
    TSpillFile spill(name, c.SpillSize);
    spill.Temporary = true;
    TMemoryFile model("model");
    const int32_t s1 = spill.CreateNew(), m1 = model.CreateNew();
    ASSERT_EQ(s1, 1);
    const int32_t s2 = spill.Open(), m2 = model.Open();
    EXPECT_EQ(spill.OnDisk(), c.SpillSize == 0);
    std::mt19937 random(20261214);
    int64_t largest = 0;
    for (int step = 0; step < 400; ++step) {
      const bool first = random() % 2 == 0;
      const int32_t sh = first ? s1 : s2, mh = first ? m1 : m2;
      const int64_t at = static_cast<int64_t>(random() % 140000);
      const int32_t length = static_cast<int32_t>(random() % 9000);
      spill.Seek(sh, at, kFromBeginning);
      model.Seek(mh, at, kFromBeginning);
      switch (random() % 4) {
        case 0:  // a cut (or an extension) at the position
          if (random() % 8 == 0) {
            ASSERT_EQ(spill.Write(sh, nullptr, 0), model.Write(mh, nullptr, 0));
            break;
          }
          [[fallthrough]];
        case 1: {
          std::vector<uint8_t> bytes(static_cast<size_t>(length));
          for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
          ASSERT_EQ(spill.Write(sh, bytes.data(), length), model.Write(mh, bytes.data(), length));
          break;
        }
        default: {
          std::vector<uint8_t> a(static_cast<size_t>(length) + 1), b(a.size());
          const int32_t got = spill.Read(sh, a.data(), length);
          ASSERT_EQ(got, model.Read(mh, b.data(), length));
          ASSERT_TRUE(std::equal(a.begin(), a.begin() + std::max(got, 0), b.begin()));
        }
      }
      ASSERT_EQ(spill.FileSize(), model.FileSize());
      ASSERT_EQ(spill.Seek(sh, 0, kFromCurrent), model.Seek(mh, 0, kFromCurrent));
      largest = std::max(largest, model.FileSize());
      ASSERT_EQ(spill.OnDisk(), c.SpillSize == 0 || largest > c.SpillSize);
      ASSERT_EQ(std::filesystem::exists(name), spill.OnDisk());
    }
    EXPECT_EQ(spill.OnDisk(), c.EndsOnDisk);
    const std::string expected = AllBytes(model, m1);
    EXPECT_EQ(AllBytes(spill, s1), expected);
    ASSERT_TRUE(spill.Flush(s1));
    if (spill.OnDisk()) {
      EXPECT_EQ(DiskBytes(name), expected);
    }
    EXPECT_EQ(spill.Delete(), -kFileCodeInUse);
    EXPECT_EQ(spill.Close(s1), 0);
    EXPECT_EQ(spill.Close(s2), 0);
    EXPECT_EQ(spill.Delete(), 0);
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

// A disk file that cannot be made fails the write that needed it; the bytes
// held stay the file's, and a later write that fits still lands.
TEST(SpillFile, AFailedMoveToDiskFailsTheWriteAndKeepsTheHeldBytes) {
  TTempFolder folder;
  TSpillFile spill(folder.File("missing/1_0.dat"), 16);
  const int32_t h = spill.CreateNew();
  ASSERT_EQ(h, 1);
  ASSERT_EQ(spill.Write(h, "0123456789", 10), 10);
  EXPECT_EQ(spill.Write(h, "abcdefghij", 10), -1);
  EXPECT_FALSE(spill.OnDisk());
  EXPECT_EQ(spill.FileSize(), 10);
  EXPECT_EQ(spill.Seek(h, 0, kFromCurrent), 10);
  ASSERT_EQ(spill.Write(h, "ab", 2), 2);
  EXPECT_EQ(AllBytes(spill, h), "0123456789ab");
  // Made anew it is empty and in memory again.
  EXPECT_EQ(spill.Close(h), 0);
  const int32_t again = spill.CreateNew();
  EXPECT_EQ(spill.FileSize(), 0);
  EXPECT_EQ(spill.Close(again), 0);
}

// A disk file whose removal fails is not forgotten: the next Delete, or a
// CreateNew, removes it, so a temporary file is not left in the folder.
TEST(SpillFile, ADiskFileThatFailedToGoIsRemovedAtTheNextTry) {
  for (const bool byCreateNew : {false, true}) {
    SCOPED_TRACE(byCreateNew);
    TTempFolder folder;
    const std::string name = folder.File("1_0.dat");
    TSpillFile spill(name, 4);
    const int32_t h = spill.CreateNew();
    ASSERT_EQ(spill.Write(h, "0123456789", 10), 10);
    ASSERT_TRUE(spill.OnDisk());
    ASSERT_EQ(spill.Close(h), 0);
    {
      testing::TFileFaultScope scope({.FileName = "1_0.dat",
                                      .Operations = FileOperationBit(TFileOperation::Delete),
                                      .FailAt = 1});
      EXPECT_LT(byCreateNew ? spill.CreateNew() : spill.Delete(), 0);
      EXPECT_TRUE(FileFaultStruck());
    }
    EXPECT_TRUE(std::filesystem::exists(name));
    if (byCreateNew) {
      const int32_t again = spill.CreateNew();
      ASSERT_GT(again, 0);
      EXPECT_FALSE(spill.OnDisk());
      EXPECT_EQ(spill.FileSize(), 0);
      EXPECT_EQ(spill.Close(again), 0);
    } else {
      EXPECT_EQ(spill.Delete(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

// A name made up without asking the disk, or found free long ago, may be
// taken when the bytes go to disk: by a file, or by a link to someone else's
// file. The bytes then go under a free name beside it, and what took the
// name is left as it is, neither followed nor emptied.
TEST(SpillFile, AMoveOntoATakenNameGoesBesideItAndLeavesWhatTookIt) {
  TTempFolder folder;
  const std::string victim = folder.File("victim.txt");
  {
    std::ofstream out(victim);
    out << "keep me";
  }
  const std::string takenByFile = folder.File("2_0.dat");
  {
    std::ofstream out(takenByFile);
    out << "other";
  }
  const std::string takenByLink = folder.File("3_0.dat");
  std::filesystem::create_symlink(victim, takenByLink);
  // The first name beside it taken as well.
  std::filesystem::create_symlink(victim, takenByLink + ".1");
  struct TCase {
    std::string name;
    std::string diskName;
  };
  for (const TCase& c : {TCase{takenByFile, takenByFile + ".1"},
                         TCase{takenByLink, takenByLink + ".2"}}) {
    SCOPED_TRACE(c.name);
    TSpillFile spill(c.name, 4);
    const int32_t h = spill.CreateNew();
    ASSERT_EQ(h, 1);
    EXPECT_EQ(spill.Write(h, "0123456789", 10), 10);
    EXPECT_TRUE(spill.OnDisk());
    EXPECT_EQ(AllBytes(spill, h), "0123456789");
    EXPECT_EQ(DiskBytes(c.diskName), "0123456789");
    EXPECT_EQ(spill.Close(h), 0);
    EXPECT_EQ(spill.Delete(), 0);
    EXPECT_FALSE(std::filesystem::exists(c.diskName));
  }
  EXPECT_EQ(DiskBytes(victim), "keep me");
  EXPECT_EQ(DiskBytes(takenByFile), "other");
  EXPECT_TRUE(std::filesystem::is_symlink(takenByLink));
  EXPECT_TRUE(std::filesystem::is_symlink(takenByLink + ".1"));
}

}  // namespace
}  // namespace kormel
