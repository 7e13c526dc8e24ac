// Saved forms of the styled text: rich text (RTF) and plain text.
//
// The RTF writer produces one font table, one colour table and a run of
// character-format words before each run of text; the reader takes that back
// and the common subset a rich-text control writes (groups, font and colour
// tables, \par, \line, \tab, \'xx, \uN with \uc fallbacks, ignored
// destinations). Plain text is Windows-1252 with CR LF line ends.
#pragma once

#include <string>
#include <string_view>

#include "app/core/styled_text.h"

namespace vantrel {

std::string WriteRtf(const TStyledText& text);

// Replaces `out` with the document. Damaged input never fails: what can be
// read is kept, unknown words and groups are skipped, missing braces close at
// the end. Text before any font word is in `defaultFont`'s name at 12 points.
void ReadRtf(std::string_view rtf, TStyledText& out, const TFont& defaultFont = TFont());

std::string WritePlainText(const TStyledText& text);
// Replaces `out` with the lines of `bytes` (CR LF, CR or LF ends a line),
// all in `font`.
void ReadPlainText(std::string_view bytes, TStyledText& out, const TFont& font);

// True when `bytes` opens as an RTF document ("{\rtf").
bool LooksLikeRtf(std::string_view bytes);

// What a rich-text control does when loading: RTF when it looks like RTF,
// else plain text in `font`.
void ReadRichOrPlain(std::string_view bytes, TStyledText& out, const TFont& font);

// A saved log file read back as ReadRichOrPlain reads it, in the default
// font: what the log viewer shows and the receipt parser reads, line for
// line. Raises a classlib stream error naming the file when it can't be read.
void ReadLogFile(const QString& path, TStyledText& out);

}  // namespace vantrel
