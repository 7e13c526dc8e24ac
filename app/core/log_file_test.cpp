#include "app/core/log_file.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/log_text.h"
#include "app/core/testing/file_size_limit.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

QDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

TEST(LogFileName, UsFormsWithUnderscores) {
  struct Case {
    QDateTime when;
    const char* machine;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {At(2024, 3, 7, 21, 5, 12), "Register 2", "/logs", "/logs/Register 2 3_7_2024 9_05_12 PM"},
      {At(2024, 12, 25, 0, 0, 1), "R", "/logs/", "/logs/R 12_25_2024 12_00_01 AM"},
      {At(2024, 1, 1, 12, 0, 0), "R", "/logs", "/logs/R 1_1_2024 12_00_00 PM"},
      {At(2023, 12, 31, 0, 0, 0), "R", "/logs", "/logs/R 12_31_2023"},
      {At(2023, 12, 31, 0, 0, 0, 500), "R", "/logs", "/logs/R 12_31_2023 12_00_00 AM"},
      {At(2024, 3, 7, 9, 5, 12), "a/../b\\c", "C:\\logs\\", "C:/logs/a_.._b_c 3_7_2024 9_05_12 AM"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LogFileName(QString::fromUtf8(c.path), QString::fromUtf8(c.machine), c.when),
              QString::fromUtf8(c.expected));
  EXPECT_EQ(SafeFileNamePart(QString(QChar(0)) + "x"), QStringLiteral("_x"));
  EXPECT_EQ(DateTimeToStr(At(2024, 3, 7, 21, 5, 12)), QStringLiteral("3/7/2024 9:05:12 PM"));
  EXPECT_EQ(DateTimeToStr(At(2024, 3, 7, 0, 0)), QStringLiteral("3/7/2024"));
}

// A window's log keeper against a fake clock and recording senders.
class LogKeeperTest : public ::testing::Test {
 protected:
  void Start(const QDateTime& when, int logType = ltPlainText) {
    now = when;
    keeper = std::make_unique<TLogKeeper>(display, settings, dir.path(), "Reg", logType,
                                          [this] { return now; });
    keeper->SendEmail = [this](const QString& subject, const QString& file, pMailDone done) {
      mails.push_back(subject + "|" + file);
      done(mailResult);
    };
    keeper->UploadFile = [this](const QString& file) {
      uploads.push_back(file);
      return 1;
    };
    keeper->SetTimerInterval = [this](int ms) { intervals.push_back(ms); };
    keeper->InitStopTime();
  }
  // Receives `text`, moves the clock to `when` and ticks; answers whether a
  // new file was started.
  bool Tick(const QDateTime& when, const QString& text = QStringLiteral("x\r\n")) {
    display.Append(text, TFont());
    now = when;
    const QString before = keeper->FileName();
    keeper->tmrSaveTimer();
    return keeper->FileName() != before;
  }
  static QByteArray Read(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir;
  TStyledText display;
  TGeneralSettingsValues settings;
  QDateTime now;
  std::unique_ptr<TLogKeeper> keeper;
  std::vector<QString> mails, uploads;
  int mailResult = 0;
  std::vector<int> intervals;
};

TEST_F(LogKeeperTest, TickSavesAndRearmsWithTheCurrentInterval) {
  Start(At(2024, 3, 7, 9, 0));
  EXPECT_EQ(keeper->FileName(), dir.path() + "/Reg 3_7_2024 9_00_00 AM");
  EXPECT_FALSE(Tick(At(2024, 3, 7, 9, 5), "first\r\n"));
  settings.iLogTimer = 7;
  EXPECT_FALSE(Tick(At(2024, 3, 7, 9, 10), "second\r\n"));
  // A stored interval outside the page's range never makes the timer spin.
  settings.iLogTimer = 0;
  EXPECT_FALSE(Tick(At(2024, 3, 7, 9, 17), ""));
  EXPECT_EQ(intervals, (std::vector<int>{300000, 420000, 60000}));
  EXPECT_EQ(Read(keeper->FullFileName()), "first\r\nsecond\r\n");
  EXPECT_TRUE(mails.empty());
}

TEST_F(LogKeeperTest, EverySaveClosesAFileWithThatIntervalsText) {
  settings.bAlwaysStartNew = true;
  settings.bAutoEmail = true;
  settings.bAutoFTP = true;
  Start(At(2024, 3, 7, 9, 0));
  const QString first = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 5), "one\r\n"));
  const QString second = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 10), "two\r\n"));
  EXPECT_EQ(Read(first), "one\r\n");
  EXPECT_EQ(Read(second), "two\r\n");
  EXPECT_TRUE(display.IsEmpty());
  EXPECT_EQ(second, dir.path() + "/Reg 3_7_2024 9_05_00 AM.txt");
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0], "Vantrel Log: Reg 3_7_2024 9_00_00 AM.txt|" + first);
  EXPECT_EQ(uploads, (std::vector<QString>{first, second}));
}

// The clock going back an hour (end of daylight saving time) or a restart
// within the second repeats a name: the earlier log stays as it was.
TEST_F(LogKeeperTest, RepeatedNameNeverOverwritesAnEarlierLog) {
  settings.bAlwaysStartNew = true;
  Start(At(2024, 11, 3, 1, 0));
  const QString first = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 11, 3, 1, 5), "one\r\n"));
  const QString second = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 11, 3, 1, 0), "two\r\n"));  // the clock went back
  const QString third = keeper->FullFileName();
  EXPECT_EQ(third, dir.path() + "/Reg 11_3_2024 1_00_00 AM (2).txt");
  EXPECT_TRUE(Tick(At(2024, 11, 3, 1, 5), "three\r\n"));
  EXPECT_EQ(keeper->FileName(), dir.path() + "/Reg 11_3_2024 1_05_00 AM (2)");
  EXPECT_EQ(Read(first), "one\r\n");
  EXPECT_EQ(Read(second), "two\r\n");
  EXPECT_EQ(Read(third), "three\r\n");
  // A window started again within the second takes the next free name.
  keeper->Save();
  TLogKeeper restarted(display, settings, dir.path(), "Reg", ltPlainText, [this] { return now; });
  EXPECT_EQ(restarted.FileName(), dir.path() + "/Reg 11_3_2024 1_05_00 AM (3)");
}

// Daily start-new moments, the first one taken when the window is shown.
TEST_F(LogKeeperTest, StartNewTime) {
  struct Step {
    QDateTime tick;
    bool rotates;
    QDateTime stopAfter;
  };
  struct Case {
    QTime startNew;
    QDateTime shown;
    QDateTime firstStop;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // 06:00, shown at 07:00: tomorrow 06:00, then the day after.
      {QTime(6, 0), At(2024, 3, 7, 7, 0), At(2024, 3, 8, 6, 0),
       {{At(2024, 3, 8, 5, 59), false, At(2024, 3, 8, 6, 0)},
        {At(2024, 3, 8, 6, 0), false, At(2024, 3, 8, 6, 0)},
        {At(2024, 3, 8, 6, 4), true, At(2024, 3, 9, 6, 0)},
        {At(2024, 3, 8, 6, 9), false, At(2024, 3, 9, 6, 0)}}},
      // Midnight, shown before it: the next midnight, across month end.
      {QTime(0, 0), At(2024, 3, 31, 23, 58), At(2024, 4, 1, 0, 0),
       {{At(2024, 3, 31, 23, 59), false, At(2024, 4, 1, 0, 0)},
        {At(2024, 4, 1, 0, 3), true, At(2024, 4, 2, 0, 0)}}},
      // 23:00 shown at 22:00: today; a tick after midnight moves it to
      // that day's 23:00, which has not passed yet.
      {QTime(23, 0), At(2024, 3, 7, 22, 0), At(2024, 3, 7, 23, 0),
       {{At(2024, 3, 8, 0, 10), true, At(2024, 3, 8, 23, 0)}}},
  };
  for (const Case& c : cases) {
    settings.bStartNew = true;
    settings.tStartNewTime = c.startNew;
    Start(c.shown);
    EXPECT_EQ(keeper->StopTime(), c.firstStop);
    for (const Step& s : c.steps) {
      EXPECT_EQ(Tick(s.tick), s.rotates) << s.tick.toString().toStdString();
      EXPECT_EQ(keeper->StopTime(), s.stopAfter) << s.tick.toString().toStdString();
    }
  }
}

TEST_F(LogKeeperTest, SizeLimit) {
  settings.iSizeLimit = 100;
  Start(At(2024, 3, 7, 9, 0));
  EXPECT_FALSE(Tick(At(2024, 3, 7, 9, 5), QString(102399, u'a')));
  EXPECT_EQ(QFileInfo(keeper->FullFileName()).size(), 102399);
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 10), QStringLiteral("a")));
  EXPECT_TRUE(display.IsEmpty());
}

TEST_F(LogKeeperTest, FailedSaveKeepsEverythingAndRetriesAtTheNextTick) {
  settings.bAlwaysStartNew = true;
  settings.bAutoEmail = true;
  Start(At(2024, 3, 7, 9, 0));
  keeper = std::make_unique<TLogKeeper>(display, settings, dir.path() + "/gone", "Reg",
                                        ltRichText, [this] { return now; });
  keeper->SetTimerInterval = [this](int ms) { intervals.push_back(ms); };
  const QString name = keeper->FileName();
  display.Append(QStringLiteral("kept\r\n"), TFont());
  now = At(2024, 3, 7, 9, 5);
  EXPECT_THROW(keeper->tmrSaveTimer(), classlib::EInOutError);
  EXPECT_EQ(display.PlainText(), QStringLiteral("kept\r\n"));
  EXPECT_EQ(keeper->FileName(), name);
  EXPECT_TRUE(intervals.empty());
  ASSERT_TRUE(QDir(dir.path()).mkdir("gone"));
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 10), QStringLiteral("more\r\n")));
  TStyledText back;
  ReadRtf(Read(name + ".rtf").toStdString(), back);
  EXPECT_EQ(back.PlainText(), QStringLiteral("kept\r\nmore\r\n"));
}

// Every file starts with the machine's message; one that got nothing else
// (or only blank lines) is not mailed or uploaded when it closes or the
// window pauses.
TEST_F(LogKeeperTest, OnlyAFileWithReceiptsIsSentAndEveryFileStartsWithTheMessage) {
  settings.bAlwaysStartNew = true;
  settings.bAutoEmail = true;
  settings.bAutoFTP = true;
  Start(At(2024, 3, 7, 9, 0));
  keeper->FillFileStart = [this] { display.Append(QStringLiteral("JOE'S\r\n"), TFont()); };
  keeper->StartFile();
  struct Step {
    const char* received;
    bool sent;
  } steps[] = {{"", false},
               {"\r\n  \r\n", false},
               {"*---3/7/2024 9:10:00 AM---*\r\n*------*\r\n", false},
               {"SALE 1.00\r\n", true},
               {"", false}};
  int minute = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.received);
    const QString closed = keeper->FullFileName();
    const size_t mailed = mails.size();
    const size_t uploaded = uploads.size();
    EXPECT_TRUE(Tick(At(2024, 3, 7, 9, minute += 5), QString::fromLatin1(step.received)));
    EXPECT_EQ(Read(closed), "JOE'S\r\n" + QByteArray(step.received));
    EXPECT_EQ(mails.size(), mailed + (step.sent ? 1 : 0));
    EXPECT_EQ(uploads.size(), uploaded + (step.sent ? 1 : 0));
    EXPECT_EQ(display.PlainText(), QStringLiteral("JOE'S\r\n"));
  }
  keeper->SaveAndSend();
  EXPECT_EQ(mails.size(), 1u);
  display.Append(QStringLiteral("SALE 2.00\r\n"), TFont());
  keeper->SaveAndSend();
  EXPECT_EQ(mails.size(), 2u);
  EXPECT_EQ(uploads.size(), 2u);
}

// A full disk fails the same writes as the file size limit used here: the
// error names the file and the system's reason, the display and the name are
// kept for the next tick, and the file saved before stays whole.
TEST_F(LogKeeperTest, FailedWriteSaysWhyAndWhichFileWaits) {
  settings.bAlwaysStartNew = true;
  Start(At(2024, 3, 7, 9, 0), ltPlainText);
  display.Append(QStringLiteral("saved\r\n"), TFont());
  keeper->Save();
  const QString name = keeper->FullFileName();
  // Below and above what a buffered writer would hold back until the end.
  for (int size : {6000, 40000}) {
    SCOPED_TRACE(size);
    display.Append(QString(size, u'a') + QStringLiteral("\r\n"), TFont());
    const QString shown = display.PlainText();
    std::string message;
    {
      const testkit::FileSizeLimit limit(4096);
      try {
        keeper->tmrSaveTimer();
      } catch (const classlib::EInOutError& e) {
        message = e.Message();
      }
    }
    EXPECT_NE(message.find(name.toStdString()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(display.PlainText(), shown);
    EXPECT_EQ(keeper->FullFileName(), name);
    EXPECT_EQ(Read(name), "saved\r\n");
  }
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 5), QString()));
  EXPECT_EQ(Read(name).size(), 7 + 6002 + 40002);
}

TEST_F(LogKeeperTest, PauseAndManualSends) {
  settings.bAutoEmail = true;
  Start(At(2024, 3, 7, 9, 0), ltRichText);
  display.Append(QStringLiteral("text\r\n"), TFont());
  keeper->SaveAndSend();
  const QString full = keeper->FullFileName();
  // The subject names the log, not the folder this PC keeps it in; the
  // manual send's without its extension.
  EXPECT_EQ(mails, (std::vector<QString>{"Vantrel Log: Reg 3_7_2024 9_00_00 AM.rtf|" + full}));
  EXPECT_TRUE(uploads.empty());
  int result = -1;
  mailResult = 1;
  keeper->SendEmailNow([&](const TMailOutcome& o) { result = o.Result; });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(mails.back(), "Vantrel Log: Reg 3_7_2024 9_00_00 AM|" + full);
  EXPECT_EQ(keeper->UploadNow(), 1);
  EXPECT_EQ(display.PlainText(), QStringLiteral("text\r\n"));
  EXPECT_EQ(keeper->FullFileName(), full);
  EXPECT_EQ(EmailResultText(2), QStringLiteral("Email failed. SSL DLLs are not installed."));
  // A failure's reason follows the text.
  EXPECT_EQ(EmailResultText(TMailOutcome(1, QStringLiteral("exit code 75"))),
            QStringLiteral("Email failed. Please check your settings.\n\nexit code 75"));
  EXPECT_EQ(UploadResultText(0), QStringLiteral("Uploading of file was successful."));
}

// A closed log whose automatic mail failed is kept, said once, and sent
// again (before the newer one) by the next automatic send; the reason of the
// failure is in what is said.
TEST_F(LogKeeperTest, FailedAutoMailIsSaidOnceAndSentAgain) {
  settings.bAlwaysStartNew = true;
  settings.bAutoEmail = true;
  Start(At(2024, 3, 7, 9, 0));
  mailResult = 1;
  std::vector<std::pair<QString, QString>> said;
  keeper->OnEmailFailed = [&](const QString& file, const TMailOutcome& outcome, bool again) {
    said.emplace_back(file, AutoEmailFailedText(file, outcome, again));
  };
  keeper->SendEmail = [this](const QString& subject, const QString& file, pMailDone done) {
    mails.push_back(subject + "|" + file);
    done(TMailOutcome(mailResult, mailResult ? QStringLiteral("message file too big") : QString()));
  };
  const QString first = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 5), "one\r\n"));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].first, first);
  EXPECT_TRUE(said[0].second.contains(first));
  EXPECT_TRUE(said[0].second.contains(QStringLiteral("message file too big")));
  EXPECT_EQ(keeper->Unsent(), QStringList{first});

  // Failing again: kept, not said again.
  const QString second = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 10), "two\r\n"));
  EXPECT_EQ(said.size(), 2u);  // the second log's first failure only
  EXPECT_EQ(said.back().first, second);
  EXPECT_EQ(keeper->Unsent(), (QStringList{first, second}));

  mails.clear();
  mailResult = 0;
  const QString third = keeper->FullFileName();
  EXPECT_TRUE(Tick(At(2024, 3, 7, 9, 15), "three\r\n"));
  EXPECT_EQ(mails, (std::vector<QString>{"Vantrel Log: " + QFileInfo(first).fileName() + "|" + first,
                                         "Vantrel Log: " + QFileInfo(second).fileName() + "|" + second,
                                         "Vantrel Log: " + QFileInfo(third).fileName() + "|" + third}));
  EXPECT_TRUE(keeper->Unsent().isEmpty());
  EXPECT_EQ(said.size(), 2u);
  for (const QString& file : {first, second, third}) EXPECT_TRUE(QFileInfo::exists(file));
}

// The outcome of a send can come after its window has closed: a failure is
// still said, without promising a next send.
TEST_F(LogKeeperTest, FailureAfterTheWindowClosedIsStillSaid) {
  settings.bAutoEmail = true;
  Start(At(2024, 3, 7, 9, 0));
  std::vector<QString> said;
  pMailDone pending;
  keeper->OnEmailFailed = [&](const QString& file, const TMailOutcome& outcome, bool again) {
    said.push_back(AutoEmailFailedText(file, outcome, again));
  };
  keeper->SendEmail = [&](const QString&, const QString&, pMailDone done) {
    pending = std::move(done);
  };
  display.Append(QStringLiteral("x\r\n"), TFont());
  keeper->SaveAndSend();
  const QString full = keeper->FullFileName();
  keeper.reset();
  ASSERT_TRUE(pending);
  pending(TMailOutcome(mrFailed, QStringLiteral("refused")));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].contains(full));
  EXPECT_TRUE(said[0].contains(QStringLiteral("refused")));
  EXPECT_FALSE(said[0].contains(QStringLiteral("sent again")));
}

}  // namespace
}  // namespace vantrel
