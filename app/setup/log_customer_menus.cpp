// The main window's log viewer commands and its Customer menu.
#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QTextEdit>

#include "app/core/program_folder.h"
#include "app/forms/message_box.h"
#include "app/parser/parse_run.h"
#include "app/setup/vantrel_setup.h"

namespace vantrel {

void TfrmVantrelSetup::Open1Click() {
  const QString file =
      ChooseLog ? ChooseLog()
                : QFileDialog::getOpenFileName(
                      this, QString(), ProgramFile(QStringLiteral("Logs")),
                      QStringLiteral("Rich Text Log (*.rtf);;Plain Text Log (*.txt)"));
  if (file.isEmpty()) return;
  ShowInViewer(file);
}

void TfrmVantrelSetup::ShowInViewer(const QString& file) {
  Viewer->SetViewerFont(ViewerFont);
  Viewer->OpenLog(file);
  mnuEdit->setEnabled(true);
  actPrint->setEnabled(true);
  actFindAll->setEnabled(true);
}

void TfrmVantrelSetup::Print1Click() { Viewer->PrintClick(); }
void TfrmVantrelSetup::Copy1Click() { Viewer->CopyClick(); }
void TfrmVantrelSetup::SelectAll1Click() { Viewer->SelectAllClick(); }
void TfrmVantrelSetup::Find1Click() { Viewer->FindClick(); }
void TfrmVantrelSetup::FindNext1Click() { Viewer->FindNextClick(); }

void TfrmVantrelSetup::miFindAllClick() {
  Viewer->SetViewerFont(ViewerFont);
  Viewer->miFindAllClick();
}

void TfrmVantrelSetup::Close2Click() { Viewer->CloseFindAllClick(); }

void TfrmVantrelSetup::FontClick(QAction* item) {
  for (QAction* a : mnuFont->actions()) a->setChecked(a == item);
  Viewer->FontClick(item->text());
  ViewerFont = Viewer->ViewerFont();
}

void TfrmVantrelSetup::SetupCustomerTable1Click() {
  if (!dlgSetupCustomer) dlgSetupCustomer = std::make_unique<TdlgSetupCustomer>(this);
  if (dsCustomer.DataSet() == nullptr) dsCustomer.SetDataSet(&tblCustomer);
  SetupCustomerTable(*dlgSetupCustomer, tblCustomer, dsCustomer, ExecSetupCustomer);
}

void TfrmVantrelSetup::CustomerTransactionParse1Click() {
  if (!ReceiptTables) ReceiptTables = std::make_unique<TReceiptTables>(ProgramFolder().toStdString());
  vantrel::ParseCustomerLogs(*ReceiptTables, this, ParseFolder, ParseHooks);
}

void TfrmVantrelSetup::ViewLog1Click() {
  const QString log = ProgramFile(QString::fromLatin1(kActivityLogName));
  if (OpenWithDesktop && OpenWithDesktop(log)) return;
  // No program of the desktop takes the file: the log viewer shows it.
  ShowInViewer(log);
}

}  // namespace vantrel
