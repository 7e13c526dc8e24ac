// The cursor's side of the B-tree: pages of its current index from the
// shared table, the tree with the key comparison of that index, positions
// taken from walks of the tree, and key insertion and removal.
#include <algorithm>
#include <cstring>

#include "engine/core/key_image.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

// What the tree asks of the cursor that owns it.
class TCursorTreeHost : public TBTreeHost {
 public:
  explicit TCursorTreeHost(TDataCursor& Cursor) : cursor_(Cursor) {}
  bool FetchPage(int32_t PageNum, TPage*& Page) override {
    return TCursorInternals::FetchPage(cursor_, PageNum, Page);
  }
  void ReturnPage(TPage* Page) override { TCursorInternals::ReturnPage(cursor_, Page); }
  int32_t RootPageNumber() const override { return TCursorInternals::RootPageNumber(cursor_); }
  void SetRootPageNumber(int32_t Value) override { cursor_.SetRootPageNumber(Value); }
  int32_t FreePageHead() const override {
    return cursor_.DataTable()->IndexFile().Header().NextFreePage;
  }
  void SetFreePageHead(int32_t Value) override { cursor_.SetNextFreePageNumber(Value); }
  int32_t PagesUsed() const override { return cursor_.PhysicalPagesUsed(); }
  int32_t CurrentIndexPos() const override { return cursor_.IndexPos(); }
  // The generation and the tree stamp both read 0 while the cursor has no table, so the tree may
  // ask for them before a table is attached.
  uint64_t PageGeneration() const override {
    return cursor_.DataTable() != nullptr ? cursor_.DataTable()->IndexFile().BlockGeneration() : 0;
  }
  uint64_t TreeStamp() const override {
    return cursor_.DataTable() != nullptr ? cursor_.DataTable()->IndexFile().TreeStamp(cursor_.IndexPos())
                                        : 0;
  }
  void NoteTreeChange() override {
    if (cursor_.DataTable() != nullptr) cursor_.DataTable()->IndexFile().NoteTreeChange(cursor_.IndexPos());
  }
  // RaiseError does not return, so code in the tree after this call is not reached. Whatever must
  // be given back has to be given back before or by unwinding.
  [[noreturn]] void RaiseTreeError(uint16_t Code) const override { cursor_.RaiseError(Code); }

 private:
  // Refers back to the cursor that owns this host through tree_host_, so the host must not be used
  // once that cursor is gone.
  TDataCursor& cursor_;
};

}  // namespace

// ---- the tree ----

bool TDataCursor::IndexKeysCurrent(const TIndexKeys& Keys) const {
  // Compares every input the cached keys were built from. The field definitions are compared by
  // address and count, not by content; a change of contents is caught by the description stamp.
  const std::vector<TFieldDefinition>* fields =
      DataTable() != nullptr ? &DataTable()->DataFile().FieldDefinitions() : nullptr;
  // The description's stamp stands for its contents: only a load changes
  // them, and every load that may differ takes a new stamp.
  return Keys.Built && Keys.Table == DataTable() && Keys.Description == description_stamp_ &&
         Keys.Fields == (fields != nullptr ? fields->data() : nullptr) &&
         Keys.FieldCount == (fields != nullptr ? fields->size() : 0) &&
         Keys.RecordSize == (DataTable() != nullptr ? DataTable()->RecordSize() : 0) &&
         Keys.Locale == locale_id_;
}

// Returns the cached layout and comparison of the current index, building them on first use and
// again whenever IndexKeysCurrent finds that an input has changed. Switching between indexes
// therefore costs no rebuild as long as the inputs stay the same.
TDataCursor::TIndexKeys& TDataCursor::IndexKeys() {
  // Each position below kIndexSlotCount has its own slot; positions from there up share the extra
  // one at the end.
  if (index_keys_.empty()) index_keys_.resize(kIndexSlotCount + 1);
  std::unique_ptr<TIndexKeys>& slot =
      index_keys_[IndexPos() < kIndexSlotCount ? IndexPos() : kIndexSlotCount];
  if (slot == nullptr) slot = std::make_unique<TIndexKeys>();
  TIndexKeys& keys = *slot;
  if (IndexKeysCurrent(keys)) return keys;
  const std::vector<TFieldDefinition>* fields =
      DataTable() != nullptr ? &DataTable()->DataFile().FieldDefinitions() : nullptr;
  // The inputs recorded here are the ones IndexKeysCurrent compares on the next call. An input
  // added to the build below must be added in both places, or a stale layout would pass as
  // current.
  keys.Built = true;
  keys.Table = DataTable();
  keys.Fields = fields != nullptr ? fields->data() : nullptr;
  keys.FieldCount = fields != nullptr ? fields->size() : 0;
  keys.RecordSize = DataTable() != nullptr ? DataTable()->RecordSize() : 0;
  keys.Locale = locale_id_;
  keys.Description = description_stamp_;
  const uint32_t locale = static_cast<uint32_t>(locale_id_);
  // The slot may still hold the layout of an earlier table or description, so the build starts
  // from an empty one.
  keys.Layout = TKeyLayout{};
  // The order of the tests matters: the null check guards both *fields and the DataTable() call in
  // the arguments, and the position check keeps GetIndexDefinition from being asked about the text
  // index.
  keys.LayoutValid =
      fields != nullptr && IndexPos() < kTextIndexPos &&
      BuildKeyLayout(GetIndexDefinition(IndexPos()), *fields,
                     static_cast<uint32_t>(DataTable()->RecordSize()), locale, keys.Layout);
  // The text index has no layout, so LayoutValid is false for it. It must be tested first, or it
  // would fall through to the plain byte order at the end.
  if (IndexPos() == kTextIndexPos) {
    keys.Compare.SetupTextIndex(locale);
  } else if (keys.LayoutValid) {
    keys.Compare.Setup(keys.Layout);
  } else {
    // An index whose fields cannot be resolved builds zero keys and orders
    // them by bytes; the header check and repair deal with the definition
    // itself.
    keys.Layout.KeySize = KeySize();
    keys.Compare.SetupParts({}, KeySize(), 0);
  }
  return keys;
}

// Each call checks the cached keys and reloads the view, so the tree follows a change of index,
// range or filter from the next call on.
TBTree& TDataCursor::Tree() { return TreeWith(IndexKeys()); }

// Compare is set up even when the result is false; false only says that Layout does not describe
// the fields of the index, as with the text index or a definition that could not be resolved.
bool TDataCursor::CopyIndexKeys(TKeyLayout& Layout, TKeyCompare& Compare) {
  const TIndexKeys& keys = IndexKeys();
  Layout = keys.Layout;
  Compare = keys.Compare;
  return keys.LayoutValid;
}

// The tree object is made once and kept for all indexes of the cursor. Its comparison and view are
// set again on every call, because both may have changed since the last one.
TBTree& TDataCursor::TreeWith(const TIndexKeys& Keys) {
  // The comparison follows the index description the cursor has loaded.
  const TKeyCompare& compare = Keys.Compare;
  if (!tree_) {
    // The host comes first because the tree is constructed on a reference to it.
    tree_host_ = std::make_unique<TCursorTreeHost>(*this);
    tree_ = std::make_unique<TBTree>(*tree_host_, compare);
  }
  tree_->SetCompare(compare);
  TTreeView& view = tree_->View;
  view.RangeInEffect = RangeInEffect();
  // The bounds are passed as pointers into the cursor's own buffers. A buffer that moves is picked
  // up by the next call, so a tree reference should not be held across a change of range.
  view.BeginKey = BeginBuffer().data();
  view.EndKey = EndBuffer().data();
  // A null bitmap tells the tree that no filter is in effect.
  view.Filter = FiltersInEffect() ? &FilterBitmap() : nullptr;
  view.BeginSequenceNumber = BeginSequenceNumber();
  return *tree_;
}

// ---- pages ----

bool TDataCursor::FetchPage(int32_t PageNum, TPage*& Page) {
  return DataTable()->GetPage(this, IndexPos(), PageNum, Page);
}

// Raw pages are fetched under kTextIndexPos whatever index the cursor stands on, so they can be
// reached without switching indexes.
bool TDataCursor::FetchRawPage(int32_t PageNum, TPage*& Page) {
  return DataTable()->GetPage(this, kTextIndexPos, PageNum, Page);
}

void TDataCursor::ReturnPage(TPage* Page) { DataTable()->PutPage(Page); }

// The pin lets go of the page here and the caller takes it over, to give it back later with
// ReturnPage.
bool TDataCursor::GetRootPage(TPage*& Page, bool& Restart) {
  TPagePin pin;
  const bool got = Tree().GetRootPage(pin, Restart);
  Page = pin.Release();
  return got;
}

void TDataCursor::GetDataRootPage(TPage*& Page) {
  // A fetch that gives false is simply tried again; there is no walk in progress that would have
  // to start over.
  while (!FetchRawPage(DataRootPageNumber(), Page)) {
  }
  // The page is given back and the pointer cleared before the error is raised, since RaiseError
  // does not return and the page would otherwise stay in use.
  if (Page->PageType() != ptRaw) {
    ReturnPage(Page);
    Page = nullptr;
    RaiseError(KORMEL_INDEXCORRUPT);
  }
}

int32_t TDataCursor::RootPageNumber() const { return DataTable()->GetRootPageNumber(IndexPos()); }
void TDataCursor::SetRootPageNumber(int32_t Value) {
  DataTable()->SetRootPageNumber(IndexPos(), Value);
}
int32_t TDataCursor::DataRootPageNumber() const {
  return DataTable()->GetDataRootPageNumber(kTextIndexPos);
}
void TDataCursor::SetDataRootPageNumber(int32_t Value) {
  DataTable()->SetDataRootPageNumber(kTextIndexPos, Value);
}
int32_t TDataCursor::NextFreePageNumber() const { return DataTable()->GetNextFreePageNumber(); }
void TDataCursor::SetNextFreePageNumber(int32_t Value) {
  DataTable()->SetNextFreePageNumber(Value);
}

void TDataCursor::AllocatePage(TPage*& Page) {
  TPagePin pin;
  Tree().AllocatePage(pin);
  Page = pin.Release();
}

// Takes the head of the free chain, or the page after the last one when the chain is empty. With
// 40 pages used, a head of 12 gives page 12 and a head of 0 gives page 41.
void TDataCursor::AllocateRawPage(TPage*& Page) {
  const int32_t head = DataTable()->IndexFile().Header().NextFreePage;
  const int32_t number = head != 0 ? head : PhysicalPagesUsed() + 1;
  // Taken under the table's write lock: no other process changes the table.
  if (!FetchRawPage(number, Page)) RaiseError(KORMEL_INDEXCORRUPT);
  if (head != 0) {
    // A page with keys that is not raw still belongs to a tree, so a chain leading to it is
    // damaged. Reusing it would wipe live keys.
    if (Page->NumberOfKeys() != 0 && Page->PageType() != ptRaw) {
      ReturnPage(Page);
      Page = nullptr;
      RaiseError(KORMEL_INDEXCORRUPT);
    }
    // The right number of a free page names the next free one. It has to be read before Initialize
    // prepares the page for its new use.
    SetNextFreePageNumber(Page->RightNumber());
  }
  Page->Initialize(kTextIndexPos);
  Page->SetPageType(ptRaw);
  Page->SetDirty(true);
}

void TDataCursor::ReleasePage(TPage& Page) { Tree().ReleasePage(Page); }

// ---- level stacks ----

int32_t& TDataCursor::LevelKeyCounter() { return position_.LevelKeyCounter(); }
int32_t& TDataCursor::LevelParentPage() { return position_.LevelParentPage(); }
void TDataCursor::ClearLevelKeyCounters() { position_.ClearLevelKeyCounters(); }
void TDataCursor::ClearLevelParentPages() { position_.ClearLevelParentPages(); }
// A descent deeper than the level stack can hold is treated as damage to the index.
void TDataCursor::LevelDown() {
  if (!position_.LevelDown()) RaiseError(KORMEL_INDEXCORRUPT);
}
void TDataCursor::LevelUp() { position_.LevelUp(); }

// Copies the levels left by the tree's last operation into the cursor's position. It uses tree_
// directly, so Tree() must have been called before.
void TDataCursor::TakeTreeLevels() {
  const TBTree& tree = *tree_;
  // TakeLevels is handed the tree's arrays as they are, so both sides must allow the same number
  // of levels.
  static_assert(kMaxTreeLevels == kMaxIndexLevels);
  position_.TakeLevels(tree.CurIndexLevel, tree.IndexKeyCounters, tree.ParentPages);
}

// ---- comparison ----

int TDataCursor::CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length) {
  return Tree().Compare().Compare(Key1, Key2, Length);
}

// Gives -1, 0 or 1 without subtracting the numbers, which could overflow: for 3 and 7 it is 0 - 1
// = -1.
int TDataCursor::CompareSequenceNumbers(int32_t A, int32_t B) { return (A > B) - (A < B); }

// ---- range ----

void TDataCursor::SetRangeBeginKey(const uint8_t* Key) {
  view_.SetBeginKey(Key, KeySize());
}

void TDataCursor::SetRangeEndKey(const uint8_t* Key) {
  view_.SetEndKey(Key, KeySize());
}

void TDataCursor::ActivateRange() { view_.SetRangeInEffect(true); }

// Sets the sequence numbers back to the whole index without walking the tree: with 300 records
// they become 1 and 300.
void TDataCursor::ClearRange() {
  view_.ClearRange();
  view_.SetBeginSequenceNumber(1);
  view_.SetEndSequenceNumber(TotalRecordCount());
}

// ---- checks and counts ----

bool TDataCursor::SearchIndexKey(const uint8_t* Key) { return Tree().SearchIndexKey(Key); }
bool TDataCursor::KeyExists(const uint8_t* Key) { return Tree().KeyExists(Key); }

void TDataCursor::RaiseKeyViolation() const {
  // An index without a name is reported as "Primary".
  RaiseError(KORMEL_KEYVIOL, {}, IndexName().empty() ? std::string("Primary") : IndexName());
}

bool TDataCursor::IsUniqueIndex(uint8_t CurIndexPos) {
  return GetIndexDefinition(CurIndexPos).KeyUnique;
}

bool TDataCursor::KeyExistsForRecord(const uint8_t* Key, int32_t RecordNumber) {
  return Tree().KeyExistsForRecord(Key, RecordNumber);
}

bool TDataCursor::TreeHoldsExactly(const TSlotKeys& Keys) { return Tree().HoldsExactly(Keys); }

bool TDataCursor::VerifyIndexPage(int32_t PageNum, const uint8_t* ParentKey,
                                  int64_t ExpectedCount) {
  return Tree().VerifyIndexPage(PageNum, ParentKey, ExpectedCount, PhysicalRecordsUsed());
}

void TDataCursor::SetBitsForKeyRange(TPage& Page, TRecordsBitmap& Bitmap, bool& Restart,
                                     int32_t& Pos, const uint8_t* EndKey) {
  Tree().SetBitsForKeyRange(Page, Bitmap, Restart, Pos, EndKey);
}

int32_t TDataCursor::CountConsecutiveRecords(const TPage& Page, int32_t Max, int32_t Pos,
                                             bool Forward) {
  return Tree().CountConsecutiveRecords(Page, Max, Pos, Forward);
}

// ---- insertion and removal ----

void TDataCursor::AddIndexKey(const uint8_t* Key, int32_t RecordNumber) {
  InsertIndexKey(Key, RecordNumber);
}

// An error raised by the tree skips TakeTreeLevels, so the cursor then keeps the levels of the
// operation before. The same holds for the replacement and removals below.
void TDataCursor::InsertIndexKey(const uint8_t* Key, int32_t RecordNumber) {
  TBTree& tree = Tree();
  tree.InsertIndexKey(Key, RecordNumber);
  TakeTreeLevels();
}

void TDataCursor::ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey,
                                  int32_t RecordNumber) {
  TBTree& tree = Tree();
  tree.ReplaceIndexKey(OldKey, NewKey, RecordNumber);
  TakeTreeLevels();
}

void TDataCursor::DeleteIndexKey(const uint8_t* Key) {
  TBTree& tree = Tree();
  tree.DeleteIndexKey(Key);
  TakeTreeLevels();
}

void TDataCursor::RemoveIndexKey(const uint8_t* Key) {
  TBTree& tree = Tree();
  tree.RemoveIndexKey(Key);
  TakeTreeLevels();
}

}  // namespace kormel
