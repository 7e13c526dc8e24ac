/*
 * Builds the forms, connects them and takes them down again. The main window gets bare pointers to
 * the others through SetForms, while ownership stays here. The session-end callback marks the main
 * window as terminated and then leaves the event loop.
 */
#include "app/setup/program.h"

#include <QApplication>

#include "app/forms/email_options.h"
#include "app/forms/ftp_options.h"
#include "app/forms/message_box.h"
#include "app/forms/report_dialog.h"
#include "app/forms/session_end.h"
#include "app/forms/window_ctrl.h"
#include "app/setup/about_box.h"
#include "app/setup/vantrel_setup.h"
#include "app/widgets/data_aware.h"

namespace vantrel {

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/vantrel/vantrel.png")); }

TVantrelProgram::TVantrelProgram() {
  QApplication::setWindowIcon(ApplicationIcon());
  SetDataAwareErrorHandler([](std::exception_ptr e) { ShowException(e); });
  frmVantrelSetup = std::make_unique<TfrmVantrelSetup>();
  AboutBox = std::make_unique<TAboutBox>();
  frmWindowCtrl = std::make_unique<TfrmWindowCtrl>();
  frmEmail = std::make_unique<TfrmEmail>();
  frmFTP = std::make_unique<TfrmFTP>();
  frmReports = std::make_unique<TfrmReports>();
  frmVantrelSetup->SetForms(
      {AboutBox.get(), frmWindowCtrl.get(), frmEmail.get(), frmFTP.get(), frmReports.get()});
  // Quitting through quit() would ask the main window to close, which only
  // hides it; the program ends here without asking.
  SessionEnd = WatchSessionEnd(*frmWindowCtrl, [this] {
    frmVantrelSetup->MarkTerminated();
    QCoreApplication::exit(0);
  });
}

// False as well while no watcher exists.
bool TVantrelProgram::SessionEnded() const { return SessionEnd && SessionEnd->Ended(); }

TVantrelProgram::~TVantrelProgram() {
  // The watcher goes first, because its callback uses the main window and it was given the
  // collection-window container.
  SessionEnd.reset();
  frmReports.reset();
  frmFTP.reset();
  frmEmail.reset();
  frmWindowCtrl.reset();
  AboutBox.reset();
  frmVantrelSetup.reset();
  // Cleared last, so data errors raised while the forms are destroyed are still shown.
  SetDataAwareErrorHandler(nullptr);
}

}  // namespace vantrel
