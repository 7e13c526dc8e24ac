// The printer-stream interpreter of a collection window: every byte a register
// prints comes in through adpEpsonStringPacket (or Feed), plain characters
// build the current line, ESC/FS/GS commands change the font or cut the
// paper, DLE is answered with ACK, and divider lines mark the receipt ends.
// Text reaches the display only when a line ends, before a font change and
// at dividers.
//
// Commands the command table does not list take the parameters of the
// ESC/POS command set (printer_commands.h); those that carry their own length
// (images, graphics, barcodes, 2D codes) are skipped whole by their length
// fields, so their data never reaches the text. A length that runs past the
// end of a register's connection ends there: the next connection starts in
// the text state.
//
// Bytes of 128 to 255 read in the maker's code page until a job selects
// another with ESC t, and in the maker's again after ESC @; a table with no
// known code page keeps its bytes as they are (printer_commands.h).
//
// What moves the text on paper moves it in the journal: a print position
// (ESC $, ESC \) pads the line with blanks to its column, HT to the next
// tab stop (every 8 characters until ESC D sets others), so columns never
// run together; a feed
// (ESC d, ESC J) and a page end in page mode (FF, ESC FF) end a line that
// holds text.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/date_text.h"
#include "app/core/machine_row.h"
#include "app/core/printer_commands.h"
#include "app/core/styled_text.h"

namespace vantrel {

// "*" + 58 "-" + "*".
extern const QString kDividerLine;

// What a window copies from its machine row for the interpreter.
struct TInterpreterSettings {
  int RegMfg = rmCRS;
  bool bDoStyle = false;
  bool bDoColor = false;
  bool bUseDTStamps = false;
  bool bAddCutLine = false;
  int iAddCutLine = 0;
  bool bNewLineInd = false;
  QString sNewLineInd;

  // Style and colour are ignored for plain-text logs; the new-line indicator
  // is on exactly when its text is not empty.
  static TInterpreterSettings FromMachine(const TMachineRow& row);
};

// Font for a window: name and size from its machine row.
TFont MachineFont(const TMachineRow& row);

// Parameter procedures: they change `font` by a command's parameter byte.
using pParamProc = void (*)(unsigned char param, TFont& font, int mfg, unsigned char cmd,
                            int baseFontSize);
void ApplyPrintMode(unsigned char param, TFont& font, int mfg, unsigned char cmd,
                    int baseFontSize);
void ApplyPrintColor(unsigned char param, TFont& font, int mfg, unsigned char cmd,
                     int baseFontSize);

// The character a byte of 128 to 255 prints as on a register of maker `mfg`.
QChar RegisterChar(int mfg, unsigned char b);

class TPrinterInterpreter {
 public:
  // `display` must outlive the interpreter. The base font size of the style
  // commands is this window's own: `font`'s size.
  TPrinterInterpreter(TStyledText& display, const TFont& font, const TInterpreterSettings& s);

  // Bytes for the register (the ACK answer); unset sends nothing.
  std::function<void(const std::string& bytes)> Send;
  // Clock for the stamp lines.
  TClock Now = SystemNow;

  // One data packet: only its first byte counts.
  void adpEpsonStringPacket(std::string_view data);
  // A run of received bytes, handled one by one in order.
  void Feed(std::string_view bytes);

  // A new connection of the register: the printer's state as at power-on
  // (text state, base font, the maker's code page). Text the last
  // connection left without a divider after it (a line unfinished included)
  // was cut off: its line is ended and a divider follows.
  void StartConnection();
  // Link opened or resumed: back to text with an empty line.
  void ResetForLink();
  // Pausing: a pending line is shown and ended; nothing stays pending.
  void FlushForPause();

  // The pending line holds a byte that can't be text: a control byte that
  // no printer sends in text (dropped, as every control byte without a
  // command), the mark of a port at the wrong speed or of line noise.
  bool LineGarbled() const { return lineGarbled_; }
  // The register went quiet after garbage: the garbled line is ended, so
  // what comes next starts a line of its own. Answers whether a line held
  // text and was ended.
  bool EndGarbledLine();

  void EmitCurrentLine(bool NewLine);

  const TFont& currFont() const { return currFont_; }
  void SetFont(const TFont& f) { currFont_ = f; }
  int BaseFontSize() const { return baseFontSize_; }
  void SetBaseFontSize(int size) { baseFontSize_ = size; }
  QString currLine() const { return QStringView(currLine_).toString(); }
  int nBlankLines() const { return nBlankLines_; }
  const TInterpreterSettings& Settings() const { return s_; }

 private:
  // What a parameter byte of the command being read means beyond being
  // skipped.
  enum TParamUse : std::uint8_t {
    puNone,
    puCodeTable,  // ESC t n
    puAbsolute,   // ESC $ nL nH
    puRelative,   // ESC \ nL nH
    puTabStops,   // ESC D n1 ... NUL
  };

  void FeedByte(unsigned char b);
  void CommandByte(unsigned char prefix, unsigned char b);
  void PlainByte(unsigned char b);
  void Initialize();
  // Back to the text state: no command, parameter or skip pending.
  void ResetCommandState();
  // Bytes of 128 to 255 read in `page` from here on (the maker's own reading
  // when it is the maker's page).
  void UsePage(TCodePage page);
  // A parameter byte whose value matters (paramUse_ is set). Rare, and kept
  // out of the byte step so the step stays small enough to be inlined into
  // the packet event.
  [[gnu::noinline]] void ParamByte(unsigned char b);
  // ESC t's parameter: the characters of table `n` from here on.
  void SelectCodeTable(unsigned char n);
  // Blanks up to column `column` of the printed line; one blank when the
  // line is already there or past it, so what follows stays apart.
  void MoveToColumn(std::uint64_t column);
  // The printed line's length so far: shown fragments and the pending text.
  std::uint64_t Column() const { return lineColumn_ + currLine_.size(); }
  // Ends the line when it holds anything, as a feed does on paper.
  void EndPendingLine();
  // HT: blanks to the next tab stop; nothing past the last one.
  void Tab();
  // The parameters of command `b` after `prefix` as the ESC/POS command set
  // counts them (printer_commands.h); one when it has no count.
  void SkipByCommandSet(unsigned char prefix, unsigned char b);
  void CutDivider();
  void Divider();
  // The stamp line for `now`, formatted again only when its text can differ
  // from the last one's.
  const QString& StampLine(const QDateTime& now);

  TStyledText& display_;
  TInterpreterSettings s_;
  TFont currFont_;
  int baseFontSize_;

  // Its capacity stays from line to line, so a plain byte costs no
  // allocation.
  std::u16string currLine_;
  // What the fragments shown since the last line end (a style change in
  // mid-line shows the line so far) add up to, for the blank-line count and
  // the indicator test, which look at the whole printed line.
  bool lineShown_ = false;
  bool lineNonBlank_ = false;
  // Characters of the printed line that matched the indicator so far;
  // -1 once one didn't.
  qsizetype indicatorMatched_ = 0;
  // Characters of the printed line shown so far (before bold padding).
  std::uint64_t lineColumn_ = 0;
  // Parameter bytes (and data bytes of a length-carrying command) to skip.
  std::uint64_t SkipNext_ = 0;
  // The parameters of a length-carrying command being read.
  TLengthForm form_;
  unsigned char LastChar_ = 0;
  unsigned char TChar_ = 0;
  pParamProc CmdProc_ = nullptr;
  TParamUse paramUse_ = puNone;
  // ESC $ and ESC \: nL, until nH comes.
  unsigned char paramLow_ = 0;
  // The tab stops ESC D set (columns, ascending), or -1 stops: the default
  // ones until ESC D, and again after ESC @.
  static constexpr int kMaxTabStops = 32;
  std::array<unsigned char, kMaxTabStops> tabStops_{};
  int tabStopCount_ = -1;
  // ESC L to FF or ESC S: the printer composes a page, printed at FF or
  // ESC FF.
  bool pageMode_ = false;
  // The characters of bytes 128 to 255 in the page in use.
  std::array<char16_t, 128> high_{};
  bool bSkipDiv_ = false;
  int nBlankLines_ = 0;
  // A non-blank line has ended since the last divider.
  bool receiptOpen_ = false;
  bool lineGarbled_ = false;

  QString stamp_;
  QDate stampDate_;
  int stampTime_ = -1;  // ms of the day, or whole seconds when no format shows ms
  classlib::TFormatSettings stampSettings_;
};

}  // namespace vantrel
