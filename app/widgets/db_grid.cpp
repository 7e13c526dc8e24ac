/*
 * Shows the dataset's buffered window of records as a Qt table whose current row follows the
 * active record. Dataset events reach the model through TLink, which resets it or repaints its
 * cells, and CurrentChanged then makes the grid select the active row. In the other direction, a
 * row picked in the view becomes a relative dataset move, and navigation keys move the dataset
 * directly. The following_ flag keeps the first path from setting off the second. Row numbers
 * count within the window, not within the whole dataset.
 */
#include "app/widgets/db_grid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "app/widgets/data_aware.h"
#include "classlib/cleanup_guard.h"
#include "classlib/dataset/data_link.h"

namespace vantrel {

using classlib::TDataSet;
using classlib::TDataSetState;

// "NAME\t12\tCustomer" gives field NAME, width 12 and title Customer. "NAME" alone keeps the
// default width and uses NAME as title. A width that is no positive number is ignored, but a third
// part is taken as title even when empty.
TGridColumn ParseGridColumn(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('\t'));
  TGridColumn column;
  column.FieldName = parts.value(0).toStdString();
  bool ok = false;
  const int width = parts.value(1).toInt(&ok);
  if (ok && width > 0) column.Width = width;
  column.Title = parts.size() > 2 ? parts[2] : parts.value(0);
  return column;
}

class TDataSetModel::TLink : public classlib::TDataLink {
 public:
  explicit TLink(TDataSetModel& model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_.Refresh(); }
  void DataSetChanged() override { model_.Refresh(); }
  void DataSetScrolled(int) override { model_.Refresh(); }
  // A value or the edit state changed, the rows did not: the cells are
  // shown again without a reset, which would take an open cell editor away
  // from under the view.
  void RecordChanged(classlib::TField*) override { model_.RowsChanged(); }
  void EditingChanged() override { model_.RowsChanged(); }
  void LayoutChanged() override { model_.Refresh(); }

 private:
  TDataSetModel& model_;
};

TDataSetModel::TDataSetModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<TLink>(*this)) {
  // A starting size; FitWindow replaces it once the grid is resized.
  link_->SetBufferCount(10);
}

TDataSetModel::~TDataSetModel() = default;

void TDataSetModel::SetDataSource(classlib::TDataSource* source) {
  link_->SetDataSource(source);
  Refresh();
}

TDataSet* TDataSetModel::DataSet() const { return link_->DataSet(); }

void TDataSetModel::SetColumns(const QStringList& columns) {
  beginResetModel();
  columns_.clear();
  for (const QString& column : columns) columns_.push_back(ParseGridColumn(column));
  endResetModel();
}

void TDataSetModel::SetWindowSize(int rows) {
  if (rows < 1) rows = 1;
  // Resizing the grid by less than a row ends here, without a model reset.
  if (rows == link_->BufferCount()) return;
  link_->SetBufferCount(rows);
  Refresh();
}

int TDataSetModel::CurrentRow() const {
  if (!link_->Active() || link_->RecordCount() == 0) return -1;
  return link_->ActiveRecord();
}

void TDataSetModel::MoveToRow(int row) {
  const int current = CurrentRow();
  if (current < 0 || row < 0 || row == current) return;
  // Both rows are window positions, so their difference is the distance in records: from row 3 to
  // row 5 is MoveBy(2).
  DataAwareCall([&] { DataSet()->MoveBy(row - current); });
  // A refused move leaves the dataset where it was: show that row again.
  emit CurrentChanged(CurrentRow());
}

void TDataSetModel::Refresh() {
  beginResetModel();
  // Remembers the row count the view was last given, which RowsChanged compares to tell a changed
  // value from a changed set of rows.
  shownRows_ = rowCount();
  endResetModel();
  // The reset drops the view's current index, so the row has to be announced again afterwards.
  emit CurrentChanged(CurrentRow());
}

void TDataSetModel::RowsChanged() {
  // A change that brought rows or took them (an insert given up) needs the
  // reset after all.
  if (rowCount() != shownRows_) return Refresh();
  // With no rows or no columns there is no valid corner index to report.
  if (shownRows_ > 0 && columnCount() > 0)
    emit dataChanged(index(0, 0), index(shownRows_ - 1, columnCount() - 1));
  emit CurrentChanged(CurrentRow());
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !link_->Active()) return 0;
  return link_->RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  // rowCount is 0 while the link is inactive, so an old index from the view ends here before the
  // dataset is touched.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
    return QVariant();
  TDataSet* ds = DataSet();
  classlib::TField* field = ds->FindField(columns_[static_cast<size_t>(index.column())].FieldName);
  if (field == nullptr) return QVariant();
  // Fields read from the active record, so the link is pointed at the wanted row for the read and
  // then put back. With record 2 active, painting row 5 sets 5, reads the text and returns to 2.
  // Without the way back, painting would change which record the grid takes as current.
  const int saved = link_->ActiveRecord();
  link_->SetActiveRecord(index.row());
  classlib::TScopeGuard back([&] { link_->SetActiveRecord(saved); });
  QString text;
  DataAwareCall([&] { text = FieldText(field); });
  return text;
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal && section >= 0 && section < columnCount())
    return columns_[static_cast<size_t>(section)].Title;
  return QVariant();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // An edit is written to the active record, so another row must not open an editor; setData
  // checks the same.
  if (index.isValid() && index.row() == CurrentRow() && !link_->ReadOnly()) f |= Qt::ItemIsEditable;
  return f;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.row() != CurrentRow()) return false;
  bool done = false;
  DataAwareCall([&] {
    // The field is looked up before Edit, so a failed lookup does not leave the dataset in edit
    // state.
    classlib::TField* field =
        DataSet()->FieldByName(columns_[static_cast<size_t>(index.column())].FieldName);
    if (!link_->Edit()) return;
    SetFieldText(field, value.toString());
    done = true;
  });
  return done;
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), model_(new TDataSetModel(this)) {
  // setModel installs a new selection model, so it must come before the connection to
  // selectionModel() below.
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Typing or a click on the current cell edits it, as F2 and a double
  // click do; Tab and Shift+Tab go from cell to cell, also out of an editor.
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
  setTabKeyNavigation(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(model_, &TDataSetModel::CurrentChanged, this, &TDBGrid::FollowDataSet);
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { RowPicked(current); });
}

void TDBGrid::SetColumns(const QStringList& columns) {
  model_->SetColumns(columns);
  const int charWidth = fontMetrics().averageCharWidth();
  // Widths are given in characters: 12 at an average of 7 pixels, plus 8, makes 92 pixels.
  for (int c = 0; c < model_->columnCount(); ++c)
    setColumnWidth(c, model_->Columns()[static_cast<size_t>(c)].Width * charWidth + 8);
}

void TDBGrid::FollowDataSet(int row) {
  // setCurrentIndex emits currentRowChanged, which runs RowPicked; the flag stops that from moving
  // the dataset again.
  following_ = true;
  classlib::TScopeGuard done([this] { following_ = false; });
  if (row < 0) {
    selectionModel()->clearCurrentIndex();
    return;
  }
  // Keeps the user's column when the row changes, or takes the first one when no cell is current.
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  const QModelIndex index = model_->index(row, column);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
}

void TDBGrid::RowPicked(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  model_->MoveToRow(current.row());
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  TDataSet* ds = model_->DataSet();
  // While a cell editor is open, or without an active dataset, the keys keep their usual meaning
  // in the view.
  if (ds == nullptr || !ds->Active() || state() == QAbstractItemView::EditingState)
    return QTableView::keyPressEvent(event);
  // A page is the number of rows shown: with 8 rows, Page Down is MoveBy(8). The moves go to the
  // dataset because the view knows only the window and would stop at its edge.
  const int page = std::max(1, model_->rowCount());
  std::function<void()> move;
  switch (event->key()) {
    case Qt::Key_Up: move = [ds] { ds->Prior(); }; break;
    case Qt::Key_Down: move = [ds] { ds->Next(); }; break;
    case Qt::Key_PageUp: move = [ds, page] { ds->MoveBy(-page); }; break;
    case Qt::Key_PageDown: move = [ds, page] { ds->MoveBy(page); }; break;
    case Qt::Key_Home: move = [ds] { ds->First(); }; break;
    case Qt::Key_End: move = [ds] { ds->Last(); }; break;
    default: return QTableView::keyPressEvent(event);
  }
  DataAwareCall(move);
  event->accept();
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  FitWindow();
}

void TDBGrid::FitWindow() {
  // Rows have a fixed height, so whole rows are counted by division: 205 pixels at 24 each give 8.
  // The lower bounds prevent a division by zero and an empty window.
  const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
  model_->SetWindowSize(std::max(1, viewport()->height() / rowHeight));
}

}  // namespace vantrel
