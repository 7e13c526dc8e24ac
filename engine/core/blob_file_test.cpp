/*
 * Exercises the BLOB file, its block buffers and the chain walk through the cache on real files in
 * a temporary folder. The usual course is Create, Store, Save, an optional Patch of the closed
 * file, then NewFile and OpenFile on the same path, so that what comes back was read from disk.
 * The raw offsets rest on a 512-byte header and 64-byte blocks: block n starts at 512 + (n - 1) *
 * 64. In a plain header the version is at byte 8, the signature at 12, the free pointer at 25 and
 * NextEndingBlock at 29.
 */
#include "engine/core/blob_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/core/data_engine.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TTableContextStub;
using testing::TTempFolder;

constexpr int32_t kBlockSize = 64;  // 46 data bytes a block

// The odd step keeps the bytes from repeating within 256, and block 2 of a value starts at seed +
// 86 (46 * 13 = 598, less 512), so swapped blocks would show.
std::vector<uint8_t> PatternBytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

class BlobFileTest : public ::testing::Test {
 public:
  // Declared first and so destroyed last, as files are made with engine.Files(). path is built
  // from folder and has to follow it.
  TDataEngine engine;
  TTempFolder folder;
  TTableContextStub table;
  std::string path = folder.Path() + "orders.blb";

  std::unique_ptr<TBlobFile> NewFile() {
    auto file = std::make_unique<TBlobFile>(engine.Files(), &table);
    file->FileName = path;
    // Has to be set before the open or create, which refuse a size that is not valid.
    file->BlobBlockSize = kBlockSize;
    return file;
  }
  std::unique_ptr<TBlobFile> Create() {
    auto file = NewFile();
    file->CreateFile();
    // CreateFile fills the header in memory; this forced write puts it in the file, and the cache
    // is set up before blocks are asked for.
    file->WriteHeader(true);
    file->InitializeBuffers();
    return file;
  }
  // Writes a value as a new BLOB and answers its first block.
  int32_t Store(TBlobFile& file, const std::vector<uint8_t>& value, int32_t signature) {
    TBlobFileBlocks blocks(file, nullptr);
    int32_t first = 0;
    WriteBlobChain(blocks, first, signature, value.data(), static_cast<uint32_t>(value.size()));
    return first;
  }
  std::vector<uint8_t> Load(TBlobFile& file, int32_t first, int32_t signature) {
    TBlobFileBlocks blocks(file, nullptr);
    std::vector<uint8_t> contents;
    EXPECT_EQ(ReadBlobChain(blocks, first, signature, contents), TBlobReadResult::brRead);
    return contents;
  }
  void Save(TBlobFile& file) {
    // Blocks go out before the header that counts them, and both before the close.
    file.FlushBuffers(false);
    file.WriteHeader(false);
    file.CloseFile();
  }
  std::vector<uint8_t> FileBytes() { return testing::ReadFileBytes(path); }
  void Patch(size_t offset, const std::vector<uint8_t>& bytes) {
    testing::PatchFileBytes(path, offset, bytes);
  }
};

TEST_F(BlobFileTest, SeveralBlocksWrittenClosedReopenedAndReadBack) {
  auto file = Create();
  auto a = PatternBytes(46, 1);        // exactly one block
  auto b = PatternBytes(46 * 3 + 7, 2);  // four blocks
  int32_t fa = Store(*file, a, 11);
  int32_t fb = Store(*file, b, 12);
  EXPECT_EQ(fa, 1);
  EXPECT_EQ(fb, 2);
  EXPECT_EQ(file->IOBlocksUsed(), 5);
  Save(*file);
  EXPECT_EQ(FileBytes().size(), 512u + 5 * kBlockSize);

  // The stored block images at their offsets.
  std::vector<uint8_t> bytes = FileBytes();
  const uint8_t* first = bytes.data() + 512 + kBlockSize;  // block 2
  EXPECT_EQ(GetLE32(first + 0), 0);                     // PrevNumber
  EXPECT_EQ(GetLE32(first + 4), 3);                     // NextNumber
  EXPECT_EQ(GetLE16(first + 8), 46);                    // Length
  EXPECT_EQ(GetLE32(first + 10), 12);                   // Signature
  EXPECT_EQ(GetLE32(first + 14), 46 * 3 + 7);           // TotalLength
  const uint8_t* last = bytes.data() + 512 + 4 * kBlockSize;  // block 5
  EXPECT_EQ(GetLE32(last + 0), 4);
  EXPECT_EQ(GetLE16(last + 8), 7);
  // Zero here and in the total length, since both belong to the first block of a chain.
  EXPECT_EQ(GetLE32(last + 10), 0);
  EXPECT_EQ(GetLE32(last + 14), 0);

  file = NewFile();
  file->OpenFile();
  file->CheckHeader();
  EXPECT_EQ(file->Header().UpdateStamp, 2);
  EXPECT_EQ(Load(*file, fa, 11), a);
  EXPECT_EQ(Load(*file, fb, 12), b);
  TBlobFileBlocks blocks(*file, nullptr);
  std::vector<uint8_t> contents;
  EXPECT_EQ(ReadBlobChain(blocks, fb, 99, contents), TBlobReadResult::brChanged);
}

TEST_F(BlobFileTest, FreeBlocksAreTakenBeforeNewOnes) {
  auto file = Create();
  Store(*file, PatternBytes(46 * 3, 1), 1);  // blocks 1..3
  // Put blocks 3 and 1 on the free chain (3 -> 1), as a repair might leave it.
  {
    TBlobFileBlocks blocks(*file, nullptr);
    TBlockHeader h;
    // The header is read first because WriteBlock sets four fields from it; with null data the
    // block's Length and contents stay.
    blocks.ReadBlock(3, h, nullptr, 0);
    h.NextNumber = 1;
    blocks.WriteBlock(3, h, nullptr, 0);
    blocks.ReadBlock(1, h, nullptr, 0);
    h.NextNumber = 0;
    blocks.WriteBlock(1, h, nullptr, 0);
  }
  file->SetNextFreeBlockNumber(3);
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 3);
  // 93 bytes need three blocks: 46, 46 and 1.
  auto value = PatternBytes(46 * 2 + 1, 5);
  int32_t first = Store(*file, value, 7);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(file->Header().NextFreeBlock, 0);
  EXPECT_EQ(file->IOBlocksUsed(), 4);  // 3, 1, then one new block
  EXPECT_EQ(Load(*file, first, 7), value);
  // The free chain is used up, so the answer is the next block at the end.
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 5);
}

TEST_F(BlobFileTest, BlockDataOperations) {
  auto file = Create();
  TBuffer* buffer = nullptr;
  // Asks the cache for the first block of an empty file, so the block is new and belongs to no
  // chain.
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, 1, false, 0, buffer));
  auto* block = static_cast<TBlock*>(buffer);
  auto data = PatternBytes(46, 3);
  EXPECT_EQ(block->PutBlockData(0, 46, data.data()), 46);
  EXPECT_EQ(block->Length(), 46);
  EXPECT_TRUE(block->IsDirty());
  uint8_t out[46] = {};
  EXPECT_EQ(block->GetBlockData(0, 20, out), 20);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 20), std::vector<uint8_t>(data.begin(), data.begin() + 20));
  block->TruncateBlockData(10);
  EXPECT_EQ(block->Length(), 10);
  // 46 bytes are asked for, but Length is now 10 and limits the copy.
  EXPECT_EQ(block->GetBlockData(0, 46, out), 10);
  EXPECT_EQ(CodeOf([&] { block->PutBlockData(0, 47, data.data()); }), KORMEL_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { block->GetBlockData(0, 47, out); }), KORMEL_INVALIDBLOBLEN);
  // Offset 46 is one past the last data byte, which is already refused.
  EXPECT_EQ(CodeOf([&] { block->TruncateBlockData(46); }), KORMEL_INVALIDBLOBLEN);
  // Each number alone fits a block, but 40 + 10 passes 46.
  EXPECT_EQ(CodeOf([&] { block->PutBlockData(40, 10, data.data()); }), KORMEL_INVALIDBLOBLEN);
  file->PutBuffer(buffer);
}

TEST_F(BlobFileTest, EncryptedHeaderAndBlocksAreCipherText) {
  table.Cipher = true;
  auto file = Create();
  auto value = PatternBytes(100, 9);
  int32_t first = Store(*file, value, 3);
  Save(*file);
  std::vector<uint8_t> bytes = FileBytes();
  EXPECT_NE(bytes[8], 6);  // version byte enciphered
  table.Cipher = false;
  // Any error will do: the header is decoded from cipher text, so which check fails depends on the
  // bytes.
  EXPECT_NE(CodeOf([&] { NewFile()->OpenFile(); }), 0);
  table.Cipher = true;
  file = NewFile();
  file->OpenFile();
  EXPECT_EQ(Load(*file, first, 3), value);
}

// Each round writes 100 bytes in three blocks, so NextEndingBlock is 4 and a free pointer of 9
// lies outside. The last case sets the lowest int32, where taking 1 away would overflow.
TEST_F(BlobFileTest, DamagedFilesAreRefusedCleanly) {
  struct Case {
    const char* name;
    std::function<void(BlobFileTest&)> damage;
    bool atOpen;  // refused by the open, else by the header check
    uint16_t code;
  } cases[] = {
      {"cut inside the header", [](BlobFileTest& t) { std::filesystem::resize_file(t.path, 100); },
       true, KORMEL_READERR},
      {"older version", [](BlobFileTest& t) { t.Patch(8, {5}); }, true, KORMEL_OLDVERSION},
      {"newer version", [](BlobFileTest& t) { t.Patch(8, {9}); }, true, KORMEL_BADSIGNATURE},
      {"wrong signature", [](BlobFileTest& t) { t.Patch(12, {1, 2, 3}); }, true, KORMEL_BADSIGNATURE},
      {"free pointer past the file", [](BlobFileTest& t) { t.Patch(25, {9, 0, 0, 0}); }, false,
       KORMEL_HEADERCORRUPT},
      {"more blocks than the file holds",
       [](BlobFileTest& t) { t.Patch(29, {0xFF, 0xFF, 0xFF, 0x7F}); }, false, KORMEL_HEADERCORRUPT},
      {"block count far below zero",
       [](BlobFileTest& t) { t.Patch(29, {0x00, 0x00, 0x00, 0x80}); }, false, KORMEL_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Create();
    Store(*file, PatternBytes(100, 1), 1);
    Save(*file);
    c.damage(*this);
    file = NewFile();
    if (c.atOpen) {
      EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), c.code);
    } else {
      // The open looks at version and signature alone, so these files open and CheckHeader has to
      // find the damage.
      file->OpenFile();
      EXPECT_EQ(CodeOf([&] { file->CheckHeader(); }), c.code);
    }
  }
  auto file = NewFile();
  // The block size is checked ahead of the file itself, so the damage left by the last case plays
  // no part.
  file->BlobBlockSize = 20;
  EXPECT_EQ(CodeOf([&] { file->OpenFile(); }), KORMEL_BLOBLIMIT);
}

TEST_F(BlobFileTest, LoopingChainOnDiskIsRefused) {
  auto file = Create();
  int32_t first = Store(*file, PatternBytes(46 * 3, 1), 4);
  Save(*file);
  // Block 3's link back to block 2, and no data in block 3: a loop.
  Patch(512 + 2 * kBlockSize + 4, {2, 0, 0, 0});
  // A walk without a limit would go 1, 2, 3, 2 and gather 46 + 46 + 0 + 46 = 138 bytes, just the
  // total length, with block 2 taken twice. With three blocks in the file, a fourth step proves a
  // loop.
  Patch(512 + 2 * kBlockSize + 8, {0, 0});
  file = NewFile();
  file->OpenFile();
  file->CheckHeader();
  TBlobFileBlocks blocks(*file, nullptr);
  std::vector<uint8_t> contents;
  EXPECT_EQ(CodeOf([&] { ReadBlobChain(blocks, first, 4, contents); }), KORMEL_MEMOCORRUPT);
  EXPECT_EQ(CodeOf([&] { ReadBlobChain(blocks, 4, 4, contents); }), KORMEL_MEMOCORRUPT);  // past the end
  EXPECT_EQ(file->IOBlocksUsed(), 3);  // nothing appended by the reads
}

TEST_F(BlobFileTest, RepairFindingsAndFixes) {
  auto file = Create();
  Store(*file, PatternBytes(46 * 2, 1), 1);
  Save(*file);
  std::filesystem::resize_file(path, 512 + 2 * kBlockSize + 5);  // partial block
  // A free pointer of 10 is wrong by the claimed count of 8 as well as by the true 2, so verify
  // and repair report it alike.
  Patch(25, {10, 0, 0, 0});                                       // free pointer
  Patch(29, {9, 0, 0, 0});                                        // block count
  file = NewFile();
  file->OpenFile();
  EXPECT_FALSE(file->RepairHeader(nullptr, true));
  EXPECT_EQ(table.Lines, (std::vector<std::string>{
                             "BLOB blocks not aligned on even block size boundaries",
                             "Physical BLOB block count not correct",
                             "Invalid free BLOB block pointer in header"}));
  EXPECT_EQ(file->GetSize(), 512 + 2 * kBlockSize + 5);
  table.Lines.clear();
  // False again, as the result tells what was found and not what is left.
  EXPECT_FALSE(file->RepairHeader(nullptr, false));
  EXPECT_EQ(table.Lines, (std::vector<std::string>{
                             "BLOB blocks not aligned on even block size boundaries, error fixed",
                             "Physical BLOB block count not correct, error fixed",
                             "Invalid free BLOB block pointer in header, error fixed"}));
  EXPECT_EQ(file->GetSize(), 512 + 2 * kBlockSize);
  EXPECT_EQ(file->Header().NextEndingBlock, 3);
  EXPECT_EQ(file->Header().NextFreeBlock, 0);
  EXPECT_TRUE(file->IsHeaderDirty());
  // Does not raise now: two blocks are claimed and two are held.
  file->CheckHeader();
  table.Lines.clear();
  EXPECT_TRUE(file->RepairHeader(nullptr, false));
  EXPECT_TRUE(table.Lines.empty());
}

TEST_F(BlobFileTest, EmptyFileHoldsNoBlock) {
  auto file = Create();
  Save(*file);
  EXPECT_EQ(FileBytes().size(), 512u);
  file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->Header().NextEndingBlock, 1);
  EXPECT_TRUE(file->ValidFreeBlockNumber(0));
  // Block 1 does not exist yet, while 0 stands for an empty free chain.
  EXPECT_FALSE(file->ValidFreeBlockNumber(1));
  file->CheckHeader();
  file->ClearHeader();
  EXPECT_EQ(file->Header().UpdateStamp, 0);
}

}  // namespace
}  // namespace kormel
