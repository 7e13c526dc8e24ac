// The receipt grammar: a saved journal log cut into receipt blocks, and one
// block read into a transaction and its detail lines.
//
// A block runs from a line beginning "DATE" to a line beginning "NO.":
//
//   DATE <date in the short date format>
//   CHECK#<customer's check number>
//   <item, quantity, return, PLU, tax, discount, store check, tender,
//    total and change lines; above a recalled receipt's own lines the
//    previous print of it ends in a line of 40 hyphens>
//   [*       ORDER# <n>   *]            or  the CANCEL line
//   NO.nnnnnn    rr cashier      ...HH:MM
//
// with the transaction number in positions 4-9, the register in 14-15, the
// cashier in 17-29 (1-based) and the time in the last five characters.
//
// The grammar writes through TReceiptSink, so it can be driven without
// tables. Blocks that do not fit (no DATE or NO. line, no CHECK# line, a
// check number that is negative or no number, a DATE line without a valid
// date, a cancelled receipt) write nothing. A quantity, return or PLU line
// with no line after it in its block makes no row: the receipt ends with the
// rows it has.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "classlib/date_time.h"

namespace vantrel {

struct TCustDescSettings;

// Detail line types.
enum TDetailType : int {
  dtItem = 0,
  dtTax = 1,
  dtDiscount = 2,
  dtStoreCheck = 3,
  dtOther = 4,
  dtChange = 5,
};

inline constexpr char kCancelLine[] = "**************** CANCEL ****************";
inline constexpr char kRecallLine[] = "----------------------------------------";
inline constexpr char kOrderMark[] = "*       ORDER#";

// The descriptor lists that classify receipt lines, and the currency symbol
// left out before an amount.
struct TDescriptorLists {
  QStringList StoreCheck;
  QStringList TaxAmt;
  QStringList Discount;
  QString Currency;
};

// The entries of a [CustDesc] text: the parts between ";" and the remainder
// after the last one (an empty remainder is an empty entry, which never
// matches).
QStringList SplitDescriptors(const QString& text);
TDescriptorLists MakeDescriptorLists(const TCustDescSettings& settings);

// True when some non-empty entry occurs in `description` (case-sensitive).
bool ContainsDescriptor(const QStringList& list, const QString& description);

// Cuts a log's lines into receipt blocks: a line beginning "*---" (a stamp
// or divider line) ends the current block, handed to `block` when it holds a
// line; lines that are blank after trimming are dropped; others are kept as
// they are. Lines after the last cut form no block.
void CutReceiptBlocks(const QStringList& lines,
                      const std::function<void(const QStringList& block)>& block);

// The Transactions row of one receipt as the grammar reads it.
struct TReceiptHeader {
  classlib::TDateTime DTStamp = 0;
  int32_t RegTransNum = 0;
  int32_t RegNumber = 1;
  QString CashierName;
  int64_t CheckNum = 0;
  int32_t OrderNum = 0;
  bool Recalled = false;
};

// One receipt line: added to the detail row of the same key (type, code,
// description) when there is one.
struct TReceiptLine {
  int Type = dtOther;
  std::optional<int64_t> Code;  // items only
  QString Description;
  double Quantity = 1;
  double Amount = 0;
  double TaxAmt = 0;
};

// Where a parsed receipt goes. Each call may raise; the parse then stops.
class TReceiptSink {
 public:
  virtual ~TReceiptSink() = default;
  // The Transactions row is appended and posted (its TransNum assigned).
  virtual void BeginReceipt(const TReceiptHeader& header) = 0;
  // A recalled receipt's tax line: the TaxAmt of the tax line of this
  // description on the check's last stored receipt; 0 when there is none.
  virtual double StoredTax(int64_t checkNum, const QString& description) = 0;
  // The detail row of the current receipt: added to when its key exists
  // (Quantity += when not 0, Amount +=, TaxAmt replaced), else appended.
  virtual void AddLine(const TReceiptLine& line) = 0;
  // The Transactions row's totals: Amount := `amount`, ttlAmount += `sale`.
  virtual void EndReceipt(bool recalled, bool stored, double amount, double sale) = 0;
};

// Parses one block. Answers whether it made a receipt.
bool ParseTransaction(QStringList transLines, const TDescriptorLists& lists, TReceiptSink& sink);

}  // namespace vantrel
