// Leaf conditions turned into key ranges of the current index, counted
// through the subtree key counts and turned into bitmaps by walking the
// leaves (the rules are in filter_optimizer.cpp's header). Both run on the
// index ChangeToIndexForCondition chose; the caller restores the position.
#include <algorithm>
#include <cstring>

#include "engine/core/key_image.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_string_list.h"

namespace kormel {

namespace {

TKeyRange Padded(const TDataCursor& Cursor, const TKeyBuffer& Image, uint32_t From) {
  TKeyRange range;
  range.Low = Image;
  range.High = Image;
  Cursor.PadKey(range.Low.data(), From, /*High=*/false);
  Cursor.PadKey(range.High.data(), From, /*High=*/true);
  return range;
}

}  // namespace

// ---- images ----

void TDataCursor::ConditionImage(const TFieldDefinition& Field, const TExpToken* Constant,
                                 TKeyBuffer& Key) {
  Key.fill(0);
  if (Constant == nullptr || Constant->IsNull) return;
  // The value as a record holds it: a text NUL-padded to the column's size.
  std::vector<uint8_t> value(std::max<size_t>(Field.DataSize, 8) + 1, 0);
  const size_t size = std::min<size_t>(static_cast<size_t>(Constant->DataSize()), Field.DataSize);
  std::memcpy(value.data(), Constant->Value(), size);
  if (Field.DataType == dtString && Field.DataSize > 0) value[Field.DataSize - 1] = 0;
  Key[0] = 1;
  EncodeFieldKey(Field, value.data(), Key.data() + 1, static_cast<uint32_t>(LocaleID()),
                 KeyCaseInsensitive);
}

void TDataCursor::BuildConditionRange(TExpOperator Operator, const TFieldDefinition& Field,
                                      const TExpToken* Constant, uint16_t PartialLength,
                                      TConditionRanges& Ranges) {
  const bool text = Field.DataType == dtString;
  const bool descending = KeyDescendingFields[0];
  const uint32_t part_end = KeyFieldPartSize(Field);
  TKeyBuffer zero{};
  const TKeyRange all = Padded(*this, zero, 0);
  const TKeyRange nulls = Padded(*this, zero, 1);
  if (Constant == nullptr || Constant->IsNull) {
    switch (Operator) {
      case eoEQ:
        Ranges.Include.push_back(nulls);
        break;
      case eoNE:
        Ranges.Include.push_back(all);
        Ranges.Exclude.push_back(nulls);
        break;
      case eoLT:
        break;
      case eoGT:
        if (text) {
          Ranges.Include.push_back(all);
          Ranges.Exclude.push_back(nulls);
        }
        break;
      case eoLE:
        Ranges.Include.push_back(nulls);
        break;
      case eoGE:
        Ranges.Include.push_back(text ? all : nulls);
        break;
      default:
        break;
    }
    return;
  }
  TKeyBuffer image{};
  ConditionImage(Field, Constant, image);
  const uint32_t length = text && PartialLength > 0
                              ? std::min<uint32_t>(1u + PartialLength, part_end)
                              : part_end;
  const TKeyRange equal = Padded(*this, image, length);
  TKeyRange at_or_above = all;
  TKeyRange at_or_below = all;
  if (descending) {
    at_or_above.High = equal.High;
    at_or_below.Low = equal.Low;
  } else {
    at_or_above.Low = equal.Low;
    at_or_below.High = equal.High;
  }
  switch (Operator) {
    case eoEQ:
      Ranges.Include.push_back(equal);
      break;
    case eoNE:
      Ranges.Include.push_back(all);
      Ranges.Exclude.push_back(equal);
      break;
    case eoGE:
      Ranges.Include.push_back(at_or_above);
      break;
    case eoGT:
      Ranges.Include.push_back(at_or_above);
      Ranges.Exclude.push_back(equal);
      break;
    case eoLE:
      Ranges.Include.push_back(at_or_below);
      if (!text) Ranges.Exclude.push_back(nulls);
      break;
    case eoLT:
      Ranges.Include.push_back(at_or_below);
      Ranges.Exclude.push_back(equal);
      if (!text) Ranges.Exclude.push_back(nulls);
      break;
    default:
      break;
  }
}

void TDataCursor::BuildBetweenRange(const TFieldDefinition& Field, const TExpToken* Low,
                                    const TExpToken* High, uint16_t PartialLength,
                                    TConditionRanges& Ranges) {
  TConditionRanges above;
  TConditionRanges below;
  BuildConditionRange(eoGE, Field, Low, PartialLength, above);
  BuildConditionRange(eoLE, Field, High, PartialLength, below);
  IntersectRanges(above, below, Ranges);
}

void TDataCursor::IntersectRanges(const TConditionRanges& A, const TConditionRanges& B,
                                  TConditionRanges& Both) {
  Both = TConditionRanges{};
  if (A.Include.empty() || B.Include.empty()) return;
  auto less = [&](const TKeyBuffer& x, const TKeyBuffer& y) {
    return CompareKeys(x.data(), y.data(), KeySize) < 0;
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

// ---- counting ----

int32_t TDataCursor::CountKeysInRange(const uint8_t* Lower, const uint8_t* Upper) {
  if (CompareKeys(Lower, Upper, KeySize) > 0) return 0;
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
    TConditionRanges ranges;
    BuildConditionRange(op, field, constant, Leaf.PartialLength, ranges);
    return static_cast<int64_t>(CountRanges(ranges));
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
  Bitmap.ClearBits();
  if (Ranges.Include.size() == 1 && Ranges.Exclude.empty()) {
    GetRangeBitmap(Ranges.Include[0].Low.data(), Ranges.Include[0].High.data(), Bitmap);
    return;
  }
  TBitmapPool::TLease part = FilterBitmaps.Acquire(Bitmap.NumOfBits());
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
    TConditionRanges ranges;
    BuildConditionRange(op, field, constant, Leaf.PartialLength, ranges);
    GetRangesBitmap(ranges, into);
  };
  TBitmapPool::TLease lease = FilterBitmaps.Acquire(Bitmap.NumOfBits());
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
      TConditionRanges ranges;
      BuildBetweenRange(field, Leaf.Constants[0], Leaf.Constants[1], Leaf.PartialLength, ranges);
      GetRangesBitmap(ranges, Bitmap);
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
  TBitmapPool::TLease lease = FilterBitmaps.Acquire(Bitmap.NumOfBits());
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
