// Query parameters: named, typed values of a query or of a custom-function
// call, their images in the engine's value layout, and the statement scanner
// that cuts one statement out of an SQL script.
//
// Namesakes share one value: DataType, Value, IsNull, Bound and every typed
// accessor of a parameter act on the first parameter of the collection with
// the same name (without regard to case). That reference is found on first
// use and forgotten whenever the collection changes.
//
// Images by field type (GetDataSize / GetData; SetData reads one back):
//   ftSmallint, ftWord, ftBoolean     2   16-bit integer (Boolean 0 or 1)
//   ftInteger, ftAutoInc, ftDate,     4   32-bit integer, day number
//   ftTime                                (1 January of year 1 = 1), ms of day
//   ftFloat, ftCurrency, ftDateTime,  8   64-bit float (DateTime: day number
//   ftLargeint                            * 86,400,000 + ms), 64-bit integer
//   ftBCD                            34   BCD record, precision 32, scale 4
//   ftBytes, ftVarBytes                   the value's byte array
//   ftBlob, ftGraphic..ftTypedBinary      the bytes of the value's text
//   ftString, ftMemo, ftFixedChar,        the 8-bit text and a NUL
//   ftWideString, ftGuid
// ftUnknown raises "Field '%s' is of an unknown type", ftCursor, ftADT to
// ftIDispatch and ftTimeStamp onwards "Field '%s' is of an unsupported type".
//
// Engine parameter list (BuildEngineParams): one field definition per
// parameter (FieldNum i + 1, name cut to 60 characters, engine type and
// subtype by the first field type mapping, DataDecimals 4 for BCD, Offset of
// the flag byte) and one value buffer of per parameter a flag byte (1 value,
// 0 NULL) and the image. A BLOB type, and a string of over 512 characters
// (as a memo), takes 8 bytes there: a 32-bit length and the 32-bit handle id
// of a copy of its bytes, which lives as long as the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/dataset/collection.h"
#include "classlib/dataset/field_defs.h"
#include "classlib/dataset/params.h"
#include "classlib/streams.h"
#include "classlib/string_list.h"
#include "classlib/variant.h"
#include "engine/core/data_format.h"

namespace classlib {
class TField;
}

namespace kormel {

class TBlobParameterBuffer;
class TKORMELDataSet;
class TKORMELParams;

constexpr int kMaxEngineParams = 1024;
// A string parameter longer than this goes to the engine as a memo BLOB.
constexpr size_t kMaxStringParamLength = 512;

class TKORMELParam : public classlib::TCollectionItem {
 public:
  // Type ftUnknown, NULL, not bound.
  explicit TKORMELParam(classlib::TCollection* Collection);

  const std::string& Name() const { return FName; }
  // A new name makes every reference of the collection be found anew.
  void SetName(const std::string& Value);
  std::string DisplayName() const override;
  TKORMELParams* Params() const;

  classlib::TFieldType DataType() const { return Ref()->FDataType; }
  // Clears the value (NULL).
  void SetDataType(classlib::TFieldType Value);
  const classlib::TVariant& Value() const { return Ref()->FData; }
  // Bound unless the value is unassigned; NULL when it is unassigned or
  // NULL; without a type, the type follows the value's kind.
  void SetValue(const classlib::TVariant& Value);
  bool IsNull() const;
  bool Bound() const { return Ref()->FBound; }
  void SetBound(bool Value) { Ref()->FBound = Value; }
  // Unassigned and NULL.
  void Clear();

  // Readers give 0, False or "" for NULL; the variant's conversion errors
  // pass on. Writers set DataType, then Value.
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  classlib::TCurrency AsCurrency() const;
  void SetAsCurrency(classlib::TCurrency Value);
  classlib::TCurrency AsBCD() const { return AsCurrency(); }
  void SetAsBCD(classlib::TCurrency Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(int16_t Value);
  int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(uint16_t Value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  classlib::TDateTime AsDateTime() const;
  classlib::TDateTime AsDate() const { return AsDateTime(); }
  classlib::TDateTime AsTime() const { return AsDateTime(); }
  void SetAsDate(classlib::TDateTime Value);
  void SetAsTime(classlib::TDateTime Value);
  void SetAsDateTime(classlib::TDateTime Value);
  // "True" / "False" for ftBoolean, the value as text otherwise.
  std::string AsString() const;
  void SetAsString(const std::string& Value);
  std::string AsMemo() const;
  void SetAsMemo(const std::string& Value);
  std::string AsBlob() const { return AsString(); }
  void SetAsBlob(const std::string& Value);
  std::string Text() const { return AsString(); }
  // The text as value, the type kept (or taken from the text when none).
  void SetText(const std::string& Value);

  // The whole stream from position 0 (or the file, opened for reading while
  // others may read) becomes the value, of type BlobType.
  void LoadFromStream(classlib::TStream& Stream, classlib::TFieldType BlobType);
  void LoadFromFile(const std::string& FileName, classlib::TFieldType BlobType);
  // The bytes of AsBlob, written from position 0.
  void SaveToStream(classlib::TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  // The field's value and name. The type is the field's, except that a
  // fixed-length string gives ftFixedChar and a memo above 512 ftString.
  void AssignField(classlib::TField* Field);
  void AssignFieldValue(classlib::TField* Field, const classlib::TVariant& Value);
  // Data type, value (or clear), Bound and name of a TKORMELParam or of the
  // class library's parameter.
  void Assign(const classlib::TCollectionItem& Source) override;
  void AssignStrings(const classlib::TStringList& Source);
  void AssignToField(classlib::TField* Field) const;
  void AssignToParam(classlib::TParam& Dest) const;
  // A table or query saved as a table stream becomes an ftBlob value; the
  // value loads into one as a table stream.
  void AssignDataSet(TKORMELDataSet& Source);
  void AssignToDataSet(TKORMELDataSet& Dest) const;

  // ---- Images ----
  int GetDataSize() const;
  // Writes GetDataSize() bytes.
  void GetData(uint8_t* Buffer) const;
  // Reads an image of Size bytes (BLOB types keep every byte, zeros too).
  void SetData(const uint8_t* Buffer, int Size);

 private:
  friend class TKORMELParams;
  // The first parameter of the collection with this name; the item itself
  // without a name or a collection.
  TKORMELParam* Ref() const;
  [[noreturn]] void TypeError(const char* Template) const;
  void CheckDataType() const;

  mutable TKORMELParam* FParamRef = nullptr;
  classlib::TVariant FData;
  bool FNull = true;
  std::string FName;
  classlib::TFieldType FDataType = classlib::ftUnknown;
  bool FBound = false;
};

// What BuildEngineParams made; everything is freed with it, also when the
// statement failed.
struct TEngineParams {
  uint16_t Count = 0;
  std::vector<TFieldDefinition> Definitions;
  std::vector<TFieldDefinition*> Descriptors;  // one per definition
  std::vector<uint8_t> Values;
  std::vector<std::unique_ptr<TBlobParameterBuffer>> BlobCopies;
  TEngineParams();
  ~TEngineParams();
  TEngineParams(TEngineParams&&) noexcept;
  TEngineParams& operator=(TEngineParams&&) noexcept;
};

// Where the scanner stands in a script: 1-based position, line and column.
struct TScanPosition {
  int32_t Pos = 1;
  int32_t Line = 1;
  int32_t Column = 1;
};

class TKORMELParams : public classlib::TCollection {
 public:
  explicit TKORMELParams(classlib::TComponent* Owner = nullptr) : FOwner(Owner) {}
  classlib::TComponent* GetOwner() const override { return FOwner; }

  TKORMELParam* Items(int Index) const {
    return static_cast<TKORMELParam*>(TCollection::Items(Index));
  }
  TKORMELParam* AddParam() { return static_cast<TKORMELParam*>(TCollection::Add()); }
  TKORMELParam* CreateParam(classlib::TFieldType FldType, const std::string& ParamName);
  // Without regard to case; ParamByName raises "Parameter '%s' not found".
  TKORMELParam* FindParam(const std::string& Value) const;
  TKORMELParam* ParamByName(const std::string& Value) const;
  // Each parameter of Value sets the first one here of its name; none is
  // added or removed.
  void AssignValues(const TKORMELParams& Value);
  void AssignValues(const classlib::TParams& Value);
  // Replaces the whole collection with copies of Value's parameters.
  void Assign(const TKORMELParams& Value);
  bool IsEqual(const TKORMELParams& Value) const;

  // Cuts the next statement of SQL out from Position (moved past it, its
  // ";" and the blanks and comments after it), with every parameter
  // reference as "?". Begin is where the statement starts. With
  // CreateParams the collection is cleared and gets one parameter per named
  // reference (sql_scanner.cpp).
  void ParseSQL(const std::string& SQL, TScanPosition& Position, TScanPosition& Begin,
                bool CreateParams, std::string& Statement);

  // The engine parameter list of the collection: the count (0 and empty
  // buffers without parameters). More than 1,024 parameters, or a buffer
  // beyond the definitions' 16-bit offsets, raise a database error.
  uint16_t BuildEngineParams(TEngineParams& Out) const;
  // Clears the collection and adds one parameter per definition, with the
  // type of the second field type mapping and the value of its image (a
  // BLOB image names a value of the expression evaluator by handle id);
  // NULL when the flag byte is 0.
  void LoadEngineParams(uint16_t Count, const TFieldDefinition* Definitions,
                        const uint8_t* Values);

 protected:
  classlib::TCollectionItem* NewItem() override { return new TKORMELParam(this); }
  // Every reference is found anew after any change.
  void Update(classlib::TCollectionItem* Item) override;

 private:
  classlib::TComponent* FOwner;
};

}  // namespace kormel
