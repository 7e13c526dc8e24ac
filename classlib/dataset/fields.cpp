/*
 * Implements the field objects through which a record's values are read and written as strings,
 * numbers, dates or variants. The stored values stay with the dataset: GetData and SetData
 * exchange a byte image with it, and subclasses convert between that image and the type asked for.
 * The base accessors mostly refuse, so a subclass supports the conversions it overrides. A field
 * has to be bound with SetDataSet before its data is touched; while OnValidate runs, reads answer
 * the proposed value. DefaultFieldClass maps a type to its class, and TFields searches a dataset's
 * fields.
 */
#include "classlib/dataset/fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "classlib/cleanup_guard.h"
#include "classlib/dataset/data_set.h"
#include "classlib/value_texts.h"

namespace classlib {

// Bytes of the image a dataset and a field exchange. A string of size 20 takes 21, the last for
// the closing zero; a Boolean takes 2, matching the int16_t in TBooleanField. A type not handled
// here, such as ftADT, takes 0.
int NativeDataSize(TFieldType type, int size) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: return size + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    case ftBCD: return 34;
    case ftBytes: case ftVarBytes: return size;
    default: return IsBlobType(type) ? 4 : 0;
  }
}

// --- TField

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  Destroying();
  if (lookup_data_set_ != nullptr) RemoveFreeNotification(lookup_data_set_);
  // A dataset that is being destroyed itself is left alone; otherwise the field has to leave its
  // list, which would keep a dangling pointer.
  if (data_set_ != nullptr && !data_set_->IsDestroying()) data_set_->RemoveField(this);
  data_set_ = nullptr;
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == data_set_) return;
  // The rule covers the old and the new dataset. CheckInactive is skipped for one that is opening,
  // so fields can be bound during that step. The checks come before RemoveField, so a raise leaves
  // the binding as it was.
  for (TDataSet* d : {data_set_, dataSet})
    if (d != nullptr && d->State() != TDataSetState::dsInactive &&
        d->State() != TDataSetState::dsOpening)
      d->CheckInactive();
  if (data_set_ != nullptr) data_set_->RemoveField(this);
  data_set_ = dataSet;
  if (data_set_ != nullptr) data_set_->AddField(this);
}

// Moves the free notification along with the pointer, so Notification hears when the current
// lookup dataset goes away.
void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (lookup_data_set_ != nullptr) RemoveFreeNotification(lookup_data_set_);
  lookup_data_set_ = dataSet;
  if (dataSet != nullptr) FreeNotification(dataSet);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == lookup_data_set_) lookup_data_set_ = nullptr;
}

void TField::SetSize(int size) { size_ = size; }

int TField::Index() const { return data_set_ != nullptr ? data_set_->Fields().IndexOf(this) : -1; }

bool TField::IsIndexField() const {
  return data_set_ != nullptr && data_set_->GetIsIndexField(const_cast<TField*>(this));
}

bool TField::CanModify() const {
  return !read_only_ && data_set_ != nullptr && data_set_->CanModify();
}

void TField::FocusControl() {
  if (data_set_ != nullptr) data_set_->DataEvent(TDataEvent::deFocusControl, reinterpret_cast<intptr_t>(this));
}

// Answers false for NULL. A null buffer asks just whether there is a value, which is how IsNull
// works. Otherwise the buffer needs DataSize bytes for the native image, or room for the converted
// value when nativeFormat is false.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (data_set_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  if (validating_) {
    // A null proposed buffer means the field is being set to NULL; validating_ is a separate flag
    // so that this differs from no validation running.
    if (validating_buffer_ == nullptr) return false;
    if (buffer != nullptr) {
      if (nativeFormat)
        std::memcpy(buffer, validating_buffer_, static_cast<size_t>(DataSize()));
      else
        data_set_->DataConvert(const_cast<TField*>(this), validating_buffer_, buffer, false);
    }
    return true;
  }
  // The native image straight from the dataset's own read: every scan
  // reads each field of each record here.
  if (nativeFormat) return data_set_->GetFieldData(const_cast<TField*>(this), buffer);
  return data_set_->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (data_set_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  data_set_->SetFieldData(this, buffer, nativeFormat);
}

bool TField::ReadImage(std::vector<uint8_t>& image, bool nativeFormat) const {
  // Zero-filled because a dataset may write a string's characters without the closing zero. At
  // least one byte keeps data() from being null, which would turn the read into a mere NULL test.
  // Converted values get 8 bytes.
  image.assign(static_cast<size_t>(std::max(nativeFormat ? DataSize() : 8, 1)), 0);
  return GetData(image.data(), nativeFormat);
}

void TField::Validate(const void* buffer) {
  if (!OnValidate || IsDestroying()) return;
  // From here GetData answers from the proposed buffer, so a handler that reads the field sees the
  // new value. The guard ends this also when the handler raises to refuse the value; otherwise
  // later reads would use a buffer that may be gone.
  validating_ = true;
  validating_buffer_ = buffer;
  TScopeGuard done([this] {
    validating_ = false;
    validating_buffer_ = nullptr;
  });
  OnValidate(this);
}

void TField::Change() {
  if (OnChange && !IsDestroying()) OnChange(this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

TVariant TField::OldValue() const {
  return data_set_->GetStateFieldValue(TDataSetState::dsOldValue, const_cast<TField*>(this));
}

TVariant TField::NewValue() const {
  return data_set_->GetStateFieldValue(TDataSetState::dsNewValue, const_cast<TField*>(this));
}

void TField::AccessError(const char* typeName) const {
  DatabaseError("Field '" + DisplayName() + "' cannot be accessed as " + typeName, data_set_);
}

void TField::RangeError(const std::string& value) const {
  DatabaseError("Value " + value + " is out of range for field '" + DisplayName() + "'", data_set_);
}

// Accessors of the base class refuse with the name of the wanted type. AccessError must not
// return: the functions with a result have no return statement after it.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("Largeint"); }
void TField::SetAsLargeInt(int64_t) { AccessError("Largeint"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
TCurrency TField::AsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrency(TCurrency) { AccessError("Currency"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
TVariant TField::AsVariant() const { AccessError("Variant"); }

// Routes a variant to the setter for its type, so a subclass that overrides the single setters can
// do without its own version. Empty and Null clear the field, bytes and arrays are refused, and
// types not listed are written as 64-bit integers.
void TField::SetAsVariant(const TVariant& value) {
  switch (value.VarType()) {
    case TVarType::varEmpty: case TVarType::varNull: return Clear();
    case TVarType::varString: return SetAsString(value.AsString());
    case TVarType::varSingle: case TVarType::varDouble: return SetAsFloat(value.AsDouble());
    case TVarType::varCurrency: return SetAsCurrency(value.AsCurrency());
    case TVarType::varDate: return SetAsDateTime(value.AsDateTime());
    case TVarType::varBoolean: return SetAsBoolean(value.AsBoolean());
    case TVarType::varBytes: case TVarType::varArray: AccessError(TVariant::TypeName(value.VarType()));
    default: return SetAsLargeInt(value.AsInt64());
  }
}

// --- TStringField

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  SetSize(20);
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftWideString);
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  SetSize(38);
}

std::string TStringField::AsString() const {
  // Every record's strings are read here: the usual widths are read on the
  // stack, zero-filled to DataSize as ReadImage fills its vector.
  constexpr size_t kStackImage = 256;
  const size_t size = static_cast<size_t>(std::max(DataSize(), 1));
  const size_t length = static_cast<size_t>(std::max(Size(), 0));
  // A width of 255 gives an image of 256 bytes and stays on the stack; 256 gives 257 and goes to
  // the heap. The second test keeps the scan below from passing the zero-filled bytes should Size
  // exceed DataSize.
  if (size <= kStackImage && length <= size) {
    std::array<uint8_t, kStackImage> image;
    std::memset(image.data(), 0, size);
    if (!GetData(image.data())) return "";
    // The text ends at its first zero within length; a plain loop over
    // these few bytes costs less than the library's call.
    size_t end = 0;
    while (end < length && image[end] != 0) ++end;
    return std::string(reinterpret_cast<const char*>(image.data()), end);
  }
  std::vector<uint8_t> image;
  if (!ReadImage(image)) return "";
  const char* text = reinterpret_cast<const char*>(image.data());
  return std::string(text, strnlen(text, length));
}

// Text longer than Size is cut: 25 characters for a width of 20 store 20, and the zero fill closes
// them. Empty text is written as an all-zero image, not with Clear as in the numeric fields.
void TStringField::SetAsString(const std::string& value) {
  std::vector<uint8_t> image(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  std::memcpy(image.data(), value.data(), std::min(value.size(), static_cast<size_t>(std::max(Size(), 0))));
  SetData(image.data());
}

int32_t TStringField::AsInteger() const {
  const std::string text = AsString();
  // AsString gives "" for NULL as well as for empty text, so both read as 0 and the parser does
  // not see an empty string. The other conversions below follow the same pattern.
  return text.empty() ? 0 : StrToInt(text);
}

int64_t TStringField::AsLargeInt() const {
  const std::string text = AsString();
  return text.empty() ? 0 : StrToInt64(text);
}

double TStringField::AsFloat() const {
  const std::string text = AsString();
  return text.empty() ? 0 : StrToFloat(text);
}

void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }

TCurrency TStringField::AsCurrency() const {
  const std::string text = AsString();
  return text.empty() ? 0 : StrToCurr(text);
}

void TStringField::SetAsCurrency(TCurrency value) { SetAsString(CurrToStr(value)); }

bool TStringField::AsBoolean() const {
  const std::string text = AsString();
  return !text.empty() && StrToBool(text);
}

void TStringField::SetAsBoolean(bool value) { SetAsString(BoolToStr(value)); }

TDateTime TStringField::AsDateTime() const {
  const std::string text = AsString();
  return text.empty() ? 0 : StrToDateTime(text);
}

void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value)); }

TVariant TStringField::AsVariant() const {
  // Asks IsNull first, since AsString cannot tell NULL from empty text.
  return IsNull() ? TVariant::Null() : TVariant(AsString());
}

// --- TIntegerField

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  switch (type) {
    case ftSmallint: min_value_ = INT16_MIN; max_value_ = INT16_MAX; break;
    case ftWord: min_value_ = 0; max_value_ = UINT16_MAX; break;
    case ftLargeint: min_value_ = INT64_MIN; max_value_ = INT64_MAX; break;
    default: min_value_ = INT32_MIN; max_value_ = INT32_MAX; break;
  }
}

int64_t TIntegerField::AsLargeInt() const {
  uint8_t image[8] = {};
  if (!GetData(image)) return 0;
  // The type decides how many bytes count and whether they carry a sign: FF FF reads as -1 for
  // ftSmallint and as 65535 for ftWord. memcpy avoids alignment demands on the image.
  switch (DataType()) {
    case ftSmallint: { int16_t v; std::memcpy(&v, image, 2); return v; }
    case ftWord: { uint16_t v; std::memcpy(&v, image, 2); return v; }
    case ftLargeint: { int64_t v; std::memcpy(&v, image, 8); return v; }
    default: { int32_t v; std::memcpy(&v, image, 4); return v; }
  }
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  // Checked before the casts, which would otherwise wrap: 65536 in an ftWord field would be stored
  // as 0. The casts below are computed whatever the type, but just the one that fits DataType is
  // copied.
  if (value < min_value_ || value > max_value_) RangeError(std::to_string(value));
  uint8_t image[8] = {};
  const int16_t v16 = static_cast<int16_t>(value);
  const uint16_t u16 = static_cast<uint16_t>(value);
  const int32_t v32 = static_cast<int32_t>(value);
  switch (DataType()) {
    case ftSmallint: std::memcpy(image, &v16, 2); break;
    case ftWord: std::memcpy(image, &u16, 2); break;
    case ftLargeint: std::memcpy(image, &value, 8); break;
    default: std::memcpy(image, &v32, 4); break;
  }
  SetData(image);
}

int32_t TIntegerField::AsInteger() const {
  const int64_t value = AsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) RangeError(std::to_string(value));
  return static_cast<int32_t>(value);
}

std::string TIntegerField::AsString() const {
  return IsNull() ? "" : std::to_string(AsLargeInt());
}

void TIntegerField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsLargeInt(StrToInt64(value));
}

void TIntegerField::SetAsFloat(double value) {
  // Rounds by the current mode, by default to even on a tie: 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // Written as a negation so that NaN, for which both comparisons are false, also raises.
  if (!(rounded >= static_cast<double>(min_value_) && rounded <= static_cast<double>(max_value_)))
    RangeError(FloatToStr(value));
  SetAsLargeInt(static_cast<int64_t>(rounded));
}

TCurrency TIntegerField::AsCurrency() const { return TVariant(AsLargeInt()).AsCurrency(); }

void TIntegerField::SetAsCurrency(TCurrency value) {
  // A TCurrency holds the amount scaled by kCurrencyOne; the variant undoes the scaling, which a
  // plain cast would not.
  SetAsLargeInt(TVariant::Currency(value).AsInt64());
}

TVariant TIntegerField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  const int64_t value = AsLargeInt();
  switch (DataType()) {
    case ftSmallint: return TVariant::Smallint(static_cast<int16_t>(value));
    case ftWord: return TVariant::Word(static_cast<uint16_t>(value));
    case ftLargeint: return TVariant(value);
    default: return TVariant(static_cast<int32_t>(value));
  }
}

void TIntegerField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  // Text takes the string path, so empty text clears the field; the rest is converted to 64 bits
  // by the variant and then passes the range check.
  if (value.VarType() == TVarType::varString) return SetAsString(value.AsString());
  SetAsLargeInt(value.AsInt64());
}

// --- TFloatField

TFloatField::TFloatField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

double TFloatField::AsFloat() const {
  double value = 0;
  return GetData(&value) ? value : 0;
}

void TFloatField::SetAsFloat(double value) { SetData(&value); }

std::string TFloatField::AsString() const { return IsNull() ? "" : FloatToStr(AsFloat()); }

void TFloatField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsFloat(StrToFloat(value));
}

int32_t TFloatField::AsInteger() const { return TVariant(AsFloat()).AsInteger(); }
int64_t TFloatField::AsLargeInt() const { return TVariant(AsFloat()).AsInt64(); }
TCurrency TFloatField::AsCurrency() const { return TVariant(AsFloat()).AsCurrency(); }

void TFloatField::SetAsCurrency(TCurrency value) {
  SetAsFloat(static_cast<double>(value) / kCurrencyOne);
}

TVariant TFloatField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant(AsFloat());
}

void TFloatField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  SetAsFloat(value.AsDouble());
}

TVariant TCurrencyField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant::Currency(AsCurrency());
}

// --- TBCDField

TBCDField::TBCDField(TComponent* owner) : TField(owner) {
  SetDataType(ftBCD);
  SetSize(4);
}

TCurrency TBCDField::AsCurrency() const {
  TCurrency value = 0;
  // With nativeFormat false the dataset converts its 34-byte BCD image to a TCurrency; the other
  // getters of this class build on this one value.
  return GetData(&value, /*nativeFormat=*/false) ? value : 0;
}

void TBCDField::SetAsCurrency(TCurrency value) { SetData(&value, /*nativeFormat=*/false); }

std::string TBCDField::AsString() const { return IsNull() ? "" : CurrToStr(AsCurrency()); }

void TBCDField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsCurrency(StrToCurr(value));
}

int32_t TBCDField::AsInteger() const { return TVariant::Currency(AsCurrency()).AsInteger(); }
int64_t TBCDField::AsLargeInt() const { return TVariant::Currency(AsCurrency()).AsInt64(); }

void TBCDField::SetAsLargeInt(int64_t value) { SetAsCurrency(TVariant(value).AsCurrency()); }

double TBCDField::AsFloat() const { return static_cast<double>(AsCurrency()) / kCurrencyOne; }

void TBCDField::SetAsFloat(double value) { SetAsCurrency(TVariant(value).AsCurrency()); }

TVariant TBCDField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant::Currency(AsCurrency());
}

void TBCDField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  SetAsCurrency(value.AsCurrency());
}

// --- TBooleanField

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

bool TBooleanField::AsBoolean() const {
  // The native image is two bytes wide, so the value is read as int16_t, not bool. A nonzero value
  // counts as true, and NULL as false.
  int16_t value = 0;
  return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  const int16_t image = value ? 1 : 0;
  SetData(&image);
}

std::string TBooleanField::AsString() const { return IsNull() ? "" : BoolToStr(AsBoolean()); }

void TBooleanField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  SetAsBoolean(StrToBool(value));
}

TVariant TBooleanField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant(AsBoolean());
}

void TBooleanField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  SetAsBoolean(value.AsBoolean());
}

// --- TDateTimeField

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
}

TDateTime TDateTimeField::AsDateTime() const {
  // The converted form is one TDateTime for the three types, though their native images differ: 4
  // bytes for ftDate and ftTime, 8 for ftDateTime.
  TDateTime value = 0;
  return GetData(&value, /*nativeFormat=*/false) ? value : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) { SetData(&value, /*nativeFormat=*/false); }

std::string TDateTimeField::AsString() const {
  // Needed because 0 is a real date and time, 30 December 1899 at midnight, and AsDateTime also
  // answers 0 for NULL.
  if (IsNull()) return "";
  switch (DataType()) {
    case ftDate: return DateToStr(AsDateTime());
    case ftTime: return TimeToStr(AsDateTime());
    default: return DateTimeToStr(AsDateTime());
  }
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  // The parser follows the type, as the formatter does in AsString, so a field takes the form of
  // text it gives out.
  switch (DataType()) {
    case ftDate: return SetAsDateTime(StrToDate(value));
    case ftTime: return SetAsDateTime(StrToTime(value));
    default: return SetAsDateTime(StrToDateTime(value));
  }
}

TVariant TDateTimeField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant::Date(AsDateTime());
}

void TDateTimeField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  SetAsDateTime(value.AsDateTime());
}

// --- classes and the field list

namespace {
// Gives a class a plain function with the signature of TFieldClass, since the address of a
// constructor cannot be taken. The class needs a constructor callable with just the owner.
template <class F>
TField* Make(TComponent* owner) {
  return new F(owner);
}
}  // namespace

TFieldClass DefaultFieldClass(TFieldType type) {
  switch (type) {
    case ftString: case ftFixedChar: return Make<TStringField>;
    case ftWideString: return Make<TWideStringField>;
    case ftGuid: return Make<TGuidField>;
    case ftSmallint: return Make<TSmallintField>;
    case ftInteger: return Make<TIntegerField>;
    case ftWord: return Make<TWordField>;
    case ftAutoInc: return Make<TAutoIncField>;
    case ftLargeint: return Make<TLargeintField>;
    case ftBoolean: return Make<TBooleanField>;
    case ftFloat: return Make<TFloatField>;
    case ftCurrency: return Make<TCurrencyField>;
    case ftBCD: return Make<TBCDField>;
    case ftDate: return Make<TDateField>;
    case ftTime: return Make<TTimeField>;
    case ftDateTime: return Make<TDateTimeField>;
    case ftBytes: return Make<TBytesField>;
    case ftVarBytes: return Make<TVarBytesField>;
    case ftMemo: case ftFmtMemo: case ftOraClob: return Make<TMemoField>;
    case ftGraphic: return Make<TGraphicField>;
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob:
      return Make<TBlobField>;
    // Types without a class here, such as ftCursor or ftADT, give nullptr, which CreateField
    // reports as an unknown type.
    default: return nullptr;
  }
}

TField* TFields::FindField(const std::string& name) const {
  // SameText ignores case, and the first match in list order wins.
  for (TField* field : fields_)
    if (SameText(field->FieldName(), name)) return field;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt("Field '%s' not found", name, data_set_);
  return field;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* field : fields_)
    if (field->FieldNo() == fieldNo) return field;
  // No match is answered with nullptr here, not with an error as in FieldByName.
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  const auto it = std::find(fields_.begin(), fields_.end(), field);
  return it == fields_.end() ? -1 : static_cast<int>(it - fields_.begin());
}

}  // namespace classlib
