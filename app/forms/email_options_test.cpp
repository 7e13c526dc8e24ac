/*
 * Drives the mail dialog through its widgets against a settings file in a temporary folder. The
 * tests cover which fields a type enables, what Cancel and OK do to the stored values, and the
 * message shown after a test send. Small shell scripts stand in for the mail program, so both its
 * success and its failure can be produced without a mail server. Message boxes are recorded
 * instead of being answered by hand.
 */
#include "app/forms/email_options.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/comm/testing/wait_until.h"
#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"

namespace vantrel {
namespace {

using testkit::MessageBoxRecorder;
using testkit::TempHome;

class EmailOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both scripts read their whole input before they exit, so the sender can finish writing the
    // message. Only the exit code differs: 0 for success, 75 for failure.
    TempHome::WriteAll(home_.File("sendmail-ok"), "#!/bin/sh\ncat > /dev/null\nexit 0\n");
    TempHome::WriteAll(home_.File("sendmail-fail"), "#!/bin/sh\ncat > /dev/null\nexit 75\n");
    // The owner needs read as well as execute permission, because the shell has to read a script
    // to run it.
    for (const char* name : {"sendmail-ok", "sendmail-fail"})
      QFile::setPermissions(home_.File(name), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  // `email` must end with a line break, or be empty, since the next section's heading is appended
  // right behind it.
  void WriteIni(const std::string& email) {
    TempHome::WriteAll(home_.File("Vantrel.Ini"),
                       "[General]\r\nLogTimer=9\r\nMine=kept\r\n[Email]\r\n" + email +
                           "[EmailPresets]\r\nName2=Shop Mail\r\n");
  }
  // Runs the dialog modally; `user` acts in it once it is shown.
  void RunSetup(const std::function<void()>& user) {
    // The timer must be set before RunSetup, which blocks. It fires once the dialog's own event
    // loop runs, and `user` has to close the dialog or the call never returns.
    QTimer::singleShot(0, &dialog_, user);
    dialog_.RunSetup();
  }

  // Members are made in this order and destroyed in reverse, so the folder is there before the
  // dialog and outlasts it.
  TempHome home_;
  TfrmEmail dialog_;
};

TEST_F(EmailOptionsTest, TypeChoiceEnablesTheFieldsItUses) {
  // The mail program takes the sender from "From:" too.
  struct Case {
    // The last row goes from type 5 back to 2, which shows that the server fields are disabled
    // again and not just left off from the start.
    int type;
    bool account, server, from;
  } cases[] = {{0, false, false, true}, {1, true, false, false}, {4, true, false, false},
               {5, true, true, true}, {2, true, false, false}};
  for (const auto& c : cases) {
    dialog_.EmailTypeBox()->setCurrentIndex(c.type);
    // setCurrentIndex doesn't emit activated, which stands for a choice by the user, so the test
    // emits it itself.
    emit dialog_.EmailTypeBox()->activated(c.type);
    SCOPED_TRACE(c.type);
    EXPECT_TRUE(dialog_.ToEdit()->isEnabled() && dialog_.CcEdit()->isEnabled());
    EXPECT_EQ(dialog_.UserNameEdit()->isEnabled(), c.account);
    EXPECT_EQ(dialog_.PasswordEdit()->isEnabled(), c.account);
    EXPECT_EQ(dialog_.SmtpEdit()->isEnabled(), c.server);
    EXPECT_EQ(dialog_.PortEdit()->isEnabled(), c.server);
    EXPECT_EQ(dialog_.FromEdit()->isEnabled(), c.from);
    EXPECT_EQ(dialog_.SslCheck()->isEnabled(), c.server);
  }
}

// The dialog speaks of its own fields only, never of settings-file sections
// an owner would have to edit by hand.
TEST_F(EmailOptionsTest, NoTextSendsTheOwnerToTheSettingsFile) {
  // The search by type also finds the row labels that QFormLayout makes from plain strings, which
  // the dialog keeps no pointers to.
  for (const QLabel* label : dialog_.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral(".Ini"), Qt::CaseInsensitive)) << label->text().toStdString();
    EXPECT_FALSE(label->text().contains(u'[')) << label->text().toStdString();
  }
}

TEST_F(EmailOptionsTest, CancelRestoresStoredValuesAndOkStoresOnlyTheMailSection) {
  // Port and Name1 are left out on purpose of the checks below: they read back as "25" and
  // "Provider 1", while Name2 from WriteIni names row 2.
  WriteIni("Type=2\r\nTo=stored@x.example\r\nSSL=1\r\n");
  dialog_.LoadFromIni();
  EXPECT_EQ(dialog_.EmailTypeBox()->currentIndex(), 2);
  EXPECT_EQ(dialog_.EmailTypeBox()->itemText(2), "Shop Mail");
  EXPECT_EQ(dialog_.EmailTypeBox()->itemText(1), "Provider 1");
  EXPECT_EQ(dialog_.ToEdit()->text(), "stored@x.example");
  EXPECT_EQ(dialog_.PortEdit()->text(), "25");
  EXPECT_TRUE(dialog_.SslCheck()->isChecked());

  RunSetup([this] {
    dialog_.ToEdit()->setText(QStringLiteral("changed@x.example"));
    dialog_.CancelButton()->click();
  });
  EXPECT_EQ(dialog_.ToEdit()->text(), "stored@x.example");

  RunSetup([this] {
    dialog_.ToEdit()->setText(QStringLiteral("new@x.example"));
    dialog_.PasswordEdit()->setText(QStringLiteral("pw"));
    dialog_.OkButton()->click();
  });
  const std::string text = TempHome::ReadAll(home_.File("Vantrel.Ini"));
  // One unbroken match from [General] to the [Email] heading fails if a key there is changed,
  // added, dropped or moved, unknown keys such as "Mine" included.
  EXPECT_NE(text.find("[General]\r\nLogTimer=9\r\nMine=kept\r\n[Email]\r\n"), std::string::npos);
  EXPECT_NE(text.find("To=new@x.example\r\n"), std::string::npos);
  EXPECT_NE(text.find("Password=pw\r\n"), std::string::npos);
  EXPECT_NE(text.find("[EmailPresets]\r\nName2=Shop Mail\r\n"), std::string::npos);
  EXPECT_EQ(ReadEmailSection(SettingsIni()).Type, 2);
}

TEST_F(EmailOptionsTest, TestSendShowsItsResult) {
  struct Case {
    // The rows are a script that succeeds, a script that fails, and a TLS send with TLS marked as
    // not available. The last one needs no server, because nothing is sent.
    std::string email;
    std::optional<bool> tls;
    const char* shown;
  } cases[] = {
      {"Type=0\r\nTo=a@x.example\r\nSendmailProgram=" + home_.File("sendmail-ok").toStdString() +
           "\r\n",
       {}, "Sending of test email was successful."},
      {"Type=0\r\nTo=a@x.example\r\nSendmailProgram=" +
           home_.File("sendmail-fail").toStdString() + "\r\n",
       {}, "Sending of test email failed. Please check your settings."},
      {"Type=5\r\nTo=a@x.example\r\nSMTP=127.0.0.1\r\nSSL=1\r\n", false,
       "Sending of test email failed. SSL DLLs are not installed."},
  };
  for (const auto& c : cases) {
    WriteIni(c.email);
    dialog_.LoadFromIni();
    // Made anew for each row, so that no TLS setting carries over from the row before.
    TTransferOptions options;
    options.TlsAvailable = c.tls;
    dialog_.SetTransferOptions(options);
    // Must exist before the click. One recorder for each row lets the count below be exactly 1.
    MessageBoxRecorder boxes;
    dialog_.TestEmailButton()->click();
    // The send runs off the GUI thread; the button waits for it.
    EXPECT_FALSE(dialog_.TestEmailButton()->isEnabled());
    ASSERT_TRUE(testkit::WaitUntil([&] { return !boxes.Boxes().empty(); }, 30000));
    EXPECT_TRUE(dialog_.TestEmailButton()->isEnabled());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // A failure's reason follows on lines of its own.
    EXPECT_EQ(boxes.Boxes()[0].Text.section(QStringLiteral("\n\n"), 0, 0), c.shown);
    EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Information);
  }
}

}  // namespace
}  // namespace vantrel
