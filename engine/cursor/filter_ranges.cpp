// Leaf conditions turned into key ranges of the current index, counted
// through the subtree key counts and turned into bitmaps by walking the
// leaves (the rules are in filter_optimizer.cpp's header). Both run on the
// index ChangeToIndexForCondition chose; the caller restores the position.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/key_image.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_string_list.h"

namespace kormel {

namespace {

// One end of a range: the key bytes of Image (none: all 0) padded low or
// high from byte From. Only the key's own bytes are written, so End's bytes
// past the key keep their 0: a key buffer is far longer than most keys, and
// a join builds its ranges once per outer row.
void PadEnd(const TDataCursor& Cursor, const uint8_t* Image, uint32_t From, bool High,
            TKeyBuffer& End) {
  const size_t size = std::min<size_t>(Cursor.KeySize(), End.size());
  if (Image != nullptr)
    std::memcpy(End.data(), Image, size);
  else
    std::memset(End.data(), 0, size);
  TCursorInternals::PadKey(Cursor, End.data(), From, High);
}

TKeyRange Padded(const TDataCursor& Cursor, const TKeyBuffer& Image, uint32_t From) {
  TKeyRange range;
  PadEnd(Cursor, Image.data(), From, /*High=*/false, range.Low);
  PadEnd(Cursor, Image.data(), From, /*High=*/true, range.High);
  return range;
}

}  // namespace

// ---- images ----

void TDataCursor::ConditionImage(const TFieldDefinition& Field, const TExpToken* Constant,
                                 TKeyBuffer& Key) {
  // Only the index's key is ever read or copied from an image (the field's
  // part at most, padded to the key's size): clearing the whole buffer
  // cost a condition's range more than finding it.
  const size_t used = std::max<size_t>(KeySize(), KeyFieldPartSize(Field));
  std::fill_n(Key.begin(), std::min(used, Key.size()), uint8_t{0});
  if (Constant == nullptr || Constant->IsNull) return;
  // The value as a record holds it: a text NUL-padded to the column's size
  // (on the stack while it fits: a join builds an image per outer row).
  const size_t length = std::max<size_t>(Field.DataSize, 8) + 1;
  std::array<uint8_t, 256> small{};
  std::vector<uint8_t> large;
  uint8_t* value = small.data();
  if (length > small.size()) {
    large.assign(length, 0);
    value = large.data();
  }
  const size_t size = std::min<size_t>(static_cast<size_t>(Constant->DataSize()), Field.DataSize);
  std::memcpy(value, Constant->Value(), size);
  if (Field.DataType == dtString && Field.DataSize > 0) value[Field.DataSize - 1] = 0;
  Key[0] = 1;
  EncodeFieldKey(Field, value, Key.data() + 1, static_cast<uint32_t>(LocaleID()),
                 KeyCaseInsensitive());
}

void TDataCursor::BuildConditionRange(TExpOperator Operator, const TFieldDefinition& Field,
                                      const TExpToken* Constant, uint16_t PartialLength,
                                      TConditionRanges& Ranges) {
  const bool text = Field.DataType == dtString;
  const bool descending = KeyDescendingFields()[0];
  const uint32_t part_end = KeyFieldPartSize(Field);
  // Each range is built where it is kept (a fresh range is all 0).
  auto all = [&](std::vector<TKeyRange>& list) -> TKeyRange& {
    TKeyRange& range = list.emplace_back();
    PadEnd(*this, nullptr, 0, /*High=*/false, range.Low);
    PadEnd(*this, nullptr, 0, /*High=*/true, range.High);
    return range;
  };
  auto nulls = [&](std::vector<TKeyRange>& list) {
    TKeyRange& range = list.emplace_back();
    PadEnd(*this, nullptr, 1, /*High=*/false, range.Low);
    PadEnd(*this, nullptr, 1, /*High=*/true, range.High);
  };
  if (Constant == nullptr || Constant->IsNull) {
    switch (Operator) {
      case eoEQ:
        nulls(Ranges.Include);
        break;
      case eoNE:
        all(Ranges.Include);
        nulls(Ranges.Exclude);
        break;
      case eoLT:
        break;
      case eoGT:
        if (text) {
          all(Ranges.Include);
          nulls(Ranges.Exclude);
        }
        break;
      case eoLE:
        nulls(Ranges.Include);
        break;
      case eoGE:
        if (text)
          all(Ranges.Include);
        else
          nulls(Ranges.Include);
        break;
      default:
        break;
    }
    return;
  }
  TKeyBuffer image;
  ConditionImage(Field, Constant, image);
  const uint32_t length = text && PartialLength > 0
                              ? std::min<uint32_t>(1u + PartialLength, part_end)
                              : part_end;
  // The keys equal to the constant over length bytes, and the keys from
  // them to either end of the index (in the first field's value order).
  auto equal = [&](std::vector<TKeyRange>& list) {
    TKeyRange& range = list.emplace_back();
    PadEnd(*this, image.data(), length, /*High=*/false, range.Low);
    PadEnd(*this, image.data(), length, /*High=*/true, range.High);
  };
  // All keys with one end moved to the constant's: the low end for the
  // values above it, the high end for those below (the other way round in
  // a descending first field).
  auto beyond = [&](std::vector<TKeyRange>& list, bool above) {
    TKeyRange& range = all(list);
    const bool high = above == descending;
    PadEnd(*this, image.data(), length, high, high ? range.High : range.Low);
  };
  auto at_or_above = [&](std::vector<TKeyRange>& list) { beyond(list, /*above=*/true); };
  auto at_or_below = [&](std::vector<TKeyRange>& list) { beyond(list, /*above=*/false); };
  switch (Operator) {
    case eoEQ:
      equal(Ranges.Include);
      break;
    case eoNE:
      all(Ranges.Include);
      equal(Ranges.Exclude);
      break;
    case eoGE:
      at_or_above(Ranges.Include);
      break;
    case eoGT:
      at_or_above(Ranges.Include);
      equal(Ranges.Exclude);
      break;
    case eoLE:
      at_or_below(Ranges.Include);
      if (!text) nulls(Ranges.Exclude);
      break;
    case eoLT:
      at_or_below(Ranges.Include);
      equal(Ranges.Exclude);
      if (!text) nulls(Ranges.Exclude);
      break;
    default:
      break;
  }
}

void TDataCursor::BuildBetweenRange(const TFieldDefinition& Field, const TExpToken* Low,
                                    const TExpToken* High, uint16_t PartialLength,
                                    TConditionRanges& Ranges) {
  TRangesPool::TLease above(FilterRanges());
  TRangesPool::TLease below(FilterRanges());
  BuildConditionRange(eoGE, Field, Low, PartialLength, *above);
  BuildConditionRange(eoLE, Field, High, PartialLength, *below);
  IntersectRanges(*above, *below, Ranges);
}

void TDataCursor::IntersectRanges(const TConditionRanges& A, const TConditionRanges& B,
                                  TConditionRanges& Both) {
  Both.Include.clear();
  Both.Exclude.clear();
  if (A.Include.empty() || B.Include.empty()) return;
  auto less = [&](const TKeyBuffer& x, const TKeyBuffer& y) {
    return CompareKeys(x.data(), y.data(), KeySize()) < 0;
  };
  // Every range holds its two ends, so the intersection of two is one.
  auto clip = [&](const TKeyRange& r, const TKeyRange& to, TKeyRange& into) {
    into.Low = less(r.Low, to.Low) ? to.Low : r.Low;
    into.High = less(to.High, r.High) ? to.High : r.High;
    return !less(into.High, into.Low);
  };
  TKeyRange in;
  if (!clip(A.Include[0], B.Include[0], in)) return;
  std::vector<TKeyRange> out;
  for (const TConditionRanges* side : {&A, &B}) {
    for (const TKeyRange& r : side->Exclude) {
      TKeyRange part;
      if (clip(r, in, part)) out.push_back(part);
    }
  }
  std::sort(out.begin(), out.end(),
            [&](const TKeyRange& x, const TKeyRange& y) { return less(x.Low, y.Low); });
  Both.Include.push_back(in);
  for (const TKeyRange& r : out) {
    if (!Both.Exclude.empty() && !less(Both.Exclude.back().High, r.Low)) {
      if (less(Both.Exclude.back().High, r.High)) Both.Exclude.back().High = r.High;
      continue;
    }
    Both.Exclude.push_back(r);
  }
}

// ---- an equality on each of an index's first two fields ----

bool TDataCursor::KeyRangeOfEqualityPair(TExpToken* First, TExpToken* Second,
                                         TConditionRanges& Ranges) {
  TFilterCondition a;
  TFilterCondition b;
  if (!ExpressionContainsField(First) || !ExpressionContainsField(Second) ||
      !DescribeFilterCondition(First, a) || !DescribeFilterCondition(Second, b))
    return false;
  // A whole value of either side, as a key holds it: its key image is
  // equal exactly for the records the evaluator keeps.
  auto whole_value = [](const TFilterCondition& leaf) {
    return !leaf.TextSearch && leaf.Operator == eoEQ && leaf.PartialLength == 0 &&
           leaf.Constants.size() == 1 && !leaf.Constants[0]->IsNull;
  };
  if (!whole_value(a) || !whole_value(b)) return false;
  const TFieldDefinition* first = FilterColumnDefinition(a.Column);
  const TFieldDefinition* second = FilterColumnDefinition(b.Column);
  // A text on the second field would need the index's case rules for it
  // too; only the first field's are checked, as for a single condition.
  if (first == nullptr || second == nullptr || second->DataType == dtString) return false;
  if (!ChangeToIndexForFieldPair(first->FieldNum, second->FieldNum, a.CaseInsensitive))
    return false;
  TKeyBuffer key;
  TKeyBuffer part;
  ConditionImage(*first, a.Constants[0], key);
  ConditionImage(*second, b.Constants[0], part);
  const uint32_t first_size = KeyFieldPartSize(*first);
  const uint32_t second_size = KeyFieldPartSize(*second);
  if (first_size + second_size > KeySize()) return false;
  std::memcpy(key.data() + first_size, part.data(), second_size);
  Ranges.Include.clear();
  Ranges.Exclude.clear();
  TKeyRange& range = Ranges.Include.emplace_back();
  PadEnd(*this, key.data(), first_size + second_size, /*High=*/false, range.Low);
  PadEnd(*this, key.data(), first_size + second_size, /*High=*/true, range.High);
  return true;
}

// ---- counting ----

int32_t TDataCursor::CountKeysInRange(const uint8_t* Lower, const uint8_t* Upper) {
  if (CompareKeys(Lower, Upper, KeySize()) > 0) return 0;
  int32_t first = 0;
  int32_t last = 0;
  Tree().ComputeRangeSequenceNumbers(Lower, Upper, first, last);
  return first > 0 && last > 0 ? last - first + 1 : 0;
}

int32_t TDataCursor::CountRanges(const TConditionRanges& Ranges) {
  int64_t count = 0;
  for (const TKeyRange& r : Ranges.Include) count += CountKeysInRange(r.Low.data(), r.High.data());
  for (const TKeyRange& r : Ranges.Exclude) count -= CountKeysInRange(r.Low.data(), r.High.data());
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
}

int32_t TDataCursor::CountCondition(const TFilterCondition& Leaf) {
  const TFieldDefinition& field = *FilterColumnDefinition(Leaf.Column);
  auto count = [&](TExpOperator op, const TExpToken* constant) {
    TRangesPool::TLease ranges(FilterRanges());
    BuildConditionRange(op, field, constant, Leaf.PartialLength, *ranges);
    return static_cast<int64_t>(CountRanges(*ranges));
  };
  int64_t total = 0;
  switch (Leaf.Operator) {
    case eoIN:
    case eoNOTIN:
      for (const TExpToken* c : Leaf.Constants)
        total += count(Leaf.Operator == eoIN ? eoEQ : eoNE, c);
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      total = std::min(count(eoGE, Leaf.Constants[0]), count(eoLE, Leaf.Constants[1]));
      break;
    default:
      total = count(Leaf.Operator, Leaf.Constants[0]);
  }
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// ---- bitmaps ----

void TDataCursor::GetRangeBitmap(const uint8_t* Lower, const uint8_t* Upper,
                                 TRecordsBitmap& Bitmap) {
  Tree().GetRangeBitmap(Lower, Upper, Bitmap);
  ReadUnlockTable();
}

void TDataCursor::GetRangesBitmap(const TConditionRanges& Ranges, TRecordsBitmap& Bitmap) {
  // One range: the tree's walk clears the bitmap itself first.
  if (Ranges.Include.size() == 1 && Ranges.Exclude.empty()) {
    GetRangeBitmap(Ranges.Include[0].Low.data(), Ranges.Include[0].High.data(), Bitmap);
    return;
  }
  Bitmap.ClearBits();
  TBitmapPool::TLease part = FilterBitmaps().Acquire(Bitmap.NumOfBits());
  for (const TKeyRange& r : Ranges.Include) {
    GetRangeBitmap(r.Low.data(), r.High.data(), *part);
    Bitmap.OrBits(*part);
  }
  for (const TKeyRange& r : Ranges.Exclude) {
    GetRangeBitmap(r.Low.data(), r.High.data(), *part);
    part->NotBits();
    Bitmap.AndBits(*part);
  }
}

void TDataCursor::GetConditionBitmap(const TFilterCondition& Leaf, TRecordsBitmap& Bitmap) {
  if (Leaf.TextSearch) {
    GetTextSearchBitmap(Leaf, Bitmap);
    return;
  }
  const TFieldDefinition& field = *FilterColumnDefinition(Leaf.Column);
  auto single = [&](TExpOperator op, const TExpToken* constant, TRecordsBitmap& into) {
    TRangesPool::TLease ranges(FilterRanges());
    BuildConditionRange(op, field, constant, Leaf.PartialLength, *ranges);
    GetRangesBitmap(*ranges, into);
  };
  TBitmapPool::TLease lease = FilterBitmaps().Acquire(Bitmap.NumOfBits());
  TRecordsBitmap& part = *lease;
  // The negated forms keep the other records that have keys.
  auto complement = [&] {
    Bitmap.NotBits();
    GetRangeBitmap(AllKeysRange().Low.data(), AllKeysRange().High.data(), part);
    Bitmap.AndBits(part);
  };
  switch (Leaf.Operator) {
    case eoIN:
    case eoNOTIN: {
      // NOT IN keeps what no item equals, as the evaluator's IN negated.
      Bitmap.ClearBits();
      for (const TExpToken* c : Leaf.Constants) {
        single(eoEQ, c, part);
        Bitmap.OrBits(part);
      }
      if (Leaf.Operator == eoNOTIN) complement();
      break;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      // Low <= x and x <= High, negated for NOT BETWEEN within the live
      // keys; the keys between the bounds are walked, not each side's.
      TRangesPool::TLease ranges(FilterRanges());
      BuildBetweenRange(field, Leaf.Constants[0], Leaf.Constants[1], Leaf.PartialLength, *ranges);
      GetRangesBitmap(*ranges, Bitmap);
      if (Leaf.Operator == eoNOTBETWEEN) complement();
      break;
    }
    default:
      single(Leaf.Operator, Leaf.Constants[0], Bitmap);
  }
}

TKeyRange TDataCursor::AllKeysRange() const {
  TKeyBuffer zero{};
  return Padded(*this, zero, 0);
}

void TDataCursor::GetTextSearchBitmap(const TFilterCondition& Leaf, TRecordsBitmap& Bitmap) {
  const TExpToken* words = Leaf.Constants[0];
  const TFieldDefinition* field = FilterColumnDefinition(Leaf.Column);
  TLocaleStringList list;
  const std::string text(reinterpret_cast<const char*>(words->Value()),
                         strnlen(reinterpret_cast<const char*>(words->Value()),
                                 static_cast<size_t>(words->DataSize())));
  BuildWords(field->FieldName, text, /*PartialWords=*/true, /*Occurrences=*/false, list);
  bool first = true;
  TBitmapPool::TLease lease = FilterBitmaps().Acquire(Bitmap.NumOfBits());
  TRecordsBitmap& part = *lease;
  Bitmap.ClearBits();
  for (int n = 0; n < list.Count(); ++n) {
    std::string word = list.Strings(n);
    const bool prefix = !word.empty() && word.back() == '*';
    if (prefix) word.erase(word.find_last_not_of('*') + 1);
    if (!prefix && IsStopWord(word)) continue;
    TKeyBuffer key{};
    BuildTextIndexKey(field->FieldNum, word, 0, static_cast<uint32_t>(LocaleID()), key.data());
    const uint32_t from = 3u + static_cast<uint32_t>(std::min(word.size(), kMaxTextIndexWordLength));
    const TKeyRange range = Padded(*this, key, prefix ? from : 3u + kMaxTextIndexWordLength);
    GetRangeBitmap(range.Low.data(), range.High.data(), first ? Bitmap : part);
    if (!first) Bitmap.AndBits(part);
    first = false;
  }
  // Only stop words: every search word is ignored, so every record passes.
  if (first) {
    Bitmap.SetBits();
    RemoveDeletedFromBitmap(Bitmap);
  }
}

}  // namespace kormel
