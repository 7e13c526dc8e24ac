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
#include "engine/cursor/cursor_internals.h"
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

namespace {

// One import: the file read a chunk at a time, each line's fields put into
// a record and the record appended (in whole blocks into an empty table).
class TTextImport {
 public:
  TTextImport(TDataCursor& Cursor, const std::string& FileName, const TTextTransferFormat& Format,
              uint16_t& FieldCount, std::vector<TFieldDefinition*>& FieldList,
              uint16_t ListCapacity);

  // Reads every line; answers the records appended.
  int32_t Run();

 private:
  // Parses the file's chunks up to its end.
  void ReadLines();
  // Reads the next chunk behind the bytes held over; answers the length
  // parsed now, up to the chunk's last CR LF (all of it at the file's end).
  int32_t ReadChunk(int32_t& Filled);
  // The tokens of the chunk's first Cut bytes.
  void ParseChunk(int32_t Cut);
  void EndLine();
  void PutField();
  // The place of each column's definition among the cursor's fields.
  void FindPositions();
  void ReportProgress();

  TDataCursor& cursor_;
  const TTextTransferFormat& format_;
  uint16_t& field_count_;
  std::vector<TFieldDefinition*>& field_list_;
  const uint16_t list_capacity_;
  TEngineFile file_;
  int64_t file_size_ = 0;
  TImportParser parser_;
  std::vector<char> chunk_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> value_;
  std::string text_;
  // Each column's place among the cursor's fields, found when its
  // definition is known (after the header when there is one).
  std::vector<uint16_t> positions_;
  // Into an empty table the lines go in whole blocks and the keys come at
  // the end: a post each placed a cache buffer and inserted every key per
  // line, most of the import's time. The outcome is the posts' own.
  std::optional<TImportBlockAppend> blocks_;
  int32_t appended_ = 0;
  int32_t lines_done_ = 0;
  int32_t column_ = 0;
  bool content_ = false;
  bool header_ = false;
  int64_t bytes_read_ = 0;
  uint16_t last_percent_ = 0;
  int32_t held_ = 0;  // unparsed bytes carried over at the chunk's front
  bool at_end_ = false;
};

TTextImport::TTextImport(TDataCursor& Cursor, const std::string& FileName,
                         const TTextTransferFormat& Format, uint16_t& FieldCount,
                         std::vector<TFieldDefinition*>& FieldList, uint16_t ListCapacity)
    : cursor_(Cursor),
      format_(Format),
      field_count_(FieldCount),
      field_list_(FieldList),
      list_capacity_(ListCapacity),
      file_(GetDataEngine()->Files()),
      parser_(&Cursor),
      chunk_(kTextChunkSize + 1, '\0'),
      value_(kValueRoom, 0),
      header_(Format.Headers) {
  file_.FileName = FileName;
  file_.Exclusive = true;
  file_.ReadOnly = true;
}

int32_t TTextImport::Run() {
  file_.OpenFile();
  TScopeGuard refresh([&] { TCursorInternals::ForceRefresh(cursor_); });
  file_size_ = file_.GetSize();

  parser_.SetFieldDelimiter(format_.Delimiter);
  parser_.SetErrorCode(KORMEL_IMPORTERROR);
  parser_.SetErrorDBName(cursor_.ProperDataDirectoryName());
  parser_.SetErrorTableName(cursor_.ProperTableName());
  parser_.SetErrorContext("import data");
  parser_.SetExpression("");
  if (field_list_.size() < list_capacity_) field_list_.resize(list_capacity_, nullptr);

  record_.assign(cursor_.RecordSize(), 0);
  cursor_.InitRecord(record_.data());
  if (field_count_ == 0 && !format_.Headers) parser_.InvalidError("No fields specified");
  if (format_.Headers) field_count_ = 0;

  if (!RecordByRecordTextTransfers() && TImportBlockAppend::Usable(cursor_, file_size_))
    blocks_.emplace(cursor_);
  if (blocks_) {
    // A line refused on the way (or any other failure) comes after the
    // keys of the lines before it: a key refused earlier is the error the
    // posts would have stopped at.
    try {
      ReadLines();
    } catch (...) {
      blocks_->Finish();
      throw;
    }
    blocks_->Finish();
  } else {
    ReadLines();
  }
  file_.CloseFile();
  refresh.Release();
  TCursorInternals::DoProgress(cursor_, 100);
  return appended_;
}

void TTextImport::EndLine() {
  if (header_) {
    if (!content_) parser_.InvalidError("No fields specified");
    header_ = false;
  } else if (content_) {
    if (blocks_)
      blocks_->Append(record_.data());
    else
      cursor_.AppendRecord(record_.data(), {.SetRecordHash = true});
    ++appended_;
  }
  cursor_.InitRecord(record_.data());
  column_ = 0;
  content_ = false;
}

void TTextImport::FindPositions() {
  positions_.assign(field_count_, 0);
  for (size_t i = 0; i < positions_.size() && i < field_list_.size(); ++i)
    if (field_list_[i] != nullptr) positions_[i] = FieldPosition(cursor_, field_list_[i]);
}

void TTextImport::PutField() {
  parser_.TokenText(text_);
  if (header_) {
    TFieldDefinition* field = cursor_.GetFieldDefinitionByName(text_);
    if (field_count_ >= list_capacity_) parser_.InvalidError("Too many fields in the header");
    field_list_[field_count_++] = field;
    return;
  }
  if (column_ >= field_count_ || static_cast<size_t>(column_) >= field_list_.size())
    parser_.InvalidError("Invalid number of fields");
  const TFieldDefinition* field = field_list_[static_cast<size_t>(column_)];
  if (field == nullptr) return;
  if (positions_.size() != field_count_) FindPositions();
  const uint16_t pos = positions_[static_cast<size_t>(column_)];
  if (field->DataType == dtBlob || pos == 0) {
    cursor_.PutField(pos, record_.data(), nullptr, false, false);
    return;
  }
  if (text_.size() > kMaxFieldText) parser_.InvalidExpressionError();
  ClearValue(value_, std::max<size_t>(text_.size() + 1, field->DataSize + 1u));
  std::memcpy(value_.data(), text_.data(), text_.size());
  bool converted = true;
  if (IsDateTimeType(field->DataType)) {
    converted =
        TextToDateTimeValue(value_.data(), field->DataType, format_.DateFormat, format_.TimeFormat);
  } else if (IsDecimalType(field->DataType)) {
    converted = TextToNumberValue(value_.data(), field->DataType, field->DataDecimals,
                                  format_.DecSeparator);
  } else if (field->DataType != dtString) {
    converted = ConvertValue(dtString, static_cast<uint16_t>(text_.size() + 1), 0, field->DataType,
                             field->DataSize, field->DataDecimals, value_.data());
  }
  if (!converted) parser_.InvalidExpressionError();
  cursor_.PutField(pos, record_.data(), value_.data(), false, false);
}

int32_t TTextImport::ReadChunk(int32_t& Filled) {
  const int32_t asked = kTextChunkSize - held_;
  const int32_t got = file_.Read(chunk_.data() + held_, asked, /*IgnoreLessBytes=*/true);
  bytes_read_ += got;
  at_end_ = got < asked;
  Filled = held_ + got;
  // Parse up to the last CR LF unless the file has ended.
  if (at_end_) return Filled;
  for (int32_t i = Filled - 1; i > 0; --i) {
    if (chunk_[static_cast<size_t>(i - 1)] == '\r' && chunk_[static_cast<size_t>(i)] == '\n')
      return i + 1;
  }
  parser_.SetExpression(chunk_.data() + Filled, lines_done_ + 1);
  parser_.InvalidError("Line longer than " + std::to_string(kTextChunkSize) + " bytes");
}

void TTextImport::ParseChunk(int32_t Cut) {
  const char* const parse_end = chunk_.data() + Cut;
  for (;;) {
    const uint8_t token = parser_.NextToken();
    if (token == kImportTokenEnd) {
      // The parser stops at any NUL, but only the one put at the cut ends
      // the chunk: a NUL read from the file is refused at its place rather
      // than dropping the rest of the chunk's lines.
      if (parser_.TokenPtr() != parse_end) parser_.InvalidError("Invalid character NUL");
      break;
    }
    if (token == kImportTokenReturn) {
      if (parser_.NextToken() != kImportTokenLineFeed) parser_.ExpectedTokenError('\n');
      parser_.IncLine();
      ++lines_done_;
      EndLine();
    } else if (parser_.CheckToken(format_.Delimiter)) {
      content_ = true;
      ++column_;
    } else if (token == kImportTokenField || token == kImportTokenSingleQuoted ||
               token == kImportTokenDoubleQuoted) {
      content_ = true;
      PutField();
    } else {
      parser_.InvalidExpressionError();
    }
  }
}

void TTextImport::ReportProgress() {
  if (file_size_ <= 0) return;
  const uint16_t percent =
      static_cast<uint16_t>(std::min<int64_t>(bytes_read_ * 100 / file_size_, 100));
  if (percent - last_percent_ >= cursor_.ProgressPercent()) {
    TCursorInternals::DoProgress(cursor_, percent);
    last_percent_ = percent;
  }
}

void TTextImport::ReadLines() {
  while (!at_end_) {
    int32_t filled = 0;
    const int32_t cut = ReadChunk(filled);
    const char saved = chunk_[static_cast<size_t>(cut)];
    chunk_[static_cast<size_t>(cut)] = '\0';
    parser_.SetExpression(chunk_.data(), lines_done_ + 1);
    ParseChunk(cut);
    chunk_[static_cast<size_t>(cut)] = saved;
    held_ = filled - cut;
    std::memmove(chunk_.data(), chunk_.data() + cut, static_cast<size_t>(held_));
    ReportProgress();
  }
  // The last line may lack its CR LF.
  if (content_ && !header_) EndLine();
}

}  // namespace

int32_t ImportTable(TDataCursor& Cursor, const std::string& FileName,
                    const TTextTransferFormat& Format, uint16_t& FieldCount,
                    std::vector<TFieldDefinition*>& FieldList, uint16_t ListCapacity) {
  return TTextImport(Cursor, FileName, Format, FieldCount, FieldList, ListCapacity).Run();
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

int32_t ExportTable(TDataCursor& Cursor, const std::string& FileName,
                    const TTextTransferFormat& Format, uint16_t FieldCountValue,
                    const std::vector<TFieldDefinition*>& FieldList, uint16_t ListCapacity) {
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
      out += Format.Delimiter;
    } else {
      out += "\r\n";
    }
  };
  std::vector<uint16_t> positions(count);
  for (uint16_t i = 0; i < count; ++i) positions[i] = FieldPosition(Cursor, FieldList[i]);

  Cursor.SetToBegin();
  if (Format.Headers) {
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
            converted = DateTimeValueToText(value.data(), field->DataType, Format.DateFormat,
                                            Format.TimeFormat);
          } else if (IsDecimalType(field->DataType)) {
            converted = NumberValueToText(value.data(), field->DataType, Format.DecSeparator);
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
        TCursorInternals::DoProgress(Cursor, percent);
        last_percent = percent;
      }
    }
  }
  if (!out.empty()) file.Write(out.data(), static_cast<int32_t>(out.size()));
  file.CloseFile();
  TCursorInternals::DoProgress(Cursor, 100);
  return written;
}

}  // namespace kormel
