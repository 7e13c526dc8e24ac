/*
 * Checks TIniFile by the values it reads back and by the exact bytes its writes leave behind. Each
 * test gets a home folder of its own and mostly lays down the file's content first, then calls the
 * one ini_ object. The tests at the end cover writes that must fail; one of them runs the write in
 * a child process without root rights and inspects the folder from the parent.
 */
#include "app/core/ini_file.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <QDir>

#include "app/core/testing/temp_home.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

using testkit::TempHome;

class IniFileTest : public ::testing::Test {
 protected:
  TempHome home_;
  // Members are initialised in the order declared: path_ needs home_, and ini_ needs path_.
  QString path_ = home_.File("Vantrel.Ini");
  TIniFile ini_{path_};
};

TEST_F(IniFileTest, MissingFileAnswersDefaultsAndWriteCreatesIt) {
  EXPECT_EQ(ini_.ReadString("General", "ViewerFont", "Courier New"), "Courier New");
  EXPECT_EQ(ini_.ReadInteger("General", "LogTimer", 5), 5);
  EXPECT_FALSE(ini_.SectionExists("General"));
  ini_.WriteInteger("General", "LogTimer", 7);
  // A section written into an empty file gets no blank line before it.
  EXPECT_EQ(TempHome::ReadAll(path_), "[General]\r\nLogTimer=7\r\n");
  EXPECT_EQ(ini_.ReadInteger("general", "LOGTIMER", 5), 7);
  EXPECT_FALSE(QFile::permissions(path_) & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
}

TEST_F(IniFileTest, ReadsWithProfileRules) {
  // CR LF and LF ends are mixed on purpose of the rules tested, and "Orphan" stands before any
  // header, where no section can reach it.
  TempHome::WriteAll(path_,
                     "; comment\n"
                     "Orphan=1\n"
                     "[ Email ]\r\n"
                     "  To =  a@x.example, b@x.example  \r\n"
                     "Quoted=\"  padded  \"\n"
                     "Single='x'\n"
                     "Half=\"x\n"
                     "Eq=a=b\n"
                     "To=second\n"
                     "NoValue\n"
                     "[email]\n"
                     "CC=from second section\n"
                     "[Other]\n"
                     "Empty=\n");
  EXPECT_EQ(ini_.ReadString("EMAIL", "to", ""), "a@x.example, b@x.example");
  EXPECT_EQ(ini_.ReadString("Email", "Quoted", ""), "  padded  ");
  EXPECT_EQ(ini_.ReadString("Email", "Single", ""), "x");
  EXPECT_EQ(ini_.ReadString("Email", "Half", ""), "\"x");
  EXPECT_EQ(ini_.ReadString("Email", "Eq", ""), "a=b");
  EXPECT_EQ(ini_.ReadString("Email", "CC", "none"), "none");  // first section only
  // "NoValue" has no equals sign, so it is no entry and the default comes back; "Empty=" below is
  // an entry, and its empty value wins over the default.
  EXPECT_EQ(ini_.ReadString("Email", "NoValue", "d"), "d");
  EXPECT_EQ(ini_.ReadString("Other", "Empty", "d"), "");
  EXPECT_EQ(ini_.ReadString("Nowhere", "Orphan", "d"), "d");
  const auto values = ini_.ReadSectionValues("email");
  // To, Quoted, Single, Half and Eq; the second To and the line without an equals sign are left
  // out.
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0].first, "To");
  EXPECT_EQ(values[0].second, "a@x.example, b@x.example");
}

TEST_F(IniFileTest, IntegerAndBooleanConversions) {
  // A text that is no number shows as -7 and true, the two defaults. The lowest integer is written
  // as -2147483647 - 1 because 2147483648 does not fit an int.
  struct Case {
    const char* text;
    int integer;  // read with default -7
    bool boolean; // read with default true
  } cases[] = {
      {"12", 12, true},         {"0", 0, false},       {"2", 2, true},
      {"-3", -3, true},         {"+4", 4, true},       {"$1F", 31, true},
      {"0x10", 16, true},       {"abc", -7, true},     {"", -7, true},
      {"1.5", -7, true},        {"12abc", -7, true},   {"2147483647", 2147483647, true},
      {"2147483648", -7, true}, {"-2147483648", -2147483647 - 1, true},
  };
  for (const auto& c : cases) {
    // The file changes behind ini_, which sees each new text because it opens the file again at
    // every call.
    TempHome::WriteAll(path_, std::string("[S]\r\nK=") + c.text + "\r\n");
    EXPECT_EQ(ini_.ReadInteger("S", "K", -7), c.integer) << c.text;
    EXPECT_EQ(ini_.ReadBool("S", "K", true), c.boolean) << c.text;
  }
  ini_.WriteBool("S", "B", true);
  ini_.WriteBool("S", "C", false);
  EXPECT_EQ(ini_.ReadString("S", "B", ""), "1");
  EXPECT_EQ(ini_.ReadString("S", "C", ""), "0");
}

TEST_F(IniFileTest, RewriteKeepsEverythingElse) {
  TempHome::WriteAll(path_,
                     "; kept comment\n"
                     "[General]\n"
                     "LogTimer=5\n"
                     "Unknown=stay\n"
                     "\n"
                     "[Ports]\n"
                     "COM5=/dev/ttyUSB0\n"
                     "[General2]\n"
                     "x=\xE9\n");
  ini_.WriteInteger("general", "logtimer", 9);          // replace in place
  ini_.WriteString("General", "ViewerFont", "Mono");    // append after last entry
  // CR and LF each become one blank, hence the two blanks in the expected "host  Injected=1".
  ini_.WriteString("FTP", "Server", "host\r\nInjected=1");  // new section at the end
  EXPECT_EQ(TempHome::ReadAll(path_),
            "; kept comment\r\n"
            "[General]\r\n"
            "logtimer=9\r\n"
            "Unknown=stay\r\n"
            "ViewerFont=Mono\r\n"
            "\r\n"
            "[Ports]\r\n"
            "COM5=/dev/ttyUSB0\r\n"
            "[General2]\r\n"
            "x=\xE9\r\n"
            "\r\n"
            "[FTP]\r\n"
            "Server=host  Injected=1\r\n");
  EXPECT_EQ(ini_.ReadString("FTP", "Injected", "none"), "none");
}

// Runs `body` in a child process as an unprivileged user, so that file
// permissions hold even when the tests run as root; answers its exit code.
int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The groups go first and the user last, since a process that has given up root may no longer
    // change its groups. Code 90 keeps a failure here apart from the 0 and 1 of the body.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(90);
    // _exit leaves without running destructors or exit handlers, so the child does not clean up
    // objects that the parent still uses.
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IniFileTest, FailedRewriteLosesNothing) {
  const std::string before = "[General]\r\nLogTimer=9\r\n[Email]\r\nPassword=kept\r\n";
  struct Case {
    const char* what;
    // Qt's permission values have one hex digit each for owner, user, group and others, with 4
    // read, 2 write and 1 execute: 0x2222 is write only, 0x5555 read and enter.
    QFile::Permissions folder;
    QFile::Permissions file;
    // Largest size in bytes that the child may give a file; 16 is less than the old content, so
    // writing in place would be cut short.
    rlim_t diskSpace;
  } cases[] = {
      // A file this user may not read must not be taken for an empty one.
      {"unreadable file", QFile::Permissions(0x7777), QFile::Permissions(0x2222), RLIM_INFINITY},
      // A folder this user may not write in gives no safe way to replace the
      // file: writing into it directly is cut short when the disk fills up.
      {"read-only folder", QFile::Permissions(0x5555), QFile::Permissions(0x6666), 16},
  };
  for (const auto& c : cases) {
    TempHome::WriteAll(path_, before);
    ASSERT_TRUE(QFile::setPermissions(path_, c.file));
    ASSERT_TRUE(QFile::setPermissions(home_.Path(), c.folder));
    const int code = RunUnprivileged([this, &c] {
      // Passing the size limit raises SIGXFSZ, which would end the child; when ignored, the write
      // fails with an error instead.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.diskSpace, c.diskSpace};
      setrlimit(RLIMIT_FSIZE, &limit);
      try {
        ini_.WriteInteger("General", "SizeLimit", 3000);
      } catch (const classlib::Exception&) {
        return 1;
      }
      return 0;
    });
    // Access is given back before the checks, so that the parent can list the folder, read the
    // file and lay it down again for the next case.
    QFile::setPermissions(home_.Path(), QFile::Permissions(0x7700));
    QFile::setPermissions(path_, QFile::Permissions(0x6600));
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_EQ(TempHome::ReadAll(path_), before) << c.what;
    // Also shows that the failed write left no temporary file behind.
    EXPECT_EQ(QDir(home_.Path()).entryList(QDir::Files), QStringList{"Vantrel.Ini"}) << c.what;
  }
}

TEST_F(IniFileTest, UnwritableFileRaises) {
  // The folder is missing, so the file counts as absent rather than unreadable, and the error
  // comes from opening the new file.
  TIniFile bad(home_.File("missing-folder/Vantrel.Ini"));
  EXPECT_THROW(bad.WriteString("S", "K", "v"), classlib::Exception);
}

}  // namespace
}  // namespace vantrel
