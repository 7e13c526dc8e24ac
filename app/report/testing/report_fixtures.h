// A transaction-style layout over in-memory rows for the report tests:
// customers (group on CheckNum with the customer's total owed in its
// header), one detail band per transaction with its stamp and amount, a
// sub-report of the transaction's lines, a summary with the report's total,
// and the page footer. The text of a PDF comes back through pdftotext.
#pragma once

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/report/report_engine.h"

namespace vantrel::testkit {

// Two sections, the second for negative amounts, which are put in brackets instead of getting a
// minus sign.
inline const QString kMoney = QStringLiteral("$#,0.00;($#,0.00)");

// Callers adjust the returned item where a band needs another rectangle, font, alignment or
// source.
inline TReportItem Item(TItemKind kind, double x, double width, const QString& text,
                        const QString& format = QString()) {
  return LineItem(kind, x, width, text, format);
}

// Positions are in points across a width of 540. The items of the group, detail and sub-report
// bands start at the same x values as the column headings, so a column moved in one band has to be
// moved in the others.
inline TReportLayout TransactionLayout() {
  using K = TItemKind;
  TReportLayout l;
  l.Title = QStringLiteral("Transaction by Customer");
  l.AttachmentName = QStringLiteral("Customer Report 03_07_2024");
  // Given a height so that it is painted as a box and not as a line. The title, from 4 to 24, and
  // the label, from 24 on, are placed inside it.
  TReportItem shape = Item(K::Shape, 0, 540, QString());
  shape.Rect.setHeight(40);
  TReportItem title = Item(K::Title, 0, 540, QString());
  title.Rect = QRectF(0, 4, 540, 20);
  title.Alignment = Qt::AlignCenter;
  title.Font.PointSize = 16;
  title.Font.Bold = true;
  TReportItem label = Item(K::Variable, 0, 540, QStringLiteral("HeaderLabel"));
  label.Rect.moveTop(24);
  label.Alignment = Qt::AlignCenter;
  l.TitleBand = {44, {shape, title, label}};
  l.ColumnHeader = {16,
                    {Item(K::Label, 0, 60, QStringLiteral("Customer")),
                     Item(K::Label, 60, 120, QStringLiteral("Name")),
                     Item(K::Label, 180, 120, QStringLiteral("Time Stamp")),
                     Item(K::Label, 300, 50, QStringLiteral("Code")),
                     Item(K::Label, 350, 110, QStringLiteral("Description")),
                     Item(K::Label, 460, 40, QStringLiteral("Amount")),
                     Item(K::Label, 500, 40, QStringLiteral("Quantity"))}};
  TReportGroup group;
  group.BreakField = QStringLiteral("CheckNum");
  // This sum stands above the rows it adds up, so its value has to be known before the group is
  // printed. Its scope stays at the default, unlike the summary's total, which covers the report.
  TReportItem owed = Item(K::Sum, 380, 110, QStringLiteral("Amount"), kMoney);
  owed.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  group.Header = {16,
                  {Item(K::Field, 0, 60, QStringLiteral("CheckNum")),
                   Item(K::Variable, 60, 200, QStringLiteral("CustomerName")),
                   Item(K::Label, 300, 80, QStringLiteral("Total Owed")), owed}};
  l.Groups.push_back(group);
  l.Detail = {14,
              {Item(K::Field, 180, 120, QStringLiteral("DTStamp"), QStringLiteral("mm/dd/yyyy hh:nn AM/PM")),
               Item(K::Label, 300, 80, QStringLiteral("Total Stored")),
               Item(K::Field, 380, 110, QStringLiteral("Amount"), kMoney)}};
  TReportItem lineAmount = Item(K::Field, 460, 40, QStringLiteral("Amount"), kMoney);
  // Both datasets have an Amount column; the source makes this item read the line's amount and not
  // the transaction's.
  lineAmount.Source = TRowSource::Detail;
  TReportItem code = Item(K::Field, 300, 50, QStringLiteral("Code"));
  TReportItem desc = Item(K::Field, 350, 110, QStringLiteral("Description"));
  TReportItem qty = Item(K::Field, 500, 40, QStringLiteral("Quantity"));
  code.Source = desc.Source = qty.Source = TRowSource::Detail;
  // TransNum links the two datasets: it is a column of the transactions and the key that
  // TransactionLines is built on.
  l.SubReport = TSubReport{QStringLiteral("TransNum"), {14, {code, desc, lineAmount, qty}}};
  TReportItem total = Item(K::Sum, 380, 110, QStringLiteral("Amount"), kMoney);
  total.Scope = TSumScope::Report;
  l.Summary = {16, {Item(K::Label, 300, 80, QStringLiteral("Total")), total}};
  TReportItem page = Item(K::PageSetDesc, 440, 100, QString());
  page.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  l.PageFooter = {16,
                  {Item(K::PrintDateTime, 0, 160, QString()), Item(K::Title, 180, 200, QString()), page}};
  return l;
}

// Rows are appended by position, so a change in this column order has to be followed in the tests
// that fill the dataset.
inline std::unique_ptr<TMemoryDataSet> Transactions() {
  return std::make_unique<TMemoryDataSet>(
      QStringList{"TransNum", "CheckNum", "DTStamp", "Amount"});
}
inline std::unique_ptr<TMemoryDataSet> TransactionLines() {
  return std::make_unique<TMemoryDataSet>(
      QStringList{"TransNum", "Code", "Description", "Quantity", "Amount"},
      QStringLiteral("TransNum"));
}

// The run keeps plain pointers to the layout and the datasets, so a caller must not pass a
// temporary layout or free the data before the run is used.
inline TReportRun Run(const TReportLayout& layout, TReportDataSet* data, TKeyedDataSet* lines) {
  TReportRun run;
  run.Layout = &layout;
  run.Data = data;
  run.DetailData = lines;
  // A fixed time keeps the printed stamp the same, so the text of two separately rendered PDFs can
  // be compared.
  run.PrintTime = QDateTime(QDate(2024, 3, 7), QTime(21, 5, 12));
  run.OnVariable = [](const QString& name, const TReportDataSet& row) -> QVariant {
    // Answered before the row is looked at, as the title does not depend on a customer. Any other
    // name is treated as the customer's: CheckNum 7 gives "Unknown", 8 gives "Name 8".
    if (name == QLatin1String("HeaderLabel")) return QStringLiteral("All Customers");
    const int check = row.FieldValue(QStringLiteral("CheckNum")).toInt();
    return check == 7 ? QStringLiteral("Unknown") : QStringLiteral("Name %1").arg(check);
  };
  return run;
}

// The text of pages `first` to `last` (0: to the end), laid out as printed.
inline QString PdfText(const QString& path, int first = 1, int last = 0) {
  QStringList args{QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(first)};
  if (last > 0) args << QStringLiteral("-l") << QString::number(last);
  // The final "-" sends the text to standard output, where it is read below.
  args << path << QStringLiteral("-");
  QProcess p;
  p.start(QStringLiteral("pdftotext"), args);
  // A tool that cannot be started, or runs longer than 30 seconds, gives empty text, and
  // PdfPageCount then answers 0.
  if (!p.waitForFinished(30000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Pages in a PDF, as pdftotext separates them.
inline int PdfPageCount(const QString& path) {
  // pdftotext ends every page with a form feed, the last one included, so the count needs no one
  // added.
  return static_cast<int>(PdfText(path).count(QChar('\f')));
}

// The size of a PDF's first page in points, as pdfinfo gives it (rounded).
inline QSize PdfPageSize(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {path});
  if (!p.waitForFinished(30000)) return {};
  const QString info = QString::fromUtf8(p.readAllStandardOutput());
  // A line such as "Page size: 595.276 x 841.89 pts (A4)" gives 595 x 842. Without a match the
  // result is an invalid QSize, which equals no real paper size.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
  if (!m.hasMatch()) return {};
  return QSize(qRound(m.captured(1).toDouble()), qRound(m.captured(2).toDouble()));
}

}  // namespace vantrel::testkit
