#include "app/forms/collection_window.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>

#include "app/comm/modem_link.h"
#include "app/comm/register_link.h"
#include "app/comm/tcp_link.h"
#include "app/comm/testing/fake_modem.h"
#include "app/comm/testing/pty_pair.h"
#include "app/comm/testing/wait_until.h"
#include "app/core/ini_file.h"
#include "app/core/log_text.h"
#include "app/core/testing/loopback_servers.h"
#include "app/core/testing/file_size_limit.h"
#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"
#include "app/forms/testing/tcp_register.h"
#include "app/forms/email_options.h"
#include "app/forms/ftp_options.h"
#include "app/forms/session_end.h"
#include "app/forms/window_ctrl.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

using testkit::FakeModem;
using testkit::PtyPair;
using testkit::TempHome;
using testkit::WaitUntil;

class CollectionWindow : public ::testing::Test {
 protected:
  TempHome home;
  testkit::MessageBoxRecorder boxes;
  TGeneralSettingsValues settings;
  QDateTime now{QDate(2024, 3, 7), QTime(21, 5, 12)};
  std::vector<std::pair<QString, QString>> mails;  // subject, file
  std::vector<QString> uploads;
  int mailResult = 0;
  int uploadResult = 0;
  std::function<void()> duringSend;  // runs while a send blocks the GUI thread
  // The windows' links; unset: as the settings file maps the row.
  std::function<std::unique_ptr<TRegisterLink>(const TMachineRow&)> makeLink;
  TfrmWindowCtrl ctrl;

  TIniFile Ini() { return TIniFile(home.File(QStringLiteral("Vantrel.Ini"))); }

  TCollectionContext Ctx() {
    TCollectionContext ctx;
    ctx.Settings = &settings;
    ctx.Now = [this] { return now; };
    ctx.SendEmail = [this](const QString& subject, const QString& file, pMailDone done) {
      mails.emplace_back(subject, file);
      if (duringSend) duringSend();
      done(mailResult);
    };
    ctx.UploadFile = [this](const QString& file) {
      uploads.push_back(file);
      return uploadResult;
    };
    ctx.MakeLink = makeLink;
    return ctx;
  }

  TMachineRow Row(const QString& id = QStringLiteral("Register 1")) {
    TMachineRow row;
    row.MachineID = id;
    row.LogPath = home.File(QStringLiteral("Logs/") + id);
    row.LogType = ltPlainText;
    row.FontName = QStringLiteral("Courier New");
    row.FontSize = 10;
    return row;
  }

  TMachineRow SerialRow(const PtyPair& pty, int com = 3,
                        const QString& id = QStringLiteral("Register 1")) {
    Ini().WriteString("Ports", "COM" + std::to_string(com), pty.SlavePath().toStdString());
    TMachineRow row = Row(id);
    row.CommType = ctDirect;
    row.CommPort = com;
    return row;
  }

  TfrmVantrel* Start(const TMachineRow& row) { return BeginCollection(ctrl, row, Ctx()); }

  // A TCP window sending through the program's own dialogs, its register
  // connected on `reg`; answers it once `line` has been printed and shown
  // (nullptr when any step failed).
  TfrmVantrel* StartWithDialogs(TfrmEmail& email, TfrmFTP& ftp, QTcpSocket& reg,
                                const QByteArray& line) {
    TCollectionContext ctx = TCollectionContext::FromDialogs(settings, email, ftp);
    ctx.Now = [this] { return now; };
    TfrmVantrel* w = testkit::BeginTcpCollection(ctrl, Row(), ctx, reg);
    if (w == nullptr) return nullptr;
    reg.write(line);
    const QString shown = QString::fromLatin1(line.trimmed());
    return WaitUntil([&] { return Shown(w).contains(shown); }) ? w : nullptr;
  }

  static std::string LogOf(TfrmVantrel* w) { return TempHome::ReadAll(w->Log().FullFileName()); }
  static QString Shown(TfrmVantrel* w) { return w->DisplayEdit()->toPlainText(); }
  QString Tab(int i) { return ctrl.Tabs()->tabText(i); }
};

TEST_F(CollectionWindow, SerialRegisterBytesShownAckedAndSavedOnTheTimer) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TfrmVantrel* w = Start(SerialRow(pty));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(ctrl.isVisible());
  EXPECT_EQ(Tab(0), QStringLiteral("Register 1"));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Collecting"));
  EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Pause"));
  EXPECT_EQ(w->MachineLabel()->text(), QStringLiteral("Register 1 - "));
  EXPECT_TRUE(w->LedOn());
  EXPECT_TRUE(w->SaveTimer()->isActive());
  EXPECT_EQ(w->SaveTimer()->interval(), 5 * 60000);
  const QString expectedName = home.File(QStringLiteral("Logs/Register 1/Register 1 3_7_2024 9_05_12 PM"));
  EXPECT_EQ(w->Log().FileName(), expectedName);
  EXPECT_EQ(w->CurrentFileLabel()->text(), expectedName);

  ASSERT_TRUE(pty.Write("HELLO\r\n\x10\x04\x01WORLD\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("WORLD")); }));
  EXPECT_EQ(pty.Read(1), std::string(1, '\x06'));
  EXPECT_EQ(Shown(w), QStringLiteral("HELLO\nWORLD\n"));

  settings.iLogTimer = 7;  // a changed interval is taken at the tick
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), "HELLO\r\nWORLD\r\n");
  EXPECT_EQ(w->SaveTimer()->interval(), 7 * 60000);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(CollectionWindow, PauseAndResumeKeepEveryByteInTheSameFile) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  settings.bAutoEmail = true;
  settings.bAutoFTP = true;
  TfrmVantrel* w = Start(SerialRow(pty));
  ASSERT_TRUE(pty.Write("LINE1\r\nPART"));
  ASSERT_TRUE(WaitUntil([&] { return w->Interpreter().currLine() == QStringLiteral("PART"); }));

  w->btnConnectClick();  // pause: the partial line is shown and saved, then sent
  EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Resume"));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Paused"));
  EXPECT_EQ(Tab(0), QStringLiteral("Register 1 (Paused)"));
  EXPECT_FALSE(w->LedOn());
  EXPECT_FALSE(w->SaveTimer()->isActive());
  EXPECT_EQ(LogOf(w), "LINE1\r\nPART\r\n");
  const QString full = w->Log().FullFileName();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].first, QStringLiteral("Vantrel Log: Register 1 3_7_2024 9_05_12 PM.txt"));
  EXPECT_EQ(mails[0].second, full);
  EXPECT_EQ(uploads, std::vector<QString>{full});

  now = now.addSecs(60);
  w->btnConnectClick();  // resume
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Collecting"));
  EXPECT_EQ(Tab(0), QStringLiteral("Register 1"));
  ASSERT_TRUE(pty.Write("MORE\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("MORE")); }));
  w->tmrSaveTimer();
  EXPECT_EQ(w->Log().FullFileName(), full);
  EXPECT_EQ(LogOf(w), "LINE1\r\nPART\r\nMORE\r\n");
  EXPECT_EQ(mails.size(), 1u);
}

TEST_F(CollectionWindow, PauseWhoseSaveFailsShowsTheErrorAndThePausedState) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  settings.bAutoEmail = true;
  TMachineRow row = SerialRow(pty);
  TfrmVantrel* w = Start(row);
  // The log folder turns into a file: nothing can be saved there.
  ASSERT_TRUE(QDir(row.LogPath).removeRecursively());
  TempHome::WriteAll(row.LogPath, "x");
  w->ConnectButton()->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Error);
  EXPECT_TRUE(mails.empty());
  EXPECT_FALSE(w->IsCollecting());
  EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Resume"));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Paused"));
  EXPECT_FALSE(w->SaveTimer()->isActive());
}

// The paused window above still holds text no save has written: closing it
// as the program ends saves it beside the settings file, and says so.
TEST_F(CollectionWindow, TerminateSavesAPausedWindowsUnsavedTextElsewhere) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = SerialRow(pty);
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(pty.Write("SALE 1.00\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("SALE")); }));
  ASSERT_TRUE(QDir(row.LogPath).removeRecursively());
  TempHome::WriteAll(row.LogPath, "x");
  w->ConnectButton()->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  boxes.Clear();
  boxes.Answer(TMessageAnswer::No);  // not again: another folder
  ctrl.CloseAllWindows();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_TRUE(boxes.Boxes()[0].Text.startsWith(QStringLiteral("The log of \"Register 1\" could not be saved:")));
  const QString rescued = home.File(QFileInfo(w->Log().FullFileName()).fileName());
  EXPECT_EQ(boxes.Boxes()[1].Text, QStringLiteral("The log of \"Register 1\" was saved to \"%1\".").arg(rescued));
  EXPECT_EQ(TempHome::ReadAll(rescued), "SALE 1.00\r\n");
  EXPECT_EQ(ctrl.Tabs()->count(), 0);
}

// Every file, the first and each one after a new file is started, opens
// with the machine's message; only a file that got receipts is sent, under
// its own name.
TEST_F(CollectionWindow, EveryFileStartsWithTheMessageAndOnlyOneWithReceiptsIsSent) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  settings.bAlwaysStartNew = true;
  settings.bAutoEmail = true;
  settings.bAutoFTP = true;
  TMachineRow row = SerialRow(pty);
  row.MiscMessage = QStringLiteral("Store 12");
  TfrmVantrel* w = Start(row);
  for (int tick = 0; tick < 2; ++tick) {
    const QString closed = w->Log().FullFileName();
    now = now.addSecs(60);
    w->tmrSaveTimer();
    EXPECT_EQ(LogOf(w), "") << "the new file is not written before its first save";
    EXPECT_EQ(TempHome::ReadAll(closed), "Store 12\r\n");
    EXPECT_TRUE(WaitUntil([&] { return Shown(w) == QStringLiteral("Store 12\n"); })) << Shown(w).toStdString();
  }
  EXPECT_TRUE(mails.empty());
  EXPECT_TRUE(uploads.empty());
  ASSERT_TRUE(pty.Write("SALE 1.00\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("SALE")); }));
  const QString closed = w->Log().FullFileName();
  w->tmrSaveTimer();
  EXPECT_EQ(TempHome::ReadAll(closed), "Store 12\r\nSALE 1.00\r\n");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].first, QStringLiteral("Vantrel Log: ") + QFileInfo(closed).fileName());
  EXPECT_EQ(uploads, std::vector<QString>{closed});
  EXPECT_TRUE(WaitUntil([&] { return Shown(w) == QStringLiteral("Store 12\n"); })) << Shown(w).toStdString();
}

// A full disk at a save: the box says why and which file waits; the text
// stays, and the next save writes it.
TEST_F(CollectionWindow, SaveOnAFullDiskSaysWhyAndKeepsTheText) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TfrmVantrel* w = Start(SerialRow(pty));
  ASSERT_TRUE(pty.Write("SALE 1.00\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("SALE")); }));
  {
    const testkit::FileSizeLimit full(4);
    w->tmrSaveTimer();
  }
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text,
            QStringLiteral("Cannot write file \"%1\". %2.\r\nThe text stays in this window and is "
                           "saved again at the next save.")
                .arg(w->Log().FullFileName(), QString::fromLocal8Bit(std::strerror(EFBIG))));
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), "SALE 1.00\r\n");
}

TEST_F(CollectionWindow, CloseAsksOnlyWhenCollectingAndSendsOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  settings.bAutoEmail = true;
  QPointer<TfrmVantrel> w = Start(SerialRow(pty));

  boxes.Answer(TMessageAnswer::No);
  w->btnExitClick(true);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text,
            QStringLiteral("This will close the connection and stop collecting data. Continue?"));
  EXPECT_EQ(boxes.Boxes()[0].Buttons, TMessageButtons::YesNo);
  EXPECT_TRUE(w->IsCollecting());
  EXPECT_EQ(ctrl.Tabs()->count(), 1);
  EXPECT_TRUE(mails.empty());

  ASSERT_TRUE(pty.Write("LAST"));
  ASSERT_TRUE(WaitUntil([&] { return w->Interpreter().currLine() == QStringLiteral("LAST"); }));
  const QString full = w->Log().FullFileName();
  w->btnExitClick(true);  // Yes
  EXPECT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(TempHome::ReadAll(full), "LAST\r\n");
  EXPECT_EQ(mails.size(), 1u);
  EXPECT_EQ(ctrl.Tabs()->count(), 0);
  EXPECT_FALSE(ctrl.isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());

  // A paused window closes without a question and without a send; the next
  // start shows the container again.
  TfrmVantrel* v = Start(SerialRow(pty));
  EXPECT_TRUE(ctrl.isVisible());
  v->btnConnectClick();
  mails.clear();
  boxes.Clear();
  v->btnExitClick(true);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(mails.empty());
  EXPECT_EQ(ctrl.Tabs()->count(), 0);
}

TEST_F(CollectionWindow, StartingACollectingMachineWarnsAPausedOneStartsAgain) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TfrmVantrel* w = Start(SerialRow(pty));
  EXPECT_EQ(Start(SerialRow(pty)), nullptr);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("The selected machine is aleady collecting!"));
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Warning);
  EXPECT_EQ(ctrl.Tabs()->count(), 1);

  w->btnConnectClick();
  now = now.addSecs(1);
  TfrmVantrel* second = Start(SerialRow(pty));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ctrl.Tabs()->count(), 2);
  EXPECT_EQ(ctrl.Windows(), (QList<TfrmVantrel*>{w, second}));
  EXPECT_EQ(ctrl.Tabs()->currentIndex(), 1);
}

// A USB adapter pulled and plugged back in: its device path (a link the
// system makes, as /dev/serial/by-id does) goes away and comes back on
// another terminal. The line in flight is kept, the status says so, and the
// window collects again on its own.
TEST_F(CollectionWindow, SerialDeviceThatGoesAndComesBackIsCollectedAgain) {
  auto plug = std::make_unique<PtyPair>();
  ASSERT_TRUE(plug->Valid());
  const QString device = home.File(QStringLiteral("ttyUSB0"));
  ASSERT_TRUE(QFile::link(plug->SlavePath(), device));
  Ini().WriteString("Ports", "COM3", device.toStdString());
  TMachineRow row = Row();
  row.CommPort = 3;
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(w->IsCollecting());
  ASSERT_TRUE(plug->Write("RECEIPT 1\r\nHALF"));
  ASSERT_TRUE(WaitUntil([&] { return w->Interpreter().currLine() == QStringLiteral("HALF"); }));

  plug->CloseMaster();  // pulled
  ASSERT_TRUE(QFile::remove(device));
  ASSERT_TRUE(WaitUntil([&] { return !w->LedOn(); }));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Port lost, waiting for it"));
  EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Pause"));
  EXPECT_EQ(Shown(w), QStringLiteral("RECEIPT 1\nHALF\n"));
  EXPECT_TRUE(w->SaveTimer()->isActive());
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), "RECEIPT 1\r\nHALF\r\n");

  auto again = std::make_unique<PtyPair>();  // plugged back in
  ASSERT_TRUE(again->Valid());
  ASSERT_TRUE(QFile::link(again->SlavePath(), device));
  ASSERT_TRUE(WaitUntil([&] { return w->LedOn(); }));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Collecting"));
  EXPECT_TRUE(w->IsCollecting());
  ASSERT_TRUE(again->Write("RECEIPT 2\r\n\x10\x04\x01"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("RECEIPT 2")); }));
  EXPECT_EQ(again->Read(1), std::string(1, '\x06'));  // answers go to the new device
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), "RECEIPT 1\r\nHALF\r\nRECEIPT 2\r\n");

  // Pausing while the device is gone saves what came.
  ASSERT_TRUE(again->Write("LAST"));
  ASSERT_TRUE(WaitUntil([&] { return w->Interpreter().currLine() == QStringLiteral("LAST"); }));
  again->CloseMaster();
  ASSERT_TRUE(QFile::remove(device));
  ASSERT_TRUE(WaitUntil([&] { return !w->LedOn(); }));
  w->btnConnectClick();
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Paused"));
  EXPECT_EQ(LogOf(w), "RECEIPT 1\r\nHALF\r\nRECEIPT 2\r\nLAST\r\n");
}

// Garbage (what a port at the wrong speed reads: control bytes no printer
// sends, scattered among random characters) ends its own line when the
// register goes quiet, so the next receipt's DATE line starts a line of its
// own; the status says once that the port receives garbage.
TEST_F(CollectionWindow, GarbageDoesNotJoinTheNextLine) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TfrmVantrel* w = Start(SerialRow(pty));
  const QString garbage = QStringLiteral("*JNzZ\u00bfJ");
  ASSERT_TRUE(pty.Write(std::string_view("\x01*J\x1eNz\x00Z\xbf\x7fJ", 11)));
  ASSERT_TRUE(WaitUntil([&] { return w->StatusLabel()->text() != QStringLiteral("Collecting"); }));
  EXPECT_EQ(w->StatusLabel()->text(),
            QStringLiteral("Garbage received: the port may have the wrong speed"));
  EXPECT_TRUE(w->LedOn());
  EXPECT_EQ(Shown(w), garbage + QStringLiteral("\n"));

  ASSERT_TRUE(pty.Write("DATE 12/14/2026\r\nSALE\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("SALE")); }));
  EXPECT_EQ(Shown(w), garbage + QStringLiteral("\nDATE 12/14/2026\nSALE\n"));
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), "*JNzZ\xbfJ\r\nDATE 12/14/2026\r\nSALE\r\n");

  // Control bytes inside a line that goes on are dropped without effect on
  // it, as ever.
  ASSERT_TRUE(pty.Write(std::string_view("TO\x11T\x00" "AL\r\n", 9)));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("TOTAL")); }));
  EXPECT_TRUE(Shown(w).endsWith(QStringLiteral("SALE\nTOTAL\n")));
}

TEST_F(CollectionWindow, PortThatWontOpenShowsTheErrorAndCanBeRetried) {
  Ini().WriteString("Ports", "COM4", "/dev/nonexistent-vantrel-port");
  TMachineRow row = Row();
  row.CommPort = 4;
  TfrmVantrel* w = Start(row);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("Error opening the port! Please check your connection."));
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Error);
  EXPECT_FALSE(w->IsCollecting());
  EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Pause"));
  EXPECT_EQ(w->StatusLabel()->text(), QString());
  EXPECT_EQ(Tab(0), QStringLiteral("Register 1"));
  EXPECT_FALSE(w->SaveTimer()->isActive());

  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  Ini().WriteString("Ports", "COM4", pty.SlavePath().toStdString());
  w->btnConnectClick();  // still the old device: the row was copied at start
  EXPECT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_FALSE(w->IsCollecting());
}

TEST_F(CollectionWindow, UnusableLogFolderLeavesNothingBehind) {
  for (const QString& logPath : {QString(), home.File(QStringLiteral("Vantrel.Ini/sub"))}) {
    Ini().WriteString("General", "x", "1");  // a file where a folder should go
    TMachineRow row = Row();
    row.LogPath = logPath;
    EXPECT_THROW(Start(row), classlib::EInOutError) << logPath.toStdString();
    EXPECT_EQ(ctrl.Tabs()->count(), 0);
    EXPECT_EQ(ctrl.PageStack()->count(), 0);
  }
}

TEST_F(CollectionWindow, MiscMessageHeadsTheDisplayOnLinesOfItsOwn) {
  // Rich text as the machine table's editor stores a typed line: no
  // paragraph mark after it.
  TStyledText typed;
  typed.Append(QStringLiteral("JOE'S DINER"), TFont());
  const std::string typedRtf = WriteRtf(typed);
  struct Case {
    std::string message;
    const char* shown;
  } cases[] = {
      {"Store 12 journal", "Store 12 journal\n"},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello \\b rich\\b0\\par}", "Hello rich\n"},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Two\\par lines}", "Two\nlines\n"},
      {typedRtf, "JOE'S DINER\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempHome local;
    TMachineRow row = Row();
    row.CommType = ctTCP;
    row.TCPPort = 0;
    row.LogPath = local.File(QStringLiteral("Logs"));
    row.MiscMessage = QString::fromStdString(c.message);
    TfrmVantrel* w = Start(row);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Shown(w), QString::fromLatin1(c.shown));
    EXPECT_TRUE(QDir(row.LogPath).entryList(QDir::Files).isEmpty());
    // The register's first line starts a line of its own, on screen and in
    // the saved log.
    QTcpSocket reg;
    reg.connectToHost(QHostAddress::LocalHost,
                      static_cast<quint16>(dynamic_cast<TTcpLink&>(w->Link()).ServerPort()));
    ASSERT_TRUE(reg.waitForConnected(10000));
    reg.write("DATE 12/13/2026\r\n");
    ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("12/13/2026")); }));
    EXPECT_EQ(Shown(w), QString::fromLatin1(c.shown) + QStringLiteral("DATE 12/13/2026\n"));
    const QString logFile = w->Log().FullFileName();
    w->btnExitClick(false);  // pauses: the log is saved
    const QString saved = QString::fromStdString(TempHome::ReadAll(logFile));
    EXPECT_TRUE(saved.contains(QStringLiteral("\r\nDATE 12/13/2026\r\n"))) << saved.toStdString();
  }
}

TEST_F(CollectionWindow, ManualSendsSaveThenShowTheirResult) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TfrmVantrel* w = Start(SerialRow(pty));
  ASSERT_TRUE(pty.Write("SALE\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("SALE")); }));
  const QString name = w->Log().FileName();
  const QString full = w->Log().FullFileName();

  const std::pair<int, const char*> mailCases[] = {
      {0, "Email Sent."},
      {1, "Email failed. Please check your settings."},
      {2, "Email failed. SSL DLLs are not installed."}};
  for (const auto& [result, text] : mailCases) {
    mails.clear();
    boxes.Clear();
    TempHome::WriteAll(full, "");
    mailResult = result;
    w->btnEmailClick();
    EXPECT_EQ(TempHome::ReadAll(full), "SALE\r\n");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].first, QStringLiteral("Vantrel Log: ") + QFileInfo(name).fileName());  // no extension
    EXPECT_EQ(mails[0].second, full);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, QString::fromLatin1(text));
    EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Information);
  }
  const std::pair<int, const char*> ftpCases[] = {
      {0, "Uploading of file was successful."},
      {1, "Uploading of file failed. Please check your settings."}};
  for (const auto& [result, text] : ftpCases) {
    boxes.Clear();
    uploadResult = result;
    w->btnFTPClick();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, QString::fromLatin1(text));
  }
  EXPECT_EQ(uploads.back(), full);
  // Neither send starts a new file or clears the display.
  EXPECT_EQ(w->Log().FileName(), name);
  EXPECT_TRUE(Shown(w).contains(QStringLiteral("SALE")));
}

TEST_F(CollectionWindow, BytesKeepArrivingWhileASendBlocks) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  TfrmVantrel* w = Start(SerialRow(pty));
  // 64 KiB is many times what the terminal buffers: while the send holds the
  // GUI thread, only the link's own reader keeps the register writing.
  std::string burst;
  for (int i = 0; i < 2048; ++i) burst += QStringLiteral("%1 ABCDEFGHIJKLMNOPQRSTUV\r\n").arg(i, 6, 10, QChar(u'0')).toStdString();
  bool written = false;
  duringSend = [&] { written = pty.Write(burst, 20000); };
  w->btnEmailClick();
  ASSERT_TRUE(written);
  ASSERT_TRUE(WaitUntil([&] { return w->Display().LineCount() > 2048; }, 20000));
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), burst);
}

TEST_F(CollectionWindow, TcpRegisterDisconnectsAndReconnects) {
  TMachineRow row = Row();
  row.CommType = ctTCP;
  row.TCPPort = 0;
  row.LogType = ltRichText;
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(w->IsCollecting());
  const int port = dynamic_cast<TTcpLink&>(w->Link()).ServerPort();
  ASSERT_GT(port, 0);

  // Job 1 is cut off after an ESC: job 2 starts as text all the same, after
  // a divider that closes the cut receipt.
  for (const char* job : {"JOB 1\r\n\x10\x04\x01\x1b", "JOB 2\r\n"}) {
    QTcpSocket reg;
    reg.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(reg.waitForConnected(5000));
    reg.write(job);
    const QString line = QString::fromLatin1(job).left(5);
    ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(line); }));
    if (std::string(job).find('\x10') != std::string::npos) {
      ASSERT_TRUE(WaitUntil([&] { return reg.bytesAvailable() > 0; }));
      EXPECT_EQ(reg.readAll(), QByteArray(1, '\x06'));
    }
    reg.disconnectFromHost();
  }
  w->tmrSaveTimer();
  EXPECT_TRUE(w->Log().FullFileName().endsWith(QStringLiteral(".rtf")));
  const std::string rtf = LogOf(w);
  ASSERT_TRUE(LooksLikeRtf(rtf));
  TStyledText saved;
  ReadRtf(rtf, saved);
  EXPECT_EQ(saved.PlainText(), QStringLiteral("JOB 1\r\n") + kDividerLine + QStringLiteral("\r\nJOB 2\r\n"));
}

TEST_F(CollectionWindow, OneMegabyteOverTcpArrivesWholeInTheLog) {
  TMachineRow row = Row();
  row.CommType = ctTCP;
  row.TCPPort = 0;
  TfrmVantrel* w = Start(row);
  const int port = dynamic_cast<TTcpLink&>(w->Link()).ServerPort();
  std::string burst;
  int lines = 0;
  while (burst.size() < (1u << 20)) {
    burst += QStringLiteral("%1 ITEM %2 1.00\r\n").arg(lines, 7, 10, QChar(u'0')).arg(lines % 97, 3).toStdString();
    ++lines;
  }
  QTcpSocket reg;
  reg.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(reg.waitForConnected(5000));
  reg.write(burst.data(), static_cast<qint64>(burst.size()));
  ASSERT_TRUE(WaitUntil([&] { return w->Display().LineCount() > lines; }, 60000));
  w->tmrSaveTimer();
  EXPECT_EQ(LogOf(w), burst);
}

class ModemWindow : public CollectionWindow {
 protected:
  PtyPair pty;
  std::unique_ptr<FakeModem> modem;

  // The row's modem as [Modems] maps it, with short guard, redial and retry
  // times: the fake modem answers on this thread, which waits while a link
  // hangs up.
  ModemWindow() {
    makeLink = [this](const TMachineRow& row) -> std::unique_ptr<TRegisterLink> {
      TModemTimeouts t;
      t.GuardMs = 50;
      t.RedialMs = 50;
      t.RetryMs = 50;
      return std::make_unique<TModemLink>(ModemDevice(Ini(), row.ModemName), row.BaudRate,
                                           row.Phone, t);
    };
  }

  TMachineRow DialRow() {
    modem = std::make_unique<FakeModem>(pty);
    Ini().WriteString("Modems", "Fake Modem", pty.SlavePath().toStdString());
    TMachineRow row = Row();
    row.CommType = ctDialUp;
    row.ModemName = QStringLiteral("Fake Modem");
    row.Phone = QStringLiteral("(555) 0100");
    return row;
  }
  int Dials() const { return modem->Count("ATDT"); }
};

TEST_F(ModemWindow, DialsConnectsCollectsAndHangsUpOnClose) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  modem->DataAfterConnect = "CALLED IN\r\n";
  TfrmVantrel* w = Start(row);
  EXPECT_EQ(w->DialStr(), QStringLiteral("(555) 0100"));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Dialing"));
  EXPECT_FALSE(w->LedOn());
  ASSERT_TRUE(WaitUntil([&] { return w->IsCollecting(); }));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Collecting"));
  EXPECT_TRUE(w->LedOn());
  EXPECT_TRUE(w->SaveTimer()->isActive());
  EXPECT_TRUE(modem->Saw("ATDT5550100"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("CALLED IN")); }));
  EXPECT_EQ(Shown(w), QStringLiteral("CALLED IN\n"));

  w->btnExitClick(false);
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATH"); }));
  EXPECT_EQ(TempHome::ReadAll(home.File(QStringLiteral("Logs/Register 1/Register 1 3_7_2024 9_05_12 PM.txt"))),
            "CALLED IN\r\n");
}

TEST_F(ModemWindow, CloseWhileDialingHangsUpTheCall) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  modem->DialResult = "";  // ringing
  QPointer<TfrmVantrel> w = Start(row);
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATDT"); }));
  EXPECT_TRUE(w->IsDialing());
  w->btnExitClick(true);  // the first show's "Pause" caption: asked, Yes
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(ctrl.Tabs()->count(), 0);
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATH"); }));
  // The call connecting late reaches no one.
  ASSERT_TRUE(pty.Write("\r\nCONNECT 9600\r\nLATE\r\n"));
  testkit::ProcessEventsFor(50);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST_F(ModemWindow, ButtonWhileDialingCancelsTheCallInsteadOfDialingAgain) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  modem->DialResult = "";
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATDT"); }));
  w->btnConnectClick();
  EXPECT_FALSE(w->IsDialing());
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Paused"));
  EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Resume"));
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATH"); }));
  EXPECT_EQ(Dials(), 1);

  modem->DialResult = "BUSY";  // resume dials again; a busy line is reported
  w->btnConnectClick();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes().empty(); }));
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("Dialing the register failed. The line is busy."));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Paused"));
  EXPECT_EQ(Dials(), 2);
}

// The call drops in the middle of a receipt: the line in flight ends, the
// modem's words stay out of the display and the log, and the window dials
// again and goes on collecting by itself.
TEST_F(ModemWindow, DroppedCallEndsTheLineKeepsTheCodesOutAndDialsAgain) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  modem->DataAfterConnect = "RECEIPT 1\r\n";
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("RECEIPT 1")); }));
  ASSERT_TRUE(pty.Write("\r\nRING\r\nHALF"));
  ASSERT_TRUE(WaitUntil([&] { return w->Interpreter().currLine() == QStringLiteral("HALF"); }));
  modem->DataAfterConnect = "RECEIPT 2\r\n";
  ASSERT_TRUE(pty.Write("\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return !w->LedOn(); }));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Call lost, dialing again"));
  EXPECT_EQ(Shown(w), QStringLiteral("RECEIPT 1\nHALF\n"));

  ASSERT_TRUE(WaitUntil([&] { return w->LedOn(); }));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Collecting"));
  EXPECT_EQ(Dials(), 2);
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("RECEIPT 2")); }));
  EXPECT_EQ(Shown(w), QStringLiteral("RECEIPT 1\nHALF\nRECEIPT 2\n"));
  EXPECT_TRUE(boxes.Boxes().empty());

  // Closing hangs up: back to command mode first, then ATH.
  const QString logFile = w->Log().FullFileName();
  w->btnExitClick(false);
  EXPECT_EQ(TempHome::ReadAll(logFile), "RECEIPT 1\r\nHALF\r\nRECEIPT 2\r\n");
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATH"); }));
  const auto& cmds = modem->Commands();
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], "+++");
}

// The modem's device goes away mid-call: as with a serial register, the
// window says so, and dials again once the device is back.
TEST_F(ModemWindow, ModemThatGoesAwayMidCallIsDialedAgainOnceBack) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  const QString device = home.File(QStringLiteral("ttyACM0"));
  ASSERT_TRUE(QFile::link(pty.SlavePath(), device));
  Ini().WriteString("Modems", "Fake Modem", device.toStdString());
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(WaitUntil([&] { return w->LedOn(); }));
  ASSERT_TRUE(pty.Write("SALE\r\nHAL"));
  ASSERT_TRUE(WaitUntil([&] { return w->Interpreter().currLine() == QStringLiteral("HAL"); }));
  modem.reset();
  pty.CloseMaster();
  ASSERT_TRUE(QFile::remove(device));
  ASSERT_TRUE(WaitUntil([&] { return !w->LedOn(); }));
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Modem lost, waiting for it"));
  EXPECT_EQ(Shown(w), QStringLiteral("SALE\nHAL\n"));

  PtyPair back;
  ASSERT_TRUE(back.Valid());
  FakeModem again(back);
  again.DataAfterConnect = "AFTER\r\n";
  ASSERT_TRUE(QFile::link(back.SlavePath(), device));
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("AFTER")); }));
  EXPECT_TRUE(w->LedOn());
  EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Collecting"));
  EXPECT_TRUE(again.Saw("ATDT5550100"));
  EXPECT_EQ(Shown(w), QStringLiteral("SALE\nHAL\nAFTER\n"));
  w->btnExitClick(false);
}

// Each failed dial says why; while dialling the button reads "Pause".
TEST_F(ModemWindow, FailedDialsSayWhy) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  modem->DialResult = "";
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATDT"); }));
  w->btnConnectClick();  // cancel: paused
  const std::pair<const char*, const char*> cases[] = {
      {"BUSY", "Dialing the register failed. The line is busy."},
      {"NO CARRIER", "Dialing the register failed. The call did not connect (no carrier)."},
      {"NO DIALTONE",
       "Dialing the register failed. There is no dial tone: check the modem's phone line."},
  };
  for (const auto& [result, text] : cases) {
    SCOPED_TRACE(result);
    boxes.Clear();
    const int dials = Dials();
    w->btnConnectClick();  // resume
    EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Dialing"));
    EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Pause"));
    ASSERT_TRUE(WaitUntil([&] { return Dials() == dials + 1; }));
    ASSERT_TRUE(pty.Write(std::string("\r\n") + result + "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes().empty(); }));
    EXPECT_EQ(boxes.Boxes()[0].Text, QString::fromLatin1(text));
    EXPECT_EQ(w->StatusLabel()->text(), QStringLiteral("Paused"));
    EXPECT_EQ(w->ConnectButton()->text(), QStringLiteral("Resume"));
  }
  w->btnExitClick(false);

  // A modem device that is missing is told apart from a call that failed.
  boxes.Clear();
  TMachineRow missing = Row(QStringLiteral("Register 2"));
  missing.CommType = ctDialUp;
  missing.ModemName = QStringLiteral("Unplugged");
  missing.Phone = QStringLiteral("5550100");
  Ini().WriteString("Modems", "Unplugged", "/dev/nonexistent-vantrel-modem");
  Start(missing);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_TRUE(boxes.Boxes()[0].Text.startsWith(
      QStringLiteral("Error opening the port! Please check your connection.\n\nCannot open "
                     "/dev/nonexistent-vantrel-modem")))
      << boxes.Boxes()[0].Text.toStdString();
}

// The modem's reply to the last call's hang-up, still waiting in the input
// when the window dials again, does not answer the new ATZ.
TEST_F(ModemWindow, StaleReplyDoesNotAnswerTheReset) {
  ASSERT_TRUE(pty.Valid());
  TMachineRow row = DialRow();
  modem->AnswerResetAtOnce = false;
  ASSERT_TRUE(pty.Write("\r\nOK\r\n"));
  ASSERT_TRUE(pty.WaitQueuedForSlave());
  TfrmVantrel* w = Start(row);
  ASSERT_TRUE(WaitUntil([&] { return modem->Saw("ATZ"); }));
  testkit::ProcessEventsFor(200);
  EXPECT_EQ(Dials(), 0);
  modem->AnswerReset();
  ASSERT_TRUE(WaitUntil([&] { return w->IsCollecting(); }));
  EXPECT_EQ(Dials(), 1);
}

TEST_F(CollectionWindow, TerminateSignalSavesCollectingWindowsAndSendsNothing) {
  PtyPair a, b;
  ASSERT_TRUE(a.Valid() && b.Valid());
  settings.bAutoEmail = true;
  TfrmVantrel* one = Start(SerialRow(a, 3, QStringLiteral("Register 1")));
  TfrmVantrel* two = Start(SerialRow(b, 5, QStringLiteral("Register 2")));
  ASSERT_TRUE(a.Write("ONE\r\nPEND"));
  ASSERT_TRUE(b.Write("TWO\r\n"));
  ASSERT_TRUE(WaitUntil([&] {
    return one->Interpreter().currLine() == QStringLiteral("PEND") && Shown(two).contains(QStringLiteral("TWO"));
  }));
  bool quit = false;
  auto watcher = WatchSessionEnd(ctrl, [&] { quit = true; });
  ::raise(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return quit; }));
  EXPECT_EQ(LogOf(one), "ONE\r\nPEND\r\n");
  EXPECT_EQ(LogOf(two), "TWO\r\n");
  EXPECT_TRUE(mails.empty());
  EXPECT_FALSE(one->IsCollecting());
}

TEST_F(CollectionWindow, CloseAllClosesFromTheLastTabSavingAndSendingEach) {
  PtyPair a, b;
  ASSERT_TRUE(a.Valid() && b.Valid());
  settings.bAutoEmail = true;
  TfrmVantrel* one = Start(SerialRow(a, 3, QStringLiteral("Register 1")));
  TfrmVantrel* two = Start(SerialRow(b, 5, QStringLiteral("Register 2")));
  ASSERT_TRUE(a.Write("ONE\r\n") && b.Write("TWO\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Shown(one).contains(QStringLiteral("ONE")) && Shown(two).contains(QStringLiteral("TWO")); }));
  ctrl.CloseAllWindows();
  EXPECT_TRUE(boxes.Boxes().empty());
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_TRUE(mails[0].second.contains(QStringLiteral("Register 2 ")));
  EXPECT_TRUE(mails[1].second.contains(QStringLiteral("Register 1 ")));
  EXPECT_EQ(ctrl.Tabs()->count(), 0);
  EXPECT_FALSE(ctrl.isVisible());
}

// The program's own senders: a pause mails and uploads the log it saved.
TEST_F(CollectionWindow, PauseSendsThroughTheMailAndFtpDialogs) {
  QDir(home.Path()).mkpath(QStringLiteral("mail"));
  QDir(home.Path()).mkpath(QStringLiteral("root/in"));
  testkit::LoopbackServer smtp, ftp;
  const int smtpPort = smtp.Start(testkit::kSmtpServerScript,
                                  {home.File(QStringLiteral("mail")), QStringLiteral("plain")});
  ASSERT_NE(smtpPort, 0) << smtp.Error().toStdString();
  const int ftpPort = ftp.Start(testkit::kFtpServerScript, {home.File(QStringLiteral("root"))});
  ASSERT_NE(ftpPort, 0) << ftp.Error().toStdString();
  TempHome::WriteAll(home.File(QStringLiteral("Vantrel.Ini")),
                     "[Email]\r\nType=5\r\nSMTP=127.0.0.1\r\nPort=" + std::to_string(smtpPort) +
                         "\r\nTo=office@x.example\r\nFrom=shop@x.example\r\n"
                         "[FTP]\r\nUsername=shop\r\nPassword=secret\r\nServer=127.0.0.1\r\nPort=" +
                         std::to_string(ftpPort) + "\r\nDirectory=/in\r\n");
  TTransferOptions options;
  options.ConnectTimeoutSeconds = 10;
  options.TotalTimeoutSeconds = 30;
  TfrmEmail email;
  email.LoadFromIni();
  email.SetTransferOptions(options);
  TfrmFTP ftpDialog;
  ftpDialog.LoadFromIni();
  ftpDialog.SetTransferOptions(options);
  settings.bAutoEmail = true;
  settings.bAutoFTP = true;
  QTcpSocket reg;
  TfrmVantrel* w = StartWithDialogs(email, ftpDialog, reg, "SALE 1.00\r\n");
  ASSERT_NE(w, nullptr);
  w->btnConnectClick();
  // The mail goes off the GUI thread; the upload is done when Pause returns.
  ASSERT_TRUE(WaitUntil([&] { return email.PendingSends() == 0; }, 60000));

  const QString full = w->Log().FullFileName();
  const QByteArray log("SALE 1.00\r\n");
  const auto mails = testkit::ReadReceivedMail(home.File(QStringLiteral("mail")));
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Subject, QStringLiteral("Vantrel Log: ") + QFileInfo(full).fileName());
  ASSERT_EQ(mails[0].Attachments.size(), 1u);
  EXPECT_EQ(mails[0].Attachments[0], log);
  EXPECT_EQ(QByteArray::fromStdString(TempHome::ReadAll(
                home.File(QStringLiteral("root/in/Register 1 3_7_2024 9_05_12 PM.txt")))),
            log);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// A mail program that never returns: the automatic send of a closed log runs
// off the GUI thread, so receipts arriving meanwhile are shown and saved into
// the new log; when the send gives up, the window says so with the reason,
// and the closed log is kept for the next automatic send.
TEST_F(CollectionWindow, HangingMailProgramLeavesTheWindowCollecting) {
  const QString marker = home.File(QStringLiteral("collecting"));
  const QString program = home.File(QStringLiteral("sendmail"));
  // It hangs once the window has been seen going on without it; a window
  // that waits for it is let go after a while with a "sent".
  TempHome::WriteAll(program, "#!/bin/sh\ncat > /dev/null\nfor i in $(seq 50); do\n  if [ -e '" +
                                  marker.toStdString() +
                                  "' ]; then exec sleep 30; fi\n  sleep 0.1\ndone\nexit 0\n");
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  TempHome::WriteAll(home.File(QStringLiteral("Vantrel.Ini")),
                     "[Email]\r\nType=0\r\nTo=office@x.example\r\nSendmailProgram=" +
                         program.toStdString() + "\r\n");
  TfrmEmail email;
  email.LoadFromIni();
  TTransferOptions options;
  options.MailProgramSeconds = 2;
  email.SetTransferOptions(options);
  TfrmFTP ftpDialog;
  settings.bAutoEmail = true;
  settings.bAlwaysStartNew = true;
  QTcpSocket reg;
  TfrmVantrel* w = StartWithDialogs(email, ftpDialog, reg, "SALE 1\r\n");
  ASSERT_NE(w, nullptr);
  const QString closed = w->Log().FullFileName();
  w->tmrSaveTimer();  // closes the log and mails it
  // Back here while the mail program runs: only then does it hang (and the
  // window say so), rather than end with a "sent".
  TempHome::WriteAll(marker, "");
  ASSERT_EQ(email.PendingSends(), 1);

  reg.write("SALE 2\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Shown(w).contains(QStringLiteral("SALE 2")); }));
  settings.bAutoEmail = false;
  const QString second = w->Log().FullFileName();
  w->tmrSaveTimer();
  EXPECT_NE(second, closed);
  EXPECT_EQ(TempHome::ReadAll(closed), "SALE 1\r\n");
  EXPECT_EQ(TempHome::ReadAll(second), "SALE 2\r\n");

  ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes().empty(); }, 30000));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  const QString said = boxes.Boxes()[0].Text;
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Warning);
  EXPECT_TRUE(said.contains(closed)) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("did not finish within 2 seconds"))) << said.toStdString();
  EXPECT_EQ(w->Log().Unsent(), QStringList{closed});
  EXPECT_TRUE(QFileInfo::exists(closed));
}

}  // namespace
}  // namespace vantrel
