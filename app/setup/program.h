// The program: its forms, made in this order and destroyed in the reverse
// one (the collection windows and their ports before the tables): the main
// window, the About box, the collection-window container, the mail dialog
// and the FTP dialog. The session-end watcher is installed with them, so a
// log-off, SIGTERM or the desktop's quit has every collecting window save
// its log (nothing is mailed). The application icon is set before the forms
// are made.
#pragma once

#include <QIcon>

#include <memory>

namespace vantrel {

// The program's own icon (a till receipt), built into the program: the
// application's, so every window's, and the notification area's.
QIcon ApplicationIcon();

class TAboutBox;
class TfrmEmail;
class TfrmFTP;
class TfrmReports;
class TfrmVantrelSetup;
class TfrmWindowCtrl;
class TSessionEndWatcher;

class TVantrelProgram {
 public:
  TVantrelProgram();
  ~TVantrelProgram();
  TVantrelProgram(const TVantrelProgram&) = delete;
  TVantrelProgram& operator=(const TVantrelProgram&) = delete;

  // The session-end watcher has ended the program (a signal, the
  // desktop's quit).
  bool SessionEnded() const;

  // Declared in creation order: members go in reverse.
  std::unique_ptr<TfrmVantrelSetup> frmVantrelSetup;
  std::unique_ptr<TAboutBox> AboutBox;
  std::unique_ptr<TfrmWindowCtrl> frmWindowCtrl;
  std::unique_ptr<TfrmEmail> frmEmail;
  std::unique_ptr<TfrmFTP> frmFTP;
  std::unique_ptr<TfrmReports> frmReports;
  std::unique_ptr<TSessionEndWatcher> SessionEnd;
};

}  // namespace vantrel
