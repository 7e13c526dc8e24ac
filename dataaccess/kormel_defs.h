// The table component's own field and index definitions: what the engine
// stores for a field or an index beyond the framework's definitions
// (defaults, bounds, description, case folding and compression of a field;
// descending fields, compression and key statistics of an index).
//
// Both collections belong to a TKORMELTable, which turns them into the
// engine's stored definitions when it creates or alters its table and fills
// them from the open table.
//
// Sizes: characters or bytes for the string and byte types (1 to 512), the
// decimals of a BCD (0 to 32), 0 for every other type. Setting DataType
// also sets the type's default size; Size is checked only when both type and
// size are non-zero. A failed Add or Insert leaves the collection as it was.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/dataset/collection.h"
#include "classlib/dataset/field_defs.h"
#include "classlib/dataset/fields.h"

namespace kormel {

class TKORMELTable;

enum class TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum class TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// The size a type gets when it is set: ftString 20, ftBCD 4, ftBytes 16,
// ftVarBytes 16, ftFixedChar 20, ftWideString 20, ftArray 10, ftGuid 38,
// every other type 0.
int DefaultFieldSize(classlib::TFieldType DataType);
// "Invalid field size" unless Size suits DataType.
void CheckFieldSize(classlib::TFieldType DataType, int Size);

class TKORMELFieldDefs;

class TKORMELFieldDef : public classlib::TNamedItem {
 public:
  explicit TKORMELFieldDef(classlib::TCollection* Collection) : TNamedItem(Collection) {}
  // Checks Size against DataType first, then stores every value as given.
  TKORMELFieldDef(TKORMELFieldDefs* Owner, const std::string& Name,
                  classlib::TFieldType DataType, int Size, bool Required,
                  const std::string& DefaultValue, const std::string& MinValue,
                  const std::string& MaxValue, const std::string& Description,
                  TFieldCharCase CharCase, uint8_t Compression, int FieldNo);

  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  int Size() const { return FSize; }
  void SetSize(int Value);
  classlib::TFieldType DataType() const { return FDataType; }
  void SetDataType(classlib::TFieldType Value);
  classlib::TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(classlib::TFieldAttributes Value);
  bool Required() const { return (FAttributes & classlib::faRequired) != 0; }
  void SetRequired(bool Value);
  const std::string& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& Value) { Store(FDefaultValue, Value); }
  const std::string& MinValue() const { return FMinValue; }
  void SetMinValue(const std::string& Value) { Store(FMinValue, Value); }
  const std::string& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& Value) { Store(FMaxValue, Value); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& Value) { Store(FDescription, Value); }
  TFieldCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase Value);
  uint8_t Compression() const { return FCompression; }
  void SetCompression(uint8_t Value);

  // The owning table's class for DataType; nullptr outside a table.
  classlib::TFieldClass FieldClass() const;
  // From a framework TFieldDef (number, name, type, size, attributes) or
  // another TKORMELFieldDef (all of it).
  void Assign(const classlib::TCollectionItem& Source) override;
  // Into a framework TFieldDef.
  void AssignTo(classlib::TCollectionItem& Dest) const override;
  // "Field '%s' is of an unknown type" without a field class; the new field
  // is freed when a step fails.
  classlib::TField* CreateField(classlib::TComponent* Owner, const std::string& FieldName = "");

 private:
  void Store(std::string& Field, const std::string& Value);

  int FFieldNo = 0;
  int FSize = 0;
  classlib::TFieldType FDataType = classlib::ftUnknown;
  classlib::TFieldAttributes FAttributes = 0;
  std::string FDefaultValue, FMinValue, FMaxValue, FDescription;
  TFieldCharCase FCharCase = TFieldCharCase::fcNoChange;
  uint8_t FCompression = 0;
};

class TKORMELFieldDefs : public classlib::TDefCollection {
 public:
  explicit TKORMELFieldDefs(TKORMELTable* Owner);

  TKORMELFieldDef* Items(int Index) const {
    return static_cast<TKORMELFieldDef*>(TCollection::Items(Index));
  }
  TKORMELFieldDef* AddFieldDef() { return static_cast<TKORMELFieldDef*>(TCollection::Add()); }
  TKORMELFieldDef* InsertFieldDef(int InsertPos) {
    return static_cast<TKORMELFieldDef*>(TCollection::Insert(InsertPos));
  }
  TKORMELFieldDef* Add(const std::string& Name, classlib::TFieldType DataType, int Size = 0,
                       bool Required = false, const std::string& DefaultValue = "",
                       const std::string& MinValue = "", const std::string& MaxValue = "",
                       const std::string& Description = "",
                       TFieldCharCase CharCase = TFieldCharCase::fcNoChange,
                       uint8_t Compression = 0);
  TKORMELFieldDef* Add(int FieldNo, const std::string& Name, classlib::TFieldType DataType,
                       int Size = 0, bool Required = false, const std::string& DefaultValue = "",
                       const std::string& MinValue = "", const std::string& MaxValue = "",
                       const std::string& Description = "",
                       TFieldCharCase CharCase = TFieldCharCase::fcNoChange,
                       uint8_t Compression = 0);
  TKORMELFieldDef* Insert(int InsertPos, const std::string& Name, classlib::TFieldType DataType,
                          int Size = 0, bool Required = false,
                          const std::string& DefaultValue = "", const std::string& MinValue = "",
                          const std::string& MaxValue = "", const std::string& Description = "",
                          TFieldCharCase CharCase = TFieldCharCase::fcNoChange,
                          uint8_t Compression = 0);
  TKORMELFieldDef* Insert(int InsertPos, int FieldNo, const std::string& Name,
                          classlib::TFieldType DataType, int Size = 0, bool Required = false,
                          const std::string& DefaultValue = "", const std::string& MinValue = "",
                          const std::string& MaxValue = "", const std::string& Description = "",
                          TFieldCharCase CharCase = TFieldCharCase::fcNoChange,
                          uint8_t Compression = 0);
  // Without regard to case; "Field '%s' not found".
  TKORMELFieldDef* Find(const std::string& Name) const;
  // Reads the table's definitions again when they are not current.
  void Update();
  TKORMELTable* Table() const { return FTable; }

 protected:
  classlib::TCollectionItem* NewItem() override { return new TKORMELFieldDef(this); }
  void Update(classlib::TCollectionItem* Item) override;

 private:
  struct TValues;
  TKORMELFieldDef* AddItem(int InsertPos, int FieldNo, const TValues& Values);
  TKORMELTable* FTable;
};

class TKORMELIndexDef : public classlib::TNamedItem {
 public:
  explicit TKORMELIndexDef(classlib::TCollection* Collection) : TNamedItem(Collection) {}
  TKORMELIndexDef(classlib::TCollection* Collection, const std::string& Name,
                  const std::string& Fields, classlib::TIndexOptions Options,
                  const std::string& DescFields, TIndexCompression Compression,
                  bool NoKeyStatistics);

  // Empty for an expression index.
  std::string Fields() const;
  void SetFields(const std::string& Value);
  const std::string& FieldExpression() const { return FFieldExpression; }
  const std::string& DescFields() const { return FDescFields; }
  // A non-empty value adds ixDescending; an empty one never removes it.
  void SetDescFields(const std::string& Value);
  classlib::TIndexOptions Options() const { return FOptions; }
  // With ixDescending and no DescFields every field becomes descending.
  void SetOptions(classlib::TIndexOptions Value);
  TIndexCompression Compression() const { return FCompression; }
  void SetCompression(TIndexCompression Value);
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool Value);
  // "<Primary>" for an unnamed primary index.
  std::string DisplayName() const override;
  void Assign(const classlib::TCollectionItem& Source) override;
  void AssignTo(classlib::TCollectionItem& Dest) const override;

 private:
  std::string FFieldExpression;
  std::string FDescFields;
  classlib::TIndexOptions FOptions = 0;
  TIndexCompression FCompression = TIndexCompression::icNone;
  bool FNoKeyStatistics = false;
};

class TKORMELIndexDefs : public classlib::TDefCollection {
 public:
  explicit TKORMELIndexDefs(TKORMELTable* Owner);

  TKORMELIndexDef* Items(int Index) const {
    return static_cast<TKORMELIndexDef*>(TCollection::Items(Index));
  }
  TKORMELIndexDef* AddIndexDef() { return static_cast<TKORMELIndexDef*>(TCollection::Add()); }
  // "Duplicate index name '%s'" for a name already present (any case).
  TKORMELIndexDef* Add(const std::string& Name, const std::string& Fields,
                       classlib::TIndexOptions Options, const std::string& DescFields = "",
                       TIndexCompression Compression = TIndexCompression::icNone,
                       bool NoKeyStatistics = false);
  // "Index '%s' not found".
  TKORMELIndexDef* Find(const std::string& Name) const;
  // "No index for fields '%s'".
  TKORMELIndexDef* FindIndexForFields(const std::string& Fields);
  // Brought up to date first; an index whose fields equal Fields (any
  // case), else the first whose fields begin with Fields followed by ";".
  // Descending and expression indexes never match; CaseInsensitive looks
  // only at case-insensitive ones. nullptr without a match.
  TKORMELIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
  // Has the table read its index definitions when they are not current.
  void Update();
  TKORMELTable* Table() const { return FTable; }

 protected:
  classlib::TCollectionItem* NewItem() override { return new TKORMELIndexDef(this); }
  void Update(classlib::TCollectionItem* Item) override;

 private:
  TKORMELTable* FTable;
};

}  // namespace kormel
