#include "app/setup/customer_report_command.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>

#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include "app/comm/testing/wait_until.h"
#include "app/core/testing/temp_home.h"
#include "app/forms/testing/message_box_recorder.h"
#include "app/report/report_output.h"
#include "app/report/testing/report_fixtures.h"
#include "app/tables/app_tables.h"
#include "classlib/date_time.h"
#include "classlib/exceptions.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/testing/temp_folder.h"

namespace vantrel {
namespace {

classlib::TDateTime Stamp(int month, int day, int hour, int minute) {
  classlib::TDateTime d = 0, t = 0;
  classlib::TryEncodeDate(2024, month, day, d);
  classlib::TryEncodeTime(hour, minute, 0, 0, t);
  return classlib::ComposeDateTime(d, t);
}

// The three tables in a fresh folder. Customers 12 (Ann Smith, with mail)
// and 30; transactions of 7 (no customer row), 12 and 30, each with an item
// line and a store-check line, one of 12 before the range.
class CustomerReportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kormel::DataAccessStartup();
    // The reports' canned results stay out of the shared temporary-files
    // folder.
    kormel::GetEngineComponent()->DefaultSession()->SetPrivateDir(private_folder.Path());
    const std::string db = folder.Path().substr(0, folder.Path().size() - 1);
    ASSERT_TRUE(CheckTable(db, CustomerFieldDefs(), CustomerIndexDefs(), "Customer"));
    ASSERT_TRUE(CheckTable(db, TransactionFieldDefs(), TransactionIndexDefs(), "Transactions"));
    ASSERT_TRUE(CheckTable(db, TransactionDetailFieldDefs(), TransactionDetailIndexDefs(),
                           "TransactionsDetail"));
    customer.SetTableName(folder.Path() + "Customer");
    trans.SetTableName(folder.Path() + "Transactions");
    items.SetTableName(folder.Path() + "TransactionsDetail");
    for (kormel::TKORMELTable* t : {&customer, &trans, &items}) t->Open();
    AddCustomer(12, "Ann", "Smith", "ann@example.com");
    AddCustomer(30, "Bob", "Jones", "");
    AddTransaction(7, Stamp(3, 1, 0, 0), 20.0);           // the range's first moment
    AddTransaction(12, Stamp(2, 29, 23, 59), 99.0);       // the day before: out
    AddTransaction(12, Stamp(3, 2, 13, 30), 1234.5);
    AddTransaction(12, Stamp(3, 7, 23, 59), -12.5);       // the range's last minute
    AddTransaction(30, Stamp(3, 5, 10, 0), 7.25);
    for (kormel::TKORMELTable* t : {&customer, &trans, &items}) t->Close();
    choices.Starting = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    choices.Ending = QDateTime(QDate(2024, 3, 7), QTime(23, 59));
    choices.Customer = QStringLiteral("12: Ann Smith");
    command.ActivityLogPath = QString::fromStdString(folder.Path() + "Customer Parse.log");
    command.Now = [] { return QDateTime(QDate(2024, 3, 9), QTime(13, 5)); };
    command.ShowDialog = [this](TReportChoices& c) {
      if (dialogs++ > 0) return false;
      c = choices;
      return true;
    };
  }
  void TearDown() override {
    for (kormel::TKORMELTable* t : {&customer, &trans, &items}) t->Close();
    kormel::DataAccessShutdown();
  }

  void AddCustomer(int64_t check, const char* first, const char* last, const char* mail) {
    customer.Append();
    customer.FieldByName("CheckNumber")->SetAsLargeInt(check);
    customer.FieldByName("FirstName")->SetAsString(first);
    customer.FieldByName("LastName")->SetAsString(last);
    customer.FieldByName("Email")->SetAsString(mail);
    customer.FieldByName("LoyaltyPercent")->SetAsInteger(5);
    customer.Post();
  }
  void AddTransaction(int64_t check, classlib::TDateTime stamp, double amount) {
    trans.Append();
    trans.FieldByName("CheckNum")->SetAsLargeInt(check);
    trans.FieldByName("DTStamp")->SetAsDateTime(stamp);
    trans.FieldByName("Amount")->SetAsFloat(amount);
    trans.FieldByName("ttlAmount")->SetAsFloat(amount);
    trans.Post();
    const int64_t transNum = trans.FieldByName("TransNum")->AsLargeInt();
    for (int type : {0, 3}) {
      items.Append();
      items.FieldByName("TransNum")->SetAsLargeInt(transNum);
      items.FieldByName("Type")->SetAsInteger(type);
      items.FieldByName("Code")->SetAsLargeInt(type == 3 ? 0 : 150);
      items.FieldByName("Description")->SetAsString(type == 3 ? "STORE CHECK" : "COFFEE");
      items.FieldByName("Quantity")->SetAsFloat(1);
      items.FieldByName("Amount")->SetAsFloat(amount);
      items.Post();
    }
  }
  // Rows of a table (opened for the count), e.g. the check numbers left.
  std::multiset<int64_t> Values(kormel::TKORMELTable& t, const char* field) {
    std::multiset<int64_t> values;
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) values.insert(t.FieldByName(field)->AsLargeInt());
    t.Close();
    return values;
  }

  kormel::testing::TTempFolder folder;
  kormel::testing::TTempFolder private_folder;
  kormel::TKORMELTable customer, trans, items;
  TCustomerReportCommand command{TReportTables{customer, trans, items}};
  TReportChoices choices;
  int dialogs = 0;
};

TEST_F(CustomerReportCommandTest, TransactionReportOverTheTablesAndItsPdf) {
  QTemporaryDir dir;
  const QString pdf = dir.filePath("report.pdf");
  QString attachment;
  command.Preview = [&](const TReportRun& run) {
    attachment = run.Layout->AttachmentName;
    ASSERT_TRUE(WriteReportPdf(run, pdf));
  };
  command.Run();
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(CustomerItems(customer), (QStringList{"12: Ann Smith", "30: Bob Jones"}));
  EXPECT_EQ(attachment, "Customer Report 03_09_2024");
  const QString text = testkit::PdfText(pdf);
  qsizetype at = 0;
  for (const char* t : {"Transaction by Customer", "All Customers",
                        "Date Range: 03/01/2024 12:00 AM - 03/07/2024 11:59 PM", "7", "Unknown",
                        "Total Owed", "$20.00", "03/01/2024 12:00 AM", "COFFEE", "12", "Ann Smith",
                        "$1,222.00", "03/02/2024 01:30 PM", "$1,234.50", "03/07/2024 11:59 PM",
                        "($12.50)", "30", "Bob Jones", "$7.25", "Page 1 of 1"}) {
    at = text.indexOf(QString::fromLatin1(t), at);
    ASSERT_GE(at, 0) << t << "\n" << text.toStdString();
  }
  EXPECT_FALSE(text.contains("$99.00"));
  EXPECT_FALSE(text.contains("STORE CHECK"));
  // Nothing cleared, everything closed and unfiltered.
  EXPECT_EQ(Values(trans, "CheckNum").size(), 5u);
  for (kormel::TKORMELTable* t : {&customer, &trans, &items}) {
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->Filtered());
  }
  EXPECT_FALSE(QFile(command.ActivityLogPath).exists());
}

TEST_F(CustomerReportCommandTest, ClearDataAfterOneCustomerDeletesOnlyItsReportedRows) {
  choices.ReportType = rtTransactionsOne;
  choices.ClearData = true;
  QString recipients;
  command.Preview = [&](const TReportRun& run) { recipients = run.Layout->Recipients; };
  command.Run();
  EXPECT_EQ(recipients, "ann@example.com");
  // 12's transaction before the range stays, with its two lines.
  EXPECT_EQ(Values(trans, "CheckNum"), (std::multiset<int64_t>{7, 12, 30}));
  EXPECT_EQ(Values(items, "TransNum").size(), 6u);
  QFile log(command.ActivityLogPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll(),
            "03/09/2024 01:05 PM\tCleared Customer Data for customer#12and date range:\t"
            "03/01/2024 12:00 AM - 03/07/2024 11:59 PM\r\n");
}

// Clearing after a transaction report deletes every detail row of each
// cleared transaction (store checks, taxes and tenders too) and nothing of
// the transactions kept.
class ClearDataTest : public CustomerReportCommandTest {
 protected:
  void SetUp() override {
    CustomerReportCommandTest::SetUp();
    for (kormel::TKORMELTable* t : {&trans, &items}) t->Open();
    // More receipts of 12 and 30 in the range, each with the lines a parsed
    // receipt has: item, tax, store check, tender, change.
    for (const auto& [check, day] : {std::pair{12, 3}, {12, 4}, {12, 6}, {30, 2}, {30, 6}}) {
      AddTransaction(check, Stamp(3, day, 9, 0), 10.0 + day);
      const int64_t transNum = trans.FieldByName("TransNum")->AsLargeInt();
      for (const auto& [type, text] : {std::pair{1, "TAX1 AMT"}, {4, "CASH"}, {5, "CHANGE"}}) {
        items.Append();
        items.FieldByName("TransNum")->SetAsLargeInt(transNum);
        items.FieldByName("Type")->SetAsInteger(type);
        items.FieldByName("Description")->SetAsString(text);
        items.FieldByName("Amount")->SetAsFloat(1.0);
        items.Post();
      }
    }
    for (kormel::TKORMELTable* t : {&trans, &items}) t->Close();
    // The report is drawn as the preview draws it: each transaction's lines
    // are walked through a key range on the detail table.
    command.Preview = [this](const TReportRun& run) {
      ASSERT_TRUE(WriteReportPdf(run, pdfDir.filePath("report.pdf")));
    };
  }
  QTemporaryDir pdfDir;
  // "TransNum|CheckNum" of each transaction, "TransNum|Type|Description" of
  // each detail row.
  std::set<std::string> Rows(kormel::TKORMELTable& t, std::initializer_list<const char*> fields) {
    std::set<std::string> rows;
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (const char* f : fields) row += (row.empty() ? "" : "|") + t.FieldByName(f)->AsString();
      rows.insert(row);
    }
    t.Close();
    return rows;
  }
  // Runs the report with clearing and checks what is left against what the
  // range (and the customer, when given) selects.
  void ClearAndCheck(int reportType, int64_t onlyCheck, size_t clearedCount) {
    const std::set<std::string> transBefore = Rows(trans, {"TransNum", "CheckNum", "DTStamp"});
    const std::set<std::string> itemsBefore = Rows(items, {"TransNum", "Type", "Description"});
    std::set<std::string> cleared;  // TransNum
    trans.Open();
    for (trans.First(); !trans.Eof(); trans.Next()) {
      const classlib::TDateTime stamp = trans.FieldByName("DTStamp")->AsDateTime();
      const int64_t check = trans.FieldByName("CheckNum")->AsLargeInt();
      if (stamp >= Stamp(3, 1, 0, 0) && stamp <= Stamp(3, 7, 23, 59) &&
          (onlyCheck < 0 || check == onlyCheck))
        cleared.insert(trans.FieldByName("TransNum")->AsString());
    }
    trans.Close();
    ASSERT_EQ(cleared.size(), clearedCount);
    choices.ReportType = reportType;
    choices.ClearData = true;
    command.Run();

    const auto kept = [&](const std::string& row) {
      return cleared.count(row.substr(0, row.find('|'))) == 0;
    };
    std::set<std::string> transWant, itemsWant;
    std::copy_if(transBefore.begin(), transBefore.end(), std::inserter(transWant, transWant.end()), kept);
    std::copy_if(itemsBefore.begin(), itemsBefore.end(), std::inserter(itemsWant, itemsWant.end()), kept);
    ASSERT_LT(itemsWant.size(), itemsBefore.size());
    EXPECT_EQ(Rows(trans, {"TransNum", "CheckNum", "DTStamp"}), transWant);
    EXPECT_EQ(Rows(items, {"TransNum", "Type", "Description"}), itemsWant);
  }
};

TEST_F(ClearDataTest, AllCustomersClearsEveryLineOfTheRangesTransactions) {
  ClearAndCheck(rtTransactionsAll, -1, 9);
}

TEST_F(ClearDataTest, OneCustomerClearsEveryLineOfItsTransactionsOnly) {
  ClearAndCheck(rtTransactionsOne, 12, 5);
}

TEST_F(CustomerReportCommandTest, QueryReportsGetTheirSqlAndErrorsCleanUp) {
  choices.ReportType = rtPLU;
  choices.FromPLU = QStringLiteral("100");
  choices.ToPLU = QString();  // an empty field: the engine refuses the SQL
  QStringList sql;
  command.OpenQuery = [&](const QStringList& text) -> std::unique_ptr<TReportDataSet> {
    sql = text;
    throw classlib::EDatabaseError("SQL parsing error");
  };
  command.Preview = [](const TReportRun&) { FAIL() << "no preview after an error"; };
  EXPECT_THROW(command.Run(), classlib::EDatabaseError);
  EXPECT_EQ(dialogs, 1);  // the dialog does not come back
  ASSERT_EQ(sql.size(), 6);
  EXPECT_TRUE(sql[3].contains("([TransactionsDetail].Code<=) AND"));
  for (kormel::TKORMELTable* t : {&customer, &trans, &items}) EXPECT_FALSE(t->Active());

  // A bad customer text makes a filter the engine refuses: the same cleanup.
  dialogs = 0;
  choices.ReportType = rtTransactionsOne;
  choices.Customer = QString();
  EXPECT_ANY_THROW(command.Run());
  for (kormel::TKORMELTable* t : {&customer, &trans, &items}) {
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->Filtered());
  }
}

TEST_F(CustomerReportCommandTest, CustomerAndPLUReportsRunTheirSqlOverTheTables) {
  QTemporaryDir dir;
  QString text;
  const std::string db = folder.Path().substr(0, folder.Path().size() - 1);
  command.OpenQuery = [&](const QStringList& sql) { return OpenReportQuery(db, sql); };
  command.Preview = [&](const TReportRun& run) {
    const QString pdf = dir.filePath(run.Layout->Title + ".pdf");
    ASSERT_TRUE(WriteReportPdf(run, pdf));
    text = testkit::PdfText(pdf);
  };
  const auto expectInOrder = [&](std::initializer_list<const char*> texts) {
    qsizetype at = 0;
    for (const char* t : texts) {
      at = text.indexOf(QString::fromLatin1(t), at);
      ASSERT_GE(at, 0) << t << "\n" << text.toStdString();
    }
  };
  choices.ReportType = rtCustomer;
  command.Run();
  // 12 has 5 %: 5 % of 1,222.00.
  expectInOrder({"Customer Report", "Date Range: 03/01/2024 12:00 AM - 03/07/2024 11:59 PM", "7",
                 "Unknown", "$20.00", "$20.00", "N/A", "12", "Ann Smith", "$1,222.00",
                 "$1,222.00", "61.10", "30", "Bob Jones", "$7.25", "$7.25", "0.36", "Total",
                 "$1,249.25", "$1,249.25", "Page 1 of 1"});
  EXPECT_FALSE(text.contains("$99.00"));

  dialogs = 0;
  choices.ReportType = rtPLU;
  choices.FromPLU = QStringLiteral("100");
  choices.ToPLU = QStringLiteral("200");
  command.Run();
  // Only the item lines (code 150), not the store checks.
  expectInOrder({"Customer PLU Sales", "PLU Range: 100 - 200", "150", "COFFEE", "7", "Unknown",
                 "$20.00", "12", "Ann Smith", "2", "$1,222.00", "30", "Bob Jones", "$7.25", "Total",
                 "4", "$1,249.25", "Page 1 of 1"});
  EXPECT_FALSE(text.contains("STORE CHECK"));
}

// A customer buys one PLU in many receipts between other customers' ones:
// the PLU report lists it once under the PLU, with the receipts summed. (A
// customer listed twice under one PLU is data that holds the PLU under two
// descriptions: the query groups by description as well.)
TEST_F(CustomerReportCommandTest, PluReportListsACustomerOncePerPlu) {
  trans.Open();
  items.Open();
  for (int i = 0; i < 9; ++i) AddTransaction(1101 + i % 3, Stamp(3, 3, 10, i), 1.0);
  for (kormel::TKORMELTable* t : {&trans, &items}) t->Close();
  choices.ReportType = rtPLU;
  choices.FromPLU = QStringLiteral("150");
  choices.ToPLU = QStringLiteral("150");
  const TReportSelection s = SelectReportRows(choices, QDate(2024, 3, 9));
  const std::unique_ptr<TReportDataSet> rows =
      OpenReportQuery(folder.Path().substr(0, folder.Path().size() - 1), s.Sql);
  std::vector<std::pair<qint64, double>> lines;  // check, quantity
  for (rows->First(); !rows->Eof(); rows->Next())
    lines.emplace_back(rows->FieldValue("CheckNum").toLongLong(),
                       rows->FieldValue("Sum Of Quantity").toDouble());
  EXPECT_EQ(lines, (std::vector<std::pair<qint64, double>>{
                       {7, 1}, {12, 2}, {30, 1}, {1101, 3}, {1102, 3}, {1103, 3}}));
}

// The program's preview says what became of a report's mail: a mail program
// that refuses the message is no silent "sent", and its reason is shown.
TEST_F(CustomerReportCommandTest, PreviewSaysWhyTheReportsMailFailed) {
  testkit::TempHome home;
  const QString program = home.File(QStringLiteral("sendmail"));
  testkit::TempHome::WriteAll(
      program, "#!/bin/sh\ncat > /dev/null\necho 'sendmail: fatal: message file too big' >&2\nexit 75\n");
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  testkit::TempHome::WriteAll(home.File(QStringLiteral("Vantrel.Ini")),
                              "[Email]\r\nType=0\r\nTo=office@x.example\r\nSendmailProgram=" +
                                  program.toStdString() + "\r\n");
  testkit::MessageBoxRecorder boxes;
  choices.ReportType = rtCustomer;
  command.OpenQuery = [this](const QStringList& sql) {
    return OpenReportQuery(folder.Path().substr(0, folder.Path().size() - 1), sql);
  };
  bool mailed = false;
  // Runs inside the preview's own event loop: mails, waits, closes.
  QTimer::singleShot(0, [&] {
    auto* preview = qobject_cast<TfrmReportPreview*>(QApplication::activeModalWidget());
    if (preview == nullptr) return;
    preview->EmailClick();
    mailed = testkit::WaitUntil([&] { return !preview->Mailing(); }, 30000);
    preview->CloseButton()->click();
  });
  command.Run();
  ASSERT_TRUE(mailed);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  const QString text = boxes.Boxes()[0].Text;
  EXPECT_TRUE(text.contains(QStringLiteral("could not be sent by email"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("message file too big"))) << text.toStdString();
}

}  // namespace
}  // namespace vantrel
