#include "engine/expr/condition_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/expr/expression_tree.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/pattern_match.h"

namespace kormel {

namespace {

// Deep or wide conditions are left to the evaluator.
constexpr size_t kMaxNodes = 64;

// What a comparison side's type pairs with; the pairs the comparison
// answers by value alone. scNull is an untyped NULL constant.
enum TSideClass : uint8_t {
  scNone,
  scInteger,
  scNumber,
  scDate,
  scTimestamp,
  scTime,
  scText,
  scBoolean,
  scNull
};

TSideClass ClassOfType(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
      return scInteger;
    case dtFloat:
    case dtBCD:
      return scNumber;
    case dtDate:
      return scDate;
    case dtTimestamp:
      return scTimestamp;
    case dtTime:
      return scTime;
    case dtString:
      return scText;
    case dtBoolean:
      return scBoolean;
    default:
      return scNone;
  }
}

// The stored size of a type of a fixed size the sides take; 0 for anything
// else.
uint16_t StoredSize(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtBoolean:
      return 2;
    case dtInteger:
    case dtDate:
    case dtTime:
      return 4;
    case dtLargeInt:
    case dtFloat:
    case dtTimestamp:
      return 8;
    case dtBCD:
      return static_cast<uint16_t>(kBCDRecordSize);
    default:
      return 0;
  }
}

bool IsOrdering(TExpOperator op) { return op != eoEQ && op != eoNE; }

// Whether the evaluator answers op over the two classes by their values
// (and NULL flags) alone; every other pair it leaves alone or answers from
// bytes the program does not read.
bool Comparable(TExpOperator op, uint8_t l, uint8_t r) {
  if (l == scNone || r == scNone) return false;
  // Only = and <> settle an untyped NULL by the NULL rule alone.
  if (l == scNull || r == scNull) return !IsOrdering(op);
  const auto number = [](uint8_t c) { return c == scInteger || c == scNumber; };
  const auto dated = [](uint8_t c) { return c == scDate || c == scTimestamp; };
  const auto truth = [](uint8_t c) { return c == scInteger || c == scBoolean; };
  if (l == r) return true;
  if (number(l) && number(r)) return true;
  if (dated(l) && dated(r)) return true;
  return (l == scBoolean || r == scBoolean) && truth(l) && truth(r);
}

bool IsComparison(TExpOperator op) {
  return op == eoEQ || op == eoNE || op == eoLT || op == eoGT || op == eoLE || op == eoGE;
}

// A constant's text as the evaluator reads it from the node's buffer: up to
// its NUL, or the whole buffer where it has none.
std::string ConstantText(const TExpToken& node) {
  const char* text = reinterpret_cast<const char*>(node.Value());
  if (text == nullptr || node.ValueBufferSize() <= 0) return std::string();
  return std::string(text, strnlen(text, static_cast<size_t>(node.ValueBufferSize())));
}

// The readers of a column a range test takes, as GetWidenedInteger widens
// each type.
int64_t ReadSmallInt(const uint8_t* p) { return static_cast<int16_t>(GetLE16(p)); }
int64_t ReadWord(const uint8_t* p) { return GetLE16(p); }
int64_t ReadInteger(const uint8_t* p) { return GetLE32(p); }
int64_t ReadLargeInt(const uint8_t* p) { return GetLE64(p); }

// What a range test compares a column's type by: its integer value, its
// Float value, or neither (the general comparison).
enum TRangeKind : uint8_t { rkNone, rkInteger, rkFloat };

TRangeKind RangeKindOf(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
    case dtDate:
    case dtTime:
      return rkInteger;
    case dtFloat:
      return rkFloat;
    default:
      return rkNone;
  }
}

// Whether the evaluator compares a column of type column with a constant of
// type constant by their integer or Float values alone: integers with
// integers, Dates with Dates, Times with Times, Floats with Floats.
bool RangeComparable(uint8_t column, uint8_t constant) {
  const auto integer = [](uint8_t t) {
    return t == dtSmallInt || t == dtWord || t == dtInteger || t == dtLargeInt;
  };
  if (integer(column)) return integer(constant);
  return RangeKindOf(column) != rkNone && column == constant;
}

// The closed range of values v for which v op c holds (eoNE: v = c, to be
// negated); an empty range has its low above its high.
template <class T>
void RangeOf(TExpOperator op, T c, T lowest, T highest, T& low, T& high) {
  low = lowest;
  high = highest;
  switch (op) {
    case eoEQ:
    case eoNE:
      low = high = c;
      break;
    case eoLE:
      high = c;
      break;
    case eoGE:
      low = c;
      break;
    case eoLT:
      // Nothing is below the lowest value (nor anything below a NaN).
      if (!(c > lowest)) {
        low = highest;
        high = lowest;
      } else if constexpr (std::is_floating_point_v<T>) {
        high = std::nextafter(c, lowest);
      } else {
        high = c - 1;
      }
      break;
    default:  // eoGT
      if (!(c < highest)) {
        low = highest;
        high = lowest;
      } else if constexpr (std::is_floating_point_v<T>) {
        low = std::nextafter(c, highest);
      } else {
        low = c + 1;
      }
      break;
  }
}

}  // namespace

template <int64_t (*Read)(const uint8_t*)>
bool TConditionProgram::IntegerInRange(const TConditionProgram::TRange& range, const uint8_t* value) {
  const int64_t v = Read(value);
  return v >= range.Low && v <= range.High;
}

bool TConditionProgram::FloatInRange(const TConditionProgram::TRange& range, const uint8_t* value) {
  // A NaN is in no range, as it compares true with nothing but <>.
  const double v = GetLEDouble(value);
  return v >= range.FloatLow && v <= range.FloatHigh;
}

void TConditionProgram::Clear() {
  root_ = nullptr;
  client_data_ = 0;
  place_column_ = nullptr;
  locale_id_ = 0;
  nodes_.clear();
  sides_.clear();
  programs_.clear();
  likes_.clear();
  ranges_.clear();
  top_ = 0;
  top_keeps_size_ = false;
}

bool TConditionProgram::Compile(TExpToken* tree, intptr_t clientData,
                                TNumericProgram::pPlaceColumn placeColumn, uint32_t localeID) {
  Clear();
  client_data_ = clientData;
  place_column_ = placeColumn;
  locale_id_ = localeID;
  if (tree == nullptr || AddNode(tree, /*operand=*/false) < 0) {
    Clear();
    return false;
  }
  // The sides keep their places from here on: a constant's text is read
  // where it is kept.
  for (TSide& side : sides_)
    if (side.Kind == skConstant && side.Class == scText) side.Text = side.Spare.c_str();
  root_ = tree;
  // The last node added is the root's; what it keeps of the root's size
  // is fixed by its kind, but for AND and OR (see Run).
  top_ = static_cast<uint16_t>(nodes_.size() - 1);
  const TNode& top = nodes_[top_];
  top_keeps_size_ = top.Kind == nkLike || (top.Kind == nkCompare && top.FilterText);
  return true;
}

int32_t TConditionProgram::AddNode(TExpToken* node, bool operand) {
  if (node == nullptr || nodes_.size() >= kMaxNodes) return -1;
  TNode step;
  step.Operator = node->TokenOperator;
  if (node->TokenType == etUNARY && node->TokenOperator == eoNOT) {
    const int32_t inner = AddNode(node->LeftExpToken.get(), /*operand=*/true);
    if (inner < 0) return -1;
    step.Kind = nkNot;
    step.Left = static_cast<uint16_t>(inner);
  } else if (node->TokenType == etBINARY &&
             (node->TokenOperator == eoAND || node->TokenOperator == eoOR)) {
    const int32_t left = AddNode(node->LeftExpToken.get(), /*operand=*/true);
    if (left < 0) return -1;
    const int32_t right = AddNode(node->RightExpToken.get(), /*operand=*/true);
    if (right < 0) return -1;
    step.Kind = node->TokenOperator == eoAND ? nkAnd : nkOr;
    step.Left = static_cast<uint16_t>(left);
    step.Right = static_cast<uint16_t>(right);
  } else if (AddRange(node, step)) {
    // A column against constants, tested on the record's bytes.
  } else if ((node->TokenType == etBINARY || node->TokenType == etCOMPARE) &&
             IsComparison(node->TokenOperator)) {
    const int32_t left = AddSide(node->LeftExpToken.get());
    if (left < 0) return -1;
    const int32_t right = AddSide(node->RightExpToken.get());
    if (right < 0) return -1;
    const uint8_t lc = sides_[static_cast<size_t>(left)].Class;
    const uint8_t rc = sides_[static_cast<size_t>(right)].Class;
    if (!Comparable(node->TokenOperator, lc, rc)) return -1;
    // A compare node whose left side is a text answers = and <> with its
    // own rules and leaves every other operator alone.
    if (node->TokenType == etCOMPARE && lc == scText) {
      if (IsOrdering(node->TokenOperator)) return -1;
      step.FilterText = true;
      step.CaseInsensitive = node->CaseInsensitive;
      step.Partial = static_cast<uint16_t>(std::clamp<int32_t>(node->PartialLength, 0, 65535));
    }
    step.Kind = nkCompare;
    step.Left = static_cast<uint16_t>(left);
    step.Right = static_cast<uint16_t>(right);
  } else if (node->TokenType == etEXTBINARY &&
             (node->TokenOperator == eoBETWEEN || node->TokenOperator == eoNOTBETWEEN ||
              node->TokenOperator == eoIN || node->TokenOperator == eoNOTIN)) {
    const bool between = node->TokenOperator == eoBETWEEN || node->TokenOperator == eoNOTBETWEEN;
    const int32_t count = node->ArgumentCount();
    if (between ? count != 3 : count < 2) return -1;
    int32_t first = -1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t side = AddSide(node->GetArgument(i));
      if (side < 0) return -1;
      if (first < 0) first = side;
      // Every operand is compared with the value (argument 0): BETWEEN
      // orders, IN asks for equality.
      if (i > 0 && !Comparable(between ? eoGE : eoEQ, sides_[static_cast<size_t>(first)].Class,
                               sides_[static_cast<size_t>(side)].Class))
        return -1;
    }
    step.Kind = between ? nkBetween : nkIn;
    step.Left = static_cast<uint16_t>(first);
    step.Right = static_cast<uint16_t>(count - 1);
  } else if (node->TokenType == etEXTBINARY &&
             (node->TokenOperator == eoLIKE || node->TokenOperator == eoNOTLIKE)) {
    const int32_t text = AddSide(node->GetArgument(0));
    if (text < 0 || sides_[static_cast<size_t>(text)].Class != scText) return -1;
    const int32_t like = AddLike(node);
    if (like < 0) return -1;
    step.Kind = nkLike;
    step.Left = static_cast<uint16_t>(text);
    step.Right = static_cast<uint16_t>(like);
  } else if (operand && (node->TokenType == etFIELD || node->TokenType == etCONST) &&
             node->DataType == dtBoolean) {
    // AND, OR and NOT read a Boolean operand's stored 16-bit value, its
    // null flag unread.
    const int32_t side = AddSide(node);
    if (side < 0) return -1;
    if (node->TokenType == etCONST && node->ValueBufferSize() < 2) return -1;
    step.Kind = nkTruth;
    step.Left = static_cast<uint16_t>(side);
  } else {
    return -1;
  }
  nodes_.push_back(step);
  return static_cast<int32_t>(nodes_.size()) - 1;
}

bool TConditionProgram::AddRange(TExpToken* node, TNode& step) {
  TExpToken* column = nullptr;
  TExpToken* bounds[2] = {nullptr, nullptr};
  TExpOperator op = node->TokenOperator;
  bool negate = false;
  if ((node->TokenType == etBINARY || node->TokenType == etCOMPARE) && IsComparison(op)) {
    TExpToken* left = node->LeftExpToken.get();
    TExpToken* right = node->RightExpToken.get();
    if (left == nullptr || right == nullptr) return false;
    if (left->TokenType != etFIELD) {
      std::swap(left, right);
      op = MirroredComparisonOperator(op);  // c < x is x > c
    }
    column = left;
    bounds[0] = right;
    negate = op == eoNE;
  } else if (node->TokenType == etEXTBINARY &&
             (op == eoBETWEEN || op == eoNOTBETWEEN) && node->ArgumentCount() == 3) {
    column = node->GetArgument(0);
    bounds[0] = node->GetArgument(1);
    bounds[1] = node->GetArgument(2);
    negate = op == eoNOTBETWEEN;
  } else {
    return false;
  }
  if (column == nullptr || column->TokenType != etFIELD) return false;
  const uint8_t type = column->DataType;
  const TRangeKind kind = RangeKindOf(type);
  if (kind == rkNone) return false;
  // Only a non-NULL constant of the column's kind, the same on every row
  // and holding its whole value, is a bound.
  for (const TExpToken* bound : bounds)
    if (bound != nullptr &&
        (bound->TokenType != etCONST || bound->ParamExpToken != nullptr || bound->IsNull ||
         !RangeComparable(type, bound->DataType) || bound->Value() == nullptr ||
         bound->ValueBufferSize() < StoredSize(bound->DataType)))
      return false;
  TNumericProgram::TColumnPlace place;
  if (place_column_ == nullptr || !place_column_(client_data_, *column, place) ||
      place.Record == nullptr || size_t{place.Offset} + 1u + place.Size > place.Record->size() ||
      place.Size != StoredSize(type))
    return false;

  TRange range;
  range.Record = place.Record;
  range.Offset = place.Offset;
  range.Negate = negate;
  if (kind == rkFloat) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double first = GetLEDouble(bounds[0]->Value());
    if (bounds[1] == nullptr) {
      RangeOf(op, first, -kInf, kInf, range.FloatLow, range.FloatHigh);
    } else {
      range.FloatLow = first;
      range.FloatHigh = GetLEDouble(bounds[1]->Value());
    }
    range.InRange = &FloatInRange;
  } else {
    const int64_t first = GetWidenedInteger(bounds[0]->DataType, bounds[0]->Value());
    if (bounds[1] == nullptr) {
      RangeOf(op, first, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
              range.Low, range.High);
    } else {
      range.Low = first;
      range.High = GetWidenedInteger(bounds[1]->DataType, bounds[1]->Value());
    }
    switch (type) {
      case dtSmallInt:
        range.InRange = &IntegerInRange<ReadSmallInt>;
        break;
      case dtWord:
        range.InRange = &IntegerInRange<ReadWord>;
        break;
      case dtLargeInt:
        range.InRange = &IntegerInRange<ReadLargeInt>;
        break;
      default:  // Integer, Date, Time
        range.InRange = &IntegerInRange<ReadInteger>;
        break;
    }
  }
  step.Kind = nkRange;
  step.Right = static_cast<uint16_t>(ranges_.size());
  ranges_.push_back(range);
  return true;
}

int32_t TConditionProgram::AddLike(TExpToken* node) {
  // The pattern is the side right after the text.
  const int32_t pattern = AddSide(node->GetArgument(1));
  if (pattern < 0 || sides_[static_cast<size_t>(pattern)].Class != scText) return -1;
  TLike like;
  // The evaluator reads the escape character from the node's buffer
  // without evaluating it: only a constant's is the same on every row.
  if (const TExpToken* escape = node->GetArgument(2)) {
    if (escape->TokenType != etCONST || escape->ParamExpToken != nullptr ||
        escape->ValueBufferSize() <= 0 || escape->Value() == nullptr)
      return -1;
    like.Escape = static_cast<char>(escape->Value()[0]);
  }
  if (node->ArgumentCount() > 3) return -1;
  const TSide& patternSide = sides_[static_cast<size_t>(pattern)];
  // Under byte order, a constant pattern without '_' or the escape
  // character whose '%'s stand only at its ends is a plain search.
  if (patternSide.Kind == skConstant && locale_id_ == 0) {
    const std::string& text = patternSide.Spare;
    const bool plain = text.find('_') == std::string::npos &&
                       (like.Escape == 0 || text.find(like.Escape) == std::string::npos);
    const size_t first = text.find_first_not_of('%');
    const size_t last = text.find_last_not_of('%');
    if (plain && first == std::string::npos) {
      // Only '%'s (or nothing): an empty pattern matches the empty text alone.
      like.Shape = text.empty() ? lsExact : lsPrefix;
    } else if (plain && text.find('%', first) > last) {
      like.Literal = text.substr(first, last - first + 1);
      const bool leading = first > 0, trailing = last + 1 < text.size();
      like.Shape = leading ? (trailing ? lsContains : lsGeneral) : (trailing ? lsPrefix : lsExact);
    }
  }
  likes_.push_back(std::move(like));
  return static_cast<int32_t>(likes_.size()) - 1;
}

int32_t TConditionProgram::AddSide(TExpToken* node) {
  if (node == nullptr || sides_.size() >= kMaxNodes) return -1;
  TSide side;
  switch (node->TokenType) {
    case etFIELD: {
      TNumericProgram::TColumnPlace place;
      const TSideClass kind = ClassOfType(node->DataType);
      if (kind == scNone || place_column_ == nullptr ||
          !place_column_(client_data_, *node, place) || place.Record == nullptr ||
          size_t{place.Offset} + 1u + place.Size > place.Record->size())
        return -1;
      // A text takes its column's size; every other type its own.
      if (kind == scText ? place.Size == 0 : place.Size != StoredSize(node->DataType)) return -1;
      side.Kind = skColumn;
      side.Class = kind;
      side.Record = place.Record;
      side.Offset = place.Offset;
      side.Size = place.Size;
      side.Value.DataType = node->DataType;
      break;
    }
    case etCONST: {
      // The value stands for the whole run (parameters are bound before);
      // a constant bound to another node takes a value per row.
      if (node->ParamExpToken != nullptr) return -1;
      side.Kind = skConstant;
      side.Value.DataType = node->DataType;
      side.Value.IsNull = node->IsNull;
      if (node->DataType == dtNone) {
        if (!node->IsNull) return -1;
        side.Class = scNull;
        break;
      }
      side.Class = ClassOfType(node->DataType);
      if (side.Class == scText) {
        side.Spare = ConstantText(*node);
        break;
      }
      if (StoredSize(node->DataType) == 0) return -1;
      side.Value.Size = node->DataSize();
      const int32_t bytes = std::min<int32_t>(node->ValueBufferSize(), sizeof side.Value.Bytes);
      if (bytes > 0) std::memcpy(side.Value.Bytes, node->Value(), static_cast<size_t>(bytes));
      break;
    }
    case etBINARY:
    case etUNARY: {
      // Arithmetic: its result is always a number.
      TNumericProgram program;
      if (!program.Compile(node, client_data_, place_column_)) return -1;
      side.Kind = skProgram;
      side.Class = scNumber;
      side.Program = static_cast<uint16_t>(programs_.size());
      side.Value.DataType = dtFloat;  // stands for its class; the run reads the node's
      programs_.push_back(std::move(program));
      break;
    }
    default:
      return -1;
  }
  sides_.push_back(std::move(side));
  return static_cast<int32_t>(sides_.size()) - 1;
}

void TConditionProgram::Load(TSide& side) {
  switch (side.Kind) {
    case skColumn: {
      const uint8_t* at = side.Record->data() + side.Offset;
      side.Value.IsNull = at[0] == 0;
      if (side.Class == scText) {
        // The stored text up to its NUL; its last byte is always read as
        // one, so a text that fills its column is copied and ended.
        const char* text = reinterpret_cast<const char*>(at + 1);
        const size_t room = side.Size - 1u;
        if (std::memchr(text, 0, room) != nullptr) {
          side.Text = text;
        } else {
          side.Spare.assign(text, room);
          side.Text = side.Spare.c_str();
        }
      } else if (side.Size == 8) {
        std::memcpy(side.Value.Bytes, at + 1, 8);
      } else if (side.Size == 4) {
        std::memcpy(side.Value.Bytes, at + 1, 4);
      } else {
        std::memcpy(side.Value.Bytes, at + 1, side.Size);
      }
      break;
    }
    case skConstant:
      break;
    case skProgram: {
      TNumericProgram& program = programs_[side.Program];
      program.Run();
      const TExpToken& result = *program.Root();
      side.Value.IsNull = result.IsNull;
      if (result.IsNull) break;
      side.Value.DataType = result.DataType;
      const int32_t bytes = std::min<int32_t>(result.DataSize(), sizeof side.Value.Bytes);
      if (bytes > 0) std::memcpy(side.Value.Bytes, result.Value(), static_cast<size_t>(bytes));
      break;
    }
  }
}

bool TConditionProgram::Compare(TExpOperator op, const TSide& left, const TSide& right) const {
  if (left.Class != scText || right.Class != scText)
    return CompareNonTextValues(op, left.Value, right.Value);
  // Two texts order by their bytes whatever their null flags (a NULL text
  // reads as what its column holds); = and <> take the NULL rule first.
  if (!IsOrdering(op) && (left.Value.IsNull || right.Value.IsNull)) {
    const bool both = left.Value.IsNull && right.Value.IsNull;
    return op == eoNE ? !both : both;
  }
  const int c = CompareLocaleText(locale_id_, left.Text, right.Text, 0, /*case_insensitive=*/false);
  return Relation(op, c, 0);
}

bool TConditionProgram::Like(const TNode& node) {
  TSide& text = sides_[node.Left];
  TSide& pattern = sides_[node.Left + 1u];
  const TLike& like = likes_[node.Right];
  // A column's text under a literal or a literal and '%'s is matched on the
  // record's bytes, with no copy and no search for its end: a literal holds
  // no NUL, so where its bytes equal the stored ones within the column's
  // room (the last byte always reads as the end) the text is at least that
  // long.
  if (text.Kind == skColumn && (like.Shape == lsPrefix || like.Shape == lsExact)) {
    const uint8_t* at = text.Record->data() + text.Offset;
    if (at[0] == 0 || pattern.Value.IsNull) return false;
    const size_t room = text.Size - 1u, length = like.Literal.size();
    if (length > room || std::memcmp(at + 1, like.Literal.data(), length) != 0) return false;
    return like.Shape == lsPrefix || length == room || at[1 + length] == 0;
  }
  Load(text);
  Load(pattern);
  if (text.Value.IsNull || pattern.Value.IsNull) return false;
  switch (like.Shape) {
    case lsExact:
      return std::strcmp(text.Text, like.Literal.c_str()) == 0;
    case lsPrefix:
      return std::strncmp(text.Text, like.Literal.c_str(), like.Literal.size()) == 0;
    case lsContains:
      return std::strstr(text.Text, like.Literal.c_str()) != nullptr;
    case lsGeneral:
      break;
  }
  return MatchLike(locale_id_, text.Text, pattern.Text, like.Escape);
}

bool TConditionProgram::Holds(uint16_t index) {
  const TNode& node = nodes_[index];
  switch (node.Kind) {
    case nkAnd:
      return Holds(node.Left) && Holds(node.Right);
    case nkOr:
      return Holds(node.Left) || Holds(node.Right);
    case nkNot:
      return !Holds(node.Left);
    case nkTruth: {
      TSide& side = sides_[node.Left];
      Load(side);
      return GetLE16(side.Value.Bytes) != 0;
    }
    case nkCompare: {
      // Left before right, as the evaluator reads them: a failure of the
      // left side's arithmetic is the one raised.
      TSide& left = sides_[node.Left];
      TSide& right = sides_[node.Right];
      Load(left);
      Load(right);
      if (!node.FilterText) return Compare(node.Operator, left, right);
      bool equal;
      if (left.Value.IsNull || right.Value.IsNull)
        equal = left.Value.IsNull && right.Value.IsNull;
      else
        equal = CompareLocaleText(locale_id_, left.Text, right.Text, node.Partial,
                                  node.CaseInsensitive) == 0;
      return node.Operator == eoEQ ? equal : !equal;
    }
    case nkBetween: {
      TSide& value = sides_[node.Left];
      TSide& low = sides_[node.Left + 1u];
      TSide& high = sides_[node.Left + 2u];
      Load(value);
      Load(low);
      Load(high);
      const bool inside = Compare(eoGE, value, low) && Compare(eoLE, value, high);
      return node.Operator == eoNOTBETWEEN ? !inside : inside;
    }
    case nkIn: {
      TSide& value = sides_[node.Left];
      Load(value);
      bool found = false;
      for (uint16_t i = 1; i <= node.Right && !found; ++i) {
        TSide& item = sides_[node.Left + i];
        Load(item);
        found = Compare(eoEQ, value, item);
      }
      return node.Operator == eoNOTIN ? !found : found;
    }
    case nkLike: {
      const bool match = Like(node);
      return node.Operator == eoNOTLIKE ? !match : match;
    }
    case nkRange: {
      const TRange& range = ranges_[node.Right];
      const uint8_t* at = range.Record->data() + range.Offset;
      const bool inside = at[0] != 0 && range.InRange(range, at + 1);
      return inside != range.Negate;
    }
  }
  return false;
}

bool TConditionProgram::Run() {
  if (root_ == nullptr) return false;
  const TNode& node = nodes_[top_];
  bool value;
  // An AND or OR the left operand decides, LIKE and a filter's text
  // comparison keep the root's size if it is already a Boolean's or more
  // (as the evaluator stores them); any other outcome stores a Boolean of
  // two bytes (BETWEEN and IN store each comparison they make in the root
  // first, and make at least one).
  bool keepSize = top_keeps_size_;
  if (node.Kind == nkAnd || node.Kind == nkOr) {
    const bool left = Holds(node.Left);
    keepSize = left == (node.Kind == nkOr);
    value = keepSize ? left : Holds(node.Right);
  } else {
    value = Holds(top_);
  }
  TExpToken& root = *root_;
  root.InvalidValue = false;
  root.IsNull = false;
  root.DataType = dtBoolean;
  // Most rows find the size already 2: no call then.
  if (root.DataSize() != 2 && (!keepSize || root.DataSize() < 2)) root.SetDataSize(2);
  PutLE16(root.Value(), value ? 1 : 0);
  return value;
}

}  // namespace kormel
