// The B-tree's host over a bare index file, for tests and benchmarks that
// drive one index without a table cursor: pages come from the file's cache
// for one index position, the root and the free-page chain from its header,
// and the "changed by another process" answer from an optional requester.
#pragma once

#include <cstdint>

#include "engine/core/cache_clients.h"
#include "engine/core/index_file.h"
#include "engine/cursor/btree.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

class TIndexTreeHost : public TBTreeHost {
 public:
  TIndexTreeHost(TIndexFile& File, int32_t IndexPos) : file_(&File), pos_(IndexPos) {}

  void SetFile(TIndexFile& File) { file_ = &File; }
  // Asked on every page missing from the cache, like a cursor's read lock.
  TBlockRequester* Requester = nullptr;

  // Pages asked for so far.
  int64_t Fetches = 0;

  bool FetchPage(int32_t PageNum, TPage*& Page) override {
    ++Fetches;
    TBuffer* buffer = nullptr;
    Page = nullptr;
    if (!file_->GetBuffer(Requester, pos_, PageNum, false, kDirectionNone, buffer)) return false;
    Page = static_cast<TPage*>(buffer);
    return true;
  }
  void ReturnPage(TPage* Page) override { file_->PutBuffer(Page); }
  int32_t RootPageNumber() const override { return file_->GetRootPageNumber(pos_); }
  void SetRootPageNumber(int32_t Value) override { file_->SetRootPageNumber(pos_, Value); }
  int32_t FreePageHead() const override { return file_->Header().NextFreePage; }
  void SetFreePageHead(int32_t Value) override { file_->SetNextFreePageNumber(Value); }
  int32_t PagesUsed() const override { return file_->IOBlocksUsed(); }
  int32_t CurrentIndexPos() const override { return pos_; }
  // Off: the tree trusts no last key it remembers, as under a host that
  // cannot tell whether the tree changed.
  bool Stamps = true;
  uint64_t TreeStamp() const override { return Stamps ? file_->TreeStamp(pos_) : 0; }
  void NoteTreeChange() override { file_->NoteTreeChange(pos_); }
  [[noreturn]] void RaiseTreeError(uint16_t Code) const override {
    RaiseEngineError(Code, TErrorContext{.TableName = "Orders"});
  }

 private:
  TIndexFile* file_;
  int32_t pos_;
};

}  // namespace kormel::testing
