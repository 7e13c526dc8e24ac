// Styled text in Qt's text documents: a font as a character format and
// back, and a whole styled text into a document and back. Fonts round-trip
// by name, size, bold, italic, underline and colour.
#pragma once

#include <QTextCharFormat>

#include "app/core/styled_text.h"

class QTextDocument;

namespace vantrel {

QTextCharFormat CharFormat(const TFont& font);
TFont FontOf(const QTextCharFormat& format);

// Replaces the document's content.
void StyledTextToDocument(const TStyledText& text, QTextDocument& document);
TStyledText DocumentToStyledText(const QTextDocument& document);

}  // namespace vantrel
