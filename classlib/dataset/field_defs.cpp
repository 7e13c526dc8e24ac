/*
 * Keeps the field and index definitions of a dataset and turns a field definition into a live
 * field object. Setters store a value and report it with Changed(false); an update bracket holds
 * such reports back until it closes. CreateField takes the class from the dataset or the default
 * table, configures the new object and binds it last. Index lookup and the list splitters work on
 * names separated by semicolons.
 */
#include "classlib/dataset/field_defs.h"

#include "classlib/cleanup_guard.h"
#include "classlib/dataset/data_set.h"
#include "classlib/dataset/fields.h"

namespace classlib {

// Depends on the enum order: ftBlob (15) to ftTypedBinary (21) count as a range, so ftCursor (22)
// is out and the two Ora types are named singly.
bool IsBlobType(TFieldType type) {
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

// The same four types get size + 1 bytes in NativeDataSize; the two lists have to agree.
bool IsStringType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

// --- TFieldDef

void TFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  Changed(false);
}

void TFieldDef::SetSize(int size) {
  size_ = size;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes attributes) {
  attributes_ = attributes;
  Changed(false);
}

void TFieldDef::SetRequired(bool required) {
  // Touches one bit: attributes 34 become 38 with it set and 34 again without, and SetAttributes
  // reports the change.
  SetAttributes(required ? attributes_ | faRequired : attributes_ & ~faRequired);
}

TFieldClass TFieldDef::FieldClass() const {
  auto* defs = dynamic_cast<TDefCollection*>(Collection());
  if (defs == nullptr || defs->DataSet() == nullptr) return DefaultFieldClass(data_type_);
  return defs->DataSet()->GetFieldClass(data_type_);
}

TField* TFieldDef::CreateField(TComponent* owner, const std::string& fieldName) {
  const TFieldClass make = FieldClass();
  if (make == nullptr) DatabaseErrorFmt("Field '%s' is of an unknown type", Name());
  TField* field = make(owner);
  try {
    field->SetSize(size_);
    field->SetFieldName(fieldName.empty() ? Name() : fieldName);
    field->SetRequired(Required());
    field->SetReadOnly((attributes_ & faReadonly) != 0);
    // TStringField's constructor sets ftString even for an ftFixedChar definition, so the
    // definition's type has to be written afterwards.
    field->SetDataType(data_type_);
    if (auto* text = dynamic_cast<TStringField*>(field))
      text->SetFixedChar((attributes_ & faFixed) != 0 || data_type_ == ftFixedChar);
    if (internal_calc_) field->SetFieldKind(TFieldKind::fkInternalCalc);
    auto* defs = dynamic_cast<TDefCollection*>(Collection());
    // Bound last, so the dataset receives a field whose name, size and type are set; if binding
    // raises, the catch block deletes the field.
    if (defs != nullptr && defs->DataSet() != nullptr) field->SetDataSet(defs->DataSet());
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

void TFieldDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TFieldDef*>(&source);
  // A source of another class goes to the base, which raises EConvertError for an index
  // definition.
  if (def == nullptr) return TNamedItem::Assign(source);
  TCollection* collection = Collection();
  if (collection != nullptr) collection->BeginUpdate();
  TScopeGuard end([collection] {
    if (collection != nullptr) collection->EndUpdate();
  });
  SetName(def->Name());
  // Written directly, past the setters, so the single Changed(false) below reports them together.
  field_no_ = def->field_no_;
  data_type_ = def->data_type_;
  size_ = def->size_;
  precision_ = def->precision_;
  attributes_ = def->attributes_;
  internal_calc_ = def->internal_calc_;
  Changed(false);
}

// --- TFieldDefs

TFieldDefs::TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet, dataSet) {}

void TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError("Field name missing", DataSet());
  BeginUpdate();
  TScopeGuard end([this] { EndUpdate(); });
  TFieldDef* def = AddFieldDef();
  def->SetName(name);
  def->SetDataType(type);
  def->SetSize(size);
  def->SetRequired(required);
  // The new item is already counted, so the first definition gets number 1.
  def->SetFieldNo(Count());
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  auto* def = static_cast<TFieldDef*>(TDefCollection::Find(name));
  if (def == nullptr) DatabaseErrorFmt("Field '%s' not found", name, DataSet());
  return def;
}

// The test whether the definitions are current lies in InitFieldDefs, so repeated calls need not
// read again.
void TFieldDefs::UpdateDefs() {
  if (DataSet() != nullptr) DataSet()->InitFieldDefs();
}

// --- TIndexDef(s)

void TIndexDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TIndexDef*>(&source);
  if (def == nullptr) return TNamedItem::Assign(source);
  SetName(def->Name());
  fields_ = def->fields_;
  desc_fields_ = def->desc_fields_;
  case_ins_fields_ = def->case_ins_fields_;
  expression_ = def->expression_;
  options_ = def->options_;
  Changed(false);
}

TIndexDefs::TIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet, dataSet) {}

void TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  TIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  auto* def = static_cast<TIndexDef*>(TDefCollection::Find(name));
  if (def == nullptr) DatabaseErrorFmt("Index '%s' not found", name, DataSet());
  return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < Count(); ++i) {
      TIndexDef* def = Items(i);
      if ((def->Options() & (ixDescending | ixExpression)) != 0) continue;
      // One-sided: a case-insensitive request skips case-sensitive indexes, while a plain request
      // accepts both kinds.
      if (caseInsensitive && (def->Options() & ixCaseInsensitive) == 0) continue;
      const std::string& own = def->Fields();
      // For "A", index "A;B" matches in pass 1 since character 1 is ';', while "AX" fails there.
      // Two passes let an exact "D" win over an earlier "D;E".
      if (pass == 0) {
        if (SameText(own, fields)) return def;
      } else if (own.size() > fields.size() && own[fields.size()] == ';' &&
                 SameText(own.substr(0, fields.size()), fields)) {
        return def;
      }
    }
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt("No index for fields '%s'", fields, DataSet());
  return def;
}

// --- field lists

std::string ExtractFieldName(const std::string& fields, size_t& pos) {
  size_t end = fields.find(';', pos);
  if (end == std::string::npos) end = fields.size();
  std::string name = fields.substr(pos < fields.size() ? pos : fields.size(),
                                   end > pos ? end - pos : 0);
  pos = end < fields.size() ? end + 1 : fields.size();
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> SplitFieldList(const std::string& fields) {
  std::vector<std::string> names;
  size_t pos = 0;
  // Tests the position, not the name, since an empty entry also yields "": ";;C" gives just C.
  while (pos < fields.size()) {
    std::string name = ExtractFieldName(fields, pos);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace classlib
