// Upgrade of tables whose files carry a format version below 6.
//
// The older files, little-endian, texts as a length byte and characters
// (offsets in table_upgrade_format.h):
//   data file   127-byte header | FieldCount definitions (265 bytes each in
//               versions 0 to 2, 768 in 3 to 5) | records of the old length
//   index file  a 2,560-byte (0 to 2) or 4,096-byte (3 to 5) header holding
//               the definitions, then 4,096-byte pages, page n at n * 4,096
//   BLOB file   512-byte header | blocks of the old block size, each opening
//               with the 18-byte block header; versions 0 to 4 refer to a
//               block by its byte offset in the file
// An encrypted table scrambles these areas with two fixed two-byte keys.
//
// Invariants:
// - nothing read from an older file is trusted: counts, sizes, offsets and
//   links are checked against the file and the current format's limits
//   before use; a damaged data header or definition gives 8961, a damaged
//   index header 8965, a damaged BLOB header 8963;
// - every file is converted whole into a temporary file before any of the
//   table's files changes; then the three are swapped (the old ones kept
//   under the upgrade extensions) and the table repaired. A failure on the
//   way puts every swapped file back and deletes the temporary ones, so the
//   older table stays as it was and can be upgraded again.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "classlib/format_settings.h"
#include "classlib/value_texts.h"
#include "engine/core/blob_format.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_locale.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_file.h"
#include "engine/core/engine_version.h"
#include "engine/core/field_sizes.h"
#include "engine/core/index_format.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/phase_progress.h"
#include "engine/cursor/table_upgrade_format.h"
#include "engine/lib/bcd.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/format_text.h"
#include "engine/lib/literal_checks.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/scramble.h"

namespace kormel {

namespace {

using namespace older_format;

const std::string kCurrentVersionText = "4.00";
// Bytes read or written in one call while records and blocks are copied.
constexpr size_t kCopyChunk = 256 * 1024;

// A text stored as a length byte and at most Max characters; a longer
// length byte is damage and is cut to the field.
std::string OlderText(const uint8_t* image, size_t Max) {
  const size_t length = std::min<size_t>(image[0], Max);
  return std::string(reinterpret_cast<const char*>(image + 1), length);
}

// An older field with what its conversion needs besides the new definition.
struct TOlderField {
  TFieldDefinition Definition;
  uint16_t OldOffset = 0;
  uint16_t OldWidth = 0;  // value bytes after the flag byte
  uint8_t OldDecimals = 0;
};

// One of the table's files through the upgrade: converted into Temp, then
// swapped in, the old one kept as Backup.
struct TUpgradeFile {
  std::string Name;
  std::string Backup;
  std::string Temp;
  bool Converted = false;
  bool Swapped = false;
};

class TTableUpgrade {
 public:
  TTableUpgrade(TDataCursor& Cursor)
      : c_(Cursor),
        engine_(*GetDataEngine()),
        folder_(*Cursor.DataDirectory),
        memory_(folder_.InMemory()),
        table_(Cursor.TableName()) {
    const std::string base = ExtractBaseFileName(table_, engine_.DataExtension);
    data_.Name = folder_.Directory + base + engine_.DataExtension;
    data_.Backup = folder_.Directory + base + engine_.DataUpgradeExtension;
    index_.Name = folder_.Directory + base + engine_.IndexExtension;
    index_.Backup = folder_.Directory + base + engine_.IndexUpgradeExtension;
    blob_.Name = folder_.Directory + base + engine_.BlobExtension;
    blob_.Backup = folder_.Directory + base + engine_.BlobUpgradeExtension;
  }

  // Repair runs the closing repair.
  void Run(const std::function<void()>& Repair) {
    TEngineFile old_data(engine_.Files());
    OpenOlder(old_data, data_.Name);
    TScopeGuard close_data([&] { old_data.CloseFile(); });
    uint8_t image[kHeaderSize] = {};
    if (old_data.ReadAt(0, image, static_cast<int32_t>(kHeaderSize), true) !=
        static_cast<int32_t>(kHeaderSize))
      c_.RaiseError(KORMEL_HEADERCORRUPT);
    version_ = image[hVersionNum];
    if (version_ == kTableFormatVersion) {
      c_.DoLog(table_ + " is already at the highest " "table version of " + kCurrentVersionText +
               ", upgrade aborted");
      return;
    }
    if (version_ > kTableFormatVersion) {
      c_.DoLog(table_ + " is already at a higher " "table version then the current engine version"
               ", upgrade aborted");
      return;
    }
    c_.DoLog("Upgrade of table " + table_ + " to version " + kCurrentVersionText + " started at " +
             LocalDateTimeText());
    // Until every file is in place, any way out puts the older table back.
    TScopeGuard undo([&] { Undo(); });
    ReadOlderHeader(old_data, image);
    ConvertDataFile(old_data);
    close_data.Release();
    if (engine_.Files().FileExists(index_.Name, memory_)) ConvertIndexFile();
    if (blob_field_count_ != 0 && !repack_) ConvertBlobFile();
    for (TUpgradeFile* file : {&data_, &index_, &blob_})
      if (file->Converted) Swap(*file);
    Repair();
    undo.Dismiss();
    // The in-memory folder keeps no backups.
    if (memory_)
      for (TUpgradeFile* file : {&data_, &index_, &blob_})
        if (file->Swapped) engine_.Files().DeleteFile(file->Backup, memory_);
    c_.DoLog("Upgrade of table " + table_ + " to version " + kCurrentVersionText +
             " completed at " + LocalDateTimeText());
  }

 private:
  [[noreturn]] void Corrupt(uint16_t Code) const { c_.RaiseError(Code); }

  void OpenOlder(TEngineFile& File, const std::string& Name) const {
    File.FileName = Name;
    File.InMemory = memory_;
    File.Exclusive = true;
    File.OpenFile();
  }

  // A new temporary file for one of the table's files, created empty.
  void CreateTemp(TEngineFile& File, TUpgradeFile& Upgrade, const std::string& Extension) {
    std::string directory = folder_.Directory;
    if (!memory_ && !engine_.TempTablesInDataDirectory)
      directory = c_.DataSession()->PrivateDirectory();
    Upgrade.Temp = engine_.Files().GetTempFileName(directory, Extension, memory_);
    if (Upgrade.Temp.empty()) c_.RaiseError(KORMEL_OSEACCES);
    File.FileName = Upgrade.Temp;
    File.InMemory = memory_;
    File.Exclusive = true;
    File.CreateFile();
  }

  void Unscramble(uint8_t* Buffer, uint32_t Count, const uint8_t* Key) const {
    if (encrypted_) ScrambleBuffer(Buffer, Count, Key[0], Key[1]);
  }
  void Encipher(uint8_t* Buffer, uint32_t Size) const {
    if (cipher_ != nullptr) PasswordEncrypt(cipher_, Buffer, Size);
  }

  // ---- Data file ----

  void ReadOlderHeader(TEngineFile& File, uint8_t* Image) {
    header_.UpdateStamp = GetLE32(Image + hUpdateStamp);
    header_.VersionNum = kTableFormatVersion;
    header_.FileSignature = engine_.SignatureDigest();
    header_.NextFreeRecord = GetLE32(Image + hNextFreeRecord);
    header_.NextEndingRecord = GetLE32(Image + hNextEndingRecord);
    header_.LastRecordID = GetLE32(Image + hLastAutoInc);
    header_.LastAutoIncID = header_.LastRecordID;
    old_record_length_ = GetLE16(Image + hRecordLength);
    header_.FieldCount = GetLE16(Image + hFieldCount);
    blob_field_count_ = GetLE16(Image + hBlobFieldCount);
    header_.BlobFieldCount = blob_field_count_;
    header_.LastUpdated = GetLEDouble(Image + hLastUpdated);
    encrypted_ = Image[hEncrypted] != 0;
    header_.Encrypted = encrypted_;
    header_.LocaleID = static_cast<int32_t>((static_cast<uint32_t>(GetLE16(Image + hSortID)) << 16) |
                                            GetLE16(Image + hLanguageID));
    header_.UserMajorVersion = GetLE16(Image + hUserMajorVersion);
    header_.UserMinorVersion = GetLE16(Image + hUserMinorVersion);
    header_.IndexPageSize = static_cast<int32_t>(kPageSize);

    if (header_.FieldCount == 0 || header_.FieldCount > kMaxFieldCount ||
        blob_field_count_ > std::min<uint16_t>(header_.FieldCount, kMaxBlobFieldCount) ||
        old_record_length_ <= kRecordHeaderBytes || header_.NextEndingRecord < 1 ||
        header_.NextFreeRecord < 0 || header_.NextFreeRecord >= header_.NextEndingRecord)
      Corrupt(KORMEL_HEADERCORRUPT);
    records_ = header_.NextEndingRecord - 1;
    if (static_cast<int64_t>(records_) * blob_field_count_ > std::numeric_limits<int32_t>::max())
      Corrupt(KORMEL_HEADERCORRUPT);
    const int64_t old_block_size = GetLE32(Image + hBlobBlockSize);
    if (blob_field_count_ != 0) {
      if (old_block_size <= static_cast<int64_t>(kBlockHeaderSize) ||
          !IsValidBlobBlockSize(static_cast<int32_t>(RoundUpTo8(static_cast<uint32_t>(
              std::min<int64_t>(old_block_size, kMaxBlobBlockSize + 1))))))
        Corrupt(KORMEL_HEADERCORRUPT);
      old_block_size_ = static_cast<int32_t>(old_block_size);
      header_.BlobBlockSize = static_cast<int32_t>(RoundUpTo8(static_cast<uint32_t>(old_block_size)));
      repack_ = header_.BlobBlockSize != old_block_size_;
    } else {
      // Without BLOB fields the size is never used; a damaged one is not kept.
      const auto rounded = static_cast<int32_t>(RoundUpTo8(static_cast<uint32_t>(
          std::clamp<int64_t>(old_block_size, 0, kMaxBlobBlockSize + 1))));
      header_.BlobBlockSize = IsValidBlobBlockSize(rounded) ? rounded : 512;
    }
    header_.LastBlobSignature =
        version_ >= 4 ? GetLE32(Image + hLastBlobSignature) : records_ * blob_field_count_;
    definition_size_ = version_ >= 3 ? kDefinitionSize : kShortDefinitionSize;
    const int64_t records_start =
        static_cast<int64_t>(kHeaderSize) + static_cast<int64_t>(definition_size_) * header_.FieldCount;
    if (File.GetSize() < records_start + static_cast<int64_t>(records_) * old_record_length_)
      Corrupt(KORMEL_HEADERCORRUPT);

    std::string description(OlderText(Image + hDescription, kMaxOlderDescription));
    if (encrypted_) {
      std::string password(OlderText(Image + hPassword, kMaxOlderPassword));
      ScrambleBuffer(reinterpret_cast<uint8_t*>(password.data()),
                     static_cast<uint32_t>(password.size()), kScrambleKeyA[0], kScrambleKeyA[1]);
      ScrambleBuffer(reinterpret_cast<uint8_t*>(description.data()),
                     static_cast<uint32_t>(description.size()), kScrambleKeyA[0], kScrambleKeyA[1]);
      TDataSession& session = *c_.DataSession();
      while (!session.CheckForPassword(password))
        if (!session.AskForPassword()) c_.RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
      const TDataPassword* entry = session.GetDataPassword(password);
      if (entry == nullptr || entry->Data() == nullptr) c_.RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
      cipher_ = entry->Data();
      uint8_t digest[16];
      entry->Digest.ToBytes(digest);
      PasswordEncrypt(cipher_, digest, sizeof digest);
      header_.Digest = TMD5Digest::FromBytes(digest);
    }
    header_.Description = description;
  }

  void ConvertDataFile(TEngineFile& Old) {
    ReadFieldDefinitions(Old);
    TEngineFile temp(engine_.Files());
    CreateTemp(temp, data_, engine_.DataTempExtension);
    TScopeGuard close([&] { temp.CloseFile(); });
    uint8_t image[kDataHeaderSize];
    EncodeDataHeader(header_, image);
    temp.WriteAt(0, image, static_cast<int32_t>(kDataHeaderSize));
    std::vector<uint8_t> definitions(kFieldDefinitionSize * fields_.size(), 0);
    for (size_t n = 0; n < fields_.size(); ++n)
      EncodeFieldDefinition(fields_[n].Definition, definitions.data() + n * kFieldDefinitionSize);
    Encipher(definitions.data(), static_cast<uint32_t>(definitions.size()));
    temp.WriteAt(static_cast<int64_t>(kDataHeaderSize), definitions.data(),
                 static_cast<int32_t>(definitions.size()));
    c_.DoLog("Field definitions of " + table_ + " upgraded to " "latest table version " +
             kCurrentVersionText);
    if (repack_) {
      OpenOlder(old_blob_, blob_.Name);
      CreateTemp(new_blob_, blob_, engine_.BlobTempExtension);
    }
    TScopeGuard close_blobs([&] {
      if (old_blob_.IsOpen) old_blob_.CloseFile();
      if (new_blob_.IsOpen) new_blob_.CloseFile();
    });
    ConvertRecords(Old, temp);
    if (repack_) FinishRepackedBlobFile();
    close_blobs.Release();
    close.Release();
    data_.Converted = true;
    if (repack_) blob_.Converted = true;
  }

  void ReadFieldDefinitions(TEngineFile& Old) {
    std::vector<uint8_t> area(definition_size_ * header_.FieldCount);
    Old.ReadAt(static_cast<int64_t>(kHeaderSize), area.data(), static_cast<int32_t>(area.size()));
    const auto area_size = static_cast<uint32_t>(area.size());
    Unscramble(area.data(), version_ >= 4 ? area_size : area_size % 65536, kScrambleKeyB);

    // The older texts are in the forms of the table's locale.
    engine_.LockLocaleSettings();
    TLocaleSettings saved;
    engine_.GetLocaleSettings(saved);
    TScopeGuard restore([&] {
      engine_.SetLocaleSettings(saved);
      engine_.UnlockLocaleSettings();
    });
    TLocaleSettings table_settings;
    engine_.GetDefaultLocaleSettings(static_cast<uint32_t>(header_.LocaleID), table_settings);
    engine_.SetLocaleSettings(table_settings);

    TPhaseProgress progress(c_, "Upgrading field definitions for " + table_, false);
    std::set<uint16_t> numbers;
    uint16_t offset = static_cast<uint16_t>(kRecordHeaderSize);
    uint16_t blobs = 0;
    for (uint16_t n = 0; n < header_.FieldCount; ++n) {
      TOlderField field = DecodeField(area.data() + static_cast<size_t>(n) * definition_size_);
      TFieldDefinition& definition = field.Definition;
      if (definition.FieldNum == 0 || definition.FieldNum >= kRecordHashFieldNum ||
          !numbers.insert(definition.FieldNum).second)
        Corrupt(KORMEL_HEADERCORRUPT);
      if (definition.DataType == dtBlob) ++blobs;
      if (field.OldOffset < kRecordHeaderBytes ||
          field.OldOffset + 1 + field.OldWidth > old_record_length_)
        Corrupt(KORMEL_HEADERCORRUPT);
      definition.Offset = offset;
      if (static_cast<uint32_t>(offset) + definition.DataSize + 1 > kMaxRecordLength)
        c_.RaiseError(KORMEL_RECTOOBIG);
      offset = static_cast<uint16_t>(offset + definition.DataSize + 1);
      fields_.push_back(std::move(field));
      progress.Report(n + 1, header_.FieldCount);
    }
    progress.Finish();
    if (blobs != blob_field_count_) Corrupt(KORMEL_HEADERCORRUPT);
    std::vector<TFieldDefinition> definitions;
    for (const TOlderField& field : fields_) definitions.push_back(field.Definition);
    const uint32_t length = CalcRecordLength(definitions);
    if (length > kMaxRecordLength) c_.RaiseError(KORMEL_RECTOOBIG);
    header_.RecordLength = static_cast<uint16_t>(length);
    definitions_ = std::move(definitions);
  }

  TOlderField DecodeField(const uint8_t* image) {
    const bool short_form = version_ <= 2;
    TOlderField field;
    TFieldDefinition& d = field.Definition;
    d.FieldNum = GetLE16(image + fFieldNum);
    d.FieldName = OlderText(image + fFieldName, kMaxOlderFieldName);
    d.Description = OlderText(image + fDescription, kMaxOlderDescription);
    d.DataType = image[fDataType];
    d.SubType = image[fSubType];
    d.Length = image[fLength];
    d.Decimals = image[fDecimals];
    field.OldOffset = GetLE16(image + (short_form ? fShortOldOffset : fOldOffset));
    field.OldDecimals = image[short_form ? fShortOldDecimals : fOldDecimals];
    d.Required = image[short_form ? fShortRequired : fRequired] != 0;
    d.CharCase = version_ >= 4 ? image[fCharCase] : 0;
    d.Minimum = OlderText(image + (short_form ? fShortMinimum : fMinimum), kMaxOlderValueText);
    d.Maximum = OlderText(image + (short_form ? fShortMaximum : fMaximum), kMaxOlderValueText);
    d.Default = OlderText(image + (short_form ? fShortDefault : fDefault), kMaxOlderValueText);
    if (d.DataType == dtBlob && d.SubType != stMemo && d.SubType != stGraphic) d.SubType = 0;
    if (version_ <= 4)
      for (std::string* text : {&d.Minimum, &d.Maximum, &d.Default})
        TDataCursor::UpgradeValueText(std::string(*text), d.DataType, *text);
    if (CompareNamesText(d.FieldName, "RecordID") == 0 ||
        CompareNamesText(d.FieldName, "RecordHash") == 0) {
      const std::string old = d.FieldName;
      d.FieldName = ("_" + old).substr(0, kMaxFieldNameLength);
      c_.DoLog("Field name '" + old + "'" " is a reserved field name and has been changed to " "'" +
               d.FieldName + "'");
    }
    SetFieldDataSize(d);
    SetFieldDataDecimals(d);
    d.Compression = 0;
    if (d.DataType == dtBCD && version_ <= 4)
      field.OldWidth = kOlderBCDSize;
    else if (d.DataType == dtBlob && version_ <= 3)
      field.OldWidth = kOlderBlobReferenceSize;
    else
      field.OldWidth = d.DataSize;
    return field;
  }

  // A block reference of versions 0 to 4 (a byte offset into the BLOB file)
  // as a block number; 0, and an offset inside the header, name no block.
  int32_t BlockOfOffset(int32_t Offset) const {
    if (version_ >= 5) return Offset;
    if (Offset < static_cast<int32_t>(kBlobHeaderSize)) return 0;
    return (Offset - static_cast<int32_t>(kBlobHeaderSize)) / old_block_size_ + 1;
  }

  void ConvertRecord(int32_t Number, const uint8_t* Old, uint8_t* New) {
    std::memset(New, 0, header_.RecordLength);
    std::memcpy(New, Old, kRecordHeaderBytes);
    int32_t place = 0;
    for (const TOlderField& field : fields_) {
      const TFieldDefinition& d = field.Definition;
      const uint8_t* from = Old + field.OldOffset;
      uint8_t* to = New + d.Offset;
      to[0] = from[0];
      if (d.DataType == dtInteger && d.SubType == stAutoInc) {
        to[0] = 1;
        std::memcpy(to + 1, from + 1, 4);
      } else if (d.DataType == dtBlob) {
        ++place;
        const int32_t signature =
            version_ <= 3 ? (Number - 1) * static_cast<int32_t>(blob_field_count_) + place
                          : GetLE32(from + 5);
        int32_t block = BlockOfOffset(GetLE32(from + 1));
        if (repack_)
          block = from[0] != 0 && Old[0] != rsDeleted && block != 0 ? RepackChain(block, signature) : 0;
        PutLE32(to + 1, block);
        PutLE32(to + 5, signature);
      } else if (d.DataType == dtBCD && version_ <= 4) {
        if (from[0] != 0)
          CurrencyToBCD(field.OldDecimals, to + 1, OldBCDToCurrency(GetLE64(from + 1)));
      } else {
        std::memcpy(to + 1, from + 1, d.DataSize);
      }
    }
    SetRecordHash(New, CalcRecordHash(New, header_.RecordLength, definitions_,
                                      /*maskFields=*/blob_field_count_ > 0));
  }

  void ConvertRecords(TEngineFile& Old, TEngineFile& New) {
    TPhaseProgress progress(c_, "Upgrading records for " + table_, false);
    const size_t per_chunk = std::max<size_t>(1, kCopyChunk / old_record_length_);
    std::vector<uint8_t> in(per_chunk * old_record_length_);
    std::vector<uint8_t> out(per_chunk * header_.RecordLength);
    int64_t from = static_cast<int64_t>(kHeaderSize) +
                   static_cast<int64_t>(definition_size_) * header_.FieldCount;
    int64_t to = DataHeaderSize(header_.FieldCount);
    int32_t done = 0;
    while (done < records_) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(per_chunk, records_ - done));
      const int32_t in_bytes = count * old_record_length_;
      Old.ReadAt(from, in.data(), in_bytes);
      for (int32_t k = 0; k < count; ++k) {
        uint8_t* old_record = in.data() + static_cast<size_t>(k) * old_record_length_;
        uint8_t* new_record = out.data() + static_cast<size_t>(k) * header_.RecordLength;
        Unscramble(old_record, old_record_length_, kScrambleKeyB);
        ConvertRecord(done + k + 1, old_record, new_record);
        Encipher(new_record, header_.RecordLength);
      }
      const int32_t out_bytes = count * header_.RecordLength;
      New.WriteAt(to, out.data(), out_bytes);
      from += in_bytes;
      to += out_bytes;
      done += count;
      progress.Report(done, records_);
    }
    progress.Finish();
    c_.DoLog(std::to_string(records_) + " records of " + table_ + " upgraded to " +
             "latest table version " + kCurrentVersionText);
  }

  // ---- Index file ----

  bool IsKeyField(uint16_t Number) const {
    if (Number == kRecordIDFieldNum || Number == kRecordHashFieldNum) return true;
    return std::any_of(fields_.begin(), fields_.end(), [&](const TOlderField& field) {
      return field.Definition.FieldNum == Number;
    });
  }

  TIndexDefinition DecodeIndex(const uint8_t* image) const {
    const bool short_form = version_ <= 2;
    TIndexDefinition d;
    d.IndexName = OlderText(image + iIndexName, kMaxOlderIndexName);
    d.KeySize = short_form ? image[iKeySize] : GetLE16(image + iKeySize);
    d.KeyDescending = image[short_form ? iShortKeyDescending : iKeyDescending] != 0;
    d.KeyCaseInsensitive = image[short_form ? iShortKeyCaseInsensitive : iKeyCaseInsensitive] != 0;
    d.KeyUnique = image[short_form ? iShortKeyUnique : iKeyUnique] != 0;
    d.KeyCompressionType = short_form ? kcNone : image[iKeyCompressionType];
    d.KeyFieldCount = image[short_form ? iShortKeyFieldCount : iKeyFieldCount];
    if (d.KeySize == 0 || d.KeySize > kMaxKeySize || d.KeyCompressionType > kcBoth ||
        d.KeyFieldCount == 0 || d.KeyFieldCount > kMaxOlderKeyFields)
      Corrupt(KORMEL_INDEXCORRUPT);
    const uint8_t* fields = image + (short_form ? iShortKeyFields : iKeyFields);
    for (uint8_t k = 0; k < d.KeyFieldCount; ++k) {
      d.KeyFields[k] = GetLE16(fields + 2 * k);
      if (!IsKeyField(d.KeyFields[k])) Corrupt(KORMEL_INDEXCORRUPT);
    }
    d.KeyDescendingFields.fill(d.KeyDescending ? 1 : 0);
    return d;
  }

  void ConvertIndexFile() {
    TEngineFile old(engine_.Files());
    OpenOlder(old, index_.Name);
    TScopeGuard close_old([&] { old.CloseFile(); });
    const size_t header_size = version_ >= 3 ? kIndexHeaderSizeLong : kIndexHeaderSizeShort;
    std::vector<uint8_t> image(header_size);
    if (old.ReadAt(0, image.data(), static_cast<int32_t>(header_size), true) !=
        static_cast<int32_t>(header_size))
      Corrupt(KORMEL_INDEXCORRUPT);
    Unscramble(image.data(), static_cast<uint32_t>(header_size), kScrambleKeyB);
    TIndexHeader header;
    header.UpdateStamp = GetLE32(image.data() + ihUpdateStamp);
    header.VersionNum = kTableFormatVersion;
    header.FileSignature = engine_.SignatureDigest();
    header.NextFreePage = 0;
    header.NextEndingPage = 1;
    header.IndexCount = image[ihIndexCount];
    if (header.IndexCount > kMaxSecondaryIndexes) Corrupt(KORMEL_INDEXCORRUPT);
    const size_t definition_size = version_ >= 3 ? kIndexDefinitionSizeLong : kIndexDefinitionSizeShort;

    std::vector<TIndexDefinition> indexes(kIndexSlotCount);
    TPhaseProgress progress(c_, "Upgrading index definitions for " + table_, false);
    const bool auto_primary = version_ >= 3 && image[ihAutoPrimary] != 0;
    if (auto_primary) indexes[0] = MakeAutoPrimaryIndexDefinition();
    for (uint8_t pos = auto_primary ? 1 : 0; pos <= header.IndexCount; ++pos) {
      indexes[pos] = DecodeIndex(image.data() + ihDefinitions + pos * definition_size);
      if (pos > 0) progress.Report(pos, header.IndexCount);
    }
    TIndexDefinition& text = indexes[kTextIndexPos];
    text.IndexName = kTextIndexName;
    text.KeySize = kTextIndexKeySize;
    text.KeyCompressionType = kcBoth;
    text.NoKeyStatistics = true;
    int32_t chain = 0;
    if (version_ == 5) {
      text.KeyFieldCount = image[ihTextKeyFieldCount];
      if (text.KeyFieldCount > kMaxOlderKeyFields) Corrupt(KORMEL_INDEXCORRUPT);
      for (uint8_t k = 0; k < text.KeyFieldCount; ++k) {
        text.KeyFields[k] = GetLE16(image.data() + ihTextKeyFields + 2 * k);
        if (!IsKeyField(text.KeyFields[k])) Corrupt(KORMEL_INDEXCORRUPT);
      }
      chain = GetLE32(image.data() + ihTextParamsPage);
    }
    if (header.IndexCount > 0) progress.Finish();

    TEngineFile temp(engine_.Files());
    CreateTemp(temp, index_, engine_.IndexTempExtension);
    TScopeGuard close_temp([&] { temp.CloseFile(); });
    std::vector<uint8_t> definitions(kIndexDefinitionsSize, 0);
    for (int32_t pos = 0; pos < kIndexSlotCount; ++pos)
      if (pos <= header.IndexCount || pos == kTextIndexPos)
        EncodeIndexDefinition(indexes[pos], definitions.data() + pos * kIndexDefinitionSize);
    Encipher(definitions.data(), static_cast<uint32_t>(definitions.size()));
    temp.WriteAt(static_cast<int64_t>(kIndexHeaderSize), definitions.data(),
                 static_cast<int32_t>(definitions.size()));
    c_.DoLog("Index definitions of " + table_ + " upgraded to " "latest table version " +
             kCurrentVersionText);
    const int32_t copied = chain != 0 ? CopyParameterPages(old, temp, chain) : 0;
    if (copied > 0) {
      header.NextEndingPage = copied + 1;
      header.DataRootPages[kTextIndexPos] = 1;
    }
    uint8_t header_image[kIndexHeaderSize];
    EncodeIndexHeader(header, header_image);
    Encipher(header_image, kIndexHeaderSize);
    temp.WriteAt(0, header_image, static_cast<int32_t>(kIndexHeaderSize));
    close_temp.Release();
    close_old.Release();
    index_.Converted = true;
  }

  // The full-text parameter chain from old page First on, in chain order, to
  // new pages 1, 2, ..., each linked to the next; answers the pages copied.
  int32_t CopyParameterPages(TEngineFile& Old, TEngineFile& New, int32_t First) {
    const int64_t pages_in_file = Old.GetSize() / static_cast<int64_t>(kPageSize) - 1;
    std::set<int32_t> seen;
    std::vector<uint8_t> page(kPageSize);
    int32_t copied = 0;
    for (int32_t number = First; number != 0;) {
      if (number < 1 || number > pages_in_file || !seen.insert(number).second)
        Corrupt(KORMEL_INDEXCORRUPT);
      Old.ReadAt(static_cast<int64_t>(number) * static_cast<int64_t>(kPageSize), page.data(),
                 static_cast<int32_t>(kPageSize));
      Unscramble(page.data(), static_cast<uint32_t>(kPageSize), kScrambleKeyB);
      number = GetLE32(page.data() + kPageNextNumber);
      ++copied;
      // The pages move, so the link names the next page's new number.
      PutLE32(page.data() + kPageNextNumber, number != 0 ? copied + 1 : 0);
      Encipher(page.data(), static_cast<uint32_t>(kPageSize));
      New.WriteAt(kIndexFileHeaderSize + static_cast<int64_t>(copied - 1) * kPageSize, page.data(),
                  static_cast<int32_t>(kPageSize));
    }
    return copied;
  }

  // ---- BLOB file ----

  void ConvertBlobFile() {
    TEngineFile old(engine_.Files());
    OpenOlder(old, blob_.Name);
    TScopeGuard close_old([&] { old.CloseFile(); });
    uint8_t image[kBlobHeaderSize];
    if (old.ReadAt(0, image, static_cast<int32_t>(kBlobHeaderSize), true) !=
        static_cast<int32_t>(kBlobHeaderSize))
      Corrupt(KORMEL_MEMOCORRUPT);
    Unscramble(image, kBlobHeaderSize, kScrambleKeyB);
    TBlobHeader header;
    header.UpdateStamp = GetLE32(image + bhUpdateStamp);
    header.VersionNum = kTableFormatVersion;
    header.FileSignature = engine_.SignatureDigest();
    header.NextFreeBlock = BlockOfOffset(GetLE32(image + bhNextFreeBlock));
    const int32_t ending = GetLE32(image + bhNextEndingBlock);
    header.NextEndingBlock = BlockOfOffset(ending);
    const int64_t blocks = static_cast<int64_t>(header.NextEndingBlock) - 1;
    if (blocks < 0 || header.NextFreeBlock < 0 || header.NextFreeBlock > blocks ||
        old.GetSize() < static_cast<int64_t>(kBlobHeaderSize) + blocks * old_block_size_)
      Corrupt(KORMEL_MEMOCORRUPT);

    TEngineFile temp(engine_.Files());
    CreateTemp(temp, blob_, engine_.BlobTempExtension);
    TScopeGuard close_temp([&] { temp.CloseFile(); });
    WriteBlobHeader(temp, header);

    TPhaseProgress progress(c_, "Upgrading BLOB blocks for " + table_, false);
    const auto new_size = static_cast<size_t>(header_.BlobBlockSize);
    const auto old_size = static_cast<size_t>(old_block_size_);
    const size_t per_chunk = std::max<size_t>(1, kCopyChunk / old_size);
    std::vector<uint8_t> in(per_chunk * old_size);
    std::vector<uint8_t> out(per_chunk * new_size);
    int64_t done = 0;
    while (done < blocks) {
      const auto count = static_cast<size_t>(std::min<int64_t>(per_chunk, blocks - done));
      old.ReadAt(static_cast<int64_t>(kBlobHeaderSize) + done * static_cast<int64_t>(old_size),
                 in.data(), static_cast<int32_t>(count * old_size));
      std::fill(out.begin(), out.end(), 0);
      for (size_t k = 0; k < count; ++k) {
        uint8_t* from = in.data() + k * old_size;
        uint8_t* to = out.data() + k * new_size;
        // Header and data part are two scrambled runs.
        Unscramble(from, static_cast<uint32_t>(kBlockHeaderSize), kScrambleKeyB);
        Unscramble(from + kBlockHeaderSize, static_cast<uint32_t>(old_size - kBlockHeaderSize),
                   kScrambleKeyB);
        std::memcpy(to, from, old_size);
        TBlockHeader block = DecodeBlockHeader(from);
        block.PrevNumber = BlockOfOffset(block.PrevNumber);
        block.NextNumber = BlockOfOffset(block.NextNumber);
        EncodeBlockHeader(block, to);
        Encipher(to, static_cast<uint32_t>(new_size));
      }
      temp.WriteAt(static_cast<int64_t>(kBlobHeaderSize) + done * static_cast<int64_t>(new_size),
                   out.data(), static_cast<int32_t>(count * new_size));
      done += static_cast<int64_t>(count);
      progress.Report(done, blocks);
    }
    progress.Finish();
    c_.DoLog(std::to_string(blocks) + " BLOB blocks of " + table_ + " upgraded to " +
             "latest table version " + kCurrentVersionText);
    close_temp.Release();
    close_old.Release();
    blob_.Converted = true;
  }

  // ---- BLOB chains moved to blocks of another size ----
  // A block size rounded up to a multiple of 8 holds more data per block,
  // so the older blocks, full at the old size, cannot stay as they are: a
  // chain whose blocks are not full before its last is a damaged one, which
  // the closing repair would cut. Each record's chain is then read whole
  // and written anew, its first block carrying the record's signature.

  // Old chain from block First (a block number) as written anew; answers
  // its new first block. A damaged chain ends where the damage begins.
  int32_t RepackChain(int32_t First, int32_t Signature) {
    const int64_t old_blocks =
        (old_blob_.GetSize() - static_cast<int64_t>(kBlobHeaderSize)) / old_block_size_;
    const auto room = static_cast<size_t>(old_block_size_) - kBlockHeaderSize;
    std::vector<uint8_t> block(static_cast<size_t>(old_block_size_));
    std::vector<uint8_t> content;
    std::set<int32_t> seen;
    int64_t total = -1;
    for (int32_t number = First; number != 0;) {
      if (number < 1 || number > old_blocks || !seen.insert(number).second) break;
      old_blob_.ReadAt(static_cast<int64_t>(kBlobHeaderSize) +
                           static_cast<int64_t>(number - 1) * old_block_size_,
                       block.data(), old_block_size_);
      Unscramble(block.data(), static_cast<uint32_t>(kBlockHeaderSize), kScrambleKeyB);
      Unscramble(block.data() + kBlockHeaderSize, static_cast<uint32_t>(room), kScrambleKeyB);
      const TBlockHeader header = DecodeBlockHeader(block.data());
      if (total < 0) total = std::max(header.TotalLength, 0);
      const size_t part = std::min<size_t>({header.Length, room, static_cast<size_t>(total) - content.size()});
      content.insert(content.end(), block.begin() + kBlockHeaderSize,
                     block.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + part));
      if (content.size() >= static_cast<size_t>(total)) break;
      number = BlockOfOffset(header.NextNumber);
    }
    const auto new_size = static_cast<size_t>(header_.BlobBlockSize);
    const size_t new_room = new_size - kBlockHeaderSize;
    const auto first = static_cast<int32_t>(blocks_written_ + 1);
    std::vector<uint8_t> out(new_size);
    size_t done = 0;
    do {
      const size_t part = std::min(new_room, content.size() - done);
      const auto number = static_cast<int32_t>(blocks_written_ + 1);
      TBlockHeader header;
      header.PrevNumber = number == first ? 0 : number - 1;
      header.NextNumber = done + part < content.size() ? number + 1 : 0;
      header.Length = static_cast<uint16_t>(part);
      if (number == first) {
        header.Signature = Signature;
        header.TotalLength = static_cast<int32_t>(content.size());
      }
      std::fill(out.begin(), out.end(), 0);
      EncodeBlockHeader(header, out.data());
      if (part > 0) std::memcpy(out.data() + kBlockHeaderSize, content.data() + done, part);
      Encipher(out.data(), static_cast<uint32_t>(new_size));
      new_blob_.WriteAt(static_cast<int64_t>(kBlobHeaderSize) +
                            static_cast<int64_t>(blocks_written_) * header_.BlobBlockSize,
                        out.data(), static_cast<int32_t>(new_size));
      ++blocks_written_;
      done += part;
    } while (done < content.size());
    return first;
  }

  void FinishRepackedBlobFile() {
    uint8_t image[kBlobHeaderSize];
    if (old_blob_.ReadAt(0, image, static_cast<int32_t>(kBlobHeaderSize), true) !=
        static_cast<int32_t>(kBlobHeaderSize))
      Corrupt(KORMEL_MEMOCORRUPT);
    Unscramble(image, kBlobHeaderSize, kScrambleKeyB);
    TBlobHeader header;
    header.UpdateStamp = GetLE32(image + bhUpdateStamp);
    header.VersionNum = kTableFormatVersion;
    header.FileSignature = engine_.SignatureDigest();
    header.NextEndingBlock = static_cast<int32_t>(blocks_written_ + 1);
    WriteBlobHeader(new_blob_, header);
    c_.DoLog(std::to_string(blocks_written_) + " BLOB blocks of " + table_ + " upgraded to " +
             "latest table version " + kCurrentVersionText);
  }

  void WriteBlobHeader(TEngineFile& File, const TBlobHeader& Header) {
    uint8_t image[kBlobHeaderSize];
    EncodeBlobHeader(Header, image);
    Encipher(image, kBlobHeaderSize);
    File.WriteAt(0, image, static_cast<int32_t>(kBlobHeaderSize));
    c_.DoLog("BLOB header of " + table_ + " upgraded to " "latest table version " +
             kCurrentVersionText);
  }

  // ---- Swaps ----

  void CheckResult(int32_t Result) const {
    if (Result < 0) c_.RaiseError(static_cast<uint16_t>(-Result));
  }

  // The old file to its backup name (an earlier backup replaced), the
  // converted one to the table's name.
  void Swap(TUpgradeFile& File) {
    TFileRegistry& files = engine_.Files();
    if (files.FileExists(File.Backup, memory_)) CheckResult(files.DeleteFile(File.Backup, memory_));
    CheckResult(files.RenameFile(File.Name, memory_, File.Backup));
    File.Swapped = true;
    CheckResult(files.RenameFile(File.Temp, memory_, File.Name));
    File.Temp.clear();
  }

  // Puts the older table back: every converted file that took the table's
  // place is deleted and the old one renamed back; temporary files are
  // deleted. A file that the closing repair made (an index file the older
  // table did not have) goes too. Runs on the way out of a failure, whose
  // error is the one raised.
  void Undo() {
    TFileRegistry& files = engine_.Files();
    std::exception_ptr ignored;
    for (TUpgradeFile* file : {&blob_, &index_, &data_}) {
      if (!file->Temp.empty() && files.FileExists(file->Temp, memory_))
        AttemptStep(ignored, [&] { CheckResult(files.DeleteFile(file->Temp, memory_)); });
      const bool made_by_repair = file == &index_ && !file->Converted && data_.Swapped;
      if (!file->Swapped && !made_by_repair) continue;
      if (files.FileExists(file->Name, memory_) &&
          (file->Swapped ? files.FileExists(file->Backup, memory_) : true))
        AttemptStep(ignored, [&] { CheckResult(files.DeleteFile(file->Name, memory_)); });
      if (file->Swapped)
        AttemptStep(ignored, [&] { CheckResult(files.RenameFile(file->Backup, memory_, file->Name)); });
    }
  }

  TDataCursor& c_;
  TDataEngine& engine_;
  TDataDirectory& folder_;
  const bool memory_;
  const std::string table_;
  TUpgradeFile data_;
  TUpgradeFile index_;
  TUpgradeFile blob_;

  uint8_t version_ = 0;
  TDataHeader header_;
  bool encrypted_ = false;
  uint8_t* cipher_ = nullptr;
  uint16_t old_record_length_ = 0;
  uint16_t blob_field_count_ = 0;
  int32_t old_block_size_ = 0;
  int32_t records_ = 0;
  size_t definition_size_ = 0;
  std::vector<TOlderField> fields_;
  std::vector<TFieldDefinition> definitions_;
  // Repacking BLOB chains (repack_): the old and the new BLOB file.
  bool repack_ = false;
  TEngineFile old_blob_{engine_.Files()};
  TEngineFile new_blob_{engine_.Files()};
  int64_t blocks_written_ = 0;
};

}  // namespace

void TDataCursor::UpgradeTable(bool SendProgress, bool SendLog) {
  TScopeGuard uninstall([&] {
    SetSteppedProgressCallback(0, nullptr);
    SetLogCallback(0, nullptr);
  });
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  const auto stepped_progress = stepped_progress_;
  const auto log = log_;
  TTableUpgrade(*this).Run([&] {
    RepairTable(/*VerifyOnly=*/false, /*FixBlobSignatures=*/true, SendProgress, SendLog,
                /*ForceIndexRebuild=*/true, /*RecoverDeletedRecords=*/false);
    // The repair's close uninstalled the callbacks; the end line is still
    // the upgrade's.
    stepped_progress_ = stepped_progress;
    log_ = log;
  });
}

void TDataCursor::UpgradeValueText(const std::string& Text, uint8_t DataType,
                                   std::string& Result) {
  Result = Text;
  if (Text.empty()) return;
  const auto is = [&](const char* word) { return classlib::SameText(Text, word); };
  TDateTime value = 0;
  switch (DataType) {
    case dtDate:
      if (is("DATE"))
        Result = "CURRENT_DATE";
      else if (TryLocaleTextToDate(Text, value))
        Result = DateToCanonicalText(value);
      return;
    case dtTime:
      if (is("TIME"))
        Result = "CURRENT_TIME";
      else if (TryLocaleTextToTime(Text, value))
        Result = TimeToCanonicalText(/*militaryTime=*/true, value);
      return;
    case dtTimestamp:
      if (is("NOW"))
        Result = "CURRENT_TIMESTAMP";
      else if (is("DATE"))
        Result = "CURRENT_DATE";
      else if (is("TIME"))
        Result = "CURRENT_TIME";
      else if (TryLocaleTextToDateTime(Text, value))
        Result = TimestampToCanonicalText(/*militaryTime=*/true, value);
      else if (TryLocaleTextToDate(Text, value))
        Result = DateToCanonicalText(value);
      else if (TryLocaleTextToTime(Text, value))
        Result = TimeToCanonicalText(/*militaryTime=*/true, value);
      return;
    case dtFloat:
      Result = FloatToCanonicalText(TextToFloatWithDecimal(Text, classlib::FormatSettings().DecimalSeparator));
      return;
    case dtBCD:
      Result = CurrencyToCanonicalText(
          TextToCurrencyWithDecimal(Text, classlib::FormatSettings().DecimalSeparator));
      return;
    default:
      return;
  }
}

}  // namespace kormel
