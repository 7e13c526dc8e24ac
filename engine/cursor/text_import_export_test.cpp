#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;

class TextImportExportTest : public testing::CursorFixture {
 protected:
  TextImportExportTest() {
    CreateTable("src", testing::CursorTableDefinition(OrderFields()));
    CreateTable("dst", testing::CursorTableDefinition(OrderFields()));
    src_ = NewCursor("src");
    dst_ = NewCursor("dst");
  }
  std::vector<TFieldDefinition*> Fields(TDataCursor& cursor) {
    return {cursor.GetFieldDefinitionByPos(1), cursor.GetFieldDefinitionByPos(2)};
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(File(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int32_t Import(const std::string& text, bool headers = false, uint16_t count = 2) {
    Write("in.txt", text);
    std::vector<TFieldDefinition*> fields = headers ? std::vector<TFieldDefinition*>{}
                                                    : Fields(*dst_);
    return ImportTable(*dst_, File("in.txt"), ',', count, fields, 1023, "yyyy-mm-dd", "hh:nn:ss",
                       '.', headers);
  }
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
  EXPECT_EQ(ExportTable(*src_, File("out.txt"), ',', 2, fields, 1023, "yyyy-mm-dd", "hh:nn:ss",
                        '.', true),
            3);
  EXPECT_EQ(Read("out.txt"),
            "Name,Qty\r\n\"plain\",1\r\n\"with, comma\",2\r\n\"say \"\"hi\"\"\",-3\r\n");
  std::string text = Read("out.txt");
  text.resize(text.size() - 2);  // the last line without its CR LF
  EXPECT_EQ(Import(text, true), 3);
  EXPECT_EQ(Rows(*dst_), Rows(*src_));
}

TEST_F(TextImportExportTest, EmptyViewAndEmptyFile) {
  const std::vector<TFieldDefinition*> fields = Fields(*src_);
  EXPECT_EQ(ExportTable(*src_, File("out.txt"), ';', 2, fields, 1023, "", "", '.', true), 0);
  EXPECT_EQ(Read("out.txt"), "Name;Qty\r\n");
  std::vector<uint16_t> percents;
  dst_->SetProgressCallback(reinterpret_cast<intptr_t>(&percents),
                            [](intptr_t data, uint16_t percent) {
                              reinterpret_cast<std::vector<uint16_t>*>(data)->push_back(percent);
                              return true;
                            });
  EXPECT_EQ(Import(""), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(CodeOf([&] { ExportTable(*src_, File("x.txt"), ',', 0, fields, 1023, "", "", '.', false); }),
            KORMEL_EXPORTERROR);
}

TEST_F(TextImportExportTest, BadInputIsRefusedWithItsPlace) {
  struct TCase {
    const char* what;
    std::string text;
    bool headers;
    uint16_t code;
    int32_t line;
  };
  const TCase cases[] = {
      {"too many columns", "a,1\r\nb,2,3\r\n", false, KORMEL_IMPORTERROR, 2},
      {"not a number", "a,abc\r\n", false, KORMEL_IMPORTERROR, 1},
      {"CR without LF", "a,1\rb,2\r\n", false, KORMEL_IMPORTERROR, 1},
      {"unknown header", "Name,Nope\r\n", true, KORMEL_OUTOFRANGE, 0},
      {"empty header", "\r\na,1\r\n", true, KORMEL_IMPORTERROR, 2},
      {"line longer than a chunk", "a," + std::string(70000, '1') + "\r\n", false,
       KORMEL_IMPORTERROR, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Import(c.text, c.headers);
      ADD_FAILURE() << "no error";
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << e.what();
      if (c.line != 0) {
        EXPECT_EQ(e.ErrorLine, c.line) << e.what();
      }
    }
  }
  EXPECT_EQ(CodeOf([&] { Import("a,1\r\n", false, 0); }), KORMEL_IMPORTERROR);
  // Records before the failing line stay.
  EXPECT_EQ(Rows(*dst_), (std::vector<std::string>{"a:1"}));
}

}  // namespace
}  // namespace kormel
