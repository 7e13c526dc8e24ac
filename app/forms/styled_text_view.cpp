#include "app/forms/styled_text_view.h"

#include <QTextDocument>
#include <QTextEdit>

namespace vantrel {

TStyledTextView::TStyledTextView(TStyledText& text, QTextEdit& edit)
    : text_(text), edit_(edit) {
  // The display can hold megabytes of text between rotations; an undo
  // history of it would double the memory for nothing.
  edit_.setUndoRedoEnabled(false);
  cursor_ = QTextCursor(edit_.document());
  Render();
  text_.OnAppend = [this](const QString& s, const TFont& f) { Append(s, f); };
  text_.OnClear = [this] {
    pending_.clear();
    edit_.clear();
  };
}

TStyledTextView::~TStyledTextView() {
  text_.OnAppend = nullptr;
  text_.OnClear = nullptr;
}

void TStyledTextView::Append(const QString& text, const TFont& font) {
  if (!pending_.isEmpty() && !(font == pendingFont_)) Flush();
  pendingFont_ = font;
  // The text model ends a line at CR LF, a lone CR or a lone LF; the
  // control's paragraph break is "\n". A CR LF split over two appends is
  // two line ends in the model too.
  const qsizetype from = pending_.size();
  pending_ += text;
  for (qsizetype i = from; i < pending_.size(); ++i) {
    if (pending_[i] != u'\r') continue;
    if (i + 1 < pending_.size() && pending_[i + 1] == u'\n') pending_.remove(i, 1);
    else pending_[i] = u'\n';
  }
  if (!flushQueued_) {
    flushQueued_ = true;
    QMetaObject::invokeMethod(&flushContext_, [this] { Flush(); }, Qt::QueuedConnection);
  }
}

void TStyledTextView::Flush() {
  flushQueued_ = false;
  if (pending_.isEmpty()) return;
  cursor_.movePosition(QTextCursor::End);
  cursor_.insertText(pending_, CharFormat(pendingFont_));
  pending_.clear();
}

void TStyledTextView::Render() {
  pending_.clear();
  edit_.clear();
  cursor_ = QTextCursor(edit_.document());
  for (const TTextLine& line : text_.Lines()) {
    for (const TTextRun& run : line.Runs) cursor_.insertText(run.Text, CharFormat(run.Font));
    if (line.Ended) cursor_.insertText(QStringLiteral("\n"), CharFormat(line.EndFont));
  }
}

void TStyledTextView::ShowEnd() {
  Flush();
  edit_.moveCursor(QTextCursor::End);
  edit_.ensureCursorVisible();
}

}  // namespace vantrel
