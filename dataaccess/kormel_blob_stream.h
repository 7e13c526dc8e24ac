// TKORMELBlobStream: a stream over one BLOB field of the record that was
// active when the stream was made, through the cursor's open BLOB buffer.
//
// The BLOB is opened in the cursor (or, for a field already marked modified
// in this edit, its open buffer is used again) and released when the stream
// ends unless the field is marked modified: a changed BLOB stays open in the
// record buffer until the record is posted or cancelled. Several streams on
// one field share the cursor's buffer through its use count.
//
// A stream that could not open (no active record) reads and writes nothing.
// A stream that fell back to reading (a non-table dataset outside editing)
// writes nothing either: Write answers 0, SetSize and Truncate change
// nothing. A negative position reads and writes nothing; a negative size is
// refused.
#pragma once

#include <cstdint>

#include "classlib/dataset/fields.h"
#include "classlib/streams.h"

namespace kormel {

class TKORMELBaseDataSet;

class TKORMELBlobStream : public classlib::TStream {
 public:
  TKORMELBlobStream(classlib::TBlobField* Field, classlib::TBlobStreamMode Mode);
  ~TKORMELBlobStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return BlobSize(); }
  void Truncate();

 private:
  int32_t BlobSize();
  // The engine's buffer stays shared when the dataset shows its own copies
  // (filter and old-value states) or nothing has been written to it yet.
  bool OwnsOpen() const;
  // The position as a 32-bit BLOB offset; false when it is none.
  bool Offset(int32_t& Offset) const;

  classlib::TBlobField* FField;
  TKORMELBaseDataSet* FDataSet;
  uint8_t* FBuffer = nullptr;
  uint16_t FFieldNo = 0;
  bool FOpened = false;
  bool FWritable = false;
  bool FModified = false;
  int64_t FPosition = 0;
};

}  // namespace kormel
