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

// Connects the main window's menu commands to the embedded log viewer and to the customer
// features. Both ways of showing a log, the file dialog and the activity log, end in ShowInViewer,
// which passes the remembered font on before opening the file and then enables the commands that
// need a loaded log. The customer dialog and receipt tables are created on first use and kept for
// later calls.
void TfrmVantrelSetup::OpenLogClick() {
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

void TfrmVantrelSetup::PrintClick() { Viewer->PrintClick(); }
void TfrmVantrelSetup::CopyClick() { Viewer->CopyClick(); }
void TfrmVantrelSetup::SelectAllClick() { Viewer->SelectAllClick(); }
void TfrmVantrelSetup::FindClick() { Viewer->FindClick(); }
void TfrmVantrelSetup::FindNextClick() { Viewer->FindNextClick(); }

void TfrmVantrelSetup::miFindAllClick() {
  Viewer->SetViewerFont(ViewerFont);
  Viewer->miFindAllClick();
}

void TfrmVantrelSetup::CloseFindAllClick() { Viewer->CloseFindAllClick(); }

void TfrmVantrelSetup::FontClick(QAction* item) {
  // Checking one font clears the others, so the menu marks a single choice.
  for (QAction* a : mnuFont->actions()) a->setChecked(a == item);
  Viewer->FontClick(item->text());
  // Read back from the viewer because the action's text can hold a mnemonic ampersand that is not
  // part of the font name.
  ViewerFont = Viewer->ViewerFont();
}

void TfrmVantrelSetup::CustomerSetupClick() {
  if (!dlgSetupCustomer) dlgSetupCustomer = std::make_unique<TdlgSetupCustomer>(this);
  if (dsCustomer.DataSet() == nullptr) dsCustomer.SetDataSet(&tblCustomer);
  SetupCustomerTable(*dlgSetupCustomer, tblCustomer, dsCustomer, ExecSetupCustomer);
}

void TfrmVantrelSetup::CustomerParseClick() {
  if (!ReceiptTables) ReceiptTables = std::make_unique<TReceiptTables>(ProgramFolder().toStdString());
  vantrel::ParseCustomerLogs(*ReceiptTables, this, ParseFolder, ParseHooks);
}

void TfrmVantrelSetup::ViewLogClick() {
  const QString log = ProgramFile(QString::fromLatin1(kActivityLogName));
  // A true result means the desktop showed the log, so the viewer keeps its page and text.
  if (OpenWithDesktop && OpenWithDesktop(log)) return;
  // No program of the desktop takes the file: the log viewer shows it.
  ShowInViewer(log);
}

}  // namespace vantrel
