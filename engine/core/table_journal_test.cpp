// The current journal's body digest must notice any damage of one or two
// bits: a damaged body that still counts would have its damaged old images
// written into the table by the rollback. And the journal file is made
// beside other processes that open the table meanwhile.
#include "engine/core/table_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/core/engine_file.h"
#include "engine/core/file_faults.h"
#include "engine/core/file_registry.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {
namespace {

constexpr size_t kJournalBlock = 32;

void FlipJournalBit(std::vector<uint8_t>& body, size_t bit) {
  body[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
}

// Every one- and two-bit flip within a block, the block alone and inside a
// longer body, over blocks of zeros, of ones and of seeded noise.
TEST(JournalDigestTest, EveryOneAndTwoBitFlipInABlockChangesTheDigest) {
  std::mt19937_64 random(20261214);
  std::vector<uint8_t> noise(3 * kJournalBlock);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const struct {
    const char* What;
    std::vector<uint8_t> Body;
    size_t Block;  // the block whose bits are flipped
  } cases[] = {
      {"zeros", std::vector<uint8_t>(kJournalBlock, 0), 0},
      {"ones", std::vector<uint8_t>(kJournalBlock, 0xFF), 0},
      {"noise, middle block", noise, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const uint64_t digest = JournalBodyDigest(c.Body.data(), c.Body.size());
    std::vector<uint8_t> body = c.Body;
    const size_t first = c.Block * kJournalBlock * 8;
    const size_t end = first + kJournalBlock * 8;
    int unchanged = 0;
    for (size_t a = first; a < end; ++a) {
      FlipJournalBit(body, a);
      if (JournalBodyDigest(body.data(), body.size()) == digest) ++unchanged;
      for (size_t b = a + 1; b < end; ++b) {
        FlipJournalBit(body, b);
        if (JournalBodyDigest(body.data(), body.size()) == digest) {
          ++unchanged;
          ADD_FAILURE() << "bits " << a << " and " << b << " flipped leave the digest";
        }
        FlipJournalBit(body, b);
      }
      FlipJournalBit(body, a);
    }
    EXPECT_EQ(unchanged, 0);
  }
}

// Pairs of bits drawn anywhere in a body of several blocks, the top bits of
// words weighted in as the damage a linear fold lets through.
TEST(JournalDigestTest, SampledBitPairsAcrossABodyChangeTheDigest) {
  std::mt19937_64 random(4105);
  std::vector<uint8_t> body(8 * kJournalBlock);
  for (uint8_t& b : body) b = static_cast<uint8_t>(random());
  const uint64_t digest = JournalBodyDigest(body.data(), body.size());
  const size_t bits = body.size() * 8;
  int unchanged = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    size_t a = random() % bits;
    size_t b = random() % bits;
    if (trial % 2 == 0) {  // the top bit of two words
      a = (a / 64) * 64 + 63;
      b = (b / 64) * 64 + 63;
    }
    if (a == b) continue;
    FlipJournalBit(body, a);
    FlipJournalBit(body, b);
    if (JournalBodyDigest(body.data(), body.size()) == digest) ++unchanged;
    FlipJournalBit(body, a);
    FlipJournalBit(body, b);
  }
  EXPECT_EQ(unchanged, 0);
}

// A flush makes the journal when it finds none, but an opener of the table
// in another process looks for it without any lock and may open the file
// between its making and the maker's exclusive hold. The flush must go on
// through the file as found. The look that finds nothing is a struck open;
// the other process's open is a descriptor of its own with a shared hold.
TEST(JournalFileTest, AJournalAnotherProcessOpenedWhileItWasMadeServesTheFlush) {
  testing::TTempFolder folder;
  const std::string data_name = folder.File("book.dat");
  const std::string journal_name = folder.File("book.jnl");
  std::ofstream(data_name, std::ios::binary) << std::string(64, 'd');
  std::ofstream(journal_name, std::ios::binary).flush();
  const int other = open(journal_name.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  TScopeGuard close_other([&] { close(other); });
  ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);

  TFileRegistry registry;
  TEngineFile data(registry);
  data.FileName = data_name;
  data.OpenFile();
  TTableJournal journal(registry);
  journal.Assign(journal_name, /*Exclusive=*/false, &data, nullptr, nullptr);
  journal.SetEnabled(true);
  ArmFileFault({.FileName = "book.jnl",
                .Operations = FileOperationBit(TFileOperation::Open),
                .FailAt = 1,
                .OSError = OS_ERROR_FILE_NOT_FOUND});
  TScopeGuard disarm([] { DisarmFileFault(); });

  journal.Cover(0, 8, 16);
  EXPECT_EQ(testing::CodeOf([&] { journal.WriteCovered(); }), 0);
  EXPECT_TRUE(FileFaultStruck());
  DisarmFileFault();
  // The batch counts: what the flush overwrites could be given back.
  EXPECT_TRUE(journal.Pending());
  journal.Close();
  data.CloseFile();
}

// A flush journals only the bytes its writes change, each write compared
// with the file's bytes before it: whatever the bytes written, named whole
// before, written again in the same flush or at the file's end, the cut
// flush is rolled back to the file as it was.
TEST(JournalChangedBytesTest, TheBytesAComparedWriteChangesAreRolledBack) {
  constexpr int64_t kBlock = 4096;
  std::vector<uint8_t> before(kBlock);
  for (int64_t i = 0; i < kBlock; ++i) before[i] = static_cast<uint8_t>(i * 7 + 3);
  const auto changed = [&](const std::vector<int64_t>& places) {
    std::vector<uint8_t> bytes = before;
    for (int64_t at : places) bytes[at] ^= 0x5A;
    return bytes;
  };
  // An entry put into a page moves every entry after it: from an odd place
  // on, each word differs up to the page's end.
  const auto shifted = [&](int64_t from, int64_t by) {
    std::vector<uint8_t> bytes = before;
    for (int64_t at = kBlock - 1; at >= from + by; --at) bytes[at] = bytes[at - by];
    for (int64_t at = from; at < from + by; ++at) bytes[at] = static_cast<uint8_t>(~before[at]);
    return bytes;
  };
  struct TWrite {
    int64_t Position;
    std::vector<uint8_t> Bytes;
    bool Compared;  // else a write the journal protects on its own
  };
  const struct {
    const char* What;
    std::vector<TWrite> Writes;
    uint64_t MostBodyBytes;  // what the journal may hold of them
  } cases[] = {
      {"a few bytes", {{0, changed({10, 11, 2000}), true}}, 256},
      {"first and last bytes", {{0, changed({0, kBlock - 1}), true}}, 256},
      {"nothing changed", {{0, before, true}}, 32},
      {"every byte", {{0, std::vector<uint8_t>(kBlock, 0xEE), true}}, kBlock + 64},
      {"compared again with other changes",
       {{0, changed({10}), true}, {0, changed({500, 3000}), true}},
       512},
      {"then written whole uncompared",
       {{0, changed({10}), true}, {0, changed({1200, 4000}), false}},
       kBlock + 256},
      {"half past the file's end", {{kBlock / 2, changed({100, kBlock - 1}), true}}, 256},
      {"moved from an odd place to the end", {{0, shifted(1001, 13), true}}, kBlock - 1001 + 96},
      {"moved near the end", {{0, shifted(kBlock - 11, 5), true}}, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    testing::TTempFolder folder;
    TFileRegistry registry;
    const std::string name = folder.File("table.dat");
    {
      std::ofstream out(name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(before.data()), kBlock);
    }
    TEngineFile data(registry);
    data.FileName = name;
    data.OpenFile();
    TTableJournal journal(registry);
    journal.Assign(folder.File("table.jnl"), false, &data, nullptr, nullptr);
    journal.SetEnabled(true);
    {
      TTableJournal::TFlushWindow window(journal);
      for (const TWrite& w : c.Writes) {
        std::vector<uint8_t> now(kBlock, 0);
        data.ReadAt(w.Position, now.data(), static_cast<int32_t>(kBlock), true);
        if (w.Compared) {
          journal.CoverChanged(0, w.Position, w.Bytes.data(), now.data(), kBlock);
          journal.WriteCovered();
          journal.ProtectCompared();
        } else {
          journal.Protect(0, w.Position, kBlock);
        }
        data.WriteAt(w.Position, w.Bytes.data(), static_cast<int32_t>(kBlock));
      }
    }
    EXPECT_LE(journal.BodyBytesWritten(), c.MostBodyBytes);
    // The flush is cut here: its journal counts.
    ASSERT_TRUE(journal.Pending());
    ASSERT_TRUE(journal.Restore());
    journal.ClearPending();
    EXPECT_EQ(data.GetSize(), kBlock);
    std::vector<uint8_t> after(kBlock);
    data.ReadAt(0, after.data(), static_cast<int32_t>(kBlock));
    EXPECT_EQ(after, before);
    journal.Close();
    data.CloseFile();
  }
}

}  // namespace
}  // namespace kormel
