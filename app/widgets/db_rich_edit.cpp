/*
 * Shows a field as styled text in a read-only view and edits a copy of it in a modal dialog. The
 * binding's callbacks load the field into text_ and write text_ back as RTF; the view and the
 * dialog are both filled from text_. Edit reads the dialog's document only after a confirmation,
 * enters edit through the binding, and then updates text_, the view and the field in that order.
 */
#include "app/widgets/db_rich_edit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/log_text.h"
#include "app/widgets/data_aware.h"
#include "app/widgets/text_format.h"
#include "classlib/dataset/fields.h"

namespace vantrel {

TRichTextEditor::TRichTextEditor(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Edit Rich Text"));
  auto* layout = new QVBoxLayout(this);
  auto* tools = new QHBoxLayout;
  btnBold = new QPushButton(QStringLiteral("B"), this);
  btnItalic = new QPushButton(QStringLiteral("I"), this);
  btnUnderline = new QPushButton(QStringLiteral("U"), this);
  for (QPushButton* b : {btnBold, btnItalic, btnUnderline}) {
    b->setCheckable(true);
    tools->addWidget(b);
  }
  tools->addStretch();
  layout->addLayout(tools);
  Editor = new QTextEdit(this);
  // Pasted text loses its own formatting; the style buttons and a formatted document loaded by
  // code still work.
  Editor->setAcceptRichText(false);
  layout->addWidget(Editor);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnBold, &QPushButton::toggled, this,
          [this](bool on) { Editor->setFontWeight(on ? QFont::Bold : QFont::Normal); });
  connect(btnItalic, &QPushButton::toggled, Editor, &QTextEdit::setFontItalic);
  connect(btnUnderline, &QPushButton::toggled, Editor, &QTextEdit::setFontUnderline);
  resize(480, 320);
}

// The callbacks use text_ and Display, which are both set up after binding_, so none of them may
// run before the constructor has finished.
TDBRichEdit::TDBRichEdit(QWidget* parent)
    : QWidget(parent),
      binding_(
          [this] {
            classlib::TField* f = binding_.Field();
            // Cleared first, so a null field shows as an empty text instead of the previous
            // record's.
            text_.Clear();
            if (!f->IsNull()) ReadRichOrPlain(f->AsString(), text_, TFont());
            StyledTextToDocument(text_, *Display->document());
          },
          [this] { binding_.Field()->SetAsString(WriteRtf(text_)); },
          [this] { return [] {}; }) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Display = new QTextEdit(this);
  Display->setReadOnly(true);
  btnEdit = new QPushButton(QStringLiteral("..."), this);
  layout->addWidget(Display);
  layout->addWidget(btnEdit, 0, Qt::AlignTop);
  connect(btnEdit, &QPushButton::clicked, this, &TDBRichEdit::Edit);
}

void TDBRichEdit::Edit() {
  if (binding_.Field() == nullptr) return;
  TRichTextEditor editor(this);
  StyledTextToDocument(text_, *editor.Editor->document());
  const bool confirmed = RunEditor ? RunEditor(editor) : editor.exec() == QDialog::Accepted;
  if (!confirmed) return;
  const TStyledText edited = DocumentToStyledText(*editor.Editor->document());
  // Entering edit reloads the field into text_; the edited text goes in after.
  if (!binding_.UserChanged(/*writeNow=*/false)) return;
  text_ = edited;
  StyledTextToDocument(text_, *Display->document());
  // UserChanged was told not to write, so the field is written here, once text_ holds the edited
  // text.
  DataAwareCall([&] { binding_.Field()->SetAsString(WriteRtf(text_)); });
}

}  // namespace vantrel
