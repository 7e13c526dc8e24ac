/*
 * Turns a dataset's state into enabled buttons, and a button press into one dataset call. The link
 * reports activation, data, scroll and edit-state changes, and each report recomputes all the
 * enabled flags through UpdateButtons. A click goes through BtnClick, which checks the button's
 * flag, runs the action inside DataAwareCall and then recomputes the flags. Run relies on that
 * check and tests nothing itself, apart from asking before a delete.
 */
#include "app/widgets/db_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "app/widgets/data_aware.h"
#include "classlib/dataset/data_link.h"

namespace vantrel {

using classlib::TDataSet;
using classlib::TDataSetState;

class TDBNavigator::TLink : public classlib::TDataLink {
 public:
  explicit TLink(TDBNavigator& nav) : nav_(nav) {}

 protected:
  void ActiveChanged() override { nav_.UpdateButtons(); }
  void DataSetChanged() override { nav_.UpdateButtons(); }
  void DataSetScrolled(int) override { nav_.UpdateButtons(); }
  void EditingChanged() override { nav_.UpdateButtons(); }

 private:
  TDBNavigator& nav_;
};

namespace {
struct TButtonFace {
  const char* Text;
  const char* Hint;
};
// Indexed by TNavigateBtn, so the order must match the enum: entry 9, the check mark, belongs to
// nbPost.
constexpr TButtonFace kFaces[TDBNavigator::kButtonCount] = {
    {"|<", "First record"},    {"<<", "Prior page"},        {"<", "Prior record"},
    {">", "Next record"},      {">>", "Next page"},         {">|", "Last record"},
    {"+", "Insert record"},    {"-", "Delete record"},      {"^", "Edit record"},
    {"\u2713", "Post edit"},   {"x", "Cancel edit"},        {"\u21bb", "Refresh data"},
    {"B", "Save bookmark"},    {"G", "Restore bookmark"},
};
}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<TLink>(*this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int b = 0; b < kButtonCount; ++b) {
    auto* button = new QToolButton(this);
    button->setText(QString::fromUtf8(kFaces[b].Text));
    button->setToolTip(QString::fromUtf8(kFaces[b].Hint));
    connect(button, &QToolButton::clicked, this,
            [this, b] { BtnClick(static_cast<TNavigateBtn>(b)); });
    layout->addWidget(button);
    buttons_[static_cast<size_t>(b)] = button;
  }
  layout->addStretch();
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(classlib::TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
  // Starts all false, so without an active dataset every button is disabled.
  std::array<bool, kButtonCount> on{};
  if (ds != nullptr) {
    const TDataSetState state = ds->State();
    const bool browsing = state == TDataSetState::dsBrowse;
    const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
    const bool modifiable = browsing && ds->CanModify() && !link_->ReadOnly();
    const bool hasRecord = link_->RecordCount() > 0;
    // All moves need dsBrowse, so during an edit or insert only Post and Cancel stay on.
    on[nbFirst] = on[nbPriorPage] = on[nbPrior] = browsing && !ds->Bof();
    on[nbNext] = on[nbNextPage] = on[nbLast] = browsing && !ds->Eof();
    on[nbInsert] = modifiable;
    on[nbDelete] = on[nbEdit] = modifiable && hasRecord;
    on[nbPost] = on[nbCancel] = editing;
    on[nbRefresh] = browsing;
    on[nbSaveBookmark] = browsing && hasRecord;
    on[nbRestoreBookmark] = browsing && !bookmark_.empty();
  }
  for (int b = 0; b < kButtonCount; ++b) buttons_[static_cast<size_t>(b)]->setEnabled(on[static_cast<size_t>(b)]);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  // Calls from code pass this check too. Run uses the dataset pointer without testing it, and a
  // link without an active dataset has every button disabled.
  if (!buttons_[button]->isEnabled()) return;
  DataAwareCall([&] {
    // An exception in Run skips the signal. A delete that ConfirmDelete turns down counts as run,
    // so Clicked is still emitted for it.
    Run(button);
    emit Clicked(button);
  });
  // Saving a bookmark need not cause a link event, so this call is what enables the restore button
  // afterwards.
  UpdateButtons();
}

void TDBNavigator::Run(TNavigateBtn button) {
  TDataSet* ds = link_->DataSet();
  switch (button) {
    case nbFirst: ds->First(); break;
    case nbPriorPage: ds->MoveBy(-pageSize_); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbNextPage: ds->MoveBy(pageSize_); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbDelete:
      if (!ConfirmDelete || ConfirmDelete()) ds->Delete();
      break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    case nbSaveBookmark: bookmark_ = ds->GetBookmark(); break;
    case nbRestoreBookmark: ds->GotoBookmark(bookmark_); break;
  }
}

}  // namespace vantrel
