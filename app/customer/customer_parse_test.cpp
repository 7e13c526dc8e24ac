// The parse command: Cancel, the descriptors read from the settings file,
// the question about a file parsed before, and a run stopped by an error.
#include "app/customer/customer_parse.h"

#include <gtest/gtest.h>

#include <QDir>

#include "app/core/settings_file.h"
#include "app/forms/testing/message_box_recorder.h"
#include "app/parser/parse_run.h"
#include "app/parser/receipt_tables.h"
#include "app/parser/testing/parser_tables.h"
#include "app/parser/testing/receipt_text.h"
#include "classlib/streams.h"

namespace vantrel {
namespace {

// Runs the command against a temporary program folder. lastFolder outlives the single run, as it
// does for the real caller, and openedIn gathers the folder each dialog was offered.
class CustomerParseTest : public testkit::ParserTablesTest {
 protected:
  // Writes a log of one receipt block between two 60-character dividers ('*', 58 dashes, '*'). The
  // lines are joined by CR LF, with none after the last. A folder named in `name` must exist
  // already.
  QString Log(const QString& name, const QStringList& block) {
    const QString divider = u'*' + QString(58, u'-') + u'*';
    const QString path = home.File(name);
    testkit::TempHome::WriteAll(
        path, (QStringList{divider} + block + QStringList{divider}).join(QStringLiteral("\r\n")).toStdString());
    return path;
  }
  void Run(const QStringList& files) {
    TReceiptTables tables(Folder());
    TParseCommandHooks hooks;
    hooks.ChooseFiles = [&](const QString& folder) {
      openedIn.append(folder);
      return files;
    };
    ParseCustomerLogs(tables, nullptr, lastFolder, hooks);
  }
  testkit::MessageBoxRecorder boxes;
  QString lastFolder;
  QStringList openedIn;  // the dialog's folder at each run
};

TEST_F(CustomerParseTest, DialogOpensInTheLogsFolderThenInTheLastOneUsed) {
  const QString logs = home.File(QStringLiteral("Logs"));
  const QString register2 = home.File(QStringLiteral("Logs/Register 2"));
  ASSERT_TRUE(QDir().mkpath(register2));
  const QString a = Log(QStringLiteral("Logs/Register 2/a.txt"), testkit::CoffeeBlock());
  Run({});          // cancelled: nothing is remembered
  Run({a});
  Run({});
  ASSERT_TRUE(QDir(register2).removeRecursively());
  Run({});          // the last folder is gone
  // Run 1 has no last folder and run 2 follows a Cancel, so both open in Logs. Run 3 opens where
  // a.txt was chosen, and run 4 falls back because isDir() fails.
  EXPECT_EQ(openedIn, (QStringList{logs, logs, register2, logs}));
}

TEST_F(CustomerParseTest, CancelDoesNothing) {
  Run({});
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(Rows("Parsed", {"FileName"}).empty());
}

TEST_F(CustomerParseTest, ParsesWithTheStoredDescriptorsAndAsksAboutAFileParsedBefore) {
  TCustDescSettings mine;
  mine.TaxAmt = QStringLiteral("VAT");
  TIniFile ini = SettingsIni();
  WriteCustDescSection(ini, mine);
  QStringList block = testkit::CoffeeBlock();
  // The line must start with the TaxAmt text stored above, as row 1 of the details shows it
  // classified under VAT.
  block[5] = QStringLiteral("VAT 0.24");
  const QString a = Log(QStringLiteral("a.txt"), block);
  Run({a});
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("Parsing Complete!"));
  EXPECT_EQ(Rows("TransactionsDetail", {"Type", "Description", "TaxAmt"})[1], "1|VAT|0.24");

  boxes.Answer(TMessageAnswer::No);
  Run({a});
  // One box from the first run, then the question and the closing message of the second: No skips
  // the file but does not end the run.
  ASSERT_EQ(boxes.Boxes().size(), 3u);
  EXPECT_EQ(boxes.Boxes()[1].Text, AlreadyParsedQuestion(a));
  EXPECT_EQ(boxes.Boxes()[1].Icon, TMessageIcon::Warning);
  EXPECT_EQ(boxes.Boxes()[1].Buttons, TMessageButtons::YesNo);
  EXPECT_EQ(boxes.Boxes()[2].Text, QStringLiteral("Parsing Complete!"));
  EXPECT_EQ(Rows("Transactions", {"TransNum"}).size(), 1u);
}

TEST_F(CustomerParseTest, AnErrorStopsTheRunBeforeTheLaterFiles) {
  const QString later = Log(QStringLiteral("b.txt"), testkit::CoffeeBlock());
  // The missing file comes first and the good log second, so an empty Transactions table shows
  // that the loop never reached b.txt.
  EXPECT_THROW(Run({home.File(QStringLiteral("gone.rtf")), later}), classlib::EStreamError);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(Rows("Transactions", {"TransNum"}).empty());
}

}  // namespace
}  // namespace vantrel
