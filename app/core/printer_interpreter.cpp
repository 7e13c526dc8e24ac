#include "app/core/printer_interpreter.h"

#include "app/core/code_page.h"

namespace vantrel {

const QString kDividerLine = QStringLiteral("*") + QString(58, u'-') + QStringLiteral("*");

namespace {

constexpr unsigned char kDLE = 16;
constexpr unsigned char kACK = 6;
constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;
constexpr unsigned char kESC = 27;
constexpr unsigned char kFS = 28;
constexpr unsigned char kGS = 29;

const QString kCRLF = QStringLiteral("\r\n");

bool IsBlankOrControl(QChar c) { return c.unicode() <= 32; }

bool IsBlankLine(const QString& s) {
  for (QChar c : s)
    if (!IsBlankOrControl(c)) return false;
  return true;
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
    : display_(display), s_(s), currFont_(font), baseFontSize_(font.Size) {}

void TPrinterInterpreter::adpEpsonStringPacket(std::string_view data) {
  if (!data.empty()) FeedByte(static_cast<unsigned char>(data[0]));
}

void TPrinterInterpreter::Feed(std::string_view bytes) {
  for (char c : bytes) FeedByte(static_cast<unsigned char>(c));
}

void TPrinterInterpreter::FeedByte(unsigned char b) {
  if (SkipNext_ > 0) {
    if (CmdProc_) {
      // The text so far keeps the font it arrived in.
      EmitCurrentLine(false);
      CmdProc_(b, currFont_, s_.RegMfg, TChar_, baseFontSize_);
      CmdProc_ = nullptr;
    }
    --SkipNext_;
    LastChar_ = 0;
    TChar_ = 0;
  } else if (LastChar_ == kESC || LastChar_ == kFS || LastChar_ == kGS) {
    CommandByte(b);
  } else {
    PlainByte(b);
  }
}

void TPrinterInterpreter::CommandByte(unsigned char b) {
  switch (b) {
    case '!':
    case '-':
    case 'E':
      SkipNext_ = 1;
      if (s_.bDoStyle) CmdProc_ = ApplyPrintMode;
      break;
    case 'B':
    case 'r':
      SkipNext_ = 1;
      if (s_.bDoColor) CmdProc_ = ApplyPrintColor;
      break;
    case '*':
    case '/':
    case '@':
      SkipNext_ = 0;
      break;
    case 'c':
    case 'p':
      SkipNext_ = 2;
      break;
    case 'V':
      SkipNext_ = 1;
      if (s_.RegMfg == rmSam4s) CutDivider();
      break;
    case 'i':
      SkipNext_ = 0;
      CutDivider();
      break;
    case '=':
      SkipNext_ = 1;
      bSkipDiv_ = !bSkipDiv_;
      if (!bSkipDiv_) CutDivider();
      break;
    default:  // "I", "R", "d", "t" and every unknown command take one byte
      SkipNext_ = 1;
      break;
  }
  TChar_ = b;
  LastChar_ = 0;
}

void TPrinterInterpreter::PlainByte(unsigned char b) {
  if (b >= 32 && b <= 126) {
    currLine_ += QChar(b);
  } else if (b >= 128) {
    currLine_ += RegisterChar(s_.RegMfg, b);
  } else if (b == kDLE) {
    if (Send) Send(std::string(1, static_cast<char>(kACK)));
    SkipNext_ = 2;  // the status request's two bytes
  } else if (b == kCR) {
    EmitCurrentLine(true);
  } else if (b == kLF) {
    if (LastChar_ != kCR) EmitCurrentLine(true);
  }
  LastChar_ = b;
}

void TPrinterInterpreter::EmitCurrentLine(bool NewLine) {
  if (currFont_.Bold() && !currLine_.isEmpty())
    currLine_ = QString(currLine_.size(), u' ') + currLine_;
  if (!currLine_.isEmpty()) {
    display_.Append(currLine_, currFont_);
    printedLine_ += currLine_;
  }
  if (NewLine) {
    display_.AppendLineBreak(currFont_);
    if (IsBlankLine(printedLine_)) ++nBlankLines_;
    else nBlankLines_ = 0;
    if (s_.bAddCutLine && s_.iAddCutLine > 0 && nBlankLines_ == s_.iAddCutLine) {
      Divider();
      nBlankLines_ = 0;
    }
    if (s_.bNewLineInd && !s_.sNewLineInd.isEmpty() &&
        printedLine_.startsWith(s_.sNewLineInd, Qt::CaseSensitive)) Divider();
    printedLine_.clear();
  }
  currLine_.clear();
}

void TPrinterInterpreter::CutDivider() {
  EmitCurrentLine(true);
  currFont_.Size = baseFontSize_;
  currFont_.Style = 0;
  Divider();
}

void TPrinterInterpreter::Divider() {
  if (s_.bUseDTStamps) {
    QDateTime now = Now ? Now() : SystemNow();
    display_.Append(QStringLiteral("*---") + DateTimeToStr(now) + QStringLiteral("---*") + kCRLF,
                    currFont_);
  }
  display_.Append(kDividerLine + kCRLF, currFont_);
}

void TPrinterInterpreter::ResetForLink() {
  SkipNext_ = 0;
  LastChar_ = 0;
  TChar_ = 0;
  currLine_.clear();
  printedLine_.clear();
  nBlankLines_ = 0;
  CmdProc_ = nullptr;
}

void TPrinterInterpreter::FlushForPause() {
  CmdProc_ = nullptr;
  // A line partly shown before a style change is pending as much as text not
  // yet shown: both are ended, so the log saved now holds whole lines.
  if (!currLine_.isEmpty() || !printedLine_.isEmpty()) EmitCurrentLine(true);
  currLine_.clear();
  nBlankLines_ = 0;
}

}  // namespace vantrel
