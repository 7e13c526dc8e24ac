// A dataset over a vector of records, to drive the framework without the
// engine. Records are native images: per field of FieldDefs, in order, a
// present flag and the field's DataSize bytes; BLOB fields hold a 4-byte
// reference into a store of contents. Bookmarks are 4-byte record IDs that
// never change, so they survive deletes of other records.
//
// Record buffer: the record image, the calculated fields' slots
// (CalcFieldsSize), 8 bytes of record info (32-bit position, then the
// bookmark flag), then the bookmark.
//
// Tests inject failures of the next post, edit, delete or fetch, count live
// buffers and read the stored records directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classlib/dataset/data_set.h"

namespace classlib::testing {

class TMemoryDataSet : public TDataSet {
 public:
  enum class TFailure { fPost, fEdit, fDelete, fGetRecord };

  explicit TMemoryDataSet(TComponent* owner = nullptr);
  ~TMemoryDataSet() override;

  // The next `times` calls of that operation raise EDatabaseError(message).
  void FailNext(TFailure what, int times = 1, const std::string& message = "Injected failure");
  int LiveBuffers() const { return live_buffers_; }
  int RecordSizeOfImage() const { return record_size_; }

  // Stored records: count, IDs in order, a field's raw image (empty when NULL).
  int StoredCount() const { return static_cast<int>(rows_.size()); }
  std::vector<uint32_t> StoredIds() const;
  std::vector<uint8_t> StoredImage(int row, int fieldNo) const;
  std::string StoredBlob(int row, int fieldNo) const;
  // The record ID in a row of the window.
  uint32_t WindowId(int row) const;

  bool GetFieldData(TField* field, void* buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* field, const void* buffer) override;
  using TDataSet::SetFieldData;
  int64_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues,
              TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  void SetRecNo(int value) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return record_size_; }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalPost() override;
  void InternalEdit() override;
  void InternalCancel() override { old_valid_ = false; }
  void InternalDelete() override;
  void InternalInsert() override { old_valid_ = false; }
  void DoBeforeDelete() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  bool FindRecord(bool restart, bool goForward) override;

 private:
  struct Row {
    uint32_t id;
    std::vector<uint8_t> image;
  };
  class BlobStream;

  // The buffer field access uses in the current state; nullptr when none.
  TRecordBuffer ActiveRecordBuffer();
  void MaybeFail(TFailure what);
  bool Accept(int row, bool force);
  int IndexOfId(uint32_t id) const;
  uint32_t IdOf(TRecordBuffer buffer) const;
  // First row from which the fields' values match; -1 when none.
  int FindRow(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  int RecInfoOffset() const { return record_size_ + CalcFieldsSize(); }
  int BufferSize() const { return RecInfoOffset() + 8 + 4; }

  std::vector<Row> rows_;
  std::map<uint32_t, std::string> blobs_;
  std::map<TFailure, std::pair<int, std::string>> failures_;
  std::vector<int> field_offsets_;  // by field number
  int record_size_ = 0;
  int pos_ = -1;
  uint32_t next_id_ = 1;
  uint32_t next_blob_ = 1;
  int live_buffers_ = 0;
  bool open_ = false;
  TRecordBuffer old_buffer_ = nullptr;
  TRecordBuffer filter_buffer_ = nullptr;
  bool old_valid_ = false;
};

}  // namespace classlib::testing
