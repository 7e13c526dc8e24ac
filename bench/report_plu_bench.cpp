// The PLU sales report of 1,000 pages over the program's tables: the query
// (JOIN, GROUP BY, the "Sum Of" columns) and the rendering to PDF timed
// apart. Counters: pages per second, the PDF's size and the peak growth of
// the heap while rendering. report_render_bench draws the same kind of
// pages with QPainter alone, the peer of the rendering.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QApplication>
#include <QFileInfo>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>

#include "app/forms/customer_reports.h"
#include "app/report/report_output.h"
#include "app/setup/customer_report_command.h"
#include "app/tables/app_tables.h"
#include "classlib/date_time.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {
namespace {

// The three constants fix the table sizes: 3,920 codes at 10 lines a sale make 392 sales per
// customer, so 10 customers give 3,920 transactions and 39,200 detail lines.
constexpr int kCustomers = 10;
constexpr int kCodes = 3920;       // about 3.9 code groups of 10 lines a page
constexpr int kLinesPerSale = 10;  // lines of one transaction

// QApplication keeps a reference to argc and uses argv for its whole life, so both are static. The
// platform has to be in the environment before the constructor runs; a value already set is kept.
QApplication& App() {
  static int argc = 1;
  static char name[] = "report_plu_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The tables, made once: every customer bought every code once.
const std::string& Folder() {
  // Declared ahead of the folder string because the initializer below takes its path; the
  // directory and the tables in it last until the program exits.
  static QTemporaryDir dir;
  static const std::string folder = [] {
    kormel::DataAccessStartup();
    const std::string db = dir.path().toStdString();
    CheckTable(db, TransactionFieldDefs(), TransactionIndexDefs(), "Transactions");
    CheckTable(db, TransactionDetailFieldDefs(), TransactionDetailIndexDefs(),
               "TransactionsDetail");
    kormel::TKORMELTable trans, items;
    trans.SetTableName(db + "/Transactions");
    items.SetTableName(db + "/TransactionsDetail");
    trans.Open();
    items.Open();
    classlib::TDateTime day = 0;
    classlib::TryEncodeDate(2024, 3, 5, day);
    for (int c = 0; c < kCustomers; ++c)
      for (int first = 0; first < kCodes; first += kLinesPerSale) {
        trans.Append();
        trans.FieldByName("CheckNum")->SetAsLargeInt(1000 + c);
        // The offset runs from 0 to 3910/3920, so it stays below 1. Without the cast the integer
        // division would give 0 for every sale.
        trans.FieldByName("DTStamp")->SetAsDateTime(day + first / double(kCodes));
        trans.FieldByName("Amount")->SetAsFloat(12.5);
        trans.Post();
        // The number is not set here, so it is read back after Post and before the next Append
        // leaves this record. The detail lines carry it as their link to the sale.
        const int64_t transNum = trans.FieldByName("TransNum")->AsLargeInt();
        // The min only trims a last sale when kCodes is not a multiple of kLinesPerSale.
        for (int code = first; code < std::min(kCodes, first + kLinesPerSale); ++code) {
          items.Append();
          items.FieldByName("TransNum")->SetAsLargeInt(transNum);
          items.FieldByName("Type")->SetAsInteger(0);
          items.FieldByName("Code")->SetAsLargeInt(100000 + code);
          items.FieldByName("Description")->SetAsString("ITEM " + std::to_string(code));
          items.FieldByName("Quantity")->SetAsFloat(1 + code % 3);
          // The same factor as the quantity: code 5 gives quantity 3 and amount 3.75.
          items.FieldByName("Amount")->SetAsFloat(1.25 * (1 + code % 3));
          items.Post();
        }
      }
    return db;
  }();
  return folder;
}

// The ranges take in everything Folder() writes: sales dated March 5 and codes 100000 to 103919.
TReportChoices Choices() {
  TReportChoices c;
  c.ReportType = rtPLU;
  c.Starting = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
  c.Ending = QDateTime(QDate(2024, 3, 31), QTime(23, 59));
  c.FromPLU = QStringLiteral("1");
  c.ToPLU = QStringLiteral("999999999999999999");
  return c;
}

void BM_PLUQuery(benchmark::State& state) {
  const QStringList sql = SelectReportRows(Choices(), QDate(2024, 4, 1)).Sql;
  // The first call builds the tables, so it stays outside the timed loop.
  const std::string& db = Folder();
  for (auto _ : state) benchmark::DoNotOptimize(OpenReportQuery(db, sql));
}
BENCHMARK(BM_PLUQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PLURenderToPdf(benchmark::State& state) {
  App();
  // Opened once before the loop, which keeps the query out of the rendering time; every iteration
  // renders these same rows.
  const std::unique_ptr<TReportDataSet> rows =
      OpenReportQuery(Folder(), SelectReportRows(Choices(), QDate(2024, 4, 1)).Sql);
  const TReportLayout layout = PLUReportLayout();
  TReportVariables variables;
  variables.Starting = Choices().Starting;
  variables.Ending = Choices().Ending;
  TReportRun run;
  // The run holds plain pointers, so layout and rows must outlive it.
  run.Layout = &layout;
  run.Data = rows.get();
  run.OnVariable = CustomerReportVariables(variables);
  run.PrintTime = QDateTime(QDate(2024, 4, 1), QTime(9, 0));
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("plu.pdf"));
  int pages = 0;
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    QPdfWriter writer(pdf);
    TReportPrinter printer(writer, layout.PageWidth, layout.PageHeight);
    pages = RenderReport(run, [&](const TReportPage& page) {
      printer.AddPage(page);
      const size_t now = mallinfo2().uordblks;
      // Taking the smaller value keeps the unsigned difference from wrapping: 900 before and 800
      // now gives 0, 1,000 now gives 100. The peak spans all iterations.
      peak = std::max(peak, now - std::min(before, now));
    });
    if (!printer.Finish()) state.SkipWithError("PDF not written");
  }
  state.SetLabel(std::to_string(pages) + " pages");
  // The library multiplies by the iterations and divides by the time: 1,000 pages in 3 iterations
  // over 6 seconds shows 500.
  state.counters["pages/s"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pdf_KB"] = double(QFileInfo(pdf).size()) / 1024.0;
  state.counters["peak_heap_KB"] = double(peak) / 1024.0;
}
BENCHMARK(BM_PLURenderToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantrel
