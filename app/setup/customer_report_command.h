// "Customer Reports": the report dialog, then the chosen report over the
// program's tables, again and again until the dialog is cancelled.
//
// One round: the tables Customer, Transactions and TransactionsDetail are
// opened; the transaction reports filter Transactions (and TransactionsDetail,
// whose lines the sub-report reads by TransNum through its primary index),
// the customer and PLU reports run their SQL; the report is previewed. After
// the preview of a transaction report with "Clear Data after Report" every
// transaction the filter shows is deleted with all its detail lines (store
// checks too) and the activity log gets its line. Then the filters are
// removed and the tables closed, on every way out: an error reaches the
// caller (the default handler shows it) after that cleanup, and the dialog
// does not come back. The customer query stays open until the next customer
// report replaces it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/date_text.h"
#include "app/forms/customer_reports.h"
#include "app/report/report_dataset.h"
#include "app/report/report_engine.h"
#include "app/report/report_preview.h"

namespace classlib {
class TDataSet;
}
namespace kormel {
class TKORMELTable;
}

namespace vantrel {

// A dataset of the data-access components as the report engine reads it.
// With a table, SetRange limits it to one value of the first field of the
// table's current index.
class TDataSetRows : public TKeyedDataSet {
 public:
  explicit TDataSetRows(classlib::TDataSet& data, kormel::TKORMELTable* rangeTable = nullptr);
  void First() override;
  void Next() override;
  bool Eof() const override;
  QVariant FieldValue(const QString& name) const override;
  void SetRange(const QVariant& key) override;

 private:
  classlib::TDataSet& data_;
  kormel::TKORMELTable* table_;
};

// The customer list of the report dialog: one item per Customer row,
// CheckNumber + ": " + FirstName + " " + LastName (the table opened, walked
// and closed).
QStringList CustomerItems(kormel::TKORMELTable& customer);

struct TReportTables {
  kormel::TKORMELTable& Customer;
  kormel::TKORMELTable& Transactions;
  kormel::TKORMELTable& TransItems;
};

// A report's SQL (its lines) run by a query on folder `databaseName`; the
// rows answered own the query, open. The engine's errors pass on.
std::unique_ptr<TReportDataSet> OpenReportQuery(const std::string& databaseName,
                                                const QStringList& sql);

// The preview as the program shows it: what becomes of a print, a save or a
// mail is said in the program's message box, over `parent`.
TReportPreviewContext ProgramPreviewContext(QWidget* parent = nullptr);

// Runs a report's SQL on the tables' folder and answers its rows, open.
using pOpenReportQuery = std::function<std::unique_ptr<TReportDataSet>(const QStringList& sql)>;

class TCustomerReportCommand {
 public:
  // The dialog, modal: false when cancelled; it fills the choices.
  std::function<bool(TReportChoices& choices)> ShowDialog;
  pOpenReportQuery OpenQuery;
  // The preview of a prepared run (the layout's mail settings included);
  // returns when it is closed.
  std::function<void(const TReportRun& run)> Preview = [](const TReportRun& run) {
    PreviewReport(run, ProgramPreviewContext());
  };
  QString ActivityLogPath;
  TClock Now = SystemNow;

  explicit TCustomerReportCommand(TReportTables tables) : tables_(tables) {}

  // The Customer menu's "Customer Reports".
  void Run();

 private:
  void RunOnce(const TReportChoices& choices);
  void ClearReportedData();
  void AppendActivityLog(const QString& line);
  std::optional<TReportCustomer> FindCustomer(qint64 checkNumber);

  TReportTables tables_;
  std::unique_ptr<TReportDataSet> qryCustomer_;
};

}  // namespace vantrel
