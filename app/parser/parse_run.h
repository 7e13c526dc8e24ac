// The parse of saved logs into the transaction tables, apart from the
// dialogs that choose the files and answer its question.
//
// For each file, in the order given: the Parsed bookkeeping (errors
// ignored; a file already parsed is asked about, and "No" skips it), the
// file read as the display shows it (rich or plain text, one line per
// paragraph), its blocks parsed, and a line added to the activity log. An
// error while reading a file, parsing or writing the log stops the run with
// the exception; rows already posted stay.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/core/date_text.h"
#include "app/parser/receipt_grammar.h"

namespace vantrel {

class TReceiptTables;

inline constexpr char kActivityLogName[] = "Customer Parse.log";

// "The log file ~ has already been processed! ..." with ~ the path.
QString AlreadyParsedQuestion(const QString& path);

// The lines of a saved log (RTF or plain text) as the display shows them.
// Raises classlib::EFOpenError (or another stream error) naming the file.
QStringList ReadLogLines(const QString& path);

// Appends `line` and CR LF to the activity log in the program folder
// (Windows-1252), creating it when missing; raises classlib::EInOutError.
void AppendActivityLog(const QString& line);
// "mm/dd/yyyy hh:mm AM/PM" of `now`.
QString ActivityLogTime(const QDateTime& now);

struct TParseRunHooks {
  // Answers the question about a file already parsed: true for Yes.
  std::function<bool(const QString& question)> AskParseAgain;
  TClock Now = SystemNow;
};

// Parses the receipts of one log's lines; answers how many it made.
int ParseLogLines(const QStringList& lines, const TDescriptorLists& lists, TReceiptSink& sink);

// The whole run over `files`.
void ParseLogFiles(const QStringList& files, const TDescriptorLists& lists, TReceiptTables& tables,
                   const TParseRunHooks& hooks);

}  // namespace vantrel
