// The main window's viewer commands and Customer menu reach their pieces:
// a log opened and searched through the menus, the parse command, customer
// setup, and the font menu changing the viewer font kept for Terminate.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QFile>
#include <QMenu>
#include <QTabWidget>
#include <QTextEdit>

#include "app/core/settings_file.h"
#include "app/parser/testing/receipt_text.h"
#include "app/setup/testing/setup_fixture.h"

namespace vantrel {
namespace {

// Drives the menu commands of a started main window against real files in the fixture's temporary
// folder. Dialogs are replaced by hooks such as ChooseLog, ExecFindAll and ExecSetupCustomer,
// which have to be set before the command that uses them. Results are then read from the page
// index, the viewer's text, the tables and the collected messages.
class LogCustomerMenusTest : public testing::SetupFixture {
 protected:
  QString WriteLog(const QStringList& lines) {
    const QString path = Folder() + QStringLiteral("/journal.txt");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Every line ends in CR LF, the last one included, because join only puts the separator
    // between lines.
    f.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    return path;
  }
};

TEST_F(LogCustomerMenusTest, OpenFindAllAndFontThroughTheMainWindow) {
  Start();
  // The divider is 60 characters wide: an asterisk, 58 dashes and another asterisk.
  const QString divider = u'*' + QString(58, u'-') + u'*';
  const QString log = WriteLog(QStringList{divider} + testkit::CoffeeBlock() + QStringList{divider});
  // The menu starts disabled, so the later check proves that opening the log enabled it.
  EXPECT_FALSE(Main().EditMenu()->isEnabled());
  Main().ChooseLog = [&] { return log; };
  Main().OpenLogClick();
  EXPECT_EQ(Main().PageControl()->currentIndex(), 2);
  EXPECT_TRUE(Main().EditMenu()->isEnabled());
  EXPECT_TRUE(Main().PrintAction()->isEnabled());
  EXPECT_TRUE(Main().DisplayEdit()->toPlainText().contains(QStringLiteral("COFFEE")));

  Main().LogViewer()->ExecFindAll = [](TdlgFindAll& d) {
    d.FindTextEdit()->setText(QStringLiteral("cash"));
    return true;
  };
  Main().miFindAllClick();
  EXPECT_EQ(Main().PageControl()->currentIndex(), 3);
  EXPECT_EQ(Main().FindAllEdit()->toPlainText(), QStringLiteral("Line 09: CASH              5.00"));
  Main().FindAllEdit()->actions().front()->trigger();  // "Close"
  EXPECT_EQ(Main().PageControl()->currentIndex(), 2);

  ASSERT_FALSE(Main().FontMenu()->actions().isEmpty());
  QAction* font = Main().FontMenu()->actions().back();
  font->trigger();
  // Qt may have put an ampersand into the action's text as a shortcut mark; the stored font name
  // has none.
  EXPECT_EQ(Main().CurrentViewerFont(), QString(font->text()).remove(u'&'));
  EXPECT_TRUE(font->isChecked());
  EXPECT_TRUE(messages.empty());
}

TEST_F(LogCustomerMenusTest, CustomerMenuParsesAndSetsUp) {
  Start();
  const QString divider = u'*' + QString(58, u'-') + u'*';
  const QString log = WriteLog(QStringList{divider} + testkit::CoffeeBlock() + QStringList{divider});
  QStringList openedIn;
  Main().ParseHooks.ChooseFiles = [&](const QString& folder) {
    openedIn.append(folder);
    return QStringList{log};
  };
  Main().CustomerParseClick();
  EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Parsing Complete!")});
  EXPECT_EQ(openedIn, QStringList{Folder() + QStringLiteral("/Logs")});
  // The dialog was offered the Logs folder, but the chosen journal lies one level up, and it is
  // that file's folder which is remembered.
  EXPECT_EQ(Main().LastParseFolder(), Folder());
  Main().TransactionTable().Open();
  EXPECT_EQ(Main().TransactionTable().RecordCount(), 1);
  Main().TransactionTable().Close();

  int shown = 0;
  Main().ExecSetupCustomer = [&](TdlgSetupCustomer& d) {
    ++shown;
    // Checked inside the hook because the table is closed again once the command returns.
    EXPECT_TRUE(Main().CustomerTable().CachingUpdates());
    d.CurrencyEdit()->setText(QStringLiteral("E"));
    return int(QDialog::Accepted);
  };
  Main().CustomerSetupClick();
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(Main().CustomerTable().Active());
  EXPECT_EQ(ReadCustDescSection(SettingsIni()).Currency, QStringLiteral("E"));
}

TEST_F(LogCustomerMenusTest, ViewLogFallsBackToTheLogViewer) {
  Start();
  // The name has to equal kActivityLogName, from which ViewLogClick builds its path.
  const QString log = Folder() + QStringLiteral("/Customer Parse.log");
  {
    // The inner scope closes the file, so the line is on disk before the viewer reads it.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("03/09/2024 01:07 PM\tParsed Customer File\t/logs/a.txt\r\n");
  }
  // The order matters: the viewer run loads the text and enables the Edit menu, and nothing resets
  // them, so running false first would break the expectations of the true case.
  for (const bool desktopOpensIt : {true, false}) {
    SCOPED_TRACE(desktopOpensIt);
    QStringList asked;
    Main().OpenWithDesktop = [&](const QString& path) {
      asked.append(path);
      return desktopOpensIt;
    };
    // Starts on page 0, so that staying there can be told from a switch to viewer page 2.
    Main().PageControl()->setCurrentIndex(0);
    Main().ViewLogClick();
    EXPECT_EQ(asked, QStringList{log});
    EXPECT_EQ(Main().PageControl()->currentIndex(), desktopOpensIt ? 0 : 2);
    EXPECT_EQ(Main().DisplayEdit()->toPlainText().contains(QStringLiteral("Parsed Customer File")),
              !desktopOpensIt);
    EXPECT_EQ(Main().EditMenu()->isEnabled(), !desktopOpensIt);
  }
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace vantrel
