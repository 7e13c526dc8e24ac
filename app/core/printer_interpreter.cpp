#include "app/core/printer_interpreter.h"

#include <algorithm>
#include <string_view>

#include "app/core/code_page.h"

namespace vantrel {

const QString kDividerLine = QStringLiteral("*") + QString(58, u'-') + QStringLiteral("*");

namespace {

constexpr unsigned char kDLE = 16;
constexpr unsigned char kACK = 6;
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr unsigned char kHT = 9;
constexpr unsigned char kFF = 12;

// Font A's character is 12 motion units wide at the printers' default.
constexpr unsigned kUnitsPerColumn = 12;
// A position past any paper's print area is ignored, as printers do.
constexpr std::uint64_t kMaxColumn = 255;
// The default tab stops: every 8 characters, 32 of them.
constexpr std::uint64_t kTabWidth = 8;
constexpr std::uint64_t kLastTabStop = 32 * kTabWidth;
// ESC D: the stops and the NUL that ends them.
constexpr std::uint64_t kTabStopBytes = 33;

const QString kCRLF = QStringLiteral("\r\n");
const QString kDividerCRLF = kDividerLine + kCRLF;

// Control bytes that no printer sends in text: not a line end, not a
// command (ESC, FS, GS, DLE) and none of HT, FF and CAN, which printers
// take.
constexpr bool IsNoise(unsigned char b) {
  return b == 127 || (b < 32 && b != 9 && b != 10 && b != 12 && b != 13 && b != 16 && b != 24 &&
                      b != 27 && b != 28 && b != 29);
}

bool IsBlank(std::u16string_view s) {
  for (char16_t c : s)
    if (c > 32) return false;  // blanks and control characters are blank
  return true;
}

bool HasMilliseconds(const std::string& format) {
  return format.find_first_of("zZ") != std::string::npos;
}

// True when every default date-time text reads the same under `a` and `b`.
bool SameDateTimeText(const classlib::TFormatSettings& a, const classlib::TFormatSettings& b) {
  return a.ShortDateFormat == b.ShortDateFormat && a.LongTimeFormat == b.LongTimeFormat &&
         a.DateSeparator == b.DateSeparator && a.TimeSeparator == b.TimeSeparator &&
         a.TimeAMString == b.TimeAMString && a.TimePMString == b.TimePMString &&
         a.ShortMonthNames == b.ShortMonthNames && a.LongMonthNames == b.LongMonthNames &&
         a.ShortDayNames == b.ShortDayNames && a.LongDayNames == b.LongDayNames;
}

}  // namespace

TInterpreterSettings TInterpreterSettings::FromMachine(const TMachineRow& row) {
  TInterpreterSettings s;
  s.RegMfg = row.Mfg;
  const bool rich = row.LogType != ltPlainText;
  s.bDoStyle = rich && row.UseStyle;
  s.bDoColor = rich && row.UseColor;
  s.bUseDTStamps = row.UseDTStamps;
  s.bAddCutLine = row.AddCutLineBool;
  s.iAddCutLine = row.AddCutLineNum;
  s.bNewLineInd = !row.NewLineInd.isEmpty();
  s.sNewLineInd = row.NewLineInd;
  return s;
}

TFont MachineFont(const TMachineRow& row) {
  TFont f;
  f.Name = row.FontName;
  f.Size = row.FontSize;
  return f;
}

void ApplyPrintMode(unsigned char param, TFont& font, int mfg, unsigned char cmd,
                    int baseFontSize) {
  // Style commands never combine with earlier ones.
  font.Size = baseFontSize;
  font.Style = 0;
  switch (cmd) {
    case '!':
      if (param & 1) font.Size -= 2;
      if (param & 4) font.Size -= 2;
      if (param & 8) font.SetStyle(fsBold, true);
      if (mfg == rmOrlenby) {
        if (param & 16) font.Size += 2;
        if (param & 32) font.SetStyle(fsBold, true);
      } else if (param & (16 | 32)) {
        font.SetStyle(fsBold, true);
      }
      font.SetStyle(fsItalic, param & 64);
      font.SetStyle(fsUnderline, param & 128);
      break;
    case '-':
      font.SetStyle(fsUnderline, param & 1);
      break;
    case 'E':
      font.SetStyle(fsBold, param & 1);
      break;
    default:
      break;
  }
}

void ApplyPrintColor(unsigned char param, TFont& font, int, unsigned char, int) {
  static constexpr TColor kColors[8] = {
      RGBColor(0, 0, 0),     RGBColor(255, 0, 255), RGBColor(0, 255, 255),
      RGBColor(153, 0, 255), RGBColor(255, 255, 0), RGBColor(255, 0, 0),
      RGBColor(0, 144, 0),   RGBColor(0, 0, 0),
  };
  if (param <= 7) font.Color = kColors[param];
}

namespace {

TCodePage MakerPage(int mfg) {
  switch (mfg) {
    case rmSam4s: return TCodePage::cp437;
    case rmOrlenby: return TCodePage::cp850;
    default: return TCodePage::cp1252;
  }
}

}  // namespace

QChar RegisterChar(int mfg, unsigned char b) {
  switch (mfg) {
    case rmSam4s:
      if (b == 0xC4) return QChar(0x2022);
      return QChar(CodePageChar(TCodePage::cp437, b));
    case rmOrlenby:
      if (b == 0xDF) b = 0xE1;
      return QChar(CodePageChar(TCodePage::cp850, b));
    default:
      return QChar(CodePageChar(TCodePage::cp1252, b));
  }
}

TPrinterInterpreter::TPrinterInterpreter(TStyledText& display, const TFont& font,
                                         const TInterpreterSettings& s)
    : display_(display), s_(s), currFont_(font), baseFontSize_(font.Size) {
  UsePage(MakerPage(s_.RegMfg));
}

void TPrinterInterpreter::UsePage(TCodePage page) {
  const bool makers = page == MakerPage(s_.RegMfg);
  for (int i = 0; i < 128; ++i) {
    const auto b = static_cast<unsigned char>(0x80 + i);
    high_[i] = makers ? RegisterChar(s_.RegMfg, b).unicode() : CodePageChar(page, b);
  }
}

void TPrinterInterpreter::SelectCodeTable(unsigned char n) {
  if (const auto page = CodeTablePage(n)) UsePage(*page);
  else high_ = CodeTableChars(n);
}

void TPrinterInterpreter::ParamByte(unsigned char b) {
  switch (paramUse_) {
    case puNone:
      return;
    case puCodeTable:
      paramUse_ = puNone;
      SelectCodeTable(b);
      return;
    case puAbsolute:
    case puRelative: {
      if (SkipNext_ > 1) {  // nL; nH is the last parameter
        paramLow_ = b;
        return;
      }
      const bool relative = paramUse_ == puRelative;
      paramUse_ = puNone;
      const unsigned units = paramLow_ + 256u * b;
      std::uint64_t column = units / kUnitsPerColumn;
      if (relative) {
        // nL nH is signed: above 32767 it moves back, which the text can't;
        // the line stays where it is.
        column = units < 32768 ? Column() + column : Column();
      }
      if (column <= kMaxColumn) MoveToColumn(column);
      return;
    }
    case puTabStops:
      if (b == 0) {  // the end: FeedByte's count takes this byte as the last
        paramUse_ = puNone;
        SkipNext_ = 1;
        return;
      }
      // A stop that isn't past the one before is no stop.
      if (tabStopCount_ < kMaxTabStops && (tabStopCount_ == 0 || b > tabStops_[tabStopCount_ - 1]))
        tabStops_[static_cast<size_t>(tabStopCount_++)] = b;
      if (SkipNext_ == 1) paramUse_ = puNone;
      return;
  }
}

void TPrinterInterpreter::Tab() {
  const std::uint64_t at = Column();
  if (tabStopCount_ < 0) {
    const std::uint64_t stop = (at / kTabWidth + 1) * kTabWidth;
    if (stop <= kLastTabStop) MoveToColumn(stop);
    return;
  }
  for (int i = 0; i < tabStopCount_; ++i) {
    const unsigned char stop = tabStops_[static_cast<size_t>(i)];
    if (stop > at) {
      MoveToColumn(stop);
      return;
    }
  }
}

void TPrinterInterpreter::MoveToColumn(std::uint64_t column) {
  const std::uint64_t at = Column();
  if (column > at) currLine_.append(static_cast<size_t>(column - at), u' ');
  else if (at > 0) currLine_ += u' ';
}

void TPrinterInterpreter::EndPendingLine() {
  if (!currLine_.empty() || lineShown_) EmitCurrentLine(true);
}

inline void TPrinterInterpreter::FeedByte(unsigned char b) {
  if (SkipNext_ > 0) {
    if (CmdProc_) {
      // The text so far keeps the font it arrived in.
      EmitCurrentLine(false);
      CmdProc_(b, currFont_, s_.RegMfg, TChar_, baseFontSize_);
      CmdProc_ = nullptr;
    } else if (paramUse_ != puNone) {
      ParamByte(b);
    }
    --SkipNext_;
    LastChar_ = 0;
    TChar_ = 0;
  } else if (form_.Active()) {
    SkipNext_ = form_.Take(b);
    LastChar_ = 0;
    TChar_ = 0;
  } else if (LastChar_ == kESC || LastChar_ == kFS || LastChar_ == kGS) {
    CommandByte(LastChar_, b);
  } else if (b >= 32 && b <= 126) {
    currLine_ += static_cast<char16_t>(b);
    LastChar_ = b;
  } else {
    PlainByte(b);
  }
}

void TPrinterInterpreter::Feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (SkipNext_ > 0 && !CmdProc_ && paramUse_ == puNone) {
      // Data of an image or a code: skipped whole, as byte by byte.
      const size_t n = static_cast<size_t>(std::min<std::uint64_t>(SkipNext_, bytes.size() - i));
      SkipNext_ -= n;
      i += n;
      LastChar_ = 0;
      TChar_ = 0;
      continue;
    }
    FeedByte(static_cast<unsigned char>(bytes[i++]));
  }
}

// One byte per call is how the link delivers: FeedByte is inlined here.
void TPrinterInterpreter::adpEpsonStringPacket(std::string_view data) {
  if (!data.empty()) FeedByte(static_cast<unsigned char>(data[0]));
}

void TPrinterInterpreter::CommandByte(unsigned char prefix, unsigned char b) {
  switch (b) {
    case '!':
    case '-':
    case 'E':
      SkipNext_ = 1;
      if (s_.bDoStyle) CmdProc_ = ApplyPrintMode;
      break;
    case 'B':
      if (prefix == kESC) {  // the buzzer's count and time, no colour
        SkipNext_ = 2;
        break;
      }
      SkipNext_ = 1;
      if (s_.bDoColor) CmdProc_ = ApplyPrintColor;
      break;
    case 'r':
      SkipNext_ = 1;
      // GS r asks for a status; it colours nothing.
      if (s_.bDoColor && prefix != kGS) CmdProc_ = ApplyPrintColor;
      break;
    case '@':
      if (prefix == kESC) Initialize();
      break;
    case '*':  // images, skipped by their length; no parameter after FS
      form_.Start(prefix, b);
      break;
    case 'c':  // GS c prints the stored data: no parameter
      SkipNext_ = prefix == kGS ? 0 : 2;
      break;
    case 'p': {  // the drawer kick's m t1 t2; FS p prints a stored image
      const int n = FixedParamCount(prefix, b);
      SkipNext_ = n < 0 ? 3 : static_cast<std::uint64_t>(n);
      break;
    }
    case 'V':
      // GS V's cuts with a feed take the feed after m: read as a form.
      if (prefix == kGS) form_.Start(prefix, b);
      else SkipNext_ = 1;
      if (s_.RegMfg == rmSam4s) CutDivider();
      break;
    case 'i':
      CutDivider();
      break;
    case '=':
      SkipNext_ = 1;
      bSkipDiv_ = !bSkipDiv_;
      if (!bSkipDiv_) CutDivider();
      break;
    case 'd':  // ESC d n prints the line and feeds n lines
      if (prefix == kESC) EndPendingLine();
      SkipNext_ = 1;
      break;
    case '/':
    case 'I':
    case 'R':
      SkipNext_ = 1;
      break;
    case 't':
      SkipNext_ = 1;
      if (prefix == kESC) paramUse_ = puCodeTable;
      break;
    case '$':
    case '\\':
      SkipByCommandSet(prefix, b);
      if (prefix == kESC) paramUse_ = b == '$' ? puAbsolute : puRelative;
      break;
    case 'J':  // ESC J n prints the line and feeds n dots
      if (prefix == kESC) EndPendingLine();
      SkipByCommandSet(prefix, b);
      break;
    case kFF:  // ESC FF prints the page and stays in page mode
      if (prefix == kESC && pageMode_) EndPendingLine();
      SkipByCommandSet(prefix, b);
      break;
    case 'D':
      if (prefix == kESC) {
        SkipNext_ = kTabStopBytes;
        paramUse_ = puTabStops;
        tabStopCount_ = 0;
      } else {
        SkipByCommandSet(prefix, b);
      }
      break;
    case 'L':
    case 'S':
      if (prefix == kESC) pageMode_ = b == 'L';
      SkipByCommandSet(prefix, b);
      break;
    default:
      SkipByCommandSet(prefix, b);
      break;
  }
  TChar_ = b;
  LastChar_ = 0;
}

void TPrinterInterpreter::SkipByCommandSet(unsigned char prefix, unsigned char b) {
  if (!form_.Start(prefix, b)) {
    const int n = FixedParamCount(prefix, b);
    SkipNext_ = n < 0 ? 1 : static_cast<std::uint64_t>(n);
  }
}

// Every byte but 32 to 126, which FeedByte appends itself.
void TPrinterInterpreter::PlainByte(unsigned char b) {
  if (b >= 128) {
    currLine_ += high_[b - 128];
  } else if (b == kDLE) {
    if (Send) Send(std::string(1, static_cast<char>(kACK)));
    SkipNext_ = 2;  // the status request's two bytes
  } else if (b == kCR) {
    EmitCurrentLine(true);
  } else if (b == kLF) {
    if (LastChar_ != kCR) EmitCurrentLine(true);
  } else if (b == kHT) {
    Tab();
  } else if (b == kFF) {  // prints the page and returns to standard mode
    if (pageMode_) EndPendingLine();
    pageMode_ = false;
  } else if (IsNoise(b)) {
    lineGarbled_ = true;
  }
  LastChar_ = b;
}

void TPrinterInterpreter::EmitCurrentLine(bool NewLine) {
  lineColumn_ += currLine_.size();
  if (currFont_.Bold() && !currLine_.empty()) currLine_.insert(0, currLine_.size(), u' ');
  if (!currLine_.empty()) {
    // Line ends never reach currLine_, and no code page maps a byte to one.
    const QStringView text(currLine_);
    display_.AppendUnbroken(text, currFont_);
    lineShown_ = true;
    if (!lineNonBlank_) lineNonBlank_ = !IsBlank(currLine_);
    const QStringView ind(s_.sNewLineInd);
    for (qsizetype i = 0; i < text.size() && indicatorMatched_ >= 0 &&
                          indicatorMatched_ < ind.size(); ++i) {
      if (text[i] == ind[indicatorMatched_]) ++indicatorMatched_;
      else indicatorMatched_ = -1;
    }
  }
  if (NewLine) {
    display_.AppendLineBreak(currFont_);
    if (lineNonBlank_) {
      nBlankLines_ = 0;
      receiptOpen_ = true;
    } else {
      ++nBlankLines_;
    }
    if (s_.bAddCutLine && s_.iAddCutLine > 0 && nBlankLines_ == s_.iAddCutLine) {
      Divider();
      nBlankLines_ = 0;
    }
    if (s_.bNewLineInd && !s_.sNewLineInd.isEmpty() &&
        indicatorMatched_ == s_.sNewLineInd.size()) Divider();
    lineShown_ = false;
    lineNonBlank_ = false;
    indicatorMatched_ = 0;
    lineColumn_ = 0;
    lineGarbled_ = false;
  }
  currLine_.clear();
}

void TPrinterInterpreter::Initialize() {
  UsePage(MakerPage(s_.RegMfg));
  pageMode_ = false;
  tabStopCount_ = -1;
  // The text so far keeps the font it arrived in, as before a style change.
  if (currFont_.Size == baseFontSize_ && currFont_.Style == 0 && currFont_.Color == clBlack) return;
  EmitCurrentLine(false);
  currFont_.Size = baseFontSize_;
  currFont_.Style = 0;
  currFont_.Color = clBlack;
}

void TPrinterInterpreter::CutDivider() {
  EmitCurrentLine(true);
  currFont_.Size = baseFontSize_;
  currFont_.Style = 0;
  Divider();
}

void TPrinterInterpreter::Divider() {
  receiptOpen_ = false;
  if (s_.bUseDTStamps) display_.Append(StampLine(Now ? Now() : SystemNow()), currFont_);
  display_.Append(kDividerCRLF, currFont_);
}

const QString& TPrinterInterpreter::StampLine(const QDateTime& now) {
  const classlib::TFormatSettings& fs = classlib::FormatSettings();
  const QDate date = now.date();
  int time = now.time().msecsSinceStartOfDay();
  // Without a millisecond in the formats one text serves a whole second;
  // exact midnight, whose text leaves the time out, keeps a key of its own.
  if (time != 0 && !HasMilliseconds(fs.ShortDateFormat) && !HasMilliseconds(fs.LongTimeFormat))
    time = 1 + time / 1000;
  if (stampTime_ != time || stampDate_ != date || !SameDateTimeText(stampSettings_, fs)) {
    stamp_ = QStringLiteral("*---") + DateTimeToStr(now, fs) + QStringLiteral("---*") + kCRLF;
    stampDate_ = date;
    stampTime_ = time;
    stampSettings_ = fs;
  }
  return stamp_;
}

void TPrinterInterpreter::ResetCommandState() {
  SkipNext_ = 0;
  form_.Clear();
  LastChar_ = 0;
  TChar_ = 0;
  CmdProc_ = nullptr;
  paramUse_ = puNone;
}

void TPrinterInterpreter::StartConnection() {
  ResetCommandState();
  // A job ends with its receipt cut off the paper; text left without a
  // divider after it was cut off by a disconnect (a reset, a register that
  // died mid-job). It keeps a line of its own and a divider closes its
  // receipt, so the next job's first line (its DATE line) neither joins it
  // nor has the parser take the cut receipt's head for its own.
  if (!currLine_.empty() || lineShown_) EmitCurrentLine(true);
  // The register's printer starts as at power-on: base font, maker's page.
  Initialize();
  if (receiptOpen_) Divider();
}

void TPrinterInterpreter::ResetForLink() {
  ResetCommandState();
  currLine_.clear();
  lineShown_ = false;
  lineNonBlank_ = false;
  indicatorMatched_ = 0;
  lineColumn_ = 0;
  nBlankLines_ = 0;
  lineGarbled_ = false;
}

bool TPrinterInterpreter::EndGarbledLine() {
  const bool end = lineGarbled_ && (!currLine_.empty() || lineShown_);
  if (end) EmitCurrentLine(true);
  lineGarbled_ = false;
  return end;
}

void TPrinterInterpreter::FlushForPause() {
  CmdProc_ = nullptr;
  paramUse_ = puNone;
  // A line partly shown before a style change is pending as much as text not
  // yet shown: both are ended, so the log saved now holds whole lines.
  EndPendingLine();
  currLine_.clear();
  nBlankLines_ = 0;
}

}  // namespace vantrel
