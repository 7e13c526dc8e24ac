// The receipt parser on logs made from a recorded register stream (the
// collection window's interpreter turns the stream into the display, which
// is saved as plain text and as RTF): reading a log back into lines, the
// grammar alone (cuts and ParseTransaction into a sink that keeps nothing),
// and the whole parse with its posts into the transaction tables. A register
// prints at most about 1,920 bytes a second (19,200 baud); the
// "register_hours" counter says how many hours of one register's printing a
// second of the measured work covers.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

#include "app/core/log_text.h"
#include "app/core/printer_interpreter.h"
#include "app/core/settings_file.h"
#include "app/parser/parse_run.h"
#include "app/parser/receipt_tables.h"
#include "app/parser/testing/register_stream.h"
#include "app/tables/app_tables.h"
#include "dataaccess/kormel_engine.h"

namespace vantrel {
namespace {

const QDateTime kNow(QDate(2024, 3, 9), QTime(22, 0));

// The register stream of 200 receipts as the display shows it.
const TStyledText& Display() {
  static const TStyledText display = [] {
    TStyledText d;
    TInterpreterSettings s;
    s.RegMfg = rmSam4s;
    s.bDoStyle = s.bDoColor = s.bUseDTStamps = true;
    TPrinterInterpreter p(d, TFont(), s);
    p.Now = [] { return kNow; };
    p.Send = [](const std::string&) {};
    const std::string bytes = testkit::MakeRegisterStream(200).Bytes;
    for (char c : bytes) p.adpEpsonStringPacket(std::string_view(&c, 1));
    return d;
  }();
  return display;
}

int ReceiptsPerCopy() {
  static const int n = testkit::MakeRegisterStream(200).Receipts;
  return n;
}
size_t StreamBytesPerCopy() {
  static const size_t n = testkit::MakeRegisterStream(200).Bytes.size();
  return n;
}

// A plain-text log of about `size` bytes: the saved display repeated.
std::string PlainLog(size_t size, int& copies) {
  const std::string one = WritePlainText(Display());
  std::string log;
  log.reserve(size + one.size());
  for (copies = 0; log.size() < size; ++copies) log += one;
  return log;
}

void Count(benchmark::State& state, size_t logBytes, int copies) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(logBytes));
  state.counters["receipts"] = benchmark::Counter(double(copies) * ReceiptsPerCopy(),
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["register_hours"] =
      benchmark::Counter(double(copies) * double(StreamBytesPerCopy()) / 1920.0 / 3600.0,
                         benchmark::Counter::kIsIterationInvariantRate);
}

QStringList Lines(const TStyledText& text) {
  QStringList lines;
  lines.reserve(text.LineCount());
  for (const TTextLine& line : text.Lines()) lines.append(line.Text());
  return lines;
}

class TNullSink : public TReceiptSink {
 public:
  void BeginReceipt(const TReceiptHeader&) override { ++Receipts; }
  double StoredTax(int64_t, const QString&) override { return 0; }
  void AddLine(const TReceiptLine& line) override { Sum += line.Amount; }
  void EndReceipt(bool, bool, double, double) override {}
  int Receipts = 0;
  double Sum = 0;
};

// Reading: a plain-text log's bytes into the lines the parser walks.
void BM_ReadPlainLog(benchmark::State& state) {
  int copies = 0;
  const std::string log = PlainLog(size_t(state.range(0)) << 20, copies);
  for (auto _ : state) {
    TStyledText text;
    ReadRichOrPlain(log, text, TFont());
    benchmark::DoNotOptimize(Lines(text).size());
  }
  Count(state, log.size(), copies);
}
BENCHMARK(BM_ReadPlainLog)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);

// Reading an RTF log (the styles kept) of the display repeated.
void BM_ReadRtfLog(benchmark::State& state) {
  TStyledText big;
  int copies = 0;
  const size_t size = size_t(state.range(0)) << 20;
  while (big.Length() < qsizetype(size)) {
    for (const TTextLine& line : Display().Lines()) {
      for (const TTextRun& run : line.Runs) big.AppendUnbroken(run.Text, run.Font);
      if (line.Ended) big.AppendLineBreak(line.EndFont);
    }
    ++copies;
  }
  const std::string rtf = WriteRtf(big);
  for (auto _ : state) {
    TStyledText text;
    ReadRichOrPlain(rtf, text, TFont());
    benchmark::DoNotOptimize(Lines(text).size());
  }
  Count(state, rtf.size(), copies);
}
BENCHMARK(BM_ReadRtfLog)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2);

// The grammar: block cuts and ParseTransaction, no tables.
void BM_ParseGrammar(benchmark::State& state) {
  int copies = 0;
  const std::string log = PlainLog(size_t(state.range(0)) << 20, copies);
  TStyledText text;
  ReadRichOrPlain(log, text, TFont());
  const QStringList lines = Lines(text);
  const TDescriptorLists lists = MakeDescriptorLists(TCustDescSettings());
  for (auto _ : state) {
    TNullSink sink;
    benchmark::DoNotOptimize(ParseLogLines(lines, lists, sink));
  }
  Count(state, log.size(), copies);
}
BENCHMARK(BM_ParseGrammar)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole parse of a log into empty tables: the posts and the tax query.
void BM_ParseIntoTables(benchmark::State& state) {
  int copies = 0;
  const std::string log = PlainLog(size_t(state.range(0)) << 10, copies);
  TStyledText text;
  ReadRichOrPlain(log, text, TFont());
  const QStringList lines = Lines(text);
  const TDescriptorLists lists = MakeDescriptorLists(TCustDescSettings());
  kormel::DataAccessStartup();
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    for (const TAppTable& t : kAppTables) CheckTable(folder, t.FieldDefs(), t.IndexDefs(), t.Name);
    state.ResumeTiming();
    TReceiptTables tables(folder);
    benchmark::DoNotOptimize(ParseLogLines(lines, lists, tables));
  }
  kormel::DataAccessShutdown();
  Count(state, log.size(), copies);
}
BENCHMARK(BM_ParseIntoTables)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vantrel
