// The main window's frame: port and modem lists, menus by page, closing,
// the second start, Help and About.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include <fstream>

#include "app/comm/testing/pty_pair.h"
#include "app/forms/window_ctrl.h"
#include "app/setup/about_box.h"
#include "app/setup/program.h"
#include "app/setup/testing/setup_fixture.h"
#include "app/widgets/db_controls.h"

namespace vantrel {
namespace {

class MainWindowTest : public testing::SetupFixture {};

// actions() also returns hidden entries, so a menu counts as gone only once it is off the bar. The
// titles come in bar order, which makes the comparisons below check order too.
QStringList MenuTitles(QMainWindow& window) {
  QStringList titles;
  for (QAction* a : window.menuBar()->actions()) titles << a->text();
  return titles;
}

TEST_F(MainWindowTest, PortListHoldsTheComPortsThatOpenAndModemsTheirNames) {
  {
    TIniFile ini = SettingsIni();
    // All 50 numbers get an entry, but only 3 and 7 name a file that exists. The others point into
    // a folder nobody made and can't be opened, so two items are expected.
    for (int n = 1; n <= 50; ++n) {
      const std::string device = n == 3 || n == 7 ? folder.File("tty" + std::to_string(n))
                                                  : folder.File("missing/tty");
      // The temporary stream creates the empty file and closes it within this statement.
      if (n == 3 || n == 7) std::ofstream(device) << "";
      ini.WriteString("Ports", "COM" + std::to_string(n), device);
    }
    // Stored in an order that is not alphabetical, so the check on Values() also shows that the
    // list keeps the stored order.
    ini.WriteString("Modems", "Office Modem", "/dev/ttyACM0");
    ini.WriteString("Modems", "Back Room", "/dev/ttyACM1");
  }
  Start();
  EXPECT_EQ(Main().PortBox()->count(), 2);
  EXPECT_EQ(Main().PortBox()->itemText(0), "Direct to COM3");
  EXPECT_EQ(Main().PortBox()->itemText(1), "Direct to COM7");
  // The values carry the bare port number, while the item text carries the wording around it.
  EXPECT_EQ(Main().PortBox()->Values(), (QStringList{"3", "7"}));
  EXPECT_EQ(Main().ModemBox()->Values(), (QStringList{"Office Modem", "Back Room"}));
  EXPECT_EQ(Main().ModemBox()->itemText(1), "Back Room");
}

// A port plugged in after start-up (here a terminal the test makes) is
// offered when the list is opened next; one that went away no longer is.
TEST_F(MainWindowTest, PortListIsTakenAgainWhenItOpens) {
  {
    // With no entry naming a device that exists, the list has to start out empty.
    TIniFile ini = SettingsIni();
    for (int n = 1; n <= 50; ++n)
      ini.WriteString("Ports", "COM" + std::to_string(n), folder.File("missing/tty"));
  }
  // Held by pointer so that the test can end the terminal midway with reset().
  auto plugged = std::make_unique<testkit::PtyPair>();
  ASSERT_TRUE(plugged->Valid());
  Start();
  EXPECT_EQ(Main().PortBox()->count(), 0);
  // Replaces the COM4 entry stored above while the program already runs; the list takes it up at
  // the next showPopup().
  SettingsIni().WriteString("Ports", "COM4", plugged->SlavePath().toStdString());
  Main().PortBox()->showPopup();
  Main().PortBox()->hidePopup();
  EXPECT_EQ(Main().PortBox()->Values(), (QStringList{"4"}));
  EXPECT_EQ(Main().PortBox()->itemText(0), "Direct to COM4");

  plugged.reset();  // pulled again
  // The COM4 entry is still in the settings. Only its device is gone, so an empty list shows that
  // the device itself is tried at each opening.
  Main().PortBox()->showPopup();
  Main().PortBox()->hidePopup();
  EXPECT_EQ(Main().PortBox()->count(), 0);
}

TEST_F(MainWindowTest, PagesSwitchTheMenusAndFindAllIsOffOnItsOwnPage) {
  Start();
  EXPECT_EQ(Main().PageControl()->tabText(0), "Machines");
  EXPECT_EQ(Main().PageControl()->tabText(1), "General");
  EXPECT_EQ(Main().PageControl()->tabText(2), "View Logs");
  EXPECT_EQ(Main().PageControl()->tabText(3), "Find All");
  EXPECT_EQ(MenuTitles(Main()), (QStringList{"File", "Customer", "Help"}));
  Main().PageControl()->setCurrentIndex(2);
  EXPECT_EQ(MenuTitles(Main()), (QStringList{"File", "Edit", "Help"}));
  EXPECT_TRUE(Main().FindAllAction()->isEnabled());
  Main().PageControl()->setCurrentIndex(3);
  EXPECT_FALSE(Main().FindAllAction()->isEnabled());
  // Coming from pages without it, the Customer menu has to return to its place between File and
  // Help.
  Main().PageControl()->setCurrentIndex(1);
  EXPECT_EQ(MenuTitles(Main()), (QStringList{"File", "Customer", "Help"}));
  QStringList tray;
  for (QAction* a : Main().TrayPopup()->actions()) tray << a->text();
  EXPECT_EQ(tray, (QStringList{"Show", "Hide", "Terminate"}));
}

TEST_F(MainWindowTest, TheProgramsIconIsOnTheApplicationItsWindowsAndTheTray) {
  Start();
  ASSERT_FALSE(ApplicationIcon().isNull());
  // An icon made from a file name is not null even when the file can't be read, so only a rendered
  // pixmap proves that the image is really built in.
  EXPECT_FALSE(ApplicationIcon().pixmap(32, 32).isNull());
  // QIcon has no comparison of its own, so both are rendered at the same size and compared as
  // images.
  EXPECT_EQ(QApplication::windowIcon().pixmap(32, 32).toImage(), ApplicationIcon().pixmap(32, 32).toImage());
  // The casts give the list one element type. A window without an icon of its own answers the
  // application's here, so inheriting it is enough.
  for (QWidget* w : {static_cast<QWidget*>(&Main()), static_cast<QWidget*>(program->frmWindowCtrl.get()),
                     static_cast<QWidget*>(program->AboutBox.get())})
    EXPECT_FALSE(w->windowIcon().isNull());
  // The notification-area icon is there whenever the desktop has an area.
  EXPECT_EQ(Main().NotificationIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
  if (Main().NotificationIcon() != nullptr) {
    EXPECT_FALSE(Main().NotificationIcon()->icon().isNull());
    EXPECT_TRUE(Main().NotificationIcon()->isVisible());
  }
}

// A left click on the tray icon shows the windows; the right one opens the
// menu and shows nothing.
TEST_F(MainWindowTest, LeftClickOnTheTrayIconShowsTheWindows) {
  Start();
  Main().show();
  Main().HideClick();
  messages.clear();
  // A minimised window still counts as visible to Qt, so "shown" needs both conditions. This way
  // the check holds whether HideClick() hid the window or minimised it.
  ASSERT_FALSE(Main().isVisible() && !Main().isMinimized());
  Main().TrayActivated(QSystemTrayIcon::Context);
  EXPECT_FALSE(Main().isVisible() && !Main().isMinimized());
  // Puts away the menu of the right click before the left clicks are tried.
  Main().TrayPopup()->hide();
  for (auto click : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
    SCOPED_TRACE(click);
    // Hidden again in each round, or the double click would pass on what the single click had
    // shown.
    Main().HideClick();
    Main().TrayActivated(click);
    EXPECT_TRUE(Main().isVisible());
    EXPECT_FALSE(Main().isMinimized());
  }
}

TEST_F(MainWindowTest, CloseNeverEndsTheProgramAndASecondStartShowsIt) {
  Start();
  Main().show();
  // The messages are not cleared between the rounds, so finding exactly one notice in the second
  // round proves that it was not repeated.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // An event starts out accepted, so a refusal can only come from the window's own handler.
    // Sending it directly lets the test read the verdict afterwards.
    QCloseEvent close;
    QCoreApplication::sendEvent(&Main(), &close);
    EXPECT_FALSE(close.isAccepted());
    if (Main().NotificationIcon() == nullptr) {
      // Without a notification area the window is minimised, not hidden,
      // and the user is told so the first time.
      EXPECT_TRUE(Main().isMinimized());
      EXPECT_FALSE(Main().isHidden());
      EXPECT_EQ(messages, std::vector<QString>{QString::fromLatin1(kMinimisedNotice)});
    } else {
      EXPECT_TRUE(Main().isHidden());
      EXPECT_TRUE(messages.empty());
    }
    // Called directly, without a second process; it also brings the window back for the next
    // round.
    Main().OtherInstanceStarted();
    EXPECT_TRUE(Main().isVisible());
    EXPECT_FALSE(Main().isMinimized());
  }
}

TEST_F(MainWindowTest, HelpWarnsWhenItsFileIsMissingAndAboutShowsTheVersion) {
  Start();
  std::vector<QString> opened;
  // Records the path in place of starting a viewer, and reports success.
  Main().OpenWithDesktop = [&](const QString& path) {
    opened.push_back(path);
    return true;
  };
  Main().HelpClick();
  EXPECT_EQ(messages, std::vector<QString>{"Help file not found. Please reinstall Vantrel."});
  EXPECT_TRUE(opened.empty());
  // The same window finds the file at its next click, so a failed look-up must not be remembered.
  std::ofstream(folder.File("Vantrel V2.htm")) << "<html></html>";
  messages.clear();
  Main().HelpClick();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(opened, std::vector<QString>{Folder() + "/Vantrel V2.htm"});
  EXPECT_EQ(program->AboutBox->VersionLabel()->text(), "Version: " + ProgramVersion());
  // With an empty version the label check above would still pass, on "Version: " alone.
  EXPECT_FALSE(ProgramVersion().isEmpty());
}

}  // namespace
}  // namespace vantrel
