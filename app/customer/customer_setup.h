// "Customer Setup": the customer table and the descriptor lists the receipt
// parser classifies lines by.
//
// The customer table is edited in cached-update mode for the length of one
// use; OK writes [CustDesc] from the four edits and then applies the cache,
// anything else cancels the cache and leaves the settings file as it was.
// A pending row the table refuses, or an apply it refuses (a duplicate
// Check Number), is shown and the dialog opens again with the user's edits
// (the settings file put back as it was). However the use ends, the table
// leaves cached-update mode closed and the grid unbound.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

#include "app/core/settings_file.h"

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace classlib {
class TDataSource;
}
namespace kormel {
class TKORMELTable;
}

namespace vantrel {

class TDBGrid;
class TDBNavigator;

// The grid's columns: field, TAB, display width, TAB, title.
extern const QStringList kCustomerColumns;

class TdlgSetupCustomer : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgSetupCustomer(QWidget* parent = nullptr);

  void LoadDescriptors(const TCustDescSettings& values);
  TCustDescSettings Descriptors() const;

  // Binds the grid and the navigator (nullptr unbinds) with these columns.
  void BindCustomers(classlib::TDataSource* source, const QStringList& columns);
  classlib::TDataSource* BoundSource() const { return boundSource_; }
  const QStringList& Columns() const { return columns_; }

  // "Revert All".
  void RevertAllClick();

  // The widgets tests and other windows reach.
  TDBGrid* CustomerGrid() const { return grdCustomer; }
  TDBNavigator* CustomerNavigator() const { return navCustomer; }
  QLineEdit* StoreCheckEdit() const { return edtStoreCheck; }
  QLineEdit* TaxAmtEdit() const { return edtTaxAmt; }
  QLineEdit* DiscountEdit() const { return edtDiscount; }
  QLineEdit* CurrencyEdit() const { return edtCurrency; }
  QPushButton* RevertAllButton() const { return btnRevertAll; }
  QPushButton* OkButton() const { return btnOK; }
  QPushButton* CancelButton() const { return btnCancel; }

  // The close check: OK closes only with "Check Tracks" and "Currency
  // Symbol" filled in.
  void done(int result) override;

 private:
  // The new row's first cell takes the focus, so what the user types next
  // goes into it.
  void FocusNewRow();

  QTabWidget* pages;
  QWidget* pgCustomers;
  TDBGrid* grdCustomer;
  TDBNavigator* navCustomer;
  QLineEdit* edtStoreCheck;
  QLineEdit* edtTaxAmt;
  QLineEdit* edtDiscount;
  QLineEdit* edtCurrency;
  QPushButton* btnRevertAll;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  classlib::TDataSource* boundSource_ = nullptr;
  QStringList columns_;
};

// The whole use of the dialog (the Customer menu's "Customer Setup").
// `exec` shows it modally (tests answer it); empty: QDialog::exec.
void SetupCustomerTable(TdlgSetupCustomer& dialog, kormel::TKORMELTable& tblCustomer,
                        classlib::TDataSource& dsCustomer,
                        const std::function<int(TdlgSetupCustomer&)>& exec = {});

}  // namespace vantrel
