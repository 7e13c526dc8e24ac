// Printer-stream interpreter throughput beside a loop that is fed the same
// stream one byte per call and only copies it, on a text journal and on
// receipts as ESC/POS drivers print them (logos, barcodes, QR codes); and the
// time to save a 1 MB display. A register line runs at 19,200 baud, about
// 1,920 bytes per second; the figures say how many such lines one core keeps
// up with.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/core/log_file.h"
#include "app/core/log_text.h"
#include "app/core/printer_interpreter.h"
#include "app/core/testing/escpos_stream.h"

namespace vantrel {
namespace {

// A window's display lives for hours, while every iteration here builds a
// fresh one and frees it. Left alone, the allocator would hand the freed heap
// back to the system after some iterations and not after others (that
// depends on how big the earlier blocks were), and the next iteration would
// fault every page in again: fixed thresholds make every benchmark, the peer
// included, run on a warm heap.
const bool kWarmHeap = [] {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

// About `size` bytes of receipts: headers in double size and bold, item
// lines, coloured totals, ANSI characters, a status request and a cut.
std::string Journal(size_t size) {
  const std::string ESC = "\x1b", GS = "\x1d";
  std::string out;
  int receipt = 0;
  while (out.size() < size) {
    ++receipt;
    out += ESC + "!\x38" + "  CAF\xc9 DU PARC\r\n" + ESC + "!\x00";
    out.push_back('\0');
    out += "  12 Main Street\r\n  Tel 555-0100\r\n\r\n";
    out += "CHECK#" + std::to_string(receipt) + "   TABLE 4\r\n";
    for (int i = 0; i < 12; ++i)
      out += "  1 ITEM NUMBER " + std::to_string(i) + "            $" + std::to_string(i + 2) +
             ".50\r\n";
    out += ESC + "r\x01" + "  SUBTOTAL              $54.00\r\n" + ESC + "r";
    out.push_back('\0');
    out += ESC + "E\x01" + "  TOTAL                 $58.32\r\n" + ESC + "E";
    out.push_back('\0');
    out += "\x10\x04\x01";
    out += "  THANK YOU \x80 MERCI\r\n\r\n\r\n";
    out += GS + "V\x42" + '\0';
  }
  return out;
}

TInterpreterSettings BenchSettings() {
  TInterpreterSettings s;
  s.RegMfg = rmSam4s;
  s.bDoStyle = s.bDoColor = s.bUseDTStamps = true;
  s.bAddCutLine = true;
  s.iAddCutLine = 3;
  s.bNewLineInd = true;
  s.sNewLineInd = QStringLiteral("CHECK");
  return s;
}

const QDateTime kNow(QDate(2024, 3, 7), QTime(21, 5, 12));

enum TStream { kTextJournal, kDriverReceipts };

std::string Stream(int kind, size_t size) {
  if (kind == kTextJournal) return Journal(size);
  testkit::TReceiptStream r;
  for (int n = 1; r.Bytes.size() < size; ++n) testkit::AddReceipt(r, n);
  return r.Bytes;
}

void SetStreamLabel(benchmark::State& state) {
  state.SetLabel(state.range(0) == kTextJournal ? "text journal" : "driver receipts with images");
}

// One byte per packet event, as the link delivers them.
void BM_InterpreterOneRegister(benchmark::State& state) {
  const std::string journal = Stream(static_cast<int>(state.range(0)), 256 * 1024);
  for (auto _ : state) {
    TStyledText display;
    TPrinterInterpreter p(display, TFont(), BenchSettings());
    p.Now = [] { return kNow; };
    int acks = 0;
    p.Send = [&](const std::string&) { ++acks; };
    for (char c : journal) p.adpEpsonStringPacket(std::string_view(&c, 1));
    benchmark::DoNotOptimize(display.Length());
  }
  SetStreamLabel(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(journal.size()));
  state.counters["x19200baud"] = benchmark::Counter(
      double(journal.size()) / 1920.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InterpreterOneRegister)
    ->Arg(kTextJournal)
    ->Arg(kDriverReceipts)
    ->Unit(benchmark::kMillisecond);

// The peer: fed the same stream one byte per call (a call the compiler can't
// fold into the loop, as the interpreter's isn't), it only copies each byte.
class TByteCopier {
 public:
  [[gnu::noinline]] void Packet(std::string_view data) {
    if (!data.empty()) out_.push_back(data[0]);
  }
  size_t Size() const { return out_.size(); }

 private:
  std::string out_;
};

void BM_ByteCopyLoop(benchmark::State& state) {
  const std::string journal = Stream(static_cast<int>(state.range(0)), 256 * 1024);
  for (auto _ : state) {
    TByteCopier copier;
    for (char c : journal) copier.Packet(std::string_view(&c, 1));
    benchmark::DoNotOptimize(copier.Size());
  }
  SetStreamLabel(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(journal.size()));
}
BENCHMARK(BM_ByteCopyLoop)->Arg(kTextJournal)->Arg(kDriverReceipts)->Unit(benchmark::kMillisecond);

// 100 windows at once, bytes arriving interleaved in 64-byte bursts.
void BM_InterpreterHundredRegisters(benchmark::State& state) {
  const std::string journal = Journal(16 * 1024);
  constexpr int kRegisters = 100;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TStyledText>> displays;
    std::vector<std::unique_ptr<TPrinterInterpreter>> ps;
    for (int r = 0; r < kRegisters; ++r) {
      displays.push_back(std::make_unique<TStyledText>());
      ps.push_back(std::make_unique<TPrinterInterpreter>(*displays.back(), TFont(),
                                                         BenchSettings()));
      ps.back()->Now = [] { return kNow; };
    }
    for (size_t at = 0; at < journal.size(); at += 64)
      for (auto& p : ps)
        for (size_t i = at; i < std::min(journal.size(), at + 64); ++i)
          p->adpEpsonStringPacket(std::string_view(&journal[i], 1));
    benchmark::DoNotOptimize(displays.back()->Length());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kRegisters * int64_t(journal.size()));
  state.counters["x19200baud"] = benchmark::Counter(
      double(kRegisters) * double(journal.size()) / 1920.0,
      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InterpreterHundredRegisters)->Unit(benchmark::kMillisecond);

// A display of about 1 MB of text, as the interpreter builds it.
const TStyledText& MegabyteDisplay() {
  static TStyledText display;
  static bool built = false;
  if (!built) {
    TPrinterInterpreter p(display, TFont(), BenchSettings());
    p.Now = [] { return kNow; };
    p.Feed(Journal(700 * 1024));
    built = true;
  }
  return display;
}

void BM_SaveMegabyteDisplay(benchmark::State& state) {
  const TStyledText& display = MegabyteDisplay();
  QTemporaryDir dir;
  const int logType = static_cast<int>(state.range(0));
  const QString file = dir.path() + "/log" + LogFileExtension(logType);
  qint64 bytes = 0;
  for (auto _ : state) bytes = SaveLogFile(display, logType, file);
  state.counters["display_chars"] = double(display.Length());
  state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_SaveMegabyteDisplay)->Arg(ltRichText)->Arg(ltPlainText)->Unit(benchmark::kMillisecond);

void BM_ReadMegabyteRtf(benchmark::State& state) {
  const std::string rtf = WriteRtf(MegabyteDisplay());
  for (auto _ : state) {
    TStyledText t;
    ReadRtf(rtf, t);
    benchmark::DoNotOptimize(t.Length());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rtf.size()));
}
BENCHMARK(BM_ReadMegabyteRtf)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel
