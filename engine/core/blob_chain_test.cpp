/*
 * Drives WriteBlobChain and ReadBlobChain against a block store held in memory and checks the
 * stored headers as well as the contents. Blocks are numbered from 1 while the vector counts from
 * 0, so block n is store.Blocks[n - 1]. A write gives back the number of the first block through
 * first, and a read needs that number and the signature. The later tests damage headers after a
 * write and expect an error code from a walk that must end.
 */
#include "engine/core/blob_chain.h"

#include <gtest/gtest.h>

#include "engine/core/testing/error_code.h"
#include "engine/core/testing/memory_block_store.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TMemoryBlockStore;

// 46 is what the 18-byte block header leaves; the value sizes below are chosen around its
// multiples.
constexpr uint32_t kData = 46;  // a 64-byte block

// The step of 7 is odd, so the bytes repeat only after 256: with seed 1, block 1 starts with 1 and
// block 2 with 67 (1 + 46 * 7 = 323, less 256). Blocks joined in the wrong order would show in a
// comparison.
std::vector<uint8_t> ChainBytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(BlobChainTest, OneFullBlockThenOneByteMoreNeedsASecondBlock) {
  TMemoryBlockStore store(kData);
  int32_t first = 0;
  auto value = ChainBytes(kData);
  WriteBlobChain(store, first, 77, value.data(), kData);
  ASSERT_EQ(first, 1);
  ASSERT_EQ(store.BlocksUsed(), 1);
  EXPECT_EQ(store.Blocks[0].Header.Length, kData);
  EXPECT_EQ(store.Blocks[0].Header.NextNumber, 0);
  EXPECT_EQ(store.Blocks[0].Header.TotalLength, static_cast<int32_t>(kData));

  value = ChainBytes(kData + 1, 9);
  // first is still 1 from the earlier write, so this replaces the value in place: 47 bytes fill
  // block 1 and put one byte in a new block 2.
  WriteBlobChain(store, first, 78, value.data(), kData + 1);
  ASSERT_EQ(store.BlocksUsed(), 2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(store.Blocks[0].Header.NextNumber, 2);
  EXPECT_EQ(store.Blocks[0].Header.Signature, 78);
  const TBlockHeader& second = store.Blocks[1].Header;
  EXPECT_EQ(second.PrevNumber, 1);
  // Signature and total length stand in the first block of a chain; a follower carries zeros
  // there.
  EXPECT_EQ(second.Signature, 0);
  EXPECT_EQ(second.TotalLength, 0);
  EXPECT_EQ(second.Length, 1);

  std::vector<uint8_t> back;
  EXPECT_EQ(ReadBlobChain(store, first, 78, back), TBlobReadResult::brRead);
  EXPECT_EQ(back, value);
  EXPECT_EQ(ReadBlobChain(store, first, 77, back), TBlobReadResult::brChanged);
}

TEST(BlobChainTest, EmptyingKeepsTheChainAndAShorterValueReusesIt) {
  TMemoryBlockStore store(kData);
  int32_t first = 0;
  auto big = ChainBytes(kData * 3 + 5);
  WriteBlobChain(store, first, 1, big.data(), static_cast<uint32_t>(big.size()));
  ASSERT_EQ(store.BlocksUsed(), 4);

  WriteBlobChain(store, first, 2, nullptr, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(store.Blocks[0].Header.TotalLength, 0);
  EXPECT_EQ(store.Blocks[0].Header.Signature, 2);
  EXPECT_EQ(store.Blocks[0].Header.NextNumber, 2);  // still linked
  // Filled beforehand, so that the empty result proves the read clears what the caller passed in.
  std::vector<uint8_t> back{1, 2, 3};
  EXPECT_EQ(ReadBlobChain(store, first, 2, back), TBlobReadResult::brRead);
  EXPECT_TRUE(back.empty());

  auto small = ChainBytes(10, 5);
  WriteBlobChain(store, first, 3, small.data(), 10);
  EXPECT_EQ(store.BlocksUsed(), 4);  // nothing new taken
  EXPECT_EQ(store.Blocks[0].Header.NextNumber, 2);  // rest stays linked
  ASSERT_EQ(ReadBlobChain(store, first, 3, back), TBlobReadResult::brRead);
  EXPECT_EQ(back, small);

  // A longer value again walks the old chain before taking new blocks.
  auto longer = ChainBytes(kData * 4 + 1, 3);
  // 185 bytes need five blocks: the four already linked and one new.
  WriteBlobChain(store, first, 4, longer.data(), static_cast<uint32_t>(longer.size()));
  EXPECT_EQ(store.BlocksUsed(), 5);
  ASSERT_EQ(ReadBlobChain(store, first, 4, back), TBlobReadResult::brRead);
  EXPECT_EQ(back, longer);
}

TEST(BlobChainTest, NewBlocksComeFromTheFreeChainFirst) {
  TMemoryBlockStore store(kData);
  // Takes blocks 1 to 3 so that they exist; block 2 is then left off the free chain and must not
  // be handed out.
  for (int i = 0; i < 3; ++i) store.TakeFreeBlock();
  store.Blocks[2].Header.NextNumber = 1;  // free chain 3 -> 1
  store.FreeHead = 3;
  int32_t first = 0;
  auto value = ChainBytes(kData + 4);
  WriteBlobChain(store, first, 5, value.data(), static_cast<uint32_t>(value.size()));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(store.Blocks[2].Header.NextNumber, 1);
  EXPECT_EQ(store.FreeHead, 0);
  EXPECT_EQ(store.BlocksUsed(), 3);
  std::vector<uint8_t> back;
  ASSERT_EQ(ReadBlobChain(store, first, 5, back), TBlobReadResult::brRead);
  EXPECT_EQ(back, value);
}

// Each case gets a fresh chain 1 -> 2 -> 3 of full blocks, damages it and names the code the read
// must raise.
TEST(BlobChainTest, DamagedChainsAreRefused) {
  struct Case {
    const char* name;
    void (*damage)(TMemoryBlockStore&, int32_t& first);
    uint16_t code;
  } cases[] = {
      {"first block beyond the file", [](TMemoryBlockStore&, int32_t& f) { f = 4; }, KORMEL_MEMOCORRUPT},
      {"negative first block", [](TMemoryBlockStore&, int32_t& f) { f = -2; }, KORMEL_MEMOCORRUPT},
      {"link beyond the file",
       [](TMemoryBlockStore& s, int32_t&) { s.Blocks[0].Header.NextNumber = 9; }, KORMEL_MEMOCORRUPT},
      {"negative link",
       [](TMemoryBlockStore& s, int32_t&) { s.Blocks[0].Header.NextNumber = -1; }, KORMEL_MEMOCORRUPT},
      {"chain ends early",
       [](TMemoryBlockStore& s, int32_t&) { s.Blocks[1].Header.NextNumber = 0; }, KORMEL_ENDOFBLOB},
      {"loop through empty blocks",
       [](TMemoryBlockStore& s, int32_t&) {
         // Block 2 now links to itself and adds no bytes, so a walk that watched only the byte
         // count would never finish.
         s.Blocks[1].Header.Length = 0;
         s.Blocks[1].Header.NextNumber = 2;
       },
       KORMEL_MEMOCORRUPT},
      {"huge total length",
       [](TMemoryBlockStore& s, int32_t&) { s.Blocks[0].Header.TotalLength = 0x7FFFFFFF; },
       KORMEL_MEMOCORRUPT},
      {"negative total length",
       [](TMemoryBlockStore& s, int32_t&) { s.Blocks[0].Header.TotalLength = -5; }, KORMEL_MEMOCORRUPT},
      {"block length over a block",
       [](TMemoryBlockStore& s, int32_t&) { s.Blocks[1].Header.Length = kData + 1; }, KORMEL_MEMOCORRUPT},
  };
  for (const Case& c : cases) {
    TMemoryBlockStore store(kData);
    int32_t first = 0;
    auto value = ChainBytes(kData * 3);
    WriteBlobChain(store, first, 6, value.data(), static_cast<uint32_t>(value.size()));
    c.damage(store, first);
    std::vector<uint8_t> back;
    EXPECT_EQ(CodeOf([&] { ReadBlobChain(store, first, 6, back); }), c.code) << c.name;
  }
}

TEST(BlobChainTest, AFalseBlockCountCostsNoMoreMemoryThanTheBlocksRead) {
  // A header that claims far more blocks than the file has, as a verify
  // meets it before any repair: the total length "fits", the chain does not.
  struct TBoastingStore : TMemoryBlockStore {
    using TMemoryBlockStore::TMemoryBlockStore;
    bool Boast = false;
    // A million blocks of 46 bytes seem to hold 46,000,000 bytes, so the total length of
    // 40,000,000 set below passes a check against the file.
    int32_t BlocksUsed() override { return Boast ? 1000000 : TMemoryBlockStore::BlocksUsed(); }
  } store(kData);
  int32_t first = 0;
  auto value = ChainBytes(kData * 3);
  WriteBlobChain(store, first, 6, value.data(), static_cast<uint32_t>(value.size()));
  store.Boast = true;
  store.Blocks[0].Header.TotalLength = 40000000;
  std::vector<uint8_t> back;
  EXPECT_EQ(CodeOf([&] { ReadBlobChain(store, first, 6, back); }), KORMEL_ENDOFBLOB);
  // The limit is 2 MiB, against 40,000,000 bytes if the buffer were sized from the claimed length
  // at once.
  EXPECT_LT(back.capacity(), 2u << 20);
}

TEST(BlobChainTest, WritingAlongALoopingChainIsRefused) {
  TMemoryBlockStore store(kData);
  int32_t first = 0;
  auto value = ChainBytes(kData * 3);
  WriteBlobChain(store, first, 6, value.data(), static_cast<uint32_t>(value.size()));
  store.Blocks[1].Header.NextNumber = 1;  // 1 -> 2 -> 1
  // 230 bytes need five blocks, but the old chain comes back to block 1 after two; following it
  // would write later parts of the value over its first ones.
  auto longer = ChainBytes(kData * 5);
  EXPECT_EQ(CodeOf([&] {
              WriteBlobChain(store, first, 7, longer.data(), static_cast<uint32_t>(longer.size()));
            }),
            KORMEL_MEMOCORRUPT);
}

}  // namespace
}  // namespace kormel
