// The data-aware rich-text memo: shows the field's rich text (RTF, or plain
// text when the field holds no RTF) and edits it in a window of its own,
// "Edit Rich Text". OK there stores the edited text as RTF (our writer) and
// puts the dataset into edit; Cancel changes nothing.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

#include "app/core/styled_text.h"
#include "app/widgets/db_controls.h"

class QTextEdit;
class QPushButton;

namespace vantrel {

class TRichTextEditor : public QDialog {
  Q_OBJECT

 public:
  explicit TRichTextEditor(QWidget* parent = nullptr);
  QTextEdit* Editor;
  QPushButton* btnBold;
  QPushButton* btnItalic;
  QPushButton* btnUnderline;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

class TDBRichEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TDBRichEdit(QWidget* parent = nullptr);
  TFieldBinding& Binding() { return binding_; }

  // Opens "Edit Rich Text" on the shown text. Tests replace `RunEditor`,
  // which answers whether the user confirmed.
  void Edit();
  std::function<bool(TRichTextEditor&)> RunEditor;

  QTextEdit* Display;
  QPushButton* btnEdit;

 private:
  TFieldBinding binding_;
  TStyledText text_;
};

}  // namespace vantrel
