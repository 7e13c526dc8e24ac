// Result rows and aggregates: a joined row into a result row, one row
// folded into a group row, the finishing of averages and standard
// deviations, running sums and the expressions over aggregates.
//
// Sums are kept in the column's own result type (SmallInt and Word widen to
// Integer, Integer to LargeInt), BCD through the currency scale of 1/10,000.
// An AVG whose result has 32 bits sums in its 64-bit helper instead. COUNT
// columns are never NULL: a row whose input is NULL counts 0.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/expr/expression_tree.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_rows.h"

namespace kormel {

namespace {

double GetFloat(const uint8_t* value) {
  const uint64_t bits = GetLE64(value);
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void PutFloat(uint8_t* value, double d) {
  // A negative zero compares equal to 0 and is replaced, so both zeros are stored as the same
  // eight bytes.
  if (d == 0) d = 0;  // no negative zero
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof d);
  PutLE64(value, bits);
}

bool IsIntegerLike(uint8_t type) {
  return type == dtSmallInt || type == dtWord || type == dtInteger || type == dtDate ||
         type == dtTime || type == dtLargeInt || type == dtBoolean;
}

// Callers pass as fallback what they want for types without a size listed here, such as BCD and
// text. CombineAggregateValue passes 0 and then takes kBCDRecordSize for BCD.
uint16_t TypeSize(uint8_t type, uint16_t fallback) {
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
    default:
      return fallback;
  }
}

// The value as a float (standard deviation works in floats).
double ToFloat(uint8_t type, const uint8_t* value) {
  if (type == dtFloat || type == dtTimestamp) return GetFloat(value);
  // BCDToCurrency counts in 1/10,000, so 12.5 arrives as 125,000 and the division gives 12.5 back.
  if (type == dtBCD) return static_cast<double>(BCDToCurrency(value)) / 10000.0;
  return static_cast<double>(GetWidenedInteger(type, value));
}

// Converts value (type, size, decimals) in place into target.
void ConvertInPlace(uint8_t type, uint16_t size, uint8_t decimals, uint8_t target,
                    uint16_t targetSize, uint8_t targetDecimals, uint8_t* value) {
  // Equal types return untouched, even if their sizes or decimals differ.
  if (type == target) return;
  if (target == dtFloat && type != dtString) {
    PutFloat(value, ToFloat(type, value));
  } else if ((target == dtLargeInt || target == dtInteger) && IsIntegerLike(type)) {
    const int64_t v = GetWidenedInteger(type, value);
    if (target == dtLargeInt)
      PutLE64(value, static_cast<uint64_t>(v));
    else
      PutLE32(value, static_cast<uint32_t>(v));
  } else {
    ConvertValue(type, size, decimals, target, targetSize, targetDecimals, value);
  }
}

// Rounds halves away from zero, and count must be positive. For 25 / 2 the quotient is 12 with
// remainder 1, and 2 * 1 >= 2 makes it 13; -25 / 2 gives -13 likewise, while 7 / 3 stays 2.
int64_t DivideRounded(int64_t value, int64_t count) {
  int64_t quotient = value / count;
  const int64_t remainder = value % count;
  if (2 * (remainder < 0 ? -remainder : remainder) >= count) quotient += value < 0 ? -1 : 1;
  return quotient;
}

}  // namespace

// ---- Filling a row ----

namespace {

// The result column's definition of a result field.
const TFieldDefinition& Column(const TDataQuery& query, uint16_t number) {
  return *query.FResultTable->GetFieldDefinition(number);
}

// Writes bytes into the row's BLOB of the column, after what it holds.
void AppendToBlob(TDataCursor& result, uint16_t number, uint8_t* row, const uint8_t* bytes,
                  int32_t length) {
  // OpenBlob hands back the present size, which is then the position to write at, so earlier bytes
  // stay. An empty value still opens the BLOB but writes nothing.
  int32_t size = 0;
  result.OpenBlob(number, row, kBlobOpenForWriting, {}, size);
  if (length > 0) result.PutBlob(number, row, size, bytes, length, false);
}

// Types whose value is a fixed number of bytes that a result column
// copies as they are.
bool IsFixedNumber(uint8_t type) {
  // Booleans and texts are not listed, so StoreInput takes them through its staging buffer instead
  // of copying them directly.
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
    case dtFloat:
    case dtBCD:
    case dtDate:
    case dtTime:
    case dtTimestamp:
      return true;
    default:
      return false;
  }
}

// The bytes of a value node as a BLOB takes them.
int32_t BlobLength(const TExpToken& node) {
  // Texts and memos end at their first NUL, or at DataSize if they have none; other values, binary
  // BLOBs included, may contain zero bytes and count in full.
  if (node.DataType == dtString || (node.DataType == dtBlob && node.SubType == stMemo))
    return static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(node.Value()),
                                        static_cast<size_t>(std::max(node.DataSize(), 0))));
  return node.DataSize();
}

// Stores one input value (a source column or an evaluated expression) into
// the result row by the field's calculation.
void StoreInput(TDataQuery& query, const TResultField& f, uint8_t* row, const TExpToken& input) {
  TDataCursor& result = *query.FResultTable;
  const TFieldDefinition& column = Column(query, f.FResultNum);
  const bool null = input.IsNull;
  if (column.DataType == dtBlob) {
    if (!null) AppendToBlob(result, f.FResultNum, row, input.Value(), BlobLength(input));
    return;
  }
  // A NULL leaves the column, and the sum and count helpers of AVG and STDDEV, as the row already
  // has them. That keeps NULL inputs out of both the total and the divisor. COUNT is the exception
  // and gets a real 0.
  if (null) {
    if (f.FCalculationType == rcCount) {
      const uint8_t zero[4] = {};
      SetColumnValue(column, row, zero);
    }
    return;
  }
  // A number already of the column's type and size, which the calculation
  // neither converts nor widens, is the column's value as it is.
  const TResultCalculation calc = f.FCalculationType;
  if (input.DataType == column.DataType && IsFixedNumber(column.DataType) &&
      input.DataSize() == column.DataSize &&
      (calc == rcNone || calc == rcMin || calc == rcMax ||
       ((calc == rcSum || calc == rcRunSum) && f.FResultDataType == column.DataType))) {
    SetColumnValue(column, row, input.Value());
    return;
  }
  // Zeroed as far as a value of the input's or the column's size, or a
  // widened number, reaches.
  uint8_t staging[kStagingSize + 8];
  // The cap of one byte below kStagingSize leaves a zero byte after even the longest text copied
  // in.
  const int32_t size = std::min<int32_t>(std::max(input.DataSize(), 0), kStagingSize - 1);
  const size_t used = std::min<size_t>(
      sizeof staging, static_cast<size_t>(std::max<int32_t>(size, column.DataSize)) + 16u);
  std::memset(staging, 0, used);
  if (input.DataType != dtBlob) std::memcpy(staging, input.Value(), static_cast<size_t>(size));
  const uint8_t type = input.DataType == dtNone ? f.FDataType : input.DataType;
  switch (f.FCalculationType) {
    // The row is stored as a group of one: the value as its sum and 1 as its count. With no helper
    // column (FSumNum is 0) the result column itself holds the sum until FinishAggregates divides
    // it.
    case rcAvg: {
      query.PrepareAggregateValue(f, rcAvg, type, staging);
      SetColumnValue(Column(query, f.FSumNum != 0 ? f.FSumNum : f.FResultNum), row, staging);
      uint8_t one[4];
      PutLE32(one, 1);
      SetColumnValue(Column(query, f.FCountNum), row, one);
      return;
    }
    // Two totals are needed, the sum of the values and the sum of their squares, and the square
    // collects in the result column. PrepareAggregateValue converts in place, so each total needs
    // its own copy of the input. An input of 3 stores sum 3, square 9 and count 1.
    case rcStdDev: {
      uint8_t sum[kStagingSize + 8] = {};
      std::memcpy(sum, staging, used);
      query.PrepareAggregateValue(f, rcStdDevSum, type, sum);
      SetColumnValue(Column(query, f.FSumNum), row, sum);
      query.PrepareAggregateValue(f, rcStdDev, type, staging);
      SetColumnValue(column, row, staging);
      uint8_t one[4];
      PutLE32(one, 1);
      SetColumnValue(Column(query, f.FCountNum), row, one);
      return;
    }
    default:
      if (f.FCalculationType == rcCount && input.DataType == dtBlob) {
        uint8_t one[4];
        PutLE32(one, 1);
        SetColumnValue(column, row, one);
        return;
      }
      query.PrepareAggregateValue(f, f.FCalculationType, type, staging);
      if (f.FCalculationType == rcNone && type != column.DataType)
        ConvertInPlace(type, static_cast<uint16_t>(size), input.DataDecimals, column.DataType,
                       column.DataSize, column.DataDecimals, staging);
      if (column.DataType == dtString) EndStagedText(column, staging);
      SetColumnValue(column, row, staging);
      return;
  }
}

}  // namespace

// Decides once what FillResultRow, MergeGroupRow and EvaluateRowExpressions would otherwise work
// out for each row. The plans hold plain pointers to tables and field definitions, so they must be
// made again if those are replaced.
void TDataQuery::PrepareFillPlan() {
  // One entry per result field, in the same order. FillResultRow takes the plan as present when
  // the sizes match, and an entry without a Source sends its field down the general path.
  FRun.FillPlan().assign(Clauses().ResultFields.size(), TStatementRun::TFillStep{});
  for (size_t n = 0; n < Clauses().ResultFields.size(); ++n) {
    const TResultField& f = *Clauses().ResultFields[n];
    if (f.FIsExpression || f.FCountAll || f.FCalculationType != rcNone) continue;
    const TExpToken* input = f.FExpressionTokens;
    const auto* table = input != nullptr ? dynamic_cast<TSourceTable*>(input->DataSource) : nullptr;
    if (table == nullptr || table->FDataCursor == nullptr ||
        input->FieldNumber >= kRecordHashFieldNum)
      continue;
    const TFieldDefinition& source = *table->FDataCursor->GetFieldDefinition(input->FieldNumber);
    const TFieldDefinition& column = Column(*this, f.FResultNum);
    // A planned column is copied byte for byte, so type, size and decimals must all agree. The
    // record buffer must already hold the flag byte and the value: a 4-byte column at offset 10
    // needs at least 15 bytes.
    if (table->FCurRecordBuffer.size() < size_t{source.Offset} + 1u + source.DataSize ||
        source.DataType == dtBlob || source.ExpressionField || source.DataType != column.DataType ||
        source.DataSize != column.DataSize || source.DataDecimals != column.DataDecimals)
      continue;
    FRun.FillPlan()[n] = TStatementRun::TFillStep{table, &source, &column};
  }
  PlanFillRuns();
  FRun.MergePlan().clear();
  FRun.SetMergePlanned(true);
  for (const auto& f : Clauses().ResultFields) {
    const TResultCalculation calc = f->FCalculationType;
    if (calc == rcNone) continue;
    // The merge plan is all or nothing. AVG and STDDEV need helper columns and a list needs BLOB
    // calls, so a single such field drops the plan and MergeGroupRow takes its full loop.
    if (calc != rcSum && calc != rcRunSum && calc != rcMin && calc != rcMax && calc != rcCount) {
      FRun.MergePlan().clear();
      FRun.SetMergePlanned(false);
      break;
    }
    FRun.MergePlan().push_back(TStatementRun::TMergeStep{&Column(*this, f->FResultNum), calc});
  }
  // Statements without row expressions (point selects run often) make none.
  FRun.RowPrograms().clear();
  for (size_t n = 0; n < Clauses().ResultFields.size(); ++n) {
    const TResultField& f = *Clauses().ResultFields[n];
    // For an aggregate over an expression, such as SUM(a + b), only the argument is compiled;
    // StoreInput applies the calculation to its value. Expressions over finished aggregates are
    // left to EvaluateAggregateExpressions.
    if (!f.FIsExpression || f.FIsAggregateExpression || f.FExpressionTokens == nullptr) continue;
    TExpToken* node =
        f.FCalculationType == rcNone ? f.FExpressionTokens : f.FExpressionTokens->GetArgument(0);
    if (FRun.RowPrograms().empty()) FRun.RowPrograms().resize(Clauses().ResultFields.size());
    FRun.RowPrograms()[n].Compile(node, reinterpret_cast<intptr_t>(this), &PlaceSourceColumn);
  }
}

// Finds neighbouring planned columns that also lie next to each other, in the same order, in both
// the source record and the result row, so that FillRun can move them with one copy.
void TDataQuery::PlanFillRuns() {
  std::vector<TStatementRun::TFillStep>& plan = FRun.FillPlan();
  FRun.FillRuns().clear();
  // A column takes one flag byte and then its value. After a 4-byte column at offset 20 the next
  // must start at 25, and the same must hold on the source side with its own offsets.
  auto follows = [](const TStatementRun::TFillStep& a, const TStatementRun::TFillStep& b) {
    return a.Source != nullptr && b.Source != nullptr && a.Table == b.Table &&
           b.Source->Offset == a.Source->Offset + 1u + a.Source->DataSize &&
           b.Column->Offset == a.Column->Offset + 1u + a.Column->DataSize;
  };
  for (size_t n = 0; n < plan.size();) {
    size_t end = n + 1;
    while (end < plan.size() && follows(plan[end - 1], plan[end])) ++end;
    if (end - n >= 2) {
      const TStatementRun::TFillStep& last = plan[end - 1];
      // The length runs from the first flag to the end of the last value: columns of 4 and 8 bytes
      // at 20 and 25 give 25 + 1 + 8 - 20 = 14. Offsets in Flags and Texts count from the run's
      // start, here 0 and 5 for the flags, so they fit source and result alike.
      TStatementRun::TFillRun run{
          n, end - n, last.Column->Offset + 1u + last.Column->DataSize - plan[n].Column->Offset};
      for (size_t k = n; k < end; ++k) {
        const TFieldDefinition& column = *plan[k].Column;
        const uint32_t at = column.Offset - plan[n].Column->Offset;
        run.Flags.push_back(at);
        if (column.DataType == dtString) run.Texts.emplace_back(at + 1u, column.DataSize);
      }
      FRun.FillRuns().push_back(std::move(run));
    }
    // Runs are added in rising order of First and do not overlap, which lets FillResultRow follow
    // them with a single index.
    n = end;
  }
}

namespace {

// A planned column's value from its source record, as a read into a value
// and a store of it: a NULL leaves the column as it is, a text ends at its
// NUL and the bytes after it are zero.
void FillColumn(const TStatementRun::TFillStep& step, uint8_t* RecordBuffer) {
  const uint8_t* from = step.Table->FCurRecordBuffer.data() + step.Source->Offset;
  if (from[0] == 0) return;
  uint8_t* to = RecordBuffer + step.Column->Offset;
  to[0] = 1;
  if (step.Column->DataType == dtString) {
    const size_t size = step.Column->DataSize;
    // The scan stops one byte before the end, so a text always keeps a closing NUL. In a 12-byte
    // column, "S1" has length 2 and the other 10 bytes are cleared.
    const size_t length =
        size > 0 ? strnlen(reinterpret_cast<const char*>(from + 1), size - 1) : 0;
    std::memcpy(to + 1, from + 1, length);
    std::memset(to + 1 + length, 0, size - length);
  } else {
    std::memcpy(to + 1, from + 1, step.Column->DataSize);
  }
}

// The columns of Run as FillColumn leaves them: where none is NULL, their
// flags and values in one copy, then each flag set and each text ended as
// FillColumn ends it.
void FillRun(const std::vector<TStatementRun::TFillStep>& plan, const TStatementRun::TFillRun& run,
             uint8_t* RecordBuffer) {
  const TStatementRun::TFillStep* steps = plan.data() + run.First;
  const uint8_t* from = steps[0].Table->FCurRecordBuffer.data() + steps[0].Source->Offset;
  // The flags are looked at before anything is written, because one copy would also carry over the
  // bytes of a NULL column. A single NULL sends the whole run through FillColumn, column by
  // column.
  for (const uint32_t at : run.Flags) {
    if (from[at] != 0) continue;
    for (size_t k = 0; k < run.Count; ++k) FillColumn(steps[k], RecordBuffer);
    return;
  }
  uint8_t* to = RecordBuffer + steps[0].Column->Offset;
  std::memcpy(to, from, run.Bytes);
  // Any nonzero source flag counts as set, while the result row's flag is written as 1.
  for (const uint32_t at : run.Flags) to[at] = 1;
  for (const auto& [at, size] : run.Texts) {
    const size_t length = size > 0 ? strnlen(reinterpret_cast<const char*>(to + at), size - 1) : 0;
    std::memset(to + at + length, 0, size - length);
  }
}

}  // namespace

// Fills the columns that come straight from source columns, and COUNT(*); expressions are left to
// EvaluateRowExpressions. Aggregate columns are stored as a group of one row, ready for
// MergeGroupRow. It works without a plan too, only by the general path.
void TDataQuery::FillResultRow(uint8_t* RecordBuffer) {
  const bool planned = FRun.FillPlan().size() == Clauses().ResultFields.size();
  size_t nextRun = 0;
  const std::vector<TStatementRun::TFillRun>& runs = FRun.FillRuns();
  for (size_t n = 0; n < Clauses().ResultFields.size(); ++n) {
    const auto& f = Clauses().ResultFields[n];
    if (f->FIsExpression) continue;
    if (planned && FRun.FillPlan()[n].Source != nullptr) {
      if (nextRun < runs.size() && runs[nextRun].First == n) {
        FillRun(FRun.FillPlan(), runs[nextRun], RecordBuffer);
        // The loop's own increment supplies the last step: a run of 3 starting at field 2 sets n
        // to 4, and the loop goes on with field 5.
        n += runs[nextRun].Count - 1;
        ++nextRun;
        continue;
      }
      FillColumn(FRun.FillPlan()[n], RecordBuffer);
      continue;
    }
    if (f->FCountAll) {
      uint8_t one[4];
      PutLE32(one, 1);
      SetColumnValue(Column(*this, f->FResultNum), RecordBuffer, one);
      continue;
    }
    TExpToken* input =
        f->FCalculationType == rcNone ? f->FExpressionTokens : f->FExpressionTokens->GetArgument(0);
    if (input == nullptr) continue;
    // Loads the argument's value from the source into its node, where StoreInput reads it.
    ReadSourceField(reinterpret_cast<intptr_t>(this), nullptr, input);
    StoreInput(*this, *f, RecordBuffer, *input);
  }
}

void TDataQuery::EvaluateRowExpressions(uint8_t* RecordBuffer) {
  const bool compiled = FRun.RowPrograms().size() == Clauses().ResultFields.size();
  for (size_t n = 0; n < Clauses().ResultFields.size(); ++n) {
    const auto& f = Clauses().ResultFields[n];
    // Fields without a program fall through to the test below, which skips plain columns and
    // expressions over aggregates and evaluates what remains from its tree.
    if (compiled && !FRun.RowPrograms()[n].Empty()) {
      FRun.RowPrograms()[n].Run();
      StoreInput(*this, *f, RecordBuffer, *FRun.RowPrograms()[n].Root());
      continue;
    }
    if (!f->FIsExpression || f->FIsAggregateExpression) continue;
    TExpToken* node =
        f->FCalculationType == rcNone ? f->FExpressionTokens : f->FExpressionTokens->GetArgument(0);
    if (node == nullptr) continue;
    EvaluateOnSourceRow(node);
    StoreInput(*this, *f, RecordBuffer, *node);
  }
}

// Turns an input in place into the form CombineAggregateValue can add up. Buffer must have room
// for the widened value, so a 2-byte SmallInt may need 8 bytes here.
void TDataQuery::PrepareAggregateValue(const TResultField& Field, TResultCalculation Calculation,
                                       uint8_t Type, uint8_t* Buffer) {
  switch (Calculation) {
    case rcSum:
    case rcRunSum:
    case rcAvg: {
      // With a helper column the sum is kept in 64 bits: three values of 2,000,000,000 make
      // 6,000,000,000, which no 32-bit column could hold.
      const uint8_t target =
          Calculation == rcAvg && Field.FSumNum != 0 ? dtLargeInt : Field.FResultDataType;
      ConvertInPlace(Type, Field.FDataSize, Field.FDataDecimals, target,
                     TypeSize(target, Field.FResultDataSize), Field.FResultDataDecimals, Buffer);
      return;
    }
    case rcStdDevSum:
      PutFloat(Buffer, ToFloat(Type, Buffer));
      return;
    case rcStdDev: {
      const double v = ToFloat(Type, Buffer);
      PutFloat(Buffer, v * v);
      return;
    }
    case rcCount:
      PutLE32(Buffer, 1);
      return;
    default:
      return;
  }
}

// ---- Folding rows ----

void TDataQuery::CombineAggregateValue(TResultCalculation Calculation, uint8_t DataType,
                                       bool GroupIsNull, uint8_t* GroupValue,
                                       const uint8_t* NewValue, uint8_t Decimals) {
  const uint16_t size = TypeSize(DataType, 0);
  switch (Calculation) {
    case rcCount:
      // GroupIsNull is not consulted for COUNT; MergeGroupRow passes a group count that is already
      // set.
      PutLE32(GroupValue, GetLE32(GroupValue) + GetLE32(NewValue));
      return;
    case rcStdDev:
    case rcStdDevSum:
      PutFloat(GroupValue, (GroupIsNull ? 0 : GetFloat(GroupValue)) + GetFloat(NewValue));
      return;
    case rcSum:
    case rcRunSum:
    case rcAvg:
      if (GroupIsNull) {
        std::memcpy(GroupValue, NewValue, size != 0 ? size : kBCDRecordSize);
        return;
      }
      switch (DataType) {
        case dtInteger:
        case dtDate:
        case dtTime:
          // The unsigned addition also serves negative values, as -1 + 5 gives 4 in two's
          // complement, and a sum past 32 bits wraps around.
          PutLE32(GroupValue, GetLE32(GroupValue) + GetLE32(NewValue));
          return;
        case dtLargeInt:
          PutLE64(GroupValue, GetLE64(GroupValue) + GetLE64(NewValue));
          return;
        case dtFloat:
        case dtTimestamp:
          PutFloat(GroupValue, GetFloat(GroupValue) + GetFloat(NewValue));
          return;
        case dtBCD:
          // Adding in 1/10,000 keeps the sum exact: 1.25 + 2.5 is 12,500 + 25,000 = 37,500,
          // written back as 3.75 with the column's decimals.
          CurrencyToBCD(Decimals, GroupValue, BCDToCurrency(GroupValue) + BCDToCurrency(NewValue));
          return;
        default:
          return;
      }
    case rcMin:
    case rcMax: {
      if (GroupIsNull) {
        std::memcpy(GroupValue, NewValue, size != 0 ? size : kBCDRecordSize);
        return;
      }
      int order = 0;
      switch (DataType) {
        case dtString:
          order = CompareLocaleText(static_cast<uint32_t>(FLocaleID),
                                    reinterpret_cast<const char*>(NewValue),
                                    reinterpret_cast<const char*>(GroupValue), 0, false);
          break;
        case dtFloat:
        case dtTimestamp: {
          const double a = GetFloat(NewValue), b = GetFloat(GroupValue);
          order = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
        case dtBCD: {
          const int64_t a = BCDToCurrency(NewValue), b = BCDToCurrency(GroupValue);
          order = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
        default: {
          const int64_t a = GetWidenedInteger(DataType, NewValue);
          const int64_t b = GetWidenedInteger(DataType, GroupValue);
          order = a < b ? -1 : a > b ? 1 : 0;
          break;
        }
      }
      // On a tie the group keeps the value it has. Texts that are equal in the locale's order can
      // differ in their bytes, so the one met first stays.
      if ((Calculation == rcMin && order < 0) || (Calculation == rcMax && order > 0)) {
        std::memcpy(GroupValue, NewValue,
                    DataType == dtString ? strlen(reinterpret_cast<const char*>(NewValue)) + 1
                    : size != 0          ? size
                                         : kBCDRecordSize);
      }
      return;
    }
    default:
      return;
  }
}

// Folds NewRow, which must stand for a single source row, into GroupRow. Columns without a
// calculation are left alone, so the group keeps those of its first row.
void TDataQuery::MergeGroupRow(uint8_t* NewRow, uint8_t* GroupRow) {
  // Returns whether NewRow had a value, whether it was copied or combined; the averages count a
  // row only on true. A NULL in NewRow changes nothing.
  auto fold = [&](const TFieldDefinition& target, TResultCalculation how, uint8_t type) {
    if (ColumnIsNull(target, NewRow)) return false;
    if (ColumnIsNull(target, GroupRow))
      SetColumnValue(target, GroupRow, ColumnValue(target, NewRow));
    else
      CombineAggregateValue(how, type, false, ColumnValue(target, GroupRow),
                            ColumnValue(target, NewRow), target.DataDecimals);
    return true;
  };
  // COUNT, SUM, RUNSUM, MIN and MAX: one column each; a group's COUNT over
  // nothing but NULLs is 0.
  auto foldPlain = [&](const TFieldDefinition& column, TResultCalculation calc) {
    if (calc != rcCount) {
      fold(column, calc, column.DataType);
    } else if (!fold(column, rcCount, dtInteger) && ColumnIsNull(column, GroupRow)) {
      const uint8_t zero[4] = {};
      SetColumnValue(column, GroupRow, zero);
    }
  };
  if (FRun.MergePlanned()) {
    // Only those calculations, with the columns found once.
    for (const TStatementRun::TMergeStep& step : FRun.MergePlan())
      foldPlain(*step.Column, step.Calculation);
    return;
  }
  TDataCursor& result = *FResultTable;
  for (const auto& f : Clauses().ResultFields) {
    const TResultCalculation calc = f->FCalculationType;
    if (calc == rcNone) continue;
    const TFieldDefinition& column = Column(*this, f->FResultNum);
    if (calc == rcList) {
      if (ColumnIsNull(column, NewRow)) continue;
      // The new row's list is open in this cursor: read, then released.
      int32_t size = 0;
      result.OpenBlob(f->FResultNum, NewRow, kBlobOpenForReading, {}, size);
      // The extra byte keeps the buffer from being empty when the list has no bytes.
      std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)) + 1, 0);
      int32_t got = 0;
      if (size > 0) result.GetBlob(f->FResultNum, NewRow, 0, bytes.data(), size, got, false);
      // The list was opened for writing when AppendToBlob filled the row and again for reading
      // just above, so it is released twice. Its bytes were copied out before that.
      result.FreeBlob(f->FResultNum, NewRow, {});
      result.FreeBlob(f->FResultNum, NewRow, {});
      // The separator goes in only when the group already has a list, so none leads or trails:
      // "a", then "a,b" with a comma.
      if (!ColumnIsNull(column, GroupRow))
        AppendToBlob(result, f->FResultNum, GroupRow,
                     reinterpret_cast<const uint8_t*>(f->FListSeparator.data()),
                     static_cast<int32_t>(f->FListSeparator.size()));
      AppendToBlob(result, f->FResultNum, GroupRow, bytes.data(), got);
      continue;
    }
    auto countOne = [&] {
      const TFieldDefinition& count = Column(*this, f->FCountNum);
      // Adds 1 and does not read NewRow's own count, which relies on NewRow being one source row.
      // A group whose earlier inputs were all NULL has no count yet and starts from 0.
      const uint32_t n = ColumnIsNull(count, GroupRow) ? 0 : GetLE32(ColumnValue(count, GroupRow));
      uint8_t value[4];
      PutLE32(value, n + 1);
      SetColumnValue(count, GroupRow, value);
    };
    switch (calc) {
      case rcAvg:
        if (f->FSumNum != 0) {
          if (fold(Column(*this, f->FSumNum), rcAvg, dtLargeInt)) countOne();
        } else if (fold(column, rcAvg, column.DataType)) {
          countOne();
        }
        break;
      case rcStdDev:
        // The squares and the plain sum are set together for each input, so the row is counted on
        // one of the two folds only.
        fold(column, rcStdDev, dtFloat);
        if (fold(Column(*this, f->FSumNum), rcStdDevSum, dtFloat)) countOne();
        break;
      default:
        foldPlain(column, calc);
        break;
    }
  }
}

// ---- Finishing ----

void TDataQuery::FinishAggregates(uint8_t* RecordBuffer) {
  // Run this once per group, after its last row is folded in. It overwrites totals with results:
  // without a helper column an average's sum sits in the result column, and a deviation's column
  // holds the squares, so a second pass would compute from finished values.
  for (const auto& f : Clauses().ResultFields) {
    const TFieldDefinition& column = Column(*this, f->FResultNum);
    if (f->FCalculationType == rcAvg) {
      const TFieldDefinition& sum = Column(*this, f->FSumNum != 0 ? f->FSumNum : f->FResultNum);
      // No sum means that every input was NULL, and the average then stays NULL.
      if (ColumnIsNull(sum, RecordBuffer)) continue;
      const TFieldDefinition& countField = Column(*this, f->FCountNum);
      const int64_t count = ColumnIsNull(countField, RecordBuffer)
                                ? 0
                                : static_cast<int32_t>(GetLE32(ColumnValue(countField, RecordBuffer)));
      // Both pointers can name the same bytes when there is no helper column, so each case reads
      // the total before it writes the value.
      uint8_t* value = ColumnValue(column, RecordBuffer);
      const uint8_t* total = ColumnValue(sum, RecordBuffer);
      switch (column.DataType) {
        case dtInteger:
        case dtDate:
        case dtTime: {
          const int64_t s = f->FSumNum != 0 ? static_cast<int64_t>(GetLE64(total))
                                            : GetWidenedInteger(column.DataType, total);
          // Integer averages drop the fraction towards zero, 7 / 2 giving 3 and -7 / 2 giving -3,
          // unlike the BCD case below.
          PutLE32(value, static_cast<uint32_t>(count == 0 ? 0 : s / count));
          break;
        }
        case dtLargeInt: {
          const auto s = static_cast<int64_t>(GetLE64(total));
          PutLE64(value, static_cast<uint64_t>(count == 0 ? 0 : s / count));
          break;
        }
        case dtFloat:
        case dtTimestamp:
          PutFloat(value, count == 0 ? 0 : GetFloat(total) / static_cast<double>(count));
          break;
        case dtBCD:
          CurrencyToBCD(column.DataDecimals, value,
                        count == 0 ? 0 : DivideRounded(BCDToCurrency(total), count));
          break;
        default:
          break;
      }
      // With a helper column only the sum was stored, so the result column counts as NULL until
      // its flag is set here.
      RecordBuffer[column.Offset] = 1;
    } else if (f->FCalculationType == rcStdDev) {
      const TFieldDefinition& sumField = Column(*this, f->FSumNum);
      if (ColumnIsNull(sumField, RecordBuffer)) continue;
      const TFieldDefinition& countField = Column(*this, f->FCountNum);
      const double n = ColumnIsNull(countField, RecordBuffer)
                           ? 0
                           : static_cast<int32_t>(GetLE32(ColumnValue(countField, RecordBuffer)));
      const double s = GetFloat(ColumnValue(sumField, RecordBuffer));
      const double q = GetFloat(ColumnValue(column, RecordBuffer));
      double deviation = 0;
      if (n > 1) {
        // Rounding can leave the variance a hair below zero.
        const double variance = (q - s * s / n) / (n - 1);
        deviation = variance > 0 ? std::sqrt(variance) : 0;
      }
      PutFloat(ColumnValue(column, RecordBuffer), deviation);
      RecordBuffer[column.Offset] = 1;
    }
  }
}

// The expressions read the result row itself, so FinishAggregates must have run on it first;
// before that an average's column may still hold its sum.
void TDataQuery::EvaluateAggregateExpressions(uint8_t* RecordBuffer) {
  for (const auto& f : Clauses().ResultFields) {
    if (!f->FIsAggregateExpression) continue;
    TExpToken* tree = f->FExpressionTokens;
    EvaluateOnResultRow(this, RecordBuffer, tree);
    const TFieldDefinition& column = Column(*this, f->FResultNum);
    // StoreInput leaves a column untouched for a NULL, so an old value is cleared first and a NULL
    // result shows as NULL.
    if (column.DataType != dtBlob) SetColumnNull(column, RecordBuffer);
    StoreInput(*this, *f, RecordBuffer, *tree);
  }
}

// ---- Running sums ----

void TDataQuery::CopyRunningSums(const uint8_t* From, uint8_t* To) {
  for (const auto& f : Clauses().ResultFields) {
    if (f->FCalculationType != rcRunSum) continue;
    const TFieldDefinition& column = Column(*this, f->FResultNum);
    // A sum that is still NULL in From leaves the one in To as it is.
    if (!ColumnIsNull(column, From)) SetColumnValue(column, To, ColumnValue(column, From));
  }
}

// Running carries the totals from row to row, and each Row gets the total so far in place of its
// own amount. Amounts 5, NULL and 7 come out as 5, 5 and 12.
void TDataQuery::AddRunningSums(uint8_t* Running, uint8_t* Row) {
  for (const auto& f : Clauses().ResultFields) {
    if (f->FCalculationType != rcRunSum) continue;
    const TFieldDefinition& column = Column(*this, f->FResultNum);
    const bool wasNull = ColumnIsNull(column, Running);
    if (!ColumnIsNull(column, Row)) {
      CombineAggregateValue(rcRunSum, column.DataType, wasNull, ColumnValue(column, Running),
                            ColumnValue(column, Row), column.DataDecimals);
      // CombineAggregateValue writes only the value bytes, so the flag is set here for the first
      // amount.
      Running[column.Offset] = 1;
    }
    // If Running was NULL before, the row's own value, or its NULL, is already the total and needs
    // no write.
    if (!wasNull) SetColumnValue(column, Row, ColumnValue(column, Running));
  }
}

}  // namespace kormel
