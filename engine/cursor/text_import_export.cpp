// Delimited text import and export. Text moves in chunks of 64 KB; a line is
// parsed only once its CR LF is in the chunk, so a line longer than a chunk
// is an error rather than a chunk that never fills.
#include "engine/cursor/text_import_export.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/import_block_append.h"
#include "engine/cursor/ordered_record_read.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/format_text.h"
#include "engine/lib/import_parser.h"

namespace kormel {

namespace {

std::atomic<bool> record_by_record_transfers{false};

constexpr int32_t kTextChunkSize = 65536;
// The longest field text converted; a produced text takes up to 256 bytes.
constexpr size_t kMaxFieldText = 512;
// The largest stored value (513 bytes: 512 characters and their NUL) and one
// NUL more, so that a damaged text without its own NUL still ends inside.
constexpr size_t kValueRoom = kMaxFieldText + 2;
// The conversions read and write at most this much of a value buffer.
constexpr size_t kConvertedSpan = 256 + 1;

// Zeroes what a field's value can reach: its text or stored bytes with the
// NUL after them, and whatever a conversion reads or writes. Bytes past
// that may keep an earlier field's, but nothing reads them.
void ClearValue(std::vector<uint8_t>& value, size_t span) {
  std::memset(value.data(), 0, std::min(value.size(), std::max(span, kConvertedSpan)));
}

bool IsDateTimeType(uint8_t type) { return type == dtDate || type == dtTime || type == dtTimestamp; }
bool IsDecimalType(uint8_t type) { return type == dtFloat || type == dtBCD; }
bool IsIntegerType(uint8_t type) {
  return type == dtSmallInt || type == dtWord || type == dtInteger || type == dtLargeInt;
}

// A stored integer's text as the value conversion writes it: plain decimal.
void AppendIntegerText(uint8_t type, const uint8_t* value, std::string& out) {
  char digits[24];
  const std::to_chars_result done =
      std::to_chars(digits, digits + sizeof(digits), GetWidenedInteger(type, value));
  out.append(digits, done.ptr);
}

// A String field's text in double quotes, each double quote inside doubled.
void AppendQuotedText(std::string_view text, std::string& out) {
  out += '"';
  for (;;) {
    const size_t quote = text.find('"');
    if (quote == std::string_view::npos) break;
    out.append(text.substr(0, quote + 1));
    out += '"';
    text.remove_prefix(quote + 1);
  }
  out += text;
  out += '"';
}

// The position of a definition among the cursor's fields, 0 when none.
uint16_t FieldPosition(TDataCursor& cursor, const TFieldDefinition* field) {
  for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos)
    if (cursor.GetFieldDefinitionByPos(pos) == field) return pos;
  return 0;
}

}  // namespace

void SetRecordByRecordTextTransfers(bool Value) { record_by_record_transfers.store(Value); }
bool RecordByRecordTextTransfers() { return record_by_record_transfers.load(); }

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
  std::vector<uint8_t> value(kValueRoom, 0);
  std::string text;
  // Each column's place among the cursor's fields, found when its
  // definition is known (after the header when there is one).
  std::vector<uint16_t> positions;
  Cursor.InitRecord(record.data());
  if (FieldCountRef == 0 && !ReadHeaders) parser.InvalidError("No fields specified");
  if (ReadHeaders) FieldCountRef = 0;

  // Into an empty table the lines go in whole blocks and the keys come at
  // the end: a post each placed a cache buffer and inserted every key per
  // line, most of the import's time. The outcome is the posts' own.
  std::optional<TImportBlockAppend> blocks;
  if (!RecordByRecordTextTransfers() && TImportBlockAppend::Usable(Cursor, file_size))
    blocks.emplace(Cursor);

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
      if (blocks)
        blocks->Append(record.data());
      else
        Cursor.AppendRecord(record.data(), /*RefreshFilter=*/false, /*SetRecordHash=*/true,
                            /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false,
                            /*CopyRecordNo=*/false);
      ++appended;
    }
    Cursor.InitRecord(record.data());
    column = 0;
    content = false;
  };
  const auto put_field = [&] {
    parser.TokenText(text);
    if (header) {
      TFieldDefinition* field = Cursor.GetFieldDefinitionByName(text);
      if (FieldCountRef >= ListCapacity) parser.InvalidError("Too many fields in the header");
      FieldList[FieldCountRef++] = field;
      return;
    }
    if (column >= FieldCountRef || static_cast<size_t>(column) >= FieldList.size())
      parser.InvalidError("Invalid number of fields");
    const TFieldDefinition* field = FieldList[static_cast<size_t>(column)];
    if (field == nullptr) return;
    if (positions.size() != FieldCountRef) {
      positions.assign(FieldCountRef, 0);
      for (size_t i = 0; i < positions.size() && i < FieldList.size(); ++i)
        if (FieldList[i] != nullptr) positions[i] = FieldPosition(Cursor, FieldList[i]);
    }
    const uint16_t pos = positions[static_cast<size_t>(column)];
    if (field->DataType == dtBlob || pos == 0) {
      Cursor.PutField(pos, record.data(), nullptr, false, false);
      return;
    }
    if (text.size() > kMaxFieldText) parser.InvalidExpressionError();
    ClearValue(value, std::max<size_t>(text.size() + 1, field->DataSize + 1u));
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

  const auto read_lines = [&] {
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
          parser.SetExpression(chunk.data() + filled, lines_done + 1);
          parser.InvalidError("Line longer than " + std::to_string(kTextChunkSize) + " bytes");
        }
      }
      const char saved = chunk[static_cast<size_t>(cut)];
      chunk[static_cast<size_t>(cut)] = '\0';
      parser.SetExpression(chunk.data(), lines_done + 1);
      const char* const parse_end = chunk.data() + cut;
      for (;;) {
        const uint8_t token = parser.NextToken();
        if (token == kImportTokenEnd) {
          // The parser stops at any NUL, but only the one put at the cut ends
          // the chunk: a NUL read from the file is refused at its place rather
          // than dropping the rest of the chunk's lines.
          if (parser.TokenPtr() != parse_end) parser.InvalidError("Invalid character NUL");
          break;
        }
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
  };
  if (blocks) {
    // A line refused on the way (or any other failure) comes after the
    // keys of the lines before it: a key refused earlier is the error the
    // posts would have stopped at.
    try {
      read_lines();
    } catch (...) {
      blocks->Finish();
      throw;
    }
    blocks->Finish();
  } else {
    read_lines();
  }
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
  // Lines gather in one buffer written once it holds a chunk; a line longer
  // than a chunk goes out whole with it.
  std::string out;
  out.reserve(2 * kTextChunkSize);
  const auto write_out = [&] {
    file.Write(out.data(), static_cast<int32_t>(out.size()));
    out.clear();
  };
  const auto end_field = [&](uint16_t i) {
    if (i + 1 < count) {
      out += Delimiter;
    } else {
      out += "\r\n";
    }
  };
  std::vector<uint16_t> positions(count);
  for (uint16_t i = 0; i < count; ++i) positions[i] = FieldPosition(Cursor, FieldList[i]);

  Cursor.SetToBegin();
  if (WriteHeaders) {
    for (uint16_t i = 0; i < count; ++i) {
      if (FieldList[i] != nullptr) out += FieldList[i]->FieldName;
      end_field(i);
    }
  }
  std::vector<uint8_t> record(Cursor.RecordSize());
  std::vector<uint8_t> value(kValueRoom, 0);
  const int32_t total = Cursor.RecordCount();
  int32_t written = 0;
  uint16_t last_percent = 0;
  // A view nobody else changes meanwhile is read past the cache in batches
  // of its order: a step each through the cache placed every block only to
  // push out the one before, most of the export's time.
  std::optional<TOrderedRecordRead> batches;
  if (!RecordByRecordTextTransfers() && TOrderedRecordRead::Usable(Cursor)) batches.emplace(Cursor);
  const auto next = [&]() -> const uint8_t* {
    if (batches) return batches->Next();
    return Cursor.GetNextRecord(record.data()) == 0 ? record.data() : nullptr;
  };
  while (const uint8_t* const current = next()) {
    for (uint16_t i = 0; i < count; ++i) {
      const TFieldDefinition* field = FieldList[i];
      if (field != nullptr && field->DataType != dtBlob && positions[i] != 0) {
        ClearValue(value, field->DataSize + 1u);
        bool blank = false;
        Cursor.GetField(positions[i], current, value.data(), blank);
        if (!blank && IsIntegerType(field->DataType)) {
          AppendIntegerText(field->DataType, value.data(), out);
        } else if (!blank) {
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
            // A damaged text whose NUL was overwritten ends at the field's
            // characters, so the file can be imported again.
            const size_t room = field->DataSize > 0 ? field->DataSize - 1u : 0u;
            AppendQuotedText(std::string_view(text, strnlen(text, room)), out);
          } else {
            out += text;
          }
        }
      }
      end_field(i);
    }
    if (out.size() >= kTextChunkSize) write_out();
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
