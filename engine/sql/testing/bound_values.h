// Parameter values of any type for a prepared statement, each with the same
// value as SQL text, and the execution that binds them in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"

namespace kormel::testing {

// One bound value and the same value as SQL text.
struct TBound {
  uint8_t Type = dtNone;
  uint16_t Size = 0;
  std::string Bytes;  // Size bytes; ignored when Null
  bool Null = false;
  std::string Literal;
};

inline TBound BoundInteger(int32_t v) {
  std::string bytes(4, '\0');
  PutLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(v));
  return {dtInteger, 4, bytes, false, std::to_string(v)};
}

inline TBound BoundFloat(double v, const std::string& literal) {
  std::string bytes(8, '\0');
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  PutLE64(reinterpret_cast<uint8_t*>(bytes.data()), bits);
  return {dtFloat, 8, bytes, false, literal};
}

// Text in a slot of Size bytes (the terminator included when it fits).
inline TBound BoundText(const std::string& text, uint16_t size) {
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), size));
  return {dtString, size, bytes, false, "'" + text + "'"};
}

inline TBound BoundDate(int32_t year, int32_t month, int32_t day) {
  int32_t number = 0;
  EXPECT_TRUE(TryEncodeDayNumber(year, month, day, number));
  std::string bytes(4, '\0');
  PutLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(number));
  char text[16];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", year, month, day);
  return {dtDate, 4, bytes, false, text};
}

inline TBound BoundBytes(const std::string& bytes) {
  return {dtBytes, static_cast<uint16_t>(bytes.size()), bytes, false, ""};
}

inline TBound BoundNull(uint8_t type, uint16_t size) {
  return {type, size, std::string(size, 'z'), true, "NULL"};
}

// Values in a caller's parameter buffer: a flag byte before each value,
// and a descriptor of each.
class TBoundBuffer {
 public:
  explicit TBoundBuffer(const std::vector<TBound>& values) : fields_(values.size()) {
    for (size_t n = 0; n < values.size(); ++n) {
      fields_[n].DataType = values[n].Type;
      fields_[n].DataSize = values[n].Size;
      fields_[n].Offset = static_cast<uint16_t>(buffer_.size());
      buffer_.push_back(values[n].Null ? 0 : 1);
      buffer_.insert(buffer_.end(), values[n].Bytes.begin(), values[n].Bytes.end());
      descriptors_.push_back(&fields_[n]);
    }
  }
  uint16_t Count() const { return static_cast<uint16_t>(descriptors_.size()); }
  TFieldDefinition* const* Descriptors() const { return descriptors_.data(); }
  int32_t Size() const { return static_cast<int32_t>(buffer_.size()); }
  const uint8_t* Values() const { return buffer_.data(); }

 private:
  std::vector<TFieldDefinition> fields_;
  std::vector<TFieldDefinition*> descriptors_;
  std::vector<uint8_t> buffer_;
};

// Executes the prepared statement with Values bound in order (the
// statement's errors pass on), writing its plan when asked.
inline void ExecuteBound(TQueryStatement& statement, const std::vector<TBound>& values,
                         bool generatePlan = false) {
  const TBoundBuffer bound(values);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, bound.Count(), bound.Descriptors(), bound.Size(),
                             bound.Values(), {.GeneratePlan = generatePlan}, plan);
}

}  // namespace kormel::testing
