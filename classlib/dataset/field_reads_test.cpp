// The reads of a field's value on the stack beside the same reads through a
// zero-filled heap image (the way a value of any width is read): strings of
// every width around the stack's bound, full, short and empty, from a
// dataset that writes only the characters of a string and one that writes
// the whole image, NULLs, and the converted reads of dates, times and BCD.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classlib/dataset/fields.h"
#include "classlib/dataset/testing/memory_data_set.h"
#include "classlib/testing/conversion_testing.h"

namespace classlib::testing {
namespace {

// Hands out a string's characters only, without the zeros after them, as a
// dataset that keeps strings by their length would: the reader must supply
// the zero-filled rest itself.
class TCharactersOnlyDataSet : public TMemoryDataSet {
 public:
  bool GetFieldData(TField* field, void* buffer) override {
    if (field->DataType() != ftString || buffer == nullptr)
      return TMemoryDataSet::GetFieldData(field, buffer);
    std::vector<uint8_t> image(static_cast<size_t>(field->DataSize()));
    if (!TMemoryDataSet::GetFieldData(field, image.data())) return false;
    std::memcpy(buffer, image.data(),
                strnlen(reinterpret_cast<const char*>(image.data()), image.size()));
    return true;
  }
  using TDataSet::GetFieldData;
};

// The text of a string field read through a zero-filled heap image.
std::string HeapText(TField& field) {
  std::vector<uint8_t> image(static_cast<size_t>(std::max(field.DataSize(), 1)), 0);
  if (!field.GetData(image.data())) return "";
  const char* text = reinterpret_cast<const char*>(image.data());
  return std::string(text, strnlen(text, static_cast<size_t>(field.Size())));
}

template <class DataSet>
void CheckStringWidths() {
  for (const int width : {1, 20, 254, 255, 256, 257, 300}) {
    for (const size_t length : {size_t{0}, size_t{1}, static_cast<size_t>(width),
                                static_cast<size_t>(width) + 5}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", text of " + std::to_string(length));
      DataSet ds;
      ds.FieldDefs().Add("S", ftString, width);
      ds.Open();
      ds.Append();
      TField* field = ds.FieldByName("S");
      EXPECT_EQ(field->AsString(), "");
      field->SetAsString(std::string(length, 'q'));
      ds.Post();
      EXPECT_EQ(field->AsString(), HeapText(*field));
      EXPECT_EQ(field->AsString(), std::string(std::min(length, static_cast<size_t>(width)), 'q'));
      ds.Edit();
      field->Clear();
      ds.Post();
      EXPECT_TRUE(field->IsNull());
      EXPECT_EQ(field->AsString(), "");
    }
  }
}

TEST(FieldReads, StringsOfEveryWidthReadAsThroughAHeapImage) {
  CheckStringWidths<TMemoryDataSet>();
  CheckStringWidths<TCharactersOnlyDataSet>();
}

TEST(FieldReads, ConvertedReadsMatchTheNativeImageConverted) {
  struct Case {
    TFieldType type;
    int size;
    TVariant value;
  };
  const Case cases[] = {
      {ftDate, 0, TVariant::Date(DateOf(2024, 2, 29))},
      {ftTime, 0, TVariant::Date(TimeOf(23, 59, 59, 0))},
      {ftDateTime, 0, TVariant::Date(At(1899, 12, 30, 0))},
      {ftDateTime, 0, TVariant::Date(At(2024, 1, 2, 6))},
      {ftBCD, 4, TVariant::Currency(-1234500)},
      {ftInteger, 0, TVariant(-5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TMemoryDataSet ds;
    ds.FieldDefs().Add("F", c.type, c.size);
    ds.Open();
    ds.Append();
    TField* field = ds.FieldByName("F");
    uint8_t converted[16] = {};
    EXPECT_FALSE(field->GetData(converted, false));
    field->SetAsVariant(c.value);
    ds.Post();
    std::vector<uint8_t> native(static_cast<size_t>(std::max(field->DataSize(), 1)), 0);
    ASSERT_TRUE(field->GetData(native.data()));
    uint8_t expected[16] = {};
    ds.DataConvert(field, native.data(), expected, false);
    ASSERT_TRUE(field->GetData(converted, false));
    EXPECT_EQ(std::memcmp(converted, expected, sizeof converted), 0);
    EXPECT_TRUE(field->GetData(nullptr, false));
  }
}

}  // namespace
}  // namespace classlib::testing
