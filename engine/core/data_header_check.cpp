/*
 * Judges the header and field definitions of a table file, and either refuses them with an error
 * code or mends them in memory. CheckDataHeader stops at the first broken rule, while one
 * THeaderRepair object logs each finding through the site and carries on. Both recompute a field's
 * sizes first and carry a running offset from field to field. The offset past the last field gives
 * the record length, which together with the file size gives the record count, so the steps must
 * keep this order. Helpers at the top hold rules that both paths share.
 */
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


// For these types Length is a real setting with an upper limit; for the others it must be 0.
bool IsLengthType(uint8_t type) {
  return type == dtString || type == dtBytes || type == dtVarBytes;
}

// Names compare without regard to case; only the other field's name is
// trimmed.
bool SameNameAsTrimmed(const std::string& name, const std::string& other) {
  // The comparison is one-sided, so callers let each field take its turn as the untrimmed name. A
  // pair that matches only after trimming one of them is then found from the other's turn.
  return CompareNamesText(name, TrimText(other)) == 0;
}

// Looks both before and after i, so the first field of a clashing pair already reports it.
bool HasDuplicateName(const std::vector<TFieldDefinition>& fields, size_t i) {
  for (size_t j = 0; j < fields.size(); ++j)
    if (j != i && SameNameAsTrimmed(fields[i].FieldName, fields[j].FieldName)) return true;
  return false;
}

// Like HasDuplicateName, but for a candidate name not yet stored. Field i is left out because its
// old name is about to be replaced.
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
    // dtNone ends up here as well, so a definition without a type is refused like a damaged one.
    default:
      return false;
  }
}

// zlib levels for BLOB fields; nothing else is compressed.
uint8_t MaxCompression(const TFieldDefinition& f) { return f.DataType == dtBlob ? 9 : 0; }

// The wide limit is half the other because both bound the same space: a string of 256 wide
// characters and one of 512 single-byte characters both get a DataSize of 513.
uint16_t MaxLength(const TFieldDefinition& f) { return f.SubType == stWideChar ? 256 : 512; }

// Needed after any change to Length or Decimals, because the running offset is advanced by
// DataSize and would otherwise be built on the old value.
void Recompute(TFieldDefinition& f) {
  SetFieldDataSize(f);
  SetFieldDataDecimals(f);
}

int CountBlobFields(const std::vector<TFieldDefinition>& fields) {
  return static_cast<int>(std::count_if(fields.begin(), fields.end(),
                                        [](const TFieldDefinition& f) { return f.DataType == dtBlob; }));
}

// Counts bytes, not characters; a text within the limit comes back unchanged.
std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

}  // namespace

bool IsValidFieldNameStart(unsigned char c) {
  // Callers cast to unsigned char first. Where plain char is signed, a code such as 200 would
  // otherwise arrive negative and miss the upper range.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

uint16_t CheckDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields,
                         int64_t fileSize) {
  // Comes before the corruption rules so that a missing locale gets its own code. ID 0 is accepted
  // without a lookup.
  if (header.LocaleID != 0 && !IsLocaleIdInstalled(static_cast<uint32_t>(header.LocaleID)))
    return KORMEL_CANNOTLOADLDDRV;
  // The loops below run over fields, while the header size further down is computed from
  // FieldCount, so the two must agree.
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
    // Only the upper bound is tested for types with a length, so a string of length 0 passes here,
    // although the repair reports it.
    if (IsLengthType(f.DataType) ? f.Length > MaxLength(f) : f.Length != 0)
      return KORMEL_HEADERCORRUPT;
    if (!IsValidValueText(f.Default, f.DataType) || !IsValidValueText(f.Minimum, f.DataType) ||
        !IsValidValueText(f.Maximum, f.DataType))
      return KORMEL_HEADERCORRUPT;
    if (f.Decimals != 0 && f.DataType != dtBCD) return KORMEL_HEADERCORRUPT;
    if (f.Compression > MaxCompression(f)) return KORMEL_HEADERCORRUPT;
    // Fields must lie back to back in definition order, with no gap or overlap.
    if (f.Offset != offset) return KORMEL_HEADERCORRUPT;
    // Each field takes its DataSize plus one byte. A String(10) at offset 25 has DataSize 11, so
    // the next field starts at 37.
    offset += f.DataSize + 1;
    if (f.FieldNum != i + 1) return KORMEL_HEADERCORRUPT;
  }
  // Rounds up to a multiple of 8: an end offset of 27 gives 32, and 32 stays 32. As the offset
  // starts above 0, the result is never 0, so a RecordLength that equals it can be divided by
  // below.
  const int64_t recordLength = (offset + 7) & ~int64_t{7};
  if (header.RecordLength != recordLength) return KORMEL_HEADERCORRUPT;

  // Sizes that later code takes as given.
  if (header.BlobFieldCount != CountBlobFields(fields)) return KORMEL_HEADERCORRUPT;
  // BlobFieldCount has just been matched to the definitions, so it can decide whether the block
  // size matters. A table without BLOB fields may hold any value there.
  if (header.BlobFieldCount > 0 && !IsValidBlobBlockSize(header.BlobBlockSize))
    return KORMEL_HEADERCORRUPT;
  if (!IsValidIndexPageSize(header.IndexPageSize)) return KORMEL_HEADERCORRUPT;

  const int64_t headerSize = DataHeaderSize(header.FieldCount);
  if (fileSize > headerSize && (fileSize - headerSize) % header.RecordLength != 0)
    return KORMEL_HEADERCORRUPT;
  // A file no longer than its header counts as holding no records. With 112 bytes after the header
  // and a record length of 56 the count is 2, so NextEndingRecord must be 3 and NextFreeRecord may
  // be 0 to 2.
  const int64_t count = fileSize > headerSize ? (fileSize - headerSize) / header.RecordLength : 0;
  if (header.NextEndingRecord != count + 1 || header.NextFreeRecord < 0 ||
      header.NextFreeRecord > count)
    return KORMEL_HEADERCORRUPT;
  return 0;
}

namespace {

// One check or repair of a data header and its field definitions. Each step
// looks at one subject; a finding is logged (with the repair's ending unless
// only verifying) and makes the header invalid.
class THeaderRepair {
 public:
  // Keeps references only, so the header, fields and site must outlive the object. It serves a
  // single run, as valid_ is never set back to true.
  THeaderRepair(TDataHeader& header, std::vector<TFieldDefinition>& fields, bool verifyOnly,
                TDataHeaderRepairSite& site)
      : header_(header), fields_(fields), verify_only_(verifyOnly), site_(site) {}

  // Returns false when anything was found, even if all of it was fixed; only another run can tell
  // whether the header is now sound.
  bool Run() {
    RepairLocale();
    int64_t offset = kRecordHeaderSize;
    for (size_t i = 0; i < fields_.size(); ++i) {
      TFieldDefinition& f = fields_[i];
      Recompute(f);
      RepairFieldName(i);
      RepairFieldType(f);
      RepairFieldValues(f);
      RepairFieldPlace(f, i, offset);
    }
    // Must precede RepairRecordCount, which divides by the stored record length and has to see the
    // mended one.
    RepairRecordLength(offset);
    RepairRecordCount();
    RepairSizes();
    // Runs after the findings, so a bad free-record link is still logged before it is overwritten
    // here.
    if (!verify_only_) {
      header_.VersionNum = kTableFormatVersion;
      header_.NextFreeRecord = 0;
      header_.IsDirty = true;
    }
    return valid_;
  }

 private:
  static constexpr const char* kFixed = ", error fixed";
  static constexpr const char* kNotFixed = ", error cannot be fixed";

  // One finding: the line as it names the fault, with the repair's ending.
  void Report(const std::string& line, const char* fixedEnding) {
    // Set in both modes and for fixable findings too.
    valid_ = false;
    site_.Log(verify_only_ ? line : line + fixedEnding);
  }

  // The open refuses a locale that is not installed: the repair falls back
  // to the bytewise locale, the only one every installation has.
  void RepairLocale() {
    if (header_.LocaleID == 0 || IsLocaleIdInstalled(static_cast<uint32_t>(header_.LocaleID)))
      return;
    Report("Invalid locale in table header", kFixed);
    if (!verify_only_) header_.LocaleID = 0;
  }

  void RepairFieldName(size_t i) {
    TFieldDefinition& f = fields_[i];
    // The number as stored, which may itself be wrong: RepairFieldPlace corrects it only after the
    // name has been handled.
    const std::string n = std::to_string(f.FieldNum);
    if (f.FieldName.empty()) {
      Report("Invalid field name (blank) for field # " + n + " in table header", kFixed);
      if (!verify_only_) f.FieldName = "Repaired_Fld" + n;
    }
    // When verifying, a blank name is still blank here and must not be reported a second time for
    // its first character.
    if (!f.FieldName.empty() && !IsValidFieldNameStart(static_cast<unsigned char>(f.FieldName[0]))) {
      Report("Invalid field name (first character) for field " + f.FieldName + " in table header",
             kFixed);
      // The added "_" can push a name over the limit, so it is cut in the same step and the length
      // test below finds nothing more.
      if (!verify_only_) f.FieldName = Cut("_" + f.FieldName, kMaxFieldNameLength);
    }
    if (f.FieldName.size() > kMaxFieldNameLength) {
      Report("Invalid field name (too long) for field " + f.FieldName + " in table header", kFixed);
      if (!verify_only_) f.FieldName = Cut(f.FieldName, kMaxFieldNameLength);
    }
    for (size_t j = 0; j < fields_.size(); ++j) {
      if (j == i || !SameNameAsTrimmed(f.FieldName, fields_[j].FieldName)) continue;
      Report("Invalid field name (duplicate) for field " + f.FieldName + " in table header",
             kFixed);
      // Verifying logs one line per clashing field. Repairing renames this field at the first
      // clash and stops, which usually leaves the other field with nothing to report.
      if (verify_only_) continue;
      // "_", the field number, then the old name: a name that passes the
      // name rules; a further number keeps it unique if it still clashes.
      std::string name = Cut("_" + n + f.FieldName, kMaxFieldNameLength);
      // Tries at most as many further names as there are fields, so the loop ends whatever the
      // names are.
      for (size_t k = 1; NameClashes(fields_, i, name) && k <= fields_.size(); ++k)
        name = Cut("_" + n + "_" + std::to_string(k) + f.FieldName, kMaxFieldNameLength);
      f.FieldName = name;
      break;
    }
  }

  // The type, then the length the type allows.
  void RepairFieldType(TFieldDefinition& f) {
    // The type byte is left alone, and the field goes on through the later steps with whatever
    // DataSize Recompute gave it.
    if (!IsKnownDataType(f.DataType))
      Report("Invalid field data type (Unknown) for field " + f.FieldName + " in table header",
             kNotFixed);
    if (IsLengthType(f.DataType)) {
      // Built before the length is changed, so the line shows the stored value, such as 600; the
      // closing bracket is added on reporting.
      const std::string line = "Invalid field length for field " + f.FieldName +
                               " in table header (" + std::to_string(f.Length);
      if (f.Length > MaxLength(f)) {
        Report(line + ")", kFixed);
        if (!verify_only_) {
          f.Length = MaxLength(f);
          Recompute(f);
        }
      }
      if (f.Length == 0) Report(line + ")", kNotFixed);
    } else if (f.Length != 0) {
      Report("Invalid field length for field " + f.FieldName + " in table header", kFixed);
      if (!verify_only_) {
        f.Length = 0;
        Recompute(f);
      }
    }
  }

  // The value texts, decimals and compression the type allows.
  void RepairFieldValues(TFieldDefinition& f) {
    // Pointers into the definition let one loop test and clear all three texts in place.
    struct {
      std::string* text;
      const char* what;
    } texts[] = {{&f.Default, "default"}, {&f.Minimum, "minimum"}, {&f.Maximum, "maximum"}};
    for (auto& t : texts) {
      if (IsValidValueText(*t.text, f.DataType)) continue;
      Report(std::string("Invalid ") + t.what + " value for field " + f.FieldName +
                 " in table header",
             kFixed);
      if (!verify_only_) t.text->clear();
    }
    if (f.Decimals != 0 && f.DataType != dtBCD) {
      Report("Invalid field decimals for field " + f.FieldName + " in table header", kFixed);
      if (!verify_only_) {
        f.Decimals = 0;
        Recompute(f);
      }
    }
    if (f.Compression > MaxCompression(f)) {
      // The level cannot be told from the stored BLOBs: the default, which
      // reads them as stored.
      Report("Invalid field compression for field " + f.FieldName + " in table header", kFixed);
      if (!verify_only_) f.Compression = 0;
    }
  }

  // The field's offset in the record (offset, advanced past the field) and
  // its number (its position i).
  void RepairFieldPlace(TFieldDefinition& f, size_t i, int64_t& offset) {
    if (f.Offset != offset) {
      Report("Invalid field offset for field " + f.FieldName + " in table header", kFixed);
      // Offset has 16 bits. Capping at 0xFFFF keeps a large offset from wrapping round to a small
      // one, as 65536 would to 0.
      if (!verify_only_) f.Offset = static_cast<uint16_t>(std::min<int64_t>(offset, 0xFFFF));
    }
    // Advances from the computed offset, not the stored one, so a single wrong Offset gives a
    // single finding.
    offset += f.DataSize + 1;
    if (f.FieldNum != i + 1) {
      Report("Invalid field number for field " + f.FieldName + " in table header", kFixed);
      if (!verify_only_) f.FieldNum = static_cast<uint16_t>(i + 1);
    }
  }

  // end: the offset past the last field.
  void RepairRecordLength(int64_t end) {
    // Same rounding as in CheckDataHeader; the two must stay alike for a repaired header to open.
    const int64_t recordLength = (end + 7) & ~int64_t{7};
    if (header_.RecordLength == recordLength) return;
    Report("Invalid physical record length in table header", kFixed);
    // 0xFFF8 is the largest multiple of 8 that fits 16 bits. Without the cap 65536 would be stored
    // as 0, and the division in RepairRecordCount would have no usable length.
    if (!verify_only_)
      header_.RecordLength = static_cast<uint16_t>(std::min<int64_t>(recordLength, 0xFFF8));
  }

  // The file's records against the header's count and free-record link.
  // Without a usable record length (only possible when verifying) the size
  // findings cannot be computed.
  void RepairRecordCount() {
    if (header_.RecordLength == 0) return;
    const int64_t headerSize = DataHeaderSize(header_.FieldCount);
    int64_t size = site_.ActualFileSize();
    if (size > headerSize) {
      const int64_t r = (size - headerSize) % header_.RecordLength;
      if (r != 0) {
        Report("Physical records not aligned on even record size boundaries", kFixed);
        // Drops the partial record at the end: with 122 bytes of records and a length of 56, r is
        // 10 and 112 bytes remain.
        if (!verify_only_) site_.CutFile(size - r);
      }
    }
    // Read again because the cut may have changed it. When only verifying, the division ignores
    // the partial record, so that alone does not also make the count wrong.
    size = site_.ActualFileSize();
    const int64_t count = size > headerSize ? (size - headerSize) / header_.RecordLength : 0;
    if (header_.NextEndingRecord != count + 1) {
      Report("Physical record count not correct", kFixed);
      if (!verify_only_) header_.NextEndingRecord = static_cast<int32_t>(count + 1);
    }
    if (header_.NextFreeRecord < 0 || header_.NextFreeRecord > count) {
      Report("Invalid next free record pointer", kFixed);
      if (!verify_only_) header_.NextFreeRecord = 0;
    }
  }

  // The BLOB field count, BLOB block size and index page size.
  void RepairSizes() {
    const int blobFields = CountBlobFields(fields_);
    if (header_.BlobFieldCount != blobFields) {
      Report("Invalid BLOB field count in table header", kFixed);
      if (!verify_only_) header_.BlobFieldCount = static_cast<uint16_t>(blobFields);
    }
    // Uses the counted fields, not the header's number, which may be wrong and stays so when
    // verifying.
    if (blobFields > 0 && !IsValidBlobBlockSize(header_.BlobBlockSize))
      Report("Invalid BLOB block size in table header", kNotFixed);
    if (!IsValidIndexPageSize(header_.IndexPageSize))
      Report("Invalid index page size in table header", kNotFixed);
  }

  TDataHeader& header_;
  std::vector<TFieldDefinition>& fields_;
  const bool verify_only_;
  TDataHeaderRepairSite& site_;
  bool valid_ = true;
};

}  // namespace

bool RepairDataHeader(TDataHeader& header, std::vector<TFieldDefinition>& fields,
                      bool verifyOnly, TDataHeaderRepairSite& site) {
  // The temporary lives just for this call, so no state passes from one repair to the next.
  return THeaderRepair(header, fields, verifyOnly, site).Run();
}

}  // namespace kormel
