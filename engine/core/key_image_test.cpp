/*
 * Checks that key images have their expected bytes and that their byte order is the order of the
 * values they come from. TKeyTable lays fields out in a record, Index and SizeIndex make a
 * matching definition, and KeyOf runs a record through BuildRecordKey with a layout from
 * BuildKeyLayout. The order tests draw random rows from seeded generators and hold the comparison
 * of neighbouring keys against a plain comparison of the values. Others cover the counters, the
 * byte ranges SameKeyInputs looks at, definitions that must be refused, and the full-text key.
 */
#include "engine/core/key_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "engine/core/field_sizes.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

std::vector<uint8_t> KeyBytes(std::initializer_list<int> b) {
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The float cases show both branches: 1.0 is 3F F0 00 ... and gets its top bit set, giving BF F0;
// -1.0 is BF F0 00 ... and has every bit inverted, giving 40 0F FF ..., which sorts below.
TEST(KeyImageTest, EncodersGiveTheDocumentedImages) {
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> encode;
    std::vector<uint8_t> image;
  } cases[] = {
      {"int -1", [](uint8_t* d) { EncodeIntegerKey(d, -1); }, KeyBytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {"int 0", [](uint8_t* d) { EncodeIntegerKey(d, 0); }, KeyBytes({0x80, 0, 0, 0})},
      {"int 1", [](uint8_t* d) { EncodeIntegerKey(d, 1); }, KeyBytes({0x80, 0, 0, 1})},
      {"smallint min", [](uint8_t* d) { EncodeSmallIntKey(d, -32768); }, KeyBytes({0, 0})},
      {"smallint max", [](uint8_t* d) { EncodeSmallIntKey(d, 32767); }, KeyBytes({0xFF, 0xFF})},
      {"word max", [](uint8_t* d) { EncodeWordKey(d, 65535); }, KeyBytes({0xFF, 0xFF})},
      {"word 258", [](uint8_t* d) { EncodeWordKey(d, 258); }, KeyBytes({1, 2})},
      {"float 0", [](uint8_t* d) { EncodeFloatKey(d, 0.0); }, KeyBytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"float -0", [](uint8_t* d) { EncodeFloatKey(d, -0.0); }, KeyBytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"float 1", [](uint8_t* d) { EncodeFloatKey(d, 1.0); },
       KeyBytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
      {"float -1", [](uint8_t* d) { EncodeFloatKey(d, -1.0); },
       KeyBytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"currency 12.3456", [](uint8_t* d) { EncodeCurrencyKey(d, 123456); },
       KeyBytes({0x80, 0, 0, 0, 0, 0x01, 0xE2, 0x40})},
      {"largeint -1", [](uint8_t* d) { EncodeLargeIntKey(d, -1); },
       KeyBytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected image sets the buffer size, so it must list the encoder's full width. The 0xCC
    // fill makes a byte the encoder fails to write show up as a difference.
    std::vector<uint8_t> out(c.image.size(), 0xCC);
    c.encode(out.data());
    EXPECT_EQ(out, c.image);
  }
}

TEST(KeyImageTest, CountersStopAt254) {
  std::vector<uint8_t> a(300, 0), b(300, 0);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254u);
  // TrailingZeroCount takes the address of the last byte and walks backwards, hence the + 299.
  EXPECT_EQ(TrailingZeroCount(a.data() + 299, 300), 254u);
  b[3] = 1;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 3u);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 2), 2u);
  // Bytes 299, 298 and 297 are still zero and 296 stops the walk, so the count is 3; with N at 2
  // the limit stops it earlier.
  a[296] = 7;
  EXPECT_EQ(TrailingZeroCount(a.data() + 299, 300), 3u);
  EXPECT_EQ(TrailingZeroCount(a.data() + 299, 2), 2u);
  EXPECT_EQ(NegateBlobHandle(5), -5);
  // The lowest 32-bit value has no positive counterpart and wraps to itself: 0 - 0x80000000 is
  // 0x80000000 in unsigned arithmetic.
  EXPECT_EQ(NegateBlobHandle(std::numeric_limits<int32_t>::min()),
            std::numeric_limits<int32_t>::min());
}

// ---- a small table for record keys ----

TFieldDefinition Field(uint16_t num, uint8_t type, uint16_t length = 0, uint8_t subType = 0) {
  // Offset is not set here; TKeyTable assigns it when it places the field in a record.
  TFieldDefinition d;
  d.FieldNum = num;
  d.FieldName = "F" + std::to_string(num);
  d.DataType = type;
  d.SubType = subType;
  d.Length = length;
  SetFieldDataSize(d);
  return d;
}

// A table of fields placed one behind the other after the record header, each as a not-null byte
// followed by DataSize bytes. An Integer at offset 100 would put the next field at 105. The fields
// must be numbered 1, 2, 3 and so on in order, because SizeIndex finds field n at position n - 1.
struct TKeyTable {
  std::vector<TFieldDefinition> fields;
  uint32_t length = 0;
  explicit TKeyTable(std::vector<TFieldDefinition> f) : fields(std::move(f)) {
    uint32_t offset = kRecordHeaderSize;
    for (auto& d : fields) {
      d.Offset = static_cast<uint16_t>(offset);
      offset += d.DataSize + 1u;
    }
    length = RoundUpTo8(offset);
  }
  std::vector<uint8_t> NewRecord(int32_t id) const {
    // With every byte zero, the not-null bytes start out as NULL; a test has to store a value to
    // make a field present.
    std::vector<uint8_t> r(length, 0);
    SetRecordID(r.data(), id);
    return r;
  }
};

// KeySize is left for SizeIndex or for the test to set, and BuildKeyLayout refuses the definition
// until it matches. Descending flags follow the order of the key fields; fields without a flag
// keep the definition's default.
TIndexDefinition Index(std::initializer_list<uint16_t> fields, bool unique,
                       std::initializer_list<uint8_t> descending = {}) {
  TIndexDefinition d;
  d.IndexName = "ByValue";
  d.KeyUnique = unique;
  size_t i = 0;
  for (uint16_t f : fields) d.KeyFields[i++] = f;
  d.KeyFieldCount = static_cast<uint8_t>(i);
  i = 0;
  for (uint8_t f : descending) d.KeyDescendingFields[i++] = f;
  return d;
}

// Fills KeySize from the fields, as table creation does.
void SizeIndex(TIndexDefinition& d, const TKeyTable& t) {
  uint32_t size = d.KeyUnique ? 0 : 4;
  for (size_t i = 0; i < d.KeyFieldCount; ++i) {
    uint16_t n = d.KeyFields[i];
    // A record ID part is the not-null byte and 4 bytes, a record hash part the not-null byte and
    // 16. Other numbers must name a field of the table, since n - 1 is used as an index unchecked.
    if (n == kRecordIDFieldNum) size += 5;
    else if (n == kRecordHashFieldNum) size += 17;
    else size += KeyFieldPartSize(t.fields[n - 1]);
  }
  d.KeySize = static_cast<uint16_t>(size);
}

std::vector<uint8_t> KeyOf(const TKeyLayout& layout, const std::vector<uint8_t>& record) {
  // The layout must come from a BuildKeyLayout that answered true, as its KeySize sizes this
  // buffer. The 0xCC fill exposes any byte BuildRecordKey does not set.
  std::vector<uint8_t> key(layout.KeySize, 0xCC);
  BuildRecordKey(layout, record.data(), key.data());
  return key;
}

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before being
// compared with an expected order.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
// Built on < alone, so 0.0 and -0.0 answer 0, in line with the single image EncodeFloatKey gives
// them.
template <class T>
int Cmp(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// For every key type: random values (NULL among them) give images whose byte
// order is the values' order, NULL before every value.
TEST(KeyImageTest, ImageOrderIsValueOrderForEveryType) {
  // The fixed seed lets a failing row be reproduced by running the test again.
  std::mt19937_64 rng(20261212);
  struct TypeCase {
    const char* name;
    TFieldDefinition field;
    // Stores a random value into the field and answers it as a long double
    // (or a string for String).
    std::function<long double(uint8_t*)> store;
  };
  // Both bounds are included, so pick(0, 9) == 0 is true about once in ten draws.
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  // Each store writes only the value bytes; the caller sets the not-null byte. Date draws from
  // just 11 values so that equal neighbours turn up and the result 0 is tested too. The BCD value
  // is scaled by 10,000, so its range is -10,000,000 to 10,000,000.
  std::vector<TypeCase> cases = {
      {"Integer", Field(1, dtInteger),
       [&](uint8_t* v) { int32_t x = static_cast<int32_t>(pick(INT32_MIN, INT32_MAX)); PutLE32(v, x); return (long double)x; }},
      {"Date", Field(1, dtDate),
       [&](uint8_t* v) { int32_t x = static_cast<int32_t>(pick(-5, 5)); PutLE32(v, x); return (long double)x; }},
      {"SmallInt", Field(1, dtSmallInt),
       [&](uint8_t* v) { int16_t x = static_cast<int16_t>(pick(-32768, 32767)); PutLE16(v, static_cast<uint16_t>(x)); return (long double)x; }},
      {"Word", Field(1, dtWord),
       [&](uint8_t* v) { uint16_t x = static_cast<uint16_t>(pick(0, 65535)); PutLE16(v, x); return (long double)x; }},
      {"Boolean", Field(1, dtBoolean),
       [&](uint8_t* v) { uint16_t x = static_cast<uint16_t>(pick(0, 1)); PutLE16(v, x); return (long double)x; }},
      {"LargeInt", Field(1, dtLargeInt),
       [&](uint8_t* v) { int64_t x = pick(INT64_MIN, INT64_MAX); PutLE64(v, x); return (long double)x; }},
      {"Float", Field(1, dtFloat),
       [&](uint8_t* v) {
         // Both zeros, values too small for a normal double and both infinities sit at the edges
         // of the encoding. NaN is left out because it has no place in the order the test compares
         // with.
         static const double special[] = {0.0, -0.0, 1e-310, -1e-310, HUGE_VAL, -HUGE_VAL, 1.0, -1.0};
         // About one draw in four is a special value; the others scale an integer by a power of
         // two, which spreads the exponents widely on both sides of zero.
         double x = pick(0, 3) == 0 ? special[pick(0, 7)]
                                    : std::ldexp(static_cast<double>(pick(-1000000, 1000000)), static_cast<int>(pick(-60, 60)));
         PutLEDouble(v, x);
         return (long double)x;
       }},
      {"Timestamp", Field(1, dtTimestamp),
       [&](uint8_t* v) { double x = static_cast<double>(pick(0, 1LL << 50)); PutLEDouble(v, x); return (long double)x; }},
      {"BCD", Field(1, dtBCD, 20, 0),
       [&](uint8_t* v) { int64_t c = pick(-100000000000LL, 100000000000LL); CurrencyToBCD(4, v, c); return (long double)c; }},
  };
  for (TypeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TKeyTable t({tc.field});
    // The index is unique so that the key is the field's part alone. A record ID suffix would make
    // equal values compare as different.
    TIndexDefinition def = Index({1}, true);
    SizeIndex(def, t);
    TKeyLayout layout;
    ASSERT_TRUE(BuildKeyLayout(def, t.fields, t.length, 0, layout));
    struct Row { bool null; long double value; std::vector<uint8_t> key; };
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) {
      auto record = t.NewRecord(i + 1);
      Row row{pick(0, 9) == 0, 0, {}};
      if (row.null) {
        StoreNullValue(record.data(), t.fields[0]);
      } else {
        record[t.fields[0].Offset] = 1;
        row.value = tc.store(record.data() + t.fields[0].Offset + 1);
      }
      row.key = KeyOf(layout, record);
      rows.push_back(std::move(row));
    }
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      const Row& a = rows[i];
      const Row& b = rows[i + 1];
      // When either row is NULL the presence flags are compared instead of the values: NULL
      // against a value is Cmp(false, true), -1, and two NULLs give 0.
      const int expected = a.null || b.null ? Cmp(!a.null, !b.null) : Cmp(a.value, b.value);
      ASSERT_EQ(Sign(std::memcmp(a.key.data(), b.key.data(), a.key.size())), expected)
          << "row " << i;
    }
  }
}

TEST(KeyImageTest, StringsOrderBytewiseAndFoldCaseOnlyWhenAsked) {
  TKeyTable t({Field(1, dtString, 6)});
  TIndexDefinition def = Index({1}, true);
  SizeIndex(def, t);
  auto key = [&](const char* text, bool ci, uint32_t locale) {
    // Each call changes its own copy of the definition, so the case setting of one key does not
    // carry over to the next.
    TIndexDefinition d = def;
    d.KeyCaseInsensitive = ci;
    TKeyLayout layout;
    EXPECT_TRUE(BuildKeyLayout(d, t.fields, t.length, locale, layout));
    auto record = t.NewRecord(1);
    StoreStringValue(record.data(), t.fields[0], text);
    return KeyOf(layout, record);
  };
  // A String of 6 characters makes a part of 8 bytes: the not-null byte, the characters and room
  // for a terminator.
  EXPECT_EQ(key("A", false, 0), KeyBytes({1, 'A', 0, 0, 0, 0, 0, 0}));
  // The third character decides: the zero padding behind "ab" is lower than 'c'. In the next line
  // 'A' (0x41) is lower than 'a' (0x61).
  EXPECT_LT(key("ab", false, 0), key("abc", false, 0));
  EXPECT_LT(key("ABC", false, 0), key("abc", false, 0));
  EXPECT_NE(key("abc", false, 0), key("ABC", false, 0));
  // Locale 0 maps byte by byte with AnsiUpperChar, while 1033 goes through UpperCaseLocale, so
  // both branches of the case mapping run.
  for (uint32_t locale : {0u, 1033u}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(key("abc", true, locale), key("ABC", true, locale));
  }
  // Windows-1252 upper-casing of accented letters and the odd pairs.
  EXPECT_EQ(key("\xE0\xFF\x9A\xB5", true, 0), KeyBytes({1, 0xC0, 0x9F, 0x8A, 0xB5, 0, 0, 0}));
  // An empty string is NULL: the part is all zero and sorts first.
  EXPECT_EQ(key("", false, 0), KeyBytes({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyImageTest, NonUniqueKeysEndWithTheRecordIDAndNullSortsFirst) {
  TKeyTable t({Field(1, dtInteger)});
  TIndexDefinition def = Index({1}, false);
  SizeIndex(def, t);
  EXPECT_EQ(def.KeySize, 9);
  TKeyLayout layout;
  ASSERT_TRUE(BuildKeyLayout(def, t.fields, t.length, 0, layout));
  auto record = t.NewRecord(7);
  StoreNullValue(record.data(), t.fields[0]);
  // The NULL field still carries the image of its zero data bytes, 80 00 00 00, behind the 0 flag;
  // the last four bytes are record ID 7.
  EXPECT_EQ(KeyOf(layout, record), KeyBytes({0, 0x80, 0, 0, 0, 0x80, 0, 0, 7}));
  uint8_t v[4];
  PutLE32(v, 5);
  StoreRawValue(record.data(), t.fields[0], v);
  auto a = KeyOf(layout, record);
  // Only the record ID changes, from 7 to 3, so the first five bytes stay equal and the suffix
  // alone decides the order.
  SetRecordID(record.data(), 3);
  auto b = KeyOf(layout, record);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 5), std::vector<uint8_t>(b.begin(), b.begin() + 5));
  EXPECT_GT(a, b);
  EXPECT_EQ(CompareKeyImages(layout, a.data(), b.data()), 1);
}

// Records with an Integer (descending), a String and the pseudo fields sort
// by CompareKeyImages exactly as a plain comparison of their values does.
TEST(KeyImageTest, CompositeKeysSortAsTheirValuesWithDescendingParts) {
  TKeyTable t({Field(1, dtInteger), Field(2, dtString, 4)});
  TIndexDefinition def = Index({1, 2}, false, {1, 0});
  SizeIndex(def, t);
  TKeyLayout layout;
  ASSERT_TRUE(BuildKeyLayout(def, t.fields, t.length, 0, layout));
  std::mt19937 rng(7);
  struct Row { bool null; int32_t n; std::string s; int32_t id; std::vector<uint8_t> key; };
  std::vector<Row> rows;
  for (int i = 0; i < 400; ++i) {
    // The ranges are small on purpose: seven numbers and nine strings repeat often among 400 rows,
    // so comparisons get past the first part to the string and the ID. A string has at least one
    // character, because an empty one would be stored as NULL. Braced initialisers are evaluated
    // left to right, so the seeded draws reach the members in a fixed order.
    Row r{rng() % 8 == 0, static_cast<int32_t>(rng() % 7) - 3, std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3)),
          static_cast<int32_t>(rng() % 1000) + 1, {}};
    auto record = t.NewRecord(r.id);
    if (r.null) {
      StoreNullValue(record.data(), t.fields[0]);
    } else {
      uint8_t v[4];
      PutLE32(v, r.n);
      StoreRawValue(record.data(), t.fields[0], v);
    }
    StoreStringValue(record.data(), t.fields[1], r.s);
    r.key = KeyOf(layout, record);
    rows.push_back(std::move(r));
  }
  auto reference = [](const Row& a, const Row& b) {
    // Descending on the first field: NULL (the lowest) comes last.
    if (a.null != b.null) return a.null ? 1 : -1;
    // Numbers 2 and 1 have images ending in 02 and 01; memcmp is positive, the descending part
    // turns it into -1, and the larger number comes first here as well.
    if (!a.null && a.n != b.n) return a.n > b.n ? -1 : 1;
    if (a.s != b.s) return a.s < b.s ? -1 : 1;
    // The record ID stays ascending even though the first key field is descending.
    return Cmp(a.id, b.id);
  };
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    ASSERT_EQ(CompareKeyImages(layout, rows[i].key.data(), rows[i + 1].key.data()),
              reference(rows[i], rows[i + 1]))
        << i;
}

// Two images that differ in one byte have the same key inputs exactly when
// the byte lies outside the key's fields (their not-null bytes included)
// and, for a non-unique key, outside the record ID; field widths of 1 to
// 41 bytes pass every compare path.
TEST(KeyImageTest, SameKeyInputsSeesEveryByteTheKeyIsBuiltFrom) {
  TKeyTable t({Field(1, dtBoolean), Field(2, dtSmallInt), Field(3, dtInteger),
               Field(4, dtString, 6), Field(5, dtFloat), Field(6, dtString, 11),
               Field(7, dtString, 40)});
  struct Case {
    std::initializer_list<uint16_t> fields;
    bool unique;
  } cases[] = {{{1}, true},    {{2}, false},    {{3}, true},        {{4}, true},
               {{5}, false},   {{6}, true},     {{7}, true},        {{3, 7}, false},
               {{kRecordIDFieldNum}, true},     {{kRecordHashFieldNum}, true}};
  std::mt19937 rng(162);
  for (const Case& c : cases) {
    TIndexDefinition def = Index(c.fields, c.unique);
    // One flag for each record byte, set from the field offsets and widths alone, so the
    // expectation does not depend on the code being tested.
    std::vector<bool> read(t.length, false);
    auto mark = [&](size_t offset, size_t size) {
      for (size_t i = offset; i < offset + size; ++i) read[i] = true;
    };
    for (uint16_t n : c.fields) {
      if (n == kRecordIDFieldNum)
        mark(kRecordIDOffset, 4);
      else if (n == kRecordHashFieldNum)
        mark(kRecordHashOffset, 16);
      else
        mark(t.fields[n - 1u].Offset, t.fields[n - 1u].DataSize + 1u);
    }
    if (!c.unique) mark(kRecordIDOffset, 4);
    std::vector<uint8_t> a(t.length);
    // The record need not hold valid values: SameKeyInputs compares bytes and decodes none of
    // them.
    for (uint8_t& byte : a) byte = static_cast<uint8_t>(rng());
    for (size_t at = 0; at < t.length; ++at) {
      SCOPED_TRACE(at);
      std::vector<uint8_t> b = a;
      // The mask runs from 1 to 255 and is never 0, so the byte at this position is sure to
      // differ.
      b[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      EXPECT_EQ(SameKeyInputs(def, t.fields, t.length, a.data(), b.data()), !read[at]);
    }
    EXPECT_TRUE(SameKeyInputs(def, t.fields, t.length, a.data(), a.data()));
  }
  // A field that would pass the record's end is never called the same.
  TIndexDefinition last = Index({7}, true);
  std::vector<uint8_t> a(t.length, 0);
  // The record is cut 20 bytes after the field's offset, short of its 40 characters, so the answer
  // is false although both arguments are the same buffer.
  EXPECT_FALSE(SameKeyInputs(last, t.fields, t.fields[6].Offset + 20u, a.data(), a.data()));
}

TEST(KeyImageTest, LayoutRefusesDefinitionsItCannotBuild) {
  TKeyTable t({Field(1, dtInteger), Field(2, dtBlob, 0, stMemo), Field(3, dtString, 10)});
  // Sets the key size by hand, because SizeIndex would index outside the table for field numbers 0
  // and 9.
  auto sized = [](TIndexDefinition d, uint16_t size) {
    d.KeySize = size;
    return d;
  };
  // The valid sizes have to be exact: the String of 10 takes 12 bytes with its flag and
  // terminator, the record ID part 5 and the non-unique suffix 4, 21 in all. The refused cases
  // fail on their fields, whatever size they give.
  struct Case {
    const char* name;
    TIndexDefinition def;
    bool valid;
  } cases[] = {
      {"automatic primary", MakeAutoPrimaryIndexDefinition(), true},
      {"record hash", sized(Index({kRecordHashFieldNum}, true), 17), true},
      {"string and id, not unique", sized(Index({3, kRecordIDFieldNum}, false), 21), true},
      {"unknown field", sized(Index({9}, true), 5), false},
      {"field 0", sized(Index({0}, true), 5), false},
      {"BLOB field", sized(Index({2}, true), 9), false},
      {"no key field", sized(Index({}, true), 4), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKeyLayout layout;
    EXPECT_EQ(BuildKeyLayout(c.def, t.fields, t.length, 0, layout), c.valid);
  }
  TIndexDefinition wrong = Index({3}, true);
  SizeIndex(wrong, t);
  // One byte more than the fields add up to is enough for a refusal, since the sizes must be
  // equal.
  ++wrong.KeySize;
  TKeyLayout layout;
  EXPECT_FALSE(BuildKeyLayout(wrong, t.fields, t.length, 0, layout));
  // A field that does not fit the record it is read from.
  TIndexDefinition fits = Index({3}, true);
  SizeIndex(fits, t);
  EXPECT_FALSE(BuildKeyLayout(fits, t.fields, t.fields[2].Offset + 5, 0, layout));
  // The automatic primary index: the record ID alone.
  ASSERT_TRUE(BuildKeyLayout(MakeAutoPrimaryIndexDefinition(), t.fields, t.length, 0, layout));
  // The definition was a temporary, which is fine: the layout's part points to a static field
  // inside BuildKeyLayout. Record ID 258 is 0x0102, so its image is 80 00 01 02.
  auto record = t.NewRecord(258);
  EXPECT_EQ(KeyOf(layout, record), KeyBytes({1, 0x80, 0, 1, 2}));
}

TEST(KeyImageTest, TextIndexKey) {
  // Left uninitialised, as BuildTextIndexKey clears all 68 bytes before it fills them.
  uint8_t key[kTextIndexKeySize];
  BuildTextIndexKey(3, "caf\xE9", 9, 0, key);
  std::vector<uint8_t> expected(kTextIndexKeySize, 0);
  expected[0] = 1;
  // The field number takes bytes 1 and 2 with the high byte first, so 3 lands in byte 2 and byte 1
  // stays zero.
  expected[2] = 3;
  expected[3] = 'C';
  expected[4] = 'A';
  expected[5] = 'F';
  expected[6] = 0xC9;
  expected[64] = 0x80;
  expected[67] = 9;
  EXPECT_EQ(std::vector<uint8_t>(key, key + kTextIndexKeySize), expected);
  // The 100 letters are cut to 61 and fill bytes 3 to 63 with no zero among them, which takes the
  // case mapping through its std::string path. The ID of -1 behind them must come out whole as 7F
  // FF FF FF.
  BuildTextIndexKey(1, std::string(100, 'w'), -1, 1033, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 3), 61), std::string(61, 'W'));
  EXPECT_EQ(std::vector<uint8_t>(key + 64, key + 68), KeyBytes({0x7F, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace kormel
