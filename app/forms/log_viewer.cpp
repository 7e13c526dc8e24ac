/*
 * Shows a log file in one text control and the result of "Find All" in a second one on another
 * tab. Printing, copying and searching act on the control whose tab is in front. Find, "Find Next"
 * and a double click on a result share lastFind_, and SearchIn and TextNotFound call each other to
 * wrap a search around the text. FindAll reads again the file that OpenLog named, so a log has to
 * be opened first.
 */
#include "app/forms/log_viewer.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "app/core/log_text.h"
#include "app/forms/message_box.h"
#include "app/forms/styled_text_view.h"
#include "app/report/report_output.h"

namespace vantrel {

namespace {

void Show(QTextEdit* edit, TStyledText& text) {
  TStyledTextView view(text, *edit);
  view.Flush();
}

// The log's line count: the open line after the last break counts only
// when it holds text.
int LogLineCount(const TStyledText& text) {
  // A text of two lines that ends with a break has three lines here, the last one empty, and
  // counts as 2. A text with a single empty line still counts as 1.
  const int n = text.LineCount();
  return n > 1 && text.Line(n - 1).Runs.empty() ? n - 1 : n;
}

QTextEdit* MakeDisplay(QWidget* page) {
  auto* edit = new QTextEdit(page);
  edit->setReadOnly(true);
  edit->setUndoRedoEnabled(false);
  edit->setLineWrapMode(QTextEdit::NoWrap);
  auto* layout = page->layout() != nullptr ? page->layout() : new QVBoxLayout(page);
  layout->addWidget(edit);
  return edit;
}

// Forwards double clicks on a control's text to the viewer.
class TDoubleClickFilter : public QObject {
 public:
  // The text control is the filter's parent and deletes it, so nobody else has to own it.
  TDoubleClickFilter(QTextEdit* edit, std::function<void(int line)> onLine)
      : QObject(edit), edit_(edit), onLine_(std::move(onLine)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // The filter sits on the viewport, so the mouse position is already in the coordinates
      // cursorForPosition expects. Each line is one text block, counted from 0.
      onLine_(edit_->cursorForPosition(mouse->position().toPoint()).blockNumber());
      // Swallows the event, or the control would go on to select the word under the mouse.
      return true;
    }
    return false;
  }

 private:
  QTextEdit* edit_;
  std::function<void(int)> onLine_;
};

}  // namespace

TLogViewer::TLogViewer(const TViewerPages& pages, const QString& viewerFont)
    : pages_(pages), viewerFont_(viewerFont) {
  edtDisplay = MakeDisplay(pages_.TabControl->widget(pages_.ViewLogsIndex));
  edtFindAll = MakeDisplay(pages_.TabControl->widget(pages_.FindAllIndex));
  ShowFindAllTab(false);
  for (QTextEdit* edit : {edtDisplay, edtFindAll})
    connect(edit, &QTextEdit::selectionChanged, edit, [edit] { edit->setFocus(); });
  // Mouse events of a QTextEdit arrive at its viewport, so a filter on the control itself would
  // not see the double clicks.
  edtFindAll->viewport()->installEventFilter(new TDoubleClickFilter(
      edtFindAll, [this](int line) { GuardedCall([&] { edtFindAllDblClick(line); }); }));
}

TLogViewer::~TLogViewer() = default;

QTextEdit* TLogViewer::ActiveControl() const { return FindAllActive() ? edtFindAll : edtDisplay; }

bool TLogViewer::FindAllActive() const {
  return pages_.TabControl->currentIndex() == pages_.FindAllIndex;
}

void TLogViewer::ShowFindAllTab(bool visible) {
  pages_.TabControl->setTabVisible(pages_.FindAllIndex, visible);
}

void TLogViewer::OpenLog(const QString& fileName) {
  fileName_ = fileName;
  pages_.TabControl->setCurrentIndex(pages_.ViewLogsIndex);
  // The old results carry line numbers of the log shown before and would lead to wrong lines in
  // the new one.
  ShowFindAllTab(false);
  edtDisplay->clear();
  TStyledText text;
  ReadLogFile(fileName, text);
  Show(edtDisplay, text);
  SetFontName(edtDisplay, viewerFont_);
  // The caret is where SearchIn starts, so the first search in a new log begins at the top.
  edtDisplay->moveCursor(QTextCursor::Start);
  // Set last: if reading the file raises, the flag stays as it was.
  logOpen_ = true;
}

void TLogViewer::PrintTo(QPrinter& printer) {
  printer.setDocName(QFileInfo(fileName_).fileName());
  // The controls never wrap (a receipt's columns stay as printed), which a
  // printout must not copy: a copy of the text wraps at the paper's width.
  const std::unique_ptr<QTextDocument> copy(ActiveControl()->document()->clone());
  QTextOption option = copy->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  copy->setDefaultTextOption(option);
  copy->print(&printer);
}

void TLogViewer::PrintClick() {
  // When PrinterNames is set, its list replaces the system's.
  const QStringList printers = PrinterNames ? PrinterNames() : SystemPrinterNames();
  if (printers.isEmpty()) {
    // The dialog would offer only "Print to File", writing where nobody looks.
    ShowMessageBox(
        QStringLiteral("No printer was found. Install or start a printer to print the log."),
        TMessageIcon::Warning, TMessageButtons::Ok, pages_.TabControl);
    return;
  }
  QPrinter printer;
  QPrintDialog dialog(&printer, pages_.TabControl);
  if (dialog.exec() == QDialog::Accepted) PrintTo(printer);
}

void TLogViewer::CopyClick() { ActiveControl()->copy(); }

void TLogViewer::SelectAllClick() { ActiveControl()->selectAll(); }

void TLogViewer::FindClick() {
  QTextEdit* edit = ActiveControl();
  QTextCursor c = edit->textCursor();
  // Leaves the caret at the moving end of the selection, and the next search starts from there.
  c.clearSelection();
  edit->setTextCursor(c);
  if (!findDialog_) {
    findDialog_ = std::make_unique<TFindDialog>(pages_.TabControl);
    findDialog_->OnFind = [this](const TFindSettings& s) { GuardedCall([&] { Find(s); }); };
  }
  // The dialog is made once and reused, so the last search's text and choices have to be reset
  // each time it is opened.
  findDialog_->SetSettings(TFindSettings());
  findDialog_->show();
}

void TLogViewer::Find(const TFindSettings& settings) {
  // Stored before the search, so FindNextClick can repeat it even when nothing was found.
  lastFind_ = settings;
  SearchIn(ActiveControl());
}

void TLogViewer::FindNextClick() { SearchIn(ActiveControl()); }

void TLogViewer::SearchIn(QTextEdit* edit) {
  QTextDocument::FindFlags flags;
  if (lastFind_.MatchCase) flags |= QTextDocument::FindCaseSensitively;
  if (!lastFind_.Down) flags |= QTextDocument::FindBackward;
  // find starts beyond the cursor's selection. As a match is left selected, the same search run
  // again moves on to the next one. An empty text gives a null cursor and is treated as not found.
  const QTextCursor found =
      lastFind_.Text.isEmpty() ? QTextCursor()
                               : edit->document()->find(lastFind_.Text, edit->textCursor(), flags);
  if (found.isNull()) {
    TextNotFound(edit);
    return;
  }
  // A match ends the wrapping, so the next failure starts again with the first step of
  // TextNotFound.
  iFindLoop = 0;
  edit->setTextCursor(found);
  edit->setFocus();
}

// Wraps a failed search in at most two more tries, with iFindLoop as the step. The first failure
// searches again from the start, the second from the last line, and the third shows the message
// and resets the step. A downward search from the middle thus finds earlier matches in step 0, and
// an upward one finds later matches in step 1. The reset is what ends the recursion.
void TLogViewer::TextNotFound(QTextEdit* edit) {
  QTextCursor c(edit->document());
  switch (iFindLoop) {
    case 0:
      iFindLoop = 1;
      c.movePosition(QTextCursor::Start);
      edit->setTextCursor(c);
      SearchIn(edit);
      break;
    case 1: {
      iFindLoop = 2;
      const QTextBlock last = edit->document()->lastBlock();
      // A block's length includes its end mark: a last line "abc" has length 4 and puts the caret
      // at offset 3, an empty one at 0. The offset is capped at 255.
      c.setPosition(last.position() + std::min(255, std::max(0, last.length() - 1)));
      edit->setTextCursor(c);
      SearchIn(edit);
      break;
    }
    default:
      iFindLoop = 0;
      ShowMessageBox(QStringLiteral("The text \"") + lastFind_.Text + QStringLiteral("\" was not found!"),
                     TMessageIcon::Information);
  }
}

void TLogViewer::miFindAllClick() {
  TdlgFindAll dialog(pages_.TabControl);
  // When ExecFindAll is set it decides in place of the modal dialog. Either way the dialog object
  // is still alive, so its fields can be read on the next line.
  const bool ok = ExecFindAll ? ExecFindAll(dialog) : dialog.exec() == QDialog::Accepted;
  if (ok) FindAll(dialog.FindTextEdit()->text(), dialog.MatchCaseCheck()->isChecked());
}

void TLogViewer::FindAll(const QString& text, bool matchCase) {
  // Kept for edtFindAllDblClick, which searches for the same text in the log.
  findAllText_ = text;
  findAllMatchCase_ = matchCase;
  edtFindAll->clear();
  TStyledText log;
  ReadLogFile(fileName_, log);
  const int count = LogLineCount(log);
  const int width = static_cast<int>(QString::number(count).size());
  const QString upper = text.toUpper();
  std::vector<int> kept;
  for (int i = count - 1; i >= 0; --i) {
    const QString line = log.Line(i).Text();
    // Without match case both sides are compared in upper case. An empty text is contained in
    // every line, so it lists the whole log.
    if (matchCase ? line.contains(text) : line.toUpper().contains(upper)) kept.push_back(i);
  }
  if (kept.empty()) {
    ShowMessageBox(u'"' + text + QStringLiteral("\" not found!"), TMessageIcon::Information);
    return;
  }
  TStyledText result;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const TTextLine& line = log.Line(*it);
    // The break goes before each result but the first, so no empty line trails the list. A line
    // without runs has no first font and lends its end font.
    if (it != kept.rbegin()) result.AppendLineBreak(line.Runs.empty() ? line.EndFont : line.Runs[0].Font);
    const TFont& first = line.Runs.empty() ? line.EndFont : line.Runs[0].Font;
    result.AppendUnbroken(QStringLiteral("Line ") +
                              QStringLiteral("%1").arg(*it + 1, width, 10, QLatin1Char('0')) +
                              QStringLiteral(": "),
                          first);
    for (const TTextRun& run : line.Runs) result.AppendUnbroken(run.Text, run.Font);
  }
  Show(edtFindAll, result);
  SetFontName(edtFindAll, viewerFont_);
  edtFindAll->moveCursor(QTextCursor::Start);
  ShowFindAllTab(true);
  pages_.TabControl->setCurrentIndex(pages_.FindAllIndex);
}

void TLogViewer::edtFindAllDblClick(int line) {
  const QString text = edtFindAll->document()->findBlockByNumber(line).text();
  QTextCursor c(edtDisplay->document());
  // Puts the caret at the start of the last line first, so the view reaches a target further up by
  // scrolling upward. The caret also stays here when the target line doesn't exist.
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::StartOfBlock);
  edtDisplay->setTextCursor(c);
  edtDisplay->ensureCursorVisible();
  pages_.TabControl->setCurrentIndex(pages_.ViewLogsIndex);
  bool ok = false;
  int number = text.mid(5, text.indexOf(u':') - 5).toInt(&ok);
  if (!ok) number = 1;
  const QTextBlock target = edtDisplay->document()->findBlockByNumber(number - 1);
  if (target.isValid()) {
    // At the start of the line, so the downward search below selects the first match in it.
    c.setPosition(target.position());
    edtDisplay->setTextCursor(c);
  }
  // Replaces the last search, so "Find Next" goes on from here with the "Find All" text, always
  // downward.
  lastFind_ = {findAllText_, findAllMatchCase_, true};
  SearchIn(edtDisplay);
}

void TLogViewer::CloseFindAllClick() {
  pages_.TabControl->setCurrentIndex(pages_.ViewLogsIndex);
  ShowFindAllTab(false);
}

void TLogViewer::SetFontName(QTextEdit* edit, const QString& name) {
  const int position = edit->textCursor().position();
  QTextCursor all(edit->document());
  all.select(QTextCursor::Document);
  // Only the family is set in this format, and merging changes nothing else, so sizes, colours and
  // styles from the log remain.
  QTextCharFormat format;
  format.setFontFamilies({name});
  all.mergeCharFormat(format);
  QTextCursor caret(edit->document());
  // characterCount includes the final block's end mark, so the last valid position is one less; in
  // an empty document that is 0. Any selection is dropped.
  caret.setPosition(std::min(position, edit->document()->characterCount() - 1));
  edit->setTextCursor(caret);
}

void TLogViewer::FontClick(const QString& caption) {
  // Menu captions may hold a shortcut mark: "&Courier" becomes "Courier". The name is kept, so
  // logs opened and result lists made later use it too.
  viewerFont_ = QString(caption).remove(u'&');
  SetFontName(edtDisplay, viewerFont_);
  SetFontName(edtFindAll, viewerFont_);
}

}  // namespace vantrel
