#include "app/forms/collection_window.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/comm/com_port_map.h"
#include "app/comm/modem_link.h"
#include "app/comm/register_link.h"
#include "app/core/code_page.h"
#include "app/core/log_text.h"
#include "app/core/settings_file.h"
#include "app/forms/email_options.h"
#include "app/forms/ftp_options.h"
#include "app/forms/log_rescue.h"
#include "app/forms/message_box.h"
#include "app/forms/styled_text_view.h"
#include "app/forms/window_ctrl.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

const QString kPause = QStringLiteral("Pause");
const QString kResume = QStringLiteral("Resume");

const char kOpenError[] = "Error opening the port! Please check your connection.";
const char kCloseQuestion[] = "This will close the connection and stop collecting data. Continue?";
const char kAlreadyCollecting[] = "The selected machine is aleady collecting!";
const char kGarbage[] = "Garbage received: the port may have the wrong speed";

// A register prints a line in one go; this long without a byte after
// garbage, the garbled line is over.
constexpr int kQuietAfterGarbageMs = 300;

// The machine's log folder with any missing parents.
QString MakeLogFolder(const QString& logPath) {
  QString path = logPath;
  path.replace(u'\\', u'/');
  if (path.isEmpty() || !QDir().mkpath(path))
    throw classlib::EInOutError("Unable to create directory " + ToWindows1252(logPath));
  return path;
}

}  // namespace

TCollectionContext TCollectionContext::FromDialogs(const TGeneralSettings& settings,
                                                   TfrmEmail& email, TfrmFTP& ftp) {
  TCollectionContext ctx;
  ctx.Settings = &settings;
  ctx.SendEmail = [&email](const QString& subject, const QString& fileName, pMailDone done) {
    email.QueueEmail(subject, fileName, std::move(done));
  };
  ctx.UploadFile = [&ftp](const QString& fileName) { return ftp.UploadFile(fileName); };
  return ctx;
}

TfrmVantrel::TfrmVantrel(TfrmWindowCtrl& ctrl, const TMachineRow& row,
                         const TCollectionContext& ctx)
    : QWidget(nullptr), ctrl_(ctrl), ctx_(ctx), MachineID_(row.MachineID) {
  if (!ctx_.Settings) throw classlib::Exception("A collection window needs the general settings");
  if (!ctx_.Now) ctx_.Now = SystemNow;

  pnlCurrFile = new QLabel(this);
  pnlCurrFile->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlCurrFile->setAlignment(Qt::AlignCenter);
  edtDisplay = new QTextEdit(this);
  edtDisplay->setReadOnly(true);
  edtDisplay->setLineWrapMode(QTextEdit::NoWrap);
  lblMachine = new QLabel(this);
  lblStatus = new QLabel(this);
  ledLight = new QLabel(this);
  ledLight->setFixedSize(14, 14);
  btnConnect = new QPushButton(kPause, this);
  btnEmail = new QPushButton(QStringLiteral("Send to Email"), this);
  btnFTP = new QPushButton(QStringLiteral("Send to FTP"), this);
  btnExit = new QPushButton(QStringLiteral("Close Connection"), this);
  tmrSave = new QTimer(this);
  tmrGarbage = new QTimer(this);
  tmrGarbage->setSingleShot(true);
  tmrGarbage->setInterval(kQuietAfterGarbageMs);
  SetLed(false);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblMachine);
  bottom->addWidget(lblStatus);
  bottom->addWidget(ledLight);
  bottom->addStretch();
  bottom->addWidget(btnConnect);
  bottom->addWidget(btnEmail);
  bottom->addWidget(btnFTP);
  bottom->addWidget(btnExit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pnlCurrFile);
  layout->addWidget(edtDisplay, 1);
  layout->addLayout(bottom);

  // The link of the row's kind; the call's number only for a dial-up link.
  DialStr_ = row.CommType == ctDialUp ? row.Phone : QString();
  wsPort_ = ctx_.MakeLink ? ctx_.MakeLink(row) : MakeRegisterLink(row, SettingsIni());
  btnConnect->setVisible(true);

  setWindowTitle(MachineID_);
  const QString logPath = MakeLogFolder(row.LogPath);
  log_ = std::make_unique<TLogKeeper>(display_, *ctx_.Settings, logPath, MachineID_, row.LogType,
                                      ctx_.Now);
  log_->SendEmail = ctx_.SendEmail;
  log_->UploadFile = ctx_.UploadFile;
  // The last log of a closed window is said too, over no window.
  log_->OnEmailFailed = [self = QPointer<TfrmVantrel>(this)](
                            const QString& fullName, const TMailOutcome& outcome, bool again) {
    ShowMessageBox(AutoEmailFailedText(fullName, outcome, again), TMessageIcon::Warning,
                   TMessageButtons::Ok, self.data());
  };
  log_->SetTimerInterval = [this](int ms) { tmrSave->start(ms); };
  log_->OnFileNameChanged = [this](const QString& name) { pnlCurrFile->setText(name); };
  tmrSave->setInterval(log_->SaveIntervalMs());

  interp_ = std::make_unique<TPrinterInterpreter>(display_, MachineFont(row),
                                                   TInterpreterSettings::FromMachine(row));
  interp_->Now = ctx_.Now;
  interp_->Send = [this](const std::string& bytes) {
    wsPort_->Send(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  };

  // Every log file, the first and each after a new file is started, opens
  // with the machine's message.
  if (row.MiscMessage)
    log_->FillFileStart = [this, message = *row.MiscMessage] { LoadMiscMessage(message); };
  log_->StartFile();
  view_ = std::make_unique<TStyledTextView>(display_, *edtDisplay);

  connect(wsPort_.get(), &TRegisterLink::BytesReceived, this,
          [this](const QByteArray& b) { GuardedCall([&] { OnBytes(b); }, this); });
  connect(wsPort_.get(), &TRegisterLink::ConnectionStarted, this,
          [this] { interp_->StartConnection(); });
  connect(wsPort_.get(), &TRegisterLink::Connected, this,
          [this] { GuardedCall([this] { CallConnected(); }, this); });
  connect(wsPort_.get(), &TRegisterLink::DialFailed, this,
          [this](const QString& reason) { GuardedCall([&] { OnDialFailed(reason); }, this); });
  connect(wsPort_.get(), &TRegisterLink::Lost, this,
          [this](const QString& status) { GuardedCall([&] { OnLinkLost(status); }, this); });
  connect(tmrSave, &QTimer::timeout, this, [this] { tmrSaveTimer(); });
  connect(tmrGarbage, &QTimer::timeout, this, [this] { OnQuietAfterGarbage(); });
  connect(btnConnect, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { btnConnectClick(); }, this); });
  connect(btnExit, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { btnExitClick(true); }, this); });
  connect(btnEmail, &QPushButton::clicked, this, [this] { btnEmailClick(); });
  connect(btnFTP, &QPushButton::clicked, this, [this] { btnFTPClick(); });
}

TfrmVantrel::~TfrmVantrel() {
  // The link delivers its last bytes when it closes; nothing may reach a
  // window that is being taken apart.
  tmrSave->stop();
  tmrGarbage->stop();
  wsPort_->disconnect(this);
  wsPort_.reset();
}

void TfrmVantrel::LoadMiscMessage(const QString& message) {
  // Loaded as a one-line file would be: rich text when it is RTF, else the
  // text and a line end, in the window's font.
  const std::string bytes = ToWindows1252(message) + "\r\n";
  ReadRichOrPlain(bytes, display_, interp_->currFont());
  // The message stands on lines of its own: rich text typed in the machine
  // table ends without a paragraph mark, and the register's first line must
  // not join it (the parser looks for DATE at a line's start).
  const TTextLine& last = display_.Line(display_.LineCount() - 1);
  if (!last.Runs.empty()) {
    const TFont font = last.Runs.back().Font;
    display_.AppendLineBreak(font);
  }
}

bool TfrmVantrel::IsCollecting() const { return wsPort_->IsOpen(); }
bool TfrmVantrel::IsDialing() const { return wsPort_->IsDialing(); }

void TfrmVantrel::FormShow() {
  const TFont& font = interp_->currFont();
  edtDisplay->setFont(QFont(font.Name, font.Size));
  const int tab = ctrl_.TabIndexOf(this);
  const QString caption = tab >= 0 ? ctrl_.Tabs()->tabText(tab) : MachineID_;
  lblMachine->setText(caption + QStringLiteral(" - "));
  btnConnectClick();
  log_->InitStopTime();
  pnlCurrFile->setText(log_->FileName());
}

void TfrmVantrel::btnConnectClick() {
  if (collecting_) Pause();
  else if (wsPort_->IsDialing()) CancelCall();
  else OpenLink();
  edtDisplay->setFocus();
}

void TfrmVantrel::Pause() {
  // Closing hands over every byte already read, so the flush below ends the
  // log with all the register sent.
  wsPort_->Close();
  collecting_ = false;
  interp_->FlushForPause();
  tmrSave->stop();
  tmrGarbage->stop();
  try {
    log_->SaveAndSend();
  } catch (...) {
    // The link is closed either way; show it so.
    ShowPaused();
    throw;
  }
  ShowPaused();
}

void TfrmVantrel::OpenLink() {
  interp_->ResetForLink();
  garbageSaid_ = false;
  const QString status = lblStatus->text();
  const QString button = btnConnect->text();
  try {
    if (!DialStr_.isEmpty()) {
      lblStatus->setText(QStringLiteral("Dialing"));
      // Pressing the button while dialling cancels the call.
      btnConnect->setText(kPause);
    }
    wsPort_->Open();
  } catch (...) {
    lblStatus->setText(status);
    btnConnect->setText(button);
    QString text = QString::fromLatin1(kOpenError);
    // A modem that can't be opened is told apart from a call that failed.
    if (!DialStr_.isEmpty())
      text += QStringLiteral("\n\n") + ExceptionMessage(std::current_exception());
    ShowMessageBox(text, TMessageIcon::Error, TMessageButtons::Ok, this);
    return;
  }
  if (wsPort_->IsOpen()) {
    ShowCollecting();
    tmrSave->start();
  }
}

void TfrmVantrel::CancelCall() {
  wsPort_->Close();
  ShowPaused();
}

void TfrmVantrel::CallConnected() {
  if (closed_) return;
  // A link back after a loss starts a fresh line in the text state; the
  // line in flight was ended when it went.
  if (collecting_) interp_->ResetForLink();
  ShowCollecting();
  if (!tmrSave->isActive()) tmrSave->start();
}

void TfrmVantrel::OnLinkLost(const QString& status) {
  if (closed_ || !collecting_) return;
  // The line in flight is ended now, so the screen and the timer's saves
  // hold it, and the bytes that come after the link is back can't join it.
  interp_->FlushForPause();
  view_->ShowEnd();
  lblStatus->setText(status);
  SetLed(false);
}

void TfrmVantrel::OnDialFailed(const QString& reason) {
  if (closed_) return;
  // A dial the link made by itself after a lost call: what was collected is
  // saved and sent as at a pause.
  if (collecting_) Pause();
  else ShowPaused();
  ShowMessageBox(QStringLiteral("Dialing the register failed. ") + DialFailureText(reason),
                 TMessageIcon::Error, TMessageButtons::Ok, this);
}

void TfrmVantrel::OnBytes(const QByteArray& bytes) {
  interp_->Feed(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  view_->ShowEnd();
  if (interp_->LineGarbled()) tmrGarbage->start();
  else tmrGarbage->stop();
}

void TfrmVantrel::OnQuietAfterGarbage() {
  if (!interp_->EndGarbledLine()) return;
  view_->ShowEnd();
  if (garbageSaid_) return;
  garbageSaid_ = true;
  lblStatus->setText(QString::fromLatin1(kGarbage));
}

void TfrmVantrel::ShowCollecting() {
  collecting_ = true;
  btnConnect->setText(kPause);
  lblStatus->setText(QStringLiteral("Collecting"));
  ctrl_.SetTabCaption(this, windowTitle());
  SetLed(true);
  lblMachine->setContentsMargins(0, 0, 0, 0);
}

void TfrmVantrel::ShowPaused() {
  btnConnect->setText(kResume);
  lblStatus->setText(QStringLiteral("Paused"));
  ctrl_.SetTabCaption(this, windowTitle() + QStringLiteral(" (Paused)"));
  SetLed(false);
  lblMachine->setContentsMargins(25, 0, 0, 0);
}

void TfrmVantrel::SetLed(bool on) {
  ledOn_ = on;
  ledLight->setStyleSheet(on ? QStringLiteral("background: #00e000; border-radius: 7px;")
                             : QStringLiteral("background: #305030; border-radius: 7px;"));
}

void TfrmVantrel::btnExitClick(bool byUser) {
  if (closed_) return;
  if (!byUser) {
    CloseForTerminate();
  } else if (btnConnect->text() == kPause) {
    if (ShowMessageBox(QString::fromLatin1(kCloseQuestion), TMessageIcon::Warning,
                       TMessageButtons::YesNo, this) == TMessageAnswer::No)
      return;
    if (collecting_) Pause();
  }
  // A call still being dialled is hung up with the rest.
  wsPort_->Close();
  tmrSave->stop();
  closed_ = true;
  ctrl_.RemoveWindow(this);
  hide();
  deleteLater();
}

void TfrmVantrel::CloseForTerminate() {
  // The program is ending: a collecting window pauses (its log saved and
  // sent), and any text that no save has written, a paused window's
  // included, is saved somewhere the user is told of, never dropped.
  const bool collecting = wsPort_->IsOpen();
  if (collecting) {
    wsPort_->Close();
    interp_->FlushForPause();
    tmrSave->stop();
    ShowPaused();
  }
  if (!collecting && !log_->Unsaved()) return;
  const QString saved = SaveLogBeforeEnd(*log_, MachineID_, this);
  if (collecting && saved == log_->FullFileName()) log_->SendCurrentFile();
}

void TfrmVantrel::tmrSaveTimer() {
  try {
    log_->tmrSaveTimer();
  } catch (const classlib::EInOutError&) {
    // Nothing is lost: the display keeps the text and the timer stays armed.
    ShowMessageBox(ExceptionMessage(std::current_exception()) +
                       QStringLiteral("\r\nThe text stays in this window and is saved again at "
                                      "the next save."),
                   TMessageIcon::Error, TMessageButtons::Ok, this);
  } catch (...) {
    ShowException(std::current_exception(), this);
  }
}

void TfrmVantrel::btnEmailClick() {
  // The send runs off the GUI thread and the window goes on collecting; its
  // result is said when it comes, unless the window has gone meanwhile.
  QPointer<TfrmVantrel> self(this);
  btnEmail->setEnabled(false);
  bool started = false;
  GuardedCall(
      [&] {
        log_->SendEmailNow([self](const TMailOutcome& outcome) {
          if (!self) return;
          self->btnEmail->setEnabled(true);
          ShowMessageBox(EmailResultText(outcome), TMessageIcon::Information,
                         TMessageButtons::Ok, self);
        });
        started = true;
      },
      this);
  // A save that failed sent nothing: the button is back at once.
  if (!started && self) btnEmail->setEnabled(true);
}

void TfrmVantrel::btnFTPClick() {
  GuardedCall(
      [this] {
        const int result = log_->UploadNow();
        ShowMessageBox(UploadResultText(result), TMessageIcon::Information, TMessageButtons::Ok,
                       this);
      },
      this);
}

void TfrmVantrel::SessionEnd() {
  if (closed_) return;
  const bool collecting = collecting_;
  collecting_ = false;
  wsPort_->Close();
  tmrSave->stop();
  if (collecting) interp_->FlushForPause();
  if (collecting || log_->Unsaved()) SaveLogSomewhere(*log_);
}

TfrmVantrel* BeginCollection(TfrmWindowCtrl& ctrl, const TMachineRow& row,
                             const TCollectionContext& ctx) {
  if (ctrl.HasTabCaption(row.MachineID)) {
    ShowMessageBox(QString::fromLatin1(kAlreadyCollecting), TMessageIcon::Warning,
                   TMessageButtons::Ok, &ctrl);
    return nullptr;
  }
  auto window = std::make_unique<TfrmVantrel>(ctrl, row, ctx);
  TfrmVantrel* w = window.get();
  ctrl.AddWindow(window.release(), row.MachineID);
  if (!ctrl.isVisible()) ctrl.show();
  w->FormShow();
  ctrl.SelectWindow(w);
  return w;
}

}  // namespace vantrel
