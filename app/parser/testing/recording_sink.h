// A receipt sink that keeps what the grammar writes, merging detail lines by
// key the way the detail table does.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/parser/receipt_grammar.h"

namespace vantrel::testkit {

struct RecordedReceipt {
  TReceiptHeader Header;
  std::vector<TReceiptLine> Lines;
  bool Ended = false;
  bool Stored = false;
  double Amount = 0;
  double TtlAmount = 0;
};

class RecordingSink : public TReceiptSink {
 public:
  void BeginReceipt(const TReceiptHeader& header) override {
    Receipts.push_back({header, {}, false, false, 0, 0});
  }
  double StoredTax(int64_t checkNum, const QString& description) override {
    TaxQuestions.push_back(description);
    // The last stored receipt of the check, as the tax query finds it.
    for (auto r = Receipts.rbegin(); r != Receipts.rend(); ++r) {
      if (r->Header.CheckNum != checkNum || !r->Ended || !r->Stored) continue;
      for (const TReceiptLine& line : r->Lines)
        if (line.Type == dtTax && line.Description == description) return line.TaxAmt;
      return 0;
    }
    return 0;
  }
  void AddLine(const TReceiptLine& line) override {
    for (TReceiptLine& row : Receipts.back().Lines) {
      if (row.Type == line.Type && row.Code == line.Code && row.Description == line.Description) {
        if (line.Quantity != 0) row.Quantity += line.Quantity;
        row.Amount += line.Amount;
        row.TaxAmt = line.TaxAmt;
        return;
      }
    }
    Receipts.back().Lines.push_back(line);
  }
  void EndReceipt(bool recalled, bool stored, double amount, double sale) override {
    RecordedReceipt& r = Receipts.back();
    r.Header.Recalled = recalled;
    r.Stored = stored;
    r.Amount = amount;
    r.TtlAmount += sale;
    r.Ended = true;
  }

  std::vector<RecordedReceipt> Receipts;
  std::vector<QString> TaxQuestions;
};

}  // namespace vantrel::testkit
