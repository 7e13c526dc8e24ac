// The customer reports: the three layouts ("Transaction by Customer",
// "Customer Report", "Customer PLU Sales"), the texts their variables show,
// and the filter and SQL texts that select their rows from the dialog's
// choices. The texts are the program's own and are used exactly: the
// filters and SQL go to the engine as written, so a customer text without
// ":" or an empty PLU field gives the engine's error, not a guess.
//
// Variable items of the layouts, by name:
//   CustomerName   the Customer row of the row's CheckNum: FirstName + " " +
//                  LastName; "Unknown" when there is none
//   HeaderLabel    the transaction report's subtitle
//   DateRange      "Date Range: " + start + " - " + end
//   PLURange       "PLU Range: " + from + " - " + to
//   LoyaltyPoints  LoyaltyPercent / 100 x the row's "Sum Of ttlAmount" with
//                  2 decimals when the customer exists with a percentage
//                  other than 0; else "N/A"
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/report/report_layout.h"

namespace vantrel {

// Report types in the order of the dialog's list.
enum TCustomerReportType {
  rtTransactionsAll = 0,
  rtTransactionsOne = 1,
  rtCustomer = 2,
  rtPLU = 3,
};

// What the report dialog hands to the report command.
struct TReportChoices {
  int ReportType = rtTransactionsAll;
  QString Customer;  // the chosen item, "CheckNumber: FirstName LastName"
  QDateTime Starting, Ending;
  QString FromPLU, ToPLU;
  bool ClearData = false;
};

// The texts that select a report's rows. Filters are empty for the query
// reports, SQL lines empty for the transaction reports.
struct TReportSelection {
  QString TransactionFilter;
  QString DetailFilter;
  QStringList Sql;
  QString HeaderLabel;
  QString AttachmentName;
  QString CheckNumber;  // N of the one-customer report
};

// "'yyyy-mm-dd hh:mm:ss AM/PM'": a moment in the filter and SQL texts.
QString ReportMomentLiteral(const QDateTime& moment);
// "mm/dd/yyyy hh:mm AM/PM": a moment in the report's and the log's texts.
QString ReportRangeText(const QDateTime& moment);
// The text before the first ":" of a customer item (all of it without one).
QString CustomerItemNumber(const QString& item);

// The selection of the report the choices ask for; `today` names the
// attachment.
TReportSelection SelectReportRows(const TReportChoices& choices, const QDate& today);

// The filter that gathers one transaction's detail lines for deletion.
QString TransactionLinesFilter(qint64 transNum);

// The activity-log line of a clear-data run (no line end).
QString ClearDataLogLine(const TReportChoices& choices, const QDateTime& now);

// A customer as the report variables see it.
struct TReportCustomer {
  QString FirstName, LastName, Email;
  int LoyaltyPercent = 0;
};
using TCustomerLookup = std::function<std::optional<TReportCustomer>(qint64 checkNumber)>;

struct TReportVariables {
  TCustomerLookup FindCustomer;
  QString HeaderLabel;
  QDateTime Starting, Ending;
  QString FromPLU, ToPLU;
};

// The variable handler of the three layouts.
TVariableCalc CustomerReportVariables(TReportVariables variables);

TReportLayout TransactionReportLayout();  // ppTransaction
TReportLayout CustomerReportLayout();     // ppCustomer
TReportLayout PLUReportLayout();          // ppPLU

}  // namespace vantrel
