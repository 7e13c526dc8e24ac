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

}  // namespace
}  // namespace kormel
