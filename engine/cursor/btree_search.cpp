// Page access, page searches, descents and positions of the B-tree.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/cursor/btree.h"
#include "engine/lib/prefetch_lines.h"

namespace kormel {

// ---- page access ----

bool TBTree::FetchPage(int32_t PageNum, TPagePin& Page) {
  Page = TPagePin(host_);
  return Page.Fetch(PageNum);
}

bool TBTree::GetRootPage(TPagePin& Page, bool& Restart) {
  Restart = false;
  Page = TPagePin(host_);
  const int32_t root = host_.RootPageNumber();
  if (root == 0) return false;
  if (!FetchLinked(Page, root)) {
    Restart = true;
    return false;
  }
  const uint8_t type = Page->PageType();
  if ((type != ptRoot && type != ptRootLeaf) || Page->NumberOfKeys() == 0) Corrupt();
  return true;
}

bool TBTree::FetchChild(const TPage& Parent, int32_t Pos, int32_t Level, TPagePin& Child) {
  // A cycle of child links in a damaged file ends here at the latest.
  if (Level > kMaxIndexLevels) Corrupt();
  Child = TPagePin(host_);
  if (!FetchLinked(Child, Parent.GetRecordNumber(Pos))) return false;
  const uint8_t type = Child->PageType();
  if ((type != ptInternal && type != ptLeaf) || Child->NumberOfKeys() == 0) Corrupt();
  return true;
}

TBTree::TDescent TBTree::Descend(const TPageSearch& search, TWalk& Walk) {
  TPagePin page(host_);
  bool restart = false;
  if (!GetRootPage(page, restart)) return restart ? TDescent::Restart : TDescent::NoRoot;
  Walk.Pos = 1;
  Walk.Seq = 1;
  for (int32_t level = 1;; ++level) {
    Walk.Answer = search(*page, Walk.Pos, Walk.Seq);
    if (IsLeafPageType(page->PageType())) break;
    TPagePin child(host_);
    if (!FetchChild(*page, Walk.Pos, level + 1, child)) return TDescent::Restart;
    page = std::move(child);
  }
  Walk.Leaf = std::move(page);
  return TDescent::Leaf;
}

bool TBTree::DescendUnchanged(const TPageSearch& Search, TWalk& Walk) {
  for (;;) {
    const TDescent descent = Descend(Search, Walk);
    if (descent != TDescent::Restart) return descent == TDescent::Leaf;
  }
}

// ---- page searches ----

namespace {

// The bisection of one page: the first equal entry met, else High = the
// last entry below Key (0 for none) and Low = High + 1.
struct TBisect {
  bool Equal = false;
  int32_t Pos = 0;
  int32_t High = 0;
  int32_t Low = 1;
};

// The entries the first kPrefetchDepth rounds of a page's bisection may
// compare, asked of memory together: a page far from the processor caches
// (a leaf of keys that arrive in no order) otherwise costs one miss per
// round, each waiting for the one before. The last rounds, within a few
// lines, have those lines asked for at once.
constexpr int32_t kPrefetchDepth = 4;
constexpr size_t kPrefetchSpan = 512;

void PrefetchProbes(const uint8_t* first, size_t entrySize, int32_t high) {
  // The rounds as a tree in heap order: node i bisects [low[i], up[i]] and
  // hands its halves to nodes 2i and 2i + 1.
  constexpr int32_t kNodes = 1 << kPrefetchDepth;
  std::array<int32_t, kNodes> low{};
  std::array<int32_t, kNodes> up{};
  low[1] = 1;
  up[1] = high;
  for (int32_t i = 1; i < kNodes; ++i) {
    const bool inner = i < kNodes / 2;
    if (low[i] > up[i]) {
      if (inner) {
        low[2 * i] = low[2 * i + 1] = 1;
        up[2 * i] = up[2 * i + 1] = 0;
      }
      continue;
    }
    const int32_t mid = (low[i] + up[i]) / 2;
    __builtin_prefetch(first + static_cast<size_t>(mid - 1) * entrySize);
    if (inner) {
      low[2 * i] = low[i];
      up[2 * i] = mid - 1;
      low[2 * i + 1] = mid + 1;
      up[2 * i + 1] = up[i];
    }
  }
}

// A search key under plain byte order, taken apart once per page search
// into big-endian words, so that each round of the bisection compares a
// few words of the entry instead of walking the key's bytes: word i covers
// bytes At[i] .. At[i] + 7; the last word of a key not a multiple of eight
// long ends at the key's end, overlapping the one before (whose equal bytes
// decide nothing). A key shorter than eight bytes is one word whose bytes
// past the key are masked off: an entry's key is followed by its number and
// count, so eight bytes can always be read from the entry's start. Longer
// keys than kMaxWords words are compared as before (taking them apart would
// cost more than it saves).
struct TWordKey {
  static constexpr size_t kMaxWords = 8;
  static constexpr uint32_t kMaxLength = kMaxWords * 8;
  std::array<uint64_t, kMaxWords> Word{};
  std::array<uint32_t, kMaxWords> At{};
  uint64_t Mask = ~uint64_t{0};
  int32_t Count = 0;

  static uint64_t Load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }

  TWordKey(const uint8_t* key, uint32_t length) {
    if (length == 0) return;
    if (length < 8) {
      uint8_t word[8] = {};
      std::memcpy(word, key, length);
      Mask = ~uint64_t{0} << (8 * (8 - length));
      Word[0] = Load(word);
      Count = 1;
      return;
    }
    for (uint32_t at = 0; at < length; at += 8) {
      const uint32_t from = std::min(at, length - 8);
      At[static_cast<size_t>(Count)] = from;
      Word[static_cast<size_t>(Count)] = Load(key + from);
      ++Count;
    }
  }

  // The order of an entry's key against this key; Words the word count when
  // the caller knows it (0: Count).
  template <int32_t Words>
  int Order(const uint8_t* entry) const {
    const int32_t count = Words != 0 ? Words : Count;
    for (int32_t i = 0; i < count; ++i) {
      uint64_t e = Load(entry + At[static_cast<size_t>(i)]);
      if (i == count - 1) e &= Mask;
      const uint64_t k = Word[static_cast<size_t>(i)];
      if (e != k) return e < k ? -1 : 1;
    }
    return 0;
  }
};

// Branchless: each round's direction taken without a branch. Where a key
// that arrives in no order goes is a coin toss the processor would guess
// wrong every other round; a guess pays off only in a page still on its
// way from memory, whose next probe a right guess asks for early.
// Order(entry) answers the order of an entry's key against the key sought.
template <bool Branchless, class TOrder>
TBisect BisectBy(const TOrder& order, const TPage& page) {
  TBisect b;
  int32_t low = 1;
  int32_t high = page.NumberOfKeys();
  if (high <= 0) return b;
  // Entry 1 checked to exist (a raw page has none): every entry up to the
  // key count lies EntrySize apart after it.
  const uint8_t* first = page.GetKey(1);
  const size_t entry_size = page.Format().EntrySize();
  if (static_cast<size_t>(high) * entry_size > kPrefetchSpan)
    PrefetchProbes(first, entry_size, high);
  bool span_asked = false;
  while (low <= high) {
    // The few lines the last rounds can still reach, at once.
    const size_t span = static_cast<size_t>(high - low + 1) * entry_size;
    if (!span_asked && span <= kPrefetchSpan) {
      span_asked = true;
      PrefetchLines(first + static_cast<size_t>(low - 1) * entry_size, span);
    }
    const int32_t mid = (low + high) / 2;
    const int c = order(first + static_cast<size_t>(mid - 1) * entry_size);
    if (c == 0) {
      b.Equal = true;
      b.Pos = mid;
      return b;
    }
    if constexpr (Branchless) {
      int32_t above = -static_cast<int32_t>(c < 0);  // all ones: Key lies above mid
      // Hidden from the compiler, which would otherwise branch on it again.
      asm("" : "+r"(above));
      low = (above & (mid + 1)) | (~above & low);
      high = (above & high) | (~above & (mid - 1));
    } else if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  b.High = high;
  b.Low = low;
  return b;
}

template <bool Branchless = false>
TBisect Bisect(const TKeyCompare& compare, const TPage& page, const uint8_t* key,
               uint32_t length) {
  const uint32_t plain_length = std::min<uint32_t>(length, compare.KeySize());
  if (!compare.PlainByteOrder() || plain_length > TWordKey::kMaxLength)
    return BisectBy<Branchless>(
        [&](const uint8_t* entry) { return compare.Compare(entry, key, length); }, page);
  const TWordKey words(key, plain_length);
  switch (words.Count) {
    case 1:
      return BisectBy<Branchless>([&](const uint8_t* e) { return words.Order<1>(e); }, page);
    case 2:
      return BisectBy<Branchless>([&](const uint8_t* e) { return words.Order<2>(e); }, page);
    case 3:
      return BisectBy<Branchless>([&](const uint8_t* e) { return words.Order<3>(e); }, page);
    default:
      return BisectBy<Branchless>([&](const uint8_t* e) { return words.Order<0>(e); }, page);
  }
}

// Every line of a page's entries, asked of memory at once.
void PrefetchEntries(const TPage& page) {
  PrefetchLines(page.GetKey(1),
                static_cast<size_t>(page.NumberOfKeys()) * page.Format().EntrySize());
}

// The last entry <= Key, or entry 1.
int32_t LastAtOrBelow(const TBisect& b) { return b.Equal ? b.Pos : std::max(b.High, 1); }
// The first entry >= Key, or the last entry.
int32_t FirstAtOrAbove(const TBisect& b, int32_t n) {
  return b.Equal ? b.Pos : std::min<int32_t>(b.Low, n);
}

}  // namespace

bool TBTree::SearchPage(const TPage& Page, const uint8_t* Key, uint32_t Length,
                        int32_t& Pos) const {
  CheckNotEmpty(Page);
  const TBisect b = Bisect(*compare_, Page, Key, Length);
  Pos = LastAtOrBelow(b);
  return b.Equal && IsLeafPageType(Page.PageType());
}

bool TBTree::SearchPageCounting(const TPage& Page, const uint8_t* Key, bool Nearest,
                                int32_t& Pos, int32_t& Seq) const {
  CheckNotEmpty(Page);
  const TBisect b = Bisect(*compare_, Page, Key, KeySize());
  if (IsLeafPageType(Page.PageType()) && Nearest)
    Pos = FirstAtOrAbove(b, Page.NumberOfKeys());
  else
    Pos = LastAtOrBelow(b);
  Seq = AddCount(Seq, Page.GetPageKeyCount(Pos));
  return b.Equal;
}

bool TBTree::SearchPageInRange(const TPage& Page, const uint8_t* Key, bool Nearest,
                               int32_t& Pos, int32_t& Seq, const uint8_t* EndKey) const {
  CheckNotEmpty(Page);
  const bool leaf = IsLeafPageType(Page.PageType());
  const int32_t n = Page.NumberOfKeys();
  bool equal = false;
  Pos = 1;
  for (int32_t k = 1; k <= n; ++k) {
    const uint8_t* key = Page.GetKey(k);
    if (k > 1 && Cmp(key, EndKey) > 0) break;
    const int c = Cmp(key, Key);
    if (c == 0) {
      Pos = k;
      equal = true;
      break;
    }
    if (c < 0) {
      Pos = k;
      continue;
    }
    if (leaf && Nearest) Pos = k;
    break;
  }
  Seq = AddCount(Seq, Page.GetPageKeyCount(Pos));
  return equal && leaf;
}

bool TBTree::SearchPageByNumber(const TPage& Page, int32_t Target, int32_t& Pos,
                                int32_t& Seq) const {
  CheckNotEmpty(Page);
  const int32_t n = Page.NumberOfKeys();
  Pos = 1;
  for (;;) {
    const int64_t a = int64_t{Seq} - View.BeginSequenceNumber + 1;
    if (Target < a) {
      if (Pos > 1) {
        --Pos;
        Seq = AddCount(Seq, -int64_t{Page.GetLowerKeyCount(Pos)});
      }
      return false;
    }
    if (Target == a) return true;
    if (Pos == n) return false;
    Seq = AddCount(Seq, Page.GetLowerKeyCount(Pos));
    ++Pos;
  }
}

void TBTree::FirstPageEntry(const TPage& Page, int32_t& Seq, int32_t& Pos) const {
  CheckNotEmpty(Page);
  Pos = 1;
  Seq = 1;
}

void TBTree::LastPageEntry(const TPage& Page, int32_t& Seq, int32_t& Pos) const {
  CheckNotEmpty(Page);
  Pos = Page.NumberOfKeys();
  Seq = AddCount(Seq, Page.GetPageKeyCount(Pos));
}

void TBTree::SearchPageLow(const TPage& Page, const uint8_t* Key, int32_t& Pos) const {
  CheckNotEmpty(Page);
  const TBisect b = Bisect(*compare_, Page, Key, KeySize());
  Pos = IsLeafPageType(Page.PageType()) ? FirstAtOrAbove(b, Page.NumberOfKeys())
                                        : LastAtOrBelow(b);
}

void TBTree::SearchPageHigh(const TPage& Page, const uint8_t* Key, int32_t& Pos) const {
  CheckNotEmpty(Page);
  Pos = LastAtOrBelow(Bisect(*compare_, Page, Key, KeySize()));
}

void TBTree::SearchPageForInsert(const TPage& Page, const uint8_t* Key, int32_t& Pos) const {
  CheckNotEmpty(Page);
  // A leaf far from the processor caches (keys that arrive in no order)
  // would wait for one round after another, and again for the move of the
  // entries behind the new key: all its lines are asked for at once. With
  // them on their way, and the pages above the leaves mostly in the
  // processor caches, no round gains from a guess.
  if (IsLeafPageType(Page.PageType())) PrefetchEntries(Page);
  const TBisect b = Bisect</*Branchless=*/true>(*compare_, Page, Key, KeySize());
  if (IsLeafPageType(Page.PageType()))
    Pos = b.Equal ? b.Pos : b.High;
  else
    Pos = LastAtOrBelow(b);
}

void TBTree::SearchPageForDelete(const TPage& Page, const uint8_t* Key, int32_t& Pos) const {
  CheckNotEmpty(Page);
  Pos = LastAtOrBelow(Bisect(*compare_, Page, Key, KeySize()));
}

// ---- positions ----

void TBTree::TakePlace(const TPage& Leaf, int32_t Pos, int32_t Seq, TTreePlace& Place) const {
  Place.Page->Copy(Leaf);
  Place.Pos = Pos;
  Place.Seq = Seq;
}

bool TBTree::PassesFilter(const TPage& Page, int32_t Pos) const {
  if (View.Filter == nullptr) return true;
  const int32_t record = Page.GetRecordNumber(Pos);
  return record > 0 && View.Filter->IsBitSet(static_cast<uint32_t>(record));
}

bool TBTree::InRangeForward(const TPage& Page, int32_t Pos) const {
  return !View.RangeInEffect || Cmp(Page.GetKey(Pos), View.EndKey) <= 0;
}

bool TBTree::InRangeBackward(const TPage& Page, int32_t Pos) const {
  return !View.RangeInEffect || Cmp(Page.GetKey(Pos), View.BeginKey) >= 0;
}

bool TBTree::InView(const TPage& Page, int32_t Pos) const {
  return PassesFilter(Page, Pos) && InRangeForward(Page, Pos) && InRangeBackward(Page, Pos);
}

TBTree::TFind TBTree::FindKey(const uint8_t* Key, bool Nearest, TTreePlace& Place,
                              bool& IsEOF) {
  for (;;) {
    TWalk walk(host_);
    TDescent descent;
    if (View.RangeInEffect) {
      if (Cmp(Key, View.BeginKey) < 0) return TFind::BelowRange;
      if (Cmp(Key, View.EndKey) > 0) return TFind::AboveRange;
      descent = Descend(
          [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
            return SearchPageInRange(p, Key, Nearest, Pos, Seq, View.EndKey);
          },
          walk);
    } else {
      descent = Descend(
          [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
            return SearchPageCounting(p, Key, Nearest, Pos, Seq);
          },
          walk);
    }
    if (descent == TDescent::NoRoot) return TFind::Nothing;
    if (descent == TDescent::Restart) continue;
    if (walk.Answer && PassesFilter(*walk.Leaf, walk.Pos)) {
      TakePlace(*walk.Leaf, walk.Pos, walk.Seq, Place);
      IsEOF = false;
      return TFind::Found;
    }
    if (!Nearest) return TFind::NotFound;
    TakePlace(*walk.Leaf, walk.Pos, walk.Seq, Place);
    walk.Leaf.Reset();
    IsEOF = false;
    TPage& page = *Place.Page;
    if (Cmp(page.GetKey(Place.Pos), Key) < 0 || !PassesFilter(page, Place.Pos)) {
      bool moved = false;
      bool restart = false;
      if (!StepNext(page, Place.Seq, moved, restart, Place.Pos)) {
        if (restart) continue;
        IsEOF = true;
        // A walk that could not move stands on the last key of the view when
        // that key belongs to it.
        if (moved || !InView(page, Place.Pos)) {
          if (!StepPrior(page, Place.Seq, moved, restart, Place.Pos)) {
            if (restart) continue;
            return TFind::Nothing;
          }
        }
      }
    }
    return TFind::Nearest;
  }
}

TBTree::TFind TBTree::FindExactKey(const uint8_t* Key, TTreePlace& Place) {
  TWalk walk(host_);
  // A walk that met a change must not answer from a page dropped meanwhile.
  if (!DescendUnchanged(
          [&](const TPage& p, int32_t& Pos, int32_t&) {
            const uint32_t length = p.KeyUnique() || KeySize() < 4 ? KeySize() : KeySize() - 4u;
            return SearchPage(p, Key, length, Pos);
          },
          walk))
    return TFind::Nothing;
  if (!walk.Answer) return TFind::NotFound;
  Place.Page->Copy(*walk.Leaf);
  Place.Pos = walk.Pos;
  return TFind::Found;
}

bool TBTree::FindKeyPosition(const uint8_t* Key, TTreePlace& Place, bool& Restart) {
  Restart = false;
  TWalk walk(host_);
  const TDescent descent = Descend(
      [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
        return SearchPageCounting(p, Key, /*Nearest=*/false, Pos, Seq);
      },
      walk);
  if (descent == TDescent::Restart) Restart = true;
  if (descent != TDescent::Leaf || !walk.Answer) return false;
  TakePlace(*walk.Leaf, walk.Pos, walk.Seq, Place);
  return true;
}

bool TBTree::SeekKeyNumber(int32_t N, TTreePlace& Place, bool& IsEOF) {
  for (;;) {
    TWalk walk(host_);
    const TDescent descent = Descend(
        [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
          return SearchPageByNumber(p, N, Pos, Seq);
        },
        walk);
    if (descent == TDescent::NoRoot) return false;
    if (descent == TDescent::Restart) continue;
    TakePlace(*walk.Leaf, walk.Pos, walk.Seq, Place);
    walk.Leaf.Reset();
    IsEOF = false;
    TPage& page = *Place.Page;
    const int64_t a = int64_t{Place.Seq} - View.BeginSequenceNumber + 1;
    if ((walk.Answer || a >= N) && InView(page, Place.Pos)) return true;
    bool moved = false;
    bool restart = false;
    if (StepNext(page, Place.Seq, moved, restart, Place.Pos)) return true;
    if (restart) continue;
    IsEOF = true;
    if (!moved && InView(page, Place.Pos)) return true;
    if (StepPrior(page, Place.Seq, moved, restart, Place.Pos)) return true;
    if (restart) continue;
    return false;
  }
}

bool TBTree::MoveToEndKey(bool Last, TTreePlace& Place) {
  for (;;) {
    TWalk walk(host_);
    if (!DescendUnchanged(
            [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
              if (!View.RangeInEffect) {
                if (Last)
                  LastPageEntry(p, Seq, Pos);
                else
                  FirstPageEntry(p, Seq, Pos);
                return false;
              }
              if (Last)
                SearchPageHigh(p, View.EndKey, Pos);
              else
                SearchPageLow(p, View.BeginKey, Pos);
              Seq = AddCount(Seq, p.GetPageKeyCount(Pos));
              return false;
            },
            walk))
      return false;
    TakePlace(*walk.Leaf, walk.Pos, walk.Seq, Place);
    walk.Leaf.Reset();
    if (InView(*Place.Page, Place.Pos)) return true;
    bool moved = false;
    bool restart = false;
    if (Last ? StepPrior(*Place.Page, Place.Seq, moved, restart, Place.Pos)
             : StepNext(*Place.Page, Place.Seq, moved, restart, Place.Pos))
      return true;
    if (!restart) return false;
  }
}

bool TBTree::MoveToFirstKey(TTreePlace& Place) { return MoveToEndKey(/*Last=*/false, Place); }

bool TBTree::MoveToLastKey(TTreePlace& Place) { return MoveToEndKey(/*Last=*/true, Place); }

}  // namespace kormel
