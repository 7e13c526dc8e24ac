// The report dialog "Generate Report". It lives as long as the program: the
// dates, the From time and the report type are set to their defaults only at
// its first show, later shows keep what the user chose last; the customer
// list is rebuilt, the To time put back to 11:59 PM and "Clear Data after
// Report" unchecked at every show.
//
// Visibility by report type: the transaction reports show "Clear Data after
// Report", the one-customer report also the customer list, the PLU report
// the two PLU fields; the customer report nothing extra.
#pragma once

#include <QDialog>
#include <QStringList>

#include "app/core/date_text.h"
#include "app/forms/customer_reports.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace vantrel {

class TfrmReports : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmReports(QWidget* parent = nullptr);

  // The items of the customer list, "CheckNumber: FirstName LastName".
  void FormShow(const QStringList& customers);
  // FormShow, then the dialog modally; true for "Generate".
  bool Execute(const QStringList& customers);
  TReportChoices Choices() const;

  void cbReportTypeChange();
  void cbxClearDataClick();

  TClock Now = SystemNow;

  // The widgets tests and other windows reach.
  QComboBox* ReportTypeBox() const { return cbReportType; }
  QComboBox* CustomerBox() const { return cbCustFilter; }
  QLabel* CustomerLabel() const { return lblCustFilter; }
  QDateEdit* FromDateEdit() const { return edtFromDate; }
  QTimeEdit* FromTimeEdit() const { return edtFromTime; }
  QTimeEdit* ToTimeEdit() const { return edtToTime; }
  QLabel* FromPluLabel() const { return lblFromPLU; }
  QLineEdit* FromPluEdit() const { return edtFromPLU; }
  QLabel* ToPluLabel() const { return lblToPLU; }
  QLineEdit* ToPluEdit() const { return edtToPLU; }
  QCheckBox* ClearDataCheck() const { return cbxClearData; }
  QPushButton* GenerateButton() const { return btnGenerate; }

 private:
  QComboBox* cbReportType;
  QComboBox* cbCustFilter;
  QLabel* lblCustFilter;
  QDateEdit* edtFromDate;
  QTimeEdit* edtFromTime;
  QDateEdit* edtToDate;
  QTimeEdit* edtToTime;
  QLabel* lblFromPLU;
  QLineEdit* edtFromPLU;
  QLabel* lblToPLU;
  QLineEdit* edtToPLU;
  QCheckBox* cbxClearData;
  QPushButton* btnGenerate;
  QPushButton* btnCancel;

  bool shown_ = false;
};

}  // namespace vantrel
