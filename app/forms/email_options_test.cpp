#include "app/forms/email_options.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"

namespace vantrel {
namespace {

using testkit::MessageBoxRecorder;
using testkit::TempHome;

class EmailOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempHome::WriteAll(home_.File("sendmail-ok"), "#!/bin/sh\ncat > /dev/null\nexit 0\n");
    TempHome::WriteAll(home_.File("sendmail-fail"), "#!/bin/sh\ncat > /dev/null\nexit 75\n");
    for (const char* name : {"sendmail-ok", "sendmail-fail"})
      QFile::setPermissions(home_.File(name), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  void WriteIni(const std::string& email) {
    TempHome::WriteAll(home_.File("Vantrel.Ini"),
                       "[General]\r\nLogTimer=9\r\nMine=kept\r\n[Email]\r\n" + email +
                           "[EmailPresets]\r\nName2=Shop Mail\r\n");
  }
  // Runs the dialog modally; `user` acts in it once it is shown.
  void RunSetup(const std::function<void()>& user) {
    QTimer::singleShot(0, &dialog_, user);
    dialog_.RunSetup();
  }

  TempHome home_;
  TfrmEmail dialog_;
};

TEST_F(EmailOptionsTest, TypeChoiceEnablesTheFieldsItUses) {
  struct Case {
    int type;
    bool account, server;
  } cases[] = {{0, false, false}, {1, true, false}, {4, true, false}, {5, true, true},
               {2, true, false}};
  for (const auto& c : cases) {
    dialog_.cbEmailType->setCurrentIndex(c.type);
    emit dialog_.cbEmailType->activated(c.type);
    SCOPED_TRACE(c.type);
    EXPECT_TRUE(dialog_.edtTo->isEnabled() && dialog_.edtCC->isEnabled());
    EXPECT_EQ(dialog_.edtUserName->isEnabled(), c.account);
    EXPECT_EQ(dialog_.edtPassword->isEnabled(), c.account);
    EXPECT_EQ(dialog_.edtSMTP->isEnabled(), c.server);
    EXPECT_EQ(dialog_.edtPort->isEnabled(), c.server);
    EXPECT_EQ(dialog_.edtFrom->isEnabled(), c.server);
    EXPECT_EQ(dialog_.cbxSSL->isEnabled(), c.server);
  }
}

TEST_F(EmailOptionsTest, CancelRestoresStoredValuesAndOkStoresOnlyTheMailSection) {
  WriteIni("Type=2\r\nTo=stored@x.example\r\nSSL=1\r\n");
  dialog_.LoadFromIni();
  EXPECT_EQ(dialog_.cbEmailType->currentIndex(), 2);
  EXPECT_EQ(dialog_.cbEmailType->itemText(2), "Shop Mail");
  EXPECT_EQ(dialog_.cbEmailType->itemText(1), "Provider 1");
  EXPECT_EQ(dialog_.edtTo->text(), "stored@x.example");
  EXPECT_EQ(dialog_.edtPort->text(), "25");
  EXPECT_TRUE(dialog_.cbxSSL->isChecked());

  RunSetup([this] {
    dialog_.edtTo->setText(QStringLiteral("changed@x.example"));
    dialog_.btnCancel->click();
  });
  EXPECT_EQ(dialog_.edtTo->text(), "stored@x.example");

  RunSetup([this] {
    dialog_.edtTo->setText(QStringLiteral("new@x.example"));
    dialog_.edtPassword->setText(QStringLiteral("pw"));
    dialog_.btnOK->click();
  });
  const std::string text = TempHome::ReadAll(home_.File("Vantrel.Ini"));
  EXPECT_NE(text.find("[General]\r\nLogTimer=9\r\nMine=kept\r\n[Email]\r\n"), std::string::npos);
  EXPECT_NE(text.find("To=new@x.example\r\n"), std::string::npos);
  EXPECT_NE(text.find("Password=pw\r\n"), std::string::npos);
  EXPECT_NE(text.find("[EmailPresets]\r\nName2=Shop Mail\r\n"), std::string::npos);
  EXPECT_EQ(ReadEmailSection(SettingsIni()).Type, 2);
}

TEST_F(EmailOptionsTest, TestSendShowsItsResult) {
  struct Case {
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
    TTransferOptions options;
    options.TlsAvailable = c.tls;
    dialog_.SetTransferOptions(options);
    MessageBoxRecorder boxes;
    dialog_.TestEmail->click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, c.shown);
    EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Information);
  }
}

}  // namespace
}  // namespace vantrel
