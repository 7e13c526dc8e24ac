// Delimited text import and export. Text moves in chunks of 64 KB; a line is
// parsed only once its CR LF is in the chunk, so a line longer than a chunk
// is an error rather than a chunk that never fills.
#include "engine/cursor/text_import_export.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/format_text.h"
#include "engine/lib/import_parser.h"

namespace kormel {

namespace {

constexpr int32_t kTextChunkSize = 65536;
// The longest field text converted; a produced text takes up to 256 bytes.
constexpr size_t kMaxFieldText = 512;

bool IsDateTimeType(uint8_t type) { return type == dtDate || type == dtTime || type == dtTimestamp; }
bool IsDecimalType(uint8_t type) { return type == dtFloat || type == dtBCD; }

// The position of a definition among the cursor's fields, 0 when none.
uint16_t FieldPosition(TDataCursor& cursor, const TFieldDefinition* field) {
  for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos)
    if (cursor.GetFieldDefinitionByPos(pos) == field) return pos;
  return 0;
}

}  // namespace

// ---- Import ----

int32_t ImportTable(TDataCursor& Cursor, const std::string& FileName, char Delimiter,
                    uint16_t& FieldCountRef, std::vector<TFieldDefinition*>& FieldList,
                    uint16_t ListCapacity, const std::string& DateFormat,
                    const std::string& TimeFormat, char DecSeparator, bool ReadHeaders,
                    bool /*Unused*/) {
  TEngineFile file(GetDataEngine()->Files());
  file.FileName = FileName;
  file.Exclusive = true;
  file.ReadOnly = true;
  file.OpenFile();
  TScopeGuard refresh([&] { Cursor.ForceRefresh(); });
  const int64_t file_size = file.GetSize();

  TImportParser parser(&Cursor);
  parser.SetFieldDelimiter(Delimiter);
  parser.SetErrorCode(KORMEL_IMPORTERROR);
  parser.SetErrorDBName(Cursor.ProperDataDirectoryName());
  parser.SetErrorTableName(Cursor.ProperTableName());
  parser.SetErrorContext("import data");
  parser.SetExpression("");
  if (FieldList.size() < ListCapacity) FieldList.resize(ListCapacity, nullptr);

  std::vector<char> chunk(kTextChunkSize + 1, '\0');
  std::vector<uint8_t> record(Cursor.RecordSize());
  std::vector<uint8_t> value(std::max<size_t>(kMaxFieldText + 1, 256 + 1));
  Cursor.InitRecord(record.data());
  if (FieldCountRef == 0 && !ReadHeaders) parser.InvalidError("No fields specified");
  if (ReadHeaders) FieldCountRef = 0;

  int32_t appended = 0;
  int32_t lines_done = 0;
  int32_t column = 0;
  bool content = false;
  bool header = ReadHeaders;
  int64_t bytes_read = 0;
  uint16_t last_percent = 0;
  int32_t held = 0;  // unparsed bytes carried over at the chunk's front
  bool at_end = false;

  const auto end_line = [&] {
    if (header) {
      if (!content) parser.InvalidError("No fields specified");
      header = false;
    } else if (content) {
      Cursor.AppendRecord(record.data(), /*RefreshFilter=*/false, /*SetRecordHash=*/true,
                          /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false, /*CopyRecordNo=*/false);
      ++appended;
    }
    Cursor.InitRecord(record.data());
    column = 0;
    content = false;
  };
  const auto put_field = [&] {
    const std::string text = parser.TokenAsString();
    if (header) {
      TFieldDefinition* field = Cursor.GetFieldDefinitionByName(text);
      if (FieldCountRef >= ListCapacity) parser.InvalidError("Too many fields in the header");
      FieldList[FieldCountRef++] = field;
      return;
    }
    if (column >= FieldCountRef) parser.InvalidError("Invalid number of fields");
    const TFieldDefinition* field = FieldList[static_cast<size_t>(column)];
    if (field == nullptr) return;
    const uint16_t pos = FieldPosition(Cursor, field);
    if (field->DataType == dtBlob || pos == 0) {
      Cursor.PutField(pos, record.data(), nullptr, false, false);
      return;
    }
    if (text.size() > kMaxFieldText) parser.InvalidExpressionError();
    std::fill(value.begin(), value.end(), 0);
    std::memcpy(value.data(), text.data(), text.size());
    bool converted = true;
    if (IsDateTimeType(field->DataType)) {
      converted = TextToDateTimeValue(value.data(), field->DataType, DateFormat, TimeFormat);
    } else if (IsDecimalType(field->DataType)) {
      converted = TextToNumberValue(value.data(), field->DataType, field->DataDecimals,
                                    DecSeparator);
    } else if (field->DataType != dtString) {
      converted = ConvertValue(dtString, static_cast<uint16_t>(text.size() + 1), 0,
                               field->DataType, field->DataSize, field->DataDecimals,
                               value.data());
    }
    if (!converted) parser.InvalidExpressionError();
    Cursor.PutField(pos, record.data(), value.data(), false, false);
  };

  while (!at_end) {
    const int32_t asked = kTextChunkSize - held;
    const int32_t got = file.Read(chunk.data() + held, asked, /*IgnoreLessBytes=*/true);
    bytes_read += got;
    at_end = got < asked;
    const int32_t filled = held + got;
    // Parse up to the last CR LF unless the file has ended.
    int32_t cut = filled;
    if (!at_end) {
      cut = 0;
      for (int32_t i = filled - 1; i > 0; --i) {
        if (chunk[static_cast<size_t>(i - 1)] == '\r' && chunk[static_cast<size_t>(i)] == '\n') {
          cut = i + 1;
          break;
        }
      }
      if (cut == 0) {
        parser.SetExpression(chunk.data() + filled);
        for (int32_t n = 0; n < lines_done; ++n) parser.IncLine();
        parser.InvalidError("Line longer than " + std::to_string(kTextChunkSize) + " bytes");
      }
    }
    const char saved = chunk[static_cast<size_t>(cut)];
    chunk[static_cast<size_t>(cut)] = '\0';
    parser.SetExpression(chunk.data());
    for (int32_t n = 0; n < lines_done; ++n) parser.IncLine();
    for (;;) {
      const uint8_t token = parser.NextToken();
      if (token == kImportTokenEnd) break;
      if (token == kImportTokenReturn) {
        if (parser.NextToken() != kImportTokenLineFeed) parser.ExpectedTokenError('\n');
        parser.IncLine();
        ++lines_done;
        end_line();
      } else if (parser.CheckToken(Delimiter)) {
        content = true;
        ++column;
      } else if (token == kImportTokenField || token == kImportTokenSingleQuoted ||
                 token == kImportTokenDoubleQuoted) {
        content = true;
        put_field();
      } else {
        parser.InvalidExpressionError();
      }
    }
    chunk[static_cast<size_t>(cut)] = saved;
    held = filled - cut;
    std::memmove(chunk.data(), chunk.data() + cut, static_cast<size_t>(held));
    if (file_size > 0) {
      const uint16_t percent = static_cast<uint16_t>(std::min<int64_t>(bytes_read * 100 / file_size, 100));
      if (percent - last_percent >= Cursor.ProgressPercent()) {
        Cursor.DoProgress(percent);
        last_percent = percent;
      }
    }
  }
  // The last line may lack its CR LF.
  if (content && !header) end_line();
  file.CloseFile();
  refresh.Release();
  Cursor.DoProgress(100);
  return appended;
}

// ---- Export ----

namespace {

[[noreturn]] void RaiseExportError(const TDataCursor& cursor, const std::string& message) {
  TErrorContext context;
  context.DatabaseName = cursor.ProperDataDirectoryName();
  context.TableName = cursor.ProperTableName();
  context.Message = message;
  RaiseEngineError(KORMEL_EXPORTERROR, context);
}

}  // namespace

int32_t ExportTable(TDataCursor& Cursor, const std::string& FileName, char Delimiter,
                    uint16_t FieldCountValue, const std::vector<TFieldDefinition*>& FieldList,
                    uint16_t ListCapacity, const std::string& DateFormat,
                    const std::string& TimeFormat, char DecSeparator, bool WriteHeaders,
                    bool /*Unused*/) {
  const uint16_t count = std::min<uint16_t>(
      std::min<uint16_t>(FieldCountValue, ListCapacity), static_cast<uint16_t>(FieldList.size()));
  if (count == 0) RaiseExportError(Cursor, "No fields specified for export data");
  TEngineFile file(GetDataEngine()->Files());
  file.FileName = FileName;
  file.Exclusive = true;
  file.CreateFile();
  std::string out;
  out.reserve(kTextChunkSize);
  const auto emit = [&](const std::string& text) {
    if (out.size() + text.size() > kTextChunkSize - 1) {
      file.Write(out.data(), static_cast<int32_t>(out.size()));
      out.clear();
    }
    if (text.size() > kTextChunkSize - 1) {
      file.Write(text.data(), static_cast<int32_t>(text.size()));
    } else {
      out += text;
    }
  };
  std::vector<uint16_t> positions(count);
  for (uint16_t i = 0; i < count; ++i) positions[i] = FieldPosition(Cursor, FieldList[i]);

  Cursor.SetToBegin();
  if (WriteHeaders) {
    std::string line;
    for (uint16_t i = 0; i < count; ++i) {
      if (FieldList[i] != nullptr) line += FieldList[i]->FieldName;
      line += i + 1 < count ? std::string(1, Delimiter) : std::string("\r\n");
    }
    emit(line);
  }
  std::vector<uint8_t> record(Cursor.RecordSize());
  std::vector<uint8_t> value(std::max<size_t>(kMaxFieldText + 1, 256 + 1));
  const int32_t total = Cursor.RecordCount();
  int32_t written = 0;
  uint16_t last_percent = 0;
  std::string line;
  while (Cursor.GetNextRecord(record.data()) == 0) {
    line.clear();
    for (uint16_t i = 0; i < count; ++i) {
      const TFieldDefinition* field = FieldList[i];
      if (field != nullptr && field->DataType != dtBlob && positions[i] != 0) {
        std::fill(value.begin(), value.end(), 0);
        bool blank = false;
        Cursor.GetField(positions[i], record.data(), value.data(), blank);
        if (!blank) {
          bool converted = true;
          if (IsDateTimeType(field->DataType)) {
            converted = DateTimeValueToText(value.data(), field->DataType, DateFormat, TimeFormat);
          } else if (IsDecimalType(field->DataType)) {
            converted = NumberValueToText(value.data(), field->DataType, DecSeparator);
          } else if (field->DataType != dtString) {
            converted = ConvertValue(field->DataType, field->DataSize, field->DataDecimals,
                                     dtString, 256, 0, value.data());
          }
          if (!converted)
            RaiseExportError(Cursor, "Error exporting data value " + field->FieldName);
          const char* text = reinterpret_cast<const char*>(value.data());
          if (field->DataType == dtString) {
            line += '"';
            for (const char* p = text; *p != '\0'; ++p) {
              if (*p == '"') line += '"';
              line += *p;
            }
            line += '"';
          } else {
            line += text;
          }
        }
      }
      line += i + 1 < count ? std::string(1, Delimiter) : std::string("\r\n");
    }
    emit(line);
    ++written;
    if (total > 0) {
      const uint16_t percent = static_cast<uint16_t>(std::min<int64_t>(int64_t{written} * 100 / total, 100));
      if (percent - last_percent >= Cursor.ProgressPercent()) {
        Cursor.DoProgress(percent);
        last_percent = percent;
      }
    }
  }
  if (!out.empty()) file.Write(out.data(), static_cast<int32_t>(out.size()));
  file.CloseFile();
  Cursor.DoProgress(100);
  return written;
}

}  // namespace kormel
