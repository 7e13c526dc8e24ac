// The log viewer: Find All numbering and the jump, match case, the
// wrap-around and its message, the font change, printing to a PDF, and a
// log that cannot be opened.
#include "app/forms/log_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPrinter>
#include <QPageSize>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include "app/core/log_text.h"
#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"
#include "classlib/streams.h"

namespace vantrel {
namespace {

// Each test gets its own folder, message recorder, tab control and viewer. The viewer keeps a
// pointer to the tab control, so it is declared last: members are destroyed in reverse order, and
// the viewer goes while its tabs still exist.
class LogViewerTest : public ::testing::Test {
 protected:
  LogViewerTest() {
    // The order of the captions fixes the page indexes: "View Logs" becomes 2 and "Find All" 3,
    // the numbers handed to the viewer below.
    for (const char* caption : {"Machines", "General", "View Logs", "Find All"})
      tabs.addTab(new QWidget, QString::fromLatin1(caption));
    viewer = std::make_unique<TLogViewer>(TViewerPages{&tabs, 2, 3}, QStringLiteral("Courier New"));
  }

  // A plain-text log of the lines.
  QString PlainLog(const QStringList& lines) {
    // The name is the same for each call, so a second log in one test replaces the first on disk.
    const QString path = home.File(QStringLiteral("log.txt"));
    // The last line ends with CR LF too, so the display holds one empty paragraph more than there
    // are lines.
    testkit::TempHome::WriteAll(path, (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdString());
    return path;
  }
  QString SelectedIn(QTextEdit* edit) { return edit->textCursor().selectedText(); }
  int SelectedLine(QTextEdit* edit) { return edit->textCursor().block().blockNumber(); }

  testkit::TempHome home;
  testkit::MessageBoxRecorder boxes;
  QTabWidget tabs;
  std::unique_ptr<TLogViewer> viewer;
};

// The log has 1234 lines so that the numbers need four digits, which shows the padding with zeros,
// and so that one match lies far down the text.
TEST_F(LogViewerTest, FindAllNumbersLinesAndTheJumpSelectsTheMatch) {
  QStringList lines;
  for (int i = 1; i <= 1234; ++i) lines.append(QStringLiteral("line %1 text").arg(i));
  lines[6] = QStringLiteral("ITEM needle 7");
  lines[1199] = QStringLiteral("needle at 1200");
  viewer->OpenLog(PlainLog(lines));
  // 1234 lines and the empty paragraph after the last line end.
  EXPECT_EQ(viewer->DisplayEdit()->document()->blockCount(), 1235);
  EXPECT_FALSE(tabs.isTabVisible(3));

  viewer->FindAll(QStringLiteral("Needle"), false);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(tabs.isTabVisible(3));
  EXPECT_EQ(tabs.currentIndex(), 3);
  // The text is compared whole, so lines without a match and a trailing empty line would both fail
  // here.
  EXPECT_EQ(viewer->FindAllEdit()->toPlainText(),
            QStringLiteral("Line 0007: ITEM needle 7\nLine 1200: needle at 1200"));
  // The active control is the result list while its page shows.
  viewer->SelectAllClick();
  EXPECT_FALSE(SelectedIn(viewer->FindAllEdit()).isEmpty());
  // The log behind the result page must stay unselected, or Select All reached the wrong control.
  EXPECT_TRUE(SelectedIn(viewer->DisplayEdit()).isEmpty());

  viewer->edtFindAllDblClick(0);
  EXPECT_EQ(tabs.currentIndex(), 2);
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 6);
  // The search was for "Needle" without match case, so the selection shows the log's own spelling.
  EXPECT_EQ(SelectedIn(viewer->DisplayEdit()), QStringLiteral("needle"));
  viewer->edtFindAllDblClick(1);
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 1199);

  viewer->CloseFindAllClick();
  EXPECT_FALSE(tabs.isTabVisible(3));
  EXPECT_EQ(tabs.currentIndex(), 2);
}

// The same text is searched twice, first with match case and then without, so that only the flag
// decides between the message and the result.
TEST_F(LogViewerTest, FindAllMatchCase) {
  viewer->OpenLog(PlainLog({QStringLiteral("TOTAL 3.24"), QStringLiteral("CASH 5.00")}));
  viewer->FindAll(QStringLiteral("total"), true);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("\"total\" not found!"));
  // A search without a result must leave the page hidden, not show it empty.
  EXPECT_FALSE(tabs.isTabVisible(3));
  viewer->FindAll(QStringLiteral("total"), false);
  EXPECT_EQ(viewer->FindAllEdit()->toPlainText(), QStringLiteral("Line 1: TOTAL 3.24"));
  // Still the one box of the first search: a search that finds something adds none.
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// The paragraphs with a match are 1 ("abc") and 4 ("xabc"), counted from zero. One log serves the
// whole test, so each search starts where the one before left the caret.
TEST_F(LogViewerTest, FindNextWrapsAroundAndReportsATextFoundNowhere) {
  viewer->OpenLog(PlainLog({QStringLiteral("a"), QStringLiteral("abc"), QStringLiteral("b"),
                            QStringLiteral("c"), QStringLiteral("xabc")}));
  // The settings are the text, match case and the direction, true being down. Without match case
  // "ABC" finds "abc".
  viewer->Find({QStringLiteral("ABC"), false, true});
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 1);
  // The search goes on after the selected match; starting at its beginning would find paragraph 1
  // again.
  viewer->FindNextClick();
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 4);
  viewer->FindNextClick();  // past the last: from the top again
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 1);
  // The wrap passed through a failed search, and the success after it set the stage back to 0.
  EXPECT_EQ(viewer->FindStage(), 0);
  EXPECT_TRUE(boxes.Boxes().empty());

  // With match case no line holds "ABC", so this single call runs through all the stages and ends
  // in one message, not one for each stage.
  viewer->Find({QStringLiteral("ABC"), true, true});
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("The text \"ABC\" was not found!"));
  EXPECT_EQ(viewer->FindStage(), 0);
  viewer->FindNextClick();  // starts afresh: the stages once more, one message
  EXPECT_EQ(boxes.Boxes().size(), 2u);

  // Upwards, the second stage searches back from the end.
  viewer->Find({QStringLiteral("abc"), true, false});
  // Of the two matches, in paragraphs 1 and 4, a search going up from the end meets 4 first.
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 4);
}

// Follows the settings from both dialogs to the search: the find dialog through its real button,
// the Find All dialog through the function that stands in for running it.
TEST_F(LogViewerTest, DialogsHandTheirSettingsOn) {
  viewer->OpenLog(PlainLog({QStringLiteral("one"), QStringLiteral("two one")}));
  viewer->FindClick();
  TFindDialog* find = viewer->FindDialog();
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(find->isVisible());
  EXPECT_TRUE(find->FindTextEdit()->text().isEmpty());
  // Every "&" of a caption marks a key: a label's leads to its edit.
  for (QLabel* label : find->findChildren<QLabel*>()) {
    if (label->text().contains(u'&')) {
      EXPECT_EQ(label->buddy(), find->FindTextEdit()) << label->text().toStdString();
    }
  }
  // Without a label the loop above would check nothing and still pass.
  ASSERT_FALSE(find->findChildren<QLabel*>().isEmpty());
  find->FindTextEdit()->setText(QStringLiteral("one"));
  // The click must reach the viewer's search by itself; the test does not call Find here.
  find->FindNextButton()->click();
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 0);
  viewer->FindNextClick();  // F3: the dialog's settings were kept
  EXPECT_EQ(SelectedLine(viewer->DisplayEdit()), 1);

  // Stands in for the modal run of the dialog. Filling in the text and returning true is a user
  // who types and presses "Find All"; false would be a cancel.
  viewer->ExecFindAll = [](TdlgFindAll& dialog) {
    EXPECT_TRUE(dialog.FindAllButton()->isDefault());
    dialog.FindTextEdit()->setText(QStringLiteral("TWO"));
    return true;
  };
  viewer->miFindAllClick();
  // "TWO" finds "two one" because match case was left unticked. The log is short, so the line
  // number has a single digit and no zeros.
  EXPECT_EQ(viewer->FindAllEdit()->toPlainText(), QStringLiteral("Line 2: two one"));
}

// Changing the font must replace the family alone. The second line differs from the first in
// colour, size and weight, so a change that gave the whole text one format would show.
TEST_F(LogViewerTest, FontChangeKeepsCaretSizesAndColours) {
  TStyledText text;
  TFont red;
  red.Color = RGBColor(255, 0, 0);
  red.Size = 14;
  red.Style = fsBold;
  text.Append(QStringLiteral("plain line\r\n"), TFont());
  text.Append(QStringLiteral("red line\r\n"), red);
  const QString path = home.File(QStringLiteral("log.rtf"));
  testkit::TempHome::WriteAll(path, WriteRtf(text));
  viewer->OpenLog(path);
  QTextCursor caret = viewer->DisplayEdit()->textCursor();
  // "plain line" and its paragraph end take positions 0 to 10, so "red line" starts at 11 and 13
  // lies between its "e" and "d".
  caret.setPosition(13);
  viewer->DisplayEdit()->setTextCursor(caret);

  // Both "&" of the pair are dropped and the spaces around them stay, hence two spaces in the
  // expected name.
  viewer->FontClick(QStringLiteral("&Lucida && Mono"));
  EXPECT_EQ(viewer->ViewerFont(), QStringLiteral("Lucida  Mono"));
  EXPECT_EQ(viewer->DisplayEdit()->textCursor().position(), 13);
  // Formatting the text needs a selection of it; none may be left in the user's view.
  EXPECT_FALSE(viewer->DisplayEdit()->textCursor().hasSelection());
  QTextCursor probe(viewer->DisplayEdit()->document());
  // A cursor's format is that of the character before it, here the "d" at position 13.
  probe.setPosition(14);  // inside "red line"
  const QTextCharFormat f = probe.charFormat();
  EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{QStringLiteral("Lucida  Mono")});
  EXPECT_EQ(f.foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(f.fontPointSize(), 14);
  EXPECT_EQ(f.fontWeight(), QFont::Bold);
}

TEST_F(LogViewerTest, PrintsTheLogToAPdf) {
  // Only the check of the text needs this tool. The job name and the existence of the file are
  // tested before the skip, so they are covered without it.
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  viewer->OpenLog(PlainLog({QStringLiteral("FIRST LINE"), QStringLiteral("TOTAL 3.24")}));
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(home.File(QStringLiteral("out.pdf")));
  viewer->PrintTo(printer);
  EXPECT_EQ(printer.docName(), QStringLiteral("log.txt"));  // the job's name, not its path
  ASSERT_TRUE(QFile::exists(home.File(QStringLiteral("out.pdf"))));
  if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext is not installed";
  QProcess p;
  // The "-" makes pdftotext write to its standard output instead of a file.
  p.start(pdftotext, {home.File(QStringLiteral("out.pdf")), QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_TRUE(out.contains(QStringLiteral("FIRST LINE"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("TOTAL 3.24"))) << out.toStdString();
}

// Nothing of a line wider than the paper is lost on paper: a 12-point
// receipt line of 81 columns and a far longer one on A4 print whole, though
// the screen shows them unwrapped.
TEST_F(LogViewerTest, LinesWiderThanThePaperPrintWhole) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext is not installed";
  // 5 letters, 66 spaces and the 9 characters of the amount make 80; the "X" added below stands in
  // column 81 and is the first thing a cut line would lose.
  const QString total = QStringLiteral("TOTAL") + QString(66, QChar(u' ')) + QStringLiteral("$1,234.56");
  ASSERT_EQ(total.size(), 80);
  QString wide;
  // Thirty words of four characters, "W00 " to "W29 ", give 120 columns, and "LASTWORD" ends the
  // line at 128. Numbered words show in a failure where the text broke off.
  for (int i = 0; i < 30; ++i) wide += QStringLiteral("W%1 ").arg(i, 2, 10, QChar(u'0'));
  const QStringList lines{total + QStringLiteral("X"), wide + QStringLiteral("LASTWORD")};
  const QString rtf = home.File(QStringLiteral("log.rtf"));
  // A 12-point log as a collection window saves it.
  testkit::TempHome::WriteAll(
      rtf, "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier New;}}\\f0\\fs24 " +
               lines.join(QStringLiteral("\\par\n")).toStdString() + "\\par\n}");
  viewer->OpenLog(rtf);
  // Makes sure the whole line was loaded, so that a failure further down points to the printing.
  ASSERT_TRUE(viewer->DisplayEdit()->toPlainText().contains(QStringLiteral("LASTWORD")));
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  // Set here so that the paper's width does not depend on the system's default.
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setOutputFileName(home.File(QStringLiteral("wide.pdf")));
  viewer->PrintTo(printer);
  QProcess p;
  p.start(pdftotext, {home.File(QStringLiteral("wide.pdf")), QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  // Wrapping puts line breaks at places the test cannot foresee, and runs of spaces may come out
  // shorter. With all white space removed from both sides, only lost or reordered characters make
  // a difference.
  out.remove(QRegularExpression(QStringLiteral("\\s")));
  for (QString line : lines) {
    line.remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(out.contains(line)) << out.toStdString();
  }
}

// With no print service the print dialog would offer only a file: the
// viewer says there is no printer and opens no dialog.
TEST_F(LogViewerTest, PrintWithNoPrinterSaysSo) {
  viewer->OpenLog(PlainLog({QStringLiteral("x")}));
  // An empty list gives the same case on a machine that does have printers.
  viewer->PrinterNames = [] { return QStringList(); };
  // A dialog would wait for a user: one that opens is closed at once.
  QTimer closer;
  // A modal dialog runs its own event loop, in which this timer still fires. The test then fails
  // on its checks instead of hanging.
  closer.callOnTimeout([] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  closer.start(20);
  viewer->PrintClick();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_TRUE(boxes.Boxes()[0].Text.startsWith(QStringLiteral("No printer was found.")));
}

// A readable log is opened first, so an empty display afterwards proves that the failed opening
// cleared it.
TEST_F(LogViewerTest, ALogThatCannotBeReadLeavesTheDisplayCleared) {
  viewer->OpenLog(PlainLog({QStringLiteral("x")}));
  EXPECT_THROW(viewer->OpenLog(home.File(QStringLiteral("missing.rtf"))), classlib::EStreamError);
  EXPECT_TRUE(viewer->DisplayEdit()->toPlainText().isEmpty());
}

}  // namespace
}  // namespace vantrel
