// A value of one of the class library's variant types: what fields answer as
// Value, what parameters hold, what Locate and Lookup take and give. Arrays
// hold several values (the key values of a multi-field search, the results of
// a multi-field lookup); byte arrays hold binary values.
//
// Conversions between the kinds follow value_texts.h for texts; a Null or
// Empty value, or a kind that has no such conversion, raises EVariantError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/currency.h"
#include "classlib/date_time.h"
#include "classlib/exceptions.h"

namespace classlib {

enum class TVarType : uint8_t {
  varEmpty,
  varNull,
  varSmallint,
  varInteger,
  varSingle,
  varDouble,
  varCurrency,
  varDate,
  varBoolean,
  varByte,
  varWord,
  varLongWord,
  varInt64,
  varString,
  varBytes,
  varArray,
};

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

class TVariant {
 public:
  TVariant() = default;  // Empty (unassigned)
  TVariant(int32_t v) : type_(TVarType::varInteger), int_(v) {}
  TVariant(int64_t v) : type_(TVarType::varInt64), int_(v) {}
  TVariant(double v) : type_(TVarType::varDouble), float_(v) {}
  TVariant(bool v) : type_(TVarType::varBoolean), int_(v) {}
  TVariant(const char* v) : type_(TVarType::varString), text_(v) {}
  TVariant(std::string v) : type_(TVarType::varString), text_(std::move(v)) {}

  static TVariant Null();
  static TVariant Smallint(int16_t v);
  static TVariant Byte(uint8_t v);
  static TVariant Word(uint16_t v);
  static TVariant LongWord(uint32_t v);
  static TVariant Single(float v);
  static TVariant Currency(TCurrency v);
  static TVariant Date(TDateTime v);
  static TVariant Bytes(std::vector<uint8_t> v);
  static TVariant Array(std::vector<TVariant> v);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == TVarType::varEmpty; }
  bool IsNull() const { return type_ == TVarType::varNull; }
  // Empty or Null: no value.
  bool IsClear() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return type_ == TVarType::varArray; }
  bool IsNumeric() const;

  std::string AsString() const;  // Null and Empty give ""
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  TCurrency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  std::vector<uint8_t> AsBytes() const;  // a string gives its bytes

  const std::vector<TVariant>& Elements() const { return elements_; }
  int ElementCount() const { return IsArray() ? static_cast<int>(elements_.size()) : 0; }
  const TVariant& operator[](int index) const { return elements_.at(index); }

  // Same value: both without a value, or equal after converting the second to
  // the first one's kind (texts compare exactly, or without regard to case).
  bool Equals(const TVariant& other, bool caseInsensitive = false) const;
  bool operator==(const TVariant& other) const { return Equals(other); }

  static const char* TypeName(TVarType type);

 private:
  static TVariant Retyped(TVariant v, TVarType type);
  [[noreturn]] void CannotConvert(const char* to) const;
  bool EqualsSameKind(const TVariant& other, bool caseInsensitive) const;

  TVarType type_ = TVarType::varEmpty;
  int64_t int_ = 0;       // integer kinds, Boolean, currency (times 10,000)
  double float_ = 0;      // single, double, date
  std::string text_;      // string
  std::vector<uint8_t> bytes_;
  std::vector<TVariant> elements_;
};

}  // namespace classlib
