// Customer setup: Cancel, OK, a refused duplicate, Revert All then Cancel
// and the close check, each read back from the table and the settings file.
#include "app/customer/customer_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"
#include "app/tables/app_tables.h"
#include "app/widgets/db_grid.h"
#include "app/widgets/db_navigator.h"
#include "classlib/dataset/data_link.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {
namespace {

// home is declared first, so $VANTREL_HOME is set before the other members are built, and the
// folder is removed only after the table and the dialog are gone.
class CustomerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine has to run before the table is made and used. The folder is new for each test, so
    // Customer starts without rows.
    kormel::DataAccessStartup();
    ASSERT_TRUE(CheckTable(home.Path().toStdString(), CustomerFieldDefs(), CustomerIndexDefs(),
                           "Customer"));
    table.SetDatabaseName(home.Path().toStdString());
    table.SetTableName("Customer");
    source.SetDataSet(&table);
  }
  // The source lets go of the table first, and the table is closed while the engine still runs;
  // the table object itself is destroyed only after the shutdown.
  void TearDown() override {
    source.SetDataSet(nullptr);
    table.Close();
    kormel::DataAccessShutdown();
  }

  // Needs an open table. With `post` false the row stays in insert state, as when a user closes
  // the dialog in the middle of a new row.
  void Add(int64_t check, const char* name, bool post = true) {
    table.Append();
    table.FieldByName("CheckNumber")->SetAsLargeInt(check);
    table.FieldByName("FirstName")->SetAsString(name);
    if (post) table.Post();
  }
  // Opens and closes the table itself, so it is called once the dialog's use is over. Rows come
  // back by Check Number, not in the order they were added.
  std::vector<std::string> Customers() {
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back(table.FieldByName("CheckNumber")->AsString() + " " +
                     table.FieldByName("FirstName")->AsString());
    table.Close();
    return rows;
  }
  // The table as every use must leave it.
  void ExpectReleased() {
    EXPECT_FALSE(table.Active());
    EXPECT_FALSE(table.CachingUpdates());
    EXPECT_EQ(dialog.BoundSource(), nullptr);
    EXPECT_EQ(dialog.CustomerGrid()->Model()->DataSet(), nullptr);
  }
  QString Ini() const { return home.File(QStringLiteral("Vantrel.Ini")); }

  testkit::TempHome home;
  testkit::MessageBoxRecorder boxes;
  kormel::TKORMELTable table;
  classlib::TDataSource source;
  TdlgSetupCustomer dialog;
};

TEST_F(CustomerSetupTest, CancelLeavesTableAndFileUntouched) {
  // The lambda stands in for the modal dialog: its body is what the user does, and its return
  // value is the dialog's result.
  SetupCustomerTable(dialog, table, source, [&](TdlgSetupCustomer& d) -> int {
    EXPECT_EQ(d.BoundSource(), &source);
    EXPECT_EQ(d.Columns(), kCustomerColumns);
    EXPECT_EQ(d.CustomerGrid()->Model()->DataSet(), &table);
    EXPECT_EQ(d.CustomerGrid()->Model()->Columns().size(), 12u);
    EXPECT_TRUE(table.CachingUpdates());
    Add(1, "ANN");
    // One row posted into the cache and one still pending, so the release has to cancel both
    // kinds.
    Add(2, "BOB", /*post=*/false);
    d.TaxAmtEdit()->setText(QStringLiteral("VAT"));
    return int(QDialog::Rejected);
  });
  ExpectReleased();
  EXPECT_TRUE(Customers().empty());
  // The file never existed, and an edit alone must not create it.
  EXPECT_FALSE(QFile::exists(Ini()));
}

TEST_F(CustomerSetupTest, OkWritesTheDescriptorsAndAppliesTheCache) {
  SetupCustomerTable(dialog, table, source, [&](TdlgSetupCustomer& d) -> int {
    EXPECT_EQ(d.StoreCheckEdit()->text(), TCustDescSettings().StoreCheck);
    Add(7, "ANN");
    // A row begun on the navigator, pending at close: posted into the cache.
    d.CustomerNavigator()->BtnClick(TDBNavigator::nbInsert);
    EXPECT_EQ(table.State(), classlib::TDataSetState::dsInsert);
    table.FieldByName("CheckNumber")->SetAsLargeInt(3);
    table.FieldByName("FirstName")->SetAsString("BOB");
    d.TaxAmtEdit()->setText(QStringLiteral("VAT;GST"));
    d.CurrencyEdit()->setText(QStringLiteral("E"));
    return int(QDialog::Accepted);
  });
  ExpectReleased();
  // 7 was posted by hand and 3 was still pending at OK, so both ways into the cache are covered.
  EXPECT_EQ(Customers(), (std::vector<std::string>{"3 BOB", "7 ANN"}));
  const TCustDescSettings stored = ReadCustDescSection(SettingsIni());
  EXPECT_EQ(stored.TaxAmt, QStringLiteral("VAT;GST"));
  EXPECT_EQ(stored.Currency, QStringLiteral("E"));
  // A field the user left alone is written back with the value that was loaded.
  EXPECT_EQ(stored.StoreCheck, TCustDescSettings().StoreCheck);
}

// Qt's warnings while an object of it lives.
class CustomerGridWarnings {
 public:
  CustomerGridWarnings() {
    // The list is static and outlives the object, so messages from an earlier use are dropped
    // here.
    Messages().clear();
    // Qt takes a plain function pointer, so the lambda can capture nothing and reaches the list
    // through the static Messages(). Messages of lower levels are swallowed meanwhile.
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtWarningMsg || type == QtCriticalMsg) Messages().push_back(text.toStdString());
    });
  }
  ~CustomerGridWarnings() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }

 private:
  QtMessageHandler previous_;
};

TEST_F(CustomerSetupTest, GridCellsAreTypedIntoAndTabbedThrough) {
  table.Open();
  Add(1, "ANN");
  Add(2, "BOB");
  table.Close();
  SetupCustomerTable(dialog, table, source, [&](TdlgSetupCustomer& d) -> int {
    d.show();
    CustomerGridWarnings warnings;
    TDBGrid* grid = d.CustomerGrid();
    TDataSetModel* model = grid->Model();
    // The open editor of a cell in the current row, or null when there is none. It is looked up
    // again after each Tab, because every cell gets an editor of its own.
    const auto editor = [&](int column) {
      return qobject_cast<QLineEdit*>(grid->indexWidget(model->index(model->CurrentRow(), column)));
    };
    // Each customer: first name typed over, Tab to the last name and the
    // mail address, Shift+Tab back; then the row below.
    for (const char* first : {"CARL", "DORA"}) {
      // Columns follow kCustomerColumns: 1 is the first name, 2 the last name, 3 the mail address.
      grid->setCurrentIndex(model->index(model->CurrentRow(), 1));
      QTest::keyClick(grid, first[0]);  // the key opens the editor and is its first letter
      QLineEdit* e = editor(1);
      // A missing editor ends the session as a Cancel instead of crashing on the null pointer; the
      // rows compared at the end then fail the test.
      if (e == nullptr) return int(QDialog::Rejected);
      QTest::keyClicks(e, first + 1);
      QTest::keyClick(e, Qt::Key_Tab);
      if (editor(2) == nullptr) return int(QDialog::Rejected);
      QTest::keyClicks(editor(2), "SMITH");
      QTest::keyClick(editor(2), Qt::Key_Tab);
      if (editor(3) == nullptr) return int(QDialog::Rejected);
      QTest::keyClicks(editor(3), "a@b.example");
      // Qt reports Shift+Tab as Key_Backtab. Leaving the cell this way must store the mail
      // address, just as Tab stores the names.
      QTest::keyClick(editor(3), Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(grid->currentIndex().column(), 2);
      // Closes the editor without a change, so the Down that follows goes to the grid; SMITH was
      // stored when Tab left the cell.
      QTest::keyClick(editor(2), Qt::Key_Escape);
      QTest::keyClick(grid, Qt::Key_Down);
    }
    EXPECT_EQ(CustomerGridWarnings::Messages(), std::vector<std::string>{});
    return int(QDialog::Accepted);
  });
  ExpectReleased();
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next())
    rows.push_back(table.FieldByName("FirstName")->AsString() + " " +
                   table.FieldByName("LastName")->AsString() + " " + table.FieldByName("Email")->AsString());
  table.Close();
  EXPECT_EQ(rows, (std::vector<std::string>{"CARL SMITH a@b.example", "DORA SMITH a@b.example"}));
  EXPECT_TRUE(boxes.Boxes().empty());
}

// After + a new customer is typed straight in, Check Number first, whether
// + was clicked (the focus was elsewhere: on the dialog's tabs when it has
// just opened) or pressed from the keyboard with a cell of another column
// current before.
TEST_F(CustomerSetupTest, InsertPutsTheFocusOnTheNewRowsFirstCell) {
  table.Open();
  Add(1, "ANN");
  table.Close();
  SetupCustomerTable(dialog, table, source, [&](TdlgSetupCustomer& d) -> int {
    d.show();
    d.activateWindow();
    // Until the window is active there may be no focus widget, and the keys below would go
    // nowhere.
    if (!QTest::qWaitForWindowActive(&d)) return int(QDialog::Rejected);
    TDBGrid* grid = d.CustomerGrid();
    TDataSetModel* model = grid->Model();
    // Keys go where the focus is, as a user's do.
    const auto key = [](auto k) {
      // The focus is asked for at every key because it moves during typing: of "42", the 4 goes to
      // the grid and opens the editor, and the 2 goes to that editor.
      if (QWidget* w = QApplication::focusWidget()) QTest::keyClick(w, k);
    };
    const auto type = [&](const char* text) {
      for (const char* c = text; *c != '\0'; ++c) key(*c);
    };
    QToolButton* insert = d.CustomerNavigator()->Button(TDBNavigator::nbInsert);

    QTest::mouseClick(insert, Qt::LeftButton);
    type("42");
    key(Qt::Key_Tab);
    type("EVE");
    key(Qt::Key_Tab);
    // The second Tab opened the last name's editor. It has to close first, or Down would go to it
    // and not to the grid.
    key(Qt::Key_Escape);
    key(Qt::Key_Down);  // posts the row

    // Makes the mail address current, so the second insert has to move back to column 0 by itself.
    grid->setCurrentIndex(model->index(model->CurrentRow(), 3));
    insert->setFocus(Qt::TabFocusReason);
    // Space presses the focused button, the keyboard's equal of the click above.
    key(Qt::Key_Space);
    type("43");
    key(Qt::Key_Tab);
    type("FAY");
    key(Qt::Key_Tab);
    // Customer 43 is left unposted here and is stored by the Post that follows OK.
    return int(QDialog::Accepted);
  });
  ExpectReleased();
  EXPECT_EQ(Customers(), (std::vector<std::string>{"1 ANN", "42 EVE", "43 FAY"}));
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(CustomerSetupTest, RefusedDuplicateIsShownAndTheDialogReopensWithTheEdits) {
  table.Open();
  Add(5, "OLD");
  table.Close();
  int shown = 0;
  SetupCustomerTable(dialog, table, source, [&](TdlgSetupCustomer& d) -> int {
    // The first showing presses OK on a Check Number already stored; the second, reached only
    // through the refusal, checks what survived and cancels.
    if (++shown == 1) {
      Add(5, "NEW", /*post=*/false);
      d.TaxAmtEdit()->setText(QStringLiteral("VAT"));
      return int(QDialog::Accepted);
    }
    EXPECT_EQ(d.TaxAmtEdit()->text(), QStringLiteral("VAT"));
    // The cache is begun once, before the loop, and has to be still on for the second try.
    EXPECT_TRUE(table.CachingUpdates());
    return int(QDialog::Rejected);
  });
  EXPECT_EQ(shown, 2);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Error);
  ExpectReleased();
  EXPECT_EQ(Customers(), std::vector<std::string>{"5 OLD"});
  // There was no settings file at the start, so after the refusal there must be none again, not an
  // empty one.
  EXPECT_FALSE(QFile::exists(Ini()));
}

TEST_F(CustomerSetupTest, RevertAllThenCancelKeepsTheFile) {
  TCustDescSettings mine;
  mine.StoreCheck = QStringLiteral("HOUSE");
  mine.Currency = QStringLiteral("L");
  TIniFile ini = SettingsIni();
  WriteCustDescSection(ini, mine);
  const std::string before = testkit::TempHome::ReadAll(Ini());
  SetupCustomerTable(dialog, table, source, [&](TdlgSetupCustomer& d) -> int {
    EXPECT_EQ(d.StoreCheckEdit()->text(), QStringLiteral("HOUSE"));
    // This answer serves one question only. The second click gets the recorder's own answer, which
    // lets the revert through.
    boxes.Answer(TMessageAnswer::No);
    d.RevertAllButton()->click();
    EXPECT_EQ(d.StoreCheckEdit()->text(), QStringLiteral("HOUSE"));
    d.RevertAllButton()->click();
    EXPECT_EQ(d.Descriptors().StoreCheck, TCustDescSettings().StoreCheck);
    EXPECT_EQ(d.Descriptors().Discount, QStringLiteral("%1;%2;%3:%4;%5;%6;%7;%8;%9;%10"));
    EXPECT_EQ(d.CurrencyEdit()->text(), QStringLiteral("$"));
    return int(QDialog::Rejected);
  });
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].Text,
            QStringLiteral("Are you sure you want to revert all descriptors to default?"));
  // Compares whole contents, so even a rewrite with equal values but another layout would show,
  // although the edits held the defaults at Cancel.
  EXPECT_EQ(testkit::TempHome::ReadAll(Ini()), before);
}

TEST_F(CustomerSetupTest, CloseCheckAndButtons) {
  EXPECT_TRUE(dialog.CancelButton()->isDefault());
  EXPECT_FALSE(dialog.OkButton()->isDefault() || dialog.OkButton()->autoDefault());
  EXPECT_EQ(dialog.CurrencyEdit()->maxLength(), 1);
  EXPECT_EQ(dialog.DiscountEdit()->toolTip(), QStringLiteral("Use semicolons to seperate multiple items."));
  // The edits start empty when SetupCustomerTable is not used; loading the defaults leaves the
  // cleared currency as the only reason for a refusal.
  dialog.LoadDescriptors(TCustDescSettings());
  dialog.CurrencyEdit()->clear();
  dialog.show();
  dialog.OkButton()->click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("The Currency and Check Track fields must not be blank."));
  dialog.CancelButton()->click();  // Cancel always closes
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // The dialog keeps its edits across a Cancel, so filling in the currency is enough for OK to
  // pass.
  dialog.CurrencyEdit()->setText(QStringLiteral("$"));
  dialog.show();
  dialog.OkButton()->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace vantrel
