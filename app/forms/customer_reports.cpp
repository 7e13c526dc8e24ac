/*
 * Turns the report dialog's choices into three things: the texts that select rows, the values of
 * named variables, and the page layouts that place both. SelectReportRows fills either filters or
 * SQL, depending on the report type, and the layouts then read the resulting rows by field name.
 * Texts that no field holds, such as a customer's name, come from the handler
 * CustomerReportVariables returns, so a variable's name must be spelled alike in layout and
 * handler. All moments pass through two shared formatters, one for engine texts and one for
 * readers. Nothing here runs a query or keeps state between calls.
 */
#include "app/forms/customer_reports.h"

#include "app/core/date_text.h"
#include "app/report/display_format.h"
#include "app/report/report_dataset.h"

namespace vantrel {
namespace {

const QString kMoneyFormat = QStringLiteral("$#,0.00;($#,0.00)");

QString Quoted(const QDateTime& moment) { return ReportMomentLiteral(moment); }

// Both ends are inclusive. Each comparison has its own parentheses, so the text can follow another
// condition and AND, as it does for the one-customer filter.
QString StampRange(const QDateTime& starting, const QDateTime& ending) {
  return QStringLiteral("(DTStamp>=") + Quoted(starting) + QStringLiteral(") AND ") +
         QStringLiteral("(DTStamp<=") + Quoted(ending) + QStringLiteral(")");
}

// ---- Layout building ----

TReportItem Item(TItemKind kind, double x, double width, const QString& text,
                 const QString& format = QString()) {
  return LineItem(kind, x, width, text, format);
}
TReportItem Label(double x, double width, const char* text) {
  return Item(TItemKind::Label, x, width, QString::fromLatin1(text));
}
TReportItem Field(double x, double width, const char* name, const QString& format = QString()) {
  return Item(TItemKind::Field, x, width, QString::fromLatin1(name), format);
}
// Right alignment lines up the decimals of a column. The kind decides whether the named field is
// printed from one row or summed, with the same format either way.
TReportItem Money(TItemKind kind, double x, double width, const char* name) {
  TReportItem item = Item(kind, x, width, QString::fromLatin1(name), kMoneyFormat);
  item.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  return item;
}
TReportItem Variable(double x, double width, const char* name) {
  return Item(TItemKind::Variable, x, width, QString::fromLatin1(name));
}
// Takes the item by value, so the caller's item keeps its place. moveTop shifts the rectangle
// without changing its height, which setTop would do.
TReportItem Centred(TReportItem item, double top) {
  item.Rect.moveTop(top);
  item.Alignment = Qt::AlignCenter;
  return item;
}

// The title band: a frame, the title and the centred lines below it.
TReportBand TitleBand(const std::vector<TReportItem>& lines) {
  const double height = 30 + 16 * static_cast<double>(lines.size());
  TReportItem shape = Item(TItemKind::Shape, 0, 540, QString());
  shape.Rect.setHeight(height - 4);
  TReportItem title = Item(TItemKind::Title, 0, 540, QString());
  title.Rect = QRectF(0, 4, 540, 22);
  title.Alignment = Qt::AlignCenter;
  title.Font.PointSize = 16;
  title.Font.Bold = true;
  TReportBand band{height, {shape, title}};
  // The title's rectangle runs from 4 to 26, so the first line starts 2 units below it. Two lines
  // land at 28 and 44.
  double top = 28;
  for (const TReportItem& line : lines) {
    band.Items.push_back(Centred(line, top));
    top += 16;
  }
  return band;
}

// Takes its own copy of the labels, so setting them bold cannot affect items the caller keeps.
TReportBand HeaderBand(std::vector<TReportItem> labels) {
  for (TReportItem& label : labels) label.Font.Bold = true;
  return {18, std::move(labels)};
}

// Print date and time, the title and "Page n of m".
TReportBand PageFooter() {
  TReportItem page = Item(TItemKind::PageSetDesc, 420, 120, QString());
  page.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  // A width of 200 from 170 puts the middle at 270, the centre of the 540-unit line. The title
  // thus stays clear of the print time, which ends at 160, and the page text, which starts at 420.
  TReportItem title = Item(TItemKind::Title, 170, 200, QString());
  title.Alignment = Qt::AlignCenter;
  return {18, {Item(TItemKind::PrintDateTime, 0, 160, QString()), title, page}};
}

// What the three layouts share. The title set here is not repeated as text in the bands, which
// hold Title items instead. The attachment name is the undated stem; SelectReportRows builds the
// one with the day.
TReportLayout Letter(const char* title, const char* attachment) {
  TReportLayout l;
  l.Title = QString::fromLatin1(title);
  l.AttachmentName = QString::fromLatin1(attachment);
  l.PageFooter = PageFooter();
  return l;
}

}  // namespace

// In these format texts mm is the month and nn the minutes. With AM/PM the hour runs from 12 to
// 11, so midnight becomes '2024-03-01 12:00:00 AM'. The quotes are part of the result, so callers
// must not add their own.
QString ReportMomentLiteral(const QDateTime& moment) {
  return QStringLiteral("'") + FormatDateTimeText(QStringLiteral("yyyy-mm-dd hh:nn:ss AM/PM"), moment) +
         QStringLiteral("'");
}

// Seconds are dropped: 13:05:44 reads 01:05 PM.
QString ReportRangeText(const QDateTime& moment) {
  return FormatDateTimeText(QStringLiteral("mm/dd/yyyy hh:nn AM/PM"), moment);
}

// Only the first colon counts, so a colon within the name does no harm: "12: Ann Smith" gives
// "12". An item that starts with a colon gives an empty text.
QString CustomerItemNumber(const QString& item) {
  const qsizetype colon = item.indexOf(QLatin1Char(':'));
  return colon < 0 ? item : item.left(colon);
}

TReportSelection SelectReportRows(const TReportChoices& c, const QDate& today) {
  TReportSelection s;
  // Underscores stand where a date usually has slashes, which are path separators in file names.
  // March 9, 2024 gives 03_09_2024.
  const QString day = FormatDateTimeText(QStringLiteral("mm_dd_yyyy"), QDateTime(today, QTime(0, 0)));
  // Used by the two SQL reports. The transaction filters get the same literals through StampRange,
  // so all reports treat the range alike.
  const QString S = Quoted(c.Starting), E = Quoted(c.Ending);
  switch (c.ReportType) {
    case rtTransactionsAll:
    case rtTransactionsOne:
      if (c.ReportType == rtTransactionsAll) {
        s.HeaderLabel = QStringLiteral("All Customers");
        s.TransactionFilter = StampRange(c.Starting, c.Ending);
      } else {
        // The subtitle keeps the whole item, number and name, while the filter below needs the
        // number alone.
        s.HeaderLabel = c.Customer;
        s.CheckNumber = CustomerItemNumber(c.Customer);
        // The number goes in without quotes, as a numeric comparison: (CheckNum=12) AND the date
        // range.
        s.TransactionFilter = QStringLiteral("(CheckNum=") + s.CheckNumber +
                              QStringLiteral(") AND ") + StampRange(c.Starting, c.Ending);
      }
      // Store-check lines are not reported.
      s.DetailFilter = QStringLiteral("(Type<>") + QStringLiteral("3") + QStringLiteral(")");
      s.AttachmentName = QStringLiteral("Customer Report ") + day;
      break;
    case rtCustomer:
      // One row per customer with both sums. CustomerReportLayout shows the sum of ttlAmount as
      // Total Sales and that of Amount as Balance Due, reading them as "Sum Of ttlAmount" and "Sum
      // Of Amount".
      s.Sql = {QStringLiteral("SELECT CheckNum, Sum(Amount), Sum(ttlAmount)"),
               QStringLiteral("FROM Transactions"),
               QStringLiteral("WHERE (DTStamp>=") + S + QStringLiteral(") AND ") +
                   QStringLiteral("(DTStamp<=") + E + QStringLiteral(")"),
               QStringLiteral("GROUP BY CheckNum"), QStringLiteral("ORDER BY CheckNum")};
      s.AttachmentName = QStringLiteral("Customer Report ") + day;
      break;
    // Takes rtPLU and also any value outside the enum, since ReportType is a plain int.
    default:
      // Only lines of type 0 count here, whereas the transaction reports drop just type 3. Both
      // code bounds are inclusive. Sorting by Code before CheckNum keeps the rows of one code
      // together, which PLUReportLayout needs because it groups on Code.
      s.Sql = {
          QStringLiteral("SELECT [Transactions].CheckNum,[TransactionsDetail].Code,"
                         "[TransactionsDetail].Description,Sum([TransactionsDetail].Quantity),"
                         "Sum([TransactionsDetail].Amount)"),
          QStringLiteral("FROM Transactions"),
          QStringLiteral("JOIN TransactionsDetail ON [Transactions].TransNum=[TransactionsDetail].TransNum"),
          QStringLiteral("WHERE ([TransactionsDetail].Type=") + QStringLiteral("0") +
              QStringLiteral(") AND ") + QStringLiteral("([TransactionsDetail].Code>=") + c.FromPLU +
              QStringLiteral(") AND ") + QStringLiteral("([TransactionsDetail].Code<=") + c.ToPLU +
              QStringLiteral(") AND ") + QStringLiteral("([Transactions].DTStamp>=") + S +
              QStringLiteral(") AND ") + QStringLiteral("([Transactions].DTStamp<=") + E +
              QStringLiteral(")"),
          QStringLiteral("GROUP BY CheckNum,Code,Description"),
          QStringLiteral("ORDER BY Code,CheckNum")};
      s.AttachmentName = QStringLiteral("PLU Report ") + day;
      break;
  }
  return s;
}

// QString::number writes plain digits without group separators, so 4711 gives TransNum=4711.
QString TransactionLinesFilter(qint64 transNum) {
  return QStringLiteral("TransNum=") + QString::number(transNum);
}

QString ClearDataLogLine(const TReportChoices& c, const QDateTime& now) {
  // Every report type except the one-customer report gets the wording for all customers.
  const QString what =
      c.ReportType == rtTransactionsOne
          ? QStringLiteral("Cleared Customer Data for customer#") + CustomerItemNumber(c.Customer) +
                QStringLiteral("and date range:")
          : QStringLiteral("Cleared All Customer Data for date range:");
  // Three columns parted by tabs: the time of the run, what was cleared, and the range. Keep tabs
  // out of the texts, or the columns shift.
  return ReportRangeText(now) + QLatin1Char('\t') + what + QLatin1Char('\t') +
         ReportRangeText(c.Starting) + QStringLiteral(" - ") + ReportRangeText(c.Ending);
}

// The values are moved into the returned handler, which therefore does not depend on the caller's
// struct. Anything the lookup itself refers to must still live as long as the handler is used.
TVariableCalc CustomerReportVariables(TReportVariables v) {
  return [v = std::move(v)](const QString& name, const TReportDataSet& row) -> QVariant {
    // HeaderLabel, DateRange and PLURange are answered before the row is touched, so they do not
    // depend on any field and cost no customer lookup.
    if (name == QLatin1String("HeaderLabel")) return v.HeaderLabel;
    if (name == QLatin1String("DateRange"))
      return QStringLiteral("Date Range: ") + ReportRangeText(v.Starting) + QStringLiteral(" - ") +
             ReportRangeText(v.Ending);
    if (name == QLatin1String("PLURange"))
      return QStringLiteral("PLU Range: ") + v.FromPLU + QStringLiteral(" - ") + v.ToPLU;
    std::optional<TReportCustomer> customer;
    const QVariant check = row.FieldValue(QStringLiteral("CheckNum"));
    // The lookup is skipped when the row has no customer number or no lookup was given; calling an
    // empty std::function would throw. The customer then stays unset, and the names below fall
    // back to "Unknown" and "N/A".
    if (!check.isNull() && v.FindCustomer) customer = v.FindCustomer(check.toLongLong());
    if (name == QLatin1String("CustomerName"))
      return customer ? customer->FirstName + QLatin1Char(' ') + customer->LastName
                      : QStringLiteral("Unknown");
    if (name == QLatin1String("LoyaltyPoints")) {
      if (!customer || customer->LoyaltyPercent == 0) return QStringLiteral("N/A");
      const double sales = row.FieldValue(QStringLiteral("Sum Of ttlAmount")).toDouble();
      // Dividing by 100.0 keeps the fraction; with the integer 100, each percentage below 100
      // would become 0. For 5 percent and sales of 200 the result is 10.00.
      return FormatFloatText(QStringLiteral("0.00"), customer->LoyaltyPercent / 100.0 * sales);
    }
    // A name not handled above gives an invalid QVariant.
    return {};
  };
}

TReportLayout TransactionReportLayout() {
  TReportLayout l = Letter("Transaction by Customer", "Customer Report");
  l.TitleBand = TitleBand({Variable(0, 540, "HeaderLabel"), Variable(0, 540, "DateRange")});
  l.ColumnHeader = HeaderBand({Label(0, 60, "Customer"), Label(60, 120, "Name"),
                               Label(180, 110, "Time Stamp"), Label(290, 60, "Code"),
                               Label(350, 110, "Description"), Label(460, 40, "Amount"),
                               Label(500, 40, "Quantity")});
  TReportGroup group;
  group.BreakField = QStringLiteral("CheckNum");
  // What loyalty points a transaction list should show is not settled: the
  // label and value are carried but not shown.
  TReportItem loyaltyLabel = Label(180, 80, "Loyalty Points");
  TReportItem loyalty = Variable(260, 40, "LoyaltyPoints");
  loyaltyLabel.Visible = loyalty.Visible = false;
  // Total Owed stands above the transactions it adds up, so the sum must be known before the first
  // of them prints. Transactions of 1234.50 and -12.50 give $1,222.00.
  group.Header = {18,
                  {Field(0, 60, "CheckNum"), Variable(60, 200, "CustomerName"), loyaltyLabel,
                   loyalty, Label(300, 80, "Total Owed"), Money(TItemKind::Sum, 380, 110, "Amount")}};
  l.Groups.push_back(group);
  l.Detail = {14,
              {Field(180, 110, "DTStamp", QStringLiteral("mm/dd/yyyy hh:nn AM/PM")),
               Label(300, 80, "Total Stored"), Money(TItemKind::Field, 380, 110, "Amount")}};
  std::vector<TReportItem> line = {Field(290, 60, "Code"), Field(350, 110, "Description"),
                                   Money(TItemKind::Field, 440, 60, "Amount"),
                                   Field(506, 34, "Quantity")};
  // Transactions and their lines both have an Amount field. The source makes these items read the
  // line's value and not the transaction's.
  for (TReportItem& item : line) item.Source = TRowSource::Detail;
  // TransNum links the two data sets: under each transaction come the lines that carry its number.
  l.SubReport = TSubReport{QStringLiteral("TransNum"), {14, line}};
  return l;
}

TReportLayout CustomerReportLayout() {
  TReportLayout l = Letter("Customer Report", "Customer Report");
  l.TitleBand = TitleBand({Variable(0, 540, "DateRange")});
  l.ColumnHeader = HeaderBand({Label(0, 70, "Customer"), Label(70, 170, "Name"),
                               Label(250, 90, "Total Sales"), Label(350, 90, "Balance Due"),
                               Label(450, 90, "Loyalty Points")});
  // Variable sets no alignment, so it is set here to match the money columns beside it.
  TReportItem loyalty = Variable(450, 90, "LoyaltyPoints");
  loyalty.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  l.Detail = {14,
              {Field(0, 70, "CheckNum"), Variable(70, 170, "CustomerName"),
               Money(TItemKind::Field, 250, 90, "Sum Of ttlAmount"),
               Money(TItemKind::Field, 350, 90, "Sum Of Amount"), loyalty}};
  TReportItem sales = Money(TItemKind::Sum, 250, 90, "Sum Of ttlAmount");
  TReportItem due = Money(TItemKind::Sum, 350, 90, "Sum Of Amount");
  // Report scope adds up all rows of the run for the closing line.
  sales.Scope = due.Scope = TSumScope::Report;
  l.Summary = {18, {Label(70, 100, "Total"), sales, due}};
  return l;
}

TReportLayout PLUReportLayout() {
  TReportLayout l = Letter("Customer PLU Sales", "PLU Report");
  l.TitleBand = TitleBand({Variable(0, 540, "DateRange"), Variable(0, 540, "PLURange")});
  l.ColumnHeader = HeaderBand({Label(0, 110, "PLU Code"), Label(110, 150, "Description"),
                               Label(260, 140, "Customer"), Label(400, 60, "Quantity"),
                               Label(460, 80, "Amount")});
  TReportGroup group;
  // Only the code breaks the group. Rows of one code with different descriptions, which the query
  // returns separately, share one heading and one total.
  group.BreakField = QStringLiteral("Code");
  group.Header = {16, {Field(0, 110, "Code"), Field(110, 150, "Description")}};
  // Built without Money because a quantity takes no currency format; three rows of 2.0 print as 6.
  // Its place and width match the detail column, so the total stands under the figures it adds.
  TReportItem quantity = Item(TItemKind::Sum, 400, 60, QStringLiteral("Sum Of Quantity"));
  quantity.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  group.Footer = {18, {Label(260, 80, "Total"), quantity,
                       Money(TItemKind::Sum, 460, 80, "Sum Of Amount")}};
  l.Groups.push_back(group);
  TReportItem lineQuantity = Field(400, 60, "Sum Of Quantity");
  lineQuantity.Alignment = Qt::AlignRight | Qt::AlignVCenter;
  l.Detail = {14,
              {Field(180, 70, "CheckNum"), Variable(260, 140, "CustomerName"), lineQuantity,
               Money(TItemKind::Field, 460, 80, "Sum Of Amount")}};
  return l;
}

}  // namespace vantrel
