/*
 * Builds the mail dialog and turns its widgets into stored settings and sends. LoadFromIni fills
 * the fields and the preset table, Settings takes a snapshot of them, and saving, direct sends and
 * queued sends all work from such a snapshot. The row number in the type box is the type itself,
 * so the rows, the preset table and the type checks must stay in step. SendEmail runs on the
 * caller's thread, while QueueEmail hands copies to the queue and gets the outcome back through a
 * callback.
 */
#include "app/forms/email_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/forms/message_box.h"

namespace vantrel {

TfrmEmail::TfrmEmail(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Email Options"));
  cbEmailType = new QComboBox(this);
  cbEmailType->addItem(QStringLiteral("Default Email Program"));
  // Rows 1 to 4 start blank and get their names in LoadFromIni. They must sit between row 0 and
  // "Other", which becomes row 5, because Settings and cbEmailTypeChange read the row number as
  // the type.
  for (int type = 1; type <= 4; ++type) cbEmailType->addItem(QString());
  cbEmailType->addItem(QStringLiteral("Other"));
  edtTo = new QLineEdit(this);
  edtCC = new QLineEdit(this);
  edtUserName = new QLineEdit(this);
  edtPassword = new QLineEdit(this);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtSMTP = new QLineEdit(this);
  edtPort = new QLineEdit(this);
  edtFrom = new QLineEdit(this);
  cbxSSL = new QCheckBox(QStringLiteral("Use SSL"), this);
  TestEmail = new QPushButton(QStringLiteral("Test Email"), this);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnOK->setDefault(true);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Send Email Using:"), cbEmailType);
  form->addRow(QStringLiteral("To:"), edtTo);
  form->addRow(QStringLiteral("CC:"), edtCC);
  form->addRow(QStringLiteral("User Name:"), edtUserName);
  form->addRow(QStringLiteral("Password:"), edtPassword);
  form->addRow(QStringLiteral("SMTP Server:"), edtSMTP);
  form->addRow(QStringLiteral("SMTP Port:"), edtPort);
  form->addRow(QStringLiteral("From:"), edtFrom);
  form->addRow(QString(), cbxSSL);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(TestEmail);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(cbEmailType, &QComboBox::activated, this, [this] { cbEmailTypeChange(); });
  // Exceptions must not travel from a slot into Qt's event loop, so the click runs inside
  // GuardedCall.
  connect(TestEmail, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { TestEmailClick(); }, this); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TEmailSettings TfrmEmail::Settings() const {
  TEmailSettings s;
  s.Type = cbEmailType->currentIndex();
  s.To = edtTo->text();
  s.CC = edtCC->text();
  s.UserName = edtUserName->text();
  s.Password = edtPassword->text();
  s.SMTP = edtSMTP->text();
  s.Port = edtPort->text();
  s.From = edtFrom->text();
  s.SSL = cbxSSL->isChecked();
  // This value has no widget. LoadFromIni keeps it in a member, and without this line each
  // snapshot, and so each save and send, would lack it.
  s.SendmailProgram = sendmailProgram_;
  return s;
}

void TfrmEmail::LoadFromIni() {
  const TIniFile ini = SettingsIni();
  // Types count from 1 and the array from 0: type 2 is kept in presets_[1] and names row 2 of the
  // box.
  for (int type = 1; type <= 4; ++type) {
    presets_[type - 1] = ReadMailPreset(ini, type);
    cbEmailType->setItemText(type, presets_[type - 1].Name);
  }
  const TEmailSettings s = ReadEmailSection(ini);
  cbEmailType->setCurrentIndex(s.Type);
  edtTo->setText(s.To);
  edtCC->setText(s.CC);
  edtUserName->setText(s.UserName);
  edtPassword->setText(s.Password);
  edtSMTP->setText(s.SMTP);
  edtPort->setText(s.Port);
  edtFrom->setText(s.From);
  cbxSSL->setChecked(s.SSL);
  sendmailProgram_ = s.SendmailProgram;
}

void TfrmEmail::SaveToIni() {
  TIniFile ini = SettingsIni();
  WriteEmailSection(ini, Settings());
}

void TfrmEmail::RunSetup() {
  // exec returns only when the dialog closes. Cancel, Escape and the window's close button all
  // give Rejected, so edits made before any of them are replaced by the stored values.
  if (exec() == QDialog::Accepted) {
    SaveToIni();
  } else {
    LoadFromIni();
  }
}

TMailOutcome TfrmEmail::SendEmail(const QString& subject, const QString& fileName) {
  const TEmailSettings s = Settings();
  // Only types 1 to 4 have a preset: type 3 takes presets_[2], while 0 and 5 get an empty one. The
  // range check also keeps the index inside the array.
  const TMailPreset preset = (s.Type >= 1 && s.Type <= 4) ? presets_[s.Type - 1] : TMailPreset{};
  return SendMail(s, preset, subject, fileName, options_);
}

void TfrmEmail::QueueEmail(const QString& subject, const QString& fileName, pMailDone done) {
  // The job gets copies: the fields may change (or the dialog be edited)
  // while it waits its turn.
  const TEmailSettings s = Settings();
  const TMailPreset preset = (s.Type >= 1 && s.Type <= 4) ? presets_[s.Type - 1] : TMailPreset{};
  // The member options_ is copied into a capture of its own. Naming it directly would capture
  // `this`, and the job would then read the dialog from another thread.
  queue_.Post([s, preset, subject, fileName, options = options_] {
    return SendMail(s, preset, subject, fileName, options);
  }, std::move(done));
}

// Type 0 leaves To, CC and From open, types 1 to 4 open To, CC, user name and password, and type 5
// opens everything. A disabled field keeps its text, and Settings still reads it.
void TfrmEmail::cbEmailTypeChange() {
  const int type = cbEmailType->currentIndex();
  const bool account = type != 0;
  const bool server = type == 5;
  edtTo->setEnabled(true);
  edtCC->setEnabled(true);
  edtUserName->setEnabled(account);
  edtPassword->setEnabled(account);
  edtSMTP->setEnabled(server);
  edtPort->setEnabled(server);
  // The mail program takes the sender from the message too.
  edtFrom->setEnabled(server || type == 0);
  cbxSSL->setEnabled(server);
}

void TfrmEmail::TestEmailClick() {
  // Disabled until the outcome arrives, so a second click can't queue another test meanwhile.
  TestEmail->setEnabled(false);
  QueueEmail(QStringLiteral("Vantrel Test Email"), QStringLiteral("~~TestEmail~~"),
             [this](const TMailOutcome& outcome) {
               // Done before the message box, which would otherwise hold the button disabled for
               // as long as it is open.
               TestEmail->setEnabled(true);
               QString text;
               switch (outcome.Result) {
                 case mrSent: text = QStringLiteral("Sending of test email was successful."); break;
                 case mrNoTls:
                   text = QStringLiteral("Sending of test email failed. SSL DLLs are not installed.");
                   break;
                 default:
                   text = QStringLiteral("Sending of test email failed. Please check your settings.");
                   break;
               }
               // The blank line keeps the fixed sentence apart from the reason; with no reason the
               // sentence stands alone.
               if (!outcome.Reason.isEmpty()) text += QStringLiteral("\n\n") + outcome.Reason;
               ShowMessageBox(text, TMessageIcon::Information, TMessageButtons::Ok, this);
             });
}

}  // namespace vantrel
