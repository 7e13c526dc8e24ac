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
#include "app/core/log_text.h"
#include "app/core/settings_file.h"
#include "app/forms/collection_window.h"
#include "app/forms/testing/message_box_recorder.h"
#include "app/forms/testing/tcp_register.h"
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
  // A collection window on a loopback TCP link for `row` (Register 1, its
  // logs in the program folder) with `bytes` sent by the register, shown
  // up to the line holding `last`.
  TfrmVantrel* Collect(TMachineRow row, const std::string& bytes, const QString& last) {
    ctx.Settings = &settings;
    ctx.SendEmail = [](const QString&, const QString&, pMailDone done) { done(mrSent); };
    ctx.UploadFile = [](const QString&) { return 0; };
    ctx.Now = [] { return QDateTime(QDate(2024, 3, 9), QTime(22, 0)); };
    row.MachineID = QStringLiteral("Register 1");
    row.LogPath = home.File(QStringLiteral("Logs"));
    row.Mfg = rmSam4s;
    TfrmVantrel* w = testkit::BeginTcpCollection(ctrl, row, ctx, reg);
    if (w == nullptr) return nullptr;
    reg.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (!testkit::WaitUntil([&] { return w->Display().PlainText().contains(last); }, 60000))
      return nullptr;
    return w;
  }
  // Closes `w` (the log is saved as it pauses), parses its log into the
  // tables and compares their rows with the stream's.
  void ExpectLogParsesInto(TfrmVantrel* w, const testkit::RegisterStream& stream) {
    const QString log = w->Log().FullFileName();
    w->btnExitClick(false);
    {
      TReceiptTables tables(Folder());
      ParseLogFiles({log}, MakeDescriptorLists(TCustDescSettings()), tables, {});
    }
    std::vector<std::string> transactions, details;
    ReadBack(transactions, details);
    EXPECT_EQ(transactions, stream.Transactions);
    EXPECT_EQ(details, stream.Details);
  }
  void EmptyTables() {
    for (const char* name : {"Transactions", "TransactionsDetail", "Parsed"}) {
      kormel::TKORMELTable table;
      table.SetDatabaseName(Folder());
      table.SetTableName(name);
      table.EmptyTable();
    }
  }

  testkit::MessageBoxRecorder boxes;
  TGeneralSettingsValues settings;
  TfrmWindowCtrl ctrl;
  TCollectionContext ctx;
  QTcpSocket reg;
};

TEST_F(EndToEndTest, ReceiptsSentOverTcpParseIntoTheirRowsFromEitherLog) {
  const testkit::RegisterStream stream = testkit::MakeRegisterStream(200);
  ASSERT_GT(stream.Receipts, 150);
  // Recalled and stored receipts are among them.
  ASSERT_GT(std::count_if(stream.Transactions.begin(), stream.Transactions.end(),
                          [](const std::string& t) { return t.find("|True|True|") != std::string::npos; }),
            3);

  TMachineRow row;
  row.UseStyle = true;
  row.UseDTStamps = true;
  TfrmVantrel* w = Collect(row, stream.Bytes, QStringLiteral("NO.000201"));
  ASSERT_NE(w, nullptr);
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

TEST_F(EndToEndTest, ReceiptRightAfterTheMiscMessageIsParsed) {
  // One whole receipt (and one still printing), after a message typed in the
  // machine table, which the editor stores as rich text without a final
  // paragraph mark.
  const testkit::RegisterStream stream = testkit::MakeRegisterStream(1);
  ASSERT_EQ(stream.Receipts, 1);
  ASSERT_EQ(stream.Bytes.rfind("\x1b-\x01" "DATE", 0), 0u);  // the stream begins with DATE
  TStyledText typed;
  typed.Append(QStringLiteral("JOE'S DINER"), TFont());
  TMachineRow row;
  row.LogType = ltPlainText;
  row.MiscMessage = QString::fromStdString(WriteRtf(typed));
  TfrmVantrel* w = Collect(row, stream.Bytes, QStringLiteral("NO.000002"));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Display().PlainText().startsWith(QStringLiteral("JOE'S DINER\r\nDATE ")));
  ExpectLogParsesInto(w, stream);
}

// Connections cut off before their receipt's end: garbage without a line
// end, a receipt cut in mid-line ("CH" of its CHECK# line), and the first 20
// bytes of one, which end just after its DATE line. The register then prints
// each receipt whole on a connection of its own; all three parse as they
// were printed, and nothing of the cut ones joins them.
TEST_F(EndToEndTest, ReceiptsAfterCutConnectionsParseWhole) {
  const testkit::RegisterStream stream = testkit::MakeRegisterStream(3);
  ASSERT_EQ(stream.Receipts, 3);
  const std::string cut = "\x1d" "V\x42" + std::string(1, '\0');
  std::vector<std::string> receipts;
  for (size_t from = 0, end; (end = stream.Bytes.find(cut, from)) != std::string::npos;
       from = end + cut.size())
    receipts.push_back(stream.Bytes.substr(from, end + cut.size() - from));
  ASSERT_EQ(receipts.size(), 3u);
  ASSERT_EQ(receipts[2].substr(18, 2), "\r\n");  // 20 bytes: a whole DATE line
  const std::vector<std::string> connections = {
      "\x7f" "#@! garbage",
      receipts[0],
      receipts[1].substr(0, receipts[1].find("CHECK#") + 2),
      receipts[1],
      receipts[2].substr(0, 20),
      receipts[2],
  };

  TMachineRow row;
  row.UseStyle = true;
  row.LogType = ltPlainText;
  TfrmVantrel* w = Collect(row, connections[0], QString());
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(reg.waitForBytesWritten(10000));
  // One connection at a time, in order: the link takes the next one once
  // the last has closed.
  const quint16 port = static_cast<quint16>(dynamic_cast<TTcpLink&>(w->Link()).ServerPort());
  for (size_t i = 1; i < connections.size(); ++i) {
    reg.disconnectFromHost();
    if (reg.state() != QAbstractSocket::UnconnectedState) {
      ASSERT_TRUE(reg.waitForDisconnected(10000));
    }
    reg.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(reg.waitForConnected(10000));
    reg.write(connections[i].data(), static_cast<qint64>(connections[i].size()));
  }
  ASSERT_TRUE(testkit::WaitUntil([&] {
    const QString text = w->Display().PlainText();
    return text.contains(QStringLiteral("NO.000003")) && text.endsWith(kDividerLine + QStringLiteral("\r\n"));
  }, 30000)) << w->Display().PlainText().toStdString();
  ExpectLogParsesInto(w, stream);
}

}  // namespace
}  // namespace vantrel
