// Files parked between two uses: unlisted and without a share lock while
// parked, and back only when the name still names the very file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "engine/core/base_file.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

void WriteParkedFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

// An exclusive share lock of a new descriptor: refused while any other
// descriptor of the file holds a share lock.
bool ExclusivelyLockable(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool took = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return took;
}

TEST(ParkedFile, ResumesOnlyTheFileTheNameStillNames) {
  struct Case {
    const char* what;
    // Done while parked; a descriptor it leaves open goes in Held.
    std::function<void(const std::string& Name, int& Held)> meanwhile;
    bool resumes;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&, int&) {}, true},
      {"written in place",
       [](const std::string& n, int&) {
         const int fd = open(n.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
         close(fd);
       },
       true},
      {"replaced",
       [](const std::string& n, int&) {
         WriteParkedFile(n + ".new", "other");
         ASSERT_EQ(rename((n + ".new").c_str(), n.c_str()), 0);
       },
       false},
      {"deleted", [](const std::string& n, int&) { ASSERT_EQ(unlink(n.c_str()), 0); }, false},
      {"renamed away",
       [](const std::string& n, int&) { ASSERT_EQ(rename(n.c_str(), (n + ".old").c_str()), 0); },
       false},
      {"marked read-only", [](const std::string& n, int&) { ASSERT_EQ(chmod(n.c_str(), 0444), 0); },
       false},
      {"held exclusively",
       [](const std::string& n, int& held) {
         held = open(n.c_str(), O_RDONLY);
         ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TTempFolder folder;
    TFileRegistry registry;
    const std::string name = folder.File("table.dat");
    WriteParkedFile(name, "0123456789");
    TEngineFile file(registry);
    file.FileName = name;
    file.OpenFile();
    EXPECT_FALSE(ExclusivelyLockable(name));
    ASSERT_TRUE(file.Park());
    EXPECT_TRUE(file.Parked());
    EXPECT_EQ(registry.Count(false), 0);
    EXPECT_TRUE(ExclusivelyLockable(name));
    int held = -1;
    c.meanwhile(name, held);
    EXPECT_EQ(file.Resume(), c.resumes);
    if (held >= 0) close(held);
    EXPECT_FALSE(file.Parked());
    EXPECT_EQ(file.IsOpen, c.resumes);
    EXPECT_EQ(registry.Count(false), c.resumes ? 1 : 0);
    if (!c.resumes) continue;
    // Back as any open file: shared again, read through the kept handle.
    EXPECT_FALSE(ExclusivelyLockable(name));
    char first = 0;
    EXPECT_EQ(file.ReadAt(1, &first, 1), 1);
    EXPECT_EQ(first, '1');
    file.CloseFile();
    EXPECT_EQ(registry.Count(false), 0);
  }
}

// While parked the name is free in this process: it opens, exclusively
// too, as a new file object; the parked one then can't come back and is
// closed, and a file in use by another handle is never parked.
TEST(ParkedFile, TheProcessSeesAParkedNameAsFree) {
  testing::TTempFolder folder;
  TFileRegistry registry;
  const std::string name = folder.File("table.dat");
  WriteParkedFile(name, "0123456789");
  TEngineFile file(registry);
  file.FileName = name;
  file.OpenFile();
  TEngineFile other(registry);
  other.FileName = name;
  other.OpenFile();
  EXPECT_FALSE(file.Park());
  other.CloseFile();
  ASSERT_TRUE(file.Park());
  TEngineFile exclusive(registry);
  exclusive.FileName = name;
  exclusive.Exclusive = true;
  exclusive.OpenFile();
  EXPECT_FALSE(file.Resume());
  EXPECT_FALSE(file.IsOpen);
  exclusive.CloseFile();
  EXPECT_EQ(registry.Count(false), 0);
}

}  // namespace
}  // namespace kormel
