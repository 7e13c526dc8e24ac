// A process posting to a table is killed at random points; the table then
// verifies, or repairs to a table that verifies, and holds every record
// whose post had returned. KORMEL_CRASH_RUNS sets the number of kills (10
// by default; run with 50 or more by hand).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;

// What the child reports after each post returned: the operation and the
// record's number.
struct TReport {
  char Op;  // 'A' appended, 'M' modified, 'D' deleted
  int32_t Number;
};

class CrashTest : public testing::TableCheckFixture {
 protected:
  void MakeOrders(const std::string& name) {
    const std::vector<TFieldDefinition> fields = OrderFields();
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true)}));
  }

  static std::string NameOf(int32_t n) { return "K" + std::to_string(n); }

  // The child: appends K<n>; every third record is then modified, every
  // fifth deleted, found by its key.
  int PostForever(const std::string& name, int pipe_out) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    TDataCursor cursor(d);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    cursor.SetIndexName("ByName");
    auto report = [&](char op, int32_t n) {
      const TReport r{op, n};
      return write(pipe_out, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    };
    for (int32_t n = first_number_;; ++n) {
      PostOrder(cursor, NameOf(n), n);
      if (!report('A', n)) return 2;
      if (n % 3 != 1 && n % 5 != 2) continue;
      std::vector<uint8_t> image = NewRecord(cursor);
      PutText(cursor, image.data(), 1, NameOf(n));
      if (!cursor.Find(image.data(), 1, 0, nullptr, {})) return 5;
      if (cursor.GetCurrentRecord(image.data(), /*LockIt=*/false) != 0) return 3;
      if (cursor.GetCurrentRecord(image.data(), /*LockIt=*/true) != 0) return 3;
      if (TextOf(cursor, image.data(), 1) != NameOf(n)) {
        fprintf(stderr, "poster: wanted %s got %s\n", NameOf(n).c_str(), TextOf(cursor, image.data(), 1).c_str());
        return 4;
      }
      if (n % 5 == 2) {
        cursor.CancelRecord();
        cursor.DeleteRecord(image.data(), true);
        if (!report('D', n)) return 2;
      } else {
        PutInt(cursor, image.data(), 2, n + 1000);
        cursor.ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
        if (!report('M', n)) return 2;
      }
    }
  }

  // Forks the poster, kills it after delay_us, and answers the operations
  // it reported.
  std::vector<TReport> RunAndKill(const std::string& name, int delay_us) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int code = 99;
      try {
        code = PostForever(name, fds[1]);
      } catch (const std::exception& e) {
        fprintf(stderr, "poster: %s\n", e.what());
      }
      _exit(code);
    }
    close(fds[1]);
    usleep(static_cast<useconds_t>(delay_us));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the poster stopped by itself: " << WEXITSTATUS(status);
    std::vector<TReport> reports;
    TReport r{};
    while (read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) reports.push_back(r);
    close(fds[0]);
    return reports;
  }

  // Verify; on a finding (or a table that does not open) repair, then the
  // table must verify.
  void VerifyOrRepair(const std::string& name) {
    auto run = [&](bool verifyOnly) {
      TDataCursor* cursor = NewCursor(name, nullptr, true, false);
      bool result = false;
      const uint16_t code =
          CodeOf([&] { result = RepairTable(*cursor, {.VerifyOnly = verifyOnly}); });
      FreeCursor(cursor);
      return code == 0 && result;
    };
    if (run(true)) return;
    run(false);
    EXPECT_TRUE(run(true)) << "not sound after repair";
  }

  int32_t first_number_ = 1;
};

TEST_F(CrashTest, KilledPosterLeavesEveryReturnedPost) {
  const char* env = std::getenv("KORMEL_CRASH_RUNS");
  const int runs = env != nullptr ? std::max(1, std::atoi(env)) : 10;
  std::mt19937 random(20261212);
  MakeOrders("crash");
  std::map<std::string, int32_t> model;
  int32_t next = 1;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    first_number_ = next;
    const std::vector<TReport> reports =
        RunAndKill("crash", 2000 + static_cast<int>(random() % 40000));
    // The record of the operation under way at the kill may be in either
    // state: the last one reported, and the next one appended.
    int32_t last = next - 1;
    for (const TReport& r : reports) {
      last = r.Number;
      if (r.Op == 'A') model[NameOf(r.Number)] = r.Number;
      if (r.Op == 'M') model[NameOf(r.Number)] = r.Number + 1000;
      if (r.Op == 'D') model.erase(NameOf(r.Number));
    }
    next = last + 2;
    VerifyOrRepair("crash");
    const std::set<std::string> unsure = {NameOf(last), NameOf(last + 1)};
    std::map<std::string, int32_t> found;
    for (const std::string& row : Rows("crash")) {
      const size_t colon = row.find(':');
      found[row.substr(0, colon)] = std::stoi(row.substr(colon + 1));
    }
    for (const auto& [key, qty] : model) {
      if (unsure.count(key) != 0) continue;
      const auto it = found.find(key);
      ASSERT_NE(it, found.end()) << key << " was posted and is gone";
      EXPECT_EQ(it->second, qty) << key;
    }
    for (const auto& [key, qty] : found) {
      if (unsure.count(key) != 0) continue;
      EXPECT_EQ(model.count(key), 1u) << key << " was deleted";
    }
    // Whatever the unsure record became is what the table holds now.
    for (const std::string& key : unsure) {
      model.erase(key);
      if (found.count(key) != 0) model[key] = found[key];
    }
  }
}

// A kill inside a flush can leave a record slot written beyond the count in
// the data header: the table does not open until its header is repaired.
TEST_F(CrashTest, SlotBeyondTheHeaderCountIsRepaired) {
  MakeOrders("beyond");
  TDataCursor* cursor = NewCursor("beyond");
  const std::string path = folder.Path() + "/beyond.dat";
  PostOrder(*cursor, "ann", 1);
  const size_t one = testing::ReadFileBytes(path).size();
  PostOrder(*cursor, "bob", 2);
  FreeCursor(cursor);
  std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  const size_t slot = bytes.size() - one;
  // An append's record as a killed flush leaves it: written, not counted.
  std::vector<uint8_t> record(bytes.end() - static_cast<std::ptrdiff_t>(slot), bytes.end());
  std::memcpy(record.data() + kRecordIDOffset, "\x03\x00\x00\x00", 4);
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(slot));
  EXPECT_EQ(CodeOf([&] { NewCursor("beyond"); }), KORMEL_HEADERCORRUPT);
  VerifyOrRepair("beyond");
  // The copy repeats bob's unique name: the rebuilt index refuses it.
  EXPECT_EQ(Rows("beyond"), (std::vector<std::string>{"ann:1", "bob:2"}));
}

}  // namespace
}  // namespace kormel
