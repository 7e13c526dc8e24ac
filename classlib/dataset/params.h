// Parameters: named, typed values handed to a statement, and their list.
//
// A parameter without a type takes one from the first value written to it
// (small integers and bytes ftSmallint, integers ftInteger, floats ftFloat,
// currency ftBCD, dates ftDateTime, texts ftString, Booleans ftBoolean, words
// ftWord, 64-bit integers ftLargeint). Changing the type clears the value.
// Readers of a NULL parameter give 0, False or "".
#pragma once

#include <string>
#include <vector>

#include "classlib/dataset/collection.h"
#include "classlib/dataset/field_defs.h"
#include "classlib/streams.h"
#include "classlib/variant.h"

namespace classlib {

class TField;

// The type a parameter without one takes from a value (above); ftUnknown
// for the other kinds.
TFieldType FieldTypeOfValue(const TVariant& value);

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* collection) : TCollectionItem(collection) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  std::string DisplayName() const override;
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  TParamType ParamType() const { return param_type_; }
  void SetParamType(TParamType type) { param_type_ = type; }
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }

  const TVariant& Value() const { return value_; }
  void SetValue(const TVariant& value);
  bool IsNull() const { return value_.IsClear(); }
  void Clear() { value_ = TVariant(); }

  bool AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
  void SetAsBoolean(bool v) { SetTyped(ftBoolean, TVariant(v)); }
  double AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
  void SetAsFloat(double v) { SetTyped(ftFloat, TVariant(v)); }
  TCurrency AsCurrency() const { return IsNull() ? 0 : value_.AsCurrency(); }
  void SetAsCurrency(TCurrency v) { SetTyped(ftCurrency, TVariant::Currency(v)); }
  void SetAsBCD(TCurrency v) { SetTyped(ftBCD, TVariant::Currency(v)); }
  int32_t AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  void SetAsInteger(int32_t v) { SetTyped(ftInteger, TVariant(v)); }
  void SetAsSmallInt(int16_t v) { SetTyped(ftSmallint, TVariant::Smallint(v)); }
  void SetAsWord(uint16_t v) { SetTyped(ftWord, TVariant::Word(v)); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
  void SetAsLargeInt(int64_t v) { SetTyped(ftLargeint, TVariant(v)); }
  // "True"/"False" for Booleans, the value as text otherwise.
  std::string AsString() const;
  void SetAsString(const std::string& v) { SetTyped(ftString, TVariant(v)); }
  void SetAsMemo(const std::string& v) { SetTyped(ftMemo, TVariant(v)); }
  void SetAsBlob(const std::string& v) { SetTyped(ftBlob, TVariant(v)); }
  TDateTime AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }
  void SetAsDate(TDateTime v) { SetTyped(ftDate, TVariant::Date(v)); }
  void SetAsTime(TDateTime v) { SetTyped(ftTime, TVariant::Date(v)); }
  void SetAsDateTime(TDateTime v) { SetTyped(ftDateTime, TVariant::Date(v)); }
  // The value as text, the type unchanged.
  void SetText(const std::string& v) { SetValue(TVariant(v)); }

  // Type, value (or cleared), Bound and name of another parameter.
  void Assign(const TCollectionItem& source) override;
  // The field's value and name; the type becomes the field's.
  void AssignField(TField* field);
  void AssignFieldValue(TField* field, const TVariant& value);
  // Writes the value into the field.
  void AssignToField(TField* field) const;

  // The whole stream from position 0 becomes the value, of type blobType.
  void LoadFromStream(TStream& stream, TFieldType blobType);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName, TFieldType blobType);
  void SaveToFile(const std::string& fileName) const;

 private:
  void SetTyped(TFieldType type, const TVariant& value);

  std::string name_;
  TFieldType data_type_ = ftUnknown;
  TParamType param_type_ = TParamType::ptUnknown;
  TVariant value_;
  bool bound_ = false;
};

class TParams : public TCollection {
 public:
  explicit TParams(TComponent* owner = nullptr) : owner_(owner) {}
  TComponent* GetOwner() const override { return owner_; }

  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* AddParam() { return static_cast<TParam*>(TCollection::Add()); }
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  // Case-insensitive; ParamByName raises "Parameter '%s' not found".
  TParam* FindParam(const std::string& name) const;
  TParam* ParamByName(const std::string& name) const;
  // Each parameter of source sets the first one here of the same name.
  void AssignValues(const TParams& source);
  // Replaces the whole list with copies of source's parameters.
  void Assign(const TParams& source);
  bool IsEqual(const TParams& other) const;

 protected:
  TCollectionItem* NewItem() override { return new TParam(this); }

 private:
  TComponent* owner_;
};

}  // namespace classlib
