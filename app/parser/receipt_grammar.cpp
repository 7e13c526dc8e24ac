// The receipt grammar: block cuts, descriptor lists and ParseTransaction.
#include "app/parser/receipt_grammar.h"

#include <string>

#include "app/core/code_page.h"
#include "app/core/settings_file.h"
#include "classlib/exceptions.h"
#include "classlib/float_text.h"
#include "classlib/format_settings.h"
#include "classlib/value_texts.h"

namespace vantrel {

namespace {

// The class library's Trim: every character up to the blank goes at both ends.
QString TrimText(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && s[b].unicode() <= ' ') ++b;
  while (e > b && s[e - 1].unicode() <= ' ') --e;
  return s.mid(b, e - b);
}

// StrToInt's syntax (blanks, sign, digits) within 32 bits.
std::optional<int32_t> ToInt32(const QString& text) {
  int64_t v = 0;
  if (!classlib::TryStrToInt64(ToWindows1252(text), v) || v < INT32_MIN || v > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(v);
}

int32_t ToInt32Or(const QString& text, int32_t fallback) {
  return ToInt32(text).value_or(fallback);
}

int64_t ToInt64Or(const QString& text, int64_t fallback) {
  int64_t v = 0;
  return classlib::TryStrToInt64(ToWindows1252(text), v) ? v : fallback;
}

double ToFloatOr(const QString& text, double fallback) {
  classlib::TDecimalNumber number;
  long double value = 0;
  if (!classlib::ScanDecimalNumber(ToWindows1252(text), classlib::FormatSettings().DecimalSeparator,
                                   number) ||
      !classlib::DecimalNumberToFloat(number, value))
    return fallback;
  return static_cast<double>(value);
}

bool IsAmountChar(QChar c) {
  return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9');
}

// The date of a DATE line: the first ten characters after "DATE", trimmed.
std::optional<classlib::TDateTime> DateOfLine(const QString& line) {
  const QString text = TrimText(line.mid(4)).left(10);
  try {
    return classlib::StrToDate(ToWindows1252(text));
  } catch (const classlib::EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

QStringList SplitDescriptors(const QString& text) {
  // QString::split keeps empty parts and the remainder, as the lists need.
  return text.split(u';');
}

TDescriptorLists MakeDescriptorLists(const TCustDescSettings& settings) {
  return {SplitDescriptors(settings.StoreCheck), SplitDescriptors(settings.TaxAmt),
          SplitDescriptors(settings.Discount), settings.Currency};
}

bool ContainsDescriptor(const QStringList& list, const QString& description) {
  for (const QString& entry : list)
    if (!entry.isEmpty() && description.contains(entry, Qt::CaseSensitive)) return true;
  return false;
}

void CutReceiptBlocks(const QStringList& lines,
                      const std::function<void(const QStringList& block)>& block) {
  QStringList current;
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("*---"))) {
      if (!current.isEmpty()) block(current);
      current.clear();
    } else if (!TrimText(line).isEmpty()) {
      current.append(line);
    }
  }
}

bool ParseTransaction(QStringList transLines, const TDescriptorLists& lists, TReceiptSink& sink) {
  // 1. The block from its DATE line to its NO. line.
  while (!transLines.isEmpty() && !transLines.first().startsWith(QLatin1String("DATE")))
    transLines.removeFirst();
  while (!transLines.isEmpty() && !transLines.last().startsWith(QLatin1String("NO.")))
    transLines.removeLast();
  if (transLines.isEmpty()) return false;

  // 2. A cancelled receipt.
  const qsizetype n = transLines.size();
  if (n >= 2 && transLines[n - 2] == QLatin1String(kCancelLine)) return false;

  // 3. The customer's check number.
  if (n < 2 || !transLines[1].startsWith(QLatin1String("CHECK#"))) return false;
  const int32_t checkNum = ToInt32Or(transLines[1].mid(6), -1);
  if (checkNum < 0) return false;

  // 4. The time stamp: the DATE line's date, the NO. line's hours and minutes.
  const std::optional<classlib::TDateTime> date = DateOfLine(transLines.first());
  if (!date) return false;
  const QString noLine = transLines.last();
  const qsizetype len = noLine.size();
  const int minutes = len >= 2 ? ToInt32Or(noLine.mid(len - 2, 2), 0) : 0;
  const int hours = len >= 5 ? ToInt32Or(noLine.mid(len - 5, 2), 0) : 0;

  // 5. The Transactions row's values from the NO. line.
  TReceiptHeader header;
  header.DTStamp = *date + hours / 24.0 + minutes / 1440.0;
  header.RegTransNum = ToInt32Or(noLine.mid(3, 6), 0);
  header.RegNumber = ToInt32Or(noLine.mid(13, 2), 1);
  header.CashierName = TrimText(noLine.mid(16, 13));
  header.CheckNum = checkNum;

  // 6. The order number.
  if (transLines.size() >= 2 && transLines[transLines.size() - 2].contains(QLatin1String(kOrderMark))) {
    const QString line = transLines[transLines.size() - 2];
    const qsizetype first = line.indexOf(u'*');
    const qsizetype next = line.indexOf(u'*', first + 1);
    const QString inner =
        TrimText(next < 0 ? line.mid(first + 1) : line.mid(first + 1, next - first - 1));
    header.OrderNum = ToInt32Or(TrimText(inner.mid(6)), 0);
    transLines.removeAt(transLines.size() - 2);
  }

  // 7. The header and trailer lines go.
  transLines.removeLast();
  transLines.removeFirst();
  transLines.removeFirst();

  // 8. A recalled receipt keeps only the lines below its 40 hyphens.
  const qsizetype recall = transLines.indexOf(QLatin1String(kRecallLine));
  header.Recalled = recall >= 0;
  if (header.Recalled) transLines.erase(transLines.begin(), transLines.begin() + recall + 1);
  sink.BeginReceipt(header);

  // 9. The walk. A marker line (quantity, return, PLU) names the line after
  // it; with none left the receipt ends with what it has.
  double owed = 0;
  double sale = 0;
  bool stored = false;
  const qsizetype count = transLines.size();
  for (qsizetype i = 0; i < count; ++i) {
    TReceiptLine row;
    const QString* line = &transLines[i];
    if (line->contains(u'X') && line->contains(u'@')) {
      row.Quantity = ToInt32Or(TrimText(line->left(line->indexOf(u'X'))), 1);
      if (++i >= count) break;
      line = &transLines[i];
    }
    if (line->contains(QLatin1String("MDSE RETURN"))) {
      if (++i >= count) break;
      line = &transLines[i];
    }
    const qsizetype plu = line->indexOf(QLatin1String("PLU#"));
    if (plu >= 0) {
      row.Code = ToInt64Or(TrimText(line->mid(plu + 4)), 0);
      if (++i >= count) break;
      line = &transLines[i];
    }
    const QString trimmed = TrimText(*line);
    if (trimmed.startsWith(QLatin1String("PREPAID TTL")) || trimmed.startsWith(QLatin1String("TOTAL")))
      continue;

    qsizetype start = line->size();
    while (start > 0 && IsAmountChar((*line)[start - 1])) --start;
    if (start == line->size()) continue;
    row.Amount = ToFloatOr(line->mid(start), 0);
    if (start > 0 && lists.Currency.size() == 1 && (*line)[start - 1] == lists.Currency[0]) --start;
    row.Description = TrimText(line->left(start));

    if (row.Code) row.Type = dtItem;
    else if (ContainsDescriptor(lists.Discount, row.Description)) row.Type = dtDiscount;
    else if (ContainsDescriptor(lists.TaxAmt, row.Description)) row.Type = dtTax;
    else if (ContainsDescriptor(lists.StoreCheck, row.Description)) {
      row.Type = dtStoreCheck;
      stored = true;
    } else if (row.Description == QLatin1String("CHANGE")) row.Type = dtChange;
    else row.Type = dtOther;

    if (row.Type == dtTax) {
      row.TaxAmt = row.Amount;
      if (header.Recalled) row.Amount -= sink.StoredTax(header.CheckNum, row.Description);
    }

    switch (row.Type) {
      case dtOther: owed -= row.Amount; break;
      case dtItem:
      case dtTax:
      case dtDiscount: owed += row.Amount; sale += row.Amount; break;
      case dtChange: owed += row.Amount; break;
      default: break;
    }
    sink.AddLine(row);
  }

  // 10. The receipt's totals.
  sink.EndReceipt(header.Recalled, stored, stored || header.Recalled ? owed : 0, sale);
  return true;
}

}  // namespace vantrel
