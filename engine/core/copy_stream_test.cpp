/*
 * Tests copy streams at two levels: the fixture drives TFileRegistry directly on in-memory files,
 * and the later tests go through TEngineFile, partly with real files in a temporary folder. The
 * usual path is to make a source from repeatable content, copy it out, copy it back over a target
 * that holds other bytes, and compare. Damaged streams are made by editing a good one and read in
 * each of the three ways: whole file, known size and skip. Handles are closed before CopyFromFile
 * opens the same file by name, because it asks for exclusive use.
 */
#include "engine/core/copy_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;

using Bytes = std::vector<uint8_t>;

// Half compressible text, half noise, so that chunks have varied lengths.
Bytes Content(size_t n, uint32_t seed = 7) {
  // The same size and seed give the same bytes, so a test can rebuild what it expects. Blocks of
  // 1,000 bytes alternate, text first: byte 27 is 'b', byte 1500 is noise. The seed therefore
  // shows only from byte 1000 on.
  Bytes bytes(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte of x is taken because the low bits of such a generator repeat after short
    // periods.
    bytes[i] = (i / 1000) % 2 == 0 ? static_cast<uint8_t>('a' + i % 26)
                                     : static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own registry.
class CopyStreams : public ::testing::Test {
 protected:
  TFileRegistry registry;

  struct TOpen {
    TBaseFile* File = nullptr;
    int32_t Handle = 0;
  };

  // Returns an open handle, which the caller must close. Tests make the same name again after
  // closing it and count on CreateFile to start it empty.
  TOpen Make(const std::string& name, const Bytes& content) {
    TOpen f;
    f.Handle = registry.CreateFile(name, true, f.File, {});
    EXPECT_GT(f.Handle, 0);
    if (!content.empty()) {
      EXPECT_EQ(f.File->Write(f.Handle, content.data(), static_cast<int32_t>(content.size())),
                static_cast<int32_t>(content.size()));
    }
    // Writing left the handle at the end; copies that read from the present position need it back
    // at the start.
    f.File->Seek(f.Handle, 0, kFromBeginning);
    return f;
  }
  TOpen OpenShared(const std::string& name) {
    TOpen f;
    bool marked = false, read_only = false;
    f.Handle = registry.OpenFile(name, true, f.File, marked, read_only, {});
    EXPECT_GT(f.Handle, 0);
    return f;
  }
  void Close(TOpen& f) { registry.CloseFile(f.File, true, f.Handle); }
  // Opens the file anew by name, so tests call it after closing their own handle.
  Bytes Contents(const std::string& name) {
    TOpen f = OpenShared(name);
    const int64_t size = f.File->FileSize();
    Bytes bytes(static_cast<size_t>(size));
    f.File->Read(f.Handle, bytes.data(), static_cast<int32_t>(size));
    Close(f);
    return bytes;
  }
  void Replace(const std::string& name, const Bytes& content) {
    TOpen f = Make(name, content);
    Close(f);
  }
};

TEST_F(CopyStreams, CompressedStreamLayout) {
  struct Case {
    size_t size;
    int chunks;
  };
  // One chunk per started piece: 65,537 bytes make a full piece and one of a single byte, and
  // 200,000 make three full pieces and one of 3,392. At exactly 65,536 the extra read finds
  // nothing and must not add an empty chunk.
  const Case cases[] = {{0, 0}, {65536, 1}, {65537, 2}, {200000, 4}};
  for (const Case& c : cases) {
    TOpen src = Make("Memory/src.dat", Content(c.size));
    ASSERT_EQ(registry.CopyToFile(src.File, src.Handle, true, "Memory/copy.cbk", 6, 0, nullptr, 0),
              0);
    Close(src);
    const Bytes stream = Contents("Memory/copy.cbk");
    // Even the empty source yields the 17 header bytes, and the checks below index into them.
    ASSERT_GE(stream.size(), 17u);
    EXPECT_EQ(std::memcmp(stream.data(), kCopyStreamMarker, 16), 0);
    EXPECT_EQ(stream[16], 6);
    size_t pos = 17;
    int chunks = 0;
    while (pos < stream.size()) {
      const int32_t length = GetLE32(stream.data() + pos);
      // Has to stop the test at once: a negative length cast to size_t would throw pos far off.
      ASSERT_GT(length, 0);
      pos += 4 + static_cast<size_t>(length);
      ++chunks;
    }
    // Ending exactly at the size shows that no stray bytes follow the last chunk.
    EXPECT_EQ(pos, stream.size());
    EXPECT_EQ(chunks, c.chunks) << c.size;
  }
}

TEST_F(CopyStreams, WholeFileRoundTrips) {
  struct Case {
    size_t size;
    uint8_t compression;
  };
  // Covers nothing, one byte, exactly one piece and several pieces, each both plain and packed.
  const Case cases[] = {{0, 0}, {1, 0}, {65536, 0}, {200000, 0},
                        {0, 1}, {1, 9}, {65536, 6}, {200000, 6}};
  for (const Case& c : cases) {
    const Bytes source = Content(c.size);
    TOpen src = Make("Memory/src.dat", source);
    ASSERT_EQ(registry.CopyToFile(src.File, src.Handle, true, "Memory/copy.bak", c.compression, 0,
                                  nullptr, 0),
              0);
    Close(src);
    if (c.compression == 0) {
      EXPECT_EQ(Contents("Memory/copy.bak"), source);
    }

    // The target is longer than the copy: nothing of it may survive.
    TOpen dst = Make("Memory/dst.dat", Content(300000, 99));
    ASSERT_EQ(registry.CopyFromFile(dst.File, dst.Handle, true, "Memory/copy.bak", 0, nullptr, 0),
              0);
    Close(dst);
    EXPECT_EQ(Contents("Memory/dst.dat"), source) << c.size << "/" << int(c.compression);
    // The source is closed again and free for exclusive use.
    EXPECT_EQ(registry.DeleteFile("Memory/copy.bak", true), 0);
  }
}

TEST_F(CopyStreams, StreamsOfKnownSizeFollowOneAnother) {
  const Bytes first = Content(70000, 1);
  const Bytes second = Content(1000, 2);
  for (uint8_t compression : {0, 5}) {
    TOpen backup = Make("Memory/backup.bak", {});
    for (const Bytes* b : {&first, &second}) {
      TOpen src = Make("Memory/src.dat", *b);
      // The backup handle is not moved between the two copies, so the second stream lands right
      // behind the first.
      ASSERT_EQ(registry.CopyToHandle(src.File, src.Handle, backup.File, backup.Handle, compression,
                                      0, nullptr, 0),
                0);
      Close(src);
    }
    // Both back, in order.
    backup.File->Seek(backup.Handle, 0, kFromBeginning);
    TOpen dst = Make("Memory/dst.dat", Content(100000, 3));
    registry.CopyFromHandle(dst.File, dst.Handle, backup.File, backup.Handle, 70000, 0, nullptr, 0);
    Close(dst);
    EXPECT_EQ(Contents("Memory/dst.dat"), first);
    // The target still holds the 70,000 bytes of the first copy, so this second copy also shows
    // that it is cut down to 1,000.
    dst = OpenShared("Memory/dst.dat");
    registry.CopyFromHandle(dst.File, dst.Handle, backup.File, backup.Handle, 1000, 0, nullptr, 0);
    Close(dst);
    EXPECT_EQ(Contents("Memory/dst.dat"), second);
    // Reading both entries must use up the backup exactly. For plain entries this also covers the
    // step back after the marker check.
    EXPECT_EQ(backup.File->Seek(backup.Handle, 0, kFromCurrent), backup.File->FileSize());

    // Skipping the first stands the backup before the second.
    backup.File->Seek(backup.Handle, 0, kFromBeginning);
    registry.SkipFromHandle(backup.File, backup.Handle, 70000);
    dst = OpenShared("Memory/dst.dat");
    registry.CopyFromHandle(dst.File, dst.Handle, backup.File, backup.Handle, 1000, 0, nullptr, 0);
    Close(dst);
    EXPECT_EQ(Contents("Memory/dst.dat"), second);
    Close(backup);
  }
}

// An empty file in a compressed backup is the marker and the level alone;
// reading it takes nothing of the entry behind it.
TEST_F(CopyStreams, EmptyStreamOfKnownSizeReadsNothingMore) {
  TOpen backup = Make("Memory/backup.bak", {});
  const Bytes after = Content(500);
  for (const Bytes& b : {Bytes{}, after}) {
    TOpen src = Make("Memory/src.dat", b);
    registry.CopyToHandle(src.File, src.Handle, backup.File, backup.Handle, 6, 0, nullptr, 0);
    Close(src);
  }
  backup.File->Seek(backup.Handle, 0, kFromBeginning);
  TOpen dst = Make("Memory/dst.dat", Content(10));
  // With a size of 0 the chunk loop is not entered, so only the header is read, and the target's
  // 10 old bytes are cut away.
  registry.CopyFromHandle(dst.File, dst.Handle, backup.File, backup.Handle, 0, 0, nullptr, 0);
  EXPECT_EQ(dst.File->FileSize(), 0);
  // 16 marker bytes and the level byte; the second stream's own marker starts here.
  EXPECT_EQ(backup.File->Seek(backup.Handle, 0, kFromCurrent), 17);
  registry.CopyFromHandle(dst.File, dst.Handle, backup.File, backup.Handle, 500, 0, nullptr, 0);
  Close(dst);
  EXPECT_EQ(Contents("Memory/dst.dat"), after);
  Close(backup);
}

// The callback is a plain function pointer and cannot capture, so its reports are collected in a
// global that must be cleared before each copy.
std::vector<uint16_t> g_reported;
bool Record(intptr_t client, const std::string& name, uint16_t pct) {
  EXPECT_EQ(client, 42);
  EXPECT_FALSE(name.empty());
  g_reported.push_back(pct);
  return true;
}

TEST_F(CopyStreams, ProgressComesInSteps) {
  for (uint8_t compression : {0, 6}) {
    g_reported.clear();
    TOpen src = Make("Memory/src.dat", Content(1000000));
    // 1,000,000 bytes in 65,536-byte pieces with a step of 10 report 0, 13, 26, 39, 52, 65, 78, 91
    // and 100, packed or not, because writing counts source bytes.
    registry.CopyToFile(src.File, src.Handle, true, "Memory/copy.bak", compression, 42, Record, 10);
    Close(src);
    ASSERT_GE(g_reported.size(), 3u);
    EXPECT_EQ(g_reported.front(), 0);
    EXPECT_EQ(g_reported.back(), 100);
    // Leaves out the last report: the closing 100 comes whatever the distance, as from 91 to 100
    // above.
    for (size_t i = 1; i + 1 < g_reported.size(); ++i)
      EXPECT_GE(g_reported[i], g_reported[i - 1] + 10);

    g_reported.clear();
    TOpen dst = Make("Memory/dst.dat", {});
    // Reading a packed file counts packed bytes, so the exact percentages depend on the
    // compressor; only the ends and the step width are checked.
    registry.CopyFromFile(dst.File, dst.Handle, true, "Memory/copy.bak", 42, Record, 25);
    Close(dst);
    EXPECT_EQ(g_reported.front(), 0);
    EXPECT_EQ(g_reported.back(), 100);
    for (size_t i = 1; i + 1 < g_reported.size(); ++i)
      EXPECT_GE(g_reported[i], g_reported[i - 1] + 25);
  }
}

// Damaged or cut streams fail with an engine error, never a crash or a
// silent success.
TEST_F(CopyStreams, DamagedStreamsFail) {
  TOpen src = Make("Memory/src.dat", Content(150000));
  registry.CopyToFile(src.File, src.Handle, true, "Memory/good.bak", 6, 0, nullptr, 0);
  Close(src);
  const Bytes good = Contents("Memory/good.bak");
  // The first chunk's length sits right behind the 17 header bytes. The 150,000 bytes make three
  // chunks, so cutting behind the first one loses data.
  const int32_t first_chunk = GetLE32(good.data() + 17);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    // 0 means that nothing was raised. A file cut exactly between two chunks looks complete to a
    // whole-file read, since the stream has no end mark; only a reader that knows the size
    // notices.
    uint16_t whole_file_code;
    uint16_t known_size_code;
  };
  // Offsets follow the layout: the length is at 17 and the first chunk's data starts at 21, so the
  // garbage at 30 to 69 hits packed data. Keeping 2 bytes behind the first chunk leaves half of
  // the next length.
  const Case cases[] = {
      {"huge chunk length", [](Bytes& b) { PutLE32(b.data() + 17, int32_t{0x7FFFFFFF}); }, KORMEL_UNCOMPRESS,
       KORMEL_UNCOMPRESS},
      {"chunk longer than the read buffer",
       [](Bytes& b) { PutLE32(b.data() + 17, kCopyChunkBufferSize + 1); }, KORMEL_UNCOMPRESS, KORMEL_UNCOMPRESS},
      {"negative chunk length", [](Bytes& b) { PutLE32(b.data() + 17, int32_t{-5}); }, KORMEL_UNCOMPRESS,
       KORMEL_UNCOMPRESS},
      {"cut inside a chunk", [](Bytes& b) { b.resize(b.size() - 10); }, KORMEL_READERR, KORMEL_READERR},
      {"cut inside a length", [&](Bytes& b) { b.resize(17 + 4 + first_chunk + 2); }, KORMEL_READERR, KORMEL_READERR},
      {"cut after a whole chunk", [&](Bytes& b) { b.resize(17 + 4 + first_chunk); }, 0, KORMEL_READERR},
      {"garbage in a chunk", [](Bytes& b) { std::memset(b.data() + 30, 0x5A, 40); }, KORMEL_UNCOMPRESS, KORMEL_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    c.damage(bad);
    Replace("Memory/bad.bak", bad);
    TOpen dst = Make("Memory/dst.dat", {});
    EXPECT_EQ(CodeOf([&] {
                registry.CopyFromFile(dst.File, dst.Handle, true, "Memory/bad.bak", 0, nullptr, 0);
              }),
              c.whole_file_code)
        << c.what;
    // Opened only after CopyFromFile has closed its exclusive handle.
    TOpen from = OpenShared("Memory/bad.bak");
    EXPECT_EQ(CodeOf([&] {
                registry.CopyFromHandle(dst.File, dst.Handle, from.File, from.Handle, 150000, 0,
                                        nullptr, 0);
              }),
              c.known_size_code)
        << c.what;
    // The failed copy left the handle somewhere inside the stream, while the skip must start at
    // the marker.
    from.File->Seek(from.Handle, 0, kFromBeginning);
    EXPECT_EQ(CodeOf([&] { registry.SkipFromHandle(from.File, from.Handle, 150000); }),
              c.known_size_code)
        << c.what;
    Close(from);
    Close(dst);
  }

  // A plain stream that ends before its size.
  Replace("Memory/bad.bak", Content(1000));
  TOpen from = OpenShared("Memory/bad.bak");
  TOpen dst = Make("Memory/dst.dat", {});
  // All 1,001 bytes are asked for in one read, which gets 1,000 and raises.
  EXPECT_EQ(CodeOf([&] {
              registry.CopyFromHandle(dst.File, dst.Handle, from.File, from.Handle, 1001, 0,
                                      nullptr, 0);
            }),
            KORMEL_READERR);
  Close(dst);
  Close(from);
}

TEST_F(CopyStreams, SourceOpenElsewhereIsRefused) {
  TOpen held = Make("Memory/held.dat", Content(10));
  TOpen dst = Make("Memory/dst.dat", {});
  // The handle in held is still open, so exclusive use is refused. The refusal comes back as a
  // negative answer, not as a raised error.
  EXPECT_EQ(registry.CopyFromFile(dst.File, dst.Handle, true, "Memory/held.dat", 0, nullptr, 0),
            -KORMEL_OSEACCES);
  // Creating a file over one that is open is refused in the same way, before any copying starts.
  EXPECT_EQ(registry.CopyToFile(dst.File, dst.Handle, true, "Memory/held.dat", 0, 0, nullptr, 0),
            -KORMEL_OSEACCES);
  Close(dst);
  Close(held);
}

// Through the engine file view: negative answers become raised codes, and a
// write that comes short names the file.
TEST(EngineFileCopies, FailuresRaiseWithTheFileName) {
  testing::TTempFolder folder;
  TFileRegistry registry;
  TEngineFile source(registry);
  source.InMemory = true;
  source.FileName = "Memory/s.dat";
  source.CreateFile();
  const Bytes content = Content(5000);
  source.Write(content.data(), 5000);

  TEngineFile missing(registry);
  missing.InMemory = true;
  missing.FileName = "Memory/none.dat";
  EXPECT_EQ(CodeOf([&] { missing.OpenFile(); }), KORMEL_OSENOENT);
  EXPECT_EQ(CodeOf([&] { source.CopyFromFile("Memory/none.dat", 0, nullptr, 0); }), KORMEL_OSENOENT);

  const std::string locked = folder.File("ro.bak");
  std::ofstream(locked) << "";
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  TEngineFile target(registry);
  target.FileName = locked;
  target.OpenFile();
  // Opening succeeds without write access and only sets ReadOnly, so the failure shows up at the
  // first write.
  EXPECT_TRUE(target.ReadOnly);
  try {
    source.CopyTo(target, 0, 0, nullptr, 0);
    ADD_FAILURE() << "a write into a read-only file succeeded";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_WRITEERR);
    // The error names the target, the file whose write failed, and not the source.
    EXPECT_EQ(e.ErrorTableName, locked);
  }
  target.CloseFile();
  chmod(locked.c_str(), 0644);

  // A copy that fails after it began writing (here the compression gives
  // up) leaves no cut-short copy behind, in memory or on disk.
  struct TFailingCompression : TCopyCompression {
    void Compress(const uint8_t*, int32_t, uint8_t, std::vector<uint8_t>&) override {
      // Raised at the first piece, when the 17 header bytes are already written, so there is a
      // partial file to remove.
      RaiseEngineError(KORMEL_COMPRESS);
    }
    void Decompress(const uint8_t*, int32_t, std::vector<uint8_t>&) override {}
  } failing;
  registry.SetCopyCompression(&failing);
  for (const bool memory : {true, false}) {
    const std::string name = memory ? "Memory/half.bak" : folder.File("half.bak");
    EXPECT_EQ(CodeOf([&] { source.CopyToFile(name, 6, 0, nullptr, 0); }), KORMEL_COMPRESS) << memory;
    EXPECT_FALSE(registry.FileExists(name, memory)) << memory;
  }
  // The registry was given the address of failing, which is destroyed before the registry, so it
  // must be taken out again.
  registry.SetCopyCompression(nullptr);

  // Reads that come short raise unless the caller accepts them.
  source.Seek(4990, kFromBeginning);
  uint8_t buffer[20];
  // From 4990 only 10 of the 20 bytes are left; the third argument accepts that.
  EXPECT_EQ(source.Read(buffer, 20, true), 10);
  // The handle now stands at the end, so this read gets nothing and raises, leaving the position
  // at 5000.
  EXPECT_EQ(CodeOf([&] { source.Read(buffer, 20); }), KORMEL_READERR);
  EXPECT_EQ(source.GetPos(), 5000);
  EXPECT_EQ(source.GetSize(), 5000);
}

}  // namespace
}  // namespace kormel

namespace kormel {
namespace {

TEST(EngineFileCopies, PhysicalFilesRoundTrip) {
  testing::TTempFolder folder;
  TFileRegistry registry;
  const Bytes content = Content(150000);
  TEngineFile table(registry);
  table.FileName = folder.File("table.dat");
  table.CreateFile();
  table.Write(content.data(), static_cast<int32_t>(content.size()));
  for (uint8_t compression : {0, 6}) {
    table.CopyToFile(folder.File("table.dbk"), compression, 0, nullptr, 0);
    // Grow the table, then restore it: it ends where the copy ends.
    table.Seek(0, kFromEnd);
    table.Write(content.data(), 1000);
    // The table has grown to 151,000 bytes, so the restore must also cut it back to 150,000.
    table.CopyFromFile(folder.File("table.dbk"), 0, nullptr, 0);
    EXPECT_EQ(table.GetSize(), 150000);
    Bytes back(150000);
    table.Seek(0, kFromBeginning);
    table.Read(back.data(), 150000);
    EXPECT_EQ(back, content);
    EXPECT_EQ(registry.Count(false), 1);  // the copy left no file object behind
    // Removes the copy before the next round makes it again under the same name.
    EXPECT_EQ(registry.DeleteFile(folder.File("table.dbk"), false), 0);
  }
}

}  // namespace
}  // namespace kormel
