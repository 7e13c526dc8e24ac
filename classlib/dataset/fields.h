// Fields: typed views of one value of a dataset's record.
//
// A field holds no value. Its accessors read and write the field's native
// image through the dataset (GetFieldData / SetFieldData), always through a
// zero-filled buffer of DataSize bytes:
//
//   string types      Size + 1 bytes, text then NUL (text cut to Size)
//   ftSmallint/Word   16-bit          ftBoolean   16-bit 0 or 1
//   ftInteger/AutoInc 32-bit          ftLargeint  64-bit
//   ftFloat/Currency  64-bit float    ftBCD       the 34-byte BCD record
//   ftDate            32-bit day number (1 January of year 1 is day 1)
//   ftTime            32-bit milliseconds since midnight
//   ftDateTime        64-bit float: day number * 86,400,000 + milliseconds
//   ftBytes/VarBytes  Size raw bytes
//   BLOB types        a 4-byte reference; the value itself is read whole with
//                     GetBlobFieldData and written through CreateBlobStream
//
// Dates, times and BCD values go through the dataset's DataConvert between
// the native image and TDateTime / TCurrency.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/component.h"
#include "classlib/currency.h"
#include "classlib/dataset/field_defs.h"
#include "classlib/date_time.h"
#include "classlib/streams.h"
#include "classlib/variant.h"

namespace classlib {

class TDataSet;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// Bytes of a type's native image (0 for types without one).
int NativeDataSize(TFieldType type, int size);

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField* sender)>;

  explicit TField(TComponent* owner);
  ~TField() override;

  TDataSet* DataSet() const { return data_set_; }
  // Adds the field to the dataset's field list (removing it from the old
  // one); the dataset must be closed.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name) { field_name_ = name; }
  int FieldNo() const { return field_no_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind) { field_kind_ = kind; }
  bool Calculated() const { return field_kind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return field_kind_ == TFieldKind::fkLookup; }
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  void SetSize(int size);
  virtual int DataSize() const { return NativeDataSize(data_type_, size_); }
  // Position of a calculated or lookup field's slot after the record image.
  int Offset() const { return offset_; }
  int Index() const;

  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  const std::string& DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(const std::string& label) { display_label_ = label; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }

  // Lookup fields: the value of LookupResultField of the record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return lookup_data_set_; }
  void SetLookupDataSet(TDataSet* dataSet);
  std::string KeyFields, LookupKeyFields, LookupResultField;

  TFieldNotifyEvent OnChange;
  // Runs before a value is stored; reading the field inside it gives the new
  // value. Raising rejects the value.
  TFieldNotifyEvent OnValidate;

  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  virtual bool IsBlob() const { return false; }
  bool IsIndexField() const;
  bool CanModify() const;
  void FocusControl();

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual TCurrency AsCurrency() const;
  virtual void SetAsCurrency(TCurrency value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Null when the field is NULL.
  virtual TVariant AsVariant() const;
  // Null or Empty clears the field.
  virtual void SetAsVariant(const TVariant& value);
  TVariant Value() const { return AsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariant(value); }
  std::string Text() const { return AsString(); }
  void SetText(const std::string& text) { SetAsString(text); }
  std::string DisplayText() const { return AsString(); }
  // The value as it was before the current edit (the dataset's old-value
  // state), and the value being validated or the current one.
  TVariant OldValue() const;
  TVariant NewValue() const;

  // Reads the native image (or, unless nativeFormat, the converted value)
  // into buffer when given; answers whether the field has a value.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // buffer nullptr stores NULL.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate with buffer as the field's value.
  void Validate(const void* buffer);
  // Runs OnChange; the dataset calls it when the value changed.
  void Change();

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void SetDataType(TFieldType type) { data_type_ = type; }
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void RangeError(const std::string& value) const;
  // The native image, zero-filled to DataSize; false when NULL.
  bool ReadImage(std::vector<uint8_t>& image, bool nativeFormat = true) const;

 private:
  friend class TDataSet;
  friend class TFieldDef;
  TDataSet* data_set_ = nullptr;
  TDataSet* lookup_data_set_ = nullptr;
  std::string field_name_, display_label_, origin_;
  int field_no_ = 0;
  TFieldKind field_kind_ = TFieldKind::fkData;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int offset_ = 0;
  bool required_ = false, read_only_ = false, visible_ = true;
  // While OnValidate runs: the value being validated.
  const void* validating_buffer_ = nullptr;
  bool validating_ = false;
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner);
  bool FixedChar() const { return fixed_char_; }
  void SetFixedChar(bool value) { fixed_char_ = value; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TCurrency AsCurrency() const override;
  void SetAsCurrency(TCurrency value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant AsVariant() const override;

 private:
  bool fixed_char_ = false;
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner);
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);
};

// Integer types share one body; the type sets the width and range.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  TCurrency AsCurrency() const override;
  void SetAsCurrency(TCurrency value) override;
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool value) override { SetAsLargeInt(value ? 1 : 0); }
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;

 protected:
  TIntegerField(TComponent* owner, TFieldType type);
  int64_t min_value_, max_value_;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner) : TIntegerField(owner, ftLargeint) {}
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TCurrency AsCurrency() const override;
  void SetAsCurrency(TCurrency value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;

 protected:
  TFloatField(TComponent* owner, TFieldType type);
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
  TVariant AsVariant() const override;
};

// Size is the number of decimal places (0 to 32).
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsCurrency(int64_t{value} * kCurrencyOne); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TCurrency AsCurrency() const override;
  void SetAsCurrency(TCurrency value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;
};

// ftDateTime; TDateField and TTimeField change the native image.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;

 protected:
  TDateTimeField(TComponent* owner, TFieldType type);
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// ftBytes and ftVarBytes: Size raw bytes.
class TBinaryField : public TField {
 public:
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;

 protected:
  TBinaryField(TComponent* owner, TFieldType type);
};
class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* owner) : TBinaryField(owner, ftBytes) {}
};
class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBinaryField(owner, ftVarBytes) {}
};

class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  // Set by a BLOB stream that wrote; cleared when the record is posted,
  // cancelled or deleted (the dataset's FreeFieldBuffers).
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  int64_t BlobSize() const;

  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant AsVariant() const override;
  void SetAsVariant(const TVariant& value) override;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 protected:
  TBlobField(TComponent* owner, TFieldType type);

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  TVariant AsVariant() const override;
};
class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// The class library's field class for a type; nullptr for types without one
// (ftUnknown, ftCursor, ftADT to ftIDispatch, ftTimeStamp, ftFMTBcd).
TFieldClass DefaultFieldClass(TFieldType type);

// A dataset's field list; it does not own the fields.
class TFields {
 public:
  int Count() const { return static_cast<int>(fields_.size()); }
  TField* operator[](int index) const { return fields_.at(index); }
  TField* Fields(int index) const { return fields_.at(index); }
  TField* FindField(const std::string& name) const;
  // Raises "Field '%s' not found" (the dataset named).
  TField* FieldByName(const std::string& name) const;
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  friend class TField;
  TDataSet* data_set_ = nullptr;
  std::vector<TField*> fields_;
};

}  // namespace classlib
