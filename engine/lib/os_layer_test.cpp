/*
 * Exercises the operating-system layer through its public functions, against real files, locks,
 * threads and child processes. The file tests share a fixture that gives each test a fresh folder,
 * plus helpers that create a file and read it back. A refused call is mostly checked twice, by its
 * plain result and then by LastOSError straight after, because the thread's error holds only until
 * the next call that sets it. Tests across processes fork and let the child report through its
 * exit code, since expectations recorded in the child would never reach the parent's results. The
 * tests at the end need no files and cover error mapping, thread IDs, buffers, small calculations,
 * sections and signals.
 */
#include "engine/lib/os_layer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "classlib/string_list.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// Each test gets its own instance and so its own folder: a listing or a lock in one test can't
// meet the files of another.
class OSFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = GetTempDirectoryPath() + "oslayerXXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and dir_ can be built only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + name; }

  // Creates a file holding text and closes it.
  void MakeFile(const std::string& name, const std::string& text) {
    // The handle shares with nobody, so it must be closed before a test can open the file. A
    // failed ASSERT here returns from this helper only; the calling test runs on.
    THandle h = CreateOSFile(Path(name));
    ASSERT_NE(h, kInvalidHandle);
    ASSERT_EQ(WriteOSFile(h, text.data(), static_cast<int64_t>(text.size())),
              static_cast<int64_t>(text.size()));
    ASSERT_TRUE(CloseOSFile(h));
  }

  std::string Content(const std::string& name) {
    // Opened read-only and shared, so this works beside other shared handles but not while one
    // holds the file exclusively. A refusal comes back as a marker text, which tests can compare
    // like any content. At most 4096 bytes are read, and a failed read gives an empty text.
    THandle h = OpenOSFile(Path(name), true, false);
    if (h == kInvalidHandle) return "<cannot open>";
    std::string text(4096, '\0');
    const int64_t n = ReadOSFile(h, text.data(), static_cast<int64_t>(text.size()));
    CloseOSFile(h);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
  }

  // Ends with "/", so a name can be appended as it is.
  std::string dir_;
};

// ---- byte-range locks ----

constexpr int64_t kTop32 = 4294967295LL;
// The last byte a signed 64-bit offset can address. A range ending here has its end, offset +
// length, at 2^63, which no longer fits the type, so it shows whether the range arithmetic copes
// with that.
constexpr int64_t kTop63 = INT64_MAX;

TEST_F(OSFiles, LocksOverlapFailThroughSameAndOtherHandles) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  THandle b = OpenOSFile(Path("t.dat"), false, false);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);

  for (int64_t top : {kTop32, kTop63}) {
    SCOPED_TRACE(top);
    // With base = top - 100, a holds base to base + 9. The request at base + 9 for 5 bytes shares
    // just one byte with it. The later 90 bytes from base + 10 run to top - 1, which leaves
    // exactly the byte at top for a.
    const int64_t base = top - 100;
    ASSERT_TRUE(LockOSFile(a, base, 10));
    // Same handle: locks never nest, even for the same range.
    EXPECT_FALSE(LockOSFile(a, base, 10));
    EXPECT_EQ(LastOSError(), OS_ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(LockOSFile(a, base + 9, 5));
    // Other handle of this process.
    EXPECT_FALSE(LockOSFile(b, base + 5, 1));
    EXPECT_EQ(LastOSError(), OS_ERROR_LOCK_VIOLATION);
    // Adjacent ranges are free, up to the last byte the offsets allow.
    EXPECT_TRUE(LockOSFile(b, base + 10, 90));
    EXPECT_TRUE(LockOSFile(a, top, 1));

    EXPECT_TRUE(UnlockOSFile(a, base, 10));
    // This byte was refused to b above; it is free now only because a's range went back.
    EXPECT_TRUE(LockOSFile(b, base + 5, 1));
    EXPECT_TRUE(UnlockOSFile(b, base + 5, 1));
    EXPECT_TRUE(UnlockOSFile(b, base + 10, 90));
    EXPECT_TRUE(UnlockOSFile(a, top, 1));
  }
  CloseOSFile(a);
  CloseOSFile(b);
}

TEST_F(OSFiles, OverlapIsFoundAmongManyRangesOfOneHandle) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  ASSERT_NE(a, kInvalidHandle);
  // The even bytes 0..198 one by one, then 300..349.
  for (int64_t n = 0; n < 200; n += 2) ASSERT_TRUE(LockOSFile(a, n, 1)) << n;
  ASSERT_TRUE(LockOSFile(a, 300, 50));
  // The cases probe the edges of the held ranges: 1 is a gap between 0 and 2; 3 to 4 meets 4; 199
  // to 298 fits between the last single byte, 198, and 300; 250 to 300 touches the first byte of
  // the long range, 349 is its last and 350 the first one past it; 197 to 198 meets 198.
  struct Case {
    int64_t offset, length;
    bool free;
  } cases[] = {{1, 1, true},    {3, 2, false},   {0, 1000, false}, {199, 100, true},
               {250, 51, false}, {349, 1, false}, {350, 1, true},    {197, 2, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(LockOSFile(a, c.offset, c.length), c.free) << c.offset << "+" << c.length;
    // A range that was granted goes back at once, so each case meets the same starting set of
    // locks.
    if (c.free) {
      EXPECT_TRUE(UnlockOSFile(a, c.offset, c.length));
    }
  }
  for (int64_t n = 0; n < 200; n += 2) EXPECT_TRUE(UnlockOSFile(a, n, 1)) << n;
  EXPECT_TRUE(UnlockOSFile(a, 300, 50));
  // One lock over the whole area succeeds only if none of the 101 ranges was left behind.
  EXPECT_TRUE(LockOSFile(a, 0, 400));
  EXPECT_TRUE(UnlockOSFile(a, 0, 400));
  CloseOSFile(a);
}

TEST_F(OSFiles, UnlockNeedsTheExactRangeHeldByThatHandle) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  THandle b = OpenOSFile(Path("t.dat"), false, false);
  ASSERT_TRUE(LockOSFile(a, 1000, 10));
  // Held is 1000 to 1009. Refused in turn are a range elsewhere, the front half, the back half, a
  // range enclosing it (999 to 1010), and the right range asked for through the wrong handle.
  struct Case {
    THandle handle;
    int64_t offset, length;
  } refused[] = {{a, 2000, 1}, {a, 1000, 5}, {a, 1005, 5}, {a, 999, 12}, {b, 1000, 10}};
  for (const Case& c : refused) {
    EXPECT_FALSE(UnlockOSFile(c.handle, c.offset, c.length)) << c.offset << "+" << c.length;
    EXPECT_EQ(LastOSError(), OS_ERROR_NOT_LOCKED);
  }
  EXPECT_FALSE(LockOSFile(b, 1000, 1));  // still held after the refused unlocks
  EXPECT_TRUE(UnlockOSFile(a, 1000, 10));
  // The first unlock removed the range, so the same call now finds nothing to release.
  EXPECT_FALSE(UnlockOSFile(a, 1000, 10));
  CloseOSFile(a);
  CloseOSFile(b);
}

// A run of one-byte locks taken with one call: another handle meets every
// byte of it, and each byte goes back alone or with its neighbours.
TEST_F(OSFiles, ByteRunsLockTogetherAndGoBackByteByByte) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  THandle b = OpenOSFile(Path("t.dat"), false, false);
  // b's byte lies in the middle of the run a asks for next, kTop32 - 5 to kTop32 - 1. The first
  // two bytes of that run are free, so a lock taken byte by byte would have to give them back on
  // the refusal.
  ASSERT_TRUE(LockOSFile(b, kTop32 - 3, 1));
  EXPECT_FALSE(LockOSFileBytes(a, kTop32 - 5, 5)) << "meets b's byte";
  EXPECT_TRUE(LockOSFile(b, kTop32 - 5, 1)) << "a kept nothing";
  ASSERT_TRUE(UnlockOSFile(b, kTop32 - 5, 1));
  ASSERT_TRUE(UnlockOSFile(b, kTop32 - 3, 1));
  ASSERT_TRUE(LockOSFileBytes(a, kTop32 - 5, 5));
  for (int64_t byte = kTop32 - 5; byte < kTop32; ++byte) EXPECT_FALSE(LockOSFile(b, byte, 1));
  EXPECT_FALSE(LockOSFile(a, kTop32 - 2, 1)) << "held by a itself";
  EXPECT_FALSE(UnlockOSFile(a, kTop32 - 5, 5)) << "five ranges, not one";
  // Taking out the middle byte leaves a with two pairs, kTop32 - 5 and - 4, and kTop32 - 2 and -
  // 1. The calls below check that b gets only the freed byte and that each pair can still go back
  // as a run.
  ASSERT_TRUE(UnlockOSFile(a, kTop32 - 3, 1));
  EXPECT_TRUE(LockOSFile(b, kTop32 - 3, 1));
  EXPECT_FALSE(LockOSFile(b, kTop32 - 4, 1));
  EXPECT_TRUE(UnlockOSFileBytes(a, kTop32 - 2, 2));
  EXPECT_TRUE(UnlockOSFileBytes(a, kTop32 - 5, 2));
  // Bytes from two runs and a lock of their own go back with one call;
  // what lies outside the call stays held, a gap refuses it.
  ASSERT_TRUE(LockOSFileBytes(a, 100, 4));   // 100..103
  ASSERT_TRUE(LockOSFile(a, 104, 1));        // 104
  ASSERT_TRUE(LockOSFileBytes(a, 105, 3));   // 105..107
  ASSERT_TRUE(LockOSFileBytes(a, 110, 2));   // 110..111
  // The call covers 106 to 110, where 106, 107 and 110 are held. That the refusal released none of
  // them shows below: 106 can still be unlocked, and 107 and 110 still refuse b.
  EXPECT_FALSE(UnlockOSFileBytes(a, 106, 5)) << "108 and 109 are not held";
  // These five bytes are the last two of the first run, the single lock at 104 and the first two
  // of the second run; 100, 101 and 107 stay behind.
  EXPECT_TRUE(UnlockOSFileBytes(a, 102, 5));  // 102..106
  for (int64_t byte : {100, 101, 107, 110, 111}) EXPECT_FALSE(LockOSFile(b, byte, 1)) << byte;
  for (int64_t byte : {102, 104, 106}) {
    EXPECT_TRUE(LockOSFile(b, byte, 1)) << byte;
    EXPECT_TRUE(UnlockOSFile(b, byte, 1));
  }
  EXPECT_TRUE(UnlockOSFileBytes(a, 100, 2));
  EXPECT_TRUE(UnlockOSFile(a, 107, 1));
  EXPECT_TRUE(UnlockOSFileBytes(a, 110, 2));
  EXPECT_FALSE(UnlockOSFile(a, 110, 1));
  CloseOSFile(a);
  CloseOSFile(b);
}

// Refused are an empty range, a negative offset, a range whose second byte would lie past the
// largest offset, and an invalid handle. The error is read after the third case, the one where
// offset + length overflows.
TEST_F(OSFiles, LockRangesOutsideTheOffsetsAreRefused) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  EXPECT_FALSE(LockOSFile(a, 0, 0));
  EXPECT_FALSE(LockOSFile(a, -1, 1));
  EXPECT_FALSE(LockOSFile(a, kTop63, 2));
  EXPECT_EQ(LastOSError(), OS_ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LockOSFile(kInvalidHandle, 0, 1));
  CloseOSFile(a);
}

TEST_F(OSFiles, ClosingOneHandleKeepsTheLocksOfAnother) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  THandle b = OpenOSFile(Path("t.dat"), false, false);
  ASSERT_TRUE(LockOSFile(a, kTop32 - 1, 1));
  // Traditional POSIX record locks belong to the process, and closing any descriptor of the file
  // would drop them all. a's lock must survive the close of b, which needs locks bound to the open
  // file itself.
  ASSERT_TRUE(CloseOSFile(b));
  THandle c = OpenOSFile(Path("t.dat"), false, false);
  EXPECT_FALSE(LockOSFile(c, kTop32 - 1, 1));
  // Closing the holder releases its locks and forgets them. The kernel lets
  // the lock go with the last reference to a's open file, and another task
  // (one reading this process's open files under /proc) may hold one for a
  // moment after the close: the release is awaited, within a bound.
  ASSERT_TRUE(CloseOSFile(a));
  bool locked = LockOSFile(c, kTop32 - 1, 1);
  // At most 500 tries 10 ms apart, so about five seconds before the test gives up.
  for (int n = 0; n < 500 && !locked; ++n) {
    usleep(10000);
    locked = LockOSFile(c, kTop32 - 1, 1);
  }
  EXPECT_TRUE(locked);
  CloseOSFile(c);
}

// A handle's lock comes and goes many times over (a reader's read lock per
// statement); once it is given back and the handle closed, a handle opened
// after it (mostly under the same number) holds nothing.
TEST_F(OSFiles, LocksTakenAndGivenBackInTurnLeaveNothingBehind) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  THandle b = OpenOSFile(Path("t.dat"), false, false);
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(LockOSFile(a, kTop32 - 7, 1));
    EXPECT_FALSE(LockOSFile(b, kTop32 - 7, 1));
    EXPECT_FALSE(LockOSFile(a, kTop32 - 7, 1));
    ASSERT_TRUE(UnlockOSFile(a, kTop32 - 7, 1));
    EXPECT_FALSE(UnlockOSFile(a, kTop32 - 7, 1));
    ASSERT_TRUE(LockOSFile(b, kTop32 - 7, 1));
    ASSERT_TRUE(UnlockOSFile(b, kTop32 - 7, 1));
  }
  ASSERT_TRUE(CloseOSFile(a));
  THandle c = OpenOSFile(Path("t.dat"), false, false);
  // c has locked nothing yet, so the unlock must be refused even if c received the number a had.
  EXPECT_FALSE(UnlockOSFile(c, kTop32 - 7, 1));
  EXPECT_TRUE(LockOSFile(c, kTop32 - 7, 1));
  EXPECT_FALSE(LockOSFile(b, kTop32 - 7, 1));
  EXPECT_TRUE(UnlockOSFile(c, kTop32 - 7, 1));
  CloseOSFile(b);
  CloseOSFile(c);
}

// The kernel grants an exclusive record lock only on a descriptor open for writing, which makes
// read-only handles the special case. Two readers must still shut each other out, and a reader and
// a writer must do so in both directions.
TEST_F(OSFiles, ReadOnlyHandlesLockExclusivelyToo) {
  MakeFile("t.dat", "x");
  THandle ro1 = OpenOSFile(Path("t.dat"), true, false);
  THandle ro2 = OpenOSFile(Path("t.dat"), true, false);
  THandle rw = OpenOSFile(Path("t.dat"), false, false);
  ASSERT_TRUE(LockOSFile(ro1, kTop32 - 5, 5));
  EXPECT_FALSE(LockOSFile(ro1, kTop32 - 5, 1));
  EXPECT_FALSE(LockOSFile(ro2, kTop32 - 3, 1));
  EXPECT_EQ(LastOSError(), OS_ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(LockOSFile(rw, kTop32 - 1, 1));
  ASSERT_TRUE(LockOSFile(rw, kTop32 - 10, 5));
  EXPECT_FALSE(LockOSFile(ro2, kTop32 - 6, 1));
  // Covers kTop32 - 20 to kTop32 - 11 and ends right before rw's range, so it is free.
  EXPECT_TRUE(LockOSFile(ro2, kTop32 - 20, 10));
  EXPECT_TRUE(UnlockOSFile(ro1, kTop32 - 5, 5));
  EXPECT_TRUE(LockOSFile(ro2, kTop32 - 3, 1));
  for (THandle h : {ro1, ro2, rw}) CloseOSFile(h);
}

TEST_F(OSFiles, LocksHoldBetweenProcesses) {
  MakeFile("t.dat", "x");
  THandle a = OpenOSFile(Path("t.dat"), false, false);
  ASSERT_TRUE(LockOSFile(a, kTop63 - 10, 5));
  const std::string path = Path("t.dat");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code bits: 1 the held range was lockable, 2 a free range was not.
    int code = 0;
    // The child opens the file anew: the descriptor inherited from the parent refers to the same
    // open file as a, so the lock held there would not stand in its way.
    THandle own = OpenOSFile(path, false, false);
    if (own == kInvalidHandle) _exit(8);
    if (LockOSFile(own, kTop63 - 8, 1)) code |= 1;
    if (!LockOSFile(own, kTop63 - 5, 5)) code |= 2;
    // _exit ends the child at once. An ordinary return would carry on with the test run in the
    // child, and the fixture would remove the folder the parent still uses.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's lock ended with the child.
  EXPECT_TRUE(LockOSFile(a, kTop63 - 5, 5));
  CloseOSFile(a);
}

// ---- share modes, create, delete, rename ----

TEST_F(OSFiles, ShareModes) {
  MakeFile("t.dat", "content");
  // Only two shared opens go together; one exclusive side, whichever comes first, is enough for a
  // refusal.
  struct Case {
    bool first_exclusive, second_exclusive, second_allowed;
  } cases[] = {
      {false, false, true}, {false, true, false}, {true, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    THandle first = OpenOSFile(Path("t.dat"), false, c.first_exclusive);
    ASSERT_NE(first, kInvalidHandle);
    // Reading is permitted by the file's mode in every case, so a refusal can come only from the
    // share modes.
    THandle second = OpenOSFile(Path("t.dat"), true, c.second_exclusive);
    EXPECT_EQ(second != kInvalidHandle, c.second_allowed)
        << c.first_exclusive << c.second_exclusive;
    if (second == kInvalidHandle) {
      EXPECT_EQ(LastOSError(), OS_ERROR_SHARING_VIOLATION);
      EXPECT_EQ(OSErrorToEngineError(), KORMEL_OSEACCES);
    } else {
      CloseOSFile(second);
    }
    CloseOSFile(first);
  }
}

// Runs check in a child process and answers its exit code (-1 when it did
// not exit normally).
int InChildProcess(const std::function<int()>& check) {
  const pid_t child = fork();
  // The parent sees only the low eight bits of the result, so check must answer a value from 0 to
  // 255.
  if (child == 0) _exit(check());
  int status = 0;
  // The test for a failed fork comes first, since waitpid with -1 would wait for any child of the
  // process.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(OSFiles, ShareModesHoldBetweenProcesses) {
  MakeFile("t.dat", "precious");
  const std::string path = Path("t.dat");
  THandle holder = OpenOSFile(path, false, true);
  ASSERT_NE(holder, kInvalidHandle);
  // Exit code bits: 1 an open got through, 2 it failed but not by a sharing
  // violation, 4 a create got through, 8 a delete or a rename got through.
  EXPECT_EQ(InChildProcess([&] {
              int code = 0;
              if (OpenOSFile(path, true, false) != kInvalidHandle) code |= 1;
              else if (LastOSError() != OS_ERROR_SHARING_VIOLATION) code |= 2;
              if (CreateOSFile(path) != kInvalidHandle) code |= 4;
              if (DeleteOSFile(path) || RenameOSFile(path, path + ".moved")) code |= 8;
              return code;
            }),
            0);
  CloseOSFile(holder);
  // Intact content shows that the refused create in the child did not empty the file before it met
  // the holder's lock.
  EXPECT_EQ(Content("t.dat"), "precious");

  // A shared holder lets another process share the file, not take it alone.
  holder = OpenOSFile(path, true, false);
  ASSERT_NE(holder, kInvalidHandle);
  // The child answers 1 when the shared open was refused and 2 when the exclusive one got through.
  EXPECT_EQ(InChildProcess([&] {
              const THandle shared = OpenOSFile(path, false, false);
              const THandle exclusive = OpenOSFile(path, false, true);
              return (shared == kInvalidHandle ? 1 : 0) | (exclusive != kInvalidHandle ? 2 : 0);
            }),
            0);
  CloseOSFile(holder);
}

TEST_F(OSFiles, CreateWhileOpenElsewhereFailsAndKeepsContent) {
  MakeFile("t.dat", "precious");
  THandle reader = OpenOSFile(Path("t.dat"), true, false);
  ASSERT_NE(reader, kInvalidHandle);
  EXPECT_EQ(CreateOSFile(Path("t.dat")), kInvalidHandle);
  EXPECT_EQ(LastOSError(), OS_ERROR_SHARING_VIOLATION);
  CloseOSFile(reader);
  EXPECT_EQ(Content("t.dat"), "precious");
  // Once nobody holds it, a create empties it.
  THandle h = CreateOSFile(Path("t.dat"));
  ASSERT_NE(h, kInvalidHandle);
  // Seeking to the end answers the file's size.
  EXPECT_EQ(SeekOSFile(h, 0, kSeekFromEnd), 0);
  CloseOSFile(h);
}

TEST_F(OSFiles, RenameNeverReplacesAndDeleteAndRenameRespectHolders) {
  MakeFile("a.dat", "A");
  MakeFile("b.dat", "B");
  EXPECT_FALSE(RenameOSFile(Path("a.dat"), Path("b.dat")));
  EXPECT_EQ(LastOSError(), OS_ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(RenameOSFile(Path("a.dat"), Path("B.DAT")));  // names ignore case
  EXPECT_EQ(Content("a.dat"), "A");
  EXPECT_EQ(Content("b.dat"), "B");

  THandle h = OpenOSFile(Path("a.dat"), true, false);
  EXPECT_FALSE(RenameOSFile(Path("a.dat"), Path("c.dat")));
  EXPECT_EQ(LastOSError(), OS_ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteOSFile(Path("a.dat")));
  EXPECT_EQ(LastOSError(), OS_ERROR_SHARING_VIOLATION);
  CloseOSFile(h);

  EXPECT_TRUE(RenameOSFile(Path("a.dat"), Path("c.dat")));
  EXPECT_EQ(Content("c.dat"), "A");
  EXPECT_FALSE(OSFileExists(Path("a.dat")));
  // The target matches the source itself when case is ignored, and that match must not count as a
  // name already taken.
  EXPECT_TRUE(RenameOSFile(Path("c.dat"), Path("C.dat")));  // a change of case only
  EXPECT_TRUE(DeleteOSFile(Path("c.DAT")));
  EXPECT_FALSE(OSFileExists(Path("C.dat")));
  EXPECT_FALSE(DeleteOSFile(Path("c.dat")));
  EXPECT_EQ(OSErrorToEngineError(), KORMEL_OSENOENT);
}

TEST_F(OSFiles, RenameAcrossFileSystemsCopiesAndNeverReplaces) {
  struct stat shm {}, tmp {};
  // A plain rename fails between file systems. Two different device numbers guarantee that the
  // calls below take the copying path.
  if (stat("/dev/shm", &shm) != 0 || stat(dir_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process ID keeps test runs at the same time apart. The file lies outside the fixture's
  // folder, so the test has to delete it itself.
  const std::string other = "/dev/shm/oslayer_rename_" + std::to_string(getpid()) + ".dat";
  MakeFile("a.dat", "across");
  MakeFile("b.dat", "kept");
  ASSERT_TRUE(RenameOSFile(Path("a.dat"), other));
  EXPECT_FALSE(OSFileExists(Path("a.dat")));
  ASSERT_TRUE(RenameOSFile(other, Path("c.dat")));
  EXPECT_EQ(Content("c.dat"), "across");
  MakeFile("a.dat", "again");
  ASSERT_TRUE(RenameOSFile(Path("a.dat"), other));
  EXPECT_FALSE(RenameOSFile(other, Path("b.dat")));
  EXPECT_EQ(LastOSError(), OS_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Content("b.dat"), "kept");
  // The delete succeeds only if the refused rename left its source in place.
  EXPECT_TRUE(DeleteOSFile(other));
}

TEST_F(OSFiles, ReadOnlyComesFromTheModeBitsEvenForRoot) {
  MakeFile("ro.dat", "r");
  // 0444 clears the owner's write bit. The kernel would still let root open the file for writing,
  // so the refusals below must come from the layer's own look at the mode.
  ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
  EXPECT_EQ(FileReadOnlyState(Path("ro.dat")), 1);
  EXPECT_EQ(OpenOSFile(Path("ro.dat"), false, false), kInvalidHandle);
  EXPECT_EQ(LastOSError(), OS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(OSErrorToEngineError(), KORMEL_OSEACCES);
  EXPECT_EQ(CreateOSFile(Path("ro.dat")), kInvalidHandle);
  // On Linux the folder's permissions decide whether a file can be deleted, not the file's own
  // mode; this refusal is a rule of the layer.
  EXPECT_FALSE(DeleteOSFile(Path("ro.dat")));
  THandle h = OpenOSFile(Path("ro.dat"), true, false);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(WriteOSFile(h, "x", 1), -1);
  // The kernel reports a write through a read-only descriptor as a bad descriptor; the layer must
  // answer access denied instead, as Windows does.
  EXPECT_EQ(LastOSError(), OS_ERROR_ACCESS_DENIED);
  CloseOSFile(h);
  EXPECT_EQ(Content("ro.dat"), "r");

  MakeFile("rw.dat", "w");
  EXPECT_EQ(FileReadOnlyState(Path("rw.dat")), 0);
  EXPECT_EQ(FileReadOnlyState(Path("missing.dat")), -1);
  EXPECT_EQ(LastOSError(), OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OSErrorToEngineError(), KORMEL_OSENOENT);
  // A folder is no file here either, as for OSFileExists.
  ASSERT_EQ(mkdir(Path("sub.dat").c_str(), 0755), 0);
  EXPECT_EQ(FileReadOnlyState(Path("sub.dat")), -1);
  EXPECT_EQ(LastOSError(), OS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(OSFileExists(Path("sub.dat")));
  rmdir(Path("sub.dat").c_str());
}

TEST_F(OSFiles, NamesIgnoreCaseAndOverlongPathsAreRefused) {
  MakeFile("Orders.DAT", "o");
  EXPECT_EQ(Content("orders.dat"), "o");
  // A create of another case reuses the existing file rather than adding one.
  THandle h = CreateOSFile(Path("ORDERS.dat"));
  ASSERT_NE(h, kInvalidHandle);
  CloseOSFile(h);
  classlib::TStringList list;
  ListFiles(Path("*"), list, true);
  // A single entry shows that no second file was added, and its spelling shows that the name on
  // disk kept its first case.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "Orders.DAT");

  // Two names that differ only in case: only the exact one opens.
  MakeFile("x.dat", "lower");
  // Written through the shell because CreateOSFile would find x.dat and reuse it, so the layer
  // itself can't make this pair.
  ASSERT_EQ(std::system(("printf upper > " + Path("X.dat")).c_str()), 0);
  EXPECT_EQ(Content("X.dat"), "upper");
  // This spelling matches both files and neither of them exactly, so there is no single match to
  // take.
  EXPECT_EQ(Content("x.DAT"), "<cannot open>");

  // Backslashes are delimiters.
  std::string windows_style = Path("x.dat");
  for (char& c : windows_style)
    if (c == '/') c = '\\';
  THandle bs = OpenOSFile(windows_style, true, false);
  EXPECT_NE(bs, kInvalidHandle);
  CloseOSFile(bs);

  // The name alone has kMaxPathLength characters; with the folder before it the path is over the
  // limit.
  const std::string long_name = Path(std::string(kMaxPathLength, 'n'));
  EXPECT_EQ(CreateOSFile(long_name), kInvalidHandle);
  EXPECT_EQ(LastOSError(), OS_ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(OpenOSFile(Path("nothere/x.dat"), true, false), kInvalidHandle);
  // A missing folder answers 3, a missing file in an existing folder 2.
  EXPECT_EQ(LastOSError(), OS_ERROR_PATH_NOT_FOUND);
}

TEST_F(OSFiles, SeekReadWriteTruncate) {
  THandle h = CreateOSFile(Path("t.dat"));
  ASSERT_EQ(WriteOSFile(h, "0123456789", 10), 10);
  // Ten bytes less 4 gives position 6, and one further gives 7. The read of 8 bytes then finds
  // only bytes 7 to 9.
  EXPECT_EQ(SeekOSFile(h, -4, kSeekFromEnd), 6);
  EXPECT_EQ(SeekOSFile(h, 1, kSeekFromCurrent), 7);
  char buffer[8] = {};
  EXPECT_EQ(ReadOSFile(h, buffer, 8), 3);  // short only at the end
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(SeekOSFile(h, 4, kSeekFromBeginning), 4);
  EXPECT_TRUE(TruncateOSFile(h));
  EXPECT_TRUE(FlushOSFile(h));
  EXPECT_EQ(SeekOSFile(h, 0, kSeekFromEnd), 4);
  // 7 is none of the three seek origins.
  EXPECT_EQ(SeekOSFile(h, 0, 7), -1);
  CloseOSFile(h);
  EXPECT_FALSE(CloseOSFile(kInvalidHandle));
  EXPECT_EQ(OSErrorToEngineError(), KORMEL_OSEBADF);
  THandle nil = OpenOSFile(Path("t.dat"), true, false);
  CloseHandleAndNil(nil);
  EXPECT_EQ(nil, kInvalidHandle);
}

TEST_F(OSFiles, ListFilesSortedWithoutFoldersDotFilesOrHiddenNames) {
  for (const char* name : {"beta.dat", "Alpha.dat", "gamma.idx", ".secret.dat", "lock.lck"})
    MakeFile(name, "x");
  std::filesystem::create_directory(Path("folder.dat"));
  // Registered in upper case while the file on disk is in lower case, so the listing has to ignore
  // case to leave it out.
  RegisterHiddenFileName("LOCK.LCK");
  EXPECT_TRUE(IsHiddenFileName("lock.lck"));

  classlib::TStringList list;
  // An entry from before the call must be gone afterwards, or the count below would be 4.
  list.Add("stale");
  ListFiles(Path("*"), list, true);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "Alpha.dat");
  EXPECT_EQ(list[1], "beta.dat");
  EXPECT_EQ(list[2], "gamma.idx");

  ListFiles(Path("*.DAT"), list, false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "Alpha");
  EXPECT_EQ(list[1], "beta");

  ListFiles(Path("?eta.*"), list, true);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "beta.dat");

  // A missing folder gives an empty list, and the names from the previous call are cleared here
  // too.
  ListFiles(Path("missing/*"), list, true);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(OSFiles, FileDateTimeIsDosPackedLocalTime) {
  MakeFile("t.dat", "x");
  const int32_t stamp = GetFileDateTime(Path("t.dat"));
  ASSERT_NE(stamp, -1);
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // The date is the high half: years since 1980 from bit 9, the month in bits 5 to 8, the day
  // below. March 2024 gives 44 and 3. The cast comes before the shift because from 2044 on, 64
  // years after 1980, the top bit is set and a signed shift would drag the sign along.
  const uint32_t date = static_cast<uint32_t>(stamp) >> 16;
  EXPECT_EQ((date >> 9) + 1980, static_cast<uint32_t>(local.tm_year + 1900));
  EXPECT_EQ((date >> 5) & 15, static_cast<uint32_t>(local.tm_mon + 1));
  EXPECT_TRUE(OSFileExists(Path("T.DAT")));
  // A file dated before 1980 has no DOS time but still exists.
  struct timespec old_times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("t.dat").c_str(), old_times, 0), 0);
  EXPECT_EQ(GetFileDateTime(Path("t.dat")), -1);
  EXPECT_TRUE(OSFileExists(Path("t.dat")));
  EXPECT_EQ(GetFileDateTime(Path("missing")), -1);
  EXPECT_EQ(GetFileDateTime(dir_), -1);  // a folder
  EXPECT_FALSE(OSFileExists(dir_));
}

// ---- errors and small helpers ----

TEST(OSErrors, WindowsNumbersMapToEngineCodes) {
  // Several Windows numbers share one engine code, while 33, 206 and even 0, success, have none of
  // their own and answer KORMEL_OSUNKNOWN.
  const struct {
    uint32_t os;
    uint16_t engine;
  } cases[] = {{2, KORMEL_OSENOENT},  {3, KORMEL_OSENOENT},  {4, KORMEL_OSEMFILE},  {5, KORMEL_OSEACCES},  {32, KORMEL_OSEACCES},
               {65, KORMEL_OSEACCES}, {183, KORMEL_OSEACCES}, {6, KORMEL_OSEBADF}, {8, KORMEL_OSENOMEM},  {14, KORMEL_OSENOMEM},
               {15, KORMEL_OSENODEV}, {17, KORMEL_OSENOTSAM}, {33, KORMEL_OSUNKNOWN}, {206, KORMEL_OSUNKNOWN}, {0, KORMEL_OSUNKNOWN}};
  for (const auto& c : cases) EXPECT_EQ(OSErrorToEngineError(c.os), c.engine) << c.os;
  SetLastOSError(17);
  EXPECT_EQ(OSErrorToEngineError(), KORMEL_OSENOTSAM);
}

TEST(OSErrors, LastErrorIsPerThread) {
  SetLastOSError(5);
  std::thread([] {
    // A new thread starts with no error and does not inherit the 5 set by its creator; the 32 it
    // sets must not reach the creator either.
    EXPECT_EQ(LastOSError(), 0u);
    SetLastOSError(32);
  }).join();
  EXPECT_EQ(LastOSError(), 5u);
}

// The thread ID is kept per thread after the first ask: each thread, and the
// child of a fork (whose forking thread carries the parent's copy), must still
// get the kernel's own ID.
TEST(OSHelpers, ThreadIDIsEachThreadsOwnAlsoInAForkedChild) {
  // Asks the kernel directly on every call, so it is a reference that no kept copy can distort.
  const auto kernelID = [] { return static_cast<uint32_t>(syscall(SYS_gettid)); };
  ASSERT_EQ(CurrentThreadID(), kernelID());
  ASSERT_EQ(CurrentThreadID(), kernelID());  // from the kept copy
  uint32_t other = 0, otherKernel = 0;
  std::thread([&] {
    other = CurrentThreadID();
    otherKernel = kernelID();
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, CurrentThreadID());
  const uint32_t parent = CurrentThreadID();
  // Exit code bits: 1 the child got the parent's ID, 2 not its own; the same
  // for a thread started in the child (4, 8).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    if (CurrentThreadID() == parent) code |= 1;
    if (CurrentThreadID() != kernelID()) code |= 2;
    std::thread([&] {
      if (CurrentThreadID() == parent) code |= 4;
      if (CurrentThreadID() != kernelID()) code |= 8;
    }).join();
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Renewing the ID in the child must leave the parent's copy as it was.
  EXPECT_EQ(CurrentThreadID(), parent);
}

TEST(OSHelpers, RoundUpToMultiple) {
  const struct {
    int32_t a, b, result;
  } cases[] = {{17, 8, 24}, {16, 8, 16}, {0, 8, 0}, {1, 1, 1}, {1, 4096, 4096}, {-17, 8, -16 + 8}};
  for (const auto& c : cases) EXPECT_EQ(RoundUpToMultiple(c.a, c.b), c.result) << c.a << "," << c.b;
  EXPECT_THROW(RoundUpToMultiple(17, 0), std::invalid_argument);
  // INT32_MAX div 8 is 268435455; one more times 8 is 2^31, just past the largest 32-bit value.
  EXPECT_THROW(RoundUpToMultiple(INT32_MAX, 8), std::invalid_argument);
}

TEST(OSHelpers, ResizeBuffer) {
  char* buffer = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(ResizeBuffer(8, buffer, size, false));
  ASSERT_EQ(size, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], 0);
  buffer[7] = 'z';
  ASSERT_TRUE(ResizeBuffer(16, buffer, size, false));
  EXPECT_EQ(size, 16);
  EXPECT_EQ(buffer[7], 'z');
  EXPECT_EQ(buffer[15], 0);
  char* before = buffer;
  // A shrink that isn't allowed counts as a success and changes nothing; the caller learns from
  // size that the buffer is still 16 bytes.
  ASSERT_TRUE(ResizeBuffer(4, buffer, size, false));  // no permission to shrink
  EXPECT_EQ(size, 16);
  EXPECT_EQ(buffer, before);
  ASSERT_TRUE(ResizeBuffer(4, buffer, size, true));
  EXPECT_EQ(size, 4);
  // Size 0 frees the buffer even though shrinking isn't allowed.
  ASSERT_TRUE(ResizeBuffer(0, buffer, size, false));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(OSHelpers, TicksGuidsLocalesAndPaths) {
  // The counter wraps between the two readings: 16 ticks up to 2^32 and 16 after it make 32, which
  // unsigned subtraction gives without a special case.
  EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(TicksBetween(100, 250), 150u);

  const std::string guid = NewGUIDText();
  // 32 digits, 4 hyphens and 2 braces.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(guid[i], '-');
    else
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(guid[i])) || (guid[i] >= 'A' && guid[i] <= 'F'))
          << guid;
  }
  // The first digit of the third group carries the version.
  EXPECT_EQ(guid[15], '4');
  EXPECT_NE(NewGUIDText(), guid);

  EXPECT_EQ(MakeLanguageID(0x09, 0x01), 0x0409u);
  EXPECT_EQ(MakeLocaleID(1, 0x0407), 0x10407u);
  // 0x0C0A holds the primary language 0x0A in its low ten bits and the sublanguage 3 above them.
  EXPECT_EQ(PrimaryLanguageID(0x0C0A), 0x0Au);
  EXPECT_EQ(SubLanguageID(0x0C0A), 0x03u);
  EXPECT_TRUE(IsLocaleInstalled(0));

  EXPECT_EQ(NormalizePathDelimiters("a\\b\\c:d"), "a/b/c:d");
  EXPECT_EQ(GetTempDirectoryPath().back(), '/');
  EXPECT_FALSE(GetCurrentDirectoryPath().empty());
  EXPECT_NE(GetOSPlatform(), 1u);
  EXPECT_GT(GetOSVersion(), 2.0);
}

TEST(OSSync, SectionsAreReentrantAndSignalsManualReset) {
  TSection* section = AllocSection();
  InitSection(section);
  EnterSection(section);
  // The second entry by the same thread must not block. It also has to be matched by a second
  // leave, until which the other thread can't get in.
  EnterSection(section);
  bool other_entered = false;
  std::thread other([&] {
    TSectionLock lock(section);
    other_entered = true;
  });
  LeaveSection(section);
  LeaveSection(section);
  // After the join the other thread has left the section again, so its flag can be read and the
  // section taken down with nobody inside.
  other.join();
  EXPECT_TRUE(other_entered);
  DoneSection(section);
  FreeSection(section);
  EXPECT_EQ(section, nullptr);

  TSignal* signal = CreateSignal();
  EXPECT_EQ(WaitSignal(signal, 0), kWaitTimeout);
  std::thread setter([signal] { SetSignal(signal); });
  // The setter may run before or after this wait begins. Both orders work because a set signal
  // stays set.
  EXPECT_EQ(WaitSignal(signal, kWaitInfinite), kWaitSignalled);
  setter.join();
  EXPECT_EQ(WaitSignal(signal, 0), kWaitSignalled);  // stays set until reset
  ResetSignal(signal);
  EXPECT_EQ(WaitSignal(signal, 0), kWaitTimeout);
  CloseHandleAndNil(signal);
  EXPECT_EQ(signal, nullptr);
  EXPECT_EQ(WaitSignal(nullptr, 0), kWaitFailed);
}

}  // namespace
}  // namespace kormel
