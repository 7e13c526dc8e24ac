/*
 * Turns a cursor's records into one flat byte buffer and plays such a buffer back into a table.
 * Saving writes the signature, version and field list, then one record after another from the view
 * or, for changes, from the physical slots. Loading pairs the stream's fields with the cursor's by
 * name, rebuilds one record image at a time, and appends it or replays it as a change. Writer and
 * reader have no common layout table, so an order or width changed on one side must change on the
 * other. Scope guards cover the cursor settings that are switched for the duration.
 */
#include "engine/cursor/table_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/core/blob_buffer.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_version.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {

// The fixed-width reads all go through Bytes, so the bounds check sits in one place; on failure
// `out` keeps its old value.
bool TStreamReader::Byte(uint8_t& out) {
  const uint8_t* p = nullptr;
  if (!Bytes(1, p)) return false;
  out = *p;
  return true;
}

bool TStreamReader::Word(uint16_t& out) {
  const uint8_t* p = nullptr;
  if (!Bytes(2, p)) return false;
  out = GetLE16(p);
  return true;
}

bool TStreamReader::Int32(int32_t& out) {
  const uint8_t* p = nullptr;
  if (!Bytes(4, p)) return false;
  out = GetLE32(p);
  return true;
}

bool TStreamReader::Int64(int64_t& out) {
  const uint8_t* p = nullptr;
  if (!Bytes(8, p)) return false;
  out = GetLE64(p);
  return true;
}

bool TStreamReader::Text(std::string& out) {
  uint8_t length = 0;
  const uint8_t* p = nullptr;
  // The length byte is consumed before the characters are known to be there. Going back to `start`
  // keeps the promise that a failed read takes nothing: with a length of 5 and 3 bytes left, the
  // position returns to the length byte.
  const size_t start = pos_;
  if (!Byte(length) || !Bytes(length, p)) {
    pos_ = start;
    return false;
  }
  out.assign(reinterpret_cast<const char*>(p), length);
  return true;
}

// `data` must not point into `out`, because the insert may reallocate it. A size of 0 appends
// nothing.
void AppendStreamBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

void AppendStreamInt32(std::vector<uint8_t>& out, int32_t value) {
  uint8_t bytes[4];
  PutLE32(bytes, value);
  AppendStreamBytes(out, bytes, 4);
}

namespace {

// One field as the stream describes it, and the table field it fills
// (nullptr never happens: unknown names are refused).
struct TStreamField {
  uint8_t DataType = 0;
  // The size in the stream, which decides how many bytes are read; the table field may have
  // another.
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  // The position from 1 among the cursor's fields, not the place in the stream; 0 until the name
  // is matched.
  uint16_t FieldNum = 0;
  const TFieldDefinition* Target = nullptr;
};

// Decides the layout of a value on both sides: a length prefix for a BLOB, a fixed DataSize for
// the rest.
bool IsStoredBlob(uint8_t dataType) { return dataType == dtBlob; }

// Physical order without the range for the duration of a changes stream;
// the index and range come back on every way out.
class TPhysicalOrderScope {
 public:
  // The index and range are captured in the initializer list, before the body changes either.
  TPhysicalOrderScope(TDataCursor& cursor, bool active)
      : cursor_(cursor), active_(active), index_(cursor.IndexPos()), range_(cursor.RangeInEffect()) {
    if (!active_) return;
    TCursorInternals::SetRangeInEffect(cursor_, false);
    cursor_.SelectIndexPosition(kPhysicalOrder);
  }
  ~TPhysicalOrderScope() {
    if (!active_) return;
    // An exception leaving a destructor would terminate the program, so failures to restore stop
    // here.
    try {
      TCursorInternals::ForceRefresh(cursor_);
      // The reverse of the constructor's order: the index is back in place before the range is
      // switched on again.
      cursor_.SelectIndexPosition(index_);
      TCursorInternals::SetRangeInEffect(cursor_, range_);
      cursor_.RefreshRangeAndFilters();
      TCursorInternals::ForceRefresh(cursor_);
    } catch (...) {
      // The failure that ended the operation is the one reported.
    }
  }

 private:
  TDataCursor& cursor_;
  bool active_;
  uint8_t index_;
  bool range_;
};

}  // namespace

// ---- Saving ----

void SaveToStream(TDataCursor& Cursor, std::vector<uint8_t>& DestBuffer, uint8_t Mode,
                  bool /*SendProgress*/) {
  // Earlier contents go even if the save fails later, and a failed save leaves a partial stream
  // behind.
  DestBuffer.clear();
  TPhysicalOrderScope order(Cursor, Mode == smChanges);
  uint8_t digest[16];
  GetDataEngine()->SignatureDigest().ToBytes(digest);
  AppendStreamBytes(DestBuffer, digest, 16);
  uint8_t version[8];
  PutLE64(version, kEngineStreamVersion);
  AppendStreamBytes(DestBuffer, version, 8);
  uint8_t count[2];
  PutLE16(count, Cursor.FieldCount());
  AppendStreamBytes(DestBuffer, count, 2);
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
    const TFieldDefinition& field = *Cursor.GetFieldDefinitionByPos(pos);
    // Type at byte 0, size at bytes 1 and 2, decimals at byte 3. A DataSize of 300 (0x012C) is
    // written as 2C 01.
    uint8_t entry[4] = {field.DataType, 0, 0, field.DataDecimals};
    PutLE16(entry + 1, field.DataSize);
    AppendStreamBytes(DestBuffer, entry, 4);
    // The name's length has to fit one byte. A longer name is cut at 255, and loading then looks
    // up the cut name.
    const uint8_t length = static_cast<uint8_t>(std::min<size_t>(field.FieldName.size(), 255));
    AppendStreamBytes(DestBuffer, &length, 1);
    AppendStreamBytes(DestBuffer, field.FieldName.data(), length);
  }

  std::vector<uint8_t> record(Cursor.RecordSize());
  // Appends one record from `buffer`: the header unless the mode is smFieldsOnly, then the values
  // in the order of the field list, which is how the reader tells them apart.
  const auto write_record = [&](uint8_t* buffer) {
    if (Mode != smFieldsOnly) {
      AppendStreamInt32(DestBuffer, TDataCursor::GetRecordNo(buffer));
      AppendStreamInt32(DestBuffer, TDataCursor::GetRecordID(buffer));
      uint8_t hash[16];
      TDataCursor::GetRecordHash(buffer).ToBytes(hash);
      AppendStreamBytes(DestBuffer, hash, 16);
      const uint8_t status = TDataCursor::GetRecordStatus(buffer);
      AppendStreamBytes(DestBuffer, &status, 1);
    }
    for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
      const TFieldDefinition& field = *Cursor.GetFieldDefinitionByPos(pos);
      // The byte at Offset is the presence flag and the value starts one byte after it. A flag
      // other than 1 is written as 0, with no value bytes following.
      const uint8_t present = buffer[field.Offset] == 1 ? 1 : 0;
      AppendStreamBytes(DestBuffer, &present, 1);
      if (!present) continue;
      if (!IsStoredBlob(field.DataType)) {
        AppendStreamBytes(DestBuffer, buffer + field.Offset + 1, field.DataSize);
        continue;
      }
      int32_t size = 0;
      Cursor.OpenBlob(pos, buffer, kBlobOpenForReading, {.SystemBlob = true}, size);
      // Until it is released the guard frees the BLOB if growing the buffer or reading the bytes
      // throws.
      TScopeGuard free([&] { Cursor.FreeBlob(pos, buffer, {.SystemBlob = true}); });
      AppendStreamInt32(DestBuffer, size);
      // Kept as an index, not a pointer, since the resize may move the buffer; the address is
      // formed afterwards.
      const size_t at = DestBuffer.size();
      DestBuffer.resize(at + static_cast<size_t>(size));
      int32_t read = 0;
      Cursor.GetBlob(pos, buffer, 0, DestBuffer.data() + at, size, read, false);
      free.Release();
    }
  };

  if (Mode == smChanges) {
    // Slots are walked by number, and those with status 0 are left out, so the stream carries just
    // the changes, deleted records included.
    const int32_t total = Cursor.PhysicalRecordsUsed();
    for (int32_t n = 1; n <= total; ++n) {
      Cursor.SetCurrentRecord(n);
      std::memcpy(record.data(), TCursorInternals::CurrentRecordBuffer(Cursor),
                  Cursor.RecordSize());
      if (TDataCursor::GetRecordStatus(record.data()) != 0) write_record(record.data());
      if (total > 0)
        TCursorInternals::DoProgress(Cursor, static_cast<uint16_t>(int64_t{n} * 100 / total));
    }
  } else {
    // Taken once before the walk, so it serves as an estimate for the progress figure and does not
    // bound the loop.
    const int32_t total = Cursor.RecordCount();
    int32_t visited = 0;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) {
      // write_record takes the number from the image, so the physical number has to be stamped in
      // first.
      TCursorInternals::PutRecordNo(Cursor.PhysicalRecordNumber(), record.data());
      write_record(record.data());
      ++visited;
      // Capped because the walk may meet more records than were counted: 11 visited of 10 counted
      // would give 110. The 64-bit product matters too, since 30,000,000 * 100 does not fit in 32
      // bits.
      if (total > 0)
        TCursorInternals::DoProgress(
            Cursor, static_cast<uint16_t>(std::min(int64_t{visited} * 100 / total, int64_t{100})));
    }
  }
  TCursorInternals::DoProgress(Cursor, 100);
}

// ---- Loading ----

namespace {

// Gives damage found in the stream one error code, with the message telling which part failed.
[[noreturn]] void RaiseStreamError(const TDataCursor& cursor, const std::string& message) {
  TErrorContext context;
  context.DatabaseName = cursor.ProperDataDirectoryName();
  context.TableName = cursor.ProperTableName();
  context.Message = message;
  RaiseEngineError(KORMEL_LOADSTREAMERROR, context);
}

// The stream's signature, version and field definitions, each field with
// the cursor's field of its name; returns the version.
int64_t ReadStreamFields(TDataCursor& cursor, TStreamReader& in, int32_t SourceBufferSize,
                         std::vector<TStreamField>& fields) {
  const uint8_t* signature = nullptr;
  if (!in.Bytes(16, signature) ||
      !GetDataEngine()->AcceptsFileSignature(TMD5Digest::FromBytes(signature))) {
    RaiseStreamError(cursor, "Invalid signature in stream data");
  }
  int64_t version = 0;
  if (!in.Int64(version))
    RaiseStreamError(cursor, "Invalid engine version number in stream data");
  uint16_t field_count = 0;
  // Checked before the resize, so a damaged count cannot size the vector.
  if (!in.Word(field_count) || field_count > kMaxStreamFields) {
    RaiseStreamError(cursor, "Invalid field count in stream data");
  }
  fields.resize(field_count);
  for (TStreamField& field : fields) {
    std::string name;
    uint8_t small_size = 0;
    // The && chain stops at the first short read. Version 40199 takes one size byte, version 40200
    // takes two.
    const bool read = in.Byte(field.DataType) &&
                      (version < kStreamWideSizeVersion ? in.Byte(small_size)
                                                        : in.Word(field.DataSize)) &&
                      in.Byte(field.DataDecimals) && in.Text(name);
    if (!read) RaiseStreamError(cursor, "Invalid field definitions in stream data");
    if (version < kStreamWideSizeVersion) field.DataSize = small_size;
    // Matching by name lets the stream hold the fields in another order, or just some of the
    // cursor's fields.
    field.Target = cursor.GetFieldDefinitionByName(name);
    // Finds the position by comparing addresses, so both lookups must return the same definition
    // object.
    for (uint16_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
      if (cursor.GetFieldDefinitionByPos(pos) == field.Target) field.FieldNum = pos;
    }
    // The size cannot be 0 here: LoadFromStream returns early for anything below 1.
    TCursorInternals::DoProgress(
        cursor, static_cast<uint16_t>(in.Position() * 100 / static_cast<size_t>(SourceBufferSize)));
  }
  return version;
}

// Reads one record's field values into `target`; a deleted record's values
// are read past (`store` false). `value` is the scratch space of one value.
void ReadStreamValues(TDataCursor& cursor, TStreamReader& in,
                      const std::vector<TStreamField>& fields, std::vector<uint8_t>& value,
                      uint8_t* target, bool store) {
  // Bytes are consumed whether or not they are stored, because the next record starts right after
  // this one's last value.
  for (const TStreamField& field : fields) {
    uint8_t present = 0;
    if (!in.Byte(present)) RaiseStreamError(cursor, "Invalid NULL byte in stream data");
    if (present != 1) {
      if (store) cursor.PutField(field.FieldNum, target, nullptr, false, false);
      continue;
    }
    const uint8_t* bytes = nullptr;
    if (IsStoredBlob(field.DataType)) {
      // A BLOB is not converted to another type; the check also applies to values that are just
      // read past.
      if (!IsStoredBlob(field.Target->DataType))
        RaiseStreamError(cursor, "Invalid data value in stream data");
      int32_t length = 0;
      // The sign is tested before the cast below, where -1 would turn into the largest size_t.
      if (!in.Int32(length) || length < 0)
        RaiseStreamError(cursor, "Invalid BLOB field size in stream data");
      if (!in.Bytes(static_cast<size_t>(length), bytes)) {
        RaiseStreamError(cursor, "Invalid BLOB data value in stream data");
      }
      if (!store) continue;
      int32_t size = 0;
      // Stays open on the record image after this function; LoadFromStream's free_blobs guard
      // covers it until the record has been applied.
      cursor.OpenBlob(field.FieldNum, target, kBlobOpenForWriting, {.SystemBlob = true}, size);
      cursor.PutBlob(field.FieldNum, target, 0, bytes, length, false);
      continue;
    }
    if (!in.Bytes(field.DataSize, bytes))
      RaiseStreamError(cursor, "Invalid data value in stream data");
    if (!store) continue;
    // Clears what the previous value left. The scratch space is at least one byte longer than the
    // stream value, so a text without a terminator ends at a zero byte.
    std::fill(value.begin(), value.end(), 0);
    std::memcpy(value.data(), bytes, field.DataSize);
    // Identical definitions skip conversion. Otherwise the value is converted in place; a failure,
    // or a table field that is a BLOB, refuses the stream.
    if (field.DataType != field.Target->DataType || field.DataSize != field.Target->DataSize ||
        field.DataDecimals != field.Target->DataDecimals) {
      if (IsStoredBlob(field.Target->DataType) ||
          !ConvertValue(field.DataType, field.DataSize, field.DataDecimals,
                        field.Target->DataType, field.Target->DataSize,
                        field.Target->DataDecimals, value.data())) {
        RaiseStreamError(cursor, "Invalid data value in stream data");
      }
    }
    cursor.PutField(field.FieldNum, target, value.data(), false, false);
  }
}

// One record of a stream of changes applied: an append (number 0), a delete
// or a modify of the record at `number`, which must still hold record `id`.
// A refusal goes to the cursor's cached-update error handling; false when
// that ends the load.
bool ApplyStreamChange(TDataCursor& cursor, int32_t number, int32_t id, bool deleted,
                       std::vector<uint8_t>& record, std::vector<uint8_t>& stream_values,
                       std::vector<uint8_t>& old_values) {
  // Reading the current record below overwrites `record`, so the stream's image is kept here to be
  // put back.
  std::memcpy(stream_values.data(), record.data(), cursor.RecordSize());
  // The code handed to the error handling: 0 append, 1 modify, 2 delete.
  const uint8_t operation = number == 0 ? 0 : (deleted ? 2 : 1);
  bool retrying = false;
  bool locked = false;
  for (;;) {
    try {
      if (number == 0) {
        // An append has no earlier record, so the handler gets the new image as the old one too.
        std::memcpy(old_values.data(), record.data(), cursor.RecordSize());
        cursor.AppendRecord(record.data(), {});
      } else {
        // The record must still be the one that was copied: a slot now
        // holding another record (or none) is a change by another user.
        cursor.SetCurrentRecord(number);
        std::memcpy(old_values.data(), TCursorInternals::CurrentRecordBuffer(cursor),
                    cursor.RecordSize());
        if (cursor.GetRecordStatus(old_values.data()) == rsDeleted ||
            cursor.GetRecordID(old_values.data()) != id) {
          cursor.RaiseError(KORMEL_KEYORRECDELETED);
        }
        if (deleted) {
          // A deleted record's values were not stored, so `record` carries little more than the ID
          // and hash from the stream.
          cursor.DeleteRecord(record.data(), false);
        } else {
          // Once the record is locked, a retry skips this block: reading again would replace
          // `record`, including whatever the error handling changed in it.
          if (!locked) {
            // The stream's hash goes in: a record changed since the
            // copy was taken fails here with 8708.
            cursor.CheckError(cursor.GetCurrentRecord(record.data(), true), "");
            locked = true;
            std::memcpy(old_values.data(), record.data(), cursor.RecordSize());
            // The call above filled `record` with the table's values; the stream's go back in
            // before the modify.
            std::memcpy(record.data(), stream_values.data(), cursor.RecordSize());
          }
          cursor.ModifyRecord(record.data(), {.UnlockIt = true});
        }
      }
      break;
    } catch (const EKORMELEngineError&) {
      uint8_t response = 0;
      cursor.CacheError(number, record.data(), old_values.data(), std::current_exception(),
                        operation, retrying, response);
      // Answer 0, also the value if nothing sets it, rethrows the original error; 1 ends the load,
      // 2 tries again, and any other answer skips this change and goes on.
      if (response == 0) throw;
      if (response == 1) return false;
      if (response != 2) break;
      retrying = true;
    }
  }
  return true;
}

}  // namespace

void LoadFromStream(TDataCursor& Cursor, const uint8_t* SourceBuffer, int32_t SourceBufferSize,
                    uint8_t Mode, bool /*SendProgress*/, bool /*SendErrors*/) {
  if (SourceBuffer == nullptr || SourceBufferSize < 1) {
    TCursorInternals::DoProgress(Cursor, 100);
    return;
  }
  TStreamReader in(SourceBuffer, static_cast<size_t>(SourceBufferSize));
  std::vector<TStreamField> fields;
  const int64_t version = ReadStreamFields(Cursor, in, SourceBufferSize, fields);
  const uint16_t field_count = static_cast<uint16_t>(fields.size());
  // A stream with a head and no records is valid, and the cursor's settings are not touched for
  // it.
  if (in.AtEnd()) {
    TCursorInternals::DoProgress(Cursor, 100);
    return;
  }
  // Without fields and without headers a record takes no bytes: the rest
  // could never be read.
  if (Mode == smFieldsOnly && field_count == 0)
    RaiseStreamError(Cursor, "Invalid record data in stream data");

  TPhysicalOrderScope order(Cursor, Mode == smChanges);
  // In smWithHeaders mode the IDs come from the stream, so the cursor's own setting is remembered
  // and put back even when a record fails.
  const bool keep_ids = Cursor.SuppressRecordIDs();
  if (Mode == smWithHeaders) Cursor.SetSuppressRecordIDs(true);
  TScopeGuard restore_ids([&] { Cursor.SetSuppressRecordIDs(keep_ids); });

  std::vector<uint8_t> record(Cursor.RecordSize());
  std::vector<uint8_t> stream_values(Cursor.RecordSize());
  std::vector<uint8_t> old_values(Cursor.RecordSize());
  // Scratch space for one value: the largest stream or field size, and the
  // 256 bytes a produced text may take.
  size_t largest = 256;
  for (const TStreamField& field : fields) {
    largest = std::max<size_t>(largest, std::max<size_t>(field.DataSize, field.Target->DataSize));
  }
  // The extra byte holds the closing zero. A stream field of 300 bytes for a table field of 20
  // gives 301.
  std::vector<uint8_t> value(largest + 1);
  const bool has_hash = version >= kStreamHashVersion;

  // Ends because each pass consumes at least one byte or throws: a header in modes 1 and 2, a
  // presence byte per field in mode 0.
  while (!in.AtEnd()) {
    int32_t number = 0;
    int32_t id = 0;
    TMD5Digest hash{};
    uint8_t status = 0;
    if (Mode != smFieldsOnly) {
      const uint8_t* hash_bytes = nullptr;
      // Read in the order write_record appends them: 25 bytes with the hash, 9 without.
      if (!in.Int32(number) || !in.Int32(id) || (has_hash && !in.Bytes(16, hash_bytes)) ||
          !in.Byte(status)) {
        RaiseStreamError(Cursor, "Invalid record header in stream data");
      }
      if (hash_bytes != nullptr) hash = TMD5Digest::FromBytes(hash_bytes);
    }
    TScopeGuard free_blobs([&] { Cursor.FreeAllBlobs(false); });
    const bool deleted = status == rsDeleted;
    // Table fields that the stream does not name keep what InitRecord gives them.
    Cursor.InitRecord(record.data());
    ReadStreamValues(Cursor, in, fields, value, record.data(), !deleted);
    // Needed by the replay: the ID is compared with the slot's, and the hash lets the locked read
    // notice a changed record.
    TDataCursor::PutRecordID(id, record.data());
    TDataCursor::PutRecordHash(hash, record.data());

    if (Mode == smFieldsOnly) {
      Cursor.AppendRecord(record.data(), {.SetRecordHash = true});
    } else if (Mode == smWithHeaders) {
      TCursorInternals::PutRecordNo(number, record.data());
      // Older streams carry no hash, so it is computed here, once the values are in the image.
      if (!has_hash)
        TDataCursor::PutRecordHash(Cursor.CalcRecordHash(record.data()), record.data());
      Cursor.AppendRecord(record.data(), {.CopyRecordNo = true});
    } else if (!(number == 0 && deleted)) {
      // A record both added and deleted in the copy (number 0, deleted) does not get here, as the
      // table never held it. A false answer ends the load without the final refresh and progress
      // call; changes already applied stay.
      if (!ApplyStreamChange(Cursor, number, id, deleted, record, stream_values, old_values))
        return;
    }
    free_blobs.Release();
    TCursorInternals::DoProgress(
        Cursor, static_cast<uint16_t>(in.Position() * 100 / static_cast<size_t>(SourceBufferSize)));
  }
  restore_ids.Release();
  // After smWithHeaders the refresh is left to the caller.
  if (Mode != smWithHeaders) TCursorInternals::ForceRefresh(Cursor);
  TCursorInternals::DoProgress(Cursor, 100);
}

}  // namespace kormel
