/*
 * Holds a table's editable field and index definitions, validates them, and converts them to and
 * from the framework's own definition objects. Collections create items and fill them through the
 * item setters, which store a value and then call Changed; the collections' Update(Item) overrides
 * pass change notices on to the owning table. Multi-step edits mostly run inside a
 * BeginUpdate/EndUpdate bracket. Setter order matters, because setting a field's type resets its
 * size and some index setters alter the options. Lookups either raise a database error or return
 * null, depending on the method.
 */
#include "dataaccess/kormel_defs.h"

#include "classlib/exceptions.h"
#include "classlib/value_texts.h"
#include "dataaccess/kormel_table.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

using classlib::TFieldType;

namespace {

constexpr const char* kInvalidFieldSize = "Invalid field size";

// Runs Body inside the collection's update bracket (none outside one).
template <class Body>
void InUpdate(classlib::TCollection* Collection, Body body) {
  if (Collection != nullptr) Collection->BeginUpdate();
  // The guard closes the bracket even when body throws, so BeginUpdate is never left without its
  // EndUpdate.
  TScopeGuard end([Collection] {
    if (Collection != nullptr) Collection->EndUpdate();
  });
  body();
}

// Stores Value; answers whether it differed.
template <class T>
bool Change(T& Field, const T& Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

// SetDataType uses this to give a field a size as soon as its type is known. Types not listed get
// 0.
int DefaultFieldSize(TFieldType DataType) {
  switch (DataType) {
    case classlib::ftString:
    case classlib::ftFixedChar:
    case classlib::ftWideString:
      return 20;
    case classlib::ftBCD:
      return 4;
    case classlib::ftBytes:
    case classlib::ftVarBytes:
      return 16;
    case classlib::ftArray:
      return 10;
    case classlib::ftGuid:
      return 38;
    default:
      return 0;
  }
}

// Raises unless Size suits the type. For ftString, 1 and 512 pass while 0 and 513 fail; ftBCD
// accepts 0 to 32; a type not listed must have size 0.
void CheckFieldSize(TFieldType DataType, int Size) {
  bool valid = false;
  switch (DataType) {
    case classlib::ftString:
    case classlib::ftBytes:
    case classlib::ftVarBytes:
    case classlib::ftFixedChar:
    case classlib::ftWideString:
    case classlib::ftGuid:
      valid = Size >= 1 && Size <= 512;
      break;
    case classlib::ftBCD:
      valid = Size >= 0 && Size <= 32;
      break;
    default:
      valid = Size == 0;
  }
  if (!valid) classlib::DatabaseError(kInvalidFieldSize);
}

// ---- TKORMELFieldDef ----

namespace {
// Lets the constructor check the size inside its base initializer. A bad size therefore raises
// before TNamedItem is handed the collection.
classlib::TCollection* CheckedOwner(TKORMELFieldDefs* Owner, TFieldType DataType, int Size) {
  CheckFieldSize(DataType, Size);
  return Owner;
}
}  // namespace

// Stricter than SetSize: the check here has no exemption for 0 or ftUnknown, so an ftString field
// built with size 0 raises.
TKORMELFieldDef::TKORMELFieldDef(TKORMELFieldDefs* Owner, const std::string& Name,
                                 TFieldType DataType, int Size, bool Required,
                                 const std::string& DefaultValue, const std::string& MinValue,
                                 const std::string& MaxValue, const std::string& Description,
                                 TFieldCharCase CharCase, uint8_t Compression, int FieldNo)
    : TNamedItem(CheckedOwner(Owner, DataType, Size)),
      FFieldNo(FieldNo),
      FSize(Size),
      FDataType(DataType),
      FAttributes(Required ? classlib::faRequired : 0),
      FDefaultValue(DefaultValue),
      FMinValue(MinValue),
      FMaxValue(MaxValue),
      FDescription(Description),
      FCharCase(CharCase),
      FCompression(Compression) {
  SetName(Name);
}

// Field must be one of this item's own strings. Writing an equal text does nothing, so no change
// notice goes out.
void TKORMELFieldDef::Store(std::string& Field, const std::string& Value) {
  if (Change(Field, Value)) Changed(false);
}

// Overwrites the size, so callers must set the type first and the size second. SetSize(50)
// followed by SetDataType(ftString) leaves 20, not 50. The notice goes out even if the type is the
// same.
void TKORMELFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  FSize = DefaultFieldSize(Value);
  Changed(false);
}

// A size of 0, or any size while the type is ftUnknown, is stored unchecked. Otherwise a bad size
// raises before FSize is touched: 600 on an ftString field keeps the old size.
void TKORMELFieldDef::SetSize(int Value) {
  if (FDataType != classlib::ftUnknown && Value != 0) CheckFieldSize(FDataType, Value);
  FSize = Value;
  Changed(false);
}

void TKORMELFieldDef::SetAttributes(classlib::TFieldAttributes Value) {
  FAttributes = Value;
  Changed(false);
}

// Changes only the faRequired bit; the other attributes are kept.
void TKORMELFieldDef::SetRequired(bool Value) {
  SetAttributes(Value ? FAttributes | classlib::faRequired
                      : static_cast<classlib::TFieldAttributes>(FAttributes &
                                                                ~classlib::faRequired));
}

void TKORMELFieldDef::SetCharCase(TFieldCharCase Value) {
  if (Change(FCharCase, Value)) Changed(false);
}

void TKORMELFieldDef::SetCompression(uint8_t Value) {
  if (Change(FCompression, Value)) Changed(false);
}

// The table decides which class serves a data type. The result is null when the item is in no
// collection, in one of another kind, or in one without a table, so callers must test it.
classlib::TFieldClass TKORMELFieldDef::FieldClass() const {
  auto* defs = dynamic_cast<TKORMELFieldDefs*>(Collection());
  if (defs == nullptr || defs->Table() == nullptr) return nullptr;
  return defs->Table()->GetFieldClass(FDataType);
}

// Copies from another definition of this type or from a framework definition; other sources go to
// the base class. The bracket groups the setters' change notices.
void TKORMELFieldDef::Assign(const classlib::TCollectionItem& Source) {
  if (const auto* own = dynamic_cast<const TKORMELFieldDef*>(&Source)) {
    InUpdate(Collection(), [&] {
      FFieldNo = own->FFieldNo;
      SetName(own->Name());
      // Type goes before size, because SetDataType would replace a size copied earlier with the
      // default.
      SetDataType(own->FDataType);
      SetSize(own->FSize);
      SetAttributes(own->FAttributes);
      SetDefaultValue(own->FDefaultValue);
      SetMinValue(own->FMinValue);
      SetMaxValue(own->FMaxValue);
      SetDescription(own->FDescription);
      SetCharCase(own->FCharCase);
      SetCompression(own->FCompression);
    });
    return;
  }
  if (const auto* def = dynamic_cast<const classlib::TFieldDef*>(&Source)) {
    // A framework definition supplies only these five values. Default, minimum, maximum,
    // description, character case and compression keep what this item had before.
    InUpdate(Collection(), [&] {
      FFieldNo = def->FieldNo();
      SetName(def->Name());
      SetDataType(def->DataType());
      SetSize(def->Size());
      SetAttributes(def->Attributes());
    });
    return;
  }
  TNamedItem::Assign(Source);
}

void TKORMELFieldDef::AssignTo(classlib::TCollectionItem& Dest) const {
  auto* def = dynamic_cast<classlib::TFieldDef*>(&Dest);
  if (def == nullptr) return TNamedItem::AssignTo(Dest);
  InUpdate(def->Collection(), [&] {
    def->SetFieldNo(FFieldNo);
    def->SetName(Name());
    def->SetDataType(FDataType);
    def->SetSize(FSize);
    // Precision and the internal-calc flag have no value here, so they are reset rather than left
    // as Dest had them.
    def->SetPrecision(0);
    def->SetAttributes(FAttributes);
    def->SetInternalCalcField(false);
  });
}

// Returns a field made by the framework from a temporary copy of this definition. It raises first
// if no field class is found, which also happens when the definition has no table.
classlib::TField* TKORMELFieldDef::CreateField(classlib::TComponent* Owner,
                                               const std::string& FieldName) {
  const classlib::TFieldClass make = FieldClass();
  if (make == nullptr) classlib::DatabaseErrorFmt("Field '%s' is of an unknown type", Name());
  // The framework's definition makes the field the same way, bound to the
  // owning table.
  auto* defs = dynamic_cast<TKORMELFieldDefs*>(Collection());
  // The scratch collection is local, so the table's own FieldDefs gain no entry. Do not keep def
  // beyond this call.
  classlib::TFieldDefs scratch(defs != nullptr ? defs->Table() : nullptr);
  classlib::TFieldDef* def = scratch.AddFieldDef();
  AssignTo(*def);
  return def->CreateField(Owner, FieldName);
}

// ---- TKORMELFieldDefs ----

struct TKORMELFieldDefs::TValues {
  // The strings are references, so a TValues must not outlive the arguments it was built from. Add
  // and Insert build it directly in the AddItem call.
  const std::string& Name;
  TFieldType DataType;
  int Size;
  bool Required;
  const std::string& DefaultValue;
  const std::string& MinValue;
  const std::string& MaxValue;
  const std::string& Description;
  TFieldCharCase CharCase;
  uint8_t Compression;
};

TKORMELFieldDefs::TKORMELFieldDefs(TKORMELTable* Owner)
    : TDefCollection(Owner, Owner), FTable(Owner) {}

// Shared by the Add and Insert overloads; a negative InsertPos appends. Values pass through the
// setters, so SetSize's rules apply: an ftString field given size 0 ends with 0, not the default
// 20.
TKORMELFieldDef* TKORMELFieldDefs::AddItem(int InsertPos, int FieldNo, const TValues& V) {
  if (V.Name.empty()) classlib::DatabaseError("Field name missing", FTable);
  // A failed add leaves the collection, and whether it is current, as it was.
  const bool was_updated = Updated();
  // Declared outside the bracket, so on failure it runs last: the item is dropped, EndUpdate
  // follows, then the flag is put back.
  TScopeGuard restore([&] { SetUpdated(was_updated); });
  TKORMELFieldDef* item = nullptr;
  InUpdate(this, [&] {
    item = InsertPos < 0 ? AddFieldDef() : InsertFieldDef(InsertPos);
    // If a setter raises, the half-filled item is removed while the bracket is still open. Its
    // index is read at that moment, which works for appended and inserted items alike.
    TScopeGuard drop([&] { Delete(item->Index()); });
    item->SetFieldNo(FieldNo);
    item->SetName(V.Name);
    item->SetDataType(V.DataType);
    item->SetSize(V.Size);
    item->SetRequired(V.Required);
    item->SetDefaultValue(V.DefaultValue);
    item->SetMinValue(V.MinValue);
    item->SetMaxValue(V.MaxValue);
    item->SetDescription(V.Description);
    item->SetCharCase(V.CharCase);
    item->SetCompression(V.Compression);
    drop.Dismiss();
  });
  restore.Dismiss();
  return item;
}

TKORMELFieldDef* TKORMELFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size,
                                       bool Required, const std::string& DefaultValue,
                                       const std::string& MinValue, const std::string& MaxValue,
                                       const std::string& Description, TFieldCharCase CharCase,
                                       uint8_t Compression) {
  // -1 asks AddItem to append, and 0 is the field number when the caller gives none.
  return AddItem(-1, 0,
                 {Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description,
                  CharCase, Compression});
}

TKORMELFieldDef* TKORMELFieldDefs::Add(int FieldNo, const std::string& Name, TFieldType DataType,
                                       int Size, bool Required, const std::string& DefaultValue,
                                       const std::string& MinValue, const std::string& MaxValue,
                                       const std::string& Description, TFieldCharCase CharCase,
                                       uint8_t Compression) {
  return AddItem(-1, FieldNo,
                 {Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description,
                  CharCase, Compression});
}

TKORMELFieldDef* TKORMELFieldDefs::Insert(int InsertPos, const std::string& Name,
                                          TFieldType DataType, int Size, bool Required,
                                          const std::string& DefaultValue,
                                          const std::string& MinValue,
                                          const std::string& MaxValue,
                                          const std::string& Description,
                                          TFieldCharCase CharCase, uint8_t Compression) {
  // Negative positions become 0, since AddItem would take them as a request to append. Insert at
  // -3 therefore puts the field first.
  return AddItem(InsertPos < 0 ? 0 : InsertPos, 0,
                 {Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description,
                  CharCase, Compression});
}

TKORMELFieldDef* TKORMELFieldDefs::Insert(int InsertPos, int FieldNo, const std::string& Name,
                                          TFieldType DataType, int Size, bool Required,
                                          const std::string& DefaultValue,
                                          const std::string& MinValue,
                                          const std::string& MaxValue,
                                          const std::string& Description,
                                          TFieldCharCase CharCase, uint8_t Compression) {
  return AddItem(InsertPos < 0 ? 0 : InsertPos, FieldNo,
                 {Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description,
                  CharCase, Compression});
}

// Raises when the name is missing, so the result needs no null test.
TKORMELFieldDef* TKORMELFieldDefs::Find(const std::string& Name) const {
  auto* item = static_cast<TKORMELFieldDef*>(TDefCollection::Find(Name));
  if (item == nullptr) classlib::DatabaseErrorFmt("Field '%s' not found", Name, FTable);
  return item;
}

// Hands the updated flag to the framework's definitions, lets them refresh, and takes the
// resulting flag back so both agree. No definitions are copied here.
void TKORMELFieldDefs::Update() {
  if (FTable == nullptr) return;
  classlib::TFieldDefs& framework = FTable->FieldDefs();
  framework.SetUpdated(Updated());
  framework.UpdateDefs();
  SetUpdated(framework.Updated());
}

// Change hook, distinct from the refresh above: the base class handles the change first, then the
// table is told.
void TKORMELFieldDefs::Update(classlib::TCollectionItem* Item) {
  TDefCollection::Update(Item);
  if (FTable != nullptr) FTable->DefinitionsChanged();
}

// ---- TKORMELIndexDef ----

TKORMELIndexDef::TKORMELIndexDef(classlib::TCollection* Collection, const std::string& Name,
                                 const std::string& Fields, classlib::TIndexOptions Options,
                                 const std::string& DescFields, TIndexCompression Compression,
                                 bool NoKeyStatistics)
    : TNamedItem(Collection),
      FFieldExpression(Fields),
      FDescFields(DescFields),
      FOptions(Options),
      FCompression(Compression),
      FNoKeyStatistics(NoKeyStatistics) {
  SetName(Name);
}

// FFieldExpression holds either a field list or an expression, and ixExpression tells which. An
// expression is reported as an empty list.
std::string TKORMELIndexDef::Fields() const {
  return (FOptions & classlib::ixExpression) != 0 ? std::string() : FFieldExpression;
}

// Turns the index into a plain field index. The same text still counts as a change if it was an
// expression until now.
void TKORMELIndexDef::SetFields(const std::string& Value) {
  if (Value == FFieldExpression && (FOptions & classlib::ixExpression) == 0) return;
  FOptions = static_cast<classlib::TIndexOptions>(FOptions & ~classlib::ixExpression);
  FFieldExpression = Value;
  Changed(false);
}

// A non-empty list also switches on ixDescending. An empty list leaves that option as it was.
void TKORMELIndexDef::SetDescFields(const std::string& Value) {
  if (Value == FDescFields) return;
  if (!Value.empty()) FOptions |= classlib::ixDescending;
  FDescFields = Value;
  Changed(false);
}

void TKORMELIndexDef::SetOptions(classlib::TIndexOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  // Descending without named fields means all of them: with fields "A;B" and no descending list,
  // the list becomes "A;B". Fields must therefore be set before options.
  if ((Value & classlib::ixDescending) != 0 && FDescFields.empty())
    FDescFields = FFieldExpression;
  Changed(false);
}

void TKORMELIndexDef::SetCompression(TIndexCompression Value) {
  if (Change(FCompression, Value)) Changed(false);
}

void TKORMELIndexDef::SetNoKeyStatistics(bool Value) {
  if (Change(FNoKeyStatistics, Value)) Changed(false);
}

std::string TKORMELIndexDef::DisplayName() const {
  if (Name().empty() && (FOptions & classlib::ixPrimary) != 0) return "<Primary>";
  return TNamedItem::DisplayName();
}

void TKORMELIndexDef::Assign(const classlib::TCollectionItem& Source) {
  const auto* own = dynamic_cast<const TKORMELIndexDef*>(&Source);
  const auto* def = dynamic_cast<const classlib::TIndexDef*>(&Source);
  if (own == nullptr && def == nullptr) return TNamedItem::Assign(Source);
  InUpdate(Collection(), [&] {
    if (own != nullptr) {
      SetName(own->Name());
      // SetFields clears ixExpression and SetDescFields may set ixDescending, so SetOptions has to
      // come after both to restore the source's exact options.
      SetFields(own->FFieldExpression);
      SetDescFields(own->FDescFields);
      SetOptions(own->FOptions);
      SetCompression(own->FCompression);
      SetNoKeyStatistics(own->FNoKeyStatistics);
    } else {
      SetName(def->Name());
      SetFields(def->Fields());
      SetDescFields(def->DescFields());
      SetOptions(def->Options());
      // The framework source provides neither of these settings, so earlier values are reset
      // instead of surviving the copy.
      SetCompression(TIndexCompression::icNone);
      SetNoKeyStatistics(false);
    }
  });
}

// Compression and the key statistics setting are not passed on to the framework definition.
void TKORMELIndexDef::AssignTo(classlib::TCollectionItem& Dest) const {
  auto* def = dynamic_cast<classlib::TIndexDef*>(&Dest);
  if (def == nullptr) return TNamedItem::AssignTo(Dest);
  def->SetName(Name());
  def->SetFields(Fields());
  def->SetDescFields(FDescFields);
  def->SetOptions(FOptions);
}

// ---- TKORMELIndexDefs ----

TKORMELIndexDefs::TKORMELIndexDefs(TKORMELTable* Owner)
    : TDefCollection(Owner, Owner), FTable(Owner) {}

TKORMELIndexDef* TKORMELIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       classlib::TIndexOptions Options,
                                       const std::string& DescFields,
                                       TIndexCompression Compression, bool NoKeyStatistics) {
  // Checked before an item is created, so a duplicate name leaves the collection unchanged.
  if (IndexOf(Name) >= 0) classlib::DatabaseErrorFmt("Duplicate index name '%s'", Name, FTable);
  TKORMELIndexDef* item = nullptr;
  InUpdate(this, [&] {
    item = AddIndexDef();
    item->SetName(Name);
    item->SetFields(Fields);
    item->SetDescFields(DescFields);
    // SetDescFields may just have switched on ixDescending, and passing Options alone would clear
    // it. With DescFields "A" and Options 0, the index stays descending.
    item->SetOptions(Options | (item->Options() & classlib::ixDescending));
    item->SetCompression(Compression);
    item->SetNoKeyStatistics(NoKeyStatistics);
  });
  return item;
}

TKORMELIndexDef* TKORMELIndexDefs::Find(const std::string& Name) const {
  auto* item = static_cast<TKORMELIndexDef*>(TDefCollection::Find(Name));
  if (item == nullptr) classlib::DatabaseErrorFmt("Index '%s' not found", Name, FTable);
  return item;
}

// Raising form of GetIndexForFields; it accepts case-sensitive and case-insensitive indexes alike.
TKORMELIndexDef* TKORMELIndexDefs::FindIndexForFields(const std::string& Fields) {
  TKORMELIndexDef* item = GetIndexForFields(Fields, false);
  if (item == nullptr) classlib::DatabaseErrorFmt("No index for fields '%s'", Fields, FTable);
  return item;
}

// Refreshes the list, then looks for an exact field list before settling for an index that merely
// starts with those fields. Descending and expression indexes are skipped. Returns null if nothing
// fits.
TKORMELIndexDef* TKORMELIndexDefs::GetIndexForFields(const std::string& Fields,
                                                     bool CaseInsensitive) {
  Update();
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < Count(); ++i) {
      TKORMELIndexDef* item = Items(i);
      if ((item->Options() & (classlib::ixDescending | classlib::ixExpression)) != 0) continue;
      if (CaseInsensitive && (item->Options() & classlib::ixCaseInsensitive) == 0) continue;
      const std::string own = item->Fields();
      // For "A", the first pass takes only an index on "A". The second takes "A;B" but not "AB",
      // because a semicolon must follow the prefix. The length test comes first to keep the
      // character access in range.
      if (pass == 0 ? classlib::SameText(own, Fields)
                    : own.size() > Fields.size() && own[Fields.size()] == ';' &&
                          classlib::SameText(own.substr(0, Fields.size()), Fields))
        return item;
    }
  }
  return nullptr;
}

// Asks the table for its indexes only while the list is not marked updated, so repeated lookups on
// a current list skip that call.
void TKORMELIndexDefs::Update() {
  if (FTable != nullptr && !Updated()) FTable->UpdateIndexDefs();
}

void TKORMELIndexDefs::Update(classlib::TCollectionItem* Item) {
  TDefCollection::Update(Item);
  if (FTable != nullptr) FTable->DefinitionsChanged();
}

}  // namespace kormel
