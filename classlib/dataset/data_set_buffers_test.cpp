/*
 * Checks how the dataset framework treats buffers and notifications in unusual conditions: one
 * foreign buffer shared by all rows, a fetch that raises, and an exception that passes while
 * controls are disabled. The first test drives a small dataset over a byte array, whose cursor is
 * a position from 0 to 2 around a single record. The other two use a memory dataset with numbered
 * records, and move it after or during the disturbance to show that it still works.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "classlib/dataset/data_set.h"
#include "classlib/dataset/testing/data_set_fixture.h"

namespace classlib::testing {
namespace {

// A dataset over one record buffer that belongs to someone else: every
// buffer the framework asks for is that one, and none is ever freed.
class TOneRecordDataSet : public TDataSet {
 public:
  explicit TOneRecordDataSet(uint8_t* record) : TDataSet(nullptr), record_(record) {
    FieldDefs().Add("V", ftInteger);
  }
  // Closing has to happen here, because the base destructor can no longer reach the overrides of
  // this class.
  ~TOneRecordDataSet() override {
    Destroying();
    Close();
  }
  int frees = 0;

  // Byte 0 tells whether there is a value and bytes 1 to 4 hold the integer. With a null buffer
  // the call only answers whether the field has a value.
  bool GetFieldData(TField* field, void* buffer) override {
    if (record_[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, record_ + 1, 4);
    return field != nullptr;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    if (State() != TDataSetState::dsEdit) return;
    record_[0] = buffer != nullptr;
    if (buffer != nullptr) std::memcpy(record_ + 1, buffer, 4);
    DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override { return record_; }
  void FreeRecordBuffer(TRecordBuffer&) override { ++frees; }
  // Position 0 is before the record, 1 on it and 2 after it. The clamp turns a second gmNext at
  // the end from 3 back into 2, so a single gmPrior still returns to the record.
  TGetResult GetRecord(TRecordBuffer, TGetMode mode, bool) override {
    if (mode == TGetMode::gmNext) ++position_;
    if (mode == TGetMode::gmPrior) --position_;
    if (position_ == 1) return TGetResult::grOK;
    position_ = std::clamp(position_, 0, 2);
    return position_ < 1 ? TGetResult::grBOF : TGetResult::grEOF;
  }
  int GetRecordSize() override { return 5; }
  void GetBookmarkData(TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(TRecordBuffer, const uint8_t*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return TBookmarkFlag::bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  void InternalGotoBookmark(const uint8_t*) override {}
  void InternalSetToRecord(TRecordBuffer) override { position_ = 1; }
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalOpen() override {
    InitFieldDefs();
    CreateFields();
    BindFields(true);
    open_ = true;
  }
  void InternalClose() override {
    BindFields(false);
    DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }
  int GetRecordCount() override { return 1; }

 private:
  uint8_t* record_;
  int position_ = 0;
  bool open_ = false;
};

TEST(DataSetBuffers, OneForeignBufferIsNeverZeroedOrFreed) {
  std::array<uint8_t, 16> record;
  record.fill(0xA5);
  record[0] = 1;
  const int32_t value = 41;
  std::memcpy(record.data() + 1, &value, 4);
  {
    TOneRecordDataSet ds(record.data());
    TDataSource source;
    source.SetDataSet(&ds);
    TRecordingLink link;
    link.SetBufferCount(5);
    link.SetDataSource(&source);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("V")->AsInteger(), 41);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    ds.Edit();
    ds.FieldByName("V")->SetAsInteger(42);
    ds.Post();
    ds.Refresh();
    EXPECT_EQ(ds.FieldByName("V")->AsInteger(), 42);
    ds.Close();
    // Five rows for the link and the spare behind them make six frees, although all six are the
    // same pointer.
    EXPECT_EQ(ds.frees, 6);
    ds.Open();
  }
  // The record ends at byte 4, so a write beyond GetRecordSize would disturb the fill pattern
  // here.
  for (size_t i = 5; i < record.size(); ++i) EXPECT_EQ(record[i], 0xA5) << i;
  EXPECT_EQ(record[1], 42);
}

TEST(DataSetBuffers, AFailedFetchRaisesAndLeavesTheWindowUsable) {
  TMemoryDataSet ds;
  FillNumbered(ds, 3);
  ds.Next();
  ds.FailNext(TMemoryDataSet::TFailure::fGetRecord);
  // The failing fetch raises; the next move reads the window again.
  TDataSource source;
  source.SetDataSet(&ds);
  // Last empties the window before its first fetch, so the raise leaves no rows, and First then
  // fills the window from the start.
  EXPECT_THROW(ds.Last(), EDatabaseError);
  ds.First();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
  ds.Last();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
}

TEST(DataSetControls, DisabledControlsComeBackWhenAnExceptionPasses) {
  TMemoryDataSet ds;
  FillNumbered(ds, 3);
  TDataSource source;
  source.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  try {
    TControlsDisabled disabled(&ds);
    ds.Next();
    throw EAbort();
  } catch (const EAbort&) {
  }
  EXPECT_FALSE(ds.ControlsDisabled());
  // The guard is destroyed during unwinding, and the move made under it arrives as one data set
  // change instead of a scroll.
  EXPECT_EQ(link.data_set_changes, 1);
}

}  // namespace
}  // namespace classlib::testing
