// The data-aware grid: a table model over the rows a data link sees of a
// dataset, and a view that is the dataset's cursor.
//
// The model's rows are the link's window (BufferCount rows around the active
// record); its current row is always the dataset's active record. Every move
// of the dataset, wherever it comes from, resets the model and moves the
// view's current row; a changed value or edit state only repaints the cells,
// so a cell editor stays open through its own commit. A row the user picks
// (click or keys) moves the dataset there, so the two never disagree. Arrow,
// page, Home and End keys move the dataset itself, so the grid reaches
// records outside its window. A key press, F2, a click on the current cell
// or a double click edits the cell; Tab and Shift+Tab move between cells.
//
// Columns are given as "Field\tWidth\tTitle" texts (width in characters;
// the title defaults to the field name).
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

namespace classlib {
class TDataSet;
class TDataSource;
}  // namespace classlib

namespace vantrel {

struct TGridColumn {
  std::string FieldName;
  int Width = 10;  // characters
  QString Title;
};

// One "Field\tWidth\tTitle" text; a missing or bad width reads as 10.
TGridColumn ParseGridColumn(const QString& text);

class TDataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDataSetModel(QObject* parent = nullptr);
  ~TDataSetModel() override;

  void SetDataSource(classlib::TDataSource* source);
  classlib::TDataSet* DataSet() const;
  void SetColumns(const QStringList& columns);
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  // Rows the model shows at most.
  void SetWindowSize(int rows);

  // The dataset's active record as a row; -1 when there is none.
  int CurrentRow() const;
  // Makes `row` the active record by moving the dataset.
  void MoveToRow(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Puts the dataset into edit and stores the text in the row's field.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  // The dataset moved or changed; CurrentRow() is the new current row.
  void CurrentChanged(int row);

 private:
  class TLink;
  // The rows may have changed: the model is reset.
  void Refresh();
  // Only values or the edit state changed: the cells are shown again.
  void RowsChanged();

  std::unique_ptr<TLink> link_;
  std::vector<TGridColumn> columns_;
  int shownRows_ = 0;  // rows the views were last told of
};

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  TDataSetModel* Model() const { return model_; }
  void SetDataSource(classlib::TDataSource* source) { model_->SetDataSource(source); }
  // Sets the columns and their widths.
  void SetColumns(const QStringList& columns);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FollowDataSet(int row);
  void RowPicked(const QModelIndex& current);
  void FitWindow();

  TDataSetModel* model_;
  bool following_ = false;
};

}  // namespace vantrel
