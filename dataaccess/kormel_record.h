// TKORMELRecord: one record the engine hands to application code (trigger
// and record error events), with fields like a dataset's. Inside is a
// TKORMELRecordDataSet, a dataset of exactly one record whose every
// framework buffer is the engine's own record buffer: values are read from
// and written into that buffer, so what a before-trigger or an error handler
// writes is what the engine posts or retries with. Nothing is fetched or
// posted by the record itself.
//
// Writes are taken only in the edit, insert and set-key states and ignored
// otherwise; the old-value state reads the old record buffer (NULL for every
// field when the engine gave none) and ignores writes. Between events the
// record points at buffers the engine may reuse: it means something only
// during the event that received it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/kormel_dataset.h"
#include "engine/core/data_session.h"

namespace kormel {

class TKORMELRecordDataSet : public TKORMELBaseDataSet {
 public:
  explicit TKORMELRecordDataSet(classlib::TComponent* Owner = nullptr)
      : TKORMELBaseDataSet(Owner) {}
  ~TKORMELRecordDataSet() override;

  // Shows the record; refreshes an open dataset, opens a closed one.
  void Attach(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
              const uint8_t* OldRecordBuffer, bool PhysicalFields);
  uint8_t* RecordBuffer() const { return FRecordBuffer; }

  bool ActiveRecordBuffer(classlib::TRecordBuffer& Buffer) override;
  bool GetFieldData(classlib::TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(classlib::TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  int64_t GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) override;
  void CloseBlob(classlib::TField* Field) override;
  std::unique_ptr<classlib::TStream> CreateBlobStream(classlib::TField* Field,
                                                      classlib::TBlobStreamMode Mode) override;
  void SetStateFieldValue(classlib::TDataSetState State, classlib::TField* Field,
                          const classlib::TVariant& Value) override;
  bool GetIsIndexField(classlib::TField* Field) override;

 protected:
  classlib::TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
  void FreeRecordBuffer(classlib::TRecordBuffer& Buffer) override { Buffer = nullptr; }
  classlib::TGetResult GetRecord(classlib::TRecordBuffer Buffer, classlib::TGetMode GetMode,
                                 bool DoCheck) override;
  int GetRecordSize() override { return FHandle != nullptr ? FHandle->RecordSize() : 0; }
  int GetRecordCount() override { return 1; }
  int GetRecNo() override { return FRecordNumber; }
  bool GetCanModify() override { return true; }
  bool IsCursorOpen() override { return FHandle != nullptr && FOpen; }
  void GetBookmarkData(classlib::TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(classlib::TRecordBuffer, const uint8_t*) override {}
  classlib::TBookmarkFlag GetBookmarkFlag(classlib::TRecordBuffer) override {
    return classlib::TBookmarkFlag::bfCurrent;
  }
  void SetBookmarkFlag(classlib::TRecordBuffer, classlib::TBookmarkFlag) override {}
  void InternalFirst() override { FPosition = 0; }
  void InternalLast() override { FPosition = 2; }
  void InternalGotoBookmark(const uint8_t*) override {}
  void InternalSetToRecord(classlib::TRecordBuffer) override {}
  void InternalInitRecord(classlib::TRecordBuffer) override {}
  void InitRecord(classlib::TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;

 private:
  void GetIndexInfo();

  bool FPhysicalFields = false;
  bool FOpen = false;
  int32_t FPosition = 0;
  std::array<uint16_t, kMaxKeyFields> FIndexFieldMap{};
  int32_t FIndexFieldCount = 0;
  int32_t FRecordNumber = 0;
  uint8_t* FRecordBuffer = nullptr;
  const uint8_t* FOldRecordBuffer = nullptr;
};

class TKORMELRecord : public TCallbackObject {
 public:
  TKORMELRecord() : FRecordDataSet(std::make_unique<TKORMELRecordDataSet>()) {}

  int FieldCount() const { return FRecordDataSet->FieldCount(); }
  classlib::TFields& Fields() { return FRecordDataSet->Fields(); }
  bool Modified() const { return FRecordDataSet->Modified(); }
  int RecNo() { return FRecordDataSet->RecNo(); }
  int RecordSize() const;
  // 0 and "" before the first Attach.
  int32_t RecordID() const;
  std::string RecordHash() const;
  classlib::TField* FieldByName(const std::string& FieldName) const {
    return FRecordDataSet->FieldByName(FieldName);
  }
  classlib::TField* FindField(const std::string& FieldName) const {
    return FRecordDataSet->FindField(FieldName);
  }
  std::vector<std::string> GetFieldNames() const { return FRecordDataSet->GetFieldNames(); }
  std::unique_ptr<classlib::TStream> CreateBlobStream(classlib::TField* Field,
                                                      classlib::TBlobStreamMode Mode) {
    return FRecordDataSet->CreateBlobStream(Field, Mode);
  }
  int64_t GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
    return FRecordDataSet->GetBlobFieldData(FieldNo, Buffer);
  }

  void Attach(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
              const uint8_t* OldRecordBuffer, bool PhysicalFields) {
    FRecordDataSet->Attach(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, PhysicalFields);
  }
  void BeginEdit() { FRecordDataSet->Edit(); }
  // Posts a modified record (into the engine's buffer), else cancels.
  void EndEdit();
  bool Editing() const { return FRecordDataSet->State() == classlib::TDataSetState::dsEdit; }
  TKORMELRecordDataSet* RecordDataSet() const { return FRecordDataSet.get(); }

 private:
  std::unique_ptr<TKORMELRecordDataSet> FRecordDataSet;
};

}  // namespace kormel
