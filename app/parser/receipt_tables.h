// The receipt parser's tables: Transactions and TransactionsDetail (written
// through TReceiptSink), Parsed (the files already parsed) and the tax
// query, all in one database folder.
//
// Transactions and TransactionsDetail open with the first receipt and stay
// open; Parsed opens and closes per question. Texts are cut to their
// field's width before they are stored or searched, so a long description
// or path finds the row it made. Every value put into an SQL text has its
// quotes doubled.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/parser/receipt_grammar.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {

class TReceiptTables : public TReceiptSink {
 public:
  // `databaseName`: the folder of the tables.
  explicit TReceiptTables(const std::string& databaseName);
  ~TReceiptTables() override;

  kormel::TKORMELTable& Transactions() { return *tblTransactions_; }
  kormel::TKORMELTable& TransItems() { return *tblTransItems_; }
  kormel::TKORMELTable& Parsed() { return *tblParsed_; }

  // Parsed bookkeeping: true when `path` has a row; else the row is added.
  bool FindOrAddParsed(const QString& path);

  // Raises classlib::EDatabaseError naming the folder when the transaction
  // tables can only be read.
  void BeginReceipt(const TReceiptHeader& header) override;
  double StoredTax(int64_t checkNum, const QString& description) override;
  void AddLine(const TReceiptLine& line) override;
  void EndReceipt(bool recalled, bool stored, double amount, double sale) override;

 private:
  void OpenTransactionTables();

  std::string databaseName_;
  std::unique_ptr<kormel::TKORMELTable> tblTransactions_;
  std::unique_ptr<kormel::TKORMELTable> tblTransItems_;
  std::unique_ptr<kormel::TKORMELTable> tblParsed_;
  // The current receipt's row.
  int32_t transNum_ = 0;
  int64_t checkNum_ = 0;
  classlib::TDateTime dtStamp_ = 0;
};

// `text` with every "'" doubled, for a quoted SQL literal.
std::string QuotedSqlText(const std::string& text);

// The SQL texts of the tax query, line by line.
std::vector<std::string> StoredReceiptSql(int64_t checkNum);
std::vector<std::string> StoredTaxSql(int32_t transNum, const std::string& description);

// Runs a SELECT on the folder of `databaseName` and answers the last row's
// `fieldName` as a number (NULL as 0); nullopt when there is no row.
std::optional<double> LastRowValue(const std::string& databaseName,
                                   const std::vector<std::string>& sqlLines,
                                   const std::string& fieldName);

}  // namespace vantrel
