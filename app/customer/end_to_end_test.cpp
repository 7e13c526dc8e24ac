// From the register to the tables: a recorded stream of 200 receipts sent
// over loopback TCP to a collection window, the display saved as RTF and
// as plain text, and each log parsed into empty tables, which must then
// hold exactly the receipts' rows.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <map>

#include "app/comm/tcp_link.h"
#include "app/comm/testing/wait_until.h"
#include "app/core/log_file.h"
#include "app/core/settings_file.h"
#include "app/forms/collection_window.h"
#include "app/forms/testing/message_box_recorder.h"
#include "app/forms/window_ctrl.h"
#include "app/parser/parse_run.h"
#include "app/parser/receipt_tables.h"
#include "app/parser/testing/parser_tables.h"
#include "app/parser/testing/register_stream.h"

namespace vantrel {
namespace {

// The rows of `want` that `have` lacks (both sorted).
std::vector<std::string> Missing(const std::vector<std::string>& have,
                                 const std::vector<std::string>& want) {
  std::vector<std::string> out;
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(out));
  return out;
}

class EndToEndTest : public testkit::ParserTablesTest {
 protected:
  // The tables' rows in the stream's expected form.
  void ReadBack(std::vector<std::string>& transactions, std::vector<std::string>& details) {
    std::map<std::string, std::string> keys;  // TransNum -> check|stamp
    for (const std::string& row :
         Rows("Transactions", {"TransNum", "CheckNum", "DTStamp", "Recalled", "Stored", "Amount", "ttlAmount"})) {
      const size_t bar = row.find('|');
      const std::string rest = row.substr(bar + 1);
      const size_t stampEnd = rest.find('|', rest.find('|') + 1);
      keys[row.substr(0, bar)] = rest.substr(0, stampEnd);
      transactions.push_back(rest);
    }
    for (const std::string& row : Rows("TransactionsDetail", {"TransNum", "Type", "Code", "Description",
                                                              "Amount", "Quantity", "TaxAmt"})) {
      const size_t bar = row.find('|');
      details.push_back(keys[row.substr(0, bar)] + row.substr(bar));
    }
    std::sort(transactions.begin(), transactions.end());
    std::sort(details.begin(), details.end());
  }
  void EmptyTables() {
    for (const char* name : {"Transactions", "TransactionsDetail", "Parsed"}) {
      kormel::TKORMELTable table;
      table.SetDatabaseName(Folder());
      table.SetTableName(name);
      table.EmptyTable();
    }
  }
};

TEST_F(EndToEndTest, ReceiptsSentOverTcpParseIntoTheirRowsFromEitherLog) {
  const testkit::RegisterStream stream = testkit::MakeRegisterStream(200);
  ASSERT_GT(stream.Receipts, 150);
  // Recalled and stored receipts are among them.
  ASSERT_GT(std::count_if(stream.Transactions.begin(), stream.Transactions.end(),
                          [](const std::string& t) { return t.find("|True|True|") != std::string::npos; }),
            3);

  testkit::MessageBoxRecorder boxes;
  TGeneralSettingsValues settings;
  TfrmWindowCtrl ctrl;
  TCollectionContext ctx;
  ctx.Settings = &settings;
  ctx.SendEmail = [](const QString&, const QString&) { return 0; };
  ctx.UploadFile = [](const QString&) { return 0; };
  ctx.Now = [] { return QDateTime(QDate(2024, 3, 9), QTime(22, 0)); };
  TMachineRow row;
  row.MachineID = QStringLiteral("Register 1");
  row.LogPath = home.File(QStringLiteral("Logs"));
  row.Mfg = rmSam4s;
  row.CommType = ctTCP;
  row.TCPPort = 0;
  row.UseStyle = true;
  row.UseDTStamps = true;
  TfrmVantrel* w = BeginCollection(ctrl, row, ctx);
  ASSERT_NE(w, nullptr);
  QTcpSocket reg;
  reg.connectToHost(QHostAddress::LocalHost,
                    static_cast<quint16>(dynamic_cast<TTcpLink&>(w->Link()).ServerPort()));
  ASSERT_TRUE(reg.waitForConnected(10000));
  reg.write(stream.Bytes.data(), static_cast<qint64>(stream.Bytes.size()));
  const QString last = QStringLiteral("NO.000201");
  ASSERT_TRUE(testkit::WaitUntil([&] { return w->Display().PlainText().contains(last); }, 60000));
  EXPECT_TRUE(boxes.Boxes().empty());

  const QString rtf = home.File(QStringLiteral("journal.rtf"));
  const QString txt = home.File(QStringLiteral("journal.txt"));
  SaveLogFile(w->Display(), ltRichText, rtf);
  SaveLogFile(w->Display(), ltPlainText, txt);

  const TDescriptorLists lists = MakeDescriptorLists(TCustDescSettings());
  for (const QString& log : {rtf, txt}) {
    SCOPED_TRACE(log.toStdString());
    {
      TReceiptTables tables(Folder());
      ParseLogFiles({log}, lists, tables, {});
    }
    std::vector<std::string> transactions, details;
    ReadBack(transactions, details);
    EXPECT_EQ(Missing(transactions, stream.Transactions), std::vector<std::string>{});
    EXPECT_EQ(Missing(stream.Transactions, transactions), std::vector<std::string>{});
    EXPECT_EQ(Missing(details, stream.Details), std::vector<std::string>{});
    EXPECT_EQ(Missing(stream.Details, details), std::vector<std::string>{});
    EmptyTables();
  }
}

}  // namespace
}  // namespace vantrel
