#include "app/report/report_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/mail_sender.h"
#include "app/core/testing/loopback_servers.h"
#include "app/core/testing/temp_home.h"
#include "app/report/report_output.h"
#include "app/report/testing/report_fixtures.h"

namespace vantrel {
namespace {

class ReportPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int transNum = 1;
    for (int check = 1; check <= 40; ++check) {
      for (int i = 0; i < 3; ++i, ++transNum) {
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
  preview.ShowPage(pages + 5);
  EXPECT_EQ(preview.CurrentPage(), pages);
  EXPECT_EQ(preview.PageLabel()->text(), QStringLiteral("Page %1 of %1").arg(pages));
  preview.ShowPage(1);

  const QImage image = preview.PageWidget()->grab().toImage();
  const QString png = dir_.filePath(QStringLiteral("page1.png"));
  ASSERT_TRUE(image.save(png));
  EXPECT_EQ(image.width(), qRound(8.5 * preview.PageWidget()->logicalDpiX()));
  EXPECT_EQ(image.height(), qRound(11.0 * preview.PageWidget()->logicalDpiY()));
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
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(printed);
  ASSERT_TRUE(preview.Print(printer));

  const QString text = testkit::PdfText(direct);
  EXPECT_EQ(testkit::PdfPageCount(direct), pages);
  EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %1").arg(pages)));
  EXPECT_EQ(testkit::PdfText(saved), text);
  EXPECT_EQ(testkit::PdfText(printed), text);
  EXPECT_FALSE(preview.SavePdf(dir_.filePath(QStringLiteral("no/such/folder/x.pdf"))));
}

TEST_F(ReportPreviewTest, MailsThePdfToTheReportsRecipient) {
  testkit::TempHome home;
  QDir(home.Path()).mkdir(QStringLiteral("mail"));
  testkit::LoopbackServer server;
  const int port = server.Start(testkit::kSmtpServerScript,
                                {home.File(QStringLiteral("mail")), QStringLiteral("plain")});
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
  ctx.SendEmail = [&](const QString& recipients, const QString& subject, const QString& file) {
    return SendReportEmail(settings, {}, recipients, subject, file, options);
  };
  TfrmReportPreview preview(layout_, ctx);
  preview.Prepare(Run());
  ASSERT_EQ(preview.SendEmail(), mrSent);  // no recipient: the settings' To
  layout_.Recipients = QStringLiteral("customer@x.example");
  ASSERT_EQ(preview.SendEmail(), mrSent);

  const auto mails = testkit::ReadReceivedMail(home.File(QStringLiteral("mail")));
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].Envelope, (std::vector<std::string>{"", "shop@x.example", "office@x.example",
                                                         "copy@x.example"}));
  EXPECT_EQ(mails[1].Envelope, (std::vector<std::string>{"", "shop@x.example",
                                                         "customer@x.example", "copy@x.example"}));
  for (const auto& mail : mails) {
    ASSERT_EQ(mail.Attachments.size(), 1u);
    EXPECT_EQ(mail.AttachmentNames[0], QStringLiteral("Customer Report 03_07_2024.pdf"));
    EXPECT_TRUE(mail.Attachments[0].startsWith("%PDF"));
  }
}

}  // namespace
}  // namespace vantrel
