// The main window "Vantrel Setup": the machine table and its editing page,
// the general settings page, the log viewer pages, the menus, the
// notification-area icon, the first show's start-up steps and Terminate.
//
// Start-up (FormShow, at the first show): a missing program folder is made
// (one that can't be made, or can't be written, is explained in a box and
// on the terminal; without a folder the start-up waits for the next show),
// the tables are checked and Machines opened, the port and modem lists
// filled, the icon added, the settings file's [General] (and the mail and
// FTP dialogs' sections) read, then the AutoStart machines started, the font
// menu built and the activity log made. The settings come before the automatic starts so those windows
// use the stored save interval and start-new time from their first tick.
// Each step runs once: a show after a failed start-up goes on from the step
// that failed, never adding a second icon or starting a machine twice. A
// machine that fails to start is reported and the next one starts.
//
// The General page's controls are the general settings the collection
// windows read at each use (TGeneralSettings).
#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/general_settings.h"
#include "app/core/machine_row.h"
#include "app/customer/customer_parse.h"
#include "app/customer/customer_setup.h"
#include "app/forms/log_viewer.h"
#include "app/forms/message_box.h"
#include "app/parser/receipt_tables.h"
#include "classlib/dataset/data_link.h"
#include "dataaccess/kormel_table.h"

class QCheckBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTextEdit;
class QTimeEdit;
class QAction;

namespace vantrel {

class TAboutBox;
class TDBCheckBox;
class TDBComboBox;
class TDBDigitsEdit;
class TDBEdit;
class TDBGrid;
class TDBNavigator;
class TDBRichEdit;
class TDBSpinEdit;
class TfrmEmail;
class TfrmFTP;
class TfrmReports;
class TfrmWindowCtrl;

// The forms the main window works with; all outlive it being used.
struct TMainForms {
  TAboutBox* AboutBox = nullptr;
  TfrmWindowCtrl* WindowCtrl = nullptr;
  TfrmEmail* Email = nullptr;
  TfrmFTP* FTP = nullptr;
  TfrmReports* Reports = nullptr;
};

// The models of a maker, "text\tvalue" items in list order (empty for an
// unknown maker).
QStringList ModelItems(int mfg);

// Said the first time the main window is closed on a desktop without a
// notification area.
extern const char kMinimisedNotice[];

// The new row's TCP address from this PC's address: everything after its
// last "." dropped and "11" appended ("" gives "11").
QString DefaultTcpAddress(const QString& localAddress);
// This PC's first IPv4 address that is not loopback ("" when none).
QString LocalIPv4Address();

// The machine row of a dataset's current record.
TMachineRow MachineRowOf(const classlib::TDataSet& table);

class TfrmVantrelSetup : public QMainWindow, public TGeneralSettings {
  Q_OBJECT

 public:
  explicit TfrmVantrelSetup(QWidget* parent = nullptr);
  ~TfrmVantrelSetup() override;
  void SetForms(const TMainForms& forms) { forms_ = forms; }
  // "Customer Reports" (customer_report_command.cpp).
  void CustomerReportsClick();

  // --- TGeneralSettings: the General page's controls
  int LogTimer() const override;
  int SizeLimit() const override;
  bool AlwaysStartNew() const override;
  bool StartNew() const override;
  QTime StartNewTime() const override;
  bool AutoEmail() const override;
  bool AutoFTP() const override;

  // --- frame (vantrel_setup.cpp)
  void FormShow();
  void TabControlChange();
  void ShowClick();
  void HideClick();
  // Asks first; answers whether the program is ending. Once the user said
  // yes the program ends: what could not be saved (a pending machine row,
  // the settings) is told first.
  bool TerminateClick();
  void HelpClick();
  void AboutClick();
  void OtherInstanceStarted();
  // The tray icon's menu (a right click opens it).
  void TrayMessage();
  // A click on the tray icon: the right button opens its menu, the left
  // one shows the windows as "Show" does.
  void TrayActivated(int reason);

  // --- machine page (machine_page.cpp)
  void btnCollectClick();
  void cbCommTypeChange();
  void cbMfgChange();
  void LoadModels(int tmpMfg);
  // The port list: the COM ports that open now (and those the collection
  // windows read); `probed` runs after each probe.
  void ListComPorts(void (*probed)() = nullptr);
  void GetModems();
  void edtDataPathBeforeDialog();
  void edtLogPathKeyDown();
  void btnOpenDataPathClick();
  void ToggleNewLineInd();
  void ShowNewLineInd(bool visible);

  // --- log viewer and Customer menu (log_customer_menus.cpp)
  void OpenLogClick();
  void PrintClick();
  void CopyClick();
  void SelectAllClick();
  void FindClick();
  void FindNextClick();
  void miFindAllClick();
  void CloseFindAllClick();
  void FontClick(QAction* item);
  void CustomerSetupClick();
  void CustomerParseClick();
  // The activity log opened by the desktop, or in the log viewer when no
  // program of the desktop takes it.
  void ViewLogClick();

  // Whether the start-up steps still wait for the first show; a test sets it
  // again to show the window as after a failed start-up.
  bool ProgramLoad() const { return bProgramLoad; }
  void SetProgramLoad(bool pending) { bProgramLoad = pending; }
  // Terminate was chosen (or the session ends): closing ends the program.
  bool Terminated() const { return bTerminated; }
  void MarkTerminated() { bTerminated = true; }
  const QString& CurrentViewerFont() const { return ViewerFont; }

  kormel::TKORMELTable& MachineTable() { return tblMachine; }
  kormel::TKORMELTable& CustomerTable() { return tblCustomer; }
  kormel::TKORMELTable& TransactionTable() { return tblTransactions; }

  // The widgets tests and other windows reach.
  QTabWidget* PageControl() const { return TabControl; }
  QSpinBox* LogTimerEdit() const { return edtLogTimer; }
  TDBGrid* MachineGrid() const { return grdMachine; }
  TDBNavigator* MachineNavigator() const { return navMachine; }
  TDBEdit* MachineIdEdit() const { return edtMachineID; }
  TDBComboBox* MfgBox() const { return cbMfg; }
  TDBComboBox* ModelBox() const { return cbModel; }
  TDBComboBox* CommTypeBox() const { return cbCommType; }
  TDBComboBox* PortBox() const { return cbPort; }
  TDBComboBox* BaudRateBox() const { return cbxBaudRate; }
  TDBComboBox* ModemBox() const { return cbModem; }
  TDBEdit* IpAddressEdit() const { return edtIpAddress; }
  QLineEdit* LogPathEdit() const { return edtLogPath; }
  TDBComboBox* LogTypeBox() const { return cbLogType; }
  TDBCheckBox* AutoStartCheck() const { return cbxAutoStart; }
  TDBEdit* NewLineIndEdit() const { return edtNewLineInd; }
  QTextEdit* DisplayEdit() const { return edtDisplay; }
  QTextEdit* FindAllEdit() const { return edtFindAll; }
  QMenu* TrayPopup() const { return TrayMenu; }
  QMenu* FontMenu() const { return mnuFont; }
  QMenu* EditMenu() const { return mnuEdit; }
  QAction* FindAllAction() const { return actFindAll; }
  QAction* PrintAction() const { return actPrint; }
  QSystemTrayIcon* NotificationIcon() const { return TrayIcon; }
  TLogViewer* LogViewer() const { return Viewer.get(); }
  const QString& LastParseFolder() const { return ParseFolder; }

  // dlgOpenLog (tests answer it): the chosen log, "" when cancelled.
  std::function<QString()> ChooseLog;
  // The parse command's open dialog and clock (tests answer them).
  TParseCommandHooks ParseHooks;
  // Shows the customer setup dialog (tests answer it); unset: modal.
  std::function<int(TdlgSetupCustomer&)> ExecSetupCustomer;

  // The log folder chooser (tests answer it): the chosen folder, "" when
  // cancelled.
  std::function<QString(const QString& start)> ChooseFolder;
  // Opens a file or folder with the desktop; false when it can't.
  std::function<bool(const QString& path)> OpenWithDesktop;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool bProgramLoad = true;
  bool bTerminated = false;
  int iInsertLoops = 0;
  QString ViewerFont;
  // The folder the parse command's dialog last chose from ("": none yet).
  QString ParseFolder;

  kormel::TKORMELTable tblMachine;
  kormel::TKORMELTable tblCustomer;
  kormel::TKORMELTable tblParsed;
  kormel::TKORMELTable tblTransactions;
  kormel::TKORMELTable tblTransItems;
  classlib::TDataSource dsMachine;
  classlib::TDataSource dsCustomer;

  QTabWidget* TabControl;
  // General page
  QSpinBox* edtLogTimer;
  QSpinBox* edtSizeLimit;
  QCheckBox* cbxStartNew;
  QTimeEdit* edtStartNew;
  QCheckBox* cbxAlwaysStartNew;
  QCheckBox* cbxAutoEmail;
  QPushButton* btnSetupEmail;
  QCheckBox* cbxAutoFTP;
  QPushButton* btnSetupFTP;
  // Machines page
  TDBGrid* grdMachine;
  TDBNavigator* navMachine;
  TDBEdit* edtMachineID;
  TDBComboBox* cbMfg;
  TDBComboBox* cbModel;
  TDBComboBox* cbCommType;
  QStackedWidget* grpComm;  // the Direct, Dial Up and TCP/IP groups
  TDBComboBox* cbPort;
  TDBComboBox* cbxBaudRate;
  TDBComboBox* cbModem;
  TDBDigitsEdit* edtPhoneNumber;
  TDBEdit* edtIpAddress;
  TDBComboBox* cbPrinterType;
  QLineEdit* edtLogPath;
  QPushButton* btnLogPathDialog;
  QPushButton* btnOpenDataPath;
  TDBComboBox* cbLogType;
  QFontComboBox* cbFont;
  TDBSpinEdit* edtFontSize;
  TDBCheckBox* cbxUseStyle;
  TDBCheckBox* cbxUseColor;
  TDBCheckBox* cbxUseDTStamps;
  TDBCheckBox* cbxAutoStart;
  TDBCheckBox* cbxAddCutLine;
  TDBSpinEdit* edtAddCutLineNum;
  TDBRichEdit* edtMiscMessage;
  QLabel* lblNewLineInd;
  TDBEdit* edtNewLineInd;
  QPushButton* btnCollect;
  // View Logs and Find All pages
  QTextEdit* edtDisplay;
  QTextEdit* edtParse;
  QTextEdit* edtFindAll;

  // Menus: the two sets the page switches between, and the tray menu.
  std::vector<QMenu*> MachineMenus;
  std::vector<QMenu*> ViewerMenus;
  QMenu* TrayMenu;
  QMenu* mnuFont;
  QAction* actFindAll;
  QMenu* mnuEdit;
  QAction* actPrint;
  // The viewer of the View Logs and Find All pages.
  std::unique_ptr<TLogViewer> Viewer;
  std::unique_ptr<TdlgSetupCustomer> dlgSetupCustomer;
  // The parser's tables, made at the first parse.
  std::unique_ptr<TReceiptTables> ReceiptTables;
  QSystemTrayIcon* TrayIcon = nullptr;

  void BuildGeneralPage(QWidget* page);
  void BuildMachinePage(QWidget* page);
  void BuildCommPanels(QWidget* page);
  void ConnectMachinePage();
  void BuildMenus();
  void HookTableEvents();
  void HookChangeEvents(bool on);
  void ShowFrame(bool visible);
  void RowToUnboundControls();
  void StartAutoStartMachines();
  void ReadSettings();
  // Terminate: the [General] section and the mail dialog's settings.
  void SaveSettings();
  // Makes a missing program folder and says at start when it can't be made
  // (answers false: the start-up waits for the next show) or is read-only.
  bool CheckProgramFolder();
  // A start-up message, in a box and on the terminal.
  void TellAtStart(const QString& text, TMessageIcon icon);
  void BuildFontMenu();
  void AddTrayIcon();
  // A log file into the View Logs page, with the viewer's commands enabled.
  void ShowInViewer(const QString& file);

  // Start-up steps done (a retry goes on after them).
  struct {
    bool Folder = false, Tables = false, Ports = false, Modems = false, Icon = false,
         Settings = false, AutoStart = false, FontMenu = false;
  } done_;
  TMainForms forms_;
  // Closing without a notification area minimises; that is said once.
  bool minimiseNoticeShown_ = false;
};

}  // namespace vantrel
