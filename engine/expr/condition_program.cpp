#include "engine/expr/condition_program.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

// Deep or wide conditions are left to the evaluator.
constexpr size_t kMaxNodes = 64;

// What a comparison side's type pairs with; the pairs the comparison
// answers by value alone.
enum TSideClass : uint8_t { scNone, scNumber, scDate, scTimestamp, scTime };

TSideClass ClassOfType(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
    case dtFloat:
    case dtBCD:
      return scNumber;
    case dtDate:
      return scDate;
    case dtTimestamp:
      return scTimestamp;
    case dtTime:
      return scTime;
    default:
      return scNone;
  }
}

// The stored size of a type the sides take; 0 for anything else.
uint16_t StoredSize(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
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

bool Comparable(TSideClass l, TSideClass r) {
  if (l == scNone || r == scNone) return false;
  if (l == r) return true;
  const auto dated = [](TSideClass c) { return c == scDate || c == scTimestamp; };
  return dated(l) && dated(r);
}

bool IsComparison(TExpOperator op) {
  return op == eoEQ || op == eoNE || op == eoLT || op == eoGT || op == eoLE || op == eoGE;
}

}  // namespace

void TConditionProgram::Clear() {
  root_ = nullptr;
  nodes_.clear();
  sides_.clear();
  programs_.clear();
}

bool TConditionProgram::Compile(TExpToken* tree, intptr_t clientData,
                                TNumericProgram::pPlaceColumn placeColumn) {
  Clear();
  if (tree == nullptr || AddNode(tree, clientData, placeColumn) < 0) {
    Clear();
    return false;
  }
  root_ = tree;
  return true;
}

int32_t TConditionProgram::AddNode(TExpToken* node, intptr_t clientData,
                                   TNumericProgram::pPlaceColumn placeColumn) {
  if (node == nullptr || nodes_.size() >= kMaxNodes) return -1;
  TNode step;
  step.Operator = node->TokenOperator;
  if (node->TokenType == etUNARY && node->TokenOperator == eoNOT) {
    const int32_t operand = AddNode(node->LeftExpToken, clientData, placeColumn);
    if (operand < 0) return -1;
    step.Kind = nkNot;
    step.Left = static_cast<uint16_t>(operand);
  } else if (node->TokenType == etBINARY &&
             (node->TokenOperator == eoAND || node->TokenOperator == eoOR)) {
    const int32_t left = AddNode(node->LeftExpToken, clientData, placeColumn);
    if (left < 0) return -1;
    const int32_t right = AddNode(node->RightExpToken, clientData, placeColumn);
    if (right < 0) return -1;
    step.Kind = node->TokenOperator == eoAND ? nkAnd : nkOr;
    step.Left = static_cast<uint16_t>(left);
    step.Right = static_cast<uint16_t>(right);
  } else if ((node->TokenType == etBINARY || node->TokenType == etCOMPARE) &&
             IsComparison(node->TokenOperator)) {
    const int32_t left = AddSide(node->LeftExpToken, clientData, placeColumn);
    if (left < 0) return -1;
    const int32_t right = AddSide(node->RightExpToken, clientData, placeColumn);
    if (right < 0) return -1;
    if (!Comparable(ClassOfType(sides_[static_cast<size_t>(left)].Value.DataType),
                    ClassOfType(sides_[static_cast<size_t>(right)].Value.DataType)))
      return -1;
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
      const int32_t side = AddSide(node->GetArgument(i), clientData, placeColumn);
      if (side < 0) return -1;
      if (first < 0) first = side;
      // Every operand is compared with the value (argument 0).
      if (i > 0 && !Comparable(ClassOfType(sides_[static_cast<size_t>(first)].Value.DataType),
                               ClassOfType(sides_[static_cast<size_t>(side)].Value.DataType)))
        return -1;
    }
    step.Kind = between ? nkBetween : nkIn;
    step.Left = static_cast<uint16_t>(first);
    step.Right = static_cast<uint16_t>(count - 1);
  } else {
    return -1;
  }
  nodes_.push_back(step);
  return static_cast<int32_t>(nodes_.size()) - 1;
}

int32_t TConditionProgram::AddSide(TExpToken* node, intptr_t clientData,
                                   TNumericProgram::pPlaceColumn placeColumn) {
  if (node == nullptr || sides_.size() >= kMaxNodes) return -1;
  TSide side;
  switch (node->TokenType) {
    case etFIELD: {
      TNumericProgram::TColumnPlace place;
      const uint16_t size = StoredSize(node->DataType);
      if (size == 0 || placeColumn == nullptr || !placeColumn(clientData, *node, place) ||
          place.Record == nullptr || place.Size != size ||
          size_t{place.Offset} + 1u + place.Size > place.Record->size())
        return -1;
      side.Kind = skColumn;
      side.Record = place.Record;
      side.Offset = place.Offset;
      side.Size = place.Size;
      side.Value.DataType = node->DataType;
      break;
    }
    case etCONST: {
      // The value stands for the whole run (parameters are bound before);
      // a constant bound to another node takes a value per row.
      if (StoredSize(node->DataType) == 0 || node->ParamExpToken != nullptr) return -1;
      side.Kind = skConstant;
      side.Value.DataType = node->DataType;
      side.Value.IsNull = node->IsNull;
      side.Value.Size = node->DataSize();
      const int32_t bytes = std::min<int32_t>(node->ValueBufferSize(), sizeof side.Value.Bytes);
      if (bytes > 0) std::memcpy(side.Value.Bytes, node->Value(), static_cast<size_t>(bytes));
      break;
    }
    case etBINARY:
    case etUNARY: {
      // Arithmetic: its result is always a number.
      TNumericProgram program;
      if (!program.Compile(node, clientData, placeColumn)) return -1;
      side.Kind = skProgram;
      side.Program = static_cast<uint16_t>(programs_.size());
      side.Value.DataType = dtFloat;  // stands for its class; the run reads the node's
      programs_.push_back(std::move(program));
      break;
    }
    default:
      return -1;
  }
  sides_.push_back(side);
  return static_cast<int32_t>(sides_.size()) - 1;
}

void TConditionProgram::Load(TSide& side) {
  switch (side.Kind) {
    case skColumn: {
      const uint8_t* at = side.Record->data() + side.Offset;
      side.Value.IsNull = at[0] == 0;
      if (side.Size == 8)
        std::memcpy(side.Value.Bytes, at + 1, 8);
      else if (side.Size == 4)
        std::memcpy(side.Value.Bytes, at + 1, 4);
      else
        std::memcpy(side.Value.Bytes, at + 1, side.Size);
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

bool TConditionProgram::Holds(uint16_t index) {
  const TNode& node = nodes_[index];
  switch (node.Kind) {
    case nkAnd:
      return Holds(node.Left) && Holds(node.Right);
    case nkOr:
      return Holds(node.Left) || Holds(node.Right);
    case nkNot:
      return !Holds(node.Left);
    case nkCompare: {
      // Left before right, as the evaluator reads them: a failure of the
      // left side's arithmetic is the one raised.
      TSide& left = sides_[node.Left];
      TSide& right = sides_[node.Right];
      Load(left);
      Load(right);
      return CompareNonTextValues(node.Operator, left.Value, right.Value);
    }
    case nkBetween: {
      TSide& value = sides_[node.Left];
      TSide& low = sides_[node.Left + 1u];
      TSide& high = sides_[node.Left + 2u];
      Load(value);
      Load(low);
      Load(high);
      const bool inside = CompareNonTextValues(eoGE, value.Value, low.Value) &&
                          CompareNonTextValues(eoLE, value.Value, high.Value);
      return node.Operator == eoNOTBETWEEN ? !inside : inside;
    }
    case nkIn: {
      TSide& value = sides_[node.Left];
      Load(value);
      bool found = false;
      for (uint16_t i = 1; i <= node.Right && !found; ++i) {
        TSide& item = sides_[node.Left + i];
        Load(item);
        found = CompareNonTextValues(eoEQ, value.Value, item.Value);
      }
      return node.Operator == eoNOTIN ? !found : found;
    }
  }
  return false;
}

bool TConditionProgram::Run() {
  if (root_ == nullptr) return false;
  const auto top = static_cast<uint16_t>(nodes_.size() - 1);
  const TNode& node = nodes_[top];
  bool value;
  // An AND or OR the left operand decides, BETWEEN and IN keep the root's
  // size if it is already a Boolean's or more (as the evaluator stores
  // them); any other outcome stores a Boolean of two bytes.
  bool keepSize = false;
  if (node.Kind == nkAnd || node.Kind == nkOr) {
    const bool left = Holds(node.Left);
    keepSize = left == (node.Kind == nkOr);
    value = keepSize ? left : Holds(node.Right);
  } else {
    value = Holds(top);
    // BETWEEN and IN store their truth as an early end does.
    keepSize = node.Kind == nkBetween || node.Kind == nkIn;
  }
  TExpToken& root = *root_;
  root.InvalidValue = false;
  root.IsNull = false;
  root.DataType = dtBoolean;
  if (!keepSize || root.DataSize() < 2) root.SetDataSize(2);
  PutLE16(root.Value(), value ? 1 : 0);
  return value;
}

}  // namespace kormel
