// Table streams: a self-describing binary image of records that a cursor
// saves from its view and loads into its table (little-endian, unpadded):
//
//   16 bytes  the engine's signature digest (or that of "KORMEL_SIG")
//    8 bytes  the engine version times 10,000 (42900 when written)
//    2 bytes  the field count, at most 1024
//   per field: DataType (1), DataSize (2; 1 below version 40200),
//              DataDecimals (1), the name (length byte + characters)
//   records to the end of the buffer, each:
//     modes 1 and 2: record number (4), RecordID (4), RecordHash (16;
//                    absent below version 41800), status (1)
//     per field in stream order: presence byte (1 = present), then for a
//     present BLOB a signed 4-byte length and the bytes, for any other
//     field its stream DataSize bytes.
//
// Modes: 0 the view's records as appends; 1 the view's records with their
// headers, appended keeping number, ID and hash (filling a cached-updates
// copy); 2 the changed records of a cached-updates copy in physical order,
// replayed as appends, modifications and deletions.
//
// Reading trusts nothing: every length is checked against the bytes that
// remain before anything is read or skipped, a cut record header, a
// negative BLOB length and a mode-0 stream of no fields with bytes after
// its field list are refused (11312); a value longer than its field is read
// into scratch space and converted, never copied into the record as it
// stands; a string value is taken only up to its terminator within its
// size. A replayed change must find its record at the stated number with
// the stated RecordID, or it fails with 8708 as a change by another user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kormel {

class TDataCursor;

constexpr uint16_t kMaxStreamFields = 1024;
// Below these versions DataSize is one byte and the record hash is absent.
constexpr int64_t kStreamWideSizeVersion = 40200;
constexpr int64_t kStreamHashVersion = 41800;

// Stream modes.
constexpr uint8_t smFieldsOnly = 0;
constexpr uint8_t smWithHeaders = 1;
constexpr uint8_t smChanges = 2;

// Bounded reading of a stream buffer: each read answers false, taking
// nothing, when fewer bytes remain than it needs.
class TStreamReader {
 public:
  TStreamReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  bool Bytes(size_t count, const uint8_t*& out) {
    if (Remaining() < count) return false;
    out = data_ + pos_;
    pos_ += count;
    return true;
  }
  bool Byte(uint8_t& out);
  bool Word(uint16_t& out);
  bool Int32(int32_t& out);
  bool Int64(int64_t& out);
  bool Text(std::string& out);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// DestBuffer is replaced by the stream of the cursor's view (modes 0 and
// 1) or of its changed records (mode 2).
void SaveToStream(TDataCursor& Cursor, std::vector<uint8_t>& DestBuffer, uint8_t Mode,
                  bool SendProgress);
// Applies a stream to the cursor's table; 11312 for a damaged one, posting
// errors as they arise, in mode 2 through the cache-error callback. Records
// applied before a failure stay.
void LoadFromStream(TDataCursor& Cursor, const uint8_t* SourceBuffer, int32_t SourceBufferSize,
                    uint8_t Mode, bool SendProgress, bool SendErrors);

void AppendStreamBytes(std::vector<uint8_t>& out, const void* data, size_t size);
void AppendStreamInt32(std::vector<uint8_t>& out, int32_t value);

}  // namespace kormel
