/*
 * Builds, converts and compares variants. The value sits in the one member that suits its kind,
 * and the As functions switch on type_ to pick that member, so the two must agree. Texts are read
 * through the value_texts functions, whose failures raise EConvertError, while a kind without a
 * conversion or a number out of range raises EVariantError. Equals runs on the same conversions
 * and takes such an exception as "not equal".
 */
#include "classlib/variant.h"

#include <cmath>

#include "classlib/float_text.h"
#include "classlib/value_texts.h"

namespace classlib {

TVariant TVariant::Null() { return Retyped(TVariant(), TVarType::varNull); }

// Relabels a variant whose constructor has already stored the value, so the new type must use the
// same member: a Smallint goes into int_ and a Date into float_, and only type_ changes.
TVariant TVariant::Retyped(TVariant v, TVarType type) {
  v.type_ = type;
  return v;
}

TVariant TVariant::Smallint(int16_t v) { return Retyped(TVariant(int32_t{v}), TVarType::varSmallint); }
TVariant TVariant::Byte(uint8_t v) { return Retyped(TVariant(int32_t{v}), TVarType::varByte); }
TVariant TVariant::Word(uint16_t v) { return Retyped(TVariant(int32_t{v}), TVarType::varWord); }
TVariant TVariant::LongWord(uint32_t v) { return Retyped(TVariant(int64_t{v}), TVarType::varLongWord); }
TVariant TVariant::Single(float v) { return Retyped(TVariant(double{v}), TVarType::varSingle); }
TVariant TVariant::Currency(TCurrency v) { return Retyped(TVariant(v), TVarType::varCurrency); }
TVariant TVariant::Date(TDateTime v) { return Retyped(TVariant(v), TVarType::varDate); }

TVariant TVariant::Bytes(std::vector<uint8_t> value) {
  TVariant v;
  v.type_ = TVarType::varBytes;
  v.bytes_ = std::move(value);
  return v;
}

TVariant TVariant::Array(std::vector<TVariant> value) {
  TVariant v;
  v.type_ = TVarType::varArray;
  v.elements_ = std::move(value);
  return v;
}

const char* TVariant::TypeName(TVarType type) {
  // Indexed by the enum's number, so the names must keep the order of TVarType and a new kind
  // needs its name at the same place.
  static const char* const kNames[] = {"Empty",   "Null",     "Smallint", "Integer",
                                       "Single",  "Double",   "Currency", "Date",
                                       "Boolean", "Byte",     "Word",     "LongWord",
                                       "Int64",   "String",   "Bytes",    "Array"};
  return kNames[static_cast<int>(type)];
}

void TVariant::CannotConvert(const char* to) const {
  throw EVariantError(std::string("A variant of type ") + TypeName(type_) +
                      " cannot be converted to " + to);
}

bool TVariant::IsNumeric() const {
  switch (type_) {
    case TVarType::varSmallint: case TVarType::varInteger: case TVarType::varSingle:
    case TVarType::varDouble: case TVarType::varCurrency: case TVarType::varByte:
    case TVarType::varWord: case TVarType::varLongWord: case TVarType::varInt64:
      return true;
    default:
      return false;
  }
}

std::string TVariant::AsString() const {
  switch (type_) {
    case TVarType::varEmpty: case TVarType::varNull: return "";
    case TVarType::varSingle: case TVarType::varDouble: return FloatToStr(float_);
    case TVarType::varCurrency: return CurrToStr(int_);
    case TVarType::varDate: return DateTimeToStr(float_);
    case TVarType::varBoolean: return BoolToStr(int_ != 0);
    case TVarType::varString: return text_;
    case TVarType::varBytes: return std::string(bytes_.begin(), bytes_.end());
    // CannotConvert throws and never returns, so this case does not run on into the default.
    case TVarType::varArray: CannotConvert("String");
    default: return std::to_string(int_);
  }
}

int64_t TVariant::AsInt64() const {
  switch (type_) {
    case TVarType::varSingle: case TVarType::varDouble: case TVarType::varDate: {
      // In the default rounding mode nearbyint sends halves to the even neighbor: 2.5 gives 2 and
      // 3.5 gives 4.
      const double r = std::nearbyint(float_);
      // The upper bound is 2^63 itself, one above the largest int64_t, and is therefore excluded.
      // The negated form also turns away NaN, which fails both comparisons.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CannotConvert("Int64");
      return static_cast<int64_t>(r);
    }
    case TVarType::varCurrency: {
      // Halves to even, as the currency's own rounding does.
      const int64_t q = int_ / kCurrencyOne, r = int_ % kCurrencyOne;
      // The remainder has the sign of the amount, so each side needs its own test: 25000 gives q
      // 2, r 5000 and stays 2, while -35000 gives q -3, r -5000 and ends at -4.
      if (r > 5000 || (r == 5000 && (q & 1))) return q + 1;
      if (r < -5000 || (r == -5000 && (q & 1))) return q - 1;
      return q;
    }
    case TVarType::varString: return StrToInt64(text_);
    case TVarType::varEmpty: case TVarType::varNull: case TVarType::varBytes:
    case TVarType::varArray: CannotConvert("Int64");
    default: return int_;
  }
}

int32_t TVariant::AsInteger() const {
  if (type_ == TVarType::varString) return StrToInt(text_);
  const int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) CannotConvert("Integer");
  return static_cast<int32_t>(v);
}

double TVariant::AsDouble() const {
  switch (type_) {
    case TVarType::varSingle: case TVarType::varDouble: case TVarType::varDate: return float_;
    case TVarType::varCurrency: return static_cast<double>(int_) / kCurrencyOne;
    case TVarType::varString: return StrToFloat(text_);
    case TVarType::varEmpty: case TVarType::varNull: case TVarType::varBytes:
    case TVarType::varArray: CannotConvert("Double");
    default: return static_cast<double>(int_);
  }
}

TCurrency TVariant::AsCurrency() const {
  switch (type_) {
    case TVarType::varCurrency: return int_;
    case TVarType::varString: return StrToCurr(text_);
    case TVarType::varSingle: case TVarType::varDouble: case TVarType::varDate: {
      const double scaled = std::nearbyint(float_ * kCurrencyOne);
      if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
        CannotConvert("Currency");
      return static_cast<TCurrency>(scaled);
    }
    case TVarType::varEmpty: case TVarType::varNull: case TVarType::varBytes:
    case TVarType::varArray: CannotConvert("Currency");
    default:
      // Divides the limits instead of testing the product, which could already have overflowed. 7
      // becomes 70000; a Boolean also comes through here, as 0 or 1.
      if (int_ > INT64_MAX / kCurrencyOne || int_ < INT64_MIN / kCurrencyOne)
        CannotConvert("Currency");
      return int_ * kCurrencyOne;
  }
}

bool TVariant::AsBoolean() const {
  switch (type_) {
    case TVarType::varString: return StrToBool(text_);
    case TVarType::varSingle: case TVarType::varDouble: case TVarType::varDate:
      return float_ != 0;
    case TVarType::varEmpty: case TVarType::varNull: case TVarType::varBytes:
    case TVarType::varArray: CannotConvert("Boolean");
    default: return int_ != 0;
  }
}

TDateTime TVariant::AsDateTime() const {
  if (type_ == TVarType::varString) return StrToDateTime(text_);
  // AsDouble would accept a Boolean as 0 or 1, so it is refused first; for the numeric kinds the
  // number itself becomes the date.
  if (type_ == TVarType::varBoolean) CannotConvert("Date");
  return AsDouble();
}

std::vector<uint8_t> TVariant::AsBytes() const {
  if (type_ == TVarType::varBytes) return bytes_;
  if (type_ == TVarType::varString) return std::vector<uint8_t>(text_.begin(), text_.end());
  CannotConvert("Bytes");
}

bool TVariant::Equals(const TVariant& other, bool caseInsensitive) const {
  // Settled before converting, because AsString gives "" for Null and an empty string would
  // otherwise equal it.
  if (IsClear() || other.IsClear()) return IsClear() && other.IsClear();
  // A value that does not convert to this one's kind is simply not equal.
  try {
    return EqualsSameKind(other, caseInsensitive);
  } catch (const Exception&) {
    return false;
  }
}

// The left side sets the kind, so the order of the operands matters: 3 equals "03" because the
// text is read as a number, while "03" against 3 compares "03" with "3" and fails.
bool TVariant::EqualsSameKind(const TVariant& other, bool caseInsensitive) const {
  switch (type_) {
    case TVarType::varString: {
      const std::string b = other.AsString();
      return caseInsensitive ? SameText(text_, b) : text_ == b;
    }
    case TVarType::varBytes: return bytes_ == other.AsBytes();
    case TVarType::varBoolean: return (int_ != 0) == other.AsBoolean();
    case TVarType::varCurrency: return int_ == other.AsCurrency();
    case TVarType::varSingle: case TVarType::varDouble: case TVarType::varDate:
      return float_ == other.AsDouble();
    case TVarType::varArray:
      if (!other.IsArray() || other.elements_.size() != elements_.size()) return false;
      // Elements go through Equals, so they may differ in kind, be arrays themselves, or both be
      // without a value.
      for (size_t i = 0; i < elements_.size(); ++i)
        if (!elements_[i].Equals(other.elements_[i], caseInsensitive)) return false;
      return true;
    default:
      // Swapped so that the integer is converted, not the fraction: for 4 against 3.5, AsInt64
      // would round to 4 and match, while 3.5 against 4.0 does not. The swapped call lands in a
      // case above, which never swaps back.
      if (other.type_ == TVarType::varSingle || other.type_ == TVarType::varDouble ||
          other.type_ == TVarType::varDate || other.type_ == TVarType::varCurrency)
        return other.Equals(*this, caseInsensitive);
      return int_ == other.AsInt64();
  }
}

}  // namespace classlib
