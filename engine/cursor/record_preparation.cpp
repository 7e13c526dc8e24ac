// Records on their way in and out of a cursor: new buffers with the fields'
// defaults, the Required / Minimum / Maximum checks a record must pass
// before it is written, the current record handed out (as the start of an
// edit, with the lock of the pessimistic protocol) and the template of a
// duplicated record.
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/bcd.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/date_time.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/os_layer.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

// Converts between the text in field definitions and the bytes stored in records, and moves whole
// records between the cursor and callers' buffers. Default, Minimum and Maximum texts go through
// ValueTextToImage, so InitRecord writes a default in the same form that CheckFieldBound compares
// against. CheckRecordValidity walks the physical fields and raises on the first failure.
// GetCurrentRecord and CloneCurrentRecord work inside a read access whose unlock is held by a
// guard, so an exception on the way still gives it back.
constexpr uint8_t kMinimumBound = 1;
constexpr uint8_t kMaximumBound = 2;
constexpr uint8_t kAutoIncSubType = 29;
constexpr uint8_t kPessimisticLocking = 0;

// Ignores whatever differences CompareNamesText ignores, so keywords follow the same matching rule
// as names.
bool SameKeyword(const std::string& text, const char* keyword) {
  return CompareNamesText(text, keyword) == 0;
}

// The stored form of a value text of the field's type. With keywords the
// CURRENT_ words of defaults are understood. Conversion errors pass on.
void ValueTextToImage(const std::string& text, const TFieldDefinition& field, bool keywords,
                      std::vector<uint8_t>& image) {
  // At least 8 bytes, so the 64-bit and double stores below fit whatever DataSize says, plus one
  // zero byte that ends a String of full width. A DataSize of 2 gives 9 bytes, one of 20 gives 21.
  image.assign(std::max<size_t>(field.DataSize, 8) + 1, 0);
  uint8_t* out = image.data();
  const TTimeStamp now = DateTimeToTimeStamp(classlib::Now());
  switch (field.DataType) {
    case dtString: {
      const std::string value = keywords && SameKeyword(text, "CURRENT_GUID") ? NewGUIDText() : text;
      // A text longer than the field is cut, a shorter one is followed by the zeros already there:
      // with DataSize 5, "abcdefg" is stored as "abcde". Unlike the numeric types, the text is not
      // trimmed.
      std::memcpy(out, value.data(), std::min<size_t>(value.size(), field.DataSize));
      break;
    }
    case dtDate:
    case dtTime:
    case dtTimestamp: {
      TTimeStamp stamp;
      const bool date = keywords && SameKeyword(text, "CURRENT_DATE");
      const bool time = keywords && SameKeyword(text, "CURRENT_TIME");
      if (keywords && SameKeyword(text, "CURRENT_TIMESTAMP")) {
        stamp = now;
      } else if (date) {
        // Only the date part is set here, so a Timestamp field with this default carries no time
        // of day from the clock.
        stamp.Date = now.Date;
      } else if (time) {
        // The current time of day on day 0.
        stamp.Time = now.Time;
      } else if (field.DataType == dtDate) {
        stamp = DateTimeToTimeStamp(CanonicalTextToDate(text));
      } else if (field.DataType == dtTime) {
        stamp = DateTimeToTimeStamp(CanonicalTextToTime(text));
      } else {
        stamp = DateTimeToTimeStamp(CanonicalTextToTimestamp(text));
      }
      StoreDateTimeValue(out, field.DataType, stamp);
      break;
    }
    case dtBoolean:
      PutLE16(out, TextToBoolean(TrimText(text)) ? 1 : 0);
      break;
    case dtSmallInt:
    case dtWord:
      // Both types share the 16 bits and differ only when read back: "-1" is stored as FFFF hex,
      // which CheckFieldBound takes as -1 for dtSmallInt and as 65535 for dtWord.
      PutLE16(out, static_cast<uint16_t>(TextToInt(TrimText(text))));
      break;
    case dtInteger:
      PutLE32(out, static_cast<uint32_t>(TextToInt(TrimText(text))));
      break;
    case dtLargeInt:
      PutLE64(out, static_cast<uint64_t>(TextToInt64(TrimText(text))));
      break;
    case dtFloat: {
      const double value = static_cast<double>(CanonicalTextToFloat(TrimText(text)));
      std::memcpy(out, &value, sizeof value);
      break;
    }
    case dtBCD:
      CurrencyToBCD(field.DataDecimals, out, CanonicalTextToCurrency(TrimText(text)));
      break;
    // Other types keep the zeroed image; CheckFieldBound lets them pass without comparing.
    default:
      break;
  }
}

// Compares instead of subtracting, which could overflow: the smallest int32_t against 1 gives -1
// as it should.
template <class T>
int Compare(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Copied out because a value inside a byte buffer need not be aligned for a double.
double ReadDouble(const uint8_t* p) {
  double value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

// The buffer must have room for RecordSize() bytes.
void TDataCursor::ClearRecord(uint8_t* RecordBuffer) const {
  std::memset(RecordBuffer, 0, RecordSize());
}

// Starts from a cleared record, so fields without a default stay as ClearRecord left them. A
// default that does not convert raises out of here, with the fields before it already filled in.
void TDataCursor::InitRecord(uint8_t* RecordBuffer) {
  ClearRecord(RecordBuffer);
  if (!HasDefaultValues()) return;
  std::vector<uint8_t> image;
  const uint16_t count = PhysicalFieldCount();
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition& field = *GetPhysicalFieldDefinitionByPos(n);
    // Blobs are passed over since ValueTextToImage has no stored form for them.
    if (field.DataType == dtBlob || field.Default.empty()) continue;
    ValueTextToImage(field.Default, field, true, image);
    PutPhysicalField(n, RecordBuffer, image.data(), false);
  }
}

// Tells whether the value keeps to the bound, which is itself allowed: with a minimum of 10, a
// value of 10 gives order 0 and passes, 9 gives -1 and fails. IsBlank matters for Strings only, so
// callers must keep blanks of other types away, as CheckRecordValidity does.
bool TDataCursor::CheckFieldBound(const std::string& Bound, uint8_t BoundKind,
                                  const TFieldDefinition& Field, const uint8_t* FieldValue,
                                  bool IsBlank) {
  int order = 0;
  if (Field.DataType == dtString) {
    const std::string value =
        IsBlank ? std::string()
                : std::string(reinterpret_cast<const char*>(FieldValue),
                              strnlen(reinterpret_cast<const char*>(FieldValue), Field.DataSize));
    order = CompareLocaleText(static_cast<uint32_t>(LocaleID()), value, Bound, 0, false);
  } else if (Field.DataType == dtBoolean) {
    // True ranks below False here, as stored definitions expect.
    const bool value = GetLE16(FieldValue) != 0;
    const bool bound = TextToBoolean(TrimText(Bound));
    // By that ranking a minimum of False refuses True, and a maximum of True refuses False; the
    // other two bounds refuse nothing.
    if (BoundKind == kMinimumBound) return !(value && !bound);
    return !(!value && bound);
  } else {
    std::vector<uint8_t> image;
    // No keywords here: a bound is read as a plain value, never as the current date or time.
    ValueTextToImage(Bound, Field, false, image);
    const uint8_t* b = image.data();
    switch (Field.DataType) {
      case dtSmallInt:
        order = Compare<int16_t>(static_cast<int16_t>(GetLE16(FieldValue)),
                                 static_cast<int16_t>(GetLE16(b)));
        break;
      case dtWord:
        order = Compare<uint16_t>(GetLE16(FieldValue), GetLE16(b));
        break;
      case dtInteger:
      case dtDate:
      case dtTime:
        // Dates and times are compared as stored 32-bit integers, while a Timestamp is compared as
        // a double below.
        order = Compare<int32_t>(static_cast<int32_t>(GetLE32(FieldValue)),
                                 static_cast<int32_t>(GetLE32(b)));
        break;
      case dtLargeInt:
        order = Compare<int64_t>(static_cast<int64_t>(GetLE64(FieldValue)),
                                 static_cast<int64_t>(GetLE64(b)));
        break;
      case dtFloat:
      case dtTimestamp:
        order = Compare<double>(ReadDouble(FieldValue), ReadDouble(b));
        break;
      case dtBCD:
        order = Compare<int64_t>(BCDToCurrency(FieldValue), BCDToCurrency(b));
        break;
      default:
        return true;
    }
  }
  return BoundKind == kMinimumBound ? order >= 0 : order <= 0;
}

void TDataCursor::CheckRecordValidity(const uint8_t* RecordBuffer) {
  const uint16_t count = PhysicalFieldCount();
  std::vector<uint8_t> value;
  for (uint16_t n = 1; n <= count; ++n) {
    const TFieldDefinition& field = *GetPhysicalFieldDefinitionByPos(n);
    if (!field.Required && field.Minimum.empty() && field.Maximum.empty()) continue;
    // Zeroed anew for each field, so no bytes of a longer value before it remain behind a shorter
    // one.
    value.assign(std::max<size_t>(field.DataSize, 8) + 1, 0);
    bool blank = false;
    GetPhysicalField(n, RecordBuffer, value.data(), blank);
    if (field.Required && blank) RaiseError(KORMEL_REQDERR, field.FieldName);
    // A blank String compares as the empty text; other blanks are not
    // compared.
    if (blank && field.DataType != dtString) continue;
    // An optional String left blank with a minimum of "A" is therefore tested as "" and can be
    // refused, while a blank Integer with a minimum of 1 was skipped above.
    if (!field.Minimum.empty() &&
        !CheckFieldBound(field.Minimum, kMinimumBound, field, value.data(), blank))
      RaiseError(KORMEL_MINVALERR, field.FieldName);
    if (!field.Maximum.empty() &&
        !CheckFieldBound(field.Maximum, kMaximumBound, field, value.data(), blank))
      RaiseError(KORMEL_MAXVALERR, field.FieldName);
  }
}

// With LockIt, RecordBuffer is input as well as output: it must hold the record as the caller last
// read it, because its hash is compared before the current record overwrites it. At a position
// without a record the buffer is cleared and a code returned instead of raising.
uint16_t TDataCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  if (LockIt) {
    LastRecord()->Copy(*CurrentRecord());
    const bool pessimistic = DataSession()->LockProtocol == kPessimisticLocking;
    // Taken once, so the guard below unlocks the very record that was locked.
    const int32_t number = GetRecordNo(LastRecord()->Buffer());
    if (pessimistic)
      LockRecord(number);
    else if (!Exclusive())
      // Without a record lock nothing else reads the table's header, so a
      // change made through another table object or process would go
      // unseen: the read lock brings it in before the comparison. The
      // access's closing read unlock gives it back.
      ReadLockTable();
    // If the comparison raises, the record lock is given back before the table's read access ends;
    // without a pessimistic lock this does nothing.
    TUnlockGuard unlock_record([&] {
      if (pessimistic) UnlockRecord(number);
    });
    // The stored hashes compared as bytes: equal digests are equal bytes.
    if (!Exclusive() && (std::memcmp(RecordBuffer + kRecordHashOffset,
                                   CurrentRecord()->Buffer() + kRecordHashOffset,
                                   sizeof(TMD5Digest)) != 0 ||
                       CurrentRecord()->Status() == rsDeleted))
      RaiseError(KORMEL_KEYORRECDELETED);
    // The lock stays until the edit is posted or cancelled.
    unlock_record.Dismiss();
  }
  uint16_t result = 0;
  // Both flags together mean there is no record at all, so this is tested before either flag
  // alone.
  if (IsBOF() && IsEOF())
    result = KORMEL_NOCURRREC;
  else if (IsBOF())
    result = KORMEL_BOF;
  else if (IsEOF())
    result = KORMEL_EOF;
  if (result != 0)
    ClearRecord(RecordBuffer);
  else
    std::memcpy(RecordBuffer, CurrentRecord()->Buffer(), RecordSize());
  unlock.Release();
  return result;
}

// Passing a null RecordBuffer only asks whether there is a record to duplicate. Fields not copied
// stay cleared; defaults are not applied.
uint16_t TDataCursor::CloneCurrentRecord(uint8_t* RecordBuffer) {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  RefreshCurrentRecord(kDirectionNone);
  VerifyCurrentRecord(kDirectionNone);
  // Tested after the refresh and verification, so the answer reflects the state they leave.
  if (IsBOF() && IsEOF()) {
    unlock.Release();
    return KORMEL_NOCURRREC;
  }
  if (RecordBuffer != nullptr) {
    ClearRecord(RecordBuffer);
    uint8_t* source = CurrentRecord()->Buffer();
    std::vector<uint8_t> value;
    for (uint16_t n = 1; n <= FieldCount(); ++n) {
      const TFieldDefinition& field = *GetFieldDefinitionByPos(n);
      value.assign(std::max<size_t>(field.DataSize, 8) + 1, 0);
      bool blank = false;
      GetField(n, source, value.data(), blank);
      if (blank) continue;
      // Left out so that the duplicate does not carry the number of its source.
      if (field.DataType == dtInteger && field.SubType == kAutoIncSubType) continue;
      if (field.DataType != dtBlob) {
        PutField(n, RecordBuffer, value.data(), true, false);
        continue;
      }
      int32_t size = 0;
      OpenBlob(n, source, 1, {.SystemBlob = true}, size);
      // Frees the source's blob even when reading or writing the copy raises. The blob opened in
      // RecordBuffer is not freed here and remains with the caller's record.
      TScopeGuard free_source([&] { FreeBlob(n, source, {.SystemBlob = true}); });
      std::vector<uint8_t> contents(static_cast<size_t>(size));
      int32_t got = 0;
      GetBlob(n, source, 0, contents.data(), size, got, false);
      int32_t new_size = 0;
      OpenBlob(n, RecordBuffer, kBlobOpenForWriting, {.SystemBlob = true}, new_size);
      // Writes the count GetBlob reported, not the size OpenBlob announced.
      PutBlob(n, RecordBuffer, 0, contents.data(), got, false);
      free_source.Release();
    }
  }
  unlock.Release();
  return 0;
}

}  // namespace kormel
