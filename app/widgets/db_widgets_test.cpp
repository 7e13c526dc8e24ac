// The data-aware widgets over the framework's memory dataset (ID, Name,
// Amount; records 1..n named "N<id>").
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "app/core/log_text.h"
#include "app/widgets/data_aware.h"
#include "app/widgets/db_controls.h"
#include "app/widgets/db_grid.h"
#include "app/widgets/db_navigator.h"
#include "app/widgets/db_rich_edit.h"
#include "classlib/dataset/testing/data_set_fixture.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

using classlib::TDataSetState;
using classlib::testing::FillNumbered;
using classlib::testing::TMemoryDataSet;

// Gives each test its own 25 numbered records and a source on them, starting at record 1. Errors
// that the widgets hand to the data-aware handler are collected as texts, so a test can check at
// its end that none occurred unnoticed.
class DBWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillNumbered(ds, 25);
    source.SetDataSet(&ds);
    SetDataAwareErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        errors.push_back(x.what());
      }
    });
  }
  // The handler captures this fixture, so it is removed before the fixture is destroyed.
  void TearDown() override { SetDataAwareErrorHandler(nullptr); }

  // Reads column 0, so it gives names only in grids whose first column is Name.
  QString NameAt(TDataSetModel& model, int row) {
    return model.data(model.index(row, 0)).toString();
  }

  TMemoryDataSet ds;
  // Declared after ds and so destroyed before it, while the dataset it refers to still exists.
  classlib::TDataSource source;
  std::vector<std::string> errors;
};

TEST_F(DBWidgetsTest, GridRowIsTheCurrentRecordBothWays) {
  TDBGrid grid;
  // The second column gives only a field name, so its header must fall back to "ID".
  grid.SetColumns({QStringLiteral("Name\t12\tThe Name"), QStringLiteral("ID")});
  // Five rows for 25 records, so the moves below have to leave the window.
  grid.Model()->SetWindowSize(5);
  grid.SetDataSource(&source);
  TDataSetModel& model = *grid.Model();
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "The Name");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "ID");
  ASSERT_EQ(model.rowCount(), 5);
  EXPECT_EQ(NameAt(model, 0), "N1");
  EXPECT_EQ(grid.currentIndex().row(), 0);

  // Dataset moves reach the grid, also past its window.
  for (int step : {1, 3, 10, -2, 12}) {
    // From record 1 the steps land on records 2, 5, 15, 13 and 25. A row is a place in the window
    // and not a record number, so the check compares names.
    ds.MoveBy(step);
    const int row = model.CurrentRow();
    EXPECT_EQ(grid.currentIndex().row(), row);
    EXPECT_EQ(NameAt(model, row), QString::fromStdString(ds.FieldByName("Name")->AsString()));
  }
  ds.Last();
  EXPECT_EQ(NameAt(model, grid.currentIndex().row()), "N25");

  // A row picked in the grid moves the dataset there; keys move the dataset.
  grid.setCurrentIndex(model.index(1, 0));
  // Which record row 1 holds depends on where the window stands after Last, so both sides are read
  // after the move instead of naming a fixed record.
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), NameAt(model, 1).toStdString());
  QTest::keyClick(&grid, Qt::Key_Home);
  EXPECT_EQ(ds.RecNo(), 1);
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(grid.currentIndex().row(), model.CurrentRow());
  QTest::keyClick(&grid, Qt::Key_End);
  EXPECT_EQ(ds.RecNo(), 25);
}

TEST_F(DBWidgetsTest, GridShowsInsertAndCancel) {
  TDBGrid grid;
  grid.SetColumns({QStringLiteral("Name\t10\tName")});
  grid.Model()->SetWindowSize(4);
  grid.SetDataSource(&source);
  ds.MoveBy(2);
  ds.Insert();
  TDataSetModel& model = *grid.Model();
  // The inserted record takes a row of its own, still blank, and that row is the current one.
  EXPECT_EQ(NameAt(model, model.CurrentRow()), "");
  ASSERT_TRUE(model.setData(model.index(model.CurrentRow(), 0), QStringLiteral("New")));
  EXPECT_EQ(NameAt(model, model.CurrentRow()), "New");
  ds.Cancel();
  // The insert began at record 3 (1 + 2), and Cancel returns there. The record count stays at 25
  // because the new record was never posted.
  EXPECT_EQ(NameAt(model, model.CurrentRow()), "N3");
  EXPECT_EQ(ds.StoredCount(), 25);
}

// Qt's warnings while a test body runs.
class QtWarnings {
 public:
  QtWarnings() {
    // The list outlives each QtWarnings object, so texts from an earlier use are dropped first.
    Messages().clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type != QtDebugMsg && type != QtInfoMsg) Messages().push_back(text.toStdString());
    });
  }
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  // Static because Qt takes a plain function pointer as its handler: the lambda can capture
  // nothing and must reach the list without an object.
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }

 private:
  QtMessageHandler previous_;
};

TEST_F(DBWidgetsTest, GridCellsEditOnAKeyAndTabMovesBetweenThem) {
  TDBGrid grid;
  grid.SetColumns({QStringLiteral("Name\t10\tName"), QStringLiteral("Amount\t10\tAmount"),
                   QStringLiteral("ID\t4\tID")});
  grid.Model()->SetWindowSize(5);
  grid.SetDataSource(&source);
  grid.show();
  TDataSetModel& model = *grid.Model();
  // Made after show(), so warnings from showing the window are not counted.
  QtWarnings warnings;
  // Looks the editor up anew on each call, by the current row, and gives null when the cell has no
  // open editor.
  const auto editorAt = [&](int column) {
    return qobject_cast<QLineEdit*>(grid.indexWidget(model.index(model.CurrentRow(), column)));
  };
  grid.setCurrentIndex(model.index(model.CurrentRow(), 0));
  // A key press opens the cell's editor with that key; Tab commits and goes
  // on to the next cell's editor, Shift+Tab back.
  QTest::keyClick(&grid, Qt::Key_B);
  QLineEdit* name = editorAt(0);
  ASSERT_NE(name, nullptr);
  // The key that opened the editor has already replaced "N1" with "b", so two more letters make
  // "bob".
  QTest::keyClicks(name, "ob");
  EXPECT_EQ(name->text(), "bob");
  QTest::keyClick(name, Qt::Key_Tab);
  EXPECT_EQ(grid.currentIndex().column(), 1);
  // Tab commits the cell to the field but does not post, so the record stays in edit while the
  // user goes from cell to cell.
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "bob");
  QLineEdit* amount = editorAt(1);
  ASSERT_NE(amount, nullptr);
  // This editor was opened by Tab and holds the old amount; with all of it selected, the typing
  // replaces it.
  amount->selectAll();
  QTest::keyClicks(amount, "12.5");
  QTest::keyClick(amount, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(grid.currentIndex().column(), 0);
  EXPECT_EQ(ds.FieldByName("Amount")->AsFloat(), 12.5);
  ASSERT_NE(editorAt(0), nullptr);
  // Escape closes this cell's editor only. The record's edit goes on, and the 12.5 already
  // committed is still there after the Post below.
  QTest::keyClick(editorAt(0), Qt::Key_Escape);
  EXPECT_EQ(editorAt(0), nullptr);
  // F2 edits too; Enter commits.
  QTest::keyClick(&grid, Qt::Key_F2);
  ASSERT_NE(editorAt(0), nullptr);
  editorAt(0)->setText(QStringLiteral("Ann"));
  QTest::keyClick(editorAt(0), Qt::Key_Return);
  QApplication::processEvents();  // the delegate commits on Return through its queue
  EXPECT_EQ(editorAt(0), nullptr);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Ann");
  EXPECT_EQ(ds.FieldByName("Amount")->AsFloat(), 12.5);
  // A single click on the current cell edits it (once the double-click
  // interval has passed without a second click).
  const QRect cell = grid.visualRect(model.index(model.CurrentRow(), 2));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  // The 30,000 ms are a ceiling: the wait ends as soon as the editor appears.
  EXPECT_TRUE(QTest::qWaitFor([&] { return editorAt(2) != nullptr; }, 30000));
  EXPECT_EQ(QtWarnings::Messages(), std::vector<std::string>{});
  EXPECT_TRUE(errors.empty());
}

TEST_F(DBWidgetsTest, NavigatorButtonsFollowTheDataSet) {
  TDBNavigator nav;
  nav.SetPageSize(10);
  nav.SetDataSource(&source);
  auto enabled = [&](TDBNavigator::TNavigateBtn b) { return nav.Button(b)->isEnabled(); };
  EXPECT_FALSE(enabled(TDBNavigator::nbPrior));
  EXPECT_TRUE(enabled(TDBNavigator::nbNext));
  EXPECT_FALSE(enabled(TDBNavigator::nbPost));
  // A page is 10 records, so this goes from 1 to 11, where the bookmark is then saved. The later
  // page back from 25 gives 15, which shows that the restore really moves.
  nav.BtnClick(TDBNavigator::nbNextPage);
  EXPECT_EQ(ds.RecNo(), 11);
  nav.BtnClick(TDBNavigator::nbSaveBookmark);
  nav.BtnClick(TDBNavigator::nbLast);
  EXPECT_FALSE(enabled(TDBNavigator::nbNext));
  nav.BtnClick(TDBNavigator::nbPriorPage);
  EXPECT_EQ(ds.RecNo(), 15);
  nav.BtnClick(TDBNavigator::nbRestoreBookmark);
  EXPECT_EQ(ds.RecNo(), 11);
  nav.BtnClick(TDBNavigator::nbEdit);
  EXPECT_TRUE(enabled(TDBNavigator::nbPost));
  // Moves are off during the edit although record 11 has records after it.
  EXPECT_FALSE(enabled(TDBNavigator::nbNext));
  ds.FieldByName("Name")->SetAsString("Edited");
  nav.BtnClick(TDBNavigator::nbPost);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  nav.ConfirmDelete = [] { return false; };
  // The refused delete leaves all 25 records; the confirmed one below leaves 24.
  nav.BtnClick(TDBNavigator::nbDelete);
  EXPECT_EQ(ds.StoredCount(), 25);
  nav.ConfirmDelete = [] { return true; };
  nav.BtnClick(TDBNavigator::nbDelete);
  EXPECT_EQ(ds.StoredCount(), 24);
  nav.BtnClick(TDBNavigator::nbInsert);
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  // Needed before nbFirst: during the insert that button is disabled, and BtnClick would ignore
  // it.
  nav.BtnClick(TDBNavigator::nbCancel);
  nav.BtnClick(TDBNavigator::nbFirst);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(DBWidgetsTest, EditReachesTheRecordAtPostAndAnAbortedPostKeepsTheEdit) {
  TDBEdit edit;
  edit.Binding().SetDataSource(&source);
  edit.Binding().SetDataField("Name");
  int changes = 0;
  edit.OnChange = [&] { ++changes; };
  EXPECT_EQ(edit.text(), "N1");
  ds.Next();
  EXPECT_EQ(edit.text(), "N2");
  // Loading another record's value is not a user change, so the handler has not been called.
  EXPECT_EQ(changes, 0);

  edit.selectAll();
  QTest::keyClicks(&edit, "Typed");
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(edit.text(), "Typed");
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "N2");  // pending until Post
  // One call for each of the five letters typed; the first letter also replaces the selected "N2".
  EXPECT_EQ(changes, 5);

  ds.BeforePost = [](classlib::TDataSet*) { throw classlib::EAbort("abort"); };
  // Post is called directly here, not through a widget, so the exception reaches the test. The
  // typed text and the edit state must both survive it.
  EXPECT_THROW(ds.Post(), classlib::EAbort);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(edit.text(), "Typed");
  ds.BeforePost = nullptr;
  ds.Post();
  // Leaving the record and coming back shows that the value was stored, and not only still
  // displayed.
  ds.First();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Typed");

  QTest::keyClicks(&edit, "X");
  ds.Cancel();
  // The extra "X" was never posted, so Cancel brings back the stored text.
  EXPECT_EQ(edit.text(), "Typed");
}

TEST_F(DBWidgetsTest, ComboStoresValuesAndShowsTexts) {
  TDBComboBox combo;
  // The first two items store the part after the tab and show the part before it. The field holds
  // 1, 2 and 3 in turn, so record 2 matches no item.
  combo.SetItems({QStringLiteral("One\t1"), QStringLiteral("Three\t3"), QStringLiteral("Plain")});
  combo.Binding().SetDataSource(&source);
  combo.Binding().SetDataField("ID");
  int changes = 0;
  combo.OnChange = [&] { ++changes; };
  EXPECT_EQ(combo.currentText(), "One");
  ds.Next();
  EXPECT_EQ(combo.currentIndex(), -1);  // 2 is no item's value
  ds.Next();
  EXPECT_EQ(combo.currentText(), "Three");
  EXPECT_EQ(changes, 0);
  combo.setCurrentIndex(0);  // the user picks "One"
  // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
  // itself.
  emit combo.activated(0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(combo.Value(), "1");
  ds.Cancel();
  // Cancel puts the field back to 3, and the combo follows it.
  EXPECT_EQ(combo.currentText(), "Three");
}

TEST_F(DBWidgetsTest, CheckSpinAndDigits) {
  TDBCheckBox check(QStringLiteral("Big"));
  check.Binding().SetDataSource(&source);
  check.Binding().SetDataField("ID");
  TDBSpinEdit spin(6, 36);
  spin.Binding().SetDataSource(&source);
  spin.Binding().SetDataField("ID");
  TDBDigitsEdit digits(10);
  int spinChanges = 0;
  spin.OnChange = [&] { ++spinChanges; };
  EXPECT_TRUE(check.isChecked());
  // From record 1 this reaches record 12. The spin box takes the value without counting a change,
  // while stepUp below counts as the user's.
  ds.MoveBy(11);
  EXPECT_EQ(spin.value(), 12);
  EXPECT_EQ(spinChanges, 0);
  spin.stepUp();
  EXPECT_EQ(spinChanges, 1);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 13);
  // This change comes from the field: the check box follows it to unchecked, but spinChanges stays
  // at 1.
  ds.FieldByName("ID")->SetAsInteger(0);
  EXPECT_FALSE(check.isChecked());
  EXPECT_EQ(spinChanges, 1);
  // The letter is dropped and the text stops at ten digits, so the last three of the thirteen
  // typed are lost.
  QTest::keyClicks(&digits, "12a34567890123");
  EXPECT_EQ(digits.text(), "1234567890");
}

TEST_F(DBWidgetsTest, RichMemoRoundTripsThroughTheEditor) {
  classlib::testing::TMemoryDataSet memo;
  memo.FieldDefs().Add("Note", classlib::ftMemo);
  memo.Open();
  memo.Append();
  // The record is posted with no note, so the editor starts from an empty text and the dataset is
  // browsing.
  memo.Post();
  classlib::TDataSource memoSource;
  memoSource.SetDataSet(&memo);
  TDBRichEdit rich;
  rich.Binding().SetDataSource(&memoSource);
  rich.Binding().SetDataField("Note");
  // Takes the place of the modal dialog: it edits the document directly and answers as OK would.
  rich.RunEditor = [](TRichTextEditor& editor) {
    EXPECT_EQ(editor.windowTitle(), "Edit Rich Text");
    // Set before the insert, so that the inserted text takes the bold weight.
    editor.Editor->setFontWeight(QFont::Bold);
    editor.Editor->insertPlainText(QStringLiteral("Hello"));
    return true;
  };
  rich.Edit();
  EXPECT_EQ(memo.State(), TDataSetState::dsEdit);
  memo.Post();
  const std::string stored = memo.FieldByName("Note")->AsString();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(stored.rfind("{\\rtf", 0), 0u);
  TStyledText back;
  ReadRtf(stored, back);
  ASSERT_EQ(back.Line(0).Runs.size(), 1u);
  EXPECT_EQ(back.Line(0).Runs[0].Text, "Hello");
  EXPECT_TRUE(back.Line(0).Runs[0].Font.Bold());
  EXPECT_EQ(rich.Display->toPlainText(), "Hello");
  rich.RunEditor = [](TRichTextEditor&) { return false; };
  rich.Edit();
  // Unconfirmed, Edit returns before it touches the binding, so the dataset stays in the browse
  // state the Post left.
  EXPECT_EQ(memo.State(), TDataSetState::dsBrowse);
}

}  // namespace
}  // namespace vantrel
