/*
 * Tests the FTP dialog with real uploads to a server on the local machine, then its Cancel and OK,
 * and finally a program folder that can't be written. Uploads started by a click end before the
 * click returns, so the recorded boxes can be checked at once.
 */
#include "app/forms/ftp_options.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/core/testing/loopback_servers.h"
#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"

namespace vantrel {
namespace {

using testkit::MessageBoxRecorder;
using testkit::TempHome;

TEST(FtpOptions, TestUploadShowsItsResult) {
  TempHome home;
  // The folder must exist before the upload, since Directory=/in is looked up below the server's
  // root.
  QDir(home.Path()).mkpath(QStringLiteral("root/in"));
  testkit::LoopbackServer server;
  const int port = server.Start(testkit::kFtpServerScript, {home.File("root")});
  ASSERT_NE(port, 0) << server.Error().toStdString();
  TempHome::WriteAll(home.File("Vantrel.Ini"),
                     "[FTP]\r\nUsername=shop\r\nPassword=secret\r\nServer=127.0.0.1\r\nPort=" +
                         std::to_string(port) + "\r\nDirectory=/in\r\n");
  TfrmFTP dialog;
  dialog.LoadFromIni();
  EXPECT_EQ(dialog.DirectoryEdit()->text(), "/in");
  TTransferOptions options;
  // Limits the wait, so a server that stops answering fails the test instead of hanging it.
  options.ConnectTimeoutSeconds = 10;
  options.TotalTimeoutSeconds = 30;
  dialog.SetTransferOptions(options);

  MessageBoxRecorder boxes;
  dialog.TestFtpButton()->click();
  // Changes the field only, not the file. The failing upload proves that the test button uses
  // unsaved values, and the Cancel below must then bring "/in" back.
  dialog.DirectoryEdit()->setText(QStringLiteral("/missing"));
  dialog.TestFtpButton()->click();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].Text, "Uploading of test file was successful.");
  EXPECT_EQ(boxes.Boxes()[1].Text, "Uploading of test file failed. Please check your settings.");
  EXPECT_EQ(boxes.Boxes()[1].Icon, TMessageIcon::Information);
  // The first path is the uploaded copy, the second the local file it was made from.
  EXPECT_TRUE(QFileInfo::exists(home.File("root/in/Vantrel Test File.txt")));
  EXPECT_TRUE(QFileInfo::exists(home.File("Vantrel Test File.txt")));

  // Cancel brings back the stored folder; OK stores only the FTP section.
  QTimer::singleShot(0, &dialog, [&] { dialog.CancelButton()->click(); });
  dialog.RunSetup();
  EXPECT_EQ(dialog.DirectoryEdit()->text(), "/in");
  QTimer::singleShot(0, &dialog, [&] {
    dialog.PortEdit()->setText(QStringLiteral("abc"));
    dialog.OkButton()->click();
  });
  dialog.RunSetup();
  EXPECT_EQ(ReadFtpSection(SettingsIni()).Port, "abc");
  // This settings file began with an [FTP] section alone, so a [General] section could only have
  // come from the save.
  EXPECT_FALSE(SettingsIni().SectionExists("General"));
}

TEST(FtpOptions, UnwritableProgramFolderShowsTheSystemError) {
  TempHome home;
  // Names a folder that was never made, so creating the test file in it has to fail.
  qputenv("VANTREL_HOME", home.File("missing").toLocal8Bit());
  TfrmFTP dialog;
  MessageBoxRecorder boxes;
  dialog.TestFtpButton()->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_TRUE(boxes.Boxes()[0].Text.startsWith("Cannot create file"));
  EXPECT_TRUE(boxes.Boxes()[0].Text.endsWith('.'));
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Error);
}

}  // namespace
}  // namespace vantrel
