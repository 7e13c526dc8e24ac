// The built program on an empty program folder: the start-up check makes the
// five tables, a second start hands over and ends, a restart keeps the data
// files' times. A program folder that is new, can't be made or can't be
// written, and the signal that ends the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "app/setup/single_instance.h"
#include "app/setup/testing/setup_fixture.h"
#include "app/tables/testing/stored_tables.h"

namespace vantrel {
namespace {

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_HOME", Folder());
    env.insert("QT_QPA_PLATFORM", "offscreen");
  }
  void TearDown() override {
    for (QProcess* p : {&running, &second}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->kill();
      p->waitForFinished(10000);
    }
  }
  QString Folder() const {
    return QString::fromStdString(folder.Path().substr(0, folder.Path().size() - 1));
  }
  // Starts the program and waits until it listens for later starts.
  void StartFirst() {
    running.setProcessEnvironment(env);
    running.start(QStringLiteral(VANTREL_EXE), {});
    ASSERT_TRUE(running.waitForStarted(20000));
    const QString socket = QDir::tempPath() + "/" + InstanceName(Folder());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 30000));
  }
  // A second start: it ends once the running program has answered, that is
  // after the running one's start-up.
  void StartSecond() {
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VANTREL_EXE), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(running.state(), QProcess::Running);
  }
  // Starts the program and answers what it said on its error output once
  // `done` holds for that (false after 30 s).
  bool StartUntil(const std::function<bool(const QByteArray& said)>& done, QByteArray& said) {
    running.setProcessEnvironment(env);
    running.start(QStringLiteral(VANTREL_EXE), {});
    if (!running.waitForStarted(20000)) return false;
    return QTest::qWaitFor(
        [&] {
          said += running.readAllStandardError();
          return done(said);
        },
        30000);
  }
  // A signal to end ends the program normally.
  void ExpectSignalEnds() {
    running.terminate();
    ASSERT_TRUE(running.waitForFinished(30000));
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
  }
  void StopFirst() {
    running.terminate();
    ASSERT_TRUE(running.waitForFinished(30000));
    EXPECT_EQ(running.exitCode(), 0);
  }

  kormel::testing::TTempFolder folder;
  QProcessEnvironment env;
  QProcess running, second;
};

TEST_F(ProgramRunTest, EmptyFolderGetsTheFiveTablesAndRestartKeepsTheirTimes) {
  StartFirst();
  StartSecond();
  StopFirst();
  kormel::DataAccessStartup();
  for (const TAppTable& t : kAppTables) {
    ASSERT_TRUE(QFileInfo::exists(Folder() + "/" + t.Name + ".dat")) << t.Name;
    EXPECT_TRUE(QFileInfo::exists(Folder() + "/" + t.Name + ".idx")) << t.Name;
    EXPECT_TRUE(
        testing::StoredAsDefined(Folder().toStdString(), t.Name, t.FieldDefs(), t.IndexDefs()))
        << t.Name;
  }
  kormel::DataAccessShutdown();
  EXPECT_TRUE(QFileInfo::exists(Folder() + "/Machines.blb"));

  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const TAppTable& t : kAppTables)
    ASSERT_EQ(utimensat(AT_FDCWD, (folder.Path() + t.Name + ".dat").c_str(), old, 0), 0);
  StartFirst();
  StartSecond();
  StopFirst();
  for (const TAppTable& t : kAppTables) {
    struct stat st {};
    ASSERT_EQ(stat((folder.Path() + t.Name + ".dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << t.Name;
  }
}

// A program folder that does not exist yet, as a user tries first: made,
// with its tables; one that can't be made is explained at start. Either way
// a signal ends the program, even while the start-up's message waits for a
// user nobody sees on the offscreen platform.
TEST_F(ProgramRunTest, NewProgramFolderIsMadeOrExplainedAndASignalEndsTheProgram) {
  ASSERT_TRUE(QFile(Folder() + "/file").open(QIODevice::WriteOnly));
  struct Case {
    const char* home;
    const char* made;  // a file there once the start-up has run, or ""
    const char* said;  // on the terminal, or ""
  } cases[] = {
      {"/new/program", "/new/program/Machines.dat", ""},
      {"/file/program", "", "does not exist and cannot be made: Not a directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    env.insert("VANTREL_HOME", Folder() + c.home);
    QByteArray said;
    ASSERT_TRUE(StartUntil(
        [&](const QByteArray& text) {
          return *c.made ? QFileInfo::exists(Folder() + c.made) : text.contains(c.said);
        },
        said))
        << said.toStdString();
    ExpectSignalEnds();
  }
}

// A program folder the user may read but not write (an installed program's
// folder): the program says so at start, and a signal still ends it. Run as
// an unprivileged user, since no folder is read-only to root.
TEST_F(ProgramRunTest, ReadOnlyProgramFolderIsExplainedAtStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  StartFirst();
  StartSecond();  // answered once the start-up has made the tables
  StopFirst();
  // The other user reaches the folder through this process's own folders.
  for (QString path = Folder(); path != QDir::tempPath() && path.size() > 1;
       path = QFileInfo(path).path())
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0) << path.toStdString();
  ASSERT_EQ(::chmod(QFile::encodeName(QDir::tempPath()).constData(), 0755), 0);
  env.insert("TMPDIR", "/tmp");
  env.insert("HOME", "/tmp");
  constexpr int kCannotSwitchUser = 99;
  running.setChildProcessModifier([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(kCannotSwitchUser);
  });
  QByteArray said;
  const bool ended = StartUntil(
      [&](const QByteArray& text) {
        return text.contains("is read-only") || running.state() == QProcess::NotRunning;
      },
      said);
  if (running.state() == QProcess::NotRunning && running.exitCode() == kCannotSwitchUser)
    GTEST_SKIP() << "this system does not let the test start a program as another user";
  ASSERT_TRUE(ended);
  EXPECT_TRUE(said.contains(("The program folder \"" + Folder() + "\" is read-only").toUtf8()))
      << said.toStdString();
  ExpectSignalEnds();
}

}  // namespace
}  // namespace vantrel
