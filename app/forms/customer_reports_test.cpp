/*
 * Checks the customer reports at two levels. The first tests compare filter, SQL and log texts
 * exactly, with fixed dates in place of the clock. The layout tests fill in-memory data sets,
 * write a real PDF into a temporary folder, read its text back and look for the expected pieces in
 * reading order. Choices and Variables supply the same range and PLU bounds to both levels, so a
 * change to either helper shifts many expected texts.
 */
#include "app/forms/customer_reports.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>

#include "app/report/report_output.h"
#include "app/report/testing/report_fixtures.h"

namespace vantrel {
namespace {

using testkit::PdfText;

// The two ends exercise the 12-hour clock at its edges: 00:00 must read 12:00 AM and 23:59 must
// read 11:59 PM.
const QDateTime kStart(QDate(2024, 3, 1), QTime(0, 0));
const QDateTime kEnd(QDate(2024, 3, 7), QTime(23, 59));

// Fills the customer, range and PLU fields whatever the type, so the expected texts also show
// which of them a report ignores. The customer, for example, must leave no trace in the SQL
// reports.
TReportChoices Choices(int type) {
  TReportChoices c;
  c.ReportType = type;
  c.Customer = QStringLiteral("12: Ann Smith");
  c.Starting = kStart;
  c.Ending = kEnd;
  c.FromPLU = QStringLiteral("100");
  c.ToPLU = QStringLiteral("200");
  return c;
}

// One case per report type. Empty expectations matter as much as filled ones: transaction reports
// must have no SQL, and query reports no filters, header or number.
TEST(CustomerReports, ChoicesGiveTheExactFilterAndSqlTexts) {
  const QString S = QStringLiteral("'2024-03-01 12:00:00 AM'");
  const QString E = QStringLiteral("'2024-03-07 11:59:00 PM'");
  struct TCase {
    int type;
    QString transFilter, detailFilter;
    QStringList sql;
    QString header, attachment, check;
  } cases[] = {
      {rtTransactionsAll, "(DTStamp>=" + S + ") AND (DTStamp<=" + E + ")", "(Type<>3)", {},
       "All Customers", "Customer Report 03_09_2024", ""},
      {rtTransactionsOne, "(CheckNum=12) AND (DTStamp>=" + S + ") AND (DTStamp<=" + E + ")",
       "(Type<>3)", {}, "12: Ann Smith", "Customer Report 03_09_2024", "12"},
      {rtCustomer, "", "",
       {"SELECT CheckNum, Sum(Amount), Sum(ttlAmount)", "FROM Transactions",
        "WHERE (DTStamp>=" + S + ") AND (DTStamp<=" + E + ")", "GROUP BY CheckNum",
        "ORDER BY CheckNum"},
       "", "Customer Report 03_09_2024", ""},
      {rtPLU, "", "",
       {"SELECT [Transactions].CheckNum,[TransactionsDetail].Code,[TransactionsDetail].Description,"
        "Sum([TransactionsDetail].Quantity),Sum([TransactionsDetail].Amount)",
        "FROM Transactions",
        "JOIN TransactionsDetail ON [Transactions].TransNum=[TransactionsDetail].TransNum",
        "WHERE ([TransactionsDetail].Type=0) AND ([TransactionsDetail].Code>=100) AND "
        "([TransactionsDetail].Code<=200) AND ([Transactions].DTStamp>=" + S +
            ") AND ([Transactions].DTStamp<=" + E + ")",
        "GROUP BY CheckNum,Code,Description", "ORDER BY Code,CheckNum"},
       "", "PLU Report 03_09_2024", ""},
  };
  for (const TCase& c : cases) {
    // Names the report type in a failure message, as all cases share the same checks.
    SCOPED_TRACE(c.type);
    // The day lies after the range ends, so the expected 03_09_2024 can only come from the date
    // passed in, not from either end of the range.
    const TReportSelection s = SelectReportRows(Choices(c.type), QDate(2024, 3, 9));
    EXPECT_EQ(s.TransactionFilter, c.transFilter);
    EXPECT_EQ(s.DetailFilter, c.detailFilter);
    // Compares the list line by line, so moving a line break within the SQL fails the test even if
    // the statement means the same.
    EXPECT_EQ(s.Sql, c.sql);
    EXPECT_EQ(s.HeaderLabel, c.header);
    EXPECT_EQ(s.AttachmentName, c.attachment);
    EXPECT_EQ(s.CheckNumber, c.check);
  }
  EXPECT_EQ(TransactionLinesFilter(4711), "TransNum=4711");
}

TEST(CustomerReports, ClearDataLogLines) {
  // The 44 seconds must vanish, and 13:05 must turn into 01:05 PM.
  const QDateTime now(QDate(2024, 3, 9), QTime(13, 5, 44));
  EXPECT_EQ(ClearDataLogLine(Choices(rtTransactionsAll), now),
            "03/09/2024 01:05 PM\tCleared All Customer Data for date range:\t"
            "03/01/2024 12:00 AM - 03/07/2024 11:59 PM");
  EXPECT_EQ(ClearDataLogLine(Choices(rtTransactionsOne), now),
            "03/09/2024 01:05 PM\tCleared Customer Data for customer#12and date range:\t"
            "03/01/2024 12:00 AM - 03/07/2024 11:59 PM");
}

// Customers 12 (Ann Smith, 5 %) and 30 (Bob Jones, no percentage); 7 has no row.
TReportVariables Variables() {
  TReportVariables v;
  // The three outcomes cover the handler's branches: a percentage to calculate with, a customer
  // whose percentage is 0, and no customer at all.
  v.FindCustomer = [](qint64 check) -> std::optional<TReportCustomer> {
    if (check == 12) return TReportCustomer{"Ann", "Smith", "ann@example.com", 5};
    if (check == 30) return TReportCustomer{"Bob", "Jones", "", 0};
    return std::nullopt;
  };
  v.HeaderLabel = QStringLiteral("All Customers");
  v.Starting = kStart;
  v.Ending = kEnd;
  v.FromPLU = QStringLiteral("100");
  v.ToPLU = QStringLiteral("200");
  return v;
}

QString Render(const TReportLayout& layout, TReportDataSet* data, TKeyedDataSet* lines,
               const QTemporaryDir& dir) {
  TReportRun run;
  // The run keeps only a pointer. The tests pass a temporary layout, which lives until the whole
  // Render call has ended, long enough for the PDF to be written.
  run.Layout = &layout;
  run.Data = data;
  run.DetailData = lines;
  run.OnVariable = CustomerReportVariables(Variables());
  // A fixed print time keeps the footer the same on every run.
  run.PrintTime = QDateTime(QDate(2024, 3, 9), QTime(10, 0));
  const QString pdf = dir.filePath(layout.Title + ".pdf");
  // A failed write gives an empty text, so the caller's check reports the first expected piece as
  // missing.
  if (!WriteReportPdf(run, pdf)) return {};
  return PdfText(pdf);
}

// Each text found after the one before; answers the first missing.
QString FirstMissing(const QString& text, const QStringList& inOrder) {
  qsizetype at = 0;
  for (const QString& t : inOrder) {
    const qsizetype found = text.indexOf(t, at);
    if (found < 0) return t;
    // Searching resumes after the match, so a text listed three times must occur three times.
    // Matches are plain substrings, so "7" is also found inside a longer number.
    at = found + t.size();
  }
  // An empty result means that everything was found. The tests compare with QString(), so a
  // failure prints the missing text itself.
  return {};
}

const QString kRange = QStringLiteral("Date Range: 03/01/2024 12:00 AM - 03/07/2024 11:59 PM");

TEST(CustomerReports, TransactionLayoutGroupsCustomersWithTheirLines) {
  TMemoryDataSet trans({"TransNum", "CheckNum", "DTStamp", "Amount"});
  // The second argument names TransNum as the key, the field through which the layout's subreport
  // finds a transaction's lines.
  TMemoryDataSet lines({"TransNum", "Type", "Code", "Description", "Quantity", "Amount"},
                       QStringLiteral("TransNum"));
  trans.Append({1, 7, QDateTime(QDate(2024, 3, 1), QTime(9, 5)), 20.0});
  trans.Append({2, 12, QDateTime(QDate(2024, 3, 2), QTime(13, 30)), 1234.5});
  // A negative amount at the very end of the range: it must print in parentheses and lower the
  // total of customer 12 to 1234.50 - 12.50 = 1222.00.
  trans.Append({3, 12, QDateTime(QDate(2024, 3, 7), QTime(23, 59)), -12.5});
  lines.Append({1, 0, 150, "COFFEE", 2.0, 20.0});
  lines.Append({2, 0, 160, "STEAK", 1.0, 1234.5});
  lines.Append({3, 0, 170, "REFUND", 1.0, -12.5});
  QTemporaryDir dir;
  const QString text = Render(TransactionReportLayout(), &trans, &lines, dir);
  // Customer 7 has one transaction with one line, so $20.00 is expected three times: as total
  // owed, as total stored and as the line's amount. The closing title comes from the page footer.
  EXPECT_EQ(FirstMissing(text, {"Transaction by Customer", "All Customers", kRange, "Customer",
                                "Name", "Time Stamp", "Code", "Description", "Amount", "Quantity",
                                "7", "Unknown", "Total Owed", "$20.00", "03/01/2024 09:05 AM",
                                "Total Stored", "$20.00", "150", "COFFEE", "$20.00", "2",
                                "12", "Ann Smith", "Total Owed", "$1,222.00",
                                "03/02/2024 01:30 PM", "Total Stored", "$1,234.50", "STEAK",
                                "03/07/2024 11:59 PM", "($12.50)", "REFUND", "($12.50)",
                                "Transaction by Customer", "Page 1 of 1"}),
            QString());
  // The layout still contains this label, but as an invisible item, so it must not reach the PDF.
  EXPECT_FALSE(text.contains("Loyalty Points"));
}

TEST(CustomerReports, CustomerLayoutShowsLoyaltyAndTotals) {
  TMemoryDataSet rows({"CheckNum", "Sum Of Amount", "Sum Of ttlAmount"});
  rows.Append({7, 5.0, 50.0});
  rows.Append({12, -12.5, 200.0});
  rows.Append({30, 1234.5, 1300.0});
  QTemporaryDir dir;
  // This layout has no subreport, so no detail data is passed.
  const QString text = Render(CustomerReportLayout(), &rows, nullptr, dir);
  // N/A appears for two reasons: customer 7 is unknown, and customer 30 has a percentage of 0.
  // Customer 12 gets 5 / 100 x 200 = 10.00. The totals are 50 + 200 + 1300 = 1550 and 5 - 12.50 +
  // 1234.50 = 1227.
  EXPECT_EQ(FirstMissing(text, {"Customer Report", kRange, "Customer", "Name", "Total Sales",
                                "Balance Due", "Loyalty Points", "7", "Unknown", "$50.00",
                                "$5.00", "N/A", "12", "Ann Smith", "$200.00", "($12.50)",
                                "10.00", "30", "Bob Jones", "$1,300.00", "$1,234.50", "N/A",
                                "Total", "$1,550.00", "$1,227.00", "Page 1 of 1"}),
            QString());
}

TEST(CustomerReports, PLULayoutGroupsByCodeOverThreePages) {
  TMemoryDataSet rows({"CheckNum", "Code", "Description", "Sum Of Quantity", "Sum Of Amount"});
  // Codes 100 to 123, three customers each: enough rows for three pages.
  for (int code = 100; code < 124; ++code)
    for (int check : {7, 12, 30})
      rows.Append({check, code, QStringLiteral("ITEM %1").arg(code), 2.0, 1.25 * check});
  QTemporaryDir dir;
  const QString text = Render(PLUReportLayout(), &rows, nullptr, dir);
  // With 1.25 x the customer number, each code has the amounts 8.75, 15.00 and 37.50, together
  // 61.25, and the quantity 3 x 2 = 6. Only the first and last codes are checked, with the page
  // texts between them.
  EXPECT_EQ(FirstMissing(text, {"Customer PLU Sales", kRange, "PLU Range: 100 - 200", "PLU Code",
                                "Description", "Customer", "Quantity", "Amount", "100",
                                "ITEM 100", "7", "Unknown", "$8.75", "12", "Ann Smith", "$15.00",
                                "30", "Bob Jones", "$37.50", "Total", "6", "$61.25",
                                "Page 1 of 3", "Page 2 of 3", "ITEM 123", "Total", "$61.25",
                                "Page 3 of 3"}),
            QString());
  // One form feed is expected for each of the three pages.
  EXPECT_EQ(text.count(QChar('\f')), 3);
  // One total for each of the 24 codes: a page break within a group must neither repeat nor drop
  // its footer.
  EXPECT_EQ(text.count("Total"), 24);
}

}  // namespace
}  // namespace vantrel
