// Query parameters: values, images and the engine parameter list.
#include "dataaccess/kormel_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classlib/bcd.h"
#include "classlib/dataset/fields.h"
#include "classlib/value_texts.h"
#include "dataaccess/field_type_mapping.h"
#include "dataaccess/kormel_dataset.h"
#include "engine/expr/exp_token.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"

namespace kormel {

using namespace classlib;

namespace {

constexpr const char* kParamNotFound = "Parameter '%s' not found";
constexpr const char* kUnknownType = "Field '%s' is of an unknown type";
constexpr const char* kUnsupportedType = "Field '%s' is of an unsupported type";
// The number is part of the text while the check uses kMaxEngineParams, so both have to change
// together.
constexpr const char* kTooManyParams = "Too many parameters (at most 1024)";
constexpr const char* kParamTooLarge = "Parameter '%s' is too large";
// Longer names are cut without an error when the engine list is built.
constexpr size_t kMaxEngineParamName = 60;
constexpr double kMSecsPerDayF = 86400000.0;

// ftBlob and ftGraphic .. ftTypedBinary: images of their text's bytes.
bool IsBinaryBlobType(TFieldType type) {
  // Relies on the order of the TFieldType values. ftMemo is not included because its bytes are
  // handled as text with a terminating zero.
  return type == ftBlob || (type >= ftGraphic && type <= ftTypedBinary);
}

// What goes to the engine as a BLOB image (length and handle id).
bool IsEngineBlobType(TFieldType type) { return type == ftMemo || IsBinaryBlobType(type); }

// Strings above this limit do not fit a string parameter and travel as a memo BLOB instead.
bool IsLongStringParam(const TKORMELParam& param) {
  const TFieldType type = param.DataType();
  return (type == ftString || type == ftFixedChar || type == ftWideString) &&
         param.AsString().size() > kMaxStringParamLength;
}

bool IsUnsupportedType(TFieldType type) {
  // Also depends on the enumeration order: ftGuid is handled as text by the image methods and has
  // to stay outside these ranges.
  return type == ftCursor || (type >= ftADT && type <= ftIDispatch) || type >= ftTimeStamp;
}

TTimeStamp StampOf(TDateTime value) { return DateTimeToTimeStamp(value); }

}  // namespace

// ---- TKORMELParam ----

TKORMELParam::TKORMELParam(TCollection* Collection) : TCollectionItem(Collection) {}

// Null for a parameter without a collection, so callers test Collection() before using the result.
TKORMELParams* TKORMELParam::Params() const { return static_cast<TKORMELParams*>(Collection()); }

// Finds the parameter that holds type and value for this name: the first namesake in the
// collection, or this one if it has no name or no collection. With two parameters "P", setting the
// second writes into the first, and both read the same value. The result is cached, and the
// collection's Update drops it, since a removed or renamed item would leave it pointing to the
// wrong place.
TKORMELParam* TKORMELParam::Ref() const {
  if (FParamRef == nullptr) {
    TKORMELParam* first = nullptr;
    if (Collection() != nullptr && !FName.empty()) first = Params()->FindParam(FName);
    FParamRef = first != nullptr ? first : const_cast<TKORMELParam*>(this);
  }
  return FParamRef;
}

// The name belongs to the item itself and is not passed on to the first namesake. Changed tells
// the collection, so that references are looked up again under the new name.
void TKORMELParam::SetName(const std::string& Value) {
  if (Value == FName) return;
  FName = Value;
  Changed(true);
}

std::string TKORMELParam::DisplayName() const {
  return FName.empty() ? TCollectionItem::DisplayName() : FName;
}

// Discards the value even if the type stays the same, so a type has to be set before its value.
// The bound flag is left alone.
void TKORMELParam::SetDataType(TFieldType Value) {
  TKORMELParam* r = Ref();
  r->FDataType = Value;
  r->FData = TVariant();
  r->FNull = true;
}

// Infers the type from the value only while it is unknown; a known type stays and the value is
// stored unconverted. An empty variant makes the parameter unbound, whereas an explicit NULL
// counts as bound.
void TKORMELParam::SetValue(const TVariant& Value) {
  TKORMELParam* r = Ref();
  if (r->FDataType == ftUnknown) r->FDataType = FieldTypeOfValue(Value);
  r->FData = Value;
  r->FNull = Value.IsClear();
  r->FBound = !Value.IsEmpty();
}

bool TKORMELParam::IsNull() const {
  const TKORMELParam* r = Ref();
  return r->FNull || r->FData.IsClear();
}

// Keeps the type and the bound flag, unlike setting an empty value.
void TKORMELParam::Clear() {
  TKORMELParam* r = Ref();
  r->FData = TVariant();
  r->FNull = true;
}

// These getters read NULL as false or zero, so a caller that must tell the two apart asks IsNull
// first.
bool TKORMELParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
double TKORMELParam::AsFloat() const { return IsNull() ? 0 : Value().AsDouble(); }
TCurrency TKORMELParam::AsCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
int32_t TKORMELParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
int64_t TKORMELParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
TDateTime TKORMELParam::AsDateTime() const { return IsNull() ? 0 : Value().AsDateTime(); }

std::string TKORMELParam::AsString() const {
  if (IsNull()) return "";
  // A Boolean parameter gets its text from BoolToStr; AsMemo takes the variant's own text instead.
  if (DataType() == ftBoolean) return BoolToStr(Value().AsBoolean());
  return Value().AsString();
}

std::string TKORMELParam::AsMemo() const { return IsNull() ? "" : Value().AsString(); }

// The typed setters share one order: type first, then value. The other way round, SetDataType
// would throw the new value away.
void TKORMELParam::SetAsBoolean(bool Value) {
  SetDataType(ftBoolean);
  SetValue(TVariant(Value));
}
void TKORMELParam::SetAsFloat(double Value) {
  SetDataType(ftFloat);
  SetValue(TVariant(Value));
}
void TKORMELParam::SetAsCurrency(TCurrency Value) {
  SetDataType(ftCurrency);
  SetValue(TVariant::Currency(Value));
}
// Holds the same currency variant as SetAsCurrency; the type alone decides whether the image
// becomes a BCD record or a double.
void TKORMELParam::SetAsBCD(TCurrency Value) {
  SetDataType(ftBCD);
  SetValue(TVariant::Currency(Value));
}
void TKORMELParam::SetAsInteger(int32_t Value) {
  SetDataType(ftInteger);
  SetValue(TVariant(Value));
}
void TKORMELParam::SetAsSmallInt(int16_t Value) {
  SetDataType(ftSmallint);
  SetValue(TVariant::Smallint(Value));
}
void TKORMELParam::SetAsWord(uint16_t Value) {
  SetDataType(ftWord);
  SetValue(TVariant::Word(Value));
}
void TKORMELParam::SetAsLargeInt(int64_t Value) {
  SetDataType(ftLargeint);
  SetValue(TVariant(Value));
}
// Date, time and date-time parameters hold the same kind of variant, and GetData picks the part
// that belongs to the type.
void TKORMELParam::SetAsDate(TDateTime Value) {
  SetDataType(ftDate);
  SetValue(TVariant::Date(Value));
}
void TKORMELParam::SetAsTime(TDateTime Value) {
  SetDataType(ftTime);
  SetValue(TVariant::Date(Value));
}
void TKORMELParam::SetAsDateTime(TDateTime Value) {
  SetDataType(ftDateTime);
  SetValue(TVariant::Date(Value));
}
void TKORMELParam::SetAsString(const std::string& Value) {
  SetDataType(ftString);
  SetValue(TVariant(Value));
}
void TKORMELParam::SetAsMemo(const std::string& Value) {
  SetDataType(ftMemo);
  SetValue(TVariant(Value));
}
void TKORMELParam::SetAsBlob(const std::string& Value) {
  SetDataType(ftBlob);
  SetValue(TVariant(Value));
}
// Keeps the declared type, unlike SetAsString; the text is converted when it is read.
void TKORMELParam::SetText(const std::string& Value) { SetValue(TVariant(Value)); }

void TKORMELParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  SetDataType(BlobType);
  // Reads the stream from its start wherever it stood. The old value is already gone, so a failing
  // read leaves the parameter NULL.
  Stream.SetPosition(0);
  SetValue(TVariant(Stream.ReadAll()));
}

void TKORMELParam::LoadFromFile(const std::string& FileName, TFieldType BlobType) {
  TFileStream stream(FileName, TFileMode::fmOpenRead);
  LoadFromStream(stream, BlobType);
}

void TKORMELParam::SaveToStream(TStream& Stream) const {
  const std::string bytes = AsBlob();
  Stream.SetPosition(0);
  Stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TKORMELParam::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TKORMELParam::AssignField(TField* Field) {
  // The value goes in under the old name. Renaming first could redirect the write to an earlier
  // parameter that already has the field's name.
  AssignFieldValue(Field, Field->AsVariant());
  SetName(Field->FieldName());
}

void TKORMELParam::AssignFieldValue(TField* Field, const TVariant& Value) {
  // The field's type is adjusted in two cases: a fixed-length string field gives ftFixedChar, and
  // a memo whose Size exceeds kMaxStringParamLength gives ftString. BuildEngineParams still sends
  // such a string as a memo BLOB when its text is too long.
  TFieldType type = Field->DataType();
  if (auto* text = dynamic_cast<TStringField*>(Field); text != nullptr && text->FixedChar())
    type = ftFixedChar;
  else if (type == ftMemo && Field->Size() > static_cast<int>(kMaxStringParamLength))
    type = ftString;
  SetDataType(type);
  if (!Value.IsClear()) SetValue(Value);
  // A NULL field value is a deliberate value too, so the parameter counts as bound although
  // SetValue was skipped.
  SetBound(true);
}

void TKORMELParam::Assign(const TCollectionItem& Source) {
  // Generic because TKORMELParam and TParam share these accessors but are distinct source classes.
  // The bound flag follows the value, since SetValue sets it as well, and the name comes last as
  // in AssignField.
  const auto copy = [this](const auto& param) {
    SetDataType(param.DataType());
    if (!param.IsNull()) SetValue(param.Value());
    SetBound(param.Bound());
    SetName(param.Name());
  };
  if (const auto* param = dynamic_cast<const TKORMELParam*>(&Source))
    copy(*param);
  else if (const auto* param = dynamic_cast<const TParam*>(&Source))
    copy(*param);
  else
    TCollectionItem::Assign(Source);
}

void TKORMELParam::AssignStrings(const TStringList& Source) {
  std::string text;
  // The last line gets a line feed too: "a" and "b" give "a\nb\n".
  for (int i = 0; i < Source.Count(); ++i) text += Source[i] + "\n";
  SetAsMemo(text);
}

void TKORMELParam::AssignToField(TField* Field) const {
  if (IsNull())
    Field->Clear();
  else
    Field->SetAsVariant(Value());
}

void TKORMELParam::AssignToParam(TParam& Dest) const {
  Dest.SetDataType(DataType());
  if (!IsNull()) Dest.SetValue(Value());
  Dest.SetBound(Bound());
  Dest.SetName(Name());
}

void TKORMELParam::AssignDataSet(TKORMELDataSet& Source) {
  TMemoryStream stream;
  Source.SaveToStream(stream);
  LoadFromStream(stream, ftBlob);
}

void TKORMELParam::AssignToDataSet(TKORMELDataSet& Dest) const {
  TMemoryStream stream;
  SaveToStream(stream);
  // Writing left the position at the end, where loading would find nothing.
  stream.SetPosition(0);
  Dest.LoadFromStream(stream);
}

// ---- Images ----

void TKORMELParam::TypeError(const char* Template) const {
  DatabaseErrorFmt(Template, FName, Collection() != nullptr ? Params()->GetOwner() : nullptr);
}

// Guards the image methods. Their default branch treats a type as raw bytes, so an unsupported
// type would otherwise pass as a BLOB.
void TKORMELParam::CheckDataType() const {
  const TFieldType type = DataType();
  if (type == ftUnknown) TypeError(kUnknownType);
  if (IsUnsupportedType(type)) TypeError(kUnsupportedType);
}

// Must agree byte for byte with what GetData writes, as callers size the buffer by it. Text counts
// its terminating zero, so "abc" needs 4. NULL numbers keep their full width, and a bytes
// parameter whose variant holds something else has size 0.
int TKORMELParam::GetDataSize() const {
  CheckDataType();
  switch (DataType()) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return static_cast<int>(kBCDRecordSize);
    case ftBytes: case ftVarBytes:
      return Value().VarType() == TVarType::varBytes ? static_cast<int>(Value().AsBytes().size())
                                                     : 0;
    case ftString: case ftMemo: case ftFixedChar: case ftWideString: case ftGuid:
      return static_cast<int>(AsString().size()) + 1;
    default:  // ftBlob, ftGraphic .. ftTypedBinary
      return static_cast<int>(AsBlob().size());
  }
}

// Writes GetDataSize() bytes without checking the buffer. NULL is not marked here: it comes out as
// zero or empty text, and the caller keeps the NULL flag.
void TKORMELParam::GetData(uint8_t* Buffer) const {
  CheckDataType();
  switch (DataType()) {
    case ftSmallint: case ftWord:
      PutLE16(Buffer, static_cast<uint16_t>(AsInteger()));
      break;
    case ftBoolean:
      PutLE16(Buffer, AsBoolean() ? 1 : 0);
      break;
    case ftInteger: case ftAutoInc:
      PutLE32(Buffer, static_cast<uint32_t>(AsInteger()));
      break;
    case ftDate:
      // Date is a day number and Time counts milliseconds since midnight, so 06:00 is stored as
      // 21600000.
      PutLE32(Buffer, static_cast<uint32_t>(StampOf(AsDateTime()).Date));
      break;
    case ftTime:
      PutLE32(Buffer, static_cast<uint32_t>(StampOf(AsDateTime()).Time));
      break;
    case ftFloat:
      PutLEDouble(Buffer, AsFloat());
      break;
    case ftCurrency:
      PutLEDouble(Buffer, static_cast<double>(AsCurrency()) / kCurrencyOne);
      break;
    case ftDateTime: {
      const TTimeStamp stamp = StampOf(AsDateTime());
      // Milliseconds as a double, since the number exceeds 32 bits: day 738945 at 06:00 gives
      // 738945 * 86400000 + 21600000 = 63844869600000.
      PutLEDouble(Buffer, stamp.Date * kMSecsPerDayF + stamp.Time);
      break;
    }
    case ftLargeint:
      PutLE64(Buffer, static_cast<uint64_t>(AsLargeInt()));
      break;
    case ftBCD:
      std::memset(Buffer, 0, kBCDRecordSize);
      CurrencyToBCD(4, Buffer, AsCurrency());
      break;
    case ftBytes: case ftVarBytes:
      if (Value().VarType() == TVarType::varBytes) {
        const std::vector<uint8_t> bytes = Value().AsBytes();
        // An empty vector may return a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(Buffer, bytes.data(), bytes.size());
      }
      break;
    case ftString: case ftMemo: case ftFixedChar: case ftWideString: case ftGuid: {
      const std::string text = AsString();
      std::memcpy(Buffer, text.data(), text.size());
      Buffer[text.size()] = 0;
      break;
    }
    default: {
      const std::string bytes = AsBlob();
      if (!bytes.empty()) std::memcpy(Buffer, bytes.data(), bytes.size());
      break;
    }
  }
}

// The reverse of GetData. Size limits text, bytes and BLOBs; the numeric types read their fixed
// width regardless of it, so the buffer must hold that much.
void TKORMELParam::SetData(const uint8_t* Buffer, int Size) {
  CheckDataType();
  const TFieldType type = DataType();
  const size_t size = static_cast<size_t>(std::max(0, Size));
  // Text ends at the first zero or after size bytes: 'a', 'b', 0, 'x' with size 4 gives "ab".
  const auto text = [&] {
    const void* nul = std::memchr(Buffer, 0, size);
    const size_t length = nul != nullptr ? static_cast<const uint8_t*>(nul) - Buffer : size;
    return std::string(reinterpret_cast<const char*>(Buffer), length);
  };
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
      // SetValue keeps types such as ftFixedChar and ftGuid, where SetAsString would turn them
      // into ftString.
      SetValue(TVariant(text()));
      break;
    case ftMemo:
      SetAsMemo(text());
      break;
    case ftSmallint:
      SetAsSmallInt(static_cast<int16_t>(GetLE16(Buffer)));
      break;
    case ftWord:
      SetAsWord(GetLE16(Buffer));
      break;
    case ftBoolean:
      SetAsBoolean(GetLE16(Buffer) != 0);
      break;
    case ftInteger:
      SetAsInteger(static_cast<int32_t>(GetLE32(Buffer)));
      break;
    case ftAutoInc:
      // SetAsInteger would change the type to ftInteger, so type and value are set separately.
      SetDataType(ftAutoInc);
      SetValue(TVariant(static_cast<int32_t>(GetLE32(Buffer))));
      break;
    case ftLargeint:
      SetAsLargeInt(static_cast<int64_t>(GetLE64(Buffer)));
      break;
    case ftFloat:
      SetAsFloat(GetLEDouble(Buffer));
      break;
    case ftCurrency:
      // Rounds because a binary fraction can land just below the whole unit, and cutting it would
      // lose one ten-thousandth.
      SetAsCurrency(static_cast<TCurrency>(std::llround(GetLEDouble(Buffer) * kCurrencyOne)));
      break;
    case ftBCD: {
      TCurrency value = 0;
      try {
        value = BCDToCurrency(Buffer);
      } catch (const EConvertError&) {
        // A record that is no valid number reads as 0, not as NULL and not as an error.
        value = 0;
      }
      SetAsBCD(value);
      break;
    }
    case ftDate:
      SetAsDate(TimeStampToDateTime({static_cast<int32_t>(GetLE32(Buffer)), 0}));
      break;
    case ftTime:
      SetAsTime(static_cast<int32_t>(GetLE32(Buffer)) / kMSecsPerDayF);
      break;
    case ftDateTime: {
      const double msecs = GetLEDouble(Buffer);
      // Splits the count into day and rest: 63844869600000 gives day 738945 and 21600000 ms.
      // Rounding down keeps the rest from going negative for counts below zero.
      const double days = std::floor(msecs / kMSecsPerDayF);
      SetAsDateTime(TimeStampToDateTime(
          {static_cast<int32_t>(days), static_cast<int32_t>(msecs - days * kMSecsPerDayF)}));
      break;
    }
    case ftBytes: case ftVarBytes:
      SetDataType(type);
      SetValue(TVariant::Bytes(std::vector<uint8_t>(Buffer, Buffer + size)));
      break;
    default:  // ftBlob, ftGraphic .. ftTypedBinary: every byte, zeros too
      // Other binary BLOB types become ftBlob here.
      SetAsBlob(std::string(reinterpret_cast<const char*>(Buffer), size));
      break;
  }
}

// ---- TKORMELParams ----

TEngineParams::TEngineParams() = default;
TEngineParams::~TEngineParams() = default;
// Moving hands over the containers' storage, so the pointers in Descriptors still reach their
// Definitions afterwards. A member-wise copy would leave them pointing into the source.
TEngineParams::TEngineParams(TEngineParams&&) noexcept = default;
TEngineParams& TEngineParams::operator=(TEngineParams&&) noexcept = default;

void TKORMELParams::Update(TCollectionItem* Item) {
  // A change can alter which parameter is the first of its name, so every cached reference is
  // dropped before the change is passed on.
  for (int i = 0; i < Count(); ++i) Items(i)->FParamRef = nullptr;
  TCollection::Update(Item);
}

TKORMELParam* TKORMELParams::CreateParam(TFieldType FldType, const std::string& ParamName) {
  TKORMELParam* param = AddParam();
  // The name comes first because the type is set through the first namesake. Creating a second "P"
  // therefore gives the existing one the new type and clears its value.
  param->SetName(ParamName);
  param->SetDataType(FldType);
  return param;
}

// Returns the first match without regard to case; Ref relies on that order to make namesakes share
// one value.
TKORMELParam* TKORMELParams::FindParam(const std::string& Value) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Value)) return Items(i);
  return nullptr;
}

TKORMELParam* TKORMELParams::ParamByName(const std::string& Value) const {
  TKORMELParam* param = FindParam(Value);
  if (param == nullptr) DatabaseErrorFmt(kParamNotFound, Value, FOwner);
  return param;
}

// Matches by name, not position. Parameters without a counterpart keep their values, and a match
// also takes over the source's spelling of the name.
void TKORMELParams::AssignValues(const TKORMELParams& Value) {
  for (int i = 0; i < Value.Count(); ++i)
    if (TKORMELParam* own = FindParam(Value.Items(i)->Name())) own->Assign(*Value.Items(i));
}

void TKORMELParams::AssignValues(const TParams& Value) {
  for (int i = 0; i < Value.Count(); ++i)
    if (TKORMELParam* own = FindParam(Value.Items(i)->Name())) own->Assign(*Value.Items(i));
}

void TKORMELParams::Assign(const TKORMELParams& Value) {
  // Clear would empty the source as well.
  if (&Value == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < Value.Count(); ++i) {
    // Each copy holds its own value, also where namesakes share one.
    const TKORMELParam* source = Value.Items(i);
    TKORMELParam* copy = AddParam();
    copy->FName = source->FName;
    copy->FDataType = source->FDataType;
    copy->FData = source->FData;
    copy->FNull = source->FNull;
    copy->FBound = source->FBound;
  }
  EndUpdate();
}

// Compares by position and strictly: names with case, and the variant kinds before the values, so
// an integer 3 differs from a double 3.
bool TKORMELParams::IsEqual(const TKORMELParams& Value) const {
  if (Count() != Value.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TKORMELParam* a = Items(i);
    const TKORMELParam* b = Value.Items(i);
    if (a->Value().VarType() != b->Value().VarType()) return false;
    if (!a->Value().IsClear() && !a->Value().Equals(b->Value())) return false;
    if (a->Name() != b->Name() || a->DataType() != b->DataType() ||
        a->IsNull() != b->IsNull() || a->Bound() != b->Bound())
      return false;
  }
  return true;
}

// Builds one value buffer and a definition per parameter. Each parameter takes a flag byte, 0 for
// NULL and 1 for a value, followed by its image. An integer and the string "ab" take 1 + 4 and 1 +
// 3 bytes, so the offsets are 0 and 5 and the total is 9.
uint16_t TKORMELParams::BuildEngineParams(TEngineParams& Out) const {
  Out = TEngineParams();
  if (Count() == 0) return 0;
  if (Count() > kMaxEngineParams) DatabaseError(kTooManyParams, FOwner);
  // First pass: the sizes (and with them the type errors) before anything
  // is written.
  std::vector<int> sizes(static_cast<size_t>(Count()));
  std::vector<bool> blob(static_cast<size_t>(Count()));
  size_t total = 0;
  for (int i = 0; i < Count(); ++i) {
    const TKORMELParam& param = *Items(i);
    // Needed here because the BLOB case below takes a fixed 8 bytes and does not reach the check
    // in GetDataSize.
    param.CheckDataType();
    blob[i] = IsEngineBlobType(param.DataType()) || IsLongStringParam(param);
    sizes[i] = blob[i] ? 8 : param.GetDataSize();
    // Offsets and sizes of the definitions are 16-bit.
    if (sizes[i] > UINT16_MAX || total > UINT16_MAX)
      DatabaseErrorFmt(kParamTooLarge, param.Name(), FOwner);
    // The added byte is the flag. Before this addition total is the offset of the current
    // parameter, which is why it is tested against the 16-bit limit above.
    total += static_cast<size_t>(sizes[i]) + 1;
  }
  // The zero fill marks every parameter as NULL until its flag is set. The buffer keeps its size
  // from here on, so pointers into it stay valid.
  Out.Values.assign(total, 0);
  Out.Definitions.resize(static_cast<size_t>(Count()));
  size_t offset = 0;
  for (int i = 0; i < Count(); ++i) {
    const TKORMELParam& param = *Items(i);
    TFieldDefinition& d = Out.Definitions[i];
    const TEngineDataType type = FieldTypeToEngineType(param.DataType());
    d.FieldNum = static_cast<uint16_t>(i + 1);
    d.FieldName = param.Name().substr(0, kMaxEngineParamName);
    d.DataType = blob[i] ? dtBlob : type.DataType;
    // A long string has a string subtype of its own, which would not suit dtBlob, so it is
    // declared as a memo.
    d.SubType = blob[i] && !IsEngineBlobType(param.DataType()) ? stMemo : type.SubType;
    d.DataSize = static_cast<uint16_t>(sizes[i]);
    d.DataDecimals = d.DataType == dtBCD ? 4 : 0;
    d.Offset = static_cast<uint16_t>(offset);
    uint8_t* flag = &Out.Values[offset];
    // Advanced before the branches that leave the loop body early, so that a NULL or BLOB
    // parameter still reserves its space.
    offset += static_cast<size_t>(sizes[i]) + 1;
    if (param.IsNull()) continue;
    if (blob[i]) {
      // The image holds the length at byte 1 and a handle id at byte 5 instead of the bytes. Out
      // owns the copy, so it has to live as long as the engine uses the values.
      auto copy = std::make_unique<TBlobParameterBuffer>(param.AsBlob());
      PutLE32(flag + 1, static_cast<uint32_t>(copy->Bytes.size()));
      PutLE32(flag + 5, copy->HandleId());
      Out.BlobCopies.push_back(std::move(copy));
      *flag = 1;
      continue;
    }
    param.GetData(flag + 1);
    *flag = 1;
    if (d.DataType != dtString) continue;
    char* text = reinterpret_cast<char*>(flag + 1);
    // Trailing blanks are removed except for fixed-length strings, and a text that ends up empty
    // is passed as NULL: "ab  " becomes "ab", and three blanks become NULL. Long strings sent as
    // BLOBs keep their blanks.
    size_t length = strnlen(text, static_cast<size_t>(sizes[i]));
    if (d.SubType != stFixedChar)
      while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
    if (length == 0) *flag = 0;
  }
  // Addresses are taken once Definitions has its final size, since growing it could move the
  // elements.
  for (TFieldDefinition& d : Out.Definitions) Out.Descriptors.push_back(&d);
  Out.Count = static_cast<uint16_t>(Count());
  return Out.Count;
}

// Replaces the whole list with parameters made from engine definitions, reading the layout that
// BuildEngineParams writes: flag byte at the offset, image behind it.
void TKORMELParams::LoadEngineParams(uint16_t Count, const TFieldDefinition* Definitions,
                                     const uint8_t* Values) {
  BeginUpdate();
  Clear();
  EndUpdate();
  for (uint16_t i = 0; i < Count; ++i) {
    const TFieldDefinition& d = Definitions[i];
    TKORMELParam* param = CreateParam(EngineTypeToFieldType(d.DataType, d.SubType), d.FieldName);
    const uint8_t* flag = Values + d.Offset;
    if (*flag == 0) {
      param->Clear();
      continue;
    }
    if (d.DataType != dtBlob) {
      param->SetData(flag + 1, d.DataSize);
      continue;
    }
    // The evaluator's value node holds the bytes while the call lasts.
    const uint32_t length = GetLE32U(flag + 1);
    const TExpToken* node = TExpToken::FromValueHandleId(GetLE32U(flag + 5));
    std::string bytes;
    // Without a node or a value the parameter becomes an empty BLOB, not NULL. The smaller of the
    // stated length and the node's buffer size is copied, so the read stays within the buffer.
    if (node != nullptr && node->Value() != nullptr)
      bytes.assign(reinterpret_cast<const char*>(node->Value()),
                   std::min<size_t>(length, static_cast<size_t>(std::max(0, node->ValueBufferSize()))));
    if (param->DataType() == ftMemo)
      param->SetAsMemo(bytes);
    else
      param->SetAsBlob(bytes);
  }
}

}  // namespace kormel
