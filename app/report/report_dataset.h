// What the report engine reads: a dataset walked from the first row to the
// end, its field values by name, and, for sub-reports, the rows of one key.
// The reports adapt the data-access datasets to this; TMemoryDataSet serves
// tests and benchmarks.
//
// Values are QVariant: null, text (QString), integer, floating point or
// moment (QDateTime). A field name the dataset does not have reads as null.
// A dataset may raise (an engine error); the engine lets it through.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <unordered_map>
#include <vector>

namespace vantrel {

class TReportDataSet {
 public:
  virtual ~TReportDataSet() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  virtual QVariant FieldValue(const QString& name) const = 0;
};

// A detail dataset read one key at a time, through an index on its key field:
// after SetRange(key) First, Next and Eof walk only the rows of that key, in
// the index's order, without visiting the others.
class TKeyedDataSet : public TReportDataSet {
 public:
  virtual void SetRange(const QVariant& key) = 0;
};

// Rows in memory; with a key field it is also a keyed dataset, whose ranges
// keep the rows' order. Until SetRange it walks every row.
class TMemoryDataSet : public TKeyedDataSet {
 public:
  explicit TMemoryDataSet(QStringList fieldNames, QString keyField = QString());

  void Append(std::vector<QVariant> row);  // one value per field name
  size_t RowCount() const { return rows_.size(); }

  void First() override;
  void Next() override;
  bool Eof() const override;
  QVariant FieldValue(const QString& name) const override;
  void SetRange(const QVariant& key) override;

 private:
  QStringList names_;
  std::unordered_map<QString, int> columns_;
  int keyColumn_ = -1;
  std::vector<std::vector<QVariant>> rows_;
  // Row numbers ordered by key (stable), built at the first SetRange.
  std::vector<size_t> byKey_;
  bool ranged_ = false;
  size_t begin_ = 0, end_ = 0, pos_ = 0;  // into byKey_ when ranged, else rows_
};

}  // namespace vantrel
