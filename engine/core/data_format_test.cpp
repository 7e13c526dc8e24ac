/*
 * Pins the stored formats down to the byte: expected images are written with literal offsets and
 * compared with what the encoders give, so a changed offset or constant in the engine fails here
 * and is not silently followed. Several buffers are pre-filled with 0xCC or 0xEE, which exposes
 * bytes left unwritten or written out of bounds. Hash tests compare with the digest of a record
 * masked by hand, or compare grouped results with single ones. Random data comes from fixed seeds,
 * so a failing run can be repeated.
 */
#include "engine/core/data_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/blob_format.h"
#include "engine/core/field_sizes.h"
#include "engine/core/testing/field_definition.h"
#include "engine/lib/data_types.h"

namespace kormel {
namespace {

// Writes little-endian bytes at an offset of an expected image, so the
// golden images below are spelled out independently of the encoders.
void Put(std::vector<uint8_t>& image, size_t offset, std::initializer_list<uint8_t> bytes) {
  // The image must already be long enough, as nothing here grows it. Bytes are listed lowest
  // first, the way they are stored.
  for (uint8_t b : bytes) image[offset++] = b;
}
// Writes no terminator and does not clear the rest of the field; it counts on the expected image
// starting as zeros.
void PutText(std::vector<uint8_t>& image, size_t offset, const char* text) {
  size_t n = std::strlen(text);
  image[offset] = static_cast<uint8_t>(n);
  std::memcpy(image.data() + offset + 1, text, n);
}

// Sixteen consecutive values, 0xA0 to 0xAF for a first of 0xA0, so a digest that is shifted or
// reordered does not compare equal.
TMD5Digest DigestOf(uint8_t first) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return TMD5Digest::FromBytes(bytes);
}

// 0x01020304 has four different bytes and 0x0304 two, so a wrong byte order shows up in the image;
// -2 checks that negative numbers are stored in two's complement.
TDataHeader SampleHeader() {
  TDataHeader h;
  h.UpdateStamp = 0x01020304;
  h.VersionNum = 6;
  h.FileSignature = DigestOf(0xA0);
  h.NextFreeRecord = 7;
  h.NextEndingRecord = 0x100;
  h.LastRecordID = -2;
  h.LastAutoIncID = 5;
  h.RecordCount = 3;
  h.RecordLength = 56;
  h.FieldCount = 3;
  h.BlobFieldCount = 1;
  h.BlobBlockSize = 512;
  h.LastBlobSignature = 9;
  h.IndexPageSize = 4096;
  // Adding the bias of 693,594 gives 46,366.5; the half day is the 12:00.
  h.LastUpdated = -647227.5;  // 10 December 2026 12:00
  h.Description = "Orders";
  h.Encrypted = true;
  h.Digest = DigestOf(1);
  h.LocaleID = 1033;
  h.UserMajorVersion = 2;
  h.UserMinorVersion = 0x0304;
  h.IsDirty = true;
  return h;
}

TEST(DataFormatTest, HeaderImageMatchesStoredLayout) {
  // Starting from zeros also demands that the bytes no field claims, 4 to 7 and 198 to 511, are
  // written as zero.
  std::vector<uint8_t> expected(512, 0);
  Put(expected, 0, {0x04, 0x03, 0x02, 0x01});
  expected[8] = 6;
  for (int i = 0; i < 16; ++i) expected[9 + i] = static_cast<uint8_t>(0xA0 + i);
  Put(expected, 25, {7, 0, 0, 0});
  Put(expected, 29, {0x00, 0x01, 0, 0});
  Put(expected, 33, {0xFE, 0xFF, 0xFF, 0xFF});
  Put(expected, 37, {5, 0, 0, 0});
  Put(expected, 41, {3, 0, 0, 0});
  Put(expected, 45, {56, 0});
  Put(expected, 47, {3, 0});
  Put(expected, 49, {1, 0});
  Put(expected, 51, {0x00, 0x02, 0, 0});
  Put(expected, 55, {9, 0, 0, 0});
  Put(expected, 59, {0x00, 0x10, 0, 0});
  // -647227.5 as an IEEE double: 0xC123C07700000000.
  Put(expected, 63, {0x00, 0x00, 0x00, 0x00, 0x77, 0xC0, 0x23, 0xC1});
  PutText(expected, 71, "Orders");
  expected[172] = 1;
  for (int i = 0; i < 16; ++i) expected[173 + i] = static_cast<uint8_t>(i + 1);
  // 1033 is 0x0409, stored low byte first.
  Put(expected, 189, {0x09, 0x04, 0, 0});
  Put(expected, 193, {2, 0});
  Put(expected, 195, {0x04, 0x03});
  expected[197] = 1;

  // Filled with 0xCC, so a byte the encoder fails to write differs from the expected image.
  std::vector<uint8_t> image(512, 0xCC);
  EncodeDataHeader(SampleHeader(), image.data());
  EXPECT_EQ(image, expected);

  // TDataHeader has no equality operator, so the decoded structure is encoded again and the two
  // images are compared; a field lost in decoding shows as a difference.
  TDataHeader back = DecodeDataHeader(expected.data());
  std::vector<uint8_t> again(512);
  EncodeDataHeader(back, again.data());
  EXPECT_EQ(again, expected);
  EXPECT_DOUBLE_EQ(back.LastUpdated, -647227.5);
  EXPECT_EQ(back.Description, "Orders");
}

// Sets the offset by hand, because these tests need exact places in the record. DataSize comes
// from testing::MakeField; tests that need another size overwrite it afterwards.
TFieldDefinition MakeFieldAt(uint16_t num, const char* name, uint8_t type, uint16_t length,
                           uint16_t offset) {
  TFieldDefinition d = testing::MakeField(num, name, type, length);
  d.Offset = offset;
  return d;
}

TEST(DataFormatTest, FieldDefinitionImageMatchesStoredLayout) {
  TFieldDefinition d = MakeFieldAt(2, "Amount", dtBCD, 0, 37);
  d.Description = "Total";
  d.SubType = stCurrency;
  d.Decimals = 2;
  d.DataDecimals = 2;
  d.Required = true;
  d.CharCase = 2;
  d.Minimum = "0";
  d.Maximum = "9999";
  d.Default = "1.5";
  d.Compression = 6;
  d.ExpressionField = true;
  d.Hidden = true;
  d.FieldOrigin = "Orders.Amount";
  d.OriginFieldNum = 0x0102;
  d.FieldPos = 0x0304;
  d.FieldDatabaseOrigin = "/data/";

  std::vector<uint8_t> expected(768, 0);
  Put(expected, 0, {2, 0});
  PutText(expected, 2, "Amount");
  PutText(expected, 63, "Total");
  // The type and subtype are given as plain numbers, 8 for dtBCD and 21 for stCurrency, so
  // renumbering either constant fails here.
  expected[164] = 8;
  expected[165] = 21;
  Put(expected, 166, {0, 0});
  expected[168] = 2;
  Put(expected, 169, {34, 0});
  expected[171] = 2;
  Put(expected, 172, {37, 0});
  expected[174] = 1;
  expected[175] = 2;
  PutText(expected, 176, "0");
  PutText(expected, 277, "9999");
  PutText(expected, 378, "1.5");
  expected[479] = 6;
  expected[480] = 1;
  // The flag at 480 and this one at 485 leave bytes 481 to 484 expected as zero.
  expected[485] = 1;
  PutText(expected, 486, "Orders.Amount");
  Put(expected, 587, {0x02, 0x01});
  Put(expected, 589, {0x04, 0x03});
  PutText(expected, 591, "/data/");

  std::vector<uint8_t> image(768, 0xCC);
  EncodeFieldDefinition(d, image.data());
  EXPECT_EQ(image, expected);

  TFieldDefinition back = DecodeFieldDefinition(expected.data());
  std::vector<uint8_t> again(768);
  EncodeFieldDefinition(back, again.data());
  EXPECT_EQ(again, expected);
}

// Covers both directions: encoding cuts 70 characters to 60 and 300 to 100, while decoding follows
// a too-large length byte up to the end of the image.
TEST(DataFormatTest, StoredTextsAreCutAndLengthBytesNeverReadPastTheImage) {
  TFieldDefinition d;
  d.FieldName = std::string(70, 'N');
  d.FieldDatabaseOrigin = std::string(300, 'D');
  std::vector<uint8_t> image(768);
  EncodeFieldDefinition(d, image.data());
  EXPECT_EQ(image[2], 60);
  EXPECT_EQ(image[591], 100);

  // A damaged length byte: an over-long name stays visible as such, and the
  // last text of the image is cut at the image's end.
  image[2] = 200;
  image[591] = 255;
  TFieldDefinition back = DecodeFieldDefinition(image.data());
  // Characters 3 to 202 of the image are taken, well past the name's own 61 bytes.
  EXPECT_EQ(back.FieldName.size(), 200u);
  // The text starts at 592, after its length byte, which leaves 176 bytes.
  EXPECT_EQ(back.FieldDatabaseOrigin.size(), 768u - 592u);
}

// A small table: Name String(10), Qty Integer, Notes BLOB.
std::vector<TFieldDefinition> FormatTable() {
  // The offsets follow from the sizes: 25 + 1 + 11 = 37 for Qty, 37 + 1 + 4 = 42 for Notes, and 42
  // + 1 + 8 = 51 as the end, which leaves five bytes of padding.
  return {MakeFieldAt(1, "Name", dtString, 10, 25), MakeFieldAt(2, "Qty", dtInteger, 0, 37),
          MakeFieldAt(3, "Notes", dtBlob, 0, 42)};
}

TEST(DataFormatTest, RecordImageOfASmallTable) {
  auto fields = FormatTable();
  uint32_t length = CalcRecordLength(fields);
  ASSERT_EQ(length, 56u);  // 25 + 12 + 5 + 9 = 51, rounded to 56

  std::vector<uint8_t> record(length, 0);
  SetRecordStatus(record.data(), rsDeleted);
  SetRecordLink(record.data(), 0x0A0B0C0D);
  SetRecordID(record.data(), 42);
  TMD5Digest hash = DigestOf(0x10);
  SetRecordHash(record.data(), hash);
  StoreStringValue(record.data(), fields[0], "Widget   ");
  uint8_t qty[4] = {0x39, 0x30, 0, 0};  // 12345
  StoreRawValue(record.data(), fields[1], qty);
  SetBlobFieldValue(record.data(), fields[2], {7, -3});
  // SetBlobFieldValue writes the eight value bytes and nothing else, so the flag has to be set
  // separately.
  record[fields[2].Offset] = 1;

  std::vector<uint8_t> expected(56, 0);
  expected[0] = 1;
  Put(expected, 1, {0x0D, 0x0C, 0x0B, 0x0A});
  Put(expected, 5, {42, 0, 0, 0});
  for (int i = 0; i < 16; ++i) expected[9 + i] = static_cast<uint8_t>(0x10 + i);
  expected[25] = 1;
  // The three trailing blanks are gone, and the other five of the 11 value bytes stay zero.
  std::memcpy(expected.data() + 26, "Widget", 6);
  expected[37] = 1;
  Put(expected, 38, {0x39, 0x30, 0, 0});
  expected[42] = 1;
  // Block 7 is followed by the signature -3, whose two's complement bytes are FD FF FF FF.
  Put(expected, 43, {7, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(record, expected);

  EXPECT_EQ(GetRecordLink(record.data()), 0x0A0B0C0D);
  EXPECT_EQ(GetRecordID(record.data()), 42);
  EXPECT_TRUE(SameMD5Digest(GetRecordHash(record.data()), hash));
  TBlobFieldValue blob = GetBlobFieldValue(record.data(), fields[2]);
  EXPECT_EQ(blob.FirstBlock, 7);
  EXPECT_EQ(blob.Signature, -3);
}

TEST(DataFormatTest, RecordHashCoversTheFieldsOrOnlyTheVisibleNonBlobOnes) {
  auto fields = FormatTable();
  // With Qty hidden and Notes a BLOB, the mask has both of its reasons to leave a field out.
  fields[1].Hidden = true;
  std::vector<uint8_t> record(56, 0);
  SetRecordID(record.data(), 1);
  StoreStringValue(record.data(), fields[0], "abc");
  uint8_t qty[4] = {1, 0, 0, 0};
  StoreRawValue(record.data(), fields[1], qty);
  SetBlobFieldValue(record.data(), fields[2], {3, 4});

  // Unmasked: MD5 of bytes 25 to the end, whatever the header holds.
  TMD5Digest plain = CalcRecordHash(record.data(), 56, fields, false);
  EXPECT_TRUE(SameMD5Digest(plain, MD5DigestOfBuffer(record.data() + 25, 31)));
  // The ID lies in bytes 5 to 8, in front of the hashed range, so the digest must not change.
  SetRecordID(record.data(), 2);
  EXPECT_TRUE(SameMD5Digest(plain, CalcRecordHash(record.data(), 56, fields, false)));

  // Masked: only Name's flag and value count.
  std::vector<uint8_t> only(56, 0);
  // Twelve bytes are Name's flag and its 11 value bytes, 25 to 36.
  std::memcpy(only.data() + 25, record.data() + 25, 12);
  TMD5Digest masked = CalcRecordHash(record.data(), 56, fields, true);
  EXPECT_TRUE(SameMD5Digest(masked, MD5DigestOfBuffer(only.data() + 25, 31)));

  qty[0] = 2;  // the hidden field
  StoreRawValue(record.data(), fields[1], qty);
  SetBlobFieldValue(record.data(), fields[2], {9, 9});
  // The unmasked digest sees the new Qty and Notes bytes, while the masked one must stay as it
  // was.
  EXPECT_FALSE(SameMD5Digest(plain, CalcRecordHash(record.data(), 56, fields, false)));
  EXPECT_TRUE(SameMD5Digest(masked, CalcRecordHash(record.data(), 56, fields, true)));
}


// The mask zeroes the padding, whatever it holds, in records of every
// length, also those longer than a page of memory.
TEST(DataFormatTest, MaskedRecordHashZeroesPaddingAtEveryLength) {
  for (const uint16_t text : {10, 4000, 9000}) {
    SCOPED_TRACE(text);
    std::vector<TFieldDefinition> fields = {MakeFieldAt(1, "Text", dtString, text, 25)};
    // Overwrites the size from MakeField, so the value is exactly text bytes long and the
    // hand-made mask below can use the same number.
    fields[0].DataSize = text;
    // The extra 8 guarantees padding. The lengths come to 48, 4,040 and 9,040, so the first two
    // copies fit the 4,096-byte stack buffer and the last goes to the heap.
    const uint32_t length = CalcRecordLength(fields) + 8;
    // 0xAB in the padding means the record is not its own masked copy, which forces the copying
    // path.
    std::vector<uint8_t> record(length, 0xAB);
    record[25] = 1;
    std::vector<uint8_t> masked(length, 0);
    std::memcpy(masked.data() + 25, record.data() + 25, 1u + text);
    EXPECT_TRUE(SameMD5Digest(CalcRecordHash(record.data(), length, fields, true),
                              MD5DigestOfBuffer(masked.data() + 25, length - 25)));
  }
}
// Hashes of several records at once equal each record's own, masked or
// not, for short records and for long ones, in groups of every size around
// the number worked side by side.
TEST(DataFormatTest, RecordHashesOfSeveralRecordsEqualEachOnesHash) {
  std::mt19937 rng(4242);
  // The records come to 56, 744 and 4,048 bytes; the longest fits the stack buffer alone, but not
  // twice.
  for (const uint16_t text : {10, 700, 4000}) {
    std::vector<TFieldDefinition> fields = {MakeFieldAt(1, "Text", dtString, text, 25),
                                            MakeFieldAt(2, "B", dtBlob, 0, 26 + text)};
    fields[0].DataSize = text;
    const uint32_t length = CalcRecordLength(fields) + 8;
    // Goes from a single record to two more than a full group, so partial groups, a full one and a
    // remainder are all hashed.
    for (size_t count = 1; count <= kMD5Batch + 2; ++count) {
      SCOPED_TRACE(::testing::Message() << "text " << text << " count " << count);
      std::vector<std::vector<uint8_t>> records(count, std::vector<uint8_t>(length));
      std::vector<const uint8_t*> pointers;
      for (auto& record : records) {
        // Random bytes fill the header, flags and padding too. The BLOB rules out hashing in
        // place, so each masked record is copied.
        for (uint8_t& byte : record) byte = static_cast<uint8_t>(rng());
        // The outer vector already has its final size, so the pointers stay valid.
        pointers.push_back(record.data());
      }
      for (const bool mask : {false, true}) {
        std::vector<TMD5Digest> hashes(count);
        CalcRecordHashes(pointers.data(), count, length, fields, mask, hashes.data());
        for (size_t n = 0; n < count; ++n)
          EXPECT_TRUE(SameMD5Digest(hashes[n],
                                    CalcRecordHash(records[n].data(), length, fields, mask)))
              << n << (mask ? " masked" : "");
      }
    }
  }
}

TEST(DataFormatTest, StringsAndNulls) {
  // String(5) has 6 value bytes here, 26 to 31, one more than the characters it can hold.
  TFieldDefinition plain = MakeFieldAt(1, "A", dtString, 5, 25);
  TFieldDefinition fixed = plain;
  fixed.SubType = stFixedChar;
  TFieldDefinition blob = MakeFieldAt(2, "B", dtBlob, 0, 25);
  std::vector<uint8_t> record(40, 0xEE);

  struct Case {
    const TFieldDefinition* field;
    const char* text;
    uint8_t flag;
    const char* stored;  // value bytes up to DataSize, zero-padded
  } cases[] = {
      {&plain, "   ", 0, ""},           // only blanks: NULL
      {&fixed, "   ", 1, "   "},        // fixed CHAR keeps them
      {&plain, "", 0, ""},              // empty: NULL
      {&plain, "abcdefgh", 1, "abcde"}, // at most DataSize - 1
      {&plain, "ab  ", 1, "ab"},
  };
  for (const Case& c : cases) {
    // Refilled for each case, so leftovers of the text before it cannot make a comparison pass.
    std::fill(record.begin(), record.end(), 0xEE);
    StoreStringValue(record.data(), *c.field, c.text);
    EXPECT_EQ(record[25], c.flag) << c.text;
    char value[6] = {};
    std::memcpy(value, c.stored, std::strlen(c.stored));
    // Compares all six value bytes, which also checks the zero padding after the text.
    EXPECT_EQ(std::memcmp(record.data() + 26, value, 6), 0) << c.text;
  }

  std::fill(record.begin(), record.end(), 0xEE);
  StoreNullValue(record.data(), plain);
  EXPECT_EQ(record[25], 0);
  EXPECT_EQ(record[31], 0);
  EXPECT_EQ(record[32], 0xEE);  // nothing past DataSize

  // A NULL BLOB keeps its chain.
  std::fill(record.begin(), record.end(), 0xEE);
  StoreNullValue(record.data(), blob);
  EXPECT_EQ(record[25], 0);
  // The first value byte still holds the filler, so the value was not cleared.
  EXPECT_EQ(record[26], 0xEE);

  TFieldDefinition flag = MakeFieldAt(3, "C", dtBoolean, 0, 25);
  StoreBooleanValue(record.data(), flag, true);
  EXPECT_EQ(record[26], 1);
  EXPECT_EQ(record[27], 0);
}

TEST(DataFormatTest, RecordLengthRulesAndLimits) {
  auto fields = FormatTable();
  TFieldDefinition computed = MakeFieldAt(4, "Calc", dtInteger, 0, 51);
  computed.ExpressionField = true;
  fields.push_back(computed);
  EXPECT_EQ(CalcRecordLength(fields), 56u);  // computed fields take no bytes

  // 25 + 65,503 = 65,528: the largest usable length; one byte more rounds to 65,536.
  std::vector<TFieldDefinition> big = {MakeFieldAt(1, "A", dtBytes, 65502, 25)};
  EXPECT_EQ(CalcRecordLength(big), 65528u);
  big[0].Length = 65503;
  // CalcRecordLength reads DataSize and not Length, so the size has to be worked out again after
  // Length changes.
  SetFieldDataSize(big[0]);
  // 25 + 65,504 = 65,529 rounds up to 65,536, above the limit of 65,534.
  EXPECT_GT(CalcRecordLength(big), kMaxRecordLength);

  // 512 + 768 * 1,024, the header size at the largest field count.
  EXPECT_EQ(DataHeaderSize(1024), 786944);
  EXPECT_EQ(DataHeaderSize(0), 512);
}

// The offsets 5 and 9 point into the record header, below the 25 where table fields start.
TEST(DataFormatTest, PseudoFields) {
  TFieldDefinition id = MakeRecordIDFieldDefinition();
  EXPECT_EQ(id.FieldNum, 65535);
  EXPECT_EQ(id.FieldName, "RecordID");
  EXPECT_EQ(id.DataType, dtInteger);
  EXPECT_EQ(id.DataSize, 4);
  EXPECT_EQ(id.Offset, 5);
  TFieldDefinition hash = MakeRecordHashFieldDefinition();
  EXPECT_EQ(hash.FieldNum, 65534);
  EXPECT_EQ(hash.FieldName, "RecordHash");
  EXPECT_EQ(hash.DataType, dtBytes);
  EXPECT_EQ(hash.SubType, 100);
  EXPECT_EQ(hash.Length, 16);
  EXPECT_EQ(hash.DataSize, 16);
  EXPECT_EQ(hash.Offset, 9);
}

TEST(DataFormatTest, CounterValuesWrap) {
  EXPECT_EQ(NextCounterValue(0), 1);
  EXPECT_EQ(NextCounterValue(2147483646), 2147483647);
  // Two different rules: a counter goes from the largest value back to 1, passing over negatives
  // and zero, while a stamp runs on into the negative numbers.
  EXPECT_EQ(NextCounterValue(2147483647), 1);
  EXPECT_EQ(NextStampValue(2147483647), -2147483647 - 1);
  EXPECT_EQ(NextStampValue(-1), 0);
}

TEST(BlobFormatTest, HeaderAndBlockImages) {
  TBlobHeader h;
  h.UpdateStamp = 0x11223344;
  h.VersionNum = 6;
  h.FileSignature = DigestOf(0);
  h.NextFreeBlock = 3;
  h.NextEndingBlock = 0x201;
  h.IsDirty = true;
  std::vector<uint8_t> expected(512, 0);
  Put(expected, 0, {0x44, 0x33, 0x22, 0x11});
  expected[8] = 6;
  for (int i = 0; i < 16; ++i) expected[9 + i] = static_cast<uint8_t>(i);
  Put(expected, 25, {3, 0, 0, 0});
  Put(expected, 29, {0x01, 0x02, 0, 0});
  expected[33] = 1;
  std::vector<uint8_t> image(512, 0xCC);
  EncodeBlobHeader(h, image.data());
  EXPECT_EQ(image, expected);
  TBlobHeader back = DecodeBlobHeader(expected.data());
  EXPECT_EQ(back.NextEndingBlock, 0x201);
  EXPECT_TRUE(SameMD5Digest(back.FileSignature, h.FileSignature));

  // The 18 bytes are two 4-byte numbers, a 2-byte length and two more 4-byte numbers. 0xFFEE must
  // come back as 65,518 and not as a negative length.
  TBlockHeader b{5, -1, 0xFFEE, 0x01020304, 1000};
  std::vector<uint8_t> block(18);
  EncodeBlockHeader(b, block.data());
  EXPECT_EQ(block, (std::vector<uint8_t>{5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xFF, 4, 3,
                                         2, 1, 0xE8, 0x03, 0, 0}));
  TBlockHeader bb = DecodeBlockHeader(block.data());
  EXPECT_EQ(bb.PrevNumber, 5);
  EXPECT_EQ(bb.NextNumber, -1);
  EXPECT_EQ(bb.Length, 0xFFEE);
  EXPECT_EQ(bb.TotalLength, 1000);
}


// A masked hash equals the digest of the masked copy built field by field,
// whatever the layout: fields back to back with zero padding (taken over
// the record itself), padding that holds bytes, a gap between fields,
// fields out of order, a hidden field, a field past the record's end. One
// record at a time and several side by side.
TEST(DataFormatTest, MaskedRecordHashEqualsTheHashOfTheMaskedCopyInEveryLayout) {
  const auto fieldsOf = [](std::vector<std::pair<uint16_t, uint16_t>> offsetsAndSizes) {
    std::vector<TFieldDefinition> fields;
    for (const auto& [offset, size] : offsetsAndSizes) {
      fields.push_back(MakeFieldAt(static_cast<uint16_t>(fields.size() + 1), "F", dtString,
                                   size, offset));
      // Sets the size directly, so a case states exactly which bytes a field covers: {25, 4} is
      // the flag at 25 and the value in 26 to 29.
      fields.back().DataSize = size;
    }
    return fields;
  };
  struct Case {
    const char* name;
    std::vector<TFieldDefinition> fields;
    uint32_t length;
    bool paddingHoldsBytes;
  };
  std::vector<Case> cases = {
      {"back to back", fieldsOf({{25, 4}, {30, 9}, {40, 3}}), 48, false},
      {"back to back, bytes in padding", fieldsOf({{25, 4}, {30, 9}, {40, 3}}), 48, true},
      {"no padding", fieldsOf({{25, 4}, {30, 9}, {40, 7}}), 48, false},
      {"gap", fieldsOf({{25, 4}, {31, 8}, {40, 3}}), 48, false},
      {"out of order", fieldsOf({{30, 9}, {25, 4}, {40, 3}}), 48, false},
      {"hidden", fieldsOf({{25, 4}, {30, 9}, {40, 3}}), 48, false},
      {"past the end", fieldsOf({{25, 4}, {30, 9}, {40, 30}}), 48, false},
      {"no fields", {}, 32, true},
  };
  // Index 5 is the "hidden" case; a case inserted before it would move the flag to another layout.
  cases[5].fields[1].Hidden = true;
  std::mt19937 rng(9191);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // More than one group, so the last records are hashed in a group of their own.
    const size_t count = kMD5Batch + 3;
    std::vector<std::vector<uint8_t>> records(count, std::vector<uint8_t>(c.length, 0));
    std::vector<const uint8_t*> pointers;
    for (auto& record : records) {
      // Setting the lowest bit makes each byte nonzero, so a byte wrongly kept or wrongly dropped
      // by the mask changes the hashed content.
      for (uint8_t& byte : record) byte = static_cast<uint8_t>(rng() | 1u);
      uint32_t end = kRecordHeaderSize;
      // The largest end, not the last field's, because one case lists its fields out of order. In
      // "past the end" it is 71, so the clearing loop below does not run.
      for (const TFieldDefinition& f : c.fields) end = std::max<uint32_t>(end, f.Offset + 1u + f.DataSize);
      if (!c.paddingHoldsBytes)
        for (uint32_t at = end; at < c.length; ++at) record[at] = 0;
      pointers.push_back(record.data());
    }
    std::vector<TMD5Digest> together(count);
    CalcRecordHashes(pointers.data(), count, c.length, c.fields, true, together.data());
    for (size_t n = 0; n < count; ++n) {
      std::vector<uint8_t> masked(c.length, 0);
      for (const TFieldDefinition& f : c.fields)
        if (!f.Hidden && FieldFitsRecord(f, c.length))
          std::memcpy(masked.data() + f.Offset, records[n].data() + f.Offset, 1u + f.DataSize);
      const TMD5Digest expected = MD5DigestOfBuffer(masked.data() + 25, c.length - 25);
      EXPECT_TRUE(SameMD5Digest(CalcRecordHash(records[n].data(), c.length, c.fields, true), expected))
          << n;
      EXPECT_TRUE(SameMD5Digest(together[n], expected)) << n;
    }
  }
}

}  // namespace
}  // namespace kormel
