// Writing parsed receipts into Transactions and TransactionsDetail, and the
// Parsed bookkeeping.
#include "app/parser/receipt_tables.h"

#include "app/core/code_page.h"
#include "classlib/cleanup_guard.h"
#include "classlib/exceptions.h"
#include "classlib/variant.h"

namespace vantrel {

namespace {

using classlib::TVariant;

std::unique_ptr<kormel::TKORMELTable> MakeTable(const std::string& databaseName,
                                                const char* tableName) {
  auto table = std::make_unique<kormel::TKORMELTable>();
  table->SetDatabaseName(databaseName);
  table->SetTableName(tableName);
  return table;
}

// The text as the field stores it: Windows-1252, cut to the field's width.
// A key searched with the uncut text would miss the row the cut text made.
std::string FieldText(kormel::TKORMELTable& table, const char* field, const QString& text) {
  std::string bytes = ToWindows1252(text);
  const int size = table.FieldByName(field)->Size();
  if (size > 0 && bytes.size() > static_cast<size_t>(size)) bytes.resize(static_cast<size_t>(size));
  return bytes;
}

}  // namespace

TReceiptTables::TReceiptTables(const std::string& databaseName)
    : databaseName_(databaseName),
      tblTransactions_(MakeTable(databaseName, "Transactions")),
      tblTransItems_(MakeTable(databaseName, "TransactionsDetail")),
      tblParsed_(MakeTable(databaseName, "Parsed")) {}

TReceiptTables::~TReceiptTables() = default;

bool TReceiptTables::FindOrAddParsed(const QString& path) {
  kormel::TKORMELTable& parsed = *tblParsed_;
  parsed.Open();
  classlib::TScopeGuard close([&] { parsed.Close(); });
  const std::string name = FieldText(parsed, "FileName", path);
  if (parsed.FindKey({TVariant(name)})) return true;
  parsed.Append();
  parsed.FieldByName("FileName")->SetAsString(name);
  parsed.Post();
  return false;
}

void TReceiptTables::OpenTransactionTables() {
  if (!tblTransactions_->Active()) tblTransactions_->Open();
  if (!tblTransItems_->Active()) tblTransItems_->Open();
  // The tables open read-only in a folder this user can't write; the
  // dataset's own refusal would name neither the tables nor the folder.
  if (tblTransactions_->ReadOnly() || tblTransItems_->ReadOnly())
    throw classlib::EDatabaseError("Cannot record receipts: the transaction tables in \"" +
                                   databaseName_ + "\" are read-only");
}

void TReceiptTables::BeginReceipt(const TReceiptHeader& header) {
  OpenTransactionTables();
  kormel::TKORMELTable& t = *tblTransactions_;
  t.Append();
  t.FieldByName("DTStamp")->SetAsDateTime(header.DTStamp);
  t.FieldByName("RegTransNum")->SetAsInteger(header.RegTransNum);
  t.FieldByName("RegNumber")->SetAsInteger(header.RegNumber);
  t.FieldByName("CashierName")->SetAsString(FieldText(t, "CashierName", header.CashierName));
  t.FieldByName("CheckNum")->SetAsLargeInt(header.CheckNum);
  t.FieldByName("OrderNum")->SetAsInteger(header.OrderNum);
  t.FieldByName("Recalled")->SetAsBoolean(header.Recalled);
  t.Post();
  // The posted row need not be the current one afterwards (a row placed
  // before others in key order leaves the cursor where it was), so its
  // number comes from the table and the row is found by key when edited.
  transNum_ = t.LastAutoIncValue();
  checkNum_ = header.CheckNum;
  dtStamp_ = header.DTStamp;
}

double TReceiptTables::StoredTax(int64_t checkNum, const QString& description) {
  const std::optional<double> transNum = LastRowValue(databaseName_, StoredReceiptSql(checkNum), "TransNum");
  if (!transNum) return 0;
  const std::string text = FieldText(*tblTransItems_, "Description", description);
  return LastRowValue(databaseName_, StoredTaxSql(static_cast<int32_t>(*transNum), text), "TaxAmt")
      .value_or(0);
}

void TReceiptTables::AddLine(const TReceiptLine& line) {
  kormel::TKORMELTable& d = *tblTransItems_;
  const std::string description = FieldText(d, "Description", line.Description);
  const TVariant code = line.Code ? TVariant(*line.Code) : TVariant::Null();
  if (d.FindKey({TVariant(transNum_), TVariant(line.Type), code, TVariant(description)})) {
    d.Edit();
    // Only items count pieces; other lines keep no quantity.
    if (line.Type == dtItem && line.Quantity != 0)
      d.FieldByName("Quantity")->SetAsFloat(d.FieldByName("Quantity")->AsFloat() + line.Quantity);
    d.FieldByName("Amount")->SetAsFloat(d.FieldByName("Amount")->AsFloat() + line.Amount);
    d.FieldByName("TaxAmt")->SetAsFloat(line.TaxAmt);
  } else {
    d.Append();
    d.FieldByName("TransNum")->SetAsInteger(transNum_);
    d.FieldByName("Type")->SetAsInteger(line.Type);
    d.FieldByName("Description")->SetAsString(description);
    if (line.Type == dtItem) {
      if (line.Code) d.FieldByName("Code")->SetAsLargeInt(*line.Code);
      d.FieldByName("Quantity")->SetAsFloat(line.Quantity);
    }
    d.FieldByName("Amount")->SetAsFloat(line.Amount);
    d.FieldByName("TaxAmt")->SetAsFloat(line.TaxAmt);
  }
  d.Post();
}

void TReceiptTables::EndReceipt(bool recalled, bool stored, double amount, double sale) {
  kormel::TKORMELTable& t = *tblTransactions_;
  if (t.FieldByName("TransNum")->AsInteger() != transNum_ &&
      !t.FindKey({TVariant(checkNum_), TVariant::Date(dtStamp_), TVariant(transNum_)}))
    throw classlib::EDatabaseError("Transaction " + std::to_string(transNum_) + " not found");
  t.Edit();
  t.FieldByName("Recalled")->SetAsBoolean(recalled);
  t.FieldByName("Stored")->SetAsBoolean(stored);
  t.FieldByName("Amount")->SetAsFloat(amount);
  t.FieldByName("ttlAmount")->SetAsFloat(t.FieldByName("ttlAmount")->AsFloat() + sale);
  t.Post();
}

std::string QuotedSqlText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::vector<std::string> StoredReceiptSql(int64_t checkNum) {
  return {"SELECT TransNum", "FROM  Transactions",
          "WHERE (CheckNum=" + std::to_string(checkNum) + ") AND (STORED=TRUE)",
          "ORDER BY TransNum"};
}

std::vector<std::string> StoredTaxSql(int32_t transNum, const std::string& description) {
  return {"SELECT TaxAmt", "FROM TransactionsDetail",
          "WHERE (TransNum=" + std::to_string(transNum) + ") AND (Type=" + "1" + ")" +
              " AND (Description='" + QuotedSqlText(description) + "')"};
}

}  // namespace vantrel
