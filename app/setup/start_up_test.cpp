// The first show's automatic starts, Terminate and the end of the session,
// with collection windows on loopback TCP links.
#include <QDir>
#include <QSpinBox>
#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fstream>

#include "app/forms/collection_window.h"
#include "app/forms/session_end.h"
#include "app/forms/window_ctrl.h"
#include "app/setup/testing/setup_fixture.h"

namespace vantrel {
namespace {

// Plays both sides of a collection: Print() is the register, Shows() waits for the window to
// display the text, and Logged() looks for it on disk. Print() and StartTwo() use ASSERT, which
// leaves only the helper itself and not the test that called it.
class StartUpTest : public testing::SetupFixture {
 protected:
  TfrmWindowCtrl& Ctrl() { return *program->frmWindowCtrl; }

  // A register prints `text` to the window listening on `port`.
  void Print(int port, const QByteArray& text) {
    // Owned by the container, so the connection stays open after Print() returns and ends with the
    // container at the latest.
    auto* socket = new QTcpSocket(program->frmWindowCtrl.get());
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(socket->waitForConnected(5000));
    socket->write(text);
    ASSERT_TRUE(socket->waitForBytesWritten(5000));
  }
  bool Shows(TfrmVantrel* window, const QString& text) {
    // Waiting this way keeps the event loop running, which the window needs to receive anything,
    // as it lives in the test's own thread.
    return QTest::qWaitFor([&] { return window->Display().PlainText().contains(text); }, 10000);
  }
  // Whether a log in the Logs folder holds `text`.
  bool Logged(const QString& text) {
    // A missing Logs folder lists no files, so the answer is then false.
    for (const QString& name : QDir(Folder() + "/Logs").entryList(QDir::Files)) {
      QFile f(Folder() + "/Logs/" + name);
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toLatin1())) return true;
    }
    return false;
  }
  QByteArray IniBytes() {
    QFile f(Folder() + "/" + kSettingsFileName);
    // A settings file that is missing or can't be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Two collecting windows, each shown a line of its register.
  void StartTwo() {
    // The index ties everything together: ports[0], the window at 0, "First" and "LINE-0" belong
    // to one machine, and 1 likewise to "Second".
    ports = {testing::FreePort(), testing::FreePort()};
    AddMachine("First", ctTCP, ports[0], true);
    AddMachine("Second", ctTCP, ports[1], true);
    Start();
    ASSERT_EQ(Ctrl().Windows().size(), 2);
    for (int i = 0; i < 2; ++i) {
      Print(ports[i], "LINE-" + QByteArray::number(i) + "\r\n");
      // The line has to be on display before a test goes on, or closing could save a log that
      // lacks it.
      ASSERT_TRUE(Shows(Ctrl().WindowAt(i), QStringLiteral("LINE-%1").arg(i)));
    }
  }
  std::vector<int> ports;
};

TEST_F(StartUpTest, AutoStartWindowUsesTheStoredSaveIntervalFromItsFirstTick) {
  TIniFile ini = SettingsIni();
  // The setting is in minutes and the timer in milliseconds: 2 * 60 * 1000 gives the 120000
  // expected below.
  ini.WriteInteger("General", "LogTimer", 2);
  AddMachine("Till", ctTCP, testing::FreePort(), true);
  AddMachine("Idle", ctTCP, testing::FreePort(), false);
  Start();
  // Only "Till" was added with the automatic start on; "Idle" must stay closed.
  ASSERT_EQ(Ctrl().Windows().size(), 1);
  TfrmVantrel* window = Ctrl().WindowAt(0);
  EXPECT_EQ(window->MachineID(), "Till");
  EXPECT_TRUE(window->IsCollecting());
  EXPECT_EQ(window->SaveTimer()->interval(), 120000);
  EXPECT_TRUE(window->SaveTimer()->isActive());
  EXPECT_EQ(Main().LogTimerEdit()->value(), 2);
  // "Idle" was added last but comes first in the table's order, so this fails if the cursor is
  // left on the "Till" row.
  EXPECT_EQ(Machines().FieldByName("MachineID")->AsString(), "Idle");  // back on the first row
  EXPECT_TRUE(QFile::exists(Folder() + "/Customer Parse.log"));
}

TEST_F(StartUpTest, FailedAutoStartIsShownAndTheNextStartsAndARetryRepeatsNothing) {
  std::ofstream(folder.File("blocker")) << "a file, not a folder";
  // Its log folder would lie beneath a plain file, so it can't be made and this start has to fail.
  AddMachine("Broken", ctTCP, testing::FreePort(), true, folder.File("blocker") + "/Logs");
  AddMachine("Working", ctTCP, testing::FreePort(), true);
  Start();
  EXPECT_EQ(messages.size(), 1u);
  ASSERT_EQ(Ctrl().Windows().size(), 1);
  EXPECT_EQ(Ctrl().WindowAt(0)->MachineID(), "Working");
  EXPECT_FALSE(Main().ProgramLoad());
  // A later first show (as after a failed start-up) repeats no step.
  Main().SetProgramLoad(true);
  messages.clear();
  // No message means that "Broken" was not tried again, and a count still at one means that
  // "Working" was not opened twice.
  Main().FormShow();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Ctrl().Windows().size(), 1);
}

TEST_F(StartUpTest, TerminateClosesFromTheLastTabAndWritesGeneralAndEmailOnly) {
  {
    TIniFile ini = SettingsIni();
    // A value Terminate has to leave alone: the section must still hold just this one entry at the
    // end.
    ini.WriteString("FTP", "Server", "keep.example");
  }
  StartTwo();
  std::vector<QString> closed;
  // The ID is copied in advance, because the window's own part is already gone when destroyed is
  // emitted.
  for (TfrmVantrel* w : Ctrl().Windows())
    QObject::connect(w, &QObject::destroyed, [&closed, id = w->MachineID()] { closed.push_back(id); });
  const QByteArray before = IniBytes();

  // Refusing must change nothing: both windows stay and the settings file keeps its bytes.
  answer = TMessageAnswer::No;
  EXPECT_FALSE(Main().TerminateClick());
  EXPECT_EQ(messages, std::vector<QString>{
                          "This will close Vantrel and disconnect all currently active machines.\r\n"
                          "Are you sure you want to proceed?"});
  EXPECT_EQ(Ctrl().Windows().size(), 2);
  EXPECT_EQ(IniBytes(), before);
  EXPECT_FALSE(Main().Terminated());

  answer = TMessageAnswer::Yes;
  Main().LogTimerEdit()->setValue(7);
  // The row is left in edit mode on purpose, to see that Terminate posts it.
  Machines().Edit();
  Machines().FieldByName("NewLineInd")->SetAsString("TOTAL");
  EXPECT_TRUE(Main().TerminateClick());
  // Objects given to deleteLater() go only when this event is delivered. No event loop runs here,
  // so it is delivered by hand to fill `closed`.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(closed, (std::vector<QString>{"Second", "First"}));
  EXPECT_TRUE(Logged("LINE-0"));
  EXPECT_TRUE(Logged("LINE-1"));
  const TIniFile ini = SettingsIni();
  EXPECT_EQ(ini.ReadInteger("General", "LogTimer", 0), 7);
  // The test never set this value, and the default asked for is empty, so the text can only have
  // been written by the program.
  EXPECT_EQ(ini.ReadString("General", "StartNewTime", ""), "12:00:00 AM");
  EXPECT_TRUE(ini.SectionExists("Email"));
  EXPECT_EQ(ini.ReadSectionValues("FTP").size(), 1u);
  EXPECT_TRUE(Main().Terminated());
  EXPECT_EQ(Machines().State(), classlib::TDataSetState::dsBrowse);  // the pending row posted
  // Reads the row again, so the value checked is the stored one.
  Machines().Refresh();
  EXPECT_EQ(Machines().FieldByName("NewLineInd")->AsString(), "TOTAL");
}

TEST_F(StartUpTest, SigtermHasEveryCollectingWindowSaveItsLog) {
  StartTwo();
  // Makes sure that the line is not on disk yet, so finding it later is down to the signal.
  ASSERT_FALSE(Logged("LINE-0"));
  std::raise(SIGTERM);
  // The saving need not be finished when raise() returns, so the logs are polled for with the
  // event loop running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Logged("LINE-0") && Logged("LINE-1"); }, 10000));
  EXPECT_TRUE(program->SessionEnd->Ended());
}

// The Logs folder turned into a file: no log can be written there, as on a
// full or read-only disk.
void BreakFolder(const QString& path) {
  // The folder has to go first, since a file can't be created under a name that a folder holds.
  ASSERT_TRUE(QDir(path).removeRecursively());
  QFile blocker(path);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
}

// The user's answers, in order, and every text shown.
struct Answers {
  explicit Answers(std::vector<TMessageAnswer> queue) : queue_(std::move(queue)) {
    // The handler keeps a pointer to this object, so it may only be called while the object lives.
    SetMessageBoxHandler([this](const QString& text, TMessageIcon, TMessageButtons buttons) {
      shown.push_back(text);
      // Once the queue is used up, a question gets No and a plain notice gets Ok, so an unexpected
      // question is never agreed to.
      if (next_ < queue_.size()) return queue_[next_++];
      return buttons == TMessageButtons::YesNo ? TMessageAnswer::No : TMessageAnswer::Ok;
    });
  }
  std::vector<QString> shown;

 private:
  std::vector<TMessageAnswer> queue_;
  size_t next_ = 0;
};

TEST_F(StartUpTest, TerminateOffersAnotherTryThenAnotherFolderForALogItsFolderRefuses) {
  StartTwo();
  BreakFolder(Folder() + "/Logs");
  // Terminate: yes; the Second window's log: try again, then another
  // folder; the First's: another folder at once.
  Answers answers({TMessageAnswer::Yes, TMessageAnswer::Yes, TMessageAnswer::No, TMessageAnswer::Ok,
                   TMessageAnswer::No, TMessageAnswer::Ok});
  EXPECT_TRUE(Main().TerminateClick());
  EXPECT_TRUE(Main().Terminated());
  // Stops here on any other number, as the checks below index up to 5. In order they are the
  // question, Second's two failures and its new place, then First's failure and its new place.
  ASSERT_EQ(answers.shown.size(), 6u);
  for (size_t i : {1, 2, 4}) {
    EXPECT_TRUE(answers.shown[i].startsWith(QStringLiteral("The log of \"%1\" could not be saved:")
                                                .arg(i < 4 ? "Second" : "First")))
        << answers.shown[i].toStdString();
    EXPECT_TRUE(answers.shown[i].contains(Folder() + "/Logs/")) << answers.shown[i].toStdString();
  }
  // Each went beside the settings file, and the user was told where.
  for (int i = 0; i < 2; ++i) {
    // Index 1 is "Second", whose window closes first, so its notice is number 3 and that of
    // "First" is number 5.
    const QStringList logs = QDir(Folder()).entryList({QStringLiteral("%1 *.rtf").arg(i ? "Second" : "First")});
    ASSERT_EQ(logs.size(), 1) << i;
    QFile log(Folder() + "/" + logs[0]);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("LINE-" + QByteArray::number(i)));
    EXPECT_EQ(answers.shown[i ? 3 : 5],
              QStringLiteral("The log of \"%1\" was saved to \"%2\".").arg(i ? "Second" : "First",
                                                                           Folder() + "/" + logs[0]));
  }
}

TEST_F(StartUpTest, SigtermSavesALogItsFolderRefusesBesideTheSettings) {
  StartTwo();
  BreakFolder(Folder() + "/Logs");
  std::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return program->SessionEnd->Ended(); }, 10000));
  // Sorted by name, "First" comes before "Second", so logs[i] is the one that must hold "LINE-i".
  const QStringList logs = QDir(Folder()).entryList({QStringLiteral("*.rtf")}, QDir::Files, QDir::Name);
  ASSERT_EQ(logs.size(), 2);
  for (int i = 0; i < 2; ++i) {
    QFile log(Folder() + "/" + logs[i]);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("LINE-" + QByteArray::number(i))) << i;
  }
}

// Settings that can't be written (here the settings file is a folder) don't
// keep the program open: the user is told, and it ends.
TEST_F(StartUpTest, TerminateEndsWhenTheSettingsCannotBeWritten) {
  StartTwo();
  // mkdir fails if the name is taken, so this relies on StartTwo() leaving no settings file
  // behind.
  ASSERT_TRUE(QDir(Folder()).mkdir(kSettingsFileName));
  // Only the closing question is queued; the notice that follows gets the default Ok.
  Answers answers({TMessageAnswer::Yes});
  EXPECT_TRUE(Main().TerminateClick());
  EXPECT_TRUE(Main().Terminated());
  ASSERT_EQ(answers.shown.size(), 2u);
  EXPECT_EQ(answers.shown[1], QStringLiteral("Vantrel ends without saving:\r\nThe settings: Unable to write to ") +
                                  Folder() + "/" + kSettingsFileName + ".");
  // The logs must reach the disk even though the settings could not.
  EXPECT_TRUE(Logged("LINE-0"));
  EXPECT_TRUE(Logged("LINE-1"));
}

}  // namespace
}  // namespace vantrel
