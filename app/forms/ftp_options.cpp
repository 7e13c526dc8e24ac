/*
 * Builds the FTP dialog and uploads with whatever its fields hold at that moment, saved or not.
 * Settings is the one place where the fields are read, and both SaveToIni and UploadFile go
 * through it. Uploads run on the calling thread, so the dialog does not respond until they end.
 */
#include "app/forms/ftp_options.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms/message_box.h"

namespace vantrel {

TfrmFTP::TfrmFTP(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("FTP Setup"));
  edtUserName = new QLineEdit(this);
  edtPassword = new QLineEdit(this);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtServer = new QLineEdit(this);
  edtPort = new QLineEdit(this);
  edtDirectory = new QLineEdit(this);
  btnTestFtp = new QPushButton(QStringLiteral("Test FTP"), this);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnOK->setDefault(true);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("User Name:"), edtUserName);
  form->addRow(QStringLiteral("Password:"), edtPassword);
  form->addRow(QStringLiteral("FTP Server:"), edtServer);
  form->addRow(QStringLiteral("FTP Port:"), edtPort);
  form->addRow(QStringLiteral("Directory:"), edtDirectory);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnTestFtp);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  // TestFtpClick raises when the test file can't be made; GuardedCall keeps that exception out of
  // Qt's event loop.
  connect(btnTestFtp, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { TestFtpClick(); }, this); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFtpSettings TfrmFTP::Settings() const {
  TFtpSettings s;
  s.Username = edtUserName->text();
  s.Password = edtPassword->text();
  s.Server = edtServer->text();
  // The port stays text and is not checked here, so "abc" is stored and read back unchanged.
  s.Port = edtPort->text();
  s.Directory = edtDirectory->text();
  return s;
}

void TfrmFTP::LoadFromIni() {
  const TFtpSettings s = ReadFtpSection(SettingsIni());
  edtUserName->setText(s.Username);
  edtPassword->setText(s.Password);
  edtServer->setText(s.Server);
  edtPort->setText(s.Port);
  edtDirectory->setText(s.Directory);
}

void TfrmFTP::SaveToIni() {
  TIniFile ini = SettingsIni();
  WriteFtpSection(ini, Settings());
}

void TfrmFTP::RunSetup() {
  // Only OK gives Accepted. Cancel, Escape and the close button all lead to the reload, which
  // overwrites what was typed.
  if (exec() == QDialog::Accepted) {
    SaveToIni();
  } else {
    LoadFromIni();
  }
}

int TfrmFTP::UploadFile(const QString& fileName) {
  // The qualifier is needed: inside the class the member UploadFile hides the free function of the
  // same name.
  return vantrel::UploadFile(Settings(), fileName, options_);
}

void TfrmFTP::TestFtpClick() {
  // Comes first, so that when the file can't be made the exception leaves before an upload starts
  // or a result is shown.
  const QString path = CreateFtpTestFile();
  // Anything other than urUploaded counts as a failure. The call blocks, so the result is final
  // when the text is chosen.
  const QString text = UploadFile(path) == urUploaded
                           ? QStringLiteral("Uploading of test file was successful.")
                           : QStringLiteral("Uploading of test file failed. Please check your settings.");
  ShowMessageBox(text, TMessageIcon::Information, TMessageButtons::Ok, this);
}

}  // namespace vantrel
