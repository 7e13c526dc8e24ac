// The upgrade of a table of an older format version: the two functions its
// callers use, and the object of one run, which holds what it read of the
// older files and where the converted files stand (table_upgrade.cpp: the
// run, the data file and the swaps; table_upgrade_files.cpp: the index and
// BLOB files).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/blob_format.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_file.h"
#include "engine/core/index_format.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_upgrade_format.h"
#include "engine/lib/scramble.h"

namespace kormel {

// Converts the closed, exclusive, writable table whose files carry a
// format version below 6 into the current format, keeps the old files
// under the upgrade extensions and repairs the table (every index rebuilt,
// the records' BLOB signatures adopted). A table at version 6 or above is
// only logged. A failure leaves the older table's files as they were and no
// temporary file behind. The stepped-progress and log callbacks are
// uninstalled on the way out. SendProgress and SendLog go to the closing
// repair.
void UpgradeTable(TDataCursor& Cursor, bool SendProgress, bool SendLog);
// A minimum, maximum or default text of an older field definition, from
// the locale forms in force to the canonical form of its type (Date, Time,
// Timestamp, Float, BCD; other types and texts as they are). A Float or BCD
// text that does not read raises the conversion error.
void UpgradeValueText(const std::string& Text, uint8_t DataType, std::string& Result);

// The version the upgrade writes, as its log lines name it.
inline constexpr const char* kUpgradeVersionText = "4.00";
// Bytes read or written in one call while records and blocks are copied.
inline constexpr size_t kUpgradeCopyChunk = 256 * 1024;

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
  explicit TTableUpgrade(TDataCursor& Cursor);

  // Repair runs the closing repair.
  void Run(const std::function<void()>& Repair);

 private:
  [[noreturn]] void Corrupt(uint16_t Code) const { c_.RaiseError(Code); }
  void Unscramble(uint8_t* Buffer, uint32_t Count, const uint8_t* Key) const {
    if (encrypted_) ScrambleBuffer(Buffer, Count, Key[0], Key[1]);
  }
  void Encipher(uint8_t* Buffer, uint32_t Size) const {
    if (cipher_ != nullptr) PasswordEncrypt(cipher_, Buffer, Size);
  }
  void CheckResult(int32_t Result) const {
    if (Result < 0) c_.RaiseError(static_cast<uint16_t>(-Result));
  }
  void OpenOlder(TEngineFile& File, const std::string& Name) const;
  // A new temporary file for one of the table's files, created empty.
  void CreateTemp(TEngineFile& File, TUpgradeFile& Upgrade, const std::string& Extension);

  // ---- Data file (table_upgrade.cpp) ----
  void ReadOlderHeader(TEngineFile& File, uint8_t* Image);
  void ConvertDataFile(TEngineFile& Old);
  void ReadFieldDefinitions(TEngineFile& Old);
  TOlderField DecodeField(const uint8_t* image);
  // A block reference of versions 0 to 4 (a byte offset into the BLOB file)
  // as a block number; 0, and an offset inside the header, name no block.
  int32_t BlockOfOffset(int32_t Offset) const {
    if (version_ >= 5) return Offset;
    if (Offset < static_cast<int32_t>(kBlobHeaderSize)) return 0;
    return (Offset - static_cast<int32_t>(kBlobHeaderSize)) / old_block_size_ + 1;
  }
  void ConvertRecord(int32_t Number, const uint8_t* Old, uint8_t* New);
  void ConvertRecords(TEngineFile& Old, TEngineFile& New);

  // ---- Index file (table_upgrade_files.cpp) ----
  bool IsKeyField(uint16_t Number) const {
    if (Number == kRecordIDFieldNum || Number == kRecordHashFieldNum) return true;
    return std::any_of(fields_.begin(), fields_.end(), [&](const TOlderField& field) {
      return field.Definition.FieldNum == Number;
    });
  }
  TIndexDefinition DecodeIndex(const uint8_t* image) const;
  void ConvertIndexFile();
  // The full-text parameter chain from old page First on, in chain order, to
  // new pages 1, 2, ..., each linked to the next; answers the pages copied.
  int32_t CopyParameterPages(TEngineFile& Old, TEngineFile& New, int32_t First);

  // ---- BLOB file (table_upgrade_files.cpp) ----
  // The new header from the older one: the update stamp kept, the block
  // references as block numbers.
  TBlobHeader ReadBlobHeader(TEngineFile& Old);
  void ConvertBlobFile();
  void WriteBlobHeader(TEngineFile& File, const TBlobHeader& Header);
  // Old chain from block First (a block number) as written anew; answers
  // its new first block. A damaged chain ends where the damage begins.
  int32_t RepackChain(int32_t First, int32_t Signature);
  void FinishRepackedBlobFile();

  // ---- Swaps (table_upgrade.cpp) ----
  // The old file to its backup name (an earlier backup replaced), the
  // converted one to the table's name.
  void Swap(TUpgradeFile& File);
  // Puts the older table back: every converted file that took the table's
  // place is deleted and the old one renamed back; temporary files are
  // deleted. A file that the closing repair made (an index file the older
  // table did not have) goes too. Runs on the way out of a failure, whose
  // error is the one raised.
  void Undo();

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

}  // namespace kormel
