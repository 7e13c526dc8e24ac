#include "engine/core/data_header_check.h"

#include <algorithm>

#include "engine/core/blob_format.h"
#include "engine/core/engine_version.h"
#include "engine/core/field_sizes.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/locale_ids.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {


bool IsLengthType(uint8_t type) {
  return type == dtString || type == dtBytes || type == dtVarBytes;
}

// Names compare without regard to case; only the other field's name is
// trimmed.
bool SameNameAsTrimmed(const std::string& name, const std::string& other) {
  return CompareNamesText(name, TrimText(other)) == 0;
}

bool HasDuplicateName(const std::vector<TFieldDefinition>& fields, size_t i) {
  for (size_t j = 0; j < fields.size(); ++j)
    if (j != i && SameNameAsTrimmed(fields[i].FieldName, fields[j].FieldName)) return true;
  return false;
}

bool NameClashes(const std::vector<TFieldDefinition>& fields, size_t i, const std::string& name) {
  for (size_t j = 0; j < fields.size(); ++j)
    if (j != i && SameNameAsTrimmed(name, fields[j].FieldName)) return true;
  return false;
}

// The types a table can be created with; any other byte is damage.
bool IsKnownDataType(uint8_t type) {
  switch (type) {
    case dtString: case dtDate: case dtBlob: case dtBoolean: case dtSmallInt: case dtInteger:
    case dtFloat: case dtBCD: case dtBytes: case dtTime: case dtTimestamp: case dtWord:
    case dtVarBytes: case dtLargeInt:
      return true;
    default:
      return false;
  }
}

// zlib levels for BLOB fields; nothing else is compressed.
uint8_t MaxCompression(const TFieldDefinition& f) { return f.DataType == dtBlob ? 9 : 0; }

uint16_t MaxLength(const TFieldDefinition& f) { return f.SubType == stWideChar ? 256 : 512; }

void Recompute(TFieldDefinition& f) {
  SetFieldDataSize(f);
  SetFieldDataDecimals(f);
}

int CountBlobFields(const std::vector<TFieldDefinition>& fields) {
  return static_cast<int>(std::count_if(fields.begin(), fields.end(),
                                        [](const TFieldDefinition& f) { return f.DataType == dtBlob; }));
}

std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

}  // namespace

bool IsValidFieldNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

uint16_t CheckDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields,
                         int64_t fileSize) {
  if (header.LocaleID != 0 && !IsLocaleIdInstalled(static_cast<uint32_t>(header.LocaleID)))
    return KORMEL_CANNOTLOADLDDRV;
  if (fields.size() != header.FieldCount) return KORMEL_HEADERCORRUPT;

  int64_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& f = fields[i];
    Recompute(f);
    if (f.FieldName.empty() || !IsValidFieldNameStart(static_cast<unsigned char>(f.FieldName[0])) ||
        f.FieldName.size() > kMaxFieldNameLength)
      return KORMEL_HEADERCORRUPT;
    for (size_t j = 0; j < fields.size(); ++j)
      if (j != i && fields[j].FieldNum == f.FieldNum) return KORMEL_HEADERCORRUPT;
    if (HasDuplicateName(fields, i)) return KORMEL_HEADERCORRUPT;
    if (!IsKnownDataType(f.DataType)) return KORMEL_HEADERCORRUPT;
    if (IsLengthType(f.DataType) ? f.Length > MaxLength(f) : f.Length != 0)
      return KORMEL_HEADERCORRUPT;
    if (!IsValidValueText(f.Default, f.DataType) || !IsValidValueText(f.Minimum, f.DataType) ||
        !IsValidValueText(f.Maximum, f.DataType))
      return KORMEL_HEADERCORRUPT;
    if (f.Decimals != 0 && f.DataType != dtBCD) return KORMEL_HEADERCORRUPT;
    if (f.Compression > MaxCompression(f)) return KORMEL_HEADERCORRUPT;
    if (f.Offset != offset) return KORMEL_HEADERCORRUPT;
    offset += f.DataSize + 1;
    if (f.FieldNum != i + 1) return KORMEL_HEADERCORRUPT;
  }
  const int64_t recordLength = (offset + 7) & ~int64_t{7};
  if (header.RecordLength != recordLength) return KORMEL_HEADERCORRUPT;

  // Sizes that later code takes as given.
  if (header.BlobFieldCount != CountBlobFields(fields)) return KORMEL_HEADERCORRUPT;
  if (header.BlobFieldCount > 0 && !IsValidBlobBlockSize(header.BlobBlockSize))
    return KORMEL_HEADERCORRUPT;
  if (!IsValidIndexPageSize(header.IndexPageSize)) return KORMEL_HEADERCORRUPT;

  const int64_t headerSize = DataHeaderSize(header.FieldCount);
  if (fileSize > headerSize && (fileSize - headerSize) % header.RecordLength != 0)
    return KORMEL_HEADERCORRUPT;
  const int64_t count = fileSize > headerSize ? (fileSize - headerSize) / header.RecordLength : 0;
  if (header.NextEndingRecord != count + 1 || header.NextFreeRecord < 0 ||
      header.NextFreeRecord > count)
    return KORMEL_HEADERCORRUPT;
  return 0;
}

bool RepairDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields,
                      bool verifyOnly, TDataHeaderRepairSite& site) {
  bool valid = true;
  // One finding: the line as it names the fault, with the repair's ending.
  auto report = [&](const std::string& line, const char* fixedEnding) {
    valid = false;
    site.Log(verifyOnly ? line : line + fixedEnding);
  };
  const char* fixed = ", error fixed";
  const char* notFixed = ", error cannot be fixed";

  // The open refuses a locale that is not installed: the repair falls back
  // to the bytewise locale, the only one every installation has.
  if (header.LocaleID != 0 && !IsLocaleIdInstalled(static_cast<uint32_t>(header.LocaleID))) {
    report("Invalid locale in table header", fixed);
    if (!verifyOnly) header.LocaleID = 0;
  }

  int64_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& f = fields[i];
    Recompute(f);
    const std::string n = std::to_string(f.FieldNum);

    if (f.FieldName.empty()) {
      report("Invalid field name (blank) for field # " + n + " in table header", fixed);
      if (!verifyOnly) f.FieldName = "Repaired_Fld" + n;
    }
    if (!f.FieldName.empty() && !IsValidFieldNameStart(static_cast<unsigned char>(f.FieldName[0]))) {
      report("Invalid field name (first character) for field " + f.FieldName + " in table header",
             fixed);
      if (!verifyOnly) f.FieldName = Cut("_" + f.FieldName, kMaxFieldNameLength);
    }
    if (f.FieldName.size() > kMaxFieldNameLength) {
      report("Invalid field name (too long) for field " + f.FieldName + " in table header", fixed);
      if (!verifyOnly) f.FieldName = Cut(f.FieldName, kMaxFieldNameLength);
    }
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j == i || !SameNameAsTrimmed(f.FieldName, fields[j].FieldName)) continue;
      report("Invalid field name (duplicate) for field " + f.FieldName + " in table header", fixed);
      if (verifyOnly) continue;
      // "_", the field number, then the old name: a name that passes the
      // name rules; a further number keeps it unique if it still clashes.
      std::string name = Cut("_" + n + f.FieldName, kMaxFieldNameLength);
      for (size_t k = 1; NameClashes(fields, i, name) && k <= fields.size(); ++k)
        name = Cut("_" + n + "_" + std::to_string(k) + f.FieldName, kMaxFieldNameLength);
      f.FieldName = name;
      break;
    }

    if (!IsKnownDataType(f.DataType))
      report("Invalid field data type (Unknown) for field " + f.FieldName + " in table header",
             notFixed);
    if (IsLengthType(f.DataType)) {
      const std::string line = "Invalid field length for field " + f.FieldName +
                               " in table header (" + std::to_string(f.Length);
      if (f.Length > MaxLength(f)) {
        report(line + ")", fixed);
        if (!verifyOnly) {
          f.Length = MaxLength(f);
          Recompute(f);
        }
      }
      if (f.Length == 0) report(line + ")", notFixed);
    } else if (f.Length != 0) {
      report("Invalid field length for field " + f.FieldName + " in table header", fixed);
      if (!verifyOnly) {
        f.Length = 0;
        Recompute(f);
      }
    }

    struct {
      std::string* text;
      const char* what;
    } texts[] = {{&f.Default, "default"}, {&f.Minimum, "minimum"}, {&f.Maximum, "maximum"}};
    for (auto& t : texts) {
      if (IsValidValueText(*t.text, f.DataType)) continue;
      report(std::string("Invalid ") + t.what + " value for field " + f.FieldName +
                 " in table header",
             fixed);
      if (!verifyOnly) t.text->clear();
    }
    if (f.Decimals != 0 && f.DataType != dtBCD) {
      report("Invalid field decimals for field " + f.FieldName + " in table header", fixed);
      if (!verifyOnly) {
        f.Decimals = 0;
        Recompute(f);
      }
    }
    if (f.Compression > MaxCompression(f)) {
      // The level cannot be told from the stored BLOBs: the default, which
      // reads them as stored.
      report("Invalid field compression for field " + f.FieldName + " in table header", fixed);
      if (!verifyOnly) f.Compression = 0;
    }
    if (f.Offset != offset) {
      report("Invalid field offset for field " + f.FieldName + " in table header", fixed);
      if (!verifyOnly) f.Offset = static_cast<uint16_t>(std::min<int64_t>(offset, 0xFFFF));
    }
    offset += f.DataSize + 1;
    if (f.FieldNum != i + 1) {
      report("Invalid field number for field " + f.FieldName + " in table header", fixed);
      if (!verifyOnly) f.FieldNum = static_cast<uint16_t>(i + 1);
    }
  }

  const int64_t recordLength = (offset + 7) & ~int64_t{7};
  if (header.RecordLength != recordLength) {
    report("Invalid physical record length in table header", fixed);
    if (!verifyOnly)
      header.RecordLength = static_cast<uint16_t>(std::min<int64_t>(recordLength, 0xFFF8));
  }

  // Without a usable record length (only possible when verifying) the size
  // findings cannot be computed.
  if (header.RecordLength != 0) {
    const int64_t headerSize = DataHeaderSize(header.FieldCount);
    int64_t size = site.ActualFileSize();
    if (size > headerSize) {
      const int64_t r = (size - headerSize) % header.RecordLength;
      if (r != 0) {
        report("Physical records not aligned on even record size boundaries", fixed);
        if (!verifyOnly) site.CutFile(size - r);
      }
    }
    size = site.ActualFileSize();
    const int64_t count = size > headerSize ? (size - headerSize) / header.RecordLength : 0;
    if (header.NextEndingRecord != count + 1) {
      report("Physical record count not correct", fixed);
      if (!verifyOnly) header.NextEndingRecord = static_cast<int32_t>(count + 1);
    }
    if (header.NextFreeRecord < 0 || header.NextFreeRecord > count) {
      report("Invalid next free record pointer", fixed);
      if (!verifyOnly) header.NextFreeRecord = 0;
    }
  }
  const int blobFields = CountBlobFields(fields);
  if (header.BlobFieldCount != blobFields) {
    report("Invalid BLOB field count in table header", fixed);
    if (!verifyOnly) header.BlobFieldCount = static_cast<uint16_t>(blobFields);
  }
  if (blobFields > 0 && !IsValidBlobBlockSize(header.BlobBlockSize))
    report("Invalid BLOB block size in table header", notFixed);
  if (!IsValidIndexPageSize(header.IndexPageSize))
    report("Invalid index page size in table header", notFixed);

  if (!verifyOnly) {
    header.VersionNum = kTableFormatVersion;
    header.NextFreeRecord = 0;
    header.IsDirty = true;
  }
  return valid;
}

}  // namespace kormel
