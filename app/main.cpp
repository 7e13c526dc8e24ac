// Vantrel: one program per user and program folder; a second start hands
// over to the running one, which shows its main window.
#include <QApplication>

#include "app/core/program_folder.h"
#include "app/setup/program.h"
#include "app/setup/single_instance.h"
#include "app/setup/vantrel_setup.h"
#include "dataaccess/kormel_engine.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel"));
  QApplication::setQuitOnLastWindowClosed(false);

  vantrel::TSingleInstance instance(vantrel::InstanceName(vantrel::ProgramFolder()));
  if (!instance.Claim(QApplication::arguments())) return 0;

  kormel::DataAccessStartup();
  int result = 0;
  {
    vantrel::TVantrelProgram program;
    instance.OnCmdLineReceived = [&program](const QStringList&) {
      program.frmVantrelSetup->OtherInstanceStarted();
    };
    program.frmVantrelSetup->show();
    // A signal to end that came while the first show's start-up ran (a
    // message there waits for the user) has been handled, but its quit had
    // no loop to end yet: starting one now would outlive it for good.
    if (!program.SessionEnded()) result = QApplication::exec();
    instance.OnCmdLineReceived = nullptr;
  }
  kormel::DataAccessShutdown();
  return result;
}
