// The current journal's body digest must notice any damage of one or two
// bits: a damaged body that still counts would have its damaged old images
// written into the table by the rollback.
#include "engine/core/table_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/testing/temp_folder.h"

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

// Only the bytes a flush changes are journaled, yet every byte it changes
// is: what the journal was told ahead of the write (a disk form made before
// it) counts for nothing against the bytes the write brings, and the
// rollback of the cut flush gives the file back as it was.
// A file object that holds its bytes as the one that wrote them last does.
class TKeptBytesFile : public TEngineFile {
 public:
  TKeptBytesFile(TFileRegistry& Registry, std::vector<uint8_t> Kept)
      : TEngineFile(Registry), FKept(std::move(Kept)) {}
  bool CopyWrittenBytes(int64_t Position, void* Buffer, int32_t NumBytes) override {
    if (Position < 0 || NumBytes <= 0 || Position + NumBytes > static_cast<int64_t>(FKept.size()))
      return false;
    std::memcpy(Buffer, FKept.data() + Position, static_cast<size_t>(NumBytes));
    return true;
  }

 private:
  std::vector<uint8_t> FKept;
};

TEST(JournalChangedBytesTest, TheBytesAWriteChangesAreRolledBackWhateverWasNamedAhead) {
  constexpr size_t kBlock = 4096;
  std::vector<uint8_t> before(kBlock);
  for (size_t i = 0; i < kBlock; ++i) before[i] = static_cast<uint8_t>(i * 7 + 3);
  const auto changed = [&](std::vector<size_t> places) {
    std::vector<uint8_t> bytes = before;
    for (size_t at : places) bytes[at] ^= 0x5A;
    return bytes;
  };
  const struct {
    const char* What;
    bool Kept;        // the file object holds the old bytes
    bool NamedAhead;  // its disk form is told the journal before the write
    std::vector<uint8_t> Named;
    std::vector<uint8_t> Written;
  } cases[] = {
      {"named as written", true, true, changed({10, 11, 2000}), changed({10, 11, 2000})},
      {"written changes more", true, true, changed({10}), changed({10, 3000, kBlock - 1})},
      {"named changes not written", true, true, changed({0, 500}), changed({1200})},
      {"nothing named ahead", true, false, {}, changed({0, 64, kBlock - 1})},
      {"nothing kept, named ahead", false, true, changed({10}), changed({10, 3000})},
      {"nothing kept, read back", false, false, {}, changed({7, 4000})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    testing::TTempFolder folder;
    TFileRegistry registry;
    const std::string name = folder.File("table.dat");
    {
      std::ofstream out(name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(kBlock));
    }
    TKeptBytesFile data(registry, c.Kept ? before : std::vector<uint8_t>{});
    data.FileName = name;
    data.OpenFile();
    TTableJournal journal(registry);
    journal.Assign(folder.File("table.jnl"), false, &data, nullptr, nullptr);
    journal.SetEnabled(true);
    {
      TTableJournal::TFlushWindow window(journal);
      if (c.NamedAhead) {
        journal.CoverChanged(0, 0, c.Named.data(), kBlock, /*ReadBack=*/false);
        journal.WriteCovered();
      }
      journal.Protect(0, 0, kBlock, c.Written.data());
      data.WriteAt(0, c.Written.data(), static_cast<int32_t>(kBlock));
    }
    // Without the old bytes at hand, what is named ahead is named whole.
    if (c.Kept || !c.NamedAhead) {
      EXPECT_LT(journal.BodyBytesWritten(), 512u) << "a few changed bytes, not the block";
    }
    // The flush is cut here: its journal counts.
    ASSERT_TRUE(journal.Pending());
    ASSERT_TRUE(journal.Restore());
    journal.ClearPending();
    std::vector<uint8_t> after(kBlock);
    data.ReadAt(0, after.data(), static_cast<int32_t>(kBlock));
    EXPECT_EQ(after, before);
    journal.Close();
    data.CloseFile();
  }
}

}  // namespace
}  // namespace kormel
