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
#include <vector>

#include "app/report/report_engine.h"
#include "app/report/report_mail.h"

class QLabel;
class QPrinter;
class QPushButton;
class QScrollArea;

namespace vantrel {

// What the preview uses of the rest of the program.
struct TReportPreviewContext {
  pReportMail SendEmail = SendReportEmailBySettings;
  // Shows a failure to the user (the program's message box); unset: nothing.
  std::function<void(const QString& text)> Notify;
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

  // Paints every kept page on `printer` (its page range, when one is set).
  bool Print(QPrinter& printer);
  bool SavePdf(const QString& path);
  // Saves the PDF as AttachmentName + ".pdf" in a temporary folder and
  // mails it; answers the sender's result.
  int SendEmail();

  void PrintClick();    // the print dialog, then Print
  void SavePdfClick();  // a file dialog, then SavePdf
  void EmailClick();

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
  void Notify(const QString& text) const;

  const TReportLayout& layout_;
  TReportPreviewContext ctx_;
  std::vector<TReportPage> pages_;
  int current_ = 0;
};

// The report engine's "Print" to the screen: renders the report and shows
// the preview modally, maximised; returns when it is closed.
void PreviewReport(const TReportRun& run, const TReportPreviewContext& ctx = {},
                   QWidget* parent = nullptr);

}  // namespace vantrel
