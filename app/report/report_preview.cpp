/*
 * Shows a rendered report in a dialog and prints, saves or mails it from there. Prepare has to
 * come first: it fills pages_, and ShowPage, Print and SavePdf work from those kept pages without
 * rendering again. Mail builds on SavePdf: MailAttachment writes the PDF into a temporary folder
 * that lives as long as someone holds its shared pointer. EmailClick hands the send to a queue and
 * returns, and MailDone later takes the outcome back into the dialog.
 */
#include "app/report/report_preview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/mail_queue.h"

namespace vantrel {

TReportPageView::TReportPageView(QWidget* parent) : QWidget(parent) {
  // Qt then leaves the background alone before a paint, which is why paintEvent has to fill the
  // whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TReportPageView::SetPage(const TReportPage* page) {
  page_ = page;
  // A page of 612 x 792 points at 96 dpi gives a widget of 816 x 1056 pixels, and the scroll area
  // scrolls over that fixed size. A null page keeps the old size and paints plain white.
  if (page_)
    setFixedSize(qRound(page_->Width * logicalDpiX() / 72.0),
                 qRound(page_->Height * logicalDpiY() / 72.0));
  update();
}

void TReportPageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (page_) PaintReportPage(painter, *page_, logicalDpiX(), logicalDpiY());
}

TfrmReportPreview::TfrmReportPreview(const TReportLayout& layout, TReportPreviewContext ctx,
                                     QWidget* parent)
    : QDialog(parent), layout_(layout), ctx_(std::move(ctx)) {
  setWindowTitle(layout.Title);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  btnPrint = new QPushButton(tr("Print"), this);
  btnSavePdf = new QPushButton(tr("Save PDF"), this);
  btnEmail = new QPushButton(tr("Email"), this);
  btnFirst = new QPushButton(tr("First"), this);
  btnPrior = new QPushButton(tr("Prior"), this);
  btnNext = new QPushButton(tr("Next"), this);
  btnLast = new QPushButton(tr("Last"), this);
  lblPage = new QLabel(this);
  btnClose = new QPushButton(tr("Close"), this);
  auto* bar = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(btnPrint), static_cast<QWidget*>(btnSavePdf),
                     static_cast<QWidget*>(btnEmail), static_cast<QWidget*>(btnFirst),
                     static_cast<QWidget*>(btnPrior), static_cast<QWidget*>(lblPage),
                     static_cast<QWidget*>(btnNext), static_cast<QWidget*>(btnLast)})
    bar->addWidget(w);
  bar->addStretch();
  bar->addWidget(btnClose);

  // Made without a parent because setWidget below gives it to the scroll area, which then owns it.
  PageView = new TReportPageView;
  auto* scroll = new QScrollArea(this);
  scroll->setBackgroundRole(QPalette::Dark);
  scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll->setWidget(PageView);
  auto* main = new QVBoxLayout(this);
  main->addLayout(bar);
  main->addWidget(scroll, 1);

  connect(btnPrint, &QPushButton::clicked, this, [this] { PrintClick(); });
  connect(btnSavePdf, &QPushButton::clicked, this, [this] { SavePdfClick(); });
  connect(btnEmail, &QPushButton::clicked, this, [this] { EmailClick(); });
  connect(btnFirst, &QPushButton::clicked, this, [this] { ShowPage(1); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { ShowPage(current_ - 1); });
  connect(btnNext, &QPushButton::clicked, this, [this] { ShowPage(current_ + 1); });
  connect(btnLast, &QPushButton::clicked, this, [this] { ShowPage(PageCount()); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

int TfrmReportPreview::Prepare(const TReportRun& run) {
  pages_.clear();
  // All pages are collected before the first is shown: push_back may move the elements, and the
  // view holds a pointer to one of them.
  RenderReport(run, [this](const TReportPage& page) { pages_.push_back(page); });
  ShowPage(1);
  return PageCount();
}

void TfrmReportPreview::ShowPage(int number) {
  // Besides having nothing to show, an empty report would give std::clamp an upper bound of 0
  // below its lower bound of 1, which is undefined.
  if (pages_.empty()) return;
  // The buttons rely on this and do no checking of their own: Prior on page 1 asks for 0 and gets
  // 1, Next on the last page stays there.
  current_ = std::clamp(number, 1, PageCount());
  PageView->SetPage(&pages_[static_cast<size_t>(current_ - 1)]);
  lblPage->setText(tr("Page %1 of %2").arg(current_).arg(PageCount()));
}

bool TfrmReportPreview::Print(QPrinter& printer) {
  TReportPrinter out(printer, layout_.PageWidth, layout_.PageHeight);
  if (!out.Ok()) return false;
  int from = printer.fromPage(), to = printer.toPage();
  // A printer without a page range reports 0 for both ends, which stands for the whole report. A
  // range of 3 to 99 on a report of 10 pages prints 3 to 10, through the min below.
  if (from <= 0 || to <= 0) from = 1, to = PageCount();
  for (int n = from; n <= std::min(to, PageCount()); ++n) out.AddPage(pages_[static_cast<size_t>(n - 1)]);
  return out.Finish();
}

bool TfrmReportPreview::SavePdf(const QString& path) {
  bool ok = false;
  {
    // The inner block destroys the printer and the writer, and so closes the file, before a failed
    // one is removed. Ok() needs no test here: if painting could not begin, AddPage does nothing
    // and Finish answers false.
    QPdfWriter writer(path);
    writer.setCreator(QStringLiteral("Vantrel"));
    writer.setTitle(layout_.Title);
    TReportPrinter out(writer, layout_.PageWidth, layout_.PageHeight);
    for (const TReportPage& page : pages_) out.AddPage(page);
    ok = out.Finish();
  }
  if (!ok) QFile::remove(path);
  return ok;
}

QString TfrmReportPreview::AttachmentFileName() const {
  // The title stands in for a missing attachment name. A name of "Sales 03/07" becomes "Sales
  // 03_07.pdf".
  QString name = layout_.AttachmentName.isEmpty() ? layout_.Title : layout_.AttachmentName;
  // The name becomes a file name: no folder parts.
  name.replace('/', '_');
  if (name.isEmpty() || name == "." || name == "..") name = QStringLiteral("Report");
  return name + QStringLiteral(".pdf");
}

std::shared_ptr<QTemporaryDir> TfrmReportPreview::MailAttachment(QString& path) {
  // The folder and the PDF in it are deleted with the last shared pointer, so the caller has to
  // hold the result for as long as it uses the path.
  auto dir = std::make_shared<QTemporaryDir>();
  path = dir->filePath(AttachmentFileName());
  if (!dir->isValid() || !SavePdf(path)) return nullptr;
  return dir;
}

TMailOutcome TfrmReportPreview::SendEmail() {
  QString path;
  // Held to the end of the method, so the file is still there while the sender reads it.
  const std::shared_ptr<QTemporaryDir> dir = MailAttachment(path);
  if (!dir) return {mrFailed, tr("The report's PDF could not be written.")};
  if (!ctx_.SendEmail) return mrFailed;
  return ctx_.SendEmail(layout_.Recipients, layout_.AttachmentName, path);
}

namespace {

// One queue for the previews' mails, kept by the application: a send still
// under way when its preview closes goes on (its PDF with it) and its outcome
// is dropped.
TMailQueue& ReportMailQueue() {
  // The application owns the queue and deletes it; the QPointer then turns null, and a later
  // application object in the same process gets a new queue instead of a dangling one.
  static QPointer<TMailQueue> queue;
  if (!queue) queue = new TMailQueue(QCoreApplication::instance());
  return *queue;
}

}  // namespace

void TfrmReportPreview::PrintClick() {
  // Without a print service the dialog offers only "Print to File", which
  // writes where the user would never look: say there is no printer.
  if (!ctx_.PrinterNames || ctx_.PrinterNames().isEmpty()) {
    Notify(tr("No printer was found. Install or start a printer, or use Save PDF."));
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(layout_.Title);
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, PageCount());
  if (dialog.exec() != QDialog::Accepted) return;
  if (!Print(printer)) Notify(tr("The report could not be printed."));
}

void TfrmReportPreview::SavePdfClick() {
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Save as PDF"), QDir::home().filePath(AttachmentFileName()), tr("PDF files (*.pdf)"));
  // The path is empty when the user cancels the dialog.
  if (path.isEmpty()) return;
  if (!SavePdf(path)) Notify(tr("The report could not be saved as \"%1\".").arg(path));
}

void TfrmReportPreview::EmailClick() {
  // One mail at a time. The disabled button stops clicks, but the method is public and can also be
  // called directly.
  if (mailing_) return;
  QString path;
  std::shared_ptr<QTemporaryDir> dir = MailAttachment(path);
  if (!dir) {
    MailDone({mrFailed, tr("The report's PDF could not be written.")});
    return;
  }
  if (!ctx_.SendEmail) {
    MailDone(mrFailed);
    return;
  }
  // Set before the job is posted, since MailDone is what resets both the flag and the button.
  mailing_ = true;
  btnEmail->setEnabled(false);
  QPointer<TfrmReportPreview> self(this);
  // The job carries its own copies and not the dialog, which may be gone before the send ends. Its
  // copy of dir keeps the PDF on disk meanwhile, and the QPointer in the second callback is null
  // once the dialog is destroyed.
  ReportMailQueue().Post(
      [send = ctx_.SendEmail, recipients = layout_.Recipients, subject = layout_.AttachmentName,
       path, dir] { return send(recipients, subject, path); },
      [self](const TMailOutcome& outcome) {
        if (self) self->MailDone(outcome);
      });
}

// Also called for failures before anything was posted; resetting the flag and the button then
// changes nothing.
void TfrmReportPreview::MailDone(const TMailOutcome& outcome) {
  mailing_ = false;
  btnEmail->setEnabled(true);
  if (outcome.Result == mrSent) {
    Notify(tr("The report was sent by email."));
    return;
  }
  QString text = tr("The report could not be sent by email.");
  if (outcome.Result == mrNoTls) text += QStringLiteral("\n\n") + tr("SSL DLLs are not installed.");
  if (!outcome.Reason.isEmpty()) text += QStringLiteral("\n\n") + outcome.Reason;
  Notify(text);
}

void TfrmReportPreview::Notify(const QString& text) const {
  if (ctx_.Notify) ctx_.Notify(text);
}

void PreviewReport(const TReportRun& run, const TReportPreviewContext& ctx, QWidget* parent) {
  // The dialog keeps a reference to the layout, so run.Layout has to outlive it; that holds here
  // because exec returns only once the window is closed.
  TfrmReportPreview preview(*run.Layout, ctx, parent);
  preview.Prepare(run);
  preview.setWindowState(Qt::WindowMaximized);
  preview.exec();
}

}  // namespace vantrel
