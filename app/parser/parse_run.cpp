// The parse run over chosen log files.
#include "app/parser/parse_run.h"

#include <QFile>

#include <string>

#include "app/core/code_page.h"
#include "app/core/log_text.h"
#include "app/core/program_folder.h"
#include "app/parser/receipt_tables.h"
#include "classlib/exceptions.h"

namespace vantrel {

QString AlreadyParsedQuestion(const QString& path) {
  return QStringLiteral(
             "The log file ~ has already been processed! Are you sure you want to parse it "
             "again? This could cause duplicate data.")
      .replace(u'~', path);
}

QStringList ReadLogLines(const QString& path) {
  TStyledText text;
  ReadLogFile(path, text);
  QStringList lines;
  lines.reserve(text.LineCount());
  for (const TTextLine& line : text.Lines()) lines.append(line.Text());
  return lines;
}

QString ActivityLogTime(const QDateTime& now) {
  return FormatDateTimeText(QStringLiteral("mm/dd/yyyy hh:mm AM/PM"), now);
}

void AppendActivityLog(const QString& line) {
  const QString path = ProgramFile(QString::fromLatin1(kActivityLogName));
  QFile log(path);
  const std::string bytes = ToWindows1252(line) + "\r\n";
  // A short write counts as a failure, and flush() is part of the check because QFile buffers:
  // write() can accept all the bytes and the error appear only when they are passed on to the
  // system.
  if (!log.open(QIODevice::WriteOnly | QIODevice::Append) ||
      log.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !log.flush())
    throw classlib::EInOutError("Cannot write " + path.toStdString() + ": " +
                                log.errorString().toStdString());
}

int ParseLogLines(const QStringList& lines, const TDescriptorLists& lists, TReceiptSink& sink) {
  int receipts = 0;
  CutReceiptBlocks(lines, [&](const QStringList& block) {
    // Only blocks for which ParseTransaction answers true are counted, so the result can be lower
    // than the number of blocks cut.
    if (ParseTransaction(block, lists, sink)) ++receipts;
  });
  return receipts;
}

// `tables` has two roles here: it keeps the record of parsed files and is the sink that receives
// the receipts.
void ParseLogFiles(const QStringList& files, const TDescriptorLists& lists, TReceiptTables& tables,
                   const TParseRunHooks& hooks) {
  for (const QString& path : files) {
    bool parsedBefore = false;
    try {
      // If this throws, parsedBefore stays false and the file is parsed without a question.
      parsedBefore = tables.FindOrAddParsed(path);
    } catch (const std::exception&) {
      // The bookkeeping only warns of a second parse; the file is parsed anyway.
    }
    // An unset AskParseAgain counts as No, so a run without that hook skips files parsed before.
    if (parsedBefore && !(hooks.AskParseAgain && hooks.AskParseAgain(AlreadyParsedQuestion(path))))
      continue;
    ParseLogLines(ReadLogLines(path), lists, tables);
    // Reached only once the parse has returned, so a skipped file, or one whose reading or parsing
    // throws, gets no activity line.
    AppendActivityLog(ActivityLogTime(hooks.Now()) + u'\t' + QStringLiteral("Parsed Customer File") +
                      u'\t' + path);
  }
}

}  // namespace vantrel
