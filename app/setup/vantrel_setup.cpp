/*
 * Builds the main window and runs its life from first show to Terminate. The constructor makes
 * pages and menus without touching the tables or the settings; the first show event leads to
 * FormShow, whose steps, each with a flag in done_, open the tables, fill the controls and start
 * the machines. The General page's controls then hold the live settings, read through the getters
 * and written back by SaveSettings. Closing the window only hides or minimises it until
 * bTerminated is set, and TrayIcon being null is what chooses between the two.
 */
#include "app/setup/vantrel_setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

#include "app/comm/com_port_map.h"
#include "app/core/program_folder.h"
#include "app/core/settings_file.h"
#include "app/forms/email_options.h"
#include "app/forms/ftp_options.h"
#include "app/forms/message_box.h"
#include "app/forms/window_ctrl.h"
#include "app/setup/about_box.h"
#include "app/setup/program.h"
#include "app/tables/app_tables.h"
#include "app/widgets/db_controls.h"

namespace vantrel {

// A const array has internal linkage by default; the extern declaration in the header is what lets
// other units link to it. HideClick converts it with fromLatin1, so the text must stay within
// Latin-1.
const char kMinimisedNotice[] =
    "This desktop has no notification area, so Vantrel is minimised instead of hidden and "
    "goes on collecting. Use File > Terminate to end it.";

// The order matters: the viewer needs the tab pages, and TabControlChange needs the menus and
// actFindAll from BuildMenus. The tab signal is connected only after these, because adding the
// first tab already changes the current page.
TfrmVantrelSetup::TfrmVantrelSetup(QWidget* parent) : QMainWindow(parent) {
  // FormCreate
  bTerminated = false;
  bProgramLoad = true;
  ViewerFont = QStringLiteral("Courier New");
  setWindowTitle(QStringLiteral("Vantrel Setup"));
  // fromLocalFile builds the URL from a plain path, so spaces or a "#" in a file name stay part of
  // the path. This is only the default opener; a caller may replace it.
  OpenWithDesktop = [](const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  };

  TabControl = new QTabWidget(this);
  auto* machines = new QWidget;
  auto* general = new QWidget;
  auto* viewLogs = new QWidget;
  auto* findAll = new QWidget;
  TabControl->addTab(machines, QStringLiteral("Machines"));
  TabControl->addTab(general, QStringLiteral("General"));
  TabControl->addTab(viewLogs, QStringLiteral("View Logs"));
  TabControl->addTab(findAll, QStringLiteral("Find All"));
  // The tab is hidden, not removed, so the page keeps index 3, which the viewer and
  // TabControlChange rely on.
  TabControl->tabBar()->setTabVisible(3, false);
  setCentralWidget(TabControl);

  BuildMachinePage(machines);
  BuildGeneralPage(general);
  Viewer = std::make_unique<TLogViewer>(TViewerPages{TabControl, 2, 3}, ViewerFont);
  edtDisplay = Viewer->DisplayEdit();
  edtFindAll = Viewer->FindAllEdit();
  // With this policy a right click lists the widget's own actions, here just Close, in place of
  // the text edit's standard menu.
  edtFindAll->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* closeFindAll = new QAction(QStringLiteral("Close"), edtFindAll);
  edtFindAll->addAction(closeFindAll);
  connect(closeFindAll, &QAction::triggered, this,
          [this] { GuardedCall([this] { CloseFindAllClick(); }, this); });
  edtParse = new QTextEdit(viewLogs);
  edtParse->setVisible(false);
  // Nothing above gives viewLogs a layout except the viewer's constructor, so this line must come
  // after the viewer is made; before it, layout() would be null.
  viewLogs->layout()->addWidget(edtParse);

  BuildMenus();
  connect(TabControl, &QTabWidget::currentChanged, this, [this] { TabControlChange(); });
  // The signal was connected after the first page became current, so the menu bar is filled once
  // by hand.
  TabControlChange();
  resize(760, 560);
}

TfrmVantrelSetup::~TfrmVantrelSetup() {
  // The controls go before the tables they are bound to.
  dsMachine.SetDataSet(nullptr);
  // Left to the base class, the children would be deleted only after this class's members, and the
  // bound controls would outlive the tables and data sources.
  delete TabControl;
}

void TfrmVantrelSetup::BuildGeneralPage(QWidget* page) {
  auto* grid = new QGridLayout(page);
  edtLogTimer = new QSpinBox(page);
  // A spin box clamps what it is given, so this range also guards the stored settings: a saved
  // interval of 0 is shown as 1 and one of 45 as 30, and SaveSettings then writes the clamped
  // number.
  edtLogTimer->setRange(1, 30);
  edtLogTimer->setValue(5);
  edtSizeLimit = new QSpinBox(page);
  edtSizeLimit->setRange(100, 25000);
  edtSizeLimit->setValue(2000);
  cbxStartNew = new QCheckBox(QStringLiteral("Always Start New File At:"), page);
  edtStartNew = new QTimeEdit(QTime(0, 0, 0), page);
  edtStartNew->setDisplayFormat(QStringLiteral("h:mm:ss AP"));
  cbxAlwaysStartNew = new QCheckBox(QStringLiteral("Start New File After Every Auto Save"), page);
  cbxAutoEmail = new QCheckBox(QStringLiteral("Auto Email File On Close"), page);
  btnSetupEmail = new QPushButton(QStringLiteral("Setup Email"), page);
  cbxAutoFTP = new QCheckBox(QStringLiteral("Auto FTP File On Close"), page);
  btnSetupFTP = new QPushButton(QStringLiteral("Setup FTP"), page);
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("Save Timer"), page), row, 0);
  grid->addWidget(edtLogTimer, row, 1);
  // The last widget of a row advances the counter, so the earlier ones must use plain row.
  grid->addWidget(new QLabel(QStringLiteral("(Minutes)"), page), row++, 2);
  grid->addWidget(new QLabel(QStringLiteral("Size Limit"), page), row, 0);
  grid->addWidget(edtSizeLimit, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("(KB)"), page), row++, 2);
  grid->addWidget(cbxStartNew, row, 0);
  grid->addWidget(edtStartNew, row++, 1);
  grid->addWidget(cbxAlwaysStartNew, row++, 0, 1, 3);
  grid->addWidget(cbxAutoEmail, row, 0);
  grid->addWidget(btnSetupEmail, row++, 1);
  grid->addWidget(cbxAutoFTP, row, 0);
  grid->addWidget(btnSetupFTP, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("Note: After changing any of these settings, you should "
                                            "\r\nclose all currently open collection windows and "
                                            "then reopen them."),
                             page),
                  row++, 0, 1, 3);
  // The seven rows above are 0 to 6, so row is now 7, an empty row that takes the spare height and
  // keeps the controls at the top.
  grid->setRowStretch(row, 1);
  // forms_ is looked up at the click, not now, because SetForms can only be called once this
  // constructor has finished.
  connect(btnSetupEmail, &QPushButton::clicked, this, [this] {
    GuardedCall([this] { if (forms_.Email) forms_.Email->RunSetup(); }, this);
  });
  connect(btnSetupFTP, &QPushButton::clicked, this, [this] {
    GuardedCall([this] { if (forms_.FTP) forms_.FTP->RunSetup(); }, this);
  });
}

void TfrmVantrelSetup::BuildMenus() {
  // Handlers passed here must return void. TerminateClick returns bool, so its entries are made by
  // the separate terminate helper below.
  auto item = [this](QMenu* menu, const QString& caption, void (TfrmVantrelSetup::*handler)(),
                     const QKeySequence& keys = QKeySequence()) {
    QAction* a = menu->addAction(caption);
    if (!keys.isEmpty()) a->setShortcut(keys);
    if (handler)
      connect(a, &QAction::triggered, this, [this, handler] { GuardedCall([&] { (this->*handler)(); }, this); });
    return a;
  };
  auto terminate = [this](QMenu* menu) {
    connect(menu->addAction(QStringLiteral("Terminate")), &QAction::triggered, this,
            [this] { GuardedCall([this] { TerminateClick(); }, this); });
  };

  auto* machineFile = new QMenu(QStringLiteral("File"), this);
  item(machineFile, QStringLiteral("Close"), &TfrmVantrelSetup::HideClick);
  terminate(machineFile);
  auto* customer = new QMenu(QStringLiteral("Customer"), this);
  item(customer, QStringLiteral("Customer Setup"), &TfrmVantrelSetup::CustomerSetupClick);
  item(customer, QStringLiteral("Customer Transaction Parse"),
       &TfrmVantrelSetup::CustomerParseClick);
  connect(customer->addAction(QStringLiteral("Customer Reports")), &QAction::triggered, this,
          [this] { GuardedCall([this] { CustomerReportsClick(); }, this); });
  customer->addSeparator();
  item(customer, QStringLiteral("View Log"), &TfrmVantrelSetup::ViewLogClick);
  auto* machineHelp = new QMenu(QStringLiteral("Help"), this);
  item(machineHelp, QStringLiteral("About"), &TfrmVantrelSetup::AboutClick);
  item(machineHelp, QStringLiteral("Help"), &TfrmVantrelSetup::HelpClick);
  MachineMenus = {machineFile, customer, machineHelp};

  auto* viewerFile = new QMenu(QStringLiteral("File"), this);
  item(viewerFile, QStringLiteral("&Open Log"), &TfrmVantrelSetup::OpenLogClick,
       QKeySequence(QStringLiteral("Ctrl+O")));
  actPrint = item(viewerFile, QStringLiteral("&Print"), &TfrmVantrelSetup::PrintClick,
                  QKeySequence(QStringLiteral("Ctrl+P")));
  // Printing stays disabled until a log is in the viewer; a disabled action ignores its shortcut
  // as well.
  actPrint->setEnabled(false);
  viewerFile->addSeparator();
  item(viewerFile, QStringLiteral("Close"), &TfrmVantrelSetup::HideClick);
  terminate(viewerFile);
  auto* edit = mnuEdit = new QMenu(QStringLiteral("Edit"), this);
  item(edit, QStringLiteral("&Copy"), &TfrmVantrelSetup::CopyClick, QKeySequence(QStringLiteral("Ctrl+C")));
  item(edit, QStringLiteral("Select A&ll"), &TfrmVantrelSetup::SelectAllClick,
       QKeySequence(QStringLiteral("Ctrl+A")));
  edit->addSeparator();
  item(edit, QStringLiteral("&Find"), &TfrmVantrelSetup::FindClick, QKeySequence(QStringLiteral("Ctrl+F")));
  item(edit, QStringLiteral("Find &Next"), &TfrmVantrelSetup::FindNextClick,
       QKeySequence(QStringLiteral("F3")));
  actFindAll = item(edit, QStringLiteral("Find All"), &TfrmVantrelSetup::miFindAllClick);
  edit->addSeparator();
  mnuFont = edit->addMenu(QStringLiteral("Font..."));
  edit->setEnabled(false);
  auto* viewerHelp = new QMenu(QStringLiteral("Help"), this);
  item(viewerHelp, QStringLiteral("About"), &TfrmVantrelSetup::AboutClick);
  viewerHelp->addAction(QStringLiteral("Help"));
  ViewerMenus = {viewerFile, edit, viewerHelp};

  TrayMenu = new QMenu(this);
  item(TrayMenu, QStringLiteral("Show"), &TfrmVantrelSetup::ShowClick);
  item(TrayMenu, QStringLiteral("Hide"), &TfrmVantrelSetup::HideClick);
  terminate(TrayMenu);
}

// clear() only takes the menus off the bar. The window owns them, so both sets survive and can be
// put back at each page change. Pages 2 and 3 share the viewer menus, and Find All is disabled on
// page 3, where its results are shown.
void TfrmVantrelSetup::TabControlChange() {
  const int page = TabControl->currentIndex();
  menuBar()->clear();
  for (QMenu* menu : page == 2 || page == 3 ? ViewerMenus : MachineMenus) menuBar()->addMenu(menu);
  actFindAll->setEnabled(page != 3);
}

// --- TGeneralSettings

int TfrmVantrelSetup::LogTimer() const { return edtLogTimer->value(); }
int TfrmVantrelSetup::SizeLimit() const { return edtSizeLimit->value(); }
bool TfrmVantrelSetup::AlwaysStartNew() const { return cbxAlwaysStartNew->isChecked(); }
bool TfrmVantrelSetup::StartNew() const { return cbxStartNew->isChecked(); }
QTime TfrmVantrelSetup::StartNewTime() const { return edtStartNew->time(); }
bool TfrmVantrelSetup::AutoEmail() const { return cbxAutoEmail->isChecked(); }
bool TfrmVantrelSetup::AutoFTP() const { return cbxAutoFTP->isChecked(); }

// --- first show

void TfrmVantrelSetup::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The flag stays true until FormShow gets to its end, so a later show tries again after a failed
  // start-up.
  if (bProgramLoad) GuardedCall([this] { FormShow(); }, this);
}

void TfrmVantrelSetup::FormShow() {
  if (!bProgramLoad) return;
  if (!done_.Folder && !CheckProgramFolder()) return;
  const std::string folder = ProgramFolder().toStdString();
  // The flag is set after the work, so an exception leaves it false and the next show repeats this
  // step from its beginning. The other steps do the same, except the automatic starts.
  if (!done_.Tables) {
    tblMachine.SetTableName(folder + "/Machines");
    CheckTable(folder, MachineFieldDefs(), MachineIndexDefs(), "Machines");
    tblMachine.Open();
    // Index is the table's place in kAppTables, so these numbers must follow any change of that
    // array's order. These four tables are named and checked here but not opened.
    struct {
      kormel::TKORMELTable* Table;
      int Index;
    } closed[] = {{&tblCustomer, 1}, {&tblParsed, 2}, {&tblTransactions, 3}, {&tblTransItems, 4}};
    for (const auto& c : closed) {
      const TAppTable& t = kAppTables[c.Index];
      c.Table->SetTableName(folder + "/" + t.Name);
      CheckTable(folder, t.FieldDefs(), t.IndexDefs(), t.Name);
    }
    done_.Tables = true;
  }
  if (!done_.Ports) {
    // Handling events after each probe keeps the window painted and responsive while the ports are
    // tried in turn.
    ListComPorts([] { QCoreApplication::processEvents(); });
    done_.Ports = true;
  }
  if (!done_.Modems) {
    GetModems();
    done_.Modems = true;
  }
  if (!done_.Icon) {
    AddTrayIcon();
    done_.Icon = true;
  }
  if (!done_.Settings) {
    ReadSettings();
    done_.Settings = true;
  }
  if (!done_.AutoStart) {
    // Marked first: a failure half-way must not start the earlier machines twice.
    done_.AutoStart = true;
    StartAutoStartMachines();
  }
  // This has to follow ReadSettings, because the check mark is set by comparing each name with the
  // stored ViewerFont.
  if (!done_.FontMenu) {
    BuildFontMenu();
    done_.FontMenu = true;
  }
  bProgramLoad = false;
  // Opening for append makes the file when it is missing and leaves existing text alone. The
  // result is not tested, so start-up also finishes in a read-only folder.
  QFile activity(ProgramFile(QStringLiteral("Customer Parse.log")));
  activity.open(QIODevice::Append);
  activity.close();
  // Active() is tested first so that no field is asked of a closed table. A null or empty
  // NewLineInd hides the controls.
  ShowNewLineInd(tblMachine.Active() && !tblMachine.FieldByName("NewLineInd")->IsNull() &&
                 !tblMachine.FieldByName("NewLineInd")->AsString().empty());
  iInsertLoops = 0;
}

bool TfrmVantrelSetup::CheckProgramFolder() {
  const TProgramFolderState state = PrepareProgramFolder();
  const QString folder = QStringLiteral("\"%1\"").arg(ProgramFolder());
  if (!state.Exists) {
    // Both values go in through one arg() call, so a "%2" that happens to be in the folder's path
    // is not taken for the second placeholder.
    TellAtStart(QStringLiteral("The program folder %1 does not exist and cannot be made: %2.\r\n"
                               "Vantrel keeps its machine table and settings there, so it cannot "
                               "start collecting. Make the folder, or point VANTREL_HOME at one "
                               "it can write, and start Vantrel again.")
                    .arg(folder, state.Reason),
                TMessageIcon::Error);
    return false;
  }
  // Set for a read-only folder too, so that warning is given once, while a missing folder is
  // checked and reported again at each show.
  done_.Folder = true;
  if (!state.Writable)
    TellAtStart(QStringLiteral("The program folder %1 is read-only: %2.\r\n"
                               "Vantrel runs, but nothing it keeps there can be saved: machines "
                               "and customers cannot be changed, Customer Transaction Parse "
                               "cannot record receipts, and the settings are not saved at "
                               "Terminate. Machines still collect into their own log folders.")
                    .arg(folder, state.Reason),
                TMessageIcon::Warning);
  return true;
}

// The terminal line is written before the box, which waits for an answer. The breaks are replaced
// in a copy, so the terminal gets one line and the box keeps its paragraphs.
void TfrmVantrelSetup::TellAtStart(const QString& text, TMessageIcon icon) {
  // Said on the terminal too: on a platform without a screen (offscreen) the
  // box is seen by nobody.
  std::fprintf(stderr, "Vantrel: %s\n", qPrintable(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
  ShowMessageBox(text, icon, TMessageButtons::Ok, this);
}

void TfrmVantrelSetup::AddTrayIcon() {
  // Returning here leaves TrayIcon null, which HideClick reads as "minimise". FormShow still marks
  // the step done, so an area that appears later is not picked up.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  TrayIcon = new QSystemTrayIcon(ApplicationIcon(), this);
  TrayIcon->setToolTip(QApplication::applicationName());
  connect(TrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) { TrayActivated(r); });
  TrayIcon->show();
}

// The reason is an int because the header only forward-declares QSystemTrayIcon, whose enum cannot
// be named there. Other reasons, such as a middle click, do nothing.
void TfrmVantrelSetup::TrayActivated(int reason) {
  switch (reason) {
    case QSystemTrayIcon::Context:
      TrayMessage();
      break;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      ShowClick();
      break;
    default:
      break;
  }
}

void TfrmVantrelSetup::TrayMessage() {
  raise();
  activateWindow();
  // popup() returns at once, where exec() would hold the icon's signal handler until a choice is
  // made.
  TrayMenu->popup(QCursor::pos());
}

void TfrmVantrelSetup::ReadSettings() {
  const TGeneralSection g = ReadGeneralSection(SettingsIni());
  edtLogTimer->setValue(g.iLogTimer);
  edtSizeLimit->setValue(g.iSizeLimit);
  cbxAlwaysStartNew->setChecked(g.bAlwaysStartNew);
  cbxStartNew->setChecked(g.bStartNew);
  edtStartNew->setTime(g.tStartNewTime);
  cbxAutoEmail->setChecked(g.bAutoEmail);
  cbxAutoFTP->setChecked(g.bAutoFTP);
  ViewerFont = g.ViewerFont;
  if (forms_.Email) forms_.Email->LoadFromIni();
  if (forms_.FTP) forms_.FTP->LoadFromIni();
}

// btnCollectClick takes no argument, so the table's current row is what differs between calls.
// With A and C set to start and B not, it runs on A and C. Each call has its own guard, so an
// exception for A does not keep C from its turn. An empty table runs nothing.
void TfrmVantrelSetup::StartAutoStartMachines() {
  for (tblMachine.First(); !tblMachine.Eof(); tblMachine.Next())
    if (tblMachine.FieldByName("AutoStart")->AsBoolean())
      GuardedCall([this] { btnCollectClick(); }, this);
  // The loop ends past the last row; this puts the page back on the first machine.
  tblMachine.First();
}

void TfrmVantrelSetup::BuildFontMenu() {
  // Clearing first keeps a repeated build from listing fonts twice.
  mnuFont->clear();
  QStringList fonts;
  for (int i = 0; i < cbFont->count(); ++i) fonts << cbFont->itemText(i);
  fonts.sort();
  for (const QString& name : fonts) {
    QAction* a = mnuFont->addAction(name);
    a->setCheckable(true);
    // The match is exact, so when the stored font is not installed no entry is checked.
    a->setChecked(name == ViewerFont);
    connect(a, &QAction::triggered, this, [this, a] { GuardedCall([&] { FontClick(a); }, this); });
  }
}

// --- showing, hiding, closing

void TfrmVantrelSetup::ShowFrame(bool visible) {
  // The container window follows the main window only while it holds at least one window, so an
  // empty container is never brought up.
  const bool containerHasTabs =
      forms_.WindowCtrl != nullptr && !forms_.WindowCtrl->Windows().isEmpty();
  if (visible) {
    // showNormal() also restores a minimised window, which show() would leave minimised.
    showNormal();
    raise();
    activateWindow();
    if (containerHasTabs) forms_.WindowCtrl->show();
  } else {
    hide();
    if (containerHasTabs) forms_.WindowCtrl->hide();
  }
}

void TfrmVantrelSetup::ShowClick() { ShowFrame(true); }

void TfrmVantrelSetup::HideClick() {
  // Without a notification area a hidden window could not be reached again.
  if (TrayIcon == nullptr) {
    showMinimized();
    if (!minimiseNoticeShown_) {
      // Set before the box opens, so closing the window again while the box is up does not bring a
      // second one.
      minimiseNoticeShown_ = true;
      ShowMessageBox(QString::fromLatin1(kMinimisedNotice), TMessageIcon::Information,
                     TMessageButtons::Ok, this);
    }
    return;
  }
  ShowFrame(false);
}

void TfrmVantrelSetup::closeEvent(QCloseEvent* event) {
  // Before Terminate each close request is refused and turned into a hide, so the window and its
  // collection windows live on.
  if (bTerminated) return event->accept();
  event->ignore();
  HideClick();
}

void TfrmVantrelSetup::OtherInstanceStarted() { ShowFrame(true); }

bool TfrmVantrelSetup::TerminateClick() {
  // Anything but Yes, such as dismissing the box, counts as a refusal and changes nothing.
  if (ShowMessageBox(QStringLiteral("This will close Vantrel and disconnect all currently active "
                                    "machines.\r\nAre you sure you want to proceed?"),
                     TMessageIcon::Warning, TMessageButtons::YesNo, this) != TMessageAnswer::Yes)
    return false;
  // This runs outside attempt(), so an exception here leaves the function before bTerminated is
  // set and the program stays open.
  if (forms_.WindowCtrl) forms_.WindowCtrl->CloseAllWindows();
  // From here on the program ends whatever fails: a program kept open after
  // its windows have closed collects nothing. The user is told what could
  // not be saved.
  QStringList unsaved;
  // Each step is caught by itself, so a row that cannot be posted does not keep the settings from
  // being saved. A failure adds one line, for example "The settings: " and the reason.
  auto attempt = [&unsaved](const QString& what, const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      unsaved << what + QStringLiteral(": ") + ExceptionMessage(std::current_exception());
    }
  };
  attempt(QStringLiteral("The machine being edited"), [this] {
    // Only these two states have a pending row to post; in any other state the step does nothing.
    if (tblMachine.State() == classlib::TDataSetState::dsEdit ||
        tblMachine.State() == classlib::TDataSetState::dsInsert)
      tblMachine.Post();
  });
  attempt(QStringLiteral("The settings"), [this] { SaveSettings(); });
  if (!unsaved.isEmpty())
    ShowMessageBox(QStringLiteral("Vantrel ends without saving:\r\n") + unsaved.join(QStringLiteral("\r\n")),
                   TMessageIcon::Warning, TMessageButtons::Ok, this);
  if (TrayIcon != nullptr) {
    TrayIcon->hide();
    delete TrayIcon;
    TrayIcon = nullptr;
  }
  // This must come before exit(), so that a close event arriving during shutdown is accepted
  // instead of hiding the window.
  bTerminated = true;
  // exit() only tells the event loop to stop, so this function still returns to its caller
  // normally.
  QCoreApplication::exit(0);
  return true;
}

void TfrmVantrelSetup::SaveSettings() {
  // The values come from the controls, so changes made on the General page are kept only when the
  // program ends through TerminateClick.
  TGeneralSection g;
  g.iLogTimer = edtLogTimer->value();
  g.iSizeLimit = edtSizeLimit->value();
  g.bAlwaysStartNew = cbxAlwaysStartNew->isChecked();
  g.bStartNew = cbxStartNew->isChecked();
  g.tStartNewTime = edtStartNew->time();
  g.bAutoEmail = cbxAutoEmail->isChecked();
  g.bAutoFTP = cbxAutoFTP->isChecked();
  g.ViewerFont = ViewerFont;
  TIniFile ini = SettingsIni();
  WriteGeneralSection(ini, g);
  if (forms_.Email) forms_.Email->SaveToIni();
}

void TfrmVantrelSetup::HelpClick() {
  const QString help = ProgramFile(QStringLiteral("Vantrel V2.htm"));
  // The file is checked first, so the desktop is never asked to open a missing one. A refusal by
  // the desktop gives the same message.
  if (!QFileInfo::exists(help) || !OpenWithDesktop(help))
    ShowMessageBox(QStringLiteral("Help file not found. Please reinstall Vantrel."),
                   TMessageIcon::Warning, TMessageButtons::Ok, this);
}

void TfrmVantrelSetup::AboutClick() {
  if (forms_.AboutBox) forms_.AboutBox->exec();
}

}  // namespace vantrel
