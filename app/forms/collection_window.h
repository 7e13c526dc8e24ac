// The collection window of one register: it copies the machine row once,
// opens the link, feeds every received byte to the printer-stream
// interpreter, saves the display on its save timer, pauses, resumes, sends
// the current log on demand and closes. It lives as a page of the container.
//
// States: created (tab MachineID, button "Pause"), dialling (status
// "Dialing"), collecting (button "Pause", status "Collecting", LED on, save
// timer running), paused (button "Resume", status "Paused", tab MachineID +
// " (Paused)", LED off, timer stopped), closed (tab removed, window gone).
//
// A call being dialled is never left live: the button (reading "Pause" while
// dialling) cancels it and the window goes to paused; closing the window
// hangs it up. A failed dial says why (busy, no carrier, no dial tone, no
// answer, the modem missing).
//
// A link that loses its device or call while collecting gets it back by
// itself; meanwhile the window ends the line in flight (it is shown and
// saved with the rest), the status says what happened, the LED is off and
// the save timer runs on. Pause, Close and session end treat such a window
// as collecting: its log is saved.
//
// Garbage (bytes that can't be text: a port at the wrong speed, line noise)
// never joins the register's next line: a line holding such bytes is ended
// when the register goes quiet, and the status says once that the port
// receives garbage.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "app/core/date_text.h"
#include "app/core/general_settings.h"
#include "app/core/log_file.h"
#include "app/core/machine_row.h"
#include "app/core/printer_interpreter.h"
#include "app/core/styled_text.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace vantrel {

class TfrmEmail;
class TfrmFTP;
class TfrmWindowCtrl;
class TRegisterLink;
class TStyledTextView;

// What a collection window uses of the rest of the program.
struct TCollectionContext {
  // The general settings, read at each use; must outlive the windows.
  const TGeneralSettings* Settings = nullptr;
  // The mail and FTP senders (0 sent / uploaded).
  pSendEmail SendEmail;
  pUploadFile UploadFile;
  TClock Now = SystemNow;
  // The link of a machine row; unset: the row's port, modem or TCP listener
  // as the settings file maps them.
  std::function<std::unique_ptr<TRegisterLink>(const TMachineRow&)> MakeLink;

  // Senders through the program's mail and FTP dialogs.
  static TCollectionContext FromDialogs(const TGeneralSettings& settings, TfrmEmail& email,
                                        TfrmFTP& ftp);
};

class TfrmVantrel : public QWidget {
  Q_OBJECT

 public:
  // Copies `row`; makes the log folder (raises when it can't, before anything
  // else exists) and takes the first log file name. `ctx.Settings` must be set.
  TfrmVantrel(TfrmWindowCtrl& ctrl, const TMachineRow& row, const TCollectionContext& ctx);
  ~TfrmVantrel() override;

  // First show: the display's font, the machine label, the link opened (or
  // dialled), the first start-new moment, the file name shown.
  void FormShow();
  // Pause when collecting, cancel the call when dialling, else open (resume).
  void btnConnectClick();
  // A dialled call connected, or a device or call that went away is back.
  void CallConnected();
  // Close: asks first when the user pressed the button on a collecting
  // window; a collecting window pauses (saves and sends) before it goes.
  // Without the user (Terminate) a log that can't be saved is offered
  // another try or another folder, and unsaved text of a paused window is
  // saved too.
  void btnExitClick(bool byUser);
  void tmrSaveTimer();
  void btnEmailClick();
  void btnFTPClick();
  // Session end: a collecting window stops reading, shows its pending line
  // and saves its log, as does a paused one with unsaved text; a log whose
  // folder can't be written goes to a rescue folder. No window sends
  // anything. Every link is closed.
  void SessionEnd();

  bool IsCollecting() const;
  bool IsDialing() const;
  const QString& MachineID() const { return MachineID_; }
  const QString& DialStr() const { return DialStr_; }
  const TStyledText& Display() const { return display_; }
  TLogKeeper& Log() { return *log_; }
  TPrinterInterpreter& Interpreter() { return *interp_; }
  TRegisterLink& Link() { return *wsPort_; }
  bool LedOn() const { return ledOn_; }

  // The widgets tests and other windows reach.
  QLabel* CurrentFileLabel() const { return pnlCurrFile; }
  QTextEdit* DisplayEdit() const { return edtDisplay; }
  QLabel* MachineLabel() const { return lblMachine; }
  QLabel* StatusLabel() const { return lblStatus; }
  QPushButton* ConnectButton() const { return btnConnect; }
  QTimer* SaveTimer() const { return tmrSave; }

 private:
  QLabel* pnlCurrFile;
  QTextEdit* edtDisplay;
  QLabel* lblMachine;
  QLabel* lblStatus;
  QLabel* ledLight;
  QPushButton* btnConnect;
  QPushButton* btnEmail;
  QPushButton* btnFTP;
  QPushButton* btnExit;
  QTimer* tmrSave;
  // Runs from the last bytes of a garbled line until the register is quiet.
  QTimer* tmrGarbage;

  void Pause();
  void CloseForTerminate();
  void OpenLink();
  void CancelCall();
  void OnDialFailed(const QString& reason);
  void OnLinkLost(const QString& status);
  void OnQuietAfterGarbage();
  void OnBytes(const QByteArray& bytes);
  void ShowCollecting();
  void ShowPaused();
  void SetLed(bool on);
  void LoadMiscMessage(const QString& message);

  TfrmWindowCtrl& ctrl_;
  TCollectionContext ctx_;
  QString MachineID_;
  QString DialStr_;
  TStyledText display_;
  std::unique_ptr<TStyledTextView> view_;
  std::unique_ptr<TPrinterInterpreter> interp_;
  std::unique_ptr<TLogKeeper> log_;
  std::unique_ptr<TRegisterLink> wsPort_;
  bool ledOn_ = false;
  bool closed_ = false;
  // Collecting since the last pause, also while the link gets a lost
  // device or call back: what was received is saved when it stops.
  bool collecting_ = false;
  // The status said the port receives garbage since the link was opened.
  bool garbageSaid_ = false;
};

// Starts a collection window for a machine row (the main window posts a
// pending row and checks for rows first): warns and answers nullptr when a
// tab already reads the row's MachineID; otherwise creates the window, adds
// its tab, shows the container and opens the link. A failure before the
// window is in the container (the log folder can't be made) raises and
// leaves nothing behind.
TfrmVantrel* BeginCollection(TfrmWindowCtrl& ctrl, const TMachineRow& row,
                             const TCollectionContext& ctx);

}  // namespace vantrel
