// Key insertion: the descent that raises the subtree counts, the insertion
// into the leaf, page splits and the new root of a root split.

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cursor/btree.h"

namespace kormel {

void TBTree::LevelDown() {
  if (CurIndexLevel >= kMaxIndexLevels) Corrupt();
  ++CurIndexLevel;
}

void TBTree::AllocatePage(TPagePin& Page) {
  host_.NoteTreeChange();
  Page = TPagePin(host_);
  const int32_t head = host_.FreePageHead();
  // Pages are taken under the table's write lock, where no other process
  // changes the table; a fetch that says otherwise finds the lock broken.
  if (head != 0) {
    if (!Page.Fetch(head)) Corrupt();
    // A page on the chain holds nothing; one that does is a damaged link
    // (or a chain that loops back into a page in use).
    if (Page->NumberOfKeys() != 0 && Page->PageType() != ptRaw) Corrupt();
    host_.SetFreePageHead(Page->RightNumber());
  } else if (!Page.Fetch(host_.PagesUsed() + 1)) {
    Corrupt();
  }
  Page->Initialize(host_.CurrentIndexPos());
  Page->SetDirty(true);
}

void TBTree::MoveEntries(TPage& From, int32_t First, int32_t Count, TPage& To, int32_t After) {
  if (Count <= 0) return;
  const size_t size = From.Format().EntrySize();
  const int32_t to_n = To.NumberOfKeys();
  const int32_t from_n = From.NumberOfKeys();
  To.SetNumberOfKeys(static_cast<uint16_t>(to_n + Count));
  uint8_t* to = To.Buffer();
  std::memmove(to + (After + Count) * size, to + After * size, (to_n - After) * size);
  std::memcpy(to + After * size, From.Buffer() + (First - 1) * size, Count * size);
  uint8_t* from = From.Buffer();
  std::memmove(from + (First - 1) * size, from + (First - 1 + Count) * size,
               (from_n - (First - 1) - Count) * size);
  From.SetNumberOfKeys(static_cast<uint16_t>(from_n - Count));
  From.RecalcCompression();
  To.RecalcCompression();
  From.SetDirty(true);
  To.SetDirty(true);
}

void TBTree::InsertIndexKey(const uint8_t* Key, int32_t RecordNumber) {
  TPagePin page(host_);
  bool restart = false;
  if (!GetRootPage(page, restart)) {
    if (restart) Corrupt();
    AllocatePage(page);
    page->SetPageType(ptRootLeaf);
    int32_t k = 0;
    page->InsertKey(Key, k);
    page->SetRecordNumber(k, RecordNumber);
    host_.SetRootPageNumber(page->Number);
    return;
  }
  // Only a unique index's last key is remembered (see TLastKey): the
  // insertions of others need not be noted.
  if (page->KeyUnique()) host_.NoteTreeChange();
  CurIndexLevel = 1;
  ClearLevelKeyCounters();
  ClearLevelParentPages();
  TInsertHint& hint = InsertHint();
  const int32_t root = page->Number;
  // Whether Key goes after every key of the index: the last entry of each
  // page, no page to the right (asked only where keys are checked before
  // they go in, in a unique index).
  bool last = page->KeyUnique();
  int32_t pos = 1;
  for (;;) {
    const bool hinted = HintedInsertPos(*page, Key, hint, CurIndexLevel, pos);
    if (!hinted) SearchPageForInsert(*page, Key, pos);
    LevelKeyCounter() = pos;
    last = last && pos == page->NumberOfKeys() && page->RightNumber() == 0;
    if (IsLeafPageType(page->PageType())) {
      // Keys in order are placed where the hint said even when it was not
      // tried: from the next key on, it is.
      hint.Live = hinted || (CurIndexLevel <= kHintLevels && pos == hint.Pos[CurIndexLevel]);
      break;
    }
    page->IncLowerKeyCount(pos);
    TPagePin child(host_);
    if (!FetchChild(*page, pos, CurIndexLevel + 1, child)) Corrupt();
    LevelDown();
    LevelParentPage() = page->Number;
    page = std::move(child);
  }
  const uint8_t leaf_level = CurIndexLevel;
  InsertIntoPage(*page, Key, 0, RecordNumber);
  // The entry each level used; at the leaf the new key's own, which the
  // next key in order follows.
  for (int32_t level = 1; level <= std::min<int32_t>(leaf_level, kHintLevels); ++level)
    hint.Pos[level] = IndexKeyCounters[level];
  if (last) RememberLastKey(*page, Key, root);
}

void TBTree::RememberLastKey(const TPage& Leaf, const uint8_t* Key, int32_t Root) {
  TLastKey& last = LastKey();
  last.Stamp = 0;
  // A leaf that split has a right neighbour now (a root leaf that split is
  // a leaf), and the key may have gone to the new one: the next insertion
  // takes the last key anew.
  const int32_t n = Leaf.NumberOfKeys();
  if (n == 0 || Leaf.RightNumber() != 0 || Cmp(Leaf.GetKey(n), Key) != 0) return;
  if (Leaf.PageType() != (Leaf.Number == Root ? ptRootLeaf : ptLeaf)) return;
  last.Root = Root;
  last.Key.assign(Key, Key + KeySize());
  last.Stamp = host_.TreeStamp();
}

TBTree::TLastKey& TBTree::LastKey() {
  const int32_t pos = host_.CurrentIndexPos();
  return last_keys_[pos >= 0 && pos < kIndexSlotCount ? pos : kIndexSlotCount];
}

bool TBTree::KeyAboveLastKey(const uint8_t* Key) {
  const TLastKey& last = LastKey();
  return last.Stamp != 0 && last.Key.size() == KeySize() && last.Stamp == host_.TreeStamp() &&
         last.Root == host_.RootPageNumber() && Cmp(Key, last.Key.data()) > 0;
}

TBTree::TInsertHint& TBTree::InsertHint() {
  const int32_t pos = host_.CurrentIndexPos();
  return hints_[pos >= 0 && pos < kIndexSlotCount ? pos : kIndexSlotCount];
}

bool TBTree::HintedInsertPos(const TPage& Page, const uint8_t* Key, const TInsertHint& Hint,
                             int32_t Level, int32_t& Pos) const {
  if (!Hint.Live || Level > kHintLevels) return false;
  CheckNotEmpty(Page);
  // Key lies strictly between the hinted entry and the next: the search
  // would choose that entry too, in a leaf and in a page above alike.
  const int32_t at = Hint.Pos[Level];
  const int32_t n = Page.NumberOfKeys();
  if (at < 1 || at > n) return false;
  if (Cmp(Page.GetKey(at), Key) >= 0) return false;
  if (at < n && Cmp(Key, Page.GetKey(at + 1)) >= 0) return false;
  Pos = at;
  return true;
}

void TBTree::InsertIntoPage(TPage& Page, const uint8_t* Key, int32_t LowerCount, int32_t Value) {
  int32_t pos = LevelKeyCounter();
  Page.InsertKey(Key, pos);
  LevelKeyCounter() = pos;
  Page.SetRecordNumber(pos, Value);
  Page.SetLowerKeyCount(pos, LowerCount);
  UpdateParentKey(Page, Page.GetKey(pos));
  if (!Page.PageDataOverflowed()) return;

  TPagePin new_page(host_);
  AllocatePage(new_page);
  const bool was_root = Page.PageType() == ptRoot || Page.PageType() == ptRootLeaf;
  SplitIndexPage(Page, *new_page);
  if (was_root) {
    if (CurIndexLevel != 1) host_.RaiseTreeError(KORMEL_TABLEFULL);
    TPagePin root(host_);
    AllocatePage(root);
    root->SetPageType(ptRoot);
    int32_t k = 0;
    for (TPage* half : {&Page, new_page.get()}) {
      root->InsertKey(half->GetKey(1), k);
      root->SetRecordNumber(k, half->Number);
      root->SetLowerKeyCount(k, static_cast<int32_t>(half->TotalLowerKeyCount()));
    }
    host_.SetRootPageNumber(root->Number);
    LevelKeyCounter() = 2;
    return;
  }
  const int32_t parent_num = LevelParentPage();
  if (parent_num == 0) Corrupt();
  const uint8_t level = CurIndexLevel;
  TPagePin parent(host_);
  if (!parent.Fetch(parent_num)) Corrupt();
  LevelUp();
  parent->SetLowerKeyCount(LevelKeyCounter(), static_cast<int32_t>(Page.TotalLowerKeyCount()));
  TKeyBuffer first;
  std::memcpy(first.data(), new_page->GetKey(1), KeySize());
  InsertIntoPage(*parent, first.data(), static_cast<int32_t>(new_page->TotalLowerKeyCount()),
                 new_page->Number);
  CurIndexLevel = level;
}

void TBTree::SplitIndexPage(TPage& Page, TPage& NewPage) {
  const int32_t n = Page.NumberOfKeys();
  const int32_t keep = n - n / 2;
  const uint8_t type = IsLeafPageType(Page.PageType()) ? ptLeaf : ptInternal;
  Page.SetPageType(type);
  NewPage.SetPageType(type);
  MoveEntries(Page, keep + 1, n - keep, NewPage, 0);

  const int32_t right = Page.RightNumber();
  if (right != 0) {
    TPagePin neighbour(host_);
    if (!neighbour.Fetch(right)) Corrupt();
    neighbour->SetLeftNumber(NewPage.Number);
    NewPage.SetRightNumber(right);
  }
  Page.SetRightNumber(NewPage.Number);
  NewPage.SetLeftNumber(Page.Number);

  // A compressed leaf is split by count first and then by stored size: the
  // half that still does not fit hands entries over one at a time.
  if (IsCompressedLeaf(Page.Format(), type)) {
    if (Page.PageDataOverflowed()) {
      while (Page.PageDataOverflowed() && Page.NumberOfKeys() > 1)
        MoveEntries(Page, Page.NumberOfKeys(), 1, NewPage, 0);
    } else {
      while (NewPage.PageDataOverflowed() && NewPage.NumberOfKeys() > 1)
        MoveEntries(NewPage, 1, 1, Page, Page.NumberOfKeys());
    }
  }
  if (Page.PageDataOverflowed() || NewPage.PageDataOverflowed()) Corrupt();
}

void TBTree::UpdateParentKey(TPage& /*Page*/, const uint8_t* Key) {
  if (LevelParentPage() == 0 || LevelKeyCounter() != 1) return;
  const uint8_t level = CurIndexLevel;
  TPagePin parent(host_);
  if (!parent.Fetch(LevelParentPage())) Corrupt();
  LevelUp();
  if (LevelKeyCounter() == 0) LevelKeyCounter() = 1;
  parent->UpdateKey(Key, LevelKeyCounter());
  UpdateParentKey(*parent, parent->GetKey(LevelKeyCounter()));
  CurIndexLevel = level;
}

void TBTree::ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  if (!KeyExists(OldKey)) Corrupt();
  DeleteIndexKey(OldKey);
  InsertIndexKey(NewKey, RecordNumber);
}

}  // namespace kormel
