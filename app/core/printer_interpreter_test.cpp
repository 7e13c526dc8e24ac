/*
 * Feeds raw register bytes to a TPrinterInterpreter and compares the styled text left on its
 * display, and the bytes it sends back, with what is expected. The rows of kCases all go through
 * one parameterised test body, which turns a row's option bits into settings, fixes the clock,
 * feeds the bytes and renders the display to a string. The separate tests cover what a single run
 * of bytes can't show: packets, pause and resume, a new connection, garbled lines, a moving clock
 * and settings taken from a machine row. Each builds its own display and interpreter; the stamp
 * test also changes the global format settings and must put them back.
 */
#include "app/core/printer_interpreter.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// The display as text: each run as "<size[b][i][u][:rrggbb]>text", lines
// joined by "\n".
std::string Render(const TStyledText& t) {
  std::string s;
  for (int i = 0; i < t.LineCount(); ++i) {
    const TTextLine& line = t.Line(i);
    // A line without runs adds no tag, so an empty ended line renders as a bare "\n". Rows that
    // expect "\n" before a divider rely on this.
    for (const TTextRun& r : line.Runs) {
      s += "<" + std::to_string(r.Font.Size);
      if (r.Font.Bold()) s += "b";
      if (r.Font.Italic()) s += "i";
      if (r.Font.Underline()) s += "u";
      // Black gets no colour part, so a plain run reads "<12>" and a colour shows up only where a
      // command set it.
      if (r.Font.Color != clBlack) {
        char buf[16];
        std::snprintf(buf, sizeof buf, ":%02x%02x%02x", ColorRed(r.Font.Color),
                      ColorGreen(r.Font.Color), ColorBlue(r.Font.Color));
        s += buf;
      }
      s += ">" + r.Text.toStdString();
    }
    // The line end is written only for an ended line, so the string also tells a finished last
    // line from one still open.
    if (line.Ended) s += "\n";
  }
  return s;
}

// Spelled out here instead of taken from kDividerLine, so a change to that constant makes the rows
// with a divider fail. It has to stand above kCases: objects of one file are initialised in the
// order of their definition, and the rows copy it.
const std::string D = "*" + std::string(58, '-') + "*";
// The stamp for the fixed clock of the table test, 7 March 2024 at 21:05:12, in the format
// settings in force by default. Change the clock there and this text has to follow.
const std::string kStamp = "*---3/7/2024 9:05:12 PM---*";

// Bits that a row ORs together. Style and colour are on unless a bit turns them off, so 0 means a
// styled, coloured window without stamps, blank-line cuts or indicator.
enum TOption : unsigned {
  oNoStyle = 1,
  oNoColor = 2,
  oStamps = 4,
  oCut3 = 8,
  oCut1 = 16,
  oCheck = 32,
};

// One row of the table. The two members with defaults come last so that a row can leave them out;
// a row that needs its own base must write acks as well, as BaseIsTheWindowsOwn does with "0, 8".
struct Case {
  const char* name;
  int mfg;
  unsigned options;
  std::string bytes;
  std::string display;
  // How many ACK bytes the register must get back. The default of 0 is checked too, so a row
  // without DLE also proves that nothing is sent.
  int acks = 0;
  // The window's own font size, from which the style commands reckon: the same ESC ! 1 gives size
  // 10 from a base of 12 and size 6 from a base of 8.
  int base = 12;
};

// Needed for zero bytes: a string literal turned into a std::string stops at its first NUL, while
// push_back keeps it. Lengths are written low byte first, so B({2, 1}) in TwoDCodeLongData means 2
// + 1 * 256 = 258, the number of returns that follow; a length read too short would let some of
// them through as line ends.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// These are std::string and not char arrays so that a row can join them to literals with +; two
// bare literals can't be added.
const std::string ESC = "\x1b", FS = "\x1c", GS = "\x1d";

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state: the test body makes a new display and interpreter for each row, so no row sees
// the font, code page or tab stops another one left.
class InterpreterTable : public ::testing::TestWithParam<Case> {};

TEST_P(InterpreterTable, BytesGiveDisplayAndAnswers) {
  const Case& c = GetParam();
  TInterpreterSettings s;
  s.RegMfg = c.mfg;
  s.bDoStyle = !(c.options & oNoStyle);
  s.bDoColor = !(c.options & oNoColor);
  s.bUseDTStamps = c.options & oStamps;
  // Either cut bit turns the blank-line cut on. The limit below is 3 when oCut3 is set, even
  // together with oCut1, and otherwise 1, which has no bearing while the flag is off.
  s.bAddCutLine = c.options & (oCut3 | oCut1);
  s.iAddCutLine = (c.options & oCut3) ? 3 : 1;
  s.bNewLineInd = c.options & oCheck;
  // The flag and the text are set together because these settings don't come from FromMachine,
  // which would derive the one from the other.
  s.sNewLineInd = (c.options & oCheck) ? QStringLiteral("CHECK") : QString();
  TFont font;
  font.Size = c.base;
  TStyledText display;
  TPrinterInterpreter p(display, font, s);
  std::string sent;
  p.Send = [&](const std::string& b) { sent += b; };
  // A constant clock makes the stamped rows repeatable; kStamp is this very time.
  p.Now = [] { return QDateTime(QDate(2024, 3, 7), QTime(21, 5, 12)); };
  // The whole row goes in at once, and what one command sets holds for the bytes after it. In
  // TabStopsSet the stops 3 and 10 are kept and the 2, being lower, ends the list: "b" lands at
  // column 3, "c" at column 10, and the third tab finds no stop left, so "d" follows directly.
  p.Feed(c.bytes);
  // Pending text isn't on the display yet, so a row has to end its last line to see it;
  // PendingTextNotShown expects nothing for that reason. In EmphasisOff the second ESC E shows
  // "ab" before the font changes, with as many blanks in front as the bold run has characters, and
  // "c" joins the same line: "<12b>  ab<12>c".
  EXPECT_EQ(Render(display), c.display);
  EXPECT_EQ(sent, std::string(static_cast<size_t>(c.acks), '\x06'));
}

// A literal is split after a hex escape when a hex digit follows, as in "\x08" "AB"; unsplit, the
// escape would swallow the A and B. The position rows count 12 units to a column, rounded down:
// ESC $ with 200 gives column 16, so "Item" gets 12 blanks, while 96 gives column 8, which the 16
// characters of "Total amount due" have already passed, so a single blank keeps the price apart. A
// position far past the paper, 0xffff, adds nothing.
const Case kCases[] = {
    // Text and line ends.
    {"Plain", 0, 0, "AB\r\n", "<12>AB\n"},
    {"CrLfLfCrLoneLf", 0, 0, "a\r\nb\n\rc\nd\n", "<12>a\n<12>b\n\n<12>c\n<12>d\n"},
    {"PendingTextNotShown", 0, 0, "abc", ""},
    {"DroppedControls", 0, 0, "a" + B({127, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 30, 31, 0, 11, 12}) + "b\r",
     "<12>ab\n"},
    // Print mode.
    {"BoldPadded", 0, 0, ESC + "!\x08" "AB\r", "<12b>  AB\n"},
    {"SmallFont", 0, 0, ESC + "!\x01x\r", "<10>x\n"},
    {"SmallerFont", 0, 0, ESC + "!\x05x\r", "<8>x\n"},
    {"EmphasisResetsSize", 0, 0, ESC + "!\x05" "a" + ESC + "E\x01" "b\r", "<8>a<12b> b\n"},
    {"ItalicUnderline", 0, 0, ESC + "!\xc0x\r", "<12iu>x\n"},
    {"Bit4BoldCrs", 0, 0, ESC + "!\x10x\r", "<12b> x\n"},
    {"Bit5BoldSharp", 2, 0, ESC + "!\x20x\r", "<12b> x\n"},
    {"Bit4BiggerOrlenby", 4, 0, ESC + "!\x10x\r", "<14>x\n"},
    {"Bit5BoldOrlenby", 4, 0, ESC + "!\x20x\r", "<12b> x\n"},
    {"UnderlineOnOff", 0, 0, FS + "-\x01u" + FS + "-" + B({0}) + "n\r", std::string("<12u>u<12>n\n")},
    {"EmphasisOff", 0, 0, ESC + "E\x01" "ab" + ESC + "E" + B({0}) + "c\r", "<12b>  ab<12>c\n"},
    {"BaseIsTheWindowsOwn", 0, 0, ESC + "!\x01x\r", "<6>x\n", 0, 8},
    {"StyleOff", 0, oNoStyle, "ab" + ESC + "!\x08" "cd\r", "<12>abcd\n"},
    // Colours.
    {"Magenta", 0, 0, ESC + "r\x01m\r", "<12:ff00ff>m\n"},
    {"GreenThenBlack", 0, 0, FS + "r\x06g" + ESC + "r\x07k\r", "<12:009000>g<12>k\n"},
    {"CyanAndYellowByB", 0, 0, FS + "B\x02" "c" + GS + "B\x04" "y\r", "<12:00ffff>c<12:ffff00>y\n"},
    {"ColourAbove7Ignored", 0, 0, ESC + "r\x05" "a" + ESC + "r\x08" "b\r", "<12:ff0000>ab\n"},
    {"ColourSurvivesStyle", 0, 0, ESC + "r\x03" + ESC + "E\x01" "v\r", "<12b:9900ff> v\n"},
    {"ColourOff", 0, oNoColor, ESC + "r\x01m\r", "<12>m\n"},
    // A beep and a status request leave the text as it was, on later lines too.
    {"BuzzerTakesTwoAndNoColour", 0, 0, ESC + "B\x02\x01" "after beep\nnext\n",
     "<12>after beep\n<12>next\n"},
    {"BuzzerKeepsStyleAndColour", 0, 0, ESC + "r\x05" + ESC + "E\x01" "a" + ESC + "B\x03\x02" "b\r",
     "<12b:ff0000>  ab\n"},
    {"StatusRequestNoColour", 0, 0, GS + "r\x01" "text\n", "<12>text\n"},
    // Skipped commands and parameters.
    {"ZeroParameterCommands", 0, 0, ESC + "@a" + FS + "*b\r", "<12>ab\n"},
    {"OneParameterCommands", 0, 0, ESC + "Ixa" + ESC + "Rxb" + GS + "dxc" + ESC + "txd" + GS + "/xe\r",
     "<12>abcde\n"},
    {"TwoParameterCommands", 0, 0, ESC + "cxya" + FS + "cxyb\r", "<12>ab\n"},
    {"UnknownCommandSkipsOne", 0, 0, ESC + "zxa\r", "<12>a\n"},
    {"EscAsParameterIsNoPrefix", 0, 0, ESC + "!" + ESC + "a\r", "<10b> a\n"},
    {"EscEscSkipsOne", 0, 0, ESC + ESC + "xy\r", "<12>y\n"},
    // Cuts.
    {"CutSam4s", 1, 0, "ab" + GS + "VB\x03" "cd\r", "<12>ab\n<12>" + D + "\n<12>cd\n"},
    {"CutResetsFont", 1, 0, ESC + "E\x01" "ab" + GS + "V\x42" + B({0}) + "c\r",
     "<12b>  ab\n<12>" + D + "\n<12>c\n"},
    {"VOtherMaker", 2, 0, "ab" + GS + "VB\x03" "cd\r", "<12>abcd\n"},
    // GS V m n: the cuts with a feed take n; the others only m.
    {"CutWithFeedTakesN", 0, 0, GS + "VBAHI\n", "<12>HI\n"},
    {"CutsWithFeed", 0, 0, GS + "VAxa" + GS + "Vaxb" + GS + "Vbxc" + GS + "Vgxd" + GS + "Vhxe\r",
     "<12>abcde\n"},
    {"CutsWithoutFeed", 0, 0, GS + "V" + B({0}) + "a" + GS + "V\x01" "b" + GS + "V0c" + GS + "V1d\r",
     "<12>abcd\n"},
    {"CutWithFeedSam4s", 1, 0, GS + "Vh\x05" "HI\r", "\n<12>" + D + "\n<12>HI\n"},
    {"EscVTakesOne", 0, 0, ESC + "VBHI\r", "<12>HI\n"},
    // ESC 4 and ESC 5 (italic on and off) take no parameter.
    {"ItalicOnTakesNone", 0, 0, ESC + "4" + ESC + "-\x01" "No peas\n", "<12u>No peas\n"},
    {"ItalicOffTakesNone", 0, 0, "a" + ESC + "5bc\r", "<12>abc\n"},
    // ESC Z m n k dL dH: a 2D code's data is skipped by its length.
    {"TwoDCodeSkipped", 0, 0,
     ESC + "@" + GS + "Z\x02" + ESC + "Z\x03L\x06\x06" + B({0}) + "QRDATAThank you\n",
     "<12>Thank you\n"},
    {"TwoDCodeLongData", 0, 0,
     "a" + ESC + "Z\x02\x01\x02" + B({2, 1}) + std::string(258, '\r') + "b\r", "<12>ab\n"},
    {"CutI", 0, 0, "a" + ESC + "ib\r", "<12>a\n<12>" + D + "\n<12>b\n"},
    {"CutIOnEmptyLine", 0, 0, ESC + "i", "\n<12>" + D + "\n"},
    {"EverySecondEquals", 0, 0, ESC + "=\x01" "a" + ESC + "=\x01" "b" + ESC + "=\x01" "c\r",
     "<12>a\n<12>" + D + "\n<12>bc\n"},
    {"StampedCut", 0, oStamps, ESC + "i", "\n<12>" + kStamp + "\n<12>" + D + "\n"},
    {"CutKeepsColour", 0, 0, ESC + "r\x05" + ESC + "i", "\n<12:ff0000>" + D + "\n"},
    // Initialize.
    {"InitializeResetsFont", 0, 0, ESC + "!\x09" + ESC + "r\x05" "a" + ESC + "@b\r",
     "<10b:ff0000> a<12>b\n"},
    {"ColourEndsAtInitialize", 0, 0, ESC + "r\x05" "a\r" + ESC + "@b\r", "<12:ff0000>a\n<12>b\n"},
    {"InitializeInPlainLog", 0, oNoStyle | oNoColor, ESC + "E\x01" "a" + ESC + "@b\r", "<12>ab\n"},
    // DLE.
    {"DleAnswered", 0, 0, "a" + B({16, 4, 1}) + "b\r", "<12>ab\n", 1},
    {"TwoDles", 0, 0, B({16, 4, 1, 16, 4, 2}) + "x\r", "<12>x\n", 2},
    // Code pages.
    {"BulletSam4s", 1, 0, "\xc4\r", "<12>\u2022\n"},
    {"Cp437Sam4s", 1, 0, "\xe1\xb3\r", "<12>\u00df\u2502\n"},
    {"AnsiCrs", 0, 0, "\xc4\x80\r", "<12>\u00c4\u20ac\n"},
    {"AnsiCasio", 3, 0, "\x9c\r", "<12>\u0153\n"},
    {"Cp850Orlenby", 4, 0, "\xdf\x9b\r", "<12>\u00df\u00f8\n"},
    // ESC t n: the page a job selects, until ESC @ brings the maker's back.
    {"Cp858Selected", 0, 0,
     ESC + "t\x13" "Caf\x82 cr\x8ame br\x96l\x82" "e 2,80 \xd5\n",
     "<12>Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e 2,80 \u20ac\n"},
    {"PageStaysUntilInitialize", 0, 0,
     ESC + "t\x13\xd5\r\xd5" + GS + "t\x10\xd5" + ESC + "@\xd5\r",
     "<12>\u20ac\n<12>\u20ac\u20ac\u00d5\n"},
    // Every table with a known code page reads in it; one without keeps the
    // bytes as they are, not another page's characters.
    {"EuroOfTable13", 0, 0, "2,80 " + ESC + "t\x0d\xd5\n", "<12>2,80 \u20ac\n"},
    {"GreekTurkishCyrillicLatin2", 0, 0,
     ESC + "t\x0b\xd5" + ESC + "t\x0d\x9e" + ESC + "t\x11\x80" + ESC + "t\x12\x95\n",
     "<12>\u03a9\u015e\u0410\u013d\n"},
    {"MoreTables", 0, 0,
     ESC + "t\x0f\xc1" + ESC + "t!\x80" + ESC + "t$\x80" + ESC + "t-\x8c" + ESC + "t.\xc0\n",
     "<12>\u0391\u0106\u05d0\u015a\u0410\n"},
    {"TableWithoutPageKeepsBytes", 0, 0, ESC + "t\x01\x95\x95\x95" + ESC + "t\x0c\xd5\n",
     "<12>\u0095\u0095\u0095\u00d5\n"},
    {"UndefinedByteKeptAsItIs", 0, 0, ESC + "t\x0d\xe7\n", "<12>\u00e7\n"},
    {"InitializeAfterUnknownTable", 0, 0, ESC + "t\x07\x80" + ESC + "@\x80\n", "<12>\u0080\u20ac\n"},
    {"Cp437And850Selected", 0, 0, ESC + "t" + B({0}) + "\xc4" + ESC + "t\x02\xd5\r",
     "<12>\u2500\u0131\n"},
    {"MakersPageKeepsItsReading", 1, 0,
     ESC + "t\x10\xc4" + ESC + "t" + B({0}) + "\xc4" + ESC + "t\x10" + ESC + "@\xc4\r",
     "<12>\u00c4\u2022\u2022\n"},
    {"Cp1252SelectedOrlenby", 4, 0, ESC + "t\x10\xdf" + ESC + "t\x02\xdf\r", "<12>\u00df\u00df\n"},
    {"PageInPlainLog", 0, oNoStyle | oNoColor, ESC + "t\x13\xd5\r", "<12>\u20ac\n"},
    // Functions of ESC ( and FS (, and GS ( functions of every kind, skip
    // their pL pH bytes.
    {"FsFunction", 0, 0, FS + "(A" + B({2, 0, 0x30, 0}) + "ok2\n", "<12>ok2\n"},
    {"EscFunction", 0, 0, ESC + "(A" + B({4, 0, 0x30, 0x33, 3, 9}) + "after beeper\n",
     "<12>after beeper\n"},
    {"AnyGsFunction", 0, 0, GS + "(F" + B({4, 0, 1, 0, 0x40, 0}) + "x\n", "<12>x\n"},
    // What moves the text on paper moves it here.
    {"AbsolutePosition", 0, 0, "Item" + ESC + "$\xc8" + B({0}) + "9.99\n",
     "<12>Item            9.99\n"},
    {"PositionBehindTheText", 0, 0, "Total amount due" + ESC + "$`" + B({0}) + "5.00\n",
     "<12>Total amount due 5.00\n"},
    {"PositionAtLineStart", 0, 0, ESC + "$" + B({0, 0}) + "a\n", "<12>a\n"},
    {"PositionPastThePaper", 0, 0, "a" + ESC + "$\xff\xff" "b\n", "<12>ab\n"},
    {"PositionCountsShownText", 0, 0, "It" + ESC + "-\x01" "em" + ESC + "-" + B({0}) + ESC + "$`" + B({0}) + "1\n",
     "<12>It<12u>em<12>    1\n"},
    {"RelativePosition", 0, 0, "a" + ESC + "\\\x18" + B({0}) + "b\n", "<12>a  b\n"},
    {"RelativeBackKeepsApart", 0, 0, "ab" + ESC + "\\\xf4\xff" "c\n", "<12>ab c\n"},
    {"Tab", 0, 0, "a\tb\t\tc\n12345678\tx\n", "<12>a       b               c\n<12>12345678        x\n"},
    {"TabStopsSet", 0, 0, ESC + "D\x03\x0a\x02" + B({0}) + "a\tb\tc\td\n", "<12>a  b      cd\n"},
    {"TabStopsCleared", 0, 0, ESC + "D" + B({0}) + "a\tb\n", "<12>ab\n"},
    {"InitializeRestoresTabStops", 0, 0, ESC + "D" + B({0}) + ESC + "@a\tb\n", "<12>a       b\n"},
    {"FeedsEndTheLine", 0, 0, "abc" + ESC + "d\x02" "def" + ESC + "J\x10" "gh\n",
     "<12>abc\n<12>def\n<12>gh\n"},
    {"FeedWithNothingPending", 0, 0, "abc\n" + ESC + "d\x03" + ESC + "J\x10" "x\n", "<12>abc\n<12>x\n"},
    {"PageModeEnds", 0, 0,
     ESC + "La" + B({12}) + "b" + B({12}) + "c\n" + ESC + "Ld" + ESC + B({12}) + "e" + ESC + "Sf" + ESC + B({12}) + "g\n",
     "<12>a\n<12>bc\n<12>d\n<12>efg\n"},
    {"GsCTakesNone", 0, 0, GS + "cTotal\n", "<12>Total\n"},
    // Blank-line cuts.
    {"ThreeBlankLines", 0, oCut3, "\r\r\rx\r", "\n\n\n<12>" + D + "\n<12>x\n"},
    {"BlankOnlyLines", 0, oCut3, "  \r \r \r", "<12>  \n<12> \n<12> \n<12>" + D + "\n"},
    {"CountRestarts", 0, oCut3, "\r\rx\r\r\r\r", "\n\n<12>x\n\n\n\n<12>" + D + "\n"},
    {"StyledLineIsNotBlank", 0, oCut1, ESC + "E\x01TOTAL" + ESC + "E" + B({0}) + "\r",
     std::string("<12b>     TOTAL\n")},
    // New-line indicator.
    {"Indicator", 0, oCheck, "CHECK 12\rcheck 3\r", "<12>CHECK 12\n<12>" + D + "\n<12>check 3\n"},
    {"IndicatorAcrossStyles", 0, oCheck, ESC + "-\x01" "CH" + ESC + "-" + B({0}) + "ECK 5\r",
     std::string("<12u>CH<12>ECK 5\n<12>") + D + "\n"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only; GoogleTest rejects anything else when the program starts.
INSTANTIATE_TEST_SUITE_P(Bytes, InterpreterTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Of "ab" only the "a" counts, and the return in the third packet ends the line, so the display
// holds "a" alone.
TEST(Interpreter, PacketUsesFirstByteOnly) {
  TStyledText display;
  TPrinterInterpreter p(display, TFont(), TInterpreterSettings());
  p.adpEpsonStringPacket("ab");
  // An empty packet has no first byte to read; it must leave the pending line as it is.
  p.adpEpsonStringPacket("");
  p.adpEpsonStringPacket("\r");
  EXPECT_EQ(display.PlainText(), QStringLiteral("a\r\n"));
}

TEST(Interpreter, PauseFlushesAndResumeStartsClean) {
  TStyledText display;
  TInterpreterSettings s;
  s.bDoStyle = true;
  TPrinterInterpreter p(display, TFont(), s);
  p.Feed("ab");
  p.FlushForPause();
  EXPECT_EQ(display.PlainText(), QStringLiteral("ab\r\n"));
  p.FlushForPause();  // nothing pending: nothing more
  EXPECT_EQ(display.PlainText(), QStringLiteral("ab\r\n"));
  // A command cut off by the pause does not swallow the first byte after.
  p.Feed("\x1b");
  p.ResetForLink();
  // With the ESC still pending, "!" would be taken as the print mode command and "x" as its
  // parameter. Both coming out as text shows that the command was dropped.
  p.Feed("!x\r");
  EXPECT_EQ(display.PlainText(), QStringLiteral("ab\r\n!x\r\n"));
}

// A connection that ends before its receipt's cut was cut off (garbage, a
// reset, a register that sent a few bytes and closed); the next one starts
// as a printer at power-on, on a line of its own after a divider.
TEST(Interpreter, NewConnectionStartsAsAtPowerOn) {
  const QString div = kDividerLine + QStringLiteral("\r\n");
  struct Case {
    // Hides the table's Case inside this test. Where the first connection left text with no
    // divider after it, the expected display ends in one; "after its cut" gets no second divider,
    // and "nothing" gets none at all.
    const char* name;
    std::string first;  // the cut-off connection
    QString shown;      // what it leaves on the display
  } cases[] = {
      {"garbage", "\x7f#@!", QStringLiteral("#@!\r\n") + div},
      {"after an ESC", "A1" + ESC, QStringLiteral("A1\r\n") + div},
      {"in a style command", "A2" + ESC + "!", QStringLiteral("A2\r\n") + div},
      {"in mid-receipt", "DATE 12/14/2026\r\nCHECK# 12\r\nTOTAL   ",
       QStringLiteral("DATE 12/14/2026\r\nCHECK# 12\r\nTOTAL   \r\n") + div},
      {"bold, shown in part", ESC + "E\x01" "TO" + ESC + "-\x01" "T",
       QStringLiteral("  TOT\r\n") + div},
      {"in another code page", ESC + "t\x02" + ESC + "r\x01" "\x9c", QStringLiteral("\u00a3\r\n") + div},
      {"after a line end", ESC + "-\x01" "DATE 12/14/2026\r\n", QStringLiteral("DATE 12/14/2026\r\n") + div},
      {"after its cut", "NO.000001\r\n\r\n" + ESC + "i\r\n", QStringLiteral("NO.000001\r\n\r\n\r\n") + div + QStringLiteral("\r\n")},
      {"nothing", "", QString()},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure below, since all rows share the same check lines.
    SCOPED_TRACE(c.name);
    TStyledText display;
    TInterpreterSettings s;
    // Both must be on, or the style and colour commands of the first connection would change
    // nothing and the font checks at the end could not fail.
    s.bDoStyle = s.bDoColor = true;
    TFont font;
    font.Size = 12;
    TPrinterInterpreter p(display, font, s);
    p.Feed(c.first);
    p.StartConnection();
    // The first byte exposes a command left over from the connection before: after "ESC !" it
    // would be the parameter that turns bold on, after a lone ESC it would be the command and
    // swallow the "C". In the text state it is dropped. The \x9c at the end reads as a pound sign
    // in the page ESC t 2 selects and as "œ" in the maker's own, so it shows which page is in use.
    p.Feed("\x08" "CHECK# 5 \x9c\r");
    EXPECT_EQ(display.PlainText(), c.shown + QStringLiteral("CHECK# 5 \u0153\r\n"));
    // The second connection's line is in the power-on font and code page.
    const TTextLine& last = display.Line(display.LineCount() - 2);
    // The line looked at is the last but one, because the closing return has already opened a new,
    // empty line. The assertion leaves the test before back() can be called on an empty list.
    ASSERT_FALSE(last.Runs.empty());
    EXPECT_EQ(last.Runs.back().Font.Size, 12);
    EXPECT_EQ(last.Runs.back().Font.Style, 0);
    EXPECT_EQ(last.Runs.back().Font.Color, clBlack);
  }
}

// Which bytes mark the pending line as garbage (control bytes no printer
// sends in text), and what ending a garbled line does.
TEST(Interpreter, GarbledLinesAreMarkedByControlBytesNoPrinterSends) {
  // Each row gets a new interpreter and is judged on the line pending at its end. The mark belongs
  // to that line and goes when it ends, and a control byte counts only in the text state: a NUL
  // right after ESC is part of the command and marks nothing.
  struct Case {
    std::string bytes;
    bool garbled;
  } cases[] = {
      {"ab", false},
      {"a" + B({0}), true},
      {"a" + B({127}), true},
      {"a" + B({17, 19}), true},
      {"a" + B({30}), true},
      {"a\t" + B({12, 24}), false},        // HT, FF, CAN: printers take them
      {"a" + ESC + B({0}) + "b", false},   // a command's parameter
      {B({16, 4, 1}) + "a", false},         // a status request
      {"a" + B({1}) + "b\r", false},        // the line ended: over
      {"a" + B({1}) + "\xbf", true},
  };
  for (const Case& c : cases) {
    TStyledText display;
    TPrinterInterpreter p(display, TFont(), TInterpreterSettings());
    p.Feed(c.bytes);
    // PrintToString writes the control bytes as escapes, which keeps a failure message readable.
    EXPECT_EQ(p.LineGarbled(), c.garbled) << testing::PrintToString(c.bytes);
  }
  TStyledText display;
  TPrinterInterpreter p(display, TFont(), TInterpreterSettings());
  p.Feed(B({0}));
  EXPECT_FALSE(p.EndGarbledLine());  // nothing pending to end
  // Byte 30 sets the mark but is itself dropped, so the text around it closes up to "*JNz".
  p.Feed("*J" + B({30}) + "Nz");
  EXPECT_TRUE(p.EndGarbledLine());
  EXPECT_FALSE(p.LineGarbled());
  // Ending a garbled line only breaks the line. Unlike a new connection it puts no divider in
  // between, as the expected text shows.
  p.Feed("DATE 12/14/2026\r");
  EXPECT_EQ(display.PlainText(), QStringLiteral("*JNz\r\nDATE 12/14/2026\r\n"));
}

TEST(Interpreter, PauseEndsALineShownBeforeAStyleChange) {
  TStyledText display;
  TInterpreterSettings s;
  s.bDoStyle = true;
  s.bAddCutLine = true;
  // With a limit of one, a single line wrongly taken for blank brings a divider at once.
  s.iAddCutLine = 1;
  TPrinterInterpreter p(display, TFont(), s);
  // Turning emphasis off shows "TOTAL" in mid-line, so no text is pending although the printed
  // line is still open. The pause has to go by what was shown as well, or the next text would join
  // this line.
  p.Feed(ESC + "E\x01" "TOTAL" + ESC + "E" + B({0}));
  p.FlushForPause();
  EXPECT_EQ(display.PlainText(), QStringLiteral("     TOTAL\r\n"));
  // After the resume the next line stands alone: a blank one counts as blank.
  p.ResetForLink();
  // A return on its own is one blank line, which reaches the limit and brings the divider. If
  // "TOTAL" still counted towards this line, it would not be blank and no divider would come.
  p.Feed("\r");
  EXPECT_EQ(display.PlainText(),
            QStringLiteral("     TOTAL\r\n\r\n") + kDividerLine + QStringLiteral("\r\n"));
}

TEST(Interpreter, StampFollowsTheClockAndTheFormats) {
  TStyledText display;
  TInterpreterSettings s;
  s.bUseDTStamps = true;
  TPrinterInterpreter p(display, TFont(), s);
  const QDate day(2024, 3, 7);
  // Chosen around the points where a stamp's text changes or stays: the same second 900 ms later,
  // the next second, midnight exactly, 400 ms after it, and that same time once more under another
  // date format.
  const QDateTime times[] = {
      {day, QTime(21, 5, 12)},          {day, QTime(21, 5, 12, 900)},
      {day, QTime(21, 5, 13)},          {day.addDays(1), QTime(0, 0)},
      {day.addDays(1), QTime(0, 0, 0, 400)}, {day.addDays(1), QTime(0, 0, 0, 400)},
  };
  size_t next = 0;
  // Each call hands out the next time, so the test relies on one clock call per cut; a second call
  // would shift the stamps and run past the end of the six times.
  p.Now = [&] { return times[next++]; };
  // A reference to the settings shared by the whole program, so that a change made here reaches
  // the interpreter. The copy below is what restores them.
  classlib::TFormatSettings& fs = classlib::FormatSettings();
  const classlib::TFormatSettings saved = fs;
  for (int i = 0; i < 5; ++i) p.Feed(ESC + "i");
  // The clock repeats its last time, so only the format differs. A stamp kept from the cut before
  // would still show slashes.
  fs.DateSeparator = '-';
  p.Feed(ESC + "i");
  // Without this the "-" would stay for later tests in the same process, and the stamp in kStamp
  // would no longer match.
  fs = saved;
  std::vector<std::string> stamps;
  // A divider starts with "*---" as well and has to be left out by comparison. Of a stamp line, 4
  // characters are cut from the front and 4 from the back, leaving the date and time between the
  // dashes.
  for (const QString& line : display.PlainText().split(QStringLiteral("\r\n")))
    if (line.startsWith(QStringLiteral("*---")) && line != kDividerLine)
      stamps.push_back(line.mid(4, line.size() - 8).toStdString());
  // Midnight exactly is written as the date alone, while 400 ms later the time appears as 12:00:00
  // AM. Whole seconds are therefore not enough to decide whether the last stamp can be used again.
  EXPECT_EQ(stamps, (std::vector<std::string>{"3/7/2024 9:05:12 PM", "3/7/2024 9:05:12 PM",
                                              "3/7/2024 9:05:13 PM", "3/8/2024",
                                              "3/8/2024 12:00:00 AM", "3-8-2024 12:00:00 AM"}));
}

TEST(Interpreter, MachineRowSettings) {
  TMachineRow row;
  row.Mfg = rmSam4s;
  row.UseStyle = row.UseColor = true;
  // The row asks for style and colour, but a plain-text log overrides both. The indicator doesn't
  // depend on the log type and stays on.
  row.LogType = ltPlainText;
  row.NewLineInd = "CHK";
  TInterpreterSettings s = TInterpreterSettings::FromMachine(row);
  EXPECT_FALSE(s.bDoStyle);
  EXPECT_FALSE(s.bDoColor);
  EXPECT_TRUE(s.bNewLineInd);
  // The same row as rich text gets its style and colour back, and emptying the text alone turns
  // the indicator off.
  row.LogType = ltRichText;
  row.NewLineInd.clear();
  s = TInterpreterSettings::FromMachine(row);
  EXPECT_TRUE(s.bDoStyle && s.bDoColor);
  EXPECT_FALSE(s.bNewLineInd);
}

}  // namespace
}  // namespace vantrel
