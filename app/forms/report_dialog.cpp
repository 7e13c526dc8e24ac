/*
 * Builds the dialog that asks for a report's type, period, customer and PLU range, and hands the
 * entries back as one record. Execute prepares the fields, runs the dialog and tells whether it
 * was accepted; Choices then reads the fields, which keep their values after closing. The report
 * type decides which fields are visible. The dialog object is meant to be reused: the period and
 * type last entered survive to the next showing, while the customer list, the clear option and the
 * To time are set anew.
 */
#include "app/forms/report_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/forms/message_box.h"

namespace vantrel {
namespace {

// The text stays a string here, and an empty one passes the validator too, so a caller can receive
// "" as a PLU.
QLineEdit* PLUEdit(const QString& text, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  // Digits only (editing keys pass), 18 at most.
  edit->setMaxLength(18);
  // The edit is the validator's parent and deletes it.
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  return edit;
}

}  // namespace

TfrmReports::TfrmReports(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Generate Report"));
  cbReportType = new QComboBox(this);
  // The position in this list is the report type: it is compared with the rt constants and
  // returned by Choices, so the order must match theirs.
  cbReportType->addItems({QStringLiteral("Transaction by Customer (All)"),
                          QStringLiteral("Transaction by Customer (Individual)"),
                          QStringLiteral("Customer Report"), QStringLiteral("PLU Sales Report")});
  cbCustFilter = new QComboBox(this);
  lblCustFilter = new QLabel(QStringLiteral("Customer"), this);
  edtFromDate = new QDateEdit(this);
  edtToDate = new QDateEdit(this);
  edtFromTime = new QTimeEdit(this);
  edtToTime = new QTimeEdit(this);
  for (QDateEdit* d : {edtFromDate, edtToDate}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
  }
  for (QTimeEdit* t : {edtFromTime, edtToTime}) t->setDisplayFormat(QStringLiteral("hh:mm AP"));
  lblFromPLU = new QLabel(QStringLiteral("From PLU"), this);
  lblToPLU = new QLabel(QStringLiteral("To PLU"), this);
  edtFromPLU = PLUEdit(QStringLiteral("1"), this);
  // Eighteen nines, the largest number the edit's length allows; with "1" as the start the default
  // range takes in nearly every PLU.
  edtToPLU = PLUEdit(QStringLiteral("999999999999999999"), this);
  cbxClearData = new QCheckBox(QStringLiteral("Clear Data after Report"), this);
  btnGenerate = new QPushButton(QStringLiteral("Generate"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnGenerate->setDefault(true);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Report Type"), cbReportType);
  form->addRow(lblCustFilter, cbCustFilter);
  auto* from = new QHBoxLayout;
  from->addWidget(edtFromDate);
  from->addWidget(edtFromTime);
  form->addRow(QStringLiteral("From Date"), from);
  auto* to = new QHBoxLayout;
  to->addWidget(edtToDate);
  to->addWidget(edtToTime);
  form->addRow(QStringLiteral("To Date"), to);
  form->addRow(lblFromPLU, edtFromPLU);
  form->addRow(lblToPLU, edtToPLU);
  form->addRow(cbxClearData);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnGenerate);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(btnGenerate, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected only after the list was filled: adding the first items already changes the current
  // index, at a time when the fields the handler shows and hides do not exist yet.
  connect(cbReportType, &QComboBox::currentIndexChanged, this, [this] { cbReportTypeChange(); });
  // The signal is clicked, not toggled, so that only a user's click asks the question and
  // setChecked in the code does not.
  connect(cbxClearData, &QCheckBox::clicked, this, [this] { cbxClearDataClick(); });
  // No change signal comes for the type selected at the start, so its fields are arranged here.
  cbReportTypeChange();
}

void TfrmReports::FormShow(const QStringList& customers) {
  cbCustFilter->clear();
  cbCustFilter->addItems(customers);
  // With no customers nothing is selected, and Choices gives an empty name.
  cbCustFilter->setCurrentIndex(customers.isEmpty() ? -1 : 0);
  // Clearing data must be chosen afresh for each report, never carried over from the last one.
  cbxClearData->setChecked(false);
  // A To time typed for one report would cut the day short in the next:
  // every report starts from the end of the day.
  edtToTime->setTime(QTime(23, 59));
  // What follows are first-time defaults; later showings keep what the user entered.
  if (shown_) return;
  shown_ = true;
  const QDate today = Now().date();
  // The period runs from the first of the month to today: on the 15th, from the 1st to the 15th.
  edtFromDate->setDate(QDate(today.year(), today.month(), 1));
  edtToDate->setDate(today);
  edtFromTime->setTime(QTime(0, 0));
  cbReportType->setCurrentIndex(rtTransactionsAll);
  // Setting an index that is already current sends no signal, so the fields are arranged by a
  // direct call.
  cbReportTypeChange();
}

bool TfrmReports::Execute(const QStringList& customers) {
  FormShow(customers);
  // True after Generate; Cancel and closing the window both give false.
  return exec() == QDialog::Accepted;
}

TReportChoices TfrmReports::Choices() const {
  TReportChoices c;
  c.ReportType = cbReportType->currentIndex();
  c.Customer = cbCustFilter->currentText();
  c.Starting = QDateTime(edtFromDate->date(), edtFromTime->time());
  c.Ending = QDateTime(edtToDate->date(), edtToTime->time());
  c.FromPLU = edtFromPLU->text();
  c.ToPLU = edtToPLU->text();
  c.ClearData = cbxClearData->isChecked();
  return c;
}

// Customer fields belong to the individual report, PLU fields to the PLU report, and the clear
// option to the two transaction reports. Labels are switched with their fields, or they would be
// left standing alone.
void TfrmReports::cbReportTypeChange() {
  const int type = cbReportType->currentIndex();
  cbxClearData->setVisible(type == rtTransactionsAll || type == rtTransactionsOne);
  for (QWidget* w : std::initializer_list<QWidget*>{cbCustFilter, lblCustFilter})
    w->setVisible(type == rtTransactionsOne);
  for (QWidget* w : std::initializer_list<QWidget*>{edtFromPLU, edtToPLU, lblFromPLU, lblToPLU})
    w->setVisible(type == rtPLU);
}

void TfrmReports::cbxClearDataClick() {
  // Unticking needs no confirmation.
  if (!cbxClearData->isChecked()) return;
  // The question comes at the tick, before any report runs. On No the tick is taken back, which
  // does not call this handler again.
  if (ShowMessageBox(QStringLiteral("This option is not reversible. Are you sure you want to clear "
                                    "your customer data? (Note that this will only clear data "
                                    "that's currently being displayed.)"),
                     TMessageIcon::Information, TMessageButtons::YesNo,
                     this) == TMessageAnswer::No)
    cbxClearData->setChecked(false);
}

}  // namespace vantrel
