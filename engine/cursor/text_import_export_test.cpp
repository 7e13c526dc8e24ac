/*
 * Drives delimited text import and export through real files and table cursors, and compares the
 * result byte for byte or record for record. The fixture holds two tables of the same layout:
 * records are posted to the source, exported to a file, imported into the destination, and both
 * are read back as short strings. The failure tests import text that breaks at a known place, then
 * check the error code, its line and column, and which records stayed. Other tests build their own
 * tables where field types, a unique index or a damaged record matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using namespace std::string_literals;

// Both cursors work on tables with the same two fields, a name at position 1 and a quantity at
// position 2, so an export of one can be imported into the other and their rows compared directly.
class TextImportExportTest : public testing::CursorFixture {
 protected:
  TextImportExportTest() {
    CreateTable("src", testing::CursorTableDefinition(OrderFields()));
    CreateTable("dst", testing::CursorTableDefinition(OrderFields()));
    src_ = NewCursor("src");
    dst_ = NewCursor("dst");
  }
  // Entry i of the list describes column i of the text, while field positions count from 1, so
  // position 1 comes first.
  std::vector<TFieldDefinition*> Fields(TDataCursor& cursor) {
    return {cursor.GetFieldDefinitionByPos(1), cursor.GetFieldDefinitionByPos(2)};
  }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps CR LF, lone CR and NUL bytes exactly as given. The temporary stream closes
    // at the end of the statement, so the text is on disk before an import opens the file.
    std::ofstream(File(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes the text to a file and imports it into dst_, which is not emptied first, so records add
  // up over several calls. The count is a copy, and what ImportTable stores in it is not passed
  // back to the test.
  int32_t Import(const std::string& text, bool headers = false, uint16_t count = 2) {
    Write("in.txt", text);
    // With a header line the list starts empty and is filled from the column names; without one
    // the caller has to supply the fields.
    std::vector<TFieldDefinition*> fields = headers ? std::vector<TFieldDefinition*>{}
                                                    : Fields(*dst_);
    return ImportTable(*dst_, File("in.txt"),
                       {.Delimiter = ',',
                        .DateFormat = "yyyy-mm-dd",
                        .TimeFormat = "hh:nn:ss",
                        .Headers = headers},
                       count, fields, 1023);
  }
  // Reads the view from its start and gives one "name:quantity" string per record, such as "a:1",
  // so whole tables can be compared as vectors. It moves the cursor's position.
  std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(image.data()) == 0)
      rows.push_back(TextOf(cursor, image.data(), 1) + ":" +
                     std::to_string(IntOf(cursor, image.data(), 2)));
    return rows;
  }
  TDataCursor* src_ = nullptr;
  TDataCursor* dst_ = nullptr;
};

TEST_F(TextImportExportTest, ExportThenImportRoundTrips) {
  PostOrder(*src_, "plain", 1);
  PostOrder(*src_, "with, comma", 2);
  PostOrder(*src_, "say \"hi\"", -3);
  const std::vector<TFieldDefinition*> fields = Fields(*src_);
  EXPECT_EQ(
      ExportTable(
          *src_, File("out.txt"),
          {.Delimiter = ',', .DateFormat = "yyyy-mm-dd", .TimeFormat = "hh:nn:ss", .Headers = true},
          2, fields, 1023),
      3);
  // The names are quoted and the numbers are not. A quote inside a name is doubled, so say "hi" is
  // written as "say ""hi""".
  EXPECT_EQ(Read("out.txt"),
            "Name,Qty\r\n\"plain\",1\r\n\"with, comma\",2\r\n\"say \"\"hi\"\"\",-3\r\n");
  std::string text = Read("out.txt");
  // Three records still have to come back, which shows that the end of the file also ends a line.
  text.resize(text.size() - 2);  // the last line without its CR LF
  EXPECT_EQ(Import(text, true), 3);
  EXPECT_EQ(Rows(*dst_), Rows(*src_));
}

TEST_F(TextImportExportTest, EmptyViewAndEmptyFile) {
  const std::vector<TFieldDefinition*> fields = Fields(*src_);
  EXPECT_EQ(
      ExportTable(*src_, File("out.txt"), {.Delimiter = ';', .Headers = true}, 2, fields, 1023), 0);
  // A view without records still gives the header line, while the answer counts records and stays
  // 0.
  EXPECT_EQ(Read("out.txt"), "Name;Qty\r\n");
  std::vector<uint16_t> percents;
  // The callback gets the vector's address through its integer data argument and records each
  // percentage reported.
  dst_->SetProgressCallback(reinterpret_cast<intptr_t>(&percents),
                            [](intptr_t data, uint16_t percent) {
                              reinterpret_cast<std::vector<uint16_t>*>(data)->push_back(percent);
                              return true;
                            });
  EXPECT_EQ(Import(""), 0);
  // Even an empty file has to report 100 at the end. If nothing were reported, back() would be
  // called on an empty vector.
  EXPECT_EQ(percents.back(), 100);
  // A field count of 0 is refused on export, although the list itself has entries.
  EXPECT_EQ(CodeOf([&] { ExportTable(*src_, File("x.txt"), {.Delimiter = ','}, 0, fields, 1023); }),
            KORMEL_EXPORTERROR);
}

TEST_F(TextImportExportTest, BadInputIsRefusedWithItsPlace) {
  struct TCase {
    const char* what;
    std::string text;
    bool headers;
    uint16_t code;
    int32_t line;
    int32_t column;  // 0: not checked
    size_t kept;     // records of the lines before the failing one
  };
  // A line of 5 bytes repeated up to just before a chunk's end, so that a
  // NUL falls on the chunk's last byte or on the next chunk's first.
  const std::string filler = [] {
    std::string lines;
    for (int i = 0; i < 13106; ++i) lines += "f,1\r\n";
    return lines;
  }();
  // Well-formed lines behind the failing one. None of them may turn up in the table, as the import
  // has to stop at the error.
  const std::string after = "\"c\",3\r\n\"d\",4\r\n";
  // The texts with a NUL need the s suffix, since a plain literal would end at the first NUL. A
  // NUL inside quotes is reported at the column where the quoted field starts, 1 for "b, but
  // outside quotes at its own column, 2 for b followed by NUL.
  const TCase cases[] = {
      {"too many columns", "a,1\r\nb,2,3\r\n", false, KORMEL_IMPORTERROR, 2, 0, 1},
      {"not a number", "a,abc\r\n", false, KORMEL_IMPORTERROR, 1, 0, 0},
      {"CR without LF", "a,1\rb,2\r\n", false, KORMEL_IMPORTERROR, 1, 0, 0},
      {"unknown header", "Name,Nope\r\n", true, KORMEL_OUTOFRANGE, 0, 0, 0},
      {"empty header", "\r\na,1\r\n", true, KORMEL_IMPORTERROR, 2, 0, 0},
      {"line longer than a chunk", "a," + std::string(70000, '1') + "\r\n", false,
       KORMEL_IMPORTERROR, 1, 0, 0},
      {"NUL in a quoted field", "\"a\",1\r\n\"b\0\",2\r\n"s + after, false,
       KORMEL_IMPORTERROR, 2, 1, 1},
      {"NUL in a field", "\"a\",1\r\nb\0x,2\r\n"s + after, false,
       KORMEL_IMPORTERROR, 2, 2, 1},
      {"NUL in a header", "Name\0,Qty\r\na,1\r\n"s, true, KORMEL_IMPORTERROR, 1, 5, 0},
      {"NUL as a chunk's last byte", filler + "abcde\0f,2\r\n"s + after, false,
       KORMEL_IMPORTERROR, 13107, 6, 13106},
      {"NUL as a chunk's first byte", filler + "abcdef\0,2\r\n"s + after, false,
       KORMEL_IMPORTERROR, 13107, 7, 13106},
  };
  // A running total, because the cases share dst_: 1 + 1 + 1 from the short cases and 13106 twice
  // from the filler make 26215.
  size_t kept = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Import(c.text, c.headers);
      // Reached when the import returns normally. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "no error";
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << e.what();
      if (c.line != 0) {
        EXPECT_EQ(e.ErrorLine, c.line) << e.what();
      }
      if (c.column != 0) {
        EXPECT_EQ(e.ErrorColumn, c.column) << e.what();
      }
    }
    kept += c.kept;
    EXPECT_EQ(Rows(*dst_).size(), kept);
  }
  // Without headers a field count of 0 is refused before any record is added, as the row count
  // below confirms.
  EXPECT_EQ(CodeOf([&] { Import("a,1\r\n", false, 0); }), KORMEL_IMPORTERROR);
  // A field count past the list's end: the column past the list is refused.
  Write("in.txt", "c,3,x\r\n");
  // The list has two entries and a capacity of 2, but the count claims 3. The third column, x,
  // must raise the error instead of being looked up past the end of the vector, and the c and 3
  // before it must not leave a record.
  std::vector<TFieldDefinition*> short_list = Fields(*dst_);
  uint16_t past_list = 3;
  EXPECT_EQ(CodeOf([&] {
              ImportTable(*dst_, File("in.txt"), {.Delimiter = ','}, past_list, short_list, 2);
            }),
            KORMEL_IMPORTERROR);
  // Records before the failing line stay, and nothing of a refused line.
  const std::vector<std::string> rows = Rows(*dst_);
  // Fatal on purpose: the next check takes begin() + 3, which needs at least three rows.
  ASSERT_EQ(rows.size(), kept);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 3),
            (std::vector<std::string>{"a:1", "a:1", "a:1"}));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "f:1"), 2 * 13106);
}


// Every field type through import and export: the text each type is written
// in, quotes and delimiters inside fields, empty fields as NULL, spaces
// before a field (blanks after a text are not kept), a long text beside
// short fields in one line. Export, import
// of the export and export again give the same text.
TEST_F(TextImportExportTest, EveryFieldTypeRoundTripsToFixedText) {
  using testing::MakeField;
  // One field per data type, numbered 1 to 12 in column order. Long and Short differ widely in
  // length, so that a long text and short values meet in one line.
  const std::vector<TFieldDefinition> typed = {
      MakeField(1, "Long", dtString, 300),   MakeField(2, "Short", dtString, 5),
      MakeField(3, "Small", dtSmallInt, 0),  MakeField(4, "Unsigned", dtWord, 0),
      MakeField(5, "Int", dtInteger, 0),     MakeField(6, "Large", dtLargeInt, 0),
      MakeField(7, "Amount", dtFloat, 0),    MakeField(8, "Flag", dtBoolean, 0),
      MakeField(9, "Day", dtDate, 0),        MakeField(10, "At", dtTime, 0),
      MakeField(11, "Stamp", dtTimestamp, 0), MakeField(12, "Memo", dtBlob, 0)};
  CreateTable("typed", testing::CursorTableDefinition(typed));
  CreateTable("typed2", testing::CursorTableDefinition(typed));
  TDataCursor* first = NewCursor("typed");
  TDataCursor* second = NewCursor("typed2");
  const auto fields_of = [](TDataCursor& cursor) {
    std::vector<TFieldDefinition*> fields;
    for (uint16_t pos = 1; pos <= 12; ++pos) fields.push_back(cursor.GetFieldDefinitionByPos(pos));
    return fields;
  };
  const std::string long_text(299, 'L');
  // Seven lines, the last without CR LF. They cover the limits of the integer types, both kinds of
  // quotes, True in several spellings, a line of delimiters alone, which still makes a record, and
  // lines with fewer than 12 columns, whose missing fields stay NULL. The text "ignored" in the
  // Memo column leaves no value.
  const std::string input =
      "\"plain\",ab,1,2,3,4,1.5,True,2026-12-14,08:30:05,2026-12-14 08:30:05,\r\n"
      "'single ''q'', comma',\"a\"\"b\",-32768,65535,-2147483648,9223372036854775807,-0.25,"
      "false,1999-01-31,23:59:59,2000-02-29 00:00:01,ignored\r\n"
      "\"max\",,32767,0,2147483647,-9223372036854775808,,,,,,\r\n"
      ",,,,,,,,,,,\r\n"
      "\"" + long_text + "\",x,0,0,0,0,0,TRUE,0001-01-01,00:00:00,9999-12-31 23:59:59,\r\n"
      "  un\"\"quoted ,  7,,,,,1e3\r\n"
      "\"semi;colon\",\"\",1,,,,,,,,,";
  std::ofstream(File("typed.txt"), std::ios::binary) << input;
  std::vector<TFieldDefinition*> in_fields = fields_of(*first);
  uint16_t count = 12;
  ASSERT_EQ(ImportTable(*first, File("typed.txt"),
                        {.Delimiter = ',', .DateFormat = "yyyy-mm-dd", .TimeFormat = "hh:mm:ss"},
                        count, in_fields, 1023),
            7);
  const std::vector<TFieldDefinition*> out_fields = fields_of(*first);
  ASSERT_EQ(
      ExportTable(
          *first, File("typed_out.txt"),
          {.Delimiter = ';', .DateFormat = "yyyy-mm-dd", .TimeFormat = "hh:mm:ss", .Headers = true},
          12, out_fields, 1023),
      7);
  // The delimiter changes to a semicolon, and the text takes its normal form: TRUE becomes True,
  // 1e3 becomes 1000, and texts are put in double quotes. The doubled quote in the unquoted
  // un""quoted was read as one, and is doubled again here. An empty quoted text comes out as
  // nothing, like a NULL.
  const std::string expected =
      "Long;Short;Small;Unsigned;Int;Large;Amount;Flag;Day;At;Stamp;Memo\r\n"
      "\"plain\";\"ab\";1;2;3;4;1.5;True;2026-12-14;08:30:05;2026-12-14 08:30:05;\r\n"
      "\"single 'q', comma\";\"a\"\"b\";-32768;65535;-2147483648;9223372036854775807;-0.25;"
      "False;1999-01-31;23:59:59;2000-02-29 00:00:01;\r\n"
      "\"max\";;32767;0;2147483647;-9223372036854775808;;;;;;\r\n"
      ";;;;;;;;;;;\r\n"
      "\"" + long_text + "\";\"x\";0;0;0;0;0;True;0001-01-01;00:00:00;9999-12-31 23:59:59;\r\n"
      "\"un\"\"quoted\";\"7\";;;;;1000;;;;;\r\n"
      "\"semi;colon\";;1;;;;;;;;;\r\n";
  EXPECT_EQ(Read("typed_out.txt"), expected);

  // This import starts with no fields and a count of 0, so both have to come from the header line;
  // the count must then be 12.
  std::vector<TFieldDefinition*> again_fields;
  count = 0;
  ASSERT_EQ(
      ImportTable(
          *second, File("typed_out.txt"),
          {.Delimiter = ';', .DateFormat = "yyyy-mm-dd", .TimeFormat = "hh:mm:ss", .Headers = true},
          count, again_fields, 1023),
      7);
  EXPECT_EQ(count, 12);
  ASSERT_EQ(
      ExportTable(
          *second, File("typed_again.txt"),
          {.Delimiter = ';', .DateFormat = "yyyy-mm-dd", .TimeFormat = "hh:mm:ss", .Headers = true},
          12, fields_of(*second), 1023),
      7);
  EXPECT_EQ(Read("typed_again.txt"), expected);
}

// Many chunks of text both ways: names with quotes of both kinds, the
// delimiter, blanks and lengths up to the field's, from a fixed seed. The
// export is what the records say, line for line, and the import of it gives
// the same records.
TEST_F(TextImportExportTest, ManyChunksRoundTripRecordForRecord) {
  // A standard mt19937 gives the same sequence for the same seed on each platform, so a failure
  // can be repeated.
  std::mt19937 rng(20261214);
  const std::string alphabet = "ab,\"' ;xyz0";
  std::string expected;
  for (int32_t n = 0; n < 8000; ++n) {
    std::string name(rng() % 20, ' ');
    for (char& c : name) c = alphabet[rng() % alphabet.size()];
    while (!name.empty() && name.back() == ' ') name.pop_back();  // blanks at the end are not kept
    // The range is -100000 to 100000. The cast comes before the subtraction, because in unsigned
    // arithmetic a remainder below 100000 would wrap to a huge value.
    const int32_t qty = static_cast<int32_t>(rng() % 200001) - 100000;
    PostOrder(*src_, name, qty);
    std::string quoted;
    // Double quotes are doubled, since the export quotes with them; a single quote stays as it is.
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    // An empty text is stored as NULL, written as nothing.
    expected += (name.empty() ? std::string() : "\"" + quoted + "\"") + "," + std::to_string(qty) + "\r\n";
  }
  ASSERT_EQ(ExportTable(*src_, File("many.txt"), {.Delimiter = ','}, 2, Fields(*src_), 1023), 8000);
  const std::string text = Read("many.txt");
  // Makes sure the text spans more than two chunks of 65536 bytes. With less text the test would
  // pass without crossing enough chunk borders.
  ASSERT_GT(text.size(), 2u * 65536u);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(Import(text), 8000);
  EXPECT_EQ(Rows(*dst_), Rows(*src_));
}

// Where an import stops: the error names the line and column of the
// failing token also in a later chunk, and every line before it stays. A
// key violation stops it the same way.
TEST_F(TextImportExportTest, AnErrorInALaterChunkKeepsTheLinesBeforeIt) {
  const std::vector<TFieldDefinition> fields = OrderFields();
  struct TCase {
    const char* what;
    bool unique_name;
    std::string bad_line;
    uint16_t code;
    int32_t column;
  };
  // Columns count from 1 and point at the start of the failing token. In "late",12x the name takes
  // columns 1 to 6 and the comma 7, so 12x starts at 8; in "late",1,2 the surplus 2 stands at 10.
  const TCase cases[] = {
      {"not a number", false, "\"late\",12x", KORMEL_IMPORTERROR, 8},
      {"unclosed quote", false, "\"late,1", KORMEL_IMPORTERROR, 0},
      {"too many columns", false, "\"late\",1,2", KORMEL_IMPORTERROR, 10},
      {"duplicate unique key", true, "\"name 17\",5", KORMEL_KEYVIOL, 0},
  };
  // The lines take 159786 bytes, so the failing one starts in the third chunk of 65536 bytes.
  constexpr int32_t kBefore = 9000;  // about three chunks of lines
  int32_t table = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "stop" + std::to_string(table++);
    // Each case gets a table of its own, so row counts start from zero. The last case alone has a
    // unique index on the name, which "name 17" in the failing line violates.
    CreateTable(name, c.unique_name ? testing::CursorTableDefinition(
                                          fields, {TIndexDefinition{},
                                                   testing::IndexOn("ByName", {1}, fields, true)})
                                    : testing::CursorTableDefinition(fields));
    TDataCursor* cursor = NewCursor(name);
    std::string text;
    for (int32_t n = 1; n <= kBefore; ++n) text += "\"name " + std::to_string(n) + "\"," + std::to_string(n) + "\r\n";
    text += c.bad_line + "\r\n\"after\",1\r\n";
    Write("stop.txt", text);
    std::vector<TFieldDefinition*> list = Fields(*cursor);
    uint16_t count = 2;
    try {
      ImportTable(*cursor, File("stop.txt"), {.Delimiter = ','}, count, list, 1023);
      ADD_FAILURE() << "no error";
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << e.what();
      // For the key violation the error code is checked, but not a line or column.
      if (c.code == KORMEL_IMPORTERROR) {
        EXPECT_EQ(e.ErrorLine, kBefore + 1) << e.what();
        if (c.column != 0) {
          EXPECT_EQ(e.ErrorColumn, c.column) << e.what();
        }
      }
    }
    const std::vector<std::string> rows = Rows(*cursor);
    // Exactly the lines before the bad one are kept: neither that line nor the "after" line behind
    // it was added. The check is fatal because front() and back() need rows.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kBefore));
    EXPECT_EQ(rows.front(), "name 1:1");
    EXPECT_EQ(rows.back(), "name 9000:9000");
  }
}

// A stored text of the longest kind whose closing NUL was overwritten (a
// damaged record) is written as the field's characters and no further, so
// the file is imported again.
TEST_F(TextImportExportTest, ATextWithoutItsNulIsWrittenWithinItsField) {
  const std::vector<TFieldDefinition> fields = {testing::MakeField(1, "Long", dtString, 512),
                                                testing::MakeField(2, "Qty", dtInteger, 0)};
  CreateTable("longest", testing::CursorTableDefinition(fields));
  TDataCursor* cursor = NewCursor("longest");
  std::vector<uint8_t> image = NewRecord(*cursor);
  PutText(*cursor, image.data(), 1, std::string(512, 'L'));
  const TFieldDefinition& field = *cursor->GetFieldDefinitionByPos(1);
  // DataSize counts the closing NUL, so 512 characters take 513 bytes. This has to hold before the
  // next line writes at a fixed offset into the record.
  ASSERT_EQ(field.DataSize, 513);
  // The field starts with its NULL flag byte, hence the 1; the text's 512 characters follow, and
  // then the NUL that is overwritten here.
  image[field.Offset + 1u + 512u] = 'x';  // the NUL after the text
  Post(*cursor, image);
  std::vector<TFieldDefinition*> list = {cursor->GetFieldDefinitionByPos(1),
                                         cursor->GetFieldDefinitionByPos(2)};
  ASSERT_EQ(ExportTable(*cursor, File("longest.txt"), {.Delimiter = ','}, 2, list, 1023), 1);
  // Exactly 512 characters are written, without the x. The quantity was not set and appears as an
  // empty field after the comma.
  EXPECT_EQ(Read("longest.txt"), "\"" + std::string(512, 'L') + "\",\r\n");
  CreateTable("longest2", testing::CursorTableDefinition(fields));
  TDataCursor* again = NewCursor("longest2");
  std::vector<TFieldDefinition*> again_list = {again->GetFieldDefinitionByPos(1),
                                               again->GetFieldDefinitionByPos(2)};
  uint16_t count = 2;
  ASSERT_EQ(ImportTable(*again, File("longest.txt"), {.Delimiter = ','}, count, again_list, 1023),
            1);
  std::vector<uint8_t> back = NewRecord(*again);
  again->SetToBegin();
  ASSERT_EQ(again->GetNextRecord(back.data()), 0);
  EXPECT_EQ(TextOf(*again, back.data(), 1), std::string(512, 'L'));
}
}  // namespace
}  // namespace kormel
