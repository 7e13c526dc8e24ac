// ESC/POS streams through the interpreter: commands the command table does
// not list take their own parameters, and length-carrying ones are skipped
// whole, so only the printed text reaches the journal.
#include <gtest/gtest.h>

#include "app/core/printer_interpreter.h"
#include "app/core/testing/escpos_stream.h"

namespace vantrel {
namespace {

using namespace testkit;

// Runs `parts` through a fresh interpreter, a new connection between two
// parts; one byte per packet or all at once.
struct Fed {
  // Feed jumps over skipped data in one step, while adpEpsonStringPacket counts it down byte by
  // byte. Both routes must give the same text, which is why the tests can choose either.
  explicit Fed(const std::vector<std::string>& parts, bool perByte) : p(display, TFont(), Settings()) {
    p.Send = [this](const std::string& b) { sent += b; };
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) p.StartConnection();
      if (!perByte) p.Feed(parts[i]);
      else
        for (char c : parts[i]) p.adpEpsonStringPacket(std::string_view(&c, 1));
    }
  }
  static TInterpreterSettings Settings() {
    TInterpreterSettings s;
    // With both on, style and colour commands run their handlers instead of only having their
    // parameter skipped.
    s.bDoStyle = s.bDoColor = true;
    return s;
  }
  QString Text() const { return display.PlainText(); }

  // Declared before p, which is constructed with a reference to it and must be destroyed first.
  TStyledText display;
  TPrinterInterpreter p;
  std::string sent;
};

struct LengthCase {
  const char* name;
  std::string small, large;
};

// GoogleTest finds this by overload and shows the name in place of the command's bytes, which can
// run past 65000.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class LengthCarrying : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthCarrying, SkippedWholeAndCutShortEndsAtTheConnection) {
  const LengthCase& c = GetParam();
  const QString expected = QStringLiteral("BEFOREAFTER\r\n");
  for (const std::string& cmd : {c.small, c.large}) {
    SCOPED_TRACE(cmd.size());
    for (bool perByte : {false, true}) {
      Fed whole({"BEFORE" + cmd + "AFTER\r\n"}, perByte);
      EXPECT_EQ(whole.Text(), expected);
      EXPECT_EQ(whole.sent, "");
      // Cut off in the parameters and in the data: the next connection's
      // bytes are text again, on a line of their own after the cut one.
      for (size_t cut : {size_t(3), cmd.size() - 1}) {
        Fed cutShort({"BEFORE" + cmd.substr(0, cut), "AFTER\r\n"}, perByte);
        EXPECT_EQ(cutShort.Text(), QStringLiteral("BEFORE\r\n") + kDividerLine +
                                       QStringLiteral("\r\nAFTER\r\n"))
            << "cut at " << cut;
        EXPECT_EQ(cutShort.sent, "");
      }
    }
  }
}

std::string AllFunctions() {
  std::string s;
  for (char fn : std::string("ACDEHKLMNPQkz")) s += Function(fn, PatternBytes(5));
  return s;
}

// The long variants reach for limits: a 64 by 1024 raster image has 65536 data bytes, more than 16
// bits can count, and characters 32 to 126 are 95 parts in one form. The long TabStops has no NUL
// at all, so it ends by its count of 33 bytes.
const LengthCase kLengthCases[] = {
    {"RasterImage", RasterImage(2, 3), RasterImage(64, 1024)},
    {"ColumnImage8Dot", ColumnImage(0, 5), ColumnImage(1, 65535)},
    {"ColumnImage24Dot", ColumnImage(32, 4), ColumnImage(33, 21846)},
    {"Graphics", StoreGraphics(2, 2, false), StoreGraphics(255, 256, false)},
    {"GraphicsLongForm", StoreGraphics(2, 2, true), StoreGraphics(256, 256, true)},
    {"QrCode", QrCode("https://example.com/r/1"), Function('k', "1P0" + PatternBytes(65000))},
    {"CountedFunctions", AllFunctions(), Function('z', PatternBytes(65532))},
    {"BarcodeToNul", BarcodeNul(4, Digits(12)), BarcodeNul(2, Digits(65536))},
    {"BarcodeCounted", Barcode(73, "{B0123"), Barcode(79, PatternBytes(255))},
    {"DownloadedImage", DownloadImage(2, 3), DownloadImage(128, 64)},
    {"NvImages", NvImages({{1, 1}}), NvImages({{256, 32}, {2, 2}})},
    {"UserCharacters", UserChars(3, 'A', 'C', 12), UserChars(3, 32, 126, 255)},
    {"TwoDCode", TwoDCode("QRDATA"), TwoDCode(PatternBytes(65535))},
    {"FunctionsAfterEscAndFs", kEsc + "(A" + Le16(4) + "03\x03\x09" + kFs + "(A" + Le16(2) + "0" + '\0',
     kFs + "(e" + Le16(65000) + PatternBytes(65000)},
    {"TabStops", kEsc + "D\x08\x10\x18" + '\0', kEsc + "D" + std::string(33, '\x05')},
};

// The name becomes part of the test's name, so it may hold only letters and digits and must differ
// for each case.
INSTANTIATE_TEST_SUITE_P(Commands, LengthCarrying, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LengthCarrying, FormsWithoutDataTakeOnlyTheirParameters) {
  // Each command ends early for its own reason: a variant byte other than '0' or 'L', barcode
  // kinds 7 and 80 outside both ranges, zero images, and a last character below the first. The
  // split literal keeps "CA" from being read as more digits of the hex escape.
  for (const std::string& cmd : {kGs + "v1", kGs + "8x", kGs + "k\x07", kGs + "kP",
                                 kFs + "q" + '\0', kEsc + "&\x03" "CA"}) {
    Fed r({cmd + "AB\r"}, true);
    EXPECT_EQ(r.Text(), QStringLiteral("AB\r\n")) << cmd.substr(1);
  }
}

struct CountCase {
  std::string cmd;
  int params;
};

TEST(ParameterCount, CommandsTakeTheirOwnNumberOfParameters) {
  const CountCase cases[] = {
      {kEsc + "2", 0}, {kEsc + "<", 0}, {kEsc + "L", 0}, {kEsc + "S", 0}, {kEsc + "\f", 0},
      {kEsc + "m", 0}, {kEsc + "4", 0}, {kEsc + "5", 0},
      {kGs + ":", 0},  {kFs + "&", 0},  {kFs + ".", 0},  {kFs + "*", 0}, {kEsc + "@", 0},
      {kEsc + " ", 1}, {kEsc + "%", 1}, {kEsc + "3", 1}, {kEsc + "?", 1}, {kEsc + "G", 1},
      {kEsc + "J", 1}, {kEsc + "M", 1}, {kEsc + "T", 1}, {kEsc + "U", 1}, {kEsc + "a", 1},
      {kEsc + "{", 1}, {kEsc + "t", 1}, {kEsc + "/", 1}, {kGs + "/", 1},  {kGs + "H", 1},
      {kGs + "T", 1},  {kGs + "a", 1},  {kGs + "b", 1},  {kGs + "f", 1},  {kGs + "h", 1},
      {kGs + "w", 1},  {kGs + "I", 1},  {kFs + "C", 1},  {kFs + "W", 1},  {kEsc + "z", 1},
      {kEsc + "$", 2}, {kEsc + "\\", 2}, {kGs + "$", 2}, {kGs + "\\", 2}, {kGs + "L", 2},
      {kGs + "W", 2},  {kGs + "P", 2},  {kFs + "S", 2},  {kFs + "p", 2},  {kEsc + "c", 2},
      {kGs + "c", 0},  {kEsc + "p", 3}, {kGs + "p", 3},  {kGs + "^", 3},  {kGs + "g", 4},
      {kEsc + "W", 8}, {kFs + "2", 74}, {kEsc + "B", 2}, {kGs + "r", 1}, {kGs + "V", 1},
  };
  for (const CountCase& c : cases) {
    Fed r({c.cmd + std::string(static_cast<size_t>(c.params), 'x') + "AB\r"}, true);
    // The prefix is shown as a number because it is a control byte.
    EXPECT_EQ(r.Text(), QStringLiteral("AB\r\n")) << c.cmd.substr(1) << " after " << int(c.cmd[0]);
  }
}

TEST(DriverReceipts, JournalIsTheReceiptsTextLineForLine) {
  const TReceiptStream receipts = Receipts(10);
  Fed r({receipts.Bytes}, true);
  EXPECT_EQ(r.Text().split(QStringLiteral("\r\n")),
            QString::fromLatin1(receipts.Text).split(QStringLiteral("\r\n")));
  // 0x06 is the ACK that the interpreter sends for each DLE, whose two following bytes it skips.
  EXPECT_EQ(r.sent, std::string(10, '\x06'));  // one status request each
}

}  // namespace
}  // namespace vantrel
