// Field types, field and index definitions, and ";"-separated field lists.
//
// TFieldType keeps the platform's order: callers test ranges of it ("after
// ftGuid", "ftGraphic to ftTypedBinary").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/dataset/collection.h"

namespace classlib {

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd,
};

// BLOB types: ftBlob .. ftTypedBinary, ftOraBlob, ftOraClob.
bool IsBlobType(TFieldType type);
// Text types whose native image is Size + 1 bytes ending in NUL.
bool IsStringType(TFieldType type);

// Attribute bits of a field definition.
enum TFieldAttribute : uint8_t {
  faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32,
};
using TFieldAttributes = uint8_t;

class TDataSet;
class TField;
class TFieldDefs;
using TFieldClass = TField* (*)(TComponent* owner);

class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* collection) : TNamedItem(collection) {}

  int FieldNo() const { return field_no_; }
  void SetFieldNo(int fieldNo) { field_no_ = fieldNo; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  void SetSize(int size);
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes);
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool required);
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool value) { internal_calc_ = value; }

  // The class the owning dataset makes for DataType; nullptr without one.
  TFieldClass FieldClass() const;
  // Makes the field for this definition, owned by owner and bound to the
  // definitions' dataset. Raises "Field '%s' is of an unknown type".
  virtual TField* CreateField(TComponent* owner, const std::string& fieldName = "");
  void Assign(const TCollectionItem& source) override;

 private:
  int field_no_ = 0;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  TFieldAttributes attributes_ = 0;
  bool internal_calc_ = false;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataSet);
  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  void Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Raises "Field '%s' not found".
  TFieldDef* Find(const std::string& name) const;
  // Reads the dataset's definitions again when they are not current.
  void UpdateDefs();

 protected:
  TCollectionItem* NewItem() override { return new TFieldDef(this); }
};

enum TIndexOption : uint8_t {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

class TIndexDef : public TNamedItem {
 public:
  explicit TIndexDef(TCollection* collection) : TNamedItem(collection) {}
  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& fields) { fields_ = fields; Changed(false); }
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(const std::string& fields) { desc_fields_ = fields; Changed(false); }
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(const std::string& fields) { case_ins_fields_ = fields; Changed(false); }
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& expression) { expression_ = expression; Changed(false); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; Changed(false); }
  void Assign(const TCollectionItem& source) override;

 private:
  std::string fields_, desc_fields_, case_ins_fields_, expression_;
  TIndexOptions options_ = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* dataSet);
  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
  void Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // Raises "Index '%s' not found".
  TIndexDef* Find(const std::string& name) const;
  // The first index whose fields equal the list, else the first whose fields
  // begin with it (ending there or at ";"); descending and expression indexes
  // never match; nullptr without a match.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  // Raises "No index for fields '%s'".
  TIndexDef* FindIndexForFields(const std::string& fields) const;

 protected:
  TCollectionItem* NewItem() override { return new TIndexDef(this); }
};

// The name at pos in a ";"-separated list, blanks around it removed; pos moves
// past the ";". Answers "" at the end.
std::string ExtractFieldName(const std::string& fields, size_t& pos);
std::vector<std::string> SplitFieldList(const std::string& fields);

}  // namespace classlib
