// Rendering a report to PDF with the banded engine (both passes, groups with
// totals known ahead, a sub-report read by key, page footers with "Page n of
// m") beside a loop that draws the same texts and shapes at the same places
// with QPainter on QPdfWriter and nothing else. Counters: pages per second,
// the PDF's size, and the peak growth of the heap while rendering (sampled
// at every page), which should not grow with the page count.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "app/report/report_output.h"
#include "app/report/testing/report_fixtures.h"

namespace vantrel {
namespace {

// Transactions with two lines each per hundred pages (a customer's group of
// 25 adds its header).
constexpr int kTransactionsPer100Pages = 1612;

struct TBenchData {
  std::unique_ptr<TMemoryDataSet> Trans = testkit::Transactions();
  std::unique_ptr<TMemoryDataSet> Lines = testkit::TransactionLines();
};

const TBenchData& Data(int pages) {
  static std::map<int, std::unique_ptr<TBenchData>> made;
  auto& d = made[pages];
  if (!d) {
    d = std::make_unique<TBenchData>();
    const int count = pages * kTransactionsPer100Pages / 100 + 1;
    for (int t = 0; t < count; ++t) {
      const int check = 1000 + t / 25;
      d->Trans->Append({t, check, QDateTime(QDate(2024, 3, 1 + t % 28), QTime(t % 24, t % 60)),
                        (t % 7 == 0 ? -1.0 : 1.0) * (t % 1000) * 1.25});
      for (int k = 1; k <= 2; ++k)
        d->Lines->Append({t, 4000 + k, QStringLiteral("ITEM %1").arg(t * 2 + k), k, 0.75 * k});
    }
  }
  return *d;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

QApplication& App() {
  static int argc = 1;
  static char name[] = "report_render_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

void SetCounters(benchmark::State& state, int pages, const QString& pdf, size_t peak) {
  state.counters["pages/s"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pdf_KB"] = double(QFileInfo(pdf).size()) / 1024.0;
  state.counters["peak_heap_KB"] = double(peak) / 1024.0;
}

void BM_ReportEngineToPdf(benchmark::State& state) {
  App();
  const TReportLayout layout = testkit::TransactionLayout();
  const TBenchData& data = Data(static_cast<int>(state.range(0)));
  TReportRun run = testkit::Run(layout, data.Trans.get(), data.Lines.get());
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  int pages = 0;
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    QPdfWriter writer(pdf);
    TReportPrinter printer(writer, layout.PageWidth, layout.PageHeight);
    pages = RenderReport(run, [&](const TReportPage& page) {
      printer.AddPage(page);
      peak = std::max(peak, HeapInUse() - std::min(before, HeapInUse()));
    });
    if (!printer.Finish()) state.SkipWithError("PDF not written");
  }
  state.SetLabel(std::to_string(pages) + " pages");
  SetCounters(state, pages, pdf, peak);
}
BENCHMARK(BM_ReportEngineToPdf)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the engine's own pages, taken beforehand in device units, drawn
// with nothing but QPainter calls.
struct TDrawnText {
  QRectF Rect;
  int Flags;
  int Font;  // index into the fonts
  QString Text;
};
struct TDrawnPage {
  std::vector<QRectF> Shapes;
  std::vector<TDrawnText> Texts;
};

void BM_PainterOnlyToPdf(benchmark::State& state) {
  App();
  const TReportLayout layout = testkit::TransactionLayout();
  const TBenchData& data = Data(static_cast<int>(state.range(0)));
  const double scale = 1200.0 / 72.0;  // QPdfWriter's resolution
  std::vector<QFont> fonts;
  std::vector<TFontSpec> specs;
  std::vector<TDrawnPage> drawn;
  RenderReport(testkit::Run(layout, data.Trans.get(), data.Lines.get()), [&](const TReportPage& p) {
    auto s = [&](const QRectF& r) {
      return QRectF(r.left() * scale, r.top() * scale, r.width() * scale, r.height() * scale);
    };
    TDrawnPage page;
    for (const QRectF& r : p.Shapes) page.Shapes.push_back(s(r));
    for (const TPageText& t : p.Texts) {
      auto it = std::find(specs.begin(), specs.end(), t.Font);
      if (it == specs.end()) {
        specs.push_back(t.Font);
        QFont f(t.Font.Family);
        f.setPointSizeF(t.Font.PointSize);
        f.setBold(t.Font.Bold);
        fonts.push_back(f);
        it = specs.end() - 1;
      }
      page.Texts.push_back({s(t.Rect), t.Flags, int(it - specs.begin()), t.Text});
    }
    drawn.push_back(std::move(page));
  });
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("painter.pdf"));
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    QPdfWriter writer(pdf);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0)));
    QPainter painter(&writer);
    for (size_t n = 0; n < drawn.size(); ++n) {
      if (n > 0) writer.newPage();
      painter.setPen(QPen(Qt::black, 0.75 * scale));
      for (const QRectF& r : drawn[n].Shapes) painter.drawRect(r);
      painter.setPen(Qt::black);
      int font = -1;
      for (const TDrawnText& t : drawn[n].Texts) {
        if (t.Font != font) painter.setFont(fonts[size_t(font = t.Font)]);
        painter.drawText(t.Rect, t.Flags, t.Text);
      }
      peak = std::max(peak, HeapInUse() - std::min(before, HeapInUse()));
    }
    painter.end();
  }
  state.SetLabel(std::to_string(drawn.size()) + " pages");
  SetCounters(state, static_cast<int>(drawn.size()), pdf, peak);
}
BENCHMARK(BM_PainterOnlyToPdf)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantrel
