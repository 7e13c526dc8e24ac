// The report's screen preview: a maximised window showing one page at a
// time at 100 % (a point is logicalDpi / 72 screen pixels), drawn by the
// same path as the printer and the PDF. It prints (the print dialog), saves
// the PDF and mails it as the report's attachment name + ".pdf".
//
// The pages are rendered once (both passes) when the preview is prepared
// and kept; printing and saving paint the kept pages.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

#include "app/report/report_engine.h"
#include "app/report/report_mail.h"
#include "app/report/report_output.h"

class QLabel;
class QPrinter;
class QPushButton;
class QScrollArea;
class QTemporaryDir;

namespace vantrel {

// What the preview uses of the rest of the program.
struct TReportPreviewContext {
  // Runs off the GUI thread (the preview and the program go on meanwhile).
  pReportMail SendEmail = SendReportEmailBySettings;
  // Tells the user what became of a print, a save or a mail (the program's
  // message box); unset: nothing is said.
  std::function<void(const QString& text)> Notify;
  // The printers the system offers; none: printing says so instead of
  // offering only a file.
  std::function<QStringList()> PrinterNames = SystemPrinterNames;
};

// One page at the screen's resolution.
class TReportPageView : public QWidget {
  Q_OBJECT

 public:
  explicit TReportPageView(QWidget* parent = nullptr);
  void SetPage(const TReportPage* page);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TReportPage* page_ = nullptr;
};

class TfrmReportPreview : public QDialog {
  Q_OBJECT

 public:
  TfrmReportPreview(const TReportLayout& layout, TReportPreviewContext ctx,
                    QWidget* parent = nullptr);

  // Renders the report and shows its first page; answers the page count.
  int Prepare(const TReportRun& run);

  int PageCount() const { return static_cast<int>(pages_.size()); }
  int CurrentPage() const { return current_; }  // from 1
  void ShowPage(int number);                    // brought into 1..PageCount

  // Paints every kept page on `printer` (its page range, when one is set),
  // on the paper the printer has: the layout's page is scaled down to fit
  // it where it is larger and centred on it.
  bool Print(QPrinter& printer);
  bool SavePdf(const QString& path);
  // Saves the PDF as AttachmentName + ".pdf" in a temporary folder and
  // mails it, waiting for the send; answers the sender's outcome.
  TMailOutcome SendEmail();

  // The print dialog, then Print; with no printer in the system it says so.
  void PrintClick();
  void SavePdfClick();  // a file dialog, then SavePdf
  // Mails the report off the GUI thread; what became of it is said when
  // the send ends (also when it fails before it starts).
  void EmailClick();
  // Whether a mail started by EmailClick is still under way.
  bool Mailing() const { return mailing_; }

  // The widgets tests and other windows reach.
  TReportPageView* PageWidget() const { return PageView; }
  QLabel* PageLabel() const { return lblPage; }
  QPushButton* CloseButton() const { return btnClose; }

 private:
  TReportPageView* PageView;
  QLabel* lblPage;
  QPushButton* btnPrint;
  QPushButton* btnSavePdf;
  QPushButton* btnEmail;
  QPushButton* btnFirst;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnLast;
  QPushButton* btnClose;

  QString AttachmentFileName() const;
  // The PDF for the mail in its own temporary folder; null when it can't be
  // written.
  std::shared_ptr<QTemporaryDir> MailAttachment(QString& path);
  void Notify(const QString& text) const;
  void MailDone(const TMailOutcome& outcome);

  const TReportLayout& layout_;
  TReportPreviewContext ctx_;
  std::vector<TReportPage> pages_;
  int current_ = 0;
  bool mailing_ = false;
};

// The report engine's "Print" to the screen: renders the report and shows
// the preview modally, maximised; returns when it is closed.
void PreviewReport(const TReportRun& run, const TReportPreviewContext& ctx = {},
                   QWidget* parent = nullptr);

}  // namespace vantrel
