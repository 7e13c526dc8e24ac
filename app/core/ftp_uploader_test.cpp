/*
 * Runs UploadFile against an FTP server script on the loopback address and judges it by the return
 * code and by what then lies in the server's folder on disk. The fixture makes the folder tree,
 * starts the server on it and fills in settings that work as they stand. The tests spoil or change
 * those settings, or the local file, before they call UploadFile.
 */
#include "app/core/ftp_uploader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/core/testing/loopback_servers.h"
#include "app/core/testing/temp_home.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

using testkit::LoopbackServer;
using testkit::TempHome;

class FtpLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree comes first, so that the root handed to the server exists when the script starts.
    QDir(home_.Path()).mkpath(QStringLiteral("root/logs/Shop 1"));
    const int port = server_.Start(testkit::kFtpServerScript, {Root()});
    // A fatal failure in SetUp skips the test body, so no test runs against port 0.
    ASSERT_NE(port, 0) << server_.Error().toStdString();
    settings_.Server = QStringLiteral("127.0.0.1");
    settings_.Port = QString::number(port);
    settings_.Username = QStringLiteral("shop");
    settings_.Password = QStringLiteral("secret");
    settings_.Directory = QStringLiteral("/logs/Shop 1");
    options_.ConnectTimeoutSeconds = 10;
    options_.TotalTimeoutSeconds = 30;
  }

  QString Root() const { return home_.File(QStringLiteral("root")); }
  QString Log(const char* content) {
    // The log lies beside the server's root, not below it, so Stored() never counts the local
    // copy.
    const QString path = home_.File(QStringLiteral("Register 2 3_7_2024 9_05_12 PM.rtf"));
    TempHome::WriteAll(path, content);
    return path;
  }
  // Every file below the server's root, as relative paths.
  QStringList Stored() const {
    QStringList files;
    // entryList does not descend into subfolders; a test that stores into a further folder has to
    // add it to this list.
    QDir root(Root());
    for (const QString& f : root.entryList(QDir::Files)) files << f;
    for (const QString& d : {QStringLiteral("logs"), QStringLiteral("logs/Shop 1")}) {
      for (const QString& f : QDir(Root() + '/' + d).entryList(QDir::Files)) files << d + '/' + f;
    }
    return files;
  }

  TempHome home_;
  LoopbackServer server_;
  TFtpSettings settings_;
  TTransferOptions options_;
};

TEST_F(FtpLoopbackTest, UploadsIntoTheFolderAndReplaces) {
  const QString log = Log("first version, longer than the second\r\n");
  ASSERT_EQ(UploadFile(settings_, log, options_), urUploaded);
  // The explicit length of 10 keeps the zero byte, where a C string would end. The new content is
  // shorter than the first, so a leftover tail of the old copy would show in the comparison.
  TempHome::WriteAll(log, std::string_view("second\r\n\x00\xFF", 10));
  ASSERT_EQ(UploadFile(settings_, log, options_), urUploaded);
  EXPECT_EQ(Stored(), QStringList{"logs/Shop 1/Register 2 3_7_2024 9_05_12 PM.rtf"});
  EXPECT_EQ(TempHome::ReadAll(Root() + "/logs/Shop 1/Register 2 3_7_2024 9_05_12 PM.rtf"),
            TempHome::ReadAll(log));
}

TEST_F(FtpLoopbackTest, FailuresStoreNothing) {
  const QString log = Log("text");
  struct Case {
    const char* what;
    void (*change)(TFtpSettings&);
  } cases[] = {
      {"missing folder", [](TFtpSettings& s) { s.Directory = QStringLiteral("/nope"); }},
      {"bad password", [](TFtpSettings& s) { s.Password = QStringLiteral("wrong"); }},
      {"folder with line break",
       [](TFtpSettings& s) { s.Directory = QStringLiteral("/logs\r\nDELE x"); }},
      {"no server", [](TFtpSettings& s) { s.Server.clear(); }},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh copy, so one change does not carry over into the next.
    TFtpSettings s = settings_;
    c.change(s);
    EXPECT_EQ(UploadFile(s, log, options_), urFailed) << c.what;
  }
  EXPECT_EQ(UploadFile(settings_, home_.File(QStringLiteral("no such log.rtf")), options_),
            urFailed);
  EXPECT_TRUE(Stored().isEmpty()) << Stored().join(',').toStdString();
}

TEST_F(FtpLoopbackTest, TestFileIsCreatedEmptyInTheProgramFolder) {
  TempHome::WriteAll(home_.File(kFtpTestFileName), "old");
  const QString path = CreateFtpTestFile();
  EXPECT_EQ(path, home_.File(kFtpTestFileName));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  settings_.Directory = QStringLiteral("/");
  settings_.Username = QStringLiteral("anonymous");
  settings_.Password.clear();
  EXPECT_EQ(UploadFile(settings_, path, options_), urFailed);  // anonymous may not write
  settings_.Username = QStringLiteral("shop");
  settings_.Password = QStringLiteral("secret");
  EXPECT_EQ(UploadFile(settings_, path, options_), urUploaded);
  EXPECT_EQ(Stored(), QStringList{QString::fromLatin1(kFtpTestFileName)});

  TempHome unwritable;
  // The folder named here was not created, so creating the file fails even for root, whom
  // permissions would not stop.
  qputenv("VANTREL_HOME", (unwritable.Path() + "/missing").toLocal8Bit());
  EXPECT_THROW(CreateFtpTestFile(), classlib::Exception);
}

}  // namespace
}  // namespace vantrel
