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
#include "engine/cursor/table_upgrade.h"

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
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/phase_progress.h"
#include "engine/cursor/table_upgrade_format.h"
#include "engine/cursor/table_verify.h"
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

using namespace older_format;

// Only works out names here; no file is opened or changed. The backups share the table's folder
// and base name and differ from the live files by extension alone.
TTableUpgrade::TTableUpgrade(TDataCursor& Cursor)
    : c_(Cursor),
      engine_(*GetDataEngine()),
      folder_(*Cursor.DataDirectory()),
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

// Works in three stages: read and check the older header, convert each file into a temporary one,
// then swap and repair. ReadOlderHeader must come first, because the conversions depend on the
// version, sizes and cipher it leaves in the members.
void TTableUpgrade::Run(const std::function<void()>& Repair) {
  TEngineFile old_data(engine_.Files());
  OpenOlder(old_data, data_.Name);
  TScopeGuard close_data([&] { old_data.CloseFile(); });
  uint8_t image[kHeaderSize] = {};
  // A file too short to hold the whole older header is reported as corrupt before any byte of the
  // image is interpreted.
  if (old_data.ReadAt(0, image, static_cast<int32_t>(kHeaderSize), true) !=
      static_cast<int32_t>(kHeaderSize))
    c_.RaiseError(KORMEL_HEADERCORRUPT);
  // The version is tested before the undo guard exists, so a table that needs no upgrade leaves
  // through the early returns with nothing to put back.
  version_ = image[hVersionNum];
  if (version_ == kTableFormatVersion) {
    c_.DoLog(table_ + " is already at the highest " "table version of " + kUpgradeVersionText +
             ", upgrade aborted");
    return;
  }
  if (version_ > kTableFormatVersion) {
    c_.DoLog(table_ + " is already at a higher " "table version then the current engine version"
             ", upgrade aborted");
    return;
  }
  c_.DoLog("Upgrade of table " + table_ + " to version " + kUpgradeVersionText + " started at " +
           LocalDateTimeText());
  // Until every file is in place, any way out puts the older table back.
  TScopeGuard undo([&] { Undo(); });
  ReadOlderHeader(old_data, image);
  ConvertDataFile(old_data);
  // The old data file has to be closed by now, since Swap renames it and it was opened
  // exclusively.
  close_data.Release();
  // A table may have no index file. Its Converted flag then stays false, so the swap loop passes
  // over it, and Undo treats an index file found later as made by the repair.
  if (engine_.Files().FileExists(index_.Name, memory_)) ConvertIndexFile();
  // When the chains are repacked, ConvertDataFile has already written the new BLOB file along with
  // the records, because each record must receive the new number of its first block. Only BLOB
  // files that keep their block size are converted here.
  if (blob_field_count_ != 0 && !repack_) ConvertBlobFile();
  // No swap starts until every conversion has succeeded, so a damaged index or BLOB file is found
  // while the table's own files are still untouched.
  for (TUpgradeFile* file : {&data_, &index_, &blob_})
    if (file->Converted) Swap(*file);
  // The repair works on the swapped files with the undo guard still armed, so an error raised in
  // it also brings the older table back. Dismissing the guard any earlier would lose that.
  Repair();
  undo.Dismiss();
  // The in-memory folder keeps no backups.
  if (memory_)
    for (TUpgradeFile* file : {&data_, &index_, &blob_})
      if (file->Swapped) engine_.Files().DeleteFile(file->Backup, memory_);
  c_.DoLog("Upgrade of table " + table_ + " to version " + kUpgradeVersionText +
           " completed at " + LocalDateTimeText());
}

void TTableUpgrade::OpenOlder(TEngineFile& File, const std::string& Name) const {
  File.FileName = Name;
  File.InMemory = memory_;
  File.Exclusive = true;
  File.OpenFile();
}

void TTableUpgrade::CreateTemp(TEngineFile& File, TUpgradeFile& Upgrade, const std::string& Extension) {
  // An in-memory table keeps its temporary file in its own folder whatever the engine setting
  // says; a table on disk uses the session's private directory unless the engine asks for the data
  // directory.
  std::string directory = folder_.Directory;
  if (!memory_ && !engine_.TempTablesInDataDirectory)
    directory = c_.DataSession()->PrivateDirectory();
  // The name is stored in Upgrade.Temp before the file is created, so Undo can find and delete the
  // file after a failure at any later point.
  Upgrade.Temp = engine_.Files().GetTempFileName(directory, Extension, memory_);
  if (Upgrade.Temp.empty()) c_.RaiseError(KORMEL_OSEACCES);
  File.FileName = Upgrade.Temp;
  File.InMemory = memory_;
  File.Exclusive = true;
  File.CreateFile();
}

// Fills header_ for the new file and the members that steer the other steps. RecordLength is still
// missing at the end: ReadFieldDefinitions sets it once the new field sizes are known.
void TTableUpgrade::ReadOlderHeader(TEngineFile& File, uint8_t* Image) {
  header_.UpdateStamp = GetLE32(Image + hUpdateStamp);
  header_.VersionNum = kTableFormatVersion;
  header_.FileSignature = engine_.SignatureDigest();
  header_.NextFreeRecord = GetLE32(Image + hNextFreeRecord);
  header_.NextEndingRecord = GetLE32(Image + hNextEndingRecord);
  header_.LastRecordID = GetLE32(Image + hLastAutoInc);
  // The older header has a single counter, and both the record ID and the autoinc counter continue
  // from it.
  header_.LastAutoIncID = header_.LastRecordID;
  old_record_length_ = GetLE16(Image + hRecordLength);
  header_.FieldCount = GetLE16(Image + hFieldCount);
  blob_field_count_ = GetLE16(Image + hBlobFieldCount);
  header_.BlobFieldCount = blob_field_count_;
  header_.LastUpdated = GetLEDouble(Image + hLastUpdated);
  encrypted_ = Image[hEncrypted] != 0;
  header_.Encrypted = encrypted_;
  // The sort ID forms the high 16 bits and the language ID the low 16. Sort 1 with language 0x0407
  // gives 0x00010407.
  header_.LocaleID = static_cast<int32_t>((static_cast<uint32_t>(GetLE16(Image + hSortID)) << 16) |
                                          GetLE16(Image + hLanguageID));
  header_.UserMajorVersion = GetLE16(Image + hUserMajorVersion);
  header_.UserMinorVersion = GetLE16(Image + hUserMinorVersion);
  header_.IndexPageSize = static_cast<int32_t>(kPageSize);

  // Records are numbered from 1 and NextEndingRecord is the number after the last one, so 1 means
  // an empty table. NextFreeRecord may be 0 but must lie below NextEndingRecord. A record must be
  // longer than its header, which also keeps the later division by the record length away from
  // zero.
  if (header_.FieldCount == 0 || header_.FieldCount > kMaxFieldCount ||
      blob_field_count_ > std::min<uint16_t>(header_.FieldCount, kMaxBlobFieldCount) ||
      old_record_length_ <= kRecordHeaderBytes || header_.NextEndingRecord < 1 ||
      header_.NextFreeRecord < 0 || header_.NextFreeRecord >= header_.NextEndingRecord)
    Corrupt(KORMEL_HEADERCORRUPT);
  records_ = header_.NextEndingRecord - 1;
  // Signatures for versions 0 to 3 are computed as 32-bit products of record and BLOB field
  // counts. Bounding the product here keeps those sums in ConvertRecord, and the one for
  // LastBlobSignature below, from overflowing.
  if (static_cast<int64_t>(records_) * blob_field_count_ > std::numeric_limits<int32_t>::max())
    Corrupt(KORMEL_HEADERCORRUPT);
  const int64_t old_block_size = GetLE32(Image + hBlobBlockSize);
  if (blob_field_count_ != 0) {
    // The size is capped just above the maximum before it is narrowed and rounded, so a huge value
    // stays too large instead of wrapping into a plausible one. Zero and negative sizes already
    // fail the first comparison, which asks for more than the block header.
    if (old_block_size <= static_cast<int64_t>(kBlockHeaderSize) ||
        !IsValidBlobBlockSize(static_cast<int32_t>(RoundUpTo8(static_cast<uint32_t>(
            std::min<int64_t>(old_block_size, kMaxBlobBlockSize + 1))))))
      Corrupt(KORMEL_HEADERCORRUPT);
    old_block_size_ = static_cast<int32_t>(old_block_size);
    header_.BlobBlockSize = static_cast<int32_t>(RoundUpTo8(static_cast<uint32_t>(old_block_size)));
    // New block sizes are multiples of 8. An old size of 510 becomes 512, so block boundaries move
    // and the chains must be written anew; an old size of 512 stays, and block numbers keep their
    // meaning.
    repack_ = header_.BlobBlockSize != old_block_size_;
  } else {
    // Without BLOB fields the size is never used; a damaged one is not kept.
    const auto rounded = static_cast<int32_t>(RoundUpTo8(static_cast<uint32_t>(
        std::clamp<int64_t>(old_block_size, 0, kMaxBlobBlockSize + 1))));
    header_.BlobBlockSize = IsValidBlobBlockSize(rounded) ? rounded : 512;
  }
  // Versions below 4 store no last signature, so it is the highest one ConvertRecord will compute.
  // With 10 records and 2 BLOB fields, the last field of the last record gets (10 - 1) * 2 + 2 =
  // 20, the same as 10 * 2.
  header_.LastBlobSignature =
      version_ >= 4 ? GetLE32(Image + hLastBlobSignature) : records_ * blob_field_count_;
  definition_size_ = version_ >= 3 ? kDefinitionSize : kShortDefinitionSize;
  const int64_t records_start =
      static_cast<int64_t>(kHeaderSize) + static_cast<int64_t>(definition_size_) * header_.FieldCount;
  // The file must be long enough for all definitions and records the header announces. The sum is
  // done in 64 bits so that large counts cannot wrap and pass.
  if (File.GetSize() < records_start + static_cast<int64_t>(records_) * old_record_length_)
    Corrupt(KORMEL_HEADERCORRUPT);

  std::string description(OlderText(Image + hDescription, kMaxOlderDescription));
  if (encrypted_) {
    // The header carries the table password scrambled with key A, while definitions and records
    // use key B. The plain text is needed to look up the matching password in the session.
    std::string password(OlderText(Image + hPassword, kMaxOlderPassword));
    ScrambleBuffer(reinterpret_cast<uint8_t*>(password.data()),
                   static_cast<uint32_t>(password.size()), kScrambleKeyA[0], kScrambleKeyA[1]);
    ScrambleBuffer(reinterpret_cast<uint8_t*>(description.data()),
                   static_cast<uint32_t>(description.size()), kScrambleKeyA[0], kScrambleKeyA[1]);
    TDataSession& session = *c_.DataSession();
    // The session's passwords are checked again after each successful prompt; the upgrade ends
    // with a rights error once AskForPassword returns false.
    while (!session.CheckForPassword(password))
      if (!session.AskForPassword()) c_.RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
    const TDataPassword* entry = session.GetDataPassword(password);
    if (entry == nullptr || entry->Data() == nullptr) c_.RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
    // The pointer comes from the session's password entry and is used by Encipher until the last
    // record is written, so that entry must stay in place for the whole run. For an unencrypted
    // table it stays null and Encipher leaves the bytes as they are.
    cipher_ = entry->Data();
    uint8_t digest[16];
    entry->Digest.ToBytes(digest);
    // The new header stores the password's digest enciphered with the password itself, not in
    // plain form.
    PasswordEncrypt(cipher_, digest, sizeof digest);
    header_.Digest = TMD5Digest::FromBytes(digest);
  }
  header_.Description = description;
}

void TTableUpgrade::ConvertDataFile(TEngineFile& Old) {
  // Must precede EncodeDataHeader, which needs the record length worked out from the definitions.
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
  // The definitions are enciphered as one block over the whole area, not one by one; the header
  // written before them stays plain.
  Encipher(definitions.data(), static_cast<uint32_t>(definitions.size()));
  temp.WriteAt(static_cast<int64_t>(kDataHeaderSize), definitions.data(),
               static_cast<int32_t>(definitions.size()));
  c_.DoLog("Field definitions of " + table_ + " upgraded to " "latest table version " +
           kUpgradeVersionText);
  // Both BLOB files are open while the records are converted, because ConvertRecord calls
  // RepackChain for each live reference.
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
  // The flags are set only after the files are closed, so Run never swaps in a file whose
  // conversion stopped halfway.
  data_.Converted = true;
  if (repack_) blob_.Converted = true;
}

// Decodes the older definitions, checks that each value lies inside the old record, and lays the
// fields out again for the new one. It leaves the results in fields_, definitions_ and
// header_.RecordLength.
void TTableUpgrade::ReadFieldDefinitions(TEngineFile& Old) {
  std::vector<uint8_t> area(definition_size_ * header_.FieldCount);
  Old.ReadAt(static_cast<int64_t>(kHeaderSize), area.data(), static_cast<int32_t>(area.size()));
  const auto area_size = static_cast<uint32_t>(area.size());
  // Below version 4 only the area size modulo 65,536 is scrambled. For version 3, 100 definitions
  // of 768 bytes make 76,800 bytes, of which just the first 11,264 are unscrambled; touching the
  // rest would garble plain bytes.
  Unscramble(area.data(), version_ >= 4 ? area_size : area_size % 65536, kScrambleKeyB);

  TPhaseProgress progress(c_, "Upgrading field definitions for " + table_, false);
  std::set<uint16_t> numbers;
  uint16_t offset = static_cast<uint16_t>(kRecordHeaderSize);
  uint16_t blobs = 0;
  for (uint16_t n = 0; n < header_.FieldCount; ++n) {
    TOlderField field = DecodeField(area.data() + static_cast<size_t>(n) * definition_size_);
    TFieldDefinition& definition = field.Definition;
    // Field numbers from kRecordHashFieldNum up are not allowed for user fields, and 0 or a
    // repeated number would make references by number ambiguous.
    if (definition.FieldNum == 0 || definition.FieldNum >= kRecordHashFieldNum ||
        !numbers.insert(definition.FieldNum).second)
      Corrupt(KORMEL_HEADERCORRUPT);
    if (definition.DataType == dtBlob) ++blobs;
    // This check lets ConvertRecord copy without bounds tests. A 4-byte value at offset 60 takes
    // 60 + 1 + 4 = 65 bytes with its flag byte, so the old record must have at least 65.
    if (field.OldOffset < kRecordHeaderBytes ||
        field.OldOffset + 1 + field.OldWidth > old_record_length_)
      Corrupt(KORMEL_HEADERCORRUPT);
    // New offsets are packed in definition order, each field taking a flag byte and its value. The
    // limit is compared in 32 bits before the 16-bit offset moves on. A record that fitted before
    // can be refused here, because some types are wider in the current format.
    definition.Offset = offset;
    if (static_cast<uint32_t>(offset) + definition.DataSize + 1 > kMaxRecordLength)
      c_.RaiseError(KORMEL_RECTOOBIG);
    offset = static_cast<uint16_t>(offset + definition.DataSize + 1);
    fields_.push_back(std::move(field));
    progress.Report(n + 1, header_.FieldCount);
  }
  progress.Finish();
  // The header's BLOB count is a factor in the computed signatures, so a count that differs from
  // the definitions would give two fields the same signature or leave gaps.
  if (blobs != blob_field_count_) Corrupt(KORMEL_HEADERCORRUPT);
  std::vector<TFieldDefinition> definitions;
  for (const TOlderField& field : fields_) definitions.push_back(field.Definition);
  const uint32_t length = CalcRecordLength(definitions);
  if (length > kMaxRecordLength) c_.RaiseError(KORMEL_RECTOOBIG);
  header_.RecordLength = static_cast<uint16_t>(length);
  definitions_ = std::move(definitions);
}

// Turns one definition image into the new form. Versions 0 to 2 keep several items at other
// offsets than later ones, and the character case exists only from version 4 on.
TOlderField TTableUpgrade::DecodeField(const uint8_t* image) {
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
  if (version_ <= 4) {
    // The older texts are in the forms of the table's locale. Only the
    // conversion runs under the locale lock: the log and progress callbacks
    // stay outside it.
    engine_.LockLocaleSettings();
    TLocaleSettings saved;
    engine_.GetLocaleSettings(saved);
    // Float and BCD texts that do not read raise an error, so the guard is what gives the engine
    // its settings back and frees the lock on that path.
    TScopeGuard restore([&] {
      engine_.SetLocaleSettings(saved);
      engine_.UnlockLocaleSettings();
    });
    TLocaleSettings table_settings;
    engine_.GetDefaultLocaleSettings(static_cast<uint32_t>(header_.LocaleID), table_settings);
    engine_.SetLocaleSettings(table_settings);
    // The source is passed as a copy because the result is written into the same string.
    for (std::string* text : {&d.Minimum, &d.Maximum, &d.Default})
      UpgradeValueText(std::string(*text), d.DataType, *text);
    restore.Release();
  }
  if (CompareNamesText(d.FieldName, "RecordID") == 0 ||
      CompareNamesText(d.FieldName, "RecordHash") == 0) {
    const std::string old = d.FieldName;
    // The underscore makes a user field RecordID into _RecordID, out of the way of the reserved
    // name; the result is cut to the longest name allowed.
    d.FieldName = ("_" + old).substr(0, kMaxFieldNameLength);
    c_.DoLog("Field name '" + old + "'" " is a reserved field name and has been changed to " "'" +
             d.FieldName + "'");
  }
  SetFieldDataSize(d);
  SetFieldDataDecimals(d);
  d.Compression = 0;
  // OldWidth is the value's size in the old record, which differs from DataSize in two cases: BCD
  // up to version 4, and BLOB references up to version 3, which hold no signature.
  // SetFieldDataSize must have run before, as the other types take their width from it.
  if (d.DataType == dtBCD && version_ <= 4)
    field.OldWidth = kOlderBCDSize;
  else if (d.DataType == dtBlob && version_ <= 3)
    field.OldWidth = kOlderBlobReferenceSize;
  else
    field.OldWidth = d.DataSize;
  return field;
}

void TTableUpgrade::ConvertRecord(int32_t Number, const uint8_t* Old, uint8_t* New) {
  // Clearing the record first gives null BCD values and unused bytes a fixed content, which
  // matters because the hash is taken over the record.
  std::memset(New, 0, header_.RecordLength);
  std::memcpy(New, Old, kRecordHeaderBytes);
  int32_t place = 0;
  for (const TOlderField& field : fields_) {
    const TFieldDefinition& d = field.Definition;
    const uint8_t* from = Old + field.OldOffset;
    uint8_t* to = New + d.Offset;
    to[0] = from[0];
    if (d.DataType == dtInteger && d.SubType == stAutoInc) {
      // An autoinc field is marked as having a value whatever its old flag byte says.
      to[0] = 1;
      std::memcpy(to + 1, from + 1, 4);
    } else if (d.DataType == dtBlob) {
      // The place counts null BLOB fields too, so the numbering depends only on the field's
      // position. In version 3, the second of two BLOB fields in record 3 gets (3 - 1) * 2 + 2 =
      // 6.
      ++place;
      const int32_t signature =
          version_ <= 3 ? (Number - 1) * static_cast<int32_t>(blob_field_count_) + place
                        : GetLE32(from + 5);
      // In version 4 with 512-byte blocks, offset 1,536 lies 1,024 bytes past the 512-byte header
      // and becomes block 1,024 / 512 + 1 = 3.
      int32_t block = BlockOfOffset(GetLE32(from + 1));
      // Only a non-null value of a record that is not deleted has its chain copied; otherwise the
      // reference becomes 0, and the old blocks are left out of the new file.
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
  // The hash has to come last, over the finished record, and before ConvertRecords enciphers it.
  SetRecordHash(New, CalcRecordHash(New, header_.RecordLength, definitions_,
                                    /*maskFields=*/blob_field_count_ > 0));
}

void TTableUpgrade::ConvertRecords(TEngineFile& Old, TEngineFile& New) {
  TPhaseProgress progress(c_, "Upgrading records for " + table_, false);
  // A chunk holds whole records only. At an old length of 1,000 bytes it takes 262,144 / 1,000 =
  // 262 of them, and the output buffer is sized for the same number at the new length.
  const size_t per_chunk = std::max<size_t>(1, kUpgradeCopyChunk / old_record_length_);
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
      // Each record is unscrambled and enciphered separately, so both calls must cover exactly one
      // record; running them over a whole chunk would give other bytes.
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
           "latest table version " + kUpgradeVersionText);
}

void TTableUpgrade::Swap(TUpgradeFile& File) {
  TFileRegistry& files = engine_.Files();
  // An earlier backup is removed first to free its name for the rename below.
  if (files.FileExists(File.Backup, memory_)) CheckResult(files.DeleteFile(File.Backup, memory_));
  CheckResult(files.RenameFile(File.Name, memory_, File.Backup));
  // Set between the two renames: if the second fails, the table has no file under its own name,
  // and Undo must know to bring the backup back.
  File.Swapped = true;
  CheckResult(files.RenameFile(File.Temp, memory_, File.Name));
  File.Temp.clear();
}

void TTableUpgrade::Undo() {
  TFileRegistry& files = engine_.Files();
  std::exception_ptr ignored;
  // Goes through the files in the reverse order of the swaps. Each step is attempted separately
  // and its error kept in a variable that is never raised, so the failure that led here stays the
  // one reported.
  for (TUpgradeFile* file : {&blob_, &index_, &data_}) {
    if (!file->Temp.empty() && files.FileExists(file->Temp, memory_))
      AttemptStep(ignored, [&] { CheckResult(files.DeleteFile(file->Temp, memory_)); });
    // An index file that was not converted, in a table whose data file is already swapped, can
    // only have come from the repair.
    const bool made_by_repair = file == &index_ && !file->Converted && data_.Swapped;
    if (!file->Swapped && !made_by_repair) continue;
    // A swapped file is deleted only while its backup exists, so the last remaining copy is never
    // removed. The deletion also frees the name for the rename that follows.
    if (files.FileExists(file->Name, memory_) &&
        (file->Swapped ? files.FileExists(file->Backup, memory_) : true))
      AttemptStep(ignored, [&] { CheckResult(files.DeleteFile(file->Name, memory_)); });
    if (file->Swapped)
      AttemptStep(ignored, [&] { CheckResult(files.RenameFile(file->Backup, memory_, file->Name)); });
  }
}


void UpgradeTable(TDataCursor& Cursor, bool SendProgress, bool SendLog) {
  // Installed before the checks, so the callbacks are also removed when one of them refuses the
  // upgrade.
  TScopeGuard uninstall([&] {
    Cursor.SetSteppedProgressCallback(0, nullptr);
    Cursor.SetLogCallback(0, nullptr);
  });
  Cursor.CheckTransaction();
  TCursorInternals::CheckNotOpen(Cursor);
  TCursorInternals::CheckExclusive(Cursor);
  Cursor.CheckNotReadOnly();
  // The callbacks are copied now because the repair clears them on the cursor before Run writes
  // its closing log line.
  const auto stepped_progress = TCursorInternals::SteppedProgressCallback(Cursor);
  const auto log = TCursorInternals::LogCallback(Cursor);
  TTableUpgrade(Cursor).Run([&] {
    RepairTable(Cursor, {.FixBlobSignatures = true,
                         .SendProgress = SendProgress,
                         .SendLog = SendLog,
                         .ForceIndexRebuild = true});
    // The repair's close uninstalled the callbacks; the end line is still
    // the upgrade's.
    Cursor.SetSteppedProgressCallback(stepped_progress.ClientData, stepped_progress.Callback);
    Cursor.SetLogCallback(log.ClientData, log.Callback);
  });
}

void UpgradeValueText(const std::string& Text, uint8_t DataType, std::string& Result) {
  // The text is copied first, so a date or time that cannot be read in the current locale keeps
  // its old form instead of being lost.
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
    // The combined form is tried before date or time alone, so a text with both parts keeps both,
    // while one with a single part becomes a canonical date or time without an invented other
    // half.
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
      // The decimal separator in force decides the reading: with a comma, 1,5 is one and a half.
      // Unlike the date and time cases, an unreadable number raises an error and so ends the
      // upgrade.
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
