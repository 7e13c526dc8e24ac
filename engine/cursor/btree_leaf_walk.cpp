// Every leaf entry's record number in key order, leaf by leaf.
#include <algorithm>

#include "engine/cursor/btree.h"

namespace kormel {

bool TBTree::TLeafNumbers::Start() {
  for (;;) {
    TWalk walk(tree_.host_);
    const bool resume = !last_key_.empty();
    const TDescent descent = tree_.Descend(
        [&](const TPage& p, int32_t& Pos, int32_t& Seq) {
          if (resume)
            tree_.SearchPageLow(p, last_key_.data(), Pos);
          else
            tree_.FirstPageEntry(p, Seq, Pos);
          return false;
        },
        walk);
    if (descent == TDescent::Restart) continue;
    if (descent == TDescent::NoRoot) return false;
    leaf_ = std::move(walk.Leaf);
    pos_ = walk.Pos;
    tree_.CheckNotEmpty(*leaf_);
    if (!resume) return true;
    // The first key past the last one given, in this leaf or the next.
    while (pos_ <= leaf_->NumberOfKeys() && tree_.Cmp(leaf_->GetKey(pos_), last_key_.data()) <= 0)
      ++pos_;
    if (pos_ <= leaf_->NumberOfKeys()) return true;
    bool restart = false;
    if (tree_.NextPinnedLeaf(leaf_, restart)) {
      pos_ = 1;
      return true;
    }
    if (!restart) return false;
  }
}

bool TBTree::TLeafNumbers::Next(std::vector<int32_t>& Numbers, size_t Most) {
  if (ended_) return false;
  if (!started_) {
    started_ = true;
    if (!Start()) {
      ended_ = true;
      return false;
    }
  }
  const size_t before = Numbers.size();
  while (Numbers.size() - before < Most) {
    const int32_t keys = leaf_->NumberOfKeys();
    const auto take = static_cast<int32_t>(
        std::min<size_t>(static_cast<size_t>(keys - pos_ + 1), Most - (Numbers.size() - before)));
    for (int32_t k = 0; k < take; ++k) Numbers.push_back(leaf_->GetRecordNumber(pos_ + k));
    pos_ += take;
    if (pos_ <= keys) break;
    bool restart = false;
    if (tree_.NextPinnedLeaf(leaf_, restart)) {
      pos_ = 1;
      continue;
    }
    if (!restart) {
      ended_ = true;
      leaf_.Reset();
      break;
    }
    // The pin still holds the leaf just given whole: the walk goes on
    // from its last key.
    const uint8_t* last = leaf_->GetKey(keys);
    last_key_.assign(last, last + tree_.KeySize());
    leaf_.Reset();
    if (!Start()) {
      ended_ = true;
      break;
    }
  }
  return Numbers.size() > before;
}

}  // namespace kormel
