// The Machines page: the grid, the navigator and the detail panel over
// table Machines, the row defaults, the validation before a post and the
// change handlers of the comm type and maker combos.
#include <QApplication>
#include <QFileDialog>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>

#include "app/comm/com_port_map.h"
#include "app/comm/serial_link.h"
#include "app/core/code_page.h"
#include "app/core/program_folder.h"
#include "app/core/settings_file.h"
#include "app/forms/collection_window.h"
#include "app/forms/email_options.h"
#include "app/forms/ftp_options.h"
#include "app/forms/message_box.h"
#include "app/forms/window_ctrl.h"
#include "app/setup/vantrel_setup.h"
#include "app/widgets/data_aware.h"
#include "app/widgets/db_controls.h"
#include "app/widgets/db_grid.h"
#include "app/widgets/db_navigator.h"
#include "app/widgets/db_rich_edit.h"
#include "classlib/exceptions.h"

namespace vantrel {

using classlib::TDataSet;
using classlib::TDataSetState;

// Builds the Machines page and keeps its controls and the current table row in step. Most controls
// are bound to a field through dsMachine; the log path and font are not, so they are loaded when
// the row changes and copied back before a post. Table events fill in new rows, reload the model
// list on a scroll and refuse a post whose connection settings are incomplete. The controls have
// to exist before the events are hooked up, because the handlers use them directly. Begin
// Collection posts pending edits first and then works from a copy of the row.
QStringList ModelItems(int mfg) {
  switch (mfg) {
    case rmCRS: return {"3000\t0"};
    case rmSam4s:
      // An item is the text shown, a tab and the number stored in field Model. The number is not
      // the position: ER 9xx is fifth in the list but stores 11. Changing a number would make
      // stored rows show another model.
      return {"ER 28x\t0",   "ER 39x\t1",  "ER 600\t2",   "ER 65x\t3",   "ER 9xx\t11",
              "ER 52xx\t4",  "ER 65x0\t5", "ER 70x0\t6",  "SPS 32x\t10", "SPS 5x0\t7",
              "SPS 1000\t8", "SPS 2000\t9"};
    case rmSharp:
      return {"UP 600/700\t0", "UP 750/770\t1", "UP 8x0\t2", "UP 330x\t3", "UP 3500\t4"};
    case rmCasio: return {"QT 6x00\t0", "TE 2200/3000/4500\t1", "TE 7000/8500\t2"};
    case rmOrlenby: return {"Kestal\t0"};
    default: return {};
  }
}

QString DefaultTcpAddress(const QString& localAddress) {
  const qsizetype dot = localAddress.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? QString() : localAddress.left(dot + 1)) + QStringLiteral("11");
}

// Takes the first IPv4 address that is not loopback, in the order Qt lists them. With no such
// address the result is empty, and DefaultTcpAddress turns that into 11.
QString LocalIPv4Address() {
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
  return QString();
}

// Copies the current row into a plain struct, so the receiver needs no access to the table or its
// cursor. Null numbers become 0 and null flags become false.
TMachineRow MachineRowOf(const TDataSet& table) {
  auto text = [&](const char* name) { return FieldText(table.FieldByName(name)); };
  auto number = [&](const char* name) {
    classlib::TField* f = table.FieldByName(name);
    return f->IsNull() ? 0 : f->AsInteger();
  };
  auto flag = [&](const char* name) {
    classlib::TField* f = table.FieldByName(name);
    return !f->IsNull() && f->AsBoolean();
  };
  TMachineRow row;
  row.MachineID = text("MachineID");
  row.Mfg = number("Mfg");
  row.Model = number("Model");
  row.CommType = number("CommType");
  row.CommPort = number("CommPort");
  row.BaudRate = number("BaudRate");
  row.ModemName = text("ModemName");
  row.Phone = text("Phone");
  row.TCPAddress = text("TCPAddress");
  row.TCPPort = number("TCPPort");
  row.LogPath = text("LogPath");
  row.LogType = number("LogType");
  row.UseStyle = flag("UseStyle");
  row.UseColor = flag("UseColor");
  row.UseDTStamps = flag("UseDTStamps");
  row.AutoStart = flag("AutoStart");
  row.FontName = text("FontName");
  row.FontSize = number("FontSize");
  row.AddCutLineBool = flag("AddCutLineBool");
  row.AddCutLineNum = number("AddCutLineNum");
  classlib::TField* misc = table.FieldByName("MiscMessage");
  // Latin-1 turns each stored byte into the character of the same code, so no byte is dropped. A
  // null field leaves the member as constructed.
  if (!misc->IsNull()) row.MiscMessage = QString::fromLatin1(misc->AsString());
  row.NewLineInd = text("NewLineInd");
  return row;
}

namespace {
// Returns the control with its own type, so that creating, binding and storing it fit in one
// expression.
template <class Control>
Control* Bind(Control* control, classlib::TDataSource* source, const char* field) {
  control->Binding().SetDataSource(source);
  control->Binding().SetDataField(field);
  return control;
}
}  // namespace

// Lays out the grid and navigator on the left and the detail panel on the right. The variable row
// is the next free line of the panel; whatever is added has to advance it, or the next control
// lands in the same cell.
void TfrmVantrelSetup::BuildMachinePage(QWidget* page) {
  dsMachine.SetDataSet(&tblMachine);
  auto* layout = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  grdMachine = new TDBGrid(page);
  grdMachine->SetColumns({QStringLiteral("MachineID\t30\tMachine ID")});
  grdMachine->SetDataSource(&dsMachine);
  navMachine = new TDBNavigator(page);
  navMachine->SetDataSource(&dsMachine);
  // The navigator asks this before deleting; only Yes gives true.
  navMachine->ConfirmDelete = [this] {
    return ShowMessageBox(QStringLiteral("Delete record?"), TMessageIcon::Warning,
                          TMessageButtons::YesNo, this) == TMessageAnswer::Yes;
  };
  left->addWidget(grdMachine);
  left->addWidget(navMachine);
  layout->addLayout(left, 1);

  auto* panel = new QGridLayout;
  layout->addLayout(panel, 2);
  int row = 0;
  auto add = [&](const char* caption, QWidget* w) {
    panel->addWidget(new QLabel(QString::fromUtf8(caption), page), row, 0);
    panel->addWidget(w, row++, 1);
  };
  edtMachineID = Bind(new TDBEdit(page), &dsMachine, "MachineID");
  add("Machine ID", edtMachineID);
  cbMfg = Bind(new TDBComboBox(page), &dsMachine, "Mfg");
  cbMfg->SetItems({"CRS\t0", "Sam4s\t1", "Sharp\t2", "Casio\t3", "Orlenby Systems\t4"});
  add("Mfg", cbMfg);
  cbModel = Bind(new TDBComboBox(page), &dsMachine, "Model");
  add("Model", cbModel);
  cbCommType = Bind(new TDBComboBox(page), &dsMachine, "CommType");
  cbCommType->SetItems({"Direct\t0", "Dial Up\t1", "TCP/IP\t2"});
  add("Comm Type", cbCommType);

  BuildCommPanels(page);
  panel->addWidget(grpComm, row++, 0, 1, 2);

  auto* logPath = new QHBoxLayout;
  // A plain edit without a field binding. RowToUnboundControls loads it, and edtLogPathKeyDown and
  // BeforePost write it back.
  edtLogPath = new QLineEdit(page);
  btnLogPathDialog = new QPushButton(QStringLiteral("..."), page);
  btnOpenDataPath = new QPushButton(QStringLiteral("Open"), page);
  btnOpenDataPath->setToolTip(QStringLiteral("View Current Data Directory"));
  // The path takes the row's width, and never less than a readable folder.
  edtLogPath->setMinimumWidth(edtLogPath->fontMetrics().horizontalAdvance(QString(32, u'x')));
  logPath->addWidget(edtLogPath, 1);
  logPath->addWidget(btnLogPathDialog);
  logPath->addWidget(btnOpenDataPath);
  panel->addWidget(new QLabel(QStringLiteral("Log Path"), page), row, 0);
  panel->addLayout(logPath, row++, 1);
  cbLogType = Bind(new TDBComboBox(page), &dsMachine, "LogType");
  cbLogType->SetItems({"Richtext File ( *.rtf )\t0", "Text File ( *.txt )\t1"});
  add("Log Type", cbLogType);
  // Also unbound: the font's family name goes to field FontName only in BeforePost.
  cbFont = new QFontComboBox(page);
  cbFont->setFontFilters(QFontComboBox::MonospacedFonts);
  add("Default Font", cbFont);
  edtFontSize = Bind(new TDBSpinEdit(6, 36, page), &dsMachine, "FontSize");
  add("Font Size", edtFontSize);
  cbxUseStyle = Bind(new TDBCheckBox(QStringLiteral("Use Styles (Bold, Italic, etc)"), page),
                     &dsMachine, "UseStyle");
  cbxUseColor = Bind(new TDBCheckBox(QStringLiteral("Use Colors"), page), &dsMachine, "UseColor");
  cbxUseDTStamps = Bind(new TDBCheckBox(QStringLiteral("Add Date/Time Stamps to Data"), page),
                        &dsMachine, "UseDTStamps");
  cbxAutoStart =
      Bind(new TDBCheckBox(QStringLiteral("Auto Start this Machine"), page), &dsMachine, "AutoStart");
  for (QWidget* w : {static_cast<QWidget*>(cbxUseStyle), static_cast<QWidget*>(cbxUseColor),
                     static_cast<QWidget*>(cbxUseDTStamps), static_cast<QWidget*>(cbxAutoStart)})
    panel->addWidget(w, row++, 0, 1, 2);
  auto* cutLine = new QHBoxLayout;
  cbxAddCutLine = Bind(new TDBCheckBox(QStringLiteral("Add a cutline after "), page), &dsMachine,
                       "AddCutLineBool");
  edtAddCutLineNum = Bind(new TDBSpinEdit(2, 16, page), &dsMachine, "AddCutLineNum");
  cutLine->addWidget(cbxAddCutLine);
  cutLine->addWidget(edtAddCutLineNum);
  cutLine->addWidget(new QLabel(QStringLiteral("blank lines"), page));
  cutLine->addStretch();
  panel->addLayout(cutLine, row++, 0, 1, 2);
  edtMiscMessage = Bind(new TDBRichEdit(page), &dsMachine, "MiscMessage");
  add("Misc Message", edtMiscMessage);
  lblNewLineInd = new QLabel(QStringLiteral("New Line Indicator String"), page);
  edtNewLineInd = Bind(new TDBEdit(page), &dsMachine, "NewLineInd");
  panel->addWidget(lblNewLineInd, row, 0);
  panel->addWidget(edtNewLineInd, row++, 1);
  // Hidden until a row with an indicator is scrolled to or the shortcut shows it.
  ShowNewLineInd(false);
  btnCollect = new QPushButton(QStringLiteral("Begin Collection"), page);
  panel->addWidget(btnCollect, row++, 0, 1, 2);
  // Comes last because it sets handlers on the controls created above.
  ConnectMachinePage();
}

// One panel per comm type (direct, dial up, TCP/IP) in grpComm, which the
// comm type's change turns to the one it needs.
void TfrmVantrelSetup::BuildCommPanels(QWidget* page) {
  grpComm = new QStackedWidget(page);
  auto* direct = new QGroupBox(QStringLiteral("Direct"));
  auto* directLayout = new QGridLayout(direct);
  cbPort = Bind(new TDBComboBox(direct), &dsMachine, "CommPort");
  // A port plugged in after start-up is offered the next time the list opens.
  cbPort->OnPopup = [this] { ListComPorts(); };
  cbxBaudRate = Bind(new TDBComboBox(direct), &dsMachine, "BaudRate");
  cbxBaudRate->SetItems({"9600\t9600", "19200\t19200"});
  directLayout->addWidget(new QLabel(QStringLiteral("Com Port")), 0, 0);
  directLayout->addWidget(cbPort, 0, 1);
  directLayout->addWidget(new QLabel(QStringLiteral("Baud")), 1, 0);
  directLayout->addWidget(cbxBaudRate, 1, 1);
  auto* dialUp = new QGroupBox(QStringLiteral("Dial Up"));
  auto* dialLayout = new QGridLayout(dialUp);
  cbModem = Bind(new TDBComboBox(dialUp), &dsMachine, "ModemName");
  edtPhoneNumber = Bind(new TDBDigitsEdit(10, dialUp), &dsMachine, "Phone");
  dialLayout->addWidget(new QLabel(QStringLiteral("Modem")), 0, 0);
  dialLayout->addWidget(cbModem, 0, 1);
  dialLayout->addWidget(new QLabel(QStringLiteral("Phone #")), 1, 0);
  dialLayout->addWidget(edtPhoneNumber, 1, 1);
  auto* tcp = new QGroupBox(QStringLiteral("TCP/IP"));
  auto* tcpLayout = new QGridLayout(tcp);
  edtIpAddress = Bind(new TDBEdit(tcp), &dsMachine, "TCPAddress");
  cbPrinterType = Bind(new TDBComboBox(tcp), &dsMachine, "TCPPort");
  // The user picks a printer, but field TCPPort stores the number after the tab: UP-400 stores
  // 9100.
  cbPrinterType->SetItems({"SAM SRP-270\t6000", "ELLIX 20\t6001", "UP-400\t9100"});
  tcpLayout->addWidget(new QLabel(QStringLiteral("Address")), 0, 0);
  tcpLayout->addWidget(edtIpAddress, 0, 1);
  tcpLayout->addWidget(new QLabel(QStringLiteral("Printer Type")), 1, 0);
  tcpLayout->addWidget(cbPrinterType, 1, 1);
  // The pages are added in the order of the Comm Type items, 0 direct, 1 dial up and 2 TCP/IP,
  // because cbCommTypeChange uses the combo's index as the page index.
  grpComm->addWidget(direct);
  grpComm->addWidget(dialUp);
  grpComm->addWidget(tcp);
}

// The buttons, the log path's edit, the new-line shortcut and the combos'
// and table's events.
void TfrmVantrelSetup::ConnectMachinePage() {
  connect(btnCollect, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { btnCollectClick(); }, this); });
  connect(btnLogPathDialog, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { edtDataPathBeforeDialog(); }, this); });
  // Qt emits textEdited for typing but not for setText, so loading a row's path into the edit does
  // not put the table into edit state.
  connect(edtLogPath, &QLineEdit::textEdited, this,
          [this] { GuardedCall([this] { edtLogPathKeyDown(); }, this); });
  connect(btnOpenDataPath, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { btnOpenDataPathClick(); }, this); });
  auto* toggle = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+N")), this);
  connect(toggle, &QShortcut::activated, this, &TfrmVantrelSetup::ToggleNewLineInd);
  cbPrinterType->OnChange = [this] { cbCommTypeChange(); };
  HookChangeEvents(true);
  HookTableEvents();
}

// Attaches or detaches the comm type and maker handlers. They are detached while the table moves
// to another row, so that no change event is handled while the combos still mix values of two
// rows. Each path that detaches them needs a matching call that attaches them again.
void TfrmVantrelSetup::HookChangeEvents(bool on) {
  cbCommType->OnChange = on ? std::function<void()>([this] { cbCommTypeChange(); }) : nullptr;
  cbMfg->OnChange = on ? std::function<void()>([this] { cbMfgChange(); }) : nullptr;
}

// Loads the two controls that do not follow the table by themselves. An empty FontName leaves the
// font combo as it was.
void TfrmVantrelSetup::RowToUnboundControls() {
  edtLogPath->setText(FieldText(tblMachine.FieldByName("LogPath")));
  const QString font = FieldText(tblMachine.FieldByName("FontName"));
  if (!font.isEmpty()) cbFont->setCurrentFont(QFont(font));
}

void TfrmVantrelSetup::HookTableEvents() {
  tblMachine.OnNewRecord = [this](TDataSet* ds) {
    // Counts the existing rows, so with three rows the proposal is Machine 4. The name is not
    // checked for being taken; if it is, the table's primary index refuses the post.
    ds->FieldByName("MachineID")->SetAsString("Machine " + std::to_string(ds->RecordCount() + 1));
    for (const char* name : {"Mfg", "Model", "CommType", "CommPort", "LogType"})
      ds->FieldByName(name)->SetAsInteger(0);
    ds->FieldByName("BaudRate")->SetAsInteger(9600);
    ds->FieldByName("ModemName")->SetAsString("");
    ds->FieldByName("Phone")->SetAsString("");
    ds->FieldByName("TCPPort")->SetAsInteger(6000);
    // Paths are Unicode in the window and Windows-1252 in the table, so they are converted on the
    // way in.
    ds->FieldByName("LogPath")->SetAsString(ToWindows1252(ProgramFile(QStringLiteral("Logs"))));
    for (const char* name : {"UseStyle", "UseColor", "UseDTStamps"})
      ds->FieldByName(name)->SetAsBoolean(true);
    ds->FieldByName("FontSize")->SetAsInteger(12);
    ds->FieldByName("FontName")->SetAsString("Courier New");
    ds->FieldByName("AddCutLineBool")->SetAsBoolean(false);
    ds->FieldByName("AddCutLineNum")->SetAsInteger(7);
    ds->FieldByName("TCPAddress")->SetAsString(DefaultTcpAddress(LocalIPv4Address()).toStdString());
  };
  tblMachine.BeforeInsert = [this](TDataSet*) {
    RowToUnboundControls();
    HookChangeEvents(false);
  };
  tblMachine.AfterInsert = [this](TDataSet* ds) {
    HookChangeEvents(true);
    edtMachineID->setFocus();
    // If the table is no longer in insert state, the insert is tried again, and that call comes
    // back to this handler. The counter allows nine repeats, since the tenth failure makes it 10,
    // which ends the chain. It is cleared once an insert holds.
    if (ds->State() != TDataSetState::dsInsert) {
      if (++iInsertLoops < 10) ds->Insert();
    } else {
      iInsertLoops = 0;
    }
  };
  // AfterScroll attaches the handlers again once the new row is loaded.
  tblMachine.BeforeScroll = [this](TDataSet*) { HookChangeEvents(false); };
  tblMachine.AfterScroll = [this](TDataSet* ds) {
    classlib::TField* mfg = ds->FieldByName("Mfg");
    // The model list has to be loaded before cbCommTypeChange, which reads the model's text to
    // decide whether TCP/IP is allowed. A null maker counts as 0.
    LoadModels(mfg->IsNull() ? 0 : mfg->AsInteger());
    cbCommTypeChange();
    RowToUnboundControls();
    HookChangeEvents(true);
    ShowNewLineInd(!FieldText(ds->FieldByName("NewLineInd")).isEmpty());
  };
  // Cancel restores the table's fields, but the unbound path and font would keep the discarded
  // values.
  tblMachine.AfterCancel = [this](TDataSet*) { RowToUnboundControls(); };
  tblMachine.BeforePost = [this](TDataSet* ds) {
    // The unbound controls are copied into the row first, so the post stores what the window
    // shows.
    ds->FieldByName("LogPath")->SetAsString(ToWindows1252(edtLogPath->text()));
    ds->FieldByName("FontName")->SetAsString(ToWindows1252(cbFont->currentFont().family()));
    QString error;
    // The index serves as the comm type because the items are numbered 0 to 2 in list order.
    switch (cbCommType->currentIndex()) {
      case ctDirect:
        // The index is -1 when the stored port number matches no listed port, so a row whose port
        // is not listed is refused even though its field holds a number.
        if (cbPort->currentIndex() < 0)
          error = QStringLiteral("You must select a com port for direct connections!");
        break;
      case ctDialUp:
        if (cbModem->currentIndex() < 0)
          error = QStringLiteral("You must select a modem for modem connections!");
        else if (FieldText(ds->FieldByName("Phone")).isEmpty())
          error = QStringLiteral("You must enter a phone number for modem connections!");
        break;
      case ctTCP:
        if (FieldText(ds->FieldByName("TCPAddress")).isEmpty())
          error = QStringLiteral("You must enter an address for TCP/IP connections!");
        break;
      default: break;
    }
    if (error.isEmpty()) return;
    ShowMessageBox(error, TMessageIcon::Error, TMessageButtons::Ok, this);
    // The exception stops the post and leaves the table in edit or insert state, so the user can
    // correct the row. Returning normally would let it be stored.
    throw classlib::EAbort("Operation aborted");
  };
}

// Checks that the chosen model can print over TCP/IP, falls back to direct if not, and then shows
// the matching panel. It runs on a change of comm type or printer type and after each scroll, so
// the message can also appear when a stored row is reached.
void TfrmVantrelSetup::cbCommTypeChange() {
  // Without a model or a comm type there is nothing to check yet, and the panel stays as it is.
  if (cbModel->currentText().isEmpty() || cbCommType->currentText().isEmpty()) return;
  if (cbCommType->currentIndex() == ctTCP) {
    // Compared by text because model numbers repeat between makers: 0 is QT 6x00 for Casio but
    // 3000 for CRS. The names have to match those in ModelItems exactly.
    const QString model = cbModel->currentText();
    if (model != QLatin1String("SPS 2000") && model != QLatin1String("SPS 5x0") &&
        model != QLatin1String("QT 6x00")) {
      ShowMessageBox(QStringLiteral("TCP/IP Printing is not supported on the ") +
                         cbMfg->currentText() + QLatin1Char(' ') + model,
                     TMessageIcon::Error, TMessageButtons::Ok, this);
      // The field is written only while the row is being edited or inserted. In browse state just
      // the combo is turned back.
      if (tblMachine.State() == TDataSetState::dsEdit || tblMachine.State() == TDataSetState::dsInsert)
        tblMachine.FieldByName("CommType")->SetAsInteger(ctDirect);
      cbCommType->setCurrentIndex(ctDirect);
    }
  }
  // An index of -1, meaning no selection, shows the direct panel.
  grpComm->setCurrentIndex(std::max(0, cbCommType->currentIndex()));
}

// The index can be passed as the maker's number because the items are numbered from 0 in list
// order. For -1 ModelItems returns an empty list.
void TfrmVantrelSetup::cbMfgChange() { LoadModels(cbMfg->currentIndex()); }

// Replaces only the choices; field Model keeps its number. Number 2 thus changes from ER 600 to UP
// 8x0 when Sam4s becomes Sharp, and selects nothing for CRS, whose only number is 0.
void TfrmVantrelSetup::LoadModels(int tmpMfg) {
  if (!tblMachine.Active()) return;
  cbModel->SetItems(ModelItems(tmpMfg));
}

void TfrmVantrelSetup::ListComPorts(void (*probed)()) {
  // A port a collection window reads stays listed, so its machine's row
  // still shows it.
  QStringList held;
  if (forms_.WindowCtrl) {
    for (TfrmVantrel* w : forms_.WindowCtrl->Windows()) {
      // The cast gives null for a window whose link is not serial, and such a window holds no
      // port.
      const auto* serial = dynamic_cast<const TSerialLink*>(&w->Link());
      if (serial && (serial->IsOpen() || serial->IsWaiting())) held << serial->Device();
    }
  }
  QStringList ports;
  // arg fills both markers with the port number, so 3 becomes the text Direct to COM3 with the
  // stored value 3.
  for (int n : AvailableComPorts(SettingsIni(), 50, probed, held))
    ports << QStringLiteral("Direct to COM%1\t%1").arg(n);
  cbPort->SetItems(ports);
}

// Offers the key names of section Modems; the device after each key is not used here. The name is
// both the text shown and the value stored in ModemName.
void TfrmVantrelSetup::GetModems() {
  QStringList modems;
  for (const auto& [name, device] : SettingsIni().ReadSectionValues("Modems")) {
    const QString line = FromWindows1252(name);
    modems << line + QLatin1Char('\t') + line;
  }
  cbModem->SetItems(modems);
}

void TfrmVantrelSetup::edtDataPathBeforeDialog() {
  QString start = edtLogPath->text();
  if (!start.endsWith(QLatin1Char('/'))) start += QLatin1Char('/');
  QString chosen;
  if (ChooseFolder) {
    // The hook takes the place of the dialog and is given the same start folder.
    chosen = ChooseFolder(start);
  } else {
    QFileDialog dialog(this, QStringLiteral("Select Directory"), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().first();
  }
  // Empty means the choice was cancelled, so path and row stay untouched. Below, trailing slashes
  // are cut, but a lone slash stays because it is the root folder.
  if (chosen.isEmpty()) return;
  while (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
  edtLogPath->setText(chosen);
  // Called directly because setText does not emit textEdited, so the row would not learn of the
  // new path.
  edtLogPathKeyDown();
}

// Puts the row into edit state if needed and stores the path at once. The pending edit is also
// what makes btnCollectClick post before collecting.
void TfrmVantrelSetup::edtLogPathKeyDown() {
  if (tblMachine.State() != TDataSetState::dsEdit && tblMachine.State() != TDataSetState::dsInsert)
    tblMachine.Edit();
  tblMachine.FieldByName("LogPath")->SetAsString(ToWindows1252(edtLogPath->text()));
}

void TfrmVantrelSetup::btnOpenDataPathClick() { OpenWithDesktop(edtLogPath->text()); }

void TfrmVantrelSetup::ShowNewLineInd(bool visible) {
  lblNewLineInd->setVisible(visible);
  edtNewLineInd->setVisible(visible);
}

// isHidden reports whether the edit itself was hidden, whereas isVisible would also be false while
// the window is not shown.
void TfrmVantrelSetup::ToggleNewLineInd() { ShowNewLineInd(edtNewLineInd->isHidden()); }

void TfrmVantrelSetup::btnCollectClick() {
  // Posting first makes the collection use what is on screen. If BeforePost refuses the row, its
  // exception leaves this method and no collection begins.
  if (tblMachine.State() == TDataSetState::dsEdit || tblMachine.State() == TDataSetState::dsInsert)
    tblMachine.Post();
  // Tested after the post, so a first row that was just typed in is counted.
  if (tblMachine.RecordCount() == 0) return;
  if (forms_.WindowCtrl == nullptr || forms_.Email == nullptr || forms_.FTP == nullptr) return;
  BeginCollection(*forms_.WindowCtrl, MachineRowOf(tblMachine),
                  TCollectionContext::FromDialogs(*this, *forms_.Email, *forms_.FTP));
}

}  // namespace vantrel
