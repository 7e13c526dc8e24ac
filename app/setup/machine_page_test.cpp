// The Machines page over a real Machines table in a temporary program folder.
#include <QTest>

#include "app/setup/testing/setup_fixture.h"
#include "app/widgets/data_aware.h"
#include "app/widgets/db_grid.h"
#include "app/widgets/db_controls.h"
#include "app/widgets/db_navigator.h"

namespace vantrel {
namespace {

using classlib::TDataSetState;

// Exercises the Machines page through its real controls and a real table in a temporary folder.
// Rows and settings the window should find are written before Start; afterwards a test edits
// through the table, the combos or the navigator and compares the fields with what the window
// shows. Messages are collected by the fixture instead of being shown, so a test can require
// exactly one or none. Pick stands for a user's choice in a combo.
class MachinePageTest : public testing::SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    // Written before a test calls Start, so the modem list already has an entry when the window
    // fills it.
    TIniFile ini = SettingsIni();
    ini.WriteString("Modems", "Office Modem", "/dev/null");
  }
  // The user picks an item of a combo.
  static void Pick(TDBComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by hand.
    emit combo->activated(index);
  }
};

TEST(MachineRules, DefaultTcpAddressKeepsAllButTheLastPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.37", "192.168.1.11"}, {"10.0.0.1", "10.0.0.11"}, {"", "11"}};
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(DefaultTcpAddress(QString::fromLatin1(address)), QString::fromLatin1(expected));
}

TEST_F(MachinePageTest, NewRowDefaults) {
  // Three rows make the next proposal Machine 4, a name the third row already has, which sets up
  // the refused post at the end.
  for (const char* id : {"A", "B", "Machine 4"}) AddMachine(id, ctTCP, 6000, false);
  Start();
  Machines().Insert();
  auto field = [&](const char* name) { return Machines().FieldByName(name); };
  EXPECT_EQ(field("MachineID")->AsString(), "Machine 4");
  const std::pair<const char*, int> numbers[] = {{"Mfg", 0},     {"Model", 0},       {"CommType", 0},
                                                 {"CommPort", 0}, {"BaudRate", 9600}, {"TCPPort", 6000},
                                                 {"LogType", 0},  {"FontSize", 12},   {"AddCutLineNum", 7}};
  for (const auto& [name, value] : numbers) EXPECT_EQ(field(name)->AsInteger(), value) << name;
  for (const char* name : {"UseStyle", "UseColor", "UseDTStamps"}) EXPECT_TRUE(field(name)->AsBoolean());
  EXPECT_FALSE(field("AddCutLineBool")->AsBoolean());
  EXPECT_EQ(field("FontName")->AsString(), "Courier New");
  EXPECT_EQ(field("LogPath")->AsString(), folder.Path() + "Logs");
  EXPECT_EQ(QString::fromStdString(field("TCPAddress")->AsString()),
            DefaultTcpAddress(LocalIPv4Address()));
  // Maker 0 and model 0 of a new row select the only CRS model.
  EXPECT_EQ(Main().ModelBox()->currentText(), "3000");
  // The name is taken already: the primary index refuses the row.
  Main().PortBox()->SetItems({QStringLiteral("Direct to COM1\t0")});
  EXPECT_ANY_THROW(Machines().Post());
  EXPECT_EQ(Machines().State(), TDataSetState::dsInsert);
}

TEST_F(MachinePageTest, PostIsRefusedWithTheCommTypesMessage) {
  Start();
  struct Case {
    int CommType;
    bool Port, Modem;
    const char* Phone;
    const char* Address;
    const char* Message;  // nullptr: posted
  } cases[] = {
      {ctDirect, false, false, "", "x", "You must select a com port for direct connections!"},
      {ctDirect, true, false, "", "", nullptr},
      {ctDialUp, true, false, "555", "x", "You must select a modem for modem connections!"},
      {ctDialUp, true, true, "", "x", "You must enter a phone number for modem connections!"},
      {ctDialUp, false, true, "555", "", nullptr},
      {ctTCP, false, false, "", "", "You must enter an address for TCP/IP connections!"},
      {ctTCP, false, false, "", "10.1.1.11", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // An empty list leaves the combo without a selection whatever number the field holds, which is
    // the condition BeforePost tests.
    Main().PortBox()->SetItems(c.Port ? QStringList{QStringLiteral("Direct to COM1\t1")} : QStringList{});
    Machines().Insert();
    Machines().FieldByName("MachineID")->SetAsString("M" + std::to_string(++n));
    Machines().FieldByName("CommType")->SetAsInteger(c.CommType);
    // Matches the value of the one port item, so the port counts as selected whenever that item is
    // offered.
    Machines().FieldByName("CommPort")->SetAsInteger(1);
    Machines().FieldByName("ModemName")->SetAsString(c.Modem ? "Office Modem" : "");
    Machines().FieldByName("Phone")->SetAsString(c.Phone);
    Machines().FieldByName("TCPAddress")->SetAsString(c.Address);
    messages.clear();
    if (c.Message == nullptr) {
      Machines().Post();
      EXPECT_TRUE(messages.empty()) << n;
      EXPECT_EQ(Machines().State(), TDataSetState::dsBrowse);
    } else {
      EXPECT_THROW(Machines().Post(), classlib::EAbort);
      // Comparing the whole vector also proves that a refusal shows one message and not several.
      EXPECT_EQ(messages, std::vector<QString>{QString::fromLatin1(c.Message)}) << n;
      EXPECT_EQ(Machines().State(), TDataSetState::dsInsert);
      // Drops the refused row, so the next case begins its insert from browse state.
      Machines().Cancel();
    }
  }
}

TEST_F(MachinePageTest, TcpIpOnlyForTheModelsThatPrintOverIt) {
  AddMachine("A", ctDirect, 6000, false);
  Start();
  const QStringList makers = {"CRS", "Sam4s", "Sharp", "Casio", "Orlenby Systems"};
  for (int mfg = 0; mfg < 5; ++mfg) {
    // Covers each model of the five makers, so a model added to ModelItems is tested without
    // changing this loop.
    for (const QString& item : ModelItems(mfg)) {
      const QString model = item.section(QLatin1Char('\t'), 0, 0);
      Machines().Edit();
      Machines().FieldByName("Mfg")->SetAsInteger(mfg);
      // Setting the field in code is not a user's choice, so the list is loaded by hand. It has to
      // happen before Model is set, or the number would be looked up among another maker's models.
      Main().LoadModels(mfg);
      Machines().FieldByName("Model")->SetAsInteger(item.section(QLatin1Char('\t'), 1).toInt());
      ASSERT_EQ(Main().ModelBox()->currentText(), model);
      // Starts each model from direct, so a TCP/IP value afterwards can only come from the pick.
      Machines().FieldByName("CommType")->SetAsInteger(ctDirect);
      messages.clear();
      Pick(Main().CommTypeBox(), ctTCP);
      const bool supported = model == "SPS 2000" || model == "SPS 5x0" || model == "QT 6x00";
      if (supported) {
        EXPECT_TRUE(messages.empty()) << model.toStdString();
        EXPECT_EQ(Machines().FieldByName("CommType")->AsInteger(), ctTCP);
      } else {
        EXPECT_EQ(messages, std::vector<QString>{"TCP/IP Printing is not supported on the " +
                                                 makers[mfg] + " " + model});
        EXPECT_EQ(Machines().FieldByName("CommType")->AsInteger(), ctDirect);
        EXPECT_EQ(Main().CommTypeBox()->currentIndex(), ctDirect);
      }
      // Discards the edit, so each model starts from the same stored row.
      Machines().Cancel();
    }
  }
}

TEST_F(MachinePageTest, MakerChangeKeepsTheModelNumber) {
  AddMachine("A", ctDirect, 6000, false);
  Start();
  Machines().Edit();
  Pick(Main().MfgBox(), rmSam4s);
  Machines().FieldByName("Model")->SetAsInteger(2);
  EXPECT_EQ(Main().ModelBox()->currentText(), "ER 600");
  Pick(Main().MfgBox(), rmSharp);
  EXPECT_EQ(Machines().FieldByName("Model")->AsInteger(), 2);
  EXPECT_EQ(Main().ModelBox()->currentText(), "UP 8x0");
  Pick(Main().MfgBox(), rmCRS);
  // CRS has only number 0, so the kept number 2 matches no item and the combo shows no selection.
  EXPECT_EQ(Main().ModelBox()->currentIndex(), -1);
  EXPECT_EQ(Machines().FieldByName("Mfg")->AsInteger(), rmCRS);
}

TEST_F(MachinePageTest, RowTypedInIsReadBackFromTheTable) {
  Start();
  // The list is replaced after Start to make the test independent of the ports the computer really
  // has.
  Main().PortBox()->SetItems({QStringLiteral("Direct to COM3\t3")});
  Main().MachineNavigator()->BtnClick(TDBNavigator::nbInsert);
  ASSERT_EQ(Machines().State(), TDataSetState::dsInsert);
  Main().MachineIdEdit()->selectAll();
  QTest::keyClicks(Main().MachineIdEdit(), "Front Register");
  Pick(Main().PortBox(), 0);
  Pick(Main().BaudRateBox(), 1);
  Pick(Main().LogTypeBox(), 1);
  Main().AutoStartCheck()->click();
  // The trailing slash is there on purpose: the path must arrive in the edit without it.
  Main().ChooseFolder = [&](const QString&) { return Folder() + "/Front/"; };
  Main().edtDataPathBeforeDialog();
  EXPECT_EQ(Main().LogPathEdit()->text(), Folder() + "/Front");
  Main().MachineNavigator()->BtnClick(TDBNavigator::nbPost);
  ASSERT_EQ(Machines().State(), TDataSetState::dsBrowse) << (messages.empty() ? "" : messages[0].toStdString());

  // A second table object opened on the same file shows what the post really stored, not what the
  // window's table holds in memory.
  kormel::TKORMELTable t;
  t.SetTableName(folder.Path() + "Machines");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("MachineID")->AsString(), "Front Register");
  EXPECT_EQ(t.FieldByName("CommPort")->AsInteger(), 3);
  // The combo's second item was picked; the field stores its value 19200, not its index 1.
  EXPECT_EQ(t.FieldByName("BaudRate")->AsInteger(), 19200);
  EXPECT_EQ(t.FieldByName("LogType")->AsInteger(), 1);
  EXPECT_TRUE(t.FieldByName("AutoStart")->AsBoolean());
  EXPECT_EQ(t.FieldByName("LogPath")->AsString(), folder.Path() + "Front");
}

// Text typed into a bound edit must not be overwritten by the row's old value when a new window
// size makes the grid fetch its rows again. Each case changes the layout between typing and
// posting.
TEST_F(MachinePageTest, TypedTextSurvivesARelayoutBeforePost) {
  struct Case {
    const char* name;
    std::function<void(TfrmVantrelSetup&)> relayout;
  } cases[] = {
      {"resize", [](TfrmVantrelSetup& w) { w.resize(w.width() + 240, w.height() + 300); }},
      {"shrink", [](TfrmVantrelSetup& w) { w.resize(w.width() - 200, w.height() - 200); }},
      {"indicator field", [](TfrmVantrelSetup& w) {
         w.ToggleNewLineInd();
         w.resize(w.width(), w.height() + 120);  // the window grows to fit it
       }},
  };
  Start();
  Main().show();
  // The log folder is readable at the window's first size.
  EXPECT_GE(Main().LogPathEdit()->width(),
            Main().LogPathEdit()->fontMetrics().horizontalAdvance(QString(30, u'x')));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Main().MachineNavigator()->BtnClick(TDBNavigator::nbInsert);
    ASSERT_EQ(Machines().State(), TDataSetState::dsInsert);
    Pick(Main().MfgBox(), rmSam4s);
    // Looked up by value because position and number differ for Sam4s: value 9 is SPS 2000 at
    // index 11, while index 9 would be SPS 5x0.
    Pick(Main().ModelBox(), static_cast<int>(Main().ModelBox()->Values().indexOf(QStringLiteral("9"))));
    // Has to follow the model: a new row starts as CRS 3000, for which TCP/IP is refused with a
    // message.
    Pick(Main().CommTypeBox(), ctTCP);
    ASSERT_EQ(Main().ModelBox()->currentText(), QStringLiteral("SPS 2000"));
    const QString id = QStringLiteral("Front Register %1").arg(++n);
    Main().MachineIdEdit()->selectAll();
    QTest::keyClicks(Main().MachineIdEdit(), id);
    Main().IpAddressEdit()->selectAll();
    QTest::keyClicks(Main().IpAddressEdit(), QStringLiteral("10.0.0.%1").arg(n));
    const int gridHeight = Main().MachineGrid()->viewport()->height();
    c.relayout(Main());
    QApplication::processEvents();
    // Guards the test itself: if the grid kept its height, the case would pass without having
    // tested anything.
    ASSERT_NE(Main().MachineGrid()->viewport()->height(), gridHeight);  // the grid's window changed
    // Checked before the post, while the name is still only typed text.
    EXPECT_EQ(Main().MachineIdEdit()->text(), id);
    Main().MachineNavigator()->BtnClick(TDBNavigator::nbPost);
    ASSERT_EQ(Machines().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(FieldText(Machines().FieldByName("MachineID")), id);
    EXPECT_EQ(FieldText(Machines().FieldByName("TCPAddress")), QStringLiteral("10.0.0.%1").arg(n));
    EXPECT_EQ(Machines().FieldByName("Model")->AsInteger(), 9);
    EXPECT_EQ(Machines().FieldByName("CommType")->AsInteger(), ctTCP);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(MachinePageTest, NewLineIndicatorShowsWithItsRowAndCtrlAltN) {
  AddMachine("A", ctDirect, 6000, false);
  AddMachine("B", ctDirect, 6000, false);
  {
    // The indicator is written through a separate table, which the scope closes before the window
    // opens the same file.
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + "Machines");
    t.Open();
    t.Last();
    t.Edit();
    t.FieldByName("NewLineInd")->SetAsString("TOTAL");
    t.Post();
  }
  Start();
  EXPECT_TRUE(Main().NewLineIndEdit()->isHidden());
  // Moving to row B runs AfterScroll, which shows the field because the indicator is not empty;
  // moving back hides it again.
  Machines().Next();
  EXPECT_FALSE(Main().NewLineIndEdit()->isHidden());
  Machines().Prior();
  EXPECT_TRUE(Main().NewLineIndEdit()->isHidden());
  // The toggle shows the field even for a row without an indicator, so that one can be entered.
  Main().ToggleNewLineInd();
  EXPECT_FALSE(Main().NewLineIndEdit()->isHidden());
}

}  // namespace
}  // namespace vantrel
