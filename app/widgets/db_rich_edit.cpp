#include "app/widgets/db_rich_edit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/core/log_text.h"
#include "app/widgets/data_aware.h"
#include "classlib/dataset/fields.h"

namespace vantrel {

namespace {

QTextCharFormat FormatOf(const TFont& font) {
  QTextCharFormat f;
  f.setFontFamilies({font.Name});
  f.setFontPointSize(font.Size > 0 ? font.Size : 1);
  f.setFontWeight(font.Bold() ? QFont::Bold : QFont::Normal);
  f.setFontItalic(font.Italic());
  f.setFontUnderline(font.Underline());
  f.setForeground(QColor(ColorRed(font.Color), ColorGreen(font.Color), ColorBlue(font.Color)));
  return f;
}

TFont FontOf(const QTextCharFormat& f) {
  TFont font;
  const QStringList families = f.fontFamilies().toStringList();
  if (!families.isEmpty()) font.Name = families.first();
  if (f.fontPointSize() > 0) font.Size = qRound(f.fontPointSize());
  font.SetStyle(fsBold, f.fontWeight() >= QFont::Bold);
  font.SetStyle(fsItalic, f.fontItalic());
  font.SetStyle(fsUnderline, f.fontUnderline());
  if (f.hasProperty(QTextFormat::ForegroundBrush)) {
    const QColor c = f.foreground().color();
    font.Color = RGBColor(c.red(), c.green(), c.blue());
  }
  return font;
}

}  // namespace

void StyledTextToDocument(const TStyledText& text, QTextDocument& document) {
  document.clear();
  QTextCursor cursor(&document);
  for (const TTextLine& line : text.Lines()) {
    for (const TTextRun& run : line.Runs) cursor.insertText(run.Text, FormatOf(run.Font));
    if (line.Ended) cursor.insertText(QStringLiteral("\n"), FormatOf(line.EndFont));
  }
}

TStyledText DocumentToStyledText(const QTextDocument& document) {
  TStyledText text;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid()) text.AppendUnbroken(fragment.text(), FontOf(fragment.charFormat()));
    }
    if (block.next().isValid()) text.AppendLineBreak(FontOf(block.charFormat()));
  }
  return text;
}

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

TDBRichEdit::TDBRichEdit(QWidget* parent)
    : QWidget(parent),
      binding_(
          [this] {
            classlib::TField* f = binding_.Field();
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
  DataAwareCall([&] { binding_.Field()->SetAsString(WriteRtf(text_)); });
}

}  // namespace vantrel
