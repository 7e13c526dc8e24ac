// Shows a styled text in a read-only QTextEdit and keeps it in step: every
// append to the text is appended to the control in its font, a clear clears
// it. The text stays the truth (it is what the logs save); the control only
// mirrors it. Appends are gathered and reach the control together (at
// ShowEnd, or when the event loop next runs): a burst of thousands of lines
// then costs a few control edits instead of one per line.
#pragma once

#include <QObject>
#include <QTextCharFormat>
#include <QTextCursor>

#include "app/core/styled_text.h"
#include "app/widgets/text_format.h"

class QTextEdit;

namespace vantrel {

class TStyledTextView {
 public:
  // Shows what `text` holds now and follows it from then on. Both must
  // outlive the view; the view takes over the text's observers.
  TStyledTextView(TStyledText& text, QTextEdit& edit);
  ~TStyledTextView();
  TStyledTextView(const TStyledTextView&) = delete;
  TStyledTextView& operator=(const TStyledTextView&) = delete;

  // Redraws the control from the text.
  void Render();
  // Brings the control up to date and scrolls to the end.
  void ShowEnd();
  // Brings the control up to date.
  void Flush();

 private:
  void Append(const QString& text, const TFont& font);

  TStyledText& text_;
  QTextEdit& edit_;
  QTextCursor cursor_;
  QString pending_;
  TFont pendingFont_;
  bool flushQueued_ = false;
  // The queued flush's receiver: it goes with the view, and the flush with it.
  QObject flushContext_;
};

}  // namespace vantrel
