// The mail dialog "Email Options". It is made at start-up and lives as long
// as the program; when it is not open its fields hold the stored [Email]
// settings, and SendEmail reads them from there. OK stores the fields, any
// other close brings the stored values back; a test send uses the fields as
// they are.
#pragma once

#include <QDialog>

#include <array>

#include "app/core/mail_queue.h"
#include "app/core/mail_sender.h"
#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantrel {

class TfrmEmail : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmEmail(QWidget* parent = nullptr);

  // 0 sent, 1 failed, 2 TLS not available (nothing sent), with the reason
  // of a failure. Never raises. Blocks until the send has finished.
  TMailOutcome SendEmail(const QString& subject, const QString& fileName);
  // The same send with the fields as they are now, run off the GUI thread
  // after the sends queued before it; `done` gets the outcome on the GUI
  // thread. The program goes on meanwhile.
  void QueueEmail(const QString& subject, const QString& fileName, pMailDone done);
  // Sends queued whose outcome has not come back yet.
  int PendingSends() const { return queue_.Pending(); }

  void LoadFromIni();
  void SaveToIni();

  // The main window's "Setup Email": shows the dialog modally, then stores
  // the fields (OK) or reloads the stored settings (any other close).
  void RunSetup();

  // The settings the fields hold now.
  TEmailSettings Settings() const;

  // Time-outs and trust of the sends (tests narrow them).
  void SetTransferOptions(const TTransferOptions& options) { options_ = options; }

  // Enables the fields that the chosen type uses; runs when the user picks
  // a type.
  void cbEmailTypeChange();
  // Sends a test message (off the GUI thread) and shows the result when it
  // comes; the button waits for it.
  void TestEmailClick();

  // The widgets tests and other windows reach.
  QComboBox* EmailTypeBox() const { return cbEmailType; }
  QLineEdit* ToEdit() const { return edtTo; }
  QLineEdit* CcEdit() const { return edtCC; }
  QLineEdit* UserNameEdit() const { return edtUserName; }
  QLineEdit* PasswordEdit() const { return edtPassword; }
  QLineEdit* SmtpEdit() const { return edtSMTP; }
  QLineEdit* PortEdit() const { return edtPort; }
  QLineEdit* FromEdit() const { return edtFrom; }
  QCheckBox* SslCheck() const { return cbxSSL; }
  QPushButton* TestEmailButton() const { return TestEmail; }
  QPushButton* OkButton() const { return btnOK; }
  QPushButton* CancelButton() const { return btnCancel; }

 private:
  QComboBox* cbEmailType;
  QLineEdit* edtTo;
  QLineEdit* edtCC;
  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QLineEdit* edtSMTP;
  QLineEdit* edtPort;
  QLineEdit* edtFrom;
  QCheckBox* cbxSSL;
  QPushButton* TestEmail;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  std::array<TMailPreset, 4> presets_;
  QString sendmailProgram_;
  TTransferOptions options_;
  TMailQueue queue_;
};

}  // namespace vantrel
