/*
 * Implements typed parameters and the list that holds them. The typed setters fix the type first
 * and then store the value, while a plain SetValue picks a type only if there is none yet. Being
 * null and being bound are separate: a parameter can be bound to a null value. Values also travel
 * to and from fields and streams, and the list finds its parameters by name with a linear search
 * in which the first match wins.
 */
#include "classlib/dataset/params.h"

#include "classlib/dataset/fields.h"
#include "classlib/value_texts.h"

namespace classlib {

// Byte arrays and Null are among the kinds that give ftUnknown, which leaves the parameter untyped
// so that a later value can still decide.
TFieldType FieldTypeOfValue(const TVariant& value) {
  switch (value.VarType()) {
    case TVarType::varSmallint: case TVarType::varByte: return ftSmallint;
    case TVarType::varInteger: case TVarType::varLongWord: return ftInteger;
    case TVarType::varSingle: case TVarType::varDouble: return ftFloat;
    case TVarType::varCurrency: return ftBCD;
    case TVarType::varDate: return ftDateTime;
    case TVarType::varString: return ftString;
    case TVarType::varBoolean: return ftBoolean;
    case TVarType::varWord: return ftWord;
    case TVarType::varInt64: return ftLargeint;
    default: return ftUnknown;
  }
}

std::string TParam::DisplayName() const {
  return name_.empty() ? TCollectionItem::DisplayName() : name_;
}

// Clears the value even if the type is the same as before, but leaves Bound as it was.
void TParam::SetDataType(TFieldType type) {
  data_type_ = type;
  Clear();
}

// A type already set is kept whatever the value is. Null counts as a bound value, while an empty
// variant makes the parameter unbound.
void TParam::SetValue(const TVariant& value) {
  if (data_type_ == ftUnknown) data_type_ = FieldTypeOfValue(value);
  value_ = value;
  bound_ = !value.IsEmpty();
}

// The order matters: SetDataType clears the value, so the new value has to be stored after it.
void TParam::SetTyped(TFieldType type, const TVariant& value) {
  SetDataType(type);
  SetValue(value);
}

std::string TParam::AsString() const {
  if (IsNull()) return "";
  if (data_type_ == ftBoolean) return BoolToStr(value_.AsBoolean());
  return value_.AsString();
}

// Members are copied directly, so no type is inferred and Bound survives for a null source. Items
// of other classes go to the base.
void TParam::Assign(const TCollectionItem& source) {
  const auto* param = dynamic_cast<const TParam*>(&source);
  if (param == nullptr) return TCollectionItem::Assign(source);
  data_type_ = param->data_type_;
  param_type_ = param->param_type_;
  value_ = param->IsNull() ? TVariant() : param->value_;
  bound_ = param->bound_;
  name_ = param->name_;
}

void TParam::AssignField(TField* field) {
  AssignFieldValue(field, field->AsVariant());
  name_ = field->FieldName();
}

void TParam::AssignFieldValue(TField* field, const TVariant& value) {
  TFieldType type = field->DataType();
  // The field's fixed-length flag decides here, so such a text field gives ftFixedChar.
  if (auto* text = dynamic_cast<TStringField*>(field); text != nullptr && text->FixedChar())
    type = ftFixedChar;
  data_type_ = type;
  if (value.IsClear())
    Clear();
  else
    value_ = value;
  // Set for null as well, since a field's null is a value handed to the statement.
  bound_ = true;
}

void TParam::AssignToField(TField* field) const {
  if (IsNull())
    field->Clear();
  else
    field->SetAsVariant(value_);
}

// The type is set first so that SetValue does not infer one from the bytes; only ftUnknown as
// blobType leaves it to do so.
void TParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  data_type_ = blobType;
  SetValue(TVariant(stream.ReadAll()));
}

void TParam::SaveToStream(TStream& stream) const {
  const std::string bytes = IsNull() ? std::string() : value_.AsString();
  stream.SetPosition(0);
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TParam::LoadFromFile(const std::string& fileName, TFieldType blobType) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream, blobType);
}

void TParam::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  TParam* param = AddParam();
  param->SetName(name);
  param->SetDataType(type);
  param->SetParamType(paramType);
  return param;
}

TParam* TParams::FindParam(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), name)) return Items(i);
  return nullptr;
}

// DatabaseErrorFmt raises, so callers never get a null pointer from here.
TParam* TParams::ParamByName(const std::string& name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) DatabaseErrorFmt("Parameter '%s' not found", name, owner_);
  return param;
}

// Assign copies the name and type too, so a parameter "ID" matched by "Id" is called "Id"
// afterwards. Parameters without a counterpart stay as they are.
void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i)
    if (TParam* own = FindParam(source.Items(i)->Name())) own->Assign(*source.Items(i));
}

void TParams::Assign(const TParams& source) {
  // Clearing the list would otherwise empty the source before it is copied.
  if (&source == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < source.Count(); ++i) AddParam()->Assign(*source.Items(i));
  EndUpdate();
}

// Position counts, and names are compared by exact case, unlike in FindParam. Values of different
// kinds are unequal even if the numbers agree.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam* a = Items(i);
    const TParam* b = other.Items(i);
    if (a->Value().VarType() != b->Value().VarType() || !a->Value().Equals(b->Value()) ||
        a->Name() != b->Name() || a->DataType() != b->DataType() ||
        a->IsNull() != b->IsNull() || a->Bound() != b->Bound() ||
        a->ParamType() != b->ParamType())
      return false;
  }
  return true;
}

}  // namespace classlib
