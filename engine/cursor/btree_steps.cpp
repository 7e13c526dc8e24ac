// Steps along the leaves and the range's sequence numbers.

#include "engine/cursor/btree.h"

namespace kormel {

// ---- leaf neighbours ----

bool TBTree::MoveToNeighbour(TPage& Page, int32_t Neighbour, bool Forward, bool& Restart,
                             int32_t& Pos) {
  // A false return with Restart false means the chain of leaves ends here. With Restart true the
  // link could not be followed and the caller must descend again from the root.
  Restart = false;
  if (Neighbour == 0) return false;
  TPagePin next(host_);
  if (!FetchLinked(next, Neighbour)) {
    Restart = true;
    return false;
  }
  // Keys rise strictly from leaf to leaf and neighbours name each other, so
  // a leaf chain that loops in a damaged file is caught at the first wrong
  // link.
  const TPage& n = *next;
  // The tests run from left to right, so both key counts are known to be above zero before a first
  // or last key is read. The closing comparison with 0 applies to both directions: the lower
  // leaf's last key must sort before the upper leaf's first.
  const bool fits =
      n.PageType() == ptLeaf && n.NumberOfKeys() > 0 && Page.NumberOfKeys() > 0 &&
      (Forward ? n.LeftNumber() : n.RightNumber()) == Page.Number &&
      (Forward ? Cmp(Page.GetKey(Page.NumberOfKeys()), n.GetKey(1))
               : Cmp(n.GetKey(n.NumberOfKeys()), Page.GetKey(1))) < 0;
  if (!fits) {
    next.Reset();
    // The copy may be older than the tree (another cursor of this process
    // changed it since): then the walk starts again from the root. A copy
    // that is still the page in the cache has a damaged neighbour.
    TPagePin own(host_);
    if (!own.Fetch(Page.Number) || !own->IsEqualTo(Page)) {
      Restart = true;
      return false;
    }
    Corrupt();
  }
  // Page and Pos stay untouched until every check has passed. After a failed move the caller still
  // stands on its old key and can step the other way from it, as FindKey and SeekKeyNumber do.
  Page.Copy(n);
  Pos = Forward ? 1 : n.NumberOfKeys();
  return true;
}

bool TBTree::NextLeafPage(TPage& Page, bool& Restart, int32_t& Pos) {
  return MoveToNeighbour(Page, Page.RightNumber(), /*Forward=*/true, Restart, Pos);
}

bool TBTree::PriorLeafPage(TPage& Page, bool& Restart, int32_t& Pos) {
  return MoveToNeighbour(Page, Page.LeftNumber(), /*Forward=*/false, Restart, Pos);
}

// ---- steps ----

bool TBTree::StepNextKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos) {
  Restart = false;
  if (Pos >= Page.NumberOfKeys()) {
    if (!NextLeafPage(Page, Restart, Pos)) return false;
  } else {
    ++Pos;
  }
  // Seq follows only a step that succeeded, so it keeps matching Pos when the leaf chain ends or a
  // restart is asked for.
  ++Seq;
  // Moved is set here but not cleared, so that the filtered loops can gather it over several
  // steps. Whoever starts a walk clears it first.
  Moved = true;
  return true;
}

bool TBTree::StepPriorKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos) {
  Restart = false;
  if (Pos <= 1) {
    if (!PriorLeafPage(Page, Restart, Pos)) return false;
  } else {
    --Pos;
  }
  --Seq;
  Moved = true;
  return true;
}

// Only EndKey is tested, so the step must start where the next key cannot lie below BeginKey. When
// the step leaves the range, the answer is false but Moved is true and the place is already on the
// key beyond: from key 20 of a range 10 to 20 it stands on 21, and StepPrior brings it back.
bool TBTree::StepNextKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                int32_t& Pos) {
  Moved = false;
  return StepNextKey(Page, Seq, Moved, Restart, Pos) && InRangeForward(Page, Pos);
}

bool TBTree::StepPriorKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                 int32_t& Pos) {
  Moved = false;
  return StepPriorKey(Page, Seq, Moved, Restart, Pos) && InRangeBackward(Page, Pos);
}

// A false answer can leave the place on a key the filter rejects, since each rejected key was
// stepped onto. Moved then tells the caller that the starting key was left.
bool TBTree::StepNextKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                 int32_t& Pos) {
  Moved = false;
  while (StepNextKey(Page, Seq, Moved, Restart, Pos))
    if (PassesFilter(Page, Pos)) return true;
  return false;
}

bool TBTree::StepPriorKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                  int32_t& Pos) {
  Moved = false;
  while (StepPriorKey(Page, Seq, Moved, Restart, Pos))
    if (PassesFilter(Page, Pos)) return true;
  return false;
}

bool TBTree::StepNextKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                        int32_t& Pos) {
  Moved = false;
  while (StepNextKey(Page, Seq, Moved, Restart, Pos)) {
    // The range is tested before the filter: keys rise along the walk, so the first one past
    // EndKey ends it. Otherwise a run of rejected keys would be followed beyond the range.
    if (!InRangeForward(Page, Pos)) return false;
    if (PassesFilter(Page, Pos)) return true;
  }
  return false;
}

bool TBTree::StepPriorKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                         int32_t& Pos) {
  Moved = false;
  while (StepPriorKey(Page, Seq, Moved, Restart, Pos)) {
    if (!InRangeBackward(Page, Pos)) return false;
    if (PassesFilter(Page, Pos)) return true;
  }
  return false;
}

bool TBTree::StepNext(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos) {
  const bool filtered = View.Filter != nullptr;
  if (View.RangeInEffect)
    return filtered ? StepNextKeyInRangeFiltered(Page, Seq, Moved, Restart, Pos)
                    : StepNextKeyInRange(Page, Seq, Moved, Restart, Pos);
  if (filtered) return StepNextKeyFiltered(Page, Seq, Moved, Restart, Pos);
  // The other three variants clear Moved themselves; the plain step does not.
  Moved = false;
  return StepNextKey(Page, Seq, Moved, Restart, Pos);
}

bool TBTree::StepPrior(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos) {
  const bool filtered = View.Filter != nullptr;
  if (View.RangeInEffect)
    return filtered ? StepPriorKeyInRangeFiltered(Page, Seq, Moved, Restart, Pos)
                    : StepPriorKeyInRange(Page, Seq, Moved, Restart, Pos);
  if (filtered) return StepPriorKeyFiltered(Page, Seq, Moved, Restart, Pos);
  Moved = false;
  return StepPriorKey(Page, Seq, Moved, Restart, Pos);
}

// ---- range ----

void TBTree::ComputeRangeSequenceNumbers(const uint8_t* BeginKey, const uint8_t* EndKey,
                                         int32_t& BeginSequenceNumber,
                                         int32_t& EndSequenceNumber) {
  // Both stay 0 for an empty index and for a begin key that sorts after the end key.
  BeginSequenceNumber = 0;
  EndSequenceNumber = 0;
  if (Cmp(BeginKey, EndKey) > 0) return;
  for (;;) {
    TWalk walk(host_);
    TPagePin side(host_);
    TDescent descent = Descend(
        [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
          SearchPageLow(p, BeginKey, Pos);
          // Seq starts at 1 and gains, on each level, the keys that lie before the chosen entry.
          // With leaves of 158 and 157 keys, the second key of the second leaf gets 1 + 158 + 1 =
          // 160.
          Seq = AddCount(Seq, p.GetPageKeyCount(Pos));
          return false;
        },
        walk);
    if (descent == TDescent::NoRoot) return;
    if (descent == TDescent::Restart) continue;
    int32_t begin = walk.Seq;
    // SearchPageLow falls back to the last entry when none reaches BeginKey. The range can then
    // begin only with the right neighbour's first key, one number further: after a leaf ending at
    // 158, begin is 159.
    if (Cmp(walk.Leaf->GetKey(walk.Pos), BeginKey) < 0) {
      // Every key of this leaf lies below the range.
      const int32_t right = walk.Leaf->RightNumber();
      begin = 0;
      if (right != 0) {
        // Any lost link repeats both descents, so that begin and end come from the same pass.
        if (!FetchLinked(side, right)) continue;
        if (side->PageType() != ptLeaf) Corrupt();
        CheckNotEmpty(*side);
        if (Cmp(side->GetKey(1), BeginKey) >= 0) begin = walk.Seq + 1;
      }
    }
    side.Reset();
    // Descend sets Pos and Seq back to 1, so the walk can be used again; its first result is
    // already kept in begin.
    descent = Descend(
        [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
          SearchPageHigh(p, EndKey, Pos);
          Seq = AddCount(Seq, p.GetPageKeyCount(Pos));
          return false;
        },
        walk);
    if (descent == TDescent::NoRoot) return;
    if (descent == TDescent::Restart) continue;
    int32_t end = walk.Seq;
    // SearchPageHigh falls back to entry 1 when none is at or below EndKey. For a range wholly
    // below the first key of the index, begin is 1 and end is 0, which makes end - begin + 1 = 0
    // keys.
    if (Cmp(walk.Leaf->GetKey(walk.Pos), EndKey) > 0) {
      // Every key of this leaf lies above the range.
      const int32_t left = walk.Leaf->LeftNumber();
      end = 0;
      if (left != 0) {
        if (!FetchLinked(side, left)) continue;
        if (side->PageType() != ptLeaf) Corrupt();
        CheckNotEmpty(*side);
        if (Cmp(side->GetKey(side->NumberOfKeys()), EndKey) <= 0) end = walk.Seq - 1;
      }
    }
    // The results are handed over only when both ends are known, so a restart between the descents
    // leaves no half-finished pair.
    BeginSequenceNumber = begin;
    EndSequenceNumber = end;
    return;
  }
}

}  // namespace kormel
