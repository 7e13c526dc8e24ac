/*
 * Treats the customer table and the [CustDesc] section of the settings file as one change made by
 * a single OK. SetupCustomerTable fills the dialog, binds it to the table, starts cached updates
 * and shows the dialog in a loop until it is cancelled or its edits are stored. The dialog writes
 * no settings itself: it hands its edits back through Descriptors(). The settings are written
 * before the cache is applied, and the file's former bytes are kept to undo that write. A scope
 * guard releases the table and the grid on each way out.
 */
#include "app/customer/customer_setup.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>

#include "app/forms/message_box.h"
#include "app/widgets/db_grid.h"
#include "app/widgets/db_navigator.h"
#include "classlib/cleanup_guard.h"
#include "classlib/dataset/data_link.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {

// The order matters beyond looks: FocusNewRow goes to column 0, which has to be Check Number for a
// new customer to be typed from its first field.
const QStringList kCustomerColumns = {
    QStringLiteral("CheckNumber\t30\tCheck Number"), QStringLiteral("FirstName\t12\tFirst Name"),
    QStringLiteral("LastName\t12\tLast Name"),       QStringLiteral("Email\t24\tEmail"),
    QStringLiteral("LoyaltyPercent\t12\tLoyalty%"),  QStringLiteral("Address1\t32\tAddress 1"),
    QStringLiteral("Address2\t32\tAddress 2"),       QStringLiteral("City\t12\tCity"),
    QStringLiteral("State\t4\tState"),               QStringLiteral("Country\t12\tCountry"),
    QStringLiteral("ZipCode\t7\tZip"),               QStringLiteral("Phone\t15\tPhone")};

TdlgSetupCustomer::TdlgSetupCustomer(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Customer Setup"));
  pages = new QTabWidget(this);
  // Made without a parent: addTab below gives the page to the tab widget, which then owns it.
  pgCustomers = new QWidget;
  auto* customers = new QVBoxLayout(pgCustomers);
  navCustomer = new TDBNavigator(pgCustomers);
  grdCustomer = new TDBGrid(pgCustomers);
  customers->addWidget(navCustomer);
  customers->addWidget(grdCustomer);
  pages->addTab(pgCustomers, QStringLiteral("Customer Table"));

  auto* descriptors = new QWidget;
  auto* form = new QFormLayout(descriptors);
  const QString hint = QStringLiteral("Use semicolons to seperate multiple items.");
  edtStoreCheck = new QLineEdit(descriptors);
  edtTaxAmt = new QLineEdit(descriptors);
  edtDiscount = new QLineEdit(descriptors);
  for (QLineEdit* edit : {edtStoreCheck, edtTaxAmt, edtDiscount}) edit->setToolTip(hint);
  edtCurrency = new QLineEdit(descriptors);
  // The limit holds for setText too, so a longer symbol in the settings file is cut to its first
  // character when loaded.
  edtCurrency->setMaxLength(1);
  btnRevertAll = new QPushButton(QStringLiteral("Revert All"), descriptors);
  // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would take
  // Enter from Cancel.
  btnRevertAll->setAutoDefault(false);
  form->addRow(QStringLiteral("Check Tracks"), edtStoreCheck);
  form->addRow(QStringLiteral("Taxes"), edtTaxAmt);
  form->addRow(QStringLiteral("Discounts"), edtDiscount);
  form->addRow(QStringLiteral("Currency Symbol"), edtCurrency);
  form->addRow(QString(), btnRevertAll);
  pages->addTab(descriptors, QStringLiteral("Descriptors"));

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Enter cancels: Cancel is the one default button.
  btnOK->setAutoDefault(false);
  btnCancel->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnRevertAll, &QPushButton::clicked, this,
          [this] { GuardedCall([&] { RevertAllClick(); }, this); });
  // FocusNewRow reads the model's current row, so this relies on Clicked arriving after the insert
  // is done.
  connect(navCustomer, &TDBNavigator::Clicked, this, [this](TDBNavigator::TNavigateBtn b) {
    if (b == TDBNavigator::nbInsert) FocusNewRow();
  });
}

void TdlgSetupCustomer::FocusNewRow() {
  const TDataSetModel* model = grdCustomer->Model();
  const int row = model->CurrentRow();
  // Without a current row there is no cell to go to, and the focus stays where it is.
  if (row < 0) return;
  grdCustomer->setCurrentIndex(model->index(row, 0));
  grdCustomer->setFocus(Qt::OtherFocusReason);
}

void TdlgSetupCustomer::LoadDescriptors(const TCustDescSettings& values) {
  edtStoreCheck->setText(values.StoreCheck);
  edtTaxAmt->setText(values.TaxAmt);
  edtDiscount->setText(values.Discount);
  edtCurrency->setText(values.Currency);
}

// The reverse of LoadDescriptors. The texts are returned as typed, with no trimming or splitting
// at the semicolons.
TCustDescSettings TdlgSetupCustomer::Descriptors() const {
  TCustDescSettings values;
  values.StoreCheck = edtStoreCheck->text();
  values.TaxAmt = edtTaxAmt->text();
  values.Discount = edtDiscount->text();
  values.Currency = edtCurrency->text();
  return values;
}

void TdlgSetupCustomer::BindCustomers(classlib::TDataSource* source, const QStringList& columns) {
  boundSource_ = source;
  columns_ = columns;
  grdCustomer->SetDataSource(source);
  navCustomer->SetDataSource(source);
  // Unbinding skips the grid's columns, as there is no data source to set them for; columns_ still
  // takes the list passed in.
  if (source != nullptr) grdCustomer->SetColumns(columns);
}

// Fills the edits only. The settings file keeps its values until OK, so Cancel still undoes a
// revert.
void TdlgSetupCustomer::RevertAllClick() {
  if (ShowMessageBox(QStringLiteral("Are you sure you want to revert all descriptors to default?"),
                     TMessageIcon::Information, TMessageButtons::YesNo,
                     this) == TMessageAnswer::Yes)
    LoadDescriptors(TCustDescSettings());
}

// accept() and reject() both end here, so the check covers each way of accepting and not just the
// button. Taxes and Discounts may be empty.
void TdlgSetupCustomer::done(int result) {
  if (result == QDialog::Accepted &&
      (edtStoreCheck->text().isEmpty() || edtCurrency->text().isEmpty())) {
    ShowMessageBox(QStringLiteral("The Currency and Check Track fields must not be blank."),
                   TMessageIcon::Error, TMessageButtons::Ok, this);
    // Leaving out QDialog::done keeps the dialog open with its edits.
    return;
  }
  QDialog::done(result);
}

namespace {

// The settings file's bytes, to put back when the apply that follows the
// write is refused; nullopt when there is no file.
std::optional<QByteArray> FileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

// No bytes at all means there was no file, so the new one is removed; a file that existed but was
// empty comes back empty.
void PutBack(const QString& path, const std::optional<QByteArray>& bytes) {
  if (!bytes) {
    QFile::remove(path);
    return;
  }
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(*bytes);
}

}  // namespace

void SetupCustomerTable(TdlgSetupCustomer& dialog, kormel::TKORMELTable& tblCustomer,
                        classlib::TDataSource& dsCustomer,
                        const std::function<int(TdlgSetupCustomer&)>& exec) {
  using classlib::TDataSetState;
  // 1. The descriptors as the settings file holds them.
  TIniFile ini = SettingsIni();
  // Loaded once, ahead of the loop: loading on each pass would wipe the user's edits after a
  // refused OK.
  dialog.LoadDescriptors(ReadCustDescSection(ini));
  // 2. The grid on the customer table, cached.
  dialog.BindCustomers(&dsCustomer, kCustomerColumns);
  // Set before Open, so a failing Open or BeginCachedUpdates unbinds the grid as well. A row still
  // being edited is cancelled first, then the cache it would have gone into.
  classlib::TScopeGuard release([&] {
    // 6. Whatever happened: no cache, table closed, grid unbound.
    if (tblCustomer.State() == TDataSetState::dsEdit || tblCustomer.State() == TDataSetState::dsInsert)
      tblCustomer.Cancel();
    if (tblCustomer.CachingUpdates()) tblCustomer.CancelCachedUpdates();
    tblCustomer.Close();
    dialog.BindCustomers(nullptr, {});
  });
  tblCustomer.Open();
  tblCustomer.BeginCachedUpdates();
  for (;;) {
    // 3. Modal.
    const int result = exec ? exec(dialog) : dialog.exec();
    if (result != QDialog::Accepted) return;  // the guard cancels the cache
    const QString iniPath = ini.FileName();
    // Read anew on each pass, right before the write it may have to undo.
    const std::optional<QByteArray> before = FileBytes(iniPath);
    bool written = false;
    try {
      // 4. A pending row into the cache.
      if (tblCustomer.State() == TDataSetState::dsEdit ||
          tblCustomer.State() == TDataSetState::dsInsert)
        tblCustomer.Post();
      // 5. The settings, then the cache.
      WriteCustDescSection(ini, dialog.Descriptors());
      // Stays false when Post is what failed; the file has not been touched then and needs no
      // restoring. The write precedes the apply because it can be undone from `before`, whereas
      // applied customers would stay if the write failed after them.
      written = true;
      tblCustomer.ApplyCachedUpdates();
      return;
    } catch (...) {
      if (written) PutBack(iniPath, before);
      // After the message the loop shows the dialog again, with cached updates still on.
      ShowException(std::current_exception(), &dialog);
    }
  }
}

}  // namespace vantrel
