/*
 * Builds the log viewer's two search dialogs, which give their answer in different ways.
 * TFindDialog passes its settings to the OnFind callback at each click and stays open, so one
 * dialog can serve many searches. TdlgFindAll only accepts or rejects, and its caller reads the
 * widgets after it has closed. Neither dialog checks the text, so an empty one is passed on as it
 * is.
 */
#include "app/forms/find_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vantrel {

TFindDialog::TFindDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Find"));
  edtFindText = new QLineEdit(this);
  cbxMatchCase = new QCheckBox(QStringLiteral("Match &case"), this);
  auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
  // Both radio buttons have the group box as parent, which makes them exclusive: checking one
  // clears the other. That is why Settings needs to ask only rbDown.
  rbUp = new QRadioButton(QStringLiteral("&Up"), direction);
  rbDown = new QRadioButton(QStringLiteral("&Down"), direction);
  rbDown->setChecked(true);
  auto* dirLayout = new QHBoxLayout(direction);
  dirLayout->addWidget(rbUp);
  dirLayout->addWidget(rbDown);
  btnFindNext = new QPushButton(QStringLiteral("&Find Next"), this);
  btnFindNext->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* grid = new QGridLayout(this);
  // The label's "&" marks Alt+N, which needs the edit as the label's buddy.
  auto* findWhat = new QLabel(QStringLiteral("Fi&nd what:"), this);
  findWhat->setBuddy(edtFindText);
  grid->addWidget(findWhat, 0, 0);
  grid->addWidget(edtFindText, 0, 1);
  grid->addWidget(btnFindNext, 0, 2);
  grid->addWidget(cbxMatchCase, 1, 0);
  grid->addWidget(direction, 1, 1);
  grid->addWidget(cancel, 1, 2);
  connect(btnFindNext, &QPushButton::clicked, this, [this] {
    // OnFind may be unset, and calling an empty std::function would throw.
    if (OnFind) OnFind(Settings());
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFindSettings TFindDialog::Settings() const {
  return {edtFindText->text(), cbxMatchCase->isChecked(), rbDown->isChecked()};
}

// Checks the button that is wanted instead of clearing the other, because Qt ignores
// setChecked(false) on the checked button of an exclusive group.
void TFindDialog::SetSettings(const TFindSettings& settings) {
  edtFindText->setText(settings.Text);
  cbxMatchCase->setChecked(settings.MatchCase);
  (settings.Down ? rbDown : rbUp)->setChecked(true);
}

TdlgFindAll::TdlgFindAll(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Find All"));
  edtFindText = new QLineEdit(this);
  cbxMatchCase = new QCheckBox(QStringLiteral("Match case"), this);
  btnFindAll = new QPushButton(QStringLiteral("Find All"), this);
  btnFindAll->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Find what:"), this));
  row->addWidget(edtFindText);
  layout->addLayout(row);
  layout->addWidget(cbxMatchCase);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnFindAll);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  // Closing only hides the dialog, so its text and check box can still be read for as long as the
  // object lives.
  connect(btnFindAll, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace vantrel
