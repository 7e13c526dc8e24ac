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
  tablePending_ = false;
  if (const auto page = CodeTablePage(n)) UsePage(*page);
}

inline void TPrinterInterpreter::FeedByte(unsigned char b) {
  if (SkipNext_ > 0) {
    if (CmdProc_) {
      // The text so far keeps the font it arrived in.
      EmitCurrentLine(false);
      CmdProc_(b, currFont_, s_.RegMfg, TChar_, baseFontSize_);
      CmdProc_ = nullptr;
    } else if (tablePending_) {
      SelectCodeTable(b);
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
    if (SkipNext_ > 0 && !CmdProc_ && !tablePending_) {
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
    case 'c':
      SkipNext_ = 2;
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
    case '/':
    case 'I':
    case 'R':
    case 'd':
      SkipNext_ = 1;
      break;
    case 't':
      SkipNext_ = 1;
      tablePending_ = prefix == kESC;
      break;
    default:
      if (!form_.Start(prefix, b)) {
        const int n = FixedParamCount(prefix, b);
        SkipNext_ = n < 0 ? 1 : static_cast<std::uint64_t>(n);
      }
      break;
  }
  TChar_ = b;
  LastChar_ = 0;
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
  } else if (IsNoise(b)) {
    lineGarbled_ = true;
  }
  LastChar_ = b;
}

void TPrinterInterpreter::EmitCurrentLine(bool NewLine) {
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
    if (lineNonBlank_) nBlankLines_ = 0;
    else ++nBlankLines_;
    if (s_.bAddCutLine && s_.iAddCutLine > 0 && nBlankLines_ == s_.iAddCutLine) {
      Divider();
      nBlankLines_ = 0;
    }
    if (s_.bNewLineInd && !s_.sNewLineInd.isEmpty() &&
        indicatorMatched_ == s_.sNewLineInd.size()) Divider();
    lineShown_ = false;
    lineNonBlank_ = false;
    indicatorMatched_ = 0;
    lineGarbled_ = false;
  }
  currLine_.clear();
}

void TPrinterInterpreter::Initialize() {
  UsePage(MakerPage(s_.RegMfg));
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

void TPrinterInterpreter::StartConnection() {
  SkipNext_ = 0;
  form_.Clear();
  LastChar_ = 0;
  TChar_ = 0;
  CmdProc_ = nullptr;
  tablePending_ = false;
}

void TPrinterInterpreter::ResetForLink() {
  StartConnection();
  currLine_.clear();
  lineShown_ = false;
  lineNonBlank_ = false;
  indicatorMatched_ = 0;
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
  tablePending_ = false;
  // A line partly shown before a style change is pending as much as text not
  // yet shown: both are ended, so the log saved now holds whole lines.
  if (!currLine_.empty() || lineShown_) EmitCurrentLine(true);
  currLine_.clear();
  nBlankLines_ = 0;
}

}  // namespace vantrel
