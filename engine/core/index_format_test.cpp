#include "engine/core/index_format.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/index_page.h"
#include "engine/core/key_image.h"
#include "engine/core/testing/index_fixture.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::MakeIndex;

std::vector<uint8_t> PageBytes(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(IndexFormatTest, HeaderImageIsByteExact) {
  TIndexHeader h;
  h.UpdateStamp = 0x01020304;
  h.VersionNum = 6;
  h.FileSignature = MD5DigestOfString("KORMEL_SIG");
  h.NextFreePage = 7;
  h.NextEndingPage = 9;
  h.IndexCount = 2;
  h.RootPages[0] = 3;
  h.RootPages[31] = -2;
  h.DataRootPages[31] = 5;
  h.IsDirty = true;
  uint8_t image[kIndexHeaderSize];
  EncodeIndexHeader(h, image);
  EXPECT_EQ(std::vector<uint8_t>(image, image + 9), PageBytes({4, 3, 2, 1, 0, 0, 0, 0, 6}));
  uint8_t digest[16];
  h.FileSignature.ToBytes(digest);
  EXPECT_EQ(0, std::memcmp(image + 9, digest, 16));
  EXPECT_EQ(GetLE32(image + 25), 7);
  EXPECT_EQ(GetLE32(image + 29), 9);
  EXPECT_EQ(image[33], 2);
  EXPECT_EQ(GetLE32(image + 34), 3);
  EXPECT_EQ(GetLE32(image + 34 + 31 * 4), -2);
  EXPECT_EQ(GetLE32(image + 162 + 31 * 4), 5);
  EXPECT_EQ(image[290], 1);
  for (size_t i = 291; i < kIndexHeaderSize; ++i) ASSERT_EQ(image[i], 0) << i;
  const TIndexHeader back = DecodeIndexHeader(image);
  EXPECT_EQ(back.UpdateStamp, h.UpdateStamp);
  EXPECT_EQ(back.RootPages, h.RootPages);
  EXPECT_EQ(back.DataRootPages, h.DataRootPages);
  EXPECT_TRUE(SameMD5Digest(back.FileSignature, h.FileSignature));
}

TEST(IndexFormatTest, DefinitionImageIsByteExact) {
  TIndexDefinition d = MakeIndex("ByName", {1, 0xFFFF}, 15, false, kcBoth);
  d.KeyCaseInsensitive = true;
  d.KeyDescending = true;
  d.KeyDescendingFields[1] = 1;
  d.NoKeyStatistics = true;
  d.RemoveIndex = true;
  uint8_t image[kIndexDefinitionSize];
  EncodeIndexDefinition(d, image);
  EXPECT_EQ(image[0], 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 1), 6), "ByName");
  EXPECT_EQ(GetLE16(image + 61), 15);
  EXPECT_EQ(image[126], 1);  // descending
  EXPECT_EQ(image[127], 1);  // case-insensitive
  EXPECT_EQ(image[128], 0);  // not unique
  EXPECT_EQ(image[129], 3);
  EXPECT_EQ(image[130], 2);
  EXPECT_EQ(image[131], 0);
  EXPECT_EQ(image[132], 1);
  EXPECT_EQ(GetLE16(image + 259), 1);
  EXPECT_EQ(GetLE16(image + 261), 0xFFFF);
  EXPECT_EQ(image[515], 1);
  EXPECT_EQ(image[517], 1);
  for (size_t i = 518; i < kIndexDefinitionSize; ++i) ASSERT_EQ(image[i], 0) << i;
  const TIndexDefinition back = DecodeIndexDefinition(image);
  EXPECT_EQ(back.IndexName, "ByName");
  EXPECT_EQ(back.KeyFields, d.KeyFields);
  EXPECT_EQ(back.KeyDescendingFields, d.KeyDescendingFields);
  EXPECT_TRUE(back.KeyCaseInsensitive && back.NoKeyStatistics && !back.KeyUnique);

  // A stored name length beyond 60 is read as far as the image reaches.
  d.IndexName = std::string(80, 'x');
  EncodeIndexDefinition(d, image);
  EXPECT_EQ(image[0], 60);
  image[0] = 255;
  EXPECT_EQ(DecodeIndexDefinition(image).IndexName.size(), 255u);
}

TEST(IndexFormatTest, PageHeaderImage) {
  TPageHeader h{ptLeaf, 0x0102, -1, 0x10, 0x0304};
  uint8_t image[kPageHeaderSize];
  EncodePageHeader(h, image);
  EXPECT_EQ(std::vector<uint8_t>(image, image + 13),
            PageBytes({2, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 4, 3}));
  const TPageHeader back = DecodePageHeader(image);
  EXPECT_EQ(back.NumberOfKeys, 0x0102);
  EXPECT_EQ(back.LeftNumber, -1);
  EXPECT_EQ(back.CompressedSize, 0x0304);
}

// ---- pages through the index file ----

class PageTest : public testing::IndexFileFixture {
 public:
  void SetUp() override { CreateIndexFile(); }

  // Writes a page to an image the size of a page block.
  std::vector<uint8_t> Image(TPage* page) {
    std::vector<uint8_t> block(static_cast<size_t>(index->IOBlockSize()), 0xEE);
    page->Write(block.data());
    return block;
  }

  int32_t AddIndex(const TIndexDefinition& d) {
    index->AddSecondaryIndex(d);
    return index->IndexCount();
  }
};

TEST_F(PageTest, GoldenEntriesOfEachStoredForm) {
  // Key images (12 bytes) of the non-unique index on Code, records 7 and 8.
  const std::vector<uint8_t> k1 = PageBytes({1, 'A', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 7});
  const std::vector<uint8_t> k2 = PageBytes({1, 'A', 'B', 0, 0, 0, 0, 0, 0x80, 0, 0, 8});
  struct Case {
    const char* name;
    uint8_t compression;
    uint8_t pageType;
    bool noStatistics;
    std::vector<uint8_t> entries;  // stored after the header
  } cases[] = {
      {"leaf, none", kcNone, ptLeaf, false,
       PageBytes({1, 'A', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 7, 7, 0, 0, 0,
              1, 'A', 'B', 0, 0, 0, 0, 0, 0x80, 0, 0, 8, 8, 0, 0, 0})},
      {"leaf, leading", kcLeading, ptLeaf, false,
       PageBytes({0, 1, 'A', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 7, 7, 0, 0, 0,
              2, 'B', 0, 0, 0, 0, 0, 0x80, 0, 0, 8, 8, 0, 0, 0})},
      {"leaf, trailing", kcTrailing, ptRootLeaf, false,
       PageBytes({6, 1, 'A', 0x80, 0, 0, 7, 7, 0, 0, 0,
              5, 1, 'A', 'B', 0x80, 0, 0, 8, 8, 0, 0, 0})},
      {"leaf, both", kcBoth, ptLeaf, false,
       PageBytes({0, 6, 1, 'A', 0x80, 0, 0, 7, 7, 0, 0, 0,
              2, 5, 'B', 0x80, 0, 0, 8, 8, 0, 0, 0})},
      {"internal with statistics", kcBoth, ptInternal, false,
       PageBytes({1, 'A', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 7, 7, 0, 0, 0, 3, 0, 0, 0,
              1, 'A', 'B', 0, 0, 0, 0, 0, 0x80, 0, 0, 8, 8, 0, 0, 0, 3, 0, 0, 0})},
      {"root without statistics", kcBoth, ptRoot, true,
       PageBytes({1, 'A', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 7, 7, 0, 0, 0,
              1, 'A', 'B', 0, 0, 0, 0, 0, 0x80, 0, 0, 8, 8, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIndexDefinition d = MakeIndex("I" + std::to_string(index->IndexCount()), {2}, 12, false,
                                   c.compression);
    d.NoKeyStatistics = c.noStatistics;
    const int32_t pos = AddIndex(d);
    TPage* page = AppendPage(pos, c.pageType);
    int32_t k = 0;
    page->InsertKey(k1.data(), k);
    page->SetRecordNumber(k, 7);
    page->SetLowerKeyCount(k, 3);
    page->InsertKey(k2.data(), k);
    page->SetRecordNumber(k, 8);
    page->SetLowerKeyCount(k, 3);
    const bool compressed = IsCompressedLeaf(page->Format(), c.pageType);
    EXPECT_EQ(page->CompressedSize(), compressed ? c.entries.size() : 0u);
    const auto image = Image(page);
    EXPECT_EQ(image[0], c.pageType);
    EXPECT_EQ(GetLE16(image.data() + 1), 2);
    EXPECT_EQ(GetLE16(image.data() + 11), compressed ? c.entries.size() : 0u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 13, image.begin() + 13 + c.entries.size()),
              c.entries);
    for (size_t i = 13 + c.entries.size(); i < image.size(); ++i) ASSERT_EQ(image[i], 0) << i;
    index->PutBuffer(page);
  }
}

// Uncompressed pages of every stored entry length around the word sizes,
// full to their last entry: each entry is its key and number (and, in an
// internal page with statistics, its count) and nothing of them or of the
// keys around them spills into the zeros after the last.
TEST_F(PageTest, EveryUncompressedEntryLengthIsStoredExactly) {
  const struct {
    const char* name;
    uint8_t pageType;
    bool noStatistics;
  } forms[] = {{"leaf", ptLeaf, false},
               {"internal with statistics", ptInternal, false},
               {"root without statistics", ptRoot, true}};
  // One index, its key size and statistics set for each case.
  const int32_t pos = AddIndex(MakeIndex("U", {2}, 4, true, kcNone));
  for (const auto& form : forms) {
    for (const uint16_t ks : {1, 3, 4, 5, 8, 11, 12, 13, 20, 21, 24, 28, 29, 36, 60}) {
      SCOPED_TRACE(std::string(form.name) + ", key of " + std::to_string(ks));
      TIndexDefinition d = index->GetIndexDefinition(pos);
      d.KeySize = ks;
      d.NoKeyStatistics = form.noStatistics;
      index->SetIndexDefinition(pos, d);
      TPage* page = AppendPage(pos, form.pageType);
      const bool with_count = form.pageType != ptLeaf && !form.noStatistics;
      const size_t stored = ks + (with_count ? 8u : 4u);
      const int32_t keys = std::min<int32_t>(page->MaximumKeys(), 40);
      std::vector<uint8_t> expected;
      for (int32_t n = 0; n < keys; ++n) {
        std::vector<uint8_t> key(ks);
        for (uint16_t i = 0; i < ks; ++i) key[i] = static_cast<uint8_t>(0x11 * (n + 1) + i);
        // Ascending keys: the first byte orders them.
        key[0] = static_cast<uint8_t>(n + 1);
        int32_t k = page->NumberOfKeys();
        page->InsertKey(key.data(), k);
        page->SetRecordNumber(k, 0x01020304 + n);
        if (with_count) page->SetLowerKeyCount(k, 0x0A0B0C00 + n);
        expected.insert(expected.end(), key.begin(), key.end());
        uint8_t number[8];
        PutLE32(number, static_cast<uint32_t>(0x01020304 + n));
        PutLE32(number + 4, static_cast<uint32_t>(0x0A0B0C00 + n));
        expected.insert(expected.end(), number, number + (with_count ? 8 : 4));
      }
      ASSERT_EQ(expected.size(), stored * static_cast<size_t>(keys));
      // A key put on and taken off again leaves its bytes in the page's
      // memory past the last entry.
      std::vector<uint8_t> extra(ks, 0xFF);
      int32_t last = page->NumberOfKeys();
      page->InsertKey(extra.data(), last);
      page->SetRecordNumber(last, -1);
      page->DeleteKey(last);
      const auto image = Image(page);
      EXPECT_EQ(GetLE16(image.data() + 1), keys);
      EXPECT_EQ(std::vector<uint8_t>(image.begin() + 13, image.begin() + 13 + expected.size()),
                expected);
      for (size_t i = 13 + expected.size(); i < image.size(); ++i) ASSERT_EQ(image[i], 0) << i;
      // Written again over itself, the slot's zeros are taken as they are:
      // the page's bytes must end where its entries do.
      std::vector<uint8_t> slot = image;
      page->Encode(slot.data(), 13 + static_cast<int32_t>(expected.size()));
      EXPECT_EQ(slot, image);
      index->PutBuffer(page);
    }
  }
}

// Keys arriving in order go on the end of a page a batch at a time; the
// page is then the one that inserting each after the last entry, with its
// number, leaves, up to the key that overflows it, which is removed again.
TEST_F(PageTest, AppendingKeysLeavesWhatInsertingThemLastLeaves) {
  for (const uint8_t compression : {uint8_t{0}, kcLeading, kcTrailing, kcBoth}) {
    SCOPED_TRACE(int(compression));
    const int32_t pos = AddIndex(MakeIndex("A" + std::to_string(index->IndexCount()), {2}, 12,
                                           false, compression));
    // Shared beginnings and zero tails of varying length, for the counts.
    constexpr int32_t kKeys = 400;
    std::vector<uint8_t> keys(12 * kKeys, 0);
    std::vector<int32_t> numbers(kKeys);
    for (int32_t n = 0; n < kKeys; ++n) {
      uint8_t* key = keys.data() + 12 * n;
      key[0] = 1;
      key[1] = static_cast<uint8_t>('a' + n / 20);
      for (int b = 2; b < 2 + n % 9; ++b) key[b] = static_cast<uint8_t>('a' + n % 20 + b % 2);
      numbers[static_cast<size_t>(n)] = 100 + n;
    }
    TPage* inserted = AppendPage(pos, ptLeaf);
    int32_t fitted = 0;
    for (; fitted < kKeys; ++fitted) {
      int32_t k = inserted->NumberOfKeys();
      inserted->InsertKey(keys.data() + 12 * fitted, k);
      inserted->SetRecordNumber(k, numbers[static_cast<size_t>(fitted)]);
      if (inserted->PageDataOverflowed()) {
        inserted->DeleteKey(k);
        break;
      }
    }
    ASSERT_LT(fitted, kKeys);
    TPage* appended = AppendPage(pos, ptLeaf);
    // In batches of 7, the last one running past the page's end.
    int32_t taken = 0;
    for (int32_t got = 1; got > 0 && taken < kKeys; taken += got)
      got = appended->AppendKeys(keys.data() + 12 * taken, 12, numbers.data() + taken,
                                 std::min(7, kKeys - taken));
    EXPECT_EQ(taken, fitted);
    EXPECT_EQ(appended->CompressedSize(), inserted->CompressedSize());
    EXPECT_TRUE(appended->IsDirty());
    EXPECT_EQ(Image(appended), Image(inserted));
    index->PutBuffer(appended);
    index->PutBuffer(inserted);
  }
}

// A page written where a longer or shorter one was written before, filling
// only the tail that block left not zero, gives the bytes it gives over a
// block of any content.
TEST_F(PageTest, APageWrittenOverAnEarlierOneGivesTheSameBytes) {
  const size_t block = static_cast<size_t>(index->IOBlockSize());
  for (const uint8_t compression : {uint8_t{0}, kcLeading, kcTrailing, kcBoth}) {
    SCOPED_TRACE(int(compression));
    const int32_t pos = AddIndex(MakeIndex("W" + std::to_string(index->IndexCount()), {2}, 12,
                                           false, compression));
    std::vector<uint8_t> slot(block, 0xEE);
    int32_t zero_from = static_cast<int32_t>(block);
    // Pages of these key counts in turn through one slot: longer, shorter,
    // empty, longer again.
    for (const int32_t keys : {20, 50, 3, 0, 45, 44}) {
      SCOPED_TRACE(keys);
      TPage* page = AppendPage(pos, ptLeaf);
      for (int32_t n = 0; n < keys; ++n) {
        uint8_t key[12] = {1, static_cast<uint8_t>('a' + n / 20),
                           static_cast<uint8_t>('a' + n % 20)};
        int32_t k = page->NumberOfKeys();
        page->InsertKey(key, k);
        page->SetRecordNumber(k, 100 + n);
      }
      ASSERT_FALSE(page->PageDataOverflowed());
      zero_from = page->Encode(slot.data(), zero_from);
      EXPECT_EQ(slot, Image(page));
      index->PutBuffer(page);
    }
  }
}

TEST_F(PageTest, CompressedSizesFollowTheDocumentedExamples) {
  // Unique, KeySize 10 (Name), compression 1: keys sharing their first six
  // bytes store 15 bytes first and 9 bytes each after.
  const int32_t pos = AddIndex(MakeIndex("ByName", {1}, 10, true, kcLeading));
  TPage* page = AppendPage(pos, ptLeaf);
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> key = PageBytes({1, 'a', 'b', 'c', 'd', 'e', static_cast<int>('f' + i), 0, 0, 0});
    int32_t k = i;
    page->InsertKey(key.data(), k);
  }
  EXPECT_EQ(page->CompressedSize(), 15u + 3 * 9);
  EXPECT_EQ(Image(page).size(), 1024u);
  index->PutBuffer(page);

  // Compression 3 with long zero runs: both counts stop at 254.
  TPageFormat f{300, true, kcBoth, false};
  std::vector<uint8_t> zeros(300, 0);
  uint8_t d = 0, t = 0;
  CalcEntryCounts(f, nullptr, zeros.data(), d, t);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(t, 254);
  CalcEntryCounts(f, zeros.data(), zeros.data(), d, t);
  EXPECT_EQ(d, 254);
  EXPECT_EQ(t, 46);
  EXPECT_EQ(StoredEntrySize(f, ptLeaf, d, t), 6u);
}

TEST_F(PageTest, EmptyPageIsItsHeaderAndPositionsFollowThePageSize) {
  TPage* page = AppendPage(0, ptRootLeaf);
  const auto image = Image(page);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 13),
            PageBytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (size_t i = 13; i < image.size(); ++i) ASSERT_EQ(image[i], 0);
  page->Read(image.data());
  EXPECT_EQ(page->NumberOfKeys(), 0);
  EXPECT_EQ(page->Size(), 0);
  EXPECT_EQ(page->GetRecordNumber(1), 0);
  EXPECT_EQ(page->GetLowerKeyCount(1), 0);
  index->PutBuffer(page);
  // Page 3 of 4,096-byte pages lies at 33,280; of 1,024-byte pages at 27,136.
  EXPECT_EQ(index->HeaderSize() + 2 * 4096, 33280);
  EXPECT_EQ(index->HeaderSize() + 2 * index->IOBlockSize(), 27136);
}

// A compressed leaf given back to the free-page chain with its entries still
// in it stores no key but the compressed size they had; taking the page from
// the chain must read it as the empty page it is.
TEST_F(PageTest, EmptyPageIgnoresTheCompressedSizeItCarries) {
  const int32_t pos = AddIndex(MakeIndex("ByCode", {2}, 12, false, kcBoth));
  TPage* page = AppendPage(pos, ptLeaf);
  auto image = Image(page);
  PutLE16(image.data() + 11, 23);
  page->Read(image.data());
  EXPECT_EQ(page->NumberOfKeys(), 0);
  EXPECT_EQ(page->CompressedSize(), 0u);
  const auto again = Image(page);
  EXPECT_EQ(GetLE16(again.data() + 11), 0);
  index->PutBuffer(page);
}

// A page copied into a cached page keeps the cached page's number, its key
// in the cache; a private copy takes the number of the page it copies.
TEST_F(PageTest, CopyIntoACachedPageKeepsItsNumber) {
  TPage* cached = AppendPage(0, ptRootLeaf);
  const uint8_t key[5] = {1, 0x80, 0, 0, 9};
  int32_t k = 0;
  cached->InsertKey(key, k);
  TPage copy(index.get());
  copy.Copy(*cached);
  EXPECT_EQ(copy.Number, cached->Number);
  EXPECT_EQ(copy.NumberOfKeys(), 1);
  copy.Number = cached->Number + 5;
  copy.InsertKey(key, k);
  cached->Copy(copy);
  EXPECT_EQ(cached->Number, 1);
  EXPECT_EQ(cached->NumberOfKeys(), 2);
  EXPECT_EQ(index->FindBuffer(1), cached);
  index->PutBuffer(cached);
}

// Random keys with long shared prefixes and zero runs, inserted and deleted
// at random places: the tracked compressed size always equals a recount,
// and every page decodes to exactly what was written.
TEST_F(PageTest, RandomPagesRoundTripAndKeepTheirCompressedSize) {
  std::mt19937 rng(42);
  struct Form {
    uint8_t compression;
    bool unique;
    uint8_t pageType;
    bool noStatistics;
  } forms[] = {{kcNone, true, ptLeaf, false},    {kcLeading, true, ptLeaf, false},
               {kcTrailing, false, ptLeaf, false}, {kcBoth, false, ptRootLeaf, false},
               {kcBoth, true, ptLeaf, false},    {kcLeading, false, ptRoot, false},
               {kcBoth, true, ptInternal, true}};
  for (const Form& form : forms) {
    SCOPED_TRACE(static_cast<int>(form.compression) * 100 + form.pageType * 10 + form.unique);
    // Name and Code: 18 bytes, + 4 when not unique.
    const int32_t pos = AddIndex(MakeIndex("R" + std::to_string(index->IndexCount()), {1, 2},
                                           form.unique ? 18 : 22, form.unique, form.compression));
    TIndexDefinition d = index->GetIndexDefinition(pos);
    d.NoKeyStatistics = form.noStatistics;
    index->SetIndexDefinition(pos, d);
    TPage* page = AppendPage(pos, form.pageType);
    const uint16_t ks = page->KeySize();
    std::vector<uint8_t> key(ks);
    for (int step = 0; step < 400; ++step) {
      const bool insert = page->NumberOfKeys() < 8 || (rng() % 3 != 0 && !page->PageDataOverflowed());
      if (insert) {
        std::fill(key.begin(), key.end(), 0);
        const size_t used = rng() % ks;
        for (size_t i = 0; i < used; ++i) key[i] = static_cast<uint8_t>('a' + rng() % 2);
        if (rng() % 2) key[ks - 1] = static_cast<uint8_t>(rng());
        int32_t k = static_cast<int32_t>(rng() % (page->NumberOfKeys() + 1u));
        page->InsertKey(key.data(), k);
        page->SetRecordNumber(k, static_cast<int32_t>(rng()));
        page->SetLowerKeyCount(k, static_cast<int32_t>(rng() % 1000));
      } else if (rng() % 4 == 0) {
        int32_t k = 1 + static_cast<int32_t>(rng() % page->NumberOfKeys());
        key.assign(page->GetKey(k), page->GetKey(k) + ks);
        key[rng() % ks] ^= 1;
        page->UpdateKey(key.data(), k);
      } else {
        int32_t k = 1 + static_cast<int32_t>(rng() % page->NumberOfKeys());
        page->DeleteKey(k);
      }
      const uint32_t tracked = page->CompressedSize();
      page->CalcCompressedSize();
      ASSERT_EQ(tracked, page->CompressedSize()) << step;
      page->RecalcCompression();
      ASSERT_EQ(tracked, page->CompressedSize()) << step;
      if (page->PageDataOverflowed()) continue;
      const auto image = Image(page);
      std::vector<uint8_t> before(page->Buffer(), page->Buffer() + page->Size());
      const uint16_t count = page->NumberOfKeys();
      std::vector<int64_t> counts;
      for (int32_t k = 1; k <= count; ++k) counts.push_back(page->GetLowerKeyCount(k));
      page->Read(image.data());
      ASSERT_EQ(page->NumberOfKeys(), count);
      ASSERT_EQ(page->CompressedSize(), tracked);
      for (int32_t k = 1; k <= count; ++k) {
        ASSERT_EQ(0, std::memcmp(page->GetKey(k), before.data() + (k - 1) * (ks + 10), ks + 4));
        ASSERT_EQ(page->GetLowerKeyCount(k), counts[static_cast<size_t>(k - 1)]);
      }
    }
    index->PutBuffer(page);
  }
}

TEST_F(PageTest, CountsAndCapacity) {
  const int32_t pos = AddIndex(MakeIndex("ByQty", {3}, 5, true, kcNone));
  TPage* page = AppendPage(pos, ptInternal);
  EXPECT_EQ(page->MaximumKeys(), (1024 - 13) / 13);
  const uint8_t key[5] = {1, 0x80, 0, 0, 1};
  for (int32_t i = 0; i < 3; ++i) {
    int32_t k = i;
    page->InsertKey(key, k);
    page->SetLowerKeyCount(k, 10 * (i + 1));
  }
  // Each step marks the page changed, or a flush would leave it out.
  for (const bool inc : {true, false}) {
    page->SetDirty(false);
    if (inc)
      page->IncLowerKeyCount(2);
    else
      page->DecLowerKeyCount(3);
    EXPECT_TRUE(page->IsDirty());
  }
  EXPECT_EQ(page->GetLowerKeyCount(2), 21);
  EXPECT_EQ(page->TotalLowerKeyCount(), 10 + 21 + 29);
  EXPECT_EQ(page->GetPageKeyCount(3), 31);
  // A count read from a damaged page may sit at either end of its range.
  page->SetLowerKeyCount(1, INT32_MAX);
  page->IncLowerKeyCount(1);
  EXPECT_EQ(page->GetLowerKeyCount(1), INT32_MIN);
  page->DecLowerKeyCount(1);
  EXPECT_EQ(page->GetLowerKeyCount(1), INT32_MAX);
  page->SetPageType(ptLeaf);
  EXPECT_EQ(page->MaximumKeys(), (1024 - 13) / 9);
  EXPECT_EQ(page->GetLowerKeyCount(2), 1);
  EXPECT_EQ(page->TotalLowerKeyCount(), 3);
  EXPECT_EQ(page->GetPageKeyCount(3), 2);
  page->SetLowerKeyCount(1, 99);  // ignored in a leaf
  int32_t k = 3;
  page->DeleteKey(k);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(CodeOf([&] { page->GetKey(3); }), KORMEL_INDEXCORRUPT);
  index->PutBuffer(page);
}

// An uncompressed page overflows with the entry past MaximumKeys, for key
// sizes whose entries divide the page buffer and ones that leave a rest,
// in leaves and in internal pages (which keep counts).
TEST_F(PageTest, OverflowStartsPastTheMostKeys) {
  for (const uint16_t size : {1, 5, 9, 14, 19, 22, 94, 249}) {
    const int32_t pos = AddIndex(MakeIndex("K" + std::to_string(size), {3}, size, true, kcNone));
    for (const uint8_t type : {ptLeaf, ptInternal, ptRootLeaf, ptRoot}) {
      TPage* page = AppendPage(pos, type);
      const int32_t most = page->MaximumKeys();
      EXPECT_EQ(most, (1024 - 13) / (size + (IsLeafPageType(type) ? 4 : 8)));
      const std::vector<uint8_t> key(size, 0);
      for (int32_t n = 1; n <= most + 1; ++n) {
        int32_t k = n - 1;
        page->InsertKey(key.data(), k);
        if (n >= most - 1) {
          EXPECT_EQ(page->PageDataOverflowed(), n > most)
              << "key size " << size << " type " << int{type} << " keys " << n;
        }
      }
      index->PutBuffer(page);
    }
  }
}

// Stored pages that were damaged are refused with KORMEL_INDEXCORRUPT, never decoded past
// their buffer (the suite also runs under AddressSanitizer).
TEST_F(PageTest, DamagedPagesAreRefused) {
  const int32_t pos = AddIndex(MakeIndex("ByCode", {2}, 12, false, kcBoth));
  const int32_t unique_pos = AddIndex(MakeIndex("ByName", {1}, 10, true, kcNone));
  TPage* page = AppendPage(pos, ptLeaf);
  const std::vector<uint8_t> k1 = PageBytes({1, 'A', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 7});
  const std::vector<uint8_t> k2 = PageBytes({1, 'A', 'B', 0, 0, 0, 0, 0, 0x80, 0, 0, 8});
  int32_t k = 0;
  page->InsertKey(k1.data(), k);
  page->InsertKey(k2.data(), k);
  const auto good = Image(page);  // entries: 0 6 .. (12 bytes) | 2 5 .. (11 bytes)
  TPage* plain = AppendPage(unique_pos, ptLeaf);
  const auto plain_good = Image(plain);
  struct Case {
    const char* name;
    bool onPlain;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"page type 9", false, [](auto& b) { b[0] = 9; }},
      {"compressed size past the buffer", false, [](auto& b) { PutLE16(b.data() + 11, 2000); }},
      {"compressed size short of the entries", false, [](auto& b) { PutLE16(b.data() + 11, 20); }},
      {"compressed size beyond the entries", false, [](auto& b) { PutLE16(b.data() + 11, 30); }},
      {"too many keys", false, [](auto& b) { PutLE16(b.data() + 1, 60000); }},
      {"leading count above the key", false, [](auto& b) { b[13 + 12] = 13; }},
      {"trailing count into the record ID", false, [](auto& b) { b[13 + 1] = 9; }},
      {"counts together above the key", false, [](auto& b) { b[13 + 13] = 8; }},
      {"uncompressed keys past the buffer", true, [](auto& b) { PutLE16(b.data() + 1, 80); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = c.onPlain ? plain_good : good;
    c.damage(bad);
    TPage* target = c.onPlain ? plain : page;
    EXPECT_EQ(CodeOf([&] { target->Read(bad.data()); }), KORMEL_INDEXCORRUPT);
    EXPECT_EQ(target->NumberOfKeys(), 0);
  }
  page->Read(good.data());
  EXPECT_EQ(page->NumberOfKeys(), 2);
  EXPECT_EQ(0, std::memcmp(page->GetKey(2), k2.data(), 12));
  index->PutBuffer(page);
  index->PutBuffer(plain);
}

// A raw page keeps the whole page buffer as it stands, whatever it holds.
TEST_F(PageTest, RawPageKeepsItsBufferAsItStands) {
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index->GetBuffer(nullptr, kRawPagePos, index->IOBlocksUsed() + 1, false, 0, buffer));
  auto* page = static_cast<TPage*>(buffer);
  EXPECT_EQ(page->KeySize(), 0);
  page->SetPageType(ptRaw);
  ASSERT_EQ(page->Size(), index->BufferSize());
  for (int32_t i = 0; i < page->Size(); ++i) page->Buffer()[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> content(page->Buffer(), page->Buffer() + page->Size());
  const auto image = Image(page);
  EXPECT_EQ(image[0], ptRaw);
  EXPECT_EQ(GetLE16(image.data() + 11), 0);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 13, image.end()), content);
  page->Read(image.data());
  EXPECT_EQ(page->PageType(), ptRaw);
  EXPECT_EQ(std::vector<uint8_t>(page->Buffer(), page->Buffer() + page->Size()), content);
  EXPECT_FALSE(page->PageDataOverflowed());
  index->PutBuffer(page);
}

// A raw page read from a damaged file may carry a key count; its buffer is
// never taken for entries, and turning it into a tree page starts empty.
TEST_F(PageTest, KeyCountOfARawPageNeverReachesPastItsBuffer) {
  TPage* page = AppendPage(0, ptLeaf);
  std::vector<uint8_t> image(static_cast<size_t>(index->IOBlockSize()), 0);
  image[0] = ptRaw;
  PutLE16(image.data() + 1, 60000);
  page->Read(image.data());
  EXPECT_EQ(page->Size(), index->BufferSize());
  EXPECT_EQ(page->TotalLowerKeyCount(), 0);
  EXPECT_EQ(page->GetPageKeyCount(60000), 0);
  EXPECT_EQ(CodeOf([&] { page->GetKey(60000); }), KORMEL_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { page->GetRecordNumber(2); }), KORMEL_INDEXCORRUPT);
  int32_t k = 60000;
  EXPECT_EQ(CodeOf([&] { page->DeleteKey(k); }), KORMEL_INDEXCORRUPT);
  page->SetPageType(ptLeaf);
  EXPECT_EQ(page->NumberOfKeys(), 0);
  EXPECT_EQ(page->Size(), 0);
  const uint8_t key[5] = {1, 0x80, 0, 0, 9};
  k = 0;
  page->InsertKey(key, k);
  EXPECT_EQ(page->NumberOfKeys(), 1);
  EXPECT_EQ(0, std::memcmp(page->GetKey(1), key, 5));
  index->PutBuffer(page);
}

// ---- the largest key there can be ----

// 16,384-byte pages and a String field whose key part is 4,106 bytes, the
// most the key fields of an index may count.
class LargestKeyTest : public testing::IndexFileFixture {
 public:
  LargestKeyTest() : IndexFileFixture(16384) {}

  void SetUp() override {
    std::vector<TFieldDefinition> fields = data.FieldDefinitions();
    TFieldDefinition text = Field(6, "Text", dtString, 4104);
    text.Offset = static_cast<uint16_t>(fields.back().Offset + fields.back().DataSize + 1);
    fields.push_back(text);
    data.SetupFieldDefinitions(fields);
    CreateIndexFile();
  }

  std::vector<uint8_t> Record(int32_t id, const std::string& text) {
    const TFieldDefinition& field = data.FieldDefinitions().back();
    std::vector<uint8_t> record(field.Offset + field.DataSize + 1u, 0);
    SetRecordID(record.data(), id);
    StoreStringValue(record.data(), field, text);
    return record;
  }
};

// A non-unique index over 4,106 bytes of key fields has 4,110-byte keys. The
// check lets it pass, so every key buffer holds it and every stored form of
// a page keeps it whole (the suite also runs under AddressSanitizer).
TEST_F(LargestKeyTest, KeysOfTheLargestSizeFitEveryBufferAndPageForm) {
  static_assert(sizeof(TKeyBuffer) == 4110);
  const std::string texts[] = {std::string(4104, 'w'), std::string(4000, 'w') + "x",
                               std::string(300, 'w'), "w"};
  struct Form {
    uint8_t compression;
    uint8_t pageType;
  } forms[] = {{kcNone, ptLeaf},     {kcLeading, ptLeaf},  {kcTrailing, ptLeaf},
               {kcBoth, ptRootLeaf}, {kcBoth, ptInternal}};
  std::vector<std::vector<TKeyBuffer>> written;
  for (const Form& form : forms) {
    SCOPED_TRACE(static_cast<int>(form.compression) * 10 + form.pageType);
    const int32_t pos = index->IndexCount() + 1;
    index->AddSecondaryIndex(
        MakeIndex("Big" + std::to_string(pos), {6}, kMaxKeySize, false, form.compression));
    TKeyLayout layout;
    ASSERT_TRUE(BuildKeyLayout(index->GetIndexDefinition(pos), data.FieldDefinitions(),
                               static_cast<uint32_t>(Record(1, "").size()), 0, layout));
    ASSERT_EQ(layout.KeySize, kMaxKeySize);
    TPage* page = AppendPage(pos, form.pageType);
    std::vector<TKeyBuffer> keys(3);
    for (int32_t i = 0; i < 3; ++i) {
      BuildRecordKey(layout, Record(i + 1, texts[i + (form.compression == kcBoth)]).data(),
                     keys[static_cast<size_t>(i)].data());
      int32_t k = i;
      page->InsertKey(keys[static_cast<size_t>(i)].data(), k);
      page->SetRecordNumber(k, 100 + i);
      page->SetLowerKeyCount(k, 5);
    }
    ASSERT_FALSE(page->PageDataOverflowed());
    const uint32_t tracked = page->CompressedSize();
    std::vector<uint8_t> block(static_cast<size_t>(index->IOBlockSize()), 0xEE);
    page->Write(block.data());
    page->Read(block.data());
    ASSERT_EQ(page->NumberOfKeys(), 3);
    EXPECT_EQ(page->CompressedSize(), tracked);
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(0, std::memcmp(page->GetKey(k), keys[static_cast<size_t>(k - 1)].data(),
                               kMaxKeySize));
      EXPECT_EQ(page->GetRecordNumber(k), 99 + k);
    }
    page->SetDirty(true);
    index->PutBuffer(page);
    written.push_back(keys);
  }
  Reopen();
  index->CheckHeader();
  for (int32_t n = 1; n <= static_cast<int32_t>(written.size()); ++n) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(index->GetBuffer(nullptr, n, n, false, 0, buffer));
    auto* page = static_cast<TPage*>(buffer);
    ASSERT_EQ(page->NumberOfKeys(), 3);
    const std::vector<TKeyBuffer>& keys = written[static_cast<size_t>(n - 1)];
    for (int32_t k = 1; k <= 3; ++k)
      EXPECT_EQ(0, std::memcmp(page->GetKey(k), keys[static_cast<size_t>(k - 1)].data(),
                               kMaxKeySize));
    index->PutBuffer(page);
  }
  // One key byte more is refused before any page could hold it.
  EXPECT_EQ(CodeOf([&] { index->AddSecondaryIndex(MakeIndex("Bigger", {6, 3}, 4115, false)); }),
            KORMEL_INVALIDKEY);
}

}  // namespace
}  // namespace kormel
