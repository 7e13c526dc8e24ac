// Binary and BLOB fields: raw bytes in the record, or a reference to
// contents that are read whole and written through a stream.
#include <algorithm>
#include <cstring>

#include "classlib/dataset/data_set.h"
#include "classlib/dataset/fields.h"

namespace classlib {

// --- TBinaryField

TBinaryField::TBinaryField(TComponent* owner, TFieldType type) : TField(owner) {
  SetDataType(type);
  SetSize(16);
}

// The whole record image comes back, padding included: 3 bytes stored in a 16-byte field read as
// 16 bytes. A failed ReadImage gives an empty string; a successful one must leave at least
// DataSize() bytes in image, or the copy would run past its end.
std::string TBinaryField::AsString() const {
  std::vector<uint8_t> image;
  if (!ReadImage(image)) return "";
  return std::string(image.begin(), image.begin() + std::max(DataSize(), 0));
}

// Fits the value to the field's width: with DataSize() at 16, 3 bytes are followed by 13 zeros and
// 20 bytes lose their last 4. The buffer has at least one byte, so SetData gets a real address
// even for a width of 0.
void TBinaryField::SetAsString(const std::string& value) {
  std::vector<uint8_t> image(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  std::memcpy(image.data(), value.data(), std::min(value.size(), static_cast<size_t>(std::max(DataSize(), 0))));
  SetData(image.data());
}

TVariant TBinaryField::AsVariant() const {
  // AsString turns a failed read into an empty string, so null has to be told apart beforehand.
  if (IsNull()) return TVariant::Null();
  const std::string bytes = AsString();
  return TVariant::Bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TBinaryField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  const std::vector<uint8_t> bytes = value.AsBytes();
  SetAsString(std::string(bytes.begin(), bytes.end()));
}

// --- TBlobField

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) { SetDataType(type); }

// Fetches the contents in full just to learn their length, so a call costs as much as a read.
// Without a dataset the answer is 0.
int64_t TBlobField::BlobSize() const {
  std::vector<uint8_t> data;
  return DataSet() != nullptr ? DataSet()->GetBlobFieldData(FieldNo(), data) : 0;
}

std::string TBlobField::AsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  std::vector<uint8_t> data;
  const int64_t size = DataSet()->GetBlobFieldData(FieldNo(), data);
  // The reported size and the bytes delivered may differ: the smaller one counts, and a negative
  // size gives an empty string.
  return std::string(data.begin(), data.begin() + std::clamp<int64_t>(size, 0, static_cast<int64_t>(data.size())));
}

void TBlobField::SetAsString(const std::string& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
}

TVariant TBlobField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  const std::string bytes = AsString();
  return TVariant::Bytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TBlobField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) return Clear();
  const std::vector<uint8_t> bytes = value.AsBytes();
  SetAsString(std::string(bytes.begin(), bytes.end()));
}

// Gives the contents as text, not as the byte array that TBlobField gives.
TVariant TMemoField::AsVariant() const {
  return IsNull() ? TVariant::Null() : TVariant(AsString());
}

void TBlobField::LoadFromStream(TStream& stream) { SetAsString(stream.ReadAll()); }

void TBlobField::SaveToStream(TStream& stream) const {
  const std::string value = AsString();
  stream.WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
}

void TBlobField::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

}  // namespace classlib
