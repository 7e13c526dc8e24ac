// Tables of the older formats (versions 0 to 5), written byte by byte for
// the upgrade's tests. Nothing of the engine's own layout code is used:
// every offset below is the documented one, written out where it is used,
// so that a wrong offset in the upgrade shows as a failing test.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/table_upgrade_format.h"
#include "engine/lib/scramble.h"

namespace kormel::testing {

struct OlderField {
  std::string Name;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  bool Required = false;
  uint8_t CharCase = 0;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
};

struct OlderIndex {
  std::string Name;
  uint16_t KeySize = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = 0;
  std::vector<uint16_t> Fields;
};

// Per field, the value bytes as the old record holds them after the flag
// byte (nothing: NULL). A BLOB field's value is its content, which goes to
// the BLOB file; the record gets the reference.
struct OlderRecord {
  int32_t ID = 0;
  bool Deleted = false;
  std::vector<std::optional<std::vector<uint8_t>>> Values;
};

class OlderTable {
 public:
  uint8_t Version = 4;
  std::vector<OlderField> Fields;  // field numbers 1, 2, ... in order
  std::vector<OlderIndex> Indexes;  // position 0 first
  bool AutoPrimary = false;
  bool WithIndexFile = true;
  std::vector<OlderRecord> Records;
  int32_t BlobBlockSize = 100;
  int32_t UpdateStamp = 41;
  int32_t LastAutoInc = 0;
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajor = 0;
  uint16_t UserMinor = 0;
  std::string Description;
  // Encrypted when not empty; stored scrambled with key A.
  std::string Password;
  // Version 5: the full-text index's key fields and, when not empty, its
  // parameter pages (4,096 bytes each), stored in reverse order.
  std::vector<uint16_t> TextKeyFields;
  std::vector<std::vector<uint8_t>> TextParamPages;

  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(u >> (8 * k));
  }
  static void Put64(std::vector<uint8_t>& b, size_t at, int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    for (int k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(u >> (8 * k));
  }
  static void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    b[at] = static_cast<uint8_t>(text.size());
    std::memcpy(b.data() + at + 1, text.data(), text.size());
  }

  // Bytes of a field's value in the old record (after the flag byte).
  uint16_t OldWidth(const OlderField& f) const {
    switch (f.DataType) {
      case 1: return static_cast<uint16_t>(f.Length + 1);           // String
      case 2: case 6: case 10: return 4;                            // Date, Integer, Time
      case 3: return Version <= 3 ? 4 : 8;                          // BLOB
      case 4: case 5: case 12: return 2;                            // Boolean, SmallInt, Word
      case 7: case 11: case 18: return 8;                           // Float, Timestamp, LargeInt
      case 8: return Version <= 4 ? 8 : 34;                         // BCD
      default: return f.Length;
    }
  }
  uint16_t OldOffset(size_t field) const {
    uint16_t offset = 9;
    for (size_t n = 0; n < field; ++n) offset = static_cast<uint16_t>(offset + 1 + OldWidth(Fields[n]));
    return offset;
  }
  uint16_t OldRecordLength() const { return OldOffset(Fields.size()); }
  uint16_t BlobFieldCount() const {
    uint16_t count = 0;
    for (const OlderField& f : Fields) count = static_cast<uint16_t>(count + (f.DataType == 3));
    return count;
  }
  bool Encrypted() const { return !Password.empty(); }

  // The three files' images; Blob is empty without BLOB fields, Index when
  // WithIndexFile is false.
  struct Images {
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Index;
    std::vector<uint8_t> Blob;
  };

  Images Build() const {
    Images out;
    BlobChain blobs(*this);
    out.Data = DataImage(blobs);
    if (WithIndexFile) out.Index = IndexImage();
    if (BlobFieldCount() > 0) out.Blob = BlobImage(blobs.Blocks());
    return out;
  }

  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The files of table Name in the folder (path with a trailing "/").
  static void Write(const Images& images, const std::string& folder, const std::string& name) {
    WriteFile(folder + name + ".dat", images.Data);
    if (!images.Index.empty()) WriteFile(folder + name + ".idx", images.Index);
    if (!images.Blob.empty()) WriteFile(folder + name + ".blb", images.Blob);
  }

 private:
  // A BLOB block as the version refers to it: by its file offset up to
  // version 4, by its number from version 5 on; 0 is none.
  int32_t BlobReference(int32_t block) const {
    return Version <= 4 ? (block == 0 ? 0 : 512 + (block - 1) * BlobBlockSize) : block;
  }

  // The BLOB blocks written so far, each an image of the old block size,
  // and the last signature given out.
  class BlobChain {
   public:
    explicit BlobChain(const OlderTable& table) : table_(table) {}
    const std::vector<std::vector<uint8_t>>& Blocks() const { return blocks_; }
    int32_t NextSignature() { return ++last_signature_; }
    int32_t LastSignature() const { return last_signature_; }
    // Chains content into new blocks; the first block's number.
    int32_t Store(const std::vector<uint8_t>& content, int32_t signature) {
      const int32_t size = table_.BlobBlockSize;
      const size_t room = static_cast<size_t>(size) - 18;
      const auto first = static_cast<int32_t>(blocks_.size() + 1);
      size_t done = 0;
      int32_t previous = 0;
      do {
        std::vector<uint8_t> block(static_cast<size_t>(size), 0);
        const size_t part = std::min(room, content.size() - done);
        const auto number = static_cast<int32_t>(blocks_.size() + 1);
        Put32(block, 0, table_.BlobReference(previous));
        const bool more = done + part < content.size();
        Put32(block, 4, more ? table_.BlobReference(number + 1) : 0);
        Put16(block, 8, static_cast<uint16_t>(part));
        if (previous == 0) {
          Put32(block, 10, signature);
          Put32(block, 14, static_cast<int32_t>(content.size()));
        }
        std::memcpy(block.data() + 18, content.data() + done, part);
        done += part;
        previous = number;
        blocks_.push_back(std::move(block));
      } while (done < content.size());
      return first;
    }

   private:
    const OlderTable& table_;
    std::vector<std::vector<uint8_t>> blocks_;
    int32_t last_signature_ = 0;
  };

  size_t DefinitionSize() const { return Version >= 3 ? 768 : 265; }

  // The data file: header, field definitions, records.
  std::vector<uint8_t> DataImage(BlobChain& blobs) const {
    const size_t definition_size = DefinitionSize();
    const uint16_t record_length = OldRecordLength();
    std::vector<uint8_t> data(127 + definition_size * Fields.size() +
                              static_cast<size_t>(record_length) * Records.size(), 0);
    PutFieldDefinitions(data);
    PutRecords(data, blobs);
    if (Encrypted()) {
      const auto area = static_cast<uint32_t>(definition_size * Fields.size());
      ScrambleBuffer(data.data() + 127, Version >= 4 ? area : area % 65536,
                     older_format::kScrambleKeyB[0], older_format::kScrambleKeyB[1]);
    }
    PutDataHeader(data, blobs.LastSignature());
    return data;
  }

  void PutFieldDefinitions(std::vector<uint8_t>& data) const {
    for (size_t n = 0; n < Fields.size(); ++n) {
      const OlderField& f = Fields[n];
      const size_t at = 127 + n * DefinitionSize();
      Put16(data, at + 0, static_cast<uint16_t>(n + 1));
      PutText(data, at + 2, f.Name);
      data[at + 84] = f.DataType;
      data[at + 85] = f.SubType;
      data[at + 86] = f.Length;
      data[at + 87] = f.Decimals;
      if (Version >= 3) {
        data[at + 89] = f.Decimals;
        Put16(data, at + 90, OldOffset(n));
        data[at + 92] = f.Required ? 1 : 0;
        if (Version >= 4) data[at + 93] = f.CharCase;
        PutText(data, at + 94, f.Minimum);
        PutText(data, at + 145, f.Maximum);
        PutText(data, at + 196, f.Default);
      } else {
        Put16(data, at + 88, OldOffset(n));
        data[at + 90] = f.Required ? 1 : 0;
        PutText(data, at + 92, f.Minimum);
        PutText(data, at + 143, f.Maximum);
        PutText(data, at + 194, f.Default);
      }
    }
  }

  // The records after the definitions; BLOB values go to blobs.
  void PutRecords(std::vector<uint8_t>& data, BlobChain& blobs) const {
    const uint16_t record_length = OldRecordLength();
    for (size_t r = 0; r < Records.size(); ++r) {
      const OlderRecord& record = Records[r];
      const size_t at = 127 + DefinitionSize() * Fields.size() + r * record_length;
      data[at] = record.Deleted ? 1 : 0;
      Put32(data, at + 5, record.ID);
      for (size_t n = 0; n < Fields.size(); ++n) {
        const size_t value = at + OldOffset(n);
        if (n >= record.Values.size() || !record.Values[n]) continue;
        const std::vector<uint8_t>& bytes = *record.Values[n];
        data[value] = 1;
        if (Fields[n].DataType == 3) {
          const int32_t signature = Version >= 4 ? blobs.NextSignature() : 0;
          Put32(data, value + 1, BlobReference(blobs.Store(bytes, signature)));
          if (Version >= 4) Put32(data, value + 5, signature);
        } else {
          std::memcpy(data.data() + value + 1, bytes.data(), bytes.size());
        }
      }
      const auto length = static_cast<uint32_t>(record_length);
      if (Encrypted())
        ScrambleBuffer(data.data() + at, length, older_format::kScrambleKeyB[0],
                       older_format::kScrambleKeyB[1]);
    }
  }

  void PutDataHeader(std::vector<uint8_t>& data, int32_t last_signature) const {
    Put32(data, 0, UpdateStamp);
    Put32(data, 4, BlobBlockSize);
    data[8] = Version;
    Put32(data, 9, 0);
    Put32(data, 13, static_cast<int32_t>(Records.size() + 1));
    Put32(data, 17, LastAutoInc);
    Put16(data, 21, OldRecordLength());
    Put16(data, 23, static_cast<uint16_t>(Fields.size()));
    Put16(data, 25, BlobFieldCount());
    Put64(data, 27, 0);
    PutText(data, 35, Description);
    data[86] = Encrypted() ? 1 : 0;
    PutText(data, 87, Password);
    if (Encrypted()) {
      ScrambleBuffer(data.data() + 36, static_cast<uint32_t>(Description.size()),
                     older_format::kScrambleKeyA[0], older_format::kScrambleKeyA[1]);
      ScrambleBuffer(data.data() + 88, static_cast<uint32_t>(Password.size()),
                     older_format::kScrambleKeyA[0], older_format::kScrambleKeyA[1]);
    }
    Put16(data, 103, LanguageID);
    Put16(data, 105, SortID);
    Put16(data, 107, UserMajor);
    Put16(data, 109, UserMinor);
    if (Version >= 4) Put32(data, 112, last_signature);
  }

  // The index file: its header, the index descriptions and, in version 5,
  // the full-text index's fields and parameter pages.
  std::vector<uint8_t> IndexImage() const {
    const bool long_form = Version >= 3;
    const size_t header_size = long_form ? 4096 : 2560;
    std::vector<uint8_t> index(header_size + TextParamPages.size() * 4096, 0);
    Put32(index, 0, UpdateStamp);
    index[13] = static_cast<uint8_t>(Indexes.empty() ? 0 : Indexes.size() - 1);
    for (size_t p = 0; p < Indexes.size(); ++p) {
      const OlderIndex& x = Indexes[p];
      const size_t at = 14 + p * (long_form ? 120 : 76);
      PutText(index, at, x.Name);
      if (long_form) {
        Put16(index, at + 31, x.KeySize);
        index[at + 33] = x.Descending;
        index[at + 34] = x.CaseInsensitive;
        index[at + 35] = x.Unique;
        index[at + 36] = x.Compression;
        index[at + 37] = static_cast<uint8_t>(x.Fields.size());
        for (size_t k = 0; k < x.Fields.size(); ++k) Put16(index, at + 54 + 2 * k, x.Fields[k]);
      } else {
        index[at + 31] = static_cast<uint8_t>(x.KeySize);
        index[at + 32] = x.Descending;
        index[at + 33] = x.CaseInsensitive;
        index[at + 34] = x.Unique;
        index[at + 35] = static_cast<uint8_t>(x.Fields.size());
        for (size_t k = 0; k < x.Fields.size(); ++k) Put16(index, at + 36 + 2 * k, x.Fields[k]);
      }
    }
    if (long_form) index[3978] = AutoPrimary ? 1 : 0;
    if (Version == 5) PutTextIndex(index);
    if (Encrypted())
      ScrambleBuffer(index.data(), static_cast<uint32_t>(header_size),
                     older_format::kScrambleKeyB[0], older_format::kScrambleKeyB[1]);
    return index;
  }

  void PutTextIndex(std::vector<uint8_t>& index) const {
    const size_t pages = TextParamPages.size();
    index[3891] = static_cast<uint8_t>(TextKeyFields.size());
    for (size_t k = 0; k < TextKeyFields.size(); ++k) Put16(index, 3908 + 2 * k, TextKeyFields[k]);
    // Chain page k (0 first) is stored at file page pages - k, linked at 7.
    for (size_t k = 0; k < pages; ++k) {
      std::vector<uint8_t> page = TextParamPages[k];
      page.resize(4096, 0);
      Put32(page, 7, k + 1 < pages ? static_cast<int32_t>(pages - k - 1) : 0);
      if (Encrypted())
        ScrambleBuffer(page.data(), 4096, older_format::kScrambleKeyB[0],
                       older_format::kScrambleKeyB[1]);
      std::memcpy(index.data() + (pages - k) * 4096, page.data(), 4096);
    }
    if (pages > 0) Put32(index, 3950, static_cast<int32_t>(pages));
  }

  // The BLOB file: its header, then the blocks.
  std::vector<uint8_t> BlobImage(const std::vector<std::vector<uint8_t>>& blocks) const {
    std::vector<uint8_t> blob(512 + blocks.size() * static_cast<size_t>(BlobBlockSize), 0);
    Put32(blob, 0, UpdateStamp);
    Put32(blob, 9, 0);
    Put32(blob, 13, BlobReference(static_cast<int32_t>(blocks.size() + 1)));
    if (Encrypted())
      ScrambleBuffer(blob.data(), 512, older_format::kScrambleKeyB[0],
                     older_format::kScrambleKeyB[1]);
    for (size_t b = 0; b < blocks.size(); ++b) {
      std::vector<uint8_t> block = blocks[b];
      if (Encrypted()) {
        ScrambleBuffer(block.data(), 18, older_format::kScrambleKeyB[0],
                       older_format::kScrambleKeyB[1]);
        ScrambleBuffer(block.data() + 18, static_cast<uint32_t>(block.size() - 18),
                       older_format::kScrambleKeyB[0], older_format::kScrambleKeyB[1]);
      }
      std::memcpy(blob.data() + 512 + b * static_cast<size_t>(BlobBlockSize), block.data(),
                  block.size());
    }
    return blob;
  }
};

}  // namespace kormel::testing
