/*
 * Flattens an arithmetic tree into a list of steps and runs that list without walking the tree
 * again. Compile goes through Add, which places operands before the operator that reads them, and
 * Run then makes one pass from front to back and stores the last result in the root node. steps_
 * and slots_ run in parallel: step n writes slot n, and operands are named by index. Columns are
 * read straight from record buffers found at compile time, so the tree and those record objects
 * must outlive the program. When Compile returns false the program is empty and Run does nothing.
 */
#include "engine/expr/numeric_program.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

// Deep or wide trees are left to the evaluator.
constexpr size_t kMaxSteps = 64;

// The stored size of a number type; 0 for anything else.
uint16_t NumberSize(uint8_t type) {
  // The 0 doubles as the refusal test: Add gives up on a column or constant whose type has no size
  // here.
  switch (type) {
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtInteger:
      return 4;
    case dtLargeInt:
    case dtFloat:
      return 8;
    case dtBCD:
      return static_cast<uint16_t>(kBCDRecordSize);
    default:
      return 0;
  }
}

bool IsIntegerType(uint8_t type) {
  return type == dtSmallInt || type == dtWord || type == dtInteger || type == dtLargeInt;
}

}  // namespace

void TNumericProgram::Clear() {
  root_ = nullptr;
  steps_.clear();
  slots_.clear();
}

// Returns false for a tree it cannot express, and the caller then has to evaluate it another way.
// Any earlier program is dropped first, even if the new tree fails.
bool TNumericProgram::Compile(TExpToken* tree, intptr_t clientData, pPlaceColumn placeColumn) {
  Clear();
  // A lone column or constant is not worth a program.
  if (tree == nullptr || (tree->TokenType != etBINARY && tree->TokenType != etUNARY) ||
      Add(tree, clientData, placeColumn) < 0) {
    // Add may have stored steps for the left part before failing on the right, so these are
    // removed.
    Clear();
    return false;
  }
  root_ = tree;
  return true;
}

// Returns the index of the step that yields the node's value, or -1. With Float columns, a + b *
// 1.5 first puts a at 0, then b and 1.5 at 1 and 2. The product absorbs those two and takes index
// 1, and the sum lands at 2, reading slots 0 and 1.
int32_t TNumericProgram::Add(TExpToken* node, intptr_t clientData, pPlaceColumn placeColumn) {
  if (node == nullptr || steps_.size() >= kMaxSteps) return -1;
  TStep step;
  TNumericOperand slot;
  slot.DataDecimals = node->DataDecimals;
  switch (node->TokenType) {
    case etFIELD: {
      TColumnPlace place;
      slot.DataType = node->DataType;
      slot.Size = NumberSize(node->DataType);
      // A stored column is one null flag byte followed by the value, so an Integer at offset 10
      // needs a record of at least 15 bytes. Run does not repeat this check, so the record must
      // not shrink afterwards.
      if (slot.Size == 0 || placeColumn == nullptr || !placeColumn(clientData, *node, place) ||
          place.Record == nullptr || place.Size != slot.Size ||
          size_t{place.Offset} + 1u + place.Size > place.Record->size())
        return -1;
      step.Kind = skColumn;
      step.Record = place.Record;
      step.Offset = place.Offset;
      step.Size = place.Size;
      break;
    }
    case etCONST: {
      // The value stands for the whole run (parameters are bound before);
      // a constant bound to another node takes a value per row.
      if (NumberSize(node->DataType) == 0 || node->ParamExpToken != nullptr) return -1;
      step.Kind = skConstant;
      slot.DataType = node->DataType;
      slot.IsNull = node->IsNull;
      slot.Size = node->DataSize();
      // Copies no more than the slot can hold. The constant is taken over here, so a later change
      // to the node is not seen until the next Compile.
      const int32_t bytes = std::min<int32_t>(node->ValueBufferSize(), sizeof slot.Bytes);
      if (bytes > 0) std::memcpy(slot.Bytes, node->Value(), static_cast<size_t>(bytes));
      break;
    }
    case etUNARY: {
      if (node->TokenOperator != eoMINUS && node->TokenOperator != eoPLUS) return -1;
      const int32_t operand = Add(node->LeftExpToken.get(), clientData, placeColumn);
      if (operand < 0) return -1;
      step.Kind = skSign;
      step.Operator = node->TokenOperator;
      step.Left = static_cast<uint16_t>(operand);
      // A sign keeps the type of its operand.
      slot.DataType = slots_[static_cast<size_t>(operand)].DataType;
      break;
    }
    case etBINARY: {
      const TExpOperator op = node->TokenOperator;
      if (op != eoADD && op != eoSUB && op != eoMUL && op != eoDIV && op != eoMOD) return -1;
      const int32_t left = Add(node->LeftExpToken.get(), clientData, placeColumn);
      if (left < 0) return -1;
      const int32_t right = Add(node->RightExpToken.get(), clientData, placeColumn);
      if (right < 0) return -1;
      const uint8_t lt = slots_[static_cast<size_t>(left)].DataType;
      // Integer + Word gives Integer, Integer * LargeInt gives LargeInt, and Integer / Integer
      // gives Float. BCD with an integer stays BCD, BCD with Float becomes Float, and MOD is
      // accepted for integers alone.
      const uint8_t rt = slots_[static_cast<size_t>(right)].DataType;
      // The type a value of these operands takes (a NULL keeps it).
      if (IsIntegerType(lt) && IsIntegerType(rt))
        slot.DataType = op == eoDIV                              ? dtFloat
                        : lt == dtLargeInt || rt == dtLargeInt ? dtLargeInt
                                                                 : dtInteger;
      else if (op == eoMOD)
        return -1;
      else if (lt == dtFloat || rt == dtFloat)
        slot.DataType = dtFloat;
      else
        slot.DataType = dtBCD;
      // Chosen by the operand types, not the result: Integer / Integer yields Float but needs
      // skBinary, because its slots hold integer bytes rather than doubles.
      step.Kind = lt == dtFloat && rt == dtFloat && op != eoMOD ? skFloatBinary : skBinary;
      step.Operator = op;
      step.Left = static_cast<uint16_t>(left);
      step.Right = static_cast<uint16_t>(right);
      // Two Float columns are the two steps just added, read by no other
      // step: this one reads them itself.
      if (step.Kind == skFloatBinary && right == left + 1 &&
          steps_.size() == static_cast<size_t>(right) + 1u &&
          steps_[static_cast<size_t>(left)].Kind == skColumn &&
          steps_[static_cast<size_t>(right)].Kind == skColumn) {
        const TStep& l = steps_[static_cast<size_t>(left)];
        const TStep& r = steps_[static_cast<size_t>(right)];
        step.Kind = skFloatColumns;
        // l and r refer into steps_, so their fields must be copied before the resize below
        // removes them.
        step.Record = l.Record;
        step.Offset = l.Offset;
        step.RightRecord = r.Record;
        step.RightOffset = r.Offset;
        // Dropping both operand steps makes the merged step land at index left. Both vectors
        // shrink alike, or steps and slots would no longer match.
        steps_.resize(static_cast<size_t>(left));
        slots_.resize(static_cast<size_t>(left));
      }
      // So are a Float column and a constant that is not NULL: a NULL one
      // keeps its step, which gives NULL without reading the column.
      if (step.Kind == skFloatBinary && right == left + 1 &&
          steps_.size() == static_cast<size_t>(right) + 1u) {
        // Reached only if the block above did not merge, since merging changes Kind.
        const TStep& l = steps_[static_cast<size_t>(left)];
        const TStep& r = steps_[static_cast<size_t>(right)];
        const TNumericOperand& ls = slots_[static_cast<size_t>(left)];
        const TNumericOperand& rs = slots_[static_cast<size_t>(right)];
        // Needs a column on the other side, so two constants remain an ordinary skFloatBinary.
        const bool constantLeft = l.Kind == skConstant && !ls.IsNull && r.Kind == skColumn;
        const bool constantRight = r.Kind == skConstant && !rs.IsNull && l.Kind == skColumn;
        if (constantLeft || constantRight) {
          const TStep& column = constantLeft ? r : l;
          step.Kind = skFloatColumnConstant;
          step.Record = column.Record;
          step.Offset = column.Offset;
          step.Constant = GetLEDouble((constantLeft ? ls : rs).Bytes);
          // Remembers the operand order, which matters for subtraction and division: 10 - x is not
          // x - 10.
          step.ConstantLeft = constantLeft;
          steps_.resize(static_cast<size_t>(left));
          slots_.resize(static_cast<size_t>(left));
        }
      }
      break;
    }
    default:
      return -1;
  }
  // Pushed together so that step and slot share one index.
  steps_.push_back(step);
  slots_.push_back(slot);
  return static_cast<int32_t>(steps_.size()) - 1;
}

void TNumericProgram::Run() {
  if (root_ == nullptr) return;
  // The pointer stays valid because nothing resizes slots_ during a run. Slots also persist
  // between runs, so what a step does not set is left over from before.
  TNumericOperand* slots = slots_.data();
  for (size_t n = 0; n < steps_.size(); ++n) {
    const TStep& step = steps_[n];
    TNumericOperand& slot = slots[n];
    switch (step.Kind) {
      case skColumn: {
        // data() is fetched on each run, so the record may get new contents between rows.
        const uint8_t* at = step.Record->data() + step.Offset;
        slot.IsNull = at[0] == 0;
        if (step.Size == 8)
          std::memcpy(slot.Bytes, at + 1, 8);
        else
          std::memcpy(slot.Bytes, at + 1, step.Size);
        break;
      }
      // Compile already filled this slot, and no other step writes to it.
      case skConstant:
        break;
      case skSign:
        EvaluateNumericSign(step.Operator, slots[step.Left], slot);
        break;
      case skBinary:
        EvaluateNumericOperator(step.Operator, slots[step.Left], slots[step.Right], slot);
        break;
      case skFloatColumns: {
        const uint8_t* left = step.Record->data() + step.Offset;
        const uint8_t* right = step.RightRecord->data() + step.RightOffset;
        if (left[0] == 0 || right[0] == 0) {
          slot.IsNull = true;
          // Zeroed tells the end of Run to clear the root's buffer as well, if this slot is the
          // final result.
          slot.Zeroed = true;
          break;
        }
        EvaluateFloatOperator(step.Operator, GetLEDouble(left + 1), GetLEDouble(right + 1), slot);
        break;
      }
      case skFloatColumnConstant: {
        const uint8_t* column = step.Record->data() + step.Offset;
        if (column[0] == 0) {
          slot.IsNull = true;
          slot.Zeroed = true;
          break;
        }
        const double value = GetLEDouble(column + 1);
        if (step.ConstantLeft)
          EvaluateFloatOperator(step.Operator, step.Constant, value, slot);
        else
          EvaluateFloatOperator(step.Operator, value, step.Constant, slot);
        break;
      }
      case skFloatBinary: {
        const TNumericOperand& left = slots[step.Left];
        const TNumericOperand& right = slots[step.Right];
        if (left.IsNull || right.IsNull) {
          slot.IsNull = true;
          slot.Zeroed = true;
          break;
        }
        EvaluateFloatOperator(step.Operator, GetLEDouble(left.Bytes), GetLEDouble(right.Bytes),
                              slot);
        break;
      }
    }
  }
  // The root as the evaluator leaves it.
  const TNumericOperand& result = slots_.back();
  TExpToken& root = *root_;
  root.InvalidValue = false;
  root.IsNull = result.IsNull;
  // A NULL result leaves the root's type and size as they were, and its old bytes too unless
  // Zeroed is set.
  if (result.IsNull) {
    if (result.Zeroed && root.DataSize() > 0)
      std::memset(root.Value(), 0, static_cast<size_t>(root.DataSize()));
    return;
  }
  root.DataType = result.DataType;
  // The size is set before Value() is taken, because the copy below writes result.Size bytes
  // there.
  root.SetDataSize(result.Size);
  if (result.Size == 8)
    std::memcpy(root.Value(), result.Bytes, 8);
  else
    std::memcpy(root.Value(), result.Bytes, static_cast<size_t>(result.Size));
}

}  // namespace kormel
