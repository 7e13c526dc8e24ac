/*
 * Drives the report dialog through its widgets and reads the outcome back through Choices() and
 * the accessors. One test shows the dialog twice, with edits and a new date in between, to tell
 * what a show resets from what it keeps. The others step through the report types for visibility,
 * then type into a PLU field and answer the Clear Data question through the message box recorder.
 */
#include "app/forms/report_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "app/forms/testing/message_box_recorder.h"

namespace vantrel {
namespace {

TEST(ReportDialog, FirstShowDefaultsAndLaterShowsKeepTheChoices) {
  TfrmReports dialog;
  QDate today(2024, 3, 7);
  // The clock captures `today` by reference, so assigning `today` further down moves the dialog's
  // date between the two shows without replacing Now.
  dialog.Now = [&] { return QDateTime(today, QTime(15, 0)); };
  EXPECT_EQ(dialog.windowTitle(), "Generate Report");
  EXPECT_TRUE(dialog.GenerateButton()->isDefault());
  ASSERT_EQ(dialog.ReportTypeBox()->count(), 4);
  EXPECT_EQ(dialog.ReportTypeBox()->itemText(1), "Transaction by Customer (Individual)");
  EXPECT_EQ(dialog.FromPluEdit()->text(), "1");
  EXPECT_EQ(dialog.ToPluEdit()->text(), "999999999999999999");

  dialog.FormShow({"12: Ann Smith", "30: Bob Jones"});
  TReportChoices c = dialog.Choices();
  EXPECT_EQ(c.ReportType, rtTransactionsAll);
  EXPECT_EQ(c.Customer, "12: Ann Smith");
  // With the clock at March 7, 15:00, the range runs from March 1, 00:00 to March 7, 23:59; the
  // clock's time of day enters neither end.
  EXPECT_EQ(c.Starting, QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
  EXPECT_EQ(c.Ending, QDateTime(QDate(2024, 3, 7), QTime(23, 59)));
  EXPECT_EQ(dialog.FromTimeEdit()->text(), "12:00 AM");
  EXPECT_EQ(dialog.ToTimeEdit()->text(), "11:59 PM");

  dialog.ReportTypeBox()->setCurrentIndex(rtCustomer);
  dialog.FromDateEdit()->setDate(QDate(2024, 2, 10));
  // setChecked() emits no clicked signal, unlike the click() of the Clear Data test, and no
  // recorder is installed here to answer a box.
  dialog.ClearDataCheck()->setChecked(true);
  // A To time chosen for this report from the keyboard.
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.ToTimeEdit()->setFocus();
  QTest::keyClick(dialog.ToTimeEdit(), Qt::Key_Home);  // the hour
  // Each Down takes one hour off, 11:59 PM to 10:59 PM to 09:59 PM, and leaves the minutes alone.
  QTest::keyClick(dialog.ToTimeEdit(), Qt::Key_Down);
  QTest::keyClick(dialog.ToTimeEdit(), Qt::Key_Down);
  EXPECT_EQ(dialog.ToTimeEdit()->text(), "09:59 PM");
  dialog.hide();
  // The clock now says April 2, yet February 10 and March 7 must survive the second show; defaults
  // applied again would change them.
  today = QDate(2024, 4, 2);
  dialog.FormShow({"30: Bob Jones"});
  c = dialog.Choices();
  EXPECT_EQ(c.ReportType, rtCustomer);
  EXPECT_EQ(c.Starting.date(), QDate(2024, 2, 10));
  EXPECT_EQ(c.Ending.date(), QDate(2024, 3, 7));
  // The rebuilt list no longer holds the customer selected before, so its one remaining item must
  // be the selection.
  EXPECT_EQ(c.Customer, "30: Bob Jones");
  EXPECT_FALSE(c.ClearData);
  // The next report runs to the end of its day again.
  EXPECT_EQ(c.Ending.time(), QTime(23, 59));
  EXPECT_EQ(dialog.ToTimeEdit()->text(), "11:59 PM");
}

TEST(ReportDialog, VisibilityByReportType) {
  TfrmReports d;
  struct TCase {
    int type;
    bool clear, customer, plu;
  } cases[] = {{rtTransactionsAll, true, false, false},
               {rtTransactionsOne, true, true, false},
               {rtCustomer, false, false, false},
               {rtPLU, false, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.type);
    d.ReportTypeBox()->setCurrentIndex(c.type);
    // The dialog is never shown in this test, so isVisible() would be false for every child;
    // isHidden() tells only whether the widget itself was hidden.
    EXPECT_EQ(!d.ClearDataCheck()->isHidden(), c.clear);
    EXPECT_EQ(!d.CustomerBox()->isHidden(), c.customer);
    EXPECT_EQ(!d.CustomerLabel()->isHidden(), c.customer);
    for (QWidget* w : std::initializer_list<QWidget*>{d.FromPluEdit(), d.ToPluEdit(), d.FromPluLabel(),
                                                      d.ToPluLabel()})
      EXPECT_EQ(!w->isHidden(), c.plu);
  }
}

TEST(ReportDialog, PLUEditsTakeDigitsOnlyAndClearDataAsks) {
  TfrmReports d;
  d.FromPluEdit()->clear();
  d.FromPluEdit()->insert("12a3");   // refused as a whole: not digits
  d.FromPluEdit()->insert("1234567890123456789");
  // The refused insert left the field empty, and the 19 digits of the next one are cut to the
  // first 18.
  EXPECT_EQ(d.FromPluEdit()->text(), "123456789012345678");
  d.FromPluEdit()->backspace();
  EXPECT_EQ(d.FromPluEdit()->text(), "12345678901234567");

  testkit::MessageBoxRecorder boxes;
  // Only one answer is queued: the first click gets No, the second finds the queue empty and gets
  // the recorder's default for Yes/No boxes, Yes.
  boxes.Answer(TMessageAnswer::No);
  d.ClearDataCheck()->click();
  EXPECT_FALSE(d.ClearDataCheck()->isChecked());
  d.ClearDataCheck()->click();  // Yes
  EXPECT_TRUE(d.ClearDataCheck()->isChecked());
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].Text,
            "This option is not reversible. Are you sure you want to clear your customer data? "
            "(Note that this will only clear data that's currently being displayed.)");
  EXPECT_EQ(boxes.Boxes()[0].Icon, TMessageIcon::Information);
  EXPECT_EQ(boxes.Boxes()[0].Buttons, TMessageButtons::YesNo);
}

}  // namespace
}  // namespace vantrel
