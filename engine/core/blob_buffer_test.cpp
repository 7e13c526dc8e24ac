/*
 * Runs BLOB buffers through writes and reads against an in-memory block store and checks both the
 * plain contents and the headers that end up in the blocks. The cases cover stored and compressed
 * values, a corrupted block, and a value emptied after its first write. The last case needs no
 * store and checks the buffer's own bookkeeping.
 */
#include "engine/core/blob_buffer.h"

#include <gtest/gtest.h>

#include "engine/core/engine_hooks.h"
#include "engine/core/testing/memory_block_store.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::TMemoryBlockStore;

// Repeats a 13-character phrase to n bytes, so longer texts compress well; i % 13 stops short of
// the literal's terminator.
std::vector<uint8_t> Text(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("journal line "[i % 13]);
  return v;
}

TEST(BlobBufferTest, CompressedAndPlainValuesRoundTrip) {
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(int(level));
    TEngineHooks engine;
    TMemoryBlockStore store(46);
    TBlobBuffer blob(nullptr);
    blob.FieldDefinition.Compression = level;
    blob.Signature = 5;
    blob.Buffer = Text(1000);
    blob.IsDirty = true;
    WriteBlobBuffer(store, blob, engine);
    EXPECT_FALSE(blob.IsDirty);
    EXPECT_EQ(blob.Buffer, Text(1000));  // plain in memory after the write
    // BlockNumber started at 0, so the write took a free block and stored its number back.
    ASSERT_EQ(blob.BlockNumber, 1);
    const int32_t stored = store.Blocks[0].Header.TotalLength;
    if (level == 0) {
      EXPECT_EQ(stored, 1000);
    } else {
      std::vector<uint8_t> expected;
      engine.Compress(Text(1000).data(), 1000, level, expected);
      EXPECT_EQ(stored, static_cast<int32_t>(expected.size()));
      EXPECT_LT(stored, 1000);
    }

    TBlobBuffer back(nullptr);
    back.FieldDefinition.Compression = level;
    back.BlockNumber = blob.BlockNumber;
    back.Signature = 5;
    EXPECT_EQ(ReadBlobBuffer(store, back, engine), TBlobReadResult::brRead);
    EXPECT_EQ(back.Buffer, Text(1000));
  }
}

TEST(BlobBufferTest, DamagedCompressedContentsRaiseUncompress) {
  TEngineHooks engine;
  TMemoryBlockStore store(46);
  TBlobBuffer blob(nullptr);
  blob.FieldDefinition.Compression = 6;
  blob.Buffer = Text(300);
  WriteBlobBuffer(store, blob, engine);
  // Only a data byte changes. The header still passes the chain walk, so the error has to come
  // from decompression.
  store.Blocks[0].Data[5] ^= 0xFF;
  try {
    ReadBlobBuffer(store, blob, engine);
    FAIL() << "no error";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_UNCOMPRESS);
  }
}

TEST(BlobBufferTest, EmptyValueKeepsItsFirstBlock) {
  TEngineHooks engine;
  TMemoryBlockStore store(46);
  TBlobBuffer blob(nullptr);
  blob.FieldDefinition.Compression = 6;
  blob.Buffer = Text(100);
  WriteBlobBuffer(store, blob, engine);
  // With a first block already assigned, a zero-size write only rewrites that block's header:
  // TotalLength becomes 0 and the signature 8. The read then finds a total of 0, copies nothing
  // and skips decompression despite level 6.
  blob.Buffer.clear();
  blob.Signature = 8;
  WriteBlobBuffer(store, blob, engine);
  EXPECT_EQ(blob.BlockNumber, 1);
  EXPECT_EQ(store.Blocks[0].Header.TotalLength, 0);
  EXPECT_EQ(store.Blocks[0].Header.Signature, 8);
  EXPECT_EQ(ReadBlobBuffer(store, blob, engine), TBlobReadResult::brRead);
  EXPECT_TRUE(blob.Buffer.empty());
}

TEST(BlobBufferTest, SizeUseCountAndSavedCopy) {
  TBlobBuffer blob(nullptr);
  // The buffer is already empty, so SetSize returns before it marks anything dirty.
  blob.SetSize(0);
  EXPECT_FALSE(blob.IsDirty);
  blob.SetSize(4);
  EXPECT_TRUE(blob.IsDirty);
  EXPECT_EQ(blob.Buffer, std::vector<uint8_t>(4, 0));
  blob.Buffer[0] = 7;
  blob.SaveBuffer();
  // Changed after the save, so OldBuffer still holding 7 shows that it is a separate copy.
  blob.Buffer[0] = 9;
  EXPECT_EQ(blob.OldSize(), 4u);
  EXPECT_EQ(blob.OldBuffer[0], 7);
  // At 0 the count stays put; an unguarded decrement would wrap the uint16_t to 65535.
  blob.DecUseCount();
  EXPECT_EQ(blob.UseCount, 0);
  blob.IncUseCount();
  EXPECT_EQ(blob.UseCount, 1);
  EXPECT_TRUE(TSafeObject::IsObject(&blob));
}

}  // namespace
}  // namespace kormel
