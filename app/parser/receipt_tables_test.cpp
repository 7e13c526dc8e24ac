// Receipts written into the tables: the worked receipt row by row, merging
// by key (also for descriptions longer than the field), the recalled tax
// through the tax query, and the run over files.
#include "app/parser/receipt_tables.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app/core/code_page.h"
#include "app/core/log_text.h"
#include "app/core/settings_file.h"
#include "app/parser/parse_run.h"
#include "app/parser/testing/parser_tables.h"
#include "app/parser/testing/receipt_text.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

using testkit::CoffeeBlock;
using testkit::NoLine;

// Each reader opens a table of its own through Rows, so a test can look at the rows while its
// TReceiptTables is still open on the same folder.
class ReceiptTablesTest : public testkit::ParserTablesTest {
 protected:
  // The expected strings follow this column order. Rows come in the table's primary order, which
  // isn't the order of TransNum: with checks 1234, 2000 and 1234 parsed in turn they come as 1, 3,
  // 2.
  std::vector<std::string> Transactions() {
    return Rows("Transactions", {"TransNum", "DTStamp", "RegTransNum", "RegNumber", "CashierName",
                                 "CheckNum", "OrderNum", "Recalled", "Stored", "Amount",
                                 "ttlAmount"});
  }
  std::vector<std::string> Details() {
    return Rows("TransactionsDetail",
                {"TransNum", "Type", "Code", "Description", "Amount", "Quantity", "TaxAmt"});
  }
  // Built from the default settings; a test that needs other descriptors has to replace it before
  // it parses.
  TDescriptorLists lists = MakeDescriptorLists(TCustDescSettings());
};

// A receipt closed by a fixed NO. line: number 2, register 3, CARL, 14:45. Two blocks with the
// same date and check thus differ in their middle lines only.
QStringList Block(const QString& date, const QString& check, const QStringList& middle) {
  QStringList lines{QStringLiteral("DATE ") + date, QStringLiteral("CHECK#") + check};
  lines += middle;
  lines.append(NoLine(QStringLiteral("000002"), QStringLiteral("03"), QStringLiteral("CARL"),
                      QStringLiteral("14:45")));
  return lines;
}

// Quantity is kept for items only: tax, tender, change, discount and store
// check lines leave it NULL ("-"), also when a second line merges in.
TEST_F(ReceiptTablesTest, WorkedReceiptRowByRow) {
  TReceiptTables tables(Folder());
  ASSERT_TRUE(ParseTransaction(CoffeeBlock(), lists, tables));
  // The register's number 17 and the time come from the NO. line, the date from the DATE line.
  // ttlAmount is the item plus the tax, 3.00 + 0.24 = 3.24.
  EXPECT_EQ(Transactions(),
            std::vector<std::string>{"1|3/7/2024 9:05:00 AM|17|1|ANNA|1234|0|False|False|0|3.24"});
  // Primary order: TransNum, Type, Code (NULL first), Description.
  EXPECT_EQ(Details(), (std::vector<std::string>{"1|0|123|COFFEE|3|2|0", "1|1|-|TAX1 AMT|0.24|-|0.24",
                                                 "1|4|-|CASH|5|-|0", "1|5|-|CHANGE|1.76|-|0"}));
}

TEST_F(ReceiptTablesTest, SameKeyLinesMergeAlsoPastTheFieldWidth) {
  // Ten characters more than the 50 that Description keeps, so the cut text has to serve as the
  // key when the second line looks for its row.
  const QString longText = QString(60, u'W');
  TReceiptTables tables(Folder());
  ASSERT_TRUE(ParseTransaction(
      Block(QStringLiteral("02/01/2025"), QStringLiteral("5"),
            {longText + QStringLiteral(" 1.00"), longText + QStringLiteral(" 2.00"),
             QStringLiteral("PLU# 7"), QStringLiteral("TEA 1.25"), QStringLiteral("PLU# 7"),
             QStringLiteral("TEA 1.25")}),
      lists, tables));
  const std::string cut(50, 'W');
  // TEA adds up to 1.25 + 1.25 = 2.5 with quantity 1 + 1 = 2. The long lines have no PLU# before
  // them and so become a tender of 1 + 2 = 3 without a quantity.
  EXPECT_EQ(Details(), (std::vector<std::string>{"1|0|7|TEA|2.5|2|0", "1|4|-|" + cut + "|3|-|0"}));
}

TEST_F(ReceiptTablesTest, RecalledTaxSubtractsTheLastStoredReceiptsTaxQuotesAndAll) {
  TCustDescSettings settings;
  // The apostrophe has to survive the SQL of the tax query, where it would end the text early if
  // it weren't doubled. The lists are made from the settings, so they are built again after this
  // change.
  settings.TaxAmt += QStringLiteral(";O'NEIL: TAX");
  lists = MakeDescriptorLists(settings);
  TReceiptTables tables(Folder());
  // Stored twice; the later one's tax counts.
  for (const char* tax : {"O'NEIL: TAX 0.40", "O'NEIL: TAX 0.50"})
    ASSERT_TRUE(ParseTransaction(Block(QStringLiteral("02/01/2025"), QStringLiteral("9"),
                                       {QStringLiteral("PLU# 1"), QStringLiteral("SOUP 4.00"),
                                        QString::fromLatin1(tax), QStringLiteral("STORE CHK1 4.50")}),
                                 lists, tables));
  // SOUP stands above the recall line and leaves no detail row; only BREAD, the tax and the cash
  // below it count for this receipt.
  ASSERT_TRUE(ParseTransaction(
      Block(QStringLiteral("02/02/2025"), QStringLiteral("9"),
            {QStringLiteral("SOUP 4.00"), QString::fromLatin1(kRecallLine), QStringLiteral("PLU# 2"),
             QStringLiteral("BREAD 3.00"), QStringLiteral("O'NEIL: TAX 0.80"),
             QStringLiteral("CASH 3.30")}),
      lists, tables));
  const std::vector<std::string> details = Details();
  // Three rows for each of the three receipts: item, tax and store check twice, then item, tax and
  // cash. Index 7 is therefore the tax of the third receipt.
  ASSERT_EQ(details.size(), 9u);
  // Amount is the difference to the later stored receipt, 0.80 - 0.50 = 0.3; the earlier one would
  // give 0.4. TaxAmt keeps the printed 0.8.
  EXPECT_EQ(details[7], "3|1|-|O'NEIL: TAX|0.3|-|0.8");
  // ttlAmount takes the reduced tax: 3.00 + 0.30 = 3.3.
  EXPECT_EQ(Transactions().back(), "3|2/2/2025 2:45:00 PM|2|3|CARL|9|0|True|False|0|3.3");
}

TEST_F(ReceiptTablesTest, SqlTextsDoubleQuotes) {
  // Quotes are doubled one by one, so a pair already in the text becomes four and isn't taken as
  // escaped.
  EXPECT_EQ(QuotedSqlText("it's ''"), "it''s ''''");
  EXPECT_EQ(StoredReceiptSql(12), (std::vector<std::string>{
                                      "SELECT TransNum", "FROM  Transactions",
                                      "WHERE (CheckNum=12) AND (STORED=TRUE)", "ORDER BY TransNum"}));
  EXPECT_EQ(StoredTaxSql(3, "A'B").back(),
            "WHERE (TransNum=3) AND (Type=1) AND (Description='A''B')");
}

// ---- The run over files ----

class ParseRunTest : public ReceiptTablesTest {
 protected:
  // Writes the lines as a log file: RTF or plain text.
  QString WriteLog(const QString& name, const QStringList& lines, bool rtf) {
    TStyledText text;
    for (const QString& line : lines) text.Append(line + QStringLiteral("\r\n"), TFont());
    const QString path = home.File(name);
    // Both forms are written from the same styled text, so a difference in the rows can only come
    // from how the file is written or read.
    testkit::TempHome::WriteAll(path, rtf ? WriteRtf(text) : WritePlainText(text));
    return path;
  }
  // Every block is followed by an empty line and a divider. The last DATE line has no divider
  // after it and must not make a receipt, which the transaction counts of the tests below also
  // check.
  static QStringList Log(const std::vector<QStringList>& blocks) {
    const QString divider = u'*' + QString(58, u'-') + u'*';
    QStringList lines{divider};
    for (const QStringList& b : blocks) lines += b + QStringList{QString(), divider};
    lines.append(QStringLiteral("DATE 03/08/2024"));  // still being printed
    return lines;
  }
  // Opens the tables anew for each call and lets them go at its end, so two calls act like two
  // separate runs. Questions are collected and answered with `answer`; an exception from the run
  // goes through to the test.
  void Run(const QStringList& files) {
    TReceiptTables tables(Folder());
    TParseRunHooks hooks;
    hooks.AskParseAgain = [&](const QString& q) {
      questions.append(q);
      return answer;
    };
    // A fixed clock, so that the log line's time can be compared as text: 13:07 is written as
    // 01:07 PM.
    hooks.Now = [] { return QDateTime(QDate(2024, 3, 9), QTime(13, 7)); };
    ParseLogFiles(files, lists, tables, hooks);
  }
  QStringList questions;
  bool answer = true;
};

TEST_F(ParseRunTest, RichAndPlainLogsGiveTheSameRows) {
  const QStringList log = Log({CoffeeBlock(), Block(QStringLiteral("02/01/2025"),
                                                    QStringLiteral("5"), {QStringLiteral("SOUP 2.00")})});
  // TransNum is left out, so the comparison doesn't depend on how receipts are numbered after the
  // tables have been emptied.
  const std::vector<const char*> fields{"Type", "Code", "Description", "Amount", "Quantity", "TaxAmt"};
  Run({WriteLog(QStringLiteral("a.txt"), log, false)});
  const std::vector<std::string> plain = Rows("TransactionsDetail", fields);
  // Four rows from the coffee receipt and one from SOUP.
  ASSERT_EQ(plain.size(), 5u);
  ASSERT_EQ(Transactions().size(), 2u);
  for (const char* name : {"Transactions", "TransactionsDetail"}) {
    kormel::TKORMELTable table;
    table.SetDatabaseName(Folder());
    table.SetTableName(name);
    table.EmptyTable();
  }
  // The log is compared as a whole below, so the first run's line has to go first.
  QFile::remove(home.File(QStringLiteral("Customer Parse.log")));
  Run({WriteLog(QStringLiteral("a.rtf"), log, true)});
  EXPECT_EQ(Rows("TransactionsDetail", fields), plain);
  EXPECT_EQ(testkit::TempHome::ReadAll(home.File(QStringLiteral("Customer Parse.log"))),
            "03/09/2024 01:07 PM\tParsed Customer File\t" + home.File("a.rtf").toStdString() + "\r\n");
}

TEST_F(ParseRunTest, FileParsedTwiceWithYesDoublesItsReceipts) {
  const QString path = WriteLog(QStringLiteral("b.txt"), Log({CoffeeBlock()}), false);
  Run({path});
  Run({path});
  // Only the second run asks. After a yes the receipt is posted again under a new TransNum, which
  // gives 2 receipts and 4 + 4 detail rows, while Parsed still holds a single row for the path.
  EXPECT_EQ(questions, QStringList{AlreadyParsedQuestion(path)});
  EXPECT_EQ(Transactions().size(), 2u);
  EXPECT_EQ(Details().size(), 8u);
  EXPECT_EQ(Rows("Parsed", {"FileName"}), std::vector<std::string>{path.toStdString()});
  answer = false;
  Run({path});
  EXPECT_EQ(Transactions().size(), 2u);
}

TEST_F(ParseRunTest, LongPathIsAskedAboutTheSecondTime) {
  // The name alone has 174 characters, so the path is long enough in whatever folder the test
  // runs.
  const QString path = WriteLog(QString(170, u'p') + QStringLiteral(".txt"), Log({CoffeeBlock()}), false);
  ASSERT_GT(path.size(), 162);
  // The first run has nothing to ask and posts its receipt in spite of this answer. If the second
  // run missed the entry of the long path, there would be no question and two receipts.
  answer = false;
  Run({path});
  Run({path});
  EXPECT_EQ(questions.size(), 1);
  EXPECT_EQ(Transactions().size(), 1u);
}

TEST_F(ParseRunTest, MarkerAtABlocksEndDoesNotStopTheRun) {
  // The first block ends in a PLU# line with no item after it, and the second has a month 13.
  const QString a = WriteLog(QStringLiteral("c.txt"),
                             Log({Block(QStringLiteral("02/01/2025"), QStringLiteral("5"),
                                        {QStringLiteral("SOUP 2.00"), QStringLiteral("PLU# 5")}),
                                  Block(QStringLiteral("13/13/2025"), QStringLiteral("6"),
                                        {QStringLiteral("SOUP 2.00")})}),
                             false);
  const QString b = WriteLog(QStringLiteral("d.txt"), Log({CoffeeBlock()}), false);
  Run({a, b});
  EXPECT_EQ(Transactions().size(), 2u);
  // Four rows belong to the coffee receipt of the second file, which leaves one receipt with one
  // row for the two blocks of the first.
  EXPECT_EQ(Details().size(), 5u);
}

// Transaction tables this user can't write (the engine's rule: the owner's
// write bit, which holds for root too) stop the run with the folder named.
TEST_F(ParseRunTest, ReadOnlyTablesStopTheRunNamingTheFolder) {
  const QString log = WriteLog(QStringLiteral("g.txt"), Log({CoffeeBlock()}), false);
  const QString data = home.File(QStringLiteral("Transactions.dat"));
  ASSERT_TRUE(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  // Stays empty if nothing is thrown, so the comparison below fails in that case too.
  std::string message;
  try {
    Run({log});
  } catch (const classlib::EDatabaseError& e) {
    message = e.Message();
  }
  // Write access comes back before the checks, as Transactions() opens the same table again.
  QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(message, "Cannot record receipts: the transaction tables in \"" + Folder() +
                         "\" are read-only");
  EXPECT_TRUE(Transactions().empty());
}

TEST_F(ParseRunTest, UnreadableFileStopsTheRunKeepingWhatWasPosted) {
  const QString good = WriteLog(QStringLiteral("e.txt"), Log({CoffeeBlock()}), false);
  const QString missing = home.File(QStringLiteral("missing.txt"));
  const QString later = WriteLog(QStringLiteral("f.txt"), Log({CoffeeBlock()}), false);
  EXPECT_THROW(Run({good, missing, later}), classlib::EStreamError);
  EXPECT_EQ(Transactions().size(), 1u);
  // The missing file is listed too, so a file is entered in Parsed before its reading succeeds.
  // The third file is never reached.
  EXPECT_EQ(Rows("Parsed", {"FileName"}),
            (std::vector<std::string>{good.toStdString(), missing.toStdString()}));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST_F(ReceiptTablesTest, ReceiptsOfOneCheckKeepTheirOwnRows) {
  TReceiptTables tables(Folder());
  QStringList second = CoffeeBlock();
  // Same check and day as the first receipt, but another number and time.
  second.last() = NoLine(QStringLiteral("000018"), QStringLiteral("01"), QStringLiteral("ANNA"),
                         QStringLiteral("10:30"));
  second[4] = QStringLiteral("TEA 3.00");
  QStringList other = CoffeeBlock();
  other[1] = QStringLiteral("CHECK#2000");
  ASSERT_TRUE(ParseTransaction(CoffeeBlock(), lists, tables));
  ASSERT_TRUE(ParseTransaction(other, lists, tables));
  ASSERT_TRUE(ParseTransaction(second, lists, tables));
  EXPECT_EQ(Transactions(),
            (std::vector<std::string>{"1|3/7/2024 9:05:00 AM|17|1|ANNA|1234|0|False|False|0|3.24",
                                      "3|3/7/2024 10:30:00 AM|18|1|ANNA|1234|0|False|False|0|3.24",
                                      "2|3/7/2024 9:05:00 AM|17|1|ANNA|2000|0|False|False|0|3.24"}));
  // Three receipts of four rows. The first and third share the tax, cash and change descriptions,
  // so lines merged across receipts would give fewer.
  EXPECT_EQ(Details().size(), 12u);
}

}  // namespace
}  // namespace vantrel
