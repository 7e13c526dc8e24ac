/*
 * Tests the registry against real files in a temporary folder, against memory files, and through
 * an engine object. Conflicts are tried at three levels: two opens in one registry, two registries
 * in one process, and two processes. The second level works because another registry has its own
 * list, so the conflict has to be found on the disk file rather than by the lookup. Most checks go
 * through the Open helper, which gathers the out parameters of OpenFile in one value. Handles
 * count from 1 on a newly opened object, which is why the tests can expect exact numbers.
 */
#include "engine/core/file_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "classlib/string_list.h"
#include "engine/core/data_engine.h"
#include "engine/core/file_faults.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/os_layer.h"

namespace kormel {
namespace {

using testing::TTempFolder;

// Reads the process's own descriptor folder, so it needs Linux. The listing itself holds a
// descriptor while it runs and is counted in each call, so only the difference between two calls
// means anything.
int OpenDescriptorCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The unnamed stream is closed at the end of the statement, so the bytes are in the file before
// the next line opens it. An existing file is replaced.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

// A file that can't be opened reads as an empty string, so a check that expects content also shows
// that the file exists.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TOpenResult {
  int32_t Code = 0;
  TBaseFile* File = nullptr;
  bool MarkedReadOnly = false;
  bool ReadOnly = false;
};

// ReadOnly carries the wish into OpenFile and the object's state out of it, so it must be set
// before the call.
TOpenResult Open(TFileRegistry& registry, const std::string& name, bool memory,
                 const TFileOpenOptions& options, bool readOnly = false) {
  TOpenResult r;
  r.ReadOnly = readOnly;
  r.Code = registry.OpenFile(name, memory, r.File, r.MarkedReadOnly, r.ReadOnly, options);
  return r;
}

// The order of the members matters: name is built from folder, and registry is destroyed before
// folder, so files still open are closed while the folder object exists.
class PhysicalRegistry : public ::testing::Test {
 protected:
  TTempFolder folder;
  TFileRegistry registry;
  std::string name = folder.File("table.dat");
  void SetUp() override { WriteFile(name, "0123456789"); }
};

TEST_F(PhysicalRegistry, TwoOpensShareOneObjectAndOneDescriptor) {
  const int before = OpenDescriptorCount();
  TOpenResult a = Open(registry, name, false, {});
  // The other spelling is the same key, so the lookup finds the listed object and Open gives it a
  // second handle instead of a second descriptor.
  TOpenResult b = Open(registry, folder.File("TABLE.DAT"), false, {});
  ASSERT_EQ(a.Code, 1);
  ASSERT_EQ(b.Code, 2);
  EXPECT_EQ(a.File, b.File);
  EXPECT_EQ(a.File->UseCount(), 2);
  EXPECT_EQ(OpenDescriptorCount(), before + 1);
  EXPECT_EQ(registry.Count(false), 1);

  // Each handle keeps its own position on the shared descriptor.
  char x = 0, y = 0;
  // Only the first handle moves to 5, so it reads '5' while the second still reads '0' from the
  // start.
  a.File->Seek(a.Code, 5, kFromBeginning);
  EXPECT_EQ(a.File->Read(a.Code, &x, 1), 1);
  EXPECT_EQ(b.File->Read(b.Code, &y, 1), 1);
  EXPECT_EQ(x, '5');
  EXPECT_EQ(y, '0');

  EXPECT_EQ(registry.CloseFile(a.File, false, a.Code), 0);
  // One user is left, so the object stays listed; the next close takes the count to 0 and the
  // descriptor goes with the object.
  EXPECT_EQ(registry.Count(false), 1);
  EXPECT_EQ(registry.CloseFile(b.File, false, b.Code), 0);
  EXPECT_EQ(registry.Count(false), 0);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(PhysicalRegistry, ExclusiveUseConflicts) {
  struct Case {
    bool first_exclusive, second_exclusive;
    int32_t second_code;
  };
  // Sharing works only when neither side is exclusive, and the second handle is then 2. In the
  // other three pairs the lookup finds the object in use and refuses without opening anything.
  const Case cases[] = {{false, false, 2}, {false, true, -KORMEL_OSEACCES}, {true, false, -KORMEL_OSEACCES},
                        {true, true, -KORMEL_OSEACCES}};
  for (const Case& c : cases) {
    TOpenResult a = Open(registry, name, false, {.Exclusive = c.first_exclusive});
    ASSERT_EQ(a.Code, 1);
    TOpenResult b = Open(registry, name, false, {.Exclusive = c.second_exclusive});
    EXPECT_EQ(b.Code, c.second_code) << c.first_exclusive << c.second_exclusive;
    // Both handles must be closed before the next pair, or the next first open would not get
    // handle 1.
    if (b.Code > 0) registry.CloseFile(b.File, false, b.Code);
    registry.CloseFile(a.File, false, a.Code);
  }
  // A created file is open exclusively until it is closed.
  TBaseFile* created = nullptr;
  const int32_t h = registry.CreateFile(name, false, created, {});
  ASSERT_EQ(h, 1);
  EXPECT_EQ(Open(registry, name, false, {}).Code, -KORMEL_OSEACCES);
  TBaseFile* again = nullptr;
  // A create of a name in use is refused before the file is touched, even in the registry that
  // made it.
  EXPECT_EQ(registry.CreateFile(name, false, again, {}), -KORMEL_OSEACCES);
  registry.CloseFile(created, false, h);
}

// Another registry has its own descriptors, as another process would.
TEST_F(PhysicalRegistry, SharingRulesHoldBetweenOpenersOfDifferentDescriptors) {
  TFileRegistry other;
  TOpenResult held = Open(other, name, false, {});
  ASSERT_GT(held.Code, 0);
  // The fixture's registry has nothing listed under this name, so the refusal comes from opening
  // the disk file and not from the use count.
  EXPECT_EQ(Open(registry, name, false, {.Exclusive = true}).Code, -KORMEL_OSEACCES);
  TBaseFile* created = nullptr;
  EXPECT_EQ(registry.CreateFile(name, false, created, {}), -KORMEL_OSEACCES);
  EXPECT_EQ(ReadFile(name), "0123456789");  // the create did not empty it
  // Delete and rename of an unlisted name go through a short-lived object, which must respect the
  // other opener as well.
  EXPECT_EQ(registry.DeleteFile(name, false), -KORMEL_OSEACCES);
  EXPECT_EQ(registry.RenameFile(name, false, folder.File("other.dat")), -KORMEL_OSEACCES);

  // Byte-range locks: never nested through one object, refused to others.
  EXPECT_TRUE(held.File->Lock(1000, 10));
  EXPECT_FALSE(held.File->Lock(1005, 10));
  TOpenResult mine = Open(registry, name, false, {});
  ASSERT_GT(mine.Code, 0);
  // Byte 1009 is the last one of the held range, so this checks its upper edge; the same request
  // goes through once the range is unlocked.
  EXPECT_FALSE(mine.File->Lock(1009, 1));
  EXPECT_TRUE(held.File->Unlock(1000, 10));
  EXPECT_TRUE(mine.File->Lock(1009, 1));
  registry.CloseFile(mine.File, false, mine.Code);
  other.CloseFile(held.File, false, held.Code);
}

// Two pipes keep the processes in step: the child reports that it holds the file, waits for a byte
// from the parent, closes the file and reports again. The checks therefore depend on no timing.
TEST_F(PhysicalRegistry, TwoProcessesOnOneFile) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child holds the file exclusively until told to let go.
    TFileRegistry child;
    TOpenResult r = Open(child, name, false, {.Exclusive = true});
    char c = r.Code > 0 ? 'y' : 'n';
    // The child leaves with _exit, so the fixture's destructors and the test runner do not run a
    // second time in the copied process. The codes 2, 3 and 4 tell which pipe step failed.
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(3);
    child.CloseFile(r.File, false, r.Code);
    // Sent only after the close, so the parent's next open can't come too early.
    c = 'x';
    if (write(to_parent[1], &c, 1) != 1) _exit(4);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(Open(registry, name, false, {}).Code, -KORMEL_OSEACCES);
  // Asking only to read does not get round the other process's exclusive use.
  EXPECT_EQ(Open(registry, name, false, {}, true).Code, -KORMEL_OSEACCES);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  // Waits for the child's second byte; without it the exclusive open below would race with the
  // child's close.
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  TOpenResult r = Open(registry, name, false, {.Exclusive = true});
  EXPECT_EQ(r.Code, 1);
  if (r.Code > 0) registry.CloseFile(r.File, false, r.Code);
  int status = 0;
  // Collects the child, so that its exit code can be checked and no finished process is left
  // behind.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

TEST_F(PhysicalRegistry, ReadOnlyFileOpensReadOnlyAndMarked) {
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  TOpenResult r = Open(registry, name, false, {});
  ASSERT_EQ(r.Code, 1);
  EXPECT_TRUE(r.ReadOnly);
  EXPECT_TRUE(r.MarkedReadOnly);
  EXPECT_EQ(r.File->Write(r.Code, "x", 1), -1);
  // A later opener that asks to write learns that it can't.
  TOpenResult second = Open(registry, name, false, {});
  ASSERT_EQ(second.Code, 2);
  EXPECT_TRUE(second.ReadOnly);
  registry.CloseFile(second.File, false, second.Code);
  registry.CloseFile(r.File, false, r.Code);
  chmod(name.c_str(), 0644);
}

// The open by the name as written and the open after a lookup answer alike:
// whichever way a case takes, the flags, the code, the bytes read and what
// an armed fault counts come out as the lookup's way has them.
TEST_F(PhysicalRegistry, EveryOpenAnswersAsTheLookupWould) {
  struct Case {
    const char* what;
    const char* asked;  // name asked for; the file on disk is table.dat
    mode_t mode;
    bool askReadOnly;
    int32_t code;
    bool readOnly, marked;
  };
  const Case cases[] = {
      {"as written", "table.dat", 0644, false, 1, false, false},
      {"as written, reading asked", "table.dat", 0644, true, 1, true, false},
      {"other case", "TABLE.Dat", 0644, false, 1, false, false},
      {"marked, writing asked", "table.dat", 0444, false, 1, true, true},
      {"marked, reading asked", "table.dat", 0444, true, 1, true, true},
      {"marked, other case", "Table.DAT", 0444, false, 1, true, true},
      {"missing", "other.dat", 0644, false, -KORMEL_OSENOENT, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
    // Each case runs twice. The plain round checks flags and bytes; the armed round makes the
    // first open fail and checks the code, the count and that nothing stays held.
    for (const bool faulted : {false, true}) {
      const std::string what = std::string(c.what) + (faulted ? ", fault armed" : "");
      // A new registry has an empty list, so each round really opens the disk file instead of
      // finding an object left from the round before.
      TFileRegistry fresh;
      if (faulted)
        ArmFileFault({.FileName = "", .Operations = FileOperationBit(TFileOperation::Open),
                      .FailAt = 1, .OSError = OS_ERROR_ACCESS_DENIED});
      // Runs at the end of each round, also when it ends with continue, so an armed fault can't
      // reach the next case.
      TScopeGuard disarm([] { DisarmFileFault(); });
      TOpenResult r = Open(fresh, folder.File(c.asked), false, {}, c.askReadOnly);
      if (c.code < 0) {
        EXPECT_EQ(r.Code, c.code) << what;
        // A missing file is no open: nothing is counted.
        if (faulted) {
          EXPECT_EQ(FileFaultCount(), 0) << what;
        }
        continue;
      }
      if (faulted) {
        EXPECT_EQ(r.Code, -KORMEL_OSEACCES) << what;
        EXPECT_EQ(FileFaultCount(), 1) << what;
        // The failed open holds nothing: an exclusive open goes through.
        TFileRegistry other;
        // The fault is still armed here, but with FailAt = 1 it struck the first open, and this
        // one is the second. A lock left by the failed open would make it fail.
        TOpenResult after = Open(other, name, false, {.Exclusive = true}, true);
        EXPECT_GT(after.Code, 0) << what;
        if (after.Code > 0) other.CloseFile(after.File, false, after.Code);
        continue;
      }
      ASSERT_EQ(r.Code, c.code) << what;
      EXPECT_EQ(r.ReadOnly, c.readOnly) << what;
      EXPECT_EQ(r.MarkedReadOnly, c.marked) << what;
      char bytes[10] = {};
      EXPECT_EQ(r.File->Read(r.Code, bytes, 10), 10) << what;
      EXPECT_EQ(std::string(bytes, 10), "0123456789") << what;
      // The read left the position at 10, so a successful write adds an eleventh byte and leaves
      // the first ten alone. That is why later cases can still expect the same ten bytes.
      EXPECT_EQ(r.File->Write(r.Code, "x", 1), c.readOnly ? -1 : 1) << what;
      fresh.CloseFile(r.File, false, r.Code);
    }
  }
  chmod(name.c_str(), 0644);
}

TEST_F(PhysicalRegistry, MissingNamesAndUnlistedObjects) {
  EXPECT_EQ(Open(registry, folder.File("none.dat"), false, {}).Code, -KORMEL_OSENOENT);
  // The same path asked for as a memory name gives the same code, though here it comes from the
  // empty memory list without asking the disk.
  EXPECT_EQ(Open(registry, folder.File("none.dat"), true, {}).Code, -KORMEL_OSENOENT);
  // A folder under a file's name is no file: the open alone answers so.
  ASSERT_EQ(mkdir(folder.File("sub.dat").c_str(), 0755), 0);
  EXPECT_EQ(Open(registry, folder.File("sub.dat"), false, {}).Code, -KORMEL_OSENOENT);
  EXPECT_EQ(Open(registry, folder.File("sub.dat"), true, {}).Code, -KORMEL_OSENOENT);
  EXPECT_FALSE(registry.FileExists(folder.File("sub.dat"), false));
  rmdir(folder.File("sub.dat").c_str());
  EXPECT_EQ(registry.DeleteFile(folder.File("none.dat"), true), -KORMEL_OSENOENT);
  EXPECT_EQ(registry.RenameFile(folder.File("none.dat"), true, "x"), -KORMEL_OSENOENT);
  EXPECT_EQ(registry.DeleteFile(folder.File("none.dat"), false), -KORMEL_OSENOENT);
  // An object that was never listed: CloseFile has to refuse it by looking in the list, whatever
  // the handle is.
  TMemoryFile stray("stray");
  EXPECT_EQ(registry.CloseFile(&stray, true, 1), -KORMEL_OSENOENT);
  EXPECT_FALSE(registry.FileExists(folder.File("none.dat"), false));
  EXPECT_TRUE(registry.FileExists(name, false));
}

// Nothing is open, so both calls miss in the list and work on the disk file through a short-lived
// object.
TEST_F(PhysicalRegistry, UnlistedFilesRenameAndDeleteThroughTheOperatingSystem) {
  const std::string renamed = folder.File("renamed.dat");
  EXPECT_EQ(registry.RenameFile(name, false, renamed), 0);
  EXPECT_EQ(ReadFile(renamed), "0123456789");
  EXPECT_EQ(registry.DeleteFile(renamed, false), 0);
  EXPECT_FALSE(std::filesystem::exists(renamed));
}

TEST_F(PhysicalRegistry, ResetClosesTheDescriptorsOfOpenObjects) {
  const int before = OpenDescriptorCount();
  {
    TFileRegistry doomed;
    TOpenResult r = Open(doomed, name, false, {});
    ASSERT_GT(r.Code, 0);
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    // Reset destroys the object while its handle is open, so r.File must not be used or closed
    // after this line. The destructor at the end of the block runs Reset again on empty lists.
    doomed.Reset();
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(doomed.Count(false), 0);
  }
  // The file is free again.
  EXPECT_EQ(Open(registry, name, false, {.Exclusive = true}).Code, 1);
}

// A temporary file stays in the process until it passes the size set, then
// is a disk file of its name; either way it is gone after its last close.
TEST_F(PhysicalRegistry, TemporaryFileGoesToDiskPastItsSizeAndIsRemovedAtItsLastClose) {
  struct TCase {
    int64_t MemorySize;
    bool OnDiskAfterSmallWrite;
  };
  // With a size of 0 the first three bytes go straight to disk. With 8 they stay in the process,
  // and the next nine make 12, which passes the limit and moves the whole content to disk.
  for (const TCase c : {TCase{0, true}, TCase{8, false}}) {
    SCOPED_TRACE(c.MemorySize);
    registry.SetTempMemorySize(c.MemorySize);
    TBaseFile* file = nullptr;
    const std::string temp = folder.File("temp.dat");
    const int32_t h = registry.CreateFile(temp, false, file, {.Temporary = true});
    ASSERT_EQ(h, 1);
    EXPECT_EQ(file->Write(h, "abc", 3), 3);
    EXPECT_EQ(std::filesystem::exists(temp), c.OnDiskAfterSmallWrite);
    // True in both cases: with a size of 8 there is no disk file yet, and the answer comes from
    // the list.
    EXPECT_TRUE(registry.FileExists(temp, false));
    EXPECT_EQ(file->Write(h, "defghijkl", 9), 9);
    EXPECT_TRUE(std::filesystem::exists(temp));
    // The three bytes written earlier must have moved to disk ahead of the nine new ones.
    EXPECT_EQ(ReadFile(temp), "abcdefghijkl");
    EXPECT_EQ(registry.CloseFile(file, false, h), 0);
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(registry.FileExists(temp, false));
  }
}

// Names are the process id, "_" and a counter of the process; a name taken
// on disk or in the list is passed over, and no name is handed out twice.
TEST_F(PhysicalRegistry, TempFileNamesCountUpPastNamesInUse) {
  const std::string prefix = std::to_string(getpid()) + "_";
  const std::string first = registry.GetTempFileName(folder.Path(), ".dat", false);
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  ASSERT_EQ(first.rfind(folder.Path() + prefix, 0), 0u) << first;
  const std::string digits = first.substr((folder.Path() + prefix).size());
  // The counter is shared by the whole process, so earlier calls may have moved it. The test reads
  // the first number n and expects the others relative to it; stoi stops at the dot.
  const int n = std::stoi(digits);
  ASSERT_EQ(first, folder.Path() + prefix + std::to_string(n) + ".dat");
  WriteFile(folder.Path() + prefix + std::to_string(n + 1) + ".dat", "");
  // Listed, held in the process, not on disk.
  registry.SetTempMemorySize(1 << 20);
  TBaseFile* listed = nullptr;
  const std::string held = folder.Path() + prefix + std::to_string(n + 2) + ".dat";
  const int32_t h = registry.CreateFile(held, false, listed, {.Temporary = true});
  ASSERT_GT(h, 0);
  ASSERT_FALSE(std::filesystem::exists(held));
  // GetTempFileName adds the missing slash itself, so the expected name is the same as with the
  // full path.
  std::string folder_without_slash = folder.Path();
  folder_without_slash.pop_back();
  // n + 1 is taken by a disk file and n + 2 by a listed file that is not on disk, so both parts of
  // NameTaken are needed to arrive at n + 3.
  EXPECT_EQ(registry.GetTempFileName(folder_without_slash, ".dat", false),
            folder.Path() + prefix + std::to_string(n + 3) + ".dat");
  // Memory names draw from the same counter, so the number goes on to n + 4.
  EXPECT_EQ(registry.GetTempFileName("", ".idx", true), prefix + std::to_string(n + 4) + ".idx");
  EXPECT_EQ(registry.CloseFile(listed, false, h), 0);
}

class MemoryRegistry : public ::testing::Test {
 protected:
  TFileRegistry registry;
  // Returns the handle of a file that is open exclusively; until it is closed, other opens,
  // deletes and renames of the name are refused.
  int32_t Create(const std::string& name, TBaseFile*& file, bool temporary = false) {
    return registry.CreateFile(name, true, file, {.Temporary = temporary});
  }
};

TEST_F(MemoryRegistry, FilesLiveByNameAfterTheirLastClose) {
  TBaseFile* file = nullptr;
  const int32_t h = Create("Memory/Orders.dat", file);
  ASSERT_EQ(h, 1);
  std::vector<uint8_t> data(100000);
  // The pattern repeats every 253 bytes, which shares no factor with a power of two, so blocks of
  // such a size that were swapped or repeated would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 253);
  ASSERT_EQ(file->Write(h, data.data(), 100000), 100000);
  EXPECT_EQ(registry.CloseFile(file, true, h), 0);
  EXPECT_TRUE(registry.FileExists("MEMORY\\orders.DAT", true));
  // The two lists are separate, so a memory name says nothing about a physical file of the same
  // name.
  EXPECT_FALSE(registry.FileExists("Memory/Orders.dat", false));

  // The name is a key: case, "\" and surrounding blanks don't matter.
  TOpenResult r = Open(registry, "  memory\\ORDERS.dat\t", true, {});
  ASSERT_GT(r.Code, 0);
  // The last close left the object listed, so the open finds the very same one with its bytes
  // still in it.
  EXPECT_EQ(r.File, file);
  std::vector<uint8_t> back(100000);
  EXPECT_EQ(r.File->Read(r.Code, back.data(), 100000), 100000);
  EXPECT_EQ(back, data);
  // The file is open again, so the delete is refused; after the close the same call succeeds.
  EXPECT_EQ(registry.DeleteFile("Memory/Orders.dat", true), -KORMEL_OSEACCES);
  registry.CloseFile(r.File, true, r.Code);
  EXPECT_EQ(registry.DeleteFile("Memory/Orders.dat", true), 0);
  EXPECT_FALSE(registry.FileExists("Memory/Orders.dat", true));
}

TEST_F(MemoryRegistry, TemporaryFilesVanishAfterTheirLastClose) {
  TBaseFile* file = nullptr;
  const int32_t h = Create("Memory/t.dat", file, true);
  TOpenResult second = Open(registry, "Memory/t.dat", true, {.Temporary = true});
  EXPECT_EQ(second.Code, -KORMEL_OSEACCES);  // created files are exclusive until closed
  registry.CloseFile(file, true, h);
  EXPECT_FALSE(registry.FileExists("Memory/t.dat", true));
  EXPECT_EQ(registry.Count(true), 0);
}

TEST_F(MemoryRegistry, RenameMovesTheObjectToItsNewName) {
  TBaseFile* a = nullptr;
  TBaseFile* b = nullptr;
  registry.CloseFile(a, true, Create("Memory/a.dat", a));
  registry.CloseFile(b, true, Create("Memory/b.dat", b));
  // B.DAT and b.dat are one key, so the target name counts as taken.
  EXPECT_EQ(registry.RenameFile("Memory/a.dat", true, "Memory/B.DAT"), -KORMEL_OSEACCES);
  EXPECT_EQ(registry.RenameFile("Memory/a.dat", true, "Memory/c.dat"), 0);
  EXPECT_FALSE(registry.FileExists("Memory/a.dat", true));
  int32_t pos = -1;
  // FindFile takes no lock of its own, so the caller holds the list around it and for as long as
  // it uses the position.
  registry.LockList(true);
  EXPECT_TRUE(registry.FindFile("memory/C.dat", true, pos));
  EXPECT_EQ(pos, 1);  // sorted after b
  // The list now holds b and c, and bb falls between them, so the miss reports 1 as the insertion
  // position.
  EXPECT_FALSE(registry.FindFile("Memory/bb.dat", true, pos));
  EXPECT_EQ(pos, 1);
  registry.UnlockList(true);
}

TEST_F(MemoryRegistry, FileNamesByMask) {
  for (const char* name : {"Memory/Cust.dat", "Memory/Cust.idx", "Memory/Orders.DAT",
                           "Other/Parts.dat"}) {
    TBaseFile* file = nullptr;
    registry.CloseFile(file, true, Create(name, file));
  }
  classlib::TStringList list;
  // The mask names the folder too, which leaves out Other/Parts.dat, and it ignores case, which
  // lets Orders.DAT through.
  registry.GetFileNames(true, "memory/*.dat", true, list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "Cust.dat");
  EXPECT_EQ(list[1], "Orders.DAT");
  registry.GetFileNames(true, "Memory/*.dat", false, list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "Orders");
  registry.GetFileNames(true, "*/p*.*", true, list);
  // One name and not three: a call clears the list before it adds its own matches.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "Parts.dat");
  // "*" is the one wildcard: "?" stands for itself.
  registry.GetFileNames(true, "*/?arts.*", true, list);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(MemoryRegistry, NamesOverTheLimitAreRefusedNotCut) {
  // The folder part has 7 characters, so this name has 255 and is accepted; one more makes 256 and
  // is refused.
  const std::string longest = "Memory/" + std::string(248, 'x');
  const std::string too_long = longest + "y";
  TBaseFile* file = nullptr;
  EXPECT_LT(Create(too_long, file), 0);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(registry.Count(true), 0);
  const int32_t h = Create(longest, file);
  ASSERT_GT(h, 0);
  registry.CloseFile(file, true, h);
  // The length is checked before the object is touched, so the file keeps its old name after the
  // refusal.
  EXPECT_LT(registry.RenameFile(longest, true, too_long), 0);
  EXPECT_TRUE(registry.FileExists(longest, true));
}

TEST_F(MemoryRegistry, ResetDropsEveryMemoryFile) {
  TBaseFile* file = nullptr;
  // The handle is left open on purpose of the check: Reset drops a memory file even while it is in
  // use, and file is dangling afterwards.
  Create("Memory/open.dat", file);
  registry.Reset();
  EXPECT_EQ(registry.Count(true), 0);
  EXPECT_FALSE(registry.FileExists("Memory/open.dat", true));
}

}  // namespace
}  // namespace kormel

namespace kormel {
namespace {

TEST(EngineFiles, ResetForgetsEveryFileAndFailuresBecomeThePendingError) {
  TDataEngine engine;
  TBaseFile* file = nullptr;
  ASSERT_GT(engine.Files().CreateFile("Memory/t.dat", true, file, {}), 0);
  engine.Reset();
  EXPECT_FALSE(engine.Files().FileExists("Memory/t.dat", true));

  testing::TTempFolder folder;
  TOpenResult r = Open(engine.Files(), folder.File("missing.dat"), false, {});
  EXPECT_EQ(r.Code, -KORMEL_OSENOENT);
  // RaiseError is expected to throw, and the error is caught so that the engine can be looked at
  // afterwards. No other file call may come between the failed open and this one, since the number
  // checked below is that of the last failure.
  try {
    engine.RaiseError(KORMEL_READERR, TErrorContext{});
  } catch (const EKORMELEngineError&) {
  }
  EXPECT_EQ(engine.LastOSErrorNumber, KORMEL_OSENOENT);
}

}  // namespace
}  // namespace kormel
