/*
 * Holds report rows in memory and steps through all of them in the order appended or, after
 * SetRange, through those with one key value. byKey_ lists row numbers sorted by key; in a range
 * the positions count in that list, otherwise in the rows themselves. Append empties the list and
 * SetRange builds it again when its size differs from the number of rows.
 */
#include <algorithm>
#include <stdexcept>

#include "app/report/report_dataset.h"

namespace vantrel {
namespace {

bool KeyLess(const QVariant& a, const QVariant& b) {
  return QVariant::compare(a, b) == QPartialOrdering::Less;
}

}  // namespace

TMemoryDataSet::TMemoryDataSet(QStringList fieldNames, QString keyField)
    : names_(std::move(fieldNames)) {
  for (int i = 0; i < names_.size(); ++i) columns_.emplace(names_[i].toUpper(), i);
  if (!keyField.isEmpty()) {
    const auto it = columns_.find(keyField.toUpper());
    if (it == columns_.end()) throw std::invalid_argument("key field is not a field");
    keyColumn_ = it->second;
  }
}

void TMemoryDataSet::Append(std::vector<QVariant> row) {
  // A short row is filled up with null values and a long one is cut, so every column index is
  // valid in each row.
  row.resize(static_cast<size_t>(names_.size()));
  rows_.push_back(std::move(row));
  byKey_.clear();
}

void TMemoryDataSet::First() {
  if (!ranged_) {
    begin_ = 0;
    end_ = rows_.size();
  }
  pos_ = begin_;
}
void TMemoryDataSet::Next() { if (pos_ < end_) ++pos_; }
bool TMemoryDataSet::Eof() const { return pos_ >= end_; }

QVariant TMemoryDataSet::FieldValue(const QString& name) const {
  if (pos_ >= end_) return {};
  const auto it = columns_.find(name.toUpper());
  if (it == columns_.end()) return {};
  const size_t row = ranged_ ? byKey_[pos_] : pos_;
  return rows_[row][static_cast<size_t>(it->second)];
}

void TMemoryDataSet::SetRange(const QVariant& key) {
  if (keyColumn_ < 0) throw std::logic_error("dataset has no key field");
  const size_t k = static_cast<size_t>(keyColumn_);
  if (byKey_.size() != rows_.size()) {
    byKey_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) byKey_[i] = i;
    // Stable, so rows with equal keys stay in the order they were appended.
    std::stable_sort(byKey_.begin(), byKey_.end(),
                     [&](size_t a, size_t b) { return KeyLess(rows_[a][k], rows_[b][k]); });
  }
  const auto lo = std::lower_bound(byKey_.begin(), byKey_.end(), key,
                                   [&](size_t r, const QVariant& v) { return KeyLess(rows_[r][k], v); });
  const auto hi = std::upper_bound(lo, byKey_.end(), key,
                                   [&](const QVariant& v, size_t r) { return KeyLess(v, rows_[r][k]); });
  ranged_ = true;
  // A key that isn't found gives an empty range, and Eof is true at once.
  begin_ = pos_ = static_cast<size_t>(lo - byKey_.begin());
  end_ = static_cast<size_t>(hi - byKey_.begin());
}

}  // namespace vantrel
