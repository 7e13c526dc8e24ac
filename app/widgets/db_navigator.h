// The navigator of a dataset: fourteen buttons, in this order: first,
// prior page, prior, next, next page, last, insert, delete, edit, post,
// cancel, refresh, save bookmark, restore bookmark.
//
// Enabled states follow the dataset: moving backwards needs a record before
// the current one (not BOF), moving forwards one after it (not EOF); insert,
// delete, edit and refresh need browsing a modifiable dataset (delete and edit
// a record too); post and cancel need an edit or insert; restore needs a
// saved bookmark. A page is PageSize records.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "classlib/dataset/data_set.h"

class QToolButton;

namespace classlib {
class TDataSource;
}

namespace vantrel {

class TDBNavigator : public QWidget {
  Q_OBJECT

 public:
  enum TNavigateBtn {
    nbFirst, nbPriorPage, nbPrior, nbNext, nbNextPage, nbLast, nbInsert, nbDelete, nbEdit,
    nbPost, nbCancel, nbRefresh, nbSaveBookmark, nbRestoreBookmark,
  };
  static constexpr int kButtonCount = 14;

  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(classlib::TDataSource* source);
  void SetPageSize(int records) { pageSize_ = records < 1 ? 1 : records; }

  // Runs the button's action as a click does (when the button is enabled).
  void BtnClick(TNavigateBtn button);
  QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }

  // Asked before a delete; unset, the record is deleted without asking.
  std::function<bool()> ConfirmDelete;

 signals:
  // After a button's action has run without an error.
  void Clicked(TDBNavigator::TNavigateBtn button);

 private:
  class TLink;
  void UpdateButtons();
  void Run(TNavigateBtn button);

  std::unique_ptr<TLink> link_;
  std::array<QToolButton*, kButtonCount> buttons_{};
  classlib::TBookmark bookmark_;
  int pageSize_ = 10;
};

}  // namespace vantrel
