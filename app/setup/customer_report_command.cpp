/*
 * Takes the dialog's choices to a previewed report and, on request, deletes the transactions
 * reported. Table and query rows reach the report through one row interface, with text converted
 * between Windows-1252 and QString on the way. The three tables are held by reference, so the
 * report, the customer lookup and the clearing share their filters, ranges and cursors. Order
 * matters: clearing relies on the filter the report set on Transactions, so the cleanup that
 * removes it comes last.
 */
#include "app/setup/customer_report_command.h"

#include <QFile>
#include <QPointer>

#include "app/core/code_page.h"
#include "app/core/program_folder.h"
#include "app/forms/message_box.h"
#include "app/forms/report_dialog.h"
#include "app/setup/vantrel_setup.h"
#include "classlib/cleanup_guard.h"
#include "classlib/date_time.h"
#include "classlib/dataset/data_set.h"
#include "classlib/dataset/fields.h"
#include "dataaccess/kormel_query.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {
namespace {

QDateTime ToQDateTime(classlib::TDateTime value) {
  const classlib::TDateParts d = classlib::DecodeDate(value);
  const classlib::TTimeParts t = classlib::DecodeTime(value);
  return QDateTime(QDate(d.Year, d.Month, d.Day), QTime(t.Hour, t.Minute, t.Second, t.MSec));
}

QString Text(classlib::TField* field) { return FromWindows1252(field->AsString()); }

// A query's rows; the query lives as long as they do.
class TQueryRows : public TReportDataSet {
 public:
  TQueryRows() : rows_(query_) {}
  kormel::TKORMELQuery& Query() { return query_; }
  void First() override { rows_.First(); }
  void Next() override { rows_.Next(); }
  bool Eof() const override { return rows_.Eof(); }
  QVariant FieldValue(const QString& name) const override { return rows_.FieldValue(name); }

 private:
  // Declared before rows_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  kormel::TKORMELQuery query_;
  TDataSetRows rows_;
};

}  // namespace

TDataSetRows::TDataSetRows(classlib::TDataSet& data, kormel::TKORMELTable* rangeTable)
    : data_(data), table_(rangeTable) {}

void TDataSetRows::First() { data_.First(); }
void TDataSetRows::Next() { data_.Next(); }
bool TDataSetRows::Eof() const { return data_.Eof(); }

QVariant TDataSetRows::FieldValue(const QString& name) const {
  classlib::TField* field = data_.FindField(ToWindows1252(name));
  // An unknown field name and a null value both give an invalid QVariant, so a report cannot tell
  // them apart.
  if (field == nullptr || field->IsNull()) return {};
  switch (field->DataType()) {
    case classlib::ftString: case classlib::ftMemo: case classlib::ftFixedChar:
    case classlib::ftWideString:
      return Text(field);
    case classlib::ftDate: case classlib::ftTime: case classlib::ftDateTime:
      return ToQDateTime(field->AsDateTime());
    case classlib::ftFloat: case classlib::ftCurrency: case classlib::ftBCD:
      return field->AsFloat();
    case classlib::ftBoolean:
      return field->AsBoolean();
    default:
      // Types not listed above are read as 64-bit integers; a new text or date type needs its own
      // case.
      return QVariant::fromValue<qlonglong>(field->AsLargeInt());
  }
}

// Uses the key as both ends of the range, so key 42 selects 42 to 42. Needs the table passed to
// the constructor, which RunOnce gives only to the detail lines.
void TDataSetRows::SetRange(const QVariant& key) {
  const classlib::TVariant value(static_cast<int64_t>(key.toLongLong()));
  table_->SetRange({value}, {value});
}

std::unique_ptr<TReportDataSet> OpenReportQuery(const std::string& databaseName,
                                                const QStringList& sql) {
  auto rows = std::make_unique<TQueryRows>();
  rows->Query().SetDatabaseName(databaseName);
  rows->Query().SetSQL(ToWindows1252(sql.join(QLatin1Char('\n'))));
  rows->Query().Open();
  return rows;
}

TReportPreviewContext ProgramPreviewContext(QWidget* parent) {
  TReportPreviewContext ctx;
  // Notify can outlive the parent. The QPointer turns null when that widget is destroyed, so the
  // message box then has no owner instead of a dangling one.
  QPointer<QWidget> owner(parent);
  ctx.Notify = [owner](const QString& text) {
    ShowMessageBox(text, TMessageIcon::Information, TMessageButtons::Ok, owner);
  };
  return ctx;
}

QStringList CustomerItems(kormel::TKORMELTable& customer) {
  QStringList items;
  customer.Open();
  // Covers an error during the walk; on the normal way out Release closes the table before the
  // list is returned.
  classlib::TScopeGuard close([&] { customer.Close(); });
  for (customer.First(); !customer.Eof(); customer.Next())
    items << Text(customer.FieldByName("CheckNumber")) + QStringLiteral(": ") +
                 Text(customer.FieldByName("FirstName")) + QLatin1Char(' ') +
                 Text(customer.FieldByName("LastName"));
  close.Release();
  return items;
}

// Moves the Customer cursor and needs that table open. A check number without a row gives nullopt,
// as for 7 in the tests, which the report prints as "Unknown".
std::optional<TReportCustomer> TCustomerReportCommand::FindCustomer(qint64 checkNumber) {
  kormel::TKORMELTable& c = tables_.Customer;
  if (!c.FindKey({classlib::TVariant(static_cast<int64_t>(checkNumber))})) return std::nullopt;
  TReportCustomer customer;
  customer.FirstName = Text(c.FieldByName("FirstName"));
  customer.LastName = Text(c.FieldByName("LastName"));
  customer.Email = Text(c.FieldByName("Email"));
  customer.LoyaltyPercent = static_cast<int>(c.FieldByName("LoyaltyPercent")->AsLargeInt());
  return customer;
}

void TCustomerReportCommand::Run() {
  // Kept across rounds, so each dialog call receives the choices of the round before.
  TReportChoices choices;
  while (ShowDialog && ShowDialog(choices)) RunOnce(choices);
}

void TCustomerReportCommand::RunOnce(const TReportChoices& choices) {
  // Declared before the guard, whose action resets it: the guard is destroyed first, while this
  // pointer still exists.
  std::unique_ptr<TReportDataSet> qryPLU;
  // Filters off and everything but the customer query closed, whatever
  // happens below.
  classlib::TScopeGuard cleanup([&] {
    // Customer gets no filter in a round, so it is only closed.
    for (kormel::TKORMELTable* t : {&tables_.Transactions, &tables_.TransItems}) {
      t->SetFiltered(false);
      t->SetFilterText("");
    }
    for (kormel::TKORMELTable* t : {&tables_.Customer, &tables_.Transactions, &tables_.TransItems})
      t->Close();
    qryPLU.reset();
  });
  for (kormel::TKORMELTable* t : {&tables_.Customer, &tables_.Transactions, &tables_.TransItems})
    t->Open();

  const TReportSelection s = SelectReportRows(choices, Now().date());
  TReportVariables variables;
  // Called while the report is drawn, so Customer has to stay open until Preview returns.
  variables.FindCustomer = [this](qint64 check) { return FindCustomer(check); };
  variables.HeaderLabel = s.HeaderLabel;
  variables.Starting = choices.Starting;
  variables.Ending = choices.Ending;
  variables.FromPLU = choices.FromPLU;
  variables.ToPLU = choices.ToPLU;

  TReportRun run;
  run.OnVariable = CustomerReportVariables(std::move(variables));
  run.PrintTime = Now();
  TReportLayout layout;
  TDataSetRows transactions(tables_.Transactions);
  TDataSetRows lines(tables_.TransItems, &tables_.TransItems);
  switch (choices.ReportType) {
    case rtTransactionsAll:
    case rtTransactionsOne:
      // A filter the engine refuses throws from here, and the guard then undoes whatever was
      // already set.
      tables_.Transactions.SetFilterText(ToWindows1252(s.TransactionFilter));
      tables_.Transactions.SetFiltered(true);
      tables_.TransItems.SetFilterText(ToWindows1252(s.DetailFilter));
      tables_.TransItems.SetFiltered(true);
      layout = TransactionReportLayout();
      layout.AttachmentName = s.AttachmentName;
      if (choices.ReportType == rtTransactionsOne) {
        if (std::optional<TReportCustomer> c = FindCustomer(s.CheckNumber.toLongLong()))
          layout.Recipients = c->Email;
      }
      run.Data = &transactions;
      run.DetailData = &lines;
      break;
    case rtCustomer:
      // Dropped before the new query opens, so two are never held at once; if opening throws, the
      // member stays null.
      qryCustomer_.reset();
      qryCustomer_ = OpenQuery(s.Sql);
      layout = CustomerReportLayout();
      layout.AttachmentName = s.AttachmentName;
      run.Data = qryCustomer_.get();
      break;
    // Takes rtPLU and any value not named above. Unlike the customer query, this one ends with the
    // round.
    default:
      qryPLU = OpenQuery(s.Sql);
      layout = PLUReportLayout();
      layout.AttachmentName = s.AttachmentName;
      run.Data = qryPLU.get();
      break;
  }
  // The run holds plain pointers to the layout and row objects of this round, so Preview must not
  // keep it after returning.
  run.Layout = &layout;
  Preview(run);

  // Clearing follows the closing of the preview, whether or not anything was printed. The log line
  // comes after the deletions, so an error among them leaves no entry.
  if (choices.ClearData &&
      (choices.ReportType == rtTransactionsAll || choices.ReportType == rtTransactionsOne)) {
    ClearReportedData();
    AppendActivityLog(ClearDataLogLine(choices, Now()));
  }
  cleanup.Release();
}

void TCustomerReportCommand::ClearReportedData() {
  kormel::TKORMELTable& trans = tables_.Transactions;
  kormel::TKORMELTable& items = tables_.TransItems;
  // The lines of each transaction, store checks included: the report's
  // detail filter gives way to one on the transaction, and the key range
  // the report's sub-report left on the lines (those of the last
  // transaction it drew) is taken off.
  items.CancelRange();
  trans.First();
  // The count covers the rows the report's filter still shows, and each pass deletes the first
  // until none is left. In the tests, clearing customer 12 removes two of five transactions and
  // four of ten lines. Lines go before their transaction, whose TransNum selects them; after an
  // error in between, the transaction is still there to be found again.
  while (trans.RecordCount() > 0) {
    items.SetFilterText(
        ToWindows1252(TransactionLinesFilter(trans.FieldByName("TransNum")->AsLargeInt())));
    items.SetFiltered(true);
    items.First();
    while (!items.IsEmpty()) items.Delete();
    trans.Delete();
    trans.First();
  }
}

void TCustomerReportCommand::AppendActivityLog(const QString& line) {
  QFile log(ActivityLogPath);
  // Append creates a missing file. If it cannot be opened the line is dropped silently, as the
  // data is already deleted by then.
  if (!log.open(QIODevice::Append)) return;
  const std::string bytes = ToWindows1252(line) + "\r\n";
  log.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// The command lives for this one click, so a customer query still held is destroyed when the
// function ends. The customer list is read afresh for each round, between the rounds' own opening
// and closing of the table. Without a report dialog the loop ends at once.
void TfrmVantrelSetup::CustomerReportsClick() {
  TCustomerReportCommand command({tblCustomer, tblTransactions, tblTransItems});
  command.ShowDialog = [this](TReportChoices& choices) {
    if (forms_.Reports == nullptr || !forms_.Reports->Execute(CustomerItems(tblCustomer)))
      return false;
    choices = forms_.Reports->Choices();
    return true;
  };
  command.OpenQuery = [](const QStringList& sql) {
    return OpenReportQuery(ProgramFolder().toStdString(), sql);
  };
  command.Preview = [this](const TReportRun& run) {
    PreviewReport(run, ProgramPreviewContext(this), this);
  };
  command.ActivityLogPath = ProgramFile(QStringLiteral("Customer Parse.log"));
  command.Run();
}

}  // namespace vantrel
