#include "engine/lib/compression.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "classlib/exceptions.h"

namespace kormel {
namespace {

// Text-like data with repeats and a stretch of noise, so every level has
// something to do.
std::vector<uint8_t> SampleData(size_t size) {
  std::vector<uint8_t> data(size);
  std::mt19937 rng(7);
  for (size_t i = 0; i < size; ++i) {
    data[i] = (i / 4096) % 3 == 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("RECEIPT 00042 "[i % 14]);
  }
  return data;
}

std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const classlib::Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

TEST(Compression, RoundTripsAtEveryLevel) {
  for (uint32_t size : {0u, 1u, 1000u, 200000u}) {
    std::vector<uint8_t> data = SampleData(size);
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
      std::vector<uint8_t> packed, unpacked;
      CompressBuffer(data.data(), size, level, packed);
      ASSERT_GE(packed.size(), 8u);          // zlib header and trailer at least
      EXPECT_EQ(packed[0] & 0x0F, 8);        // deflate, 32K window
      EXPECT_EQ(packed[0] >> 4, 7);
      DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), unpacked);
      EXPECT_EQ(unpacked, data);
    }
  }
}

TEST(Compression, FirstOutputGuess) {
  EXPECT_EQ(CompressFirstGuess(1000), 1280u);
  EXPECT_EQ(CompressFirstGuess(0), 256u);
  EXPECT_EQ(CompressFirstGuess(0xFFFFFFFFu) % 256, 0u);  // no wrap-around near the top
  EXPECT_GE(CompressFirstGuess(0xFFFFFFFFu), 0xFFFFFF00u);
}

TEST(Compression, FailuresCarryZlibTexts) {
  std::vector<uint8_t> data = SampleData(300000);
  std::vector<uint8_t> packed;
  CompressBuffer(data.data(), static_cast<uint32_t>(data.size()), 6, packed);
  std::vector<uint8_t> garbage(100, 0x55);
  std::vector<uint8_t> corrupt = packed;
  corrupt[packed.size() / 2] ^= 0xFF;
  corrupt[packed.size() / 2 + 1] ^= 0xA5;

  std::vector<uint8_t> out{1, 2, 3};
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"level out of range", [&] { CompressBuffer(data.data(), 10, 10, out); },
       "Compression error: stream error"},
      {"truncated stream", [&] { DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size() - 20), out); },
       "Decompression error: buffer error"},
      {"empty input", [&] { DecompressBuffer(packed.data(), 0, out); },
       "Decompression error: buffer error"},
      {"not a zlib stream", [&] { DecompressBuffer(garbage.data(), 100, out); },
       "Decompression error: data error"},
      {"damaged data", [&] { DecompressBuffer(corrupt.data(), static_cast<uint32_t>(corrupt.size()), out); },
       "Decompression error: data error"},
      {"longer than the caller's bound",
       [&] { DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out, 299999); },
       "Decompression error: data error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out = {1, 2, 3};
    EXPECT_EQ(MessageOf(c.call), c.message);
    EXPECT_TRUE(out.empty());
  }
}

TEST(Compression, InflateGrowsToTheExactSizeAndHonoursAnExactBound) {
  std::vector<uint8_t> data = SampleData(300000);  // beyond the first 64 KB guess
  std::vector<uint8_t> packed, out;
  CompressBuffer(data.data(), static_cast<uint32_t>(data.size()), 9, packed);
  DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out, 300000);
  EXPECT_EQ(out, data);
  EXPECT_EQ(out.capacity(), out.size());
}

TEST(Compression, DeflatesBestRatioFitsTheDefaultBound) {
  // Zeros compress at close to deflate's limit of about 1,000 to 1; the
  // implicit bound must still let such a stream through.
  std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> packed, out;
  CompressBuffer(zeros.data(), static_cast<uint32_t>(zeros.size()), 9, packed);
  EXPECT_LT(packed.size(), zeros.size() / 500);
  DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out);
  EXPECT_EQ(out, zeros);  // a genuine high ratio stays within the bound
}

}  // namespace
}  // namespace kormel
