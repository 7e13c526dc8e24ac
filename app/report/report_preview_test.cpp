/*
 * Tests the preview from rendering to paper, file and mail. The PDFs are really written and then
 * read back with pdftotext and pdfinfo, so both tools have to be installed; mail goes to a
 * loopback server or to small shell scripts posing as the mail program. The fixture supplies
 * enough rows for several pages, and Run() joins them to the layout. Callbacks in the preview's
 * context stand in for the message box, the printer list and the sender, which lets the tests run
 * without a user.
 */
#include "app/report/report_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/comm/testing/wait_until.h"
#include "app/core/mail_sender.h"
#include "app/core/testing/loopback_servers.h"
#include "app/core/testing/temp_home.h"
#include "app/report/report_output.h"
#include "app/report/testing/report_fixtures.h"

namespace vantrel {
namespace {

// Owns the layout and both datasets. Run() and the previews only refer to them, so they have to be
// members that outlive the objects a test creates.
class ReportPreviewTest : public ::testing::Test {
 protected:
  // Makes 40 customers with three transactions each. transNum runs on across customers, from 1 to
  // 120, and ties each transaction to its single line. The amounts are 0, 2.50 and 5.00, so each
  // customer owes 7.50 and the report totals 300.00.
  void SetUp() override {
    int transNum = 1;
    for (int check = 1; check <= 40; ++check) {
      for (int i = 0; i < 3; ++i, ++transNum) {
        // Values go by position, in the column order given in testkit::Transactions and
        // testkit::TransactionLines.
        trans_->Append({transNum, check, QDateTime(QDate(2024, 3, 2), QTime(10, i)), 2.5 * i});
        lines_->Append({transNum, 100 + i, QStringLiteral("LINE %1").arg(transNum), 1, 2.5 * i});
      }
    }
  }
  TReportRun Run() const { return testkit::Run(layout_, trans_.get(), lines_.get()); }

  TReportLayout layout_ = testkit::TransactionLayout();
  std::unique_ptr<TMemoryDataSet> trans_ = testkit::Transactions();
  std::unique_ptr<TMemoryDataSet> lines_ = testkit::TransactionLines();
  QTemporaryDir dir_;
};

TEST_F(ReportPreviewTest, PageAtHundredPercentHasLettersSizeOnScreen) {
  TfrmReportPreview preview(layout_, {});
  const int pages = preview.Prepare(Run());
  ASSERT_GT(pages, 1);
  // Asks for a page past the end to show that the number is brought back to the last one.
  preview.ShowPage(pages + 5);
  EXPECT_EQ(preview.CurrentPage(), pages);
  EXPECT_EQ(preview.PageLabel()->text(), QStringLiteral("Page %1 of %1").arg(pages));
  preview.ShowPage(1);

  // grab paints the widget into a pixmap although the dialog was never shown.
  const QImage image = preview.PageWidget()->grab().toImage();
  const QString png = dir_.filePath(QStringLiteral("page1.png"));
  ASSERT_TRUE(image.save(png));
  // The page is 612 x 792 points, which is 8.5 x 11 inches; at 96 dpi the image has to be 816 x
  // 1056 pixels.
  EXPECT_EQ(image.width(), qRound(8.5 * preview.PageWidget()->logicalDpiX()));
  EXPECT_EQ(image.height(), qRound(11.0 * preview.PageWidget()->logicalDpiY()));
  // A blank page has no dark pixels. The low threshold shows that text was drawn without tying the
  // test to the exact shapes of a font.
  int dark = 0;
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < gray.height(); ++y)
    for (int x = 0; x < gray.width(); ++x) dark += gray.pixelColor(x, y).value() < 128;
  EXPECT_GT(dark, 1000);
}

TEST_F(ReportPreviewTest, PreviewIsModalAndMaximised) {
  bool maximised = false;
  int pages = 0;
  // Runs inside the preview's own event loop and closes it.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* preview = qobject_cast<TfrmReportPreview*>(w);
      if (!preview || !preview->isVisible()) continue;
      maximised = preview->isModal() && preview->windowState().testFlag(Qt::WindowMaximized);
      pages = preview->PageCount();
      preview->CloseButton()->click();
    }
  });
  PreviewReport(Run());
  EXPECT_TRUE(maximised);
  EXPECT_GT(pages, 1);
}

// The preview's printer, its saved PDF and the straight PDF are one
// drawing path: the same text, page by page.
TEST_F(ReportPreviewTest, PrinterSavedPdfAndStraightPdfAgree) {
  TfrmReportPreview preview(layout_, {});
  const int pages = preview.Prepare(Run());
  const QString direct = dir_.filePath(QStringLiteral("direct.pdf"));
  const QString saved = dir_.filePath(QStringLiteral("saved.pdf"));
  const QString printed = dir_.filePath(QStringLiteral("printed.pdf"));
  ASSERT_TRUE(WriteReportPdf(Run(), direct));
  ASSERT_TRUE(preview.SavePdf(saved));
  // With the PDF format set, the printer writes to a file and needs no real device, yet Print
  // still takes its QPrinter branch.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(printed);
  ASSERT_TRUE(preview.Print(printer));

  const QString text = testkit::PdfText(direct);
  EXPECT_EQ(testkit::PdfPageCount(direct), pages);
  // The last page's footer reads "Page N of N", so the total page count was known when the page
  // was drawn.
  EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %1").arg(pages)));
  EXPECT_EQ(testkit::PdfText(saved), text);
  EXPECT_EQ(testkit::PdfText(printed), text);
  // The folder does not exist, so the writer cannot open its file and SavePdf has to answer false.
  EXPECT_FALSE(preview.SavePdf(dir_.filePath(QStringLiteral("no/such/folder/x.pdf"))));
}

TEST_F(ReportPreviewTest, MailsThePdfToTheReportsRecipient) {
  testkit::TempHome home;
  QDir(home.Path()).mkdir(QStringLiteral("mail"));
  testkit::LoopbackServer server;
  const int port = server.Start(testkit::kSmtpServerScript,
                                {home.File(QStringLiteral("mail")), QStringLiteral("plain")});
  // A port of 0 means the server did not start; its own error text is then shown.
  ASSERT_NE(port, 0) << server.Error().toStdString();
  TEmailSettings settings;
  settings.SMTP = QStringLiteral("127.0.0.1");
  settings.Port = QString::number(port);
  settings.From = QStringLiteral("shop@x.example");
  settings.To = QStringLiteral("office@x.example");
  settings.CC = QStringLiteral("copy@x.example");
  TTransferOptions options;
  options.ConnectTimeoutSeconds = 10;
  options.TotalTimeoutSeconds = 30;

  TReportPreviewContext ctx;
  // Replaces the default sender, so the mail goes out with the settings above and reaches the
  // loopback server.
  ctx.SendEmail = [&](const QString& recipients, const QString& subject, const QString& file) {
    return SendReportEmail(settings, {}, recipients, subject, file, options);
  };
  TfrmReportPreview preview(layout_, ctx);
  preview.Prepare(Run());
  ASSERT_EQ(preview.SendEmail().Result, mrSent);  // no recipient: the settings' To
  // The preview refers to layout_ and does not copy it, so this change reaches the next send
  // without another Prepare.
  layout_.Recipients = QStringLiteral("customer@x.example");
  ASSERT_EQ(preview.SendEmail().Result, mrSent);

  const auto mails = testkit::ReadReceivedMail(home.File(QStringLiteral("mail")));
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].Envelope, (std::vector<std::string>{"", "shop@x.example", "office@x.example",
                                                         "copy@x.example"}));
  // The report's recipient takes the place of the settings' To address, while the CC address still
  // gets its copy.
  EXPECT_EQ(mails[1].Envelope, (std::vector<std::string>{"", "shop@x.example",
                                                         "customer@x.example", "copy@x.example"}));
  for (const auto& mail : mails) {
    ASSERT_EQ(mail.Attachments.size(), 1u);
    EXPECT_EQ(mail.AttachmentNames[0], QStringLiteral("Customer Report 03_07_2024.pdf"));
    EXPECT_TRUE(mail.Attachments[0].startsWith("%PDF"));
  }
}

// A report goes on the paper the printer has, the whole Letter layout fitted
// and centred on it (an A4 printer gets an A4 job); Save PDF keeps the
// layout's Letter.
TEST_F(ReportPreviewTest, PrintsOnThePrintersPaperAndSavesOnLetter) {
  TfrmReportPreview preview(layout_, {});
  const int pages = preview.Prepare(Run());
  const QString saved = dir_.filePath(QStringLiteral("saved.pdf"));
  ASSERT_TRUE(preview.SavePdf(saved));
  EXPECT_EQ(testkit::PdfPageSize(saved), QSize(612, 792));
  // A4 is narrower but taller than Letter, Letter fits exactly, and A5 is smaller both ways. The
  // fits are 595 / 612 = 0.97, 1, and 420 / 612 = 0.69.
  const struct {
    QPageSize::PageSizeId paper;
    QSize points;
  } cases[] = {{QPageSize::A4, {595, 842}}, {QPageSize::Letter, {612, 792}},
               {QPageSize::A5, {420, 595}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points.width());
    const QString printed = dir_.filePath(QStringLiteral("printed%1.pdf").arg(c.points.width()));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    printer.setPageSize(QPageSize(c.paper));
    ASSERT_TRUE(preview.Print(printer));
    EXPECT_EQ(testkit::PdfPageSize(printed), c.points);
    // The kept pages are scaled, not laid out again, so smaller paper does not add pages.
    EXPECT_EQ(testkit::PdfPageCount(printed), pages);
    // Nothing cut off at the right or the bottom.
    const QString text = testkit::PdfText(printed);
    EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %1").arg(pages))) << text.toStdString();
    // "Quantity" heads the rightmost column and the page number sits at the right of the footer,
    // so these two would be the first to go.
    EXPECT_TRUE(text.contains(QStringLiteral("Quantity"))) << text.toStdString();
  }
}

// With no print service, Print says so instead of offering only a file.
TEST_F(ReportPreviewTest, PrintWithNoPrinterSaysSo) {
  QStringList said;
  TReportPreviewContext ctx;
  ctx.PrinterNames = [] { return QStringList(); };
  ctx.Notify = [&](const QString& text) { said << text; };
  TfrmReportPreview preview(layout_, ctx);
  preview.Prepare(Run());
  QTimer closer;  // a print dialog would wait for a user
  // A safety net against hanging: were a dialog to open, its event loop would run this timer and
  // dismiss it, and the test would then fail on the missing message.
  closer.callOnTimeout([] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  closer.start(20);
  preview.PrintClick();
  ASSERT_EQ(said.size(), 1);
  EXPECT_TRUE(said[0].startsWith(QStringLiteral("No printer was found."))) << said[0].toStdString();
}

// Email says what became of the mail: a failure with the mail program's
// reason, a success as a confirmation; the PDF goes as application/pdf.
TEST_F(ReportPreviewTest, EmailSaysWhatBecameOfTheMail) {
  testkit::TempHome home;
  const QString out = home.File(QStringLiteral("mail.msg"));
  // Each case gives the mail program's script and the fragments its message must contain. An empty
  // script means that no file is written, so the program cannot be started.
  const struct {
    const char* name;
    std::string script;
    std::vector<const char*> said;
  } cases[] = {
      {"too-big", "cat > /dev/null\necho 'sendmail: fatal: message file too big' >&2\nexit 75\n",
       {"The report could not be sent by email.", "exit code 75", "message file too big"}},
      {"missing", "", {"The report could not be sent by email.", "could not be started"}},
      {"ok", "cat > '" + out.toStdString() + "'\n", {"The report was sent by email."}},
  };
  QStringList said;
  QString program;
  TReportPreviewContext ctx;
  // program is captured by reference, so one preview serves all the cases. It changes only between
  // sends, after the wait below has ended.
  ctx.SendEmail = [&program](const QString& recipients, const QString& subject,
                             const QString& file) {
    TEmailSettings settings;
    settings.Type = 0;
    settings.To = QStringLiteral("office@x.example");
    settings.SendmailProgram = program;
    return SendReportEmail(settings, {}, recipients, subject, file);
  };
  ctx.Notify = [&](const QString& text) { said << text; };
  TfrmReportPreview preview(layout_, ctx);
  preview.Prepare(Run());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    program = home.File(QString::fromLatin1(c.name));
    if (!c.script.empty()) {
      testkit::TempHome::WriteAll(program, "#!/bin/sh\n" + c.script);
      // A newly written file is not executable, and the script has to be run as a program.
      QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    preview.EmailClick();
    // EmailClick returns before the send is over. MailDone clears the flag and notifies in the
    // same call, so the message is there once Mailing() is false.
    ASSERT_TRUE(testkit::WaitUntil([&] { return !preview.Mailing(); }, 30000));
    ASSERT_EQ(said.size(), 1);
    for (const char* part : c.said)
      EXPECT_TRUE(said[0].contains(QString::fromLatin1(part))) << said[0].toStdString();
  }
  // Only the "ok" script stores what it is given; "too-big" throws its input away.
  const std::string msg = testkit::TempHome::ReadAll(out);
  EXPECT_NE(msg.find("Content-Type: application/pdf"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
